// A marker's way: from a "/mark" datagram leaving a sender on 127.0.0.1 to
// its row in the event table with the state file saved (the window's handler
// has returned), against a bare UDP send and receive on loopback plus the
// bare atomic write of the same bytes. Each marker row is deleted again,
// untimed, so the log keeps its length.

#include "bench/bench_support.h"

#include "app/mainwindow.h"
#include "base/clocks.h"
#include "osc/osc_receiver.h"
#include "show/state_file.h"

#include <QApplication>
#include <QTableWidget>

#include <cstdio>
#include <cstdlib>

using namespace corvane;
using namespace corvane::bench;

namespace {

struct Case
{
    int rows;
    int pairs;
    double target; // 0: reported only
};

constexpr std::int64_t GIVE_UP_NS = 5'000'000'000;

// Runs the event loop until the table holds `rows` rows; false on time-out.
bool wait_for_rows(const MainWindow &window, int rows)
{
    const std::int64_t start = now_ns();
    while (window.event_table->rowCount() < rows) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (now_ns() - start > GIVE_UP_NS)
            return false;
    }
    return true;
}

int count_rows_in_file(const QByteArray &text)
{
    return static_cast<int>(text.count("\n            \"event\": "));
}

void run_case(const Case &c)
{
    const int port = free_udp_port();
    write_file(state_path(), sample_state_text(c.rows, port));
    MainWindow window(Clocks::system());
    window.show();
    QApplication::processEvents();

    const QByteArray mark = osc_datagram("/mark");
    const UdpSocket sender;

    // One marker first: its saved file is what the bare write writes, and it
    // shows that the row reaches both the table and the file.
    sender.send_to(port, mark);
    if (!wait_for_rows(window, c.rows + 1)) {
        std::fprintf(stderr, "no marker arrived\n");
        return;
    }
    const QByteArray bytes = read_file(state_path());
    if (count_rows_in_file(bytes) != c.rows + 1)
        std::fprintf(stderr, "the saved file lacks the marker row\n");
    window.delete_selected_event();

    const UdpSocket bare_sender;
    const UdpSocket bare_receiver;
    bare_receiver.set_receive_timeout_ms(5000);
    const QString bare_path = state_path() + QStringLiteral(".bare");

    const HandledStamp handled(window.osc_commands);
    Samples way;
    Samples bare;
    int lost = 0;
    for (int i = 0; i < c.pairs; ++i) {
        settle();
        std::int64_t start = now_ns();
        sender.send_to(port, mark);
        while (handled.last_ns < start && now_ns() - start < GIVE_UP_NS)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (handled.last_ns >= start && window.event_table->rowCount() == c.rows + 1)
            way.add(handled.last_ns - start);
        else
            ++lost;
        // Back to the same length, untimed; the deletion saves as well.
        window.delete_selected_event();

        start = now_ns();
        bare_sender.send_to(bare_receiver.port(), mark);
        bare_receiver.receive();
        write_state_file(bare_path, bytes);
        bare.add(now_ns() - start);
    }
    if (lost > 0)
        std::fprintf(stderr, "%d markers did not arrive\n", lost);

    const double ratio = way.median_ms() / bare.median_ms();
    const double ratio99 = way.percentile_ms(99) / bare.percentile_ms(99);
    std::fprintf(stderr, "marker %d rows: median %.3f / %.3f ms, p99 %.3f / %.3f ms\n", c.rows,
                 way.median_ms(), bare.median_ms(), way.percentile_ms(99), bare.percentile_ms(99));
    char target[32] = "-";
    if (c.target > 0.0)
        std::snprintf(target, sizeof target, "<= %.1fx", c.target);
    const std::string name = "2 A marker's way";
    print_row({name, std::to_string(c.rows) + " rows, median", format_ms(way.median_ms()),
               format_ms(bare.median_ms()), format_ratio(ratio), target,
               c.target > 0.0 ? verdict(ratio <= c.target) : "-"});
    print_row({name, std::to_string(c.rows) + " rows, 99th percentile",
               format_ms(way.percentile_ms(99)), format_ms(bare.percentile_ms(99)),
               format_ratio(ratio99), "-", "-"});
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QApplication app(argc, argv);
    set_application_identity();
    // A row count as argument runs that case alone (for a profiler).
    const int only = argc > 1 ? std::atoi(argv[1]) : -1;
    for (const Case &c : {Case{0, 200, 0.0}, Case{1000, 150, 1.5}, Case{10000, 40, 0.0}}) {
        if (only < 0 || only == c.rows)
            run_case(c);
    }
    return 0;
}
