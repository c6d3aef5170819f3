#pragma once

// The stopwatch's arithmetic. No widgets here.

#include <QVariant>

#include <cstddef>
#include <optional>

namespace corvane {

// The running segment: monotonic seconds from the stopwatch's last start to
// now; none while it stands (or has no start).
std::optional<double> running_segment(bool running, std::optional<double> start_monotonic,
                                      double now);

// Whether a row of this kind is one the stopwatch's own buttons log
// ("start", "resume", "stop", "reset").
bool is_stopwatch_kind(const QVariant &kind);

// The last of `count` rows that the stopwatch logged, read through
// `head_at(row)` (a record with its event_kind); none when there is none.
template <typename HeadAt>
std::optional<std::size_t> last_stopwatch_row(std::size_t count, const HeadAt &head_at)
{
    for (std::size_t row = count; row > 0; --row) {
        if (is_stopwatch_kind(head_at(row - 1).event_kind))
            return row - 1;
    }
    return std::nullopt;
}

} // namespace corvane
