/*
 * Draws the plan's strip from a PlanLiveView and reckons nothing itself. set_view fills or hides
 * the labels, then passes a level name to set_strip_level, which stores it as a dynamic property
 * on the strip and its figures. The style sheet picks the colours by that property and by the
 * object names given at construction, so names and selectors must stay in step.
 */
#include "plan_ui/plan_strip.h"

#include "ui/figure_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

namespace corvane {

namespace {

// Repolishing makes the style work out the widget's look again, so an unchanged level returns
// early and the view set each second does not pay for it. A widget without the property reads as
// empty text, so its first level is applied.
void set_level(QWidget *widget, const QString &level)
{
    if (widget->property("level").toString() == level)
        return;
    widget->setProperty("level", level);
    // A dynamic property takes effect in the style sheet once repolished.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// The object name is what the style sheet's # selectors match. Plain text keeps a segment name or
// a problem that holds markup from being drawn as rich text. The parent owns the label.
template <typename Label = QLabel> Label *strip_label(const char *name, QWidget *parent)
{
    auto *label = new Label(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

QString plan_strip_style_sheet()
{
    // Qt style sheets write the :: of a namespace as two hyphens, hence corvane--FigureLabel.
    // Renaming the class or its namespace would leave those rules without a match.
    return QStringLiteral(R"(
QFrame#planStrip {
    background-color: #171a1b;
    border: 1px solid #2c3233;
    border-radius: 4px;
}
QFrame#planStrip QLabel {
    background: transparent;
    color: #9da7a3;
    font-size: 11px;
    font-weight: 600;
}
QFrame#planStrip corvane--FigureLabel {
    background-color: #171a1b;
}
QFrame#planStrip corvane--FigureLabel[level="red"] {
    background-color: #3a1d19;
}
QFrame#planStrip QLabel#planSegment {
    color: #e7ebea;
    font-weight: 700;
}
QFrame#planStrip QLabel#planOver {
    color: #cfd5d2;
}
QFrame#planStrip QLabel#planDown {
    color: #e7ebea;
}
QFrame#planStrip[level="amber"] {
    border-color: #8a6d1e;
}
QFrame#planStrip[level="red"] {
    background-color: #3a1d19;
    border-color: #a0483a;
}
QFrame#planStrip QLabel#planCurfew[level="amber"] {
    color: #f2d37a;
}
QFrame#planStrip QLabel#planCurfew[level="red"] {
    color: #f4a08f;
}
)");
}

PlanStrip::PlanStrip(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("planStrip"));
    setStyleSheet(plan_strip_style_sheet());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(14);
    segment_label = strip_label("planSegment", this);
    // The figures change every second: each keeps its size while only its
    // digits change, so a tick repaints them and lays out nothing.
    elapsed_label = strip_label<FigureLabel>("planElapsed", this);
    over_label = strip_label<FigureLabel>("planOver", this);
    down_label = strip_label<FigureLabel>("planDown", this);
    curfew_label = strip_label<FigureLabel>("planCurfew", this);
    over_label->setToolTip(QStringLiteral("Over (+) or under (-) the plan"));
    down_label->setToolTip(QStringLiteral("When the curtain is projected to come down"));
    curfew_label->setToolTip(QStringLiteral("The projected curtain down against the curfew"));
    layout->addWidget(segment_label);
    layout->addWidget(elapsed_label);
    layout->addStretch(1);
    layout->addWidget(over_label);
    layout->addWidget(down_label);
    layout->addWidget(curfew_label);
    // Both calls use the labels, so they must come after all of them are made. The empty view has
    // neither plan nor problem, so the strip starts hidden.
    set_strip_level(QStringLiteral("normal"));
    set_view(PlanLiveView{});
}

// A plan in force wins over a problem, which is shown only when has_plan is false. Each label
// hidden on that path is shown again, or hidden by its own empty text, on the other, so views may
// follow one another in any order.
void PlanStrip::set_view(const PlanLiveView &view)
{
    _view = view;
    const bool shown = view.has_plan || view.problem.has_value();
    setHidden(!shown);
    if (!view.has_plan) {
        segment_label->setText(view.problem ? QStringLiteral("PLAN NOT TAKEN: ") + *view.problem
                                            : QString());
        for (FigureLabel *label : {elapsed_label, over_label, down_label, curfew_label}) {
            label->set_figure(QString());
            label->hide();
        }
        // Clears an amber or red left by an earlier view, since no curfew margin is shown here.
        set_strip_level(QStringLiteral("normal"));
        return;
    }
    segment_label->setText(view.segment.toUpper());
    elapsed_label->set_figure(view.elapsed_text);
    elapsed_label->setHidden(view.elapsed_text.isEmpty());
    over_label->set_figure(view.over_text);
    over_label->show();
    down_label->set_figure(view.projected_down_text);
    down_label->show();
    curfew_label->set_figure(view.curfew_text);
    curfew_label->setHidden(view.curfew_text.isEmpty());
    const QString level =
        view.curfew_margin_s ? curfew_level_name(view.curfew_level) : QStringLiteral("normal");
    set_strip_level(level);
}

// Each figure carries its own copy of the level because selectors such as planCurfew[level="red"]
// test the label's property, not the strip's. The segment label needs none: its background is
// transparent and its colour does not depend on the level.
void PlanStrip::set_strip_level(const QString &level)
{
    set_level(this, level);
    // The figures draw their own ground, the strip's colour at this level.
    for (FigureLabel *label : {elapsed_label, over_label, down_label, curfew_label})
        set_level(label, level);
}

} // namespace corvane
