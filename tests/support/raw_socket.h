#pragma once

// A TCP client on the system's own sockets, for clients that misbehave as
// Qt's never would: it connects from a chosen loopback address (the whole of
// 127.0.0.0/8 is this machine, so each address stands for another device),
// may ask for a tiny receive buffer, sends only what the system takes at
// once, never reads unless told, and closes at once without waiting for
// what it sent to leave (as a process that exits does). POSIX only.

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace corvane::test {

class RawSocket
{
public:
    // Connects to 127.0.0.1:`port` from `from` (an IPv4 loopback address),
    // with SO_RCVBUF set to `receive_buffer` bytes first when it is not 0.
    explicit RawSocket(quint16 port, const char *from = "127.0.0.1", int receive_buffer = 0);
    ~RawSocket();
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;

    bool connected() const { return _fd >= 0 && !_failed; }

    // Sends what the system takes within `timeout_ms`; returns how many
    // bytes it took, -1 when the connection failed (reset, or closed by the
    // server) before it took them all. Whatever arrives meanwhile is kept.
    qint64 send(QByteArrayView bytes, int timeout_ms = 5000);

    // Reads into `received` until the server closes the connection (true)
    // or `timeout_ms` passes (false).
    bool read_until_closed(int timeout_ms);
    // Reads into `received` until `done` holds for it (true), the server
    // closes, or `timeout_ms` passes.
    bool read_until(const std::function<bool(const QByteArray &)> &done, int timeout_ms);
    // Reads into `received` until it holds one whole answer (its head and
    // Content-Length bytes), the server closes, or `timeout_ms` passes.
    bool read_answer(int timeout_ms);
    // Whether the server has closed the connection, looking without
    // waiting (anything that arrived is kept).
    bool closed_by_server();

    // Closes at once; what the system still holds to send goes on without
    // this process.
    void close();

    QByteArray received;

private:
    // One wait for input and one read; false when the connection ended.
    bool _read_some(int timeout_ms);

    int _fd = -1;
    bool _failed = false;
    bool _ended = false;
};

// Whether `bytes` begins with one whole HTTP answer.
bool holds_whole_answer(const QByteArray &bytes);

// The number of file descriptors this process has open now (Linux).
int open_descriptor_count();

} // namespace corvane::test
