/*
 * Loads and stores the web view and OSC feedback settings as one NetworkSettings value. The
 * writers for a single group go through update_network_settings(), which reads the whole file,
 * replaces that group and writes everything again, so write_network_settings() is the one place
 * that sets the keys. Reading starts from the defaults of the structs and replaces them with what
 * the file holds.
 */
#include "base/network_settings.h"

#include "base/host_port.h"

#include "base/settings_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <functional>

namespace corvane {

namespace {

const QString WEB_ENABLED = QStringLiteral("web_view/enabled");
const QString WEB_PORT = QStringLiteral("web_view/port");
const QString WEB_ALL_INTERFACES = QStringLiteral("web_view/all_interfaces");
const QString WEB_ALLOWED_HOSTS = QStringLiteral("web_view/allowed_hosts");
const QString FEEDBACK_ENABLED = QStringLiteral("osc_feedback/enabled");
const QString FEEDBACK_TARGETS = QStringLiteral("osc_feedback/targets");
const QString FEEDBACK_HEARTBEAT = QStringLiteral("osc_feedback/heartbeat_ms");

int read_port(const QSettings &file, const QString &key, int fallback)
{
    // Port 0 counts as out of range, so it gives the fallback just as 65536 does.
    return read_settings_int(file, key, 1, 65535, fallback);
}

// Reads the whole file, lets change set one group, and writes it all back.
std::optional<QString> update_network_settings(const QString &path,
                                               const std::function<void(NetworkSettings &)> &change)
{
    // Keys the file lacks come back as defaults here and are then written out explicitly, so
    // saving one group also puts the other group's keys in the file.
    NetworkSettings settings = read_network_settings(path);
    change(settings);
    return write_network_settings(path, settings);
}

} // namespace

QString network_settings_path()
{
    // Qt returns an empty text when it can determine no such folder; without the fallback the path
    // would become "/settings.ini", at the root of the file system.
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
    settings.web_view.enabled = read_settings_bool(file, WEB_ENABLED, settings.web_view.enabled);
    settings.web_view.port = read_port(file, WEB_PORT, settings.web_view.port);
    settings.web_view.all_interfaces =
        read_settings_bool(file, WEB_ALL_INTERFACES, settings.web_view.all_interfaces);
    settings.web_view_allowed_hosts = read_settings_words(file, WEB_ALLOWED_HOSTS);
    settings.feedback.enabled =
        read_settings_bool(file, FEEDBACK_ENABLED, settings.feedback.enabled);
    // A value written by hand with "\n" in it holds several lines, as the
    // dialog shows it: each is a target line of its own.
    for (const QString &target : file.value(FEEDBACK_TARGETS).toStringList())
        settings.feedback.targets.append(target_lines(target));
    // The default already in the struct is passed as the fallback, so 50, below the minimum of
    // 100, leaves the heartbeat at 1000.
    settings.feedback.heartbeat_ms =
        read_settings_int(file, FEEDBACK_HEARTBEAT, MIN_HEARTBEAT_MS, MAX_HEARTBEAT_MS,
                          settings.feedback.heartbeat_ms);
    return settings;
}

std::optional<QString> write_network_settings(const QString &path, const NetworkSettings &settings)
{
    return write_settings_file(path, [&](QSettings &file) {
        file.setValue(WEB_ENABLED, settings.web_view.enabled);
        file.setValue(WEB_PORT, settings.web_view.port);
        file.setValue(WEB_ALL_INTERFACES, settings.web_view.all_interfaces);
        // The key is removed when there are no names, so the file holds it only while it lists
        // some.
        if (settings.web_view_allowed_hosts.isEmpty())
            file.remove(WEB_ALLOWED_HOSTS);
        else
            file.setValue(WEB_ALLOWED_HOSTS, settings.web_view_allowed_hosts);
        file.setValue(FEEDBACK_ENABLED, settings.feedback.enabled);
        file.setValue(FEEDBACK_TARGETS, settings.feedback.targets);
        file.setValue(FEEDBACK_HEARTBEAT, settings.feedback.heartbeat_ms);
    });
}

std::optional<QString> write_web_view_settings(const QString &path, const WebViewSettings &settings)
{
    // The allowed hosts lie outside WebViewSettings, so replacing the group keeps the names that
    // were read from the file.
    return update_network_settings(path,
                                   [&](NetworkSettings &network) { network.web_view = settings; });
}

std::optional<QString> write_feedback_settings(const QString &path,
                                               const FeedbackSettings &settings)
{
    // The whole group is replaced, heartbeat included. As no dialog field sets heartbeat_ms, a
    // caller has to pass on the value it read, or a pace set by hand in the file is overwritten.
    return update_network_settings(path,
                                   [&](NetworkSettings &network) { network.feedback = settings; });
}

} // namespace corvane
