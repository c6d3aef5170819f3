// The show stopwatch and the event log.

#include "app/mainwindow.h"

#include "show/clock_text.h"
#include "show/event_source.h"
#include "app/digital_clock_panel.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QKeySequence>
#include <QShortcut>
#include <QTableWidget>

namespace corvane {

void MainWindow::update_displays()
{
    wall_clock->set_time(wall_clock_now());
    // The stopwatch text changes with the whole second only.
    const double elapsed = current_elapsed_seconds();
    const std::int64_t second = whole_seconds(elapsed);
    if (!shown_elapsed_second_ || *shown_elapsed_second_ != second) {
        shown_elapsed_second_ = second;
        show_clock->set_time(format_elapsed(elapsed));
    }
}

double MainWindow::current_elapsed_seconds() const
{
    if (timer_running && start_monotonic)
        return accumulated_seconds + (clocks_.monotonic_seconds() - *start_monotonic);
    return accumulated_seconds;
}

double MainWindow::current_total_playing_seconds() const
{
    if (timer_running && start_monotonic)
        return total_playing_seconds + (clocks_.monotonic_seconds() - *start_monotonic);
    return total_playing_seconds;
}

void MainWindow::start_timer()
{
    if (timer_running)
        return;
    const bool resume = started_since_reset;
    start_monotonic = clocks_.monotonic_seconds();
    timer_running = true;
    started_since_reset = true;
    add_event(resume ? QStringLiteral("Resume") : QStringLiteral("Start"), std::nullopt,
              std::nullopt, std::nullopt,
              resume ? QStringLiteral("resume") : QStringLiteral("start"));
}

void MainWindow::stop_timer()
{
    if (!timer_running)
        return;
    const double segment = clocks_.monotonic_seconds() - start_monotonic.value_or(0.0);
    accumulated_seconds += segment;
    total_playing_seconds += segment;
    timer_running = false;
    start_monotonic.reset();
    add_event(QStringLiteral("Stop"), std::nullopt, std::nullopt, std::nullopt,
              QStringLiteral("stop"));
}

void MainWindow::reset_timer()
{
    if (timer_running && start_monotonic)
        total_playing_seconds += clocks_.monotonic_seconds() - *start_monotonic;
    timer_running = false;
    start_monotonic.reset();
    accumulated_seconds = 0.0;
    started_since_reset = false;
    add_event(QStringLiteral("Reset"), std::nullopt, std::nullopt, std::nullopt,
              QStringLiteral("reset"));
    update_displays();
}

std::int64_t MainWindow::next_marker_id(std::optional<std::int64_t> start_after) const
{
    return corvane::next_marker_id(used_marker_ids, start_after);
}

void MainWindow::drop_local_marker()
{
    const std::int64_t marker_id = next_marker_id();
    used_marker_ids.insert(marker_id);
    add_event(QStringLiteral("Marker %1").arg(marker_id), marker_id, std::nullopt, std::nullopt,
              QStringLiteral("marker"), std::nullopt, std::nullopt, std::nullopt,
              QStringLiteral("manual"));
}

void MainWindow::handle_osc_mark(const QString &sender_ip, const QVariantList &arguments)
{
    const MarkArguments parsed = read_mark_arguments(arguments);
    const std::int64_t marker_id = choose_osc_marker_id(used_marker_ids, parsed.requested_id);
    used_marker_ids.insert(marker_id);
    const QString name =
        parsed.name.isEmpty() ? QStringLiteral("Marker %1").arg(marker_id) : parsed.name;
    add_event(name, marker_id, std::nullopt, std::nullopt, QStringLiteral("marker"), std::nullopt,
              std::nullopt, std::nullopt, QStringLiteral("osc"), sender_ip);
}

QTableWidgetItem *MainWindow::make_source_item(const QVariant &event_source) const
{
    const auto display = event_source_display(event_source);
    auto *item = new QTableWidgetItem(display ? display->label : QString());
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    item->setTextAlignment(Qt::AlignCenter);
    QFont font = item->font();
    font.setBold(true);
    item->setFont(font);
    if (display)
        item->setForeground(QBrush(QColor(display->colour)));
    return item;
}

void MainWindow::add_event(const QString &event_name, std::optional<std::int64_t> marker_id,
                           std::optional<QString> clock_time, std::optional<QString> timer_time,
                           std::optional<QString> event_kind,
                           std::optional<std::int64_t> event_timestamp_ms,
                           std::optional<double> timer_seconds,
                           std::optional<double> total_playing, std::optional<QString> event_source,
                           std::optional<QString> external_id)
{
    // One reading of the wall clock gives both the timestamp and the clock
    // text, so the two never straddle a second boundary.
    const qint64 now_ms = clocks_.wall_ms();
    const std::int64_t timestamp = event_timestamp_ms.value_or(now_ms);
    const double seconds = timer_seconds.value_or(current_elapsed_seconds());
    const double playing = total_playing.value_or(current_total_playing_seconds());
    const QString clock_text =
        clock_time && !clock_time->isEmpty()
            ? *clock_time
            : wall_clock_text_.text(now_ms);
    const QString timer_text =
        timer_time && !timer_time->isEmpty() ? *timer_time : format_elapsed(seconds);

    const int row = event_table->rowCount();
    event_table->insertRow(row);

    auto *event_item = new QTableWidgetItem(event_name);
    auto *clock_item = new QTableWidgetItem(clock_text);
    clock_item->setFlags(clock_item->flags() & ~Qt::ItemIsEditable);
    auto *timer_item = new QTableWidgetItem(timer_text);
    timer_item->setFlags(timer_item->flags() & ~Qt::ItemIsEditable);
    QTableWidgetItem *source_item =
        make_source_item(event_source ? QVariant(*event_source) : QVariant());

    if (marker_id)
        event_item->setData(MARKER_ID_ROLE, QVariant::fromValue<qlonglong>(*marker_id));
    if (event_kind && !event_kind->isEmpty())
        event_item->setData(EVENT_KIND_ROLE, *event_kind);
    event_item->setData(EVENT_TIMESTAMP_ROLE, QVariant::fromValue<qlonglong>(timestamp));
    event_item->setData(EVENT_TIMER_SECONDS_ROLE, seconds);
    event_item->setData(EVENT_TOTAL_PLAYING_SECONDS_ROLE, playing);
    if (event_source && !event_source->isEmpty()) {
        event_item->setData(EVENT_SOURCE_ROLE, *event_source);
        if (const auto display = event_source_display(*event_source))
            event_item->setForeground(QBrush(QColor(display->colour)));
    }
    if (external_id)
        event_item->setData(EVENT_EXTERNAL_ID_ROLE, *external_id);

    {
        // Placing a cell emits itemChanged, whose handler saves (a rename):
        // the new row is saved once, below, when all of it is in place.
        const QSignalBlocker placing(event_table);
        event_table->setItem(row, 0, event_item);
        event_table->setItem(row, 1, clock_item);
        event_table->setItem(row, 2, timer_item);
        event_table->setItem(row, 3, source_item);
    }

    select_row(row, true);
    save_state();
}

void MainWindow::select_row(int row, bool scroll_to_bottom)
{
    QTableWidgetItem *item = event_table->item(row, 0);
    if (item)
        event_table->setCurrentItem(item);
    event_table->selectRow(row);
    if (scroll_to_bottom)
        event_table->scrollToBottom();
    else if (item)
        event_table->scrollToItem(item, QAbstractItemView::EnsureVisible);
}

// The shortcuts go off when an Event editor actually opens, not on the
// double-click: the table opens one for the left button only.
void MainWindow::event_editor_opened()
{
    set_shortcuts_enabled(false);
}

void MainWindow::event_editor_closed()
{
    set_shortcuts_enabled(true);
}

void MainWindow::event_item_changed(QTableWidgetItem *item)
{
    if (item && item->column() == 0)
        save_state();
}

void MainWindow::delete_selected_event()
{
    // Only a row the operator sees highlighted is deleted: the current row
    // stays after a click on the empty area or a Ctrl+click that deselects it.
    const int row = event_table->currentRow();
    if (row < 0 || row >= event_table->rowCount())
        return;
    if (!event_table->selectionModel()->isRowSelected(row, QModelIndex()))
        return;
    if (QTableWidgetItem *item = event_table->item(row, 0)) {
        const QVariant marker = item->data(MARKER_ID_ROLE);
        if (is_integer_field(marker))
            used_marker_ids.erase(marker.toLongLong());
    }
    event_table->removeRow(row);
    const int remaining = event_table->rowCount();
    if (remaining > 0)
        select_row(std::min(row, remaining - 1), false);
    rebuild_auto_marker_diagnostics();
    update_integration_visual_state();
    save_state();
}

void MainWindow::confirm_clear_show()
{
    const auto answer = show_message_box(
        QMessageBox::Warning, QStringLiteral("Clear Show"),
        QStringLiteral("Clear the complete show history and reset the timer?"),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Yes)
        clear_show();
}

void MainWindow::clear_show_from_osc()
{
    clear_show();
}

void MainWindow::clear_show()
{
    timer_running = false;
    start_monotonic.reset();
    accumulated_seconds = 0.0;
    total_playing_seconds = 0.0;
    started_since_reset = false;
    used_marker_ids.clear();
    event_table->setRowCount(0);
    auto_marker_count = 0;
    auto_marker_last_epoch.reset();
    auto_marker_last_id.clear();
    auto_marker_last_source.clear();
    update_displays();
    update_integration_visual_state();
    save_state();
}

void MainWindow::setup_shortcuts()
{
    const auto make = [this](Qt::Key key, void (MainWindow::*action)()) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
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
    for (QShortcut *shortcut : {space_shortcut, escape_shortcut, backspace_shortcut})
        shortcut->setEnabled(enabled);
}

void MainWindow::handle_space_shortcut()
{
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
