// What the screens show next, seen from the main window: the interval and
// curtain countdowns under the show clock, the message to every screen and
// the blackout.

#include "app/mainwindow.h"

#include "show/screen_message.h"
#include "ui/countdown_panel.h"
#include "ui/screen_controls.h"

#include <QDialog>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane {

void MainWindow::_build_screen_widgets(QWidget *central)
{
    countdown_panel = new CountdownPanel(central);
    screens_button = make_button(QStringLiteral("SCREENS"), QStringLiteral("exportButton"),
                                 [this] { open_screens_dialog(); });
    screens_button->setMinimumHeight(28);
    screens_button->setFixedWidth(104);
    screens_button->setToolTip(
        QStringLiteral("Send a message to every screen of the web view, or black them out.\n"
                       "Shortcut: Ctrl+M."));
    // A small window of its own, so the main window stays as it is; it
    // leaves the show's keys to the main window.
    screens_dialog = new QDialog(this);
    screens_dialog->setObjectName(QStringLiteral("screensDialog"));
    screens_dialog->setWindowTitle(QStringLiteral("Corvane Screens"));
    screens_dialog->setWindowModality(Qt::NonModal);
    auto *layout = new QVBoxLayout(screens_dialog);
    layout->setContentsMargins(14, 12, 14, 12);
    screen_controls = new ScreenControls(screens_dialog);
    layout->addWidget(screen_controls);
    screens_dialog->resize(560, screens_dialog->sizeHint().height());
    connect(screen_controls, &ScreenControls::message_sent, this, &MainWindow::set_screen_message);
    connect(screen_controls, &ScreenControls::message_cleared, this,
            [this] { set_screen_message(QString()); });
    connect(screen_controls, &ScreenControls::blackout_changed, this, &MainWindow::set_blackout);
    message_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), this);
    message_shortcut->setContext(Qt::WindowShortcut);
    connect(message_shortcut, &QShortcut::activated, this, &MainWindow::open_screens_dialog);
}

void MainWindow::open_screens_dialog()
{
    screens_dialog->show();
    screens_dialog->raise();
    screens_dialog->activateWindow();
    screen_controls->focus_message();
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
    publish_web_snapshot();
    _feedback_show_changed();
}

void MainWindow::set_blackout(bool on)
{
    screen_controls->show_blackout(on);
    if (on == blackout)
        return;
    blackout = on;
    // The button says so while every screen is dark.
    screens_button->setText(on ? QStringLiteral("BLACKOUT") : QStringLiteral("SCREENS"));
    publish_web_snapshot();
    _feedback_show_changed();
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

ScreensSnapshot MainWindow::screens_snapshot(qint64 at_ms) const
{
    ScreensSnapshot screens;
    screens.message = screen_message;
    screens.blackout = blackout;
    if (interval_countdown) {
        screens.countdown_label = QStringLiteral("INTERVAL");
        const double left = interval_countdown->started + interval_countdown->length_s -
                            _clocks.monotonic_seconds();
        screens.zero_ms =
            at_ms + static_cast<qint64>(std::llround(std::clamp(left, -1e9, 1e9) * 1000.0));
    } else if (const auto curtain =
                   curtain_view(history_settings.curtain_time, countdown_settings.calls,
                                show_started(), QDateTime::fromMSecsSinceEpoch(at_ms))) {
        screens.countdown_label = QStringLiteral("CURTAIN");
        screens.zero_ms = curtain->curtain.toMSecsSinceEpoch();
        screens.hide_after_ms =
            screens.zero_ms + static_cast<qint64>(CURTAIN_LATE_SHOWN_S * 1000.0);
        ShowCalls calls = countdown_settings.calls;
        std::stable_sort(calls.begin(), calls.end(), [](const ShowCall &a, const ShowCall &b) {
            return a.minutes_before > b.minutes_before;
        });
        for (const ShowCall &call : calls)
            screens.calls.push_back({call.name, screens.zero_ms - call.minutes_before * 60000LL});
    }
    return screens;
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
            _show_countdown({});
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
        // The screens tick on their own; they hear of a curtain countdown
        // that begins or ends with time (a day's turn, a late curtain).
        if (curtain.has_value() != _curtain_shown) {
            _curtain_shown = curtain.has_value();
            publish_web_snapshot();
        }
        if (curtain) {
            view.countdown = curtain->countdown.text;
            view.level = countdown_level_name(curtain->countdown.level);
            view.called = curtain->called.has_value();
            view.call = curtain->called ? *curtain->called : curtain->next_call_text;
        }
    }
    _show_countdown(view);
}

void MainWindow::_show_countdown(const CountdownPanelView &view)
{
    countdown_panel->set_view(view);
    // The feedback's one-value addresses follow what the window shows.
    if (view == _feedback_countdown)
        return;
    _feedback_countdown = view;
    _feedback_show_changed();
}

} // namespace corvane
