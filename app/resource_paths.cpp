/*
 * Finds the folder that holds the program's pictures and loads them from there. An override wins;
 * otherwise the folder of the executable is tried against the known layouts, and the icon and logo
 * lookups build their paths on the result. Nothing is cached, so a changed override counts from
 * the next lookup on. Pictures can also be loaded with their transparent border cut away.
 */
#include "app/resource_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>

namespace corvane {

namespace {

QString &override_directory()
{
    // Made on first use, so it is ready even when called while other static objects are being set
    // up.
    static QString directory;
    return directory;
}

} // namespace

void set_resource_directory_override(const QString &directory)
{
    override_directory() = directory;
}

QString resource_directory()
{
    if (!override_directory().isEmpty())
        return override_directory();
    // applicationDirPath() resolves symbolic links to the executable.
    return resource_directory_for(
        QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath());
}

// Tries the layouts in turn and takes the first folder that exists. The program's own folder is
// the last resort and is returned unchecked.
QString resource_directory_for(const QString &program_folder)
{
    const QDir program_dir(program_folder);
    // A macOS application bundle: <name>.app/Contents/MacOS/<executable>,
    // with the resources in <name>.app/Contents/Resources.
    const QString contents = QDir::cleanPath(program_dir.absoluteFilePath(QStringLiteral("..")));
    if (program_dir.dirName() == QLatin1String("MacOS") &&
        QFileInfo(contents).fileName() == QLatin1String("Contents")) {
        const QString bundled = contents + QStringLiteral("/Resources");
        if (QFileInfo(bundled).isDir())
            return bundled;
    }
    // A program in /usr/bin gives /usr/bin/../share/corvane, cleaned to /usr/share/corvane.
    const QString installed = program_dir.absoluteFilePath(QStringLiteral("../share/corvane"));
    if (QFileInfo(installed).isDir())
        return QDir::cleanPath(installed);
#ifdef CORVANE_DATA_DIR
    const QString configured = QStringLiteral(CORVANE_DATA_DIR);
    // An icon.png beside the program outranks the folder set at build time.
    if (!program_dir.exists(QStringLiteral("icon.png")) && QFileInfo(configured).isDir())
        return configured;
#endif
    return program_dir.absolutePath();
}

QString resource_path(const QString &filename)
{
    return QDir(resource_directory()).filePath(filename);
}

std::optional<QString> find_icon_path()
{
    const QString path = resource_path(QStringLiteral("icon.png"));
    if (QFileInfo::exists(path))
        return path;
    return std::nullopt;
}

std::optional<QString> find_logo_path()
{
    for (const QString &name : {QStringLiteral("logo.png"), QStringLiteral("logo.pgn")}) {
        const QString path = resource_path(name);
        if (QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

// Cuts the picture to the smallest rectangle holding every pixel that is not fully transparent. A
// file that cannot be read gives a null pixmap.
QPixmap load_trimmed_pixmap(const QString &path)
{
    QImage image(path);
    if (image.isNull())
        return QPixmap();
    // The scan below reads each line as QRgb values, which needs this 32-bit format.
    image = image.convertToFormat(QImage::Format_ARGB32);
    // The bounds start inside out, so the first visible pixel sets all four; with none, right
    // stays -1 and the whole picture is returned.
    int left = image.width();
    int right = -1;
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < left || bottom < top)
        return QPixmap::fromImage(image);
    // Both edges are inclusive, hence the + 1: left 3 and right 10 make a width of 8.
    return QPixmap::fromImage(image.copy(left, top, right - left + 1, bottom - top + 1));
}

} // namespace corvane
