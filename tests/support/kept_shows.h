#pragma once

// Kept performances made to measure for the show history's tests, its
// benchmark and its pictures: acts and intervals of given lengths from a
// given curtain, each row with every field the program writes (header only,
// for the programs that link the show's library).

#include "show/clock_text.h"
#include "show/kept_performance.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

namespace corvane::test {

struct ShowShape
{
    std::int64_t curtain_ms = 0;         // the first Start's wall clock
    std::vector<std::int64_t> acts;      // each act's length, in seconds
    std::vector<std::int64_t> intervals; // each interval's, between the acts
    int markers_per_act = 1;             // spread evenly inside each act
};

// The rows of a performance of that shape: Start, markers, Stop, then for
// each further act Resume, markers, Stop.
inline EventRecords show_rows(const ShowShape &shape)
{
    EventRecords rows;
    std::int64_t at = shape.curtain_ms;
    double playing = 0.0;
    std::int64_t marker = 0;
    const auto row = [&](const QString &name, const QString &kind, std::int64_t when,
                         double timer) {
        EventRecord record;
        record.event = name;
        record.clock_time = wall_clock_text(QDateTime::fromMSecsSinceEpoch(when));
        record.timer_time = format_elapsed(timer);
        record.event_kind = kind;
        record.event_timestamp_ms = QVariant::fromValue<qint64>(when);
        record.timer_seconds = timer;
        record.total_playing_seconds = timer;
        return record;
    };
    for (std::size_t act = 0; act < shape.acts.size(); ++act) {
        rows.push_back(row(act == 0 ? QStringLiteral("Start") : QStringLiteral("Resume"),
                           act == 0 ? QStringLiteral("start") : QStringLiteral("resume"), at,
                           playing));
        const std::int64_t length = shape.acts[act];
        for (int m = 1; m <= shape.markers_per_act; ++m) {
            const std::int64_t offset = length * m / (shape.markers_per_act + 1);
            EventRecord record =
                row(QStringLiteral("Marker %1").arg(++marker), QStringLiteral("marker"),
                    at + offset * 1000, playing + static_cast<double>(offset));
            record.source = QStringLiteral("MANUAL");
            record.event_source = QStringLiteral("manual");
            record.marker_id = QVariant::fromValue<qint64>(marker);
            rows.push_back(record);
        }
        at += length * 1000;
        playing += static_cast<double>(length);
        rows.push_back(row(QStringLiteral("Stop"), QStringLiteral("stop"), at, playing));
        if (act < shape.intervals.size())
            at += shape.intervals[act] * 1000;
    }
    return rows;
}

// A stored performance of that shape, kept a minute after its last row.
inline StoredPerformance kept_show(std::int64_t id, const ShowShape &shape)
{
    StoredPerformance stored;
    stored.performance.rows = show_rows(shape);
    stored.performance.key = QStringLiteral("test-%1").arg(id);
    const std::int64_t last = stored.performance.rows.empty()
                                  ? shape.curtain_ms
                                  : stored.performance.rows.back().event_timestamp_ms.toLongLong();
    stored.performance.kept_at_ms = last + 60000;
    stored.performance.kept_by = QStringLiteral("button");
    stored.performance.started_since_reset = !shape.acts.empty();
    for (std::int64_t m = 1;
         m <= static_cast<std::int64_t>(shape.acts.size()) * shape.markers_per_act; ++m)
        stored.performance.used_marker_ids.insert(m);
    if (!stored.performance.rows.empty()) {
        const double playing = stored.performance.rows.back().total_playing_seconds.toDouble();
        stored.performance.accumulated_seconds = playing;
        stored.performance.total_playing_seconds = playing;
    }
    stored.summary = summarize(stored.performance);
    stored.summary.id = id;
    return stored;
}

// 19:30 local time on the day `days` after 2026-12-01 (a Tuesday).
inline std::int64_t evening_ms(int days, int hour = 19, int minute = 30)
{
    return QDateTime(QDate(2026, 12, 1).addDays(days), QTime(hour, minute)).toMSecsSinceEpoch();
}

} // namespace corvane::test
