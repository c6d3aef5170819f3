// The clock check in the window against a real time server on loopback
// (chronyd serving its own clock, under faketime 2.5 s ahead): the badge
// says how far off this machine's clock is, in amber past the tolerance, and
// with the venue's time asked for, the show's time of day moves to the
// server's slewed, never stepped, while the stopwatch runs.

#include "../clock/time_servers.h"
#include "app/clock_part.h"
#include "app/mainwindow.h"
#include "app/parts.h"
#include "base/clock_settings.h"
#include "base/network_settings.h"
#include "support/test_env.h"
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <cmath>

using namespace corvane;
using namespace corvane::test;

class TestClockPart : public QObject
{
    Q_OBJECT

    FakeClock clock;

private Q_SLOTS:
    void cleanup() { QFile::remove(network_settings_path()); }

    void no_server_the_badge_says_what_the_system_says()
    {
        std::unique_ptr<MainWindow> window = make_window(clock);
        ClockPart *part = clock_part(*window);
        QVERIFY(part);
        QTRY_VERIFY(part->latest().checked_ms != 0);
        const QString text = part->badge->text();
        QVERIFY2(text == QStringLiteral("CLOCK UNCHECKED") || text.startsWith(u"CLOCK OK"_qs),
                 qPrintable(text));
        QVERIFY(!part->latest().offset_ms);
    }

    void a_server_ahead_slews_the_show_clock_to_it()
    {
        ChronyServer chrony;
        QVERIFY2(chrony.start(QStringLiteral("+2.5s")), qPrintable(chrony.error()));
        ClockSettings settings;
        settings.servers = {ClockServer{QStringLiteral("127.0.0.1"), int(chrony.port())}};
        settings.follow_server = true;
        QVERIFY(!write_clock_settings(network_settings_path(), settings));
        // The window on the system's clocks: the slew runs in real time.
        write_state_text("{\"osc_port\": " + QByteArray::number(free_udp_port()) + "}");
        MainWindow window;
        window.show();
        ClockPart *part = clock_part(window);
        QTRY_COMPARE_WITH_TIMEOUT(part->badge->text(), QStringLiteral("CLOCK 2.5 s SLOW"), 10000);
        QCOMPARE(part->badge->property("status").toString(), QStringLiteral("off"));
        QVERIFY(std::abs(*part->latest().offset_ms + 2500) < 150);

        // While the stopwatch runs the correction creeps, 50 ms a second at
        // most: every look at the show's clock is within a few milliseconds
        // of the last.
        window.start_button->click();
        QElapsedTimer elapsed;
        elapsed.start();
        std::int64_t last = window.wall_offset_ms();
        while (elapsed.elapsed() < 3000) {
            QTest::qWait(100);
            const std::int64_t now = window.wall_offset_ms();
            QVERIFY2(now >= last && now - last <= 60,
                     qPrintable(QStringLiteral("%1 then %2").arg(last).arg(now)));
            last = now;
        }
        QVERIFY2(last > 0 && last <= 50 * (elapsed.elapsed() / 1000 + 1),
                 qPrintable(QString::number(last)));
        window.close();
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestClockPart)
#include "test_clock_part.moc"
