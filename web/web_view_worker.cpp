#include "web/web_view_worker.h"

#include "base/console.h"
#include "web/state_json.h"
#include "web/web_view_server.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane {

// Qt's HTTP server, answering every request through the worker.
class WebHttpServer final : public QAbstractHttpServer
{
public:
    explicit WebHttpServer(WebViewWorker *worker) : QAbstractHttpServer(worker), _worker(worker) {}

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        _worker->respond(request, socket);
        return true;
    }
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        _worker->respond(request, socket);
    }

private:
    friend class WebViewWorker;
    static QHttpServerResponder responder(const QHttpServerRequest &request, QTcpSocket *socket)
    {
        return makeResponder(request, socket);
    }

    WebViewWorker *_worker;
};

// The listening socket. It answers a request Qt's server cannot read with
// "400 Bad Request" (Qt's server only hangs up), and turns connections away
// beyond a number a show network never needs.
class WebTcpServer final : public QTcpServer
{
public:
    explicit WebTcpServer(QObject *parent) : QTcpServer(parent) {}

    // The connection a page's WebSocket was made from.
    QTcpSocket *connection_of(const QWebSocket &page) const
    {
        const auto sockets = findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
        for (QTcpSocket *socket : sockets) {
            if (socket->peerPort() == page.peerPort() &&
                socket->peerAddress() == page.peerAddress())
                return socket;
        }
        return nullptr;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Every open connection not yet a page's is a child (Qt's WebSocket
        // cuts every signal of the connection it takes over, so children
        // are counted, not signals); pages have their own limit.
        const bool full =
            findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly).size() >= MAX_WEB_CONNECTIONS;
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (full) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        // Qt's server keeps a request in memory until it is whole; no
        // request of a page comes near this, and one that would stops
        // being read (its connection then waits to be closed).
        socket->setReadBufferSize(MAX_REQUEST_BYTES);
        // Qt's server reads each request inside a read transaction, commits
        // it once the request is whole and hangs up when it cannot parse
        // it: a hang-up of ours with a request still open is that case.
        // (A WebSocket's socket has its transaction rolled back first.)
        connect(socket, &QAbstractSocket::stateChanged, socket,
                [socket](QAbstractSocket::SocketState state) {
                    if (state == QAbstractSocket::ClosingState && socket->isTransactionStarted() &&
                        socket->error() != QAbstractSocket::RemoteHostClosedError) {
                        socket->rollbackTransaction();
                        socket->write(BAD_REQUEST);
                    }
                });
        addPendingConnection(socket);
    }

private:
    static inline const QByteArray BAD_REQUEST =
        QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n"
                          "Content-Length: 12\r\n"
                          "Connection: close\r\n\r\n"
                          "Bad request\n");
};

namespace {

qint64 now_ms()
{
    return QDateTime::currentMSecsSinceEpoch();
}

WebMethod web_method(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return WebMethod::Get;
    case QHttpServerRequest::Method::Head:
        return WebMethod::Head;
    default:
        return WebMethod::Other;
    }
}

} // namespace

WebViewWorker::WebViewWorker(std::shared_ptr<SnapshotMailbox> mailbox,
                             std::shared_ptr<std::atomic<int>> viewer_count)
    : _mailbox(std::move(mailbox)), _viewer_count(std::move(viewer_count)),
      _snapshot(std::make_shared<const ShowSnapshot>())
{
    _heartbeat_timer = new QTimer(this);
    _heartbeat_timer->setInterval(HEARTBEAT_MS);
    connect(_heartbeat_timer, &QTimer::timeout, this, &WebViewWorker::_heartbeat);
    _trim_timer = new QTimer(this);
    _trim_timer->setSingleShot(true);
    _trim_timer->setInterval(500);
    connect(_trim_timer, &QTimer::timeout, this, [this] {
#if defined(__GLIBC__)
        if (_viewers.empty())
            ::malloc_trim(0);
#endif
    });
}

WebViewWorker::~WebViewWorker()
{
    shut();
}

void WebViewWorker::listen(std::uint64_t generation, bool all_interfaces, int port)
{
    shut();
    auto *tcp = new WebTcpServer(this);
    const QHostAddress address =
        all_interfaces ? QHostAddress(QHostAddress::Any) : QHostAddress(QHostAddress::LocalHost);
    if (port < 1 || port > 65535 || !tcp->listen(address, static_cast<quint16>(port))) {
        const QAbstractSocket::SocketError error = tcp->serverError();
        const QString text =
            web_view_listen_error(port, error == QAbstractSocket::AddressInUseError,
                                  error == QAbstractSocket::SocketAccessError, tcp->errorString());
        delete tcp;
        Q_EMIT failed(generation, text);
        return;
    }
    _http = new WebHttpServer(this);
    _http->bind(tcp);
    _tcp = tcp;
    connect(_http, &QAbstractHttpServer::newWebSocketConnection, this,
            &WebViewWorker::_accept_viewers);
    _heartbeat_timer->start();
    Q_EMIT listening(generation, tcp->serverPort());
}

void WebViewWorker::shut()
{
    _heartbeat_timer->stop();
    _close_viewers();
    delete _http;
    _http = nullptr;
    _tcp = nullptr;
}

void WebViewWorker::take_snapshot()
{
    {
        const std::lock_guard lock(_mailbox->mutex);
        _mailbox->posted = false;
        if (!_mailbox->snapshot || _mailbox->seq == _seq)
            return;
        _snapshot = _mailbox->snapshot;
        _seq = _mailbox->seq;
    }
    _state_ms = -1;
    _broadcast();
}

QByteArray WebViewWorker::_state_json(qint64 now)
{
    if (now != _state_ms) {
        _state = web_state_json(*_snapshot, _seq, now, utc_offset_seconds(now));
        _state_frame = QString::fromUtf8(_state);
        _state_ms = now;
    }
    return _state;
}

const QString &WebViewWorker::_state_text(qint64 now)
{
    _state_json(now);
    return _state_frame;
}

void WebViewWorker::respond(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Qt's server hands a WebSocket upgrade to its WebSocket server after
    // this, whatever is answered here: it gets no HTTP answer, and a page
    // connection at any path but /live is closed once made.
    if (request.value(QByteArrayLiteral("upgrade")).compare("websocket", Qt::CaseInsensitive) == 0)
        return;
    const QString path = request.url().path();
    const WebResponse response =
        web_response(_files, web_method(request.method()), path,
                     path == STATE_PATH ? _state_json(now_ms()) : QByteArray(), &_mailbox->history,
                     request.value(QByteArrayLiteral("if-none-match")));
    QHttpServerResponder responder = WebHttpServer::responder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(response.status));
    for (const auto &[name, value] : response.headers)
        responder.writeHeader(name, value);
    responder.writeHeader(QByteArrayLiteral("Content-Length"),
                          QByteArray::number(response.body.size()));
    responder.writeBody(response.head_only ? QByteArray() : response.body);
}

void WebViewWorker::_accept_viewers()
{
    while (_http && _http->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = _http->nextPendingWebSocketConnection();
        if (!socket)
            break;
        QWebSocket *raw = socket.release();
        raw->setParent(this);
        // Qt's WebSocket does not own the connection it was made from; the
        // page's WebSocket takes it as its child, so the connection goes
        // with the page, after it, whichever way the page goes.
        if (QTcpSocket *connection = _tcp ? _tcp->connection_of(*raw) : nullptr)
            connection->setParent(raw);
        const auto turn_away = [raw](const QString &reason) {
            raw->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
            raw->deleteLater();
        };
        if (raw->requestUrl().path() != LIVE_PATH) {
            turn_away(QStringLiteral("Not found"));
            continue;
        }
        if (static_cast<int>(_viewers.size()) >= MAX_WEB_VIEWERS) {
            if (!_full_reported) {
                print_line(QStringLiteral("Web view: %1 pages are open, the most it serves; "
                                          "further pages are turned away.")
                               .arg(MAX_WEB_VIEWERS));
                _full_reported = true;
            }
            turn_away(QStringLiteral("Too many viewers"));
            continue;
        }
        raw->setMaxAllowedIncomingFrameSize(VIEWER_MESSAGE_LIMIT);
        raw->setMaxAllowedIncomingMessageSize(VIEWER_MESSAGE_LIMIT);
        connect(raw, &QWebSocket::disconnected, this, [this, raw] { _drop_viewer(raw); });
        connect(raw, &QWebSocket::bytesWritten, this, [this, raw] { _caught_up(raw); });
        connect(raw, &QWebSocket::textMessageReceived, this,
                [this, raw](const QString &message) { _page_message(raw, message); });
        _viewers.push_back(Viewer{raw, false, 0});
        *_viewer_count = static_cast<int>(_viewers.size());
        _offer_state(_viewers.back(), now_ms());
    }
}

std::vector<WebViewWorker::Viewer>::iterator WebViewWorker::_position(QWebSocket *socket)
{
    return std::find_if(_viewers.begin(), _viewers.end(),
                        [socket](const Viewer &viewer) { return viewer.socket == socket; });
}

WebViewWorker::Viewer *WebViewWorker::_find(QWebSocket *socket)
{
    const auto it = _position(socket);
    return it == _viewers.end() ? nullptr : &*it;
}

void WebViewWorker::_drop_viewer(QWebSocket *socket)
{
    const auto it = _position(socket);
    if (it == _viewers.end())
        return;
    _viewers.erase(it);
    *_viewer_count = static_cast<int>(_viewers.size());
    if (static_cast<int>(_viewers.size()) < MAX_WEB_VIEWERS)
        _full_reported = false;
    socket->disconnect(this);
    socket->deleteLater();
    if (_viewers.empty())
        _give_back_memory();
}

void WebViewWorker::_give_back_memory()
{
    // The last page has gone: half a second later (its connections'
    // deferred deletions done, a page reconnecting at once back), the heap
    // pages they used go back to the system, so memory returns to where it
    // stood; the C library would otherwise keep them.
    _trim_timer->start();
}

void WebViewWorker::_close_viewers()
{
    std::vector<Viewer> viewers;
    viewers.swap(_viewers);
    *_viewer_count = 0;
    for (const Viewer &viewer : viewers) {
        viewer.socket->disconnect(this);
        viewer.socket->abort();
        delete viewer.socket;
    }
}

void WebViewWorker::_broadcast()
{
    // By index: a send that fails at once may drop a viewer on the way.
    const qint64 now = now_ms();
    for (std::size_t i = 0; i < _viewers.size(); ++i)
        _offer_state(_viewers[i], now);
}

void WebViewWorker::_offer_state(Viewer &viewer, qint64 now)
{
    if (viewer.socket->bytesToWrite() > VIEWER_BACKLOG_LIMIT) {
        viewer.behind = true;
        if (viewer.stuck_since_ms == 0)
            viewer.stuck_since_ms = now;
        return;
    }
    viewer.behind = false;
    viewer.socket->sendTextMessage(_state_text(now));
}

void WebViewWorker::_caught_up(QWebSocket *socket)
{
    Viewer *viewer = _find(socket);
    if (!viewer || socket->bytesToWrite() > VIEWER_BACKLOG_LIMIT)
        return;
    viewer->stuck_since_ms = 0;
    if (viewer->behind)
        _offer_state(*viewer, now_ms());
}

void WebViewWorker::_page_message(QWebSocket *socket, const QString &message)
{
    // Nothing a page sends changes anything: a time request is answered,
    // the rest is ignored.
    const QByteArray bytes = message.toUtf8();
    const auto reply = web_time_reply(bytes, now_ms());
    if (reply && socket->bytesToWrite() <= VIEWER_BACKLOG_LIMIT)
        socket->sendTextMessage(QString::fromUtf8(*reply));
}

void WebViewWorker::_heartbeat()
{
    const qint64 now = now_ms();
    const QString beat = QString::fromUtf8(web_heartbeat_json(now));
    std::vector<QWebSocket *> stuck;
    for (std::size_t i = 0; i < _viewers.size(); ++i) {
        Viewer &viewer = _viewers[i];
        if (viewer.socket->bytesToWrite() > VIEWER_BACKLOG_LIMIT) {
            if (viewer.stuck_since_ms == 0)
                viewer.stuck_since_ms = now;
            else if (now - viewer.stuck_since_ms >= VIEWER_STUCK_CLOSE_MS)
                stuck.push_back(viewer.socket);
            continue;
        }
        viewer.stuck_since_ms = 0;
        viewer.socket->sendTextMessage(beat);
    }
    for (QWebSocket *socket : stuck) {
        // A page that stopped reading: let it go (it reconnects when it
        // wakes).
        socket->abort();
        _drop_viewer(socket);
    }
}

} // namespace corvane
