#include "base/network_settings.h"

#include "base/host_port.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace corvane {

namespace {

const QString WEB_ENABLED = QStringLiteral("web_view/enabled");
const QString WEB_PORT = QStringLiteral("web_view/port");
const QString WEB_ALL_INTERFACES = QStringLiteral("web_view/all_interfaces");
const QString FEEDBACK_ENABLED = QStringLiteral("osc_feedback/enabled");
const QString FEEDBACK_TARGETS = QStringLiteral("osc_feedback/targets");

bool read_bool(const QSettings &file, const QString &key, bool fallback)
{
    const QVariant value = file.value(key);
    if (!value.isValid())
        return fallback;
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

int read_port(const QSettings &file, const QString &key, int fallback)
{
    bool ok = false;
    const int port = file.value(key).toString().trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : fallback;
}

} // namespace

QString network_settings_path()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (folder.isEmpty())
        folder = QDir::currentPath();
    return folder + QStringLiteral("/settings.ini");
}

NetworkSettings read_network_settings(const QString &path)
{
    NetworkSettings settings;
    if (!QFileInfo::exists(path))
        return settings;
    const QSettings file(path, QSettings::IniFormat);
    settings.web_view.enabled = read_bool(file, WEB_ENABLED, settings.web_view.enabled);
    settings.web_view.port = read_port(file, WEB_PORT, settings.web_view.port);
    settings.web_view.all_interfaces =
        read_bool(file, WEB_ALL_INTERFACES, settings.web_view.all_interfaces);
    settings.feedback.enabled = read_bool(file, FEEDBACK_ENABLED, settings.feedback.enabled);
    // A value written by hand with "\n" in it holds several lines, as the
    // dialog shows it: each is a target line of its own.
    for (const QString &target : file.value(FEEDBACK_TARGETS).toStringList())
        settings.feedback.targets.append(target_lines(target));
    return settings;
}

std::optional<QString> write_network_settings(const QString &path, const NetworkSettings &settings)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create the folder %1").arg(folder);
    QSettings file(path, QSettings::IniFormat);
    file.setValue(WEB_ENABLED, settings.web_view.enabled);
    file.setValue(WEB_PORT, settings.web_view.port);
    file.setValue(WEB_ALL_INTERFACES, settings.web_view.all_interfaces);
    file.setValue(FEEDBACK_ENABLED, settings.feedback.enabled);
    file.setValue(FEEDBACK_TARGETS, settings.feedback.targets);
    file.sync();
    switch (file.status()) {
    case QSettings::NoError:
        return std::nullopt;
    case QSettings::AccessError:
        return QStringLiteral("cannot write %1").arg(path);
    case QSettings::FormatError:
        return QStringLiteral("%1 is not a settings file").arg(path);
    }
    return QStringLiteral("cannot write %1").arg(path);
}

} // namespace corvane
