#include "Core/Core.Clock.h"

namespace echoplot {

void TWakeEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FSet = true;
  }
  FCond.notify_all();
}

bool TWakeEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FSet;
}

bool TWakeEvent::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(FMutex);
  return FCond.wait_for(lock, timeout, [this] { return FSet; });
}

void TWakeEvent::Poke() {
  { std::lock_guard<std::mutex> lock(FMutex); }
  FCond.notify_all();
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
