#pragma once

// The receiver's datagram path without its receive loop: a server with the
// receiver's dispatch, to which the caller hands datagrams that are decoded
// and dispatched on the calling thread exactly as the loop does with the ones
// it reads. Counting, arming and the signals behave as in OSCReceiver; the
// sender's IP is empty. For fuzzing and tests of what any datagram can do.

#include "osc/osc_receiver.h"

#include <QByteArray>

#include <memory>

namespace corvane {

struct OSCReceiverState;
class OSCDispatchServer;

class OSCDatagramDispatcher
{
public:
    // Creates the server, which holds a UDP socket on a port of the system's
    // choice that nothing reads. Throws OSCStartError when that fails.
    explicit OSCDatagramDispatcher(OSCSignals *signals, const Clocks &clocks = Clocks::system());
    ~OSCDatagramDispatcher();
    OSCDatagramDispatcher(const OSCDatagramDispatcher &) = delete;
    OSCDatagramDispatcher &operator=(const OSCDatagramDispatcher &) = delete;

    void set_armed(bool armed);
    // Decodes one datagram and runs the handlers of its messages. False
    // when it does not decode (it is then dropped, as the loop drops it).
    bool dispatch(const QByteArray &datagram);
    OSCDiagnostics diagnostics() const;

private:
    std::shared_ptr<OSCReceiverState> _state;
    std::shared_ptr<OSCDispatchServer> _server;
};

} // namespace corvane
