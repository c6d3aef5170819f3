#pragma once

// The receiver's datagram dispatch, apart from its thread and socket: a liblo
// server whose one method takes every message liblo decodes from a datagram
// (each message of a bundle in turn, without waiting for its time tag),
// routes it by its address, counts it and emits the receiver's signal for it
// with its arguments read by the OSC argument rules.

#include "base/clocks.h"
#include "osc/liblo_error.h"
#include "osc/osc_receiver.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

// What a receiver shares with the servers of its starts and their workers: the
// gate to its signals, the armed flag, the counters and the last error. A
// worker that outlives its receiver keeps this alive; it emits nothing once
// the receiver has closed the gate.
struct OSCReceiverState
{
    // `wall_ms` stamps each counted message and `monotonic_seconds` times
    // the state requests' limit; they are called on the thread that
    // dispatches, so they must be safe to call from there.
    OSCReceiverState(
        OSCSignals *signals, std::function<qint64()> wall_ms,
        std::function<double()> monotonic_seconds = Clocks::system().monotonic_seconds);

    void _record_rx();
    // Keeps `message` as the last error and prints it as an "[OSC] " line.
    void _record_error(const QString &message);
    // Whether a state request from `sender_ip` is within
    // STATE_REQUEST_LIMIT; one that is not is counted as unanswered.
    bool _admit_state_request(const QString &sender_ip);
    // Whether a "/corvane/message" (MESSAGE_LIMIT), or another command
    // (COMMAND_LIMIT), from `sender_ip` is within its limit; one that is
    // not is counted as rate limited.
    bool _admit_message(const QString &sender_ip);
    bool _admit_command(const QString &sender_ip);
    // The counters and the last error; `running` is left to the caller.
    OSCDiagnostics diagnostics() const;
    // From here on nothing is emitted; an emission under way finishes first.
    void close_gate();

    // Runs `emit(signals)` unless the gate is closed. A stop of the start
    // that delivered the message does not hold it back: the message has been
    // counted, so it must reach the log (whether to handle a message at all
    // is decided once, before it is counted).
    template <typename Emit> void _emit(Emit emit)
    {
        const std::lock_guard gate(_emit_lock);
        if (signals != nullptr)
            emit(signals);
    }

    std::atomic<bool> armed{true};

private:
    std::mutex _emit_lock; // held while emitting; guards `signals`
    OSCSignals *signals = nullptr;
    const std::function<qint64()> _wall_ms;
    const std::function<double()> _monotonic_seconds;

    // The workers of two starts may dispatch at once for a moment.
    mutable std::mutex _limit_lock; // guards the three limiters
    AddressRateLimiter _state_requests{STATE_REQUEST_LIMIT};
    AddressRateLimiter _messages{MESSAGE_LIMIT};
    AddressRateLimiter _commands{COMMAND_LIMIT};

    mutable std::mutex _lock; // guards the fields below
    qint64 _rx_count = 0;
    std::optional<double> _last_rx_epoch;
    QString _last_error;
    qint64 _error_count = 0;
};

// One liblo server with the dispatch as its method table. Freeing it closes
// its socket.
class OSCDispatchServer
{
public:
    // A server on UDP <port> of all IPv4 interfaces (0: a free port of the
    // system's choice) that dispatches into `state`. Null, with `error` set
    // as new_udp_server() sets it, when liblo cannot create it; throws
    // OSCStartError when the dispatch cannot be set up.
    static std::shared_ptr<OSCDispatchServer>
    open(int port, std::shared_ptr<OSCReceiverState> state, std::optional<LibloError> &error);
    ~OSCDispatchServer();
    OSCDispatchServer(const OSCDispatchServer &) = delete;
    OSCDispatchServer &operator=(const OSCDispatchServer &) = delete;

    int socket_fd() const;
    // Decodes one datagram and runs the handlers of its messages on the
    // calling thread. False when it does not decode (it is then dropped).
    // liblo may write into `data`.
    bool dispatch(char *data, std::size_t size);

    const std::shared_ptr<OSCReceiverState> state;
    // Once set, messages are dropped uncounted.
    std::atomic<bool> _stop_requested{false};
    // The sender of the datagram being dispatched, as its IP text and port; only the
    // thread that dispatches touches it.
    QString sender_ip;
    int sender_port = 0;

private:
    OSCDispatchServer(lo_server server, std::shared_ptr<OSCReceiverState> state);

    const lo_server server;
};

} // namespace corvane
