// The plan's strip shows the live record it is given: the segment, its
// elapsed against planned, over or under, the projected down and the curfew
// margin, with the level the style sheet colours; it hides without a plan
// and names a plan that was not taken.

#include "plan_ui/plan_strip.h"

#include "support/test_env.h"

#include <QApplication>
#include <QLabel>

using namespace corvane;

namespace {

PlanLiveView view_at(const QString &now, const QString &curfew)
{
    PlanReading reading = parse_plan_setting({QStringLiteral("Act 1|act|65:00"),
                                              QStringLiteral("Interval|interval|15:00"),
                                              QStringLiteral("Act 2|act|50:00")},
                                             curfew);
    EventRecord start;
    start.event = QStringLiteral("Start");
    start.event_kind = QStringLiteral("start");
    start.clock_time = QStringLiteral("19:30:00");
    start.event_timestamp_ms = QDateTime(QDate(2026, 6, 12), QTime(19, 30)).toMSecsSinceEpoch();
    TimingOptions options;
    options.curtain_time = QTime(19, 30);
    return plan_live_view(reading, EventRecords{start}, options,
                          QDateTime(QDate(2026, 6, 12), QTime::fromString(now, "HH:mm")));
}

} // namespace

class TestPlanStrip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void it_shows_the_live_view_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("curfew");
        QTest::addColumn<QString>("over");
        QTest::addColumn<QString>("curfew_text");
        QTest::addColumn<QString>("level");
        QTest::newRow("on plan") << "20:00"
                                 << "22:30"
                                 << "0:00"
                                 << "50:00 TO CURFEW"
                                 << "normal";
        QTest::newRow("over, near the curfew") << "20:40"
                                               << "21:50"
                                               << "+5:00"
                                               << "5:00 TO CURFEW"
                                               << "amber";
        QTest::newRow("past the curfew") << "20:40"
                                         << "21:40"
                                         << "+5:00"
                                         << "5:00 PAST CURFEW"
                                         << "red";
        QTest::newRow("no curfew") << "20:00"
                                   << ""
                                   << "0:00"
                                   << ""
                                   << "normal";
    }

    void it_shows_the_live_view()
    {
        QFETCH(QString, now);
        QFETCH(QString, curfew);
        QFETCH(QString, over);
        QFETCH(QString, curfew_text);
        QFETCH(QString, level);
        QWidget window;
        auto *strip = new PlanStrip(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        strip->set_view(view_at(now, curfew));
        QVERIFY(strip->isVisible());
        QCOMPARE(strip->segment_label->text(), QStringLiteral("ACT 1"));
        QVERIFY(strip->elapsed_label->text().endsWith(QStringLiteral(" / 1:05:00")));
        QCOMPARE(strip->over_label->text(), over);
        QVERIFY(strip->down_label->text().startsWith(QStringLiteral("DOWN \u2248 ")));
        QCOMPARE(strip->curfew_label->text(), curfew_text);
        QCOMPARE(strip->curfew_label->isVisible(), !curfew_text.isEmpty());
        QCOMPARE(strip->property("level").toString(), level);
        QCOMPARE(strip->curfew_label->property("level").toString(), level);
        // One line that takes little room.
        QVERIFY(strip->sizeHint().height() < 4 * strip->fontMetrics().height());
    }

    void the_level_reaches_the_style()
    {
        QWidget window;
        auto *strip = new PlanStrip(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        strip->set_view(view_at(QStringLiteral("20:00"), QStringLiteral("22:30")));
        const QColor normal = strip->curfew_label->palette().color(QPalette::WindowText);
        strip->set_view(view_at(QStringLiteral("20:40"), QStringLiteral("21:40")));
        const QColor red = strip->curfew_label->palette().color(QPalette::WindowText);
        QCOMPARE(red, QColor(QStringLiteral("#f4a08f")));
        QVERIFY(normal != red);
    }

    void without_a_plan_it_hides_and_a_plan_not_taken_is_named()
    {
        QWidget window;
        auto *strip = new PlanStrip(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(strip->isHidden());
        PlanLiveView not_taken;
        not_taken.problem = QStringLiteral("curfew \"half ten\" is not HH:MM");
        strip->set_view(not_taken);
        QVERIFY(strip->isVisible());
        QCOMPARE(strip->segment_label->text(),
                 QStringLiteral("PLAN NOT TAKEN: curfew \"half ten\" is not HH:MM"));
        QVERIFY(strip->over_label->isHidden());
        strip->set_view(PlanLiveView{});
        QVERIFY(strip->isHidden());
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestPlanStrip)
#include "test_plan_strip.moc"
