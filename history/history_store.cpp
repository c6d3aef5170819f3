/*
 * Keeps performances in an SQLite database, with a pending folder beside it for those the database
 * could not take. The calls that read or change the history open the database when it is closed,
 * and after a fault they close it, so the next call starts on a new connection; a corrupt file is
 * renamed and a new one begun. open() also takes in pending files and journals left behind, and
 * keep() writes a pending file when its insert fails. The performance's key makes this repeatable:
 * insert() answers with the present id when the key is already stored. A store has one connection
 * and must be used from one thread.
 */
#include "history/history_store.h"

#include "base/save_file.h"
#include "history/event_rows.h"
#include "history/performance_file.h"
#include "show/event_source.h"
#include "show/state_document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>

namespace corvane {

namespace {

const QString DATABASE_NAME = QStringLiteral("history.sqlite");
const QString PENDING_NAME = QStringLiteral("pending");

// SQLite's primary result codes that tell the faults apart.
constexpr int SQLITE_PERM = 3;
constexpr int SQLITE_BUSY = 5;
constexpr int SQLITE_LOCKED = 6;
constexpr int SQLITE_READONLY = 8;
constexpr int SQLITE_CORRUPT = 11;
constexpr int SQLITE_FULL = 13;
constexpr int SQLITE_CANTOPEN = 14;
constexpr int SQLITE_AUTH = 23;
constexpr int SQLITE_NOTADB = 26;

// Sorts a fault by its SQLite code. Without a code, or with one not listed, the kind is the
// caller's `otherwise`. The kind matters beyond the message: corrupt makes the callers move the
// database aside.
HistoryProblem problem_for(std::optional<int> result_code, QString reason,
                           HistoryProblem::Kind otherwise)
{
    reason = reason.trimmed();
    if (reason.isEmpty())
        reason = QStringLiteral("unknown database error");
    HistoryProblem::Kind kind = otherwise;
    if (result_code) {
        // SQLite keeps the primary code in the low byte: 267 & 0xff is 11, so that extended code
        // counts as SQLITE_CORRUPT.
        switch (*result_code & 0xff) { // the primary code of an extended one
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            kind = HistoryProblem::Kind::locked;
            break;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            kind = HistoryProblem::Kind::corrupt;
            break;
        case SQLITE_FULL:
            kind = HistoryProblem::Kind::full;
            break;
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_AUTH:
            kind = HistoryProblem::Kind::unopenable;
            break;
        default:
            break;
        }
    }
    return HistoryProblem{kind, reason};
}

HistoryProblem problem_of(const QSqlError &error, HistoryProblem::Kind otherwise)
{
    // Qt gives the code as text. Text that is not a number, such as an empty one, must not be read
    // as code 0, so it is passed on as no code.
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    const QString reason =
        error.databaseText().trimmed().isEmpty() ? error.text() : error.databaseText();
    return problem_for(ok ? std::optional<int>(code) : std::nullopt, reason, otherwise);
}

// The set is ordered, so the text is too: ids 7 and 3 become [3,7], and an empty set becomes [].
QString marker_ids_text(const std::set<std::int64_t> &ids)
{
    QStringList parts;
    for (const std::int64_t id : ids)
        parts << QString::number(id);
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Reads what marker_ids_text writes and is lenient beyond that: the brackets may be missing and
// parts that are not numbers are skipped, so [3, x,7] gives 3 and 7.
std::set<std::int64_t> marker_ids_from(const QString &text)
{
    std::set<std::int64_t> ids;
    QString inner = text.trimmed();
    if (inner.startsWith(QLatin1Char('[')) && inner.endsWith(QLatin1Char(']')))
        inner = inner.mid(1, inner.size() - 2);
    for (const QString &part : inner.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qlonglong id = part.trimmed().toLongLong(&ok);
        if (ok)
            ids.insert(id);
    }
    return ids;
}

QString stamp(const std::function<QDateTime()> &local_now)
{
    // The clock can be replaced through the options; when it is unset or returns an invalid time,
    // the system's is used.
    QDateTime now = local_now ? local_now() : QDateTime::currentDateTime();
    if (!now.isValid())
        now = QDateTime::currentDateTime();
    return now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// "<path>.unreadable-<stamp>", with "-2", "-3", ... when taken.
QString aside_name(const QString &path, const std::function<QDateTime()> &local_now)
{
    const QString base = path + QStringLiteral(".unreadable-") + stamp(local_now);
    // A name counts as taken when its -wal companion exists too, because set_aside moves the log
    // under the same name. After 1000 taken names the result is empty, which callers treat as
    // unable to move.
    for (int n = 1; n <= 1000; ++n) {
        const QString candidate = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        if (!QFileInfo::exists(candidate) && !QFileInfo::exists(candidate + QStringLiteral("-wal")))
            return candidate;
    }
    return {};
}

// Lowers the text and keeps only a to z and 0 to 9, so "Desk 2" becomes "desk2". The result can be
// empty.
QString safe_name_part(const QString &text)
{
    QString out;
    for (const QChar c : text.toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            out += c;
    }
    return out;
}

// Mirrors history_journal_name and must change with it. The groups are session, time in
// milliseconds (which may be negative), kept by (which may be empty) and key. None of them admits
// an underscore, so the name splits in one way only.
const QRegularExpression &journal_pattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^journal_([0-9a-z-]+)_(-?[0-9]+)_([a-z0-9]*)_([0-9a-z-]+)\\.json$"));
    return pattern;
}

// Gives each store a connection name of its own, since Qt replaces a connection that is added
// under a name already in use. It is atomic because stores may be made on different threads.
std::atomic<int> connection_counter{0};

// The UNIQUE key lets a performance be stored once only. The events table is WITHOUT ROWID, so its
// rows lie in the order of performance_id and position, the order in which load() and load_all()
// ask for them.
const char *const SCHEMA_V1[] = {
    "CREATE TABLE performances ("
    " id INTEGER PRIMARY KEY,"
    " key TEXT NOT NULL UNIQUE,"
    " kept_at_ms INTEGER NOT NULL,"
    " kept_by TEXT NOT NULL,"
    " row_count INTEGER NOT NULL,"
    " running_seconds INTEGER NOT NULL,"
    " playing_seconds INTEGER NOT NULL,"
    " started_at_ms INTEGER,"
    " started_clock_time TEXT NOT NULL,"
    " accumulated_seconds REAL NOT NULL,"
    " total_playing_seconds REAL NOT NULL,"
    " started_since_reset INTEGER NOT NULL,"
    " used_marker_ids TEXT NOT NULL)",
    "CREATE INDEX performances_newest_first ON performances (kept_at_ms DESC, id DESC)",
    // The hidden fields have no declared type, so SQLite keeps every value
    // as it was bound: an integer stays an integer, 3.0 stays floating point.
    "CREATE TABLE events ("
    " performance_id INTEGER NOT NULL REFERENCES performances (id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL,"
    " event TEXT NOT NULL,"
    " clock_time TEXT NOT NULL,"
    " timer_time TEXT NOT NULL,"
    " marker_id, event_kind, event_timestamp_ms, timer_seconds, total_playing_seconds,"
    " event_source, external_id,"
    " PRIMARY KEY (performance_id, position)) WITHOUT ROWID",
};

// Each step takes the schema from its index to the next version; a new
// version adds a step here and never changes an earlier one.
struct Migration
{
    const char *const *statements;
    std::size_t count;
};
// Indexed by the version found in the file: a new file reports 0 and starts with the first step.
const Migration MIGRATIONS[] = {
    {SCHEMA_V1, std::size(SCHEMA_V1)}, // 0 (new file) -> 1
};
// Raising the version without adding a step, or the reverse, fails to compile instead of reading
// past the table.
static_assert(std::size(MIGRATIONS) == HISTORY_SCHEMA_VERSION);

// What the list shows; the performance's own values follow it.
const char *const SUMMARY_COLUMNS =
    "id, key, kept_at_ms, kept_by, row_count, running_seconds, playing_seconds,"
    " started_at_ms, started_clock_time";
// Begins with the nine columns of SUMMARY_COLUMNS in the same order, because summary_from reads
// places 0 to 8 from either query. stored_from reads 9 to 12.
const char *const PERFORMANCE_COLUMNS =
    "id, key, kept_at_ms, kept_by, row_count, running_seconds, playing_seconds,"
    " started_at_ms, started_clock_time, accumulated_seconds, total_playing_seconds,"
    " started_since_reset, used_marker_ids";

PerformanceSummary summary_from(const QSqlQuery &query)
{
    PerformanceSummary summary;
    summary.id = query.value(0).toLongLong();
    summary.key = query.value(1).toString();
    summary.kept_at_ms = query.value(2).toLongLong();
    summary.kept_by = query.value(3).toString();
    summary.row_count = query.value(4).toInt();
    summary.totals = ShowTotals{query.value(5).toLongLong(), query.value(6).toLongLong()};
    // NULL means the start is not known. Reading it as a number would give 0, which is a time of
    // its own.
    if (!query.value(7).isNull())
        summary.started_at_ms = query.value(7).toLongLong();
    summary.started_clock_time = query.value(8).toString();
    return summary;
}

StoredPerformance stored_from(const QSqlQuery &query)
{
    StoredPerformance stored;
    // Fills everything but the rows, which load() and load_all() add from a second query.
    stored.summary = summary_from(query);
    const PerformanceSummary &summary = stored.summary;
    KeptPerformance &performance = stored.performance;
    performance.key = summary.key;
    performance.kept_at_ms = summary.kept_at_ms;
    performance.kept_by = summary.kept_by;
    performance.accumulated_seconds = query.value(9).toDouble();
    performance.total_playing_seconds = query.value(10).toDouble();
    performance.started_since_reset = query.value(11).toLongLong() != 0;
    performance.used_marker_ids = marker_ids_from(query.value(12).toString());
    return stored;
}

// Columns 1.. of an events query: event, clock_time, timer_time and the
// seven hidden fields.
EventRecord row_from(const QSqlQuery &query, int first)
{
    // `first` is the place of the event column: 0 in load(), and 1 in load_all(), whose query puts
    // performance_id in front.
    EventRecord row;
    row.event = query.value(first).toString();
    row.clock_time = query.value(first + 1).toString();
    row.timer_time = query.value(first + 2).toString();
    // Relies on EVENT_COLUMNS listing the hidden fields in the order of EVENT_HIDDEN_FIELDS; the
    // first of them is at first + 3.
    for (std::size_t i = 0; i < EVENT_HIDDEN_FIELDS.size(); ++i)
        row.*EVENT_HIDDEN_FIELDS[i] = field_value(query.value(first + 3 + static_cast<int>(i)));
    // The label is not stored but worked out from event_source, so rows read back show the present
    // wording.
    if (const auto display = event_source_display(row.event_source))
        row.source = display->label;
    return row;
}

// The order is fixed by row_from, which reads by place and not by name.
const char *const EVENT_COLUMNS =
    "event, clock_time, timer_time, marker_id, event_kind, event_timestamp_ms, timer_seconds,"
    " total_playing_seconds, event_source, external_id";

} // namespace

QString history_database_path(const QString &folder)
{
    return folder + QLatin1Char('/') + DATABASE_NAME;
}

QString history_pending_folder(const QString &folder)
{
    return folder + QLatin1Char('/') + PENDING_NAME;
}

// Puts into the name what import_pending later takes from it: time, kept by and key. Session s1,
// time 1000, "Desk 2" and key k-1 give journal_s1_1000_desk2_k-1.json, so an imported journal
// shows "desk2" as who kept it. A session without a letter or digit becomes 0.
QString history_journal_name(const QString &session, const KeptPerformance &performance)
{
    return QStringLiteral("journal_%1_%2_%3_%4.json")
        .arg(safe_name_part(session).isEmpty() ? QStringLiteral("0") : session.toLower())
        .arg(performance.kept_at_ms)
        .arg(safe_name_part(performance.kept_by), performance.key.toLower());
}

// The connection and its state. `open` becomes true only at the end of try_open, so a connection
// that failed halfway does not count as open.
struct HistoryStore::Impl
{
    QString folder;
    HistoryStoreOptions options;
    QString connection;
    bool open = false;
    bool native = false; // rows inserted through SQLite's own interface

    // The false keeps Qt from opening a closed connection just because it is asked for; that would
    // bypass the settings made in try_open.
    QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }

    void close()
    {
        if (!QSqlDatabase::contains(connection))
            return;
        {
            // The inner scope ends this copy before removeDatabase, which warns and leaves queries
            // unusable while a copy is still in use.
            QSqlDatabase database = db();
            database.close();
        }
        QSqlDatabase::removeDatabase(connection);
        open = false;
    }

    QString path() const { return history_database_path(folder); }
    QString pending() const { return history_pending_folder(folder); }

    // Runs a statement that needs no binding; `value`, when given, takes
    // the first column of its first row (null when it has none).
    HistoryProblem exec(const QString &sql, QVariant *value = nullptr)
    {
        QSqlQuery query(db());
        if (!query.exec(sql))
            return problem_of(query.lastError(), HistoryProblem::Kind::failed);
        // A statement without a row leaves an invalid variant, so a caller can tell it from a
        // stored 0.
        if (value)
            *value = query.next() ? query.value(0) : QVariant();
        return {};
    }

    // Opens the file, sets up the connection and brings the schema up to date. A failure can leave
    // the connection registered; open_database closes it.
    HistoryProblem try_open()
    {
        if (!QDir().mkpath(folder))
            return {HistoryProblem::Kind::unopenable,
                    QStringLiteral("cannot create the folder %1").arg(folder)};
        if (QFileInfo(path()).isDir())
            return {HistoryProblem::Kind::unopenable,
                    QStringLiteral("%1 is a folder, not a database").arg(path())};
        {
            QSqlDatabase database =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            database.setDatabaseName(path());
            // With a timeout, a lock held by another connection means a wait of up to that many
            // milliseconds before SQLite reports busy.
            database.setConnectOptions(
                QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busy_timeout_ms));
            if (!database.open())
                return problem_of(database.lastError(), HistoryProblem::Kind::unopenable);
        }
        QVariant value;
        if (auto problem = exec(QStringLiteral("PRAGMA journal_mode=WAL"), &value))
            return problem;
        // SQLite does not report an error when it cannot switch the mode. It answers with the mode
        // in force, so the answer has to be compared.
        if (value.toString().toLower() != QLatin1String("wal"))
            return {HistoryProblem::Kind::unopenable,
                    QStringLiteral("the database cannot keep a write-ahead log")};
        // This setting belongs to the connection, not the file, and has no effect inside a
        // transaction, so it is made at each open and before migrate().
        if (auto problem = exec(QStringLiteral("PRAGMA foreign_keys=ON")))
            return problem;
        if (auto problem = exec(QStringLiteral("PRAGMA user_version"), &value))
            return problem;
        const int version = value.toInt();
        // Refused as unopenable and not as corrupt, so a file with an unknown schema is left in
        // place instead of being moved aside.
        if (version > HISTORY_SCHEMA_VERSION || version < 0)
            return {HistoryProblem::Kind::unopenable,
                    QStringLiteral("the history was made by a newer version of Corvane "
                                   "(schema %1; this one knows up to %2)")
                        .arg(version)
                        .arg(HISTORY_SCHEMA_VERSION)};
        if (version < HISTORY_SCHEMA_VERSION) {
            if (auto problem = migrate(version))
                return problem;
        }
        // Reading the tables finds a database damaged past its first page.
        if (auto problem =
                exec(QStringLiteral("SELECT count(*) FROM performances WHERE row_count >= 0")))
            return problem;
        // Decided once for each connection, as insert_event_rows requires; a connection opened
        // later is tested again.
        QSqlDatabase database = db();
        native = options.native_inserts && native_inserts_available(database);
        open = true;
        return {};
    }

    HistoryProblem migrate(int from)
    {
        // Takes the write lock before the version is read, so no other process can migrate between
        // the reading and the steps.
        if (auto problem = exec(QStringLiteral("BEGIN IMMEDIATE")))
            return problem;
        // Another process may have brought it up to date meanwhile.
        QVariant value;
        if (auto problem = exec(QStringLiteral("PRAGMA user_version"), &value)) {
            exec(QStringLiteral("ROLLBACK"));
            return problem;
        }
        const int now = value.isValid() ? value.toInt() : from;
        // Runs the steps from the version found under the lock. From 0 it runs step 0 and reaches
        // 1; if another process got there first, now is already 1 and nothing runs.
        for (int version = now; version < HISTORY_SCHEMA_VERSION; ++version) {
            const Migration &step = MIGRATIONS[version];
            for (std::size_t i = 0; i < step.count; ++i) {
                if (auto problem = exec(QString::fromLatin1(step.statements[i]))) {
                    exec(QStringLiteral("ROLLBACK"));
                    return problem;
                }
            }
        }
        // The version is written in the same transaction as the tables, so a file never has one
        // without the other.
        if (auto problem =
                exec(QStringLiteral("PRAGMA user_version=%1").arg(HISTORY_SCHEMA_VERSION))) {
            exec(QStringLiteral("ROLLBACK"));
            return problem;
        }
        return exec(QStringLiteral("COMMIT"));
    }

    // Moves a corrupt database (and its write-ahead log) aside; returns its
    // new name, or empty when it could not be moved.
    QString set_aside()
    {
        // The connection has to be closed before the rename, because Windows refuses to rename a
        // file that is open.
        close();
        const QString target = aside_name(path(), options.local_now);
        if (target.isEmpty() || !QFile::rename(path(), target))
            return {};
        // SQLite looks for the log under the database's name plus -wal, so both get the same new
        // name and still belong together. A log left behind would lie beside the new database.
        const QString wal = path() + QStringLiteral("-wal");
        if (QFileInfo::exists(wal))
            QFile::rename(wal, target + QStringLiteral("-wal"));
        // The -shm file is only an index into the log, which SQLite builds again when needed.
        QFile::remove(path() + QStringLiteral("-shm"));
        return target;
    }

    // Opens, setting a corrupt database aside once and starting afresh.
    HistoryProblem open_database(QString *set_aside_path)
    {
        HistoryProblem problem = try_open();
        // Only corruption leads to a new file; a locked, full or unopenable database stays where
        // it is. There is one second try, and its problem is returned whatever its kind.
        if (problem.kind == HistoryProblem::Kind::corrupt) {
            const QString aside = set_aside();
            if (aside.isEmpty())
                return {HistoryProblem::Kind::unopenable,
                        QStringLiteral("%1 is damaged and cannot be moved aside (%2)")
                            .arg(path(), problem.problem)};
            *set_aside_path = aside;
            problem = try_open();
        }
        // After any failure no connection remains, so the next try_open can add it under the same
        // name.
        if (problem)
            close();
        return problem;
    }

    // No value means either that the key is absent or that the query failed. Callers must look at
    // `problem` to tell them apart; it is left untouched when the query ran.
    std::optional<std::int64_t> find_key(const QString &key, HistoryProblem *problem)
    {
        QSqlQuery query(db());
        query.prepare(QStringLiteral("SELECT id FROM performances WHERE key = ?"));
        query.addBindValue(key);
        if (!query.exec()) {
            *problem = problem_of(query.lastError(), HistoryProblem::Kind::failed);
            return std::nullopt;
        }
        if (query.next())
            return query.value(0).toLongLong();
        return std::nullopt;
    }

    // One transaction: the performance and its rows, or nothing.
    HistoryProblem insert(const KeptPerformance &performance, std::int64_t *id)
    {
        // Takes the write lock before the key is looked up, so another process cannot add the same
        // key between the lookup and the insert.
        if (auto problem = exec(QStringLiteral("BEGIN IMMEDIATE")))
            return problem;
        // Turns the query's error into a problem first and rolls back after, so the caller gets
        // the reason of the failed insert.
        const auto fail = [this](const QSqlQuery &query) {
            const HistoryProblem problem =
                problem_of(query.lastError(), HistoryProblem::Kind::failed);
            exec(QStringLiteral("ROLLBACK"));
            return problem;
        };
        HistoryProblem lookup;
        // A key already stored counts as success and its rows are not compared or changed. This
        // makes it harmless to insert the same performance again from a retry, a pending file or a
        // journal.
        if (const auto existing = find_key(performance.key, &lookup)) {
            *id = *existing;
            return exec(QStringLiteral("COMMIT"));
        }
        if (lookup) {
            exec(QStringLiteral("ROLLBACK"));
            return lookup;
        }

        // Totals and start are worked out once and stored, so list() can show them without reading
        // any events.
        const PerformanceSummary summary = summarize(performance);
        QSqlQuery head(db());
        head.prepare(QStringLiteral(
            "INSERT INTO performances (key, kept_at_ms, kept_by, row_count, running_seconds,"
            " playing_seconds, started_at_ms, started_clock_time, accumulated_seconds,"
            " total_playing_seconds, started_since_reset, used_marker_ids)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // Counts with the same condition that picks the rows below, so row_count matches the
        // number of rows in the events table.
        int kept_rows = 0;
        for (const EventRecord &row : performance.rows)
            kept_rows += row.has_event_cell ? 1 : 0;
        head.addBindValue(column_text(performance.key));
        head.addBindValue(QVariant::fromValue(static_cast<qlonglong>(performance.kept_at_ms)));
        head.addBindValue(column_text(performance.kept_by));
        head.addBindValue(kept_rows);
        head.addBindValue(
            QVariant::fromValue(static_cast<qlonglong>(summary.totals.running_seconds)));
        head.addBindValue(
            QVariant::fromValue(static_cast<qlonglong>(summary.totals.playing_seconds)));
        head.addBindValue(summary.started_at_ms
                              ? QVariant::fromValue(static_cast<qlonglong>(*summary.started_at_ms))
                              : QVariant());
        head.addBindValue(column_text(summary.started_clock_time));
        // SQLite would turn NaN into NULL, which this NOT NULL column refuses, so a value that is
        // not finite is stored as 0.
        head.addBindValue(
            std::isfinite(performance.accumulated_seconds) ? performance.accumulated_seconds : 0.0);
        head.addBindValue(std::isfinite(performance.total_playing_seconds)
                              ? performance.total_playing_seconds
                              : 0.0);
        head.addBindValue(performance.started_since_reset ? 1 : 0);
        head.addBindValue(marker_ids_text(performance.used_marker_ids));
        if (!head.exec())
            return fail(head);
        const std::int64_t new_id = head.lastInsertId().toLongLong();

        // Holds pointers into performance.rows, which does not change during the insert. Positions
        // are counted over the kept rows: with the second of three left out, the third gets
        // position 1.
        std::vector<const EventRecord *> kept;
        kept.reserve(performance.rows.size());
        for (const EventRecord &row : performance.rows) {
            if (row.has_event_cell) // a row without one is not written to the state file either
                kept.push_back(&row);
        }
        QSqlDatabase database = db();
        // Runs inside the transaction begun above, so the rollback below also removes the
        // performance's own row.
        const EventRowsInsert inserted = insert_event_rows(database, new_id, kept, native);
        if (!inserted.ok) {
            const HistoryProblem problem =
                problem_for(inserted.code, inserted.reason, HistoryProblem::Kind::failed);
            exec(QStringLiteral("ROLLBACK"));
            return problem;
        }
        // A COMMIT that fails, for instance because the database is busy, can leave the
        // transaction open, so it is rolled back. The new id is handed out only after the commit.
        if (auto problem = exec(QStringLiteral("COMMIT"))) {
            exec(QStringLiteral("ROLLBACK"));
            return problem;
        }
        *id = new_id;
        return {};
    }
};

// Touches nothing on disk; the database is opened by open() or by the first call that needs it.
HistoryStore::HistoryStore(QString folder, HistoryStoreOptions options)
    : _impl(std::make_unique<Impl>())
{
    _impl->folder = std::move(folder);
    _impl->options = std::move(options);
    _impl->connection = QStringLiteral("corvane-history-%1").arg(++connection_counter);
}

HistoryStore::~HistoryStore()
{
    _impl->close();
}

QString HistoryStore::database_path() const
{
    return _impl->path();
}

QString HistoryStore::pending_folder() const
{
    return _impl->pending();
}

bool HistoryStore::is_open() const
{
    return _impl->open;
}

void HistoryStore::close()
{
    _impl->close();
}

// May be called on an open store, where it only looks through the pending folder again. When the
// database cannot be opened, the pending files are left untouched.
HistoryOpenResult HistoryStore::open()
{
    HistoryOpenResult result;
    if (!_impl->open) {
        if (auto problem = _impl->open_database(&result.set_aside_path)) {
            result.problem = problem;
            _last_problem = problem;
            return result;
        }
    }
    // Can also end in a problem, and then the store is closed again although opening it succeeded.
    import_pending(result);
    _last_problem = result.problem;
    return result;
}

void HistoryStore::import_pending(HistoryOpenResult &result)
{
    const QDir pending(_impl->pending());
    if (!pending.exists())
        return;
    // Stores one performance read from a pending file. It returns false when the database failed,
    // which ends the import and leaves the remaining files for a later open; a file that cannot be
    // read does not stop the others.
    const auto take = [&](const QString &name, const std::optional<KeptPerformance> &performance,
                          const QString &error) {
        const QString path = pending.filePath(name);
        if (!performance) {
            // The new name no longer ends in .json, so later imports pass the file over while its
            // content stays available.
            const QString aside = aside_name(path, _impl->options.local_now);
            if (!aside.isEmpty() && QFile::rename(path, aside))
                result.unreadable_pending
                    << aside + QStringLiteral(" (") + error + QLatin1Char(')');
            return true;
        }
        std::int64_t id = 0;
        if (auto problem = _impl->insert(*performance, &id)) {
            if (problem.kind == HistoryProblem::Kind::corrupt) {
                // Set aside now; the next open starts a new database.
                const QString aside = _impl->set_aside();
                if (!aside.isEmpty())
                    result.set_aside_path = aside;
            }
            // Closed even when the problem is not corruption, so the next call opens anew and
            // tries the remaining files again.
            _impl->close();
            result.problem = problem;
            return false;
        }
        // Removed only after the insert has committed. If the process ends in between, the next
        // open finds the key already stored and removes the file then.
        QFile::remove(path);
        ++result.imported;
        return true;
    };

    // The performances first: a journal of the same key is then only removed.
    const QStringList files =
        pending.entryList({QStringLiteral("performance_*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile file(pending.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue; // tried again at the next open
        const PerformanceFileRead read = read_performance_file(file.readAll());
        file.close();
        if (!take(name, read.performance, read.error))
            return;
    }

    const QStringList journals =
        pending.entryList({QStringLiteral("journal_*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : journals) {
        // A name that does not fit the pattern gives no key or time, so the file is left where it
        // is.
        const QRegularExpressionMatch match = journal_pattern().match(name);
        if (!match.hasMatch())
            continue;
        // The name holds the session in lower case, hence the same here. Without a live session,
        // journals of every session are taken in.
        if (!_impl->options.live_session.isEmpty() &&
            match.captured(1) == _impl->options.live_session.toLower())
            continue; // still being kept by this process
        // The key, the time and who kept it come from the file's name; the rows and the timer
        // values come from the state document inside.
        KeptPerformance performance;
        performance.key = match.captured(4);
        performance.kept_at_ms = match.captured(2).toLongLong();
        performance.kept_by = match.captured(3);
        HistoryProblem lookup;
        // insert() would find the key as well, but looking first avoids parsing a whole state
        // file, and the journal does not count as imported.
        if (_impl->find_key(performance.key, &lookup)) {
            QFile::remove(pending.filePath(name));
            continue;
        }
        if (lookup) {
            _impl->close();
            result.problem = lookup;
            return;
        }
        QFile file(pending.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const StateReadResult read = read_state_document(file.readAll(), {});
        file.close();
        // Stays empty when the document could not be read, and take() then puts the journal aside
        // with the error.
        std::optional<KeptPerformance> taken;
        if (read.state) {
            performance.rows = read.state->events;
            performance.accumulated_seconds = read.state->accumulated_seconds;
            performance.total_playing_seconds = read.state->total_playing_seconds;
            performance.started_since_reset = read.state->started_since_reset;
            performance.used_marker_ids = read.state->used_marker_ids;
            // A journal of an empty log holds nothing to keep.
            if (!performance.rows.empty())
                taken = std::move(performance);
            else {
                QFile::remove(pending.filePath(name));
                continue;
            }
        }
        if (!take(name, taken, read.error))
            return;
    }
}

// Returns either a path or a problem. Both parts of the name come from the performance, the time
// in local time and the key cut to letters and digits, so another try for the same performance
// aims at the same file.
HistoryStore::PendingWrite HistoryStore::write_pending(const KeptPerformance &performance)
{
    const QString stamp_text = QDateTime::fromMSecsSinceEpoch(performance.kept_at_ms)
                                   .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString path = QDir(_impl->pending())
                             .filePath(QStringLiteral("performance_%1_%2.json")
                                           .arg(stamp_text, safe_name_part(performance.key)));
    if (const auto failure = save_file(path, performance_file_text(performance))) {
        if (failure->step == SaveFileFailure::Step::folder)
            return {{}, QStringLiteral("cannot create the folder %1").arg(failure->reason)};
        return {{}, failure->reason};
    }
    return {path, {}};
}

// Tries the database first and a pending file second. When both fail, the result has neither id
// nor path, and the caller still has to hold the performance.
HistoryKeepResult HistoryStore::keep(const KeptPerformance &performance)
{
    HistoryKeepResult result;
    HistoryProblem problem;
    if (!_impl->open) {
        // This also imports pending files, so a problem met there sends this performance to a
        // pending file too.
        const HistoryOpenResult opened = open();
        result.set_aside_path = opened.set_aside_path;
        problem = opened.problem;
    }
    if (!problem) {
        std::int64_t id = 0;
        problem = _impl->insert(performance, &id);
        // Corruption may show only while writing. The damaged file is moved aside and the same
        // performance goes into a new database, once; if the move fails, the problem stays and the
        // pending file is used.
        if (problem.kind == HistoryProblem::Kind::corrupt) {
            const QString aside = _impl->set_aside();
            if (!aside.isEmpty()) {
                result.set_aside_path = aside;
                problem = _impl->open_database(&result.set_aside_path);
                if (!problem)
                    problem = _impl->insert(performance, &id);
            }
        }
        if (!problem) {
            result.id = id;
            _last_problem = {};
            return result;
        }
    }
    // Closing makes the next keep or read go through open(), which then also takes in the pending
    // file written below.
    _impl->close(); // opened again by the next call
    result.problem = problem;
    _last_problem = problem;
    const PendingWrite written = write_pending(performance);
    result.pending_path = written.path;
    result.pending_problem = written.problem;
    return result;
}

namespace {

// Reads a query's rows; a failure is the store's problem.
template <typename Each> HistoryProblem read_rows(QSqlQuery &query, Each each)
{
    // Expects a query that is already prepared and bound.
    if (!query.exec())
        return problem_of(query.lastError(), HistoryProblem::Kind::failed);
    while (query.next())
        each(query);
    // next() returns false at the end and on an error alike. Without this check a read that broke
    // off would pass for a short but complete one.
    if (query.lastError().isValid())
        return problem_of(query.lastError(), HistoryProblem::Kind::failed);
    return {};
}

} // namespace

bool HistoryStore::ensure_open()
{
    if (_impl->open)
        return true;
    // Goes through open(), so a read may import pending files first. On false the reason is in
    // _last_problem.
    return !open().problem;
}

// Ends the connection after a failed call, so that the next one does not go on with it.
void HistoryStore::note_read_problem(const HistoryProblem &problem)
{
    _last_problem = problem;
    if (problem.kind == HistoryProblem::Kind::corrupt)
        _impl->set_aside(); // the next call starts a new database
    else
        _impl->close();
}

// An empty list can mean no performances or a failed read; _last_problem tells which.
std::vector<PerformanceSummary> HistoryStore::list()
{
    std::vector<PerformanceSummary> summaries;
    if (!ensure_open())
        return summaries;
    QSqlQuery query(_impl->db());
    // Forward only keeps Qt from caching the rows already passed.
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM performances ORDER BY kept_at_ms DESC, id DESC")
                      .arg(QLatin1String(SUMMARY_COLUMNS)));
    if (auto problem =
            read_rows(query, [&](const QSqlQuery &q) { summaries.push_back(summary_from(q)); })) {
        note_read_problem(problem);
        // Rows read before the fault are dropped, so the caller never gets part of the list.
        return {};
    }
    _last_problem = {};
    return summaries;
}

// Reads the performance first and its rows second. No value is returned both for an unknown id and
// for a failed read.
std::optional<StoredPerformance> HistoryStore::load(std::int64_t id)
{
    if (!ensure_open())
        return std::nullopt;
    std::optional<StoredPerformance> stored;
    QSqlQuery head(_impl->db());
    head.setForwardOnly(true);
    head.prepare(QStringLiteral("SELECT %1 FROM performances WHERE id = ?")
                     .arg(QLatin1String(PERFORMANCE_COLUMNS)));
    head.addBindValue(QVariant::fromValue(static_cast<qlonglong>(id)));
    if (auto problem = read_rows(head, [&](const QSqlQuery &q) { stored = stored_from(q); })) {
        note_read_problem(problem);
        return std::nullopt;
    }
    if (!stored)
        return std::nullopt;
    QSqlQuery rows(_impl->db());
    rows.setForwardOnly(true);
    // The order restores the sequence given to insert(); SQL promises none without it.
    rows.prepare(QStringLiteral("SELECT %1 FROM events WHERE performance_id = ? ORDER BY position")
                     .arg(QLatin1String(EVENT_COLUMNS)));
    rows.addBindValue(QVariant::fromValue(static_cast<qlonglong>(id)));
    if (auto problem = read_rows(rows, [&](const QSqlQuery &q) {
            stored->performance.rows.push_back(row_from(q, 0));
        })) {
        note_read_problem(problem);
        return std::nullopt;
    }
    _last_problem = {};
    return stored;
}

// Two queries serve the whole history, one for the performances and one for all rows, instead of
// one more query for each performance.
std::vector<StoredPerformance> HistoryStore::load_all()
{
    std::vector<StoredPerformance> all;
    if (!ensure_open())
        return all;
    // One read transaction, so the list and the rows agree.
    if (auto problem = _impl->exec(QStringLiteral("BEGIN"))) {
        note_read_problem(problem);
        return {};
    }
    // Maps an id to its place in `all`, because the rows come by id and the list newest first. If
    // the list is 5, 2, the map gives 5 the place 0 and 2 the place 1, so the rows of 2 arrive
    // first and go to all[1].
    std::map<std::int64_t, std::size_t> index;
    QSqlQuery head(_impl->db());
    head.setForwardOnly(true);
    head.prepare(QStringLiteral("SELECT %1 FROM performances ORDER BY kept_at_ms DESC, id DESC")
                     .arg(QLatin1String(PERFORMANCE_COLUMNS)));
    HistoryProblem problem = read_rows(head, [&](const QSqlQuery &q) {
        index[q.value(0).toLongLong()] = all.size();
        all.push_back(stored_from(q));
    });
    if (!problem) {
        QSqlQuery rows(_impl->db());
        rows.setForwardOnly(true);
        rows.prepare(QStringLiteral("SELECT performance_id, %1 FROM events"
                                    " ORDER BY performance_id, position")
                         .arg(QLatin1String(EVENT_COLUMNS)));
        problem = read_rows(rows, [&](const QSqlQuery &q) {
            const auto it = index.find(q.value(0).toLongLong());
            if (it != index.end())
                all[it->second].performance.rows.push_back(row_from(q, 1));
        });
    }
    // Ends the read transaction after a failed read as well, and has to come before
    // note_read_problem closes the connection.
    _impl->exec(QStringLiteral("COMMIT"));
    if (problem) {
        note_read_problem(problem);
        return {};
    }
    _last_problem = {};
    return all;
}

// Returns true only when a performance was deleted. An unknown id gives false with problem_out
// cleared, a fault gives false with problem_out filled.
bool HistoryStore::remove(std::int64_t id, HistoryProblem *problem_out)
{
    const auto failed = [&](const HistoryProblem &problem) {
        note_read_problem(problem);
        if (problem_out)
            *problem_out = problem;
        return false;
    };
    if (!ensure_open())
        return failed(_last_problem);
    if (auto problem = _impl->exec(QStringLiteral("BEGIN IMMEDIATE")))
        return failed(problem);
    const QVariant key = QVariant::fromValue(static_cast<qlonglong>(id));
    // The events are deleted first and by a statement of their own, so the performance's row has
    // no events referring to it when it goes.
    QSqlQuery rows(_impl->db());
    rows.prepare(QStringLiteral("DELETE FROM events WHERE performance_id = ?"));
    rows.addBindValue(key);
    QSqlQuery head(_impl->db());
    head.prepare(QStringLiteral("DELETE FROM performances WHERE id = ?"));
    head.addBindValue(key);
    // When the first delete fails the second does not run, so the error is taken from whichever
    // query has one, and before the rollback.
    if (!rows.exec() || !head.exec()) {
        const HistoryProblem problem =
            problem_of(rows.lastError().isValid() ? rows.lastError() : head.lastError(),
                       HistoryProblem::Kind::failed);
        _impl->exec(QStringLiteral("ROLLBACK"));
        return failed(problem);
    }
    // Counted on the performance and not on its events, so one that was kept without rows still
    // counts as deleted.
    const bool removed = head.numRowsAffected() > 0;
    if (auto problem = _impl->exec(QStringLiteral("COMMIT"))) {
        _impl->exec(QStringLiteral("ROLLBACK"));
        return failed(problem);
    }
    _last_problem = {};
    if (problem_out)
        *problem_out = {};
    return removed;
}

} // namespace corvane
