#pragma once

// The settings of the clock check: the time servers asked, how far the
// system clock may be from them, and whether the wall clock follows the
// server's time. They live in the settings file beside the web view's
// (settings.ini under the configuration folder), never in the state file.
// No widgets here.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

inline constexpr int DEFAULT_NTP_PORT = 123;
inline constexpr int DEFAULT_CLOCK_TOLERANCE_MS = 250;
inline constexpr int MIN_CLOCK_TOLERANCE_MS = 1;
// A minute: a clock further off than that is off by any measure.
inline constexpr int MAX_CLOCK_TOLERANCE_MS = 60 * 1000;
// At most this many servers are asked.
inline constexpr int MAX_CLOCK_SERVERS = 8;

// One time server: a host name or an IPv4 address, and its port.
struct ClockServer
{
    QString host;
    int port = DEFAULT_NTP_PORT;

    bool operator==(const ClockServer &) const = default;
    // "host" on the standard port, else "host:port".
    QString text() const;
};

using ClockServers = QList<ClockServer>;

// "host" or "host:port", trimmed: the host by parse_host_port()'s rules
// (base/host_port.h), the port 1 to 65535, DEFAULT_NTP_PORT when none is
// given. None for anything else.
std::optional<ClockServer> parse_clock_server(const QString &text);

struct ClockSettings
{
    // "clock/servers": the servers in the order they are preferred (the
    // venue's own first); empty, the default, asks none.
    ClockServers servers;
    // "clock/tolerance_ms": how far from the server the system clock may be
    // and still be OK.
    int tolerance_ms = DEFAULT_CLOCK_TOLERANCE_MS;
    // "clock/follow_server": the wall clock follows the checked server's
    // time instead of the system's.
    bool follow_server = false;

    bool operator==(const ClockSettings &) const = default;
};

// Reads the settings file at `path` (network_settings_path()). A missing file
// or key, or a value that cannot be read or is out of range, gives that
// setting's default; servers that cannot be read are left out, as are
// repeats and any beyond MAX_CLOCK_SERVERS.
ClockSettings read_clock_settings(const QString &path);

// Writes these keys to `path` (the folder is created), leaving every other
// key of the file as it is. Returns the reason when the file could not be
// written.
std::optional<QString> write_clock_settings(const QString &path, const ClockSettings &settings);

// Each server's ClockServer::text(), in order.
QStringList clock_server_texts(const ClockServers &servers);

// The servers as the preferences edit them: ClockServer::text(), one a line.
QString clock_servers_text(const ClockServers &servers);

// What parse_clock_servers found: the servers, or the first line it cannot
// read.
struct ParsedClockServers
{
    ClockServers servers;
    std::optional<QString> bad_line;
};

// Reads clock_servers_text()'s form (commas separate as well as new lines;
// blank entries are skipped). An entry parse_clock_server() refuses, or one
// beyond MAX_CLOCK_SERVERS, is the bad line; repeats are kept once.
ParsedClockServers parse_clock_servers(const QString &text);

} // namespace corvane
