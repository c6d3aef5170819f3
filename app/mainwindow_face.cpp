// What the window offers its parts: the show as a snapshot, its totals, the
// held show and the edits made from outside.

#include "app/mainwindow.h"

#include "show/show_snapshot.h"
#include "show/show_totals.h"
#include "show/snapshot_log.h"
#include "show/stopwatch.h"

#include <QTableWidget>

#include <algorithm>

namespace corvane {

QString MainWindow::wall_clock_text(qint64 wall_ms) const
{
    return _wall_clock_text.text(wall_ms);
}

void MainWindow::set_wall_offset_ms(std::int64_t offset_ms)
{
    // The clocks show it at their next refresh.
    _wall_offset->store(offset_ms, std::memory_order_relaxed);
}

std::int64_t MainWindow::wall_offset_ms() const
{
    return _wall_offset->load(std::memory_order_relaxed);
}

void MainWindow::set_show_held(bool held)
{
    if (held == _held)
        return;
    _held = held;
    // A held log is someone else's: no rename here.
    event_table->setEditTriggers(held ? QAbstractItemView::NoEditTriggers
                                      : QAbstractItemView::DoubleClicked);
    Q_EMIT show_held_changed(held);
    apply_integration_settings();
}

bool MainWindow::show_started() const
{
    return timer_running || started_since_reset || total_playing_seconds > 0.0;
}

void MainWindow::_set_stopwatch(const StopwatchValues &values, bool tell, bool whole_show)
{
    const bool was_running = timer_running;
    const bool was_started = started_since_reset;
    timer_running = values.running;
    start_monotonic = values.running ? values.start_monotonic : std::nullopt;
    accumulated_seconds = values.accumulated_seconds;
    total_playing_seconds = values.total_playing_seconds;
    started_since_reset = values.started_since_reset;
    // The change is told as the buttons would have made it. A whole show
    // only ends an interval: when it stopped is not known here.
    if (!tell)
        return;
    if (const auto change =
            followed_stopwatch_change(was_running, was_started, timer_running, started_since_reset);
        change && (!whole_show || *change != StopwatchChange::stopped))
        Q_EMIT stopwatch_changed(*change, was_running);
}

void MainWindow::apply_edit(const ShowEdit &edit)
{
    bool cue_rows = false;
    switch (edit.rows) {
    case ShowEdit::Rows::keep:
        break;
    case ShowEdit::Rows::replace_all:
        _event_log->assign(edit.events);
        break;
    case ShowEdit::Rows::append:
        for (const EventRecord &record : edit.events) {
            _event_log->append(record);
            const QString source = record.event_source.toString();
            cue_rows =
                cue_rows || source == QLatin1String("qlab") || source == QLatin1String("eos");
        }
        break;
    case ShowEdit::Rows::replace_row:
        if (edit.row >= 0 && edit.row < _event_log->row_count() && !edit.events.empty())
            _event_log->replace(edit.row, edit.events.front());
        break;
    case ShowEdit::Rows::remove_row:
        if (edit.row >= 0 && edit.row < _event_log->row_count())
            _event_log->remove(edit.row);
        break;
    }
    if (edit.used_marker_ids)
        used_marker_ids = *edit.used_marker_ids;
    for (const std::int64_t id : edit.markers_removed)
        used_marker_ids.erase(id);
    used_marker_ids.insert(edit.markers_added.begin(), edit.markers_added.end());
    if (edit.cleared)
        Q_EMIT stopwatch_changed(StopwatchChange::cleared, false);
    // A clear ends the interval whatever the stopwatch does with it.
    if (edit.stopwatch)
        _set_stopwatch(*edit.stopwatch, !edit.cleared, edit.whole_show);
    // Rows from outside (a followed main's too) are not the window's own
    // new row: whoever reads the log reads it again.
    if (edit.rows != ShowEdit::Rows::keep)
        Q_EMIT rows_changed();
    // The cue status line from the rows: all of them after a change that
    // may have taken a cue row away; an append only when it brought one.
    if (edit.rows == ShowEdit::Rows::replace_all)
        set_cue_diagnostics(corvane::cue_diagnostics(edit.events));
    else if (edit.rows != ShowEdit::Rows::keep && (edit.rows != ShowEdit::Rows::append || cue_rows))
        rebuild_auto_marker_diagnostics();
    if (const int rows = _event_log->row_count(); rows > 0 && edit.rows != ShowEdit::Rows::keep)
        _event_log->select(rows - 1, true);
    update_displays();
    update_integration_visual_state();
    if (edit.full_state)
        Q_EMIT show_replaced();
    save_state();
}

std::shared_ptr<const ShowSnapshot> MainWindow::show_snapshot() const
{
    return std::make_shared<const ShowSnapshot>(snapshot_now());
}

ShowSnapshot MainWindow::snapshot_now() const
{
    const int rows = _event_log->row_count();
    EventRecords last_rows;
    last_rows.reserve(static_cast<std::size_t>(std::min(rows, SNAPSHOT_ROWS)));
    for (int row = std::max(0, rows - SNAPSHOT_ROWS); row < rows; ++row)
        last_rows.push_back(_event_log->record(row));
    const ShowTotals totals = show_totals();
    // The stopwatch and the wall clock read together.
    const double seconds = current_elapsed_seconds();
    const qint64 at_ms = _clocks.wall_ms();
    ShowSnapshot snapshot =
        make_show_snapshot(timer_running, seconds, at_ms, last_rows, rows, totals);
    snapshot.live_totals = live_totals(totals, at_ms);
    if (_snapshot_log) {
        snapshot.log =
            _snapshot_log->rows([this](int row) { return snapshot_row(_event_log->record(row)); });
    }
    snapshot.anchors = StopwatchAnchors{timer_running, accumulated_seconds, total_playing_seconds,
                                        started_since_reset, running_segment().value_or(0.0)};
    return snapshot;
}

std::optional<LiveTotals> MainWindow::live_totals(const ShowTotals &totals, qint64 at_ms) const
{
    if (!timer_running)
        return std::nullopt;
    // The running time from the show's start row to now, the playing time
    // as the stopwatch counts it: what the totals would be were the show to
    // end now.
    const int rows = _event_log->row_count();
    const std::size_t start =
        show_start_row(static_cast<std::size_t>(rows),
                       [this](std::size_t row) { return _event_log->head(static_cast<int>(row)); });
    const QVariant start_ms =
        rows > 0 ? _event_log->record(static_cast<int>(start)).event_timestamp_ms : QVariant();
    return LiveTotals{
        is_numeric_field(start_ms)
            ? std::max(0.0, static_cast<double>(at_ms - start_ms.toLongLong()) / 1000.0)
            : static_cast<double>(totals.running_seconds),
        current_total_playing_seconds()};
}

ShowTotals MainWindow::show_totals() const
{
    // From the start row and the last one where those give them (every row
    // the program writes carries its total playing time), so a change in a
    // long show does not read every row; from every row otherwise.
    const int rows = _event_log->row_count();
    if (rows == 0)
        return {};
    const std::size_t start =
        show_start_row(static_cast<std::size_t>(rows),
                       [this](std::size_t row) { return _event_log->head(static_cast<int>(row)); });
    const auto from_ends =
        totals_from_ends(_event_log->record(static_cast<int>(start)), _event_log->record(rows - 1));
    return from_ends ? *from_ends : calculate_export_totals(_event_log->records());
}

} // namespace corvane
