// A tracking backup: two real programs on loopback, each in a home of its
// own. A marker sent to the main over OSC until the backup's state file holds
// it (the new file in place), against the same marker until the main's own
// state file holds it; at 1,000 and 10,000 rows. The bytes on the link per
// change at both sizes. The backup's CPU over 30 s while it tracks an idle main,
// against an idle Corvane with the same show, side by side.

#include "base/network_settings.h"
#include "base/tracking_settings.h"
#include "bench/bench_support.h"
#include "support/program_home.h"
#include "tracking/link_protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>

#include <sys/stat.h>

#include <cstdio>
#include <memory>

using namespace corvane;
using namespace corvane::bench;

namespace {

// Attempts per log size. A marker that does not reach both state files in time adds no sample, so
// fewer may be counted. With all 60 present, the nearest-rank 95th percentile is the 57th
// smallest.
constexpr int SAMPLES = 60;
constexpr double IDLE_SECONDS = 30.0;

// Port 0 lets the system choose. The listener closes on return, so the port is free at that moment
// but not reserved; 0 means that listening failed.
int free_tcp_port()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// Runs this process's event loop for `ms`. The WebSocket in bytes_per_change delivers its messages
// only while events are processed, so a plain sleep there would receive nothing.
void pump(int ms)
{
    const std::int64_t end = now_ns() + std::int64_t(ms) * 1000000;
    while (now_ns() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// The inode of a file: a save puts a new file in place.
ino_t inode_of(const QString &path)
{
    struct stat info
    {
    };
    // A missing file gives 0, so its first appearance also reads as a change.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// CPU seconds (user + system) of another process, from /proc.
double cpu_seconds_of(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray text = file.readAll();
    // The second field, the command name in parentheses, may itself hold spaces or parentheses, so
    // splitting starts after the last ')' and the space behind it. Index 0 is then field 3, which
    // puts field 14 at index 14 - 3 = 11.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15; here counted from field 3.
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    // The kernel counts in clock ticks: at 100 ticks per second, 250 ticks are 2.5 s.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One running program with its own temporary home. State and settings are written before the
// start, and the destructor ends the process before the members go, so the home folder outlives
// the program that uses it.
class Program
{
public:
    // `osc_port` is only remembered for senders and is not passed to the process. The receive port
    // is part of the state, so a caller that sends markers must give the same number in both.
    Program(int osc_port, const QByteArray &state, const NetworkSettings &network,
            const TrackingSettings &tracking)
        : _osc_port(osc_port)
    {
        QProcessEnvironment environment = test::program_home_environment(_root.path());
        QDir().mkpath(QFileInfo(state_file()).absolutePath());
        write_file(state_file(), state);
        write_network_settings(settings_file(), network);
        write_tracking_settings(settings_file(), tracking);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        _process.setProcessEnvironment(environment);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Standard output carries this benchmark's result rows, so the child's own output is kept
        // out of it; its errors still show.
        _process.setStandardOutputFile(QProcess::nullDevice());
        _process.start(QStringLiteral(CORVANE_PROGRAM), QStringList{});
        _process.waitForStarted();
    }
    ~Program()
    {
        _process.terminate();
        // The program gets 20 s to end by itself before it is killed. The wait after that collects
        // a killed process and returns at once if it has already ended.
        if (!_process.waitForFinished(20000))
            _process.kill();
        _process.waitForFinished(5000);
    }
    QString state_file() const { return test::program_state_path(_root.path()); }
    QString settings_file() const { return test::program_settings_path(_root.path()); }
    int osc_port() const { return _osc_port; }
    qint64 pid() const { return _process.processId(); }
    // Counts a key in the saved text instead of parsing it, which is cheap enough to poll and
    // relies on each row holding that key once.
    int rows() const
    {
        const QByteArray text = read_file(state_file());
        return static_cast<int>(text.count("\"event_kind\""));
    }

private:
    QTemporaryDir _root;
    QProcess _process;
    int _osc_port;
};

// A main and a backup that tracks it. The key and the link port are initialised before the
// constructor body, so both programs are configured with the same values. On destruction the
// backup stops first, being declared last.
struct Pair
{
    // The pairing key both share.
    QString key = new_tracking_key();
    int link_port = free_tcp_port();
    std::unique_ptr<Program> main;
    std::unique_ptr<Program> backup;

    explicit Pair(int rows)
    {
        NetworkSettings network;
        // The link shares the web view's port: the backup's `main` address and the /track socket
        // in bytes_per_change both use it.
        network.web_view.port = link_port;
        network.web_view.all_interfaces = false;
        TrackingSettings serving;
        serving.serve = true;
        serving.key = key;
        const int main_port = free_udp_port();
        main = std::make_unique<Program>(main_port, sample_state_text(rows, main_port), network,
                                         serving);
        TrackingSettings tracking;
        tracking.role = TrackingRole::backup;
        tracking.main = QStringLiteral("127.0.0.1:%1").arg(link_port);
        tracking.takeover_s = MAX_TAKEOVER_SECONDS;
        tracking.key = key;
        // The backup starts from an empty state, so the rows later found in its file came over the
        // link.
        backup = std::make_unique<Program>(free_udp_port(), "{}", NetworkSettings{}, tracking);
    }

    // Compares for an exact count, so call it before sending markers: a row added beyond `rows`
    // would keep it from matching until the limit passes.
    bool wait_in_step(int rows, int limit_ms = 120000)
    {
        const std::int64_t end = now_ns() + std::int64_t(limit_ms) * 1000000;
        while (now_ns() < end) {
            if (backup->rows() == rows)
                return true;
            QThread::msleep(20);
        }
        return false;
    }
};

void latency(int rows)
{
    Pair pair(rows);
    if (!pair.wait_in_step(rows)) {
        std::fprintf(stderr, "the backup did not get the show of %d rows\n", rows);
        return;
    }
    UdpSocket sender;
    const QByteArray mark = osc_datagram("/mark");
    Samples to_backup, to_main;
    for (int i = 0; i < SAMPLES; ++i) {
        // Both inodes are read before the send; read afterwards, a quick save could already be in
        // place and would go unnoticed.
        const ino_t main_before = inode_of(pair.main->state_file());
        const ino_t backup_before = inode_of(pair.backup->state_file());
        const std::int64_t sent = now_ns();
        sender.send_to(pair.main->osc_port(), mark);
        std::int64_t main_at = 0, backup_at = 0;
        const std::int64_t give_up = sent + 10'000'000'000LL;
        // One loop watches both files, so the two times share the same clock and the same polling
        // step of roughly 0.1 ms. It gives up 10 s after the send.
        while ((main_at == 0 || backup_at == 0) && now_ns() < give_up) {
            if (main_at == 0 && inode_of(pair.main->state_file()) != main_before)
                main_at = now_ns();
            if (backup_at == 0 && inode_of(pair.backup->state_file()) != backup_before)
                backup_at = now_ns();
            QThread::usleep(100);
        }
        // Only markers seen in both files count, so the two sets of figures cover the same
        // markers.
        if (main_at && backup_at) {
            to_main.add(main_at - sent);
            to_backup.add(backup_at - sent);
        }
        QThread::msleep(40);
    }
    const std::string name = "Tracking";
    const std::string size = std::to_string(rows) + " rows";
    print_row({name, "/mark to the backup's saved state file, " + size + ", median",
               format_ms(to_backup.median_ms()), format_ms(to_main.median_ms()),
               format_ratio(to_backup.median_ms() / to_main.median_ms()), "-", "-"});
    const double p95 = to_backup.percentile_ms(95.0);
    // The 20 ms target applies at 1,000 rows only; the larger log is reported without a verdict.
    print_row({name, "/mark to the backup's saved state file, " + size + ", 95th percentile",
               format_ms(p95), format_ms(to_main.percentile_ms(95.0)),
               format_ratio(p95 / to_main.percentile_ms(95.0)), rows == 1000 ? "<= 20 ms" : "-",
               rows == 1000 ? verdict(p95 <= 20.0) : "-"});
}

// The link's messages other than heartbeats as a backup receives them.
std::int64_t bytes_per_change(int rows)
{
    Pair pair(rows);
    if (!pair.wait_in_step(rows))
        return -1;
    QWebSocket link;
    std::vector<std::int64_t> sizes;
    bool had_show = false;
    bool paired = false;
    // This socket pairs as a further client with the shared key, beside the real backup, to see
    // what the main sends.
    LinkHandshake handshake(pair.key.toUtf8());
    QObject::connect(&link, &QWebSocket::textMessageReceived, [&](const QString &text) {
        const QByteArray bytes = text.toUtf8();
        // Until the main's welcome is recognised, messages belong to the handshake: one that
        // yields an answer is replied to, any other is tested as the welcome. None of them is
        // measured.
        if (!paired) {
            if (const auto auth = handshake.answer(bytes))
                link.sendTextMessage(QString::fromUtf8(*auth));
            else
                paired = handshake.welcomed(bytes);
            return;
        }
        if (bytes.contains("\"type\":\"beat\""))
            return;
        // The first message after pairing that is not a heartbeat is taken as the whole show. Its
        // size grows with the rows, so it must stay out of the sizes per change.
        if (!had_show) {
            had_show = true;
            return;
        }
        sizes.push_back(bytes.size());
    });
    link.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/track").arg(pair.link_port)));
    // Leaves time to connect, pair and receive the show before the first marker.
    pump(2000);
    UdpSocket sender;
    for (int i = 0; i < 20; ++i) {
        sender.send_to(pair.main->osc_port(), osc_datagram("/mark"));
        pump(60);
    }
    pump(1000);
    if (sizes.empty())
        return -1;
    std::sort(sizes.begin(), sizes.end());
    // The upper median for an even count: of 20 sizes, index 10 is the 11th smallest.
    return sizes[sizes.size() / 2];
}

void idle_cpu(int rows)
{
    Pair pair(rows);
    if (!pair.wait_in_step(rows))
        return;
    // An idle Corvane with the same show, neither serving nor tracking.
    const int port = free_udp_port();
    Program alone(port, sample_state_text(rows, port), NetworkSettings{}, TrackingSettings{});
    // Lets start-up work pass, so that it is not counted as idle CPU.
    QThread::sleep(3);
    const double backup_before = cpu_seconds_of(pair.backup->pid());
    const double alone_before = cpu_seconds_of(alone.pid());
    const double main_before = cpu_seconds_of(pair.main->pid());
    // The three programs are measured over the same 30 s, so other load on the machine falls on
    // all of them alike.
    QThread::usleep(static_cast<unsigned long>(IDLE_SECONDS * 1e6));
    const double backup_cpu = cpu_seconds_of(pair.backup->pid()) - backup_before;
    const double alone_cpu = cpu_seconds_of(alone.pid()) - alone_before;
    const double main_cpu = cpu_seconds_of(pair.main->pid()) - main_before;
    // For example, 0.55 s against 0.50 s is a ratio of 1.1 and meets the target; 0.65 s is 1.3 and
    // does not.
    print_row({"Tracking", "backup's CPU over 30 s tracking an idle main (against an idle Corvane)",
               cpu_text(backup_cpu, IDLE_SECONDS), cpu_text(alone_cpu, IDLE_SECONDS),
               format_ratio(backup_cpu / alone_cpu), "<= 1.2x",
               verdict(backup_cpu <= 1.2 * alone_cpu)});
    print_row({"Tracking", "main's CPU over 30 s serving one backup (against an idle Corvane)",
               cpu_text(main_cpu, IDLE_SECONDS), cpu_text(alone_cpu, IDLE_SECONDS),
               format_ratio(main_cpu / alone_cpu), "-", "-"});
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QCoreApplication app(argc, argv);
    set_application_identity();
    latency(1000);
    latency(10000);
    const std::int64_t small = bytes_per_change(1000);
    const std::int64_t large = bytes_per_change(10000);
    // The smaller log serves as the baseline, so a ratio near 1 means the size does not depend on
    // the rows. With 400 B at 1,000 rows, up to 416 B passes at 10,000. A failed large run returns
    // -1 and gets "no".
    print_row({"Tracking", "bytes on the link per /mark, median (10,000 rows against 1,000)",
               std::to_string(large) + " B", std::to_string(small) + " B",
               format_ratio(static_cast<double>(large) / static_cast<double>(small)),
               "does not grow with the log", verdict(large > 0 && large <= small + 16)});
    idle_cpu(1000);
    return 0;
}
