// The web view's server, running on its own thread, against real clients on
// loopback: a proper HTTP client, raw bytes, and pages' WebSockets.

#include "web/web_view_server.h"

#include "support/test_env.h"
#include "support/web_client.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>

#include <memory>

using namespace corvane;
using namespace corvane::test;

namespace {

// A server listening on 127.0.0.1 at a free port. Hundreds of these tests'
// pages open at once from this one address (a browser opens one at a time),
// so its limits per address are those of the whole. The pages here that
// stop reading for a while must not be closed for it: that rule has its
// own tests (test_web_view_hostile).
WebViewLimits one_address_limits()
{
    // Starts from the default limits, so only the three set below differ from them.
    WebViewLimits limits;
    limits.max_per_address = limits.max_connections;
    limits.max_viewers_per_address = limits.max_viewers;
    // Two minutes outlasts the longest single wait in these tests, the 60 s for a full house. The
    // test of a viewer stuck for long still expects its close within 30 s, so it does not rest on
    // this limit.
    limits.stall_ms = 120000;
    return limits;
}

// Starts the server in the constructor and waits until it serves, so a test can connect at once. A
// failed start does not stop the test here: it leaves running false, which init() checks.
struct RunningServer
{
    RunningServer() : server(one_address_limits())
    {
        WebViewSettings settings;
        settings.enabled = true;
        settings.port = free_tcp_port();
        settings.all_interfaces = false;
        server.start(settings);
        // The wait runs this thread's event loop while it polls the status, since the start
        // finishes on the server's own thread. After 10 s it gives up and returns false.
        running = QTest::qWaitFor(
            [this] { return server.status().state == WebViewStatus::State::Running; }, 10000);
        // The port comes from the server's own status, not from the settings, so the URLs below
        // name the port it reports.
        port = static_cast<quint16>(server.status().port);
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }
    QString live() const { return QStringLiteral("ws://127.0.0.1:%1/live").arg(port); }

    WebViewServer server;
    bool running = false;
    quint16 port = 0;
};

// Builds a snapshot whose rows all carry the same text, padded with text_size letters to make
// states as large as a test needs. For example, ("Marker 7 ", 8, 1200) gives eight rows of 1209
// characters each. The result is const, so a test that wants to change one must copy it first.
std::shared_ptr<const ShowSnapshot> snapshot_with(const QString &event, int rows = 1,
                                                  int text_size = 0)
{
    auto snapshot = std::make_shared<ShowSnapshot>();
    snapshot->running = true;
    // The half second is there to be dropped: pages must show 00:01:01 for 61.5 s.
    snapshot->timer_seconds = 61.5;
    snapshot->at_ms = 1765738800000;
    snapshot->row_count = rows;
    for (int i = 0; i < rows; ++i)
        snapshot->rows.push_back(SnapshotRow{event + QString(text_size, QLatin1Char('x')),
                                             "19:30:00", "00:01:01", "OSC", "marker"});
    return snapshot;
}

// Gives an empty string for a message without rows, such as a heartbeat or the empty object of a
// wait that ran out. Such a message therefore never matches a marker.
QString last_event(const QJsonObject &state)
{
    const QJsonArray rows = state.value("rows").toArray();
    return rows.isEmpty() ? QString() : rows.last().toObject().value("event").toString();
}

} // namespace

// Qt Test calls a slot ending in _data first, then runs the test of the same name once for each of
// its rows. init() and cleanup() go around every such run, so each row has a server of its own.
class TestWebViewServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // With a new server each time, no viewers or snapshots are left from an earlier test, and
        // the exact viewer counts below can hold.
        _server = std::make_unique<RunningServer>();
        QVERIFY(_server->running);
    }
    void cleanup() { _server.reset(); }

    void serves_the_pages_and_the_state_data();
    void serves_the_pages_and_the_state();
    void head_gives_headers_alone();
    void other_methods_are_refused_data();
    void other_methods_are_refused();
    void no_path_reaches_the_file_system_data();
    void no_path_reaches_the_file_system();
    void malformed_requests_are_answered_data();
    void malformed_requests_are_answered();
    void live_state_on_connect_and_after_each_snapshot();
    void a_burst_of_snapshots_ends_on_the_newest();
    void a_whole_log_page_gets_the_log_then_the_rows_added();
    void pages_may_ask_the_time_and_nothing_else();
    void other_upgrade_paths_are_closed();
    void heartbeat_every_five_seconds();
    void a_stuck_viewer_delays_nobody();
    void a_viewer_stuck_for_long_is_let_go();
    void a_full_house_gives_its_oldest_page_to_a_new_one();
    void pages_that_leave_give_their_place_back();
    void stop_closes_the_pages_and_frees_the_port();
    void a_taken_port_is_reported_plainly();

private:
    std::unique_ptr<RunningServer> _server;
};

// The file column names the page source whose bytes the reply must equal.
void TestWebViewServer::serves_the_pages_and_the_state_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("full view") << "/"
                               << "index.html" << QByteArray("text/html; charset=utf-8");
    QTest::newRow("timer alone") << "/timer"
                                 << "timer.html" << QByteArray("text/html; charset=utf-8");
    QTest::newRow("style") << "/view.css"
                           << "view.css" << QByteArray("text/css; charset=utf-8");
    QTest::newRow("script") << "/view.js"
                            << "view.js" << QByteArray("text/javascript; charset=utf-8");
    // Whatever follows the question mark must play no part in choosing the file, so this row
    // expects the same reply as the plain /view.css.
    QTest::newRow("a query is no path") << "/view.css?../../etc/passwd"
                                        << "view.css" << QByteArray("text/css; charset=utf-8");
}

void TestWebViewServer::serves_the_pages_and_the_state()
{
    QFETCH(QString, path);
    QFETCH(QString, file);
    QFETCH(QByteArray, type);
    const HttpReply reply = http_get(_server->url(path));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.content_type, type);
    QCOMPARE(reply.cache_control, QByteArray("no-cache"));
    QCOMPARE(reply.body, page_source_file(file));

    // There is no wait between publishing and asking: a request made once publish() has returned
    // must already see that snapshot, although another thread answers it.
    _server->server.publish(snapshot_with(QStringLiteral("Marker 1")));
    const QJsonObject state =
        QJsonDocument::fromJson(http_get(_server->url("/state")).body).object();
    QCOMPARE(state.value("type").toString(), QStringLiteral("state"));
    QCOMPARE(last_event(state), QStringLiteral("Marker 1"));
}

void TestWebViewServer::head_gives_headers_alone()
{
    const QByteArray answer =
        raw_http(_server->port, "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QCOMPARE(raw_status(answer), 200);
    // A HEAD reply must announce the length that the page itself has, although no body follows.
    QVERIFY(answer.contains("Content-Length: " +
                            QByteArray::number(page_source_file("index.html").size())));
    QVERIFY(answer.endsWith("\r\n\r\n")); // no body
    // The connection still serves the next request.
    QCOMPARE(http_get(_server->url("/")).status, 200);
}

// A known path with a wrong method gets 405, an unknown path gets 404 whatever the method. So POST
// /start is 404: the path is judged before the method.
void TestWebViewServer::other_methods_are_refused_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("POST state") << QByteArray("POST") << "/state" << 405;
    QTest::newRow("PUT page") << QByteArray("PUT") << "/" << 405;
    QTest::newRow("DELETE script") << QByteArray("DELETE") << "/view.js" << 405;
    QTest::newRow("PATCH timer") << QByteArray("PATCH") << "/timer" << 405;
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << "/" << 405;
    QTest::newRow("POST elsewhere") << QByteArray("POST") << "/start" << 404;
}

void TestWebViewServer::other_methods_are_refused()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(int, status);
    // The body looks like a command, so that the refusal is tested with something to act on.
    const HttpReply reply = http_request(verb, _server->url(path), "{\"type\":\"start\"}");
    QCOMPARE(reply.status, status);
    // HTTP requires a 405 reply to list the allowed methods; a 404 has none to list.
    if (status == 405)
        QCOMPARE(reply.allow, QByteArray("GET, HEAD"));
}

void TestWebViewServer::no_path_reaches_the_file_system_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("up") << QByteArray("/../../../../etc/passwd");
    QTest::newRow("encoded up") << QByteArray("/%2e%2e/%2e%2e/etc/passwd");
    QTest::newRow("encoded slash") << QByteArray("/..%2f..%2fetc%2fpasswd");
    QTest::newRow("absolute") << QByteArray("/etc/passwd");
    QTest::newRow("double slash") << QByteArray("//etc/passwd");
    QTest::newRow("source file") << QByteArray("/web/page/index.html");
    QTest::newRow("resource") << QByteArray("/:/web/index.html");
    QTest::newRow("absolute URI") << QByteArray("file:///etc/passwd");
    QTest::newRow("unknown") << QByteArray("/nope");
    QTest::newRow("query after unknown") << QByteArray("/nope?file=/etc/passwd");
}

void TestWebViewServer::no_path_reaches_the_file_system()
{
    QFETCH(QByteArray, target);
    // The target is put on the wire as written. A proper client may fold the dot segments away
    // before sending, and the server would then never see them.
    const QByteArray answer =
        raw_http(_server->port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QCOMPARE(raw_status(answer), 404);
    // Pins the whole body to one fixed text, so the reply can neither repeat the path asked for
    // nor hold part of a file.
    QVERIFY(answer.endsWith("\r\n\r\nNot found\n"));
    QVERIFY(!answer.contains("root:"));
}

void TestWebViewServer::malformed_requests_are_answered_data()
{
    // What is no request gets 400; what is read leniently (any word for a
    // method, any byte in a target) gets the answer for what was read.
    // Either way the server goes on serving.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::newRow("no request line") << QByteArray("GARBAGE\r\n\r\n") << 400;
    // The length is given because the data begins with a zero byte; without it QByteArray would
    // stop there and the request would be empty.
    QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff\r\n\r\n", 8) << 400;
    QTest::newRow("bad version") << QByteArray("GET / HTTP/9x\r\n\r\n") << 400;
    QTest::newRow("no target") << QByteArray("GET\r\n\r\n") << 400;
    // The path is a known one, so an odd word for a method ends as 405, just as POST does.
    QTest::newRow("unknown method")
        << QByteArray("G@T / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 405;
    QTest::newRow("control character in target")
        << QByteArray("GET /\x01 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 404;
}

void TestWebViewServer::malformed_requests_are_answered()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QCOMPARE(raw_status(raw_http(_server->port, request)), status);
    // An ordinary request afterwards shows that the bad one did not take the server down.
    QCOMPARE(http_get(_server->url("/")).status, 200);
}

void TestWebViewServer::live_state_on_connect_and_after_each_snapshot()
{
    _server->server.publish(snapshot_with(QStringLiteral("Start")));
    // Connects after the snapshot is published, so the first state must come from what the server
    // kept, not from a change.
    LiveClient page(_server->live());
    const QJsonObject first = page.wait_for_state();
    QCOMPARE(last_event(first), QStringLiteral("Start"));
    QVERIFY(QTest::qWaitFor([this] { return _server->server.viewer_count() == 1; }));

    _server->server.publish(snapshot_with(QStringLiteral("Marker 1")));
    // Looks only past the messages already held; otherwise the first state would be found again
    // and taken for the change.
    const QJsonObject change = page.wait_for_state(page.messages.size());
    QCOMPARE(last_event(change), QStringLiteral("Marker 1"));
    // One snapshot published to an idle page raises the number by exactly one.
    QCOMPARE(change.value("seq").toInteger(), first.value("seq").toInteger() + 1);
    QCOMPARE(change.value("running").toBool(), true);
    QCOMPARE(change.value("timer_text").toString(), QStringLiteral("00:01:01"));
}

void TestWebViewServer::a_burst_of_snapshots_ends_on_the_newest()
{
    LiveClient page(_server->live());
    // Nothing has been published yet, and still a page gets a state on connecting. Waiting for it
    // makes sure the page is live before the burst starts.
    QVERIFY(!page.wait_for_state().isEmpty());
    for (int i = 1; i <= 500; ++i)
        _server->server.publish(snapshot_with(QStringLiteral("Marker %1").arg(i)));
    // The server may skip states in between; only the last of the 500 must arrive.
    const QJsonObject last = page.wait_for(
        [](const QJsonObject &m) { return last_event(m) == QLatin1String("Marker 500"); });
    QVERIFY(!last.isEmpty());
    // Sequence numbers only rise.
    qint64 seq = -1;
    for (const QJsonObject &m : page.messages) {
        if (m.value("type") != QLatin1String("state"))
            continue;
        // Gaps are allowed, repeats are not: 1, 2, 500 passes and 1, 2, 2 fails.
        QVERIFY(m.value("seq").toInteger() > seq);
        seq = m.value("seq").toInteger();
    }
}

void TestWebViewServer::a_whole_log_page_gets_the_log_then_the_rows_added()
{
    // Each call builds new rows, so two logs with equal beginnings share no storage. An added row
    // has to be recognised from the contents.
    const auto log_of = [](std::initializer_list<const char *> events) {
        auto rows = std::make_shared<std::vector<SnapshotRow>>();
        for (const char *event : events)
            rows->push_back(
                SnapshotRow{QString::fromUtf8(event), "19:30:00", "00:01:01", "OSC", "marker"});
        return SnapshotLog(std::move(rows));
    };
    const auto with_log = [](const SnapshotLog &log) {
        // Copies, because snapshot_with() hands out a const snapshot. The rows of the state stay
        // the same in every snapshot made here, so only the log changes from one to the next.
        auto snapshot = std::make_shared<ShowSnapshot>(*snapshot_with(QStringLiteral("x")));
        snapshot->log = log;
        return std::shared_ptr<const ShowSnapshot>(std::move(snapshot));
    };
    const auto events = [](const QJsonObject &log) {
        QStringList names;
        for (const QJsonValue &row : log.value("rows").toArray())
            names.append(row.toObject().value("event").toString());
        return names;
    };
    const auto is_log = [](const QJsonObject &m) {
        return m.value("type") == QLatin1String("log");
    };

    _server->server.publish(with_log(log_of({"Start", "Cue 1", "Cue 2"})));
    LiveClient whole(_server->live() + QStringLiteral("?log=all"));
    LiveClient plain(_server->live());
    const QJsonObject first = whole.wait_for(is_log);
    QCOMPARE(first.value("replace").toBool(), true);
    // from is the index of the first row sent and count is the length of the whole log. Here that
    // is 0 and 3; after one row is added it is 3 and 4, with a single row in the frame.
    QCOMPARE(first.value("from").toInteger(), 0);
    QCOMPARE(first.value("count").toInteger(), 3);
    QCOMPARE(events(first), QStringList({"Start", "Cue 1", "Cue 2"}));
    QVERIFY(!whole.wait_for_state().isEmpty());
    QVERIFY(!plain.wait_for_state().isEmpty());

    // A row added: only that row, after the three the page has.
    _server->server.publish(with_log(log_of({"Start", "Cue 1", "Cue 2", "Cue 3"})));
    const QJsonObject added = whole.wait_for(is_log, whole.messages.size());
    QCOMPARE(added.value("replace").toBool(), false);
    QCOMPARE(added.value("from").toInteger(), 3);
    QCOMPARE(added.value("count").toInteger(), 4);
    QCOMPARE(events(added), QStringList({"Cue 3"}));

    // A row renamed: the whole log again.
    const SnapshotLog renamed_log = log_of({"Start", "Renamed", "Cue 2", "Cue 3"});
    _server->server.publish(with_log(renamed_log));
    const QJsonObject renamed = whole.wait_for(is_log, whole.messages.size());
    // An addition can only put rows after those the page has, so a change in the second row has to
    // replace everything.
    QCOMPARE(renamed.value("replace").toBool(), true);
    QCOMPARE(events(renamed), QStringList({"Start", "Renamed", "Cue 2", "Cue 3"}));

    // A change that leaves the log as it is brings a state alone; the page
    // without ?log=all never gets a log frame.
    const qsizetype before = whole.messages.size();
    // Built on the same log as the snapshot before, so that running is the only thing that
    // differs.
    auto stopped = std::make_shared<ShowSnapshot>(*with_log(renamed_log));
    stopped->running = false;
    _server->server.publish(std::move(stopped));
    // A message without a running field yields an undefined value, which is not equal to false.
    // Log and heartbeat frames therefore cannot end this wait.
    QVERIFY(
        !whole.wait_for([](const QJsonObject &m) { return m.value("running") == false; }, before)
             .isEmpty());
    for (qsizetype i = before; i < whole.messages.size(); ++i)
        QVERIFY(!is_log(whole.messages[i]));
    QVERIFY(!plain.wait_for([](const QJsonObject &m) { return m.value("running") == false; })
                 .isEmpty());
    // Messages on one WebSocket arrive in order, so once the stopped state is here, a log frame
    // sent before it would be in the list too.
    for (const QJsonObject &m : plain.messages)
        QVERIFY(!is_log(m));
}

void TestWebViewServer::pages_may_ask_the_time_and_nothing_else()
{
    LiveClient page(_server->live());
    const QJsonObject first = page.wait_for_state();
    QVERIFY(!first.isEmpty());
    page.socket.sendTextMessage(QStringLiteral("{\"type\":\"start\"}"));
    page.socket.sendTextMessage(QStringLiteral("{\"type\":\"mark\",\"name\":\"x\"}"));
    // The explicit length keeps the zero byte and what follows it.
    page.socket.sendBinaryMessage(QByteArray("\x00\xff", 2));
    // Sent last on purpose: messages are read in order, so the answer to this one shows that the
    // three before it have been dealt with.
    page.socket.sendTextMessage(QStringLiteral("{\"type\":\"time\",\"client_ms\":42}"));
    const QJsonObject time = page.wait_for(
        [](const QJsonObject &m) { return m.value("type") == QLatin1String("time"); });
    QCOMPARE(time.value("client_ms").toInteger(), 42);
    QVERIFY(time.value("server_ms").toInteger() > 0);
    // Nothing else came back: no state changed.
    for (const QJsonObject &m : page.messages)
        QVERIFY(m.value("type") != QLatin1String("state") || m == first);
    QVERIFY(!page.closed);

    // A message larger than any page sends ends that page's connection.
    page.socket.sendTextMessage(QString(100000, QLatin1Char('x')));
    QVERIFY(page.wait_closed());
    QCOMPARE(http_get(_server->url("/")).status, 200);
}

void TestWebViewServer::other_upgrade_paths_are_closed()
{
    // The first two paths are served over plain HTTP but must not open a WebSocket, and /live/x
    // checks that /live is matched whole, not as a prefix.
    for (const QString &path : {QStringLiteral("/"), QStringLiteral("/state"),
                                QStringLiteral("/live/x"), QStringLiteral("/nope")}) {
        LiveClient page(QStringLiteral("ws://127.0.0.1:%1%2").arg(_server->port).arg(path));
        QVERIFY2(page.wait_closed(), qPrintable(path));
        // Searches from the first message and allows no time, since nothing more can come after
        // the close.
        QVERIFY(page.wait_for_state(0, 0).isEmpty());
    }
    QCOMPARE(_server->server.viewer_count(), 0);
}

void TestWebViewServer::heartbeat_every_five_seconds()
{
    LiveClient page(_server->live());
    QVERIFY(!page.wait_for_state().isEmpty());
    // Nothing is published here, so the beat must come from the clock alone. The 8 s leave three
    // to spare over the five-second interval.
    const QJsonObject beat = page.wait_for(
        [](const QJsonObject &m) { return m.value("type") == QLatin1String("heartbeat"); }, 0,
        8000);
    QVERIFY(!beat.isEmpty());
    QVERIFY(beat.value("server_ms").toInteger() > 0);
}

void TestWebViewServer::a_stuck_viewer_delays_nobody()
{
    // A page that stops reading: a WebSocket opened by hand whose bytes are
    // never read, with a small receive buffer.
    QTcpSocket stuck;
    stuck.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    stuck.connectToHost(QHostAddress::LocalHost, _server->port);
    QVERIFY(stuck.waitForConnected(5000));
    stuck.write(
        "GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QVERIFY(stuck.waitForBytesWritten(5000));
    QVERIFY(QTest::qWaitFor([this] { return _server->server.viewer_count() == 1; }, 10000));
    stuck.setReadBufferSize(1); // Qt reads no more than this ahead

    LiveClient page(_server->live());
    QVERIFY(!page.wait_for_state().isEmpty());

    // About 40 MB of states, far more than the loopback buffers hold.
    constexpr int SNAPSHOTS = 4000;
    for (int i = 1; i <= SNAPSHOTS; ++i) {
        _server->server.publish(snapshot_with(QStringLiteral("Marker %1 ").arg(i), 8, 1200));
        // The reading page lives on this thread and receives only while events run. Without these
        // pauses it would fall behind as well and no longer stand for a healthy viewer.
        if (i % 50 == 0)
            QCoreApplication::processEvents();
    }
    const QJsonObject newest = page.wait_for([](const QJsonObject &m) {
        // Compares the beginning only, as 1200 filler letters follow the marker.
        return last_event(m).startsWith(QStringLiteral("Marker %1 ").arg(SNAPSHOTS));
    });
    QVERIFY(!newest.isEmpty());

    // The stuck page, reading again, gets what was buffered and then the
    // newest state, not every state it missed.
    stuck.setReadBufferSize(0);
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    const QByteArray newest_marker = QStringLiteral("Marker %1 ").arg(SNAPSHOTS).toUtf8();
    // The raw bytes can be searched directly: a server's WebSocket frames are not masked, and this
    // handshake offered no compression.
    while (clock.elapsed() < 20000 && !received.contains(newest_marker)) {
        QTest::qWait(10);
        received += stuck.readAll();
    }
    QVERIFY(received.contains(newest_marker));
    // Counts the filler letters alone: 4000 × 8 × 1200 is 38.4 million, so fewer than 9.6 million
    // bytes may reach the stuck page.
    const qint64 all_states = qint64(SNAPSHOTS) * 8 * 1200;
    QVERIFY2(received.size() < all_states / 4,
             qPrintable(QStringLiteral("%1 bytes reached the stuck page").arg(received.size())));
}

void TestWebViewServer::a_viewer_stuck_for_long_is_let_go()
{
    QTcpSocket stuck;
    stuck.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    stuck.connectToHost(QHostAddress::LocalHost, _server->port);
    QVERIFY(stuck.waitForConnected(5000));
    // Set before the handshake is sent, so this page hardly reads from the start. The count below
    // relies on the server's view, not on a reply read here.
    stuck.setReadBufferSize(1);
    stuck.write(
        "GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QVERIFY(QTest::qWaitFor([this] { return _server->server.viewer_count() == 1; }, 10000));
    LiveClient page(_server->live());
    QVERIFY(!page.wait_for_state().isEmpty());
    QVERIFY(QTest::qWaitFor([this] { return _server->server.viewer_count() == 2; }));

    // Enough states, each sent, to fill the loopback buffers and back its
    // connection up (about 16 MB); then nothing more.
    for (int i = 1; i <= 100; ++i) {
        _server->server.publish(snapshot_with(QStringLiteral("Marker %1 ").arg(i), 8, 20000));
        // A newer state may take the place of one not yet sent, so a burst without pauses could
        // leave too little queued to block the connection. The pause also lets the other page keep
        // reading.
        QTest::qWait(2);
    }
    // Closed within three heartbeats after 15 s of being stuck; the reading
    // page stays.
    QVERIFY(QTest::qWaitFor([this] { return _server->server.viewer_count() == 1; }, 30000));
    QVERIFY(!page.closed);
}

void TestWebViewServer::a_full_house_gives_its_oldest_page_to_a_new_one()
{
    std::vector<std::unique_ptr<LiveClient>> pages;
    for (int i = 0; i < MAX_WEB_VIEWERS; ++i)
        pages.push_back(std::make_unique<LiveClient>(_server->live()));
    // one_address_limits() makes the limit for one address equal to the whole, so these pages can
    // fill every place from loopback.
    QVERIFY(QTest::qWaitFor([this] { return _server->server.viewer_count() == MAX_WEB_VIEWERS; },
                            60000));
    for (const auto &page : pages)
        QVERIFY(!page->wait_for_state().isEmpty());
    // A new page is served; the oldest of the one address makes room.
    LiveClient extra(_server->live());
    QVERIFY(!extra.wait_for_state().isEmpty());
    // The pages were opened in the order of the vector, so its front is the oldest and its back
    // the newest.
    QVERIFY(pages.front()->wait_closed());
    // One left and one came, so the house is exactly full again.
    QCOMPARE(_server->server.viewer_count(), MAX_WEB_VIEWERS);
    QVERIFY(!pages.back()->closed);
    // Plain requests must still be answered while every viewer's place is taken.
    QCOMPARE(http_get(_server->url("/state")).status, 200);
}

void TestWebViewServer::pages_that_leave_give_their_place_back()
{
    // More pages over time than the server holds at once, half of them
    // closing properly and half vanishing.
    for (int round = 0; round < 4; ++round) {
        std::vector<std::unique_ptr<LiveClient>> pages;
        for (int i = 0; i < 200; ++i)
            pages.push_back(std::make_unique<LiveClient>(_server->live()));
        // Each page must receive a state, not merely connect; a place not given back in an earlier
        // round would show here as a page left waiting.
        for (const auto &page : pages)
            QVERIFY2(!page->wait_for_state().isEmpty(), qPrintable(QString::number(round)));
        for (std::size_t i = 0; i < pages.size(); ++i) {
            // Odd pages drop the connection without a closing handshake, even ones begin a proper
            // close.
            if (i % 2)
                pages[i]->socket.abort();
            else
                pages[i]->socket.close();
        }
        pages.clear();
        // Waits for exactly zero before the next round, so even one place that is never released
        // fails the test.
        QVERIFY(QTest::qWaitFor([this] { return _server->server.viewer_count() == 0; }, 20000));
    }
    QCOMPARE(http_get(_server->url("/")).status, 200);
}

void TestWebViewServer::stop_closes_the_pages_and_frees_the_port()
{
    LiveClient page(_server->live());
    QVERIFY(!page.wait_for_state().isEmpty());
    _server->server.stop();
    // Checked without waiting: the state must already be Off when stop() returns.
    QCOMPARE(_server->server.status().state, WebViewStatus::State::Off);
    QVERIFY(page.wait_closed());
    QVERIFY(QTest::qWaitFor(
        [this] {
            // The probe is destroyed at the end of each try, so a successful one gives the port
            // back for the restart below.
            QTcpServer probe;
            return probe.listen(QHostAddress::LocalHost, _server->port);
        },
        10000));
    // And it starts again.
    WebViewSettings settings;
    settings.enabled = true;
    // Uses the same port again, which also keeps the address from live() valid.
    settings.port = _server->port;
    settings.all_interfaces = false;
    _server->server.start(settings);
    QVERIFY(QTest::qWaitFor(
        [this] { return _server->server.status().state == WebViewStatus::State::Running; }));
    LiveClient again(_server->live());
    QVERIFY(!again.wait_for_state().isEmpty());
}

void TestWebViewServer::a_taken_port_is_reported_plainly()
{
    QTcpServer other;
    // Port 0 lets the system choose a free one, which stays occupied as long as other lives.
    QVERIFY(other.listen(QHostAddress::Any, 0));
    WebViewServer server;
    // Must be watching before start(), or the change to Starting would be missed in the count at
    // the end.
    QSignalSpy changes(&server, &WebViewServer::status_changed);
    WebViewSettings settings;
    settings.enabled = true;
    settings.port = other.serverPort();
    server.start(settings);
    // start() returns before the outcome is known; the failure to listen is reported later,
    // through the status.
    QCOMPARE(server.status().state, WebViewStatus::State::Starting);
    QVERIFY(QTest::qWaitFor(
        [&server] { return server.status().state == WebViewStatus::State::Failed; }));
    QCOMPARE(server.status().error,
             QStringLiteral("Port %1 is already in use by another program. Choose another port.")
                 .arg(other.serverPort()));
    QVERIFY(server.status().address.isEmpty());
    // An exact count, so a status reported twice or an extra state in between also fails.
    QCOMPARE(changes.count(), 2); // Starting, Failed
}

// The class with Q_OBJECT is defined in this source file, so the output of moc has to be included
// after it.
CORVANE_TEST_MAIN_CORE(TestWebViewServer)
#include "test_web_view_server.moc"
