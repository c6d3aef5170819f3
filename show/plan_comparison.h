#pragma once

// A kept performance against the plan it was played to: curtain up, each
// act and interval with its planned and actual length and the difference,
// curtain down. Acts take the plan's acts in order; an interval takes the
// planned interval that follows the act before it, where the plan has one
// there (as the live plan strip matches them). Plain functions, no widgets.

#include "show/kept_performance.h"
#include "show/performance_timings.h"

#include <QString>
#include <QTime>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

struct PlanComparisonRow
{
    enum class Kind { curtain_up, act, interval, curtain_down };
    Kind kind = Kind::act;
    // "Curtain up", "Curtain down"; a segment: the plan's name where it
    // matches, else the night's ("Act 3").
    QString name;
    // The night's act or interval number (from 1); 0 for a planned segment
    // that was not played and for the curtain rows.
    int number = 0;
    // The plan's segment (its place in the plan); none for one the plan
    // does not have.
    std::optional<std::size_t> plan_index;
    // Segments: lengths in seconds. Curtain rows: none (their texts are
    // times of day).
    std::optional<std::int64_t> planned_s;
    std::optional<std::int64_t> actual_s;
    // Segments: "01:05:00"; curtain rows: "19:30:00". "" when unknown.
    QString planned_text;
    QString actual_text;
    // Actual less planned in seconds (positive: longer, or later); none
    // when either is unknown.
    std::optional<std::int64_t> difference_s;
    QString difference_text; // "+2:05", "" without a difference

    bool operator==(const PlanComparisonRow &) const = default;
};

// The plan's segment an act (`interval` false) or interval of the night
// matches, by its number from 1; none when the plan has none there.
std::optional<std::size_t> planned_segment_for(const KeptPlan &plan, bool interval, int number);

// The table for a performance's timings under the plan kept with it and the
// scheduled curtain it was timed with. Curtain up: scheduled against actual
// (the difference is its lateness). Curtain down: planned is the scheduled
// curtain (without one, the actual curtain up) plus every planned length.
// Planned segments that were not played are listed where they stand in the
// plan, with no actual length; acts and intervals beyond the plan with no
// planned one. An empty plan gives no rows.
std::vector<PlanComparisonRow> compare_with_plan(const KeptPlan &plan,
                                                 const PerformanceTimings &timings,
                                                 const std::optional<QTime> &curtain_time);

} // namespace corvane
