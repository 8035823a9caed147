/*
 * Provides futex waits and wakes, a cancel event built on them, a per-thread pointer to the
 * current cancel event, pthread-based threads and a condition-variable event. TThread::Run
 * installs the thread's own cancel event for the length of Execute, so code on that thread finds
 * it through ThreadCancelEvent and Terminate can cut its waits short. TWaitableThread adds a wake
 * event that is signalled on termination. Owners call Start, later Terminate and WaitFor, and then
 * destroy the object.
 */
#include "Common/Common.Thread.h"

#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <errno.h>

#include <algorithm>
#include <climits>

#include <cstdint>
#include <system_error>
#include <chrono>

namespace echoplot {

namespace {
thread_local TCancelEvent* tlsCancelEvent = nullptr;
}

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, int64_t timeoutNs) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is a plain 32-bit word");
  timespec ts{};
  timespec* limit = nullptr;
  if (timeoutNs >= 0) {
    ts.tv_sec = static_cast<time_t>(timeoutNs / 1000000000);
    ts.tv_nsec = static_cast<long>(timeoutNs % 1000000000);
    limit = &ts;
  }
  // FUTEX_WAIT takes a relative timeout. The result is ignored because callers check their
  // condition again.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, limit, nullptr, 0);
}

void FutexWait2(std::atomic<uint32_t>& first, uint32_t firstExpected, std::atomic<uint32_t>& second,
                uint32_t secondExpected, int64_t timeoutNs) {
  static std::atomic<bool> noVectorWait{false};
  if (!noVectorWait.load(std::memory_order_relaxed)) {
    futex_waitv waiters[2] = {};
    waiters[0].val = firstExpected;
    waiters[0].uaddr = reinterpret_cast<uintptr_t>(&first);
    waiters[0].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
    waiters[1].val = secondExpected;
    waiters[1].uaddr = reinterpret_cast<uintptr_t>(&second);
    waiters[1].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
    timespec deadline{};
    timespec* limit = nullptr;
    // futex_waitv takes an absolute deadline on the given clock. Now at 0.8 s past a second plus a
    // 1.5 s timeout carries to two more seconds and 0.3 s.
    if (timeoutNs >= 0) {
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      const int64_t ns = deadline.tv_nsec + timeoutNs % 1000000000;
      deadline.tv_sec += static_cast<time_t>(timeoutNs / 1000000000 + ns / 1000000000);
      deadline.tv_nsec = static_cast<long>(ns % 1000000000);
      limit = &deadline;
    }
    // Only ENOSYS switches to the fallback, for the rest of the process; timeouts, wake-ups and
    // changed words simply return.
    if (syscall(SYS_futex_waitv, waiters, 2U, 0U, limit, CLOCK_MONOTONIC) >= 0 || errno != ENOSYS) return;
    noVectorWait.store(true, std::memory_order_relaxed);
  }
  // The second word is checked again by the caller after each step.
  constexpr int64_t kStep = 10000000;
  FutexWait(first, firstExpected, timeoutNs < 0 ? kStep : std::min(timeoutNs, kStep));
}

void FutexWake(std::atomic<uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void TCancelEvent::Set() {
  // The flag is stored before the word changes. A waiter that read the old word and then saw the
  // flag clear finds the word changed, so it does not sleep.
  FSet.store(true, std::memory_order_release);
  FWord.fetch_add(1, std::memory_order_acq_rel);
  FutexWake(FWord, INT32_MAX);
}

void TCancelEvent::Reset() { FSet.store(false, std::memory_order_release); }

bool TCancelEvent::WaitFor(int64_t milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // The word is read before the flag, for the same reason as in Set.
    const uint32_t seen = FWord.load(std::memory_order_acquire);
    if (IsSet()) return true;
    const int64_t left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    FutexWait(FWord, seen, left);
  }
}

void PrepareProcessForManyThreads() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // PR_FUTEX_HASH / PR_FUTEX_HASH_SET_SLOTS, named here for older headers; 0 slots is the global hash.
  constexpr int kFutexHash = 78, kFutexHashSetSlots = 1;
  prctl(kFutexHash, kFutexHashSetSlots, 0UL, 0UL, 0UL);  // EINVAL where the kernel has no such choice
}

TCancelEvent* ThreadCancelEvent() { return tlsCancelEvent; }
void SetThreadCancelEvent(TCancelEvent* event) { tlsCancelEvent = event; }

TThread::TThread(size_t stackSize) : FStackSize(stackSize) {}

TThread::~TThread() {
  // By now the derived parts are destroyed, so Terminate reaches only the base TerminatedSet.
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
  // FStarted stays false on failure, so the destructor never joins a thread that never ran.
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
  // This is stored after FFatal, and FatalException reads it first, so it sees the exception
  // whole.
  self->FFinished.store(true);
  return nullptr;
}

void TThread::Terminate() {
  // exchange makes a second call return without setting the event or calling TerminatedSet again.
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
  // The flag keeps a Signal that came before the wait; several Signals before one wait count as
  // one.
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
  // This runs while this class is still whole, so TerminatedSet signals WakeEvent and the thread
  // is joined before WakeEvent is destroyed.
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
