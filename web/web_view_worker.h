#pragma once

// The web view's server side, living on the server's thread: the HTTP server,
// the pages' WebSocket connections and the heartbeat. Only WebViewServer
// makes one; it reaches it through queued calls alone.

#include "show/show_snapshot.h"
#include "web/cause_lines.h"
#include "web/history_json.h"
#include "web/web_limits.h"
#include "web/web_routes.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QHttpServerRequest;
class QTcpSocket;
class QTimer;
class QWebSocket;

namespace corvane {

class WebHttpServer;
class WebLink;
class WebTcpServer;

// The newest snapshot on its way from the window to the server's thread.
struct SnapshotMailbox
{
    std::mutex mutex;
    std::shared_ptr<const ShowSnapshot> snapshot;
    std::int64_t seq = 0;
    // A call to take it is on its way (so a burst posts one call).
    std::atomic<bool> posted{false};
    // The show history, read when a page asks for it.
    HistoryFeed history;
    // Set by the server's thread: what waited unsent (in Qt's buffers and
    // the system's), on every page and request together, when it last
    // looked.
    std::atomic<qint64> unsent_bytes{0};
};

// How many bytes may wait unsent on a page's connection before it gets no
// more states until it has caught up (each state is complete, so it then
// gets the newest one).
inline constexpr qint64 VIEWER_BACKLOG_LIMIT = 64 * 1024;
// A page that has not caught up for this long is closed.
inline constexpr qint64 VIEWER_STUCK_CLOSE_MS = 15000;
// Besides that backlog and the largest state, what may wait unsent on a
// page's connection before it is closed at once: room for the small frames
// (heartbeats, time replies, and the pongs Qt's WebSocket answers a page's
// pings with), which a page that pings and never reads would otherwise pile
// up without end.
inline constexpr qint64 VIEWER_CONTROL_ALLOWANCE = 64 * 1024;
// How much of a page's incoming frames is read at a time.
inline constexpr qint64 VIEWER_READ_BUFFER = 64 * 1024;
// The heartbeat's period.
inline constexpr int HEARTBEAT_MS = 5000;
// The largest message a page may send (a time request is about 40 bytes).
inline constexpr quint64 VIEWER_MESSAGE_LIMIT = 4096;

class WebViewWorker : public QObject
{
    Q_OBJECT
public:
    WebViewWorker(std::shared_ptr<SnapshotMailbox> mailbox,
                  std::shared_ptr<std::atomic<int>> viewer_count, const WebViewLimits &limits);
    ~WebViewWorker() override;

    // These run on the server's thread.
    // Without `pages`, only the link's path is served (every page is
    // "404 Not found").
    // `host_names`: the names a request's Host may give besides IP literals
    // and "localhost".
    void listen(std::uint64_t generation, bool all_interfaces, int port, bool pages = true,
                const QStringList &host_names = {});
    // The link served beside the pages (it must live on this thread); the
    // worker becomes its parent.
    void set_link(WebLink *link);
    void shut();
    void take_snapshot();
    // Called by the HTTP server for every request but a WebSocket upgrade.
    void respond(const QHttpServerRequest &request, QTcpSocket *socket);

Q_SIGNALS:
    void listening(std::uint64_t generation, int port);
    void failed(std::uint64_t generation, const QString &error);

private:
    struct Viewer
    {
        QWebSocket *socket = nullptr; // a child of the worker
        // The connection it was made from (the socket's child), and its
        // peer's address.
        QTcpSocket *connection = nullptr;
        QHostAddress peer;
        // Bytes handed to the system on the connection so far.
        std::shared_ptr<qint64> written = std::make_shared<qint64>(0);
        // Since when its unsent bytes have stayed above the limits'
        // stall_bytes (0: they have not), and what had been delivered then.
        qint64 stall_since_ms = 0;
        qint64 delivered_at_stall = 0;
        // The last ping sent and the last pong that came, steady time.
        qint64 ping_ms = 0;
        qint64 pong_ms = 0;
        // A state was skipped while the connection was backed up.
        bool behind = false;
        // Since when the connection has been backed up (0: it is not).
        qint64 stuck_since_ms = 0;
        // The page shows the whole log (it opened /live?log=all): it gets
        // the log once, then the rows that follow, before each state.
        bool whole_log = false;
        // The log as this page has it, once it has been sent one.
        SnapshotLog log;
        bool log_sent = false;
    };

    void _accept_viewers();
    // Closes a page, if need be, so that one from `peer` may open: the
    // oldest of that address when it has its most, else, when every place
    // is taken, the oldest of the address that has the most.
    void _make_room(const QHostAddress &peer);
    // What waits unsent for a page, in Qt's buffer and in the system's;
    // notes since when it has made no headway.
    qint64 _look(Viewer &viewer, qint64 now);
    // The pages' rules over time: a page that does not read, or answers no
    // ping, is closed; then the memory budget.
    void _watch();
    // Past the limits' unsent budget, closes the pages furthest behind,
    // then the answers furthest behind, until it holds again.
    void _keep_to_budget();
    void _close_viewer(QWebSocket *socket, const QString &cause, const QString &line);
    // Closes a page whose connection holds more unsent than it ever should.
    void _check_backlog(QWebSocket *socket);
    void _drop_viewer(QWebSocket *socket);
    void _give_back_memory();
    Viewer *_find(QWebSocket *socket);
    std::vector<Viewer>::iterator _position(QWebSocket *socket);
    void _close_viewers();
    void _broadcast();
    // Sends the current state now, or marks the viewer behind when its
    // connection is backed up.
    void _offer_state(Viewer &viewer, qint64 now_ms);
    void _caught_up(QWebSocket *socket);
    void _page_message(QWebSocket *socket, const QString &message);
    void _heartbeat();
    // The log frame that brings a page from the log `had` to the current
    // one: the rows added, or all of them when `had` is none or not where
    // the current log began.
    const QString &_log_text(const SnapshotLog &had);
    QByteArray _state_json(qint64 now_ms);
    // The same state as the text a WebSocket frame carries.
    const QString &_state_text(qint64 now_ms);

    std::shared_ptr<SnapshotMailbox> _mailbox;
    std::shared_ptr<std::atomic<int>> _viewer_count;
    const WebViewLimits _limits;
    CauseLines _console;
    WebFiles _files;
    WebHttpServer *_http = nullptr; // a child of the worker
    WebTcpServer *_tcp = nullptr;   // the HTTP server's child
    WebLink *_link = nullptr;       // a child of the worker, if any
    bool _pages = true;
    std::vector<Viewer> _viewers;
    QTimer *_heartbeat_timer = nullptr;
    QTimer *_watch_timer = nullptr;
    QTimer *_trim_timer = nullptr;

    std::shared_ptr<const ShowSnapshot> _snapshot;
    std::int64_t _seq = 0;
    // The state of _snapshot as sent at _state_ms: serialised once, and
    // made a frame's text once, for all the pages a change goes to.
    QByteArray _state;
    QString _state_frame;
    qint64 _state_ms = -1;
    // The largest state made so far, in bytes.
    qint64 _largest_state = 0;
    // The last log frame made, from the log _log_from to _snapshot->log,
    // and the largest made so far, in bytes.
    SnapshotLog _log_from;
    SnapshotLog _log_to;
    QString _log_frame;
    qint64 _largest_log = 0;
};

} // namespace corvane
