#pragma once

// What comes next, as the screens show it: the interval counted down after
// the stopwatch stops, the scheduled curtain counted down with the calls
// before it, and their colour levels. Every "now" is the caller's (the
// injected clocks). No widgets here.

#include "base/countdown_settings.h"

#include <QDateTime>
#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>

namespace corvane {

// A countdown turns to the warning colour for its last five minutes and to
// the danger colour for its last minute and past zero.
inline constexpr double COUNTDOWN_WARNING_S = 5 * 60;
inline constexpr double COUNTDOWN_DANGER_S = 60;
// A call's name is shown for this long once its time has come.
inline constexpr double CALL_SHOWN_S = 60;
// A curtain that has not gone up is counted late for at most this long;
// after that no curtain countdown shows until the next day's is within
// CURTAIN_AHEAD_S.
inline constexpr double CURTAIN_LATE_SHOWN_S = 60 * 60;
// The curtain counted down is the occurrence of its time of day from
// CURTAIN_AHEAD_S before to half a day after now: so a curtain at 00:15
// seen at 23:50 is 25 minutes away, and one at 19:30 seen at 19:35 is late.
inline constexpr double CURTAIN_AHEAD_S = 12 * 60 * 60;

enum class CountdownLevel { normal, warning, danger };

// "normal", "warning" or "danger", as the web view and the feedback name them.
QString countdown_level_name(CountdownLevel level);

// One countdown as a screen shows it.
struct CountdownView
{
    // "INTERVAL 12:34", "INTERVAL +00:42", "CURTAIN 1:05:00".
    QString text;
    // Whole seconds to zero (rounded up, so "00:00" is shown at zero), or
    // past it as a negative count (rounded down) when overtime.
    std::int64_t seconds_left = 0;
    bool overtime = false;
    CountdownLevel level = CountdownLevel::normal;

    bool operator==(const CountdownView &) const = default;
};

// Whole seconds as "MM:SS" under an hour, "H:MM:SS" from an hour on.
QString countdown_clock_text(std::int64_t seconds);

// `label` and the time to zero (`seconds_to_zero`, negative past it) as a
// countdown view: "<label> MM:SS" before zero, "<label> +MM:SS" after it.
CountdownView countdown_view(const QString &label, double seconds_to_zero);

// --- The interval ------------------------------------------------------------

// A running interval countdown: it began at `started` (monotonic seconds)
// and lasts `length_s`.
struct IntervalCountdown
{
    double started = 0.0;
    int length_s = 0;

    bool operator==(const IntervalCountdown &) const = default;
};

// What the stopwatch did, as the interval sees it.
enum class StopwatchChange { started, stopped, reset, cleared };

// The interval after a change of the stopwatch at monotonic `now`: a stop
// of a running stopwatch starts one of `length_s` (none when `length_s` is 0
// or less); a start, a reset or a clear ends it; a stop of a stopwatch that
// was not running changes nothing.
std::optional<IntervalCountdown> interval_after(const std::optional<IntervalCountdown> &current,
                                                StopwatchChange change, bool was_running,
                                                int length_s, double now);

// What a stopwatch followed from elsewhere did between two of its states
// (running, started since its last reset), as the interval sees it: a start,
// a stop of a running one, or a reset; none when nothing of that changed.
std::optional<StopwatchChange> followed_stopwatch_change(bool was_running, bool was_started,
                                                         bool running, bool started);

// The interval a program finds again when it starts on a saved show: the
// stopwatch stands and the log's last row of the stopwatch (a Start, Resume,
// Stop or Reset) is a Stop logged at the wall-clock instant `stop_ms`; the
// interval goes on from that instant, read on the monotonic clock at `now`
// (a stop that lies ahead of `wall_now_ms`, a clock set back, counts as
// now). None for any other last row, a running stopwatch or no length.
std::optional<IntervalCountdown> interval_on_restart(const QString &last_stopwatch_kind,
                                                     std::optional<std::int64_t> stop_ms,
                                                     bool running, int length_s,
                                                     std::int64_t wall_now_ms, double now);

// "INTERVAL 12:34" at monotonic `now`, counting up as overtime past zero.
CountdownView interval_view(const IntervalCountdown &interval, double now);

// --- The curtain and the calls -----------------------------------------------

// What the screens show before a scheduled curtain.
struct CurtainView
{
    // "CURTAIN 25:00", or late: "CURTAIN +03:12".
    CountdownView countdown;
    // The curtain counted down to (today's, or the day before's or after's).
    QDateTime curtain;
    // The next call still to come, and whole seconds to it (rounded up).
    std::optional<ShowCall> next_call;
    std::int64_t seconds_to_next_call = 0;
    // "FIVE IN 03:12"; empty without a next call.
    QString next_call_text;
    // A call whose time came less than CALL_SHOWN_S ago: its name, shown
    // large.
    std::optional<QString> called;

    bool operator==(const CurtainView &) const = default;
};

// The curtain's countdown at local time `now`: none without a curtain time,
// once the show has started (the stopwatch has run since the log was
// cleared), or when the curtain went past more than CURTAIN_LATE_SHOWN_S
// ago. Calls come in the order of their times, whatever order the list has.
std::optional<CurtainView> curtain_view(const std::optional<QTime> &curtain_time,
                                        const ShowCalls &calls, bool show_started,
                                        const QDateTime &now);

} // namespace corvane
