/*
 * Builds one row of widgets and turns their use into signals. Sending or clearing changes nothing
 * here by itself: the owner answers through show_live_message(), which stores the text in _live.
 * The live mark is then worked out by comparing the field with _live, and it reaches the style
 * sheet as the field's "live" property.
 */
#include "ui/screen_controls.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace corvane {

ScreenControls::ScreenControls(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("screenControls"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *label = new QLabel(QStringLiteral("SCREENS"), this);
    label->setObjectName(QStringLiteral("fieldLabel"));
    message_field = new QLineEdit(this);
    message_field->setObjectName(QStringLiteral("messageField"));
    message_field->setPlaceholderText(QStringLiteral("MESSAGE TO EVERY SCREEN"));
    message_field->setToolTip(QStringLiteral(
        "A short message shown large on every screen of the web view, over the clocks, until "
        "cleared. Enter sends it; Ctrl+M in the main window comes here."));
    label->setBuddy(message_field);
    const auto button = [this](const QString &text, const QString &tip) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QStringLiteral("exportButton"));
        b->setMinimumHeight(28);
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(tip);
        return b;
    };
    send_button =
        button(QStringLiteral("SEND"), QStringLiteral("Show the message on every screen."));
    clear_button =
        button(QStringLiteral("CLEAR"), QStringLiteral("Take the message off every screen."));
    blackout_checkbox = new QCheckBox(QStringLiteral("BLACKOUT"), this);
    blackout_checkbox->setToolTip(
        QStringLiteral("Blank every screen of the web view until switched off again."));
    layout->addWidget(label);
    layout->addWidget(message_field, 1);
    layout->addWidget(send_button);
    layout->addWidget(clear_button);
    layout->addSpacing(4);
    layout->addWidget(blackout_checkbox);

    connect(message_field, &QLineEdit::returnPressed, this,
            [this] { Q_EMIT message_sent(message_field->text()); });
    connect(send_button, &QPushButton::clicked, this,
            [this] { Q_EMIT message_sent(message_field->text()); });
    connect(clear_button, &QPushButton::clicked, this, [this] { Q_EMIT message_cleared(); });
    // textEdited fires for the user's edits but not for setText(), so show_live_message() has to
    // refresh the mark itself. Typing the live text back in marks the field again.
    connect(message_field, &QLineEdit::textEdited, this, [this] { _mark_live(message_is_live()); });
    connect(blackout_checkbox, &QCheckBox::toggled, this, &ScreenControls::blackout_changed);
    _mark_live(false);
}

void ScreenControls::show_live_message(const QString &text)
{
    _live = text;
    // Setting the same text again would needlessly move the cursor and drop the selection.
    if (message_field->text() != text)
        message_field->setText(text);
    _mark_live(message_is_live());
}

void ScreenControls::show_blackout(bool on)
{
    // Without the blocker, setChecked() would emit toggled and send blackout_changed back to the
    // owner.
    const QSignalBlocker quiet(blackout_checkbox);
    blackout_checkbox->setChecked(on);
}

void ScreenControls::focus_message()
{
    message_field->setFocus(Qt::ShortcutFocusReason);
    message_field->selectAll();
}

bool ScreenControls::message_is_live() const
{
    // An empty _live means no message, so an empty field must not count as a match.
    return !_live.isEmpty() && message_field->text() == _live;
}

void ScreenControls::_mark_live(bool live)
{
    // An unset property also reads as false, so the validity test lets the constructor's first
    // call through to set it.
    if (message_field->property("live").toBool() == live &&
        message_field->property("live").isValid())
        return;
    message_field->setProperty("live", live);
    // Qt does not re-evaluate property selectors when a property changes; polishing again applies
    // the new look.
    message_field->style()->unpolish(message_field);
    message_field->style()->polish(message_field);
}

} // namespace corvane
