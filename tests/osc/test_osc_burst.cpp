// A controller's burst that arrives while the receive thread cannot read
// (busy, or waiting for a core on a loaded machine) must be held by the
// socket and counted afterwards, not dropped: each "/mark" lost is a row lost.

#include "osc/osc_receiver.h"

#include "support/osc_wire.h"
#include "support/test_env.h"

#include <QElapsedTimer>

#include <atomic>
#include <thread>

using namespace corvane;
using namespace corvane::test;

class TestOscBurst : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void burst_while_the_receive_thread_is_held()
    {
        // More small datagrams than a default socket buffer holds (about
        // 256); within what the receiver's buffer holds even where the
        // kernel caps it at the stock net.core.rmem_max.
        constexpr int burst = 400;
        OSCSignals signals_object;
        OSCReceiver receiver(&signals_object);
        const quint16 port = free_udp_port();
        receiver.start(port);

        // The first message holds the receive thread until the whole burst
        // has been sent, so the socket must keep all of it meanwhile.
        std::atomic<bool> sent{false};
        std::atomic<int> started{0};
        connect(
            &signals_object, &OSCSignals::start, &signals_object,
            [&] {
                if (started.fetch_add(1) == 0) {
                    while (!sent.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            },
            Qt::DirectConnection);

        UdpSender sender;
        const QByteArray start = OscMessage("/start").bytes();
        QVERIFY(sender.send(port, start));
        QTRY_COMPARE(started.load(), 1);
        for (int i = 1; i < burst; ++i)
            QVERIFY(sender.send(port, start));
        sent.store(true);

        QTRY_COMPARE_WITH_TIMEOUT(receiver.diagnostics().rx_count, qint64(burst), 10000);
        QCOMPARE(started.load(), burst);
        receiver.stop();
    }
};

CORVANE_TEST_MAIN_CORE(TestOscBurst)
#include "test_osc_burst.moc"
