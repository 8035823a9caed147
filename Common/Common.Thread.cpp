#include "Common/Common.Thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <chrono>

namespace echoplot {

namespace {
thread_local TCancelEvent* tlsCancelEvent = nullptr;
}

TCancelEvent::TCancelEvent() : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TCancelEvent::~TCancelEvent() {
  if (FFd >= 0) close(FFd);
}

void TCancelEvent::Set() {
  FSet.store(true);
  if (FFd >= 0) {
    const uint64_t one = 1;
    // The counter only needs to be non-zero; a full counter (EAGAIN) is still signalled.
    [[maybe_unused]] const ssize_t n = write(FFd, &one, sizeof one);
  }
}

void TCancelEvent::Reset() {
  FSet.store(false);
  if (FFd >= 0) {
    uint64_t value;
    [[maybe_unused]] const ssize_t n = read(FFd, &value, sizeof value);
  }
}

void TCancelEvent::Wake() {
  if (FFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(FFd, &one, sizeof one);
  }
}

void TCancelEvent::ConsumeWake() {
  if (FFd < 0) return;
  uint64_t value;
  [[maybe_unused]] const ssize_t n = read(FFd, &value, sizeof value);
  // Set stores the flag before it writes, so a Set whose write was just consumed is seen here.
  if (FSet.load()) Wake();
}

bool TCancelEvent::IsSet() const { return FSet.load(); }

TCancelEvent* ThreadCancelEvent() { return tlsCancelEvent; }
void SetThreadCancelEvent(TCancelEvent* event) { tlsCancelEvent = event; }

TThread::TThread(size_t stackSize) : FStackSize(stackSize) {}

TThread::~TThread() {
  if (FStarted && !FJoined) {
    Terminate();
    WaitFor();
  }
}

void TThread::Start() {
  if (FStarted) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (FStackSize > 0) pthread_attr_setstacksize(&attr, FStackSize);
  const int r = pthread_create(&FHandle, &attr, &TThread::Run, this);
  pthread_attr_destroy(&attr);
  if (r != 0) throw std::system_error(r, std::generic_category(), "cannot start thread");
  FStarted = true;
}

void* TThread::Run(void* arg) {
  auto* self = static_cast<TThread*>(arg);
  {
    TThreadCancelScope scope(self->FCancel);
    try {
      self->Execute();
    } catch (...) {
      self->FFatal = std::current_exception();
    }
  }
  self->FFinished.store(true);
  return nullptr;
}

void TThread::Terminate() {
  if (FTerminated.exchange(true)) return;
  FCancel.Set();
  TerminatedSet();
}

void TThread::WaitFor() {
  if (!FStarted || FJoined) return;
  pthread_join(FHandle, nullptr);
  FJoined = true;
}

std::exception_ptr TThread::FatalException() const { return FFinished.load() ? FFatal : nullptr; }

void TAutoResetEvent::Signal() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FSignalled = true;
  }
  FCond.notify_one();
}

void TAutoResetEvent::Wait() {
  std::unique_lock<std::mutex> lock(FLock);
  FCond.wait(lock, [this] { return FSignalled; });
  FSignalled = false;
}

bool TAutoResetEvent::WaitFor(int milliseconds) {
  std::unique_lock<std::mutex> lock(FLock);
  if (!FCond.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FSignalled; })) return false;
  FSignalled = false;
  return true;
}

TWaitableThread::~TWaitableThread() {
  Terminate();
  WaitFor();
}

void TWaitableThread::TerminatedSet() { WakeEvent.Signal(); }

void TWaitableThread::Execute() {
  try {
    DoExecute();
  } catch (...) {
    // Dropped: the thread ends normally.
  }
}

}  // namespace echoplot
