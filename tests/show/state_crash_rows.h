#pragma once

// The show that the crash writer saves over and over, one row more each
// time: both the writer and the test that kills it build it from here, so
// the test knows exactly what a whole show of n rows holds.

#include "show/clock_text.h"
#include "show/state_document.h"

namespace corvane::test {

inline EventRecord crash_row(qint64 index)
{
    EventRecord row;
    row.event = QStringLiteral("Cue %1 \u00e9\U0001F3B5 \"q\"").arg(index + 1);
    row.clock_time = QStringLiteral("20:00:00");
    row.timer_time = format_elapsed(static_cast<double>(index));
    row.source = QStringLiteral("OSC");
    row.marker_id = QVariant::fromValue(index + 1);
    row.event_kind = QStringLiteral("marker");
    row.event_timestamp_ms = QVariant::fromValue(qint64(1712345000000) + index * 1000);
    row.timer_seconds = static_cast<double>(index) * 1.25;
    row.total_playing_seconds = static_cast<double>(index) * 1.5;
    row.event_source = QStringLiteral("osc");
    row.external_id = QStringLiteral("127.0.0.1");
    return row;
}

// Adds the next row and brings every other value in line with the row count.
inline void add_crash_row(ShowState &state)
{
    const auto index = static_cast<qint64>(state.events.size());
    state.events.push_back(crash_row(index));
    state.used_marker_ids.insert(index + 1);
    state.accumulated_seconds = static_cast<double>(index + 1) * 1.25;
    state.total_playing_seconds = static_cast<double>(index + 1) * 1.5;
    state.started_since_reset = true;
    state.window = {0, 0, static_cast<int>(index + 1), 1};
}

inline ShowState crash_show(qint64 rows)
{
    ShowState state;
    while (static_cast<qint64>(state.events.size()) < rows)
        add_crash_row(state);
    return state;
}

} // namespace corvane::test
