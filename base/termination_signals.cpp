#include "base/termination_signals.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX)

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr std::array<int, 3> HANDLED = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end as the handler sees it: a lock-free atomic is safe to
// read in a signal handler.
std::atomic<int> handler_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The handlers that were there before, put back by the destructor.
std::array<struct sigaction, HANDLED.size()> previous{};

extern "C" void on_termination_signal(int number)
{
    const int saved_errno = errno;
    const int fd = handler_fd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe already holds a signal that has not been read yet.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

bool set_flags(int fd)
{
    const int status = ::fcntl(fd, F_GETFL);
    const int descriptor = ::fcntl(fd, F_GETFD);
    return status >= 0 && descriptor >= 0 && ::fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, descriptor | FD_CLOEXEC) == 0;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (handler_fd.load() >= 0)
        return; // another object holds the handlers
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0)
        return;
    if (!set_flags(ends[0]) || !set_flags(ends[1])) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    _read_fd = ends[0];
    _write_fd = ends[1];
    auto *notifier =
        new QSocketNotifier(static_cast<qintptr>(_read_fd), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::_read);
    handler_fd.store(_write_fd);

    struct sigaction action = {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the program carries on until the
    // event loop reads the pipe.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < HANDLED.size(); ++i)
        ::sigaction(HANDLED[i], &action, &previous[i]);
    _active = true;
}

TerminationSignals::~TerminationSignals()
{
    if (_active) {
        for (std::size_t i = 0; i < HANDLED.size(); ++i)
            ::sigaction(HANDLED[i], &previous[i], nullptr);
        handler_fd.store(-1);
    }
    if (_read_fd >= 0)
        ::close(_read_fd);
    if (_write_fd >= 0)
        ::close(_write_fd);
}

void TerminationSignals::_read()
{
    unsigned char numbers[64];
    while (true) {
        const ssize_t count = ::read(_read_fd, numbers, sizeof numbers);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(numbers[i]);
    }
}

QString TerminationSignals::name(int signal_number)
{
    switch (signal_number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signal_number);
    }
}

} // namespace corvane

#else // no POSIX signals: nothing to turn into a Qt signal

namespace corvane {

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
}

TerminationSignals::~TerminationSignals() = default;

void TerminationSignals::_read()
{
}

QString TerminationSignals::name(int signal_number)
{
    return QStringLiteral("signal %1").arg(signal_number);
}

} // namespace corvane

#endif
