/*
 * Works out figures from a kept performance's data: the planned length of its plan, and the
 * summary read from its rows.
 */
#include "show/kept_performance.h"

namespace corvane {

std::int64_t KeptPlan::planned_total_s() const
{
    std::int64_t total = 0;
    for (const KeptPlanSegment &segment : segments)
        total += segment.planned_s;
    return total;
}

PerformanceSummary summarize(const KeptPerformance &performance)
{
    PerformanceSummary summary;
    summary.key = performance.key;
    summary.kept_at_ms = performance.kept_at_ms;
    summary.kept_by = performance.kept_by;
    summary.row_count = static_cast<int>(performance.rows.size());
    summary.totals = calculate_export_totals(performance.rows);
    const EventRecords &rows = performance.rows;
    // The answer of show_start_row is used as an index, so it is asked only when there is a row.
    if (!rows.empty()) {
        const EventRecord &start = rows[show_start_row(
            rows.size(), [&rows](std::size_t i) -> const EventRecord & { return rows[i]; })];
        // A timestamp of another type leaves started_at_ms unset; the clock text is still copied.
        if (is_integer_field(start.event_timestamp_ms))
            summary.started_at_ms = start.event_timestamp_ms.toLongLong();
        summary.started_clock_time = start.clock_time;
    }
    return summary;
}

} // namespace corvane
