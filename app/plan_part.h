#pragma once

// The show's plan against the night: a strip under the clocks with the
// current segment, its elapsed against planned, the show over or under the
// plan, the projected curtain down and the margin to the curfew; the Plan
// window (the log's PLAN button) that edits the plan. The plan library does
// the reckoning.

#include "base/history_settings.h"
#include "osc/feedback_messages.h"
#include "plan/plan_projection.h"

#include <QObject>
#include <QPointer>

#include <optional>

class QPushButton;

namespace corvane {

class MainWindow;
class PlanStrip;
class PlanWindow;

class PlanPart : public QObject
{
    Q_OBJECT
public:
    explicit PlanPart(MainWindow &window);

    // Reads the plan from the settings file again (a script may have
    // written it, or the Plan window saved it).
    void reload_plan();
    // The hold threshold and the scheduled curtain the night is matched by.
    void set_history_settings(const HistorySettings &settings);
    void open_plan_window();
    // The strip's view now.
    PlanLiveView view_now() const;
    // A wall-clock instant as the local time the plan is reckoned in.
    QDateTime local_time(qint64 wall_ms) const { return _zone.at(wall_ms); }
    // The plan's one-value addresses (none without a plan).
    void fill_feedback_values(FeedbackValues &values) const;

    PlanTracker tracker;
    PlanStrip *strip = nullptr;
    QPushButton *plan_button = nullptr;
    QPointer<PlanWindow> plan_window;

Q_SIGNALS:
    // What the strip shows changed (at most once a wall-clock second).
    void view_changed();
    // The interval the night is in has this planned length.
    void interval_planned(int length_s);

private:
    void _rows_changed();
    void _refresh(bool force);
    void _tell_planned_interval();

    // Now, as the local time the plan is reckoned in.
    QDateTime _now() const;

    MainWindow &_window;
    // Kept between seconds: its conversions read no zone file.
    mutable LocalZone _zone;
    PlanLiveView _shown;
    std::optional<qint64> _shown_second;
};

} // namespace corvane
