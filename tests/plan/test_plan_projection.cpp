// The night against the plan, through the show history's own timings: where
// the show stands, the projected curtain down, the over or under and the
// curfew margin, for a table of nights.

#include "plan/plan_projection.h"
#include "plan/plan_snapshot.h"
#include "plan_night.h"

#include "support/test_env.h"

#include <QDateTime>
#include <QTimeZone>

#include <ctime>

#include <limits>

using namespace corvane;
using namespace corvane::test;

// Runs made-up nights through the plan code and checks the strip's record, the matching of log
// rows to segments, the interval countdown and the tracker that keeps state between calls. Most
// slots build a plan with reading_of, rows with rows_of and a moment with at, then compare the
// resulting view with figures worked out by hand. Time zone slots replace the process's TZ first
// and compare a kept zone with Qt's local time. The last slots try log timestamps at the ends of
// the integer range and the text of signed durations. The metatype declarations let the tables
// hold these types as columns.
Q_DECLARE_METATYPE(corvane::CurfewLevel)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// The process's time zone for one test, the one before it restored after.
class ZoneOverride
{
public:
    // The old value is saved in the initialiser list, before the body overwrites the variable.
    explicit ZoneOverride(const QByteArray &zone)
        : _had(qEnvironmentVariableIsSet("TZ")), _before(qgetenv("TZ"))
    {
        // The C library may hold on to the zone it read earlier, so tzset has to follow each
        // change of TZ, here and in the destructor.
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneOverride()
    {
        // An unset TZ is removed again and not put back as an empty string, since the two can mean
        // different zones.
        if (_had)
            qputenv("TZ", _before);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    // qgetenv gives an empty array both for an unset variable and for one set to nothing; this
    // flag tells them apart.
    bool _had;
    QByteArray _before;
};

} // namespace

// Each slot builds its own plan, rows and options, so slots can be run alone or in another order.
// The zone change is process-wide and ends with the slot that made it.
class TestPlanProjection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row is one moment of one night. With the plan's 65 + 15 + 50 = 130 minutes from a 19:30
    // curtain, the planned end is 21:40, and most of the expected figures follow from that.
    void the_night_against_the_plan_data()
    {
        QTest::addColumn<QString>("segments");
        QTest::addColumn<QString>("curfew");
        QTest::addColumn<QString>("curtain"); // "" for none
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("elapsed");
        // Projected end minus planned end: positive when the night runs late, negative when it
        // runs early.
        QTest::addColumn<qint64>("over_s");
        QTest::addColumn<QString>("down");
        // Curfew minus projected end, negative once the projection is past the curfew and empty
        // when no curfew is set.
        QTest::addColumn<std::optional<qint64>>("margin_s");
        QTest::addColumn<CurfewLevel>("level");

        // A table cell must have exactly its column's type, which is why the empty margin is a
        // typed optional and the plain numbers are wrapped in qint64.
        const std::optional<qint64> none;
        const auto minutes = [](qint64 m) { return std::optional<qint64>(m * 60); };
        const QString curfew = QStringLiteral("22:30");
        const QString curtain = QStringLiteral("19:30");

        // 19:30 plus 130 minutes is 21:40, fifty minutes before the 22:30 curfew. The current time
        // of 19:00 plays no part while the curtain is still to come.
        QTest::newRow("before the show: the scheduled curtain plus every length")
            << THREE << curfew << curtain << QStringList{} << "19:00"
            << "Before curtain"
            << "" << qint64(0) << "21:40:00" << minutes(50) << CurfewLevel::normal;
        // The scheduled time has gone by with no start row, so the count runs from now: 19:40 plus
        // 130 minutes is 21:50, 600 seconds over.
        QTest::newRow("the curtain has passed and is not up: now plus every length")
            << THREE << curfew << curtain << QStringList{} << "19:40"
            << "Before curtain"
            << "" << qint64(600) << "21:50:00" << minutes(40) << CurfewLevel::normal;
        // Fifteen of the act's 65 minutes have run, so 50 are left: 19:50 + 50 + 15 + 50 minutes
        // gives 21:45, five minutes late.
        QTest::newRow("late start: the act's rest, the interval, the last act")
            << THREE << curfew << curtain << QStringList{"start 19:35:00"} << "19:50"
            << "Act 1"
            << "15:00 / 1:05:00" << qint64(300) << "21:45:00" << minutes(45) << CurfewLevel::normal;
        // The act has run 70 minutes of 65. Its rest is held at zero, not minus five, so the end
        // is 20:40 + 15 + 50 minutes = 21:45; a negative rest would give 21:40 and hide the
        // overrun.
        QTest::newRow("an act over: nothing left of it counts")
            << THREE << curfew << curtain << QStringList{"start 19:30:00"} << "20:40"
            << "Act 1"
            << "1:10:00 / 1:05:00" << qint64(300) << "21:45:00" << minutes(45)
            << CurfewLevel::normal;
        // A clock set back behind the row that began the segment: it has run
        // nothing yet, and shows so.
        QTest::newRow("the clock set back under a running act")
            << THREE << curfew << curtain << QStringList{"start 19:50:00"} << "19:40"
            << "Act 1"
            << "0:00 / 1:05:00" << qint64(600) << "21:50:00" << minutes(40) << CurfewLevel::normal;
        // Now lies five minutes before the stop row, so the elapsed time is held at 0:00 and the
        // whole interval is still to run: 20:30 + 15 + 50 minutes = 21:35, five minutes early.
        QTest::newRow("the clock set back in the interval")
            << THREE << curfew << curtain << QStringList{"start 19:30:00", "stop 20:35:00"}
            << "20:30"
            << "Interval"
            << "0:00 / 15:00" << qint64(-300) << "21:35:00" << minutes(55) << CurfewLevel::normal;
        // No later start row is needed for the stop to count as the interval. Five of its 15
        // minutes are gone, so 20:40 + 10 + 50 minutes lands on the planned 21:40.
        QTest::newRow("a stop begins the interval at once")
            << THREE << curfew << curtain << QStringList{"start 19:30:00", "stop 20:35:00"}
            << "20:40"
            << "Interval"
            << "5:00 / 15:00" << qint64(0) << "21:40:00" << minutes(50) << CurfewLevel::normal;
        // The interval took 10 minutes instead of 15, and those five minutes are carried to the
        // end: 20:50 plus the 45 left of Act 2 is 21:35.
        QTest::newRow("an interval short")
            << THREE << curfew << curtain
            << QStringList{"start 19:30:00", "stop 20:35:00", "start 20:45:00"} << "20:50"
            << "Act 2"
            << "5:00 / 50:00" << qint64(-300) << "21:35:00" << minutes(55) << CurfewLevel::normal;
        // The elapsed 30:00 is wall time from 19:30 to 20:00, with the two held minutes in it.
        // Leaving them out would show 28:00 and push the projected end to 21:42.
        QTest::newRow("a hold inside an act stays in it, held time included")
            << THREE << curfew << curtain
            << QStringList{"start 19:30:00", "stop 19:50:00", "resume 19:52:00"} << "20:00"
            << "Act 1"
            << "30:00 / 1:05:00" << qint64(0) << "21:40:00" << minutes(50) << CurfewLevel::normal;
        // The end is now a fact: it stays at the last stop, 21:45, although the moment asked about
        // is 22:00.
        QTest::newRow("after the last planned act the curtain is down")
            << THREE << curfew << curtain
            << QStringList{"start 19:30:00", "stop 20:35:00", "start 20:50:00", "stop 21:45:00"}
            << "22:00"
            << "After curtain"
            << "" << qint64(300) << "21:45:00" << minutes(45) << CurfewLevel::normal;
        // Act 3 has no planned length, so its elapsed time stands alone and nothing is left to
        // add. The projected end is the present moment, 22:00, which is 1200 seconds past 21:40
        // and grows as the act runs on.
        QTest::newRow("more acts than the plan: the extra act runs on from now")
            << THREE << curfew << curtain
            << QStringList{"start 19:30:00", "stop 20:35:00", "start 20:50:00", "stop 21:40:00",
                           "start 21:50:00"}
            << "22:00"
            << "Act 3"
            << "10:00" << qint64(1200) << "22:00:00" << minutes(30) << CurfewLevel::normal;
        // The plan goes straight from act to act, so only Act 2's 60 minutes are added to 20:35.
        // That gives 21:35 against a planned 21:30. With no curfew the margin is empty and the
        // level stays normal.
        QTest::newRow("an interval the plan lacks has nothing left to it")
            << QStringLiteral("Act 1|act|60:00, Act 2|act|60:00") << "" << curtain
            << QStringList{"start 19:30:00", "stop 20:30:00"} << "20:35"
            << "Interval 1"
            << "5:00" << qint64(300) << "21:35:00" << none << CurfewLevel::normal;
        // The planned end is reckoned from the start row, 19:35 + 130 minutes = 21:45, so a late
        // start cannot show as over.
        QTest::newRow("no scheduled curtain: planned from the curtain's actual up")
            << THREE << ""
            << "" << QStringList{"start 19:35:00"} << "19:50"
            << "Act 1"
            << "15:00 / 1:05:00" << qint64(0) << "21:45:00" << none << CurfewLevel::normal;
        // The third word makes rows_of leave the timestamp unset. The figures must equal those of
        // the same night written with timestamps.
        QTest::newRow("clock texts alone, as an old log has them")
            << THREE << curfew << curtain
            << QStringList{"start 19:30:00 clock", "stop 20:35:00 clock"} << "20:40"
            << "Interval"
            << "5:00 / 15:00" << qint64(0) << "21:40:00" << minutes(50) << CurfewLevel::normal;
        // The same night as the overrun act above, with the curfew moved to 21:50: 21:45 leaves
        // five minutes.
        QTest::newRow("under ten minutes to the curfew is amber")
            << THREE << QStringLiteral("21:50") << curtain << QStringList{"start 19:30:00"}
            << "20:40"
            << "Act 1"
            << "1:10:00 / 1:05:00" << qint64(300) << "21:45:00" << minutes(5) << CurfewLevel::amber;
        QTest::newRow("a projection past the curfew is red")
            << THREE << QStringLiteral("21:40") << curtain << QStringList{"start 19:30:00"}
            << "20:40"
            << "Act 1"
            << "1:10:00 / 1:05:00" << qint64(300) << "21:45:00" << minutes(-5) << CurfewLevel::red;
        // 22:00 plus 130 minutes is 00:10 on the next date. The 00:30 curfew has to be put on that
        // date as well, which leaves 20 minutes; on the date of the curtain it would seem to be
        // nearly a day in the past.
        QTest::newRow("a curfew after midnight is the night's, not the day's")
            << THREE << QStringLiteral("00:30") << QStringLiteral("22:00") << QStringList{}
            << "21:00"
            << "Before curtain"
            << "" << qint64(0) << "00:10:00" << minutes(20) << CurfewLevel::normal;
    }

    // Checks every part of the view in local time, then repeats the whole reckoning with the same
    // instant in a kept zone.
    void the_night_against_the_plan()
    {
        QFETCH(QString, segments);
        QFETCH(QString, curfew);
        QFETCH(QString, curtain);
        QFETCH(QStringList, rows);
        QFETCH(QString, now);
        QFETCH(QString, segment);
        QFETCH(QString, elapsed);
        QFETCH(qint64, over_s);
        QFETCH(QString, down);
        QFETCH(std::optional<qint64>, margin_s);
        QFETCH(CurfewLevel, level);

        const PlanReading reading = reading_of(segments, curfew);
        // Stops at a mistyped plan in the table and prints the parser's reason, which would
        // otherwise show up as puzzling differences further down.
        QVERIFY2(!reading.problem, qPrintable(reading.problem.value_or(QString())));
        TimingOptions options;
        options.curtain_time = parse_curtain_time(curtain);
        const PlanLiveView view = plan_live_view(reading, rows_of(rows), options, at(now));
        QVERIFY(view.has_plan);
        QCOMPARE(view.segment, segment);
        QCOMPARE(view.elapsed_text, elapsed);
        QCOMPARE(view.over_s, over_s);
        QCOMPARE(view.projected_down_clock, down);
        // The text shows hours and minutes only, so "21:45:00" becomes 21:45 after the sign.
        QCOMPARE(view.projected_down_text, QStringLiteral("DOWN \u2248 ") + down.left(5));
        QCOMPARE(view.curfew_margin_s, margin_s);
        QCOMPARE(view.curfew_level, level);
        // Reckoned in a kept time zone, as the window does every second, the
        // night comes out the same.
        LocalZone zone;
        const QDateTime zoned = zone.at(at(now).toMSecsSinceEpoch());
        // Makes sure that the second comparison really runs on a zoned time and is not the local
        // one done twice.
        QCOMPARE(zoned.timeSpec(), Qt::TimeZone);
        QCOMPARE(plan_live_view(reading, rows_of(rows), options, zoned), view);
    }

    void a_kept_zone_is_the_local_time_data()
    {
        // Zones with their clocks changed around these instants (UTC).
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("change");
        QTest::newRow("Berlin, spring") << QByteArray("Europe/Berlin") << "2026-03-29T01:00:00";
        QTest::newRow("Berlin, autumn") << QByteArray("Europe/Berlin") << "2026-10-25T01:00:00";
        QTest::newRow("New York, spring")
            << QByteArray("America/New_York") << "2026-03-08T07:00:00";
        QTest::newRow("Lord Howe, half an hour")
            << QByteArray("Australia/Lord_Howe") << "2026-04-04T15:00:00";
        // A zone without clock changes, to show that the comparison also holds where the offset
        // stays the same.
        QTest::newRow("UTC") << QByteArray("UTC") << "2026-06-12T19:30:00";
        // TZ as a rule rather than a zone's name.
        QTest::newRow("a POSIX rule")
            << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << "2026-10-25T01:00:00";
        // POSIX offsets count westwards, so CET-1 is one hour ahead of UTC, and without a rule it
        // stays so all year.
        QTest::newRow("a POSIX offset") << QByteArray("CET-1") << "2026-03-29T01:00:00";
    }

    void a_kept_zone_is_the_local_time()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, change);
        // Has to come before the LocalZone and before any local time is made, since both depend on
        // the process's zone.
        const ZoneOverride local_zone(zone);
        const QDateTime instant = QDateTime::fromString(change, Qt::ISODate).toUTC();
        const qint64 change_ms =
            QDateTime(instant.date(), instant.time(), Qt::UTC).toMSecsSinceEpoch();
        LocalZone kept;
        // Steps of ten minutes over six hours, both ends included, make 37 instants, all asked of
        // the same LocalZone object.
        for (qint64 ms = change_ms - 3 * 3600000; ms <= change_ms + 3 * 3600000; ms += 600000) {
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
            const QDateTime zoned = kept.at(ms);
            QCOMPARE(zoned.date(), local.date());
            QCOMPARE(zoned.time(), local.time());
            // Date and time alone cannot tell the two passes of an hour that is shown twice; the
            // offset can.
            QCOMPARE(zoned.offsetFromUtc(), local.offsetFromUtc());
        }
        // The curtain on the night the clocks change, the show running
        // through the change: the same projection.
        const PlanReading reading = reading_of(THREE, QStringLiteral("03:30"));
        TimingOptions options;
        options.curtain_time = QTime(0, 30);
        for (qint64 ms = change_ms - 2 * 3600000; ms <= change_ms + 2 * 3600000; ms += 1200000) {
            const PlanLiveView local = plan_live_view(reading, EventRecords{}, options,
                                                      QDateTime::fromMSecsSinceEpoch(ms));
            QCOMPARE(plan_live_view(reading, EventRecords{}, options, kept.at(ms)), local);
        }
    }

    // Each row gives a date and time as a clock on the wall shows them, and the one instant they
    // must stand for. Berlin in June is two hours ahead, so 19:30 is 17:30 UTC.
    void a_time_of_day_in_a_kept_zone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("utc");
        QTest::newRow("an evening") << QByteArray("Europe/Berlin") << "2026-06-12"
                                    << "19:30"
                                    << "2026-06-12T17:30:00Z";
        // A time the day shows twice: the first time it does.
        QTest::newRow("Berlin, shown twice") << QByteArray("Europe/Berlin") << "2026-10-25"
                                             << "02:30"
                                             << "2026-10-25T00:30:00Z";
        // The first 01:30 is still on summer time, four hours behind UTC, hence 05:30. The second
        // pass would be 06:30.
        QTest::newRow("New York, shown twice") << QByteArray("America/New_York") << "2026-11-01"
                                               << "01:30"
                                               << "2026-11-01T05:30:00Z";
        // Here the clocks go back by 30 minutes only. The first 01:45 is at eleven hours ahead,
        // 14:45 UTC on the day before; the second comes at 15:15.
        QTest::newRow("Lord Howe, half an hour twice")
            << QByteArray("Australia/Lord_Howe") << "2026-04-05"
            << "01:45"
            << "2026-04-04T14:45:00Z";
    }

    void a_time_of_day_in_a_kept_zone()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, day);
        QFETCH(QString, time);
        QFETCH(QString, utc);
        const ZoneOverride local_zone(zone);
        LocalZone kept;
        // The expected instant in the kept zone serves as the pattern from which in_zone_of takes
        // the zone for the new time.
        const QDateTime like = kept.at(QDateTime::fromString(utc, Qt::ISODate).toMSecsSinceEpoch());
        const QDateTime made = in_zone_of(QDate::fromString(day, Qt::ISODate),
                                          QTime::fromString(time, QStringLiteral("HH:mm")), like);
        QCOMPARE(made.toMSecsSinceEpoch(),
                 QDateTime::fromString(utc, Qt::ISODate).toMSecsSinceEpoch());
        // The instant alone is not enough: the result must also read as the time of day that was
        // asked for.
        QCOMPARE(made.time().toString(QStringLiteral("HH:mm")), time);
    }

    // An empty text gives a plan with no segments, which is not the same as a plan that was
    // refused. Neither the projection nor the view may make anything of it, even with a show
    // running.
    void an_empty_plan_projects_nothing()
    {
        const PlanReading reading = reading_of(QString(), QStringLiteral("22:30"));
        // Must hold before the plan is dereferenced in the next check.
        QVERIFY(reading.plan);
        TimingOptions options;
        options.curtain_time = QTime(19, 30);
        QVERIFY(!project_plan(*reading.plan, NightAgainstPlan{}, options.curtain_time,
                              at(QStringLiteral("19:00"))));
        const PlanLiveView view =
            plan_live_view(reading, rows_of({QStringLiteral("start 19:30:00")}), options,
                           at(QStringLiteral("19:40")));
        QVERIFY(!view.has_plan);
        QVERIFY(view.segment.isEmpty());
    }

    // The length "sixty" cannot be read, so the view has no plan but passes on the reading's
    // problem, which names the segment by its place counted from 1.
    void a_plan_that_was_not_taken_gives_its_reason()
    {
        const PlanReading reading =
            reading_of(QStringLiteral("Act 1|act|sixty"), QStringLiteral("22:30"));
        const PlanLiveView view =
            plan_live_view(reading, EventRecords{}, TimingOptions{}, at(QStringLiteral("19:00")));
        QVERIFY(!view.has_plan);
        QVERIFY(view.problem);
        QVERIFY(view.problem->contains(QStringLiteral("segment 1")));
    }

    // The stop at 19:50 lasts one minute and is taken as a hold although a start row and not a
    // resume ends it. Act 1 therefore runs from 19:30 to 20:36, 66 minutes, and is not split in
    // two.
    void the_matched_night_keeps_every_segment_in_order()
    {
        const PlanReading reading = reading_of(THREE, QString());
        const EventRecords rows =
            rows_of({QStringLiteral("start 19:30:00"), QStringLiteral("stop 19:50:00"),
                     QStringLiteral("start 19:51:00"), QStringLiteral("stop 20:36:00"),
                     QStringLiteral("start 20:50:00")});
        const NightAgainstPlan night =
            match_night(*reading.plan, performance_timings(rows, TimingOptions{}),
                        at(QStringLiteral("21:00")).toMSecsSinceEpoch());
        QCOMPARE(night.phase, NightAgainstPlan::Phase::in_segment);
        QCOMPARE(night.segments.size(), std::size_t(3));
        QCOMPARE(night.segments[0].name, QStringLiteral("Act 1"));
        QCOMPARE(night.segments[0].plan_index, std::optional<std::size_t>(0));
        QCOMPARE(night.segments[0].length_s, std::optional<std::int64_t>(66 * 60));
        QCOMPARE(night.segments[1].plan_index, std::optional<std::size_t>(1));
        // From the stop at 20:36 to the start at 20:50, the actual length and not the planned 15
        // minutes.
        QCOMPARE(night.segments[1].length_s, std::optional<std::int64_t>(14 * 60));
        QCOMPARE(night.segments[2].plan_index, std::optional<std::size_t>(2));
        QVERIFY(night.segments[2].current);
        // The segment still running is measured up to the given moment: 20:50 to 21:00.
        QCOMPARE(night.segments[2].length_s, std::optional<std::int64_t>(10 * 60));
        // One past the last index of the three-segment plan: after the current act nothing is left
        // to add.
        QCOMPARE(night.next_plan_index, std::size_t(3));
    }

    // The plan has an interval after Act 1 but none between Acts 2 and 3, so an answer is due at
    // the first stop and not at the second.
    void the_interval_countdown_runs_for_the_planned_interval()
    {
        const PlanReading reading =
            reading_of(QStringLiteral("Act 1|act|60:00, Interval|interval|20:00, Act 2|act|40:00, "
                                      "Act 3|act|30:00"),
                       QString());
        // Times the given rows with default options and asks for the planned length of the
        // interval running at that moment; empty means that there is nothing to count down.
        const auto length = [&](const QStringList &rows, const QString &now) {
            return current_planned_interval(*reading.plan,
                                            performance_timings(rows_of(rows), TimingOptions{}),
                                            at(now).toMSecsSinceEpoch());
        };
        QCOMPARE(length({}, QStringLiteral("19:00")), std::nullopt);
        QCOMPARE(length({QStringLiteral("start 19:30:00")}, QStringLiteral("19:40")), std::nullopt);
        // Asked at the very second of the stop: the countdown has its full 1200 seconds from the
        // start.
        QCOMPARE(length({QStringLiteral("start 19:30:00"), QStringLiteral("stop 20:30:00")},
                        QStringLiteral("20:30")),
                 std::optional<int>(20 * 60));
        // Between the second and third acts the plan has no interval.
        QCOMPARE(length({QStringLiteral("start 19:30:00"), QStringLiteral("stop 20:30:00"),
                         QStringLiteral("start 20:50:00"), QStringLiteral("stop 21:30:00")},
                        QStringLiteral("21:30")),
                 std::nullopt);
    }

    // Options, plan and rows are set separately and then kept, while each view brings only the
    // current time. The options are given first here, and until a plan arrives the view has none.
    void the_tracker_keeps_the_timings_between_changes_of_the_log()
    {
        TimingOptions options;
        options.curtain_time = QTime(19, 30);
        PlanTracker tracker;
        tracker.set_options(options, EventRecords{});
        QVERIFY(!tracker.view(at(QStringLiteral("19:00"))).has_plan);

        const EventRecords rows = rows_of({QStringLiteral("start 19:30:00")});
        tracker.set_plan(reading_of(THREE, QStringLiteral("22:30")), rows);
        QCOMPARE(tracker.view(at(QStringLiteral("20:00"))).elapsed_text,
                 QStringLiteral("30:00 / 1:05:00"));
        // Nothing was set since the last view; the elapsed time still moves from 30:00 to 40:00
        // because it is worked out from the given time.
        QCOMPARE(tracker.view(at(QStringLiteral("20:10"))).elapsed_text,
                 QStringLiteral("40:00 / 1:05:00"));
        // The new rows replace the old ones and are not added to them, so the list holds the start
        // again as well as the stop.
        tracker.set_rows(
            rows_of({QStringLiteral("start 19:30:00"), QStringLiteral("stop 20:35:00")}));
        QCOMPARE(tracker.view(at(QStringLiteral("20:36"))).segment, QStringLiteral("Interval"));
        QCOMPARE(tracker.interval_length(at(QStringLiteral("20:36"))), std::optional<int>(15 * 60));
        // The plan taken away: the strip's record is empty again.
        tracker.set_plan(PlanReading{}, rows);
        // Compared with a default record, so that no text or figure of the earlier plan can stay
        // behind, though rows are still set.
        QCOMPARE(tracker.view(at(QStringLiteral("20:36"))), PlanLiveView{});
        QCOMPARE(tracker.interval_length(at(QStringLiteral("20:36"))), std::nullopt);
    }

    // The window does not go through the log again for a marker: a marker
    // logged last must leave the strip's record as it was, wherever the
    // night stands.
    void a_marker_logged_last_moves_nothing_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("now");
        QTest::newRow("before the curtain") << QStringList{} << "19:20";
        QTest::newRow("in the first act") << QStringList{"start 19:30:00"} << "20:00";
        QTest::newRow("in a hold") << QStringList{"start 19:30:00", "stop 19:50:00"} << "19:51";
        QTest::newRow("in the interval")
            << QStringList{"start 19:30:00", "stop 20:35:00"} << "20:40";
        QTest::newRow("in the second act")
            << QStringList{"start 19:30:00", "stop 20:35:00", "start 20:50:00"} << "21:00";
        QTest::newRow("after the curtain")
            << QStringList{"start 19:30:00", "stop 20:35:00", "start 20:50:00", "stop 21:40:00"}
            << "21:45";
        QTest::newRow("by clock texts alone")
            << QStringList{"start 19:30:00 clock", "stop 20:35:00 clock"} << "20:40";
    }

    // Two trackers get the same plan and options, and their rows differ only by a marker at the
    // end. If row_moves_the_plan calls a row harmless, both must answer alike.
    void a_marker_logged_last_moves_nothing()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, now);
        const PlanReading reading = reading_of(THREE, QStringLiteral("22:30"));
        TimingOptions options;
        options.curtain_time = QTime(19, 30);
        options.hold_threshold_seconds = 5 * 60;
        const EventRecords before = rows_of(rows);
        EventRecords after = before;
        // The marker carries the current minute, so it is no earlier than the rows before it.
        after.push_back(rows_of({QStringLiteral("marker ") + now + QStringLiteral(":00")}).front());
        QVERIFY(!row_moves_the_plan(after.back()));
        PlanTracker kept;
        kept.set_options(options, EventRecords{});
        kept.set_plan(reading, before);
        PlanTracker marked;
        marked.set_options(options, EventRecords{});
        marked.set_plan(reading, after);
        // Looks at the second of the marker and again half a minute later; at reads both the short
        // and the long form of the time.
        for (const QString &later : {now, now + QStringLiteral(":30")}) {
            QCOMPARE(marked.view(at(later)), kept.view(at(later)));
            QCOMPARE(marked.interval_length(at(later)), kept.interval_length(at(later)));
            QVERIFY(plan_snapshot(marked, at(later)) == plan_snapshot(kept, at(later)));
        }
        // The other half of the rule: start, resume, stop and reset must each be reported as
        // moving the plan, or a change in the night would be missed.
        for (const EventRecord &row :
             rows_of({QStringLiteral("start 19:30:00"), QStringLiteral("resume 19:30:00"),
                      QStringLiteral("stop 19:30:00"), QStringLiteral("reset 19:30:00")}))
            QVERIFY(row_moves_the_plan(row));
    }

    // A hand-edited log may carry any timestamp: the night is still matched
    // and projected, with no overflow anywhere.
    void timestamps_at_the_limits_data()
    {
        QTest::addColumn<qint64>("up_ms");
        QTest::addColumn<qint64>("down_ms");
        constexpr qint64 high = std::numeric_limits<qint64>::max();
        constexpr qint64 low = std::numeric_limits<qint64>::min();
        QTest::newRow("largest") << high << high;
        QTest::newRow("smallest") << low << low;
        // The distance between these two does not fit in a qint64, so a plain subtraction of one
        // from the other would overflow.
        QTest::newRow("up at the smallest, down at the largest") << low << high;
        QTest::newRow("up at the largest, down at the smallest") << high << low;
        // Both values are negative and the stop is a second before the start, which tries rounding
        // below zero and a negative length.
        QTest::newRow("before the epoch") << qint64(-1) << qint64(-1001);
    }

    void timestamps_at_the_limits()
    {
        QFETCH(qint64, up_ms);
        QFETCH(qint64, down_ms);
        const PlanReading reading = reading_of(THREE, QStringLiteral("22:30"));
        TimingOptions options;
        options.curtain_time = QTime(19, 30);
        EventRecords rows = rows_of({QStringLiteral("start 19:30:00")});
        // Only the timestamp is replaced; the clock text still says 19:30:00, so the row's two
        // times disagree.
        rows[0].event_timestamp_ms = up_ms;
        const QDateTime now = at(QStringLiteral("20:00"));
        const PlanLiveView running = plan_live_view(reading, rows, options, now);
        QVERIFY(running.has_plan);
        QCOMPARE(running.segment, QStringLiteral("Act 1"));
        rows.push_back(rows_of({QStringLiteral("stop 20:30:00")})[0]);
        rows[1].event_timestamp_ms = down_ms;
        // One moment before the stop row's clock text and one long after it. Only a named segment
        // is asked for, as the extreme values leave no sensible length to compare.
        for (const QString &when : {QStringLiteral("20:00"), QStringLiteral("23:59")}) {
            const PlanLiveView stopped = plan_live_view(reading, rows, options, at(when));
            QVERIFY(stopped.has_plan);
            QVERIFY(!stopped.segment.isEmpty());
        }
    }

    // The sign stands in front except at zero, and hours appear only when needed: 130 is 2 * 60 +
    // 10, and 3730 is 3600 + 2 * 60 + 10. The minutes stay even when they are zero, as in -0:45.
    void texts_of_durations_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("later") << qint64(130) << "+2:10";
        QTest::newRow("earlier") << qint64(-45) << "-0:45";
        QTest::newRow("on plan") << qint64(0) << "0:00";
        QTest::newRow("past an hour") << qint64(3730) << "+1:02:10";
    }

    void texts_of_durations()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(signed_duration_text(seconds), text);
    }
};

CORVANE_TEST_MAIN_CORE(TestPlanProjection)
#include "test_plan_projection.moc"
