#pragma once

// Clients of the web view for tests and benchmarks: plain HTTP through
// QNetworkAccessManager, raw bytes through a QTcpSocket (for requests no
// proper client sends) and a page's live WebSocket. Header only: it needs Qt
// WebSockets, which only the programs that talk to the web view link.

#include "support/osc_wire.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QtTest/QtTest>

#include <functional>
#include <memory>

namespace corvane::test {

// A page file as it stands in the source tree (web/page/<name>).
inline QByteArray page_source_file(const QString &name)
{
    QFile file(qEnvironmentVariable("CORVANE_SOURCE_DIR") + QStringLiteral("/web/page/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A TCP port on 127.0.0.1 that was free a moment ago.
inline quint16 free_tcp_port()
{
    return free_tcp_port_below_ephemeral();
}

struct HttpReply
{
    int status = 0; // 0: no answer
    QByteArray content_type;
    QByteArray cache_control;
    QByteArray content_length;
    QByteArray allow;
    QByteArray body;
};

// One request with a proper client; waits up to 10 s for the answer.
inline HttpReply http_request(const QByteArray &verb, const QString &url,
                              const QByteArray &body = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    HttpReply result;
    if (!reply->isFinished())
        return result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.content_type = reply->rawHeader("Content-Type");
    result.cache_control = reply->rawHeader("Cache-Control");
    result.content_length = reply->rawHeader("Content-Length");
    result.allow = reply->rawHeader("Allow");
    result.body = reply->readAll();
    return result;
}

inline HttpReply http_get(const QString &url)
{
    return http_request("GET", url);
}

// Sends the bytes as they are and returns what comes back until the server
// closes, a whole answer (headers and Content-Length bytes) has arrived, or
// `timeout_ms` passes.
inline QByteArray raw_http(quint16 port, const QByteArray &request, int timeout_ms = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeout_ms))
        return {};
    socket.write(request);
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout_ms) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(50)) {
            if (socket.state() != QAbstractSocket::ConnectedState)
                break;
            continue;
        }
        answer += socket.readAll();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (end < 0)
            continue;
        const QByteArray head = answer.left(end).toLower();
        const qsizetype at = head.indexOf("content-length:");
        if (at < 0)
            continue;
        const qsizetype line_end = head.indexOf("\r\n", at);
        const qsizetype length =
            head.mid(at + 15, line_end < 0 ? -1 : line_end - at - 15).trimmed().toLongLong();
        if (answer.size() >= end + 4 + length)
            break;
    }
    answer += socket.readAll();
    return answer;
}

// The status code of a raw answer's first line; 0 when there is none.
inline int raw_status(const QByteArray &answer)
{
    if (!answer.startsWith("HTTP/1.1 "))
        return 0;
    return answer.mid(9, 3).toInt();
}

// A page's live connection: every text frame it receives, as JSON objects.
class LiveClient : public QObject
{
public:
    explicit LiveClient(const QString &url)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, this,
                         [this](const QString &text) {
                             messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
                         });
        QObject::connect(&socket, &QWebSocket::disconnected, this, [this] { closed = true; });
        socket.open(QUrl(url));
    }

    // Waits up to `timeout_ms` for a message (after the first `from`) that
    // satisfies `match`; an empty object when none came.
    QJsonObject wait_for(const std::function<bool(const QJsonObject &)> &match, qsizetype from = 0,
                         int timeout_ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            for (qsizetype i = from; i < messages.size(); ++i) {
                if (match(messages.at(i)))
                    return messages.at(i);
            }
            if (clock.elapsed() >= timeout_ms || closed)
                return {};
            QTest::qWait(5);
        }
    }

    // The first state message after the first `from` messages.
    QJsonObject wait_for_state(qsizetype from = 0, int timeout_ms = 10000)
    {
        return wait_for(
            [](const QJsonObject &m) {
                return m.value(QLatin1String("type")) == QLatin1String("state");
            },
            from, timeout_ms);
    }

    // A state with at least this sequence number.
    QJsonObject wait_for_seq(qint64 seq, int timeout_ms = 10000)
    {
        return wait_for(
            [seq](const QJsonObject &m) {
                return m.value(QLatin1String("type")) == QLatin1String("state") &&
                       m.value(QLatin1String("seq")).toInteger() >= seq;
            },
            0, timeout_ms);
    }

    bool wait_closed(int timeout_ms = 10000)
    {
        return QTest::qWaitFor([this] { return closed; }, timeout_ms);
    }

    QWebSocket socket;
    QList<QJsonObject> messages;
    bool closed = false;
};

// A TCP relay on loopback that holds what the main sends for `delay_ms`
// before it passes it on: a slow link.
class SlowRelay : public QObject
{
public:
    SlowRelay(quint16 target, int delay_ms) : _target(target), _delay_ms(delay_ms)
    {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = _server.nextPendingConnection()) {
                auto *out = new QTcpSocket(in);
                QObject::connect(in, &QTcpSocket::readyRead, out,
                                 [in, out] { out->write(in->readAll()); });
                QObject::connect(out, &QTcpSocket::readyRead, in, [this, in, out] {
                    const QByteArray bytes = out->readAll();
                    QTimer::singleShot(_delay_ms, in, [in, bytes] { in->write(bytes); });
                });
                QObject::connect(in, &QTcpSocket::disconnected, in, &QObject::deleteLater);
                QObject::connect(out, &QTcpSocket::disconnected, in,
                                 &QTcpSocket::disconnectFromHost);
                QObject::connect(out, &QTcpSocket::errorOccurred, in,
                                 &QTcpSocket::disconnectFromHost);
                out->connectToHost(QHostAddress::LocalHost, _target);
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }

private:
    QTcpServer _server;
    quint16 _target;
    int _delay_ms;
};

} // namespace corvane::test
