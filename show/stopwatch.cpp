/*
 * Stateless helpers: the caller supplies every reading.
 */
#include "show/stopwatch.h"

namespace corvane {

std::optional<double> running_segment(bool running, std::optional<double> start_monotonic,
                                      double now)
{
    if (!running || !start_monotonic)
        return std::nullopt;
    // Both readings must share one clock: start 10.0, now 12.5 gives 2.5.
    return now - *start_monotonic;
}

bool is_stopwatch_kind(const QVariant &kind)
{
    // An invalid variant becomes an empty string and matches nothing.
    const QString text = kind.toString();
    return text == QLatin1String("start") || text == QLatin1String("resume") ||
           text == QLatin1String("stop") || text == QLatin1String("reset");
}

} // namespace corvane
