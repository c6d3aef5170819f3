// Keeping a performance in the show history: how long the main thread is
// held (the keeper's keep() alone, and the window's whole step before a
// clear, which reads the log's rows), and the time until the performance is
// committed, against a bare SQLite insert of the same rows in one
// transaction (the C library, a prepared statement, the same schema and
// journal mode) into a database of its own.

#include "bench/bench_support.h"

#include "app/history_part.h"
#include "app/mainwindow.h"
#include "app/parts.h"
#include "base/clocks.h"
#include "history/history_keeper.h"
#include "show/state_file.h"

#include "history/history_samples.h"

#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

using namespace corvane;
using namespace corvane::bench;

namespace {

// CPU time of the calling thread: what the main thread spends itself, apart
// from waiting for a core on a busy machine.
std::int64_t thread_cpu_ns()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // The seconds are widened to 64 bits before the multiplication, so 2 s and 5 ns give
    // 2000000005 without overflowing a narrower type.
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Runs SQL that returns no rows of interest. A failure is printed and reported as false; nothing
// is thrown.
bool exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite3: %s\n", error ? error : "?");
        // SQLite allocates the message, so it has to be released with SQLite's own free, which
        // accepts null.
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Gives SQLite the value in the storage class nearest its QVariant type: an invalid variant
// becomes NULL, integers and doubles stay numbers, and anything else goes in as its text, so a
// bool is stored as "true" or "false". Indexes count from 1, as SQLite's parameters do.
void bind(sqlite3_stmt *statement, int index, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        sqlite3_bind_null(statement, index);
        break;
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Int:
        sqlite3_bind_int64(statement, index, value.toLongLong());
        break;
    case QMetaType::Double:
        sqlite3_bind_double(statement, index, value.toDouble());
        break;
    default: {
        const QByteArray text = value.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy: `text` is gone at the end of this case,
        // before the statement is stepped.
        sqlite3_bind_text(statement, index, text.constData(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        break;
    }
    }
}

// The same rows into the same tables, one transaction, nothing else.
class BareInsert
{
public:
    // Expects a path with no database yet, since the tables are created unconditionally. Opening
    // and creating happen here, outside the time measured around insert().
    explicit BareInsert(const QString &path)
    {
        sqlite3_open(path.toUtf8().constData(), &_db);
        exec(_db, "PRAGMA journal_mode=WAL");
        exec(_db, "CREATE TABLE performances (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE,"
                  " kept_at_ms INTEGER NOT NULL, row_count INTEGER NOT NULL)");
        // The last seven columns have no declared type, so SQLite keeps each value as it was
        // bound. Without a rowid the rows live in the primary key's own tree, and insert() adds
        // them in key order.
        exec(_db, "CREATE TABLE events (performance_id INTEGER NOT NULL, position INTEGER NOT "
                  "NULL, event TEXT NOT NULL, clock_time TEXT NOT NULL, timer_time TEXT NOT "
                  "NULL, marker_id, event_kind, event_timestamp_ms, timer_seconds,"
                  " total_playing_seconds, event_source, external_id,"
                  " PRIMARY KEY (performance_id, position)) WITHOUT ROWID");
    }
    // insert() finalizes both its statements, which sqlite3_close needs: it refuses to close while
    // one is still open.
    ~BareInsert() { sqlite3_close(_db); }

    void insert(const KeptPerformance &performance)
    {
        // One transaction around the head and all its rows means one commit; otherwise each insert
        // would commit by itself and the baseline would be far slower.
        exec(_db, "BEGIN IMMEDIATE");
        sqlite3_stmt *head = nullptr;
        sqlite3_prepare_v2(_db,
                           "INSERT INTO performances (key, kept_at_ms, row_count) "
                           "VALUES (?, ?, ?)",
                           -1, &head, nullptr);
        bind(head, 1, performance.key);
        sqlite3_bind_int64(head, 2, performance.kept_at_ms);
        sqlite3_bind_int64(head, 3, static_cast<sqlite3_int64>(performance.rows.size()));
        sqlite3_step(head);
        sqlite3_finalize(head);
        // `id` is an alias of the rowid, so this is the key just given to the performance, and
        // every event row refers to it.
        const sqlite3_int64 id = sqlite3_last_insert_rowid(_db);
        sqlite3_stmt *rows = nullptr;
        // No column list, so the twelve values follow the order of CREATE TABLE: the id, the
        // position, three texts, then the hidden fields at 6 to 12. A change to the table or to
        // EVENT_HIDDEN_FIELDS has to be matched here.
        sqlite3_prepare_v2(_db, "INSERT INTO events VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &rows, nullptr);
        int position = 0;
        for (const EventRecord &row : performance.rows) {
            sqlite3_bind_int64(rows, 1, id);
            sqlite3_bind_int64(rows, 2, position++);
            bind(rows, 3, row.event);
            bind(rows, 4, row.clock_time);
            bind(rows, 5, row.timer_time);
            for (std::size_t i = 0; i < EVENT_HIDDEN_FIELDS.size(); ++i)
                bind(rows, 6 + static_cast<int>(i), row.*EVENT_HIDDEN_FIELDS[i]);
            if (sqlite3_step(rows) != SQLITE_DONE)
                std::fprintf(stderr, "bare insert failed: %s\n", sqlite3_errmsg(_db));
            // Makes the statement ready to run again. The old bindings survive a reset, but each
            // row binds all twelve anew.
            sqlite3_reset(rows);
        }
        sqlite3_finalize(rows);
        exec(_db, "COMMIT");
    }

private:
    sqlite3 *_db = nullptr;
};

void run_case(int rows, int repeats, double ratio_target)
{
    // Declared before the keeper and the bare database, so it is destroyed after them and the
    // folder outlives both.
    QTemporaryDir folder;
    const QString state = folder.filePath(QStringLiteral("state.json"));
    const KeptPerformance sample =
        test::logged_performance(rows, QStringLiteral("sample"), test::SAMPLE_T0);
    ShowState saved;
    saved.events = sample.rows;
    write_file(state, QByteArray::fromStdString(state_document_text(saved)));

    HistoryKeeper keeper(folder.path());
    // Anything the keeper still has to do after being constructed is waited for here, so it does
    // not count in the first round.
    keeper.wait_idle();
    BareInsert bare(folder.filePath(QStringLiteral("bare.sqlite")));

    Samples block;
    Samples block_cpu;
    Samples total;
    Samples baseline;
    for (int i = 0; i < repeats; ++i) {
        KeptPerformance performance = sample;
        // Each round needs a key of its own, as the bare table's key is UNIQUE. The copy and the
        // key are made before the clock starts.
        performance.key = QStringLiteral("p%1").arg(i);
        const std::int64_t cpu = thread_cpu_ns();
        std::int64_t start = now_ns();
        keeper.keep(std::move(performance), state);
        block.add(now_ns() - start);
        block_cpu.add(thread_cpu_ns() - cpu);
        keeper.wait_idle();
        // Counted from the same start as `block`, so this covers keep() itself plus the wait until
        // the keeper is idle.
        total.add(now_ns() - start);

        KeptPerformance same = sample;
        same.key = QStringLiteral("p%1").arg(i);
        start = now_ns();
        bare.insert(same);
        baseline.add(now_ns() - start);
    }
    // A shortfall is only printed; the result rows still follow.
    if (keeper.summaries().size() != static_cast<std::size_t>(repeats))
        std::fprintf(stderr, "kept %zu of %d\n", keeper.summaries().size(), repeats);

    const std::string name = std::to_string(rows) + " rows";
    std::fprintf(stderr, "%s: keep() %.3f ms (max %.3f), kept %.2f ms, bare insert %.2f ms\n",
                 name.c_str(), block.median_ms(), block.max_ms(), total.median_ms(),
                 baseline.median_ms());
    // The median is shown but the slowest round is judged: a median of 2 ms with one round of 17
    // ms misses the 16 ms target. Only the 1,000-row case has a target.
    print_row(
        {"10 History",
         name + ": main thread held by keep(), median (max " + format_ms(block.max_ms()) + ")",
         format_ms(block.median_ms()), "-", "-", rows == 1000 ? "<= 16 ms" : "reported",
         rows == 1000 ? verdict(block.max_ms() <= 16.0) : "-"});
    // With 30 ms kept and 20 ms bare this is 1.5, within a target of 2. The printed target drops
    // any fraction while the verdict uses the full value, so targets should be whole numbers.
    const double ratio = total.median_ms() / baseline.median_ms();
    print_row({"10 History", name + ": keep() to committed, vs a bare insert in one transaction",
               format_ms(total.median_ms()), format_ms(baseline.median_ms()), format_ratio(ratio),
               "<= " + std::to_string(static_cast<int>(ratio_target)) + "x",
               verdict(ratio <= ratio_target)});
}

// The window's step before a clear: the log's rows read from the table into
// a performance, and handed over with the state file as its journal.
void run_window_case(int rows, int repeats)
{
    const int port = free_udp_port();
    // Written before the window is constructed, so the window can start with these rows in its
    // log.
    write_file(state_path(), sample_state_text(rows, port));
    MainWindow window(Clocks::system());
    QApplication::processEvents();
    history_part(window)->history->wait_idle();
    Samples block;
    for (int i = 0; i < repeats; ++i) {
        const std::int64_t start = now_ns();
        history_part(window)->keep_performance_before_clear(QStringLiteral("button"));
        block.add(now_ns() - start);
        // Untimed, so that one round's writing does not run into the next round's measurement.
        history_part(window)->history->wait_idle();
    }
    const std::string name = std::to_string(rows) + " rows";
    std::fprintf(stderr, "%s: the window's keep before a clear %.3f ms (max %.3f)\n", name.c_str(),
                 block.median_ms(), block.max_ms());
    print_row({"10 History",
               name +
                   ": main thread held by the window's keep before a clear (rows read from "
                   "the log), median (max " +
                   format_ms(block.max_ms()) + ")",
               format_ms(block.median_ms()), "-", "-", rows == 1000 ? "<= 16 ms" : "reported",
               rows == 1000 ? verdict(block.max_ms() <= 16.0) : "-"});
    // Removes the whole folder holding the state file, not just the file.
    QDir(QFileInfo(state_path()).absolutePath()).removeRecursively();
}

} // namespace

int main(int argc, char **argv)
{
    // Declared first, so it is in place before any path is asked for and outlives the application.
    IsolatedHome home;
    QApplication app(argc, argv);
    set_application_identity();
    run_case(1000, 30, 2.0);
    run_case(10000, 8, 2.0);
    run_window_case(1000, 20);
    run_window_case(10000, 6);
    // A missed target shows only in the printed rows; the exit code stays 0.
    return 0;
}
