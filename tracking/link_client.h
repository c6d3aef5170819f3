#pragma once

// The backup's side of the tracking link, on the main thread: a WebSocket to
// the main's TRACK_PATH, opened again whenever it closes. Each message is
// read and checked (link_protocol.h); one that can be applied is handed to
// `on_apply`, and a missed change or one that cannot be applied asks the main
// for the whole show. The last good show stays where it was applied until a
// good message comes.

#include "tracking/link_protocol.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QTimer;
class QWebSocket;

namespace corvane {

class LinkClient : public QObject
{
    Q_OBJECT
public:
    // `wall_ms` is this machine's wall clock (tests and the window pass their
    // own).
    explicit LinkClient(std::function<std::int64_t()> wall_ms, QObject *parent = nullptr);
    ~LinkClient() override;

    // Connects to the main at `host`:`port` (and again whenever the link
    // closes) until stop().
    void start(const QString &host, int port);
    void stop();

    // Called for every message that can be applied, in order.
    std::function<void(const LinkMessage &message)> on_apply;

    bool connected() const { return _connected; }
    // A show has been applied since start().
    bool has_show() const { return _cursor.has_show; }
    // When anything last came from the main (this machine's wall clock);
    // none before anything came.
    std::optional<std::int64_t> last_heard_ms() const { return _last_heard_ms; }
    // The main's clock minus this one's (0 before it was measured).
    std::int64_t offset_ms() const { return _offset.offset_ms().value_or(0); }
    // What is wrong with the link now; empty when it is OK.
    QString problem() const { return _problem; }
    const LinkCursor &cursor() const { return _cursor; }

Q_SIGNALS:
    void status_changed();

private:
    void _open();
    void _received(const QString &text);
    void _ask_for_show(const QString &problem);
    void _set_problem(const QString &problem);

    std::function<std::int64_t()> _wall_ms;
    QWebSocket *_socket = nullptr;
    QTimer *_retry = nullptr;
    QString _host;
    int _port = 0;
    bool _running = false;
    bool _connected = false;
    LinkCursor _cursor;
    ClockOffset _offset;
    std::optional<std::int64_t> _last_heard_ms;
    // When the whole show was last asked for (so a burst asks once a second).
    std::optional<std::int64_t> _asked_ms;
    QString _problem;
};

} // namespace corvane
