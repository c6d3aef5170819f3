// Opening the show history window with 1,000 kept performances (each a
// two-act evening of 10 rows: 10,000 rows in the database): from Ctrl+H's
// handler to the window painted with all 1,000 lines and the chart, through
// the real window, its history thread and the SQLite database. Also the
// longest stretch the main thread was held meanwhile (a 1 ms timer's
// largest gap), and the parts: reading every performance, building the
// overview (timings, medians, marks), filling the window and painting it.
//
// Bare baseline, alternating with it: the same rows read with one plain
// SELECT on a connection of its own, and a plain QTableWidget filled with
// the same 7,000 texts and painted. It is what any window that shows this
// history at all must do.

#include "bench/bench_support.h"

#include "app/history_part.h"
#include "app/mainwindow.h"
#include "app/parts.h"
#include "history/history_keeper.h"
#include "history/history_store.h"
#include "history_ui/history_window.h"
#include "show/clock_text.h"
#include "show/history_overview.h"
#include "support/kept_shows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace corvane;
using namespace corvane::bench;
using corvane::test::evening_ms;
using corvane::test::kept_show;

namespace {

constexpr int PERFORMANCES = 1000;
constexpr int ROUNDS = 7;
const std::string NAME = "10 History window";

// CPU time of the calling thread, in nanoseconds: what the main thread
// spends, whatever else the shared machine runs meanwhile.
std::int64_t thread_cpu_ns()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QString history_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// A run of evenings that differ a little night by night.
void fill_history()
{
    HistoryStore store(history_folder());
    if (const auto opened = store.open(); opened.problem) {
        std::fprintf(stderr, "cannot open the history: %s\n", qPrintable(opened.problem.problem));
        std::exit(1);
    }
    for (int i = 0; i < PERFORMANCES; ++i) {
        const StoredPerformance show =
            kept_show(i + 1, {evening_ms(i % 365, 19, 30 + i % 7),
                              {3600 + (i * 37) % 181, 2400 + (i * 53) % 151},
                              {1200 + (i * 29) % 121},
                              3});
        if (const auto kept = store.keep(show.performance); !kept.id) {
            std::fprintf(stderr, "cannot keep a performance: %s\n",
                         qPrintable(kept.problem.problem));
            std::exit(1);
        }
    }
}

// Runs the event loop until `done` holds; false after 60 s.
bool run_until(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The largest gap between the ticks of a 1 ms timer while it runs: how long
// the main thread was held at most.
class StallWatch
{
public:
    StallWatch()
    {
        _timer.setInterval(1);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const std::int64_t now = now_ns();
            _longest = std::max(_longest, now - _last);
            _last = now;
        });
    }
    void start()
    {
        _last = now_ns();
        _longest = 0;
        _timer.start();
    }
    double stop()
    {
        _timer.stop();
        _longest = std::max(_longest, now_ns() - _last);
        return ns_to_ms(_longest);
    }

private:
    QTimer _timer;
    std::int64_t _last = 0;
    std::int64_t _longest = 0;
};

// The bare read: every row of every performance, one SELECT.
std::int64_t bare_read()
{
    std::int64_t cells = 0;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
        db.setDatabaseName(history_database_path(history_folder()));
        if (!db.open())
            return -1;
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.exec(QStringLiteral("SELECT * FROM performances ORDER BY kept_at_ms DESC"));
        while (query.next())
            for (int i = 0; i < query.record().count(); ++i)
                cells += query.value(i).toString().size() > 0;
        query.exec(QStringLiteral("SELECT * FROM events ORDER BY performance_id, position"));
        while (query.next())
            for (int i = 0; i < query.record().count(); ++i)
                cells += query.value(i).toString().size() > 0;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return cells;
}

// The bare window: a plain table of the same texts, shown and painted.
void bare_table(const HistoryOverview &overview)
{
    QTableWidget table(PERFORMANCES, HISTORY_COLUMN_COUNT);
    int row = 0;
    for (const HistoryPerformance &performance : overview.performances) {
        const QString texts[] = {
            performance.date,
            performance.curtain_up,
            performance.late_text,
            history_stretches_text(performance.acts),
            history_stretches_text(performance.intervals),
            format_elapsed(static_cast<double>(performance.totals.running_seconds)),
            format_elapsed(static_cast<double>(performance.totals.playing_seconds))};
        for (int column = 0; column < HISTORY_COLUMN_COUNT; ++column)
            table.setItem(row, column, new QTableWidgetItem(texts[column]));
        ++row;
    }
    table.resize(980, 760);
    table.show();
    table.repaint();
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QApplication app(argc, argv);
    set_application_identity();
    std::fprintf(stderr, "keeping %d performances ...\n", PERFORMANCES);
    fill_history();

    write_file(state_path(), "{\"osc_port\": " + QByteArray::number(free_udp_port()) + "}");

    Samples open, open_cpu, bare, read, overview_ns, fill;
    std::vector<double> stalls;
    std::shared_ptr<const HistoryOverview> shown_overview;
    HistorySettings settings;
    StallWatch watch;
    HistoryStore store(history_folder());
    store.open();
    for (int round = 0; round < ROUNDS; ++round) {
        // A window of its own each round, so each open is the first: the
        // history read, its overview made and the window filled.
        {
            MainWindow window;
            window.show();
            if (!history_part(window)->history || !run_until([&] {
                    return static_cast<int>(history_part(window)->history->summaries().size()) ==
                           PERFORMANCES;
                })) {
                std::fprintf(stderr, "the window's history did not come up\n");
                return 1;
            }
            QApplication::processEvents();
            // Ctrl+H's handler to the window painted with every line.
            watch.start();
            const std::int64_t start = now_ns();
            const std::int64_t cpu_start = thread_cpu_ns();
            history_part(window)->open_history_window();
            const bool shown = run_until([&] {
                return history_part(window)->history_window &&
                       history_part(window)->history_window->table->rowCount() == PERFORMANCES;
            });
            history_part(window)->history_window->repaint();
            const std::int64_t end = now_ns();
            open_cpu.add(thread_cpu_ns() - cpu_start);
            stalls.push_back(watch.stop());
            if (!shown) {
                std::fprintf(stderr, "the history window did not fill\n");
                return 1;
            }
            open.add(end - start);
            shown_overview = history_part(window)->history_overview();
            settings = history_part(window)->history_settings;
            window.close();
        }
        QApplication::processEvents();

        // Bare: one SELECT and a plain table.
        std::int64_t start = now_ns();
        if (bare_read() < 0) {
            std::fprintf(stderr, "the bare read failed\n");
            return 1;
        }
        bare_table(*shown_overview);
        bare.add(now_ns() - start);

        // The parts, in this thread.
        start = now_ns();
        const std::vector<StoredPerformance> all = store.load_all();
        read.add(now_ns() - start);
        start = now_ns();
        const auto overview =
            std::make_shared<const HistoryOverview>(make_history_overview(all, settings));
        overview_ns.add(now_ns() - start);
        start = now_ns();
        {
            HistoryWindow alone;
            alone.set_overview(overview);
            alone.show();
            alone.repaint();
            fill.add(now_ns() - start);
        }
        QApplication::processEvents();
    }

    const double ratio = open.median_ms() / bare.median_ms();
    char case_name[160];
    std::snprintf(case_name, sizeof case_name,
                  "open with %d kept performances (10,000 rows) to painted, median of %d",
                  PERFORMANCES, ROUNDS);
    print_row({NAME, case_name, format_ms(open.median_ms()), format_ms(bare.median_ms()),
               format_ratio(ratio), "reported", "-"});
    print_row({NAME, "of which: the main thread's CPU time (the rest is the history's threads)",
               format_ms(open_cpu.median_ms()), "-", "-", "reported", "-"});
    print_row({NAME,
               "longest main-thread stall while opening (median of rounds; max " +
                   format_ms(*std::max_element(stalls.begin(), stalls.end())) + ")",
               format_ms(median(stalls)), "-", "-", "reported", "-"});
    print_row({NAME, "of which: reading every performance (history thread)",
               format_ms(read.median_ms()), "-", "-", "reported", "-"});
    print_row({NAME, "of which: timings, medians and marks of 1,000 performances",
               format_ms(overview_ns.median_ms()), "-", "-", "reported", "-"});
    print_row({NAME, "of which: filling the window (table and chart) and painting it",
               format_ms(fill.median_ms()), "-", "-", "reported", "-"});
    return 0;
}
