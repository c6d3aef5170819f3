/*
 * Checks what a snapshot of a running show holds and how the full log is kept up to date. Records
 * built by row go through make_show_snapshot, which keeps the newest ones, or through
 * snapshot_row, which turns one record into its shown form. The last test drives SnapshotLogRows
 * from a string list model and counts which rows it asks for after each change to that model.
 */
#include "show/show_snapshot.h"
#include "show/snapshot_log.h"

#include "support/test_env.h"

#include <QStringListModel>

using namespace corvane;

namespace {

// The kind defaults to an invalid QVariant, which stands for an unset field.
EventRecord row(const QString &event, const QVariant &kind = {})
{
    EventRecord record;
    record.event = event;
    record.clock_time = QStringLiteral("19:30:00");
    record.timer_time = QStringLiteral("00:00:01");
    record.source = QStringLiteral("OSC");
    record.event_kind = kind;
    return record;
}

} // namespace

class TestShowSnapshot : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keeps_the_newest_rows_oldest_first_data();
    void keeps_the_newest_rows_oldest_first();
    void kind_is_a_text_or_nothing_data();
    void kind_is_a_text_or_nothing();
    void whole_log_reads_only_what_changed();
};

void TestShowSnapshot::keeps_the_newest_rows_oldest_first_data()
{
    // The counts lie below, at and above a limit of eight, plus the empty log.
    QTest::addColumn<int>("rows");
    QTest::newRow("none") << 0;
    QTest::newRow("fewer") << 3;
    QTest::newRow("exactly eight") << 8;
    QTest::newRow("more") << 20;
}

void TestShowSnapshot::keeps_the_newest_rows_oldest_first()
{
    QFETCH(int, rows);
    EventRecords records;
    for (int i = 0; i < rows; ++i)
        records.push_back(row(QStringLiteral("Marker %1").arg(i + 1)));
    const ShowSnapshot snapshot =
        make_show_snapshot(true, 12.5, 1000, records, 1234, ShowTotals{60, 30});

    QVERIFY(snapshot.running);
    QCOMPARE(snapshot.timer_seconds, 12.5);
    QCOMPARE(snapshot.at_ms, 1000);
    QCOMPARE(snapshot.row_count, 1234); // the whole log's, not the rows given
    QCOMPARE(snapshot.totals, (ShowTotals{60, 30}));
    const int kept = std::min(rows, SNAPSHOT_ROWS);
    QCOMPARE(int(snapshot.rows.size()), kept);
    // With a limit of 8, twenty rows leave Marker 13 to Marker 20: index 0 gives 20 - 8 + 0 + 1 =
    // 13.
    for (int i = 0; i < kept; ++i)
        QCOMPARE(snapshot.rows[i].event, QStringLiteral("Marker %1").arg(rows - kept + i + 1));
}

void TestShowSnapshot::kind_is_a_text_or_nothing_data()
{
    QTest::addColumn<QVariant>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("marker") << QVariant(QStringLiteral("marker")) << "marker";
    QTest::newRow("unset") << QVariant() << "";
    QTest::newRow("a number (hand-edited file)") << QVariant(7) << "";
    QTest::newRow("a boolean") << QVariant(true) << "";
}

void TestShowSnapshot::kind_is_a_text_or_nothing()
{
    QFETCH(QVariant, kind);
    QFETCH(QString, expected);
    const SnapshotRow shown = snapshot_row(row(QStringLiteral("Go"), kind));
    QCOMPARE(shown.kind, expected);
    QCOMPARE(shown.event, QStringLiteral("Go"));
    QCOMPARE(shown.source, QStringLiteral("OSC"));
}

// The whole log for the pages: the same log while nothing changed, the new
// row alone read after an append, and everything from a changed row on.
void TestShowSnapshot::whole_log_reads_only_what_changed()
{
    QStringListModel model(
        QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    SnapshotLogRows log(&model);
    QList<int> read;
    // Notes each row it is asked for, so the test can tell rows that were read again from rows
    // that were reused. The list is cleared before each new step.
    const auto row_at = [&](int row) {
        read.append(row);
        SnapshotRow shown;
        shown.event = model.data(model.index(row)).toString();
        return shown;
    };
    const auto events = [](const SnapshotLog &rows) {
        QStringList names;
        for (const SnapshotRow &row : *rows)
            names.append(row.event);
        return names;
    };

    const SnapshotLog first = log.rows(row_at);
    QCOMPARE(events(first), QStringList({"a", "b", "c"}));
    QCOMPARE(read, QList<int>({0, 1, 2}));
    read.clear();
    // With no change to the model, the second call must return an equal log without calling row_at
    // at all.
    QCOMPARE(log.rows(row_at), first);
    QVERIFY(read.isEmpty());

    // The row is inserted empty and then filled. Both signals arrive before the log is asked for
    // again, and row 3 must still be read just once.
    model.insertRows(3, 1);
    model.setData(model.index(3), QStringLiteral("d"));
    const SnapshotLog appended = log.rows(row_at);
    QCOMPARE(events(appended), QStringList({"a", "b", "c", "d"}));
    QCOMPARE(read, QList<int>({3}));
    QCOMPARE(events(first), QStringList({"a", "b", "c"})); // a log given out stays as it was

    read.clear();
    // A change in row 1 makes rows 2 and 3 be read again too, although their texts are the same.
    model.setData(model.index(1), QStringLiteral("B"));
    QCOMPARE(events(log.rows(row_at)), QStringList({"a", "B", "c", "d"}));
    QCOMPARE(read, QList<int>({1, 2, 3}));

    read.clear();
    // Removing rows 0 and 1 moves "c" and "d" to the front. Everything from the first removed
    // index on counts as changed, so both are read under their new numbers.
    model.removeRows(0, 2);
    QCOMPARE(events(log.rows(row_at)), QStringList({"c", "d"}));
    QCOMPARE(read, QList<int>({0, 1}));

    read.clear();
    // An emptied model must still give a log that can be dereferenced, with no rows in it.
    model.setStringList({});
    QVERIFY(log.rows(row_at)->empty());
}

CORVANE_TEST_MAIN_CORE(TestShowSnapshot)
#include "test_show_snapshot.moc"
