#include "osc/osc_receiver.h"

#include "osc/osc_dispatch.h"
#include "osc/osc_rules.h"
#include "osc/receiver_platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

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
QString lo_bind_problem(int port, const std::optional<LibloError> &error)
{
    if (!error)
        return QStringLiteral("the OSC server could not be created");
    if (error->number == LO_NOPORT) // liblo's word for "bind failed"
        return port_in_use_text(port);
    return error->text();
}

} // namespace

OSCSignals::OSCSignals(QObject *parent) : QObject(parent)
{
}

// One start: the dispatching server, the wake-up of its loop, and whether its
// worker runs and has ended. The worker and the receiver share it; the last
// owner frees the server, which closes the socket.
struct OSCSession
{
    explicit OSCSession(std::shared_ptr<OSCDispatchServer> _server) : server(std::move(_server)) {}

    // Asks the loop to end: it sees the flag at once when the wake-up
    // descriptor exists, else within one poll interval.
    void request_stop()
    {
        server->_stop_requested.store(true);
        wake.raise();
    }

    bool stop_requested() const { return server->_stop_requested.load(); }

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

    const std::shared_ptr<OSCDispatchServer> server;
    WakeSignal wake; // readable once a stop is requested
    std::atomic<bool> _running{false};

private:
    mutable std::mutex _ended_lock;
    std::condition_variable _ended_changed;
    bool _ended = false;
};

namespace {

// Notes the sender of a datagram in the session as its IP text; a flood from
// one sender formats it once.
class SenderText
{
public:
    void note(OSCSession &session, const sockaddr_storage &sender, socklen_t size)
    {
        if (size == _last_size && size <= sizeof _last && std::memcmp(&sender, &_last, size) == 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        const void *address = nullptr;
        int port = 0;
        if (sender.ss_family == AF_INET && size >= sizeof(sockaddr_in)) {
            address = &reinterpret_cast<const sockaddr_in &>(sender).sin_addr;
            port = ntohs(reinterpret_cast<const sockaddr_in &>(sender).sin_port);
        } else if (sender.ss_family == AF_INET6 && size >= sizeof(sockaddr_in6)) {
            address = &reinterpret_cast<const sockaddr_in6 &>(sender).sin6_addr;
            port = ntohs(reinterpret_cast<const sockaddr_in6 &>(sender).sin6_port);
        }
        const bool known =
            address != nullptr && ::inet_ntop(sender.ss_family, address, text, sizeof text);
        session.server->sender_ip = source_ip_text(known ? text : nullptr);
        session.server->sender_port = port;
        std::memcpy(&_last, &sender, std::min<std::size_t>(size, sizeof _last));
        _last_size = size;
    }

private:
    sockaddr_storage _last{};
    socklen_t _last_size = 0;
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
    const int fd = session.server->socket_fd();
    if (fd < 0)
        return QStringLiteral("the server has no socket");
    DatagramBatch batch;
    SenderText sender;
    while (!session.stop_requested()) {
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
        while (!session.stop_requested()) {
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
                session.server->dispatch(batch.data(i), batch.size(i));
            }
            if (static_cast<std::size_t>(count) < DatagramBatch::SIZE)
                break; // fewer than asked for: nothing more is waiting
        }
    }
    return {};
}

void _run_server(const std::shared_ptr<OSCSession> &session, const std::string &name)
{
    OSCReceiverState &state = *session->server->state;
    try {
        name_this_thread(name);
        session->_running.store(true);
        const QString failure = receive_loop(*session);
        if (!failure.isEmpty() && !session->stop_requested())
            state._record_error(QStringLiteral("OSC receive loop stopped: ") + failure);
    } catch (...) {
        if (!session->stop_requested())
            state._record_error(QStringLiteral("OSC receive loop stopped: unexpected failure"));
    }
    session->_running.store(false);
    session->mark_ended();
}

} // namespace

OSCReceiver::OSCReceiver(OSCSignals *signals, int default_port, const Clocks &clocks)
    : _state(std::make_shared<OSCReceiverState>(signals, clocks.wall_ms, clocks.monotonic_seconds)),
      _port(default_port)
{
}

OSCReceiver::~OSCReceiver()
{
    stop();
    // Close the gate: a worker left running emits nothing from here on, and
    // one that is emitting right now finishes before this returns.
    _state->close_gate();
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
    std::optional<LibloError> create_error;
    std::shared_ptr<OSCDispatchServer> created =
        OSCDispatchServer::open(port, _state, create_error);
    if (!created)
        bind_failed(lo_bind_problem(port, create_error));
    // The loop polls the socket itself; a read must never block it.
    const int fd = created->socket_fd();
    if (fd >= 0) {
        set_nonblocking(fd);
        // Room for a controller's burst while this thread waits for a core:
        // the default buffer holds about 256 small datagrams and drops the
        // rest. The system caps the size (Linux at net.core.rmem_max).
        set_receive_buffer(fd, RECEIVE_BUFFER_BYTES);
    }
    std::shared_ptr<OSCSession> session;
    try {
        session = std::make_shared<OSCSession>(std::move(created));
    } catch (...) {
        throw OSCStartError("out of memory");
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
    _state->armed.store(armed);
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
    OSCDiagnostics snapshot = _state->diagnostics();
    snapshot.running = server && server->_running.load();
    return snapshot;
}

int OSCReceiver::port() const
{
    return _port;
}

void OSCReceiver::_record_error(const QString &message)
{
    _state->_record_error(message);
}

} // namespace corvane
