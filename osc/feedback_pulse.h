#pragma once

// The feedback's own pace: a heartbeat every `pace` and, with the first
// heartbeat at least the full-state interval (FULL_STATE_INTERVAL unless a
// test says otherwise) after the last full state, the full state again, so
// a surface that restarts or missed a datagram is in step within seconds,
// and one that hears nothing can call Corvane offline.
//
// The beats keep a fixed cadence from the moment the pulse starts (no drift
// from late wake-ups); after a stall longer than a beat the next one is one
// pace from the late one. A pulse with pace 0 never beats.
//
// Not thread-safe: the sender's worker alone uses it. Times are the caller's.

#include <chrono>
#include <optional>

namespace corvane {

class FeedbackPulse
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::milliseconds FULL_STATE_INTERVAL{5000};

    explicit FeedbackPulse(std::chrono::milliseconds full_state_interval = FULL_STATE_INTERVAL)
        : _full_state_interval(full_state_interval)
    {
    }

    // What is due at a moment.
    struct Due
    {
        bool heartbeat = false;
        bool full_state = false;
        bool operator==(const Due &) const = default;
    };

    // Changes the pace (0: no heartbeat). A running pulse beats next one new
    // pace after `now`.
    void set_pace(std::chrono::milliseconds pace, TimePoint now)
    {
        _pace = pace;
        if (_next_beat)
            _next_beat = now + pace;
    }
    std::chrono::milliseconds pace() const { return _pace; }

    // Starts beating (the first beat one pace after `now`) or stops; the
    // sender runs it while anyone listens. Whoever listens from the start
    // has just had the full state (a target as the feedback starts, a
    // subscriber as it subscribes): the first periodic one is an interval
    // later. Starting a running pulse changes nothing.
    void run(bool running, TimePoint now)
    {
        if (!running) {
            _next_beat.reset();
        } else if (!_next_beat) {
            _next_beat = now + _pace;
            _last_full_state = now;
        }
    }

    // What is due at `now`; a due beat is counted as sent.
    Due take_due(TimePoint now)
    {
        Due due;
        if (!_next_beat || _pace.count() <= 0 || now < *_next_beat)
            return due;
        due.heartbeat = true;
        if (!_last_full_state || now - *_last_full_state >= _full_state_interval) {
            due.full_state = true;
            _last_full_state = now;
        }
        *_next_beat += _pace;
        if (*_next_beat <= now)
            _next_beat = now + _pace;
        return due;
    }

    // When the next beat is due; none while stopped or without a pace.
    std::optional<TimePoint> next_beat() const
    {
        if (_pace.count() <= 0)
            return std::nullopt;
        return _next_beat;
    }

private:
    std::chrono::milliseconds _full_state_interval;
    std::chrono::milliseconds _pace{0};
    std::optional<TimePoint> _next_beat;
    std::optional<TimePoint> _last_full_state;
};

} // namespace corvane
