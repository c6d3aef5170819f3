// The show history's overview: performances newest first with their curtain,
// lateness, acts, intervals and totals; the series across the run, oldest
// first, with the run's medians; and the acts marked off their median.

#include "show/history_overview.h"
#include "support/kept_shows.h"
#include "support/test_env.h"

#include <limits>

using namespace corvane;
using namespace corvane::test;

namespace {

// Three evenings of a two-act show (acts of 60 and 40 minutes, a 20-minute
// interval): the second's Act 2 runs 2:10 long, the third's Act 1 exactly a
// minute long (not more than the threshold).
std::vector<StoredPerformance> three_evenings()
{
    return {kept_show(1, {evening_ms(0), {3600, 2400}, {1200}}),
            kept_show(2, {evening_ms(1), {3600, 2530}, {1200}}),
            kept_show(3, {evening_ms(2, 19, 37), {3660, 2400}, {1140}})};
}

const HistorySeries *series_named(const HistoryOverview &overview, const QString &name)
{
    for (const HistorySeries &series : overview.series) {
        if (series.name == name)
            return &series;
    }
    return nullptr;
}

} // namespace

class TestHistoryOverview : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void performances_newest_first()
    {
        std::vector<StoredPerformance> run = three_evenings();
        std::swap(run[0], run[2]); // the order they come in does not matter
        HistorySettings settings;
        settings.curtain_time = QTime(19, 30);
        const HistoryOverview overview = make_history_overview(run, settings);
        QCOMPARE(overview.performances.size(), std::size_t(3));
        QCOMPARE(overview.performances[0].id, 3);
        QCOMPARE(overview.performances[1].id, 2);
        QCOMPARE(overview.performances[2].id, 1);

        const HistoryPerformance &newest = overview.performances[0];
        QCOMPARE(newest.date, QStringLiteral("Thu 2026-12-03"));
        QCOMPARE(newest.curtain_up, QStringLiteral("19:37:00"));
        QCOMPARE(newest.late_seconds, std::optional<std::int64_t>(420));
        QCOMPARE(newest.late_text, QStringLiteral("up 7 min late"));
        QCOMPARE(newest.acts.size(), std::size_t(2));
        QCOMPARE(newest.intervals.size(), std::size_t(1));
        QCOMPARE(newest.acts[0].name, QStringLiteral("Act 1"));
        QCOMPARE(newest.acts[0].up, QStringLiteral("19:37:00"));
        QCOMPARE(newest.acts[0].down, QStringLiteral("20:38:00"));
        QCOMPARE(newest.acts[0].text, QStringLiteral("01:01:00"));
        QCOMPARE(newest.intervals[0].name, QStringLiteral("Interval 1"));
        QCOMPARE(newest.intervals[0].text, QStringLiteral("00:19:00"));
        QCOMPARE(newest.totals.running_seconds, 3660 + 1140 + 2400);
        QCOMPARE(newest.totals.playing_seconds, 3660 + 2400);
        QCOMPARE(overview.performances[2].date, QStringLiteral("Tue 2026-12-01"));
        QCOMPARE(overview.performances[2].late_text, QStringLiteral("up on time"));
    }

    // Exactly the threshold off is not marked; more is, in either direction,
    // and only for acts.
    void acts_off_their_median_are_marked()
    {
        const HistoryOverview overview = make_history_overview(three_evenings(), {});
        const HistoryPerformance &third = overview.performances[0];
        const HistoryPerformance &second = overview.performances[1];
        QCOMPARE(third.acts[0].off_median_seconds, std::optional<std::int64_t>(60));
        QVERIFY(!third.acts[0].marked);
        QCOMPARE(second.acts[1].off_median_seconds, std::optional<std::int64_t>(130));
        QVERIFY(second.acts[1].marked);
        QVERIFY(second.has_marked_act());
        QVERIFY(!third.has_marked_act());
        // The third's interval is a minute short of its median and only an
        // interval: never marked.
        QCOMPARE(third.intervals[0].off_median_seconds, std::optional<std::int64_t>(-60));
        QVERIFY(!third.intervals[0].marked);

        HistorySettings strict;
        strict.deviation_threshold_s = 59;
        const HistoryOverview tighter = make_history_overview(three_evenings(), strict);
        QVERIFY(tighter.performances[0].acts[0].marked);
        QCOMPARE(tighter.settings, strict);

        // A show shorter than its median by more than the threshold.
        std::vector<StoredPerformance> run = three_evenings();
        run.push_back(kept_show(4, {evening_ms(3), {3400, 2400}, {1200}}));
        const HistoryOverview shorter = make_history_overview(run, {});
        QCOMPARE(shorter.performances[0].acts[0].off_median_seconds,
                 std::optional<std::int64_t>(-200));
        QVERIFY(shorter.performances[0].acts[0].marked);
    }

    void series_across_the_run()
    {
        std::vector<StoredPerformance> run = three_evenings();
        // A fourth evening with a third act: its series has one point and
        // no other performance's.
        run.push_back(kept_show(4, {evening_ms(3), {3600, 2400, 600}, {1200, 300 + 60}}));
        const HistoryOverview overview = make_history_overview(run, {});
        QStringList names;
        for (const HistorySeries &series : overview.series)
            names << series.name;
        QCOMPARE(names, (QStringList{"Act 1", "Interval 1", "Act 2", "Interval 2", "Act 3"}));

        const HistorySeries *act_two = series_named(overview, QStringLiteral("Act 2"));
        QVERIFY(act_two);
        QVERIFY(act_two->act);
        QCOMPARE(act_two->number, 2);
        QCOMPARE(act_two->median_seconds, std::optional<double>(2400.0));
        QCOMPARE(act_two->median_text, QStringLiteral("00:40:00"));
        QCOMPARE(act_two->points.size(), std::size_t(4));
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(act_two->points[static_cast<std::size_t>(i)].index, i);
            QCOMPARE(act_two->points[static_cast<std::size_t>(i)].id, i + 1);
        }
        QCOMPARE(act_two->points[1].seconds, 2530);
        QCOMPARE(act_two->points[1].text, QStringLiteral("00:42:10"));
        QVERIFY(act_two->points[1].marked);
        QCOMPARE(act_two->points[1].date, QStringLiteral("Wed 2026-12-02"));

        const HistorySeries *interval_one = series_named(overview, QStringLiteral("Interval 1"));
        QVERIFY(interval_one);
        QVERIFY(!interval_one->act);
        QCOMPARE(interval_one->median_seconds, std::optional<double>(1200.0));

        const HistorySeries *act_three = series_named(overview, QStringLiteral("Act 3"));
        QVERIFY(act_three);
        QCOMPARE(act_three->points.size(), std::size_t(1));
        QCOMPARE(act_three->points[0].index, 3);
        QCOMPARE(act_three->median_seconds, std::optional<double>(600.0));
    }

    // A log of markers only has no act: no curtain, no lateness, dated by
    // when it was kept; an empty history has no series.
    void performances_without_acts()
    {
        StoredPerformance markers = kept_show(7, {evening_ms(5), {600}, {}, 2});
        markers.performance.rows.erase(markers.performance.rows.begin());
        markers.performance.rows.pop_back();
        for (EventRecord &row : markers.performance.rows)
            row.event_timestamp_ms = QVariant();
        markers.summary = summarize(markers.performance);
        markers.summary.id = 7;
        markers.summary.kept_at_ms = evening_ms(6, 1, 0);
        HistorySettings settings;
        settings.curtain_time = QTime(19, 30);
        const HistoryOverview overview = make_history_overview({markers}, settings);
        QCOMPARE(overview.performances.size(), std::size_t(1));
        const HistoryPerformance &shown = overview.performances[0];
        QVERIFY(shown.acts.empty());
        QVERIFY(shown.curtain_up.isEmpty());
        QVERIFY(!shown.late_seconds);
        QVERIFY(shown.late_text.isEmpty());
        QCOMPARE(shown.date, QStringLiteral("Mon 2026-12-07"));
        QVERIFY(overview.series.empty());
        QCOMPARE(shown.row_count, 2);

        const HistoryOverview empty = make_history_overview({}, {});
        QVERIFY(empty.performances.empty());
        QVERIFY(empty.series.empty());
    }

    // Ordered by when each was played, not when it was kept (a pending
    // performance taken in days later); each timed with the schedule kept
    // with it, so a later change of the settings changes no past report;
    // one kept before schedules were kept follows the settings.
    void played_order_and_each_its_own_schedule()
    {
        std::vector<StoredPerformance> run = three_evenings();
        run[0].performance.kept_at_ms = evening_ms(5); // the first night, taken in late
        run[0].summary.kept_at_ms = evening_ms(5);
        run[1].performance.schedule = KeptSchedule{QTime(19, 30), 300};
        run[2].performance.schedule = KeptSchedule{QTime(19, 37), 300}; // a later curtain
        HistorySettings settings;
        settings.curtain_time = QTime(19, 30);
        const HistoryOverview before = make_history_overview(run, settings);
        QCOMPARE(before.performances[0].id, 3);
        QCOMPARE(before.performances[1].id, 2);
        QCOMPARE(before.performances[2].id, 1);
        QCOMPARE(before.performances[0].late_text, QStringLiteral("up on time"));
        QCOMPARE(before.series[0].points.front().id, 1); // oldest played first

        settings.curtain_time = QTime(14, 30);
        settings.hold_threshold_s = 2000; // would make every interval a hold
        const HistoryOverview after = make_history_overview(run, settings);
        QCOMPARE(after.performances[0].late_text, before.performances[0].late_text);
        QCOMPARE(after.performances[1].late_text, before.performances[1].late_text);
        QCOMPARE(after.performances[1].acts.size(), std::size_t{2});
        // The one without a schedule of its own follows the settings.
        QCOMPARE(after.performances[2].late_text, QStringLiteral("up 300 min late"));
        QCOMPARE(after.performances[2].acts.size(), std::size_t{1});
    }

    // Running time is curtain up to curtain down, the acts and intervals
    // together; rows after the last stop add nothing; no act, no figure.
    void running_time_is_curtain_up_to_down()
    {
        StoredPerformance show = kept_show(1, {evening_ms(0), {3600, 2400}, {1200}});
        EventRecord note = show.performance.rows.back();
        note.event = QStringLiteral("Note: a late bow");
        note.event_kind = QStringLiteral("marker");
        note.event_timestamp_ms =
            QVariant::fromValue(note.event_timestamp_ms.toLongLong() + 159000);
        show.performance.rows.push_back(note);
        EventRecord reset = note;
        reset.event = QStringLiteral("Reset");
        reset.event_kind = QStringLiteral("reset");
        show.performance.rows.push_back(reset);
        StoredPerformance markers = kept_show(2, {evening_ms(1), {}, {}});
        markers.performance.rows = {note};
        const HistoryOverview overview = make_history_overview({show, markers}, {});
        const HistoryPerformance &played = overview.performances[1];
        QCOMPARE(played.running_seconds, std::optional<std::int64_t>(7200));
        QCOMPARE(played.running_text, QStringLiteral("02:00:00"));
        QCOMPARE(played.playing_text, QStringLiteral("01:40:00"));
        QCOMPARE(*played.acts[0].seconds + *played.intervals[0].seconds + *played.acts[1].seconds,
                 *played.running_seconds);
        QVERIFY(played.totals.running_seconds > *played.running_seconds); // the export's own
        const HistoryPerformance &unplayed = overview.performances[0];
        QVERIFY(!unplayed.running_seconds);
        QCOMPARE(unplayed.running_text, QString());
    }

    // A rehearsal, or a performance left out, is listed and compared, but
    // adds nothing to the medians.
    void left_out_of_the_medians()
    {
        std::vector<StoredPerformance> run = three_evenings();
        run.push_back(kept_show(4, {evening_ms(3), {5400, 2400}, {1200}}));
        run.back().details.rehearsal = true;
        const HistoryOverview overview = make_history_overview(run, {});
        QCOMPARE(overview.performances.size(), std::size_t{4});
        const HistorySeries *act1 = series_named(overview, QStringLiteral("Act 1"));
        QVERIFY(act1);
        QCOMPARE(act1->median_seconds, std::optional<double>(3600));
        QCOMPARE(act1->points.size(), std::size_t{4});
        QVERIFY(overview.performances[0].details.rehearsal);
        QVERIFY(overview.performances[0].acts[0].marked); // off the others' median
    }

    void signed_minutes_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "+0:00";
        QTest::newRow("longer") << qint64(125) << "+2:05";
        QTest::newRow("shorter") << qint64(-40) << "-0:40";
        QTest::newRow("an hour") << qint64(3600) << "+60:00";
        QTest::newRow("the 64-bit minimum")
            << std::numeric_limits<qint64>::min() << "-153722867280912930:08";
    }
    void signed_minutes()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(signed_minutes_text(seconds), text);
    }
};

CORVANE_TEST_MAIN_CORE(TestHistoryOverview)

#include "test_history_overview.moc"
