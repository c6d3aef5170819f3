#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>

namespace corvane {

// The two time bases of the show: a monotonic clock in floating-point seconds
// for the stopwatch and the wall clock in epoch milliseconds for timestamps
// and clock texts. Tests drive the stopwatch with their own functions.
struct Clocks
{
    std::function<double()> monotonic_seconds;
    std::function<qint64()> wall_ms;

    static Clocks system()
    {
        return Clocks{[] {
                          // steady_clock counts from boot, so a fresh process
                          // is already far from zero.
                          const auto since = std::chrono::steady_clock::now().time_since_epoch();
                          return std::chrono::duration<double>(since).count();
                      },
                      [] { return QDateTime::currentMSecsSinceEpoch(); }};
    }
};

} // namespace corvane
