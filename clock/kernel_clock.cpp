/*
 * Reads the kernel's own view of its clock through ntp_adjtime on Linux and macOS, and reports it
 * as unavailable elsewhere.
 */
#include "clock/kernel_clock.h"

#if defined(__linux__) || defined(__APPLE__)
#include <sys/timex.h>
#define CORVANE_HAS_NTP_ADJTIME 1
#endif

namespace corvane {

#ifdef CORVANE_HAS_NTP_ADJTIME
// The build stops if the project's own constants differ from the system's.
static_assert(KERNEL_TIME_ERROR == TIME_ERROR);
static_assert(KERNEL_STA_UNSYNC == STA_UNSYNC);
#endif

KernelClock kernel_clock_from_timex(int state, int status, long esterror_us)
{
    KernelClock clock;
    if (state < 0)
        return clock;
    clock.available = true;
    // Either sign is enough to count as unsynchronised.
    clock.synchronised = state != KERNEL_TIME_ERROR && (status & KERNEL_STA_UNSYNC) == 0;
    // 1500 microseconds become 1.5 ms; a negative estimate is not taken over.
    if (esterror_us >= 0)
        clock.error_ms = double(esterror_us) / 1000.0;
    return clock;
}

KernelClock read_kernel_clock()
{
#ifdef CORVANE_HAS_NTP_ADJTIME
    struct timex tx = {};
    tx.modes = 0; // read only
    const int state = ntp_adjtime(&tx);
    return kernel_clock_from_timex(state, int(tx.status), long(tx.esterror));
#else
    return {};
#endif
}

} // namespace corvane
