#pragma once

// Shared pieces of the benchmark programs: clocks, sample statistics,
// realistic shows of any length, plain UDP sockets, kernel counters, the
// event loop settled and the window's handled commands stamped, and the
// result lines that tools/bench.sh gathers into one table.
//
// Every figure is measured side by side with a bare baseline in the same run,
// because the machine is shared and noisy: the ratio is what the targets are
// about; the absolute medians are printed beside it.

#include "base/app_info.h"
#include "base/paced_queue.h"
#include "show/state_document.h"
#include "support/test_env.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::bench {

// HOME and the XDG folders in a fresh temporary folder, the offscreen
// platform unless told otherwise, set before the application object exists:
// the test programs' home.
using corvane::test::IsolatedHome;

// The application identity that decides where the state file lives.
using corvane::set_application_identity;

// CLOCK_MONOTONIC in nanoseconds; comparable between processes.
std::int64_t now_ns();
double ns_to_ms(std::int64_t ns);

// Sample statistics over durations in nanoseconds.
class Samples
{
public:
    void add(std::int64_t ns) { _values.push_back(ns); }
    std::size_t size() const { return _values.size(); }
    double median_ms() const { return percentile_ms(50.0); }
    // Nearest-rank percentile.
    double percentile_ms(double percent) const;
    double max_ms() const;
    double sum_ms() const;

private:
    std::vector<std::int64_t> _values;
};

// A show of `rows` event rows as a stage manager's log looks: starts and
// stops, numbered OSC and manual markers, QLab and Eos cue markers, a name
// with characters outside ASCII now and then. The receive port is `port`.
ShowState sample_show(int rows, int port);
QByteArray sample_state_text(int rows, int port);

// The state file of the application identity, with its folder created.
QString state_path();
void write_file(const QString &path, const QByteArray &bytes);
QByteArray read_file(const QString &path);

// A UDP port on 0.0.0.0 that nothing held a moment ago.
int free_udp_port();

// A plain blocking UDP socket. Bound to 127.0.0.1 on an ephemeral port, or
// to `bind_any_port` on 0.0.0.0 when given.
class UdpSocket
{
public:
    explicit UdpSocket(std::optional<int> bind_any_port = std::nullopt);
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    int port() const { return _port; }
    int fd() const { return _fd; }
    // To 127.0.0.1:<port>; true when the whole datagram went out.
    bool send_to(int port, const QByteArray &datagram) const;
    // Blocks for one datagram; its size, or -1.
    long receive() const;
    // A receive time-out, so a lost datagram never hangs a benchmark.
    void set_receive_timeout_ms(int ms) const;
    // SO_RCVBUF; the kernel caps it at net.core.rmem_max.
    void set_receive_buffer_bytes(int bytes) const;

private:
    int _fd = -1;
    int _port = 0;
};

// OSC datagrams as senders put them on the wire.
QByteArray osc_datagram(const char *address);

// The kernel's count of datagrams dropped at the UDP socket bound to `port`
// (any local address), from /proc/net/udp; none when no such socket exists.
std::optional<std::int64_t> udp_drops(int port);

// Lets the window finish what the last change left to do (repaints, layout)
// so that each marker finds it idle, as a marker in a show does.
void settle();

// Stamps the moment the window's marker handler has returned, row added and
// file saved: the window's command queue reports each command it has run.
class HandledStamp : public QObject
{
public:
    explicit HandledStamp(PacedQueue *commands)
    {
        connect(commands, &PacedQueue::ran, this, [this] { last_ns = now_ns(); });
    }
    std::int64_t last_ns = 0;
};

// CPU seconds (user + system) of this process, all threads.
double process_cpu_seconds();
// Peak resident memory of this process (VmHWM), in kB.
std::int64_t peak_rss_kb();
// Resident memory of this process now (VmRSS), in kB.
std::int64_t rss_kb();

// A child process's "<key> <value>" line on standard output, flushed.
void print_value(const char *key, double value);
void print_value(const char *key, std::int64_t value);

// One line of the results table, on standard output with a "ROW" tag;
// everything else a benchmark prints goes to standard error.
struct ResultRow
{
    std::string benchmark;
    std::string case_name;
    std::string measured; // Corvane's figure
    std::string baseline; // the bare baseline's figure
    std::string ratio;
    std::string target;
    std::string verdict; // "yes", "no" or "-" (reported only)
};
void print_row(const ResultRow &row);

std::string format_ms(double ms);
// "31 ms CPU (0.31% of a core)"
std::string cpu_text(double cpu_seconds, double wall_seconds);
// "58 MB", or with one decimal
std::string memory_text(double kb, int decimals = 0);
double median(std::vector<double> values);
std::string format_ratio(double ratio);
std::string verdict(bool met);

} // namespace corvane::bench
