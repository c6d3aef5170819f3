#pragma once

// What the clock check says: the status, the measured offset and its bounds,
// which server, and the badge texts the screens show. Plain functions.

#include "clock/kernel_clock.h"
#include "clock/sample_filter.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

enum class ClockStatus { ok, off, unchecked };

// "ok", "off", "unchecked".
QString clock_status_text(ClockStatus status);

// One server's filtered answers.
struct ServerMeasurement
{
    QString server;           // as the settings name it ("10.0.0.1", "ntp.venue:1123")
    FilteredOffset filtered;  // the offset and its error
    std::int64_t answered_ms; // when it last answered (system wall clock)
};

// The result of one check. A value: made once, handed on whole.
struct ClockResult
{
    ClockStatus status = ClockStatus::unchecked;
    // The system clock minus the server's, in milliseconds (positive: the
    // system clock is ahead); none unless a server answered.
    std::optional<double> offset_ms;
    // How far the clock may be off: the server's error bound, or the
    // kernel's estimate when the status comes from the kernel.
    std::optional<double> error_ms;
    // The server the offset came from; empty when none answered.
    QString server;
    // When this check was made (system wall clock, epoch milliseconds).
    std::int64_t checked_ms = 0;
    // When a server last answered: the one used, or, when none answered this
    // time, any in an earlier check; none when none ever did.
    std::optional<std::int64_t> answered_ms;
    // What the kernel said.
    KernelClock kernel;

    bool operator==(const ClockResult &) const = default;
};

// The result at `now_ms` from the latest server measurement (none: no server
// is set or none answered this time) and the kernel:
//  - a measurement: ok when |offset| is at most `tolerance_ms`, else off;
//  - none, and the kernel says it is synchronised: ok, with the kernel's
//    estimated error;
//  - else unchecked.
ClockResult clock_result(const std::optional<ServerMeasurement> &measured,
                         const KernelClock &kernel, int tolerance_ms, std::int64_t now_ms);

// The offset as the one-value address sends it: whole milliseconds, 0 when
// there is none.
std::int64_t clock_offset_value(const ClockResult &result);

// "320 ms" below a second (rounded), "1.4 s" below 100 s (one decimal),
// "3725 s" beyond; of the magnitude of `ms`.
QString clock_amount_text(double ms);

// The badge: "CLOCK OK ±12 ms" (the bound is |offset| + error against a
// server, the kernel's estimate without, rounded up to whole milliseconds and
// at least 1; "CLOCK OK" without an estimate), "CLOCK 1.4 s FAST" /
// "CLOCK 320 ms SLOW" when off (FAST: the system clock is ahead), and
// "CLOCK UNCHECKED".
QString clock_badge_text(const ClockResult &result);

// The line under or beside the badge: "against 10.0.0.1", "system clock
// synchronised", "no server answered", "no time server set".
QString clock_source_text(const ClockResult &result, bool servers_set);

} // namespace corvane

Q_DECLARE_METATYPE(corvane::ClockResult)
