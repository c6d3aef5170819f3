#pragma once

// The state file's document: the exact text a save writes, and the reading of
// such a text back into values that a load can apply as they are. No file
// access and no widgets here.

#include "base/settings.h"
#include "show/event_record.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct WindowGeometry
{
    int x = 0, y = 0, width = 0, height = 0;

    bool operator==(const WindowGeometry &) const = default;
};

// What a save writes, in the order of the written members.
struct ShowState
{
    int osc_port = DEFAULT_OSC_PORT;
    bool always_on_top = false;
    int opacity = 100;
    double accumulated_seconds = 0.0;
    double total_playing_seconds = 0.0;
    bool started_since_reset = false;
    std::set<std::int64_t> used_marker_ids;
    IntegrationSettings settings;
    EventRecords events; // rows without an Event cell are not written
    WindowGeometry window;
};

// The document's text, byte for byte: plain ASCII JSON, 4-space indentation,
// lowercase \u escapes (surrogate pairs above U+FFFF), no final line break.
// Half of a surrogate pair, which no reader accepts, is written as U+FFFD.
//
// Seconds are always written as floating point; a non-finite value (which no
// clock produces) is written as 0.0, since JSON has no form for it.
//
// Hidden fields are written by their QVariant type: unset (invalid) or
// nullptr as null, bool as true/false, signed and unsigned integers as
// integers, double and float as floating point, QString and QByteArray as
// text, QVariantList and QStringList as arrays, QVariantMap and QVariantHash
// as objects (members in key order); any other type as its text form, or null
// when it has none. The two seconds fields of a row are written as floating
// point also when they hold an integer.
std::string state_document_text(const ShowState &state);

// One row's event object exactly as state_document_text writes it inside
// "events": from its "{" to its "}", the lines between indented for that
// place. A row's text depends on the row alone, so a save may keep it until
// the row changes.
std::string state_event_text(const EventRecord &row);

// The same document as state_document_text(state), with the event objects
// given as their texts (state_event_text of each row that has an Event cell,
// in order); `state.events` is not read.
std::string state_document_text(const ShowState &state,
                                const std::vector<std::string_view> &event_texts);

// What a load applies, with every reading rule already resolved.
struct LoadedState
{
    std::optional<int> osc_port;          // only a valid integer 1..65535
    std::optional<int> opacity;           // clamped to 35..100; none when not an integer
    std::optional<WindowGeometry> window; // none when the geometry must not change
    double accumulated_seconds = 0.0;
    // Computed from the rows when the key is absent and rows exist.
    double total_playing_seconds = 0.0;
    bool started_since_reset = false;
    std::set<std::int64_t> used_marker_ids;
    IntegrationSettings settings;
    // Kinds inferred where none was stored; `source` is the label of the
    // stored source, or empty.
    EventRecords events;
    bool always_on_top = false;
};

struct StateReadResult
{
    std::optional<LoadedState> state;
    QString error; // the failure's description when there is no state
};

// Reads a state document. Fails (with a description) on text that is not
// UTF-8 JSON, on a top level that is not an object, and on nesting deeper
// than MAX_STATE_DOCUMENT_DEPTH; any single bad value only falls back to its
// default. `current_geometry` stands in for missing window members. Where a
// text is expected, a number gives its decimal form and null, true/false,
// arrays and objects count as missing. Numbers that do not fit where an
// integer is expected (int for ports and the window, qint64 for marker
// numbers and timestamps) count as not convertible.
//
// Two kinds of value that the JSON parser refuses, and with them the whole
// text, fall back alone: a number past the range of a double (1e400, -1e400)
// reads as a number of no usable type (not convertible where a number,
// integer or text is expected, true as a truth value, ignored under keys that
// are not read), and where a hidden field is kept as stored it is kept as the
// number's written text; half of a surrogate pair (a lone "\ud800" escape)
// reads as U+FFFD. A text that is not JSON for another reason as well fails
// with the description of the first thing the parser refused.
//
// Hidden fields that are kept as stored (`marker_id`, and `event_kind` when
// true) map back to QVariant as: text -> QString, integer -> qint64 (or
// quint64 above the qint64 range), other numbers -> double, true/false ->
// bool, array -> QVariantList (null elements as nullptr), object ->
// QVariantMap; so a save writes them back in the same JSON type.
StateReadResult read_state_document(const QByteArray &bytes,
                                    const WindowGeometry &current_geometry);

// The same reading with the reference JSON parser alone. read_state_document
// reads with a faster parser and falls back to this one for every text the
// faster one gives up on (a text that is not JSON, a value that falls back
// alone), so the error texts are this parser's; here so that the two can be
// checked to agree.
StateReadResult read_state_document_with_reference_parser(const QByteArray &bytes,
                                                          const WindowGeometry &current_geometry);

inline constexpr int MAX_STATE_DOCUMENT_DEPTH = 256;

} // namespace corvane
