#pragma once

// The backup's side of the tracking link, on the main thread: a WebSocket to
// the main's TRACK_PATH, opened again whenever it closes. The link is first
// proven with the pairing key in both directions (link_protocol.h); nothing
// from a main that does not prove it is applied. Then each message is read
// and checked; one that can be applied is handed to `on_apply`, and a missed
// change or one that cannot be applied asks the main for the whole show. The
// last good show stays where it was applied until a good message comes. Once
// a second, on a heartbeat, it asks for the main's clocks, and from the answers knows
// the offset between the two machines' clocks and how far behind the link
// is.

#include "tracking/link_protocol.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWebSocket;

namespace corvane {

class LinkClient : public QObject
{
    Q_OBJECT
public:
    // `wall_ms` is this machine's wall clock (tests and the window pass their
    // own); `monotonic_ms` its monotonic clock in milliseconds (the
    // system's steady clock when not given, the one the window's stopwatch
    // counts in seconds).
    explicit LinkClient(std::function<std::int64_t()> wall_ms, QObject *parent = nullptr);
    LinkClient(std::function<std::int64_t()> wall_ms, std::function<std::int64_t()> monotonic_ms,
               QObject *parent = nullptr);
    ~LinkClient() override;

    // Connects to the main at `host`:`port` (and again whenever the link
    // closes) until stop(), proving `key`. Without a key, the settings
    // file's ("tracking/key").
    void start(const QString &host, int port);
    void start(const QString &host, int port, const QByteArray &key);
    void stop();

    // Called for every message that can be applied, in order.
    std::function<void(const LinkMessage &message)> on_apply;

    // Open and proven.
    bool connected() const { return _connected && _paired; }
    // A show has been applied since start().
    bool has_show() const { return _cursor.has_show; }
    // When anything last came from the main (this machine's monotonic
    // clock); none before anything came.
    std::optional<std::int64_t> last_heard_monotonic_ms() const { return _last_heard_mono; }
    // The main's wall clock minus this one's (0 before it was measured).
    std::int64_t offset_ms() const;
    bool clocks_measured() const { return _clocks.measured(); }
    // The round trip of the last clock request, and how far behind the
    // stream came the last heartbeat; the link's delay is the larger of the
    // two halves (link_lag_problem past LINK_SLOW_MS).
    std::int64_t round_trip_ms() const { return _clocks.last_round_trip_ms(); }
    std::int64_t behind_ms() const { return _behind_ms; }
    std::int64_t lag_ms() const;
    // The main's stopwatch as it runs on here, on the monotonic clocks
    // alone when the main sent its monotonic reading and the offset is
    // measured (else through the wall clocks' offset, as before).
    StopwatchValues local_stopwatch(const LinkStopwatch &link, double monotonic_now) const;
    // What is wrong with the link now; empty when it is OK.
    QString problem() const { return _problem; }
    const LinkCursor &cursor() const { return _cursor; }

Q_SIGNALS:
    void status_changed();

private:
    void _open();
    void _close_socket();
    void _received(const QString &text);
    void _ask_for_show(const QString &problem);
    void _set_problem(const QString &problem);
    void _update_lag();

    std::function<std::int64_t()> _wall_ms;
    std::function<std::int64_t()> _mono_ms;
    QWebSocket *_socket = nullptr;
    QTimer *_retry = nullptr;
    // A link not paired this long after it was opened is opened again.
    QTimer *_pairing = nullptr;
    QString _host;
    int _port = 0;
    QByteArray _key;
    bool _running = false;
    bool _connected = false;
    bool _paired = false;
    std::unique_ptr<LinkHandshake> _handshake;
    LinkCursor _cursor;
    LinkClocks _clocks;
    std::int64_t _behind_ms = 0;
    // Why the link is not OK, apart from its lag.
    QString _link_problem;
    std::optional<std::int64_t> _last_heard_mono;
    // When the whole show was last asked for (so a burst asks once a second).
    std::optional<std::int64_t> _asked_ms;
    // When the main's clocks were last asked for (monotonic).
    std::optional<std::int64_t> _clock_asked_ms;
    QString _problem;
};

} // namespace corvane
