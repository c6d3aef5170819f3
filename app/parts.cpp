#include "app/parts.h"

#include "app/clock_part.h"
#include "app/feedback_part.h"
#include "app/history_part.h"
#include "app/mainwindow.h"
#include "app/plan_part.h"
#include "app/screens_part.h"
#include "app/tracking_part.h"
#include "app/web_part.h"
#include "clock/clock_snapshot.h"
#include "plan/plan_snapshot.h"

namespace corvane {

namespace {

template <typename Part> Part *make_part(MainWindow &window)
{
    auto *part = new Part(window);
    window.adopt_part(part);
    return part;
}

template <typename Part> Part *find_part(const MainWindow &window)
{
    return window.findChild<Part *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

void install_program_parts(MainWindow &window)
{
    // The order is the order each hears of a change of the show.
    auto *history = make_part<HistoryPart>(window);
    // The history's settings as it read them: the scheduled curtain, the
    // hold threshold.
    auto *screens = make_part<ScreensPart>(window);
    screens->set_curtain_time(history->history_settings.curtain_time);
    auto *plan = make_part<PlanPart>(window);
    plan->set_history_settings(history->history_settings);
    auto *web = make_part<WebPart>(window);
    auto *feedback = make_part<FeedbackPart>(window);
    auto *clock = make_part<ClockPart>(window);
    // Last, so the preferences reach it after the web view's port; it holds
    // the show of a backup before the window goes live.
    auto *tracking = make_part<TrackingPart>(window);

    // The scheduled curtain is the history's setting.
    QObject::connect(history, &HistoryPart::settings_changed, screens,
                     [screens](const HistorySettings &settings) {
                         screens->set_curtain_time(settings.curtain_time);
                     });
    // The screens' view on every page and surface.
    web->add_snapshot_fill([screens](ShowSnapshot &snapshot) {
        snapshot.screens = screens->screens_snapshot(snapshot.at_ms);
    });
    feedback->add_values(
        [screens](FeedbackValues &values) { screens->fill_feedback_values(values); });
    QObject::connect(screens, &ScreensPart::screens_changed, web,
                     [web] { web->publish_web_snapshot(); });
    QObject::connect(screens, &ScreensPart::snapshot_stale, web,
                     [web] { web->publish_web_snapshot(); });
    QObject::connect(screens, &ScreensPart::screens_changed, feedback,
                     &FeedbackPart::values_changed);
    QObject::connect(screens, &ScreensPart::panel_changed, feedback, &FeedbackPart::values_changed);
    // The plan against the night: matched by the history's settings, the
    // interval counted for its planned length, on every surface.
    QObject::connect(history, &HistoryPart::settings_changed, plan,
                     &PlanPart::set_history_settings);
    QObject::connect(history, &HistoryPart::plan_requested, plan, &PlanPart::open_plan_window);
    QObject::connect(plan, &PlanPart::interval_planned, screens,
                     &ScreensPart::set_planned_interval_length);
    // The plan read once, on the show as the parts made it, now that the
    // screens hear of an interval.
    plan->reload_plan();
    feedback->add_values([plan](FeedbackValues &values) { plan->fill_feedback_values(values); });
    web->add_snapshot_fill([plan](ShowSnapshot &snapshot) {
        snapshot.plan = plan_snapshot(plan->tracker, plan->local_time(snapshot.at_ms));
    });
    QObject::connect(plan, &PlanPart::view_changed, web, [web] { web->publish_web_snapshot(); });
    QObject::connect(plan, &PlanPart::view_changed, feedback, &FeedbackPart::values_changed);
    // Each kept performance says how its clock was checked.
    history->set_clock_record([clock] { return clock->record(); });
    // The clock check's badge on every page and surface.
    web->add_snapshot_fill([clock](ShowSnapshot &snapshot) {
        snapshot.clock = clock_snapshot(clock->latest(), !clock->settings.servers.isEmpty());
    });
    feedback->add_values([clock](FeedbackValues &values) {
        values.clock_check = FeedbackClockValues{clock_status_text(clock->latest().status),
                                                 clock_offset_value(clock->latest())};
    });
    QObject::connect(clock, &ClockPart::result_changed, web,
                     [web] { web->publish_web_snapshot(); });
    QObject::connect(clock, &ClockPart::result_changed, feedback, &FeedbackPart::values_changed);
    // The history on the web view's pages.
    history->set_watched_elsewhere([web] { return web->running(); });
    QObject::connect(history, &HistoryPart::overview_made, web, &WebPart::publish_history);
    QObject::connect(web, &WebPart::serving, history, &HistoryPart::refresh_history_view);
    // The web view serves the tracking link.
    web->set_serve_backups(tracking->tracking_settings.serve);
    QObject::connect(tracking, &TrackingPart::serve_changed, web, &WebPart::set_serve_backups);
    QObject::connect(tracking, &TrackingPart::key_changed, web, &WebPart::set_link_key);
    // One main at a time: a backup that took over says so on the link.
    QObject::connect(web, &WebPart::taken_over, tracking, &TrackingPart::taken_over_by);
}

ClockPart *clock_part(const MainWindow &window)
{
    return find_part<ClockPart>(window);
}

FeedbackPart *feedback_part(const MainWindow &window)
{
    return find_part<FeedbackPart>(window);
}

HistoryPart *history_part(const MainWindow &window)
{
    return find_part<HistoryPart>(window);
}

PlanPart *plan_part(const MainWindow &window)
{
    return find_part<PlanPart>(window);
}

ScreensPart *screens_part(const MainWindow &window)
{
    return find_part<ScreensPart>(window);
}

TrackingPart *tracking_part(const MainWindow &window)
{
    return find_part<TrackingPart>(window);
}

WebPart *web_part(const MainWindow &window)
{
    return find_part<WebPart>(window);
}

} // namespace corvane
