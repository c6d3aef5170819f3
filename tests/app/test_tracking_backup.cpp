// A main and a tracking backup as two real programs on loopback, each in a
// home of its own: the backup's state file follows the main's, it takes over
// when the main is killed, rides out a main that stops for a moment, catches
// up after its own restart; and a backup window in this process whose
// takeover countdown the operator cancels.

#include "app/parts.h"
#include "app/screens_part.h"
#include "app/tracking_part.h"
#include "base/network_settings.h"
#include "base/tracking_settings.h"
#include "support/osc_wire.h"
#include "support/program_home.h"
#include "support/test_env.h"
#include "support/web_client.h"
#include "tracking/takeover_watch.h"
#include "window_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <functional>
#include <memory>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// The key the main and its backup share, in both settings files.
const QString PAIRING_KEY =
    QStringLiteral("0d9c8b7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c");

// Generous: the programs run under the sanitizers on a shared machine.
constexpr int WAIT_MS = 60000;

bool wait_until(const std::function<bool()> &condition, int limit_ms = WAIT_MS)
{
    return QTest::qWaitFor(condition, limit_ms);
}

QJsonObject read_json(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonArray events_in(const QString &path)
{
    return read_json(path).value(QStringLiteral("events")).toArray();
}

bool has_event(const QJsonArray &events, const QString &prefix)
{
    for (const QJsonValue &event : events) {
        if (event.toObject().value(QStringLiteral("event")).toString().startsWith(prefix))
            return true;
    }
    return false;
}

// A backup of the main at `main` ("host:port"), with the shared key.
TrackingSettings backup_of(const QString &main, int takeover_s)
{
    TrackingSettings tracking;
    tracking.role = TrackingRole::backup;
    tracking.main = main;
    tracking.takeover_s = takeover_s;
    tracking.key = PAIRING_KEY;
    return tracking;
}

// One Corvane program in a home of its own.
class Program
{
public:
    Program()
    {
        _process.setProcessEnvironment(program_home_environment(_root.path()));
        _process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Program()
    {
        if (_process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(_process.processId()), SIGCONT);
            _process.terminate();
            if (!_process.waitForFinished(20000))
                _process.kill();
            _process.waitForFinished(5000);
        }
    }

    QString state_path() const { return program_state_path(_root.path()); }
    QString settings_path() const { return program_settings_path(_root.path()); }

    // Its OSC port, and the settings it starts with.
    void prepare(int osc_port, const NetworkSettings &network, const TrackingSettings &tracking)
    {
        QDir().mkpath(QFileInfo(state_path()).absolutePath());
        QFile state(state_path());
        QVERIFY(state.open(QIODevice::WriteOnly));
        state.write("{\"osc_port\": " + QByteArray::number(osc_port) + "}");
        state.close();
        QVERIFY(!write_network_settings(settings_path(), network));
        QVERIFY(!write_tracking_settings(settings_path(), tracking));
        _osc_port = osc_port;
    }

    // Prepared as a main serving backups, with the shared key, on a port of
    // its own (its pages off unless `pages`); that port.
    int prepare_serving(bool pages = false)
    {
        const int link_port = free_tcp_port();
        NetworkSettings network;
        network.web_view.enabled = pages;
        network.web_view.port = link_port;
        network.web_view.all_interfaces = false;
        TrackingSettings serving;
        serving.serve = true;
        serving.key = PAIRING_KEY;
        prepare(free_udp_port(), network, serving);
        return link_port;
    }

    // The address sanitizer keeps what is freed aside (256 MB by default)
    // before it is used again; a program measured for its memory keeps
    // little, so that what it holds shows.
    void keep_little_freed_memory()
    {
        QProcessEnvironment environment = _process.processEnvironment();
        const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           options + (options.isEmpty() ? "" : ":") +
                               QStringLiteral("quarantine_size_mb=4"));
        _process.setProcessEnvironment(environment);
    }

    void start()
    {
        _process.start(QStringLiteral(CORVANE_PROGRAM), QStringList{});
        QVERIFY(_process.waitForStarted());
    }

    void signal(int number) { ::kill(static_cast<pid_t>(_process.processId()), number); }

    void stop_and_wait()
    {
        signal(SIGTERM);
        QVERIFY(_process.waitForFinished(30000));
    }

    void kill_and_wait()
    {
        signal(SIGKILL);
        QVERIFY(_process.waitForFinished(30000));
    }

    bool send(const QByteArray &datagram) { return _sender.send(quint16(_osc_port), datagram); }

    QJsonArray events() const { return events_in(state_path()); }

    QString printed() { return QString::fromLocal8Bit(_process.readAll()); }

    // Its resident memory in KiB, from /proc.
    qint64 resident_kib() const
    {
        QFile file(QStringLiteral("/proc/%1/status").arg(_process.processId()));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        return 0;
    }

private:
    QTemporaryDir _root;
    QProcess _process;
    UdpSender _sender;
    int _osc_port = 0;
};

// A main serving backups on `link_port` (its pages off) and a backup of it.
struct Pair
{
    Program main;
    Program backup;
    int link_port = 0;

    void start(int takeover_s, bool pages = false, bool measured = false)
    {
        link_port = main.prepare_serving(pages);
        NetworkSettings backup_network;
        backup_network.web_view.port = free_tcp_port();
        backup.prepare(free_udp_port(), backup_network,
                       backup_of(QStringLiteral("127.0.0.1:%1").arg(link_port), takeover_s));
        if (measured)
            main.keep_little_freed_memory();
        main.start();
        backup.start();
    }

    // The backup's saved log is the main's, row for row.
    bool in_step() const
    {
        const QJsonArray rows = main.events();
        return !rows.isEmpty() && rows == backup.events();
    }
};

} // namespace

class TestTrackingBackup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void markers_sent_to_the_main_reach_the_backups_state_file();
    void main_killed_while_running_backup_takes_over_in_time();
    void main_stopped_shorter_than_the_silence_no_takeover();
    void backup_restarted_catches_up();
    void cancelled_countdown_keeps_tracking();
    void strangers_on_the_link_cost_the_main_nothing();
    void a_slow_link_shows_its_lag_in_the_banner();
    void the_old_main_back_after_a_takeover_acts_on_nothing();
    void takeover_by_osc_only_from_the_addresses_allowed();
};

void TestTrackingBackup::the_old_main_back_after_a_takeover_acts_on_nothing()
{
    Pair pair;
    pair.start(1);
    QVERIFY(wait_until([&] {
        pair.main.send(OscMessage("/start").bytes());
        return !pair.main.events().isEmpty();
    }));
    QVERIFY(pair.main.send(OscMessage("/mark").bytes()));
    QVERIFY(wait_until([&] { return pair.main.events().size() == 2 && pair.in_step(); }));
    // The main freezes past the silence; the backup takes over and keeps
    // telling it so.
    pair.main.kill_and_wait();
    QVERIFY2(wait_until([&] { return has_event(pair.backup.events(), "Backup took over"); }),
             qPrintable(pair.backup.printed()));
    const qint64 restarted = QDateTime::currentMSecsSinceEpoch();
    pair.main.start();
    // Within 5 s of its start it knows, says so, and keeps it for its next
    // start.
    QVERIFY2(
        wait_until(
            [&] {
                return !read_tracking_settings(pair.main.settings_path()).taken_over_by.isEmpty();
            },
            5000),
        qPrintable(pair.main.printed()));
    QVERIFY(QDateTime::currentMSecsSinceEpoch() - restarted < 5000 + 2000);
    // A marker sent to it is not logged; the new main logs its own.
    const int rows_before = pair.main.events().size();
    QVERIFY(pair.main.send(OscMessage("/mark").bytes()));
    QVERIFY(pair.backup.send(OscMessage("/mark").bytes()));
    QVERIFY(wait_until([&] { return pair.backup.events().size() == 4; }));
    QTest::qWait(500);
    QCOMPARE(pair.main.events().size(), rows_before);
    // Restarted again it holds the show from the start.
    pair.main.stop_and_wait();
    pair.main.start();
    QTest::qWait(1500);
    QVERIFY(pair.main.send(OscMessage("/mark").bytes()));
    QTest::qWait(1000);
    QCOMPARE(pair.main.events().size(), rows_before);
    QVERIFY(pair.main.printed().contains(QStringLiteral("TAKEN OVER")) ||
            !read_tracking_settings(pair.main.settings_path()).taken_over_by.isEmpty());
}

void TestTrackingBackup::takeover_by_osc_only_from_the_addresses_allowed()
{
    // A backup window whose main is nowhere: only OSC could take over.
    for (const bool allowed : {false, true}) {
        TrackingSettings tracking =
            backup_of(QStringLiteral("127.0.0.1:%1").arg(free_tcp_port()), 3600);
        if (allowed)
            tracking.takeover_from = {QStringLiteral("127.0.0.1")};
        QVERIFY(!write_tracking_settings(network_settings_path(), tracking));
        const int osc_port = free_udp_port();
        write_state_text("{\"osc_port\": " + QByteArray::number(osc_port) + "}");
        MainWindow window;
        UdpSender sender;
        QVERIFY(sender.send(quint16(osc_port), OscMessage("/corvane/takeover").bytes()));
        QTest::qWait(500);
        QCOMPARE(tracking_part(window)->tracking, !allowed);
        QCOMPARE(window.show_held(), !allowed);
        window.close();
    }
}

void TestTrackingBackup::a_slow_link_shows_its_lag_in_the_banner()
{
    // The main runs as a program; the backup is a window here, following it
    // through a relay that holds what the main sends for 700 ms.
    Program main;
    const int link_port = main.prepare_serving();
    main.start();
    SlowRelay relay(quint16(link_port), 700);

    QVERIFY(!write_tracking_settings(
        network_settings_path(), backup_of(QStringLiteral("127.0.0.1:%1").arg(relay.port()), 10)));
    write_state_text("{\"osc_port\": " + QByteArray::number(free_udp_port()) + "}");
    MainWindow window;
    window.show();
    const auto *banner = window.findChild<QLabel *>(QStringLiteral("trackingLabel"));
    QVERIFY(banner);
    QVERIFY(wait_until([&] {
        main.send(OscMessage("/start").bytes());
        return window.event_table->rowCount() == 1;
    }));
    QVERIFY2(wait_until([&] { return banner->text().contains("link slow"); }),
             qPrintable(banner->text()));
    // And never "link OK" while it is behind.
    for (int i = 0; i < 10; ++i) {
        QTest::qWait(100);
        QVERIFY2(!banner->text().endsWith("link OK"), qPrintable(banner->text()));
    }
}

void TestTrackingBackup::strangers_on_the_link_cost_the_main_nothing()
{
    Pair pair;
    pair.start(DEFAULT_TAKEOVER_SECONDS, true, true);
    QVERIFY(wait_until([&] {
        pair.main.send(OscMessage("/start").bytes());
        return !pair.main.events().isEmpty();
    }));
    QVERIFY(wait_until([&] { return pair.in_step(); }));
    const qint64 resident_before = pair.main.resident_kib();
    QVERIFY(resident_before > 0);

    // Strangers without the key: some ask for the whole show without end,
    // others open connections and hold them; each opens again when closed.
    const QString track = QStringLiteral("ws://127.0.0.1:%1/track").arg(pair.link_port);
    const QString resync = QStringLiteral("{\"type\":\"resync\"}");
    std::vector<std::unique_ptr<LiveClient>> flooders, holders;
    for (int i = 0; i < 4; ++i)
        flooders.push_back(std::make_unique<LiveClient>(track));
    for (int i = 0; i < 30; ++i)
        holders.push_back(std::make_unique<LiveClient>(track));
    qint64 resident_most = resident_before;
    bool shown_anything = false;
    constexpr int MARKERS = 200;
    for (int i = 0; i < MARKERS; ++i) {
        QVERIFY(pair.main.send(OscMessage("/mark").bytes()));
        for (auto *clients : {&flooders, &holders}) {
            for (auto &client : *clients) {
                for (const QJsonObject &m : client->messages)
                    shown_anything = shown_anything || m.value("type").toString() != u"hello";
                if (client->closed)
                    client = std::make_unique<LiveClient>(track);
                else if (clients == &flooders)
                    for (int j = 0; j < 20; ++j)
                        client->socket.sendTextMessage(resync);
            }
        }
        QTest::qWait(10);
        resident_most = std::max(resident_most, pair.main.resident_kib());
    }
    // The main's pages answer meanwhile.
    QCOMPARE(http_get(QStringLiteral("http://127.0.0.1:%1/").arg(pair.link_port)).status, 200);
    QVERIFY2(wait_until([&] { return pair.main.events().size() == MARKERS + 1; }),
             qPrintable(pair.main.printed()));
    QVERIFY2(wait_until([&] { return pair.in_step(); }), qPrintable(pair.backup.printed()));
    QVERIFY(!has_event(pair.backup.events(), "Backup took over"));
    QVERIFY(!shown_anything);
    QVERIFY2(resident_most - resident_before < 50 * 1024,
             qPrintable(QStringLiteral("%1 KiB more").arg(resident_most - resident_before)));
}

void TestTrackingBackup::markers_sent_to_the_main_reach_the_backups_state_file()
{
    Pair pair;
    pair.start(DEFAULT_TAKEOVER_SECONDS);
    // The main is up once its log has the start.
    QVERIFY(wait_until([&] {
        pair.main.send(OscMessage("/start").bytes());
        return !pair.main.events().isEmpty();
    }));
    // 1,000 markers at 100 a second.
    constexpr int MARKERS = 1000;
    for (int i = 0; i < MARKERS; ++i) {
        QVERIFY(pair.main.send(OscMessage("/mark").bytes()));
        QTest::qWait(10);
    }
    QVERIFY2(wait_until([&] { return pair.main.events().size() == MARKERS + 1; }),
             qPrintable(pair.main.printed()));
    QVERIFY2(wait_until([&] { return pair.in_step(); }), qPrintable(pair.backup.printed()));
    const QJsonArray rows = pair.backup.events();
    QCOMPARE(rows.last().toObject().value("marker_id").toInt(), MARKERS);
    // The marker numbers in use came along.
    QCOMPARE(read_json(pair.backup.state_path()).value("used_marker_ids").toArray().size(),
             MARKERS);
    // Its own settings stayed its own.
    QVERIFY(read_json(pair.backup.state_path()).value("osc_port") !=
            read_json(pair.main.state_path()).value("osc_port"));
}

void TestTrackingBackup::main_killed_while_running_backup_takes_over_in_time()
{
    Pair pair;
    pair.start(2);
    QVERIFY(wait_until([&] {
        pair.main.send(OscMessage("/start").bytes());
        return !pair.main.events().isEmpty();
    }));
    for (int i = 0; i < 3; ++i)
        QVERIFY(pair.main.send(OscMessage("/mark").bytes()));
    QVERIFY(wait_until([&] { return pair.main.events().size() == 4 && pair.in_step(); }));
    QTest::qWait(1000); // heartbeats: the clocks' offset measured

    const qint64 killed_ms = QDateTime::currentMSecsSinceEpoch();
    pair.main.kill_and_wait();
    QVERIFY2(wait_until([&] { return has_event(pair.backup.events(), "Backup took over"); }),
             qPrintable(pair.backup.printed()));
    const QJsonArray rows = pair.backup.events();
    const QJsonObject start = rows.first().toObject();
    const QJsonObject took_over = rows.last().toObject();
    QVERIFY(took_over.value("event").toString().contains("after the main fell silent"));
    // Not before the silence and the whole countdown, and not long after.
    const qint64 at = took_over.value("event_timestamp_ms").toInteger();
    QVERIFY2(at >= killed_ms + 2000 + TAKEOVER_COUNTDOWN_S * 1000 - 250,
             qPrintable(QString::number(at - killed_ms)));
    QVERIFY2(at <= killed_ms + 2000 + TAKEOVER_COUNTDOWN_S * 1000 + 5000,
             qPrintable(QString::number(at - killed_ms)));
    // The show timer ran on from the main's: what the main would show at
    // that instant, counted from its start row.
    const double main_would_show =
        static_cast<double>(at - start.value("event_timestamp_ms").toInteger()) / 1000.0;
    const double shown = took_over.value("timer_seconds").toDouble();
    QVERIFY2(std::abs(shown - main_would_show) <= 0.1,
             qPrintable(QStringLiteral("%1 against %2").arg(shown).arg(main_would_show)));

    // Now the main: a marker gets the next number.
    QVERIFY(pair.backup.send(OscMessage("/mark").bytes()));
    QVERIFY(wait_until([&] { return pair.backup.events().size() == rows.size() + 1; }));
    QCOMPARE(pair.backup.events().last().toObject().value("marker_id").toInt(), 4);
}

void TestTrackingBackup::main_stopped_shorter_than_the_silence_no_takeover()
{
    Pair pair;
    pair.start(3);
    QVERIFY(wait_until([&] {
        pair.main.send(OscMessage("/start").bytes());
        return !pair.main.events().isEmpty();
    }));
    QVERIFY(wait_until([&] { return pair.in_step(); }));

    pair.main.signal(SIGSTOP);
    // Markers sent meanwhile wait in the main's socket.
    for (int i = 0; i < 5; ++i)
        QVERIFY(pair.main.send(OscMessage("/mark").bytes()));
    QTest::qWait(1500);
    pair.main.signal(SIGCONT);
    QVERIFY(wait_until([&] { return pair.main.events().size() == 6 && pair.in_step(); }));
    // Longer than the silence and the countdown: still tracking.
    QTest::qWait(3000 + TAKEOVER_COUNTDOWN_S * 1000);
    QVERIFY(!has_event(pair.backup.events(), "Backup took over"));
    QVERIFY(pair.main.send(OscMessage("/mark").bytes()));
    QVERIFY(wait_until([&] { return pair.main.events().size() == 7 && pair.in_step(); }));
}

void TestTrackingBackup::backup_restarted_catches_up()
{
    Pair pair;
    pair.start(DEFAULT_TAKEOVER_SECONDS);
    QVERIFY(wait_until([&] {
        pair.main.send(OscMessage("/start").bytes());
        return !pair.main.events().isEmpty();
    }));
    QVERIFY(wait_until([&] { return pair.in_step(); }));
    pair.backup.stop_and_wait();
    for (int i = 0; i < 4; ++i)
        QVERIFY(pair.main.send(OscMessage("/mark").bytes()));
    QVERIFY(pair.main.send(OscMessage("/stop").bytes()));
    QVERIFY(wait_until([&] { return pair.main.events().size() == 6; }));
    pair.backup.start();
    QVERIFY2(wait_until([&] { return pair.in_step(); }), qPrintable(pair.backup.printed()));
    const QJsonObject main_state = read_json(pair.main.state_path());
    const QJsonObject backup_state = read_json(pair.backup.state_path());
    QCOMPARE(backup_state.value("accumulated_seconds"), main_state.value("accumulated_seconds"));
    QCOMPARE(backup_state.value("used_marker_ids"), main_state.value("used_marker_ids"));
}

void TestTrackingBackup::cancelled_countdown_keeps_tracking()
{
    // The main runs as a program; the backup is a window here.
    Program main;
    const int link_port = main.prepare_serving();
    main.start();

    QVERIFY(!write_tracking_settings(network_settings_path(),
                                     backup_of(QStringLiteral("127.0.0.1:%1").arg(link_port), 1)));
    write_state_text("{\"osc_port\": " + QByteArray::number(free_udp_port()) + "}");
    MainWindow window;
    window.show();
    QVERIFY(tracking_part(window)->tracking);
    QVERIFY(wait_until([&] {
        main.send(OscMessage("/start").bytes());
        return window.event_table->rowCount() == 1;
    }));
    QVERIFY(wait_until(
        [&] { return tracking_part(window)->tracking_label->text().endsWith("link OK"); }));
    // While tracking, the buttons do not change the show.
    QTest::mouseClick(window.mark_button, Qt::LeftButton);
    QTest::mouseClick(window.stop_button, Qt::LeftButton);
    QCOMPARE(window.event_table->rowCount(), 1);
    QVERIFY(window.timer_running);

    main.signal(SIGSTOP);
    QVERIFY(wait_until([&] { return tracking_part(window)->cancel_takeover_button->isVisible(); }));
    QVERIFY(tracking_part(window)->tracking_label->text().contains("TAKING OVER IN"));
    QTest::mouseClick(tracking_part(window)->cancel_takeover_button, Qt::LeftButton);
    QVERIFY(tracking_part(window)->tracking_label->text().endsWith("takeover cancelled"));
    QTest::qWait(TAKEOVER_COUNTDOWN_S * 1000 + 1000);
    QVERIFY(tracking_part(window)->tracking);
    main.signal(SIGCONT);
    QVERIFY(main.send(OscMessage("/mark").bytes()));
    QVERIFY(wait_until([&] { return window.event_table->rowCount() == 2; }));
    QVERIFY(wait_until(
        [&] { return tracking_part(window)->tracking_label->text().endsWith("link OK"); }));
    QVERIFY(tracking_part(window)->tracking);
    // The main's stop starts the interval here as a stop here would; its
    // resume ends it.
    QVERIFY(!screens_part(window)->interval_countdown);
    QVERIFY(main.send(OscMessage("/stop").bytes()));
    QVERIFY(wait_until([&] { return window.event_table->rowCount() == 3; }));
    QVERIFY(wait_until([&] { return !window.timer_running; }));
    QVERIFY(screens_part(window)->interval_countdown);
    QVERIFY(main.send(OscMessage("/start").bytes()));
    QVERIFY(wait_until([&] { return window.event_table->rowCount() == 4; }));
    QVERIFY(wait_until([&] { return window.timer_running; }));
    QVERIFY(!screens_part(window)->interval_countdown);
    // The TAKE OVER button: the window is the main from now on.
    QTest::mouseClick(tracking_part(window)->takeover_button, Qt::LeftButton);
    QVERIFY(!tracking_part(window)->tracking);
    QCOMPARE(window.event_table->rowCount(), 5);
    QVERIFY(window.event_table->item(4, 0)->text().startsWith("Backup took over"));
    QTest::mouseClick(window.mark_button, Qt::LeftButton);
    QCOMPARE(window.event_table->rowCount(), 6);
    QCOMPARE(read_tracking_settings(network_settings_path()).role, TrackingRole::main);
    window.close();
}

CORVANE_TEST_MAIN_WIDGETS(TestTrackingBackup)
#include "test_tracking_backup.moc"
