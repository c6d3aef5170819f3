// What the web view reads of a request itself before Qt's server has it:
// where the head ends, the limits, the fields that decide whether it is
// served, the WebSocket opening's checks and the page's own origin; and the
// console's one line per cause.

#include "web/cause_lines.h"
#include "web/request_head.h"

#include "support/stdout_capture.h"
#include "support/test_env.h"

using namespace corvane;
using namespace corvane::test;

Q_DECLARE_METATYPE(HeadReading::State)

namespace {

// Small limits, so the tables stay readable.
RequestLimits small_limits()
{
    RequestLimits limits;
    limits.max_line = 40;
    limits.max_head = 120;
    limits.max_fields = 4;
    limits.max_body = 100;
    return limits;
}

RequestHead whole_head(const QByteArray &bytes)
{
    const HeadReading reading = read_request_head(bytes);
    if (reading.state != HeadReading::State::Complete)
        qWarning("not a whole head: %s", bytes.constData());
    return reading.head;
}

} // namespace

class TestRequestHead : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void where_a_head_ends_data();
    void where_a_head_ends();
    void fields_read_as_qt_reads_them();
    void what_is_refused_whole_data();
    void what_is_refused_whole();
    void which_websocket_openings_may_open_data();
    void which_websocket_openings_may_open();
    void the_views_own_origin_data();
    void the_views_own_origin();
    void refusals_say_what_they_are_data();
    void refusals_say_what_they_are();
    void one_console_line_per_cause();
};

void TestRequestHead::where_a_head_ends_data()
{
    using State = HeadReading::State;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("size"); // of a whole head

    QTest::newRow("nothing") << QByteArray() << State::Incomplete << 0 << 0;
    QTest::newRow("white space only") << QByteArray("\r\n\r\n") << State::Incomplete << 0 << 0;
    QTest::newRow("a method") << QByteArray("GET") << State::Incomplete << 0 << 0;
    QTest::newRow("the request line")
        << QByteArray("GET / HTTP/1.1\r\n") << State::Incomplete << 0 << 0;
    QTest::newRow("a field line short of the end")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << State::Incomplete << 0 << 0;
    QTest::newRow("whole") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << State::Complete
                           << 0 << 27;
    QTest::newRow("whole, body after it")
        << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc")
        << State::Complete << 0 << 47;
    QTest::newRow("bare line feeds")
        << QByteArray("GET / HTTP/1.1\nHost: x\n\n") << State::Complete << 0 << 24;
    QTest::newRow("line ends left from a request before")
        << QByteArray("\r\n\r\nGET / HTTP/1.0\r\n\r\n") << State::Complete << 0 << 22;
    QTest::newRow("no fields, HTTP/1.0")
        << QByteArray("GET / HTTP/1.0\r\n\r\n") << State::Complete << 0 << 18;
    QTest::newRow("any word as a method")
        << QByteArray("G@T / HTTP/1.1\r\nHost: x\r\n\r\n") << State::Complete << 0 << 27;

    // Refused as soon as the bytes show it.
    QTest::newRow("binary") << QByteArray("\x00\x01\x02", 3) << State::Refused << 400 << 0;
    QTest::newRow("a TLS hello") << QByteArray::fromHex("160301020001") << State::Refused << 400
                                 << 0;
    QTest::newRow("a method longer than any") << QByteArray(33, 'A') << State::Refused << 400 << 0;
    QTest::newRow("a request line too long, still coming")
        << "GET /" + QByteArray(40, 'a') << State::Refused << 414 << 0;
    QTest::newRow("a request line too long") << "GET /" + QByteArray(30, 'a') + " HTTP/1.1\r\n"
                                             << State::Refused << 414 << 0;
    QTest::newRow("a field line too long, still coming")
        << "GET / HTTP/1.1\r\nX: " + QByteArray(40, 'a') << State::Refused << 431 << 0;
    QTest::newRow("a field line too long") << "GET / HTTP/1.1\r\nX: " + QByteArray(38, 'a') + "\r\n"
                                           << State::Refused << 431 << 0;
    QTest::newRow("too many field lines")
        << "GET / HTTP/1.1\r\n" + QByteArray("a: 1\r\n").repeated(5) << State::Refused << 431 << 0;
    QTest::newRow("as many field lines as allowed")
        << "GET / HTTP/1.1\r\n" + QByteArray("a: 1\r\n").repeated(4) + "\r\n"
        << State::Complete << 0 << 42;
    QTest::newRow("a head too large")
        << "GET / HTTP/1.1\r\n" + QByteArray("abcdefghij: 0123456789012345\r\n").repeated(4)
        << State::Refused << 431 << 0;
    QTest::newRow("white space beyond a line")
        << QByteArray(41, '\n') << State::Refused << 400 << 0;
    QTest::newRow("two words") << QByteArray("GET /\r\n\r\n") << State::Refused << 400 << 0;
    QTest::newRow("four words") << QByteArray("GET / HTTP/1.1 x\r\n\r\n") << State::Refused << 400
                                << 0;
    QTest::newRow("not HTTP") << QByteArray("GET / HTTQ/1.1\r\n\r\n") << State::Refused << 400 << 0;
    QTest::newRow("a version with letters")
        << QByteArray("GET / HTTP/9x\r\n\r\n") << State::Refused << 400 << 0;
    QTest::newRow("HTTP/2") << QByteArray("PRI * HTTP/2.0\r\n\r\n") << State::Refused << 505 << 0;
    QTest::newRow("a folded line")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n y\r\n\r\n") << State::Refused << 400 << 0;
    QTest::newRow("a line without a colon")
        << QByteArray("GET / HTTP/1.1\r\nHost x\r\n\r\n") << State::Refused << 400 << 0;
    QTest::newRow("a name that is no token")
        << QByteArray("GET / HTTP/1.1\r\nHo st: x\r\n\r\n") << State::Refused << 400 << 0;
    QTest::newRow("an empty name")
        << QByteArray("GET / HTTP/1.1\r\n: x\r\n\r\n") << State::Refused << 400 << 0;
}

void TestRequestHead::where_a_head_ends()
{
    QFETCH(QByteArray, bytes);
    QFETCH(HeadReading::State, state);
    QFETCH(int, status);
    QFETCH(int, size);
    const HeadReading reading = read_request_head(bytes, small_limits());
    QCOMPARE(reading.state, state);
    QCOMPARE(reading.status, status);
    if (state == HeadReading::State::Complete)
        QCOMPARE(reading.head.size, size);
}

void TestRequestHead::fields_read_as_qt_reads_them()
{
    const RequestHead head = whole_head("GET /live?x=%2F HTTP/1.1\r\n"
                                        "hOsT:  stage-pc:53080 \t\r\n"
                                        "Connection: keep-alive\r\n"
                                        "CONNECTION: Upgrade\r\n"
                                        "Upgrade: WebSocket\r\n"
                                        "Origin: http://stage-pc:53080\r\n"
                                        "Sec-WebSocket-Key: a2V5\r\n"
                                        "Sec-WebSocket-Version: 8, 13\r\n"
                                        "Content-Length: 0\r\n"
                                        "X-Other: ignored\r\n\r\n");
    QCOMPARE(head.method, QByteArray("GET"));
    QCOMPARE(head.target, QByteArray("/live?x=%2F"));
    QCOMPARE(head.path(), QStringLiteral("/live"));
    QCOMPARE(head.minor_version, 1);
    QCOMPARE(head.host.value, QByteArray("stage-pc:53080"));
    QCOMPARE(head.host.lines, 1);
    // Joined with ", ", as Qt's server joins a name's values.
    QCOMPARE(head.connection.value, QByteArray("keep-alive, Upgrade"));
    QCOMPARE(head.connection.lines, 2);
    QCOMPARE(head.upgrade.value, QByteArray("WebSocket"));
    QCOMPARE(head.origin.value, QByteArray("http://stage-pc:53080"));
    QCOMPARE(head.websocket_key.value, QByteArray("a2V5"));
    QCOMPARE(head.websocket_version.value, QByteArray("8, 13"));
    QCOMPARE(head.content_length, 0);
    QVERIFY(head.crlf);
    QVERIFY(head.opens_websocket());
    QVERIFY(head.keeps_alive());

    QVERIFY(!whole_head("GET / HTTP/1.1\r\nHost: x\r\nConnection: Close\r\n\r\n").keeps_alive());
    QVERIFY(!whole_head("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n").keeps_alive());
    QVERIFY(whole_head("GET / HTTP/1.1\r\nHost: x\r\nConnection: closed\r\n\r\n").keeps_alive());
    QVERIFY(!whole_head("GET / HTTP/1.1\nHost: x\n\n").crlf);
    // Upgrade to anything but a WebSocket is an ordinary request.
    QVERIFY(!whole_head("GET / HTTP/1.1\r\nHost: x\r\nConnection: upgrade\r\nUpgrade: h2c\r\n\r\n")
                 .opens_websocket());
    QCOMPARE(whole_head("POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n").content_length, 12);
}

void TestRequestHead::what_is_refused_whole_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::newRow("a page") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << 0;
    QTest::newRow("HEAD") << QByteArray("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n") << 0;
    QTest::newRow("HTTP/1.0 needs no Host") << QByteArray("GET / HTTP/1.0\r\n\r\n") << 0;
    QTest::newRow("an empty Host") << QByteArray("GET / HTTP/1.1\r\nHost:\r\n\r\n") << 0;
    QTest::newRow("a small body on POST")
        << QByteArray("POST /state HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n") << 0;
    QTest::newRow("a length of 0 on GET")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n") << 0;
    QTest::newRow("HTTP/1.1 without Host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("two Hosts") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n") << 400;
    QTest::newRow("a length that is no number")
        << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n") << 400;
    QTest::newRow("two lengths")
        << QByteArray(
               "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n")
        << 400;
    QTest::newRow("a length past any number")
        << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 9999999999999999999\r\n\r\n")
        << 400;
    QTest::newRow("a body on GET")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\n") << 400;
    QTest::newRow("a body on HEAD")
        << QByteArray("HEAD / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\n") << 400;
    QTest::newRow("chunks on GET")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n") << 400;
    QTest::newRow("chunks on POST")
        << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n") << 411;
    QTest::newRow("a body too large")
        << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 101\r\n\r\n") << 413;
    QTest::newRow("Expect: 100-continue")
        << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n"
                      "Expect: 100-continue\r\n\r\n")
        << 417;
    QTest::newRow("any Expect") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nExpect: x\r\n\r\n")
                                << 417;
}

void TestRequestHead::what_is_refused_whole()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QCOMPARE(request_refusal(whole_head(bytes), small_limits()), status);
}

void TestRequestHead::which_websocket_openings_may_open_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    const QByteArray good = "GET /live HTTP/1.1\r\nHost: stage-pc:53080\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n";
    const auto opening = [&good](const QByteArray &from, const QByteArray &to) {
        QByteArray bytes = good + "\r\n";
        return bytes.replace(from, to);
    };
    QTest::newRow("a page's opening") << good + "\r\n" << 0;
    QTest::newRow("from the view's own page") << good + "Origin: http://stage-pc:53080\r\n\r\n"
                                              << 0;
    QTest::newRow("another path beside /live") << opening("/live", "/track") << 0;
    QTest::newRow("a path that is none") << opening("/live", "/nope") << 404;
    QTest::newRow("a path below /live") << opening("/live", "/live/x") << 404;
    QTest::newRow("from another site") << good + "Origin: http://evil.example\r\n\r\n" << 403;
    QTest::newRow("two origins")
        << good + "Origin: http://stage-pc:53080\r\nOrigin: http://stage-pc:53080\r\n\r\n"
        << 403;
    QTest::newRow("no key") << opening("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", "")
                            << 400;
    QTest::newRow("an empty key") << opening("dGhlIHNhbXBsZSBub25jZQ==", "") << 400;
    QTest::newRow("two keys") << opening("Sec-WebSocket-Version",
                                         "Sec-WebSocket-Key: a\r\nSec-WebSocket-Version")
                              << 400;
    QTest::newRow("no version") << opening("Sec-WebSocket-Version: 13\r\n", "") << 400;
    QTest::newRow("a version that is no number") << opening("Version: 13", "Version: x") << 400;
    QTest::newRow("only an old version") << opening("Version: 13", "Version: 8") << 426;
    QTest::newRow("versions offered, 13 among them")
        << opening("Version: 13", "Version: 8, 13") << 0;
    QTest::newRow("POST") << opening("GET", "POST") << 400;
    QTest::newRow("HTTP/1.0") << opening("HTTP/1.1", "HTTP/1.0") << 400;
    QTest::newRow("bare line feeds") << QByteArray(good + "\r\n").replace("\r\n", "\n") << 400;
    QTest::newRow("Upgrade not among Connection's words")
        << opening("Connection: Upgrade", "Connection: upgraded") << 400;
    QTest::newRow("Connection in two lines")
        << opening("Connection: Upgrade", "Connection: keep-alive\r\nConnection: Upgrade") << 400;
    QTest::newRow("a user in the Host") << opening("Host: stage-pc", "Host: me@stage-pc") << 400;
}

void TestRequestHead::which_websocket_openings_may_open()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    const HeadReading reading = read_request_head(bytes);
    QCOMPARE(reading.state, HeadReading::State::Complete);
    const QList<QString> paths{QStringLiteral("/live"), QStringLiteral("/track")};
    QCOMPARE(websocket_refusal(reading.head, paths), status);
}

void TestRequestHead::the_views_own_origin_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("same");
    QTest::newRow("same host and port")
        << QByteArray("http://10.0.0.5:53080") << QByteArray("10.0.0.5:53080") << true;
    QTest::newRow("names in other capitals")
        << QByteArray("http://Stage-PC.local:53080") << QByteArray("stage-pc.LOCAL:53080") << true;
    QTest::newRow("the default port written once")
        << QByteArray("http://stage-pc") << QByteArray("stage-pc:80") << true;
    QTest::newRow("the default port written neither time")
        << QByteArray("http://stage-pc") << QByteArray("stage-pc") << true;
    QTest::newRow("https through a proxy")
        << QByteArray("https://show.example") << QByteArray("show.example") << true;
    QTest::newRow("IPv6") << QByteArray("http://[::1]:53080") << QByteArray("[::1]:53080") << true;
    QTest::newRow("other port") << QByteArray("http://10.0.0.5:8080")
                                << QByteArray("10.0.0.5:53080") << false;
    QTest::newRow("port written only in the Host")
        << QByteArray("http://10.0.0.5") << QByteArray("10.0.0.5:53080") << false;
    QTest::newRow("https's default is not http's")
        << QByteArray("https://stage-pc") << QByteArray("stage-pc:80") << false;
    QTest::newRow("other host") << QByteArray("http://evil.example:53080")
                                << QByteArray("10.0.0.5:53080") << false;
    QTest::newRow("a look-alike name") << QByteArray("http://10.0.0.5:53080.evil.example")
                                       << QByteArray("10.0.0.5:53080") << false;
    QTest::newRow("our name as a user") << QByteArray("http://10.0.0.5:53080@evil.example")
                                        << QByteArray("10.0.0.5:53080") << false;
    QTest::newRow("a path") << QByteArray("http://10.0.0.5:53080/") << QByteArray("10.0.0.5:53080")
                            << false;
    QTest::newRow("null") << QByteArray("null") << QByteArray("10.0.0.5:53080") << false;
    QTest::newRow("a file") << QByteArray("file://") << QByteArray("10.0.0.5:53080") << false;
    QTest::newRow("another scheme")
        << QByteArray("ws://10.0.0.5:53080") << QByteArray("10.0.0.5:53080") << false;
    QTest::newRow("no Host") << QByteArray("http://10.0.0.5:53080") << QByteArray() << false;
    QTest::newRow("a port that is no number")
        << QByteArray("http://10.0.0.5:x") << QByteArray("10.0.0.5:x") << false;
    QTest::newRow("two colons") << QByteArray("http://a:1:2") << QByteArray("a:1:2") << false;
}

void TestRequestHead::the_views_own_origin()
{
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, host);
    QFETCH(bool, same);
    QCOMPARE(same_origin(origin, host), same);
}

void TestRequestHead::refusals_say_what_they_are_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("status_line");
    QTest::newRow("400") << 400 << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("408") << 408 << QByteArray("HTTP/1.1 408 Request Timeout");
    QTest::newRow("413") << 413 << QByteArray("HTTP/1.1 413 Content Too Large");
    QTest::newRow("414") << 414 << QByteArray("HTTP/1.1 414 URI Too Long");
    QTest::newRow("426") << 426 << QByteArray("HTTP/1.1 426 Upgrade Required");
    QTest::newRow("431") << 431 << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
    QTest::newRow("503") << 503 << QByteArray("HTTP/1.1 503 Service Unavailable");
}

void TestRequestHead::refusals_say_what_they_are()
{
    QFETCH(int, status);
    QFETCH(QByteArray, status_line);
    const QByteArray answer = refusal_answer(status);
    QVERIFY(answer.startsWith(status_line + "\r\n"));
    QVERIFY(answer.contains("\r\nConnection: close\r\n"));
    const qsizetype end = answer.indexOf("\r\n\r\n") + 4;
    const QByteArray body = answer.mid(end);
    QCOMPARE(body, status_line.mid(9) + '\n');
    QVERIFY(answer.contains("\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"));
    QCOMPARE(answer.contains("\r\nSec-WebSocket-Version: 13\r\n"), status == 426);
    // To HEAD: the same head, no body.
    QCOMPARE(refusal_answer(status, true), answer.left(end));
}

void TestRequestHead::one_console_line_per_cause()
{
    qint64 now = 1000;
    CauseLines lines([&now] { return now; }, 60000);
    StdoutCapture console;
    lines.report("flood", "flood at A");
    lines.report("origin", "origin at B");
    for (int i = 0; i < 50; ++i) {
        now += 1000;
        lines.report("flood", "flood at C");
    }
    now = 1000 + 60000;
    lines.report("flood", "flood at D");
    lines.report("origin", "origin at E");
    now += 59999;
    lines.report("flood", "flood at F");
    const QString output = console.finish();
    QCOMPARE(output, QStringLiteral("flood at A\n"
                                    "origin at B\n"
                                    "flood at D (50 more since the last line about it)\n"
                                    "origin at E\n"));
}

CORVANE_TEST_MAIN_CORE(TestRequestHead)
#include "test_request_head.moc"
