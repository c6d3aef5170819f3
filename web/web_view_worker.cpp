/*
 * Serves the current show state to web pages over HTTP and WebSocket, with the open pages kept in
 * _viewers in the order they opened. take_snapshot() fetches the newest snapshot from the mailbox,
 * hands it to the link and offers it to the pages; a page that is backed up is marked behind and
 * gets the then newest state from _caught_up() once its buffer drains. Timers drive _heartbeat()
 * and _watch(), which close pages that stop reading or answering, and _keep_to_budget() bounds the
 * unsent bytes of all of them together. listen() starts by calling shut(), so it may be called
 * again with other settings, but a link must be set before it for the link's path to be served.
 */
#include "web/web_view_worker.h"

#include "base/clocks.h"
#include "web/state_json.h"
#include "web/web_connection.h"
#include "web/web_link.h"
#include "web/web_view_server.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <map>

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
    // Returning true tells Qt the request is dealt with, so it does not go on to missingHandler().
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
    // makeResponder() is protected in Qt's class, so the worker reaches it through this function
    // and the friend declaration.
    static QHttpServerResponder responder(const QHttpServerRequest &request, QTcpSocket *socket)
    {
        return makeResponder(request, socket);
    }

    WebViewWorker *_worker;
};

namespace {

// Wall-clock time, used for what pages are sent and for stuck_since_ms. The stall and ping times
// use steady_ms() instead; the two must not be mixed in one subtraction.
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

// Starts with an empty snapshot, so a request for the state can be answered before the first
// take_snapshot(). The heartbeat and watch timers are only set up here; listen() starts them.
WebViewWorker::WebViewWorker(std::shared_ptr<SnapshotMailbox> mailbox,
                             std::shared_ptr<std::atomic<int>> viewer_count,
                             const WebViewLimits &limits)
    : _mailbox(std::move(mailbox)), _viewer_count(std::move(viewer_count)), _limits(limits),
      _snapshot(std::make_shared<const ShowSnapshot>())
{
    _heartbeat_timer = new QTimer(this);
    _heartbeat_timer->setInterval(HEARTBEAT_MS);
    connect(_heartbeat_timer, &QTimer::timeout, this, &WebViewWorker::_heartbeat);
    _watch_timer = new QTimer(this);
    // The floor of 10 ms keeps a zero or negative setting from making the watch run on every turn
    // of the event loop.
    _watch_timer->setInterval(std::max(10, limits.watch_ms));
    connect(_watch_timer, &QTimer::timeout, this, &WebViewWorker::_watch);
    _trim_timer = new QTimer(this);
    _trim_timer->setSingleShot(true);
    // Each start() begins the half second again, so a burst of closings leads to one trim after
    // the last of them.
    _trim_timer->setInterval(500);
    connect(_trim_timer, &QTimer::timeout, this, [this] {
#if defined(__GLIBC__)
        if (_viewers.empty() || !_tcp || _tcp->open_connections() == 0)
            ::malloc_trim(0);
#endif
    });
}

WebViewWorker::~WebViewWorker()
{
    // Done here while the members are still alive: left to QObject's destructor, the child sockets
    // would go only after _viewers and the other members had been destroyed.
    shut();
}

void WebViewWorker::set_link(WebLink *link)
{
    link->setParent(this);
    // Publishing at once gives the link a state to serve without waiting for the next snapshot.
    _link = link;
    if (_snapshot)
        _link->publish(_snapshot);
}

void WebViewWorker::listen(std::uint64_t generation, bool all_interfaces, int port, bool pages,
                           const QStringList &host_names)
{
    // Lets go of the old server and its port first, so listening again on the same port does not
    // collide with ourselves.
    shut();
    _pages = pages;
    auto *tcp = new WebTcpServer(_limits, _console, this);
    // The names, paths and callback are in place before listen() opens the port, so no connection
    // meets a half-configured server.
    tcp->allowed_hosts = host_names;
    // The WebSocket paths: a page's live state, and the link's.
    if (pages)
        tcp->websocket_paths.append(LIVE_PATH.toString());
    if (_link)
        tcp->websocket_paths.append(_link->path());
    tcp->connection_closed = [this] { _give_back_memory(); };
    const QHostAddress address =
        all_interfaces ? QHostAddress(QHostAddress::Any) : QHostAddress(QHostAddress::LocalHost);
    // The range is checked before the cast because quint16 would wrap: 65536 would become 0, which
    // asks the system for any free port. A port out of range never reaches listen() and is
    // reported through the same failure path.
    if (port < 1 || port > 65535 || !tcp->listen(address, static_cast<quint16>(port))) {
        // The error and its text are read before the server that holds them is deleted. On this
        // path _http and _tcp stay null and the timers stay stopped, as shut() left them.
        const QAbstractSocket::SocketError error = tcp->serverError();
        const QString text =
            web_view_listen_error(port, error == QAbstractSocket::AddressInUseError,
                                  error == QAbstractSocket::SocketAccessError, tcp->errorString());
        delete tcp;
        Q_EMIT failed(generation, text);
        return;
    }
    _http = new WebHttpServer(this);
    // From here the HTTP server owns tcp, so deleting _http is enough to delete both.
    _http->bind(tcp);
    _tcp = tcp;
    connect(_http, &QAbstractHttpServer::newWebSocketConnection, this,
            &WebViewWorker::_accept_viewers);
    _heartbeat_timer->start();
    _watch_timer->start();
    Q_EMIT listening(generation, tcp->serverPort());
}

// Works whether or not anything is listening, since listen() and the destructor both call it
// unconditionally. The timers stop first, so no tick finds a server half taken down, and the pages
// are closed before the server they came through is deleted.
void WebViewWorker::shut()
{
    _heartbeat_timer->stop();
    _watch_timer->stop();
    _close_viewers();
    if (_link)
        _link->shut();
    delete _http;
    _http = nullptr;
    // Only cleared, not deleted: it went with _http, its parent.
    _tcp = nullptr;
}

void WebViewWorker::take_snapshot()
{
    {
        const std::lock_guard lock(_mailbox->mutex);
        // Cleared under the lock and before the early return, so that a snapshot posted after this
        // one is taken can queue a new call even when this call finds nothing new.
        _mailbox->posted = false;
        if (!_mailbox->snapshot || _mailbox->seq == _seq)
            return;
        // Only the pointer is copied under the lock; serialising and sending happen after it is
        // released, so the posting thread is not held up by them.
        _snapshot = _mailbox->snapshot;
        _seq = _mailbox->seq;
    }
    // The cache is keyed by time alone, so a new snapshot arriving within the same millisecond
    // would otherwise be sent as the old state. No real time is -1.
    _state_ms = -1;
    if (_link)
        _link->publish(_snapshot);
    _broadcast();
    _keep_to_budget();
}

// Serialises at most once per snapshot and millisecond: callers that pass the same `now` share the
// result. The bytes and the frame text are renewed together, and the largest size seen feeds the
// limit in _check_backlog().
QByteArray WebViewWorker::_state_json(qint64 now)
{
    if (now != _state_ms) {
        _state = web_state_json(*_snapshot, _seq, now, utc_offset_seconds(now));
        _state_frame = QString::fromUtf8(_state);
        _state_ms = now;
        _largest_state = std::max(_largest_state, qint64(_state.size()));
    }
    return _state;
}

const QString &WebViewWorker::_log_text(const SnapshotLog &had)
{
    const SnapshotLog &log = _snapshot->log;
    // The empty check covers the first call, when the stored logs and the wanted ones may all be
    // null and so compare equal with no frame made yet. Pages that move from the same log to the
    // same log share one frame.
    if (_log_frame.isEmpty() || _log_from != had || _log_to != log) {
        static const std::vector<SnapshotRow> none;
        const std::vector<SnapshotRow> &rows = log ? *log : none;
        // Most often the page has every row but the newest.
        const bool follows =
            had && had->size() <= rows.size() && std::equal(had->begin(), had->end(), rows.begin());
        // Sends only the new rows when the page's log is a prefix of the current one. With a, b, c
        // on the page and a, b, c, d now, it starts at row 3 and sends d; if the log is now b, c,
        // d, the prefix test fails and it starts at 0 as a whole log. The size is compared before
        // std::equal, which would otherwise read past the end of a shorter current log.
        const QByteArray json = web_log_json(rows, follows ? had->size() : 0, !follows,
                                             MAX_WEB_LOG_ROWS, MAX_WEB_LOG_BYTES);
        _log_frame = QString::fromUtf8(json);
        _log_from = had;
        _log_to = log;
        _largest_log = std::max(_largest_log, qint64(json.size()));
    }
    return _log_frame;
}

// The reference is to the shared cache, so it holds only until the next state is made.
const QString &WebViewWorker::_state_text(qint64 now)
{
    _state_json(now);
    return _state_frame;
}

void WebViewWorker::respond(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Qt's server hands a WebSocket opening to its WebSocket server after
    // this, whatever is answered here: it gets no HTTP answer. (Its
    // connection's guard let it through only at a WebSocket path, with room
    // for a page.)
    if (request.value(QByteArrayLiteral("upgrade")).compare("websocket", Qt::CaseInsensitive) == 0)
        return;
    WebConnection *connection = WebConnection::of(socket);
    // With the pages off, no path is a page's.
    const QString path = _pages ? request.url().path() : QString();
    // The state is serialised only when its own path is asked for; the other paths get an empty
    // array in its place.
    const WebResponse response =
        web_response(_files, web_method(request.method()), path,
                     path == STATE_PATH ? _state_json(now_ms()) : QByteArray(), &_mailbox->history,
                     request.value(QByteArrayLiteral("if-none-match")),
                     request.value(QByteArrayLiteral("accept-encoding")));
    QHttpServerResponder responder = WebHttpServer::responder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(response.status));
    for (const auto &[name, value] : response.headers)
        responder.writeHeader(name, value);
    // Taken from the full body even for a HEAD request, whose own body is left empty below: the
    // header tells what a GET would have brought.
    responder.writeHeader(QByteArrayLiteral("Content-Length"),
                          QByteArray::number(response.body.size()));
    // A socket without a WebConnection has nothing to count its requests, so its first answer is
    // also its last and the connection is closed after it.
    const bool last = !connection || connection->last_request();
    if (last)
        responder.writeHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
    responder.writeBody(response.head_only ? QByteArray() : response.body);
    if (connection)
        connection->answered();
    else
        socket->disconnectFromHost();
    // A large answer can use up the shared budget at once, so it is checked now and not at the
    // next watch tick. Smaller ones wait for that tick.
    if (response.body.size() > _limits.stall_bytes)
        _keep_to_budget();
}

void WebViewWorker::_accept_viewers()
{
    while (_http && _http->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = _http->nextPendingWebSocketConnection();
        if (!socket)
            break;
        // Ownership passes from the unique_ptr to the worker as parent; from here each way out
        // must keep the socket, hand it to the link or delete it later.
        QWebSocket *raw = socket.release();
        raw->setParent(this);
        // Qt's WebSocket does not own the connection it was made from; the
        // page's WebSocket takes it as its child, so the connection goes
        // with the page, after it, whichever way the page goes. Its guard's
        // work is done.
        QTcpSocket *connection = _tcp ? _tcp->connection_of(*raw) : nullptr;
        if (connection) {
            connection->setParent(raw);
            delete WebConnection::of(connection);
            connection->setReadBufferSize(VIEWER_READ_BUFFER);
        }
        // The guard refused every other path and a full house before the
        // opening; should a page still be turned away here, it is closed
        // on the next turn of the loop: Qt's WebSocket server still reads
        // the opening once more then, and reading a closed connection makes
        // Qt warn on the console.
        const auto turn_away = [raw](const QString &reason) {
            QMetaObject::invokeMethod(
                raw,
                [raw, reason] {
                    raw->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
                    raw->deleteLater();
                },
                Qt::QueuedConnection);
        };
        // The link's sockets leave here, before any page handling is attached: they never enter
        // _viewers and count toward none of the page limits.
        if (_link && raw->requestUrl().path() == _link->path()) {
            _link->accept(raw);
            continue;
        }
        if (!_pages || raw->requestUrl().path() != LIVE_PATH) {
            turn_away(QStringLiteral("Not found"));
            continue;
        }
        const QHostAddress peer = plain_address(raw->peerAddress());
        // Runs before the new page is added, so the number of pages does not go over the limit
        // even for a moment.
        _make_room(peer);
        raw->setMaxAllowedIncomingFrameSize(VIEWER_MESSAGE_LIMIT);
        raw->setMaxAllowedIncomingMessageSize(VIEWER_MESSAGE_LIMIT);
        // The handlers capture the socket pointer and look the viewer up each time, because a
        // Viewer's address changes as the vector grows or shrinks.
        connect(raw, &QWebSocket::disconnected, this, [this, raw] { _drop_viewer(raw); });
        connect(raw, &QWebSocket::bytesWritten, this, [this, raw] { _caught_up(raw); });
        connect(raw, &QWebSocket::textMessageReceived, this,
                [this, raw](const QString &message) { _page_message(raw, message); });
        // Connected after the WebSocket's own reading, which answers pings
        // with pongs: looks at what waits unsent once they are written.
        if (connection)
            connect(connection, &QIODevice::readyRead, this, [this, raw] { _check_backlog(raw); });
        Viewer viewer;
        viewer.socket = raw;
        viewer.connection = connection;
        viewer.peer = peer;
        // Both times start at now, so a new page has the full pong timeout before it can be called
        // silent.
        viewer.ping_ms = viewer.pong_ms = steady_ms();
        if (connection) {
            // Captures the shared counter itself, not the viewer, so the count goes on correctly
            // after the Viewer is moved into the vector and around within it.
            connect(connection, &QIODevice::bytesWritten, this,
                    [written = viewer.written](qint64 bytes) { *written += bytes; });
        }
        connect(raw, &QWebSocket::pong, this, [this, raw] {
            if (Viewer *found = _find(raw))
                found->pong_ms = steady_ms();
        });
        viewer.whole_log =
            QUrlQuery(raw->requestUrl()).queryItemValue(QStringLiteral("log")) == u"all";
        // Stored before the first send, so handlers that run because of that send already find the
        // viewer.
        _viewers.push_back(std::move(viewer));
        *_viewer_count = static_cast<int>(_viewers.size());
        _offer_state(_viewers.back(), now_ms());
        _keep_to_budget();
    }
}

// Closes at most one page, and none while both limits leave room. The limit per address is tested
// first, so a device at its own limit loses a page of its own and not one of another device's.
void WebViewWorker::_make_room(const QHostAddress &peer)
{
    std::map<QString, int> held; // pages by address
    for (const Viewer &viewer : _viewers)
        ++held[viewer.peer.toString()];
    const int from_peer = held[peer.toString()];
    QString goes; // the address whose oldest page makes room
    // A limit of zero or less counts as one, so one page can still open.
    if (from_peer >= std::max(1, _limits.max_viewers_per_address)) {
        goes = peer.toString();
        _console.report(QStringLiteral("address pages"),
                        QStringLiteral("Web view: %1 has %2 pages open, the most one device may "
                                       "have; its oldest page makes room for each new one.")
                            .arg(goes)
                            .arg(from_peer));
    } else if (static_cast<int>(_viewers.size()) >= std::max(1, _limits.max_viewers)) {
        // Of the addresses with as many, the one whose oldest page is the
        // oldest (the pages are kept in the order they opened).
        int most = 0;
        for (const auto &entry : held)
            most = std::max(most, entry.second);
        // Takes the first page whose address holds the highest count. With pages opened in the
        // order C, A, B, A, B the count is 2 for both A and B; C is passed over and A's first page
        // goes.
        for (const Viewer &viewer : _viewers) {
            if (held[viewer.peer.toString()] == most) {
                goes = viewer.peer.toString();
                break;
            }
        }
        _console.report(QStringLiteral("pages"),
                        QStringLiteral("Web view: %1 pages are open, the most it serves; the "
                                       "oldest page of the device that has the most (%2) makes "
                                       "room for each new one.")
                            .arg(_viewers.size())
                            .arg(goes));
    }
    if (goes.isEmpty())
        return;
    // The pages are kept in the order they opened.
    const auto oldest = std::find_if(_viewers.begin(), _viewers.end(), [&goes](const Viewer &v) {
        return v.peer.toString() == goes;
    });
    if (oldest == _viewers.end())
        return;
    // The pointer is copied out because abort() can emit disconnected at once, which erases the
    // viewer and leaves the iterator invalid. The _drop_viewer() after it then finds nothing and
    // returns; the socket itself lives on until its deferred deletion.
    QWebSocket *socket = oldest->socket;
    socket->abort();
    _drop_viewer(socket);
}

void WebViewWorker::_close_viewer(QWebSocket *socket, const QString &cause, const QString &line)
{
    _console.report(cause, line);
    socket->abort();
    _drop_viewer(socket);
}

// Bytes delivered are those handed to the system less those still waiting there. Suppose
// stall_bytes is 100 and the page goes over it with 500 delivered: at 560 the stall time keeps
// running, at 600 it starts again from now. Falling back to 100 unsent or fewer clears it.
qint64 WebViewWorker::_look(Viewer &viewer, qint64 now)
{
    const qint64 system = system_unsent(viewer.connection);
    const qint64 unsent = viewer.socket->bytesToWrite() + system;
    const qint64 delivered = *viewer.written - system;
    if (unsent <= _limits.stall_bytes) {
        viewer.stall_since_ms = 0;
        return unsent;
    }
    // Slow is not stalled: a page that takes in stall_bytes starts the time
    // again.
    if (viewer.stall_since_ms == 0 ||
        delivered - viewer.delivered_at_stall >= _limits.stall_bytes) {
        viewer.stall_since_ms = now;
        viewer.delivered_at_stall = delivered;
    }
    return unsent;
}

void WebViewWorker::_watch()
{
    const qint64 now = steady_ms();
    struct Closing
    {
        QWebSocket *socket;
        bool silent; // answers no ping (else: reads nothing)
        qint64 unsent;
    };
    // Pages to close are only gathered during the loop, since closing one erases it from the
    // vector being walked.
    std::vector<Closing> closing;
    for (Viewer &viewer : _viewers) {
        if (now - viewer.pong_ms >= _limits.pong_timeout_ms) {
            closing.push_back({viewer.socket, true, 0});
            continue;
        }
        // A quarter of the timeout leaves room for several pings before a page is given up: with a
        // timeout of 40 s, one goes out about every 10 s, at the first tick after it is due.
        if (now - viewer.ping_ms >= _limits.pong_timeout_ms / 4) {
            viewer.ping_ms = now;
            viewer.socket->ping();
        }
        const qint64 unsent = _look(viewer, now);
        if (viewer.stall_since_ms != 0 && now - viewer.stall_since_ms >= _limits.stall_ms)
            closing.push_back({viewer.socket, false, unsent});
    }
    for (const Closing &page : closing) {
        const QString address = plain_address(page.socket->peerAddress()).toString();
        if (page.silent) {
            _close_viewer(page.socket, QStringLiteral("silent"),
                          QStringLiteral("Web view: the page at %1 answered no ping for %2 s; "
                                         "its connection was closed.")
                              .arg(address)
                              .arg(_limits.pong_timeout_ms / 1000));
        } else {
            _close_viewer(page.socket, QStringLiteral("stalled"),
                          QStringLiteral("Web view: the page at %1 read nothing of what was "
                                         "sent to it for %2 s (%3 KiB waiting); its connection "
                                         "was closed.")
                              .arg(address)
                              .arg(_limits.stall_ms / 1000)
                              .arg(page.unsent / 1024));
        }
    }
    // Comes after the closings, so pages already gone do not count against the budget and cost
    // another page its place.
    _keep_to_budget();
}

void WebViewWorker::_keep_to_budget()
{
    // What waits in Qt's buffers and in the system's: both are this
    // machine's memory.
    const qint64 now = steady_ms();
    qint64 total = 0;
    std::vector<qint64> unsent;
    unsent.reserve(_viewers.size());
    for (Viewer &viewer : _viewers) {
        // _look() also brings stall_since_ms up to date, which the sorting below relies on.
        unsent.push_back(_look(viewer, now));
        total += unsent.back();
    }
    const std::vector<QTcpSocket *> answering =
        _tcp ? _tcp->answering() : std::vector<QTcpSocket *>();
    const auto answer_unsent = [](const QTcpSocket *socket) {
        return socket->bytesToWrite() + system_unsent(socket);
    };
    for (const QTcpSocket *socket : answering)
        total += answer_unsent(socket);
    if (total > _limits.unsent_budget) {
        // The pages furthest behind first: those that have made no headway
        // for longest (a page just sent the whole log is not behind yet);
        // the oldest first of equals.
        struct Behind
        {
            qint64 since; // steady time; `now` when it is not stalled
            qint64 unsent;
            QWebSocket *socket;
        };
        std::vector<Behind> pages;
        pages.reserve(_viewers.size());
        for (std::size_t i = 0; i < _viewers.size(); ++i) {
            const qint64 since = _viewers[i].stall_since_ms;
            // A page that is not stalled is ranked as if it had stalled just now, which puts it
            // behind those that stalled earlier. At time 1000, a page stalled since 400 goes
            // before one with 0, which becomes 1000. The stable sort keeps equals in opening
            // order.
            pages.push_back({since == 0 ? now : since, unsent[i], _viewers[i].socket});
        }
        std::stable_sort(pages.begin(), pages.end(),
                         [](const Behind &a, const Behind &b) { return a.since < b.since; });
        int closed = 0;
        for (const Behind &page : pages) {
            if (total <= _limits.unsent_budget)
                break;
            // Subtracts the size measured above and stops as soon as the sum fits. With a budget
            // of 100 and pages holding 60, 50 and 30, closing the first leaves 80 and the other
            // two stay.
            total -= page.unsent;
            QWebSocket *socket = page.socket;
            socket->abort();
            _drop_viewer(socket);
            ++closed;
        }
        // Then the answers furthest behind.
        std::vector<std::pair<qint64, QTcpSocket *>> answers;
        for (QTcpSocket *socket : answering)
            answers.emplace_back(answer_unsent(socket), socket);
        std::sort(answers.begin(), answers.end(),
                  [](const auto &a, const auto &b) { return a.first > b.first; });
        for (const auto &[unsent, socket] : answers) {
            // The answers are sorted largest first, so after one with nothing unsent the rest have
            // nothing to free either.
            if (total <= _limits.unsent_budget || unsent == 0)
                break;
            total -= unsent;
            socket->abort();
            ++closed;
        }
        _console.report(QStringLiteral("budget"),
                        QStringLiteral("Web view: more than %1 MiB waited unsent to the pages "
                                       "and requests together; %2 of those furthest behind were "
                                       "closed.")
                            .arg(_limits.unsent_budget / (1024 * 1024))
                            .arg(closed));
    }
    // Stored after any closings, so the figure is what still waits and not the peak that led to
    // them.
    _mailbox->unsent_bytes = total;
}

// _offer_state() may add one log frame and one state on top of a backlog just within its limit, so
// both largest sizes belong in the sum. With a largest state of 100 KiB and a largest log of 200
// KiB, the page is closed above 64 + 100 + 200 + 64 = 428 KiB. Only what waits in Qt's buffer
// counts here.
void WebViewWorker::_check_backlog(QWebSocket *socket)
{
    const qint64 waiting = socket->bytesToWrite();
    if (waiting <= VIEWER_BACKLOG_LIMIT + _largest_state + _largest_log + VIEWER_CONTROL_ALLOWANCE)
        return;
    _console.report(QStringLiteral("backlog"),
                    QStringLiteral("Web view: the page at %1 did not read what was sent to it "
                                   "(%2 KiB waiting); its connection was closed.")
                        .arg(plain_address(socket->peerAddress()).toString())
                        .arg(waiting / 1024));
    socket->abort();
    _drop_viewer(socket);
}

std::vector<WebViewWorker::Viewer>::iterator WebViewWorker::_position(QWebSocket *socket)
{
    return std::find_if(_viewers.begin(), _viewers.end(),
                        [socket](const Viewer &viewer) { return viewer.socket == socket; });
}

// The pointer holds only until a page is added to or removed from _viewers.
WebViewWorker::Viewer *WebViewWorker::_find(QWebSocket *socket)
{
    const auto it = _position(socket);
    return it == _viewers.end() ? nullptr : &*it;
}

// May be called twice for one socket, as when abort() has already led here through the
// disconnected signal; the second call does nothing. The deletion is deferred because the call may
// come from within one of the socket's own signals.
void WebViewWorker::_drop_viewer(QWebSocket *socket)
{
    const auto it = _position(socket);
    if (it == _viewers.end())
        return;
    _viewers.erase(it);
    *_viewer_count = static_cast<int>(_viewers.size());
    socket->disconnect(this);
    socket->deleteLater();
    if (_viewers.empty())
        _give_back_memory();
}

void WebViewWorker::_give_back_memory()
{
    // The last page, or the last connection that was none, has gone: half
    // a second later (their deferred deletions done, a page reconnecting at
    // once back), the heap pages they used go back to the system, so memory
    // returns to where it stood; the C library would otherwise keep them.
    _trim_timer->start();
}

void WebViewWorker::_close_viewers()
{
    std::vector<Viewer> viewers;
    // Emptied before any socket is touched, so nothing that runs during the closing finds a viewer
    // whose socket is being deleted. The sockets are deleted at once, not later, because shut()
    // goes on to delete the server.
    viewers.swap(_viewers);
    *_viewer_count = 0;
    for (const Viewer &viewer : viewers) {
        viewer.socket->disconnect(this);
        viewer.socket->abort();
        delete viewer.socket;
    }
}

// One clock reading serves the whole round, so the state is serialised once however many pages
// there are.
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
    // The log goes before the state. viewer.log is what the page last received, so rows that came
    // while it was behind are made up in one frame: a page left at 3 rows when the log has grown
    // to 5 gets the last two together.
    if (viewer.whole_log && (!viewer.log_sent || viewer.log != _snapshot->log)) {
        viewer.socket->sendTextMessage(_log_text(viewer.log_sent ? viewer.log : SnapshotLog()));
        viewer.log = _snapshot->log;
        viewer.log_sent = true;
    }
    viewer.socket->sendTextMessage(_state_text(now));
}

// Runs after each write on the page's socket, so a page marked behind gets its state as soon as it
// has drained to the limit, without waiting for the next snapshot.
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
    // A reply is dropped while the page is backed up, so a page that keeps asking without reading
    // cannot pile up answers.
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
        // Backed-up pages get no beat. The stuck time is tested only here, every 5 s, so closing
        // comes 15 to about 20 s after it was noted: noted 1 s after a beat, it is 14 s old at the
        // third beat that follows and 19 s at the fourth, which closes the page.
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
