#pragma once

// The web view's console lines about what it turns away: one line per
// cause, not one per connection. A cause's line is printed the first time it
// happens; while it goes on, again at most once a minute, saying how many
// times it happened since.

#include "base/clocks.h"

#include <QHash>
#include <QString>

#include <functional>

namespace corvane {

class CauseLines
{
public:
    // `now_ms` is a monotonic clock in milliseconds (tests pass their own).
    explicit CauseLines(std::function<qint64()> now_ms = steady_ms, qint64 quiet_ms = 60000);

    // Prints `line` (about `cause`) unless a line about it was printed less
    // than the quiet time ago; then it is only counted.
    void report(const QString &cause, const QString &line);

private:
    struct Seen
    {
        qint64 printed_ms = 0;
        int since = 0; // times counted without a line since then
    };

    std::function<qint64()> _now_ms;
    qint64 _quiet_ms;
    QHash<QString, Seen> _seen;
};

} // namespace corvane
