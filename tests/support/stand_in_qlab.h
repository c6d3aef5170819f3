#pragma once

// QLab as far as a subscriber can tell: a plain UDP socket that decodes every
// datagram reaching it and notes the port it came from, plus the messages a
// subscription and its withdrawal are expected to send.

#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUdpSocket>

namespace corvane::test {

class StandInQLab
{
public:
    struct Received
    {
        QString message; // "/address [tags] arg arg", see describe_osc()
        quint16 sender_port = 0;
    };

    bool listen(const QHostAddress &address = QHostAddress::LocalHost)
    {
        return _socket.bind(address, 0);
    }
    int port() const { return _socket.localPort(); }

    // The next `count` datagrams in arrival order; fewer if they do not come
    // within `wait_ms`.
    QList<Received> receive(int count, int wait_ms = 5000);
    QStringList messages(int count, int wait_ms = 5000);
    // Whatever has arrived or arrives within `wait_ms`.
    QStringList leftovers(int wait_ms = 300) { return messages(1000, wait_ms); }

private:
    QUdpSocket _socket;
};

// One datagram as "/address [tags] arg arg", or "<not an OSC message: hex>".
QString describe_osc(const QByteArray &datagram);

QStringList messages_of(const QList<StandInQLab::Received> &received);
QSet<quint16> ports_of(const QList<StandInQLab::Received> &received);

// What a subscription to GO events sends, and what its withdrawal sends.
QStringList subscribe_messages(int reply_port);
QStringList withdraw_messages();

} // namespace corvane::test
