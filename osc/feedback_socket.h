#pragma once

// The OSC feedback's one UDP socket and its system calls. On Linux the
// socket asks for the errors that ICMP brings back for earlier datagrams
// (IP_RECVERR) and reads them, each with the destination that failed, from
// its error queue; an unconnected UDP socket hears nothing of them
// otherwise. Other systems, and a Linux build configured with
// CORVANE_PORTABLE_IO, learn only of the failures that a send itself
// returns (no route, a network that is down).

#include <QString>

#include <netinet/in.h>

#include <vector>

namespace corvane {

// A datagram the system could not deliver.
struct SendFailure
{
    sockaddr_in destination{};
    int error = 0; // errno value: ECONNREFUSED for an ICMP port unreachable
};

class FeedbackSocket
{
public:
    // Opens a non-blocking UDP socket bound to a free port of all IPv4
    // interfaces. fd() is -1 when that failed; open_error() says why.
    FeedbackSocket();
    ~FeedbackSocket();
    FeedbackSocket(const FeedbackSocket &) = delete;
    FeedbackSocket &operator=(const FeedbackSocket &) = delete;

    int fd() const { return _fd; }
    int local_port() const { return _local_port; }
    QString open_error() const { return _open_error; }

    // Sends one datagram without waiting: 0, or the errno of the failure.
    // A failure that ICMP reported for an earlier datagram and that the
    // system hands back here instead is read from the error queue first
    // (see take_failures) and the send is tried once more.
    int send_to(const sockaddr_in &destination, const char *data, std::size_t size);

    // The failures reported for earlier datagrams since the last call,
    // oldest first; clears the socket's pending error.
    std::vector<SendFailure> take_failures();

    // Whether take_failures() hears of ICMP port unreachable at all.
    static bool hears_unreachable_ports();

private:
    int _fd = -1;
    int _local_port = 0;
    QString _open_error;
    std::vector<SendFailure> _early; // read during a send, handed out next
};

} // namespace corvane
