/*
 * Points file descriptor 1 at a temporary file and later restores it from a saved duplicate, whose
 * descriptor also marks whether a capture is active.
 */
#include "support/stdout_capture.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace corvane::test {

StdoutCapture::StdoutCapture()
{
    if (!_file.open())
        return;
    // Pushes out text buffered earlier, which would otherwise land in the capture.
    std::fflush(stdout);
    _saved_fd = ::dup(STDOUT_FILENO);
    if (_saved_fd >= 0)
        ::dup2(_file.handle(), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    finish();
}

QString StdoutCapture::finish()
{
    if (_saved_fd < 0)
        return _text;
    std::fflush(stdout);
    ::dup2(_saved_fd, STDOUT_FILENO);
    ::close(_saved_fd);
    _saved_fd = -1;
    QFile reader(_file.fileName());
    if (reader.open(QIODevice::ReadOnly))
        _text = QString::fromUtf8(reader.readAll());
    return _text;
}

} // namespace corvane::test
