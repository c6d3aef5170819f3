#pragma once

// The live web view: an HTTP server with a WebSocket push, on a thread of its
// own. The window hands it an immutable snapshot of the show after every
// change; the server's thread only reads snapshots and never touches a
// widget. Nothing here waits on that thread except the destructor.

#include "base/network_settings.h"
#include "base/web_view_status.h"
#include "show/history_overview.h"
#include "show/show_snapshot.h"
#include "web/web_limits.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace corvane {

class WebLink;
class WebViewWorker;
struct SnapshotMailbox;

class WebViewServer : public QObject
{
    Q_OBJECT
public:
    explicit WebViewServer(QObject *parent = nullptr);
    // With other limits than the program's (tests shorten the times).
    explicit WebViewServer(const WebViewLimits &limits, QObject *parent = nullptr);
    // Stops the thread and waits for it (the one wait on it).
    ~WebViewServer() override;

    // Listens on the settings' port, on every interface or on 127.0.0.1
    // only, replacing whatever ran before. Returns at once: status_changed
    // reports Running or Failed.
    // Without `pages`, only the link's path is served (see set_link).
    void start(const WebViewSettings &settings, bool pages = true);
    // The names, besides this machine's own (web_view_host_names), that a
    // request's Host may give, from the next start() on. Until it is
    // called, each start() reads them from the network settings file.
    void set_allowed_hosts(const QStringList &names);
    // Whether the last start() served the pages.
    bool serves_pages() const { return _pages; }
    // Serves `link` beside the pages from the next start() on; it moves to
    // the server's thread and lives there until the server goes.
    void set_link(std::unique_ptr<WebLink> link);
    bool has_link() const { return _has_link; }
    // Stops listening and closes every page's connection; returns at once.
    void stop();
    // The newest show; every live page gets it. Never blocks: a snapshot not
    // yet taken by the server's thread is replaced by a newer one.
    void publish(std::shared_ptr<const ShowSnapshot> snapshot);
    // The show history as it now stands, for /history.json. Never blocks on
    // the server's thread.
    void publish_history(std::shared_ptr<const HistoryOverview> overview);

    const WebViewStatus &status() const { return _status; }
    // Pages connected now (read from the server's thread's count).
    int viewer_count() const;
    // What waited unsent (in Qt's buffers and the system's), on every page
    // and request together, when the server's thread last looked (at most
    // the limits' budget after each look).
    qint64 unsent_bytes() const;

Q_SIGNALS:
    void status_changed(const corvane::WebViewStatus &status);

private:
    void _listening(std::uint64_t generation, int port);
    void _failed(std::uint64_t generation, const QString &error);
    void _set_status(const WebViewStatus &status);

    QThread _thread;
    WebViewWorker *_worker = nullptr; // lives on _thread, deleted there
    std::shared_ptr<SnapshotMailbox> _mailbox;
    std::shared_ptr<std::atomic<int>> _viewers;
    // Which start() a report answers; older reports are ignored.
    std::uint64_t _generation = 0;
    std::int64_t _seq = 0;
    WebViewStatus _status;
    bool _pages = true;
    bool _has_link = false;
    std::optional<QStringList> _allowed_hosts;
};

// The text the operator reads when the port cannot be listened on.
QString web_view_listen_error(int port, bool address_in_use, bool access_denied,
                              const QString &detail);

// The names a request's Host may give to reach the web view, besides IP
// literals and "localhost": this machine's host names (the full one and
// its first label), its ".local" name, and `allowed` (the operator's, from
// the settings file), in lower case, each once.
QStringList web_view_host_names(const QStringList &allowed);

// The address a viewer on another screen opens: this machine's LAN IPv4
// address when listening on every interface (127.0.0.1 when it has none),
// 127.0.0.1 otherwise.
QString web_view_address(bool all_interfaces, int port);

} // namespace corvane
