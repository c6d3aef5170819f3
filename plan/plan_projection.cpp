/*
 * Measures a night's timings against its plan and projects when the show comes down. match_night()
 * pairs the timed stretches with planned segments and settles the phase, project_plan() turns that
 * into end times, overrun and curfew margin, and plan_live_view() puts them into display text.
 * These steps take now as an argument and keep no state. PlanTracker stores the timings drawn from
 * the rows, so a later view needs no second pass over them, but changed rows have to come in
 * through one of its setters.
 */
#include "plan/plan_projection.h"

#include "show/clock_text.h"

#include <algorithm>
#include <limits>

namespace corvane {

namespace {

constexpr std::int64_t MS_PER_DAY = 86400 * 1000LL;

// Milliseconds added or taken away without overflow: a hand-edited log may
// carry any timestamp, so the sums stop at the 64-bit range.
std::int64_t add_ms(std::int64_t a, std::int64_t b)
{
    constexpr std::int64_t high = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t low = std::numeric_limits<std::int64_t>::min();
    if (b > 0 && a > high - b)
        return high;
    if (b < 0 && a < low - b)
        return low;
    return a + b;
}

// The lowest value has no positive counterpart in 64 bits, so negating it would overflow. Taking
// it away is done as adding the highest value and then 1: for a = -1 that gives exactly the
// highest value.
std::int64_t sub_ms(std::int64_t a, std::int64_t b)
{
    if (b == std::numeric_limits<std::int64_t>::min())
        return add_ms(add_ms(a, std::numeric_limits<std::int64_t>::max()), 1);
    return add_ms(a, -b);
}

// Rounds down, where integer division rounds toward zero: 1,999 ms is 1 s, -1 ms is -1 s and
// -1,500 ms is -2 s.
std::int64_t floor_seconds(std::int64_t ms)
{
    std::int64_t seconds = ms / 1000;
    if (ms % 1000 < 0)
        --seconds;
    return seconds;
}

// A row's wall-clock instant: its timestamp, else its clock text taken as
// the latest such time of day at or before now.
std::optional<std::int64_t> point_ms(const std::optional<TimingPoint> &point, std::int64_t now_ms)
{
    if (!point)
        return std::nullopt;
    if (point->timestamp_ms)
        return point->timestamp_ms;
    const auto clock = hms_to_seconds(point->clock_time);
    if (!clock || *clock >= 86400)
        return std::nullopt;
    // The clock text carries no date, so today's is tried first, in local time. With now at 00:10,
    // a row at 23:50:00 would lie ahead and is moved to yesterday.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(now_ms);
    QDateTime at(now.date(), QTime::fromMSecsSinceStartOfDay(static_cast<int>(*clock * 1000)));
    if (!at.isValid())
        return std::nullopt;
    if (at.toMSecsSinceEpoch() > now_ms)
        at = at.addDays(-1);
    return at.toMSecsSinceEpoch();
}

std::optional<std::size_t> next_planned_act(const ShowPlan &plan, std::size_t from)
{
    for (std::size_t i = from; i < plan.segments.size(); ++i) {
        if (plan.segments[i].kind == SegmentKind::act)
            return i;
    }
    return std::nullopt;
}

std::int64_t planned_from(const ShowPlan &plan, std::size_t from)
{
    std::int64_t sum = 0;
    for (std::size_t i = from; i < plan.segments.size(); ++i)
        sum += plan.segments[i].planned_s;
    return sum;
}

QString clock_of(const QDateTime &when)
{
    return when.time().toString(QStringLiteral("HH:mm:ss"));
}

// How long a segment that began at `began_ms` has run by `now_ms`: nothing
// yet when it began after now (the clock set back behind its row).
std::int64_t run_so_far_s(std::int64_t now_ms, std::int64_t began_ms)
{
    return std::max<std::int64_t>(0, floor_seconds(sub_ms(now_ms, began_ms)));
}

} // namespace

const NightSegment *NightAgainstPlan::current() const
{
    if (phase != Phase::in_segment || segments.empty())
        return nullptr;
    return &segments.back();
}

// The cursor is the first plan segment not yet used and never moves back, so no planned segment is
// matched twice. With the plan Act One, Interval, Act Two, two acts logged back to back take
// indexes 0 and 2, and the interval between is passed over.
NightAgainstPlan match_night(const ShowPlan &plan, const PerformanceTimings &timings,
                             std::int64_t now_ms)
{
    NightAgainstPlan night;
    std::size_t cursor = 0;
    const TimingStretch *last_act = nullptr;
    for (const TimingStretch &stretch : timings.stretches) {
        NightSegment segment;
        segment.name = stretch.name;
        segment.began_ms = point_ms(stretch.up, now_ms);
        segment.length_s = stretch.length_seconds;
        if (stretch.kind == TimingStretch::Kind::act) {
            segment.kind = SegmentKind::act;
            if (const auto index = next_planned_act(plan, cursor)) {
                segment.plan_index = index;
                cursor = *index + 1;
            } else {
                // An act with no planned one left uses up the rest of the plan: later stretches
                // match nothing.
                cursor = plan.segments.size();
            }
            if (stretch.runs_to_end) {
                // The act is still running, so its length is counted up to now; it stays empty
                // when the start is not known.
                segment.length_s.reset();
                if (segment.began_ms)
                    segment.length_s = run_so_far_s(now_ms, *segment.began_ms);
            }
            last_act = &stretch;
        } else if (stretch.kind == TimingStretch::Kind::interval) {
            segment.kind = SegmentKind::interval;
            // An interval matches just the segment at the cursor. One the plan does not have there
            // keeps its own name and leaves the cursor alone, so the act that follows still finds
            // its planned act.
            if (cursor < plan.segments.size() &&
                plan.segments[cursor].kind == SegmentKind::interval) {
                segment.plan_index = cursor;
                ++cursor;
            }
        } else {
            continue;
        }
        if (segment.plan_index)
            segment.name = plan.segments[*segment.plan_index].name;
        night.segments.push_back(std::move(segment));
    }
    if (!last_act) {
        night.phase = NightAgainstPlan::Phase::before_curtain;
        return night;
    }
    night.curtain_up_ms = point_ms(timings.curtain_up, now_ms);
    if (last_act->runs_to_end) {
        night.phase = NightAgainstPlan::Phase::in_segment;
        night.segments.back().current = true;
        night.next_plan_index = cursor;
        return night;
    }
    // The stopwatch stands after an act.
    const auto stopped_ms = point_ms(last_act->down, now_ms);
    // With no planned act left the show is over, even if the plan ends in an interval; the index
    // goes to the end so that no more planned time is counted.
    if (!next_planned_act(plan, cursor)) {
        night.phase = NightAgainstPlan::Phase::after_curtain;
        night.curtain_down_ms = stopped_ms;
        night.next_plan_index = plan.segments.size();
        return night;
    }
    // Acts are still to come, so an interval is running. It is built from the end of the last act,
    // and its start and length stay empty when that instant is not known.
    NightSegment interval;
    interval.kind = SegmentKind::interval;
    interval.current = true;
    interval.began_ms = stopped_ms;
    if (stopped_ms)
        interval.length_s = run_so_far_s(now_ms, *stopped_ms);
    // An act was found at or after the cursor, so the cursor is a valid index. Moving past a
    // matched interval keeps its time from being counted again in the rest of the plan.
    if (plan.segments[cursor].kind == SegmentKind::interval) {
        interval.plan_index = cursor;
        interval.name = plan.segments[cursor].name;
        ++cursor;
    } else {
        interval.name = QStringLiteral("Interval %1").arg(timings.interval_count() + 1);
    }
    night.segments.push_back(std::move(interval));
    night.phase = NightAgainstPlan::Phase::in_segment;
    night.next_plan_index = cursor;
    return night;
}

QString curfew_level_name(CurfewLevel level)
{
    switch (level) {
    case CurfewLevel::normal:
        break;
    case CurfewLevel::amber:
        return QStringLiteral("amber");
    case CurfewLevel::red:
        return QStringLiteral("red");
    }
    return QStringLiteral("normal");
}

QDateTime in_zone_of(std::int64_t ms, const QDateTime &like)
{
    return like.timeSpec() == Qt::TimeZone ? QDateTime::fromMSecsSinceEpoch(ms, like.timeZone())
                                           : QDateTime::fromMSecsSinceEpoch(ms);
}

QDateTime in_zone_of(const QDate &day, const QTime &time, const QDateTime &like)
{
    if (like.timeSpec() != Qt::TimeZone)
        return QDateTime(day, time);
    const QTimeZone zone = like.timeZone();
    const QDateTime zoned(day, time, zone);
    if (!zoned.isValid())
        return zoned;
    // Compares the zone's offset three hours before and after. Where they differ, both are tried:
    // when clocks go from UTC+2 back to UTC+1 at 03:00, 02:30 is shown at 00:30 UTC and at 01:30
    // UTC, and 00:30 UTC is taken.
    const int offset_before = zone.offsetFromUtc(zoned.addSecs(-3 * 3600));
    const int offset_after = zone.offsetFromUtc(zoned.addSecs(3 * 3600));
    if (offset_before == offset_after)
        return zoned;
    // The clocks change near this time, which the day may show twice: the
    // earlier of the instants that show it, as local time takes it. A time
    // the day never shows is left as the zone moves it.
    const std::int64_t wall_ms = QDateTime(day, time, Qt::UTC).toMSecsSinceEpoch();
    std::optional<std::int64_t> earliest;
    for (const int offset : {offset_before, offset_after}) {
        const std::int64_t ms = wall_ms - static_cast<std::int64_t>(offset) * 1000;
        const QDateTime shown = QDateTime::fromMSecsSinceEpoch(ms, zone);
        if (shown.date() == day && shown.time() == time && (!earliest || ms < *earliest))
            earliest = ms;
    }
    return earliest ? QDateTime::fromMSecsSinceEpoch(*earliest, zone) : zoned;
}

QDateTime LocalZone::at(std::int64_t ms)
{
    // Whole minutes rounded down, also before 1970: -1 ms falls in minute -1, not 0. The system
    // zone is asked for again when the minute differs from that of the last call.
    const std::int64_t minute = ms >= 0 ? ms / 60000 : (ms - 59999) / 60000;
    if (!_minute || *_minute != minute) {
        _minute = minute;
        _zone = QTimeZone::systemTimeZone();
    }
    return _zone.isValid() ? QDateTime::fromMSecsSinceEpoch(ms, _zone)
                           : QDateTime::fromMSecsSinceEpoch(ms);
}

// Tries the day before, the day itself and the day after. Near 00:20, a time of 23:30 is 50
// minutes off yesterday and 23 hours 10 minutes off today, so yesterday's is taken. A tie keeps
// the earlier one; with no valid candidate the result is invalid.
QDateTime nearest_occurrence(const QTime &time, const QDateTime &near)
{
    const std::int64_t near_ms = near.toMSecsSinceEpoch();
    const QDate near_day = near.date();
    QDateTime best;
    std::int64_t best_distance = 0;
    for (int day = -1; day <= 1; ++day) {
        const QDateTime candidate = in_zone_of(near_day.addDays(day), time, near);
        if (!candidate.isValid())
            continue;
        const std::int64_t distance = std::abs(near_ms - candidate.toMSecsSinceEpoch());
        if (!best.isValid() || distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

std::optional<PlanProjection> project_plan(const ShowPlan &plan, const NightAgainstPlan &night,
                                           const std::optional<QTime> &curtain_time,
                                           const QDateTime &now)
{
    if (plan.empty())
        return std::nullopt;
    const std::int64_t now_ms = now.toMSecsSinceEpoch();
    const std::int64_t total_ms = plan.planned_total_s() * 1000;
    const QDateTime reference = night.curtain_up_ms ? in_zone_of(*night.curtain_up_ms, now) : now;
    std::optional<std::int64_t> scheduled_ms;
    if (curtain_time && curtain_time->isValid()) {
        const QDateTime scheduled = nearest_occurrence(*curtain_time, reference);
        if (scheduled.isValid())
            scheduled_ms = scheduled.toMSecsSinceEpoch();
    }
    // The planned end counts from the scheduled curtain when there is one, so a late start shows
    // as overrun. Without it the real curtain-up, or else now, is the start.
    const std::int64_t start_ms =
        scheduled_ms ? *scheduled_ms : (night.curtain_up_ms ? *night.curtain_up_ms : now_ms);

    std::int64_t projected_ms = now_ms;
    switch (night.phase) {
    case NightAgainstPlan::Phase::before_curtain:
        projected_ms = add_ms(std::max(scheduled_ms.value_or(now_ms), now_ms), total_ms);
        break;
    case NightAgainstPlan::Phase::in_segment: {
        const NightSegment *current = night.current();
        std::int64_t left_ms = 0;
        // A segment the plan does not have adds no time of its own: the planned rest is taken to
        // begin now.
        if (current && current->plan_index) {
            const std::int64_t planned_ms = plan.segments[*current->plan_index].planned_s * 1000;
            // A segment that began after now (a clock set back) has run nothing.
            const std::int64_t elapsed_ms =
                current->began_ms ? std::max<std::int64_t>(0, sub_ms(now_ms, *current->began_ms))
                                  : 0;
            left_ms = std::max<std::int64_t>(0, planned_ms - elapsed_ms);
        }
        // An act of 60 minutes, an interval of 20 and an act of 50, scheduled for 19:30, are
        // planned down at 21:40. Up at 19:35, at 20:05 the first act has 30 minutes left and 70
        // are planned after it: down at 21:45, 300 s over. A segment past its planned length has 0
        // left, so from then on the end moves with the clock.
        projected_ms =
            add_ms(add_ms(now_ms, left_ms), planned_from(plan, night.next_plan_index) * 1000);
        break;
    }
    case NightAgainstPlan::Phase::after_curtain:
        projected_ms = night.curtain_down_ms.value_or(now_ms);
        break;
    }

    PlanProjection projection;
    const std::int64_t planned_down_ms = add_ms(start_ms, total_ms);
    projection.projected_down = in_zone_of(projected_ms, now);
    projection.planned_down = in_zone_of(planned_down_ms, now);
    projection.over_s = floor_seconds(sub_ms(projected_ms, planned_down_ms));
    if (plan.curfew && plan.curfew->isValid()) {
        const QDateTime start = in_zone_of(start_ms, now);
        // The curfew is a time of day, set on the day the show starts and moved on a day if that
        // is not after the start: for a start at 19:30, 23:00 is the same evening and 00:30 the
        // next day.
        QDateTime curfew = in_zone_of(start.date(), *plan.curfew, now);
        if (curfew.isValid() && curfew.toMSecsSinceEpoch() <= start_ms)
            curfew = curfew.addDays(1);
        if (curfew.isValid()) {
            const std::int64_t margin_ms = sub_ms(curfew.toMSecsSinceEpoch(), projected_ms);
            projection.curfew_margin_s = floor_seconds(margin_ms);
            // Judged on milliseconds: ending exactly at curfew is not red, while 1 ms late is red
            // and its margin reads -1 s.
            projection.curfew_level = margin_ms < 0                       ? CurfewLevel::red
                                      : margin_ms < CURFEW_AMBER_S * 1000 ? CurfewLevel::amber
                                                                          : CurfewLevel::normal;
        }
    }
    return projection;
}

// Drops the sign, so a caller that needs it adds it. 65 and -65 both give 1:05, 3905 gives 1:05:05
// and 5 gives 0:05.
QString duration_text(std::int64_t seconds)
{
    const std::int64_t s = seconds < 0 ? -seconds : seconds;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString signed_duration_text(std::int64_t seconds)
{
    if (seconds == 0)
        return duration_text(0);
    return (seconds > 0 ? QStringLiteral("+") : QStringLiteral("-")) + duration_text(seconds);
}

PlanLiveView plan_live_view(const PlanReading &reading, const PerformanceTimings &timings,
                            const std::optional<QTime> &curtain_time, const QDateTime &now)
{
    PlanLiveView view;
    view.problem = reading.problem;
    if (!reading.plan || reading.plan->empty())
        return view;
    const ShowPlan &plan = *reading.plan;
    const NightAgainstPlan night = match_night(plan, timings, now.toMSecsSinceEpoch());
    const auto projection = project_plan(plan, night, curtain_time, now);
    if (!projection)
        return view;
    view.has_plan = true;
    switch (night.phase) {
    case NightAgainstPlan::Phase::before_curtain:
        view.segment = QStringLiteral("Before curtain");
        break;
    case NightAgainstPlan::Phase::after_curtain:
        view.segment = QStringLiteral("After curtain");
        break;
    case NightAgainstPlan::Phase::in_segment: {
        // Not null here: match_night() sets this phase only with a segment in the list.
        const NightSegment &current = *night.current();
        view.segment = current.name;
        view.elapsed_s = current.length_s;
        if (current.plan_index)
            view.planned_s = plan.segments[*current.plan_index].planned_s;
        // Reads like 12:05 / 1:05:00; a segment outside the plan shows its elapsed time alone, and
        // one with no known start shows nothing.
        if (view.elapsed_s) {
            view.elapsed_text = duration_text(*view.elapsed_s);
            if (view.planned_s)
                view.elapsed_text += QStringLiteral(" / ") + duration_text(*view.planned_s);
        }
        break;
    }
    }
    view.over_s = projection->over_s;
    view.over_text = signed_duration_text(projection->over_s);
    view.projected_down = projection->projected_down;
    view.projected_down_clock = clock_of(projection->projected_down);
    view.projected_down_text = QStringLiteral("DOWN \u2248 ") +
                               projection->projected_down.time().toString(QStringLiteral("HH:mm"));
    view.curfew_margin_s = projection->curfew_margin_s;
    view.curfew_level = projection->curfew_level;
    // The words carry the sign: -300 gives 5:00 PAST CURFEW, and 0 gives 0:00 TO CURFEW.
    if (view.curfew_margin_s) {
        view.curfew_text =
            *view.curfew_margin_s < 0
                ? duration_text(*view.curfew_margin_s) + QStringLiteral(" PAST CURFEW")
                : duration_text(*view.curfew_margin_s) + QStringLiteral(" TO CURFEW");
    }
    return view;
}

PlanLiveView plan_live_view(const PlanReading &reading, const EventRecords &rows,
                            const TimingOptions &options, const QDateTime &now)
{
    if (!reading.plan || reading.plan->empty())
        return plan_live_view(reading, PerformanceTimings{}, options.curtain_time, now);
    return plan_live_view(reading, performance_timings(rows, options), options.curtain_time, now);
}

// Gives the whole planned length in seconds, not what is left of it; nothing during an act,
// outside the show or in an interval the plan does not have.
std::optional<int> current_planned_interval(const ShowPlan &plan, const PerformanceTimings &timings,
                                            std::int64_t now_ms)
{
    const NightAgainstPlan night = match_night(plan, timings, now_ms);
    const NightSegment *current = night.current();
    if (!current || current->kind != SegmentKind::interval || !current->plan_index)
        return std::nullopt;
    return static_cast<int>(plan.segments[*current->plan_index].planned_s);
}

bool row_moves_the_plan(const EventRecord &row)
{
    return !is_marker_row(row);
}

// The new reading has to be in place before set_rows() runs, which asks has_plan() and replaces
// the earlier timings whole.
void PlanTracker::set_plan(const PlanReading &reading, const EventRecords &rows)
{
    _reading = reading;
    set_rows(rows);
}

void PlanTracker::set_options(const TimingOptions &options, const EventRecords &rows)
{
    _options = options;
    set_rows(rows);
}

void PlanTracker::set_rows(const EventRecords &rows)
{
    // Without a plan nothing reads the timings: the log is not gone through.
    _timings = has_plan() ? performance_timings(rows, _options) : PerformanceTimings{};
}

// Matches the stored timings afresh for the given now, so elapsed times and the projection move on
// between changes to the log.
PlanLiveView PlanTracker::view(const QDateTime &now) const
{
    return plan_live_view(_reading, _timings, _options.curtain_time, now);
}

std::optional<int> PlanTracker::interval_length(const QDateTime &now) const
{
    if (!has_plan())
        return std::nullopt;
    return current_planned_interval(*_reading.plan, _timings, now.toMSecsSinceEpoch());
}

} // namespace corvane
