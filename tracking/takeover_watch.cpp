/*
 * Turns the main's silence into a countdown to takeover, and words the banners about it. The
 * caller passes in the time on each call; what changes between calls is only the countdown's start
 * and a cancel, and hearing the main again clears both. The text functions keep nothing and go by
 * their arguments alone.
 */
#include "tracking/takeover_watch.h"

#include <QChar>

#include <algorithm>

namespace corvane {

TakeoverPhase TakeoverWatch::update(std::int64_t now_ms, std::optional<std::int64_t> last_heard_ms,
                                    bool had_show)
{
    // Without a show nothing counts as silence; with one, a main not heard at all does. With
    // _takeover_ms at 3000 and the main last heard at 10000, 12999 is still tracking and 13000 is
    // silent.
    const bool silent = had_show && (!last_heard_ms || now_ms - *last_heard_ms >= _takeover_ms);
    if (!silent) {
        _countdown_from.reset();
        _cancelled = false;
        return TakeoverPhase::tracking;
    }
    if (_cancelled)
        return TakeoverPhase::cancelled;
    // Runs from the first update that sees the silence, so calls that come late put the takeover
    // off rather than cut the countdown short.
    if (!_countdown_from)
        _countdown_from = now_ms;
    if (now_ms - *_countdown_from >= std::int64_t(TAKEOVER_COUNTDOWN_S) * 1000)
        return TakeoverPhase::take_over;
    return TakeoverPhase::countdown;
}

void TakeoverWatch::cancel()
{
    // Without a countdown this does nothing, so one cannot be cancelled ahead of its start.
    if (!_countdown_from)
        return;
    _countdown_from.reset();
    _cancelled = true;
}

int TakeoverWatch::seconds_left(std::int64_t now_ms) const
{
    if (!_countdown_from)
        return TAKEOVER_COUNTDOWN_S;
    const std::int64_t left =
        std::int64_t(TAKEOVER_COUNTDOWN_S) * 1000 - (now_ms - *_countdown_from);
    if (left <= 0)
        return 0;
    // Rounded up: 2001 ms left reads 3 and 1 ms reads 1, so 0 shows only once update() would give
    // take_over.
    return static_cast<int>((left + 999) / 1000);
}

QString tracking_banner_text(const QString &host, const QString &problem, TakeoverPhase phase,
                             std::int64_t silent_ms, int seconds_left)
{
    const QString head = QStringLiteral("TRACKING %1 %2 ").arg(host).arg(QChar(0x2022));
    switch (phase) {
    case TakeoverPhase::countdown:
    case TakeoverPhase::take_over:
        return head + QStringLiteral("main silent: TAKING OVER IN %1 s").arg(seconds_left);
    case TakeoverPhase::cancelled:
        return head + QStringLiteral("main silent: takeover cancelled");
    case TakeoverPhase::tracking:
        break;
    }
    if (!problem.isEmpty())
        return head + problem;
    // A heartbeat comes five times a second: a second without one is worth
    // saying.
    if (silent_ms >= 1000)
        return head + QStringLiteral("main silent for %1 s").arg(silent_ms / 1000);
    return head + QStringLiteral("link OK");
}

QString taken_over_banner_text(const QString &by, const QString &peer, const QString &time_of_day)
{
    const QString who = by.trimmed().isEmpty() || by.trimmed() == peer
                            ? peer
                            : QStringLiteral("%1 (%2)").arg(by.trimmed(), peer);
    return QStringLiteral("TAKEN OVER by %1 at %2 %3 this Corvane no longer acts on the show")
        .arg(who, time_of_day)
        .arg(QChar(0x2022));
}

QString takeover_clock_note(std::int64_t wall_offset_ms)
{
    if (wall_offset_ms >= -1000 && wall_offset_ms <= 1000)
        return QString();
    // Beyond a year the figure says nothing more.
    const std::int64_t limit = std::int64_t(366) * 24 * 3600 * 1000;
    // Clamped before the sign is dropped, since the lowest 64-bit value has no positive
    // counterpart.
    const std::int64_t clamped = std::clamp(wall_offset_ms, -limit, limit);
    const std::int64_t apart = clamped < 0 ? -clamped : clamped;
    // 75500 ms gives 75 whole seconds and reads "1 min 15 s" behind; -1500 ms has no whole minute
    // and reads "1.5 s" ahead of.
    const std::int64_t seconds = apart / 1000;
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = seconds % 3600 / 60;
    QString amount;
    if (hours > 0)
        amount = QStringLiteral("%1 h %2 min").arg(hours).arg(minutes);
    else if (minutes > 0)
        amount = QStringLiteral("%1 min %2 s").arg(minutes).arg(seconds % 60);
    else
        amount = QStringLiteral("%1 s").arg(static_cast<double>(apart) / 1000.0, 0, 'f', 1);
    return QStringLiteral(" (this machine's clock is %1 %2 the main's; times are the main's)")
        .arg(amount, wall_offset_ms > 0 ? QStringLiteral("behind") : QStringLiteral("ahead of"));
}

} // namespace corvane
