#pragma once

// Where the web view stands, as the window and the preferences dialog show
// it. No widgets here.

#include <QString>

namespace corvane {

struct WebViewStatus
{
    enum class State {
        Off,      // not enabled
        Starting, // asked to listen, no answer yet
        Running,  // listening
        Failed,   // could not listen (error says why)
    };
    State state = State::Off;
    // The port it listens on (Running) or was asked for.
    int port = 0;
    bool all_interfaces = true;
    // The address a viewer opens ("http://192.168.1.20:53080/"), while running.
    QString address;
    // Why it could not start, in plain words (Failed).
    QString error;

    bool operator==(const WebViewStatus &) const = default;
};

} // namespace corvane
