/*
 * Builds the preferences dialog, fills it from the settings it is given and reads new settings
 * back from the widgets on request. The constructor builds the pages first, then loads the first
 * one; the groups of the other pages fill themselves from members while they are built. Save runs
 * the checks one after another, and the first that fails switches to its page, shows a warning and
 * leaves the dialog open. When they all pass, accept() tells the owner that the values can be
 * read. The dialog itself stores nothing.
 */
#include "ui/preferences_dialog.h"

#include "base/address_rules.h"
#include "base/host_port.h"
#include "ui/style_sheets.h"
#include "ui/wrapping_tool_tips.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace corvane {

namespace {

constexpr int DIALOG_WIDTH = 440;
// Room between a page's tab and its first group.
constexpr int PAGE_TOP_MARGIN = 8;
// Both text boxes have a fixed height, so their contents scroll and the dialog's height doesn't
// depend on how many lines are entered.
constexpr int RECIPIENT_BOX_HEIGHT = 82;
constexpr int FEEDBACK_TARGETS_HEIGHT = 70;

} // namespace

// The network, countdown and curtain settings are copied into members before the body runs,
// because _build() reads them. The tracking settings are not among the arguments: the backup group
// starts from a default-constructed value until set_tracking_settings() is called.
PreferencesDialog::PreferencesDialog(const IntegrationSettings &settings, int receive_port,
                                     QWidget *parent, const NetworkSettings &network,
                                     const CountdownSettings &countdowns,
                                     const std::optional<QTime> &curtain_time)
    : QDialog(parent), receive_port(receive_port), _network(network), _countdowns(countdowns),
      _curtain_time(curtain_time)
{
    setWindowTitle(QStringLiteral("Corvane Preferences"));
    setWindowModality(Qt::NonModal);
    setModal(false);
    setSizeGripEnabled(false);

    // _build() must come first, as _load() and the connections below use the widgets it creates.
    _build();
    _load(settings);
    (new WrappingToolTips(this))->watch_tree(this);

    // Connected after _load(), so loading the check boxes doesn't trigger these slots; the direct
    // call below sets the starting state.
    connect(qlab_enabled, &QCheckBox::toggled, this, &PreferencesDialog::_update_enabled_state);
    connect(eos_enabled, &QCheckBox::toggled, this, &PreferencesDialog::_update_enabled_state);
    _update_enabled_state();

    // The style goes on before the dialog is measured, since its margins and fonts can change the
    // size hint.
    _apply_style();

    // One width for every page; the height of the tallest page, which is
    // the cue inputs' (the others are laid out to stay within it).
    setFixedWidth(DIALOG_WIDTH);
    // The height is taken once, after the width is fixed. What changes later, such as a status
    // text, has to fit in the room measured here.
    adjustSize();
    setFixedHeight(sizeHint().height());
}

// Creates the tabs and their columns first, then the groups that go into them. The group builders
// for the web view, the feedback and the countdowns use network_column and countdown_column, so
// those must be set before the calls further down.
void PreferencesDialog::_build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(10);

    auto *title = new QLabel(QStringLiteral("PREFERENCES"), this);
    title->setObjectName(QStringLiteral("prefsTitle"));
    layout->addWidget(title);

    // The cue inputs and the recipients on the first page, as the dialog
    // always had them; the web view and the OSC feedback on the second, the
    // countdowns on the third, so the dialog stays one narrow column.
    pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("prefsPages"));
    pages->setDocumentMode(true);
    // Adds a tab and returns its column. Widgets put in that column become children of the page,
    // whatever parent they were created with; the checks rely on this to find a group's page
    // through parentWidget().
    const auto page = [this](const QString &title) {
        auto *widget = new QWidget(pages);
        auto *column = new QVBoxLayout(widget);
        column->setContentsMargins(0, PAGE_TOP_MARGIN, 0, 0);
        column->setSpacing(10);
        pages->addTab(widget, title);
        return column;
    };
    // The order of these calls is the order of the tabs. _validate_and_accept() goes back to index
    // 0 for its own checks, so the cue inputs have to stay first.
    auto *left = page(QStringLiteral("Cue inputs"));
    network_column = page(QStringLiteral("Web view and feedback"));
    countdown_column = page(QStringLiteral("Countdowns"));
    QVBoxLayout *tracking_column = page(QStringLiteral("Backup"));
    layout->addWidget(pages);

    running_only =
        new QCheckBox(QStringLiteral("Log QLab/Eos cues only while timer is running"), this);
    left->addWidget(running_only);

    qlab_group = new QGroupBox(QStringLiteral("QLab"), this);
    auto *qlab_form = new QFormLayout(qlab_group);
    qlab_enabled = new QCheckBox(QStringLiteral("Enable QLab"), qlab_group);
    qlab_enabled->setToolTip(QStringLiteral(
        "QLab: File \u2192 Workspace Settings \u2192 Network \u2192 OSC Access. Allow OSC "
        "connections and give No Passcode clients View access."));
    qlab_ip = new QLineEdit(qlab_group);
    qlab_ip->setPlaceholderText(QStringLiteral("127.0.0.1"));
    qlab_ip->setToolTip(QStringLiteral("IP address of the computer running QLab."));
    qlab_port = new QSpinBox(qlab_group);
    qlab_port->setRange(1, 65535);
    // Typing, the arrow keys and the wheel set the port; the style has no
    // step buttons to draw.
    qlab_port->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // Just a starting value: _load() replaces it with the stored port.
    qlab_port->setValue(DEFAULT_QLAB_PORT);
    qlab_port->setToolTip(QStringLiteral("QLab OSC receive port. Default: 53000."));
    // The empty label keeps the check box in the field column, lined up with the boxes below it.
    qlab_form->addRow(QString(), qlab_enabled);
    qlab_form->addRow(QStringLiteral("IP Address"), qlab_ip);
    qlab_form->addRow(QStringLiteral("OSC Port"), qlab_port);
    left->addWidget(qlab_group);

    eos_group = new QGroupBox(QStringLiteral("ETC Eos"), this);
    auto *eos_form = new QFormLayout(eos_group);
    eos_enabled = new QCheckBox(QStringLiteral("Enable Eos"), eos_group);
    // The port is filled in once, while the dialog is built, so the text doesn't follow a later
    // change of the receive port.
    eos_enabled->setToolTip(
        QStringLiteral(
            "Eos: Setup \u2192 System \u2192 Show Control \u2192 OSC. Enable OSC TX, set "
            "TX IP to this computer and TX port to %1. Also enable UDP Strings & OSC "
            "for the active network interface in ECU.")
            .arg(receive_port));
    eos_ip = new QLineEdit(eos_group);
    eos_ip->setToolTip(QStringLiteral("IP address of the Eos session host."));
    eos_include_list = new QCheckBox(QStringLiteral("Include cue list"), eos_group);
    eos_include_list->setToolTip(
        QStringLiteral("Include the Eos cue list number in the logged cue identifier."));
    eos_form->addRow(QString(), eos_enabled);
    eos_form->addRow(QStringLiteral("Host IP"), eos_ip);
    eos_form->addRow(QString(), eos_include_list);
    left->addWidget(eos_group);

    auto *email_group = new QGroupBox(QStringLiteral("Email Distribution"), this);
    auto *email_layout = new QVBoxLayout(email_group);
    email_layout->setContentsMargins(10, 12, 10, 10);
    email_distribution = new QPlainTextEdit(email_group);
    email_distribution->setPlaceholderText(QStringLiteral("One email address per line"));
    email_distribution->setToolTip(
        QStringLiteral("Recipients offered when exporting the CSV. One address per line."));
    email_distribution->setFixedHeight(RECIPIENT_BOX_HEIGHT);
    email_layout->addWidget(email_distribution);
    left->addWidget(email_group);

    // Both columns keep their groups at the top, whichever is taller.
    left->addStretch(1);
    // Each builder appends its group to its column, and the stretch added after it takes up the
    // spare height below. A group added after the stretch would sit at the bottom of the page.
    _build_web_view_group();
    _build_feedback_group();
    network_column->addStretch(1);
    _build_countdown_group();
    countdown_column->addStretch(1);
    _build_tracking_group(tracking_column);
    tracking_column->addStretch(1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    // Save leads to the checks and not straight to accept(), so the dialog stays open while
    // something is wrong. Cancel closes it without checking.
    connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesDialog::_validate_and_accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Fills the first page only; the groups on the other pages load their own values when they are
// built.
void PreferencesDialog::_load(const IntegrationSettings &settings)
{
    qlab_enabled->setChecked(settings.qlab_enabled);
    eos_enabled->setChecked(settings.eos_enabled);
    running_only->setChecked(settings.auto_markers_running_only);
    qlab_ip->setText(settings.qlab_ip);
    qlab_port->setValue(settings.qlab_port); // the spin box clamps to 1..65535
    eos_ip->setText(settings.eos_ip);
    eos_include_list->setChecked(settings.eos_include_cue_list);

    // One address per line; duplicates stay, the parser drops them on Save.
    QStringList lines;
    for (const QString &address : settings.email_distribution) {
        const QString trimmed = address.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    email_distribution->setPlainText(lines.join(QLatin1Char('\n')));
}

// Greys out the fields of an input that is off but leaves their contents alone, so switching it on
// again brings back what was typed.
void PreferencesDialog::_update_enabled_state()
{
    const bool qlab = qlab_enabled->isChecked();
    qlab_ip->setEnabled(qlab);
    qlab_port->setEnabled(qlab);
    const bool eos = eos_enabled->isChecked();
    eos_ip->setEnabled(eos);
    eos_include_list->setEnabled(eos);
}

// Runs the checks in page order and stops at the first failure, so one Save shows at most one
// warning.
void PreferencesDialog::_validate_and_accept()
{
    // With a warning still open, Save brings it to the front. A second box would take over
    // warning_box, and closing either one would switch the dialog's widgets back on.
    if (warning_box) {
        warning_box->raise();
        warning_box->activateWindow();
        return;
    }
    // A warning shows the page it is about.
    pages->setCurrentIndex(0);
    // The address matters only while the input is on. With QLab off, an empty or half-typed IP
    // doesn't block Save.
    if (qlab_enabled->isChecked() && !valid_ipv4(qlab_ip->text())) {
        _warn(QStringLiteral("Invalid QLab IP"),
              QStringLiteral("Enter a valid IPv4 address for QLab."));
        return;
    }
    if (eos_enabled->isChecked() && !valid_ipv4(eos_ip->text())) {
        _warn(QStringLiteral("Invalid Eos IP"),
              QStringLiteral("Enter a valid IPv4 address for Eos."));
        return;
    }
    // The same parser as in values(), so the list checked here is the list returned later. An
    // empty box gives no addresses to check and passes.
    const QStringList addresses = parse_email_addresses(email_distribution->toPlainText());
    for (const QString &address : addresses) {
        if (!valid_email_address(address)) {
            _warn(QStringLiteral("Invalid Email Address"),
                  QStringLiteral("Check this address:\n\n%1").arg(address));
            return;
        }
    }
    // These three checks switch to their own page and show their own warning when they fail, so
    // nothing is left to do here but stop.
    if (!_feedback_targets_valid())
        return;
    if (!_calls_valid())
        return;
    if (!_tracking_valid())
        return;
    // Reached with every check passed. It closes the dialog and emits accepted.
    accept();
}

// A warning holds the dialog alone. Qt's window modality would also block
// the main window (the dialog's parent), and with it the show's buttons and
// keys, so the box is modeless and the dialog's own widgets are switched off
// until it closes. Widgets that were off before stay off afterwards.
void PreferencesDialog::_warn(const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    // The box is created with new and shown without blocking, so it deletes itself once closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    warning_box = box;
    // Direct children are enough, because switching off a parent switches off everything inside
    // it.
    const QList<QWidget *> held = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *widget : held) {
        // The box is itself a direct child of the dialog but also a window. Without this test it
        // would be disabled too, and its OK could not be clicked.
        if (!widget->isWindow())
            widget->setEnabled(false);
    }
    // Switching a container back on doesn't touch widgets inside it that were switched off on
    // their own. With QLab off, for example, the tabs come back while qlab_ip stays grey.
    connect(box, &QMessageBox::finished, this, [this, held] {
        for (QWidget *widget : held) {
            if (!widget->isWindow())
                widget->setEnabled(true);
        }
        // Cleared by hand because the box is deleted a little later, on return to the event loop;
        // until then the pointer would still make Save think a warning is open.
        warning_box = nullptr;
    });
    box->show();
    box->raise();
    box->activateWindow();
}

void PreferencesDialog::_apply_style()
{
    setStyleSheet(preferences_style_sheet());
}

// Reads the widgets without checking them. Called before a successful Save, it may return
// addresses that the checks would refuse.
IntegrationSettings PreferencesDialog::values() const
{
    IntegrationSettings settings;
    settings.qlab_enabled = qlab_enabled->isChecked();
    settings.eos_enabled = eos_enabled->isChecked();
    settings.auto_markers_running_only = running_only->isChecked();
    settings.qlab_ip = qlab_ip->text().trimmed();
    settings.qlab_port = qlab_port->value();
    settings.eos_ip = eos_ip->text().trimmed();
    settings.eos_include_cue_list = eos_include_list->isChecked();
    settings.email_distribution = parse_email_addresses(email_distribution->toPlainText());
    return settings;
}

NetworkSettings PreferencesDialog::network_values() const
{
    // Starts from the network settings the dialog was opened with, so fields without a widget here
    // keep their values. The web view part is replaced as a whole.
    NetworkSettings settings = _network;
    settings.web_view = web_view_values();
    settings.feedback.enabled = feedback_enabled->isChecked();
    settings.feedback.targets = target_lines(feedback_targets->toPlainText());
    return settings;
}

// Needs network_column, and is called after the web view group so that it lands below it on the
// page.
void PreferencesDialog::_build_feedback_group()
{
    feedback_group = new QGroupBox(QStringLiteral("OSC feedback"), this);
    auto *layout = new QVBoxLayout(feedback_group);
    layout->setContentsMargins(10, 12, 10, 10);
    feedback_enabled = new QCheckBox(QStringLiteral("Send OSC feedback"), feedback_group);
    feedback_enabled->setToolTip(QStringLiteral(
        "Send the show timer's state, every new log row and every marker to the targets "
        "below, from a UDP port of its own. A peer may also send /corvane/state to the "
        "receive port and gets the full state back."));
    feedback_targets = new QPlainTextEdit(feedback_group);
    feedback_targets->setPlaceholderText(QStringLiteral("host:port, one per line"));
    feedback_targets->setToolTip(QStringLiteral(
        "One target per line: an IPv4 address or a host name, a colon and a UDP port "
        "(1 to 65535), e.g. 192.168.1.20:9000. After it, optionally: groups= with any of "
        "ticks, rows, clock, values (comma-separated), and prefix= with an address to put "
        "in front, e.g. 192.168.1.20:9000 groups=rows,values prefix=/deck1."));
    feedback_targets->setFixedHeight(FEEDBACK_TARGETS_HEIGHT);
    feedback_status = new QLabel(feedback_group);
    feedback_status->setObjectName(QStringLiteral("feedbackStatus"));
    feedback_status->setWordWrap(true);
    // Lets the user select and copy the status text with the mouse.
    feedback_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(feedback_enabled);
    layout->addWidget(feedback_targets);
    layout->addWidget(feedback_status);
    network_column->addWidget(feedback_group);

    feedback_enabled->setChecked(_network.feedback.enabled);
    // One target per line, the form that network_values() splits again with target_lines().
    feedback_targets->setPlainText(_network.feedback.targets.join(QLatin1Char('\n')));
    connect(feedback_enabled, &QCheckBox::toggled, feedback_targets, &QWidget::setEnabled);
    // Sets the starting state by hand, as the connection above was made after the check box was
    // loaded.
    feedback_targets->setEnabled(feedback_enabled->isChecked());
}

// Looks at the targets only while feedback is on. When it is off, network_values() still returns
// the lines as typed, so they are not lost.
bool PreferencesDialog::_feedback_targets_valid()
{
    if (!feedback_enabled->isChecked())
        return true;
    // Split with target_lines(), as in network_values(), so the lines checked are the lines
    // returned.
    const auto bad = first_bad_target(target_lines(feedback_targets->toPlainText()));
    if (!bad)
        return true;
    // The group's parent is the page it was laid out on, so the user sees the box the warning is
    // about.
    pages->setCurrentWidget(feedback_group->parentWidget());
    _warn(QStringLiteral("Invalid Feedback Target"),
          QStringLiteral("Enter each target as host:port (an IPv4 address or a host name, and a "
                         "port from 1 to 65535), optionally followed by groups= (ticks, rows, "
                         "clock, values, comma-separated) and prefix= (an OSC address such as "
                         "/deck1). Check this line:\n\n%1")
              .arg(*bad));
    return false;
}

void PreferencesDialog::set_feedback_status(const QString &text)
{
    feedback_status->setText(text);
}

} // namespace corvane
