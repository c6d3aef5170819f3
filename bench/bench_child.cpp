/*
 * Construction launches the child without waiting, and finish() blocks until it ends, then parses
 * its standard output into a map.
 */
#include "bench/bench_child.h"

#include <QCoreApplication>

#include <cstdio>

namespace corvane::bench {

RunningChild::RunningChild(const QStringList &arguments) : _process(std::make_unique<QProcess>())
{
    // Errors go straight to this process's stderr, leaving only standard output to be parsed.
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_window_child"),
                    arguments);
}

ChildValues RunningChild::finish()
{
    ChildValues values;
    // Waits up to two minutes; false also covers a child that never started.
    if (!_process->waitForFinished(120'000) || _process->exitStatus() != QProcess::NormalExit ||
        _process->exitCode() != 0) {
        std::fprintf(stderr, "bench_window_child %s failed\n",
                     qPrintable(_process->arguments().join(QLatin1Char(' '))));
        _process->kill();
        // Lets the killed child end before the QProcess is destroyed.
        _process->waitForFinished(5000);
        return values;
    }
    const QList<QByteArray> lines = _process->readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        // "total 12.5" is stored as 12.5; lines without exactly two parts are skipped, and a
        // repeated key keeps its last value.
        if (parts.size() == 2)
            values[parts[0].toStdString()] = parts[1].toDouble();
    }
    return values;
}

} // namespace corvane::bench
