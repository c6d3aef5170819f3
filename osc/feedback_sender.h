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
    // to it for `recovery_quiet` without a new report.
    explicit FeedbackSender(std::chrono::milliseconds recovery_quiet = std::chrono::seconds(3));
    // Sends what is still queued (waiting at most a moment), then ends both
    // threads; a name lookup that hangs is left to end on its own.
    ~FeedbackSender();
    FeedbackSender(const FeedbackSender &) = delete;
    FeedbackSender &operator=(const FeedbackSender &) = delete;

    // The socket's local port; 0 when it could not be opened.
    int local_port() const;

    // Replaces the targets (none: the feedback is off). IPv4 addresses are
    // used at once; names once they resolve.
    void set_targets(const std::vector<HostPort> &targets);

    // Sends the messages, in order, to every target.
    void send(FeedbackMessages messages);
    // The same for the running stopwatch's new second: a tick still queued
    // is replaced, so a busy worker sends only the newest.
    void send_tick(FeedbackMessages messages);
    // Sends the messages, in order, to `ip`:`port` alone (an answer), once
    // no message for the targets waits.
    void answer(const QString &ip, int port, FeedbackMessages messages);

    // True once after a target's name resolved (first or again): the caller
    // then hands the full state to send_to_new_targets().
    bool take_new_targets();
    // Sends the messages to the targets whose name has resolved since the
    // last such call.
    void send_to_new_targets(FeedbackMessages messages);

    // "host:port (reason)" for each target that is unreachable now.
    QStringList unreachable_targets() const;
    // Datagrams handed to the system, and dropped (queue full, send failed).
    std::uint64_t sent_count() const;
    std::uint64_t dropped_count() const;

    // How many jobs for the targets may wait; beyond that the oldest goes.
    static constexpr std::size_t QUEUE_LIMIT = 1024;
    // How many answers may wait; beyond that the oldest answer goes.
    static constexpr std::size_t ANSWER_QUEUE_LIMIT = 64;

private:
    std::shared_ptr<FeedbackShared> _shared; // held by both threads too
    std::thread _worker;
    std::thread _lookup; // started with the first targets
};

} // namespace corvane
