/*
 * Maps the tracking settings to four keys of an INI file and back. Reading starts from the
 * struct's defaults and replaces what the file gives validly; writing stores all four through
 * write_settings_file().
 */
#include "base/tracking_settings.h"

#include "base/settings_file.h"

#include <QFileInfo>
#include <QSettings>

namespace corvane {

namespace {

// Reader and writer share these names; the part before the slash becomes the INI section.
const QString ROLE = QStringLiteral("tracking/role");
const QString MAIN = QStringLiteral("tracking/main");
const QString SERVE = QStringLiteral("tracking/serve");
const QString TAKEOVER = QStringLiteral("tracking/takeover_s");

} // namespace

TrackingSettings read_tracking_settings(const QString &path)
{
    TrackingSettings settings;
    if (!QFileInfo::exists(path))
        return settings;
    const QSettings file(path, QSettings::IniFormat);
    const QString role = file.value(ROLE).toString().trimmed().toLower();
    // Only "backup" in any case changes the role; a misspelt word leaves it main.
    if (role == QStringLiteral("backup"))
        settings.role = TrackingRole::backup;
    // Not checked here; a missing key gives an empty string, the same as the default.
    settings.main = file.value(MAIN).toString().trimmed();
    settings.serve = read_settings_bool(file, SERVE, settings.serve);
    // An out-of-range 90 gives the default 3, not the maximum 60.
    settings.takeover_s = read_settings_int(file, TAKEOVER, MIN_TAKEOVER_SECONDS,
                                            MAX_TAKEOVER_SECONDS, settings.takeover_s);
    return settings;
}

std::optional<QString> write_tracking_settings(const QString &path,
                                               const TrackingSettings &settings)
{
    // Capturing by reference is fine: the callback runs before write_settings_file() returns.
    return write_settings_file(path, [&](QSettings &file) {
        file.setValue(ROLE, settings.role == TrackingRole::backup ? QStringLiteral("backup")
                                                                  : QStringLiteral("main"));
        file.setValue(MAIN, settings.main);
        file.setValue(SERVE, settings.serve);
        file.setValue(TAKEOVER, settings.takeover_s);
    });
}

} // namespace corvane
