// The show stopwatch and the event log.

#include "app/mainwindow.h"

#include "app/digital_clock_panel.h"
#include "show/clock_text.h"

#include <QKeySequence>
#include <QShortcut>
#include <QTableWidget>

namespace corvane {

// Keeps the show stopwatch and the event log in step. Elapsed time is an accumulated sum plus the
// running segment; stopping moves the segment into the sums, and a reset keeps it only in the
// total playing time. Starts, stops, resets and markers all end up in add_event, which completes a
// record from the clocks, appends it to _event_log and saves the state. Local and OSC markers draw
// their ids from used_marker_ids, so that set has to change together with the rows. The displays
// are derived from the same sums in update_displays.
void MainWindow::update_displays()
{
    const QString clock_text = wall_clock_now();
    wall_clock->set_time(clock_text);
    Q_EMIT wall_clock_shown(clock_text);
    // The stopwatch text changes with the whole second only.
    const double elapsed = current_elapsed_seconds();
    const std::int64_t second = whole_seconds(elapsed);
    // The optional is empty before the first pass, so that pass sets the text. After it, two ticks
    // that both give second 12 set it once, while a reset from 12 to 0 differs and shows at once.
    if (!_shown_elapsed_second || *_shown_elapsed_second != second) {
        _shown_elapsed_second = second;
        show_clock->set_time(format_elapsed(elapsed));
        if (timer_running)
            Q_EMIT elapsed_second(elapsed);
    }
    Q_EMIT display_tick();
}

double MainWindow::current_elapsed_seconds() const
{
    const auto segment = running_segment();
    // With 90.0 accumulated and a segment of 5.5 this gives 95.5; without a segment it gives 90.0.
    // Nothing is stored, so the sums change only when the stopwatch stops, resets, clears or
    // loads.
    return segment ? accumulated_seconds + *segment : accumulated_seconds;
}

double MainWindow::current_total_playing_seconds() const
{
    const auto segment = running_segment();
    return segment ? total_playing_seconds + *segment : total_playing_seconds;
}

void MainWindow::start_timer()
{
    // A held show changes only by edits.
    if (_held)
        return;
    if (timer_running)
        return;
    // Read before the flag is set below; read afterwards it would be true for a first start too,
    // and that would be logged as Resume.
    const bool resume = started_since_reset;
    start_monotonic = _clocks.monotonic_seconds();
    timer_running = true;
    started_since_reset = true;
    Q_EMIT stopwatch_changed(StopwatchChange::started, false);
    add_event(resume ? QStringLiteral("Resume") : QStringLiteral("Start"), std::nullopt,
              std::nullopt, std::nullopt,
              resume ? QStringLiteral("resume") : QStringLiteral("start"));
}

void MainWindow::stop_timer()
{
    // A held show changes only by edits.
    if (_held)
        return;
    if (!timer_running)
        return;
    // The segment joins both sums before start_monotonic is cleared, so the Stop row logs the full
    // time: 90.0 accumulated and a segment of 5.5 give a row at 95.5.
    if (const auto segment = running_segment()) {
        accumulated_seconds += *segment;
        total_playing_seconds += *segment;
    }
    timer_running = false;
    start_monotonic.reset();
    Q_EMIT stopwatch_changed(StopwatchChange::stopped, true);
    add_event(QStringLiteral("Stop"), std::nullopt, std::nullopt, std::nullopt,
              QStringLiteral("stop"));
}

void MainWindow::reset_timer()
{
    // A held show changes only by edits.
    if (_held)
        return;
    const bool was_running = timer_running;
    // Only the total keeps the segment. With 90 accumulated, a total of 200 and a segment of 10,
    // the Reset row shows 0 elapsed and 210 total.
    if (const auto segment = running_segment())
        total_playing_seconds += *segment;
    timer_running = false;
    start_monotonic.reset();
    accumulated_seconds = 0.0;
    started_since_reset = false;
    Q_EMIT stopwatch_changed(StopwatchChange::reset, was_running);
    add_event(QStringLiteral("Reset"), std::nullopt, std::nullopt, std::nullopt,
              QStringLiteral("reset"));
    update_displays();
}

std::int64_t MainWindow::next_marker_id(std::optional<std::int64_t> start_after) const
{
    // The corvane:: prefix is needed because the member of the same name hides the free function
    // here.
    return corvane::next_marker_id(used_marker_ids, start_after);
}

void MainWindow::drop_local_marker()
{
    // A held show changes only by edits.
    if (_held)
        return;
    const std::int64_t marker_id = next_marker_id();
    // The id goes into the set before add_event, whose save writes used_marker_ids along with the
    // rows; the other way round the file would hold a marker row without its id.
    used_marker_ids.insert(marker_id);
    add_event(QStringLiteral("Marker %1").arg(marker_id), marker_id, std::nullopt, std::nullopt,
              QStringLiteral("marker"), std::nullopt, std::nullopt, std::nullopt,
              QStringLiteral("manual"));
}

void MainWindow::handle_osc_mark(const QString &sender_ip, const QVariantList &arguments)
{
    // A held show changes only by edits.
    if (_held)
        return;
    const MarkArguments parsed = read_mark_arguments(arguments);
    const std::int64_t marker_id = choose_osc_marker_id(used_marker_ids, parsed.requested_id);
    used_marker_ids.insert(marker_id);
    // A mark without a name is labelled like a local one: id 7 becomes "Marker 7".
    const QString name =
        parsed.name.isEmpty() ? QStringLiteral("Marker %1").arg(marker_id) : parsed.name;
    add_event(name, marker_id, std::nullopt, std::nullopt, QStringLiteral("marker"), std::nullopt,
              std::nullopt, std::nullopt, QStringLiteral("osc"), sender_ip);
}

QTableWidgetItem *MainWindow::make_source_item(const QVariant &event_source) const
{
    return make_source_cell(event_source);
}

// Values left as nullopt are taken from the clocks and the stopwatch at the time of the call. An
// empty clock_time, timer_time, event_kind or event_source counts as left out, but an empty
// external_id is stored. _held is not checked here, so callers do that first.
void MainWindow::add_event(const QString &event_name, std::optional<std::int64_t> marker_id,
                           std::optional<QString> clock_time, std::optional<QString> timer_time,
                           std::optional<QString> event_kind,
                           std::optional<std::int64_t> event_timestamp_ms,
                           std::optional<double> timer_seconds, std::optional<double> total_playing,
                           std::optional<QString> event_source, std::optional<QString> external_id)
{
    // One reading of the wall clock gives both the timestamp and the clock
    // text, so the two never straddle a second boundary.
    const qint64 now_ms = _clocks.wall_ms();
    const std::int64_t timestamp = event_timestamp_ms.value_or(now_ms);
    const double seconds = timer_seconds.value_or(current_elapsed_seconds());
    const double playing = total_playing.value_or(current_total_playing_seconds());
    const QString clock_text =
        clock_time && !clock_time->isEmpty() ? *clock_time : _wall_clock_text.text(now_ms);
    // Formatted from the same seconds that go into the record, so text and number agree unless the
    // caller passes its own text.
    const QString timer_text =
        timer_time && !timer_time->isEmpty() ? *timer_time : format_elapsed(seconds);

    EventRecord record;
    record.event = event_name;
    record.clock_time = clock_text;
    record.timer_time = timer_text;
    if (marker_id)
        record.marker_id = QVariant::fromValue<qlonglong>(*marker_id);
    if (event_kind && !event_kind->isEmpty())
        record.event_kind = *event_kind;
    record.event_timestamp_ms = QVariant::fromValue<qlonglong>(timestamp);
    record.timer_seconds = seconds;
    record.total_playing_seconds = playing;
    if (event_source && !event_source->isEmpty())
        record.event_source = *event_source;
    if (external_id)
        record.external_id = *external_id;
    // The row must be in the log before row_added and save_state, since the save reads its rows
    // from _event_log.
    const int row = _event_log->append(record);
    _event_log->select(row, true);
    Q_EMIT row_added(record);
    save_state();
}

// The shortcuts go off when an Event editor actually opens, not on the
// double-click: the table opens one for the left button only.
void MainWindow::event_editor_opened()
{
    // With the shortcuts on, Space and Backspace typed into an event name could drop a marker or
    // delete the row.
    set_shortcuts_enabled(false);
}

void MainWindow::event_editor_closed()
{
    set_shortcuts_enabled(true);
}

void MainWindow::event_item_changed(QTableWidgetItem *item)
{
    if (item && item->column() == EVENT_COLUMN) {
        Q_EMIT rows_changed();
        save_state();
    }
}

void MainWindow::delete_selected_event()
{
    // A held show changes only by edits.
    if (_held)
        return;
    // Only a row the operator sees highlighted is deleted.
    const std::optional<int> selected = _event_log->selected_row();
    if (!selected)
        return;
    const int row = *selected;
    // Read before the removal, after which the same index means the following row or none. Erasing
    // the id makes it available again to the choice of marker ids.
    const QVariant marker = _event_log->record(row).marker_id;
    if (is_integer_field(marker))
        used_marker_ids.erase(marker.toLongLong());
    _event_log->remove(row);
    Q_EMIT rows_changed();
    const int remaining = _event_log->row_count();
    // The index now belongs to the row that followed. Of 5 rows, deleting row 1 selects row 1
    // again, while deleting row 4 leaves 4 rows and selects row 3. An emptied log selects nothing.
    if (remaining > 0)
        _event_log->select(std::min(row, remaining - 1), false);
    rebuild_auto_marker_diagnostics();
    update_integration_visual_state();
    save_state();
}

void MainWindow::confirm_clear_show()
{
    // A held show changes only by edits.
    if (_held)
        return;
    // The parts say what a clear does for them (the history keeps the log).
    QStringList notes;
    // The notes are joined right after the emit, so slots have to fill the list during it, over a
    // direct connection.
    Q_EMIT clear_question_notes(notes);
    const auto answer = show_message_box(
        QMessageBox::Warning, QStringLiteral("Clear Show"),
        QStringLiteral("Clear the complete show history and reset the timer?"),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel, notes.join(QLatin1Char('\n')));
    if (answer == QMessageBox::Yes) {
        Q_EMIT clearing(QStringLiteral("button"));
        clear_show();
    }
}

void MainWindow::clear_show_from_osc()
{
    // A held show changes only by edits.
    if (_held)
        return;
    // No question is asked on this path. The signal goes out while the old rows and times are
    // still in place, so slots can read the show that is about to go.
    Q_EMIT clearing(QStringLiteral("osc"));
    clear_show();
}

// Unlike a reset, this also zeroes the total playing time and forgets the marker ids. The _held
// check is left to the callers. The save comes last so that the file receives the emptied show.
void MainWindow::clear_show()
{
    timer_running = false;
    start_monotonic.reset();
    accumulated_seconds = 0.0;
    total_playing_seconds = 0.0;
    started_since_reset = false;
    used_marker_ids.clear();
    Q_EMIT stopwatch_changed(StopwatchChange::cleared, false);
    _event_log->assign({});
    Q_EMIT rows_changed();
    set_cue_diagnostics({});
    update_displays();
    update_integration_visual_state();
    Q_EMIT show_replaced();
    save_state();
}

void MainWindow::setup_shortcuts()
{
    const auto make = [this](Qt::Key key, void (MainWindow::*action)()) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        // With auto-repeat, a held Space would start the stopwatch and then drop a marker for
        // every repeat.
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, action);
        return shortcut;
    };
    space_shortcut = make(Qt::Key_Space, &MainWindow::handle_space_shortcut);
    escape_shortcut = make(Qt::Key_Escape, &MainWindow::handle_escape_shortcut);
    backspace_shortcut = make(Qt::Key_Backspace, &MainWindow::delete_selected_event);
}

void MainWindow::set_shortcuts_enabled(bool enabled)
{
    // The pointers are used unchecked, so setup_shortcuts has to run first.
    for (QShortcut *shortcut : {space_shortcut, escape_shortcut, backspace_shortcut})
        shortcut->setEnabled(enabled);
}

void MainWindow::handle_space_shortcut()
{
    // The first Space starts or resumes and later ones drop markers; stopping is left to Escape.
    if (timer_running)
        drop_local_marker();
    else
        start_timer();
}

void MainWindow::handle_escape_shortcut()
{
    if (timer_running)
        stop_timer();
}

} // namespace corvane
