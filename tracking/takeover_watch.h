#pragma once

// When a tracking backup takes over on its own: once the main has been
// silent for the takeover time, a countdown of TAKEOVER_COUNTDOWN_S runs that
// the operator can cancel; at its end the backup takes over. A cancelled
// countdown does not come back until the main has been heard again. And the
// banner's text. No widgets here.

#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

inline constexpr int TAKEOVER_COUNTDOWN_S = 5;

enum class TakeoverPhase {
    tracking,  // the main is heard (or has been silent less than the takeover time)
    countdown, // silent for the takeover time: the countdown runs
    cancelled, // the operator cancelled the countdown; tracking on
    take_over  // the countdown ran out
};

class TakeoverWatch
{
public:
    explicit TakeoverWatch(int takeover_s) : _takeover_ms(std::int64_t(takeover_s) * 1000) {}

    // The phase at `now_ms`, the main last heard at `last_heard_ms`. Until
    // the link has brought a show (`had_show`), silence starts no countdown.
    TakeoverPhase update(std::int64_t now_ms, std::optional<std::int64_t> last_heard_ms,
                         bool had_show);
    // Stops a running countdown.
    void cancel();
    // Whole seconds left of the countdown (rounded up).
    int seconds_left(std::int64_t now_ms) const;

private:
    std::int64_t _takeover_ms;
    std::optional<std::int64_t> _countdown_from;
    bool _cancelled = false;
};

// The banner over a tracking backup's window: "TRACKING <host> • link OK",
// or what is wrong; with the countdown while it runs.
QString tracking_banner_text(const QString &host, const QString &problem, TakeoverPhase phase,
                             std::int64_t silent_ms, int seconds_left);

// The banner over a main that has been taken over: "TAKEN OVER by <by>
// (<peer>) at <time> • this Corvane no longer acts on the show" (`by` left
// out when it is empty or the peer's address).
QString taken_over_banner_text(const QString &by, const QString &peer, const QString &time_of_day);

// What a backup's takeover row adds when its clock and the main's differ by
// more than a second (`wall_offset_ms`: the main's minus this machine's):
// " (this machine's clock is 2 h 0 min behind the main's; times are the
// main's)". Empty within a second.
QString takeover_clock_note(std::int64_t wall_offset_ms);

} // namespace corvane
