#pragma once

// Which cue messages become markers in the log, and what the log's cue
// markers add up to. No widgets here.

#include "show/event_record.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

// One cue input as the operator set it up: on or off, and the one address
// its messages are taken from.
struct CueInput
{
    bool enabled = false;
    QString address;
};

// A cue marker to log: its source key ("qlab", "eos") and the cue's id,
// which is also the row's name.
struct CueMarker
{
    QString source;
    QString external_id;
};

// Whether a cue may drop a marker now: always, or only while the stopwatch
// runs.
bool cue_markers_allowed(bool running_only, bool timer_running);

// A QLab GO broadcast: a marker for its trimmed cue number when the input is
// on, the sender is the workspace's address, markers are allowed and the
// number is not empty. A cue's id is cut as every name from the network is
// (cut_network_name).
std::optional<CueMarker> qlab_cue_marker(const CueInput &input, bool markers_allowed,
                                         const QString &sender, const QString &cue_number);

// An Eos cue-fire event. from_console: the input is on and the sender is the
// console (the console is heard, marker or not). The marker's id is the
// trimmed cue, or "<list>/<cue>" when the list is wanted and not empty.
struct EosCueFire
{
    bool from_console = false;
    std::optional<CueMarker> marker;
};
EosCueFire eos_cue_fire(const CueInput &input, bool include_cue_list, bool markers_allowed,
                        const QString &sender, const QString &cue_list, const QString &cue_id);

// The cue markers of a log: how many rows came from QLab or Eos, and the
// latest of them by timestamp (a later row wins a tie). A row without a
// numeric timestamp counts but is never the latest; its id is the external
// id, or the row's name when that is empty.
struct CueDiagnostics
{
    std::int64_t count = 0;
    std::optional<double> last_epoch; // wall-clock seconds
    QString last_id;
    QString last_source; // lower case
};
CueDiagnostics cue_diagnostics(const EventRecords &records);

} // namespace corvane
