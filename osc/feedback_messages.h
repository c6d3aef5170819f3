#pragma once

// What the OSC feedback says, apart from any socket: the messages for a
// change of the stopwatch, a new second while it runs, a new log row and the
// full state, each with its typed arguments; the one-value addresses and
// the heartbeat; which group each address belongs to; and their OSC 1.0
// encoding.
//
// Address          Types  Arguments
// /corvane/running i      1 while the stopwatch runs, else 0
// /corvane/timer   s      the stopwatch as the window shows it, "HH:MM:SS"
// /corvane/timer/seconds
//                  f      the stopwatch in seconds, with its fraction
// /corvane/event   ssss   kind, event name, clock time, timer time of a row
// /corvane/marker  is     number (0 for a cue marker, which has none), name;
//                  hs     the same when the number is outside 32 bits
// /corvane/heartbeat
//                  i      the heartbeat's pace in milliseconds
// /corvane/value/<name>   one argument each, see FeedbackValues

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane {

inline constexpr const char *FEEDBACK_RUNNING = "/corvane/running";
inline constexpr const char *FEEDBACK_TIMER = "/corvane/timer";
inline constexpr const char *FEEDBACK_TIMER_SECONDS = "/corvane/timer/seconds";
inline constexpr const char *FEEDBACK_EVENT = "/corvane/event";
inline constexpr const char *FEEDBACK_MARKER = "/corvane/marker";
inline constexpr const char *FEEDBACK_HEARTBEAT = "/corvane/heartbeat";
inline constexpr std::string_view FEEDBACK_VALUE_PREFIX = "/corvane/value/";
inline constexpr const char *FEEDBACK_VALUE_TIMER = "/corvane/value/timer";
inline constexpr const char *FEEDBACK_VALUE_TIMER_SECONDS = "/corvane/value/timer_seconds";
inline constexpr const char *FEEDBACK_VALUE_CLOCK = "/corvane/value/clock";
inline constexpr const char *FEEDBACK_VALUE_RUNNING = "/corvane/value/running";
inline constexpr const char *FEEDBACK_VALUE_STATE = "/corvane/value/state";
inline constexpr const char *FEEDBACK_VALUE_LAST_EVENT = "/corvane/value/last_event";
inline constexpr const char *FEEDBACK_VALUE_MARKER_NUMBER = "/corvane/value/marker_number";
inline constexpr const char *FEEDBACK_VALUE_MARKER_NAME = "/corvane/value/marker_name";
inline constexpr const char *FEEDBACK_VALUE_TOTAL_RUNNING = "/corvane/value/total_running";
inline constexpr const char *FEEDBACK_VALUE_TOTAL_PLAYING = "/corvane/value/total_playing";
inline constexpr const char *FEEDBACK_VALUE_COUNTDOWN = "/corvane/value/countdown";
inline constexpr const char *FEEDBACK_VALUE_COUNTDOWN_LEVEL = "/corvane/value/countdown_level";
inline constexpr const char *FEEDBACK_VALUE_CALL = "/corvane/value/call";
inline constexpr const char *FEEDBACK_VALUE_MESSAGE = "/corvane/value/message";
inline constexpr const char *FEEDBACK_VALUE_BLACKOUT = "/corvane/value/blackout";
inline constexpr const char *FEEDBACK_VALUE_ARMED = "/corvane/value/armed";
inline constexpr const char *FEEDBACK_VALUE_PLAN_SEGMENT = "/corvane/value/plan/segment";
inline constexpr const char *FEEDBACK_VALUE_PLAN_OVER = "/corvane/value/plan/over_s";
inline constexpr const char *FEEDBACK_VALUE_PLAN_PROJECTED_DOWN =
    "/corvane/value/plan/projected_down";
inline constexpr const char *FEEDBACK_VALUE_PLAN_CURFEW_MARGIN =
    "/corvane/value/plan/curfew_margin_s";
inline constexpr const char *FEEDBACK_VALUE_CLOCK_STATUS = "/corvane/value/clock/status";
inline constexpr const char *FEEDBACK_VALUE_CLOCK_OFFSET = "/corvane/value/clock/offset_ms";
// What a peer may send to the receive port: a question, and a subscription
// and its end.
inline constexpr const char *FEEDBACK_STATE_REQUEST = "/corvane/state";
inline constexpr const char *FEEDBACK_SUBSCRIBE = "/corvane/subscribe";
inline constexpr const char *FEEDBACK_UNSUBSCRIBE = "/corvane/unsubscribe";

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

// The show as one value an address, for surfaces that bind a button to an
// address and show its first argument.
//
// /corvane/value/timer          s  the stopwatch, "HH:MM:SS"
// /corvane/value/timer_seconds  i  the stopwatch in whole seconds (h past 32 bits)
// /corvane/value/clock          s  the wall clock, "HH:MM:SS"
// /corvane/value/running        i  1 while the stopwatch runs, else 0
// /corvane/value/state          s  "RUNNING" or "STOPPED"
// /corvane/value/last_event     s  the last log row's event name ("" for none)
// /corvane/value/marker_number  i  the last marker's number (0 for none or a
//                                  cue marker; h past 32 bits)
// /corvane/value/marker_name    s  the last marker's name ("" for none)
// /corvane/value/total_running  s  the show's total running time, "HH:MM:SS"
// /corvane/value/total_playing  s  the show's total playing time, "HH:MM:SS"
// /corvane/value/countdown      s  what counts down under the show clock,
//                                  "INTERVAL 12:34", "CURTAIN 25:00" ("" for none)
// /corvane/value/countdown_level s "normal", "warning" or "danger" ("" for none)
// /corvane/value/call           s  the next call and the time to it ("FIVE IN
//                                  03:12"), or the call whose time has come
// /corvane/value/message        s  the message every screen shows ("" for none)
// /corvane/value/blackout       i  1 while every screen is blacked out, else 0
// /corvane/value/armed          i  1 while OSC ARMED is on, else 0: a disarmed
//                                  Corvane still answers questions and
//                                  subscriptions, and takes no command
// and, while a plan is in force (FeedbackPlanValues):
// /corvane/value/plan/segment   s  the current segment ("Act 1", "Interval",
//                                  "Before curtain", "After curtain")
// /corvane/value/plan/over_s    i  seconds the projected curtain down lies
//                                  after the planned one (negative: before)
// /corvane/value/plan/projected_down
//                               s  the projected curtain down, "HH:MM:SS"
// /corvane/value/plan/curfew_margin_s
//                               i  seconds from the projected down to the
//                                  curfew (negative: past it); only with a
//                                  curfew
// When the plan goes, segment and projected_down are sent empty and over_s 0
// once, so a surface clears what it showed; after that none of the four is
// sent.
struct FeedbackPlanValues
{
    QString segment;
    std::int64_t over_s = 0;
    QString projected_down;
    std::optional<std::int64_t> curfew_margin_s;

    bool operator==(const FeedbackPlanValues &) const = default;
};

// and, while the clock is checked (FeedbackClockValues):
// /corvane/value/clock/status   s  "ok", "off" or "unchecked"
// /corvane/value/clock/offset_ms
//                               i  the system clock less the time server's,
//                                  in whole milliseconds (positive: the
//                                  system clock is ahead; 0 without a
//                                  server's answer); h past 32 bits
// When the check goes, status is sent "unchecked" and offset_ms 0 once;
// after that neither is sent.
struct FeedbackClockValues
{
    QString status = QStringLiteral("unchecked");
    std::int64_t offset_ms = 0;

    bool operator==(const FeedbackClockValues &) const = default;
};

struct FeedbackValues
{
    QString timer = QStringLiteral("00:00:00");
    std::int64_t timer_seconds = 0;
    QString clock;
    bool running = false;
    QString last_event;
    std::int64_t marker_number = 0;
    QString marker_name;
    QString total_running = QStringLiteral("00:00:00");
    QString total_playing = QStringLiteral("00:00:00");
    QString countdown;
    QString countdown_level;
    QString call;
    QString message;
    bool blackout = false;
    bool armed = true;
    // None without a plan in force.
    std::optional<FeedbackPlanValues> plan;
    // None without a clock check.
    std::optional<FeedbackClockValues> clock_check;

    bool operator==(const FeedbackValues &) const = default;
};

// The whole show as the feedback knows it: what today's full state and the
// one-value addresses are made from.
struct FeedbackShow
{
    FeedbackState state;
    FeedbackValues values;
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

// Every one-value address, in the order of the table above.
FeedbackMessages value_messages(const FeedbackValues &values);
// The one-value addresses whose value differs between the two, in the same
// order.
FeedbackMessages changed_value_messages(const FeedbackValues &before, const FeedbackValues &after);

// The full state followed by every one-value address: what a subscriber
// gets at once, and every target every few seconds (each only the messages
// of its groups).
FeedbackMessages full_show_messages(const FeedbackShow &show);

// /corvane/heartbeat with the pace in milliseconds.
FeedbackMessage heartbeat_message(int pace_ms);

// The group (FeedbackGroup in base/host_port.h) that an address belongs to:
// the stopwatch's own addresses are ticks, event and marker are rows, the
// wall clock's value is clock, every other one-value address is values.
// 0 for the heartbeat and anything else, which every target gets.
unsigned feedback_group_of(std::string_view address);

// The messages of `messages` that a target of `groups` takes, in order.
FeedbackMessages messages_for_groups(const FeedbackMessages &messages, unsigned groups);

// `text` (UTF-8) cut to at most `limit` bytes, never inside a character.
std::string capped_text(std::string text, std::size_t limit = FEEDBACK_TEXT_LIMIT);

// The message as one OSC 1.0 datagram, each text cut by capped_text(); empty
// when it cannot be encoded.
QByteArray encode_feedback_message(const FeedbackMessage &message);

} // namespace corvane
