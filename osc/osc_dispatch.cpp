#include "osc/osc_dispatch.h"

#include "base/console.h"
#include "osc/osc_rules.h"

#include <string>
#include <utility>

namespace corvane {

OSCReceiverState::OSCReceiverState(OSCSignals *_signals, std::function<qint64()> wall_ms,
                                   std::function<double()> monotonic_seconds)
    : signals(_signals), _wall_ms(std::move(wall_ms)),
      _monotonic_seconds(std::move(monotonic_seconds))
{
}

bool OSCReceiverState::_admit_state_request(const QString &sender_ip)
{
    // The clock is a function supplied by the caller, so it runs before the lock is taken and not
    // under it.
    const double now = _monotonic_seconds();
    const std::lock_guard guard(_limit_lock);
    return _state_requests.admit(sender_ip, now);
}

bool OSCReceiverState::_admit_message(const QString &sender_ip)
{
    const double now = _monotonic_seconds();
    const std::lock_guard guard(_limit_lock);
    return _messages.admit(sender_ip, now);
}

bool OSCReceiverState::_admit_command(const QString &sender_ip)
{
    const double now = _monotonic_seconds();
    const std::lock_guard guard(_limit_lock);
    return _commands.admit(sender_ip, now);
}

void OSCReceiverState::_record_rx()
{
    // Milliseconds become fractional seconds: 1500 gives 1.5. The count and the time change under
    // one lock, so a snapshot never shows one without the other.
    const double now = static_cast<double>(_wall_ms()) / 1000.0;
    const std::lock_guard guard(_lock);
    ++_rx_count;
    _last_rx_epoch = now;
}

void OSCReceiverState::_record_error(const QString &message)
{
    {
        const std::lock_guard guard(_lock);
        _last_error = message;
        ++_error_count;
    }
    // Printed after the lock is released, so a slow console cannot hold up the counting of
    // messages or a call to diagnostics.
    print_line(QStringLiteral("[OSC] ") + message);
}

OSCDiagnostics OSCReceiverState::diagnostics() const
{
    OSCDiagnostics snapshot;
    {
        const std::lock_guard limit(_limit_lock);
        snapshot.unanswered_requests = static_cast<qint64>(_state_requests.refused());
        snapshot.rate_limited = static_cast<qint64>(_messages.refused() + _commands.refused());
    }
    const std::lock_guard guard(_lock);
    snapshot.rx_count = _rx_count;
    snapshot.last_rx_epoch = _last_rx_epoch;
    snapshot.last_error = _last_error;
    snapshot.error_count = _error_count;
    return snapshot;
}

void OSCReceiverState::close_gate()
{
    // Waits for an emission under way, because _emit holds this mutex throughout. It is not
    // recursive, so a slot that runs directly inside an emission must not call close_gate: the
    // thread would wait for itself.
    const std::lock_guard gate(_emit_lock);
    signals = nullptr;
}

namespace {

// The handlers. Each one is called for a message of its address, counted
// before, and emits one signal while the receiver is armed (or, for the
// three of taken_disarmed(), disarmed too).

void _start(OSCReceiverState &state)
{
    state._emit([](OSCSignals *s) { Q_EMIT s->start(); });
}

void _stop(OSCReceiverState &state)
{
    state._emit([](OSCSignals *s) { Q_EMIT s->stop(); });
}

void _reset(OSCReceiverState &state)
{
    state._emit([](OSCSignals *s) { Q_EMIT s->reset(); });
}

void _clear(OSCReceiverState &state)
{
    state._emit([](OSCSignals *s) { Q_EMIT s->clear(); });
}

void _mark(OSCReceiverState &state, const QString &sender_ip, const char *types, lo_arg **argv,
           int argc)
{
    // liblo's argument pointers hold only during the callback, so the values are copied into Qt
    // types first. Doing it before _emit also keeps the gate lock short.
    const QVariantList arguments = osc_argument_values(types, argv, argc);
    state._emit([&](OSCSignals *s) { Q_EMIT s->mark(sender_ip, arguments); });
}

void _qlab_go(OSCReceiverState &state, const QString &source_ip, const char *types, lo_arg **argv,
              int argc)
{
    // Guards the reads of types[0] and argv[0] below. A message dropped here or for an empty cue
    // number has already been counted, so the receive count can exceed the number of signals.
    if (argc < 1 || types == nullptr || argv == nullptr)
        return;
    const QString cue_number = qlab_cue_number(types[0], argv[0]);
    if (cue_number.isEmpty())
        return;
    state._emit([&](OSCSignals *s) { Q_EMIT s->qlab_go(source_ip, cue_number); });
}

void _eos_cue_fire(OSCReceiverState &state, const QString &source_ip, const char *path)
{
    // The cue is read from the address itself, not from the arguments. An address can be routed
    // here and still yield no cue; it then emits nothing.
    const std::optional<EosCue> cue = eos_cue_from_address(path);
    if (!cue)
        return;
    state._emit(
        [&](OSCSignals *s) { Q_EMIT s->eos_cue_fire(source_ip, cue->cue_list, cue->cue_id); });
}

void _state_request(OSCReceiverState &state, const QString &sender_ip, int sender_port)
{
    // Decided here, on the receive thread: a flood of questions costs the
    // window nothing, and the answers the sender.
    if (!state._admit_state_request(sender_ip))
        return;
    state._emit([&](OSCSignals *s) { Q_EMIT s->state_request(sender_ip, sender_port); });
}

void _subscribe(OSCReceiverState &state, const QString &sender_ip, int sender_port,
                const char *types, lo_arg **argv, int argc)
{
    // Every subscription is answered with the full state at once, so it
    // counts against the same limit as a state request.
    if (!state._admit_state_request(sender_ip))
        return;
    const int seconds = subscription_seconds(types, argv, argc);
    state._emit([&](OSCSignals *s) { Q_EMIT s->subscribe(sender_ip, sender_port, seconds); });
}

// Not limited, unlike _subscribe, so a peer that has used up its requests can still leave.
void _unsubscribe(OSCReceiverState &state, const QString &sender_ip, int sender_port)
{
    state._emit([&](OSCSignals *s) { Q_EMIT s->unsubscribe(sender_ip, sender_port); });
}

void _message(OSCReceiverState &state, const QString &sender_ip, const char *types, lo_arg **argv,
              int argc)
{
    const std::optional<QString> text = screen_message_argument(types, argv, argc);
    // Only an absent value stops the message; a present but empty text would still be emitted.
    if (!text)
        return;
    state._emit([&](OSCSignals *s) { Q_EMIT s->message(sender_ip, *text); });
}

void _blackout(OSCReceiverState &state, const QString &sender_ip, const char *types, lo_arg **argv,
               int argc)
{
    const std::optional<bool> on = blackout_argument(types, argv, argc);
    if (!on)
        return;
    state._emit([&](OSCSignals *s) { Q_EMIT s->blackout(sender_ip, *on); });
}

// Whether a message of `route` is acted on while the receiver is disarmed:
// the question, the subscription and its end change nothing of the show,
// and answering them is how a peer learns that Corvane is there but not
// armed.
bool taken_disarmed(OSCRoute route)
{
    return route == OSCRoute::state || route == OSCRoute::subscribe ||
           route == OSCRoute::unsubscribe;
}

// liblo's one catch-all method: routes each message by its address. The
// sender is the one noted in the server before its datagram was handed over.
int dispatch_message(const char *path, const char *types, lo_arg **argv, int argc,
                     lo_message /*message*/, void *user_data)
{
    auto &server = *static_cast<OSCDispatchServer *>(user_data);
    if (path == nullptr || server._stop_requested.load())
        return 0;
    try {
        OSCReceiverState &state = *server.state;
        const OSCRoute route = route_for_address(path);
        if (route == OSCRoute::none)
            return 0; // not ours: dropped uncounted
        // The armed flag is read once per message, before it is counted, so
        // a change applies from the next message on.
        const bool armed = state.armed.load();
        state._record_rx();
        if (!armed && !taken_disarmed(route))
            return 0;
        // Decided here, on the receive thread: what one sender gives beyond
        // its limit costs the window nothing and waits before nobody's
        // marker. The state requests and subscriptions have a limit of
        // their own.
        if (route == OSCRoute::message) {
            if (!state._admit_message(server.sender_ip))
                return 0;
        } else if (route != OSCRoute::state && route != OSCRoute::subscribe) {
            if (!state._admit_command(server.sender_ip))
                return 0;
        }
        switch (route) {
        case OSCRoute::start:
            _start(state);
            break;
        case OSCRoute::stop:
            _stop(state);
            break;
        case OSCRoute::reset:
            _reset(state);
            break;
        case OSCRoute::clear:
            _clear(state);
            break;
        case OSCRoute::mark:
            _mark(state, server.sender_ip, types, argv, argc);
            break;
        case OSCRoute::qlab_go:
            _qlab_go(state, server.sender_ip, types, argv, argc);
            break;
        case OSCRoute::eos_cue_fire:
            _eos_cue_fire(state, server.sender_ip, path);
            break;
        case OSCRoute::state:
            _state_request(state, server.sender_ip, server.sender_port);
            break;
        case OSCRoute::subscribe:
            _subscribe(state, server.sender_ip, server.sender_port, types, argv, argc);
            break;
        case OSCRoute::unsubscribe:
            _unsubscribe(state, server.sender_ip, server.sender_port);
            break;
        case OSCRoute::message:
            _message(state, server.sender_ip, types, argv, argc);
            break;
        case OSCRoute::takeover:
            state._emit([&](OSCSignals *s) { Q_EMIT s->takeover(server.sender_ip); });
            break;
        case OSCRoute::blackout:
            _blackout(state, server.sender_ip, types, argv, argc);
            break;
        case OSCRoute::none:
            break;
        }
    } catch (...) {
        // Nothing may unwind through liblo; the message is lost, the loop goes on.
    }
    return 0;
}

} // namespace

OSCDispatchServer::OSCDispatchServer(lo_server _server, std::shared_ptr<OSCReceiverState> _state)
    : state(std::move(_state)), server(_server)
{
}

OSCDispatchServer::~OSCDispatchServer()
{
    // Runs before the members are destroyed, so the shared state still exists while liblo closes
    // the server.
    lo_server_free(server);
}

std::shared_ptr<OSCDispatchServer> OSCDispatchServer::open(int port,
                                                           std::shared_ptr<OSCReceiverState> state,
                                                           std::optional<LibloError> &error)
{
    const lo_server created = new_udp_server(std::to_string(port).c_str(), error);
    if (created == nullptr)
        return {};
    // Decides who frees the liblo server. Until `owned` holds the object, the catch below must
    // free `created`; from then on the destructor does, and a second free in a later error path
    // would be a double free.
    std::unique_ptr<OSCDispatchServer> owned;
    try {
        owned.reset(new OSCDispatchServer(created, std::move(state)));
    } catch (...) {
        lo_server_free(created);
        throw OSCStartError("out of memory");
    }
    // Bundle time tags are not waited for: every message is dispatched as its
    // datagram arrives.
    lo_server_enable_queue(created, 0, 1);
    // The null path and null types match every message. liblo keeps the raw pointer, which stays
    // valid because the object is never copied or moved: only its ownership passes to the shared
    // pointer.
    if (lo_server_add_method(created, nullptr, nullptr, dispatch_message, owned.get()) == nullptr)
        throw OSCStartError("the OSC dispatcher could not be set up");
    try {
        // Allocating the shared count can fail; `owned` then still holds the object and frees it
        // as the exception leaves.
        return std::shared_ptr<OSCDispatchServer>(std::move(owned));
    } catch (...) {
        throw OSCStartError("out of memory");
    }
}

int OSCDispatchServer::socket_fd() const
{
    return lo_server_get_socket_fd(server);
}

bool OSCDispatchServer::dispatch(char *data, std::size_t size)
{
    // With the queue off, the handlers have run by the time this returns, so `data` and the noted
    // sender must stay unchanged only during the call.
    return lo_server_dispatch_data(server, data, size) >= 0;
}

} // namespace corvane
