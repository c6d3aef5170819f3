// The clock check's result as the screens get it: status, offset, badge,
// the line beside it and the badge's colour, for each kind of result.

#include "clock/clock_snapshot.h"

#include "support/test_env.h"

using namespace corvane;

// addColumn and QFETCH carry the offset column through Qt's meta-type system, so the optional has
// to be declared to it, outside every namespace.
Q_DECLARE_METATYPE(std::optional<std::int64_t>)

namespace {

// Stands for one server whose filter holds a single sample; the filter itself is not run, so a row
// sets offset and error directly.
ServerMeasurement measured(double offset_ms, double error_ms)
{
    FilteredOffset filtered;
    filtered.offset_ms = offset_ms;
    filtered.error_ms = error_ms;
    filtered.kept = filtered.samples = 1;
    return {QStringLiteral("10.0.0.1"), filtered, 1000};
}

const KernelClock KERNEL_SYNCED{true, true, 3.2};
// The 16000 ms here must not reach a badge: an unsynchronised kernel gives no bound, and a
// measurement, where there is one, takes its place.
const KernelClock KERNEL_UNSYNCED{true, false, 16000.0};

} // namespace

class TestClockSnapshot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void a_result_as_the_screens_get_it_data()
    {
        QTest::addColumn<ClockResult>("result");
        QTest::addColumn<bool>("servers");
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::optional<std::int64_t>>("offset_ms");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("level");

        // The bound is the offset's size plus the error, rounded up: 8.4 + 3.1 = 11.5 gives 12 ms,
        // while the offset itself rounds to 8. The unsynchronised kernel does not count against a
        // server's answer.
        QTest::newRow("in step with the server")
            << clock_result(measured(8.4, 3.1), KERNEL_UNSYNCED, 250, 2000) << true << "ok"
            << std::optional<std::int64_t>(8) << QString::fromUtf8("CLOCK OK \u00b112 ms")
            << "against 10.0.0.1"
            << "normal";
        // A negative offset means the system clock is behind, hence SLOW. The sign stays in
        // offset_ms, and the badge shows the magnitude.
        QTest::newRow("the system clock 2.5 s behind the server")
            << clock_result(measured(-2500.4, 1.0), KERNEL_SYNCED, 250, 2000) << true << "off"
            << std::optional<std::int64_t>(-2500) << "CLOCK 2.5 s SLOW"
            << "against 10.0.0.1"
            << "amber";
        QTest::newRow("ahead past the tolerance")
            << clock_result(measured(320.0, 1.0), KERNEL_SYNCED, 250, 2000) << true << "off"
            << std::optional<std::int64_t>(320) << "CLOCK 320 ms FAST"
            << "against 10.0.0.1"
            << "amber";
        // The kernel's error of 3.2 ms rounds up to 4. The offset stays empty, since the kernel
        // gives a bound but no difference from a server.
        QTest::newRow("no server set, the kernel synchronised: no offset")
            << clock_result(std::nullopt, KERNEL_SYNCED, 250, 2000) << false << "ok"
            << std::optional<std::int64_t>() << QString::fromUtf8("CLOCK OK \u00b14 ms")
            << "system clock synchronised"
            << "normal";
        QTest::newRow("no server answered, the kernel not synchronised")
            << clock_result(std::nullopt, KERNEL_UNSYNCED, 250, 2000) << true << "unchecked"
            << std::optional<std::int64_t>() << "CLOCK UNCHECKED"
            << "no server answered"
            << "unchecked";
        QTest::newRow("nothing known at all") << ClockResult{} << false << "unchecked"
                                              << std::optional<std::int64_t>() << "CLOCK UNCHECKED"
                                              << "no time server set"
                                              << "unchecked";
    }
    // The servers flag is passed beside the result because a result without a measurement cannot
    // tell "none set" from "none answered".
    void a_result_as_the_screens_get_it()
    {
        QFETCH(ClockResult, result);
        QFETCH(bool, servers);
        QFETCH(QString, status);
        QFETCH(std::optional<std::int64_t>, offset_ms);
        QFETCH(QString, badge);
        QFETCH(QString, source);
        QFETCH(QString, level);
        const ClockSnapshot snapshot = clock_snapshot(result, servers);
        QCOMPARE(snapshot.status, status);
        // Compared as optionals, so an empty offset does not pass for an offset of 0.
        QCOMPARE(snapshot.offset_ms, offset_ms);
        QCOMPARE(snapshot.badge, badge);
        QCOMPARE(snapshot.source, source);
        QCOMPARE(snapshot.level, level);
    }

    // A snapshot's clock made before any check says what an empty result
    // does.
    void the_default_is_unchecked()
    {
        // Built from the member defaults alone, without clock_snapshot, so the two can drift apart
        // if just one of them is changed.
        const ClockSnapshot blank;
        const ClockSnapshot made = clock_snapshot(ClockResult{}, false);
        QCOMPARE(blank.status, made.status);
        QCOMPARE(blank.badge, made.badge);
        QCOMPARE(blank.level, made.level);
        QCOMPARE(blank.offset_ms, made.offset_ms);
    }
};

CORVANE_TEST_MAIN_CORE(TestClockSnapshot)
#include "test_clock_snapshot.moc"
