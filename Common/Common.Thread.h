#pragma once
// Threads of the engine: a cancel event that blocking network waits watch (so stopping a thread
// ends its pending echo at once), the platform thread class `TThread`
// and the waitable thread `TWaitableThread` that sleeps on an event of its own.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

namespace echoplot {

// Waits on a 32-bit word of this process while it holds `expected` (a private futex): returns when
// woken, when the word differs, on a signal or after `timeoutNs` (below 0: no limit). Callers check
// their condition again afterwards. No descriptor is used, so a thread costs no open file.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, int64_t timeoutNs);
// Waits while both words hold their expected values, until one of them is woken or changes, or
// after `timeoutNs` (below 0: no limit): one system call for two conditions. Where the kernel has no
// vector wait (before Linux 5.16) it waits on the first word in steps of 10 ms.
void FutexWait2(std::atomic<uint32_t>& first, uint32_t firstExpected, std::atomic<uint32_t>& second,
                uint32_t secondExpected, int64_t timeoutNs);
// Wakes up to `count` threads waiting on the word.
void FutexWake(std::atomic<uint32_t>& word, int count);

// A manual-reset event on a futex: once Set it stays set until Reset. A probe waits on the event
// of its thread together with its own reply (FutexWait2), so setting it makes a pending echo
// return at once. One word per thread, no descriptor.
class TCancelEvent {
 public:
  TCancelEvent() = default;
  TCancelEvent(const TCancelEvent&) = delete;
  TCancelEvent& operator=(const TCancelEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const { return FSet.load(std::memory_order_acquire); }
  // Sleeps until the event is set or `milliseconds` have passed; true when set.
  bool WaitFor(int64_t milliseconds);

  // The wait word changes on every Set. A waiter reads it, checks its conditions, then waits with
  // what it read, so that a Set in between is never lost.
  std::atomic<uint32_t>& WaitWord() { return FWord; }

 private:
  std::atomic<uint32_t> FWord{0};
  std::atomic<bool> FSet{false};
};

// Process set-up for one thread per host, harmless to call more than once:
// - raises the soft open-file limit to the hard limit (a desktop starts with 1,024);
// - where the kernel gives each process its own futex hash (Linux 6.16 and later), switches this
//   process back to the system-wide hash: the private one is sized by the number of processors,
//   not of threads, and with thousands of ping threads asleep every wake-up walks long bucket
//   chains. Kernels without the choice ignore the request.
void PrepareProcessForManyThreads();

// The cancel event of the calling thread, or nullptr. A probe running on a thread polls this
// event (the Linux counterpart of cancelling a thread's pending synchronous I/O).
TCancelEvent* ThreadCancelEvent();
void SetThreadCancelEvent(TCancelEvent* event);

// Installs a cancel event for the calling thread for the scope's lifetime.
class TThreadCancelScope {
 public:
  explicit TThreadCancelScope(TCancelEvent& event) : FPrevious(ThreadCancelEvent()) {
    SetThreadCancelEvent(&event);
  }
  ~TThreadCancelScope() { SetThreadCancelEvent(FPrevious); }
  TThreadCancelScope(const TThreadCancelScope&) = delete;
  TThreadCancelScope& operator=(const TThreadCancelScope&) = delete;

 private:
  TCancelEvent* FPrevious;
};

// The platform thread class. Created without running; Start runs Execute on a new thread.
// Terminate marks it terminated, sets its cancel event (so a pending echo of this thread returns
// at once) and calls TerminatedSet. The owner terminates, waits and then destroys it; the
// destructor of a derived class must do the same before its own members go.
class TThread {
 public:
  explicit TThread(size_t stackSize = 0);  // bytes; 0 is the system's default
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();  // throws std::system_error when the system refuses a thread
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  void WaitFor();  // returns at once when the thread was never started or has been waited for
  bool Finished() const { return FFinished.load(); }
  // The exception that ended Execute, kept and never rethrown (nullptr when none).
  std::exception_ptr FatalException() const;

 protected:
  virtual void Execute() = 0;
  virtual void TerminatedSet() {}
  TCancelEvent& CancelEvent() { return FCancel; }

 private:
  static void* Run(void* self);

  const size_t FStackSize;
  pthread_t FHandle{};
  bool FStarted = false;  // owner's thread only
  bool FJoined = false;   // owner's thread only
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::exception_ptr FFatal;  // written by the thread before FFinished
  TCancelEvent FCancel;
};

// An auto-reset event: Signal wakes one wait (or the next one), which resets it.
class TAutoResetEvent {
 public:
  void Signal();
  void Wait();
  bool WaitFor(int milliseconds);  // true when signalled

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FSignalled = false;  // guarded by FLock
};

// A thread that sleeps on an event of its own and wakes both for work and for termination.
class TWaitableThread : public TThread {
 public:
  explicit TWaitableThread(size_t stackSize = 0) : TThread(stackSize) {}
  ~TWaitableThread() override;

 protected:
  void TerminatedSet() override;
  void Execute() final;  // runs DoExecute; an exception leaving it is dropped
  virtual void DoExecute() = 0;

  TAutoResetEvent WakeEvent;
};

// Posts a call to the user-interface thread: it runs there later, in the order of posting, and the
// poster does not wait. The GUI implements it on its event loop; tests with a plain queue.
class TUIDispatcher {
 public:
  virtual ~TUIDispatcher() = default;
  virtual void Post(std::function<void()> call) = 0;  // may throw when it cannot queue
};

}  // namespace echoplot
