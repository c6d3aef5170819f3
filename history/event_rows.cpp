/*
 * Writes the rows of one performance into the events table and converts hidden fields between
 * their value in memory and the value a column holds. insert_event_rows picks one of two routes,
 * Qt SQL or SQLite's own C interface, and both bind the same statement. The rules for storing a
 * field therefore stand twice, in column_value and in the switch of insert_native, and must change
 * together. field_value undoes them when rows are read. Neither route begins or ends a
 * transaction, so rows inserted before a failing one stay until the caller rolls back.
 */
#include "history/event_rows.h"

#include "history/performance_file.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>

#ifdef CORVANE_HISTORY_NATIVE_SQLITE
#include <sqlite3.h>

#include <cstring>
#endif

namespace corvane {

namespace {

// Both routes bind by place: the id, the position and three texts take 1 to 5, and the hidden
// fields follow from 6 to 12 in the order of EVENT_HIDDEN_FIELDS. That array and this column list
// must keep the same order and length.
const char *const INSERT_EVENT =
    "INSERT INTO events (performance_id, position, event, clock_time, timer_time, marker_id,"
    " event_kind, event_timestamp_ms, timer_seconds, total_playing_seconds, event_source,"
    " external_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Prepares once and binds again for each row, stopping at the first failure. Qt counts places from
// 0, so index runs from 0 to 11 where insert_native uses 1 to 12.
EventRowsInsert insert_with_driver(QSqlDatabase &database, std::int64_t performance_id,
                                   const std::vector<const EventRecord *> &rows)
{
    QSqlQuery query(database);
    if (!query.prepare(QString::fromLatin1(INSERT_EVENT)))
        return {false, query.lastError().nativeErrorCode().toInt(),
                query.lastError().databaseText()};
    const QVariant id = QVariant::fromValue(static_cast<qlonglong>(performance_id));
    for (std::size_t position = 0; position < rows.size(); ++position) {
        const EventRecord &row = *rows[position];
        int index = 0;
        query.bindValue(index++, id);
        query.bindValue(index++, static_cast<qlonglong>(position));
        // These three columns are NOT NULL, so a null QString bound as it is would fail the
        // insert.
        query.bindValue(index++, column_text(row.event));
        query.bindValue(index++, column_text(row.clock_time));
        query.bindValue(index++, column_text(row.timer_time));
        for (const auto field : EVENT_HIDDEN_FIELDS)
            query.bindValue(index++, column_value(row.*field));
        if (!query.exec()) {
            const QSqlError error = query.lastError();
            return {false, error.nativeErrorCode().toInt(),
                    error.databaseText().isEmpty() ? error.text() : error.databaseText()};
        }
    }
    return {};
}

#ifdef CORVANE_HISTORY_NATIVE_SQLITE

// The variant holds the pointer itself, so data() is the address of that pointer and is
// dereferenced once. The connection still belongs to the driver and must not be closed through it.
sqlite3 *handle_of(QSqlDatabase &database)
{
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.data());
}

// The driver's SQLite is the one this program calls: one library, loaded
// once. A copy of its own inside the driver (which some builds of Qt bundle)
// could be of another version; then only the driver is used.
bool same_library(QSqlDatabase &database)
{
    // The query is answered by the library inside the driver, the functions below by the one
    // linked into this program.
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("SELECT sqlite_version(), sqlite_source_id()")) || !query.next())
        return false;
    return query.value(0).toString() == QLatin1String(sqlite3_libversion()) &&
           query.value(1).toString() == QLatin1String(sqlite3_sourceid());
}

int bind_text(sqlite3_stmt *statement, int index, const QString &text)
{
    // The text lives until the statement has run (SQLITE_STATIC).
    static const char16_t empty[] = u"";
    // A null pointer would make SQLite bind NULL, so a null text points at a static empty string
    // instead, in step with column_text.
    const void *data =
        text.isNull() ? static_cast<const void *>(empty) : static_cast<const void *>(text.utf16());
    // The length is in bytes, two for each UTF-16 unit: a text of 3 units passes 6.
    return sqlite3_bind_text16(statement, index, data, static_cast<int>(text.size() * 2),
                               SQLITE_STATIC);
}

EventRowsInsert insert_native(sqlite3 *db, std::int64_t performance_id,
                              const std::vector<const EventRecord *> &rows)
{
    // Reads the connection's latest error, so it has to run before another call on db replaces it.
    const auto failure = [db] {
        return EventRowsInsert{false, sqlite3_errcode(db), QString::fromUtf8(sqlite3_errmsg(db))};
    };
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, INSERT_EVENT, -1, &statement, nullptr) != SQLITE_OK)
        return failure();
    EventRowsInsert result;
    // SQLite reads these bytes in place when the statement runs, so they must outlive the switch
    // that fills them. One slot for each field keeps two JSON values of the same row apart.
    QByteArray blobs[EVENT_HIDDEN_FIELDS.size()];
    for (std::size_t position = 0; position < rows.size() && result.ok; ++position) {
        const EventRecord &row = *rows[position];
        // SQLITE_OK is 0, so rc stays 0 only when every bind succeeded. The combined value is just
        // tested; the code reported comes from failure().
        int rc = sqlite3_bind_int64(statement, 1, performance_id);
        rc |= sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(position));
        rc |= bind_text(statement, 3, row.event);
        rc |= bind_text(statement, 4, row.clock_time);
        rc |= bind_text(statement, 5, row.timer_time);
        for (std::size_t i = 0; i < EVENT_HIDDEN_FIELDS.size(); ++i) {
            const QVariant &field = row.*EVENT_HIDDEN_FIELDS[i];
            const int index = 6 + static_cast<int>(i);
            switch (field.typeId()) {
            case QMetaType::UnknownType:
                rc |= sqlite3_bind_null(statement, index);
                break;
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::Long:
            case QMetaType::Short:
            case QMetaType::SChar:
                rc |= sqlite3_bind_int64(statement, index, field.toLongLong());
                break;
            case QMetaType::Double:
                // SQLite would store NaN as NULL, so values that are not finite fall through to
                // the JSON branch.
                if (std::isfinite(field.toDouble())) {
                    rc |= sqlite3_bind_double(statement, index, field.toDouble());
                    break;
                }
                [[fallthrough]];
            default:
                if (field.typeId() == QMetaType::QString) {
                    rc |= bind_text(statement, index,
                                    *static_cast<const QString *>(field.constData()));
                } else {
                    blobs[i] = hidden_value_json(field);
                    rc |= sqlite3_bind_blob(statement, index, blobs[i].constData(),
                                            static_cast<int>(blobs[i].size()), SQLITE_STATIC);
                }
                break;
            }
        }
        // An INSERT yields no rows, so SQLITE_DONE is its success.
        if (rc != SQLITE_OK || sqlite3_step(statement) != SQLITE_DONE)
            result = failure();
        // A statement that has been stepped must be reset before it takes new values. Every place
        // is bound again for the next row, so nothing carries over.
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    return result;
}

#endif

} // namespace

QString column_text(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// Integer widths merge into one 64-bit kind: an Int 7 is stored as 7 and comes back as a qint64.
// Types not listed, such as bool, go through JSON.
QVariant column_value(const QVariant &field)
{
    switch (field.typeId()) {
    case QMetaType::UnknownType:
        return {};
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::SChar:
        return QVariant::fromValue(static_cast<qlonglong>(field.toLongLong()));
    case QMetaType::Double:
        if (std::isfinite(field.toDouble()))
            return field;
        return hidden_value_json(field);
    case QMetaType::QString:
        return column_text(*static_cast<const QString *>(field.constData()));
    default:
        return hidden_value_json(field);
    }
}

QVariant field_value(const QVariant &column)
{
    if (column.isNull())
        return {};
    switch (column.typeId()) {
    case QMetaType::LongLong:
        return QVariant::fromValue(static_cast<qint64>(column.toLongLong()));
    // column_value makes a byte array only for JSON, so a BLOB can be parsed without a further
    // mark.
    case QMetaType::QByteArray:
        return hidden_value_from_json(column.toByteArray());
    default:
        return column;
    }
}

bool native_inserts_available(QSqlDatabase &database)
{
#ifdef CORVANE_HISTORY_NATIVE_SQLITE
    return handle_of(database) && same_library(database);
#else
    Q_UNUSED(database);
    return false;
#endif
}

EventRowsInsert insert_event_rows(QSqlDatabase &database, std::int64_t performance_id,
                                  const std::vector<const EventRecord *> &rows, bool native)
{
#ifdef CORVANE_HISTORY_NATIVE_SQLITE
    // Only the handle is checked here, not the library's version, so `native` must come from
    // native_inserts_available for this same connection.
    if (native) {
        if (sqlite3 *db = handle_of(database))
            return insert_native(db, performance_id, rows);
    }
#else
    Q_UNUSED(native);
#endif
    return insert_with_driver(database, performance_id, rows);
}

} // namespace corvane
