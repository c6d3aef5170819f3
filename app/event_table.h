#pragma once

// The event log's table seen as rows of records. EventTable owns no data: the
// QTableWidget stays the log's only store, and this is the one place that
// knows its columns and the item roles of the hidden fields.

#include "show/event_record.h"

#include <QVariant>
#include <Qt>

#include <optional>

class QTableWidget;
class QTableWidgetItem;

namespace corvane {

// Hidden fields of an event row, kept as item data on its Event cell.
inline constexpr int MARKER_ID_ROLE = Qt::UserRole;                       // 256
inline constexpr int EVENT_KIND_ROLE = Qt::UserRole + 1;                  // 257
inline constexpr int EVENT_TIMESTAMP_ROLE = Qt::UserRole + 2;             // 258
inline constexpr int EVENT_TIMER_SECONDS_ROLE = Qt::UserRole + 3;         // 259
inline constexpr int EVENT_TOTAL_PLAYING_SECONDS_ROLE = Qt::UserRole + 4; // 260
inline constexpr int EVENT_SOURCE_ROLE = Qt::UserRole + 5;                // 261
inline constexpr int EVENT_EXTERNAL_ID_ROLE = Qt::UserRole + 6;           // 262

// The columns of the log, left to right.
enum EventColumn : int {
    EVENT_COLUMN = 0,
    CLOCK_COLUMN,
    TIMER_COLUMN,
    SOURCE_COLUMN,
    EVENT_COLUMNS
};

// A new Source cell for a row's source key: its label, bold and centred, in
// the source's colour; not editable.
QTableWidgetItem *make_source_cell(const QVariant &event_source);

class EventTable
{
public:
    explicit EventTable(QTableWidget *table);

    QTableWidget *widget() const { return _table; }
    int row_count() const;

    // Adds the record as the last row and returns its row. Placing the cells
    // emits no itemChanged (it is not a rename).
    int append(const EventRecord &record);
    // Replaces every row with the records, in order: the bulk path for a
    // loaded show. Emits no itemChanged either.
    void assign(const EventRecords &records);

    // The row as plain data; a row without an Event cell has
    // has_event_cell false and no hidden fields.
    EventRecord record(int row) const;
    EventRecords records() const;
    // The row's Event cell alone: has_event_cell, the event text and the
    // kind, read without the rest of the row.
    EventRecord head(int row) const;
    bool has_event_cell(int row) const;

    // The current row, when it is also selected (highlighted): a click on
    // the empty area or a Ctrl+click that deselects it leaves a current row
    // that is not.
    std::optional<int> selected_row() const;
    void remove(int row);
    // Puts the record in place of the row's cells (the row must exist).
    // Emits no itemChanged (it is not the operator's rename).
    void replace(int row, const EventRecord &record);
    // Makes the row current and selected, then scrolls to the bottom or just
    // far enough to show the row.
    void select(int row, bool scroll_to_bottom);

private:
    QTableWidget *_table;
};

} // namespace corvane
