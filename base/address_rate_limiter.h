#pragma once

// A rate limit per sender address: a token bucket for each address, so that
// one address may ask `burst` times at once and `per_second` times a second
// after that, whatever the others do. What is over the limit is refused and
// counted. The table of addresses is bounded: when it is full, addresses
// whose bucket has filled up again are forgotten (they are as good as new);
// when none has, a new address is refused until one has, so a flood from
// forged addresses costs a bounded table and a bounded rate.
//
// Not thread-safe: one thread at a time, or the caller's lock. Times are the
// caller's monotonic seconds, so a test can wind them by hand.

#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace corvane {

struct RateLimit
{
    double per_second = 20.0;
    int burst = 5;
    std::size_t max_addresses = 256;
};

class AddressRateLimiter
{
public:
    explicit AddressRateLimiter(RateLimit limit);

    // Whether `address` may have one more at `now_seconds`; if so, it is
    // counted against its allowance.
    bool admit(const QString &address, double now_seconds);

    // Refused since construction.
    std::uint64_t refused() const { return _refused; }
    // Addresses in the table now.
    std::size_t tracked() const { return static_cast<std::size_t>(_buckets.size()); }

private:
    struct Bucket
    {
        double tokens = 0.0;
        double updated = 0.0; // when `tokens` was last brought up to date
    };

    // `bucket` brought up to `now`.
    double tokens_at(const Bucket &bucket, double now) const;
    // Forgets the addresses whose bucket is full again.
    void forget_full_buckets(double now);

    const RateLimit _limit;
    QHash<QString, Bucket> _buckets;
    std::uint64_t _refused = 0;
    // When the full table was last looked through, so a flood of new
    // addresses does not look through it for every one of them.
    double _last_pruned = 0.0;
    bool _pruned_once = false;
};

} // namespace corvane
