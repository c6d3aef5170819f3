// The window that bench_web measures, as a child process with the web view
// on 127.0.0.1:<port>. It answers one-word commands on standard input with
// "<key> <value>" lines on standard output:
//
//   cpu      CPU seconds of this process so far (all threads)
//   rss      resident memory now (VmRSS), in kB
//   peak     the most resident memory so far (VmHWM), in kB
//   fds      file descriptors open now
//   mark     drops a marker as the MARK button does (the window saves and
//            hands the web view its snapshot); prints change_ns (just before)
//            and saved_ns (when the save, and the hand-over, had returned)
//   interval starts and stops the stopwatch, so an interval is counted
//            down; prints interval 1
//   viewers  the pages connected now
//   quit     ends the program
//
// It prints "ready 1" once the view listens (at once when <port> is 0: the
// view then stays off).

#include "bench/bench_support.h"

#include "app/mainwindow.h"
#include "app/parts.h"
#include "app/screens_part.h"
#include "app/web_part.h"
#include "base/clocks.h"
#include "support/raw_socket.h"
#include "web/web_view_server.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <string>

using namespace corvane;
using namespace corvane::bench;

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const int port = std::atoi(argv[1]);
    QApplication app(argc, argv);
    set_application_identity();

    MainWindow window(Clocks::system());
    window.show();
    if (port == 0) {
        // The view stays off: the same window without it.
        QTimer::singleShot(0, [] { print_value("ready", std::int64_t{1}); });
    } else {
        web_part(window)->settings = WebViewSettings{true, port, false};
        web_part(window)->apply_web_view_settings();
    }
    if (web_part(window)->web_view)
        QObject::connect(web_part(window)->web_view.get(), &WebViewServer::status_changed, &window,
                         [](const WebViewStatus &status) {
                             if (status.state == WebViewStatus::State::Running)
                                 print_value("ready", std::int64_t{1});
                             else if (status.state == WebViewStatus::State::Failed)
                                 QApplication::exit(3);
                         });

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command == "cpu") {
                print_value("cpu", process_cpu_seconds());
            } else if (command == "rss") {
                print_value("rss_kb", rss_kb());
            } else if (command == "peak") {
                print_value("peak_kb", peak_rss_kb());
            } else if (command == "fds") {
                print_value("fds", static_cast<std::int64_t>(test::open_descriptor_count()));
            } else if (command == "mark") {
                const std::int64_t change = now_ns();
                window.drop_local_marker();
                const std::int64_t saved = now_ns();
                print_value("change_ns", change);
                print_value("saved_ns", saved);
            } else if (command == "interval") {
                window.start_timer();
                window.stop_timer();
                print_value("interval",
                            std::int64_t{screens_part(window)->interval_countdown ? 1 : 0});
            } else if (command == "viewers") {
                print_value("viewers", static_cast<std::int64_t>(
                                           web_part(window)->web_view
                                               ? web_part(window)->web_view->viewer_count()
                                               : 0));
            } else if (command == "quit") {
                QApplication::quit();
            }
        }
    });
    return QApplication::exec();
}
