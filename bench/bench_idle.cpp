// Idle: CPU time of the running window over 10 s, with its display refresh
// every 50 ms, against a bare Qt application with the same timer doing
// nothing; both run side by side. Then a window with a show's plan against
// one without, side by side in homes of their own. Then the peak memory of a
// window holding 10,000 rows.

#include "bench/bench_child.h"
#include "bench/bench_support.h"

#include "base/network_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr int ROUNDS = 3;
constexpr double SECONDS = 10.0;

// A window started in a home of its own (its own state file on its own
// port, its own settings file with `settings` in it), side by side with
// another.
RunningChild idle_window_in(const QTemporaryDir &home, const QByteArray &settings,
                            const QStringList &seconds)
{
    const QString root = home.path();
    for (const char *sub : {"home", "data", "cache", "config", "runtime"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    qputenv("HOME", (root + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toUtf8());
    write_file(state_path(), "{\"osc_port\": " + QByteArray::number(free_udp_port()) + "}");
    QDir().mkpath(QFileInfo(network_settings_path()).absolutePath());
    QFile file(network_settings_path());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(settings);
    file.close();
    // The child takes the environment as it stands when it starts.
    return RunningChild(QStringList{QStringLiteral("idle")} + seconds);
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QCoreApplication app(argc, argv);
    set_application_identity();
    const int port = free_udp_port();
    const QStringList seconds = {QString::number(SECONDS)};

    std::vector<double> window_cpu;
    std::vector<double> bare_cpu;
    double bare_rss = 0.0;
    std::vector<double> redraw;
    std::vector<double> redraw_plain;
    for (int i = 0; i < ROUNDS; ++i) {
        write_file(state_path(), "{\"osc_port\": " + QByteArray::number(port) + "}");
        RunningChild window(QStringList{QStringLiteral("idle")} + seconds);
        RunningChild bare(QStringList{QStringLiteral("bare")} + seconds);
        const ChildValues w = window.finish();
        const ChildValues b = bare.finish();
        if (w.count("cpu_seconds") == 0 || b.count("cpu_seconds") == 0)
            continue;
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
    print_row({"6 Idle", "CPU over 10 s, display refresh every 50 ms (median of 3)",
               cpu_text(cpu, SECONDS), cpu_text(bare, SECONDS), format_ratio(ratio),
               "<= 2.0x and < 1% of a core", verdict(ratio <= 2.0 && cpu / SECONDS < 0.01)});

    if (!redraw.empty())
        print_row({"6 Idle",
                   "of which: one redraw of the wall clock (once a second), with its glow vs "
                   "without",
                   format_ms(median(redraw)), format_ms(median(redraw_plain)),
                   format_ratio(median(redraw) / median(redraw_plain)), "-", "-"});

    // The show's plan, with a curfew and the curtain scheduled, against no
    // plan: the strip reckons once a second, and nothing at all without one.
    {
        const QByteArray environment_home = qgetenv("HOME");
        const QByteArray data_home = qgetenv("XDG_DATA_HOME");
        const QByteArray cache_home = qgetenv("XDG_CACHE_HOME");
        const QByteArray config_home = qgetenv("XDG_CONFIG_HOME");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        std::vector<double> planned_cpu;
        std::vector<double> plain_cpu;
        for (int i = 0; i < ROUNDS; ++i) {
            QTemporaryDir with_plan;
            QTemporaryDir without;
            RunningChild planned =
                idle_window_in(with_plan,
                               "[show]\ncurtain_time=19:30\n[plan]\nsegments=Act 1|act|65:00, "
                               "Interval|interval|15:00, Act 2|act|50:00\ncurfew=22:30\n",
                               seconds);
            RunningChild plain = idle_window_in(without, "[show]\ncurtain_time=19:30\n", seconds);
            const ChildValues p = planned.finish();
            const ChildValues n = plain.finish();
            if (p.count("cpu_seconds") == 0 || n.count("cpu_seconds") == 0)
                continue;
            planned_cpu.push_back(p.at("cpu_seconds") / p.at("wall_seconds") * SECONDS);
            plain_cpu.push_back(n.at("cpu_seconds") / n.at("wall_seconds") * SECONDS);
            std::fprintf(stderr, "plan round %d: with %.1f ms CPU, without %.1f ms CPU\n", i + 1,
                         planned_cpu.back() * 1e3, plain_cpu.back() * 1e3);
        }
        qputenv("HOME", environment_home);
        qputenv("XDG_DATA_HOME", data_home);
        qputenv("XDG_CACHE_HOME", cache_home);
        qputenv("XDG_CONFIG_HOME", config_home);
        qputenv("XDG_RUNTIME_DIR", runtime);
        if (!planned_cpu.empty()) {
            const double with = median(planned_cpu);
            const double plain = median(plain_cpu);
            print_row({"6 Idle", "CPU over 10 s, a show's plan and curfew vs none (median of 3)",
                       cpu_text(with, SECONDS), cpu_text(plain, SECONDS),
                       format_ratio(with / plain), "<= 1.05x", verdict(with / plain <= 1.05)});
        }
    }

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
