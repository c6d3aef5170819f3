/*
 * Judges the clock from a server's measurement or the kernel's word, and words the verdict for the
 * screens. clock_result makes the decision, and the text functions only read the finished result.
 * A measurement outranks the kernel, which is consulted for the status only when there is no
 * usable offset.
 */
#include "clock/clock_status.h"

#include <cmath>

namespace corvane {

QString clock_status_text(ClockStatus status)
{
    switch (status) {
    case ClockStatus::ok:
        return QStringLiteral("ok");
    case ClockStatus::off:
        return QStringLiteral("off");
    case ClockStatus::unchecked:
        break;
    }
    return QStringLiteral("unchecked");
}

ClockResult clock_result(const std::optional<ServerMeasurement> &measured,
                         const KernelClock &kernel, int tolerance_ms, std::int64_t now_ms)
{
    ClockResult result;
    result.kernel = kernel;
    result.checked_ms = now_ms;
    // An offset that is not finite is treated as no measurement at all.
    if (measured && std::isfinite(measured->filtered.offset_ms)) {
        const double offset = measured->filtered.offset_ms;
        // Compared before any rounding: with a tolerance of 100, -100 is ok and 100.4 is off.
        result.status = std::abs(offset) <= tolerance_ms ? ClockStatus::ok : ClockStatus::off;
        result.offset_ms = offset;
        result.error_ms = measured->filtered.error_ms;
        result.server = measured->server;
        result.answered_ms = measured->answered_ms;
        return result;
    }
    if (kernel.available && kernel.synchronised) {
        result.status = ClockStatus::ok;
        result.error_ms = kernel.error_ms;
    }
    return result;
}

std::int64_t clock_offset_value(const ClockResult &result)
{
    // The clamp below does not replace this test: llround has no defined result for a NaN.
    if (!result.offset_ms || !std::isfinite(*result.offset_ms))
        return 0;
    // A clock a century off still fits.
    const double clamped = std::fmax(-1e15, std::fmin(1e15, *result.offset_ms));
    return std::llround(clamped);
}

QString clock_amount_text(double ms)
{
    const double magnitude = std::isfinite(ms) ? std::abs(ms) : 0;
    // Tested after rounding, so 999.6 becomes "1.0 s" and not "1000 ms".
    if (std::round(magnitude) < 1000)
        return QStringLiteral("%1 ms").arg(std::llround(magnitude));
    // Tenths of a second, rounded half away from zero on the whole number.
    const double tenths = std::round(std::fmin(magnitude, 1e18) / 100);
    // 1449 ms is 14 tenths, "1.4 s"; 99950 ms rounds to 1000 tenths and goes on to the whole
    // seconds as "100 s".
    if (tenths < 1000) {
        const auto whole = std::llround(tenths);
        return QStringLiteral("%1.%2 s").arg(whole / 10).arg(whole % 10);
    }
    return QStringLiteral("%1 s").arg(QString::number(std::fmin(magnitude / 1000, 1e15), 'f', 0));
}

QString clock_badge_text(const ClockResult &result)
{
    switch (result.status) {
    case ClockStatus::ok: {
        if (!result.error_ms && !result.offset_ms)
            return QStringLiteral("CLOCK OK");
        const double bound =
            std::abs(result.offset_ms.value_or(0)) + std::abs(result.error_ms.value_or(0));
        // An offset of -11.2 with an error of 0.3 gives 11.5, shown as 12. A bound of 0, or one
        // that is not finite, shows as 1.
        const double shown = std::isfinite(bound) ? std::fmax(1, std::ceil(bound)) : 1;
        if (shown < 1000)
            return QStringLiteral("CLOCK OK \u00b1%1 ms").arg(std::llround(shown));
        return QStringLiteral("CLOCK OK \u00b1%1").arg(clock_amount_text(shown));
    }
    case ClockStatus::off: {
        const double offset = result.offset_ms.value_or(0);
        return QStringLiteral("CLOCK %1 %2")
            .arg(clock_amount_text(offset),
                 offset > 0 ? QStringLiteral("FAST") : QStringLiteral("SLOW"));
    }
    case ClockStatus::unchecked:
        break;
    }
    return QStringLiteral("CLOCK UNCHECKED");
}

QString clock_source_text(const ClockResult &result, bool servers_set)
{
    // Only a measurement sets the server, so a name here means the status came from that server
    // and not from the kernel.
    if (!result.server.isEmpty())
        return QStringLiteral("against %1").arg(result.server);
    if (result.status == ClockStatus::ok)
        return servers_set ? QStringLiteral("no server answered; system clock synchronised")
                           : QStringLiteral("system clock synchronised");
    return servers_set ? QStringLiteral("no server answered")
                       : QStringLiteral("no time server set");
}

} // namespace corvane
