/*
 * Turns cue messages from QLab and Eos into optional log markers, and tallies the cue rows a log
 * already holds. Nothing is kept between calls: the input's setup, the sender and the
 * markers_allowed verdict all arrive as arguments.
 */
#include "show/cue_rules.h"

#include "show/marker_rules.h"

#include <QLatin1Char>
#include <QLatin1String>

namespace corvane {

bool cue_markers_allowed(bool running_only, bool timer_running)
{
    return !running_only || timer_running;
}

std::optional<CueMarker> qlab_cue_marker(const CueInput &input, bool markers_allowed,
                                         const QString &sender, const QString &cue_number)
{
    if (!input.enabled || sender != input.address || !markers_allowed)
        return std::nullopt;
    const QString cue = cue_number.trimmed();
    if (cue.isEmpty())
        return std::nullopt;
    return CueMarker{QStringLiteral("qlab"), cut_network_name(cue)};
}

EosCueFire eos_cue_fire(const CueInput &input, bool include_cue_list, bool markers_allowed,
                        const QString &sender, const QString &cue_list, const QString &cue_id)
{
    EosCueFire fire;
    fire.from_console = input.enabled && sender == input.address;
    // from_console is settled before this test, so a fire from the console still reports it when
    // markers are barred or the cue turns out blank.
    if (!fire.from_console || !markers_allowed)
        return fire;
    const QString cue = cue_id.trimmed();
    if (cue.isEmpty())
        return fire;
    const QString list = cue_list.trimmed();
    // List "1" and cue "10" give "1/10"; a blank list gives "10". The id is cut after joining, so
    // the cut covers the list and slash too.
    const QString id = include_cue_list && !list.isEmpty() ? list + QLatin1Char('/') + cue : cue;
    fire.marker = CueMarker{QStringLiteral("eos"), cut_network_name(id)};
    return fire;
}

CueDiagnostics cue_diagnostics(const EventRecords &records)
{
    CueDiagnostics diagnostics;
    for (const EventRecord &record : records) {
        if (!record.has_event_cell)
            continue;
        const QString source =
            record.event_source.isValid() ? record.event_source.toString().toLower() : QString();
        if (source != QLatin1String("qlab") && source != QLatin1String("eos"))
            continue;
        ++diagnostics.count;
        if (!is_numeric_field(record.event_timestamp_ms))
            continue;
        const double when = record.event_timestamp_ms.toDouble() / 1000.0;
        // The three last_ fields change together, so they describe one and the same row.
        // Timestamps 5000, 7000, 7000 end on the third row.
        if (!diagnostics.last_epoch || when >= *diagnostics.last_epoch) {
            diagnostics.last_epoch = when;
            const QString external =
                record.external_id.isValid() ? record.external_id.toString() : QString();
            diagnostics.last_id = external.isEmpty() ? record.event : external;
            diagnostics.last_source = source;
        }
    }
    return diagnostics;
}

} // namespace corvane
