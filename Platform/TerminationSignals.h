#pragma once
// Turns SIGTERM and SIGINT into a quit of the Qt event loop, so that a terminated program
// goes through its orderly shut-down (settings written, threads stopped) instead of dying at once.
// The signal handler only writes to a pipe; the quit happens on the user-interface thread.
namespace echoplot {

// Installs the handlers; call once after the application object exists. False when the pipe or a
// handler could not be set up.
bool InstallTerminationHandler();

}  // namespace echoplot
