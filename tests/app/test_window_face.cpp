// The window as the hub its parts see: alone it is the whole show timer;
// a held show changes only by edits; an edit goes through the window's own
// log and stopwatch code into the state file; the parts hear of changes in
// the order they were made.

#include "app/mainwindow.h"
#include "app/parts.h"
#include "app/screens_part.h"
#include "show/state_document.h"
#include "support/osc_wire.h"
#include "support/test_env.h"
#include "window_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QUdpSocket>

using namespace corvane;
using namespace corvane::test;

namespace {

// Drives a real MainWindow on a hand-wound clock and looks at the results from outside: the event
// table, public members, signals and the saved state file. Each test builds its window with
// make_window, which first writes a state file naming a free UDP port, then acts through buttons,
// OSC datagrams or apply_edit. Tests that want the bare window pass the hooks made here, whose
// install step does nothing; the others get the usual parts. The fixture resets the clock and
// removes the state file before a test and destroys the window after it, so no show carries over.
WindowHooks without_parts()
{
    WindowHooks hooks;
    hooks.install_parts = [](MainWindow &) {};
    return hooks;
}

// Only the name and the wall time vary. The timer text and both second counts agree on 5 s, which
// also matches the stopwatch sent along with the row.
EventRecord row_named(const QString &name, qint64 at_ms)
{
    EventRecord record;
    record.event = name;
    record.clock_time = QStringLiteral("19:30:00");
    record.timer_time = QStringLiteral("00:00:05");
    record.event_kind = QStringLiteral("marker");
    record.event_timestamp_ms = QVariant::fromValue<qlonglong>(at_ms);
    record.timer_seconds = 5.0;
    record.total_playing_seconds = 5.0;
    return record;
}

} // namespace

class TestWindowFace : public QObject
{
    Q_OBJECT

    FakeClock clock;
    // Declared after the clock so that it is destroyed first: the window's clock functions point
    // into that FakeClock.
    std::unique_ptr<MainWindow> window;
    int port = 0;

    void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    // The datagram reaches the window through the event loop, so a caller has to wait before
    // looking for its effect. The port is known only once make_window has run.
    void send_mark() { QVERIFY(send_udp(static_cast<quint16>(port), OscMessage("/mark").bytes())); }

private Q_SLOTS:
    void init()
    {
        clock = FakeClock();
        remove_state_files();
    }
    void cleanup() { window.reset(); }

    void the_window_alone_is_the_whole_show_timer()
    {
        window = make_window(clock, &port, {}, without_parts());
        window->show();
        QVERIFY(!screens_part(*window) && !history_part(*window) && !web_part(*window) &&
                !feedback_part(*window) && !tracking_part(*window));
        // No part's widgets: the log's title row has its title and EXPORT CSV.
        QCOMPARE(window->findChildren<QPushButton *>(QStringLiteral("exportButton")).size(), 2);
        click(window->start_button);
        clock.advance(3);
        click(window->mark_button);
        send_mark();
        // Start, the clicked mark and the OSC mark make three rows. Only the last comes through
        // the socket, hence the retrying compare; the stop then makes the fourth event in the
        // file.
        QTRY_COMPARE(window->event_table->rowCount(), 3);
        click(window->stop_button);
        const auto state = read_state_document(read_state_text(), {});
        QVERIFY(state.state);
        QCOMPARE(state.state->events.size(), std::size_t{4});
        // A clear with nobody to keep the log still clears it.
        window->clear_show();
        QCOMPARE(window->event_table->rowCount(), 0);
    }

    void a_held_show_changes_only_by_edits()
    {
        window = make_window(clock, &port, {}, without_parts());
        window->show();
        QSignalSpy held(window.get(), &MainWindow::show_held_changed);
        window->set_show_held(true);
        QCOMPARE(held.size(), 1);
        // Four ways an operator or a remote can change the show are tried in turn: start, mark,
        // the space shortcut and OSC.
        click(window->start_button);
        click(window->mark_button);
        window->handle_space_shortcut();
        send_mark();
        // The expected result is that nothing happens, so a retrying compare would pass at once.
        // The fixed wait gives the datagram time to arrive.
        QTest::qWait(200);
        QCOMPARE(window->event_table->rowCount(), 0);
        QCOMPARE(window->event_table->editTriggers(), QAbstractItemView::NoEditTriggers);

        ShowEdit edit;
        edit.rows = ShowEdit::Rows::append;
        edit.events = {row_named(QStringLiteral("Marker 7"), clock.wall_ms)};
        edit.markers_added = {7};
        // A running stopwatch begun at 4995 on a clock that reads 5000, so the elapsed time
        // checked below is 5 s.
        edit.stopwatch = StopwatchValues{true, clock.monotonic - 5.0, 0.0, 0.0, true};
        std::vector<StopwatchChange> changes;
        connect(window.get(), &MainWindow::stopwatch_changed, this,
                [&changes](StopwatchChange change, bool) { changes.push_back(change); });
        window->apply_edit(edit);
        QCOMPARE(event_names(*window), QStringList{QStringLiteral("Marker 7")});
        QVERIFY(window->timer_running);
        QCOMPARE(qRound(window->current_elapsed_seconds()), 5);
        QVERIFY(changes == std::vector<StopwatchChange>{StopwatchChange::started});
        // The edit is saved as the window saves every change.
        const auto state = read_state_document(read_state_text(), {});
        QVERIFY(state.state);
        QCOMPARE(state.state->events.size(), std::size_t{1});
        QVERIFY(state.state->used_marker_ids.count(7));
        // Let go, the operator's buttons work again; marker 7 stays taken.
        window->set_show_held(false);
        QCOMPARE(window->event_table->editTriggers(), QAbstractItemView::DoubleClicked);
        // The new mark gets number 1, not 8: a marker brought by an edit takes its own number out
        // of use without moving the count on.
        click(window->mark_button);
        QCOMPARE(window->event_table->rowCount(), 2);
        QCOMPARE(window->used_marker_ids, (MarkerIdSet{1, 7}));
    }

    void a_whole_show_brings_no_interval_but_a_stop_does()
    {
        window = make_window(clock, &port);
        ScreensPart *screens = screens_part(*window);
        QVERIFY(screens);
        // Gives a stop an interval to count down, so a missing countdown can only come from the
        // kind of edit.
        screens->countdown_settings.interval_length_s = 900;
        ShowEdit whole;
        whole.rows = ShowEdit::Rows::replace_all;
        whole.whole_show = true;
        whole.stopwatch = StopwatchValues{true, clock.monotonic, 0.0, 0.0, true};
        window->apply_edit(whole);
        // The copy is still marked as a whole show, so this goes from running to stopped without
        // counting as a stop made during the show.
        ShowEdit stopped = whole;
        stopped.stopwatch = StopwatchValues{false, std::nullopt, 10.0, 10.0, true};
        window->apply_edit(stopped);
        QVERIFY(!screens->interval_countdown);
        // Runs the stopwatch again, because the last edit must find it running to be a real stop.
        // These two edits leave whole_show at its default.
        ShowEdit running;
        running.stopwatch = StopwatchValues{true, clock.monotonic, 10.0, 10.0, true};
        window->apply_edit(running);
        ShowEdit stop;
        stop.stopwatch = StopwatchValues{false, std::nullopt, 20.0, 20.0, true};
        window->apply_edit(stop);
        QVERIFY(screens->interval_countdown);
    }

    void parts_put_their_widgets_in_their_places()
    {
        window = make_window(clock, &port);
        window->show();
        // The log's title row: the history's hint and SCREENS before EXPORT CSV.
        const QPushButton *screens = screens_part(*window)->screens_button;
        QVERIFY(screens->isVisible());
        // geometry() is relative to a widget's parent, so these comparisons rely on the title
        // row's widgets sharing one.
        QVERIFY(screens->geometry().right() < window->export_button->geometry().left());
        const QLabel *hint = window->findChild<QLabel *>(QStringLiteral("sectionHint"));
        QVERIFY(hint && hint->isVisible());
        QVERIFY(hint->geometry().right() < screens->geometry().left());
        // The countdown strip between the show clock and the transport strip.
        const QWidget *strip = screens_part(*window)->countdown_panel;
        // Mapping both to the window gives them one common origin, whatever their own parents are.
        QVERIFY(strip->mapTo(window.get(), QPoint(0, 0)).y() <
                window->transport_frame->mapTo(window.get(), QPoint(0, 0)).y());
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestWindowFace)
#include "test_window_face.moc"
