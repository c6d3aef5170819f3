#pragma once

// The record of how the clock was checked while a performance ran: made
// from the clock check's results as they come (ClockRecorder), kept with the
// performance (KeptClockRecord), and told in one line by its report. Plain
// code, no widgets.

#include "show/kept_performance.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

// What one check found, as the recorder needs it.
struct ClockCheckNote
{
    std::int64_t at_ms = 0; // when the check was made (epoch milliseconds)
    // The server that answered and the system clock's offset against it
    // (positive: the system clock is ahead); empty / none when none did.
    QString server;
    std::optional<double> offset_ms;
    // The system said its clock was synchronised.
    bool system_synchronised = false;
};

// Collects the record of one performance: begun when a log starts (at
// start-up and after every clear), noted at every check, read when the log
// is kept.
class ClockRecorder
{
public:
    // A new performance begins at `at_ms`, with the settings' servers (as
    // they name them; empty: none) and the check's interval. The clock
    // stands as the last check found it (that check counts in the new
    // record) until the next one.
    void begin(std::int64_t at_ms, const QString &servers, int interval_s);
    // One check's result. A check that found the clock unchecked counts as
    // unchecked until the next check (or the end); the time before the
    // first check counts as unchecked too.
    void note(const ClockCheckNote &check);
    // The record up to `now_ms`.
    KeptClockRecord record(std::int64_t now_ms) const;

private:
    static bool counts_as_checked(const ClockCheckNote &check);
    void apply(const ClockCheckNote &check);

    KeptClockRecord _record;
    std::optional<ClockCheckNote> _last;
    std::int64_t _since_ms = 0;   // the last check (or the beginning)
    bool _unchecked_since = true; // the clock has been unchecked since _since_ms
};

// "±18 ms" (whole milliseconds, rounded up, at least 1) below a second,
// "±1.4 s" (one decimal) below 100 s, "±3725 s" beyond.
QString clock_bound_text(double ms);

// "45 s", "3 min 20 s", "1 h 5 min": a length of time, whole seconds.
QString unchecked_length_text(std::int64_t ms);

// The report's one line on the clock:
//  - "Clock checked against 10.0.0.1 every 60 s; within ±18 ms throughout"
//    (when it was never unchecked), else "...; within ±18 ms when checked;
//    unchecked for 3 min 20 s";
//  - no server answered, the system said it was synchronised: "Clock not
//    checked against a time server; the system said it was synchronised"
//    (with "; unchecked for 3 min 20 s" when it was for a while);
//  - else "Clock unchecked for 3 min 20 s" ("Clock unchecked" for no time).
QString clock_record_line(const KeptClockRecord &record);

} // namespace corvane
