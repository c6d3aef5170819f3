#pragma once

// Reads one OSC 1.0 message from a datagram, written straight from the wire
// format so that what a unit sends is checked against the format, not against
// the encoder it used. For stand-in peers that record what reaches them.
//
//   const auto message = corvane::test::decode_osc_message(datagram);
//   if (message && message->address == "/udpReplyPort" && message->type_tags == "i")
//       reply_port = message->arguments.at(0).toInt();

#include <QByteArray>
#include <QVariantList>

#include <optional>

namespace corvane::test {

struct DecodedOscMessage
{
    QByteArray address;     // starts with "/"
    QByteArray type_tags;   // the tags after the leading ",", e.g. "i" or ""
    QVariantList arguments; // one per tag with data: i qint32, h qint64, f float,
                            // d double, s and S QString; T and F bool; N an
                            // invalid QVariant
};

// The message, or nothing when the datagram is not exactly one well-formed
// message: an address string starting with "/", a type tag string starting
// with ",", argument data for each tag, NUL padding to multiples of four, and
// no bytes left over. Bundles and unknown tags give nothing.
std::optional<DecodedOscMessage> decode_osc_message(const QByteArray &datagram);

} // namespace corvane::test
