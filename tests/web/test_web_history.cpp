// The show history on the web view: the JSON of an overview, field by field,
// and the running server's /history and /history.json (read-only, an ETag a
// history, "304 Not Modified" for a page that already has it, gzip for a
// client that takes it).

#include "web/gzip_body.h"
#include "web/history_json.h"
#include "web/web_view_server.h"

#include "support/kept_shows.h"
#include "support/test_env.h"
#include "support/web_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

using namespace corvane;
using namespace corvane::test;

namespace {

// Checks the history JSON and the server that hands it out, with two kinds of made-up data: three
// fixed evenings whose figures can be worked out by hand, and a longer run for size. The server
// tests take their expected bodies from web_history_json() on the same overview, while
// json_fields() pins what the fields mean. Requests go through Qt's client where its own gzip
// handling does no harm, and as raw text where the exact headers matter. A server has to reach
// Running before it is asked, and publish_history() has to come before /history.json can answer
// 200.
std::shared_ptr<const HistoryOverview> three_evenings()
{
    HistorySettings settings;
    settings.curtain_time = QTime(19, 30);
    // The figures are chosen around the medians. Act 1 runs 3600, 3600 and 3660 s (median 3600),
    // and Act 2 runs 2400, 2530 and 2400 s (median 2400), so the third evening is 60 s off in Act
    // 1 and the second 130 s off in Act 2.
    return std::make_shared<const HistoryOverview>(
        make_history_overview({kept_show(1, {evening_ms(0), {3600, 2400}, {1200}}),
                               kept_show(2, {evening_ms(1), {3600, 2530}, {1200}}),
                               kept_show(3, {evening_ms(2, 19, 37), {3660, 2400}, {1140}})},
                              settings));
}

// What a test needs of one answer, copied out so that it outlives the network reply. A status of 0
// means that no HTTP status came, as after a timeout.
struct Reply
{
    int status = 0;
    QByteArray etag;
    QByteArray content_type;
    QByteArray body;
};

// A GET with an If-None-Match header when `etag` is given.
Reply get(const QString &url, const QByteArray &etag = {})
{
    // Declared before the reply, so that the reply is destroyed first, while its manager still
    // exists. A new manager for each call also means no connection is shared between requests.
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    if (!etag.isEmpty())
        request.setRawHeader("If-None-Match", etag);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait after 10 s, so a server that does not answer fails the status check instead of
    // hanging the test. The loop is the receiver, so a timer still pending when the loop is gone
    // does nothing.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit finished() again, and exec() would then sit
    // until the timeout.
    if (!reply->isFinished())
        loop.exec();
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.etag = reply->rawHeader("ETag");
    result.content_type = reply->rawHeader("Content-Type");
    // Qt's client asks for gzip by itself and unpacks it, so the body here is plain JSON even when
    // the ETag is that of the gzip form.
    result.body = reply->readAll();
    return result;
}

// A run of `count` evenings that differ a little night by night, each with
// three markers an act.
std::shared_ptr<const HistoryOverview> evenings(int count)
{
    std::vector<StoredPerformance> shows;
    // The remainders make the run vary but come out the same each time. For i = 5 the curtain goes
    // up at 19:35, Act 1 lasts 3600 + 185 % 181 = 3604 s, Act 2 2400 + 265 % 151 = 2514 s and the
    // interval 1200 + 145 % 121 = 1224 s. The day number starts again after 365 shows, but the ids
    // go on.
    for (int i = 0; i < count; ++i)
        shows.push_back(kept_show(i + 1, {evening_ms(i % 365, 19, 30 + i % 7),
                                          {3600 + (i * 37) % 181, 2400 + (i * 53) % 151},
                                          {1200 + (i * 29) % 121},
                                          3}));
    HistorySettings settings;
    settings.curtain_time = QTime(19, 30);
    return std::make_shared<const HistoryOverview>(make_history_overview(shows, settings));
}

// The head and the body of one whole raw answer.
std::pair<QByteArray, QByteArray> head_and_body(const QByteArray &answer)
{
    // The first blank line ends the head, and a later one belongs to the body. The head is cut
    // before that blank line, so its last header has no line end after it.
    const qsizetype end = answer.indexOf("\r\n\r\n");
    // Without a blank line both parts are empty, and the comparison with the expected body fails.
    if (end < 0)
        return {};
    // Header names may come in either case, so the head is lowered for searching. This lowers the
    // values too, ETags included, while the body keeps its bytes.
    return {answer.left(end).toLower(), answer.mid(end + 4)};
}

// `more` is empty or whole header lines, each with its own "\r\n", because the "\r\n" added last
// is the blank line that ends the request. "Connection: close" makes the end of the answer the end
// of the connection.
QByteArray history_request(const QByteArray &more)
{
    return "GET /history.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + more + "\r\n";
}

} // namespace

// Qt Test runs the private slots one by one and feeds accept_encoding() from
// accept_encoding_data(). The slots share no members, so each server test starts its own server on
// a free port.
class TestWebHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void json_fields()
    {
        const QJsonObject history =
            QJsonDocument::fromJson(web_history_json(*three_evenings())).object();
        QCOMPARE(history.value("type").toString(), QStringLiteral("history"));
        // The fixture sets the curtain time alone, so the two thresholds checked here are the
        // defaults of HistorySettings.
        QCOMPARE(history.value("deviation_threshold_s").toInt(), 60);
        QCOMPARE(history.value("hold_threshold_s").toInt(), 300);
        QCOMPARE(history.value("curtain_time").toString(), QStringLiteral("19:30"));

        const QJsonArray performances = history.value("performances").toArray();
        QCOMPARE(performances.size(), 3);
        // The newest performance comes first, although the fixture lists the evenings from the
        // oldest on.
        const QJsonObject newest = performances[0].toObject();
        QCOMPARE(newest.value("id").toInteger(), 3);
        QCOMPARE(newest.value("date").toString(), QStringLiteral("Thu 2026-12-03"));
        QCOMPARE(newest.value("curtain_up").toString(), QStringLiteral("19:37:00"));
        // Up at 19:37 against a curtain time of 19:30 is 7 minutes, or 420 s.
        QCOMPARE(newest.value("late_s").toInteger(), 420);
        QCOMPARE(newest.value("late_text").toString(), QStringLiteral("up 7 min late"));
        // The running total counts the interval: 3660 + 1140 + 2400 = 7200 s.
        QCOMPARE(newest.value("total_running_s").toInteger(), 7200);
        QCOMPARE(newest.value("total_running_text").toString(), QStringLiteral("02:00:00"));
        // The playing total leaves the interval out: 3660 + 2400 = 6060 s, or 1:41:00.
        QCOMPARE(newest.value("total_playing_s").toInteger(), 6060);
        QCOMPARE(newest.value("total_playing_text").toString(), QStringLiteral("01:41:00"));
        QCOMPARE(newest.value("row_count").toInt(), 6);
        const QJsonObject act_one = newest.value("acts").toArray()[0].toObject();
        QCOMPARE(act_one.value("name").toString(), QStringLiteral("Act 1"));
        QCOMPARE(act_one.value("up").toString(), QStringLiteral("19:37:00"));
        QCOMPARE(act_one.value("down").toString(), QStringLiteral("20:38:00"));
        QCOMPARE(act_one.value("seconds").toInteger(), 3660);
        QCOMPARE(act_one.value("text").toString(), QStringLiteral("01:01:00"));
        // 3660 s against a median of 3600 is exactly the threshold of 60 s, and the act is not
        // marked: a part has to be further off than the threshold.
        QCOMPARE(act_one.value("off_median_s").toInteger(), 60);
        // The default of true makes a missing field fail here, where a plain toBool() would read
        // it as false.
        QCOMPARE(act_one.value("marked").toBool(true), false);
        QCOMPARE(act_one.value("runs_to_end").toBool(true), false);
        const QJsonObject interval = newest.value("intervals").toArray()[0].toObject();
        QCOMPARE(interval.value("name").toString(), QStringLiteral("Interval 1"));
        QCOMPARE(interval.value("seconds").toInteger(), 1140);
        QVERIFY(!interval.contains("marked"));
        // Index 1 is the second evening, whose Act 2 of 2530 s is 130 s over the median of 2400
        // and so beyond the threshold.
        const QJsonObject second_act_two =
            performances[1].toObject().value("acts").toArray()[1].toObject();
        QVERIFY(second_act_two.value("marked").toBool());
        QCOMPARE(second_act_two.value("off_median_s").toInteger(), 130);
        // The oldest went up on time; without a schedule late_s is null.
        QCOMPARE(performances[2].toObject().value("late_text").toString(),
                 QStringLiteral("up on time"));

        // One series for each part of the show, in playing order: Act 1, Interval 1, Act 2. That
        // is why Act 2 is at index 2.
        const QJsonArray series = history.value("series").toArray();
        QCOMPARE(series.size(), 3);
        const QJsonObject act_two = series[2].toObject();
        QCOMPARE(act_two.value("name").toString(), QStringLiteral("Act 2"));
        QCOMPARE(act_two.value("kind").toString(), QStringLiteral("act"));
        QCOMPARE(act_two.value("number").toInt(), 2);
        QCOMPARE(act_two.value("median_s").toDouble(), 2400.0);
        QCOMPARE(act_two.value("median_text").toString(), QStringLiteral("00:40:00"));
        const QJsonArray points = act_two.value("points").toArray();
        QCOMPARE(points.size(), 3);
        // The middle point is the second evening, and it repeats the figures of that performance:
        // 2530 s is 42:10, 130 s off the median.
        const QJsonObject marked = points[1].toObject();
        QCOMPARE(marked.value("index").toInt(), 1);
        QCOMPARE(marked.value("id").toInteger(), 2);
        QCOMPARE(marked.value("date").toString(), QStringLiteral("Wed 2026-12-02"));
        QCOMPARE(marked.value("seconds").toInteger(), 2530);
        QCOMPARE(marked.value("text").toString(), QStringLiteral("00:42:10"));
        QCOMPARE(marked.value("off_median_s").toInteger(), 130);
        QVERIFY(marked.value("marked").toBool());
        QCOMPARE(series[1].toObject().value("kind").toString(), QStringLiteral("interval"));

        // A copy, since the fixture hands out a const overview.
        HistoryOverview unscheduled = *three_evenings();
        unscheduled.settings.curtain_time.reset();
        // The lateness is stored in the overview as a value of its own, so clearing the curtain
        // time does not clear it.
        unscheduled.performances[0].late_seconds.reset();
        const QJsonObject plain = QJsonDocument::fromJson(web_history_json(unscheduled)).object();
        // isNull() is false for a missing field, so this also proves that late_s is there and
        // holds null.
        QVERIFY(plain.value("performances").toArray()[0].toObject().value("late_s").isNull());
        QCOMPARE(plain.value("curtain_time").toString(), QString());
    }

    // The operator's names reach the JSON as text, whatever they hold.
    void names_are_text()
    {
        HistoryOverview overview = *three_evenings();
        // Quotes, a line break and a backslash need escaping in JSON, the angle brackets matter to
        // HTML, and the last two characters are outside ASCII. The name is compared after parsing,
        // so the form of the escapes is left open.
        overview.performances[0].acts[0].name = QStringLiteral("\"Act\" <One>\n\\ é ♪");
        const QJsonObject history = QJsonDocument::fromJson(web_history_json(overview)).object();
        QCOMPARE(history.value("performances")
                     .toArray()[0]
                     .toObject()
                     .value("acts")
                     .toArray()[0]
                     .toObject()
                     .value("name")
                     .toString(),
                 overview.performances[0].acts[0].name);
    }

    // The rules the rows pin down: gzip counts by its whole name in either case, a weight of zero
    // refuses it, and "*" stands for it unless gzip is named itself.
    void accept_encoding_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("gzip");
        QTest::newRow("none") << QByteArray() << false;
        QTest::newRow("a browser's") << QByteArray("gzip, deflate, br, zstd") << true;
        QTest::newRow("upper case") << QByteArray("GZIP") << true;
        QTest::newRow("x-gzip") << QByteArray("x-gzip") << true;
        // Any weight above zero will do; that br is preferred makes no difference.
        QTest::newRow("weighted") << QByteArray("br;q=1.0, gzip;q=0.5") << true;
        QTest::newRow("refused") << QByteArray("gzip;q=0, deflate") << false;
        QTest::newRow("refused, spaced") << QByteArray("gzip ; q=0.000") << false;
        QTest::newRow("any") << QByteArray("*") << true;
        // The entry naming gzip wins over "*", even though it comes after it.
        QTest::newRow("any but gzip") << QByteArray("*, gzip;q=0") << false;
        QTest::newRow("any, refused") << QByteArray("*;q=0") << false;
        QTest::newRow("identity") << QByteArray("identity") << false;
        QTest::newRow("a longer name") << QByteArray("gzipped") << false;
    }
    void accept_encoding()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, gzip);
        QCOMPARE(accepts_gzip(header), gzip);
    }

    void gzip_round_trip()
    {
        const QByteArray json = web_history_json(*evenings(20));
        const QByteArray packed = gzip_compressed(json);
        QVERIFY(packed.startsWith("\x1f\x8b\x08")); // a gzip member, deflate
        QCOMPARE(gzip_uncompressed(packed), json);
        // An empty text survives the round trip, but gzip_uncompressed() also returns an empty
        // array for bad input, so its result alone does not tell the two apart.
        QCOMPARE(gzip_uncompressed(gzip_compressed(QByteArray())), QByteArray());
        // A gzip member ends in an 8-byte trailer of checksum and length, so dropping 9 bytes
        // takes the trailer and the last byte of the packed data.
        QVERIFY(gzip_uncompressed(packed.chopped(9)).isEmpty()); // cut short
        QVERIFY(gzip_uncompressed(json).isEmpty());
    }

    // Asks for the same large history plain, packed and with gzip refused, then checks that the
    // ETags of the two forms are told apart yet both count as current.
    void a_long_history_goes_compressed()
    {
        WebViewServer server;
        server.start(WebViewSettings{true, free_tcp_port(), false});
        // start() does not wait for the server to listen, so the port is read from the status
        // after it says Running.
        QVERIFY(QTest::qWaitFor(
            [&] { return server.status().state == WebViewStatus::State::Running; }, 10000));
        const auto port = static_cast<quint16>(server.status().port);
        const auto history = evenings(1000);
        server.publish_history(history);
        const QByteArray json = web_history_json(*history);

        const auto [plain_head, plain_body] = head_and_body(raw_http(port, history_request({})));
        QCOMPARE(plain_body, json);
        QVERIFY(!plain_head.contains("content-encoding"));
        // Vary is expected on the plain answer too, so that a cache does not give one client the
        // form meant for another.
        QVERIFY(plain_head.contains("\r\nvary: accept-encoding"));

        const auto [head, body] = head_and_body(
            raw_http(port, history_request("Accept-Encoding: gzip, deflate, br\r\n")));
        QVERIFY(head.contains("\r\ncontent-encoding: gzip"));
        // The length is that of the packed body. The line end in the search keeps a longer number
        // with the same first digits from matching.
        QVERIFY(head.contains("\r\ncontent-length: " + QByteArray::number(body.size()) + "\r\n"));
        QVERIFY(head.contains("\r\nvary: accept-encoding"));
        QCOMPARE(gzip_uncompressed(body), json);
        qInfo("/history.json at 1,000 performances: %lld bytes, %lld gzip-compressed",
              static_cast<long long>(json.size()), static_cast<long long>(body.size()));
        // The packed form has to be less than a fifth of the plain one.
        QVERIFY2(body.size() * 5 < json.size(), qPrintable(QString::number(body.size())));

        // Each form has its ETag, and either one is the current history.
        const qsizetype at = head.indexOf("\r\netag: ") + 8;
        // The 8 added above is the length of "\r\netag: ", so `at` is the opening quote and the
        // cut runs to the end of that header line.
        const QByteArray gzip_etag = head.mid(at, head.indexOf("\r\n", at) - at);
        QVERIFY2(gzip_etag.endsWith("-gzip\""), gzip_etag.constData());
        QVERIFY(!plain_head.contains(gzip_etag));
        // Chopping 6 characters removes the ending -gzip and its closing quote, and the quote is
        // then put back: the plain tag is the gzip tag without that ending.
        QVERIFY(plain_head.contains("etag: " + gzip_etag.chopped(6) + "\""));
        const QByteArray unchanged = raw_http(
            port, history_request("Accept-Encoding: gzip\r\nIf-None-Match: " + gzip_etag + "\r\n"));
        QCOMPARE(raw_status(unchanged), 304);
        // The gzip tag is accepted even from a request that does not take gzip, since it names the
        // same history.
        QCOMPARE(
            raw_status(raw_http(port, history_request("If-None-Match: " + gzip_etag + "\r\n"))),
            304);
        // A client that takes gzip but refuses it here gets the JSON as it is.
        const auto [refused_head, refused_body] =
            head_and_body(raw_http(port, history_request("Accept-Encoding: br, gzip;q=0\r\n")));
        QCOMPARE(refused_body, json);
        QVERIFY(!refused_head.contains("content-encoding"));
    }

    void served_read_only_with_an_etag()
    {
        WebViewServer server;
        WebViewSettings settings{true, free_tcp_port(), false};
        server.start(settings);
        QVERIFY(QTest::qWaitFor(
            [&] { return server.status().state == WebViewStatus::State::Running; }, 10000));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.status().port);

        const HttpReply page = http_get(base + QStringLiteral("/history"));
        QCOMPARE(page.status, 200);
        QCOMPARE(page.content_type, QByteArray("text/html; charset=utf-8"));
        QCOMPARE(page.body, page_source_file(QStringLiteral("history.html")));
        QCOMPARE(http_get(base + QStringLiteral("/history.js")).body,
                 page_source_file(QStringLiteral("history.js")));

        // Before the window hands one over the history is still being read:
        // not an empty list, but "ask again".
        const Reply unread = get(base + QStringLiteral("/history.json"));
        QCOMPARE(unread.status, 503);
        // Asked again as raw text because Reply does not keep the Retry-After header.
        const QByteArray waiting =
            raw_http(static_cast<quint16>(server.status().port),
                     "GET /history.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QCOMPARE(raw_status(waiting), 503);
        QVERIFY(waiting.toLower().contains("\r\nretry-after: 1\r\n"));

        server.publish_history(three_evenings());
        const Reply first = get(base + QStringLiteral("/history.json"));
        QCOMPARE(first.status, 200);
        // The client has unpacked the gzip form by now, so the body can be compared with the plain
        // JSON.
        QCOMPARE(first.body, web_history_json(*three_evenings()));
        QVERIFY(!first.etag.isEmpty());

        // The same again: 304 and no body; after the next publish, the new one.
        const Reply unchanged = get(base + QStringLiteral("/history.json"), first.etag);
        QCOMPARE(unchanged.status, 304);
        QVERIFY(unchanged.body.isEmpty());
        QCOMPARE(unchanged.etag, first.etag);
        // A tag that is not the current one gets the whole history, not a 304.
        const Reply older = get(base + QStringLiteral("/history.json"), "\"history-1\"");
        QCOMPARE(older.status, 200);

        auto fewer = std::make_shared<HistoryOverview>(*three_evenings());
        // The list runs from the newest, so this drops the oldest evening. The copy is not const
        // so that it can be changed before it is published.
        fewer->performances.pop_back();
        server.publish_history(fewer);
        // The old tag is sent on purpose: after a new publish it has to bring the new body.
        const Reply changed = get(base + QStringLiteral("/history.json"), first.etag);
        QCOMPARE(changed.status, 200);
        QVERIFY(changed.etag != first.etag);
        QCOMPARE(
            QJsonDocument::fromJson(changed.body).object().value("performances").toArray().size(),
            2);

        // Read-only: nothing but GET and HEAD.
        for (const QByteArray &verb :
             {QByteArray("POST"), QByteArray("DELETE"), QByteArray("PUT")}) {
            const HttpReply refused =
                http_request(verb, base + QStringLiteral("/history.json"), "{}");
            QCOMPARE(refused.status, 405);
            QCOMPARE(refused.allow, QByteArray("GET, HEAD"));
        }
        const QByteArray head =
            raw_http(static_cast<quint16>(server.status().port),
                     "HEAD /history.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QCOMPARE(raw_status(head), 200);
        // The answer to HEAD stops at the blank line, with no body after it.
        QVERIFY(head.endsWith("\r\n\r\n"));
        // (Qt's client took the gzip form; this request asked for none.)
        QVERIFY(changed.etag.endsWith("-gzip\""));
        // Both sides are lowered before comparing, and the -gzip ending is taken off as above,
        // because this answer carries the plain tag.
        QVERIFY(head.toLower().contains("etag: " + changed.etag.chopped(6).toLower() + '"'));

        // Another run of the program (a server of its own) names the same
        // history otherwise: a page open across a restart gets the new list.
        WebViewServer next;
        next.start(WebViewSettings{true, free_tcp_port(), false});
        QVERIFY(QTest::qWaitFor(
            [&] { return next.status().state == WebViewStatus::State::Running; }, 10000));
        // The same evenings, and the first publish on this server as they were on the other, so
        // neither the content nor the count of publishes can be all that makes the tag.
        next.publish_history(three_evenings());
        const Reply restarted = get(
            QStringLiteral("http://127.0.0.1:%1/history.json").arg(next.status().port), first.etag);
        QCOMPARE(restarted.status, 200);
        QVERIFY(restarted.etag != first.etag);
    }
};

// A Q_OBJECT class defined in a .cpp file needs moc's output included after it, or the program
// does not link.
CORVANE_TEST_MAIN_CORE(TestWebHistory)

#include "test_web_history.moc"
