// Remote control over OSC through the real window: real datagrams on
// 127.0.0.1 drive the stopwatch and the log, and the window supervises its
// receiver (status line, OSC ARMED, port changes, restarts of a receiver that
// could not bind).

#include "app/mainwindow.h"
#include "osc/osc_receiver.h"
#include "show/clock_text.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include "support/osc_wire.h"

#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QUdpSocket>

#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

// True when nothing else holds the port on IPv4 at this moment. The bind is exclusive, so a
// receiver already listening there makes it fail. The probe closes as it goes out of scope, so
// asking does not keep the port from whoever binds it next.
bool can_bind(int port)
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::AnyIPv4, static_cast<quint16>(port),
                      QAbstractSocket::DontShareAddress);
}

// Reads the state file afresh on every call, so a comparison sees what is on disk and not what the
// window holds in memory. Missing or unparsable text gives an empty object, in which a looked-up
// port reads as 0 and an event list as empty.
QJsonObject saved_state()
{
    return QJsonDocument::fromJson(read_state_text()).object();
}

// The status text expected while the receiver runs; `state` is LISTENING or DISARMED. With port
// 9000, two packets and the last at 12:00:05 it gives "UDP 9000 • LISTENING • RX 2 • 12:00:05".
QString listening_line(int port, const QString &state, qint64 rx, const QString &last)
{
    return QStringLiteral("UDP %1 • %2 • RX %3 • %4").arg(port).arg(state).arg(rx).arg(last);
}

// The status text expected while the receiver should run but could not bind. It keeps the packet
// count but has no time of the last packet.
QString stopped_line(int port, qint64 rx)
{
    return QStringLiteral("UDP %1 • RECEIVER STOPPED • RX %2").arg(port).arg(rx);
}

// The tooltip of a running receiver: three lines, the error count staying in it even after a later
// start has succeeded.
QString packets_tooltip(const QString &last, qint64 errors)
{
    return QStringLiteral("Recognised OSC packets received by Corvane.\nLast packet: %1\n"
                          "Receiver errors this session: %2")
        .arg(last)
        .arg(errors);
}

// One argument fills both places of %1. The whole sentence is expected in the tooltip and on
// stdout, while the status line's OSC ERROR form carries just the part after the colon.
QString in_use_error(int port)
{
    return QStringLiteral("Could not bind UDP %1: port %1 is already in use").arg(port);
}

} // namespace

// Each test builds its own window on a fake clock, sends packets through `sender` and reads the
// results from the window's widgets and members, the receiver's diagnostics and the saved file.
// Packets arrive through the event loop some time after they are sent, so their effects are
// awaited with QTRY_COMPARE; what a call does directly, such as a port change or a health check,
// is compared at once.
class TestOscWindow : public QObject
{
    Q_OBJECT

    FakeClock clock;
    // Declared after the clock it was built on, so that it is destroyed before it.
    std::unique_ptr<MainWindow> window;
    // Where send() aims by default. It is not reset between tests, so each test sets it when it
    // creates its window, and a test that moves the receiver must update it or name the port in
    // the call.
    int port = 0;
    std::unique_ptr<UdpSender> sender;

    void show_window()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Keeps the focus out of the port field. A spin box that loses focus emits
        // editingFinished, which here restarts the receiver and saves the state.
        window->event_table->setFocus();
    }
    // Starts a window on `with_port` without asking for a free one, so a
    // test can hold the port first.
    void start_window_on(int with_port)
    {
        // Written before the window is constructed, because the window takes its port from the
        // saved state.
        write_state_text("{\"osc_port\": " + QByteArray::number(with_port) + "}");
        port = with_port;
        window = std::make_unique<MainWindow>(clock.clocks());
        show_window();
    }
    // A `to_port` of 0 stands for the fixture's own port. Success means that the datagram left the
    // sender, not that the window has handled it, so callers still have to wait for the row or the
    // count.
    void send(const OscMessage &message, int to_port = 0)
    {
        QVERIFY(sender->send(static_cast<quint16>(to_port ? to_port : port), message.bytes()));
    }
    // A fresh copy on each call, which lets QTRY_COMPARE poll rx() and the error count until they
    // change.
    OSCDiagnostics diagnostics() const { return window->osc_receiver->diagnostics(); }
    qint64 rx() const { return diagnostics().rx_count; }
    // The label as last painted. A packet can raise the count before the label shows it, so tests
    // call check_osc_health() to repaint before they compare the two.
    QString status() const { return window->osc_status_label->text(); }
    QString tooltip() const { return window->osc_status_label->toolTip(); }
    // Taken from the receiver and not from the label, so the expected line does not depend on the
    // text being checked. Before the first packet it is dashes.
    QString last_packet() const
    {
        const auto last = diagnostics().last_rx_epoch;
        return last ? epoch_time_of_day(*last) : QStringLiteral("--:--:--");
    }
    // Finishes editing the port field with `value` the way the operator
    // does: typing it over the old one and pressing Enter, or leaving the
    // field after the value was set.
    void enter_port(int value, bool typed)
    {
        QSpinBox *field = window->osc_port_spinbox;
        if (typed) {
            field->setFocus();
            // Without the selection the typed digits would be added to the old number instead of
            // replacing it.
            field->selectAll();
            QTest::keyClicks(field, QString::number(value));
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            field->setValue(value);
            // setValue() changes the number but does not emit editingFinished, the signal that
            // stands for the end of an edit, so it is raised by hand.
            Q_EMIT field->editingFinished();
        }
    }

private Q_SLOTS:
    void init()
    {
        // Replacing the clock is possible here because cleanup() has already destroyed the window
        // that used it. The state files go too, so that no port, events or marker numbers reach
        // the next test.
        clock = FakeClock();
        remove_state_files();
        sender = std::make_unique<UdpSender>();
    }
    void cleanup()
    {
        // Closed before it goes, as the program's one window always is.
        if (window)
            window->close();
        // The window, and with it the receiver's socket, is gone before the next test looks for a
        // free port. The check above covers a test that ended before it had a window.
        window.reset();
        sender.reset();
    }

    // Follows a start, a named marker and a stop from the datagram to the table, the hidden item
    // data, the stopwatch and the saved file.
    void commands_drive_the_show_end_to_end()
    {
        window = make_window(clock, &port);
        show_window();
        send(OscMessage("/start"));
        // The row has to be there before the clock moves. Otherwise the command could be handled
        // after the advance and be stamped with the later time.
        QTRY_COMPARE(window->event_table->rowCount(), 1);
        clock.advance(65);
        // The integer becomes the marker's id and the text its name, with the blanks around it
        // trimmed: " Intro " is logged as "Intro".
        send(OscMessage("/mark").int32(7).string(QStringLiteral(" Intro ")));
        QTRY_COMPARE(window->event_table->rowCount(), 2);
        clock.advance(55);
        send(OscMessage("/stop"));
        QTRY_COMPARE(window->event_table->rowCount(), 3);

        QCOMPARE(event_names(*window), (QStringList{"Start", "Intro", "Stop"}));
        // 65 s after the start is 00:01:05; another 55 s makes 120 s, so the stop is stamped
        // 00:02:00 and the stopwatch holds 120.0.
        QCOMPARE(cell(*window, 1, 2), QStringLiteral("00:01:05"));
        QCOMPARE(cell(*window, 2, 2), QStringLiteral("00:02:00"));
        QCOMPARE(cell(*window, 1, 3), QStringLiteral("OSC"));
        // The visible source column stays empty for the start row, although that command came over
        // OSC as well; the marker row above does show it.
        QCOMPARE(cell(*window, 0, 3), QString());
        QCOMPARE(hidden(*window, 1, MARKER_ID_ROLE).toLongLong(), 7);
        QCOMPARE(hidden(*window, 1, EVENT_KIND_ROLE).toString(), QStringLiteral("marker"));
        QCOMPARE(hidden(*window, 1, EVENT_SOURCE_ROLE).toString(), QStringLiteral("osc"));
        QCOMPARE(hidden(*window, 1, EVENT_EXTERNAL_ID_ROLE).toString(),
                 QStringLiteral("127.0.0.1"));
        QCOMPARE(window->event_table->item(1, 0)->foreground().color(), QColor("#8ebcff"));
        QVERIFY(!window->timer_running);
        QCOMPARE(window->accumulated_seconds, 120.0);
        QVERIFY(window->used_marker_ids.count(7) == 1);
        QCOMPARE(rx(), 3);

        // The same three events must be in the file by now, without closing the window: the
        // commands themselves save.
        const QJsonObject state = saved_state();
        const QJsonArray events = state.value(QStringLiteral("events")).toArray();
        QCOMPARE(events.size(), 3);
        const QStringList kinds{"start", "marker", "stop"};
        for (int row = 0; row < 3; ++row)
            QCOMPARE(events[row].toObject().value(QStringLiteral("event_kind")).toString(),
                     kinds[row]);
        const QJsonObject intro = events[1].toObject();
        QCOMPARE(intro.value(QStringLiteral("event")).toString(), QStringLiteral("Intro"));
        QCOMPARE(intro.value(QStringLiteral("marker_id")).toInt(), 7);
        QCOMPARE(intro.value(QStringLiteral("event_source")).toString(), QStringLiteral("osc"));
        QCOMPARE(intro.value(QStringLiteral("external_id")).toString(),
                 QStringLiteral("127.0.0.1"));
        QCOMPARE(intro.value(QStringLiteral("timer_time")).toString(), QStringLiteral("00:01:05"));
        QCOMPARE(state.value(QStringLiteral("used_marker_ids")).toArray(), (QJsonArray{7}));
        QCOMPARE(state.value(QStringLiteral("osc_port")).toInt(), port);
    }

    // Reset and clear sent over OSC must act without a dialog, since nobody may be at the screen
    // to answer one.
    void reset_and_clear_from_osc_ask_no_question()
    {
        window = make_window(clock, &port);
        show_window();
        bool question_asked = false;
        // Should a question appear after all, it is noted and cancelled, so the test fails on the
        // flag instead of hanging in the dialog's own event loop.
        on_next_modal([&question_asked](QWidget *modal) {
            question_asked = true;
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                box->button(QMessageBox::Cancel)->click();
        });
        send(OscMessage("/start"));
        QTRY_COMPARE(window->event_table->rowCount(), 1);
        clock.advance(10);
        send(OscMessage("/mark"));
        // Sent straight after the mark with no wait between them: the clock stands still, so both
        // are handled at 10 s whenever they arrive.
        send(OscMessage("/reset"));
        QTRY_COMPARE(window->event_table->rowCount(), 3);
        QCOMPARE(event_names(*window), (QStringList{"Start", "Marker 1", "Reset"}));
        QVERIFY(!window->timer_running);
        // Reset stops the stopwatch but keeps the 10 s already played in the total. The clear
        // below sets that total to 0 and forgets the used marker numbers.
        QCOMPARE(window->total_playing_seconds, 10.0);

        send(OscMessage("/clear"));
        QTRY_COMPARE(window->event_table->rowCount(), 0);
        QVERIFY(!question_asked);
        QCOMPARE(window->total_playing_seconds, 0.0);
        QVERIFY(window->used_marker_ids.empty());
        QCOMPARE(saved_state().value(QStringLiteral("events")).toArray().size(), 0);
        // Numbering starts again after the clear.
        send(OscMessage("/mark"));
        QTRY_COMPARE(window->event_table->rowCount(), 1);
        QCOMPARE(cell(*window, 0, 0), QStringLiteral("Marker 1"));
    }

    // Commands that pile up while the window is busy are worked off in
    // turns: the event loop (a due timer here, repaints in the program) gets
    // its turn long before the last of them, every one still becomes its
    // row and its save, in the order sent.
    void a_pile_of_commands_leaves_the_window_responsive()
    {
        int with_port = 0;
        window = make_window(clock, &with_port);
        port = with_port;
        show_window();
        constexpr int MARKERS = 300; // each one saves the file
        std::thread worker([this] {
            // As the receive thread hands them over, all before the window
            // looks at any.
            for (int i = 0; i < MARKERS; ++i)
                Q_EMIT window->osc_signals->mark(QStringLiteral("127.0.0.1"),
                                                 {QStringLiteral("Cue %1").arg(i)});
        });
        // The main thread waits here without running its event loop, so no command can be worked
        // off before the count below is taken: all 300 are still waiting.
        worker.join();
        QCOMPARE(window->osc_commands->waiting(), std::size_t{MARKERS});
        int rows_when_timer_fired = -1;
        // Due at once, but it can fire only when the event loop gets a turn. The row count it
        // records tells how much of the pile was handled before that.
        QTimer::singleShot(0, this,
                           [&] { rows_when_timer_fired = window->event_table->rowCount(); });
        // Far longer than the default wait, because 300 rows also mean 300 saves.
        QTRY_COMPARE_WITH_TIMEOUT(window->event_table->rowCount(), MARKERS, 60000);
        // Still -1 would mean that the timer never got its turn while the pile was worked off.
        QVERIFY(rows_when_timer_fired >= 0);
        // The limit is 150 of the 300 rows. Handling the whole pile in one go would give 300 here.
        QVERIFY2(rows_when_timer_fired < MARKERS / 2,
                 qPrintable(QString::number(rows_when_timer_fired)));
        for (int i = 0; i < MARKERS; ++i)
            QCOMPARE(cell(*window, i, 0), QStringLiteral("Cue %1").arg(i));
        const QJsonArray saved = saved_state().value(QStringLiteral("events")).toArray();
        QCOMPARE(saved.size(), MARKERS);
        QCOMPARE(saved.last().toObject().value(QStringLiteral("event")).toString(),
                 QStringLiteral("Cue %1").arg(MARKERS - 1));
    }

    void bundle_with_future_time_tag_is_not_held_back()
    {
        window = make_window(clock, &port);
        show_window();
        // A minute ahead: the rows arrive long before that.
        const QByteArray bundle = OscBundle(osc_timetag_in(60.0))
                                      .add(OscMessage("/mark").string(QStringLiteral("Act 1")))
                                      .add(OscMessage("/mark").string(QStringLiteral("Act 2")))
                                      .add(OscMessage("/mark").int32(9))
                                      .bytes();
        QVERIFY(sender->send(static_cast<quint16>(port), bundle));
        // The wait gives up after Qt's default five seconds, well short of the 60 s in the time
        // tag, so a receiver that held the bundle back would fail here.
        QTRY_COMPARE(window->event_table->rowCount(), 3);
        QCOMPARE(event_names(*window), (QStringList{"Act 1", "Act 2", "Marker 9"}));
        // Messages are counted, not datagrams: one bundle with three marks adds 3.
        QCOMPARE(rx(), 3);
    }

    void disarmed_commands_are_counted_but_change_nothing()
    {
        window = make_window(clock, &port);
        show_window();
        QVERIFY(window->osc_armed_checkbox->isChecked());
        // With the file gone, any text read after the click must come from a save made by the
        // click.
        remove_state_files();
        QTest::mouseClick(window->osc_armed_checkbox, Qt::LeftButton);
        QVERIFY(!window->osc_armed_checkbox->isChecked());
        QVERIFY(!read_state_text().isEmpty()); // the switch's change was saved
        QCOMPARE(status(),
                 listening_line(port, QStringLiteral("DISARMED"), 0, QStringLiteral("--:--:--")));

        send(OscMessage("/clear"));
        send(OscMessage("/start"));
        send(OscMessage("/mark").int32(3));
        // The count is the one visible sign that the disarmed commands arrived, so it is what the
        // test waits for.
        QTRY_COMPARE(rx(), 3);

        // Repaints the label and tooltip now, without waiting for the health timer.
        window->check_osc_health();
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))
                    .match(last_packet())
                    .hasMatch());
        QCOMPARE(status(), listening_line(port, QStringLiteral("DISARMED"), 3, last_packet()));
        QCOMPARE(tooltip(), packets_tooltip(last_packet(), 0));

        // Armed again, the next command works. It is handled after the three
        // above, so anything they had set off would show by now.
        QTest::mouseClick(window->osc_armed_checkbox, Qt::LeftButton);
        QCOMPARE(status(), listening_line(port, QStringLiteral("LISTENING"), 3, last_packet()));
        send(OscMessage("/mark").string(QStringLiteral("Armed")));
        QTRY_COMPARE(rx(), 4);
        QTRY_COMPARE(window->event_table->rowCount(), 1);
        QCOMPARE(event_names(*window), QStringList{QStringLiteral("Armed")});
        // The marker gets id 1, so the refused marks and clear before it left the numbering
        // untouched. That the stopwatch is not running shows the same for the refused start.
        QCOMPARE(hidden(*window, 0, MARKER_ID_ROLE).toLongLong(), 1);
        QVERIFY(!window->timer_running);
    }

    void status_line_and_packets_tooltip()
    {
        window = make_window(clock, &port);
        show_window();
        QCOMPARE(status(),
                 listening_line(port, QStringLiteral("LISTENING"), 0, QStringLiteral("--:--:--")));
        QCOMPARE(tooltip(), packets_tooltip(QStringLiteral("--:--:--"), 0));
        QCOMPARE(tooltip().split(QLatin1Char('\n')).size(), 3);

        send(OscMessage("/mark"));
        // Sent between two marks, so by the time the second mark has its row this one has been
        // received too and would show in the count.
        send(OscMessage("/not/ours")); // not counted
        send(OscMessage("/mark"));
        QTRY_COMPARE(window->event_table->rowCount(), 2);
        window->check_osc_health();
        QCOMPARE(rx(), 2);
        QCOMPARE(status(), listening_line(port, QStringLiteral("LISTENING"), 2, last_packet()));
        QCOMPARE(tooltip(), packets_tooltip(last_packet(), 0));
    }

    // Steps the fake clock through failure, waiting and recovery, calling the health check by hand
    // so that each attempt can be counted.
    void port_held_at_start_up_is_retried_every_five_seconds()
    {
        QUdpSocket holder;
        const int held = free_udp_port();
        // Held exclusively from before the window exists, so that its very first bind fails.
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, static_cast<quint16>(held),
                            QAbstractSocket::DontShareAddress));
        start_window_on(held);
        // A tick of the real timer would make an attempt of its own and upset the error counts
        // below.
        window->osc_health_timer->stop(); // the checks are driven by hand

        QCOMPARE(status(), stopped_line(held, 0));
        QCOMPARE(tooltip(), in_use_error(held));
        // Wanted but not alive is the state in which the health check tries a restart.
        QVERIFY(window->osc_receiver->should_be_running());
        QVERIFY(!window->osc_receiver->is_alive());
        QCOMPARE(diagnostics().error_count, 1);

        // The first start failed, so the first check tries again at once.
        StdoutCapture capture;
        window->check_osc_health();
        // The capture ends before the comparisons, so that it holds just what the check printed.
        const QString printed = capture.finish();
        // The check that makes the failed attempt paints the OSC ERROR form; the next one goes
        // back to the stopped line.
        QCOMPARE(status(), QStringLiteral("OSC ERROR • port %1 is already in use").arg(held));
        QCOMPARE(printed, QStringLiteral("[OSC] ") + in_use_error(held) + QLatin1Char('\n'));
        QCOMPARE(diagnostics().error_count, 2);

        // The next ticks repaint the stopped line and wait out the 5 s.
        clock.advance(1);
        window->check_osc_health();
        QCOMPARE(status(), stopped_line(held, 0));
        QCOMPARE(tooltip(), in_use_error(held));
        holder.close();
        clock.advance(3.5);
        // The port is free by now, but only 1 + 3.5 = 4.5 s have passed since the last attempt.
        // The error count staying at 2 and the receiver staying down show that no attempt was
        // made.
        window->check_osc_health();
        QCOMPARE(status(), stopped_line(held, 0));
        QCOMPARE(diagnostics().error_count, 2);
        QVERIFY(!window->osc_receiver->is_alive());

        // 4.5 + 0.5 = 5.0 s: reaching the limit exactly is enough for the next attempt.
        clock.advance(0.5); // 5 s since the last attempt
        window->check_osc_health();
        QVERIFY(window->osc_receiver->is_alive());
        QCOMPARE(window->_last_osc_recovery_attempt, clock.monotonic);
        QCOMPARE(status(),
                 listening_line(held, QStringLiteral("LISTENING"), 0, QStringLiteral("--:--:--")));
        // The two failed binds stay in the session's error count after the receiver has come up.
        QCOMPARE(tooltip(), packets_tooltip(QStringLiteral("--:--:--"), 2));
        send(OscMessage("/start"));
        QTRY_COMPARE(window->event_table->rowCount(), 1);
    }

    // The same recovery with the window's own timer running, to show that its ticks reach the
    // health check.
    void health_timer_restarts_a_receiver_whose_port_came_free()
    {
        QUdpSocket holder;
        const int held = free_udp_port();
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, static_cast<quint16>(held),
                            QAbstractSocket::DontShareAddress));
        start_window_on(held);
        QCOMPARE(status(), stopped_line(held, 0));
        // The timer's first tick tries again at once and fails.
        QTRY_COMPARE(diagnostics().error_count, 2);
        holder.close();
        // The timer ticks in real time, but the pause between attempts is measured on the fake
        // clock, so without this step no tick would try again.
        clock.advance(5.0);
        QTRY_COMPARE(status(), listening_line(held, QStringLiteral("LISTENING"), 0,
                                              QStringLiteral("--:--:--")));
        QVERIFY(window->osc_receiver->is_alive());
    }

    // Both ways of finishing an edit have to lead to the same restart.
    void port_change_restarts_on_the_new_port_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::newRow("typed and Enter") << true;
        QTest::newRow("value set, editing finished") << false;
    }
    void port_change_restarts_on_the_new_port()
    {
        QFETCH(bool, typed);
        window = make_window(clock, &port);
        show_window();
        send(OscMessage("/start"));
        QTRY_COMPARE(rx(), 1);
        const int old_port = port;
        // Looked up while the receiver still holds the old port, so the two differ.
        const int new_port = free_udp_port();
        QVERIFY(new_port != old_port);

        if (typed) {
            // While the operator is still typing, the repaint shows the typed
            // port, but the receiver stays where it was.
            QSpinBox *field = window->osc_port_spinbox;
            field->setFocus();
            field->selectAll();
            QTest::keyClicks(field, QString::number(new_port));
            // The label takes its port from the field, not from the receiver, which is why it
            // already names the new port while the old one is still bound and still the saved one.
            window->check_osc_health();
            QCOMPARE(status(),
                     listening_line(new_port, QStringLiteral("LISTENING"), 1, last_packet()));
            QVERIFY(!can_bind(old_port));
            QCOMPARE(saved_state().value(QStringLiteral("osc_port")).toInt(), old_port);
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            enter_port(new_port, false);
        }

        // No waiting here: when the edit is finished the old socket is closed, the new one bound,
        // the file saved and the label painted.
        QVERIFY(can_bind(old_port)); // the old socket is closed
        QVERIFY(!can_bind(new_port));
        QCOMPARE(window->osc_receiver->port(), new_port);
        QCOMPARE(saved_state().value(QStringLiteral("osc_port")).toInt(), new_port);
        QCOMPARE(status(), listening_line(new_port, QStringLiteral("LISTENING"), 1, last_packet()));
        port = new_port;
        send(OscMessage("/stop"));
        send(OscMessage("/mark"));
        QTRY_COMPARE(window->event_table->rowCount(), 3);
        QCOMPARE(event_names(*window), (QStringList{"Start", "Stop", "Marker 1"}));
        // One packet before the change and two after it.
        QCOMPARE(rx(), 3); // the count carried over the restart
    }

    void unchanged_port_still_restarts_and_saves()
    {
        window = make_window(clock, &port);
        show_window();
        send(OscMessage("/mark"));
        QTRY_COMPARE(window->event_table->rowCount(), 1);
        // The file and the clock are both changed beforehand so that the results can be told
        // apart: a file that exists again was saved anew, and an attempt time 30 s on belongs to a
        // new start.
        remove_state_files();
        clock.advance(30);
        // The operator enters the field and leaves it without a change.
        window->osc_port_spinbox->setFocus();
        // Losing the focus makes the spin box emit editingFinished even though its value is the
        // same.
        window->event_table->setFocus();
        QCOMPARE(window->_last_osc_recovery_attempt, clock.monotonic); // started again
        QVERIFY(window->osc_receiver->is_alive());
        const QJsonObject state = saved_state();
        QCOMPARE(state.value(QStringLiteral("osc_port")).toInt(), port);
        QCOMPARE(state.value(QStringLiteral("events")).toArray().size(), 1);
        QCOMPARE(rx(), 1);
        send(OscMessage("/mark"));
        QTRY_COMPARE(window->event_table->rowCount(), 2);
        QCOMPARE(rx(), 2);
    }

    // A change to a held port gives up the old one, reports the failure, and leaves the packet
    // count, last packet time and error count to carry on at the next good port.
    void failed_port_change_shows_the_error_and_counters_carry_on()
    {
        window = make_window(clock, &port);
        show_window();
        // Otherwise a tick could retry the held port and add errors the test does not expect.
        window->osc_health_timer->stop();
        send(OscMessage("/start"));
        QTRY_COMPARE(rx(), 1);
        const QString first_packet = last_packet();

        QUdpSocket holder;
        const int held = free_udp_port();
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, static_cast<quint16>(held),
                            QAbstractSocket::DontShareAddress));
        enter_port(held, false);
        // The failed change paints the stopped line with the one packet received earlier, and the
        // unusable port is saved all the same.
        QCOMPARE(status(), stopped_line(held, 1));
        QCOMPARE(tooltip(), in_use_error(held));
        QCOMPARE(saved_state().value(QStringLiteral("osc_port")).toInt(), held);
        QVERIFY(can_bind(port)); // the old socket was closed for the new bind
        QCOMPARE(diagnostics().error_count, 1);

        // A start that fails on its own paints the error in plain words.
        window->start_osc_receiver();
        QCOMPARE(status(), QStringLiteral("OSC ERROR • port %1 is already in use").arg(held));
        QCOMPARE(diagnostics().error_count, 2);

        const int free_port = free_udp_port();
        enter_port(free_port, false);
        // The first packet's count and time are still shown, although a failed change and a failed
        // start lie in between.
        QCOMPARE(status(), listening_line(free_port, QStringLiteral("LISTENING"), 1, first_packet));
        QCOMPARE(tooltip(), packets_tooltip(first_packet, 2));
        // The fixture's port still names the first one, so the new one is given explicitly.
        send(OscMessage("/stop"), free_port);
        QTRY_COMPARE(rx(), 2);
        QTRY_COMPARE(window->event_table->rowCount(), 2);
    }

    void nothing_restarts_once_the_window_is_closing()
    {
        window = make_window(clock, &port);
        show_window();
        // Closing hides the window and stops the receiver, but the object lives on until
        // cleanup(), so its field and its health check can still be used.
        QVERIFY(window->close());
        QVERIFY(!window->osc_receiver->should_be_running());
        QVERIFY(can_bind(port));
        const QString painted = status();

        // Leaving the port field as the window goes away.
        remove_state_files();
        const int other = free_udp_port();
        // Neither saves nor binds: the file stays absent, and both the old and the new port can be
        // bound afterwards.
        enter_port(other, false);
        QVERIFY(read_state_text().isEmpty());
        QVERIFY(!window->osc_receiver->should_be_running());
        QVERIFY(can_bind(other));
        QVERIFY(can_bind(port));

        // Well past the five-second pause, so it cannot be the pause that keeps the check from
        // restarting the receiver.
        clock.advance(60);
        window->check_osc_health();
        QVERIFY(!window->osc_receiver->should_be_running());
        QCOMPARE(status(), painted);
    }

    void health_check_does_nothing_while_closing_even_for_a_failed_receiver()
    {
        QUdpSocket holder;
        const int held = free_udp_port();
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, static_cast<quint16>(held),
                            QAbstractSocket::DontShareAddress));
        start_window_on(held);
        window->osc_health_timer->stop();
        QVERIFY(window->osc_receiver->should_be_running());
        holder.close();
        // Set directly, without close(), so that the receiver is still wanted. The port is free
        // and 60 s have passed, which leaves this flag as the thing that holds the restart back.
        window->_closing = true; // the first step of every close
        clock.advance(60);
        window->check_osc_health();
        QVERIFY(!window->osc_receiver->is_alive());
        // Still the one error from start-up, and the label below is unchanged: the check made no
        // attempt and painted nothing.
        QCOMPARE(diagnostics().error_count, 1);
        QCOMPARE(status(), stopped_line(held, 0));
    }

    void restart_comes_up_armed_on_the_stored_port()
    {
        window = make_window(clock, &port);
        show_window();
        // If the stored port were the default one, the second window could show it without having
        // read the file.
        QVERIFY(port != DEFAULT_OSC_PORT);
        // Disarmed before closing, to show that the switch's position is not carried over to the
        // next run, unlike the port.
        QTest::mouseClick(window->osc_armed_checkbox, Qt::LeftButton);
        QVERIFY(!window->osc_armed_checkbox->isChecked());
        QVERIFY(window->close());
        window.reset();
        QCOMPARE(saved_state().value(QStringLiteral("osc_port")).toInt(), port);

        // Constructed directly on the state the first window left, so that its port comes from
        // that file.
        window = std::make_unique<MainWindow>(clock.clocks());
        show_window();
        QVERIFY(window->osc_armed_checkbox->isChecked());
        QCOMPARE(window->osc_port_spinbox->value(), port);
        QCOMPARE(window->osc_receiver->port(), port);
        QVERIFY(!can_bind(port)); // bound on 0.0.0.0 by the receiver
        QCOMPARE(status(),
                 listening_line(port, QStringLiteral("LISTENING"), 0, QStringLiteral("--:--:--")));
        send(OscMessage("/start"));
        QTRY_COMPARE(window->event_table->rowCount(), 1);
        QCOMPARE(cell(*window, 0, 0), QStringLiteral("Start"));
    }
};

// Supplies main() for this class. The moc output is included below it because a Q_OBJECT class
// defined in a .cpp file needs its generated code in the same file.
CORVANE_TEST_MAIN_WIDGETS(TestOscWindow)
#include "test_osc_window.moc"
