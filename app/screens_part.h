#pragma once

// What the screens show next: the interval and curtain countdowns under the
// show clock, the message to every screen and the blackout, with the small
// "Corvane Screens" window (Ctrl+M) that sends them.

#include "base/countdown_settings.h"
#include "osc/feedback_messages.h"
#include "show/countdown_rules.h"
#include "show/show_snapshot.h"
#include "ui/countdown_panel.h"

#include <QObject>
#include <QString>
#include <QTime>

#include <optional>

class QDialog;
class QPushButton;
class QShortcut;

namespace corvane {

class MainWindow;
class ScreenControls;

class ScreensPart : public QObject
{
    Q_OBJECT
public:
    explicit ScreensPart(MainWindow &window);

    // The countdowns' interval length and calls (the settings file).
    CountdownSettings countdown_settings;
    // The interval counted down since the stopwatch stopped, if any.
    std::optional<IntervalCountdown> interval_countdown;
    // The message every screen shows over the clocks (empty: none), cleaned
    // and capped (screen_message_text).
    QString screen_message;
    // Every screen blanked.
    bool blackout = false;

    // Sets the message (cleaned and capped first); the empty text clears it.
    void set_screen_message(const QString &text);
    void set_blackout(bool on);
    void open_screens_dialog();
    // The interval now running is planned to last `length_s` (the show's
    // plan): it counts to that instead of the setting's length.
    void set_planned_interval_length(int length_s);
    // The scheduled curtain the curtain's countdown counts to.
    void set_curtain_time(const std::optional<QTime> &curtain_time);
    // The curtain's countdown with its calls now, if one shows.
    std::optional<CurtainView> current_curtain() const;
    // The message, the blackout and the countdown's instants for the
    // screens, read at the wall-clock instant `at_ms`.
    ScreensSnapshot screens_snapshot(qint64 at_ms) const;
    // The countdown, its call, the message and the blackout as the
    // feedback's one-value addresses give them.
    void fill_feedback_values(FeedbackValues &values) const;

    // --- Widgets -------------------------------------------------------------
    CountdownPanel *countdown_panel = nullptr;
    // The SCREENS button of the log's title row opens the screens dialog.
    QPushButton *screens_button = nullptr;
    QDialog *screens_dialog = nullptr;
    ScreenControls *screen_controls = nullptr;
    // Ctrl+M: the screens dialog, the keyboard in its message field.
    QShortcut *message_shortcut = nullptr;

Q_SIGNALS:
    // The message or the blackout changed: every surface hears of it.
    void screens_changed();
    // The countdown strip shows something else (its text, level or call).
    void panel_changed();
    // The screens' view of the countdowns changed without a new message
    // (a curtain that begins or ends with time, new settings).
    void snapshot_stale();

private:
    // A saved show that stood in its interval goes on counting it.
    void _restore_interval();
    // The stopwatch changed: the interval starts or ends.
    void _interval_changed(StopwatchChange change, bool was_running);
    // Shows the countdown as it stands (on every display tick; the curtain's
    // is worked out once a wall-clock second, or at once when `force`).
    void _refresh_countdown(bool force = false);
    void _show_countdown(const CountdownPanelView &view);
    void _preferences_saved(class PreferencesDialog *dialog);

    MainWindow &_window;
    std::optional<QTime> _curtain_time;
    // The countdown as the strip last showed it.
    CountdownPanelView _shown;
    std::optional<qint64> _countdown_wall_second;
    bool _curtain_shown = false;
};

} // namespace corvane
