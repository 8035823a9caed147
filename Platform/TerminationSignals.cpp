#include "Platform/TerminationSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace echoplot {
namespace {

int SignalPipe[2] = {-1, -1};  // [0] read on the user-interface thread, [1] written by the handler
int SavePipe[2] = {-1, -1};    // [0] read by the thread of the termination save, [1] written by the handler
std::function<void()> Hook;    // used on the user-interface thread only
bool Requested = false;        // used on the user-interface thread only

// Written by the handler (lock-free atomics are safe there), read anywhere.
std::atomic<int> FirstSignal{0};
std::atomic<int64_t> FirstSignalNs{0};  // monotonic clock, nanoseconds

// The thread of the termination save. A byte 1 on SavePipe is a signal, 0 asks the thread to end.
// Made once and never freed unless joined: a joinable thread destroyed at exit would end the process.
std::thread* SaveThread = nullptr;  // started and joined on the user-interface thread
std::mutex SaveLock;           // held while the save runs
std::function<void()> Save;    // guarded by SaveLock
bool Saved = false;            // the save has run; guarded by SaveLock
constexpr char kSignalByte = 1;
constexpr char kStopByte = 0;

int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

extern "C" void OnTerminationSignal(int sig) {
  const int saved = errno;
  if (FirstSignalNs.load() == 0) FirstSignalNs.store(MonotonicNs());
  if (FirstSignal.load() == 0) FirstSignal.store(sig);
  // The save thread first: it does the work that must be done before anything else.
  [[maybe_unused]] ssize_t ignored = ::write(SavePipe[1], &kSignalByte, 1);
  ignored = ::write(SignalPipe[1], &kSignalByte, 1);
  errno = saved;
}

void RunSave() {
  std::lock_guard<std::mutex> lock(SaveLock);
  if (Saved || !Save) return;
  Saved = true;
  try {
    Save();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Echoplot: saving at the termination signal failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Echoplot: saving at the termination signal failed\n");
  }
}

void SaveThreadRun() {
  for (;;) {
    char byte = kStopByte;
    const ssize_t n = ::read(SavePipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kStopByte) return;
    RunSave();
  }
}

bool StartSaveThread() {
  if (::pipe2(SavePipe, O_CLOEXEC) != 0) return false;
  // The handler must never block on a full pipe; the thread blocks on its end.
  ::fcntl(SavePipe[1], F_SETFL, ::fcntl(SavePipe[1], F_GETFL) | O_NONBLOCK);
  try {
    SaveThread = new std::thread(SaveThreadRun);
  } catch (const std::system_error&) {
    return false;  // the orderly shut-down still saves, later
  }
  return true;
}

}  // namespace

bool InstallTerminationHandler() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  if (SignalPipe[0] >= 0) return true;
  if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  bool ok = StartSaveThread();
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
  sigset_t handled;
  sigemptyset(&handled);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal ignored when the program was started stays ignored, as Unix programs keep it: nohup
    // ignores SIGHUP so that the program outlives its terminal, and a shell ignores SIGINT for a
    // background job. SIGTERM, the request to end, is always handled.
    struct sigaction current{};
    if (sig != SIGTERM && ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    const bool installed = ::sigaction(sig, &action, nullptr) == 0;
    if (installed) sigaddset(&handled, sig);
    ok = installed && ok;
  }
  // A mask is inherited across exec: a parent that blocked these signals (some supervisors and
  // language runtimes leak theirs) would leave a SIGTERM pending for ever and the logout's SIGKILL
  // would follow. The handled ones are let through on this thread, where the event loop runs; one
  // that is already pending arrives now. Threads started before keep their mask, which is no matter:
  // a signal sent to the process goes to a thread that does not block it.
  ok = ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr) == 0 && ok;
  return ok;
}

void SetTerminationHook(std::function<void()> hook) { Hook = std::move(hook); }

bool TerminationRequested() { return Requested; }

void SetTerminationSave(std::function<void()> save) {
  bool late;
  {
    std::lock_guard<std::mutex> lock(SaveLock);
    late = save && !Saved && FirstSignal.load() != 0;
    Save = std::move(save);
  }
  // A signal that came before there was anything to save: the save runs now.
  if (late && SaveThread != nullptr) [[maybe_unused]] const ssize_t ignored = ::write(SavePipe[1], &kSignalByte, 1);
}

void StopTerminationSave() {
  if (SaveThread == nullptr) return;
  // The pipe holds far more bytes than signals can arrive: the stop byte is never refused.
  while (::write(SavePipe[1], &kStopByte, 1) < 0 && errno == EINTR) {
  }
  SaveThread->join();
  delete SaveThread;
  SaveThread = nullptr;
}

int TerminationSignal() { return FirstSignal.load(); }

double SecondsSinceTerminationSignal() {
  const int64_t at = FirstSignalNs.load();
  return at == 0 ? 0.0 : static_cast<double>(MonotonicNs() - at) / 1e9;
}

int ExecUntilTerminated(QDialog& dialog, int cancelResult) {
  struct THookScope {
    ~THookScope() { SetTerminationHook({}); }
  } scope;
  SetTerminationHook([&dialog, cancelResult] { dialog.done(cancelResult); });
  return dialog.exec();
}

}  // namespace echoplot
