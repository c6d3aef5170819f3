/*
 * Turns status snapshots from the caller into display strings. Both functions keep nothing between
 * calls, so a line shows a change only once it is built again from a new snapshot. Optional times
 * are checked before they are formatted, so a missing one gives either a placeholder or no time at
 * all.
 */
#include "show/status_text.h"

#include "show/clock_text.h"

#include <QStringList>

namespace corvane {

StatusLine osc_status_line(const ReceiverStatus &status)
{
    const QString last = status.last_rx_epoch ? epoch_time_of_day(*status.last_rx_epoch)
                                              : QStringLiteral("--:--:--");
    if (status.alive) {
        StatusLine line{
            QStringLiteral("UDP %1 • %2 • RX %3 • %4")
                .arg(status.port)
                .arg(status.armed ? QStringLiteral("LISTENING") : QStringLiteral("DISARMED"))
                .arg(status.rx_count)
                .arg(last),
            QStringLiteral("Recognised OSC packets received by Corvane.\nLast packet: %1\n"
                           "Receiver errors this session: %2")
                .arg(last)
                .arg(status.error_count)};
        // The tooltip was set just above, so dereferencing it is valid here; the stopped line
        // below may have none.
        if (status.rate_limited > 0) {
            line.text += QStringLiteral(" • LIMITED %1").arg(status.rate_limited);
            *line.tooltip +=
                QStringLiteral("\nDropped over a sender's rate limit: %1").arg(status.rate_limited);
        }
        return line;
    }
    StatusLine line{
        QStringLiteral("UDP %1 • RECEIVER STOPPED • RX %2").arg(status.port).arg(status.rx_count),
        std::nullopt};
    if (!status.last_error.isEmpty())
        line.tooltip = status.last_error;
    return line;
}

QString cue_status_text(const CueInputsStatus &inputs, const CueDiagnostics &cues)
{
    QStringList words;
    if (inputs.qlab_enabled) {
        switch (inputs.qlab) {
        case QLabLink::Error:
            words << QStringLiteral("QLAB ERROR");
            break;
        case QLabLink::Active:
            words << QStringLiteral("QLAB");
            break;
        case QLabLink::Waiting:
            words << QStringLiteral("QLAB WAITING");
            break;
        }
    }
    if (inputs.eos_enabled)
        words << (inputs.eos_heard ? QStringLiteral("EOS") : QStringLiteral("EOS WAITING"));
    // Both inputs are off: the running-only setting and the cue figures are left out, even if cues
    // were counted earlier.
    if (words.isEmpty())
        return QStringLiteral("CUE INPUTS • OFF");
    // With QLab waiting and Eos heard this gives "CUE INPUTS • QLAB WAITING + EOS".
    QString text = QStringLiteral("CUE INPUTS • ") + words.join(QStringLiteral(" + "));
    if (inputs.running_only)
        text += QStringLiteral(" • RUNNING ONLY");
    text += QStringLiteral(" • %1 CUES").arg(cues.count);
    // One arg() call fills all three places in a single pass, so a "%1" inside a cue id stays
    // literal text.
    if (cues.last_epoch)
        text +=
            QStringLiteral(" • LAST %1 %2 @ %3")
                .arg(cues.last_source.toUpper(), cues.last_id, epoch_time_of_day(*cues.last_epoch));
    return text;
}

} // namespace corvane
