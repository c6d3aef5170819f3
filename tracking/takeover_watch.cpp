/*
 * Turns the time since the main was last heard into a takeover phase, and words the banner for it.
 * The caller polls update, which keeps the countdown's start and the cancelled mark between calls;
 * hearing the main clears both. The times passed in must come from one clock.
 */
#include "tracking/takeover_watch.h"

#include <QChar>

namespace corvane {

TakeoverPhase TakeoverWatch::update(std::int64_t now_ms, std::optional<std::int64_t> last_heard_ms,
                                    bool had_show)
{
    // With a show but no last-heard time, the main counts as silent at once.
    const bool silent = had_show && (!last_heard_ms || now_ms - *last_heard_ms >= _takeover_ms);
    if (!silent) {
        _countdown_from.reset();
        _cancelled = false;
        return TakeoverPhase::tracking;
    }
    if (_cancelled)
        return TakeoverPhase::cancelled;
    // The countdown starts at the first poll that sees the silence. With a 3 s takeover time and
    // the main last heard at 10000, a poll at 13400 starts it, and take_over comes from 18400.
    if (!_countdown_from)
        _countdown_from = now_ms;
    if (now_ms - *_countdown_from >= std::int64_t(TAKEOVER_COUNTDOWN_S) * 1000)
        return TakeoverPhase::take_over;
    return TakeoverPhase::countdown;
}

void TakeoverWatch::cancel()
{
    // Without a running countdown there is nothing to cancel, and setting the mark would suppress
    // the next one.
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
    // 4001 ms left gives 5 and 4000 gives 4, so 0 appears only when the time is up.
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

} // namespace corvane
