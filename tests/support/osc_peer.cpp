/*
 * Turns received datagrams into one-line text and queues them until a test takes them. Each
 * datagram adds one entry to the line queue and one to the port queue, so the two stay in step
 * index by index. The class reads its socket inside the two take calls, which poll while the event
 * loop runs. Each take call overwrites sender_ports to match the list it returns.
 */
#include "support/osc_peer.h"

#include "support/osc_decode.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QtTest/QtTest>

#include <array>
#include <charconv>

namespace corvane::test {

namespace {

QString float_text(float value)
{
    // to_chars writes no terminating NUL, so the text's length comes from result.ptr. Without a
    // precision it gives the shortest digits that read back as the same float.
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

} // namespace

QString osc_line(const QByteArray &datagram)
{
    const auto message = decode_osc_message(datagram);
    if (!message)
        return QStringLiteral("<undecodable>");
    QStringList arguments;
    for (const QVariant &argument : message->arguments) {
        // The other types use QVariant's own text: a bool reads true or false, and an N argument,
        // an invalid QVariant, leaves an empty field between the bars.
        if (argument.typeId() == QMetaType::Float)
            arguments << float_text(argument.toFloat());
        else
            arguments << argument.toString();
    }
    // The space after the address is there even without tags, so a bare "/go" reads "/go " with a
    // trailing space.
    QString line = QString::fromUtf8(message->address) + QLatin1Char(' ') +
                   QString::fromLatin1(message->type_tags);
    if (!arguments.isEmpty())
        line += QLatin1Char(' ') + arguments.join(QLatin1Char('|'));
    return line;
}

OscPeer::OscPeer(const char *address)
{
    if (!_socket.bind(QHostAddress(QString::fromLatin1(address)), 0))
        qWarning("the OSC peer could not bind");
}

void OscPeer::read_waiting()
{
    while (_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _socket.receiveDatagram();
        _lines << osc_line(datagram.data());
        _ports << static_cast<quint16>(datagram.senderPort());
    }
}

QStringList OscPeer::take(int count, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    // Reading before the loop lets messages that already wait be returned without a delay, even
    // with a zero timeout.
    read_waiting();
    while (_lines.size() < count && !deadline.hasExpired()) {
        // The event loop runs meanwhile: a window under test answers.
        QTest::qWait(5);
        read_waiting();
    }
    // A surplus stays queued: with three lines waiting and a count of 2, the third opens the next
    // take.
    const QStringList taken = _lines.mid(0, count);
    sender_ports = _ports.mid(0, count);
    _lines = _lines.mid(count);
    _ports = _ports.mid(count);
    return taken;
}

QStringList OscPeer::take_for(std::chrono::milliseconds window)
{
    const QDeadlineTimer deadline(window);
    while (!deadline.hasExpired()) {
        QTest::qWait(5);
        read_waiting();
    }
    // This includes lines an earlier take left queued, not just those that came within the window.
    const QStringList taken = _lines;
    sender_ports = _ports;
    _lines.clear();
    _ports.clear();
    return taken;
}

} // namespace corvane::test
