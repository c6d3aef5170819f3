#pragma once

// Marker numbering and the reading of "/mark" arguments.

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <optional>
#include <set>

namespace corvane {

using MarkerIdSet = std::set<std::int64_t>;

// The lowest number not in `used`, starting at 1 or at start_after + 1. When
// the search would pass the largest 64-bit number, it falls back to the lowest
// free number from 1.
std::int64_t next_marker_id(const MarkerIdSet &used,
                            std::optional<std::int64_t> start_after = std::nullopt);

// The longest name, in characters, that a marker gets from the network (a
// "/mark" name, a QLab or Eos cue): a longer one is cut. The operator may
// still type a longer one.
inline constexpr qsizetype MAX_NETWORK_NAME_LENGTH = 1000;

// `text` cut to at most `max_characters` characters (a pair of UTF-16
// surrogates counts as one), at the end of a whole grapheme (a letter with
// its accents, an emoji sequence) when one ends within them, else at a
// character's end; white space at the cut is dropped. A shorter text comes
// back as it is.
QString cut_network_name(const QString &text, qsizetype max_characters = MAX_NETWORK_NAME_LENGTH);

struct MarkArguments
{
    std::optional<std::int64_t> requested_id; // the first integer argument
    QString name; // the first text argument, trimmed and cut (cut_network_name)
};

// The first integer (not a boolean, not a floating-point value) is the
// requested number; the first text is the name. Later ones are ignored, as
// are arguments of other types.
MarkArguments read_mark_arguments(const QVariantList &arguments);

// The number an OSC marker gets: the requested one when it is at least 1 and
// free, the first free one above it when taken, else the lowest free number.
std::int64_t choose_osc_marker_id(const MarkerIdSet &used,
                                  std::optional<std::int64_t> requested_id);

} // namespace corvane
