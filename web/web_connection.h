#pragma once

// The web view's connections before Qt's HTTP server reads them. Qt 6.4's
// server holds a connection for as long as its client likes, keeps reading
// a request that never ends, and hangs up on one it cannot parse without a
// word. So the listening socket keeps the number of connections within
// limits, and each connection has a guard that reads every request's head
// before Qt's server does: it holds the bytes back (in a read transaction of
// the socket) until a whole request has arrived and may be served, and
// answers the others itself (4xx, then the connection closes). It also ends
// a connection that waits too long, idle or half sent. Everything here lives
// on the server's thread.

#include "web/request_head.h"
#include "web/web_limits.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <vector>

class QTcpSocket;
class QWebSocket;

namespace corvane {

class CauseLines;
class WebTcpServer;

// The guard of one connection; a child of its socket.
class WebConnection final : public QObject
{
    Q_OBJECT
public:
    enum class Phase {
        Waiting,   // for a request: nothing of one has arrived yet
        Reading,   // part of a request has arrived
        Handed,    // Qt's server has the request and answers it now
        Upgrading, // Qt's WebSocket server has it and makes a page of it
        Closing,   // answered for the last time; the connection is ending
    };

    WebConnection(QTcpSocket *socket, WebTcpServer *server);

    // The guard of `socket`, if it has one.
    static WebConnection *of(const QTcpSocket *socket);

    Phase phase() const { return _phase; }
    const QHostAddress &peer() const { return _peer; }
    // Whether this connection may be closed to make room for a new one, and
    // which goes first (the smaller): those already ending, then the one
    // that has waited longest without a whole request.
    bool evictable() const;
    qint64 eviction_rank() const;

    // Qt's server is answering the request this guard handed it: whether
    // it is the connection's last (HTTP/1.0, or "Connection: close").
    bool last_request() const { return _last; }
    // The answer is written: wait for the next request, or close.
    void answered();
    // Ends the connection with this refusal, which the client can read
    // before the connection goes.
    void refuse(int status, bool head_request = false);
    // Closes it at once to make room (a request still coming is told 408).
    void evict();

private:
    void _read();
    void _written();
    void _time_out();
    void _state_changed(int state);
    // Keeps what has arrived from Qt's server for now.
    void _hold_back();
    void _drop_input();
    void _close_after_answer();
    void _shut_writing();

    QTcpSocket *_socket;   // the parent
    WebTcpServer *_server; // the socket's parent while it is no page's
    QHostAddress _peer;
    QTimer _timer;
    Phase _phase = Phase::Waiting;
    qint64 _since_ms;
    bool _last = false;
    // While closing: the answer has gone and the writing side is shut.
    bool _shut = false;
};

// The listening socket.
class WebTcpServer final : public QTcpServer
{
public:
    WebTcpServer(const WebViewLimits &limits, CauseLines &console, QObject *parent);

    // The paths a WebSocket may be opened at (a page's /live, and others
    // beside it), and whether a page may open now.
    QList<QString> websocket_paths;
    // The names a request's Host may give besides IP literals and
    // "localhost" (host_allowed): others are answered 421.
    QStringList allowed_hosts;
    // Called as each connection goes (a page's, too, once it was one).
    std::function<void()> connection_closed;

    const WebViewLimits &limits() const { return _limits; }
    const RequestLimits &request_limits() const { return _request_limits; }
    void report(const QString &cause, const QString &line);

    // The connection a page's WebSocket was made from.
    QTcpSocket *connection_of(const QWebSocket &page) const;
    // Connections open now that are not pages (nor turned away).
    int open_connections() const;
    // Every connection that is not a page's, turned away ones too, with
    // what waits unsent on it in this process.
    std::vector<QTcpSocket *> answering() const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void _turn_away(QTcpSocket *socket);

    WebViewLimits _limits;
    RequestLimits _request_limits;
    CauseLines &_console;
    // Connections turned away at once, while their answer goes out (not
    // counted among the open ones).
    QObject *_turned_away;
};

// What the system holds of what was written to `socket` and has not yet seen
// delivered to its peer (its send queue); 0 where it cannot tell.
qint64 system_unsent(const QTcpSocket *socket);

// Console texts about a connection's peer: its IPv4 address as such, even
// when it came through an IPv6 socket.
QHostAddress plain_address(const QHostAddress &address);

} // namespace corvane
