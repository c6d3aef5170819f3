// The web view's server against careless and hostile clients, with real
// sockets on loopback (each address of 127.0.0.0/8 standing for a device of
// its own): connections that send half a request or nothing, requests that
// are abandoned half sent, many connections from one device or from many, a
// ping flood, requests the server will not read whole, pages of other sites,
// and what the console says about all of it. The server's times are
// shortened through its limits, so nothing here waits long.

#include "web/web_view_server.h"

#include "support/raw_socket.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"
#include "support/web_client.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QMutex>
#include <QSet>

#include <memory>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

// A server on 127.0.0.1 at a free port, with the given limits.
struct RunningView
{
    explicit RunningView(const WebViewLimits &limits,
                         const QStringList &allowed_hosts = QStringList())
        : server(limits)
    {
        server.set_allowed_hosts(allowed_hosts);
        WebViewSettings settings;
        settings.enabled = true;
        settings.port = free_tcp_port();
        settings.all_interfaces = false;
        server.start(settings);
        running = QTest::qWaitFor(
            [this] { return server.status().state == WebViewStatus::State::Running; }, 10000);
        port = static_cast<quint16>(server.status().port);
    }
    QString live(const QString &path = QStringLiteral("/live")) const
    {
        return QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path);
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(port); }

    WebViewServer server;
    bool running = false;
    quint16 port = 0;
};

// Times that never pass during a test.
WebViewLimits patient()
{
    WebViewLimits limits;
    limits.request_ms = 60000;
    limits.idle_ms = 60000;
    limits.linger_ms = 2000;
    return limits;
}

// Short times, for the tests of the times.
WebViewLimits hasty()
{
    WebViewLimits limits;
    limits.request_ms = 500;
    limits.idle_ms = 500;
    limits.linger_ms = 300;
    return limits;
}

const QByteArray KEY_FIELDS = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n";

// A WebSocket opening as a browser sends it, with `fields` added.
QByteArray upgrade_request(const QByteArray &path, const QByteArray &host,
                           const QByteArray &fields = KEY_FIELDS)
{
    return "GET " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + fields + "\r\n";
}

// A client's ping with 125 bytes (the most a control frame holds), masked
// with the key 0 (a client must mask; any key will do).
QByteArray ping_frame()
{
    QByteArray frame;
    frame.append(char(0x89));       // FIN, ping
    frame.append(char(0x80 | 125)); // masked, 125 bytes
    frame.append(4, '\0');
    frame.append(125, 'p');
    return frame;
}

// The start of a TLS 1.2 ClientHello, as a browser sends it to https:// on
// this port (no line feed in it).
QByteArray tls_client_hello()
{
    // Record: handshake, TLS 1.0, 512 bytes; ClientHello of 508 bytes, TLS 1.2.
    QByteArray hello = QByteArray::fromHex("1603010200"
                                           "010001fc0303");
    for (int i = 0; i < 32; ++i)
        hello.append(char(0x20 + i)); // client random
    // No session; 16 cipher suites; no compression.
    hello.append(QByteArray::fromHex("00"
                                     "0020"
                                     "130113021303c02bc02fc02cc030cca9"
                                     "cca8c013c014009c009d002f00350000"
                                     "0100"));
    return hello;
}

std::vector<std::unique_ptr<RawSocket>> half_sent_requests(quint16 port, const char *from,
                                                           int count)
{
    std::vector<std::unique_ptr<RawSocket>> sockets;
    for (int i = 0; i < count; ++i) {
        sockets.push_back(std::make_unique<RawSocket>(port, from));
        sockets.back()->send("GET / HT");
    }
    return sockets;
}

int closed_count(std::vector<std::unique_ptr<RawSocket>> &sockets)
{
    int closed = 0;
    for (const auto &socket : sockets)
        closed += socket->closed_by_server() ? 1 : 0;
    return closed;
}

// Counts Qt's warning that a closed socket was read ("QIODevice::peek
// (QTcpSocket): device not open"), from any thread, and passes every message
// on to the test's own handler.
QAtomicInt device_not_open;
QtMessageHandler previous_handler = nullptr;

void count_device_warnings(QtMsgType type, const QMessageLogContext &context,
                           const QString &message)
{
    if (message.contains(QLatin1String("device not open")))
        device_not_open.ref();
    if (previous_handler)
        previous_handler(type, context, message);
}

} // namespace

class TestWebViewHostile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void idle_and_half_sent_connections_are_closed_data();
    void idle_and_half_sent_connections_are_closed();
    void a_device_cannot_take_every_connection();
    void a_full_house_makes_room_for_new_pages();
    void abandoned_requests_are_let_go();
    void a_client_that_reads_late_gets_every_answer();
    void a_ping_flood_is_cut_off();
    void requests_it_will_not_read_whole_are_answered_data();
    void requests_it_will_not_read_whole_are_answered();
    void answers_close_when_asked_data();
    void answers_close_when_asked();
    void head_answers_carry_no_body_data();
    void head_answers_carry_no_body();
    void only_the_views_own_pages_open_live_data();
    void only_the_views_own_pages_open_live();
    void turned_away_pages_print_one_line_per_cause();
    void only_requests_for_this_machine_are_served_data();
    void only_requests_for_this_machine_are_served();
    void full_connections_take_from_the_device_with_most();
    void one_device_cannot_take_every_page();
    void a_full_house_takes_from_the_device_with_most();
    void pages_that_do_not_read_are_closed();
    void pages_that_never_read_stay_within_the_budget();
};

namespace {

// Opens a page from `from` that never reads (a receive buffer of
// `receive_buffer` bytes when not 0); false when no answer came.
bool open_raw_page(RawSocket &socket, const QByteArray &host, const QByteArray &path = "/live")
{
    if (!socket.connected())
        return false;
    socket.send(upgrade_request(path, host));
    return socket.read_until([](const QByteArray &bytes) { return bytes.contains("\r\n\r\n"); },
                             5000) &&
           socket.received.startsWith("HTTP/1.1 101");
}

// Whether `bytes` hold a state frame.
bool holds_state(const QByteArray &bytes)
{
    return bytes.contains("\"type\":\"state\"");
}

// A show whose whole log is `rows` rows with names of `name_size`
// characters.
std::shared_ptr<const ShowSnapshot> show_with_log(int rows, int name_size)
{
    auto snapshot = std::make_shared<ShowSnapshot>();
    auto log = std::make_shared<std::vector<SnapshotRow>>();
    for (int i = 0; i < rows; ++i)
        log->push_back(
            SnapshotRow{QStringLiteral("Marker %1 ").arg(i) + QString(name_size, QLatin1Char('n')),
                        "19:30:00", "00:01:01", "OSC", "marker"});
    snapshot->row_count = rows;
    snapshot->log = std::move(log);
    return snapshot;
}

// This process's resident memory, in bytes (Linux).
qint64 resident_bytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

} // namespace

void TestWebViewHostile::full_connections_take_from_the_device_with_most()
{
    WebViewLimits limits = patient();
    limits.max_connections = 8;
    limits.max_per_address = 6;
    RunningView view(limits);
    QVERIFY(view.running);
    // The other device's two connections are the oldest; the first device
    // has the most.
    auto other = half_sent_requests(view.port, "127.0.0.3", 2);
    QTest::qWait(100);
    auto most = half_sent_requests(view.port, "127.0.0.2", 6);
    QTest::qWait(200);
    QCOMPARE(closed_count(other) + closed_count(most), 0);
    // Two new devices are served, each in place of the first device's
    // oldest waiting connection.
    std::vector<std::unique_ptr<RawSocket>> late;
    for (const char *from : {"127.0.0.4", "127.0.0.5"}) {
        late.push_back(std::make_unique<RawSocket>(view.port, from));
        late.back()->send("GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY(late.back()->read_answer(5000));
        QCOMPARE(raw_status(late.back()->received), 200);
    }
    QVERIFY(QTest::qWaitFor([&] { return closed_count(most) == 2; }, 5000));
    QVERIFY(most[0]->closed_by_server());
    QVERIFY(most[1]->closed_by_server());
    QCOMPARE(raw_status(most[0]->received), 408);
    QCOMPARE(closed_count(other), 0);
}

void TestWebViewHostile::one_device_cannot_take_every_page()
{
    // The program's page limits; only the times are long.
    RunningView view(patient());
    QVERIFY(view.running);
    const WebViewLimits limits;
    constexpr int FLOOD = 500;
    std::vector<std::unique_ptr<RawSocket>> flood;
    int opened = 0;
    for (int i = 0; i < FLOOD; ++i) {
        flood.push_back(std::make_unique<RawSocket>(view.port, "127.0.0.2", 4096));
        opened += open_raw_page(*flood.back(), view.host()) ? 1 : 0;
    }
    // Every one was answered as a page, but the device keeps its share.
    QCOMPARE(opened, FLOOD);
    QVERIFY(QTest::qWaitFor(
        [&] { return view.server.viewer_count() == limits.max_viewers_per_address; }, 10000));
    QVERIFY(QTest::qWaitFor(
        [&] { return closed_count(flood) == FLOOD - limits.max_viewers_per_address; }, 10000));
    // The newest of the device stayed, the oldest went.
    QVERIFY(flood.front()->closed_by_server());
    QVERIFY(!flood.back()->closed_by_server());

    // A page of another device opens at once.
    QElapsedTimer clock;
    clock.start();
    RawSocket other(view.port, "127.0.0.3");
    QVERIFY(open_raw_page(other, view.host()));
    QVERIFY(other.read_until(holds_state, 2000));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    qInfo("%d pages from one device; another device's page got its state %lld ms later", FLOOD,
          clock.elapsed());
    QCOMPARE(view.server.viewer_count(), limits.max_viewers_per_address + 1);
}

void TestWebViewHostile::a_full_house_takes_from_the_device_with_most()
{
    WebViewLimits limits = patient();
    limits.max_viewers = 10;
    limits.max_viewers_per_address = 6;
    RunningView view(limits);
    QVERIFY(view.running);
    // One device with 6 pages, another with 4: the house is full.
    std::vector<std::unique_ptr<RawSocket>> big;
    std::vector<std::unique_ptr<RawSocket>> small;
    for (int i = 0; i < 6; ++i) {
        big.push_back(std::make_unique<RawSocket>(view.port, "127.0.0.2"));
        QVERIFY(open_raw_page(*big.back(), view.host()));
    }
    for (int i = 0; i < 4; ++i) {
        small.push_back(std::make_unique<RawSocket>(view.port, "127.0.0.3"));
        QVERIFY(open_raw_page(*small.back(), view.host()));
    }
    QVERIFY(QTest::qWaitFor([&] { return view.server.viewer_count() == 10; }, 5000));
    // Three new devices are served, each in place of a page of the one
    // that has the most at the time (the first device, its oldest first).
    std::vector<std::unique_ptr<RawSocket>> late;
    for (const char *from : {"127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
        late.push_back(std::make_unique<RawSocket>(view.port, from));
        QVERIFY(open_raw_page(*late.back(), view.host()));
        QVERIFY(late.back()->read_until(holds_state, 5000));
    }
    QVERIFY(QTest::qWaitFor([&] { return closed_count(big) == 3; }, 5000));
    QTest::qWait(200);
    QCOMPARE(closed_count(big), 3);
    QCOMPARE(closed_count(small), 0);
    QCOMPARE(closed_count(late), 0);
    for (int i = 0; i < 3; ++i)
        QVERIFY(big[i]->closed_by_server());
    QCOMPARE(view.server.viewer_count(), 10);
}

void TestWebViewHostile::pages_that_do_not_read_are_closed()
{
    WebViewLimits limits = patient();
    limits.stall_ms = 1000;
    limits.stall_bytes = 16 * 1024;
    limits.pong_timeout_ms = 2000;
    limits.watch_ms = 100;
    RunningView view(limits);
    QVERIFY(view.running);
    // A page that takes in the frames but never reads them, with a tiny
    // receive buffer: what it is sent waits on the server's side.
    RawSocket stalled(view.port, "127.0.0.2", 4096);
    QVERIFY(open_raw_page(stalled, view.host()));
    // A page that reads nothing, with room in its buffer: only the
    // heartbeat and the pings reach it, and it answers no ping.
    RawSocket silent(view.port, "127.0.0.3");
    QVERIFY(open_raw_page(silent, view.host()));
    // A page that reads (and answers pings, as a browser does).
    LiveClient reading(view.live());
    QVERIFY(!reading.wait_for_state().isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return view.server.viewer_count() == 3; }, 5000));

    // States of about 200 KB each: far beyond the stalled page's buffers.
    for (int i = 0; i < 10; ++i) {
        auto snapshot = std::make_shared<ShowSnapshot>();
        snapshot->row_count = 1;
        snapshot->rows.push_back(
            SnapshotRow{QStringLiteral("Cue %1 ").arg(i) + QString(200 * 1024, QLatin1Char('x')),
                        "19:30:00", "00:01:01", "OSC", "marker"});
        view.server.publish(snapshot);
        QTest::qWait(20);
    }
    QVERIFY(QTest::qWaitFor([&] { return stalled.closed_by_server(); }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return silent.closed_by_server(); }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return view.server.viewer_count() == 1; }, 5000));
    // The reading page stays, past several ping times.
    QTest::qWait(3 * limits.pong_timeout_ms);
    QVERIFY(!reading.closed);
    QCOMPARE(view.server.viewer_count(), 1);
}

void TestWebViewHostile::pages_that_never_read_stay_within_the_budget()
{
    WebViewLimits limits = patient();
    limits.unsent_budget = 32 * 1024 * 1024;
    limits.stall_ms = 600000;
    limits.pong_timeout_ms = 600000;
    RunningView view(limits);
    QVERIFY(view.running);
    // A log of long names: each whole-log page is sent about 1 MB at once.
    view.server.publish(show_with_log(1000, 1000));
    LiveClient reading(view.live() + QStringLiteral("?log=all"));
    QVERIFY(!reading.wait_for_state(0, 20000).isEmpty());
    QTest::qWait(200);
    [[maybe_unused]] const qint64 before = resident_bytes();

    // 300 pages from ten devices that never read: 300 MB, were it kept.
    constexpr int PAGES = 300;
    std::vector<std::unique_ptr<RawSocket>> pages;
    qint64 most_unsent = 0;
    qint64 most_resident = 0;
    for (int i = 0; i < PAGES; ++i) {
        const QByteArray from = "127.0.0." + QByteArray::number(2 + i % 10);
        pages.push_back(std::make_unique<RawSocket>(view.port, from.constData(), 4096));
        QVERIFY(open_raw_page(*pages.back(), view.host(), "/live?log=all"));
        most_unsent = std::max(most_unsent, view.server.unsent_bytes());
        if (i % 10 == 0)
            most_resident = std::max(most_resident, resident_bytes());
    }
    QTest::qWait(500);
    most_unsent = std::max(most_unsent, view.server.unsent_bytes());
    most_resident = std::max(most_resident, resident_bytes());
    qInfo("%d pages that never read, with a log of long names: %d closed, at most %lld MiB "
          "unsent, resident %lld MiB more",
          PAGES, closed_count(pages), most_unsent >> 20, (most_resident - before) >> 20);
    QVERIFY2(most_unsent <= limits.unsent_budget,
             qPrintable(QStringLiteral("%1 MiB unsent").arg(most_unsent >> 20)));
#if !defined(__SANITIZE_ADDRESS__)
    // The process's memory grew by about the budget, not by the pages'
    // 300 MB (with the address sanitizer, freed memory is held back for a
    // while: there the server's own count stands alone).
    QVERIFY2(
        most_resident - before < 4 * limits.unsent_budget,
        qPrintable(QStringLiteral("%1 MiB more resident").arg((most_resident - before) >> 20)));
#endif
    // The pages furthest behind went; the page that reads stays, and a new
    // one is served.
    QVERIFY(closed_count(pages) > PAGES / 2);
    QVERIFY(!reading.closed);
    RawSocket late(view.port, "127.0.0.20");
    QVERIFY(open_raw_page(late, view.host()));
    QVERIFY(late.read_until(holds_state, 5000));
}

void TestWebViewHostile::only_requests_for_this_machine_are_served_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("websocket");
    QTest::addColumn<QByteArray>("host"); // "$" stands for ":<port>"
    QTest::addColumn<int>("status");
    const QByteArray machine = QHostInfo::localHostName().toLower().toLatin1();
    const QByteArray foreign = "evil.example$";
    for (const QByteArray &path : {QByteArray("/"), QByteArray("/history.json")}) {
        QTest::newRow(path + " for another site") << path << false << foreign << 421;
        // The history answers 503 until it has been read: served, not refused.
        QTest::newRow(path + " by address")
            << path << false << QByteArray("127.0.0.1$") << (path == "/" ? 200 : 503);
    }
    QTest::newRow("/live for another site") << QByteArray("/live") << true << foreign << 421;
    QTest::newRow("/live by address")
        << QByteArray("/live") << true << QByteArray("127.0.0.1$") << 101;
    QTest::newRow("another site, no port")
        << QByteArray("/") << false << QByteArray("evil.example") << 421;
    QTest::newRow("a name that starts with an address")
        << QByteArray("/") << false << QByteArray("127.0.0.1.evil.example$") << 421;
    QTest::newRow("a name that starts with localhost")
        << QByteArray("/") << false << QByteArray("localhost.evil.example$") << 421;
    QTest::newRow("five numbers are no address")
        << QByteArray("/") << false << QByteArray("127.0.0.1.1$") << 421;
    QTest::newRow("an empty Host") << QByteArray("/") << false << QByteArray() << 421;
    QTest::newRow("localhost") << QByteArray("/") << false << QByteArray("LocalHost$") << 200;
    QTest::newRow("localhost with a final dot")
        << QByteArray("/") << false << QByteArray("localhost.$") << 200;
    QTest::newRow("an IPv6 literal") << QByteArray("/") << false << QByteArray("[::1]$") << 200;
    QTest::newRow("another machine's address")
        << QByteArray("/") << false << QByteArray("192.168.1.20$") << 200;
    QTest::newRow("this machine's name") << QByteArray("/") << false << machine + "$" << 200;
    QTest::newRow("this machine's .local name")
        << QByteArray("/") << false << machine.split('.').first() + ".local$" << 200;
    QTest::newRow("a name of the settings")
        << QByteArray("/") << false << QByteArray("Stage.Example$") << 200;
    QTest::newRow("/live by a name of the settings")
        << QByteArray("/live") << true << QByteArray("stage.example$") << 101;
}

void TestWebViewHostile::only_requests_for_this_machine_are_served()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, websocket);
    QFETCH(QByteArray, host);
    QFETCH(int, status);
    RunningView view(patient(), {QStringLiteral("stage.example")});
    QVERIFY(view.running);
    host.replace('$', ":" + QByteArray::number(view.port));
    RawSocket client(view.port, "127.0.0.2");
    client.send(websocket ? upgrade_request(path, host)
                          : "GET " + path + " HTTP/1.1\r\nHost: " + host +
                                "\r\nConnection: close\r\n\r\n");
    if (status == 101) {
        QVERIFY(client.read_until(
            [](const QByteArray &bytes) { return bytes.contains("\r\n\r\n"); }, 5000));
        QVERIFY2(client.received.startsWith("HTTP/1.1 101"), client.received.constData());
        return;
    }
    QVERIFY(client.read_until_closed(5000));
    QCOMPARE(raw_status(client.received), status);
    if (status == 421) {
        // Nothing of the view in it: the refusal's words alone.
        const QByteArray body = client.received.mid(client.received.indexOf("\r\n\r\n") + 4);
        QCOMPARE(body, QByteArray("421 Misdirected Request\n"));
    }
}

void TestWebViewHostile::idle_and_half_sent_connections_are_closed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("trickle_ms"); // the bytes one at a time, this far apart
    QTest::addColumn<int>("status");     // 0: closed without an answer
    QTest::newRow("sends nothing") << QByteArray() << 0 << 0;
    QTest::newRow("half a request line") << QByteArray("GET /ti") << 0 << 408;
    QTest::newRow("a head that never ends")
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: 1\r\n") << 0 << 408;
    QTest::newRow("a body that never comes")
        << QByteArray("POST /state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nabc")
        << 0 << 408;
    QTest::newRow("a byte at a time")
        << QByteArray(
               "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: aaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n")
        << 50 << 408;
    QTest::newRow("idle after an answer")
        << QByteArray("GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 0 << 200;
}

void TestWebViewHostile::idle_and_half_sent_connections_are_closed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, trickle_ms);
    QFETCH(int, status);
    RunningView view(hasty());
    QVERIFY(view.running);
    RawSocket client(view.port);
    QVERIFY(client.connected());
    if (trickle_ms > 0) {
        // Far longer in all than a request may take, each byte well within
        // the idle time.
        for (const char byte : bytes) {
            if (client.send(QByteArrayView(&byte, 1)) < 0 || client.closed_by_server())
                break;
            QTest::qWait(trickle_ms);
        }
    } else {
        client.send(bytes);
    }
    QVERIFY(client.read_until_closed(10000));
    QCOMPARE(raw_status(client.received), status);
    // And the server goes on serving.
    QCOMPARE(http_get(view.url("/")).status, 200);
}

void TestWebViewHostile::a_device_cannot_take_every_connection()
{
    WebViewLimits limits = patient();
    limits.max_per_address = 6;
    RunningView view(limits);
    QVERIFY(view.running);
    auto device = half_sent_requests(view.port, "127.0.0.2", 20);
    // Six are held; the others are told the server is busy and closed.
    QVERIFY2(QTest::qWaitFor([&] { return closed_count(device) >= 14; }, 10000),
             qPrintable(QString::number(closed_count(device))));
    QTest::qWait(200);
    QCOMPARE(closed_count(device), 14);
    for (const auto &socket : device) {
        if (socket->closed_by_server())
            QCOMPARE(raw_status(socket->received), 503);
    }
    // Another device, and a page on this machine, are served meanwhile.
    RawSocket other(view.port, "127.0.0.3");
    other.send("GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY(other.read_answer(5000));
    QCOMPARE(raw_status(other.received), 200);
    LiveClient page(view.live());
    QVERIFY(!page.wait_for_state().isEmpty());
}

void TestWebViewHostile::a_full_house_makes_room_for_new_pages()
{
    // Many devices, each within its own limit, fill every place.
    WebViewLimits limits = patient();
    limits.max_connections = 12;
    limits.max_per_address = 4;
    RunningView view(limits);
    QVERIFY(view.running);
    std::vector<std::unique_ptr<RawSocket>> devices;
    for (const char *from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        for (auto &socket : half_sent_requests(view.port, from, 4))
            devices.push_back(std::move(socket));
    }
    // New pages and requests still get in, in place of those that waited
    // longest.
    std::vector<std::unique_ptr<LiveClient>> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back(std::make_unique<LiveClient>(view.live()));
    for (const auto &page : pages)
        QVERIFY(!page->wait_for_state().isEmpty());
    RawSocket late(view.port, "127.0.0.6");
    late.send("GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY(late.read_answer(5000));
    QCOMPARE(raw_status(late.received), 200);
    QVERIFY(closed_count(devices) >= 4);
    QCOMPARE(view.server.viewer_count(), 3);
}

void TestWebViewHostile::abandoned_requests_are_let_go()
{
    // Each client sends the start of a request far larger than the server
    // keeps, and goes (its process ends; what it had sent is still on its
    // way). The server must notice each one's end and let its connection go.
    WebViewLimits limits = patient();
    limits.max_per_address = 64;
    RunningView view(limits);
    QVERIFY(view.running);
    QCOMPARE(http_get(view.url("/")).status, 200);
    QTest::qWait(200);
    const int before = open_descriptor_count();
    const QByteArray big =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + QByteArray(200 * 1024, 'b') + "\r\n\r\n";
    {
        std::vector<std::unique_ptr<RawSocket>> clients;
        for (int i = 0; i < 40; ++i) {
            const QByteArray from = "127.0.0." + QByteArray::number(2 + i % 4);
            clients.push_back(std::make_unique<RawSocket>(view.port, from.constData()));
            QVERIFY(clients.back()->connected());
            clients.back()->send(big, 100);
        }
        for (const auto &client : clients)
            client->close();
    }
    QVERIFY2(QTest::qWaitFor([&] { return open_descriptor_count() <= before; }, 15000),
             qPrintable(QStringLiteral("%1 descriptors open, %2 before")
                            .arg(open_descriptor_count())
                            .arg(before)));
    QCOMPARE(http_get(view.url("/")).status, 200);
}

void TestWebViewHostile::a_client_that_reads_late_gets_every_answer()
{
    // 200 requests at once for a 15 KB file, and nothing read for a while:
    // the server answers only as far as the client reads (what waits unsent
    // stays bounded), and every answer comes once it reads.
    RunningView view(patient());
    QVERIFY(view.running);
    RawSocket client(view.port, "127.0.0.1", 4096);
    constexpr int REQUESTS = 200;
    QVERIFY(client.send(
                QByteArray("GET /view.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").repeated(REQUESTS)) >
            0);
    QTest::qWait(500);
    const auto all_answered = [](const QByteArray &bytes) {
        return bytes.count("HTTP/1.1 200 OK") == REQUESTS &&
               holds_whole_answer(bytes.mid(bytes.lastIndexOf("HTTP/1.1 200")));
    };
    QVERIFY2(client.read_until(all_answered, 20000),
             qPrintable(QString::number(client.received.count("HTTP/1.1 200 OK"))));
    QVERIFY(!client.closed_by_server());
}

void TestWebViewHostile::a_ping_flood_is_cut_off()
{
    RunningView view(patient());
    QVERIFY(view.running);
    LiveClient reader(view.live());
    QVERIFY(!reader.wait_for_state().isEmpty());

    // A page's connection that sends pings and never reads the pongs Qt's
    // WebSocket answers them with.
    RawSocket flood(view.port, "127.0.0.1", 4096);
    flood.send(upgrade_request("/live", view.host()));
    QVERIFY(flood.read_answer(5000));
    QVERIFY(flood.received.startsWith("HTTP/1.1 101"));
    QVERIFY(QTest::qWaitFor([&] { return view.server.viewer_count() == 2; }, 5000));

    // Cut off long before the rule for pages that stopped reading (15 s)
    // would close it.
    const QByteArray pings = ping_frame().repeated(8192); // 1 MiB
    constexpr qint64 MOST = 64 * 1024 * 1024;
    qint64 sent = 0;
    bool cut = false;
    QElapsedTimer clock;
    clock.start();
    while (sent < MOST && clock.elapsed() < 12000) {
        const qint64 taken = flood.send(pings, 1000);
        if (taken < 0 || view.server.viewer_count() < 2) {
            cut = true;
            break;
        }
        sent += taken;
        QCoreApplication::processEvents();
    }
    QVERIFY2(cut || QTest::qWaitFor([&] { return view.server.viewer_count() < 2; }, 2000),
             qPrintable(QStringLiteral("still connected after %1 MiB of pings").arg(sent >> 20)));
    QVERIFY(QTest::qWaitFor([&] { return view.server.viewer_count() == 1; }, 5000));
    // The page that reads stays, and still gets its states.
    QVERIFY(!reader.closed);
    view.server.publish(std::make_shared<ShowSnapshot>());
    QVERIFY(!reader.wait_for_state(reader.messages.size()).isEmpty());
}

void TestWebViewHostile::requests_it_will_not_read_whole_are_answered_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::newRow("a 1 MB target")
        << "GET /" + QByteArray(1 << 20, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        << 414;
    QTest::newRow("a 100 KB header field")
        << "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + QByteArray(100 * 1024, 'b') + "\r\n\r\n"
        << 431;
    QTest::newRow("10,000 header fields")
        << "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + QByteArray("a: 1\r\n").repeated(10000) + "\r\n"
        << 431;
    QTest::newRow("a body on GET")
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello") << 400;
    QTest::newRow("a chunked body on GET")
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5\r\nhello\r\n0\r\n\r\n")
        << 400;
    QTest::newRow("a chunked body on POST")
        << QByteArray(
               "POST /state HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
               "5\r\nhello\r\n0\r\n\r\n")
        << 411;
    QTest::newRow("a body too large")
        << QByteArray("POST /state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10000000\r\n\r\n")
        << 413;
    QTest::newRow("Expect: 100-continue")
        << QByteArray("POST /state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n"
                      "Expect: 100-continue\r\n\r\n")
        << 417;
    QTest::newRow("a TLS hello") << tls_client_hello() << 400;
    QTest::newRow("HTTP/1.1 without Host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("two Host fields")
        << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n") << 400;
    QTest::newRow("a length that is no number")
        << QByteArray("POST /state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1x\r\n\r\n")
        << 400;
    QTest::newRow("HTTP/2 without asking") << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << 505;
}

void TestWebViewHostile::requests_it_will_not_read_whole_are_answered()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    RunningView view(patient());
    QVERIFY(view.running);
    RawSocket client(view.port);
    client.send(request, 5000);
    QVERIFY(client.read_until_closed(10000));
    QCOMPARE(raw_status(client.received), status);
    QVERIFY(holds_whole_answer(client.received));
    QVERIFY(client.received.toLower().contains("\r\nconnection: close\r\n"));
    QCOMPARE(http_get(view.url("/")).status, 200);
}

void TestWebViewHostile::answers_close_when_asked_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Connection: close")
        << QByteArray("GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        << true;
    QTest::newRow("HTTP/1.0") << QByteArray("GET /state HTTP/1.0\r\n\r\n") << true;
    QTest::newRow("HTTP/1.0 asking to keep it")
        << QByteArray("GET /state HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << true;
    QTest::newRow("HTTP/1.1") << QByteArray("GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                              << false;
}

void TestWebViewHostile::answers_close_when_asked()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, closes);
    RunningView view(patient());
    QVERIFY(view.running);
    RawSocket client(view.port);
    // Two requests at once: the second is answered only on a connection
    // that stays.
    client.send(request + request);
    if (closes) {
        QVERIFY(client.read_until_closed(10000));
        QCOMPARE(raw_status(client.received), 200);
        QVERIFY(holds_whole_answer(client.received));
        QVERIFY(client.received.toLower().contains("\r\nconnection: close\r\n"));
        QCOMPARE(client.received.count("HTTP/1.1 "), 1);
    } else {
        QVERIFY(client.read_until(
            [](const QByteArray &bytes) { return bytes.count("HTTP/1.1 200") == 2; }, 10000));
        QTest::qWait(300);
        QVERIFY(!client.closed_by_server());
        QVERIFY(!client.received.toLower().contains("\r\nconnection: close\r\n"));
    }
}

void TestWebViewHostile::head_answers_carry_no_body_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("page") << QByteArray("/") << 200;
    QTest::newRow("state") << QByteArray("/state") << 200;
    QTest::newRow("script") << QByteArray("/view.js") << 200;
    QTest::newRow("unknown path") << QByteArray("/nope") << 404;
}

void TestWebViewHostile::head_answers_carry_no_body()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    RunningView view(patient());
    QVERIFY(view.running);
    RawSocket client(view.port);
    client.send("HEAD " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QVERIFY(client.read_until_closed(10000));
    QCOMPARE(raw_status(client.received), status);
    QVERIFY2(client.received.endsWith("\r\n\r\n"), client.received.constData());
    QCOMPARE(client.received.count("\r\n\r\n"), 1);
}

void TestWebViewHostile::only_the_views_own_pages_open_live_data()
{
    // PORT stands for the server's port.
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("origin"); // empty: none sent
    QTest::addColumn<bool>("accepted");
    QTest::newRow("no Origin (not a browser)")
        << QByteArray("127.0.0.1:PORT") << QByteArray() << true;
    QTest::newRow("the view's own page")
        << QByteArray("127.0.0.1:PORT") << QByteArray("http://127.0.0.1:PORT") << true;
    QTest::newRow("the view's own page by name, in capitals")
        << QByteArray("stage-pc.local:PORT") << QByteArray("http://Stage-PC.local:PORT") << true;
    QTest::newRow("another site") << QByteArray("127.0.0.1:PORT")
                                  << QByteArray("http://evil.example") << false;
    QTest::newRow("this machine, another port")
        << QByteArray("127.0.0.1:PORT") << QByteArray("http://127.0.0.1:8080") << false;
    QTest::newRow("a page without an origin")
        << QByteArray("127.0.0.1:PORT") << QByteArray("null") << false;
    QTest::newRow("a look-alike name") << QByteArray("127.0.0.1:PORT")
                                       << QByteArray("http://127.0.0.1:PORT.evil.example") << false;
    QTest::newRow("our address as a user name")
        << QByteArray("127.0.0.1:PORT") << QByteArray("http://127.0.0.1:PORT@evil.example")
        << false;
    QTest::newRow("a file") << QByteArray("127.0.0.1:PORT") << QByteArray("file://") << false;
}

void TestWebViewHostile::only_the_views_own_pages_open_live()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, origin);
    QFETCH(bool, accepted);
    // The screens know this machine by a name of the show network.
    RunningView view(patient(), {QStringLiteral("stage-pc.local")});
    QVERIFY(view.running);
    const QByteArray port = QByteArray::number(view.port);
    host.replace("PORT", port);
    origin.replace("PORT", port);
    RawSocket client(view.port);
    client.send(upgrade_request(
        "/live", host,
        KEY_FIELDS + (origin.isEmpty() ? QByteArray() : "Origin: " + origin + "\r\n")));
    if (accepted) {
        QVERIFY(client.read_until(
            [](const QByteArray &bytes) { return bytes.contains("\"type\":\"state\""); }, 5000));
        QVERIFY(client.received.startsWith("HTTP/1.1 101"));
        QCOMPARE(view.server.viewer_count(), 1);
    } else {
        QVERIFY(client.read_until_closed(10000));
        QCOMPARE(raw_status(client.received), 403);
        QVERIFY(!client.received.contains("\"type\":\"state\""));
        QCOMPARE(view.server.viewer_count(), 0);
    }
}

void TestWebViewHostile::turned_away_pages_print_one_line_per_cause()
{
    WebViewLimits limits = patient();
    limits.max_viewers = 2;
    limits.max_per_address = 4;
    RunningView view(limits);
    QVERIFY(view.running);
    std::vector<std::unique_ptr<LiveClient>> pages;
    for (int i = 0; i < 2; ++i) {
        pages.push_back(std::make_unique<LiveClient>(view.live()));
        QVERIFY(!pages.back()->wait_for_state().isEmpty());
    }
    auto held = half_sent_requests(view.port, "127.0.0.2", 4);
    QTest::qWait(200);

    device_not_open = 0;
    previous_handler = qInstallMessageHandler(count_device_warnings);
    StdoutCapture console;
    constexpr int ATTEMPTS = 10;
    int turned_away = 0;
    for (int i = 0; i < ATTEMPTS; ++i) {
        // A page at a path that is no page's.
        LiveClient nowhere(view.live(QStringLiteral("/nope")));
        turned_away += nowhere.wait_closed(5000) ? 1 : 0;
        // A page beyond the most that are served is served, in place of
        // the oldest.
        LiveClient extra(view.live());
        turned_away += extra.wait_for_state(0, 5000).isEmpty() ? 0 : 1;
        // A page of another site.
        RawSocket foreign(view.port);
        foreign.send(
            upgrade_request("/live", view.host(), KEY_FIELDS + "Origin: http://evil.example\r\n"));
        turned_away += foreign.read_until_closed(5000) ? 1 : 0;
        // An opening that is not a WebSocket's (no key).
        RawSocket keyless(view.port);
        keyless.send(upgrade_request("/live", view.host(), "Sec-WebSocket-Version: 13\r\n"));
        turned_away += keyless.read_until_closed(5000) ? 1 : 0;
        // A device over its number of connections.
        RawSocket crowd(view.port, "127.0.0.2");
        crowd.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        turned_away += crowd.read_until_closed(5000) ? 1 : 0;
    }
    QTest::qWait(300); // anything still queued on the server's thread
    const QString output = console.finish();
    qInstallMessageHandler(previous_handler);

    QCOMPARE(device_not_open.loadRelaxed(), 0);
    QCOMPARE(turned_away, 5 * ATTEMPTS);
    QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines = lines.filter(QStringLiteral("Web view:"));
    QVERIFY2(lines.size() <= 5, qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(QSet<QString>(lines.begin(), lines.end()).size(), lines.size());
    // The first extra page took the oldest's place; each went as it came.
    QVERIFY(QTest::qWaitFor([&view] { return view.server.viewer_count() == 1; }, 5000));
    QVERIFY(pages.front()->closed);
    QVERIFY(!pages.back()->closed);
}

CORVANE_TEST_MAIN_CORE(TestWebViewHostile)
#include "test_web_view_hostile.moc"
