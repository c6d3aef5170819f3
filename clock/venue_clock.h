#pragma once

// The venue's time: the system wall clock corrected by the measured offset to
// a time server, so the wall clock, the countdowns and the log's times of day
// can follow the server. A new offset is never stepped into: the correction
// moves towards it at a bounded rate, so the corrected clock always runs
// forward, at most half a second a second faster or slower than the system's,
// and while the stopwatch runs at most 50 ms a second (a twentieth, which no
// one sees on a clock that shows seconds). Plain arithmetic, no timers.

#include <cstdint>
#include <optional>

namespace corvane {

// How fast the correction may move while the stopwatch runs, in milliseconds
// a second.
inline constexpr double VENUE_SLEW_RUNNING_MS_PER_S = 50.0;
// While it is stopped, a new correction takes this long...
inline constexpr double VENUE_SLEW_SECONDS = 3.0;
// ...at no less and no more than these rates.
inline constexpr double VENUE_SLEW_MIN_MS_PER_S = 50.0;
inline constexpr double VENUE_SLEW_MAX_MS_PER_S = 500.0;

class VenueClock
{
public:
    // The measured offset, the system clock minus the server's (positive:
    // the system is ahead); the corrected clock moves towards system minus
    // offset. None keeps the correction where it is (a server that stops
    // answering does not send the clock back to the system's).
    void set_offset(std::optional<double> offset_ms);

    // The corrected wall time for the system wall time `system_ms` at the
    // monotonic time `monotonic_s`: the correction first moves towards its
    // target by what the time passed since the last call allows (nothing on
    // the first call, nor when the monotonic time did not advance).
    std::int64_t now_ms(std::int64_t system_ms, double monotonic_s, bool stopwatch_running);

    // What is added to the system time now, in milliseconds.
    double correction_ms() const { return _correction_ms; }
    // Where the correction is going.
    double target_ms() const { return _target_ms; }

private:
    double _correction_ms = 0;
    double _target_ms = 0;
    // The rate for the correction under way while the stopwatch is stopped.
    double _stopped_rate_ms_per_s = VENUE_SLEW_MIN_MS_PER_S;
    std::optional<double> _last_monotonic_s;
};

} // namespace corvane
