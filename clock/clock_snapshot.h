#pragma once

// The clock check's result as every screen gets it: the status, the offset,
// the badge and the line beside it, as the plain data of a show snapshot.

#include "clock/clock_status.h"
#include "show/show_snapshot.h"

namespace corvane {

// "normal" for ok, "amber" for off, "unchecked" for unchecked: what a page
// colours the badge by.
QString clock_level_name(ClockStatus status);

// The snapshot's clock from a check's result; `servers_configured`: the
// settings name at least one time server (for the line beside the badge).
ClockSnapshot clock_snapshot(const ClockResult &result, bool servers_configured);

} // namespace corvane
