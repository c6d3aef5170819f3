// EventTable on a bare table: what goes in as a record comes out as the same
// record, the bulk fill makes exactly the cells that adding rows one by one
// makes, and neither counts as a rename.

#include "app/event_table.h"
#include "show/event_source.h"

#include "support/test_env.h"

#include <QSignalSpy>
#include <QTableWidget>

using namespace corvane;

// QTest::addColumn and QFETCH store test data by meta type, so the record list needs one. The
// macro specialises a Qt template and has to stand outside any namespace, with the type's name
// qualified.
Q_DECLARE_METATYPE(corvane::EventRecords)

namespace {

constexpr qint64 T = 1712345000000; // some wall-clock instant, in ms

EventRecord row(const QString &name, const QVariant &source = {}, const QVariant &marker = {},
                const QVariant &external = {})
{
    EventRecord record;
    record.event = name;
    record.clock_time = QStringLiteral("19:30:05");
    record.timer_time = QStringLiteral("00:01:02");
    record.marker_id = marker;
    record.event_kind = QStringLiteral("marker");
    record.event_timestamp_ms = QVariant::fromValue<qlonglong>(T);
    record.timer_seconds = 62.25;
    record.total_playing_seconds = 62.25;
    record.event_source = source;
    record.external_id = external;
    return record;
}

// A show with the shapes a state file can hold: the program's own rows,
// rows without some hidden fields, values of unexpected types, numbers of
// both kinds that compare equal, empty texts and repeated sources.
EventRecords mixed_show()
{
    // A row's position here is the index append_and_read_back fetches, and assign_matches_append
    // cycles through the same list, so a shape added at the end is picked up by both tests.
    EventRecords rows;
    EventRecord start = row(QStringLiteral("Start"));
    start.event_kind = QStringLiteral("start");
    start.timer_seconds = 0.0;
    rows.push_back(start);
    rows.push_back(row(QStringLiteral("Marker 1"), QStringLiteral("manual"),
                       QVariant::fromValue<qlonglong>(1)));
    rows.push_back(row(QStringLiteral("Marker 2"), QStringLiteral("osc"),
                       QVariant::fromValue<qlonglong>(2), QStringLiteral("127.0.0.1")));
    rows.push_back(row(QStringLiteral("12"), QStringLiteral("qlab"), {}, QStringLiteral("12")));
    rows.push_back(row(QStringLiteral("1/7"), QStringLiteral("EOS"), {}, QStringLiteral("1/7")));
    rows.push_back(row(QStringLiteral("Marker 3"), QStringLiteral("manual"),
                       QVariant::fromValue<qlonglong>(3)));
    // Only the name is set; everything else keeps what a default-constructed EventRecord holds.
    EventRecord bare;
    bare.event = QStringLiteral("Hand-written");
    rows.push_back(bare);
    // A null name, an integer as source, a bool as marker id and an empty external id. The empty
    // text must come back as a string, not as a missing value.
    EventRecord odd = row(QString(), 42, true, QStringLiteral(""));
    // T is below 2^53, so the double holds it exactly and only a type check can tell it from the
    // integer.
    odd.event_timestamp_ms = double(T);                     // a double where an integer belongs
    odd.timer_seconds = QVariant::fromValue<qlonglong>(62); // and the other way round
    odd.event_kind = QVariantList{1, 2};
    rows.push_back(odd);
    EventRecord unknown = row(QStringLiteral("Unknown source"), QStringLiteral("desk"));
    unknown.total_playing_seconds = QVariant::fromValue<qlonglong>(0);
    rows.push_back(unknown);
    return rows;
}

// The table has no parent, so the caller owns it; the tests here put it in a unique_ptr straight
// away.
QTableWidget *bare_table()
{
    return new QTableWidget(0, EVENT_COLUMNS);
}

// Everything a cell holds that anyone can see: every role's value with its
// type, and its flags.
QString describe(const QTableWidgetItem *item)
{
    if (!item)
        return QStringLiteral("<none>");
    QString text = QStringLiteral("flags %1").arg(int(item->flags()));
    // Starts at 0, Qt::DisplayRole, and includes the external id's role. A role numbered higher
    // would go unnoticed, so the bound has to move if one is added.
    for (int role = 0; role <= EVENT_EXTERNAL_ID_ROLE; ++role) {
        const QVariant value = item->data(role);
        if (value.isValid())
            text += QStringLiteral(" | %1 %2 %3")
                        .arg(role)
                        .arg(QString::fromLatin1(value.typeName()))
                        .arg(value.toString());
    }
    return text;
}

// A failing QCOMPARE returns from this helper only; the test is marked failed but the caller runs
// on. The visible source text is not compared, since row() leaves it unset; append_and_read_back
// checks it against the source's display.
void compare_records(const EventRecord &found, const EventRecord &expected)
{
    QCOMPARE(found.has_event_cell, true);
    QCOMPARE(found.event, expected.event);
    QCOMPARE(found.clock_time, expected.clock_time);
    QCOMPARE(found.timer_time, expected.timer_time);
    for (const auto field : EVENT_HIDDEN_FIELDS) {
        // The type is checked besides the value because QVariant compares numbers across types: an
        // integer 62 equals a double 62.0, so a changed type would pass the next line.
        QCOMPARE((found.*field).typeId(), (expected.*field).typeId());
        QCOMPARE(found.*field, expected.*field);
    }
}

} // namespace

class TestEventTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void append_and_read_back_data()
    {
        QTest::addColumn<int>("index");
        const EventRecords rows = mixed_show();
        for (size_t i = 0; i < rows.size(); ++i)
            QTest::newRow(qPrintable(QStringLiteral("row %1").arg(i))) << int(i);
    }
    void append_and_read_back()
    {
        QFETCH(int, index);
        const EventRecord record = mixed_show().at(size_t(index));
        std::unique_ptr<QTableWidget> table(bare_table());
        EventTable log(table.get());
        // With one row already there, the record under test must land at index 1, which tells a
        // real row number from a constant 0.
        log.append(row(QStringLiteral("before")));
        // The spy starts after the first row, so the count below belongs to the second append
        // alone.
        QSignalSpy renames(table.get(), &QTableWidget::itemChanged);

        QCOMPARE(log.append(record), 1);
        QCOMPARE(renames.count(), 0);
        QCOMPARE(log.row_count(), 2);
        compare_records(log.record(1), record);

        // The Event cell is the editable one; the others are not.
        QVERIFY(table->item(1, EVENT_COLUMN)->flags() & Qt::ItemIsEditable);
        for (int column : {CLOCK_COLUMN, TIMER_COLUMN, SOURCE_COLUMN})
            QVERIFY(!(table->item(1, column)->flags() & Qt::ItemIsEditable));
        // The Source cell and the Event cell's colour follow the source.
        const auto display = event_source_display(record.event_source);
        QCOMPARE(log.record(1).source, display ? display->label : QString());
        QCOMPARE(table->item(1, EVENT_COLUMN)->data(Qt::ForegroundRole).isValid(),
                 display.has_value());
        QVERIFY(table->item(1, SOURCE_COLUMN)->font().bold());
    }

    // The bulk path makes the very cells that appending one by one makes.
    void assign_matches_append_data()
    {
        QTest::addColumn<EventRecords>("rows");
        QTest::newRow("mixed show") << mixed_show();
        EventRecords many;
        // 300 rows over nine shapes use each one at least 33 times. The added number sets the
        // repeats apart, so a row in the wrong place shows: row 10 is shape 1, "Marker 1", and
        // becomes "Marker 110".
        for (int i = 0; i < 300; ++i) {
            const EventRecords shapes = mixed_show();
            many.push_back(shapes.at(size_t(i) % shapes.size()));
            many.back().event += QString::number(i);
        }
        QTest::newRow("shapes repeated") << many;
        QTest::newRow("empty") << EventRecords{};
    }
    void assign_matches_append()
    {
        QFETCH(EventRecords, rows);
        std::unique_ptr<QTableWidget> one_by_one(bare_table());
        std::unique_ptr<QTableWidget> in_bulk(bare_table());
        EventTable appended(one_by_one.get());
        EventTable assigned(in_bulk.get());
        for (const EventRecord &record : rows)
            appended.append(record);
        // This row must vanish, since assign replaces the content instead of adding to it. It is
        // added before the spies exist, so it does not count as a change.
        assigned.append(row(QStringLiteral("replaced")));
        QSignalSpy renames(in_bulk.get(), &QTableWidget::itemChanged);
        // The table's itemChanged and the model's dataChanged are watched separately: the bulk
        // fill must keep the first silent and still send the second, or views would not repaint.
        QSignalSpy changed(in_bulk->model(), &QAbstractItemModel::dataChanged);

        assigned.assign(rows);

        QCOMPARE(renames.count(), 0);
        QCOMPARE(assigned.row_count(), int(rows.size()));
        for (int r = 0; r < int(rows.size()); ++r) {
            for (int column = 0; column < EVENT_COLUMNS; ++column)
                QCOMPARE(describe(in_bulk->item(r, column)), describe(one_by_one->item(r, column)));
            QCOMPARE(in_bulk->item(r, SOURCE_COLUMN)->font(),
                     one_by_one->item(r, SOURCE_COLUMN)->font());
            compare_records(assigned.record(r), rows.at(size_t(r)));
        }
        // Views learn of the new cells at once, not cell by cell.
        if (rows.empty()) {
            QCOMPARE(changed.count(), 0);
        } else {
            QCOMPARE(changed.count(), 1);
            QCOMPARE(changed.at(0).at(0).toModelIndex(), in_bulk->model()->index(0, 0));
            QCOMPARE(changed.at(0).at(1).toModelIndex(),
                     in_bulk->model()->index(int(rows.size()) - 1, EVENT_COLUMNS - 1));
        }
        // The cells are the table's own: editing one afterwards is a change.
        if (!rows.empty()) {
            // This also shows that signals work again after the fill; if they had stayed blocked,
            // the count would remain 0.
            in_bulk->item(0, EVENT_COLUMN)->setText(QStringLiteral("Renamed"));
            QCOMPARE(renames.count(), 1);
            QCOMPARE(assigned.record(0).event, QStringLiteral("Renamed"));
        }
    }

    void rows_without_an_event_cell()
    {
        std::unique_ptr<QTableWidget> table(bare_table());
        EventTable log(table.get());
        log.assign({row(QStringLiteral("A"), QStringLiteral("osc"), 1), row(QStringLiteral("B"))});
        // takeItem hands the item to the caller, hence the delete. The row itself stays, with no
        // item in its Event column.
        delete table->takeItem(0, EVENT_COLUMN);
        QVERIFY(!log.has_event_cell(0));
        QVERIFY(log.has_event_cell(1));
        const EventRecord first = log.record(0);
        QVERIFY(!first.has_event_cell);
        QCOMPARE(first.event, QString());
        QCOMPARE(first.clock_time, QStringLiteral("19:30:05"));
        QCOMPARE(first.source, QStringLiteral("OSC"));
        // Marker id 1 and the raw source "osc" are kept with the Event cell and go with it, while
        // the clock text and the "OSC" label come from cells of their own.
        QVERIFY(!first.marker_id.isValid());
        QVERIFY(!first.event_source.isValid());
        // The row without an Event cell is not skipped, so positions in the list still match table
        // rows.
        const EventRecords all = log.records();
        QCOMPARE(all.size(), size_t(2));
        QCOMPARE(all.at(1).event, QStringLiteral("B"));
    }

    void remove_and_select()
    {
        std::unique_ptr<QTableWidget> table(bare_table());
        // isRowSelected asks for the whole row, so the table has to select by rows and not by
        // single cells.
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        EventTable log(table.get());
        log.assign({row(QStringLiteral("A")), row(QStringLiteral("B")), row(QStringLiteral("C"))});
        QCOMPARE(log.selected_row(), std::nullopt);
        log.select(1, false);
        QCOMPARE(log.selected_row(), std::optional<int>(1));
        QCOMPARE(table->currentRow(), 1);
        QCOMPARE(table->currentColumn(), int(EVENT_COLUMN));
        QVERIFY(table->selectionModel()->isRowSelected(1, QModelIndex()));
        // Removing B leaves A and C, so C moves up from row 2 to row 1.
        log.remove(1);
        QCOMPARE(log.row_count(), 2);
        QCOMPARE(log.record(1).event, QStringLiteral("C"));
        log.select(1, true);
        QVERIFY(table->selectionModel()->isRowSelected(1, QModelIndex()));
        QVERIFY(!table->selectionModel()->isRowSelected(0, QModelIndex()));
        // Still current, no longer highlighted: not selected.
        table->clearSelection();
        // Clearing the selection leaves the current cell where it was, so selected_row cannot rest
        // on currentRow alone.
        QCOMPARE(table->currentRow(), 1);
        QCOMPARE(log.selected_row(), std::nullopt);
        log.assign({});
        QCOMPARE(log.row_count(), 0);
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestEventTable)
#include "test_event_table.moc"
