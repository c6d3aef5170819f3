// Cue markers from QLab and Eos and the QLab subscription, through the real
// window: GO and cue-fire datagrams go over UDP to the window's receive port
// on 127.0.0.1 (from 127.0.0.2 where another sender is wanted), and a
// stand-in QLab, a plain UDP socket, decodes everything the window sends it.

#include "app/mainwindow.h"
#include "osc/integrations.h"
#include "osc/osc_receiver.h"
#include "support/stand_in_qlab.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include "support/osc_wire.h"

#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QUdpSocket>

#include <ctime>
#include <functional>

using namespace corvane;
using namespace corvane::test;

namespace {

// 2025-12-14 19:00:00 UTC, the fake clock's start.
constexpr qint64 EVENING_MS = 1765738800000;

// The cue is the message's one string argument, whereas eos_fire puts it into the address.
OscMessage qlab_go(const QString &cue)
{
    return OscMessage("/qlab/event/workspace/go/number").string(cue);
}

// List and cue are parts of the address itself: "2" and "17" give /eos/out/event/cue/2/17/fire,
// and no argument is added.
OscMessage eos_fire(const QByteArray &list, const QByteArray &cue)
{
    return OscMessage("/eos/out/event/cue/" + list + "/" + cue + "/fire");
}

// Converts in the process's own zone, which initTestCase sets before a window is made. With that
// zone EVENING_MS reads 20:00:00, an hour later than its UTC time. Milliseconds are dropped by the
// format.
QString local_time(qint64 epoch_ms)
{
    return QDateTime::fromMSecsSinceEpoch(epoch_ms).toLocalTime().toString(
        QStringLiteral("HH:mm:ss"));
}

// Parses the file anew on each call, so a result shows the state as last saved. Text that is not a
// JSON object gives an empty object, and the comparisons that use it then fail in the ordinary
// way.
QJsonObject saved_state()
{
    return QJsonDocument::fromJson(read_state_text()).object();
}

// The integration settings of the state file a window starts from.
struct Inputs
{
    // Both inputs are off by default, so a test names just what it needs, as in {.qlab = true}.
    // Designated initialisers have to follow the order of these members, so moving one here breaks
    // callers that name several.
    bool qlab = false;
    bool eos = false;
    bool running_only = true;
    // Pasted between quotes as it stands, with no escaping, so blanks, zeros and host names reach
    // the window exactly as a test wrote them. A quote or backslash in it would break the JSON.
    QByteArray qlab_ip = "127.0.0.1";
    QByteArray eos_ip = "127.0.0.1";
    bool include_list = false;
};

QByteArray json_bool(bool value)
{
    return value ? "true" : "false";
}

QByteArray setting_members(const Inputs &inputs, int qlab_port)
{
    return "\"qlab_enabled\": " + json_bool(inputs.qlab) +
           ", \"eos_enabled\": " + json_bool(inputs.eos) +
           ", \"auto_markers_running_only\": " + json_bool(inputs.running_only) +
           ", \"qlab_ip\": \"" + inputs.qlab_ip +
           "\", \"qlab_port\": " + QByteArray::number(qlab_port) + ", \"eos_ip\": \"" +
           inputs.eos_ip + "\", \"eos_include_cue_list\": " + json_bool(inputs.include_list);
}

// An Event cell that reports when the window reads it while closing, which
// only the final save does. Everything else it answers as the cell it
// replaces.
class SaveProbeItem : public QTableWidgetItem
{
public:
    // The base's copy constructor takes over the stored data and flags but not the link to a
    // table, so the copy can be handed to setItem in the original's place. The window is held by
    // reference, to read its closing flag later.
    SaveProbeItem(const QTableWidgetItem &original, const MainWindow &window,
                  std::function<void()> on_final_save)
        : QTableWidgetItem(original), _window(window), _on_final_save(std::move(on_final_save))
    {
    }
    QVariant data(int role) const override
    {
        // A cell's data is read many times, once per role and again on repaints, but the callback
        // may run just once. It is moved out and the member emptied before the call, so a read of
        // this cell from inside the callback finds nothing to run. The explicit nullptr is needed
        // because a moved-from std::function is not guaranteed to be empty.
        if (_window._closing && _on_final_save) {
            const auto once = std::move(_on_final_save);
            _on_final_save = nullptr;
            once();
        }
        return QTableWidgetItem::data(role);
    }

private:
    const MainWindow &_window;
    // Mutable because data() is const and still has to empty it.
    mutable std::function<void()> _on_final_save;
};

} // namespace

class TestCueInputs : public QObject
{
    Q_OBJECT

    FakeClock clock;
    std::unique_ptr<MainWindow> window;
    // Filled in by make_window through the pointer that open passes. deliver sends here by
    // default, so a test that moves the receiver to another port has to update this too.
    int port = 0;
    StandInQLab qlab;
    std::unique_ptr<UdpSender> sender;       // from 127.0.0.1
    std::unique_ptr<UdpSender> other_sender; // from 127.0.0.2
    // Counts the QLab, Eos and mark signals handled so far. deliver looks only for growth over the
    // value it saw before sending.
    int delivered = 0;

    // The window has to be active and its table focused before a test goes on, because delete_row
    // works through key presses. Tests that just read the start-up state call make_window directly
    // and skip this.
    void open(const Inputs &inputs)
    {
        window = make_window(clock, &port, setting_members(inputs, qlab.port()));
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->event_table->setFocus();
        // Connected after the window's own handlers and run on the same
        // thread: once this has counted an event, the window has handled it.
        const auto count = [this] { ++delivered; };
        connect(window->osc_signals, &OSCSignals::qlab_go, this, count, Qt::QueuedConnection);
        connect(window->osc_signals, &OSCSignals::eos_cue_fire, this, count, Qt::QueuedConnection);
        connect(window->osc_signals, &OSCSignals::mark, this, count, Qt::QueuedConnection);
    }
    // Sends one cue event (or "/mark") and waits until the window has
    // handled it, whatever it made of it.
    [[nodiscard]] bool deliver(const OscMessage &message, UdpSender *from = nullptr,
                               int to_port = 0)
    {
        // Noted before the send, so that an event handled early still counts as growth.
        const int before = delivered;
        UdpSender *via = from ? from : sender.get();
        if (!via->send(static_cast<quint16>(to_port ? to_port : port), message.bytes()))
            return false;
        // True says that the window has dealt with an event, not that it added a row: a cue from
        // the wrong address is counted as well. A message that raises none of the three connected
        // signals makes this wait the full 5 seconds and return false.
        return QTest::qWaitFor([&] { return delivered > before; }, 5000);
    }
    QString status() const { return window->integration_status_label->text(); }
    void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Takes the user's way: the row's first cell becomes the current one and the table gets a
    // Backspace. The rows below move up, so a test has to number the rows anew after each call.
    void delete_row(int row)
    {
        window->event_table->setCurrentCell(row, 0);
        QTest::keyClick(window->event_table, Qt::Key_Backspace);
    }
    // Builds the tail that the status line has once a cue with a time is known. The source has to
    // be passed in upper case, as the line shows it.
    QString last_cue_text(const QString &source, const QString &id, qint64 epoch_ms) const
    {
        return QStringLiteral(" • LAST %1 %2 @ %3").arg(source, id, local_time(epoch_ms));
    }

private Q_SLOTS:
    // In a POSIX zone string the sign counts westwards, so "CET-1" is one hour ahead of UTC, and
    // without a summer-time part it stays so all year. The C library takes up the changed variable
    // at tzset.
    void initTestCase()
    {
        // A fixed zone an hour east of UTC, so local time of day and UTC
        // differ and the status line must show the local one.
        qputenv("TZ", "CET-1");
        ::tzset();
        QVERIFY(qlab.listen(QHostAddress::AnyIPv4));
    }
    // Qt Test runs this before each test function and each data row. The state files go first, so
    // a window starts from the settings its own test writes and not from rows saved by the test
    // before.
    void init()
    {
        clock = FakeClock();
        remove_state_files();
        sender = std::make_unique<UdpSender>();
        other_sender = std::make_unique<UdpSender>(QHostAddress(QStringLiteral("127.0.0.2")));
        QVERIFY(other_sender->local_port() != 0);
        delivered = 0;
        qlab.leftovers(0);
    }
    void cleanup()
    {
        window.reset();
        sender.reset();
        other_sender.reset();
        qlab.leftovers(0);
    }

    void qlab_go_while_running_adds_a_cue_marker()
    {
        open({.qlab = true});
        click(window->start_button);
        // The time column shows whole seconds, so 42.5 s are expected as 00:00:42 below.
        clock.advance(42.5);
        QVERIFY(deliver(qlab_go(QStringLiteral("12"))));

        QCOMPARE(event_names(*window), (QStringList{"Start", "12"}));
        QCOMPARE(hidden(*window, 1, EVENT_KIND_ROLE).toString(), QStringLiteral("marker"));
        QCOMPARE(hidden(*window, 1, EVENT_SOURCE_ROLE).toString(), QStringLiteral("qlab"));
        QCOMPARE(hidden(*window, 1, EVENT_EXTERNAL_ID_ROLE).toString(), QStringLiteral("12"));
        // A cue is known by its external identifier and has no marker number: the role stays unset
        // in the table and the file holds null for it.
        QVERIFY(!hidden(*window, 1, MARKER_ID_ROLE).isValid());
        QCOMPARE(hidden(*window, 1, EVENT_TIMESTAMP_ROLE).toLongLong(), clock.wall_ms);
        QCOMPARE(cell(*window, 1, 1), local_time(clock.wall_ms));
        QCOMPARE(cell(*window, 1, 2), QStringLiteral("00:00:42"));
        QCOMPARE(cell(*window, 1, 3), QStringLiteral("QLAB"));

        QCOMPARE(window->auto_marker_count, 1);
        QCOMPARE(status(),
                 QStringLiteral("CUE INPUTS • QLAB • RUNNING ONLY • 1 CUES") +
                     last_cue_text(QStringLiteral("QLAB"), QStringLiteral("12"), clock.wall_ms));
        // The row is in the state file at once.
        const QJsonArray events = saved_state().value(QStringLiteral("events")).toArray();
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(1).toObject().value(QStringLiteral("external_id")).toString(),
                 QStringLiteral("12"));
        // isNull is true just for a null that was written. A missing member would be undefined and
        // fail here, so this also checks that the key is present.
        QVERIFY(events.at(1).toObject().value(QStringLiteral("marker_id")).isNull());
    }

    void cue_marker_clock_time_is_its_timestamp_data()
    {
        QTest::addColumn<bool>("eos");
        QTest::newRow("qlab") << false;
        QTest::newRow("eos") << true;
    }
    void cue_marker_clock_time_is_its_timestamp()
    {
        QFETCH(bool, eos);
        open({.qlab = !eos, .eos = eos, .running_only = false});
        // Every reading of the wall clock is a second later than the last.
        clock.wall_step_ms = 1000;
        // The window has to read the wall clock once for a cue and use that reading throughout.
        // With this step, a second reading for the clock cell or the status line would be at least
        // one second later than the stored timestamp and show as a different time.
        QVERIFY(deliver(eos ? eos_fire("1", "7") : qlab_go(QStringLiteral("7"))));
        clock.wall_step_ms = 0;
        QCOMPARE(event_names(*window), (QStringList{"7"}));
        // The expected time is taken from the row, because the number of clock readings before the
        // cue is not fixed by the test.
        const qint64 stamp = hidden(*window, 0, EVENT_TIMESTAMP_ROLE).toLongLong();
        QCOMPARE(cell(*window, 0, 1), local_time(stamp));
        QVERIFY(status().endsWith(QStringLiteral(" @ ") + local_time(stamp)));
    }

    void cue_while_stopped_data()
    {
        QTest::addColumn<bool>("eos");
        QTest::addColumn<bool>("running_only");
        QTest::addColumn<QString>("expected_status"); // <last>: the latest cue's part
        // Each input is tried with both settings of running only. Where that is on, the cue makes
        // no marker, so the expected line stays at 0 CUES and has no <last> part.
        QTest::newRow("qlab, running only")
            << false << true << "CUE INPUTS • QLAB • RUNNING ONLY • 0 CUES";
        QTest::newRow("qlab, at all times") << false << false << "CUE INPUTS • QLAB • 1 CUES<last>";
        // Eos shows as heard even when its cue makes no marker.
        QTest::newRow("eos, running only")
            << true << true << "CUE INPUTS • EOS • RUNNING ONLY • 0 CUES";
        QTest::newRow("eos, at all times") << true << false << "CUE INPUTS • EOS • 1 CUES<last>";
    }
    void cue_while_stopped()
    {
        QFETCH(bool, eos);
        QFETCH(bool, running_only);
        QFETCH(QString, expected_status);
        open({.qlab = !eos, .eos = eos, .running_only = running_only});
        click(window->start_button);
        clock.advance(65.7);
        click(window->stop_button);
        clock.advance(20); // paused: the stopwatch stays at 65.7 s
        QVERIFY(deliver(eos ? eos_fire("1", "7") : qlab_go(QStringLiteral("7"))));

        // The stopwatch is stopped when the cue arrives, so the running-only setting alone decides
        // whether a row is added.
        const bool adds = !running_only;
        const QString source = eos ? QStringLiteral("eos") : QStringLiteral("qlab");
        if (adds) {
            QCOMPARE(event_names(*window), (QStringList{"Start", "Stop", "7"}));
            // The visible time is cut and not rounded, 65.7 s giving 00:01:05, while the hidden
            // role checked next keeps the full 65.7.
            QCOMPARE(cell(*window, 2, 2), QStringLiteral("00:01:05"));
            QCOMPARE(hidden(*window, 2, EVENT_TIMER_SECONDS_ROLE).toDouble(), 65.7);
            QCOMPARE(hidden(*window, 2, EVENT_SOURCE_ROLE).toString(), source);
            // A cue adds a marker but must not set the stopwatch going again.
            QVERIFY(!window->timer_running);
        } else {
            QCOMPARE(event_names(*window), (QStringList{"Start", "Stop"}));
        }
        QCOMPARE(window->auto_marker_count, adds ? 1 : 0);
        // In rows without <last> the replacement changes nothing, so one comparison serves both
        // outcomes.
        QCOMPARE(status(),
                 expected_status.replace(
                     QStringLiteral("<last>"),
                     last_cue_text(source.toUpper(), QStringLiteral("7"), clock.wall_ms)));
    }

    void sender_must_match_the_setting_data()
    {
        QTest::addColumn<bool>("eos");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QByteArray>("stored_ip");
        QTest::addColumn<bool>("from_other_address"); // 127.0.0.2 instead of 127.0.0.1
        QTest::addColumn<bool>("accepted");
        QTest::newRow("qlab, same address")
            << false << true << QByteArray("127.0.0.1") << false << true;
        QTest::newRow("qlab, configured elsewhere")
            << false << true << QByteArray("127.0.0.2") << false << false;
        QTest::newRow("qlab, sender elsewhere")
            << false << true << QByteArray("127.0.0.1") << true << false;
        // Both sides differ from the usual address here and the cue is accepted, which shows that
        // the sender is held against the setting and not against a fixed 127.0.0.1.
        QTest::newRow("qlab, second loopback address")
            << false << true << QByteArray("127.0.0.2") << true << true;
        // The stored address has to match as written. A blank, padded zeros or a host name could
        // each be read as the same machine, yet the cue is refused, so neither trimming nor name
        // lookup may creep into the comparison.
        QTest::newRow("qlab, blank before the setting")
            << false << true << QByteArray(" 127.0.0.1") << false << false;
        QTest::newRow("qlab, leading zeros")
            << false << true << QByteArray("127.000.000.001") << false << false;
        QTest::newRow("qlab, host name")
            << false << true << QByteArray("localhost") << false << false;
        QTest::newRow("qlab, switched off")
            << false << false << QByteArray("127.0.0.1") << false << false;
        QTest::newRow("eos, same address")
            << true << true << QByteArray("127.0.0.1") << false << true;
        QTest::newRow("eos, configured elsewhere")
            << true << true << QByteArray("127.0.0.2") << false << false;
        QTest::newRow("eos, sender elsewhere")
            << true << true << QByteArray("127.0.0.1") << true << false;
        QTest::newRow("eos, blank after the setting")
            << true << true << QByteArray("127.0.0.1 ") << false << false;
        // An empty setting matches no sender; it does not mean that anyone may send.
        QTest::newRow("eos, no address set") << true << true << QByteArray() << false << false;
        QTest::newRow("eos, switched off")
            << true << false << QByteArray("127.0.0.1") << false << false;
    }
    void sender_must_match_the_setting()
    {
        QFETCH(bool, eos);
        QFETCH(bool, enabled);
        QFETCH(QByteArray, stored_ip);
        QFETCH(bool, from_other_address);
        QFETCH(bool, accepted);
        // The stopwatch is not started in this test. With running only left on, an accepted cue
        // would add no row either, and accepted and refused could not be told apart.
        Inputs inputs{.running_only = false};
        if (eos) {
            inputs.eos = enabled;
            inputs.eos_ip = stored_ip;
        } else {
            inputs.qlab = enabled;
            inputs.qlab_ip = stored_ip;
        }
        {
            StdoutCapture quiet; // an unusable QLab address is reported; not checked here
            open(inputs);
        }
        UdpSender *from = from_other_address ? other_sender.get() : sender.get();
        // The delivery has to succeed for refused cues too: the signal arrives in any case, and it
        // is the window that then leaves the cue out.
        QVERIFY(deliver(eos ? eos_fire("1", "4") : qlab_go(QStringLiteral("4")), from));

        QCOMPARE(window->event_table->rowCount(), accepted ? 1 : 0);
        QCOMPARE(window->auto_marker_count, accepted ? 1 : 0);
        // A cue-fire from the wrong address does not count as hearing the console, so the line
        // stays at EOS WAITING. A switched-off Eos is left out here, as it has no word of its own
        // in the line.
        if (eos && enabled)
            QVERIFY2(status().startsWith(accepted ? QStringLiteral("CUE INPUTS • EOS • ")
                                                  : QStringLiteral("CUE INPUTS • EOS WAITING • ")),
                     qPrintable(status()));
        // Each data row leaves the other input off, so switching off the tested one leaves no
        // input to name.
        if (!enabled)
            QCOMPARE(status(), QStringLiteral("CUE INPUTS • OFF"));
    }

    void eos_cue_identifier_data()
    {
        QTest::addColumn<bool>("include_list");
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("cue");
        QTest::addColumn<QString>("identifier");
        QTest::newRow("list included") << true << QByteArray("2") << QByteArray("17") << "2/17";
        QTest::newRow("list left out") << false << QByteArray("2") << QByteArray("17") << "17";
        // A list of blanks counts as no list even though it is to be included, so the identifier
        // is "17" and not "/17".
        QTest::newRow("blank list: cue alone")
            << true << QByteArray(" ") << QByteArray("17") << "17";
        QTest::newRow("blanks around both")
            << true << QByteArray(" 3 ") << QByteArray(" 4.5 ") << "3/4.5";
    }
    void eos_cue_identifier()
    {
        QFETCH(bool, include_list);
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, cue);
        QFETCH(QString, identifier);
        open({.eos = true, .include_list = include_list});
        click(window->start_button);
        // The blanks travel inside the address, as in "/eos/out/event/cue/ 3 / 4.5 /fire", so it
        // is the receiving side that has to trim both parts to reach "3/4.5".
        QVERIFY(deliver(eos_fire(list, cue)));
        QCOMPARE(event_names(*window), (QStringList{"Start", identifier}));
        // The identifier is both the row's first name and its external identifier. They can part
        // later, when a user renames the row.
        QCOMPARE(hidden(*window, 1, EVENT_EXTERNAL_ID_ROLE).toString(), identifier);
        QCOMPARE(hidden(*window, 1, EVENT_SOURCE_ROLE).toString(), QStringLiteral("eos"));
        QCOMPARE(cell(*window, 1, 3), QStringLiteral("EOS"));
        QVERIFY(!hidden(*window, 1, MARKER_ID_ROLE).isValid());
        QCOMPARE(status(), QStringLiteral("CUE INPUTS • EOS • RUNNING ONLY • 1 CUES") +
                               last_cue_text(QStringLiteral("EOS"), identifier, clock.wall_ms));
    }

    // The mark button and "/mark" over OSC draw on one series of numbers. Cues between them take
    // none, so the three plain markers come out as 1, 2 and 3 without gaps.
    void cue_markers_take_no_marker_numbers()
    {
        open({.qlab = true, .eos = true, .running_only = false});
        click(window->mark_button);
        QVERIFY(deliver(qlab_go(QStringLiteral("5"))));
        QVERIFY(deliver(eos_fire("1", "9")));
        QVERIFY(deliver(OscMessage("/mark")));
        QVERIFY(deliver(qlab_go(QStringLiteral("6"))));
        click(window->mark_button);
        QCOMPARE(event_names(*window),
                 (QStringList{"Marker 1", "5", "9", "Marker 2", "6", "Marker 3"}));
        // Rows 1, 2 and 4 are the cues 5, 9 and 6.
        for (int row : {1, 2, 4})
            QVERIFY(!hidden(*window, row, MARKER_ID_ROLE).isValid());
        QCOMPARE(hidden(*window, 5, MARKER_ID_ROLE).toLongLong(), 3);
        // The numbers in use are compared in memory and in the state file, since a cue that took a
        // number in just one of them would upset the numbering after a restart.
        QCOMPARE(window->used_marker_ids, (MarkerIdSet{1, 2, 3}));
        QCOMPARE(saved_state().value(QStringLiteral("used_marker_ids")).toArray(),
                 (QJsonArray{1, 2, 3}));
        // These three are the cues 5, 9 and 6; that there are also three numbered markers is
        // chance.
        QCOMPARE(window->auto_marker_count, 3);
    }

    // After a deletion the latest cue has to be found again among the rows that are left. The
    // greatest timestamp decides, then the lower row, and the order of arrival does not matter.
    // The clock is therefore moved back once, so that time order and row order differ.
    void deleting_the_latest_cue_shows_the_one_before_it()
    {
        open({.qlab = true, .eos = true, .running_only = false});
        const qint64 t0 = clock.wall_ms;
        QVERIFY(deliver(qlab_go(QStringLiteral("1")))); // t0
        // The wall time is assigned directly, which lets it go backwards as well as forwards.
        clock.wall_ms = t0 + 20000;
        QVERIFY(deliver(eos_fire("1", "5")));           // t0 + 20 s
        clock.wall_ms = t0 + 10000;                     // the wall clock was set back
        QVERIFY(deliver(qlab_go(QStringLiteral("2")))); // t0 + 10 s
        clock.wall_ms = t0 + 20000;
        QVERIFY(deliver(qlab_go(QStringLiteral("3")))); // t0 + 20 s, same as cue 5
        click(window->mark_button);                     // not a cue
        QCOMPARE(event_names(*window), (QStringList{"1", "5", "2", "3", "Marker 1"}));
        const QString head = QStringLiteral("CUE INPUTS • QLAB + EOS • %1 CUES");
        // Cues 3 and 5 share the time t0 + 20 s, and the one that came last is shown. The plain
        // marker below them is not among the 4.
        QCOMPARE(status(), head.arg(4) + last_cue_text(QStringLiteral("QLAB"), QStringLiteral("3"),
                                                       t0 + 20000));

        delete_row(3); // cue 3: of the rest, cue 5 is as late and wins over the lower cue 2
        QCOMPARE(event_names(*window), (QStringList{"1", "5", "2", "Marker 1"}));
        QCOMPARE(status(), head.arg(3) + last_cue_text(QStringLiteral("EOS"), QStringLiteral("5"),
                                                       t0 + 20000));

        delete_row(1); // cue 5: now cue 2, though it sits below cue 1 only by row
        QCOMPARE(status(), head.arg(2) + last_cue_text(QStringLiteral("QLAB"), QStringLiteral("2"),
                                                       t0 + 10000));

        delete_row(2); // the plain marker: nothing changes
        QCOMPARE(status(), head.arg(2) + last_cue_text(QStringLiteral("QLAB"), QStringLiteral("2"),
                                                       t0 + 10000));

        // The first call removes cue 1; cue 2 then moves up to row 0 and goes with the second.
        delete_row(0);
        delete_row(0);
        QCOMPARE(window->event_table->rowCount(), 0);
        QCOMPARE(status(), head.arg(0));
        // Without cues there is no latest time, and that is what takes the LAST part off the line
        // while the count stays at 0.
        QVERIFY(!window->auto_marker_last_epoch);
    }

    // The clock is not moved between the three cues, so their timestamps are equal and the row
    // alone can decide. Deleting from the bottom must name cue 9 and then cue 8, and the
    // alternating sources show that the source is found anew as well.
    void equal_times_go_to_the_lower_row()
    {
        open({.qlab = true, .eos = true, .running_only = false});
        QVERIFY(deliver(eos_fire("1", "8")));
        QVERIFY(deliver(qlab_go(QStringLiteral("9"))));
        QVERIFY(deliver(eos_fire("1", "10")));
        const QString head = QStringLiteral("CUE INPUTS • QLAB + EOS • %1 CUES");
        delete_row(2);
        QCOMPARE(status(), head.arg(2) + last_cue_text(QStringLiteral("QLAB"), QStringLiteral("9"),
                                                       clock.wall_ms));
        delete_row(1);
        QCOMPARE(status(), head.arg(1) + last_cue_text(QStringLiteral("EOS"), QStringLiteral("8"),
                                                       clock.wall_ms));
    }

    void renamed_cue_keeps_its_identifier_and_clear_empties_the_count()
    {
        open({.qlab = true, .running_only = false});
        click(window->mark_button);
        QVERIFY(deliver(qlab_go(QStringLiteral("5"))));
        // Changes the visible name alone; the external identifier is stored under its own role in
        // the same row.
        window->event_table->item(1, 0)->setText(QStringLiteral("Blackout"));
        delete_row(0); // rebuilt from the rows: the identifier, not the new name
        QCOMPARE(event_names(*window), (QStringList{"Blackout"}));
        QCOMPARE(status(),
                 QStringLiteral("CUE INPUTS • QLAB • 1 CUES") +
                     last_cue_text(QStringLiteral("QLAB"), QStringLiteral("5"), clock.wall_ms));

        // Clearing the show takes the cues with it, so count and identifier go back to nothing,
        // while the input stays on and keeps its word in the line.
        window->clear_show_from_osc();
        QCOMPARE(status(), QStringLiteral("CUE INPUTS • QLAB • 0 CUES"));
        QCOMPARE(window->auto_marker_count, 0);
        QVERIFY(window->auto_marker_last_id.isEmpty());
    }

    void loading_restores_the_cue_diagnostics_data()
    {
        QTest::addColumn<bool>("inputs_on");
        QTest::addColumn<QString>("expected_status"); // <last>: the latest cue's part
        QTest::newRow("qlab on") << true << "CUE INPUTS • QLAB • RUNNING ONLY • 4 CUES<last>";
        QTest::newRow("both inputs off") << false << "CUE INPUTS • OFF";
    }
    void loading_restores_the_cue_diagnostics()
    {
        QFETCH(bool, inputs_on);
        QFETCH(QString, expected_status);
        // Source and external identifier are pasted in as raw JSON, so a string has to bring its
        // own quotes and a missing value is the bare word null. Event names get their quotes here.
        const auto row = [](const char *event, const char *source, const char *external,
                            const QByteArray &timestamp) {
            return QByteArray("{\"event\": \"") + event +
                   "\", \"clock_time\": \"\", \"timer_time\": \"\", \"marker_id\": null, "
                   "\"event_kind\": \"marker\", \"event_timestamp_ms\": " +
                   timestamp +
                   ", \"timer_seconds\": null, \"total_playing_seconds\": null, "
                   "\"event_source\": " +
                   source + ", \"external_id\": " + external + "}";
        };
        const QByteArray t0 = QByteArray::number(EVENING_MS);
        const QByteArray t20 = QByteArray::number(EVENING_MS + 20000);
        const QByteArray events =
            "\"events\": [" + row("Start", "null", "null", t0) + ", " +
            row("10", "\"qlab\"", "\"10\"", QByteArray::number(EVENING_MS + 5000)) + ", " +
            row("2/17", "\"EOS\"", "\"2/17\"", t20) + ", " +
            // As late as the row above and lower down; its identifier is missing.
            row("Walk-in", "\"qlab\"", "\"\"", t20) + ", " +
            // No time: counted, never the latest.
            row("30", "\"eos\"", "\"30\"", "null") + ", " +
            row("Marker 1", "\"manual\"", "null", QByteArray::number(EVENING_MS + 99000)) + "]";
        // No window has to be shown here: the cue diagnostics are built from the loaded rows
        // before a cue arrives.
        window = make_window(clock, &port,
                             setting_members({.qlab = inputs_on}, qlab.port()) + ", " + events);

        QCOMPARE(window->event_table->rowCount(), 6);
        // Counted are 10, 2/17, Walk-in and 30. "Start" has no source and "manual" is not a cue
        // source, so the last row is left out although it has the latest time. The upper-case
        // "EOS" of 2/17 is counted too.
        QCOMPARE(window->auto_marker_count, 4);
        // The row's identifier is empty, so its event name takes that place.
        QCOMPARE(window->auto_marker_last_id, QStringLiteral("Walk-in"));
        QCOMPARE(window->auto_marker_last_source, QStringLiteral("qlab"));
        // Rows store milliseconds and the diagnostics hold seconds, here 1765738820.0. An absent
        // value would read as 0.0 and fail.
        QCOMPARE(window->auto_marker_last_epoch.value_or(0.0), (EVENING_MS + 20000) / 1000.0);
        // With both inputs off the expected text has no <last> to replace. The checks above still
        // hold in that case: the cues are counted on loading even though the line does not show
        // them.
        QCOMPARE(status(), expected_status.replace(QStringLiteral("<last>"),
                                                   last_cue_text(QStringLiteral("QLAB"),
                                                                 QStringLiteral("Walk-in"),
                                                                 EVENING_MS + 20000)));
    }

    void status_line_at_start_up_data()
    {
        QTest::addColumn<bool>("qlab_on");
        QTest::addColumn<bool>("eos_on");
        QTest::addColumn<bool>("running_only");
        QTest::addColumn<QByteArray>("qlab_ip");
        QTest::addColumn<QString>("expected_status");
        QTest::addColumn<bool>("configure_fails");
        QTest::newRow("nothing on")
            << false << false << true << QByteArray("127.0.0.1") << "CUE INPUTS • OFF" << false;
        QTest::newRow("eos only, not heard yet")
            << false << true << false << QByteArray("127.0.0.1")
            << "CUE INPUTS • EOS WAITING • 0 CUES" << false;
        QTest::newRow("qlab subscribed") << true << false << true << QByteArray("127.0.0.1")
                                         << "CUE INPUTS • QLAB • RUNNING ONLY • 0 CUES" << false;
        // A host name cannot be used as QLab's address here. The line then says WAITING and not
        // ERROR, and Eos next to it is not affected.
        QTest::newRow("qlab not configurable")
            << true << true << true << QByteArray("qlab.local")
            << "CUE INPUTS • QLAB WAITING + EOS WAITING • RUNNING ONLY • 0 CUES" << true;
    }
    void status_line_at_start_up()
    {
        QFETCH(bool, qlab_on);
        QFETCH(bool, eos_on);
        QFETCH(bool, running_only);
        QFETCH(QByteArray, qlab_ip);
        QFETCH(QString, expected_status);
        QFETCH(bool, configure_fails);
        // Capturing has to begin before the window is made, because the failure is reported while
        // it starts up.
        StdoutCapture capture;
        window = make_window(
            clock, &port,
            setting_members(
                {.qlab = qlab_on, .eos = eos_on, .running_only = running_only, .qlab_ip = qlab_ip},
                qlab.port()));
        const QStringList lines = capture.finish().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(status(), expected_status);
        const QStringList failures =
            lines.filter(QStringLiteral("[QLab] Could not configure subscription: "));
        // Counted in both cases: exactly one report when the address is unusable, and none
        // otherwise.
        QCOMPARE(failures.size(), configure_fails ? 1 : 0);
        if (configure_fails) {
            QVERIFY(failures.first().startsWith(QStringLiteral("[QLab] ")));
            // Something has to follow the prefix, so that the report gives a reason; its wording
            // is left open.
            QVERIFY(failures.first().size() >
                    QStringLiteral("[QLab] Could not configure subscription: ").size());
            QVERIFY(!window->qlab_subscription->diagnostics().active);
            // A failed configuration must also be silent towards QLab, with no half of a
            // subscription sent.
            QCOMPARE(qlab.leftovers(), QStringList());
        }
    }

    void status_line_with_both_inputs()
    {
        open({.qlab = true, .eos = true, .include_list = true});
        // QLab is shown as active as soon as the subscription is set up, before a cue has come
        // from it. Eos waits until it is heard.
        QCOMPARE(status(),
                 QStringLiteral("CUE INPUTS • QLAB + EOS WAITING • RUNNING ONLY • 0 CUES"));
        click(window->start_button);
        QVERIFY(deliver(qlab_go(QStringLiteral("1"))));
        QVERIFY(deliver(qlab_go(QStringLiteral("2"))));
        clock.wall_ms = EVENING_MS + (14 * 60 + 3) * 1000; // 19:14:03 UTC
        QVERIFY(deliver(eos_fire("2", "17")));
        // The time is written out instead of coming from local_time, so this also checks the zone
        // that the other tests take for granted. Two QLab cues and one from Eos make 3, and the
        // list number shows because include_list is on.
        QCOMPARE(status(), QStringLiteral("CUE INPUTS • QLAB + EOS • RUNNING ONLY • 3 CUES • "
                                          "LAST EOS 2/17 @ 20:14:03"));
    }

    void cues_do_nothing_while_disarmed()
    {
        open({.qlab = true, .eos = true, .running_only = false});
        window->osc_armed_checkbox->setChecked(false);
        // Sent without deliver, which would wait for a signal that does not come while disarmed
        // and then report failure.
        QVERIFY(sender->send(static_cast<quint16>(port), qlab_go(QStringLiteral("1")).bytes()));
        QVERIFY(sender->send(static_cast<quint16>(port), eos_fire("1", "2").bytes()));
        // Counted, then dropped before any signal: nothing is on its way.
        QTRY_COMPARE(window->osc_receiver->diagnostics().rx_count, 2);
        // Runs what is already queued for this thread, so that a row added by mistake would be in
        // the table before it is counted.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(window->event_table->rowCount(), 0);
        // A cue-fire dropped while disarmed does not count as heard, so Eos still waits.
        QCOMPARE(status(), QStringLiteral("CUE INPUTS • QLAB + EOS WAITING • 0 CUES"));

        // Arming again is enough for cues to work; the window is not restarted and the port stays
        // the same.
        window->osc_armed_checkbox->setChecked(true);
        QVERIFY(deliver(eos_fire("1", "2")));
        QCOMPARE(event_names(*window), (QStringList{"2"}));
        QVERIFY(status().startsWith(QStringLiteral("CUE INPUTS • QLAB + EOS • 1 CUES")));
    }

    void subscribes_at_start_up_and_on_each_refresh()
    {
        open({.qlab = true});
        // One subscription is three messages; asking for that many waits for the whole set.
        const QList<StandInQLab::Received> first = qlab.receive(3);
        QStringList messages;
        for (const auto &one : first)
            messages << one.message;
        QCOMPARE(messages, subscribe_messages(port));
        // The comparison above has ended the test if fewer messages came, so there is a first one
        // to read. Its sender port serves as the client's identity.
        const quint16 client_port = first.first().sender_port;
        for (const auto &one : first)
            QCOMPARE(one.sender_port, client_port);

        // The timer is checked but not waited for, as it fires every 30 seconds; the test calls
        // the refresh itself.
        QCOMPARE(window->integration_refresh_timer->interval(), 30000);
        QVERIFY(window->integration_refresh_timer->isActive());
        window->refresh_integrations();
        const QList<StandInQLab::Received> again = qlab.receive(3);
        messages.clear();
        for (const auto &one : again) {
            messages << one.message;
            QCOMPARE(one.sender_port, client_port); // one stable client for QLab
        }
        QCOMPARE(messages, subscribe_messages(port));
        // One for the start-up and one for the call above.
        QCOMPARE(window->qlab_subscription->diagnostics().refresh_count, 2);
        QCOMPARE(status(), QStringLiteral("CUE INPUTS • QLAB • RUNNING ONLY • 0 CUES"));
        QCOMPARE(qlab.leftovers(), QStringList());

        // QLab's GO events reach the port the subscription named.
        click(window->start_button);
        QVERIFY(deliver(qlab_go(QStringLiteral("1.5"))));
        QCOMPARE(event_names(*window), (QStringList{"Start", "1.5"}));
    }

    void switching_qlab_off_withdraws_the_subscription()
    {
        open({.qlab = true, .running_only = false});
        QCOMPARE(qlab.messages(3), subscribe_messages(port));
        QVERIFY(deliver(qlab_go(QStringLiteral("4"))));
        // The member is set directly and then applied, without going through a settings dialog.
        window->qlab_enabled = false;
        window->apply_integration_settings();
        QCOMPARE(qlab.messages(2), withdraw_messages());
        QCOMPARE(status(), QStringLiteral("CUE INPUTS • OFF")); // though a cue row remains
        // A refresh while QLab is off must not subscribe again; the check for leftovers at the end
        // would find the messages. The cue sent next is still delivered as an event but adds no
        // row.
        window->refresh_integrations();
        QVERIFY(deliver(qlab_go(QStringLiteral("5"))));
        QCOMPARE(event_names(*window), (QStringList{"4"}));
        QCOMPARE(qlab.leftovers(), QStringList());
    }

    void port_change_resubscribes_and_eos_waits_again()
    {
        open({.qlab = true, .eos = true, .running_only = false});
        const QList<StandInQLab::Received> first = qlab.receive(3);
        QCOMPARE(first.size(), 3);
        QVERIFY(deliver(eos_fire("1", "9")));
        QVERIFY(status().startsWith(QStringLiteral("CUE INPUTS • QLAB + EOS • ")));

        const int old_port = port;
        const int new_port = free_udp_port();
        // With the same port there would be no change to react to, and the waiting below would
        // fail for the wrong reason.
        QVERIFY(new_port != old_port);
        window->osc_port_spinbox->setValue(new_port);
        // Setting a spin box's value from code does not emit editingFinished, so the test emits it
        // as if the user had left the field.
        Q_EMIT window->osc_port_spinbox->editingFinished();

        const QList<StandInQLab::Received> after = qlab.receive(5);
        QStringList messages;
        for (const auto &one : after)
            messages << one.message;
        // The order matters: two messages withdraw the old subscription before three set up the
        // new one, which names the new port. QLab is thus not left sending to a port where the
        // window no longer listens.
        QCOMPARE(messages, withdraw_messages() + subscribe_messages(new_port));
        QCOMPARE(after.at(0).sender_port, first.first().sender_port); // from the old client
        QCOMPARE(after.at(1).sender_port, first.first().sender_port);
        for (int i = 2; i < 5; ++i) {
            QVERIFY(after.at(i).sender_port != first.first().sender_port); // a new client
            QCOMPARE(after.at(i).sender_port, after.at(2).sender_port);
        }
        // The port change resets only whether Eos was heard. The cue from before stays counted and
        // is still the latest, because its row is still in the table.
        QCOMPARE(status(),
                 QStringLiteral("CUE INPUTS • QLAB + EOS WAITING • 1 CUES") +
                     last_cue_text(QStringLiteral("EOS"), QStringLiteral("9"), clock.wall_ms));

        // deliver reads this member, so without the update the following cues would go to the old
        // port.
        port = new_port;
        QVERIFY(deliver(qlab_go(QStringLiteral("10"))));
        QVERIFY(deliver(eos_fire("1", "11")));
        QCOMPARE(event_names(*window), (QStringList{"9", "10", "11"}));
        QVERIFY(status().startsWith(QStringLiteral("CUE INPUTS • QLAB + EOS • 3 CUES")));
    }

    void close_withdraws_before_the_final_save_data()
    {
        QTest::addColumn<bool>("qlab_on");
        QTest::newRow("qlab on") << true;
        QTest::newRow("qlab off") << false;
    }
    void close_withdraws_before_the_final_save()
    {
        QFETCH(bool, qlab_on);
        open({.qlab = qlab_on});
        // Takes the subscription away first, so that the probe below collects just what is sent on
        // closing.
        if (qlab_on)
            QCOMPARE(qlab.messages(3), subscribe_messages(port));
        click(window->start_button);
        clock.advance(600);

        // What has reached the stand-in QLab by the time the final save reads
        // the log. A withdrawal sent before the save is there within the wait;
        // one that would come after the save cannot be, as this runs inside it.
        bool saved_while_closing = false;
        QStringList at_final_save;
        QTableWidgetItem *original = window->event_table->item(0, 0);
        // setItem deletes the cell it replaces, so the original pointer is of no use after this
        // statement. The probe has made its copy by then, because it is constructed before the
        // call. The table owns the probe from here on, and the lambda refers to locals, so the
        // window must be closed before this function ends.
        window->event_table->setItem(0, 0, new SaveProbeItem(*original, *window, [&] {
                                         saved_while_closing = true;
                                         at_final_save = qlab.messages(qlab_on ? 2 : 0, 2000);
                                     }));
        // Reads of the cell before closing, such as those for painting, must not have set off the
        // probe.
        QVERIFY(!saved_while_closing);

        QVERIFY(window->close());
        // Without this the row with QLab off would prove nothing: its list is empty both when the
        // save found no messages and when the probe did not run.
        QVERIFY(saved_while_closing);
        QCOMPARE(at_final_save, qlab_on ? withdraw_messages() : QStringList());
        QVERIFY(!window->integration_refresh_timer->isActive());
        QVERIFY(!window->qlab_subscription->diagnostics().active);
        // The final save holds the running segment, without a Stop row.
        const QJsonObject saved = saved_state();
        // The stopwatch was still running at the close, so the 600 s can be in the file only if
        // closing added the running segment to the total.
        QCOMPARE(saved.value(QStringLiteral("accumulated_seconds")).toDouble(), 600.0);
        // The one event is the Start row.
        QCOMPARE(saved.value(QStringLiteral("events")).toArray().size(), 1);

        // Destroyed here and not left to cleanup, so that messages from the destructor would be
        // found by the check that follows.
        window.reset();
        QCOMPARE(qlab.leftovers(), QStringList()); // nothing more, not even from the destructor
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestCueInputs)
#include "test_cue_inputs.moc"
