#pragma once

// The subscribers of the OSC feedback: peers that sent "/corvane/subscribe"
// to the receive port and get what the targets get, in every group, at the
// address and port they sent from, until their time is up or they send
// "/corvane/unsubscribe". Subscribing again renews: the time starts afresh.
// The table is bounded, in all and for each address (a device may subscribe
// from several ports, but not take every place): a new subscriber beyond
// its address's share takes the place of that address's oldest, and one
// that finds the table full takes the place of the oldest of the address
// that has the most. A renewal always stays.
//
// Not thread-safe: the sender's lock guards it. Times are the caller's, so a
// test can wind them by hand.

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace corvane {

// How many peers may subscribe at once, and how many of them from one
// address.
inline constexpr std::size_t MAX_SUBSCRIBERS = 32;
inline constexpr std::size_t MAX_SUBSCRIBERS_PER_ADDRESS = 4;

struct FeedbackSubscriber
{
    sockaddr_in address{};
    std::chrono::steady_clock::time_point until; // lapses at this moment
};

class FeedbackSubscriptions
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit FeedbackSubscriptions(std::size_t limit = MAX_SUBSCRIBERS,
                                   std::size_t per_address = MAX_SUBSCRIBERS_PER_ADDRESS)
        : _limit(limit), _per_address(per_address)
    {
    }

    enum class Outcome {
        added,    // a new subscriber
        renewed,  // one that was there: its time starts afresh
        replaced, // a new subscriber in place of another (see above)
        refused   // a new one, with a limit of none
    };
    // `address` subscribes at `now` for `lasting`. When it takes another's
    // place, that one is taken out and written to `replaced`.
    Outcome subscribe(const sockaddr_in &address, std::chrono::milliseconds lasting, TimePoint now,
                      sockaddr_in *replaced = nullptr);
    // Ends the subscription of `address`; false when it had none.
    bool unsubscribe(const sockaddr_in &address);
    // Takes out every subscriber whose time is up at `now` and returns them,
    // in the order they subscribed.
    std::vector<sockaddr_in> lapse(TimePoint now);
    // When the next subscriber lapses; none without subscribers.
    std::optional<TimePoint> next_lapse() const;

    bool contains(const sockaddr_in &address) const;
    const std::vector<FeedbackSubscriber> &subscribers() const { return _subscribers; }
    std::size_t size() const { return _subscribers.size(); }
    std::size_t limit() const { return _limit; }
    std::size_t per_address() const { return _per_address; }

private:
    std::size_t _limit;
    std::size_t _per_address;
    std::vector<FeedbackSubscriber> _subscribers; // in the order they subscribed
};

// Whether two IPv4 socket addresses name the same address and port.
bool same_destination(const sockaddr_in &a, const sockaddr_in &b);

} // namespace corvane
