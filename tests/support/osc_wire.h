#pragma once

// OSC 1.0 datagrams built byte by byte, for tests and benchmarks that talk to
// the receiver over real UDP. Nothing here uses an OSC library, so what the
// receiver gets is the wire format itself, not its own encoder's idea of it.
//
//   using namespace corvane::test;
//   const QByteArray go = OscMessage("/qlab/event/workspace/go/number").string("12").bytes();
//   const QByteArray marks = OscBundle(osc_timetag_in(60.0))
//                                .add(OscMessage("/mark").int32(1))
//                                .add(OscMessage("/mark").int32(2))
//                                .bytes();
//   UdpSender sender;
//   sender.send(port, go);
//
// Wire format in brief: an OSC string is its bytes, a NUL and NULs up to a
// multiple of four; numbers are big-endian; a message is the address string,
// the type tag string ("," and one letter per argument) and the argument data;
// a bundle is the string "#bundle", an 8-byte time tag and elements, each an
// int32 size followed by a message or bundle.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUdpSocket>

#include <cstdint>

namespace corvane::test {

// Raw pieces, for building malformed datagrams by hand.
QByteArray osc_string(const QByteArray &text); // text, NUL, NUL padding to 4
QByteArray osc_int32(std::int32_t value);
QByteArray osc_int64(std::int64_t value);
QByteArray osc_uint32(std::uint32_t value);
QByteArray osc_float32(float value);
QByteArray osc_float64(double value);
QByteArray osc_blob(const QByteArray &data); // int32 size, data, NUL padding to 4

// Time tags: 32 bits of seconds since 1900-01-01 UTC, 32 bits of fraction.
inline constexpr std::uint64_t OSC_TIMETAG_IMMEDIATE = 1;
std::uint64_t osc_timetag_in(double seconds_from_now);

// One message with typed arguments, in the order they are added.
class OscMessage
{
public:
    explicit OscMessage(const QByteArray &address);
    explicit OscMessage(const char *address) : OscMessage(QByteArray(address)) {}

    OscMessage &int32(std::int32_t value);    // i
    OscMessage &int64(std::int64_t value);    // h
    OscMessage &float32(float value);         // f
    OscMessage &float64(double value);        // d
    OscMessage &string(const QString &text);  // s (UTF-8)
    OscMessage &symbol(const QString &text);  // S (UTF-8)
    OscMessage &boolean(bool value);          // T or F, no data
    OscMessage &nil();                        // N, no data
    OscMessage &infinitum();                  // I, no data
    OscMessage &blob(const QByteArray &data); // b
    // Any tag with data given as raw bytes (already padded), for odd cases.
    OscMessage &raw(char tag, const QByteArray &data);

    QByteArray bytes() const;

private:
    QByteArray _address;
    QByteArray _tags = ",";
    QByteArray _data;
};

// A bundle with a time tag; elements are messages, bundles or raw bytes.
class OscBundle
{
public:
    explicit OscBundle(std::uint64_t timetag = OSC_TIMETAG_IMMEDIATE);

    OscBundle &add(const OscMessage &message);
    OscBundle &add(const OscBundle &bundle);
    OscBundle &add_raw(const QByteArray &element); // size prefix added here

    QByteArray bytes() const;

private:
    std::uint64_t _timetag;
    QByteArray _elements;
};

// A UDP socket bound to an ephemeral port on a loopback address (127.0.0.1
// unless given, any 127.x.y.z works on Linux) that sends datagrams to
// 127.0.0.1:<port>. Every datagram leaves from the same source address and
// port, so a receiver sees a sender IP other than 127.0.0.1 when asked for.
class UdpSender
{
public:
    explicit UdpSender(const QHostAddress &local = QHostAddress(QHostAddress::LocalHost));
    // Sends one datagram; true when the whole datagram was handed to the
    // kernel.
    bool send(quint16 port, const QByteArray &datagram);
    quint16 local_port() const { return _socket.localPort(); }

private:
    QUdpSocket _socket;
};

// One datagram from a fresh socket; true when it was sent whole.
bool send_udp(quint16 port, const QByteArray &datagram);

// A UDP port on 0.0.0.0 that was free a moment ago (the kernel's choice).
quint16 free_udp_port();
// A TCP port on 127.0.0.1 that was free a moment ago.
quint16 free_tcp_port_below_ephemeral();

} // namespace corvane::test
