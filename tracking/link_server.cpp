#include "tracking/link_server.h"

#include "base/clocks.h"
#include "base/network_settings.h"
#include "base/tracking_settings.h"
#include "tracking/link_protocol.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace corvane {

namespace {

std::int64_t system_wall_ms()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString text_of(const std::string &message)
{
    return QString::fromUtf8(message.data(), qsizetype(message.size()));
}

QString plain_peer(const QWebSocket &socket)
{
    QString text = socket.peerAddress().toString();
    if (text.startsWith(QStringLiteral("::ffff:")))
        text = text.mid(7);
    return text;
}

LinkServerOptions with_defaults(LinkServerOptions options)
{
    if (!options.wall_ms)
        options.wall_ms = system_wall_ms;
    if (!options.monotonic_ms)
        options.monotonic_ms = steady_ms;
    return options;
}

LinkServerOptions settings_file_options()
{
    LinkServerOptions options;
    options.key = tracking_key_for_serving(network_settings_path()).toUtf8();
    return options;
}

} // namespace

LinkServer::LinkServer(QObject *parent) : LinkServer(settings_file_options(), parent)
{
}

LinkServer::LinkServer(LinkServerOptions options, QObject *parent)
    : WebLink(parent), _options(with_defaults(std::move(options)))
{
    _heartbeat = new QTimer(this);
    _heartbeat->setInterval(LINK_HEARTBEAT_MS);
    connect(_heartbeat, &QTimer::timeout, this, &LinkServer::_tick);
}

LinkServer::~LinkServer()
{
    shut();
}

QString LinkServer::path() const
{
    return QString::fromLatin1(TRACK_PATH);
}

void LinkServer::_count()
{
    const auto paired = std::count_if(_connections.begin(), _connections.end(),
                                      [](const Connection &c) { return c.paired; });
    _paired_count = static_cast<int>(paired);
    _unpaired_count = static_cast<int>(_connections.size()) - static_cast<int>(paired);
}

void LinkServer::accept(QWebSocket *socket)
{
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(LINK_REQUEST_LIMIT);
    socket->setMaxAllowedIncomingMessageSize(LINK_REQUEST_LIMIT);
    // A full share of connections not yet paired: the oldest goes (a
    // backup proves the key within a round trip; a connection that has
    // held its place longest is the least likely to), of the newcomer's
    // own address when it holds its share, else of the address that holds
    // the most, so that one device cannot keep another from pairing.
    const QString peer = plain_peer(*socket);
    if (QWebSocket *oldest = _giving_way(
            false, peer, _options.max_unpaired_per_address, _options.max_unpaired,
            [](const Connection &a, const Connection &b) { return a.opened_ms < b.opened_ms; }))
        _close(oldest, QStringLiteral("Too many connections not paired"));
    Connection connection;
    connection.socket = socket;
    connection.tcp = socket->findChild<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly);
    connection.peer = peer;
    connection.challenge = new_link_challenge();
    connection.opened_ms = _options.monotonic_ms();
    connection.heard_ms = connection.opened_ms;
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { _drop(socket); });
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { _received(socket, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket] {
        const Connection *c = _find(socket);
        if (c && !c->paired)
            _close(socket, QStringLiteral("Not paired"));
    });
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket] {
        Connection *c = _find(socket);
        if (!c || socket->bytesToWrite() > 0)
            return;
        c->show_on_its_way = false;
        if (c->resync_wanted)
            _serve_resync(*c);
    });
    // Each change goes out at once, not held back for the acknowledgement
    // of the last small message (a clock answer, a heartbeat). And after
    // the WebSocket's own reading, which answers pings with pongs: a peer
    // that pings and never reads is closed once they pile up.
    if (connection.tcp) {
        connection.tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(connection.tcp, &QIODevice::readyRead, this,
                [this, socket] { _check_backlog(socket); });
    }
    _connections.push_back(std::move(connection));
    _count();
    socket->sendTextMessage(text_of(link_hello_message(_connections.back().challenge)));
    if (!_heartbeat->isActive())
        _heartbeat->start();
}

void LinkServer::set_key(const QByteArray &key)
{
    if (key == _options.key)
        return;
    _options.key = key;
    std::vector<QWebSocket *> sockets;
    for (const Connection &c : _connections)
        sockets.push_back(c.socket);
    for (QWebSocket *socket : sockets)
        _close(socket, QStringLiteral("Pairing key changed"));
}

void LinkServer::_received(QWebSocket *socket, const QString &text)
{
    Connection *connection = _find(socket);
    if (!connection)
        return;
    const auto message = read_backup_message(text.toUtf8());
    if (!connection->paired) {
        // Before it is paired, a connection may only prove the key.
        if (!message || message->kind != BackupKind::auth) {
            _close(socket, QStringLiteral("Not paired"));
            return;
        }
        _pair(*connection, message->challenge, message->proof);
        return;
    }
    connection->heard_ms = _options.monotonic_ms();
    if (!message)
        return;
    switch (message->kind) {
    case BackupKind::auth:
        break;
    case BackupKind::resync:
        _serve_resync(*connection);
        break;
    case BackupKind::clock:
        _send(*connection,
              text_of(link_clock_reply(message->t, _options.monotonic_ms(), _options.wall_ms())));
        break;
    case BackupKind::taken_over: {
        const QString peer = plain_peer(*socket);
        _send(*connection, text_of(link_noted_message()));
        Q_EMIT taken_over(message->by, peer, message->at_ms, message->link_port);
        break;
    }
    }
}

void LinkServer::_pair(Connection &connection, const QByteArray &challenge, const QByteArray &proof)
{
    QWebSocket *socket = connection.socket;
    if (_options.key.isEmpty() || !same_proof(proof, link_proof(_options.key, LinkSide::backup,
                                                                connection.challenge, challenge))) {
        _close(socket, QStringLiteral("Not paired"));
        return;
    }
    const QByteArray welcome =
        link_proof(_options.key, LinkSide::main, connection.challenge, challenge);
    // A full house of backups: the one heard from least recently makes room
    // (a backup's link that is gone without a word holds no place), of this
    // backup's own address when it holds its share, else of the address
    // that holds the most.
    if (QWebSocket *quietest = _giving_way(
            true, connection.peer, _options.max_backups_per_address, _options.max_backups,
            [](const Connection &a, const Connection &b) { return a.heard_ms < b.heard_ms; }))
        _close(quietest, QStringLiteral("Replaced by another backup"));
    Connection *paired = _find(socket);
    if (!paired)
        return;
    paired->paired = true;
    _count();
    paired->heard_ms = _options.monotonic_ms();
    _send(*paired, text_of(link_welcome_message(welcome)));
    // Before the window's first whole show there is nothing to send: it
    // goes to every backup when it comes.
    if ((paired = _find(socket)) && _last)
        _send_show(*paired);
}

void LinkServer::publish(const std::shared_ptr<const ShowSnapshot> &snapshot)
{
    // Only a snapshot with the whole show can be told apart from the last.
    if (!snapshot || !snapshot->full)
        return;
    std::vector<QWebSocket *> paired;
    for (const Connection &c : _connections) {
        if (c.paired)
            paired.push_back(c.socket);
    }
    if (!_last) {
        _last = snapshot;
        for (QWebSocket *socket : paired) {
            if (Connection *c = _find(socket))
                _send_show(*c);
        }
        return;
    }
    const std::vector<std::string> messages =
        link_change_messages(_seq, *_last, *snapshot, _options.wall_ms(), _mono_offset());
    _last = snapshot;
    for (const std::string &message : messages) {
        const QString text = text_of(message);
        // By socket: a send past the cap drops that backup.
        for (QWebSocket *socket : paired) {
            if (Connection *c = _find(socket))
                _send(*c, text);
        }
    }
}

void LinkServer::shut()
{
    _heartbeat->stop();
    std::vector<Connection> connections;
    connections.swap(_connections);
    _count();
    for (const Connection &connection : connections) {
        connection.socket->disconnect(this);
        connection.socket->abort();
        delete connection.socket;
    }
}

void LinkServer::_serve_resync(Connection &connection)
{
    const std::int64_t now = _options.monotonic_ms();
    if (!_last) {
        connection.resync_wanted = false;
        return;
    }
    // One whole show on its way at a time, and not more often than the
    // interval: a burst of requests is one show.
    if (connection.show_on_its_way || now - connection.show_sent_ms < RESYNC_INTERVAL_MS) {
        connection.resync_wanted = true;
        return;
    }
    _send_show(connection);
}

void LinkServer::_send_show(Connection &connection)
{
    connection.resync_wanted = false;
    connection.show_on_its_way = true;
    connection.show_sent_ms = _options.monotonic_ms();
    const std::string message = link_show_message(_seq, *_last, _options.wall_ms(), _mono_offset());
    _show_bytes = message.size();
    _send(connection, text_of(message));
}

void LinkServer::_send(Connection &connection, const QString &text)
{
    QWebSocket *socket = connection.socket;
    socket->sendTextMessage(text);
    _check_backlog(socket);
}

bool LinkServer::_check_backlog(QWebSocket *socket)
{
    const Connection *connection = _find(socket);
    if (!connection)
        return false;
    const qint64 limit = connection->paired
                             ? _options.backlog_limit + static_cast<qint64>(_show_bytes)
                             : UNPAIRED_BACKLOG_LIMIT;
    if (socket->bytesToWrite() <= limit)
        return true;
    // It does not read what it is sent: it goes, and a backup opens the
    // link again and gets the whole show.
    _notice(plain_peer(*socket), QStringLiteral("Did not read what it was sent"));
    socket->disconnect(this);
    socket->abort();
    _drop(socket);
    return false;
}

void LinkServer::_tick()
{
    if (_connections.empty()) {
        _heartbeat->stop();
        return;
    }
    const std::int64_t now = _options.monotonic_ms();
    std::vector<QWebSocket *> late, paired;
    for (const Connection &c : _connections) {
        if (!c.paired && now - c.opened_ms >= _options.pairing_ms)
            late.push_back(c.socket);
        else if (c.paired)
            paired.push_back(c.socket);
    }
    for (QWebSocket *socket : late)
        _close(socket, QStringLiteral("Not paired"));
    const QString beat = text_of(link_beat_message(_seq, _options.wall_ms(), now));
    for (QWebSocket *socket : paired) {
        Connection *c = _find(socket);
        if (c && c->resync_wanted)
            _serve_resync(*c);
        if ((c = _find(socket)))
            _send(*c, beat);
    }
}

std::int64_t LinkServer::_mono_offset() const
{
    return _options.monotonic_ms() - _options.wall_ms();
}

void LinkServer::_notice(const QString &peer, const QString &why)
{
    const std::int64_t now = _options.monotonic_ms();
    auto it = std::find_if(_notices.begin(), _notices.end(),
                           [&why](const Notice &n) { return n.why == why; });
    if (it == _notices.end()) {
        _notices.push_back(Notice{why, now - LINK_NOTICE_MS, 0});
        it = _notices.end() - 1;
    }
    ++it->count;
    if (now - it->told_ms < LINK_NOTICE_MS)
        return;
    const int count = it->count;
    it->count = 0;
    it->told_ms = now;
    Q_EMIT dropped(peer, why, count);
}

LinkServer::Connection *LinkServer::_find(QWebSocket *socket)
{
    const auto it = std::find_if(_connections.begin(), _connections.end(),
                                 [socket](const Connection &c) { return c.socket == socket; });
    return it == _connections.end() ? nullptr : &*it;
}

bool LinkServer::_forget(QWebSocket *socket)
{
    const bool on_it = std::erase_if(_connections, [socket](const Connection &c) {
                           return c.socket == socket;
                       }) > 0;
    if (on_it)
        _count();
    return on_it;
}

QWebSocket *LinkServer::_giving_way(
    bool paired, const QString &peer, int per_address, int total,
    const std::function<bool(const Connection &, const Connection &)> &before) const
{
    std::vector<const Connection *> held;
    for (const Connection &c : _connections) {
        if (c.paired == paired && c.socket)
            held.push_back(&c);
    }
    const auto of = [&held](const QString &address) {
        return static_cast<int>(std::count_if(
            held.begin(), held.end(), [&address](const auto *c) { return c->peer == address; }));
    };
    const auto first_of = [&](const std::function<bool(const Connection &)> &which) {
        const Connection *first = nullptr;
        for (const Connection *c : held) {
            if (which(*c) && (!first || before(*c, *first)))
                first = c;
        }
        return first ? first->socket : nullptr;
    };
    if (of(peer) >= per_address)
        return first_of([&peer](const Connection &c) { return c.peer == peer; });
    if (static_cast<int>(held.size()) < total)
        return nullptr;
    int most = 0;
    for (const Connection *c : held)
        most = std::max(most, of(c->peer));
    return first_of([&](const Connection &c) { return of(c.peer) == most; });
}

void LinkServer::_close(QWebSocket *socket, const QString &reason)
{
    if (!_find(socket))
        return;
    _notice(plain_peer(*socket), reason);
    socket->disconnect(this);
    _forget(socket);
    // On the next turn of the loop: the socket may be in the middle of
    // reading (or of its opening) now.
    QMetaObject::invokeMethod(
        socket,
        [socket, reason] {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
            socket->deleteLater();
        },
        Qt::QueuedConnection);
}

void LinkServer::_drop(QWebSocket *socket)
{
    if (!_forget(socket))
        return;
    socket->disconnect(this);
    socket->deleteLater();
}

} // namespace corvane
