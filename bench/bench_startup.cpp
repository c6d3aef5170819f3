// Start-up to the first shown frame, from a fresh process each time: with a
// state file that names only the receive port (no rows) and with a state
// file of 10,000 rows.
//
// The "no rows" file names a free port, as a run without any file would
// bind the default port 53001 that a real show may be using.
//
// The first frame: the child's first paint of the window has run and been
// flushed to the offscreen backing store, with the event table painted
// (bench_window_child). Times run from just before the child is started.

#include "bench/bench_child.h"
#include "bench/bench_support.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cstdio>

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr int ROUNDS = 9;

struct Timings
{
    Samples frame;       // start of the process to the first frame
    Samples to_main;     // start of the process to main()
    Samples constructed; // main() to the window built, state loaded
};

void run_once(const QByteArray &state, Timings &timings)
{
    write_file(state_path(), state);
    const std::int64_t start = now_ns();
    const ChildValues values = run_child({QStringLiteral("startup")});
    if (values.count("frame_ns") == 0 || values.at("table_painted") != 1.0) {
        std::fprintf(stderr, "the child showed no frame\n");
        return;
    }
    const auto stamp = [&values](const char *key) {
        return static_cast<std::int64_t>(values.at(key));
    };
    timings.frame.add(stamp("frame_ns") - start);
    timings.to_main.add(stamp("main_ns") - start);
    timings.constructed.add(stamp("constructed_ns") - stamp("main_ns"));
}

// The JSON library's parse alone, building nothing: the floor under any
// reader of the file that uses it.
class NothingBuilt : public nlohmann::json_sax<nlohmann::ordered_json>
{
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t &) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }
};

// Reading the 10,000-row file into rows, against the JSON library's parse
// of the same text that builds nothing.
void reading_against_parsing(const QByteArray &text)
{
    Samples reading;
    Samples parsing;
    std::size_t rows = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        std::int64_t start = now_ns();
        const StateReadResult result = read_state_document(text, WindowGeometry{});
        reading.add(now_ns() - start);
        rows = result.state ? result.state->events.size() : 0;

        start = now_ns();
        NothingBuilt nothing;
        nlohmann::ordered_json::sax_parse(text.cbegin(), text.cend(), &nothing);
        parsing.add(now_ns() - start);
    }
    if (rows != 10000)
        std::fprintf(stderr, "the file read back as %zu rows\n", rows);
    print_row({"5 Start-up",
               "of which: reading the 10,000-row file vs the JSON parse alone, building nothing",
               format_ms(reading.median_ms()), format_ms(parsing.median_ms()),
               format_ratio(reading.median_ms() / parsing.median_ms()), "-", "-"});
}

} // namespace

int main(int argc, char **argv)
{
    IsolatedHome home;
    QCoreApplication app(argc, argv);
    set_application_identity();

    const int port = free_udp_port();
    const QByteArray empty = "{\"osc_port\": " + QByteArray::number(port) + "}";
    const QByteArray full = sample_state_text(10000, port);
    Timings empty_timings;
    Timings full_timings;
    run_once(empty, empty_timings); // a first run warms the file cache
    empty_timings = Timings();
    for (int i = 0; i < ROUNDS; ++i) {
        run_once(empty, empty_timings);
        run_once(full, full_timings);
    }
    for (const auto &[name, t] :
         {std::pair{"no rows", &empty_timings}, std::pair{"10,000 rows", &full_timings}})
        std::fprintf(stderr,
                     "start-up %s: frame %.1f ms (process to main %.1f ms, main to window "
                     "built %.1f ms)\n",
                     name, t->frame.median_ms(), t->to_main.median_ms(),
                     t->constructed.median_ms());

    const double ratio = full_timings.frame.median_ms() / empty_timings.frame.median_ms();
    print_row({"5 Start-up", "first shown frame, 10,000 rows vs no rows (median of 9)",
               format_ms(full_timings.frame.median_ms()),
               format_ms(empty_timings.frame.median_ms()), format_ratio(ratio), "<= 2.0x",
               verdict(ratio <= 2.0)});
    print_row(
        {"5 Start-up", "of which: window built and state loaded",
         format_ms(full_timings.constructed.median_ms()),
         format_ms(empty_timings.constructed.median_ms()),
         format_ratio(full_timings.constructed.median_ms() / empty_timings.constructed.median_ms()),
         "-", "-"});
    reading_against_parsing(full);
    return 0;
}
