// The OSC feedback, seen from the main window: what each change of the show
// tells the feedback targets, and the answer to a peer's question.

#include "app/mainwindow.h"

#include "base/console.h"
#include "base/host_port.h"
#include "osc/feedback_messages.h"
#include "osc/feedback_sender.h"
#include "osc/osc_receiver.h"
#include "show/clock_text.h"
#include "show/show_snapshot.h"
#include "ui/preferences_dialog.h"

namespace corvane {

FeedbackSender &MainWindow::_feedback()
{
    if (!feedback_sender)
        feedback_sender = std::make_unique<FeedbackSender>();
    return *feedback_sender;
}

void MainWindow::_apply_feedback_settings()
{
    std::vector<HostPort> targets;
    _feedback_bad_lines.clear();
    if (network_settings.feedback.enabled) {
        // The dialog lets no bad line through; one written into the file by
        // hand is left out, and named here and in the dialog's status line.
        for (const QString &line : network_settings.feedback.targets) {
            if (const auto target = parse_host_port(line))
                targets.push_back(*target);
            else
                _feedback_bad_lines.append(line);
        }
        for (const QString &line : _feedback_bad_lines)
            print_line(QStringLiteral("OSC feedback: the target line \"%1\" cannot be used: it is "
                                      "not host:port (an IPv4 address or a host name, a colon "
                                      "and a port from 1 to 65535)")
                           .arg(line));
    }
    _feedback_active = !targets.empty();
    if (!_feedback_active && !feedback_sender)
        return;
    _feedback().set_targets(targets);
    if (_feedback_active)
        _feedback_full_state();
}

FeedbackStopwatch MainWindow::_feedback_stopwatch() const
{
    const double elapsed = current_elapsed_seconds();
    return FeedbackStopwatch{timer_running, format_elapsed(elapsed), elapsed};
}

FeedbackRow MainWindow::_feedback_row(const EventRecord &record) const
{
    // The texts as every other view of the row shows them (a loaded row may
    // carry anything in its hidden fields).
    const SnapshotRow shown = snapshot_row(record);
    FeedbackRow row;
    row.kind = shown.kind;
    row.name = shown.event;
    row.clock_time = shown.clock_time;
    row.timer_time = shown.timer_time;
    if (is_integer_field(record.marker_id))
        row.marker_number = record.marker_id.toLongLong();
    return row;
}

FeedbackState MainWindow::_feedback_state() const
{
    FeedbackState state;
    state.stopwatch = _feedback_stopwatch();
    const int rows = _event_log->row_count();
    if (rows > 0)
        state.last_event = _feedback_row(_event_log->record(rows - 1));
    for (int row = rows - 1; row >= 0; --row) {
        const FeedbackRow candidate = _feedback_row(_event_log->record(row));
        if (candidate.is_marker()) {
            state.last_marker = candidate;
            break;
        }
    }
    return state;
}

void MainWindow::_feedback_stopwatch_changed()
{
    if (_feedback_active)
        feedback_sender->send(stopwatch_messages(_feedback_stopwatch()));
}

void MainWindow::_feedback_tick(double elapsed)
{
    if (_feedback_active)
        feedback_sender->send_tick(
            tick_messages(FeedbackStopwatch{timer_running, format_elapsed(elapsed), elapsed}));
}

void MainWindow::_feedback_new_row(const EventRecord &record)
{
    if (_feedback_active)
        feedback_sender->send(row_messages(_feedback_row(record)));
}

void MainWindow::_feedback_full_state()
{
    if (_feedback_active)
        feedback_sender->send(full_state_messages(_feedback_state()));
}

void MainWindow::answer_state_request(const QString &sender_ip, int sender_port)
{
    // Answered whether or not the feedback is on: the peer asked.
    _feedback().answer(sender_ip, sender_port, full_state_messages(_feedback_state()));
}

void MainWindow::_check_feedback()
{
    if (_feedback_active && feedback_sender->take_new_targets())
        feedback_sender->send_to_new_targets(full_state_messages(_feedback_state()));
    if (preferences_dialog)
        preferences_dialog->set_feedback_status(feedback_status_text());
}

QString MainWindow::feedback_status_text() const
{
    QString text;
    if (_feedback_active) {
        const int port = feedback_sender->local_port();
        if (port == 0) {
            text = QStringLiteral("No UDP socket could be opened: nothing is sent.");
        } else {
            const qsizetype count =
                network_settings.feedback.targets.size() - _feedback_bad_lines.size();
            text = QStringLiteral("Sending from UDP port %1 to %2 %3.")
                       .arg(port)
                       .arg(count)
                       .arg(count == 1 ? QStringLiteral("target") : QStringLiteral("targets"));
            const QStringList unreachable = feedback_sender->unreachable_targets();
            if (!unreachable.isEmpty())
                text += QStringLiteral("\nUnreachable: ") + unreachable.join(QStringLiteral(", "));
        }
    } else if (!_feedback_bad_lines.isEmpty()) {
        text = QStringLiteral("No target can be used: nothing is sent.");
    } else {
        text = QStringLiteral("Off.");
    }
    if (!_feedback_bad_lines.isEmpty()) {
        QStringList quoted;
        for (const QString &line : _feedback_bad_lines)
            quoted.append(QLatin1Char('"') + line + QLatin1Char('"'));
        text += QStringLiteral("\nNot used (not host:port): ") + quoted.join(QStringLiteral(", "));
    }
    const qint64 unanswered = osc_receiver->diagnostics().unanswered_requests;
    if (unanswered > 0)
        text += QStringLiteral("\n%1 state %2 over the rate limit went unanswered.")
                    .arg(unanswered)
                    .arg(unanswered == 1 ? QStringLiteral("request") : QStringLiteral("requests"));
    return text;
}

} // namespace corvane
