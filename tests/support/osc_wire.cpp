/*
 * Assembles OSC datagrams from big-endian numbers and NUL-padded strings, sends them over UDP and
 * picks free ports. A message gathers its tags and its data in separate buffers and joins them
 * when its bytes are asked for. A bundle stores each element already serialised behind its size,
 * so later changes to a message do not reach a bundle it was added to. The port helpers probe by
 * binding and release the port before they return, so callers should bind it soon.
 */
#include "support/osc_wire.h"

#include <QDateTime>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QTcpServer>

#include <bit>
#include <cmath>

namespace corvane::test {

namespace {

// Seconds from 1900-01-01 (the OSC epoch) to 1970-01-01 (the Unix epoch).
constexpr std::uint64_t OSC_EPOCH_OFFSET = 2208988800ULL;

QByteArray big_endian(std::uint64_t value, int size)
{
    QByteArray out(size, '\0');
    // Fills from the last byte back, lowest bits first: 258 in four bytes becomes 00 00 01 02.
    // Bits above the requested size are dropped.
    for (int i = size - 1; i >= 0; --i) {
        out[i] = static_cast<char>(value & 0xffU);
        value >>= 8;
    }
    return out;
}

// Adds nothing when the size is already a multiple of four, so a string's terminating NUL has to
// be appended beforehand.
QByteArray nul_padded(QByteArray bytes)
{
    while (bytes.size() % 4 != 0)
        bytes.append('\0');
    return bytes;
}

} // namespace

QByteArray osc_string(const QByteArray &text)
{
    QByteArray out = text;
    // The terminator comes before the padding: "abc" takes 4 bytes, but "abcd" takes 8.
    out.append('\0');
    return nul_padded(out);
}

QByteArray osc_int32(std::int32_t value)
{
    return big_endian(static_cast<std::uint32_t>(value), 4);
}

QByteArray osc_int64(std::int64_t value)
{
    return big_endian(static_cast<std::uint64_t>(value), 8);
}

QByteArray osc_uint32(std::uint32_t value)
{
    return big_endian(value, 4);
}

QByteArray osc_float32(float value)
{
    // The bit pattern is sent, not a converted number: 1.0f goes out as 3f 80 00 00.
    return big_endian(std::bit_cast<std::uint32_t>(value), 4);
}

QByteArray osc_float64(double value)
{
    return big_endian(std::bit_cast<std::uint64_t>(value), 8);
}

QByteArray osc_blob(const QByteArray &data)
{
    // The size counts the data without its padding: 5 bytes give a size of 5 and then 8 bytes, 12
    // in all.
    return osc_int32(static_cast<std::int32_t>(data.size())) + nul_padded(data);
}

std::uint64_t osc_timetag_in(double seconds_from_now)
{
    const double unix_now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const double when = unix_now + seconds_from_now + static_cast<double>(OSC_EPOCH_OFFSET);
    const double whole = std::floor(when);
    const auto seconds = static_cast<std::uint64_t>(whole);
    // Scales the part below one second by 2^32, so half a second becomes 0x80000000 in the low
    // word. A negative argument gives a tag in the past.
    const auto fraction = static_cast<std::uint64_t>((when - whole) * 4294967296.0);
    return (seconds << 32) | (fraction & 0xffffffffULL);
}

OscMessage::OscMessage(const QByteArray &address) : _address(address)
{
}

OscMessage &OscMessage::int32(std::int32_t value)
{
    return raw('i', osc_int32(value));
}

OscMessage &OscMessage::int64(std::int64_t value)
{
    return raw('h', osc_int64(value));
}

OscMessage &OscMessage::float32(float value)
{
    return raw('f', osc_float32(value));
}

OscMessage &OscMessage::float64(double value)
{
    return raw('d', osc_float64(value));
}

OscMessage &OscMessage::string(const QString &text)
{
    return raw('s', osc_string(text.toUtf8()));
}

OscMessage &OscMessage::symbol(const QString &text)
{
    return raw('S', osc_string(text.toUtf8()));
}

OscMessage &OscMessage::boolean(bool value)
{
    // The tag itself carries the value, so nothing goes into the data.
    return raw(value ? 'T' : 'F', {});
}

OscMessage &OscMessage::nil()
{
    return raw('N', {});
}

OscMessage &OscMessage::infinitum()
{
    return raw('I', {});
}

OscMessage &OscMessage::blob(const QByteArray &data)
{
    return raw('b', osc_blob(data));
}

OscMessage &OscMessage::raw(char tag, const QByteArray &data)
{
    // Tag and data are appended in the same call, which keeps both buffers in argument order. The
    // data is taken as it is: a length that is not a multiple of four shifts every argument after
    // it.
    _tags.append(tag);
    _data.append(data);
    return *this;
}

QByteArray OscMessage::bytes() const
{
    // The tags begin with ",", so a message without arguments still carries a tag string: "/go"
    // gives 4 bytes of address and 4 of tags.
    return osc_string(_address) + osc_string(_tags) + _data;
}

OscBundle::OscBundle(std::uint64_t timetag) : _timetag(timetag)
{
}

OscBundle &OscBundle::add(const OscMessage &message)
{
    return add_raw(message.bytes());
}

OscBundle &OscBundle::add(const OscBundle &bundle)
{
    // The inner bundle keeps its own "#bundle" header and time tag.
    return add_raw(bundle.bytes());
}

OscBundle &OscBundle::add_raw(const QByteArray &element)
{
    // The size covers the element alone, not these four bytes.
    _elements.append(osc_int32(static_cast<std::int32_t>(element.size())));
    _elements.append(element);
    return *this;
}

QByteArray OscBundle::bytes() const
{
    return osc_string("#bundle") + big_endian(_timetag, 8) + _elements;
}

UdpSender::UdpSender(const QHostAddress &local)
{
    _socket.setProxy(QNetworkProxy::NoProxy); // loopback; no system proxy lookup
    _socket.bind(local, 0);
}

bool UdpSender::send(quint16 port, const QByteArray &datagram)
{
    // A failed write returns -1, which never equals a datagram's size.
    return _socket.writeDatagram(datagram, QHostAddress::LocalHost, port) == datagram.size();
}

bool send_udp(quint16 port, const QByteArray &datagram)
{
    UdpSender sender;
    return sender.send(port, datagram);
}

namespace {

// Ports a server of a test listens on are taken below the kernel's range
// for the ports of outgoing connections (32768 and up on Linux), so the
// hundreds of client sockets other tests open at the same time never take
// one between its choice and its use.
constexpr int CHOSEN_PORTS_FROM = 20000;
// The upper bound is exclusive in bounded(), so the highest port tried is 31999.
constexpr int CHOSEN_PORTS_TO = 32000;

// Tries up to 64 random ports and returns the first that `bindable` accepts. 0 lies outside the
// range, so it can stand for no port found.
template <typename Bindable> quint16 free_port_below_ephemeral(const Bindable &bindable)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        const auto port = static_cast<quint16>(
            QRandomGenerator::global()->bounded(CHOSEN_PORTS_FROM, CHOSEN_PORTS_TO));
        if (bindable(port))
            return port;
    }
    // The kernel's choice, as before.
    return 0;
}

} // namespace

quint16 free_udp_port()
{
    const quint16 chosen = free_port_below_ephemeral([](quint16 port) {
        QUdpSocket probe;
        probe.setProxy(QNetworkProxy::NoProxy);
        // DontShareAddress refuses a port another socket holds. The probe closes when the lambda
        // returns, which frees the port for the caller.
        return probe.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress);
    });
    if (chosen != 0)
        return chosen;
    // Binding to port 0 lets the kernel choose; if that fails too, the result is 0.
    QUdpSocket probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    if (!probe.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress))
        return 0;
    return probe.localPort();
}

quint16 free_tcp_port_below_ephemeral()
{
    const quint16 chosen = free_port_below_ephemeral([](quint16 port) {
        QTcpServer server;
        server.setProxy(QNetworkProxy::NoProxy);
        return server.listen(QHostAddress::LocalHost, port);
    });
    if (chosen != 0)
        return chosen;
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace corvane::test
