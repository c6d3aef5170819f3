// The receiver's datagram path fed from memory (what the datagram fuzzer
// drives) gives what the same datagram gives when it arrives on the
// receiver's socket: the same count, the same signals with the same
// arguments.

#include "support/osc_dispatcher.h"
#include "support/osc_wire.h"
#include "support/test_env.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Every signal of one OSCSignals object as text, in order. The sender's IP
// is left out: the socket reports 127.0.0.1, the memory path nothing.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // This recorder is the context of the lambdas: emissions from its own thread are recorded at
    // once, those of the receiver's worker are queued to the main event loop. So seen is touched
    // by one thread and needs no lock.
    explicit Recorder(OSCSignals *source)
    {
        connect(source, &OSCSignals::start, this, [this] { take("start"); });
        connect(source, &OSCSignals::stop, this, [this] { take("stop"); });
        connect(source, &OSCSignals::reset, this, [this] { take("reset"); });
        connect(source, &OSCSignals::clear, this, [this] { take("clear"); });
        connect(source, &OSCSignals::mark, this, [this](const QString &, const QVariantList &args) {
            QStringList parts;
            // The type name stands before the value: an int32 widened to 64 bits shows as
            // "qlonglong:4" and cannot pass for the string "4", which would be "QString:4".
            for (const QVariant &arg : args)
                parts << QStringLiteral("%1:%2").arg(QString::fromLatin1(arg.typeName()),
                                                     arg.toString());
            take("mark(" + parts.join(QLatin1Char(',')) + ")");
        });
        connect(source, &OSCSignals::qlab_go, this,
                [this](const QString &, const QString &cue) { take("qlab_go(" + cue + ")"); });
        connect(source, &OSCSignals::eos_cue_fire, this,
                [this](const QString &, const QString &list, const QString &cue) {
                    take("eos(" + list + "/" + cue + ")");
                });
    }
    QStringList seen;

Q_SIGNALS:
    void received();

private:
    void take(const QString &what)
    {
        seen << what;
        Q_EMIT received();
    }
};

} // namespace

class TestOscDatagramDispatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void same_as_on_the_socket_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("counted");
        QTest::addColumn<QStringList>("signals");

        const QByteArray mark = OscMessage("/mark").int32(4).string("Act 2").bytes();
        QTest::newRow("command") << OscMessage("/start").bytes() << 1 << QStringList{"start"};
        QTest::newRow("mark with arguments")
            << mark << 1 << QStringList{"mark(qlonglong:4,QString:Act 2)"};
        // The outer time tag lies 600 s ahead, the nested bundle is immediate. Both messages are
        // expected now, in the order they were added, so one datagram counts 2.
        QTest::newRow("bundle held for later") << OscBundle(osc_timetag_in(600.0))
                                                      .add(OscMessage("/mark"))
                                                      .add(OscBundle().add(OscMessage("/stop")))
                                                      .bytes()
                                               << 2 << QStringList{"mark()", "stop"};
        QTest::newRow("qlab go")
            << OscMessage("/qlab/event/workspace/go/number").string(" 12 ").bytes() << 1
            << QStringList{"qlab_go(12)"};
        QTest::newRow("eos cue fire")
            << OscMessage("/eos/out/event/cue/2/17/fire").bytes() << 1 << QStringList{"eos(2/17)"};
        // "/mark" is a prefix of this address, so a match on the prefix alone would count it.
        QTest::newRow("not an address of ours")
            << OscMessage("/marker").bytes() << 0 << QStringList{};
        // The mark datagram takes 8 + 4 + 4 + 8 = 24 bytes. Cut to 21 it ends right after the "2"
        // of "Act 2": the string has no closing NUL and the message is dropped uncounted.
        QTest::newRow("cut short") << mark.left(mark.size() - 3) << 0 << QStringList{};
        // The element claims 2147483647 bytes where 24 follow; added to an offset in 32-bit signed
        // arithmetic, that size would overflow.
        QTest::newRow("bundle element too long")
            << osc_string("#bundle") + osc_int64(1) + osc_int32(0x7fffffff) + mark << 0
            << QStringList{};
    }
    void same_as_on_the_socket()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, counted);
        QFETCH(QStringList, signals);

        OSCSignals from_memory;
        Recorder memory_recorder(&from_memory);
        OSCDatagramDispatcher dispatcher(&from_memory);
        dispatcher.dispatch(datagram);
        QCOMPARE(dispatcher.diagnostics().rx_count, counted);
        QCoreApplication::processEvents(); // direct here, but be fair
        QCOMPARE(memory_recorder.seen, signals);

        OSCSignals from_socket;
        Recorder socket_recorder(&from_socket);
        // Declared after the signals object and the recorder, so that it is destroyed before them,
        // also when a failed check returns early.
        OSCReceiver receiver(&from_socket);
        const quint16 port = free_udp_port();
        receiver.start(port);
        QVERIFY(send_udp(port, datagram));
        // A marker datagram after it: once that is counted, the one under
        // test has been handled.
        QVERIFY(send_udp(port, OscMessage("/reset").bytes()));
        // The "/reset" counts too: the bundle row waits for 2 + 1 = 3.
        QTRY_COMPARE(receiver.diagnostics().rx_count, counted + 1);
        // The count can be reached before the queued signals have run on the main thread, so the
        // recorded list gets a wait of its own.
        QTRY_COMPARE(socket_recorder.seen.size(), signals.size() + 1);
        QCOMPARE(socket_recorder.seen.mid(0, signals.size()), signals);
        receiver.stop();
    }

    // The result of dispatch tells whether a datagram could be decoded, not whether it emitted:
    // true for the disarmed mark, false for the garbage and the empty one, which leave both
    // counters as they were.
    void disarmed_counts_without_signals()
    {
        OSCSignals signals_object;
        Recorder recorder(&signals_object);
        OSCDatagramDispatcher dispatcher(&signals_object);
        dispatcher.set_armed(false);
        QVERIFY(dispatcher.dispatch(OscMessage("/mark").bytes()));
        QVERIFY(!dispatcher.dispatch(QByteArray("garbage")));
        QVERIFY(!dispatcher.dispatch(QByteArray()));
        QCOMPARE(dispatcher.diagnostics().rx_count, 1);
        QCOMPARE(dispatcher.diagnostics().error_count, 0);
        QVERIFY(recorder.seen.isEmpty());
    }
};

CORVANE_TEST_MAIN_CORE(TestOscDatagramDispatch)
#include "test_osc_datagram_dispatch.moc"
