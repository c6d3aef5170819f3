#pragma once

// Where the state file lives and how it is written: an atomic replace, and a
// copy of an unreadable file kept aside before it is overwritten.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace corvane {

// "state.json" in the application data folder, which is created (with every
// missing parent) on each call; in the working folder when Qt reports no
// writable data location.
QString state_file_path();

struct StateFileLocation
{
    QString path;                        // as state_file_path() gives it
    std::optional<QString> folder_error; // why its folder could not be created
};

// state_file_path(), and whether its folder exists now.
StateFileLocation state_file_location();

// "state.json" in the folder "Ostrival" beside the application data folder.
// Only ever read: nothing here creates, writes or moves it.
QString legacy_state_file_path();

// Replaces the file at `path` with `bytes` atomically: a temporary file beside
// it is written, flushed to disk and renamed over it, so the old file stays
// whole when anything fails or the process dies. Creates a missing folder.
// Returns the failure's description, none on success.
std::optional<QString> write_state_file(const QString &path, const QByteArray &bytes);

// Copies an unreadable state file to "<name>.unreadable-<yyyyMMdd-HHmmss>"
// beside it, stamped with `local_now`; when that name exists, "-2", "-3", ...
// follow it, so an earlier copy is never overwritten. Returns the copy's path,
// or an empty text when nothing could be copied.
QString keep_unreadable_aside(const QString &path, const QDateTime &local_now);

} // namespace corvane
