/*
 * Subtracts the start from now, giving seconds only while running with a known start.
 */
#include "show/stopwatch.h"

namespace corvane {

std::optional<double> running_segment(bool running, std::optional<double> start_monotonic,
                                      double now)
{
    if (!running || !start_monotonic)
        return std::nullopt;
    return now - *start_monotonic;
}

} // namespace corvane
