#include "app/tracking_part.h"

#include "app/mainwindow.h"
#include "base/console.h"
#include "base/host_port.h"
#include "base/network_settings.h"
#include "show/countdown_rules.h"
#include "tracking/link_client.h"
#include "tracking/link_protocol.h"
#include "tracking/takeover_watch.h"
#include "ui/preferences_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace corvane {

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
    window.deliver_osc(&OSCSignals::takeover,
                       [this](const QString &sender_ip) { handle_osc_takeover(sender_ip); });
    // A backup follows its main from the start: the show is held before
    // the window goes live, so there is no QLab subscription, web view or
    // feedback of its own until it takes over.
    tracking_settings = read_tracking_settings(network_settings_path());
    if (tracking_settings.role == TrackingRole::backup)
        begin_tracking();
}

TrackingPart::~TrackingPart()
{
    tracking_link.reset();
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
    connect(cancel_takeover_button, &QPushButton::clicked, this, &TrackingPart::cancel_takeover);
    tracking_banner->hide();
}

void TrackingPart::begin_tracking()
{
    tracking = true;
    tracking_had_show = false;
    takeover_watch = std::make_unique<TakeoverWatch>(tracking_settings.takeover_s);
    _window.set_show_held(true);
    tracking_banner->show();
    if (!tracking_link) {
        tracking_link = std::make_unique<LinkClient>([this] { return _window.clocks().wall_ms(); });
        tracking_link->on_apply = [this](const LinkMessage &message) { apply_tracked(message); };
        connect(tracking_link.get(), &LinkClient::status_changed, this,
                &TrackingPart::refresh_tracking);
    }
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
        connect(tracking_timer, &QTimer::timeout, this, &TrackingPart::refresh_tracking);
    }
    tracking_timer->start();
    refresh_tracking();
}

StopwatchValues TrackingPart::_local_stopwatch(const LinkStopwatch &stopwatch) const
{
    const LocalStopwatch local =
        local_stopwatch(stopwatch, tracking_link ? tracking_link->offset_ms() : 0,
                        _window.clocks().wall_ms(), _window.clocks().monotonic_seconds());
    return StopwatchValues{local.running, local.start_monotonic, local.accumulated_seconds,
                           local.total_playing_seconds, local.started_since_reset};
}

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
        edit.row = static_cast<int>(message.row);
        edit.events = message.events;
        break;
    case LinkKind::remove:
        edit.rows = ShowEdit::Rows::remove_row;
        edit.row = static_cast<int>(message.row);
        break;
    case LinkKind::clear:
        edit.rows = ShowEdit::Rows::replace_all;
        edit.used_marker_ids.emplace();
        edit.cleared = true;
        break;
    case LinkKind::stopwatch:
        break;
    case LinkKind::beat:
        return;
    }
    edit.markers_removed = message.markers_removed;
    edit.markers_added = message.markers_added;
    if (message.stopwatch) {
        _link_stopwatch = std::make_unique<LinkStopwatch>(*message.stopwatch);
        edit.stopwatch = _local_stopwatch(*message.stopwatch);
    }
    _window.apply_edit(edit);
}

void TrackingPart::refresh_tracking()
{
    if (!tracking || !tracking_link || !takeover_watch) {
        if (tracking_banner)
            tracking_banner->hide();
        return;
    }
    const std::int64_t now = _window.clocks().wall_ms();
    const auto heard = tracking_link->last_heard_ms();
    const TakeoverPhase phase = takeover_watch->update(now, heard, tracking_had_show);
    if (phase == TakeoverPhase::take_over) {
        take_over(QStringLiteral("after the main fell silent"));
        return;
    }
    const auto main = parse_host_port(tracking_settings.main);
    const QString host = main ? main->host : tracking_settings.main;
    QString problem = tracking_link->problem();
    if (!main)
        problem = QStringLiteral("no main set (tracking/main)");
    const std::int64_t silent = heard ? std::max<std::int64_t>(0, now - *heard) : 0;
    const QString text =
        tracking_banner_text(host, problem, phase, silent, takeover_watch->seconds_left(now));
    if (tracking_label->text() != text)
        tracking_label->setText(text);
    const bool counting = phase == TakeoverPhase::countdown;
    if (cancel_takeover_button->isVisible() != counting) {
        cancel_takeover_button->setVisible(counting);
        tracking_banner->setProperty("countdown", counting);
        tracking_banner->style()->unpolish(tracking_banner);
        tracking_banner->style()->polish(tracking_banner);
    }
}

void TrackingPart::_apply_tracking_preferences(const TrackingSettings &settings)
{
    if (settings == read_tracking_settings(network_settings_path()) &&
        settings.serve == tracking_settings.serve &&
        settings.takeover_s == tracking_settings.takeover_s)
        return;
    if (const auto error = write_tracking_settings(network_settings_path(), settings))
        print_line(QStringLiteral("Could not save settings: ") + *error);
    const bool serve_changed = settings.serve != tracking_settings.serve;
    tracking_settings.serve = settings.serve;
    if (settings.takeover_s != tracking_settings.takeover_s) {
        tracking_settings.takeover_s = settings.takeover_s;
        if (takeover_watch)
            takeover_watch = std::make_unique<TakeoverWatch>(settings.takeover_s);
    }
    if (serve_changed)
        Q_EMIT this->serve_changed(tracking_settings.serve);
}

void TrackingPart::cancel_takeover()
{
    if (takeover_watch)
        takeover_watch->cancel();
    refresh_tracking();
}

void TrackingPart::handle_osc_takeover(const QString &sender_ip)
{
    if (tracking)
        take_over(QStringLiteral("by OSC from %1").arg(sender_ip));
}

void TrackingPart::take_over(const QString &how)
{
    if (!tracking)
        return;
    // The stopwatch runs on from the main's anchors, read through the
    // offset as it stands now (it may have been measured better since).
    if (_link_stopwatch) {
        ShowEdit edit;
        edit.stopwatch = _local_stopwatch(*_link_stopwatch);
        _window.apply_edit(edit);
    }
    tracking = false;
    if (tracking_link)
        tracking_link->stop();
    if (tracking_timer)
        tracking_timer->stop();
    tracking_banner->hide();
    const QString main = tracking_settings.main;
    // From now on this is the main, also after a restart.
    tracking_settings.role = TrackingRole::main;
    if (const auto error = write_tracking_settings(network_settings_path(), tracking_settings))
        print_line(QStringLiteral("Could not save the settings: ") + *error);
    print_line(QStringLiteral("Tracking: took over from %1 %2.").arg(main, how));
    _window.add_event(QStringLiteral("Backup took over from %1 %2").arg(main, how));
    // Letting the show go starts the QLab subscription, the web view and
    // the feedback.
    _window.set_show_held(false);
}

} // namespace corvane
