#pragma once
// Turns SIGTERM, SIGINT and SIGHUP (the terminal a program was started from has closed) into the end
// of every running Qt event loop, so that a terminated program goes through its orderly shut-down
// (settings written, threads stopped) instead of dying at once. The signal handler only writes to
// pipes; the quit happens on the user-interface thread.
//
// What must not be lost (the hour's counters) is saved first, on a thread of its own that the signal
// wakes at once: a desktop that logs out sends SIGTERM and, a few seconds later, SIGKILL, and on a
// busy machine the user-interface thread may need longer than that to see the signal (a refresh of
// thousands of hosts, an import being taken back), let alone to stop thousands of ping threads.
#include <functional>

class QDialog;

namespace echoplot {

// Installs the handlers and starts the thread of the termination save; call once after the
// application object exists. SIGINT and SIGHUP stay ignored when they were ignored at start (nohup,
// a background job); the signals it handles are unblocked on the calling thread, whatever mask the
// program was started with. False when a pipe, the thread or a handler could not be set up.
bool InstallTerminationHandler();

// Runs `hook` on the user-interface thread when a termination signal arrives, before the event loop
// is told to quit. A window run in a loop of its own before the program's event loop starts (a
// start-up question) is not reached by that quit: it closes itself through this hook. An empty
// function removes the hook.
void SetTerminationHook(std::function<void()> hook);
// Whether a termination signal has arrived since the handler was installed (as the user-interface
// thread has seen it).
bool TerminationRequested();

// The termination save: runs once, on the thread of the termination save, as soon as the first
// termination signal arrives, whatever the user-interface thread is doing. It must not touch
// widgets. A signal that arrives while none is set leaves the saving to the orderly shut-down. An
// empty function removes it (waiting for a save that runs).
void SetTerminationSave(std::function<void()> save);
// Ends the thread of the termination save, after a save that runs has finished. Call before what
// the save uses goes away; a later signal still ends the event loops.
void StopTerminationSave();
// The first termination signal (SIGTERM, SIGINT, SIGHUP), or 0 when none has arrived. Any thread.
int TerminationSignal();
// Seconds since the first termination signal arrived (monotonic clock); 0 when none has.
double SecondsSinceTerminationSignal();

// Runs `dialog` modally with a termination hook that ends it with `cancelResult`; the hook is removed
// again on every path. Returns what exec returned.
int ExecUntilTerminated(QDialog& dialog, int cancelResult);

}  // namespace echoplot
