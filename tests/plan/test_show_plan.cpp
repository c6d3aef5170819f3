// The plan in the settings file: what is written reads back beside the other
// settings in the form, a hand-written plan that cannot be read is
// left out with its reason, and the planned lengths read as written.

#include "plan/show_plan.h"

#include "base/history_settings.h"
#include "base/network_settings.h"

#include "support/files.h"
#include "support/test_env.h"

#include <QFile>
#include <QTemporaryDir>

using namespace corvane;
using corvane::test::write_plain;

// Lets the optional travel as a test column, which Qt stores by meta type. It has to stand at
// global scope, ahead of the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestShowPlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lengths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("seconds");
        // Has the column's exact type; a bare std::nullopt streamed into a row would not match it.
        const std::optional<qint64> none;
        // In the short form the minutes may pass 59: 65 * 60 = 3900. With hours written, as in
        // "1:60:00" below, they may not.
        QTest::newRow("minutes past the hour") << "65:00" << std::optional<qint64>(3900);
        QTest::newRow("short") << "0:30" << std::optional<qint64>(30);
        QTest::newRow("hours") << "1:05:30" << std::optional<qint64>(3930);
        QTest::newRow("spaces around") << " 15:00 " << std::optional<qint64>(900);
        // The limit itself is taken, 12 * 3600 = 43200, and one second more is refused.
        QTest::newRow("twelve hours at most") << "12:00:00" << std::optional<qint64>(43200);
        QTest::newRow("past twelve hours") << "12:00:01" << none;
        // Well formed, yet refused: a planned segment has to last at least a second.
        QTest::newRow("zero") << "0:00" << none;
        QTest::newRow("seconds past 59") << "10:60" << none;
        QTest::newRow("minutes past 59 in the long form") << "1:60:00" << none;
        // A bare number is not taken as minutes; the colon and the seconds are required.
        QTest::newRow("no seconds") << "65" << none;
        QTest::newRow("a sign") << "-5:00" << none;
        QTest::newRow("words") << "an hour" << none;
        QTest::newRow("empty") << "" << none;
    }

    void lengths()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, seconds);
        const auto read = parse_segment_length(text);
        // The length is wrapped again as the column's type, so that both sides of the compare are
        // the same optional.
        QCOMPARE(read ? std::optional<qint64>(*read) : std::nullopt, seconds);
        // The lengths are compared and not the texts, since the written form may differ from the
        // one read, for instance by the spaces around " 15:00 ".
        if (seconds)
            QCOMPARE(parse_segment_length(segment_length_text(*seconds)), read);
    }

    void what_is_written_reads_back_beside_the_other_settings()
    {
        QTemporaryDir dir;
        // The config directory does not exist yet in the fresh temporary directory, so the first
        // write has to create it.
        const QString path = dir.filePath(QStringLiteral("config/settings.ini"));
        HistorySettings history;
        history.curtain_time = QTime(19, 30);
        // The writers return a problem or nothing, so std::nullopt here means that the write
        // succeeded.
        QCOMPARE(write_history_settings(path, history), std::nullopt);

        ShowPlan plan;
        // The second name holds a comma, quotes and an equals sign, which all have a meaning in
        // the file's list or its key=value lines. The last length, 3030 s, shows that odd seconds
        // survive as well.
        plan.segments = {
            {QStringLiteral("Act 1"), SegmentKind::act, 65 * 60},
            {QStringLiteral("Interval, with \"quotes\" = odd"), SegmentKind::interval, 15 * 60},
            {QStringLiteral("Act 2"), SegmentKind::act, 50 * 60 + 30}};
        plan.curfew = QTime(22, 30);
        QCOMPARE(write_plan_settings(path, plan), std::nullopt);
        const PlanReading reading = read_plan_settings(path);
        QCOMPARE(reading.problem, std::nullopt);
        QCOMPARE(reading.plan, std::optional<ShowPlan>(plan));
        // Writing the plan must leave the history settings, which share the file, as they were.
        QCOMPARE(read_history_settings(path), history);

        // Shorter, without a curfew: nothing of the old plan stays.
        plan.segments.resize(1);
        // The curfew key has to go from the file, not merely be skipped: a 22:30 left behind would
        // come back with the next read.
        plan.curfew.reset();
        QCOMPARE(write_plan_settings(path, plan), std::nullopt);
        QCOMPARE(read_plan_settings(path).plan, std::optional<ShowPlan>(plan));
        // An empty plan reads back as a plan with no segments, not as no plan at all, so the
        // writer has to leave the segments key in place.
        plan.segments.clear();
        QCOMPARE(write_plan_settings(path, plan), std::nullopt);
        QCOMPARE(read_plan_settings(path).plan, std::optional<ShowPlan>(plan));
    }

    void the_plain_form_is_written()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        ShowPlan plan;
        plan.segments = {{QStringLiteral("Act 1"), SegmentKind::act, 65 * 60},
                         {QStringLiteral("Interval"), SegmentKind::interval, 15 * 60},
                         {QStringLiteral("Act 2"), SegmentKind::act, 50 * 60}};
        plan.curfew = QTime(22, 30);
        QCOMPARE(write_plan_settings(path, plan), std::nullopt);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // Fixes the stored bytes, which a round trip alone would not: the key order, the comma and
        // space between segments, and no quotes around plain names. On a failure the whole file is
        // printed.
        QVERIFY2(text.contains("[plan]\ncurfew=22:30\nsegments=Act 1|act|65:00, "
                               "Interval|interval|15:00, Act 2|act|50:00\n"),
                 text.constData());
    }

    void hand_written_plans_data()
    {
        QTest::addColumn<QByteArray>("group");
        QTest::addColumn<int>("segments");    // -1: no plan
        QTest::addColumn<QString>("problem"); // "" for none
        QTest::newRow("as the issue writes it")
            << QByteArray("segments=Act 1|act|65:00, Interval|interval|15:00, Act 2|act|50:00\n"
                          "curfew=22:30\n")
            << 3 << "";
        // Spaces around the parts are dropped and the kind is read in any case, so " ACT " is an
        // act.
        QTest::newRow("one segment, hours, any case")
            << QByteArray("segments=The Show | ACT | 1:45:00\n") << 1 << "";
        // A missing key and an empty one differ: here there is no plan and no problem, while the
        // empty list in the next row is a plan of no segments.
        QTest::newRow("no segments key is no plan") << QByteArray("curfew=22:30\n") << -1 << "";
        QTest::newRow("an empty list is an empty plan") << QByteArray("segments=\n") << 0 << "";
        // The good first segment is not kept. The message counts segments from 1 and quotes the
        // faulty one.
        QTest::newRow("a bad length leaves the whole plan out")
            << QByteArray("segments=Act 1|act|65:00, Act 2|act|fifty\n") << -1
            << "segment 2 (\"Act 2|act|fifty\"): the length is not mm:ss or h:mm:ss";
        QTest::newRow("a bad kind")
            << QByteArray("segments=Act 1|scene|65:00\n") << -1
            << "segment 1 (\"Act 1|scene|65:00\"): the kind is neither act nor interval";
        QTest::newRow("missing parts")
            << QByteArray("segments=Act 1|65:00\n") << -1
            << "segment 1 (\"Act 1|65:00\"): not name|act or interval|length";
        // The quoted text has lost its leading space: the segment is trimmed before it is split,
        // and the name left over is empty.
        QTest::newRow("no name") << QByteArray("segments= |act|65:00\n") << -1
                                 << "segment 1 (\"|act|65:00\"): no name, or a name longer than 40";
        // The segment reads well, but a curfew that does not read leaves the plan out as a whole.
        QTest::newRow("a bad curfew") << QByteArray("segments=Act 1|act|65:00\ncurfew=half ten\n")
                                      << -1 << "curfew \"half ten\" is not HH:MM";
    }

    void hand_written_plans()
    {
        QFETCH(QByteArray, group);
        QFETCH(int, segments);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        // The group under test follows a valid [show] group, whose curtain time is checked at the
        // end.
        write_plain(path, "[show]\ncurtain_time=19:30\n\n[plan]\n" + group);
        const PlanReading reading = read_plan_settings(path);
        QCOMPARE(reading.problem.value_or(QString()), problem);
        // Folds "no plan" into -1, so that it cannot be taken for an empty plan, which counts 0.
        QCOMPARE(reading.plan ? int(reading.plan->segments.size()) : -1, segments);
        // Holds for the faulty rows too: a plan that does not read must not keep the other
        // settings from being read.
        QCOMPARE(read_history_settings(path).curtain_time, std::optional<QTime>(QTime(19, 30)));
    }

    void names_are_kept_tidy()
    {
        QCOMPARE(plan_segment_name(QStringLiteral("  Act   One ")),
                 std::optional<QString>(QStringLiteral("Act One")));
        // The bar parts name, kind and length in the stored form; "A|B|act|65:00" would split into
        // four parts instead of three.
        QCOMPARE(plan_segment_name(QStringLiteral("A|B")), std::nullopt);
        // One character over the limit of 40. The name is refused, not cut short.
        QCOMPARE(plan_segment_name(QString(41, QLatin1Char('x'))), std::nullopt);
    }

    void the_interval_countdown_takes_the_plans_interval()
    {
        ShowPlan plan;
        plan.segments = {{QStringLiteral("Act 1"), SegmentKind::act, 3000},
                         {QStringLiteral("Interval"), SegmentKind::interval, 900},
                         {QStringLiteral("Act 2"), SegmentKind::act, 3000},
                         {QStringLiteral("Pause"), SegmentKind::interval, 300},
                         {QStringLiteral("Act 3"), SegmentKind::act, 3000}};
        // The number counts intervals from 1, not rows: interval 2 is the plan's fourth segment.
        // The two lengths differ, so taking the wrong one shows.
        QCOMPARE(planned_interval_length(plan, 1), std::optional<int>(900));
        QCOMPARE(planned_interval_length(plan, 2), std::optional<int>(300));
        // A number past the plan's last interval, and 0, give nothing rather than the nearest
        // interval.
        QCOMPARE(planned_interval_length(plan, 3), std::nullopt);
        QCOMPARE(planned_interval_length(plan, 0), std::nullopt);
        QCOMPARE(planned_interval_length(ShowPlan{}, 1), std::nullopt);
    }
};

CORVANE_TEST_MAIN_CORE(TestShowPlan)
#include "test_show_plan.moc"
