#pragma once

// The settings of the tracking link between a main and its backups. They
// live in the settings file beside the web view's (settings.ini under the
// configuration folder), never in the state file, so a backup machine can be
// set up by a script. No widgets here.

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

inline constexpr int DEFAULT_TAKEOVER_SECONDS = 3;
inline constexpr int MIN_TAKEOVER_SECONDS = 1;
inline constexpr int MAX_TAKEOVER_SECONDS = 60;

enum class TrackingRole { main, backup };

struct TrackingSettings
{
    // "tracking/role": "main" (the default) or "backup".
    TrackingRole role = TrackingRole::main;
    // "tracking/main": the main's web view as "host:port", on a backup; as
    // written (a value that is not "host:port" is kept, and reported).
    QString main;
    // "tracking/serve": a main serves backups on its web view's port, also
    // with the pages off.
    bool serve = false;
    // "tracking/takeover_s": seconds of silence before the takeover
    // countdown, MIN_TAKEOVER_SECONDS to MAX_TAKEOVER_SECONDS.
    int takeover_s = DEFAULT_TAKEOVER_SECONDS;
    // "tracking/key": the pairing key a main and its backups share; the link
    // is proven with it in both directions and it never goes over the wire.
    // Empty: none yet (a main makes one when it first serves).
    QString key;
    // "tracking/takeover_from": the addresses (or subnets, "10.0.0.0/24")
    // whose OSC "/corvane/takeover" a backup obeys. Empty: none, only the
    // button and the main's silence take over.
    QStringList takeover_from;
    // "tracking/taken_over_by": on a main whose show a backup took over, who
    // and when ("stage-left at 21:14:05"), so that it holds the show from
    // its next start on; empty while the show is its own.
    QString taken_over_by;
    // "tracking/new_main": the "host:port" the backup that took over serves
    // its own backups on (empty: it serves none), for this one to follow.
    QString new_main;

    bool operator==(const TrackingSettings &) const = default;
};

// Reads the settings file at `path`. A missing file or key, or a value that
// cannot be read or is out of range, gives that setting's default.
TrackingSettings read_tracking_settings(const QString &path);
// Writes these keys to `path` (the folder is created), leaving every other
// key as it is. Returns the reason when the file could not be written.
std::optional<QString> write_tracking_settings(const QString &path,
                                               const TrackingSettings &settings);

// A new pairing key: 32 bytes from the system's random source, as 64 hex
// digits.
QString new_tracking_key();

// The key a main serves with: the one in the settings file at `path`, or a
// new one, written there, when it has none. Empty only when none could be
// written (then no backup is let in).
QString tracking_key_for_serving(const QString &path);

// Whether an OSC takeover from `sender_ip` is obeyed: only when the address
// is one of takeover_from's (an address, or a subnet as "address/bits"). An
// IPv4 address mapped into IPv6 ("::ffff:10.0.0.5") is the IPv4 address.
bool takeover_allowed(const TrackingSettings &settings, const QString &sender_ip);

} // namespace corvane
