// A burst of 1,000 "/mark" datagrams into a window that holds 1,000 rows:
// every row must reach the table and the state file; the time until the last
// one is saved is set against 1,000 bare atomic writes of the same sizes, and
// the longest stall of the main thread is read off a 10 ms timer.

#include "bench/bench_support.h"

#include "app/mainwindow.h"
#include "base/clocks.h"
#include "osc/osc_receiver.h"
#include "show/state_file.h"

#include <QApplication>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr int ROWS = 1000;
constexpr int BURST = 1000;
constexpr int ROUNDS = 3;
constexpr std::int64_t QUIET_NS = 3'000'000'000; // nothing new for 3 s: the rest is lost

struct Round
{
    double burst_ms = 0.0; // first send to the last row saved
    double bare_ms = 0.0;  // 1,000 bare writes of the same sizes
    double stall_ms = 0.0; // longest delay of the 10 ms timer
    int rows_in_table = 0;
    int rows_in_file = 0;
    std::int64_t dropped = 0; // by the kernel at the receive socket
};

int count_rows_in_file(const QByteArray &text)
{
    return static_cast<int>(text.count("\n            \"event\": "));
}

Round run_round()
{
    Round round;
    const int port = free_udp_port();
    write_file(state_path(), sample_state_text(ROWS, port));
    MainWindow window(Clocks::system());
    window.show();
    QApplication::processEvents();
    const qsizetype size_before = read_file(state_path()).size();

    // The main thread's responsiveness: how late a 10 ms timer fires.
    std::int64_t last_tick = now_ns();
    std::int64_t longest_gap = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const std::int64_t now = now_ns();
        longest_gap = std::max(longest_gap, now - last_tick);
        last_tick = now;
    });
    probe.start(10);
    QApplication::processEvents();
    last_tick = now_ns();

    // The moment each marker's handler has returned (row added, file saved):
    // the window's command queue reports each command it has run.
    int handled = 0;
    std::int64_t last_handled = 0;
    QObject stamp;
    QObject::connect(window.osc_commands, &PacedQueue::ran, &stamp, [&] {
        ++handled;
        last_handled = now_ns();
    });

    const QByteArray mark = osc_datagram("/mark");
    std::atomic<bool> sent{false};
    const std::int64_t start = now_ns();
    std::thread sender([port, &mark, &sent] {
        const UdpSocket socket;
        for (int i = 0; i < BURST; ++i)
            socket.send_to(port, mark);
        sent.store(true);
    });
    // Until every marker is handled, or none has come for a while after the
    // last datagram went out (some were lost).
    std::int64_t quiet_since = now_ns();
    int seen = 0;
    while (handled < BURST) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const std::int64_t now = now_ns();
        if (handled != seen) {
            seen = handled;
            quiet_since = now;
        } else if (sent.load() && now - quiet_since > QUIET_NS) {
            break;
        }
    }
    const std::int64_t end = last_handled;
    longest_gap = std::max(longest_gap, end - last_tick);
    probe.stop();
    sender.join();

    round.burst_ms = ns_to_ms(end - start);
    round.stall_ms = std::max(0.0, ns_to_ms(longest_gap) - 10.0);
    round.rows_in_table = window.event_table->rowCount();
    const QByteArray saved = read_file(state_path());
    round.rows_in_file = count_rows_in_file(saved);
    round.dropped = udp_drops(port).value_or(-1);

    // The bare writes: the same growth of the file, one row at a time.
    const QString bare_path = state_path() + QStringLiteral(".bare");
    const std::int64_t bare_start = now_ns();
    for (int i = 1; i <= BURST; ++i) {
        const qsizetype size = size_before + (saved.size() - size_before) * i / BURST;
        write_state_file(bare_path, QByteArray::fromRawData(saved.constData(), size));
    }
    round.bare_ms = ns_to_ms(now_ns() - bare_start);
    return round;
}

template <typename Field> double median_of(std::vector<Round> rounds, Field field)
{
    std::sort(rounds.begin(), rounds.end(),
              [field](const Round &a, const Round &b) { return a.*field < b.*field; });
    return static_cast<double>(rounds[rounds.size() / 2].*field);
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QApplication app(argc, argv);
    set_application_identity();

    std::vector<Round> rounds;
    bool all_rows = true;
    for (int i = 0; i < ROUNDS; ++i) {
        rounds.push_back(run_round());
        const Round &r = rounds.back();
        all_rows = all_rows && r.rows_in_table == ROWS + BURST && r.rows_in_file == ROWS + BURST;
        std::fprintf(stderr,
                     "burst round %d: %.0f ms (bare %.0f ms), stall %.0f ms, rows %d in the "
                     "table, %d in the file, %lld dropped\n",
                     i + 1, r.burst_ms, r.bare_ms, r.stall_ms, r.rows_in_table, r.rows_in_file,
                     static_cast<long long>(r.dropped));
    }
    const double burst = median_of(rounds, &Round::burst_ms);
    const double bare = median_of(rounds, &Round::bare_ms);
    const std::string name = "4 Burst";
    print_row({name, "1,000 /mark into 1,000 rows: last row saved (median of 3)", format_ms(burst),
               format_ms(bare), format_ratio(burst / bare), "<= 2.0x",
               verdict(burst / bare <= 2.0)});
    char rows[96];
    std::snprintf(rows, sizeof rows, "%d of %d rounds: 2,000 rows in table and file, %.0f dropped",
                  static_cast<int>(std::count_if(rounds.begin(), rounds.end(),
                                                 [](const Round &r) {
                                                     return r.rows_in_table == ROWS + BURST &&
                                                            r.rows_in_file == ROWS + BURST;
                                                 })),
                  ROUNDS, median_of(rounds, &Round::dropped));
    print_row({name, "every row present and saved", rows, "-", "-", "all rows", verdict(all_rows)});
    print_row({name, "longest main-thread stall (10 ms timer's delay, median of 3)",
               format_ms(median_of(rounds, &Round::stall_ms)), "-", "-", "reported", "-"});
    return 0;
}
