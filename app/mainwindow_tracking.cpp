// A backup following its main over the tracking link, and its takeover.

#include "app/mainwindow.h"

#include "base/console.h"
#include "base/host_port.h"
#include "base/network_settings.h"
#include "show/countdown_rules.h"
#include "show/cue_rules.h"
#include "tracking/link_client.h"
#include "tracking/link_protocol.h"
#include "tracking/takeover_watch.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

namespace corvane {

namespace {

// Matches the source text exactly, so upper and lower case count. apply_tracked uses it to leave
// the cue diagnostics alone when appended rows hold no cue.
bool is_cue_row(const EventRecord &record)
{
    const QString source = record.event_source.toString();
    return source == QStringLiteral("qlab") || source == QStringLiteral("eos");
}

} // namespace

// Builds the banner hidden; begin_tracking shows it and take_over hides it again. The label takes
// the stretch, so the buttons keep to the right edge, and CANCEL stays hidden until
// refresh_tracking sees a takeover countdown.
QFrame *MainWindow::build_tracking_banner(QWidget *parent)
{
    tracking_banner = new QFrame(parent);
    tracking_banner->setObjectName(QStringLiteral("trackingBanner"));
    auto *layout = new QHBoxLayout(tracking_banner);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(8);
    tracking_label = new QLabel(tracking_banner);
    tracking_label->setObjectName(QStringLiteral("trackingLabel"));
    tracking_label->setTextInteractionFlags(Qt::NoTextInteraction);
    takeover_button = new QPushButton(QStringLiteral("TAKE OVER"), tracking_banner);
    takeover_button->setObjectName(QStringLiteral("takeoverButton"));
    takeover_button->setCursor(Qt::PointingHandCursor);
    cancel_takeover_button = new QPushButton(QStringLiteral("CANCEL"), tracking_banner);
    cancel_takeover_button->setObjectName(QStringLiteral("cancelTakeoverButton"));
    cancel_takeover_button->setCursor(Qt::PointingHandCursor);
    cancel_takeover_button->hide();
    layout->addWidget(tracking_label, 1);
    layout->addWidget(cancel_takeover_button, 0);
    layout->addWidget(takeover_button, 0);
    connect(takeover_button, &QPushButton::clicked, this,
            [this] { take_over(QStringLiteral("by the operator")); });
    connect(cancel_takeover_button, &QPushButton::clicked, this, &MainWindow::cancel_takeover);
    tracking_banner->hide();
    return tracking_banner;
}

// Puts this window into the following state. The link and the timer are made on the first call and
// kept for later ones, while the watch is new each time, so nothing of an earlier silence counts.
// refresh_tracking needs the flag, the link and the watch, so all three are set before it is
// called at the end.
void MainWindow::begin_tracking()
{
    tracking = true;
    // Stays false until a whole show has come in from the main; the watch is told so at each
    // refresh.
    tracking_had_show = false;
    takeover_watch = std::make_unique<TakeoverWatch>(tracking_settings.takeover_s);
    // The log is the main's: no rename here.
    event_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tracking_banner->show();
    if (!tracking_link) {
        tracking_link = std::make_unique<LinkClient>([this] { return _clocks.wall_ms(); });
        tracking_link->on_apply = [this](const LinkMessage &message) { apply_tracked(message); };
        connect(tracking_link.get(), &LinkClient::status_changed, this,
                &MainWindow::refresh_tracking);
    }
    // With an address that cannot be read the link is not started, but the timer still runs, so
    // the banner can name the problem.
    if (const auto main = parse_host_port(tracking_settings.main)) {
        tracking_link->start(main->host, main->port);
    } else {
        print_line(QStringLiteral("Tracking: \"%1\" is not the main's host:port.")
                       .arg(tracking_settings.main));
    }
    if (!tracking_timer) {
        tracking_timer = new QTimer(this);
        // Four times a second: the countdown shows whole seconds.
        tracking_timer->setInterval(250);
        connect(tracking_timer, &QTimer::timeout, this, &MainWindow::refresh_tracking);
    }
    tracking_timer->start();
    refresh_tracking();
}

// Turns the main's stopwatch into this machine's own fields. The link's offset relates the two
// wall clocks, and the result is anchored to the local monotonic clock, so the displays run on
// between messages. Without a link the offset counts as 0.
void MainWindow::_apply_link_stopwatch(const LinkStopwatch &stopwatch)
{
    const LocalStopwatch local =
        local_stopwatch(stopwatch, tracking_link ? tracking_link->offset_ms() : 0,
                        _clocks.wall_ms(), _clocks.monotonic_seconds());
    timer_running = local.running;
    start_monotonic = local.start_monotonic;
    accumulated_seconds = local.accumulated_seconds;
    total_playing_seconds = local.total_playing_seconds;
    started_since_reset = local.started_since_reset;
}

// Takes one message from the main in a fixed order: rows, marker ids, stopwatch, interval, then
// diagnostics, displays and the save. Once tracking is off it does nothing, so a late message
// cannot change a show this machine has taken over.
void MainWindow::apply_tracked(const LinkMessage &message)
{
    if (!tracking)
        return;
    // True means the diagnostics are rebuilt from the rows at the end. A whole show brings its
    // own, an append needs them only when it holds a cue row, and a stopwatch message touches no
    // row.
    bool rows_changed = true;
    bool cue_rows = false;
    switch (message.kind) {
    case LinkKind::show:
        _event_log->assign(message.events);
        used_marker_ids = message.used_marker_ids;
        set_cue_diagnostics(corvane::cue_diagnostics(message.events));
        rows_changed = false; // diagnostics done
        tracking_had_show = true;
        break;
    case LinkKind::append:
        for (const EventRecord &record : message.events) {
            _event_log->append(record);
            cue_rows = cue_rows || is_cue_row(record);
        }
        rows_changed = cue_rows;
        break;
    case LinkKind::rename:
        _event_log->replace(static_cast<int>(message.row), message.events.front());
        break;
    case LinkKind::remove:
        _event_log->remove(static_cast<int>(message.row));
        break;
    case LinkKind::clear:
        _event_log->assign({});
        used_marker_ids.clear();
        break;
    case LinkKind::stopwatch:
        rows_changed = false;
        break;
    case LinkKind::beat:
        // A beat carries no change, so it skips the marker ids, the displays and the save below.
        return;
    }
    // Removals come before additions, so an id named in both lists ends up in use. After a clear
    // the set is empty here and holds only what the message adds.
    for (const std::int64_t id : message.markers_removed)
        used_marker_ids.erase(id);
    used_marker_ids.insert(message.markers_added.begin(), message.markers_added.end());
    // Read before the stopwatch is applied, which overwrites both fields; the change is found by
    // comparing before with after.
    const bool was_running = timer_running;
    const bool was_started = started_since_reset;
    if (message.stopwatch) {
        // Kept for take_over, which applies it once more with the newest offset.
        _link_stopwatch = std::make_unique<LinkStopwatch>(*message.stopwatch);
        _apply_link_stopwatch(*message.stopwatch);
    }
    // The interval follows the main's stopwatch as it follows this one's
    // buttons. A whole show (on connect) only ends one: when it began is not
    // known here.
    if (message.kind == LinkKind::clear) {
        _interval_changed(StopwatchChange::cleared, false);
    } else if (const auto change = followed_stopwatch_change(was_running, was_started,
                                                             timer_running, started_since_reset);
               change && (message.kind != LinkKind::show || *change != StopwatchChange::stopped)) {
        _interval_changed(*change, was_running);
    }
    if (rows_changed)
        rebuild_auto_marker_diagnostics();
    if (const int rows = _event_log->row_count(); rows > 0 && message.kind != LinkKind::stopwatch)
        _event_log->select(rows - 1, true);
    update_displays();
    update_integration_visual_state();
    save_state();
}

// Runs four times a second and at each status change of the link. It asks the watch for the phase,
// and either takes over or brings the banner up to date.
void MainWindow::refresh_tracking()
{
    if (!tracking || !tracking_link || !takeover_watch) {
        if (tracking_banner)
            tracking_banner->hide();
        return;
    }
    const std::int64_t now = _clocks.wall_ms();
    const auto heard = tracking_link->last_heard_ms();
    const TakeoverPhase phase = takeover_watch->update(now, heard, tracking_had_show);
    if (phase == TakeoverPhase::take_over) {
        take_over(QStringLiteral("after the main fell silent"));
        // take_over has ended tracking and hidden the banner, so there is nothing left to draw.
        return;
    }
    const auto main = parse_host_port(tracking_settings.main);
    const QString host = main ? main->host : tracking_settings.main;
    QString problem = tracking_link->problem();
    if (!main)
        problem = QStringLiteral("no main set (tracking/main)");
    // The silence in milliseconds: heard at 9500 and now 12000 gives 2500. It is 0 when nothing
    // was heard yet, and also when the wall clock was set back behind the last sign of life.
    const std::int64_t silent = heard ? std::max<std::int64_t>(0, now - *heard) : 0;
    const QString text =
        tracking_banner_text(host, problem, phase, silent, takeover_watch->seconds_left(now));
    if (tracking_label->text() != text)
        tracking_label->setText(text);
    const bool counting = phase == TakeoverPhase::countdown;
    if (cancel_takeover_button->isVisible() != counting) {
        cancel_takeover_button->setVisible(counting);
        // A style sheet that selects on a property is not evaluated again when the property
        // changes; unpolish and polish make the style do it.
        tracking_banner->setProperty("countdown", counting);
        tracking_banner->style()->unpolish(tracking_banner);
        tracking_banner->style()->polish(tracking_banner);
    }
}

// Stores the preferences and brings the running settings in line. It returns early only when both
// the file and the running values already match, since either can differ alone. Of the running
// settings just serve and takeover_s change here; the rest only goes to the file.
void MainWindow::_apply_tracking_preferences(const TrackingSettings &settings)
{
    if (settings == read_tracking_settings(network_settings_path()) &&
        settings.serve == tracking_settings.serve &&
        settings.takeover_s == tracking_settings.takeover_s)
        return;
    if (const auto error = write_tracking_settings(network_settings_path(), settings))
        print_line(QStringLiteral("Could not save settings: ") + *error);
    // Compared before the assignment below, which would make both sides equal.
    const bool serve_changed = settings.serve != tracking_settings.serve;
    tracking_settings.serve = settings.serve;
    if (settings.takeover_s != tracking_settings.takeover_s) {
        tracking_settings.takeover_s = settings.takeover_s;
        if (takeover_watch)
            takeover_watch = std::make_unique<TakeoverWatch>(settings.takeover_s);
    }
    // Comes after the new value is stored, because serves_backups() reads it from
    // tracking_settings.
    if (serve_changed)
        apply_web_view_settings();
}

void MainWindow::cancel_takeover()
{
    if (takeover_watch)
        takeover_watch->cancel();
    // Shows the cancelled state at once instead of at the next timer tick.
    refresh_tracking();
}

// Takes over at once, with no countdown; a machine that is not tracking ignores the message.
void MainWindow::handle_osc_takeover(const QString &sender_ip)
{
    if (tracking)
        take_over(QStringLiteral("by OSC from %1").arg(sender_ip));
}

// Ends tracking and makes this machine the main, whether asked by the button, by OSC or by the
// watch. The first call clears the flag, so a second one does nothing.
void MainWindow::take_over(const QString &how)
{
    if (!tracking)
        return;
    // The stopwatch runs on from the main's anchors, read through the
    // offset as it stands now (it may have been measured better since).
    if (_link_stopwatch)
        _apply_link_stopwatch(*_link_stopwatch);
    // Cleared before the link stops, so a status change from stopping it finds refresh_tracking
    // with nothing to do. The settings applied at the end also need it false: serves_backups()
    // refuses while tracking.
    tracking = false;
    if (tracking_link)
        tracking_link->stop();
    if (tracking_timer)
        tracking_timer->stop();
    tracking_banner->hide();
    event_table->setEditTriggers(QAbstractItemView::DoubleClicked);
    const QString main = tracking_settings.main;
    // From now on this is the main, also after a restart.
    tracking_settings.role = TrackingRole::main;
    if (const auto error = write_tracking_settings(network_settings_path(), tracking_settings))
        print_line(QStringLiteral("Could not save the settings: ") + *error);
    print_line(QStringLiteral("Tracking: took over from %1 %2.").arg(main, how));
    add_event(QStringLiteral("Backup took over from %1 %2").arg(main, how));
    apply_integration_settings();
    apply_network_settings();
}

} // namespace corvane
