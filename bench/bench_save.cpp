// A save of the whole show, as every change makes it, against writing the
// same bytes with the same atomic replace alone.

#include "bench/bench_support.h"

#include "app/mainwindow.h"
#include "base/clocks.h"
#include "show/state_file.h"

#include <QApplication>

#include <cstdio>

using namespace corvane;
using namespace corvane::bench;

namespace {

struct Case
{
    int rows;
    int pairs;
    double target; // 0: reported only
};

void run_case(const Case &c)
{
    const int port = free_udp_port();
    write_file(state_path(), sample_state_text(c.rows, port));
    MainWindow window(Clocks::system());
    QApplication::processEvents();

    // The window's own save at start-up wrote the bytes the baseline writes.
    const QString path = state_path();
    const QByteArray bytes = read_file(path);
    const QString bare_path = path + QStringLiteral(".bare");

    Samples save;
    Samples bare;
    Samples document;
    for (int i = 0; i < c.pairs; ++i) {
        std::int64_t start = now_ns();
        window.save_state();
        save.add(now_ns() - start);

        start = now_ns();
        if (const auto error = write_state_file(bare_path, bytes))
            std::fprintf(stderr, "bare write failed: %s\n", qPrintable(*error));
        bare.add(now_ns() - start);

        // For comparison, without the disk: the text built from every row
        // afresh, as each save did before rows kept their texts.
        start = now_ns();
        ShowState state;
        state.events = window.event_records();
        const std::string text = state_document_text(state);
        document.add(now_ns() - start);
    }
    if (read_file(path) != bytes)
        std::fprintf(stderr, "the saved file changed while nothing changed\n");

    const double ratio = save.median_ms() / bare.median_ms();
    std::fprintf(stderr,
                 "save %d rows (%lld bytes): save %.3f ms, bare %.3f ms, text afresh %.3f ms\n",
                 c.rows, static_cast<long long>(bytes.size()), save.median_ms(), bare.median_ms(),
                 document.median_ms());
    char target[32] = "-";
    if (c.target > 0.0)
        std::snprintf(target, sizeof target, "<= %.1fx", c.target);
    print_row({"1 Save", std::to_string(c.rows) + " rows, median", format_ms(save.median_ms()),
               format_ms(bare.median_ms()), format_ratio(ratio), target,
               c.target > 0.0 ? verdict(ratio <= c.target) : "-"});
    print_row({"1 Save",
               std::to_string(c.rows) + " rows, for comparison: text built from every row afresh",
               format_ms(document.median_ms()), "-", "-", "-", "-"});
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QApplication app(argc, argv);
    set_application_identity();
    for (const Case &c : {Case{100, 300, 0.0}, Case{1000, 200, 1.5}, Case{10000, 40, 2.0}})
        run_case(c);
    return 0;
}
