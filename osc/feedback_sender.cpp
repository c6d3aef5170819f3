/*
 * Moves feedback messages from the calling thread to the network and keeps track of which targets
 * can be reached. Callers wrap messages in jobs and push them into one of two queues under a
 * shared lock; the push wakes the worker, which encodes each message once and sends it to each
 * destination. Errors from the sends, and reports the socket brings back later, mark targets as
 * failing, and a quiet spell of further sends clears the mark. A second thread turns host names
 * into addresses and flags targets that still need the full state, which the caller collects with
 * take_new_targets() and answers with send_to_new_targets(). Both threads share one
 * reference-counted object, so the destructor can set the stop flag, wait a bounded time and let
 * go of a thread that is stuck.
 */
#include "osc/feedback_sender.h"

#include "base/console.h"
#include "osc/feedback_queue.h"
#include "osc/feedback_socket.h"
#include "osc/receiver_platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

namespace corvane {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Names are looked up again this often: soon while one fails, seldom else.
constexpr std::chrono::seconds LOOKUP_RETRY{5};
constexpr std::chrono::seconds LOOKUP_REFRESH{60};
// How long the destructor waits for each thread.
constexpr std::chrono::milliseconds THREAD_WAIT{2000};

const QString CONSOLE_PREFIX = QStringLiteral("OSC feedback: ");

// Compares the two fields that identify a destination, both in network byte order. Comparing the
// whole structs would also compare their padding.
bool same_destination(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Gives an address only for dotted IPv4 text with a port from 1 to 65535. A name such as localhost
// gives nothing, which is how set_targets() tells names from addresses.
std::optional<sockaddr_in> ipv4_destination(const QString &ip, int port)
{
    if (port < 1 || port > 65535)
        return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, ip.toLatin1().constData(), &address.sin_addr) != 1)
        return std::nullopt;
    return address;
}

QString failure_reason(int error)
{
    // The system's text speaks of a refused connection, which a datagram does not have; the ICMP
    // report behind it means that nothing listens on the port.
    if (error == ECONNREFUSED)
        return QStringLiteral("port unreachable");
    return QString::fromStdString(std::error_code(error, std::system_category()).message());
}

// A send that failed for lack of room: the datagram is lost, the target is
// not to blame.
bool is_local_shortage(int error)
{
    // EMSGSIZE belongs here as well: a datagram that is too big says nothing about whether the
    // target can be reached. The loss still counts as dropped.
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == ENOMEM ||
           error == EMSGSIZE;
}

struct TargetState
{
    // The fields of a target are read and written under FeedbackShared::lock once the list is in
    // place.
    HostPort where;
    bool literal = false; // an IPv4 address: never looked up
    // Empty until the name resolves. Later lookups may replace it but do not clear it, and jobs
    // pass over a target that has none.
    std::optional<sockaddr_in> address;
    bool failing = false;
    // The reason of the failure that began the present spell; later failures in the same spell
    // leave it as it is.
    QString reason;
    // The first send after the latest failure.
    std::optional<SteadyClock::time_point> quiet_since;
    bool needs_state = false; // resolved, not yet sent the full state
};

// A thread that may have to be left to end on its own.
struct Ending
{
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;

    void mark()
    {
        {
            // The flag changes under the lock so that a waiter cannot check it, miss the
            // notification and then sleep for the full timeout.
            const std::lock_guard guard(lock);
            ended = true;
        }
        changed.notify_all();
    }
    // Stands in for a join with a time limit, which std::thread does not offer. Returns true at
    // once if the thread has already ended, false when the timeout passes first.
    bool wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, timeout, [this] { return ended; });
    }
};

} // namespace

// Everything the main thread, the worker and the lookup thread share. Each
// thread holds it, so a thread left to end on its own never touches freed
// memory.
struct FeedbackShared
{
    explicit FeedbackShared(std::chrono::milliseconds _recovery_quiet)
        : recovery_quiet(_recovery_quiet)
    {
    }

    const std::chrono::milliseconds recovery_quiet;
    FeedbackSocket socket; // the worker's alone once it runs
    WakeSignal wake;

    mutable std::mutex lock;                                   // guards everything below
    FeedbackQueue jobs{FeedbackSender::QUEUE_LIMIT};           // to the targets
    FeedbackQueue answers{FeedbackSender::ANSWER_QUEUE_LIMIT}; // to askers
    std::vector<TargetState> targets;
    // The lookup thread compares this before and after a lookup to see whether its results still
    // belong to the current targets.
    std::uint64_t generation = 0; // counts set_targets() calls
    bool stopping = false;
    bool new_targets = false;
    std::condition_variable lookup_wanted;

    // The counters are atomic because callers read them, and answer() adds to one, without taking
    // the lock.
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> dropped{0};
    Ending worker_ending;
    Ending lookup_ending;

    void push(FeedbackJob job) { push_to(jobs, std::move(job)); }
    void push_answer(FeedbackJob job) { push_to(answers, std::move(job)); }

    void push_to(FeedbackQueue &queue, FeedbackJob job)
    {
        {
            const std::lock_guard guard(lock);
            // A job pushed out of a full queue counts its messages, not its datagrams: five
            // messages meant for three targets add 5.
            dropped += queue.push(std::move(job));
        }
        // Raised after the job is in the queue, so the worker finds it on waking, and after the
        // lock is released, so it does not wake only to wait for it.
        wake.raise();
    }

    // Called with the lock held.
    void mark_failed(TargetState &target, const QString &reason)
    {
        // This comes before the early return: a target that fails again while already failing must
        // start its quiet time afresh, though nothing is printed a second time.
        target.quiet_since.reset();
        if (target.failing)
            return;
        target.failing = true;
        target.reason = reason;
        print_line(
            CONSOLE_PREFIX +
            QStringLiteral("target %1 is unreachable (%2)").arg(target.where.text(), reason));
    }

    // Called with the lock held.
    void mark_recovered(TargetState &target)
    {
        if (!target.failing)
            return;
        target.failing = false;
        target.reason.clear();
        target.quiet_since.reset();
        print_line(CONSOLE_PREFIX +
                   QStringLiteral("target %1 is reachable again").arg(target.where.text()));
    }

    // Called with the lock held, after a datagram went to `destination`.
    void note_sent(const sockaddr_in &destination, SteadyClock::time_point now)
    {
        // A send that succeeds proves little, since an ICMP report arrives later. With a
        // recovery_quiet of 3 s, a first send at second 10 starts the clock, sends at 11 and 12
        // change nothing, and one at 13 marks the target as reachable. A failure at 12 would clear
        // the clock, and the next send would start it again. Time alone does not recover a target;
        // a send has to happen.
        for (TargetState &target : targets) {
            if (!target.failing || !target.address ||
                !same_destination(*target.address, destination))
                continue;
            if (!target.quiet_since)
                target.quiet_since = now;
            else if (now - *target.quiet_since >= recovery_quiet)
                mark_recovered(target);
        }
    }

    // Called with the lock held.
    void note_failure(const sockaddr_in &destination, int error)
    {
        // Goes through the whole list because two names may lead to the same address and port;
        // each such target is marked. A report for an asker that is no target matches nothing.
        for (TargetState &target : targets) {
            if (target.address && same_destination(*target.address, destination))
                mark_failed(target, failure_reason(error));
        }
    }

    void take_reports()
    {
        // The socket is read before the lock is taken, so callers are not held up by it.
        const std::vector<SendFailure> failures = socket.take_failures();
        if (failures.empty())
            return;
        const std::lock_guard guard(lock);
        for (const SendFailure &failure : failures)
            note_failure(failure.destination, failure.error);
    }

    void run_job(const FeedbackJob &job)
    {
        // Target addresses are gathered when the job runs, not when it was queued, so a job that
        // waited through set_targets() goes to the new list. Targets that share an address and
        // port get one copy.
        std::vector<sockaddr_in> destinations = job.destinations;
        if (job.kind != FeedbackJob::Kind::to_addresses) {
            const std::lock_guard guard(lock);
            for (const TargetState &target : targets) {
                if (target.address && std::none_of(destinations.begin(), destinations.end(),
                                                   [&](const sockaddr_in &d) {
                                                       return same_destination(d, *target.address);
                                                   }))
                    destinations.push_back(*target.address);
            }
        }
        // With no target resolved yet, the job ends here without counting as dropped.
        if (destinations.empty())
            return;
        for (const FeedbackMessage &message : job.messages) {
            const QByteArray bytes = encode_feedback_message(message);
            if (bytes.isEmpty()) {
                // A message that cannot be encoded counts once for each destination it would have
                // gone to: with three destinations, 3. The messages after it are still sent.
                dropped += destinations.size();
                continue;
            }
            for (const sockaddr_in &destination : destinations) {
                // The send happens without the lock; it is taken afterwards for the bookkeeping
                // alone, so a caller that queues a job does not wait for the network.
                const int error = socket.send_to(destination, bytes.constData(),
                                                 static_cast<std::size_t>(bytes.size()));
                const auto now = SteadyClock::now();
                const std::lock_guard guard(lock);
                if (error == 0) {
                    ++sent;
                    note_sent(destination, now);
                } else {
                    ++dropped;
                    if (!is_local_shortage(error))
                        note_failure(destination, error);
                }
            }
        }
    }

    // Each turn: the targets' jobs, all of them; then answers one at a time
    // for as long as no target job waits; then the reports that the sends
    // brought back, so a target that failed is named at once rather than at
    // the next send.
    void worker_loop()
    {
        bool more = false; // jobs were left waiting at the end of a turn
        while (true) {
            // No events are asked for on the socket, but poll reports an error condition
            // regardless, so an ICMP report wakes the worker even when no job waits. Entries with
            // a negative descriptor are ignored.
            pollfd entries[2] = {{socket.fd(), 0, 0}, {wake.fd(), POLLIN, 0}};
            // Without a wake-up descriptor the loop looks for work often.
            const int timeout = more ? 0 : wake.fd() >= 0 ? -1 : 20;
            const int ready = ::poll(entries, 2, timeout);
            // A poll that keeps failing would otherwise make this loop spin at full speed.
            if (ready < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Cleared before the queues are read. A job pushed after this raises the signal again
            // and ends the next poll; clearing it after the read could wipe out the signal of a
            // job not yet seen and leave it waiting.
            wake.clear();
            take_reports();
            std::deque<FeedbackJob> taken;
            {
                const std::lock_guard guard(lock);
                taken = jobs.take_all();
            }
            for (const FeedbackJob &job : taken)
                run_job(job);
            while (true) {
                std::optional<FeedbackJob> answer;
                {
                    const std::lock_guard guard(lock);
                    // Checked again before each answer. When a target job has arrived meanwhile,
                    // no answer is taken, the inner loop ends, and the next turn starts with the
                    // target's job.
                    if (jobs.empty())
                        answer = answers.take_first();
                }
                if (!answer)
                    break;
                run_job(*answer);
            }
            take_reports();
            const std::lock_guard guard(lock);
            // Leftover work makes the next poll return at once, as its wake-up may already be
            // cleared. The stop flag counts only when both queues are empty, so jobs queued before
            // the destructor ran are still sent.
            more = !jobs.empty() || !answers.empty();
            if (stopping && !more)
                return;
        }
    }

    // Looks up every name target, again and again, until the sender goes.
    void lookup_loop()
    {
        std::unique_lock guard(lock);
        while (!stopping) {
            std::vector<QString> names;
            for (const TargetState &target : targets) {
                // Each host is looked up once a round, even when several targets use it with
                // different ports.
                if (!target.literal &&
                    std::find(names.begin(), names.end(), target.where.host) == names.end())
                    names.push_back(target.where.host);
            }
            const std::uint64_t looked_up = generation;
            if (names.empty()) {
                lookup_wanted.wait(guard, [&] { return stopping || generation != looked_up; });
                continue;
            }
            // A lookup may block for many seconds, so the lock is released around it. The names
            // were copied, because the targets may be replaced meanwhile.
            guard.unlock();
            std::vector<std::pair<std::optional<in_addr>, QString>> results;
            for (const QString &name : names)
                results.push_back(look_up(name));
            guard.lock();
            if (stopping)
                break;
            bool any_failed = false;
            // If the targets were replaced during the lookup, the results are discarded. The wait
            // below then returns at once, its condition already being true, and the new names are
            // looked up.
            if (generation == looked_up) {
                for (std::size_t i = 0; i < names.size(); ++i)
                    any_failed |= !apply_lookup(names[i], results[i].first, results[i].second);
            }
            // One failed name brings the whole round back after 5 s instead of 60 s. New targets
            // or the stop flag end the wait early.
            lookup_wanted.wait_for(guard, any_failed ? LOOKUP_RETRY : LOOKUP_REFRESH,
                                   [&] { return stopping || generation != looked_up; });
        }
    }

    static std::pair<std::optional<in_addr>, QString> look_up(const QString &name)
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo *found = nullptr;
        const int result = ::getaddrinfo(name.toLatin1().constData(), nullptr, &hints, &found);
        if (result != 0 || found == nullptr) {
            const QString reason = result == EAI_SYSTEM
                                       ? failure_reason(errno)
                                       : QString::fromLocal8Bit(::gai_strerror(result));
            return {std::nullopt, reason};
        }
        std::optional<in_addr> address;
        for (const addrinfo *entry = found; entry != nullptr; entry = entry->ai_next) {
            if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
                // The address is copied out here because the list it points into is freed below.
                address = reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr;
                break;
            }
        }
        ::freeaddrinfo(found);
        if (!address)
            return {std::nullopt, QStringLiteral("no IPv4 address")};
        return {address, {}};
    }

    // Called with the lock held. False when the name did not resolve.
    bool apply_lookup(const QString &name, const std::optional<in_addr> &found,
                      const QString &reason)
    {
        for (TargetState &target : targets) {
            if (target.literal || target.where.host != name)
                continue;
            if (!found) {
                // A name that resolved before keeps its address: a lookup
                // that fails for a moment does not cut the feedback.
                if (!target.address)
                    mark_failed(target,
                                QStringLiteral("the name does not resolve: %1").arg(reason));
                continue;
            }
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(target.where.port));
            address.sin_addr = *found;
            // A lookup that finds the same address changes nothing, so a target whose port is
            // unreachable stays marked as failing. A first or different address makes earlier
            // failures meaningless: the mark goes, and the target is due the full state.
            const bool changed = !target.address || !same_destination(*target.address, address);
            if (changed) {
                target.address = address;
                target.needs_state = true;
                new_targets = true;
                mark_recovered(target);
            }
        }
        return found.has_value();
    }
};

namespace {

// Starts `body` on a thread of its own that holds `shared`; the thread marks
// `ending` when it ends.
std::thread start_thread(const std::shared_ptr<FeedbackShared> &shared, const char *name,
                         void (FeedbackShared::*body)(), Ending FeedbackShared::*ending)
{
    return std::thread([shared, name, body, ending] {
        try {
            name_this_thread(name);
            ((*shared).*body)();
        } catch (...) {
            // Nothing may leave the thread; the feedback stops, the show goes on.
        }
        ((*shared).*ending).mark();
    });
}

void finish(std::thread &thread, Ending &ending)
{
    // The lookup thread may never have been started, as when no targets were ever set.
    if (!thread.joinable())
        return;
    // After the mark the thread has almost nothing left to do, so the join is short. Otherwise it
    // must be detached, since destroying a joinable std::thread ends the program.
    if (ending.wait(THREAD_WAIT))
        thread.join();
    else
        thread.detach(); // it holds what it needs and ends on its own
}

} // namespace

FeedbackSender::FeedbackSender(std::chrono::milliseconds recovery_quiet)
    : _shared(std::make_shared<FeedbackShared>(recovery_quiet))
{
    // The worker starts even without a socket: each send then fails with an error, so messages are
    // counted as dropped and the targets show up as unreachable.
    if (_shared->socket.fd() < 0)
        print_line(CONSOLE_PREFIX + QStringLiteral("could not open a UDP socket: ") +
                   _shared->socket.open_error());
    _worker = start_thread(_shared, "Corvane-Sender", &FeedbackShared::worker_loop,
                           &FeedbackShared::worker_ending);
}

FeedbackSender::~FeedbackSender()
{
    {
        // Set under the lock so that the lookup thread cannot test its condition, miss the change
        // and then sleep through the notification.
        const std::lock_guard guard(_shared->lock);
        _shared->stopping = true;
    }
    // Both threads are woken before either is waited for, so they wind down side by side. The two
    // waits together last about 4 s at worst.
    _shared->lookup_wanted.notify_all();
    _shared->wake.raise();
    finish(_worker, _shared->worker_ending);
    finish(_lookup, _shared->lookup_ending);
}

int FeedbackSender::local_port() const
{
    return _shared->socket.local_port();
}

void FeedbackSender::set_targets(const std::vector<HostPort> &targets)
{
    std::vector<TargetState> states;
    for (const HostPort &target : targets) {
        TargetState state;
        state.where = target;
        // The new list starts with no failures on record, and a target given as an address does
        // not ask for the full state through needs_state.
        state.address = ipv4_destination(target.host, target.port);
        state.literal = state.address.has_value();
        states.push_back(std::move(state));
    }
    {
        const std::lock_guard guard(_shared->lock);
        _shared->targets = std::move(states);
        // The list and its number change under one lock, so results of a lookup begun for the old
        // list are recognised as out of date. The flag is cleared because it spoke of the old
        // targets.
        ++_shared->generation;
        _shared->new_targets = false;
    }
    _shared->lookup_wanted.notify_all();
    // Started once and kept for later lists; while no target has a name to look up, it sleeps
    // until the list changes.
    if (!_lookup.joinable() && !targets.empty())
        _lookup = start_thread(_shared, "Corvane-Lookup", &FeedbackShared::lookup_loop,
                               &FeedbackShared::lookup_ending);
}

void FeedbackSender::send(FeedbackMessages messages)
{
    _shared->push({FeedbackJob::Kind::targets, std::move(messages), {}});
}

void FeedbackSender::send_tick(FeedbackMessages messages)
{
    _shared->push({FeedbackJob::Kind::tick, std::move(messages), {}});
}

void FeedbackSender::answer(const QString &ip, int port, FeedbackMessages messages)
{
    const std::optional<sockaddr_in> destination = ipv4_destination(ip, port);
    // An address that cannot be used is dropped here and takes no place in the answer queue.
    if (!destination) {
        _shared->dropped += messages.size();
        return;
    }
    _shared->push_answer({FeedbackJob::Kind::to_addresses, std::move(messages), {*destination}});
}

bool FeedbackSender::take_new_targets()
{
    const std::lock_guard guard(_shared->lock);
    // Reads and clears in one step under the lock, so a name that resolves just afterwards sets
    // the flag again. If send_to_new_targets() has served that target by then, the next call finds
    // none waiting and queues nothing.
    return std::exchange(_shared->new_targets, false);
}

void FeedbackSender::send_to_new_targets(FeedbackMessages messages)
{
    std::vector<sockaddr_in> destinations;
    {
        const std::lock_guard guard(_shared->lock);
        for (TargetState &target : _shared->targets) {
            if (target.needs_state && target.address)
                destinations.push_back(*target.address);
            target.needs_state = false;
        }
    }
    // When no target is waiting, the messages are let go without counting as dropped.
    if (!destinations.empty())
        _shared->push(
            {FeedbackJob::Kind::to_addresses, std::move(messages), std::move(destinations)});
}

QStringList FeedbackSender::unreachable_targets() const
{
    QStringList lines;
    const std::lock_guard guard(_shared->lock);
    for (const TargetState &target : _shared->targets) {
        if (target.failing)
            lines.append(QStringLiteral("%1 (%2)").arg(target.where.text(), target.reason));
    }
    return lines;
}

std::uint64_t FeedbackSender::sent_count() const
{
    return _shared->sent.load();
}

std::uint64_t FeedbackSender::dropped_count() const
{
    return _shared->dropped.load();
}

} // namespace corvane
