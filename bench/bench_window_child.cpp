// The program that bench_startup and bench_idle start as a child process, so
// each measurement begins from a fresh process as the operator's does. It
// prints "<key> <value>" lines on standard output. The home and the state
// file are the parent's.
//
//   bench_window_child startup           stamps at main, after the window is
//                                        built, and at its first frame
//   bench_window_child idle <seconds>    CPU seconds of the shown window, then
//                                        the cost of one wall clock redraw and
//                                        of one tick of the plan strip (-1
//                                        without a plan)
//   bench_window_child bare <seconds>    the same for a bare application with
//                                        the same 50 ms timer doing nothing
//   bench_window_child memory            peak resident memory of the window
//   bench_window_child write-state <rows> writes a sample show of that many
//                                        rows as the state file (for profiling
//                                        a mode by hand under the same home)

#include "bench/bench_support.h"

#include "app/digital_clock_panel.h"
#include "app/mainwindow.h"
#include "app/parts.h"
#include "app/plan_part.h"
#include "base/clocks.h"
#include "plan_ui/plan_strip.h"

#include <QApplication>
#include <QLCDNumber>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

using namespace corvane;
using namespace corvane::bench;

namespace {

// The first frame: the first paint of the window has begun, and a zero timer
// posted from it runs once that paint and its flush to the backing store are
// done. The event table must have been painted by then.
class FirstFrame : public QObject
{
public:
    FirstFrame(QWidget *window, QWidget *table_viewport)
        : _window(window), _table_viewport(table_viewport)
    {
        _window->installEventFilter(this);
        _table_viewport->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        if (watched == _table_viewport)
            _table_painted = true;
        if (watched == _window && !_posted) {
            _posted = true;
            QTimer::singleShot(0, this, [this] {
                print_value("frame_ns", now_ns());
                print_value("table_painted", static_cast<std::int64_t>(_table_painted));
                QApplication::quit();
            });
        }
        return false;
    }

private:
    QWidget *_window;
    QWidget *_table_viewport;
    bool _posted = false;
    bool _table_painted = false;
};

// The median time of one redraw of the wall clock's digits showing a new
// time, flushed to the backing store.
double clock_redraw_ms(MainWindow &window)
{
    QLCDNumber *digits = window.wall_clock->display;
    Samples redraws;
    for (int i = 0; i < 21; ++i) {
        digits->display(QStringLiteral("12:34:%1").arg(i % 60, 2, 10, QLatin1Char('0')));
        const std::int64_t start = now_ns();
        digits->repaint();
        redraws.add(now_ns() - start);
    }
    return redraws.median_ms();
}

// Prints what a wall clock redraw costs with its glow (a drop shadow) and
// without it; the second one removes the glow from the window.
void print_clock_redraws(MainWindow &window)
{
    print_value("clock_redraw_ms", clock_redraw_ms(window));
    window.wall_clock->display->setGraphicsEffect(nullptr);
    print_value("clock_redraw_plain_ms", clock_redraw_ms(window));
}

// The median time of one second's tick of the plan's strip: new figures
// (over or under, the projected down, the curfew margin) set and drawn, with
// whatever layout they ask of the window, flushed to the backing store.
double plan_tick_ms(MainWindow &window)
{
    auto *strip = window.findChild<PlanStrip *>();
    if (!strip || !strip->isVisible())
        return -1;
    PlanLiveView view = strip->view();
    Samples ticks;
    for (int i = 0; i < 41; ++i) {
        const int s = 10 + i % 50;
        view.over_text = QStringLiteral("+4:21:%1").arg(s);
        view.projected_down_text = QStringLiteral("DOWN \u2248 01:%1").arg(s);
        view.curfew_text = QStringLiteral("2:51:%1 PAST CURFEW").arg(s);
        const std::int64_t start = now_ns();
        strip->set_view(view);
        QCoreApplication::sendPostedEvents();
        ticks.add(now_ns() - start);
    }
    return ticks.median_ms();
}

// The median time of the plan part's reckoning for one second: the night
// matched to the plan and projected at the wall clock's time (-1 without a
// plan).
double plan_reckoning_ms(MainWindow &window)
{
    const PlanPart *part = plan_part(window);
    if (!part || !part->tracker.has_plan())
        return -1;
    Samples reckonings;
    for (int i = 0; i < 41; ++i) {
        const std::int64_t start = now_ns();
        const PlanLiveView view = part->view_now();
        reckonings.add(now_ns() - start);
        if (view.over_text.isEmpty())
            return -1;
    }
    return reckonings.median_ms();
}

// Runs the event loop for `seconds` after a warm-up and prints the CPU time
// spent meanwhile; then `after` runs.
int measure_cpu(double seconds, const std::function<void()> &after = {})
{
    QTimer::singleShot(2000, [seconds, after] {
        const double cpu_start = process_cpu_seconds();
        const std::int64_t wall_start = now_ns();
        QTimer::singleShot(static_cast<int>(seconds * 1000.0), [cpu_start, wall_start, after] {
            print_value("cpu_seconds", process_cpu_seconds() - cpu_start);
            print_value("wall_seconds", ns_to_ms(now_ns() - wall_start) / 1000.0);
            print_value("peak_rss_kb", peak_rss_kb());
            if (after)
                after();
            QApplication::quit();
        });
    });
    return QApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    const std::int64_t main_ns = now_ns();
    if (argc < 2)
        return 2;
    const char *mode = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    QApplication app(argc, argv);
    set_application_identity();

    if (std::strcmp(mode, "write-state") == 0) {
        const int rows = argc > 2 ? std::atoi(argv[2]) : 10000;
        write_file(state_path(), sample_state_text(rows, free_udp_port()));
        return 0;
    }

    if (std::strcmp(mode, "bare") == 0) {
        QWidget window;
        window.resize(760, 760);
        window.show();
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &timer, [] {});
        timer.start(50);
        return measure_cpu(seconds);
    }

    MainWindow window(Clocks::system());
    if (std::strcmp(mode, "startup") == 0) {
        print_value("main_ns", main_ns);
        print_value("constructed_ns", now_ns());
        FirstFrame frame(&window, window.event_table->viewport());
        window.show();
        return QApplication::exec();
    }
    window.show();
    if (std::strcmp(mode, "idle") == 0)
        return measure_cpu(seconds, [&window] {
            print_value("plan_reckoning_ms", plan_reckoning_ms(window));
            print_value("plan_tick_ms", plan_tick_ms(window));
            print_clock_redraws(window);
        });
    if (std::strcmp(mode, "memory") == 0) {
        QTimer::singleShot(1000, [&window] {
            // One marker, so a save with every row has run as well.
            window.drop_local_marker();
            print_value("rows", static_cast<std::int64_t>(window.event_table->rowCount()));
            print_value("peak_rss_kb", peak_rss_kb());
            QApplication::quit();
        });
        return QApplication::exec();
    }
    return 2;
}
