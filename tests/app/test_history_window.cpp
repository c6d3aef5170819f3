// The show history through the real window: a clear by the button (after
// its question) and by "/clear" over OSC keeps the log as a performance, an
// empty log keeps nothing, the history outlives the window, a reopened
// performance gives back the same state file, delete, and the faults
// (a folder in the database's place, a corrupt database) cost neither the
// clear nor the performance, and are told once.

#include "app/history_part.h"
#include "app/mainwindow.h"
#include "app/parts.h"
#include "history/history_keeper.h"
#include "show/show_totals.h"
#include "support/files.h"
#include "support/osc_wire.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include "window_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>

using namespace corvane;
using namespace corvane::test;

namespace {

// Spelled out here so that a test can put a folder or damaged bytes in the database's place before
// a window opens the history.
QString database_path()
{
    return state_folder() + QStringLiteral("/history.sqlite");
}

// Holds one file per performance that could not go into the database: two clears with an
// unopenable history leave two files.
QString pending_folder()
{
    return state_folder() + QStringLiteral("/pending");
}

// Call it only while no window stands, as init() does. The "-wal" and "-shm" files are SQLite's
// side files and must go with the database, or a later test would start with remains of an earlier
// one.
void remove_history()
{
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const QString path = database_path() + QLatin1String(suffix);
        // One test makes a folder at this path, and QFile::remove does not delete folders. Without
        // this branch, that folder would stay if the test stopped early, and would spoil the next
        // ones.
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
    QDir(pending_folder()).removeRecursively();
    // The part of the name after "unreadable-" varies, hence the wildcard. The corrupt history
    // test expects exactly one such file, so none may be left over.
    for (const QString &name :
         QDir(state_folder()).entryList({QStringLiteral("history.sqlite.unreadable-*")}))
        QFile::remove(state_folder() + QLatin1Char('/') + name);
}

// Looks through the whole application, as the boxes are top-level widgets. Title and visibility
// are both checked, so questions from other parts and boxes already closed are not counted.
QStringList notices()
{
    QStringList texts;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(top);
        if (box && box->isVisible() && box->windowTitle() == QLatin1String("Show History"))
            texts << box->text();
    }
    return texts;
}

// Closes message boxes of any title, then lets the waiting events run, so that a following
// notices() starts from an empty screen.
void close_notices()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(top))
            box->close();
    }
    QApplication::processEvents();
}

} // namespace

// init() only cleans the disk. Each test makes its own window, because some must first put a
// folder, a corrupt database or a settings file in place for the window to find when it starts.
class TestHistoryWindow : public QObject
{
    Q_OBJECT

    FakeClock clock;
    // A pointer, so that a test can destroy the window and build another on the same files, which
    // is how a restart is played.
    std::unique_ptr<MainWindow> window;
    int port = 0;

    // A short performance: start, two markers, stop, with the clock moving.
    void play()
    {
        // Expects an empty log, since it ends by comparing the row count with 4: Start, two
        // markers and Stop. The advances add up to 65 + 30 + 5 = 100 seconds, the figure the tests
        // compare the totals and the accumulated time with.
        window->start_button->click();
        clock.advance(65);
        window->mark_button->click();
        clock.advance(30);
        window->mark_button->click();
        clock.advance(5);
        window->stop_button->click();
        QCOMPARE(window->event_table->rowCount(), 4);
    }

    void clear_by_button()
    {
        // Arranged before the click, because the question is modal and the click does not return
        // until it is answered.
        answer_next_box(QMessageBox::Yes);
        window->clear_button->click();
        QCOMPARE(window->event_table->rowCount(), 0);
    }

    // Looked up through the current window at each call. A reference kept across window.reset()
    // would dangle.
    HistoryKeeper &history() { return *history_part(*window)->history; }

private Q_SLOTS:
    void init()
    {
        clock = FakeClock();
        remove_state_files();
        remove_history();
    }

    void cleanup()
    {
        // The notices go first: notices() searches the whole application, so a box left open here
        // would be counted by the next test.
        close_notices();
        window.reset();
    }

    void a_clear_by_the_button_keeps_the_performance()
    {
        window = make_window(clock, &port);
        play();
        // Taken before the clear, which empties the table. The expected totals are worked out from
        // these rows, and then compared with plain numbers as well.
        const EventRecords rows = window->event_records();
        clear_by_button();
        // The keeping can still be under way when the click returns, so the tests wait here before
        // reading the summaries.
        history().wait_idle();
        QCOMPARE(history().summaries().size(), std::size_t{1});
        const PerformanceSummary &kept = history().summaries()[0];
        QCOMPARE(kept.kept_by, QStringLiteral("button"));
        QCOMPARE(kept.row_count, 4);
        QCOMPARE(kept.totals, calculate_export_totals(rows));
        QCOMPARE(kept.totals, (ShowTotals{100, 100}));
        // The clock has stood still since the stop, so the time of keeping can be compared
        // exactly.
        QCOMPARE(kept.kept_at_ms, clock.wall_ms);
        QCOMPARE(notices(), QStringList{});

        // Cancelled, the question keeps nothing and clears nothing.
        play();
        answer_next_box(QMessageBox::Cancel);
        window->clear_button->click();
        QCOMPARE(window->event_table->rowCount(), 4);
        // Waited for even though nothing should be kept: a performance kept by mistake might
        // otherwise arrive after the count.
        history().wait_idle();
        QCOMPARE(history().summaries().size(), std::size_t{1});
    }

    void a_clear_over_osc_keeps_the_performance()
    {
        window = make_window(clock, &port);
        play();
        UdpSender sender;
        QVERIFY(sender.send(static_cast<quint16>(port), OscMessage("/clear").bytes()));
        // The datagram is taken in by the event loop, so the row count is polled. No answer is
        // arranged, as "/clear" over OSC asks no question.
        QTRY_COMPARE(window->event_table->rowCount(), 0);
        history().wait_idle();
        QCOMPARE(history().summaries().size(), std::size_t{1});
        QCOMPARE(history().summaries()[0].kept_by, QStringLiteral("osc"));
        QCOMPARE(history().summaries()[0].row_count, 4);
    }

    void an_empty_log_keeps_nothing()
    {
        window = make_window(clock, &port);
        clear_by_button();
        // Called directly instead of by datagram: the log is already empty, so no change of the
        // row count would show that the message had arrived.
        window->clear_show_from_osc();
        history().wait_idle();
        QVERIFY(history().summaries().empty());
        // The folder may be missing or empty; both mean that nothing was put there to wait.
        QVERIFY(!QFileInfo::exists(pending_folder()) || QDir(pending_folder()).isEmpty());
    }

    void the_history_survives_a_restart_and_reopens_the_same_show()
    {
        window = make_window(clock, &port);
        play();
        window->drop_local_marker(); // a marker after the stop, numbered 3
        const QByteArray before_clear = read_state_text();
        clear_by_button();
        // Shows that the clear rewrote the state file. Without this the later comparison with
        // before_clear could pass with nothing reopened.
        QVERIFY(read_state_text() != before_clear);
        window.reset();

        // Built directly on the same clock, so it starts from the state and the history that the
        // first window left on disk.
        window = std::make_unique<MainWindow>(clock.clocks());
        history().wait_idle();
        QCOMPARE(history().summaries().size(), std::size_t{1});
        const std::int64_t id = history().summaries()[0].id;
        // True means only that the request was taken up. The rows arrive later, so the row count
        // is polled before anything else is checked.
        QVERIFY(history_part(*window)->reopen_performance(id));
        QTRY_COMPARE(window->event_table->rowCount(), 5);
        // The very file that was written before the clear.
        QCOMPARE(read_state_text(), before_clear);
        // 65 + 30 + 5 seconds; the marker dropped after the stop adds a row but no time.
        QCOMPARE(window->accumulated_seconds, 100.0);
        // It goes on where it stood: the next start resumes, the next
        // marker is number 4.
        window->start_button->click();
        window->mark_button->click();
        // The five reopened rows have the indices 0 to 4, so the new ones are 5 and 6. Markers 1
        // to 3 are already used.
        QCOMPARE(cell(*window, 5, 0), QStringLiteral("Resume"));
        QCOMPARE(cell(*window, 6, 0), QStringLiteral("Marker 4"));

        // Into a log that holds a row it is refused, and the operator told.
        QString title;
        answer_next_box(QMessageBox::Ok, &title);
        QVERIFY(!history_part(*window)->reopen_performance(id));
        QCOMPARE(title, QStringLiteral("Reopen Performance"));
        // Five reopened rows, Resume and Marker 4: the refused reopen has added none.
        QCOMPARE(window->event_table->rowCount(), 7);

        // Cleared again, the performance is kept once, in its own place,
        // with the rows added since.
        clock.advance(20);
        window->stop_button->click();
        clear_by_button();
        history().wait_idle();
        QCOMPARE(history().summaries().size(), std::size_t{1});
        // The same id, with 7 + 1 rows after the last stop: the clear has updated the reopened
        // performance instead of adding a second one.
        QCOMPARE(history().summaries()[0].id, id);
        QCOMPARE(history().summaries()[0].row_count, 8);
        // A performance played after it is a new one.
        play();
        clear_by_button();
        history().wait_idle();
        // The tie to the reopened performance ends with its clear. If it lasted, this play would
        // overwrite that performance and the count would stay at 1.
        QCOMPARE(history().summaries().size(), std::size_t{2});
    }

    void delete_a_performance()
    {
        window = make_window(clock, &port);
        play();
        clear_by_button();
        play();
        clear_by_button();
        history().wait_idle();
        QCOMPARE(history().summaries().size(), std::size_t{2});
        // A copy, because the list changes with the delete. Summaries run newest first, so index 1
        // below is the older performance.
        const PerformanceSummary newest = history().summaries()[0];
        history_part(*window)->delete_performance(history().summaries()[1].id);
        history().wait_idle();
        QCOMPARE(history().summaries().size(), std::size_t{1});
        QCOMPARE(history().summaries()[0], newest);

        // A deleted one is not reopened; the log stays empty.
        QString text;
        answer_next_box(QMessageBox::Ok, nullptr, &text);
        // An id the history does not hold. The call still returns true, as the failure is found
        // only when the performance is read; the box comes later and its text is waited for.
        QVERIFY(history_part(*window)->reopen_performance(newest.id + 100));
        QTRY_VERIFY(!text.isEmpty());
        QCOMPARE(text, QStringLiteral("The performance could not be read from the show history."));
        QCOMPARE(window->event_table->rowCount(), 0);
    }

    // The database cannot be opened: the clear happens, the performance
    // goes to the pending folder, the operator is told once; the next
    // window whose history opens takes it in.
    void an_unopenable_history_then_the_pending_file_taken_in()
    {
        QVERIFY(QDir().mkpath(database_path())); // a folder in its place
        // The capture must begin before the window is made, as the failed opening is reported
        // while the history starts up.
        auto output = std::make_unique<StdoutCapture>();
        window = make_window(clock, &port);
        history().wait_idle();
        const QString said = output->finish();
        output.reset();
        QVERIFY2(said.contains(QStringLiteral("Show history: The show history cannot be "
                                              "opened (")),
                 qPrintable(said));
        QTRY_COMPARE(notices().size(), 1);
        QVERIFY2(notices()[0].startsWith(QStringLiteral("The show history cannot be opened (")),
                 qPrintable(notices()[0]));
        close_notices();
        play();
        clear_by_button();
        play();
        clear_by_button();
        history().wait_idle();
        // Two more performances were kept after the notice was closed, and neither brought up
        // another.
        QCOMPARE(notices(), QStringList{}); // told once
        QCOMPARE(QDir(pending_folder()).entryList(QDir::Files).size(), 2);
        // The first window must be gone before the folder is cleared away, so that only the next
        // window finds a usable place for the database.
        window.reset();

        QVERIFY(QDir(database_path()).removeRecursively());
        output = std::make_unique<StdoutCapture>();
        window = std::make_unique<MainWindow>(clock.clocks());
        history().wait_idle();
        const QString taken = output->finish();
        output.reset();
        QVERIFY2(taken.contains(QStringLiteral("Show history: 2 waiting performance(s) added")),
                 qPrintable(taken));
        QCOMPARE(history().summaries().size(), std::size_t{2});
        // The files are removed once they are taken in, so a later start does not add the same
        // performances again.
        QCOMPARE(QDir(pending_folder()).entryList(QDir::Files), QStringList{});
    }

    void a_corrupt_history_is_set_aside()
    {
        QDir().mkpath(state_folder());
        // These bytes lack the header every SQLite database file begins with, so the file opens
        // but cannot be read as a database.
        QVERIFY(write_plain(database_path(), QByteArray(4096, '\x7f')));
        window = make_window(clock, &port);
        history().wait_idle();
        QTRY_COMPARE(notices().size(), 1);
        QVERIFY2(notices()[0].startsWith(QStringLiteral("The show history was damaged. It has "
                                                        "been kept aside as ")),
                 qPrintable(notices()[0]));
        const QStringList aside =
            QDir(state_folder()).entryList({QStringLiteral("history.sqlite.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        // The damaged file is kept byte for byte. The play that follows shows that a new, working
        // database has taken its place.
        QCOMPARE(read_all(state_folder() + QLatin1Char('/') + aside[0]), QByteArray(4096, '\x7f'));
        play();
        clear_by_button();
        history().wait_idle();
        QCOMPARE(history().summaries().size(), std::size_t{1});
    }

    void the_settings_are_read_and_written_beside_the_network_settings()
    {
        QVERIFY(QDir().mkpath(QFileInfo(network_settings_path()).absolutePath()));
        QVERIFY(write_plain(network_settings_path(),
                            "[show]\ncurtain_time=19:30\n[history]\nhold_threshold_s=120\n"));
        window = make_window(clock, &port);
        QCOMPARE(history_part(*window)->history_settings.curtain_time,
                 std::optional<QTime>(QTime(19, 30)));
        QCOMPARE(history_part(*window)->history_settings.hold_threshold_s, 120);
        // The file has no such key, so this is the default value, while the two settings above
        // come from the file.
        QCOMPARE(history_part(*window)->history_settings.deviation_threshold_s, 60);
        HistorySettings changed = history_part(*window)->history_settings;
        changed.deviation_threshold_s = 90;
        history_part(*window)->apply_history_settings(changed);
        // The whole struct is compared, so the curtain time and the hold threshold must also
        // survive the writing of the one changed value.
        QCOMPARE(read_history_settings(network_settings_path()), changed);
        // Neither init() nor cleanup() names this file, so the test removes what it wrote.
        QFile::remove(network_settings_path());
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestHistoryWindow)
#include "test_history_window.moc"
