// A change's way to the web view's pages: from the moment the window's save
// of a change ends (MARK's handler has returned: row added, file saved,
// snapshot handed to the server) to the moment a page's DOM shows it, with 1
// and with 50 pages of the full view open in one headless Chromium on this
// machine. Each page stamps the moment it has shown a state
// (window.corvaneApplied: performance.timeOrigin + performance.now(), the
// wall clock in ms); the window's moment is read from the same wall clock.
// Nothing polls the pages while a change travels: they are read afterwards.
//
// Bare baseline, alternating with it in the same tabs: a plain
// QWebSocketServer in this process sends a frame of the same size to a
// second WebSocket of each page, whose handler only parses it and stamps the
// moment; timed from the start of the sends. It is what the machine needs to
// bring a frame into that many tabs at all.

#include "bench/bench_support.h"

#include "app/mainwindow.h"
#include "base/clocks.h"
#include "support/browser.h"
#include "support/web_view_window.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

using namespace corvane;
using namespace corvane::bench;
using corvane::test::BrowserPage;
using corvane::test::HeadlessBrowser;
using corvane::test::Viewport;

namespace {

constexpr int CHANGES = 50;
constexpr int WARM_UP = 5;
constexpr double TARGET_MS = 16.0;
const std::string NAME = "9 Web view in Chromium";

std::int64_t wall_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs the window's event loop for `ms`, as it runs between changes.
void run_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Applied
{
    qint64 seq = -1;
    double at_ms = 0.0;
    double arrived_ms = 0.0; // the frame's arrival in the page
};

// The last state each page showed (`name` "corvaneApplied"), or the last
// bare frame it stamped ("bareApplied").
std::optional<Applied> applied(BrowserPage &page, const char *name)
{
    const auto value = page.evaluate(QStringLiteral("window.%1 || null").arg(QLatin1String(name)));
    if (!value || !value->isObject())
        return std::nullopt;
    const QJsonObject object = value->toObject();
    return Applied{static_cast<qint64>(object.value(QStringLiteral("seq")).toDouble(-1)),
                   object.value(QStringLiteral("at")).toDouble(),
                   object.value(QStringLiteral("arrived")).toDouble()};
}

// The moment the last page stamped something after `seq`, in wall-clock ns,
// and the new seq; each page's moment goes into `every`. None when a page
// has not within 10 s.
std::optional<std::pair<std::int64_t, qint64>>
wait_for_pages(HeadlessBrowser &browser, const std::vector<BrowserPage *> &pages, const char *name,
               qint64 seq, std::vector<std::int64_t> *every, std::vector<std::int64_t> *in_page)
{
    std::vector<Applied> seen(pages.size());
    std::size_t done = 0;
    const bool all = browser.wait_until(
        [&] {
            for (; done < pages.size(); ++done) {
                const auto state = applied(*pages[done], name);
                if (!state || state->seq <= seq)
                    return false;
                seen[done] = *state;
            }
            return true;
        },
        std::chrono::seconds(10));
    if (!all)
        return std::nullopt;
    std::int64_t latest = std::numeric_limits<std::int64_t>::min();
    for (const Applied &state : seen) {
        const auto at_ns = static_cast<std::int64_t>(std::llround(state.at_ms * 1e6));
        if (every)
            every->push_back(at_ns);
        if (in_page)
            in_page->push_back(at_ns -
                               static_cast<std::int64_t>(std::llround(state.arrived_ms * 1e6)));
        latest = std::max(latest, at_ns);
    }
    return std::make_pair(latest, seen.front().seq);
}

// The baseline's server: a plain WebSocket server on this thread.
class BareServer
{
public:
    BareServer() : _server(QStringLiteral("bare"), QWebSocketServer::NonSecureMode)
    {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QWebSocketServer::newConnection, &_server, [this] {
            while (QWebSocket *socket = _server.nextPendingConnection())
                _sockets.emplace_back(socket);
        });
    }
    quint16 port() const { return _server.serverPort(); }
    std::size_t connected() const { return _sockets.size(); }
    void send(const QString &frame)
    {
        for (const auto &socket : _sockets) {
            socket->sendTextMessage(frame);
            socket->flush();
        }
    }

private:
    QWebSocketServer _server;
    std::vector<std::unique_ptr<QWebSocket>> _sockets;
};

// Opens the page's second WebSocket, to the bare server.
bool connect_bare(BrowserPage &page, quint16 port)
{
    const auto open = page.evaluate(QStringLiteral(R"JS(
new Promise((resolve) => {
  const socket = new WebSocket('ws://127.0.0.1:%1/');
  window.bareSocket = socket;
  socket.onopen = () => resolve(true);
  socket.onerror = () => resolve(false);
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    window.bareApplied = {seq: message.seq, at: performance.timeOrigin + performance.now()};
  };
}))JS")
                                        .arg(port));
    return open && open->toBool();
}

void run_case(MainWindow &window, HeadlessBrowser &browser, const std::vector<BrowserPage *> &pages,
              BareServer &bare)
{
    Samples last_page; // per change: the last of the pages to show it
    Samples every_page;
    Samples from_click; // per change, last page, from the start of MARK's handler
    Samples bare_last;
    Samples page_work; // every page: its frame's arrival to its DOM showing it
    int lost = 0;
    qint64 seq = applied(*pages.front(), "corvaneApplied").value_or(Applied{}).seq;
    qint64 bare_seq = applied(*pages.front(), "bareApplied").value_or(Applied{}).seq;
    for (int i = 0; i < WARM_UP + CHANGES; ++i) {
        run_for(150);
        const std::int64_t click_ns = wall_ns();
        window.drop_local_marker();
        const std::int64_t saved_ns = wall_ns();
        // The change travels while the loop runs on as it would.
        run_for(150);
        std::vector<std::int64_t> every;
        std::vector<std::int64_t> in_page;
        const auto seen = wait_for_pages(browser, pages, "corvaneApplied", seq, &every, &in_page);
        if (!seen) {
            ++lost;
            continue;
        }
        seq = seen->second;

        // The same frame, the same pages, the bare way.
        const auto state = pages.front()->evaluate(
            QStringLiteral("fetch('/state').then((answer) => answer.text())"));
        QJsonObject frame =
            QJsonDocument::fromJson(state.value_or(QJsonValue()).toString().toUtf8()).object();
        frame.insert(QStringLiteral("seq"), bare_seq + 1);
        const QString bare_text =
            QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
        run_for(150);
        const std::int64_t bare_ns = wall_ns();
        bare.send(bare_text);
        run_for(150);
        const auto bare_seen =
            wait_for_pages(browser, pages, "bareApplied", bare_seq, nullptr, nullptr);
        if (!bare_seen) {
            ++lost;
            continue;
        }
        bare_seq = bare_seen->second;

        if (i < WARM_UP)
            continue;
        for (const std::int64_t at_ns : every)
            every_page.add(at_ns - saved_ns);
        for (const std::int64_t ns : in_page)
            page_work.add(ns);
        last_page.add(seen->first - saved_ns);
        from_click.add(seen->first - click_ns);
        bare_last.add(bare_seen->first - bare_ns);
    }
    if (lost > 0)
        std::fprintf(stderr, "%d changes did not reach every page within 10 s\n", lost);
    const std::string viewers =
        pages.size() == 1 ? "1 viewer" : std::to_string(pages.size()) + " viewers";
    std::fprintf(stderr,
                 "%s: last page median %.3f ms, worst %.3f ms; every page median %.3f ms; "
                 "from the click median %.3f ms; in the page median %.3f ms; bare median %.3f ms, "
                 "worst %.3f ms; %d lost\n",
                 viewers.c_str(), last_page.median_ms(), last_page.max_ms(), every_page.median_ms(),
                 from_click.median_ms(), page_work.median_ms(), bare_last.median_ms(),
                 bare_last.max_ms(), lost);
    const bool counted = last_page.size() > 0 && bare_last.size() > 0;
    const auto ms = [counted](double value) { return counted ? format_ms(value) : "none"; };
    print_row({NAME,
               viewers + ": save ended to the last page's DOM showing it, median of " +
                   std::to_string(last_page.size()) + " changes",
               ms(last_page.median_ms()), ms(bare_last.median_ms()),
               counted ? format_ratio(last_page.median_ms() / bare_last.median_ms()) : "-",
               "<= " + format_ms(TARGET_MS),
               counted && lost == 0 ? verdict(last_page.median_ms() <= TARGET_MS) : "no"});
    print_row(
        {NAME, viewers + ": the same, worst change", ms(last_page.max_ms()), ms(bare_last.max_ms()),
         counted ? format_ratio(last_page.max_ms() / bare_last.max_ms()) : "-", "reported", "-"});
    if (pages.size() > 1) {
        print_row({NAME, viewers + ": every page, median", ms(every_page.median_ms()), "-", "-",
                   "reported", "-"});
    }
    print_row(
        {NAME,
         viewers + ": of which in each page, from its message event to its DOM showing it, median",
         ms(page_work.median_ms()), "-", "-", "reported", "-"});
    print_row({NAME, viewers + ": from the start of MARK's handler (the save included), median",
               ms(from_click.median_ms()), "-", "-", "reported", "-"});
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QApplication app(argc, argv);
    set_application_identity();
    // A count as argument runs that case alone.
    const int only = argc > 1 ? std::atoi(argv[1]) : -1;

    const quint16 web_port = corvane::test::free_tcp_port();
    if (const auto error = corvane::test::write_web_view_settings(web_port)) {
        std::fprintf(stderr, "cannot write the settings: %s\n", qPrintable(*error));
        return 1;
    }
    write_file(state_path(), sample_state_text(20, free_udp_port()));
    MainWindow window(Clocks::system());
    window.show();
    HeadlessBrowser browser;
    if (!browser.launch()) {
        std::fprintf(stderr, "%s\n", qPrintable(browser.error()));
        return 1;
    }
    if (!browser.wait_until([&] { return corvane::test::web_view_running(window); },
                            std::chrono::seconds(10))) {
        std::fprintf(stderr, "the web view did not start\n");
        return 1;
    }
    window.start_timer();

    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(web_port));
    std::vector<BrowserPage *> pages;
    BareServer bare;
    for (const int count : {1, 50}) {
        while (static_cast<int>(pages.size()) < count) {
            BrowserPage *page = browser.open_page(url, Viewport{});
            if (!page || !page->wait_for(QStringLiteral("window.corvaneApplied"),
                                         std::chrono::seconds(10))) {
                std::fprintf(stderr, "page %zu did not open: %s\n", pages.size() + 1,
                             qPrintable(page ? page->error() : browser.error()));
                return 1;
            }
            if (!connect_bare(*page, bare.port())) {
                std::fprintf(stderr, "page %zu did not reach the bare server: %s\n",
                             pages.size() + 1, qPrintable(page->error()));
                return 1;
            }
            pages.push_back(page);
        }
        if (only < 0 || only == count)
            run_case(window, browser, pages, bare);
    }
    return 0;
}
