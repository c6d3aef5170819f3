#pragma once

// A performance's timings as a show report gives them, read from the rows of
// its log alone: the acts (the stretches the stopwatch ran), the intervals
// between them, holds inside an act, the markers and resets where they
// happened, the curtain's up and down times and how late it went up. And,
// over a run of performances, each act's and interval's median length and
// the acts that stray from it. Plain functions, no widgets.

#include "base/history_settings.h"
#include "show/event_record.h"
#include "show/kept_performance.h"
#include "show/show_totals.h"

#include <QString>
#include <QTime>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

inline constexpr std::int64_t DEFAULT_HOLD_THRESHOLD_SECONDS = 300;
inline constexpr std::int64_t DEFAULT_DEVIATION_THRESHOLD_SECONDS = 60;

struct TimingOptions
{
    // A stop followed by a start or resume sooner than this is a hold inside
    // its act, not an interval.
    std::int64_t hold_threshold_seconds = DEFAULT_HOLD_THRESHOLD_SECONDS;
    // The scheduled curtain time of day (local), when there is one.
    std::optional<QTime> curtain_time;
    // When the stopwatch still ran as the log was cleared: the moment of the
    // clear (ms since the epoch). The last act, still running, ends there;
    // rows logged after it (a note added to a reopened performance) follow
    // the curtain.
    std::optional<std::int64_t> stopped_at_ms;
};

// One row's moment: where it stands in the log and the times it carries.
struct TimingPoint
{
    std::size_t row = 0;
    QString clock_time; // the row's Clock Time text, as logged
    QString timer_time; // the row's Timer Time text, as logged
    std::optional<std::int64_t> timestamp_ms;

    bool operator==(const TimingPoint &) const = default;
};

// A marker, a reset, or a row of no known kind, listed where it happened.
struct TimingMark
{
    enum class Kind { marker, reset, other };
    Kind kind = Kind::marker;
    QString name; // the row's event text
    TimingPoint at;

    bool operator==(const TimingMark &) const = default;
};

// A stop inside an act that lasted less than the hold threshold.
struct TimingHold
{
    TimingPoint stopped; // the Stop (or Reset) row
    TimingPoint resumed; // the Start or Resume row that ended it
    std::optional<std::int64_t> length_seconds;

    bool operator==(const TimingHold &) const = default;
};

// A stretch of the log. In log order a performance is: the rows before the
// first act (before_curtain, only when there are such rows), then acts and
// the intervals between them, then the rows after the last act's stop
// (after_curtain, only when there are such rows). A log without any start
// or resume row is one before_curtain stretch.
struct TimingStretch
{
    enum class Kind { before_curtain, act, interval, after_curtain };
    Kind kind = Kind::act;
    // Acts and intervals are numbered from 1 in their own order; 0 for the
    // stretches before and after the curtain.
    int number = 0;
    // An act: "Act <n>", or the text of its Start or Resume row when the
    // operator renamed it. An interval: "Interval <n>". Before and after the
    // curtain: "Before curtain", "After curtain".
    QString name;
    // An act: its Start or Resume row, and its Stop (or Reset) row, or the
    // last row of the log when it has none (runs_to_end). An interval: the
    // act's Stop before it and the next act's Start or Resume. Before the
    // curtain: the first row to the first act's up (none when there is no
    // act); after it: the last act's down to the last row.
    std::optional<TimingPoint> up;
    std::optional<TimingPoint> down;
    // An act with no Stop or Reset of its own: the stopwatch was still
    // running when the log ended.
    bool runs_to_end = false;
    // Such an act ended by the clear that kept the log (its down is the
    // moment of the clear, at the last row).
    bool ended_by_clear = false;
    // Wall-clock seconds from up to down (holds included); none when the
    // rows carry neither timestamps nor clock texts to tell it. Every length
    // is the difference of its ends' whole clock seconds (the second their
    // clock texts show), so lengths that meet add up exactly: the acts and
    // intervals come to curtain up to curtain down.
    std::optional<std::int64_t> length_seconds;
    // An act's holds, and their summed length (0 without holds; none when a
    // hold's length cannot be told).
    std::vector<TimingHold> holds;
    std::optional<std::int64_t> hold_seconds;
    // The act's length less its holds: the time its stopwatch ran.
    std::optional<std::int64_t> playing_seconds;
    // Markers, resets and rows of no known kind inside the stretch, in log
    // order. A reset that stopped a running act ends it (it is that act's
    // down) and is listed there as well.
    std::vector<TimingMark> marks;

    bool operator==(const TimingStretch &) const = default;
};

struct PerformanceTimings
{
    std::vector<TimingStretch> stretches; // in log order
    // The export's totals of the same rows (calculate_export_totals).
    ShowTotals totals;
    // The first act's up and the last act's down; none without an act.
    std::optional<TimingPoint> curtain_up;
    std::optional<TimingPoint> curtain_down;
    // Seconds the curtain went up after the scheduled time (negative: that
    // much early); none without a schedule, without an act, or when the up
    // row's clock text is not a clock text. Taken as the nearer way round
    // the clock, so a curtain scheduled for 23:55 that went up at 00:02 is
    // 7 minutes late.
    std::optional<std::int64_t> late_seconds;
    // Curtain up to curtain down (the acts and intervals together) and the
    // acts less their holds; none without an act or when a length cannot be
    // told. Rows after the last act's stop change neither.
    std::optional<std::int64_t> running_seconds;
    std::optional<std::int64_t> playing_seconds;

    int act_count() const;
    int interval_count() const;
    // The act or interval with this number (from 1), or none.
    const TimingStretch *act(int number) const;
    const TimingStretch *interval(int number) const;
};

// The timings of a performance's rows. Defined for every input: rows of
// any kinds in any order, missing and mistyped hidden fields, rows from an
// old file without timestamps (lengths then come from the clock texts,
// counted forward across midnight), non-finite and extreme values.
//
// Acts are the running stretches: from a start or resume row to the next
// stop or reset row, or to the end of the log. A stop or reset followed by
// a start or resume sooner than the hold threshold (by the same reckoning
// as the lengths; a stop whose length cannot be told counts as an interval)
// is a hold inside the act. Kinds are read from the rows' kind field
// (compared without regard to case and surrounding space); a row whose kind
// is missing or not text lists as a mark of kind other.
PerformanceTimings performance_timings(const EventRecords &rows, const TimingOptions &options);

// Whether the timings read the row as a marker (its kind "marker", compared
// as above).
bool is_marker_row(const EventRecord &row);

// "up 7 min late", "up 3 min early", or "up on time" when the curtain went
// up less than a whole minute from the scheduled time. Whole minutes,
// counted toward zero.
QString late_start_text(std::int64_t late_seconds);

// The options the history settings give (hold threshold, curtain time).
TimingOptions timing_options(const HistorySettings &settings);

// The options a kept performance is timed with: the schedule kept with it
// (the settings' for a performance kept without one) and, when the clear
// stopped its running stopwatch, the moment of the clear.
TimingOptions timing_options(const KeptPerformance &performance, const HistorySettings &settings);

// The timings of a kept performance (its rows under its own options).
PerformanceTimings performance_timings(const KeptPerformance &performance,
                                       const HistorySettings &settings);

// The reason of a hold in its act: the one the stage manager typed in (by
// the row of its Stop), else the name of the first marker logged during the
// hold, else "".
QString hold_reason(const TimingHold &hold, const TimingStretch &act,
                    const PerformanceDetails &details);

// The schedule the settings give, to keep with a performance.
KeptSchedule kept_schedule(const HistorySettings &settings);

// --- Over a run of performances -----------------------------------------------

// The median of the values: the middle one, or the mean of the two middle
// ones; none for no values.
std::optional<double> median_seconds(std::vector<std::int64_t> values);

// The median length of each act and each interval by its number across the
// performances: acts[0] is the median of every performance's Act 1 that has
// a length, intervals[0] of Interval 1, and so on, as far as the
// performance with the most acts (intervals) goes.
struct RunMedians
{
    std::vector<std::optional<double>> acts;
    std::vector<std::optional<double>> intervals;

    std::optional<double> act(int number) const;
    std::optional<double> interval(int number) const;
};
RunMedians run_medians(const std::vector<PerformanceTimings> &run);
// The same over some of a run's timings, not copied.
RunMedians run_medians(const std::vector<const PerformanceTimings *> &run);

// Whether a length differs from its median by more than the threshold
// (strictly more); false when either is unknown.
bool deviates_from_median(const std::optional<std::int64_t> &length_seconds,
                          const std::optional<double> &median_seconds,
                          std::int64_t threshold_seconds);

// The acts of one performance that deviate from the run's medians: their
// numbers, ascending.
std::vector<int> deviating_acts(const PerformanceTimings &timings, const RunMedians &medians,
                                std::int64_t threshold_seconds);

} // namespace corvane
