// A marker's way during a flood: one device (127.0.0.2) sends
// "/corvane/message" as fast as it can while another (127.0.0.3) drops
// markers; each marker is timed from its datagram leaving to its row in the
// event table with the state file saved (the window's handler has
// returned), against the same markers with no flood. Each marker row is
// deleted again, untimed, so the log keeps its length.

#include "bench/bench_support.h"

#include "app/mainwindow.h"
#include "base/clocks.h"
#include "osc/osc_receiver.h"

#include "support/osc_wire.h"

#include <QApplication>
#include <QTableWidget>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr int ROWS = 1000;
constexpr int MARKERS = 60;
constexpr std::int64_t GIVE_UP_NS = 5'000'000'000;

// The markers' way, each after the window has had 50 ms to itself (the
// flood goes on meanwhile, if there is one).
Samples markers(MainWindow &window, int port, const HandledStamp &handled, int &lost)
{
    corvane::test::UdpSender console(QHostAddress(QStringLiteral("127.0.0.3")));
    const QByteArray mark = osc_datagram("/mark");
    Samples way;
    for (int i = 0; i < MARKERS; ++i) {
        const std::int64_t pause = now_ns();
        while (now_ns() - pause < 50'000'000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        settle();
        const int rows = window.event_table->rowCount();
        const std::int64_t start = now_ns();
        console.send(static_cast<quint16>(port), mark);
        while ((handled.last_ns < start || window.event_table->rowCount() == rows) &&
               now_ns() - start < GIVE_UP_NS)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (window.event_table->rowCount() == rows + 1) {
            way.add(handled.last_ns - start);
            window.delete_selected_event();
        } else {
            ++lost;
        }
    }
    return way;
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QApplication app(argc, argv);
    set_application_identity();

    const int port = free_udp_port();
    write_file(state_path(), sample_state_text(ROWS, port));
    MainWindow window(Clocks::system());
    window.show();
    QApplication::processEvents();
    const HandledStamp handled(window.osc_commands);

    int lost = 0;
    markers(window, port, handled, lost); // warming up, untimed
    const Samples quiet = markers(window, port, handled, lost);

    std::atomic<bool> flooding{true};
    std::atomic<long> sent{0};
    const OSCDiagnostics before = window.osc_receiver->diagnostics();
    const std::int64_t flood_start = now_ns();
    std::thread flood([&] {
        corvane::test::UdpSender device(QHostAddress(QStringLiteral("127.0.0.2")));
        const QByteArray message =
            corvane::test::OscMessage("/corvane/message").string(QStringLiteral("HOLD")).bytes();
        while (flooding.load()) {
            if (device.send(static_cast<quint16>(port), message))
                ++sent;
        }
    });
    const Samples loaded = markers(window, port, handled, lost);
    flooding = false;
    flood.join();
    const double flood_seconds = double(now_ns() - flood_start) / 1e9;
    const OSCDiagnostics after = window.osc_receiver->diagnostics();
    if (lost > 0)
        std::fprintf(stderr, "%d markers did not arrive\n", lost);
    std::fprintf(stderr,
                 "flood: %ld messages in %.1f s (%.0f a second), %lld rate limited; marker "
                 "median %.3f / %.3f ms, p99 %.3f / %.3f ms\n",
                 sent.load(), flood_seconds, double(sent.load()) / flood_seconds,
                 after.rate_limited - before.rate_limited, loaded.median_ms(), quiet.median_ms(),
                 loaded.percentile_ms(99), quiet.percentile_ms(99));

    const std::string name = "9 A marker during a message flood";
    const std::string rate = std::to_string(long(double(sent.load()) / flood_seconds));
    print_row({name, std::to_string(ROWS) + " rows, " + rate + " messages a second, median",
               format_ms(loaded.median_ms()), format_ms(quiet.median_ms()),
               format_ratio(loaded.median_ms() / quiet.median_ms()), "reported", "-"});
    print_row({name, std::to_string(ROWS) + " rows, 99th percentile",
               format_ms(loaded.percentile_ms(99)), format_ms(quiet.percentile_ms(99)),
               format_ratio(loaded.percentile_ms(99) / quiet.percentile_ms(99)), "reported", "-"});
    return 0;
}
