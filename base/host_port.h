#pragma once

// "host:port" lines, as the operator types the targets of the OSC feedback:
// an IPv4 address or a host name, a colon and a port from 1 to 65535.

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

// The lines of `text` that hold anything but white space, trimmed, in order.
QStringList target_lines(const QString &text);

// The first of `lines` that parse_host_port() refuses; none when all pass.
std::optional<QString> first_bad_target(const QStringList &lines);

// Every line of `lines` that parse_host_port() refuses, in order.
QStringList bad_targets(const QStringList &lines);

} // namespace corvane
