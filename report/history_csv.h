#pragma once

// The whole show history as one CSV file, by the export's rules (UTF-8 with
// its byte-order mark, a field quoted only when it holds a comma, a double
// quote, CR or LF, every line ending in CR LF): a header, then one line per
// kept performance, oldest first, with its date, curtain, lateness, counts,
// totals and the length of each act and interval by number.

#include "show/history_overview.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace corvane {

QByteArray history_csv(const HistoryOverview &overview);

// "Corvane_History_yyyy-MM-dd_HH-mm-ss.csv" for the local time given.
QString history_csv_file_name(const QDateTime &local_now);

} // namespace corvane
