/*
 * Keeps one row per address and port in a vector and finds it by a linear scan. subscribe appends
 * a row or renews it in place, so a renewal never changes the order. Time acts only when the
 * caller passes it in: a row whose time is up stays listed and counts against the limit until
 * lapse removes it, so next_lapse can return a moment already past.
 */
#include "osc/feedback_subscriptions.h"

#include <algorithm>

namespace corvane {

// The family and padding of the structures are left out, so stale padding bytes cannot make one
// peer look like two.
bool same_destination(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

FeedbackSubscriptions::Outcome FeedbackSubscriptions::subscribe(const sockaddr_in &address,
                                                                std::chrono::milliseconds lasting,
                                                                TimePoint now)
{
    // With a `lasting` of 0 the end equals `now`, and lapse at that same `now` removes the row.
    const TimePoint until = now + lasting;
    for (FeedbackSubscriber &subscriber : _subscribers) {
        if (same_destination(subscriber.address, address)) {
            subscriber.until = until;
            return Outcome::renewed;
        }
    }
    if (_subscribers.size() >= _limit)
        return Outcome::refused;
    _subscribers.push_back({address, until});
    return Outcome::added;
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
        // An end equal to `now` counts as lapsed, so a call made exactly at next_lapse() finds its
        // row.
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
