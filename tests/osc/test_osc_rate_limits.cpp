// The receiver's limits per sender address, with real datagrams on loopback
// (each 127.x address standing for a device of its own): a flood of screen
// messages from one device leaves another's marker its place, a console
// firing markers at 100 a second is never held back, and what is over a
// limit is counted and dropped on the receive thread.

#include "osc/osc_receiver.h"

#include "support/osc_wire.h"
#include "support/test_env.h"

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

// A monotonic clock that stands where the test puts it, read on the
// receiver's thread.
struct SetClock
{
    std::atomic<double> seconds{1000.0};
    Clocks clocks()
    {
        return Clocks{[this] { return seconds.load(); }, [] { return qint64(1733000000000); }};
    }
};

// What reached the main thread, in order.
struct Arrivals : QObject
{
    explicit Arrivals(OSCSignals &signals_object)
    {
        // Queued: the slots run on this (the main) thread, as the window's.
        connect(&signals_object, &OSCSignals::mark, this,
                [this](const QString &sender, const QVariantList &) {
                    order.append(QStringLiteral("mark ") + sender);
                    ++marks;
                });
        connect(&signals_object, &OSCSignals::message, this,
                [this](const QString &, const QString &) {
                    order.append(QStringLiteral("message"));
                    ++messages;
                });
    }
    QStringList order;
    int marks = 0;
    int messages = 0;
};

// Sends `datagram` from `sender` and waits until the receiver has counted it.
bool send_counted(UdpSender &sender, OSCReceiver &receiver, quint16 port,
                  const QByteArray &datagram)
{
    const qint64 before = receiver.diagnostics().rx_count;
    if (!sender.send(port, datagram))
        return false;
    return QTest::qWaitFor([&] { return receiver.diagnostics().rx_count > before; }, 5000);
}

} // namespace

class TestOscRateLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void a_message_flood_leaves_a_marker_its_place()
    {
        OSCSignals signals_object;
        OSCReceiver receiver(&signals_object);
        const quint16 port = free_udp_port();
        receiver.start(port);
        Arrivals arrivals(signals_object);

        // One device sends screen messages for 5 s, about 5,000 a second.
        constexpr int FLOOD_SECONDS = 5;
        std::atomic<bool> flooding{true};
        std::atomic<int> flood_sent{0};
        std::thread flood([&] {
            UdpSender device(QHostAddress(QStringLiteral("127.0.0.2")));
            QElapsedTimer clock;
            clock.start();
            int i = 0;
            while (clock.elapsed() < FLOOD_SECONDS * 1000) {
                device.send(port, OscMessage("/corvane/message")
                                      .string(QStringLiteral("HOLD %1").arg(i))
                                      .bytes());
                ++i;
                if (i % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            flood_sent = i;
            flooding = false;
        });

        // Halfway, another device drops a marker: it is handled within 1 s.
        QTest::qWait(FLOOD_SECONDS * 1000 / 2);
        UdpSender console(QHostAddress(QStringLiteral("127.0.0.3")));
        QElapsedTimer marker;
        marker.start();
        QVERIFY(console.send(port, OscMessage("/mark").string(QStringLiteral("Cue 42")).bytes()));
        QTRY_COMPARE_WITH_TIMEOUT(arrivals.marks, 1, 1000);
        const qint64 marker_ms = marker.elapsed();
        QVERIFY(flooding.load());
        // Ahead of it, no more than the flood's allowance until then.
        const qsizetype ahead = arrivals.order.indexOf(QStringLiteral("mark 127.0.0.3"));
        QVERIFY2(ahead >= 0 && ahead <= MESSAGE_LIMIT.burst + 4 * FLOOD_SECONDS,
                 qPrintable(QString::number(ahead)));

        flood.join();
        QTRY_COMPARE_WITH_TIMEOUT(receiver.diagnostics().rx_count, qint64(flood_sent + 1), 10000);
        QTest::qWait(100);
        // The window got the flood's allowance (eight at once, then four a
        // second), the rest was counted and dropped.
        QVERIFY(flood_sent.load() > 1000);
        QVERIFY2(arrivals.messages >= MESSAGE_LIMIT.burst &&
                     arrivals.messages <=
                         MESSAGE_LIMIT.burst + int(MESSAGE_LIMIT.per_second) * (FLOOD_SECONDS + 1),
                 qPrintable(QString::number(arrivals.messages)));
        QCOMPARE(receiver.diagnostics().rate_limited, qint64(flood_sent - arrivals.messages));
        qInfo("%d messages in %d s from one device, %d let through; another's marker reached "
              "the main thread within %lld ms, behind %lld messages",
              flood_sent.load(), FLOOD_SECONDS, arrivals.messages, marker_ms, qint64(ahead));
        receiver.stop();
    }

    void a_console_at_100_a_second_is_never_held_back()
    {
        SetClock clock;
        OSCSignals signals_object;
        OSCReceiver receiver(&signals_object, DEFAULT_OSC_PORT, clock.clocks());
        const quint16 port = free_udp_port();
        receiver.start(port);
        Arrivals arrivals(signals_object);
        UdpSender console(QHostAddress(QStringLiteral("127.0.0.2")));
        const QByteArray mark = OscMessage("/mark").bytes();

        // Ten seconds of markers at 100 a second: every one gets through.
        for (int i = 0; i < 1000; ++i) {
            clock.seconds = 1000.0 + i / 100.0;
            QVERIFY(send_counted(console, receiver, port, mark));
        }
        QTRY_COMPARE(arrivals.marks, 1000);
        QCOMPARE(receiver.diagnostics().rate_limited, qint64(0));

        // A second of 1,000 a second from that device: its burst and its
        // rate, no more.
        for (int i = 0; i < 1000; ++i) {
            clock.seconds = 1010.0 + i / 1000.0;
            QVERIFY(send_counted(console, receiver, port, mark));
        }
        QTest::qWait(100);
        const int admitted = arrivals.marks - 1000;
        QVERIFY2(admitted >= COMMAND_LIMIT.burst &&
                     admitted <= COMMAND_LIMIT.burst + int(COMMAND_LIMIT.per_second) + 1,
                 qPrintable(QString::number(admitted)));
        QCOMPARE(receiver.diagnostics().rate_limited, qint64(1000 - admitted));

        // Meanwhile another device is not held back at all.
        UdpSender other(QHostAddress(QStringLiteral("127.0.0.3")));
        QVERIFY(send_counted(other, receiver, port, mark));
        QTRY_COMPARE(arrivals.order.last(), QStringLiteral("mark 127.0.0.3"));
        receiver.stop();
    }

    void screen_messages_have_a_limit_of_their_own()
    {
        SetClock clock;
        OSCSignals signals_object;
        OSCReceiver receiver(&signals_object, DEFAULT_OSC_PORT, clock.clocks());
        const quint16 port = free_udp_port();
        receiver.start(port);
        Arrivals arrivals(signals_object);
        UdpSender device(QHostAddress(QStringLiteral("127.0.0.2")));
        const QByteArray message =
            OscMessage("/corvane/message").string(QStringLiteral("HOLD")).bytes();
        // Twenty at one instant: eight get through.
        for (int i = 0; i < 20; ++i)
            QVERIFY(send_counted(device, receiver, port, message));
        // A marker from the same device is not held back by them.
        QVERIFY(send_counted(device, receiver, port, OscMessage("/mark").bytes()));
        // A second later, four more.
        clock.seconds = 1001.0;
        for (int i = 0; i < 20; ++i)
            QVERIFY(send_counted(device, receiver, port, message));
        QTRY_COMPARE(arrivals.marks, 1);
        QTRY_COMPARE(arrivals.messages, MESSAGE_LIMIT.burst + int(MESSAGE_LIMIT.per_second));
        QCOMPARE(receiver.diagnostics().rate_limited,
                 qint64(40 - MESSAGE_LIMIT.burst - int(MESSAGE_LIMIT.per_second)));
        receiver.stop();
    }
};

CORVANE_TEST_MAIN_CORE(TestOscRateLimits)
#include "test_osc_rate_limits.moc"
