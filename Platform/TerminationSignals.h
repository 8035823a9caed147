#pragma once
// Turns SIGTERM and SIGINT into the end of every running Qt event loop, so that a terminated program
// goes through its orderly shut-down (settings written, threads stopped) instead of dying at once.
// The signal handler only writes to a pipe; the quit happens on the user-interface thread.
#include <functional>

class QDialog;

namespace echoplot {

// Installs the handlers; call once after the application object exists. False when the pipe or a
// handler could not be set up.
bool InstallTerminationHandler();

// Runs `hook` on the user-interface thread when a termination signal arrives, before the event loop
// is told to quit. A window run in a loop of its own before the program's event loop starts (a
// start-up question) is not reached by that quit: it closes itself through this hook. An empty
// function removes the hook.
void SetTerminationHook(std::function<void()> hook);
// Whether a termination signal has arrived since the handler was installed.
bool TerminationRequested();

// Runs `dialog` modally with a termination hook that ends it with `cancelResult`; the hook is removed
// again on every path. Returns what exec returned.
int ExecUntilTerminated(QDialog& dialog, int cancelResult);

}  // namespace echoplot
