// The preferences dialog opens where it leaves the main window's transport
// buttons uncovered, on a screen with room for it: beside the window on
// either side, or below the strip when the window is too wide for that.
// The offscreen screen here is 1920 x 1200, set before the application
// starts.

#include "app/mainwindow.h"
#include "support/test_env.h"
#include "ui/preferences_dialog.h"
#include "window_fixture.h"

#include <QFrame>
#include <QPushButton>
#include <QScreen>

using namespace corvane;
using namespace corvane::test;

class TestPreferencesPlacement : public QObject
{
    Q_OBJECT

    FakeClock clock;
    std::unique_ptr<MainWindow> window;

private Q_SLOTS:
    void init()
    {
        clock = FakeClock();
        remove_state_files();
        window = make_window(clock);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup() { window.reset(); }

    void opens_clear_of_the_transport_buttons_data()
    {
        QTest::addColumn<QRect>("frame"); // the window's place and size
        QTest::addColumn<QString>("side");
        QTest::newRow("room on the right") << QRect(40, 30, 760, 760) << "right";
        QTest::newRow("at the right edge: on the left") << QRect(1150, 30, 760, 760) << "left";
        QTest::newRow("too wide for either side: below the strip")
            << QRect(200, 0, 1520, 760) << "below";
        QTest::newRow("low on the screen: above the strip")
            << QRect(200, 540, 1520, 650) << "above";
    }

    void opens_clear_of_the_transport_buttons()
    {
        QFETCH(QRect, frame);
        QFETCH(QString, side);
        const QRect screen = window->screen()->availableGeometry();
        QCOMPARE(screen.size(), QSize(1920, 1200));
        window->setGeometry(frame);
        QTRY_COMPARE(window->geometry(), frame);

        QTest::mouseClick(window->preferences_button, Qt::LeftButton);
        PreferencesDialog *dialog = window->preferences_dialog;
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const QRect strip(window->transport_frame->mapToGlobal(QPoint(0, 0)),
                          window->transport_frame->size());
        const QRect placed = dialog->frameGeometry();
        QVERIFY(screen.contains(placed));
        QVERIFY(!placed.intersects(strip));
        if (side == QLatin1String("right"))
            QVERIFY(placed.left() > window->frameGeometry().right());
        else if (side == QLatin1String("left"))
            QVERIFY(placed.right() < window->frameGeometry().left());
        else if (side == QLatin1String("below"))
            QVERIFY(placed.top() > strip.bottom());
        else
            QVERIFY(placed.bottom() < strip.top());

        // The operator presses START and MARK where they are, the dialog open.
        for (QPushButton *button : {window->start_button, window->mark_button}) {
            const QPoint centre = button->mapToGlobal(button->rect().center());
            QCOMPARE(QApplication::widgetAt(centre), button);
        }
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        QVERIFY(window->timer_running);
        QVERIFY(dialog->isVisible());
    }
};

int main(int argc, char **argv)
{
    IsolatedHome home;
    // A screen of a size a stage manager's laptop or desk monitor has.
    const QString config = home.path() + QStringLiteral("/screens.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("{\"screens\": [{\"name\": \"desk\", \"x\": 0, \"y\": 0, \"width\": 1920, "
                   "\"height\": 1200, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, "
                   "\"dpr\": 1}]}") < 0)
        return 1;
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
    QApplication app(argc, argv);
    set_application_identity();
    TestPreferencesPlacement tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_preferences_placement.moc"
