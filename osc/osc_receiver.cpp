#include "osc/osc_receiver.h"

#include "osc/osc_rules.h"
#include "osc/receiver_platform.h"

#include <QDateTime>
#include <QThread>

#include <lo/lo.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr int POLL_INTERVAL_MS = 250;
constexpr int RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds WORKER_WAIT{2000};

// liblo's error handler has no user data: a failure while creating a server
// is kept per thread and read right after the call.
struct LoError
{
    bool set = false;
    int number = 0;
    std::string message;
};
thread_local LoError last_lo_error;

void capture_lo_error(int number, const char *message, const char * /*where*/)
{
    last_lo_error.set = true;
    last_lo_error.number = number;
    last_lo_error.message = message != nullptr ? message : "";
}

QString port_in_use_text(int port)
{
    return QStringLiteral("port %1 is already in use").arg(port);
}

QString system_error_text(int error)
{
    return QString::fromStdString(std::error_code(error, std::system_category()).message());
}

// Why 0.0.0.0:<port> cannot be bound, or empty text when it can. liblo
// leaves a socket open for each of its sixteen bind attempts when a port is
// taken, so a receiver retried every few seconds on a busy port would run out
// of file descriptors; asking first keeps liblo away from a busy port.
QString bind_problem(int port)
{
    const int probe = open_private_udp_socket();
    if (probe < 0)
        return {}; // let liblo try and tell
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const int result = ::bind(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int error = errno;
    ::close(probe);
    if (result == 0)
        return {};
    return error == EADDRINUSE ? port_in_use_text(port) : system_error_text(error);
}

// The reason liblo gave for a server it could not create.
QString lo_bind_problem(int port)
{
    if (!last_lo_error.set)
        return QStringLiteral("the OSC server could not be created");
    if (last_lo_error.number == LO_NOPORT) // liblo's word for "bind failed"
        return port_in_use_text(port);
    if (last_lo_error.message.empty())
        return QStringLiteral("error %1").arg(last_lo_error.number);
    return QString::fromStdString(last_lo_error.message);
}

void print_line(const QString &message)
{
    const QByteArray line = QByteArrayLiteral("[OSC] ") + message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

OSCSignals::OSCSignals(QObject *parent) : QObject(parent)
{
}

// What the receiver shares with its workers. A worker that outlives its
// receiver keeps this alive; it emits nothing once the receiver has closed
// the gate (`signals` null).
struct OSCReceiverCore
{
    std::mutex _emit_lock; // held while emitting; guards `signals`
    OSCSignals *signals = nullptr;
    std::atomic<bool> armed{true};

    mutable std::mutex _lock; // guards the fields below and every session's _running
    qint64 _rx_count = 0;
    std::optional<double> _last_rx_epoch;
    QString _last_error;
    qint64 _error_count = 0;

    void _record_rx()
    {
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        const std::lock_guard guard(_lock);
        ++_rx_count;
        _last_rx_epoch = now;
    }

    void _record_error(const QString &message)
    {
        {
            const std::lock_guard guard(_lock);
            _last_error = message;
            ++_error_count;
        }
        print_line(message);
    }

    // Runs `emit(signals)` unless the receiver is gone. A stop of the start
    // that delivered the message does not hold it back: the message has been
    // counted, so it must reach the log (whether to handle a message at all
    // is decided once, before it is counted).
    template <typename Emit> void _emit(Emit emit)
    {
        const std::lock_guard gate(_emit_lock);
        if (signals != nullptr)
            emit(signals);
    }
};

// One start: the liblo server, its stop flag, and whether its worker has
// ended. The worker and the receiver share it; the last owner frees the
// server, which closes the socket.
struct OSCSession
{
    OSCSession(lo_server server_, std::shared_ptr<OSCReceiverCore> core_)
        : server(server_), core(std::move(core_))
    {
    }
    ~OSCSession() { lo_server_free(server); }
    OSCSession(const OSCSession &) = delete;
    OSCSession &operator=(const OSCSession &) = delete;

    // Asks the loop to end: it sees the flag at once when the wake-up
    // descriptor exists, else within one poll interval.
    void request_stop()
    {
        _stop_requested.store(true);
        wake.raise();
    }

    void mark_ended()
    {
        {
            const std::lock_guard guard(_ended_lock);
            _ended = true;
        }
        _ended_changed.notify_all();
    }

    bool wait_ended(std::chrono::milliseconds timeout)
    {
        std::unique_lock guard(_ended_lock);
        return _ended_changed.wait_for(guard, timeout, [this] { return _ended; });
    }

    bool has_ended() const
    {
        const std::lock_guard guard(_ended_lock);
        return _ended;
    }

    const lo_server server;
    const std::shared_ptr<OSCReceiverCore> core;
    WakeSignal wake; // readable once a stop is requested
    std::atomic<bool> _stop_requested{false};
    bool _running = false; // guarded by core->_lock
    // The sender of the datagram being dispatched, as its IP text; only the
    // thread that dispatches touches it.
    QString sender_ip;

private:
    mutable std::mutex _ended_lock;
    std::condition_variable _ended_changed;
    bool _ended = false;
};

namespace {

// The loop reads each datagram itself and notes its sender in the session
// before liblo decodes it, so the sender is that of the datagram at hand.
QString _source_ip(const OSCSession &session)
{
    return session.sender_ip;
}

// The handlers. Each one is called for a message of its address, counts it,
// and emits one signal while the receiver is armed.

void _start(OSCSession &session)
{
    session.core->_emit([](OSCSignals *s) { Q_EMIT s->start(); });
}

void _stop(OSCSession &session)
{
    session.core->_emit([](OSCSignals *s) { Q_EMIT s->stop(); });
}

void _reset(OSCSession &session)
{
    session.core->_emit([](OSCSignals *s) { Q_EMIT s->reset(); });
}

void _clear(OSCSession &session)
{
    session.core->_emit([](OSCSignals *s) { Q_EMIT s->clear(); });
}

void _mark(OSCSession &session, const char *types, lo_arg **argv, int argc)
{
    const QString sender_ip = _source_ip(session);
    const QVariantList arguments = osc_argument_values(types, argv, argc);
    session.core->_emit([&](OSCSignals *s) { Q_EMIT s->mark(sender_ip, arguments); });
}

void _qlab_go(OSCSession &session, const char *types, lo_arg **argv, int argc)
{
    if (argc < 1 || types == nullptr || argv == nullptr)
        return;
    const QString cue_number = qlab_cue_number(types[0], argv[0]);
    if (cue_number.isEmpty())
        return;
    const QString source_ip = _source_ip(session);
    session.core->_emit([&](OSCSignals *s) { Q_EMIT s->qlab_go(source_ip, cue_number); });
}

void _eos_cue_fire(OSCSession &session, const char *path)
{
    const std::optional<EosCue> cue = eos_cue_from_address(path);
    if (!cue)
        return;
    const QString source_ip = _source_ip(session);
    session.core->_emit(
        [&](OSCSignals *s) { Q_EMIT s->eos_cue_fire(source_ip, cue->cue_list, cue->cue_id); });
}

// liblo's one catch-all method: routes each message by its address.
int dispatch(const char *path, const char *types, lo_arg **argv, int argc, lo_message /*message*/,
             void *user_data)
{
    auto &session = *static_cast<OSCSession *>(user_data);
    if (path == nullptr || session._stop_requested.load())
        return 0;
    try {
        const OSCRoute route = route_for_address(path);
        if (route == OSCRoute::none)
            return 0; // not ours: dropped uncounted
        // The armed flag is read once per message, before it is counted, so
        // a change applies from the next message on.
        const bool armed = session.core->armed.load();
        session.core->_record_rx();
        if (!armed)
            return 0;
        switch (route) {
        case OSCRoute::start:
            _start(session);
            break;
        case OSCRoute::stop:
            _stop(session);
            break;
        case OSCRoute::reset:
            _reset(session);
            break;
        case OSCRoute::clear:
            _clear(session);
            break;
        case OSCRoute::mark:
            _mark(session, types, argv, argc);
            break;
        case OSCRoute::qlab_go:
            _qlab_go(session, types, argv, argc);
            break;
        case OSCRoute::eos_cue_fire:
            _eos_cue_fire(session, path);
            break;
        case OSCRoute::none:
            break;
        }
    } catch (...) {
        // Nothing may unwind through liblo; the message is lost, the loop goes on.
    }
    return 0;
}

void _build_dispatcher(OSCSession &session)
{
    // Bundle time tags are not waited for: every message is dispatched as its
    // datagram arrives.
    lo_server_enable_queue(session.server, 0, 1);
    if (lo_server_add_method(session.server, nullptr, nullptr, dispatch, &session) == nullptr)
        throw std::runtime_error("the OSC dispatcher could not be set up");
    // The loop polls the socket itself; a read must never block it.
    const int fd = lo_server_get_socket_fd(session.server);
    if (fd >= 0) {
        set_nonblocking(fd);
        // Room for a controller's burst while this thread waits for a core:
        // the default buffer holds about 256 small datagrams and drops the
        // rest. The system caps the size (Linux at net.core.rmem_max).
        set_receive_buffer(fd, RECEIVE_BUFFER_BYTES);
    }
}

void name_this_thread(const std::string &name)
{
    name_os_thread(name);
    // The OS may keep fewer characters; Qt's thread object keeps the whole name.
    QThread::currentThread()->setObjectName(QString::fromStdString(name));
}

// Notes the sender of a datagram in the session as its IP text; a flood from
// one sender formats it once.
class SenderText
{
public:
    void note(OSCSession &session, const sockaddr_storage &sender, socklen_t size)
    {
        if (size == last_size_ && size <= sizeof last_ && std::memcmp(&sender, &last_, size) == 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        const void *address = nullptr;
        if (sender.ss_family == AF_INET && size >= sizeof(sockaddr_in))
            address = &reinterpret_cast<const sockaddr_in &>(sender).sin_addr;
        else if (sender.ss_family == AF_INET6 && size >= sizeof(sockaddr_in6))
            address = &reinterpret_cast<const sockaddr_in6 &>(sender).sin6_addr;
        const bool known =
            address != nullptr && ::inet_ntop(sender.ss_family, address, text, sizeof text);
        session.sender_ip = source_ip_text(known ? text : nullptr);
        std::memcpy(&last_, &sender, std::min<std::size_t>(size, sizeof last_));
        last_size_ = size;
    }

private:
    sockaddr_storage last_{};
    socklen_t last_size_ = 0;
};

// A failed read that ends the loop: the socket itself is gone or unusable.
// Others (a pending error from an ICMP message, a short lack of memory) are
// cleared and the socket goes on receiving.
bool is_socket_failure(int error)
{
    return error == EBADF || error == ENOTSOCK || error == EINVAL || error == EFAULT;
}

// Reads and dispatches datagrams until a stop is requested. Returns the
// reason when the socket itself fails, else empty text. Whenever the socket
// is readable, every waiting datagram is read, in batches, before the loop
// polls again, so a burst is drained at the speed of the socket.
QString receive_loop(OSCSession &session)
{
    const int fd = lo_server_get_socket_fd(session.server);
    if (fd < 0)
        return QStringLiteral("the server has no socket");
    DatagramBatch batch;
    SenderText sender;
    while (!session._stop_requested.load()) {
        // A negative descriptor is ignored by poll.
        pollfd entries[2] = {{fd, POLLIN, 0}, {session.wake.fd(), POLLIN, 0}};
        pollfd &entry = entries[0];
        const int ready = ::poll(entries, 2, POLL_INTERVAL_MS);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return system_error_text(errno);
        }
        if (ready == 0 || entry.revents == 0)
            continue; // a time-out, or the wake-up: the loop condition decides
        if ((entry.revents & POLLNVAL) != 0)
            return QStringLiteral("the socket is no longer open");
        if ((entry.revents & POLLHUP) != 0)
            return QStringLiteral("the socket was shut down");
        while (!session._stop_requested.load()) {
            const int count = batch.read(fd);
            if (count < 0) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                if (error == EAGAIN || error == EWOULDBLOCK)
                    break; // drained
                if (is_socket_failure(error))
                    return system_error_text(error);
                // Reading the pending error clears it.
                int pending = 0;
                socklen_t size = sizeof pending;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size);
                break;
            }
            for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
                // An empty or cut datagram cannot be a whole OSC packet.
                if (batch.size(i) == 0 || batch.truncated(i))
                    continue;
                sender.note(session, batch.sender(i), batch.sender_size(i));
                // One that does not decode is dropped by liblo.
                lo_server_dispatch_data(session.server, batch.data(i), batch.size(i));
            }
            if (static_cast<std::size_t>(count) < DatagramBatch::SIZE)
                break; // fewer than asked for: nothing more is waiting
        }
    }
    return {};
}

void _run_server(const std::shared_ptr<OSCSession> &session, const std::string &name)
{
    OSCReceiverCore &core = *session->core;
    try {
        name_this_thread(name);
        {
            const std::lock_guard guard(core._lock);
            session->_running = true;
        }
        const QString failure = receive_loop(*session);
        if (!failure.isEmpty() && !session->_stop_requested.load())
            core._record_error(QStringLiteral("OSC receive loop stopped: ") + failure);
    } catch (...) {
        if (!session->_stop_requested.load())
            core._record_error(QStringLiteral("OSC receive loop stopped: unexpected failure"));
    }
    {
        const std::lock_guard guard(core._lock);
        session->_running = false;
    }
    session->mark_ended();
}

} // namespace

OSCReceiver::OSCReceiver(OSCSignals *signals, int default_port)
    : _core(std::make_shared<OSCReceiverCore>()), _port(default_port)
{
    _core->signals = signals;
}

OSCReceiver::~OSCReceiver()
{
    stop();
    // Close the gate: a worker left running emits nothing from here on, and
    // one that is emitting right now finishes before this returns.
    const std::lock_guard gate(_core->_emit_lock);
    _core->signals = nullptr;
}

void OSCReceiver::start(int port)
{
    stop();
    _port = port;
    _expected_running = true;

    const auto bind_failed = [this, port](const QString &reason) {
        _record_error(QStringLiteral("Could not bind UDP %1: %2").arg(port).arg(reason));
        throw OSCStartError(reason.toStdString());
    };
    if (port < 1 || port > 65535)
        bind_failed(QStringLiteral("port %1 is outside the range 1 to 65535").arg(port));
    if (const QString problem = bind_problem(port); !problem.isEmpty())
        bind_failed(problem);
    last_lo_error = LoError{};
    const lo_server created =
        lo_server_new_with_proto(std::to_string(port).c_str(), LO_UDP, capture_lo_error);
    if (created == nullptr)
        bind_failed(lo_bind_problem(port));

    std::shared_ptr<OSCSession> session;
    try {
        session = std::make_shared<OSCSession>(created, _core);
    } catch (...) {
        lo_server_free(created);
        throw OSCStartError("out of memory");
    }
    try {
        _build_dispatcher(*session);
    } catch (const std::exception &error) {
        throw OSCStartError(error.what());
    }
    server = session;
    try {
        thread = std::make_unique<std::thread>(_run_server, session,
                                               "Corvane-OSC-" + std::to_string(port));
    } catch (const std::exception &error) {
        // The server stays until the next stop; is_alive() is false, so the
        // supervisor starts the receiver again.
        throw OSCStartError(error.what());
    }
}

void OSCReceiver::stop()
{
    _expected_running = false;
    std::shared_ptr<OSCSession> session = std::exchange(server, nullptr);
    std::unique_ptr<std::thread> worker = std::exchange(thread, nullptr);
    if (session)
        session->request_stop();
    try {
        if (worker && worker->joinable()) {
            if (worker->get_id() != std::this_thread::get_id() && session &&
                session->wait_ended(WORKER_WAIT))
                worker->join();
            else
                worker->detach(); // it ends on its own and frees what it holds
        }
    } catch (...) {
        if (worker && worker->joinable())
            worker->detach();
    }
    // Dropping the last reference frees the server and closes its socket; a
    // worker still running holds its own reference and closes it at its end.
    session.reset();
}

void OSCReceiver::set_armed(bool armed)
{
    _core->armed.store(armed);
}

bool OSCReceiver::is_alive() const
{
    return _expected_running && thread != nullptr && server && !server->has_ended();
}

bool OSCReceiver::should_be_running() const
{
    return _expected_running;
}

OSCDiagnostics OSCReceiver::diagnostics() const
{
    const std::lock_guard guard(_core->_lock);
    OSCDiagnostics snapshot;
    snapshot.running = server && server->_running;
    snapshot.rx_count = _core->_rx_count;
    snapshot.last_rx_epoch = _core->_last_rx_epoch;
    snapshot.last_error = _core->_last_error;
    snapshot.error_count = _core->_error_count;
    return snapshot;
}

int OSCReceiver::port() const
{
    return _port;
}

void OSCReceiver::_record_error(const QString &message)
{
    _core->_record_error(message);
}

OSCDatagramDispatcher::OSCDatagramDispatcher(OSCSignals *signals)
    : _core(std::make_shared<OSCReceiverCore>())
{
    _core->signals = signals;
    last_lo_error = LoError{};
    const lo_server created = lo_server_new_with_proto(nullptr, LO_UDP, capture_lo_error);
    if (created == nullptr)
        throw OSCStartError(lo_bind_problem(0).toStdString());
    try {
        _session = std::make_shared<OSCSession>(created, _core);
    } catch (...) {
        lo_server_free(created);
        throw OSCStartError("out of memory");
    }
    try {
        _build_dispatcher(*_session);
    } catch (const std::exception &error) {
        throw OSCStartError(error.what());
    }
}

OSCDatagramDispatcher::~OSCDatagramDispatcher() = default;

void OSCDatagramDispatcher::set_armed(bool armed)
{
    _core->armed.store(armed);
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
    return lo_server_dispatch_data(_session->server, bytes.data(), bytes.size()) >= 0;
}

OSCDiagnostics OSCDatagramDispatcher::diagnostics() const
{
    const std::lock_guard guard(_core->_lock);
    OSCDiagnostics snapshot;
    snapshot.rx_count = _core->_rx_count;
    snapshot.last_rx_epoch = _core->_last_rx_epoch;
    snapshot.last_error = _core->_last_error;
    snapshot.error_count = _core->_error_count;
    return snapshot;
}

} // namespace corvane
