/*
 * Keeps telling one main, round after round, that its show was taken over here. A round opens a
 * socket, proves the key, sends taken_over and waits for the main's noted message. However a round
 * ends by itself, it ends in _finish(), which closes the socket and, while _running is set, arms
 * the wait for the next one.
 */
#include "tracking/takeover_announcer.h"

#include "tracking/link_protocol.h"

#include <QTimer>
#include <QWebSocket>

namespace corvane {

namespace {

// A telling that has not been noted this long is given up (and tried again).
constexpr int TELLING_MS = 5000;

} // namespace

TakeoverAnnouncer::TakeoverAnnouncer(QObject *parent) : QObject(parent)
{
    _again = new QTimer(this);
    _again->setSingleShot(true);
    connect(_again, &QTimer::timeout, this, &TakeoverAnnouncer::_open);
    _give_up = new QTimer(this);
    _give_up->setSingleShot(true);
    _give_up->setInterval(TELLING_MS);
    connect(_give_up, &QTimer::timeout, this, &TakeoverAnnouncer::_finish);
}

TakeoverAnnouncer::~TakeoverAnnouncer()
{
    stop();
}

void TakeoverAnnouncer::start(const QString &host, int port, const QByteArray &key,
                              const QString &by, std::int64_t at_ms, int interval_ms, int link_port)
{
    // A telling still under way is ended first, or _open() would overwrite _socket and leave the
    // old connection open.
    stop();
    _host = host;
    _port = port;
    _key = key;
    _by = by;
    _at_ms = at_ms;
    _link_port = link_port;
    _running = true;
    // Counted from the end of a round: at 2000 ms, a round given up after its 5000 ms is followed
    // by the next about 7000 ms after it began.
    _again->setInterval(interval_ms);
    _open();
}

void TakeoverAnnouncer::stop()
{
    _running = false;
    _again->stop();
    _give_up->stop();
    _close_socket();
}

void TakeoverAnnouncer::_close_socket()
{
    if (_socket) {
        // Cut off before abort(), whose disconnected signal would otherwise run _finish() from in
        // here. Deletion is put off, as a signal of this very socket may be what led here.
        _socket->disconnect(this);
        _socket->abort();
        _socket->deleteLater();
        _socket = nullptr;
    }
}

void TakeoverAnnouncer::_open()
{
    if (!_running)
        return;
    _paired = false;
    _handshake = std::make_unique<LinkHandshake>(_key);
    _socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(_socket, &QWebSocket::textMessageReceived, this, &TakeoverAnnouncer::_received);
    connect(_socket, &QWebSocket::disconnected, this, &TakeoverAnnouncer::_finish);
    _give_up->start();
    _socket->open(link_url(_host, _port));
}

void TakeoverAnnouncer::_received(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (!_paired) {
        if (const auto auth = _handshake->answer(bytes)) {
            _socket->sendTextMessage(QString::fromUtf8(*auth));
        } else if (_handshake->welcomed(bytes)) {
            _paired = true;
            _socket->sendTextMessage(
                QString::fromUtf8(link_taken_over_message(_by, _at_ms, _link_port)));
        } else {
            // Not the main it was paired with: it is told nothing.
            _finish();
        }
        return;
    }
    if (is_noted_message(bytes)) {
        ++_noted;
        // Comes before _finish(), so that a directly connected slot calling stop() leaves no
        // further round armed.
        Q_EMIT noted();
        _finish();
    }
    // The show and heartbeats the main sends a paired link are not this
    // one's business.
}

void TakeoverAnnouncer::_finish()
{
    _give_up->stop();
    _close_socket();
    if (_running)
        _again->start();
}

} // namespace corvane
