#pragma once

// What the show looks like at one moment, as plain data: the stopwatch, the
// last rows of the log and the totals. Built by the window after each change
// and read, never changed, by anything that shows the show elsewhere.

#include "show/event_record.h"
#include "show/show_totals.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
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

// A call before the curtain as the screens get it: its name and the
// wall-clock instant it comes.
struct SnapshotCall
{
    QString name;
    std::int64_t at_ms = 0;

    bool operator==(const SnapshotCall &) const = default;
};

// What every screen shows besides the show: the operator's message, the
// blackout, and the countdown with its instants, from which a screen ticks
// on its own as it does the clocks.
struct ScreensSnapshot
{
    QString message; // empty: none
    bool blackout = false;
    // "INTERVAL" or "CURTAIN"; empty: no countdown.
    QString countdown_label;
    // The wall-clock instant the countdown reaches zero.
    std::int64_t zero_ms = 0;
    // Past this instant the countdown is no longer shown (a curtain late by
    // more than the rules count); none: it counts on (the interval's
    // overtime).
    std::optional<std::int64_t> hide_after_ms;
    // The calls of a curtain countdown, earliest first.
    std::vector<SnapshotCall> calls;

    bool operator==(const ScreensSnapshot &) const = default;
};

// One segment of the plan beside what the night made of it, in the order
// they come: every planned segment, and, where the night has them, the acts
// and intervals the plan does not have.
struct PlanSnapshotSegment
{
    QString name;
    QString kind; // "act" or "interval"
    // None for a segment the plan does not have.
    std::optional<std::int64_t> planned_s;
    // Its length so far (the current one: up to the snapshot's instant);
    // none for one still to come.
    std::optional<std::int64_t> actual_s;
    // Actual less planned, in seconds (positive: longer than planned): for a
    // segment played, and for the current one once it has run over.
    std::optional<std::int64_t> difference_s;
    bool current = false;

    bool operator==(const PlanSnapshotSegment &) const = default;
};

// The night against the plan at a snapshot's instant.
struct PlanSnapshot
{
    std::vector<PlanSnapshotSegment> segments;
    // The current segment's name, "Before curtain" or "After curtain".
    QString segment;
    // The projected curtain down less the planned one, in whole seconds
    // (positive: later than planned), and as the strip writes it ("+2:10").
    std::int64_t over_s = 0;
    QString over_text;
    // The projected curtain down: its wall-clock instant and its time of
    // day, "HH:MM".
    std::int64_t projected_down_ms = 0;
    QString projected_down_text;
    // The planned curtain down's wall-clock instant.
    std::int64_t planned_down_ms = 0;
    // Projected down to the curfew in whole seconds (negative: past it),
    // its text ("16:00 TO CURFEW", "2:10 PAST CURFEW") and its level
    // ("normal", "amber" or "red"); none and empty without a curfew.
    std::optional<std::int64_t> curfew_margin_s;
    QString curfew_text;
    QString curfew_level = QStringLiteral("normal");

    bool operator==(const PlanSnapshot &) const = default;
};

// What the clock check says at a snapshot's instant.
struct ClockSnapshot
{
    QString status = QStringLiteral("unchecked"); // "ok", "off" or "unchecked"
    // The system clock less the server's, whole milliseconds (positive: the
    // system clock is ahead); none unless a server answered.
    std::optional<std::int64_t> offset_ms;
    QString badge = QStringLiteral("CLOCK UNCHECKED"); // "CLOCK OK ±12 ms"
    QString source;                                    // "against 10.0.0.1"
    // "normal" when ok, "amber" when off, "unchecked".
    QString level = QStringLiteral("unchecked");

    bool operator==(const ClockSnapshot &) const = default;
};

// The totals while the stopwatch runs, as they stand at a snapshot's at_ms:
// a screen ticks them on from there, as it does the stopwatch.
struct LiveTotals
{
    double running_seconds = 0.0;
    double playing_seconds = 0.0;

    bool operator==(const LiveTotals &) const = default;
};

// The whole log, oldest first, shared between snapshots while it does not
// change.
using SnapshotLog = std::shared_ptr<const std::vector<SnapshotRow>>;

// The stopwatch's own fields, from which another machine can run the same
// stopwatch on: the stored seconds, and how long the running segment had run
// at the snapshot's wall-clock instant.
struct StopwatchAnchors
{
    bool running = false;
    double accumulated_seconds = 0.0;
    double total_playing_seconds = 0.0;
    bool started_since_reset = false;
    double segment_seconds = 0.0; // 0 while it stands

    bool operator==(const StopwatchAnchors &) const = default;
};

// The whole log as the state file writes it: each row's event object
// (state_event_text), and the marker numbers in use. Only made when a
// tracking backup is served (a copy of every row per change).
struct FullShow
{
    std::vector<std::string> row_texts;
    std::set<std::int64_t> used_marker_ids;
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
    // None while the stopwatch stands (the rows' totals hold then).
    std::optional<LiveTotals> live_totals;
    // Every row of the log (none: not known), for the pages that show it
    // whole.
    SnapshotLog log;
    ScreensSnapshot screens;
    StopwatchAnchors anchors;
    // None unless a tracking backup is served: every row as saved.
    std::shared_ptr<const FullShow> full;
    // None without a plan in force.
    std::optional<PlanSnapshot> plan;
    // None without a clock check.
    std::optional<ClockSnapshot> clock;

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
