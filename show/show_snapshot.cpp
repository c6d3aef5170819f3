/*
 * Copies the newest log rows, the stopwatch reading and the totals into plain data. The snapshot's
 * other fields, such as the screens and the anchors, keep their defaults here.
 */
#include "show/show_snapshot.h"

#include <algorithm>

namespace corvane {

SnapshotRow snapshot_row(const EventRecord &record)
{
    SnapshotRow row;
    row.event = record.event;
    row.clock_time = record.clock_time;
    row.timer_time = record.timer_time;
    row.source = record.source;
    // A kind of another type (a hand-edited state file) is not a kind.
    if (record.event_kind.typeId() == QMetaType::QString)
        row.kind = record.event_kind.toString();
    return row;
}

ShowSnapshot make_show_snapshot(bool running, double timer_seconds, std::int64_t at_ms,
                                const EventRecords &last_rows, std::int64_t row_count,
                                const ShowTotals &totals)
{
    ShowSnapshot snapshot;
    snapshot.running = running;
    snapshot.timer_seconds = timer_seconds;
    snapshot.at_ms = at_ms;
    snapshot.row_count = row_count;
    snapshot.totals = totals;
    // Keeps the start iterator from falling before begin(): 20 rows start at index 12, 3 rows at
    // index 0, and an empty log skips the loop.
    const std::size_t keep = std::min<std::size_t>(last_rows.size(), SNAPSHOT_ROWS);
    snapshot.rows.reserve(keep);
    for (auto it = last_rows.end() - static_cast<std::ptrdiff_t>(keep); it != last_rows.end(); ++it)
        snapshot.rows.push_back(snapshot_row(*it));
    return snapshot;
}

} // namespace corvane
