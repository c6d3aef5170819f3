#pragma once

// The one way files are written: an atomic replace on QSaveFile.

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvane {

struct SaveFileFailure
{
    // Where writing stopped: creating the missing folder, opening the
    // temporary file, writing and flushing the bytes, or renaming the
    // temporary file over the target.
    enum class Step { folder, open, write, commit };

    Step step;
    // The system's description of the failure; for Step::folder the folder
    // that could not be created.
    QString reason;
};

struct SaveFileOptions
{
    // Where the folder allows no new file but the target itself is writable,
    // write it in place (no longer atomic) rather than fail.
    bool write_in_place_when_folder_is_read_only = false;
};

// Replaces the file at `path` with `bytes`: creates a missing folder, writes a
// temporary file beside the target, flushes it and renames it over the
// target, so the previous file stays whole when anything fails or the
// process dies, and no temporary file is left behind. None on success.
std::optional<SaveFileFailure> save_file(const QString &path, const QByteArray &bytes,
                                         const SaveFileOptions &options = {});

} // namespace corvane
