/*
 * Turns clock readings into the countdowns for the interval and the curtain. Stopwatch changes go
 * through interval_after(), which returns the interval the caller holds next; interval_view() and
 * curtain_view() work out the seconds to zero, and countdown_view() words them and picks the
 * level. No state is kept here. The interval runs on monotonic seconds and the curtain on date and
 * time, so the two must not be mixed; interval_on_restart() is the one place that carries a
 * wall-clock instant over to the monotonic clock.
 */
#include "show/countdown_rules.h"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// Seconds beyond this (about 31,700 years) are held here, so every count
// fits in 64 bits and a NaN counts as zero.
constexpr double MAX_COUNT_S = 1e12;

double bounded(double seconds)
{
    if (std::isnan(seconds))
        return 0.0;
    return std::clamp(seconds, -MAX_COUNT_S, MAX_COUNT_S);
}

std::int64_t seconds_up(double seconds)
{
    // Bounded before the cast, because converting a NaN or a double beyond 64 bits to an integer
    // is undefined.
    return static_cast<std::int64_t>(std::ceil(bounded(seconds)));
}

} // namespace

QString countdown_level_name(CountdownLevel level)
{
    switch (level) {
    case CountdownLevel::normal:
        return QStringLiteral("normal");
    case CountdownLevel::warning:
        return QStringLiteral("warning");
    case CountdownLevel::danger:
        return QStringLiteral("danger");
    }
    return QStringLiteral("normal");
}

QString countdown_clock_text(std::int64_t seconds)
{
    // Bounded, so the magnitude of the smallest count cannot overflow.
    const std::int64_t whole =
        std::clamp<std::int64_t>(seconds, -std::int64_t(MAX_COUNT_S), std::int64_t(MAX_COUNT_S));
    // The sign is lost here, so a caller has to show it itself, as countdown_view() does with its
    // plus.
    const std::int64_t s = whole < 0 ? -whole : whole;
    const std::int64_t hours = s / 3600;
    const auto two = [](std::int64_t value) {
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    };
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(two(s / 60 % 60), two(s % 60));
    return QStringLiteral("%1:%2").arg(two(s / 60), two(s % 60));
}

CountdownView countdown_view(const QString &label, double seconds_to_zero)
{
    const double s = bounded(seconds_to_zero);
    CountdownView view;
    if (s >= 0) {
        view.seconds_left = seconds_up(s);
        view.text = label + QLatin1Char(' ') + countdown_clock_text(view.seconds_left);
        // Levels go by the unrounded seconds: 60.4 shows "01:01" and is still a warning, while
        // 60.0 shows "01:00" and is danger.
        view.level = s <= COUNTDOWN_DANGER_S    ? CountdownLevel::danger
                     : s <= COUNTDOWN_WARNING_S ? CountdownLevel::warning
                                                : CountdownLevel::normal;
        return view;
    }
    // Just past zero this is 0: -0.4 gives "+00:00" with seconds_left 0, so only the overtime flag
    // tells it from a countdown at zero.
    const auto over = static_cast<std::int64_t>(std::floor(-s));
    view.seconds_left = -over;
    view.overtime = true;
    view.level = CountdownLevel::danger;
    view.text = label + QStringLiteral(" +") + countdown_clock_text(over);
    return view;
}

std::optional<StopwatchChange> followed_stopwatch_change(bool was_running, bool was_started,
                                                         bool running, bool started)
{
    if (running)
        return was_running ? std::nullopt : std::optional(StopwatchChange::started);
    // Asked before the stop, since a running stopwatch that was reset fits both tests, and taking
    // it for a stop would begin an interval.
    if (!started && (was_running || was_started))
        return StopwatchChange::reset;
    if (was_running)
        return StopwatchChange::stopped;
    return std::nullopt;
}

std::optional<IntervalCountdown> interval_after(const std::optional<IntervalCountdown> &current,
                                                StopwatchChange change, bool was_running,
                                                int length_s, double now)
{
    switch (change) {
    case StopwatchChange::started:
    case StopwatchChange::reset:
    case StopwatchChange::cleared:
        return std::nullopt;
    case StopwatchChange::stopped:
        // A repeated stop must not begin the interval afresh, so the current one is handed back
        // with its old start.
        if (!was_running)
            return current;
        if (length_s <= 0)
            return std::nullopt;
        return IntervalCountdown{now, length_s};
    }
    return current;
}

std::optional<IntervalCountdown> interval_on_restart(const QString &last_stopwatch_kind,
                                                     std::optional<std::int64_t> stop_ms,
                                                     bool running, int length_s,
                                                     std::int64_t wall_now_ms, double now)
{
    if (running || length_s <= 0 || !stop_ms || last_stopwatch_kind != QLatin1String("stop"))
        return std::nullopt;
    // Milliseconds since the stop, in doubles: any two 64-bit instants.
    const double since_s =
        std::max(0.0, (static_cast<double>(wall_now_ms) - static_cast<double>(*stop_ms)) / 1000.0);
    // The start may well be negative: a stop 300 s ago read at monotonic 20 gives -280, and with a
    // length of 900 interval_view() finds -280 + 900 - 20 = 600 s left.
    return IntervalCountdown{bounded(now) - std::min(since_s, 1e12), length_s};
}

CountdownView interval_view(const IntervalCountdown &interval, double now)
{
    // Each reading is bounded before the subtraction, as infinity minus infinity would be NaN and
    // show as zero.
    return countdown_view(QStringLiteral("INTERVAL"),
                          bounded(interval.started) + interval.length_s - bounded(now));
}

std::optional<CurtainView> curtain_view(const std::optional<QTime> &curtain_time,
                                        const ShowCalls &calls, bool show_started,
                                        const QDateTime &now)
{
    if (!curtain_time || !curtain_time->isValid() || show_started || !now.isValid())
        return std::nullopt;
    // Today's curtain, or the one of the day before or after that lies
    // within half a day of now.
    QDateTime curtain = now;
    curtain.setTime(*curtain_time);
    // A 23:50 curtain seen at 00:15 is first 84900 s ahead, over the 43200 s limit, so the day
    // before's is taken and it is 1500 s late.
    double to_curtain = now.msecsTo(curtain) / 1000.0;
    if (to_curtain < -CURTAIN_AHEAD_S)
        curtain = curtain.addDays(1);
    else if (to_curtain >= CURTAIN_AHEAD_S)
        curtain = curtain.addDays(-1);
    // Measured again instead of shifted by 86400 s, because a day on which the local clocks change
    // is not 24 hours long.
    to_curtain = now.msecsTo(curtain) / 1000.0;
    if (to_curtain < -CURTAIN_LATE_SHOWN_S)
        return std::nullopt;

    CurtainView view;
    view.countdown = countdown_view(QStringLiteral("CURTAIN"), to_curtain);
    view.curtain = curtain;

    // The calls in the order of their times: the earliest first.
    ShowCalls ordered = calls;
    // Stable, so calls with the same minutes keep their order in the list: the first of them
    // becomes the next call, the last the one shown as called.
    std::stable_sort(ordered.begin(), ordered.end(), [](const ShowCall &a, const ShowCall &b) {
        return a.minutes_before > b.minutes_before;
    });
    for (const ShowCall &call : ordered) {
        // With 492 s to the curtain, a call 5 minutes before it is 492 - 300 = 192 s away, shown
        // as "IN 03:12". At exactly 0 the call has come.
        const double to_call = to_curtain - call.minutes_before * 60.0;
        if (to_call > 0) {
            if (!view.next_call) {
                view.next_call = call;
                view.seconds_to_next_call = seconds_up(to_call);
                view.next_call_text = call.name.toUpper() + QStringLiteral(" IN ") +
                                      countdown_clock_text(view.seconds_to_next_call);
            }
        } else if (to_call > -CALL_SHOWN_S) {
            // The latest call whose time has just come.
            view.called = call.name;
        }
    }
    return view;
}

} // namespace corvane
