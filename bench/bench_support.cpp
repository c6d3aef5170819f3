/*
 * Shared groundwork for the benchmark programs: a clock and sample statistics, a made-up show with
 * its state file, loopback UDP sockets, readings from the kernel's counters, and the printing of
 * results. A benchmark writes a sample state file, collects differences of now_ns in Samples, and
 * passes medians and percentiles through the format functions into print_row. Results go to stdout
 * and complaints to stderr, so the two can be separated. Failures here are reported or returned,
 * and the run goes on. The readings from /proc tie the code to Linux.
 */
#include "bench/bench_support.h"

#include "show/event_record.h"
#include "support/osc_wire.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace corvane::bench {

// The monotonic clock does not jump when the time of day is set, and on Linux its processes share
// it. That lets the start-up benchmark subtract a stamp taken in the parent from one reported by
// the child.
std::int64_t now_ns()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double ns_to_ms(std::int64_t ns)
{
    return static_cast<double>(ns) / 1e6;
}

// Nearest rank: the result is a measured value, never an interpolation. With 9 samples, 50 percent
// gives ceil(4.5) = 5, the fifth smallest, and 99 percent gives ceil(8.91) = 9, the largest. No
// samples give 0.
double Samples::percentile_ms(double percent) const
{
    if (_values.empty())
        return 0.0;
    std::vector<std::int64_t> sorted = _values;
    std::sort(sorted.begin(), sorted.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
    // Ranks count from 1. The clamp keeps 0 percent on the smallest sample and anything above 100
    // on the largest.
    const std::size_t index = std::clamp<std::size_t>(rank, 1, sorted.size()) - 1;
    return ns_to_ms(sorted[index]);
}

double Samples::max_ms() const
{
    return _values.empty() ? 0.0 : ns_to_ms(*std::max_element(_values.begin(), _values.end()));
}

double Samples::sum_ms() const
{
    std::int64_t sum = 0;
    for (const std::int64_t value : _values)
        sum += value;
    return ns_to_ms(sum);
}

// Builds the same show for the same arguments, apart from clock_time, which follows the machine's
// time zone. The running totals are carried from row to row and end up in the state, so the header
// agrees with the last row.
ShowState sample_show(int rows, int port)
{
    ShowState state;
    state.osc_port = port;
    state.window = WindowGeometry{80, 60, 760, 760};
    state.started_since_reset = rows > 0;
    qint64 stamp = 1765738800000; // an evening, milliseconds since the epoch
    double timer = 0.0;
    double playing = 0.0;
    std::int64_t marker = 0;
    state.events.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        // Steps of a few seconds with a fraction, as a running clock gives.
        const double step = 2.0 + static_cast<double>((i * 7919) % 9973) / 997.3;
        timer += step;
        playing += step;
        stamp += static_cast<qint64>(step * 1000.0);
        EventRecord row;
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(stamp);
        row.clock_time = when.toString(QStringLiteral("HH:mm:ss"));
        row.timer_time = QStringLiteral("%1:%2:%3")
                             .arg(static_cast<int>(timer) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(static_cast<int>(timer) / 60 % 60, 2, 10, QLatin1Char('0'))
                             .arg(static_cast<int>(timer) % 60, 2, 10, QLatin1Char('0'));
        row.event_timestamp_ms = QVariant::fromValue<qlonglong>(stamp);
        row.timer_seconds = timer;
        row.total_playing_seconds = playing;
        // Ten rows make one Start or Resume, two cues from other programs, six numbered markers
        // and a Stop. Only the numbered ones advance the marker count, so 1,000 rows use the ids 1
        // to 600.
        switch (i % 10) {
        case 0:
            row.event = i % 20 == 0 ? QStringLiteral("Start") : QStringLiteral("Resume");
            row.event_kind = i % 20 == 0 ? QStringLiteral("start") : QStringLiteral("resume");
            break;
        case 9:
            row.event = QStringLiteral("Stop");
            row.event_kind = QStringLiteral("stop");
            break;
        case 3:
        case 6:
            row.event = QStringLiteral("%1").arg(100 + i % 300);
            row.event_kind = QStringLiteral("marker");
            row.event_source = i % 2 ? QStringLiteral("qlab") : QStringLiteral("eos");
            row.external_id = row.event;
            row.source = i % 2 ? QStringLiteral("QLAB") : QStringLiteral("EOS");
            break;
        default:
            ++marker;
            row.marker_id = QVariant::fromValue<qlonglong>(marker);
            row.event_kind = QStringLiteral("marker");
            if (i % 3 == 0) {
                row.event = QStringLiteral("Marker %1").arg(marker);
                row.event_source = QStringLiteral("manual");
                row.source = QStringLiteral("MANUAL");
            } else {
                // Some names carry letters outside ASCII, so that the text is not plain ASCII
                // throughout.
                row.event = i % 7 == 0
                                ? QStringLiteral("Sc\u00e8ne %1 \u2013 entr\u00e9e").arg(marker)
                                : QStringLiteral("Lighting cue %1").arg(marker);
                row.event_source = QStringLiteral("osc");
                row.external_id = QStringLiteral("192.168.10.21");
                row.source = QStringLiteral("OSC");
            }
            state.used_marker_ids.insert(marker);
            break;
        }
        state.events.push_back(std::move(row));
    }
    state.accumulated_seconds = timer;
    state.total_playing_seconds = playing;
    return state;
}

QByteArray sample_state_text(int rows, int port)
{
    const std::string text = state_document_text(sample_show(rows, port));
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Creates the folder too, so a caller can write at once. Qt builds this location from the
// application's identity, so set that first or the path will differ from the window's.
QString state_path()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return folder + QStringLiteral("/state.json");
}

void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// A file that cannot be opened reads as empty, just like one without content.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Port 0 lets the kernel choose. The probe closes on return, which frees the port for the window
// to bind but does not reserve it.
int free_udp_port()
{
    const UdpSocket probe(0);
    return probe.port();
}

// With a port given, even 0, the socket listens on every interface; with none it takes a
// kernel-chosen port on loopback. A failure is printed and leaves _port unset here, while the
// destructor still closes a descriptor that was opened.
UdpSocket::UdpSocket(std::optional<int> bind_any_port)
{
    _fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(bind_any_port.value_or(0)));
    address.sin_addr.s_addr = htonl(bind_any_port ? INADDR_ANY : INADDR_LOOPBACK);
    if (_fd < 0 || ::bind(_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        std::perror("bench socket");
        return;
    }
    // The kernel may have picked the port, so it is read back.
    socklen_t size = sizeof address;
    ::getsockname(_fd, reinterpret_cast<sockaddr *>(&address), &size);
    _port = ntohs(address.sin_port);
}

UdpSocket::~UdpSocket()
{
    if (_fd >= 0)
        ::close(_fd);
}

bool UdpSocket::send_to(int port, const QByteArray &datagram) const
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t sent = ::sendto(_fd, datagram.constData(), static_cast<size_t>(datagram.size()),
                                  0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    return sent == datagram.size();
}

// Blocks until a datagram or the time-out and returns its length, or -1 on failure. Bytes beyond
// 2048 are cut off.
long UdpSocket::receive() const
{
    char buffer[2048];
    return static_cast<long>(::recv(_fd, buffer, sizeof buffer, 0));
}

void UdpSocket::set_receive_timeout_ms(int ms) const
{
    // 1500 ms becomes 1 s and 500,000 µs, as tv_usec must stay below a million. Zero means waiting
    // without limit.
    timeval timeout{};
    timeout.tv_sec = ms / 1000;
    timeout.tv_usec = (ms % 1000) * 1000;
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

void UdpSocket::set_receive_buffer_bytes(int bytes) const
{
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

QByteArray osc_datagram(const char *address)
{
    return test::OscMessage(address).bytes();
}

// Finds the socket by the end of its local address: port 53001 is looked up as ":CF09". The first
// match answers, and no match gives nullopt. The kernel counts from the socket's creation, so
// compare two readings to get the drops of one run.
std::optional<std::int64_t> udp_drops(int port)
{
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt
    //  uid timeout inode ref pointer drops", addresses as hex "ADDR:PORT".
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // header
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() < 5 || local.substr(local.size() - 5) != wanted)
            continue;
        // The drop count is the last column, so reading to the end of the line finds it without
        // counting the fields before it.
        std::string field, last;
        while (fields >> field)
            last = field;
        return std::stoll(last);
    }
    return std::nullopt;
}

// Handles pending events without waiting, until a round finds none. The limit of 100 rounds stops
// a source that keeps posting events from holding it forever. Needs an existing application
// object, which supplies the dispatcher.
void settle()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    for (int i = 0; i < 100 && dispatcher->processEvents(QEventLoop::AllEvents); ++i) {
    }
}

// User plus system time of all threads since the process started; take a difference to measure a
// stretch.
double process_cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

namespace {

// A "<key>: <kB> kB" line of /proc/self/status.
std::int64_t status_kb(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ':';
    while (std::getline(status, line)) {
        // Matches only at the start of the line, colon included. stoll then skips the padding and
        // stops before "kB". A missing key gives 0.
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size()));
    }
    return 0;
}

} // namespace

// The high-water mark does not fall when memory is released, so a peak during set-up counts as
// well.
std::int64_t peak_rss_kb()
{
    return status_kb("VmHWM");
}

std::int64_t rss_kb()
{
    return status_kb("VmRSS");
}

// Flushed at once, since stdout into a pipe is otherwise held back until its buffer fills.
void print_value(const char *key, double value)
{
    std::printf("%s %.6f\n", key, value);
    std::fflush(stdout);
}

void print_value(const char *key, std::int64_t value)
{
    std::printf("%s %lld\n", key, static_cast<long long>(value));
    std::fflush(stdout);
}

// 0.05 s of CPU over 10 s reads "50 ms CPU (0.50% of a core)". Several busy threads can exceed
// 100%. The wall time must not be zero.
std::string cpu_text(double cpu_seconds, double wall_seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f ms CPU (%.2f%% of a core)", cpu_seconds * 1e3,
                  100.0 * cpu_seconds / wall_seconds);
    return text;
}

std::string memory_text(double kb, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f MB", decimals, kb / 1024.0);
    return text;
}

// An even count takes the upper middle value: 1, 2, 3, 4 gives 3, where percentile_ms(50) would
// take 2.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Tabs separate the fields, so no text in a row may contain a tab or line break.
void print_row(const ResultRow &row)
{
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", row.benchmark.c_str(), row.case_name.c_str(),
                row.measured.c_str(), row.baseline.c_str(), row.ratio.c_str(), row.target.c_str(),
                row.verdict.c_str());
    std::fflush(stdout);
}

// Fewer decimals as values grow: 250 ms, 12.30 ms, 0.042 ms.
std::string format_ms(double ms)
{
    char text[32];
    if (ms >= 100.0)
        std::snprintf(text, sizeof text, "%.0f ms", ms);
    else if (ms >= 1.0)
        std::snprintf(text, sizeof text, "%.2f ms", ms);
    else
        std::snprintf(text, sizeof text, "%.3f ms", ms);
    return text;
}

std::string format_ratio(double ratio)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", ratio);
    return text;
}

std::string verdict(bool met)
{
    return met ? "yes" : "no";
}

} // namespace corvane::bench
