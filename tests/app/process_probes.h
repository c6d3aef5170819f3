#pragma once

// What the reliability tests count in their own process and how they load
// the window from outside: open file descriptors, threads and resident
// memory from /proc, a UDP sender that runs on a thread of its own at full
// speed, ports outside the kernel's ephemeral range (so a test running in
// parallel cannot be handed one of them), and the time the window's event
// loop takes to answer.

#include "app/mainwindow.h"
#include "show/event_record.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QtTest/QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::test {

inline int count_entries(const char *folder)
{
    // "." and ".." are left out; the descriptor that lists /proc/self/fd is
    // counted alike every time.
    return static_cast<int>(QDir(QString::fromLatin1(folder))
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                                .size());
}

inline int open_descriptor_count()
{
    return count_entries("/proc/self/fd");
}

inline int thread_count()
{
    return count_entries("/proc/self/task");
}

// Threads whose OS name starts with `prefix` (the OS keeps 15 characters).
inline int threads_named(const QByteArray &prefix)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(prefix))
            ++count;
    }
    return count;
}

// Resident set size in KiB, from VmRSS.
inline qint64 resident_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Sends datagrams to 127.0.0.1 from a plain socket: usable from any thread,
// no event loop, no proxy lookup.
class RawUdpSender
{
public:
    RawUdpSender() : _fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~RawUdpSender()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    RawUdpSender(const RawUdpSender &) = delete;
    RawUdpSender &operator=(const RawUdpSender &) = delete;

    bool send(int port, const QByteArray &datagram) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(_fd, datagram.constData(), static_cast<size_t>(datagram.size()), 0,
                        reinterpret_cast<const sockaddr *>(&to),
                        sizeof to) == static_cast<ssize_t>(datagram.size());
    }

private:
    int _fd;
};

// Whether 0.0.0.0:<port> can be bound right now.
inline bool udp_port_is_free(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// `count` free UDP ports below the ephemeral range (32768 and up on Linux),
// starting from a point that differs between processes.
inline std::vector<int> fixed_free_ports(int count)
{
    std::vector<int> ports;
    const int first = 20000 + static_cast<int>((::getpid() * 37) % 10000);
    for (int port = first; static_cast<int>(ports.size()) < count && port < 32000; ++port) {
        if (udp_port_is_free(port))
            ports.push_back(port);
    }
    return ports;
}

// Rows that a "/mark" over OSC added.
inline int osc_marker_rows(const MainWindow &window)
{
    int rows = 0;
    for (int row = 0; row < window.event_table->rowCount(); ++row) {
        const QTableWidgetItem *item = window.event_table->item(row, 0);
        if (item && item->data(EVENT_SOURCE_ROLE).toString() == QLatin1String("osc"))
            ++rows;
    }
    return rows;
}

// Milliseconds from posting an event to the window until the window's event
// loop has run it; none when it has not run within `limit_ms`.
inline std::optional<qint64> event_loop_answer_ms(MainWindow &window, int limit_ms = 30000)
{
    QElapsedTimer clock;
    // Shared, so an answer that comes after the limit touches nothing freed.
    const auto answered = std::make_shared<bool>(false);
    clock.start();
    QMetaObject::invokeMethod(
        &window, [answered] { *answered = true; }, Qt::QueuedConnection);
    while (!*answered && clock.elapsed() < limit_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!*answered)
        return std::nullopt;
    return clock.elapsed();
}

} // namespace corvane::test
