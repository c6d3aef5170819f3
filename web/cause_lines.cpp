/*
 * Limits repeated console lines by keeping, for each cause, when its last line was printed and how
 * many reports have been swallowed since.
 */
#include "web/cause_lines.h"

#include "base/console.h"

namespace corvane {

CauseLines::CauseLines(std::function<qint64()> now_ms, qint64 quiet_ms)
    : _now_ms(std::move(now_ms)), _quiet_ms(quiet_ms)
{
}

void CauseLines::report(const QString &cause, const QString &line)
{
    const qint64 now = _now_ms();
    const auto it = _seen.find(cause);
    if (it != _seen.end() && now - it->printed_ms < _quiet_ms) {
        ++it->since;
        return;
    }
    // A first report and one with nothing swallowed both print the bare line.
    const int since = it == _seen.end() ? 0 : it->since;
    print_line(
        since == 0
            ? line
            : QStringLiteral("%1 (%2 more since the last line about it)").arg(line).arg(since));
    _seen.insert(cause, Seen{now, 0});
}

} // namespace corvane
