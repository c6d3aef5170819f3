// Saving the whole show to the state file and reading it back at start-up.

#include "app/mainwindow.h"

#include "base/console.h"
#include "show/row_text_cache.h"
#include "show/state_document.h"
#include "show/state_file.h"
#include "show/stopwatch.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

EventRecord MainWindow::event_record(int row) const
{
    return _event_log->record(row);
}

EventRecord MainWindow::event_head(int row) const
{
    return _event_log->head(row);
}

std::optional<EventRecord> MainWindow::last_stopwatch_record() const
{
    const auto row = last_stopwatch_row(
        static_cast<std::size_t>(_event_log->row_count()),
        [this](std::size_t at) { return _event_log->head(static_cast<int>(at)); });
    if (!row)
        return std::nullopt;
    return _event_log->record(static_cast<int>(*row));
}

int MainWindow::row_count() const
{
    return _event_log->row_count();
}

EventRecords MainWindow::event_records() const
{
    return _event_log->records();
}

void MainWindow::save_state()
{
    if (!_event_log)
        return;
    ShowState state;
    state.osc_port = osc_port_spinbox->value();
    state.always_on_top = always_on_top_checkbox->isChecked();
    state.opacity = opacity_slider->value();
    state.accumulated_seconds = current_elapsed_seconds();
    state.total_playing_seconds = current_total_playing_seconds();
    state.started_since_reset = started_since_reset;
    state.used_marker_ids = used_marker_ids;
    state.settings = integration_settings_dict();
    const QRect frame = geometry();
    state.window = WindowGeometry{frame.x(), frame.y(), frame.width(), frame.height()};

    // Each row's text is kept until the row changes (the cache exists from
    // the end of loading on), so a save serializes only the rows that are new
    // or changed since the last one; the rest of the document is written
    // afresh every time.
    const int rows = _event_log->row_count();
    std::vector<std::string_view> event_texts;
    event_texts.reserve(static_cast<size_t>(rows));
    std::deque<std::string> unkept; // texts of rows the cache does not keep
    for (int row = 0; row < rows; ++row) {
        if (!_event_log->has_event_cell(row))
            continue; // a row without an Event cell is not written
        const std::string *text = _saved_row_texts ? _saved_row_texts->find(row) : nullptr;
        if (!text) {
            std::string fresh = state_event_text(_event_log->record(row));
            text = _saved_row_texts ? _saved_row_texts->store(row, fresh) : nullptr;
            if (!text)
                text = &unkept.emplace_back(std::move(fresh));
        }
        event_texts.emplace_back(*text);
    }
    const std::string text = state_document_text(state, event_texts);

    const QString path = state_file_path();
    if (const auto error = write_state_file(
            path, QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())))) {
        print_line(QStringLiteral("Could not save application state: ") + *error);
    }
    Q_EMIT show_saved(event_texts);
}

std::vector<std::string> MainWindow::state_row_texts() const
{
    std::vector<std::string> texts;
    const int rows = _event_log->row_count();
    texts.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        if (!_event_log->has_event_cell(row))
            continue; // as a save writes them
        const std::string *text = _saved_row_texts ? _saved_row_texts->find(row) : nullptr;
        texts.push_back(text ? *text : state_event_text(_event_log->record(row)));
    }
    return texts;
}

void MainWindow::load_state()
{
    const StateFileLocation location = state_file_location();
    if (location.folder_error) {
        // Without its folder the current file cannot be told apart from a
        // missing one, and a show read from the legacy file could not be
        // saved: nothing is read.
        print_line(QStringLiteral("Could not load application state: ") + *location.folder_error);
        return;
    }
    const QString &path = location.path;
    QString source = path;
    if (!QFileInfo::exists(path)) {
        const QString legacy = legacy_state_file_path();
        if (!QFileInfo::exists(legacy))
            return;
        source = legacy;
    }

    const auto report_unreadable = [&](const QString &description) {
        QString line = QStringLiteral("Could not load application state: ") + description;
        // The unreadable file would be overwritten by the first save; keep
        // it aside so nothing the operator recorded is lost silently. The
        // former location is only ever read, so it needs no copy.
        if (source == path) {
            _unreadable_state_copy =
                keep_unreadable_aside(path, QDateTime::fromMSecsSinceEpoch(_clocks.wall_ms()));
            if (!_unreadable_state_copy.isEmpty())
                line += QStringLiteral(" (the unreadable file was kept as %1)")
                            .arg(_unreadable_state_copy);
        }
        print_line(line);
    };

    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        report_unreadable(file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        report_unreadable(file.errorString());
        return;
    }
    const QRect frame = geometry();
    StateReadResult result = read_state_document(
        bytes, WindowGeometry{frame.x(), frame.y(), frame.width(), frame.height()});
    if (!result.state) {
        report_unreadable(result.error);
        return;
    }
    LoadedState &loaded = *result.state;

    if (loaded.osc_port)
        osc_port_spinbox->setValue(*loaded.osc_port);

    set_integration_settings(loaded.settings);

    if (loaded.opacity) {
        {
            const QSignalBlocker blocker(opacity_slider);
            opacity_slider->setValue(*loaded.opacity);
        }
        apply_opacity(*loaded.opacity);
    }

    if (loaded.window)
        setGeometry(loaded.window->x, loaded.window->y, loaded.window->width,
                    loaded.window->height);

    accumulated_seconds = loaded.accumulated_seconds;
    total_playing_seconds = loaded.total_playing_seconds;
    timer_running = false;
    start_monotonic.reset();
    started_since_reset = loaded.started_since_reset;
    used_marker_ids = loaded.used_marker_ids;

    _event_log->assign(loaded.events);
    Q_EMIT rows_changed();
    // The rows hold exactly these records, so the cue diagnostics come from
    // them without reading every row back.
    set_cue_diagnostics(corvane::cue_diagnostics(loaded.events));
    if (const int rows = _event_log->row_count(); rows > 0)
        _event_log->select(rows - 1, true);

    {
        const QSignalBlocker blocker(always_on_top_checkbox);
        always_on_top_checkbox->setChecked(loaded.always_on_top);
    }
    if (loaded.always_on_top)
        apply_always_on_top(true);
}

} // namespace corvane
