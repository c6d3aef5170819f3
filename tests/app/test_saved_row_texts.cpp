// The window's save keeps each row's text until the row changes. Whatever
// changes the log, the file must stay byte for byte what a save that
// serializes every row afresh writes: a kept text that outlives its row's
// change would silently write an old row.

#include "app/mainwindow.h"
#include "show/state_document.h"
#include "support/test_env.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>

#include <functional>

using namespace corvane;
using namespace corvane::test;

using LogChange = std::function<void(MainWindow &)>;
Q_DECLARE_METATYPE(LogChange)

namespace {

// The whole document built from the window's rows as they are now.
QByteArray fresh_document(const MainWindow &window)
{
    ShowState state;
    state.osc_port = window.osc_port_spinbox->value();
    state.always_on_top = window.always_on_top_checkbox->isChecked();
    state.opacity = window.opacity_slider->value();
    state.accumulated_seconds = window.current_elapsed_seconds();
    state.total_playing_seconds = window.current_total_playing_seconds();
    state.started_since_reset = window.started_since_reset;
    state.used_marker_ids = window.used_marker_ids;
    state.settings = window.integration_settings_dict();
    state.events = window.event_records();
    const QRect frame = window.geometry();
    state.window = WindowGeometry{frame.x(), frame.y(), frame.width(), frame.height()};
    const std::string text = state_document_text(state);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QTableWidgetItem *item(MainWindow &window, int row, int column)
{
    return window.event_table->item(row, column);
}

} // namespace

class TestSavedRowTexts : public QObject
{
    Q_OBJECT

    FakeClock clock;

private Q_SLOTS:
    void init()
    {
        clock = FakeClock();
        remove_state_files();
    }

    // Each change is made after a save has kept the text of every row. With
    // `saves` the change saves by itself and the file is checked as it left
    // it; otherwise the next save is made by hand.
    void file_matches_a_fresh_save_data()
    {
        QTest::addColumn<LogChange>("change");
        QTest::addColumn<bool>("saves");

        QTest::newRow("rename committed by the editor") << LogChange([](MainWindow &w) {
            QAbstractItemModel *model = w.event_table->model();
            model->setData(model->index(1, 0), QStringLiteral("Big Cue \u00e9"));
        }) << true;
        QTest::newRow("hidden field changed") << LogChange([](MainWindow &w) {
            item(w, 2, 0)->setData(EVENT_SOURCE_ROLE, QStringLiteral("qlab"));
        }) << false;
        QTest::newRow("clock cell changed")
            << LogChange([](MainWindow &w) { item(w, 0, 1)->setText(QStringLiteral("23:59:59")); })
            << false;
        QTest::newRow("timer cell replaced") << LogChange([](MainWindow &w) {
            w.event_table->setItem(3, 2, new QTableWidgetItem(QStringLiteral("99:00:00")));
        }) << false;
        QTest::newRow("timer cell taken away")
            << LogChange([](MainWindow &w) { delete w.event_table->takeItem(3, 2); }) << false;
        QTest::newRow("event cell taken away")
            << LogChange([](MainWindow &w) { delete w.event_table->takeItem(2, 0); }) << false;
        QTest::newRow("middle row deleted") << LogChange([](MainWindow &w) {
            w.event_table->setCurrentCell(1, 0);
            w.delete_selected_event();
        }) << true;
        QTest::newRow("row inserted before others") << LogChange([](MainWindow &w) {
            w.event_table->insertRow(0);
            w.event_table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Inserted")));
        }) << false;
        QTest::newRow("marker added")
            << LogChange([](MainWindow &w) { w.drop_local_marker(); }) << true;
        QTest::newRow("stop, reset and start") << LogChange([](MainWindow &w) {
            w.stop_timer();
            w.reset_timer();
            w.start_timer();
        }) << true;
        QTest::newRow("rows sorted")
            << LogChange([](MainWindow &w) { w.event_table->sortItems(0, Qt::DescendingOrder); })
            << false;
        QTest::newRow("show cleared") << LogChange([](MainWindow &w) { w.clear_show(); }) << true;
    }

    void file_matches_a_fresh_save()
    {
        QFETCH(LogChange, change);
        QFETCH(bool, saves);
        auto window = make_window(clock);
        window->start_timer();
        for (int i = 0; i < 4; ++i) {
            clock.advance(2.5);
            window->drop_local_marker();
        }
        window->save_state();
        QCOMPARE(read_state_text(), fresh_document(*window));

        clock.advance(1.0);
        change(*window);
        if (!saves)
            window->save_state();
        QCOMPARE(read_state_text(), fresh_document(*window));
    }

    // A show loaded at start-up is written back by the first save, and the
    // rows kept from it follow later changes.
    void loaded_show_then_renames()
    {
        auto first = make_window(clock);
        first->start_timer();
        for (int i = 0; i < 3; ++i)
            first->drop_local_marker();
        first.reset();

        auto window = std::make_unique<MainWindow>(clock.clocks());
        QCOMPARE(read_state_text(), fresh_document(*window));
        for (int row = 0; row < window->event_table->rowCount(); ++row) {
            item(*window, row, 0)->setText(QStringLiteral("Renamed %1").arg(row));
            QCOMPARE(read_state_text(), fresh_document(*window));
        }
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestSavedRowTexts)
#include "test_saved_row_texts.moc"
