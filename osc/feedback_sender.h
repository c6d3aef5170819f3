#pragma once

// The OSC feedback's sender: one UDP socket on a port of its own (never the
// receive port) and a worker thread that encodes and sends every message.
// The main thread only hands messages over; nothing it calls waits on the
// network or a name lookup. Messages for the targets and answers to peers
// wait in queues of their own (feedback_queue.h): the worker sends every
// waiting target message before the next answer, and a flood of answers
// drops only answers. Host names are looked up on a thread of their
// own. A target that cannot be reached (ICMP port unreachable, no route, a
// name that does not resolve) is reported once on the console and in
// unreachable_targets(), and again only after it was reachable and failed
// anew.
//
// Each target takes the messages of its groups, each address with its
// prefix in front (base/host_port.h); subscribers (feedback_subscriptions.h)
// take every group, without a prefix. The worker also keeps the show as the
// main thread last handed it over (set_show), and from it, on its own
// thread: the full state at once for a new subscriber and for a target
// whose name has just resolved, and with the heartbeat (set_heartbeat) the
// full state every few seconds to everyone (feedback_pulse.h).

#include "base/host_port.h"
#include "osc/feedback_messages.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace corvane {

struct FeedbackShared;

class FeedbackSender
{
public:
    // Opens the socket and starts the worker ("Corvane-Sender") and the name
    // lookup thread ("Corvane-Lookup"). A socket that cannot be opened is
    // reported on the console; every send is then dropped.
    // A target that failed counts as reachable again once datagrams have gone
    // to it for `recovery_quiet` without a new report. The heartbeat brings
    // the full state along at most every `full_state_interval`.
    explicit FeedbackSender(
        std::chrono::milliseconds recovery_quiet = std::chrono::seconds(3),
        std::chrono::milliseconds full_state_interval = std::chrono::seconds(5));
    // Sends what is still queued (waiting at most a moment), then ends both
    // threads; a name lookup that hangs is left to end on its own.
    ~FeedbackSender();
    FeedbackSender(const FeedbackSender &) = delete;
    FeedbackSender &operator=(const FeedbackSender &) = delete;

    // The socket's local port; 0 when it could not be opened.
    int local_port() const;

    // Replaces the targets (none: the feedback is off). IPv4 addresses are
    // used at once; names once they resolve.
    void set_feedback_targets(const std::vector<FeedbackTarget> &targets);
    // The same for targets of the plain groups, without a prefix.
    void set_targets(const std::vector<HostPort> &targets);

    // The show as it is now; the worker's full states are made from the
    // latest one. Hand it over before the messages of the same change.
    void set_show(FeedbackShow show);
    // Every target and subscriber gets "/corvane/heartbeat" at this pace
    // while there is any, and the full state every few seconds; 0 (the
    // default) sends neither.
    void set_heartbeat(std::chrono::milliseconds pace);

    // `ip`:`port` subscribes, or renews its subscription, for `seconds`: it
    // gets the full state at once (once no message for the targets waits)
    // and then everything the targets get, in every group. A new subscriber
    // beyond MAX_SUBSCRIBERS is refused (and said so once on the console
    // while the table stays full).
    void subscribe(const QString &ip, int port, int seconds);
    // Ends the subscription of `ip`:`port`, if it has one, at once: nothing
    // handed over after this call goes to it.
    void unsubscribe(const QString &ip, int port);
    // Subscribers now.
    std::size_t subscriber_count() const;

    // Sends the messages, in order, to every target.
    void send(FeedbackMessages messages);
    // The same for the running stopwatch's new second: a tick still queued
    // is replaced, so a busy worker sends only the newest.
    void send_tick(FeedbackMessages messages);
    // Sends the messages, in order, to `ip`:`port` alone (an answer), once
    // no message for the targets waits.
    void answer(const QString &ip, int port, FeedbackMessages messages);

    // "host:port (reason)" for each target that is unreachable now.
    QStringList unreachable_targets() const;
    // Datagrams handed to the system, and dropped (queue full, send failed).
    std::uint64_t sent_count() const;
    std::uint64_t dropped_count() const;

    // How many jobs for the targets may wait; beyond that the oldest goes.
    static constexpr std::size_t QUEUE_LIMIT = 1024;
    // How many answers may wait; beyond that the oldest answer goes. The
    // same bound holds for subscriptions waiting to be taken in.
    static constexpr std::size_t ANSWER_QUEUE_LIMIT = 64;

private:
    std::shared_ptr<FeedbackShared> _shared; // held by both threads too
    std::thread _worker;
    std::thread _lookup; // started with the first targets
};

} // namespace corvane
