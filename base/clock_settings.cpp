/*
 * Converts the clock check's settings between the INI file, the text the operator edits and
 * ClockServer values. Entries from both sources go through parse_clock_server(), so the file and
 * the preferences accept the same syntax. They differ in how they treat a bad entry:
 * read_clock_settings() leaves it out and carries on, while parse_clock_servers() stops there and
 * hands it back for the operator to see.
 */
#include "base/clock_settings.h"

#include "base/host_port.h"
#include "base/settings_file.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace corvane {

namespace {

const QString SERVERS = QStringLiteral("clock/servers");
const QString TOLERANCE = QStringLiteral("clock/tolerance_ms");
const QString FOLLOW = QStringLiteral("clock/follow_server");

} // namespace

QString ClockServer::text() const
{
    return port == DEFAULT_NTP_PORT ? host : QStringLiteral("%1:%2").arg(host).arg(port);
}

std::optional<ClockServer> parse_clock_server(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // A host alone takes the standard port; the host's rules are those of
    // "host:port".
    const auto parsed =
        trimmed.contains(QLatin1Char(':'))
            ? parse_host_port(trimmed)
            : parse_host_port(trimmed + QStringLiteral(":%1").arg(DEFAULT_NTP_PORT));
    if (!parsed)
        return std::nullopt;
    return ClockServer{parsed->host, parsed->port};
}

ClockSettings read_clock_settings(const QString &path)
{
    ClockSettings settings;
    if (!QFileInfo::exists(path))
        return settings;
    const QSettings file(path, QSettings::IniFormat);
    // A hand-written single server reads as a text, a list as a list.
    for (const QString &entry : file.value(SERVERS).toStringList()) {
        const auto server = parse_clock_server(entry);
        // The limit counts kept servers, so repeats and unreadable entries use up none of the
        // eight places. "a.example" and "a.example:123" parse to equal values and count as a
        // repeat.
        if (server && !settings.servers.contains(*server) &&
            settings.servers.size() < MAX_CLOCK_SERVERS)
            settings.servers.append(*server);
    }
    settings.tolerance_ms = read_settings_int(file, TOLERANCE, MIN_CLOCK_TOLERANCE_MS,
                                              MAX_CLOCK_TOLERANCE_MS, settings.tolerance_ms);
    settings.follow_server = read_settings_bool(file, FOLLOW, settings.follow_server);
    return settings;
}

std::optional<QString> write_clock_settings(const QString &path, const ClockSettings &settings)
{
    return write_settings_file(path, [&](QSettings &file) {
        const QStringList servers = clock_server_texts(settings.servers);
        // An empty list is written as an empty value ("servers="), which a
        // person editing the file reads as none.
        if (servers.isEmpty())
            file.setValue(SERVERS, QString());
        else
            file.setValue(SERVERS, servers);
        file.setValue(TOLERANCE, settings.tolerance_ms);
        file.setValue(FOLLOW, settings.follow_server);
    });
}

QStringList clock_server_texts(const ClockServers &servers)
{
    QStringList texts;
    for (const ClockServer &server : servers)
        texts.append(server.text());
    return texts;
}

QString clock_servers_text(const ClockServers &servers)
{
    return clock_server_texts(servers).join(QLatin1Char('\n'));
}

ParsedClockServers parse_clock_servers(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[\\n,]"));
    ParsedClockServers parsed;
    for (const QString &raw : text.split(separators)) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        const auto server = parse_clock_server(entry);
        if (!server) {
            // The servers read so far stay in the result, so a caller has to look at bad_line
            // before taking the list as complete.
            parsed.bad_line = entry;
            return parsed;
        }
        // Repeats are skipped before the limit is tested: with eight servers kept, a ninth entry
        // that repeats one of them passes, while a new one becomes the bad line.
        if (parsed.servers.contains(*server))
            continue;
        if (parsed.servers.size() >= MAX_CLOCK_SERVERS) {
            parsed.bad_line = entry;
            return parsed;
        }
        parsed.servers.append(*server);
    }
    return parsed;
}

} // namespace corvane
