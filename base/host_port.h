#pragma once

// "host:port" lines, as the operator types the targets of the OSC feedback:
// an IPv4 address or a host name, a colon and a port from 1 to 65535,
// optionally followed by options that choose the target's messages and put
// an address prefix in front of them:
//
//   10.0.0.5:9000 groups=rows,values prefix=/deck1

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

struct HostPort
{
    QString host; // an IPv4 address in dotted-decimal form or a host name
    int port = 0; // 1..65535
    bool operator==(const HostPort &) const = default;
    // "host:port" again.
    QString text() const;
};

// The line, trimmed, as host and port; no value unless it is "host:port"
// with
//  - host: an IPv4 address as valid_ipv4() takes it, or a host name of
//    labels of ASCII letters, digits and hyphens (1 to 63 characters, no
//    hyphen first or last) joined by dots, 253 characters at most, with a
//    trailing dot allowed; a name whose last label is all digits must be a
//    valid IPv4 address ("10.0.0.256" is neither);
//  - port: one to five ASCII digits, 1 to 65535.
std::optional<HostPort> parse_host_port(const QString &line);

// The groups of messages a target may take, as bits. The group of each
// address is told by feedback_group_of() (osc/feedback_messages.h).
enum FeedbackGroup : unsigned {
    FEEDBACK_TICKS = 1U << 0,  // the stopwatch: running, timer, timer/seconds
    FEEDBACK_ROWS = 1U << 1,   // every new log row: event, marker
    FEEDBACK_CLOCK = 1U << 2,  // the wall clock, once a second
    FEEDBACK_VALUES = 1U << 3, // the one-value addresses (/corvane/value/...)
};
// What a line without "groups=" gets: the messages of before there were
// groups.
inline constexpr unsigned FEEDBACK_DEFAULT_GROUPS = FEEDBACK_TICKS | FEEDBACK_ROWS;
inline constexpr unsigned FEEDBACK_ALL_GROUPS =
    FEEDBACK_TICKS | FEEDBACK_ROWS | FEEDBACK_CLOCK | FEEDBACK_VALUES;
// The longest address prefix, in characters.
inline constexpr qsizetype FEEDBACK_PREFIX_MAX = 64;

// One target line, read.
struct FeedbackTarget
{
    HostPort where;
    unsigned groups = FEEDBACK_DEFAULT_GROUPS; // FeedbackGroup bits, never 0
    QString prefix; // put in front of every address sent; "" or "/part[/part...]"
    bool operator==(const FeedbackTarget &) const = default;
};

// The line, trimmed, as a target: parse_host_port()'s "host:port" first,
// then any of these options, separated from it and from each other by
// spaces or tabs, each at most once, in any order:
//  - groups=<name>[,<name>...] with the names ticks, rows, clock, values or
//    all (letter case ignored; no spaces inside the list);
//  - prefix=/<part>[/<part>...]: at most FEEDBACK_PREFIX_MAX characters,
//    parts of printable ASCII other than the OSC pattern characters
//    space # * , ? [ ] { } and "/", none empty, no "/" at the end.
// No value for anything else: an unknown option, an empty value, a name
// outside the list, a second "groups=" or "prefix=".
std::optional<FeedbackTarget> parse_target_line(const QString &line);

// The lines of `text` that hold anything but white space, trimmed, in order.
QStringList target_lines(const QString &text);

// The first of `lines` that parse_target_line() refuses; none when all pass.
std::optional<QString> first_bad_target(const QStringList &lines);

// Every line of `lines` that parse_target_line() refuses, in order.
QStringList bad_targets(const QStringList &lines);

} // namespace corvane
