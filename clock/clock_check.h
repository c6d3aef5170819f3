#pragma once

// The clock check: asks the time servers at start and then every interval,
// on a thread of its own (the window's thread never waits for the network),
// and reads the kernel's own status each time. Each round asks all servers
// at once, each a few times, one request after the other: each answered or
// given up after the timeout (a server that does not answer in time is left
// until the next round); host names are looked up without blocking. Only an
// answer from the address and port asked, to the request last sent, counts.
// The first server in the list that answered gives the offset: the median of
// its last few answers (sample_filter.h). A kiss-o'-death that answers our
// request ends that server's round; after "DENY" or "RSTR" it is not asked
// again until start(). Never sets the system clock.

#include "base/clock_settings.h"
#include "clock/clock_status.h"
#include "clock/kernel_clock.h"

#include <QObject>

#include <functional>

class QThread;

namespace corvane {

class ClockWorker;

inline constexpr int DEFAULT_CLOCK_INTERVAL_MS = 60 * 1000;
inline constexpr int DEFAULT_CLOCK_TIMEOUT_MS = 1000;
inline constexpr int DEFAULT_CLOCK_EXCHANGES = 4;

struct ClockCheckOptions
{
    ClockServers servers;
    int tolerance_ms = DEFAULT_CLOCK_TOLERANCE_MS;
    // From the end of one round to the start of the next.
    int interval_ms = DEFAULT_CLOCK_INTERVAL_MS;
    // How long one request waits for its answer (a host name's look-up
    // twice that).
    int timeout_ms = DEFAULT_CLOCK_TIMEOUT_MS;
    // Requests to each server a round.
    int exchanges = DEFAULT_CLOCK_EXCHANGES;
    // The kernel's status; called on the check's thread.
    std::function<KernelClock()> kernel = read_kernel_clock;
};

// The options for the settings: their servers and tolerance, the rest as by
// default.
inline ClockCheckOptions clock_check_options(const ClockSettings &settings)
{
    ClockCheckOptions options;
    options.servers = settings.servers;
    options.tolerance_ms = settings.tolerance_ms;
    return options;
}

class ClockCheck : public QObject
{
    Q_OBJECT
public:
    explicit ClockCheck(ClockCheckOptions options, QObject *parent = nullptr);
    ~ClockCheck() override;

    // The first round at once, then one every interval until stop() or the
    // end. Starting again after a stop starts afresh.
    void start();
    void stop();
    bool running() const { return _running; }

    // The last round's result (unchecked before the first).
    const ClockResult &latest() const { return _latest; }

Q_SIGNALS:
    // After every round, on the thread that made the check.
    void checked(const corvane::ClockResult &result);

private:
    void _stop_thread();

    ClockCheckOptions _options;
    QThread *_thread = nullptr;
    ClockWorker *_worker = nullptr;
    ClockResult _latest;
    bool _running = false;
};

} // namespace corvane
