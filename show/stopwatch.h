#pragma once

// The stopwatch's arithmetic. No widgets here.

#include <optional>

namespace corvane {

// The running segment: monotonic seconds from the stopwatch's last start to
// now; none while it stands (or has no start).
std::optional<double> running_segment(bool running, std::optional<double> start_monotonic,
                                      double now);

} // namespace corvane
