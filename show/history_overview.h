#pragma once

// The show history as the history window, its CSV and the web view show it:
// one line per kept performance (newest first) with its curtain, lateness,
// acts, intervals and totals, and one series per act and interval across the
// run (oldest first) with the run's median. An act further from its median
// than the deviation threshold is marked. Plain data, built once per change
// of the history and then only read (the web view's thread reads it too).

#include "base/history_settings.h"
#include "show/front_of_house.h"
#include "show/kept_performance.h"
#include "show/performance_timings.h"
#include "show/plan_comparison.h"
#include "show/show_totals.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

// One act or interval of one performance.
struct HistoryStretch
{
    QString name; // "Act 1" (or the name the operator gave it), "Interval 1"
    QString up;   // the clock time it began ("" when unknown)
    QString down; // the clock time it ended ("" when unknown)
    bool runs_to_end = false;
    std::optional<std::int64_t> seconds; // its length (holds included)
    QString text;                        // the length as a clock text ("" when unknown)
    // Its length less the run's median for its number; none when either is
    // unknown.
    std::optional<std::int64_t> off_median_seconds;
    // An act off its median by more than the threshold (intervals never are).
    bool marked = false;
    // The plan kept with its performance: the segment's planned length and
    // this length less it; none without a plan, or where the plan has no
    // segment for it.
    std::optional<std::int64_t> planned_seconds;
    std::optional<std::int64_t> off_plan_seconds;

    bool operator==(const HistoryStretch &) const = default;
};

struct HistoryPerformance
{
    std::int64_t id = 0;
    std::int64_t kept_at_ms = 0;
    QString date; // "Sun 2026-12-14": the curtain's day, else the show's start, else when kept
    QString curtain_up;   // the first act's up clock time ("" without an act)
    QString curtain_down; // the last act's down clock time ("" without an act)
    // The front of house: the clock times of the rows that name the house
    // opening and its clearance ("" without one).
    QString house_open;
    QString clearance;
    std::optional<std::int64_t> late_seconds;
    QString late_text; // "up 7 min late", "up on time"; "" without a scheduled curtain
    std::vector<HistoryStretch> acts;
    std::vector<HistoryStretch> intervals;
    // Curtain up to curtain down, and the acts less their holds (see
    // PerformanceTimings); none without an act. The texts are "" then.
    std::optional<std::int64_t> running_seconds;
    std::optional<std::int64_t> playing_seconds;
    QString running_text;
    QString playing_text;
    // The holds inside its acts: how many, and their summed length (none
    // when one cannot be told).
    int hold_count = 0;
    std::optional<std::int64_t> hold_seconds;
    // The export's totals of its rows (the first start to the last row).
    ShowTotals totals;
    int row_count = 0;
    // What the stage manager told of it (title, kind, notes, ...). One not
    // in_medians() adds nothing to the run's medians.
    PerformanceDetails details;
    // Scheduled against actual under the plan kept with it (compare_with_plan);
    // empty without one.
    std::vector<PlanComparisonRow> plan_rows;
    // Its holds in log order: where each began (the row of its Stop, as
    // PerformanceDetails names them), its act, its times and reason.
    struct Hold
    {
        std::size_t row = 0;
        int act = 0;
        QString stopped;
        QString resumed;
        QString text;          // its length
        QString reason;        // typed in, else the first marker logged during it
        QString marker_reason; // the first marker's name alone ("" without one)
        bool operator==(const Hold &) const = default;
    };
    std::vector<Hold> holds;

    // True when one of its acts is marked.
    bool has_marked_act() const;
    bool operator==(const HistoryPerformance &) const = default;
};

// One point of a series: one performance's act or interval.
struct HistoryPoint
{
    int index = 0; // the performance's place in the run, 0 the oldest
    std::int64_t id = 0;
    QString date;
    std::int64_t seconds = 0;
    QString text;
    std::optional<std::int64_t> off_median_seconds;
    bool marked = false;

    bool operator==(const HistoryPoint &) const = default;
};

// Every performance's act (or interval) of one number that has a length.
struct HistorySeries
{
    bool act = true;
    int number = 1;
    QString name; // "Act 1", "Interval 1"
    std::optional<double> median_seconds;
    QString median_text;              // the median as a clock text ("" without one)
    std::vector<HistoryPoint> points; // oldest first

    bool operator==(const HistorySeries &) const = default;
};

struct HistoryOverview
{
    HistorySettings settings;                     // what the timings and the marks were made with
    std::vector<HistoryPerformance> performances; // the latest played first
    // In show order: Act 1, Interval 1, Act 2, ... as far as the longest
    // performance goes.
    std::vector<HistorySeries> series;

    bool operator==(const HistoryOverview &) const = default;
};

// The overview of the kept performances (in any order; shown the latest
// played first: by performance_date_ms, then by when kept, then by id).
// Each performance is timed with its own kept schedule where it has one,
// else with the settings' (timing_options). The medians are those of the
// performances whose details keep them in (not rehearsals, not left out).
// `names` are the rows' names that tell the house's opening and clearance.
HistoryOverview make_history_overview(const std::vector<StoredPerformance> &performances,
                                      const HistorySettings &settings,
                                      const FrontOfHouseNames &names = {});

// The performance's day as the overview writes it ("Sun 2026-12-14", local
// time, English day names whatever the system's language).
QString performance_date_text(std::int64_t epoch_ms);

// The instant a performance is dated by: its curtain's up, else its show's
// start, else when it was kept.
std::int64_t performance_date_ms(const StoredPerformance &performance,
                                 const PerformanceTimings &timings);

// A signed difference in minutes and seconds: "+2:05", "-0:40", "+0:00".
QString signed_minutes_text(std::int64_t seconds);

} // namespace corvane
