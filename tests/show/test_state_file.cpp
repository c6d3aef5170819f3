/*
 * Runs the code that keeps the show state on disk against a real file system: choosing the path,
 * replacing the file, copying an unreadable one aside, and saving while being killed. The path
 * tests work under the folder named by XDG_DATA_HOME, and the others use a temporary folder of
 * their own. Failures are provoked with obstacles in the file system and a file size limit. The
 * last test starts a separate writer program, kills it over and over, and compares the file it
 * leaves with a show computed from the row count alone.
 */
#include "show/state_crash_rows.h"
#include "show/state_file.h"

#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

using namespace corvane;
using corvane::test::entries;
using corvane::test::FileSizeLimit;
using corvane::test::read_all;
using corvane::test::write_plain;

class TestStateFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void state_file_path_creates_the_data_folder()
    {
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        const QString folder = data + QStringLiteral("/Hollinfold/Corvane");
        // A folder left from earlier would let the isDir check below pass without the call having
        // created anything.
        QDir(data + QStringLiteral("/Hollinfold")).removeRecursively();

        QCOMPARE(state_file_path(), folder + QStringLiteral("/state.json"));
        QVERIFY(QFileInfo(folder).isDir());
        // Asking for the path makes the folder but not the file, so a first start can still be
        // told from an empty saved state.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/state.json")));

        // Each call creates it again.
        QDir(data + QStringLiteral("/Hollinfold")).removeRecursively();
        QCOMPARE(state_file_path(), folder + QStringLiteral("/state.json"));
        QVERIFY(QFileInfo(folder).isDir());
    }

    // The location carries the path and the folder's error side by side, so a caller still gets a
    // path to name when the folder could not be made.
    void location_says_when_the_folder_cannot_be_created()
    {
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        const QString folder = data + QStringLiteral("/Hollinfold/Corvane");
        QDir(data + QStringLiteral("/Hollinfold")).removeRecursively();
        StateFileLocation location = state_file_location();
        QCOMPARE(location.path, folder + QStringLiteral("/state.json"));
        QVERIFY(!location.folder_error);
        QVERIFY(QFileInfo(folder).isDir());

        // A regular file where the organisation folder must be.
        QDir(data + QStringLiteral("/Hollinfold")).removeRecursively();
        QVERIFY(write_plain(data + QStringLiteral("/Hollinfold"), "x"));
        location = state_file_location();
        QCOMPARE(location.path, folder + QStringLiteral("/state.json"));
        QCOMPARE(location.folder_error,
                 std::optional<QString>(QStringLiteral("cannot create the folder ") + folder));
        // The stray file has to go: while it stands, no folder of that name can be created for
        // whatever uses this data folder next.
        QVERIFY(QFile::remove(data + QStringLiteral("/Hollinfold")));
    }

    void legacy_path_is_beside_and_never_created()
    {
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        QCOMPARE(legacy_state_file_path(),
                 data + QStringLiteral("/Hollinfold/Ostrival/state.json"));
        // Unlike state_file_path, asking for this path leaves the disk as it was.
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("/Hollinfold/Ostrival")));
    }

    void write_replaces_the_file_whole()
    {
        QTemporaryDir dir;
        // Neither `deeper` nor `still` exists yet, so the first write also has to create the
        // parent folders.
        const QString path = dir.filePath(QStringLiteral("deeper/still/state.json"));

        // The length matters for the next write: putting "{}" over these 100000 bytes without
        // truncating would leave 99998 of them behind it.
        const QByteArray long_text(100000, 'x');
        QCOMPARE(write_state_file(path, long_text), std::nullopt);
        QCOMPARE(read_all(path), long_text);

        // A shorter text leaves nothing of the longer one behind.
        QCOMPARE(write_state_file(path, QByteArray("{}")), std::nullopt);
        QCOMPARE(read_all(path), QByteArray("{}"));
        QCOMPARE(write_state_file(path, QByteArray()), std::nullopt);
        // An empty text is a valid save. QFileInfo also gives size 0 for a missing file, so it is
        // the folder listing below that shows the file still exists.
        QCOMPARE(QFileInfo(path).size(), 0);

        // No temporary file is left beside it.
        QCOMPARE(entries(QFileInfo(path).absolutePath()), QStringList{"state.json"});
    }

    // The string picks the branch in the test; whatever is neither "folder" nor "parent file"
    // takes the size limit branch.
    void failed_write_keeps_the_old_file_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("path is a folder") << "folder";
        QTest::newRow("parent is a file") << "parent file";
        QTest::newRow("disk refuses the bytes") << "size limit";
    }

    void failed_write_keeps_the_old_file()
    {
        // Permission bits do not stop root, so each failure here is one that
        // stops every user.
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QByteArray old_text("{\"old\": true}");
        // 1 << 20 bytes is 1 MiB, 16 times the 64 KiB limit set in the last branch, so the write
        // there cannot fit.
        const QByteArray new_text(1 << 20, ' ');
        std::optional<QString> error;
        QString path = dir.filePath(QStringLiteral("state.json"));
        if (how == QLatin1String("folder")) {
            // A folder already holds the target's name, and the failed write must leave it a
            // folder.
            QVERIFY(QDir().mkpath(path));
            error = write_state_file(path, new_text);
            QVERIFY(QFileInfo(path).isDir());
        } else if (how == QLatin1String("parent file")) {
            QVERIFY(write_plain(dir.filePath(QStringLiteral("parent")), old_text));
            path = dir.filePath(QStringLiteral("parent/state.json"));
            error = write_state_file(path, new_text);
            QCOMPARE(read_all(dir.filePath(QStringLiteral("parent"))), old_text);
        } else {
            QVERIFY(write_plain(path, old_text));
            {
                // The block ends the life of `limit` before the file is read back and the folder
                // is listed.
                const FileSizeLimit limit(64 * 1024);
                error = write_state_file(path, new_text);
            }
            QCOMPARE(read_all(path), old_text);
        }
        QVERIFY(error.has_value());
        QVERIFY(!error->isEmpty());
        qInfo("%s", qPrintable(*error));
        // Nothing half-written stays beside it.
        const QStringList left = entries(dir.path());
        // One entry is right in every row: the folder state.json, the file `parent`, or the old
        // state.json. A leftover temporary file would make it two.
        QCOMPARE(left.size(), 1);
    }

    void keep_unreadable_aside_names_each_copy()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        const QByteArray first_text("{\"events\": [");
        QVERIFY(write_plain(path, first_text));
        // The time becomes the suffix with each part padded by zeros: 5 March 2024, 21:07:09 gives
        // 20240305-210709.
        const QDateTime when(QDate(2024, 3, 5), QTime(21, 7, 9));

        const QString first = keep_unreadable_aside(path, when);
        QCOMPARE(first, path + QStringLiteral(".unreadable-20240305-210709"));
        QCOMPARE(read_all(first), first_text);
        // The unreadable file is copied, not moved, so it is still at its own path afterwards.
        QCOMPARE(read_all(path), first_text);

        // The same second again: an earlier copy is never overwritten.
        QVERIFY(write_plain(path, "second"));
        const QString second = keep_unreadable_aside(path, when);
        QCOMPARE(second, first + QStringLiteral("-2"));
        QVERIFY(write_plain(path, "third"));
        const QString third = keep_unreadable_aside(path, when);
        QCOMPARE(third, first + QStringLiteral("-3"));
        QCOMPARE(read_all(first), first_text);
        QCOMPARE(read_all(second), QByteArray("second"));
        QCOMPARE(read_all(third), QByteArray("third"));

        // A later second starts without a suffix.
        QCOMPARE(keep_unreadable_aside(path, when.addSecs(1)),
                 path + QStringLiteral(".unreadable-20240305-210710"));
    }

    // Failure is reported as an empty name. A missing file and a folder in the file's place both
    // count, and the final listing shows that neither attempt left a copy.
    void keep_unreadable_aside_fails_without_a_file()
    {
        QTemporaryDir dir;
        const QDateTime when(QDate(2024, 3, 5), QTime(21, 7, 9));
        QCOMPARE(keep_unreadable_aside(dir.filePath(QStringLiteral("state.json")), when),
                 QString());
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("folder.json"))));
        QCOMPARE(keep_unreadable_aside(dir.filePath(QStringLiteral("folder.json")), when),
                 QString());
        QCOMPARE(entries(dir.path()), QStringList{"folder.json"});
    }

    // A process killed at any moment of saving leaves the last whole show on
    // disk: never a torn file, never a row missing or cut short.
    void killed_while_saving_leaves_a_whole_show()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        // The seed is logged so that the kill delays of a failing run can be drawn again.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("random seed %u", seed);
        QRandomGenerator random(seed);

        // The same file lives through all the rounds, so each writer has to add to what the killed
        // one before it left.
        qint64 rows_before = 0;
        constexpr int kills = 30;
        for (int round = 0; round < kills; ++round) {
            QProcess writer;
            // The writer's error output goes to the test log, which keeps its standard output free
            // for the "saved" line.
            writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer.start(QStringLiteral(CORVANE_STATE_CRASH_WRITER), {path});
            QVERIFY(writer.waitForStarted());
            // The first output marks a finished save. Without this wait, the first kill could come
            // before there is a file to read.
            QVERIFY2(writer.waitForReadyRead(60000), "the writer saved nothing");
            QCOMPARE(writer.readAll(), QByteArray("saved\n"));
            // The delay is 0 to 199 ms, since the upper bound is excluded, so the kills land at
            // differing points of the saving.
            QThread::msleep(random.bounded(0, 200));
            QCOMPARE(writer.state(), QProcess::Running);
            writer.kill(); // SIGKILL
            QVERIFY(writer.waitForFinished());
            // Qt reports a process ended by a signal as CrashExit; a normal exit would mean the
            // kill had interrupted nothing.
            QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

            const StateReadResult result = read_state_document(read_all(path), {});
            QVERIFY2(result.state, qPrintable(result.error));
            const LoadedState &loaded = *result.state;
            const auto rows = static_cast<qint64>(loaded.events.size());
            // At least the save that preceded "saved" is there.
            QVERIFY2(rows > rows_before, qPrintable(QString::number(rows)));

            // The file is one save's snapshot: rows and totals agree.
            const ShowState expected = test::crash_show(rows);
            // The expected show depends on the row count alone: a file with 57 rows must equal
            // crash_show(57). Totals or marker ids from another save than the rows would show up
            // here.
            QCOMPARE(loaded.accumulated_seconds, expected.accumulated_seconds);
            QCOMPARE(loaded.total_playing_seconds, expected.total_playing_seconds);
            QVERIFY(loaded.used_marker_ids == expected.used_marker_ids);
            QVERIFY(loaded.window == expected.window);
            // Rows are compared member by member so that a failure names the row that differs.
            for (qint64 i = 0; i < rows; ++i) {
                const EventRecord &got = loaded.events[static_cast<std::size_t>(i)];
                const EventRecord &want = expected.events[static_cast<std::size_t>(i)];
                QVERIFY2(got.event == want.event && got.clock_time == want.clock_time &&
                             got.timer_time == want.timer_time && got.source == want.source &&
                             got.marker_id == want.marker_id && got.event_kind == want.event_kind &&
                             got.event_timestamp_ms == want.event_timestamp_ms &&
                             got.timer_seconds == want.timer_seconds &&
                             got.total_playing_seconds == want.total_playing_seconds &&
                             got.event_source == want.event_source &&
                             got.external_id == want.external_id,
                         qPrintable(QStringLiteral("row %1 of %2 differs").arg(i).arg(rows)));
            }
            rows_before = rows;
        }
        qInfo("%lld rows after %d kills", static_cast<long long>(rows_before), kills);
    }
};

CORVANE_TEST_MAIN_CORE(TestStateFile)
#include "test_state_file.moc"
