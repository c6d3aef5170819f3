/*
 * Lays a performance out against its kept plan as table rows, from curtain up to curtain down.
 * compare_with_plan walks the night's stretches in order, asks planned_segment_for which planned
 * segment each one matches, and slips in the planned segments that were passed over. The curtain
 * rows hold times of day, with the planned curtain down worked out from a starting time plus the
 * plan's total. An unknown length or difference stays an empty optional with an empty text, so it
 * doesn't read as zero.
 */
#include "show/plan_comparison.h"

#include "show/clock_text.h"
#include "show/history_overview.h"

#include <set>

namespace corvane {

namespace {

QString length_text(const std::optional<std::int64_t> &seconds)
{
    return seconds ? format_elapsed(static_cast<double>(*seconds)) : QString();
}

// Sets the number and its text together so that the two can't disagree.
void set_difference(PlanComparisonRow &row, const std::optional<std::int64_t> &difference)
{
    row.difference_s = difference;
    row.difference_text = difference ? signed_minutes_text(*difference) : QString();
}

PlanComparisonRow planned_row(const KeptPlan &plan, std::size_t index)
{
    const KeptPlanSegment &segment = plan.segments[index];
    PlanComparisonRow row;
    row.kind = segment.interval ? PlanComparisonRow::Kind::interval : PlanComparisonRow::Kind::act;
    row.name = segment.name;
    row.plan_index = index;
    row.planned_s = segment.planned_s;
    row.planned_text = length_text(segment.planned_s);
    return row;
}

// The clock time `seconds` after the time of day `at` ("HH:mm:ss").
QString time_after(const QTime &at, std::int64_t seconds)
{
    const std::int64_t day = 24 * 60 * 60;
    // The remainder wraps past midnight: 23:50:00 is 85800, plus 9000 gives 94800, which leaves
    // 8400, or 02:20:00. Adding a day before the second remainder keeps a negative sum in range.
    const std::int64_t of_day = ((at.msecsSinceStartOfDay() / 1000 + seconds) % day + day) % day;
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(of_day * 1000))
        .toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

std::optional<std::size_t> planned_segment_for(const KeptPlan &plan, bool interval, int number)
{
    if (number < 1)
        return std::nullopt;
    int acts = 0;
    for (std::size_t i = 0; i < plan.segments.size(); ++i) {
        if (plan.segments[i].interval)
            continue;
        if (++acts == number) {
            if (!interval)
                return i;
            // An interval goes by the number of the act before it and must stand directly after
            // that act. For a plan of act, act, interval, interval 1 has no match and interval 2
            // gives index 2.
            if (i + 1 < plan.segments.size() && plan.segments[i + 1].interval)
                return i + 1;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::vector<PlanComparisonRow> compare_with_plan(const KeptPlan &plan,
                                                 const PerformanceTimings &timings,
                                                 const std::optional<QTime> &curtain_time)
{
    std::vector<PlanComparisonRow> rows;
    if (plan.segments.empty())
        return rows;
    const bool scheduled = curtain_time && curtain_time->isValid();

    PlanComparisonRow up;
    up.kind = PlanComparisonRow::Kind::curtain_up;
    up.name = QStringLiteral("Curtain up");
    up.planned_text = scheduled ? curtain_time->toString(QStringLiteral("HH:mm:ss")) : QString();
    up.actual_text = timings.curtain_up ? timings.curtain_up->clock_time : QString();
    set_difference(up, scheduled ? timings.late_seconds : std::nullopt);
    rows.push_back(up);

    // The night in show order, each with the plan's segment it matches;
    // planned segments not yet listed go before the first later match.
    std::set<std::size_t> listed;
    std::size_t next_plan = 0;
    const auto list_planned_before = [&](std::size_t end) {
        for (; next_plan < end; ++next_plan) {
            if (!listed.count(next_plan))
                rows.push_back(planned_row(plan, next_plan));
        }
    };
    for (const TimingStretch &stretch : timings.stretches) {
        const bool interval = stretch.kind == TimingStretch::Kind::interval;
        if (!interval && stretch.kind != TimingStretch::Kind::act)
            continue;
        const std::optional<std::size_t> index =
            planned_segment_for(plan, interval, stretch.number);
        PlanComparisonRow row;
        if (index) {
            // With Act 1, Interval, Act 2 planned and no interval played, Act 2 matches index 2
            // while next_plan is still 1, so the Interval row goes in first, without an actual
            // length.
            list_planned_before(*index);
            row = planned_row(plan, *index);
            listed.insert(*index);
            if (next_plan == *index)
                ++next_plan;
        } else {
            // planned_s and plan_index stay unset here, which also leaves the difference below
            // empty.
            row.kind = interval ? PlanComparisonRow::Kind::interval : PlanComparisonRow::Kind::act;
            row.name = stretch.name;
        }
        row.number = stretch.number;
        row.actual_s = stretch.length_seconds;
        row.actual_text = length_text(stretch.length_seconds);
        set_difference(row, row.planned_s && row.actual_s
                                ? std::optional<std::int64_t>(*row.actual_s - *row.planned_s)
                                : std::nullopt);
        rows.push_back(row);
    }
    // Lists what the plan still has after the last match, and has to come before the curtain down
    // row is added.
    list_planned_before(plan.segments.size());

    PlanComparisonRow down;
    down.kind = PlanComparisonRow::Kind::curtain_down;
    down.name = QStringLiteral("Curtain down");
    const std::int64_t total = plan.planned_total_s();
    if (scheduled) {
        down.planned_text = time_after(*curtain_time, total);
    } else if (timings.curtain_up) {
        const QTime actual_up = QTime::fromString(timings.curtain_up->clock_time, Qt::ISODate);
        if (actual_up.isValid())
            down.planned_text = time_after(actual_up, total);
    }
    down.actual_text = timings.curtain_down ? timings.curtain_down->clock_time : QString();
    std::optional<std::int64_t> difference;
    // Against a schedule, a late start counts too: 120 late plus 9000 running less 8700 planned is
    // 420. Without one, the planned end already starts from the actual curtain up, so only 9000
    // less 8700, or 300, remains.
    if (timings.running_seconds && !down.actual_text.isEmpty() && !down.planned_text.isEmpty())
        difference = scheduled
                         ? (timings.late_seconds
                                ? std::optional<std::int64_t>(*timings.late_seconds +
                                                              *timings.running_seconds - total)
                                : std::nullopt)
                         : std::optional<std::int64_t>(*timings.running_seconds - total);
    set_difference(down, difference);
    rows.push_back(down);
    return rows;
}

} // namespace corvane
