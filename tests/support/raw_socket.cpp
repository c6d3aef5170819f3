/*
 * Drives a TCP connection through plain system calls, with every wait bounded by poll() and a
 * deadline. The constructor connects, and all input goes through _read_some(), which appends to
 * the shared buffer and notes when the peer has ended the connection. The reading methods differ
 * only in when they stop, and sending also reads, so input that arrives meanwhile is kept.
 */
#include "support/raw_socket.h"

#include <QDir>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::test {

RawSocket::RawSocket(quint16 port, const char *from, int receive_buffer)
{
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (_fd < 0)
        return;
    // Set before connecting, because the window offered in the TCP handshake depends on the buffer
    // size.
    if (receive_buffer > 0)
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 lets the kernel choose the source port; only the address is fixed.
    local.sin_port = 0;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(_fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0 ||
        ::connect(_fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) != 0) {
        _failed = true;
        return;
    }
    ::fcntl(_fd, F_SETFL, ::fcntl(_fd, F_GETFL) | O_NONBLOCK);
}

RawSocket::~RawSocket()
{
    close();
}

void RawSocket::close()
{
    if (_fd >= 0)
        ::close(_fd);
    // Makes a second call harmless, such as the destructor's after an explicit close.
    _fd = -1;
}

qint64 RawSocket::send(QByteArrayView bytes, int timeout_ms)
{
    if (!connected())
        return -1;
    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // would end the whole process.
        const ssize_t n = ::send(_fd, bytes.data() + sent, static_cast<size_t>(bytes.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            continue;
        }
        // A full send buffer or an interrupted call is no failure; those fall through to the wait
        // below.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            _failed = true;
            return -1;
        }
        const qint64 left = timeout_ms - clock.elapsed();
        if (left <= 0)
            break;
        // Wait until it takes more, keeping what arrives meanwhile.
        pollfd wait{_fd, POLLOUT | POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(std::min<qint64>(left, 100))) > 0 &&
            (wait.revents & POLLIN) && !_ended)
            _read_some(0);
    }
    return sent;
}

bool RawSocket::_read_some(int timeout_ms)
{
    if (_fd < 0 || _ended)
        return false;
    pollfd wait{_fd, POLLIN, 0};
    // A timeout counts as still open, so true does not mean that bytes arrived; callers keep their
    // own deadline.
    if (::poll(&wait, 1, timeout_ms) <= 0)
        return true;
    char buffer[65536];
    const ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
    if (n > 0) {
        received.append(buffer, n);
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    _ended = true; // closed (0) or reset
    return false;
}

bool RawSocket::read_until_closed(int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!_ended && _fd >= 0) {
        const qint64 left = timeout_ms - clock.elapsed();
        if (left <= 0)
            return false;
        // Waits in slices of at most 50 ms, after each of which the loop checks the deadline
        // again.
        _read_some(static_cast<int>(std::min<qint64>(left, 50)));
    }
    return _ended;
}

bool RawSocket::read_until(const std::function<bool(const QByteArray &)> &done, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!_ended && _fd >= 0 && !done(received)) {
        const qint64 left = timeout_ms - clock.elapsed();
        if (left <= 0)
            break;
        _read_some(static_cast<int>(std::min<qint64>(left, 50)));
    }
    // Asked once more, since the last read may have completed the input just as the connection
    // ended or the time ran out.
    return done(received);
}

bool RawSocket::read_answer(int timeout_ms)
{
    return read_until(holds_whole_answer, timeout_ms);
}

bool RawSocket::closed_by_server()
{
    while (!_ended && _fd >= 0) {
        // The end of the stream shows only after all queued bytes are read, so this drains until a
        // read adds nothing.
        const qsizetype before = received.size();
        _read_some(0);
        if (received.size() == before)
            break;
    }
    return _ended;
}

bool holds_whole_answer(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QByteArray head = bytes.left(end).toLower();
    // The leading line break ties the match to the start of a header line, so "x-content-length:"
    // does not match. The 17 below is the length of this pattern.
    const qsizetype at = head.indexOf("\r\ncontent-length:");
    if (at < 0)
        return true; // an answer without a body
    // The head stops before the blank line, so a last header has no line break after it and its
    // value runs to the end.
    const qsizetype line_end = head.indexOf("\r\n", at + 2);
    const qsizetype length =
        head.mid(at + 17, line_end < 0 ? -1 : line_end - at - 17).trimmed().toLongLong();
    // The 4 is the blank-line separator: with the head ending at 40 and a length of 10, 54 bytes
    // are needed. Bytes beyond that do not matter.
    return bytes.size() >= end + 4 + length;
}

int open_descriptor_count()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                .size());
}

} // namespace corvane::test
