#pragma once

// The show history on disk: "history.sqlite" (SQLite through Qt SQL, WAL
// journal, its schema version in PRAGMA user_version) and, beside it, the
// folder "pending" of performances that could not be written into the
// database when they were kept. One HistoryStore is one database connection
// and belongs to the thread that made it; HistoryKeeper runs one on a
// thread of its own for the window.

#include "show/kept_performance.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

inline constexpr int HISTORY_SCHEMA_VERSION = 3;

// "history.sqlite" in the folder of the state file.
QString history_database_path(const QString &folder);
// "pending" beside it.
QString history_pending_folder(const QString &folder);

// The outcome of a step that can fail. `problem` says what went wrong in
// plain words (with the system's or the database's reason).
struct HistoryProblem
{
    enum class Kind {
        none,
        unopenable, // the database cannot be opened or created
        locked,     // another program holds it for longer than the wait
        corrupt,    // not a database, or damaged (it has been set aside)
        full,       // the disk is full
        failed      // any other failure of the database
    };
    Kind kind = Kind::none;
    QString problem;

    explicit operator bool() const { return kind != Kind::none; }
};

struct HistoryOpenResult
{
    HistoryProblem problem; // none when the database is open
    // Open for reading, though `problem` may say that pending files could
    // not go in (locked, read-only, full).
    bool readable = false;
    // A corrupt database found on the way, now kept under this name
    // ("history.sqlite.unreadable-<yyyyMMdd-HHmmss>").
    QString set_aside_path;
    // Of the performances the damaged database still listed: how many were
    // read and went into the new one, and how many could not be read.
    int recovered = 0;
    int unrecovered = 0;
    // Pending files taken into the history by this open.
    int imported = 0;
    // Pending files that could not be read, set aside beside them
    // ("<name>.unreadable-<stamp>").
    QStringList unreadable_pending;
};

struct HistoryKeepResult
{
    std::optional<std::int64_t> id; // the kept performance's id
    HistoryProblem problem;         // when it could not go into the database
    // When it could not: the pending file it was written to instead, or
    // empty when that failed as well (pending_problem says why).
    QString pending_path;
    QString pending_problem;
    // A corrupt database found on the way, now kept under this name; the
    // performance went into the new one, with those it could still read.
    QString set_aside_path;
    int recovered = 0;
    int unrecovered = 0;
};

struct HistoryStoreOptions
{
    // Stamps the name of a corrupt database or pending file set aside (the
    // system's local time when empty).
    std::function<QDateTime()> local_now;
    // How long a write waits for another program that holds the database.
    int busy_timeout_ms = 2000;
    // Journals of this session (see HistoryKeeper) are in flight in this
    // process: an open does not take them in.
    QString live_session;
    // Rows go in through SQLite's own interface where it is the driver's
    // very library (see insert_event_rows); false: always through Qt SQL.
    bool native_inserts = true;
    // The state file whose saved form a journal is a link to ("state.json"
    // in the folder when empty). A journal that still holds what the state
    // file holds is a clear that never happened (the process ended before
    // the clear's save): the log comes back in the window and is kept at
    // its next clear, so the journal is dropped, not kept a second time.
    QString state_file;
};

// The pending folder's journal of a performance being kept: the saved state
// file, linked under this name ("journal_<session>_<kept_at_ms>_<kept_by>_
// <key>.json"; kept_by keeps only a-z and 0-9).
QString history_journal_name(const QString &session, const KeptPerformance &performance);

class HistoryStore
{
public:
    // `folder` holds (or will hold) history.sqlite and the pending folder.
    // Nothing is opened yet.
    explicit HistoryStore(QString folder, HistoryStoreOptions options = {});
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    // Opens the database, making it (and its folder) when missing, bringing
    // an older schema up to date, checking it (PRAGMA quick_check), and
    // taking in every pending file and every journal of another session (a
    // process that ended before it had kept its performance). A corrupt
    // database is set aside and a new one made, holding every performance
    // that could still be read from the damaged one (recovered). When the
    // pending files cannot be taken in (the database is locked or read-only)
    // the problem says so and the store stays open for reading.
    // A database of a newer schema than this program knows is left alone
    // (unopenable). Opening an open store only takes in pending files.
    HistoryOpenResult open();
    bool is_open() const;
    // Closes the connection (the next call that needs it opens again).
    void close();

    // Writes the performance and its rows in one transaction. When the
    // database cannot be opened or written, the performance goes to a
    // pending file instead (and the database is closed, to be opened again
    // by the next call). A corrupt database is set aside and the
    // performance written to a new one. A database file deleted or replaced
    // since it was opened is noticed first: a deleted one is written back
    // from the open connection, a replaced one opened afresh.
    //
    // A performance whose key is already kept with the same kept_at_ms (a
    // pending file taken in twice) is not written again: its id is
    // returned. With another kept_at_ms it REPLACES the kept one under the
    // same id (a reopened performance cleared again): its rows and values
    // are the new ones, but the schedule kept with the first keep stays,
    // and so does the moment the first clear stopped a running stopwatch
    // (when the new one did not run).
    HistoryKeepResult keep(const KeptPerformance &performance);

    // Every kept performance, newest first (by kept_at_ms, then by id).
    // Ids are never used twice, also after a delete.
    // Empty when the database cannot be read.
    std::vector<PerformanceSummary> list();
    // One performance with its rows; none when there is no such id or it
    // cannot be read.
    std::optional<StoredPerformance> load(std::int64_t id);
    // Every performance with its rows, newest first, in one read.
    std::vector<StoredPerformance> load_all();
    // Replaces a performance's details (its rows stay as they are); false
    // when there is no such id or the database could not be written. A
    // performance kept again (replaced) keeps its details.
    bool set_details(std::int64_t id, const PerformanceDetails &details,
                     HistoryProblem *problem = nullptr);
    // Deletes a performance and its rows; false when there was no such id
    // or the database could not be written (`problem` says why).
    bool remove(std::int64_t id, HistoryProblem *problem = nullptr);

    // The last problem any call met (none after a call that succeeded).
    const HistoryProblem &last_problem() const { return _last_problem; }

    QString database_path() const;
    QString pending_folder() const;

    // Writes a performance as a pending file (atomic replace) and returns
    // its path, or the reason it could not be written.
    struct PendingWrite
    {
        QString path;
        QString problem;
    };
    PendingWrite write_pending(const KeptPerformance &performance);

private:
    void import_pending(HistoryOpenResult &result);
    // Opens when closed; false (last_problem says why) when it cannot.
    bool ensure_open();
    // After a failed read: a corrupt database is set aside, any other
    // problem closes the connection; the next call opens again.
    void note_read_problem(const HistoryProblem &problem);
    // Before a change to a kept performance: opens when closed, and again
    // when the database file was replaced; false when it cannot.
    bool open_for_change();
    // A change that failed: noted as a failed read is, and handed out.
    // Returns false.
    bool change_failed(const HistoryProblem &problem, HistoryProblem *problem_out);
    // A change that went in: no problem, and none handed out.
    void change_done(HistoryProblem *problem_out);

    struct Impl;
    std::unique_ptr<Impl> _impl;
    HistoryProblem _last_problem;
};

} // namespace corvane
