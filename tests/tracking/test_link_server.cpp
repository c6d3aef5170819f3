// The main's side of the tracking link on the web view's real server, with
// the pages off: a backup gets the whole show and then each change; nothing
// it sends changes the show; the server's guard holds for the link's path.

#include "tracking/link_protocol.h"
#include "tracking/link_server.h"
#include "web/web_view_server.h"

#include "show/state_document.h"
#include "support/test_env.h"
#include "support/web_client.h"

#include <QJsonArray>

using namespace corvane;
using namespace corvane::test;

namespace {

std::shared_ptr<const ShowSnapshot> show_of(int rows, bool running = false)
{
    auto snapshot = std::make_shared<ShowSnapshot>();
    snapshot->at_ms = 1765738800000;
    snapshot->anchors.running = running;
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

} // namespace

class TestLinkServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<WebViewServer> server;
    quint16 port = 0;

    QString url(const char *path) const
    {
        return QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path));
    }

private Q_SLOTS:
    void init()
    {
        server = std::make_unique<WebViewServer>();
        server->set_link(std::make_unique<LinkServer>());
        port = free_tcp_port();
        WebViewSettings settings;
        settings.port = port;
        settings.all_interfaces = false;
        server->start(settings, false);
        QTRY_COMPARE(server->status().state, WebViewStatus::State::Running);
    }
    void cleanup() { server.reset(); }

    void backup_gets_the_show_then_each_change()
    {
        // A backup that connects before the window's first whole show waits
        // for it, rather than getting an empty one.
        LiveClient early(url("/track"));
        QVERIFY(early.wait_for([](const QJsonObject &m) { return is_type(m, "show"); }, 0, 1000)
                    .isEmpty());
        server->publish(show_of(2));
        const QJsonObject first =
            early.wait_for([](const QJsonObject &m) { return is_type(m, "show"); });
        QCOMPARE(first.value("events").toArray().size(), 2);
        QCOMPARE(first.value("seq").toInteger(), 0);

        server->publish(show_of(3, true));
        const QJsonObject change =
            early.wait_for([](const QJsonObject &m) { return is_type(m, "append"); });
        QCOMPARE(change.value("seq").toInteger(), 1);
        QCOMPARE(change.value("events").toArray().size(), 1);
        QCOMPARE(change.value("markers_added").toArray(), QJsonArray{3});
        QVERIFY(change.value("stopwatch").toObject().value("running").toBool());
        // The heartbeat carries the last sequence number and the main's clock.
        const QJsonObject beat = early.wait_for(
            [](const QJsonObject &m) { return is_type(m, "beat") && m.value("seq") == 1; });
        QVERIFY(beat.value("main_ms").toInteger() > 0);

        // A backup connecting now gets the show as it stands.
        LiveClient late(url("/track"));
        const QJsonObject now =
            late.wait_for([](const QJsonObject &m) { return is_type(m, "show"); });
        QCOMPARE(now.value("events").toArray().size(), 3);
        QCOMPARE(now.value("seq").toInteger(), 1);
    }

    void nothing_a_backup_sends_changes_the_show()
    {
        server->publish(show_of(2));
        LiveClient backup(url("/track"));
        QVERIFY(
            !backup.wait_for([](const QJsonObject &m) { return is_type(m, "show"); }).isEmpty());
        // What a hostile backup might send: a show of its own, a clear,
        // garbage, binary.
        backup.socket.sendTextMessage(QStringLiteral(R"({"type":"clear","seq":1,"main_ms":5})"));
        backup.socket.sendTextMessage(QStringLiteral("not json at all"));
        backup.socket.sendBinaryMessage(QByteArray(100, '\xff'));
        // It may ask for the show again, and gets it unchanged.
        const qsizetype seen = backup.messages.size();
        backup.socket.sendTextMessage(QString::fromUtf8(link_resync_request()));
        const QJsonObject again =
            backup.wait_for([](const QJsonObject &m) { return is_type(m, "show"); }, seen);
        QCOMPARE(again.value("events").toArray().size(), 2);
        QCOMPARE(again.value("seq").toInteger(), 0);
        // A message over the limit closes that backup alone.
        backup.socket.sendTextMessage(QString(int(LINK_REQUEST_LIMIT) + 10, QLatin1Char('x')));
        QVERIFY(backup.wait_closed());
        LiveClient other(url("/track"));
        const QJsonObject show =
            other.wait_for([](const QJsonObject &m) { return is_type(m, "show"); });
        QCOMPARE(show.value("events").toArray().size(), 2);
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
