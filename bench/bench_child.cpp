#include "bench/bench_child.h"

#include <QCoreApplication>

#include <cstdio>

namespace corvane::bench {

RunningChild::RunningChild(const QStringList &arguments) : process_(std::make_unique<QProcess>())
{
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_window_child"),
                    arguments);
}

ChildValues RunningChild::finish()
{
    ChildValues values;
    if (!process_->waitForFinished(120'000) || process_->exitStatus() != QProcess::NormalExit ||
        process_->exitCode() != 0) {
        std::fprintf(stderr, "bench_window_child %s failed\n",
                     qPrintable(process_->arguments().join(QLatin1Char(' '))));
        process_->kill();
        process_->waitForFinished(5000);
        return values;
    }
    const QList<QByteArray> lines = process_->readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2)
            values[parts[0].toStdString()] = parts[1].toDouble();
    }
    return values;
}

} // namespace corvane::bench
