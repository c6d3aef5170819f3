/*
 * Builds the event log's CSV as bytes in memory and, as a separate step, saves such bytes to a
 * file. event_log_csv sends each field through csv_field by way of append_line and encodes the
 * finished text once. write_event_log_csv_file leaves the writing to save_file and turns a failure
 * into a sentence for the user. The two name helpers only work on text and touch no file.
 */
#include "show/csv_export.h"

#include "base/save_file.h"
#include "show/clock_text.h"

#include <QDir>

namespace corvane {

namespace {

void append_line(QString &text, const QStringList &fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        // An empty field still gets its comma, which keeps the total rows at four columns like the
        // others.
        if (i > 0)
            text += QLatin1Char(',');
        text += csv_field(fields[i]);
    }
    text += QLatin1String("\r\n");
}

QString described(const QString &what, const QString &path, const QString &reason)
{
    // One arg call fills all three places in a single pass, so a "%3" inside a path is not taken
    // for a place to fill.
    return QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), reason);
}

} // namespace

QString csv_field(const QString &text)
{
    const bool needs_quotes = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                              text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
    if (!needs_quotes)
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer ones are added, or those would be doubled too: 5"
    // gap becomes "5"" gap".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray event_log_csv(const EventRecords &rows, std::int64_t total_running_seconds,
                         std::int64_t total_playing_seconds)
{
    QString text;
    append_line(text, {QStringLiteral("Event"), QStringLiteral("Clock Time"),
                       QStringLiteral("Timer Time"), QStringLiteral("Source")});
    // A row without an Event cell exports an empty first field, whatever its event text holds.
    for (const EventRecord &row : rows)
        append_line(text, {row.has_event_cell ? row.event : QString(), row.clock_time,
                           row.timer_time, row.source});
    text += QLatin1String("\r\n");
    append_line(text, {QStringLiteral("Total Running Time"), QString(),
                       format_elapsed(static_cast<double>(total_running_seconds)), QString()});
    append_line(text, {QStringLiteral("Total Playing Time"), QString(),
                       format_elapsed(static_cast<double>(total_playing_seconds)), QString()});
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

std::optional<QString> write_event_log_csv_file(const QString &path, const QByteArray &bytes)
{
    if (path.isEmpty())
        return QStringLiteral("No file name was given.");
    // Written beside the target and renamed over it, so a failed export never
    // leaves a torn file or destroys the one it was meant to replace. Where
    // the folder allows no new file but the file itself is writable, it is
    // written in place.
    const auto failure = save_file(path, bytes, {.write_in_place_when_folder_is_read_only = true});
    // An empty result from save_file means success; a value describes the failure.
    if (!failure)
        return std::nullopt;
    switch (failure->step) {
    case SaveFileFailure::Step::folder:
        // For this step the reason is used as the folder's path, not as an error text, so the
        // message names the folder instead of the target.
        return QStringLiteral("Could not create the folder %1.")
            .arg(QDir::toNativeSeparators(failure->reason));
    case SaveFileFailure::Step::open:
        return described(QStringLiteral("Could not open"), path, failure->reason);
    case SaveFileFailure::Step::write:
    case SaveFileFailure::Step::commit:
        break;
    }
    return described(QStringLiteral("Could not write"), path, failure->reason);
}

QString export_file_name(const QDateTime &local_now)
{
    // Hyphens separate the time because Windows allows no colon in a file name. Prefix and suffix
    // have to keep matching the event log pattern in show/export_cache.cpp, or pruning would pass
    // these files by.
    return QStringLiteral("Corvane_EventLog_") +
           local_now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
           QStringLiteral(".csv");
}

QString with_csv_suffix(const QString &chosen_path)
{
    // "LOG.CSV" stays as it is, while "log.txt" becomes "log.txt.csv".
    if (chosen_path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return chosen_path;
    return chosen_path + QStringLiteral(".csv");
}

} // namespace corvane
