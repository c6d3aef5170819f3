#include "show/state_document.h"

#include "show/event_source.h"
#include "show/show_totals.h"

#include <nlohmann/json.hpp>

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

// ---------------------------------------------------------------- writing

// Writes the document straight into one string, in the form of
// ordered_json::dump(4, ' ', true): a save runs at every change of the show,
// so no intermediate JSON values are built and texts are escaped from their
// UTF-16 form without a UTF-8 copy.
class DocumentWriter
{
public:
    explicit DocumentWriter(std::size_t expected_size) { buffer_.resize(expected_size); }

    std::string take()
    {
        buffer_.resize(size_);
        size_ = 0;
        return std::move(buffer_);
    }

    void raw(std::string_view text)
    {
        char *out = room(text.size());
        std::memcpy(out, text.data(), text.size());
        size_ += text.size();
    }

    void raw(char c)
    {
        *room(1) = c;
        ++size_;
    }

    // Starts a member: line break, indentation, "key": .
    void key(std::string_view name, int level, bool first)
    {
        raw(first ? std::string_view("\n") : std::string_view(",\n"));
        indent(level);
        char *out = room(name.size() + 4);
        *out++ = '"';
        std::memcpy(out, name.data(), name.size());
        out += name.size();
        std::memcpy(out, "\": ", 3);
        size_ += name.size() + 4;
    }

    void indent(int level)
    {
        const auto width = static_cast<std::size_t>(level) * 4;
        std::memset(room(width), ' ', width);
        size_ += width;
    }

    void boolean(bool value) { raw(value ? std::string_view("true") : std::string_view("false")); }

    template <typename Integer> void integer(Integer value)
    {
        char *out = room(24);
        size_ += static_cast<std::size_t>(std::to_chars(out, out + 24, value).ptr - out);
    }

    // JSON has no form for NaN or infinity; no clock produces them, so they
    // are written as 0.0.
    void floating(double value)
    {
        if (!std::isfinite(value))
            value = 0.0;
        // The number form of ordered_json::dump: shortest round-trip digits,
        // always with a fraction or an exponent.
        constexpr std::size_t width = 64;
        char *out = room(width);
        size_ +=
            static_cast<std::size_t>(nlohmann::detail::to_chars(out, out + width, value) - out);
    }

    void text(QStringView value)
    {
        raw('"');
        const char16_t *p = value.utf16();
        const char16_t *const end = p + value.size();
        // In pieces, so that a long text never asks for six times its size.
        constexpr std::size_t piece = 4096;
        while (p != end) {
            const std::size_t units = std::min(piece, static_cast<std::size_t>(end - p));
            // Each unit takes at most six bytes ("\uXXXX"); a pair that
            // straddles the piece's end adds one more unit.
            char *const start = room(units * 6 + 6);
            p = escape_text(p, p + units, end, start);
        }
        raw('"');
    }

    void variant(const QVariant &value, int level)
    {
        switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            raw("null");
            return;
        case QMetaType::Bool:
            boolean(value.toBool());
            return;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::SChar:
            integer(value.toLongLong());
            return;
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::ULong:
        case QMetaType::UShort:
        case QMetaType::UChar:
            integer(value.toULongLong());
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            floating(value.toDouble());
            return;
        case QMetaType::QString:
            text(*static_cast<const QString *>(value.constData()));
            return;
        case QMetaType::QStringList:
            array(value.toStringList(), level, [this](const QString &item, int) { text(item); });
            return;
        case QMetaType::QVariantList:
            array(value.toList(), level,
                  [this](const QVariant &item, int inner) { variant(item, inner); });
            return;
        case QMetaType::QVariantMap:
            object(value.toMap(), level);
            return;
        case QMetaType::QVariantHash: {
            const QVariantHash hash = value.toHash();
            QVariantMap sorted;
            for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                sorted.insert(it.key(), it.value());
            object(sorted, level);
            return;
        }
        default:
            if (value.canConvert<QString>())
                text(value.toString());
            else
                raw("null");
            return;
        }
    }

    template <typename List, typename Write> void array(const List &items, int level, Write write)
    {
        if (items.empty()) {
            raw("[]");
            return;
        }
        raw('[');
        bool first = true;
        for (const auto &item : items) {
            raw(first ? std::string_view("\n") : std::string_view(",\n"));
            first = false;
            indent(level + 1);
            write(item, level + 1);
        }
        raw('\n');
        indent(level);
        raw(']');
    }

private:
    void object(const QVariantMap &map, int level)
    {
        if (map.isEmpty()) {
            raw("{}");
            return;
        }
        raw('{');
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            raw(it == map.cbegin() ? std::string_view("\n") : std::string_view(",\n"));
            indent(level + 1);
            text(it.key());
            raw(": ");
            variant(it.value(), level + 1);
        }
        raw('\n');
        indent(level);
        raw('}');
    }

    // Escapes the units from `p` up to `stop` (a surrogate pair may run one
    // unit past it, never past `end`) into `out`; returns where it stopped.
    const char16_t *escape_text(const char16_t *p, const char16_t *stop, const char16_t *end,
                                char *const start)
    {
        static constexpr char hex[] = "0123456789abcdef";
        char *out = start;
        const auto escape = [&out](char16_t unit) {
            *out++ = '\\';
            *out++ = 'u';
            *out++ = hex[(unit >> 12) & 0xf];
            *out++ = hex[(unit >> 8) & 0xf];
            *out++ = hex[(unit >> 4) & 0xf];
            *out++ = hex[unit & 0xf];
        };
        for (; p < stop; ++p) {
            const char16_t unit = *p;
            if (unit >= 0x20 && unit < 0x7f && unit != u'"' && unit != u'\\') {
                *out++ = static_cast<char>(unit);
                continue;
            }
            char named = 0;
            switch (unit) {
            case u'"':
                named = '"';
                break;
            case u'\\':
                named = '\\';
                break;
            case u'\b':
                named = 'b';
                break;
            case u'\f':
                named = 'f';
                break;
            case u'\n':
                named = 'n';
                break;
            case u'\r':
                named = 'r';
                break;
            case u'\t':
                named = 't';
                break;
            default:
                break;
            }
            if (named) {
                *out++ = '\\';
                *out++ = named;
            } else if (QChar::isHighSurrogate(unit) && p + 1 != end &&
                       QChar::isLowSurrogate(p[1])) {
                // A character above U+FFFF is written as its two units.
                escape(unit);
                escape(*++p);
            } else if (QChar::isSurrogate(unit)) {
                // Half a pair would make the file unreadable.
                escape(0xfffd);
            } else {
                escape(unit);
            }
        }
        size_ += static_cast<std::size_t>(out - start);
        return p;
    }

    // Space for `bytes` more bytes at the end; the buffer grows by doubling
    // and is cut to its used size by take().
    char *room(std::size_t bytes)
    {
        if (buffer_.size() - size_ < bytes)
            buffer_.resize(std::max(buffer_.size() * 2, size_ + bytes));
        return buffer_.data() + size_;
    }

    std::string buffer_;
    std::size_t size_ = 0;
};

// One row object. Its members stand at level 3 (the root object, "events",
// the row), so each member's line start is written as one piece.
void write_event(DocumentWriter &writer, const EventRecord &row)
{
    writer.raw("{\n            \"event\": ");
    writer.text(row.event);
    writer.raw(",\n            \"clock_time\": ");
    writer.text(row.clock_time);
    writer.raw(",\n            \"timer_time\": ");
    writer.text(row.timer_time);
    constexpr int level = 3;
    writer.raw(",\n            \"marker_id\": ");
    writer.variant(row.marker_id, level);
    writer.raw(",\n            \"event_kind\": ");
    writer.variant(row.event_kind, level);
    writer.raw(",\n            \"event_timestamp_ms\": ");
    writer.variant(row.event_timestamp_ms, level);
    // The seconds stay floating point whatever numeric type the row holds.
    writer.raw(",\n            \"timer_seconds\": ");
    if (is_numeric_field(row.timer_seconds))
        writer.floating(row.timer_seconds.toDouble());
    else
        writer.variant(row.timer_seconds, level);
    writer.raw(",\n            \"total_playing_seconds\": ");
    if (is_numeric_field(row.total_playing_seconds))
        writer.floating(row.total_playing_seconds.toDouble());
    else
        writer.variant(row.total_playing_seconds, level);
    writer.raw(",\n            \"event_source\": ");
    writer.variant(row.event_source, level);
    writer.raw(",\n            \"external_id\": ");
    writer.variant(row.external_id, level);
    writer.raw("\n        }");
}

// The whole document around its event objects, which `write_events` writes
// into the "events" array: it is given the writer and returns false when it
// wrote none.
template <typename WriteEvents>
std::string write_document(const ShowState &state, std::size_t events_size,
                           WriteEvents write_events)
{
    DocumentWriter writer(1024 + 24 * state.used_marker_ids.size() + events_size);
    constexpr int level = 1;
    writer.raw("{");
    writer.key("osc_port", level, true);
    writer.integer(state.osc_port);
    writer.key("always_on_top", level, false);
    writer.boolean(state.always_on_top);
    writer.key("opacity", level, false);
    writer.integer(state.opacity);
    writer.key("accumulated_seconds", level, false);
    writer.floating(state.accumulated_seconds);
    writer.key("total_playing_seconds", level, false);
    writer.floating(state.total_playing_seconds);
    writer.key("started_since_reset", level, false);
    writer.boolean(state.started_since_reset);
    writer.key("used_marker_ids", level, false);
    writer.array(state.used_marker_ids, level,
                 [&writer](std::int64_t id, int) { writer.integer(id); });

    const IntegrationSettings &settings = state.settings;
    writer.key("qlab_enabled", level, false);
    writer.boolean(settings.qlab_enabled);
    writer.key("eos_enabled", level, false);
    writer.boolean(settings.eos_enabled);
    writer.key("auto_markers_running_only", level, false);
    writer.boolean(settings.auto_markers_running_only);
    writer.key("qlab_ip", level, false);
    writer.text(settings.qlab_ip);
    writer.key("qlab_port", level, false);
    writer.integer(settings.qlab_port);
    writer.key("eos_ip", level, false);
    writer.text(settings.eos_ip);
    writer.key("eos_include_cue_list", level, false);
    writer.boolean(settings.eos_include_cue_list);
    writer.key("email_distribution", level, false);
    writer.array(settings.email_distribution, level,
                 [&writer](const QString &address, int) { writer.text(address); });

    writer.key("events", level, false);
    writer.raw("[");
    if (write_events(writer)) {
        writer.raw("\n");
        writer.indent(level);
        writer.raw("]");
    } else {
        writer.raw("]");
    }

    writer.key("window", level, false);
    writer.raw("{");
    writer.key("x", level + 1, true);
    writer.integer(state.window.x);
    writer.key("y", level + 1, false);
    writer.integer(state.window.y);
    writer.key("width", level + 1, false);
    writer.integer(state.window.width);
    writer.key("height", level + 1, false);
    writer.integer(state.window.height);
    writer.raw("\n");
    writer.indent(level);
    writer.raw("}\n}");
    return writer.take();
}

// Each event object on a line of its own inside "events" (level 2).
constexpr std::string_view FIRST_EVENT_START = "\n        ";
constexpr std::string_view NEXT_EVENT_START = ",\n        ";

} // namespace

std::string state_document_text(const ShowState &state)
{
    // About 450 bytes make a typical row; a guess too small only costs a
    // reallocation.
    return write_document(state, 512 * state.events.size(), [&state](DocumentWriter &writer) {
        bool first = true;
        for (const EventRecord &row : state.events) {
            if (!row.has_event_cell)
                continue;
            writer.raw(first ? FIRST_EVENT_START : NEXT_EVENT_START);
            first = false;
            write_event(writer, row);
        }
        return !first;
    });
}

std::string state_event_text(const EventRecord &row)
{
    DocumentWriter writer(512);
    write_event(writer, row);
    return writer.take();
}

std::string state_document_text(const ShowState &state,
                                const std::vector<std::string_view> &event_texts)
{
    std::size_t events_size = 0;
    for (const std::string_view text : event_texts)
        events_size += NEXT_EVENT_START.size() + text.size();
    return write_document(state, events_size, [&event_texts](DocumentWriter &writer) {
        bool first = true;
        for (const std::string_view text : event_texts) {
            writer.raw(first ? FIRST_EVENT_START : NEXT_EVENT_START);
            first = false;
            writer.raw(text);
        }
        return !first;
    });
}

// ---------------------------------------------------------------- reading

namespace {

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
                next_is_events_ =
                    parsed.is_string() && parsed.get_ref<const std::string &>() == "events";
                if (next_is_events_)
                    rows_.clear();
                break;
            case Event::array_start:
                in_events_ = next_is_events_;
                next_is_events_ = false;
                break;
            case Event::array_end:
                in_events_ = false;
                break;
            case Event::object_start:
            case Event::value:
                next_is_events_ = false;
                break;
            default:
                break;
            }
            return true;
        }
        if (depth == 2 && in_events_ && event == Event::object_end) {
            rows_.push_back(read_event(parsed));
            return false; // read; not kept in the tree
        }
        return true;
    }

    EventRecords take() { return std::move(rows_); }

private:
    EventRecords rows_;
    bool next_is_events_ = false;
    bool in_events_ = false;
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

} // namespace

StateReadResult read_state_document(const QByteArray &bytes, const WindowGeometry &current_geometry)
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
