#pragma once

#include "show/event_record.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvane {

// The show's two totals in whole, non-negative seconds: the wall-clock time
// from the first start to the last row, and the time the stopwatch ran.
struct ShowTotals
{
    std::int64_t running_seconds = 0;
    std::int64_t playing_seconds = 0;

    bool operator==(const ShowTotals &) const = default;
};

// Totals of a log, read from its rows alone. Hidden fields that are unset or
// of the wrong type fall back, in a fixed order, to other fields and finally
// to the visible clock texts; where everything fails a total is 0. Defined
// for every input, including non-finite numbers and 64-bit extremes.
ShowTotals calculate_export_totals(const EventRecords &rows);

// Whether a row opens the show for the totals: one of kind "start" (first
// choice), or one whose event reads "start" (second choice).
bool is_start_kind_row(const EventRecord &row);
bool is_start_text_row(const EventRecord &row);

// The row the totals count the running time from, among `count` rows:
// the first of kind "start", else the first whose event reads "start", else
// the first. `row_at(i)` gives row i; only its Event cell, event text and
// kind are looked at.
template <typename RowAt> std::size_t show_start_row(std::size_t count, const RowAt &row_at)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (is_start_kind_row(row_at(i)))
            return i;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (is_start_text_row(row_at(i)))
            return i;
    }
    return 0;
}

// The totals from the show's start row (show_start_row) and its last row
// alone, when the last row carries the total playing seconds (every row the
// program writes does): then they are calculate_export_totals over every
// row. None otherwise.
std::optional<ShowTotals> totals_from_ends(const EventRecord &start, const EventRecord &last);

} // namespace corvane
