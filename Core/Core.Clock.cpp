/*
 * The futex-based wake event and the system clock that the engine sleeps on and stamps results
 * with; SystemClock hands out one shared TSystemClock.
 */
#include "Core/Core.Clock.h"

#include <climits>

namespace echoplot {

void TWakeEvent::Set() {
  FState.fetch_or(1, std::memory_order_acq_rel);
  // Wakes every waiter, not just one, since the event stays set for all of them.
  FutexWake(FState, INT32_MAX);
}

bool TWakeEvent::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const uint32_t seen = FState.load(std::memory_order_acquire);
    if (seen & 1) return true;
    // The remaining time is computed again on every pass because the wait also returns on a Poke
    // or early, and passing seen keeps a Set made after the load from being slept through.
    const int64_t left =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    FutexWait(FState, seen, left);
  }
}

void TWakeEvent::Poke() {
  FState.fetch_add(2, std::memory_order_acq_rel);
  FutexWake(FState, INT32_MAX);
}

uint64_t TSystemClock::TickCount() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

TDateTime TSystemClock::Now() { return echoplot::Now(); }

bool TSystemClock::Wait(TWakeEvent& event, int64_t milliseconds) {
  return event.WaitFor(std::chrono::milliseconds(milliseconds));
}

TEngineClock& SystemClock() {
  static TSystemClock clock;
  return clock;
}

}  // namespace echoplot
