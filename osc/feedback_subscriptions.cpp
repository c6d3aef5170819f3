/*
 * Keeps the subscribers in one vector in order of first subscription, and finds everything by
 * scanning it. A new peer is appended, a renewal changes the end time in place, and removals keep
 * the order of the rest, so the first match for an address is its oldest. Nothing expires by
 * itself: an entry stays, and takes up a place, until lapse() is called with a late enough time.
 */
#include "osc/feedback_subscriptions.h"

#include <algorithm>

namespace corvane {

bool same_destination(const sockaddr_in &a, const sockaddr_in &b)
{
    // Both sides are in network byte order, so they compare without conversion.
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

FeedbackSubscriptions::Outcome FeedbackSubscriptions::subscribe(const sockaddr_in &address,
                                                                std::chrono::milliseconds lasting,
                                                                TimePoint now,
                                                                sockaddr_in *replaced)
{
    const TimePoint until = now + lasting;
    for (FeedbackSubscriber &subscriber : _subscribers) {
        if (same_destination(subscriber.address, address)) {
            // Renewing comes before the limit checks, so it works in a full table. The entry keeps
            // its position and still counts as old when a place is needed.
            subscriber.until = until;
            return Outcome::renewed;
        }
    }
    // With a zero limit there may be no entry to evict, and the push below would still add one.
    if (_limit == 0 || _per_address == 0)
        return Outcome::refused;
    const auto held = [this](in_addr_t host) {
        return static_cast<std::size_t>(std::count_if(
            _subscribers.begin(), _subscribers.end(),
            [host](const FeedbackSubscriber &s) { return s.address.sin_addr.s_addr == host; }));
    };
    // Whose oldest place it takes, if any: its own address's at its share,
    // else, in a full table, that of the address with the most (the first
    // to subscribe of those with as many).
    std::optional<in_addr_t> gives_way;
    // With a share of 4, a fifth port from one address evicts that address's first, even if the
    // table has room.
    if (held(address.sin_addr.s_addr) >= _per_address) {
        gives_way = address.sin_addr.s_addr;
    } else if (_subscribers.size() >= _limit) {
        std::size_t most = 0;
        for (const FeedbackSubscriber &subscriber : _subscribers) {
            const std::size_t count = held(subscriber.address.sin_addr.s_addr);
            // Strictly greater, so a tie stays with the earlier address: for A, B, B, A in a full
            // table, A's first entry goes.
            if (count > most) {
                most = count;
                gives_way = subscriber.address.sin_addr.s_addr;
            }
        }
    }
    Outcome outcome = Outcome::added;
    if (gives_way) {
        const auto oldest = std::find_if(_subscribers.begin(), _subscribers.end(),
                                         [&gives_way](const FeedbackSubscriber &s) {
                                             return s.address.sin_addr.s_addr == *gives_way;
                                         });
        if (oldest != _subscribers.end()) {
            if (replaced)
                *replaced = oldest->address;
            _subscribers.erase(oldest);
            outcome = Outcome::replaced;
        }
    }
    _subscribers.push_back({address, until});
    return outcome;
}

bool FeedbackSubscriptions::unsubscribe(const sockaddr_in &address)
{
    return std::erase_if(_subscribers, [&](const FeedbackSubscriber &subscriber) {
               return same_destination(subscriber.address, address);
           }) > 0;
}

std::vector<sockaddr_in> FeedbackSubscriptions::lapse(TimePoint now)
{
    std::vector<sockaddr_in> lapsed;
    std::erase_if(_subscribers, [&](const FeedbackSubscriber &subscriber) {
        // An end time equal to `now` has lapsed, so a caller waking exactly at next_lapse()
        // removes that entry.
        if (subscriber.until > now)
            return false;
        lapsed.push_back(subscriber.address);
        return true;
    });
    return lapsed;
}

std::optional<FeedbackSubscriptions::TimePoint> FeedbackSubscriptions::next_lapse() const
{
    std::optional<TimePoint> next;
    for (const FeedbackSubscriber &subscriber : _subscribers) {
        // End times are not sorted, since renewals and differing durations mix them, so every
        // entry is compared.
        if (!next || subscriber.until < *next)
            next = subscriber.until;
    }
    return next;
}

bool FeedbackSubscriptions::contains(const sockaddr_in &address) const
{
    return std::any_of(_subscribers.begin(), _subscribers.end(),
                       [&](const FeedbackSubscriber &subscriber) {
                           return same_destination(subscriber.address, address);
                       });
}

} // namespace corvane
