// The show history page (/history) in a real headless Chromium, against the
// running web view: the table's rows and the chart's points for three kept
// performances, the act off its median marked in both, the medians, a new
// history arriving over the live link, and names shown as text.

#include "web/web_view_server.h"

#include "support/browser.h"
#include "support/kept_shows.h"
#include "support/test_env.h"
#include "support/web_client.h"

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <memory>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

std::vector<StoredPerformance> three_evenings()
{
    return {kept_show(1, {evening_ms(0), {3600, 2400}, {1200}}),
            kept_show(2, {evening_ms(1), {3600, 2530}, {1200}}),
            kept_show(3, {evening_ms(2, 19, 37), {3660, 2400}, {1140}})};
}

std::shared_ptr<const HistoryOverview> overview_of(const std::vector<StoredPerformance> &run)
{
    HistorySettings settings;
    settings.curtain_time = QTime(19, 30);
    return std::make_shared<const HistoryOverview>(make_history_overview(run, settings));
}

std::shared_ptr<const ShowSnapshot> snapshot(int rows)
{
    auto snapshot = std::make_shared<ShowSnapshot>();
    snapshot->at_ms = QDateTime::currentMSecsSinceEpoch();
    snapshot->row_count = rows;
    return snapshot;
}

// What the page shows of each performance: its id, whether it is marked,
// its plain cells and the acts' and intervals' spans.
const QString PAGE_ROWS = QStringLiteral(R"JS(
[...document.querySelectorAll('#history-rows > tr')].map((tr) => ({
  id: Number(tr.dataset.id),
  marked: tr.dataset.marked === 'true',
  cells: [...tr.children].map((td) => td.textContent),
  acts: [...tr.querySelectorAll('.acts .stretch')].map((span) => span.textContent),
  marked_acts: [...tr.querySelectorAll('.acts .stretch')].map((span) => span.dataset.marked === 'true'),
  intervals: [...tr.querySelectorAll('.intervals .stretch')].map((span) => span.textContent),
}))
)JS");

// The chart's points: their series, performance, length and place.
const QString CHART_POINTS = QStringLiteral(R"JS(
[...document.querySelectorAll('#history-chart g.series circle.point')].map((circle) => ({
  series: circle.parentNode.dataset.series,
  id: Number(circle.dataset.id),
  seconds: Number(circle.dataset.seconds),
  marked: circle.dataset.marked === 'true',
  x: circle.cx.baseVal.value,
  y: circle.cy.baseVal.value,
  fill: getComputedStyle(circle).fill,
}))
)JS");

const QString MEDIANS = QStringLiteral(R"JS(
[...document.querySelectorAll('#history-chart line.median')].map((line) => ({
  series: line.parentNode.dataset.series,
  seconds: Number(line.dataset.seconds),
  y: line.y1.baseVal.value,
}))
)JS");

} // namespace

class TestHistoryPage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<HeadlessBrowser> _browser;
    std::unique_ptr<WebViewServer> _server;
    BrowserPage *_page = nullptr;

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server->status().port).arg(path));
    }

    QJsonArray evaluate_array(const QString &expression)
    {
        const auto value = _page->evaluate(expression);
        if (!value)
            qWarning("%s", qPrintable(_page->error()));
        return value.value_or(QJsonValue()).toArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        _browser = std::make_unique<HeadlessBrowser>();
        QVERIFY2(_browser->launch(), qPrintable(_browser->error()));
        _server = std::make_unique<WebViewServer>();
        _server->start(WebViewSettings{true, free_tcp_port(), false});
        QVERIFY(QTest::qWaitFor(
            [&] { return _server->status().state == WebViewStatus::State::Running; }, 10000));
        _server->publish_history(overview_of(three_evenings()));
        _server->publish(snapshot(0));
        _page = _browser->open_page(url(QStringLiteral("/history")), Viewport{{1280, 900}});
        QVERIFY2(_page, qPrintable(_browser->error()));
        QVERIFY2(_page->wait_for(QStringLiteral("document.querySelectorAll('#history-rows > tr')"
                                                ".length === 3"),
                                 10s),
                 qPrintable(_page->error()));
    }

    void cleanupTestCase()
    {
        if (_page)
            QVERIFY2(_page->page_errors().isEmpty(),
                     qPrintable(_page->page_errors().join(QLatin1Char('\n'))));
        _browser.reset();
        _server.reset();
    }

    void rows_newest_first()
    {
        const QJsonArray rows = evaluate_array(PAGE_ROWS);
        QCOMPARE(rows.size(), 3);
        const QStringList plain[] = {
            {"Thu 2026-12-03", "19:37:00", "up 7 min late", "02:00:00", "01:41:00"},
            {"Wed 2026-12-02", "19:30:00", "up on time", "02:02:10", "01:42:10"},
            {"Tue 2026-12-01", "19:30:00", "up on time", "02:00:00", "01:40:00"},
        };
        const QStringList acts[] = {
            {"01:01:00", "00:40:00"}, {"01:00:00", "▲ 00:42:10"}, {"01:00:00", "00:40:00"}};
        const QStringList intervals[] = {{"00:19:00"}, {"00:20:00"}, {"00:20:00"}};
        for (int i = 0; i < 3; ++i) {
            const QJsonObject row = rows[i].toObject();
            QCOMPARE(row.value("id").toInt(), 3 - i);
            QCOMPARE(row.value("marked").toBool(), i == 1);
            const QJsonArray cells = row.value("cells").toArray();
            QCOMPARE(cells.size(), 7);
            const int plain_columns[] = {0, 1, 2, 5, 6};
            for (int k = 0; k < 5; ++k)
                QCOMPARE(cells[plain_columns[k]].toString(), plain[i][k]);
            QCOMPARE(row.value("acts").toVariant().toStringList(), acts[i]);
            QCOMPARE(row.value("intervals").toVariant().toStringList(), intervals[i]);
        }
        QCOMPARE(rows[1].toObject().value("marked_acts").toArray(), (QJsonArray{false, true}));
        QCOMPARE(_page->text_of(QStringLiteral("#performance-count")).value_or(_page->error()),
                 QStringLiteral("3 PERFORMANCES"));
        // The marked act in the marked colour.
        QCOMPARE(
            _page
                ->evaluate(QStringLiteral(
                    "getComputedStyle(document.querySelector('.stretch[data-marked=\"true\"]'))"
                    ".color"))
                .value_or(QJsonValue())
                .toString(),
            QStringLiteral("rgb(244, 160, 143)"));
    }

    void chart_points_and_medians()
    {
        const QJsonArray points = evaluate_array(CHART_POINTS);
        QCOMPARE(points.size(), 9); // Act 1, Interval 1, Act 2 of three evenings
        QMap<QString, QList<QJsonObject>> by_series;
        for (const QJsonValue &value : points)
            by_series[value.toObject().value("series").toString()].append(value.toObject());
        QCOMPARE(by_series.keys(), (QStringList{"Act 1", "Act 2", "Interval 1"}));
        for (const auto &series : by_series) {
            QCOMPARE(series.size(), 3);
            // Oldest on the left, one performance a step.
            for (int i = 0; i < 3; ++i)
                QCOMPARE(series[i].value("id").toInt(), i + 1);
            QVERIFY(series[0].value("x").toDouble() < series[1].value("x").toDouble());
            QVERIFY(series[1].value("x").toDouble() < series[2].value("x").toDouble());
        }
        // A longer act stands higher; exactly one point is marked, in the
        // marked colour: the second evening's Act 2.
        const QList<QJsonObject> &act_two = by_series[QStringLiteral("Act 2")];
        QCOMPARE(act_two[1].value("seconds").toInt(), 2530);
        QVERIFY(act_two[1].value("y").toDouble() < act_two[0].value("y").toDouble());
        QCOMPARE(act_two[0].value("y").toDouble(), act_two[2].value("y").toDouble());
        int marked = 0;
        for (const QJsonValue &value : points) {
            if (value.toObject().value("marked").toBool()) {
                ++marked;
                QCOMPARE(value.toObject().value("series").toString(), QStringLiteral("Act 2"));
                QCOMPARE(value.toObject().value("id").toInt(), 2);
                QCOMPARE(value.toObject().value("fill").toString(),
                         QStringLiteral("rgb(244, 160, 143)"));
            }
        }
        QCOMPARE(marked, 1);

        // Each series' median, drawn level with its points of that length.
        const QJsonArray medians = evaluate_array(MEDIANS);
        QCOMPARE(medians.size(), 3);
        for (const QJsonValue &value : medians) {
            const QJsonObject median = value.toObject();
            if (median.value("series").toString() == QLatin1String("Act 2")) {
                QCOMPARE(median.value("seconds").toDouble(), 2400.0);
                QCOMPARE(median.value("y").toDouble(), act_two[0].value("y").toDouble());
            }
        }
    }

    // The table shows its rows on a TV, a laptop and a phone on its side.
    void the_table_shows_on_every_screen_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("a TV, 1920x1080") << QSize(1920, 1080);
        QTest::newRow("a laptop, 1280x800") << QSize(1280, 800);
        QTest::newRow("a phone on its side, 844x390") << QSize(844, 390);
        QTest::newRow("a phone upright, 390x844") << QSize(390, 844);
    }

    void the_table_shows_on_every_screen()
    {
        QFETCH(QSize, size);
        BrowserPage *page = _browser->open_page(url(QStringLiteral("/history")), Viewport{size});
        QVERIFY2(page, qPrintable(_browser->error()));
        QVERIFY2(page->wait_for(QStringLiteral("document.querySelectorAll('#history-rows > tr')"
                                               ".length === 3"),
                                10s),
                 qPrintable(page->error()));
        // The frame holds every row, each row as high as its text.
        const auto fits = page->evaluate(QStringLiteral(R"JS((() => {
  const frame = document.querySelector('.history-table-frame').getBoundingClientRect();
  const rows = [...document.querySelectorAll('#history-rows > tr')].map((tr) => tr.getBoundingClientRect());
  return rows.every((row) => row.height >= 10 && row.top >= frame.top - 1 && row.bottom <= frame.bottom + 1);
})())JS"));
        QVERIFY2(fits && fits->toBool(), qPrintable(page->error()));
        _browser->close_page(page);
    }

    // A performance kept meanwhile: the next state on the live link makes
    // the page ask again, and it shows four, its names as text.
    void a_new_history_arrives()
    {
        std::vector<StoredPerformance> run = three_evenings();
        run.push_back(kept_show(4, {evening_ms(3), {3600, 2400, 900}, {1200, 600}}));
        run.back().performance.rows[0].event =
            QStringLiteral("<img src=x onerror=\"document.title='owned'\">Overture");
        _server->publish_history(overview_of(run));
        _server->publish(snapshot(1));
        QVERIFY2(_page->wait_for(QStringLiteral("document.querySelectorAll('#history-rows > tr')"
                                                ".length === 4"),
                                 10s),
                 qPrintable(_page->error()));
        QCOMPARE(evaluate_array(CHART_POINTS).size(), 9 + 5);
        QCOMPARE(_page->evaluate(QStringLiteral("document.querySelectorAll('img').length"))
                     .value_or(QJsonValue(-1))
                     .toInt(),
                 0);
        QVERIFY(
            _page->evaluate(QStringLiteral("document.title")).value_or(QJsonValue()).toString() !=
            QLatin1String("owned"));
        QVERIFY(_page
                    ->evaluate(QStringLiteral(
                        "document.querySelector('#history-rows .acts .stretch').title"
                        ".startsWith('<img src=x')"))
                    .value_or(QJsonValue(false))
                    .toBool());
    }

    // The table of performances shows, whole, on a TV, a laptop and a
    // phone on its side (landscape screens, on which the log's rules of the
    // live view once left its frame 2 px high).
    void table_shown_at_every_size_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("mobile");
        QTest::newRow("TV") << QSize(1920, 1080) << false;
        QTest::newRow("laptop") << QSize(1280, 800) << false;
        QTest::newRow("phone on its side") << QSize(844, 390) << true;
        QTest::newRow("phone upright") << QSize(390, 844) << true;
    }
    void table_shown_at_every_size()
    {
        QFETCH(QSize, size);
        QFETCH(bool, mobile);
        QVERIFY2(_page->set_viewport(Viewport{size, 1.0, mobile}), qPrintable(_page->error()));
        const QString whole = QStringLiteral(R"JS(
(() => {
  const frame = document.querySelector('.history-table-frame');
  const table = frame.querySelector('table');
  const rows = [...frame.querySelectorAll('#history-rows > tr')];
  const f = frame.getBoundingClientRect();
  return innerWidth === %1 && rows.length > 0 && frame.clientHeight + 1 >= table.offsetHeight &&
         rows.every((row) => { const r = row.getBoundingClientRect();
                               return r.height > 0 && r.top >= f.top - 1 && r.bottom <= f.bottom + 1; });
})()
)JS")
                                  .arg(size.width());
        QVERIFY2(_page->wait_for(whole, 5s),
                 qPrintable(_page
                                ->evaluate(QStringLiteral(
                                    "JSON.stringify([innerWidth, document.querySelector("
                                    "'.history-table-frame').getBoundingClientRect(), "
                                    "document.querySelector('.history-table').offsetHeight])"))
                                .value_or(QJsonValue())
                                .toString()));
    }

    // A read of the history that fails while the link stands says so, and
    // the next read that succeeds (an unchanged history: 304) says LIVE
    // again.
    void a_failed_read_is_not_left_on_screen()
    {
        QVERIFY(_page->set_viewport(Viewport{{1280, 900}}));
        const QString live =
            QStringLiteral("document.getElementById('connection').dataset.state === 'live'");
        const QString lost =
            QStringLiteral("document.getElementById('connection').dataset.state === 'lost'");
        QVERIFY2(_page->wait_for(live, 5s), qPrintable(_page->error()));
        QVERIFY(_page
                    ->evaluate(QStringLiteral(
                        "(() => { const real = window.fetch; window.fetch = () => { window.fetch = "
                        "real; return Promise.reject(new TypeError('Failed to fetch')); }; "
                        "return CorvaneHistory.reload().then(() => true); })()"))
                    .has_value());
        QVERIFY2(_page->wait_for(lost, 2s), qPrintable(_page->error()));
        QCOMPARE(_page->text_of(QStringLiteral("#connection")).value_or(_page->error()),
                 QStringLiteral("CONNECTION LOST — reconnecting…"));
        // The show changes (the history does not): the page reads again.
        _server->publish(snapshot(2));
        QVERIFY2(_page->wait_for(live, 5s), qPrintable(_page->error()));
        QCOMPARE(_page->text_of(QStringLiteral("#connection")).value_or(_page->error()),
                 QStringLiteral("LIVE"));
    }

    // Corvane gone: the page says so at once, not LIVE; back, and the page
    // reads the history anew and is live again.
    void corvane_gone_and_back()
    {
        const QString live =
            QStringLiteral("document.getElementById('connection').dataset.state === 'live'");
        QVERIFY2(_page->wait_for(live, 5s), qPrintable(_page->error()));
        const int port = _server->status().port;
        _server->stop();
        QVERIFY2(_page->wait_for(QStringLiteral("document.getElementById('connection').dataset"
                                                ".state === 'lost'"),
                                 3s),
                 qPrintable(_page->error()));
        // A performance kept meanwhile.
        std::vector<StoredPerformance> run = three_evenings();
        run.push_back(kept_show(4, {evening_ms(3), {3600, 2400}, {1200}}));
        run.push_back(kept_show(5, {evening_ms(4), {3600, 2400}, {1200}}));
        _server->publish_history(overview_of(run));
        _server->start(WebViewSettings{true, port, false});
        QVERIFY(QTest::qWaitFor(
            [&] { return _server->status().state == WebViewStatus::State::Running; }, 10000));
        QVERIFY2(_page->wait_for(live + QStringLiteral(" && document.querySelectorAll("
                                                       "'#history-rows > tr').length === 5"),
                                 10s),
                 qPrintable(_page->error()));
    }
};

// Kept apart from the shared page: it ends the server under it.
class TestHistoryPageRestart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The program ends: the page says so at once. It starts again with
    // another history (its ETag names this run): the page shows the new
    // list and is LIVE again, with no CONNECTION LOST left on it.
    void across_a_restart_of_the_program()
    {
        HeadlessBrowser browser;
        QVERIFY2(browser.launch(), qPrintable(browser.error()));
        const int port = free_tcp_port();
        auto server = std::make_unique<WebViewServer>();
        server->start(WebViewSettings{true, port, false});
        QVERIFY(QTest::qWaitFor(
            [&] { return server->status().state == WebViewStatus::State::Running; }, 10000));
        server->publish_history(overview_of(three_evenings()));
        server->publish(snapshot(0));
        BrowserPage *page = browser.open_page(
            QUrl(QStringLiteral("http://127.0.0.1:%1/history").arg(port)), Viewport{{1280, 800}});
        QVERIFY2(page, qPrintable(browser.error()));
        const QString live =
            QStringLiteral("document.getElementById('connection').textContent === 'LIVE'");
        QVERIFY2(page->wait_for(QStringLiteral("document.querySelectorAll('#history-rows > tr')"
                                               ".length === 3 && ") +
                                    live,
                                10s),
                 qPrintable(page->error()));

        server.reset();
        QVERIFY2(page->wait_for(QStringLiteral("document.getElementById('connection')"
                                               ".dataset.state === 'lost'"),
                                10s),
                 qPrintable(page->error()));

        server = std::make_unique<WebViewServer>();
        server->start(WebViewSettings{true, port, false});
        QVERIFY(QTest::qWaitFor(
            [&] { return server->status().state == WebViewStatus::State::Running; }, 10000));
        std::vector<StoredPerformance> fewer = three_evenings();
        fewer.pop_back();
        server->publish_history(overview_of(fewer));
        server->publish(snapshot(0));
        QVERIFY2(page->wait_for(QStringLiteral("document.querySelectorAll('#history-rows > tr')"
                                               ".length === 2 && ") +
                                    live,
                                20s),
                 qPrintable(page->error()));
        QVERIFY2(page->page_errors().isEmpty(),
                 qPrintable(page->page_errors().join(QLatin1Char('\n'))));
    }
};

int main(int argc, char **argv)
{
    corvane::test::IsolatedHome home;
    QCoreApplication app(argc, argv);
    corvane::test::set_application_identity();
    TestHistoryPage tc;
    QTEST_SET_MAIN_SOURCE_PATH
    int failed = QTest::qExec(&tc, argc, argv);
    TestHistoryPageRestart restart;
    failed += QTest::qExec(&restart, argc, argv);
    return failed;
}

#include "test_history_page.moc"
