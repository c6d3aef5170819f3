// What comes next, in the main window: the interval counted down under the
// show clock after a stop (its warning, danger and overtime looks, driven by
// the hand-wound clock), the curtain with its calls, the message to every
// screen typed from the keyboard or sent by a real OSC peer on loopback, and
// the blackout switch.

#include "app/digital_clock_panel.h"
#include "app/history_part.h"
#include "app/mainwindow.h"
#include "app/parts.h"
#include "app/screens_part.h"
#include "osc/osc_receiver.h"
#include "support/test_env.h"
#include "ui/countdown_panel.h"
#include "ui/screen_controls.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace corvane;
using namespace corvane::test;

// Checks the interval and curtain countdowns, the screen message and the blackout switch through a
// real main window. Time moves only when a test winds the shared clock, and the displays are
// refreshed by hand, so minutes pass without waiting. Input comes in as clicks, keys, direct
// calls, or OSC datagrams from the shared sender to the window's port; results are read back from
// the screens part, its panel and its controls. The window has to be shown for the countdown text
// to be read, since a hidden panel reads as "<hidden>".
class TestScreensWindow : public QObject
{
    Q_OBJECT

    FakeClock clock;
    std::unique_ptr<MainWindow> window;
    // Set by make_window; the sender aims its datagrams at it.
    int port = 0;
    std::unique_ptr<UdpSender> sender;

    // Folds visibility and text into one string, so a single comparison checks both. isVisible()
    // is also false while the main window itself isn't shown, so a window that was rebuilt must be
    // shown before this is used.
    QString countdown() const
    {
        return screens_part(*window)->countdown_panel->isVisible()
                   ? screens_part(*window)->countdown_panel->countdown_label->text()
                   : QStringLiteral("<hidden>");
    }
    // The level is a dynamic property of the label; if it was never set, this gives an empty
    // string, which matches none of the expected levels.
    QString level() const
    {
        return screens_part(*window)
            ->countdown_panel->countdown_label->property("level")
            .toString();
    }
    // Winds the clock first and refreshes second, so the labels show the new time at once. Zero
    // seconds is a plain refresh, useful after the clock or the settings were changed directly.
    void tick(double seconds)
    {
        clock.advance(seconds);
        window->update_displays();
    }
    // UDP delivery is asynchronous, so callers poll for the effect. A failed QVERIFY here marks
    // the test as failed but returns only from this helper, not from the calling test.
    void send(const OscMessage &message)
    {
        QVERIFY(sender->send(static_cast<quint16>(port), message.bytes()));
    }

private Q_SLOTS:
    void init()
    {
        clock = FakeClock();
        remove_state_files();
        // The interval length, the calls and the curtain time are kept in this file, apart from
        // the state, so it has to go as well for the defaults to apply.
        QFile::remove(network_settings_path());
        sender = std::make_unique<UdpSender>();
        window = make_window(clock, &port);
        window->show();
        // Key events and focus need an active window. The focus is put on the event table, so that
        // Ctrl+M is tried from where the operator normally works.
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->event_table->setFocus();
    }
    void cleanup()
    {
        if (window)
            window->close();
        window.reset();
        sender.reset();
    }

    void interval_after_a_stop()
    {
        QCOMPARE(countdown(), QStringLiteral("<hidden>"));
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        // Half an hour of running shows no countdown: it is the stop that begins the interval, not
        // the time played.
        tick(1800);
        QCOMPARE(countdown(), QStringLiteral("<hidden>"));
        // Under the show clock, the transport strip below it.
        QTest::mouseClick(window->stop_button, Qt::LeftButton);
        QCOMPARE(countdown(), QStringLiteral("INTERVAL 15:00"));
        QVERIFY(screens_part(*window)->countdown_panel->geometry().top() >=
                window->show_clock->geometry().bottom());
        QVERIFY(screens_part(*window)->countdown_panel->geometry().bottom() <=
                window->transport_frame->geometry().top());

        // Times are seconds since the stop, against the default interval of 900 s. At 146 s, 754 s
        // are left, or 12:34. The pair 839 and 840 pins the change to danger at exactly one minute
        // left. At 942 s the interval is 42 s over, and it counts up with a plus sign instead of
        // stopping at zero.
        const struct
        {
            double at;
            const char *text;
            const char *level;
        } steps[] = {{146, "INTERVAL 12:34", "normal"},  {600, "INTERVAL 05:00", "warning"},
                     {839, "INTERVAL 01:01", "warning"}, {840, "INTERVAL 01:00", "danger"},
                     {900, "INTERVAL 00:00", "danger"},  {942, "INTERVAL +00:42", "danger"}};
        double at = 0;
        for (const auto &step : steps) {
            // The table holds absolute times but tick() takes a step, so the second row advances
            // by 600 - 146 = 454 s.
            tick(step.at - at);
            at = step.at;
            QCOMPARE(countdown(), QString::fromLatin1(step.text));
            QCOMPARE(level(), QString::fromLatin1(step.level));
        }
        // The colours differ as the levels do.
        const QColor danger =
            screens_part(*window)->countdown_panel->countdown_label->palette().color(
                QPalette::WindowText);
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        QCOMPARE(countdown(), QStringLiteral("<hidden>"));
        QTest::mouseClick(window->stop_button, Qt::LeftButton);
        QCOMPARE(level(), QStringLiteral("normal"));
        QVERIFY(screens_part(*window)->countdown_panel->countdown_label->palette().color(
                    QPalette::WindowText) != danger);
        // A reset ends it, and so does a clear.
        QTest::mouseClick(window->reset_button, Qt::LeftButton);
        QCOMPARE(countdown(), QStringLiteral("<hidden>"));
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        QTest::mouseClick(window->stop_button, Qt::LeftButton);
        // Makes sure that a countdown exists before the clear, otherwise the hidden panel
        // afterwards would prove nothing.
        QVERIFY(screens_part(*window)->interval_countdown);
        window->clear_show();
        QCOMPARE(countdown(), QStringLiteral("<hidden>"));
    }

    void a_restart_during_the_interval_keeps_it()
    {
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        tick(1800);
        QTest::mouseClick(window->stop_button, Qt::LeftButton);
        tick(146);
        QCOMPARE(countdown(), QStringLiteral("INTERVAL 12:34"));
        // Closed (or crashed after its last save) and started again 60 s
        // later, on a monotonic clock that began anew.
        window->close();
        window.reset();
        clock.advance(60);
        // The wall clock has moved on by 60 s while the monotonic one restarts at 12, so the time
        // left can only be worked out from wall time: 754 - 60 = 694 s, or 11:34.
        clock.monotonic = 12.0;
        // Built on the state file that the closed window left behind, which is where the running
        // interval has to come from.
        window = std::make_unique<MainWindow>(clock.clocks());
        window->show();
        window->update_displays();
        QCOMPARE(countdown(), QStringLiteral("INTERVAL 11:34"));
        const ScreensSnapshot screens = screens_part(*window)->screens_snapshot(clock.wall_ms);
        QCOMPARE(screens.countdown_label, QStringLiteral("INTERVAL"));
        // The screens get the moment of zero as an absolute wall time in milliseconds, 694 s from
        // now, rather than a number of seconds left.
        QCOMPARE(screens.zero_ms, clock.wall_ms + 694000);
        // A Resume after it, or a reset, and a restart finds none.
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        window->close();
        window.reset();
        window = std::make_unique<MainWindow>(clock.clocks());
        window->update_displays();
        // This last window is never shown, so the countdown itself is checked; the text helper
        // would say "<hidden>" either way.
        QVERIFY(!screens_part(*window)->interval_countdown);
    }

    void interval_switched_off()
    {
        // Zero length means no interval. The live settings are changed directly, before the stop
        // that would read them.
        screens_part(*window)->countdown_settings.interval_length_s = 0;
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        tick(10);
        QTest::mouseClick(window->stop_button, Qt::LeftButton);
        QVERIFY(!screens_part(*window)->interval_countdown);
        QCOMPARE(countdown(), QStringLiteral("<hidden>"));
    }

    void curtain_with_its_calls()
    {
        // 19:25 local time, the curtain at 19:30: "Five" has just been called.
        const QDateTime evening(QDate(2026, 12, 14), QTime(19, 25, 0));
        // The curtain is a local time of day, so the wall clock is set to a chosen evening instead
        // of being advanced to it.
        clock.wall_ms = evening.toMSecsSinceEpoch();
        // Copies the current settings and changes one field, so that applying the whole set leaves
        // the others as they were.
        HistorySettings settings = history_part(*window)->history_settings;
        settings.curtain_time = QTime(19, 30);
        history_part(*window)->apply_history_settings(settings);
        tick(0);
        QCOMPARE(countdown(), QStringLiteral("CURTAIN 05:00"));
        QCOMPARE(level(), QStringLiteral("warning"));
        QCOMPARE(screens_part(*window)->countdown_panel->call_label->text(),
                 QStringLiteral("Five"));
        // Tells a call just made from one still being counted down to; the label carries it as a
        // property beside its text.
        QVERIFY(screens_part(*window)->countdown_panel->call_label->property("called").toBool());
        // A minute on: the next call instead.
        tick(61);
        QCOMPARE(screens_part(*window)->countdown_panel->call_label->text(),
                 QStringLiteral("PLACES IN 03:59"));
        QVERIFY(!screens_part(*window)->countdown_panel->call_label->property("called").toBool());
        // The show starts: the curtain's countdown ends.
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        QCOMPARE(countdown(), QStringLiteral("<hidden>"));
    }

    // Ctrl+M, type, Enter: the spaces in the message neither start the
    // show nor add markers, and the field then holds what the screens show.
    void message_from_the_keyboard()
    {
        QVERIFY(!screens_part(*window)->screens_dialog->isVisible());
        // Sent to the main window and not to the field, so the shortcut itself has to open the
        // dialog and move the focus.
        QTest::keyClick(window.get(), Qt::Key_M, Qt::ControlModifier);
        QVERIFY(screens_part(*window)->screens_dialog->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(screens_part(*window)->screens_dialog));
        QLineEdit *field = screens_part(*window)->screen_controls->message_field;
        QTRY_VERIFY(field->hasFocus());
        // The double space is typed on purpose and comes out as one. The angle brackets must stay
        // as ordinary characters, both in the message and in the field.
        QTest::keyClicks(field, QStringLiteral("Places  Act 2 <b>please</b>"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(screens_part(*window)->screen_message,
                 QStringLiteral("Places Act 2 <b>please</b>"));
        QVERIFY(!window->timer_running);
        QCOMPARE(window->event_table->rowCount(), 0);
        QCOMPARE(field->text(), screens_part(*window)->screen_message);
        QVERIFY(screens_part(*window)->screen_controls->message_is_live());
        // Editing makes it a draft until sent.
        QTest::keyClick(field, Qt::Key_Backspace);
        QVERIFY(!screens_part(*window)->screen_controls->message_is_live());
        QCOMPARE(screens_part(*window)->screen_message,
                 QStringLiteral("Places Act 2 <b>please</b>"));
        QTest::mouseClick(screens_part(*window)->screen_controls->clear_button, Qt::LeftButton);
        QCOMPARE(screens_part(*window)->screen_message, QString());
        QCOMPARE(field->text(), QString());

        // Long messages are cut at the cap.
        field->setText(QString(200, QLatin1Char('x')));
        QTest::mouseClick(screens_part(*window)->screen_controls->send_button, Qt::LeftButton);
        QCOMPARE(screens_part(*window)->screen_message.size(), 120);
        QCOMPARE(field->text(), screens_part(*window)->screen_message);
    }

    void message_from_an_osc_peer()
    {
        send(OscMessage("/corvane/message").string(QStringLiteral("HOLD")));
        QTRY_COMPARE(screens_part(*window)->screen_message, QStringLiteral("HOLD"));
        QCOMPARE(screens_part(*window)->screen_controls->message_field->text(),
                 QStringLiteral("HOLD"));
        // A line break sent by the peer becomes a space, which keeps the message on one line.
        send(OscMessage("/corvane/message").string(QStringLiteral("Line\none")));
        QTRY_COMPARE(screens_part(*window)->screen_message, QStringLiteral("Line one"));
        // A message without an argument clears the screens, like the clear button.
        send(OscMessage("/corvane/message"));
        QTRY_COMPARE(screens_part(*window)->screen_message, QString());

        // Disarmed: counted, not acted on.
        window->osc_armed_checkbox->setChecked(false);
        // The count shows that the datagram has arrived. Checking for an empty message without
        // waiting for it would pass even if the message were merely late.
        const qint64 before = window->osc_receiver->diagnostics().rx_count;
        send(OscMessage("/corvane/message").string(QStringLiteral("IGNORED")));
        QTRY_COMPARE(window->osc_receiver->diagnostics().rx_count, before + 1);
        // Lets handling that is still queued run before the message is checked.
        QCoreApplication::processEvents();
        QCOMPARE(screens_part(*window)->screen_message, QString());
        window->osc_armed_checkbox->setChecked(true);
        send(OscMessage("/corvane/message").string(QStringLiteral("ARMED AGAIN")));
        QTRY_COMPARE(screens_part(*window)->screen_message, QStringLiteral("ARMED AGAIN"));
    }

    void blackout_switch()
    {
        QTest::mouseClick(screens_part(*window)->screens_button, Qt::LeftButton);
        QVERIFY(screens_part(*window)->screens_dialog->isVisible());
        QVERIFY(!screens_part(*window)->blackout);
        screens_part(*window)->screen_controls->blackout_checkbox->click();
        QVERIFY(screens_part(*window)->blackout);
        QCOMPARE(screens_part(*window)->screens_button->text(), QStringLiteral("BLACKOUT"));
        screens_part(*window)->screen_controls->blackout_checkbox->click();
        QCOMPARE(screens_part(*window)->screens_button->text(), QStringLiteral("SCREENS"));
        QVERIFY(!screens_part(*window)->blackout);
        // The other direction: a blackout set by code, not by the box, must tick the box, so that
        // the two never disagree.
        screens_part(*window)->set_blackout(true);
        QVERIFY(screens_part(*window)->screen_controls->blackout_checkbox->isChecked());
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestScreensWindow)
#include "test_screens_window.moc"
