#include "osc/receiver_platform.h"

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
    read_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    write_fd_ = read_fd_;
}

WakeSignal::~WakeSignal()
{
    if (read_fd_ >= 0)
        ::close(read_fd_);
}

void WakeSignal::raise()
{
    if (write_fd_ < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(write_fd_, &one, sizeof one);
}

struct DatagramBatch::Headers
{
    std::array<iovec, SIZE> vectors{};
    std::array<mmsghdr, SIZE> messages{};
};

DatagramBatch::DatagramBatch()
    : buffers_(SIZE * DATAGRAM_MAX), headers_(std::make_unique<Headers>())
{
    for (std::size_t i = 0; i < SIZE; ++i) {
        headers_->vectors[i].iov_base = data(i);
        headers_->vectors[i].iov_len = DATAGRAM_MAX;
        headers_->messages[i].msg_hdr.msg_iov = &headers_->vectors[i];
        headers_->messages[i].msg_hdr.msg_iovlen = 1;
        headers_->messages[i].msg_hdr.msg_name = &senders_[i];
    }
}

int DatagramBatch::read(int fd)
{
    for (mmsghdr &header : headers_->messages) {
        header.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        header.msg_hdr.msg_flags = 0;
        header.msg_len = 0;
    }
    const int count = ::recvmmsg(fd, headers_->messages.data(), SIZE, MSG_DONTWAIT, nullptr);
    for (int i = 0; i < count; ++i) {
        const msghdr &header = headers_->messages[i].msg_hdr;
        sizes_[i] = headers_->messages[i].msg_len;
        truncated_[i] = (header.msg_flags & MSG_TRUNC) != 0;
        sender_sizes_[i] = header.msg_namelen;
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
    read_fd_ = ends[0];
    write_fd_ = ends[1];
}

WakeSignal::~WakeSignal()
{
    if (read_fd_ >= 0)
        ::close(read_fd_);
    if (write_fd_ >= 0)
        ::close(write_fd_);
}

void WakeSignal::raise()
{
    // One byte is enough: nothing reads it, so the pipe stays readable. A
    // full pipe (EAGAIN) is readable already.
    if (write_fd_ < 0)
        return;
    const char one = 1;
    [[maybe_unused]] const ssize_t written = ::write(write_fd_, &one, 1);
}

struct DatagramBatch::Headers
{
};

DatagramBatch::DatagramBatch() : buffers_(SIZE * DATAGRAM_MAX)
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
                       reinterpret_cast<sockaddr *>(&senders_[i]), &sender_size);
        if (received < 0) {
            // What was read is handed over; a lasting error comes back on
            // the next read, and a pending one was cleared by this one.
            return count > 0 ? count : -1;
        }
        sizes_[i] = static_cast<std::size_t>(received);
        // No UDP payload over IPv4 or IPv6 is longer than 65,527 bytes, so
        // one that fills the whole buffer can only have been cut.
        truncated_[i] = sizes_[i] >= DATAGRAM_MAX;
        sender_sizes_[i] = sender_size;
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
