/*
 * Writing goes through four steps in a fixed order, and the first that fails ends the call with
 * its step and a reason. The target takes on the new bytes only at commit(), unless the in-place
 * fallback is in use.
 */
#include "base/save_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace corvane {

std::optional<SaveFileFailure> save_file(const QString &path, const QByteArray &bytes,
                                         const SaveFileOptions &options)
{
    using Step = SaveFileFailure::Step;
    // A bare file name resolves to the working directory; mkpath() also succeeds when the folder
    // already exists.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return SaveFileFailure{Step::folder, folder};

    QSaveFile file(path);
    file.setDirectWriteFallback(options.write_in_place_when_folder_is_read_only);
    if (!file.open(QIODevice::WriteOnly))
        return SaveFileFailure{Step::open, file.errorString()};
    const qint64 written = file.write(bytes);
    // write() may only fill Qt's buffer and report full success, so flush() is needed to bring out
    // a disk error while the step is still known.
    if (written != bytes.size() || !file.flush()) {
        // A short write (a full disk, a file size limit) sets no error.
        const QString reason = file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("only %1 of %2 bytes could be written")
                                         .arg(written)
                                         .arg(bytes.size());
        file.cancelWriting();
        return SaveFileFailure{Step::write, reason};
    }
    if (!file.commit())
        return SaveFileFailure{Step::commit, file.errorString()};
    return std::nullopt;
}

} // namespace corvane
