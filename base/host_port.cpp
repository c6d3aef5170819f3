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
    return !text.isEmpty();
}

bool valid_host(const QString &host)
{
    if (host != host.trimmed())
        return false;
    if (valid_ipv4(host))
        return true;
    QStringView name(host);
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
    const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    const QString host = trimmed.left(colon);
    const QStringView port_text = QStringView(trimmed).mid(colon + 1);
    if (port_text.size() > 5 || !all_digits(port_text))
        return std::nullopt;
    const int port = port_text.toInt();
    if (port < 1 || port > 65535 || !valid_host(host))
        return std::nullopt;
    return HostPort{host, port};
}

namespace {

std::optional<unsigned> group_bits(QStringView list)
{
    if (list.isEmpty())
        return std::nullopt;
    unsigned groups = 0;
    for (const QStringView name : list.split(QLatin1Char(','))) {
        const auto is = [&](const char *candidate) {
            return name.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0;
        };
        if (is("ticks"))
            groups |= FEEDBACK_TICKS;
        else if (is("rows"))
            groups |= FEEDBACK_ROWS;
        else if (is("clock"))
            groups |= FEEDBACK_CLOCK;
        else if (is("values"))
            groups |= FEEDBACK_VALUES;
        else if (is("all"))
            groups |= FEEDBACK_ALL_GROUPS;
        else
            return std::nullopt;
    }
    return groups;
}

bool valid_prefix_character(QChar c)
{
    if (c.unicode() < 0x21 || c.unicode() > 0x7e)
        return false;
    return !QStringView(u"#*,?[]{}").contains(c);
}

bool valid_prefix(QStringView prefix)
{
    if (prefix.size() < 2 || prefix.size() > FEEDBACK_PREFIX_MAX ||
        prefix.front() != QLatin1Char('/'))
        return false;
    for (const QStringView part : prefix.mid(1).split(QLatin1Char('/'))) {
        if (part.isEmpty())
            return false;
        for (const QChar c : part) {
            if (!valid_prefix_character(c))
                return false;
        }
    }
    return true;
}

} // namespace

std::optional<FeedbackTarget> parse_target_line(const QString &line)
{
    // The words of the line, split at runs of spaces and tabs.
    QList<QStringView> parts;
    const QStringView trimmed = QStringView(line).trimmed();
    qsizetype start = -1;
    for (qsizetype i = 0; i <= trimmed.size(); ++i) {
        const bool blank = i == trimmed.size() || trimmed[i] == QLatin1Char(' ') ||
                           trimmed[i] == QLatin1Char('\t');
        if (blank && start >= 0) {
            parts.append(trimmed.mid(start, i - start));
            start = -1;
        } else if (!blank && start < 0) {
            start = i;
        }
    }
    if (parts.isEmpty())
        return std::nullopt;
    const auto where = parse_host_port(parts.front().toString());
    if (!where)
        return std::nullopt;
    FeedbackTarget target{*where, FEEDBACK_DEFAULT_GROUPS, QString()};
    bool seen_groups = false;
    bool seen_prefix = false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QStringView option = parts[i];
        const qsizetype equals = option.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return std::nullopt;
        const QStringView key = option.left(equals);
        const QStringView value = option.mid(equals + 1);
        if (key.compare(QLatin1String("groups"), Qt::CaseInsensitive) == 0 && !seen_groups) {
            const auto groups = group_bits(value);
            if (!groups)
                return std::nullopt;
            target.groups = *groups;
            seen_groups = true;
        } else if (key.compare(QLatin1String("prefix"), Qt::CaseInsensitive) == 0 && !seen_prefix) {
            if (!valid_prefix(value))
                return std::nullopt;
            target.prefix = value.toString();
            seen_prefix = true;
        } else {
            return std::nullopt;
        }
    }
    return target;
}

QStringList target_lines(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines;
}

std::optional<QString> first_bad_target(const QStringList &lines)
{
    for (const QString &line : lines) {
        if (!parse_target_line(line))
            return line;
    }
    return std::nullopt;
}

QStringList bad_targets(const QStringList &lines)
{
    QStringList bad;
    for (const QString &line : lines) {
        if (!parse_target_line(line))
            bad.append(line);
    }
    return bad;
}

} // namespace corvane
