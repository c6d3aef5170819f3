#pragma once

// The main's side of the tracking link, on the web view's server thread.
// A connection at TRACK_PATH must first prove the pairing key (link_protocol.h)
// within a few seconds, or it is closed; until then it is sent nothing of the
// show and holds a slot of its own small allowance, never a backup's. A
// paired backup gets the whole show (and again when it asks, one at a time),
// then each change and a heartbeat, and the main's clocks when it asks for
// them. What waits unsent for one connection is capped: past it, the
// connection is closed and a backup opens it again and gets the whole show.
// All a backup may change here is nothing: it can ask for the show and the
// clocks, and say that it has taken over the show.

#include "web/web_link.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;
class QTimer;

namespace corvane {

// At most this many paired backups track one main at once, and at most
// MAX_BACKUPS_PER_ADDRESS from one address: a newly paired one past its
// address's share takes the place of that address's backup heard from least
// recently; past the whole allowance, of the one heard from least recently
// among the addresses that hold the most.
inline constexpr int MAX_BACKUPS = 8;
inline constexpr int MAX_BACKUPS_PER_ADDRESS = 2;
// Connections not yet paired at most, and from one address: a new one takes
// the place of its own address's oldest past the share, and past the whole
// allowance of the oldest of the address that holds the most.
inline constexpr int MAX_UNPAIRED = 4;
inline constexpr int MAX_UNPAIRED_PER_ADDRESS = 2;
// How long a connection has to prove the key.
inline constexpr int LINK_PAIRING_MS = 5000;
// What may wait unsent for a paired backup, besides one whole show, before
// its connection is closed.
inline constexpr qint64 BACKUP_BACKLOG_LIMIT = 4 * 1024 * 1024;
// What may wait unsent for a connection not yet paired (its hello, and the
// pongs to its pings).
inline constexpr qint64 UNPAIRED_BACKLOG_LIMIT = 64 * 1024;
// A backup's requests for the whole show are answered at most this often
// (and never while one is still on its way).
inline constexpr int RESYNC_INTERVAL_MS = 250;
// How often a reason for closing connections is told (dropped()).
inline constexpr int LINK_NOTICE_MS = 10000;

struct LinkServerOptions
{
    // The pairing key; empty lets nobody in.
    QByteArray key;
    // The main's wall clock (epoch ms) and a monotonic clock (ms); the
    // system's when not given.
    std::function<std::int64_t()> wall_ms;
    std::function<std::int64_t()> monotonic_ms;
    int pairing_ms = LINK_PAIRING_MS;
    int max_backups = MAX_BACKUPS;
    int max_unpaired = MAX_UNPAIRED;
    qint64 backlog_limit = BACKUP_BACKLOG_LIMIT;
    int max_backups_per_address = MAX_BACKUPS_PER_ADDRESS;
    int max_unpaired_per_address = MAX_UNPAIRED_PER_ADDRESS;
};

class LinkServer final : public WebLink
{
    Q_OBJECT
public:
    // With the key of the settings file (made there when there is none).
    explicit LinkServer(QObject *parent = nullptr);
    explicit LinkServer(LinkServerOptions options, QObject *parent = nullptr);
    ~LinkServer() override;

    QString path() const override;
    void accept(QWebSocket *socket) override;
    void publish(const std::shared_ptr<const ShowSnapshot> &snapshot) override;
    void shut() override;

    // A new pairing key: every connection goes and must prove the new one.
    // Call on the server's thread (QMetaObject::invokeMethod from another).
    void set_key(const QByteArray &key);

    // Paired backups and connections not yet paired now; from any thread.
    int paired_count() const { return _paired_count.load(); }
    int unpaired_count() const { return _unpaired_count.load(); }

Q_SIGNALS:
    // A paired peer at `peer` (its address) says that it, naming itself
    // `by`, took over this show at `at_ms` (its wall clock, epoch ms), and
    // serves backups on `link_port` (0: not said). From the server's
    // thread.
    void taken_over(const QString &by, const QString &peer, qint64 at_ms, int link_port);
    // A connection from `peer` was closed for `why` ("Not paired", "Too many
    // connections not paired", "Replaced by another backup", "Did not read
    // what it was sent", "Pairing key changed"): at most once per
    // LINK_NOTICE_MS for each reason, with how many went since the last
    // notice. From the server's thread.
    void dropped(const QString &peer, const QString &why, int count);

private:
    struct Connection
    {
        QWebSocket *socket = nullptr;
        QTcpSocket *tcp = nullptr; // the connection under it, when known
        QString peer;              // its address
        bool paired = false;
        QByteArray challenge;
        std::int64_t opened_ms = 0; // monotonic
        std::int64_t heard_ms = 0;  // monotonic
        bool resync_wanted = false;
        bool show_on_its_way = false;
        std::int64_t show_sent_ms = 0; // monotonic
    };

    void _received(QWebSocket *socket, const QString &text);
    void _pair(Connection &connection, const QByteArray &challenge, const QByteArray &proof);
    void _send_show(Connection &connection);
    void _send(Connection &connection, const QString &text);
    void _serve_resync(Connection &connection);
    bool _check_backlog(QWebSocket *socket);
    void _tick();
    void _close(QWebSocket *socket, const QString &reason);
    void _drop(QWebSocket *socket);
    Connection *_find(QWebSocket *socket);
    // Takes the connection off the list; false when it was not on it.
    bool _forget(QWebSocket *socket);
    // The connection (paired or not, as `paired` says) that makes room for
    // a newcomer from `peer`: with `per_address` or more of `peer`'s own,
    // the first of them by `before`; with `total` or more in all, the
    // first by `before` of the address that holds the most; else none.
    QWebSocket *
    _giving_way(bool paired, const QString &peer, int per_address, int total,
                const std::function<bool(const Connection &, const Connection &)> &before) const;
    std::int64_t _mono_offset() const;
    void _notice(const QString &peer, const QString &why);

    struct Notice
    {
        QString why;
        std::int64_t told_ms = 0;
        int count = 0;
    };
    std::vector<Notice> _notices;
    // What paired_count() and unpaired_count() read.
    void _count();
    std::atomic<int> _paired_count{0};
    std::atomic<int> _unpaired_count{0};

    LinkServerOptions _options;
    std::vector<Connection> _connections;
    std::shared_ptr<const ShowSnapshot> _last; // with its whole show
    std::int64_t _seq = 0;
    std::size_t _show_bytes = 0; // the size of the last whole show sent
    QTimer *_heartbeat = nullptr;
};

} // namespace corvane
