#pragma once

// Builds the show history's overview (every kept performance's timings, the
// run's medians and marks) on a thread of its own, so a long history never
// holds the window: a thousand performances take tens of milliseconds. The
// window hands it the performances it read and gets the overview back as a
// signal on its own thread. Only the newest request's overview is made.

#include "base/history_settings.h"
#include "show/history_overview.h"
#include "show/kept_performance.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvane {

class HistoryOverviewMaker : public QObject
{
    Q_OBJECT
public:
    explicit HistoryOverviewMaker(QObject *parent = nullptr);
    // Waits for the overview in the making, if any, and ends the thread.
    ~HistoryOverviewMaker() override;

    // Makes the overview of these performances under these settings; made()
    // reports it unless a newer request came meanwhile. The performances are
    // shared, never changed.
    void make(std::shared_ptr<const std::vector<StoredPerformance>> performances,
              const HistorySettings &settings);

Q_SIGNALS:
    void made(std::shared_ptr<const corvane::HistoryOverview> overview);

private:
    QThread _thread;
    QObject *_worker = nullptr; // lives on _thread
    std::shared_ptr<std::atomic<std::uint64_t>> _newest;
};

} // namespace corvane
