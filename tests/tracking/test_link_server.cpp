// The main's side of the tracking link on the web view's real server, with
// the pages off: only a connection that proves the pairing key is sent the
// show, then each change; nothing it sends changes the show; connections
// that are not paired, or that do not read, hold no backup's place; the
// server's guard holds for the link's path.

#include "base/clocks.h"
#include "tracking/link_client.h"
#include "tracking/link_protocol.h"
#include "tracking/link_server.h"
#include "tracking/takeover_announcer.h"
#include "web/web_view_server.h"

#include "show/state_document.h"
#include "support/raw_socket.h"
#include "support/test_env.h"
#include "support/web_client.h"

#include <QJsonArray>

#include <atomic>

using namespace corvane;
using namespace corvane::test;

namespace {

const QByteArray KEY = "4f1c0a9d2b7e6f3a8c5d1e0b9a7f6e5d4c3b2a1908f7e6d5c4b3a29180f7e6d5";

std::shared_ptr<const ShowSnapshot>
show_of(int rows, bool running = false, std::int64_t at_ms = 1765738800000, double segment = 0.0)
{
    auto snapshot = std::make_shared<ShowSnapshot>();
    snapshot->at_ms = at_ms;
    snapshot->anchors.running = running;
    snapshot->anchors.started_since_reset = running;
    snapshot->anchors.segment_seconds = running ? segment : 0.0;
    auto full = std::make_shared<FullShow>();
    for (int i = 0; i < rows; ++i) {
        EventRecord record;
        record.event = QStringLiteral("Marker %1").arg(i + 1);
        record.marker_id = QVariant::fromValue<qlonglong>(i + 1);
        record.event_kind = QStringLiteral("marker");
        full->row_texts.push_back(state_event_text(record));
        full->used_marker_ids.insert(i + 1);
    }
    snapshot->full = std::move(full);
    return snapshot;
}

bool is_type(const QJsonObject &message, const char *type)
{
    return message.value(QLatin1String("type")) == QLatin1String(type);
}

bool is_show(const QJsonObject &m)
{
    return is_type(m, "show");
}

// A backup's WebSocket, read by hand: it answers the main's hello with
// `key`'s proof, and records everything.
class PairingClient : public LiveClient
{
public:
    PairingClient(const QString &url, const QByteArray &key)
        : LiveClient(url), handshake(std::make_unique<LinkHandshake>(key))
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, this,
                         [this](const QString &text) {
                             const QByteArray bytes = text.toUtf8();
                             if (const auto auth = handshake->answer(bytes))
                                 socket.sendTextMessage(QString::fromUtf8(*auth));
                             else if (handshake->welcomed(bytes))
                                 paired = true;
                         });
    }
    bool wait_paired(int timeout_ms = 10000)
    {
        return QTest::qWaitFor([this] { return paired || closed; }, timeout_ms) && paired;
    }

    std::unique_ptr<LinkHandshake> handshake;
    bool paired = false;
};

// A link opened by hand from the loopback address `from` (standing for
// another device), its hello read; null when the main sent none.
std::unique_ptr<RawSocket> open_track(quint16 port, const char *from)
{
    auto raw = std::make_unique<RawSocket>(port, from);
    raw->send("GET /track HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    if (!raw->read_until([](const QByteArray &r) { return r.contains("\"hello\""); }, 5000))
        return nullptr;
    return raw;
}

// Answers the hello `raw` holds with `key`'s proof (one masked text frame);
// true when the main welcomes it.
bool pair_track(RawSocket &raw, const QByteArray &key)
{
    const QByteArray &r = raw.received;
    const QByteArray hello = r.mid(r.indexOf('{'), r.lastIndexOf('}') - r.indexOf('{') + 1);
    LinkHandshake handshake(key);
    const auto auth = handshake.answer(hello);
    if (!auth)
        return false;
    QByteArray frame;
    frame.append(char(0x81));
    frame.append(char(0x80 | 126));
    frame.append(char(auth->size() >> 8));
    frame.append(char(auth->size() & 0xff));
    frame.append(4, '\0'); // the mask 0
    frame.append(*auth);
    raw.received.clear();
    raw.send(frame);
    return raw.read_until([](const QByteArray &b) { return b.contains("\"welcome\""); }, 5000);
}

// A backup paired from `from`; null when it was not let in.
std::unique_ptr<RawSocket> paired_from(quint16 port, const char *from)
{
    auto raw = open_track(port, from);
    if (!raw || !pair_track(*raw, KEY))
        return nullptr;
    // Apart in time from the next, so that "heard from least recently"
    // has one answer.
    QTest::qWait(20);
    return raw;
}

} // namespace

class TestLinkServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<WebViewServer> server;
    LinkServer *link = nullptr; // owned by the server
    quint16 port = 0;
    // The main's wall clock is the system's, stepped by this much.
    std::atomic<std::int64_t> main_step{0};

    QString url(const char *path) const
    {
        return QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path));
    }

    void start(LinkServerOptions options = {})
    {
        server.reset();
        server = std::make_unique<WebViewServer>();
        if (options.key.isEmpty())
            options.key = KEY;
        options.wall_ms = [this] { return QDateTime::currentMSecsSinceEpoch() + main_step.load(); };
        auto made = std::make_unique<LinkServer>(std::move(options));
        link = made.get();
        server->set_link(std::move(made));
        port = free_tcp_port();
        WebViewSettings settings;
        settings.port = port;
        settings.all_interfaces = false;
        server->start(settings, false);
        QTRY_COMPARE(server->status().state, WebViewStatus::State::Running);
    }

private Q_SLOTS:
    void init()
    {
        main_step = 0;
        start();
    }
    void cleanup() { server.reset(); }

    void backup_gets_the_show_then_each_change()
    {
        // A backup that connects before the window's first whole show waits
        // for it, rather than getting an empty one.
        PairingClient early(url("/track"), KEY);
        QVERIFY(early.wait_paired());
        QVERIFY(early.wait_for(is_show, 0, 1000).isEmpty());
        server->publish(show_of(2));
        const QJsonObject first = early.wait_for(is_show);
        QCOMPARE(first.value("events").toArray().size(), 2);
        QCOMPARE(first.value("seq").toInteger(), 0);

        server->publish(show_of(3, true));
        const QJsonObject change =
            early.wait_for([](const QJsonObject &m) { return is_type(m, "append"); });
        QCOMPARE(change.value("seq").toInteger(), 1);
        QCOMPARE(change.value("events").toArray().size(), 1);
        QCOMPARE(change.value("markers_added").toArray(), QJsonArray{3});
        QVERIFY(change.value("stopwatch").toObject().value("running").toBool());
        QVERIFY(change.value("stopwatch").toObject().contains("at_mono_ms"));
        // The heartbeat carries the last sequence number and the main's
        // two clocks.
        const QJsonObject beat = early.wait_for(
            [](const QJsonObject &m) { return is_type(m, "beat") && m.value("seq") == 1; });
        QVERIFY(beat.value("main_ms").toInteger() > 0);
        QVERIFY(beat.contains("mono_ms"));
        // It answers a request for its clocks.
        early.socket.sendTextMessage(QString::fromUtf8(link_clock_request(42)));
        const QJsonObject clock = early.wait_for([](const QJsonObject &m) {
            return is_type(m, "clock") && m.value("t").toInteger() == 42;
        });
        QVERIFY(clock.value("mono_ms").toInteger() > 0);

        // A backup connecting now gets the show as it stands.
        PairingClient late(url("/track"), KEY);
        const QJsonObject now = late.wait_for(is_show);
        QCOMPARE(now.value("events").toArray().size(), 3);
        QCOMPARE(now.value("seq").toInteger(), 1);
    }

    void nothing_a_backup_sends_changes_the_show()
    {
        server->publish(show_of(2));
        PairingClient backup(url("/track"), KEY);
        QVERIFY(!backup.wait_for(is_show).isEmpty());
        // What a hostile backup might send: a show of its own, a clear,
        // garbage, binary.
        backup.socket.sendTextMessage(QStringLiteral(R"({"type":"clear","seq":1,"main_ms":5})"));
        backup.socket.sendTextMessage(QStringLiteral("not json at all"));
        backup.socket.sendBinaryMessage(QByteArray(100, '\xff'));
        // It may ask for the show again, and gets it unchanged.
        const qsizetype seen = backup.messages.size();
        backup.socket.sendTextMessage(QString::fromUtf8(link_resync_request()));
        const QJsonObject again = backup.wait_for(is_show, seen);
        QCOMPARE(again.value("events").toArray().size(), 2);
        QCOMPARE(again.value("seq").toInteger(), 0);
        // A message over the limit closes that backup alone.
        backup.socket.sendTextMessage(QString(int(LINK_REQUEST_LIMIT) + 10, QLatin1Char('x')));
        QVERIFY(backup.wait_closed());
        PairingClient other(url("/track"), KEY);
        const QJsonObject show = other.wait_for(is_show);
        QCOMPARE(show.value("events").toArray().size(), 2);
    }

    void a_client_without_the_key_reads_nothing_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("first");
        QTest::newRow("another key") << QByteArray("not the key") << QByteArray();
        QTest::newRow("no key") << QByteArray() << QByteArray();
        QTest::newRow("asks for the show at once") << QByteArray() << link_resync_request();
        QTest::newRow("asks for the clocks at once") << QByteArray() << link_clock_request(1);
        QTest::newRow("a proof made up")
            << QByteArray() << link_auth_request(new_link_challenge(), new_link_challenge());
        QTest::newRow("says nothing") << QByteArray("-") << QByteArray();
    }
    void a_client_without_the_key_reads_nothing()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, first);
        start(LinkServerOptions{KEY, {}, {}, 700});
        QStringList notices;
        connect(link, &LinkServer::dropped, this,
                [&](const QString &peer, const QString &why, int count) {
                    notices.append(QStringLiteral("%1 %2 %3").arg(peer, why).arg(count));
                });
        server->publish(show_of(3, true));
        LiveClient rogue(url("/track"));
        QVERIFY(QTest::qWaitFor([&] { return !rogue.messages.isEmpty(); }, 5000));
        QVERIFY(is_type(rogue.messages.first(), "hello"));
        if (!first.isEmpty()) {
            rogue.socket.sendTextMessage(QString::fromUtf8(first));
        } else if (key != "-") {
            LinkHandshake handshake(key);
            const auto auth = handshake.answer(
                QJsonDocument(rogue.messages.first()).toJson(QJsonDocument::Compact));
            QVERIFY(auth);
            rogue.socket.sendTextMessage(QString::fromUtf8(*auth));
        }
        // Closed: at once when it says something else, after the pairing
        // time when it says nothing; and it never saw anything else.
        QVERIFY(rogue.wait_closed(5000));
        QCOMPARE(rogue.messages.size(), 1);
        QCOMPARE(link->unpaired_count(), 0);
        // The main says so (never with the key).
        QTRY_COMPARE(notices, QStringList{QStringLiteral("127.0.0.1 Not paired 1")});
        // The key-holder beside it is served.
        PairingClient backup(url("/track"), KEY);
        QVERIFY(!backup.wait_for(is_show).isEmpty());
    }

    void a_main_without_the_key_is_not_followed()
    {
        // The backup's side: a main with another key proves nothing, and
        // nothing it sends is applied.
        start(LinkServerOptions{"the other key", {}, {}});
        server->publish(show_of(3));
        LinkClient client([] { return QDateTime::currentMSecsSinceEpoch(); });
        int applied = 0;
        client.on_apply = [&](const LinkMessage &) { ++applied; };
        client.start(QStringLiteral("127.0.0.1"), port, KEY);
        QVERIFY(QTest::qWaitFor([&] { return client.problem().contains("pairing key"); }, 5000));
        QTest::qWait(300);
        QCOMPARE(applied, 0);
        QVERIFY(!client.has_show());
        QVERIFY(!client.connected());
        // Without a key it does not try.
        client.start(QStringLiteral("127.0.0.1"), port, QByteArray());
        QCOMPARE(client.problem(), QStringLiteral("no pairing key set (tracking/key)"));
        QTest::qWait(300);
        QCOMPARE(link->unpaired_count() + link->paired_count(), 0);
    }

    void a_new_key_lets_in_only_who_has_it()
    {
        server->publish(show_of(1));
        PairingClient old_key(url("/track"), KEY);
        QVERIFY(!old_key.wait_for(is_show).isEmpty());
        QMetaObject::invokeMethod(link, [this] { link->set_key("a new key"); });
        QVERIFY(old_key.wait_closed());
        PairingClient again(url("/track"), KEY);
        QVERIFY(again.wait_closed());
        QVERIFY(!again.paired);
        PairingClient renewed(url("/track"), "a new key");
        QVERIFY(!renewed.wait_for(is_show).isEmpty());
    }

    void a_main_that_never_pairs_is_tried_again()
    {
        // Something listens where the main should be, and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        int opened = 0;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (silent.nextPendingConnection())
                ++opened;
        });
        LinkClient client([] { return QDateTime::currentMSecsSinceEpoch(); });
        client.start(QStringLiteral("127.0.0.1"), silent.serverPort(), KEY);
        QVERIFY(QTest::qWaitFor([&] { return opened >= 2; }, 10000));
        QCOMPARE(client.problem(), QStringLiteral("the main did not answer the pairing"));
        QVERIFY(!client.connected());
    }

    void idle_connections_hold_no_backups_place()
    {
        // One address may take the whole of each allowance here.
        start(LinkServerOptions{KEY, {}, {}, LINK_PAIRING_MS, 2, 3, BACKUP_BACKLOG_LIMIT, 2, 3});
        server->publish(show_of(4));
        // More unpaired connections than their allowance, holding them
        // open and saying nothing.
        std::vector<std::unique_ptr<LiveClient>> idle;
        for (int i = 0; i < 10; ++i)
            idle.push_back(std::make_unique<LiveClient>(url("/track")));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::count_if(idle.begin(), idle.end(),
                                     [](const auto &c) { return c->closed; }) >= 7;
            },
            5000));
        QCOMPARE(link->unpaired_count(), 3);
        // A backup still pairs and gets the show, as does a second.
        PairingClient first(url("/track"), KEY);
        QVERIFY(!first.wait_for(is_show).isEmpty());
        PairingClient second(url("/track"), KEY);
        QVERIFY(!second.wait_for(is_show).isEmpty());
        // A third takes the place of the one heard from least recently: a
        // backup gone quiet holds no place. The second keeps talking.
        QTest::qWait(50);
        second.socket.sendTextMessage(QString::fromUtf8(link_clock_request(1)));
        QTest::qWait(50);
        PairingClient third(url("/track"), KEY);
        QVERIFY(!third.wait_for(is_show).isEmpty());
        QVERIFY(first.wait_closed());
        QVERIFY(!second.closed);
        QCOMPARE(link->paired_count(), 2);
    }

    void one_address_holds_only_its_share_of_backups()
    {
        start(LinkServerOptions{KEY, {}, {}, 60000});
        server->publish(show_of(3));
        // A third backup from one device takes the place of that device's
        // own quietest one; nobody else's.
        auto other = paired_from(port, "127.0.0.3");
        QVERIFY(other);
        std::vector<std::unique_ptr<RawSocket>> greedy;
        for (int i = 0; i < 3; ++i) {
            greedy.push_back(paired_from(port, "127.0.0.2"));
            QVERIFY(greedy.back());
        }
        QVERIFY(QTest::qWaitFor([&] { return greedy[0]->closed_by_server(); }, 5000));
        QCOMPARE(link->paired_count(), 3);
        QTest::qWait(200);
        QVERIFY(!other->closed_by_server());
        QVERIFY(!greedy[1]->closed_by_server());
        QVERIFY(!greedy[2]->closed_by_server());
        // Four devices with their share each fill the house; a fifth is
        // still let in, and holds its place.
        greedy.erase(greedy.begin());
        greedy.push_back(paired_from(port, "127.0.0.3"));
        for (const char *from : {"127.0.0.4", "127.0.0.5"}) {
            greedy.push_back(paired_from(port, from));
            greedy.push_back(paired_from(port, from));
        }
        for (const auto &backup : greedy)
            QVERIFY(backup);
        QCOMPARE(link->paired_count(), MAX_BACKUPS);
        auto newcomer = paired_from(port, "127.0.0.6");
        QVERIFY(newcomer);
        QVERIFY(QTest::qWaitFor([&] { return other->closed_by_server(); }, 5000));
        QCOMPARE(link->paired_count(), MAX_BACKUPS);
        QTest::qWait(200);
        QVERIFY(!newcomer->closed_by_server());
    }

    void a_full_house_makes_room_at_the_address_that_holds_the_most()
    {
        // Four places, three of them for one address at most.
        start(LinkServerOptions{KEY, {}, {}, 60000, 4, MAX_UNPAIRED, BACKUP_BACKLOG_LIMIT, 3});
        server->publish(show_of(3));
        // The quietest backup of all is the only one of its device.
        auto alone = paired_from(port, "127.0.0.3");
        QVERIFY(alone);
        std::vector<std::unique_ptr<RawSocket>> greedy;
        for (int i = 0; i < 3; ++i) {
            greedy.push_back(paired_from(port, "127.0.0.2"));
            QVERIFY(greedy.back());
        }
        QCOMPARE(link->paired_count(), 4);
        // A newcomer: the device with three gives up its quietest.
        auto newcomer = paired_from(port, "127.0.0.4");
        QVERIFY(newcomer);
        QVERIFY(QTest::qWaitFor([&] { return greedy[0]->closed_by_server(); }, 5000));
        QCOMPARE(link->paired_count(), 4);
        QTest::qWait(200);
        QVERIFY(!alone->closed_by_server());
        QVERIFY(!newcomer->closed_by_server());
    }

    void a_device_that_opens_links_without_end_lets_another_pair()
    {
        start(LinkServerOptions{KEY, {}, {}, 60000});
        server->publish(show_of(3));
        std::vector<std::unique_ptr<RawSocket>> idle;
        for (int i = 0; i < 6; ++i) {
            idle.push_back(open_track(port, "127.0.0.2"));
            QVERIFY(idle.back());
        }
        QTRY_COMPARE(link->unpaired_count(), MAX_UNPAIRED_PER_ADDRESS);
        // Another device's link, not yet paired, while the first opens
        // more than the whole allowance again: it keeps its place and
        // pairs.
        auto backup = open_track(port, "127.0.0.3");
        QVERIFY(backup);
        for (int i = 0; i < 2 * MAX_UNPAIRED; ++i) {
            idle.push_back(open_track(port, "127.0.0.2"));
            QVERIFY(idle.back());
        }
        QTRY_COMPARE(link->unpaired_count(), MAX_UNPAIRED_PER_ADDRESS + 1);
        QVERIFY(pair_track(*backup, KEY));
        QCOMPARE(link->paired_count(), 1);
        // Two devices with their share each fill the allowance; a third
        // still gets a place, at the cost of the oldest of them.
        auto third = open_track(port, "127.0.0.4");
        auto fourth = open_track(port, "127.0.0.4");
        QVERIFY(third && fourth);
        QTRY_COMPARE(link->unpaired_count(), MAX_UNPAIRED);
        auto fifth = open_track(port, "127.0.0.5");
        QVERIFY(fifth);
        QVERIFY(pair_track(*fifth, KEY));
        QCOMPARE(link->paired_count(), 2);
        QVERIFY(!third->closed_by_server());
        QVERIFY(!fourth->closed_by_server());
    }

    void the_backup_tracks_every_change_through_a_flood()
    {
        server->publish(show_of(0));
        LinkClient backup([] { return QDateTime::currentMSecsSinceEpoch(); });
        int appended = 0;
        int shows = 0;
        backup.on_apply = [&](const LinkMessage &message) {
            appended += message.kind == LinkKind::append ? int(message.events.size()) : 0;
            shows += message.kind == LinkKind::show ? 1 : 0;
        };
        backup.start(QStringLiteral("127.0.0.1"), port, KEY);
        QVERIFY(QTest::qWaitFor([&] { return backup.has_show(); }, 5000));

        // A paired peer that asks for the whole show without end, and
        // strangers that hold connections open or flood resyncs.
        PairingClient greedy(url("/track"), KEY);
        QVERIFY(greedy.wait_paired());
        std::vector<std::unique_ptr<LiveClient>> strangers;
        for (int i = 0; i < 20; ++i)
            strangers.push_back(std::make_unique<LiveClient>(url("/track")));
        const QString resync = QString::fromUtf8(link_resync_request());
        for (int i = 1; i <= 200; ++i) {
            for (int j = 0; j < 50; ++j)
                greedy.socket.sendTextMessage(resync);
            for (auto &stranger : strangers) {
                if (stranger->closed)
                    stranger = std::make_unique<LiveClient>(url("/track"));
                else if (i % 2 == 0)
                    stranger->socket.sendTextMessage(resync);
            }
            server->publish(show_of(i));
            QTest::qWait(5);
        }
        QVERIFY(QTest::qWaitFor([&] { return backup.cursor().row_count == 200; }, 10000));
        QCOMPARE(appended, 200);
        QCOMPARE(shows, 1);
        QVERIFY(backup.connected());
        // The greedy one got a whole show at most every interval, never 10,000.
        const auto greedy_shows = std::count_if(greedy.messages.begin(), greedy.messages.end(),
                                                [](const QJsonObject &m) { return is_show(m); });
        QVERIFY2(greedy_shows < 200, qPrintable(QString::number(greedy_shows)));
        QVERIFY(link->unpaired_count() <= MAX_UNPAIRED);
    }

    void a_peer_that_pings_and_never_reads_is_cut_off_data()
    {
        QTest::addColumn<bool>("pair");
        QTest::newRow("not paired") << false;
        QTest::newRow("paired") << true;
    }
    void a_peer_that_pings_and_never_reads_is_cut_off()
    {
        QFETCH(bool, pair);
        start(LinkServerOptions{KEY, {}, {}, 60000, MAX_BACKUPS, MAX_UNPAIRED, 256 * 1024});
        server->publish(show_of(2));
        RawSocket flood(port, "127.0.0.1", 4096);
        flood.send(
            "GET /track HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QVERIFY(
            flood.read_until([](const QByteArray &r) { return r.contains("\"hello\""); }, 5000));
        if (pair) {
            // The hello is the one frame after the answer's head: its
            // payload is the JSON text from the first brace.
            const QByteArray &r = flood.received;
            const QByteArray hello = r.mid(r.indexOf('{'), r.lastIndexOf('}') - r.indexOf('{') + 1);
            LinkHandshake handshake(KEY);
            const auto auth = handshake.answer(hello);
            QVERIFY(auth);
            QByteArray frame;
            frame.append(char(0x81));
            frame.append(char(0x80 | 126));
            frame.append(char(auth->size() >> 8));
            frame.append(char(auth->size() & 0xff));
            frame.append(4, '\0'); // the mask 0
            frame.append(*auth);
            flood.send(frame);
            QVERIFY(
                flood.read_until([](const QByteArray &r) { return r.contains("\"show\""); }, 5000));
            QCOMPARE(link->paired_count(), 1);
        }
        QByteArray ping;
        ping.append(char(0x89));
        ping.append(char(0x80 | 125));
        ping.append(4, '\0');
        ping.append(125, 'p');
        const QByteArray pings = ping.repeated(8192); // 1 MiB
        qint64 sent = 0;
        bool cut = false;
        QElapsedTimer clock;
        clock.start();
        while (sent < 64LL * 1024 * 1024 && clock.elapsed() < 15000) {
            const qint64 taken = flood.send(pings, 1000);
            if (taken < 0 || link->paired_count() + link->unpaired_count() == 0) {
                cut = true;
                break;
            }
            sent += taken;
            QCoreApplication::processEvents();
        }
        QVERIFY2(cut ||
                     QTest::qWaitFor(
                         [&] { return link->paired_count() + link->unpaired_count() == 0; }, 2000),
                 qPrintable(QStringLiteral("still connected after %1 MiB").arg(sent >> 20)));
    }

    void a_takeover_is_told_over_the_paired_link()
    {
        struct Told
        {
            QString by, peer;
            qint64 at_ms = 0;
            int link_port = 0;
        };
        QList<Told> told;
        connect(link, &LinkServer::taken_over, this,
                [&](const QString &by, const QString &peer, qint64 at_ms, int link_port) {
                    told.append({by, peer, at_ms, link_port});
                });
        // Told by a peer that holds the key; not by one that does not.
        TakeoverAnnouncer stranger;
        stranger.start(QStringLiteral("127.0.0.1"), port, "not the key", QStringLiteral("rogue"), 5,
                       200);
        TakeoverAnnouncer announcer;
        announcer.start(QStringLiteral("127.0.0.1"), port, KEY, QStringLiteral("backup laptop"),
                        1765738860000, 200, 53099);
        QVERIFY(QTest::qWaitFor([&] { return announcer.noted_count() >= 2; }, 5000));
        QVERIFY(!told.isEmpty());
        QCOMPARE(told.first().by, QStringLiteral("backup laptop"));
        QCOMPARE(told.first().peer, QStringLiteral("127.0.0.1"));
        QCOMPARE(told.first().at_ms, 1765738860000);
        QCOMPARE(told.first().link_port, 53099);
        QCOMPARE(stranger.noted_count(), 0);
        for (const Told &t : told)
            QVERIFY(t.by != u"rogue");

        // A main that comes back later (here: starts) hears it within the
        // announcer's interval.
        announcer.stop();
        server.reset();
        const int before = announcer.noted_count();
        const quint16 old_port = port;
        announcer.start(QStringLiteral("127.0.0.1"), old_port, KEY, QStringLiteral("backup laptop"),
                        1765738860000, 200);
        QTest::qWait(500);
        QCOMPARE(announcer.noted_count(), before);
        server = std::make_unique<WebViewServer>();
        auto made = std::make_unique<LinkServer>(LinkServerOptions{KEY, {}, {}});
        bool heard = false;
        connect(made.get(), &LinkServer::taken_over, this, [&] { heard = true; });
        server->set_link(std::move(made));
        WebViewSettings settings;
        settings.port = old_port;
        settings.all_interfaces = false;
        server->start(settings, false);
        QVERIFY(QTest::qWaitFor([&] { return heard; }, 5000));
    }

    void the_show_timer_does_not_follow_either_wall_clock()
    {
        // The backup's wall clock, stepped by this much.
        std::int64_t backup_step = 0;
        LinkClient client([&] { return QDateTime::currentMSecsSinceEpoch() + backup_step; },
                          steady_ms);
        std::optional<LinkStopwatch> last;
        client.on_apply = [&](const LinkMessage &m) {
            if (m.stopwatch)
                last = m.stopwatch;
        };
        // The main's stopwatch started 100 s ago (its segment) at its wall
        // clock now.
        const double started = double(steady_ms()) / 1000.0 - 100.0;
        const auto publish = [&](int rows) {
            const std::int64_t wall = QDateTime::currentMSecsSinceEpoch() + main_step.load();
            server->publish(show_of(rows, true, wall, double(steady_ms()) / 1000.0 - started));
        };
        publish(1);
        client.start(QStringLiteral("127.0.0.1"), port, KEY);
        QVERIFY(
            QTest::qWaitFor([&] { return client.has_show() && client.clocks_measured(); }, 5000));
        QVERIFY(last);
        const double mono_now = double(steady_ms()) / 1000.0;
        const auto before = client.local_stopwatch(*last, mono_now);
        QVERIFY(before.running && before.start_monotonic);
        QVERIFY(std::abs(*before.start_monotonic - started) < 0.1);
        const std::int64_t offset_before = client.offset_ms();
        QVERIFY(std::abs(offset_before) < 100);

        // The main's clock is set 30 s ahead, the backup's 30 s back; a
        // change comes with the main's new wall-clock reading.
        main_step = 30000;
        backup_step = -30000;
        publish(2);
        QVERIFY(QTest::qWaitFor([&] { return client.cursor().row_count == 2; }, 5000));
        const auto after = client.local_stopwatch(*last, double(steady_ms()) / 1000.0);
        QVERIFY(after.start_monotonic);
        QVERIFY2(std::abs(*after.start_monotonic - *before.start_monotonic) < 0.05,
                 qPrintable(QString::number(*after.start_monotonic - *before.start_monotonic)));
        // The wall clocks' offset follows the steps, for the rows a backup
        // writes after it took over.
        QVERIFY(QTest::qWaitFor([&] { return std::abs(client.offset_ms() - 60000) < 100; }, 3000));
    }

    void a_slow_link_says_so()
    {
        server->publish(show_of(1));
        SlowRelay relay(port, 700);
        LinkClient client([] { return QDateTime::currentMSecsSinceEpoch(); });
        client.start(QStringLiteral("127.0.0.1"), relay.port(), KEY);
        QVERIFY(QTest::qWaitFor([&] { return client.has_show(); }, 10000));
        // Never "link OK" (an empty problem) once its delay is known.
        QVERIFY(QTest::qWaitFor([&] { return client.problem().startsWith("link slow"); }, 5000));
        QVERIFY(client.lag_ms() >= LINK_SLOW_MS);
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(100);
            QVERIFY2(!client.problem().isEmpty(), "link OK while behind");
        }
    }

    void pages_are_off_and_the_guard_holds_for_the_link()
    {
        server->publish(show_of(1));
        QCOMPARE(http_get(QStringLiteral("http://127.0.0.1:%1/").arg(port)).status, 404);
        QCOMPARE(http_get(QStringLiteral("http://127.0.0.1:%1/state").arg(port)).status, 404);
        LiveClient page(url("/live"));
        QVERIFY(page.wait_closed());
        QVERIFY(page.messages.isEmpty());
        // An opening from another site's page is refused, as the view's is.
        const QByteArray opening =
            "GET /track HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
            "Origin: http://evil.example\r\n\r\n";
        QCOMPARE(raw_status(raw_http(port, opening)), 403);
        // And one that names another site as its host is misdirected.
        QByteArray misdirected = opening;
        misdirected.replace("Host: 127.0.0.1", "Host: evil.example");
        misdirected.replace("Origin: http://evil.example\r\n", "");
        QCOMPARE(raw_status(raw_http(port, misdirected)), 421);
    }
};

CORVANE_TEST_MAIN_CORE(TestLinkServer)
#include "test_link_server.moc"
