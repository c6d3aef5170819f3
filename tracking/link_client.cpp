/*
 * Keeps one WebSocket to the main open while it runs and turns what arrives into calls of
 * on_apply. A closed socket starts a single-shot timer, which opens a new one. Each text is read,
 * its clock sampled, and the message checked against the cursor, which leads to nothing, a change
 * to apply or a request for the whole show. The cursor moves on after on_apply has run, and
 * status_changed is emitted when the problem text changes.
 */
#include "tracking/link_client.h"

#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace corvane {

namespace {

// How long the link waits before it opens again after it closed.
constexpr int RETRY_MS = 1000;
// The most a backup reads in one message: a whole show of many thousand
// rows fits well.
constexpr quint64 LINK_MESSAGE_LIMIT = 256u * 1024u * 1024u;

} // namespace

LinkClient::LinkClient(std::function<std::int64_t()> wall_ms, QObject *parent)
    : QObject(parent), _wall_ms(std::move(wall_ms))
{
    _retry = new QTimer(this);
    _retry->setSingleShot(true);
    _retry->setInterval(RETRY_MS);
    connect(_retry, &QTimer::timeout, this, &LinkClient::_open);
}

LinkClient::~LinkClient()
{
    stop();
}

void LinkClient::start(const QString &host, int port)
{
    stop();
    _host = host;
    _port = port;
    _running = true;
    _cursor = {};
    _open();
}

void LinkClient::stop()
{
    _running = false;
    _retry->stop();
    if (_socket) {
        // The handlers are cut first: abort() can emit disconnected, whose handler would report a
        // lost link and start the retry timer again. deleteLater() lets stop() be called from
        // inside one of the socket's own signals.
        _socket->disconnect(this);
        _socket->abort();
        _socket->deleteLater();
        _socket = nullptr;
    }
    _connected = false;
}

void LinkClient::_open()
{
    if (!_running)
        return;
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
        _socket->deleteLater();
    }
    _socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _socket->setMaxAllowedIncomingMessageSize(LINK_MESSAGE_LIMIT);
    _socket->setMaxAllowedIncomingFrameSize(LINK_MESSAGE_LIMIT);
    connect(_socket, &QWebSocket::connected, this, [this] {
        _connected = true;
        // A request sent over the former socket must not hold back one over this socket.
        _asked_ms.reset();
        _set_problem(QStringLiteral("waiting for the show"));
    });
    connect(_socket, &QWebSocket::disconnected, this, [this] {
        const bool was = _connected;
        _connected = false;
        _set_problem(was ? QStringLiteral("link lost")
                         : QStringLiteral("no link to the main (%1)").arg(_socket->errorString()));
        if (_running)
            _retry->start();
    });
    connect(_socket, &QWebSocket::textMessageReceived, this, &LinkClient::_received);
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(_host);
    url.setPort(_port);
    url.setPath(QString::fromLatin1(TRACK_PATH));
    _socket->open(url);
}

void LinkClient::_received(const QString &text)
{
    const std::int64_t now = _wall_ms();
    // Stamped before reading, so even an unreadable message counts as hearing from the main.
    _last_heard_ms = now;
    const LinkReadResult read = read_link_message(text.toUtf8());
    if (!read.message) {
        _ask_for_show(QStringLiteral("the main sent ") + read.error);
        return;
    }
    const LinkMessage &message = *read.message;
    // Sampled before the check, so beats and refused changes also feed the offset, and on_apply
    // can use the newest one.
    _offset.sample(message.main_ms, now);
    const LinkCheck check = check_link_message(_cursor, message);
    switch (check.verdict) {
    case LinkVerdict::idle:
        break;
    case LinkVerdict::resync:
        _ask_for_show(check.problem);
        return;
    case LinkVerdict::apply:
        if (on_apply)
            on_apply(message);
        _cursor = advance_link_cursor(_cursor, message);
        _asked_ms.reset();
        break;
    }
    _set_problem(QString());
}

void LinkClient::_ask_for_show(const QString &problem)
{
    _set_problem(problem);
    const std::int64_t now = _wall_ms();
    // At most one request a second: after one at 5000 ms, 5400 stays silent and 6000 asks again.
    // The last test keeps a clock set back, say to 4900, from blocking requests.
    if (_asked_ms && now - *_asked_ms < 1000 && now >= *_asked_ms)
        return;
    _asked_ms = now;
    // From now on only the whole show is applied.
    _cursor.has_show = false;
    if (_socket && _connected)
        _socket->sendTextMessage(QString::fromUtf8(link_resync_request()));
}

void LinkClient::_set_problem(const QString &problem)
{
    if (problem == _problem)
        return;
    _problem = problem;
    Q_EMIT status_changed();
}

} // namespace corvane
