#pragma once

// What the operating system says of its own clock: whether something keeps
// it synchronised, and how far off it may be. Read with ntp_adjtime() and no
// change asked (modes 0) on Linux and macOS; elsewhere it is not available.
// Never sets anything.

#include <optional>

namespace corvane {

struct KernelClock
{
    // The system could be asked.
    bool available = false;
    // Something (an NTP daemon) keeps the clock synchronised.
    bool synchronised = false;
    // The kernel's estimated error, in milliseconds.
    std::optional<double> error_ms;

    bool operator==(const KernelClock &) const = default;
};

// ntp_adjtime()'s clock states and status bit (the same on Linux and macOS).
inline constexpr int KERNEL_TIME_ERROR = 5;
inline constexpr int KERNEL_STA_UNSYNC = 0x0040;

// ntp_adjtime()'s answer read: `state` is what it returned (-1 on failure),
// `status` its status bits and `esterror_us` its estimated error in
// microseconds. Synchronised unless it failed, said TIME_ERROR or has
// STA_UNSYNC set; an error estimate that is negative is none.
KernelClock kernel_clock_from_timex(int state, int status, long esterror_us);

// Asks the system (read only).
KernelClock read_kernel_clock();

} // namespace corvane
