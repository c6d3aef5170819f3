// The preferences dialog, seen from the main window.

#include "app/mainwindow.h"

#include "ui/dialog_placement.h"
#include "ui/preferences_dialog.h"

#include <QFrame>
#include <QScreen>
#include <QSpinBox>

namespace corvane {

// Carries the integration settings between the window's fields and a preferences dialog that does
// not block the window. Opening collects the current values and seeds, and accepting writes them
// back, applies and saves them, then signals the other parts. The same pair of copy methods serves
// saving and loading the state, so a setting missing from either one would not survive a restart.
IntegrationSettings MainWindow::integration_settings_dict() const
{
    IntegrationSettings settings;
    settings.qlab_enabled = qlab_enabled;
    settings.eos_enabled = eos_enabled;
    settings.auto_markers_running_only = auto_markers_running_only;
    settings.qlab_ip = qlab_ip;
    settings.qlab_port = qlab_port;
    settings.eos_ip = eos_ip;
    settings.eos_include_cue_list = eos_include_cue_list;
    settings.email_distribution = email_distribution; // a copy
    return settings;
}

void MainWindow::set_integration_settings(const IntegrationSettings &settings)
{
    qlab_enabled = settings.qlab_enabled;
    eos_enabled = settings.eos_enabled;
    auto_markers_running_only = settings.auto_markers_running_only;
    qlab_ip = settings.qlab_ip;
    qlab_port = settings.qlab_port;
    eos_ip = settings.eos_ip;
    eos_include_cue_list = settings.eos_include_cue_list;
    email_distribution = settings.email_distribution;
}

PreferencesDialog *MainWindow::open_preferences_dialog() const
{
    return preferences_dialog;
}

void MainWindow::open_preferences()
{
    // A visible dialog is brought forward, which keeps unsaved edits and avoids a second one.
    if (preferences_dialog && preferences_dialog->isVisible()) {
        preferences_dialog->raise();
        preferences_dialog->activateWindow();
        return;
    }
    // The parts' settings as they stand, each filled in by its part.
    PreferencesSeed seed;
    // Slots must fill the seed during the emit, because the constructor below reads it at once.
    Q_EMIT preferences_seeding(seed);
    auto *dialog = new PreferencesDialog(integration_settings_dict(), osc_port_spinbox->value(),
                                         this, seed.network, seed.countdowns, seed.curtain_time);
    // A closed dialog is never shown again; let Qt delete it once closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    preferences_dialog = dialog;
    Q_EMIT preferences_opened(dialog);
    connect(dialog, &QDialog::accepted, this,
            [this, dialog] { _apply_preferences_dialog(dialog); });
    connect(dialog, &QDialog::finished, this, [this, dialog] { _preferences_closed(dialog); });
    _place_preferences(dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void MainWindow::_place_preferences(PreferencesDialog *dialog)
{
    const QScreen *screen = this->screen();
    // The dialog then keeps its default position.
    if (!screen || !isVisible())
        return;
    // The dialog's frame is taken to be as thick as the window's.
    const QSize frame = frameGeometry().size() - geometry().size();
    // Mapped to global coordinates to match frameGeometry and the screen's area.
    const QRect strip(transport_frame->mapToGlobal(QPoint(0, 0)), transport_frame->size());
    // The size includes the frame: a 560 by 400 dialog with a frame of 2 by 30 needs 562 by 430.
    if (const auto place = place_clear_of(dialog->size() + frame, frameGeometry(), strip,
                                          screen->availableGeometry()))
        dialog->move(*place);
}

void MainWindow::_apply_preferences_dialog(PreferencesDialog *dialog)
{
    // The fields come first, since save_state reads them back through integration_settings_dict.
    set_integration_settings(dialog->values());
    apply_integration_settings();
    save_state();
    update_integration_visual_state();
    // Each part takes its own values.
    Q_EMIT preferences_saved(dialog);
}

void MainWindow::_preferences_closed(PreferencesDialog *dialog)
{
    // A dialog opened in the meantime keeps its pointer when an older one finishes.
    if (preferences_dialog == dialog)
        preferences_dialog = nullptr;
}

} // namespace corvane
