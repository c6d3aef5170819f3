#pragma once

// The plain form of the show's records, shared by the event log, the state
// file, the totals and the CSV export. No widgets here.

#include <QString>
#include <QVariant>

#include <array>
#include <vector>

namespace corvane {

// One row of the event log as plain data. A hidden field that the row lacks
// is an invalid QVariant; rows read from an older or hand-edited state file
// may hold values of unexpected types there, which are kept as they are.
struct EventRecord
{
    bool has_event_cell = true;
    QString event;      // visible text of the Event cell
    QString clock_time; // visible text of the Clock Time cell ("" when missing)
    QString timer_time; // visible text of the Timer Time cell ("" when missing)
    QString source;     // visible text of the Source cell ("" when missing)

    // Hidden fields (in the log, item data on the Event cell).
    QVariant marker_id;             // qint64 when set by the program
    QVariant event_kind;            // QString
    QVariant event_timestamp_ms;    // qint64
    QVariant timer_seconds;         // double
    QVariant total_playing_seconds; // double
    QVariant event_source;          // QString
    QVariant external_id;           // QString
};

using EventRecords = std::vector<EventRecord>;

// The seven hidden fields in their order in the log (the order of their item
// roles).
inline constexpr std::array<QVariant EventRecord::*, 7> EVENT_HIDDEN_FIELDS = {
    &EventRecord::marker_id,
    &EventRecord::event_kind,
    &EventRecord::event_timestamp_ms,
    &EventRecord::timer_seconds,
    &EventRecord::total_playing_seconds,
    &EventRecord::event_source,
    &EventRecord::external_id};

// True when a hidden field holds an integer or a floating-point number
// (booleans and texts do not count).
bool is_numeric_field(const QVariant &value);
// True when a hidden field holds an integer (not a boolean, not a double).
bool is_integer_field(const QVariant &value);

} // namespace corvane
