#include "app/plan_part.h"

#include "app/mainwindow.h"
#include "base/network_settings.h"
#include "plan/show_plan.h"
#include "plan_ui/plan_strip.h"
#include "plan_ui/plan_window.h"
#include "show/performance_timings.h"

#include <QDateTime>
#include <QPushButton>

#include <cmath>

namespace corvane {

PlanPart::PlanPart(MainWindow &window) : QObject(&window), _window(window)
{
    strip = new PlanStrip(&window);
    window.add_widget(WindowPlace::below_clocks, strip);
    plan_button = window.make_button(QStringLiteral("PLAN"), QStringLiteral("exportButton"),
                                     [this] { open_plan_window(); });
    plan_button->setMinimumHeight(28);
    plan_button->setFixedWidth(104);
    plan_button->setToolTip(QStringLiteral(
        "The show's plan: each act's and interval's planned length and the curfew."));
    window.add_widget(WindowPlace::log_header, plan_button);

    connect(&window, &MainWindow::row_added, this, [this](const EventRecord &record) {
        // A marker leaves every figure the plan shows as it was: the log is
        // not gone through for it.
        if (row_moves_the_plan(record))
            _rows_changed();
        // A stop begins the interval: the plan says how long it is.
        if (record.event_kind.toString() == QLatin1String("stop"))
            _tell_planned_interval();
    });
    connect(&window, &MainWindow::rows_changed, this, &PlanPart::_rows_changed);
    connect(&window, &MainWindow::show_replaced, this, &PlanPart::_rows_changed);
    connect(&window, &MainWindow::display_tick, this, [this] { _refresh(false); });
}

void PlanPart::reload_plan()
{
    const EventRecords rows = _window.event_records();
    tracker.set_plan(read_plan_settings(network_settings_path()), rows);
    _refresh(true);
    // A saved show that stands in its interval counts the plan's length.
    _tell_planned_interval();
}

void PlanPart::set_history_settings(const HistorySettings &settings)
{
    tracker.set_options(timing_options(settings),
                        tracker.has_plan() ? _window.event_records() : EventRecords{});
    _refresh(true);
}

void PlanPart::open_plan_window()
{
    if (!plan_window) {
        plan_window = new PlanWindow(network_settings_path(), &_window);
        plan_window->setAttribute(Qt::WA_DeleteOnClose);
        connect(plan_window, &PlanWindow::plan_saved, this, [this] { reload_plan(); });
    }
    plan_window->show();
    plan_window->raise();
    plan_window->activateWindow();
}

PlanLiveView PlanPart::view_now() const
{
    return tracker.view(_now());
}

void PlanPart::fill_feedback_values(FeedbackValues &values) const
{
    if (!_shown.has_plan) {
        values.plan.reset();
        return;
    }
    values.plan = FeedbackPlanValues{_shown.segment, _shown.over_s, _shown.projected_down_clock,
                                     _shown.curfew_margin_s};
}

void PlanPart::_rows_changed()
{
    // Without a plan the log is not gone through.
    if (!tracker.has_plan())
        return;
    tracker.set_rows(_window.event_records());
    _refresh(true);
}

void PlanPart::_refresh(bool force)
{
    if (!tracker.has_plan() && !tracker.reading().problem && !_shown.has_plan && !_shown.problem) {
        // No plan, none shown: nothing to reckon at each tick.
        if (force)
            strip->set_view(_shown);
        return;
    }
    const qint64 wall_ms = _window.clocks().wall_ms();
    const qint64 second = static_cast<qint64>(std::floor(static_cast<double>(wall_ms) / 1000.0));
    if (!force && _shown_second == second)
        return;
    _shown_second = second;
    const PlanLiveView view = tracker.view(local_time(wall_ms));
    // The strip is drawn again only when what it shows changed.
    if (view == _shown && !force)
        return;
    strip->set_view(view);
    if (view == _shown)
        return;
    _shown = view;
    Q_EMIT view_changed();
}

QDateTime PlanPart::_now() const
{
    return local_time(_window.clocks().wall_ms());
}

void PlanPart::_tell_planned_interval()
{
    if (!tracker.has_plan())
        return;
    if (const auto length = tracker.interval_length(_now()))
        Q_EMIT interval_planned(*length);
}

} // namespace corvane
