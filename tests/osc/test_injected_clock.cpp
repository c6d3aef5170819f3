// Every time the OSC library records comes from the clock it is given: the
// receiver's last-packet time and the QLab client's last refresh.

#include "osc/integrations.h"
#include "osc/osc_receiver.h"
#include "support/osc_wire.h"
#include "support/stand_in_qlab.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

#include <atomic>

using namespace corvane;
using namespace corvane::test;

namespace {

// A wall clock that stands where the test puts it, safe to read from the
// receiver's worker thread. Its times lie a year before any real run.
struct SetClock
{
    std::atomic<qint64> wall_ms{1733000000123};
    Clocks clocks()
    {
        return Clocks{[] { return 0.0; }, [this] { return wall_ms.load(); }};
    }
};

// Whole milliseconds of an epoch in seconds, so that a millisecond off shows.
qint64 epoch_ms(const std::optional<double> &epoch)
{
    return epoch ? qRound64(*epoch * 1000.0) : -1;
}

} // namespace

class TestInjectedClock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void receiver_stamps_each_packet_with_its_clock()
    {
        SetClock clock;
        OSCSignals signals_object;
        OSCReceiver receiver(&signals_object, DEFAULT_OSC_PORT, clock.clocks());
        const quint16 port = free_udp_port();
        receiver.start(port);

        QVERIFY(send_udp(port, OscMessage("/mark").bytes()));
        QTRY_COMPARE(receiver.diagnostics().rx_count, 1);
        QCOMPARE(epoch_ms(receiver.diagnostics().last_rx_epoch), 1733000000123);

        clock.wall_ms = 1733000061500;
        QVERIFY(send_udp(port, OscMessage("/stop").bytes()));
        QTRY_COMPARE(receiver.diagnostics().rx_count, 2);
        QCOMPARE(epoch_ms(receiver.diagnostics().last_rx_epoch), 1733000061500);
        receiver.stop();
    }

    void qlab_refresh_time_is_its_clocks()
    {
        SetClock clock;
        StandInQLab qlab;
        QVERIFY(qlab.listen());
        QLabSubscriptionManager manager(clock.clocks());

        manager.configure(QStringLiteral("127.0.0.1"), qlab.port(), DEFAULT_OSC_PORT);
        QCOMPARE(epoch_ms(manager.diagnostics().last_refresh_epoch), 1733000000123);

        clock.wall_ms = 1733000030250;
        QVERIFY(manager.refresh());
        QCOMPARE(epoch_ms(manager.diagnostics().last_refresh_epoch), 1733000030250);
        manager.stop();
    }
};

CORVANE_TEST_MAIN_CORE(TestInjectedClock)
#include "test_injected_clock.moc"
