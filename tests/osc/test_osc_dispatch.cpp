// The receiver's dispatch on its own: a server with the dispatch as its
// method table, fed datagrams from memory with a sender noted the way the
// receive loop notes it, into a receiver state with a clock of the test's.

#include "osc/osc_dispatch.h"
#include "support/osc_wire.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

#include <limits>

using namespace corvane;
using namespace corvane::test;

namespace {

// A time with a fraction of a second: the diagnostics give it as 1733000000.25 seconds, and the
// test multiplies by 1000 and rounds back, so a time cut to whole seconds or read from the real
// clock would not match.
constexpr qint64 WALL_MS = 1733000000250;

// Every signal as "name@sender(arguments)", in order.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // The connections are automatic and the recorder lives on the test's thread, so a signal
    // emitted from within dispatch() runs its lambda at once. That is why the test can compare
    // `seen` straight after dispatching, without an event loop.
    explicit Recorder(OSCSignals *source)
    {
        connect(source, &OSCSignals::start, this, [this] { seen << "start"; });
        connect(source, &OSCSignals::stop, this, [this] { seen << "stop"; });
        connect(source, &OSCSignals::reset, this, [this] { seen << "reset"; });
        connect(source, &OSCSignals::clear, this, [this] { seen << "clear"; });
        // The arguments are flattened to text and joined with commas, so int32 4 and "Act 2" give
        // "(4,Act 2)". Their types are lost here; the receiver's own test compares those.
        connect(source, &OSCSignals::mark, this,
                [this](const QString &sender, const QVariantList &arguments) {
                    QStringList texts;
                    for (const QVariant &argument : arguments)
                        texts << argument.toString();
                    seen << "mark@" + sender + "(" + texts.join(',') + ")";
                });
        connect(source, &OSCSignals::qlab_go, this,
                [this](const QString &sender, const QString &cue) {
                    seen << "qlab_go@" + sender + "(" + cue + ")";
                });
        connect(source, &OSCSignals::eos_cue_fire, this,
                [this](const QString &sender, const QString &list, const QString &cue) {
                    seen << "eos@" + sender + "(" + list + "/" + cue + ")";
                });
        connect(source, &OSCSignals::state_request, this, [this](const QString &sender, int port) {
            seen << QStringLiteral("state@%1:%2").arg(sender).arg(port);
        });
        connect(
            source, &OSCSignals::subscribe, this,
            [this](const QString &sender, int port, int seconds) {
                seen << QStringLiteral("subscribe@%1:%2(%3)").arg(sender).arg(port).arg(seconds);
            });
        connect(source, &OSCSignals::unsubscribe, this, [this](const QString &sender, int port) {
            seen << QStringLiteral("unsubscribe@%1:%2").arg(sender).arg(port);
        });
        connect(source, &OSCSignals::message, this,
                [this](const QString &sender, const QString &text) {
                    // Both values go into one arg() call, which fills the places in a single pass,
                    // so a "%1" or "%2" inside the message text stays as it is.
                    seen << QStringLiteral("message@%1(%2)").arg(sender, text);
                });
        connect(source, &OSCSignals::takeover, this, [this](const QString &sender) {
            seen << QStringLiteral("takeover@%1").arg(sender);
        });
        connect(source, &OSCSignals::blackout, this, [this](const QString &sender, bool on) {
            seen << QStringLiteral("blackout@%1(%2)").arg(sender, on ? "on" : "off");
        });
    }
    // One list for all signals, so their order relative to one another is checked too.
    QStringList seen;
};

struct Fixture
{
    // The state gets a clock that returns the same time on every call, so the time of a packet can
    // be compared exactly.
    Fixture()
        : state(std::make_shared<OSCReceiverState>(&signals_object, [] { return WALL_MS; })),
          recorder(&signals_object)
    {
        std::optional<LibloError> error;
        // An error is not reported from here: the tests check `server` before they use it. No test
        // sends to a socket of this server; datagrams reach it through dispatch() below.
        server = OSCDispatchServer::open(0, state, error);
    }
    // Passes on the server's verdict on decoding. It is true even for a message that matches no
    // address or is not acted on, and false for bytes that cannot be decoded.
    bool dispatch(const QByteArray &datagram)
    {
        QByteArray bytes = datagram; // liblo may write into it
        // The copy shares its bytes with `datagram` until data() detaches it, so whatever is
        // written lands in the private copy and the test row stays intact.
        return server->dispatch(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }

    // Declared first because the state and the recorder are built from it, and members are
    // destroyed in reverse order, so it also outlives them.
    OSCSignals signals_object;
    std::shared_ptr<OSCReceiverState> state;
    std::shared_ptr<OSCDispatchServer> server;
    Recorder recorder;
};

// The conditions under which a datagram is dispatched. `disarmed` and `gate_closed` are set on the
// receiver state, `stop_requested` on the server. They differ in what remains: a mark is still
// counted when disarmed or behind a closed gate, but not after a stop request.
enum class Setting { armed, disarmed, stop_requested, gate_closed };

} // namespace

// Needed for the enum to travel through a test column as a QVariant. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Setting)

class TestOscDispatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // `counted` is the number of messages expected in rx_count, not of datagrams, and `emitted` is
    // the exact list the recorder must hold. A row with a count of 1 and an empty list is a
    // message that was recognised but had no effect.
    void dispatches_by_address_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<Setting>("setting");
        QTest::addColumn<int>("counted");
        QTest::addColumn<QStringList>("emitted");

        // Shared by the rows for the different settings, so that those rows differ in the setting
        // and not in the message.
        const QByteArray mark = OscMessage("/mark").int32(4).string("Act 2").bytes();
        QTest::newRow("mark carries its sender") << mark << "192.168.1.20" << Setting::armed << 1
                                                 << QStringList{"mark@192.168.1.20(4,Act 2)"};
        QTest::newRow("qlab go carries its sender")
            << OscMessage("/qlab/event/workspace/go/number").string("12").bytes() << "10.0.0.5"
            << Setting::armed << 1 << QStringList{"qlab_go@10.0.0.5(12)"};
        // Two blanks leave nothing once trimmed. The address still matched, hence the count of 1.
        QTest::newRow("qlab go without a cue number is counted, not emitted")
            << OscMessage("/qlab/event/workspace/go/number").string("  ").bytes() << "10.0.0.5"
            << Setting::armed << 1 << QStringList{};
        QTest::newRow("eos cue fire carries its sender")
            << OscMessage("/eos/out/event/cue/2/17/fire").bytes() << "10.0.0.6" << Setting::armed
            << 1 << QStringList{"eos@10.0.0.6(2/17)"};
        // The port 9000 in these rows is the one the test function writes into the server before
        // dispatching.
        QTest::newRow("state request carries its sender and port")
            << OscMessage("/corvane/state").bytes() << "10.0.0.7" << Setting::armed << 1
            << QStringList{"state@10.0.0.7:9000"};
        QTest::newRow("subscribe with its seconds")
            << OscMessage("/corvane/subscribe").int32(10).bytes() << "10.0.0.7" << Setting::armed
            << 1 << QStringList{"subscribe@10.0.0.7:9000(10)"};
        QTest::newRow("subscribe without seconds: 30")
            << OscMessage("/corvane/subscribe").bytes() << "10.0.0.7" << Setting::armed << 1
            << QStringList{"subscribe@10.0.0.7:9000(30)"};
        QTest::newRow("unsubscribe")
            << OscMessage("/corvane/unsubscribe").bytes() << "10.0.0.7" << Setting::armed << 1
            << QStringList{"unsubscribe@10.0.0.7:9000"};
        // A subscriber hears from a disarmed Corvane that it is not armed.
        QTest::newRow("subscribe while disarmed: taken")
            << OscMessage("/corvane/subscribe").int32(10).bytes() << "10.0.0.7" << Setting::disarmed
            << 1 << QStringList{"subscribe@10.0.0.7:9000(10)"};
        QTest::newRow("unsubscribe while disarmed: taken")
            << OscMessage("/corvane/unsubscribe").bytes() << "10.0.0.7" << Setting::disarmed << 1
            << QStringList{"unsubscribe@10.0.0.7:9000"};
        QTest::newRow("state request while disarmed: answered")
            << OscMessage("/corvane/state").bytes() << "10.0.0.7" << Setting::disarmed << 1
            << QStringList{"state@10.0.0.7:9000"};
        QTest::newRow("blackout 1")
            << OscMessage("/corvane/blackout").int32(1).bytes() << "10.0.0.8" << Setting::armed << 1
            << QStringList{"blackout@10.0.0.8(on)"};
        // An explicit 0 must emit "off"; it is not the same as a missing argument, which emits
        // nothing.
        QTest::newRow("blackout 0")
            << OscMessage("/corvane/blackout").int32(0).bytes() << "10.0.0.8" << Setting::armed << 1
            << QStringList{"blackout@10.0.0.8(off)"};
        QTest::newRow("blackout as a surface's float button")
            << OscMessage("/corvane/blackout").float32(1.0F).bytes() << "10.0.0.8" << Setting::armed
            << 1 << QStringList{"blackout@10.0.0.8(on)"};
        QTest::newRow("blackout float 0.0")
            << OscMessage("/corvane/blackout").float32(0.0F).bytes() << "10.0.0.8" << Setting::armed
            << 1 << QStringList{"blackout@10.0.0.8(off)"};
        QTest::newRow("blackout true")
            << OscMessage("/corvane/blackout").boolean(true).bytes() << "10.0.0.8" << Setting::armed
            << 1 << QStringList{"blackout@10.0.0.8(on)"};
        QTest::newRow("blackout without an argument: counted, not acted on")
            << OscMessage("/corvane/blackout").bytes() << "10.0.0.8" << Setting::armed << 1
            << QStringList{};
        // The text "1" is not converted to a number, although int32 1 would switch the blackout
        // on.
        QTest::newRow("blackout with a text: counted, not acted on")
            << OscMessage("/corvane/blackout").string("1").bytes() << "10.0.0.8" << Setting::armed
            << 1 << QStringList{};
        // NaN compares unequal to zero, so a plain test for non-zero would take it as "on".
        QTest::newRow("blackout NaN: counted, not acted on")
            << OscMessage("/corvane/blackout")
                   .float32(std::numeric_limits<float>::quiet_NaN())
                   .bytes()
            << "10.0.0.8" << Setting::armed << 1 << QStringList{};
        QTest::newRow("blackout while disarmed: counted, not acted on")
            << OscMessage("/corvane/blackout").int32(1).bytes() << "10.0.0.8" << Setting::disarmed
            << 1 << QStringList{};
        QTest::newRow("message carries its sender and text")
            << OscMessage("/corvane/message").string("HOLD").bytes() << "10.0.0.8" << Setting::armed
            << 1 << QStringList{"message@10.0.0.8(HOLD)"};
        // A missing argument becomes an empty text and is emitted, unlike an argument of the wrong
        // type in the next row, which emits nothing.
        QTest::newRow("message without an argument clears")
            << OscMessage("/corvane/message").bytes() << "10.0.0.8" << Setting::armed << 1
            << QStringList{"message@10.0.0.8()"};
        QTest::newRow("message with a number: counted, not acted on")
            << OscMessage("/corvane/message").int32(3).bytes() << "10.0.0.8" << Setting::armed << 1
            << QStringList{};
        QTest::newRow("message while disarmed: counted, not acted on")
            << OscMessage("/corvane/message").string("HOLD").bytes() << "10.0.0.8"
            << Setting::disarmed << 1 << QStringList{};
        QTest::newRow("takeover carries its sender, arguments ignored")
            << OscMessage("/corvane/takeover").int32(1).bytes() << "10.0.0.9" << Setting::armed << 1
            << QStringList{"takeover@10.0.0.9"};
        QTest::newRow("takeover while disarmed: counted, not acted on")
            << OscMessage("/corvane/takeover").bytes() << "10.0.0.9" << Setting::disarmed << 1
            << QStringList{};
        // One datagram with two messages raises the count by two. The sender is left empty because
        // neither signal carries one.
        QTest::newRow("bundle: each message in order")
            << OscBundle().add(OscMessage("/start")).add(OscMessage("/clear")).bytes() << ""
            << Setting::armed << 2 << QStringList{"start", "clear"};
        // "/marker" begins with "/mark", so matching by prefix would wrongly accept it. It is
        // decoded without error but not counted.
        QTest::newRow("not an address of ours")
            << OscMessage("/marker").bytes() << "" << Setting::armed << 0 << QStringList{};
        QTest::newRow("disarmed: counted, silent")
            << mark << "" << Setting::disarmed << 1 << QStringList{};
        // Not counting also means no packet time: the test expects last_rx_epoch to be empty here.
        QTest::newRow("after a stop request: dropped uncounted")
            << mark << "" << Setting::stop_requested << 0 << QStringList{};
        // The gate holds back the signal but not the counting, in contrast to a stop request.
        QTest::newRow("gate closed: counted, nothing emitted")
            << mark << "" << Setting::gate_closed << 1 << QStringList{};
    }
    void dispatches_by_address()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, sender);
        QFETCH(Setting, setting);
        QFETCH(int, counted);
        QFETCH(QStringList, emitted);

        // A new fixture for each row, so the counter starts at zero and no setting carries over
        // from the row before.
        Fixture f;
        QVERIFY(f.server);
        // The sender has to be in place before dispatching, as the signals take their address and
        // port from the server and not from the datagram.
        f.server->sender_ip = sender;
        f.server->sender_port = 9000;
        f.state->armed.store(setting != Setting::disarmed);
        if (setting == Setting::stop_requested)
            f.server->_stop_requested.store(true);
        if (setting == Setting::gate_closed)
            f.state->close_gate();

        // Rows with a count of 0 must succeed here as well: dropping a message is not a decoding
        // failure.
        QVERIFY(f.dispatch(datagram));
        const OSCDiagnostics diagnostics = f.state->diagnostics();
        QCOMPARE(diagnostics.rx_count, counted);
        // The packet time exists exactly when something was counted.
        QCOMPARE(diagnostics.last_rx_epoch.has_value(), counted > 0);
        if (counted > 0)
            QCOMPARE(qRound64(*diagnostics.last_rx_epoch * 1000.0), WALL_MS);
        QCOMPARE(f.recorder.seen, emitted);
        QCOMPARE(diagnostics.error_count, 0);
    }

    void undecodable_datagrams_are_dropped()
    {
        Fixture f;
        QVERIFY(f.server);
        const QByteArray mark = OscMessage("/mark").int32(4).bytes();
        // The message takes 16 bytes: 8 for the address, 4 for the type tags and 4 for the number.
        // Cutting two leaves half an int32.
        QVERIFY(!f.dispatch(mark.left(mark.size() - 2)));
        QVERIFY(!f.dispatch(QByteArray("not osc")));
        // Bytes that cannot be decoded leave no trace in the counter, unlike messages that are
        // decoded and then ignored.
        QCOMPARE(f.state->diagnostics().rx_count, 0);
        QVERIFY(f.recorder.seen.isEmpty());
    }
};

// Recorder and the test class use Q_OBJECT in a .cpp file, so the generated moc code has to be
// included after both are defined.
CORVANE_TEST_MAIN_CORE(TestOscDispatch)
#include "test_osc_dispatch.moc"
