// The plan's strip shows the live record it is given: the segment, its
// elapsed against planned, over or under, the projected down and the curfew
// margin, with the level the style sheet colours; it hides without a plan
// and names a plan that was not taken.

#include "plan_ui/plan_strip.h"
#include "ui/figure_label.h"

#include "support/test_env.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>

using namespace corvane;

namespace {

// Makes the live view for a show that started on time at 19:30, through the real parser and the
// real calculation. The plan lasts 65 + 15 + 50 = 130 minutes, so the planned down is 21:40. An
// empty curfew means none.
PlanLiveView view_at(const QString &now, const QString &curfew)
{
    PlanReading reading = parse_plan_setting({QStringLiteral("Act 1|act|65:00"),
                                              QStringLiteral("Interval|interval|15:00"),
                                              QStringLiteral("Act 2|act|50:00")},
                                             curfew);
    EventRecord start;
    start.event = QStringLiteral("Start");
    start.event_kind = QStringLiteral("start");
    start.clock_time = QStringLiteral("19:30:00");
    // The same moment as clock_time above; the two must be changed together. The date matches the
    // one given for now below, so only the time of day counts.
    start.event_timestamp_ms = QDateTime(QDate(2026, 6, 12), QTime(19, 30)).toMSecsSinceEpoch();
    TimingOptions options;
    // Equal to the start, so an over in these tests comes only from Act 1 running past 20:35.
    options.curtain_time = QTime(19, 30);
    return plan_live_view(reading, EventRecords{start}, options,
                          QDateTime(QDate(2026, 6, 12), QTime::fromString(now, "HH:mm")));
}

} // namespace

class TestPlanStrip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void it_shows_the_live_view_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("curfew");
        QTest::addColumn<QString>("over");
        QTest::addColumn<QString>("curfew_text");
        QTest::addColumn<QString>("level");
        // Thirty minutes into Act 1 the down is still 21:40, 50 minutes before the curfew.
        QTest::newRow("on plan") << "20:00"
                                 << "22:30"
                                 << "0:00"
                                 << "50:00 TO CURFEW"
                                 << "normal";
        // Act 1 has run 70 of its 65 minutes, so the down moves to 20:40 + 65 minutes = 21:45,
        // five before the curfew. The next row keeps the time and puts the curfew at 21:40, five
        // minutes the other way.
        QTest::newRow("over, near the curfew") << "20:40"
                                               << "21:50"
                                               << "+5:00"
                                               << "5:00 TO CURFEW"
                                               << "amber";
        QTest::newRow("past the curfew") << "20:40"
                                         << "21:40"
                                         << "+5:00"
                                         << "5:00 PAST CURFEW"
                                         << "red";
        QTest::newRow("no curfew") << "20:00"
                                   << ""
                                   << "0:00"
                                   << ""
                                   << "normal";
    }

    void it_shows_the_live_view()
    {
        QFETCH(QString, now);
        QFETCH(QString, curfew);
        QFETCH(QString, over);
        QFETCH(QString, curfew_text);
        QFETCH(QString, level);
        QWidget window;
        // The window owns the strip and deletes it at the end of the test.
        auto *strip = new PlanStrip(&window);
        window.show();
        // A child widget counts as visible only while its window is shown, so the visibility
        // checks below need this first.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        strip->set_view(view_at(now, curfew));
        QVERIFY(strip->isVisible());
        QCOMPARE(strip->segment_label->text(), QStringLiteral("ACT 1"));
        // Only the planned end is fixed here: the 65:00 of the plan is shown with hours, as
        // 1:05:00.
        QVERIFY(strip->elapsed_label->text().endsWith(QStringLiteral(" / 1:05:00")));
        QCOMPARE(strip->over_label->text(), over);
        QVERIFY(strip->down_label->text().startsWith(QStringLiteral("DOWN \u2248 ")));
        QCOMPARE(strip->curfew_label->text(), curfew_text);
        QCOMPARE(strip->curfew_label->isVisible(), !curfew_text.isEmpty());
        // Both the strip and the curfew label carry the level, since a style sheet selector
        // matches a property on the widget it styles.
        QCOMPARE(strip->property("level").toString(), level);
        QCOMPARE(strip->curfew_label->property("level").toString(), level);
        // One line that takes little room.
        QVERIFY(strip->sizeHint().height() < 4 * strip->fontMetrics().height());
    }

    void the_level_reaches_the_style()
    {
        QWidget window;
        auto *strip = new PlanStrip(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        strip->set_view(view_at(QStringLiteral("20:00"), QStringLiteral("22:30")));
        // Read before the level changes. Qt does not apply a style sheet again just because a
        // property changed, so set_view has to have the label polished anew for the second colour
        // to differ.
        const QColor normal = strip->curfew_label->palette().color(QPalette::WindowText);
        strip->set_view(view_at(QStringLiteral("20:40"), QStringLiteral("21:40")));
        const QColor red = strip->curfew_label->palette().color(QPalette::WindowText);
        // The exact red of the style sheet; a new colour there needs the same change here.
        QCOMPARE(red, QColor(QStringLiteral("#f4a08f")));
        QVERIFY(normal != red);
    }

    void the_figures_ground_is_the_strips_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("curfew");
        QTest::newRow("normal") << "20:00"
                                << "22:30";
        QTest::newRow("past the curfew, red") << "20:40"
                                              << "21:40";
    }

    void the_figures_ground_is_the_strips()
    {
        // The figures fill their own ground: it must be the strip's colour
        // at every level, or each would show as a box.
        QFETCH(QString, now);
        QFETCH(QString, curfew);
        QWidget window;
        window.resize(640, 60);
        auto *strip = new PlanStrip(&window);
        // The window has no layout, so the strip gets its size by hand; otherwise the figures
        // would not have the room they are drawn in.
        strip->resize(640, strip->sizeHint().height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        strip->set_view(view_at(now, curfew));
        // Delivers the layout requests that the new texts posted, so that the labels stand in
        // their final places before the picture is taken.
        QCoreApplication::sendPostedEvents();
        const QImage drawn = strip->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The middle of a strip 640 wide serves as the sample of its ground, so no figure may
        // reach it.
        const QPoint strip_ground(strip->width() / 2, strip->height() / 2);
        // The list names QLabel as its type, so that labels of a derived class can stand in it
        // together.
        for (QLabel *figure : std::initializer_list<QLabel *>{strip->over_label, strip->down_label,
                                                              strip->curfew_label}) {
            // A label's geometry is given in its parent's coordinates, which are those of the
            // picture. Its top left corner shows ground and not a digit.
            const QPoint corner = figure->geometry().topLeft() + QPoint(0, 0);
            QCOMPARE(QColor(drawn.pixel(corner)), QColor(drawn.pixel(strip_ground)));
        }
    }

    void a_seconds_new_figures_lay_out_nothing()
    {
        // Late start: every second moves the projection, and the strip draws
        // new figures without asking the window to lay itself out.
        QWidget window;
        auto *strip = new PlanStrip(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The first view may well need a layout. It is set and its events are delivered before
        // counting starts, so only the later figures are measured.
        strip->set_view(view_at(QStringLiteral("20:41"), QStringLiteral("22:30")));
        QCoreApplication::sendPostedEvents();
        struct Requests : QObject
        {
            int count = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                // Adds 1 for a layout request and 0 for other events; returning false lets the
                // event go on to the window.
                count += event->type() == QEvent::LayoutRequest;
                return false;
            }
        } requests;
        // The filter sits on the window because a child whose size hint changes posts its layout
        // request to its parent.
        window.installEventFilter(&requests);
        PlanLiveView view = strip->view();
        // From 11 to 19 the texts keep their length, "+1:11" to "+1:19", as they do in a real
        // second's change, where only digits differ.
        for (int s = 11; s < 20; ++s) {
            view.over_text = QStringLiteral("+1:%1").arg(s);
            view.curfew_text = QStringLiteral("%1:00 TO CURFEW").arg(s);
            strip->set_view(view);
            // Layout requests are posted, not sent, so without this the filter would see none and
            // the count would stay 0 whatever the strip did.
            QCoreApplication::sendPostedEvents();
            // Shows that the new figure did arrive, so the count of 0 does not come from a strip
            // that ignored the view.
            QCOMPARE(strip->over_label->text(), view.over_text);
        }
        QCOMPARE(requests.count, 0);
    }

    void without_a_plan_it_hides_and_a_plan_not_taken_is_named()
    {
        QWidget window;
        auto *strip = new PlanStrip(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Hidden of its own accord before any view is set, although its window is shown.
        QVERIFY(strip->isHidden());
        // Has a problem and no plan: the strip must show for the message alone, with the figures
        // hidden.
        PlanLiveView not_taken;
        not_taken.problem = QStringLiteral("curfew \"half ten\" is not HH:MM");
        strip->set_view(not_taken);
        QVERIFY(strip->isVisible());
        QCOMPARE(strip->segment_label->text(),
                 QStringLiteral("PLAN NOT TAKEN: curfew \"half ten\" is not HH:MM"));
        QVERIFY(strip->over_label->isHidden());
        // Neither plan nor problem: the strip has to hide again after having been shown.
        strip->set_view(PlanLiveView{});
        QVERIFY(strip->isHidden());
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestPlanStrip)
#include "test_plan_strip.moc"
