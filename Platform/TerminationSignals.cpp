#include "Platform/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <csignal>
#include <cerrno>
#include <utility>

namespace echoplot {
namespace {

int SignalPipe[2] = {-1, -1};  // [0] read on the user-interface thread, [1] written by the handler
std::function<void()> Hook;    // used on the user-interface thread only
bool Requested = false;        // used on the user-interface thread only

extern "C" void OnTerminationSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(SignalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool InstallTerminationHandler() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  if (SignalPipe[0] >= 0) return true;
  if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // The notifier belongs to the application object and goes with it.
  auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
    char buffer[16];
    while (::read(SignalPipe[0], buffer, sizeof buffer) > 0) {
    }
    Requested = true;
    if (Hook) {
      const std::function<void()> hook = Hook;  // the hook may remove itself
      hook();
    }
    // exit, not quit: quit asks every window to close first and gives up when one refuses (a window
    // that waits for a host import to be cancelled, say), while a termination must end every event
    // loop, the nested ones of dialogs and imports included, so that the program ends at once.
    QCoreApplication::exit(0);
  });
  struct sigaction action{};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  bool ok = true;
  for (const int sig : {SIGTERM, SIGINT}) ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
  return ok;
}

void SetTerminationHook(std::function<void()> hook) { Hook = std::move(hook); }

bool TerminationRequested() { return Requested; }

int ExecUntilTerminated(QDialog& dialog, int cancelResult) {
  struct THookScope {
    ~THookScope() { SetTerminationHook({}); }
  } scope;
  SetTerminationHook([&dialog, cancelResult] { dialog.done(cancelResult); });
  return dialog.exec();
}

}  // namespace echoplot
