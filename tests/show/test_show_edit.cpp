// The stopwatch a log left running: a Start or Resume as the log's last row
// of the stopwatch runs on from its instant and its stopwatch values; any
// other row, or one a hand-edited file leaves without them, runs nothing.

#include "show/show_edit.h"
#include "support/test_env.h"

#include <limits>

using namespace corvane;

// Lets the test table's columns hold these two types, which QFETCH then reads back.
Q_DECLARE_METATYPE(corvane::EventRecord)
Q_DECLARE_METATYPE(std::optional<corvane::StopwatchValues>)

namespace {

// The same moment on two clocks: wall-clock milliseconds, as in a log row, and monotonic seconds,
// as the running stopwatch counts them.
constexpr std::int64_t NOW_MS = 1765738800000;
constexpr double MONO = 5000.0;

// The values come as QVariants so that a test can leave one out by passing an invalid QVariant.
// The kind fills both the event's name and its event_kind.
EventRecord row(const char *kind, QVariant at_ms, QVariant timer, QVariant playing)
{
    EventRecord record;
    record.event = QString::fromLatin1(kind);
    record.event_kind = QString::fromLatin1(kind);
    record.event_timestamp_ms = std::move(at_ms);
    record.timer_seconds = std::move(timer);
    record.total_playing_seconds = std::move(playing);
    return record;
}

// QVariant has no constructor for long, which std::int64_t is on some platforms, so the type is
// named outright.
QVariant ms(std::int64_t value)
{
    return QVariant::fromValue<qlonglong>(value);
}

} // namespace

class TestShowEdit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stopwatch_left_running_data()
    {
        QTest::addColumn<EventRecord>("last");
        QTest::addColumn<std::optional<StopwatchValues>>("expected");
        const std::optional<StopwatchValues> none;
        // The age of the row on the wall clock is taken off the monotonic clock: 5000 - 90 gives a
        // start at 4910.
        QTest::newRow("a start 90 s ago runs on 90 s in")
            << row("start", ms(NOW_MS - 90000), 0.0, 0.0)
            << std::optional(StopwatchValues{true, MONO - 90.0, 0.0, 0.0, true});
        QTest::newRow("a resume keeps what had run before it")
            << row("resume", ms(NOW_MS - 30000), 1200.0, 1500.0)
            << std::optional(StopwatchValues{true, MONO - 30.0, 1200.0, 1500.0, true});
        // An instant 5 s in the future would put the start at 5005, and the running segment would
        // be negative; it is held at 5000.
        QTest::newRow("a start ahead of the clock counts as now")
            << row("start", ms(NOW_MS + 5000), 0.0, 0.0)
            << std::optional(StopwatchValues{true, MONO, 0.0, 0.0, true});
        // The age is capped at 1e9 seconds. Plainly subtracting this instant from the current time
        // would overflow 64 bits.
        QTest::newRow("the oldest instant stays bounded")
            << row("start", ms(std::numeric_limits<std::int64_t>::min()), 0.0, 0.0)
            << std::optional(StopwatchValues{true, MONO - 1e9, 0.0, 0.0, true});
        QTest::newRow("a stop runs nothing") << row("stop", ms(NOW_MS - 1000), 5.0, 5.0) << none;
        QTest::newRow("a reset runs nothing") << row("reset", ms(NOW_MS - 1000), 0.0, 5.0) << none;
        QTest::newRow("a marker is no row of the stopwatch")
            << row("marker", ms(NOW_MS - 1000), 5.0, 5.0) << none;
        QTest::newRow("no instant") << row("start", QVariant(), 0.0, 0.0) << none;
        QTest::newRow("no stopwatch values") << row("start", ms(NOW_MS), QVariant(), 0.0) << none;
        QTest::newRow("a stopwatch value that is no number")
            << row("resume", ms(NOW_MS), std::numeric_limits<double>::quiet_NaN(), 0.0) << none;
        // Stored seconds are held between 0 and 1e9: 1e300 comes down to 1e9 and -5 goes up to 0.
        QTest::newRow("values past any show are held")
            << row("resume", ms(NOW_MS), 1e300, -5.0)
            << std::optional(StopwatchValues{true, MONO, 1e9, 0.0, true});
    }

    void stopwatch_left_running()
    {
        QFETCH(EventRecord, last);
        QFETCH(std::optional<StopwatchValues>, expected);
        // The qualification is needed: inside this class the bare name would find the test slot
        // itself.
        const auto got = corvane::stopwatch_left_running(last, NOW_MS, MONO);
        // Checked first, so that past the return below both sides hold a value and can be
        // dereferenced.
        QCOMPARE(got.has_value(), expected.has_value());
        if (!got)
            return;
        QCOMPARE(got->running, expected->running);
        // Each expected value in the table sets a start, and QCOMPARE allows doubles a tiny
        // relative difference.
        QCOMPARE(*got->start_monotonic, *expected->start_monotonic);
        QCOMPARE(got->accumulated_seconds, expected->accumulated_seconds);
        QCOMPARE(got->total_playing_seconds, expected->total_playing_seconds);
        QCOMPARE(got->started_since_reset, expected->started_since_reset);
    }
};

CORVANE_TEST_MAIN_CORE(TestShowEdit)
#include "test_show_edit.moc"
