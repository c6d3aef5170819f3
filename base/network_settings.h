#pragma once

// The settings of the web view and of the OSC feedback. They live in a
// settings file of their own under the configuration folder, never in the
// state file. No widgets here.

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

inline constexpr int DEFAULT_WEB_VIEW_PORT = 53080;
// The OSC feedback's heartbeat: its default pace and the paces a hand-written
// value may choose, in milliseconds.
inline constexpr int DEFAULT_HEARTBEAT_MS = 1000;
inline constexpr int MIN_HEARTBEAT_MS = 100;
inline constexpr int MAX_HEARTBEAT_MS = 60000;

struct WebViewSettings
{
    bool enabled = false;
    int port = DEFAULT_WEB_VIEW_PORT;
    // Listen on every interface (other screens on the show network), or on
    // this machine only.
    bool all_interfaces = true;

    bool operator==(const WebViewSettings &) const = default;
};

struct FeedbackSettings
{
    bool enabled = false;
    // "host:port", one a target, as the operator typed them (trimmed, no
    // empty lines), each optionally with its options (host_port.h). A value
    // written by hand may hold lines that are not.
    QStringList targets;
    // How often every target and subscriber gets "/corvane/heartbeat"; set
    // in the file only (no dialog field).
    int heartbeat_ms = DEFAULT_HEARTBEAT_MS;

    bool operator==(const FeedbackSettings &) const = default;
};

struct NetworkSettings
{
    WebViewSettings web_view;
    // Names the screens reach the web view by (a DNS name of the show
    // network) besides this machine's own names and its addresses: a
    // request whose Host gives another name is refused. Set in the file
    // only (no dialog field).
    QStringList web_view_allowed_hosts;
    FeedbackSettings feedback;

    bool operator==(const NetworkSettings &) const = default;
};

// "<configuration folder>/settings.ini"; the configuration folder is Qt's
// writable AppConfigLocation (…/Hollinfold/Corvane).
QString network_settings_path();

// Reads the file at `path`. A missing file, a missing key or a value out of
// range gives that setting's default.
NetworkSettings read_network_settings(const QString &path);

// Writes every setting to `path` (the folder is created). Returns the
// reason when the file could not be written.
std::optional<QString> write_network_settings(const QString &path, const NetworkSettings &settings);

// Writes the web view's settings, or the feedback's, to `path`: the file's
// other settings are read and written back as they stand. Returns the
// reason when the file could not be written.
std::optional<QString> write_web_view_settings(const QString &path,
                                               const WebViewSettings &settings);
std::optional<QString> write_feedback_settings(const QString &path,
                                               const FeedbackSettings &settings);

} // namespace corvane
