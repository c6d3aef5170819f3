#include "osc/receiver_platform.h"

#include <QString>
#include <QThread>

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__linux__) && !defined(CORVANE_PORTABLE_IO)
#define CORVANE_LINUX_IO 1
#include <sys/eventfd.h>
#include <sys/uio.h>
#endif

namespace corvane {

// ---------------------------------------------------------------- Linux side
#ifdef CORVANE_LINUX_IO

const char *receiver_io_path()
{
    return "linux";
}

WakeSignal::WakeSignal()
{
    _read_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    _write_fd = _read_fd;
}

WakeSignal::~WakeSignal()
{
    if (_read_fd >= 0)
        ::close(_read_fd);
}

void WakeSignal::raise()
{
    if (_write_fd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(_write_fd, &one, sizeof one);
}

void WakeSignal::clear()
{
    if (_read_fd < 0)
        return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(_read_fd, &count, sizeof count);
}

struct DatagramBatch::Headers
{
    std::array<iovec, SIZE> vectors{};
    std::array<mmsghdr, SIZE> messages{};
};

DatagramBatch::DatagramBatch()
    : _buffers(SIZE * DATAGRAM_MAX), _headers(std::make_unique<Headers>())
{
    for (std::size_t i = 0; i < SIZE; ++i) {
        _headers->vectors[i].iov_base = data(i);
        _headers->vectors[i].iov_len = DATAGRAM_MAX;
        _headers->messages[i].msg_hdr.msg_iov = &_headers->vectors[i];
        _headers->messages[i].msg_hdr.msg_iovlen = 1;
        _headers->messages[i].msg_hdr.msg_name = &_senders[i];
    }
}

int DatagramBatch::read(int fd)
{
    for (mmsghdr &header : _headers->messages) {
        header.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        header.msg_hdr.msg_flags = 0;
        header.msg_len = 0;
    }
    const int count = ::recvmmsg(fd, _headers->messages.data(), SIZE, MSG_DONTWAIT, nullptr);
    for (int i = 0; i < count; ++i) {
        const msghdr &header = _headers->messages[i].msg_hdr;
        _sizes[i] = _headers->messages[i].msg_len;
        _truncated[i] = (header.msg_flags & MSG_TRUNC) != 0;
        _sender_sizes[i] = header.msg_namelen;
    }
    return count;
}

int open_private_udp_socket()
{
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

// ------------------------------------------------------------- portable side
#else

namespace {

void set_close_on_exec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

} // namespace

const char *receiver_io_path()
{
    return "portable";
}

WakeSignal::WakeSignal()
{
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0)
        return;
    for (const int fd : ends) {
        set_nonblocking(fd);
        set_close_on_exec(fd);
    }
    _read_fd = ends[0];
    _write_fd = ends[1];
}

WakeSignal::~WakeSignal()
{
    if (_read_fd >= 0)
        ::close(_read_fd);
    if (_write_fd >= 0)
        ::close(_write_fd);
}

void WakeSignal::raise()
{
    // One byte is enough: until clear() reads it, the pipe stays readable. A
    // full pipe (EAGAIN) is readable already.
    if (_write_fd < 0)
        return;
    const char one = 1;
    [[maybe_unused]] const ssize_t written = ::write(_write_fd, &one, 1);
}

void WakeSignal::clear()
{
    if (_read_fd < 0)
        return;
    char bytes[64];
    while (::read(_read_fd, bytes, sizeof bytes) > 0) {
    }
}

struct DatagramBatch::Headers
{
};

DatagramBatch::DatagramBatch() : _buffers(SIZE * DATAGRAM_MAX)
{
}

// The socket is non-blocking already; where the flag exists, a read that
// would wait returns at once even if it were not.
#ifdef MSG_DONTWAIT
constexpr int DONT_WAIT = MSG_DONTWAIT;
#else
constexpr int DONT_WAIT = 0;
#endif

int DatagramBatch::read(int fd)
{
    int count = 0;
    while (static_cast<std::size_t>(count) < SIZE) {
        const auto i = static_cast<std::size_t>(count);
        socklen_t sender_size = sizeof(sockaddr_storage);
        const ssize_t received =
            ::recvfrom(fd, data(i), DATAGRAM_MAX, DONT_WAIT,
                       reinterpret_cast<sockaddr *>(&_senders[i]), &sender_size);
        if (received < 0) {
            // What was read is handed over; a lasting error comes back on
            // the next read, and a pending one was cleared by this one.
            return count > 0 ? count : -1;
        }
        _sizes[i] = static_cast<std::size_t>(received);
        // No UDP payload over IPv4 or IPv6 is longer than 65,527 bytes, so
        // one that fills the whole buffer can only have been cut.
        _truncated[i] = _sizes[i] >= DATAGRAM_MAX;
        _sender_sizes[i] = sender_size;
        ++count;
    }
    return count;
}

int open_private_udp_socket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd >= 0)
        set_close_on_exec(fd);
    return fd;
}

#endif

DatagramBatch::~DatagramBatch() = default;

// ------------------------------------------------------------- both sides

void name_os_thread(const std::string &name)
{
#if defined(__linux__)
    constexpr std::size_t kept = 15; // without the NUL
    ::pthread_setname_np(::pthread_self(), name.substr(0, kept).c_str());
#elif defined(__APPLE__)
    constexpr std::size_t kept = 63; // MAXTHREADNAMESIZE without the NUL
    ::pthread_setname_np(name.substr(0, kept).c_str());
#else
    (void)name;
#endif
}

void name_this_thread(const std::string &name)
{
    name_os_thread(name);
    QThread::currentThread()->setObjectName(QString::fromStdString(name));
}

void set_nonblocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void set_receive_buffer(int fd, int bytes)
{
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

} // namespace corvane
