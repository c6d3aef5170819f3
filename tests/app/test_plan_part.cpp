// The show's plan in the window: a plan a script wrote into the settings
// file, the night matched to it as the show runs, its one-value addresses to
// a real OSC subscriber on loopback, the interval counted for its planned
// length, and the strip under the clocks.

#include "app/history_part.h"
#include "app/mainwindow.h"
#include "app/parts.h"
#include "app/plan_part.h"
#include "app/screens_part.h"
#include "base/network_settings.h"
#include "history_ui/history_window.h"
#include "plan_ui/plan_strip.h"
#include "plan_ui/plan_window.h"
#include "show/show_edit.h"
#include "support/osc_peer.h"
#include "support/osc_wire.h"
#include "support/test_env.h"
#include "ui/countdown_panel.h"
#include "window_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QPushButton>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

void write_settings(const QByteArray &text)
{
    QDir().mkpath(QFileInfo(network_settings_path()).absolutePath());
    QFile file(network_settings_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The last value each /corvane/value/plan/... address brought.
class PlanSurface
{
public:
    void subscribe(int to_port)
    {
        _peer.socket().writeDatagram(OscMessage("/corvane/subscribe").int32(60).bytes(),
                                     QHostAddress(QHostAddress::LocalHost), quint16(to_port));
    }
    // Listens until `address` has brought `value` (or 5 s).
    QString wait_for(const QString &address, const QString &value)
    {
        QElapsedTimer waited;
        waited.start();
        while (_values.value(address) != value && waited.elapsed() < 5000) {
            for (const QString &line : _peer.take_for(50ms)) {
                const QString heard = line.section(QLatin1Char(' '), 0, 0);
                if (heard.startsWith(QStringLiteral("/corvane/value/plan/")))
                    _values[heard.mid(20)] = line.section(QLatin1Char(' '), 2);
            }
        }
        return _values.value(address);
    }

private:
    OscPeer _peer;
    QMap<QString, QString> _values;
};

} // namespace

class TestPlanPart : public QObject
{
    Q_OBJECT

    FakeClock clock;
    std::unique_ptr<MainWindow> window;
    int port = 0;

private Q_SLOTS:
    void init()
    {
        clock = FakeClock();
        remove_state_files();
        // Two minutes after the scheduled curtain, local time.
        clock.wall_ms = QDateTime(QDate(2026, 12, 14), QTime(19, 32, 0)).toMSecsSinceEpoch();
    }
    void cleanup()
    {
        window.reset();
        QFile::remove(network_settings_path());
    }

    void the_night_against_a_scripted_plan_over_osc()
    {
        write_settings("[show]\ncurtain_time=19:30\n"
                       "[plan]\nsegments=Act 1|act|65:00, Interval|interval|15:00, "
                       "Act 2|act|50:00\ncurfew=22:30\n");
        window = make_window(clock, &port);
        window->show();
        screens_part(*window)->countdown_settings.interval_length_s = 600;
        PlanSurface surface;
        surface.subscribe(port);
        QCOMPARE(surface.wait_for("segment", "Before curtain"), QStringLiteral("Before curtain"));

        // Up two minutes late: the whole show runs two minutes over.
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        QCOMPARE(surface.wait_for("segment", "Act 1"), QStringLiteral("Act 1"));
        QCOMPARE(surface.wait_for("over_s", "120"), QStringLiteral("120"));
        QCOMPARE(surface.wait_for("projected_down", "21:42:00"), QStringLiteral("21:42:00"));
        // 22:30 less 21:42.
        QCOMPARE(surface.wait_for("curfew_margin_s", "2880"), QStringLiteral("2880"));
        const PlanStrip *strip = plan_part(*window)->strip;
        QVERIFY(strip->isVisible());

        // Act 1 runs 70 minutes, five over its plan.
        clock.advance(70 * 60);
        window->update_displays();
        QCOMPARE(surface.wait_for("over_s", "420"), QStringLiteral("420"));
        QTest::mouseClick(window->stop_button, Qt::LeftButton);
        QCOMPARE(surface.wait_for("segment", "Interval"), QStringLiteral("Interval"));
        // The interval counts down the plan's 15 minutes, not the setting's 10.
        QCOMPARE(screens_part(*window)->countdown_panel->countdown_label->text(),
                 QStringLiteral("INTERVAL 15:00"));
        QCOMPARE(surface.wait_for("projected_down", "21:47:00"), QStringLiteral("21:47:00"));
    }

    void rows_a_followed_main_brings_move_the_plan()
    {
        // A tracking backup's log grows by the main's rows, not its own
        // buttons: the strip follows them as it follows its own.
        write_settings("[show]\ncurtain_time=19:30\n"
                       "[plan]\nsegments=Act 1|act|65:00, Interval|interval|15:00, "
                       "Act 2|act|50:00\n");
        window = make_window(clock, &port);
        window->show();
        QCOMPARE(plan_part(*window)->strip->segment_label->text(),
                 QStringLiteral("BEFORE CURTAIN"));
        EventRecord start;
        start.event = QStringLiteral("Start");
        start.event_kind = QStringLiteral("start");
        start.clock_time = QStringLiteral("19:31:00");
        start.event_timestamp_ms = clock.wall_ms - 60 * 1000;
        ShowEdit edit;
        edit.rows = ShowEdit::Rows::append;
        edit.events = {start};
        edit.stopwatch = StopwatchValues{true, clock.monotonic, 0.0, 0.0, true};
        window->apply_edit(edit);
        QCOMPARE(plan_part(*window)->view_now().segment, QStringLiteral("Act 1"));
        QCOMPARE(plan_part(*window)->strip->segment_label->text(), QStringLiteral("ACT 1"));
    }

    void no_plan_no_strip_and_no_plan_values()
    {
        window = make_window(clock, &port);
        window->show();
        QVERIFY(plan_part(*window));
        QVERIFY(!plan_part(*window)->strip->isVisible());
        FeedbackValues values;
        plan_part(*window)->fill_feedback_values(values);
        QVERIFY(!values.plan);
        // The PLAN button opens the window that edits it.
        QTest::mouseClick(plan_part(*window)->plan_button, Qt::LeftButton);
        QTRY_VERIFY(plan_part(*window)->plan_window &&
                    plan_part(*window)->plan_window->isVisible());
        plan_part(*window)->plan_window->close();
        QTRY_VERIFY(!plan_part(*window)->plan_window);
        // And the history window's.
        history_part(*window)->open_history_window();
        QTest::mouseClick(history_part(*window)->history_window->plan_button, Qt::LeftButton);
        QTRY_VERIFY(plan_part(*window)->plan_window &&
                    plan_part(*window)->plan_window->isVisible());
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestPlanPart)
#include "test_plan_part.moc"
