// Reading a long show's state file: read_state_document (the faster parser)
// against the same reading with the reference parser alone, on the same
// bytes, alternating, in one run. Both must give the same show.

#include "bench/bench_support.h"
#include "support/saved_state.h"

#include <QCoreApplication>

#include <cstdio>

using namespace corvane;
using namespace corvane::bench;

namespace {

// What a save writes of a read show: equal texts, equal shows.
std::string saved_text(const StateReadResult &read)
{
    if (!read.state)
        return "<unreadable: " + read.error.toStdString() + ">";
    return state_document_text(test::saved_state(*read.state, WindowGeometry{}));
}

void run_case(int rows, int rounds)
{
    const QByteArray text = sample_state_text(rows, 53001);
    const WindowGeometry current{10, 20, 760, 760};
    if (saved_text(read_state_document(text, current)) !=
        saved_text(read_state_document_with_reference_parser(text, current)))
        std::fprintf(stderr, "the two parsers read the sample show apart\n");

    Samples faster;
    Samples reference;
    for (int i = 0; i < rounds; ++i) {
        std::int64_t start = now_ns();
        const StateReadResult a = read_state_document(text, current);
        faster.add(now_ns() - start);
        start = now_ns();
        const StateReadResult b = read_state_document_with_reference_parser(text, current);
        reference.add(now_ns() - start);
        if (!a.state || !b.state || a.state->events.size() != b.state->events.size())
            std::fprintf(stderr, "a read failed\n");
    }
    const double speed_up = reference.median_ms() / faster.median_ms();
    std::fprintf(stderr, "read %d rows (%lld bytes): faster %.2f ms, reference %.2f ms, %.2fx\n",
                 rows, static_cast<long long>(text.size()), faster.median_ms(),
                 reference.median_ms(), speed_up);
    print_row({"7 Read state file", std::to_string(rows) + " rows, median",
               format_ms(faster.median_ms()), format_ms(reference.median_ms()),
               format_ratio(faster.median_ms() / reference.median_ms()), "-", "-"});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    run_case(1000, 40);
    run_case(10000, 15);
    return 0;
}
