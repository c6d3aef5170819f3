#include "show/csv_export.h"

#include "show/clock_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace corvane {

namespace {

const QString EXPORT_FILE_PATTERN = QStringLiteral("Corvane_EventLog_*.csv");

void append_line(QString &text, const QStringList &fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += csv_field(fields[i]);
    }
    text += QLatin1String("\r\n");
}

QString described(const QString &what, const QString &path, const QString &reason)
{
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
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray event_log_csv(const EventRecords &rows, std::int64_t total_running_seconds,
                         std::int64_t total_playing_seconds)
{
    QString text;
    append_line(text, {QStringLiteral("Event"), QStringLiteral("Clock Time"),
                       QStringLiteral("Timer Time"), QStringLiteral("Source")});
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
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("Could not create the folder %1.")
            .arg(QDir::toNativeSeparators(folder));

    // Written beside the target and renamed over it, so a failed export never
    // leaves a torn file or destroys the one it was meant to replace. Where
    // the folder allows no new file but the file itself is writable, it is
    // written in place.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return described(QStringLiteral("Could not open"), path, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return described(QStringLiteral("Could not write"), path, reason);
    }
    if (!file.commit())
        return described(QStringLiteral("Could not write"), path, file.errorString());
    return std::nullopt;
}

QString export_file_name(const QDateTime &local_now)
{
    return QStringLiteral("Corvane_EventLog_") +
           local_now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
           QStringLiteral(".csv");
}

QString export_mail_subject(const QDateTime &local_now)
{
    return QStringLiteral("Corvane Event Log - ") +
           local_now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString with_csv_suffix(const QString &chosen_path)
{
    if (chosen_path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return chosen_path;
    return chosen_path + QStringLiteral(".csv");
}

void prune_email_export_cache(const QString &folder, int max_age_days)
{
    const qint64 cut_off_ms = QDateTime::currentMSecsSinceEpoch() -
                              static_cast<qint64>(max_age_days) * 24 * 60 * 60 * 1000;
    const QDir dir(folder, EXPORT_FILE_PATTERN, QDir::NoSort,
                   QDir::Files | QDir::System | QDir::CaseSensitive);
    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo &entry : entries) {
        const QDateTime modified = entry.lastModified();
        if (!modified.isValid())
            continue;
        if (modified.toMSecsSinceEpoch() < cut_off_ms)
            QFile::remove(entry.absoluteFilePath());
    }
}

QString email_export_cache_folder(const QString &state_folder)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString base = cache.isEmpty() ? state_folder : cache;
    return QDir(base).filePath(QStringLiteral("Email Exports"));
}

} // namespace corvane
