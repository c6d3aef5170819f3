/*
 * Drives a PreferencesDialog through its widgets to check that settings load and come back, that
 * Save refuses bad input, and that enabled states, sizes and colours hold. The save tests open a
 * shown dialog, fill its fields and call press_save(), which clicks Save while a BoxCatcher closes
 * and records the warnings. Typed carries one data row from the QTest columns into the widgets,
 * and check_save_names_bad_line() gives the accept-or-warn verdict for the lists checked line by
 * line. Save is expected to check the QLab address, the Eos address, the recipients and then the
 * feedback targets, stopping at the first failure.
 */
#include "ui/preferences_dialog.h"
#include "ui/style_sheets.h"

#include "support/test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>

#include <climits>
#include <memory>

using namespace corvane;

// Lets whole settings records be used as QTest column types.
Q_DECLARE_METATYPE(corvane::IntegrationSettings)
Q_DECLARE_METATYPE(corvane::CountdownSettings)

namespace {

// The titles and texts are compared in full, so a change of wording in the dialog has to be
// repeated here.
const QString QLAB_TITLE = QStringLiteral("Invalid QLab IP");
const QString QLAB_TEXT = QStringLiteral("Enter a valid IPv4 address for QLab.");
const QString EOS_TITLE = QStringLiteral("Invalid Eos IP");
const QString EOS_TEXT = QStringLiteral("Enter a valid IPv4 address for Eos.");
const QString EMAIL_TITLE = QStringLiteral("Invalid Email Address");

// The email warning quotes the failing address, so its text is built for each row, unlike the two
// fixed IP texts.
QString email_text(const QString &address)
{
    return QStringLiteral("Check this address:\n\n") + address;
}

// A record with both inputs on and valid addresses, so Save passes on it until a test spoils
// something. Tests build it anew for comparison, so it has to return the same values on each call.
IntegrationSettings show_settings()
{
    IntegrationSettings s;
    s.qlab_enabled = true;
    s.eos_enabled = true;
    s.auto_markers_running_only = false;
    s.qlab_ip = QStringLiteral("10.0.0.12");
    s.qlab_port = 53100;
    s.eos_ip = QStringLiteral("10.0.0.40");
    s.eos_include_cue_list = true;
    s.email_distribution = {QStringLiteral("sm@theatre.org"), QStringLiteral("Crew@Theatre.org")};
    return s;
}

// Shows the dialog and waits until it is on screen, since clicks, key presses and layout sizes
// depend on that. The caller owns it even when a parent is given: declare the parent first, so
// that the dialog is destroyed before the parent would delete it as a child.
std::unique_ptr<PreferencesDialog> open_dialog(const IntegrationSettings &settings,
                                               int receive_port = DEFAULT_OSC_PORT,
                                               QWidget *parent = nullptr)
{
    auto dialog = std::make_unique<PreferencesDialog>(settings, receive_port, parent);
    dialog->show();
    // A warning rather than QVERIFY, because that macro returns without a value and this function
    // has to return the dialog.
    if (!QTest::qWaitForWindowExposed(dialog.get()))
        qWarning("preferences dialog was not exposed");
    return dialog;
}

// The page of the dialog's tabs that holds `widget`.
QWidget *page_of(const PreferencesDialog &dialog, const QWidget *widget)
{
    // Asks each page whether it is an ancestor, so a widget is found however deeply its group is
    // nested. A widget outside the tabs gives null.
    for (int i = 0; i < dialog.pages->count(); ++i) {
        if (dialog.pages->widget(i)->isAncestorOf(widget))
            return dialog.pages->widget(i);
    }
    return nullptr;
}

// Null when the dialog has no button box or the box lacks that button.
QPushButton *dialog_button(const PreferencesDialog &dialog, QDialogButtonBox::StandardButton which)
{
    const auto *box = dialog.findChild<QDialogButtonBox *>();
    return box ? box->button(which) : nullptr;
}

// Closes every modal message box that opens while it lives (with its OK
// button, as the operator would) and records what each one showed.
class BoxCatcher : public QObject
{
public:
    // A copy of what a box showed, taken before it is closed, so tests can read it when the box
    // itself may be gone.
    struct Shown
    {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // Kept for comparing addresses only; it shows which window the box belonged to.
        QWidget *parent = nullptr;
        QColor background;
    };

    BoxCatcher()
    {
        // The timer fires inside whatever event loop is running, including the one of a modal box,
        // which is how a box can be closed while the click that opened it has not returned yet.
        _timer.setInterval(5);
        // Connecting to a member function pointer needs no slot declaration, so the class does
        // without Q_OBJECT.
        connect(&_timer, &QTimer::timeout, this, &BoxCatcher::poll);
        _timer.start();
    }

    // In the order in which the boxes were closed; a box that never became visible is not listed.
    QList<Shown> shown;

    // A modal box is caught from inside its own event loop; a warning that
    // holds only its dialog is shown without one, and caught right away.
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            // No modal box is active, so look for one shown on its own among the top-level
            // windows. If several are visible the last one found is taken, and the others are left
            // for later calls.
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *candidate = qobject_cast<QMessageBox *>(top);
                if (candidate && candidate->isVisible())
                    box = candidate;
            }
        }
        // A box that was closed but not yet deleted is still a widget; the visibility test keeps
        // it from being recorded twice.
        if (!box || !box->isVisible())
            return;
        Shown seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        seen.parent = box->parentWidget();
        // A pixel near the corner, away from icon, text and buttons, so it shows the plain
        // background.
        seen.background = box->grab().toImage().pixelColor(2, 2);
        shown.append(seen);
        // Recording comes first, as the click closes the box. A box without an OK button is
        // rejected instead, so that its event loop ends and the test does not hang.
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }

    QTimer _timer;
};

// Clicks Save; returns the boxes that came up meanwhile (each closed with OK).
QList<BoxCatcher::Shown> press_save(PreferencesDialog &dialog)
{
    // Has to exist before the click: if the warning runs its own event loop, mouseClick() does not
    // return until the catcher's timer has closed the box.
    BoxCatcher catcher;
    if (QPushButton *save = dialog_button(dialog, QDialogButtonBox::Save))
        QTest::mouseClick(save, Qt::LeftButton);
    else
        qWarning("no Save button");
    // Covers a warning shown without an event loop, for which the timer may have had no chance to
    // fire. When the timer has already closed the box, this call finds nothing.
    catcher.poll();
    // Delivers what the closing left queued, so the caller sees the settled state of the dialog.
    QCoreApplication::processEvents();
    return catcher.shown;
}

// Clicks Save over one typed list: with no bad line the dialog is accepted
// with no warning; else it stays open with one warning titled `title` that
// ends by quoting the bad line. Check QTest::currentTestFailed() after it.
void check_save_names_bad_line(PreferencesDialog &dialog, const QString &title,
                               const QString &bad_line)
{
    // Attached before the click, since a spy does not count signals sent earlier.
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    const QList<BoxCatcher::Shown> shown = press_save(dialog);
    // An empty bad line is the data rows' way of saying that Save has to pass.
    if (bad_line.isEmpty()) {
        QVERIFY(shown.isEmpty());
        QCOMPARE(accepted.count(), 1);
        return;
    }
    QCOMPARE(accepted.count(), 0);
    // Comes before shown[0] is read: on a failure the macro returns from this helper, so an empty
    // list is never indexed.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, title);
    // Only the end is compared, because the opening of the message depends on which list was
    // checked.
    QVERIFY2(shown[0].text.endsWith(QStringLiteral("Check this line:\n\n") + bad_line),
             qPrintable(shown[0].text));
}

// What the operator typed into the inputs, read from the five test data
// columns of that name.
struct Typed
{
    // The members stand in the order of the columns and of the braces in fetch(); keep all three
    // in step.
    bool qlab_on = false;
    QString qlab_ip;
    bool eos_on = false;
    QString eos_ip;
    QString recipients;

    // Adds the five leading columns. A test that needs more adds them afterwards, so in each row
    // the typed values come first and the expected ones follow.
    static void add_columns()
    {
        QTest::addColumn<bool>("qlab_on");
        QTest::addColumn<QString>("qlab_ip");
        QTest::addColumn<bool>("eos_on");
        QTest::addColumn<QString>("eos_ip");
        QTest::addColumn<QString>("recipients");
    }

    // Works only while a data-driven test is running, as QFETCH looks the columns up by name in
    // the current row.
    static Typed fetch()
    {
        QFETCH(bool, qlab_on);
        QFETCH(QString, qlab_ip);
        QFETCH(bool, eos_on);
        QFETCH(QString, eos_ip);
        QFETCH(QString, recipients);
        // Filled by position: swapping the two booleans or two of the strings would still compile
        // and would test the wrong field.
        return {qlab_on, qlab_ip, eos_on, eos_ip, recipients};
    }

    // Setting a text works on a disabled field too, so rows can leave an input off and still put
    // an invalid address in it.
    void type_into(PreferencesDialog &dialog) const
    {
        dialog.qlab_enabled->setChecked(qlab_on);
        dialog.qlab_ip->setText(qlab_ip);
        dialog.eos_enabled->setChecked(eos_on);
        dialog.eos_ip->setText(eos_ip);
        dialog.email_distribution->setPlainText(recipients);
    }
};

} // namespace

// Each slot ending in _data supplies the rows for the test of the same name without that ending.
// No dialog is shared: every test builds its own.
class TestPreferencesDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loads_settings_into_widgets_data();
    void loads_settings_into_widgets();
    void qlab_port_is_held_in_range_data();
    void qlab_port_is_held_in_range();
    void fields_sit_in_their_groups_data();
    void fields_sit_in_their_groups();

    void enabled_state_follows_the_boxes_data();
    void enabled_state_follows_the_boxes();
    void values_read_the_widgets_as_they_stand();

    void save_refuses_invalid_input_data();
    void save_refuses_invalid_input();
    void save_reports_one_failure_at_a_time();
    void save_accepts_valid_input_data();
    void save_accepts_valid_input();
    void cancel_escape_and_close_reject_data();
    void cancel_escape_and_close_reject();

    void eos_tooltip_names_the_receive_port_data();
    void eos_tooltip_names_the_receive_port();
    void window_is_modeless_and_fixed_in_size();

    void sheet_colours_data();
    void sheet_colours();
    void warning_box_takes_the_message_box_background();
    void disabled_check_boxes_are_dimmed();
    void radio_buttons_read_like_check_boxes();

    void feedback_group_loads_and_returns_its_values();
    void feedback_save_names_the_first_bad_target_data();
    void feedback_save_names_the_first_bad_target();
    void feedback_check_comes_after_the_others();
    void ports_have_no_empty_step_buttons_data();
    void ports_have_no_empty_step_buttons();

    void web_view_group_loads_and_returns_its_settings_data();
    void web_view_group_loads_and_returns_its_settings();
    void web_view_status_is_shown_data();
    void web_view_status_is_shown();

    void pages_keep_the_dialog_as_compact_as_the_cue_inputs();
    void countdown_group_loads_and_returns_its_settings();
    void save_names_the_first_bad_call_data();
    void save_names_the_first_bad_call();
};

void TestPreferencesDialog::loads_settings_into_widgets_data()
{
    QTest::addColumn<IntegrationSettings>("settings");
    QTest::addColumn<QString>("recipient_text");

    QTest::newRow("defaults") << IntegrationSettings{} << QString();
    QTest::newRow("every field set")
        << show_settings() << QStringLiteral("sm@theatre.org\nCrew@Theatre.org");

    IntegrationSettings untidy;
    untidy.email_distribution = {QStringLiteral("  sm@theatre.org\t"), QString(),
                                 QStringLiteral("   "), QStringLiteral("Crew@Theatre.org"),
                                 QStringLiteral("sm@theatre.org")};
    // Duplicates stay when the list is loaded; they are dropped when values() reads it back, as
    // the later tests show.
    QTest::newRow("addresses trimmed, blanks dropped, duplicates kept")
        << untidy << QStringLiteral("sm@theatre.org\nCrew@Theatre.org\nsm@theatre.org");
}

void TestPreferencesDialog::loads_settings_into_widgets()
{
    QFETCH(IntegrationSettings, settings);
    QFETCH(QString, recipient_text);

    // The dialog is never shown here, so the constructor alone has to have filled the widgets.
    PreferencesDialog dialog(settings, DEFAULT_OSC_PORT);
    QCOMPARE(dialog.qlab_enabled->isChecked(), settings.qlab_enabled);
    QCOMPARE(dialog.eos_enabled->isChecked(), settings.eos_enabled);
    QCOMPARE(dialog.running_only->isChecked(), settings.auto_markers_running_only);
    QCOMPARE(dialog.qlab_ip->text(), settings.qlab_ip);
    QCOMPARE(dialog.qlab_port->value(), settings.qlab_port);
    QCOMPARE(dialog.eos_ip->text(), settings.eos_ip);
    QCOMPARE(dialog.eos_include_list->isChecked(), settings.eos_include_cue_list);
    QCOMPARE(dialog.email_distribution->toPlainText(), recipient_text);
}

// A stored port may hold any int, and the dialog is expected to bring it to the nearest end of 1
// to 65535: -53000 becomes 1 and 70000 becomes 65535.
void TestPreferencesDialog::qlab_port_is_held_in_range_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("shown");

    QTest::newRow("lowest") << 1 << 1;
    QTest::newRow("highest") << 65535 << 65535;
    QTest::newRow("zero") << 0 << 1;
    QTest::newRow("negative") << -53000 << 1;
    QTest::newRow("INT_MIN") << INT_MIN << 1;
    QTest::newRow("above the range") << 70000 << 65535;
    QTest::newRow("INT_MAX") << INT_MAX << 65535;
}

void TestPreferencesDialog::qlab_port_is_held_in_range()
{
    QFETCH(int, stored);
    QFETCH(int, shown);

    IntegrationSettings settings;
    settings.qlab_port = stored;
    auto dialog = open_dialog(settings);
    QCOMPARE(dialog->qlab_port->value(), shown);

    // Saved as shown when the operator presses Save.
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    // QLab is off in these settings, so this also shows that the port is returned for an input
    // that is switched off.
    QCOMPARE(press_save(*dialog).size(), 0);
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(dialog->values().qlab_port, shown);
}

// A null label means that the field has no label of its own in the form, as for a check box that
// carries its text itself.
void TestPreferencesDialog::fields_sit_in_their_groups_data()
{
    // The row tag names the field.
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("label");

    const QString qlab = QStringLiteral("QLab");
    const QString eos = QStringLiteral("ETC Eos");
    QTest::newRow("qlab_enabled") << qlab << QString();
    QTest::newRow("qlab_ip") << qlab << QStringLiteral("IP Address");
    QTest::newRow("qlab_port") << qlab << QStringLiteral("OSC Port");
    QTest::newRow("eos_enabled") << eos << QString();
    QTest::newRow("eos_ip") << eos << QStringLiteral("Host IP");
    QTest::newRow("eos_include_list") << eos << QString();
    QTest::newRow("email_distribution") << QStringLiteral("Email Distribution") << QString();
    const QString web = QStringLiteral("Web view");
    QTest::newRow("web_view_enabled") << web << QString();
    QTest::newRow("web_view_port") << web << QStringLiteral("Port");
}

void TestPreferencesDialog::fields_sit_in_their_groups()
{
    QFETCH(QString, group);
    QFETCH(QString, label);
    // The tag doubles as the key into the table below, so a row's name has to match a field there
    // exactly.
    const QString field = QString::fromLatin1(QTest::currentDataTag());

    PreferencesDialog dialog(IntegrationSettings{}, DEFAULT_OSC_PORT);
    const QHash<QString, QWidget *> fields{{"qlab_enabled", dialog.qlab_enabled},
                                           {"qlab_ip", dialog.qlab_ip},
                                           {"qlab_port", dialog.qlab_port},
                                           {"eos_enabled", dialog.eos_enabled},
                                           {"eos_ip", dialog.eos_ip},
                                           {"eos_include_list", dialog.eos_include_list},
                                           {"email_distribution", dialog.email_distribution},
                                           {"web_view_enabled", dialog.web_view_enabled},
                                           {"web_view_port", dialog.web_view_port}};
    QWidget *widget = fields.value(field);
    // A tag missing from the table gives a null pointer and stops the test here, before it is
    // used.
    QVERIFY(widget);

    // Looks at the direct parent, so a field wrapped in another widget inside the group would fail
    // this test.
    auto *box = qobject_cast<QGroupBox *>(widget->parentWidget());
    QVERIFY(box);
    QCOMPARE(box->title(), group);
    auto *form = qobject_cast<QFormLayout *>(box->layout());
    // The group's layout is either the form itself or a layout with the form nested somewhere
    // inside it.
    if (!form && box->layout())
        form = box->layout()->findChild<QFormLayout *>();
    if (form) {
        auto *row_label = qobject_cast<QLabel *>(form->labelForField(widget));
        // A field that spans its row has no label widget, which is treated as an empty text and so
        // equals the null label of the data row.
        QCOMPARE(row_label ? row_label->text() : QString(), label);
    } else {
        // A group without a form cannot label its field, so the row must not ask for a label.
        QVERIFY(label.isNull());
    }
}

void TestPreferencesDialog::enabled_state_follows_the_boxes_data()
{
    QTest::addColumn<bool>("qlab_on");
    QTest::addColumn<bool>("eos_on");

    QTest::newRow("both off") << false << false;
    QTest::newRow("QLab on") << true << false;
    QTest::newRow("Eos on") << false << true;
    QTest::newRow("both on") << true << true;
}

void TestPreferencesDialog::enabled_state_follows_the_boxes()
{
    QFETCH(bool, qlab_on);
    QFETCH(bool, eos_on);

    IntegrationSettings settings = show_settings();
    settings.qlab_enabled = qlab_on;
    settings.eos_enabled = eos_on;
    auto dialog = open_dialog(settings);

    // A failed QCOMPARE in here leaves only the lambda; the test is marked as failed but goes on
    // to the next step.
    const auto check = [&](bool qlab, bool eos) {
        QCOMPARE(dialog->qlab_ip->isEnabled(), qlab);
        QCOMPARE(dialog->qlab_port->isEnabled(), qlab);
        QCOMPARE(dialog->eos_ip->isEnabled(), eos);
        QCOMPARE(dialog->eos_include_list->isEnabled(), eos);
        // These four stay usable whatever the two inputs are set to, or an input could never be
        // switched on again.
        QVERIFY(dialog->running_only->isEnabled());
        QVERIFY(dialog->qlab_enabled->isEnabled());
        QVERIFY(dialog->eos_enabled->isEnabled());
        QVERIFY(dialog->email_distribution->isEnabled());
        // A disabled field keeps what it holds.
        QCOMPARE(dialog->qlab_ip->text(), settings.qlab_ip);
        QCOMPARE(dialog->qlab_port->value(), settings.qlab_port);
        QCOMPARE(dialog->eos_ip->text(), settings.eos_ip);
        QCOMPARE(dialog->eos_include_list->isChecked(), settings.eos_include_cue_list);
    };

    check(qlab_on, eos_on);
    // The boxes are worked by keyboard first and by click() afterwards. Starting from QLab on and
    // Eos off, the states run on/off, off/off, off/on and back to on/off, so each input is seen to
    // act without touching the other.
    QTest::keyClick(dialog->qlab_enabled, Qt::Key_Space);
    check(!qlab_on, eos_on);
    QTest::keyClick(dialog->eos_enabled, Qt::Key_Space);
    check(!qlab_on, !eos_on);
    dialog->qlab_enabled->click();
    dialog->eos_enabled->click();
    check(qlab_on, eos_on);
}

void TestPreferencesDialog::values_read_the_widgets_as_they_stand()
{
    // A loaded record comes back unchanged.
    auto dialog = open_dialog(show_settings());
    // A full round trip: loading and reading back must lose nothing, including the capitals in the
    // second address.
    QCOMPARE(dialog->values(), show_settings());

    dialog->running_only->setChecked(true);
    dialog->qlab_enabled->setChecked(false);
    // From here on the fields hold text that Save would refuse; values() only reads and tidies, it
    // does not check.
    dialog->qlab_ip->setText(QStringLiteral("  not an address \t"));
    dialog->qlab_port->setValue(12345);
    dialog->eos_ip->setText(QStringLiteral(" 10.1.1.1 "));
    dialog->eos_include_list->setChecked(false);
    dialog->email_distribution->setPlainText(
        QStringLiteral("a@x.io, b@y.io;\n\n  A@X.IO \nnot-an-address\n"));

    // Built from the defaults rather than from show_settings(), so every field that differs from a
    // default has to be named here.
    IntegrationSettings expected;
    expected.qlab_enabled = false;
    expected.eos_enabled = true;
    expected.auto_markers_running_only = true;
    expected.qlab_ip = QStringLiteral("not an address"); // disabled, returned trimmed
    expected.qlab_port = 12345;                          // disabled, returned
    expected.eos_ip = QStringLiteral("10.1.1.1");
    expected.eos_include_cue_list = false;
    expected.email_distribution = {QStringLiteral("a@x.io"), QStringLiteral("b@y.io"),
                                   QStringLiteral("not-an-address")};
    QCOMPARE(dialog->values(), expected);
}

// Each row has at least one fault and names the single warning expected for it. Where a row holds
// several faults, it fixes which of them is reported.
void TestPreferencesDialog::save_refuses_invalid_input_data()
{
    Typed::add_columns();
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    const QString ok_ip = QStringLiteral("10.0.0.1");
    const QString none;
    // clang-format off
    //                                   QLab on, IP          Eos on, IP            recipients
    QTest::newRow("QLab IP empty")
        << true  << none          << false << none         << none << QLAB_TITLE << QLAB_TEXT;
    QTest::newRow("QLab IP three parts")
        << true  << "10.0.0"      << false << none         << none << QLAB_TITLE << QLAB_TEXT;
    // Outside the feedback targets a host name is not enough: the QLab field takes a numeric IPv4
    // address.
    QTest::newRow("QLab host name")
        << true  << "qlab.local"  << true  << ok_ip        << none << QLAB_TITLE << QLAB_TEXT;
    QTest::newRow("Eos IP empty")
        << false << none          << true  << none         << none << EOS_TITLE << EOS_TEXT;
    // The last part has a leading zero, and it is refused even though 010 would still be in range
    // as a number.
    QTest::newRow("Eos IP leading zero")
        << true  << ok_ip         << true  << "10.0.0.010" << none << EOS_TITLE << EOS_TEXT;
    // Both fields are wrong, 256 being out of range, but the second is not mentioned until the
    // first is corrected.
    QTest::newRow("both IPs invalid: QLab only")
        << true  << "256.1.1.1"   << true  << "x"          << none << QLAB_TITLE << QLAB_TEXT;
    QTest::newRow("bad IP reported before a bad address")
        << false << none          << true  << "eos"        << "nope" << EOS_TITLE << EOS_TEXT;
    // The first line passes once its outer spaces are trimmed; the space inside the second one is
    // what fails.
    QTest::newRow("space inside an address")
        << false << none << false << none << " ok@x.io \ns m@theatre.org"
        << EMAIL_TITLE << email_text("s m@theatre.org");
    // A space does not separate addresses, so the whole line is taken as one address and quoted as
    // such.
    QTest::newRow("two addresses on one line")
        << false << none << false << none << "a@x.io b@y.io"
        << EMAIL_TITLE << email_text("a@x.io b@y.io");
    QTest::newRow("no dot after the at")
        << false << none << false << none << "sm@theatre"
        << EMAIL_TITLE << email_text("sm@theatre");
    QTest::newRow("dot right after the at")
        << false << none << false << none << "sm@.org"
        << EMAIL_TITLE << email_text("sm@.org");
    QTest::newRow("dot only at the end")
        << false << none << false << none << "sm@theatre."
        << EMAIL_TITLE << email_text("sm@theatre.");
    QTest::newRow("two at signs")
        << false << none << false << none << "sm@x@theatre.org"
        << EMAIL_TITLE << email_text("sm@x@theatre.org");
    QTest::newRow("first failing address in list order, duplicate named once")
        << false << none << false << none << "ok@x.io;Bad\nBAD,worse@;bad"
        << EMAIL_TITLE << email_text("Bad");
    // clang-format on
}

void TestPreferencesDialog::save_refuses_invalid_input()
{
    const Typed typed = Typed::fetch();
    QFETCH(QString, title);
    QFETCH(QString, text);

    // The dialog starts from the defaults, so the faults come from the typed row alone.
    auto dialog = open_dialog(IntegrationSettings{});
    typed.type_into(*dialog);
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    QSignalSpy finished(dialog.get(), &QDialog::finished);

    const QList<BoxCatcher::Shown> shown = press_save(*dialog);

    // Exactly one box, which also makes constFirst() below valid.
    QCOMPARE(shown.size(), 1);
    const BoxCatcher::Shown &box = shown.constFirst();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // The warning belongs to the dialog itself, not to the window behind it.
    QCOMPARE(box.parent, dialog.get());

    // Nothing accepted; the dialog stays open with every field as typed.
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(finished.count(), 0);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->qlab_enabled->isChecked(), typed.qlab_on);
    QCOMPARE(dialog->qlab_ip->text(), typed.qlab_ip);
    QCOMPARE(dialog->eos_enabled->isChecked(), typed.eos_on);
    QCOMPARE(dialog->eos_ip->text(), typed.eos_ip);
    // Compared with the raw text: a refused Save must not put the trimmed or de-duplicated list
    // back into the field.
    QCOMPARE(dialog->email_distribution->toPlainText(), typed.recipients);
}

// All three checks fail at the start. Each press reports the next fault in the fixed order, QLab,
// Eos, email, and the one corrected before it no longer shows up.
void TestPreferencesDialog::save_reports_one_failure_at_a_time()
{
    IntegrationSettings settings;
    settings.qlab_enabled = true;
    settings.qlab_ip = QStringLiteral("qlab");
    settings.eos_enabled = true;
    settings.eos_ip = QStringLiteral("10.0.0");
    settings.email_distribution = {QStringLiteral("crew")};
    auto dialog = open_dialog(settings);
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);

    // Reduces the boxes to their titles, so one comparison covers both how many there were and
    // which.
    const auto titles = [](const QList<BoxCatcher::Shown> &shown) {
        QStringList result;
        for (const BoxCatcher::Shown &box : shown)
            result.append(box.title);
        return result;
    };
    QCOMPARE(titles(press_save(*dialog)), QStringList{QLAB_TITLE});
    dialog->qlab_ip->setText(QStringLiteral("10.0.0.5"));
    QCOMPARE(titles(press_save(*dialog)), QStringList{EOS_TITLE});
    dialog->eos_ip->setText(QStringLiteral("10.0.0.6"));
    QCOMPARE(titles(press_save(*dialog)), QStringList{EMAIL_TITLE});
    // Three refused presses must leave the count at zero; only the fourth, with everything
    // corrected, accepts.
    QCOMPARE(accepted.count(), 0);
    dialog->email_distribution->setPlainText(QStringLiteral("crew@theatre.org"));
    QCOMPARE(titles(press_save(*dialog)), QStringList());
    QCOMPARE(accepted.count(), 1);
}

// The first five columns are what is typed, the last three what values() has to return for it.
void TestPreferencesDialog::save_accepts_valid_input_data()
{
    Typed::add_columns();
    QTest::addColumn<QString>("stored_qlab_ip");
    QTest::addColumn<QString>("stored_eos_ip");
    QTest::addColumn<QStringList>("stored_recipients");

    const QString none;
    // clang-format off
    //                                   QLab on, IP                Eos on, IP         recipients
    QTest::newRow("nothing enabled, nothing typed")
        << false << none               << false << none        << none
        << none << none << QStringList();
    // An input that is off may hold anything, but its text is still trimmed before it is stored.
    QTest::newRow("QLab off: invalid IP not checked, stored trimmed")
        << false << " qlab.local "     << false << none        << none
        << "qlab.local" << none << QStringList();
    QTest::newRow("Eos off: invalid IP not checked")
        << false << none               << false << "10.0"      << none
        << none << "10.0" << QStringList();
    QTest::newRow("IPs with spaces around")
        << true  << "  192.168.1.20\t" << true  << " 0.0.0.0 " << none
        << "192.168.1.20" << "0.0.0.0" << QStringList();
    QTest::newRow("broadcast address")
        << true  << "255.255.255.255"  << false << none        << none
        << "255.255.255.255" << none << QStringList();
    // Nothing is left after splitting and trimming, so the list is empty, and an empty list is
    // valid.
    QTest::newRow("only separators and spaces")
        << false << none               << false << none        << " ,;\n\n ; , \n"
        << none << none << QStringList();
    // The upper-case repeat of the first address is dropped; the first spelling and the order of
    // entry are kept.
    QTest::newRow("addresses trimmed, split alike, de-duplicated")
        << false << none               << false << none
        << "  sm@theatre.org \n\n\nCrew@x.io,;SM@THEATRE.ORG;b@y.io"
        << none << none << QStringList{"sm@theatre.org", "Crew@x.io", "b@y.io"};
    // clang-format on
}

void TestPreferencesDialog::save_accepts_valid_input()
{
    const Typed typed = Typed::fetch();
    QFETCH(QString, stored_qlab_ip);
    QFETCH(QString, stored_eos_ip);
    QFETCH(QStringList, stored_recipients);

    auto dialog = open_dialog(IntegrationSettings{});
    typed.type_into(*dialog);
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    QSignalSpy rejected(dialog.get(), &QDialog::rejected);
    QSignalSpy finished(dialog.get(), &QDialog::finished);

    QCOMPARE(press_save(*dialog).size(), 0);
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(rejected.count(), 0);
    // Once and not twice: accepting must not be followed by a second close that would report
    // another result.
    QCOMPARE(finished.count(), 1);
    // The outer list holds the signals caught, the inner one their arguments; the first argument
    // of finished() is the result code.
    QCOMPARE(finished.constFirst().constFirst().toInt(), int(QDialog::Accepted));
    QVERIFY(!dialog->isVisible());

    // The closed dialog still answers with what was saved.
    const IntegrationSettings values = dialog->values();
    QCOMPARE(values.qlab_enabled, typed.qlab_on);
    QCOMPARE(values.eos_enabled, typed.eos_on);
    QCOMPARE(values.qlab_ip, stored_qlab_ip);
    QCOMPARE(values.eos_ip, stored_eos_ip);
    QCOMPARE(values.email_distribution, stored_recipients);
}

void TestPreferencesDialog::cancel_escape_and_close_reject_data()
{
    // The number picks a branch of the switch in the test; 2 is the one that its default branch
    // handles.
    QTest::addColumn<int>("way");
    QTest::newRow("Cancel button") << 0;
    QTest::newRow("Escape key") << 1;
    QTest::newRow("window close") << 2;
}

void TestPreferencesDialog::cancel_escape_and_close_reject()
{
    QFETCH(int, way);

    IntegrationSettings settings;
    settings.eos_enabled = true;
    settings.eos_ip = QStringLiteral("10.0.0.40");
    auto dialog = open_dialog(settings);
    // Edits that Save would refuse: rejecting runs no check.
    dialog->eos_ip->setText(QStringLiteral("not valid"));
    dialog->email_distribution->setPlainText(QStringLiteral("nope"));
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    QSignalSpy rejected(dialog.get(), &QDialog::rejected);
    QSignalSpy finished(dialog.get(), &QDialog::finished);

    // Has to live until the events have been processed, otherwise a warning opened late would go
    // unnoticed.
    BoxCatcher catcher;
    switch (way) {
    case 0:
        QTest::mouseClick(dialog_button(*dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
        break;
    case 1:
        // The key is sent to a text field, where an operator's focus would be, and has to reach
        // the dialog from there.
        QTest::keyClick(dialog->eos_ip, Qt::Key_Escape);
        break;
    default:
        // close() returns false if the dialog refuses to go, which would leave the signal counts
        // below without meaning.
        QVERIFY(dialog->close());
        break;
    }
    QCoreApplication::processEvents();

    QCOMPARE(catcher.shown.size(), 0);
    QCOMPARE(accepted.count(), 0);
    // All three ways have to end in one rejection each; closing the window must not count as
    // leaving without a result.
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.constFirst().constFirst().toInt(), int(QDialog::Rejected));
    QVERIFY(!dialog->isVisible());
}

void TestPreferencesDialog::eos_tooltip_names_the_receive_port_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("default") << DEFAULT_OSC_PORT;
    QTest::newRow("lowest") << 1;
    QTest::newRow("highest") << 65535;
    QTest::newRow("other") << 8000;
}

// The port comes in through the constructor and is neither checked nor editable here, so the
// tooltip is where the operator reads it.
void TestPreferencesDialog::eos_tooltip_names_the_receive_port()
{
    QFETCH(int, port);

    PreferencesDialog dialog(IntegrationSettings{}, port);
    QCOMPARE(dialog.receive_port, port);
    // The number is expected as plain digits, 65535 and not 65,535, whatever the locale.
    QCOMPARE(dialog.eos_enabled->toolTip(),
             QStringLiteral("Eos: Setup \u2192 System \u2192 Show Control \u2192 OSC. Enable OSC "
                            "TX, set TX IP to this computer and TX port to ") +
                 QString::number(port) +
                 QStringLiteral(". Also enable UDP Strings & OSC for the active network "
                                "interface in ECU."));
}

void TestPreferencesDialog::window_is_modeless_and_fixed_in_size()
{
    // Declared before the dialog so that it is destroyed after it; the dialog is its child but is
    // owned by the unique_ptr.
    QMainWindow main_window;
    main_window.show();
    auto dialog = open_dialog(show_settings(), DEFAULT_OSC_PORT, &main_window);

    QCOMPARE(dialog->windowTitle(), QStringLiteral("Corvane Preferences"));
    QVERIFY(!dialog->isModal());
    // Checked beside isModal() because a dialog can also block its parent's windows alone, and the
    // main window must stay usable while this one is open.
    QCOMPARE(dialog->windowModality(), Qt::NonModal);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(!dialog->isSizeGripEnabled());
    QCOMPARE(dialog->parentWidget(), &main_window);

    // One column 440 px wide, opened on the cue inputs' page.
    QCOMPARE(dialog->width(), 440);
    QCOMPARE(dialog->pages->currentIndex(), 0);
    // Equal minimum and maximum are what fix the width; the same holds for the height further
    // down, which follows the size hint instead of a number.
    QCOMPARE(dialog->minimumWidth(), dialog->width());
    QCOMPARE(dialog->maximumWidth(), dialog->width());
    QCOMPARE(dialog->height(), dialog->sizeHint().height());
    QCOMPARE(dialog->minimumHeight(), dialog->height());
    QCOMPARE(dialog->maximumHeight(), dialog->height());
    const QSize fixed = dialog->size();
    // resize() is held between the minimum and maximum size, so asking for 900 x 900 must change
    // nothing.
    dialog->resize(900, 900);
    QCOMPARE(dialog->size(), fixed);

    QCOMPARE(dialog->email_distribution->height(), 82);
}

// Disabled fields have a slightly darker fill than enabled ones. The first column says which
// widget is grabbed and has to match a name in the test's branches.
void TestPreferencesDialog::sheet_colours_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("dialog background") << "dialog" << QColor(0x10, 0x13, 0x14);
    QTest::newRow("disabled QLab IP") << "qlab_ip" << QColor(0x11, 0x14, 0x15);
    QTest::newRow("disabled QLab port") << "qlab_port" << QColor(0x11, 0x14, 0x15);
    QTest::newRow("enabled Eos IP") << "eos_ip" << QColor(0x15, 0x19, 0x1a);
    QTest::newRow("recipient box") << "email_distribution" << QColor(0x15, 0x19, 0x1a);
}

void TestPreferencesDialog::sheet_colours()
{
    QFETCH(QString, where);
    QFETCH(QColor, colour);

    // As in the program: the main window's sheet sits above the dialog's.
    QMainWindow main_window;
    main_window.setStyleSheet(main_window_style_sheet());
    main_window.show();
    IntegrationSettings settings;
    // With Eos on and QLab left off, one dialog shows both enabled and disabled fields.
    settings.eos_enabled = true;
    auto dialog = open_dialog(settings, DEFAULT_OSC_PORT, &main_window);
    // The rows for disabled colours would compare the wrong state if the default ever switched
    // QLab on.
    QVERIFY(!dialog->qlab_ip->isEnabled());

    QWidget *widget = nullptr;
    QPoint point;
    if (where == QLatin1String("dialog")) {
        widget = dialog.get();
        point = QPoint(4, 4); // inside the 18 px margin
    } else if (where == QLatin1String("qlab_port")) {
        widget = dialog->qlab_port;
        point = QPoint(widget->width() / 2, widget->height() / 2);
    } else {
        // The casts give the branches a common type, since pointers to different widget classes do
        // not convert to one another.
        widget = where == QLatin1String("qlab_ip")  ? static_cast<QWidget *>(dialog->qlab_ip)
                 : where == QLatin1String("eos_ip") ? static_cast<QWidget *>(dialog->eos_ip)
                                                    : dialog->email_distribution;
        point = QPoint(widget->width() - 8, widget->height() - 8); // clear of any text
    }
    // grab() draws the widget with its style sheet into an image, so the colour is the one painted
    // and not merely the one set.
    const QImage image = widget->grab().toImage();
    // Comparing names gives a readable "#rrggbb" on a failure and leaves the alpha channel out.
    QCOMPARE(image.pixelColor(point).name(), colour.name());
}

void TestPreferencesDialog::warning_box_takes_the_message_box_background()
{
    QMainWindow main_window;
    main_window.setStyleSheet(main_window_style_sheet());
    main_window.show();
    IntegrationSettings settings;
    // One bad address is enough to make Save open the warning whose background is wanted.
    settings.email_distribution = {QStringLiteral("nope")};
    auto dialog = open_dialog(settings, DEFAULT_OSC_PORT, &main_window);

    const QList<BoxCatcher::Shown> shown = press_save(*dialog);
    QCOMPARE(shown.size(), 1);
    // The QDialog rule matches the box too; the later QMessageBox rule wins.
    QCOMPARE(shown.constFirst().background.name(), QColor(0x17, 0x1a, 0x1b).name());
}

void TestPreferencesDialog::disabled_check_boxes_are_dimmed()
{
    auto dialog = open_dialog(IntegrationSettings{}); // Eos off: its list box is disabled
    QVERIFY(!dialog->eos_include_list->isEnabled());
    // One palette holds the colours for all states, so both can be read while the box is disabled.
    const QPalette palette = dialog->eos_include_list->palette();
    QCOMPARE(palette.color(QPalette::Disabled, QPalette::WindowText).name(),
             QStringLiteral("#68716f")); // as a disabled field's text
    QCOMPARE(palette.color(QPalette::Active, QPalette::WindowText).name(),
             QStringLiteral("#c1c8c5"));
    // What the operator sees: the box looks different once Eos is enabled.
    const QImage off = dialog->eos_include_list->grab().toImage();
    dialog->eos_enabled->setChecked(true);
    QVERIFY(dialog->eos_include_list->isEnabled());
    // Guards against a palette that is set correctly but not used when drawing: the two images
    // must differ.
    QVERIFY(dialog->eos_include_list->grab().toImage() != off);
}

// The web view's two listening choices read like the check boxes beside them,
// and dim with them while the view is off.
void TestPreferencesDialog::radio_buttons_read_like_check_boxes()
{
    // The web view is off here, but the palette holds the active and the disabled colour at once,
    // so it need not be switched on.
    auto dialog = open_dialog(IntegrationSettings{});
    for (QRadioButton *radio : {dialog->web_view_all_interfaces, dialog->web_view_this_machine}) {
        const QPalette palette = radio->palette();
        QCOMPARE(palette.color(QPalette::Active, QPalette::WindowText).name(),
                 QStringLiteral("#c1c8c5"));
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::WindowText).name(),
                 QStringLiteral("#68716f"));
    }
}

void TestPreferencesDialog::ports_have_no_empty_step_buttons_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("QLab port") << "qlab";
    QTest::newRow("web view port") << "web";
}

void TestPreferencesDialog::ports_have_no_empty_step_buttons()
{
    QFETCH(QString, which);
    IntegrationSettings settings;
    settings.qlab_enabled = true;
    NetworkSettings network;
    network.web_view.enabled = true;
    // Built directly, since open_dialog() takes no network settings and the web view has to be on
    // for its port to accept keys.
    auto dialog = std::make_unique<PreferencesDialog>(settings, DEFAULT_OSC_PORT, nullptr, network);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QSpinBox *port = which == QLatin1String("qlab") ? dialog->qlab_port : dialog->web_view_port;
    // Each port is on a page of its own tab. Only the current page is visible, and a hidden field
    // has no settled layout and cannot take the focus.
    dialog->pages->setCurrentWidget(page_of(*dialog, port));
    // The text field takes the whole box: no room is left for buttons that
    // the style would draw as empty squares.
    const auto *field = port->findChild<QLineEdit *>();
    QVERIFY(field);
    // At most 10 px may lie between the end of the field and the edge of the box, which leaves
    // room for padding and a border but not for buttons.
    QVERIFY2(port->width() - field->geometry().right() <= 10,
             qPrintable(QStringLiteral("box %1, field ends at %2")
                            .arg(port->width())
                            .arg(field->geometry().right())));
    // The keyboard still steps the port.
    port->setFocus();
    // One step up gives 53001 and two steps down give 52999, so both directions are seen to move
    // by one.
    port->setValue(53000);
    QTest::keyClick(port, Qt::Key_Up);
    QCOMPARE(port->value(), 53001);
    QTest::keyClick(port, Qt::Key_Down);
    QTest::keyClick(port, Qt::Key_Down);
    QCOMPARE(port->value(), 52999);
}

void TestPreferencesDialog::feedback_group_loads_and_returns_its_values()
{
    NetworkSettings network;
    network.web_view.port = 8123; // not this group's: passed through as opened
    network.feedback.enabled = true;
    network.feedback.targets = {QStringLiteral("10.0.0.5:9000"),
                                QStringLiteral("deck.local:53010")};
    PreferencesDialog dialog(show_settings(), DEFAULT_OSC_PORT, nullptr, network);
    QCOMPARE(dialog.feedback_group->title(), QStringLiteral("OSC feedback"));
    QVERIFY(dialog.feedback_enabled->isChecked());
    QCOMPARE(dialog.feedback_targets->toPlainText(),
             QStringLiteral("10.0.0.5:9000\ndeck.local:53010"));
    QVERIFY(dialog.feedback_targets->isEnabled());
    // Nothing was edited, so the whole record has to come back, including the web view port that
    // belongs to another group.
    QCOMPARE(dialog.network_values(), network);

    // Four lines, of which three are blank or hold only white space: one trimmed target remains.
    dialog.feedback_targets->setPlainText(QStringLiteral("  10.0.0.6:9001 \n\n\t\n"));
    // Switching off disables the list, but its lines are still returned, so the targets are not
    // lost while feedback is off.
    dialog.feedback_enabled->setChecked(false);
    QVERIFY(!dialog.feedback_targets->isEnabled());
    const NetworkSettings changed = dialog.network_values();
    QCOMPARE(changed.feedback.enabled, false);
    QCOMPARE(changed.feedback.targets, QStringList{QStringLiteral("10.0.0.6:9001")});
    QCOMPARE(changed.web_view, network.web_view);

    // The status is shown word for word, and it can be set while feedback is switched off.
    dialog.set_feedback_status(QStringLiteral("Unreachable: 10.0.0.6:9001 (port unreachable)"));
    QCOMPARE(dialog.feedback_status->text(),
             QStringLiteral("Unreachable: 10.0.0.6:9001 (port unreachable)"));
}

void TestPreferencesDialog::feedback_save_names_the_first_bad_target_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("targets");
    QTest::addColumn<QString>("bad_line"); // empty: Save passes

    // Covers both ends of the port range, 1 and 65535, as well as outer spaces and host names.
    QTest::newRow("good lines") << true << "10.0.0.5:9000\n  deck-2.local:1 \nhost:65535"
                                << "";
    // Feedback may be on with no target at all; an empty list has no bad line.
    QTest::newRow("no targets") << true << ""
                                << "";
    // The second and the third line are both wrong, and the earlier one is named.
    QTest::newRow("port 0") << true << "10.0.0.5:9000\n10.0.0.6:0\nx:y"
                            << "10.0.0.6:0";
    QTest::newRow("port too large") << true << "10.0.0.5:65536"
                                    << "10.0.0.5:65536";
    QTest::newRow("no port") << true << "10.0.0.5"
                             << "10.0.0.5";
    // Four numeric parts are taken as an address, so 256 fails instead of passing as a host name.
    QTest::newRow("bad address") << true << "10.0.0.256:9000"
                                 << "10.0.0.256:9000";
    QTest::newRow("space in the name") << true << "my deck:9000"
                                       << "my deck:9000";
    // After the address a line may carry options separated by spaces; a comma inside one separates
    // group names and does not end the target.
    QTest::newRow("options") << true
                             << "10.0.0.5:9000 groups=rows,values prefix=/deck1\nx:1 groups=all"
                             << "";
    // A wrong option fails its whole line, and the warning quotes the line with the option in it.
    QTest::newRow("an unknown group") << true << "10.0.0.5:9000\n10.0.0.6:9000 groups=cues"
                                      << "10.0.0.6:9000 groups=cues";
    // With feedback off the lines are not checked, just as an IP address is not for an input that
    // is off.
    QTest::newRow("off: not checked") << false << "nonsense"
                                      << "";
}

// The address checks of the cue inputs and the recipients come first.
void TestPreferencesDialog::feedback_check_comes_after_the_others()
{
    // Two faults are set up at once. The recipients' warning comes first, and the feedback warning
    // appears only after that list has been corrected.
    auto dialog = open_dialog(show_settings());
    dialog->email_distribution->setPlainText(QStringLiteral("not-an-address"));
    dialog->feedback_enabled->setChecked(true);
    dialog->feedback_targets->setPlainText(QStringLiteral("bad"));
    QList<BoxCatcher::Shown> shown = press_save(*dialog);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, EMAIL_TITLE);
    dialog->email_distribution->setPlainText(QStringLiteral("sm@theatre.org"));
    shown = press_save(*dialog);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QStringLiteral("Invalid Feedback Target"));
}

void TestPreferencesDialog::feedback_save_names_the_first_bad_target()
{
    QFETCH(bool, enabled);
    QFETCH(QString, targets);
    QFETCH(QString, bad_line);
    auto dialog = open_dialog(show_settings());
    dialog->feedback_enabled->setChecked(enabled);
    dialog->feedback_targets->setPlainText(targets);
    // Nothing follows this call, so a failure inside the helper needs no extra check here.
    check_save_names_bad_line(*dialog, QStringLiteral("Invalid Feedback Target"), bad_line);
}

// The rows cover both ends of the port range and both listening choices, each with values that
// differ from the defaults somewhere except in the first row.
void TestPreferencesDialog::web_view_group_loads_and_returns_its_settings_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("all_interfaces");
    QTest::newRow("defaults") << false << DEFAULT_WEB_VIEW_PORT << true;
    QTest::newRow("on, this machine only") << true << 8080 << false;
    QTest::newRow("lowest port") << true << 1 << true;
    QTest::newRow("highest port") << true << 65535 << false;
}

void TestPreferencesDialog::web_view_group_loads_and_returns_its_settings()
{
    QFETCH(bool, enabled);
    QFETCH(int, port);
    QFETCH(bool, all_interfaces);
    NetworkSettings network;
    network.web_view = WebViewSettings{enabled, port, all_interfaces};
    // Feedback is filled in as well, so the comparisons of the whole record show that this group
    // does not disturb it.
    network.feedback.enabled = true;
    network.feedback.targets = {QStringLiteral("10.0.0.5:9000")};
    PreferencesDialog dialog(IntegrationSettings{}, DEFAULT_OSC_PORT, nullptr, network);

    QCOMPARE(dialog.web_view_enabled->isChecked(), enabled);
    QCOMPARE(dialog.web_view_port->value(), port);
    QCOMPARE(dialog.web_view_all_interfaces->isChecked(), all_interfaces);
    // The two radio buttons have to be opposites; one setting decides both.
    QCOMPARE(dialog.web_view_this_machine->isChecked(), !all_interfaces);
    QCOMPARE(dialog.web_view_port->isEnabled(), enabled);
    QCOMPARE(dialog.web_view_all_interfaces->isEnabled(), enabled);
    QCOMPARE(dialog.network_values(), network);

    // The widgets as they stand, the feedback as it came.
    dialog.web_view_enabled->setChecked(!enabled);
    // Picks a port that differs from the row's own, so the change can be seen: the 8080 row moves
    // to 8081 and the others to 8080.
    dialog.web_view_port->setValue(port == 8080 ? 8081 : 8080);
    (all_interfaces ? dialog.web_view_this_machine : dialog.web_view_all_interfaces)
        ->setChecked(true);
    // Starting from a copy means that any difference outside the web view makes the comparison
    // fail.
    NetworkSettings changed = network;
    changed.web_view = WebViewSettings{!enabled, port == 8080 ? 8081 : 8080, !all_interfaces};
    QCOMPARE(dialog.network_values(), changed);
    // The port field has to follow the switch when it is clicked, not just when the dialog is
    // built.
    QCOMPARE(dialog.web_view_port->isEnabled(), !enabled);
}

void TestPreferencesDialog::web_view_status_is_shown_data()
{
    using State = WebViewStatus::State;
    // The state is passed as an int and cast back in the test, so the enum needs no meta-type
    // declaration here.
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("all_interfaces");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("shows_address");

    QTest::newRow("off") << int(State::Off) << true << "The web view is off." << false;
    // The port is written out here while the test sets DEFAULT_WEB_VIEW_PORT, so these texts have
    // to change with that constant.
    QTest::newRow("starting") << int(State::Starting) << true
                              << "Starting the web view on port 53080\u2026" << false;
    QTest::newRow("running for the network")
        << int(State::Running) << true
        << "Open this address on any screen of the show network:" << true;
    QTest::newRow("running for this machine")
        << int(State::Running) << false
        << "Open this address in a browser on this computer:" << true;
    // For this state the text is handed in as the error and has to come out unchanged; for the
    // others the dialog composes it.
    QTest::newRow("failed") << int(State::Failed) << true
                            << "Port 53080 is already in use by another program. Choose another "
                               "port."
                            << false;
}

void TestPreferencesDialog::web_view_status_is_shown()
{
    QFETCH(int, state);
    QFETCH(bool, all_interfaces);
    QFETCH(QString, message);
    QFETCH(bool, shows_address);
    auto dialog = open_dialog(IntegrationSettings{});
    // Taken before any status is set, as the yardstick for the size check after the message,
    // address and code are filled in.
    const QSize size = dialog->size();

    WebViewStatus status;
    status.state = static_cast<WebViewStatus::State>(state);
    status.port = DEFAULT_WEB_VIEW_PORT;
    status.all_interfaces = all_interfaces;
    // An address exists only while the view is running; in the other rows the field must be empty
    // and no QR code may be shown.
    if (status.state == WebViewStatus::State::Running)
        status.address = QStringLiteral("http://192.168.1.20:53080/");
    if (status.state == WebViewStatus::State::Failed)
        status.error = message;
    dialog->set_web_view_status(status);

    QCOMPARE(dialog->web_view_message->text(), message);
    QCOMPARE(dialog->web_view_address->text(),
             shows_address ? QStringLiteral("http://192.168.1.20:53080/") : QString());
    QCOMPARE(!dialog->web_view_qr_code->pixmap().isNull(), shows_address);
    // The dialog keeps its size whatever it shows.
    QCOMPARE(dialog->size(), size);

    // And goes back to nothing when the view stops.
    dialog->set_web_view_status(WebViewStatus{});
    QVERIFY(dialog->web_view_qr_code->pixmap().isNull());
    QVERIFY(dialog->web_view_address->text().isEmpty());
}

// The cue inputs' page as it always stood; what came later on pages of its
// own, none taller than the cue inputs', so the dialog is no larger than
// that page needs.
void TestPreferencesDialog::pages_keep_the_dialog_as_compact_as_the_cue_inputs()
{
    auto dialog = open_dialog(show_settings());
    QTabWidget *pages = dialog->pages;
    // The pages are addressed by index below, so their number and order are checked first.
    QCOMPARE(pages->count(), 4);
    QCOMPARE(pages->tabText(0), QStringLiteral("Cue inputs"));
    QCOMPARE(pages->tabText(1), QStringLiteral("Web view and feedback"));
    QCOMPARE(pages->tabText(2), QStringLiteral("Countdowns"));
    QCOMPARE(pages->tabText(3), QStringLiteral("Backup"));
    const QList<QWidget *> cue_inputs = {dialog->running_only, dialog->qlab_group,
                                         dialog->eos_group, dialog->email_distribution};
    for (QWidget *widget : cue_inputs)
        QCOMPARE(page_of(*dialog, widget), pages->widget(0));
    QCOMPARE(page_of(*dialog, dialog->web_view_group), pages->widget(1));
    QCOMPARE(page_of(*dialog, dialog->feedback_group), pages->widget(1));
    QCOMPARE(page_of(*dialog, dialog->countdown_group), pages->widget(2));
    // Each group is looked up from the widget upwards, so moving one to another page fails here
    // even if the titles still match.
    QCOMPARE(page_of(*dialog, dialog->tracking_group), pages->widget(3));

    // No page wants more height than the cue inputs' page, so the dialog is
    // as tall as that page makes it.
    const int cue_height = pages->widget(0)->sizeHint().height();
    QVERIFY(pages->widget(0)->height() >= cue_height);
    // The tab widget is as tall as its tallest page, so one page that wants more would enlarge the
    // dialog on all of them.
    for (int i = 1; i < pages->count(); ++i) {
        QVERIFY2(pages->widget(i)->sizeHint().height() <= cue_height,
                 qPrintable(QStringLiteral("page %1 wants %2 px, the cue inputs' page %3 px")
                                .arg(i)
                                .arg(pages->widget(i)->sizeHint().height())
                                .arg(cue_height)));
    }
    // The page has to be current before positions on it mean anything; the layout of a page that
    // was never shown may not have been done.
    pages->setCurrentIndex(1);
    for (QWidget *group : {static_cast<QWidget *>(dialog->web_view_group),
                           static_cast<QWidget *>(dialog->feedback_group)}) {
        // Converted to the dialog's coordinates, so that a group pushed out at the edge is found
        // although it still fits its own page.
        const QRect in_dialog(group->mapTo(dialog.get(), QPoint(0, 0)), group->size());
        QVERIFY(dialog->rect().contains(in_dialog));
    }
    // The QR code sits beside the switches, not below them.
    const QRect qr(dialog->web_view_qr_code->mapTo(dialog->web_view_group, QPoint(0, 0)),
                   dialog->web_view_qr_code->size());
    const QRect port(dialog->web_view_port->mapTo(dialog->web_view_group, QPoint(0, 0)),
                     dialog->web_view_port->size());
    // Both rectangles are in the group's coordinates: the code starts to the right of the port
    // field and no lower than its bottom edge.
    QVERIFY(qr.left() > port.right());
    QVERIFY(qr.top() <= port.bottom());
}

void TestPreferencesDialog::countdown_group_loads_and_returns_its_settings()
{
    CountdownSettings countdowns;
    // Stored in seconds but edited in minutes: 1200 s shows as 20.
    countdowns.interval_length_s = 20 * 60;
    countdowns.calls = {{QStringLiteral("Beginners"), 10}, {QStringLiteral("Places"), 0}};
    PreferencesDialog dialog(show_settings(), DEFAULT_OSC_PORT, nullptr, NetworkSettings{},
                             countdowns, QTime(19, 45));
    QCOMPARE(dialog.interval_minutes->value(), 20);
    QVERIFY(dialog.curtain_enabled->isChecked());
    QVERIFY(dialog.curtain_time->isEnabled());
    QCOMPARE(dialog.curtain_time->time(), QTime(19, 45));
    // Each call is written as its minutes followed by its name, and 0 minutes is a valid call.
    QCOMPARE(dialog.calls->toPlainText(), QStringLiteral("10 Beginners\n0 Places"));
    QCOMPARE(dialog.countdown_values(), countdowns);
    QCOMPARE(dialog.curtain_time_value(), std::optional<QTime>(QTime(19, 45)));

    // Off at 0, the curtain switched off, the calls retyped.
    dialog.interval_minutes->setValue(0);
    // The lowest value is shown as a word, which tells the operator that 0 is a choice and not an
    // empty field.
    QCOMPARE(dialog.interval_minutes->text(), QStringLiteral("Off"));
    dialog.curtain_enabled->setChecked(false);
    QVERIFY(!dialog.curtain_time->isEnabled());
    // Outer and doubled spaces and the blank line go. The order is kept as typed and not sorted by
    // minutes.
    dialog.calls->setPlainText(QStringLiteral(" 45  Half \n\n5 Five"));
    CountdownSettings expected;
    expected.interval_length_s = 0;
    expected.calls = {{QStringLiteral("Half"), 45}, {QStringLiteral("Five"), 5}};
    QCOMPARE(dialog.countdown_values(), expected);
    // The time field still holds 19:45, but with its switch off the result is empty.
    QCOMPARE(dialog.curtain_time_value(), std::nullopt);

    // A length in seconds written by hand stays unless the minutes change.
    countdowns.interval_length_s = 90;
    // No curtain time is passed, which has to leave its switch off.
    PreferencesDialog odd(show_settings(), DEFAULT_OSC_PORT, nullptr, NetworkSettings{},
                          countdowns);
    QCOMPARE(odd.countdown_values().interval_length_s, 90);
    QVERIFY(!odd.curtain_enabled->isChecked());
    QCOMPARE(odd.curtain_time_value(), std::nullopt);
}

void TestPreferencesDialog::save_names_the_first_bad_call_data()
{
    QTest::addColumn<QString>("calls");
    QTest::addColumn<QString>("bad_line"); // empty: Save passes
    // The default calls, written out as the text of the field, have to pass the check that reads
    // such text.
    QTest::newRow("the defaults") << show_calls_text(default_show_calls()) << "";
    QTest::newRow("none") << ""
                          << "";
    // A good line does not excuse a later one: the second has a name but no number in front.
    QTest::newRow("no minutes") << "30 Half hour\nFive"
                                << "Five";
    // The number has no name after it, and the line is quoted trimmed, "5" and not " 5 ".
    QTest::newRow("minutes only") << "30 Half hour\n 5 "
                                  << "5";
    // Twelve hours are 720 minutes, so 800 is too many although the line is otherwise well formed.
    QTest::newRow("past twelve hours") << "800 Early"
                                       << "800 Early";
}

void TestPreferencesDialog::save_names_the_first_bad_call()
{
    QFETCH(QString, calls);
    QFETCH(QString, bad_line);
    auto dialog = open_dialog(show_settings());
    dialog->calls->setPlainText(calls);
    check_save_names_bad_line(*dialog, QStringLiteral("Invalid Call"), bad_line);
    // The helper's macros return only from the helper, so a failure there has to be asked for
    // here. Rows that pass have no warning and therefore no page to check.
    if (QTest::currentTestFailed() || bad_line.isEmpty())
        return;
    // The warning shows the page it is about.
    QCOMPARE(dialog->pages->currentWidget(), page_of(*dialog, dialog->calls));
}

CORVANE_TEST_MAIN_WIDGETS(TestPreferencesDialog)
#include "test_preferences_dialog.moc"
