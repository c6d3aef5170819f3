#pragma once

// The night against the plan as every screen gets it: the plan segment by
// segment beside what the night made of it, the over or under, the projected
// curtain down and the curfew margin, as the plain data of a show snapshot.

#include "plan/plan_projection.h"
#include "show/show_snapshot.h"

#include <QDateTime>

namespace corvane {

// The rows of the plan against the night: the planned segments in their
// order, each with the night's segment matched to it, and the night's acts
// and intervals the plan does not have where they came. A planned segment
// the night passed by (an interval the show ran through) has no actual.
std::vector<PlanSnapshotSegment> plan_snapshot_segments(const ShowPlan &plan,
                                                        const NightAgainstPlan &night);

// The snapshot's plan at local time `now` from the plan in force and the
// night's timings the tracker keeps. None without a plan (or an empty one).
std::optional<PlanSnapshot> plan_snapshot(const PlanTracker &tracker, const QDateTime &now);

} // namespace corvane
