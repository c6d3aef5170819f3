#pragma once

// The JSON form of a kept performance, for the pending folder: a file that
// stands for a performance the database could not take, read back exactly
// (every hidden field with its type; an unset field is a missing member).
// And the same encoding for a single hidden field whose type the database
// has no column form for.

#include "show/kept_performance.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace corvane {

// The file's text: a JSON object with the performance's values and its rows.
QByteArray performance_file_text(const KeptPerformance &performance);

struct PerformanceFileRead
{
    std::optional<KeptPerformance> performance;
    QString error; // why the text is not a performance, when it is not
};
PerformanceFileRead read_performance_file(const QByteArray &bytes);

// A performance's details as the JSON text the database keeps them in, and
// back (unknown or mistyped members are left at their defaults; text that
// is no JSON object gives empty details).
QByteArray performance_details_json(const PerformanceDetails &details);
PerformanceDetails performance_details_from_json(const QByteArray &json);

// The plan and the clock record kept with a performance as the JSON text the
// database keeps them in, and back: none for text that is no such object
// (segments that cannot be read are left out; a curfew "HH:mm", none when
// absent or unreadable).
QByteArray kept_plan_json(const KeptPlan &plan);
std::optional<KeptPlan> kept_plan_from_json(const QByteArray &json);
QByteArray kept_clock_json(const KeptClockRecord &record);
std::optional<KeptClockRecord> kept_clock_from_json(const QByteArray &json);

// A hidden field's value as JSON text, and back: null for nullptr, true and
// false, integers (signed and unsigned 64-bit), floating point, texts,
// arrays and objects, as a loaded state file gives them.
QByteArray hidden_value_json(const QVariant &value);
QVariant hidden_value_from_json(const QByteArray &json);

} // namespace corvane
