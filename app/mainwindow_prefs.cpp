// The preferences dialog, seen from the main window.

#include "app/mainwindow.h"

#include "base/console.h"
#include "history_ui/history_window.h"
#include "ui/dialog_placement.h"
#include "ui/preferences_dialog.h"
#include "web/web_view_server.h"

#include <QFrame>
#include <QScreen>
#include <QSpinBox>

namespace corvane {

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

void MainWindow::open_preferences()
{
    if (preferences_dialog && preferences_dialog->isVisible()) {
        preferences_dialog->raise();
        preferences_dialog->activateWindow();
        return;
    }
    auto *dialog =
        new PreferencesDialog(integration_settings_dict(), osc_port_spinbox->value(), this,
                              network_settings, countdown_settings, history_settings.curtain_time);
    // A closed dialog is never shown again; let Qt delete it once closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->set_feedback_status(feedback_status_text());
    // As the file has them: a change of role waits there for the next start.
    dialog->set_tracking_settings(read_tracking_settings(network_settings_path()));
    preferences_dialog = dialog;
    if (web_view)
        dialog->set_web_view_status(web_view->status());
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
    if (!screen || !isVisible())
        return;
    // The dialog's frame is taken to be as thick as the window's.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QRect strip(transport_frame->mapToGlobal(QPoint(0, 0)), transport_frame->size());
    if (const auto place = place_clear_of(dialog->size() + frame, frameGeometry(), strip,
                                          screen->availableGeometry()))
        dialog->move(*place);
}

void MainWindow::_apply_preferences_dialog(PreferencesDialog *dialog)
{
    set_integration_settings(dialog->values());
    apply_integration_settings();
    save_state();
    update_integration_visual_state();

    const CountdownSettings countdowns = dialog->countdown_values();
    if (countdowns != countdown_settings) {
        countdown_settings = countdowns;
        if (const auto error = write_countdown_settings(network_settings_path(), countdowns))
            print_line(QStringLiteral("Could not save settings: ") + *error);
    }
    if (dialog->curtain_time_value() != history_settings.curtain_time) {
        HistorySettings history = history_settings;
        history.curtain_time = dialog->curtain_time_value();
        _history_settings_edited(history);
        if (history_window)
            history_window->set_settings(history_settings);
    }

    _countdown_wall_second.reset();
    _refresh_countdown(true);
    publish_web_snapshot();

    const NetworkSettings network = dialog->network_values();
    if (network != network_settings) {
        network_settings = network;
        if (const auto error = write_network_settings(network_settings_path(), network_settings))
            print_line(QStringLiteral("Could not save settings: ") + *error);
        apply_network_settings();
    } else if (web_view && web_view->status().state == WebViewStatus::State::Failed) {
        // Saving again tries the port again (the program that held it may
        // have gone).
        apply_web_view_settings();
    }
    // On the web view's port as just applied.
    _apply_tracking_preferences(dialog->tracking_values());
}

void MainWindow::apply_network_settings()
{
    // The web view and the OSC feedback take their settings from here; a
    // tracking backup has neither until it takes over.
    if (tracking)
        return;
    _apply_feedback_settings();
    apply_web_view_settings();
}

void MainWindow::_preferences_closed(PreferencesDialog *dialog)
{
    if (preferences_dialog == dialog)
        preferences_dialog = nullptr;
}

} // namespace corvane
