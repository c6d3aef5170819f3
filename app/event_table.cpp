#include "app/event_table.h"

#include "show/event_source.h"

#include <QAbstractItemModel>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QSignalBlocker>
#include <QSize>
#include <QTableWidget>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <unordered_map>

namespace corvane {

namespace {

constexpr std::array<int, 7> HIDDEN_ROLES = {MARKER_ID_ROLE,
                                             EVENT_KIND_ROLE,
                                             EVENT_TIMESTAMP_ROLE,
                                             EVENT_TIMER_SECONDS_ROLE,
                                             EVENT_TOTAL_PLAYING_SECONDS_ROLE,
                                             EVENT_SOURCE_ROLE,
                                             EVENT_EXTERNAL_ID_ROLE};

// The colour of the Event cell's text, from the row's source.
std::optional<QColor> event_colour(const QVariant &event_source)
{
    if (!event_source.isValid())
        return std::nullopt;
    if (const auto display = event_source_display(event_source))
        return QColor(display->colour);
    return std::nullopt;
}

QTableWidgetItem *make_event_cell(const EventRecord &record)
{
    auto *item = new QTableWidgetItem(record.event);
    for (size_t i = 0; i < HIDDEN_ROLES.size(); ++i) {
        const QVariant &value = record.*EVENT_HIDDEN_FIELDS[i];
        if (value.isValid())
            item->setData(HIDDEN_ROLES[i], value);
    }
    if (const auto colour = event_colour(record.event_source))
        item->setForeground(QBrush(*colour));
    return item;
}

QTableWidgetItem *make_time_cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Which hidden fields a record holds (one bit each) and whether its Event
// cell is coloured (the bit above them).
unsigned field_mask(const EventRecord &record, bool coloured)
{
    unsigned mask = 0;
    for (size_t i = 0; i < EVENT_HIDDEN_FIELDS.size(); ++i) {
        if ((record.*EVENT_HIDDEN_FIELDS[i]).isValid())
            mask |= 1U << i;
    }
    if (coloured)
        mask |= 1U << EVENT_HIDDEN_FIELDS.size();
    return mask;
}

// Makes Event cells for a bulk fill. A cell's data is a list that grows with
// every field set on it; rows of a show mostly hold the same fields, so a
// pattern cell per set of fields is made once, with a placeholder in each
// place, and copied. The copy shares the pattern's list until its first
// field is set, and then takes one list of the final size, whose places the
// record's values fill. The placeholder is of a type no field holds, so no
// value is ever taken as already in place.
class EventCellMaker
{
public:
    QTableWidgetItem *make(const EventRecord &record)
    {
        const auto colour = event_colour(record.event_source);
        std::unique_ptr<QTableWidgetItem> &pattern =
            _patterns[field_mask(record, colour.has_value())];
        if (!pattern) {
            const QVariant placeholder = QVariant::fromValue(QSize(-1, -1));
            pattern = std::make_unique<QTableWidgetItem>(QString());
            for (size_t i = 0; i < HIDDEN_ROLES.size(); ++i) {
                if ((record.*EVENT_HIDDEN_FIELDS[i]).isValid())
                    pattern->setData(HIDDEN_ROLES[i], placeholder);
            }
            if (colour)
                pattern->setData(Qt::ForegroundRole, placeholder);
        }
        QTableWidgetItem *item = pattern->clone();
        item->setText(record.event);
        for (size_t i = 0; i < HIDDEN_ROLES.size(); ++i) {
            const QVariant &value = record.*EVENT_HIDDEN_FIELDS[i];
            if (value.isValid())
                item->setData(HIDDEN_ROLES[i], value);
        }
        if (colour)
            item->setForeground(QBrush(*colour));
        return item;
    }

private:
    std::unordered_map<unsigned, std::unique_ptr<QTableWidgetItem>> _patterns;
};

// A Source cell depends on the row's source alone, and a long log has few
// different ones: each is made once and copied (data and flags).
class SourceCellMaker
{
public:
    QTableWidgetItem *make(const QVariant &source)
    {
        std::unique_ptr<QTableWidgetItem> *made = &_no_source;
        if (source.isValid()) {
            if (source.typeId() != QMetaType::QString)
                return make_source_cell(source);
            made = &_by_source[source.toString()];
        }
        if (!*made)
            made->reset(make_source_cell(source));
        return (*made)->clone();
    }

private:
    std::map<QString, std::unique_ptr<QTableWidgetItem>> _by_source;
    std::unique_ptr<QTableWidgetItem> _no_source;
};

QString cell_text(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

} // namespace

QTableWidgetItem *make_source_cell(const QVariant &event_source)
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

EventTable::EventTable(QTableWidget *table) : _table(table)
{
}

int EventTable::row_count() const
{
    return _table->rowCount();
}

int EventTable::append(const EventRecord &record)
{
    const int row = _table->rowCount();
    _table->insertRow(row);
    QTableWidgetItem *event_item = make_event_cell(record);
    QTableWidgetItem *clock_item = make_time_cell(record.clock_time);
    QTableWidgetItem *timer_item = make_time_cell(record.timer_time);
    QTableWidgetItem *source_item = make_source_cell(record.event_source);
    // Placing a cell emits itemChanged, which means a rename to the window.
    const QSignalBlocker placing(_table);
    _table->setItem(row, EVENT_COLUMN, event_item);
    _table->setItem(row, CLOCK_COLUMN, clock_item);
    _table->setItem(row, TIMER_COLUMN, timer_item);
    _table->setItem(row, SOURCE_COLUMN, source_item);
    return row;
}

void EventTable::replace(int row, const EventRecord &record)
{
    const QSignalBlocker placing(_table);
    _table->setItem(row, EVENT_COLUMN, make_event_cell(record));
    _table->setItem(row, CLOCK_COLUMN, make_time_cell(record.clock_time));
    _table->setItem(row, TIMER_COLUMN, make_time_cell(record.timer_time));
    _table->setItem(row, SOURCE_COLUMN, make_source_cell(record.event_source));
}

void EventTable::assign(const EventRecords &records)
{
    QAbstractItemModel *model = _table->model();
    const int rows = static_cast<int>(records.size());
    // The rows are made in one go, empty; their removal and insertion are
    // announced as usual.
    _table->setRowCount(0);
    _table->setRowCount(rows);
    if (rows == 0)
        return;
    // Placing a cell emits itemChanged, which means a rename to the window.
    const QSignalBlocker placing(_table);
    {
        // Each cell placed would announce its own change, and every view
        // would look at it; one announcement for all of them follows.
        const QSignalBlocker filling(model);
        EventCellMaker event_cells;
        SourceCellMaker source_cells;
        int row = 0;
        for (const EventRecord &record : records) {
            _table->setItem(row, EVENT_COLUMN, event_cells.make(record));
            _table->setItem(row, CLOCK_COLUMN, make_time_cell(record.clock_time));
            _table->setItem(row, TIMER_COLUMN, make_time_cell(record.timer_time));
            _table->setItem(row, SOURCE_COLUMN, source_cells.make(record.event_source));
            ++row;
        }
    }
    Q_EMIT model->dataChanged(model->index(0, 0), model->index(rows - 1, EVENT_COLUMNS - 1));
}

EventRecord EventTable::record(int row) const
{
    EventRecord record;
    const QTableWidgetItem *event_item = _table->item(row, EVENT_COLUMN);
    record.has_event_cell = event_item != nullptr;
    record.event = event_item ? event_item->text() : QString();
    record.clock_time = cell_text(_table, row, CLOCK_COLUMN);
    record.timer_time = cell_text(_table, row, TIMER_COLUMN);
    record.source = cell_text(_table, row, SOURCE_COLUMN);
    if (event_item) {
        for (size_t i = 0; i < HIDDEN_ROLES.size(); ++i)
            record.*EVENT_HIDDEN_FIELDS[i] = event_item->data(HIDDEN_ROLES[i]);
    }
    return record;
}

EventRecords EventTable::records() const
{
    EventRecords all;
    const int rows = _table->rowCount();
    all.reserve(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row)
        all.push_back(record(row));
    return all;
}

EventRecord EventTable::head(int row) const
{
    EventRecord record;
    const QTableWidgetItem *event_item = _table->item(row, EVENT_COLUMN);
    record.has_event_cell = event_item != nullptr;
    if (event_item) {
        record.event = event_item->text();
        record.event_kind = event_item->data(EVENT_KIND_ROLE);
    }
    return record;
}

bool EventTable::has_event_cell(int row) const
{
    return _table->item(row, EVENT_COLUMN) != nullptr;
}

std::optional<int> EventTable::selected_row() const
{
    const int row = _table->currentRow();
    if (row < 0 || row >= _table->rowCount())
        return std::nullopt;
    if (!_table->selectionModel()->isRowSelected(row, QModelIndex()))
        return std::nullopt;
    return row;
}

void EventTable::remove(int row)
{
    _table->removeRow(row);
}

void EventTable::select(int row, bool scroll_to_bottom)
{
    QTableWidgetItem *item = _table->item(row, EVENT_COLUMN);
    if (item)
        _table->setCurrentItem(item);
    _table->selectRow(row);
    if (scroll_to_bottom)
        _table->scrollToBottom();
    else if (item)
        _table->scrollToItem(item, QAbstractItemView::EnsureVisible);
}

} // namespace corvane
