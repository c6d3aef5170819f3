/*
 * Keeps what the audience-facing screens show (message, blackout, interval and curtain countdowns)
 * and hands it out in three forms: the panel in the window, the snapshot for the web pages and the
 * feedback values. Buttons, the shortcut and peer messages end in the same setters, which store
 * the new value first and then signal, because receivers read the state back. A display tick
 * recomputes the panel, and the view it last showed is the source of the feedback's countdown. An
 * interval being counted takes precedence over the scheduled curtain in both panel and snapshot.
 */
#include "app/screens_part.h"

#include "app/mainwindow.h"
#include "base/console.h"
#include "base/history_settings.h"
#include "base/network_settings.h"
#include "show/screen_message.h"
#include "ui/preferences_dialog.h"
#include "ui/screen_controls.h"

#include <QDateTime>
#include <QDialog>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane {

ScreensPart::ScreensPart(MainWindow &window) : QObject(&window), _window(window)
{
    // Read before anything else because _restore_interval below needs the interval length.
    countdown_settings = read_countdown_settings(network_settings_path());

    countdown_panel = new CountdownPanel(&window);
    window.add_widget(WindowPlace::below_clocks, countdown_panel);
    screens_button = window.make_button(QStringLiteral("SCREENS"), QStringLiteral("exportButton"),
                                        [this] { open_screens_dialog(); });
    screens_button->setMinimumHeight(28);
    screens_button->setFixedWidth(104);
    screens_button->setToolTip(
        QStringLiteral("Send a message to every screen of the web view, or black them out.\n"
                       "Shortcut: Ctrl+M."));
    window.add_widget(WindowPlace::log_header, screens_button);
    // A small window of its own, so the main window stays as it is; it
    // leaves the show's keys to the main window.
    screens_dialog = new QDialog(&window);
    screens_dialog->setObjectName(QStringLiteral("screensDialog"));
    screens_dialog->setWindowTitle(QStringLiteral("Corvane Screens"));
    screens_dialog->setWindowModality(Qt::NonModal);
    auto *layout = new QVBoxLayout(screens_dialog);
    layout->setContentsMargins(14, 12, 14, 12);
    screen_controls = new ScreenControls(screens_dialog);
    layout->addWidget(screen_controls);
    screens_dialog->resize(560, screens_dialog->sizeHint().height());
    connect(screen_controls, &ScreenControls::message_sent, this, &ScreensPart::set_screen_message);
    // Clearing is sending the empty text, so both take the same path and signal.
    connect(screen_controls, &ScreenControls::message_cleared, this,
            [this] { set_screen_message(QString()); });
    connect(screen_controls, &ScreenControls::blackout_changed, this, &ScreensPart::set_blackout);
    message_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), &window);
    message_shortcut->setContext(Qt::WindowShortcut);
    connect(message_shortcut, &QShortcut::activated, this, &ScreensPart::open_screens_dialog);

    connect(&window, &MainWindow::stopwatch_changed, this, &ScreensPart::_interval_changed);
    connect(&window, &MainWindow::display_tick, this, [this] { _refresh_countdown(); });
    connect(&window, &MainWindow::preferences_seeding, this,
            [this](PreferencesSeed &seed) { seed.countdowns = countdown_settings; });
    connect(&window, &MainWindow::preferences_saved, this, &ScreensPart::_preferences_saved);
    _restore_interval();
    // "/corvane/message" from a peer (only while armed).
    window.deliver_osc(&OSCSignals::message,
                       [this](const QString &, const QString &text) { set_screen_message(text); });
    // "/corvane/blackout 1|0" from a peer (only while armed).
    window.deliver_osc(&OSCSignals::blackout,
                       [this](const QString &, bool on) { set_blackout(on); });
    // No curtain time has been set yet at this point, so this shows either a restored interval or
    // an empty panel.
    _refresh_countdown(true);
}

// Leaves interval_countdown empty when the log has no stopwatch row. Otherwise the last such row,
// its time if numeric, and whether the timer runs decide.
void ScreensPart::_restore_interval()
{
    // The log's last row of the stopwatch tells whether a saved show stood
    // in its interval (a restart, or a crash, during the interval).
    const auto last = _window.last_stopwatch_record();
    if (!last)
        return;
    const QVariant stop_ms = last->event_timestamp_ms;
    // Both clocks are passed: the row's timestamp is a wall-clock instant, while the countdown's
    // start is kept on the monotonic clock, whose readings cannot be compared with a saved time.
    interval_countdown = interval_on_restart(
        last->event_kind.toString(),
        is_numeric_field(stop_ms) ? std::optional<std::int64_t>(stop_ms.toLongLong())
                                  : std::nullopt,
        _window.timer_running, countdown_settings.interval_length_s, _window.clocks().wall_ms(),
        _window.clocks().monotonic_seconds());
}

void ScreensPart::open_screens_dialog()
{
    screens_dialog->show();
    screens_dialog->raise();
    screens_dialog->activateWindow();
    screen_controls->focus_message();
}

void ScreensPart::set_screen_message(const QString &text)
{
    const QString message = screen_message_text(text);
    // The field shows what the screens show, also when nothing changed
    // (a message cut to its cap, say).
    screen_controls->show_live_message(message);
    if (message == screen_message)
        return;
    // Stored before the signal, since the web snapshot made in answer to it reads this field.
    screen_message = message;
    Q_EMIT screens_changed();
}

void ScreensPart::set_blackout(bool on)
{
    // Done before the check for a change, so the controls match the state whichever way the
    // request came.
    screen_controls->show_blackout(on);
    if (on == blackout)
        return;
    blackout = on;
    // The button says so while every screen is dark.
    screens_button->setText(on ? QStringLiteral("BLACKOUT") : QStringLiteral("SCREENS"));
    Q_EMIT screens_changed();
}

void ScreensPart::set_planned_interval_length(int length_s)
{
    // A length that arrives while no interval is counted is dropped, not kept for the next one.
    // Zero and negative lengths are ignored.
    if (!interval_countdown || length_s <= 0 || interval_countdown->length_s == length_s)
        return;
    // The start stays, so time already spent still counts: 300 s into an interval of 1200 s, a
    // planned 900 s leaves 600 s.
    interval_countdown->length_s = length_s;
    _refresh_countdown(true);
    // The screens count to a new zero.
    Q_EMIT snapshot_stale();
}

void ScreensPart::set_curtain_time(const std::optional<QTime> &curtain_time)
{
    _curtain_time = curtain_time;
    // Forgetting the second makes the next tick work out the curtain anew, even within a second
    // already handled.
    _countdown_wall_second.reset();
}

// Answers for the curtain even while an interval is counted, unlike the panel and the snapshot.
std::optional<CurtainView> ScreensPart::current_curtain() const
{
    return curtain_view(_curtain_time, countdown_settings.calls, _window.show_started(),
                        QDateTime::fromMSecsSinceEpoch(_window.clocks().wall_ms()));
}

ScreensSnapshot ScreensPart::screens_snapshot(qint64 at_ms) const
{
    ScreensSnapshot screens;
    screens.message = screen_message;
    screens.blackout = blackout;
    if (interval_countdown) {
        screens.countdown_label = QStringLiteral("INTERVAL");
        // Negative once the interval has overrun. With a start at 100, a length of 1200 and the
        // clock at 400, 900 s are left and zero lies 900000 ms after `at_ms`; 30 s over, it lies
        // 30000 ms before. The clamp keeps the rounded milliseconds well inside 64 bits.
        const double left = interval_countdown->started + interval_countdown->length_s -
                            _window.clocks().monotonic_seconds();
        screens.zero_ms =
            at_ms + static_cast<qint64>(std::llround(std::clamp(left, -1e9, 1e9) * 1000.0));
    } else if (const auto curtain =
                   curtain_view(_curtain_time, countdown_settings.calls, _window.show_started(),
                                QDateTime::fromMSecsSinceEpoch(at_ms))) {
        screens.countdown_label = QStringLiteral("CURTAIN");
        screens.zero_ms = curtain->curtain.toMSecsSinceEpoch();
        screens.hide_after_ms =
            screens.zero_ms + static_cast<qint64>(CURTAIN_LATE_SHOWN_S * 1000.0);
        ShowCalls calls = countdown_settings.calls;
        // Sorts a copy, the settings keep their order. More minutes before means an earlier
        // instant, so the calls come out in time order, and equal ones stay as the settings list
        // them.
        std::stable_sort(calls.begin(), calls.end(), [](const ShowCall &a, const ShowCall &b) {
            return a.minutes_before > b.minutes_before;
        });
        // Each call becomes an instant: one 5 minutes before is zero_ms - 300000.
        for (const ShowCall &call : calls)
            screens.calls.push_back({call.name, screens.zero_ms - call.minutes_before * 60000LL});
    }
    return screens;
}

void ScreensPart::fill_feedback_values(FeedbackValues &values) const
{
    values.countdown = _shown.countdown;
    // Without a countdown text no level is given either.
    values.countdown_level = _shown.countdown.isEmpty() ? QString() : _shown.level;
    values.call = _shown.call;
    values.message = screen_message;
    values.blackout = blackout;
}

void ScreensPart::_interval_changed(StopwatchChange change, bool was_running)
{
    interval_countdown =
        interval_after(interval_countdown, change, was_running,
                       countdown_settings.interval_length_s, _window.clocks().monotonic_seconds());
    _refresh_countdown(true);
}

void ScreensPart::_refresh_countdown(bool force)
{
    CountdownPanelView view;
    if (interval_countdown) {
        const CountdownView interval =
            interval_view(*interval_countdown, _window.clocks().monotonic_seconds());
        view.countdown = interval.text;
        view.level = countdown_level_name(interval.level);
        // Once the interval ends, the first tick then works out the curtain at once instead of
        // taking the second as done.
        _countdown_wall_second.reset();
    } else {
        if (!_curtain_time) {
            _show_countdown({});
            return;
        }
        // Finding the local time costs a look at the zone file: once a
        // second is enough for a countdown in whole seconds.
        const qint64 wall_ms = _window.clocks().wall_ms();
        // 12999 ms and 12000 ms both give second 12, so later ticks in that second return early.
        // An empty _countdown_wall_second equals no second and lets the work go ahead.
        const qint64 second = static_cast<qint64>(std::floor(wall_ms / 1000.0));
        if (!force && _countdown_wall_second == second)
            return;
        _countdown_wall_second = second;
        const auto curtain =
            curtain_view(_curtain_time, countdown_settings.calls, _window.show_started(),
                         QDateTime::fromMSecsSinceEpoch(wall_ms));
        // The screens tick on their own; they hear of a curtain countdown
        // that begins or ends with time (a day's turn, a late curtain).
        if (curtain.has_value() != _curtain_shown) {
            _curtain_shown = curtain.has_value();
            Q_EMIT snapshot_stale();
        }
        if (curtain) {
            view.countdown = curtain->countdown.text;
            view.level = countdown_level_name(curtain->countdown.level);
            view.called = curtain->called.has_value();
            // The call already made is shown by name; before the first one, the text for the next
            // call stands here.
            view.call = curtain->called ? *curtain->called : curtain->next_call_text;
        }
    }
    _show_countdown(view);
}

void ScreensPart::_show_countdown(const CountdownPanelView &view)
{
    countdown_panel->set_view(view);
    // The feedback's one-value addresses follow what the window shows.
    if (view == _shown)
        return;
    // Stored before the signal because fill_feedback_values reads _shown.
    _shown = view;
    Q_EMIT panel_changed();
}

// New settings take effect even if writing them fails; the failure is only printed. An interval
// already being counted keeps its length, as interval_countdown is not touched here.
void ScreensPart::_preferences_saved(PreferencesDialog *dialog)
{
    const CountdownSettings countdowns = dialog->countdown_values();
    if (countdowns != countdown_settings) {
        countdown_settings = countdowns;
        if (const auto error = write_countdown_settings(network_settings_path(), countdowns))
            print_line(QStringLiteral("Could not save settings: ") + *error);
    }
    _countdown_wall_second.reset();
    _refresh_countdown(true);
    Q_EMIT snapshot_stale();
}

} // namespace corvane
