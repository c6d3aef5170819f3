#pragma once

#include <QString>

namespace corvane {

// Writes one line to standard output and flushes it, so the line is there
// even when the process is killed right after.
void print_line(const QString &line);

} // namespace corvane
