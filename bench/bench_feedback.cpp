// The OSC feedback. (1) Its way: from a change in the window (START or STOP
// through the window's own operation) to the first feedback datagram
// arriving at a peer on 127.0.0.1, against a bare send of the same datagram
// from the main thread to the same peer, side by side; the peer is a
// thread of its own that stamps each datagram as it arrives, for both.
// (2) Idle: CPU of the shown window over 10 s with the feedback on (one
// target, stopwatch stopped) against the same window with it off.

#include "bench/bench_child.h"
#include "bench/bench_support.h"

#include "app/mainwindow.h"
#include "base/clocks.h"
#include "base/network_settings.h"
#include "osc/feedback_messages.h"

#include <QAbstractEventDispatcher>
#include <QApplication>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr int PAIRS = 300;
constexpr int IDLE_ROUNDS = 3;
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
            while (!_stop.load()) {
                if (_socket.receive() < 0)
                    continue;
                const std::int64_t at = now_ns();
                const std::lock_guard guard(_lock);
                _stamps.push_back(at);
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

private:
    UdpSocket _socket;
    std::atomic<bool> _stop{false};
    mutable std::mutex _lock;
    std::vector<std::int64_t> _stamps;
    std::thread _thread;
};

void settle()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    for (int i = 0; i < 100 && dispatcher->processEvents(QEventLoop::AllEvents); ++i) {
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

void measure_idle()
{
    const UdpSocket target; // never read: the feedback only needs somewhere to go
    const int port = free_udp_port();
    const QStringList seconds = {QString::number(IDLE_SECONDS)};
    std::vector<double> on;
    std::vector<double> off;
    for (int i = 0; i < IDLE_ROUNDS; ++i) {
        for (const bool enabled : {true, false}) {
            write_file(state_path(), "{\"osc_port\": " + QByteArray::number(port) + "}");
            write_feedback(enabled, target.port());
            const ChildValues values = run_child(QStringList{QStringLiteral("idle")} + seconds);
            if (values.count("cpu_seconds") == 0)
                continue;
            (enabled ? on : off)
                .push_back(values.at("cpu_seconds") / values.at("wall_seconds") * IDLE_SECONDS);
        }
        std::fprintf(stderr, "idle round %d: feedback on %.1f ms CPU, off %.1f ms CPU\n", i + 1,
                     on.empty() ? 0.0 : on.back() * 1e3, off.empty() ? 0.0 : off.back() * 1e3);
    }
    const double cpu_on = median(on);
    const double cpu_off = median(off);
    char on_text[64];
    char off_text[64];
    std::snprintf(on_text, sizeof on_text, "%.0f ms CPU", cpu_on * 1e3);
    std::snprintf(off_text, sizeof off_text, "%.0f ms CPU", cpu_off * 1e3);
    const double ratio = cpu_on / cpu_off;
    print_row({"8 Feedback",
               "idle window over 10 s, stopwatch stopped: feedback on (one target) vs off "
               "(median of 3)",
               on_text, off_text, format_ratio(ratio), "<= 1.1x", verdict(ratio <= 1.1)});
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QApplication app(argc, argv);
    set_application_identity();
    measure_way();
    measure_idle();
    return 0;
}
