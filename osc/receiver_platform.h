#pragma once

// The receive loop's system calls in one place: waking the loop, reading a
// batch of datagrams, naming the thread, and the socket's set-up. Linux has
// fast calls for the first two (eventfd, recvmmsg); every other POSIX system,
// and a Linux build configured with CORVANE_PORTABLE_IO, uses the portable
// ones (a self-pipe, a loop of non-blocking recvfrom). Both behave alike to
// their caller: the same datagrams in the same order, each with its sender.

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

// "linux" for the eventfd and recvmmsg path, "portable" for the self-pipe
// and recvfrom one.
const char *receiver_io_path();

// A descriptor that polls readable, for good, once raise() was called from
// any thread. fd() is -1 when none could be made; the loop then sees a stop
// within its poll interval instead of at once.
class WakeSignal
{
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal &) = delete;
    WakeSignal &operator=(const WakeSignal &) = delete;

    int fd() const { return _read_fd; }
    void raise();
    // Makes the descriptor unreadable again until the next raise(), for a
    // loop that is woken more than once.
    void clear();

private:
    int _read_fd = -1;
    int _write_fd = -1; // the same as _read_fd for an eventfd
};

// Datagrams read with one call: each with room for the largest UDP payload
// and its sender's address.
class DatagramBatch
{
public:
    static constexpr std::size_t SIZE = 16;
    static constexpr std::size_t DATAGRAM_MAX = 65536;

    DatagramBatch();
    ~DatagramBatch();
    DatagramBatch(const DatagramBatch &) = delete;
    DatagramBatch &operator=(const DatagramBatch &) = delete;

    // Reads what is waiting on the non-blocking socket `fd`, at most SIZE
    // datagrams in arrival order: their count, or -1 with errno set when not
    // even the first could be read (EAGAIN or EWOULDBLOCK: nothing waits).
    int read(int fd);

    char *data(std::size_t i) { return _buffers.data() + i * DATAGRAM_MAX; }
    std::size_t size(std::size_t i) const { return _sizes[i]; }
    // The datagram was longer than DATAGRAM_MAX and was cut.
    bool truncated(std::size_t i) const { return _truncated[i]; }
    const sockaddr_storage &sender(std::size_t i) const { return _senders[i]; }
    socklen_t sender_size(std::size_t i) const { return _sender_sizes[i]; }

private:
    struct Headers; // the recvmmsg table of the Linux path

    std::vector<char> _buffers;
    std::array<std::size_t, SIZE> _sizes{};
    std::array<bool, SIZE> _truncated{};
    std::array<sockaddr_storage, SIZE> _senders{};
    std::array<socklen_t, SIZE> _sender_sizes{};
    std::unique_ptr<Headers> _headers;
};

// Names the calling thread for the system (ps, debuggers), cut to what the
// system keeps (15 characters on Linux, 63 on macOS); nothing where there is
// no call for it.
void name_os_thread(const std::string &name);

// Names the calling thread for the system and on its QThread object, which
// keeps the whole name.
void name_this_thread(const std::string &name);

// A UDP socket on IPv4 that a child process does not inherit; -1 with errno
// set on failure.
int open_private_udp_socket();

// Makes reads on `fd` return at once when nothing waits.
void set_nonblocking(int fd);

// Asks for a receive buffer of `bytes`; the system may cap it.
void set_receive_buffer(int fd, int bytes);

} // namespace corvane
