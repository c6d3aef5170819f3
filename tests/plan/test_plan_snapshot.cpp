// The night against the plan as the screens get it: the plan's rows beside
// the night's, the over or under, the projected down and the curfew, for a
// table of nights.

#include "plan/plan_snapshot.h"
#include "plan_night.h"

#include "support/test_env.h"

#include <QDateTime>

using namespace corvane;
using namespace corvane::test;

namespace {

// Gives an absent value as "-" and a present one as its digits, so a difference of 0 ("0") and no
// difference yet ("-") stay apart in the expected rows.
QString number_text(const std::optional<std::int64_t> &value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

// "Act 1|act|3900|900|-|now": name, kind, planned, actual, difference and
// whether it is the current one.
QStringList rows_text(const std::vector<PlanSnapshotSegment> &segments)
{
    QStringList lines;
    for (const PlanSnapshotSegment &segment : segments) {
        QString line = QStringList{segment.name, segment.kind, number_text(segment.planned_s),
                                   number_text(segment.actual_s), number_text(segment.difference_s)}
                           .join(QLatin1Char('|'));
        // Five fields when the segment is not current, six when it is; a wrong or second current
        // row therefore fails the compare of the whole list.
        if (segment.current)
            line += QStringLiteral("|now");
        lines << line;
    }
    return lines;
}

} // namespace

// Qt Test runs the private slots. A slot whose name ends in _data is no test itself: it fills the
// table for the slot of the same name, which then runs once per row.
class TestPlanSnapshot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void the_plan_against_the_night_data()
    {
        // The columns stand in the order in which each row streams its values, and QFETCH finds
        // them by name and type. A new column needs a value at the same place in every row.
        QTest::addColumn<QString>("segments");
        QTest::addColumn<QString>("curfew");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("over");
        QTest::addColumn<QString>("down");
        QTest::addColumn<QString>("curfew_text");
        QTest::addColumn<QString>("level");

        const QString curfew = QStringLiteral("22:30");
        // With no log the plan alone gives the down: 3900 + 900 + 3000 = 7800 s, or 2:10 after the
        // 19:30 curtain, so 21:40, which is 50 minutes before the 22:30 curfew.
        QTest::newRow("before the show: every segment still to come")
            << THREE << curfew << QStringList{} << "19:00"
            << QStringList{"Act 1|act|3900|-|-", "Interval|interval|900|-|-", "Act 2|act|3000|-|-"}
            << "Before curtain"
            << "0:00"
            << "21:40"
            << "50:00 TO CURFEW"
            << "normal";
        // The start is five minutes after the curtain time, so the night is +5:00 although the act
        // has run only 900 of its 3900 s. The act's own difference stays "-" because it is still
        // running within its plan.
        QTest::newRow("late start: the act runs, not yet over its plan")
            << THREE << curfew << QStringList{"start 19:35:00"} << "19:50"
            << QStringList{"Act 1|act|3900|900|-|now", "Interval|interval|900|-|-",
                           "Act 2|act|3000|-|-"}
            << "Act 1"
            << "+5:00"
            << "21:45"
            << "45:00 TO CURFEW"
            << "normal";
        // From 19:30 to 20:40 is 4200 s, 300 over the act's 3900. The rest of the plan, 900 + 3000
        // s or 65 minutes, is counted from now: 20:40 + 1:05 = 21:45.
        QTest::newRow("an act over: its difference shows as it runs")
            << THREE << curfew << QStringList{"start 19:30:00"} << "20:40"
            << QStringList{"Act 1|act|3900|4200|300|now", "Interval|interval|900|-|-",
                           "Act 2|act|3000|-|-"}
            << "Act 1"
            << "+5:00"
            << "21:45"
            << "45:00 TO CURFEW"
            << "normal";
        // The same night as the row above with the curfew at 21:40. The down of 21:45 lies past
        // it, so the text gives the margin without a sign and says PAST instead.
        QTest::newRow("past the curfew")
            << THREE << QStringLiteral("21:40") << QStringList{"start 19:30:00"} << "20:40"
            << QStringList{"Act 1|act|3900|4200|300|now", "Interval|interval|900|-|-",
                           "Act 2|act|3000|-|-"}
            << "Act 1"
            << "+5:00"
            << "21:45"
            << "5:00 PAST CURFEW"
            << "red";
        // A finished segment shows its difference even when it is short: 20:35 to 20:45 is 600 s,
        // 300 under. Act 2 keeps its planned 50 minutes from 20:45, which gives 21:35 and -5:00,
        // and it has no difference while it runs within them.
        QTest::newRow("an interval short, the last act running")
            << THREE << curfew << QStringList{"start 19:30:00", "stop 20:35:00", "start 20:45:00"}
            << "20:50"
            << QStringList{"Act 1|act|3900|3900|0", "Interval|interval|900|600|-300",
                           "Act 2|act|3000|300|-|now"}
            << "Act 2"
            << "-5:00"
            << "21:35"
            << "55:00 TO CURFEW"
            << "normal";
        // The down is now the last stop, 21:45, and no longer moves with the clock at 22:00. No
        // row is current, and Act 2 shows 3300 - 3000 = 300.
        QTest::newRow("after the curtain: every difference")
            << THREE << curfew
            << QStringList{"start 19:30:00", "stop 20:35:00", "start 20:50:00", "stop 21:45:00"}
            << "22:00"
            << QStringList{"Act 1|act|3900|3900|0", "Interval|interval|900|900|0",
                           "Act 2|act|3000|3300|300"}
            << "After curtain"
            << "+5:00"
            << "21:45"
            << "45:00 TO CURFEW"
            << "normal";
        // Segments beyond the plan have no planned length and so no difference. Act 3 adds no
        // known time to come, so the projected down is the present moment, 22:00, and the over is
        // counted from the planned 21:40: +20:00.
        QTest::newRow("more acts than the plan: the extra interval and act after the plan's")
            << THREE << curfew
            << QStringList{"start 19:30:00", "stop 20:35:00", "start 20:50:00", "stop 21:40:00",
                           "start 21:50:00"}
            << "22:00"
            << QStringList{"Act 1|act|3900|3900|0", "Interval|interval|900|900|0",
                           "Act 2|act|3000|3000|0", "Interval 2|interval|-|600|-",
                           "Act 3|act|-|600|-|now"}
            << "Act 3"
            << "+20:00"
            << "22:00"
            << "30:00 TO CURFEW"
            << "normal";
        // The unplanned interval goes between the acts, not at the end. Act 2 can begin at 20:35
        // at the earliest, so its 60 minutes end at 21:35 against a planned 21:30. An empty curfew
        // gives an empty text and the level "normal".
        QTest::newRow("an interval the plan lacks, in its place; no curfew")
            << QStringLiteral("Act 1|act|60:00, Act 2|act|60:00") << ""
            << QStringList{"start 19:30:00", "stop 20:30:00"} << "20:35"
            << QStringList{"Act 1|act|3600|3600|0", "Interval 1|interval|-|300|-|now",
                           "Act 2|act|3600|-|-"}
            << "Interval 1"
            << "+5:00"
            << "21:35"
            << ""
            << "normal";
        // The start goes to the first act, not to the first row. The plan ends at 19:30 + 70
        // minutes = 20:40, while the act that began at 19:30 ends at 20:30, so the night is ten
        // minutes under.
        QTest::newRow("a planned interval the night passed by has no actual")
            << QStringLiteral("Preshow|interval|10:00, Act 1|act|60:00") << ""
            << QStringList{"start 19:30:00"} << "19:40"
            << QStringList{"Preshow|interval|600|-|-", "Act 1|act|3600|600|-|now"} << "Act 1"
            << "-10:00"
            << "20:30"
            << ""
            << "normal";
        // The night of the late start again, with the curfew at 21:50: five minutes are left after
        // 21:45, where the 45 minutes of that row gave "normal".
        QTest::newRow("amber under ten minutes to the curfew")
            << THREE << QStringLiteral("21:50") << QStringList{"start 19:35:00"} << "19:50"
            << QStringList{"Act 1|act|3900|900|-|now", "Interval|interval|900|-|-",
                           "Act 2|act|3000|-|-"}
            << "Act 1"
            << "+5:00"
            << "21:45"
            << "5:00 TO CURFEW"
            << "amber";
    }
    void the_plan_against_the_night()
    {
        QFETCH(QString, segments);
        QFETCH(QString, curfew);
        QFETCH(QStringList, log);
        QFETCH(QString, now);
        QFETCH(QStringList, rows);
        QFETCH(QString, segment);
        QFETCH(QString, over);
        QFETCH(QString, down);
        QFETCH(QString, curfew_text);
        QFETCH(QString, level);

        TimingOptions options;
        // The planned down is counted from this curtain time, so every expected over and down in
        // the table rests on 19:30.
        options.curtain_time = QTime(19, 30);
        PlanTracker tracker;
        tracker.set_options(options, {});
        tracker.set_plan(reading_of(segments, curfew), rows_of(log));
        const auto snapshot = plan_snapshot(tracker, at(now));
        // QVERIFY leaves the test function when it fails, so the snapshot is dereferenced below
        // only when there is one.
        QVERIFY(snapshot);
        QCOMPARE(rows_text(snapshot->segments), rows);
        QCOMPARE(snapshot->segment, segment);
        QCOMPARE(snapshot->over_text, over);
        QCOMPARE(snapshot->projected_down_text, down);
        // The down is sent both as a text and as milliseconds. Turning the milliseconds back into
        // local HH:mm shows that the two name the same minute.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(snapshot->projected_down_ms)
                     .time()
                     .toString(QStringLiteral("HH:mm")),
                 down);
        QCOMPARE(snapshot->curfew_text, curfew_text);
        // The margin is absent only for want of a curfew; one that is past still has a value.
        QCOMPARE(snapshot->curfew_margin_s.has_value(), !curfew.isEmpty());
        QCOMPARE(snapshot->curfew_level, level);
        // The same figures as the window's strip shows.
        const PlanLiveView view = tracker.view(at(now));
        QCOMPARE(snapshot->over_s, view.over_s);
        QCOMPARE(snapshot->curfew_margin_s, view.curfew_margin_s);
        QCOMPARE(snapshot->projected_down_ms, view.projected_down.toMSecsSinceEpoch());
        // Planned down plus over is the projected down, in milliseconds: for 21:45 against 21:40
        // the gap is 300 s, or 300000 ms.
        QCOMPARE(snapshot->projected_down_ms - snapshot->planned_down_ms, view.over_s * 1000);
    }

    void no_plan_no_snapshot_data()
    {
        QTest::addColumn<QString>("segments");
        QTest::addColumn<QString>("curfew");
        QTest::newRow("none written") << QString() << QString();
        // A curfew alone does not make a snapshot; there must be segments too.
        QTest::newRow("an empty plan") << QString() << QStringLiteral("22:30");
        QTest::newRow("one that cannot be read") << QStringLiteral("Act 1|act|soon") << QString();
    }
    void no_plan_no_snapshot()
    {
        QFETCH(QString, segments);
        QFETCH(QString, curfew);
        PlanTracker tracker;
        // The row with both texts empty skips this, so it tests a tracker that was never handed a
        // plan. The other two rows hand over a reading and a started show.
        if (!segments.isEmpty() || !curfew.isEmpty())
            tracker.set_plan(reading_of(segments, curfew), rows_of({"start 19:30:00"}));
        // At 20:00 the show of the last two rows is half an hour in, so the missing snapshot comes
        // from the plan and not from an idle night.
        QCOMPARE(plan_snapshot(tracker, at(QStringLiteral("20:00"))), std::nullopt);
    }
};

CORVANE_TEST_MAIN_CORE(TestPlanSnapshot)
#include "test_plan_snapshot.moc"
