#pragma once

// A change of the show made from outside the window's own buttons, keys and
// OSC commands (a followed main, a reopened performance), applied by the
// window through its own log and stopwatch code so the table, the totals
// and the state file stay made in one place.

#include "show/event_record.h"
#include "show/marker_rules.h"

#include <cstdint>
#include <optional>

namespace corvane {

// The stopwatch as the window keeps it: `start_monotonic` on this
// machine's monotonic clock while it runs.
struct StopwatchValues
{
    bool running = false;
    std::optional<double> start_monotonic;
    double accumulated_seconds = 0.0;
    double total_playing_seconds = 0.0;
    bool started_since_reset = false;
};

// The stopwatch a log left running goes on from (a show whose program,
// and the main it followed, went while it ran): when the log's last row of
// the stopwatch is a Start or Resume with its instant and stopwatch values,
// the stopwatch runs on from that row, as long since then as the wall clock
// says (`wall_now_ms`; none before the row), read on the monotonic clock at
// `now`. None for any other last row.
std::optional<StopwatchValues> stopwatch_left_running(const EventRecord &last_stopwatch_row,
                                                      std::int64_t wall_now_ms, double now);

struct ShowEdit
{
    enum class Rows { keep, replace_all, append, replace_row, remove_row };
    Rows rows = Rows::keep;
    // The rows to put in (replace_all, append) or the one new row
    // (replace_row).
    EventRecords events;
    // The row replaced or removed.
    int row = -1;
    // Replaces the used marker numbers (before the two lists below apply).
    std::optional<MarkerIdSet> used_marker_ids;
    MarkerIdSet markers_removed;
    MarkerIdSet markers_added;
    std::optional<StopwatchValues> stopwatch;
    // A whole show arriving at once: a stop it brings is not a stop seen
    // now (when it happened is not known), so it starts no interval.
    bool whole_show = false;
    // The log was cleared: the interval ends whatever the stopwatch does.
    bool cleared = false;
    // Surfaces get the whole show again (a reopened performance).
    bool full_state = false;
};

} // namespace corvane
