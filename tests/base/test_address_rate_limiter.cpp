// The rate limit per sender address, on a clock wound by hand: the burst,
// the refill, addresses apart from each other, a clock that stands or goes
// back, and the bounded table under a flood of new addresses.

#include "base/address_rate_limiter.h"

#include "support/test_env.h"

#include <cmath>
#include <limits>

using namespace corvane;

namespace {

// How many of `count` asks from `address` at `now` are admitted.
int admitted(AddressRateLimiter &limiter, const QString &address, double now, int count)
{
    int yes = 0;
    for (int i = 0; i < count; ++i)
        yes += limiter.admit(address, now) ? 1 : 0;
    return yes;
}

} // namespace

class TestAddressRateLimiter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void burst_then_rate_data()
    {
        QTest::addColumn<double>("later");       // seconds after the first burst
        QTest::addColumn<int>("admitted_later"); // of 10 asks then
        QTest::newRow("at once") << 0.0 << 0;
        QTest::newRow("a twentieth later") << 0.05 << 1;
        QTest::newRow("a tenth later") << 0.1 << 2;
        QTest::newRow("much later: the burst, no more") << 60.0 << 5;
        QTest::newRow("the clock went back") << -10.0 << 0;
        QTest::newRow("not a number") << std::nan("") << 0;
    }
    void burst_then_rate()
    {
        QFETCH(double, later);
        QFETCH(int, admitted_later);
        AddressRateLimiter limiter(RateLimit{20.0, 5, 16});
        QCOMPARE(admitted(limiter, "10.0.0.5", 100.0, 10), 5);
        QCOMPARE(admitted(limiter, "10.0.0.5", 100.0 + later, 10), admitted_later);
        QCOMPARE(limiter.refused(), std::uint64_t(20 - 5 - admitted_later));
    }

    void addresses_apart()
    {
        AddressRateLimiter limiter(RateLimit{20.0, 5, 16});
        QCOMPARE(admitted(limiter, "10.0.0.5", 1.0, 8), 5);
        // One peer's flood leaves another its whole allowance.
        QCOMPARE(admitted(limiter, "10.0.0.6", 1.0, 8), 5);
        QCOMPARE(limiter.tracked(), std::size_t(2));
    }

    void bounded_table()
    {
        AddressRateLimiter limiter(RateLimit{20.0, 5, 4});
        for (const char *address : {"A", "B", "C", "D"})
            QCOMPARE(admitted(limiter, address, 1.0, 5), 5);
        // Full of addresses that have just asked: a new one is refused.
        QVERIFY(!limiter.admit("E", 1.0));
        QVERIFY(!limiter.admit("E", 1.01));
        QCOMPARE(limiter.tracked(), std::size_t(4));
        QVERIFY(limiter.admit("A", 1.2));
        // B, C and D have their whole allowance again and are forgotten;
        // A, which asked meanwhile, keeps what it has left.
        QVERIFY(limiter.admit("E", 1.26));
        QCOMPARE(limiter.tracked(), std::size_t(2));
        QCOMPARE(admitted(limiter, "A", 1.26, 10), 4);
    }

    void flood_of_new_addresses_stays_bounded()
    {
        AddressRateLimiter limiter(RateLimit{20.0, 5, 256});
        std::uint64_t yes = 0;
        double now = 0.0;
        for (int i = 0; i < 200000; ++i) {
            now += 1e-6; // a million a second, each from an address of its own
            yes += limiter.admit(QString::number(i), now) ? 1 : 0;
        }
        QCOMPARE(limiter.tracked(), std::size_t(256));
        // 0.2 s of flood: the first table, then a table's worth each time
        // its buckets have filled again (every 1/20 s).
        QVERIFY2(yes >= 256 && yes <= 256 * 5, qPrintable(QString::number(yes)));
        QCOMPARE(limiter.refused(), 200000 - yes);
    }
};

CORVANE_TEST_MAIN_CORE(TestAddressRateLimiter)
#include "test_address_rate_limiter.moc"
