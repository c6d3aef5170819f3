#include "base/address_rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace corvane {

AddressRateLimiter::AddressRateLimiter(RateLimit limit) : _limit(limit)
{
}

double AddressRateLimiter::tokens_at(const Bucket &bucket, double now) const
{
    // A clock that stands or goes back refills nothing; neither does one
    // that is not a number.
    const double elapsed = now > bucket.updated ? now - bucket.updated : 0.0;
    const double refilled = bucket.tokens + elapsed * _limit.per_second;
    return std::isfinite(refilled) ? std::min(refilled, static_cast<double>(_limit.burst))
                                   : static_cast<double>(_limit.burst);
}

void AddressRateLimiter::forget_full_buckets(double now)
{
    const double full = static_cast<double>(_limit.burst);
    for (auto it = _buckets.begin(); it != _buckets.end();) {
        if (tokens_at(it.value(), now) >= full)
            it = _buckets.erase(it);
        else
            ++it;
    }
}

bool AddressRateLimiter::admit(const QString &address, double now_seconds)
{
    if (_limit.burst < 1 || !(_limit.per_second > 0.0)) {
        ++_refused;
        return false;
    }
    auto found = _buckets.find(address);
    if (found == _buckets.end()) {
        if (static_cast<std::size_t>(_buckets.size()) >= _limit.max_addresses) {
            // Looked through at most once per token's time: a bucket cannot
            // fill up again sooner than that.
            const double interval = 1.0 / _limit.per_second;
            if (!_pruned_once || !(now_seconds - _last_pruned < interval)) {
                _pruned_once = true;
                _last_pruned = now_seconds;
                forget_full_buckets(now_seconds);
            }
            if (static_cast<std::size_t>(_buckets.size()) >= _limit.max_addresses) {
                ++_refused;
                return false;
            }
        }
        found = _buckets.insert(address, Bucket{static_cast<double>(_limit.burst), now_seconds});
    }
    Bucket &bucket = found.value();
    const double tokens = tokens_at(bucket, now_seconds);
    bucket.updated =
        std::isfinite(now_seconds) ? std::max(bucket.updated, now_seconds) : bucket.updated;
    // A whole token, give or take the rounding of the clock's seconds.
    if (tokens < 1.0 - 1e-9) {
        bucket.tokens = tokens;
        ++_refused;
        return false;
    }
    bucket.tokens = std::max(tokens - 1.0, 0.0);
    return true;
}

} // namespace corvane
