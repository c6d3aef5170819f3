// Where a tool dialog opens: beside the main window when the screen has
// room on either side, else below or above the part it keeps clear, and
// nowhere in particular when no place leaves that part uncovered.

#include "ui/dialog_placement.h"

#include "support/test_env.h"

using namespace corvane;

// Lets the optional point be a column type; an empty optional in a row means that no place is
// expected.
Q_DECLARE_METATYPE(std::optional<QPoint>)

class TestDialogPlacement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placement_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QSize>("dialog");
        QTest::addColumn<std::optional<QPoint>>("expected");
        // A 760 x 760 window whose transport strip is 60 px high, 382 px down.
        const auto strip = [](const QRect &window) {
            // For the window at (100, 50) this gives a strip at (118, 432), 724 px wide and 60 px
            // high.
            return QRect(window.left() + 18, window.top() + 382, window.width() - 36, 60);
        };
        QTest::addColumn<QRect>("keep_clear");
        const QSize dialog(440, 560);
        const QRect wide(0, 0, 1920, 1080);
        // The window ends at 100 + 760 = 860 and a gap of 8 px gives 868; the dialog then ends at
        // 1308, well inside 1920. Its top lines up with the window's.
        QTest::newRow("room on the right")
            << wide << QRect(100, 50, 760, 760) << dialog << std::optional<QPoint>(QPoint(868, 50))
            << strip(QRect(100, 50, 760, 760));
        // On the right it would end at 1868 + 440 = 2308, past the screen, so the left side is
        // taken: 1100 - 8 - 440 = 652.
        QTest::newRow("window on the right: on its left")
            << wide << QRect(1100, 50, 760, 760) << dialog << std::optional<QPoint>(QPoint(652, 50))
            << strip(QRect(1100, 50, 760, 760));
        // The window's top at 700 would push the dialog off the bottom, so it moves up to 1080 -
        // 560 = 520.
        QTest::newRow("a tall dialog beside a window low on the screen is held on it")
            << wide << QRect(100, 700, 760, 760) << dialog
            << std::optional<QPoint>(QPoint(868, 520)) << strip(QRect(100, 700, 760, 760));
        const QRect laptop(0, 0, 1280, 1400);
        // Neither side fits: 1028 + 440 is past 1280 and 260 - 448 is negative. The strip ends at
        // 442, so the dialog starts at 450, centred under it: 639 - 220 = 419.
        QTest::newRow("no room beside: below the strip")
            << laptop << QRect(260, 0, 760, 760) << dialog
            << std::optional<QPoint>(QPoint(419, 450)) << strip(QRect(260, 0, 760, 760));
        const QRect short_screen(0, 0, 1280, 1000);
        // The strip spans 822 to 882. Below it the dialog would end at 1450, past 1000, so it goes
        // above: 822 - 8 - 560 = 254.
        QTest::newRow("no room below: above the strip")
            << short_screen << QRect(260, 440, 760, 560) << dialog
            << std::optional<QPoint>(QPoint(419, 254)) << strip(QRect(260, 440, 760, 560));
        // Below ends at 450 + 560 = 1010, past 800, and above would start at 382 - 568 = -186, so
        // the result is empty.
        QTest::newRow("no room anywhere")
            << QRect(0, 0, 1280, 800) << QRect(260, 0, 760, 760) << dialog
            << std::optional<QPoint>() << strip(QRect(260, 0, 760, 760));
        QTest::newRow("a second screen to the left")
            << QRect(-1920, 0, 1920, 1080) << QRect(-1800, 100, 760, 760) << dialog
            << std::optional<QPoint>(QPoint(-1032, 100)) << strip(QRect(-1800, 100, 760, 760));
        QTest::newRow("an empty dialog")
            << wide << QRect(100, 50, 760, 760) << QSize() << std::optional<QPoint>()
            << strip(QRect(100, 50, 760, 760));
    }

    void placement()
    {
        QFETCH(QRect, screen);
        QFETCH(QRect, window);
        QFETCH(QSize, dialog);
        QFETCH(QRect, keep_clear);
        QFETCH(std::optional<QPoint>, expected);
        const auto place = place_clear_of(dialog, window, keep_clear, screen);
        QCOMPARE(place, expected);
        // Checks the rule itself as well as the row's number: a place that is given lies wholly on
        // the screen and leaves the strip uncovered.
        if (place) {
            const QRect placed(*place, dialog);
            QVERIFY(screen.contains(placed));
            QVERIFY(!placed.intersects(keep_clear));
        }
    }
};

CORVANE_TEST_MAIN_CORE(TestDialogPlacement)
#include "test_dialog_placement.moc"
