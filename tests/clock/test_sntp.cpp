// The time client's wire form and arithmetic, against bytes written here by
// hand from the NTP packet layout: the request, the checks on an answer, NTP
// timestamps across the 2036 era wrap, and the offset and round trip of one
// exchange.

#include "clock/sntp.h"

#include "support/test_env.h"

using namespace corvane;

namespace {

// Nanoseconds in a second; the Unix times in these tests are counted in nanoseconds.
constexpr std::int64_t NS = 1000000000LL;
// 2026-06-01T19:30:00Z.
constexpr std::int64_t SHOW_UNIX_S = 1780342200LL;

// Writes the value in network order, highest byte first: i = 0 shifts by 56, i = 7 by 0. The array
// must already hold at + 8 bytes.
void put_u64(QByteArray &bytes, int at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = char((value >> (56 - 8 * i)) & 0xFF);
}

// The defaults describe a version 4 server at stratum 2. The times are left at 0, which the parser
// refuses, so a row has to fill them in.
struct Fields
{
    int leap = 0;
    int version = 4;
    int mode = 4;
    int stratum = 2;
    // Made from a C string, this stops at the first zero byte and holds three letters;
    // answer_bytes pads it to the field's four.
    QByteArray reference_id = "GPS\0";
    std::uint64_t originate = 0;
    std::uint64_t receive = 0;
    std::uint64_t transmit = 0;
};

// Lays out the 48 bytes by hand, without the client's own code, so that a mistake there cannot
// cancel itself out. Root delay, root dispersion and the reference time stay zero.
QByteArray answer_bytes(const Fields &f)
{
    QByteArray bytes(48, '\0');
    // Two bits of leap, three of version, three of mode: the defaults give 4 << 3 | 4 = 0x24. The
    // fields are not masked, so a value too wide would spill into its neighbour.
    bytes[0] = char((f.leap << 6) | (f.version << 3) | f.mode);
    bytes[1] = char(f.stratum);
    bytes[2] = 6;         // poll
    bytes[3] = char(-20); // precision
    for (int i = 0; i < 4; ++i)
        bytes[12 + i] = f.reference_id.size() > i ? f.reference_id[i] : '\0';
    put_u64(bytes, 24, f.originate);
    put_u64(bytes, 32, f.receive);
    put_u64(bytes, 40, f.transmit);
    return bytes;
}

// NTP seconds and a fraction, by hand.
constexpr std::uint64_t ntp(std::uint64_t seconds, std::uint32_t fraction = 0)
{
    // The fraction counts units of 1/2^32 second, so 1U << 31 is half a second and 1U << 30 a
    // quarter.
    return (seconds << 32) | fraction;
}

// NTP counts from 1900 and Unix from 1970, 2208988800 seconds apart. The sum, 3989331000, still
// fits 32 bits, so the show lies in era 0.
constexpr std::uint64_t SHOW_NTP_S = std::uint64_t(SHOW_UNIX_S) + 2208988800ULL;

// The show's start plus `ms` (at least 0) milliseconds, as an NTP timestamp.
std::uint64_t at_ms(double ms)
{
    // 2^32 / 1000 fraction units a millisecond.
    return ntp(SHOW_NTP_S) + std::uint64_t(std::llround(ms * 4294967.296));
}

} // namespace

Q_DECLARE_METATYPE(Fields)

class TestSntp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void request_is_the_standard_client_packet()
    {
        const std::uint64_t transmit = ntp(SHOW_NTP_S, 0x12345678);
        const QByteArray request = build_sntp_request(transmit);
        QCOMPARE(request.size(), 48);
        QCOMPARE(quint8(request[0]), quint8(0x23)); // leap 0, version 4, mode 3
        // Everything between the first byte and the transmit time must be zero, the three other
        // timestamps included.
        QCOMPARE(request.mid(1, 39), QByteArray(39, '\0'));
        QByteArray expected(8, '\0');
        put_u64(expected, 0, transmit);
        // A server copies this time into the originate field of its answer, which is how the
        // answer is later matched to the request.
        QCOMPARE(request.mid(40), expected);
    }

    void timestamps_data()
    {
        QTest::addColumn<qint64>("unix_ns");
        QTest::addColumn<quint64>("timestamp");
        QTest::newRow("the Unix epoch") << qint64(0) << quint64(ntp(2208988800ULL));
        QTest::newRow("half a second on")
            << qint64(NS / 2) << quint64(ntp(2208988800ULL, 1U << 31));
        QTest::newRow("a show night")
            << qint64(SHOW_UNIX_S * NS + 250000000) << quint64(ntp(SHOW_NTP_S, 1U << 30));
        // 2085978495 + 2208988800 = 4294967295, the largest value that 32 bits of seconds hold;
        // one second more wraps to 0.
        QTest::newRow("the last second of era 0")
            << qint64(2085978495LL * NS) << quint64(ntp(0xFFFFFFFFULL));
        // The timestamp 0 is a real moment here, and the conversions treat it as one, though in an
        // answer it means that no time was given.
        QTest::newRow("the first of era 1") << qint64(2085978496LL * NS) << quint64(ntp(0));
        QTest::newRow("a second into era 1") << qint64(2085978497LL * NS) << quint64(ntp(1));
        // A quarter second before 1970 is the second before it plus three quarters. The seconds
        // must round down, as cutting towards zero would land in the wrong second.
        QTest::newRow("before 1970") << qint64(-NS / 4) << quint64(ntp(2208988799ULL, 3U << 30));
    }

    void timestamps()
    {
        QFETCH(qint64, unix_ns);
        QFETCH(quint64, timestamp);
        QCOMPARE(quint64(ntp_from_unix_ns(unix_ns)), timestamp);
        // Read back near the time it stands for, in either era.
        for (const qint64 reference : {unix_ns, unix_ns - 3600 * NS, unix_ns + 86400 * NS}) {
            const qint64 back = unix_ns_from_ntp(timestamp, reference);
            // A fraction unit is about 0.23 ns, so going there and back may cost a nanosecond in
            // rounding.
            QVERIFY2(std::abs(back - unix_ns) <= 1, qPrintable(QString::number(back)));
        }
    }

    void differences_cross_the_era_wrap()
    {
        // First minus second, taken as a signed 64-bit difference that may wrap: from the last
        // second but none of era 0 to second 1 of era 1 is 2 s, not minus 136 years.
        QCOMPARE(ntp_difference_ns(ntp(1), ntp(0xFFFFFFFFULL)), 2 * NS);
        QCOMPARE(ntp_difference_ns(ntp(0xFFFFFFFFULL), ntp(1)), -2 * NS);
        QCOMPARE(ntp_difference_ns(ntp(10, 1U << 31), ntp(10)), NS / 2);
        QCOMPARE(ntp_difference_ns(ntp(10), ntp(10, 1U << 31)), -NS / 2);
    }

    void answers_data()
    {
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("error");

        // The same value that answers() gives the parser as our request's transmit time, so a row
        // with this originate is an answer to us.
        const std::uint64_t sent = at_ms(0);
        Fields good;
        good.originate = sent;
        good.receive = at_ms(3);
        good.transmit = at_ms(4);
        QTest::newRow("a server's answer") << good << 48 << "";
        // Each group starts again from the good answer; rows in a group that do not reset it build
        // on the row before.
        Fields f = good;
        f.leap = 1;
        QTest::newRow("a leap second to come is fine") << f << 48 << "";
        f = good;
        f.version = 3;
        QTest::newRow("version 3 is fine") << f << 48 << "";
        QTest::newRow("too short") << good << 47 << "an answer of 47 bytes";
        QTest::newRow("too long") << good << 68 << "an answer of 68 bytes";
        QTest::newRow("empty") << good << 0 << "an answer of 0 bytes";
        f = good;
        f.version = 0;
        QTest::newRow("version 0") << f << 48 << "version 0";
        f.version = 5;
        QTest::newRow("version 5") << f << 48 << "version 5";
        f = good;
        f.mode = 3;
        QTest::newRow("a client's request") << f << 48 << "mode 3, not a server's";
        f.mode = 5;
        QTest::newRow("a broadcast") << f << 48 << "mode 5, not a server's";
        f.mode = 1;
        QTest::newRow("a symmetric peer") << f << 48 << "mode 1, not a server's";
        f = good;
        f.stratum = 0;
        f.reference_id = "RATE";
        QTest::newRow("kiss-o'-death") << f << 48 << "kiss-o'-death RATE";
        // Bytes that are not printable letters are shown in hexadecimal, so the error text stays
        // readable.
        f.reference_id = QByteArray("\x01\x02\x03\x04", 4);
        QTest::newRow("kiss-o'-death without letters") << f << 48 << "kiss-o'-death 0x01020304";
        // Stratum is still 0 from the rows above. The error shows that the originate time is
        // checked before the kiss is believed: a refusal meant for another request must not count
        // as ours.
        f.originate = sent + 1;
        QTest::newRow("kiss-o'-death to another request")
            << f << 48 << "not the answer to our request";
        f = good;
        f.stratum = 16;
        QTest::newRow("stratum 16") << f << 48 << "stratum 16";
        f.stratum = 255;
        QTest::newRow("stratum 255") << f << 48 << "stratum 255";
        f = good;
        // The highest stratum accepted; 16 and up are refused.
        f.stratum = 15;
        QTest::newRow("stratum 15 is a server") << f << 48 << "";
        f = good;
        f.leap = 3;
        QTest::newRow("not synchronised") << f << 48 << "the server is not synchronised";
        f = good;
        // Off by one unit of the fraction, about 0.23 ns: the match has to be exact.
        f.originate = sent + 1;
        QTest::newRow("another request's answer") << f << 48 << "not the answer to our request";
        f.originate = 0;
        QTest::newRow("no originate") << f << 48 << "not the answer to our request";
        f = good;
        f.transmit = 0;
        QTest::newRow("no transmit time") << f << 48 << "no time in the answer";
        f = good;
        f.receive = 0;
        QTest::newRow("no receive time") << f << 48 << "no time in the answer";
        f = good;
        // 2 ms is before the receive time of 3 ms, while a server cannot answer ahead of the
        // request.
        f.transmit = at_ms(2);
        QTest::newRow("sent before it came")
            << f << 48 << "the answer left before the request came";
    }

    void answers()
    {
        QFETCH(Fields, fields);
        QFETCH(int, size);
        QFETCH(QString, error);
        QByteArray bytes = answer_bytes(fields);
        // Cuts the packet or pads it with zeros to the row's size; its first bytes stay valid, so
        // the length is what gets refused.
        bytes.resize(size, '\0');
        const SntpParse parsed = parse_sntp_answer(bytes, at_ms(0));
        QCOMPARE(parsed.error, error);
        // The kiss code is set for those refusals and no others, so a caller can tell them from a
        // malformed answer without reading the text.
        QCOMPARE(parsed.kiss.has_value(), error.startsWith(QLatin1String("kiss-o'-death")));
        QCOMPARE(parsed.answer.has_value(), error.isEmpty());
        if (parsed.answer) {
            QCOMPARE(quint64(parsed.answer->receive), quint64(fields.receive));
            QCOMPARE(quint64(parsed.answer->transmit), quint64(fields.transmit));
            QCOMPARE(parsed.answer->stratum, fields.stratum);
            QCOMPARE(parsed.answer->mode, 4);
        }
    }

    // The offset is ((t1 - t2) + (t4 - t3)) / 2, positive when our clock is ahead, and the round
    // trip is (t4 - t1) - (t3 - t2).
    void exchanges_data()
    {
        // The four times in milliseconds after the show's start: t1 and t4
        // on our clock, t2 and t3 on the server's.
        QTest::addColumn<double>("t1");
        QTest::addColumn<double>("t2");
        QTest::addColumn<double>("t3");
        QTest::addColumn<double>("t4");
        QTest::addColumn<double>("offset_ms");
        QTest::addColumn<double>("round_trip_ms");
        QTest::newRow("in step, 10 ms each way") << 0.0 << 10.0 << 11.0 << 21.0 << 0.0 << 20.0;
        // (-2505 - 2495) / 2 = -2500, and the round trip is 11 - 1 = 10.
        QTest::newRow("the server 2.5 s ahead")
            << 0.0 << 2505.0 << 2506.0 << 11.0 << -2500.0 << 10.0;
        QTest::newRow("the system 1.4 s ahead") << 1400.0 << 5.0 << 5.0 << 1410.0 << 1400.0 << 10.0;
        // 30 ms out and 10 ms back: the offset is wrong by half the difference, -10, which stays
        // within half the round trip of 40.
        QTest::newRow("slow way out: half the difference shows")
            << 0.0 << 30.0 << 30.0 << 40.0 << -10.0 << 40.0;
        // The server's own 500 ms are taken out: 504 - 500 = 4.
        QTest::newRow("the server took long to answer")
            << 0.0 << 2.0 << 502.0 << 504.0 << 0.0 << 4.0;
        // 4 - 5 = -1 is raised to 0, while the offset, (-5 - 6) / 2 = -5.5, is left as it is.
        QTest::newRow("a round trip below zero is zero")
            << 0.0 << 5.0 << 10.0 << 4.0 << -5.5 << 0.0;
    }

    void exchanges()
    {
        QFETCH(double, t1);
        QFETCH(double, t2);
        QFETCH(double, t3);
        QFETCH(double, t4);
        QFETCH(double, offset_ms);
        QFETCH(double, round_trip_ms);
        const SntpSample sample = sntp_sample(at_ms(t1), at_ms(t2), at_ms(t3), at_ms(t4));
        // at_ms rounds each time to a fraction unit, so the results are compared with a small
        // margin.
        QVERIFY2(std::abs(sample.offset_ms - offset_ms) < 0.001,
                 qPrintable(QString::number(sample.offset_ms)));
        QVERIFY2(std::abs(sample.round_trip_ms - round_trip_ms) < 0.001,
                 qPrintable(QString::number(sample.round_trip_ms)));
    }

    void exchange_across_the_era_wrap()
    {
        // Our clock just before the wrap, the server's just after.
        const SntpSample sample =
            sntp_sample(ntp(0xFFFFFFFFULL), ntp(0, 1U << 30), ntp(0, 1U << 30), ntp(0));
        // Counted from the wrap, t1 is -1 s, t2 and t3 are 0.25 s and t4 is 0: (-1.25 - 0.25) / 2
        // = -0.75 s. Quarter seconds have exact fractions, so no margin is needed.
        QCOMPARE(sample.offset_ms, -750.0);
        QCOMPARE(sample.round_trip_ms, 1000.0);
    }
};

CORVANE_TEST_MAIN_CORE(TestSntp)
#include "test_sntp.moc"
