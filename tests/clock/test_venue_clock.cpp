// The venue clock: the system wall time corrected towards the server's by
// slewing, never a step, at a bounded rate that is slower still while the
// stopwatch runs, and always running forward.

#include "clock/venue_clock.h"

#include "support/test_env.h"

#include <cmath>
#include <limits>

using namespace corvane;

namespace {

constexpr std::int64_t SHOW_MS = 1780342200000LL;

} // namespace

class TestVenueClock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void follows_the_offset_without_a_step_data()
    {
        QTest::addColumn<double>("offset_ms");
        QTest::addColumn<bool>("running");
        // How far the correction may move a second, and how long it takes
        // at most to arrive.
        QTest::addColumn<double>("max_rate");
        QTest::addColumn<double>("arrives_within_s");
        QTest::newRow("the server 2.5 s ahead, stopped") << -2500.0 << false << 500.0 << 6.0;
        QTest::newRow("the system 1.4 s ahead, stopped") << 1400.0 << false << 500.0 << 4.0;
        QTest::newRow("a small offset, stopped") << 30.0 << false << 50.0 << 1.0;
        QTest::newRow("the server 2.5 s ahead, running") << -2500.0 << true << 50.0 << 50.1;
        QTest::newRow("the system 320 ms ahead, running") << 320.0 << true << 50.0 << 6.5;
    }

    void follows_the_offset_without_a_step()
    {
        QFETCH(double, offset_ms);
        QFETCH(bool, running);
        QFETCH(double, max_rate);
        QFETCH(double, arrives_within_s);
        VenueClock clock;
        clock.set_offset(offset_ms);
        // The display's refresh: every 50 ms of system and monotonic time.
        const double tick_s = 0.05;
        std::int64_t last = clock.now_ms(SHOW_MS, 100.0, running);
        QCOMPARE(last, SHOW_MS);
        double arrived_at = -1;
        for (int i = 1; i <= int(60 / tick_s); ++i) {
            const std::int64_t system = SHOW_MS + std::int64_t(i * 50);
            const std::int64_t now = clock.now_ms(system, 100.0 + i * tick_s, running);
            const double advanced = double(now - last);
            // Never a step, never backwards: each tick moves 50 ms, give or
            // take the rate's share and a millisecond of rounding.
            QVERIFY2(std::abs(advanced - 50) <= max_rate * tick_s + 1,
                     qPrintable(QStringLiteral("tick %1 moved %2 ms").arg(i).arg(advanced)));
            QVERIFY(advanced > 0);
            last = now;
            if (arrived_at < 0 && clock.correction_ms() == -offset_ms)
                arrived_at = i * tick_s;
        }
        QVERIFY2(arrived_at >= 0 && arrived_at <= arrives_within_s,
                 qPrintable(QString::number(arrived_at)));
        QCOMPARE(last, SHOW_MS + 3000 * 20 - std::llround(offset_ms));
    }

    void a_new_offset_while_running_moves_at_the_running_rate()
    {
        VenueClock clock;
        clock.set_offset(-1000);
        clock.now_ms(SHOW_MS, 0, false);
        clock.now_ms(SHOW_MS + 10000, 10, false);
        QCOMPARE(clock.correction_ms(), 1000.0);
        // The stopwatch starts; the server turns out 200 ms further on.
        clock.set_offset(-1200);
        clock.now_ms(SHOW_MS + 11000, 11, true);
        QCOMPARE(clock.correction_ms(), 1050.0);
        clock.now_ms(SHOW_MS + 14000, 14, true);
        QCOMPARE(clock.correction_ms(), 1200.0);
        QCOMPARE(clock.target_ms(), 1200.0);
    }

    void no_offset_keeps_the_correction()
    {
        VenueClock clock;
        clock.set_offset(-300);
        clock.now_ms(SHOW_MS, 0, false);
        QCOMPARE(clock.now_ms(SHOW_MS + 10000, 10, false), SHOW_MS + 10300);
        clock.set_offset(std::nullopt);
        clock.set_offset(std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(clock.now_ms(SHOW_MS + 20000, 20, false), SHOW_MS + 20300);
    }

    void time_that_does_not_advance_moves_nothing()
    {
        VenueClock clock;
        clock.set_offset(-5000);
        clock.now_ms(SHOW_MS, 50, false);
        // The same instant, a monotonic clock that went back, and one that
        // is not a number.
        QCOMPARE(clock.now_ms(SHOW_MS, 50, false), SHOW_MS);
        QCOMPARE(clock.now_ms(SHOW_MS, 40, false), SHOW_MS);
        QCOMPARE(clock.now_ms(SHOW_MS, std::numeric_limits<double>::infinity(), false), SHOW_MS);
        QCOMPARE(clock.now_ms(SHOW_MS, std::numeric_limits<double>::quiet_NaN(), false), SHOW_MS);
        // From 50 again: a second at the largest rate.
        QCOMPARE(clock.now_ms(SHOW_MS + 1000, 51, false), SHOW_MS + 1500);
    }

    void a_wrong_date_is_bounded()
    {
        VenueClock clock;
        clock.set_offset(1e300);
        clock.now_ms(SHOW_MS, 0, false);
        QCOMPARE(clock.now_ms(SHOW_MS + 1000, 1, false), SHOW_MS + 1000 - 500);
        QCOMPARE(clock.target_ms(), -1e12);
    }
};

CORVANE_TEST_MAIN_CORE(TestVenueClock)
#include "test_venue_clock.moc"
