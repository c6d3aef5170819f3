// Takes the README's pictures of the web view: the running program with a
// show in its second act, its web view open in a headless Chromium at a
// phone's size (390 x 844, upright, 2 device pixels a CSS pixel) and a TV's
// (1920 x 1080):
//   <folder>/web-view-tv.png, web-view-phone.png, web-timer-tv.png,
//   web-timer-phone.png
// In a home of its own: no real state or settings file is read or written.
//
// Usage: web_screenshots [folder]   (default: docs)

#include "app/mainwindow.h"
#include "show/clock_text.h"
#include "support/browser.h"
#include "support/osc_wire.h"
#include "support/test_env.h"
#include "support/web_view_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cstdio>

using namespace corvane;
using namespace corvane::test;

namespace {

struct Row
{
    const char *name;
    const char *kind;
    const char *source; // "" for none
    double timer_seconds;
    int marker_id; // 0 for none
};

// The first act, as the log keeps it: cue markers from QLab and the
// lighting console, markers from the booth, the interval's stop.
const Row ACT_ONE[] = {
    {"Start", "start", "", 0.0, 0},         {"1", "marker", "qlab", 14.2, 0},
    {"5", "marker", "eos", 41.8, 0},        {"Marker 1", "marker", "manual", 372.5, 1},
    {"Scene 2", "marker", "osc", 874.1, 2}, {"12", "marker", "eos", 1325.6, 0},
    {"14", "marker", "qlab", 1907.3, 0},    {"Scene 3", "marker", "osc", 2300.9, 3},
    {"27", "marker", "eos", 3133.4, 0},     {"Stop", "stop", "", 3902.4, 0},
};

QByteArray show_state(qint64 start_ms, int osc_port)
{
    QJsonArray events;
    for (const Row &row : ACT_ONE) {
        const qint64 at = start_ms + static_cast<qint64>(row.timer_seconds * 1000.0);
        const bool source = row.source[0] != '\0';
        events.append(QJsonObject{
            {QStringLiteral("event"), QString::fromUtf8(row.name)},
            {QStringLiteral("clock_time"), wall_clock_text(QDateTime::fromMSecsSinceEpoch(at))},
            {QStringLiteral("timer_time"), format_elapsed(row.timer_seconds)},
            {QStringLiteral("marker_id"),
             row.marker_id > 0 ? QJsonValue(row.marker_id) : QJsonValue()},
            {QStringLiteral("event_kind"), QString::fromUtf8(row.kind)},
            {QStringLiteral("event_timestamp_ms"), at},
            {QStringLiteral("timer_seconds"), row.timer_seconds},
            {QStringLiteral("total_playing_seconds"), row.timer_seconds},
            {QStringLiteral("event_source"),
             source ? QJsonValue(QString::fromUtf8(row.source)) : QJsonValue()},
            {QStringLiteral("external_id"),
             source && row.marker_id == 0 ? QJsonValue(QString::fromUtf8(row.name)) : QJsonValue()},
        });
    }
    const double act_one = ACT_ONE[std::size(ACT_ONE) - 1].timer_seconds;
    const QJsonObject state{
        {QStringLiteral("osc_port"), osc_port},
        {QStringLiteral("accumulated_seconds"), act_one},
        {QStringLiteral("total_playing_seconds"), act_one},
        {QStringLiteral("started_since_reset"), true},
        {QStringLiteral("used_marker_ids"), QJsonArray{1, 2, 3}},
        {QStringLiteral("events"), events},
    };
    return QJsonDocument(state).toJson();
}

struct Shot
{
    const char *path;
    const char *file;
    Viewport viewport;
};

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QApplication app(argc, argv);
    set_application_identity();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    QDir().mkpath(folder);

    const quint16 web_port = free_tcp_port();
    if (write_web_view_settings(web_port)) {
        std::fprintf(stderr, "cannot write the settings file\n");
        return 1;
    }
    const int osc_port = free_udp_port();
    // Act one began 1 h 37 min ago and stopped for a 25-minute interval.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString state_folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(state_folder);
    QFile state(state_folder + QStringLiteral("/state.json"));
    if (!state.open(QIODevice::WriteOnly) ||
        state.write(show_state(now - (3902 + 25 * 60) * 1000LL, osc_port)) < 0) {
        std::fprintf(stderr, "cannot write the state file\n");
        return 1;
    }
    state.close();

    MainWindow window;
    window.show();
    HeadlessBrowser browser;
    if (!browser.launch()) {
        std::fprintf(stderr, "%s\n", qPrintable(browser.error()));
        return 1;
    }
    if (!browser.wait_until([&] { return web_view_running(window); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the web view did not start\n");
        return 1;
    }

    // Act two: the stopwatch resumes, the booth and the sound desk mark.
    window.start_timer();
    browser.wait_until([] { return false; }, std::chrono::milliseconds(2300));
    send_udp(static_cast<quint16>(osc_port), OscMessage("/mark").string("Act 2 top").bytes());
    browser.wait_until([] { return false; }, std::chrono::milliseconds(3100));
    window.drop_local_marker();
    browser.wait_until([] { return false; }, std::chrono::milliseconds(1500));

    const Shot shots[] = {
        {"/", "web-view-tv.png", Viewport{{1920, 1080}, 1.0, false}},
        {"/", "web-view-phone.png", Viewport{{390, 844}, 2.0, true}},
        {"/timer", "web-timer-tv.png", Viewport{{1920, 1080}, 1.0, false}},
        {"/timer", "web-timer-phone.png", Viewport{{390, 844}, 2.0, true}},
    };
    for (const Shot &shot : shots) {
        const QUrl url(
            QStringLiteral("http://127.0.0.1:%1%2").arg(web_port).arg(QLatin1String(shot.path)));
        BrowserPage *page = browser.open_page(url, shot.viewport);
        if (!page || !page->wait_for(QStringLiteral("document.body.dataset.state === 'live'"),
                                     std::chrono::seconds(10))) {
            std::fprintf(stderr, "%s: %s\n", shot.file,
                         qPrintable(page ? page->error() : browser.error()));
            return 1;
        }
        page->bring_to_front();
        browser.wait_until([] { return false; }, std::chrono::milliseconds(400));
        const auto png = page->screenshot();
        QFile out(folder + QLatin1Char('/') + QLatin1String(shot.file));
        if (!png || !out.open(QIODevice::WriteOnly) || out.write(*png) != png->size()) {
            std::fprintf(stderr, "%s: not written (%s)\n", shot.file, qPrintable(page->error()));
            return 1;
        }
        std::printf("wrote %s\n", qPrintable(out.fileName()));
        browser.close_page(page);
    }
    return 0;
}
