// Clears performances of 1,000 rows over and over as the window does, until
// it is killed: saves the show, hands it to the history keeper with the
// saved state file as its journal, then saves the empty log of the clear.
// Prints "handed <key>" once keep() has returned for a performance.

#include "history/history_keeper.h"
#include "show/state_document.h"
#include "show/state_file.h"

#include "history/history_samples.h"

#include <QCoreApplication>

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
    const QString run = QString::fromLocal8Bit(argv[2]);
    const QString state_path = folder + QStringLiteral("/state.json");
    corvane::HistoryKeeper keeper(folder);
    for (int i = 0;; ++i) {
        const QString key = QStringLiteral("%1-%2").arg(run).arg(i);
        corvane::KeptPerformance performance =
            corvane::test::logged_performance(1000, key, corvane::test::SAMPLE_T0 + i);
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
