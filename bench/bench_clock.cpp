// The clock check at idle, against chronyd on loopback.
//
// First the CPU time of two copies of this program side by side, each over
// 60 s of an idle event loop with the window's 50 ms display timer: one with
// a running check, the other with none (three times, the median). The check
// has made its first round before the window opens and then asks every 20 s,
// three times as often as the program does, so its share is if anything
// overstated. Then the CPU time of one round (four exchanges), over 200
// rounds back to back, and what one round a minute adds to the idle minute.

#include "bench/bench_support.h"
#include "clock/clock_check.h"
#include "clock/time_servers.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr int ROUNDS = 3;
constexpr int WINDOW_MS = 60000;
constexpr int CHECK_INTERVAL_MS = 20000;
constexpr int BACK_TO_BACK = 200;

ClockCheckOptions options_for(quint16 port, int interval_ms)
{
    ClockCheckOptions options;
    options.servers = {{QStringLiteral("127.0.0.1"), int(port)}};
    options.interval_ms = interval_ms;
    return options;
}

// Runs the event loop until `done` or `ms` have passed.
void run_until(const std::function<bool()> &done, int ms)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Window
{
    double cpu_seconds = 0;
    int checks = 0;
};

// An idle loop with the display timer for WINDOW_MS, with a check running
// when `port` is given.
Window idle_window(std::optional<quint16> port)
{
    Window window;
    bool first = false;
    std::unique_ptr<ClockCheck> check;
    if (port) {
        check = std::make_unique<ClockCheck>(options_for(*port, CHECK_INTERVAL_MS));
        QObject::connect(check.get(), &ClockCheck::checked, check.get(), [&](const ClockResult &) {
            first = true;
            ++window.checks;
        });
        check->start();
        run_until([&] { return first; }, 10000);
        window.checks = 0;
    }
    QTimer display;
    display.setInterval(50);
    display.start();
    const double before = process_cpu_seconds();
    QEventLoop loop;
    QTimer::singleShot(WINDOW_MS, &loop, &QEventLoop::quit);
    loop.exec();
    window.cpu_seconds = process_cpu_seconds() - before;
    return window;
}

// One copy's window: "child on <port>" or "child off"; prints its CPU
// seconds.
int run_child(const QStringList &arguments)
{
    std::optional<quint16> port;
    if (arguments.value(2) == QLatin1String("on"))
        port = quint16(arguments.value(3).toUInt());
    const Window window = idle_window(port);
    print_value("cpu_seconds", window.cpu_seconds);
    print_value("checks", std::int64_t(window.checks));
    return 0;
}

std::optional<double> child_value(QProcess &child, const QByteArray &key)
{
    child.waitForFinished(WINDOW_MS + 30000);
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2 && parts[0] == key)
            return parts[1].toDouble();
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QCoreApplication app(argc, argv);
    set_application_identity();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QLatin1String("child"))
        return run_child(arguments);

    corvane::test::ChronyServer chrony;
    // Alive for the whole run (about five minutes).
    if (!chrony.start(QString(), 900)) {
        std::fprintf(stderr, "%s\n", qPrintable(chrony.error()));
        return 1;
    }

    std::vector<double> off;
    std::vector<double> on;
    for (int i = 0; i < ROUNDS; ++i) {
        QProcess with;
        QProcess without;
        with.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        without.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString self = QCoreApplication::applicationFilePath();
        with.start(self,
                   {QStringLiteral("child"), QStringLiteral("on"), QString::number(chrony.port())});
        without.start(self, {QStringLiteral("child"), QStringLiteral("off")});
        const auto cpu_on = child_value(with, "cpu_seconds");
        const auto cpu_off = child_value(without, "cpu_seconds");
        if (!cpu_on || !cpu_off) {
            std::fprintf(stderr, "clock window %d: a copy did not report\n", i + 1);
            continue;
        }
        on.push_back(*cpu_on);
        off.push_back(*cpu_off);
        std::fprintf(stderr, "clock window %d: off %.1f ms CPU, on %.1f ms CPU\n", i + 1,
                     off.back() * 1e3, on.back() * 1e3);
    }
    if (on.empty())
        return 1;
    const double seconds = WINDOW_MS / 1000.0;
    const double cpu_on = median(on);
    const double cpu_off = median(off);
    const double ratio = cpu_on / cpu_off;
    print_row({"Clock check",
               "idle CPU over 60 s side by side, display timer 50 ms, check every 20 s against "
               "chronyd on loopback (median of 3)",
               cpu_text(cpu_on, seconds), cpu_text(cpu_off, seconds), format_ratio(ratio),
               "<= 1.05x", verdict(ratio <= 1.05)});

    // One round's cost, rounds back to back.
    ClockCheck check(options_for(chrony.port(), 0));
    int results = 0;
    bool all_ok = true;
    QObject::connect(&check, &ClockCheck::checked, &check, [&](const ClockResult &result) {
        ++results;
        all_ok = all_ok && result.status == ClockStatus::ok;
    });
    const double before = process_cpu_seconds();
    const std::int64_t started = now_ns();
    check.start();
    run_until([&] { return results >= BACK_TO_BACK; }, 60000);
    check.stop();
    const double cpu = process_cpu_seconds() - before;
    const double wall_ms = ns_to_ms(now_ns() - started);
    if (results == 0 || !all_ok) {
        std::fprintf(stderr, "the rounds did not all come back ok (%d)\n", results);
        return 1;
    }
    const double per_round_ms = cpu * 1e3 / results;
    char measured[96];
    std::snprintf(measured, sizeof measured, "%.3f ms CPU a round (%d rounds in %.0f ms)",
                  per_round_ms, results, wall_ms);
    char share[96];
    std::snprintf(share, sizeof share, "%.4f%% of a core at one a minute",
                  100.0 * per_round_ms / 60000.0);
    print_row({"Clock check", "CPU of one round of four exchanges with chronyd on loopback",
               measured, share, "-", "-", "-"});
    // The idle loop's own variation between windows is far larger than a
    // round, so the side-by-side ratio above is mostly noise; this one adds
    // the measured cost of one round a minute to the idle loop's minute.
    const double per_minute_on = cpu_off + per_round_ms / 1e3;
    const double derived = per_minute_on / cpu_off;
    print_row({"Clock check",
               "idle CPU over 60 s with one round a minute, from the round's measured cost",
               cpu_text(per_minute_on, seconds), cpu_text(cpu_off, seconds), format_ratio(derived),
               "<= 1.05x", verdict(derived <= 1.05)});
    return 0;
}
