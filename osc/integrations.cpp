#include "osc/integrations.h"

#include "base/console.h"
#include "osc/liblo_error.h"

#include <lo/lo.h>

#include <QByteArray>

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#endif

namespace corvane {

namespace {

struct OutgoingMessage
{
    const char *address;
    std::optional<std::int32_t> argument;
};

constexpr std::array<OutgoingMessage, 2> WITHDRAW_MESSAGES{{
    {"/ignore/go/number", std::nullopt},
    {"/udpKeepAlive", 0},
}};

std::array<OutgoingMessage, 3> refresh_messages(int reply_port)
{
    return {{
        {"/udpReplyPort", reply_port},
        {"/udpKeepAlive", 1},
        {"/listen/go/number", std::nullopt},
    }};
}

// The main thread must never wait on a send, and a child process (the mail
// handoff) must not inherit the socket, so forgetting a client releases it.
void make_socket_nonblocking_and_private(int fd)
{
#ifndef _WIN32
    if (fd < 0)
        return;
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0)
        ::fcntl(fd, F_SETFL, status | O_NONBLOCK);
    const int descriptor_flags = ::fcntl(fd, F_GETFD);
    if (descriptor_flags >= 0)
        ::fcntl(fd, F_SETFD, descriptor_flags | FD_CLOEXEC);
#else
    Q_UNUSED(fd);
#endif
}

bool is_ipv4_address(const QByteArray &host)
{
    in_addr parsed{};
    return !host.contains('\0') && ::inet_pton(AF_INET, host.constData(), &parsed) == 1;
}

} // namespace

// One UDP socket of its own (bound by the system to a free port on all IPv4
// interfaces) and one destination. Every message goes out from that socket in
// a datagram of its own.
class QLabSubscriptionManager::Client
{
public:
    // Takes ownership of both handles.
    Client(lo_server server, lo_address target, QString destination)
        : _server(server), _target(target), _destination(std::move(destination))
    {
    }
    ~Client()
    {
        lo_address_free(_target);
        lo_server_free(_server);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Null, with `error` set, when the host is not an IPv4 address, the port
    // is outside 1..65535, or the system gives no socket.
    static std::shared_ptr<Client> open(const QString &host, int port, QString &error)
    {
        const QByteArray host_bytes = host.toUtf8();
        if (host.isEmpty()) {
            error = QStringLiteral("no QLab host address is set");
            return {};
        }
        if (!is_ipv4_address(host_bytes)) {
            // A NUL would cut the exception's text short.
            QString shown = host;
            shown.replace(QChar(0), QChar::ReplacementCharacter);
            error = QStringLiteral("\"%1\" is not an IPv4 address").arg(shown);
            return {};
        }
        if (port < 1 || port > 65535) {
            error = QStringLiteral("QLab port %1 is not between 1 and 65535").arg(port);
            return {};
        }
        // Port "0" lets the system pick a free port from its ephemeral range.
        std::optional<LibloError> create_error;
        lo_server server = new_udp_server("0", create_error);
        if (server == nullptr) {
            error = QStringLiteral("could not open a UDP socket: %1")
                        .arg(create_error ? create_error->text() : QStringLiteral("unknown error"));
            return {};
        }
        make_socket_nonblocking_and_private(lo_server_get_socket_fd(server));
        lo_address target =
            lo_address_new(host_bytes.constData(), QByteArray::number(port).constData());
        if (target == nullptr) {
            lo_server_free(server);
            error = QStringLiteral("could not set up the address %1:%2").arg(host).arg(port);
            return {};
        }
        return std::make_shared<Client>(server, target,
                                        QStringLiteral("%1:%2").arg(host).arg(port));
    }

    // Sends the messages in order and stops at the first that cannot be
    // sent; returns its error text, or nothing when all went out.
    std::optional<QString> send_in_order(std::span<const OutgoingMessage> messages)
    {
        for (const OutgoingMessage &message : messages) {
            if (std::optional<QString> failure = send(message))
                return failure;
        }
        return std::nullopt;
    }

private:
    std::optional<QString> send(const OutgoingMessage &message)
    {
        const auto failure = [&](const QString &reason) {
            return QStringLiteral("could not send %1 to %2: %3")
                .arg(QLatin1String(message.address), _destination, reason);
        };
        lo_message built = lo_message_new();
        if (built == nullptr)
            return failure(QStringLiteral("out of memory"));
        if (message.argument && lo_message_add_int32(built, *message.argument) != 0) {
            lo_message_free(built);
            return failure(QStringLiteral("out of memory"));
        }
        const int sent = lo_send_message_from(_target, _server, message.address, built);
        lo_message_free(built);
        if (sent >= 0)
            return std::nullopt;
        const char *reason = lo_address_errstr(_target);
        return failure(reason != nullptr ? QString::fromLocal8Bit(reason)
                                         : QStringLiteral("unknown error"));
    }

    lo_server _server;
    lo_address _target;
    QString _destination; // "ip:port", for error texts
};

QLabSubscriptionManager::QLabSubscriptionManager(const Clocks &clocks) : _wall_ms(clocks.wall_ms)
{
}

QLabSubscriptionManager::~QLabSubscriptionManager() = default;

void QLabSubscriptionManager::configure(const QString &new_ip, int new_port, int new_reply_port)
{
    const QString host = new_ip.trimmed();
    bool unchanged = false;
    {
        const std::lock_guard guard(_lock);
        unchanged =
            active && client && ip == host && port == new_port && reply_port == new_reply_port;
    }
    if (unchanged) {
        refresh();
        return;
    }

    // The new client is opened before the old one is withdrawn and released,
    // so the system cannot hand the old local port straight back: QLab sees
    // a new client. The withdrawal still goes out first.
    QString failure;
    std::shared_ptr<Client> created = Client::open(host, new_port, failure);
    stop();
    {
        const std::lock_guard guard(_lock);
        ip = host;
        port = new_port;
        reply_port = new_reply_port;
        client = created;
        active = created != nullptr;
        if (active)
            last_error.clear();
    }
    if (!created)
        throw QLabConfigureError(failure.toStdString());
    refresh();
}

bool QLabSubscriptionManager::refresh()
{
    std::shared_ptr<Client> current;
    int current_reply_port = 0;
    {
        const std::lock_guard guard(_lock);
        if (!active || !client)
            return false;
        current = client;
        current_reply_port = reply_port;
    }

    const std::optional<QString> failure =
        current->send_in_order(refresh_messages(current_reply_port));
    if (failure) {
        {
            const std::lock_guard guard(_lock);
            last_error = *failure;
        }
        print_line(QStringLiteral("[QLab] Subscription refresh failed: ") + *failure);
        return false;
    }

    const std::lock_guard guard(_lock);
    last_refresh_epoch = static_cast<double>(_wall_ms()) / 1000.0;
    last_error.clear();
    ++refresh_count;
    return true;
}

void QLabSubscriptionManager::stop()
{
    std::shared_ptr<Client> current;
    {
        const std::lock_guard guard(_lock);
        if (active)
            current = client;
    }
    // A withdrawal that cannot be sent leaves no trace: the client goes anyway.
    if (current)
        current->send_in_order(WITHDRAW_MESSAGES);

    const std::lock_guard guard(_lock);
    client.reset();
    active = false;
}

QLabDiagnostics QLabSubscriptionManager::diagnostics() const
{
    const std::lock_guard guard(_lock);
    return QLabDiagnostics{active,     ip,           port, reply_port, last_refresh_epoch,
                           last_error, refresh_count};
}

} // namespace corvane
