/*
 * Provides test doubles for the engine: a clock whose time moves only through Advance, an
 * in-memory integer settings table, and ping and host-info probes that count their calls and hand
 * their answers to handlers in a shared TFakeNet. Wait registers its event and records the
 * requested length. It then blocks in the event until Advance has moved the manual time to the
 * deadline, and Advance pokes every registered event so each waiter re-checks. WaitForSleeps and
 * WaitUntil bound their real-time waits by kMustHappenSeconds.
 */
#include "support/EngineFakes.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Common/Common.Thread.h"

namespace echoplot::testing {

TManualClock::TManualClock(TDateTime start) : FStart(start) {}

bool TManualClock::Wait(TWakeEvent& event, int64_t milliseconds) {
  // The deadline is fixed in manual time before registering: at 1000 ms, Wait(500) gives 1500,
  // Advance(400) wakes it without ending it, and a further Advance(100) reaches 1500 and ends it.
  const int64_t deadline = FNowMs.load() + milliseconds;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Registration happens under the mutex so that a concurrent Advance either sees this event or
    // has already raised the time before the predicate runs.
    FWaiting.push_back(&event);
    FSleeps.push_back(milliseconds);
  }
  // Wakes WaitForSleeps callers; FSleeps is never cleared, so they count every sleep since
  // construction.
  FChanged.notify_all();
  const bool set = event.WaitUntil([&] { return FNowMs.load() >= deadline; });
  std::lock_guard<std::mutex> lock(FMutex);
  FWaiting.erase(std::find(FWaiting.begin(), FWaiting.end(), &event));
  return set;
}

void TManualClock::Advance(int64_t milliseconds) {
  // Time is raised before the pokes so that woken waiters already see the new value in their
  // predicate.
  FNowMs.fetch_add(milliseconds);
  std::lock_guard<std::mutex> lock(FMutex);
  for (TWakeEvent* event : FWaiting) event->Poke();
}

bool TManualClock::WaitForSleeps(int count) {
  std::unique_lock<std::mutex> lock(FMutex);
  // Gives false if fewer than `count` sleeps began within kMustHappenSeconds of real time.
  return FChanged.wait_for(lock, std::chrono::seconds(kMustHappenSeconds), [&] { return static_cast<int>(FSleeps.size()) >= count; });
}

std::vector<int64_t> TManualClock::Sleeps() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FSleeps;
}

int32_t TFakeSettings::GetInt(const std::string& key, int32_t defaultValue) const {
  std::lock_guard<std::mutex> lock(FMutex);
  const auto it = FValues.find(key);
  // A key never Set yields the caller's default.
  return it == FValues.end() ? defaultValue : it->second;
}

void TFakeSettings::Set(const std::string& key, int32_t value) {
  std::lock_guard<std::mutex> lock(FMutex);
  FValues[key] = value;
}

namespace {

class TFakePing final : public TPing {
 public:
  // The shared_ptr keeps TFakeNet alive while any probe exists, and ProbesAlive lets a test check
  // that the manager released its probes.
  explicit TFakePing(std::shared_ptr<TFakeNet> net) : FNet(std::move(net)) { ++FNet->ProbesAlive; }
  ~TFakePing() override { --FNet->ProbesAlive; }
  bool Ping(const TIPAddr& address, int32_t timeout, int32_t& rtt, int32_t& ttl) override {
    ++FNet->Pings;
    if (FNet->OnPing) return FNet->OnPing(address, timeout, rtt, ttl);
    rtt = 20;
    ttl = 64;
    return true;
  }
  bool GetMACAddress(const TIPAddr&, TMACAddress& mac) override {
    mac = EmptyMACAddress;
    return false;
  }
  void Prepare() override { ++FNet->Prepares; }
  TEchoStart BeginEcho(const TIPAddr& address, int32_t timeout, TEchoSink* sink) override {
    // Both halves depend on OnBeginEcho alone, so OnFinishEcho must be set with it; without it the
    // base class behaviour applies.
    if (!FNet->OnBeginEcho) return TPing::BeginEcho(address, timeout, sink);
    ++FNet->Pings;
    FNet->OnBeginEcho(sink);
    return TEchoStart::Pending;
  }
  TEchoEnd FinishEcho(TEchoAnswer& answer) override {
    if (!FNet->OnBeginEcho) return TPing::FinishEcho(answer);
    // The answer is reset so the handler fills only what it scripts.
    answer = TEchoAnswer{};
    return FNet->OnFinishEcho(answer);
  }

 private:
  std::shared_ptr<TFakeNet> FNet;
};

class TFakeHostInfo final : public THostInfo {
 public:
  explicit TFakeHostInfo(std::shared_ptr<TFakeNet> net) : FNet(std::move(net)) { ++FNet->ProbesAlive; }
  ~TFakeHostInfo() override { --FNet->ProbesAlive; }
  bool ReverseLookup(const TIPAddr&, std::string& name, bool) override {
    name.clear();
    return false;
  }
  bool Resolve(const std::string& name, TAddrType family, TIPAddrList& list) override {
    // The list is cleared first, so with no handler a lookup gives an empty list and false.
    ++FNet->Resolves;
    list.clear();
    if (FNet->OnResolve) return FNet->OnResolve(name, family, list);
    return false;
  }

 private:
  std::shared_ptr<TFakeNet> FNet;
};

}  // namespace

std::unique_ptr<TPingProvider> MakeFakeProvider(const std::shared_ptr<TFakeNet>& net) {
  return std::make_unique<TPingProvider>(std::make_unique<TFakePing>(net), std::make_unique<TFakeHostInfo>(net));
}

bool WaitForThreadCancel() {
  TCancelEvent* cancel = ThreadCancelEvent();
  if (!cancel) return false;
  // The cancel event waits in milliseconds.
  return cancel->WaitFor(kMustHappenSeconds * 1000);
}

bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kMustHappenSeconds);
  // A condition that already holds returns true at once, without sleeping.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace echoplot::testing
