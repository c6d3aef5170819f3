// Drain: how many datagrams per second the receiver counts while a sender
// floods it with 100,000 "/start" messages and it is disarmed, against a
// bare receive loop (one recv() per datagram) on a plain socket in the same
// run, and against the same loop on a socket with the receiver's 4 MiB
// receive buffer. Beside them, the kernel's drop count of each socket. The
// rate is what was counted over the time from the first send to the last
// count, so datagrams dropped by the kernel lower it.

#include "bench/bench_support.h"

#include "osc/osc_receiver.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr int BURST = 100'000;
constexpr int ROUNDS = 3;
constexpr std::int64_t QUIET_NS = 300'000'000; // no new count for this long: done

struct Round
{
    double per_second = 0.0;
    std::int64_t counted = 0;
    std::int64_t dropped = 0;
};

// Floods `port` from its own thread while `count` is watched; the rate is
// what was counted from the first send to the last count that changed.
Round flood(int port, const std::function<std::int64_t()> &count)
{
    const QByteArray datagram = osc_datagram("/start");
    const std::int64_t before = count();
    std::atomic<bool> sent{false};
    const std::int64_t start = now_ns();
    std::thread sender([&] {
        const UdpSocket socket;
        for (int i = 0; i < BURST; ++i)
            socket.send_to(port, datagram);
        sent.store(true);
    });
    std::int64_t last = before;
    std::int64_t last_change = start;
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::int64_t now = now_ns();
        const std::int64_t current = count();
        if (current != last) {
            last = current;
            last_change = now;
        } else if (sent.load() && now - last_change > QUIET_NS) {
            break;
        }
    }
    sender.join();
    Round round;
    round.counted = last - before;
    round.per_second = static_cast<double>(round.counted) / (ns_to_ms(last_change - start) / 1e3);
    round.dropped = udp_drops(port).value_or(-1);
    return round;
}

Round receiver_round()
{
    OSCSignals signals_object;
    OSCReceiver receiver(&signals_object);
    const int port = free_udp_port();
    receiver.start(port);
    receiver.set_armed(false);
    const Round round = flood(port, [&receiver] { return receiver.diagnostics().rx_count; });
    receiver.stop();
    return round;
}

// A plain socket, or one given the receiver's 4 MiB receive buffer, so the
// loops can be compared apart from the buffers.
Round bare_round(bool big_buffer)
{
    const int port = free_udp_port();
    const UdpSocket socket(port);
    socket.set_receive_timeout_ms(50);
    if (big_buffer)
        socket.set_receive_buffer_bytes(4 * 1024 * 1024);
    std::atomic<std::int64_t> counted{0};
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop.load()) {
            if (socket.receive() >= 0)
                counted.fetch_add(1, std::memory_order_relaxed);
        }
    });
    const Round round = flood(port, [&counted] { return counted.load(); });
    stop.store(true);
    loop.join();
    return round;
}

template <typename Field> double median_of(std::vector<Round> rounds, Field field)
{
    std::sort(rounds.begin(), rounds.end(),
              [field](const Round &a, const Round &b) { return a.*field < b.*field; });
    return static_cast<double>(rounds[rounds.size() / 2].*field);
}

std::string per_second(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f/s", value);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QCoreApplication app(argc, argv);
    set_application_identity();

    std::vector<Round> receiver;
    std::vector<Round> bare;
    std::vector<Round> bare_big;
    for (int i = 0; i < ROUNDS; ++i) {
        receiver.push_back(receiver_round());
        bare.push_back(bare_round(false));
        bare_big.push_back(bare_round(true));
        const auto line = [](const char *name, const Round &r) {
            std::fprintf(stderr, "  %s %.0f/s (%lld counted, %lld dropped)\n", name, r.per_second,
                         static_cast<long long>(r.counted), static_cast<long long>(r.dropped));
        };
        std::fprintf(stderr, "drain round %d:\n", i + 1);
        line("receiver", receiver.back());
        line("bare, plain socket", bare.back());
        line("bare, 4 MiB buffer", bare_big.back());
    }
    const double rate = median_of(receiver, &Round::per_second);
    const double bare_rate = median_of(bare, &Round::per_second);
    const double big_rate = median_of(bare_big, &Round::per_second);
    const auto counts = [](const std::vector<Round> &rounds) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f counted, %.0f dropped",
                      median_of(rounds, &Round::counted), median_of(rounds, &Round::dropped));
        return std::string(text);
    };
    const std::string name = "3 Drain";
    print_row({name, "100,000 /start while disarmed, counted per second (median of 3)",
               per_second(rate), per_second(bare_rate), format_ratio(rate / bare_rate), ">= 0.5x",
               verdict(rate / bare_rate >= 0.5)});
    print_row({name, "the same, bare loop given the receiver's 4 MiB buffer", per_second(rate),
               per_second(big_rate), format_ratio(rate / big_rate), ">= 0.5x",
               verdict(rate / big_rate >= 0.5)});
    print_row({name, "of 100,000: counted, and kernel drops (/proc/net/udp), median",
               counts(receiver), counts(bare), "-", "-", "-"});
    print_row({name, "the same, bare loop given the 4 MiB buffer", counts(receiver),
               counts(bare_big), "-", "-", "-"});
    return 0;
}
