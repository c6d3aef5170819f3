// The Plan window as the operator uses it: the plan from the settings file
// in the table, segments added, removed, moved and edited by keyboard, the
// curfew, a CSV imported through the file chooser (its errors by line), and
// Save writing the settings file.

#include "plan_ui/plan_window.h"

#include "base/history_settings.h"

#include "support/files.h"
#include "support/test_env.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace corvane;
using corvane::test::write_plain;

namespace {

// The plan most of these tests start from. It lasts 65 + 15 + 50 = 130 minutes, the "Total
// 2:10:00" expected below.
ShowPlan three_part_plan()
{
    ShowPlan plan;
    plan.segments = {{QStringLiteral("Act 1"), SegmentKind::act, 65 * 60},
                     {QStringLiteral("Interval"), SegmentKind::interval, 15 * 60},
                     {QStringLiteral("Act 2"), SegmentKind::act, 50 * 60}};
    plan.curfew = QTime(22, 30);
    return plan;
}

QStringList names(const QTableWidget *table)
{
    QStringList list;
    for (int row = 0; row < table->rowCount(); ++row)
        list.append(table->item(row, PLAN_NAME)->text());
    return list;
}

// Double-clicks the cell and types the text over what it holds, as the
// operator does.
void type_into(QTableWidget *table, int row, int column, const QString &text)
{
    // The rectangle is in the viewport's coordinates, so the clicks go to the viewport and not to
    // the table. The window has to be shown first.
    const QRect cell = table->visualItemRect(table->item(row, column));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QLineEdit *editor = nullptr;
    // The table makes the editor as a child of its viewport, perhaps only after some events, hence
    // the wait. A failure here leaves only this helper; the calling test runs on.
    QTRY_VERIFY((editor = table->viewport()->findChild<QLineEdit *>()) != nullptr);
    QTRY_VERIFY(editor->isVisible());
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // Return commits the text, which must stay in the cell exactly as typed, even when it does not
    // read as a length.
    QTRY_COMPARE(table->item(row, column)->text(), text);
}

} // namespace

class TestPlanWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test. The emplace removes the last test's directory and makes
    // a new one, so no settings file is carried over.
    void init()
    {
        _dir.emplace();
        _path = _dir->filePath(QStringLiteral("config/settings.ini"));
    }

    void it_opens_on_the_plan_in_the_settings_file()
    {
        // Written before the window is made, since the window reads the file as it is constructed.
        QCOMPARE(write_plan_settings(_path, three_part_plan()), std::nullopt);
        PlanWindow window(_path);
        QCOMPARE(names(window.table), (QStringList{"Act 1", "Interval", "Act 2"}));
        // The kind is a combo box set into the cell, so it is reached through cellWidget and not
        // through the item's text.
        QCOMPARE(qobject_cast<QComboBox *>(window.table->cellWidget(1, PLAN_KIND))->currentText(),
                 QStringLiteral("interval"));
        QCOMPARE(window.table->item(0, PLAN_LENGTH)->text(), QStringLiteral("65:00"));
        QCOMPARE(window.curfew_edit->text(), QStringLiteral("22:30"));
        QCOMPARE(window.total_label->text(), QStringLiteral("Total 2:10:00"));
        QCOMPARE(window.edited_plan(), std::optional<ShowPlan>(three_part_plan()));
    }

    void a_plan_that_was_not_taken_is_named()
    {
        // write_plain gets a path in a config directory that the fresh temporary directory lacks,
        // so it is made here.
        QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
        QVERIFY(write_plain(_path, "[plan]\nsegments=Act 1|act|sixty\n"));
        PlanWindow window(_path);
        QCOMPARE(window.table->rowCount(), 0);
        QVERIFY(window.message_label->text().contains(QStringLiteral("segment 1")));
        QCOMPARE(window.message_label->property("problem").toBool(), true);
    }

    void segments_are_added_moved_removed_and_edited_then_saved()
    {
        QCOMPARE(write_plan_settings(_path, three_part_plan()), std::nullopt);
        HistorySettings history;
        // Saved beside the plan, to show at the end that the window's Save leaves the other
        // settings alone.
        history.curtain_time = QTime(19, 30);
        QCOMPARE(write_history_settings(_path, history), std::nullopt);
        PlanWindow window(_path);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The spy has to exist before Save is clicked, as it records only what is emitted after it
        // is made.
        QSignalSpy saved(&window, &PlanWindow::plan_saved);

        // Nothing selected: only Add does anything.
        QVERIFY(!window.remove_button->isEnabled());
        window.table->selectRow(2);
        // The new segment goes in below the selected row, becomes the current one and takes the
        // next act's number, 3 after two acts.
        QTest::mouseClick(window.add_button, Qt::LeftButton);
        QCOMPARE(names(window.table), (QStringList{"Act 1", "Interval", "Act 2", "Act 3"}));
        QCOMPARE(window.table->currentRow(), 3);
        type_into(window.table, 3, PLAN_NAME, QStringLiteral("Finale"));
        // 12:30 on top of 2:10:00 gives the 2:22:30 below; the total follows each edit without a
        // save.
        type_into(window.table, 3, PLAN_LENGTH, QStringLiteral("0:12:30"));
        QCOMPARE(window.total_label->text(), QStringLiteral("Total 2:22:30"));

        window.table->selectRow(3);
        // The selection moves with the segment, from row 3 to row 2, so Down can bring it straight
        // back without a new choice.
        QTest::mouseClick(window.up_button, Qt::LeftButton);
        QCOMPARE(names(window.table), (QStringList{"Act 1", "Interval", "Finale", "Act 2"}));
        QCOMPARE(window.table->currentRow(), 2);
        QVERIFY(window.down_button->isEnabled());
        QTest::mouseClick(window.down_button, Qt::LeftButton);
        QCOMPARE(names(window.table), (QStringList{"Act 1", "Interval", "Act 2", "Finale"}));
        // On the last row there is nowhere to go, so Down is off.
        QVERIFY(!window.down_button->isEnabled());
        // The length went along with the name through both moves, still in the form it was typed
        // in.
        QCOMPARE(window.table->item(3, PLAN_LENGTH)->text(), QStringLiteral("0:12:30"));

        window.table->selectRow(1);
        QTest::mouseClick(window.remove_button, Qt::LeftButton);
        QCOMPARE(names(window.table), (QStringList{"Act 1", "Act 2", "Finale"}));

        // Looked up only now, because the removal has brought Finale from row 3 up to row 2.
        auto *kind = qobject_cast<QComboBox *>(window.table->cellWidget(2, PLAN_KIND));
        // Moves the choice on by one, from act to interval, so it relies on the order of the two
        // in the box.
        QTest::keyClick(kind, Qt::Key_Down);
        QCOMPARE(kind->currentText(), QStringLiteral("interval"));

        window.curfew_edit->clear();
        QTest::keyClicks(window.curfew_edit, QStringLiteral("23:05"));
        QTest::mouseClick(window.save_button, Qt::LeftButton);

        ShowPlan expected;
        expected.segments = {{QStringLiteral("Act 1"), SegmentKind::act, 65 * 60},
                             {QStringLiteral("Act 2"), SegmentKind::act, 50 * 60},
                             {QStringLiteral("Finale"), SegmentKind::interval, 12 * 60 + 30}};
        expected.curfew = QTime(23, 5);
        // One Save gives one signal, and it carries the same plan that the file then holds.
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).at(0).value<ShowPlan>(), expected);
        QCOMPARE(read_plan_settings(_path).plan, std::optional<ShowPlan>(expected));
        QCOMPARE(read_history_settings(_path), history);
        QCOMPARE(window.result(), int(QDialog::Accepted));
    }

    void a_row_that_does_not_read_is_not_saved()
    {
        QCOMPARE(write_plan_settings(_path, three_part_plan()), std::nullopt);
        PlanWindow window(_path);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The total leaves out the row that does not read and says so: 65 + 50 = 115 minutes, or
        // 1:55:00.
        type_into(window.table, 1, PLAN_LENGTH, QStringLiteral("15 min"));
        QCOMPARE(window.total_label->text(), QStringLiteral("Total 1:55:00, a length to fix"));
        QTest::mouseClick(window.save_button, Qt::LeftButton);
        // Rows are counted from 1 in the message, so table row 1 is "Row 2".
        QCOMPARE(window.message_label->text(),
                 QStringLiteral("Row 2: the length \"15 min\" is not mm:ss or h:mm:ss"));
        QVERIFY(window.isVisible());
        // A refused save leaves the window open and the file's earlier plan whole; the good rows
        // are not written on their own.
        QCOMPARE(read_plan_settings(_path).plan, std::optional<ShowPlan>(three_part_plan()));

        // The length is put right first, so that the curfew alone stops the next save.
        type_into(window.table, 1, PLAN_LENGTH, QStringLiteral("15:00"));
        window.curfew_edit->setText(QStringLiteral("25:00"));
        QTest::mouseClick(window.save_button, Qt::LeftButton);
        QCOMPARE(window.message_label->text(), QStringLiteral("The curfew \"25:00\" is not HH:MM"));
    }

    void a_csv_is_imported_through_the_file_chooser()
    {
        PlanWindow window(_path);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString bad = _dir->filePath(QStringLiteral("bad.csv"));
        QVERIFY(write_plain(bad, "Name,Kind,Length\nAct 1,act,65:00\nAct 2,act,fifty\n"));
        // Takes in the harder parts of CSV: CRLF line ends, a comma inside a quoted field, and
        // doubled quotes that stand for one.
        const QString good = _dir->filePath(QStringLiteral("good.csv"));
        QVERIFY(write_plain(good, "Name,Kind,Length\r\n\"Act 1, \"\"Storm\"\"\",act,65:00\r\n"
                                  "Interval,interval,15:00\r\n"));

        // Drives the chooser like a user. The click has to return with the dialog still open, so
        // the window must show it without blocking. A QVERIFY that fails in here leaves the lambda
        // only, not the test.
        const auto choose = [&](const QString &path) {
            QTest::mouseClick(window.import_button, Qt::LeftButton);
            QVERIFY(window.import_dialog);
            QTRY_VERIFY(window.import_dialog->isVisible());
            window.import_dialog->selectFile(path);
            // Finds the buttons as child widgets, which works with Qt's own file dialog but not
            // with the platform's native one.
            auto *buttons = window.import_dialog->findChild<QDialogButtonBox *>();
            QVERIFY(buttons);
            QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
            QTRY_VERIFY(!window.import_dialog->isVisible());
        };
        choose(good);
        QCOMPARE(names(window.table), (QStringList{"Act 1, \"Storm\"", "Interval"}));
        QCOMPARE(window.total_label->text(), QStringLiteral("Total 1:20:00"));

        choose(bad);
        QCOMPARE(window.message_label->text(),
                 QStringLiteral("Not imported: line 3: the length \"fifty\" is not mm:ss or "
                                "h:mm:ss"));
        QCOMPARE(names(window.table), (QStringList{"Act 1, \"Storm\"", "Interval"}));
        // Nothing is written until Save.
        QVERIFY(!read_plan_settings(_path).plan);
    }

private:
    // Optional so that init can build a new directory in place for each test; QTemporaryDir cannot
    // be copied. The last directory goes with the test object.
    std::optional<QTemporaryDir> _dir;
    QString _path;
};

CORVANE_TEST_MAIN_WIDGETS(TestPlanWindow)
#include "test_plan_window.moc"
