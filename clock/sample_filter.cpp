/*
 * Reduces a history of exchanges to one offset in two passes: the first finds the shortest round
 * trip, the second collects the offsets whose round trip stays within a limit derived from it.
 * Their median is the result, recomputed from the whole history at each call.
 */
#include "clock/sample_filter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvane {

std::optional<FilteredOffset> filter_samples(const std::deque<SntpSample> &samples)
{
    std::vector<SntpSample> usable;
    for (const SntpSample &sample : samples) {
        if (std::isfinite(sample.offset_ms) && std::isfinite(sample.round_trip_ms))
            usable.push_back(sample);
    }
    if (usable.empty())
        return std::nullopt;
    double best = usable.front().round_trip_ms;
    for (const SntpSample &sample : usable)
        best = std::min(best, sample.round_trip_ms);
    // A best of 20 ms gives a limit of 50 ms. Round trips from sntp_sample() are not negative, so
    // the best sample passes its own limit and offsets is not empty below.
    const double limit = 2 * best + FILTER_ROUND_TRIP_SLACK_MS;
    std::vector<double> offsets;
    for (const SntpSample &sample : usable) {
        if (sample.round_trip_ms <= limit)
            offsets.push_back(sample.offset_ms);
    }
    std::sort(offsets.begin(), offsets.end());
    const std::size_t n = offsets.size();
    FilteredOffset result;
    result.offset_ms = n % 2 == 1 ? offsets[n / 2] : (offsets[n / 2 - 1] + offsets[n / 2]) / 2;
    result.error_ms = best / 2;
    result.kept = int(n);
    // Counts the samples that were not finite too.
    result.samples = int(samples.size());
    return result;
}

SampleFilter::SampleFilter(int capacity) : _capacity(std::max(1, capacity))
{
}

void SampleFilter::add(const SntpSample &sample)
{
    _samples.push_back(sample);
    while (int(_samples.size()) > _capacity)
        _samples.pop_front();
}

} // namespace corvane
