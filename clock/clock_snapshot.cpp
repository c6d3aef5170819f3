/*
 * Turns a clock check's result into the plain texts and numbers of a show snapshot, leaving the
 * wording to the clock status functions.
 */
#include "clock/clock_snapshot.h"

namespace corvane {

QString clock_level_name(ClockStatus status)
{
    switch (status) {
    case ClockStatus::ok:
        return QStringLiteral("normal");
    case ClockStatus::off:
        return QStringLiteral("amber");
    case ClockStatus::unchecked:
        break;
    }
    return QStringLiteral("unchecked");
}

ClockSnapshot clock_snapshot(const ClockResult &result, bool servers_configured)
{
    ClockSnapshot snapshot;
    snapshot.status = clock_status_text(result.status);
    // Without a measured offset the field keeps its default, so a missing offset is not passed off
    // as a measured 0.
    if (result.offset_ms)
        snapshot.offset_ms = clock_offset_value(result);
    snapshot.badge = clock_badge_text(result);
    snapshot.source = clock_source_text(result, servers_configured);
    snapshot.level = clock_level_name(result.status);
    return snapshot;
}

} // namespace corvane
