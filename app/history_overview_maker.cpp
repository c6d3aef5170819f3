#include "app/history_overview_maker.h"

namespace corvane {

HistoryOverviewMaker::HistoryOverviewMaker(QObject *parent)
    : QObject(parent), _newest(std::make_shared<std::atomic<std::uint64_t>>(0))
{
    _thread.setObjectName(QStringLiteral("Corvane history overview"));
    _worker = new QObject();
    _worker->moveToThread(&_thread);
    connect(&_thread, &QThread::finished, _worker, &QObject::deleteLater);
    _thread.start(QThread::LowPriority);
}

HistoryOverviewMaker::~HistoryOverviewMaker()
{
    // Requests not yet begun are dropped; made() goes nowhere once this
    // object is gone (the connection ends with it).
    _newest->fetch_add(1);
    _thread.quit();
    _thread.wait();
}

void HistoryOverviewMaker::make(std::shared_ptr<const std::vector<StoredPerformance>> performances,
                                const HistorySettings &settings)
{
    const std::uint64_t request = _newest->fetch_add(1) + 1;
    QMetaObject::invokeMethod(
        _worker,
        [this, newest = _newest, request, performances = std::move(performances), settings] {
            // A newer request is on its way: this one's overview is not wanted.
            if (newest->load() != request)
                return;
            auto overview = std::make_shared<const HistoryOverview>(
                make_history_overview(*performances, settings));
            if (newest->load() != request)
                return;
            // Queued to the owner's thread; `this` is only touched there, and
            // the destructor waits for this job before the object goes.
            QMetaObject::invokeMethod(
                this,
                [this, newest, request, overview = std::move(overview)] {
                    if (newest->load() == request)
                        Q_EMIT made(overview);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace corvane
