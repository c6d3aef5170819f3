#pragma once

// What the show looks like at one moment, as plain data: the stopwatch, the
// last rows of the log and the totals. Built by the window after each change
// and read, never changed, by anything that shows the show elsewhere.

#include "show/event_record.h"
#include "show/show_totals.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace corvane {

// How many of the log's last rows a snapshot carries.
inline constexpr int SNAPSHOT_ROWS = 8;

struct SnapshotRow
{
    QString event;
    QString clock_time;
    QString timer_time;
    QString source; // the Source cell's text ("" when none)
    QString kind;   // the row's event kind ("start", "marker", ...; "" when unknown)

    bool operator==(const SnapshotRow &) const = default;
};

struct ShowSnapshot
{
    bool running = false;
    // The stopwatch's seconds at the wall-clock instant at_ms.
    double timer_seconds = 0.0;
    std::int64_t at_ms = 0;
    std::int64_t row_count = 0;
    std::vector<SnapshotRow> rows; // the last SNAPSHOT_ROWS rows, oldest first
    ShowTotals totals;

    bool operator==(const ShowSnapshot &) const = default;
};

// The row as a snapshot shows it.
SnapshotRow snapshot_row(const EventRecord &record);

// A snapshot of the stopwatch read at at_ms, with the last rows of the log
// (at most SNAPSHOT_ROWS of `last_rows` are kept, the newest) out of
// row_count, and the totals.
ShowSnapshot make_show_snapshot(bool running, double timer_seconds, std::int64_t at_ms,
                                const EventRecords &last_rows, std::int64_t row_count,
                                const ShowTotals &totals);

} // namespace corvane
