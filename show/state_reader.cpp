// Reading the state document back into values that a load applies.

#include "show/state_document.h"

#include "show/event_source.h"
#include "show/show_totals.h"

#include <nlohmann/json.hpp>

#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

namespace {

using Json = nlohmann::ordered_json;

// A number past the range of a double (1e400) has no JSON value; the reader
// puts a stand-in in its place (see parse_document): a binary value, which no
// JSON text gives, holding the number as written. The reading rules take it
// as a number of no usable type: it is true, it is no integer, no text and
// no number of seconds, and where a value is kept as stored it is kept as
// its written text.
Json out_of_range_number(std::string_view written)
{
    return Json::binary(Json::binary_t::container_type(written.begin(), written.end()));
}

QString out_of_range_number_text(const Json &value)
{
    const auto &bytes = value.get_binary();
    return QString::fromLatin1(reinterpret_cast<const char *>(bytes.data()),
                               static_cast<qsizetype>(bytes.size()));
}

const Json *member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// false, null, 0, "", [] and {} are false; everything else is true.
bool truth_value(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
        return value.get<double>() != 0.0;
    case Json::value_t::string:
        // json::empty() is false for every string, the empty one included.
        return !value.get_ref<const std::string &>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
        return !value.empty();
    case Json::value_t::binary:
        return true; // a number past the range of a double is not 0
    default:
        return true;
    }
}

bool truth_value(const Json *value, bool fallback)
{
    return value ? truth_value(*value) : fallback;
}

bool is_integer(const Json &value)
{
    return value.is_number_integer(); // signed or unsigned, never 53001.0
}

// A JSON text as it is, a number in its decimal form; none for anything else
// (null, booleans, arrays, objects), which then counts as missing.
std::optional<QString> text_value(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string: {
        const auto &text = value.get_ref<const Json::string_t &>();
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    case Json::value_t::number_integer:
        return QString::number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return QString::fromStdString(value.dump());
    default:
        return std::nullopt;
    }
}

QString text_value(const Json *value, const QString &fallback)
{
    if (!value)
        return fallback;
    return text_value(*value).value_or(fallback);
}

// An integer within the range of int: a number loses its fraction (toward
// zero), a text must read as a whole number. Anything else, or a value out of
// range, gives none.
std::optional<int> int_value(const Json &value)
{
    constexpr auto lowest = std::numeric_limits<int>::min();
    constexpr auto highest = std::numeric_limits<int>::max();
    switch (value.type()) {
    case Json::value_t::number_integer: {
        const auto n = value.get<std::int64_t>();
        if (n < lowest || n > highest)
            return std::nullopt;
        return static_cast<int>(n);
    }
    case Json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(highest))
            return std::nullopt;
        return static_cast<int>(n);
    }
    case Json::value_t::number_float: {
        const double whole = std::trunc(value.get<double>());
        if (!(whole >= lowest && whole <= highest))
            return std::nullopt;
        return static_cast<int>(whole);
    }
    case Json::value_t::string: {
        bool ok = false;
        const int n = text_value(value)->trimmed().toInt(&ok, 10);
        if (!ok)
            return std::nullopt;
        return n;
    }
    default:
        return std::nullopt;
    }
}

// A JSON number, or a text that reads as a finite decimal number; negative
// values give 0. None when neither.
std::optional<double> seconds_value(const Json &value)
{
    double seconds = 0.0;
    if (value.is_number()) {
        seconds = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        seconds = text_value(value)->trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(seconds))
        return std::nullopt;
    return seconds > 0.0 ? seconds : 0.0;
}

QVariant stored_variant(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return *text_value(value);
    case Json::value_t::number_integer:
        return QVariant::fromValue(static_cast<qint64>(value.get<std::int64_t>()));
    case Json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return QVariant::fromValue(static_cast<qint64>(n));
        return QVariant::fromValue(static_cast<quint64>(n));
    }
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::binary:
        // No number type holds it: kept as written, as a text.
        return out_of_range_number_text(value);
    case Json::value_t::array: {
        QVariantList list;
        list.reserve(static_cast<qsizetype>(value.size()));
        for (const Json &item : value)
            list.append(stored_variant(item));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), stored_variant(it.value()));
        return map;
    }
    default:
        return QVariant::fromValue(nullptr);
    }
}

// Milliseconds since the epoch: a number with its fraction dropped, when it
// fits a 64-bit integer.
QVariant timestamp_variant(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return QVariant::fromValue(static_cast<qint64>(value.get<std::int64_t>()));
    case Json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return {};
        return QVariant::fromValue(static_cast<qint64>(n));
    }
    case Json::value_t::number_float: {
        // 2^63 is exact as a double; the range is [-2^63, 2^63).
        constexpr double limit = 9223372036854775808.0;
        const double whole = std::trunc(value.get<double>());
        if (!(whole >= -limit && whole < limit))
            return {};
        return QVariant::fromValue(static_cast<qint64>(whole));
    }
    default:
        return {};
    }
}

QVariant number_variant(const Json *value)
{
    if (!value || !value->is_number())
        return {};
    return value->get<double>();
}

QString inferred_kind(const EventRecord &row)
{
    const QString name = row.event.trimmed().toLower();
    for (const char *kind : {"start", "resume", "stop", "reset"}) {
        if (name == QLatin1String(kind))
            return name;
    }
    if (row.marker_id.isValid())
        return QStringLiteral("marker");
    return {};
}

EventRecord read_event(const Json &object)
{
    EventRecord row;
    row.event = text_value(member(object, "event"), {});
    row.clock_time = text_value(member(object, "clock_time"), {});
    row.timer_time = text_value(member(object, "timer_time"), {});

    if (const Json *id = member(object, "marker_id"); id && !id->is_null())
        row.marker_id = stored_variant(*id);

    if (const Json *kind = member(object, "event_kind"); kind && truth_value(*kind)) {
        row.event_kind = stored_variant(*kind);
    } else if (const QString kind_text = inferred_kind(row); !kind_text.isEmpty()) {
        row.event_kind = kind_text;
    }

    if (const Json *stamp = member(object, "event_timestamp_ms"))
        row.event_timestamp_ms = timestamp_variant(*stamp);
    row.timer_seconds = number_variant(member(object, "timer_seconds"));
    row.total_playing_seconds = number_variant(member(object, "total_playing_seconds"));

    if (const Json *source = member(object, "event_source"); source && truth_value(*source)) {
        if (const auto text = text_value(*source))
            row.event_source = *text;
    }
    if (const Json *external = member(object, "external_id"); external && !external->is_null()) {
        if (const auto text = text_value(*external))
            row.external_id = *text;
    }

    if (const auto display = event_source_display(row.event_source))
        row.source = display->label;
    return row;
}

std::set<std::int64_t> read_marker_ids(const Json *value)
{
    std::set<std::int64_t> ids;
    if (!value || !value->is_array())
        return ids;
    for (const Json &item : *value) {
        // Numbers past the signed 64-bit range cannot be marker numbers.
        if (item.is_number_integer() && !item.is_number_unsigned()) {
            const auto id = item.get<std::int64_t>();
            if (id >= 1)
                ids.insert(id);
        } else if (item.is_number_unsigned()) {
            const auto id = item.get<std::uint64_t>();
            if (id >= 1 &&
                id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                ids.insert(static_cast<std::int64_t>(id));
        }
    }
    return ids;
}

QStringList read_recipients(const Json *value)
{
    QStringList pieces;
    if (value && value->is_array()) {
        for (const Json &item : *value)
            pieces.append(text_value(item).value_or(QString()));
    } else if (value && value->is_string()) {
        QString text = *text_value(*value);
        text.replace(QLatin1Char(';'), QLatin1Char(','))
            .replace(QLatin1Char('\n'), QLatin1Char(','));
        pieces = text.split(QLatin1Char(','));
    }
    QStringList recipients;
    for (const QString &piece : std::as_const(pieces)) {
        const QString address = piece.trimmed();
        if (!address.isEmpty())
            recipients.append(address);
    }
    return recipients;
}

std::optional<WindowGeometry> read_window(const Json *value, const WindowGeometry &current)
{
    if (!value || !value->is_object())
        return std::nullopt;
    WindowGeometry geometry;
    const auto take = [value](const char *key, int fallback, int &out) {
        const Json *item = member(*value, key);
        if (!item) {
            out = fallback;
            return true;
        }
        const auto n = int_value(*item);
        if (!n)
            return false;
        out = *n;
        return true;
    };
    if (take("x", current.x, geometry.x) && take("y", current.y, geometry.y) &&
        take("width", current.width, geometry.width) &&
        take("height", current.height, geometry.height))
        return geometry;
    return std::nullopt;
}

IntegrationSettings read_settings(const Json &root)
{
    IntegrationSettings settings;
    const Json *mode = member(root, "integration_mode");
    const QString mode_text =
        mode && mode->is_string() ? *text_value(*mode) : QStringLiteral("off");
    const Json *qlab = member(root, "qlab_enabled");
    settings.qlab_enabled = qlab ? truth_value(*qlab) : mode_text == QLatin1String("qlab");
    const Json *eos = member(root, "eos_enabled");
    settings.eos_enabled = eos ? truth_value(*eos) : mode_text == QLatin1String("eos");

    settings.auto_markers_running_only =
        truth_value(member(root, "auto_markers_running_only"), true);
    settings.qlab_ip = text_value(member(root, "qlab_ip"), settings.qlab_ip);
    if (const Json *port = member(root, "qlab_port"))
        settings.qlab_port = int_value(*port).value_or(DEFAULT_QLAB_PORT);
    settings.eos_ip = text_value(member(root, "eos_ip"), settings.eos_ip);
    settings.eos_include_cue_list = truth_value(member(root, "eos_include_cue_list"), false);
    settings.email_distribution = read_recipients(member(root, "email_distribution"));
    return settings;
}

// Reads the rows of the top-level "events" array while the text is parsed:
// each event object becomes its row as soon as it is complete and is then
// dropped from the tree, so a long log is never held as JSON and as rows at
// once. A later "events" member replaces an earlier one, as it does in the
// tree, and one that is not an array gives no rows.
class EventsReader
{
public:
    // The parser's callback. Depth 1 holds the members of the top level,
    // depth 2 the elements of their arrays.
    bool on_parse(int depth, Json::parse_event_t event, const Json &parsed)
    {
        using Event = Json::parse_event_t;
        if (depth == 1) {
            switch (event) {
            case Event::key:
                _next_is_events =
                    parsed.is_string() && parsed.get_ref<const std::string &>() == "events";
                if (_next_is_events)
                    _rows.clear();
                break;
            case Event::array_start:
                _in_events = _next_is_events;
                _next_is_events = false;
                break;
            case Event::array_end:
                _in_events = false;
                break;
            case Event::object_start:
            case Event::value:
                _next_is_events = false;
                break;
            default:
                break;
            }
            return true;
        }
        if (depth == 2 && _in_events && event == Event::object_end) {
            _rows.push_back(read_event(parsed));
            return false; // read; not kept in the tree
        }
        return true;
    }

    EventRecords take() { return std::move(_rows); }

private:
    EventRecords _rows;
    bool _next_is_events = false;
    bool _in_events = false;
};

// `events` are the rows that EventsReader read from the top-level "events"
// array; what is left of that array in `root` is not read again.
LoadedState read_root(const Json &root, const WindowGeometry &current_geometry, EventRecords events)
{
    LoadedState state;
    if (const Json *port = member(root, "osc_port"); port && is_integer(*port)) {
        if (const auto n = int_value(*port); n && *n >= 1 && *n <= 65535)
            state.osc_port = *n;
    }
    state.settings = read_settings(root);
    if (const Json *opacity = member(root, "opacity"); opacity && is_integer(*opacity)) {
        const std::int64_t percent = opacity->is_number_unsigned()
                                         ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                               opacity->get<std::uint64_t>(), 100))
                                         : opacity->get<std::int64_t>();
        state.opacity = static_cast<int>(std::clamp<std::int64_t>(percent, 35, 100));
    }
    state.window = read_window(member(root, "window"), current_geometry);

    if (const Json *seconds = member(root, "accumulated_seconds"))
        state.accumulated_seconds = seconds_value(*seconds).value_or(0.0);
    const Json *playing = member(root, "total_playing_seconds");
    if (playing)
        state.total_playing_seconds = seconds_value(*playing).value_or(0.0);
    state.started_since_reset = truth_value(member(root, "started_since_reset"), false);
    state.used_marker_ids = read_marker_ids(member(root, "used_marker_ids"));

    state.events = std::move(events);
    if (!playing && !state.events.empty())
        state.total_playing_seconds =
            static_cast<double>(calculate_export_totals(state.events).playing_seconds);

    state.always_on_top = truth_value(member(root, "always_on_top"), false);
    return state;
}

// Checks what the JSON parser would let through but the rest of this file
// must not see: nesting deeper than the limit (copying, comparing, writing
// and converting a value recurse, so a hostile file could exhaust the stack)
// and NUL bytes (which the parser takes for the end of the text, ignoring
// whatever follows). Strings are skipped as the parser's lexer reads them;
// where the two could part ways, the text is not JSON and parsing fails.
std::optional<QString> structural_error(const QByteArray &bytes)
{
    int depth = 0;
    bool in_string = false;
    for (const char *p = bytes.cbegin(), *end = bytes.cend(); p != end; ++p) {
        const char c = *p;
        if (c == '\0')
            return QStringLiteral("the text holds a NUL byte");
        if (in_string) {
            if (c == '\\' && p + 1 != end)
                ++p;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > MAX_STATE_DOCUMENT_DEPTH)
                return QStringLiteral("the JSON text is nested more than %1 levels deep")
                    .arg(MAX_STATE_DOCUMENT_DEPTH);
            break;
        case ']':
        case '}':
            // A closer without an opener is where the parser stops.
            if (--depth < 0)
                return std::nullopt;
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

// ------------------------------------------- values the parser refuses alone

// A number past the range of a double and half of a surrogate pair in a text
// (a lone "\ud800") are refused by the JSON parser, and with them the whole
// document. A file that is JSON apart from such values is repaired and read
// again, so that only those values fall back.

// A number taken out of the text: which scalar token of the text it is (every
// key, text, number, true, false and null counts, from 0 in the order
// written) and the number as written.
struct OutOfRangeNumber
{
    std::size_t token = 0;
    std::string written;
};

struct RepairedText
{
    QByteArray text;
    std::vector<OutOfRangeNumber> numbers; // in the order written
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The power of ten of the first significant digit of `token` (saturated far
// past any double), or none when the token is not exactly one JSON number or
// is zero.
std::optional<std::int64_t> decimal_magnitude(std::string_view token)
{
    constexpr std::int64_t cap = std::int64_t{1} << 40;
    const std::size_t size = token.size();
    std::size_t i = 0;
    const auto digit_at = [&](std::size_t at) { return at < size && is_digit(token[at]); };
    if (i < size && token[i] == '-')
        ++i;
    if (!digit_at(i))
        return std::nullopt;
    const std::size_t whole_start = i;
    if (token[i] == '0')
        ++i;
    else
        while (digit_at(i))
            ++i;
    const std::size_t whole_end = i;
    std::size_t fraction_start = i;
    std::size_t fraction_end = i;
    if (i < size && token[i] == '.') {
        fraction_start = ++i;
        if (!digit_at(i))
            return std::nullopt;
        while (digit_at(i))
            ++i;
        fraction_end = i;
    }
    std::int64_t exponent = 0;
    if (i < size && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        const bool negative = i < size && token[i] == '-';
        if (i < size && (token[i] == '-' || token[i] == '+'))
            ++i;
        if (!digit_at(i))
            return std::nullopt;
        for (; digit_at(i); ++i)
            exponent = std::min(cap, exponent * 10 + (token[i] - '0'));
        if (negative)
            exponent = -exponent;
    }
    if (i != size)
        return std::nullopt;
    auto power = static_cast<std::int64_t>(whole_end - whole_start) - 1;
    for (std::size_t at = whole_start; at != whole_end; ++at, --power) {
        if (token[at] != '0')
            return power + exponent;
    }
    for (std::size_t at = fraction_start; at != fraction_end; ++at, --power) {
        if (token[at] != '0')
            return power + exponent;
    }
    return std::nullopt;
}

// Whether `token` is a JSON number too large for a double, which the parser
// refuses; one too small reads as 0 or a subnormal and is left alone.
bool past_double_range(std::string_view token)
{
    const auto magnitude = decimal_magnitude(token);
    if (!magnitude || *magnitude <= 0)
        return false;
    double value = 0.0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    return result.ec == std::errc::result_out_of_range;
}

// Four hexadecimal digits at `p`, when all four are before `end`.
std::optional<char16_t> hex_unit(const char *p, const char *end)
{
    if (end - p < 4)
        return std::nullopt;
    char16_t unit = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        int nibble = 0;
        if (is_digit(c))
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            nibble = c - 'A' + 10;
        else
            return std::nullopt;
        unit = static_cast<char16_t>((unit << 4) | nibble);
    }
    return unit;
}

// The text with every escape of half a surrogate pair written as \ufffd (as
// long as the escape it replaces) and every number past the range of a double
// blanked out as a 0 followed by spaces; none when there is neither. Texts are
// skipped as the parser's lexer reads them. On a text that is not JSON the
// scan may go astray, but then the repaired text is not JSON either.
std::optional<RepairedText> repaired_document(const QByteArray &bytes)
{
    RepairedText repaired;
    repaired.text = bytes;
    char *p = repaired.text.data();
    char *const end = p + repaired.text.size();
    bool changed = false;
    std::size_t tokens = 0;
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            ++tokens;
            ++p;
            while (p < end && *p != '"') {
                if (*p != '\\') {
                    ++p;
                    continue;
                }
                const auto unit = end - p >= 2 && p[1] == 'u' ? hex_unit(p + 2, end) : std::nullopt;
                if (!unit || !QChar::isSurrogate(*unit)) {
                    p += std::min<std::ptrdiff_t>(2, end - p);
                    continue;
                }
                if (QChar::isHighSurrogate(*unit) && end - p >= 12 && p[6] == '\\' && p[7] == 'u') {
                    if (const auto low = hex_unit(p + 8, end); low && QChar::isLowSurrogate(*low)) {
                        p += 12; // a whole pair
                        continue;
                    }
                }
                std::memcpy(p, "\\ufffd", 6);
                changed = true;
                p += 6;
            }
            if (p < end)
                ++p; // the closing quotation mark
        } else if (c == '-' || is_digit(c)) {
            ++tokens;
            char *token_end = p;
            while (token_end < end &&
                   (is_digit(*token_end) || *token_end == '-' || *token_end == '+' ||
                    *token_end == '.' || *token_end == 'e' || *token_end == 'E'))
                ++token_end;
            const std::string_view token(p, static_cast<std::size_t>(token_end - p));
            if (past_double_range(token)) {
                repaired.numbers.push_back({tokens - 1, std::string(token)});
                *p = '0';
                std::memset(p + 1, ' ', token.size() - 1);
            }
            p = token_end;
        } else if (c >= 'a' && c <= 'z') {
            ++tokens; // true, false or null
            while (p < end && *p >= 'a' && *p <= 'z')
                ++p;
        } else {
            ++p;
        }
    }
    if (!changed && repaired.numbers.empty())
        return std::nullopt;
    return repaired;
}

// Whether the parser refused the text for one of the values above.
bool refused_for_one_value(const Json::exception &error)
{
    return error.id == 406 || (error.id == 101 && std::strstr(error.what(), "surrogate"));
}

// Parses [begin, end) and reads it; throws the parser's exception when the
// text is not JSON. `numbers` (from repaired_document) are put back, as
// stand-ins, in place of the zeros that blank them out.
StateReadResult parse_document(const char *begin, const char *end,
                               const std::vector<OutOfRangeNumber> &numbers,
                               const WindowGeometry &current_geometry)
{
    EventsReader events;
    // Every key and every value other than an array or an object is one
    // "key" or "value" event, in the order written: no callback here drops
    // an array or an object before its contents are read, which would
    // silence the events of its contents.
    std::size_t tokens = 0;
    auto next_number = numbers.cbegin();
    const Json root =
        Json::parse(begin, end, [&](int depth, Json::parse_event_t event, Json &parsed) {
            if (event == Json::parse_event_t::key || event == Json::parse_event_t::value) {
                if (next_number != numbers.cend() && next_number->token == tokens) {
                    if (event == Json::parse_event_t::value)
                        parsed = out_of_range_number(next_number->written);
                    ++next_number;
                }
                ++tokens;
            }
            return events.on_parse(depth, event, parsed);
        });
    if (!root.is_object())
        return {std::nullopt, QStringLiteral("the top level of the JSON text is not an object")};
    return {read_root(root, current_geometry, events.take()), {}};
}

// ------------------------------------------------------- the faster parser

// The same tree and the same rows as parse_document, from RapidJSON's SAX
// events: a long show reads in about half the time. It takes only what
// both parsers read alike: it gives up (and the text is read by
// parse_document) on anything RapidJSON refuses and on every number that
// does not convert exactly, so a text that is not JSON, or holds a value
// that falls back alone, is always read and described by parse_document.
//
// Numbers come as their written text and convert as the nlohmann lexer
// converts them: an integer without a sign to an unsigned, with one to a
// signed integer, one out of range for both and every other number to a
// double.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder>
{
public:
    bool Null() { return value(Json(nullptr)); }
    bool Bool(bool b) { return value(Json(b)); }
    bool RawNumber(const char *text, rapidjson::SizeType length, bool)
    {
        auto number = number_value(std::string_view(text, length));
        return number && value(std::move(*number));
    }
    bool String(const char *text, rapidjson::SizeType length, bool)
    {
        return well_formed(text, length) && value(Json(std::string(text, length)));
    }
    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        if (!well_formed(text, length))
            return false;
        const std::string_view key(text, length);
        if (depth() == 1) {
            _next_is_events = key == "events";
            if (_next_is_events)
                _rows.clear();
        }
        // As the nlohmann parser does: a repeated key keeps its place and
        // takes the later value.
        _member = &(*_stack.back())[std::string(key)];
        return true;
    }
    bool StartObject()
    {
        if (depth() == 1)
            _next_is_events = false;
        return open(Json::object());
    }
    bool EndObject(rapidjson::SizeType)
    {
        Json *object = _stack.back();
        _stack.pop_back();
        if (depth() == 2 && _in_events) {
            // Read, and not kept in the tree.
            _rows.push_back(read_event(*object));
            _stack.back()->get_ref<Json::array_t &>().pop_back();
        }
        return true;
    }
    bool StartArray()
    {
        if (depth() == 1) {
            _in_events = _next_is_events;
            _next_is_events = false;
        }
        return open(Json::array());
    }
    bool EndArray(rapidjson::SizeType)
    {
        _stack.pop_back();
        if (depth() == 1)
            _in_events = false;
        return true;
    }

    const Json &root() const { return _root; }
    EventRecords take_rows() { return std::move(_rows); }

private:
    // How many arrays and objects are open.
    int depth() const { return static_cast<int>(_stack.size()); }

    // Where the next value goes: the root, the end of the innermost array or
    // the member of the innermost object whose key came last.
    Json *slot()
    {
        if (_stack.empty())
            return &_root;
        Json &parent = *_stack.back();
        if (parent.is_array()) {
            auto &elements = parent.get_ref<Json::array_t &>();
            elements.emplace_back();
            return &elements.back();
        }
        return _member;
    }

    bool value(Json &&parsed)
    {
        if (depth() == 1)
            _next_is_events = false;
        *slot() = std::move(parsed);
        return true;
    }

    bool open(Json &&container)
    {
        // Deeper nesting is refused, with its description, by the other
        // reading.
        if (depth() == MAX_STATE_DOCUMENT_DEPTH)
            return false;
        Json *place = slot();
        *place = std::move(container);
        _stack.push_back(place);
        return true;
    }

    // RapidJSON lets a lone "\udc00" escape through as the UTF-8 form of a
    // surrogate (ED B0 80), which the other parser refuses: such a text is
    // left to it. Every other byte sequence RapidJSON has checked.
    static bool well_formed(const char *text, rapidjson::SizeType length)
    {
        const char *const end = text + length;
        for (const char *p = text; (p = static_cast<const char *>(
                                        std::memchr(p, '\xED', static_cast<std::size_t>(end - p))));
             ++p) {
            if (p + 1 != end && static_cast<unsigned char>(p[1]) >= 0xA0)
                return false;
        }
        return true;
    }

    static std::optional<Json> number_value(std::string_view token)
    {
        const char *const end = token.data() + token.size();
        if (token.find_first_of(".eE") == std::string_view::npos) {
            if (token.front() == '-') {
                std::int64_t n = 0;
                const auto [ptr, ec] = std::from_chars(token.data(), end, n);
                if (ec == std::errc() && ptr == end)
                    return Json(n);
            } else {
                std::uint64_t n = 0;
                const auto [ptr, ec] = std::from_chars(token.data(), end, n);
                if (ec == std::errc() && ptr == end)
                    return Json(n);
            }
        }
        double d = 0.0;
        const auto [ptr, ec] = std::from_chars(token.data(), end, d);
        if (ec != std::errc() || ptr != end || !std::isfinite(d))
            return std::nullopt;
        return Json(d);
    }

    Json _root;
    std::vector<Json *> _stack;
    Json *_member = nullptr;
    EventRecords _rows;
    bool _next_is_events = false;
    bool _in_events = false;
};

// The document read with RapidJSON; none when it gives up.
std::optional<StateReadResult> read_with_faster_parser(const QByteArray &bytes,
                                                       const WindowGeometry &current_geometry)
{
    // RapidJSON would take a NUL byte for the end of the text.
    if (std::memchr(bytes.constData(), '\0', static_cast<std::size_t>(bytes.size())))
        return std::nullopt;
    // Parsed in place (texts are unescaped where they stand) in a copy of its
    // own, which ends with the NUL that RapidJSON reads up to. The encoding
    // check takes a lead byte's continuation bytes without looking for the
    // end, so a text cut after a lead byte reads up to three bytes on: they
    // are NULs of the copy's own.
    constexpr qsizetype END_PADDING = 4;
    QByteArray text;
    text.reserve(bytes.size() + END_PADDING);
    text.append(bytes);
    text.append(END_PADDING, '\0');
    try {
        TreeBuilder builder;
        rapidjson::Reader reader;
        rapidjson::InsituStringStream stream(text.data());
        constexpr unsigned flags = rapidjson::kParseInsituFlag |
                                   rapidjson::kParseValidateEncodingFlag |
                                   rapidjson::kParseNumbersAsStringsFlag;
        if (reader.Parse<flags>(stream, builder).IsError())
            return std::nullopt;
        if (!builder.root().is_object())
            return StateReadResult{
                std::nullopt, QStringLiteral("the top level of the JSON text is not an object")};
        return StateReadResult{read_root(builder.root(), current_geometry, builder.take_rows()),
                               {}};
    } catch (const std::exception &) {
        // The reference parse meets the same failure and describes it.
        return std::nullopt;
    }
}

} // namespace

StateReadResult read_state_document(const QByteArray &bytes, const WindowGeometry &current_geometry)
{
    // What structural_error checks the faster reading checks on its way: it
    // gives up on a NUL byte and on nesting past the limit.
    if (auto read = read_with_faster_parser(bytes, current_geometry))
        return std::move(*read);
    return read_state_document_with_reference_parser(bytes, current_geometry);
}

StateReadResult read_state_document_with_reference_parser(const QByteArray &bytes,
                                                          const WindowGeometry &current_geometry)
{
    if (const auto error = structural_error(bytes))
        return {std::nullopt, *error};
    try {
        return parse_document(bytes.cbegin(), bytes.cend(), {}, current_geometry);
    } catch (const Json::exception &error) {
        const QString description = QString::fromUtf8(error.what());
        if (!refused_for_one_value(error))
            return {std::nullopt, description};
        // Normal files never come here, so they are parsed once. When the
        // repaired text fails too, it is not JSON, and the first failure is
        // the one described.
        const auto repaired = repaired_document(bytes);
        if (!repaired)
            return {std::nullopt, description};
        try {
            return parse_document(repaired->text.cbegin(), repaired->text.cend(), repaired->numbers,
                                  current_geometry);
        } catch (const std::exception &) {
            return {std::nullopt, description};
        }
    } catch (const std::exception &error) {
        return {std::nullopt, QString::fromUtf8(error.what())};
    }
}

} // namespace corvane
