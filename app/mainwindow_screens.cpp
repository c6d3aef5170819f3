// What the screens show next, seen from the main window: the interval and
// curtain countdowns under the show clock, the message to every screen and
// the blackout.

#include "app/mainwindow.h"

#include "show/screen_message.h"
#include "ui/countdown_panel.h"
#include "ui/screen_controls.h"

#include <QShortcut>

#include <cmath>

namespace corvane {

void MainWindow::_build_screen_widgets(QWidget *central)
{
    countdown_panel = new CountdownPanel(central);
    screen_controls = new ScreenControls(central);
    connect(screen_controls, &ScreenControls::message_sent, this, &MainWindow::set_screen_message);
    connect(screen_controls, &ScreenControls::message_cleared, this,
            [this] { set_screen_message(QString()); });
    connect(screen_controls, &ScreenControls::blackout_changed, this, &MainWindow::set_blackout);
    message_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), this);
    message_shortcut->setContext(Qt::WindowShortcut);
    connect(message_shortcut, &QShortcut::activated, screen_controls,
            &ScreenControls::focus_message);
}

void MainWindow::set_screen_message(const QString &text)
{
    const QString message = screen_message_text(text);
    // The field shows what the screens show, also when nothing changed
    // (a message cut to its cap, say).
    screen_controls->show_live_message(message);
    if (message == screen_message)
        return;
    screen_message = message;
}

void MainWindow::set_blackout(bool on)
{
    screen_controls->show_blackout(on);
    if (on == blackout)
        return;
    blackout = on;
}

void MainWindow::handle_osc_message(const QString & /*sender_ip*/, const QString &text)
{
    set_screen_message(text);
}

bool MainWindow::show_started() const
{
    return timer_running || started_since_reset || total_playing_seconds > 0.0;
}

std::optional<CurtainView> MainWindow::current_curtain() const
{
    return curtain_view(history_settings.curtain_time, countdown_settings.calls, show_started(),
                        QDateTime::fromMSecsSinceEpoch(_clocks.wall_ms()));
}

std::optional<CountdownView> MainWindow::current_countdown() const
{
    if (interval_countdown)
        return interval_view(*interval_countdown, _clocks.monotonic_seconds());
    if (const auto curtain = current_curtain())
        return curtain->countdown;
    return std::nullopt;
}

void MainWindow::_interval_changed(StopwatchChange change, bool was_running)
{
    interval_countdown =
        interval_after(interval_countdown, change, was_running,
                       countdown_settings.interval_length_s, _clocks.monotonic_seconds());
    _refresh_countdown(true);
}

void MainWindow::_refresh_countdown(bool force)
{
    if (!countdown_panel)
        return;
    CountdownPanelView view;
    if (interval_countdown) {
        const CountdownView interval =
            interval_view(*interval_countdown, _clocks.monotonic_seconds());
        view.countdown = interval.text;
        view.level = countdown_level_name(interval.level);
        _countdown_wall_second.reset();
    } else {
        if (!history_settings.curtain_time) {
            countdown_panel->set_view({});
            return;
        }
        // Finding the local time costs a look at the zone file: once a
        // second is enough for a countdown in whole seconds.
        const qint64 wall_ms = _clocks.wall_ms();
        const qint64 second = static_cast<qint64>(std::floor(wall_ms / 1000.0));
        if (!force && _countdown_wall_second == second)
            return;
        _countdown_wall_second = second;
        const auto curtain = curtain_view(history_settings.curtain_time, countdown_settings.calls,
                                          show_started(), QDateTime::fromMSecsSinceEpoch(wall_ms));
        if (curtain) {
            view.countdown = curtain->countdown.text;
            view.level = countdown_level_name(curtain->countdown.level);
            view.called = curtain->called.has_value();
            view.call = curtain->called ? *curtain->called : curtain->next_call_text;
        }
    }
    countdown_panel->set_view(view);
}

} // namespace corvane
