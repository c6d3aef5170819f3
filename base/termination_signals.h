#pragma once

// SIGTERM (a shutdown, a kill), SIGINT (Ctrl+C in a terminal) and SIGHUP
// (the terminal went away) as a Qt signal on the thread that made the
// object, so the program can close its window the way the operator would
// instead of ending on the spot. The handler only writes the signal's
// number into a pipe (the self-pipe pattern: write() is async-signal-safe);
// a QSocketNotifier reads it in the event loop, where anything may run.
// Signals that come before the event loop runs wait in the pipe.
//
// One object at a time. Its destructor puts back the handlers that were
// there before. On systems without POSIX signals it does nothing.

#include <QObject>
#include <QString>

namespace corvane {

class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // Whether the handlers are in place (no pipe could be made, or another
    // object holds them: false).
    bool active() const { return _active; }

    // "SIGTERM", "SIGINT", "SIGHUP", else "signal <number>".
    static QString name(int signal_number);

Q_SIGNALS:
    // Once for every signal that arrived, in order.
    void received(int signal_number);

private:
    void _read();

    bool _active = false;
    int _read_fd = -1;
    int _write_fd = -1;
};

} // namespace corvane
