#pragma once
// Stand-ins for the engine's surroundings: a clock the test moves by hand, a settings table in
// memory, and probes whose answers the test scripts.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Core.Clock.h"
#include "Core/Core.Host.h"
#include "Core/Core.PingProvider.h"
#include "NetUtil/NetUtil.h"

namespace echoplot::testing {

// Bound of the waits below for something that must happen: only a hang exceeds it, also at load 50.
inline constexpr int kMustHappenSeconds = 60;

// Time moves only when the test calls Advance. Sleeps end when the clock has passed their deadline
// or when their event is set.
class TManualClock final : public TEngineClock {
 public:
  explicit TManualClock(TDateTime start = EncodeDateTime(2024, 3, 5, 14, 10, 0));

  uint64_t TickCount() override { return static_cast<uint64_t>(FNowMs.load()); }
  TDateTime Now() override { return FStart + static_cast<double>(FNowMs.load()) / kMsPerDay; }
  bool Wait(TWakeEvent& event, int64_t milliseconds) override;

  void Advance(int64_t milliseconds);
  // Blocks (up to 10 s of real time) until `count` sleeps have begun since the clock was made.
  bool WaitForSleeps(int count);
  std::vector<int64_t> Sleeps();  // requested lengths, milliseconds, in order

 private:
  const TDateTime FStart;
  std::atomic<int64_t> FNowMs{0};
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TWakeEvent*> FWaiting;  // guarded by FMutex
  std::vector<int64_t> FSleeps;       // guarded by FMutex
};

class TFakeSettings final : public TSettingsReader {
 public:
  int32_t GetInt(const std::string& key, int32_t defaultValue) const override;
  void Set(const std::string& key, int32_t value);

 private:
  mutable std::mutex FMutex;
  std::map<std::string, int32_t> FValues;  // guarded by FMutex
};

// What the fake probes answer. The handlers run on the ping threads; set them before threads start.
struct TFakeNet {
  // Echo: default a reply of 20 ms with TTL 64.
  std::function<bool(const TIPAddr&, int32_t timeout, int32_t& rtt, int32_t& ttl)> OnPing;
  // An echo in two halves, as the real probes give it: when OnBeginEcho is set, BeginEcho calls it
  // with the sink and returns Pending, and FinishEcho returns what OnFinishEcho gives.
  std::function<void(TEchoSink* sink)> OnBeginEcho;
  std::function<TEchoEnd(TEchoAnswer& answer)> OnFinishEcho;
  // Name resolution: default no address.
  std::function<bool(const std::string& name, TAddrType family, TIPAddrList& list)> OnResolve;

  std::atomic<int> Pings{0};
  std::atomic<int> Resolves{0};
  std::atomic<int> ProbesAlive{0};  // probe objects not yet destroyed
  std::atomic<int> Prepares{0};     // calls of TPing::Prepare
};

std::unique_ptr<TPingProvider> MakeFakeProvider(const std::shared_ptr<TFakeNet>& net);

// Blocks like a real echo until the calling thread's cancel event is set (true) or kMustHappenSeconds pass (false).
bool WaitForThreadCancel();

// Polls `condition` every millisecond for up to kMustHappenSeconds of real time.
bool WaitUntil(const std::function<bool()>& condition);

}  // namespace echoplot::testing
