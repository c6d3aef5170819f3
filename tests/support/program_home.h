#pragma once

// A home of its own for a Corvane program started as a child process, so two
// of them (a main and its backup) keep apart state and settings files.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <utility>

namespace corvane::test {

// Makes HOME and the XDG data, cache, config and runtime folders under
// `root` (the runtime folder private, as XDG asks) and returns this process's
// environment with them pointed there.
inline QProcessEnvironment program_home_environment(const QString &root)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, sub] : {std::pair{"HOME", "home"},
                                    {"XDG_DATA_HOME", "data"},
                                    {"XDG_CACHE_HOME", "cache"},
                                    {"XDG_CONFIG_HOME", "config"},
                                    {"XDG_RUNTIME_DIR", "runtime"}}) {
        const QString path = root + QLatin1Char('/') + QLatin1String(sub);
        QDir().mkpath(path);
        environment.insert(QString::fromLatin1(name), path);
    }
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return environment;
}

// The state file and the settings file of a program in the home at `root`.
inline QString program_state_path(const QString &root)
{
    return root + QStringLiteral("/data/Hollinfold/Corvane/state.json");
}

inline QString program_settings_path(const QString &root)
{
    return root + QStringLiteral("/config/Hollinfold/Corvane/settings.ini");
}

} // namespace corvane::test
