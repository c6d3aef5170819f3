// Loading copies one Source cell per distinct source instead of making one
// per row. Each loaded cell must still be exactly the cell that
// make_source_item makes for that row's source: text, flags, alignment, font
// and colour.

#include "app/mainwindow.h"
#include "support/test_env.h"
#include "window_fixture.h"

#include <QTableWidget>

using namespace corvane;
using namespace corvane::test;

class TestLoadedSourceCells : public QObject
{
    Q_OBJECT

    FakeClock clock;

private Q_SLOTS:
    void loaded_cells_are_made_cells()
    {
        // Sources as stored: known ones, one in mixed case, an unknown one,
        // a number (taken as text), an empty text and none; repeated so that
        // rows share cells.
        const QByteArray events = R"("events": [
            {"event": "a", "event_source": "osc"}, {"event": "b", "event_source": "manual"},
            {"event": "c", "event_source": "QLab"}, {"event": "d", "event_source": "eos"},
            {"event": "e", "event_source": "tape"}, {"event": "f", "event_source": 42},
            {"event": "g", "event_source": ""}, {"event": "h"},
            {"event": "i", "event_source": "osc"}, {"event": "j", "event_source": "QLab"},
            {"event": "k"}, {"event": "l", "event_source": 42}])";
        auto window = make_window(clock, nullptr, events);
        QCOMPARE(window->event_table->rowCount(), 12);

        for (int row = 0; row < window->event_table->rowCount(); ++row) {
            const QTableWidgetItem *loaded = window->event_table->item(row, 3);
            QVERIFY(loaded);
            const std::unique_ptr<QTableWidgetItem> made(
                window->make_source_item(hidden(*window, row, EVENT_SOURCE_ROLE)));
            const QString where = QStringLiteral("row %1").arg(row);
            QVERIFY2(loaded->text() == made->text(), qPrintable(where));
            QVERIFY2(loaded->flags() == made->flags(), qPrintable(where));
            QVERIFY2(loaded->textAlignment() == made->textAlignment(), qPrintable(where));
            QVERIFY2(loaded->font() == made->font(), qPrintable(where));
            QVERIFY2(loaded->foreground() == made->foreground(), qPrintable(where));
        }
        QCOMPARE(window->event_table->item(2, 3)->text(), QStringLiteral("QLAB"));
        QCOMPARE(window->event_table->item(5, 3)->text(), QString());
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestLoadedSourceCells)
#include "test_loaded_source_cells.moc"
