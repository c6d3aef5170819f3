/*
 * Adds up how the clock was checked during a performance and words the result as one line. begin()
 * has to come before the first note(), or the unchecked time would be counted from instant 0. Each
 * note() closes the stretch since the previous check, judging it by what that earlier check found,
 * and then takes over the new result. record() adds the stretch still open to a copy, so reading
 * it leaves the running sum as it was.
 */
#include "show/clock_record.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace corvane {

void ClockRecorder::begin(std::int64_t at_ms, const QString &servers, int interval_s)
{
    _record = KeptClockRecord{};
    _record.servers = servers;
    _record.interval_s = interval_s;
    _since_ms = at_ms;
    _unchecked_since = true;
    // The clock stands as the last check found it until the next one.
    if (_last) {
        apply(*_last);
        _unchecked_since = !counts_as_checked(*_last);
    }
}

namespace {

bool server_answered(const ClockCheckNote &check)
{
    // A server name without a finite offset counts as no answer, which keeps NaN and infinity out
    // of the maximum in apply().
    return !check.server.isEmpty() && check.offset_ms && std::isfinite(*check.offset_ms);
}

} // namespace

bool ClockRecorder::counts_as_checked(const ClockCheckNote &check)
{
    return server_answered(check) || check.system_synchronised;
}

void ClockRecorder::note(const ClockCheckNote &check)
{
    // The stretch belongs to the state before this check: begun at 0 with no earlier check, a note
    // at 60000 adds 60000 ms even if it finds the clock good.
    if (_unchecked_since && check.at_ms > _since_ms)
        _record.unchecked_ms += check.at_ms - _since_ms;
    // Never moves back, so a check stamped earlier than the last one cannot make time count twice.
    _since_ms = std::max(_since_ms, check.at_ms);
    apply(check);
    _unchecked_since = !counts_as_checked(check);
    _last = check;
}

void ClockRecorder::apply(const ClockCheckNote &check)
{
    if (server_answered(check)) {
        ++_record.server_checks;
        if (!_record.answered.contains(check.server))
            _record.answered << check.server;
        const double magnitude = std::abs(*check.offset_ms);
        _record.max_abs_offset_ms = std::max(_record.max_abs_offset_ms.value_or(0.0), magnitude);
    } else if (check.system_synchronised) {
        // Reached only when no server answered; clock_record_line() relies on that for its "else
        // the system said" wording.
        ++_record.system_checks;
    }
}

KeptClockRecord ClockRecorder::record(std::int64_t now_ms) const
{
    KeptClockRecord record = _record;
    if (_unchecked_since && now_ms > _since_ms)
        record.unchecked_ms += now_ms - _since_ms;
    return record;
}

QString clock_bound_text(double ms)
{
    const double magnitude = std::isfinite(ms) ? std::abs(ms) : 0.0;
    // The limits sit where rounding would spill over: 999.2 is held at "±999 ms", 999.5 becomes
    // "±1.0 s", and 99950 becomes "±100 s" instead of "±100.0 s".
    if (magnitude < 999.5) {
        const auto whole = std::max<long long>(1, static_cast<long long>(std::ceil(magnitude)));
        return QStringLiteral("±%1 ms").arg(std::min<long long>(whole, 999));
    }
    if (magnitude < 99950.0)
        return QStringLiteral("±%1 s").arg(magnitude / 1000.0, 0, 'f', 1);
    return QStringLiteral("±%1 s").arg(std::llround(std::min(magnitude / 1000.0, 1e15)));
}

QString unchecked_length_text(std::int64_t ms)
{
    // Part seconds are dropped here, and seconds too from an hour on: 3905000 ms gives "1 h 5
    // min".
    const std::int64_t seconds = std::max<std::int64_t>(0, ms) / 1000;
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = seconds % 3600 / 60;
    const std::int64_t rest = seconds % 60;
    if (hours > 0)
        return minutes > 0 ? QStringLiteral("%1 h %2 min").arg(hours).arg(minutes)
                           : QStringLiteral("%1 h").arg(hours);
    if (minutes > 0)
        return rest > 0 ? QStringLiteral("%1 min %2 s").arg(minutes).arg(rest)
                        : QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 s").arg(rest);
}

QString clock_record_line(const KeptClockRecord &record)
{
    // Less than a second would read "unchecked for 0 s", so it is left out of the line.
    const bool unchecked = record.unchecked_ms >= 1000;
    const QString unchecked_part =
        QStringLiteral("unchecked for %1").arg(unchecked_length_text(record.unchecked_ms));
    if (!record.answered.isEmpty() && record.max_abs_offset_ms) {
        QString line = QStringLiteral("Clock checked against %1 every %2 s; within %3")
                           .arg(record.answered.join(QStringLiteral(", ")))
                           .arg(record.interval_s)
                           .arg(clock_bound_text(*record.max_abs_offset_ms));
        if (unchecked)
            return line + QStringLiteral(" when checked; ") + unchecked_part;
        if (record.system_checks > 0)
            return line + QStringLiteral(" when a server answered; else the system said it "
                                         "was synchronised");
        return line + QStringLiteral(" throughout");
    }
    if (record.system_checks > 0) {
        QString line = QStringLiteral(
            "Clock not checked against a time server; the system said it was synchronised");
        return unchecked ? line + QStringLiteral("; ") + unchecked_part : line;
    }
    return unchecked ? QStringLiteral("Clock ") + unchecked_part
                     : QStringLiteral("Clock unchecked");
}

} // namespace corvane
