// Supervision of the OSC receiver and its status line.

#include "app/mainwindow.h"

#include "osc/osc_receiver.h"
#include "show/status_text.h"

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>

namespace corvane {

// Starts the OSC receiver on the port in the spin box, restarts it when it should be running but
// is not, and shows its condition in the status label. A changed port and a failed health check
// both go through start_osc_receiver, and they share _last_osc_recovery_attempt, which spaces out
// the restarts.
void MainWindow::start_osc_receiver()
{
    const int port = osc_port_spinbox->value();
    try {
        osc_receiver->start(port);
        _last_osc_recovery_attempt = _clocks.monotonic_seconds();
        update_osc_visual_state();
    } catch (const std::exception &error) {
        osc_status_label->setText(QStringLiteral("OSC ERROR • ") + QString::fromUtf8(error.what()));
    }
}

void MainWindow::osc_port_changed()
{
    // Leaving the field while the window goes away must not reopen the
    // socket or the QLab subscription that the close has just withdrawn.
    if (_closing)
        return;
    start_osc_receiver();
    apply_integration_settings();
    update_osc_visual_state();
    save_state();
}

void MainWindow::osc_arm_changed(bool armed)
{
    osc_receiver->set_armed(armed);
    update_osc_visual_state();
    save_state();
}

void MainWindow::check_osc_health()
{
    if (_closing)
        return;
    if (osc_receiver->should_be_running() && !osc_receiver->is_alive()) {
        const double now = _clocks.monotonic_seconds();
        // After an attempt at 100.0, a check at 103.0 only refreshes the status and one at 105.0
        // restarts.
        if (now - _last_osc_recovery_attempt >= 5.0) {
            // Stamped here as well because start_osc_receiver stamps only a start that succeeds;
            // otherwise a port that cannot be opened would be tried again at every check.
            _last_osc_recovery_attempt = now;
            start_osc_receiver();
            return;
        }
    }
    update_osc_visual_state();
    update_integration_visual_state();
    Q_EMIT status_refreshed();
}

void MainWindow::update_osc_visual_state()
{
    const OSCDiagnostics diagnostics = osc_receiver->diagnostics();
    ReceiverStatus status;
    status.port = osc_port_spinbox->value();
    status.armed = osc_armed_checkbox->isChecked();
    status.alive = osc_receiver->is_alive();
    status.rx_count = diagnostics.rx_count;
    status.last_rx_epoch = diagnostics.last_rx_epoch;
    status.error_count = diagnostics.error_count;
    status.last_error = diagnostics.last_error;
    status.rate_limited = diagnostics.rate_limited;
    const StatusLine line = osc_status_line(status);
    osc_status_label->setText(line.text);
    // Without a new tooltip the label keeps its previous one.
    if (line.tooltip)
        osc_status_label->setToolTip(*line.tooltip);
}

} // namespace corvane
