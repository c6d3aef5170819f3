/*
 * Names the folder for mail exports and deletes old exports from a given folder, judging files by
 * name pattern and modification time alone.
 */
#include "show/export_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace corvane {

namespace {

// The event log's exports, and the show reports and history exports made
// for mail.
const QStringList EXPORT_FILE_PATTERNS = {QStringLiteral("Corvane_EventLog_*.csv"),
                                          QStringLiteral("Corvane_ShowReport_*.pdf"),
                                          QStringLiteral("Corvane_History_*.csv")};

} // namespace

void prune_email_export_cache(const QString &folder, int max_age_days)
{
    // Widened before multiplying: 25 days are 2,160,000,000 ms, more than a 32-bit int holds.
    const qint64 cut_off_ms = QDateTime::currentMSecsSinceEpoch() -
                              static_cast<qint64>(max_age_days) * 24 * 60 * 60 * 1000;
    // Only files directly in the folder are listed, never subfolders, and the patterns match case
    // exactly. A folder that does not exist gives an empty list.
    QDir dir(folder, QString(), QDir::NoSort, QDir::Files | QDir::System | QDir::CaseSensitive);
    dir.setNameFilters(EXPORT_FILE_PATTERNS);
    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo &entry : entries) {
        const QDateTime modified = entry.lastModified();
        // A file whose age cannot be read is kept.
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
