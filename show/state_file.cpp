#include "show/state_file.h"

#include "base/save_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace corvane {

namespace {

const QString &state_file_name()
{
    static const QString name = QStringLiteral("state.json");
    return name;
}

QString data_folder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return folder.isEmpty() ? QDir::currentPath() : folder;
}

// Creates `folder` with every missing parent; the failure's description when
// it cannot be (a regular file stands in its place, no permission).
std::optional<QString> make_folder(const QString &folder)
{
    if (QDir().mkpath(folder))
        return std::nullopt;
    return QStringLiteral("cannot create the folder %1").arg(folder);
}

} // namespace

StateFileLocation state_file_location()
{
    const QString folder = data_folder();
    return {folder + QLatin1Char('/') + state_file_name(), make_folder(folder)};
}

QString state_file_path()
{
    // Saving reports a missing folder itself, loading asks for the location.
    return state_file_location().path;
}

QString legacy_state_file_path()
{
    const QFileInfo folder(data_folder());
    return folder.absolutePath() + QStringLiteral("/Ostrival/") + state_file_name();
}

std::optional<QString> write_state_file(const QString &path, const QByteArray &bytes)
{
    const auto failure = save_file(path, bytes);
    if (!failure)
        return std::nullopt;
    if (failure->step == SaveFileFailure::Step::folder)
        return QStringLiteral("cannot create the folder %1").arg(failure->reason);
    return failure->reason;
}

QString keep_unreadable_aside(const QString &path, const QDateTime &local_now)
{
    const QDateTime stamp_time = local_now.isValid() ? local_now : QDateTime::currentDateTime();
    const QString base = path + QStringLiteral(".unreadable-") +
                         stamp_time.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (!QFileInfo(path).isFile())
        return {};
    // QFile::copy never replaces an existing file, so a name that exists is
    // skipped rather than overwritten.
    constexpr int attempts = 1000;
    for (int n = 1; n <= attempts; ++n) {
        const QString candidate = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(candidate))
            continue;
        if (QFile::copy(path, candidate))
            return candidate;
        if (!QFileInfo::exists(candidate))
            return {};
    }
    return {};
}

} // namespace corvane
