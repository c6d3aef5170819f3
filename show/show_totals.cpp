#include "show/show_totals.h"

#include "show/clock_text.h"

#include <optional>

namespace corvane {

namespace {

// The value of a numeric hidden field as a double; none for an unset field
// or one of another type. Integers beyond 2^53 round, which no wall clock
// reaches.
std::optional<double> numeric_value(const QVariant &field)
{
    if (!is_numeric_field(field))
        return std::nullopt;
    switch (field.typeId()) {
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
        return static_cast<double>(field.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return field.toDouble();
    default:
        return static_cast<double>(field.toLongLong());
    }
}

std::optional<double> event_timestamp(const EventRecord &row)
{
    if (!row.has_event_cell)
        return std::nullopt;
    return numeric_value(row.event_timestamp_ms);
}

bool has_kind(const EventRecord &row, QLatin1String kind)
{
    return row.has_event_cell && row.event_kind.typeId() == QMetaType::QString &&
           row.event_kind.toString() == kind;
}

// Seconds between two millisecond instants, 0 when the second lies before
// the first (or the difference is not a number).
double seconds_between(double from_ms, double to_ms)
{
    const double seconds = (to_ms - from_ms) / 1000.0;
    return seconds > 0.0 ? seconds : 0.0;
}

std::int64_t running_seconds(const EventRecord &start, const EventRecord &final_row)
{
    const auto start_ms = event_timestamp(start);
    const auto final_ms = event_timestamp(final_row);
    if (start_ms && final_ms)
        return whole_seconds(seconds_between(*start_ms, *final_ms));

    const auto start_clock = hms_to_seconds(start.clock_time);
    const auto final_clock = hms_to_seconds(final_row.clock_time);
    if (!start_clock || !final_clock)
        return 0;
    // Both lie in 0..INT64_MAX, so the difference cannot overflow.
    constexpr std::int64_t day = 86400;
    return (((*final_clock - *start_clock) % day) + day) % day;
}

// The stopwatch's running time summed over start/resume .. stop/reset
// segments of the rows' timestamps; none when a segment cannot be closed.
std::optional<double> reconstructed_playing_seconds(const EventRecords &rows)
{
    double sum = 0.0;
    // A plain flag and value rather than an optional: GCC's optimiser warns
    // (falsely) about an uninitialised optional<double> here.
    bool open = false;
    double open_at = 0.0;
    for (const EventRecord &row : rows) {
        if (!row.has_event_cell)
            continue;
        const auto stamp = numeric_value(row.event_timestamp_ms);
        if (has_kind(row, QLatin1String("start")) || has_kind(row, QLatin1String("resume"))) {
            if (stamp && !open) {
                open = true;
                open_at = *stamp;
            }
        } else if (has_kind(row, QLatin1String("stop")) || has_kind(row, QLatin1String("reset"))) {
            if (!open)
                continue;
            if (!stamp)
                return std::nullopt;
            sum += seconds_between(open_at, *stamp);
            open = false;
        }
    }
    if (open) {
        const auto final_ms = event_timestamp(rows.back());
        if (!final_ms)
            return std::nullopt;
        sum += seconds_between(open_at, *final_ms);
    }
    return sum;
}

std::int64_t playing_seconds(const EventRecords &rows)
{
    const EventRecord &final_row = rows.back();
    if (final_row.has_event_cell) {
        if (const auto total = numeric_value(final_row.total_playing_seconds))
            return whole_seconds(*total);
    }
    if (const auto sum = reconstructed_playing_seconds(rows))
        return whole_seconds(*sum);
    if (final_row.has_event_cell) {
        if (const auto timer = numeric_value(final_row.timer_seconds))
            return whole_seconds(*timer);
    }
    return hms_to_seconds(final_row.timer_time).value_or(0);
}

} // namespace

ShowTotals calculate_export_totals(const EventRecords &rows)
{
    if (rows.empty())
        return {};
    const EventRecord &start = rows[show_start_row(
        rows.size(), [&rows](std::size_t i) -> const EventRecord & { return rows[i]; })];
    return {running_seconds(start, rows.back()), playing_seconds(rows)};
}

bool is_start_kind_row(const EventRecord &row)
{
    return has_kind(row, QLatin1String("start"));
}

bool is_start_text_row(const EventRecord &row)
{
    return row.has_event_cell && row.event.trimmed().toLower() == QLatin1String("start");
}

std::optional<ShowTotals> totals_from_ends(const EventRecord &start, const EventRecord &last)
{
    // With its total playing seconds the last row alone gives the playing
    // total; the running total only ever reads the start row and the last.
    if (!last.has_event_cell || !numeric_value(last.total_playing_seconds))
        return std::nullopt;
    return ShowTotals{running_seconds(start, last), playing_seconds(EventRecords{last})};
}

} // namespace corvane
