#pragma once

// The arithmetic of a simple time client: the 48-byte request, the checks an
// answer must pass, NTP timestamps, and the offset and round trip of one
// exchange. Plain functions, no sockets.
//
// Signs: an offset here is the system clock minus the server's, positive when
// the system clock is ahead (the opposite of NTP's own "theta").

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

inline constexpr int SNTP_PACKET_SIZE = 48;
// Seconds from the NTP epoch (1900-01-01) to the Unix epoch (1970-01-01).
inline constexpr std::int64_t NTP_UNIX_EPOCH_DELTA_S = 2208988800LL;

// An NTP timestamp: seconds since the start of its era in the high 32 bits,
// the fraction of a second in the low 32.
using NtpTimestamp = std::uint64_t;

// The Unix time in nanoseconds as an NTP timestamp (the era is dropped).
NtpTimestamp ntp_from_unix_ns(std::int64_t unix_ns);

// The Unix time in nanoseconds that `timestamp` stands for, taking the era
// that puts it nearest to `reference_unix_ns` (so a timestamp past the 2036
// wrap reads right with a reference near it).
std::int64_t unix_ns_from_ntp(NtpTimestamp timestamp, std::int64_t reference_unix_ns);

// `later` minus `earlier` in nanoseconds, across an era wrap: the two must lie
// within 68 years of each other.
std::int64_t ntp_difference_ns(NtpTimestamp later, NtpTimestamp earlier);

// The client request: leap indicator 0, version 4, mode 3 (client), every
// other field zero but the transmit timestamp.
QByteArray build_sntp_request(NtpTimestamp transmit);

// The fields of an answer that the client uses.
struct SntpAnswer
{
    int leap = 0;
    int version = 0;
    int mode = 0;
    int stratum = 0;
    NtpTimestamp originate = 0;
    NtpTimestamp receive = 0;
    NtpTimestamp transmit = 0;
};

// What parse_sntp_answer found: the answer, or why it is not one to trust.
struct SntpParse
{
    std::optional<SntpAnswer> answer;
    QString error;
    // The kiss code of a kiss-o'-death that answers our request ("RATE",
    // "DENY", "RSTR"; hex when it is not four letters).
    std::optional<QString> kiss;
};

// Reads `datagram` as the answer to a request sent with the transmit
// timestamp `sent`. Refused, in this order: a datagram that is not 48 bytes
// long (a request without extensions gets none back), a version outside
// 1..4, a mode other than 4 (server), an originate timestamp other than
// `sent` (not the answer to our request), stratum 0 (a kiss-o'-death: its
// code is in `kiss`) or above 15, leap indicator 3 (the server is not
// synchronised), a zero receive or transmit timestamp, and a transmit
// timestamp before the receive timestamp.
SntpParse parse_sntp_answer(const QByteArray &datagram, NtpTimestamp sent);

// One exchange measured.
struct SntpSample
{
    // The system clock minus the server's, in milliseconds.
    double offset_ms = 0;
    // The time on the network: the whole exchange less the server's own time,
    // never below zero.
    double round_trip_ms = 0;

    bool operator==(const SntpSample &) const = default;
};

// From the four timestamps: `t1` the request left (our clock), `t2` it
// arrived and `t3` the answer left (the server's), `t4` the answer arrived
// (ours).
SntpSample sntp_sample(NtpTimestamp t1, NtpTimestamp t2, NtpTimestamp t3, NtpTimestamp t4);

} // namespace corvane
