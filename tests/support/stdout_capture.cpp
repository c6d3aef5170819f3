#include "support/stdout_capture.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace corvane::test {

StdoutCapture::StdoutCapture()
{
    if (!file_.open())
        return;
    std::fflush(stdout);
    saved_fd_ = ::dup(STDOUT_FILENO);
    if (saved_fd_ >= 0)
        ::dup2(file_.handle(), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    finish();
}

QString StdoutCapture::finish()
{
    if (saved_fd_ < 0)
        return text_;
    std::fflush(stdout);
    ::dup2(saved_fd_, STDOUT_FILENO);
    ::close(saved_fd_);
    saved_fd_ = -1;
    QFile reader(file_.fileName());
    if (reader.open(QIODevice::ReadOnly))
        text_ = QString::fromUtf8(reader.readAll());
    return text_;
}

} // namespace corvane::test
