// The OSC feedback. (1) Its way: from a change in the window (START or STOP
// through the window's own operation) to the first feedback datagram
// arriving at a peer on 127.0.0.1, against a bare send of the same datagram
// from the main thread to the same peer, side by side; the peer is a
// thread of its own that stamps each datagram as it arrives, for both.
// (2) Idle: CPU of the shown window over 10 s with the feedback on (one
// target, stopwatch stopped) against the same window with it off.
// (3) Questions in a flood: 20 bursts of 10,000 "/corvane/state" from one
// peer, each with a marker in its middle (MARK in the window, then in a
// second round a "/mark" from a second peer); whether the marker's
// "/corvane/event" and "/corvane/marker" reach the target and how long after
// the marker was made, against the same marker between the bursts.
// (4) The largest answer: the bytes a 20-byte "/corvane/state" brings back
// from a show whose last rows hold texts of 60,000 characters.
// (5) Subscribers: CPU of the shown window over 10 s with 32 subscribers
// (heartbeat once a second, the full state every 5 s) against the same
// window with none, the subscribers' sockets left unread meanwhile as
// devices elsewhere on the network would be; and from a change in the window (START or STOP) to its
// first datagram at the last of 32 subscribers.
//
//   bench_feedback [way] [idle] [flood] [answer] [subscribers]   (all when none is named)

#include "bench/bench_child.h"
#include "bench/bench_support.h"

#include "app/mainwindow.h"
#include "base/clocks.h"
#include "base/network_settings.h"
#include "osc/feedback_messages.h"
#include "osc/osc_receiver.h"
#include "support/osc_peer.h"
#include "support/osc_wire.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr int PAIRS = 300;
constexpr int IDLE_ROUNDS = 3;
// The subscribers' idle figure is small against the window's own, so more rounds.
constexpr int SUBSCRIBER_ROUNDS = 5;
constexpr double IDLE_SECONDS = 10.0;
constexpr std::int64_t GIVE_UP_NS = 2'000'000'000;

// Stamps every datagram that reaches its socket, on a thread of its own.
class StampingPeer
{
public:
    StampingPeer()
    {
        _socket.set_receive_timeout_ms(100);
        _thread = std::thread([this] {
            char buffer[65536];
            while (!_stop.load()) {
                const long size = static_cast<long>(::recv(_socket.fd(), buffer, sizeof buffer, 0));
                if (size < 0)
                    continue;
                const std::int64_t at = now_ns();
                const std::lock_guard guard(_lock);
                _stamps.push_back(at);
                _datagrams.emplace_back(buffer, static_cast<qsizetype>(size));
            }
        });
    }
    ~StampingPeer()
    {
        _stop.store(true);
        _thread.join();
    }
    int port() const { return _socket.port(); }
    std::size_t count() const
    {
        const std::lock_guard guard(_lock);
        return _stamps.size();
    }
    // Waits (without the event loop) until `total` datagrams have come;
    // the stamp of datagram number `index`, or none.
    std::optional<std::int64_t> wait_for(std::size_t total, std::size_t index) const
    {
        const std::int64_t start = now_ns();
        while (now_ns() - start < GIVE_UP_NS) {
            {
                const std::lock_guard guard(_lock);
                if (_stamps.size() >= total)
                    return _stamps[index];
            }
            std::this_thread::yield();
        }
        return std::nullopt;
    }
    // Datagram number `index` (it must have come) and its stamp.
    std::pair<QByteArray, std::int64_t> at(std::size_t index) const
    {
        const std::lock_guard guard(_lock);
        return {_datagrams[index], _stamps[index]};
    }

private:
    UdpSocket _socket;
    std::atomic<bool> _stop{false};
    mutable std::mutex _lock;
    std::vector<std::int64_t> _stamps;
    std::vector<QByteArray> _datagrams;
    std::thread _thread;
};

// Runs the window's event loop until `done` holds or `limit_ms` passed.
bool run_until(const std::function<bool()> &done, int limit_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Every datagram waiting at `socket`, without waiting: their sizes.
std::vector<long> drain(const UdpSocket &socket)
{
    std::vector<long> sizes;
    char buffer[65536];
    while (true) {
        const long size =
            static_cast<long>(::recv(socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT));
        if (size < 0)
            return sizes;
        sizes.push_back(size);
    }
}

void write_feedback(bool enabled, int port)
{
    NetworkSettings settings;
    settings.feedback.enabled = enabled;
    settings.feedback.targets = {QStringLiteral("127.0.0.1:%1").arg(port)};
    write_network_settings(network_settings_path(), settings);
}

void measure_way()
{
    const StampingPeer peer;
    write_file(state_path(), "{\"osc_port\": " + QByteArray::number(free_udp_port()) + "}");
    write_feedback(true, peer.port());
    MainWindow window(Clocks::system());
    window.show();
    settle();
    // The full state after the load: five datagrams.
    if (!peer.wait_for(5, 0)) {
        std::fprintf(stderr, "no feedback arrived\n");
        return;
    }

    const QByteArray datagram =
        encode_feedback_message(stopwatch_messages({true, QStringLiteral("00:00:00"), 0.0})[0]);
    const UdpSocket bare_sender;
    Samples way;
    Samples bare;
    int lost = 0;
    for (int i = 0; i < PAIRS; ++i) {
        settle();
        // START, then STOP: running, timer, timer/seconds and the row's event.
        std::size_t before = peer.count();
        std::int64_t start = now_ns();
        if (window.timer_running)
            window.stop_timer();
        else
            window.start_timer();
        const auto first = peer.wait_for(before + 4, before);
        if (first)
            way.add(*first - start);
        else
            ++lost;

        before = peer.count();
        start = now_ns();
        bare_sender.send_to(peer.port(), datagram);
        if (const auto arrived = peer.wait_for(before + 1, before))
            bare.add(*arrived - start);
    }
    if (lost > 0)
        std::fprintf(stderr, "%d changes sent no feedback\n", lost);
    const double ratio = way.median_ms() / bare.median_ms();
    std::fprintf(stderr, "feedback way: median %.4f / %.4f ms, p99 %.4f / %.4f ms\n",
                 way.median_ms(), bare.median_ms(), way.percentile_ms(99), bare.percentile_ms(99));
    const std::string name = "8 Feedback";
    print_row({name, "a change in the window to its first datagram at a loopback peer, median",
               format_ms(way.median_ms()), format_ms(bare.median_ms()), format_ratio(ratio),
               "< 1 ms and < 2.0x", verdict(way.median_ms() < 1.0 && ratio < 2.0)});
    print_row({name, "the same, 99th percentile", format_ms(way.percentile_ms(99)),
               format_ms(bare.percentile_ms(99)),
               format_ratio(way.percentile_ms(99) / bare.percentile_ms(99)), "-", "-"});
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The CPU an idle child reports, scaled to exactly IDLE_SECONDS of wall time;
// none when the child reported nothing.
std::optional<double> idle_cpu(const ChildValues &values)
{
    if (values.count("cpu_seconds") == 0)
        return std::nullopt;
    return values.at("cpu_seconds") / values.at("wall_seconds") * IDLE_SECONDS;
}

// Rounds of two idle children, the one `with` the load under test and the
// one without, each run by `run`; prints every round and then the row of the
// two medians against the target ratio.
void compare_idle(int rounds, const char *load, const std::string &what, double target,
                  const std::function<std::optional<double>(bool with)> &run)
{
    std::vector<double> with;
    std::vector<double> without;
    for (int i = 0; i < rounds; ++i) {
        for (const bool loaded : {true, false}) {
            if (const std::optional<double> cpu = run(loaded))
                (loaded ? with : without).push_back(*cpu);
        }
        std::fprintf(stderr, "idle round %d: %s %.1f ms CPU, without %.1f ms CPU\n", i + 1, load,
                     with.empty() ? 0.0 : with.back() * 1e3,
                     without.empty() ? 0.0 : without.back() * 1e3);
    }
    const double cpu_with = median(with);
    const double cpu_without = median(without);
    char with_text[64];
    char without_text[64];
    std::snprintf(with_text, sizeof with_text, "%.0f ms CPU", cpu_with * 1e3);
    std::snprintf(without_text, sizeof without_text, "%.0f ms CPU", cpu_without * 1e3);
    const double ratio = cpu_with / cpu_without;
    char target_text[32];
    std::snprintf(target_text, sizeof target_text, "<= %.1fx", target);
    print_row({"8 Feedback", what, with_text, without_text, format_ratio(ratio), target_text,
               verdict(ratio <= target)});
}

void measure_idle()
{
    const UdpSocket target; // never read: the feedback only needs somewhere to go
    const int port = free_udp_port();
    const QStringList seconds = {QString::number(IDLE_SECONDS)};
    compare_idle(IDLE_ROUNDS, "feedback on",
                 "idle window over 10 s, stopwatch stopped: feedback on (one target) vs off "
                 "(median of 3)",
                 1.1, [&](bool enabled) {
                     write_file(state_path(), "{\"osc_port\": " + QByteArray::number(port) + "}");
                     write_feedback(enabled, target.port());
                     return idle_cpu(run_child(QStringList{QStringLiteral("idle")} + seconds));
                 });
}

constexpr int BURSTS = 20;
constexpr int BURST_REQUESTS = 10000;

// Where a marker comes from in the flood benchmark: the operator's MARK in
// the window (posted to its event loop like a click), or a "/mark" from a
// second peer, which reaches the receive port behind the questions sent
// before it.
enum class MarkSource { window, osc };

void measure_flood(MarkSource source)
{
    const StampingPeer target;
    const int port = free_udp_port();
    write_file(state_path(), "{\"osc_port\": " + QByteArray::number(port) + "}");
    write_feedback(true, target.port());
    MainWindow window(Clocks::system());
    window.show();
    if (!run_until([&] { return target.count() >= 5; }, 5000)) {
        std::fprintf(stderr, "no feedback arrived\n");
        return;
    }
    const UdpSocket asker;
    asker.set_receive_buffer_bytes(4 * 1024 * 1024);
    const UdpSocket console;
    const QByteArray question = osc_datagram("/corvane/state");

    // One marker, made by `around` (which calls the given function where the
    // marker is to be made): whether its two messages reached the target,
    // and the time from the marker being made to the second arriving.
    std::int64_t number = 0;
    const auto mark_way = [&](const std::function<void(const std::function<void()> &)> &around)
        -> std::optional<std::int64_t> {
        ++number;
        const QString name = source == MarkSource::osc ? QStringLiteral("Burst %1").arg(number)
                                                       : QStringLiteral("Marker %1").arg(number);
        const std::size_t before = target.count();
        std::atomic<std::int64_t> made_at{0};
        const auto mark = [&] {
            made_at.store(now_ns());
            if (source == MarkSource::osc)
                console.send_to(port, test::OscMessage("/mark").string(name).bytes());
            else
                QMetaObject::invokeMethod(
                    &window, [&window] { window.drop_local_marker(); }, Qt::QueuedConnection);
        };
        around(mark);
        if (!run_until([&] { return target.count() >= before + 2; }, 2000))
            return std::nullopt;
        const auto [event, event_at] = target.at(before);
        const auto [marker, marker_at] = target.at(before + 1);
        if (!test::osc_line(event).startsWith(
                QStringLiteral("/corvane/event ssss marker|%1|").arg(name)) ||
            test::osc_line(marker) !=
                QStringLiteral("/corvane/marker is %1|%2").arg(number).arg(name))
            return std::nullopt;
        return marker_at - made_at.load();
    };

    Samples flooded;
    Samples quiet;
    std::vector<double> answered;
    int arrived = 0;
    for (int burst = 0; burst < BURSTS; ++burst) {
        run_until([] { return false; }, 300); // the asker's allowance fills again
        drain(asker);
        // A burst from one peer with the marker in its middle; the window
        // runs meanwhile, as it would.
        const auto in_burst = [&](const std::function<void()> &mark) {
            std::atomic<bool> flooding{true};
            std::thread flood([&] {
                for (int i = 0; i < BURST_REQUESTS; ++i) {
                    if (i == BURST_REQUESTS / 2)
                        mark();
                    asker.send_to(port, question);
                }
                flooding.store(false);
            });
            run_until([&] { return !flooding.load(); }, 10000);
            flood.join();
        };
        const auto way = mark_way(in_burst);
        if (way) {
            flooded.add(*way);
            ++arrived;
        }
        run_until([] { return false; }, 100);
        answered.push_back(static_cast<double>(drain(asker).size()) / 5.0);
        // The same marker with no questions around it.
        if (const auto calm = mark_way([](const std::function<void()> &mark) { mark(); }))
            quiet.add(*calm);
        std::fprintf(stderr, "burst %d: marker %s, %.0f answers\n", burst + 1,
                     way ? "arrived" : "LOST", answered.back());
    }
    const OSCDiagnostics diagnostics = window.osc_receiver->diagnostics();
    const std::string name = "8 Feedback";
    const std::string made = source == MarkSource::osc
                                 ? "a /mark from a second peer amid the questions"
                                 : "MARK in the window (posted to its event loop)";
    char arrived_text[64];
    std::snprintf(arrived_text, sizeof arrived_text, "%d of %d", arrived, BURSTS);
    print_row({name,
               made + ": its /corvane/event and /corvane/marker at the target during a burst of "
                      "10,000 /corvane/state from one peer (20 bursts)",
               arrived_text, "-", "-", "20 of 20", verdict(arrived == BURSTS)});
    if (flooded.size() > 0) {
        print_row({name, "the same: from the marker made to its /corvane/marker arriving, median",
                   format_ms(flooded.median_ms()), format_ms(quiet.median_ms()) + " (no burst)",
                   format_ratio(flooded.median_ms() / quiet.median_ms()), "-", "-"});
        print_row({name, "the same, slowest of the 20", format_ms(flooded.max_ms()),
                   format_ms(quiet.max_ms()) + " (no burst)",
                   format_ratio(flooded.max_ms() / quiet.max_ms()), "<= 20 ms",
                   verdict(arrived == BURSTS && flooded.max_ms() <= 20.0)});
    }
    char answered_text[96];
    std::snprintf(answered_text, sizeof answered_text, "%.0f of 10,000 (median of the bursts)",
                  median(answered));
    print_row({name, "the same: state requests of one burst answered (the rest counted and left)",
               answered_text, "-", "-", "-", "-"});
    std::fprintf(stderr, "unanswered state requests counted: %lld\n",
                 static_cast<long long>(diagnostics.unanswered_requests));
}

void measure_largest_answer()
{
    const UdpSocket asker;
    asker.set_receive_timeout_ms(2000);
    const QByteArray question = osc_datagram("/corvane/state");
    const QByteArray huge(60000, 'x');
    struct Case
    {
        const char *name;
        QByteArray events;
    };
    // Every text of a row at 60,000 characters: a marker with a 64-bit
    // number, then a row of another kind, so the answer carries both.
    const auto row = [&huge](const QByteArray &kind, const QByteArray &number) {
        return "{\"event\": \"" + huge + "\", \"event_kind\": \"" + kind + "\", " + number +
               "\"clock_time\": \"" + huge + "\", \"timer_time\": \"" + huge + "\"}";
    };
    const std::vector<Case> cases = {
        {"a /mark named with 60,000 characters", {}},
        {"a loaded show whose last marker (64-bit number) and last row hold 60,000 characters in "
         "every text",
         "[" + row("marker", "\"marker_id\": 9223372036854775807, ") + ", " + row(huge, "") + "]"}};
    for (const Case &one : cases) {
        const int port = free_udp_port();
        QByteArray state =
            "{\"osc_port\": " + QByteArray::number(port) + ", \"accumulated_seconds\": 1e15";
        if (!one.events.isEmpty())
            state += ", \"events\": " + one.events;
        write_file(state_path(), state + "}");
        write_feedback(false, 9);
        MainWindow window(Clocks::system());
        window.show();
        settle();
        if (one.events.isEmpty()) {
            const UdpSocket console;
            console.send_to(port,
                            test::OscMessage("/mark").string(QString::fromLatin1(huge)).bytes());
            run_until([&] { return window.event_table->rowCount() == 1; }, 5000);
        }
        asker.send_to(port, question);
        std::vector<long> sizes;
        run_until(
            [&] {
                for (const long size : drain(asker))
                    sizes.push_back(size);
                return sizes.size() >= 5;
            },
            5000);
        long total = 0;
        long largest = 0;
        for (const long size : sizes) {
            total += size;
            largest = std::max(largest, size);
        }
        std::fprintf(stderr, "%s: %zu datagrams, %ld bytes, largest %ld\n", one.name, sizes.size(),
                     total, largest);
        char total_text[64];
        std::snprintf(total_text, sizeof total_text, "%ld bytes in %zu datagrams", total,
                      sizes.size());
        char question_text[64];
        std::snprintf(question_text, sizeof question_text, "%lld bytes asked",
                      static_cast<long long>(question.size()));
        print_row({"8 Feedback", std::string("the answer to /corvane/state with ") + one.name,
                   total_text, question_text,
                   format_ratio(static_cast<double>(total) / static_cast<double>(question.size())),
                   "-", "-"});
        char largest_text[64];
        std::snprintf(largest_text, sizeof largest_text, "%ld bytes", largest);
        print_row({"8 Feedback", "the same: its largest datagram", largest_text, "-", "-",
                   "one ordinary datagram (<= 1,472 bytes)", verdict(largest <= 1472)});
    }
}

constexpr int SUBSCRIBERS = 32;

// Several sockets, each a peer of its own; one thread stamps every datagram
// that reaches any of them.
class StampingPeers
{
public:
    explicit StampingPeers(int count)
        : _sockets(static_cast<std::size_t>(count)), _seen(_sockets.size())
    {
        _thread = std::thread([this] {
            std::vector<pollfd> fds;
            for (const UdpSocket &socket : _sockets)
                fds.push_back({socket.fd(), POLLIN, 0});
            char buffer[65536];
            while (!_stop.load()) {
                if (::poll(fds.data(), fds.size(), 50) <= 0)
                    continue;
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    if ((fds[i].revents & POLLIN) == 0)
                        continue;
                    while (true) {
                        const long size = static_cast<long>(
                            ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT));
                        if (size < 0)
                            break;
                        const std::int64_t at = now_ns();
                        const std::lock_guard guard(_lock);
                        _seen[i].emplace_back(QByteArray(buffer, static_cast<qsizetype>(size)), at);
                    }
                }
            }
        });
    }
    ~StampingPeers() { stop_listening(); }
    // No datagram is read from here on: they queue at the sockets as at
    // devices elsewhere on the network, and no reader on this machine is
    // woken for them.
    void stop_listening()
    {
        _stop.store(true);
        if (_thread.joinable())
            _thread.join();
    }
    const UdpSocket &socket(std::size_t i) const { return _sockets[i]; }
    std::size_t size() const { return _sockets.size(); }
    std::size_t count(std::size_t i) const
    {
        const std::lock_guard guard(_lock);
        return _seen[i].size();
    }
    // The stamp of the first datagram at peer `i` from number `from` on whose
    // address is `address`, once it has come; none yet.
    std::optional<std::int64_t> first(std::size_t i, std::size_t from,
                                      const QByteArray &address) const
    {
        const std::lock_guard guard(_lock);
        for (std::size_t n = from; n < _seen[i].size(); ++n) {
            const QByteArray &datagram = _seen[i][n].first;
            if (datagram.startsWith(address) && datagram.size() > address.size() &&
                datagram.at(address.size()) == '\0')
                return _seen[i][n].second;
        }
        return std::nullopt;
    }

private:
    std::vector<UdpSocket> _sockets;
    std::atomic<bool> _stop{false};
    mutable std::mutex _lock;
    std::vector<std::vector<std::pair<QByteArray, std::int64_t>>> _seen;
    std::thread _thread;
};

void write_feedback_pace(int heartbeat_ms)
{
    NetworkSettings settings;
    settings.feedback.enabled = false;
    settings.feedback.heartbeat_ms = heartbeat_ms;
    write_network_settings(network_settings_path(), settings);
}

// Each peer subscribes to the receive port at `port` for `seconds` until it
// has heard something; `pump` runs between the tries. False when one never
// heard within `limit_ms`.
bool subscribe_all(const StampingPeers &peers, int port, int seconds,
                   const std::function<void()> &pump, int limit_ms)
{
    const QByteArray subscribe = test::OscMessage("/corvane/subscribe").int32(seconds).bytes();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < limit_ms) {
        bool all = true;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (peers.count(i) > 0)
                continue;
            all = false;
            peers.socket(i).send_to(port, subscribe);
        }
        if (all)
            return true;
        const std::int64_t until = now_ns() + 50'000'000;
        while (now_ns() < until)
            pump();
    }
    return false;
}

void measure_subscribers_idle()
{
    const int port = free_udp_port();
    const QStringList seconds = {QString::number(IDLE_SECONDS)};
    compare_idle(
        SUBSCRIBER_ROUNDS, "32 subscribers",
        "idle window over 10 s, stopwatch stopped: 32 subscribers (heartbeat 1 s, full state "
        "every 5 s) vs none (median of 5)",
        1.2, [&](bool subscribed) {
            write_file(state_path(), "{\"osc_port\": " + QByteArray::number(port) + "}");
            write_feedback_pace(DEFAULT_HEARTBEAT_MS);
            StampingPeers peers(subscribed ? SUBSCRIBERS : 0);
            RunningChild window(QStringList{QStringLiteral("idle")} + seconds);
            // The child measures from 2 s after its start: subscribed by then.
            if (subscribed &&
                !subscribe_all(
                    peers, port, 120,
                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }, 1800))
                std::fprintf(stderr, "not every subscriber was taken in before the measurement\n");
            std::size_t heard = 0;
            for (std::size_t p = 0; p < peers.size(); ++p)
                heard += peers.count(p);
            peers.stop_listening();
            if (subscribed)
                std::fprintf(stderr, "subscribers heard %zu datagrams before the measurement\n",
                             heard);
            return idle_cpu(window.finish());
        });
}

void measure_subscribers_way()
{
    const StampingPeers peers(SUBSCRIBERS);
    const int port = free_udp_port();
    write_file(state_path(), "{\"osc_port\": " + QByteArray::number(port) + "}");
    // The slowest heartbeat, so no beat or periodic full state falls among
    // the changes measured.
    write_feedback_pace(MAX_HEARTBEAT_MS);
    MainWindow window(Clocks::system());
    window.show();
    settle();
    if (!subscribe_all(
            peers, port, 3600, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); },
            5000)) {
        std::fprintf(stderr, "the subscribers were not taken in\n");
        return;
    }
    run_until([] { return false; }, 200); // every full state delivered
    const std::size_t last = peers.size() - 1;
    const QByteArray running("/corvane/running");
    Samples way;
    Samples first_way;
    int lost = 0;
    for (int i = 0; i < PAIRS; ++i) {
        settle();
        const std::size_t before_last = peers.count(last);
        const std::size_t before_first = peers.count(0);
        const std::int64_t start = now_ns();
        if (window.timer_running)
            window.stop_timer();
        else
            window.start_timer();
        std::optional<std::int64_t> arrived;
        const std::int64_t give_up = start + GIVE_UP_NS;
        while (!(arrived = peers.first(last, before_last, running)) && now_ns() < give_up)
            std::this_thread::yield();
        if (!arrived) {
            ++lost;
            continue;
        }
        way.add(*arrived - start);
        if (const auto at_first = peers.first(0, before_first, running))
            first_way.add(*at_first - start);
    }
    if (lost > 0)
        std::fprintf(stderr, "%d changes did not reach the last subscriber\n", lost);
    std::fprintf(stderr, "first subscriber: median %.4f ms\n", first_way.median_ms());
    print_row({"8 Feedback",
               "a change in the window (START or STOP) to its first datagram at the last of 32 "
               "subscribers, median",
               format_ms(way.median_ms()), format_ms(first_way.median_ms()) + " (first subscriber)",
               format_ratio(way.median_ms() / first_way.median_ms()), "-", "-"});
    print_row({"8 Feedback", "the same, 95th percentile", format_ms(way.percentile_ms(95)),
               format_ms(first_way.percentile_ms(95)) + " (first subscriber)",
               format_ratio(way.percentile_ms(95) / first_way.percentile_ms(95)), "-",
               lost == 0 ? "-" : "NO (changes lost)"});
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QApplication app(argc, argv);
    set_application_identity();
    std::set<std::string> parts;
    for (int i = 1; i < argc; ++i)
        parts.insert(argv[i]);
    const auto wanted = [&parts](const char *part) { return parts.empty() || parts.count(part); };
    if (wanted("way"))
        measure_way();
    if (wanted("idle"))
        measure_idle();
    if (wanted("flood")) {
        measure_flood(MarkSource::window);
        measure_flood(MarkSource::osc);
    }
    if (wanted("answer"))
        measure_largest_answer();
    if (wanted("subscribers")) {
        measure_subscribers_idle();
        measure_subscribers_way();
    }
    return 0;
}
