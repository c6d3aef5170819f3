// The preferences dialog's "Backup" group: whether this Corvane is the main
// or a tracking backup, the main it follows, whether a main serves backups,
// the pairing key both share, and how long a backup waits before its
// takeover countdown.

#include "ui/preferences_dialog.h"

#include "base/host_port.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace corvane {

// Every widget has to exist before set_tracking_settings runs on the last line, since that call
// writes to them through their pointers without a null check. The same holds for tracking_values
// and _tracking_valid, so this must be called first.
void PreferencesDialog::_build_tracking_group(QVBoxLayout *column)
{
    tracking_group = new QGroupBox(QStringLiteral("Backup"), this);
    auto *form = new QFormLayout(tracking_group);
    form->setContentsMargins(10, 12, 10, 10);

    tracking_role = new QComboBox(tracking_group);
    tracking_role->setObjectName(QStringLiteral("trackingRole"));
    // The order of the two items is a contract: index 0 is the main and index 1 the backup, and
    // the other methods compare currentIndex() with 1. An item inserted before the second would
    // change the role they read.
    tracking_role->addItem(QStringLiteral("Main"));
    tracking_role->addItem(QStringLiteral("Tracking backup"));
    tracking_role->setToolTip(QStringLiteral(
        "A tracking backup follows every change of its main and takes over when the main "
        "falls silent. A change of role takes effect when Corvane starts next, so a running "
        "show is never replaced by another's."));

    tracking_serve = new QCheckBox(
        QStringLiteral("Serve tracking backups (on the web view's port)"), tracking_group);
    tracking_serve->setObjectName(QStringLiteral("trackingServe"));
    tracking_serve->setToolTip(QStringLiteral(
        "Backups connect to this Corvane's web view port, also while the web view's pages are "
        "off. Nothing a backup sends changes this show."));

    tracking_main = new QLineEdit(tracking_group);
    tracking_main->setObjectName(QStringLiteral("trackingMain"));
    tracking_main->setPlaceholderText(QStringLiteral("host:port of the main's web view"));
    tracking_main->setToolTip(
        QStringLiteral("The main's address and its web view port, e.g. 192.168.1.10:53080."));

    tracking_key = new QLineEdit(tracking_group);
    tracking_key->setObjectName(QStringLiteral("trackingKey"));
    // Only the display is masked: text() still returns the real key, so tracking_values works
    // whether or not "Show" is ticked.
    tracking_key->setEchoMode(QLineEdit::Password);
    tracking_key->setPlaceholderText(QStringLiteral("made when serving is turned on"));
    tracking_key->setToolTip(QStringLiteral(
        "The pairing key the main and its backups share: a backup must have the main's key, "
        "or the main lets it see nothing of the show. It is made at random when serving is "
        "first turned on; copy it into each backup's Backup page. It never goes over the "
        "network."));
    show_tracking_key = new QCheckBox(QStringLiteral("Show"), tracking_group);
    show_tracking_key->setObjectName(QStringLiteral("showTrackingKey"));
    connect(show_tracking_key, &QCheckBox::toggled, this, [this](bool shown) {
        tracking_key->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    auto *key_row = new QHBoxLayout;
    key_row->setContentsMargins(0, 0, 0, 0);
    key_row->addWidget(tracking_key, 1);
    key_row->addWidget(show_tracking_key, 0);
    // A main that serves for the first time gets a key of its own.
    connect(tracking_serve, &QCheckBox::toggled, this, [this](bool serve) {
        // A key already in the field is kept, because replacing it would cut off backups that hold
        // the old one. A field with only spaces counts as empty.
        if (serve && tracking_key->text().trimmed().isEmpty())
            tracking_key->setText(new_tracking_key());
    });

    takeover_seconds = new QSpinBox(tracking_group);
    takeover_seconds->setObjectName(QStringLiteral("takeoverSeconds"));
    // The spin box clamps to this range, so a stored time outside it is shown, and later returned,
    // as the nearest limit.
    takeover_seconds->setRange(MIN_TAKEOVER_SECONDS, MAX_TAKEOVER_SECONDS);
    takeover_seconds->setButtonSymbols(QAbstractSpinBox::NoButtons);
    takeover_seconds->setSuffix(QStringLiteral(" s"));
    takeover_seconds->setToolTip(QStringLiteral(
        "How long the main may be silent before the backup counts down 5 s to take over "
        "(the countdown can be cancelled). Default: 3 s."));

    form->addRow(QStringLiteral("Role"), tracking_role);
    form->addRow(tracking_serve);
    form->addRow(QStringLiteral("Main"), tracking_main);
    form->addRow(QStringLiteral("Pairing key"), key_row);
    form->addRow(QStringLiteral("Take over after"), takeover_seconds);
    column->addWidget(tracking_group);

    // Connected before the settings are loaded, though a load that leaves the index as it was
    // emits nothing; set_tracking_settings therefore also calls the slot itself.
    connect(tracking_role, &QComboBox::currentIndexChanged, this,
            &PreferencesDialog::_update_tracking_state);
    set_tracking_settings(_tracking);
}

// Fields of the other role are greyed out but keep their contents, so switching the role back and
// forth loses nothing. The key stays editable in both roles, as both ends need it.
void PreferencesDialog::_update_tracking_state()
{
    const bool backup = tracking_role->currentIndex() == 1;
    tracking_serve->setEnabled(!backup);
    tracking_main->setEnabled(backup);
    takeover_seconds->setEnabled(backup);
}

void PreferencesDialog::set_tracking_settings(const TrackingSettings &settings)
{
    _tracking = settings;
    tracking_role->setCurrentIndex(settings.role == TrackingRole::backup ? 1 : 0);
    // The key goes in before the serve box is ticked: ticking fires the toggled handler, which
    // would find an empty field and make a new key needlessly.
    tracking_key->setText(settings.key);
    tracking_serve->setChecked(settings.serve);
    tracking_main->setText(settings.main);
    takeover_seconds->setValue(settings.takeover_s);
    _update_tracking_state();
}

TrackingSettings PreferencesDialog::tracking_values() const
{
    // Starts from the settings last loaded, so anything in them without a widget here comes back
    // unchanged.
    TrackingSettings settings = _tracking;
    settings.role = tracking_role->currentIndex() == 1 ? TrackingRole::backup : TrackingRole::main;
    settings.serve = tracking_serve->isChecked();
    settings.main = tracking_main->text().trimmed();
    settings.key = tracking_key->text().trimmed();
    settings.takeover_s = takeover_seconds->value();
    return settings;
}

bool PreferencesDialog::_tracking_valid()
{
    // The address is checked for a backup alone; whatever stands in the greyed-out field of a main
    // does not block Save.
    if (tracking_role->currentIndex() != 1 || parse_host_port(tracking_main->text()))
        return true;
    // Adding the group to the column's layout made the page its parent, and setCurrentWidget needs
    // that page. It is brought forward before the warning so the field in question is in view.
    pages->setCurrentWidget(tracking_group->parentWidget());
    _warn(QStringLiteral("Invalid Main"),
          QStringLiteral("Enter the main's address and web view port as host:port, e.g. "
                         "192.168.1.10:53080."));
    return false;
}

} // namespace corvane
