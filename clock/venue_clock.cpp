/*
 * Splits the correction into a target, which set_offset() replaces, and a current value, which
 * only now_ms() moves, by a step that depends on the monotonic time since its last reading.
 */
#include "clock/venue_clock.h"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// Past this the offset is a wrong date, not a clock to follow.
constexpr double LARGEST_OFFSET_MS = 1e12;

} // namespace

void VenueClock::set_offset(std::optional<double> offset_ms)
{
    if (!offset_ms || !std::isfinite(*offset_ms))
        return;
    _target_ms = -std::clamp(*offset_ms, -LARGEST_OFFSET_MS, LARGEST_OFFSET_MS);
    // A gap of 900 ms gives 300 ms a second; 60 ms would give 20, raised to 50, and 3000 ms would
    // give 1000, cut to 500.
    _stopped_rate_ms_per_s = std::clamp(std::abs(_target_ms - _correction_ms) / VENUE_SLEW_SECONDS,
                                        VENUE_SLEW_MIN_MS_PER_S, VENUE_SLEW_MAX_MS_PER_S);
}

std::int64_t VenueClock::now_ms(std::int64_t system_ms, double monotonic_s, bool stopwatch_running)
{
    if (std::isfinite(monotonic_s)) {
        if (_last_monotonic_s && monotonic_s > *_last_monotonic_s) {
            const double elapsed_s = monotonic_s - *_last_monotonic_s;
            const double gap = _target_ms - _correction_ms;
            const double rate =
                stopwatch_running ? VENUE_SLEW_RUNNING_MS_PER_S : _stopped_rate_ms_per_s;
            // Limited to the gap, so the correction lands on the target without overshooting.
            const double step = std::min(std::abs(gap), rate * elapsed_s);
            _correction_ms += gap > 0 ? step : -step;
        }
        // An earlier reading is not stored, or the same stretch of time would count twice.
        if (!_last_monotonic_s || monotonic_s > *_last_monotonic_s)
            _last_monotonic_s = monotonic_s;
    }
    return system_ms + std::llround(_correction_ms);
}

} // namespace corvane
