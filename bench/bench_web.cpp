// The live web view under load, against the real window in child processes
// (bench_web_child) and real WebSocket pages in this one:
//   - idle CPU of a window with 50 connected pages against one with none,
//     side by side, 10 s, median of 3; and the same during an interval
//     countdown (both windows stopped after running);
//   - a minute of 200 pages connecting and leaving, with the window's
//     resident memory before, after a first round and at the end;
//   - the time from a change in the window (a MARK) to a page's WebSocket
//     receiving the state with it, with 1 and with 50 pages;
//   - a screens' message from its OSC datagram to the last of 50 pages,
//     against an OSC /mark's row measured the same way;
//   - a new page's time to its first state while 700 hostile connections
//     (sending nothing, half a request, or a 200 KB head they abandon) are
//     held, from one device or from 35, and the window's descriptors and
//     memory before and after;
//   - the window's memory while two clients flood it with WebSocket pings
//     and never read the pongs, for 30 s.

#include "bench/bench_support.h"
#include "support/osc_wire.h"
#include "support/raw_socket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace corvane;
using namespace corvane::bench;

namespace {

// Looks at the condition before handling events, so one that already holds returns at once. The
// condition may itself wait, as churn's does when it asks the child; the time limit is checked
// between looks and can then be overrun by the length of the inner wait.
bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    // Sleeps between events (a timer wakes it to look again), so this
    // process's waiting costs the measured children no CPU.
    QTimer wake;
    // Without this timer a quiet event loop would block in processEvents, and neither the
    // condition nor the time limit would be looked at again.
    wake.start(5);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The condition never holds, so this lasts until the time limit. Events are handled meanwhile:
// pages go on receiving, and the output of the child processes is read.
void run_for(int ms)
{
    wait_until([] { return false; }, ms);
}

// The port is free again on return, ready for a child to listen on. 0 means that none could be
// had, and WebChild takes 0 as the view switched off.
int free_tcp_port()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// The window in a child process with a home of its own (its own state file
// and OSC port), driven over its standard input.
class WebChild
{
public:
    // A web port of 0 leaves the view off; `rows` rows in the state file.
    WebChild(const QString &home, int web_port, int rows = 0)
    {
        QDir().mkpath(home);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // HOME and the three XDG folders all move into the given home, so that two children
        // running side by side share no file.
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const QString folder = home + QLatin1Char('/') + QLatin1String(name);
            QDir().mkpath(folder);
            environment.insert(QLatin1String(name), folder);
        }
        // Has to be the folder that Qt's AppDataLocation gives the child for its organisation and
        // application names. If that identity changes, this path must change too, or the child
        // would not find its rows and its port.
        const QString state_folder = environment.value("XDG_DATA_HOME") + "/Hollinfold/Corvane";
        QDir().mkpath(state_folder);
        // Chosen before the state file is written, because the file is what tells the child where
        // to listen, and message_latency sends to this same number.
        osc_port = free_udp_port();
        write_file(state_folder + "/state.json",
                   rows > 0 ? sample_state_text(rows, osc_port)
                            : "{\"osc_port\": " + QByteArray::number(osc_port) + "}");
        _process.setProcessEnvironment(environment);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Connected before the start, so the first lines are handled like later ones.
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] { _read(); });
        _process.start(QCoreApplication::applicationDirPath() + "/bench_web_child",
                       {QString::number(web_port)});
    }
    ~WebChild()
    {
        if (_process.state() != QProcess::NotRunning) {
            // Asks the child to leave by itself and allows it 10 s; kill follows only when it is
            // still there.
            _process.write("quit\n");
            if (!_process.waitForFinished(10000))
                _process.kill();
            _process.waitForFinished(5000);
        }
    }

    // False both when 30 s pass and when the child ends early.
    bool ready() { return wait_for("ready", 30000).has_value(); }

    int osc_port = 0;

    // Sends the command and returns the value of the key it answers with.
    std::optional<double> ask(const char *command, const char *key, int timeout_ms = 10000)
    {
        _process.write(QByteArray(command) + '\n');
        return wait_for(key, timeout_ms);
    }

    // Takes the oldest value with this key out of the queue and leaves values under other keys for
    // later calls. None means a time-out or an ended child.
    std::optional<double> wait_for(const std::string &key, int timeout_ms = 10000)
    {
        std::optional<double> found;
        wait_until(
            [&] {
                for (auto it = _values.begin(); it != _values.end(); ++it) {
                    if (it->first == key) {
                        found = it->second;
                        _values.erase(it);
                        return true;
                    }
                }
                // An ended child can answer no more, so the wait stops early with nothing found.
                // Values that came in before its end were searched first.
                return _process.state() == QProcess::NotRunning;
            },
            timeout_ms);
        return found;
    }

private:
    // Output arrives in pieces that need not end at a line, so the rest of an unfinished line
    // stays in the buffer for the next call. "cpu 0.125" becomes the pair cpu and 0.125; lines
    // that are not exactly two words are dropped.
    void _read()
    {
        _buffer += _process.readAllStandardOutput();
        qsizetype end;
        while ((end = _buffer.indexOf('\n')) >= 0) {
            const QList<QByteArray> parts = _buffer.left(end).trimmed().split(' ');
            _buffer.remove(0, end + 1);
            if (parts.size() == 2)
                _values.emplace_back(parts[0].toStdString(), parts[1].toDouble());
        }
    }

    QProcess _process;
    QByteArray _buffer;
    // In order of arrival. Clock stamps pass through a double, which holds whole nanoseconds
    // exactly up to 2^53, about 104 days of the monotonic clock.
    std::deque<std::pair<std::string, double>> _values;
};

// A page's live connection, noting when each state arrived.
class Page
{
public:
    explicit Page(int port)
    {
        QObject::connect(&_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            // Taken before the JSON is parsed, so that the cost of decoding here does not count as
            // the window's delay.
            const std::int64_t at = now_ns();
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            ++messages;
            if (message.value("type") != QLatin1String("state"))
                return;
            if (states == 0)
                first_state_ns = at;
            row_count = message.value("row_count").toInt();
            // Keeps the first arrival for a row count. Later states with the same number of rows,
            // such as those that bring a screens' message, leave the time alone.
            arrived_ns.try_emplace(row_count, at);
            const QString screen_message =
                message.value("screens").toObject().value("message").toString();
            // Again the first arrival counts, which works because message_latency uses a new text
            // in each round.
            if (!screen_message.isEmpty())
                message_ns.try_emplace(screen_message, at);
            ++states;
        });
        QObject::connect(&_socket, &QWebSocket::disconnected, [this] { closed = true; });
        _socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
    }
    // close takes leave with the WebSocket closing handshake; abort drops the connection at once.
    void close() { _socket.close(); }
    void abort() { _socket.abort(); }

    int states = 0;
    int messages = 0;
    bool closed = false;
    // -1 until the first state has arrived, which tells a page without a state from one showing a
    // log of 0 rows.
    int row_count = -1;
    std::int64_t first_state_ns = 0;
    std::map<int, std::int64_t> arrived_ns;
    // When each screens' message first arrived.
    std::map<QString, std::int64_t> message_ns;

private:
    // Declared last and so destroyed first: a signal sent while it closes still finds the fields
    // that the handlers write to.
    QWebSocket _socket;
};

using Pages = std::vector<std::unique_ptr<Page>>;

// Adds to the pages already there and returns true once each new one has had its first state. On
// false the vector holds those opened so far, and the callers give up.
bool connect_pages(Pages &pages, int count, int port)
{
    // A browser opens its pages' WebSockets one at a time; these open a
    // few at a time, well within what one device may have open at once.
    constexpr int AT_ONCE = 10;
    for (int opened = 0; opened < count;) {
        // Marks where this group begins, so the wait looks only at its own pages. 50 pages make
        // five groups of ten, 200 make twenty.
        const std::size_t first = pages.size();
        for (int i = 0; i < AT_ONCE && opened < count; ++i, ++opened)
            pages.push_back(std::make_unique<Page>(port));
        const bool live = wait_until(
            [&pages, first] {
                return std::all_of(pages.begin() + static_cast<std::ptrdiff_t>(first), pages.end(),
                                   [](const auto &page) { return page->states > 0; });
            },
            60000);
        if (!live)
            return false;
    }
    return true;
}

// Idle CPU of a window with 50 pages against one with none; with
// `interval`, both stopped after running, so an interval is counted down.
void idle(const QString &root, bool interval)
{
    // The titles of the printed row name 3 rounds, 50 pages and 10 s in words, so they must change
    // with these values. An odd number of rounds gives median() a true middle.
    constexpr int ROUNDS = 3;
    constexpr int VIEWERS = 50;
    constexpr int SECONDS = 10;
    std::vector<double> with_pages;
    std::vector<double> without;
    for (int round = 0; round < ROUNDS; ++round) {
        const int port_a = free_tcp_port();
        WebChild viewed(root + QStringLiteral("/idle-a%1").arg(round), port_a);
        // This window has its view switched on as well and merely no page connected, so the
        // difference between the two is the cost of the pages.
        WebChild alone(root + QStringLiteral("/idle-b%1").arg(round), free_tcp_port());
        if (!viewed.ready() || !alone.ready()) {
            std::fprintf(stderr, "idle: a window did not start its web view\n");
            return;
        }
        // The child answers 1 once its interval is running; any other answer, or none, ends the
        // measurement.
        if (interval && (viewed.ask("interval", "interval").value_or(0) != 1 ||
                         alone.ask("interval", "interval").value_or(0) != 1)) {
            std::fprintf(stderr, "idle: no interval\n");
            return;
        }
        Pages pages;
        if (!connect_pages(pages, VIEWERS, port_a)) {
            std::fprintf(stderr, "idle: not every page got its first state\n");
            return;
        }
        // Two seconds for the work of connecting to die down before the first reading.
        run_for(2000);
        const auto a0 = viewed.ask("cpu", "cpu");
        const auto b0 = alone.ask("cpu", "cpu");
        // Both windows run through the same ten seconds, so noise on the machine falls on both
        // alike. The event loop keeps running here, as the pages have to go on reading.
        run_for(SECONDS * 1000);
        const auto a1 = viewed.ask("cpu", "cpu");
        const auto b1 = alone.ask("cpu", "cpu");
        if (!a0 || !a1 || !b0 || !b1)
            return;
        with_pages.push_back(*a1 - *a0);
        without.push_back(*b1 - *b0);
        std::fprintf(stderr, "idle round %d: %d pages %.1f ms CPU, none %.1f ms CPU\n", round + 1,
                     VIEWERS, with_pages.back() * 1e3, without.back() * 1e3);
    }
    const double a = median(with_pages);
    const double b = median(without);
    // The ratio decides: 12 ms with pages against 10 ms without is 1.20x, the most that is
    // allowed.
    print_row({"8 Web view",
               interval ? "idle CPU over 10 s during an interval countdown, 50 connected pages vs "
                          "none (median of 3)"
                        : "idle CPU over 10 s, 50 connected pages vs none (median of 3)",
               cpu_text(a, SECONDS), cpu_text(b, SECONDS), format_ratio(a / b), "<= 1.2x",
               verdict(a / b <= 1.2)});
}

// A screens' message, from the OSC datagram leaving this process to the last
// of 50 pages receiving the state with it, against an OSC /mark measured the
// same way, taken in turns.
void message_latency(const QString &root)
{
    constexpr int VIEWERS = 50;
    constexpr int ROUNDS = 60;
    const int port = free_tcp_port();
    WebChild window(root + QStringLiteral("/message"), port);
    if (!window.ready())
        return;
    Pages pages;
    if (!connect_pages(pages, VIEWERS, port))
        return;
    run_for(500);
    // Waits until a lookup finds a time on each page, then returns the latest of them; none when a
    // page is still without one after 10 s. The lookup is passed in, so messages and rows are
    // timed in the same way.
    const auto last_of =
        [&pages](const std::function<std::optional<std::int64_t>(const Page &)> &at) {
            std::int64_t last = 0;
            const bool all = wait_until(
                [&] {
                    // The condition runs many times, and a pass that broke off at a page without a
                    // time may have left a value behind.
                    last = 0;
                    for (const auto &page : pages) {
                        const auto when = at(*page);
                        if (!when)
                            return false;
                        last = std::max(last, *when);
                    }
                    return true;
                },
                10000);
            return all ? std::optional<std::int64_t>(last) : std::nullopt;
        };
    Samples message;
    Samples row;
    for (int i = 1; i <= ROUNDS; ++i) {
        // The number makes the text new in each round, so a time stored under it cannot come from
        // an earlier one.
        const QString text = QStringLiteral("HOLD %1").arg(i);
        const std::int64_t sent = now_ns();
        test::send_udp(static_cast<quint16>(window.osc_port),
                       test::OscMessage("/corvane/message").string(text).bytes());
        const auto shown = last_of([&text](const Page &page) -> std::optional<std::int64_t> {
            const auto it = page.message_ns.find(text);
            return it == page.message_ns.end() ? std::nullopt : std::optional(it->second);
        });
        // A pause between the two halves, so that the mark does not meet the work the message has
        // caused.
        run_for(20);
        const std::int64_t marked = now_ns();
        test::send_udp(static_cast<quint16>(window.osc_port), test::OscMessage("/mark").bytes());
        // The window starts without rows and gets one mark a round, so the state with row i
        // belongs to round i: in round 3 the pages are searched for a row count of 3.
        const auto added = last_of([i](const Page &page) -> std::optional<std::int64_t> {
            const auto it = page.arrived_ns.find(i);
            return it == page.arrived_ns.end() ? std::nullopt : std::optional(it->second);
        });
        // A lost datagram or a silent page ends the whole measurement without a result row, since
        // the row counts would no longer match the rounds.
        if (!shown || !added) {
            std::fprintf(stderr, "message: round %d did not reach every page\n", i);
            return;
        }
        message.add(*shown - sent);
        row.add(*added - marked);
        run_for(20);
    }
    char case_name[200];
    std::snprintf(case_name, sizeof case_name,
                  "OSC /corvane/message to its state received by the last of 50 pages, vs an OSC "
                  "/mark's row (median; message p95 %.2f ms, row p95 %.2f ms)",
                  message.percentile_ms(95), row.percentile_ms(95));
    const double ratio = message.median_ms() / row.median_ms();
    print_row({"8 Web view", case_name, format_ms(message.median_ms()), format_ms(row.median_ms()),
               format_ratio(ratio), "as a row's (<= 1.2x)", verdict(ratio <= 1.2)});
}

// Compares the window's memory before the first page with its memory after a minute of rounds. In
// each round 200 pages connect, leave and are waited for until the window counts no viewers.
void churn(const QString &root)
{
    constexpr int VIEWERS = 200;
    constexpr int SECONDS = 60;
    const int port = free_tcp_port();
    WebChild window(root + QStringLiteral("/churn"), port);
    if (!window.ready())
        return;
    run_for(2000);
    const auto start = window.ask("rss", "rss_kb");
    // Asks the window for its number of viewers until it is 0. A round thus ends when the window
    // has let go of its pages, and not already when the clients have.
    const auto all_gone = [&window] {
        return wait_until(
            [&window] {
                const auto viewers = window.ask("viewers", "viewers", 2000);
                return viewers && *viewers == 0;
            },
            30000);
    };
    const auto round = [&](bool abrupt) {
        Pages pages;
        if (!connect_pages(pages, VIEWERS, port))
            return false;
        // Half close properly, half just vanish (a phone that sleeps).
        for (std::size_t i = 0; i < pages.size(); ++i) {
            // In an abrupt round the pages with an odd index vanish, 100 of the 200, and the
            // others say goodbye.
            if (abrupt && i % 2 == 1)
                pages[i]->abort();
            else
                pages[i]->close();
        }
        // Closing needs the event loop to send its frames; clearing the pages at once would cut
        // the closing handshakes short.
        run_for(50);
        pages.clear();
        return all_gone();
    };
    // The first round runs outside the minute. Its reading shows what the window takes on once and
    // keeps, apart from growth that goes on round after round.
    if (!round(false))
        return;
    run_for(1000);
    const auto warm = window.ask("rss", "rss_kb");
    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    // Looked at between rounds, so the last one may run past the minute.
    while (clock.elapsed() < SECONDS * 1000) {
        // The rounds alternate, beginning with a gentle one: numbers 2, 4, 6 and so on are the
        // abrupt ones.
        if (!round(rounds % 2 == 1)) {
            std::fprintf(stderr, "churn: round %d failed\n", rounds + 1);
            return;
        }
        ++rounds;
        if (rounds % 10 == 0) {
            if (const auto now = window.ask("rss", "rss_kb"))
                std::fprintf(stderr, "churn: after %d rounds %.0f kB\n", rounds, *now);
        }
    }
    run_for(2000);
    const auto end = window.ask("rss", "rss_kb");
    if (!start || !warm || !end)
        return;
    std::fprintf(stderr,
                 "churn: %d rounds of %d pages; RSS %.0f kB at start, %.0f after the "
                 "first round, %.0f at the end\n",
                 rounds, VIEWERS, *start, *warm, *end);
    char case_name[200];
    std::snprintf(case_name, sizeof case_name,
                  "resident memory after a minute of %d pages connecting and leaving (%d rounds, "
                  "every other round half of them vanishing) vs before any page connected",
                  VIEWERS, rounds);
    // Memory is in kB, so the allowance of 1024 is 1 MB: from 60,000 kB at the start, up to 61,024
    // kB at the end passes.
    print_row({"8 Web view", case_name, memory_text(*end, 1), memory_text(*start, 1),
               format_ratio(*end / *start), "back to its start (+1 MB)",
               verdict(*end <= *start + 1024)});
    print_row({"8 Web view", "of which: after the first round", memory_text(*warm, 1), "-", "-",
               "reported", "-"});
}

// The child stamps the change and the end of its save, and the pages stamp the arrival. Both use
// the monotonic clock, so times from the two processes can be subtracted.
void latency(const QString &root, int viewers)
{
    constexpr int MARKS = 60;
    const int port = free_tcp_port();
    WebChild window(root + QStringLiteral("/latency%1").arg(viewers), port);
    if (!window.ready())
        return;
    Pages pages;
    if (!connect_pages(pages, viewers, port))
        return;
    run_for(500);
    // Three spans of the same mark: change to last page, end of save to last page, and change to
    // end of save. The third is printed as the yardstick for the first.
    Samples from_change;
    Samples from_save;
    Samples save;
    for (int i = 1; i <= MARKS; ++i) {
        // The child starts with no rows, so mark i makes row i, and the pages are searched for
        // that row count below.
        const auto change = window.ask("mark", "change_ns");
        const auto saved = window.wait_for("saved_ns");
        if (!change || !saved)
            return;
        const bool all = wait_until(
            [&pages, i] {
                return std::all_of(pages.begin(), pages.end(),
                                   [i](const auto &page) { return page->arrived_ns.count(i) > 0; });
            },
            10000);
        if (!all) {
            std::fprintf(stderr, "latency: mark %d did not reach every page\n", i);
            return;
        }
        // The slowest page counts. The wait above has made sure that each page holds a time for
        // this row, so at() finds one.
        std::int64_t last = 0;
        for (const auto &page : pages)
            last = std::max(last, page->arrived_ns.at(i));
        from_change.add(last - static_cast<std::int64_t>(*change));
        from_save.add(last - static_cast<std::int64_t>(*saved));
        save.add(static_cast<std::int64_t>(*saved - *change));
        // Gives the window a moment of rest before the next mark.
        run_for(20);
    }
    const std::string who = viewers == 1 ? std::string("one page")
                                         : "the last of " + std::to_string(viewers) + " pages";
    char case_name[160];
    std::snprintf(case_name, sizeof case_name,
                  "MARK to its state received by %s (median; p95 %.2f ms, max %.2f ms)",
                  who.c_str(), from_change.percentile_ms(95), from_change.max_ms());
    print_row({"8 Web view", case_name, format_ms(from_change.median_ms()),
               format_ms(save.median_ms()) + " (the window's own save)", "-", "-", "-"});
    std::snprintf(case_name, sizeof case_name,
                  "from the end of the window's save to its state received by %s (p95)",
                  who.c_str());
    // Judged only with 50 pages, because the target is set for that number; the run with one page
    // prints a dash.
    print_row({"8 Web view", case_name, format_ms(from_save.percentile_ms(95)), "-", "-",
               "<= 16 ms at 50 pages",
               viewers == 50 ? verdict(from_save.percentile_ms(95) <= 16.0) : std::string("-")});
}

// What the view adds to the window's save (building the snapshot, with the
// totals over every row, and handing it over) in a window of 10,000 rows with
// 50 pages, against the same window with the view off.
void save_cost(const QString &root)
{
    constexpr int ROWS = 10000;
    constexpr int MARKS = 40;
    const int port = free_tcp_port();
    WebChild viewed(root + QStringLiteral("/save-on"), port, ROWS);
    // A web port of 0 leaves the view off. Otherwise this child is the same, with 10,000 generated
    // rows of its own.
    WebChild off(root + QStringLiteral("/save-off"), 0, ROWS);
    if (!viewed.ready() || !off.ready())
        return;
    Pages pages;
    if (!connect_pages(pages, 50, port))
        return;
    Samples on_samples;
    Samples off_samples;
    for (int i = 0; i < MARKS; ++i) {
        // The two windows take turns mark by mark, so slow drift on the machine reaches both sets
        // of samples. The next mark waits until saved_ns has come, so the saves do not overlap.
        for (WebChild *child : {&viewed, &off}) {
            const auto change = child->ask("mark", "change_ns");
            const auto saved = child->wait_for("saved_ns");
            if (!change || !saved)
                return;
            (child == &viewed ? on_samples : off_samples)
                .add(static_cast<std::int64_t>(*saved - *change));
        }
        run_for(20);
    }
    print_row({"8 Web view",
               "a MARK's save in a window of 10,000 rows, view on with 50 pages vs off "
               "(median)",
               format_ms(on_samples.median_ms()), format_ms(off_samples.median_ms()),
               format_ratio(on_samples.median_ms() / off_samples.median_ms()), "reported", "-"});
}

} // namespace

// What a hostile connection does.
enum class Hostility {
    Nothing,   // connects and sends nothing
    HalfSent,  // sends half a request and nothing more
    Abandoned, // sends the first 200 KB of a huge head and goes at once
};

// The words follow "connections" both in the progress line and in the result row, so they have to
// read on from there.
const char *hostility_text(Hostility kind)
{
    switch (kind) {
    case Hostility::Nothing:
        return "that sent nothing";
    case Hostility::HalfSent:
        return "that sent half a request";
    case Hostility::Abandoned:
        return "that sent 200 KB of a head and went";
    }
    return "";
}

// A page opened as a browser opens it: GET / on a connection of its own,
// then its live WebSocket; the time from the first byte sent to its first
// state, or none when it did not go live within 10 s.
std::optional<std::int64_t> time_to_live(int port)
{
    // The clock starts before the first connection is made, so connecting, fetching the document
    // and opening the WebSocket all count.
    const std::int64_t start = now_ns();
    test::RawSocket document(static_cast<quint16>(port));
    // Asking for the connection to be closed is what marks the end of the document: the read below
    // waits for the close.
    document.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    if (!document.read_until_closed(10000) || !document.received.startsWith("HTTP/1.1 200"))
        return std::nullopt;
    Page page(port);
    if (!wait_until([&page] { return page.states > 0; }, 10000))
        return std::nullopt;
    // Uses the time noted when the state arrived, so the up to 5 ms that wait_until may need to
    // notice it are left out.
    return page.first_state_ns - start;
}

// Pages opened one after another: their times to live, false when one did
// not go live.
bool pages_to_live(int port, int count, Samples &samples)
{
    for (int i = 0; i < count; ++i) {
        const auto taken = time_to_live(port);
        if (!taken)
            return false;
        samples.add(*taken);
    }
    return true;
}

// Three waves of 700 connections. In each wave five pages are timed after the connections have
// been opened, and then the window has to get back to its earlier number of descriptors. A page
// that does not go live, or a window that does not get back, ends the run without a result row.
void hostile(const QString &root, Hostility kind, int devices)
{
    constexpr int CONNECTIONS = 700;
    constexpr int WAVES = 3;
    constexpr int PAGES = 5; // in each wave
    const int port = free_tcp_port();
    WebChild window(root + QStringLiteral("/hostile-%1-%2").arg(int(kind)).arg(devices), port);
    if (!window.ready())
        return;
    run_for(1000);
    Samples quiet;
    // The same five pages without hostile connections, as the baseline. They also warm the window
    // up before its descriptors and memory are noted.
    if (!pages_to_live(port, PAGES, quiet))
        return;
    run_for(1000);
    const auto fds_before = window.ask("fds", "fds");
    const auto rss_before = window.ask("rss", "rss_kb");
    if (!fds_before || !rss_before) {
        std::fprintf(stderr, "hostile: the window did not answer before\n");
        return;
    }

    // 200 * 1024 is 204,800 bytes in a single header, with a proper end of the head after it.
    const QByteArray big =
        "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(200 * 1024, 'b') + "\r\n\r\n";
    Samples hostile;
    double most_held = 0;
    double longest_back_s = 0;
    std::optional<double> rss_first;
    for (int wave = 0; wave < WAVES; ++wave) {
        // The devices: 127.0.1.<n>, as many connections from each.
        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<test::RawSocket>> sockets;
        for (int i = 0; i < CONNECTIONS; ++i) {
            const QByteArray from = "127.0.1." + QByteArray::number(1 + i % devices);
            auto socket =
                std::make_unique<test::RawSocket>(static_cast<quint16>(port), from.constData());
            switch (kind) {
            case Hostility::Nothing:
                break;
            case Hostility::HalfSent:
                socket->send("GET / HTTP/1.1\r\nHost: x\r\nX-Half: ");
                break;
            case Hostility::Abandoned:
                socket->send(big, 10);
                socket->close();
                break;
            }
            // Keeping the sockets is what holds the connections open; dropped here, they would
            // close at the end of each turn of the loop.
            sockets.push_back(std::move(socket));
        }
        const double opened_s = clock.elapsed() / 1000.0;
        // Counts only what came on top of the descriptors open before, and keeps the largest
        // figure of the waves.
        if (const auto fds = window.ask("fds", "fds"))
            most_held = std::max(most_held, *fds - *fds_before);
        if (!pages_to_live(port, PAGES, hostile)) {
            std::fprintf(stderr, "hostile: a page did not go live\n");
            return;
        }
        // The held ones are never let go by their clients: the window's
        // own time limits end them.
        const bool back = wait_until(
            [&] {
                const auto fds = window.ask("fds", "fds");
                return fds && *fds <= *fds_before;
            },
            60000);
        if (!back) {
            std::fprintf(stderr, "hostile: the window still holds connections after 60 s\n");
            return;
        }
        // Measured from the start of the wave, so opening the connections and timing the five
        // pages are part of it.
        longest_back_s = std::max(longest_back_s, clock.elapsed() / 1000.0);
        std::fprintf(stderr,
                     "hostile: %d connections %s from %d device(s): opened in %.1f s, all "
                     "ended %.1f s after the first opened\n",
                     CONNECTIONS, hostility_text(kind), devices, opened_s,
                     clock.elapsed() / 1000.0);
        // Let go only now, when the window has already ended its side, so this cleaning up cannot
        // help it meet the condition above.
        sockets.clear();
        run_for(2000);
        // Kept for comparison with the last reading: growth that stops after the first wave
        // differs from growth in every wave.
        if (wave == 0)
            rss_first = window.ask("rss", "rss_kb");
    }
    const auto fds_after = window.ask("fds", "fds");
    const auto rss_after = window.ask("rss", "rss_kb");
    if (!fds_after || !rss_after || !rss_first)
        return;

    const std::string who =
        devices == 1 ? std::string("one device") : std::to_string(devices) + " devices";
    char case_name[400];
    std::snprintf(case_name, sizeof case_name,
                  "a new page (GET / on its own connection, then /live) to its first state while "
                  "%d connections %s are held, from %s (median of %d pages in %d waves; slowest "
                  "%.1f ms; the window held up to %.0f descriptors more meanwhile)",
                  CONNECTIONS, hostility_text(kind), who.c_str(), PAGES * WAVES, WAVES,
                  hostile.max_ms(), most_held);
    // The slowest of the 15 pages decides, not the printed median: one page at 1.2 s gives a no
    // even if the other 14 took 5 ms.
    print_row({"8 Web view", case_name, format_ms(hostile.median_ms()),
               format_ms(quiet.median_ms()) + " (no hostile connection)",
               format_ratio(hostile.median_ms() / quiet.median_ms()), "<= 1 s",
               verdict(hostile.max_ms() <= 1000.0)});
    std::snprintf(case_name, sizeof case_name,
                  "the window's resident memory after %d such waves (after the first: %.1f MB), "
                  "each ended by its limits within %.1f s of its first connection, vs before; "
                  "descriptors %.0f before, %.0f after",
                  WAVES, *rss_first / 1024.0, longest_back_s, *fds_before, *fds_after);
    // Both have to come back: no more descriptors than before, and at most 1024 kB more memory.
    print_row({"8 Web view", case_name, memory_text(*rss_after, 1), memory_text(*rss_before, 1),
               format_ratio(*rss_after / *rss_before), "back to the start (+1 MB)",
               verdict(*fds_after <= *fds_before && *rss_after <= *rss_before + 1024)});
}

// A WebSocket page's opening, then nothing but pings; reconnects when the
// window closes it.
class PingFlood
{
public:
    explicit PingFlood(int port) : _port(port) {}

    // Sends for a moment (a few milliseconds); reconnects first when closed.
    void push()
    {
        // Opens the connection on the first call and again after the window has closed it. The
        // answer to the handshake is the last thing read; from then on the pongs pile up unread.
        if (!_socket || !_socket->connected()) {
            _socket =
                std::make_unique<test::RawSocket>(static_cast<quint16>(_port), "127.0.0.1", 4096);
            _socket->send("GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n");
            // Anything but a switch to WebSocket within the time allowed drops the socket, and the
            // next call tries again.
            if (!_socket->read_answer(5000) || !_socket->received.startsWith("HTTP/1.1 101")) {
                _socket.reset();
                return;
            }
            // Counts completed handshakes, so refused attempts are not in the reported number.
            ++connections;
        }
        const qint64 sent = _socket->send(_pings, 5);
        // A failed send drops the connection and adds nothing; otherwise the bytes the socket took
        // are counted, which may be fewer than were offered.
        if (sent < 0)
            _socket.reset();
        else
            bytes += sent;
    }

    int connections = 0;
    qint64 bytes = 0;

private:
    // One frame is 2 bytes of header, 4 of mask and 125 of payload, the most a control frame may
    // carry: 131 bytes. Repeated 512 times, a push has 67,072 bytes to offer.
    static QByteArray pings()
    {
        QByteArray frame;
        frame.append(char(0x89));       // FIN, ping
        frame.append(char(0x80 | 125)); // masked, 125 bytes
        frame.append(4, '\0');
        frame.append(125, 'p');
        return frame.repeated(512);
    }

    int _port;
    QByteArray _pings = pings();
    std::unique_ptr<test::RawSocket> _socket;
};

// Two floods push in turn for 30 s while an ordinary page stays connected. The result is the
// window's highest memory against its memory before.
void ping_flood(const QString &root)
{
    constexpr int SECONDS = 30;
    const int port = free_tcp_port();
    WebChild window(root + QStringLiteral("/flood"), port);
    if (!window.ready())
        return;
    Pages pages;
    if (!connect_pages(pages, 1, port))
        return;
    run_for(2000);
    const auto start = window.ask("rss", "rss_kb");
    if (!start)
        return;
    // More messages than this at the end show that the ordinary page was still being served during
    // the flood.
    const int messages_before = pages.front()->messages;
    PingFlood floods[] = {PingFlood(port), PingFlood(port)};
    double peak = *start;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer sample;
    sample.start();
    while (clock.elapsed() < SECONDS * 1000) {
        for (PingFlood &flood : floods)
            flood.push();
        // The floods use plain sockets outside the event loop. This call lets the ordinary page
        // read and takes in the child's output.
        QCoreApplication::processEvents();
        // About four readings a second; asking on each turn would load the window with questions
        // as well as pings.
        if (sample.elapsed() >= 250) {
            sample.restart();
            if (const auto now = window.ask("rss", "rss_kb"))
                peak = std::max(peak, *now);
        }
    }
    run_for(2000);
    const auto end = window.ask("rss", "rss_kb");
    // Between the samples too: the most the process ever held (its start
    // included).
    if (const auto most = window.ask("peak", "peak_kb"))
        peak = std::max(peak, *most);
    // Two connections are the two first openings; a higher number means that the window closed
    // some and they were opened again.
    const int cut = floods[0].connections + floods[1].connections;
    const double sent_mb = double(floods[0].bytes + floods[1].bytes) / (1024.0 * 1024.0);
    std::fprintf(stderr,
                 "flood: %.0f MB of pings taken by the clients' sockets, %d connections; RSS %.0f "
                 "kB at start, peak %.0f, "
                 "end %.0f\n",
                 sent_mb, cut, *start, peak, end ? *end : -1.0);
    char case_name[300];
    std::snprintf(case_name, sizeof case_name,
                  "peak resident memory (the process's high-water mark) while two clients send "
                  "WebSocket pings and never read the pongs, for %d s (they opened %d "
                  "connections, each closed by the window and opened again; one page reading "
                  "meanwhile, still live at the end: %s) vs before",
                  SECONDS, cut,
                  !pages.front()->closed && pages.front()->messages > messages_before ? "yes"
                                                                                      : "no");
    // The allowance is 64 * 1024 = 65,536 kB on top of the start: from 60,000 kB, a peak of up to
    // 125,536 kB passes.
    print_row({"8 Web view", case_name, memory_text(peak, 1), memory_text(*start, 1),
               format_ratio(peak / *start), "<= +64 MB", verdict(peak <= *start + 64 * 1024)});
}

// Without an argument each measurement runs in turn. The first argument picks a single one by
// name, and a name that matches none runs nothing and still returns 0.
int main(int argc, char **argv)
{
    IsolatedHome home;
    QCoreApplication app(argc, argv);
    set_application_identity();
    // Below the isolated home, so the children's folders stay out of the real one. Each
    // measurement adds a name of its own to it, so no child starts on another's state file.
    const QString root = home.path() + QStringLiteral("/children");
    const QString only = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (only.isEmpty() || only == QLatin1String("latency")) {
        latency(root, 1);
        latency(root, 50);
    }
    if (only.isEmpty() || only == QLatin1String("save"))
        save_cost(root);
    if (only.isEmpty() || only == QLatin1String("message"))
        message_latency(root);
    if (only.isEmpty() || only == QLatin1String("idle"))
        idle(root, false);
    if (only.isEmpty() || only == QLatin1String("idle-interval"))
        idle(root, true);
    if (only.isEmpty() || only == QLatin1String("churn"))
        churn(root);
    if (only.isEmpty() || only == QLatin1String("hostile")) {
        // Three behaviours from 1 and from 35 devices make six runs, each with a fresh window.
        for (const Hostility kind : {Hostility::Nothing, Hostility::HalfSent, Hostility::Abandoned})
            for (const int devices : {1, 35})
                hostile(root, kind, devices);
    }
    if (only.isEmpty() || only == QLatin1String("flood"))
        ping_flood(root);
    return 0;
}
