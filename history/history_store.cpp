/*
 * Keeps performances and their event rows in a SQLite file, and writes a JSON file to a pending
 * folder when the database cannot take one. HistoryStore is the public face; Impl holds the
 * connection and does the opening, migrating, inserting and salvaging. Calls open the database on
 * demand, which also takes in waiting files, and a failed read or keep closes it so that the next
 * call starts afresh. A corrupt file is renamed aside, and the next open reads what it can from it
 * into a new database. Problems travel as HistoryProblem values, which test false when nothing
 * went wrong.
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

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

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

// The SQLite code, when known, decides the kind; `otherwise` stands when there is no code or it is
// not one listed here. Extended codes carry the primary one in the low byte: 517 (a busy snapshot)
// & 0xff is 5, so it counts as locked. The kind steers the callers, as `corrupt` makes them set
// the database aside.
HistoryProblem problem_for(std::optional<int> result_code, QString reason,
                           HistoryProblem::Kind otherwise)
{
    reason = reason.trimmed();
    if (reason.isEmpty())
        reason = QStringLiteral("unknown database error");
    HistoryProblem::Kind kind = otherwise;
    if (result_code) {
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

// Qt gives the native code as a string. When that is empty or no number, toInt() fails and no code
// is passed on, so the kind falls to `otherwise`. The database's own text is preferred, and the
// combined text is used when that is blank.
HistoryProblem problem_of(const QSqlError &error, HistoryProblem::Kind otherwise)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    const QString reason =
        error.databaseText().trimmed().isEmpty() ? error.text() : error.databaseText();
    return problem_for(ok ? std::optional<int>(code) : std::nullopt, reason, otherwise);
}

// Writes the ids in the set's rising order: {1, 4, 7} becomes "[1,4,7]" and an empty set "[]",
// which marker_ids_from() reads back.
QString marker_ids_text(const std::set<std::int64_t> &ids)
{
    QStringList parts;
    for (const std::int64_t id : ids)
        parts << QString::number(id);
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Parts that are not numbers are skipped and the brackets are optional: "[1, 4, x]" gives {1, 4}.
// Empty text gives an empty set.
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

// The time can be handed in through the options. An unset function or an invalid time falls back
// to the system clock, so the stamp does not come out empty.
QString stamp(const std::function<QDateTime()> &local_now)
{
    QDateTime now = local_now ? local_now() : QDateTime::currentDateTime();
    if (!now.isValid())
        now = QDateTime::currentDateTime();
    return now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// "<path>.unreadable-<stamp>", with "-2", "-3", ... when taken.
QString aside_name(const QString &path, const std::function<QDateTime()> &local_now)
{
    const QString base = path + QStringLiteral(".unreadable-") + stamp(local_now);
    for (int n = 1; n <= 1000; ++n) {
        const QString candidate = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        // The write-ahead log is renamed along with the database, so a log left at the target name
        // blocks that name too. With all 1000 names in use the result is empty, which callers
        // treat as not movable.
        if (!QFileInfo::exists(candidate) && !QFileInfo::exists(candidate + QStringLiteral("-wal")))
            return candidate;
    }
    return {};
}

// Lowers the case, then keeps a to z and 0 to 9: "Desk 2-B" becomes "desk2b". Text with none of
// these gives an empty part. Underscores are dropped, so a journal name can be split at its
// underscores.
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

// Groups 1 to 4 are the session, the time of keeping, who kept it and the key, in the order
// history_journal_name() writes them. Session and key may hold hyphens but no underscore, and the
// third may be empty. "journal_ab-1_1700000000000_desk_cd-2.json" gives "ab-1", "1700000000000",
// "desk" and "cd-2".
const QRegularExpression &journal_pattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^journal_([0-9a-z-]+)_(-?[0-9]+)_([a-z0-9]*)_([0-9a-z-]+)\\.json$"));
    return pattern;
}

// Qt registers connections by name for the whole process, so each store needs a name of its own.
// The counter is atomic because stores may be made on different threads.
std::atomic<int> connection_counter{0};

// `key` is unique, so two performances cannot share one. Positions count from 0, which the step to
// version 2 relies on to find the first row. Without a rowid, the events table is stored by its
// primary key, so the rows of a performance lie together in log order.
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

// What each performance was timed against, and whether its clear stopped a
// running stopwatch; performances kept before have schedule_kept 0 and are
// timed with the present settings. Ids are never used again: last_id holds
// the highest ever given.
const char *const SCHEMA_V2[] = {
    "ALTER TABLE performances ADD COLUMN stopwatch_running INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE performances ADD COLUMN schedule_kept INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE performances ADD COLUMN curtain_time_ms INTEGER",
    "ALTER TABLE performances ADD COLUMN hold_threshold_s INTEGER",
    "ALTER TABLE performances ADD COLUMN first_row_ms INTEGER",
    "ALTER TABLE performances ADD COLUMN details TEXT NOT NULL DEFAULT '{}'",
    "UPDATE performances SET first_row_ms = (SELECT event_timestamp_ms FROM events"
    " WHERE performance_id = performances.id AND position = 0"
    " AND typeof(event_timestamp_ms) = 'integer')",
    "CREATE INDEX performances_first_row ON performances (first_row_ms)",
    "CREATE TABLE id_counter (last_id INTEGER NOT NULL)",
    "INSERT INTO id_counter (last_id) SELECT coalesce(max(id), 0) FROM performances",
};

// The plan each performance was played to and how its clock was checked,
// as JSON objects; NULL for none (and for every performance kept before).
const char *const SCHEMA_V3[] = {
    "ALTER TABLE performances ADD COLUMN plan TEXT",
    "ALTER TABLE performances ADD COLUMN clock_record TEXT",
};

// Each step takes the schema from its index to the next version; a new
// version adds a step here and never changes an earlier one.
struct Migration
{
    const char *const *statements;
    std::size_t count;
};
// The index is the version found in the file: one at version 1 runs entries 1 and 2 and ends at 3.
const Migration MIGRATIONS[] = {
    {SCHEMA_V1, std::size(SCHEMA_V1)}, // 0 (new file) -> 1
    {SCHEMA_V2, std::size(SCHEMA_V2)}, // 1 -> 2
    {SCHEMA_V3, std::size(SCHEMA_V3)}, // 2 -> 3
};
// Stops the build when the schema version is raised without adding a step, or the other way round.
static_assert(std::size(MIGRATIONS) == HISTORY_SCHEMA_VERSION);

// What the list shows; the performance's own values follow it.
const char *const SUMMARY_COLUMNS =
    "id, key, kept_at_ms, kept_by, row_count, running_seconds, playing_seconds,"
    " started_at_ms, started_clock_time";
// stored_from() reads these by position, 0 to 19, and leaves the first nine to summary_from(), so
// those must match SUMMARY_COLUMNS. A column added here needs an entry at the same position in the
// lists for earlier schemas.
const char *const PERFORMANCE_COLUMNS =
    "id, key, kept_at_ms, kept_by, row_count, running_seconds, playing_seconds,"
    " started_at_ms, started_clock_time, accumulated_seconds, total_playing_seconds,"
    " started_since_reset, used_marker_ids, stopwatch_running, schedule_kept, curtain_time_ms,"
    " hold_threshold_s, details, plan, clock_record";
// The same from a database of an earlier schema (salvage).
const char *const PERFORMANCE_COLUMNS_V2 =
    "id, key, kept_at_ms, kept_by, row_count, running_seconds, playing_seconds,"
    " started_at_ms, started_clock_time, accumulated_seconds, total_playing_seconds,"
    " started_since_reset, used_marker_ids, stopwatch_running, schedule_kept, curtain_time_ms,"
    " hold_threshold_s, details, NULL, NULL";
// Constants fill the positions of columns this schema lacks: stopwatch not running, no schedule,
// empty details, no plan and no clock record. Naming a column the file does not have would make
// the whole query fail.
const char *const PERFORMANCE_COLUMNS_V1 =
    "id, key, kept_at_ms, kept_by, row_count, running_seconds, playing_seconds,"
    " started_at_ms, started_clock_time, accumulated_seconds, total_playing_seconds,"
    " started_since_reset, used_marker_ids, 0, 0, NULL, NULL, '{}', NULL, NULL";

// NULL, as in rows from before version 3, gives no plan without calling the parser.
std::optional<KeptPlan> plan_from(const QVariant &value)
{
    return value.isNull() ? std::nullopt : kept_plan_from_json(value.toString().toUtf8());
}

std::optional<KeptClockRecord> clock_from(const QVariant &value)
{
    return value.isNull() ? std::nullopt : kept_clock_from_json(value.toString().toUtf8());
}

// schedule_kept tells a schedule without a curtain time from no schedule: 0 gives none, while 1
// with a NULL curtain gives a schedule whose curtain time is unset. The time has to lie within one
// day, so 70200000 becomes 19:30 and 86400000 leaves it unset.
std::optional<KeptSchedule> schedule_from(const QVariant &kept, const QVariant &curtain_ms,
                                          const QVariant &hold_s)
{
    if (kept.toLongLong() == 0)
        return std::nullopt;
    KeptSchedule schedule;
    if (!curtain_ms.isNull()) {
        const qlonglong ms = curtain_ms.toLongLong();
        if (ms >= 0 && ms < 86400000)
            schedule.curtain_time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
    }
    if (!hold_s.isNull())
        schedule.hold_threshold_seconds = hold_s.toLongLong();
    return schedule;
}

// Expects a query standing on a row, with the columns of SUMMARY_COLUMNS first. A NULL start stays
// unset and does not become time 0.
PerformanceSummary summary_from(const QSqlQuery &query)
{
    PerformanceSummary summary;
    summary.id = query.value(0).toLongLong();
    summary.key = query.value(1).toString();
    summary.kept_at_ms = query.value(2).toLongLong();
    summary.kept_by = query.value(3).toString();
    summary.row_count = query.value(4).toInt();
    summary.totals = ShowTotals{query.value(5).toLongLong(), query.value(6).toLongLong()};
    if (!query.value(7).isNull())
        summary.started_at_ms = query.value(7).toLongLong();
    summary.started_clock_time = query.value(8).toString();
    return summary;
}

// Builds everything but the event rows, which the callers read with a second query and append.
// Key, time and `kept_by` are copied from the summary, so both halves agree.
StoredPerformance stored_from(const QSqlQuery &query)
{
    StoredPerformance stored;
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
    performance.stopwatch_running = query.value(13).toLongLong() != 0;
    performance.schedule = schedule_from(query.value(14), query.value(15), query.value(16));
    stored.details = performance_details_from_json(query.value(17).toString().toUtf8());
    performance.plan = plan_from(query.value(18));
    performance.clock = clock_from(query.value(19));
    return stored;
}

// Which file a path names now (device and inode); none when there is none.
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity &) const = default;
};

std::optional<FileIdentity> file_identity(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
#else
    if (!QFileInfo::exists(path))
        return std::nullopt;
    // Nothing is compared here but existence, so all existing files get equal identities.
    // still_the_same_file() then notices a deleted file but not a replaced one, and same_content()
    // must not use identity as a shortcut.
    return FileIdentity{};
#endif
}

// Whether two paths hold the same file, or files of the same bytes.
bool same_content(const QString &a, const QString &b)
{
    const auto first = file_identity(a);
    const auto second = file_identity(b);
    if (!first || !second)
        return false;
#ifdef Q_OS_UNIX
    // A journal made as a hard link shares its inode with the state file until that is replaced by
    // another file, so no bytes need reading in that case.
    if (*first == *second)
        return true;
#endif
    QFile one(a);
    QFile two(b);
    // Sizes are compared first, so files of unequal length are told apart without reading; the
    // contents follow in blocks of 65536 bytes. A file that cannot be opened counts as different.
    if (one.size() != two.size() || !one.open(QIODevice::ReadOnly) ||
        !two.open(QIODevice::ReadOnly))
        return false;
    while (!one.atEnd()) {
        if (one.read(1 << 16) != two.read(1 << 16))
            return false;
    }
    return two.atEnd();
}

// Columns 1.. of an events query: event, clock_time, timer_time and the
// seven hidden fields.
EventRecord row_from(const QSqlQuery &query, int first)
{
    // `first` is 0 where the query starts with EVENT_COLUMNS and 1 in load_all(), where
    // performance_id comes before them.
    EventRecord row;
    row.event = query.value(first).toString();
    row.clock_time = query.value(first + 1).toString();
    row.timer_time = query.value(first + 2).toString();
    // The hidden fields start at first + 3 and follow the order of EVENT_HIDDEN_FIELDS, so that
    // table and EVENT_COLUMNS have to agree.
    for (std::size_t i = 0; i < EVENT_HIDDEN_FIELDS.size(); ++i)
        row.*EVENT_HIDDEN_FIELDS[i] = field_value(query.value(first + 3 + static_cast<int>(i)));
    // The label is not a column of the table. It is looked up from event_source at each read, and
    // `source` keeps its default when there is none.
    if (const auto display = event_source_display(row.event_source))
        row.source = display->label;
    return row;
}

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

QString history_journal_name(const QString &session, const KeptPerformance &performance)
{
    // Besides the rows, import_pending() needs the key, the time and who kept it, and it gets them
    // from this name. A session without a letter or digit is written as "0", because the pattern
    // wants at least one character. Session and key are lowered but keep their hyphens.
    return QStringLiteral("journal_%1_%2_%3_%4.json")
        .arg(safe_name_part(session).isEmpty() ? QStringLiteral("0") : session.toLower())
        .arg(performance.kept_at_ms)
        .arg(safe_name_part(performance.kept_by), performance.key.toLower());
}

// Holds one connection and what belongs to it. `open` turns true at the very end of try_open(), so
// a connection can be registered with Qt while `open` is still false.
struct HistoryStore::Impl
{
    QString folder;
    HistoryStoreOptions options;
    QString connection;
    bool open = false;
    bool native = false; // rows inserted through SQLite's own interface
    // The file the connection opened, to notice it deleted or replaced.
    std::optional<FileIdentity> identity;

    // The false keeps Qt from opening the connection by itself, which would go past the checks in
    // try_open().
    QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }

    void close()
    {
        // Asks for the registered connection and not for `open`, because try_open() can fail after
        // adding it. A second call finds nothing and returns.
        if (!QSqlDatabase::contains(connection))
            return;
        {
            // The handle has to be gone before removeDatabase(), which otherwise warns that the
            // connection is still in use; hence the inner block.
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
        if (value)
            *value = query.next() ? query.value(0) : QVariant();
        return {};
    }

    // The order matters: folder and file, log mode, schema version, then the damage checks, which
    // need the tables the migration makes. On failure the connection stays registered, and
    // open_database() sees to closing it.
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
            // Connect options take effect at the next open(), so they are set before it. The
            // timeout is how long SQLite waits for another connection's lock before reporting
            // busy.
            database.setConnectOptions(
                QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busy_timeout_ms));
            if (!database.open())
                return problem_of(database.lastError(), HistoryProblem::Kind::unopenable);
        }
        QVariant value;
        if (auto problem = exec(QStringLiteral("PRAGMA journal_mode=WAL"), &value))
            return problem;
        if (value.toString().toLower() != QLatin1String("wal"))
            return {HistoryProblem::Kind::unopenable,
                    QStringLiteral("the database cannot keep a write-ahead log")};
        // Foreign keys are a setting of the connection and not of the file, so the cascade in the
        // schema depends on this at each open.
        if (auto problem = exec(QStringLiteral("PRAGMA foreign_keys=ON")))
            return problem;
        if (auto problem = exec(QStringLiteral("PRAGMA user_version"), &value))
            return problem;
        const int version = value.toInt();
        // A new file reports version 0 and goes on to run all the steps. A version above the known
        // one is refused here, as its tables may differ from what the queries expect.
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
        // Reading the tables finds a database damaged past its first page;
        // the check finds damage anywhere in it.
        if (auto problem =
                exec(QStringLiteral("SELECT count(*) FROM performances WHERE row_count >= 0")))
            return problem;
        if (auto problem = exec(QStringLiteral("PRAGMA quick_check(1)"), &value))
            return problem;
        // The check reports damage as text in a result row while the statement itself succeeds, so
        // a look at the query's error is not enough. The 1 stops it at the first finding.
        if (value.toString().trimmed().toLower() != QLatin1String("ok"))
            return {HistoryProblem::Kind::corrupt,
                    QStringLiteral("the database is damaged (%1)").arg(value.toString())};
        QSqlDatabase database = db();
        native = options.native_inserts && native_inserts_available(database);
        // Taken after the open, since a new database has no file to identify before that.
        identity = file_identity(path());
        open = true;
        return {};
    }

    // Before a write: the file this connection has open is still the one
    // at the path. A deleted file is written back from the connection (it
    // still holds every performance); a file put in its place is opened
    // instead. False when the connection had to be closed (opened again by
    // the caller).
    bool still_the_same_file()
    {
        const auto now = file_identity(path());
        if (now && identity && *now == *identity)
            return true;
        if (!now) {
            // Everything into the file itself, then a copy at a name of its
            // own, put in place once this connection has let go of the old
            // write-ahead log's name.
            const QString copy = path() + QStringLiteral(".restoring");
            // VACUUM INTO refuses a target that already has content, so a copy left from an
            // earlier attempt has to go first.
            QFile::remove(copy);
            bool copied = !exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            if (copied) {
                QSqlQuery vacuum(db());
                vacuum.prepare(QStringLiteral("VACUUM INTO ?"));
                vacuum.addBindValue(copy);
                copied = vacuum.exec();
            }
            close();
            // A file that has appeared at the path meanwhile is not overwritten, and the copy is
            // then removed. After a successful rename that removal finds nothing.
            if (copied && !QFileInfo::exists(path()))
                QFile::rename(copy, path());
            QFile::remove(copy);
            return false;
        }
        // Another file is at the path, or this connection has no identity to compare; the caller
        // opens what is there now.
        close();
        return false;
    }

    // What a replacement can take over from the row already stored. The details stay as JSON text,
    // so they are written back unchanged.
    struct KeptRecord
    {
        QString key;
        std::int64_t id = 0;
        std::int64_t kept_at_ms = 0;
        bool stopwatch_running = false;
        std::optional<KeptSchedule> schedule;
        QString details;
        std::optional<KeptPlan> plan;
        std::optional<KeptClockRecord> clock;
    };

    std::optional<KeptRecord> find_record(const QString &key, HistoryProblem *problem)
    {
        QSqlQuery query(db());
        return record_where(QStringLiteral("key = ?"), key, problem);
    }

    // `condition` goes into the SQL text as it stands, so it has to be fixed text with one
    // placeholder; the value is bound. No record can mean no such row or a failed query. `problem`
    // is written in the second case alone, so callers must look at it.
    std::optional<KeptRecord> record_where(const QString &condition, const QVariant &value,
                                           HistoryProblem *problem)
    {
        QSqlQuery query(db());
        query.prepare(QStringLiteral("SELECT key, id, kept_at_ms, stopwatch_running,"
                                     " schedule_kept, curtain_time_ms, hold_threshold_s, details,"
                                     " plan, clock_record FROM performances WHERE ") +
                      condition);
        query.addBindValue(value);
        if (!query.exec()) {
            *problem = problem_of(query.lastError(), HistoryProblem::Kind::failed);
            return std::nullopt;
        }
        if (!query.next())
            return std::nullopt;
        return KeptRecord{query.value(0).toString(),
                          query.value(1).toLongLong(),
                          query.value(2).toLongLong(),
                          query.value(3).toLongLong() != 0,
                          schedule_from(query.value(4), query.value(5), query.value(6)),
                          query.value(7).toString(),
                          plan_from(query.value(8)),
                          clock_from(query.value(9))};
    }

    // A kept performance whose rows begin the rows being kept (the same
    // first row, to the millisecond, and every row after it as it was):
    // the same log, kept again after it came back (the process ended
    // before the clear's save), perhaps with rows added. `same` tells
    // whether it has exactly these rows.
    std::optional<KeptRecord> find_beginning(const std::vector<const EventRecord *> &rows,
                                             bool *same, HistoryProblem *problem)
    {
        // The search goes by the first row's time, so a log that is empty or starts without an
        // integer time finds nothing and is kept as new.
        if (rows.empty() || !is_integer_field(rows.front()->event_timestamp_ms))
            return std::nullopt;
        QSqlQuery candidates(db());
        candidates.prepare(
            QStringLiteral("SELECT id, row_count FROM performances WHERE first_row_ms = ?"));
        candidates.addBindValue(rows.front()->event_timestamp_ms.toLongLong());
        if (!candidates.exec()) {
            *problem = problem_of(candidates.lastError(), HistoryProblem::Kind::failed);
            return std::nullopt;
        }
        std::vector<std::pair<std::int64_t, std::size_t>> found;
        while (candidates.next())
            found.emplace_back(candidates.value(0).toLongLong(),
                               static_cast<std::size_t>(candidates.value(1).toLongLong()));
        // Turns a row into one byte string for comparison. The NUL between the fields keeps "ab"
        // and "c" apart from "a" and "bc".
        const auto text_of = [](const EventRecord &row) {
            QByteArray text = row.event.toUtf8() + '\0' + row.clock_time.toUtf8() + '\0' +
                              row.timer_time.toUtf8();
            for (const auto field : EVENT_HIDDEN_FIELDS)
                text += '\0' + hidden_value_json(row.*field);
            return text;
        };
        for (const auto &[id, count] : found) {
            // A kept performance longer than the new log cannot be its beginning, and one without
            // rows would match whatever came.
            if (count == 0 || count > rows.size())
                continue;
            QSqlQuery kept(db());
            kept.setForwardOnly(true);
            kept.prepare(QStringLiteral("SELECT %1 FROM events WHERE performance_id = ?"
                                        " ORDER BY position")
                             .arg(QLatin1String(EVENT_COLUMNS)));
            kept.addBindValue(QVariant::fromValue(static_cast<qlonglong>(id)));
            if (!kept.exec()) {
                *problem = problem_of(kept.lastError(), HistoryProblem::Kind::failed);
                return std::nullopt;
            }
            std::size_t i = 0;
            bool begins = true;
            while (begins && kept.next()) {
                begins = i < rows.size() && text_of(row_from(kept, 0)) == text_of(*rows[i]);
                ++i;
            }
            // The number of rows read must also equal row_count. With 40 kept rows and a log of 45
            // whose first 40 agree, the record is returned with `same` false and insert() replaces
            // it. With exactly those 40, `same` is true and insert() writes nothing.
            if (begins && i == count) {
                *same = count == rows.size();
                return record_where(QStringLiteral("id = ?"),
                                    QVariant::fromValue(static_cast<qlonglong>(id)), problem);
            }
        }
        return std::nullopt;
    }

    HistoryProblem migrate(int from)
    {
        // Takes the write lock at the start, so the version read next cannot change before the
        // commit.
        if (auto problem = exec(QStringLiteral("BEGIN IMMEDIATE")))
            return problem;
        // Another process may have brought it up to date meanwhile.
        QVariant value;
        if (auto problem = exec(QStringLiteral("PRAGMA user_version"), &value)) {
            exec(QStringLiteral("ROLLBACK"));
            return problem;
        }
        const int now = value.isValid() ? value.toInt() : from;
        // The statements and user_version share one transaction, which SQLite undoes as a whole. A
        // failing step thus leaves the file at its old version, and a later open runs the steps
        // again.
        for (int version = now; version < HISTORY_SCHEMA_VERSION; ++version) {
            const Migration &step = MIGRATIONS[version];
            for (std::size_t i = 0; i < step.count; ++i) {
                if (auto problem = exec(QString::fromLatin1(step.statements[i]))) {
                    exec(QStringLiteral("ROLLBACK"));
                    return problem;
                }
            }
        }
        if (auto problem =
                exec(QStringLiteral("PRAGMA user_version=%1").arg(HISTORY_SCHEMA_VERSION))) {
            exec(QStringLiteral("ROLLBACK"));
            return problem;
        }
        return exec(QStringLiteral("COMMIT"));
    }

    // Moves a corrupt database (and its write-ahead log) aside; returns its
    // new name, or empty when it could not be moved. The next open reads
    // what it can of it into the new database.
    QString set_aside()
    {
        // The connection has to let go of the files before they are renamed. If the rename then
        // fails, nothing has been moved and awaiting_salvage stays as it was.
        close();
        const QString target = aside_name(path(), options.local_now);
        if (target.isEmpty() || !QFile::rename(path(), target))
            return {};
        // The log may hold commits that are not yet in the main file, and SQLite finds it by the
        // database's name, so it moves under the matching name. The -shm file is an index that
        // SQLite rebuilds from the log.
        const QString wal = path() + QStringLiteral("-wal");
        if (QFileInfo::exists(wal))
            QFile::rename(wal, target + QStringLiteral("-wal"));
        QFile::remove(path() + QStringLiteral("-shm"));
        awaiting_salvage = target;
        return target;
    }

    struct Salvage
    {
        QString path; // the damaged database, set aside
        int recovered = 0;
        int unrecovered = 0;
    };
    // Outlasts a failed open: if the new database cannot be opened yet, the name stays here and a
    // later successful open salvages from it.
    QString awaiting_salvage;

    // Opens, setting a corrupt database aside once and starting afresh with
    // what can still be read from it.
    HistoryProblem open_database(Salvage *salvage)
    {
        HistoryProblem problem = try_open();
        // Setting aside is tried once. If the new file is reported corrupt too, that comes back as
        // the problem, so this cannot loop.
        if (problem.kind == HistoryProblem::Kind::corrupt) {
            const QString aside = set_aside();
            if (aside.isEmpty())
                return {HistoryProblem::Kind::unopenable,
                        QStringLiteral("%1 is damaged and cannot be moved aside (%2)")
                            .arg(path(), problem.problem)};
            problem = try_open();
        }
        if (problem) {
            close();
            return problem;
        }
        // The name is cleared before the reading starts, so the next open does not salvage the
        // same file again.
        if (!awaiting_salvage.isEmpty()) {
            salvage->path = awaiting_salvage;
            awaiting_salvage.clear();
            salvage_from(salvage);
        }
        return {};
    }

    // Reads every performance it can from the damaged database (a copy of
    // it, so the one set aside stays as it was found) into this one, under
    // their own ids.
    void salvage_from(Salvage *salvage)
    {
        // Opening a database can write to it, for example by moving its log into the main file,
        // hence the copy. If the copy cannot be made, the result carries the path with nothing
        // recovered.
        const QString copy = salvage->path + QStringLiteral(".reading");
        QFile::remove(copy);
        QFile::remove(copy + QStringLiteral("-wal"));
        if (!QFile::copy(salvage->path, copy))
            return;
        if (QFileInfo::exists(salvage->path + QStringLiteral("-wal")))
            QFile::copy(salvage->path + QStringLiteral("-wal"), copy + QStringLiteral("-wal"));
        const QString name = connection + QStringLiteral("-salvage");
        std::vector<StoredPerformance> found;
        {
            QSqlDatabase damaged = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            damaged.setDatabaseName(copy);
            if (damaged.open()) {
                QSqlQuery version(damaged);
                // A version that cannot be read counts as 0 and leads to the version 1 columns,
                // the smallest set.
                const int schema =
                    version.exec(QStringLiteral("PRAGMA user_version")) && version.next()
                        ? version.value(0).toInt()
                        : 0;
                const QLatin1String columns(schema >= 3   ? PERFORMANCE_COLUMNS
                                            : schema == 2 ? PERFORMANCE_COLUMNS_V2
                                                          : PERFORMANCE_COLUMNS_V1);
                // From both ends, as far as each gets past damaged pages.
                std::vector<std::int64_t> ids;
                // A scan ends at the first error it meets. With ids 1 to 10 and damage around 5,
                // the rising pass may give 1 to 4 and the falling one 10 to 6. Sorting and
                // dropping duplicates joins the two.
                for (const char *order : {"ASC", "DESC"}) {
                    QSqlQuery query(damaged);
                    query.setForwardOnly(true);
                    if (!query.exec(QStringLiteral("SELECT id FROM performances ORDER BY id %1")
                                        .arg(QLatin1String(order))))
                        continue;
                    while (query.next())
                        ids.push_back(query.value(0).toLongLong());
                }
                std::sort(ids.begin(), ids.end());
                ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
                for (const std::int64_t id : ids) {
                    std::optional<StoredPerformance> stored;
                    QSqlQuery head(damaged);
                    head.setForwardOnly(true);
                    head.prepare(
                        QStringLiteral("SELECT %1 FROM performances WHERE id = ?").arg(columns));
                    head.addBindValue(QVariant::fromValue(static_cast<qlonglong>(id)));
                    if (head.exec() && head.next())
                        stored = stored_from(head);
                    // A performance is taken when its head and its rows were read without error
                    // and the rows are as many as row_count says. A log cut short is counted as
                    // unrecovered and not stored as if it were complete.
                    bool whole = stored.has_value() && !head.lastError().isValid();
                    if (whole) {
                        QSqlQuery rows(damaged);
                        rows.setForwardOnly(true);
                        rows.prepare(QStringLiteral("SELECT %1 FROM events WHERE performance_id"
                                                    " = ? ORDER BY position")
                                         .arg(QLatin1String(EVENT_COLUMNS)));
                        rows.addBindValue(QVariant::fromValue(static_cast<qlonglong>(id)));
                        whole = rows.exec();
                        while (whole && rows.next())
                            stored->performance.rows.push_back(row_from(rows, 0));
                        whole = whole && !rows.lastError().isValid() &&
                                static_cast<int>(stored->performance.rows.size()) ==
                                    stored->summary.row_count;
                    }
                    if (whole)
                        found.push_back(std::move(*stored));
                    else
                        ++salvage->unrecovered;
                }
            }
            damaged.close();
        }
        // The queries and the handle ended with the block above, as removeDatabase() requires.
        QSqlDatabase::removeDatabase(name);
        QFile::remove(copy);
        QFile::remove(copy + QStringLiteral("-wal"));
        QFile::remove(copy + QStringLiteral("-shm"));
        for (const StoredPerformance &stored : found) {
            std::int64_t id = 0;
            // insert() returns a problem, so this branch is the failure. Because an id is given,
            // insert() skips the search by first rows, and two performances that begin alike are
            // both put back.
            if (insert(stored.performance, &id, stored.summary.id, &stored.details))
                ++salvage->unrecovered;
            else
                ++salvage->recovered;
        }
    }

    // One transaction: the performance and its rows, or nothing. `with_id`
    // keeps a salvaged performance's id.
    HistoryProblem insert(const KeptPerformance &performance, std::int64_t *id,
                          std::optional<std::int64_t> with_id = std::nullopt,
                          const PerformanceDetails *with_details = nullptr)
    {
        // Takes the write lock before the lookups, so no other connection can add the same key
        // between looking and writing. A lock held elsewhere for longer than the busy timeout
        // shows here, before anything has changed.
        if (auto problem = exec(QStringLiteral("BEGIN IMMEDIATE")))
            return problem;
        // Reads the error before rolling back, so the reason reported is that of the failed
        // statement.
        const auto fail = [this](const QSqlQuery &query) {
            const HistoryProblem problem =
                problem_of(query.lastError(), HistoryProblem::Kind::failed);
            exec(QStringLiteral("ROLLBACK"));
            return problem;
        };
        // Points into performance.rows and copies no rows, so the caller's performance must stay
        // unchanged until the insert is over.
        std::vector<const EventRecord *> kept;
        kept.reserve(performance.rows.size());
        for (const EventRecord &row : performance.rows) {
            if (row.has_event_cell) // a row without one is not written to the state file either
                kept.push_back(&row);
        }
        HistoryProblem lookup;
        // The key is tried first. The comparison of rows, which costs more, follows when the key
        // is unknown, and covers the same log arriving under another key.
        std::optional<KeptRecord> existing = find_record(performance.key, &lookup);
        if (!lookup && !existing && !with_id) {
            bool same = false;
            existing = find_beginning(kept, &same, &lookup);
            // Nothing has been written at this point; the commit just ends the transaction, and
            // the caller gets the id of the row already there.
            if (existing && same) {
                *id = existing->id;
                return exec(QStringLiteral("COMMIT"));
            }
        }
        if (lookup) {
            exec(QStringLiteral("ROLLBACK"));
            return lookup;
        }
        // The same key and time mean this very performance is already in, for instance from a
        // pending file that was stored but not yet removed. Reporting the existing id makes a
        // second import harmless. A record found by its rows has another key and goes on to be
        // replaced.
        if (existing && existing->key == performance.key &&
            existing->kept_at_ms == performance.kept_at_ms) {
            *id = existing->id;
            return exec(QStringLiteral("COMMIT"));
        }
        // A replacement keeps the key of the stored row, even when it was found by its rows and
        // the new version came with a different one.
        const QString key = existing ? existing->key : performance.key;

        // A replacement keeps what its first keep knew of the show.
        std::int64_t kept_at_ms = performance.kept_at_ms;
        bool stopwatch_running = performance.stopwatch_running;
        std::optional<KeptSchedule> schedule = performance.schedule;
        std::optional<KeptPlan> plan = performance.plan;
        std::optional<KeptClockRecord> clock = performance.clock;
        QString details = with_details ? QString::fromUtf8(performance_details_json(*with_details))
                                       : QStringLiteral("{}");
        std::int64_t new_id = 0;
        if (existing) {
            details = existing->details;
            // Say the log was cleared at 22:10 with the stopwatch running, then reopened and
            // cleared at 22:25 with it stopped: the row keeps 22:10 and the running mark.
            // Otherwise the new time stands.
            if (existing->stopwatch_running && !stopwatch_running) {
                kept_at_ms = existing->kept_at_ms;
                stopwatch_running = true;
            }
            // A schedule the first keep lacked comes from the new version. For the plan below, a
            // kept schedule without a plan also counts as an answer, and the plan then becomes
            // none.
            if (existing->schedule)
                schedule = existing->schedule;
            // The plan it was played to, and its clock while it ran, are the
            // first keep's: a reopened log is not played again.
            if (existing->schedule || existing->plan)
                plan = existing->plan;
            if (existing->clock)
                clock = existing->clock;
            new_id = existing->id;
            // The old rows are deleted and written anew under the same id within this transaction,
            // so a failure further down brings them back through the rollback. The events go
            // first, as they refer to the performance.
            QSqlQuery gone(db());
            gone.prepare(QStringLiteral("DELETE FROM events WHERE performance_id = ?"));
            gone.addBindValue(QVariant::fromValue(static_cast<qlonglong>(new_id)));
            if (!gone.exec())
                return fail(gone);
            QSqlQuery head_gone(db());
            head_gone.prepare(QStringLiteral("DELETE FROM performances WHERE id = ?"));
            head_gone.addBindValue(QVariant::fromValue(static_cast<qlonglong>(new_id)));
            if (!head_gone.exec())
                return fail(head_gone);
        } else if (with_id) {
            new_id = *with_id;
        } else {
            // One above the highest id ever given. If 7 was the newest and has been deleted,
            // last_id is still 7 while max(id) may be 6, and the new id is 8. An empty database
            // starts at 1.
            QVariant value;
            if (auto problem = exec(QStringLiteral("SELECT max(coalesce((SELECT max(last_id) FROM"
                                                   " id_counter), 0), coalesce((SELECT max(id)"
                                                   " FROM performances), 0)) + 1"),
                                    &value)) {
                exec(QStringLiteral("ROLLBACK"));
                return problem;
            }
            new_id = value.toLongLong();
        }

        const PerformanceSummary summary = summarize(performance);
        QSqlQuery head(db());
        head.prepare(QStringLiteral(
            "INSERT INTO performances (id, key, kept_at_ms, kept_by, row_count, running_seconds,"
            " playing_seconds, started_at_ms, started_clock_time, accumulated_seconds,"
            " total_playing_seconds, started_since_reset, used_marker_ids, stopwatch_running,"
            " schedule_kept, curtain_time_ms, hold_threshold_s, first_row_ms, details, plan,"
            " clock_record)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // Counts the rows that will be written and not all those in `performance`, because
        // find_beginning() and the salvage compare row_count with the rows they read.
        const int kept_rows = static_cast<int>(kept.size());
        // Values are bound by position, so these calls have to follow the order of the column list
        // above.
        head.addBindValue(QVariant::fromValue(static_cast<qlonglong>(new_id)));
        head.addBindValue(column_text(key));
        head.addBindValue(QVariant::fromValue(static_cast<qlonglong>(kept_at_ms)));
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
        // SQLite turns NaN into NULL, which a NOT NULL column refuses, so a value that is not
        // finite is stored as 0.0.
        head.addBindValue(
            std::isfinite(performance.accumulated_seconds) ? performance.accumulated_seconds : 0.0);
        head.addBindValue(std::isfinite(performance.total_playing_seconds)
                              ? performance.total_playing_seconds
                              : 0.0);
        head.addBindValue(performance.started_since_reset ? 1 : 0);
        head.addBindValue(marker_ids_text(performance.used_marker_ids));
        head.addBindValue(stopwatch_running ? 1 : 0);
        head.addBindValue(schedule ? 1 : 0);
        // Milliseconds since midnight, so 19:30 is stored as 70200000 and schedule_from() turns it
        // back. A schedule without a valid curtain time gets NULL here, while schedule_kept is
        // still 1.
        head.addBindValue(schedule && schedule->curtain_time && schedule->curtain_time->isValid()
                              ? QVariant(schedule->curtain_time->msecsSinceStartOfDay())
                              : QVariant());
        head.addBindValue(
            schedule ? QVariant::fromValue(static_cast<qlonglong>(schedule->hold_threshold_seconds))
                     : QVariant());
        // The value find_beginning() searches by. It is NULL for a log that does not start with an
        // integer time, and an SQL comparison with = does not match NULL.
        head.addBindValue(!kept.empty() && is_integer_field(kept.front()->event_timestamp_ms)
                              ? QVariant::fromValue(static_cast<qlonglong>(
                                    kept.front()->event_timestamp_ms.toLongLong()))
                              : QVariant());
        head.addBindValue(details);
        head.addBindValue(plan ? QVariant(QString::fromUtf8(kept_plan_json(*plan))) : QVariant());
        head.addBindValue(clock ? QVariant(QString::fromUtf8(kept_clock_json(*clock)))
                                : QVariant());
        if (!head.exec())
            return fail(head);
        QSqlQuery counter(db());
        // max() keeps the counter from falling: putting back id 12 in a salvage lifts it to at
        // least 12, and replacing id 5 afterwards leaves it there.
        counter.prepare(QStringLiteral("UPDATE id_counter SET last_id = max(last_id, ?)"));
        counter.addBindValue(QVariant::fromValue(static_cast<qlonglong>(new_id)));
        if (!counter.exec())
            return fail(counter);

        QSqlDatabase database = db();
        const EventRowsInsert inserted = insert_event_rows(database, new_id, kept, native);
        if (!inserted.ok) {
            const HistoryProblem problem =
                problem_for(inserted.code, inserted.reason, HistoryProblem::Kind::failed);
            exec(QStringLiteral("ROLLBACK"));
            return problem;
        }
        // A failed commit can leave the transaction open, for instance when the database is busy,
        // and the next BEGIN on this connection would then fail. `id` is set after the commit, so
        // it does not name a performance that was not stored.
        if (auto problem = exec(QStringLiteral("COMMIT"))) {
            exec(QStringLiteral("ROLLBACK"));
            return problem;
        }
        *id = new_id;
        return {};
    }
};

HistoryStore::HistoryStore(QString folder, HistoryStoreOptions options)
    : _impl(std::make_unique<Impl>())
{
    // Nothing is opened here. The first call that needs the database opens it, on the thread that
    // call is made from.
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

HistoryOpenResult HistoryStore::open()
{
    HistoryOpenResult result;
    // With the database already open, this still goes on to take in what waits in the pending
    // folder.
    if (!_impl->open) {
        Impl::Salvage salvage;
        const HistoryProblem problem = _impl->open_database(&salvage);
        result.set_aside_path = salvage.path;
        result.recovered = salvage.recovered;
        result.unrecovered = salvage.unrecovered;
        if (problem) {
            result.problem = problem;
            _last_problem = problem;
            return result;
        }
    }
    import_pending(result);
    // A lock or a full disk met during the import leaves the database open, so it is readable with
    // a problem set. Corruption has closed it, and `readable` is then false.
    result.readable = _impl->open;
    _last_problem = result.problem;
    return result;
}

void HistoryStore::import_pending(HistoryOpenResult &result)
{
    const QDir pending(_impl->pending());
    if (!pending.exists())
        return;
    // Takes one file in. False stops the whole import, because the database refused the write and
    // the remaining files can wait; true goes on to the next file, also after an unreadable one.
    const auto take = [&](const QString &name, const std::optional<KeptPerformance> &performance,
                          const QString &error) {
        const QString path = pending.filePath(name);
        if (!performance) {
            // The new name no longer ends in .json, so the file lists below do not find it again
            // at the next open.
            const QString aside = aside_name(path, _impl->options.local_now);
            if (!aside.isEmpty() && QFile::rename(path, aside))
                result.unreadable_pending
                    << aside + QStringLiteral(" (") + error + QLatin1Char(')');
            return true;
        }
        std::int64_t id = 0;
        if (auto problem = _impl->insert(*performance, &id)) {
            if (problem.kind == HistoryProblem::Kind::corrupt) {
                // Set aside now; the next open starts a new database with
                // what can be read of it.
                _impl->set_aside();
            }
            // Otherwise (locked, read-only, full) it stays open for reading:
            // the history it holds is shown while the file waits.
            result.problem = problem;
            return false;
        }
        // Removed after insert() has committed. If the process ends in between, the next import
        // meets the same key and time, and insert() reports the performance as already kept.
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
        // Closed before take(), which may rename or remove the file; some platforms refuse that
        // while it is open.
        file.close();
        if (!take(name, read.performance, read.error))
            return;
    }

    const QStringList journals =
        pending.entryList({QStringLiteral("journal_*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : journals) {
        // The wildcard also lets through names without the four parts; such files are left where
        // they are.
        const QRegularExpressionMatch match = journal_pattern().match(name);
        if (!match.hasMatch())
            continue;
        if (!_impl->options.live_session.isEmpty() &&
            match.captured(1) == _impl->options.live_session.toLower())
            continue; // still being kept by this process
        KeptPerformance performance;
        // These three come from the file name and the rest from the state document. `kept_by` is
        // thus the shortened form made by safe_name_part(). Schedule, plan, clock and the running
        // mark are not filled in here and keep their defaults.
        performance.key = match.captured(4);
        performance.kept_at_ms = match.captured(2).toLongLong();
        performance.kept_by = match.captured(3);
        // The state file still holds what the journal holds: the clear's
        // save never happened and the log is back in the window, to be kept
        // at its next clear.
        const QString state_file = _impl->options.state_file.isEmpty()
                                       ? QDir(_impl->folder).filePath(QStringLiteral("state.json"))
                                       : _impl->options.state_file;
        if (same_content(pending.filePath(name), state_file)) {
            QFile::remove(pending.filePath(name));
            continue;
        }
        HistoryProblem lookup;
        const auto kept = _impl->find_record(performance.key, &lookup);
        // Already stored with this time, so the journal is done with. A row with the same key but
        // another time does not end it here: the journal goes on to insert(), which replaces that
        // row.
        if (kept && kept->kept_at_ms == performance.kept_at_ms) {
            QFile::remove(pending.filePath(name));
            continue;
        }
        if (lookup) {
            result.problem = lookup;
            return;
        }
        QFile file(pending.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const StateReadResult read = read_state_document(file.readAll(), {});
        file.close();
        // Stays empty when the document could not be read, which makes take() set the journal
        // aside with the reason.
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

HistoryStore::PendingWrite HistoryStore::write_pending(const KeptPerformance &performance)
{
    // The name is made from the time and the key, so writing the same performance again leads to
    // the same name and not to a second file. With the time first, the sorted import follows the
    // order of keeping.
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

// Tries the database first and the pending folder second. The result has an id, or a pending path
// with the database's problem, or neither and the reasons for both.
HistoryKeepResult HistoryStore::keep(const KeptPerformance &performance)
{
    HistoryKeepResult result;
    HistoryProblem problem;
    if (_impl->open)
        _impl->still_the_same_file(); // closes when it is not
    if (!_impl->open) {
        // Opening also imports the pending folder, so performances that waited go in ahead of this
        // one.
        const HistoryOpenResult opened = open();
        result.set_aside_path = opened.set_aside_path;
        result.recovered = opened.recovered;
        result.unrecovered = opened.unrecovered;
        // Pending files that could not be taken in leave it open; this
        // performance is tried all the same.
        problem = _impl->open ? HistoryProblem{} : opened.problem;
    }
    if (!problem) {
        std::int64_t id = 0;
        problem = _impl->insert(performance, &id);
        // Corruption met while writing gets one more try: the file is set aside, a new database is
        // opened with what could be salvaged, and the insert runs again. If that fails too, the
        // pending file takes over.
        if (problem.kind == HistoryProblem::Kind::corrupt) {
            const QString aside = _impl->set_aside();
            if (!aside.isEmpty()) {
                Impl::Salvage salvage;
                problem = _impl->open_database(&salvage);
                result.set_aside_path = salvage.path;
                result.recovered = salvage.recovered;
                result.unrecovered = salvage.unrecovered;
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
    _impl->close(); // opened again by the next call
    result.problem = problem;
    _last_problem = problem;
    // The next open finds this file through import_pending() and stores it then.
    const PendingWrite written = write_pending(performance);
    result.pending_path = written.path;
    result.pending_problem = written.problem;
    return result;
}

namespace {

// Reads a query's rows; a failure is the store's problem.
template <typename Each> HistoryProblem read_rows(QSqlQuery &query, Each each)
{
    if (!query.exec())
        return problem_of(query.lastError(), HistoryProblem::Kind::failed);
    while (query.next())
        each(query);
    // next() returns false both at the end and on an error, so without this check a read cut short
    // would pass for a complete one.
    if (query.lastError().isValid())
        return problem_of(query.lastError(), HistoryProblem::Kind::failed);
    return {};
}

} // namespace

bool HistoryStore::ensure_open()
{
    if (_impl->open)
        return true;
    // The result is dropped, but open() leaves its problem in _last_problem. The answer follows
    // the open state and not the problem, so a failed import does not stop reading.
    open();
    return _impl->open;
}

// Either way the connection is closed afterwards, so a caller that got an empty answer can ask
// is_open() whether it came from a failure.
void HistoryStore::note_read_problem(const HistoryProblem &problem)
{
    _last_problem = problem;
    if (problem.kind == HistoryProblem::Kind::corrupt)
        _impl->set_aside(); // the next call starts a new database
    else
        _impl->close();
}

// An empty list can mean no performances or a failure, and is_open() is false after the latter.
// The id settles the order of performances kept in the same millisecond.
std::vector<PerformanceSummary> HistoryStore::list()
{
    std::vector<PerformanceSummary> summaries;
    if (!ensure_open())
        return summaries;
    QSqlQuery query(_impl->db());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM performances ORDER BY kept_at_ms DESC, id DESC")
                      .arg(QLatin1String(SUMMARY_COLUMNS)));
    if (auto problem =
            read_rows(query, [&](const QSqlQuery &q) { summaries.push_back(summary_from(q)); })) {
        note_read_problem(problem);
        return {};
    }
    _last_problem = {};
    return summaries;
}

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
    // An unknown id is not a problem, so the connection stays open.
    if (!stored)
        return std::nullopt;
    QSqlQuery rows(_impl->db());
    rows.setForwardOnly(true);
    rows.prepare(QStringLiteral("SELECT %1 FROM events WHERE performance_id = ? ORDER BY position")
                     .arg(QLatin1String(EVENT_COLUMNS)));
    rows.addBindValue(QVariant::fromValue(static_cast<qlonglong>(id)));
    // Appends to the head read above. A failure midway drops the whole performance, so the caller
    // is not handed a shortened log.
    if (auto problem = read_rows(rows, [&](const QSqlQuery &q) {
            stored->performance.rows.push_back(row_from(q, 0));
        })) {
        note_read_problem(problem);
        return std::nullopt;
    }
    _last_problem = {};
    return stored;
}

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
    // Maps an id to its place in `all`; a pointer would not do, as the vector moves its elements
    // when it grows. One pass over the events table then fills in the rows without a query for
    // each performance.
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
            // Rows of a performance that is not in the list are skipped. Using [] here would add
            // an entry pointing at place 0.
            if (it != index.end())
                all[it->second].performance.rows.push_back(row_from(q, 1));
        });
    }
    // Ends the read transaction after success and failure alike, before note_read_problem() closes
    // the connection.
    _impl->exec(QStringLiteral("COMMIT"));
    if (problem) {
        note_read_problem(problem);
        return {};
    }
    _last_problem = {};
    return all;
}

// A change first makes sure that the connection still has the file at the path, since a write to a
// deleted file would be lost. Reads use ensure_open() alone.
bool HistoryStore::open_for_change()
{
    if (_impl->open)
        _impl->still_the_same_file(); // closes when it is not
    return ensure_open();
}

// Returns false so that a caller can record the problem and leave in one statement. `problem_out`
// may be null.
bool HistoryStore::change_failed(const HistoryProblem &problem, HistoryProblem *problem_out)
{
    note_read_problem(problem);
    if (problem_out)
        *problem_out = problem;
    return false;
}

void HistoryStore::change_done(HistoryProblem *problem_out)
{
    _last_problem = {};
    if (problem_out)
        *problem_out = {};
}

bool HistoryStore::set_details(std::int64_t id, const PerformanceDetails &details,
                               HistoryProblem *problem_out)
{
    // By this point open() has put its reason into _last_problem, which is passed on as this
    // call's problem.
    if (!open_for_change())
        return change_failed(_last_problem, problem_out);
    QSqlQuery update(_impl->db());
    update.prepare(QStringLiteral("UPDATE performances SET details = ? WHERE id = ?"));
    update.addBindValue(QString::fromUtf8(performance_details_json(details)));
    update.addBindValue(QVariant::fromValue(static_cast<qlonglong>(id)));
    if (!update.exec())
        return change_failed(problem_of(update.lastError(), HistoryProblem::Kind::failed),
                             problem_out);
    change_done(problem_out);
    // False with no problem set means that there is no performance with this id.
    return update.numRowsAffected() > 0;
}

bool HistoryStore::remove(std::int64_t id, HistoryProblem *problem_out)
{
    if (!open_for_change())
        return change_failed(_last_problem, problem_out);
    if (auto problem = _impl->exec(QStringLiteral("BEGIN IMMEDIATE")))
        return change_failed(problem, problem_out);
    const QVariant key = QVariant::fromValue(static_cast<qlonglong>(id));
    QSqlQuery rows(_impl->db());
    // The event rows are deleted first, since they refer to the performance. Both statements share
    // the transaction, so a performance does not lose its rows and stay in the list.
    rows.prepare(QStringLiteral("DELETE FROM events WHERE performance_id = ?"));
    rows.addBindValue(key);
    QSqlQuery head(_impl->db());
    head.prepare(QStringLiteral("DELETE FROM performances WHERE id = ?"));
    head.addBindValue(key);
    // When the first statement fails the second is not run, so the error is taken from the first
    // if it has one and from the second otherwise.
    if (!rows.exec() || !head.exec()) {
        const HistoryProblem problem =
            problem_of(rows.lastError().isValid() ? rows.lastError() : head.lastError(),
                       HistoryProblem::Kind::failed);
        _impl->exec(QStringLiteral("ROLLBACK"));
        return change_failed(problem, problem_out);
    }
    // No row affected means that the id was not there: the call then returns false with an empty
    // problem.
    const bool removed = head.numRowsAffected() > 0;
    if (auto problem = _impl->exec(QStringLiteral("COMMIT"))) {
        // Ends the transaction that a failed commit can leave open, so both deletions are undone
        // together.
        _impl->exec(QStringLiteral("ROLLBACK"));
        return change_failed(problem, problem_out);
    }
    change_done(problem_out);
    return removed;
}

} // namespace corvane
