// A kept performance against the plan it was played to: the table of
// curtain up, each segment's planned and actual length and the difference,
// and curtain down, for the nights a run has.

#include "show/plan_comparison.h"
#include "support/kept_shows.h"
#include "support/test_env.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Builds a plan from "name|kind|planned seconds" items, in the order given. Only the exact word
// "interval" makes an interval; any other kind counts as an act. Each item needs all three fields,
// because they are indexed without a check.
KeptPlan plan_of(const QStringList &items)
{
    KeptPlan plan;
    for (const QString &item : items) {
        const QStringList parts = item.split(QLatin1Char('|'));
        // The planned length is in whole seconds: "Act One|act|3900" becomes an act that the table
        // shows as 01:05:00. toLongLong gives 0 for text that is no number, so a typing slip here
        // would show up as a planned length of zero.
        plan.segments.push_back(KeptPlanSegment{parts[0], parts[1] == QLatin1String("interval"),
                                                parts[2].toLongLong()});
    }
    return plan;
}

// "name|planned|actual|difference" per row.
QStringList table_of(const std::vector<PlanComparisonRow> &rows)
{
    QStringList lines;
    // An empty cell stays as an empty field between its bars, so a row with no planned value reads
    // "Act 3||00:10:00|" and can be told from one that reads zero.
    for (const PlanComparisonRow &row : rows)
        lines << QStringList{row.name, row.planned_text, row.actual_text, row.difference_text}.join(
            QLatin1Char('|'));
    return lines;
}

} // namespace

// Two checks: the finished table for a whole night, and the lookup that pairs a played act or
// interval with its planned segment.
class TestPlanComparison : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void table_data()
    {
        // Actual lengths are in seconds, like those of the plan. The values streamed into a row
        // must follow the order of these columns.
        QTest::addColumn<QList<qint64>>("acts");
        QTest::addColumn<QList<qint64>>("intervals");
        QTest::addColumn<QTime>("up");
        QTest::addColumn<QTime>("scheduled"); // invalid: none
        QTest::addColumn<QStringList>("plan");
        QTest::addColumn<QStringList>("table");

        // Planned total: 3900 + 900 + 3000 = 7800 s, or 2:10:00, so a 19:30 curtain is planned to
        // come down at 21:40.
        const QStringList two_acts{QStringLiteral("Act One|act|3900"),
                                   QStringLiteral("Interval|interval|900"),
                                   QStringLiteral("Act Two|act|3000")};
        QTest::newRow("to the plan, on time")
            << QList<qint64>{3900, 3000} << QList<qint64>{900} << QTime(19, 30) << QTime(19, 30)
            << two_acts
            << QStringList{"Curtain up|19:30:00|19:30:00|+0:00", "Act One|01:05:00|01:05:00|+0:00",
                           "Interval|00:15:00|00:15:00|+0:00", "Act Two|00:50:00|00:50:00|+0:00",
                           "Curtain down|21:40:00|21:40:00|+0:00"};
        // The differences add up to the last row: 4:00 late, 2:10 over and 2:00 saved in the
        // interval leave the curtain down 4:10 after its planned time.
        QTest::newRow("late, an act over, the interval short")
            << QList<qint64>{4030, 3000} << QList<qint64>{780} << QTime(19, 34) << QTime(19, 30)
            << two_acts
            << QStringList{"Curtain up|19:30:00|19:34:00|+4:00", "Act One|01:05:00|01:07:10|+2:10",
                           "Interval|00:15:00|00:13:00|-2:00", "Act Two|00:50:00|00:50:00|+0:00",
                           "Curtain down|21:40:00|21:44:10|+4:10"};
        // Without a schedule the curtain up has neither a planned time nor a difference. The
        // planned curtain down then counts from the actual 19:40, giving 21:50, so only the minute
        // the first act ran over remains as a difference.
        QTest::newRow("no scheduled curtain: planned from the actual up")
            << QList<qint64>{3960, 3000} << QList<qint64>{900} << QTime(19, 40) << QTime()
            << two_acts
            << QStringList{"Curtain up||19:40:00|", "Act One|01:05:00|01:06:00|+1:00",
                           "Interval|00:15:00|00:15:00|+0:00", "Act Two|00:50:00|00:50:00|+0:00",
                           "Curtain down|21:50:00|21:51:00|+1:00"};
        // Segments beyond the plan follow the planned ones, named by their kind and number, with
        // no planned length and no difference. They still count in the actual end: 600 s of
        // interval and 600 s of act make the curtain down 20 minutes late.
        QTest::newRow("more acts than the plan")
            << QList<qint64>{3900, 3000, 600} << QList<qint64>{900, 600} << QTime(19, 30)
            << QTime(19, 30) << two_acts
            << QStringList{"Curtain up|19:30:00|19:30:00|+0:00",
                           "Act One|01:05:00|01:05:00|+0:00",
                           "Interval|00:15:00|00:15:00|+0:00",
                           "Act Two|00:50:00|00:50:00|+0:00",
                           "Interval 2||00:10:00|",
                           "Act 3||00:10:00|",
                           "Curtain down|21:40:00|22:00:00|+20:00"};
        // Planned segments that were not played keep their rows, with the actual and difference
        // cells empty. Curtain down is where the night really ended, 19:30 plus 3900 s. The
        // difference stays in minutes and seconds, so more than an hour reads -65:00.
        QTest::newRow("stopped after the first act")
            << QList<qint64>{3900} << QList<qint64>{} << QTime(19, 30) << QTime(19, 30) << two_acts
            << QStringList{"Curtain up|19:30:00|19:30:00|+0:00", "Act One|01:05:00|01:05:00|+0:00",
                           "Interval|00:15:00||", "Act Two|00:50:00||",
                           "Curtain down|21:40:00|20:35:00|-65:00"};
        // The unplanned interval stands where it was played, between the two halves, and the
        // second half is still matched with the second planned act.
        QTest::newRow("a plan without an interval between its acts")
            << QList<qint64>{1800, 1800} << QList<qint64>{600} << QTime(14, 30) << QTime(14, 30)
            << QStringList{QStringLiteral("First half|act|1800"),
                           QStringLiteral("Second half|act|1800")}
            << QStringList{"Curtain up|14:30:00|14:30:00|+0:00",
                           "First half|00:30:00|00:30:00|+0:00", "Interval 1||00:10:00|",
                           "Second half|00:30:00|00:30:00|+0:00",
                           "Curtain down|15:30:00|15:40:00|+10:00"};
        // Both curtain down times wrap past midnight to 00:25 and 00:30, and the difference is
        // still five minutes.
        QTest::newRow("crossing midnight")
            << QList<qint64>{3600} << QList<qint64>{} << QTime(23, 30) << QTime(23, 30)
            << QStringList{QStringLiteral("Late show|act|3300")}
            << QStringList{"Curtain up|23:30:00|23:30:00|+0:00",
                           "Late show|00:55:00|01:00:00|+5:00",
                           "Curtain down|00:25:00|00:30:00|+5:00"};
        // With no acts there is no actual curtain up either, although the shape below is given
        // one. The planned column remains complete.
        QTest::newRow("nothing played")
            << QList<qint64>{} << QList<qint64>{} << QTime(19, 30) << QTime(19, 30) << two_acts
            << QStringList{"Curtain up|19:30:00||", "Act One|01:05:00||", "Interval|00:15:00||",
                           "Act Two|00:50:00||", "Curtain down|21:40:00||"};
        // A plan without segments gives no table at all, not even the curtain rows, though an act
        // was played.
        QTest::newRow("an empty plan") << QList<qint64>{3900} << QList<qint64>{} << QTime(19, 30)
                                       << QTime(19, 30) << QStringList{} << QStringList{};
    }

    void table()
    {
        QFETCH(QList<qint64>, acts);
        QFETCH(QList<qint64>, intervals);
        QFETCH(QTime, up);
        QFETCH(QTime, scheduled);
        QFETCH(QStringList, plan);
        QFETCH(QStringList, table);
        ShowShape shape;
        // Only the hour and minute are passed on, so the "up" times in the table have to be whole
        // minutes.
        shape.curtain_ms = evening_ms(0, up.hour(), up.minute());
        shape.acts.assign(acts.begin(), acts.end());
        shape.intervals.assign(intervals.begin(), intervals.end());
        TimingOptions options;
        // An invalid time stands for "no schedule" and leaves the option at its default.
        if (scheduled.isValid())
            options.curtain_time = scheduled;
        const PerformanceTimings timings = performance_timings(show_rows(shape), options);
        // The comparison gets the same schedule as the timings above; the two must agree, or the
        // planned and actual columns would rest on different curtains.
        const std::optional<QTime> curtain =
            scheduled.isValid() ? std::optional<QTime>(scheduled) : std::nullopt;
        const std::vector<PlanComparisonRow> rows =
            compare_with_plan(plan_of(plan), timings, curtain);
        // Comparing the whole list also checks the number of rows and their order.
        QCOMPARE(table_of(rows), table);
    }

    // Which planned segment an act or interval of the night takes.
    void planned_segments()
    {
        // Acts and intervals are numbered separately from 1, while the result is an index from 0
        // into all segments: act 2 is B, at index 2, because the interval sits before it.
        const KeptPlan plan = plan_of({QStringLiteral("A|act|60"), QStringLiteral("I|interval|60"),
                                       QStringLiteral("B|act|60"), QStringLiteral("C|act|60")});
        QCOMPARE(planned_segment_for(plan, false, 1), std::optional<std::size_t>(0));
        QCOMPARE(planned_segment_for(plan, true, 1), std::optional<std::size_t>(1));
        QCOMPARE(planned_segment_for(plan, false, 2), std::optional<std::size_t>(2));
        // B and C follow each other directly, so a second interval has no place in this plan.
        QCOMPARE(planned_segment_for(plan, true, 2), std::nullopt);
        QCOMPARE(planned_segment_for(plan, false, 3), std::optional<std::size_t>(3));
        // Numbers outside the plan, past its last act or below 1, find nothing.
        QCOMPARE(planned_segment_for(plan, false, 4), std::nullopt);
        QCOMPARE(planned_segment_for(plan, false, 0), std::nullopt);
    }
};

CORVANE_TEST_MAIN_CORE(TestPlanComparison)

#include "test_plan_comparison.moc"
