// Takes docs/web-view.md's pictures of the web view: the running program with a
// show in its second act, its web view open in a headless Chromium at a
// phone's size (390 x 844, upright, 2 device pixels a CSS pixel) and a TV's
// (1920 x 1080):
//   <folder>/web-view-tv.png, web-view-phone.png, web-timer-tv.png,
//   web-timer-phone.png, web-log-tv.png;
// then the interval after act two on a TV in each of its looks, a phone
// with a message, and the next show's curtain counted down with a call:
//   <folder>/web-interval-normal.png, web-interval-warning.png,
//   web-interval-danger.png, web-interval-overtime.png,
//   web-message-phone.png, web-curtain-call.png
// and the full view at every screen size it meets, in the interval with the
// longest message (a TV, a 4K screen at scale 1, a 4:3 projector, a phone
// upright and on its side), the timer page on a phone on its side, and the
// countdown alone on a TV:
//   web-screens-tv.png, web-screens-4k.png, web-screens-4x3.png,
//   web-screens-phone.png, web-screens-phone-landscape.png,
//   web-screens-timer-phone-landscape.png, web-countdown-alone-tv.png
// and, in act two with a plan set and the clock checked, the full view's
// plan line and clock badge on a TV and the plan page on a phone and a TV:
//   web-plan-line-tv.png, web-plan-phone.png, web-plan-tv.png
// In a home of its own: no real state or settings file is read or written.
//
// Usage: web_screenshots [folder]   (default: docs)

#include "app/clock_part.h"
#include "app/history_part.h"
#include "app/mainwindow.h"
#include "app/parts.h"
#include "app/plan_part.h"
#include "app/screens_part.h"
#include "app/web_part.h"
#include "base/network_settings.h"
#include "clock/clock_snapshot.h"
#include "plan/plan_snapshot.h"
#include "plan/show_plan.h"
#include "show/clock_text.h"
#include "support/browser.h"
#include "support/osc_wire.h"
#include "support/test_env.h"
#include "support/web_view_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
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
    // What the page must show before it is taken (JavaScript, true when
    // ready); empty: live is enough.
    const char *ready = "";
};

// Opens the shot's page, waits until it is ready and writes its picture.
bool take(HeadlessBrowser &browser, quint16 web_port, const QString &folder, const Shot &shot)
{
    const QUrl url(
        QStringLiteral("http://127.0.0.1:%1%2").arg(web_port).arg(QLatin1String(shot.path)));
    BrowserPage *page = browser.open_page(url, shot.viewport);
    QString ready = QStringLiteral("document.body.dataset.state === 'live'");
    if (shot.ready[0] != '\0')
        ready += QStringLiteral(" && (%1)").arg(QLatin1String(shot.ready));
    if (!page || !page->wait_for(ready, std::chrono::seconds(10))) {
        std::fprintf(stderr, "%s: %s\n", shot.file,
                     qPrintable(page ? page->error() : browser.error()));
        return false;
    }
    page->bring_to_front();
    browser.wait_until([] { return false; }, std::chrono::milliseconds(400));
    const auto png = page->screenshot();
    QFile out(folder + QLatin1Char('/') + QLatin1String(shot.file));
    if (!png || !out.open(QIODevice::WriteOnly) || out.write(*png) != png->size()) {
        std::fprintf(stderr, "%s: not written (%s)\n", shot.file, qPrintable(page->error()));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(out.fileName()));
    browser.close_page(page);
    return true;
}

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
    // The plan: the interval five minutes shorter than it ran, the curfew a
    // little under an hour away (act two's fifty minutes still to come).
    ShowPlan plan;
    plan.segments = {{QStringLiteral("Act 1"), SegmentKind::act, 65 * 60},
                     {QStringLiteral("Interval"), SegmentKind::interval, 20 * 60},
                     {QStringLiteral("Act 2"), SegmentKind::act, 50 * 60}};
    const QTime curfew = QDateTime::fromMSecsSinceEpoch(now).time().addSecs(58 * 60);
    plan.curfew = QTime(curfew.hour(), curfew.minute());
    if (write_plan_settings(network_settings_path(), plan)) {
        std::fprintf(stderr, "cannot write the plan\n");
        return 1;
    }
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

    // The plan's line and the clock's badge are shown only in their own
    // pictures (this fill comes after the window's own): the plan from the window's plan part, the
    // clock checked against a venue server 8 ms off.
    bool plan_shown = false;
    web_part(window)->add_snapshot_fill([&window, &plan_shown](ShowSnapshot &snapshot) {
        if (!plan_shown) {
            // Left out of the other pictures, whatever fills them.
            snapshot.plan.reset();
            snapshot.clock.reset();
            return;
        }
        snapshot.plan = plan_snapshot(plan_part(window)->tracker,
                                      QDateTime::fromMSecsSinceEpoch(snapshot.at_ms));
        FilteredOffset filtered;
        filtered.offset_ms = 8.4;
        filtered.error_ms = 3.1;
        filtered.kept = filtered.samples = 4;
        const ClockResult checked =
            clock_result(ServerMeasurement{QStringLiteral("10.0.0.1"), filtered, snapshot.at_ms},
                         KernelClock{}, 250, snapshot.at_ms);
        snapshot.clock = clock_snapshot(checked, true);
    });

    const Shot shots[] = {
        {"/", "web-view-tv.png", Viewport{{1920, 1080}, 1.0, false}},
        {"/", "web-view-phone.png", Viewport{{390, 844}, 2.0, true}},
        {"/timer", "web-timer-tv.png", Viewport{{1920, 1080}, 1.0, false}},
        {"/timer", "web-timer-phone.png", Viewport{{390, 844}, 2.0, true}},
        {"/log", "web-log-tv.png", Viewport{{1920, 1080}, 1.0, false},
         "document.querySelector('#rows > tr')"},
    };
    for (const Shot &shot : shots) {
        if (!take(browser, web_port, folder, shot))
            return 1;
    }
    plan_shown = true;
    web_part(window)->publish_web_snapshot();
    const char *planned = "!document.getElementById('clock-badge').hidden";
    const Shot plan_shots[] = {
        {"/", "web-plan-line-tv.png", Viewport{{1920, 1080}, 1.0, false},
         "!document.getElementById('plan-line').hidden"},
        {"/plan", "web-plan-phone.png", Viewport{{390, 844}, 2.0, true}, planned},
        {"/plan", "web-plan-tv.png", Viewport{{1920, 1080}, 1.0, false}, planned},
    };
    for (const Shot &shot : plan_shots) {
        if (!take(browser, web_port, folder, shot))
            return 1;
    }
    // The clock's badge in its other states: on a phone's /timer 2.5 s
    // slow, and in the window's control strip in each of the three.
    FilteredOffset slow;
    slow.offset_ms = -2512.0;
    slow.error_ms = 3.0;
    slow.kept = slow.samples = 4;
    const qint64 now_ms = QDateTime::currentMSecsSinceEpoch();
    const ClockResult slow_result = clock_result(
        ServerMeasurement{QStringLiteral("10.0.0.1"), slow, now_ms}, KernelClock{}, 250, now_ms);
    FilteredOffset near;
    near.offset_ms = 8.4;
    near.error_ms = 3.1;
    near.kept = near.samples = 4;
    const ClockResult ok_result = clock_result(
        ServerMeasurement{QStringLiteral("10.0.0.1"), near, now_ms}, KernelClock{}, 250, now_ms);
    const ClockResult unchecked_result = clock_result(std::nullopt, KernelClock{}, 250, now_ms);
    bool slow_shown = true;
    web_part(window)->add_snapshot_fill([&slow_shown, &slow_result](ShowSnapshot &snapshot) {
        if (slow_shown)
            snapshot.clock = clock_snapshot(slow_result, true);
    });
    web_part(window)->publish_web_snapshot();
    if (!take(browser, web_port, folder,
              Shot{"/timer", "web-clock-slow-phone.png", Viewport{{390, 844}, 2.0, true}, planned}))
        return 1;
    slow_shown = false;
    plan_shown = false;
    web_part(window)->publish_web_snapshot();
    const struct
    {
        const ClockResult *result;
        const char *file;
    } badges[] = {{&ok_result, "window-clock-ok.png"},
                  {&slow_result, "window-clock-slow.png"},
                  {&unchecked_result, "window-clock-unchecked.png"}};
    for (const auto &badge : badges) {
        clock_part(window)->apply_result(*badge.result);
        QWidget *strip = window.findChild<QFrame *>(QStringLiteral("settingsFrame"));
        if (!strip || !strip->grab().save(folder + QLatin1Char('/') + QLatin1String(badge.file)))
            return 1;
    }

    // The interval after act two, 15 minutes long, seen at 12:34 left, in
    // its warning and danger minutes, and 1:23 over.
    window.stop_timer();
    struct Look
    {
        const char *file;
        double left_s;
        const char *level;
    };
    const Look looks[] = {{"web-interval-normal.png", 754.6, "normal"},
                          {"web-interval-warning.png", 252.6, "warning"},
                          {"web-interval-danger.png", 42.6, "danger"},
                          {"web-interval-overtime.png", -83.4, "danger"}};
    const Clocks clocks = Clocks::system();
    for (const Look &look : looks) {
        if (!screens_part(window)->interval_countdown) {
            std::fprintf(stderr, "no interval after the stop\n");
            return 1;
        }
        screens_part(window)->interval_countdown->started =
            clocks.monotonic_seconds() - screens_part(window)->interval_countdown->length_s +
            look.left_s;
        web_part(window)->publish_web_snapshot();
        const QByteArray ready =
            QByteArrayLiteral("!document.getElementById('countdown').hidden && "
                              "document.getElementById('countdown').dataset.level === '") +
            look.level + "'";
        if (!take(browser, web_port, folder,
                  Shot{"/", look.file, Viewport{{1920, 1080}, 1.0, false}, ready.constData()}))
            return 1;
    }
    // Every screen size, in the interval with the longest message: a TV, a
    // 4K screen at scale 1 (its picture at half its pixels), a 4:3
    // projector, a phone upright and on its side; and the countdown alone on
    // a TV.
    screens_part(window)->interval_countdown->started =
        clocks.monotonic_seconds() - screens_part(window)->interval_countdown->length_s + 754.6;
    screens_part(window)->set_screen_message(
        QStringLiteral("HOLD PLEASE: the fire curtain comes in for its safety check; the front "
                       "of house will open the house again in ten min"));
    const char *with_message = "!document.getElementById('screen-message').hidden && "
                               "!document.getElementById('countdown').hidden";
    const Shot sizes[] = {
        {"/", "web-screens-tv.png", Viewport{{1920, 1080}, 1.0, false}, with_message},
        {"/", "web-screens-4k.png", Viewport{{3840, 2160}, 0.5, false}, with_message},
        {"/", "web-screens-4x3.png", Viewport{{1024, 768}, 1.0, false}, with_message},
        {"/", "web-screens-phone.png", Viewport{{390, 844}, 2.0, true}, with_message},
        {"/", "web-screens-phone-landscape.png", Viewport{{844, 390}, 2.0, true}, with_message},
        {"/timer", "web-screens-timer-phone-landscape.png", Viewport{{844, 390}, 2.0, true},
         with_message},
    };
    for (const Shot &shot : sizes) {
        if (!take(browser, web_port, folder, shot))
            return 1;
    }
    screens_part(window)->set_screen_message(QString());
    if (!take(browser, web_port, folder,
              Shot{"/timer?clocks=countdown", "web-countdown-alone-tv.png",
                   Viewport{{1920, 1080}, 1.0, false},
                   "!document.getElementById('countdown').hidden && "
                   "document.getElementById('screen-message').hidden"}))
        return 1;

    screens_part(window)->set_screen_message(
        QStringLiteral("HOLD — Places for Act 2 in 5 minutes"));
    if (!take(browser, web_port, folder,
              Shot{"/timer", "web-message-phone.png", Viewport{{390, 844}, 2.0, true},
                   "!document.getElementById('screen-message').hidden"}))
        return 1;
    screens_part(window)->set_screen_message(QString());

    // The next performance: the log cleared, the curtain five minutes after
    // the minute that began (so the call "Five" has just been made; a
    // minute nearly over is waited out).
    window.clear_show();
    while (QTime::currentTime().second() >= 50)
        browser.wait_until([] { return false; }, std::chrono::milliseconds(500));
    HistorySettings settings = history_part(window)->history_settings;
    const QTime now_time = QTime::currentTime();
    settings.curtain_time = QTime(now_time.hour(), now_time.minute()).addSecs(5 * 60);
    history_part(window)->apply_history_settings(settings);
    window.update_displays();
    if (!take(browser, web_port, folder,
              Shot{"/", "web-curtain-call.png", Viewport{{1920, 1080}, 1.0, false},
                   "document.getElementById('countdown-call').dataset.called === 'true'"}))
        return 1;
    return 0;
}
