#include "web/web_connection.h"

#include "base/clocks.h"
#include "web/cause_lines.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>

#include <map>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <sys/ioctl.h>
#include <sys/socket.h>
#if defined(Q_OS_LINUX)
#include <linux/sockios.h>
#endif
#endif

namespace corvane {

namespace {

// What may wait unsent on a connection before the next request on it is
// read: a client that asks and asks without reading the answers gets no
// more until it reads.
constexpr qint64 ANSWER_BACKLOG = 256 * 1024;

} // namespace

qint64 system_unsent(const QTcpSocket *socket)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return 0;
    const auto descriptor = socket->socketDescriptor();
    if (descriptor < 0)
        return 0;
#if defined(Q_OS_LINUX)
    int queued = 0;
    if (::ioctl(static_cast<int>(descriptor), SIOCOUTQ, &queued) == 0 && queued > 0)
        return queued;
#elif defined(Q_OS_DARWIN)
    int queued = 0;
    socklen_t size = sizeof(queued);
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_NWRITE, &queued, &size) == 0 &&
        queued > 0)
        return queued;
#endif
    return 0;
}

QHostAddress plain_address(const QHostAddress &address)
{
    bool ipv4 = false;
    const quint32 value = address.toIPv4Address(&ipv4);
    return ipv4 ? QHostAddress(value) : address;
}

WebConnection::WebConnection(QTcpSocket *socket, WebTcpServer *server)
    : QObject(socket), _socket(socket), _server(server),
      _peer(plain_address(socket->peerAddress())), _since_ms(steady_ms())
{
    // A request and its body at most (more is refused as it arrives), so
    // the socket always reads on and sees its client go.
    const RequestLimits &limits = server->request_limits();
    socket->setReadBufferSize(limits.max_head + limits.max_body + 1);
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &WebConnection::_time_out);
    // Connected before Qt's server connects its own: this guard sees every
    // byte first.
    connect(socket, &QIODevice::readyRead, this, &WebConnection::_read);
    connect(socket, &QIODevice::bytesWritten, this, &WebConnection::_written);
    connect(socket, &QAbstractSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState state) { _state_changed(state); });
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    _timer.start(server->limits().idle_ms);
}

WebConnection *WebConnection::of(const QTcpSocket *socket)
{
    return socket ? socket->findChild<WebConnection *>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

bool WebConnection::evictable() const
{
    return _phase == Phase::Waiting || _phase == Phase::Reading || _phase == Phase::Closing;
}

qint64 WebConnection::eviction_rank() const
{
    // Those already ending go first, whatever their age.
    return _phase == Phase::Closing ? _since_ms - (qint64(1) << 40) : _since_ms;
}

void WebConnection::_read()
{
    if (_phase == Phase::Closing) {
        _drop_input();
        return;
    }
    if (_phase != Phase::Waiting && _phase != Phase::Reading)
        return; // Qt's server reads this request
    if (_socket->isTransactionStarted())
        _socket->rollbackTransaction(); // what was held back, to read again
    const qint64 available = _socket->bytesAvailable();
    if (available == 0)
        return;
    if (_phase == Phase::Waiting) {
        _phase = Phase::Reading;
        _since_ms = steady_ms();
        _timer.start(_server->limits().request_ms);
    }
    const QByteArray bytes = _socket->peek(available);
    const HeadReading reading = read_request_head(bytes, _server->request_limits());
    if (reading.state == HeadReading::State::Refused) {
        refuse(reading.status);
        return;
    }
    if (reading.state == HeadReading::State::Incomplete) {
        _hold_back();
        return;
    }
    const RequestHead &head = reading.head;
    const bool websocket = head.opens_websocket();
    int status = request_refusal(head, _server->request_limits());
    if (status == 0 && !host_allowed(head.host, _server->allowed_hosts)) {
        // Nothing is served to a request meant for another site: a page of
        // it whose name was made to point here (DNS rebinding).
        status = 421;
        _server->report(QStringLiteral("host"),
                        QStringLiteral("Web view: a request from %1 named a host that is not "
                                       "this machine; such requests are refused (421). A name "
                                       "the screens use may be added to web_view/allowed_hosts "
                                       "in the settings file.")
                            .arg(_peer.toString()));
    }
    if (status == 0 && websocket)
        status = websocket_refusal(head, _server->websocket_paths);
    if (status == 403) {
        _server->report(QStringLiteral("origin"),
                        QStringLiteral("Web view: a page of another web site (opened at %1) "
                                       "asked for the live view; such requests are refused.")
                            .arg(_peer.toString()));
    }
    if (status != 0) {
        refuse(status, head.is_head_request());
        return;
    }
    // The whole request, its body included, and room to answer it.
    if (available < head.size + head.content_length || _socket->bytesToWrite() > ANSWER_BACKLOG) {
        _hold_back();
        return;
    }
    // Qt's server reads it now, in its own slot for this same signal.
    _last = !head.keeps_alive();
    if (websocket) {
        // Until it is a page: Qt's WebSocket server has every byte of the
        // opening, so this takes no time unless something went wrong.
        _phase = Phase::Upgrading;
        _timer.start(_server->limits().request_ms);
    } else {
        _phase = Phase::Handed;
        _timer.stop();
    }
}

void WebConnection::_hold_back()
{
    _socket->startTransaction();
    _socket->skip(_socket->bytesAvailable());
}

void WebConnection::_drop_input()
{
    if (_socket->isTransactionStarted())
        _socket->commitTransaction();
    _socket->skip(_socket->bytesAvailable());
}

void WebConnection::answered()
{
    if (_phase != Phase::Handed)
        return;
    if (_last) {
        _close_after_answer();
        return;
    }
    _phase = Phase::Waiting;
    _since_ms = steady_ms();
    _timer.start(_server->limits().idle_ms);
}

void WebConnection::refuse(int status, bool head_request)
{
    _phase = Phase::Closing;
    _drop_input();
    _socket->write(refusal_answer(status, head_request));
    _close_after_answer();
}

void WebConnection::evict()
{
    if (_phase == Phase::Reading) {
        _drop_input();
        _socket->write(refusal_answer(408));
        _socket->flush();
    }
    _phase = Phase::Closing;
    _socket->abort();
}

void WebConnection::_close_after_answer()
{
    _phase = Phase::Closing;
    _since_ms = steady_ms();
    _socket->flush();
    if (_socket->bytesToWrite() == 0)
        _shut_writing();
    else
        _timer.start(_server->limits().idle_ms); // while the answer makes headway
}

void WebConnection::_shut_writing()
{
    // The answer has gone: close the writing side and read on until the
    // client closes too (it has the whole answer by then), for a while. A
    // connection closed with unread input would be reset, and a reset can
    // take the answer with it before the client reads it.
    _shut = true;
    if (_socket->state() == QAbstractSocket::ConnectedState) {
#if defined(Q_OS_WIN)
        ::shutdown(static_cast<SOCKET>(_socket->socketDescriptor()), SD_SEND);
#else
        ::shutdown(static_cast<int>(_socket->socketDescriptor()), SHUT_WR);
#endif
    }
    _timer.start(_server->limits().linger_ms);
}

void WebConnection::_written()
{
    switch (_phase) {
    case Phase::Waiting:
        // An answer on its way: the connection is not idle while it moves.
        _timer.start(_server->limits().idle_ms);
        break;
    case Phase::Reading:
        // A request held back until its client read what it was sent: read
        // again, through the signal, so that Qt's server reads it too once
        // it is let through.
        if (_socket->bytesToWrite() <= ANSWER_BACKLOG)
            QMetaObject::invokeMethod(_socket, &QIODevice::readyRead, Qt::QueuedConnection);
        break;
    case Phase::Closing:
        if (!_shut) {
            if (_socket->bytesToWrite() == 0)
                _shut_writing();
            else
                _timer.start(_server->limits().idle_ms);
        }
        break;
    case Phase::Handed:
    case Phase::Upgrading:
        break;
    }
}

void WebConnection::_time_out()
{
    switch (_phase) {
    case Phase::Waiting:
        if (_socket->bytesToWrite() > 0)
            _socket->abort(); // its client does not read its answer
        else
            _socket->disconnectFromHost();
        break;
    case Phase::Reading:
        refuse(408);
        break;
    case Phase::Upgrading:
        if (_socket->parent() == _server) // never became a page
            _socket->abort();
        break;
    case Phase::Handed:
    case Phase::Closing:
        _socket->abort();
        break;
    }
}

void WebConnection::_state_changed(int state)
{
    // Qt's server hangs up, without a word, on a request it cannot parse;
    // this guard hands it only requests it can, but should one slip
    // through, the client is still told.
    if (state == QAbstractSocket::ClosingState && _phase == Phase::Handed &&
        _socket->isTransactionStarted()) {
        _socket->rollbackTransaction();
        _phase = Phase::Closing;
        _socket->write(refusal_answer(400));
    }
}

WebTcpServer::WebTcpServer(const WebViewLimits &limits, CauseLines &console, QObject *parent)
    : QTcpServer(parent), _limits(limits), _console(console), _turned_away(new QObject(this))
{
    // Room in the system's queue for a burst of new connections (a flood,
    // or every screen reconnecting at once): a connection beyond it waits a
    // second or more before its client tries again (Qt asks for 50).
    setListenBacklogSize(std::max(limits.max_connections, 128));
}

void WebTcpServer::report(const QString &cause, const QString &line)
{
    _console.report(cause, line);
}

QTcpSocket *WebTcpServer::connection_of(const QWebSocket &page) const
{
    const auto sockets = findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket *socket : sockets) {
        if (socket->peerPort() == page.peerPort() && socket->peerAddress() == page.peerAddress())
            return socket;
    }
    return nullptr;
}

std::vector<QTcpSocket *> WebTcpServer::answering() const
{
    std::vector<QTcpSocket *> sockets;
    for (QObject *owner :
         {static_cast<QObject *>(const_cast<WebTcpServer *>(this)), _turned_away}) {
        const auto children = owner->findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
        for (QTcpSocket *socket : children) {
            if (WebConnection::of(socket) && socket->state() != QAbstractSocket::UnconnectedState)
                sockets.push_back(socket);
        }
    }
    return sockets;
}

int WebTcpServer::open_connections() const
{
    int open = 0;
    const auto sockets = findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
    for (const QTcpSocket *socket : sockets) {
        if (WebConnection::of(socket) && socket->state() != QAbstractSocket::UnconnectedState)
            ++open;
    }
    return open;
}

void WebTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    connect(socket, &QObject::destroyed, this, [this] {
        if (connection_closed)
            connection_closed();
    });
    // Every open connection not yet a page's is a child with a guard (Qt's
    // WebSocket cuts every signal of the connection it takes over, so
    // children are counted, not signals); pages have their own limit.
    const QHostAddress peer = plain_address(socket->peerAddress());
    int open = 0;
    std::vector<WebConnection *> connections;
    std::map<QString, int> held; // open connections by address
    const auto sockets = findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket *other : sockets) {
        // (One closed a moment ago goes with the next turn of the loop.)
        WebConnection *connection = other == socket ? nullptr : WebConnection::of(other);
        if (!connection || other->state() == QAbstractSocket::UnconnectedState)
            continue;
        ++open;
        ++held[connection->peer().toString()];
        connections.push_back(connection);
    }
    const int from_peer = held[peer.toString()];
    // The one to close to make room: one already ending, else one of the
    // address that holds the most, the one of those that has waited
    // longest without a whole request.
    WebConnection *first_to_go = nullptr;
    const auto goes_before = [&held](const WebConnection *a, const WebConnection *b) {
        const bool a_closing = a->phase() == WebConnection::Phase::Closing;
        const bool b_closing = b->phase() == WebConnection::Phase::Closing;
        if (a_closing != b_closing)
            return a_closing;
        const int a_held = held[a->peer().toString()];
        const int b_held = held[b->peer().toString()];
        if (a_held != b_held)
            return a_held > b_held;
        return a->eviction_rank() < b->eviction_rank();
    };
    for (WebConnection *connection : connections) {
        if (connection->evictable() && (!first_to_go || goes_before(connection, first_to_go)))
            first_to_go = connection;
    }
    if (from_peer >= _limits.max_per_address) {
        report(QStringLiteral("address"),
               QStringLiteral("Web view: %1 has %2 connections open, the most one device may "
                              "have; more from it are turned away.")
                   .arg(peer.toString())
                   .arg(from_peer));
        _turn_away(socket);
        return;
    }
    if (open >= _limits.max_connections) {
        if (!first_to_go) {
            report(QStringLiteral("connections"),
                   QStringLiteral("Web view: %1 connections are open, the most it keeps; new "
                                  "ones are turned away.")
                       .arg(open));
            _turn_away(socket);
            return;
        }
        report(QStringLiteral("connections"),
               QStringLiteral("Web view: %1 connections are open, the most it keeps; one of the "
                              "device that has the most, the one that waited longest for a "
                              "request, makes room for each new one.")
                   .arg(open));
        first_to_go->evict();
    }
    new WebConnection(socket, this);
    addPendingConnection(socket);
}

void WebTcpServer::_turn_away(QTcpSocket *socket)
{
    // Told "503 Service Unavailable" and closed, as a refused request is;
    // not counted among the open connections meanwhile. A flood of them is
    // not waited for.
    if (_turned_away->children().size() >= _limits.max_connections) {
        socket->abort();
        delete socket;
        return;
    }
    socket->setParent(_turned_away);
    auto *guard = new WebConnection(socket, this);
    guard->refuse(503);
}

} // namespace corvane
