#pragma once

// The settings of the countdowns the screens show: the interval's length and
// the calls before a scheduled curtain. They live in the settings file beside
// the web view's (settings.ini under the configuration folder), never in the
// state file; the curtain time itself is the history's "show/curtain_time"
// (history_settings.h). No widgets here.

#include <QList>
#include <QString>

#include <optional>

namespace corvane {

inline constexpr int DEFAULT_INTERVAL_LENGTH_S = 15 * 60;
// The longest interval read back or accepted: three hours.
inline constexpr int MAX_INTERVAL_LENGTH_S = 3 * 60 * 60;
// A call may come at most this long before the curtain: twelve hours.
inline constexpr int MAX_CALL_MINUTES = 12 * 60;
// A call's name is at most this many characters.
inline constexpr int MAX_CALL_NAME_LENGTH = 40;
// At most this many calls are kept.
inline constexpr int MAX_CALLS = 20;

// A call given to the company: its name and how many minutes before the
// curtain it comes ("Places" at 0 is the curtain itself).
struct ShowCall
{
    QString name;
    int minutes_before = 0;

    bool operator==(const ShowCall &) const = default;
};

using ShowCalls = QList<ShowCall>;

// "Half hour" 30, "Fifteen" 15, "Five" 5, "Places" 0.
ShowCalls default_show_calls();

struct CountdownSettings
{
    // "countdown/interval_length_s": the interval countdown's length after
    // the stopwatch stops; 0 switches the interval countdown off.
    int interval_length_s = DEFAULT_INTERVAL_LENGTH_S;
    // "countdown/calls": the calls, in the order the operator gave them.
    ShowCalls calls = default_show_calls();

    bool operator==(const CountdownSettings &) const = default;
};

// Reads the settings file at `path` (network_settings_path()). A missing file
// or key gives the default; an interval length that is not a whole number
// from 0 to MAX_INTERVAL_LENGTH_S gives the default; calls that cannot be
// read (no name, minutes out of range) are left out, and an empty list
// written on purpose stays empty.
CountdownSettings read_countdown_settings(const QString &path);

// Writes these keys to `path` (the folder is created), leaving every other
// key of the file as it is. Returns the reason when the file could not be
// written.
std::optional<QString> write_countdown_settings(const QString &path,
                                                const CountdownSettings &settings);

// The calls as the preferences edit them, one a line: the minutes before the
// curtain, a space, the name ("30 Half hour").
QString show_calls_text(const ShowCalls &calls);

// What parse_show_calls found: the calls, or the first line it cannot read.
struct ParsedShowCalls
{
    ShowCalls calls;
    std::optional<QString> bad_line;
};

// Reads show_calls_text's form: blank lines are skipped, white space around
// the minutes and the name is dropped, and runs of white space inside the
// name become one space. A line without whole minutes from 0 to
// MAX_CALL_MINUTES followed by a name, a name longer than
// MAX_CALL_NAME_LENGTH, or a line beyond MAX_CALLS is the bad line.
ParsedShowCalls parse_show_calls(const QString &text);

} // namespace corvane
