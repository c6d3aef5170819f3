#pragma once

// The plan's strip in the main window: one short line with the current
// segment, its elapsed time against its planned length, the show's over or
// under the plan, the projected curtain down and the margin to the curfew.
// It shows the record it is given (plan_live_view) and nothing else; its
// "level" property ("normal", "amber", "red"), and its figures', follows the
// curfew margin so the style sheet colours it. Without a plan it hides; a plan that was not
// taken shows its reason.

#include "plan/plan_projection.h"

#include <QFrame>

class QLabel;

namespace corvane {

class FigureLabel;

// The strip's own style: the dark look of the main window, amber and red by
// the level property.
QString plan_strip_style_sheet();

class PlanStrip : public QFrame
{
    Q_OBJECT
public:
    explicit PlanStrip(QWidget *parent = nullptr);

    void set_view(const PlanLiveView &view);
    const PlanLiveView &view() const { return _view; }

    // --- Widgets (the tests read them) --------------------------------------
    QLabel *segment_label = nullptr;
    FigureLabel *elapsed_label = nullptr;
    FigureLabel *over_label = nullptr;
    FigureLabel *down_label = nullptr;
    FigureLabel *curfew_label = nullptr;

private:
    void set_strip_level(const QString &level);

    PlanLiveView _view;
};

} // namespace corvane
