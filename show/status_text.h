#pragma once

// The texts of the control strip's two status lines. No widgets here.

#include "show/cue_rules.h"

#include <QString>

#include <optional>

namespace corvane {

// What the OSC status line shows of the receiver.
struct ReceiverStatus
{
    int port = 0;
    bool armed = false;
    bool alive = false; // the receive loop runs
    qint64 rx_count = 0;
    std::optional<double> last_rx_epoch; // wall-clock seconds of the latest message
    qint64 error_count = 0;
    QString last_error;
    // Messages and commands over a sender's rate limit, dropped.
    qint64 rate_limited = 0;
};

// A status line's text and tooltip; no tooltip: the one shown stays.
struct StatusLine
{
    QString text;
    std::optional<QString> tooltip;
};

// "UDP <port> • LISTENING|DISARMED • RX <n> • <hh:mm:ss>" while the receiver
// runs, then " • LIMITED <n>" once a sender went over its rate limit, with
// the last packet, the error count and that count in the tooltip; otherwise
// "UDP <port> • RECEIVER STOPPED • RX <n>" with the last error, if any, as
// the tooltip.
StatusLine osc_status_line(const ReceiverStatus &status);

// How the QLab subscription stands.
enum class QLabLink { Waiting, Active, Error };

struct CueInputsStatus
{
    bool qlab_enabled = false;
    QLabLink qlab = QLabLink::Waiting;
    bool eos_enabled = false;
    bool eos_heard = false; // a cue-fire came from the console since it was set up
    bool running_only = true;
};

// "CUE INPUTS • OFF", or the inputs that are on with their state, then
// " • RUNNING ONLY", the count of cue markers and the latest one.
QString cue_status_text(const CueInputsStatus &inputs, const CueDiagnostics &cues);

} // namespace corvane
