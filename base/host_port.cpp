/*
 * Takes "host:port" lines apart and decides whether each names a usable target. parse_host_port
 * splits at the last colon, checks the port, then lets valid_host try the host as an IPv4 address
 * and after that as a name. The list functions rest on it: target_lines prepares the lines, and
 * first_bad_target and bad_targets run the parser over them and keep only its verdict.
 */
#include "base/host_port.h"

#include "base/address_rules.h"

namespace corvane {

namespace {

constexpr qsizetype LABEL_MAX = 63;
constexpr qsizetype NAME_MAX_LENGTH = 253;

bool is_ascii_digit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool is_ascii_letter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool valid_label(QStringView label)
{
    if (label.isEmpty() || label.size() > LABEL_MAX)
        return false;
    // The ends can be looked at only because an empty label was turned away above.
    if (label.front() == QLatin1Char('-') || label.back() == QLatin1Char('-'))
        return false;
    for (const QChar c : label) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != QLatin1Char('-'))
            return false;
    }
    return true;
}

bool all_digits(QStringView text)
{
    for (const QChar c : text) {
        if (!is_ascii_digit(c))
            return false;
    }
    // Empty text passes through the loop untouched, so it is refused here; this is what stops
    // "host:".
    return !text.isEmpty();
}

bool valid_host(const QString &host)
{
    if (host != host.trimmed())
        return false;
    if (valid_ipv4(host))
        return true;
    QStringView name(host);
    // Only one dot is taken off, before the length is measured: "a.b." is checked as "a.b", while
    // "a.." still has an empty label and fails.
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > NAME_MAX_LENGTH)
        return false;
    const QList<QStringView> labels = name.split(QLatin1Char('.'));
    for (const QStringView label : labels) {
        if (!valid_label(label))
            return false;
    }
    // "10.0.0.256" and "300" look like addresses, not names; no resolver
    // should be asked for them.
    return !all_digits(labels.back());
}

} // namespace

QString HostPort::text() const
{
    return host + QLatin1Char(':') + QString::number(port);
}

std::optional<HostPort> parse_host_port(const QString &line)
{
    const QString trimmed = line.trimmed();
    // Splitting at the last colon leaves earlier ones in the host, where no label allows them:
    // "::1:80" is refused. A colon at position 0 means there is no host.
    const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    const QString host = trimmed.left(colon);
    const QStringView port_text = QStringView(trimmed).mid(colon + 1);
    // Five digits make at most 99999, which fits an int, so the range test below sees the true
    // number. Leading zeros are accepted: "00080" becomes port 80.
    if (port_text.size() > 5 || !all_digits(port_text))
        return std::nullopt;
    const int port = port_text.toInt();
    if (port < 1 || port > 65535 || !valid_host(host))
        return std::nullopt;
    return HostPort{host, port};
}

QStringList target_lines(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Trimming also removes the carriage return that a Windows line ending leaves behind.
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines;
}

std::optional<QString> first_bad_target(const QStringList &lines)
{
    for (const QString &line : lines) {
        if (!parse_host_port(line))
            return line;
    }
    return std::nullopt;
}

QStringList bad_targets(const QStringList &lines)
{
    QStringList bad;
    for (const QString &line : lines) {
        if (!parse_host_port(line))
            bad.append(line);
    }
    return bad;
}

} // namespace corvane
