#pragma once

// Captures what the process writes to standard output (file descriptor 1,
// from any thread) from construction until finish() or destruction, so a test
// can check the lines a unit prints. The capture goes to a temporary file.
// Call finish() before checking anything: a failing check prints to standard
// output too, and its message would otherwise vanish into the capture.
// Not nestable.

#include <QString>
#include <QTemporaryFile>

namespace corvane::test {

class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Ends the capture and returns everything written to standard output
    // since construction. Later calls return the same text.
    QString finish();

private:
    QTemporaryFile _file;
    int _saved_fd = -1;
    QString _text;
};

} // namespace corvane::test
