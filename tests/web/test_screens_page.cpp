// The screens' pages in a real headless Chromium at the sizes they meet (a
// TV, a 4K screen at scale 1, a 4:3 projector, a phone upright and on its
// side), against the web view's server alone: the message in a room of its
// own, every text inside its box, the countdown as the main figure, a
// transparent page that stays transparent when blacked out, a lost link
// seen whatever is scrolled, and a device clock set after the page loaded.
//
// Set CORVANE_SCREENS_PICTURES to a folder to keep a picture of each layout
// checked (to look at when a case fails).

#include "web/web_view_server.h"

#include "show/countdown_rules.h"
#include "support/browser.h"
#include "support/test_env.h"
#include "support/web_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <chrono>
#include <cmath>
#include <memory>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// The longest message the window sends (MAX_SCREEN_MESSAGE_LENGTH).
const QString LONG_MESSAGE = QStringLiteral(
    "HOLD PLEASE: the fire curtain comes in for its safety check; the front of house will "
    "open the house again in ten min");

// Travels whole through the test data tables as one column, which is why it is declared a metatype
// further down; the name ends up in the row's tag and so in the names of kept pictures.
struct Size
{
    const char *name;
    QSize size;
    // Handed to the browser's viewport next to the size; the scale stays 1 for phones too, so a
    // page pixel is a picture pixel at every size.
    bool mobile;
};

// The order counts: some cases pick SIZES[0], SIZES[1] or SIZES[3] by index for the TV, the 4K
// screen and the upright phone. A new size belongs at the end, or those cases quietly run on
// another screen.
const Size SIZES[] = {
    {"TV", {1920, 1080}, false},
    {"4K", {3840, 2160}, false},
    {"4:3", {1024, 768}, false},
    {"phone upright", {390, 844}, true},
    {"phone on its side", {844, 390}, true},
};

// The knobs of a snapshot, turned into one by show(). Callers fill it by position, as in
// Screens{LONG_MESSAGE} or Screens{QString(), true}, so the message must stay the first field and
// the blackout the second.
struct Screens
{
    QString message;
    bool blackout = false;
    // When false, show() sets neither the countdown's label nor its zero time.
    bool countdown = true;
    // The length of the whole log. Ten is enough for the layout cases; the scrolling cases raise
    // it to 300 so that the page outgrows even the 4K window.
    int rows = 10;
    // Also decides whether the snapshot carries live totals, which show() adds only for a running
    // show.
    bool running = false;
    // A plan in force, the night in its interval, 2:10 over, past the
    // curfew; and the clock found off.
    bool plan = true;
    // When false the snapshot's clock is left as it was made, which hides the badge. That differs
    // from a default ClockSnapshot, which the page reports as unchecked.
    bool clock = true;
};

// The plan of the night: act one played long, the interval running, act two
// and an encore to come, the curtain projected 45 s past the curfew.
PlanSnapshot night_plan(qint64 now)
{
    // Numbers and texts are set separately here and nothing derives one from the other, so a
    // changed figure needs its text changed by hand as well.
    PlanSnapshot plan;
    // Each segment gives name, kind, planned seconds, actual seconds, seconds over and whether it
    // is current. Act 1 ran 4030 s against 3900 s, hence the 130 over; values not known yet are
    // nullopt, which the plan page shows as a dash.
    plan.segments = {
        {QStringLiteral("Act 1"), QStringLiteral("act"), 3900, 4030, 130, false},
        {QStringLiteral("Interval"), QStringLiteral("interval"), 900, 300, std::nullopt, true},
        {QStringLiteral("Act 2: the ballroom and the long farewell of the whole company"),
         QStringLiteral("act"), 3000, std::nullopt, std::nullopt, false},
        {QStringLiteral("Encore"), QStringLiteral("act"), std::nullopt, std::nullopt, std::nullopt,
         false}};
    // Names the same segment that carries the current flag above; the two have to move together
    // when a case moves the show on.
    plan.segment = QStringLiteral("Interval");
    // 130 s is two minutes and ten seconds, the +2:10 of the text below.
    plan.over_s = 130;
    plan.over_text = QStringLiteral("+2:10");
    // 4200 s is seventy minutes from now. The text after it is a fixed 22:14 and does not follow
    // the clock, so that the cases can compare it exactly at whatever hour they run.
    plan.projected_down_ms = now + 4200'000;
    plan.projected_down_text = QStringLiteral("22:14");
    // Earlier than the projected time by the same 130 s the night is over.
    plan.planned_down_ms = plan.projected_down_ms - 130'000;
    // Negative is past the curfew: -45 goes with 0:45 PAST CURFEW, while a later case uses 135 for
    // 2:15 TO CURFEW.
    plan.curfew_margin_s = -45;
    plan.curfew_text = QStringLiteral("0:45 PAST CURFEW");
    plan.curfew_level = QStringLiteral("red");
    return plan;
}

// Negative milliseconds mean a slow clock: -1412 reads as 1.4 s SLOW. The page carries the third
// text as the badge's text, the fourth as its title and the last as its level, and the cases check
// all three.
const ClockSnapshot CLOCK_OFF{QStringLiteral("off"), -1412, QStringLiteral("CLOCK 1.4 s SLOW"),
                              QStringLiteral("against 10.0.0.1"), QStringLiteral("amber")};

SnapshotRow row(int index)
{
    // Every fourth row's name is long, as a cue's description can be.
    const QString name =
        index % 4 == 3
            ? QStringLiteral("Scene %1: the ballroom, the whole company on for the waltz")
                  .arg(index)
            : QStringLiteral("Cue %1").arg(index);
    // Rows are 14 s apart, so row 9 stands at 126 s: 19:32:06 on the clock and 00:02:06 elapsed.
    // In a long log the clock's minutes start over from 30 after half an hour: row 130, at 1820 s,
    // reads 19:30:20 beside 00:30:20.
    const int seconds = 14 * index;
    return SnapshotRow{name,
                       QStringLiteral("19:%1:%2")
                           .arg(30 + seconds / 60 % 30, 2, 10, QLatin1Char('0'))
                           .arg(seconds % 60, 2, 10, QLatin1Char('0')),
                       QStringLiteral("00:%1:%2")
                           .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                           .arg(seconds % 60, 2, 10, QLatin1Char('0')),
                       index % 2 ? QStringLiteral("QLAB") : QStringLiteral("MANUAL"),
                       index == 0 ? QStringLiteral("start") : QStringLiteral("marker")};
}

// The interval after act one (or act one running), with the screens'
// message, blackout and countdown as given.
std::shared_ptr<const ShowSnapshot> show(const Screens &screens)
{
    auto snapshot = std::make_shared<ShowSnapshot>();
    // Read once, so that the timer, the countdown and the plan all refer to the same instant.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    snapshot->running = screens.running;
    // The timer's reading at the instant at_ms. The case that sets the device's clock counts on
    // from this pair and repeats the 3902.4, so the two places must agree.
    snapshot->timer_seconds = 3902.4;
    snapshot->at_ms = now;
    snapshot->row_count = screens.rows;
    // The log is built in full first, because the short list of rows below is cut from its end.
    auto log = std::make_shared<std::vector<SnapshotRow>>();
    for (int i = 0; i < screens.rows; ++i)
        log->push_back(row(i));
    snapshot->log = log;
    // The last SNAPSHOT_ROWS rows of the log, oldest first. The minimum keeps the start from
    // falling before the log's beginning when there are fewer rows than that.
    snapshot->rows.assign(log->end() - std::min<int>(screens.rows, SNAPSHOT_ROWS), log->end());
    snapshot->totals = ShowTotals{5432, 3902};
    if (screens.running)
        snapshot->live_totals = LiveTotals{5432.0, 3902.4};
    snapshot->screens.message = screens.message;
    snapshot->screens.blackout = screens.blackout;
    if (screens.countdown) {
        snapshot->screens.countdown_label = QStringLiteral("INTERVAL");
        // 754.6 s ahead is 12:34.6 to go, far longer than any wait in these cases, so the
        // countdown never reaches zero while a page is looked at.
        snapshot->screens.zero_ms = now + 754'600;
    }
    if (screens.plan)
        snapshot->plan = night_plan(now);
    if (screens.clock)
        snapshot->clock = CLOCK_OFF;
    return snapshot;
}

// What is wrong with the page's layout, as a list of texts (empty: all
// well): the message's box meeting a clock's or the countdown's, a text
// reaching out of its box or out of a box that clips it, or out of the
// window across (and, where the page does not scroll, down).
const QString LAYOUT_FAULTS = QStringLiteral(R"JS(
(() => {
  const faults = [];
  const shown = (e) => e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  const box = (e) => e.getBoundingClientRect();
  const name = (e) => e.id ? '#' + e.id : '.' + [...e.classList].join('.');
  const meets = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 &&
                          a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const message = document.getElementById('screen-message');
  if (shown(message)) {
    for (const clock of document.querySelectorAll('.clock-panel, .timer-main, #show-timer, #countdown, .timer-head, ' +
                                                  '#plan-line, #clock-badge, #plan-summary')) {
      if (shown(clock) && meets(box(message), box(clock))) faults.push('the message meets ' + name(clock));
    }
  }
  // The plan's line and the clock's badge never over a clock, nor over each
  // other.
  const marks = [...document.querySelectorAll('#plan-line > span, #clock-badge, #connection')].filter(shown);
  for (const mark of marks) {
    for (const clock of document.querySelectorAll('.clock-panel, .timer-main, #countdown'))
      if (shown(clock) && meets(box(mark), box(clock))) faults.push(name(mark) + ' meets ' + name(clock));
    for (const other of marks)
      if (other !== mark && meets(box(mark), box(other))) faults.push(name(mark) + ' meets ' + name(other));
  }
  const scrolls = document.documentElement.scrollHeight > innerHeight + 1;
  const texts = document.querySelectorAll(
      '.digits, .countdown-label, .countdown-clock, .countdown-call, .screen-message, .clock-title, ' +
      '.clock-subtitle, .timer-state, .connection, .section-title, .section-hint, .field-label, ' +
      '.total-value, .event-table th, .event-table td, .app-title, .app-subtitle, .rows-empty, ' +
      '.plan-line > span, .clock-badge, .plan-value');
  for (const e of texts) {
    if (!shown(e) || !e.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(e);
    const t = range.getBoundingClientRect();
    // The glyphs of a line may stand a little above or below its box.
    const slack = 1 + 0.12 * parseFloat(getComputedStyle(e).fontSize);
    const outside = (b) => t.left < b.left - 1 || t.right > b.right + 1 || t.top < b.top - slack ||
                           t.bottom > b.bottom + slack;
    // The element's own content box (inside its padding), then every box
    // up its ancestors that clips.
    const style = getComputedStyle(e);
    const own = box(e);
    const inner = {
      left: own.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft),
      right: own.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight),
      top: own.top + parseFloat(style.borderTopWidth) + parseFloat(style.paddingTop),
      bottom: own.bottom - parseFloat(style.borderBottomWidth) - parseFloat(style.paddingBottom),
    };
    if (outside(inner)) {
      faults.push(name(e) + ' "' + e.textContent.slice(0, 30) + '" outside its box ' +
                  JSON.stringify([t.left, t.top, t.right, t.bottom].map(Math.round)) + ' in ' +
                  JSON.stringify([inner.left, inner.top, inner.right, inner.bottom].map(Math.round)));
      continue;
    }
    if (style.overflowX !== 'visible' && e.scrollWidth > e.clientWidth + 1) {
      faults.push(name(e) + ' "' + e.textContent.slice(0, 30) + '" cut (' + e.scrollWidth + ' of ' +
                  e.clientWidth + ' px)');
      continue;
    }
    for (let clip = e.parentElement; clip && clip !== document.documentElement; clip = clip.parentElement) {
      if (getComputedStyle(clip).overflowX === 'visible' && getComputedStyle(clip).overflowY === 'visible')
        continue;
      if (outside(box(clip))) {
        faults.push(name(e) + ' "' + e.textContent.slice(0, 30) + '" outside ' + name(clip) + ' ' +
                    JSON.stringify([t.left, t.top, t.right, t.bottom].map(Math.round)) + ' in ' +
                    JSON.stringify(['left', 'top', 'right', 'bottom'].map((k) => Math.round(box(clip)[k]))));
        break;
      }
    }
    if (t.right > innerWidth + 1 || t.left < -1 || (!scrolls && t.bottom > innerHeight + slack))
      faults.push(name(e) + ' "' + e.textContent.slice(0, 30) + '" outside the window');
  }
  if (document.documentElement.scrollWidth > innerWidth + 1) faults.push('the page scrolls across');
  return faults;
})()
)JS");

// The font size (px) of the element `selector`, 0 when it is not shown.
QString font_size_of(const char *selector)
{
    // Gives the script that measures, not the size itself; number() runs it in a page. The
    // selector is set between single quotes, so it must contain none. An element that is missing
    // or takes no room yields 0.
    return QStringLiteral("(() => { const e = document.querySelector('%1'); return e && "
                          "e.getClientRects().length ? parseFloat(getComputedStyle(e).fontSize) : "
                          "0; })()")
        .arg(QLatin1String(selector));
}

QString json_text(const QJsonValue &value)
{
    // A QJsonDocument holds an array or an object at its top, so the value is wrapped in an array
    // first. A list of faults therefore prints with double brackets, as [["..."]].
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// A bare script expression, so that cases can join further conditions to it with && and wait for
// all of them at once.
const QString LIVE = QStringLiteral("document.body.dataset.state === 'live'");
// Read from the connection mark rather than from the body's state, so it holds once the notice
// itself has changed.
const QString LOST =
    QStringLiteral("document.getElementById('connection').dataset.state === 'lost'");

// Every pixel of a picture: whether all are fully transparent, or all
// opaque black.
bool every_pixel(const QImage &image, const std::function<bool(QRgb)> &holds)
{
    // Each row is read as 32-bit pixels, so the picture must already be in a format such as
    // ARGB32; callers convert it first. Any other depth would be misread.
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (!holds(line[x]))
                return false;
        }
    }
    // Also reached for a picture without a single pixel, so callers have to make sure beforehand
    // that one was loaded.
    return true;
}

} // namespace

// Needed for Size to serve as a test data column. It stands outside the unnamed namespace because
// the macro specialises a Qt template, which has to be done at global scope.
Q_DECLARE_METATYPE(Size)

class TestScreensPage : public QObject
{
    Q_OBJECT

private:
    // One browser is shared by all cases, since launching it for each data row would be slow; the
    // cases differ only in the pages they open.
    std::unique_ptr<HeadlessBrowser> _browser;
    std::unique_ptr<WebViewServer> _server;
    // Chosen once in initTestCase() and kept for every restart of the server, so url() gives the
    // same addresses throughout.
    quint16 _port = 0;
    // The pages the current case has opened, added by open() and closed by cleanup(). The pointers
    // are given back to the browser and not deleted here.
    std::vector<BrowserPage *> _pages;

    QUrl url(const QString &path) const
    {
        // The path goes in last, so a percent sign in it could not be taken for the port's place
        // marker.
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(path));
    }

    // Starts the server, or starts it again after a case has stopped it, and waits until it
    // reports that it runs. It returns false after 10 s and leaves the verdict to the caller,
    // because a QVERIFY in here would only leave this helper and let the case go on.
    bool start_server()
    {
        WebViewSettings settings;
        settings.enabled = true;
        settings.port = _port;
        // Only this machine's browser has to reach it, at the loopback address that url() builds.
        settings.all_interfaces = false;
        _server->start(settings);
        // The wait keeps this thread's events running while it polls the status.
        return QTest::qWaitFor(
            [&] { return _server->status().state == WebViewStatus::State::Running; }, 10000);
    }

    // Opens a page and remembers it for cleanup(), so a case need not close anything, even when it
    // fails halfway. It returns null when the browser could not open it; the reason is then in the
    // browser's error.
    BrowserPage *open(const QString &path, const Size &size)
    {
        BrowserPage *page = _browser->open_page(url(path), Viewport{size.size, 1.0, size.mobile});
        if (page)
            _pages.push_back(page);
        return page;
    }

    // Keeps a picture of the page when CORVANE_SCREENS_PICTURES names a
    // folder.
    void keep_picture(BrowserPage &page, const QString &name)
    {
        const QString folder = qEnvironmentVariable("CORVANE_SCREENS_PICTURES");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        QString file = name;
        // Every run of other characters becomes one dash, so the row "/?log=off&digits=xl TV" is
        // kept as -log-off-digits-xl-TV.png. Slashes and question marks from the path would not do
        // in a file name.
        file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        const auto png = page.screenshot();
        QFile out(folder + QLatin1Char('/') + file + QStringLiteral(".png"));
        // A picture that cannot be taken or written is passed over: it is an aid for looking and
        // does not decide a case.
        if (png && out.open(QIODevice::WriteOnly))
            out.write(*png);
    }

    // Runs a script that yields a number. If the script fails, the error is logged and the result
    // is -1, which lies below every lower bound the cases set, so a broken script cannot pass as a
    // measurement. A result that is not a number comes back as 0.
    double number(BrowserPage &page, const QString &expression)
    {
        const auto value = page.evaluate(expression);
        if (!value)
            qWarning("%s", qPrintable(page.error()));
        return value.value_or(QJsonValue(-1)).toDouble();
    }

    // A picture of the page in which what the page leaves transparent is
    // transparent (the browser's own white background is taken away).
    std::optional<QImage> transparent_picture(BrowserPage &page)
    {
        // Has to come before the screenshot. The setting belongs to this page's session and is not
        // taken back here; it ends with the page in cleanup().
        const auto set = _browser->command(
            QStringLiteral("Emulation.setDefaultBackgroundColorOverride"),
            QJsonObject{{QStringLiteral("color"), QJsonObject{{QStringLiteral("r"), 0},
                                                              {QStringLiteral("g"), 0},
                                                              {QStringLiteral("b"), 0},
                                                              {QStringLiteral("a"), 0}}}},
            page.session_id());
        if (!set)
            return std::nullopt;
        const auto png = page.screenshot();
        if (!png)
            return std::nullopt;
        QImage image;
        if (!image.loadFromData(*png, "PNG"))
            return std::nullopt;
        // Gives each pixel its own alpha in 32 bits, the form in which every_pixel() and qAlpha()
        // read it, whatever form the PNG was decoded to.
        return image.convertToFormat(QImage::Format_ARGB32);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _browser = std::make_unique<HeadlessBrowser>();
        QVERIFY2(_browser->launch(), qPrintable(_browser->error()));
        WebViewLimits limits;
        // Every page here comes from the same loopback address, so the limit for one address would
        // count them all together. Raised to the overall limit, it cannot turn away a case that
        // has several pages open.
        limits.max_per_address = limits.max_connections;
        _server = std::make_unique<WebViewServer>(limits);
        // The port must be chosen before start_server(), which reads it, and before any url().
        _port = free_tcp_port();
        QVERIFY(start_server());
    }

    // Runs before every data row and undoes whatever the row before it published. Cases that
    // publish nothing themselves, such as the layout one, rely on this long message being there.
    void init() { _server->publish(show(Screens{LONG_MESSAGE})); }

    // Runs after every data row, failed ones included, which is why closing pages and restarting
    // the server are done here and not at the end of each case.
    void cleanup()
    {
        for (BrowserPage *page : _pages) {
            // A script error on any page fails the row, even if all the row's own checks passed.
            QVERIFY2(page->page_errors().isEmpty(),
                     qPrintable(page->page_errors().join(QLatin1Char('\n'))));
            _browser->close_page(page);
        }
        _pages.clear();
        // Cases about a lost link stop the server and leave it stopped. It is brought back here,
        // after their pages have been closed, so the next row starts with a running one.
        if (_server->status().state != WebViewStatus::State::Running)
            QVERIFY(start_server());
    }

    void cleanupTestCase()
    {
        // The browser goes first, so no page is still open when the server is destroyed.
        _browser.reset();
        _server.reset();
    }

    // Each page at each size, with the longest message and the interval
    // counted down: the message in its own room, every text in its box,
    // and the clocks and the countdown large enough to read.
    void layout_at_every_size_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Size>("size");
        // Eight paths at five sizes make forty rows. The ones with a query leave out clocks, log
        // or totals, so the remaining parts have to fill the room differently.
        for (const char *path :
             {"/", "/timer", "/log", "/?clocks=wall,countdown&log=off&totals=off",
              "/timer?clocks=countdown", "/?clocks=countdown", "/?log=off&digits=xl", "/plan"}) {
            for (const Size &size : SIZES)
                QTest::addRow("%s %s", path, size.name) << QString::fromLatin1(path) << size;
        }
    }
    void layout_at_every_size()
    {
        QFETCH(QString, path);
        QFETCH(Size, size);
        BrowserPage *page = open(path, size);
        QVERIFY2(page, qPrintable(_browser->error()));
        // Being live is not enough: the message and the badge must have arrived as well, or the
        // layout would be judged before the parts that crowd it are there.
        QVERIFY2(page->wait_for(LIVE + QStringLiteral(" && !document.getElementById("
                                                      "'screen-message').hidden && "
                                                      "!document.getElementById('clock-badge')"
                                                      ".hidden"),
                                5s),
                 qPrintable(page->error()));
        // The log and the plan pages are not asked for a countdown, neither here nor in the size
        // check below. The comparison is with the whole path, so the paths with a query all count
        // down.
        const bool counts_down = path != QLatin1String("/log") && path != QLatin1String("/plan");
        if (counts_down) {
            QVERIFY2(
                page->wait_for(QStringLiteral("!document.getElementById('countdown').hidden"), 2s),
                qPrintable(page->error()));
        }
        // The layout has settled (rows fitted to the room, fonts loaded).
        QVERIFY(page->evaluate(QStringLiteral("document.fonts.ready.then(() => new Promise((r) => "
                                              "requestAnimationFrame(() => "
                                              "requestAnimationFrame(() => r(true)))))"))
                    .has_value());
        // Taken before the checks, so that a row that fails has left its picture too.
        keep_picture(*page, QString::fromUtf8(QTest::currentDataTag()));
        const auto faults = page->evaluate(LAYOUT_FAULTS);
        // Two ways to fail are told apart in the text: the script gave no answer, or it gave a
        // list with faults in it.
        QVERIFY2(faults && faults->toArray().isEmpty(),
                 qPrintable(faults ? json_text(*faults) : page->error()));

        // Large enough to read across a room: a clock's digits at least 6%
        // of the screen's smaller side, the countdown's at least 4%.
        const double side = std::min(size.size.width(), size.size.height());
        // Six percent of the smaller side is 64.8 px on the TV and 23.4 px on the upright phone.
        for (const char *digits : {"#wall-clock", "#show-timer"}) {
            // 0 means the page does not show this clock, which is in order for some paths. The -1
            // of a failed script passes neither test below.
            const double font = number(*page, font_size_of(digits));
            QVERIFY2(
                font == 0 || font >= 0.06 * side,
                qPrintable(QStringLiteral("%1 at %2 px").arg(QLatin1String(digits)).arg(font)));
        }
        if (counts_down) {
            // No exception for 0 here: on these paths the countdown must be shown. The least is
            // 43.2 px on the TV and 15.6 px on the upright phone.
            const double countdown = number(*page, font_size_of(".countdown-clock"));
            QVERIFY2(countdown >= 0.04 * side, qPrintable(QString::number(countdown)));
        }
        // Where the log shows, its names have a third of its width.
        const double share = number(
            *page, QStringLiteral("(() => { const th = document.querySelector('.event-table th'); "
                                  "return th && th.getClientRects().length ? th.offsetWidth / "
                                  "th.closest('table').offsetWidth : 1; })()"));
        // The script gives 1 when no table is visible, so pages without the log pass. Otherwise it
        // is the width of the first header cell over that of its table.
        QVERIFY2(share >= 0.33, qPrintable(QString::number(share)));
    }

    // The plan's over or under, the projected curtain down and the curfew,
    // and the clock's badge, on the full view and the timer at a TV's and a
    // phone's size: their texts, their colours, inside the window and clear
    // of the clocks.
    void plan_and_clock_on_a_screen_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Size>("size");
        for (const char *path : {"/", "/timer"}) {
            // The TV and the upright phone, the widest and the narrowest shape that matter for a
            // line of several texts.
            for (const Size &size : {SIZES[0], SIZES[3]})
                QTest::addRow("%s %s", path, size.name) << QString::fromLatin1(path) << size;
        }
    }
    void plan_and_clock_on_a_screen()
    {
        QFETCH(QString, path);
        QFETCH(Size, size);
        // Takes the place of the long message from init(), so that the plan and the badge are
        // looked at without it.
        _server->publish(show(Screens{}));
        BrowserPage *page = open(path, size);
        QVERIFY2(page, qPrintable(_browser->error()));
        QVERIFY2(page->wait_for(LIVE + QStringLiteral(" && !document.getElementById('plan-line')"
                                                      ".hidden && !document.getElementById("
                                                      "'clock-badge').hidden"),
                                5s),
                 qPrintable(page->error()));
        QCOMPARE(page->text_of(QStringLiteral("#plan-over")), QStringLiteral("PLAN +2:10"));
        QCOMPARE(page->text_of(QStringLiteral("#plan-down")),
                 QString::fromUtf8("DOWN \u2248 22:14"));
        QCOMPARE(page->text_of(QStringLiteral("#plan-curfew")), QStringLiteral("0:45 PAST CURFEW"));
        QCOMPARE(page->text_of(QStringLiteral("#clock-badge")), QStringLiteral("CLOCK 1.4 s SLOW"));
        // Everything is read in one script and joined into one text, so all eight values describe
        // the page at the same moment. First come four data values, then two computed colours,
        // then two answers on whether the line and the badge lie wholly inside the window.
        const auto looks = page->evaluate(QStringLiteral(
            "(() => { const line = document.getElementById('plan-line'); "
            "const badge = document.getElementById('clock-badge'); "
            "const inWindow = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && "
            "r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight; }; "
            "return [line.dataset.over, line.dataset.curfew, badge.dataset.level, badge.title, "
            "getComputedStyle(badge).color, getComputedStyle(document.getElementById("
            "'plan-curfew')).color, String(inWindow(line)), String(inWindow(badge))].join('|'); "
            "})()"));
        QVERIFY2(looks, qPrintable(page->error()));
        const QStringList parts = looks->toString().split(QLatin1Char('|'));
        // In the script's order: over or under, the curfew's level, the clock's level, and the
        // badge's title with what the clock was compared against.
        QCOMPARE(parts.mid(0, 4), (QStringList{"over", "red", "amber", "against 10.0.0.1"}));
        // Amber and red as the window's warning and danger.
        QCOMPARE(parts[4], QStringLiteral("rgb(255, 194, 74)"));
        QCOMPARE(parts[5], QStringLiteral("rgb(255, 106, 95)"));
        QCOMPARE(parts.mid(6), (QStringList{"true", "true"}));
        // The added word keeps these pictures apart from those of the layout case, which has rows
        // with the very same tags.
        keep_picture(*page, QString::fromUtf8(QTest::currentDataTag()) + QStringLiteral(" plan"));
        const auto faults = page->evaluate(LAYOUT_FAULTS);
        QVERIFY2(faults && faults->toArray().isEmpty(),
                 qPrintable(faults ? json_text(*faults) : page->error()));
    }

    // What the address and the state leave out: plan=off and clock=off hide
    // them; no plan, no line; a clock not checked says so plainly; a lost
    // link shows neither.
    void plan_and_clock_left_out_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("plan");
        QTest::addColumn<bool>("clock");
        QTest::addColumn<bool>("line_shown");
        QTest::addColumn<QString>("badge"); // "" for hidden
        QTest::newRow("/ plan=off") << "/?plan=off" << true << true << false << "CLOCK 1.4 s SLOW";
        QTest::newRow("/ clock=off") << "/?clock=off" << true << true << true << "";
        QTest::newRow("/timer plan=off&clock=off")
            << "/timer?plan=off&clock=off" << true << true << false << "";
        // The log page shows no plan line even though a plan is in force, so line_shown is false
        // with plan true here and in the next row.
        QTest::newRow("/log clock=off") << "/log?clock=off" << true << true << false << "";
        QTest::newRow("/log: the badge") << "/log" << true << true << false << "CLOCK 1.4 s SLOW";
        QTest::newRow("/ no plan, no check") << "/" << false << false << false << "";
        // This expected text also tells the case to publish a default clock snapshot in place of
        // the slow one.
        QTest::newRow("/timer no plan, unchecked")
            << "/timer" << false << true << false << "CLOCK UNCHECKED";
    }
    void plan_and_clock_left_out()
    {
        QFETCH(QString, path);
        QFETCH(bool, plan);
        QFETCH(bool, clock);
        QFETCH(bool, line_shown);
        QFETCH(QString, badge);
        Screens screens;
        screens.plan = plan;
        screens.clock = clock;
        // show() returns a snapshot that may not be changed, so a copy is made for the clock to be
        // replaced in.
        auto snapshot = std::make_shared<ShowSnapshot>(*show(screens));
        if (badge == QLatin1String("CLOCK UNCHECKED"))
            snapshot->clock = ClockSnapshot{};
        _server->publish(snapshot);
        BrowserPage *page = open(path, SIZES[0]);
        QVERIFY2(page, qPrintable(_browser->error()));
        // Waits for the live state alone, since in some rows both the line and the badge are meant
        // to stay hidden and waiting for them would time out.
        QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        // A template: %1 takes the element's id. It answers false both for an element that takes
        // no room and for a page that has no such element at all.
        const QString shown =
            QStringLiteral("(() => { const e = document.getElementById('%1'); return !!e && "
                           "e.getClientRects().length > 0; })()");
        QCOMPARE(page->evaluate(shown.arg(QStringLiteral("plan-line")))->toBool(), line_shown);
        QCOMPARE(page->evaluate(shown.arg(QStringLiteral("clock-badge")))->toBool(),
                 !badge.isEmpty());
        if (!badge.isEmpty()) {
            QCOMPARE(page->text_of(QStringLiteral("#clock-badge")), badge);
            QCOMPARE(page->evaluate(QStringLiteral("document.getElementById('clock-badge')"
                                                   ".dataset.level"))
                         ->toString(),
                     badge == QLatin1String("CLOCK UNCHECKED") ? QStringLiteral("unchecked")
                                                               : QStringLiteral("amber"));
        }
        // Rows in which neither was ever shown are left out, because their staying hidden after
        // the link is lost would prove nothing.
        if (!badge.isEmpty() || line_shown) {
            // Left stopped on purpose; cleanup() starts it again.
            _server->stop();
            QVERIFY2(page->wait_for(LOST, 5s), qPrintable(page->error()));
            QVERIFY(!page->evaluate(shown.arg(QStringLiteral("plan-line")))->toBool());
            QVERIFY(!page->evaluate(shown.arg(QStringLiteral("clock-badge")))->toBool());
        }
    }

    // The plan page: the whole plan against the night, row by row, at a
    // TV's and a phone's size, following the show as it goes on.
    void the_plan_page_row_by_row_data()
    {
        QTest::addColumn<Size>("size");
        QTest::addRow("TV") << SIZES[0];
        QTest::addRow("phone upright") << SIZES[3];
    }
    void the_plan_page_row_by_row()
    {
        QFETCH(Size, size);
        _server->publish(show(Screens{}));
        BrowserPage *page = open(QStringLiteral("/plan"), size);
        QVERIFY2(page, qPrintable(_browser->error()));
        // The live state may come before the table is filled, so the four segments are waited for
        // as well.
        QVERIFY2(page->wait_for(LIVE + QStringLiteral(" && document.querySelectorAll('#plan-rows "
                                                      "> tr').length === 4"),
                                5s),
                 qPrintable(page->error()));
        // Turns the table into text: cells joined by bars, one line for each row, and "|now" after
        // the current one. It is kept as a script, so the same reading can be repeated after the
        // next snapshot.
        const QString rows = QStringLiteral(
            "[...document.querySelectorAll('#plan-rows > tr')].map((tr) => [...tr.cells].map("
            "(td) => td.textContent).join('|') + (tr.dataset.current === 'true' ? '|now' : ''))"
            ".join('\\n')");
        // From seconds to text: 3900 is 1:05:00, 4030 is 1:07:10 and 300 is 5:00. The running
        // interval has no over or under yet, so it shows a dash there, as do all values not known.
        QCOMPARE(page->evaluate(rows)->toString(),
                 QString::fromUtf8("Act 1|1:05:00|1:07:10|+2:10\n"
                                   "Interval|15:00|5:00|\u2014|now\n"
                                   "Act 2: the ballroom and the long farewell of the whole "
                                   "company|50:00|\u2014|\u2014\n"
                                   "Encore|\u2014|\u2014|\u2014"));
        QCOMPARE(page->text_of(QStringLiteral("#plan-segment")), QStringLiteral("INTERVAL"));
        QCOMPARE(page->text_of(QStringLiteral("#plan-over-total")), QStringLiteral("+2:10"));
        QCOMPARE(page->text_of(QStringLiteral("#plan-down-total")),
                 QString::fromUtf8("\u2248 22:14"));
        QCOMPARE(page->text_of(QStringLiteral("#plan-curfew-total")),
                 QStringLiteral("0:45 PAST CURFEW"));
        QCOMPARE(page->text_of(QStringLiteral("#clock-badge")), QStringLiteral("CLOCK 1.4 s SLOW"));
        // The word in front gives plan-TV.png, which does not collide with the layout case's
        // -plan-TV.png.
        keep_picture(*page, QStringLiteral("plan ") + QString::fromUtf8(QTest::currentDataTag()));
        const auto faults = page->evaluate(LAYOUT_FAULTS);
        QVERIFY2(faults && faults->toArray().isEmpty(),
                 qPrintable(faults ? json_text(*faults) : page->error()));

        // Act two goes up 5:10 short of its interval: the page follows.
        auto next = std::make_shared<ShowSnapshot>(*show(Screens{}));
        // 590 s is 9:50, and 590 less 900 is -310, the -5:10 expected below. The interval is over
        // now, so its current flag is off.
        next->plan->segments[1] = {
            QStringLiteral("Interval"), QStringLiteral("interval"), 900, 590, -310, false};
        // Twelve seconds into the act, shown as 0:12. Its over or under is still unset, so that
        // cell keeps its dash.
        next->plan->segments[2].actual_s = 12;
        next->plan->segments[2].current = true;
        next->plan->segment = next->plan->segments[2].name;
        // The 130 s over from act one less the 310 s won back in the interval make -180, that is
        // -3:00.
        next->plan->over_s = -180;
        next->plan->over_text = QStringLiteral("-3:00");
        next->plan->curfew_margin_s = 135;
        next->plan->curfew_text = QStringLiteral("2:15 TO CURFEW");
        next->plan->curfew_level = QStringLiteral("amber");
        // Sent to the page that is already open, which has to change without being loaded again.
        _server->publish(next);
        // The new total is the sign that this snapshot has arrived; reading the rows any earlier
        // could still find the old ones.
        QVERIFY2(page->wait_for(QStringLiteral("document.getElementById('plan-over-total')"
                                               ".textContent === '-3:00'"),
                                5s),
                 qPrintable(page->error()));
        QCOMPARE(page->evaluate(rows)->toString(),
                 QString::fromUtf8("Act 1|1:05:00|1:07:10|+2:10\n"
                                   "Interval|15:00|9:50|-5:10\n"
                                   "Act 2: the ballroom and the long farewell of the whole "
                                   "company|50:00|0:12|\u2014|now\n"
                                   "Encore|\u2014|\u2014|\u2014"));
        QCOMPARE(page->evaluate(QStringLiteral("document.getElementById('plan-summary')"
                                               ".dataset.curfew"))
                     ->toString(),
                 QStringLiteral("amber"));

        // The plan taken away.
        Screens none;
        // Only the plan is dropped; the clock and the rest of the snapshot stay as before.
        none.plan = false;
        _server->publish(show(none));
        // All three have to hold together: the empty notice shown, the summary hidden and the old
        // rows removed, not merely covered.
        QVERIFY2(page->wait_for(QStringLiteral("!document.getElementById('plan-empty').hidden && "
                                               "document.getElementById('plan-summary').hidden && "
                                               "document.querySelectorAll('#plan-rows > tr')"
                                               ".length === 0"),
                                5s),
                 qPrintable(page->error()));
        QCOMPARE(page->text_of(QStringLiteral("#plan-empty")), QStringLiteral("NO PLAN SET"));
    }

    // With no clock but the countdown, the countdown's digits are as large
    // as the show timer's on the timer page of the same screen.
    void countdown_alone_is_the_main_figure_data()
    {
        QTest::addColumn<Size>("size");
        for (const Size &size : SIZES)
            QTest::addRow("%s", size.name) << size;
    }
    void countdown_alone_is_the_main_figure()
    {
        QFETCH(Size, size);
        _server->publish(show(Screens{}));
        // Both pages are open at once and show the same snapshot, so their sizes differ only
        // through the address.
        BrowserPage *timer = open(QStringLiteral("/timer"), size);
        BrowserPage *countdown = open(QStringLiteral("/timer?clocks=countdown"), size);
        QVERIFY2(timer && countdown, qPrintable(_browser->error()));
        for (BrowserPage *page : {timer, countdown}) {
            QVERIFY2(page->wait_for(LIVE + QStringLiteral(" && !document.getElementById("
                                                          "'countdown').hidden"),
                                    5s),
                     qPrintable(page->error()));
        }
        const double timer_digits = number(*timer, font_size_of("#show-timer"));
        const double countdown_digits = number(*countdown, font_size_of(".countdown-clock"));
        // A tenth is allowed for the two texts not being equally wide: against a timer of 100 px
        // the countdown needs 90.
        QVERIFY2(
            countdown_digits >= 0.9 * timer_digits,
            qPrintable(QStringLiteral("%1 against %2").arg(countdown_digits).arg(timer_digits)));
        // It fills the room the timer had: its text is most of the
        // screen's width.
        const double width = number(
            *countdown, QStringLiteral("(() => { const r = document.createRange(); "
                                       "r.selectNodeContents(document.querySelector("
                                       "'.countdown-clock')); return r.getBoundingClientRect()"
                                       ".width / innerWidth; })()"));
        // Measured on the text itself through a range, because the element's box may be much wider
        // than its digits.
        QVERIFY2(width >= 0.5, qPrintable(QString::number(width)));
    }

    // On a 4K screen at scale 1 the labels, the log and the indicators are
    // twice their size on a 1080p screen, as the digits are.
    void labels_grow_with_the_screen()
    {
        _server->publish(show(Screens{}));
        BrowserPage *tv = open(QStringLiteral("/"), SIZES[0]);
        BrowserPage *big = open(QStringLiteral("/"), SIZES[1]);
        QVERIFY2(tv && big, qPrintable(_browser->error()));
        for (BrowserPage *page : {tv, big})
            QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        for (const char *selector :
             {".clock-title", ".connection", ".event-table td", ".event-table th", ".timer-state",
              ".field-label", ".total-value", ".countdown-clock", "#wall-clock"}) {
            // Must be above 0 below, so a label that is missing on the TV fails the case and does
            // not turn the comparison into 0 against 0.
            const double small = number(*tv, font_size_of(selector));
            const double large = number(*big, font_size_of(selector));
            // A little less than double is accepted: a label of 20 px on the TV must reach 36 px
            // on the 4K screen.
            QVERIFY2(small > 0 && large >= 1.8 * small,
                     qPrintable(QStringLiteral("%1: %2 px on 1080p, %3 px on 4K")
                                    .arg(QLatin1String(selector))
                                    .arg(small)
                                    .arg(large)));
        }
        // The LIVE badge is a clear mark, not a speck: 2% of the height.
        const double badge =
            number(*big, QStringLiteral("document.getElementById('connection').offsetHeight"));
        // Two percent of 2160 is 43.2 px.
        QVERIFY2(badge >= 0.02 * 2160, qPrintable(QString::number(badge)));
    }

    // The largest digits on a TV without the log are clearly larger than
    // those "as large as they fit".
    void extra_large_digits_without_the_log()
    {
        _server->publish(show(Screens{}));
        BrowserPage *large = open(QStringLiteral("/?log=off"), SIZES[0]);
        BrowserPage *extra = open(QStringLiteral("/?log=off&digits=xl"), SIZES[0]);
        QVERIFY2(large && extra, qPrintable(_browser->error()));
        for (BrowserPage *page : {large, extra})
            QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        const double l = number(*large, font_size_of("#wall-clock"));
        const double xl = number(*extra, font_size_of("#wall-clock"));
        QVERIFY2(xl >= 1.15 * l, qPrintable(QStringLiteral("l %1 px, xl %2 px").arg(l).arg(xl)));
        // Being larger must not cost the fit, so the layout is checked again for the largest
        // digits.
        const auto faults = extra->evaluate(LAYOUT_FAULTS);
        QVERIFY2(faults && faults->toArray().isEmpty(),
                 qPrintable(faults ? json_text(*faults) : extra->error()));
    }

    // A transparent page (an overlay over a video feed) blacked out: its
    // content gone and every pixel still transparent, at every size.
    void blackout_keeps_a_transparent_page_transparent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Size>("size");
        for (const char *path : {"/timer?bg=transparent", "/?bg=transparent"}) {
            for (const Size &size : SIZES)
                QTest::addRow("%s %s", path, size.name) << QString::fromLatin1(path) << size;
        }
    }
    void blackout_keeps_a_transparent_page_transparent()
    {
        QFETCH(QString, path);
        QFETCH(Size, size);
        _server->publish(show(Screens{}));
        BrowserPage *page = open(path, size);
        QVERIFY2(page, qPrintable(_browser->error()));
        QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        const auto before = transparent_picture(*page);
        QVERIFY2(before, qPrintable(page->error()));
        // Shown: the digits are drawn, the rest lets the feed through.
        QVERIFY(!every_pixel(*before, [](QRgb pixel) { return qAlpha(pixel) == 0; }));
        // The bottom left corner lies clear of the digits, so it tells whether the background
        // itself is transparent; the check above only tells that something is drawn.
        QCOMPARE(qAlpha(before->pixel(0, before->height() - 1)), 0);

        // The second field is the blackout; the message stays empty.
        _server->publish(show(Screens{QString(), true}));
        // The picture may only be taken once the page has taken up the blackout, or it would still
        // show the digits.
        QVERIFY2(page->wait_for(QStringLiteral("document.body.dataset.blackout === 'true'"), 5s),
                 qPrintable(page->error()));
        const auto after = transparent_picture(*page);
        QVERIFY2(after, qPrintable(page->error()));
        QVERIFY(every_pixel(*after, [](QRgb pixel) { return qAlpha(pixel) == 0; }));
    }

    // The whole log, scrolled to its middle, blacked out: every pixel of the
    // window black; and an ordinary page blacked out is black too.
    void blackout_is_wholly_black_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Size>("size");
        for (const Size &size : SIZES)
            QTest::addRow("/log %s", size.name) << QStringLiteral("/log") << size;
        QTest::addRow("/ phone upright, scrolled") << QStringLiteral("/?rows=40") << SIZES[3];
    }
    void blackout_is_wholly_black()
    {
        QFETCH(QString, path);
        QFETCH(Size, size);
        Screens screens{QStringLiteral("HOLD")};
        // Enough rows for the log to be longer than the window at every size, which the scroll
        // position checked below confirms.
        screens.rows = 300;
        _server->publish(show(screens));
        BrowserPage *page = open(path, size);
        QVERIFY2(page, qPrintable(_browser->error()));
        QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        // scrollTo() gives no value of its own; the ", true" after it makes the script return one,
        // so has_value() tells that it ran.
        QVERIFY(page->evaluate(QStringLiteral("window.scrollTo(0, (document.documentElement"
                                              ".scrollHeight - innerHeight) / 2), true"))
                    .has_value());
        // The same content published again with only the blackout changed, so nothing else can
        // account for the black.
        screens.blackout = true;
        _server->publish(show(screens));
        QVERIFY2(page->wait_for(QStringLiteral("document.body.dataset.blackout === 'true'"), 5s),
                 qPrintable(page->error()));
        // The page must still be scrolled when the picture is taken, or the case would only show
        // that the top of the page is covered.
        QVERIFY(number(*page, QStringLiteral("window.scrollY")) > 0);
        // An ordinary screenshot, without the transparent background, so any spot the page fails
        // to cover would come out in the browser's white.
        const auto png = page->screenshot();
        QVERIFY2(png, qPrintable(page->error()));
        QImage image;
        QVERIFY(image.loadFromData(*png, "PNG"));
        image = image.convertToFormat(QImage::Format_ARGB32);
        // Exact black at full opacity; a dark grey or a half transparent pixel fails.
        QVERIFY(every_pixel(image, [](QRgb pixel) { return pixel == qRgba(0, 0, 0, 255); }));
    }

    // The LIVE badge hidden by the address; a lost link still said.
    void live_badge_hidden_by_the_address()
    {
        // The two pages differ only in live=off, so a difference in the badge comes from that
        // alone.
        BrowserPage *hidden =
            open(QStringLiteral("/timer?clocks=timer&bg=transparent&live=off"), SIZES[0]);
        BrowserPage *shown = open(QStringLiteral("/timer?clocks=timer&bg=transparent"), SIZES[0]);
        QVERIFY2(hidden && shown, qPrintable(_browser->error()));
        const QString badge_shown =
            QStringLiteral("document.getElementById('connection').getClientRects().length > 0");
        for (BrowserPage *page : {hidden, shown})
            QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        // The fallback values are the wrong answers, true here and false in the next line, so a
        // script that fails cannot pass for a result.
        QVERIFY(!hidden->evaluate(badge_shown).value_or(QJsonValue(true)).toBool());
        QVERIFY(shown->evaluate(badge_shown).value_or(QJsonValue(false)).toBool());
        _server->stop();
        // Waits for the lost state and for the badge being visible together: hiding it by the
        // address applies to the live state only.
        QVERIFY2(hidden->wait_for(LOST + QStringLiteral(" && ") + badge_shown, 5s),
                 qPrintable(hidden->error()));
    }

    // The link lost while the viewer has scrolled: the notice is in the
    // window, whatever is scrolled.
    void a_lost_link_is_seen_whatever_is_scrolled_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Size>("size");
        QTest::addColumn<QString>("scroll");
        // The last column is a share of the way down the page, put into the script as text: 0 is
        // the top, 0.5 the middle and 1 the foot.
        for (const Size &size : SIZES)
            QTest::addRow("/log %s, scrolled to the middle", size.name)
                << QStringLiteral("/log") << size << QStringLiteral("0.5");
        QTest::addRow("/log phone upright, at the top")
            << QStringLiteral("/log") << SIZES[3] << QStringLiteral("0");
        QTest::addRow("/ phone upright, at the foot")
            << QStringLiteral("/?rows=40") << SIZES[3] << QStringLiteral("1");
    }
    void a_lost_link_is_seen_whatever_is_scrolled()
    {
        QFETCH(QString, path);
        QFETCH(Size, size);
        QFETCH(QString, scroll);
        Screens screens;
        screens.rows = 300;
        _server->publish(show(screens));
        BrowserPage *page = open(path, size);
        QVERIFY2(page, qPrintable(_browser->error()));
        QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        QVERIFY(page->evaluate(QStringLiteral("window.scrollTo(0, (document.documentElement"
                                              ".scrollHeight - innerHeight) * %1), true")
                                   .arg(scroll))
                    .has_value());
        // Makes sure the page was long enough to scroll at all; only the row that stays at the top
        // is exempt.
        if (scroll != QLatin1String("0"))
            QVERIFY(number(*page, QStringLiteral("window.scrollY")) > 0);
        _server->stop();
        QVERIFY2(page->wait_for(LOST, 5s), qPrintable(page->error()));
        keep_picture(*page, QString::fromUtf8(QTest::currentDataTag()) + QStringLiteral(" lost"));
        // Besides lying inside the window, the notice must be what is found at its own centre, so
        // one covered by something else fails. elementFromPoint() counts from the window's corner
        // and finds nothing outside it.
        const QString in_window = QStringLiteral(
            "(() => { const r = document.getElementById('connection').getBoundingClientRect(); "
            "const e = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); "
            "return r.top >= 0 && r.bottom <= innerHeight && r.height > 0 && "
            "!!e && !!e.closest('#connection'); })()");
        // When it fails, the scroll position and the notice's box are read from the page for the
        // message.
        QVERIFY2(page->evaluate(in_window).value_or(QJsonValue(false)).toBool(),
                 qPrintable(page->evaluate(QStringLiteral("JSON.stringify([scrollY, document."
                                                          "getElementById('connection')"
                                                          ".getBoundingClientRect()])"))
                                .value_or(QJsonValue())
                                .toString()));
    }

    // The page's choice of Corvane's offset from its time answers: the
    // answer of the shortest round trip among the last four, unless a new
    // one disagrees with it by more than their round trips allow (a clock
    // was set), which then stands alone.
    void time_answers_data()
    {
        QTest::addColumn<QString>("kept");   // offset/round trip, oldest first
        QTest::addColumn<QString>("sample"); // the new answer
        QTest::addColumn<QString>("after");  // the answers kept after it
        QTest::addColumn<double>("offset");  // the offset the page uses then
        // Offsets and round trips are in milliseconds. An empty list of kept answers is the state
        // of a page that has just loaded.
        QTest::newRow("the first") << ""
                                   << "500/40"
                                   << "500/40" << 500.0;
        // The new answer is kept, but its round trip of 120 is longer than 40, so the offset stays
        // at 500.
        QTest::newRow("a slower answer that agrees") << "500/40"
                                                     << "530/120"
                                                     << "500/40 530/120" << 500.0;
        QTest::newRow("a quicker answer counts") << "500/40 530/120"
                                                 << "510/10"
                                                 << "500/40 530/120 510/10" << 510.0;
        // The oldest is dropped before the choice is made: 500/10 had the shortest trip but is
        // gone, so 525/30 wins among the four left.
        QTest::newRow("four kept, the oldest goes") << "500/10 520/40 530/40 540/40"
                                                    << "525/30"
                                                    << "520/40 530/40 540/40 525/30" << 525.0;
        // The answers are 190 apart while their round trips add up to only 80, so this row holds
        // the page to some allowance beyond the trips themselves.
        QTest::newRow("within the round trips and the slack") << "500/40"
                                                              << "690/40"
                                                              << "500/40 690/40" << 500.0;
        // An hour is 3600000 ms, and 500 less that is -3599500: a device clock set forward makes
        // the offset fall. Both earlier answers are discarded, although one had a shorter trip
        // than the new one.
        QTest::newRow("a clock set an hour on") << "500/10 505/12"
                                                << "-3599500/15"
                                                << "-3599500/15" << -3599500.0;
        QTest::newRow("a step of a second") << "500/10"
                                            << "1500/20"
                                            << "1500/20" << 1500.0;
        // 1000 apart, like the row before, but a trip of 2000 leaves the answer too vague to prove
        // a step. It is kept beside the old one, which still wins with its trip of 10.
        QTest::newRow("a long round trip covers the difference") << "500/10"
                                                                 << "1500/2000"
                                                                 << "500/10 1500/2000" << 500.0;
    }
    void time_answers()
    {
        QFETCH(QString, kept);
        QFETCH(QString, sample);
        QFETCH(QString, after);
        QFETCH(double, offset);
        // Writes a list such as "500/40 530/120" as a script array of objects with an offset and a
        // roundTrip. An empty text gives an empty array, because empty parts are skipped.
        const auto samples = [](const QString &list) {
            QStringList items;
            for (const QString &item : list.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QStringList parts = item.split(QLatin1Char('/'));
                items << QStringLiteral("{offset: %1, roundTrip: %2}").arg(parts[0], parts[1]);
            }
            return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
        };
        // The page is only needed for its CorvaneView functions; the answers are passed in, so
        // there is no need to wait for it to be live.
        BrowserPage *page = open(QStringLiteral("/timer"), SIZES[0]);
        QVERIFY2(page, qPrintable(_browser->error()));
        // The new answer is also written as an array, hence the [0] after it. The 4 is the number
        // of answers to keep.
        const auto result = page->evaluate(
            QStringLiteral("(() => { const next = CorvaneView.nextTimeSamples(%1, %2[0], 4); "
                           "return {after: next.map((s) => s.offset + '/' + s.roundTrip)"
                           ".join(' '), offset: CorvaneView.bestTimeSample(next).offset}; })()")
                .arg(samples(kept), samples(sample)));
        QVERIFY2(result, qPrintable(page->error()));
        QCOMPARE(result->toObject().value(QStringLiteral("after")).toString(), after);
        QCOMPARE(result->toObject().value(QStringLiteral("offset")).toDouble(), offset);
    }

    // The device's clock set an hour on after the page has loaded (a player
    // that sets its clock after boot), and once also the clock the page
    // measures time by: the page shows Corvane's time again within 10 s.
    void a_device_clock_set_after_loading_is_followed_data()
    {
        QTest::addColumn<bool>("monotonic_too");
        QTest::newRow("the date") << false;
        QTest::newRow("the date and the page's own clock") << true;
    }
    void a_device_clock_set_after_loading_is_followed()
    {
        QFETCH(bool, monotonic_too);
        Screens screens;
        // The timer has to be counting, so that it too goes wrong if the page follows the stepped
        // clock.
        screens.running = true;
        screens.countdown = false;
        const auto snapshot = show(screens);
        // The instant at which the timer read 3902.4, from which true_timer counts on.
        const qint64 published = snapshot->at_ms;
        _server->publish(snapshot);
        BrowserPage *page = open(QStringLiteral("/"), SIZES[0]);
        QVERIFY2(page, qPrintable(_browser->error()));
        QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        const auto true_time = [] {
            return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
        };
        // The timer as it should read now, by the test's own clock, which the step in the page
        // does not touch. For example, 1.7 s after publishing it is 3904.1 s, cut to 3904 and
        // written 01:05:04.
        const auto true_timer = [published] {
            const double seconds =
                3902.4 +
                static_cast<double>(QDateTime::currentMSecsSinceEpoch() - published) / 1000.0;
            const auto whole = static_cast<qint64>(seconds);
            return QStringLiteral("%1:%2:%3")
                .arg(whole / 3600, 2, 10, QLatin1Char('0'))
                .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
                .arg(whole % 60, 2, 10, QLatin1Char('0'));
        };
        // The page's clocks equal the true ones, read just before and after.
        const auto shows_true_time = [&] {
            // A second may turn over between these readings and the answers from the page, so each
            // clock may match the time taken before or the one taken after. An answer that fails
            // becomes an empty text and matches neither.
            const QString time = true_time();
            const QString timer = true_timer();
            const QString wall = page->text_of(QStringLiteral("#wall-clock")).value_or(QString());
            const QString shown = page->text_of(QStringLiteral("#show-timer")).value_or(QString());
            return (wall == time || wall == true_time()) &&
                   (shown == timer || shown == true_timer());
        };
        // The page must be right before the step, or its being right later would say nothing about
        // recovering from it.
        QVERIFY(QTest::qWaitFor(shows_true_time, 3000));

        // The step: Date (and, in one case, performance.now) an hour on.
        const QString step =
            QStringLiteral(R"JS(
(() => {
  const RealDate = Date;
  const shift = 3600 * 1000;
  class ShiftedDate extends RealDate {
    constructor(...args) { if (args.length === 0) super(RealDate.now() + shift); else super(...args); }
    static now() { return RealDate.now() + shift; }
  }
  window.Date = ShiftedDate;
  if (%1) {
    const now = performance.now.bind(performance);
    performance.now = () => now() + shift;
  }
  return Date.now() - RealDate.now();
})()
)JS")
                .arg(monotonic_too ? QStringLiteral("true") : QStringLiteral("false"));
        // The step replaces the page's Date with a subclass that moves only the current time;
        // dates built from given values stay as they are. The clock outside the page is untouched,
        // so true_time and true_timer still hold.
        const auto shifted = page->evaluate(step);
        QVERIFY2(shifted, qPrintable(page->error()));
        // The script reads the shifted clock first and the real one after it, so a few
        // milliseconds passing in between may make the difference slightly less than an hour;
        // 3599995 is still accepted. Without the replacement it would be about 0.
        QVERIFY(shifted->toDouble() >= 3600 * 1000 - 5);
        // From some moment less than 10 s after the step on, the page shows
        // the true time at every look, for 3 s on end.
        QElapsedTimer since;
        since.start();
        // When the present unbroken run of right looks began, in milliseconds after the step; -1
        // while the last look was wrong.
        qint64 right_since = -1;
        QString last_wrong = QStringLiteral("never right");
        // The 13 s are the 10 s within which the page must be right plus the 3 s for which it must
        // then stay so.
        while (since.elapsed() < 13000) {
            if (shows_true_time()) {
                if (right_since < 0)
                    right_since = since.elapsed();
                if (since.elapsed() - right_since >= 3000)
                    break;
            } else {
                // One wrong look ends the run, so a page that flickers between the right and the
                // wrong time has to start its 3 s again.
                right_since = -1;
                last_wrong = QStringLiteral("at %1 ms: page %2 / %3, true %4 / %5")
                                 .arg(since.elapsed())
                                 .arg(page->text_of(QStringLiteral("#wall-clock")).value_or(""),
                                      page->text_of(QStringLiteral("#show-timer")).value_or(""),
                                      true_time(), true_timer());
            }
            // Lets events be handled between looks, where a plain sleep would hold up this thread.
            QTest::qWait(100);
        }
        // Right from 4200 ms to 7200 ms passes; right from 10100 ms on fails, however long it
        // lasts. On failure the last wrong reading is printed beside the true one.
        QVERIFY2(right_since >= 0 && right_since < 10000 && since.elapsed() - right_since >= 3000,
                 qPrintable(last_wrong));
        // The link must have stayed up through the step, so the page recovered by measuring the
        // time again and is not sitting in the lost state.
        QVERIFY(page->evaluate(LIVE).value_or(QJsonValue(false)).toBool());
    }
};

int main(int argc, char **argv)
{
    // Made before the application and the test object, and so destroyed after both.
    corvane::test::IsolatedHome home;
    // An application without a window system is enough: the pages are drawn by the browser, and
    // QImage works without a GUI application.
    QCoreApplication app(argc, argv);
    corvane::test::set_application_identity();
    TestScreensPage tc;
    // Qt's ready-made test mains set this themselves; with a main written by hand it has to be
    // stated, so that the test's source folder is known for finding test data.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_screens_page.moc"
