/*
 * Keeps one window either following another machine's show or holding a show that a backup has
 * taken over. Messages of the link pass through apply_tracked into the window's edits, while a
 * timer drives refresh_tracking, which reckons the main's silence and calls take_over when it has
 * lasted long enough. take_over turns the follower into a main and starts announcing it; on the
 * other machine that news arrives in taken_over_by, from where follow_new_main or resume_as_main
 * leads out. The flags tracking and taken_over guard these steps, and tracking_settings, saved at
 * each change of role, brings the same state back after a restart.
 */
#include "app/tracking_part.h"

#include "app/mainwindow.h"
#include "base/clock_settings.h"
#include "base/console.h"
#include "base/host_port.h"
#include "base/network_settings.h"
#include "clock/clock_status.h"
#include "show/countdown_rules.h"
#include "tracking/link_client.h"
#include "tracking/link_protocol.h"
#include "tracking/takeover_announcer.h"
#include "tracking/takeover_watch.h"
#include "ui/preferences_dialog.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace corvane {

// The banner comes first because both ways of starting, _hold_taken_over and begin_tracking, write
// to its label and buttons. The settings are read last, just before the role is acted on.
TrackingPart::TrackingPart(MainWindow &window) : QObject(&window), _window(window)
{
    _build_banner();
    window.add_widget(WindowPlace::above_clocks, tracking_banner);
    connect(&window, &MainWindow::preferences_opened, this, [](PreferencesDialog *dialog) {
        // As the file has them: a change of role waits there for the next
        // start.
        dialog->set_tracking_settings(read_tracking_settings(network_settings_path()));
    });
    connect(&window, &MainWindow::preferences_saved, this, [this](PreferencesDialog *dialog) {
        _apply_tracking_preferences(dialog->tracking_values());
    });
    // Connected whatever the role: handle_osc_takeover drops the message unless this window is
    // tracking at that moment.
    window.deliver_osc(&OSCSignals::takeover,
                       [this](const QString &sender_ip) { handle_osc_takeover(sender_ip); });
    // Before the window goes live: a backup follows its main from the start,
    // and a main that was taken over holds its show from the start, so
    // neither has a QLab subscription, web view or feedback of its own.
    tracking_settings = read_tracking_settings(network_settings_path());
    _clock_tolerance_ms = read_clock_settings(network_settings_path()).tolerance_ms;
    // taken_over_by holds the finished banner text of the earlier takeover, so it can be shown
    // again as it stands. It counts for a main alone; a backup goes on to track.
    if (tracking_settings.role == TrackingRole::main && !tracking_settings.taken_over_by.isEmpty())
        _hold_taken_over(tracking_settings.taken_over_by);
    else if (tracking_settings.role == TrackingRole::backup)
        begin_tracking();
}

TrackingPart::~TrackingPart()
{
    // The link's callbacks capture this object, so it is destroyed here, while the other members
    // are still whole, and not in the reverse order of their declaration.
    announcer.reset();
    tracking_link.reset();
}

std::int64_t TrackingPart::_monotonic_ms() const
{
    // Rounded to the nearest millisecond: 12.3456 s gives 12346. The link is handed this same
    // clock, so refresh_tracking can subtract its last heard time from it directly.
    return std::llround(_window.clocks().monotonic_seconds() * 1000.0);
}

void TrackingPart::_build_banner()
{
    tracking_banner = new QFrame(&_window);
    tracking_banner->setObjectName(QStringLiteral("trackingBanner"));
    auto *layout = new QHBoxLayout(tracking_banner);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(8);
    tracking_label = new QLabel(tracking_banner);
    tracking_label->setObjectName(QStringLiteral("trackingLabel"));
    tracking_label->setTextInteractionFlags(Qt::NoTextInteraction);
    tracking_label->setWordWrap(true);
    const auto button = [this](const QString &text, const QString &name) {
        auto *made = new QPushButton(text, tracking_banner);
        made->setObjectName(name);
        made->setCursor(Qt::PointingHandCursor);
        return made;
    };
    takeover_button = button(QStringLiteral("TAKE OVER"), QStringLiteral("takeoverButton"));
    cancel_takeover_button =
        button(QStringLiteral("CANCEL"), QStringLiteral("cancelTakeoverButton"));
    // Shares its object name with the takeover button, as RESUME does with CANCEL, so a style rule
    // by name fits both of a pair. A lookup by name would be ambiguous; use the member pointers.
    follow_button = button(QStringLiteral("FOLLOW"), QStringLiteral("takeoverButton"));
    resume_button =
        button(QStringLiteral("RESUME AS MAIN"), QStringLiteral("cancelTakeoverButton"));
    follow_button->setToolTip(
        QStringLiteral("Follow the Corvane that took over, as its tracking backup."));
    resume_button->setToolTip(
        QStringLiteral("Act on this show again (only when the Corvane that took over is gone)."));
    cancel_takeover_button->hide();
    follow_button->hide();
    resume_button->hide();
    layout->addWidget(tracking_label, 1);
    layout->addWidget(cancel_takeover_button, 0);
    layout->addWidget(takeover_button, 0);
    layout->addWidget(follow_button, 0);
    layout->addWidget(resume_button, 0);
    connect(takeover_button, &QPushButton::clicked, this,
            [this] { take_over(QStringLiteral("by the operator")); });
    connect(cancel_takeover_button, &QPushButton::clicked, this, &TrackingPart::cancel_takeover);
    connect(follow_button, &QPushButton::clicked, this, &TrackingPart::follow_new_main);
    connect(resume_button, &QPushButton::clicked, this, &TrackingPart::resume_as_main);
    // Stays hidden until begin_tracking or _hold_taken_over shows it.
    tracking_banner->hide();
}

void TrackingPart::_set_banner_alert(bool alert)
{
    // A dynamic property takes effect in the style sheet once repolished.
    tracking_banner->setProperty("countdown", alert);
    tracking_banner->style()->unpolish(tracking_banner);
    tracking_banner->style()->polish(tracking_banner);
}

// A follower sees TAKE OVER, a taken-over main sees RESUME and, if it knows where the new main
// serves, FOLLOW. CANCEL starts hidden in both cases; refresh_tracking shows it during a
// countdown.
void TrackingPart::_show_banner_buttons(bool follower)
{
    takeover_button->setVisible(follower);
    cancel_takeover_button->setVisible(false);
    follow_button->setVisible(!follower && !tracking_settings.new_main.isEmpty());
    resume_button->setVisible(!follower);
}

// Runs at the start for a backup and again from follow_new_main, so the link and the timer are
// made once and started anew, since take_over merely stops them. The watch is made afresh, so
// nothing it noted while following an earlier main is carried over.
void TrackingPart::begin_tracking()
{
    tracking = true;
    tracking_had_show = false;
    takeover_watch = std::make_unique<TakeoverWatch>(tracking_settings.takeover_s);
    _window.set_show_held(true);
    _show_banner_buttons(true);
    tracking_banner->show();
    if (!tracking_link) {
        // Both clocks: the show's timer and the silence are reckoned on the
        // monotonic ones, so a step of either machine's wall clock moves
        // neither.
        tracking_link = std::make_unique<LinkClient>([this] { return _window.clocks().wall_ms(); },
                                                     [this] { return _monotonic_ms(); });
        tracking_link->on_apply = [this](const LinkMessage &message) { apply_tracked(message); };
        connect(tracking_link.get(), &LinkClient::status_changed, this,
                &TrackingPart::refresh_tracking);
    }
    // Without a usable address the link is not started, but the window still counts as tracking
    // and its show stays held; refresh_tracking names the problem in the banner.
    if (const auto main = parse_host_port(tracking_settings.main)) {
        tracking_link->start(main->host, main->port, tracking_settings.key.toUtf8());
    } else {
        print_line(QStringLiteral("Tracking: \"%1\" is not the main's host:port.")
                       .arg(tracking_settings.main));
    }
    if (!tracking_timer) {
        tracking_timer = new QTimer(this);
        // Four times a second: the countdown shows whole seconds.
        tracking_timer->setInterval(250);
        connect(tracking_timer, &QTimer::timeout, this, &TrackingPart::refresh_tracking);
    }
    tracking_timer->start();
    // Fills the banner at once instead of after the first 250 ms.
    refresh_tracking();
}

StopwatchValues TrackingPart::_local_stopwatch(const LinkStopwatch &stopwatch) const
{
    // Without a link nothing was measured between the machines, so 0 stands in for the difference.
    return tracking_link
               ? tracking_link->local_stopwatch(stopwatch, _window.clocks().monotonic_seconds())
               : local_stopwatch(stopwatch, 0, _window.clocks().wall_ms(),
                                 _window.clocks().monotonic_seconds());
}

// Gives nothing when the log has no stopwatch record; take_over then leaves the window's stopwatch
// as it is.
std::optional<StopwatchValues> TrackingPart::_stopwatch_from_log() const
{
    const auto last = _window.last_stopwatch_record();
    if (!last)
        return std::nullopt;
    return stopwatch_left_running(*last, _window.clocks().wall_ms(),
                                  _window.clocks().monotonic_seconds());
}

// Turns one message into one ShowEdit: the kind decides what happens to the rows, then markers and
// stopwatch are added for every kind but a beat. A message that arrives after the takeover is
// dropped, so the old main can no longer change the show.
void TrackingPart::apply_tracked(const LinkMessage &message)
{
    if (!tracking)
        return;
    ShowEdit edit;
    switch (message.kind) {
    case LinkKind::show:
        edit.rows = ShowEdit::Rows::replace_all;
        edit.events = message.events;
        edit.used_marker_ids = message.used_marker_ids;
        // When its stop happened is not known here.
        edit.whole_show = true;
        tracking_had_show = true;
        break;
    case LinkKind::append:
        edit.rows = ShowEdit::Rows::append;
        edit.events = message.events;
        break;
    case LinkKind::rename:
        edit.rows = ShowEdit::Rows::replace_row;
        // The row is the main's index, which fits here because both logs receive the same edits in
        // the same order.
        edit.row = static_cast<int>(message.row);
        edit.events = message.events;
        break;
    case LinkKind::remove:
        edit.rows = ShowEdit::Rows::remove_row;
        edit.row = static_cast<int>(message.row);
        break;
    // With edit.events left empty, replace_all removes every row. emplace() gives an empty but
    // present set of used ids, which differs from leaving the optional unset as the row edits do.
    case LinkKind::clear:
        edit.rows = ShowEdit::Rows::replace_all;
        edit.used_marker_ids.emplace();
        edit.cleared = true;
        break;
    case LinkKind::stopwatch:
        break;
    // A beat carries nothing to apply, so it leaves before apply_edit.
    case LinkKind::beat:
        return;
    }
    edit.markers_removed = message.markers_removed;
    edit.markers_added = message.markers_added;
    if (message.stopwatch) {
        // The main's own values are kept beside the converted ones, because take_over converts
        // them again.
        _link_stopwatch = std::make_unique<LinkStopwatch>(*message.stopwatch);
        edit.stopwatch = _local_stopwatch(*message.stopwatch);
    }
    _window.apply_edit(edit);
}

// Called by the timer, by a status change of the link, and directly after a start or a cancel. A
// taken-over window returns first, so the text that _hold_taken_over put in the banner is not
// overwritten.
void TrackingPart::refresh_tracking()
{
    if (taken_over)
        return;
    if (!tracking || !tracking_link || !takeover_watch) {
        if (tracking_banner)
            tracking_banner->hide();
        return;
    }
    // The silence on the monotonic clock: a step of this machine's wall
    // clock neither starts nor hides a countdown.
    const std::int64_t now = _monotonic_ms();
    const auto heard = tracking_link->last_heard_monotonic_ms();
    // update moves the watch on as well as reporting the phase, and is told whether a show has
    // come, since silence counts only after one has. heard is empty until the main has been heard.
    const TakeoverPhase phase = takeover_watch->update(now, heard, tracking_had_show);
    if (phase == TakeoverPhase::take_over) {
        take_over(QStringLiteral("after the main fell silent"));
        // take_over has hidden the banner and stopped the timer, so there is nothing left to draw.
        return;
    }
    const auto main = parse_host_port(tracking_settings.main);
    const QString host = main ? main->host : tracking_settings.main;
    QString problem = tracking_link->problem();
    if (!main)
        problem = QStringLiteral("no main set (tracking/main)");
    // With now at 10000 and the last word at 7500 the silence is 2500 ms. A time later than now
    // gives 0 rather than a negative silence, and so does a main not heard yet.
    const std::int64_t silent = heard ? std::max<std::int64_t>(0, now - *heard) : 0;
    QString text =
        tracking_banner_text(host, problem, phase, silent, takeover_watch->seconds_left(now));
    // The two machines' clocks as the link measured them, past the clock
    // check's tolerance (a takeover keeps the main's times either way).
    if (tracking_link->clocks_measured()) {
        const std::int64_t apart = tracking_link->offset_ms();
        // The offset is the main's clock less this one's: 1200 reads as "behind", -1200 as "ahead
        // of". With a tolerance of 250, an offset of 250 adds nothing and 251 does.
        if (std::abs(apart) > _clock_tolerance_ms)
            text += QStringLiteral(" %1 this clock is %2 %3 the main's")
                        .arg(QChar(0x2022))
                        .arg(clock_amount_text(double(apart)),
                             apart > 0 ? QStringLiteral("behind") : QStringLiteral("ahead of"));
    }
    if (tracking_label->text() != text)
        tracking_label->setText(text);
    const bool counting = phase == TakeoverPhase::countdown;
    // The button's visibility stands for the phase last shown, so in a visible window the style is
    // repolished on a change and not at each tick.
    if (cancel_takeover_button->isVisible() != counting) {
        cancel_takeover_button->setVisible(counting);
        _set_banner_alert(counting);
    }
}

void TrackingPart::_apply_tracking_preferences(const TrackingSettings &settings)
{
    // Compared with the file, because a change of role or main waiting there differs from the
    // running settings without being a new edit. serve and takeover_s are also compared with the
    // running values, as they apply at once.
    if (settings == read_tracking_settings(network_settings_path()) &&
        settings.serve == tracking_settings.serve &&
        settings.takeover_s == tracking_settings.takeover_s)
        return;
    if (const auto error = write_tracking_settings(network_settings_path(), settings))
        print_line(QStringLiteral("Could not save settings: ") + *error);
    // Both flags are worked out before the new values are copied in; afterwards the comparisons
    // would find no difference. role and main are deliberately not copied, so the running role
    // stays as it is.
    const bool serve_changed = settings.serve != tracking_settings.serve;
    const bool key_changed = settings.key != tracking_settings.key;
    tracking_settings.serve = settings.serve;
    tracking_settings.key = settings.key;
    tracking_settings.takeover_from = settings.takeover_from;
    if (settings.takeover_s != tracking_settings.takeover_s) {
        tracking_settings.takeover_s = settings.takeover_s;
        if (takeover_watch)
            takeover_watch = std::make_unique<TakeoverWatch>(settings.takeover_s);
    }
    // The local flags hide the signals of the same names, hence the this-> in the emits.
    if (key_changed) {
        // The link is proven anew with it, both ways.
        Q_EMIT this->key_changed(tracking_settings.key.toUtf8());
        if (tracking && tracking_link) {
            if (const auto main = parse_host_port(tracking_settings.main))
                tracking_link->start(main->host, main->port, tracking_settings.key.toUtf8());
        }
    }
    if (serve_changed)
        Q_EMIT this->serve_changed(tracking_settings.serve);
}

void TrackingPart::cancel_takeover()
{
    if (takeover_watch)
        takeover_watch->cancel();
    // Updates the banner now, without waiting for the next tick.
    refresh_tracking();
}

void TrackingPart::handle_osc_takeover(const QString &sender_ip)
{
    if (!tracking)
        return;
    // Any device on the network could send it: only those named may.
    if (!takeover_allowed(tracking_settings, sender_ip)) {
        print_line(QStringLiteral("Tracking: /corvane/takeover from %1 refused (not in "
                                  "tracking/takeover_from).")
                       .arg(sender_ip));
        return;
    }
    take_over(QStringLiteral("by OSC from %1").arg(sender_ip));
}

// The order matters: the offset and the stopwatch come from the link, so they are read before it
// stops, and the new role is saved before the show is let go. A second call, say a click just
// after an OSC message, finds tracking false and does nothing.
void TrackingPart::take_over(const QString &how)
{
    if (!tracking)
        return;
    // The main's time of day, as the link measured it: the rows from now on
    // go on from the main's, whatever this machine's clock says.
    const std::int64_t offset =
        tracking_link && tracking_link->clocks_measured() ? tracking_link->offset_ms() : 0;
    // The stopwatch runs on from the main's anchors, read through the
    // clocks as they stand now (they may have been measured better since);
    // or, when the link never brought one, from where the log left it.
    std::optional<StopwatchValues> stopwatch;
    if (_link_stopwatch)
        stopwatch = _local_stopwatch(*_link_stopwatch);
    else
        stopwatch = _stopwatch_from_log();
    if (stopwatch) {
        // Carries the stopwatch alone, like a LinkKind::stopwatch message, so the rows stay as
        // they are.
        ShowEdit edit;
        edit.stopwatch = stopwatch;
        _window.apply_edit(edit);
    }
    tracking = false;
    if (tracking_link)
        tracking_link->stop();
    if (tracking_timer)
        tracking_timer->stop();
    tracking_banner->hide();
    // Set before add_event below, so that the takeover's own row already has the main's time of
    // day.
    _window.set_wall_offset_ms(offset);
    const QString main = tracking_settings.main;
    // From now on this is the main, also after a restart.
    tracking_settings.role = TrackingRole::main;
    _save_tracking_settings();
    print_line(QStringLiteral("Tracking: took over from %1 %2.").arg(main, how));
    _window.add_event(QStringLiteral("Backup took over from %1 %2%3")
                          .arg(main, how, takeover_clock_note(offset)));
    // Letting the show go starts the QLab subscription, the web view and
    // the feedback.
    _window.set_show_held(false);
    // The old main hears it, now and whenever it comes back.
    if (const auto old_main = parse_host_port(main)) {
        // A port of 0 says that no backups are served here; the old main then keeps no new_main
        // and does not offer FOLLOW.
        const int link_port = tracking_settings.serve
                                  ? read_network_settings(network_settings_path()).web_view.port
                                  : 0;
        announcer = std::make_unique<TakeoverAnnouncer>();
        announcer->start(old_main->host, old_main->port, tracking_settings.key.toUtf8(),
                         QHostInfo::localHostName(), _window.clocks().wall_ms(),
                         ANNOUNCE_INTERVAL_MS, link_port);
    }
}

// The announcer repeats itself, so news that comes while the show is already held is ignored and
// the first text stays. After resume_as_main the next announcement would hold the show again,
// which is why that button is meant for when the other one is gone.
void TrackingPart::taken_over_by(const QString &by, const QString &peer, qint64 at_ms,
                                 int link_port)
{
    if (tracking || taken_over)
        return;
    // Shown in this machine's local time zone.
    const QString time = QDateTime::fromMSecsSinceEpoch(at_ms).toString(QStringLiteral("HH:mm:ss"));
    const QString text = taken_over_banner_text(by, peer, time);
    print_line(QStringLiteral("Tracking: ") + text);
    // Kept, so that this one holds the show from its next start too.
    tracking_settings.taken_over_by = text;
    // Put together as host:port, the form begin_tracking parses once follow_new_main has made it
    // the main.
    tracking_settings.new_main =
        link_port > 0 ? QStringLiteral("%1:%2").arg(peer).arg(link_port) : QString();
    _save_tracking_settings();
    _hold_taken_over(text);
}

// Serves both a fresh takeover and a restart with the saved text, so saving is left to
// taken_over_by.
void TrackingPart::_hold_taken_over(const QString &text)
{
    taken_over = true;
    _window.set_show_held(true);
    tracking_label->setText(text);
    _set_banner_alert(true);
    _show_banner_buttons(false);
    tracking_banner->show();
}

// A failed write is reported and no more: the change holds for this run, but the next start reads
// the old settings.
void TrackingPart::_save_tracking_settings()
{
    if (const auto error = write_tracking_settings(network_settings_path(), tracking_settings))
        print_line(QStringLiteral("Could not save the settings: ") + *error);
}

// Leaves the show held and the banner up, as the callers differ there. It saves the settings, so a
// caller changing the role does so beforehand.
void TrackingPart::_leave_taken_over()
{
    tracking_settings.taken_over_by.clear();
    tracking_settings.new_main.clear();
    _save_tracking_settings();
    taken_over = false;
    _set_banner_alert(false);
}

void TrackingPart::follow_new_main()
{
    if (!taken_over || tracking_settings.new_main.isEmpty())
        return;
    tracking_settings.role = TrackingRole::backup;
    // Copied before _leave_taken_over, which clears new_main and writes role and main to the file
    // in the same save.
    tracking_settings.main = tracking_settings.new_main;
    _leave_taken_over();
    // The show is never let go in between: it was held as taken over and stays held as a backup's.
    begin_tracking();
}

void TrackingPart::resume_as_main()
{
    if (!taken_over)
        return;
    _leave_taken_over();
    tracking_banner->hide();
    print_line(QStringLiteral("Tracking: acting on the show again, by the operator."));
    // Comes last, when the settings and the flag already say that this main acts again, because
    // letting go sets other parts of the window running.
    _window.set_show_held(false);
}

} // namespace corvane
