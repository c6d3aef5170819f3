#pragma once

// Work handed from any thread to the thread a queue lives in, run there in
// the order it was handed over. A turn of that thread's event loop runs work
// for at most the queue's budget and then lets the loop go round (timers,
// repaints, the operator's input) before the next turn: a flood of commands
// delays the window by about one budget at a time instead of freezing it
// until the last one is done. Every item still runs, each as it would alone.

#include <QObject>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace corvane {

class PacedQueue : public QObject
{
    Q_OBJECT
public:
    explicit PacedQueue(std::chrono::milliseconds budget, QObject *parent = nullptr);

    // Queues `work`; safe from any thread.
    void post(std::function<void()> work);
    // Runs `work` at once when called on the queue's own thread with nothing
    // waiting and no item running, else queues it behind what waits: order
    // is kept either way.
    void run_or_post(std::function<void()> work);
    // Drops whatever still waits.
    void discard();
    std::size_t waiting() const;

Q_SIGNALS:
    // After each item has run.
    void ran();

private:
    void run_turn();

    const std::chrono::milliseconds _budget;
    mutable std::mutex _mutex;
    std::deque<std::function<void()>> _items;
    bool _scheduled = false; // a turn is queued or running
};

} // namespace corvane
