#pragma once

// The night against the plan: where the show stands in the plan, when the
// curtain will come down, how far over or under the plan that is, and the
// margin to the curfew; and the one record the window's strip shows. The
// acts, holds and intervals are the show history's (performance_timings),
// matched to the plan in order. Every "now" is the caller's. No widgets
// here.

#include "plan/show_plan.h"
#include "show/event_record.h"
#include "show/performance_timings.h"

#include <QDateTime>
#include <QString>
#include <QTime>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

// The curfew margin turns amber below this.
inline constexpr std::int64_t CURFEW_AMBER_S = 10 * 60;

// One act or interval of the night, matched to the plan.
struct NightSegment
{
    SegmentKind kind = SegmentKind::act;
    // The plan's segment it matches; none for an act beyond the plan's or
    // an interval the plan does not have there.
    std::optional<std::size_t> plan_index;
    // The plan's name where it matches, else the history's ("Act 3",
    // "Interval 2").
    QString name;
    // Wall-clock milliseconds it began; none when its row tells no time.
    std::optional<std::int64_t> began_ms;
    // Its length so far (the current one: up to now), holds included.
    std::optional<std::int64_t> length_s;
    // The segment the show is in now.
    bool current = false;
};

struct NightAgainstPlan
{
    enum class Phase {
        before_curtain, // no act has gone up
        in_segment,     // an act runs, or an interval (a stop after an act)
        after_curtain,  // every planned act has played and the stopwatch stands
    };
    Phase phase = Phase::before_curtain;
    // Acts and intervals in the order they came; the last one is current
    // while in_segment.
    std::vector<NightSegment> segments;
    // The first planned segment still to come after the current one (or,
    // before the curtain, 0; after it, the plan's size).
    std::size_t next_plan_index = 0;
    std::optional<std::int64_t> curtain_up_ms;
    // After the curtain: the last act's stop.
    std::optional<std::int64_t> curtain_down_ms;

    const NightSegment *current() const;
};

// Matches the night's acts and intervals to the plan at wall-clock `now_ms`.
// Acts take the plan's acts in order; an interval takes the planned interval
// that follows the act before it, where the plan has one there. A stop after
// an act begins the interval at once (a resume within the hold threshold
// makes it a hold of the act again, as the history counts it); a stop after
// the plan's last act brings the curtain down. A row's time is its
// timestamp, else its clock text as the latest such time of day at or
// before now.
NightAgainstPlan match_night(const ShowPlan &plan, const PerformanceTimings &timings,
                             std::int64_t now_ms);

// The planned length of the interval the night is in at `now_ms` (a stop
// after an act begins one), where the plan has an interval there; none
// otherwise. What the interval countdown runs for when it starts, in place of
// the countdown setting's length.
std::optional<int> current_planned_interval(const ShowPlan &plan, const PerformanceTimings &timings,
                                            std::int64_t now_ms);

enum class CurfewLevel { normal, amber, red };

// "normal", "amber" or "red", as the strip's level property names it.
QString curfew_level_name(CurfewLevel level);

struct PlanProjection
{
    // When the curtain is projected to come down.
    QDateTime projected_down;
    // The scheduled curtain (or, without one, the curtain's actual up, or now
    // before it) plus every planned length.
    QDateTime planned_down;
    // Projected down less planned down in whole seconds: positive is later
    // than planned.
    std::int64_t over_s = 0;
    // Projected down to the curfew in whole seconds (negative: past it);
    // none without a curfew.
    std::optional<std::int64_t> curfew_margin_s;
    CurfewLevel curfew_level = CurfewLevel::normal;
};

// The occurrence of `time` (local) nearest to `near`: the same day's, the
// day before's or the day after's.
QDateTime nearest_occurrence(const QTime &time, const QDateTime &near);

// An instant, and a day's time of day, in `like`'s zone: the zone it
// carries (Qt::TimeZone), else the system's local time. A caller that
// reckons every second passes a time in a QTimeZone it keeps: that zone's
// conversions are in memory, where each local-time one makes the C library
// look at the zone file again.
QDateTime in_zone_of(std::int64_t ms, const QDateTime &like);
QDateTime in_zone_of(const QDate &day, const QTime &time, const QDateTime &like);

// The wall clock's instants as the system's local date and time, carried in
// a QTimeZone that is looked up again once a minute (so a zone changed on
// the machine is followed within one). Where the system zone cannot be had
// as a QTimeZone, plain local time.
class LocalZone
{
public:
    QDateTime at(std::int64_t ms);

private:
    QTimeZone _zone;
    std::optional<std::int64_t> _minute;
};

// The projection at local time `now`. None for an empty plan.
//
// Before the curtain: the scheduled curtain, or now once it has passed,
// plus every planned length. In a segment: now, plus what is left of its
// planned length (none once it has run over, and none for a segment the plan
// does not have), plus every later planned segment's length. After the
// curtain: the curtain's actual down.
//
// The scheduled curtain is the occurrence of `curtain_time` nearest to the
// curtain's actual up (to now before it); the curfew the first occurrence of
// its time of day after the planned start.
std::optional<PlanProjection> project_plan(const ShowPlan &plan, const NightAgainstPlan &night,
                                           const std::optional<QTime> &curtain_time,
                                           const QDateTime &now);

// "+2:10", "-0:45", "+1:02:10", "0:00": whole seconds with their sign.
QString signed_duration_text(std::int64_t seconds);
// "12:34", "1:05:00": whole seconds, unsigned, minutes and seconds under an
// hour.
QString duration_text(std::int64_t seconds);

// What the window's strip shows.
struct PlanLiveView
{
    // A plan with segments is in force.
    bool has_plan = false;
    // Why the written plan was not taken; shown in place of the rest.
    std::optional<QString> problem;
    // The current segment's name, "Before curtain" or "After curtain".
    QString segment;
    // The current segment's elapsed time and planned length (none for one
    // the plan does not have, and outside the segments).
    std::optional<std::int64_t> elapsed_s;
    std::optional<std::int64_t> planned_s;
    // "12:34 / 65:00", or "12:34" without a planned length; empty outside the
    // segments.
    QString elapsed_text;
    std::int64_t over_s = 0;
    QString over_text;            // "+2:10"
    QDateTime projected_down;     // local
    QString projected_down_text;  // "DOWN ≈ 22:14"
    QString projected_down_clock; // "22:14:05"
    std::optional<std::int64_t> curfew_margin_s;
    // "16:00 TO CURFEW", "2:10 PAST CURFEW"; empty without a curfew.
    QString curfew_text;
    CurfewLevel curfew_level = CurfewLevel::normal;

    bool operator==(const PlanLiveView &) const = default;
};

// The strip's record from a plan reading and the night's timings
// (performance_timings of the log) at local time `now`. The timings change
// only with the log: a caller that ticks every second may keep them.
PlanLiveView plan_live_view(const PlanReading &reading, const PerformanceTimings &timings,
                            const std::optional<QTime> &curtain_time, const QDateTime &now);

// The same from the log's rows: their timings with `options`' hold threshold
// and curtain time.
PlanLiveView plan_live_view(const PlanReading &reading, const EventRecords &rows,
                            const TimingOptions &options, const QDateTime &now);

// Whether a row logged at the end of the log can change what the plan reads
// of the night's timings (match_night: the acts and intervals, the curtain's
// up, the last act's stop). A marker cannot: it only adds a mark to the
// stretch it falls in, or moves the end of the running act, whose length the
// plan reckons from now.
bool row_moves_the_plan(const EventRecord &row);

// The plan in force and the night's timings, kept between the log's changes
// so that a view each second costs no reading of the log: what the window's
// plan part holds.
class PlanTracker
{
public:
    // The plan (read_plan_settings) and the history's options (hold
    // threshold, curtain time). Changing either reckons the timings again.
    void set_plan(const PlanReading &reading, const EventRecords &rows);
    void set_options(const TimingOptions &options, const EventRecords &rows);
    // The log changed.
    void set_rows(const EventRecords &rows);

    const PlanReading &reading() const { return _reading; }
    bool has_plan() const { return _reading.plan && !_reading.plan->empty(); }
    const PerformanceTimings &timings() const { return _timings; }
    // The hold threshold and scheduled curtain the night is matched by.
    const TimingOptions &options() const { return _options; }

    PlanLiveView view(const QDateTime &now) const;
    // current_planned_interval of the plan in force.
    std::optional<int> interval_length(const QDateTime &now) const;

private:
    PlanReading _reading;
    TimingOptions _options;
    PerformanceTimings _timings;
};

} // namespace corvane
