#pragma once
// The engine's time source: a monotonic millisecond count for intervals, the local wall clock for time
// stamps, and the sleep of a ping thread between probes. Tests put a manual clock in its place.
#include <chrono>
#include <atomic>
#include <cstdint>

#include "Common/Common.Thread.h"

#include "Common/Common.DateTime.h"

namespace echoplot {

// A manual-reset event on a futex word: once set it stays set. A ping thread sleeps on it between
// probes; the sleep is one system call and setting the event wakes it at once.
class TWakeEvent {
 public:
  void Set();
  bool IsSet() const { return FState.load(std::memory_order_acquire) & 1; }
  // Waits until the event is set or `timeout` has passed; true when set.
  bool WaitFor(std::chrono::milliseconds timeout);
  // Waits until the event is set or `done()` is true; `done` is checked again at every Poke.
  template <typename Pred>
  bool WaitUntil(Pred done) {
    for (;;) {
      const uint32_t seen = FState.load(std::memory_order_acquire);
      if (seen & 1) return true;
      if (done()) return false;
      FutexWait(FState, seen, -1);
    }
  }
  // Wakes the waiters so that they check their condition again (a manual clock moved on).
  void Poke();

 private:
  std::atomic<uint32_t> FState{0};  // bit 0: set; the bits above count Pokes
};

class TEngineClock {
 public:
  virtual ~TEngineClock() = default;
  virtual uint64_t TickCount() = 0;  // monotonic milliseconds
  virtual TDateTime Now() = 0;       // local date and time
  // Sleeps at most `milliseconds` of this clock; returns at once with true when the event is set.
  virtual bool Wait(TWakeEvent& event, int64_t milliseconds) = 0;
};

// The steady clock and the local wall clock of the system.
class TSystemClock final : public TEngineClock {
 public:
  uint64_t TickCount() override;
  TDateTime Now() override;
  bool Wait(TWakeEvent& event, int64_t milliseconds) override;
};

TEngineClock& SystemClock();

}  // namespace echoplot
