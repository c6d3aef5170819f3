// Cue markers from QLab and Eos, the QLab subscription and the cue status line.

#include "app/mainwindow.h"

#include "show/clock_text.h"
#include "base/console.h"
#include "osc/integrations.h"

#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>

namespace corvane {

void MainWindow::handle_qlab_go(const QString &source_ip, const QString &cue_number)
{
    if (!qlab_enabled)
        return;
    if (source_ip != qlab_ip)
        return;
    if (auto_markers_running_only && !timer_running)
        return;
    const QString cue = cue_number.trimmed();
    if (cue.isEmpty())
        return;
    add_external_marker(QStringLiteral("qlab"), cue, cue);
}

void MainWindow::handle_eos_cue_fire(const QString &source_ip, const QString &cue_list,
                                     const QString &cue_id)
{
    if (!eos_enabled)
        return;
    if (source_ip != eos_ip)
        return;
    eos_session_last_rx_epoch = wall_epoch_now();
    update_integration_visual_state();
    if (auto_markers_running_only && !timer_running)
        return;
    const QString cue = cue_id.trimmed();
    const QString list = cue_list.trimmed();
    if (cue.isEmpty())
        return;
    const QString display_id =
        eos_include_cue_list && !list.isEmpty() ? list + QLatin1Char('/') + cue : cue;
    add_external_marker(QStringLiteral("eos"), display_id, display_id);
}

void MainWindow::add_external_marker(const QString &source, const QString &external_id,
                                     const QString &display_name)
{
    // One reading of the wall clock gives the row's timestamp, its clock time
    // and the latest cue's time, so the cell, the status line now and the
    // status line rebuilt from the rows all agree.
    const std::int64_t timestamp_ms = clocks_.wall_ms();
    ++auto_marker_count;
    auto_marker_last_epoch = static_cast<double>(timestamp_ms) / 1000.0;
    auto_marker_last_id = external_id;
    auto_marker_last_source = source;
    add_event(display_name, std::nullopt, wall_clock_text_.text(timestamp_ms), std::nullopt,
              QStringLiteral("marker"), timestamp_ms, std::nullopt, std::nullopt, source,
              external_id);
    update_integration_visual_state();
}

void MainWindow::rebuild_auto_marker_diagnostics()
{
    auto_marker_count = 0;
    auto_marker_last_epoch.reset();
    auto_marker_last_id.clear();
    auto_marker_last_source.clear();
    const int rows = event_table->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QTableWidgetItem *item = event_table->item(row, 0);
        if (!item)
            continue;
        const QVariant source_value = item->data(EVENT_SOURCE_ROLE);
        const QString source =
            source_value.isValid() ? source_value.toString().toLower() : QString();
        if (source != QLatin1String("qlab") && source != QLatin1String("eos"))
            continue;
        ++auto_marker_count;
        const QVariant timestamp = item->data(EVENT_TIMESTAMP_ROLE);
        if (!is_numeric_field(timestamp))
            continue;
        const double when = timestamp.toDouble() / 1000.0;
        if (!auto_marker_last_epoch || when >= *auto_marker_last_epoch) {
            auto_marker_last_epoch = when;
            const QVariant external = item->data(EVENT_EXTERNAL_ID_ROLE);
            const QString external_text = external.isValid() ? external.toString() : QString();
            auto_marker_last_id = external_text.isEmpty() ? item->text() : external_text;
            auto_marker_last_source = source;
        }
    }
}

void MainWindow::apply_integration_settings()
{
    eos_session_last_rx_epoch.reset();
    if (qlab_enabled) {
        try {
            qlab_subscription->configure(qlab_ip, qlab_port, osc_port_spinbox->value());
        } catch (const std::exception &error) {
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
    if (qlab_enabled)
        qlab_subscription->refresh();
    update_integration_visual_state();
}

void MainWindow::update_integration_visual_state()
{
    QStringList words;
    if (qlab_enabled) {
        const QLabDiagnostics diagnostics = qlab_subscription->diagnostics();
        if (!diagnostics.last_error.isEmpty())
            words << QStringLiteral("QLAB ERROR");
        else if (diagnostics.active)
            words << QStringLiteral("QLAB");
        else
            words << QStringLiteral("QLAB WAITING");
    }
    if (eos_enabled)
        words << (eos_session_last_rx_epoch ? QStringLiteral("EOS")
                                            : QStringLiteral("EOS WAITING"));
    if (words.isEmpty()) {
        integration_status_label->setText(QStringLiteral("CUE INPUTS • OFF"));
        return;
    }
    QString text = QStringLiteral("CUE INPUTS • ") + words.join(QStringLiteral(" + "));
    if (auto_markers_running_only)
        text += QStringLiteral(" • RUNNING ONLY");
    text += QStringLiteral(" • %1 CUES").arg(auto_marker_count);
    if (auto_marker_last_epoch)
        text += QStringLiteral(" • LAST %1 %2 @ %3")
                    .arg(auto_marker_last_source.toUpper(), auto_marker_last_id,
                         epoch_time_of_day(*auto_marker_last_epoch));
    integration_status_label->setText(text);
}

} // namespace corvane
