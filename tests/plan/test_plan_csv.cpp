// A plan read from a CSV file: the three columns as a spreadsheet saves them
// and as the log's export quotes them, a header allowed, and a line that
// cannot be read named by its number with nothing of the file taken.

#include "plan/plan_csv.h"

#include "show/csv_export.h"

#include "support/files.h"
#include "support/test_env.h"

#include <QTemporaryDir>

using namespace corvane;

// Feeds CSV bytes to the plan parser and compares what comes back with a table of expected
// results. Each table row carries the raw bytes, the segments flattened to "name|kind|seconds",
// and the error with its line, so one slot checks good and bad files alike. Two further slots go
// through the disk: one writes a line quoted by the log export and reads it back, the other tries
// a missing file and one over the size limit. The slots share no state, and those needing files
// make their own temporary directory.
class TestPlanCsv : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void files_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("segments"); // "name|kind|seconds"
        QTest::addColumn<int>("error_line");       // -1: read
        QTest::addColumn<QString>("error");

        // The mark and the header must leave no trace in the first segment. Lengths come back in
        // seconds: 1:50:00 is 3600 + 50 * 60 = 6600.
        QTest::newRow("a header, CR LF, a byte-order mark")
            << QByteArray("\xEF\xBB\xBFName,Kind,Length\r\nAct 1,act,65:00\r\n"
                          "Interval,interval,15:00\r\nAct 2,act,1:50:00\r\n")
            << QStringList{"Act 1|act|3900", "Interval|interval|900", "Act 2|act|6600"} << -1 << "";
        // Kinds are matched whatever their case and surrounding spaces, so "ACT" and " Act " both
        // give act. The line " , , " has three columns, all blank, and is passed over like an
        // empty line.
        QTest::newRow("no header, LF, no last line end, blank lines")
            << QByteArray("Act 1,ACT,65:00\n\n , , \nAct 2, Act ,50:00")
            << QStringList{"Act 1|act|3900", "Act 2|act|3000"} << -1 << "";
        QTest::newRow("quoted as the export quotes them")
            << QByteArray("\"Act 1, \"\"The Storm\"\"\",act,65:00\n\"Interval\",\"interval\","
                          "\"15:00\"\n")
            << QStringList{"Act 1, \"The Storm\"|act|3900", "Interval|interval|900"} << -1 << "";
        QTest::newRow("empty columns a spreadsheet adds")
            << QByteArray("Act 1,act,65:00,,\n") << QStringList{"Act 1|act|3900"} << -1 << "";
        QTest::newRow("a bad length is named by its line")
            << QByteArray("Name,Kind,Length\nAct 1,act,65:00\nAct 2,act,fifty\n") << QStringList{}
            << 3 << "line 3: the length \"fifty\" is not mm:ss or h:mm:ss";
        QTest::newRow("a bad kind")
            << QByteArray("Act 1,act,65:00\nScene,scene,10:00\n") << QStringList{} << 2
            << "line 2: \"scene\" is neither act nor interval";
        // The length reads as a time, so the line is taken for a segment with a bad kind. Skipping
        // it as a header would lose an act without a word.
        QTest::newRow("a first line with a good length is no header")
            << QByteArray("Act 1,scene,65:00\n") << QStringList{} << 1
            << "line 1: \"scene\" is neither act nor interval";
        // Only empty extra columns are let through, as in the row with two trailing commas; a
        // fourth column with text in it is refused.
        QTest::newRow("too many columns")
            << QByteArray("Act 1,act,65:00,notes\n") << QStringList{} << 1
            << "line 1: 4 columns, not the three of name, act or interval, length";
        QTest::newRow("too few")
            << QByteArray("Act 1,act,65:00\nAct 2,act\n") << QStringList{} << 2
            << "line 2: 2 columns, not the three of name, act or interval, length";
        QTest::newRow("no name") << QByteArray("Act 1,act,65:00\n,act,5:00\n") << QStringList{} << 2
                                 << "line 2: no name, a name longer than 40, or one holding \"|\"";
        QTest::newRow("a line break inside quotes counts its lines")
            << QByteArray("\"Act\n1\",act,65:00\nAct 2,act,5\n") << QStringList{} << 3
            << "line 3: the length \"5\" is not mm:ss or h:mm:ss";
        QTest::newRow("an unclosed quote")
            << QByteArray("Act 1,act,65:00\n\"Act 2,act,50:00\n") << QStringList{} << 2
            << "line 2: a quoted field is never closed";
        QTest::newRow("a header alone") << QByteArray("Name,Kind,Length\n") << QStringList{} << 0
                                        << "the file holds no segments";
        QTest::newRow("not UTF-8") << QByteArray("Act \xff,act,65:00\n") << QStringList{} << 0
                                   << "the file is not UTF-8 text";
    }

    void files()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, segments);
        QFETCH(int, error_line);
        QFETCH(QString, error);
        const PlanCsvReading reading = parse_plan_csv(bytes);
        QStringList read;
        for (const PlanSegment &segment : reading.segments)
            read.append(QStringLiteral("%1|%2|%3")
                            .arg(segment.name, segment_kind_name(segment.kind))
                            .arg(segment.planned_s));
        // Compared for failing rows too: their expected list is empty, so a good line read before
        // the bad one must not leak out.
        QCOMPARE(read, segments);
        QCOMPARE(reading.error.value_or(QString()), error);
        // The line number is looked at only when there is an error; a file that was read is given
        // -1 here to match the table.
        QCOMPARE(reading.error ? reading.error_line : -1, error_line);
    }

    void a_file_the_export_quoting_wrote_reads_back()
    {
        // The name holds a comma, quotes and letters outside ASCII, so it survives only if
        // quoting, quote doubling and UTF-8 agree between the export and the reader.
        const QString name = QStringLiteral("Act \"1\", the \u00e9t\u00e9");
        const QByteArray line = (csv_field(name) + QStringLiteral(",act,65:00\r\n")).toUtf8();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plan.csv"));
        QVERIFY(corvane::test::write_plain(path, line));
        const PlanCsvReading reading = read_plan_csv_file(path);
        QCOMPARE(reading.error, std::nullopt);
        QCOMPARE(reading.segments.size(), std::size_t(1));
        QCOMPARE(reading.segments[0].name, name);
    }

    void files_that_are_not_plans()
    {
        QTemporaryDir dir;
        QVERIFY(read_plan_csv_file(dir.filePath(QStringLiteral("missing.csv"))).error);
        const QString big = dir.filePath(QStringLiteral("big.csv"));
        // One byte over the limit. The content would fail as a plan anyway, so the text of the
        // error is checked to show that the size was the reason.
        QVERIFY(corvane::test::write_plain(big, QByteArray(MAX_PLAN_CSV_BYTES + 1, 'a')));
        const PlanCsvReading reading = read_plan_csv_file(big);
        QVERIFY(reading.error && reading.error->contains(QStringLiteral("too large")));
        QVERIFY(reading.segments.empty());
    }
};

CORVANE_TEST_MAIN_CORE(TestPlanCsv)
#include "test_plan_csv.moc"
