#pragma once

// The settings of the show history and its report. They live in the settings
// file beside the web view's (settings.ini under the configuration folder),
// never in the state file. No widgets here.

#include <QString>
#include <QTime>

#include <optional>

namespace corvane {

inline constexpr int DEFAULT_HOLD_THRESHOLD_S = 300;
inline constexpr int DEFAULT_DEVIATION_THRESHOLD_S = 60;
// The largest threshold read back (a day); a larger value gives the default.
inline constexpr int MAX_THRESHOLD_S = 86400;

struct HistorySettings
{
    // "show/curtain_time": the scheduled curtain time of day, written
    // "HH:MM" (24-hour), empty for none. Another feature reads the same key.
    std::optional<QTime> curtain_time;
    // "history/hold_threshold_s": a stop shorter than this is a hold.
    int hold_threshold_s = DEFAULT_HOLD_THRESHOLD_S;
    // "history/deviation_threshold_s": an act further than this from its
    // median is marked.
    int deviation_threshold_s = DEFAULT_DEVIATION_THRESHOLD_S;

    bool operator==(const HistorySettings &) const = default;
};

// Reads the settings file at `path` (network_settings_path()). A missing
// file or key, a threshold that is not a whole number from 0 to
// MAX_THRESHOLD_S, or a curtain time that is not "HH:MM" gives that
// setting's default (no curtain time).
HistorySettings read_history_settings(const QString &path);

// Writes these three keys to `path` (the folder is created), leaving every
// other key of the file as it is. Returns the reason when the file could not
// be written.
std::optional<QString> write_history_settings(const QString &path, const HistorySettings &settings);

// "HH:MM" (HH 00..23, MM 00..59; surrounding white space allowed) read as
// a time of day; none for anything else, the empty text included.
std::optional<QTime> parse_curtain_time(const QString &text);
// The form parse_curtain_time reads: "HH:MM", or empty for none.
QString curtain_time_text(const std::optional<QTime> &time);

} // namespace corvane
