#pragma once

// Feedback messages as the one-line text a peer's decoder makes of their
// datagrams ("/corvane/value/timer s 00:00:05"), so a test compares what
// goes on the wire. For the programs that link the OSC library.

#include "osc/feedback_messages.h"
#include "support/osc_peer.h"

#include <QStringList>

namespace corvane::test {

inline QStringList lines_of(const FeedbackMessages &messages)
{
    QStringList lines;
    for (const FeedbackMessage &message : messages)
        lines << osc_line(encode_feedback_message(message));
    return lines;
}

} // namespace corvane::test
