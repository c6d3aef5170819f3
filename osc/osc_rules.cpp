/*
 * Turns the raw parts of an OSC message (address, type tags, argument pointers) into a route and
 * Qt values, with free functions that keep no changing state. An address first gets its route, and
 * the argument reader that suits the route then interprets the tags and data. Numeric readers
 * branch on the tag before copying bytes through read_value(), because the tag alone says how wide
 * the data is. Results own their data, so they stay usable after the datagram is gone. Unusable
 * input comes back as an empty text, an empty optional, a default or an invalid variant, not as an
 * exception.
 */
#include "osc/osc_rules.h"

#include <QByteArray>
#include <QChar>
#include <QDateTime>

#include <lo/lo.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace corvane {

namespace {

// Has its special meaning only on the pattern side of parts_match(); a "*" that arrives in an
// address is ordinary text.
constexpr std::string_view EOS_WILDCARD = "*";

// The parts of an address between its "/" separators, empty ones included;
// the text before the first "/" is the first part.
std::vector<std::string_view> split_parts(std::string_view address)
{
    // The parts are views into `address`, so its text must outlive them. "/eos/out" gives "",
    // "eos", "out", and an empty address gives one empty part.
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = address.find('/', begin);
        if (end == std::string_view::npos) {
            parts.push_back(address.substr(begin));
            return parts;
        }
        parts.push_back(address.substr(begin, end - begin));
        begin = end + 1;
    }
}

bool parts_match(const std::vector<std::string_view> &address,
                 const std::vector<std::string_view> &pattern)
{
    // Equal sizes make the shared index below valid for both lists, and hold each wildcard to
    // exactly one part. That part may be empty.
    if (address.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != EOS_WILDCARD && pattern[i] != address[i])
            return false;
    }
    return true;
}

QString text_of(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Keeps the argument's own width: the float 1.1 prints as "1.1", whereas widened to double first
// it would print as 1.10000002384....
template <typename Number> QString shortest_decimal(Number value)
{
    if (!std::isfinite(value))
        return {};
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (result.ec != std::errc())
        return {};
    // to_chars writes no terminating NUL, so the length comes from the end pointer.
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

// Seconds from 1900-01-01 (OSC time tags) to 1970-01-01 (the Unix epoch).
constexpr qint64 OSC_EPOCH_OFFSET = 2208988800LL;

// liblo hands out pointers into the datagram, where 8-byte values sit on
// 4-byte boundaries: every value is copied out byte-wise.
template <typename Value> Value read_value(const lo_arg *argument)
{
    // Zero-initialised, so a null argument reads as 0.
    Value value{};
    if (argument != nullptr)
        std::memcpy(&value, argument, sizeof value);
    return value;
}

QString string_value(const lo_arg *argument)
{
    if (argument == nullptr)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char *>(argument));
}

QDateTime timetag_time(const lo_arg *argument)
{
    const auto tag = read_value<lo_timetag>(argument);
    // Signed arithmetic lets times before 1970 come out negative instead of wrapping.
    const qint64 seconds = static_cast<qint64>(tag.sec) - OSC_EPOCH_OFFSET;
    // The fraction counts 1/2^32 seconds. It is widened to 64 bits because the product with 1000
    // overflows 32; a fraction of 0x80000000 gives 500, and the largest gives 999.
    const qint64 millis = static_cast<qint64>((static_cast<quint64>(tag.frac) * 1000ULL) >> 32);
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + millis, Qt::UTC);
}

QByteArray blob_bytes(const lo_arg *argument)
{
    if (argument == nullptr)
        return {};
    // liblo has checked the blob's size against the datagram.
    auto *blob = const_cast<lo_arg *>(argument);
    const std::uint32_t size = lo_blob_datasize(blob);
    const auto *data = static_cast<const char *>(lo_blob_dataptr(blob));
    if (data == nullptr || size > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return {};
    // Copies the bytes, so the array does not depend on the datagram's buffer.
    return QByteArray(data, static_cast<qsizetype>(size));
}

} // namespace

OSCRoute route_for_address(std::string_view address)
{
    if (address == "/start")
        return OSCRoute::start;
    if (address == "/stop")
        return OSCRoute::stop;
    if (address == "/reset")
        return OSCRoute::reset;
    if (address == "/clear")
        return OSCRoute::clear;
    if (address == "/mark")
        return OSCRoute::mark;
    if (address == "/corvane/state")
        return OSCRoute::state;
    if (address == "/corvane/subscribe")
        return OSCRoute::subscribe;
    if (address == "/corvane/unsubscribe")
        return OSCRoute::unsubscribe;
    if (address == "/corvane/message")
        return OSCRoute::message;
    if (address == "/corvane/takeover")
        return OSCRoute::takeover;
    if (address == "/corvane/blackout")
        return OSCRoute::blackout;
    if (address == "/qlab/event/workspace/go/number")
        return OSCRoute::qlab_go;
    // Split once, on first use; the views stay valid because they point into a string literal.
    static const std::vector<std::string_view> eos_pattern =
        split_parts("/eos/out/event/cue/*/*/fire");
    // The prefix test spares unrelated addresses the splitting. A match does not promise a usable
    // cue: "/eos/out/event/cue/1//fire" is routed here, yet eos_cue_from_address() rejects it.
    if (address.starts_with("/eos/out/event/cue/") &&
        parts_match(split_parts(address), eos_pattern))
        return OSCRoute::eos_cue_fire;
    return OSCRoute::none;
}

std::optional<EosCue> eos_cue_from_address(std::string_view address)
{
    std::vector<std::string_view> parts;
    for (const std::string_view part : split_parts(address)) {
        if (!part.empty())
            parts.push_back(part);
    }
    // The count is tested first so that the indexing is in range. Dropping the empty part before
    // the leading "/" makes it seven here, against eight in the route pattern.
    if (parts.size() != 7 || parts[0] != "eos" || parts[1] != "out" || parts[2] != "event" ||
        parts[3] != "cue" || parts[6] != "fire")
        return std::nullopt;
    // Trimming can empty a part that was only blanks: a blank list is kept as empty, a blank cue
    // number is refused below.
    EosCue cue{text_of(parts[4]).trimmed(), text_of(parts[5]).trimmed()};
    if (cue.cue_id.isEmpty())
        return std::nullopt;
    return cue;
}

std::optional<QString> screen_message_argument(const char *types, lo_arg *const *argv, int argc)
{
    if (argc < 1 || types == nullptr || types[0] == '\0')
        return QString();
    switch (types[0]) {
    case LO_NIL:
        return QString();
    case LO_STRING:
    case LO_SYMBOL:
        // Checked only here, since the cases above need no argument data.
        if (argv == nullptr)
            return std::nullopt;
        return osc_argument_value(types[0], argv[0]).toString();
    default:
        return std::nullopt;
    }
}

std::optional<bool> blackout_argument(const char *types, lo_arg *const *argv, int argc)
{
    if (argc < 1 || types == nullptr || types[0] == '\0')
        return std::nullopt;
    // True and false live in the tag itself, so they are settled before `argv` is required.
    switch (types[0]) {
    case LO_TRUE:
        return true;
    case LO_FALSE:
        return false;
    default:
        break;
    }
    if (argv == nullptr)
        return std::nullopt;
    switch (types[0]) {
    case LO_INT32:
        return read_value<std::int32_t>(argv[0]) != 0;
    case LO_INT64:
        return read_value<std::int64_t>(argv[0]) != 0;
    case LO_FLOAT: {
        const float value = read_value<float>(argv[0]);
        // NaN compares unequal to 0 and would otherwise switch the blackout on.
        if (std::isnan(value))
            return std::nullopt;
        return value != 0.0F;
    }
    case LO_DOUBLE: {
        const double value = read_value<double>(argv[0]);
        if (std::isnan(value))
            return std::nullopt;
        return value != 0.0;
    }
    default:
        return std::nullopt;
    }
}

int subscription_seconds(const char *types, lo_arg *const *argv, int argc)
{
    if (argc < 1 || types == nullptr || argv == nullptr)
        return DEFAULT_SUBSCRIPTION_SECONDS;
    // All numeric types meet in a double so that one set of limits serves them; precision lost on
    // huge 64-bit integers does not matter, as those are capped anyway.
    double seconds = 0.0;
    switch (types[0]) {
    case LO_INT32:
        seconds = read_value<std::int32_t>(argv[0]);
        break;
    case LO_INT64:
        seconds = static_cast<double>(read_value<std::int64_t>(argv[0]));
        break;
    case LO_FLOAT:
        seconds = read_value<float>(argv[0]);
        break;
    case LO_DOUBLE:
        seconds = read_value<double>(argv[0]);
        break;
    default:
        return DEFAULT_SUBSCRIPTION_SECONDS;
    }
    // NaN fails both limit comparisons below and would reach the rounding.
    if (std::isnan(seconds))
        return DEFAULT_SUBSCRIPTION_SECONDS;
    // Compared as doubles first, so an infinity or a huge value never meets
    // an integer conversion.
    if (seconds <= MIN_SUBSCRIPTION_SECONDS)
        return MIN_SUBSCRIPTION_SECONDS;
    if (seconds >= MAX_SUBSCRIPTION_SECONDS)
        return MAX_SUBSCRIPTION_SECONDS;
    // Strictly between the limits here, so the cast fits. Halves round away from zero: 2.5 gives
    // 3, while 0.4 has already become 1.
    return static_cast<int>(std::lround(seconds));
}

QString qlab_cue_number(char type, const lo_arg *argument)
{
    switch (type) {
    case LO_STRING:
    case LO_SYMBOL:
        return string_value(argument).trimmed();
    case LO_INT32:
        return QString::number(read_value<std::int32_t>(argument));
    case LO_INT64:
        return QString::number(read_value<std::int64_t>(argument));
    case LO_FLOAT:
        return shortest_decimal(read_value<float>(argument));
    case LO_DOUBLE:
        return shortest_decimal(read_value<double>(argument));
    default:
        return {};
    }
}

QVariant osc_argument_value(char type, const lo_arg *argument)
{
    switch (type) {
    case LO_INT32:
        return QVariant(static_cast<qint64>(read_value<std::int32_t>(argument)));
    case LO_INT64:
        return QVariant(static_cast<qint64>(read_value<std::int64_t>(argument)));
    case LO_TRUE:
        return QVariant(true);
    case LO_FALSE:
        return QVariant(false);
    case LO_FLOAT:
        return QVariant(static_cast<double>(read_value<float>(argument)));
    case LO_DOUBLE:
        return QVariant(read_value<double>(argument));
    case LO_STRING:
    case LO_SYMBOL:
        return QVariant(string_value(argument));
    case LO_NIL:
        // A valid variant holding nullptr, which keeps nil distinct from the invalid variant of an
        // unknown type.
        return QVariant::fromValue(nullptr);
    case LO_INFINITUM:
        return QVariant(std::numeric_limits<double>::infinity());
    case LO_BLOB:
        return QVariant(blob_bytes(argument));
    case LO_MIDI: {
        const auto midi = read_value<std::array<char, 4>>(argument);
        return QVariant(QByteArray(midi.data(), static_cast<qsizetype>(midi.size())));
    }
    case LO_CHAR: {
        // Sent as a 32-bit number; the character is its low byte.
        const auto code = static_cast<char>(read_value<std::int32_t>(argument) & 0xff);
        // Latin-1 maps each byte to the code point of the same number, so 0x41 becomes "A" and
        // bytes above 0x7f need no decoding.
        return QVariant(QChar(QLatin1Char(code)));
    }
    case LO_TIMETAG:
        return QVariant(timetag_time(argument));
    default:
        return {};
    }
}

QVariantList osc_argument_values(const char *types, lo_arg *const *argv, int argc)
{
    QVariantList values;
    if (types == nullptr || argv == nullptr || argc <= 0)
        return values;
    values.reserve(argc);
    // Stops at the end of the tags even if `argc` is larger. Unknown types still append an invalid
    // variant, so later arguments keep their positions.
    for (int i = 0; i < argc && types[i] != '\0'; ++i)
        values.append(osc_argument_value(types[i], argv[i]));
    return values;
}

QString source_ip_text(const char *host)
{
    if (host == nullptr)
        return {};
    QString text = QString::fromUtf8(host);
    static const QString mapped = QStringLiteral("::ffff:");
    // The hex digits may come in either case. Only a leading prefix is cut, so other IPv4 and IPv6
    // texts pass unchanged.
    if (text.startsWith(mapped, Qt::CaseInsensitive))
        text.remove(0, mapped.size());
    return text;
}

} // namespace corvane
