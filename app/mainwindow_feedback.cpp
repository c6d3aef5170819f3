// The OSC feedback, seen from the main window: what each change of the show
// tells the feedback targets and subscribers, the show the sender keeps for
// its full states, the answer to a peer's question and its subscriptions.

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

// Keeps a feedback sender supplied with the current show and turns changes of the show into
// messages for it. The change methods pass their messages to _feedback_post(), which builds the
// whole show, adds a message for each value that differs from the last post, and hands over the
// show before the messages. The sender is made on first need, by usable targets or by a peer's
// request, and the other paths do nothing without it. _feedback_values and the remembered last
// marker carry over from one post to the next.
FeedbackSender &MainWindow::_feedback()
{
    if (!feedback_sender) {
        feedback_sender = std::make_unique<FeedbackSender>();
        feedback_sender->set_heartbeat(
            std::chrono::milliseconds(network_settings.feedback.heartbeat_ms));
        // Must follow the assignment above, because _feedback_post() returns at once without a
        // sender. It gives the new sender its first show, provided there is an event log.
        _feedback_post({});
    }
    return *feedback_sender;
}

void MainWindow::_apply_feedback_settings()
{
    // Both lists start empty on every call. With the feedback switched off they stay so, and no
    // line is reported as bad.
    std::vector<FeedbackTarget> targets;
    _feedback_bad_lines.clear();
    if (network_settings.feedback.enabled) {
        // The dialog lets no bad line through; one written into the file by
        // hand is left out, and named here and in the dialog's status line.
        for (const QString &line : network_settings.feedback.targets) {
            if (const auto target = parse_target_line(line))
                targets.push_back(*target);
            else
                _feedback_bad_lines.append(line);
        }
        for (const QString &line : _feedback_bad_lines)
            print_line(QStringLiteral("OSC feedback: the target line \"%1\" cannot be used: it is "
                                      "not host:port (an IPv4 address or a host name, a colon "
                                      "and a port from 1 to 65535), optionally followed by "
                                      "groups= and prefix=")
                           .arg(line));
    }
    _feedback_active = !targets.empty();
    // Without targets no sender is made just to be told so. One that already exists goes on below
    // and gets the empty list in place of its old targets.
    if (!_feedback_active && !feedback_sender)
        return;
    // Set again because _feedback() sets the heartbeat only when it creates the sender.
    _feedback().set_heartbeat(std::chrono::milliseconds(network_settings.feedback.heartbeat_ms));
    feedback_sender->set_feedback_targets(targets);
    if (_feedback_active)
        _feedback_full_state();
}

FeedbackStopwatch MainWindow::_feedback_stopwatch() const
{
    // One reading gives both the text and the seconds, so the two cannot disagree.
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
    // Any other marker id leaves the number unset, which _feedback_show() turns into 0.
    if (is_integer_field(record.marker_id))
        row.marker_number = record.marker_id.toLongLong();
    return row;
}

FeedbackState MainWindow::_feedback_state()
{
    FeedbackState state;
    state.stopwatch = _feedback_stopwatch();
    const int rows = _event_log->row_count();
    if (rows > 0)
        state.last_event = _feedback_row(_event_log->record(rows - 1));
    // The last marker is kept from one change to the next; only a change
    // that may have taken it away or renamed it looks for it again.
    if (!_feedback_marker_known) {
        _feedback_marker.reset();
        // Searched from the newest row back, so the first marker found is the last one in the log.
        for (int row = rows - 1; row >= 0; --row) {
            // The kind alone first: most rows are no markers.
            const QVariant kind = _event_log->head(row).event_kind;
            if (kind.typeId() != QMetaType::QString || kind.toString() != QLatin1String("marker"))
                continue;
            // The full row is asked again, since the shown kind decides and may differ from the
            // raw one.
            const FeedbackRow candidate = _feedback_row(_event_log->record(row));
            if (candidate.is_marker()) {
                _feedback_marker = candidate;
                break;
            }
        }
        // Set even when no marker was found, so a log without markers is not searched again at
        // every post.
        _feedback_marker_known = true;
    }
    state.last_marker = _feedback_marker;
    return state;
}

FeedbackShow MainWindow::_feedback_show()
{
    FeedbackShow show;
    show.state = _feedback_state();
    FeedbackValues &values = show.values;
    const FeedbackStopwatch &stopwatch = show.state.stopwatch;
    values.timer = stopwatch.text;
    values.timer_seconds = whole_seconds(stopwatch.seconds);
    values.clock = wall_clock_now();
    values.running = stopwatch.running;
    if (show.state.last_event)
        values.last_event = show.state.last_event->name;
    if (show.state.last_marker) {
        values.marker_number = show.state.last_marker->marker_number.value_or(0);
        values.marker_name = show.state.last_marker->name;
    }
    const ShowTotals totals = show_totals();
    values.total_running = format_elapsed(static_cast<double>(totals.running_seconds));
    values.total_playing = format_elapsed(static_cast<double>(totals.playing_seconds));
    values.countdown = _feedback_countdown.countdown;
    // The level is blanked along with an empty countdown, so an old level is not reported without
    // its countdown.
    values.countdown_level =
        _feedback_countdown.countdown.isEmpty() ? QString() : _feedback_countdown.level;
    values.call = _feedback_countdown.call;
    values.message = screen_message;
    values.blackout = blackout;
    return show;
}

void MainWindow::_feedback_post(FeedbackMessages messages, bool tick)
{
    if (!feedback_sender || !_event_log)
        return;
    FeedbackShow show = _feedback_show();
    // The changed values follow the caller's own messages. A second post with nothing altered in
    // between adds none.
    for (FeedbackMessage &message : changed_value_messages(_feedback_values, show.values))
        messages.push_back(std::move(message));
    _feedback_values = show.values;
    // The show first, so a full state the sender makes meanwhile is never
    // older than these messages.
    feedback_sender->set_show(std::move(show));
    // Even with nothing to send, the sender has received the current show by now.
    if (messages.empty())
        return;
    if (tick)
        feedback_sender->send_tick(std::move(messages));
    else
        feedback_sender->send(std::move(messages));
}

void MainWindow::_feedback_stopwatch_changed()
{
    _feedback_post(stopwatch_messages(_feedback_stopwatch()));
}

void MainWindow::_feedback_tick(double elapsed)
{
    _feedback_post(
        tick_messages(FeedbackStopwatch{timer_running, format_elapsed(elapsed), elapsed}), true);
}

void MainWindow::_feedback_new_row(const EventRecord &record)
{
    const FeedbackRow row = _feedback_row(record);
    // The newest row is by definition the last marker if it is one, which spares a search. The row
    // should already be in the log, as the post reads the last event from there.
    if (row.is_marker())
        _feedback_marker = row;
    _feedback_post(row_messages(row));
}

void MainWindow::_feedback_rows_changed()
{
    // Sends nothing; the search waits until the state is next built.
    _feedback_marker_known = false;
}

void MainWindow::_feedback_show_changed()
{
    _feedback_post({});
}

void MainWindow::_feedback_clock(const QString &clock_text)
{
    // Compared with the clock text of the last post, so repeated calls within the same text cost
    // no post.
    if (feedback_sender && clock_text != _feedback_values.clock)
        _feedback_post({});
}

void MainWindow::_feedback_full_state()
{
    if (!feedback_sender)
        return;
    // Posting first brings the remembered values up to date, so the next post does not repeat as
    // changes what the full state has told.
    _feedback_post({});
    feedback_sender->send(full_show_messages(_feedback_show()));
}

void MainWindow::answer_state_request(const QString &sender_ip, int sender_port)
{
    // Answered whether or not the feedback is on: the peer asked.
    FeedbackSender &sender = _feedback();
    // The answer goes to the asking address and holds the state alone, without the further values
    // that full_show_messages() is given.
    sender.answer(sender_ip, sender_port, full_state_messages(_feedback_state()));
}

void MainWindow::subscribe_request(const QString &sender_ip, int sender_port, int seconds)
{
    // Taken whether or not the feedback is on, as a question is.
    _feedback().subscribe(sender_ip, sender_port, seconds);
}

void MainWindow::unsubscribe_request(const QString &sender_ip, int sender_port)
{
    // Without a sender there can be no subscription, so none is created here.
    if (feedback_sender)
        feedback_sender->unsubscribe(sender_ip, sender_port);
}

void MainWindow::_check_feedback()
{
    if (preferences_dialog)
        preferences_dialog->set_feedback_status(feedback_status_text());
}

QString MainWindow::feedback_status_text() const
{
    QString text;
    if (_feedback_active) {
        // The sender exists here, because _apply_feedback_settings() calls _feedback() whenever it
        // finds a usable target.
        const int port = feedback_sender->local_port();
        if (port == 0) {
            text = QStringLiteral("No UDP socket could be opened: nothing is sent.");
        } else {
            // Each unusable line is in both lists, so three configured lines with one bad give "2
            // targets".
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
        // Bad lines are gathered only while the feedback is enabled, so this means switched on but
        // without a usable target, unlike "Off." below.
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
    // Counted even when the feedback is off, since subscribe_request() serves peers regardless.
    const std::size_t subscribers = feedback_sender ? feedback_sender->subscriber_count() : 0;
    if (subscribers > 0)
        text += QStringLiteral("\n%1 %2 (/corvane/subscribe).")
                    .arg(subscribers)
                    .arg(subscribers == 1 ? QStringLiteral("subscriber")
                                          : QStringLiteral("subscribers"));
    const qint64 unanswered = osc_receiver->diagnostics().unanswered_requests;
    if (unanswered > 0)
        text += QStringLiteral("\n%1 state %2 over the rate limit went unanswered.")
                    .arg(unanswered)
                    .arg(unanswered == 1 ? QStringLiteral("request") : QStringLiteral("requests"));
    return text;
}

} // namespace corvane
