// Takes docs/history.md's pictures of the show history: the history window with a
// run of twelve evenings played to a plan (one up late, one with a long
// second act, selected, its details in the editor), the first page of that
// evening's show report (through pdftoppm), and the
// history page of the web view in a headless Chromium:
//   <folder>/history-window.png, show-report.png, web-history.png
// In a home of its own: no real state, settings or history file is read or
// written.
//
// Usage: history_screenshots [folder]   (default: docs)

#include "history_ui/history_window.h"
#include "report/performance_report.h"
#include "support/browser.h"
#include "support/kept_shows.h"
#include "support/test_env.h"
#include "support/web_client.h"
#include "web/web_view_server.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cstdio>

using namespace corvane;
using namespace corvane::test;

namespace {

// Twelve evenings of a two-act show: small differences night by night, the
// fifth up eight minutes late, the ninth with a second act three minutes
// long (a stuck flying piece), and a hold in the seventh's first act.
std::vector<StoredPerformance> the_run()
{
    const std::int64_t act_one[] = {3712, 3698, 3725, 3706, 3731, 3702,
                                    3719, 3694, 3710, 3723, 3700, 3714};
    const std::int64_t interval[] = {1205, 1190, 1232, 1178, 1260, 1201,
                                     1215, 1187, 1248, 1199, 1210, 1193};
    const std::int64_t act_two[] = {2891, 2874, 2903, 2880, 2869, 2895,
                                    2886, 2877, 3076, 2898, 2882, 2890};
    // Every evening played to the same plan, its clock checked against the
    // venue's time server.
    const KeptPlan plan{{{QStringLiteral("Act One"), false, 62 * 60},
                         {QStringLiteral("Interval"), true, 20 * 60},
                         {QStringLiteral("Act Two"), false, 48 * 60}},
                        QTime(22, 30)};
    std::vector<StoredPerformance> run;
    for (int i = 0; i < 12; ++i) {
        const int late = i == 4 ? 8 : (i % 3);
        run.push_back(kept_show(
            i + 1, {evening_ms(i, 19, 30 + late), {act_one[i], act_two[i]}, {interval[i]}, 3}));
        StoredPerformance &stored = run.back();
        stored.performance.plan = plan;
        KeptClockRecord clock;
        clock.servers = QStringLiteral("10.0.0.1");
        clock.answered = {QStringLiteral("10.0.0.1")};
        clock.max_abs_offset_ms = 9.0 + i;
        clock.server_checks = 130;
        stored.performance.clock = clock;
        stored.details.title = QStringLiteral("The Tempest");
        stored.details.venue = QStringLiteral("Main House");
        stored.details.number = i + 1;
        stored.details.kind = i < 3 ? QStringLiteral("preview") : QStringLiteral("performance");
    }
    // The ninth: the house opened and was cleared, a note for the stuck
    // piece.
    StoredPerformance &ninth = run[8];
    const std::int64_t up = evening_ms(8, 19, 32);
    for (const auto &[name, before_s] : {std::pair{QStringLiteral("Clearance"), 90},
                                         std::pair{QStringLiteral("House open"), 1800}}) {
        EventRecord row;
        row.event = name;
        row.clock_time = wall_clock_text(QDateTime::fromMSecsSinceEpoch(up - before_s * 1000));
        row.timer_time = QStringLiteral("00:00:00");
        row.event_kind = QStringLiteral("marker");
        row.event_timestamp_ms = QVariant::fromValue<qint64>(up - before_s * 1000);
        ninth.performance.rows.insert(ninth.performance.rows.begin(), row);
    }
    ninth.summary = summarize(ninth.performance);
    ninth.summary.id = 9;
    ninth.details.notes = QStringLiteral("The storm's flying piece stuck at the top of Act Two; "
                                         "freed by the flyman, three minutes lost.");
    ninth.details.act_notes = {{2, QStringLiteral("Flying piece stuck, three minutes")}};
    return run;
}

bool write_png(const QString &path, const QByteArray &png)
{
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(png) == png.size();
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QApplication app(argc, argv);
    set_application_identity();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    QDir().mkpath(folder);

    HistorySettings settings;
    settings.curtain_time = QTime(19, 30);
    const std::vector<StoredPerformance> run = the_run();
    const auto overview =
        std::make_shared<const HistoryOverview>(make_history_overview(run, settings));

    // The history window, the newest evening selected.
    HistoryWindow window;
    window.set_settings(settings);
    window.set_overview(overview);
    window.resize(1180, 860);
    window.show();
    window.select_id(9);
    QApplication::processEvents();
    const QString window_png = QDir(folder).filePath(QStringLiteral("history-window.png"));
    if (!window.grab().save(window_png)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(window_png));
        return 1;
    }
    std::printf("wrote %s\n", qPrintable(window_png));

    // The ninth evening's report, its first page at 90 dots an inch.
    QTemporaryDir work;
    const QString pdf = work.filePath(QStringLiteral("report.pdf"));
    const PerformanceReport report =
        performance_report(run[8], settings, run[8].summary.kept_at_ms + 600000);
    if (const auto error = write_performance_report_pdf(pdf, report)) {
        std::fprintf(stderr, "cannot write the report: %s\n", qPrintable(*error));
        return 1;
    }
    const QString report_png = QDir(folder).filePath(QStringLiteral("show-report.png"));
    QProcess pdftoppm;
    pdftoppm.start(QStringLiteral("pdftoppm"),
                   {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("90"),
                    QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                    QStringLiteral("1"), QStringLiteral("-singlefile"), pdf,
                    report_png.chopped(4)});
    if (!pdftoppm.waitForFinished(60000) || pdftoppm.exitCode() != 0) {
        std::fprintf(stderr, "pdftoppm failed: %s\n",
                     qPrintable(QString::fromLocal8Bit(pdftoppm.readAllStandardError())));
        return 1;
    }
    std::printf("wrote %s\n", qPrintable(report_png));

    // The web view's history page on a laptop's screen.
    WebViewServer server;
    server.start(WebViewSettings{true, free_tcp_port(), false});
    if (!QTest::qWaitFor([&] { return server.status().state == WebViewStatus::State::Running; },
                         10000)) {
        std::fprintf(stderr, "the web view did not start\n");
        return 1;
    }
    server.publish_history(overview);
    HeadlessBrowser browser;
    if (!browser.launch()) {
        std::fprintf(stderr, "%s\n", qPrintable(browser.error()));
        return 1;
    }
    BrowserPage *page = browser.open_page(
        QUrl(QStringLiteral("http://127.0.0.1:%1/history").arg(server.status().port)),
        Viewport{{1440, 1000}});
    if (!page || !page->wait_for(QStringLiteral("document.querySelectorAll('#history-rows > "
                                                "tr').length === 12"),
                                 std::chrono::seconds(10))) {
        std::fprintf(stderr, "the history page did not show: %s\n",
                     qPrintable(page ? page->error() : browser.error()));
        return 1;
    }
    const QString web_png = QDir(folder).filePath(QStringLiteral("web-history.png"));
    const auto png = page->screenshot();
    if (!png || !write_png(web_png, *png)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(web_png));
        return 1;
    }
    std::printf("wrote %s\n", qPrintable(web_png));
    return 0;
}
