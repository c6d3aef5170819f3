#include "support/osc_dispatcher.h"

#include "osc/osc_dispatch.h"

#include <vector>

namespace corvane {

OSCDatagramDispatcher::OSCDatagramDispatcher(OSCSignals *signals, const Clocks &clocks)
    : _state(std::make_shared<OSCReceiverState>(signals, clocks.wall_ms, clocks.monotonic_seconds))
{
    std::optional<LibloError> error;
    _server = OSCDispatchServer::open(0, _state, error);
    if (!_server)
        throw OSCStartError(error ? error->text().toStdString() : "no OSC server");
}

OSCDatagramDispatcher::~OSCDatagramDispatcher() = default;

void OSCDatagramDispatcher::set_armed(bool armed)
{
    _state->armed.store(armed);
}

bool OSCDatagramDispatcher::dispatch(const QByteArray &datagram)
{
    // The loop never hands an empty read to liblo.
    if (datagram.isEmpty())
        return false;
    // liblo takes the bytes as writable. An exact-size copy, without the
    // NUL that QByteArray keeps after its data, so a read past the end is
    // one past the datagram as it is on the socket path.
    std::vector<char> bytes(datagram.cbegin(), datagram.cend());
    return _server->dispatch(bytes.data(), bytes.size());
}

OSCDiagnostics OSCDatagramDispatcher::diagnostics() const
{
    return _state->diagnostics();
}

} // namespace corvane
