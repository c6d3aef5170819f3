#include "osc/feedback_socket.h"

#include "osc/receiver_platform.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

#if defined(__linux__) && !defined(CORVANE_PORTABLE_IO)
#define CORVANE_LINUX_IO 1
#include <linux/errqueue.h>
#endif

namespace corvane {

namespace {

QString error_text(int error)
{
    return QString::fromStdString(std::error_code(error, std::system_category()).message());
}

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = MSG_DONTWAIT;
#endif

// The errors that a send may return for an earlier datagram's ICMP report.
bool is_reported_error(int error)
{
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH ||
           error == EHOSTDOWN;
}

} // namespace

FeedbackSocket::FeedbackSocket()
{
    _fd = open_private_udp_socket();
    if (_fd < 0) {
        _open_error = error_text(errno);
        return;
    }
    set_nonblocking(_fd);
    // A target may be a subnet's broadcast address.
    const int broadcast = 1;
    ::setsockopt(_fd, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast);
#ifdef CORVANE_LINUX_IO
    const int on = 1;
    ::setsockopt(_fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
#endif
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = 0;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (::bind(_fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0 ||
        ::getsockname(_fd, reinterpret_cast<sockaddr *>(&bound), &size) != 0) {
        _open_error = error_text(errno);
        ::close(_fd);
        _fd = -1;
        return;
    }
    _local_port = ntohs(bound.sin_port);
}

FeedbackSocket::~FeedbackSocket()
{
    if (_fd >= 0)
        ::close(_fd);
}

int FeedbackSocket::send_to(const sockaddr_in &destination, const char *data, std::size_t size)
{
    if (_fd < 0)
        return EBADF;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ssize_t sent =
            ::sendto(_fd, data, size, SEND_FLAGS, reinterpret_cast<const sockaddr *>(&destination),
                     sizeof destination);
        if (sent >= 0)
            return 0;
        const int error = errno;
        if (error == EINTR)
            continue;
        // With IP_RECVERR the socket's pending error is the latest ICMP
        // report, for whichever destination it was: the datagram was not
        // sent. Reading the reports clears it; then the send goes again.
        if (attempt == 0 && hears_unreachable_ports() && is_reported_error(error)) {
            std::vector<SendFailure> reported = take_failures();
            _early.insert(_early.end(), reported.begin(), reported.end());
            continue;
        }
        return error;
    }
    return EAGAIN;
}

bool FeedbackSocket::hears_unreachable_ports()
{
#ifdef CORVANE_LINUX_IO
    return true;
#else
    return false;
#endif
}

#ifdef CORVANE_LINUX_IO

std::vector<SendFailure> FeedbackSocket::take_failures()
{
    std::vector<SendFailure> failures = std::move(_early);
    _early.clear();
    if (_fd < 0)
        return failures;
    // Each report carries the failed datagram's destination and, in a
    // control message, the error; the datagram's own bytes are not needed.
    for (int i = 0; i < 256; ++i) {
        sockaddr_in destination{};
        char payload[1];
        iovec vector{payload, sizeof payload};
        alignas(cmsghdr) char control[512];
        msghdr header{};
        header.msg_name = &destination;
        header.msg_namelen = sizeof destination;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        if (::recvmsg(_fd, &header, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break; // EAGAIN: the queue is empty
        for (cmsghdr *message = CMSG_FIRSTHDR(&header); message != nullptr;
             message = CMSG_NXTHDR(&header, message)) {
            if (message->cmsg_level != IPPROTO_IP || message->cmsg_type != IP_RECVERR)
                continue;
            sock_extended_err extended{};
            std::memcpy(&extended, CMSG_DATA(message), sizeof extended);
            if (extended.ee_errno != 0 && header.msg_namelen >= sizeof(sockaddr_in) &&
                destination.sin_family == AF_INET)
                failures.push_back({destination, static_cast<int>(extended.ee_errno)});
        }
    }
    return failures;
}

#else

std::vector<SendFailure> FeedbackSocket::take_failures()
{
    if (_fd >= 0) {
        // Nothing says which destination failed; reading the error clears it.
        int pending = 0;
        socklen_t size = sizeof pending;
        ::getsockopt(_fd, SOL_SOCKET, SO_ERROR, &pending, &size);
    }
    return std::exchange(_early, {});
}

#endif

} // namespace corvane
