// The web view's pages in a real headless Chromium, against the running
// window: what a viewer sees after START, MARK, STOP, an OSC marker and a
// server that goes away and comes back, compared with what the window shows
// at the same moment.

#include "app/digital_clock_panel.h"
#include "app/history_part.h"
#include "app/parts.h"
#include "app/screens_part.h"
#include "app/web_part.h"
#include "show/clock_text.h"
#include "show/show_totals.h"
#include "support/browser.h"
#include "support/test_env.h"
#include "support/web_view_window.h"
#include "window_fixture.h"

#include <QBrush>
#include <QColor>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// The show's clocks: the system's wall clock (the one the server stamps its
// frames with) and a stopwatch clock that runs on real time and that a test
// can move on at once, as if the show had run for an hour meanwhile.
struct ShowClock
{
    double jumped_seconds = 0.0;
    Clocks clocks()
    {
        return Clocks{[this] {
                          const auto since = std::chrono::steady_clock::now().time_since_epoch();
                          return std::chrono::duration<double>(since).count() + jumped_seconds;
                      },
                      [] { return QDateTime::currentMSecsSinceEpoch(); }};
    }
};

// A JavaScript string literal.
QString js(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString selector_is(const QString &selector, const QString &text)
{
    return QStringLiteral("document.querySelector(%1).textContent === %2")
        .arg(js(selector), js(text));
}

const QString LIVE =
    QStringLiteral("document.getElementById('connection').dataset.state === 'live'");
const QString LOST =
    QStringLiteral("document.getElementById('connection').dataset.state === 'lost'");

// What the page shows of its log rows: texts, kind and the colours of the
// Event and Source cells as CSS computes them.
const QString PAGE_ROWS = QStringLiteral(R"JS(
[...document.querySelectorAll('#rows > tr')].map((tr) => ({
  cells: [...tr.children].map((td) => td.textContent),
  kind: tr.dataset.kind,
  event_colour: getComputedStyle(tr.children[0]).color,
  source_colour: getComputedStyle(tr.children[3]).color,
}))
)JS");

QString css_rgb(const QColor &colour)
{
    return QStringLiteral("rgb(%1, %2, %3)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue());
}

// Whether the element of that id shows its text on one line.
const QString ONE_LINE = QStringLiteral(
    "(() => { const e = document.getElementById('%1'); const r = document.createRange(); "
    "r.selectNodeContents(e); const lines = new Set([...r.getClientRects()]"
    ".filter((b) => b.width > 0).map((b) => Math.round(b.top))); return lines.size === 1; })()");

// Every label of the page whose contrast with what it stands on is below
// 4.5:1 (WCAG's relative luminance), from the page's computed colours: the
// first background that is not transparent up its ancestors, the
// foreground's alpha and the ancestors' opacity blended over it.
const QString LOW_CONTRAST_LABELS = QStringLiteral(R"JS(
(() => {
  const parse = (text) => {
    const m = /rgba?\(([^)]+)\)/.exec(text);
    if (!m) return null;
    const v = m[1].split(',').map((x) => parseFloat(x));
    return {r: v[0], g: v[1], b: v[2], a: v.length > 3 ? v[3] : 1};
  };
  const over = (top, base) => ({
    r: top.r * top.a + base.r * (1 - top.a),
    g: top.g * top.a + base.g * (1 - top.a),
    b: top.b * top.a + base.b * (1 - top.a),
    a: 1,
  });
  const background = (element) => {
    const layers = [];
    for (let e = element; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c && c.a > 0) { layers.push(c); if (c.a >= 1) break; }
    }
    let colour = {r: 255, g: 255, b: 255, a: 1};
    for (const layer of layers.reverse()) colour = over(layer, colour);
    return colour;
  };
  const luminance = (c) => {
    const ch = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
  };
  const labels = document.querySelectorAll(
      '.clock-title, .clock-subtitle, .section-title, .section-hint, .field-label, .app-title, ' +
      '.app-subtitle, .event-table th, .timer-state, .connection, .rows-empty, .countdown-call');
  const low = [];
  let checked = 0;
  for (const label of labels) {
    if (!label.textContent.trim() || label.getClientRects().length === 0) continue;
    const bg = background(label);
    let fg = parse(getComputedStyle(label).color);
    let opacity = 1;
    for (let e = label; e; e = e.parentElement) opacity *= parseFloat(getComputedStyle(e).opacity);
    fg = over({...fg, a: fg.a * opacity}, bg);
    const [light, dark] = [luminance(fg), luminance(bg)].sort((x, y) => y - x);
    const ratio = (light + 0.05) / (dark + 0.05);
    ++checked;
    if (ratio < 4.5) low.push(label.className + ' "' + label.textContent.trim() + '" ' + ratio.toFixed(2));
  }
  return checked === 0 ? ['no label found'] : low;
})()
)JS");

// The headers of the log's table whose text does not fit whole in its cell:
// wider than the cell, or a word broken inside.
const QString CUT_HEADERS = QStringLiteral(R"JS(
(() => {
  const cut = [];
  const headers = [...document.querySelectorAll('.event-table th')];
  for (const th of headers) {
    const range = document.createRange();
    range.selectNodeContents(th);
    const style = getComputedStyle(th);
    const room = th.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const lines = new Set([...range.getClientRects()].filter((b) => b.width > 0)
                              .map((b) => Math.round(b.top)));
    const words = th.textContent.trim().split(/\s+/).length;
    if (th.scrollWidth > th.clientWidth || range.getBoundingClientRect().width > room + 0.5 ||
        lines.size > words || style.textOverflow === 'ellipsis' && th.scrollWidth > th.clientWidth)
      cut.push(th.textContent + ' ' + range.getBoundingClientRect().width.toFixed(1) + '/' + room);
  }
  return headers.length === 4 ? cut : ['headers missing'];
})()
)JS");

// The page's default text colour of the log (the table's #d7ddda).
const QString TABLE_TEXT = QStringLiteral("rgb(215, 221, 218)");

// A TCP relay between the browser and the program that can go silent: it
// then holds every byte in both directions, with the connections open, as a
// link does whose far end has gone (a phone out of the Wi-Fi's reach).
class SilentRelay : public QObject
{
public:
    explicit SilentRelay(quint16 target) : _target(target)
    {
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = _server.nextPendingConnection()) {
                auto *upstream = new QTcpSocket(client);
                connect(client, &QTcpSocket::readyRead, this,
                        [this, client, upstream] { pump(client, upstream); });
                connect(upstream, &QTcpSocket::readyRead, this,
                        [this, client, upstream] { pump(upstream, client); });
                connect(client, &QTcpSocket::disconnected, this,
                        [client] { client->deleteLater(); });
                connect(upstream, &QTcpSocket::connected, this,
                        [this, client, upstream] { pump(client, upstream); });
                connect(upstream, &QTcpSocket::disconnected, client,
                        [client] { client->disconnectFromHost(); });
                upstream->connectToHost(QHostAddress::LocalHost, _target);
                _pairs.emplace_back(client, upstream);
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }
    void set_silent(bool silent)
    {
        _silent = silent;
        if (silent)
            return;
        for (const auto &[client, upstream] : _pairs) {
            if (client && upstream) {
                pump(client, upstream);
                pump(upstream, client);
            }
        }
    }

private:
    void pump(QTcpSocket *from, QTcpSocket *to)
    {
        if (!_silent && to->state() == QAbstractSocket::ConnectedState)
            to->write(from->readAll());
    }

    quint16 _target;
    QTcpServer _server;
    bool _silent = false;
    std::vector<std::pair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> _pairs;
};

// Another web site on this machine: every request gets the same small page
// (a page any phone of the show network might have open).
class OtherSite : public QObject
{
public:
    OtherSite()
    {
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = _server.nextPendingConnection()) {
                connect(client, &QTcpSocket::readyRead, client, [client] {
                    if (!client->readAll().contains("\r\n\r\n"))
                        return;
                    const QByteArray page = "<!doctype html><title>Another site</title>";
                    client->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                  "Content-Length: " +
                                  QByteArray::number(page.size()) +
                                  "\r\nConnection: close\r\n\r\n" + page);
                    client->disconnectFromHost();
                });
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(_server.serverPort()));
    }

private:
    QTcpServer _server;
};

} // namespace

class TestWebPage : public QObject
{
    Q_OBJECT

private:
    ShowClock _clock;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<HeadlessBrowser> _browser;
    std::vector<BrowserPage *> _pages;
    quint16 _web_port = 0;
    int _osc_port = 0;

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_web_port).arg(path));
    }

    // Turns the web view on or off as the preferences would, and waits until
    // it listens or has stopped.
    bool set_web_view(bool enabled)
    {
        web_part(*_window)->settings.enabled = enabled;
        web_part(*_window)->apply_web_view_settings();
        const auto wanted = enabled ? WebViewStatus::State::Running : WebViewStatus::State::Off;
        return QTest::qWaitFor(
            [&] {
                return web_part(*_window)->web_view &&
                       web_part(*_window)->web_view->status().state == wanted;
            },
            10000);
    }

    BrowserPage *open(const QString &path, const Viewport &viewport)
    {
        BrowserPage *page = _browser->open_page(url(path), viewport);
        if (page)
            _pages.push_back(page);
        return page;
    }

    // The page's text of `selector` equals the window's clock text, read
    // just before and just after it (again when a second turned meanwhile).
    bool shows_window_clock(BrowserPage &page, const QString &selector,
                            const DigitalClockPanel &panel, QString *seen)
    {
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            _window->update_displays();
            const QString before = panel.time_text();
            const auto shown = page.text_of(selector);
            _window->update_displays();
            const QString after = panel.time_text();
            *seen = QStringLiteral("page %1, window %2 / %3")
                        .arg(shown.value_or(page.error()), before, after);
            if (shown && before == after && *shown == before)
                return true;
            QTest::qWait(30);
        }
        return false;
    }

    // Presses a transport button and waits until the page's timer state
    // reads `state`.
    bool press(BrowserPage &page, QPushButton *button, const char *state)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        return page.wait_for(selector_is(QStringLiteral("#timer-state"), QLatin1String(state)), 5s);
    }

    // The page's rows are the window's last rows, texts and colours alike.
    void compare_rows(BrowserPage &page)
    {
        const auto value = page.evaluate(PAGE_ROWS);
        QVERIFY2(value, qPrintable(page.error()));
        const QJsonArray rows = value->toArray();
        const int count = _window->event_table->rowCount();
        QCOMPARE(rows.size(), std::min(count, 8));
        for (int i = 0; i < rows.size(); ++i) {
            const int row = count - rows.size() + i;
            const QJsonObject shown = rows[i].toObject();
            const QJsonArray cells = shown.value(QStringLiteral("cells")).toArray();
            QCOMPARE(cells.size(), 4);
            for (int column = 0; column < 4; ++column)
                QCOMPARE(cells[column].toString(), cell(*_window, row, column));
            QCOMPARE(shown.value(QStringLiteral("kind")).toString(),
                     _window->event_record(row).event_kind.toString());
            const QBrush event_brush = _window->event_table->item(row, 0)->foreground();
            QCOMPARE(shown.value(QStringLiteral("event_colour")).toString(),
                     event_brush.style() == Qt::NoBrush ? TABLE_TEXT
                                                        : css_rgb(event_brush.color()));
            const QBrush source_brush = _window->event_table->item(row, 3)->foreground();
            if (source_brush.style() != Qt::NoBrush)
                QCOMPARE(shown.value(QStringLiteral("source_colour")).toString(),
                         css_rgb(source_brush.color()));
        }
    }

    void compare_totals(BrowserPage &page)
    {
        const ShowTotals totals = calculate_export_totals(_window->event_records());
        QCOMPARE(page.text_of(QStringLiteral("#total-running")).value_or(page.error()),
                 format_elapsed(static_cast<double>(totals.running_seconds)));
        QCOMPARE(page.text_of(QStringLiteral("#total-playing")).value_or(page.error()),
                 format_elapsed(static_cast<double>(totals.playing_seconds)));
    }

    bool wait_for_rows(BrowserPage &page, int count)
    {
        return page.wait_for(
            QStringLiteral("document.querySelectorAll('#rows > tr').length === %1").arg(count), 5s);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _browser = std::make_unique<HeadlessBrowser>();
        QVERIFY2(_browser->launch(), qPrintable(_browser->error()));
    }

    // A window whose stopwatch stands at 01:02:05.3 (from its state file),
    // with the web view on a free port of this machine only.
    void init()
    {
        _clock.jumped_seconds = 0.0;
        _web_port = free_tcp_port();
        QVERIFY(!write_web_view_settings(_web_port));
        _osc_port = free_udp_port();
        write_state_text("{\"osc_port\": " + QByteArray::number(_osc_port) +
                         ", \"accumulated_seconds\": 3725.3, \"started_since_reset\": true}");
        _window = std::make_unique<MainWindow>(_clock.clocks());
        _window->show();
        QVERIFY(QTest::qWaitFor([&] { return web_view_running(*_window); }, 10000));
    }

    void cleanupTestCase() { _browser.reset(); }

    void cleanup()
    {
        for (BrowserPage *page : _pages) {
            QVERIFY2(page->page_errors().isEmpty(),
                     qPrintable(page->page_errors().join(QLatin1Char('\n'))));
            _browser->close_page(page);
        }
        _pages.clear();
        _window.reset();
        remove_state_files();
    }

    // The page's clock texts are the window's, for the values a show meets
    // and for the ones it should not.
    void elapsed_texts_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<double>("seconds");
        QTest::newRow("zero") << "0" << 0.0;
        QTest::newRow("just under a minute") << "59.999" << 59.999;
        QTest::newRow("an hour and change") << "3725.9" << 3725.9;
        QTest::newRow("99 hours") << "359999.99" << 359999.99;
        QTest::newRow("100 hours, not wrapped") << "360000" << 360000.0;
        QTest::newRow("negative") << "-5" << -5.0;
        QTest::newRow("not a number") << "NaN" << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << "Infinity" << std::numeric_limits<double>::infinity();
        QTest::newRow("past 2^53") << "9007199254740993.5" << 9007199254740993.5;
        QTest::newRow("past the 64-bit count") << "1e300" << 1e300;
    }
    void elapsed_texts()
    {
        QFETCH(QString, expression);
        QFETCH(double, seconds);
        BrowserPage *page = open(QStringLiteral("/timer"), {});
        QVERIFY2(page, qPrintable(_browser->error()));
        const auto text =
            page->evaluate(QStringLiteral("CorvaneView.formatElapsed(%1)").arg(expression));
        QVERIFY2(text, qPrintable(page->error()));
        QCOMPARE(text->toString(), format_elapsed(seconds));
    }

    void time_of_day_texts_data()
    {
        QTest::addColumn<qint64>("epoch_ms");
        QTest::addColumn<int>("utc_offset");
        QTest::newRow("UTC") << qint64(1765738800000) << 0;
        QTest::newRow("last millisecond of a second") << qint64(1765738859999) << 3600;
        QTest::newRow("behind UTC, across midnight") << qint64(1765760400000) << -18000;
        QTest::newRow("a quarter-hour zone") << qint64(1765738800000) << 45900;
        QTest::newRow("before the epoch") << qint64(-1) << 0;
    }
    void time_of_day_texts()
    {
        QFETCH(qint64, epoch_ms);
        QFETCH(int, utc_offset);
        BrowserPage *page = open(QStringLiteral("/timer"), {});
        QVERIFY2(page, qPrintable(_browser->error()));
        const auto text = page->evaluate(
            QStringLiteral("CorvaneView.formatTimeOfDay(%1, %2)").arg(epoch_ms).arg(utc_offset));
        QVERIFY2(text, qPrintable(page->error()));
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(epoch_ms, QTimeZone(utc_offset));
        QCOMPARE(text->toString(), when.toString(QStringLiteral("HH:mm:ss")));
    }

    // The full view, on a TV, in a browser whose own time zone is not the
    // program's: the clocks, the state, the rows and the totals follow the
    // window through START, MARK, an OSC marker and an hour's jump.
    void full_view_follows_the_window()
    {
        // Eight rows asked for in the address (a TV otherwise shows as many
        // as fit, whole_log_on_every_page).
        BrowserPage *page = open(QStringLiteral("/?rows=8"), Viewport{{1920, 1080}});
        QVERIFY2(page, qPrintable(_browser->error()));
        QVERIFY(page->set_time_zone(QStringLiteral("Pacific/Auckland")));
        QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        QString seen;
        QVERIFY2(
            shows_window_clock(*page, QStringLiteral("#wall-clock"), *_window->wall_clock, &seen),
            qPrintable(seen));
        QCOMPARE(page->text_of(QStringLiteral("#timer-state")).value_or(page->error()),
                 QStringLiteral("STOPPED"));
        QCOMPARE(page->text_of(QStringLiteral("#show-timer")).value_or(page->error()),
                 QStringLiteral("01:02:05"));
        QVERIFY(page->wait_for(
            QStringLiteral("document.getElementById('rows-empty').hidden === false"), 2s));

        QVERIFY2(press(*page, _window->start_button, "RUNNING"), qPrintable(page->error()));
        QVERIFY2(
            shows_window_clock(*page, QStringLiteral("#show-timer"), *_window->show_clock, &seen),
            qPrintable(seen));
        QVERIFY(wait_for_rows(*page, 1));
        compare_rows(*page);

        QTest::mouseClick(_window->mark_button, Qt::LeftButton);
        QVERIFY2(wait_for_rows(*page, 2), qPrintable(page->error()));
        compare_rows(*page);
        QVERIFY(page->wait_for(
            QStringLiteral("document.querySelector('#rows > tr:last-child').dataset.kind === "
                           "'marker'"),
            1s));

        // A marker over OSC with markup in its name: shown as text, in the
        // OSC source's colour.
        const QString name =
            QStringLiteral("<img src=x onerror=\"document.title='owned'\"> & <b>Act 2</b>");
        QVERIFY(send_udp(_osc_port, OscMessage("/mark").string(name).bytes()));
        QVERIFY2(wait_for_rows(*page, 3), qPrintable(page->error()));
        compare_rows(*page);
        QCOMPARE(
            page->text_of(QStringLiteral("#rows > tr:last-child > td")).value_or(page->error()),
            name);
        QCOMPARE(
            page->evaluate(QStringLiteral("document.querySelectorAll('#rows img, #rows b').length"))
                .value_or(QJsonValue(-1))
                .toInt(),
            0);

        // An hour later by the stopwatch's clock: the next change brings the
        // page the new digits.
        _clock.jumped_seconds = 3600.0;
        QTest::mouseClick(_window->mark_button, Qt::LeftButton);
        QVERIFY2(wait_for_rows(*page, 4), qPrintable(page->error()));
        QVERIFY2(
            shows_window_clock(*page, QStringLiteral("#show-timer"), *_window->show_clock, &seen),
            qPrintable(seen));
        QVERIFY(_window->show_clock->time_text().startsWith(QStringLiteral("02:0")));
        compare_rows(*page);
        compare_totals(*page);

        // Nine more rows: the page keeps the last eight and says how many
        // there are.
        for (int i = 0; i < 9; ++i)
            QTest::mouseClick(_window->mark_button, Qt::LeftButton);
        QVERIFY2(
            page->wait_for(
                QStringLiteral("document.querySelector('#rows > tr:last-child > td').textContent "
                               "=== %1")
                    .arg(js(cell(*_window, 12, 0))),
                5s),
            qPrintable(page->error()));
        compare_rows(*page);
        QCOMPARE(page->text_of(QStringLiteral("#row-count")).value_or(page->error()),
                 QStringLiteral("LAST 8 OF 13 ROWS"));
        compare_totals(*page);

        // A row renamed in the middle, then the newest deleted: the page
        // shows the rows as the window has them.
        _window->event_table->item(10, 0)->setText(QStringLiteral("Renamed in place"));
        QVERIFY2(
            page->wait_for(QStringLiteral("document.querySelector('#rows > tr:nth-child(6) > td')"
                                          ".textContent === 'Renamed in place'"),
                           5s),
            qPrintable(page->error()));
        compare_rows(*page);
        _window->delete_selected_event();
        QVERIFY2(
            page->wait_for(
                selector_is(QStringLiteral("#row-count"), QStringLiteral("LAST 8 OF 12 ROWS")), 5s),
            qPrintable(page->error()));
        compare_rows(*page);
        QVERIFY(
            page->evaluate(QStringLiteral("document.title")).value_or(QJsonValue()).toString() !=
            QLatin1String("owned"));
    }

    // The timer alone, on a phone held upright and on a TV: the window's
    // digits through START and STOP, and digits that stand once stopped.
    void timer_page_follows_the_window_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("mobile");
        QTest::newRow("phone") << QSize(390, 844) << true;
        QTest::newRow("TV") << QSize(1920, 1080) << false;
    }
    void timer_page_follows_the_window()
    {
        QFETCH(QSize, size);
        QFETCH(bool, mobile);
        BrowserPage *page = open(QStringLiteral("/timer"), Viewport{size, 1.0, mobile});
        QVERIFY2(page, qPrintable(_browser->error()));
        QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        QCOMPARE(page->text_of(QStringLiteral("#show-timer")).value_or(page->error()),
                 QStringLiteral("01:02:05"));
        QCOMPARE(page->text_of(QStringLiteral("#timer-state")).value_or(page->error()),
                 QStringLiteral("STOPPED"));

        QVERIFY2(press(*page, _window->start_button, "RUNNING"), qPrintable(page->error()));
        QString seen;
        QVERIFY2(
            shows_window_clock(*page, QStringLiteral("#show-timer"), *_window->show_clock, &seen),
            qPrintable(seen));
        // The page ticks by itself: a second later it shows a later second.
        const QString first = page->text_of(QStringLiteral("#show-timer")).value_or(QString());
        QVERIFY2(page->wait_for(
                     QStringLiteral("document.getElementById('show-timer').textContent !== %1")
                         .arg(js(first)),
                     3s),
                 qPrintable(page->error()));

        QVERIFY2(press(*page, _window->stop_button, "STOPPED"), qPrintable(page->error()));
        QVERIFY2(
            shows_window_clock(*page, QStringLiteral("#show-timer"), *_window->show_clock, &seen),
            qPrintable(seen));
        const QString stopped = _window->show_clock->time_text();
        QTest::qWait(1200);
        QCOMPARE(page->text_of(QStringLiteral("#show-timer")).value_or(page->error()), stopped);
        // Nothing of the page lies outside the screen, and the time reads
        // as one line, held upright or not.
        QVERIFY(page->evaluate(QStringLiteral(
                                   "document.documentElement.scrollWidth <= innerWidth && "
                                   "document.getElementById('show-timer').getBoundingClientRect()"
                                   ".right <= innerWidth"))
                    .value_or(QJsonValue(false))
                    .toBool());
        QVERIFY(page->evaluate(ONE_LINE.arg(QStringLiteral("show-timer")))
                    .value_or(QJsonValue(false))
                    .toBool());
        // Stopped, the digits lose their green and the label is the largest
        // text beside them.
        QVERIFY(page->evaluate(QStringLiteral(
                                   "getComputedStyle(document.getElementById('show-timer')).color "
                                   "!== getComputedStyle(document.querySelector('.countdown-text')"
                                   ").color && "
                                   "parseFloat(getComputedStyle(document.getElementById("
                                   "'timer-state')).fontSize) > "
                                   "parseFloat(getComputedStyle(document.querySelector("
                                   "'.clock-title')).fontSize) * 1.5"))
                    .value_or(QJsonValue(false))
                    .toBool());
    }

    // What comes next on both pages: the interval after a stop in each of
    // its looks, a message sent over OSC shown within a second and cleared,
    // and the blackout.
    void screens_follow_the_window()
    {
        BrowserPage *full = open(QStringLiteral("/"), Viewport{QSize(1920, 1080), 1.0, false});
        BrowserPage *timer = open(QStringLiteral("/timer"), Viewport{QSize(390, 844), 3.0, true});
        QVERIFY2(full && timer, qPrintable(_browser->error()));
        for (BrowserPage *page : {full, timer}) {
            QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
            QVERIFY(page->evaluate(QStringLiteral("document.getElementById('countdown').hidden"))
                        .value_or(QJsonValue(false))
                        .toBool());
        }
        const auto countdown_is = [](BrowserPage *page, const QString &text, const QString &level) {
            return page->wait_for(
                QStringLiteral("document.getElementById('countdown-text').textContent === %1 && "
                               "document.getElementById('countdown').dataset.level === %2 && "
                               "!document.getElementById('countdown').hidden")
                    .arg(js(text), js(level)),
                5s);
        };

        // An interval of 66 s: the warning look at once, the danger look some
        // seconds later, and the overtime counted up past zero.
        screens_part(*_window)->countdown_settings.interval_length_s = 66;
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        QTest::mouseClick(_window->stop_button, Qt::LeftButton);
        const QString shown =
            QStringLiteral("[document.getElementById('countdown-text').textContent, "
                           "document.getElementById('countdown').dataset.level].join('|')");
        const auto looks = [](BrowserPage *page, const QString &text_start, const QString &level,
                              std::chrono::milliseconds timeout) {
            return page->wait_for(
                QStringLiteral("!document.getElementById('countdown').hidden && "
                               "document.getElementById('countdown-text').textContent"
                               ".startsWith(%1) && "
                               "document.getElementById('countdown').dataset.level === %2")
                    .arg(js(text_start), js(level)),
                timeout);
        };
        for (BrowserPage *page : {full, timer}) {
            QVERIFY2(looks(page, QStringLiteral("INTERVAL 01:0"), QStringLiteral("warning"), 5s),
                     qPrintable(page->error()));
        }
        for (BrowserPage *page : {full, timer}) {
            QVERIFY2(looks(page, QStringLiteral("INTERVAL 00:5"), QStringLiteral("danger"), 15s),
                     qPrintable(page->error()));
        }
        screens_part(*_window)->countdown_settings.interval_length_s = 1;
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        QTest::mouseClick(_window->stop_button, Qt::LeftButton);
        for (BrowserPage *page : {full, timer})
            QVERIFY2(
                countdown_is(page, QStringLiteral("INTERVAL +00:01"), QStringLiteral("danger")),
                qPrintable(page->error()));
        // The colours of the looks differ, from the page's own style.
        const QString colour =
            QStringLiteral("getComputedStyle(document.getElementById('countdown-text')).color");
        const QString danger = full->evaluate(colour).value_or(QJsonValue()).toString();
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        for (BrowserPage *page : {full, timer}) {
            QVERIFY2(
                page->wait_for(QStringLiteral("document.getElementById('countdown').hidden"), 5s),
                qPrintable(page->error()));
        }
        screens_part(*_window)->countdown_settings.interval_length_s = 900;
        QTest::mouseClick(_window->stop_button, Qt::LeftButton);
        QVERIFY2(countdown_is(full, QStringLiteral("INTERVAL 15:00"), QStringLiteral("normal")) ||
                     countdown_is(full, QStringLiteral("INTERVAL 14:59"), QStringLiteral("normal")),
                 qPrintable(full->error()));
        QVERIFY(full->evaluate(colour).value_or(QJsonValue()).toString() != danger);

        // A message over OSC: on both pages within a second, as text.
        const QString message = QStringLiteral("HOLD <b>please</b>");
        QVERIFY(send_udp(_osc_port, OscMessage("/corvane/message").string(message).bytes()));
        for (BrowserPage *page : {full, timer}) {
            QVERIFY2(page->wait_for(
                         QStringLiteral("!document.getElementById('screen-message').hidden && ") +
                             selector_is(QStringLiteral("#screen-message"), message) +
                             QStringLiteral(" && !document.querySelector('#screen-message b')"),
                         1s),
                     qPrintable(page->error()));
        }
        QVERIFY(send_udp(_osc_port, OscMessage("/corvane/message").bytes()));
        for (BrowserPage *page : {full, timer}) {
            QVERIFY2(page->wait_for(
                         QStringLiteral("document.getElementById('screen-message').hidden"), 1s),
                     qPrintable(page->error()));
        }

        // The blackout: nothing shown on a black page, then back.
        screens_part(*_window)->set_blackout(true);
        const QString blank = QStringLiteral(
            "document.body.dataset.blackout === 'true' && "
            "getComputedStyle(document.getElementById('show-timer')).visibility === 'hidden' && "
            "getComputedStyle(document.body).backgroundColor === 'rgb(0, 0, 0)'");
        for (BrowserPage *page : {full, timer})
            QVERIFY2(page->wait_for(blank, 2s), qPrintable(page->error()));
        screens_part(*_window)->set_blackout(false);
        for (BrowserPage *page : {full, timer}) {
            QVERIFY2(page->wait_for(
                         QStringLiteral("getComputedStyle(document.getElementById('show-timer'))"
                                        ".visibility === 'visible'"),
                         2s),
                     qPrintable(page->error()));
        }
    }

    // The address chooses what a page shows; a value an option does not
    // take leaves the page as it is by default.
    void address_options_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        const QString visible = QStringLiteral("(document.querySelector(%1).getClientRects()"
                                               ".length > 0)");
        const auto is_visible = [&](const char *selector) {
            return visible.arg(js(QLatin1String(selector)));
        };
        const auto is_hidden = [&](const char *selector) {
            return QLatin1Char('!') + is_visible(selector);
        };
        const QString background =
            QStringLiteral("getComputedStyle(document.body).backgroundColor");
        QTest::newRow("a TV without the log")
            << QStringLiteral("/?log=off&digits=xl")
            << is_hidden(".table-frame") + " && " + is_visible(".totals") + " && " +
                   is_visible("#wall-clock") + " && document.body.dataset.digits === 'xl'";
        QTest::newRow("no totals") << QStringLiteral("/?totals=off")
                                   << is_hidden(".totals") + " && " + is_visible(".table-frame");
        QTest::newRow("neither log nor totals")
            << QStringLiteral("/?log=off&totals=off") << is_hidden(".layout > .log");
        QTest::newRow("the show timer alone")
            << QStringLiteral("/?clocks=timer")
            << is_hidden("#wall-clock") + " && " + is_visible("#show-timer");
        QTest::newRow("the wall clock alone")
            << QStringLiteral("/?clocks=WALL")
            << is_visible("#wall-clock") + " && " + is_hidden("#show-timer");
        QTest::newRow("an overlay")
            << QStringLiteral("/timer?clocks=timer&bg=transparent")
            << background + " === 'rgba(0, 0, 0, 0)' && " + is_visible("#show-timer");
        QTest::newRow("a hex background")
            << QStringLiteral("/timer?bg=%23036") << background + " === 'rgb(0, 51, 102)'";
        QTest::newRow("a named background")
            << QStringLiteral("/?bg=green") << background + " === 'rgb(0, 128, 0)'";
        QTest::newRow("small digits")
            << QStringLiteral("/timer?digits=s")
            << QStringLiteral("getComputedStyle(document.body).getPropertyValue('--digits-scale')"
                              ".trim() === '0.5'");
        QTest::newRow("values not taken")
            << QStringLiteral("/?clocks=sun&log=maybe&totals=&rows=0&digits=huge"
                              "&bg=red;background:url(x)")
            << is_visible("#wall-clock") + " && " + is_visible("#show-timer") + " && " +
                   is_visible(".table-frame") + " && " + is_visible(".totals") +
                   " && document.body.dataset.digits === 'l' && " + background +
                   " === 'rgb(16, 19, 20)'";
        QTest::newRow("markup as a colour")
            << QStringLiteral("/timer?bg=%3Cb%3Ex%3C/b%3E")
            << background + " === 'rgb(5, 11, 7)' && !document.querySelector('b')";
    }
    void address_options()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        BrowserPage *page = open(path, Viewport{{1920, 1080}});
        QVERIFY2(page, qPrintable(_browser->error()));
        QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        QVERIFY2(page->evaluate(shown).value_or(QJsonValue(false)).toBool(), qPrintable(shown));
    }

    // A long show: /log has every row and follows the newest unless the
    // viewer scrolled up; a TV's full view fills its log panel with the last
    // rows; rows=3 shows three.
    void whole_log_on_every_page()
    {
        for (int i = 1; i <= 300; ++i)
            _window->add_event(QStringLiteral("Cue %1").arg(i));
        BrowserPage *log = open(QStringLiteral("/log"), Viewport{{1280, 720}});
        BrowserPage *tv = open(QStringLiteral("/"), Viewport{{1920, 1080}});
        BrowserPage *three = open(QStringLiteral("/?rows=3"), Viewport{{1920, 1080}});
        QVERIFY2(log && tv && three, qPrintable(_browser->error()));
        for (BrowserPage *page : {log, tv, three})
            QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        const QString newest_in_view = QStringLiteral(
            "(() => { const r = document.querySelector('#rows > tr:last-child')"
            ".getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight + 1; })()");
        QVERIFY2(wait_for_rows(*log, 300), qPrintable(log->error()));
        QVERIFY2(log->wait_for(newest_in_view, 2s), qPrintable(log->error()));
        const auto rows = log->evaluate(PAGE_ROWS);
        QVERIFY2(rows, qPrintable(log->error()));
        QCOMPARE(rows->toArray().size(), 300);
        for (int row = 0; row < 300; ++row) {
            const QJsonArray cells =
                rows->toArray()[row].toObject()[QStringLiteral("cells")].toArray();
            for (int column = 0; column < 4; ++column)
                QCOMPARE(cells[column].toString(), cell(*_window, row, column));
        }
        QCOMPARE(log->text_of(QStringLiteral("#row-count")).value_or(log->error()),
                 QStringLiteral("300 ROWS"));

        // The TV: the last rows, as many as the panel has room for (not one
        // more could fit below the last), the newest at the bottom.
        QVERIFY2(
            tv->wait_for(QStringLiteral("document.querySelectorAll('#rows > tr').length > 8"), 5s),
            qPrintable(tv->error()));
        const QString fills = QStringLiteral(
            "(() => { const frame = document.querySelector('.table-frame').getBoundingClientRect();"
            " const last = document.querySelector('#rows > tr:last-child').getBoundingClientRect();"
            " return last.bottom <= frame.bottom + 1 && frame.bottom - last.bottom < last.height &&"
            " document.querySelector('#rows > tr:last-child > td').textContent === 'Cue 300'; "
            "})()");
        QVERIFY2(
            tv->wait_for(fills, 5s),
            qPrintable(
                tv->evaluate(QStringLiteral("JSON.stringify([document.querySelector('.table-frame')"
                                            ".getBoundingClientRect(), document.querySelector("
                                            "'#rows > tr:last-child').getBoundingClientRect(), "
                                            "document.querySelectorAll('#rows > tr').length])"))
                    .value_or(QJsonValue())
                    .toString()));
        const int shown =
            tv->evaluate(QStringLiteral("document.querySelectorAll('#rows > tr').length"))
                .value_or(QJsonValue(0))
                .toInt();
        QCOMPARE(tv->text_of(QStringLiteral("#row-count")).value_or(tv->error()),
                 QStringLiteral("LAST %1 OF 300 ROWS").arg(shown));
        QVERIFY2(wait_for_rows(*three, 3), qPrintable(three->error()));

        // A new row: on every page, the log still following it.
        _window->add_event(QStringLiteral("Cue 301"));
        QVERIFY2(wait_for_rows(*log, 301), qPrintable(log->error()));
        QVERIFY2(log->wait_for(newest_in_view, 2s), qPrintable(log->error()));
        for (BrowserPage *page : {tv, three}) {
            QVERIFY2(page->wait_for(selector_is(QStringLiteral("#rows > tr:last-child > td"),
                                                QStringLiteral("Cue 301")),
                                    5s),
                     qPrintable(page->error()));
        }
        QVERIFY2(wait_for_rows(*three, 3), qPrintable(three->error()));

        // Scrolled up, the viewer stays where they are; a button leads down.
        QVERIFY(log->evaluate(QStringLiteral("window.scrollTo(0, 0), window.scrollY === 0"))
                    .value_or(QJsonValue(false))
                    .toBool());
        _window->add_event(QStringLiteral("Cue 302"));
        QVERIFY2(wait_for_rows(*log, 302), qPrintable(log->error()));
        QVERIFY2(log->wait_for(QStringLiteral("!document.getElementById('follow').hidden"), 2s),
                 qPrintable(log->error()));
        QCOMPARE(log->evaluate(QStringLiteral("window.scrollY")).value_or(QJsonValue(-1)).toInt(),
                 0);
        QVERIFY(log->evaluate(QStringLiteral("document.getElementById('follow').click(), true"))
                    .has_value());
        QVERIFY2(log->wait_for(newest_in_view, 2s), qPrintable(log->error()));

        // A row renamed far up the log: /log draws it anew.
        _window->event_table->item(10, 0)->setText(QStringLiteral("Renamed"));
        QVERIFY2(log->wait_for(selector_is(QStringLiteral("#rows > tr:nth-child(11) > td"),
                                           QStringLiteral("Renamed")),
                               5s),
                 qPrintable(log->error()));
        QVERIFY2(wait_for_rows(*log, 302), qPrintable(log->error()));
    }

    // The log's column headers whole, and every label at least 4.5:1
    // against its background, on a phone, a tablet and a TV, running and
    // stopped.
    void headers_and_labels_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("mobile");
        for (const char *path : {"/", "/log", "/timer"}) {
            QTest::addRow("%s phone", path) << QString::fromLatin1(path) << QSize(390, 844) << true;
            QTest::addRow("%s tablet", path)
                << QString::fromLatin1(path) << QSize(768, 1024) << true;
            QTest::addRow("%s TV", path) << QString::fromLatin1(path) << QSize(1920, 1080) << false;
        }
    }
    void headers_and_labels()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QFETCH(bool, mobile);
        _window->add_event(QStringLiteral("A marker with a long name to fill the event column"));
        BrowserPage *page = open(path, Viewport{size, 1.0, mobile});
        QVERIFY2(page, qPrintable(_browser->error()));
        QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        if (path != QLatin1String("/timer")) {
            QVERIFY2(wait_for_rows(*page, 1), qPrintable(page->error()));
            const auto cut = page->evaluate(CUT_HEADERS);
            QVERIFY2(cut && cut->toArray().isEmpty(),
                     qPrintable(cut ? QString::fromUtf8(QJsonDocument(cut->toArray()).toJson())
                                    : page->error()));
        }
        for (const char *state : {"STOPPED", "RUNNING"}) {
            if (QLatin1String(state) == QLatin1String("RUNNING") && path != QLatin1String("/log"))
                QVERIFY2(press(*page, _window->start_button, state), qPrintable(page->error()));
            const auto low = page->evaluate(LOW_CONTRAST_LABELS);
            QVERIFY2(low && low->toArray().isEmpty(),
                     qPrintable(low ? QString::fromUtf8(QJsonDocument(low->toArray()).toJson())
                                    : page->error()));
        }
    }

    // The totals tick on while the stopwatch runs, as the clocks do, and
    // stand at the rows' totals once it stops.
    void totals_live_while_running()
    {
        BrowserPage *page = open(QStringLiteral("/"), Viewport{{1920, 1080}});
        QVERIFY2(page, qPrintable(_browser->error()));
        QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        QVERIFY2(press(*page, _window->start_button, "RUNNING"), qPrintable(page->error()));
        const QString playing =
            QStringLiteral("document.getElementById('total-playing').textContent");
        const QString first = page->evaluate(playing).value_or(QJsonValue()).toString();
        QVERIFY2(page->wait_for(QStringLiteral("%1 !== %2").arg(playing, js(first)), 3s),
                 qPrintable(first));
        QVERIFY2(page->wait_for(QStringLiteral("document.getElementById('total-running')"
                                               ".textContent !== '00:00:00'"),
                                3s),
                 qPrintable(page->error()));
        // The running total is the time since the show's first row, as the
        // window would total it were the show to end now.
        const qint64 start_ms = _window->event_record(0).event_timestamp_ms.toLongLong();
        const auto since_start = [start_ms] {
            return format_elapsed(
                static_cast<double>(QDateTime::currentMSecsSinceEpoch() - start_ms) / 1000.0);
        };
        QString seen;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QString before = since_start();
                         seen = page->text_of(QStringLiteral("#total-running")).value_or(QString());
                         return seen == before || seen == since_start();
                     },
                     5000),
                 qPrintable(seen));
        QVERIFY2(press(*page, _window->stop_button, "STOPPED"), qPrintable(page->error()));
        QVERIFY2(page->wait_for(QStringLiteral("document.body.dataset.running === 'false'"), 2s),
                 qPrintable(page->error()));
        compare_totals(*page);
    }

    // The curtain counted down on both pages with the call just made, as
    // the window shows it.
    void curtain_countdown_with_a_call()
    {
        // Before the show: the curtain is counted down until it first
        // starts.
        _window->clear_show();
        // The call "Five" comes at the minute this one began: wait, should
        // less than 15 s of its minute be left.
        while (QTime::currentTime().second() >= 45)
            QTest::qWait(500);
        HistorySettings settings = history_part(*_window)->history_settings;
        const QTime now = QTime::currentTime();
        settings.curtain_time = QTime(now.hour(), now.minute()).addSecs(5 * 60);
        history_part(*_window)->apply_history_settings(settings);
        _window->update_displays();
        BrowserPage *full = open(QStringLiteral("/"), Viewport{{1920, 1080}});
        BrowserPage *timer = open(QStringLiteral("/timer"), Viewport{QSize(390, 844), 3.0, true});
        QVERIFY2(full && timer, qPrintable(_browser->error()));
        for (BrowserPage *page : {full, timer}) {
            QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
            QVERIFY2(
                page->wait_for(
                    QStringLiteral("!document.getElementById('countdown').hidden && "
                                   "document.getElementById('countdown-text').textContent"
                                   ".startsWith('CURTAIN 0') && ") +
                        selector_is(QStringLiteral("#countdown-call"), QStringLiteral("Five")) +
                        QStringLiteral(" && document.getElementById('countdown-call')"
                                       ".dataset.called === 'true'"),
                    5s),
                qPrintable(page->error()));
        }
        const auto curtain = screens_part(*_window)->current_curtain();
        QVERIFY(curtain && curtain->called);
        QCOMPARE(*curtain->called, QStringLiteral("Five"));
    }

    // The server stops: each page says so plainly and shows no clock; the
    // server runs again: each page is back by itself, on the window's time.
    void connection_lost_and_back_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("full view") << "/";
        QTest::newRow("timer") << "/timer";
    }
    void connection_lost_and_back()
    {
        QFETCH(QString, path);
        BrowserPage *page = open(path, Viewport{{390, 844}, 1.0, true});
        QVERIFY2(page, qPrintable(_browser->error()));
        QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        QVERIFY2(press(*page, _window->start_button, "RUNNING"), qPrintable(page->error()));

        QVERIFY(set_web_view(false));
        QVERIFY2(page->wait_for(LOST, 5s), qPrintable(page->error()));
        QCOMPARE(page->text_of(QStringLiteral("#connection")).value_or(page->error()),
                 QStringLiteral("CONNECTION LOST — reconnecting…"));
        QCOMPARE(page->text_of(QStringLiteral("#show-timer")).value_or(page->error()),
                 QStringLiteral("--:--:--"));
        QCOMPARE(page->text_of(QStringLiteral("#timer-state")).value_or(page->error()), QString());
        if (path == QLatin1String("/")) {
            QCOMPARE(page->text_of(QStringLiteral("#wall-clock")).value_or(page->error()),
                     QStringLiteral("--:--:--"));
        }
        // The show goes on meanwhile; the page stays dark.
        QTest::mouseClick(_window->mark_button, Qt::LeftButton);
        QTest::qWait(1100);
        QCOMPARE(page->text_of(QStringLiteral("#show-timer")).value_or(page->error()),
                 QStringLiteral("--:--:--"));

        QVERIFY(set_web_view(true));
        QVERIFY2(page->wait_for(LIVE, 12s), qPrintable(page->error()));
        QString seen;
        QVERIFY2(
            shows_window_clock(*page, QStringLiteral("#show-timer"), *_window->show_clock, &seen),
            qPrintable(seen));
        if (path == QLatin1String("/")) {
            QVERIFY(wait_for_rows(*page, 2));
            compare_rows(*page);
        }
    }

    // A page of another site (the browser sends its origin) cannot open the
    // live view; the view's own page, beside it, can.
    void a_page_of_another_site_cannot_read_the_log()
    {
        OtherSite site;
        BrowserPage *other = _browser->open_page(site.url(), Viewport{{800, 600}});
        QVERIFY2(other, qPrintable(_browser->error()));
        _pages.push_back(other);
        const QString probe = QStringLiteral(R"JS(
new Promise((resolve) => {
  const link = new WebSocket('ws://127.0.0.1:%1/live');
  link.onmessage = (event) => resolve('read: ' + event.data.slice(0, 40));
  link.onclose = () => resolve('refused');
  setTimeout(() => resolve('no answer'), 8000);
})
)JS")
                                  .arg(_web_port);
        const auto result = other->evaluate(probe, 10s);
        QVERIFY2(result, qPrintable(other->error()));
        QCOMPARE(result->toString(), QStringLiteral("refused"));

        BrowserPage *own = open(QStringLiteral("/"), Viewport{{800, 600}});
        QVERIFY2(own, qPrintable(_browser->error()));
        QVERIFY2(own->wait_for(LIVE, 5s), qPrintable(own->error()));
    }

    // A link that goes silent without closing: the page holds its clocks
    // for the heartbeat's grace, then says the connection is lost; once
    // the link carries again, it is back by itself.
    void silent_link_is_lost_and_back()
    {
        SilentRelay relay(_web_port);
        BrowserPage *page = _browser->open_page(
            QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(relay.port())), Viewport{{1280, 800}});
        QVERIFY2(page, qPrintable(_browser->error()));
        _pages.push_back(page);
        QVERIFY2(page->wait_for(LIVE, 5s), qPrintable(page->error()));
        QVERIFY2(press(*page, _window->start_button, "RUNNING"), qPrintable(page->error()));

        relay.set_silent(true);
        QElapsedTimer silent;
        silent.start();
        // Heartbeats come every 5 s: a quiet show never looks lost.
        QTest::qWait(9000);
        QVERIFY2(page->evaluate(LIVE).value_or(QJsonValue(false)).toBool(),
                 "lost before the grace ended");
        QVERIFY2(page->wait_for(LOST, 8s), qPrintable(page->error()));
        QVERIFY2(silent.elapsed() >= 11500, qPrintable(QString::number(silent.elapsed())));
        QCOMPARE(page->text_of(QStringLiteral("#show-timer")).value_or(page->error()),
                 QStringLiteral("--:--:--"));
        QCOMPARE(page->text_of(QStringLiteral("#wall-clock")).value_or(page->error()),
                 QStringLiteral("--:--:--"));

        QTest::mouseClick(_window->mark_button, Qt::LeftButton);
        relay.set_silent(false);
        QVERIFY2(page->wait_for(LIVE, 20s), qPrintable(page->error()));
        QString seen;
        QVERIFY2(
            shows_window_clock(*page, QStringLiteral("#show-timer"), *_window->show_clock, &seen),
            qPrintable(seen));
        QVERIFY(wait_for_rows(*page, 2));
        compare_rows(*page);
    }
};

int main(int argc, char **argv)
{
    corvane::test::IsolatedHome home;
    // The program keeps a time zone ahead of UTC; the browser is told another.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QApplication app(argc, argv);
    corvane::test::set_application_identity();
    TestWebPage tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_web_page.moc"
