// Supervision of the OSC receiver and its status line.

#include "app/mainwindow.h"

#include "show/clock_text.h"
#include "osc/osc_receiver.h"

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>

namespace corvane {

void MainWindow::start_osc_receiver()
{
    const int port = osc_port_spinbox->value();
    try {
        osc_receiver->start(port);
        _last_osc_recovery_attempt = clocks_.monotonic_seconds();
        update_osc_visual_state();
    } catch (const std::exception &error) {
        osc_status_label->setText(QStringLiteral("OSC ERROR • ") +
                                  QString::fromUtf8(error.what()));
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
        const double now = clocks_.monotonic_seconds();
        if (now - _last_osc_recovery_attempt >= 5.0) {
            _last_osc_recovery_attempt = now;
            start_osc_receiver();
            return;
        }
    }
    update_osc_visual_state();
    update_integration_visual_state();
}

void MainWindow::update_osc_visual_state()
{
    const bool armed = osc_armed_checkbox->isChecked();
    const int port = osc_port_spinbox->value();
    const OSCDiagnostics diagnostics = osc_receiver->diagnostics();
    const QString last = diagnostics.last_rx_epoch ? epoch_time_of_day(*diagnostics.last_rx_epoch)
                                                   : QStringLiteral("--:--:--");
    if (osc_receiver->is_alive()) {
        osc_status_label->setText(QStringLiteral("UDP %1 • %2 • RX %3 • %4")
                                      .arg(port)
                                      .arg(armed ? QStringLiteral("LISTENING")
                                                 : QStringLiteral("DISARMED"))
                                      .arg(diagnostics.rx_count)
                                      .arg(last));
        osc_status_label->setToolTip(
            QStringLiteral("Recognised OSC packets received by Corvane.\nLast packet: %1\n"
                           "Receiver errors this session: %2")
                .arg(last)
                .arg(diagnostics.error_count));
        return;
    }
    osc_status_label->setText(
        QStringLiteral("UDP %1 • RECEIVER STOPPED • RX %2").arg(port).arg(diagnostics.rx_count));
    if (!diagnostics.last_error.isEmpty())
        osc_status_label->setToolTip(diagnostics.last_error);
}

} // namespace corvane
