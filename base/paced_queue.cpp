/*
 * Closures from other threads are appended under a mutex, and the queue's own thread takes them
 * out one at a time in run_turn(). _scheduled, guarded by the same mutex, keeps at most one turn
 * pending: post() sets it, and only a turn that finds the queue empty clears it. Work runs with
 * the mutex released, so a closure may itself post more.
 */
#include "base/paced_queue.h"

#include <QMetaObject>
#include <QThread>

#include <utility>

namespace corvane {

PacedQueue::PacedQueue(std::chrono::milliseconds budget, QObject *parent)
    : QObject(parent), _budget(budget)
{
}

void PacedQueue::post(std::function<void()> work)
{
    bool schedule = false;
    {
        const std::lock_guard lock(_mutex);
        _items.push_back(std::move(work));
        // exchange() returns the old value: of three posts before a turn starts, only the first
        // queues one.
        schedule = !std::exchange(_scheduled, true);
    }
    if (schedule)
        QMetaObject::invokeMethod(this, &PacedQueue::run_turn, Qt::QueuedConnection);
}

void PacedQueue::run_or_post(std::function<void()> work)
{
    if (QThread::currentThread() == thread()) {
        bool idle = false;
        {
            const std::lock_guard lock(_mutex);
            // An empty _items is not enough: run_turn() pops an item before running it, and
            // _scheduled is still true then.
            idle = !_scheduled && _items.empty();
        }
        if (idle) {
            work();
            Q_EMIT ran();
            return;
        }
    }
    post(std::move(work));
}

void PacedQueue::discard()
{
    const std::lock_guard lock(_mutex);
    // _scheduled stays as it is; a turn already queued finds nothing and clears it.
    _items.clear();
}

std::size_t PacedQueue::waiting() const
{
    const std::lock_guard lock(_mutex);
    return _items.size();
}

void PacedQueue::run_turn()
{
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        std::function<void()> work;
        {
            const std::lock_guard lock(_mutex);
            if (_items.empty()) {
                _scheduled = false;
                return;
            }
            work = std::move(_items.front());
            _items.pop_front();
        }
        work();
        Q_EMIT ran();
        // Checked after the item, so a turn runs at least one: with a budget of 8 ms and items of
        // 3 ms it runs three.
        if (std::chrono::steady_clock::now() - started >= _budget)
            break;
    }
    {
        const std::lock_guard lock(_mutex);
        if (_items.empty()) {
            _scheduled = false;
            return;
        }
    }
    // Posted after everything already waiting in the event loop, which this
    // turn's pass will not reach: timers and repaints come first.
    QMetaObject::invokeMethod(this, &PacedQueue::run_turn, Qt::QueuedConnection);
}

} // namespace corvane
