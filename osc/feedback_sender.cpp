#include "osc/feedback_sender.h"

#include "base/console.h"
#include "osc/feedback_pulse.h"
#include "osc/feedback_queue.h"
#include "osc/feedback_socket.h"
#include "osc/feedback_subscriptions.h"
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
#include <set>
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

QString destination_text(const sockaddr_in &address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(text)).arg(ntohs(address.sin_port));
}

struct TargetState
{
    HostPort where;
    unsigned groups = FEEDBACK_DEFAULT_GROUPS;
    std::string prefix;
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

// Where a message goes: an address, the groups it takes and the prefix put
// in front of each address sent there.
struct FeedbackRoute
{
    sockaddr_in address{};
    unsigned groups = FEEDBACK_ALL_GROUPS;
    std::string prefix;
};

using FeedbackRoutes = std::vector<FeedbackRoute>;

// A subscription waiting for the worker, which sends it the full state.
struct SubscriptionRequest
{
    sockaddr_in address{};
    std::chrono::milliseconds lasting{0};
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
    FeedbackShared(std::chrono::milliseconds _recovery_quiet,
                   std::chrono::milliseconds full_state_interval)
        : recovery_quiet(_recovery_quiet), pulse(full_state_interval)
    {
    }

    const std::chrono::milliseconds recovery_quiet;
    FeedbackSocket socket; // the worker's alone once it runs
    WakeSignal wake;

    mutable std::mutex lock;                                   // guards everything below
    FeedbackQueue jobs{FeedbackSender::QUEUE_LIMIT};           // to the targets
    FeedbackQueue answers{FeedbackSender::ANSWER_QUEUE_LIMIT}; // to askers
    std::vector<TargetState> targets;
    std::uint64_t generation = 0; // counts set_targets() calls
    bool stopping = false;
    std::condition_variable lookup_wanted;
    std::optional<FeedbackShow> show; // the latest set_show()
    FeedbackSubscriptions subscriptions;
    std::deque<SubscriptionRequest> subscription_requests;
    bool refusal_reported = false; // while the subscribers stay at their limit
    // The addresses whose subscribing took another's place, told once.
    std::set<in_addr_t> crowding_reported;
    FeedbackPulse pulse;

    // The counters are atomic because callers read them, and answer() adds to one, without taking
    // the lock.
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> dropped{0};
    Ending worker_ending;
    Ending lookup_ending;

    void push(FeedbackJob job) { push_to(jobs, std::move(job)); }

    // A subscription, in the order they came; beyond ANSWER_QUEUE_LIMIT
    // waiting, the oldest
    // of the address with the most waiting goes (a peer renews anyway), so
    // that one device's burst cannot push out another's.
    void push_subscription(SubscriptionRequest request)
    {
        {
            const std::lock_guard guard(lock);
            if (subscription_requests.size() >= FeedbackSender::ANSWER_QUEUE_LIMIT) {
                const auto from = [this](in_addr_t host) {
                    return std::count_if(subscription_requests.begin(), subscription_requests.end(),
                                         [host](const SubscriptionRequest &waiting) {
                                             return waiting.address.sin_addr.s_addr == host;
                                         });
                };
                auto goes = subscription_requests.begin();
                auto most = from(goes->address.sin_addr.s_addr);
                for (auto it = subscription_requests.begin(); it != subscription_requests.end();
                     ++it) {
                    const auto count = from(it->address.sin_addr.s_addr);
                    if (count > most) {
                        most = count;
                        goes = it;
                    }
                }
                subscription_requests.erase(goes);
            }
            subscription_requests.push_back(request);
        }
        wake.raise();
    }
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

    // Called with the lock held. A subscriber that cannot be reached has
    // gone (a surface that closed its port): it is let go at once.
    void note_failure(const sockaddr_in &destination, int error)
    {
        for (TargetState &target : targets) {
            if (target.address && same_destination(*target.address, destination))
                mark_failed(target, failure_reason(error));
        }
        if (subscriptions.unsubscribe(destination))
            print_line(CONSOLE_PREFIX +
                       QStringLiteral("subscriber %1 is gone (%2)")
                           .arg(destination_text(destination), failure_reason(error)));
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

    // Called with the lock held: every target with an address, then every
    // subscriber; one route per address and prefix, with the groups of all
    // that share it.
    FeedbackRoutes target_routes() const
    {
        FeedbackRoutes routes;
        const auto add = [&routes](const sockaddr_in &address, unsigned groups,
                                   const std::string &prefix) {
            for (FeedbackRoute &route : routes) {
                if (same_destination(route.address, address) && route.prefix == prefix) {
                    route.groups |= groups;
                    return;
                }
            }
            routes.push_back({address, groups, prefix});
        };
        for (const TargetState &target : targets) {
            if (target.address)
                add(*target.address, target.groups, target.prefix);
        }
        for (const FeedbackSubscriber &subscriber : subscriptions.subscribers())
            add(subscriber.address, FEEDBACK_ALL_GROUPS, {});
        return routes;
    }

    // Called with the lock held.
    bool anyone_listens() const
    {
        return !subscriptions.subscribers().empty() ||
               std::any_of(targets.begin(), targets.end(),
                           [](const TargetState &target) { return target.address.has_value(); });
    }

    void run_job(const FeedbackJob &job)
    {
        FeedbackRoutes routes;
        if (job.kind == FeedbackJob::Kind::to_addresses) {
            for (const sockaddr_in &destination : job.destinations)
                routes.push_back({destination, FEEDBACK_ALL_GROUPS, {}});
        } else {
            const std::lock_guard guard(lock);
            routes = target_routes();
        }
        send_to_routes(job.messages, routes);
    }

    // Each message, in order, to every route that takes its group; an
    // address without a prefix is encoded once for all of them.
    void send_to_routes(const FeedbackMessages &messages, const FeedbackRoutes &routes)
    {
        if (routes.empty())
            return;
        for (const FeedbackMessage &message : messages) {
            const unsigned group = feedback_group_of(message.address);
            std::optional<QByteArray> plain;
            for (const FeedbackRoute &route : routes) {
                if (group != 0 && (group & route.groups) == 0)
                    continue;
                QByteArray bytes;
                if (route.prefix.empty()) {
                    if (!plain)
                        plain = encode_feedback_message(message);
                    bytes = *plain;
                } else {
                    bytes = encode_feedback_message(
                        {route.prefix + message.address, message.arguments});
                }
                if (bytes.isEmpty()) {
                    ++dropped;
                    continue;
                }
                send_datagram(route.address, bytes);
            }
        }
    }

    void send_datagram(const sockaddr_in &destination, const QByteArray &bytes)
    {
        const int error =
            socket.send_to(destination, bytes.constData(), static_cast<std::size_t>(bytes.size()));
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

    // Takes in the subscriptions that wait, in order; every one (new or
    // renewed) gets the full state at once.
    void take_subscriptions()
    {
        FeedbackRoutes welcome;
        std::optional<FeedbackShow> current;
        {
            const std::lock_guard guard(lock);
            if (subscription_requests.empty())
                return;
            const auto now = SteadyClock::now();
            for (const SubscriptionRequest &request : std::exchange(subscription_requests, {})) {
                const QString who = destination_text(request.address);
                sockaddr_in replaced{};
                switch (subscriptions.subscribe(request.address, request.lasting, now, &replaced)) {
                case FeedbackSubscriptions::Outcome::replaced:
                    // Once for each address that crowds, until subscriptions
                    // lapse again.
                    if (crowding_reported.insert(request.address.sin_addr.s_addr).second)
                        print_line(
                            CONSOLE_PREFIX +
                            QStringLiteral("%1 subscribed for %2 s in place of %3 (at most %4 "
                                           "subscribers, %5 from one address)")
                                .arg(who)
                                .arg(request.lasting.count() / 1000)
                                .arg(destination_text(replaced))
                                .arg(subscriptions.limit())
                                .arg(subscriptions.per_address()));
                    welcome.push_back({request.address, FEEDBACK_ALL_GROUPS, {}});
                    break;
                case FeedbackSubscriptions::Outcome::added:
                    print_line(CONSOLE_PREFIX + QStringLiteral("%1 subscribed for %2 s")
                                                    .arg(who)
                                                    .arg(request.lasting.count() / 1000));
                    welcome.push_back({request.address, FEEDBACK_ALL_GROUPS, {}});
                    break;
                case FeedbackSubscriptions::Outcome::renewed:
                    welcome.push_back({request.address, FEEDBACK_ALL_GROUPS, {}});
                    break;
                case FeedbackSubscriptions::Outcome::refused:
                    if (!refusal_reported)
                        print_line(CONSOLE_PREFIX +
                                   QStringLiteral("%1 cannot subscribe: %2 subscribers already")
                                       .arg(who)
                                       .arg(subscriptions.limit()));
                    refusal_reported = true;
                    break;
                }
            }
            current = show;
            pulse.run(anyone_listens(), now);
        }
        if (current)
            send_to_routes(full_show_messages(*current), welcome);
    }

    // What the clock brings: subscriptions that lapse, the heartbeat with
    // the full state every few seconds, and the full state for targets whose
    // name has just resolved.
    void pulse_work()
    {
        FeedbackMessages beat;
        FeedbackRoutes everyone;
        FeedbackRoutes resolved;
        std::optional<FeedbackShow> current;
        {
            const std::lock_guard guard(lock);
            const auto now = SteadyClock::now();
            const std::vector<sockaddr_in> lapsed_now = subscriptions.lapse(now);
            if (!lapsed_now.empty())
                crowding_reported.clear();
            for (const sockaddr_in &lapsed : lapsed_now)
                print_line(
                    CONSOLE_PREFIX +
                    QStringLiteral("the subscription of %1 lapsed").arg(destination_text(lapsed)));
            if (subscriptions.size() < subscriptions.limit())
                refusal_reported = false;
            pulse.run(anyone_listens(), now);
            const FeedbackPulse::Due due = pulse.take_due(now);
            current = show;
            if (due.heartbeat) {
                beat.push_back(heartbeat_message(static_cast<int>(pulse.pace().count())));
                if (due.full_state && current) {
                    for (FeedbackMessage &message : full_show_messages(*current))
                        beat.push_back(std::move(message));
                }
                everyone = target_routes();
            }
            for (TargetState &target : targets) {
                if (target.needs_state && target.address && current)
                    resolved.push_back({*target.address, target.groups, target.prefix});
                target.needs_state = false;
            }
        }
        send_to_routes(beat, everyone);
        if (!resolved.empty())
            send_to_routes(full_show_messages(*current), resolved);
    }

    // How long the worker may sleep: until the next heartbeat or lapse, for
    // ever when neither is ahead.
    int sleep_ms() const
    {
        // Without a wake-up descriptor the loop looks for work often.
        const int idle = wake.fd() >= 0 ? -1 : 20;
        std::optional<SteadyClock::time_point> next;
        {
            const std::lock_guard guard(lock);
            next = pulse.next_beat();
            if (const auto lapse = subscriptions.next_lapse(); lapse && (!next || *lapse < *next))
                next = lapse;
        }
        if (!next)
            return idle;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now());
        const int ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
        return idle < 0 ? ms : std::min(ms, idle);
    }

    // Each turn: the targets' jobs, all of them; then answers one at a time
    // for as long as no target job waits; then the reports that the sends
    // brought back, so a target that failed is named at once rather than at
    // the next send.
    void worker_loop()
    {
        bool more = false; // jobs were left waiting at the end of a turn
        while (true) {
            pollfd entries[2] = {{socket.fd(), 0, 0}, {wake.fd(), POLLIN, 0}};
            const int timeout = more ? 0 : sleep_ms();
            const int ready = ::poll(entries, 2, timeout);
            if (ready < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
                    if (jobs.empty())
                        answer = answers.take_first();
                }
                if (!answer)
                    break;
                run_job(*answer);
            }
            take_subscriptions();
            pulse_work();
            take_reports();
            const std::lock_guard guard(lock);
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
            const bool changed = !target.address || !same_destination(*target.address, address);
            if (changed) {
                target.address = address;
                target.needs_state = true;
                wake.raise();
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

FeedbackSender::FeedbackSender(std::chrono::milliseconds recovery_quiet,
                               std::chrono::milliseconds full_state_interval)
    : _shared(std::make_shared<FeedbackShared>(recovery_quiet, full_state_interval))
{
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

void FeedbackSender::set_feedback_targets(const std::vector<FeedbackTarget> &targets)
{
    std::vector<TargetState> states;
    for (const FeedbackTarget &target : targets) {
        TargetState state;
        state.where = target.where;
        state.groups = target.groups;
        state.prefix = target.prefix.toStdString();
        state.address = ipv4_destination(target.where.host, target.where.port);
        state.literal = state.address.has_value();
        states.push_back(std::move(state));
    }
    {
        const std::lock_guard guard(_shared->lock);
        _shared->targets = std::move(states);
        ++_shared->generation;
    }
    _shared->lookup_wanted.notify_all();
    _shared->wake.raise(); // the heartbeat starts or stops with them
    if (!_lookup.joinable() && !targets.empty())
        _lookup = start_thread(_shared, "Corvane-Lookup", &FeedbackShared::lookup_loop,
                               &FeedbackShared::lookup_ending);
}

void FeedbackSender::set_targets(const std::vector<HostPort> &targets)
{
    std::vector<FeedbackTarget> plain;
    for (const HostPort &target : targets)
        plain.push_back({target, FEEDBACK_DEFAULT_GROUPS, QString()});
    set_feedback_targets(plain);
}

void FeedbackSender::set_show(FeedbackShow show)
{
    const std::lock_guard guard(_shared->lock);
    _shared->show = std::move(show);
}

void FeedbackSender::set_heartbeat(std::chrono::milliseconds pace)
{
    {
        const std::lock_guard guard(_shared->lock);
        if (_shared->pulse.pace() == pace)
            return;
        _shared->pulse.set_pace(pace, SteadyClock::now());
    }
    _shared->wake.raise();
}

void FeedbackSender::subscribe(const QString &ip, int port, int seconds)
{
    const std::optional<sockaddr_in> address = ipv4_destination(ip, port);
    if (!address || seconds <= 0)
        return;
    _shared->push_subscription({*address, std::chrono::seconds(seconds)});
}

void FeedbackSender::unsubscribe(const QString &ip, int port)
{
    const std::optional<sockaddr_in> address = ipv4_destination(ip, port);
    if (!address)
        return;
    // At once, so nothing handed over after this reaches the peer; with
    // any subscription of its that still waits.
    {
        const std::lock_guard guard(_shared->lock);
        std::erase_if(_shared->subscription_requests, [&](const SubscriptionRequest &request) {
            return same_destination(request.address, *address);
        });
        if (_shared->subscriptions.unsubscribe(*address))
            print_line(
                CONSOLE_PREFIX +
                QStringLiteral("subscriber %1 unsubscribed").arg(destination_text(*address)));
    }
    _shared->wake.raise(); // the heartbeat may stop
}

std::size_t FeedbackSender::subscriber_count() const
{
    const std::lock_guard guard(_shared->lock);
    return _shared->subscriptions.size();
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
