/*
 * Decodes a datagram in one forward pass: a cursor over the bytes yields the address string, then
 * the tag string, then one value for each tag in tag order. Each read checks the remaining length
 * and moves the cursor only on success. The first failed read ends the decoding with no message,
 * and so do bytes left over after the last argument.
 */
#include "support/osc_decode.h"

#include <QString>
#include <QVariant>

#include <bit>
#include <cstdint>

namespace corvane::test {

namespace {

class WireReader
{
public:
    explicit WireReader(const QByteArray &data) : _data(data) {}

    bool at_end() const { return _offset == _data.size(); }

    // An OSC string: bytes up to a NUL, then NULs up to a multiple of four.
    std::optional<QByteArray> string()
    {
        const qsizetype end = _data.indexOf('\0', _offset);
        if (end < 0)
            return std::nullopt;
        const QByteArray text = _data.mid(_offset, end - _offset);
        // Adding 4 rather than 3 makes room for the terminating NUL: a NUL at offset 3 ends the
        // field at 4, but one at offset 4 ends it at 8. Fields start at multiples of four, so
        // rounding the absolute offset is enough.
        const qsizetype padded_end = (end + 4) / 4 * 4;
        if (padded_end > _data.size())
            return std::nullopt;
        for (qsizetype i = end; i < padded_end; ++i) {
            if (_data.at(i) != '\0')
                return std::nullopt;
        }
        _offset = padded_end;
        return text;
    }

    // A big-endian unsigned number of `size` bytes.
    std::optional<std::uint64_t> number(int size)
    {
        if (_data.size() - _offset < size)
            return std::nullopt;
        std::uint64_t value = 0;
        // The unsigned char cast keeps a byte such as 0xFF from sign-extending over the bytes
        // already shifted in. The bytes 00 00 01 02 give 258.
        for (int i = 0; i < size; ++i)
            value = (value << 8) | static_cast<unsigned char>(_data.at(_offset + i));
        _offset += size;
        return value;
    }

private:
    // Held by reference, so the datagram must outlive the reader.
    const QByteArray &_data;
    qsizetype _offset = 0;
};

std::optional<QVariant> read_argument(WireReader &reader, char tag)
{
    switch (tag) {
    case 'i':
        if (const auto raw = reader.number(4))
            return QVariant::fromValue(static_cast<qint32>(static_cast<std::uint32_t>(*raw)));
        return std::nullopt;
    case 'h':
        if (const auto raw = reader.number(8))
            return QVariant::fromValue(static_cast<qint64>(*raw));
        return std::nullopt;
    case 'f':
        if (const auto raw = reader.number(4))
            return QVariant::fromValue(std::bit_cast<float>(static_cast<std::uint32_t>(*raw)));
        return std::nullopt;
    case 'd':
        if (const auto raw = reader.number(8))
            return QVariant::fromValue(std::bit_cast<double>(*raw));
        return std::nullopt;
    case 's':
    case 'S':
        if (const auto text = reader.string())
            return QVariant(QString::fromUtf8(*text));
        return std::nullopt;
    case 'T':
        return QVariant(true);
    case 'F':
        return QVariant(false);
    case 'N':
        // This is a filled optional around an invalid QVariant, so the caller does not take it for
        // a failed read.
        return QVariant();
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<DecodedOscMessage> decode_osc_message(const QByteArray &datagram)
{
    WireReader reader(datagram);
    DecodedOscMessage message;

    const auto address = reader.string();
    // A bundle starts with "#bundle" and is turned away here.
    if (!address || !address->startsWith('/'))
        return std::nullopt;
    message.address = *address;

    const auto tags = reader.string();
    if (!tags || !tags->startsWith(','))
        return std::nullopt;
    message.type_tags = tags->mid(1);

    for (const char tag : std::as_const(message.type_tags)) {
        const auto argument = read_argument(reader, tag);
        if (!argument)
            return std::nullopt;
        message.arguments.append(*argument);
    }
    if (!reader.at_end())
        return std::nullopt;
    return message;
}

} // namespace corvane::test
