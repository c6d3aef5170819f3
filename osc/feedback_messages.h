#pragma once

// What the OSC feedback says, apart from any socket: the messages for a
// change of the stopwatch, a new second while it runs, a new log row and the
// full state, each with its typed arguments, and their OSC 1.0 encoding.
//
// Address          Types  Arguments
// /corvane/running i      1 while the stopwatch runs, else 0
// /corvane/timer   s      the stopwatch as the window shows it, "HH:MM:SS"
// /corvane/timer/seconds
//                  f      the stopwatch in seconds, with its fraction
// /corvane/event   ssss   kind, event name, clock time, timer time of a row
// /corvane/marker  is     number (0 for a cue marker, which has none), name;
//                  hs     the same when the number is outside 32 bits

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

inline constexpr const char *FEEDBACK_RUNNING = "/corvane/running";
inline constexpr const char *FEEDBACK_TIMER = "/corvane/timer";
inline constexpr const char *FEEDBACK_TIMER_SECONDS = "/corvane/timer/seconds";
inline constexpr const char *FEEDBACK_EVENT = "/corvane/event";
inline constexpr const char *FEEDBACK_MARKER = "/corvane/marker";
// The one question a peer may send to the receive port.
inline constexpr const char *FEEDBACK_STATE_REQUEST = "/corvane/state";

// The most bytes of UTF-8 that any text argument carries on the wire: a
// longer text is cut at the last character boundary within it, so every
// message fits in one ordinary datagram (the largest, an event row with four
// such texts, is 840 bytes) and no answer is much larger than its question.
inline constexpr std::size_t FEEDBACK_TEXT_LIMIT = 200;

// One OSC argument: i, h, f or s (UTF-8).
using FeedbackArgument = std::variant<std::int32_t, std::int64_t, float, std::string>;

struct FeedbackMessage
{
    std::string address;
    std::vector<FeedbackArgument> arguments;
    bool operator==(const FeedbackMessage &) const = default;
};

using FeedbackMessages = std::vector<FeedbackMessage>;

// A log row as the feedback tells it.
struct FeedbackRow
{
    QString kind; // "start", "resume", "stop", "reset", "marker"; empty when the row has none
    QString name;
    QString clock_time;
    QString timer_time;
    // The marker number of a numbered marker (manual or "/mark").
    std::optional<std::int64_t> marker_number;

    bool is_marker() const { return kind == QLatin1String("marker"); }
};

// The stopwatch at one moment.
struct FeedbackStopwatch
{
    bool running = false;
    QString text;         // "HH:MM:SS" as the window shows it
    double seconds = 0.0; // the elapsed time
};

// Everything a peer needs to draw Corvane's state from nothing.
struct FeedbackState
{
    FeedbackStopwatch stopwatch;
    std::optional<FeedbackRow> last_event;  // the log's last row
    std::optional<FeedbackRow> last_marker; // the log's last marker row
};

// running, timer, timer/seconds.
FeedbackMessages stopwatch_messages(const FeedbackStopwatch &stopwatch);

// timer, timer/seconds: a new second while the stopwatch runs.
FeedbackMessages tick_messages(const FeedbackStopwatch &stopwatch);

// event, and marker after it for a marker row.
FeedbackMessages row_messages(const FeedbackRow &row);

// running, timer, timer/seconds, event, marker; with no row yet, event
// carries four empty strings, and with no marker yet, marker carries 0 and
// an empty name, so a peer clears what it showed.
FeedbackMessages full_state_messages(const FeedbackState &state);

// `text` (UTF-8) cut to at most `limit` bytes, never inside a character.
std::string capped_text(std::string text, std::size_t limit = FEEDBACK_TEXT_LIMIT);

// The message as one OSC 1.0 datagram, each text cut by capped_text(); empty
// when it cannot be encoded.
QByteArray encode_feedback_message(const FeedbackMessage &message);

} // namespace corvane
