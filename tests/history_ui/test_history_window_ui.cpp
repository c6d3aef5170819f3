// The history window on its own (offscreen): the performances newest first
// with their figures, an act off its median marked in the table and on the
// chart, the chart's series and medians, the delete question answered yes
// and no, and the settings fields.

#include "history_ui/history_chart.h"
#include "history_ui/history_window.h"
#include "history_ui/performance_details_editor.h"
#include "support/kept_shows.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>

using namespace corvane;
using namespace corvane::test;

namespace {

// Act and interval lengths are in seconds. Over the three shows the medians come to 3600 for Act
// 1, 2400 for Act 2 and 1200 for the interval, so two lengths stand out: the second show's Act 2
// by +130 and the third's Act 1 by +60. The tests below lean on that gap, so changing a number
// here changes the expected table, marks and chart points.
std::shared_ptr<const HistoryOverview> three_evenings(const HistorySettings &settings = {})
{
    // Ids 1 to 3 are passed oldest first, the reverse of the order in which the table must list
    // them.
    return std::make_shared<const HistoryOverview>(
        make_history_overview({kept_show(1, {evening_ms(0), {3600, 2400}, {1200}}),
                               kept_show(2, {evening_ms(1), {3600, 2530}, {1200}}),
                               kept_show(3, {evening_ms(2, 19, 37), {3660, 2400}, {1140}})},
                              settings));
}

QString text_at(const HistoryWindow &window, int row, int column)
{
    const QTableWidgetItem *item = window.table->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

// Presses the button of the next modal message box once it shows; the box's
// text goes to `seen`.
void answer_next_box(QMessageBox::StandardButton answer, QString *seen)
{
    // The zero timer only fires once an event loop runs, and that is the loop of the modal box
    // itself. So this must be called before the click that opens the box: the click does not
    // return until the box is answered. The string behind `seen` has to outlive that click.
    QTimer::singleShot(0, [answer, seen] {
        // The box may not be active yet when the timer fires, so this keeps retrying until it is
        // or the wait runs out.
        QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        *seen = box->text();
        // Clicking the button closes the box and lets the blocked click in the test carry on.
        box->button(answer)->click();
    });
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the rows for
// the test of the same name. Each test builds its own HistoryWindow, so none depends on what
// another left behind. As the class has Q_OBJECT in a .cpp file, the .moc include at the end is
// needed.
class TestHistoryWindowUi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rows_newest_first()
    {
        HistorySettings settings;
        // The third show goes up at 19:37, so against this time it is 7 minutes late while the
        // other two are on time.
        settings.curtain_time = QTime(19, 30);
        HistoryWindow window;
        // Before the first set_overview the label says the history is still being read, which
        // differs from the "0 PERFORMANCES" of a history that is known to be empty.
        QCOMPARE(window.count_label->text(), QStringLiteral("READING THE HISTORY…"));
        window.set_overview(three_evenings(settings));
        window.show();
        QCOMPARE(window.table->rowCount(), 3);
        QCOMPARE(window.count_label->text(), QStringLiteral("3 PERFORMANCES"));
        // The last two columns are the whole running time and the time without the interval. For
        // the second show 3600 + 2530 + 1200 = 7330 s gives 02:02:10, and 7330 - 1200 = 6130 s
        // gives 01:42:10.
        const QStringList expected[] = {
            {"Thu 2026-12-03", "19:37:00", "up 7 min late", "01:01:00   00:40:00", "00:19:00",
             "02:00:00", "01:41:00"},
            {"Wed 2026-12-02", "19:30:00", "up on time", "01:00:00   ▲ 00:42:10", "00:20:00",
             "02:02:10", "01:42:10"},
            {"Tue 2026-12-01", "19:30:00", "up on time", "01:00:00   00:40:00", "00:20:00",
             "02:00:00", "01:40:00"},
        };
        for (int row = 0; row < 3; ++row) {
            QStringList shown;
            for (int column = 0; column < HISTORY_COLUMN_COUNT; ++column)
                shown << text_at(window, row, column);
            QCOMPARE(shown, expected[row]);
        }
        // The date cell carries the performance's id, which ties a row to its performance whatever
        // the row order.
        QCOMPARE(window.table->item(0, HISTORY_DATE)->data(HISTORY_ID_ROLE).toLongLong(), 3);
        // The newest is selected, so its report is one press away.
        QCOMPARE(window.selected_id(), std::optional<std::int64_t>(3));
        QVERIFY(window.report_button->isEnabled());
    }

    void the_deviating_act_is_marked()
    {
        HistoryWindow window;
        window.set_overview(three_evenings());
        window.show();
        // Row 1 is the second show in either direction; its Act 2 ran 2530 s against a median of
        // 2400 s, hence the +2:10 in the tooltip.
        QTableWidgetItem *marked = window.table->item(1, HISTORY_ACTS);
        QVERIFY(marked->data(HISTORY_MARKED_ROLE).toBool());
        QCOMPARE(marked->foreground().color(), HISTORY_MARKED_COLOUR);
        QVERIFY(marked->font().bold());
        QVERIFY2(marked->toolTip().contains(
                     QStringLiteral("+2:10 against the run's median of 00:40:00")),
                 qPrintable(marked->toolTip()));
        // A minute off is not more than the threshold: not marked.
        QVERIFY(!window.table->item(0, HISTORY_ACTS)->data(HISTORY_MARKED_ROLE).toBool());
        QVERIFY(!window.table->item(2, HISTORY_ACTS)->data(HISTORY_MARKED_ROLE).toBool());

        // On the chart: one ringed point, at the second performance's Act 2.
        QScatterSeries *ringed = window.chart->marked_points();
        QVERIFY(ringed);
        QCOMPARE(ringed->count(), 1);
        // The chart counts performances from 1, oldest first, unlike the table, and its heights
        // are minutes.
        QCOMPARE(ringed->at(0), QPointF(2, 2530 / 60.0));

        // A tighter threshold marks the third's Act 1 as well.
        HistorySettings strict;
        // The third's Act 1 is 60 s over its median, which is now more than the threshold of 30.
        strict.deviation_threshold_s = 30;
        window.set_overview(three_evenings(strict));
        QVERIFY(window.table->item(0, HISTORY_ACTS)->data(HISTORY_MARKED_ROLE).toBool());
        QCOMPARE(text_at(window, 0, HISTORY_ACTS), QStringLiteral("▲ 01:01:00   00:40:00"));
        // The third's interval is also 60 s off its median, yet the count is two: only the acts
        // get a ring. The series is asked for again, so the test does not rely on the earlier
        // pointer surviving set_overview.
        QCOMPARE(window.chart->marked_points()->count(), 2);
    }

    void chart_series_and_medians()
    {
        HistoryWindow window;
        window.set_overview(three_evenings());
        QLineSeries *act_one = window.chart->length_series(QStringLiteral("Act 1"));
        QVERIFY(act_one);
        // The lengths 3600, 3600 and 3660 s become 60, 60 and 61 minutes, from the oldest show to
        // the newest.
        QCOMPARE(act_one->points(), (QList<QPointF>{{1, 60.0}, {2, 60.0}, {3, 61.0}}));
        QLineSeries *interval = window.chart->length_series(QStringLiteral("Interval 1"));
        QVERIFY(interval);
        QCOMPARE(interval->count(), 3);
        // The interval takes its colour with false as the first argument and 0 as its index,
        // though its label counts from 1.
        QCOMPARE(interval->pen().color(), history_series_colour(false, 0));
        QLineSeries *median = window.chart->median_line(QStringLiteral("Act 2"));
        QVERIFY(median);
        // Two points of equal height make a level line; the height is the median of 2400, 2530 and
        // 2400 s, which is 40 minutes.
        QCOMPARE(median->count(), 2);
        QCOMPARE(median->at(0).y(), 40.0);
        QCOMPARE(median->at(1).y(), 40.0);
        QCOMPARE(median->pen().style(), Qt::DashLine);
        // The dashed median shares the colour of its own series, so the two can be read as a pair.
        QCOMPARE(median->pen().color(),
                 window.chart->length_series(QStringLiteral("Act 2"))->pen().color());

        // An empty history: no series but the (empty) marked points.
        window.set_overview(std::make_shared<const HistoryOverview>());
        QCOMPARE(window.table->rowCount(), 0);
        // A label that has no series gives null, and a series from the earlier overview must not
        // linger.
        QVERIFY(!window.chart->length_series(QStringLiteral("Act 1")));
        QCOMPARE(window.count_label->text(), QStringLiteral("0 PERFORMANCES"));
        QVERIFY(!window.reopen_button->isEnabled());
        QVERIFY(!window.delete_button->isEnabled());
        QVERIFY(!window.csv_button->isEnabled());
    }

    void delete_asks_first_data()
    {
        // The button is carried as an int and cast back to StandardButton in the test.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
    }
    void delete_asks_first()
    {
        QFETCH(int, answer);
        QFETCH(bool, deleted);
        HistoryWindow window;
        window.set_overview(three_evenings());
        window.show();
        // Id 2 is not the newest, which would be selected anyway, so the question and the signal
        // must follow the real selection.
        window.select_id(2);
        QSignalSpy deletes(&window, &HistoryWindow::delete_requested);
        QString question;
        // Has to be armed before the click, which blocks while the question is open.
        answer_next_box(static_cast<QMessageBox::StandardButton>(answer), &question);
        QTest::mouseClick(window.delete_button, Qt::LeftButton);
        QCOMPARE(question, QStringLiteral("Delete the performance of Wed 2026-12-02 (curtain up "
                                          "19:30:00) from the show history?\n\nIts 6 log rows "
                                          "cannot be brought back."));
        // Cancel must send no request at all; on Yes the window only emits the id.
        QCOMPARE(deletes.size(), deleted ? 1 : 0);
        if (deleted)
            QCOMPARE(deletes[0][0].value<std::int64_t>(), 2);
    }

    void reopen_and_report_name_the_selected()
    {
        HistoryWindow window;
        window.set_overview(three_evenings());
        window.show();
        // The oldest show is picked, so a button that simply took the newest would send 3 and
        // fail.
        window.select_id(1);
        QSignalSpy reopens(&window, &HistoryWindow::reopen_requested);
        QSignalSpy reports(&window, &HistoryWindow::report_requested);
        QSignalSpy exports(&window, &HistoryWindow::csv_requested);
        QTest::mouseClick(window.reopen_button, Qt::LeftButton);
        QTest::mouseClick(window.report_button, Qt::LeftButton);
        QTest::mouseClick(window.csv_button, Qt::LeftButton);
        QCOMPARE(reopens.size(), 1);
        QCOMPARE(reopens[0][0].value<std::int64_t>(), 1);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0][0].value<std::int64_t>(), 1);
        QCOMPARE(exports.size(), 1);
        // A new history keeps the selected performance selected.
        window.set_overview(three_evenings());
        // The first overview selects the newest, but a later one that still holds the selected id
        // must not jump back to it.
        QCOMPARE(window.selected_id(), std::optional<std::int64_t>(1));
    }

    void settings_fields()
    {
        HistoryWindow window;
        window.show();
        HistorySettings settings;
        settings.curtain_time = QTime(19, 45);
        settings.hold_threshold_s = 240;
        settings.deviation_threshold_s = 90;
        QSignalSpy edits(&window, &HistoryWindow::settings_edited);
        window.set_settings(settings);
        // Filling the fields from code must not count as an edit; only the user's changes are
        // reported.
        QCOMPARE(edits.size(), 0);
        QVERIFY(window.curtain_checkbox->isChecked());
        QCOMPARE(window.curtain_edit->time(), QTime(19, 45));
        QCOMPARE(window.hold_spinbox->value(), 240);
        QCOMPARE(window.deviation_spinbox->value(), 90);
        // Reading the fields back gives the same settings, so nothing is lost or rounded on the
        // way through the widgets.
        QCOMPARE(window.edited_settings(), settings);

        // Typed into a field and finished: one edit with the new value.
        window.deviation_spinbox->setFocus();
        // With the old 90 selected, the typed digits replace it instead of being added to it.
        window.deviation_spinbox->selectAll();
        QTest::keyClicks(window.deviation_spinbox, QStringLiteral("45"));
        QTest::keyClick(window.deviation_spinbox, Qt::Key_Return);
        // Two digits and Return make one signal, so single keystrokes are not reported.
        QCOMPARE(edits.size(), 1);
        QCOMPARE(edits[0][0].value<HistorySettings>().deviation_threshold_s, 45);

        // No scheduled curtain: its time field goes grey.
        window.curtain_checkbox->click();
        QCOMPARE(edits.size(), 2);
        // An unticked box means no curtain time in the settings, not a time of midnight.
        QVERIFY(!edits[1][0].value<HistorySettings>().curtain_time);
        QVERIFY(!window.curtain_edit->isEnabled());
    }

    // Two evenings, the first played to a plan with a two-minute hold in its
    // first act: the details editor shows each act against the run's median
    // and the plan, and saves what the stage manager writes.
    void the_details_editor()
    {
        // The 120 s break counts as a hold and the 900 s one as the interval, so the three played
        // stretches make two acts: 600 + 120 + 60 = 780 s and then 600 s.
        StoredPerformance first = kept_show(1, {evening_ms(0), {600, 60, 600}, {120, 900}});
        // Each plan entry has a name, a flag that is true for the interval, and a length in
        // seconds. The first act was planned at 720 s.
        first.performance.plan = KeptPlan{{{QStringLiteral("Act One"), false, 720},
                                           {QStringLiteral("Interval"), true, 900},
                                           {QStringLiteral("Act Two"), false, 600}},
                                          std::nullopt};
        first.details.title = QStringLiteral("The Tempest");
        // Act notes are keyed by the act's number from 1, so key 2 appears in row 1 of the acts
        // table.
        first.details.act_notes = {{2, QStringLiteral("Cue 40 early")}};
        const StoredPerformance second = kept_show(2, {evening_ms(1), {840, 600}, {900}});
        HistoryWindow window;
        window.set_overview(std::make_shared<const HistoryOverview>(
            make_history_overview({first, second}, HistorySettings{})));
        window.show();
        PerformanceDetailsEditor &editor = *window.details_editor;
        QCOMPARE(editor.shown_id(), std::optional<std::int64_t>(2)); // the newest, selected
        // Its only break is the 900 s interval, so there is no hold to list.
        QCOMPARE(editor.holds_table->rowCount(), 0);
        QVERIFY(!editor.save_button->isEnabled());

        // Each report is copied with its id, in order, so that the whole details can be compared
        // later.
        std::vector<std::pair<std::int64_t, PerformanceDetails>> saved;
        connect(&window, &HistoryWindow::details_edited, this,
                [&saved](std::int64_t id, const PerformanceDetails &details) {
                    saved.emplace_back(id, details);
                });
        window.select_id(1);
        QCOMPARE(editor.shown_id(), std::optional<std::int64_t>(1));
        QCOMPARE(editor.title_edit->text(), QStringLiteral("The Tempest"));
        // Act 1 ran 13:00 (its hold inside): a minute over the plan, half a
        // minute under the median of 13:00 and 14:00.
        const auto cell = [](QTableWidget *table, int row, int column) {
            // Here a missing item and an empty cell both read as an empty string.
            return table->item(row, column) ? table->item(row, column)->text() : QString();
        };
        QCOMPARE(editor.acts_table->rowCount(), 2);
        QCOMPARE(cell(editor.acts_table, 0, DETAILS_ACT_LENGTH), QStringLiteral("00:13:00"));
        QCOMPARE(cell(editor.acts_table, 0, DETAILS_ACT_MEDIAN), QStringLiteral("-0:30"));
        QCOMPARE(cell(editor.acts_table, 0, DETAILS_ACT_PLAN), QStringLiteral("+1:00"));
        // An act exactly on plan still shows a sign.
        QCOMPARE(cell(editor.acts_table, 1, DETAILS_ACT_PLAN), QStringLiteral("+0:00"));
        QCOMPARE(cell(editor.acts_table, 1, DETAILS_ACT_NOTE), QStringLiteral("Cue 40 early"));
        QVERIFY(window.table->item(1, HISTORY_ACTS)
                    ->toolTip()
                    .contains(QStringLiteral("+1:00 against the plan's 00:12:00")));
        QCOMPARE(editor.holds_table->rowCount(), 1);
        // Curtain up at 19:30:00 plus the first 600 s of playing.
        QCOMPARE(cell(editor.holds_table, 0, DETAILS_HOLD_FROM), QStringLiteral("19:40:00"));
        QCOMPARE(cell(editor.holds_table, 0, DETAILS_HOLD_LENGTH), QStringLiteral("00:02:00"));

        // Written into the fields and saved.
        editor.venue_edit->setFocus();
        QTest::keyClicks(editor.venue_edit, QStringLiteral("Main House"));
        editor.number_spinbox->setValue(14);
        // The kind is free text, not limited to the entries of the list.
        editor.kind_combo->setEditText(QStringLiteral("matinee"));
        editor.notes_edit->setPlainText(QStringLiteral("Fly bar 12 late."));
        editor.left_out_checkbox->click();
        editor.acts_table->item(0, DETAILS_ACT_NOTE)->setText(QStringLiteral("Slow scene 2"));
        // Clearing a note removes its entry: the expected notes below hold act 1 only, not act 2
        // with an empty string.
        editor.acts_table->item(1, DETAILS_ACT_NOTE)->setText(QString());
        editor.holds_table->item(0, DETAILS_HOLD_REASON)->setText(QStringLiteral("Patron ill"));
        QVERIFY(editor.save_button->isEnabled());
        editor.save_button->click();
        QCOMPARE(saved.size(), std::size_t{1});
        PerformanceDetails expected;
        // The title was not touched, but a save reports the full details and not just the changed
        // fields.
        expected.title = QStringLiteral("The Tempest");
        expected.venue = QStringLiteral("Main House");
        expected.number = 14;
        expected.kind = QStringLiteral("matinee");
        expected.notes = QStringLiteral("Fly bar 12 late.");
        expected.left_out_of_medians = true;
        expected.act_notes = {{1, QStringLiteral("Slow scene 2")}};
        expected.hold_reasons = {{2, QStringLiteral("Patron ill")}}; // the Stop's row
        QCOMPARE(saved[0].first, std::int64_t{1});
        QVERIFY(saved[0].second == expected);
        // Saving makes the current fields the new baseline, so the button closes until the next
        // change.
        QVERIFY(!editor.save_button->isEnabled());
        editor.save(); // nothing new: nothing reported
        QCOMPARE(saved.size(), std::size_t{1});

        // Edits left unsaved are saved when another performance is selected.
        editor.title_edit->setText(QStringLiteral("The Tempest (tour)"));
        window.select_id(2);
        QCOMPARE(saved.size(), std::size_t{2});
        // The unsaved title must go out under the performance being left, id 1, before the editor
        // loads id 2; the other order would give it to the wrong show.
        QCOMPARE(saved[1].first, std::int64_t{1});
        QCOMPARE(saved[1].second.title, QStringLiteral("The Tempest (tour)"));
        QCOMPARE(editor.shown_id(), std::optional<std::int64_t>(2));
        // The second show has no title, and the one typed for the first must not stay in the
        // field.
        QCOMPARE(editor.title_edit->text(), QString());

        // Nothing selected: the fields are empty and closed.
        window.set_overview(std::make_shared<const HistoryOverview>());
        QVERIFY(!editor.shown_id());
        QVERIFY(!editor.title_edit->isEnabled());
        QVERIFY(!editor.save_button->isEnabled());
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestHistoryWindowUi)

#include "test_history_window_ui.moc"
