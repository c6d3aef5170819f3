#pragma once

// A plan read from a CSV file of three columns: the segment's name, "act"
// or "interval", and its planned length ("65:00" or "1:05:00"). A first
// line that reads as neither (a header such as "Name,Kind,Length") is
// skipped, blank lines too; fields are quoted as the log's CSV export quotes
// them (in double quotes, inner ones doubled). A line that cannot be read
// is named by its number, and then nothing of the file is taken. No widgets
// here.

#include "plan/show_plan.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace corvane {

// The largest CSV file read: a plan is a few lines, so anything past this
// is not one.
inline constexpr qint64 MAX_PLAN_CSV_BYTES = 256 * 1024;

struct PlanCsvReading
{
    // The segments in file order; empty when there is an error.
    std::vector<PlanSegment> segments;
    // "line 3: the length \"1:5\" is not mm:ss or h:mm:ss"; none when read.
    std::optional<QString> error;
    // The line the error names (from 1); 0 for none, or for an error of the
    // whole file.
    int error_line = 0;
};

// The CSV text (UTF-8, an optional byte-order mark, LF or CR LF lines).
PlanCsvReading parse_plan_csv(const QByteArray &bytes);

// Reads the file at `path` and parses it; a file that cannot be opened or is
// larger than MAX_PLAN_CSV_BYTES is an error of the whole file.
PlanCsvReading read_plan_csv_file(const QString &path);

} // namespace corvane
