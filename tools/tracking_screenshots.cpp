// Takes docs/tracking.md's pictures of a tracking backup: its window following a
// main with a show in its second act, and the takeover countdown after the
// main fell silent:
//   <folder>/tracking-backup.png, tracking-countdown.png
// The main is the real program, started in a home of its own with the show
// sent to it over OSC; the backup is a window here, in this program's own
// home. No real state or settings file is read or written.
//
// Usage: tracking_screenshots [folder]   (default: docs)

#include "app/mainwindow.h"
#include "app/parts.h"
#include "app/tracking_part.h"
#include "base/network_settings.h"
#include "base/tracking_settings.h"
#include "support/osc_wire.h"
#include "support/program_home.h"
#include "support/test_env.h"
#include "support/web_client.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>

using namespace corvane;
using namespace corvane::test;

namespace {

bool wait_for(const std::function<bool()> &condition, int limit_ms = 60000)
{
    return QTest::qWaitFor(condition, limit_ms);
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QApplication app(argc, argv);
    set_application_identity();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");

    // The main, in a home of its own.
    QTemporaryDir main_home;
    const QProcessEnvironment environment = program_home_environment(main_home.path());
    QDir().mkpath(QFileInfo(program_state_path(main_home.path())).absolutePath());
    const int main_osc = free_udp_port();
    {
        QFile state(program_state_path(main_home.path()));
        if (!state.open(QIODevice::WriteOnly))
            return 1;
        state.write("{\"osc_port\": " + QByteArray::number(main_osc) + "}");
    }
    const int link_port = free_tcp_port();
    const QString main_settings = program_settings_path(main_home.path());
    NetworkSettings network;
    network.web_view.port = link_port;
    network.web_view.all_interfaces = false;
    write_network_settings(main_settings, network);
    // The two share a pairing key.
    const QString key = new_tracking_key();
    TrackingSettings serving;
    serving.serve = true;
    serving.key = key;
    write_tracking_settings(main_settings, serving);
    QProcess main;
    main.setProcessEnvironment(environment);
    main.start(QStringLiteral(CORVANE_PROGRAM), QStringList{});
    if (!main.waitForStarted())
        return 1;

    // The backup: this window.
    TrackingSettings tracking;
    tracking.role = TrackingRole::backup;
    tracking.main = QStringLiteral("127.0.0.1:%1").arg(link_port);
    tracking.takeover_s = 3;
    tracking.key = key;
    write_tracking_settings(network_settings_path(), tracking);
    {
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        QFile state(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                    QStringLiteral("/state.json"));
        if (!state.open(QIODevice::WriteOnly))
            return 1;
        state.write("{\"osc_port\": " + QByteArray::number(free_udp_port()) +
                    ", \"window\": {\"x\": 0, \"y\": 0, \"width\": 760, \"height\": 860}}");
    }
    MainWindow window;
    window.show();

    UdpSender sender;
    const auto send = [&](const OscMessage &message) {
        sender.send(quint16(main_osc), message.bytes());
        QTest::qWait(150);
    };
    wait_for([&] {
        send(OscMessage("/start"));
        return window.event_table->rowCount() > 0;
    });
    send(OscMessage("/mark").string("House open"));
    send(OscMessage("/mark").string("Act 1 top"));
    send(OscMessage("/stop"));
    send(OscMessage("/start"));
    send(OscMessage("/mark").string("Act 2 top"));
    send(OscMessage("/mark").string("Storm cue"));
    wait_for([&] { return window.event_table->rowCount() == 7; });
    QTest::qWait(1500);
    bool saved = window.grab().save(folder + QStringLiteral("/tracking-backup.png"));

    ::kill(static_cast<pid_t>(main.processId()), SIGSTOP);
    wait_for([&] {
        return tracking_part(window)->tracking_label->text().contains(QStringLiteral("IN 3 s"));
    });
    QTest::qWait(100);
    saved = window.grab().save(folder + QStringLiteral("/tracking-countdown.png")) && saved;
    QTest::mouseClick(tracking_part(window)->cancel_takeover_button, Qt::LeftButton);
    ::kill(static_cast<pid_t>(main.processId()), SIGCONT);
    window.close();
    main.terminate();
    main.waitForFinished(20000);
    std::printf("%s\n", saved ? "pictures saved" : "a picture could not be saved");
    return saved ? 0 : 1;
}
