// The OSC feedback through the real window: a peer on 127.0.0.1 decodes what
// each change of the show sends (START, MARK, STOP, RESET, CLEAR, a loaded
// show), the running stopwatch's pace with the window's own clock, the
// answer to "/corvane/state", targets that cannot be reached, and the
// preferences that switch it on.

#include "app/feedback_part.h"
#include "app/mainwindow.h"
#include "app/parts.h"
#include "base/network_settings.h"
#include "osc/feedback_sender.h"
#include "osc/feedback_socket.h"
#include "osc/osc_receiver.h"
#include "support/osc_peer.h"
#include "support/osc_wire.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"
#include "ui/preferences_dialog.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// Call it before start_window(), because the window takes up its feedback settings when it is
// made.
void write_feedback_settings(bool enabled, const QStringList &targets)
{
    NetworkSettings settings;
    settings.feedback.enabled = enabled;
    settings.feedback.targets = targets;
    // The heartbeat, and the full state that comes with it every few
    // seconds, out of these tests' way (test_osc_surfaces has them).
    settings.feedback.heartbeat_ms = MAX_HEARTBEAT_MS;
    // The writer gives back something that tests true on failure, so the negation means that the
    // file was written.
    QVERIFY(!write_network_settings(network_settings_path(), settings));
}

QString target(quint16 port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// Each string is an address, its type tags and its arguments joined by "|". So "ssss |||" is four
// empty texts, and "is 0|" is the number 0 with an empty text. The order counts, since the tests
// compare whole lists.
QStringList empty_show_state()
{
    return {"/corvane/running i 0", "/corvane/timer s 00:00:00", "/corvane/timer/seconds f 0",
            "/corvane/event ssss |||", "/corvane/marker is 0|"};
}

// Port 0 lets the system choose a free port. The probe closes when the function returns, so
// nothing listens there any more and a datagram sent to it is refused.
quint16 dead_port()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

} // namespace

// The peer comes first in each test, as its port goes into the settings, then the settings file,
// then the window. Messages are taken in order, so a test must take what one step sends before it
// checks the next.
class TestOscFeedback : public QObject
{
    Q_OBJECT

    FakeClock clock;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<OscPeer> peer;
    int port = 0;

    // extra_members are JSON members for the state the window loads at its start. Left empty, the
    // show begins with no rows, and the first thing sent is empty_show_state().
    void start_window(const QByteArray &extra_members = {})
    {
        window = make_window(clock, &port, extra_members);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // The event row at `row` as its feedback message.
    QString event_line(int row) const
    {
        // Built from the table: the hidden kind, then columns 0 to 2 with the name, the clock time
        // and the timer time. The tests need not work out clock times, but this only shows that
        // message and row agree, so some of them also check the kind and the name as plain text.
        const QString kind = hidden(*window, row, EVENT_KIND_ROLE).toString();
        return QStringLiteral("/corvane/event ssss %1|%2|%3|%4")
            .arg(kind, cell(*window, row, 0), cell(*window, row, 1), cell(*window, row, 2));
    }

    QPushButton *button(const char *object_name) const
    {
        for (QPushButton *b : window->findChildren<QPushButton *>()) {
            if (b->objectName() == QLatin1String(object_name))
                return b;
        }
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        clock = FakeClock();
        remove_state_files();
        // Settings left by an earlier test would switch feedback on, or aim it at a peer that is
        // gone.
        QFile::remove(network_settings_path());
        peer = std::make_unique<OscPeer>();
    }
    void cleanup()
    {
        // The window goes first, so that the peer's socket is still open for whatever the closing
        // window sends.
        window.reset();
        peer.reset();
    }

    void loaded_show_is_sent_once()
    {
        write_feedback_settings(true, {target(peer->port())});
        start_window(R"("accumulated_seconds": 65.5, "used_marker_ids": [5], "events": [
            {"event": "Start", "event_kind": "start", "clock_time": "19:00:00",
             "timer_time": "00:00:00"},
            {"event": "Cue 5", "event_kind": "marker", "marker_id": 5,
             "clock_time": "19:00:40", "timer_time": "00:00:40"},
            {"event": "Stop", "event_kind": "stop", "clock_time": "19:01:05",
             "timer_time": "00:01:05"}])");
        QCOMPARE(window->event_table->rowCount(), 3);
        // Of the three rows only the last is sent as the event, with the last marker beside it.
        // The text shows whole seconds, 65.5 cut to 00:01:05, while the number keeps the fraction.
        QCOMPARE(peer->take(5), (QStringList{"/corvane/running i 0", "/corvane/timer s 00:01:05",
                                             "/corvane/timer/seconds f 65.5",
                                             "/corvane/event ssss stop|Stop|19:01:05|00:01:05",
                                             "/corvane/marker is 5|Cue 5"}));
        // take(5) stops after five messages, so a second copy of the state would show up here.
        QCOMPARE(peer->take_for(300ms), QStringList{});
    }

    void every_change_in_order()
    {
        write_feedback_settings(true, {target(peer->port())});
        start_window();
        // The state sent at startup must be taken off first, or it would be mistaken for the
        // answer to the click.
        QCOMPARE(peer->take(5), empty_show_state());

        QTest::mouseClick(window->start_button, Qt::LeftButton);
        QCOMPARE(peer->take(4), (QStringList{"/corvane/running i 1", "/corvane/timer s 00:00:00",
                                             "/corvane/timer/seconds f 0", event_line(0)}));
        QCOMPARE(hidden(*window, 0, EVENT_KIND_ROLE).toString(), QStringLiteral("start"));

        clock.advance(2.5);
        // Refreshes by hand after the clock is moved, so the tick for the new second goes out
        // before the click's own messages.
        window->update_displays();
        QTest::mouseClick(window->mark_button, Qt::LeftButton);
        // The first two are the tick at 2.5 seconds, shown as 00:00:02. The click adds only the
        // event and the marker, without repeating the timer.
        QCOMPARE(peer->take(4),
                 (QStringList{"/corvane/timer s 00:00:02", "/corvane/timer/seconds f 2.5",
                              event_line(1), "/corvane/marker is 1|Marker 1"}));
        QVERIFY(event_line(1).startsWith("/corvane/event ssss marker|Marker 1|"));

        clock.advance(1.0);
        window->update_displays();
        QTest::mouseClick(window->stop_button, Qt::LeftButton);
        // Two messages from the tick at 3.5 seconds, then four from the stop, which sends the
        // timer again after "running 0" so that a receiver ends on the final time.
        QCOMPARE(peer->take(6),
                 (QStringList{"/corvane/timer s 00:00:03", "/corvane/timer/seconds f 3.5",
                              "/corvane/running i 0", "/corvane/timer s 00:00:03",
                              "/corvane/timer/seconds f 3.5", event_line(2)}));
        QVERIFY(event_line(2).endsWith("|00:00:03"));

        QTest::mouseClick(window->reset_button, Qt::LeftButton);
        // The reset sends "running 0" although the stopwatch already stands, and its own row,
        // index 3, becomes the last event.
        QCOMPARE(peer->take(4), (QStringList{"/corvane/running i 0", "/corvane/timer s 00:00:00",
                                             "/corvane/timer/seconds f 0", event_line(3)}));
        QVERIFY(event_line(3).startsWith("/corvane/event ssss reset|Reset|"));

        answer_next_box(QMessageBox::Yes);
        QTest::mouseClick(window->clear_button, Qt::LeftButton);
        QTRY_COMPARE(window->event_table->rowCount(), 0);
        // The whole state goes out again after a clear, with empty event and marker texts, so that
        // a receiver can blank its display.
        QCOMPARE(peer->take(5), empty_show_state());
        // Stopped: no ticks, nothing more.
        clock.advance(5.0);
        QCOMPARE(peer->take_for(300ms), QStringList{});
    }

    void ticks_once_per_shown_second()
    {
        write_feedback_settings(true, {target(peer->port())});
        start_window();
        QCOMPARE(peer->take(5).size(), 5);
        window->start_timer();
        QCOMPARE(peer->take(4).size(), 4);
        for (int second = 1; second <= 4; ++second) {
            // Four refreshes a second, one new second shown.
            for (int quarter = 0; quarter < 4; ++quarter) {
                // Quarters are exact in binary, so four of them make a whole second without
                // rounding. The display is refreshed twice at each step, eight times a second in
                // all, and only the refresh that shows a new second may send.
                clock.advance(0.25);
                window->update_displays();
                window->update_displays();
            }
            // Takes just the two messages of one tick. A surplus one would shift the next round's
            // comparison, or be caught by the check after the loop.
            QCOMPARE(peer->take(2),
                     (QStringList{QStringLiteral("/corvane/timer s 00:00:0%1").arg(second),
                                  QStringLiteral("/corvane/timer/seconds f %1").arg(second)}));
        }
        QCOMPARE(peer->take_for(200ms), QStringList{});
    }

    void closing_while_running_says_stopped()
    {
        write_feedback_settings(true, {target(peer->port())});
        start_window();
        QCOMPARE(peer->take(5).size(), 5);
        window->start_timer();
        QCOMPARE(peer->take(4).size(), 4);
        // The display is not refreshed after this, so the 3 seconds reported at the end are read
        // from the clock by the closing itself.
        clock.advance(3.0);
        window->close();
        // Destroyed before the peer is read, because the messages may still be queued when close()
        // returns.
        window.reset(); // what is queued still goes out
        QCOMPARE(peer->take(3), (QStringList{"/corvane/running i 0", "/corvane/timer s 00:00:03",
                                             "/corvane/timer/seconds f 3"}));
    }

    void off_sends_nothing()
    {
        // A good target is given all the same, so the switch alone is what keeps the peer silent.
        write_feedback_settings(false, {target(peer->port())});
        start_window();
        window->start_timer();
        window->drop_local_marker();
        clock.advance(2.0);
        window->update_displays();
        QCOMPARE(peer->take_for(300ms), QStringList{});
        // The sender is made only when it is needed: with feedback off and no state request there
        // is none.
        QVERIFY(!feedback_part(*window)->feedback_sender); // nothing opened for it
    }

    void state_request_is_answered_to_the_asker_data()
    {
        // A state request must be answered in both cases: the switch governs only what is sent to
        // the targets unasked.
        QTest::addColumn<bool>("feedback_on");
        QTest::newRow("feedback on") << true;
        QTest::newRow("feedback off") << false;
    }
    void state_request_is_answered_to_the_asker()
    {
        QFETCH(bool, feedback_on);
        write_feedback_settings(feedback_on, {target(peer->port())});
        start_window();
        if (feedback_on)
            QCOMPARE(peer->take(5).size(), 5);
        window->start_timer();
        clock.advance(61.0);
        window->update_displays();
        // With feedback on, four messages for the start and two for the tick at 61 seconds. With
        // it off there is nothing to take.
        QCOMPARE(peer->take(feedback_on ? 6 : 0).size(), feedback_on ? 6 : 0);
        // The saved state and the receive count are noted before the question, to show afterwards
        // that it was counted as received but changed nothing in the show.
        const QByteArray saved = read_state_text();
        const qint64 counted = window->osc_receiver->diagnostics().rx_count;

        // A second peer whose port is not among the targets, so an answer sent to the targets
        // instead of the asker would be noticed.
        OscPeer asker;
        asker.socket().writeDatagram(OscMessage("/corvane/state").bytes(),
                                     QHostAddress(QHostAddress::LocalHost), quint16(port));
        // A snapshot of the running show: 61 seconds is 00:01:01, the last event is the start in
        // row 0, and with no marker yet the number is 0 and the text empty.
        QCOMPARE(asker.take(5), (QStringList{"/corvane/running i 1", "/corvane/timer s 00:01:01",
                                             "/corvane/timer/seconds f 61", event_line(0),
                                             "/corvane/marker is 0|"}));
        // The answer leaves from the feedback sender's own port, not from the port Corvane listens
        // on. The sender exists here even with feedback off, as the request has brought it into
        // being. value(0) gives 0 instead of failing if no answer came.
        QCOMPARE(int(asker.sender_ports.value(0)),
                 feedback_part(*window)->feedback_sender->local_port());
        QVERIFY(asker.sender_ports.value(0) != port);
        QCOMPARE(peer->take_for(200ms), QStringList{}); // the asker's alone
        QCOMPARE(window->osc_receiver->diagnostics().rx_count, counted + 1);
        QCOMPARE(window->event_table->rowCount(), 1);
        QVERIFY(window->timer_running);
        QCOMPARE(read_state_text(), saved);

        // Disarmed: answered all the same (a question changes nothing), so
        // the asker hears that Corvane is there.
        window->osc_armed_checkbox->setChecked(false);
        asker.socket().writeDatagram(OscMessage("/corvane/state").bytes(),
                                     QHostAddress(QHostAddress::LocalHost), quint16(port));
        QCOMPARE(asker.take(5).size(), 5);
        // A disarmed window still counts the message as received.
        QCOMPARE(window->osc_receiver->diagnostics().rx_count, counted + 2);
        QCOMPARE(window->event_table->rowCount(), 1);
    }

    void state_requests_are_rate_limited_per_asker()
    {
        write_feedback_settings(true, {target(peer->port())});
        start_window();
        QCOMPARE(peer->take(5), empty_show_state());
        const auto diagnostics = [this] { return window->osc_receiver->diagnostics(); };
        const qint64 counted = diagnostics().rx_count;
        OscPeer asker;
        // Sends from the one socket, so all of these requests count against the same asker's
        // allowance.
        const auto ask = [&](int times) {
            for (int i = 0; i < times; ++i)
                asker.socket().writeDatagram(OscMessage("/corvane/state").bytes(),
                                             QHostAddress(QHostAddress::LocalHost), quint16(port));
        };
        const int burst = STATE_REQUEST_LIMIT.burst;
        // Fixes the rate that the clock steps below rely on: at 20 a second, 0.05 seconds earn
        // exactly one more answer.
        QCOMPARE(STATE_REQUEST_LIMIT.per_second, 20.0);
        // The window's clock stands still: the burst is answered, the rest
        // is counted and left unanswered.
        ask(40);
        // Waits until all 40 requests are in, so that the count of answers is not taken halfway
        // through.
        QTRY_COMPARE(diagnostics().rx_count, counted + 40);
        // Each answer is the full state of five messages, so the messages number five times the
        // burst.
        QCOMPARE(asker.take_for(300ms).size(), 5 * burst);
        QCOMPARE(diagnostics().unanswered_requests, qint64(40 - burst));
        QVERIFY2(feedback_part(*window)->feedback_status_text().endsWith(
                     QStringLiteral("\n%1 state requests over the rate limit went unanswered.")
                         .arg(40 - burst)),
                 qPrintable(feedback_part(*window)->feedback_status_text()));
        // A second later the whole burst again, no more.
        clock.advance(1.0);
        // One more than the burst. The allowance is full again but has not grown past it, so
        // exactly one request is left out and the unanswered count goes from 40 - burst to 40 -
        // burst + 1.
        ask(burst + 1);
        QCOMPARE(asker.take_for(300ms).size(), 5 * burst);
        QCOMPARE(diagnostics().unanswered_requests, qint64(40 - burst + 1));
        // A twentieth of a second is one more answer.
        clock.advance(0.05);
        // 0.05 seconds at 20 a second allow one answer, so of these two requests one brings its
        // five messages and the other is dropped.
        ask(2);
        QCOMPARE(asker.take_for(300ms).size(), 5);
        QCOMPARE(peer->take_for(100ms), QStringList{}); // the targets heard none of it
    }

    void dead_target_before_a_live_one_is_reported_at_once()
    {
        // Without word from the system that a port is closed, a UDP sender cannot tell a dead
        // target from a silent one, and there would be nothing to report.
        if (!FeedbackSocket::hears_unreachable_ports())
            QSKIP("this build does not hear ICMP port unreachable");
        const QString dead = target(dead_port());
        // The dead target stands first, so the live one is reached only if a failure does not end
        // the round of sending.
        write_feedback_settings(true, {dead, target(peer->port())});
        StdoutCapture capture;
        start_window();
        // Only gathered here and compared after capture.finish(), because a failed check writes
        // its message to standard output, which is being captured.
        const QStringList state = peer->take(5);
        // Nothing more is sent while the stopwatch stands: the report must
        // not wait for the next change.
        QTest::qWait(1000);
        const QString status = feedback_part(*window)->feedback_status_text();
        const QString output = capture.finish();
        QCOMPARE(state, empty_show_state());
        QVERIFY2(status.contains("\nUnreachable: " + dead + " (port unreachable)"),
                 qPrintable(status));
        QVERIFY2(
            output.contains("OSC feedback: target " + dead + " is unreachable (port unreachable)"),
            qPrintable(output));
    }

    void hand_written_targets_are_named_data()
    {
        QTest::addColumn<QByteArray>("value"); // %1: the live peer's port
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QStringList>("named"); // %1 as above
        // The quotes make the whole value one text, commas included. It is taken as a single
        // target line, which cannot be used, so nothing is sent and the line is named whole.
        QTest::newRow("quoted list") << QByteArray("\"127.0.0.1:%1, 127.0.0.1:%1\"") << false
                                     << QStringList{"127.0.0.1:%1, 127.0.0.1:%1"};
        // The doubled backslash puts a backslash and an "n" in the file, which are read back as a
        // line break. That gives a usable line and a bad one, and the empty end is not complained
        // of.
        QTest::newRow("one line with newlines")
            << QByteArray("127.0.0.1:%1\\nbad target\\n") << true << QStringList{"bad target"};
        // Without quotes round the whole, the commas separate three entries. Port 0 and the
        // missing port after "deck:" are refused, each by name, while the live target between them
        // is still used.
        QTest::newRow("list with bad lines") << QByteArray("127.0.0.1:0, 127.0.0.1:%1, \"deck:\"")
                                             << true << QStringList{"127.0.0.1:0", "deck:"};
        QTest::newRow("all good") << QByteArray("127.0.0.1:%1") << true << QStringList{};
    }
    void hand_written_targets_are_named()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, sent);
        QFETCH(QStringList, named);
        const QByteArray live = QByteArray::number(peer->port());
        QDir().mkpath(QFileInfo(network_settings_path()).absolutePath());
        QFile file(network_settings_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written as raw text, since write_network_settings would put the list in its own form and
        // these spellings would not reach the reader.
        file.write("[osc_feedback]\nenabled=true\ntargets=" + value.replace("%1", live) + "\n");
        file.close();
        StdoutCapture capture;
        start_window();
        // Up to five seconds where the state must come, but only 300 ms where silence is expected,
        // as that wait runs its full length.
        const QStringList state = peer->take(5, sent ? 5s : 300ms);
        const QString output = capture.finish();
        QCOMPARE(state, sent ? empty_show_state() : QStringList{});
        QTest::mouseClick(window->preferences_button, Qt::LeftButton);
        // A QPointer turns null if the dialog is deleted. The status text is copied before
        // reject(), so the checks below do not touch the dialog.
        QPointer<PreferencesDialog> dialog = window->preferences_dialog;
        QVERIFY(dialog);
        const QString status = dialog->feedback_status->text();
        dialog->reject();
        for (QString line : named) {
            line.replace("%1", live);
            QVERIFY2(
                output.contains("OSC feedback: the target line \"" + line + "\" cannot be used"),
                qPrintable(output));
            QVERIFY2(status.contains('"' + line + '"'), qPrintable(status));
        }
        // Exactly one complaint for each bad line: a good target is not complained of, and no line
        // is named twice.
        QCOMPARE(output.count("cannot be used"), named.size());
        QCOMPARE(status.contains("Not used"), !named.isEmpty());
    }

    void unreachable_targets_cost_the_show_nothing()
    {
        const QString dead = target(dead_port());
        // The ending ".invalid" is reserved and does not resolve, so this target fails at the name
        // lookup, while the dead one fails at its port.
        const QString unknown = QStringLiteral("no-such-console.invalid:9000");
        write_feedback_settings(true, {dead, unknown, target(peer->port())});
        start_window();
        QCOMPARE(peer->take(5), empty_show_state());
        for (int round = 0; round < 3; ++round) {
            QTest::mouseClick(window->start_button, Qt::LeftButton);
            QTest::mouseClick(window->mark_button, Qt::LeftButton);
            QTest::mouseClick(window->stop_button, Qt::LeftButton);
            // Four messages for the start, two for the marker and four for the stop. The clock
            // stands still, so no ticks come between them.
            QCOMPARE(peer->take(10).size(), 10);
        }
        QCOMPARE(window->event_table->rowCount(), 9);
        // The open dialog's status line follows (once a second).
        QTest::mouseClick(window->preferences_button, Qt::LeftButton);
        QPointer<PreferencesDialog> dialog = window->preferences_dialog;
        QVERIFY(dialog);
        // The bracket opens the reason given after the target. Polled, because the status line
        // follows once a second and the name lookup takes its own time.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->feedback_status->text().contains(dead + " ("), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->feedback_status->text().contains(unknown + " ("), 5000);
        QVERIFY(dialog->feedback_status->text().contains("\nUnreachable: "));
        dialog->reject();
        const QString status = feedback_part(*window)->feedback_status_text();
        // The count covers all the targets, reachable or not. The live one is checked below not to
        // be named as a problem.
        QVERIFY2(status.startsWith(QStringLiteral("Sending from UDP port %1 to 3 targets.")
                                       .arg(feedback_part(*window)->feedback_sender->local_port())),
                 qPrintable(status));
        QVERIFY(!status.contains(target(peer->port())));
        // After all the failures the show still goes on: the start adds the tenth row, and the
        // live target gets its four messages.
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        QCOMPARE(window->event_table->rowCount(), 10);
        QCOMPARE(peer->take(4).size(), 4);
    }

    void preferences_switch_it_on_in_the_settings_file()
    {
        // No settings file has been written, so feedback starts switched off and the dialog says
        // "Off."
        start_window();
        window->save_state(); // with the window's shown geometry
        const QByteArray saved = read_state_text();
        QTest::mouseClick(window->preferences_button, Qt::LeftButton);
        PreferencesDialog *dialog = window->preferences_dialog;
        QVERIFY(dialog);
        QCOMPARE(dialog->feedback_status->text(), QStringLiteral("Off."));
        dialog->feedback_enabled->setChecked(true);
        // The line break at the end must not become an empty second target: the stored list is
        // checked to hold one entry.
        dialog->feedback_targets->setPlainText(target(peer->port()) + "\n");
        QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save),
                          Qt::LeftButton);
        // The dialog goes away through the event loop after the click. Its absence is awaited
        // before the file is read.
        QTRY_VERIFY(!window->preferences_dialog);

        const NetworkSettings stored = read_network_settings(network_settings_path());
        QCOMPARE(stored.feedback.enabled, true);
        QCOMPARE(stored.feedback.targets, QStringList{target(peer->port())});
        QCOMPARE(read_state_text(), saved); // not a byte of it changed
        // The full state reaches the new target as soon as the settings are saved, without a
        // restart.
        QCOMPARE(peer->take(5), empty_show_state());

        QTest::mouseClick(window->preferences_button, Qt::LeftButton);
        QVERIFY(window->preferences_dialog);
        // Opened anew, the dialog shows the live sender's port, and "target" in the singular for a
        // count of one.
        QCOMPARE(window->preferences_dialog->feedback_status->text(),
                 QStringLiteral("Sending from UDP port %1 to 1 target.")
                     .arg(feedback_part(*window)->feedback_sender->local_port()));
        window->preferences_dialog->reject();
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestOscFeedback)
#include "test_osc_feedback.moc"
