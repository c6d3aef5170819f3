#pragma once

// A clock the show can prove: the clock check asks the venue's time servers
// (and the system) whether this machine's clock is right, the badge in the
// control strip says so, and, when asked to, the show's time of day follows
// the server's, slewed, never stepped while the stopwatch runs. The clock
// library does the work.

#include "base/clock_settings.h"
#include "clock/clock_status.h"
#include "clock/venue_clock.h"
#include "show/clock_record.h"

#include <QObject>

#include <cstdint>
#include <optional>

class QLabel;

namespace corvane {

class ClockCheck;
class MainWindow;

class ClockPart : public QObject
{
    Q_OBJECT
public:
    explicit ClockPart(MainWindow &window);
    ~ClockPart() override;

    // The latest check's result (unchecked before the first).
    const ClockResult &latest() const { return _latest; }
    // What the clock was since the log was last cleared, as a kept
    // performance carries it.
    KeptClockRecord record() const;

    // "clock/..." in the settings file.
    ClockSettings settings;
    ClockCheck *check = nullptr;
    QLabel *badge = nullptr;

    // Takes a check's result: the record, the venue's time, the badge (the
    // check's signal comes here).
    void apply_result(const ClockResult &result);

Q_SIGNALS:
    // A check's result changed what the badge says.
    void result_changed(const corvane::ClockResult &result);

private:
    void _follow();

    MainWindow &_window;
    ClockResult _latest;
    // The checks since the log was last cleared.
    ClockRecorder _recorder;
    // The server's time of day, slewed (clock/follow_server).
    VenueClock _venue;
};

} // namespace corvane
