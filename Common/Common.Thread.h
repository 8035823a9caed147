#pragma once
// Threads of the engine: a cancel descriptor that blocking network waits poll together with their
// socket (so stopping a thread ends its pending echo at once), the platform thread class `TThread`
// and the waitable thread `TWaitableThread` that sleeps on an event of its own.
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace echoplot {

// A level-triggered event backed by an eventfd: once Set it stays set until Reset. Blocking
// probes poll Fd() beside their socket, so setting it makes a pending echo return at once.
class TCancelEvent {
 public:
  TCancelEvent();
  ~TCancelEvent();
  TCancelEvent(const TCancelEvent&) = delete;
  TCancelEvent& operator=(const TCancelEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  int Fd() const { return FFd; }  // -1 when the system refused an eventfd

 private:
  int FFd = -1;
  std::atomic<bool> FSet{false};
};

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

}  // namespace echoplot
