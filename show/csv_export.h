#pragma once

// The event log's CSV export without widgets: the file's exact bytes, writing
// them, and the export file's name.

#include "show/event_record.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

// One CSV field: enclosed in double quotes only when it holds a comma, a
// double quote, a carriage return or a line feed; inner double quotes doubled.
QString csv_field(const QString &text);

// The whole file: UTF-8 byte-order mark, header, one line per row from its
// visible texts, an empty line, then the running and playing totals as clock
// texts. Every line ends with CR LF.
QByteArray event_log_csv(const EventRecords &rows, std::int64_t total_running_seconds,
                         std::int64_t total_playing_seconds);

// Writes the bytes to the path, creating missing parent folders and replacing
// an existing file. None on success, else a description of the failure.
std::optional<QString> write_event_log_csv_file(const QString &path, const QByteArray &bytes);

// "Corvane_EventLog_yyyy-MM-dd_HH-mm-ss.csv" for the local time given.
QString export_file_name(const QDateTime &local_now);

// The chosen path with ".csv" appended unless it already ends in ".csv" in
// any case.
QString with_csv_suffix(const QString &chosen_path);

} // namespace corvane
