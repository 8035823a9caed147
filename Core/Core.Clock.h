#pragma once
// The engine's time source: a monotonic millisecond count for intervals, the local wall clock for time
// stamps, and the sleep of a ping thread between probes. Tests put a manual clock in its place.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Common/Common.DateTime.h"

namespace echoplot {

// A manual-reset event: once set it stays set. A ping thread sleeps on it between probes.
class TWakeEvent {
 public:
  void Set();
  bool IsSet() const;
  // Waits until the event is set or `timeout` has passed; true when set.
  bool WaitFor(std::chrono::milliseconds timeout);
  // Waits until the event is set or `done()` is true; `done` is checked again at every Poke.
  template <typename Pred>
  bool WaitUntil(Pred done) {
    std::unique_lock<std::mutex> lock(FMutex);
    FCond.wait(lock, [&] { return FSet || done(); });
    return FSet;
  }
  // Wakes the waiters so that they check their condition again (a manual clock moved on).
  void Poke();

 private:
  mutable std::mutex FMutex;
  std::condition_variable FCond;
  bool FSet = false;  // guarded by FMutex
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
