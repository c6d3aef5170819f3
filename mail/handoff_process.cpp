#include "mail/handoff_process.h"

#include <QProcess>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace corvane {

void start_in_own_process_group(QProcess &process)
{
#ifdef Q_OS_UNIX
    process.setChildProcessModifier([] { ::setsid(); });
#else
    Q_UNUSED(process);
#endif
}

void kill_process_group(QProcess &process)
{
#ifdef Q_OS_UNIX
    // The program leads its own session, so its process group has its pid.
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
    process.kill();
    process.waitForFinished(5000);
}

} // namespace corvane
