#pragma once

// The settings that the preferences dialog edits and the state file keeps,
// and the default ports. No widgets here.

#include <QString>
#include <QStringList>

namespace corvane {

inline constexpr int DEFAULT_OSC_PORT = 53001;
inline constexpr int DEFAULT_QLAB_PORT = 53000;

// The eight integration settings with their defaults.
struct IntegrationSettings
{
    bool qlab_enabled = false;
    bool eos_enabled = false;
    bool auto_markers_running_only = true;
    QString qlab_ip = QStringLiteral("127.0.0.1");
    int qlab_port = DEFAULT_QLAB_PORT;
    QString eos_ip;
    bool eos_include_cue_list = false;
    QStringList email_distribution;

    bool operator==(const IntegrationSettings &) const = default;
};

} // namespace corvane
