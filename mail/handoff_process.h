#pragma once

// The platform's part of running the mail program: starting it so that it
// and everything it starts can be ended together, and ending them. On POSIX
// systems the program leads a session (and process group) of its own and a
// time-out kills the whole group; elsewhere only the program itself is
// killed (the handoff does not run there).

class QProcess;

namespace corvane {

// Call before process.start().
void start_in_own_process_group(QProcess &process);

// Kills the process and, where the platform allows, everything it started;
// then waits at most 5 s for it to end.
void kill_process_group(QProcess &process);

} // namespace corvane
