// The history on disk: a kept performance reads back as the same log, from
// the database and from a pending file; the database's form as sqlite3 sees
// it; the list, newest first; delete; the schema's version; and every fault
// (a folder in the database's place, a corrupt file, a lock held by another
// program, a schema from a newer program, a full disk) costs no performance.

#include "history/history_store.h"
#include "history/performance_file.h"
#include "show/history_overview.h"

#include "history/history_samples.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The test data carries these values as plain ints, because the columns are declared int, and the
// test casts them back. Two switches use them: one makes the fault, the other mends it, so a new
// value needs a case in both and a row in the data slot.
enum class Fault { folder_in_its_place, corrupt_file, locked, newer_schema };

// The store's clock in these tests, held still so that names with a time in them can be compared
// exactly: 14 December 2025, 21:07:09 becomes the suffix 20251214-210709 of a file set aside.
const QDateTime STAMP(QDate(2025, 12, 14), QTime(21, 7, 9));

// Options shared by the tests: the fixed clock, and how long to wait for a lock. Tests that meet a
// database they cannot write pass a short wait (100 or 200 ms), so that a refusal comes quickly.
HistoryStoreOptions options(int busy_timeout_ms = 2000)
{
    HistoryStoreOptions out;
    out.local_now = [] { return STAMP; };
    out.busy_timeout_ms = busy_timeout_ms;
    return out;
}

// Sorted by name, so a result can be compared with a literal list. A pending folder that was never
// made gives an empty list, the same as an empty one, so callers need not create it first.
QStringList pending_files(const QString &folder)
{
    return QDir(history_pending_folder(folder)).entryList(QDir::Files, QDir::Name);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data feeds rows to the
// slot of the same name without it. Tests that touch the disk make their own temporary folder, so
// none depends on what another left behind or on the order they run in.
class TestHistoryStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The two ways of writing rows must give the same log, so both run against the same
    // expectations. The pending route is run with native inserts only.
    void reads_back_the_same_log_data()
    {
        QTest::addColumn<bool>("through_pending_file");
        QTest::addColumn<bool>("native_inserts");
        QTest::newRow("from the database") << false << true;
        QTest::newRow("from the database, rows bound through Qt SQL") << false << false;
        QTest::newRow("from a pending file taken in") << true << true;
    }

    // Two performances go in by the route the data row names, and everything read back is compared
    // with the samples they came from, not with what the store said while writing. That covers the
    // list, single loads, the summaries and a second store on the same folder.
    void reads_back_the_same_log()
    {
        QFETCH(bool, through_pending_file);
        QFETCH(bool, native_inserts);
        HistoryStoreOptions with_inserts = options();
        with_inserts.native_inserts = native_inserts;
        QTemporaryDir dir;
        const KeptPerformance odd = odd_performance();
        // 120 rows, kept at millisecond 5. That small time makes this the older of the two, which
        // the order of the list further down depends on.
        const KeptPerformance logged = logged_performance(120, QStringLiteral("logged"), 5);
        // The writer only leaves files in the pending folder and is gone at the end of this block.
        // The two performances can therefore reach the database in one way alone: through the
        // open() of the next store.
        if (through_pending_file) {
            HistoryStore writer(dir.path(), options());
            QVERIFY(!writer.write_pending(odd).path.isEmpty());
            QVERIFY(!writer.write_pending(logged).path.isEmpty());
            QCOMPARE(pending_files(dir.path()).size(), 2);
        }
        HistoryStore store(dir.path(), with_inserts);
        const HistoryOpenResult opened = store.open();
        QVERIFY2(!opened.problem, qPrintable(opened.problem.problem));
        // Taking a file in also removes it from the folder. A file left behind would be offered
        // again at each later open.
        if (through_pending_file) {
            QCOMPARE(opened.imported, 2);
            QCOMPARE(pending_files(dir.path()), QStringList{});
        } else {
            // The id is an optional. An empty one means the performance did not get into the
            // database, so testing it for a value is the test for success.
            QVERIFY(store.keep(odd).id);
            QVERIFY(store.keep(logged).id);
        }

        const std::vector<PerformanceSummary> list = store.list();
        QCOMPARE(list.size(), std::size_t{2});
        QCOMPARE(list[0].key, odd.key); // kept later: first
        for (const PerformanceSummary &summary : list) {
            const auto stored = store.load(summary.id);
            QVERIFY(stored);
            const KeptPerformance &want = summary.key == odd.key ? odd : logged;
            const QString diff = difference(want, stored->performance);
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
            // The summary is worked out again from the sample, so that stored summary columns
            // which drift from the rows are noticed. Only the id is copied over, since the
            // database hands it out and the sample cannot know it.
            PerformanceSummary expected = summarize(want);
            expected.id = summary.id;
            QCOMPARE(stored->summary, expected);
            QCOMPARE(summary, expected);
        }
        const PerformanceSummary logged_summary = list[1];
        QCOMPARE(logged_summary.row_count, 120);
        // The totals must agree with those the export calculates from the same rows, so a
        // performance shows the same figures in the history as in its export.
        QCOMPARE(logged_summary.totals, calculate_export_totals(logged.rows));
        QCOMPARE(logged_summary.started_at_ms,
                 std::optional<std::int64_t>(logged.rows[0].event_timestamp_ms.toLongLong()));
        QCOMPARE(logged_summary.started_clock_time, QStringLiteral("19:00:00"));

        // And once more after closing: nothing lived only in memory.
        store.close();
        // Opened with the default options whichever way the rows were written, so a log written
        // through Qt SQL is also read by a store set up differently. load_all() gives the same
        // order as list(): the later one first.
        HistoryStore again(dir.path(), options());
        QVERIFY(!again.open().problem);
        const auto all = again.load_all();
        QCOMPARE(all.size(), std::size_t{2});
        QVERIFY(difference(odd, all[0].performance).isEmpty());
        QVERIFY(difference(logged, all[1].performance).isEmpty());
    }

    // The questions are put through a connection of their own while the store is still open. The
    // answers are therefore what has been committed to disk, without the store's own reading code
    // in between to hide a wrong column type.
    void the_database_as_sqlite3_reads_it()
    {
        QTemporaryDir dir;
        HistoryStore store(dir.path(), options());
        // There is no open() before this: keep() opens the database itself when it has to. Several
        // tests below rely on that.
        QVERIFY(store.keep(odd_performance()).id);
        const QString path = history_database_path(dir.path());
        QCOMPARE(path, dir.path() + QStringLiteral("/history.sqlite"));
        // The three answers come one to a line: write-ahead logging is on, the schema is version
        // 3, and SQLite finds the file whole. A change of schema moves the 3 here and in the tests
        // that bring old databases up to date.
        QCOMPARE(sqlite3(path, QStringLiteral("PRAGMA journal_mode; PRAGMA user_version;"
                                              " PRAGMA integrity_check;")),
                 QStringLiteral("wal\n3\nok"));
        // Values keep their kind: integers, floating point, text, NULL for
        // an unset field, and a BLOB for what has no column form.
        QCOMPARE(sqlite3(path, QStringLiteral(
                                   "SELECT typeof(marker_id), typeof(event_kind),"
                                   " typeof(event_timestamp_ms), typeof(timer_seconds),"
                                   " typeof(event_source), typeof(external_id), event"
                                   " FROM events WHERE position IN (1, 3, 4) ORDER BY position")),
                 QStringLiteral("integer|text|integer|real|text|text|Cue 1 \u00e9\U0001F3B5\n"
                                "blob|blob|integer|real|text|text|Line \"one\"\n"
                                "line two \\ \u0001\n"
                                "null|null|null|null|null|null|"));
        // The marker ids are kept as JSON text. The last one is the largest signed 64-bit integer;
        // had it passed through a double on the way it would have come out as 9223372036854775808,
        // so this shows the ids stay integers throughout.
        QCOMPARE(sqlite3(path, QStringLiteral("SELECT kept_by, row_count, used_marker_ids FROM "
                                              "performances")),
                 QStringLiteral("osc|6|[1,2,9223372036854775807]"));
    }

    void list_keep_once_and_delete()
    {
        QTemporaryDir dir;
        HistoryStore store(dir.path(), options());
        // The keep times 3000, 1000 and 2000 are deliberately out of step with the order of
        // insertion. A list sorted by id would give c, b, a, and one sorted by time gives a, c, b.
        const auto a = store.keep(logged_performance(3, QStringLiteral("a"), 3000)).id;
        const auto b = store.keep(logged_performance(4, QStringLiteral("b"), 1000)).id;
        const auto c = store.keep(logged_performance(5, QStringLiteral("c"), 2000)).id;
        QVERIFY(a && b && c);
        // Newest first by the time it was kept, whatever order it came in.
        std::vector<PerformanceSummary> list = store.list();
        QCOMPARE(list.size(), std::size_t{3});
        QCOMPARE(list[0].key, QStringLiteral("a"));
        QCOMPARE(list[1].key, QStringLiteral("c"));
        QCOMPARE(list[2].key, QStringLiteral("b"));

        // The same performance twice (a pending file taken in after it got
        // in after all) stays one.
        QCOMPARE(store.keep(logged_performance(4, QStringLiteral("b"), 1000)).id, b);
        QCOMPARE(store.list().size(), std::size_t{3});

        // remove() tells whether there was something to remove: true the first time, false for an
        // id that is already gone. load() answers a missing id with an empty optional.
        QVERIFY(store.remove(*c));
        QVERIFY(!store.remove(*c));
        QVERIFY(!store.load(*c));
        list = store.list();
        QCOMPARE(list.size(), std::size_t{2});
        // Events left behind by a deleted performance would show in neither list() nor load(), so
        // they are counted in the table itself.
        QCOMPARE(
            sqlite3(
                store.database_path(),
                QStringLiteral("SELECT count(*) FROM events WHERE performance_id = %1").arg(*c)),
            QStringLiteral("0"));
        // The neighbour still has all four of its rows, so the delete went by performance id. The
        // id 999 was never given out, and is answered like a deleted one.
        QCOMPARE(store.load(*b)->performance.rows.size(), std::size_t{4});
        QVERIFY(!store.load(999));
    }

    void an_old_schema_is_brought_up_to_date()
    {
        // A database at version 0: a file another program made, holding
        // nothing of ours.
        QTemporaryDir dir;
        const QString path = history_database_path(dir.path());
        // A new SQLite file has user_version 0, which the second statement prints. The store has
        // to tell this from a database of its own by that number, and add its tables beside the
        // one already there.
        QCOMPARE(sqlite3(path, QStringLiteral("CREATE TABLE notes (text); PRAGMA user_version;")),
                 QStringLiteral("0"));
        HistoryStore store(dir.path(), options());
        QVERIFY(!store.open().problem);
        QVERIFY(store.keep(logged_performance(2, QStringLiteral("k"), 1)).id);
        // The count doubles as proof that the other program's table survived: had it been dropped,
        // the query would fail instead of printing 0.
        QCOMPARE(sqlite3(path, QStringLiteral("PRAGMA user_version; SELECT count(*) FROM notes;")),
                 QStringLiteral("3\n0"));
    }

    // The kind column is the problem keep() must report. The corrupt file alone expects none: it
    // is moved out of the way and the keep goes through at once, while the other three leave the
    // performance in a pending file until the fault is mended.
    void faults_cost_no_performance_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("set_aside");
        QTest::newRow("a folder where the database should be")
            << int(Fault::folder_in_its_place) << int(HistoryProblem::Kind::unopenable) << false;
        QTest::newRow("a file that is not a database")
            << int(Fault::corrupt_file) << int(HistoryProblem::Kind::none) << true;
        QTest::newRow("another program holds it")
            << int(Fault::locked) << int(HistoryProblem::Kind::locked) << false;
        QTest::newRow("made by a newer program")
            << int(Fault::newer_schema) << int(HistoryProblem::Kind::unopenable) << false;
    }

    // One performance is kept before the fault and one during it. Where the history cannot be
    // opened, the second must wait in a pending file, and once the fault is gone the next open()
    // must leave both in the database. A corrupt file ends the test early, since there is nothing
    // to mend.
    void faults_cost_no_performance()
    {
        QFETCH(int, fault);
        QFETCH(int, kind);
        QFETCH(bool, set_aside);
        QTemporaryDir dir;
        const QString path = history_database_path(dir.path());
        const KeptPerformance before = logged_performance(10, QStringLiteral("before"), 1000);
        const KeptPerformance during = odd_performance(QStringLiteral("during"));
        {
            // The block closes this store before the files are moved or overwritten. With its
            // connection still open, the fault would be made underneath a running database.
            HistoryStore first(dir.path(), options());
            QVERIFY(first.keep(before).id);
        }

        // Declared outside the switch because the lock must outlast it: the connection holds its
        // transaction through the keep below and gives it up only where the faults are mended.
        QSqlDatabase holder;
        const QString holder_name = QStringLiteral("holder");
        QByteArray untouched;
        switch (static_cast<Fault>(fault)) {
        case Fault::folder_in_its_place:
            // The real database is moved away, not deleted, so that it can be put back later and
            // still hold the first performance.
            QVERIFY(QDir(dir.path())
                        .rename(QStringLiteral("history.sqlite"), QStringLiteral("kept.sqlite")));
            // The log and shared-memory files belong to the database that was there. SQLite
            // normally removes them when the last connection closes, so there may be nothing to
            // delete and the result is not checked.
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
            QVERIFY(QDir().mkpath(path));
            break;
        case Fault::corrupt_file:
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
            // 8192 bytes of the letter x have no SQLite header, so the file is refused as a
            // database. The bytes are remembered in order to show later that the file set aside is
            // this very one.
            QVERIFY(write_plain(path, QByteArray(8192, 'x')));
            untouched = read_all(path);
            break;
        case Fault::locked: {
            holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder_name);
            holder.setDatabaseName(path);
            QVERIFY(holder.open());
            // BEGIN IMMEDIATE takes the write lock straight away, without waiting for a first
            // write. The lock is then held when the store tries to open, with nothing changed in
            // the database.
            QVERIFY(QSqlQuery(holder).exec(QStringLiteral("BEGIN IMMEDIATE")));
            break;
        }
        case Fault::newer_schema:
            // Version 7 is above the 3 this program writes. The bytes are read after the change,
            // so a difference found later can only come from the store.
            QCOMPARE(sqlite3(path, QStringLiteral("PRAGMA user_version = 7")), QString());
            untouched = read_all(path);
            break;
        }

        // The lock is not released while keep() runs, so the whole wait is spent in the locked
        // case: 200 ms here instead of 2000.
        HistoryStore store(dir.path(), options(200));
        const HistoryKeepResult kept = store.keep(during);
        if (kind == int(HistoryProblem::Kind::none)) {
            QVERIFY2(kept.id, qPrintable(kept.problem.problem));
        } else {
            // A failed keep has to say three things: no id, what kind of problem with a text for
            // the user, and where the performance went. The pending folder must hold that one file
            // and no other, and the store must not stay open on a database it could not use.
            QVERIFY(!kept.id);
            QCOMPARE(int(kept.problem.kind), kind);
            QVERIFY(!kept.problem.problem.isEmpty());
            QVERIFY(QFileInfo(kept.pending_path).isFile());
            QCOMPARE(pending_files(dir.path()),
                     QStringList{QFileInfo(kept.pending_path).fileName()});
            QVERIFY(!store.is_open());
        }
        // The first performance was in the file that was overwritten, so the new history holds one
        // entry, the one just kept. The old bytes live on under the name made from the fixed
        // clock.
        if (set_aside) {
            const QString aside = path + QStringLiteral(".unreadable-20251214-210709");
            QCOMPARE(kept.set_aside_path, aside);
            QCOMPARE(read_all(aside), untouched);
            // The new history holds the performance.
            QCOMPARE(store.list().size(), std::size_t{1});
            return;
        }

        // Mend the fault; the next open takes the pending performance in.
        switch (static_cast<Fault>(fault)) {
        case Fault::folder_in_its_place:
            QVERIFY(QDir(path).removeRecursively());
            QVERIFY(QDir(dir.path())
                        .rename(QStringLiteral("kept.sqlite"), QStringLiteral("history.sqlite")));
            break;
        case Fault::locked:
            // The order matters to Qt: end the transaction, close, let go of the handle by
            // assigning an empty one, and only then remove the connection by name. Removing it
            // while a handle is still held makes Qt warn that the connection is in use.
            QVERIFY(QSqlQuery(holder).exec(QStringLiteral("ROLLBACK")));
            holder.close();
            holder = QSqlDatabase();
            QSqlDatabase::removeDatabase(holder_name);
            break;
        case Fault::newer_schema:
            // Compared before the version is put back, as that changes the file. The store must
            // neither downgrade nor otherwise touch a database it does not understand.
            QCOMPARE(read_all(path), untouched); // left alone
            QCOMPARE(sqlite3(path, QStringLiteral("PRAGMA user_version = 3")), QString());
            break;
        case Fault::corrupt_file:
            break;
        }
        // The same store object is used again: a failed open leaves it able to try once more. The
        // single import is the performance that waited, and its file is gone afterwards.
        const HistoryOpenResult opened = store.open();
        QVERIFY2(!opened.problem, qPrintable(opened.problem.problem));
        QCOMPARE(opened.imported, 1);
        QCOMPARE(pending_files(dir.path()), QStringList{});
        const auto all = store.load_all();
        QCOMPARE(all.size(), std::size_t{2});
        // The first performance was kept at 1000 and so comes second in the newest-first order.
        // The one that went through a pending file must match its sample just as closely as if it
        // had gone in directly.
        QVERIFY(difference(before, all[1].performance).isEmpty());
        const QString diff = difference(during, all[0].performance);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // A disk that fills while a performance is written: the transaction
    // does not happen, the database stays whole, and a pending file is
    // tried (here it cannot be written either, which the result says).
    void a_full_disk_leaves_the_database_whole()
    {
        QTemporaryDir dir;
        HistoryStore store(dir.path(), options());
        QVERIFY(store.keep(logged_performance(10, QStringLiteral("small"), 1)).id);
        // The size of the database file after a small performance becomes the limit for files
        // written next. 2000 rows need more than that, in the database as well as in a pending
        // file, so both ways of keeping fail.
        const qint64 size = QFileInfo(store.database_path()).size();
        HistoryKeepResult kept;
        {
            // The limit lasts as long as this object. The block has to end before the checks, so
            // that they and the second attempt can write again.
            const FileSizeLimit limit(static_cast<rlim_t>(size));
            kept = store.keep(logged_performance(2000, QStringLiteral("large"), 2));
        }
        // Both failures are told apart in the result: problem is about the database,
        // pending_problem about the file. An empty pending_path means nothing was written that
        // could be taken in later, so the caller still has the only copy.
        QVERIFY(!kept.id);
        QVERIFY(kept.problem);
        QVERIFY(kept.pending_path.isEmpty());
        QVERIFY(!kept.pending_problem.isEmpty());
        QCOMPARE(sqlite3(store.database_path(), QStringLiteral("PRAGMA integrity_check")),
                 QStringLiteral("ok"));
        // With room again it goes in.
        kept = store.keep(logged_performance(2000, QStringLiteral("large"), 2));
        QVERIFY(kept.id);
        QCOMPARE(store.list().size(), std::size_t{2});
        QCOMPARE(store.load(*kept.id)->performance.rows.size(), std::size_t{2000});
    }

    // A reopened performance cleared again, and a log that came back in the
    // state file after the process ended before its clear's save: kept once,
    // under the first one's id, with the first one's schedule.
    void a_log_kept_again_replaces_the_kept_one_data()
    {
        QTest::addColumn<bool>("by_key");
        QTest::newRow("reopened: the same key") << true;
        QTest::newRow("came back: the same first rows") << false;
    }

    // The same log is kept a second time with one row more and with its other settings changed.
    // The data row decides whether the store can recognise it by its key or only by its first
    // rows; the result must be the same either way.
    void a_log_kept_again_replaces_the_kept_one()
    {
        QFETCH(bool, by_key);
        QTemporaryDir dir;
        HistoryStore store(dir.path(), options());
        KeptPerformance first = logged_performance(20, QStringLiteral("first"), 5000);
        first.schedule = KeptSchedule{QTime(19, 30), 300};
        first.stopwatch_running = true;
        first.plan = KeptPlan{{{QStringLiteral("Act One"), false, 3600}}, QTime(22, 30)};
        first.clock = KeptClockRecord{};
        first.clock->answered = {QStringLiteral("10.0.0.1")};
        first.clock->max_abs_offset_ms = 12.0;
        // The plan comparison is made from the sample before anything is stored, and serves as the
        // expected value further down. The size check guards against comparing two empty lists.
        const std::vector<PlanComparisonRow> first_against_plan =
            make_history_overview({StoredPerformance{summarize(first), first, {}}}, {})
                .performances[0]
                .plan_rows;
        QCOMPARE(first_against_plan.size(), std::size_t{3});
        // A second performance with other content, kept at 4000. It shows that the replacement
        // finds its own entry and does not add or swallow one: the list stays at two.
        const auto other = store.keep(logged_performance(5, QStringLiteral("other"), 4000)).id;
        const auto id = store.keep(first).id;
        QVERIFY(other && id);

        // Starts as a copy, so the 20 rows at the front are identical. The keep time moves on by
        // 11 days, and the schedule, plan, clock record and running state all differ, so each
        // check below can tell the old value from the new.
        KeptPerformance again = first;
        again.key = by_key ? first.key : QStringLiteral("new-key");
        again.kept_at_ms = first.kept_at_ms + 11 * 86400000LL;
        again.stopwatch_running = false; // reopened stopped
        again.schedule = KeptSchedule{QTime(14, 30), 600};
        // The plan and the clock check changed since it was played.
        again.plan = KeptPlan{{{QStringLiteral("First half"), false, 5400}}, std::nullopt};
        again.clock = KeptClockRecord{};
        // A note written long after the show, built on a sample row with its text and time
        // replaced. It makes the log 21 rows long.
        EventRecord note = logged_row(5);
        note.event = QStringLiteral("Note: the lift stuck");
        note.event_timestamp_ms = QVariant::fromValue(SAMPLE_T0 + 11 * 86400000LL);
        again.rows.push_back(note);
        QCOMPARE(store.keep(again).id, id);

        const auto list = store.list();
        QCOMPARE(list.size(), std::size_t{2});
        const auto stored = store.load(*id);
        QVERIFY(stored);
        // The rows are the new ones, 21 of them, while the key is still the first. In the run with
        // a new key this shows that the new key is not taken over.
        QCOMPARE(stored->performance.rows.size(), std::size_t{21});
        QCOMPARE(stored->performance.key, first.key);
        // What the first keep knew of the show stays.
        QCOMPARE(stored->performance.schedule, first.schedule);
        QCOMPARE(stored->performance.plan, first.plan);
        QCOMPARE(stored->performance.clock, first.clock);
        // So it reports against the plan it was played to (the note after
        // the curtain changes no figure).
        QCOMPARE(make_history_overview({*stored}, {}).performances[0].plan_rows,
                 first_against_plan);
        // The first keep had the stopwatch running and the second did not, so true can only be the
        // first one's value. The keep time stays too, which leaves the performance in its old
        // place in the list.
        QVERIFY(stored->performance.stopwatch_running);
        QCOMPARE(stored->performance.kept_at_ms, first.kept_at_ms);

        // The very same rows again are the same performance, unchanged.
        KeptPerformance same = again;
        // Neither run has stored this key, so only the rows can lead to the existing entry.
        same.key = QStringLiteral("third-key");
        same.kept_at_ms += 1000;
        QCOMPARE(store.keep(same).id, id);
        QCOMPARE(store.list().size(), std::size_t{2});
        // Rows that only share the first row's text, not its moment, are
        // another performance.
        KeptPerformance later = first;
        later.key = QStringLiteral("later");
        later.kept_at_ms += 86400000;
        // One day is added to the first row's time and the other 19 rows stay as they were. That
        // alone must be enough for a new entry, or a show that opens with the same cue every night
        // would overwrite the night before.
        later.rows[0].event_timestamp_ms = QVariant::fromValue(SAMPLE_T0 + 86400000);
        QVERIFY(store.keep(later).id != id);
        QCOMPARE(store.list().size(), std::size_t{3});
    }

    // Details are kept beside the rows: written, read back, kept when the
    // performance is kept again, and read whole from a hand-edited value.
    void details_beside_the_rows()
    {
        QTemporaryDir dir;
        HistoryStore store(dir.path(), options());
        const KeptPerformance performance = logged_performance(12, QStringLiteral("d"), 1);
        const auto id = store.keep(performance).id;
        QVERIFY(id);
        // A performance nobody has described reads back with default details, not with an error.
        QCOMPARE(store.load(*id)->details, PerformanceDetails{});
        PerformanceDetails details;
        details.title = QStringLiteral("The Tempest 🌊");
        details.venue = QStringLiteral("Main House");
        details.number = 14;
        details.kind = QStringLiteral("matinee");
        details.notes = QStringLiteral("Fly bar 12 late, \"see\" report");
        // An act note may be empty, and the notes above contain quotes; both have to survive being
        // written as text and read again.
        details.act_notes = {{1, QStringLiteral("Sound cue 40 early")}, {2, QString()}};
        details.hold_reasons = {{50, QStringLiteral("Patron taken ill")}};
        details.left_out_of_medians = true;
        // set_details() reports whether the performance exists: true for a known id, false for
        // 999, which was never given out.
        QVERIFY(store.set_details(*id, details));
        QVERIFY(!store.set_details(999, details));
        QCOMPARE(store.load(*id)->details, details);
        QCOMPARE(store.load_all()[0].details, details);

        // The key is the same and one row is added, 12 becoming 13. The rows are replaced but the
        // details, which the incoming performance does not carry, must stay.
        KeptPerformance again = performance;
        again.kept_at_ms = 2;
        again.rows.push_back(logged_row(12));
        QCOMPARE(store.keep(again).id, id);
        QCOMPARE(store.load(*id)->details, details);
        QCOMPARE(store.load(*id)->performance.rows.size(), std::size_t{13});

        // Each entry but one has something wrong with it: a number given as text, an act below
        // zero, a note that is not text. These are dropped one by one, and the valid rehearsal
        // flag beside them is still read.
        QCOMPARE(sqlite3(store.database_path(),
                         QStringLiteral("UPDATE performances SET details = '{\"number\": \"x\","
                                        " \"rehearsal\": true, \"act_notes\": {\"-1\": \"a\","
                                        " \"2\": 3}}'")),
                 QString());
        PerformanceDetails odd;
        odd.rehearsal = true;
        QCOMPARE(store.load(*id)->details, odd);
        // A rehearsal stays out of the medians by itself, without left_out_of_medians being set.
        QVERIFY(!odd.in_medians());
    }

    // An ordinary INTEGER PRIMARY KEY takes the highest id in the table plus one. With ids 1 and
    // 2, deleting 2 would give 2 out again, and anything still holding the old id would then mean
    // another performance.
    void ids_are_never_used_again()
    {
        QTemporaryDir dir;
        HistoryStore store(dir.path(), options());
        const auto a = store.keep(logged_performance(3, QStringLiteral("a"), 1)).id;
        const auto b = store.keep(logged_performance(3, QStringLiteral("b"), 2)).id;
        QVERIFY(a && b);
        QVERIFY(store.remove(*b));
        const auto c = store.keep(logged_performance(3, QStringLiteral("c"), 3)).id;
        QVERIFY(c);
        QVERIFY(*c > *b);
        store.close();
        // The same again across a restart, with the newest entry deleted by the new store. What
        // was used before must therefore be remembered in the database, not in the object.
        HistoryStore reopened(dir.path(), options());
        QVERIFY(reopened.remove(*c));
        const auto d = reopened.keep(logged_performance(3, QStringLiteral("d"), 4)).id;
        QVERIFY(d && *d > *c);
    }

    // A database of the first schema, as an older Corvane left it: brought
    // up to date, its performances timed with the settings (no schedule of
    // their own), its ids not used again.
    void a_first_schema_database_is_brought_up_to_date()
    {
        QTemporaryDir dir;
        const QString path = history_database_path(dir.path());
        // Written out in full so that later changes to the store's own schema cannot alter it. The
        // id 7 is there for the check on new ids below, and both places marked %1 receive the same
        // time, since arg() replaces every occurrence.
        const QString v1 =
            QStringLiteral(
                "CREATE TABLE performances (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE,"
                " kept_at_ms INTEGER NOT NULL, kept_by TEXT NOT NULL, row_count INTEGER NOT NULL,"
                " running_seconds INTEGER NOT NULL, playing_seconds INTEGER NOT NULL,"
                " started_at_ms INTEGER, started_clock_time TEXT NOT NULL,"
                " accumulated_seconds REAL NOT NULL, total_playing_seconds REAL NOT NULL,"
                " started_since_reset INTEGER NOT NULL, used_marker_ids TEXT NOT NULL);"
                "CREATE INDEX performances_newest_first ON performances (kept_at_ms DESC, id DESC);"
                "CREATE TABLE events (performance_id INTEGER NOT NULL REFERENCES performances (id)"
                " ON DELETE CASCADE, position INTEGER NOT NULL, event TEXT NOT NULL,"
                " clock_time TEXT NOT NULL, timer_time TEXT NOT NULL, marker_id, event_kind,"
                " event_timestamp_ms, timer_seconds, total_playing_seconds, event_source,"
                " external_id, PRIMARY KEY (performance_id, position)) WITHOUT ROWID;"
                "INSERT INTO performances VALUES (7, 'old', 1000, 'button', 1, 60, 60, %1,"
                " '19:00:00', 60.0, 60.0, 1, '[]');"
                "INSERT INTO events VALUES (7, 0, 'Start', '19:00:00', '00:00:00', NULL, 'start',"
                " %1, 0.0, 0.0, 'button', NULL);"
                "PRAGMA user_version = 1;")
                .arg(SAMPLE_T0);
        QCOMPARE(sqlite3(path, v1), QString());
        HistoryStore store(dir.path(), options());
        QVERIFY(!store.open().problem);
        const auto old = store.load(7);
        QVERIFY(old);
        // The first schema has no columns for these, so they must read as unset, not as some
        // default plan or schedule; the running flag, which has no unset state, reads as false.
        QVERIFY(!old->performance.schedule);
        QVERIFY(!old->performance.plan);
        QVERIFY(!old->performance.clock);
        QVERIFY(!old->performance.stopwatch_running);
        QCOMPARE(old->performance.rows.size(), std::size_t{1});
        // Removing the only performance empties the table, where SQLite's plain rule would start
        // again at 1. The upgrade has to carry over that 7 was already used.
        QVERIFY(store.remove(7));
        const auto next = store.keep(logged_performance(2, QStringLiteral("new"), 2000)).id;
        QVERIFY(next && *next > 7);
        // A log that begins with the old one's first row is found by it.
        QCOMPARE(sqlite3(path, QStringLiteral("PRAGMA user_version")), QStringLiteral("3"));
    }

    // A database of the second schema (before plans and clock records were
    // kept): its performances have none, a new one keeps its own.
    void a_second_schema_database_gains_plans_and_clock_records()
    {
        QTemporaryDir dir;
        const QString path = history_database_path(dir.path());
        // Not const, because its plan and clock record are cleared further down to match what the
        // older schema could hold.
        KeptPerformance before = odd_performance(QStringLiteral("before"));
        {
            HistoryStore store(dir.path(), options());
            QVERIFY(store.keep(before).id);
        }
        // The older form is made from a current database by taking away the two columns and
        // setting the version back. The performance already in it loses its plan and clock record
        // for good.
        QCOMPARE(sqlite3(path, QStringLiteral("ALTER TABLE performances DROP COLUMN plan;"
                                              " ALTER TABLE performances DROP COLUMN clock_record;"
                                              " PRAGMA user_version = 2;")),
                 QString());
        HistoryStore store(dir.path(), options());
        QVERIFY(!store.open().problem);
        QCOMPARE(sqlite3(path, QStringLiteral("PRAGMA user_version")), QStringLiteral("3"));
        const KeptPerformance after = odd_performance(QStringLiteral("after"));
        QVERIFY(store.keep(after).id);
        const auto all = store.load_all();
        QCOMPARE(all.size(), std::size_t{2});
        // The expected sample is brought down to what was left. The performance kept after the
        // upgrade is compared whole, which shows that the columns added again are really written
        // and read.
        before.plan.reset();
        before.clock.reset();
        for (const StoredPerformance &stored : all) {
            const KeptPerformance &want = stored.performance.key == before.key ? before : after;
            QVERIFY2(difference(want, stored.performance).isEmpty(),
                     qPrintable(difference(want, stored.performance)));
        }
    }

    // Damage in the middle of the file: found when it opens, the damaged
    // file kept aside as it was, every performance that can still be read
    // in the new one under its own id, and the counts told.
    void damage_in_the_middle_is_found_and_salvaged()
    {
        QTemporaryDir dir;
        const QString path = history_database_path(dir.path());
        // Enough performances to make the file many pages long, so that damage to one page leaves
        // most of them readable.
        constexpr int count = 60;
        {
            HistoryStore store(dir.path(), options());
            // Number i has the key p followed by i, is kept at millisecond i, and gets the id i +
            // 1 because the table starts empty. The checks at the end work back from the key to
            // all of these.
            for (int i = 0; i < count; ++i)
                QVERIFY(store.keep(logged_performance(40, QStringLiteral("p%1").arg(i), i)).id);
        }
        // Moves everything from the write-ahead log into the main file. The answer begins with 0
        // when nothing stood in the way; without that, deleting the log next could take
        // performances with it.
        QCOMPARE(sqlite3(path, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")).left(1),
                 QStringLiteral("0"));
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        // One page in the middle overwritten.
        QByteArray bytes = read_all(path);
        const qsizetype page = 4096;
        // Halving the number of pages first and multiplying after keeps the start on a page
        // boundary: 101 pages give page 50, which is byte 204800. Exactly one page is hit, away
        // from the file header in the first page.
        const qsizetype middle = (bytes.size() / page / 2) * page;
        for (qsizetype i = 0; i < page; ++i)
            bytes[middle + i] = static_cast<char>(0x5a ^ (i * 7));
        QVERIFY(write_plain(path, bytes));

        HistoryStore store(dir.path(), options());
        // A successful rescue is not a problem: open() reports none, and tells of the damage
        // through the path of the file set aside and the two counts.
        const HistoryOpenResult opened = store.open();
        QVERIFY2(!opened.problem, qPrintable(opened.problem.problem));
        const QString aside = path + QStringLiteral(".unreadable-20251214-210709");
        QCOMPARE(opened.set_aside_path, aside);
        QCOMPARE(read_all(aside), bytes); // kept as it was found
        // Which performances are lost depends on what the overwritten page held, so only bounds
        // are checked: more than 30 of the 60 recovered, and the two counts together no higher
        // than 60. The sum may be lower, as equality is not asked for.
        QVERIFY2(opened.recovered > count / 2, qPrintable(QString::number(opened.recovered)));
        QVERIFY(opened.recovered + opened.unrecovered <= count);
        const auto all = store.load_all();
        QCOMPARE(static_cast<int>(all.size()), opened.recovered);
        for (const StoredPerformance &stored : all) {
            // The number in the key is enough to build the expected performance again: p17 gives
            // the sample with 40 rows kept at 17, and its id must be 18. A performance rescued
            // with rows missing would fail here.
            const int i = stored.summary.key.mid(1).toInt();
            const QString diff = difference(logged_performance(40, QStringLiteral("p%1").arg(i), i),
                                            stored.performance);
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
            QCOMPARE(stored.summary.id, std::int64_t{i + 1}); // its own id
        }
        QCOMPARE(sqlite3(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    }

    // The file deleted while the history is open: the next keep notices,
    // writes the history back from the open connection, and adds the new
    // performance to it; after a restart everything is there.
    void a_database_deleted_while_open_loses_nothing()
    {
        QTemporaryDir dir;
        const QString path = history_database_path(dir.path());
        {
            HistoryStore store(dir.path(), options());
            QVERIFY(store.keep(logged_performance(30, QStringLiteral("before"), 1)).id);
            // On Unix a deleted file lives on for whoever has it open, so the store's connection
            // can still read its rows although the path is gone. The deletion itself is checked;
            // the two companion files may or may not be there.
            QVERIFY(QFile::remove(path));
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
            const HistoryKeepResult kept =
                store.keep(logged_performance(30, QStringLiteral("after"), 2));
            QVERIFY2(kept.id, qPrintable(kept.problem.problem));
            QCOMPARE(store.list().size(), std::size_t{2});
        }
        // Only a new store proves the point, since the first one could list both performances from
        // a file that no longer has a name. The empty pending folder shows that the second
        // performance went into the database itself.
        HistoryStore restarted(dir.path(), options());
        const auto all = restarted.load_all();
        QCOMPARE(all.size(), std::size_t{2});
        QCOMPARE(all[0].performance.rows.size(), std::size_t{30});
        QCOMPARE(all[1].performance.key, QStringLiteral("before"));
        QCOMPARE(pending_files(dir.path()), QStringList{});
    }

    // Locked by another program while a performance waits in the pending
    // folder: the history it holds is still read.
    void locked_with_a_pending_file_still_reads()
    {
        QTemporaryDir dir;
        {
            HistoryStore first(dir.path(), options());
            QVERIFY(first.keep(logged_performance(10, QStringLiteral("kept"), 1)).id);
            // Writes the file only, leaving the database as it was. The next store thus has
            // something to take in, which means it has to write, and that is what the lock
            // forbids.
            QVERIFY(!first.write_pending(logged_performance(10, QStringLiteral("waiting"), 2))
                         .path.isEmpty());
        }
        {
            // The handle lives in this block so that it is gone before removeDatabase() is called
            // after it.
            QSqlDatabase holder =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            holder.setDatabaseName(history_database_path(dir.path()));
            QVERIFY(holder.open());
            QVERIFY(QSqlQuery(holder).exec(QStringLiteral("BEGIN IMMEDIATE")));
            HistoryStore store(dir.path(), options(100));
            const HistoryOpenResult opened = store.open();
            // A problem and an open store at the same time: in write-ahead mode a writer's lock
            // does not keep others from reading. A caller must not take a reported problem to mean
            // that there is nothing to list.
            QCOMPARE(opened.problem.kind, HistoryProblem::Kind::locked);
            QVERIFY(store.is_open());
            const auto list = store.list();
            QCOMPARE(list.size(), std::size_t{1});
            QCOMPARE(list[0].key, QStringLiteral("kept"));
            // The file that could not be taken in must stay where it is. It is the only copy of
            // that performance until the later store, with the lock gone, imports it.
            QCOMPARE(pending_files(dir.path()).size(), 1);
            QVERIFY(QSqlQuery(holder).exec(QStringLiteral("ROLLBACK")));
            holder.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        HistoryStore later(dir.path(), options());
        QCOMPARE(later.open().imported, 1);
        QCOMPARE(later.list().size(), std::size_t{2});
    }

    // A database that may not be written (its file read-only) while a
    // performance waits: still read, the performance still waiting.
    void read_only_with_a_pending_file_still_reads()
    {
        // Root may write to a file whatever its permissions say, so the fault could not be
        // produced.
        if (::geteuid() == 0)
            QSKIP("file permissions do not hold for root");
        QTemporaryDir dir;
        const QString path = history_database_path(dir.path());
        {
            HistoryStore first(dir.path(), options());
            QVERIFY(first.keep(logged_performance(10, QStringLiteral("kept"), 1)).id);
            QVERIFY(!first.write_pending(logged_performance(10, QStringLiteral("waiting"), 2))
                         .path.isEmpty());
        }
        // Takes the right to write from the database file alone. The folder stays writable.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser));
        HistoryStore store(dir.path(), options(100));
        const HistoryOpenResult opened = store.open();
        QVERIFY(opened.problem);
        // The readable flag is what separates this from a history that cannot be used at all: the
        // problem is reported because the pending performance could not go in, yet the list works.
        QVERIFY(opened.readable);
        const auto list = store.list();
        QCOMPARE(list.size(), std::size_t{1});
        QCOMPARE(pending_files(dir.path()).size(), 1);
        // Closed before the permissions change, so the later store starts afresh on a writable
        // file.
        store.close();
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        HistoryStore later(dir.path(), options());
        QCOMPARE(later.open().imported, 1);
        QCOMPARE(later.list().size(), std::size_t{2});
    }

    // A journal that still holds what the state file holds (the process
    // ended before the clear's save): the log is back in the window, so the
    // journal is dropped, not kept beside it.
    void a_journal_of_a_clear_that_never_saved_is_dropped()
    {
        QTemporaryDir dir;
        const QString pending = history_pending_folder(dir.path());
        QVERIFY(QDir().mkpath(pending));
        const KeptPerformance performance = logged_performance(7, QStringLiteral("back"), 4000);
        ShowState state;
        // Journal and state file get the same bytes, which is how things stand when the process
        // ends after writing the journal but before saving the cleared state.
        state.events = performance.rows;
        const QByteArray text = QByteArray::fromStdString(state_document_text(state));
        const QString journal =
            pending + QLatin1Char('/') + history_journal_name(QStringLiteral("ended"), performance);
        QVERIFY(write_plain(journal, text));
        QVERIFY(write_plain(dir.filePath(QStringLiteral("state.json")), text));
        HistoryStore store(dir.path(), options());
        // Nothing imported, the journal gone and the list empty, all three: importing it would put
        // a log into the history that is also still in the window.
        QCOMPARE(store.open().imported, 0);
        QVERIFY(!QFileInfo::exists(journal));
        QVERIFY(store.list().empty());
    }

    // One folder with three kinds of file in it: a broken pending file, a journal whose session
    // has ended, and a journal of the running session. A single open() must treat each in its own
    // way, and a bad file must not keep a good one from being taken in.
    void pending_and_journal_files()
    {
        QTemporaryDir dir;
        const QString pending = history_pending_folder(dir.path());
        QVERIFY(QDir().mkpath(pending));
        // A pending file that is not a performance is set aside.
        QVERIFY(write_plain(pending + QStringLiteral("/performance_x_y.json"), "{\"rows\": 1}"));
        // A journal of a process that ended before it kept its performance:
        // the state file as last saved, under the journal's name.
        const KeptPerformance lost = logged_performance(7, QStringLiteral("lost-1"), 4000);
        // The state carries the log and its counters, but has no place for who kept the
        // performance, which is why the expected value is adjusted further down.
        ShowState state;
        state.events = lost.rows;
        state.accumulated_seconds = lost.accumulated_seconds;
        state.total_playing_seconds = lost.total_playing_seconds;
        state.started_since_reset = true;
        state.used_marker_ids = lost.used_marker_ids;
        const std::string text = state_document_text(state);
        QVERIFY(write_plain(pending + QLatin1Char('/') +
                                history_journal_name(QStringLiteral("ended"), lost),
                            QByteArray::fromStdString(text)));
        // A journal of this process's session is still being kept: left.
        KeptPerformance live = lost;
        live.key = QStringLiteral("live-1");
        const QString live_journal =
            pending + QLatin1Char('/') + history_journal_name(QStringLiteral("now"), live);
        // The content is the same as in the other journal. Only the session and key in its name
        // can tell the store to leave it alone.
        QVERIFY(write_plain(live_journal, QByteArray::fromStdString(text)));

        HistoryStoreOptions with_session = options();
        // Must match the session the live journal was named with. Otherwise the store would treat
        // that journal as left over, while it is still being written.
        with_session.live_session = QStringLiteral("now");
        HistoryStore store(dir.path(), with_session);
        const HistoryOpenResult opened = store.open();
        QVERIFY(!opened.problem);
        QCOMPARE(opened.imported, 1);
        QCOMPARE(opened.unreadable_pending.size(), 1);
        // Each entry is the new path followed by the reason in brackets. Only the beginning is
        // compared, so the wording of the reason is free to change.
        QVERIFY(opened.unreadable_pending[0].startsWith(
            pending + QStringLiteral("/performance_x_y.json.unreadable-20251214-210709 (")));
        QCOMPARE(pending_files(dir.path()),
                 (QStringList{QFileInfo(live_journal).fileName(),
                              QStringLiteral("performance_x_y.json.unreadable-20251214-210709")}));
        const auto all = store.load_all();
        QCOMPARE(all.size(), std::size_t{1});
        KeptPerformance want = lost;
        // A journal does not say how the performance came to be kept, so one taken in from there
        // is marked as kept by the button.
        want.kept_by = QStringLiteral("button");
        const QString diff = difference(want, all[0].performance);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));

        // Once it is in, a journal of the same key is only removed.
        const QString again =
            pending + QLatin1Char('/') + history_journal_name(QStringLiteral("ended"), lost);
        QVERIFY(write_plain(again, QByteArray::fromStdString(text)));
        QCOMPARE(store.open().imported, 0);
        QVERIFY(!QFileInfo::exists(again));
        QCOMPARE(store.list().size(), std::size_t{1});
    }

    // Each text is refused for what its row name says. The last one has all the other fields in
    // place, so that the bad entry in rows is the reason it fails.
    void performance_file_refuses_what_is_not_one_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not JSON") << QByteArray("{");
        QTest::newRow("an array") << QByteArray("[]");
        QTest::newRow("no version") << QByteArray("{\"key\": \"a\"}");
        QTest::newRow("another version")
            << QByteArray("{\"corvane_kept_performance\": 2, \"key\": \"a\"}");
        QTest::newRow("no key") << QByteArray("{\"corvane_kept_performance\": 1}");
        QTest::newRow("a row that is not an object")
            << QByteArray("{\"corvane_kept_performance\": 1, \"key\": \"a\", \"kept_at_ms\": 1,"
                          " \"kept_by\": \"\", \"accumulated_seconds\": 0,"
                          " \"total_playing_seconds\": 0, \"started_since_reset\": false,"
                          " \"used_marker_ids\": [], \"rows\": [1]}");
    }

    // The plan and the clock record as the database keeps them: read back
    // whole, and what a hand-edited value holds that is not theirs left out.
    void plan_and_clock_texts()
    {
        const KeptPerformance odd = odd_performance();
        QCOMPARE(kept_plan_from_json(kept_plan_json(*odd.plan)), odd.plan);
        QCOMPARE(kept_clock_from_json(kept_clock_json(*odd.clock)), odd.clock);
        // Text that is empty, of the wrong JSON type or cut off gives no plan and no clock record
        // at all, unlike an object with some bad entries, which is read as far as it goes.
        for (const QByteArray &garbage : {QByteArray(""), QByteArray("[1]"), QByteArray("{")}) {
            QVERIFY(!kept_plan_from_json(garbage));
            QVERIFY(!kept_clock_from_json(garbage));
        }
        // Five entries, of which the first is good. The others have a number for a name, an
        // unknown kind, a length given as text, and no object at all; each is skipped by itself.
        // The impossible curfew is left unset without costing the plan.
        const auto plan = kept_plan_from_json(
            "{\"segments\": [{\"name\": \"Act 1\", \"kind\": \"act\", \"planned_s\": 60},"
            " {\"name\": 2, \"kind\": \"act\", \"planned_s\": 60},"
            " {\"name\": \"X\", \"kind\": \"song\", \"planned_s\": 60},"
            " {\"name\": \"Y\", \"kind\": \"interval\", \"planned_s\": \"60\"}, 7],"
            " \"curfew\": \"25:99\"}");
        QVERIFY(plan);
        QCOMPARE(plan->segments,
                 (std::vector<KeptPlanSegment>{{QStringLiteral("Act 1"), false, 60}}));
        QVERIFY(!plan->curfew);
        // Numbers out of range are brought into it: an interval of -5 becomes 1, an offset of
        // -12.5 becomes 12.5 because it is an absolute value, and -1 unchecked milliseconds become
        // 0. A count that is not a number reads as 0, and the list keeps its text entry only.
        const auto clock = kept_clock_from_json(
            "{\"interval_s\": -5, \"max_abs_offset_ms\": -12.5, \"unchecked_ms\": -1,"
            " \"server_checks\": \"many\", \"answered\": [\"10.0.0.1\", 3]}");
        QVERIFY(clock);
        QCOMPARE(clock->interval_s, 1);
        QCOMPARE(clock->max_abs_offset_ms, std::optional<double>(12.5));
        QCOMPARE(clock->unchecked_ms, std::int64_t{0});
        QCOMPARE(clock->server_checks, 0);
        QCOMPARE(clock->answered, QStringList{QStringLiteral("10.0.0.1")});
    }

    // A refusal has to come with a reason: no performance and an error text, never an empty result
    // that leaves the caller guessing.
    void performance_file_refuses_what_is_not_one()
    {
        QFETCH(QByteArray, text);
        const PerformanceFileRead read = read_performance_file(text);
        QVERIFY(!read.performance);
        QVERIFY(!read.error.isEmpty());
    }
};

CORVANE_TEST_MAIN_CORE(TestHistoryStore)
#include "test_history_store.moc"
