// The OSC receiver against real UDP datagrams on 127.0.0.1, built byte by
// byte from the OSC 1.0 wire format.

#include "osc/osc_receiver.h"
#include "support/osc_wire.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QThread>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// The upper limit of a single wait in milliseconds. The waits poll and return as soon as their
// condition holds, so a passing run does not use it up.
constexpr int WAIT_MS = 5000;

// Takes every signal of OSCSignals on the main thread, connected the way the
// main window connects them (automatic, hence queued from the worker), and
// passes it on as one signal that a QSignalSpy can watch from the main thread.
class Relay : public QObject
{
    Q_OBJECT
public:
    // The relay is the context object of each connection and is created on the main thread. An
    // emission from the worker is therefore queued and runs when the main thread processes events,
    // as it does inside the waits below.
    explicit Relay(OSCSignals *source)
    {
        connect(source, &OSCSignals::start, this, [this] { take(QStringLiteral("start"), {}); });
        connect(source, &OSCSignals::stop, this, [this] { take(QStringLiteral("stop"), {}); });
        connect(source, &OSCSignals::reset, this, [this] { take(QStringLiteral("reset"), {}); });
        connect(source, &OSCSignals::clear, this, [this] { take(QStringLiteral("clear"), {}); });
        connect(source, &OSCSignals::mark, this,
                [this](const QString &sender_ip, const QVariantList &arguments) {
                    // The explicit QVariant keeps the argument list as one nested element, so the
                    // payload is {address, [arguments]} and the tests read the arguments from its
                    // position 1.
                    take(QStringLiteral("mark"), {sender_ip, QVariant(arguments)});
                });
        connect(source, &OSCSignals::qlab_go, this,
                [this](const QString &source_ip, const QString &cue_number) {
                    take(QStringLiteral("qlab_go"), {source_ip, cue_number});
                });
        connect(source, &OSCSignals::eos_cue_fire, this,
                [this](const QString &source_ip, const QString &cue_list, const QString &cue_id) {
                    take(QStringLiteral("eos_cue_fire"), {source_ip, cue_list, cue_id});
                });
        connect(source, &OSCSignals::blackout, this, [this](const QString &source_ip, bool on) {
            take(QStringLiteral("blackout"), {source_ip, on});
        });
        // The sender's port is the test's own socket's: only the address is
        // passed on.
        connect(source, &OSCSignals::state_request, this, [this](const QString &source_ip, int) {
            take(QStringLiteral("state"), {source_ip});
        });
        // The seconds stay an int, so a test has to expect an int here and not the qint64 that
        // "/mark" uses for its integers.
        connect(source, &OSCSignals::subscribe, this,
                [this](const QString &source_ip, int, int seconds) {
                    take(QStringLiteral("subscribe"), {source_ip, seconds});
                });
        connect(source, &OSCSignals::unsubscribe, this, [this](const QString &source_ip, int) {
            take(QStringLiteral("unsubscribe"), {source_ip});
        });
    }

    // Once false it stays false, so one check at the end of a test covers the deliveries before
    // it.
    bool all_on_main_thread = true;

Q_SIGNALS:
    // A single signal with the name as its first argument lets one spy record the order across
    // different OSC signals.
    void received(const QString &name, const QVariantList &arguments);

private:
    void take(const QString &name, const QVariantList &arguments)
    {
        all_on_main_thread = all_on_main_thread &&
                             QThread::currentThread() == QCoreApplication::instance()->thread();
        Q_EMIT received(name, arguments);
    }
};

// Equal values of the same type, lists element by element.
bool same_typed(const QVariant &actual, const QVariant &expected)
{
    // The type comes first because QVariant's own == converts between number types: an int 7 and a
    // qint64 7 would count as equal.
    if (actual.typeId() != expected.typeId())
        return false;
    // Going down into the list applies the strict type check to the elements too; comparing the
    // lists as a whole would lose it.
    if (expected.typeId() == QMetaType::QVariantList) {
        const QVariantList a = actual.toList();
        const QVariantList e = expected.toList();
        if (a.size() != e.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (!same_typed(a[i], e[i]))
                return false;
        }
        return true;
    }
    // Infinities are matched by sign, so a finite value or an infinity of the other sign fails.
    if (expected.typeId() == QMetaType::Double && std::isinf(expected.toDouble()))
        return std::isinf(actual.toDouble()) &&
               (actual.toDouble() > 0) == (expected.toDouble() > 0);
    // The types are already known to be equal, and a null pointer holds nothing further to
    // compare.
    if (expected.typeId() == QMetaType::Nullptr)
        return true;
    return actual == expected;
}

QString describe(const QVariant &value)
{
    QString text;
    // The temporary QDebug is destroyed at the end of this statement and has then written
    // everything into `text`, so the string is complete when it is returned.
    QDebug(&text) << value;
    return text;
}

bool can_bind(quint16 port)
{
    QUdpSocket probe;
    // DontShareAddress makes the bind fail while another socket holds the port. The probe closes
    // when the function returns, so asking does not keep the port occupied.
    return probe.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress);
}

// The result includes the entries "." and ".." and the descriptor opendir itself uses. This
// surplus is the same in each call, so the difference between two counts is meaningful, not the
// number itself.
int open_descriptor_count()
{
    int count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count;
}

// The descriptor of this process's UDP socket bound to 0.0.0.0:<port>, or -1.
int udp_socket_bound_to(quint16 port)
{
    int found = -1;
    DIR *dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (const dirent *entry = ::readdir(dir)) {
        bool ok = false;
        const int fd = QString::fromLatin1(entry->d_name).toInt(&ok);
        // "." and ".." are not numbers, and the directory's own descriptor is open only for this
        // search.
        if (!ok || fd == ::dirfd(dir))
            continue;
        int type = 0;
        socklen_t type_size = sizeof type;
        sockaddr_in address{};
        socklen_t address_size = sizeof address;
        // getsockopt fails on descriptors that are not sockets, which sorts out files and pipes;
        // the type then sorts out TCP sockets.
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_DGRAM)
            continue;
        // The family has to be checked before the port is read, since the other fields have this
        // meaning only for an IPv4 address.
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &address_size) != 0 ||
            address.sin_family != AF_INET)
            continue;
        if (ntohs(address.sin_port) == port && address.sin_addr.s_addr == htonl(INADDR_ANY)) {
            found = fd;
            break;
        }
    }
    ::closedir(dir);
    // The descriptor is only looked up, not duplicated: it still belongs to whoever opened it, and
    // the caller must not close it.
    return found;
}

// A receiver on a free port with its signals relayed to the main thread.
struct Harness
{
    explicit Harness(const QHostAddress &sender_address = QHostAddress(QHostAddress::LocalHost))
        : sender(sender_address)
    {
    }

    // Finding a free port and binding it are two steps, hence the repeated attempts. After success
    // `port` is the receiver's port, to which send() goes; after five failures the result is false
    // and the test has to stop.
    bool start()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = free_udp_port();
            try {
                receiver.start(port);
                return true;
            } catch (const OSCStartError &) {
                // another process took the port in between; try the next one
            }
        }
        return false;
    }

    // Sends to `port`, which is 0 until start() has set it. A test that starts the receiver
    // directly on a port of its own has to set it by hand.
    bool send(const QByteArray &datagram) { return sender.send(port, datagram); }
    bool send(const OscMessage &message) { return send(message.bytes()); }

    qint64 rx() const { return receiver.diagnostics().rx_count; }
    // Waits for at least `count`, because several messages may be counted between two polls and an
    // exact comparison could then miss its moment. Tests that need the exact number compare it
    // afterwards.
    bool wait_rx(qint64 count)
    {
        return QTest::qWaitFor([&] { return rx() >= count; }, WAIT_MS);
    }
    // The wait runs the event loop, and this is what delivers the queued signals to the relay and
    // the spy.
    bool wait_calls(int count)
    {
        return QTest::qWaitFor([&] { return spy.count() >= count; }, WAIT_MS);
    }
    // Arms the receiver and sends "/stop": once it has arrived, everything
    // sent before it has been handled and its signals delivered.
    bool send_sentinel_and_wait()
    {
        // Without arming, the "/stop" would be counted but emit nothing. A test that disarmed the
        // receiver has to bear in mind that it is armed from here on.
        receiver.set_armed(true);
        // The count beforehand keeps a "stop" from an earlier call from being taken for this one.
        const int before = spy.count();
        if (!send(OscMessage("/stop")))
            return false;
        return QTest::qWaitFor(
            [&] {
                return spy.count() > before && spy.last().at(0).toString() == QLatin1String("stop");
            },
            WAIT_MS);
    }
    // The signal names in the order of delivery, so one comparison checks which signals came, how
    // many and in what order.
    QStringList names() const
    {
        QStringList out;
        for (const QList<QVariant> &call : spy)
            out << call.at(0).toString();
        return out;
    }

    // The order of the members matters: relay and receiver are built from the signals object and
    // the spy from the relay. Destruction runs backwards, so the receiver goes before the objects
    // its signals pass through.
    OSCSignals signals_object;
    Relay relay{&signals_object};
    QSignalSpy spy{&relay, &Relay::received};
    OSCReceiver receiver{&signals_object};
    quint16 port = 0;
    UdpSender sender;
};

// A start that is meant to fail: the failure's text (empty when it started
// after all) and what it printed. Nothing is checked while the output is
// captured, so a failing check still shows its message.
struct StartOutcome
{
    QString error;
    QString printed;
};

// Takes an int, so that values such as -1 or 70000 reach the receiver without being narrowed to 16
// bits on the way.
StartOutcome failing_start(OSCReceiver &receiver, int port)
{
    StartOutcome outcome;
    StdoutCapture output;
    try {
        // Only OSCStartError counts as the expected failure; any other exception leaves this
        // function and fails the test.
        receiver.start(port);
    } catch (const OSCStartError &error) {
        outcome.error = QString::fromStdString(error.what());
    }
    // Ends the capture before the caller checks anything.
    outcome.printed = output.finish();
    return outcome;
}

// A one-way gate between threads: open() once, wait() until it is open.
class Latch
{
public:
    void open()
    {
        {
            const std::lock_guard guard(_lock);
            // Set under the lock, so a waiter cannot test the flag, miss the notification and then
            // go to sleep on a latch that is already open.
            _open = true;
        }
        _changed.notify_all();
    }
    // Returns true at once if the latch is already open, so it does not matter which thread comes
    // first. False means the time ran out.
    bool wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock guard(_lock);
        return _changed.wait_for(guard, timeout, [this] { return _open; });
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    // Nothing sets it back, so each event in a test needs a latch of its own.
    bool _open = false;
};

// Seconds as a double in steps of a millisecond, the unit of last_rx_epoch, so the two can be
// compared directly.
double now_epoch()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QByteArray repeated(const QByteArray &piece, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

} // namespace

// QtTest calls initTestCase once and then the slots in the order declared, each with the rows of
// its "_data" partner if there is one. The usual pattern is a new Harness, the datagram under
// test, then a "/stop" as sentinel: after that the list of signals is complete, and the absence of
// a signal can be checked without a fixed pause. The sentinel shows in the numbers, as one more
// counted message and one more name.
class TestOscReceiver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void addresses_emit_their_signals_data();
    void addresses_emit_their_signals();
    void disarmed_messages_are_counted_without_signals();
    void disarmed_receiver_still_takes_questions_and_subscriptions();
    void mark_carries_typed_arguments_data();
    void mark_carries_typed_arguments();
    void qlab_cue_number_from_first_argument_data();
    void qlab_cue_number_from_first_argument();
    void eos_cue_fire_addresses_data();
    void eos_cue_fire_addresses();
    void bundles_dispatch_at_once_data();
    void bundles_dispatch_at_once();
    void malformed_datagrams_are_dropped_data();
    void malformed_datagrams_are_dropped();
    void largest_datagram_is_received();
    void port_in_use_is_reported();
    void failed_binds_leave_no_open_descriptors();
    void ports_outside_range_are_refused_data();
    void ports_outside_range_are_refused();
    void restart_on_the_same_port();
    void counters_carry_across_restarts();
    void stop_is_harmless_when_idle_or_repeated();
    void stop_during_a_burst();
    void worker_thread_is_named();
    void socket_failure_ends_the_loop();
    void worker_left_running_by_stop_closes_its_own_socket();
    void destroyed_receiver_never_emits_again();
};

void TestOscReceiver::initTestCase()
{
    // Loopback needs no proxy; asking the system for one starts threads of
    // its own.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

// `arguments` is the payload as the relay passes it on: empty for signals without parameters,
// otherwise beginning with the sender's address.
void TestOscReceiver::addresses_emit_their_signals_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantList>("arguments");

    const QString ip = QStringLiteral("127.0.0.1");
    QTest::newRow("start") << OscMessage("/start").bytes() << "start" << QVariantList{};
    // The arguments of a plain command neither prevent the signal nor appear in it.
    QTest::newRow("stop ignores arguments")
        << OscMessage("/stop").int32(5).string("x").bytes() << "stop" << QVariantList{};
    QTest::newRow("reset") << OscMessage("/reset").bytes() << "reset" << QVariantList{};
    QTest::newRow("clear") << OscMessage("/clear").bytes() << "clear" << QVariantList{};
    // The int32 3 is expected as a qint64, and the arguments form a list of their own behind the
    // address.
    QTest::newRow("mark") << OscMessage("/mark").int32(3).string("Intro").bytes() << "mark"
                          << QVariantList{ip, QVariantList{qint64(3), QStringLiteral("Intro")}};
    QTest::newRow("qlab go") << OscMessage("/qlab/event/workspace/go/number").string("12").bytes()
                             << "qlab_go" << QVariantList{ip, QStringLiteral("12")};
    QTest::newRow("eos cue fire") << OscMessage("/eos/out/event/cue/2/17/fire").bytes()
                                  << "eos_cue_fire"
                                  << QVariantList{ip, QStringLiteral("2"), QStringLiteral("17")};
    QTest::newRow("blackout on") << OscMessage("/corvane/blackout").int32(1).bytes() << "blackout"
                                 << QVariantList{ip, true};
    QTest::newRow("blackout off") << OscMessage("/corvane/blackout").int32(0).bytes() << "blackout"
                                  << QVariantList{ip, false};
}

void TestOscReceiver::addresses_emit_their_signals()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, name);
    QFETCH(QVariantList, arguments);

    Harness h;
    QVERIFY(h.start());
    QVERIFY(h.receiver.is_alive());
    // Before the first packet there is no time at all, rather than a time of zero.
    QVERIFY(!h.receiver.diagnostics().last_rx_epoch.has_value());

    // The two readings enclose the moment of reception, so the recorded time can be checked
    // against the real clock.
    const double before = now_epoch();
    QVERIFY(h.send(datagram));
    QVERIFY(h.wait_calls(1));
    const double after = now_epoch();

    // The wait ends with the first signal; this makes sure that no second one had been delivered
    // along with it.
    QCOMPARE(h.spy.count(), 1);
    QCOMPARE(h.spy.at(0).at(0).toString(), name);
    const QVariant actual = h.spy.at(0).at(1);
    // The strict comparison notices an argument that has the right value but the wrong type, and
    // the failure message shows what really came.
    QVERIFY2(same_typed(actual, QVariant(arguments)), qPrintable(describe(actual)));
    QVERIFY(h.relay.all_on_main_thread);

    const OSCDiagnostics diagnostics = h.receiver.diagnostics();
    QCOMPARE(diagnostics.rx_count, 1);
    QVERIFY(diagnostics.running);
    QVERIFY(diagnostics.last_rx_epoch.has_value());
    // The millisecond of tolerance on both sides absorbs the rounding of whole milliseconds to
    // seconds in a double.
    QVERIFY(*diagnostics.last_rx_epoch >= before - 0.001);
    QVERIFY(*diagnostics.last_rx_epoch <= after + 0.001);
    QCOMPARE(diagnostics.error_count, 0);
}

void TestOscReceiver::disarmed_messages_are_counted_without_signals()
{
    Harness h;
    QVERIFY(h.start());
    // Set after the start and before anything is sent, so all of the datagrams below meet a
    // disarmed receiver.
    h.receiver.set_armed(false);

    const QList<QByteArray> all = {
        OscMessage("/start").bytes(),
        OscMessage("/stop").bytes(),
        OscMessage("/reset").bytes(),
        OscMessage("/clear").bytes(),
        OscMessage("/mark").int32(1).bytes(),
        OscMessage("/qlab/event/workspace/go/number").string("4").bytes(),
        OscMessage("/eos/out/event/cue/1/4/fire").bytes(),
        OscMessage("/corvane/blackout").int32(1).bytes(),
        OscMessage("/corvane/message").string("HOLD").bytes(),
    };
    const double before = now_epoch();
    for (const QByteArray &datagram : all)
        QVERIFY(h.send(datagram));
    // There is no signal to wait for, so the counter shows that the datagrams have been handled.
    QVERIFY(h.wait_rx(all.size()));
    // The time of the last packet moves on while disarmed too, so it still shows that a controller
    // is sending.
    QVERIFY(*h.receiver.diagnostics().last_rx_epoch >= before - 0.001);

    // Armed again, the next message acts; nothing of the disarmed ones does.
    QVERIFY(h.send_sentinel_and_wait());
    QCOMPARE(h.names(), QStringList{QStringLiteral("stop")});
    // The nine disarmed messages and the sentinel make ten.
    QCOMPARE(h.rx(), all.size() + 1);
}

void TestOscReceiver::disarmed_receiver_still_takes_questions_and_subscriptions()
{
    Harness h;
    QVERIFY(h.start());
    h.receiver.set_armed(false);

    // A command among them still does nothing.
    QVERIFY(h.send(OscMessage("/corvane/subscribe").int32(12)));
    // The command stands between two requests that are answered, so its missing signal shows as a
    // gap: four messages counted, three signals.
    QVERIFY(h.send(OscMessage("/start")));
    QVERIFY(h.send(OscMessage("/corvane/state")));
    QVERIFY(h.send(OscMessage("/corvane/unsubscribe")));
    QVERIFY(h.wait_calls(3));
    // Waited for separately, since the three signals alone do not show that the "/start" was
    // counted.
    QVERIFY(h.wait_rx(4));
    QCOMPARE(h.names(), (QStringList{"subscribe", "state", "unsubscribe"}));
    const QString ip = QStringLiteral("127.0.0.1");
    // The literal 12 is an int, as the signal declares its seconds; a qint64 would not pass the
    // strict comparison.
    QVERIFY(same_typed(h.spy.at(0).at(1), QVariant(QVariantList{ip, 12})));
    QVERIFY(same_typed(h.spy.at(1).at(1), QVariant(QVariantList{ip})));
    QVERIFY(h.relay.all_on_main_thread);

    QVERIFY(h.send_sentinel_and_wait());
    // The "/start" sent while disarmed is not made up for after arming.
    QCOMPARE(h.names(), (QStringList{"subscribe", "state", "unsubscribe", "stop"}));
}

// Each row pairs a datagram with the list that "/mark" must deliver, types included: int32 and
// int64 become qint64, float and double become double, string and symbol become QString.
void TestOscReceiver::mark_carries_typed_arguments_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QVariantList>("expected");

    const qint32 i32_min = std::numeric_limits<qint32>::min();
    const qint32 i32_max = std::numeric_limits<qint32>::max();
    const qint64 i64_min = std::numeric_limits<qint64>::min();
    const qint64 i64_max = std::numeric_limits<qint64>::max();

    // A mark without arguments still emits its signal, with an empty list.
    QTest::newRow("no arguments") << OscMessage("/mark").bytes() << QVariantList{};
    QTest::newRow("int32 and string in order")
        << OscMessage("/mark").int32(7).string("Intro").bytes()
        << QVariantList{qint64(7), QStringLiteral("Intro")};
    QTest::newRow("string before int32") << OscMessage("/mark").string("Name").int32(2).bytes()
                                         << QVariantList{QStringLiteral("Name"), qint64(2)};
    // The smallest value, -2147483648, shows that widening to 64 bits keeps the sign.
    QTest::newRow("int32 limits") << OscMessage("/mark").int32(i32_min).int32(i32_max).bytes()
                                  << QVariantList{qint64(i32_min), qint64(i32_max)};
    QTest::newRow("int64 limits") << OscMessage("/mark").int64(i64_min).int64(i64_max).bytes()
                                  << QVariantList{i64_min, i64_max};
    QTest::newRow("true and false as booleans")
        << OscMessage("/mark").boolean(true).boolean(false).bytes() << QVariantList{true, false};
    // 1.5 and -2.25 are exact in binary, so the double must match to the last bit.
    QTest::newRow("float and double")
        << OscMessage("/mark").float32(1.5f).float64(-2.25).bytes() << QVariantList{1.5, -2.25};
    // 0.1f widened to a double is about 0.10000000149, not 0.1. The mark passes on this value
    // unrounded, while the cue number further down is written as "0.1".
    QTest::newRow("float keeps its own value")
        << OscMessage("/mark").float32(0.1f).bytes() << QVariantList{static_cast<double>(0.1f)};
    // The accented letter takes two bytes and the tick three, so the text has 6 characters but 9
    // bytes. Length and padding on the wire go by bytes.
    QTest::newRow("string and symbol, UTF-8")
        << OscMessage("/mark").string(QStringLiteral("Caf\u00e9 \u2713")).symbol("Act2").bytes()
        << QVariantList{QStringLiteral("Caf\u00e9 \u2713"), QStringLiteral("Act2")};
    // A null and an empty QString compare equal, so QString() accepts either.
    QTest::newRow("empty string") << OscMessage("/mark").string("").bytes()
                                  << QVariantList{QString()};
    // Nil and infinitum carry no data bytes and the blob of 3 bytes is padded to 4. The int32 at
    // the end comes out as 9 only if the reader has stepped over all of them correctly.
    QTest::newRow("nil, infinitum and blob keep their places")
        << OscMessage("/mark")
               .nil()
               .infinitum()
               .blob(QByteArray("\x01\x02\x03", 3))
               .int32(9)
               .bytes()
        << QVariantList{QVariant::fromValue(nullptr), std::numeric_limits<double>::infinity(),
                        QByteArray("\x01\x02\x03", 3), qint64(9)};
    // 1700000000.5 s after the Unix epoch, as seconds since 1900 and a fraction.
    const QByteArray timetag = osc_uint32(2208988800U + 1700000000U) + osc_uint32(0x80000000U);
    // A char takes four bytes on the wire. The MIDI bytes need their explicit length because the
    // last one is zero. In the time tag, the fraction 0x80000000 of 2^32 is half a second, hence
    // the 500 ms at the end of the expected time.
    QTest::newRow("char, MIDI and time tag")
        << OscMessage("/mark")
               .raw('c', osc_int32('A'))
               .raw('m', QByteArray("\x90\x3c\x7f\x00", 4))
               .raw('t', timetag)
               .bytes()
        << QVariantList{QChar(QLatin1Char('A')), QByteArray("\x90\x3c\x7f\x00", 4),
                        QDateTime::fromMSecsSinceEpoch(1700000000500LL, Qt::UTC)};
}

void TestOscReceiver::mark_carries_typed_arguments()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QVariantList, expected);

    Harness h;
    QVERIFY(h.start());
    QVERIFY(h.send(datagram));
    QVERIFY(h.wait_calls(1));
    QCOMPARE(h.spy.at(0).at(0).toString(), QStringLiteral("mark"));
    // The payload is {address, [arguments]}; position 1 holds the nested list.
    const QVariantList payload = h.spy.at(0).at(1).toList();
    QCOMPARE(payload.at(0).toString(), QStringLiteral("127.0.0.1"));
    // Not QCOMPARE, because QVariant's == would let an int pass for a qint64.
    QVERIFY2(same_typed(payload.at(1), QVariant(expected)), qPrintable(describe(payload.at(1))));
}

void TestOscReceiver::qlab_cue_number_from_first_argument_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("cue_number"); // empty: no signal

    // Returns a new message on each call, so arguments added in one row do not turn up in the
    // next.
    const auto go = [] { return OscMessage("/qlab/event/workspace/go/number"); };
    QTest::newRow("text") << go().string("12").bytes() << "12";
    // Blanks and tabs are removed at the ends only; the next row shows that those inside the text
    // stay.
    QTest::newRow("text with blanks around") << go().string("  7.5 \t").bytes() << "7.5";
    QTest::newRow("text with blanks inside") << go().string(" A 1 ").bytes() << "A 1";
    QTest::newRow("symbol") << go().symbol("B2").bytes() << "B2";
    QTest::newRow("int32") << go().int32(42).bytes() << "42";
    QTest::newRow("negative int32") << go().int32(-3).bytes() << "-3";
    // This is 2^53 + 1, which a double cannot hold: a conversion by way of double would end in 992
    // instead of 993.
    QTest::newRow("int64 beyond double precision")
        << go().int64(9007199254740993LL).bytes() << "9007199254740993";
    // Written as the shortest text that stands for the float, not as the 0.10000000149 of the
    // widened double.
    QTest::newRow("float, shortest form") << go().float32(0.1f).bytes() << "0.1";
    QTest::newRow("double") << go().float64(2.25).bytes() << "2.25";
    QTest::newRow("only the first argument counts") << go().int32(9).string("other").bytes() << "9";
    QTest::newRow("no arguments") << go().bytes() << "";
    QTest::newRow("blank text") << go().string("   ").bytes() << "";
    QTest::newRow("empty text") << go().string("").bytes() << "";
    // A blank first argument ends the matter: the second is not used in its place.
    QTest::newRow("blank first, cue second") << go().string(" ").string("5").bytes() << "";
    // A boolean is not turned into "1" or "true".
    QTest::newRow("boolean") << go().boolean(true).bytes() << "";
    QTest::newRow("nil") << go().nil().bytes() << "";
    QTest::newRow("not a number float")
        << go().float32(std::numeric_limits<float>::quiet_NaN()).bytes() << "";
}

void TestOscReceiver::qlab_cue_number_from_first_argument()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, cue_number);

    Harness h;
    QVERIFY(h.start());
    QVERIFY(h.send(datagram));
    // Some rows expect no signal, and only the sentinel arriving after the datagram shows that
    // none will come.
    QVERIFY(h.send_sentinel_and_wait());

    QCOMPARE(h.rx(), 2); // counted whether it fires or not
    if (cue_number.isEmpty()) {
        QCOMPARE(h.names(), QStringList{QStringLiteral("stop")});
        return;
    }
    QCOMPARE(h.names(), (QStringList{QStringLiteral("qlab_go"), QStringLiteral("stop")}));
    // The comparison also fixes the number as text, whatever type it had on the wire.
    QCOMPARE(h.spy.at(0).at(1).toList(), (QVariantList{QStringLiteral("127.0.0.1"), cue_number}));
}

void TestOscReceiver::eos_cue_fire_addresses_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("cue_list");
    QTest::addColumn<QString>("cue_id"); // empty: no signal
    // Tells two kinds of silence apart: an address that matched but lacked a cue number is
    // counted, an address that did not match is not.
    QTest::addColumn<bool>("counted");

    const auto fire = [](const char *address) { return OscMessage(address).bytes(); };
    QTest::newRow("list 2, cue 17") << fire("/eos/out/event/cue/2/17/fire") << "2"
                                    << "17" << true;
    // The blanks around each part are removed, so " 4.5 " is delivered as "4.5".
    QTest::newRow("parts trimmed") << fire("/eos/out/event/cue/ 3 / 4.5 /fire") << "3"
                                   << "4.5" << true;
    // An empty cue list is accepted and passed on as empty text, while an empty cue number two
    // rows below suppresses the signal.
    QTest::newRow("blank cue list") << fire("/eos/out/event/cue/ /5/fire") << ""
                                    << "5" << true;
    QTest::newRow("arguments ignored")
        << OscMessage("/eos/out/event/cue/1/9/fire").int32(1).string("x").bytes() << "1"
        << "9" << true;
    QTest::newRow("blank cue number") << fire("/eos/out/event/cue/1/ /fire") << ""
                                      << "" << true;
    // The empty part between the two slashes still counts as a part. The address therefore has the
    // seven it needs and is counted, but there is no cue to fire.
    QTest::newRow("empty cue number part") << fire("/eos/out/event/cue/1//fire") << ""
                                           << "" << true;
    QTest::newRow("eighth part") << fire("/eos/out/event/cue/1/2/3/fire") << ""
                                 << "" << false;
    QTest::newRow("part after fire") << fire("/eos/out/event/cue/1/2/fire/x") << ""
                                     << "" << false;
    // The slash at the end opens an eighth, empty part, so the address no longer matches.
    QTest::newRow("trailing slash") << fire("/eos/out/event/cue/1/2/fire/") << ""
                                    << "" << false;
    // Upper and lower case matter, in the first part here as in the last part in the next row.
    QTest::newRow("capital Eos") << fire("/Eos/out/event/cue/1/2/fire") << ""
                                 << "" << false;
    QTest::newRow("capital FIRE") << fire("/eos/out/event/cue/1/2/FIRE") << ""
                                  << "" << false;
    QTest::newRow("other event") << fire("/eos/out/event/cue/1/2/stop") << ""
                                 << "" << false;
    QTest::newRow("six parts") << fire("/eos/out/event/cue/1/fire") << ""
                               << "" << false;
}

void TestOscReceiver::eos_cue_fire_addresses()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, cue_list);
    QFETCH(QString, cue_id);
    QFETCH(bool, counted);

    // From another loopback address, so the sender IP is the real one.
    Harness h(QHostAddress(QStringLiteral("127.0.0.5")));
    QVERIFY(h.start());
    QVERIFY(h.send(datagram));
    QVERIFY(h.send_sentinel_and_wait());

    // The sentinel accounts for one; the datagram adds another only if its address matched.
    QCOMPARE(h.rx(), counted ? 2 : 1);
    if (cue_id.isEmpty()) {
        QCOMPARE(h.names(), QStringList{QStringLiteral("stop")});
        return;
    }
    QCOMPARE(h.names(), (QStringList{QStringLiteral("eos_cue_fire"), QStringLiteral("stop")}));
    QCOMPARE(h.spy.at(0).at(1).toList(),
             (QVariantList{QStringLiteral("127.0.0.5"), cue_list, cue_id}));
}

// `marks` are the numbers in the order they must arrive, and `counted` the messages that count,
// without the sentinel.
void TestOscReceiver::bundles_dispatch_at_once_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QList<qint64>>("marks");
    QTest::addColumn<int>("counted");

    const auto mark = [](int n) { return OscMessage("/mark").int32(n); };
    // A minute is far more than the 5 seconds the sentinel is waited for, so a receiver that kept
    // to the time tag would fail the test.
    QTest::newRow("three marks a minute ahead")
        << OscBundle(osc_timetag_in(60.0)).add(mark(1)).add(mark(2)).add(mark(3)).bytes()
        << QList<qint64>{1, 2, 3} << 3;
    QTest::newRow("time tag in the past")
        << OscBundle(osc_timetag_in(-3600.0)).add(mark(4)).bytes() << QList<qint64>{4} << 1;
    QTest::newRow("immediate") << OscBundle().add(mark(5)).bytes() << QList<qint64>{5} << 1;
    // The messages must come in the order they stand in the datagram, across all three levels and
    // regardless of their different time tags.
    QTest::newRow("nested bundles ahead")
        << OscBundle()
               .add(mark(1))
               .add(OscBundle(osc_timetag_in(30.0))
                        .add(mark(2))
                        .add(OscBundle(osc_timetag_in(90.0)).add(mark(3))))
               .bytes()
        << QList<qint64>{1, 2, 3} << 3;
    // The unknown address is skipped without being counted, and the mark after it is still
    // handled.
    QTest::newRow("foreign address among marks")
        << OscBundle().add(mark(1)).add(OscMessage("/other")).add(mark(2)).bytes()
        << QList<qint64>{1, 2} << 2;
    // A bundle without elements is valid but contains nothing to count.
    QTest::newRow("empty bundle") << OscBundle(osc_timetag_in(10.0)).bytes() << QList<qint64>{}
                                  << 0;

    // Each level adds 20 bytes: as deep as one datagram allows.
    QByteArray deep = OscBundle().add(mark(6)).bytes();
    // The 20 bytes are the bundle tag (8), the time tag (8) and the element size (4). The
    // innermost bundle has 36 bytes with its mark of 16, so 3273 further wrappings fit, giving
    // 65496 bytes.
    while (deep.size() + 20 <= 65507)
        deep = OscBundle().add_raw(deep).bytes();
    QTest::newRow("nested as deep as a datagram allows") << deep << QList<qint64>{6} << 1;
}

void TestOscReceiver::bundles_dispatch_at_once()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QList<qint64>, marks);
    QFETCH(int, counted);

    Harness h;
    QVERIFY(h.start());
    QVERIFY(h.send(datagram));
    // Far less than any time tag ahead: the bundle was not held back.
    QVERIFY(h.send_sentinel_and_wait());

    QCOMPARE(h.rx(), counted + 1);
    // One signal for each mark plus the sentinel's, so a mark delivered twice would show.
    QCOMPARE(h.spy.count(), marks.size() + 1);
    for (qsizetype i = 0; i < marks.size(); ++i) {
        QCOMPARE(h.spy.at(i).at(0).toString(), QStringLiteral("mark"));
        // First the payload, then its position 1, the argument list, which holds just the number.
        const QVariantList arguments = h.spy.at(i).at(1).toList().at(1).toList();
        QCOMPARE(arguments, QVariantList{marks.at(i)});
    }
}

// Each row breaks the wire format in one place and must be dropped as a whole. Many end in a
// complete "/start", so a decoder that carried on after the fault would show itself by a "start"
// signal.
void TestOscReceiver::malformed_datagrams_are_dropped_data()
{
    QTest::addColumn<QByteArray>("datagram");

    // The address alone, padded to 8 bytes, to which the rows append damaged type tags or data.
    const QByteArray start = osc_string("/start");
    // A valid message: where it appears below, the fault lies in what surrounds it.
    const QByteArray good = OscMessage("/start").bytes();
    // A complete bundle header of 16 bytes, the tag followed by a time tag; the elements come
    // next, each led by its size.
    const QByteArray header = osc_string("#bundle") + osc_uint32(0) + osc_uint32(1);

    // An empty datagram is legal in UDP. Receiving it gives a length of 0, as a socket that was
    // shut down does, and the loop must not end because of it.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("/");
    QTest::newRow("address without NUL") << QByteArray("/start");
    // The explicit length includes the NUL: 7 bytes, one short of the multiple of four.
    QTest::newRow("address without padding") << QByteArray("/start\0", 7);
    QTest::newRow("type tags without comma") << start + osc_string("i") + osc_int32(1);
    QTest::newRow("int32 data missing") << start + osc_string(",i");
    // An int64 takes 8 bytes, and only 4 are there.
    QTest::newRow("int64 data cut short") << start + osc_string(",h") + osc_int32(1);
    QTest::newRow("double data cut short") << start + osc_string(",d") + osc_int32(1);
    // The four letters fill their block exactly, so the text runs to the end of the datagram
    // without a NUL.
    QTest::newRow("string without NUL") << start + osc_string(",s") + QByteArray("abcd");
    // The text has its NUL, but it ends after 6 bytes instead of 8.
    QTest::newRow("string padding missing") << start + osc_string(",s") + QByteArray("abcde\0", 6);
    QTest::newRow("unknown type tag") << start + osc_string(",x") + osc_int32(1);
    QTest::newRow("blob longer than the datagram")
        << start + osc_string(",b") + osc_int32(1000) + QByteArray("ab\0\0", 4);
    // -8 is a multiple of four and smaller than what is left, so checks for those two alone would
    // let it through.
    QTest::newRow("blob of negative size")
        << start + osc_string(",b") + osc_int32(-8) + QByteArray("ab\0\0", 4);
    // The comma and three tags fill four bytes, which leaves no room for the NUL that must follow.
    QTest::newRow("type tags without NUL") << start + QByteArray(",iii");
    QTest::newRow("address not starting with slash") << OscMessage("start").bytes();
    QTest::newRow("bundle without time tag") << osc_string("#bundle");
    QTest::newRow("bundle with half a time tag") << osc_string("#bundle") + osc_uint32(0);
    QTest::newRow("bundle element longer than the rest") << header + osc_int32(1000) + good;
    QTest::newRow("bundle element of negative size") << header + osc_int32(-4) + good;
    // The size of a whole message is a multiple of four, so two less cannot be one, although the
    // bytes are all there.
    QTest::newRow("bundle element size not a multiple of four")
        << header + osc_int32(static_cast<qint32>(good.size()) - 2) + good;
    QTest::newRow("bundle element size cut short") << header + QByteArray("\0\0", 2);
    // The largest int32: added to a position in 32 bits it would overflow, and a check made on the
    // sum could pass.
    QTest::newRow("bundle element of huge size") << header + osc_int32(0x7fffffff) + good;
    // The empty element must not be stepped over: the valid message behind it is dropped with the
    // rest.
    QTest::newRow("bundle element size zero then message")
        << header + osc_int32(0) + osc_int32(static_cast<qint32>(good.size())) + good;
    // The size 8 covers the address alone. The four bytes after it then stand where the size of
    // the next element would be.
    QTest::newRow("bundle with a broken message")
        << header + osc_int32(8) + osc_string("/start") + QByteArray(",i\0\0", 4);
    // The outer bundle is correct and the fault is one level down, so the check has to go into
    // nested bundles before anything is emitted.
    QTest::newRow("nested bundle with a wrong inner size")
        << OscBundle().add_raw(header + osc_int32(500) + good).bytes();
    // The inner element is the 8-byte tag alone, with no time tag after it.
    QTest::newRow("nested bundle cut inside its header")
        << OscBundle().add_raw(osc_string("#bundle")).bytes();
    QTest::newRow("text of the bundle tag as a message") << osc_string("#bundle") + osc_string(",");

    // 65507 is the largest payload of a UDP datagram over IPv4: 65535 less 20 bytes of IP header
    // and 8 of UDP header.
    QByteArray noise(65507, '\0');
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    for (char &byte : noise)
        byte = static_cast<char>(random.bounded(256));
    // With a slash in front, the noise begins like an address and is not turned away at its first
    // byte.
    noise[0] = '/';
    QTest::newRow("65507 random bytes after a slash") << noise;
    QByteArray bundle_noise = noise;
    // Replaces as many bytes as it inserts, so the datagram keeps its full length.
    bundle_noise.replace(0, header.size(), header);
    QTest::newRow("65507 random bytes after a bundle header") << bundle_noise;
    // The address takes 8 bytes and the comma 1, which leaves 65498 tags: no NUL ends them and
    // there is no data for them.
    QTest::newRow("65507 bytes of type tags")
        << start + QByteArray(",") + repeated("i", 65507 - int(start.size()) - 1);
}

void TestOscReceiver::malformed_datagrams_are_dropped()
{
    QFETCH(QByteArray, datagram);

    Harness h;
    QVERIFY(h.start());
    QVERIFY(h.send(datagram));
    QVERIFY(h.send_sentinel_and_wait());

    QCOMPARE(h.names(), QStringList{QStringLiteral("stop")});
    // Just the sentinel: a malformed datagram is not counted, unlike a well-formed message that is
    // ignored.
    QCOMPARE(h.rx(), 1);
    // The worker has to survive the datagram, not merely reject it.
    QVERIFY(h.receiver.is_alive());
    QCOMPARE(h.receiver.diagnostics().error_count, 0); // a bad datagram is no error
}

void TestOscReceiver::largest_datagram_is_received()
{
    Harness h;
    QVERIFY(h.start());
    // "/mark" ",s" and a name that fills a datagram of 65507 bytes, UDP's limit.
    const int name_size = 65507 - 8 - 4 - 4; // address, type tags, NUL and padding
    const QString name(name_size, QLatin1Char('n'));
    const QByteArray datagram = OscMessage("/mark").string(name).bytes();
    // The name has 65491 characters and takes 65492 bytes with its NUL. With the 12 bytes before
    // it that makes 65504, the largest multiple of four within the limit.
    QCOMPARE(datagram.size(), 65507 - 3);
    QVERIFY(h.send(datagram));
    QVERIFY(h.send_sentinel_and_wait());
    QCOMPARE(h.names(), (QStringList{QStringLiteral("mark"), QStringLiteral("stop")}));
    // Compares the whole name, so a datagram cut off by too small a receive buffer would be
    // noticed.
    QCOMPARE(h.spy.at(0).at(1).toList().at(1).toList(), QVariantList{name});
}

void TestOscReceiver::port_in_use_is_reported()
{
    Harness h;
    const quint16 port = free_udp_port();
    QUdpSocket holder;
    // Holds the port on all addresses and without sharing, so the receiver's bind must fail.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));

    // The same reason appears in three forms: alone in the exception, with "Could not bind UDP" in
    // front of it in last_error, and with "[OSC]" before that and a line break on standard output.
    const QString reason = QStringLiteral("port %1 is already in use").arg(port);
    const QString recorded = QStringLiteral("Could not bind UDP %1: ").arg(port) + reason;
    const StartOutcome outcome = failing_start(h.receiver, port);
    QCOMPARE(outcome.error, reason);
    QCOMPARE(outcome.printed, QStringLiteral("[OSC] ") + recorded + QLatin1Char('\n'));

    // The wish to run outlasts the failed start: should_be_running() stays true while is_alive()
    // is false, which tells this state apart from a receiver that was stopped.
    QVERIFY(h.receiver.should_be_running());
    QVERIFY(!h.receiver.is_alive());
    // The port that was asked for is reported even though the bind failed.
    QCOMPARE(h.receiver.port(), int(port));
    OSCDiagnostics diagnostics = h.receiver.diagnostics();
    QVERIFY(!diagnostics.running);
    QCOMPARE(diagnostics.last_error, recorded);
    QCOMPARE(diagnostics.error_count, 1);

    // Once the port is free again the next start takes it.
    holder.close();
    h.receiver.start(port);
    // The receiver was started directly here, so the harness has to be told where to send.
    h.port = port;
    QVERIFY(h.receiver.is_alive());
    QVERIFY(h.send_sentinel_and_wait());
    diagnostics = h.receiver.diagnostics();
    // A successful start does not reset the error count.
    QCOMPARE(diagnostics.error_count, 1);
    QCOMPARE(diagnostics.last_error, recorded); // the last error stays on record
}

void TestOscReceiver::failed_binds_leave_no_open_descriptors()
{
    // A supervisor retries a busy port for as long as it stays busy.
    OSCSignals signals_object;
    OSCReceiver receiver(&signals_object);
    const quint16 port = free_udp_port();
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));

    // Taken after the holder's socket is open, so that socket is in both counts.
    const int before = open_descriptor_count();
    int failures = 0;
    // Counts the starts that really failed; a start that succeeded would return an empty text.
    for (int attempt = 0; attempt < 20; ++attempt)
        failures += failing_start(receiver, port).error.isEmpty() ? 0 : 1;
    // Checked first, because the comparison of descriptors says something only if all twenty binds
    // failed.
    QCOMPARE(failures, 20);
    QCOMPARE(open_descriptor_count(), before);
    QCOMPARE(receiver.diagnostics().error_count, 20);
}

void TestOscReceiver::ports_outside_range_are_refused_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("0") << 0;
    QTest::newRow("-1") << -1;
    QTest::newRow("65536") << 65536;
    QTest::newRow("70000 (would wrap to 4464)") << 70000;
}

void TestOscReceiver::ports_outside_range_are_refused()
{
    QFETCH(int, port);
    Harness h;
    const QString reason = QStringLiteral("port %1 is outside the range 1 to 65535").arg(port);
    // The port must be refused as an int, before it is narrowed to the 16 bits of a socket
    // address.
    const StartOutcome outcome = failing_start(h.receiver, port);
    QCOMPARE(outcome.error, reason);
    QCOMPARE(h.receiver.diagnostics().last_error,
             QStringLiteral("Could not bind UDP %1: ").arg(port) + reason);
    QVERIFY(h.receiver.should_be_running());
    QVERIFY(!h.receiver.is_alive());
    // Looks at the port that narrowing would have produced: 70000 - 65536 = 4464, 65536 becomes 0
    // and -1 becomes 65535. No socket of this process may be bound there.
    QCOMPARE(udp_socket_bound_to(static_cast<quint16>(port & 0xffff)), -1);
}

void TestOscReceiver::restart_on_the_same_port()
{
    Harness h;
    // Before the first start the port is the default one.
    QCOMPARE(h.receiver.port(), DEFAULT_OSC_PORT);
    QVERIFY(h.start());
    QCOMPARE(h.receiver.port(), int(h.port));

    // The old socket is closed before the new bind, so this cannot fail.
    h.receiver.start(h.port);
    QVERIFY(h.receiver.is_alive());
    // Started twice without a stop in between, so closing the old socket has to work repeatedly.
    h.receiver.start(h.port);
    QVERIFY(h.receiver.is_alive());
    QVERIFY(h.send_sentinel_and_wait());
    QCOMPARE(h.names(), QStringList{QStringLiteral("stop")}); // one socket, one delivery
    QCOMPARE(h.receiver.diagnostics().error_count, 0);
}

void TestOscReceiver::counters_carry_across_restarts()
{
    Harness h;
    QVERIFY(h.start());
    QVERIFY(h.send_sentinel_and_wait());
    // Kept so that the later checks can show that neither the failed start nor the stop changed
    // it.
    const double first_time = *h.receiver.diagnostics().last_rx_epoch;

    // A failed start in between: a port that is taken.
    QUdpSocket holder;
    const quint16 taken = free_udp_port();
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, taken, QAbstractSocket::DontShareAddress));
    // The failed start must raise the error count and leave the number of packets and the last
    // packet time alone.
    QVERIFY(!failing_start(h.receiver, taken).error.isEmpty());
    h.receiver.stop();
    OSCDiagnostics diagnostics = h.receiver.diagnostics();
    QCOMPARE(diagnostics.rx_count, 1);
    QCOMPARE(diagnostics.error_count, 1);
    // Exact equality of doubles is right here, since the stored value must be carried over and not
    // worked out again.
    QCOMPARE(*diagnostics.last_rx_epoch, first_time);

    QVERIFY(h.start()); // a new port
    QVERIFY(h.send_sentinel_and_wait());
    diagnostics = h.receiver.diagnostics();
    // One sentinel before and one after the restart, on different ports, add up in the same
    // counter.
    QCOMPARE(diagnostics.rx_count, 2);
    QCOMPARE(diagnostics.error_count, 1);
    QVERIFY(*diagnostics.last_rx_epoch >= first_time);
}

void TestOscReceiver::stop_is_harmless_when_idle_or_repeated()
{
    Harness h;
    // Captures from here to finish(), so anything the two stops print is noticed. The checks
    // follow afterwards.
    StdoutCapture output;
    // The receiver has not been started yet, so there is no worker and no socket to end.
    h.receiver.stop();
    h.receiver.stop();
    const QString printed_idle = output.finish();
    QCOMPARE(printed_idle, QString());
    QVERIFY(!h.receiver.should_be_running());
    QVERIFY(!h.receiver.is_alive());
    QCOMPARE(h.receiver.diagnostics().error_count, 0);
    QCOMPARE(h.receiver.diagnostics().last_error, QString());

    QVERIFY(h.start());
    // A second capture, begun after the start, so that it covers the two stops and nothing the
    // start might print.
    StdoutCapture output_after_start;
    h.receiver.stop();
    h.receiver.stop();
    const QString printed_after_start = output_after_start.finish();
    QCOMPARE(printed_after_start, QString());
    QVERIFY(!h.receiver.should_be_running());
    QVERIFY(!h.receiver.is_alive());
    QVERIFY(!h.receiver.diagnostics().running);
    QVERIFY(can_bind(h.port)); // the socket is closed
    QCOMPARE(h.receiver.diagnostics().error_count, 0);
}

void TestOscReceiver::stop_during_a_burst()
{
    Harness h;
    QVERIFY(h.start());

    // Shared with the sending thread, which checks it before each round.
    std::atomic<bool> flooding{true};
    // Copied, so the sending thread does not touch the harness.
    const quint16 port = h.port;
    std::thread flood([&flooding, port] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QByteArray mark = OscMessage("/mark").int32(1).string("burst").bytes();
        // The element of 10 bytes ends in the middle of its type tags, so the bundle is malformed
        // and must be dropped.
        const QByteArray broken = OscBundle().add_raw(QByteArray("/mark\0\0\0,i", 10)).bytes();
        // Its time lies 5 seconds ahead: a receiver that kept bundles for later would deliver
        // after the stop.
        const QByteArray bundle = OscBundle(osc_timetag_in(5.0))
                                      .add(OscMessage("/mark"))
                                      .add(OscMessage("/start"))
                                      .bytes();
        while (flooding.load()) {
            // Valid, broken and bundled datagrams alternate, so the stop can fall into the
            // handling of any of them.
            for (const QByteArray *datagram : {&mark, &broken, &bundle})
                ::sendto(fd, datagram->constData(), static_cast<std::size_t>(datagram->size()), 0,
                         reinterpret_cast<const sockaddr *>(&to), sizeof to);
        }
        ::close(fd);
    });

    // Stored and checked only after the join: a failing QVERIFY returns from the function, and
    // destroying a std::thread that is still joinable ends the whole program.
    const bool busy = h.wait_rx(200);
    h.receiver.stop();
    const qint64 rx_at_stop = h.rx();
    // Delivers the signals that were queued before the stop returned. They are legitimate, so the
    // count taken next has to include them; whatever is added later is not.
    QCoreApplication::sendPostedEvents();
    const int calls_at_stop = h.spy.count();
    QTest::qWait(300); // the flood goes on against a closed port
    flooding.store(false);
    flood.join();
    QVERIFY(busy);

    QVERIFY(!h.receiver.is_alive());
    QVERIFY(!h.receiver.diagnostics().running);
    QCOMPARE(h.rx(), rx_at_stop);           // nothing handled after stop returned
    QCOMPARE(h.spy.count(), calls_at_stop); // nor delivered
    QCOMPARE(h.receiver.diagnostics().error_count, 0);
    QVERIFY(can_bind(h.port));

    h.receiver.start(h.port); // and it starts again as usual
    QVERIFY(h.send_sentinel_and_wait());
}

void TestOscReceiver::worker_thread_is_named()
{
    Harness h;
    // The slot runs on the worker and the checks on the main thread, so this lock guards the
    // values passed between them.
    std::mutex lock;
    QString qt_name;
    QByteArray os_name;
    bool on_main_thread = true;
    bool seen = false;
    QObject context;
    // A direct connection runs the slot on the thread that emits, here the worker, whose name is
    // to be read. The automatic connection would run it on the main thread.
    QObject::connect(
        &h.signals_object, &OSCSignals::start, &context,
        [&] {
            char name[32] = {};
            ::pthread_getname_np(::pthread_self(), name, sizeof name);
            const std::lock_guard guard(lock);
            qt_name = QThread::currentThread()->objectName();
            os_name = name;
            on_main_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
            // Set under the same lock as the names, so once it is read as true the names are
            // complete.
            seen = true;
        },
        Qt::DirectConnection);
    QVERIFY(h.start()); // connected before the worker exists
    QVERIFY(h.send(OscMessage("/start")));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const std::lock_guard guard(lock);
            return seen;
        },
        WAIT_MS));

    const std::lock_guard guard(lock);
    const QString expected = QStringLiteral("Corvane-OSC-%1").arg(h.port);
    QCOMPARE(qt_name, expected);
    // Linux keeps at most 15 characters of a thread name. "Corvane-OSC-" takes 12, which leaves
    // three digits: port 45678 shows as "Corvane-OSC-456", while Qt's object name has the port in
    // full.
    QCOMPARE(os_name, expected.left(15).toLatin1());
    QVERIFY(!on_main_thread);
}

void TestOscReceiver::socket_failure_ends_the_loop()
{
    Harness h;
    QVERIFY(h.start());
    // The socket is the receiver's own, found through the process's descriptors. The test shuts it
    // down but does not close it.
    const int fd = udp_socket_bound_to(h.port);
    QVERIFY(fd >= 0);

    StdoutCapture output;
    ::shutdown(fd, SHUT_RDWR); // the socket fails under the running loop
    // The result is stored, not checked, because the output is still being captured.
    const bool ended = QTest::qWaitFor([&] { return !h.receiver.is_alive(); }, WAIT_MS);
    const QString printed = output.finish();
    QVERIFY(ended);

    const QString recorded = QStringLiteral("OSC receive loop stopped: the socket was shut down");
    // Nobody called stop(), so the receiver is still meant to run although its loop has ended.
    QVERIFY(h.receiver.should_be_running());
    OSCDiagnostics diagnostics = h.receiver.diagnostics();
    QVERIFY(!diagnostics.running);
    QCOMPARE(diagnostics.last_error, recorded);
    // One failure is recorded once; the loop does not go round again on the dead socket.
    QCOMPARE(diagnostics.error_count, 1);
    QCOMPARE(printed, QStringLiteral("[OSC] ") + recorded + QLatin1Char('\n'));

    // A stop afterwards records nothing more; a new start works.
    h.receiver.start(h.port);
    QVERIFY(h.send_sentinel_and_wait());
    // Still 1: starting anew over the ended worker adds no error of its own.
    QCOMPARE(h.receiver.diagnostics().error_count, 1);
}

void TestOscReceiver::worker_left_running_by_stop_closes_its_own_socket()
{
    Harness h;
    // A slot called directly on the worker holds it past stop's wait.
    Latch entered;
    // Bounded to 20 seconds where it is waited for, so a check that fails before open() does not
    // hold the worker for good.
    Latch release;
    QObject context;
    QObject::connect(
        &h.signals_object, &OSCSignals::start, &context,
        [&] {
            // Tells the test that the worker is now inside the slot, so the stop below is certain
            // to find it busy.
            entered.open();
            release.wait(20s);
        },
        Qt::DirectConnection);
    QVERIFY(h.start());
    QVERIFY(h.send(OscMessage("/start")));
    QVERIFY(entered.wait(5s));

    h.receiver.stop(); // gives up on the worker after its wait
    // The receiver has let go of the worker and reports itself stopped, even though the thread is
    // still in the slot.
    QVERIFY(!h.receiver.is_alive());
    QVERIFY(!h.receiver.should_be_running());
    QVERIFY(!h.receiver.diagnostics().running);
    QVERIFY(!can_bind(h.port)); // still the worker's

    release.open();
    // Polled, because the worker ends in its own time after the release. The port becoming free is
    // the sign that its socket is closed.
    QTRY_VERIFY_WITH_TIMEOUT(can_bind(h.port), WAIT_MS); // the worker ended and closed it

    // Removes the holding slot before the restart, so it cannot run on the new worker.
    QObject::disconnect(&h.signals_object, nullptr, &context, nullptr);
    h.receiver.start(h.port);
    QVERIFY(h.receiver.is_alive());
    QVERIFY(h.send_sentinel_and_wait());
    // A worker that had to be left behind is not recorded as an error.
    QCOMPARE(h.receiver.diagnostics().error_count, 0);
}

void TestOscReceiver::destroyed_receiver_never_emits_again()
{
    // Both objects are held by pointer so that the test can destroy them one at a time, first the
    // receiver and then the signals.
    auto signals_object = std::make_unique<OSCSignals>();
    auto receiver = std::make_unique<OSCReceiver>(signals_object.get());

    Latch entered;
    Latch release;
    std::atomic<bool> slot_done{false};
    std::atomic<int> calls{0};
    QObject context;
    QObject::connect(
        signals_object.get(), &OSCSignals::start, &context,
        [&] {
            // Only the first call is held. Any further call runs through and raises the count,
            // which the last check would reveal.
            if (calls.fetch_add(1) == 0) {
                entered.open();
                release.wait(20s);
            }
            // Set as the last act of the slot, so it shows whether the emission had ended when the
            // destructor returned.
            slot_done.store(true);
        },
        Qt::DirectConnection);
    const quint16 port = free_udp_port();
    receiver->start(port);
    UdpSender sender;
    QVERIFY(sender.send(port, OscMessage("/start").bytes()));
    // From here on the worker is known to be inside the slot, in the middle of an emission.
    QVERIFY(entered.wait(5s));
    // More messages wait in the socket while the worker is held.
    for (int i = 0; i < 20; ++i)
        QVERIFY(sender.send(port, OscMessage("/start").bytes()));

    // Released only after the destructor has given up waiting for the worker.
    std::thread releaser([&release] {
        // Runs on a thread of its own because the main thread is blocked in the destructor
        // meanwhile.
        std::this_thread::sleep_for(2500ms);
        release.open();
    });
    receiver.reset();
    // The destructor returned only after the emission in progress had ended.
    QVERIFY(slot_done.load());
    // Joined before the end of the function, as the thread refers to the local latch.
    releaser.join();
    signals_object.reset(); // from here on any use by the worker is a use after free

    // Sent while the worker may still be reading, to tempt it into an emission. The results are
    // ignored, as the socket may already be closed.
    for (int i = 0; i < 20; ++i)
        sender.send(port, OscMessage("/start").bytes());
    QTRY_VERIFY_WITH_TIMEOUT(can_bind(port), WAIT_MS); // the worker has ended
    // Of 41 messages sent, the first alone was emitted: neither the 20 waiting in the socket nor
    // the 20 sent after the destruction reached the slot.
    QCOMPARE(calls.load(), 1);
}

// Relay declares Q_OBJECT in this .cpp as well, so the moc code included below has to come after
// its definition.
CORVANE_TEST_MAIN_CORE(TestOscReceiver)
#include "test_osc_receiver.moc"
