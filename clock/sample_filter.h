#pragma once

// The last few exchanges with one server, and the offset they give: answers
// whose round trip is long against the best are left out (a queue on the way
// delays one direction more than the other, which shows as offset), and the
// median of the rest is taken. Plain values, no sockets.

#include "clock/sntp.h"

#include <deque>
#include <optional>

namespace corvane {

inline constexpr int DEFAULT_FILTER_SAMPLES = 8;
// A sample is kept while its round trip is at most twice the best one's plus
// this much (so a quick network's jitter of a few milliseconds is no reason).
inline constexpr double FILTER_ROUND_TRIP_SLACK_MS = 10.0;

// What the samples say.
struct FilteredOffset
{
    // The median offset of the kept samples (system minus server).
    double offset_ms = 0;
    // How far that may be from the truth: half the best round trip.
    double error_ms = 0;
    // How many samples were kept, and how many there were.
    int kept = 0;
    int samples = 0;

    bool operator==(const FilteredOffset &) const = default;
};

// The median offset of the samples whose round trip is at most
// 2 x best + FILTER_ROUND_TRIP_SLACK_MS (an even count takes the mean of the
// middle two); none without samples. Samples that are not finite numbers are
// ignored.
std::optional<FilteredOffset> filter_samples(const std::deque<SntpSample> &samples);

class SampleFilter
{
public:
    explicit SampleFilter(int capacity = DEFAULT_FILTER_SAMPLES);

    // Keeps `sample`, dropping the oldest beyond the capacity.
    void add(const SntpSample &sample);
    void clear() { _samples.clear(); }
    const std::deque<SntpSample> &samples() const { return _samples; }
    std::optional<FilteredOffset> filtered() const { return filter_samples(_samples); }

private:
    int _capacity;
    std::deque<SntpSample> _samples;
};

} // namespace corvane
