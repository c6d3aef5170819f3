#pragma once

// A performance as the show history keeps it: the whole log as it stood
// when it was cleared, with the stopwatch values a save would have written,
// so that reopening it gives back the same show. Plain data, no storage.

#include "show/event_record.h"
#include "show/show_totals.h"

#include <QString>
#include <QStringList>
#include <QTime>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace corvane {

// What a performance was timed against when it was kept, so that a later
// change of the settings changes no past report.
struct KeptSchedule
{
    std::optional<QTime> curtain_time; // the scheduled curtain, when there was one
    std::int64_t hold_threshold_seconds = 300;

    bool operator==(const KeptSchedule &) const = default;
};

// One segment of the plan a performance was played to: an act or an
// interval with its planned length.
struct KeptPlanSegment
{
    QString name;
    bool interval = false; // an interval, else an act
    std::int64_t planned_s = 0;

    bool operator==(const KeptPlanSegment &) const = default;
};

// The plan in force when a performance was kept, as plain data: its
// segments in order and the curfew.
struct KeptPlan
{
    std::vector<KeptPlanSegment> segments;
    std::optional<QTime> curfew;

    // Every planned length, summed.
    std::int64_t planned_total_s() const;
    bool operator==(const KeptPlan &) const = default;
};

// How the clock was checked while a performance ran (ClockRecorder makes
// it from the clock check's results).
struct KeptClockRecord
{
    // The time servers the settings named, as they name them ("10.0.0.1,
    // ntp.venue:1123"); empty when none was set.
    QString servers;
    // The servers that answered, in the order they first did.
    QStringList answered;
    // How often the check asked, in seconds.
    int interval_s = 60;
    // The largest |offset| against a server seen (milliseconds); none when
    // no server answered.
    std::optional<double> max_abs_offset_ms;
    // Checks that found the clock right only by the system's word (no
    // server answered, the system said it was synchronised).
    int system_checks = 0;
    // Checks a server answered.
    int server_checks = 0;
    // How long the clock was unchecked (no server answered and the system
    // did not say it was synchronised), in milliseconds.
    std::int64_t unchecked_ms = 0;

    bool operator==(const KeptClockRecord &) const = default;
};

struct KeptPerformance
{
    // Unique among kept performances (made when it is kept); a second copy
    // of the same performance (a pending file taken in twice) is known by it.
    QString key;
    // Wall-clock milliseconds since the epoch when it was kept.
    std::int64_t kept_at_ms = 0;
    // What cleared the log: "button" (CLEAR, after its question) or "osc"
    // ("/clear"); free text to the store.
    QString kept_by;
    // Every row with an Event cell, top to bottom, each with every field the
    // state file writes (its three texts and its seven hidden fields, unset
    // ones unset, odd types kept as they are). `source` (the Source cell's
    // label) follows from `event_source`.
    EventRecords rows;
    // The stopwatch as a save at that moment would have written it.
    double accumulated_seconds = 0.0;
    double total_playing_seconds = 0.0;
    bool started_since_reset = false;
    std::set<std::int64_t> used_marker_ids;
    // The stopwatch still ran when the log was cleared: the clear stopped
    // it at kept_at_ms, which ends the last act.
    bool stopwatch_running = false;
    // The schedule it was played to; none for a performance kept before
    // schedules were kept with it (the present settings then apply).
    std::optional<KeptSchedule> schedule;
    // The plan it was played to; none when there was none (or it was kept
    // before plans were kept with it).
    std::optional<KeptPlan> plan;
    // How its clock was checked; none when it was not recorded.
    std::optional<KeptClockRecord> clock;
};

// What the stage manager tells of a performance beside its log, edited after
// it is kept (never part of the rows): the production, which performance it
// was, notes, the reasons of its holds, and whether it counts in the run's
// medians. Empty texts are unset.
struct PerformanceDetails
{
    QString title; // the production's title
    QString venue;
    std::optional<int> number; // the performance's number in the production's run
    QString kind;              // "preview", "performance", "matinee", ... free text
    QString notes;             // the performance's note
    // Notes per act (by its number, from 1).
    std::map<int, QString> act_notes;
    // A hold's reason, by the row of the Stop that began it (its place in
    // the log, from 0): typed in, where no marker logged during the hold
    // names it.
    std::map<std::size_t, QString> hold_reasons;
    bool rehearsal = false;           // a rehearsal: out of the medians too
    bool left_out_of_medians = false; // played, but not to be compared

    // Whether its acts and intervals count in the run's medians.
    bool in_medians() const { return !rehearsal && !left_out_of_medians; }
    bool operator==(const PerformanceDetails &) const = default;
};

// What the list of kept performances shows without reading their rows.
struct PerformanceSummary
{
    std::int64_t id = 0; // the store's id, for load and remove
    QString key;
    std::int64_t kept_at_ms = 0;
    QString kept_by;
    int row_count = 0;
    // The export's totals of the rows (calculate_export_totals).
    ShowTotals totals;
    // The timestamp and clock text of the show's start row (show_start_row);
    // none / empty when it has none.
    std::optional<std::int64_t> started_at_ms;
    QString started_clock_time;

    bool operator==(const PerformanceSummary &) const = default;
};

// The summary a performance's rows give (id 0).
PerformanceSummary summarize(const KeptPerformance &performance);

struct StoredPerformance
{
    PerformanceSummary summary;
    KeptPerformance performance;
    PerformanceDetails details;
};

} // namespace corvane
