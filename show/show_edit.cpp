/*
 * Works out, from a log's last stopwatch row, the values with which a stopwatch left running
 * carries on. A row that isn't a start or resume, or lacks usable numbers, gives none.
 */
#include "show/show_edit.h"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// Seconds a log may claim: finite, not negative, and far from any limit.
constexpr double MAX_LOGGED_S = 1e9;

std::optional<double> logged_seconds(const QVariant &value)
{
    if (!is_numeric_field(value))
        return std::nullopt;
    const double seconds = value.toDouble();
    if (!std::isfinite(seconds))
        return std::nullopt;
    return std::clamp(seconds, 0.0, MAX_LOGGED_S);
}

} // namespace

std::optional<StopwatchValues> stopwatch_left_running(const EventRecord &last_stopwatch_row,
                                                      std::int64_t wall_now_ms, double now)
{
    const QString kind = last_stopwatch_row.event_kind.toString();
    if (kind != QLatin1String("start") && kind != QLatin1String("resume"))
        return std::nullopt;
    const QVariant at = last_stopwatch_row.event_timestamp_ms;
    const auto timer = logged_seconds(last_stopwatch_row.timer_seconds);
    const auto playing = logged_seconds(last_stopwatch_row.total_playing_seconds);
    if (!is_numeric_field(at) || !timer || !playing)
        return std::nullopt;
    // In doubles: any two 64-bit instants.
    const double since_s =
        std::clamp((static_cast<double>(wall_now_ms) - at.toDouble()) / 1000.0, 0.0, MAX_LOGGED_S);
    // Dating the start back covers the time since the row: logged 90 seconds ago with now at 500
    // gives 410, while both stored totals stay as logged. The clamp above makes a row later than
    // the wall clock count as 0 seconds ago.
    return StopwatchValues{true, now - since_s, *timer, *playing, true};
}

} // namespace corvane
