// A performance's timings from its rows: acts, intervals, holds, names,
// marks in place, lengths across midnight and from old rows without
// timestamps, the late curtain, the export's totals; and the run's medians
// with the acts that stray from them.

#include "show/performance_timings.h"

#include "show/clock_text.h"
#include "support/test_env.h"

#include <QDateTime>

#include <limits>

using namespace corvane;

// QTest::addColumn and QFETCH carry column values through Qt's meta-type system, so the types used
// as columns are declared to it here, at global scope and before their first use.
Q_DECLARE_METATYPE(corvane::EventRecords)
Q_DECLARE_METATYPE(std::optional<QTime>)

namespace {

// A whole second, which the expected figures rely on: an offset of 100700 ms in logged() lies in
// second 100 after T0, and its clock text shows that second.
constexpr qint64 T0 = 1765738800000; // an evening instant, in ms

// One row in a line: "kind|event|clock|timer|seconds after T0" where an
// empty kind is an unset kind field and "-" for the seconds an unset
// timestamp.
EventRecord row(const char *line)
{
    // split() keeps empty parts, so a blank field holds its place: "stop|Stop|||600" still gives
    // five parts, with the clock and timer texts empty.
    const QStringList parts = QString::fromUtf8(line).split(QLatin1Char('|'));
    Q_ASSERT(parts.size() == 5);
    EventRecord record;
    if (!parts[0].isEmpty())
        record.event_kind = parts[0];
    record.event = parts[1];
    record.clock_time = parts[2];
    record.timer_time = parts[3];
    // A lone "-" leaves the timestamp unset, while "-1800" is read as a number, half an hour
    // before T0. Text that is no number would become 0 and put the row at T0 without an error.
    if (parts[4] != QLatin1String("-"))
        record.event_timestamp_ms = QVariant::fromValue(T0 + parts[4].toLongLong() * 1000);
    return record;
}

EventRecords rows(std::initializer_list<const char *> lines)
{
    EventRecords out;
    for (const char *line : lines)
        out.push_back(row(line));
    return out;
}

// One row as the window logs it: "kind|event|milliseconds after T0", its
// clock text the second the timestamp lies in.
EventRecord logged(const char *line)
{
    // The clock text comes from the timestamp in the machine's local time zone, so tests built on
    // these rows compare lengths and names, not clock texts written out. The timer text is the
    // same in all rows, as those tests don't look at it.
    const QStringList parts = QString::fromUtf8(line).split(QLatin1Char('|'));
    Q_ASSERT(parts.size() == 3);
    EventRecord record;
    record.event_kind = parts[0];
    record.event = parts[1];
    const qint64 at = T0 + parts[2].toLongLong();
    record.event_timestamp_ms = QVariant::fromValue(at);
    record.clock_time = wall_clock_text(QDateTime::fromMSecsSinceEpoch(at));
    record.timer_time = QStringLiteral("00:00:00");
    return record;
}

EventRecords logged_rows(std::initializer_list<const char *> lines)
{
    EventRecords out;
    for (const char *line : lines)
        out.push_back(logged(line));
    return out;
}

// An unset length prints as "?", which keeps "not known" apart from a real length of 0 in the
// expected texts.
QString seconds_text(const std::optional<std::int64_t> &seconds)
{
    return seconds ? QString::number(*seconds) : QStringLiteral("?");
}

// The timings in a few lines, so a table row can say what it expects and a
// failure shows the whole of what was found.
QString describe(const PerformanceTimings &timings)
{
    // A stretch becomes one line, and the totals close the text. A full act reads "Act 1
    // 19:30:00-20:30:00 3600 play 3301 hold 299@19:50:00": up, down, length, playing time, then a
    // hold with its length and the clock time it began.
    QStringList lines;
    for (const TimingStretch &s : timings.stretches) {
        // A missing up or down row prints "?", but a row with an empty clock text prints nothing,
        // so an act whose two rows lack clock texts reads "Act 1 - ?". Passing the four texts in
        // one arg() call keeps a "%2" inside a name from being taken as a placeholder.
        QString line = QStringLiteral("%1 %2-%3 %4")
                           .arg(s.name, s.up ? s.up->clock_time : QStringLiteral("?"),
                                s.down ? s.down->clock_time : QStringLiteral("?"),
                                seconds_text(s.length_seconds));
        if (s.kind == TimingStretch::Kind::act) {
            line += QStringLiteral(" play ") + seconds_text(s.playing_seconds);
            for (const TimingHold &hold : s.holds)
                line += QStringLiteral(" hold %1@%2")
                            .arg(seconds_text(hold.length_seconds), hold.stopped.clock_time);
            if (s.runs_to_end)
                line += QStringLiteral(" open");
        }
        for (const TimingMark &mark : s.marks) {
            const char *kind = mark.kind == TimingMark::Kind::marker  ? "m"
                               : mark.kind == TimingMark::Kind::reset ? "r"
                                                                      : "o";
            // Marks show the stopwatch text, not the clock. That is why a marker set during a hold
            // or an interval repeats the timer value of the stop before it.
            line += QStringLiteral(" [%1 %2 %3]")
                        .arg(QLatin1String(kind), mark.name, mark.at.timer_time);
        }
        lines << line;
    }
    QString end = QStringLiteral("totals %1/%2")
                      .arg(timings.totals.running_seconds)
                      .arg(timings.totals.playing_seconds);
    // This tests whether the value is set, not whether it is zero: a curtain up on the second
    // still prints "late 0", and one that went up early prints a negative number.
    if (timings.late_seconds)
        end += QStringLiteral(" late %1").arg(*timings.late_seconds);
    lines << end;
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The tests feed typed or logged rows to performance_timings and compare what comes back.
// timings() checks the complete structure as text; page_figures() checks the whole-second figures
// and that they add up. The rest cover access by number, options from settings or from a kept
// performance, hold reasons, late texts, and the medians taken over several performances. Rows are
// written with row() when the clock texts matter by themselves, and with logged() when they must
// agree with the timestamps.
class TestPerformanceTimings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void timings_data()
    {
        QTest::addColumn<EventRecords>("log");
        QTest::addColumn<std::optional<QTime>>("curtain");
        QTest::addColumn<QString>("expected");
        // A test row's value must have exactly its column's type, so "no curtain" is a typed empty
        // optional rather than a bare std::nullopt.
        const std::optional<QTime> none;

        // The marker at -1800 opens a stretch that lasts until the start row: 320 + 1800 = 2120 s.
        // It stays out of the totals, where running is 7800 - 320 = 7480 and playing is 3280 +
        // 3000 = 6280. Late is 19:32 less the curtain at 19:30.
        QTest::newRow("two acts and an interval, markers under their act")
            << rows({"marker|House open|19:00:00|00:00:00|-1800",
                     "start|Start|19:32:00|00:00:00|320", "marker|Marker 1|19:40:00|00:08:00|800",
                     "stop|Stop|20:30:00|00:58:00|3600", "marker|Bar bell|20:40:00|00:58:00|4200",
                     "resume|Resume|20:50:00|00:58:00|4800", "stop|Stop|21:40:00|01:48:00|7800"})
            << std::optional<QTime>(QTime(19, 30))
            << "Before curtain 19:00:00-19:32:00 2120 [m House open 00:00:00]\n"
               "Act 1 19:32:00-20:30:00 3280 play 3280 [m Marker 1 00:08:00]\n"
               "Interval 1 20:30:00-20:50:00 1200 [m Bar bell 00:58:00]\n"
               "Act 2 20:50:00-21:40:00 3000 play 3000\n"
               "totals 7480/6280 late 120";

        // The stop lasts 1499 - 1200 = 299 s, one under the threshold of 300 that timings()
        // passes. The act therefore keeps its full 3600 s, its playing time drops to 3301, and the
        // marker set during the stop stays under the act.
        QTest::newRow("a stop shorter than the threshold is a hold")
            << rows({"start|Start|19:30:00|00:00:00|0", "stop|Stop|19:50:00|00:20:00|1200",
                     "marker|Marker 1|19:51:00|00:20:00|1260",
                     "resume|Resume|19:54:59|00:20:00|1499", "stop|Stop|20:30:00|00:55:01|3600"})
            << none
            << "Act 1 19:30:00-20:30:00 3600 play 3301 hold 299@19:50:00 "
               "[m Marker 1 00:20:00]\n"
               "totals 3600/3301";

        // One second more than the row above: 1500 - 1200 = 300 reaches the threshold and splits
        // the act. The comparison is a strict "shorter than".
        QTest::newRow("a stop as long as the threshold is an interval")
            << rows({"start|Start|19:30:00|00:00:00|0", "stop|Stop|19:50:00|00:20:00|1200",
                     "resume|Resume|19:55:00|00:20:00|1500", "stop|Stop|20:00:00|00:25:00|1800"})
            << none
            << "Act 1 19:30:00-19:50:00 1200 play 1200\n"
               "Interval 1 19:50:00-19:55:00 300\n"
               "Act 2 19:55:00-20:00:00 300 play 300\n"
               "totals 1800/1500";

        // Names are trimmed, and "resume" in lower case still counts as the default text and gives
        // a numbered name. The number is the act's place in the performance, so the second act is
        // "Act 2" although the first is called "Overture".
        QTest::newRow("renamed start and resume rows name their acts")
            << rows({"start|  Overture |19:30:00|00:00:00|0", "stop|Stop|19:40:00|00:10:00|600",
                     "resume|resume|20:00:00|00:10:00|1800", "stop|Stop|20:10:00|00:20:00|2400",
                     "resume|Finale|20:30:00|00:20:00|3600", "stop|Stop|20:40:00|00:30:00|4200"})
            << none
            << "Overture 19:30:00-19:40:00 600 play 600\n"
               "Interval 1 19:40:00-20:00:00 1200\n"
               "Act 2 20:00:00-20:10:00 600 play 600\n"
               "Interval 2 20:10:00-20:30:00 1200\n"
               "Finale 20:30:00-20:40:00 600 play 600\n"
               "totals 4200/1800";

        QTest::newRow("a log crossing midnight, with timestamps")
            << rows({"start|Start|23:40:00|00:00:00|0", "stop|Stop|23:55:00|00:15:00|900",
                     "resume|Resume|00:10:00|00:15:00|1800", "stop|Stop|00:40:00|00:45:00|3600"})
            << std::optional<QTime>(QTime(23, 30))
            << "Act 1 23:40:00-23:55:00 900 play 900\n"
               "Interval 1 23:55:00-00:10:00 900\n"
               "Act 2 00:10:00-00:40:00 1800 play 1800\n"
               "totals 3600/2700 late 600";

        // Lengths come from the clock texts here. From 23:55:00 to 00:10:00 is negative within one
        // day, so a day is added: 600 - 86100 + 86400 = 900. The playing total is 0 while the acts
        // have playing times, because the totals are calculated apart from the stretches.
        QTest::newRow("rows of an old file without timestamps, across midnight")
            << rows({"start|Start|23:40:00|00:00:00|-", "stop|Stop|23:55:00|00:15:00|-",
                     "resume|Resume|00:10:00|00:15:00|-", "stop|Stop|00:40:00|00:45:00|-"})
            << none
            << "Act 1 23:40:00-23:55:00 900 play 900\n"
               "Interval 1 23:55:00-00:10:00 900\n"
               "Act 2 00:10:00-00:40:00 1800 play 1800\n"
               "totals 3600/0";

        // The acts and intervals are built from the row kinds alone, so they still appear when no
        // time is known. Lengths, playing times and the late figure stay unset, even with a
        // curtain time given.
        QTest::newRow("rows without timestamps or clock texts have no lengths")
            << rows({"start|Start||00:00:00|-", "stop|Stop||00:15:00|-",
                     "resume|Resume||00:15:00|-", "stop|Stop||00:45:00|-"})
            << std::optional<QTime>(QTime(19, 30))
            << "Act 1 - ? play ?\n"
               "Interval 1 - ?\n"
               "Act 2 - ? play ?\n"
               "totals 0/0";

        // The last stop is the curtain down. The stretch after it lasts until the last row, 1920 -
        // 1800 = 120 s, and the running total includes it, unlike a stretch before the first
        // start.
        QTest::newRow("a stop without a resume; rows after it follow the curtain")
            << rows({"start|Start|19:30:00|00:00:00|0", "stop|Stop|20:00:00|00:30:00|1800",
                     "marker|Bows|20:01:00|00:30:00|1860", "reset|Reset|20:02:00|00:00:00|1920"})
            << none
            << "Act 1 19:30:00-20:00:00 1800 play 1800\n"
               "After curtain 20:00:00-20:02:00 120 [m Bows 00:30:00] [r Reset 00:00:00]\n"
               "totals 1920/1800";

        // With no stop, the act ends at the last row, whatever its kind, and is flagged open.
        // Going up at 19:30 for a 19:35 curtain gives -300: early is negative.
        QTest::newRow("an act still running at the end of the log")
            << rows({"start|Start|19:30:00|00:00:00|0", "marker|Marker 1|19:45:00|00:15:00|900"})
            << std::optional<QTime>(QTime(19, 35))
            << "Act 1 19:30:00-19:45:00 900 play 900 open [m Marker 1 00:15:00]\n"
               "totals 900/900 late -300";

        // Without a start there is no curtain up, so no late figure appears although a curtain
        // time is set. The running total then goes from the first row to the last.
        QTest::newRow("markers only")
            << rows(
                   {"marker|Marker 1|19:00:00|00:00:00|0", "marker|Marker 2|19:05:00|00:00:00|300"})
            << std::optional<QTime>(QTime(19, 30))
            << "Before curtain 19:00:00-19:05:00 300 [m Marker 1 00:00:00] [m Marker 2 00:00:00]\n"
               "totals 300/0";

        // A start after a stop opens the next act just as a resume does. The reset between them
        // changes nothing, as the stopwatch had already stopped, and is listed as a mark of the
        // interval.
        QTest::newRow("a reset in the interval stays there")
            << rows({"start|Start|19:30:00|00:00:00|0", "stop|Stop|20:30:00|01:00:00|3600",
                     "reset|Reset|20:31:00|00:00:00|3660", "start|Start|20:50:00|00:00:00|4800",
                     "stop|Stop|21:30:00|00:40:00|7200"})
            << none
            << "Act 1 19:30:00-20:30:00 3600 play 3600\n"
               "Interval 1 20:30:00-20:50:00 1200 [r Reset 00:00:00]\n"
               "Act 2 20:50:00-21:30:00 2400 play 2400\n"
               "totals 7200/6000";

        // The reset at 600 counts as a stop. The start at 660 follows within the threshold, so the
        // 60 s between become a hold in the same act, and 1200 - 60 = 1140 s are playing time. The
        // second reset has no start after it and so ends Act 2.
        QTest::newRow("a reset while running ends the act where it happened")
            << rows({"start|Start|19:30:00|00:00:00|0", "reset|Reset|19:40:00|00:00:00|600",
                     "start|Start|19:41:00|00:00:00|660", "stop|Stop|19:50:00|00:09:00|1200",
                     "resume|Resume|20:20:00|00:09:00|3000", "reset|Reset|20:30:00|00:00:00|3600"})
            << none
            << "Act 1 19:30:00-19:50:00 1200 play 1140 hold 60@19:40:00 [r Reset 00:00:00]\n"
               "Interval 1 19:50:00-20:20:00 1800\n"
               "Act 2 20:20:00-20:30:00 600 play 600 [r Reset 00:00:00]\n"
               "totals 3600/1740";

        // A start while already running and a stop while already stopped change no act. They are
        // kept as marks of the "o" kind, as are rows without a kind, so no row is lost from the
        // listing.
        QTest::newRow("rows of no known kind are listed, stray transport rows too")
            << rows({"|Note|19:29:00|00:00:00|-60", "start|Start|19:30:00|00:00:00|0",
                     "start|Start|19:31:00|00:01:00|60", "|Cue 12|19:32:00|00:02:00|120",
                     "stop|Stop|19:40:00|00:10:00|600", "stop|Stop|19:41:00|00:10:00|660"})
            << none
            << "Before curtain 19:29:00-19:30:00 60 [o Note 00:00:00]\n"
               "Act 1 19:30:00-19:40:00 600 play 600 [o Start 00:01:00] [o Cue 12 00:02:00]\n"
               "After curtain 19:40:00-19:41:00 60 [o Stop 00:10:00]\n"
               "totals 660/600";

        // The act is found although the kinds are padded or in capitals, yet the playing total is
        // 0: the stretches read kinds more loosely than the totals do.
        QTest::newRow("kinds in other cases and with spaces still count")
            << rows({" Start |Start|19:30:00|00:00:00|0", "STOP|Stop|19:40:00|00:10:00|600"})
            << none
            << "Act 1 19:30:00-19:40:00 600 play 600\n"
               "totals 600/0";

        // 00:02 is taken as seven minutes after 23:55, 420 s across midnight, and not as almost a
        // whole day early.
        QTest::newRow("a curtain scheduled before midnight that went up after it")
            << rows({"start|Start|00:02:00|00:00:00|0", "stop|Stop|00:10:00|00:08:00|480"})
            << std::optional<QTime>(QTime(23, 55))
            << "Act 1 00:02:00-00:10:00 480 play 480\n"
               "totals 480/480 late 420";

        // No rows give no stretches and no late figure; the totals line is still there, with
        // zeros.
        QTest::newRow("an empty log")
            << EventRecords{} << std::optional<QTime>(QTime(19, 30)) << "totals 0/0";
    }

    void timings()
    {
        QFETCH(EventRecords, log);
        QFETCH(std::optional<QTime>, curtain);
        QFETCH(QString, expected);
        // The three options are the hold threshold in seconds, the scheduled curtain time, and the
        // moment a running stopwatch was stopped, which is unset here so that an open act ends at
        // its last row.
        const PerformanceTimings timings = performance_timings(log, {300, curtain, std::nullopt});
        QCOMPARE(describe(timings), expected);
        // The totals are the export's.
        QCOMPARE(timings.totals, calculate_export_totals(log));
    }

    void the_curtain_and_the_acts_by_number()
    {
        // Acts and intervals are numbered from 1, rows from 0 as positions in the log. The last
        // act never stops, so the curtain down is the final marker row, row 3. A number out of
        // range, such as act 3 or interval 0, gives no stretch, and callers have to check for
        // that.
        const EventRecords log = rows(
            {"start|Start|19:30:00|00:00:00|0", "stop|Stop|20:30:00|01:00:00|3600",
             "resume|Resume|20:50:00|01:00:00|4800", "marker|Marker 1|21:00:00|01:10:00|5400"});
        // Default options: the threshold they carry must be at most 1200 s, or this stop would be
        // a hold and leave a single act.
        const PerformanceTimings timings = performance_timings(log, {});
        QCOMPARE(timings.act_count(), 2);
        QCOMPARE(timings.interval_count(), 1);
        QCOMPARE(timings.curtain_up->row, std::size_t{0});
        QCOMPARE(timings.curtain_down->row, std::size_t{3});
        QCOMPARE(timings.curtain_up->timestamp_ms, std::optional<std::int64_t>(T0));
        QVERIFY(timings.act(2)->runs_to_end);
        QCOMPARE(timings.act(2)->marks.at(0).at.row, std::size_t{3});
        QCOMPARE(timings.interval(1)->length_seconds, std::optional<std::int64_t>(1200));
        QVERIFY(!timings.act(3));
        QVERIFY(!timings.interval(0));
        QVERIFY(!timings.late_seconds); // no curtain time set
    }

    void the_hold_threshold_is_a_setting()
    {
        // The stop lasts 600 s. Under a threshold of 300 it is an interval, under 601 a hold. With
        // the settings' 900 it is a hold too, and hold_seconds reports its 600.
        const EventRecords log =
            rows({"start|Start|19:30:00|00:00:00|0", "stop|Stop|19:40:00|00:10:00|600",
                  "resume|Resume|19:50:00|00:10:00|1200", "stop|Stop|20:00:00|00:20:00|1800"});
        QCOMPARE(performance_timings(log, {300, {}, {}}).act_count(), 2);
        QCOMPARE(performance_timings(log, {601, {}, {}}).act_count(), 1);
        HistorySettings settings;
        settings.hold_threshold_s = 900;
        settings.curtain_time = QTime(19, 0);
        const PerformanceTimings timings = performance_timings(log, timing_options(settings));
        QCOMPARE(timings.act_count(), 1);
        QCOMPARE(timings.act(1)->hold_seconds, std::optional<std::int64_t>(600));
        QCOMPARE(timings.late_seconds, std::optional<std::int64_t>(1800));
    }

    void hostile_values_stay_defined()
    {
        // Values that break simple arithmetic: clock texts that are no time of day, a NaN, whose
        // conversion to an integer is undefined in C++, and the two ends of qint64, whose
        // difference overflows.
        EventRecords log = rows({"start|Start|99:99:99|x|-", "stop|Stop|25:00:00||-"});
        log[0].event_timestamp_ms = std::numeric_limits<double>::quiet_NaN();
        log[1].event_timestamp_ms = QVariant::fromValue(std::numeric_limits<qint64>::max());
        log.push_back(row("resume|Resume|00:00:00||-"));
        log.back().event_timestamp_ms = QVariant::fromValue(std::numeric_limits<qint64>::min());
        // This replaces the "resume" kind with a list, which is no text, so the row must not open
        // a second act. It and the row without an event cell land after the curtain, which is why
        // act 1 has no marks.
        log.back().event_kind = QVariantList{1, 2};
        EventRecord headless;
        headless.has_event_cell = false;
        log.push_back(headless);
        // With a threshold of 0 no stop is short enough to be a hold.
        const PerformanceTimings timings = performance_timings(log, {0, QTime(12, 0), {}});
        QCOMPARE(timings.act_count(), 1);
        QCOMPARE(timings.act(1)->marks.size(), std::size_t{0});
        QCOMPARE(timings.stretches.back().kind, TimingStretch::Kind::after_curtain);
        // The up row's clock text is no time of day and it has no timestamp.
        QVERIFY(!timings.late_seconds);
    }

    // The figures one page shows: curtain up to curtain down, the acts and
    // intervals that make it up, the holds and the playing time, all taken
    // from the same whole clock seconds.
    void page_figures_data()
    {
        QTest::addColumn<EventRecords>("log");
        QTest::addColumn<qint64>("cleared_running_at"); // after T0; -1: not running
        QTest::addColumn<QString>("expected");
        const qint64 stopped = -1;

        // Running stops at the last stop: 7878 s, of which 3600 + 3378 = 6978 are played. Here the
        // figures differ from the totals, which would go on to the last row at 9000 s.
        QTest::newRow("rows after the last stop change no figure")
            << logged_rows({"start|Start|0", "stop|Stop|3600000", "resume|Resume|4500000",
                            "stop|Stop|7878000", "marker|Note for the crew|7990000",
                            "reset|Reset|8037000", "marker|Later note|9000000"})
            << stopped
            << "running 7878 playing 6978 | Act 1 3600 | Interval 1 900 | Act 2 3378 | "
               "After curtain";
        QTest::newRow("markers only: no running time")
            << logged_rows({"marker|House open|0", "marker|Clearance|900000"}) << stopped
            << "running ? playing ? | Before curtain";
        // The clear at 8250 ms falls in second 8, so the act lasts 8 s, not the 3 s to its last
        // row.
        QTest::newRow("a clear while running ends the last act at the clear")
            << logged_rows({"start|Start|0", "marker|Marker 1|3000"}) << qint64(8250)
            << "running 8 playing 8 | Act 1 8 cleared";
        // The note comes more than eleven days after the clear. It goes after the curtain, and the
        // act still ends at second 8 instead of stretching to the note.
        QTest::newRow("a note added to the reopened performance days later")
            << logged_rows({"start|Start|0", "marker|Marker 1|3000", "marker|Note|990000000"})
            << qint64(8250) << "running 8 playing 8 | Act 1 8 cleared | After curtain";
        QTest::newRow("a log that ends running without a clear runs to its last row")
            << logged_rows({"start|Start|0", "marker|Marker 1|3000"}) << stopped
            << "running 3 playing 3 | Act 1 3 open";
        // The rows lie in clock seconds 0, 1000, 2000 and 3000, so the three parts are 1000 each
        // and add up to 3000. Cutting the millisecond differences instead would give 999, 1000 and
        // 999.
        QTest::newRow("odd milliseconds: acts and intervals add up to up to down")
            << logged_rows({"start|Start|900", "stop|Stop|1000100", "resume|Resume|2000600",
                            "stop|Stop|3000400"})
            << stopped << "running 3000 playing 2000 | Act 1 1000 | Interval 1 1000 | Act 2 1000";
        // By milliseconds the hold lasts 19.95 s and would be cut to 19. Its clock texts are 20 s
        // apart, from second 100 to second 120, and that is what counts.
        QTest::newRow("a 20 s hold by the clock shows 20 s")
            << logged_rows({"start|Start|0", "stop|Stop|100700", "resume|Resume|120650",
                            "stop|Stop|600000"})
            << stopped << "running 600 playing 580 | Act 1 600 hold 20";
    }

    void page_figures()
    {
        // Besides the expected text, this checks two rules on each table row: a length equals the
        // difference of its two clock texts, and acts plus intervals equal the running time. A log
        // may cross midnight in some time zones, so the clock difference is taken modulo one day.
        QFETCH(EventRecords, log);
        QFETCH(qint64, cleared_running_at);
        QFETCH(QString, expected);
        TimingOptions options{300, std::nullopt, std::nullopt};
        if (cleared_running_at >= 0)
            options.stopped_at_ms = T0 + cleared_running_at;
        const PerformanceTimings timings = performance_timings(log, options);
        QStringList parts{
            QStringLiteral("running %1 playing %2")
                .arg(seconds_text(timings.running_seconds), seconds_text(timings.playing_seconds))};
        std::int64_t acts_and_intervals = 0;
        for (const TimingStretch &s : timings.stretches) {
            if (s.kind == TimingStretch::Kind::before_curtain ||
                s.kind == TimingStretch::Kind::after_curtain) {
                // Stretches outside the performance show just their name and stay out of the sum,
                // as the running time covers curtain up to curtain down.
                parts << s.name;
                continue;
            }
            QString part = s.name + QLatin1Char(' ') + seconds_text(s.length_seconds);
            for (const TimingHold &hold : s.holds)
                part += QStringLiteral(" hold ") + seconds_text(hold.length_seconds);
            // The clear is tested first, so an act that carries both flags is shown as cleared,
            // not as open.
            if (s.ended_by_clear)
                part += QStringLiteral(" cleared");
            else if (s.runs_to_end)
                part += QStringLiteral(" open");
            parts << part;
            // A missing length adds nothing, so if the running time is known the comparison at the
            // end fails rather than passing over the gap.
            acts_and_intervals += s.length_seconds.value_or(0);
            // Every length is what its clock texts show.
            if (s.up && s.down && s.length_seconds)
                QCOMPARE(*s.length_seconds, (*hms_to_seconds(s.down->clock_time) -
                                             *hms_to_seconds(s.up->clock_time) + 86400) %
                                                86400);
        }
        QCOMPARE(parts.join(QStringLiteral(" | ")), expected);
        if (timings.running_seconds)
            QCOMPARE(acts_and_intervals, *timings.running_seconds);
    }

    // A kept performance is timed with the schedule kept with it; one kept
    // without a schedule with the settings; a clear of a running stopwatch
    // stops it at the moment it was kept.
    void a_kept_performance_brings_its_own_options()
    {
        KeptPerformance performance;
        performance.rows = logged_rows(
            {"start|Start|0", "stop|Stop|200000", "resume|Resume|560000", "marker|Marker|570000"});
        performance.kept_at_ms = T0 + 600500;
        HistorySettings settings;
        // The curtain is set to the local time of day of T0, the moment of the start row, so the
        // late figure is 0 in whatever time zone the test runs.
        settings.curtain_time = QTime::fromMSecsSinceStartOfDay(
            static_cast<int>(QDateTime::fromMSecsSinceEpoch(T0).time().msecsSinceStartOfDay()));
        settings.hold_threshold_s = 900;

        PerformanceTimings timings = performance_timings(performance, settings);
        QCOMPARE(timings.act_count(), 1); // the 6 min stop is a hold under 15 min
        QCOMPARE(timings.late_seconds, std::optional<std::int64_t>(0));
        QCOMPARE(timings.running_seconds, std::optional<std::int64_t>(570));

        // The kept schedule now wins over the settings. Its 300 s threshold turns the 360 s stop
        // into an interval, and its curtain two minutes before T0 gives 120 s late instead of 0.
        performance.schedule =
            KeptSchedule{QDateTime::fromMSecsSinceEpoch(T0 - 120000).time(), 300};
        // Once the stopwatch is marked as running, kept_at_ms ends the last act: 600500 ms falls
        // in second 600. Before this line the act ended at its last row, second 570.
        performance.stopwatch_running = true;
        timings = performance_timings(performance, settings);
        QCOMPARE(timings.act_count(), 2);
        QCOMPARE(timings.late_seconds, std::optional<std::int64_t>(120));
        QCOMPARE(timings.running_seconds, std::optional<std::int64_t>(600));
        QVERIFY(timings.act(2)->ended_by_clear);
        QCOMPARE(kept_schedule(settings), (KeptSchedule{settings.curtain_time, 900}));
    }

    // A hold's reason: typed in, else the marker logged during it.
    void hold_reasons()
    {
        // Both stops, 100 s and 50 s, are under 300, so there is one act with two holds. "Patron
        // taken ill" lies inside the first hold; "Scene 4" comes while playing, so the second hold
        // finds no marker to use as its reason.
        const EventRecords log =
            logged_rows({"start|Start|0", "stop|Stop|100000", "marker|Patron taken ill|110000",
                         "resume|Resume|200000", "marker|Scene 4|300000", "stop|Stop|400000",
                         "resume|Resume|450000", "stop|Stop|900000"});
        const PerformanceTimings timings =
            performance_timings(log, {300, std::nullopt, std::nullopt});
        const TimingStretch *act = timings.act(1);
        QVERIFY(act);
        QCOMPARE(act->holds.size(), std::size_t{2});
        PerformanceDetails details;
        QCOMPARE(hold_reason(act->holds[0], *act, details), QStringLiteral("Patron taken ill"));
        QCOMPARE(hold_reason(act->holds[1], *act, details), QString());
        // Typed reasons are keyed by the row of the stop that began the hold, here rows 5 and 1.
        // They are trimmed, and a blank one counts as not typed, so the first hold still falls
        // back to its marker.
        details.hold_reasons = {{5, QStringLiteral(" Lift stuck ")}, {1, QStringLiteral("  ")}};
        QCOMPARE(hold_reason(act->holds[0], *act, details), QStringLiteral("Patron taken ill"));
        QCOMPARE(hold_reason(act->holds[1], *act, details), QStringLiteral("Lift stuck"));
    }

    void late_start_texts_data()
    {
        QTest::addColumn<qint64>("late");
        QTest::addColumn<QString>("text");
        // Whole minutes are cut towards zero, not rounded: 59 s on either side is still on time,
        // and 450 s, seven and a half minutes, reads as 7.
        QTest::newRow("on the dot") << qint64(0) << "up on time";
        QTest::newRow("59 s late") << qint64(59) << "up on time";
        QTest::newRow("59 s early") << qint64(-59) << "up on time";
        QTest::newRow("a minute late") << qint64(60) << "up 1 min late";
        QTest::newRow("seven and a half late") << qint64(450) << "up 7 min late";
        QTest::newRow("three early") << qint64(-180) << "up 3 min early";
    }

    void late_start_texts()
    {
        QFETCH(qint64, late);
        QFETCH(QString, text);
        QCOMPARE(late_start_text(late), text);
    }

    void medians_data()
    {
        QTest::addColumn<QList<qint64>>("values");
        // A double column can't be empty, so -1 marks "no median"; real lengths in this table are
        // positive.
        QTest::addColumn<double>("median"); // -1: none
        QTest::newRow("none") << QList<qint64>{} << -1.0;
        QTest::newRow("one") << QList<qint64>{3600} << 3600.0;
        QTest::newRow("odd count, unsorted") << QList<qint64>{3700, 3500, 3600} << 3600.0;
        // Sorted, the values are 3500, 3600, 3601, 3700, and the middle two average 3600.5. The
        // result has to be a double to keep that half second.
        QTest::newRow("even count: the mean of the middle two")
            << QList<qint64>{3500, 3601, 3700, 3600} << 3600.5;
    }

    void medians()
    {
        QFETCH(QList<qint64>, values);
        QFETCH(double, median);
        // The values are copied element by element because QList is not the container the function
        // takes, and qint64 and std::int64_t can be different types.
        const auto found = median_seconds(std::vector<std::int64_t>(values.begin(), values.end()));
        if (median < 0)
            QVERIFY(!found);
        else
            QCOMPARE(*found, median);
    }

    // Three performances: act 1 of 60, 61 and 63 minutes, act 2 of 50, 50
    // and 49; the third has no third act. Its act 1 is two minutes past the
    // median of 61, its act 2 one minute short of 50.
    void the_run_medians_and_the_acts_that_stray()
    {
        // Builds one performance from its act lengths. Rows after the start have no clock text, so
        // their lengths must come from the timestamps. The first interval is 1200 s; a third act
        // of 600 s follows a break of 600 s, which the default threshold must treat as an
        // interval.
        const auto show = [](int act1_minutes, int act2_minutes, bool third_act) {
            const qint64 a1 = act1_minutes * 60;
            const qint64 i1 = a1 + 1200;
            const qint64 a2 = i1 + act2_minutes * 60;
            QStringList lines = {QStringLiteral("start|Start|19:30:00||0"),
                                 QStringLiteral("stop|Stop|||%1").arg(a1),
                                 QStringLiteral("resume|Resume|||%1").arg(i1),
                                 QStringLiteral("stop|Stop|||%1").arg(a2)};
            if (third_act)
                lines << QStringLiteral("resume|Resume|||%1").arg(a2 + 600)
                      << QStringLiteral("stop|Stop|||%1").arg(a2 + 1200);
            EventRecords log;
            for (const QString &line : lines)
                log.push_back(row(line.toUtf8().constData()));
            return performance_timings(log, {});
        };
        const std::vector<PerformanceTimings> run = {show(60, 50, true), show(61, 50, true),
                                                     show(63, 49, false)};
        const RunMedians medians = run_medians(run);
        // The medians have an entry for as many acts as the longest performance has, here three.
        // Numbers count from 1, so 0 and 4 give no value.
        QCOMPARE(medians.acts.size(), std::size_t{3});
        QCOMPARE(medians.act(1), std::optional<double>(61 * 60));
        QCOMPARE(medians.act(2), std::optional<double>(50 * 60));
        QCOMPARE(medians.act(3), std::optional<double>(600)); // two performances had one
        QCOMPARE(medians.interval(1), std::optional<double>(1200));
        QCOMPARE(medians.interval(2), std::optional<double>(600));
        QVERIFY(!medians.act(4));
        QVERIFY(!medians.act(0));

        // Act 1 of the first performance is exactly 60 s under the median of 61 min. The tolerance
        // itself is still allowed, so nothing is reported.
        QCOMPARE(deviating_acts(run[0], medians, 60), std::vector<int>{});
        // The third performance has act 1 over its median by 120 s and act 2 under by 60 s. Both
        // directions count: 59 reports both, 60 and 119 report act 1, and 120 reports neither.
        QCOMPARE(deviating_acts(run[2], medians, 59), (std::vector<int>{1, 2}));
        QCOMPARE(deviating_acts(run[2], medians, 60), (std::vector<int>{1}));
        QCOMPARE(deviating_acts(run[2], medians, 119), (std::vector<int>{1}));
        QCOMPARE(deviating_acts(run[2], medians, 120), std::vector<int>{});
        // A missing length or a missing median doesn't deviate, even with a tolerance of 0. With
        // both present, one second is enough at that tolerance.
        QVERIFY(!deviates_from_median(std::nullopt, 60.0, 0));
        QVERIFY(!deviates_from_median(60, std::nullopt, 0));
        QVERIFY(deviates_from_median(59, 60.0, 0));
    }
};

CORVANE_TEST_MAIN_CORE(TestPerformanceTimings)
#include "test_performance_timings.moc"
