#pragma once

// The resource directory holds the optional icon and logo files: beside the
// executable when it runs from its build folder, <prefix>/share/corvane once
// installed, Contents/Resources inside a macOS application bundle.

#include <QPixmap>
#include <QString>

#include <optional>

namespace corvane {

QString resource_directory();
// The resource directory of an executable in `program_folder`: a bundle's
// Contents/Resources when the folder is a macOS bundle's Contents/MacOS, else
// ../share/corvane when that exists (an installed program), else the folder
// itself (a build folder).
QString resource_directory_for(const QString &program_folder);
QString resource_path(const QString &filename);
std::optional<QString> find_icon_path();
std::optional<QString> find_logo_path();

// The image at `path` with its fully transparent outer margins cut away; a
// null pixmap when the file cannot be read as an image.
QPixmap load_trimmed_pixmap(const QString &path);

// For tests: use another folder as the resource directory ("" restores).
void set_resource_directory_override(const QString &directory);

} // namespace corvane
