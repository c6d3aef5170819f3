/*
 * Lays out a countdown on the left and a call on the right, and updates both from one view.
 * set_view ignores a view equal to the stored one; otherwise it sets the texts, the style
 * properties and the visibility together.
 */
#include "ui/countdown_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

namespace corvane {

namespace {

// A dynamic property's change restyles the label.
void set_style_property(QWidget *widget, const char *name, const QVariant &value)
{
    if (widget->property(name) == value)
        return;
    widget->setProperty(name, value);
    // Qt does not match a style sheet's property selectors again when a property changes; unpolish
    // and polish make it do so.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

CountdownPanel::CountdownPanel(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("countdownPanel"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 14, 6);
    layout->setSpacing(12);
    countdown_label = new QLabel(this);
    countdown_label->setObjectName(QStringLiteral("countdownText"));
    countdown_label->setTextFormat(Qt::PlainText);
    call_label = new QLabel(this);
    call_label->setObjectName(QStringLiteral("countdownCall"));
    call_label->setTextFormat(Qt::PlainText);
    call_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(countdown_label);
    layout->addStretch(1);
    layout->addWidget(call_label);
    // These starting values match a default CountdownPanelView. set_view returns early for such a
    // view, so it would never set them itself.
    set_style_property(countdown_label, "level", QStringLiteral("normal"));
    set_style_property(call_label, "called", false);
    setVisible(false);
}

void CountdownPanel::set_view(const CountdownPanelView &view)
{
    if (view == _view)
        return;
    _view = view;
    countdown_label->setText(view.countdown);
    call_label->setText(view.call);
    set_style_property(countdown_label, "level", view.level);
    set_style_property(call_label, "called", view.called);
    // The countdown alone decides: a call without one stays hidden.
    setVisible(!view.countdown.isEmpty());
}

} // namespace corvane
