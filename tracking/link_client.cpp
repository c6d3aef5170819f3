/*
 * Keeps one WebSocket to the main alive, pairs on it and turns what arrives into calls of
 * `on_apply` and a status text. start() resets the cursor and clocks and enters _open(), which
 * builds a new socket and handshake; the socket's signals and two single-shot timers lead back
 * there until stop(). _received() is a gate: before `_paired` only handshake messages count,
 * afterwards clock replies feed `_clocks` and the rest is judged against `_cursor`. Problem texts
 * pass through _set_problem() to _update_lag(), which signals only a changed text.
 */
#include "tracking/link_client.h"

#include "base/clocks.h"
#include "base/network_settings.h"
#include "base/tracking_settings.h"

#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace corvane {

namespace {

// How long the link waits before it opens again after it closed.
constexpr int RETRY_MS = 1000;
// The most a backup reads in one message: a whole show of many thousand
// rows fits well.
constexpr quint64 LINK_MESSAGE_LIMIT = 256u * 1024u * 1024u;
// How long a link may take to be paired (the main's own limit is 5 s).
constexpr int PAIRING_MS = 6000;
// How often the main's clocks are asked for.
constexpr std::int64_t CLOCK_REQUEST_MS = 1000;

} // namespace

LinkClient::LinkClient(std::function<std::int64_t()> wall_ms, QObject *parent)
    : LinkClient(std::move(wall_ms), steady_ms, parent)
{
}

LinkClient::LinkClient(std::function<std::int64_t()> wall_ms,
                       std::function<std::int64_t()> monotonic_ms, QObject *parent)
    : QObject(parent), _wall_ms(std::move(wall_ms)), _mono_ms(std::move(monotonic_ms))
{
    _retry = new QTimer(this);
    _retry->setSingleShot(true);
    _retry->setInterval(RETRY_MS);
    connect(_retry, &QTimer::timeout, this, &LinkClient::_open);
    _pairing = new QTimer(this);
    _pairing->setSingleShot(true);
    _pairing->setInterval(PAIRING_MS);
    connect(_pairing, &QTimer::timeout, this, [this] {
        if (_paired || !_socket)
            return;
        _set_problem(QStringLiteral("the main did not answer the pairing"));
        // _open() cuts the old socket's signals before dropping it, so its disconnected handler
        // will not clear this flag.
        _connected = false;
        _open();
    });
}

LinkClient::~LinkClient()
{
    stop();
}

void LinkClient::start(const QString &host, int port)
{
    start(host, port, read_tracking_settings(network_settings_path()).key.toUtf8());
}

void LinkClient::start(const QString &host, int port, const QByteArray &key)
{
    // A second start() must first drop the old link and its timers, before host and key change
    // under them.
    stop();
    _host = host;
    _port = port;
    _key = key;
    _running = true;
    _cursor = {};
    _clocks = {};
    _behind_ms = 0;
    // Without a key no main would let it in: it says so, and waits for one.
    if (_key.isEmpty()) {
        _set_problem(QStringLiteral("no pairing key set (tracking/key)"));
        return;
    }
    _open();
}

void LinkClient::stop()
{
    _running = false;
    _retry->stop();
    _pairing->stop();
    _close_socket();
    _connected = false;
    _paired = false;
}

std::int64_t LinkClient::offset_ms() const
{
    return _clocks.wall_offset_ms(_wall_ms(), _mono_ms());
}

std::int64_t LinkClient::lag_ms() const
{
    return std::max(_behind_ms, round_trip_ms() / 2);
}

StopwatchValues LinkClient::local_stopwatch(const LinkStopwatch &link, double monotonic_now) const
{
    // Both are needed: unmeasured, the offset reads 0, and two unrelated monotonic clocks would be
    // compared as one.
    if (link.at_mono_ms && _clocks.measured())
        return local_stopwatch_monotonic(link, _clocks.mono_offset_ms(), monotonic_now);
    return corvane::local_stopwatch(link, offset_ms(), _wall_ms(), monotonic_now);
}

void LinkClient::_close_socket()
{
    if (_socket) {
        // Signals are cut before abort(), or the disconnected handler would start `_retry` for a
        // link closed on purpose. deleteLater() keeps the object alive for a caller still inside
        // one of its signals.
        _socket->disconnect(this);
        _socket->abort();
        _socket->deleteLater();
        _socket = nullptr;
    }
}

void LinkClient::_open()
{
    if (!_running)
        return;
    _close_socket();
    _paired = false;
    // The first heartbeat on the new socket then asks for the clocks at once. The samples in
    // `_clocks` stay; only start() drops them.
    _clock_asked_ms.reset();
    _handshake = std::make_unique<LinkHandshake>(_key);
    _socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _socket->setMaxAllowedIncomingMessageSize(LINK_MESSAGE_LIMIT);
    _socket->setMaxAllowedIncomingFrameSize(LINK_MESSAGE_LIMIT);
    connect(_socket, &QWebSocket::connected, this, [this] {
        _connected = true;
        // A request sent on the former socket must not hold back one on this socket.
        _asked_ms.reset();
        _set_problem(QStringLiteral("pairing with the main"));
    });
    connect(_socket, &QWebSocket::disconnected, this, [this] {
        const bool was = _connected;
        const bool paired = _paired;
        _connected = false;
        _paired = false;
        // The order matters: a refusal comes first, and a text that already starts with "the
        // main", such as a failed proof set just before abort(), is kept instead of the vaguer
        // one.
        if (_socket->closeReason() == u"Not paired")
            _set_problem(QStringLiteral("the main refused the pairing key (tracking/key)"));
        else if (was && !paired && !_link_problem.startsWith(u"the main"))
            _set_problem(QStringLiteral("the main closed the link before pairing"));
        else if (paired)
            _set_problem(QStringLiteral("link lost"));
        else if (!was)
            _set_problem(QStringLiteral("no link to the main (%1)").arg(_socket->errorString()));
        if (_running)
            _retry->start();
    });
    connect(_socket, &QWebSocket::textMessageReceived, this, &LinkClient::_received);
    // Started before open(), so the limit covers connecting as well as the handshake.
    _pairing->start();
    _socket->open(link_url(_host, _port));
}

void LinkClient::_received(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (!_paired) {
        // The opening: the main's hello, then its welcome. Nothing else is
        // read from a main that has not proven the key.
        if (const auto auth = _handshake->answer(bytes)) {
            _socket->sendTextMessage(QString::fromUtf8(*auth));
            return;
        }
        if (_handshake->welcomed(bytes)) {
            _paired = true;
            _set_problem(QStringLiteral("waiting for the show"));
            return;
        }
        _set_problem(QStringLiteral("the main did not prove the pairing key (tracking/key)"));
        _socket->abort();
        return;
    }
    // Read once, before any parsing, so that parsing time does not count as time on the link.
    const std::int64_t mono = _mono_ms();
    _last_heard_mono = mono;
    // Must come before read_link_message(), which knows no "clock" type and would make each reply
    // ask for the whole show.
    if (const auto reply = read_clock_reply(bytes)) {
        _clocks.sample(*reply, mono);
        _update_lag();
        return;
    }
    const LinkReadResult read = read_link_message(bytes);
    if (!read.message) {
        _ask_for_show(QStringLiteral("the main sent ") + read.error);
        return;
    }
    const LinkMessage &message = *read.message;
    if (message.kind == LinkKind::beat) {
        if (message.mono_ms && _clocks.measured())
            _behind_ms = _clocks.behind_ms(*message.mono_ms, mono);
        // A heartbeat asks for the main's clocks, once a second: the answers
        // measure the link.
        if (!_clock_asked_ms || mono - *_clock_asked_ms >= CLOCK_REQUEST_MS ||
            mono < *_clock_asked_ms) {
            _clock_asked_ms = mono;
            _socket->sendTextMessage(QString::fromUtf8(link_clock_request(mono)));
        }
    }
    // Heartbeats come here too: their sequence number shows whether a change was missed.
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
    const std::int64_t now = _mono_ms();
    // While `_asked_ms` is set, `has_show` is already false, so returning early leaves the cursor
    // right. A clock that went backwards does not block the request.
    if (_asked_ms && now - *_asked_ms < 1000 && now >= *_asked_ms)
        return;
    _asked_ms = now;
    // From now on only the whole show is applied.
    _cursor.has_show = false;
    if (_socket && _connected && _paired)
        _socket->sendTextMessage(QString::fromUtf8(link_resync_request()));
}

void LinkClient::_set_problem(const QString &problem)
{
    _link_problem = problem;
    _update_lag();
}

void LinkClient::_update_lag()
{
    // A link problem outranks lag; the lag text shows only while `_link_problem` is empty.
    const QString problem = _link_problem.isEmpty() ? link_lag_problem(lag_ms()) : _link_problem;
    if (problem == _problem)
        return;
    _problem = problem;
    Q_EMIT status_changed();
}

} // namespace corvane
