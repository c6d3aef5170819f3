/*
 * Turns the window's signals into OSC feedback and hands it to a FeedbackSender. Changes go
 * through _post, which builds the show afresh, compares its values with those last posted, stores
 * the show in the sender and sends the change's own messages together with the values that differ.
 * The sender is made on first need, by usable targets, a state request or a subscription; while
 * there is none, changes are dropped. Holding the show destroys the sender, and letting it go
 * applies the settings again. The last marker is cached between posts and searched for only after
 * the rows have changed.
 */
#include "app/feedback_part.h"

#include "app/mainwindow.h"
#include "base/console.h"
#include "base/host_port.h"
#include "osc/feedback_sender.h"
#include "osc/osc_receiver.h"
#include "show/clock_text.h"
#include "show/show_snapshot.h"
#include "show/show_totals.h"
#include "ui/preferences_dialog.h"

#include <QCheckBox>

namespace corvane {

FeedbackPart::FeedbackPart(MainWindow &window) : QObject(&window), _window(window)
{
    settings = read_network_settings(network_settings_path()).feedback;

    connect(&window, &MainWindow::stopwatch_changed, this, [this](StopwatchChange change, bool) {
        // A clear tells the whole show instead.
        if (change != StopwatchChange::cleared)
            _stopwatch_changed();
    });
    connect(&window, &MainWindow::wall_clock_shown, this, &FeedbackPart::_clock);
    connect(&window, &MainWindow::elapsed_second, this, &FeedbackPart::_tick);
    connect(&window, &MainWindow::row_added, this, &FeedbackPart::_new_row);
    // The last marker is looked for again.
    connect(&window, &MainWindow::rows_changed, this, [this] { _marker_known = false; });
    // _full_state does not clear the marker cache itself: it relies on rows_changed having come
    // for the new rows, or it would send the old show's marker.
    connect(&window, &MainWindow::show_replaced, this, &FeedbackPart::_full_state);
    // Saving has no message of its own; the empty post sends just the values that differ since the
    // last one.
    connect(&window, &MainWindow::show_saved, this, [this] { _post({}); });
    // The stopped state to the targets as the window closes.
    connect(&window, &MainWindow::closing, this, [this] {
        // _values holds what was last posted, so a stopwatch already reported as stopped is not
        // reported again.
        if (_values.running)
            _stopwatch_changed();
    });
    connect(&window, &MainWindow::status_refreshed, this, [this] {
        if (PreferencesDialog *dialog = _window.open_preferences_dialog())
            dialog->set_feedback_status(feedback_status_text());
    });
    connect(&window, &MainWindow::preferences_seeding, this,
            [this](PreferencesSeed &seed) { seed.network.feedback = settings; });
    // Fills the status line at once, without waiting for the next status_refreshed.
    connect(&window, &MainWindow::preferences_opened, this, [this](PreferencesDialog *dialog) {
        dialog->set_feedback_status(feedback_status_text());
    });
    connect(&window, &MainWindow::preferences_saved, this, &FeedbackPart::_preferences_saved);
    // A held show (a tracking backup) has no feedback of its own; it starts
    // when the show is let go.
    connect(&window, &MainWindow::started, this, [this] {
        if (!_window.show_held())
            apply_feedback_settings();
    });
    connect(&window, &MainWindow::show_held_changed, this, [this](bool held) {
        // A held show is no longer this window's to tell of.
        if (held) {
            // With the sender gone, _post and _full_state return early until a request or the
            // released show makes a new one. _active has to fall with it, because
            // feedback_status_text uses the sender unchecked while _active is set.
            feedback_sender.reset();
            _active = false;
        } else {
            apply_feedback_settings();
        }
    });
    window.deliver_osc(&OSCSignals::state_request,
                       [this](const QString &ip, int port) { answer_state_request(ip, port); });
    window.deliver_osc(&OSCSignals::subscribe, [this](const QString &ip, int port, int seconds) {
        subscribe_request(ip, port, seconds);
    });
    window.deliver_osc(&OSCSignals::unsubscribe,
                       [this](const QString &ip, int port) { unsubscribe_request(ip, port); });
}

// Defined here, where FeedbackSender is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
FeedbackPart::~FeedbackPart() = default;

void FeedbackPart::add_values(std::function<void(FeedbackValues &)> fill)
{
    _fills.push_back(std::move(fill));
}

void FeedbackPart::values_changed()
{
    _post({});
}

FeedbackSender &FeedbackPart::_feedback()
{
    if (!feedback_sender) {
        feedback_sender = std::make_unique<FeedbackSender>();
        feedback_sender->set_heartbeat(std::chrono::milliseconds(settings.heartbeat_ms));
        // The pointer is set by now, so _post does not return early, and the new sender holds the
        // current show before the caller uses it.
        _post({});
    }
    return *feedback_sender;
}

void FeedbackPart::apply_feedback_settings()
{
    std::vector<FeedbackTarget> targets;
    _bad_lines.clear();
    if (settings.enabled) {
        // The dialog lets no bad line through; one written into the file by
        // hand is left out, and named here and in the dialog's status line.
        for (const QString &line : settings.targets) {
            if (const auto target = parse_target_line(line))
                targets.push_back(*target);
            else
                _bad_lines.append(line);
        }
        for (const QString &line : _bad_lines)
            print_line(QStringLiteral("OSC feedback: the target line \"%1\" cannot be used: it is "
                                      "not host:port (an IPv4 address or a host name, a colon "
                                      "and a port from 1 to 65535), optionally followed by "
                                      "groups= and prefix=")
                           .arg(line));
    }
    // True just when the feedback is enabled and at least one line could be parsed. Without
    // targets, an existing sender stays and is given the empty list, since it also serves requests
    // and subscribers.
    _active = !targets.empty();
    if (!_active && !feedback_sender)
        return;
    _feedback().set_heartbeat(std::chrono::milliseconds(settings.heartbeat_ms));
    feedback_sender->set_feedback_targets(targets);
    // Sent after the targets are set, so that new ones start with the whole show and not with the
    // next change.
    if (_active)
        _full_state();
}

void FeedbackPart::_preferences_saved(PreferencesDialog *dialog)
{
    const FeedbackSettings edited = dialog->network_values().feedback;
    // Saving other preferences must not send the targets another full state.
    if (edited == settings)
        return;
    // Taken over before writing: if the file cannot be written, the new settings still apply to
    // this run.
    settings = edited;
    if (const auto error = write_feedback_settings(network_settings_path(), settings))
        print_line(QStringLiteral("Could not save settings: ") + *error);
    // A held show's feedback waits until it is let go.
    if (!_window.show_held())
        apply_feedback_settings();
}

FeedbackStopwatch FeedbackPart::_stopwatch() const
{
    // Read once, so that the text and the number describe the same moment.
    const double elapsed = _window.current_elapsed_seconds();
    return FeedbackStopwatch{_window.timer_running, format_elapsed(elapsed), elapsed};
}

FeedbackRow FeedbackPart::_row(const EventRecord &record) const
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

FeedbackState FeedbackPart::_state()
{
    FeedbackState state;
    state.stopwatch = _stopwatch();
    const int rows = _window.row_count();
    if (rows > 0)
        state.last_event = _row(_window.event_record(rows - 1));
    // The last marker is kept from one change to the next; only a change
    // that may have taken it away or renamed it looks for it again.
    if (!_marker_known) {
        // Emptied first, so a log without markers ends with no marker and not with the previous
        // one.
        _marker.reset();
        // Searched from the newest row back. With markers in rows 0 and 2 of four rows, row 3 is
        // skipped, row 2 is taken and row 0 is not read.
        for (int row = rows - 1; row >= 0; --row) {
            // The kind alone first: most rows are no markers.
            const QVariant kind = _window.event_head(row).event_kind;
            if (kind.typeId() != QMetaType::QString || kind.toString() != QLatin1String("marker"))
                continue;
            const FeedbackRow candidate = _row(_window.event_record(row));
            // The kind alone does not decide: a row that is_marker refuses is passed over and the
            // search goes on.
            if (candidate.is_marker()) {
                _marker = candidate;
                break;
            }
        }
        // Set even when nothing was found, so a log without markers is not searched again at each
        // post.
        _marker_known = true;
    }
    state.last_marker = _marker;
    return state;
}

FeedbackShow FeedbackPart::_show()
{
    FeedbackShow show;
    show.state = _state();
    FeedbackValues &values = show.values;
    const FeedbackStopwatch &stopwatch = show.state.stopwatch;
    values.timer = stopwatch.text;
    values.timer_seconds = whole_seconds(stopwatch.seconds);
    values.clock = _window.wall_clock_text(_window.clocks().wall_ms());
    values.running = stopwatch.running;
    if (show.state.last_event)
        values.last_event = show.state.last_event->name;
    if (show.state.last_marker) {
        // A marker without a number gives 0 here, while the state itself keeps the number empty.
        values.marker_number = show.state.last_marker->marker_number.value_or(0);
        values.marker_name = show.state.last_marker->name;
    }
    const ShowTotals totals = _window.show_totals();
    values.total_running = format_elapsed(static_cast<double>(totals.running_seconds));
    values.total_playing = format_elapsed(static_cast<double>(totals.playing_seconds));
    // While it runs, ticking on as the screens' totals do.
    if (const auto live = _window.live_totals(totals, _window.clocks().wall_ms())) {
        values.total_running = format_elapsed(live->running_seconds);
        values.total_playing = format_elapsed(live->playing_seconds);
    }
    // Surfaces tell a disarmed Corvane from one that is gone.
    values.armed = _window.osc_armed_checkbox->isChecked();
    // The fills run last, in the order they were added, so they can overwrite the values set
    // above. A fill must not call values_changed: with a sender present, that would come back here
    // through _post without end.
    for (const auto &fill : _fills)
        fill(values);
    return show;
}

void FeedbackPart::_post(FeedbackMessages messages, bool tick)
{
    if (!feedback_sender)
        return;
    FeedbackShow show = _show();
    // The changed values are added behind the change's own messages.
    for (FeedbackMessage &message : changed_value_messages(_values, show.values))
        messages.push_back(std::move(message));
    // Copied before show is moved into the sender. From here on these values count as posted, and
    // the next post is compared with them.
    _values = show.values;
    // The show first, so a full state the sender makes meanwhile is never
    // older than these messages.
    feedback_sender->set_show(std::move(show));
    // The stored show is up to date even when there is nothing to send.
    if (messages.empty())
        return;
    if (tick)
        feedback_sender->send_tick(std::move(messages));
    else
        feedback_sender->send(std::move(messages));
}

void FeedbackPart::_stopwatch_changed()
{
    _post(stopwatch_messages(_stopwatch()));
}

void FeedbackPart::_tick(double elapsed)
{
    _post(tick_messages(FeedbackStopwatch{_window.timer_running, format_elapsed(elapsed), elapsed}),
          true);
}

void FeedbackPart::_new_row(const EventRecord &record)
{
    const FeedbackRow row = _row(record);
    // The new row is taken as the last marker without a search. _marker_known stays as it was: if
    // it is false, _state still searches the rows.
    if (row.is_marker())
        _marker = row;
    _post(row_messages(row));
}

void FeedbackPart::_clock(const QString &clock_text)
{
    // An unchanged text stops here, before _post builds a whole show for nothing.
    if (feedback_sender && clock_text != _values.clock)
        _post({});
}

void FeedbackPart::_full_state()
{
    if (!feedback_sender)
        return;
    // Brings _values and the sender's stored show up to date first; the messages below then tell
    // the whole show, changed or not.
    _post({});
    feedback_sender->send(full_show_messages(_show()));
}

void FeedbackPart::answer_state_request(const QString &sender_ip, int sender_port)
{
    // Answered whether or not the feedback is on: the peer asked.
    FeedbackSender &sender = _feedback();
    sender.answer(sender_ip, sender_port, full_state_messages(_state()));
}

void FeedbackPart::subscribe_request(const QString &sender_ip, int sender_port, int seconds)
{
    // Taken whether or not the feedback is on, as a question is.
    _feedback().subscribe(sender_ip, sender_port, seconds);
}

void FeedbackPart::unsubscribe_request(const QString &sender_ip, int sender_port)
{
    // Without a sender there is no subscription to end, so none is created for this.
    if (feedback_sender)
        feedback_sender->unsubscribe(sender_ip, sender_port);
}

QString FeedbackPart::feedback_status_text() const
{
    QString text;
    // _active implies a sender: apply_feedback_settings creates one whenever it leaves _active
    // set.
    if (_active) {
        const int port = feedback_sender->local_port();
        if (port == 0) {
            text = QStringLiteral("No UDP socket could be opened: nothing is sent.");
        } else {
            // Every line was either parsed or put among the bad ones, so three lines with one bad
            // give 2 targets.
            const qsizetype count = settings.targets.size() - _bad_lines.size();
            text = QStringLiteral("Sending from UDP port %1 to %2 %3.")
                       .arg(port)
                       .arg(count)
                       .arg(count == 1 ? QStringLiteral("target") : QStringLiteral("targets"));
            const QStringList unreachable = feedback_sender->unreachable_targets();
            if (!unreachable.isEmpty())
                text += QStringLiteral("\nUnreachable: ") + unreachable.join(QStringLiteral(", "));
        }
    } else if (!_bad_lines.isEmpty()) {
        text = QStringLiteral("No target can be used: nothing is sent.");
    } else {
        text = QStringLiteral("Off.");
    }
    if (!_bad_lines.isEmpty()) {
        QStringList quoted;
        for (const QString &line : _bad_lines)
            quoted.append(QLatin1Char('"') + line + QLatin1Char('"'));
        text += QStringLiteral("\nNot used (not host:port): ") + quoted.join(QStringLiteral(", "));
    }
    // Counted outside the _active test, as are the unanswered requests below: peers can subscribe
    // and ask while the feedback is off.
    const std::size_t subscribers = feedback_sender ? feedback_sender->subscriber_count() : 0;
    if (subscribers > 0)
        text += QStringLiteral("\n%1 %2 (/corvane/subscribe).")
                    .arg(subscribers)
                    .arg(subscribers == 1 ? QStringLiteral("subscriber")
                                          : QStringLiteral("subscribers"));
    const qint64 unanswered = _window.osc_receiver->diagnostics().unanswered_requests;
    if (unanswered > 0)
        text += QStringLiteral("\n%1 state %2 over the rate limit went unanswered.")
                    .arg(unanswered)
                    .arg(unanswered == 1 ? QStringLiteral("request") : QStringLiteral("requests"));
    return text;
}

} // namespace corvane
