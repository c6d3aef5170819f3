// The preferences dialog seen from the main window: opening, applying,
// cancelling, and the look of the main window's sheet.

#include "app/digital_clock_panel.h"
#include "app/history_part.h"
#include "app/mainwindow.h"
#include "app/parts.h"
#include "app/screens_part.h"
#include "app/tracking_part.h"
#include "app/web_part.h"
#include "base/countdown_settings.h"
#include "base/history_settings.h"
#include "base/network_settings.h"
#include "base/tracking_settings.h"
#include "support/test_env.h"
#include "ui/preferences_dialog.h"
#include "web/web_view_server.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTcpServer>
#include <QTimeEdit>

using namespace corvane;
using namespace corvane::test;

// Drives the real main window with clicks and keys to check how preferences are opened, applied,
// refused and cancelled. A test opens the dialog through the window's own button, edits the
// dialog's fields, presses a button of its button box, and then compares three places: the
// window's live values, the state file and the settings file. The clock and window are shared
// members that are renewed before a test starts, so the tests don't depend on their order. Closing
// is checked by polling until the window's dialog pointer is null, and reopening shows what was
// really kept.
class TestPreferencesWindow : public QObject
{
    Q_OBJECT

    FakeClock clock;
    // Declared after the clock it reads, so it is also destroyed before the clock.
    std::unique_ptr<MainWindow> window;
    // Filled in by make_window; the Eos tooltip has to mention this number.
    int port = 0;

    // Goes through the button rather than calling the window directly, so calling it twice is the
    // same as an operator clicking twice. The result is null if there is no dialog or it isn't
    // exposed before the wait times out.
    PreferencesDialog *open()
    {
        QTest::mouseClick(window->preferences_button, Qt::LeftButton);
        PreferencesDialog *dialog = window->preferences_dialog;
        if (dialog && !QTest::qWaitForWindowExposed(dialog))
            return nullptr;
        return dialog;
    }
    // Finds the button by its standard role, so the tests don't depend on the label text.
    static QPushButton *button(PreferencesDialog *dialog, QDialogButtonBox::StandardButton which)
    {
        return dialog->findChild<QDialogButtonBox *>()->button(which);
    }
    // Reads the file afresh on each call. Text that isn't valid JSON gives an empty object, so the
    // comparisons that follow fail instead of crashing.
    QJsonObject saved() { return QJsonDocument::fromJson(read_state_text()).object(); }
    // Listening on port 0 makes the system pick an unused port. The local server closes on return,
    // which leaves that port free for the server under test; 0 means listening failed.
    static quint16 free_tcp_port()
    {
        QTcpServer server;
        return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
    }

private Q_SLOTS:
    void init()
    {
        // The clock and the files are reset before the window is built, because the window takes
        // its starting state from them.
        clock = FakeClock();
        remove_state_files();
        window = make_window(clock, &port);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // Qt Test also calls this after a failed check, so a window doesn't linger into the next test.
    void cleanup() { window.reset(); }

    void opens_once_and_keeps_edits()
    {
        PreferencesDialog *dialog = open();
        QVERIFY(dialog);
        // Not being modal is what lets the click on the mark button further down reach the main
        // window.
        QVERIFY(!dialog->isModal());
        QVERIFY(dialog->qlab_enabled->toolTip().size() > 0);
        QVERIFY(dialog->eos_enabled->toolTip().contains(QString::number(port)));
        // Deliberately not an address: a half-typed value must survive the second click, which it
        // would not if the dialog were rebuilt or reloaded from the window.
        dialog->qlab_ip->setText(QStringLiteral("10.0.0.9 typing"));
        QCOMPARE(open(), dialog); // the same dialog, brought forward
        QCOMPARE(dialog->qlab_ip->text(), QStringLiteral("10.0.0.9 typing"));
        // The main window keeps working while it is open.
        QTest::mouseClick(window->mark_button, Qt::LeftButton);
        // The timer was never started here, so the single row is the marker itself.
        QCOMPARE(window->event_table->rowCount(), 1);
    }

    void save_applies_saves_and_repaints()
    {
        PreferencesDialog *dialog = open();
        dialog->eos_enabled->setChecked(true);
        dialog->eos_ip->setText(QStringLiteral(" 10.0.0.5 "));
        dialog->eos_include_list->setChecked(true);
        dialog->running_only->setChecked(false);
        dialog->email_distribution->setPlainText(
            QStringLiteral("sm@theatre.org\nSM@theatre.org; lx@theatre.org"));
        QTest::mouseClick(button(dialog, QDialogButtonBox::Save), Qt::LeftButton);
        // The macro runs the event loop while it polls, so the dialog may finish closing after the
        // click has returned.
        QTRY_VERIFY(!window->preferences_dialog);
        QVERIFY(window->eos_enabled);
        QCOMPARE(window->eos_ip, QStringLiteral("10.0.0.5"));
        QVERIFY(window->eos_include_cue_list);
        QVERIFY(!window->auto_markers_running_only);
        QCOMPARE(window->email_distribution, (QStringList{"sm@theatre.org", "lx@theatre.org"}));
        QCOMPARE(window->integration_status_label->text(),
                 QStringLiteral("CUE INPUTS • EOS WAITING • 0 CUES"));
        const QJsonObject file = saved();
        QCOMPARE(file.value(QStringLiteral("eos_ip")).toString(), QStringLiteral("10.0.0.5"));
        QCOMPARE(file.value(QStringLiteral("email_distribution")).toArray().size(), 2);
        // The next opening starts from the applied values.
        PreferencesDialog *again = open();
        // The list comes back one address per line, without the semicolon and the duplicate that
        // were typed, so the field shows the applied list and not the old text.
        QVERIFY(again);
        QCOMPARE(again->eos_ip->text(), QStringLiteral("10.0.0.5"));
        QCOMPARE(again->email_distribution->toPlainText(),
                 QStringLiteral("sm@theatre.org\nlx@theatre.org"));
    }

    void refused_save_changes_nothing()
    {
        // Taken before the dialog opens, so the comparison at the end also covers a write caused
        // by merely opening it.
        const QByteArray before = read_state_text();
        PreferencesDialog *dialog = open();
        dialog->qlab_enabled->setChecked(true);
        // The leading zero in the last part, "010", is enough for the address to be refused.
        dialog->qlab_ip->setText(QStringLiteral("10.0.0.010"));
        QString title;
        // Armed before the click, since the box appears as a result of that click and has to be
        // answered while the test is still inside or just after it.
        answer_next_box(QMessageBox::Ok, &title);
        QTest::mouseClick(button(dialog, QDialogButtonBox::Save), Qt::LeftButton);
        QTRY_COMPARE(title, QStringLiteral("Invalid QLab IP"));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->qlab_ip->text(), QStringLiteral("10.0.0.010"));
        QVERIFY(!window->qlab_enabled);
        // Comparing bytes rather than values shows that the refused save left the file exactly as
        // it was, including settings this test never touches.
        QCOMPARE(read_state_text(), before);
    }

    void a_warning_holds_the_dialog_and_not_the_show()
    {
        PreferencesDialog *dialog = open();
        // Eos is switched off on purpose: its address field is then disabled before the warning,
        // and must still be disabled after it. Simply enabling all fields again after OK would
        // fail the check below.
        dialog->eos_enabled->setChecked(false);
        dialog->qlab_enabled->setChecked(true);
        dialog->qlab_ip->setText(QStringLiteral("10.0.0."));
        QString title;
        bool save_held = false;
        QStringList rows_meanwhile;
        // Runs while the warning is up. It writes to locals of this test by reference, which works
        // because the test stays in this function until the title has arrived.
        on_next_modal([&](QWidget *box) {
            title = box->windowTitle();
            save_held = !button(dialog, QDialogButtonBox::Save)->isEnabled();
            // The operator goes on with the show while the warning waits.
            QTest::mouseClick(window->start_button, Qt::LeftButton);
            // The key goes to the event table, so the main window is made active and the table
            // focused first. With the show running, Space there adds "Marker 1".
            QApplication::setActiveWindow(window.get());
            window->event_table->setFocus();
            QTest::keyClick(window->event_table, Qt::Key_Space);
            // Recorded before OK is pressed, so the rows prove that the show moved on during the
            // warning and not after it.
            rows_meanwhile = event_names(*window);
            if (auto *message = qobject_cast<QMessageBox *>(box))
                message->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(button(dialog, QDialogButtonBox::Save), Qt::LeftButton);
        QTRY_COMPARE(title, QStringLiteral("Invalid QLab IP"));
        QCOMPARE(rows_meanwhile, (QStringList{"Start", "Marker 1"}));
        QVERIFY(save_held);
        // After OK the dialog is back as it was, fields off where they were off.
        QTRY_VERIFY(button(dialog, QDialogButtonBox::Save)->isEnabled());
        QVERIFY(dialog->qlab_ip->isEnabled());
        QVERIFY(!dialog->eos_ip->isEnabled());
        // The same dialog takes a corrected address and saves, so a refused save doesn't leave it
        // stuck.
        dialog->qlab_ip->setText(QStringLiteral("10.0.0.7"));
        QTest::mouseClick(button(dialog, QDialogButtonBox::Save), Qt::LeftButton);
        QTRY_VERIFY(!window->preferences_dialog);
        QCOMPARE(window->qlab_ip, QStringLiteral("10.0.0.7"));
    }

    // Two rows for the same checks; init and cleanup run around each row, so Escape is tried on a
    // new window too.
    void cancel_and_escape_change_nothing_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("cancel") << false;
        QTest::newRow("escape") << true;
    }
    void cancel_and_escape_change_nothing()
    {
        QFETCH(bool, escape);
        // Both ways out must leave the window's values and the bytes of the state file untouched.
        const QByteArray before = read_state_text();
        PreferencesDialog *dialog = open();
        dialog->qlab_enabled->setChecked(true);
        dialog->email_distribution->setPlainText(QStringLiteral("fx@theatre.org"));
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(button(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
        QTRY_VERIFY(!window->preferences_dialog);
        QVERIFY(!window->qlab_enabled);
        QVERIFY(window->email_distribution.isEmpty());
        QCOMPARE(read_state_text(), before);
    }

    void countdowns_and_curtain_are_saved_to_the_settings_file()
    {
        PreferencesDialog *dialog = open();
        QCOMPARE(dialog->interval_minutes->value(), 15);
        QVERIFY(!dialog->curtain_enabled->isChecked());
        dialog->interval_minutes->setValue(20);
        dialog->curtain_enabled->setChecked(true);
        dialog->curtain_time->setTime(QTime(19, 45));
        // One call per line, minutes first and then the name. Zero minutes is a valid call, made
        // at the curtain itself.
        dialog->calls->setPlainText(QStringLiteral("10 Beginners\n0 Places"));
        QTest::mouseClick(button(dialog, QDialogButtonBox::Save), Qt::LeftButton);
        QTRY_VERIFY(!window->preferences_dialog);

        // The dialog works in minutes but the settings hold seconds, so 20 becomes 1200. Calls are
        // stored name first, the reverse of how they are typed.
        const CountdownSettings expected{
            20 * 60, {{QStringLiteral("Beginners"), 10}, {QStringLiteral("Places"), 0}}};
        QCOMPARE(screens_part(*window)->countdown_settings, expected);
        // Read back from disk as well, so a value applied only in memory would be caught.
        QCOMPARE(read_countdown_settings(network_settings_path()), expected);
        // One curtain time, the history's.
        QCOMPARE(history_part(*window)->history_settings.curtain_time,
                 std::optional<QTime>(QTime(19, 45)));
        QCOMPARE(read_history_settings(network_settings_path()).curtain_time,
                 std::optional<QTime>(QTime(19, 45)));
        // Nothing of them in the state file.
        QVERIFY(!read_state_text().contains("Beginners"));
        QVERIFY(!read_state_text().contains("curtain"));

        PreferencesDialog *again = open();
        QCOMPARE(again->interval_minutes->value(), 20);
        QCOMPARE(again->curtain_time_value(), std::optional<QTime>(QTime(19, 45)));
        // Clearing the box must remove the stored time altogether: the file then reads back as no
        // value, not as the 19:45 saved before.
        again->curtain_enabled->setChecked(false);
        QTest::mouseClick(button(again, QDialogButtonBox::Save), Qt::LeftButton);
        QTRY_VERIFY(!window->preferences_dialog);
        QCOMPARE(read_history_settings(network_settings_path()).curtain_time, std::nullopt);
    }

    void backup_settings_are_checked_and_saved_to_the_settings_file()
    {
        // Puts defaults in the settings file first, so that the role and the 3 seconds checked
        // below don't depend on what it held.
        QVERIFY(!write_tracking_settings(network_settings_path(), TrackingSettings{}));
        PreferencesDialog *dialog = open();
        // Index 0 is the main and index 1 the backup. The address field belongs to the backup and
        // the serve box to the main, so changing the role swaps which one is enabled.
        QCOMPARE(dialog->tracking_role->currentIndex(), 0);
        QCOMPARE(dialog->takeover_seconds->value(), 3);
        QVERIFY(!dialog->tracking_main->isEnabled());
        // A backup must name its main as host:port.
        dialog->tracking_role->setCurrentIndex(1);
        QVERIFY(dialog->tracking_main->isEnabled());
        QVERIFY(!dialog->tracking_serve->isEnabled());
        dialog->tracking_main->setText(QStringLiteral("the main laptop"));
        QString title;
        answer_next_box(QMessageBox::Ok, &title);
        QTest::mouseClick(button(dialog, QDialogButtonBox::Save), Qt::LeftButton);
        QTRY_COMPARE(title, QStringLiteral("Invalid Main"));
        QVERIFY(dialog->isVisible());
        // The file still says main, so the refused save didn't write the new role ahead of the
        // address check.
        QCOMPARE(read_tracking_settings(network_settings_path()).role, TrackingRole::main);

        dialog->tracking_main->setText(QStringLiteral(" 10.0.0.5:53080 "));
        dialog->takeover_seconds->setValue(5);
        QTest::mouseClick(button(dialog, QDialogButtonBox::Save), Qt::LeftButton);
        QTRY_VERIFY(!window->preferences_dialog);
        // Starts from the defaults and changes three fields, so the whole comparison also notices
        // any other field that a save altered.
        TrackingSettings expected;
        expected.role = TrackingRole::backup;
        expected.main = QStringLiteral("10.0.0.5:53080");
        expected.takeover_s = 5;
        QCOMPARE(read_tracking_settings(network_settings_path()), expected);
        // The role waits for the next start: this show is not replaced.
        QVERIFY(!tracking_part(*window)->tracking);
        QVERIFY(!read_state_text().contains("tracking"));

        // A main serving backups: the web view's server runs for them with
        // its pages off.
        PreferencesDialog *again = open();
        // The dialog shows the role stored in the file, even though the running show has no
        // tracking yet.
        QCOMPARE(again->tracking_role->currentIndex(), 1);
        again->tracking_role->setCurrentIndex(0);
        // Serving for the first time makes a pairing key, hidden until
        // asked for.
        QVERIFY(again->tracking_key->text().isEmpty());
        again->tracking_serve->setChecked(true);
        // The key exists as soon as the box is ticked, before Save; it is kept here to compare
        // with the file later.
        const QString key = again->tracking_key->text();
        QCOMPARE(key.size(), 64);
        QCOMPARE(again->tracking_key->echoMode(), QLineEdit::Password);
        again->show_tracking_key->setChecked(true);
        QCOMPARE(again->tracking_key->echoMode(), QLineEdit::Normal);
        again->web_view_enabled->setChecked(false);
        // Uses a port that was just found free, so the test doesn't depend on the default one
        // being unused.
        again->web_view_port->setValue(free_tcp_port());
        QTest::mouseClick(button(again, QDialogButtonBox::Save), Qt::LeftButton);
        QTRY_VERIFY(!window->preferences_dialog);
        QVERIFY(web_part(*window)->serves_backups());
        QVERIFY(web_part(*window)->web_view && web_part(*window)->web_view->has_link());
        QVERIFY(!web_part(*window)->web_view->serves_pages());
        QTRY_COMPARE(web_part(*window)->web_view->status().state, WebViewStatus::State::Running);
        QVERIFY(read_tracking_settings(network_settings_path()).serve);
        // The stored key must equal the one shown in the dialog; a save that made a new one would
        // leave the operator with a key that doesn't match.
        QCOMPARE(read_tracking_settings(network_settings_path()).key, key);
        // Writes the defaults back, so that a window made later doesn't read this test's key and
        // serve setting.
        QVERIFY(!write_tracking_settings(network_settings_path(), TrackingSettings{}));
    }

    void main_window_colours()
    {
        // A fixed size keeps the sampled points on the same parts of the widgets.
        window->resize(760, 760);
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        // One picture serves all the samples. Offsets are given relative to a widget and mapped to
        // window coordinates, which are those of the picture.
        const QImage image = window->grab().toImage();
        const auto colour_at = [&](QWidget *widget, QPoint offset) {
            return image.pixelColor(widget->mapTo(window.get(), offset));
        };
        QCOMPARE(colour_at(window->centralWidget(), QPoint(3, 3)), QColor("#101314"));
        // Sampled six pixels in at half height, to read the button's background rather than its
        // text.
        QCOMPARE(colour_at(window->start_button, QPoint(6, window->start_button->height() / 2)),
                 QColor("#173923"));
        QCOMPARE(colour_at(window->stop_button, QPoint(6, window->stop_button->height() / 2)),
                 QColor("#392522"));
        QCOMPARE(colour_at(window->mark_button, QPoint(6, window->mark_button->height() / 2)),
                 QColor("#222f36"));
        QCOMPARE(colour_at(window->export_button, QPoint(6, window->export_button->height() / 2)),
                 QColor("#1b2021"));
        // Somewhere on the show clock the LCD digits are lit in green.
        bool lit = false;
        const QRect panel(window->show_clock->mapTo(window.get(), QPoint(0, 0)),
                          window->show_clock->size());
        // Both loops stop at the first match. One pixel of exactly this green is enough, so the
        // digits shown and their place don't matter.
        for (int y = panel.top(); y < panel.bottom() && !lit; ++y)
            for (int x = panel.left(); x < panel.right() && !lit; ++x)
                lit = image.pixelColor(x, y) == QColor("#65ff92");
        QVERIFY(lit);
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestPreferencesWindow)
#include "test_preferences_window.moc"
