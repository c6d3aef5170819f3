// The history for the window: keeping, listing, loading and deleting on a
// thread of its own with results on the caller's thread; a fault told once
// until the history works again; a performance that can go nowhere held and
// kept at the next chance; a journal of an ended process taken in; and a
// process killed at any moment of keeping leaves the database and the state
// file whole and loses no performance.

#include "history/history_keeper.h"
#include "show/state_document.h"

#include "history/history_samples.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <map>
#include <set>

using namespace corvane;
using namespace corvane::test;

namespace {

QStringList pending_files(const QString &folder)
{
    return QDir(history_pending_folder(folder)).entryList(QDir::Files, QDir::Name);
}

QByteArray state_text(const KeptPerformance &performance)
{
    ShowState state;
    state.events = performance.rows;
    state.accumulated_seconds = performance.accumulated_seconds;
    state.total_playing_seconds = performance.total_playing_seconds;
    state.started_since_reset = performance.started_since_reset;
    state.used_marker_ids = performance.used_marker_ids;
    return QByteArray::fromStdString(state_document_text(state));
}

} // namespace

class TestHistoryKeeper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keep_list_load_and_delete()
    {
        QTemporaryDir dir;
        HistoryKeeper keeper(dir.path());
        QSignalSpy changed(&keeper, &HistoryKeeper::changed);
        QSignalSpy kept(&keeper, &HistoryKeeper::kept);
        QSignalSpy problems(&keeper, &HistoryKeeper::problem);
        keeper.wait_idle();
        QVERIFY(keeper.summaries().empty());
        // An empty history, read: a change once, so a page waiting for the
        // history gets it.
        QVERIFY(keeper.ready());
        QCOMPARE(changed.count(), 1);
        changed.clear();

        const KeptPerformance first = logged_performance(30, QStringLiteral("first"), 1000);
        KeptPerformance second = odd_performance(QStringLiteral("second"));
        keeper.keep(first);
        second.key.clear(); // the keeper makes one
        keeper.keep(second);
        QTRY_COMPARE(kept.count(), 2);
        QVERIFY(kept.at(0).at(1).value<std::optional<std::int64_t>>());
        QCOMPARE(keeper.summaries().size(), std::size_t{2});
        QVERIFY(changed.count() >= 1);
        const QString made_key = kept.at(1).at(0).toString();
        QCOMPARE(keeper.summaries()[0].key, made_key);
        QVERIFY(!made_key.isEmpty());
        second.key = made_key;

        std::optional<StoredPerformance> loaded;
        bool called = false;
        keeper.load(keeper.summaries()[1].id, this, [&](std::optional<StoredPerformance> stored) {
            QCOMPARE(QThread::currentThread(), thread());
            loaded = std::move(stored);
            called = true;
        });
        QTRY_VERIFY(called);
        QVERIFY(loaded);
        QVERIFY(difference(first, loaded->performance).isEmpty());

        std::vector<StoredPerformance> all;
        called = false;
        keeper.load_all(this, [&](std::vector<StoredPerformance> stored) {
            all = std::move(stored);
            called = true;
        });
        QTRY_VERIFY(called);
        QCOMPARE(all.size(), std::size_t{2});
        const QString diff = difference(second, all[0].performance);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));

        changed.clear();
        keeper.remove(keeper.summaries()[0].id);
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(keeper.summaries().size(), std::size_t{1});
        QCOMPARE(keeper.summaries()[0].key, first.key);
        QCOMPARE(problems.count(), 0);

        // A callback whose object is gone is not called.
        auto *gone = new QObject;
        bool called_gone = false;
        keeper.load_all(gone, [&](std::vector<StoredPerformance>) { called_gone = true; });
        delete gone;
        keeper.wait_idle();
        QVERIFY(!called_gone);
    }

    void the_history_outlives_the_keeper()
    {
        QTemporaryDir dir;
        {
            HistoryKeeper keeper(dir.path());
            // Handed over and the keeper destroyed at once: the work is done
            // before its thread ends.
            keeper.keep(logged_performance(500, QStringLiteral("late"), 1));
        }
        HistoryKeeper again(dir.path());
        QSignalSpy changed(&again, &HistoryKeeper::changed);
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(again.summaries().size(), std::size_t{1});
        QCOMPARE(again.summaries()[0].row_count, 500);
    }

    void a_fault_is_told_once_until_the_history_works_again()
    {
        QTemporaryDir dir;
        const QString database = history_database_path(dir.path());
        QVERIFY(QDir().mkpath(database)); // a folder in its place
        HistoryKeeper keeper(dir.path());
        QSignalSpy problems(&keeper, &HistoryKeeper::problem);
        QSignalSpy kept(&keeper, &HistoryKeeper::kept);
        keeper.wait_idle();
        QCOMPARE(problems.count(), 1); // the open at start
        QVERIFY2(problems.at(0).at(0).toString().startsWith(
                     QStringLiteral("The show history cannot be opened (")),
                 qPrintable(problems.at(0).at(0).toString()));

        keeper.keep(logged_performance(5, QStringLiteral("a"), 1));
        keeper.keep(logged_performance(6, QStringLiteral("b"), 2));
        keeper.wait_idle();
        QCOMPARE(kept.count(), 2);
        QVERIFY(!kept.at(0).at(1).value<std::optional<std::int64_t>>());
        QCOMPARE(problems.count(), 1); // still the one
        QCOMPARE(pending_files(dir.path()).size(), 2);

        // Mended: the next keep opens the history and takes both in.
        QVERIFY(QDir(database).removeRecursively());
        keeper.keep(logged_performance(7, QStringLiteral("c"), 3));
        keeper.wait_idle();
        QCOMPARE(keeper.summaries().size(), std::size_t{3});
        QCOMPARE(pending_files(dir.path()), QStringList{});
        QCOMPARE(problems.count(), 1);

        // A new fault is told again: the disk fills up.
        const qint64 size = QFileInfo(database).size();
        {
            const FileSizeLimit limit(static_cast<rlim_t>(size));
            keeper.keep(logged_performance(2000, QStringLiteral("d"), 4));
            keeper.wait_idle();
        }
        QCOMPARE(problems.count(), 2);
    }

    // The disk is full: neither the database nor a pending file can be
    // written. The performance is held and goes in with the next keep.
    void a_performance_that_can_go_nowhere_is_held()
    {
        QTemporaryDir dir;
        HistoryKeeper keeper(dir.path());
        QSignalSpy problems(&keeper, &HistoryKeeper::problem);
        keeper.keep(logged_performance(5, QStringLiteral("small"), 1));
        keeper.wait_idle();
        const qint64 size = QFileInfo(keeper.database_path()).size();
        {
            const FileSizeLimit limit(static_cast<rlim_t>(size));
            keeper.keep(logged_performance(2000, QStringLiteral("held"), 2));
            keeper.wait_idle();
        }
        QCOMPARE(problems.count(), 1);
        QVERIFY2(problems.at(0).at(0).toString().contains(QStringLiteral("tries again")),
                 qPrintable(problems.at(0).at(0).toString()));
        QCOMPARE(keeper.summaries().size(), std::size_t{1});
        QSignalSpy all_clear(&keeper, &HistoryKeeper::held_kept);
        keeper.keep(logged_performance(3, QStringLiteral("next"), 3));
        keeper.wait_idle();
        QCOMPARE(keeper.summaries().size(), std::size_t{3});
        QCOMPARE(keeper.summaries()[1].row_count, 2000);
        // And the operator hears that it has been kept.
        QCOMPARE(all_clear.count(), 1);
        QCOMPARE(all_clear.at(0).at(0).toString(),
                 QStringLiteral("The performance Corvane held has now been kept in the show "
                                "history."));
    }

    void a_journal_of_an_ended_process_is_taken_in()
    {
        QTemporaryDir dir;
        const KeptPerformance lost = logged_performance(40, QStringLiteral("lost"), 10);
        const QString pending = history_pending_folder(dir.path());
        QVERIFY(QDir().mkpath(pending));
        QVERIFY(write_plain(pending + QLatin1Char('/') +
                                history_journal_name(QStringLiteral("gone"), lost),
                            state_text(lost)));
        HistoryKeeper keeper(dir.path());
        keeper.wait_idle();
        QCOMPARE(keeper.summaries().size(), std::size_t{1});
        QCOMPARE(keeper.summaries()[0].key, lost.key);
        QCOMPARE(keeper.summaries()[0].row_count, 40);
        QCOMPARE(pending_files(dir.path()), QStringList{});
    }

    // The window remembers the key of the performance it reopened and hands
    // it back at the next clear: one performance, the new rows.
    void a_reopened_performance_cleared_again_stays_one()
    {
        QTemporaryDir dir;
        HistoryKeeper keeper(dir.path());
        keeper.keep(logged_performance(10, QStringLiteral("played"), 1000));
        keeper.wait_idle();
        QCOMPARE(keeper.summaries().size(), std::size_t{1});
        const std::int64_t id = keeper.summaries()[0].id;
        std::optional<StoredPerformance> reopened;
        keeper.load(id, this, [&](std::optional<StoredPerformance> stored) { reopened = stored; });
        QTRY_VERIFY(reopened);
        const QString key = HistoryKeeper::reopen_key(*reopened);

        KeptPerformance again = reopened->performance;
        again.key = QStringLiteral("a new one the window made");
        again.kept_at_ms = 99000;
        again.rows.erase(again.rows.begin()); // edited: no longer begins the same
        EventRecord note = again.rows.back();
        note.event = QStringLiteral("Note");
        again.rows.push_back(note);
        QSignalSpy kept(&keeper, &HistoryKeeper::kept);
        keeper.keep(again, {}, key);
        QTRY_COMPARE(kept.count(), 1);
        QCOMPARE(kept.at(0).at(0).toString(), key);
        QCOMPARE(keeper.summaries().size(), std::size_t{1});
        QCOMPARE(keeper.summaries()[0].id, id);
        QCOMPARE(keeper.summaries()[0].row_count, 10);
    }

    void the_salvage_is_told_in_numbers()
    {
        QCOMPARE(history_salvage_text(QStringLiteral("/h/history.sqlite.unreadable-1"), 997, 3),
                 QStringLiteral("The show history was damaged. It has been kept aside as "
                                "/h/history.sqlite.unreadable-1, and a new history has been "
                                "started with the 997 performances that could still be read. "
                                "3 performances could not be read."));
        QVERIFY(history_salvage_text(QStringLiteral("x"), 1, 0)
                    .contains(QStringLiteral("with the 1 performance that could")));
        QVERIFY(history_salvage_text(QStringLiteral("x"), 0, 0)
                    .contains(QStringLiteral("no performance could be read")));
    }

    void keep_links_the_saved_state_file_until_it_is_kept()
    {
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("state.json"));
        const KeptPerformance performance = logged_performance(20, QStringLiteral("j"), 1);
        QVERIFY(write_plain(state, state_text(performance)));
        HistoryKeeper keeper(dir.path());
        keeper.keep(performance, state);
        keeper.wait_idle();
        QCOMPARE(keeper.summaries().size(), std::size_t{1});
        QCOMPARE(pending_files(dir.path()), QStringList{}); // the journal went
        QVERIFY(QFileInfo(state).isFile());                 // the state file stays
    }

    // Killed at any moment of keeping performances of 1,000 rows: the
    // state file reads, the database passes sqlite3's integrity check, and
    // after the next open every performance the process had handed over is
    // in the history, whole.
    void killed_while_keeping_loses_nothing()
    {
        QTemporaryDir dir;
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("random seed %u", seed);
        QRandomGenerator random(seed);
        std::set<QString> handed;
        constexpr int kills = 8;
        for (int round = 0; round < kills; ++round) {
            QProcess writer;
            writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer.start(QStringLiteral(CORVANE_HISTORY_CRASH_WRITER),
                         {dir.path(), QString::number(round)});
            QVERIFY(writer.waitForStarted());
            QVERIFY2(writer.waitForReadyRead(60000), "the writer handed nothing over");
            QThread::msleep(random.bounded(0, 400));
            QCOMPARE(writer.state(), QProcess::Running);
            writer.kill(); // SIGKILL
            QVERIFY(writer.waitForFinished());
            for (const QByteArray &line : writer.readAllStandardOutput().split('\n')) {
                if (line.startsWith("handed "))
                    handed.insert(QString::fromUtf8(line.mid(7)));
            }

            const StateReadResult state =
                read_state_document(read_all(dir.filePath(QStringLiteral("state.json"))), {});
            QVERIFY2(state.state, qPrintable(state.error));
            QCOMPARE(sqlite3(history_database_path(dir.path()),
                             QStringLiteral("PRAGMA integrity_check")),
                     QStringLiteral("ok"));
        }

        HistoryStore store(dir.path());
        const HistoryOpenResult opened = store.open();
        QVERIFY2(!opened.problem, qPrintable(opened.problem.problem));
        QCOMPARE(pending_files(dir.path()), QStringList{});
        const auto all = store.load_all();
        // Each log by when its first row was logged: kept once, whether it
        // went in from its keep, its journal, or came back in the state file
        // and was cleared again.
        std::map<qint64, QString> kept;
        for (const StoredPerformance &stored : all) {
            QCOMPARE(stored.performance.rows.size(), std::size_t{1000});
            QCOMPARE(stored.summary.row_count, 1000);
            const qint64 first = stored.performance.rows[0].event_timestamp_ms.toLongLong();
            QVERIFY2(!kept.count(first),
                     qPrintable(stored.summary.key + QStringLiteral(" is kept twice")));
            kept[first] = stored.summary.key;
        }
        // The last run's log, when it is still in the state file, comes
        // back in the window and is the next clear's to keep.
        const StateReadResult left =
            read_state_document(read_all(dir.filePath(QStringLiteral("state.json"))), {});
        QVERIFY(left.state);
        if (!left.state->events.empty()) {
            const qint64 first = left.state->events[0].event_timestamp_ms.toLongLong();
            if (!kept.count(first))
                kept[first] = QStringLiteral("the state file");
        }
        for (const QString &key : handed) {
            if (key.endsWith(QLatin1String("-restored")))
                continue;
            const QStringList parts = key.mid(1).split(QLatin1Char('-'));
            const KeptPerformance performance =
                crash_performance(parts[0].toInt(), parts[1].toLongLong());
            QVERIFY2(kept.count(performance.rows[0].event_timestamp_ms.toLongLong()),
                     qPrintable(key + QStringLiteral(" was lost")));
        }
        qInfo("%zu performances handed over in %d kills, %zu kept (%d from journals)",
              handed.size(), kills, kept.size(), opened.imported);
    }
};

CORVANE_TEST_MAIN_CORE(TestHistoryKeeper)
#include "test_history_keeper.moc"
