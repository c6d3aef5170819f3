#pragma once

// The jobs that wait for the feedback's sender thread. A job is a list of
// messages and where they go: to the configured targets (a change of the
// show, or the running stopwatch's new second) or to given addresses (the
// full state for a target whose name has just resolved, an answer to a
// peer's question). The sender keeps two queues of them, one for its
// targets and one for answers, each with a bound of its own: when one is
// full its own oldest job goes, so answers can never push a target's
// messages out, and the sender thread empties the targets' queue before it
// sends the next answer.
//
// Not thread-safe: the sender guards each queue with its lock.

#include "osc/feedback_messages.h"

#include <netinet/in.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {

struct FeedbackJob
{
    enum class Kind {
        targets,     // to every target
        tick,        // to every target; only the newest waits
        to_addresses // to `destinations` alone
    };
    Kind kind = Kind::targets;
    FeedbackMessages messages;
    std::vector<sockaddr_in> destinations; // for to_addresses
};

class FeedbackQueue
{
public:
    explicit FeedbackQueue(std::size_t limit) : _limit(limit) {}

    // Appends `job`: a tick replaces any tick still waiting (it is out of
    // date, not lost); when the queue is full its oldest job goes. Returns
    // the messages of the jobs that went for want of room.
    std::size_t push(FeedbackJob job)
    {
        if (job.kind == FeedbackJob::Kind::tick) {
            std::erase_if(_jobs, [](const FeedbackJob &waiting) {
                return waiting.kind == FeedbackJob::Kind::tick;
            });
        }
        std::size_t dropped = 0;
        while (!_jobs.empty() && _jobs.size() >= _limit) {
            dropped += _jobs.front().messages.size();
            _jobs.pop_front();
        }
        _jobs.push_back(std::move(job));
        return dropped;
    }

    // Every waiting job, oldest first; the queue is empty afterwards.
    std::deque<FeedbackJob> take_all() { return std::exchange(_jobs, {}); }

    // The oldest waiting job, if any.
    std::optional<FeedbackJob> take_first()
    {
        if (_jobs.empty())
            return std::nullopt;
        FeedbackJob job = std::move(_jobs.front());
        _jobs.pop_front();
        return job;
    }

    bool empty() const { return _jobs.empty(); }
    std::size_t size() const { return _jobs.size(); }
    std::size_t limit() const { return _limit; }

private:
    std::size_t _limit;
    std::deque<FeedbackJob> _jobs;
};

} // namespace corvane
