#pragma once

// A tracking backup: this Corvane follows its main over the tracking link,
// shows a banner with the link's state and the takeover countdown, and
// takes over (by the button, by OSC or when the main falls silent).

#include "base/tracking_settings.h"
#include "show/show_edit.h"

#include <QObject>

#include <memory>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace corvane {

class LinkClient;
class MainWindow;
class PreferencesDialog;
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
    std::unique_ptr<LinkClient> tracking_link;
    std::unique_ptr<TakeoverWatch> takeover_watch;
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
    // "/corvane/takeover" from a peer (only while armed).
    void handle_osc_takeover(const QString &sender_ip);

    // --- The banner over the clocks (hidden unless tracking) -----------------
    QFrame *tracking_banner = nullptr;
    QLabel *tracking_label = nullptr;
    QPushButton *takeover_button = nullptr;
    QPushButton *cancel_takeover_button = nullptr;
    QTimer *tracking_timer = nullptr;

Q_SIGNALS:
    // Serving tracking backups was switched on or off.
    void serve_changed(bool serve);

private:
    void _build_banner();
    // The stopwatch as the main's runs, read through the link's clock
    // offset now.
    StopwatchValues _local_stopwatch(const LinkStopwatch &stopwatch) const;
    // Saves the preferences' tracking settings: serving backups and the
    // takeover time apply at once, a change of role or main at the next
    // start.
    void _apply_tracking_preferences(const TrackingSettings &settings);

    MainWindow &_window;
    std::unique_ptr<LinkStopwatch> _link_stopwatch;
};

} // namespace corvane
