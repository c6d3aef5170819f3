#pragma once

#include "show/event_record.h"

#include <cstdint>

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

} // namespace corvane
