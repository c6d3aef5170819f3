#include "base/tracking_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace corvane {

namespace {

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
    if (role == QStringLiteral("backup"))
        settings.role = TrackingRole::backup;
    settings.main = file.value(MAIN).toString().trimmed();
    const QString serve = file.value(SERVE).toString().trimmed().toLower();
    settings.serve = serve == QStringLiteral("true") || serve == QStringLiteral("1");
    bool ok = false;
    const int seconds = file.value(TAKEOVER).toString().trimmed().toInt(&ok);
    if (ok && seconds >= MIN_TAKEOVER_SECONDS && seconds <= MAX_TAKEOVER_SECONDS)
        settings.takeover_s = seconds;
    return settings;
}

std::optional<QString> write_tracking_settings(const QString &path,
                                               const TrackingSettings &settings)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create the folder %1").arg(folder);
    QSettings file(path, QSettings::IniFormat);
    file.setValue(ROLE, settings.role == TrackingRole::backup ? QStringLiteral("backup")
                                                              : QStringLiteral("main"));
    file.setValue(MAIN, settings.main);
    file.setValue(SERVE, settings.serve);
    file.setValue(TAKEOVER, settings.takeover_s);
    file.sync();
    if (file.status() == QSettings::NoError)
        return std::nullopt;
    return QStringLiteral("cannot write %1").arg(path);
}

} // namespace corvane
