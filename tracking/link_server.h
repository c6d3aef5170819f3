#pragma once

// The main's side of the tracking link, on the web view's server thread:
// every backup connected at TRACK_PATH gets the whole show when it connects
// (and when it asks again), then each change and a heartbeat. Read-only:
// all a backup may send is a request for the whole show; anything else is
// ignored.

#include "web/web_link.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QTimer;

namespace corvane {

// At most this many backups track one main at once; more are turned away.
inline constexpr int MAX_BACKUPS = 8;
// What may wait unsent on a backup's connection before it gets no more
// changes; once it has caught up it gets the whole show.
inline constexpr qint64 BACKUP_BACKLOG_LIMIT = 4 * 1024 * 1024;

class LinkServer final : public WebLink
{
    Q_OBJECT
public:
    explicit LinkServer(QObject *parent = nullptr);
    ~LinkServer() override;

    QString path() const override;
    void accept(QWebSocket *socket) override;
    void publish(const std::shared_ptr<const ShowSnapshot> &snapshot) override;
    void shut() override;

private:
    struct Backup
    {
        QWebSocket *socket = nullptr;
        // Changes were skipped while its connection was backed up.
        bool behind = false;
    };

    void _send_show(Backup &backup);
    void _send(Backup &backup, const QString &text);
    void _beat();
    void _drop(QWebSocket *socket);
    Backup *_find(QWebSocket *socket);

    std::vector<Backup> _backups;
    std::shared_ptr<const ShowSnapshot> _last; // with its whole show
    std::int64_t _seq = 0;
    QTimer *_heartbeat = nullptr;
};

} // namespace corvane
