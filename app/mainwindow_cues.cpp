// Cue markers from QLab and Eos, the QLab subscription and the cue status line.

#include "app/mainwindow.h"

#include "base/console.h"
#include "osc/integrations.h"
#include "show/cue_rules.h"
#include "show/status_text.h"

#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>

namespace corvane {

// Cue messages from QLab and Eos are tested by the cue rules, and an accepted one becomes a marker
// row in the event log. Four auto_marker fields hold the count and the latest cue for the status
// line. A new marker advances them one at a time, while a change to the log from elsewhere
// overwrites them whole from its rows. Overwriting them does not redraw the label, so the caller
// must follow with update_integration_visual_state.
void MainWindow::handle_qlab_go(const QString &source_ip, const QString &cue_number)
{
    const auto marker = qlab_cue_marker(
        CueInput{qlab_enabled, qlab_ip},
        cue_markers_allowed(auto_markers_running_only, timer_running), source_ip, cue_number);
    if (marker)
        add_external_marker(marker->source, marker->external_id, marker->external_id);
}

void MainWindow::handle_eos_cue_fire(const QString &source_ip, const QString &cue_list,
                                     const QString &cue_id)
{
    const EosCueFire fire = eos_cue_fire(
        CueInput{eos_enabled, eos_ip}, eos_include_cue_list,
        cue_markers_allowed(auto_markers_running_only, timer_running), source_ip, cue_list, cue_id);
    if (!fire.from_console)
        return;
    // Set before the marker test, so a console fire that yields no marker still counts as Eos
    // being heard.
    eos_session_last_rx_epoch = wall_epoch_now();
    update_integration_visual_state();
    if (fire.marker)
        add_external_marker(fire.marker->source, fire.marker->external_id,
                            fire.marker->external_id);
}

void MainWindow::add_external_marker(const QString &source, const QString &external_id,
                                     const QString &display_name)
{
    // A held show changes only by edits.
    if (_held)
        return;
    // One reading of the wall clock gives the row's timestamp, its clock time
    // and the latest cue's time, so the cell, the status line now and the
    // status line rebuilt from the rows all agree.
    const std::int64_t timestamp_ms = _clocks.wall_ms();
    ++auto_marker_count;
    // Milliseconds become seconds with the fraction kept: 2500 gives 2.5.
    auto_marker_last_epoch = static_cast<double>(timestamp_ms) / 1000.0;
    auto_marker_last_id = external_id;
    auto_marker_last_source = source;
    add_event(display_name, std::nullopt, _wall_clock_text.text(timestamp_ms), std::nullopt,
              QStringLiteral("marker"), timestamp_ms, std::nullopt, std::nullopt, source,
              external_id);
    update_integration_visual_state();
}

void MainWindow::rebuild_auto_marker_diagnostics()
{
    // The namespace is spelled out because the member cue_diagnostics, which takes no arguments,
    // would hide the free function here.
    set_cue_diagnostics(corvane::cue_diagnostics(_event_log->records()));
}

CueDiagnostics MainWindow::cue_diagnostics() const
{
    return CueDiagnostics{auto_marker_count, auto_marker_last_epoch, auto_marker_last_id,
                          auto_marker_last_source};
}

void MainWindow::set_cue_diagnostics(const CueDiagnostics &diagnostics)
{
    auto_marker_count = diagnostics.count;
    auto_marker_last_epoch = diagnostics.last_epoch;
    auto_marker_last_id = diagnostics.last_id;
    auto_marker_last_source = diagnostics.last_source;
}

void MainWindow::apply_integration_settings()
{
    // Eos counts as unheard again until its next fire. set_show_held also comes through here, so
    // holding or releasing a show resets it too.
    eos_session_last_rx_epoch.reset();
    // set_show_held changes _held before calling, so a hold stops the subscription and a release
    // configures it again.
    if (qlab_enabled && !_held) {
        try {
            qlab_subscription->configure(qlab_ip, qlab_port, osc_port_spinbox->value());
        } catch (const std::exception &error) {
            // A failure is only printed: qlab_enabled stays set and the status line is still
            // refreshed below.
            print_line(QStringLiteral("[QLab] Could not configure subscription: ") +
                       QString::fromUtf8(error.what()));
        }
    } else {
        qlab_subscription->stop();
    }
    update_integration_visual_state();
}

void MainWindow::refresh_integrations()
{
    if (qlab_enabled && !_held)
        qlab_subscription->refresh();
    update_integration_visual_state();
}

void MainWindow::update_integration_visual_state()
{
    CueInputsStatus inputs;
    inputs.qlab_enabled = qlab_enabled;
    if (qlab_enabled) {
        const QLabDiagnostics qlab = qlab_subscription->diagnostics();
        // An error outranks activity: an active subscription with a last error shows as Error.
        inputs.qlab = !qlab.last_error.isEmpty() ? QLabLink::Error
                      : qlab.active              ? QLabLink::Active
                                                 : QLabLink::Waiting;
    }
    inputs.eos_enabled = eos_enabled;
    // Only whether a time is set matters, not its age, so Eos does not lapse to unheard through
    // silence.
    inputs.eos_heard = eos_session_last_rx_epoch.has_value();
    inputs.running_only = auto_markers_running_only;
    integration_status_label->setText(cue_status_text(inputs, cue_diagnostics()));
}

} // namespace corvane
