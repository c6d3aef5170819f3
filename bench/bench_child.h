#pragma once

// Starts bench_window_child (beside the running program) and reads its
// "<key> <value>" lines.

#include <QProcess>
#include <QStringList>

#include <map>
#include <memory>
#include <string>

namespace corvane::bench {

using ChildValues = std::map<std::string, double>;

// A child started at construction and read by finish(), so that two can run
// side by side. The child inherits this process's environment and home.
class RunningChild
{
public:
    explicit RunningChild(const QStringList &arguments);
    // Waits for the child; its values, or an empty map when it failed.
    ChildValues finish();

private:
    std::unique_ptr<QProcess> _process;
};

inline ChildValues run_child(const QStringList &arguments)
{
    return RunningChild(arguments).finish();
}

} // namespace corvane::bench
