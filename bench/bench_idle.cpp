// Idle: CPU time of the running window over 10 s, with its display refresh
// every 50 ms, against a bare Qt application with the same timer doing
// nothing; both run side by side. Then the peak memory of a window holding
// 10,000 rows.

#include "bench/bench_child.h"
#include "bench/bench_support.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

using namespace corvane;
using namespace corvane::bench;

namespace {

// The result label spells out "median of 3" and "10 s", so it has to change together with these
// two constants.
constexpr int ROUNDS = 3;
constexpr double SECONDS = 10.0;

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QCoreApplication app(argc, argv);
    set_application_identity();
    const int port = free_udp_port();
    // The children take the duration as text; 10.0 becomes "10".
    const QStringList seconds = {QString::number(SECONDS)};

    std::vector<double> window_cpu;
    std::vector<double> bare_cpu;
    double bare_rss = 0.0;
    std::vector<double> redraw;
    std::vector<double> redraw_plain;
    for (int i = 0; i < ROUNDS; ++i) {
        // Rewritten before each round, so each window starts from a state file that holds only the
        // port and no rows.
        write_file(state_path(), "{\"osc_port\": " + QByteArray::number(port) + "}");
        // Both children are created before either is waited for; finishing the first before
        // creating the second would run them one after the other, under different machine load.
        RunningChild window(QStringList{QStringLiteral("idle")} + seconds);
        RunningChild bare(QStringList{QStringLiteral("bare")} + seconds);
        const ChildValues w = window.finish();
        const ChildValues b = bare.finish();
        // A round without both CPU figures is dropped for both sides, so the two medians come from
        // the same rounds.
        if (w.count("cpu_seconds") == 0 || b.count("cpu_seconds") == 0)
            continue;
        // Scaled to exactly 10 s of wall time, as a child may run slightly longer: 0.050 s of CPU
        // over 10.2 s counts as 0.049 s.
        window_cpu.push_back(w.at("cpu_seconds") / w.at("wall_seconds") * SECONDS);
        bare_cpu.push_back(b.at("cpu_seconds") / b.at("wall_seconds") * SECONDS);
        bare_rss = b.at("peak_rss_kb");
        if (w.count("clock_redraw_ms") && w.count("clock_redraw_plain_ms")) {
            redraw.push_back(w.at("clock_redraw_ms"));
            redraw_plain.push_back(w.at("clock_redraw_plain_ms"));
        }
        std::fprintf(stderr, "idle round %d: window %.1f ms CPU, bare %.1f ms CPU\n", i + 1,
                     window_cpu.back() * 1e3, bare_cpu.back() * 1e3);
    }
    const double cpu = median(window_cpu);
    const double bare = median(bare_cpu);
    const double ratio = cpu / bare;
    // Both limits must hold: 0.08 s against 0.05 s passes with 1.6x and 0.8% of a core, while 0.12
    // s against 0.07 s fails at 1.2% despite its 1.7x.
    print_row({"6 Idle", "CPU over 10 s, display refresh every 50 ms (median of 3)",
               cpu_text(cpu, SECONDS), cpu_text(bare, SECONDS), format_ratio(ratio),
               "<= 2.0x and < 1% of a core", verdict(ratio <= 2.0 && cpu / SECONDS < 0.01)});

    if (!redraw.empty())
        print_row({"6 Idle",
                   "of which: one redraw of the wall clock (once a second), with its glow vs "
                   "without",
                   format_ms(median(redraw)), format_ms(median(redraw_plain)),
                   format_ratio(median(redraw) / median(redraw_plain)), "-", "-"});

    // VmHWM never falls within a process, so the empty and the full window each get a process of
    // their own.
    write_file(state_path(), "{\"osc_port\": " + QByteArray::number(port) + "}");
    const ChildValues empty = run_child({QStringLiteral("memory")});
    write_file(state_path(), sample_state_text(10000, port));
    const ChildValues full = run_child({QStringLiteral("memory")});
    if (full.count("peak_rss_kb") && empty.count("peak_rss_kb")) {
        print_row({"6 Idle", "peak memory (VmHWM), 10,000 rows vs no rows",
                   memory_text(full.at("peak_rss_kb")), memory_text(empty.at("peak_rss_kb")),
                   format_ratio(full.at("peak_rss_kb") / empty.at("peak_rss_kb")), "reported",
                   "-"});
        print_row({"6 Idle", "peak memory of the bare application", memory_text(bare_rss), "-", "-",
                   "reported", "-"});
    }
    return 0;
}
