#pragma once

// For the programs that link the window (its tests, the benchmarks, the
// screenshot program): a window whose web view listens on a free port of
// this machine only. Header only, like saved_state.h: the test support
// library itself stays below the window.

#include "app/mainwindow.h"
#include "app/parts.h"
#include "app/web_part.h"
#include "base/network_settings.h"
#include "base/web_view_status.h"
#include "support/osc_wire.h"
#include "web/web_view_server.h"

#include <QHostAddress>
#include <QTcpServer>

#include <optional>

namespace corvane::test {

// A TCP port on 127.0.0.1 that was free a moment ago.
inline quint16 free_tcp_port()
{
    return free_tcp_port_below_ephemeral();
}

// Writes the settings file so that the next window's web view is on, at
// `port` on 127.0.0.1; the reason when the file cannot be written.
inline std::optional<QString> write_web_view_settings(quint16 port)
{
    NetworkSettings settings;
    settings.web_view = WebViewSettings{true, port, false};
    return write_network_settings(network_settings_path(), settings);
}

inline bool web_view_running(const MainWindow &window)
{
    return web_part(window)->web_view &&
           web_part(window)->web_view->status().state == WebViewStatus::State::Running;
}

} // namespace corvane::test
