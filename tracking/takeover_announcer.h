#pragma once

// A backup that has taken over tells the main it took over from, over the
// paired link (link_protocol.h: "taken_over"), and keeps telling it: a
// main that comes back, restarted or after a freeze, hears within a few
// seconds that the show is no longer its own. Each telling is a connection
// of its own: opened, proven, told, closed on the main's "noted".

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class QTimer;
class QWebSocket;

namespace corvane {

class LinkHandshake;

// How often the old main is told (and tried while it cannot be reached).
inline constexpr int ANNOUNCE_INTERVAL_MS = 2000;

class TakeoverAnnouncer : public QObject
{
    Q_OBJECT
public:
    explicit TakeoverAnnouncer(QObject *parent = nullptr);
    ~TakeoverAnnouncer() override;

    // Tells the main at `host`:`port`, proving `key`, that `by` took over
    // at `at_ms` (this machine's wall clock, epoch ms); again every
    // `interval_ms` until stop().
    // `link_port` is the port this machine serves backups on (0: none), for
    // the old main to follow it.
    void start(const QString &host, int port, const QByteArray &key, const QString &by,
               std::int64_t at_ms, int interval_ms = ANNOUNCE_INTERVAL_MS, int link_port = 0);
    void stop();
    // How many times the old main has said it was told.
    int noted_count() const { return _noted; }

Q_SIGNALS:
    // The old main said it was told.
    void noted();

private:
    void _open();
    void _received(const QString &text);
    void _finish();
    void _close_socket();

    QWebSocket *_socket = nullptr;
    QTimer *_again = nullptr;
    QTimer *_give_up = nullptr;
    std::unique_ptr<LinkHandshake> _handshake;
    QString _host;
    int _port = 0;
    QByteArray _key;
    QString _by;
    std::int64_t _at_ms = 0;
    int _link_port = 0;
    bool _paired = false;
    bool _running = false;
    int _noted = 0;
};

} // namespace corvane
