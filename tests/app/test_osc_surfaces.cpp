// Control surfaces against the real window, over real UDP on 127.0.0.1: a
// peer subscribes on the receive port ("/corvane/subscribe"), gets the full
// state at once, then every change and the heartbeat, until its seconds lapse
// or it unsubscribes; the one-value addresses after each operation, read the
// way a surface reads them (the last value of each address); the subscriber
// limit, arming and the rate limit; target lines with groups and a prefix;
// a target line written as before.

#include "app/clock_part.h"
#include "app/feedback_part.h"
#include "app/mainwindow.h"
#include "app/parts.h"
#include "app/screens_part.h"
#include "base/network_settings.h"
#include "osc/feedback_sender.h"
#include "osc/feedback_subscriptions.h"
#include "osc/osc_receiver.h"
#include "show/clock_text.h"
#include "show/show_totals.h"
#include "support/osc_peer.h"
#include "support/osc_wire.h"
#include "support/test_env.h"
#include "ui/countdown_panel.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPushButton>
#include <QTableWidget>

#include <memory>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// What a subscriber gets at once: today's full state (5) and every
// one-value address (17, the clock check's two among them).
constexpr int FULL_SHOW = 23;

using Values = QMap<QString, QString>;

void write_feedback(bool enabled, const QStringList &targets, int heartbeat_ms)
{
    NetworkSettings settings;
    settings.feedback.enabled = enabled;
    settings.feedback.targets = targets;
    settings.feedback.heartbeat_ms = heartbeat_ms;
    QVERIFY(!write_network_settings(network_settings_path(), settings));
}

QStringList today_full_state_addresses()
{
    return {"/corvane/running", "/corvane/timer", "/corvane/timer/seconds", "/corvane/event",
            "/corvane/marker"};
}

QString address_of(const QString &line)
{
    return line.section(QLatin1Char(' '), 0, 0);
}

// A surface that keeps the last value of every address it hears, as
// Companion's generic OSC module and TouchOSC do.
class Surface
{
public:
    // On 127.0.0.1, or another loopback address (a device of its own).
    explicit Surface(const char *address = "127.0.0.1") : _peer(address) {}
    quint16 port() const { return _peer.port(); }
    OscPeer &peer() { return _peer; }

    void send(const QByteArray &datagram, int to_port)
    {
        _peer.socket().writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost),
                                     quint16(to_port));
    }

    // Listens until every one-value address shows `expected` (or `timeout`).
    Values values_when(const Values &expected, std::chrono::milliseconds timeout = 5s)
    {
        QElapsedTimer waited;
        waited.start();
        while (true) {
            absorb(_peer.take_for(50ms));
            if (_values == expected || waited.elapsed() > timeout.count())
                return _values;
        }
    }
    void absorb(const QStringList &lines)
    {
        for (const QString &line : lines) {
            heard << line;
            const QString address = address_of(line);
            if (address.startsWith(QStringLiteral("/corvane/value/")))
                _values[address.mid(15)] = line.section(QLatin1Char(' '), 2);
        }
    }
    QStringList heard;

private:
    OscPeer _peer;
    Values _values;
};

} // namespace

class TestOscSurfaces : public QObject
{
    Q_OBJECT

    FakeClock clock;
    std::unique_ptr<MainWindow> window;
    int port = 0;

    void start_window(const QByteArray &extra_members = {})
    {
        window = make_window(clock, &port, extra_members);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The clock check's first word is in (it stays the same for the
        // rest of a test: no server is set, the system's state holds).
        QTRY_VERIFY(clock_part(*window)->latest().checked_ms != 0);
    }

    QByteArray subscribe(int seconds = -1) const
    {
        OscMessage message("/corvane/subscribe");
        if (seconds >= 0)
            message.int32(seconds);
        return message.bytes();
    }

    // The one-value addresses as the window's show gives them, worked out
    // apart from the feedback: the export's totals, the table's cells.
    Values expected_values() const
    {
        Values values;
        const double elapsed = window->current_elapsed_seconds();
        values["timer"] = format_elapsed(elapsed);
        values["timer_seconds"] = QString::number(whole_seconds(elapsed));
        values["clock"] = wall_clock_text(QDateTime::fromMSecsSinceEpoch(clock.wall_ms));
        values["running"] = window->timer_running ? "1" : "0";
        values["state"] = window->timer_running ? "RUNNING" : "STOPPED";
        const int rows = window->event_table->rowCount();
        values["last_event"] = rows > 0 ? cell(*window, rows - 1, 0) : QString();
        values["marker_number"] = "0";
        values["marker_name"] = QString();
        for (int row = rows - 1; row >= 0; --row) {
            if (hidden(*window, row, EVENT_KIND_ROLE).toString() == QLatin1String("marker")) {
                values["marker_number"] =
                    QString::number(hidden(*window, row, MARKER_ID_ROLE).toLongLong());
                values["marker_name"] = cell(*window, row, 0);
                break;
            }
        }
        const ShowTotals totals = calculate_export_totals(window->event_records());
        values["total_running"] = format_elapsed(double(totals.running_seconds));
        values["total_playing"] = format_elapsed(double(totals.playing_seconds));
        // While it runs, the totals tick on as the screens' do.
        if (const auto live = window->live_totals(totals, clock.wall_ms)) {
            values["total_running"] = format_elapsed(live->running_seconds);
            values["total_playing"] = format_elapsed(live->playing_seconds);
        }
        values["armed"] = window->osc_armed_checkbox->isChecked() ? "1" : "0";
        // What the window's countdown strip and screen controls show.
        const CountdownPanelView &countdown = screens_part(*window)->countdown_panel->view();
        values["countdown"] = countdown.countdown;
        values["countdown_level"] = countdown.countdown.isEmpty() ? QString() : countdown.level;
        values["call"] = countdown.call;
        values["message"] = screens_part(*window)->screen_message;
        values["blackout"] = screens_part(*window)->blackout ? "1" : "0";
        // The clock check as the window's badge has it.
        const ClockResult &checked = clock_part(*window)->latest();
        values["clock/status"] = clock_status_text(checked.status);
        values["clock/offset_ms"] = QString::number(clock_offset_value(checked));
        return values;
    }

private Q_SLOTS:
    void init()
    {
        clock = FakeClock();
        remove_state_files();
        QFile::remove(network_settings_path());
    }
    void cleanup() { window.reset(); }

    // The one-value addresses follow every operation, as a surface holding
    // the last value of each address sees them; the first full state comes
    // at once, with the feedback off in the preferences.
    void values_follow_every_operation()
    {
        start_window(R"("accumulated_seconds": 65.5, "used_marker_ids": [5], "events": [
            {"event": "Start", "event_kind": "start", "clock_time": "19:00:00",
             "timer_time": "00:00:00", "event_timestamp_ms": 1765738000000,
             "timer_seconds": 0.0, "total_playing_seconds": 0.0},
            {"event": "Cue 5", "event_kind": "marker", "marker_id": 5,
             "clock_time": "19:00:40", "timer_time": "00:00:40",
             "event_timestamp_ms": 1765738040000, "timer_seconds": 40.0,
             "total_playing_seconds": 40.0},
            {"event": "Stop", "event_kind": "stop", "clock_time": "19:01:05",
             "timer_time": "00:01:05", "event_timestamp_ms": 1765738065000,
             "timer_seconds": 65.5, "total_playing_seconds": 65.5}])");
        QVERIFY(!feedback_part(*window)->feedback_sender); // the feedback is off
        Surface surface;
        surface.send(subscribe(), port);
        // At once: today's full state, then every one-value address.
        const QStringList first = surface.peer().take(FULL_SHOW);
        QCOMPARE(first.size(), FULL_SHOW);
        QStringList addresses;
        for (const QString &line : first)
            addresses << address_of(line);
        QCOMPARE(addresses.mid(0, 5), today_full_state_addresses());
        QCOMPARE(first[4], QStringLiteral("/corvane/marker is 5|Cue 5"));
        surface.absorb(first);
        QCOMPARE(surface.values_when(expected_values()), expected_values());
        QCOMPARE(expected_values()["total_running"], QStringLiteral("00:01:05"));
        QCOMPARE(expected_values()["total_playing"], QStringLiteral("00:01:05"));
        QCOMPARE(expected_values()["last_event"], QStringLiteral("Stop"));

        const auto step = [&](const char *what, const std::function<void()> &operation) {
            operation();
            const Values expected = expected_values();
            QVERIFY2(surface.values_when(expected) == expected, what);
        };
        step("resume", [&] { QTest::mouseClick(window->start_button, Qt::LeftButton); });
        QCOMPARE(expected_values()["state"], QStringLiteral("RUNNING"));
        step("a second shown", [&] {
            clock.advance(1.0);
            window->update_displays();
        });
        QCOMPARE(expected_values()["timer"], QStringLiteral("00:01:06"));
        step("mark", [&] {
            clock.advance(2.0);
            window->update_displays();
            QTest::mouseClick(window->mark_button, Qt::LeftButton);
        });
        QCOMPARE(expected_values()["marker_name"], QStringLiteral("Marker 1"));
        step("an OSC mark with a name", [&] {
            surface.send(OscMessage("/mark").int32(40).string("Fly out").bytes(), port);
            QTRY_COMPARE(window->event_table->rowCount(), 6);
        });
        QCOMPARE(expected_values()["marker_number"], QStringLiteral("40"));
        step("stop", [&] {
            clock.advance(3.5);
            QTest::mouseClick(window->stop_button, Qt::LeftButton);
        });
        step("rename the last marker",
             [&] { window->event_table->item(5, 0)->setText(QStringLiteral("Flown out")); });
        QCOMPARE(expected_values()["marker_name"], QStringLiteral("Flown out"));
        step("delete the last row", [&] {
            window->event_table->selectRow(6);
            window->delete_selected_event();
        });
        QCOMPARE(expected_values()["last_event"], QStringLiteral("Flown out"));
        step("delete the last marker", [&] {
            window->event_table->selectRow(5);
            window->delete_selected_event();
        });
        QCOMPARE(expected_values()["marker_name"], QStringLiteral("Marker 1"));
        step("the wall clock's next second", [&] {
            clock.advance(1.0);
            window->update_displays();
        });
        step("reset", [&] { QTest::mouseClick(window->reset_button, Qt::LeftButton); });
        QCOMPARE(expected_values()["timer"], QStringLiteral("00:00:00"));
        step("clear", [&] {
            answer_next_box(QMessageBox::Yes);
            QTest::mouseClick(window->clear_button, Qt::LeftButton);
            QTRY_COMPARE(window->event_table->rowCount(), 0);
        });
        QCOMPARE(expected_values()["marker_number"], QStringLiteral("0"));
        QCOMPARE(expected_values()["total_playing"], QStringLiteral("00:00:00"));
    }

    // Changes reach a subscriber until its seconds lapse; subscribing again
    // renews; unsubscribing ends it; all of it while armed only.
    void subscription_lapses_renews_and_ends()
    {
        write_feedback(false, {}, MAX_HEARTBEAT_MS);
        start_window();
        Surface surface;
        surface.send(subscribe(2), port);
        QCOMPARE(surface.peer().take(FULL_SHOW).size(), FULL_SHOW);
        QTRY_COMPARE(feedback_part(*window)->feedback_sender->subscriber_count(), std::size_t{1});
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        QCOMPARE(address_of(surface.peer().take(1).value(0)), QStringLiteral("/corvane/running"));

        // Renewed: the full state again, and the time starts afresh.
        QTest::qWait(1000);
        surface.send(subscribe(2), port);
        surface.peer().take_for(300ms);
        QTest::qWait(1200); // past the first subscription's two seconds
        QTest::mouseClick(window->mark_button, Qt::LeftButton);
        QVERIFY(surface.peer().take_for(300ms).contains(
            QStringLiteral("/corvane/value/marker_name s Marker 1")));

        // Lapsed: nothing more.
        QTRY_COMPARE_WITH_TIMEOUT(feedback_part(*window)->feedback_sender->subscriber_count(),
                                  std::size_t{0}, 5000);
        surface.peer().take_for(100ms);
        QTest::mouseClick(window->mark_button, Qt::LeftButton);
        QCOMPARE(surface.peer().take_for(300ms), QStringList{});

        // Subscribed once more, then unsubscribed.
        surface.send(subscribe(), port);
        QCOMPARE(surface.peer().take(FULL_SHOW).size(), FULL_SHOW);
        QTRY_COMPARE(feedback_part(*window)->feedback_sender->subscriber_count(), std::size_t{1});
        surface.send(OscMessage("/corvane/unsubscribe").bytes(), port);
        QTRY_COMPARE(feedback_part(*window)->feedback_sender->subscriber_count(), std::size_t{0});
        QTest::mouseClick(window->stop_button, Qt::LeftButton);
        QCOMPARE(surface.peer().take_for(300ms), QStringList{});

        // Disarmed: still taken (it changes nothing of the show), so the
        // surface hears that Corvane is there; a command is not.
        window->osc_armed_checkbox->setChecked(false);
        const qint64 counted = window->osc_receiver->diagnostics().rx_count;
        surface.send(subscribe(), port);
        QCOMPARE(surface.peer().take(FULL_SHOW).size(), FULL_SHOW);
        QTRY_COMPARE(feedback_part(*window)->feedback_sender->subscriber_count(), std::size_t{1});
        QCOMPARE(window->osc_receiver->diagnostics().rx_count, counted + 1);
        const int rows = window->event_table->rowCount();
        surface.send(OscMessage("/mark").bytes(), port);
        QTRY_COMPARE(window->osc_receiver->diagnostics().rx_count, counted + 2);
        QTest::qWait(200);
        QCOMPARE(window->event_table->rowCount(), rows);
        surface.send(OscMessage("/corvane/unsubscribe").bytes(), port);
        QTRY_COMPARE(feedback_part(*window)->feedback_sender->subscriber_count(), std::size_t{0});
    }

    void heartbeat_reaches_subscribers_and_targets()
    {
        OscPeer target;
        write_feedback(true, {QStringLiteral("127.0.0.1:%1").arg(target.port())}, 200);
        start_window();
        QCOMPARE(target.take(5).size(), 5);
        Surface surface;
        surface.send(subscribe(), port);
        QCOMPARE(surface.peer().take(FULL_SHOW).size(), FULL_SHOW);
        const QString beat = QStringLiteral("/corvane/heartbeat i 200");
        QCOMPARE(surface.peer().take(1), QStringList{beat});
        QCOMPARE(target.take(1), QStringList{beat});
        QVERIFY(feedback_part(*window)->feedback_status_text().contains(
            QStringLiteral("\n1 subscriber ")));
    }

    void at_most_32_subscribers_and_the_rate_limit()
    {
        write_feedback(false, {}, MAX_HEARTBEAT_MS);
        start_window();
        // Eight devices with four surfaces each (the most one address may
        // have), then one more device. Subscriptions count against a rate
        // limit per address (20 a second, on the window's clock): one every
        // 60 ms.
        std::vector<std::unique_ptr<Surface>> surfaces;
        for (std::size_t i = 0; i <= MAX_SUBSCRIBERS; ++i) {
            const qint64 counted = window->osc_receiver->diagnostics().rx_count;
            const QByteArray from = i == MAX_SUBSCRIBERS
                                        ? QByteArray("127.0.0.20")
                                        : "127.0.0." + QByteArray::number(2 + int(i) / 4);
            surfaces.push_back(std::make_unique<Surface>(from.constData()));
            surfaces.back()->send(subscribe(), port);
            QTRY_COMPARE(window->osc_receiver->diagnostics().rx_count, counted + 1);
            clock.monotonic += 0.06;
        }
        // Every one got the full state; the last took the place of the
        // first (the oldest of a device with the most).
        for (std::size_t i = 0; i <= MAX_SUBSCRIBERS; ++i)
            QVERIFY2(surfaces[i]->peer().take(FULL_SHOW).size() == FULL_SHOW,
                     qPrintable(QStringLiteral("subscriber %1, %2 unanswered")
                                    .arg(i)
                                    .arg(window->osc_receiver->diagnostics().unanswered_requests)));
        QCOMPARE(feedback_part(*window)->feedback_sender->subscriber_count(), MAX_SUBSCRIBERS);
        QVERIFY(feedback_part(*window)->feedback_status_text().contains(
            QStringLiteral("\n32 subscribers ")));
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        for (std::size_t i = 1; i <= MAX_SUBSCRIBERS; ++i)
            QCOMPARE(surfaces[i]->peer().take(1).value(0), QStringLiteral("/corvane/running i 1"));
        QCOMPARE(surfaces.front()->peer().take_for(200ms), QStringList{});
        QTest::mouseClick(window->stop_button, Qt::LeftButton); // no ticks from here

        // One address asking far more often than a state request may: the
        // first five are answered, the rest counted and left unanswered.
        Surface eager("127.0.0.21");
        const qint64 before = window->osc_receiver->diagnostics().unanswered_requests;
        surfaces[1]->send(OscMessage("/corvane/unsubscribe").bytes(), port);
        QTRY_COMPARE(feedback_part(*window)->feedback_sender->subscriber_count(),
                     MAX_SUBSCRIBERS - 1);
        clock.monotonic += 1.0; // the address's allowance is whole again
        for (int i = 0; i < 10; ++i)
            eager.send(subscribe(), port);
        QTRY_COMPARE(window->osc_receiver->diagnostics().unanswered_requests, before + 5);
        QCOMPARE(eager.peer().take(5 * FULL_SHOW).size(), 5 * FULL_SHOW);
        // No sixth answer; only the interval's countdown (STOP began it, and
        // the clock moved on a second) may tick meanwhile.
        for (const QString &line : eager.peer().take_for(300ms))
            QVERIFY2(line.startsWith(QStringLiteral("/corvane/value/countdown s INTERVAL ")),
                     qPrintable(line));
        QCOMPARE(feedback_part(*window)->feedback_sender->subscriber_count(), MAX_SUBSCRIBERS);
    }

    // Target lines choose their groups and a prefix; a line written as
    // before gets exactly the messages of before, and the heartbeat.
    void targets_with_groups_prefix_and_as_before()
    {
        OscPeer plain;
        OscPeer values;
        OscPeer clock_only;
        write_feedback(
            true,
            {QStringLiteral("127.0.0.1:%1").arg(plain.port()),
             QStringLiteral("127.0.0.1:%1 groups=values prefix=/deck1").arg(values.port()),
             QStringLiteral("127.0.0.1:%1 groups=clock").arg(clock_only.port())},
            300);
        start_window();
        QCOMPARE(plain.take(5), (QStringList{"/corvane/running i 0", "/corvane/timer s 00:00:00",
                                             "/corvane/timer/seconds f 0",
                                             "/corvane/event ssss |||", "/corvane/marker is 0|"}));
        const QStringList first_values = values.take(9);
        QCOMPARE(first_values.size(), 9);
        for (const QString &line : first_values)
            QVERIFY2(line.startsWith("/deck1/corvane/value/"), qPrintable(line));
        const QString wall = wall_clock_text(QDateTime::fromMSecsSinceEpoch(clock.wall_ms));
        QCOMPARE(clock_only.take(1), QStringList{"/corvane/value/clock s " + wall});

        QTest::mouseClick(window->start_button, Qt::LeftButton);
        clock.advance(1.0);
        window->update_displays();
        QTest::mouseClick(window->mark_button, Qt::LeftButton);
        QTest::mouseClick(window->stop_button, Qt::LeftButton);
        const QString start_row =
            QStringLiteral("/corvane/event ssss start|Start|%1|00:00:00").arg(cell(*window, 0, 1));
        const QString mark_row = QStringLiteral("/corvane/event ssss marker|Marker 1|%1|00:00:01")
                                     .arg(cell(*window, 1, 1));
        const QString stop_row =
            QStringLiteral("/corvane/event ssss stop|Stop|%1|00:00:01").arg(cell(*window, 2, 1));
        const QStringList before{"/corvane/running i 1",
                                 "/corvane/timer s 00:00:00",
                                 "/corvane/timer/seconds f 0",
                                 start_row,
                                 "/corvane/timer s 00:00:01",
                                 "/corvane/timer/seconds f 1",
                                 mark_row,
                                 "/corvane/marker is 1|Marker 1",
                                 "/corvane/running i 0",
                                 "/corvane/timer s 00:00:01",
                                 "/corvane/timer/seconds f 1",
                                 stop_row};
        // Long enough for a few beats (300 ms); a full state that comes with
        // a beat (every five seconds) is made of the same addresses.
        const QStringList heard = plain.take_for(1500ms);
        QStringList changes;
        int beats = 0;
        for (qsizetype i = 0; i < heard.size();) {
            if (heard[i] != QLatin1String("/corvane/heartbeat i 300")) {
                changes << heard[i++];
                continue;
            }
            ++beats;
            ++i;
            QStringList next;
            for (const QString &line : heard.mid(i, 5))
                next << address_of(line);
            if (next == today_full_state_addresses())
                i += 5;
        }
        QCOMPARE(changes, before);
        QVERIFY2(beats >= 2, qPrintable(heard.join('\n')));

        const QStringList values_heard = values.take_for(300ms);
        QVERIFY(values_heard.contains("/deck1/corvane/value/state s RUNNING"));
        QVERIFY(values_heard.contains("/deck1/corvane/value/marker_name s Marker 1"));
        QVERIFY(values_heard.contains("/deck1/corvane/heartbeat i 300"));
        for (const QString &line : values_heard)
            QVERIFY2(line.startsWith("/deck1/corvane/value/") ||
                         line == "/deck1/corvane/heartbeat i 300",
                     qPrintable(line));
        // The clock target: the wall clock's new second, and the beats.
        const QStringList clock_heard = clock_only.take_for(300ms);
        QVERIFY(
            clock_heard.contains("/corvane/value/clock s " +
                                 wall_clock_text(QDateTime::fromMSecsSinceEpoch(clock.wall_ms))));
        for (const QString &line : clock_heard)
            QVERIFY2(line == "/corvane/heartbeat i 300" ||
                         line.startsWith("/corvane/value/clock s "),
                     qPrintable(line));
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestOscSurfaces)
#include "test_osc_surfaces.moc"
