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
constexpr int PLAN_ROUNDS = 7;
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
    // plan: the part reckons once a second and the strip draws what changed;
    // without a plan nothing at all. The curtain is long past and the show
    // not started, so every second moves the projected down and the strip
    // draws new figures. The windows run side by side, so what the machine
    // does meanwhile falls on all of them: each round gives a ratio, and the
    // median of the rounds' ratios is the figure. A third window without a
    // plan runs beside them as a control: its ratio to the other plain one is
    // what two identical windows differ by, the benchmark's own noise. The
    // plan's own work each second is timed inside the window as well, as a
    // share of the idle CPU.
    {
        const QByteArray environment_home = qgetenv("HOME");
        const QByteArray data_home = qgetenv("XDG_DATA_HOME");
        const QByteArray cache_home = qgetenv("XDG_CACHE_HOME");
        const QByteArray config_home = qgetenv("XDG_CONFIG_HOME");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        std::vector<double> planned_cpu;
        std::vector<double> plain_cpu;
        std::vector<double> ratios;
        std::vector<double> control_ratios;
        std::vector<double> seconds_work;
        std::vector<double> redraws;
        for (int i = 0; i < PLAN_ROUNDS; ++i) {
            QTemporaryDir with_plan;
            QTemporaryDir without;
            QTemporaryDir control_home;
            RunningChild planned =
                idle_window_in(with_plan,
                               "[show]\ncurtain_time=19:30\n[plan]\nsegments=Act 1|act|65:00, "
                               "Interval|interval|15:00, Act 2|act|50:00\ncurfew=22:30\n",
                               seconds);
            RunningChild plain = idle_window_in(without, "[show]\ncurtain_time=19:30\n", seconds);
            RunningChild control =
                idle_window_in(control_home, "[show]\ncurtain_time=19:30\n", seconds);
            const ChildValues p = planned.finish();
            const ChildValues n = plain.finish();
            const ChildValues c = control.finish();
            if (p.count("cpu_seconds") == 0 || n.count("cpu_seconds") == 0 ||
                c.count("cpu_seconds") == 0)
                continue;
            planned_cpu.push_back(p.at("cpu_seconds") / p.at("wall_seconds") * SECONDS);
            plain_cpu.push_back(n.at("cpu_seconds") / n.at("wall_seconds") * SECONDS);
            ratios.push_back(planned_cpu.back() / plain_cpu.back());
            control_ratios.push_back(c.at("cpu_seconds") / c.at("wall_seconds") * SECONDS /
                                     plain_cpu.back());
            if (p.count("plan_tick_ms") && p.at("plan_tick_ms") >= 0 &&
                p.count("plan_reckoning_ms") && p.at("plan_reckoning_ms") >= 0 &&
                p.count("clock_redraw_ms")) {
                seconds_work.push_back(p.at("plan_reckoning_ms") + p.at("plan_tick_ms"));
                redraws.push_back(p.at("clock_redraw_ms"));
            }
            std::fprintf(stderr,
                         "plan round %d: with %.1f ms CPU, without %.1f ms CPU (%.2fx), "
                         "control %.2fx\n",
                         i + 1, planned_cpu.back() * 1e3, plain_cpu.back() * 1e3, ratios.back(),
                         control_ratios.back());
        }
        qputenv("HOME", environment_home);
        qputenv("XDG_DATA_HOME", data_home);
        qputenv("XDG_CACHE_HOME", cache_home);
        qputenv("XDG_CONFIG_HOME", config_home);
        qputenv("XDG_RUNTIME_DIR", runtime);
        if (!ratios.empty()) {
            const double ratio = median(ratios);
            print_row({"6 Idle",
                       "CPU over 10 s, a show's plan and curfew vs none, side by side (median "
                       "CPU and median of the rounds' ratios, 7 rounds)",
                       cpu_text(median(planned_cpu), SECONDS), cpu_text(median(plain_cpu), SECONDS),
                       format_ratio(ratio), "<= 1.05x", verdict(ratio <= 1.05)});
            const auto [low, high] =
                std::minmax_element(control_ratios.begin(), control_ratios.end());
            print_row({"6 Idle",
                       "control: a second window without a plan vs the first, the same rounds "
                       "(median of the rounds' ratios; lowest and highest round)",
                       "-", "-",
                       format_ratio(median(control_ratios)) + " (" + format_ratio(*low) + " to " +
                           format_ratio(*high) + ")",
                       "-", "-"});
        }
        if (!seconds_work.empty()) {
            const double work = median(seconds_work);
            print_row({"6 Idle",
                       "of which, each second: the plan reckoned and the strip's new figures set "
                       "and drawn, vs one redraw of the wall clock",
                       format_ms(work), format_ms(median(redraws)),
                       format_ratio(work / median(redraws)), "-", "-"});
            // Ten seconds of it against the whole window's 10 s without a plan.
            const double share = work * SECONDS / 1e3 / median(plain_cpu);
            print_row({"6 Idle",
                       "the plan's work over 10 s (ten such seconds) vs the window's idle CPU "
                       "over 10 s without a plan",
                       format_ms(work * SECONDS) + " CPU", cpu_text(median(plain_cpu), SECONDS),
                       format_ratio(share), "<= 0.05x", verdict(share <= 0.05)});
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
