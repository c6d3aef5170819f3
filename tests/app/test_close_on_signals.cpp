// SIGTERM (a shutdown, a kill), SIGINT (Ctrl+C in a terminal) and SIGHUP (the
// terminal went away) close the real program as its close button does: the
// QLab subscription is withdrawn, the running segment is folded into the
// totals and saved, the feedback targets hear that the stopwatch stopped, and
// the program ends normally. Each case runs the program as a child process
// in this test's private home.

#include "base/network_settings.h"
#include "support/osc_peer.h"
#include "support/osc_wire.h"
#include "support/stand_in_qlab.h"
#include "support/test_env.h"
#include "window_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

class TestCloseOnSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void closes_as_the_close_button_does_data()
    {
        QTest::addColumn<int>("signal_number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void closes_as_the_close_button_does()
    {
        QFETCH(int, signal_number);
        OscPeer peer;
        StandInQLab qlab;
        QVERIFY(qlab.listen());
        const int osc_port = free_udp_port();
        write_state_text("{\"osc_port\": " + QByteArray::number(osc_port) +
                         ", \"qlab_enabled\": true, \"qlab_ip\": \"127.0.0.1\", \"qlab_port\": " +
                         QByteArray::number(qlab.port()) + "}");
        NetworkSettings settings;
        settings.feedback.enabled = true;
        settings.feedback.targets = {QStringLiteral("127.0.0.1:%1").arg(peer.port())};
        QVERIFY(!write_network_settings(network_settings_path(), settings));

        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(CORVANE_PROGRAM), QStringList{});
        QVERIFY(program.waitForStarted());
        // Up and running: the loaded show's full state, the subscription.
        QCOMPARE(peer.take(5, 30s).size(), 5);
        QCOMPARE(qlab.messages(3), subscribe_messages(osc_port));
        UdpSender sender;
        QVERIFY(sender.send(quint16(osc_port), OscMessage("/start").bytes()));
        QCOMPARE(peer.take(4).value(0), QStringLiteral("/corvane/running i 1"));
        QTest::qWait(300);

        QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal_number), 0);
        const bool finished = program.waitForFinished(20000);
        const QString printed = QString::fromLocal8Bit(program.readAll());
        QVERIFY2(finished, qPrintable(printed));
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(printed));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(
            printed.contains(
                QStringLiteral("%1 received: closing the window.").arg(QTest::currentDataTag())),
            qPrintable(printed));

        QCOMPARE(qlab.messages(2), withdraw_messages());
        const QStringList stopped = peer.take(3);
        QCOMPARE(stopped.size(), 3);
        QCOMPARE(stopped[0], QStringLiteral("/corvane/running i 0"));
        // Saved once more, with the running segment folded in and no row
        // for the close.
        const QJsonObject saved = QJsonDocument::fromJson(read_state_text()).object();
        QVERIFY(saved.value("accumulated_seconds").toDouble() >= 0.3);
        QVERIFY(saved.value("total_playing_seconds").toDouble() >= 0.3);
        const QJsonArray events = saved.value("events").toArray();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].toObject().value("event_kind").toString(), QStringLiteral("start"));
    }
};

CORVANE_TEST_MAIN_CORE(TestCloseOnSignals)
#include "test_close_on_signals.moc"
