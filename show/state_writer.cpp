// Writing the state document: the exact text of a save.

#include "show/state_document.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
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
    explicit DocumentWriter(std::size_t expected_size) { _buffer.resize(expected_size); }

    std::string take()
    {
        _buffer.resize(_size);
        _size = 0;
        return std::move(_buffer);
    }

    void raw(std::string_view text)
    {
        char *out = room(text.size());
        std::memcpy(out, text.data(), text.size());
        _size += text.size();
    }

    void raw(char c)
    {
        *room(1) = c;
        ++_size;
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
        _size += name.size() + 4;
    }

    void indent(int level)
    {
        const auto width = static_cast<std::size_t>(level) * 4;
        std::memset(room(width), ' ', width);
        _size += width;
    }

    void boolean(bool value) { raw(value ? std::string_view("true") : std::string_view("false")); }

    template <typename Integer> void integer(Integer value)
    {
        char *out = room(24);
        _size += static_cast<std::size_t>(std::to_chars(out, out + 24, value).ptr - out);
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
        _size +=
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
        _size += static_cast<std::size_t>(out - start);
        return p;
    }

    // Space for `bytes` more bytes at the end; the buffer grows by doubling
    // and is cut to its used size by take().
    char *room(std::size_t bytes)
    {
        if (_buffer.size() - _size < bytes)
            _buffer.resize(std::max(_buffer.size() * 2, _size + bytes));
        return _buffer.data() + _size;
    }

    std::string _buffer;
    std::size_t _size = 0;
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

} // namespace corvane
