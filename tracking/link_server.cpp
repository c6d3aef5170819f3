/*
 * Feeds connected backups from the main's snapshots. The first full snapshot is kept and sent
 * whole; each later one is compared with the kept one, and the resulting messages go out under one
 * sequence number shared by the backups. A backup whose unsent data grows too large is skipped,
 * then brought level with a whole show once its socket has drained. The heartbeat timer runs while
 * backups are connected and carries the last number, so a backup can notice a gap.
 */
#include "tracking/link_server.h"

#include "tracking/link_protocol.h"

#include <QDateTime>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace corvane {

namespace {

std::int64_t now_ms()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

LinkServer::LinkServer(QObject *parent) : WebLink(parent)
{
    _heartbeat = new QTimer(this);
    _heartbeat->setInterval(LINK_HEARTBEAT_MS);
    connect(_heartbeat, &QTimer::timeout, this, &LinkServer::_beat);
}

LinkServer::~LinkServer()
{
    shut();
}

QString LinkServer::path() const
{
    return QString::fromLatin1(TRACK_PATH);
}

void LinkServer::accept(QWebSocket *socket)
{
    socket->setParent(this);
    if (static_cast<int>(_backups.size()) >= MAX_BACKUPS) {
        // The refusal is queued, so it runs from the event loop after this method has returned.
        // With the socket as context, the call is dropped if the socket is destroyed first.
        QMetaObject::invokeMethod(
            socket,
            [socket] {
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                              QStringLiteral("Too many backups"));
                socket->deleteLater();
            },
            Qt::QueuedConnection);
        return;
    }
    socket->setMaxAllowedIncomingFrameSize(LINK_REQUEST_LIMIT);
    socket->setMaxAllowedIncomingMessageSize(LINK_REQUEST_LIMIT);
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { _drop(socket); });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &message) {
        // The one thing a backup may ask: the whole show again.
        Backup *backup = _find(socket);
        if (backup && _last && is_resync_request(message.toUtf8()))
            _send_show(*backup);
    });
    // Falling behind starts above the full limit (4 MiB) and ends at half of it (2 MiB), so a
    // connection hovering near the limit is not sent one whole show after another.
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket] {
        Backup *backup = _find(socket);
        if (backup && backup->behind && socket->bytesToWrite() <= BACKUP_BACKLOG_LIMIT / 2)
            _send_show(*backup);
    });
    _backups.push_back(Backup{socket, false});
    // Before the window's first whole show there is nothing to send: it
    // goes to every backup when it comes.
    if (_last)
        _send_show(_backups.back());
    if (!_heartbeat->isActive())
        _heartbeat->start();
}

void LinkServer::publish(const std::shared_ptr<const ShowSnapshot> &snapshot)
{
    // Only a snapshot with the whole show can be told apart from the last.
    if (!snapshot || !snapshot->full)
        return;
    if (!_last) {
        _last = snapshot;
        for (std::size_t i = 0; i < _backups.size(); ++i)
            _send_show(_backups[i]);
        return;
    }
    const std::vector<std::string> messages =
        link_change_messages(_seq, *_last, *snapshot, now_ms());
    // _seq already counts these changes, so the kept show must move on with it: a whole show is
    // sent as _last labelled with _seq, and the two have to match.
    _last = snapshot;
    for (const std::string &message : messages) {
        const QString text = QString::fromUtf8(message.data(), qsizetype(message.size()));
        // By index: a send that fails at once may drop a backup.
        for (std::size_t i = 0; i < _backups.size(); ++i)
            _send(_backups[i], text);
    }
}

void LinkServer::shut()
{
    // The list is emptied and the signals are disconnected before abort, so closing a socket
    // cannot call _drop on a backup being deleted here. A second call, as from the destructor,
    // finds no backups.
    _heartbeat->stop();
    std::vector<Backup> backups;
    backups.swap(_backups);
    for (const Backup &backup : backups) {
        backup.socket->disconnect(this);
        backup.socket->abort();
        delete backup.socket;
    }
}

// Needs _last to be set. The show already contains the changes that were skipped, so the backup is
// no longer behind.
void LinkServer::_send_show(Backup &backup)
{
    backup.behind = false;
    const std::string message = link_show_message(_seq, *_last, now_ms());
    backup.socket->sendTextMessage(QString::fromUtf8(message.data(), qsizetype(message.size())));
}

void LinkServer::_send(Backup &backup, const QString &text)
{
    if (backup.behind)
        return;
    if (backup.socket->bytesToWrite() > BACKUP_BACKLOG_LIMIT) {
        backup.behind = true;
        return;
    }
    backup.socket->sendTextMessage(text);
}

void LinkServer::_beat()
{
    if (_backups.empty()) {
        _heartbeat->stop();
        return;
    }
    const std::string beat = link_beat_message(_seq, now_ms());
    const QString text = QString::fromUtf8(beat.data(), qsizetype(beat.size()));
    for (std::size_t i = 0; i < _backups.size(); ++i) {
        // A backup marked behind still gets the beat when its backlog allows; the newer number
        // tells it that it missed changes.
        if (_backups[i].socket->bytesToWrite() <= BACKUP_BACKLOG_LIMIT)
            _backups[i].socket->sendTextMessage(text);
    }
}

// The pointer holds only until _backups next changes, so the socket handlers look their backup up
// afresh on each signal.
LinkServer::Backup *LinkServer::_find(QWebSocket *socket)
{
    const auto it = std::find_if(_backups.begin(), _backups.end(),
                                 [socket](const Backup &b) { return b.socket == socket; });
    return it == _backups.end() ? nullptr : &*it;
}

void LinkServer::_drop(QWebSocket *socket)
{
    const auto it = std::find_if(_backups.begin(), _backups.end(),
                                 [socket](const Backup &b) { return b.socket == socket; });
    if (it == _backups.end())
        return;
    _backups.erase(it);
    socket->disconnect(this);
    // This runs inside the socket's own disconnected signal, so its deletion must wait for the
    // event loop.
    socket->deleteLater();
}

} // namespace corvane
