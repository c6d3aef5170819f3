// Saving the whole show to the state file and reading it back at start-up.

#include "app/mainwindow.h"

#include "base/console.h"
#include "show/event_source.h"
#include "show/row_text_cache.h"
#include "show/state_document.h"
#include "show/state_file.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

namespace {

const int HIDDEN_ROLES[] = {MARKER_ID_ROLE,           EVENT_KIND_ROLE,
                            EVENT_TIMESTAMP_ROLE,     EVENT_TIMER_SECONDS_ROLE,
                            EVENT_TOTAL_PLAYING_SECONDS_ROLE, EVENT_SOURCE_ROLE,
                            EVENT_EXTERNAL_ID_ROLE};

QVariant EventRecord::*const HIDDEN_FIELDS[] = {
    &EventRecord::marker_id,          &EventRecord::event_kind,
    &EventRecord::event_timestamp_ms, &EventRecord::timer_seconds,
    &EventRecord::total_playing_seconds, &EventRecord::event_source,
    &EventRecord::external_id};

QString cell_text(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

} // namespace

EventRecord MainWindow::event_record(int row) const
{
    EventRecord record;
    const QTableWidgetItem *event_item = event_table->item(row, 0);
    record.has_event_cell = event_item != nullptr;
    record.event = event_item ? event_item->text() : QString();
    record.clock_time = cell_text(event_table, row, 1);
    record.timer_time = cell_text(event_table, row, 2);
    record.source = cell_text(event_table, row, 3);
    if (event_item) {
        for (size_t i = 0; i < std::size(HIDDEN_ROLES); ++i)
            record.*HIDDEN_FIELDS[i] = event_item->data(HIDDEN_ROLES[i]);
    }
    return record;
}

EventRecords MainWindow::event_records() const
{
    EventRecords records;
    const int rows = event_table->rowCount();
    records.reserve(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row)
        records.push_back(event_record(row));
    return records;
}

void MainWindow::save_state()
{
    if (!event_table)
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
    const int rows = event_table->rowCount();
    std::vector<std::string_view> event_texts;
    event_texts.reserve(static_cast<size_t>(rows));
    std::deque<std::string> unkept; // texts of rows the cache does not keep
    for (int row = 0; row < rows; ++row) {
        if (!event_table->item(row, 0))
            continue; // a row without an Event cell is not written
        const std::string *text = saved_row_texts_ ? saved_row_texts_->find(row) : nullptr;
        if (!text) {
            std::string fresh = state_event_text(event_record(row));
            text = saved_row_texts_ ? saved_row_texts_->store(row, fresh) : nullptr;
            if (!text)
                text = &unkept.emplace_back(std::move(fresh));
        }
        event_texts.emplace_back(*text);
    }
    const std::string text = state_document_text(state, event_texts);

    const QString path = state_file_path();
    if (const auto error =
            write_state_file(path, QByteArray::fromRawData(text.data(),
                                                           static_cast<qsizetype>(text.size())))) {
        print_line(QStringLiteral("Could not save application state: ") + *error);
    }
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
            unreadable_state_copy_ = keep_unreadable_aside(path, QDateTime::currentDateTime());
            if (!unreadable_state_copy_.isEmpty())
                line += QStringLiteral(" (the unreadable file was kept as %1)")
                            .arg(unreadable_state_copy_);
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
    StateReadResult result =
        read_state_document(bytes, WindowGeometry{frame.x(), frame.y(), frame.width(),
                                                  frame.height()});
    if (!result.state) {
        report_unreadable(result.error);
        return;
    }
    LoadedState &loaded = *result.state;

    if (loaded.osc_port)
        osc_port_spinbox->setValue(*loaded.osc_port);

    qlab_enabled = loaded.settings.qlab_enabled;
    eos_enabled = loaded.settings.eos_enabled;
    auto_markers_running_only = loaded.settings.auto_markers_running_only;
    qlab_ip = loaded.settings.qlab_ip;
    qlab_port = loaded.settings.qlab_port;
    eos_ip = loaded.settings.eos_ip;
    eos_include_cue_list = loaded.settings.eos_include_cue_list;
    email_distribution = loaded.settings.email_distribution;

    if (loaded.opacity) {
        {
            const QSignalBlocker blocker(opacity_slider);
            opacity_slider->setValue(*loaded.opacity);
        }
        opacity_value_label->setText(QStringLiteral("%1%").arg(*loaded.opacity));
        setWindowOpacity(*loaded.opacity / 100.0);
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

    // A Source cell depends on the row's source alone, and a long log has
    // few different ones: each is made once and copied (data and flags) for
    // the rows that share it.
    std::map<QString, std::unique_ptr<QTableWidgetItem>> source_cells;
    std::unique_ptr<QTableWidgetItem> no_source_cell;
    const auto source_cell = [&](const QVariant &source) -> QTableWidgetItem * {
        std::unique_ptr<QTableWidgetItem> *made = &no_source_cell;
        if (source.isValid()) {
            if (source.typeId() != QMetaType::QString)
                return make_source_item(source);
            made = &source_cells[source.toString()];
        }
        if (!*made)
            made->reset(make_source_item(source));
        return (*made)->clone();
    };

    event_table->setRowCount(0);
    event_table->setRowCount(static_cast<int>(loaded.events.size()));
    int row = 0;
    for (const EventRecord &record : loaded.events) {
        auto *event_item = new QTableWidgetItem(record.event);
        auto *clock_item = new QTableWidgetItem(record.clock_time);
        clock_item->setFlags(clock_item->flags() & ~Qt::ItemIsEditable);
        auto *timer_item = new QTableWidgetItem(record.timer_time);
        timer_item->setFlags(timer_item->flags() & ~Qt::ItemIsEditable);
        for (size_t i = 0; i < std::size(HIDDEN_ROLES); ++i) {
            const QVariant &value = record.*HIDDEN_FIELDS[i];
            if (value.isValid())
                event_item->setData(HIDDEN_ROLES[i], value);
        }
        if (record.event_source.isValid()) {
            if (const auto display = event_source_display(record.event_source))
                event_item->setForeground(QBrush(QColor(display->colour)));
        }
        event_table->setItem(row, 0, event_item);
        event_table->setItem(row, 1, clock_item);
        event_table->setItem(row, 2, timer_item);
        event_table->setItem(row, 3, source_cell(record.event_source));
        ++row;
    }

    rebuild_auto_marker_diagnostics();
    if (event_table->rowCount() > 0)
        select_row(event_table->rowCount() - 1, true);

    {
        const QSignalBlocker blocker(always_on_top_checkbox);
        always_on_top_checkbox->setChecked(loaded.always_on_top);
    }
    if (loaded.always_on_top)
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

} // namespace corvane
