/*
 * Collects UDP datagrams, turns each into a line of text with its sender's port, and supplies the
 * lines expected of a subscriber. receive() does the waiting and decoding, and messages() strips
 * its result to text, so both take datagrams off the same socket and neither sees what the other
 * took.
 */
#include "support/stand_in_qlab.h"

#include "support/osc_decode.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>

namespace corvane::test {

QList<StandInQLab::Received> StandInQLab::receive(int count, int wait_ms)
{
    QList<Received> out;
    // One deadline covers the whole batch, not each datagram.
    const QDeadlineTimer deadline(wait_ms);
    while (out.size() < count) {
        if (!_socket.hasPendingDatagrams() &&
            !_socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
        // Checking the count here too leaves surplus datagrams queued for the next call.
        while (_socket.hasPendingDatagrams() && out.size() < count) {
            const QNetworkDatagram datagram = _socket.receiveDatagram();
            out.append(
                {describe_osc(datagram.data()), static_cast<quint16>(datagram.senderPort())});
        }
    }
    return out;
}

QStringList StandInQLab::messages(int count, int wait_ms)
{
    return messages_of(receive(count, wait_ms));
}

QString describe_osc(const QByteArray &datagram)
{
    const auto decoded = decode_osc_message(datagram);
    // An undecodable datagram still yields a line, so it counts towards the number awaited and
    // shows up in comparisons.
    if (!decoded)
        return QStringLiteral("<not an OSC message: %1>")
            .arg(QString::fromLatin1(datagram.toHex()));
    QString text = QStringLiteral("%1 [%2]").arg(QString::fromUtf8(decoded->address),
                                                 QString::fromLatin1(decoded->type_tags));
    for (const QVariant &argument : decoded->arguments)
        text += QLatin1Char(' ') + argument.toString();
    return text;
}

QStringList messages_of(const QList<StandInQLab::Received> &received)
{
    QStringList out;
    for (const StandInQLab::Received &one : received)
        out << one.message;
    return out;
}

// Duplicates collapse, so a single entry means that all the datagrams came from one port.
QSet<quint16> ports_of(const QList<StandInQLab::Received> &received)
{
    QSet<quint16> out;
    for (const StandInQLab::Received &one : received)
        out.insert(one.sender_port);
    return out;
}

QStringList subscribe_messages(int reply_port)
{
    return {QStringLiteral("/udpReplyPort [i] %1").arg(reply_port),
            QStringLiteral("/udpKeepAlive [i] 1"), QStringLiteral("/listen/go/number []")};
}

QStringList withdraw_messages()
{
    return {QStringLiteral("/ignore/go/number []"), QStringLiteral("/udpKeepAlive [i] 0")};
}

} // namespace corvane::test
