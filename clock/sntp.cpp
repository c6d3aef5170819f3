/*
 * Carries one exchange from request to measurement: the transmit timestamp put into the request
 * must come back as the answer's originate timestamp, and the answer's receive and transmit
 * timestamps then go into the offset arithmetic. Timestamps stay in wrapping 64-bit form, and
 * ntp_difference_ns() is where two of them are compared, so the order check, the era choice and
 * the sample all work across an era wrap. The functions keep no state between calls.
 */
#include "clock/sntp.h"

#include <QtEndian>

namespace corvane {

namespace {

constexpr std::int64_t NS_PER_S = 1000000000LL;
constexpr std::uint64_t ERA_SECONDS = 1ULL << 32;

// Does not check bounds: parse_sntp_answer() has checked the datagram's size before it reads.
std::uint64_t read_u64(const QByteArray &bytes, int at)
{
    return qFromBigEndian<quint64>(bytes.constData() + at);
}

std::uint32_t read_u32(const QByteArray &bytes, int at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

SntpParse refused(const QString &error, std::optional<QString> kiss = std::nullopt)
{
    return {std::nullopt, error, std::move(kiss)};
}

// The kiss code of a kiss-o'-death answer: four ASCII letters, else hex.
QString kiss_code(std::uint32_t reference_id)
{
    QString code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((reference_id >> shift) & 0xFF);
        // Any printable character passes, not just letters; a single byte outside that range turns
        // the whole code into hex, so an identifier of 0 gives 0x00000000.
        if (c < 0x20 || c > 0x7E)
            return QStringLiteral("0x%1").arg(reference_id, 8, 16, QLatin1Char('0'));
        code.append(QLatin1Char(c));
    }
    return code;
}

} // namespace

NtpTimestamp ntp_from_unix_ns(std::int64_t unix_ns)
{
    // Floor division, so times before 1970 come out right too.
    std::int64_t seconds = unix_ns / NS_PER_S;
    std::int64_t rest = unix_ns % NS_PER_S;
    // Division truncates towards zero: -1 ns gives 0 seconds and a rest of -1, which becomes
    // second -1 and 999999999 ns.
    if (rest < 0) {
        rest += NS_PER_S;
        --seconds;
    }
    const auto ntp_seconds =
        static_cast<std::uint64_t>(seconds + NTP_UNIX_EPOCH_DELTA_S) & (ERA_SECONDS - 1);
    // The rest is below 2^30, so the shift stays within 64 bits. The fraction is rounded down and
    // cannot carry into the seconds.
    const std::uint64_t fraction = (static_cast<std::uint64_t>(rest) << 32) / NS_PER_S;
    return (ntp_seconds << 32) | fraction;
}

std::int64_t unix_ns_from_ntp(NtpTimestamp timestamp, std::int64_t reference_unix_ns)
{
    // The signed difference from the reference picks the era, so the reference must be within 68
    // years of the true time.
    return reference_unix_ns + ntp_difference_ns(timestamp, ntp_from_unix_ns(reference_unix_ns));
}

std::int64_t ntp_difference_ns(NtpTimestamp later, NtpTimestamp earlier)
{
    // Two's complement: the difference modulo one era, read as signed.
    const auto difference = static_cast<std::int64_t>(later - earlier);
    // Half a second backwards is -2^31: the shift gives -1 second, the low half gives 500000000
    // ns, and the sum is -500000000 ns.
    const std::int64_t seconds = difference >> 32; // floor
    const auto fraction = static_cast<std::uint64_t>(difference) & 0xFFFFFFFFULL;
    // Rounded to the nearest nanosecond.
    const auto ns = static_cast<std::int64_t>((fraction * NS_PER_S + (1ULL << 31)) >> 32);
    return seconds * NS_PER_S + ns;
}

QByteArray build_sntp_request(NtpTimestamp transmit)
{
    QByteArray request(SNTP_PACKET_SIZE, '\0');
    request[0] = static_cast<char>((0 << 6) | (4 << 3) | 3);
    // A server copies this field into the originate field of its answer, at byte 24, which is how
    // the answer is matched to the request.
    qToBigEndian<quint64>(transmit, request.data() + 40);
    return request;
}

SntpParse parse_sntp_answer(const QByteArray &datagram, NtpTimestamp sent)
{
    if (datagram.size() != SNTP_PACKET_SIZE)
        return refused(QStringLiteral("an answer of %1 bytes").arg(datagram.size()));
    SntpAnswer answer;
    const auto first = static_cast<std::uint8_t>(datagram[0]);
    answer.leap = first >> 6;
    answer.version = (first >> 3) & 7;
    answer.mode = first & 7;
    answer.stratum = static_cast<std::uint8_t>(datagram[1]);
    answer.originate = read_u64(datagram, 24);
    answer.receive = read_u64(datagram, 32);
    answer.transmit = read_u64(datagram, 40);
    if (answer.version < 1 || answer.version > 4)
        return refused(QStringLiteral("version %1").arg(answer.version));
    if (answer.mode != 4)
        return refused(QStringLiteral("mode %1, not a server's").arg(answer.mode));
    // Checked before the stratum, so a kiss code is reported only when it answers our own request.
    if (answer.originate != sent)
        return refused(QStringLiteral("not the answer to our request"));
    if (answer.stratum == 0) {
        const QString code = kiss_code(read_u32(datagram, 12));
        return refused(QStringLiteral("kiss-o'-death %1").arg(code), code);
    }
    if (answer.stratum > 15)
        return refused(QStringLiteral("stratum %1").arg(answer.stratum));
    if (answer.leap == 3)
        return refused(QStringLiteral("the server is not synchronised"));
    if (answer.receive == 0 || answer.transmit == 0)
        return refused(QStringLiteral("no time in the answer"));
    if (ntp_difference_ns(answer.transmit, answer.receive) < 0)
        return refused(QStringLiteral("the answer left before the request came"));
    return {answer, QString(), std::nullopt};
}

SntpSample sntp_sample(NtpTimestamp t1, NtpTimestamp t2, NtpTimestamp t3, NtpTimestamp t4)
{
    const double to_ms = 1e-6;
    // With the system 100 ms ahead, 10 ms each way and 5 ms at the server, t1 to t4 may be 1000,
    // 910, 915 and 1025 ms. Then there is -90 and back is -110, which gives an offset of 100 and a
    // round trip of 25 - 5 = 20.
    const double there = double(ntp_difference_ns(t2, t1)) * to_ms; // server minus ours + way out
    const double back = double(ntp_difference_ns(t3, t4)) * to_ms;  // server minus ours - way back
    const double exchange = double(ntp_difference_ns(t4, t1)) * to_ms;
    const double at_server = double(ntp_difference_ns(t3, t2)) * to_ms;
    SntpSample sample;
    sample.offset_ms = -(there + back) / 2;
    const double round_trip = exchange - at_server;
    // The two spans come from different clocks, so their difference can fall below zero.
    sample.round_trip_ms = round_trip > 0 ? round_trip : 0;
    return sample;
}

} // namespace corvane
