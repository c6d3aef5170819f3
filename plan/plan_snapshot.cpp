/*
 * Turns the night matched to the plan into the plain rows and figures of a show snapshot.
 * plan_snapshot takes the plan and timings from the tracker and reckons everything for the one
 * `now` it is given. It matches the night itself because the rows need the matched segments, which
 * the live view does not carry. The texts for the segment and the curfew come from that view.
 */
#include "plan/plan_snapshot.h"

#include <algorithm>

namespace corvane {

namespace {

PlanSnapshotSegment planned_row(const PlanSegment &segment)
{
    PlanSnapshotSegment row;
    row.name = segment.name;
    row.kind = segment_kind_name(segment.kind);
    row.planned_s = segment.planned_s;
    return row;
}

} // namespace

// Merges two ordered lists: next_planned is the first planned segment not yet written. With Act 1,
// Interval, Act 2 planned and only the acts played, the match at index 2 first writes the interval
// without an actual, then Act 2.
std::vector<PlanSnapshotSegment> plan_snapshot_segments(const ShowPlan &plan,
                                                        const NightAgainstPlan &night)
{
    std::vector<PlanSnapshotSegment> rows;
    std::size_t next_planned = 0;
    for (const NightSegment &played : night.segments) {
        PlanSnapshotSegment row;
        if (played.plan_index && *played.plan_index < plan.segments.size()) {
            // The planned segments it passed by first.
            for (; next_planned < *played.plan_index; ++next_planned)
                rows.push_back(planned_row(plan.segments[next_planned]));
            row = planned_row(plan.segments[*played.plan_index]);
            // Taking the larger value keeps the cursor from going back, which would list planned
            // segments again.
            next_planned = std::max(next_planned, *played.plan_index + 1);
        } else {
            row.name = played.name;
            row.kind = segment_kind_name(played.kind);
        }
        row.actual_s = played.length_s;
        row.current = played.current;
        if (row.planned_s && row.actual_s) {
            // With 3900 s planned, a finished act of 3800 s gives -100; a current one at 3800 s
            // gives no difference until it passes 3900 s.
            const std::int64_t difference = *row.actual_s - *row.planned_s;
            // The current segment is only late once it has run over.
            if (!row.current || difference > 0)
                row.difference_s = difference;
        }
        rows.push_back(std::move(row));
    }
    for (; next_planned < plan.segments.size(); ++next_planned)
        rows.push_back(planned_row(plan.segments[next_planned]));
    return rows;
}

std::optional<PlanSnapshot> plan_snapshot(const PlanTracker &tracker, const QDateTime &now)
{
    if (!tracker.has_plan())
        return std::nullopt;
    const ShowPlan &plan = *tracker.reading().plan;
    const NightAgainstPlan night = match_night(plan, tracker.timings(), now.toMSecsSinceEpoch());
    const auto projection = project_plan(plan, night, tracker.options().curtain_time, now);
    if (!projection)
        return std::nullopt;
    const PlanLiveView view = tracker.view(now);
    PlanSnapshot snapshot;
    snapshot.segments = plan_snapshot_segments(plan, night);
    snapshot.segment = view.segment;
    snapshot.over_s = projection->over_s;
    snapshot.over_text = signed_duration_text(projection->over_s);
    snapshot.projected_down_ms = projection->projected_down.toMSecsSinceEpoch();
    // The seconds are cut, not rounded: 22:14:59 reads "22:14".
    snapshot.projected_down_text =
        projection->projected_down.time().toString(QStringLiteral("HH:mm"));
    snapshot.planned_down_ms = projection->planned_down.toMSecsSinceEpoch();
    snapshot.curfew_margin_s = projection->curfew_margin_s;
    snapshot.curfew_text = view.curfew_text;
    snapshot.curfew_level = curfew_level_name(projection->curfew_level);
    return snapshot;
}

} // namespace corvane
