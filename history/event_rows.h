#pragma once

// How the history's events table holds a log row: each hidden field as a
// value SQLite keeps in its own kind, and the insert of a performance's rows.

#include "show/event_record.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <vector>

namespace corvane {

// A null text would be bound as NULL; an empty one is a text.
QString column_text(const QString &text);

// A hidden field as the database holds it: NULL for unset, integers,
// finite floating point and texts as themselves, anything else as the JSON
// text of its value in a BLOB (which a text never is).
QVariant column_value(const QVariant &field);
// And back.
QVariant field_value(const QVariant &column);

struct EventRowsInsert
{
    bool ok = true;
    int code = 0;   // SQLite's result code when not ok
    QString reason; // its message
};

// Inserts the rows of performance `performance_id`, positions 0, 1, ... in
// order, inside the transaction the caller holds on `database`. Runs on
// SQLite's own interface through the connection's handle when this program
// links the very SQLite the driver uses (the same version; where the build
// allows it and `native` is true): binding through the driver costs more than
// the insert itself. Otherwise through Qt SQL.
EventRowsInsert insert_event_rows(QSqlDatabase &database, std::int64_t performance_id,
                                  const std::vector<const EventRecord *> &rows, bool native);

// Whether insert_event_rows can take the native way on this connection.
bool native_inserts_available(QSqlDatabase &database);

} // namespace corvane
