#pragma once

// The show's plan: the segments the night is meant to have, in order (acts
// and intervals, each with a planned length), and the venue's curfew. Kept
// in the settings file's [plan] group beside the other settings; the
// scheduled curtain is the history's "show/curtain_time" and is not part of
// it. No widgets here.

#include "show/kept_performance.h"

#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

// At most this many segments make a plan.
inline constexpr std::size_t MAX_PLAN_SEGMENTS = 100;
// A segment's name is at most this many characters.
inline constexpr int MAX_SEGMENT_NAME_LENGTH = 40;
// The longest planned length taken: twelve hours.
inline constexpr std::int64_t MAX_SEGMENT_LENGTH_S = 12 * 60 * 60;

enum class SegmentKind { act, interval };

// "act" or "interval".
QString segment_kind_name(SegmentKind kind);
// "act" or "interval" in any case, white space around allowed.
std::optional<SegmentKind> parse_segment_kind(const QString &text);

struct PlanSegment
{
    QString name;
    SegmentKind kind = SegmentKind::act;
    std::int64_t planned_s = 0;

    bool operator==(const PlanSegment &) const = default;
};

struct ShowPlan
{
    std::vector<PlanSegment> segments;
    // The time of day past which the show must not run; none: no curfew.
    std::optional<QTime> curfew;

    // No segments: there is nothing to plan against.
    bool empty() const { return segments.empty(); }
    // Every segment's planned length, summed.
    std::int64_t planned_total_s() const;

    bool operator==(const ShowPlan &) const = default;
};

// A planned length: "mm:ss" (minutes of any count, "65:00") or "h:mm:ss",
// seconds and (in the long form) minutes below 60, white space around
// allowed; from 1 second to MAX_SEGMENT_LENGTH_S. None for anything else.
std::optional<std::int64_t> parse_segment_length(const QString &text);
// The form written back: "mm:ss" with the whole minutes ("65:00", "05:30").
QString segment_length_text(std::int64_t seconds);

// A name as the plan keeps it: trimmed, inner white space one space. None
// when it is empty, longer than MAX_SEGMENT_NAME_LENGTH or holds a "|"
// (the settings' separator).
std::optional<QString> plan_segment_name(const QString &text);

// One segment as the settings write it: "Act 1|act|65:00".
QString segment_setting_text(const PlanSegment &segment);

// What reading a plan gave: the plan, or why there is none.
struct PlanReading
{
    std::optional<ShowPlan> plan;
    // Why a written plan was not taken ("segment 2: ..."); none when the
    // plan was read or none was written.
    std::optional<QString> problem;
};

// The segments as the settings hold them, already split into items
// ("Act 1|act|65:00"), and the curfew's text ("22:30", or empty for none).
// Any item or curfew that cannot be read leaves the whole plan out, with
// the first problem named.
PlanReading parse_plan_setting(const std::vector<QString> &segment_items,
                               const QString &curfew_text);

// Reads the [plan] group of the settings file at `path`
// (network_settings_path()). No file, or no "plan/segments" key, is no plan
// and no problem; an empty list is an empty plan.
PlanReading read_plan_settings(const QString &path);

// Writes "plan/segments" and "plan/curfew" (removed for none) to `path`,
// leaving every other key of the file as it is. Returns the reason when the
// file could not be written.
std::optional<QString> write_plan_settings(const QString &path, const ShowPlan &plan);

// The plan as a kept performance carries it (the history keeps it with each
// performance, so a later change of the plan changes no past report), and
// back.
KeptPlan kept_plan(const ShowPlan &plan);
ShowPlan show_plan(const KeptPlan &plan);

// The plan's intervals counted from 1 in plan order: the planned length of
// the interval_index-th, none when the plan has fewer (or interval_index is
// below 1). What the interval countdown runs for where the plan has an
// interval.
std::optional<int> planned_interval_length(const ShowPlan &plan, int interval_index);

} // namespace corvane
