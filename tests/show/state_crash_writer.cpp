// Saves a show with write_state_file over and over, one row more each time,
// until it is killed. Continues from the rows already in the file. Prints
// "saved" once the first save is on disk.

#include "show/state_crash_rows.h"
#include "show/state_file.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s STATE_FILE\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);

    qint64 rows = 0;
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        const auto result = corvane::read_state_document(existing.readAll(), {});
        if (!result.state) {
            std::fprintf(stderr, "unreadable: %s\n", qPrintable(result.error));
            return 3;
        }
        rows = static_cast<qint64>(result.state->events.size());
        existing.close();
    }

    corvane::ShowState state = corvane::test::crash_show(rows);
    constexpr qint64 max_rows = 20000;
    for (bool first = true;; first = false) {
        if (static_cast<qint64>(state.events.size()) < max_rows)
            corvane::test::add_crash_row(state);
        const std::string text = corvane::state_document_text(state);
        const auto error = corvane::write_state_file(
            path, QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
        if (error) {
            std::fprintf(stderr, "not saved: %s\n", qPrintable(*error));
            return 4;
        }
        if (first) {
            std::printf("saved\n");
            std::fflush(stdout);
        }
    }
}
