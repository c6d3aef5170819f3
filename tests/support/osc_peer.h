#pragma once

// A stand-in OSC peer: a UDP socket on loopback that decodes every datagram
// that reaches it, written against the wire format (osc_decode.h), and gives
// each message as one line of text:
//
//   "/corvane/event ssss start|Start|20:00:00|00:00:00"
//   "/corvane/timer/seconds f 1.5"
//
// (address, type tags, arguments joined by "|"; floats in their shortest
// form; a datagram that is not one well-formed message as "<undecodable>").

#include <QByteArray>
#include <QStringList>
#include <QUdpSocket>

#include <chrono>

namespace corvane::test {

class OscPeer
{
public:
    // On 127.0.0.1, or on another loopback address (each stands for a
    // device of its own).
    explicit OscPeer(const char *address = "127.0.0.1");
    quint16 port() const { return _socket.localPort(); }
    QUdpSocket &socket() { return _socket; }

    // Waits, running the event loop, until `count` messages have come in
    // (or `timeout` passed) and returns those that came, taking them from
    // the peer.
    QStringList take(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Everything that comes within `window`, taken from the peer.
    QStringList take_for(std::chrono::milliseconds window);
    // The port each taken datagram came from, in order.
    QList<quint16> sender_ports;

private:
    void read_waiting();

    QUdpSocket _socket;
    QStringList _lines;
    QList<quint16> _ports;
};

// One decoded datagram as text, as above.
QString osc_line(const QByteArray &datagram);

} // namespace corvane::test
