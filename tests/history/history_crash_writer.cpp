// Clears performances of 1,000 rows over and over as the window does, until
// it is killed: saves the show, hands it to the history keeper with the
// saved state file as its journal, then saves the empty log of the clear.
// Prints "handed <key>" once keep() has returned for a performance. A log
// left in the state file by the last run (killed before its clear's save)
// comes back first, as in the window, and is cleared (kept) again as
// "restored".

#include "history/history_keeper.h"
#include "show/state_document.h"
#include "show/state_file.h"

#include "history/history_samples.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

bool save(const QString &path, const corvane::ShowState &state)
{
    const std::string text = corvane::state_document_text(state);
    const auto error = corvane::write_state_file(
        path, QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
    if (error)
        std::fprintf(stderr, "not saved: %s\n", qPrintable(*error));
    return !error;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER RUN\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int run = QString::fromLocal8Bit(argv[2]).toInt();
    const QString state_path = folder + QStringLiteral("/state.json");
    corvane::HistoryKeeper keeper(folder);
    {
        QFile file(state_path);
        if (file.open(QIODevice::ReadOnly)) {
            const corvane::StateReadResult read = corvane::read_state_document(file.readAll(), {});
            if (read.state && !read.state->events.empty()) {
                corvane::KeptPerformance restored;
                restored.key = QStringLiteral("r%1-restored").arg(run);
                restored.kept_at_ms = corvane::test::SAMPLE_T0 - 1;
                restored.rows = read.state->events;
                restored.accumulated_seconds = read.state->accumulated_seconds;
                restored.total_playing_seconds = read.state->total_playing_seconds;
                restored.started_since_reset = read.state->started_since_reset;
                restored.used_marker_ids = read.state->used_marker_ids;
                keeper.keep(std::move(restored), state_path);
                std::printf("handed r%d-restored\n", run);
                std::fflush(stdout);
                if (!save(state_path, corvane::ShowState{}))
                    return 3;
            }
        }
    }
    for (int i = 0;; ++i) {
        corvane::KeptPerformance performance = corvane::test::crash_performance(run, i);
        const QString key = performance.key;
        corvane::ShowState state;
        state.events = performance.rows;
        state.accumulated_seconds = performance.accumulated_seconds;
        state.total_playing_seconds = performance.total_playing_seconds;
        state.started_since_reset = performance.started_since_reset;
        state.used_marker_ids = performance.used_marker_ids;
        if (!save(state_path, state))
            return 3;
        keeper.keep(std::move(performance), state_path);
        std::printf("handed %s\n", qPrintable(key));
        std::fflush(stdout);
        if (!save(state_path, corvane::ShowState{}))
            return 3;
    }
}
