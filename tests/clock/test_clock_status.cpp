// From answers to the badge: the filter of the last few samples, the kernel's
// own status read from ntp_adjtime's answer, the status that the two give,
// and the texts the screens and the one-value addresses show.

#include "clock/clock_status.h"
#include "clock/kernel_clock.h"
#include "clock/sample_filter.h"

#include "support/test_env.h"

#include <limits>

using namespace corvane;

namespace {

using Samples = QList<QPair<double, double>>; // offset, round trip

// Turns the table's pairs into the deque that filter_samples takes, in the same order: offset
// first, round trip second, both in milliseconds.
std::deque<SntpSample> samples_of(const Samples &list)
{
    std::deque<SntpSample> samples;
    for (const auto &[offset, round_trip] : list)
        samples.push_back({offset, round_trip});
    return samples;
}

// The answer time is fixed at 1000 so that status() can tell it from the time of the check, which
// is 5000 there.
ServerMeasurement measured(double offset_ms, double error_ms)
{
    FilteredOffset filtered;
    filtered.offset_ms = offset_ms;
    filtered.error_ms = error_ms;
    filtered.kept = filtered.samples = 1;
    return {QStringLiteral("10.0.0.1"), filtered, 1000};
}

// The error of 3.2 ms shows as 4 in a badge, because bounds round up.
const KernelClock KERNEL_SYNCED{true, true, 3.2};
const KernelClock KERNEL_UNSYNCED{true, false, 16000.0};
// The default value stands for a kernel that could not be asked; a failed call gives the same.
const KernelClock KERNEL_UNKNOWN{};

} // namespace

// Declared by its alias because the comma inside QPair<double, double> would split the macro's
// argument in two. These declarations sit at global scope since they specialise a Qt template.
Q_DECLARE_METATYPE(Samples)
Q_DECLARE_METATYPE(std::optional<ServerMeasurement>)
Q_DECLARE_METATYPE(KernelClock)
Q_DECLARE_METATYPE(ClockStatus)

class TestClockStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows pin three rules: samples with a round trip over twice the best plus 10 ms are
    // dropped, the offset is the median of the rest, and the error is half the smallest round
    // trip.
    void filter_data()
    {
        QTest::addColumn<Samples>("samples");
        QTest::addColumn<double>("offset_ms");
        QTest::addColumn<double>("error_ms");
        QTest::addColumn<int>("kept");
        QTest::newRow("one sample") << Samples{{12, 4}} << 12.0 << 2.0 << 1;
        QTest::newRow("the median of three")
            << Samples{{5, 2}, {-40, 2}, {7, 2}} << 5.0 << 1.0 << 3;
        // Sorted, the offsets are -20, 1, 3 and 10, so the result is the mean of 1 and 3.
        QTest::newRow("an even count takes the middle two")
            << Samples{{1, 2}, {3, 2}, {10, 2}, {-20, 2}} << 2.0 << 1.0 << 4;
        // The best round trip is 2, so the limit is 14 ms and the sample at 200 goes. Its offset
        // of 300 would otherwise pull the median to 1.5.
        QTest::newRow("a long round trip is left out")
            << Samples{{0, 2}, {1, 3}, {300, 200}, {2, 4}} << 1.0 << 1.0 << 3;
        // Twice 10 plus 10 is 30: a round trip of exactly 30 stays and 30.1 goes. The two kept
        // offsets, 0 and 4, give 2.
        QTest::newRow("the limit is twice the best plus 10 ms")
            << Samples{{0, 10}, {4, 30}, {100, 30.1}} << 2.0 << 5.0 << 2;
        // With a best of 80 the limit is 170, so all three stay. The error is 80 / 2 = 40, taken
        // from the quickest sample and not from the one that gives the median.
        QTest::newRow("a slow network keeps its jitter")
            << Samples{{10, 80}, {20, 100}, {30, 150}} << 20.0 << 40.0 << 3;
        // Either value of a pair being not finite rules the sample out before the best round trip
        // is sought; just {-3, 6} is left.
        QTest::newRow("not a number is ignored")
            << Samples{{std::numeric_limits<double>::quiet_NaN(), 1},
                       {std::numeric_limits<double>::infinity(), 1},
                       {8, std::numeric_limits<double>::quiet_NaN()},
                       {-3, 6}}
            << -3.0 << 3.0 << 1;
    }

    void filter()
    {
        QFETCH(Samples, samples);
        QFETCH(double, offset_ms);
        QFETCH(double, error_ms);
        QFETCH(int, kept);
        const auto filtered = filter_samples(samples_of(samples));
        // The result is an optional, and this check returns from the test before the lines below
        // dereference an empty one.
        QVERIFY(filtered);
        QCOMPARE(filtered->offset_ms, offset_ms);
        QCOMPARE(filtered->error_ms, error_ms);
        QCOMPARE(filtered->kept, kept);
        // The total counts the ignored samples too: the row with values that are not numbers has
        // kept 1 and samples 4.
        QCOMPARE(filtered->samples, int(samples.size()));
    }

    void filter_without_samples_says_nothing()
    {
        QVERIFY(!filter_samples({}));
        // A list with nothing usable in it gives the same empty result as an empty list, not an
        // offset of 0.
        QVERIFY(!filter_samples(samples_of({{std::numeric_limits<double>::quiet_NaN(), 1}})));
    }

    void filter_keeps_the_last_few()
    {
        // With room for three, the fourth and fifth samples push out 100 and 200. The median of 1,
        // 2 and 3 is 2; over all five it would be 3.
        SampleFilter filter(3);
        for (double offset : {100.0, 200.0, 1.0, 2.0, 3.0})
            filter.add({offset, 1});
        QCOMPARE(int(filter.samples().size()), 3);
        QCOMPARE(filter.filtered()->offset_ms, 2.0);
        filter.clear();
        QVERIFY(!filter.filtered());
    }

    // The state is the call's return value, where -1 is failure, and the status is its bit field.
    // The estimate comes in microseconds and is kept in milliseconds, so 1500 becomes 1.5.
    void kernel_status_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<qlonglong>("esterror_us");
        QTest::addColumn<KernelClock>("clock");
        // Other status bits may be set without harm: neither this value nor the 0x0011 below makes
        // the clock count as unsynchronised.
        QTest::newRow("synchronised") << 0 << 0x2001 << 1500LL << KernelClock{true, true, 1.5};
        QTest::newRow("a leap second to come")
            << 1 << 0x0011 << 400LL << KernelClock{true, true, 0.4};
        // The error state is enough by itself, with no status bit set; the row after it shows that
        // the bit is enough by itself too.
        QTest::newRow("clock error state")
            << KERNEL_TIME_ERROR << 0 << 16000000LL << KernelClock{true, false, 16000.0};
        QTest::newRow("unsync bit")
            << 0 << KERNEL_STA_UNSYNC << 16000000LL << KernelClock{true, false, 16000.0};
        // A negative estimate means none: the error is left empty, and the clock still counts as
        // synchronised.
        QTest::newRow("no estimate") << 0 << 0 << -1LL << KernelClock{true, true, std::nullopt};
        // After a failure the other arguments carry no meaning, so an estimate of 0 must not be
        // read as a perfect clock.
        QTest::newRow("the call failed") << -1 << 0 << 0LL << KernelClock{};
    }

    void kernel_status()
    {
        QFETCH(int, state);
        QFETCH(int, status);
        QFETCH(qlonglong, esterror_us);
        QFETCH(KernelClock, clock);
        QCOMPARE(kernel_clock_from_timex(state, status, long(esterror_us)), clock);
    }

    void kernel_is_asked_where_it_can_be()
    {
        const KernelClock clock = read_kernel_clock();
#if defined(__linux__) || defined(__APPLE__)
        // Reading needs no rights; what it says depends on the machine.
        QVERIFY(clock.available);
        QVERIFY(clock.error_ms.has_value());
#else
        QVERIFY(!clock.available);
#endif
    }

    // A measurement decides by its offset against the tolerance of 250 ms that status() passes,
    // whatever the kernel says. The kernel decides where there is no measurement.
    void status_data()
    {
        QTest::addColumn<std::optional<ServerMeasurement>>("measurement");
        QTest::addColumn<KernelClock>("kernel");
        QTest::addColumn<ClockStatus>("status");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<qlonglong>("offset_value");
        QTest::addColumn<QString>("source");

        using M = std::optional<ServerMeasurement>;
        // 3.4 + 8.2 = 11.6, rounded up to 12.
        QTest::newRow("in step") << M(measured(3.4, 8.2)) << KERNEL_UNSYNCED << ClockStatus::ok
                                 << u"CLOCK OK \u00b112 ms"_qs << 3LL << "against 10.0.0.1";
        // The status uses the unrounded 249.6, the value rounds to -250, and the bound is 249.6 +
        // 0.3 = 249.9, rounded up to 250.
        QTest::newRow("a little behind, still ok")
            << M(measured(-249.6, 0.3)) << KERNEL_SYNCED << ClockStatus::ok
            << u"CLOCK OK \u00b1250 ms"_qs << -250LL << "against 10.0.0.1";
        // The limit is inclusive: an offset equal to the tolerance is still ok.
        QTest::newRow("exactly the tolerance")
            << M(measured(250, 0)) << KERNEL_UNKNOWN << ClockStatus::ok
            << u"CLOCK OK \u00b1250 ms"_qs << 250LL << "against 10.0.0.1";
        // 0.02 + 0.09 = 0.11 rounds up to 1, so the badge does not claim a bound of 0.
        QTest::newRow("the bound is never below 1 ms")
            << M(measured(0.02, 0.09)) << KERNEL_UNKNOWN << ClockStatus::ok
            << u"CLOCK OK \u00b11 ms"_qs << 0LL << "against 10.0.0.1";
        QTest::newRow("the system 1.4 s ahead")
            << M(measured(1400, 1)) << KERNEL_SYNCED << ClockStatus::off << "CLOCK 1.4 s FAST"
            << 1400LL << "against 10.0.0.1";
        QTest::newRow("the server 2.5 s ahead")
            << M(measured(-2500.4, 0.1)) << KERNEL_UNSYNCED << ClockStatus::off
            << "CLOCK 2.5 s SLOW" << -2500LL << "against 10.0.0.1";
        QTest::newRow("under a second past the tolerance")
            << M(measured(320.4, 2)) << KERNEL_UNSYNCED << ClockStatus::off << "CLOCK 320 ms FAST"
            << 320LL << "against 10.0.0.1";
        // The amount is rounded before its unit is chosen: 999.7 becomes 1000 and so reads as 1.0
        // s, not as 1000 ms.
        QTest::newRow("just short of a second")
            << M(measured(-999.7, 2)) << KERNEL_UNSYNCED << ClockStatus::off << "CLOCK 1.0 s SLOW"
            << -1000LL << "against 10.0.0.1";
        QTest::newRow("minutes off")
            << M(measured(-125000, 2)) << KERNEL_UNSYNCED << ClockStatus::off << "CLOCK 125 s SLOW"
            << -125000LL << "against 10.0.0.1";
        QTest::newRow("no server, the kernel synchronised")
            << M() << KERNEL_SYNCED << ClockStatus::ok << u"CLOCK OK \u00b14 ms"_qs << 0LL
            << "system clock synchronised";
        QTest::newRow("no server, the kernel not synchronised")
            << M() << KERNEL_UNSYNCED << ClockStatus::unchecked << "CLOCK UNCHECKED" << 0LL
            << "no time server set";
        QTest::newRow("no server, no kernel") << M() << KERNEL_UNKNOWN << ClockStatus::unchecked
                                              << "CLOCK UNCHECKED" << 0LL << "no time server set";
        // Without an estimate the badge leaves the bound out instead of showing a made-up one.
        QTest::newRow("synchronised, no estimate")
            << M() << KernelClock{true, true, std::nullopt} << ClockStatus::ok << "CLOCK OK" << 0LL
            << "system clock synchronised";
    }

    void status()
    {
        QFETCH(std::optional<ServerMeasurement>, measurement);
        QFETCH(KernelClock, kernel);
        QFETCH(ClockStatus, status);
        QFETCH(QString, badge);
        QFETCH(qlonglong, offset_value);
        QFETCH(QString, source);
        const ClockResult result = clock_result(measurement, kernel, 250, 5000);
        QCOMPARE(result.status, status);
        QCOMPARE(clock_badge_text(result), badge);
        // A plain number cannot be empty, so 0 stands for "no offset" as well as for "in step";
        // result.offset_ms keeps the two apart.
        QCOMPARE(qlonglong(clock_offset_value(result)), offset_value);
        // False says that no server is set, yet a result that has a measurement still names its
        // server.
        QCOMPARE(clock_source_text(result, false), source);
        // The kernel's state is carried along even where the measurement decided the status.
        QCOMPARE(result.kernel, kernel);
        if (measurement) {
            QCOMPARE(result.server, QStringLiteral("10.0.0.1"));
            QCOMPARE(result.answered_ms, std::optional<std::int64_t>(1000));
        } else {
            QVERIFY(result.server.isEmpty());
            QVERIFY(!result.offset_ms);
            QVERIFY(!result.answered_ms);
        }
        // The time of the check is stored whether or not a server answered.
        QCOMPARE(result.checked_ms, 5000);
    }

    void tolerance_decides_data()
    {
        QTest::addColumn<double>("offset_ms");
        QTest::addColumn<int>("tolerance_ms");
        QTest::addColumn<QString>("badge");
        // 1180 + 1.5 = 1181.5 ms is past a second, so the bound switches to seconds with one
        // decimal, like the other amounts.
        QTest::newRow("a wide tolerance, a second's bound")
            << 1180.0 << 2000 << u"CLOCK OK \u00b11.2 s"_qs;
        QTest::newRow("a tight tolerance") << -6.0 << 5 << "CLOCK 6 ms SLOW";
        // The tolerance is held against the offset alone: 5 is within 5, although the bound, 5 +
        // 1.5 = 6.5 rounded up to 7, is beyond it.
        QTest::newRow("just inside a tight one") << 5.0 << 5 << u"CLOCK OK \u00b17 ms"_qs;
    }

    void tolerance_decides()
    {
        QFETCH(double, offset_ms);
        QFETCH(int, tolerance_ms);
        QFETCH(QString, badge);
        // The unknown kernel leaves the measurement and the tolerance as the things that decide.
        QCOMPARE(clock_badge_text(
                     clock_result(measured(offset_ms, 1.5), KERNEL_UNKNOWN, tolerance_ms, 0)),
                 badge);
    }

    void status_texts()
    {
        QCOMPARE(clock_status_text(ClockStatus::ok), QStringLiteral("ok"));
        QCOMPARE(clock_status_text(ClockStatus::off), QStringLiteral("off"));
        QCOMPARE(clock_status_text(ClockStatus::unchecked), QStringLiteral("unchecked"));
    }

    // Nothing answered in either case, so the text says that first. The kernel's state is added
    // when it is synchronised, as it is then what the ok status rests on.
    void source_when_servers_are_set()
    {
        QCOMPARE(clock_source_text(clock_result(std::nullopt, KERNEL_UNSYNCED, 250, 0), true),
                 QStringLiteral("no server answered"));
        QCOMPARE(clock_source_text(clock_result(std::nullopt, KERNEL_SYNCED, 250, 0), true),
                 QStringLiteral("no server answered; system clock synchronised"));
    }

    // Below 1000 ms after rounding the text is in whole milliseconds, then in seconds with one
    // decimal, and from 99.95 s in whole seconds. Halves round up.
    void amounts_data()
    {
        QTest::addColumn<double>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0 ms";
        QTest::newRow("milliseconds rounded") << 320.5 << "321 ms";
        QTest::newRow("negative is its magnitude") << -12.2 << "12 ms";
        QTest::newRow("a second") << 1000.0 << "1.0 s";
        QTest::newRow("one decimal") << 1449.0 << "1.4 s";
        QTest::newRow("rounded up") << 1450.0 << "1.5 s";
        QTest::newRow("just short of 100 s") << 99949.0 << "99.9 s";
        // One decimal would make 99.95 read as 100.0, so the change to whole seconds comes here
        // and not at 100000 ms.
        QTest::newRow("100 s and more whole") << 99950.0 << "100 s";
        QTest::newRow("an hour") << 3600000.0 << "3600 s";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0 ms";
        // The amount is capped at 1e18 ms, which still fits a 64-bit integer; 1e300 would not.
        QTest::newRow("beyond any clock") << 1e300 << "1000000000000000 s";
    }

    void amounts()
    {
        QFETCH(double, ms);
        QFETCH(QString, text);
        QCOMPARE(clock_amount_text(ms), text);
    }
};

CORVANE_TEST_MAIN_CORE(TestClockStatus)
#include "test_clock_status.moc"
