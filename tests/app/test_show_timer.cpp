// The show stopwatch and the event log, driven through the real window.

#include "app/digital_clock_panel.h"
#include "app/history_part.h"
#include "app/mainwindow.h"
#include "show/clock_text.h"
#include "support/test_env.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>

using namespace corvane;
using namespace corvane::test;

// Drives a real MainWindow with simulated clicks and keys, plus a few direct calls that stand for
// OSC traffic, and checks what reaches the event table, its hidden item roles and the saved state
// file. Time comes from a fake clock that moves when a test calls advance(), so elapsed seconds
// are exact and no test waits for them. Qt Test runs init() and cleanup() around every test
// function and every data row, so each starts with no state files, a fresh window and a stopped
// stopwatch. The helpers work only on a shown, active window, because key input goes to whichever
// widget has the focus.
class TestShowTimer : public QObject
{
    Q_OBJECT

    FakeClock clock;
    // Declared after the clock, so that if both die together the window is destroyed first.
    std::unique_ptr<MainWindow> window;

    void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Sends the key where a user's key press would land: to the focused widget, which may be an
    // open cell editor, or to the window when nothing has the focus.
    void key(Qt::Key k)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(target, k);
    }
    // Needs an existing item at the given cell, since the click position is taken from that item's
    // rectangle.
    void double_click_cell(int row, int column)
    {
        const QRect rect =
            window->event_table->visualItemRect(window->event_table->item(row, column));
        // visualItemRect() answers in viewport coordinates, so the mouse events go to the viewport
        // and not to the table around it.
        QWidget *viewport = window->event_table->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, rect.center());
    }
    // The visible columns are 0 for the name, 1 for the time of day, 2 for the stopwatch and 3 for
    // the source.
    QString timer_text(int row) { return cell(*window, row, 2); }
    QString state_snapshot() { return QString::fromUtf8(read_state_text()); }

private Q_SLOTS:
    void init()
    {
        clock = FakeClock();
        // Has to come before the window is made, or rows saved by the preceding test could be
        // loaded into this one.
        remove_state_files();
        window = make_window(clock);
        window->show();
        QApplication::setActiveWindow(window.get());
        // Shortcuts and focus depend on an active window. When this check fails, Qt Test skips the
        // test function instead of running it on an inactive window.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Gives the keys a known first target that is not a button, as a focused button would take
        // Space as a press.
        window->event_table->setFocus();
    }
    void cleanup() { window.reset(); }

    // Runs 12.4 s, then pauses 30 s. Fractions are cut off, so Stop shows 00:00:12, and the pause
    // doesn't count, so Resume shows the same. The third row is called Resume rather than Start
    // because there has been no reset in between.
    void start_stop_resume_rows()
    {
        click(window->start_button);
        clock.advance(12.4);
        click(window->stop_button);
        clock.advance(30);
        click(window->start_button);
        QCOMPARE(event_names(*window), (QStringList{"Start", "Stop", "Resume"}));
        QCOMPARE(timer_text(0), QStringLiteral("00:00:00"));
        QCOMPARE(timer_text(1), QStringLiteral("00:00:12"));
        QCOMPARE(timer_text(2), QStringLiteral("00:00:12"));
        QCOMPARE(hidden(*window, 0, EVENT_KIND_ROLE).toString(), QStringLiteral("start"));
        QCOMPARE(hidden(*window, 1, EVENT_KIND_ROLE).toString(), QStringLiteral("stop"));
        QCOMPARE(hidden(*window, 2, EVENT_KIND_ROLE).toString(), QStringLiteral("resume"));
        QCOMPARE(cell(*window, 1, 3), QString());
        // Rows made by these buttons lack the source, marker and external fields altogether. An
        // invalid QVariant means absent, which differs from a field that is present but empty.
        QVERIFY(!hidden(*window, 1, EVENT_SOURCE_ROLE).isValid());
        QVERIFY(!hidden(*window, 1, MARKER_ID_ROLE).isValid());
        QVERIFY(!hidden(*window, 1, EVENT_EXTERNAL_ID_ROLE).isValid());
    }

    void repeated_start_or_stop_adds_nothing_and_saves_nothing()
    {
        click(window->stop_button); // stopped: nothing
        QCOMPARE(window->event_table->rowCount(), 0);
        click(window->start_button);
        const QByteArray saved = read_state_text();
        // The clock moves on between the snapshots, so a save that wrote a later time would show
        // up as changed bytes.
        clock.advance(3);
        click(window->start_button); // running: nothing, not even a save
        QCOMPARE(window->event_table->rowCount(), 1);
        QCOMPARE(read_state_text(), saved);
        click(window->stop_button);
        const QByteArray after_stop = read_state_text();
        click(window->stop_button);
        QCOMPARE(window->event_table->rowCount(), 2);
        QCOMPARE(read_state_text(), after_stop);
    }

    // Two counters run side by side. After 10 s, Reset sets the stopwatch to 0 but leaves the
    // total at 10. Another 5 s gives 5 on the stopwatch and 15 in total.
    void reset_keeps_total_playing_time()
    {
        click(window->start_button);
        clock.advance(10);
        // Advancing the fake clock repaints nothing by itself, so the display is refreshed by hand
        // before it is read.
        window->update_displays();
        QCOMPARE(window->show_clock->time_text(), QStringLiteral("00:00:10"));
        click(window->reset_button); // repaints at once
        QCOMPARE(window->show_clock->time_text(), QStringLiteral("00:00:00"));
        // This click adds a row, which it would not do on a running stopwatch: Reset also stops
        // it. The row is named Start, not Resume, because nothing has been timed since the reset.
        click(window->start_button);
        clock.advance(5);
        click(window->stop_button);
        QCOMPARE(event_names(*window), (QStringList{"Start", "Reset", "Start", "Stop"}));
        QCOMPARE(timer_text(1), QStringLiteral("00:00:00"));
        QCOMPARE(hidden(*window, 1, EVENT_TIMER_SECONDS_ROLE).toDouble(), 0.0);
        QCOMPARE(hidden(*window, 1, EVENT_TOTAL_PLAYING_SECONDS_ROLE).toDouble(), 10.0);
        QCOMPARE(timer_text(3), QStringLiteral("00:00:05"));
        QCOMPARE(hidden(*window, 3, EVENT_TOTAL_PLAYING_SECONDS_ROLE).toDouble(), 15.0);
        QCOMPARE(window->accumulated_seconds, 5.0);
        QCOMPARE(window->total_playing_seconds, 15.0);
    }

    // Unlike a repeated Start or Stop, a repeated Reset adds a row each time, even with nothing to
    // reset.
    void reset_at_zero_still_logs()
    {
        click(window->reset_button);
        click(window->reset_button);
        QCOMPARE(event_names(*window), (QStringList{"Reset", "Reset"}));
        QCOMPARE(timer_text(1), QStringLiteral("00:00:00"));
    }

    void clock_panels_follow_the_stopwatch()
    {
        click(window->start_button);
        // 3725.9 s is 3600 + 2 * 60 + 5.9, shown as 01:02:05 with the fraction dropped.
        clock.advance(3725.9);
        window->update_displays();
        QCOMPARE(window->show_clock->display->digitCount(), 8);
        QCOMPARE(format_elapsed(window->current_elapsed_seconds()), QStringLiteral("01:02:05"));
        window->update_displays();
        QCOMPARE(window->show_clock->time_text(), QStringLiteral("01:02:05"));
        const QString wall = QDateTime::fromMSecsSinceEpoch(clock.wall_ms)
                                 .toLocalTime()
                                 .toString(QStringLiteral("HH:mm:ss"));
        // Column 1 of the Start row was written over an hour earlier on the fake clock, so it must
        // differ from the present time of day. Eight characters is the length of HH:mm:ss.
        const QString started_at = cell(*window, 0, 1);
        QCOMPARE(started_at.size(), 8);
        QVERIFY(started_at != wall); // the row keeps the time of its event
    }

    // Space depends on the state: it starts when stopped, adds a marker when running and resumes
    // when paused. Escape only acts while the stopwatch runs.
    void keys_drive_the_stopwatch()
    {
        key(Qt::Key_Escape); // stopped: nothing
        QCOMPARE(window->event_table->rowCount(), 0);
        key(Qt::Key_Space); // stopped: start
        QVERIFY(window->timer_running);
        clock.advance(2);
        key(Qt::Key_Space); // running: marker
        QVERIFY(window->timer_running);
        key(Qt::Key_Escape); // running: stop
        QVERIFY(!window->timer_running);
        key(Qt::Key_Space); // paused: resume
        QCOMPARE(event_names(*window), (QStringList{"Start", "Marker 1", "Stop", "Resume"}));
        // The table shows the source in capitals, while the hidden role keeps it in lower case.
        QCOMPARE(cell(*window, 1, 3), QStringLiteral("MANUAL"));
        QCOMPARE(hidden(*window, 1, EVENT_SOURCE_ROLE).toString(), QStringLiteral("manual"));
        QCOMPARE(window->event_table->item(1, 0)->foreground().color(), QColor("#8fd9a8"));
    }

    // With auto-repeat, holding Space would start the show and then pour out markers. The window
    // context lets the keys work whichever widget in the window has the focus.
    void shortcuts_do_not_repeat()
    {
        for (QShortcut *s :
             {window->space_shortcut, window->escape_shortcut, window->backspace_shortcut}) {
            QVERIFY(!s->autoRepeat());
            QCOMPARE(s->context(), Qt::WindowShortcut);
        }
    }

    void mark_button_works_while_stopped_and_numbers_are_reused()
    {
        click(window->mark_button);
        click(window->mark_button);
        click(window->mark_button);
        QCOMPARE(event_names(*window), (QStringList{"Marker 1", "Marker 2", "Marker 3"}));
        QCOMPARE(hidden(*window, 2, MARKER_ID_ROLE).toLongLong(), 3);
        // Row 1 is Marker 2. Deleting it frees the number 2, which the next click takes although 3
        // is still in use, and the new row goes to the end of the table.
        window->event_table->setCurrentCell(1, 0);
        key(Qt::Key_Backspace);
        QCOMPARE(event_names(*window), (QStringList{"Marker 1", "Marker 3"}));
        click(window->mark_button);
        QCOMPARE(cell(*window, 2, 0), QStringLiteral("Marker 2"));
        // A renamed marker keeps its number.
        window->event_table->item(1, 0)->setText(QStringLiteral("Finale"));
        // Finale was Marker 3 and still holds that number, so with 1 and 2 taken as well the next
        // one is 4.
        click(window->mark_button);
        QCOMPARE(cell(*window, 3, 0), QStringLiteral("Marker 4"));
    }

    // Each row gives the OSC arguments, the expected name and the expected number. Without a
    // usable number the marker gets the lowest free one, which is 4 here.
    void osc_marker_numbers_data()
    {
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qlonglong>("number");
        // Markers 1, 2 and 3 are taken before each row.
        QTest::newRow("taken number moves up") << QVariantList{qlonglong(2)} << "Marker 4" << 4LL;
        // Numbers below 1 are not used as marker numbers, so zero and negative values act as if no
        // number had been sent.
        QTest::newRow("zero") << QVariantList{qlonglong(0)} << "Marker 4" << 4LL;
        QTest::newRow("negative") << QVariantList{qlonglong(-5)} << "Marker 4" << 4LL;
        QTest::newRow("free number") << QVariantList{qlonglong(10)} << "Marker 10" << 10LL;
        // The name is trimmed and replaces the default one, while the number is still recorded in
        // the hidden field.
        QTest::newRow("name and number")
            << QVariantList{QStringLiteral("  Intro  "), qlonglong(7)} << "Intro" << 7LL;
        QTest::newRow("empty name") << QVariantList{QString(), qlonglong(7)} << "Marker 7" << 7LL;
        // The first text decides the name. It is blank once trimmed, so the default name is used
        // and Chorus is never considered.
        QTest::newRow("first text wins though blank")
            << QVariantList{QStringLiteral("   "), QStringLiteral("Chorus")} << "Marker 4" << 4LL;
        QTest::newRow("boolean is no number")
            << QVariantList{true, qlonglong(4)} << "Marker 4" << 4LL;
        // If true were read as 1, which is taken, the marker would move up to 4. Getting 8 shows
        // that the boolean was passed over and the search went on to the next argument.
        QTest::newRow("boolean then free number")
            << QVariantList{true, qlonglong(8)} << "Marker 8" << 8LL;
        QTest::newRow("float is no number") << QVariantList{2.5} << "Marker 4" << 4LL;
        QTest::newRow("int32 argument") << QVariantList{int(12)} << "Marker 12" << 12LL;
        // The top of the qint64 range is accepted as it is, without overflow or rounding.
        QTest::newRow("largest number")
            << QVariantList{qlonglong(std::numeric_limits<qint64>::max())}
            << QStringLiteral("Marker %1").arg(std::numeric_limits<qint64>::max())
            << qlonglong(std::numeric_limits<qint64>::max());
        QTest::newRow("no arguments") << QVariantList{} << "Marker 4" << 4LL;
    }
    // Runs once for each row of the data function above, with a new window each time.
    void osc_marker_numbers()
    {
        QFETCH(QVariantList, arguments);
        QFETCH(QString, name);
        QFETCH(qlonglong, number);
        // Takes the numbers 1 to 3, so the OSC marker lands in the fourth row.
        for (int i = 0; i < 3; ++i)
            click(window->mark_button);
        window->handle_osc_mark(QStringLiteral("10.0.0.7"), arguments);
        const int row = window->event_table->rowCount() - 1;
        QCOMPARE(cell(*window, row, 0), name);
        QCOMPARE(hidden(*window, row, MARKER_ID_ROLE).toLongLong(), number);
        QCOMPARE(cell(*window, row, 3), QStringLiteral("OSC"));
        QCOMPARE(hidden(*window, row, EVENT_EXTERNAL_ID_ROLE).toString(),
                 QStringLiteral("10.0.0.7"));
        // The number must also be entered in the set of used ones, or a later marker could be
        // given it again.
        QVERIFY(window->used_marker_ids.contains(number));
    }

    // The second marker finds the largest number taken and there is none above it to move up to,
    // so it gets the lowest free number, 1, instead of overflowing.
    void osc_marker_past_the_largest_number_falls_back()
    {
        const qint64 top = std::numeric_limits<qint64>::max();
        window->handle_osc_mark({}, {qlonglong(top)});
        window->handle_osc_mark({}, {qlonglong(top)});
        QCOMPARE(hidden(*window, 1, MARKER_ID_ROLE).toLongLong(), 1);
        // The sender's address is missing: the field is present and empty.
        QVERIFY(hidden(*window, 1, EVENT_EXTERNAL_ID_ROLE).isValid());
        QCOMPARE(hidden(*window, 1, EVENT_EXTERNAL_ID_ROLE).toString(), QString());
    }

    // A high number sent by OSC does not move the count forward: with 1, 2, 3 and 10 taken, the
    // next marker is 4, not 11.
    void osc_marker_after_free_number_then_mark()
    {
        for (int i = 0; i < 3; ++i)
            click(window->mark_button);
        window->handle_osc_mark({}, {qlonglong(10)});
        click(window->mark_button);
        QCOMPARE(cell(*window, 4, 0), QStringLiteral("Marker 4"));
    }

    void hidden_fields_of_a_new_row()
    {
        // This time passes before the start and must not count: the new row has 61.5 s, not 62.75.
        clock.advance(1.25);
        click(window->start_button);
        clock.advance(61.5);
        // Each std::nullopt leaves a value out. The row then takes its time stamp, stopwatch and
        // total from the current state, and it carries no marker number.
        window->add_event(QStringLiteral("Cue 5"), std::nullopt, std::nullopt, std::nullopt,
                          QStringLiteral("marker"), std::nullopt, std::nullopt, std::nullopt,
                          QStringLiteral("QLab"), QStringLiteral("5"));
        QCOMPARE(hidden(*window, 1, EVENT_TIMESTAMP_ROLE).toLongLong(), clock.wall_ms);
        // The hidden fields keep the fraction that the visible cell drops: 61.5 here, 00:01:01 in
        // column 2.
        QCOMPARE(hidden(*window, 1, EVENT_TIMER_SECONDS_ROLE).toDouble(), 61.5);
        QCOMPARE(hidden(*window, 1, EVENT_TOTAL_PLAYING_SECONDS_ROLE).toDouble(), 61.5);
        QCOMPARE(hidden(*window, 1, EVENT_SOURCE_ROLE).toString(), QStringLiteral("QLab"));
        QCOMPARE(cell(*window, 1, 3), QStringLiteral("QLAB"));
        QCOMPARE(window->event_table->item(1, 3)->foreground().color(), QColor("#d7a4ff"));
        QVERIFY(window->event_table->item(1, 3)->font().bold());
        // Only the name may be edited, as the time of day is a record of the event.
        QVERIFY(!(window->event_table->item(1, 1)->flags() & Qt::ItemIsEditable));
        QVERIFY(window->event_table->item(1, 0)->flags() & Qt::ItemIsEditable);
        QCOMPARE(cell(*window, 1, 2), QStringLiteral("00:01:01"));
        QVERIFY(!hidden(*window, 1, MARKER_ID_ROLE).isValid());
        // The new row is selected and current.
        QCOMPARE(window->event_table->currentRow(), 1);
    }

    void rename_in_place()
    {
        click(window->start_button);
        click(window->mark_button);
        double_click_cell(1, 0);
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(editor);
        // While the editor is open the shortcuts are off. Otherwise the Space typed below would
        // add a marker instead of reaching the text.
        QVERIFY(!window->space_shortcut->isEnabled());
        // Selects the old name so that typing replaces it and does not add to it.
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("Big"));
        QTest::keyClick(editor, Qt::Key_Space);
        QTest::keyClicks(editor, QStringLiteral("Cue"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(cell(*window, 1, 0), QStringLiteral("Big Cue")); // committed queued
        QVERIFY(window->space_shortcut->isEnabled());
        QVERIFY(window->timer_running);
        // Still Start and the marker: the Space typed into the name added no third row.
        QCOMPARE(window->event_table->rowCount(), 2);
        QCOMPARE(hidden(*window, 1, MARKER_ID_ROLE).toLongLong(), 1);
        QVERIFY(state_snapshot().contains(QStringLiteral("\"Big Cue\"")));
    }

    // Escape means stop while the show runs, but with an editor open it must only close the
    // editor, keeping the old name and the running stopwatch.
    void escape_cancels_the_edit_not_the_show()
    {
        click(window->start_button);
        double_click_cell(0, 0);
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("xyz"));
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(window->timer_running);
        QCOMPARE(cell(*window, 0, 0), QStringLiteral("Start"));
        // Waits, because the shortcuts may come back only after the event loop has dealt with the
        // closing editor.
        QTRY_VERIFY(window->escape_shortcut->isEnabled());
        QVERIFY(window->space_shortcut->isEnabled());
    }

    void double_click_on_other_columns_opens_no_editor()
    {
        click(window->mark_button);
        double_click_cell(0, 1);
        QVERIFY(!qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        QVERIFY(window->space_shortcut->isEnabled());
    }

    // A double click with these buttons opens no editor. If the shortcuts were switched off by the
    // click itself, no closing editor would ever switch them on again.
    void only_an_opened_editor_switches_the_shortcuts_off_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::newRow("right") << Qt::RightButton;
        QTest::newRow("middle") << Qt::MiddleButton;
    }
    void only_an_opened_editor_switches_the_shortcuts_off()
    {
        QFETCH(Qt::MouseButton, button);
        click(window->mark_button);
        const QRect rect = window->event_table->visualItemRect(window->event_table->item(0, 0));
        QTest::mouseClick(window->event_table->viewport(), button, {}, rect.center());
        QTest::mouseDClick(window->event_table->viewport(), button, {}, rect.center());
        QVERIFY(!qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        QVERIFY(window->space_shortcut->isEnabled());
        QVERIFY(window->escape_shortcut->isEnabled());
        QVERIFY(window->backspace_shortcut->isEnabled());
        window->event_table->setFocus();
        // Proves by use that the shortcut works: the stopwatch has not run yet, so Space starts
        // it.
        key(Qt::Key_Space);
        QVERIFY(window->timer_running);
    }

    // Covers editors that close without Return or Escape: once because a new row becomes current,
    // once because the edited row is removed.
    void shortcuts_return_when_the_table_closes_the_editor_data()
    {
        QTest::addColumn<bool>("by_clear");
        QTest::newRow("new row takes the current cell") << false;
        QTest::newRow("edited row removed") << true;
    }
    void shortcuts_return_when_the_table_closes_the_editor()
    {
        QFETCH(bool, by_clear);
        click(window->mark_button);
        double_click_cell(0, 0);
        QVERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        QVERIFY(!window->space_shortcut->isEnabled());
        if (by_clear)
            window->clear_show_from_osc();
        else
            window->handle_osc_mark(QStringLiteral("127.0.0.1"), {});
        QTRY_VERIFY(window->space_shortcut->isEnabled());
        QVERIFY(window->escape_shortcut->isEnabled());
        QVERIFY(window->backspace_shortcut->isEnabled());
    }

    // After a deletion the selection stays at the same row index, or moves to the new last row if
    // that index is gone. Deleting row 1 of 3 selects Marker 3, which has moved up; deleting row 2
    // selects Marker 2. A selected value of -1 means that nothing is left to select.
    void delete_selection_rules_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("selected_name");
        QTest::newRow("last row selects new last") << 3 << 2 << 1 << "Marker 2";
        QTest::newRow("middle row selects the one moving up") << 3 << 1 << 1 << "Marker 3";
        QTest::newRow("only row leaves nothing") << 1 << 0 << -1 << "";
    }
    void delete_selection_rules()
    {
        QFETCH(int, rows);
        QFETCH(int, deleted);
        QFETCH(int, selected);
        QFETCH(QString, selected_name);
        for (int i = 0; i < rows; ++i)
            click(window->mark_button);
        window->event_table->setCurrentCell(deleted, 0);
        key(Qt::Key_Backspace);
        QCOMPARE(window->event_table->rowCount(), rows - 1);
        if (selected < 0) {
            QVERIFY(window->event_table->selectedItems().isEmpty());
        } else {
            QCOMPARE(window->event_table->currentRow(), selected);
            QCOMPARE(window->event_table->selectedItems().first()->text(), selected_name);
        }
        // The deletion is saved.
        QCOMPARE(state_snapshot().count(QStringLiteral("\"event\":")), rows - 1);
    }

    // The table is empty, so there is neither a current nor a selected row.
    void delete_with_nothing_current_does_nothing()
    {
        key(Qt::Key_Backspace);
        QCOMPARE(window->event_table->rowCount(), 0);
    }

    // Qt keeps a current row even when nothing is selected. Backspace must go by the selection, or
    // it would delete a row that isn't highlighted.
    void backspace_spares_a_row_that_is_not_selected_data()
    {
        QTest::addColumn<bool>("ctrl_click");
        QTest::newRow("click on the empty area below the rows") << false;
        QTest::newRow("ctrl+click on the selected row") << true;
    }
    void backspace_spares_a_row_that_is_not_selected()
    {
        QFETCH(bool, ctrl_click);
        click(window->mark_button);
        click(window->mark_button);
        QWidget *viewport = window->event_table->viewport();
        const QRect last = window->event_table->visualItemRect(window->event_table->item(1, 0));
        if (ctrl_click) {
            // The newest row is already selected, so a Ctrl+click on it takes it out of the
            // selection.
            QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, last.center());
        } else {
            // One row height under the last row, where the table is empty. The next check makes
            // sure that the point is still inside the viewport, as a click outside would prove
            // nothing.
            const QPoint below(last.center().x(), last.bottom() + last.height());
            QVERIFY(viewport->rect().contains(below));
            QTest::mouseClick(viewport, Qt::LeftButton, {}, below);
        }
        QVERIFY(window->event_table->selectedItems().isEmpty());
        QCOMPARE(window->event_table->currentRow(), 1); // the row Qt would have taken
        const QByteArray saved = read_state_text();
        key(Qt::Key_Backspace);
        QCOMPARE(event_names(*window), (QStringList{"Marker 1", "Marker 2"}));
        QCOMPARE(read_state_text(), saved);
        // Selecting the row again makes Backspace delete it.
        window->event_table->selectRow(1);
        key(Qt::Key_Backspace);
        QCOMPARE(event_names(*window), (QStringList{"Marker 1"}));
    }

    // Row 0 is selected when an OSC marker arrives and takes the selection. Backspace therefore
    // deletes the new Marker 3 and not Marker 1.
    void new_row_takes_the_selection()
    {
        click(window->mark_button);
        click(window->mark_button);
        window->event_table->setCurrentCell(0, 0);
        window->handle_osc_mark(QStringLiteral("127.0.0.1"), {});
        key(Qt::Key_Backspace);
        QCOMPARE(event_names(*window), (QStringList{"Marker 1", "Marker 2"}));
    }

    void clear_question_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
        // -1 is no button value; it tells the test to press Escape instead of clicking an answer.
        QTest::newRow("escape") << -1 << false;
    }
    void clear_question()
    {
        QFETCH(int, answer);
        QFETCH(bool, cleared);
        click(window->start_button);
        clock.advance(4);
        click(window->mark_button);
        click(window->stop_button);
        QString title;
        QString text;
        if (answer < 0) {
            // The answer has to be arranged before the clear button is clicked, since that click
            // does not return until the modal box is closed.
            on_next_modal([&title, &text](QWidget *modal) {
                auto *box = qobject_cast<QMessageBox *>(modal);
                title = box->windowTitle();
                text = box->text();
                // Under it, that the history keeps the log.
                QCOMPARE(box->informativeText(), KEPT_IN_HISTORY_NOTE);
                // With Cancel as the default button, a stray Return cannot clear the show.
                QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
                QTest::keyClick(modal, Qt::Key_Escape);
            });
        } else {
            answer_next_box(QMessageBox::StandardButton(answer), &title, &text);
        }
        click(window->clear_button);
        QCOMPARE(title, QStringLiteral("Clear Show"));
        QCOMPARE(text, QStringLiteral("Clear the complete show history and reset the timer?"));
        if (cleared) {
            QCOMPARE(window->event_table->rowCount(), 0);
            QCOMPARE(window->total_playing_seconds, 0.0);
            QCOMPARE(window->accumulated_seconds, 0.0);
            // The numbers are free again, so the next marker is Marker 1, and the first row after
            // clearing is Start, not Resume.
            QVERIFY(window->used_marker_ids.empty());
            click(window->start_button);
            click(window->mark_button);
            QCOMPARE(event_names(*window), (QStringList{"Start", "Marker 1"}));
        } else {
            // Start, Marker 1 and Stop are all still there, with the 4 s played.
            QCOMPARE(window->event_table->rowCount(), 3);
            QCOMPARE(window->total_playing_seconds, 4.0);
        }
    }

    // Clearing by OSC opens no question, and it works on a running show: the stopwatch stops, and
    // the next start counts as a first one.
    void osc_clear_needs_no_answer()
    {
        click(window->start_button);
        window->clear_show_from_osc();
        QCOMPARE(window->event_table->rowCount(), 0);
        QVERIFY(!window->timer_running);
        QVERIFY(!window->started_since_reset);
    }

    // The slider works in whole percent and the window in fractions of 1, so 35 becomes 0.35. In
    // steps of 1/255 the nearest value is 89/255, about 0.349, hence the tolerance of 0.005.
    void opacity_slider_sets_label_and_window()
    {
        window->opacity_slider->setValue(10); // below range: clamped by the slider
        QCOMPARE(window->opacity_slider->value(), 35);
        QCOMPARE(window->opacity_value_label->text(), QStringLiteral("35%"));
        // The platform keeps the opacity in steps of 1/255.
        QVERIFY(qAbs(window->windowOpacity() - 0.35) < 0.005);
        QVERIFY(state_snapshot().contains(QStringLiteral("\"opacity\": 35")));
    }

    void destroying_an_open_window_with_the_port_field_focused()
    {
        // The field reports finished editing when the dying window hides.
        window->osc_port_spinbox->setFocus();
        QTRY_VERIFY(window->osc_port_spinbox->hasFocus());
        const QByteArray saved = read_state_text();
        // Destroys the window inside the test, so that the file can be compared afterwards. The
        // reset in cleanup() then finds an empty pointer and does nothing.
        window.reset();
        QCOMPARE(read_state_text(), saved);
    }

    // Qt hides a widget when its window flags are changed, so the window has to be shown again,
    // and in the same place.
    void always_on_top_keeps_geometry()
    {
        window->setGeometry(100, 120, 780, 700);
        const QRect before = window->geometry();
        window->always_on_top_checkbox->setChecked(true);
        QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(window->geometry(), before);
        QVERIFY(window->isVisible());
        QVERIFY(state_snapshot().contains(QStringLiteral("\"always_on_top\": true")));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code that moc generates for it is
// included after the class.
CORVANE_TEST_MAIN_WIDGETS(TestShowTimer)
#include "test_show_timer.moc"
