#pragma once

// A night for the plan's tests: its date, the three-segment plan, times of
// day on it, a plan read as the settings give it and log rows written a
// line each.

#include "plan/show_plan.h"
#include "show/event_record.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QTime>

#include <vector>

namespace corvane::test {

inline const QDate NIGHT(2026, 6, 12);
inline const QString THREE =
    QStringLiteral("Act 1|act|65:00, Interval|interval|15:00, Act 2|act|50:00");

inline QDateTime at(const QString &clock)
{
    QTime time = QTime::fromString(clock, QStringLiteral("HH:mm:ss"));
    if (!time.isValid())
        time = QTime::fromString(clock, QStringLiteral("HH:mm"));
    return QDateTime(NIGHT, time);
}

inline PlanReading reading_of(const QString &segments, const QString &curfew)
{
    std::vector<QString> items;
    for (const QString &item : segments.split(QLatin1Char(','), Qt::SkipEmptyParts))
        items.push_back(item);
    return parse_plan_setting(items, curfew);
}

// "start 19:30:00" (a row with its timestamp) or "stop 20:35:00 clock" (its
// clock text alone, as an old file has it).
inline EventRecords rows_of(const QStringList &lines)
{
    EventRecords rows;
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '));
        EventRecord row;
        const QString kind = fields[0];
        row.event = kind.left(1).toUpper() + kind.mid(1);
        row.event_kind = kind;
        row.clock_time = fields[1];
        if (fields.size() < 3)
            row.event_timestamp_ms = at(fields[1]).toMSecsSinceEpoch();
        rows.push_back(row);
    }
    return rows;
}

} // namespace corvane::test
