#pragma once

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvane {

// Milliseconds on the steady clock, for timeouts and rates: never set back.
inline std::int64_t steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

// The same clocks with the wall clock `*offset` milliseconds on: the show's
// time of day when it is not this machine's (the main's after a takeover,
// the venue's time server's). The offset may be set at any time and read
// from any thread.
inline Clocks with_wall_offset(Clocks clocks, std::shared_ptr<std::atomic<std::int64_t>> offset)
{
    return Clocks{std::move(clocks.monotonic_seconds),
                  [wall = std::move(clocks.wall_ms), offset = std::move(offset)] {
                      return wall() + offset->load(std::memory_order_relaxed);
                  }};
}

} // namespace corvane
