#pragma once

// A tracking backup: this Corvane follows its main over the tracking link,
// shows a banner with the link's state and the takeover countdown, and
// takes over (by the button, by OSC from an address allowed to, or when the
// main falls silent), then tells the old main so. A main that hears it was
// taken over holds its show and says so in the same banner, offering to
// follow the new main.

#include "base/tracking_settings.h"
#include "show/show_edit.h"

#include <QObject>

#include <cstdint>
#include <memory>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace corvane {

class LinkClient;
class MainWindow;
class PreferencesDialog;
class TakeoverAnnouncer;
class TakeoverWatch;
struct LinkMessage;
struct LinkStopwatch;

class TrackingPart : public QObject
{
    Q_OBJECT
public:
    explicit TrackingPart(MainWindow &window);
    ~TrackingPart() override;

    // "tracking/..." in the settings file.
    TrackingSettings tracking_settings;
    // This window is a backup following its main: the show changes only by
    // what the link brings, until it takes over.
    bool tracking = false;
    // This window was a main whose show a backup took over: it holds it.
    bool taken_over = false;
    std::unique_ptr<LinkClient> tracking_link;
    std::unique_ptr<TakeoverWatch> takeover_watch;
    // Tells the old main, after a takeover, for as long as this one runs.
    std::unique_ptr<TakeoverAnnouncer> announcer;
    // The link has brought a show since tracking began (silence then counts).
    bool tracking_had_show = false;

    // Starts following the main that tracking_settings names.
    void begin_tracking();
    // One message of the link, applied through the window's edit, then
    // saved.
    void apply_tracked(const LinkMessage &message);
    // The banner, and the takeover countdown's clock.
    void refresh_tracking();
    // The backup becomes the main (`how` ends the log row's text).
    void take_over(const QString &how);
    void cancel_takeover();
    // "/corvane/takeover" from a peer (only while armed): obeyed from the
    // addresses of tracking/takeover_from alone.
    void handle_osc_takeover(const QString &sender_ip);
    // A backup says it took over this main's show (`peer` its address,
    // `link_port` where it serves backups, 0: nowhere).
    void taken_over_by(const QString &by, const QString &peer, qint64 at_ms, int link_port);
    // A taken-over main follows the one that took over, as its backup.
    void follow_new_main();
    // A taken-over main acts on its show again (the operator's word).
    void resume_as_main();

    // --- The banner over the clocks (hidden unless tracking or taken over) --
    QFrame *tracking_banner = nullptr;
    QLabel *tracking_label = nullptr;
    QPushButton *takeover_button = nullptr;
    QPushButton *cancel_takeover_button = nullptr;
    QPushButton *follow_button = nullptr;
    QPushButton *resume_button = nullptr;
    QTimer *tracking_timer = nullptr;

Q_SIGNALS:
    // Serving tracking backups was switched on or off.
    void serve_changed(bool serve);
    // The pairing key changed in the preferences.
    void key_changed(const QByteArray &key);

private:
    void _build_banner();
    // The stopwatch as the main's runs, on the two machines' monotonic
    // clocks as the link measured them.
    StopwatchValues _local_stopwatch(const LinkStopwatch &stopwatch) const;
    // The stopwatch a takeover goes on with when the link never brought one
    // (this backup restarted after both machines went): as the log left it.
    std::optional<StopwatchValues> _stopwatch_from_log() const;
    // Holds the show and says so, `text` in the banner.
    void _hold_taken_over(const QString &text);
    // No longer taken over, and the settings file says so.
    void _leave_taken_over();
    // Saves tracking_settings, saying so when it cannot.
    void _save_tracking_settings();
    void _show_banner_buttons(bool follower);
    // The banner in its alert colours (a countdown, a show taken over).
    void _set_banner_alert(bool alert);
    // Saves the preferences' tracking settings: serving backups and the
    // takeover time apply at once, a change of role or main at the next
    // start.
    void _apply_tracking_preferences(const TrackingSettings &settings);
    std::int64_t _monotonic_ms() const;

    MainWindow &_window;
    std::unique_ptr<LinkStopwatch> _link_stopwatch;
    // How far apart the two machines' clocks may be before the banner says
    // so (clock/tolerance_ms).
    int _clock_tolerance_ms = 250;
};

} // namespace corvane
