#pragma once

// The receiver's rules that need no socket: which address goes where, how an
// Eos cue-fire address splits into cue list and cue number, the QLab cue
// number of a GO message, and how OSC arguments travel as Qt variants.

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <lo/lo_osc_types.h>

#include <optional>
#include <string_view>

namespace corvane {

// The addresses the receiver acts on.
enum class OSCRoute {
    none,
    start,
    stop,
    reset,
    clear,
    mark,
    qlab_go,
    eos_cue_fire,
    state,
    subscribe,
    unsubscribe,
    message,
    takeover,
    blackout
};

// The route of an incoming address. Addresses are compared part by part
// (between the "/"), exactly and case-sensitively, against "/start", "/stop",
// "/reset", "/clear", "/mark", "/qlab/event/workspace/go/number" and
// "/eos/out/event/cue/*/*/fire", "/corvane/state", "/corvane/subscribe",
// "/corvane/unsubscribe", "/corvane/message", "/corvane/takeover" and "/corvane/blackout", where
// each "*" stands for exactly one part.
// OSC wildcard characters in the incoming address are taken literally, so
// "/*" is no command at all rather than every command at once.
OSCRoute route_for_address(std::string_view address);

struct EosCue
{
    QString cue_list; // trimmed, may be empty
    QString cue_id;   // trimmed, never empty
};

// The cue of an Eos cue-fire address: split at "/", empty parts dropped;
// exactly seven parts "eos" "out" "event" "cue" <list> <cue> "fire" (exact
// case). No value when the shape differs or the cue number is blank.
std::optional<EosCue> eos_cue_from_address(std::string_view address);

// The cue number of a QLab GO message from its first argument, trimmed: a
// string or symbol as it stands, an integer (i, h) in decimal, a finite float
// or double in its shortest decimal form ("1.5"). Empty text for every other
// type (booleans, nil, blobs...), which then fires no cue. `argument` as for
// osc_argument_value.
QString qlab_cue_number(char type, const lo_arg *argument);

// How long a subscription lasts when "/corvane/subscribe" names no time,
// and the shortest and longest it may name, in seconds.
inline constexpr int DEFAULT_SUBSCRIPTION_SECONDS = 30;
inline constexpr int MIN_SUBSCRIPTION_SECONDS = 1;
inline constexpr int MAX_SUBSCRIPTION_SECONDS = 3600;

// The seconds of a "/corvane/subscribe" message from its first argument: an
// integer (i, h) or a float or double (f, d) rounded to whole seconds, then
// held within MIN_SUBSCRIPTION_SECONDS..MAX_SUBSCRIPTION_SECONDS; no
// argument, another type or NaN gives DEFAULT_SUBSCRIPTION_SECONDS.
// `argv` as for osc_argument_values.
int subscription_seconds(const char *types, lo_arg *const *argv, int argc);

// The text of a "/corvane/message" message: its first argument when that is
// a string or a symbol (as UTF-8); the empty text, which clears the message,
// when there is no argument or it is nil; none for any other first argument
// (the message is then ignored). The text is taken as it stands: the window
// cleans and caps it (screen_message_text). `argv` as for
// osc_argument_values.
std::optional<QString> screen_message_argument(const char *types, lo_arg *const *argv, int argc);

// Whether a "/corvane/blackout" message turns the blackout on or off, from
// its first argument: an integer (i, h) or a float or double (f, d) is on
// when it is not 0 (a button of a control surface sends 1.0 and 0.0), true
// and false (T, F) as they say. None for no argument, NaN or any other type
// (the message is then ignored). `argv` as for osc_argument_values.
std::optional<bool> blackout_argument(const char *types, lo_arg *const *argv, int argc);

// One OSC argument as it travels in the "/mark" argument list:
//   i, h        -> qint64                 T, F -> bool
//   f, d        -> double                 s, S -> QString (UTF-8)
//   N           -> nullptr (QMetaType::Nullptr)
//   I           -> double, +infinity
//   b           -> QByteArray, the blob's bytes
//   m           -> QByteArray, the four MIDI bytes
//   c           -> QChar
//   t           -> QDateTime in UTC
// Only the integers count as a marker number and only the strings as a name,
// so the last five kinds keep their place in the list and are otherwise
// ignored. An unknown type gives an invalid QVariant. `argument` points into
// the datagram, where 8-byte values need not be 8-byte aligned; it is read
// byte-wise and may be null for the types that carry no data.
QVariant osc_argument_value(char type, const lo_arg *argument);

// All arguments of a message, in order; `types` holds one tag per argument.
QVariantList osc_argument_values(const char *types, lo_arg *const *argv, int argc);

// The sender's IP text as the socket reports it, with a leading "::ffff:" of
// an IPv4-mapped address removed; empty when there is none.
QString source_ip_text(const char *host);

} // namespace corvane
