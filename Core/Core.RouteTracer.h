#pragma once
// Traces the route to one target and keeps measuring it. A discovery pass probes TTL 1, 2, 3 ...
// until the target answers or MaxHops hops were tried; monitoring passes then probe every found
// hop again each Interval, keeping the last 30 latencies per hop. After each discovered hop and
// each monitoring pass an immutable copy of the route goes to the user-interface thread through
// the dispatcher; the receiver owns it.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Common.DateTime.h"
#include "Common/Common.Thread.h"
#include "NetUtil/NetUtil.h"

namespace echoplot {

class TDnsCache;

constexpr int kRouteMaxHops = 30;       // slots of the hop table
constexpr size_t kRouteMaxLatencies = 30;  // latencies kept per hop

// Hop status: 0 target reached, 1 a router answered, 2 no reply or other, 3 unreachable.
class TRouteHopSnapshot {
 public:
  int32_t HopNumber = 0;
  std::string Address;   // empty when nobody answered
  std::string HostName;  // always empty: the view asks the name cache itself
  uint8_t Status = 2;
  int32_t LastLatency = -1;          // milliseconds; -1 when none
  std::vector<int32_t> Latencies;    // milliseconds, oldest first; -1 for a probe without reply
  bool IsDestination = false;
};

class TRouteSnapshot {
 public:
  TRouteSnapshot() : Timestamp(Now()) {}
  std::string Target;
  std::string TargetAddress;
  std::vector<TRouteHopSnapshot> Hops;  // hop 1 first
  bool Reached = false;
  TDateTime Timestamp;
  // Why no probe could be sent from this machine (no permitted ICMP socket, ...), with its remedy;
  // empty when they were sent. A route that cannot be traced has no hops then.
  std::string LocalError;
};

class TRouteTracerThread;
using TRouteUpdateEvent = std::function<void(TRouteTracerThread* sender, std::unique_ptr<TRouteSnapshot> snapshot)>;
using TTracerouteFactory = std::function<std::unique_ptr<TTraceroute>()>;

class TRouteTracerThread : public TThread {
 public:
  // The names go to `dnsCache` (the process-wide one when nullptr); probes come from `factory`
  // (CreateTraceroute when empty). Snapshots are posted through `dispatcher`, which must outlive
  // the tracer.
  TRouteTracerThread(const TIPAddr& target, const std::string& targetName, TUIDispatcher& dispatcher,
                     TTracerouteFactory factory = {}, TDnsCache* dnsCache = nullptr);
  ~TRouteTracerThread() override;  // terminates and waits; queued snapshots are then dropped

  void RequestRetrace();
  std::unique_ptr<TRouteSnapshot> CreateSnapshot();

  // Set before Start.
  TIPAddr Target;
  std::string TargetName;
  uint8_t MaxHops = 30;     // more than 30 is treated as 30 (the table has 30 slots)
  int32_t Timeout = 3000;   // milliseconds
  int32_t Interval = 2000;  // milliseconds
  TRouteUpdateEvent OnUpdate;

 protected:
  void Execute() override;

 private:
  struct THopSlot {
    std::vector<int32_t> Latencies;
    std::string Address;
    std::string Name;  // never filled
    uint8_t Status = 2;
  };

  void ResetHops();
  void AddHopLatency(int hop, int32_t latency);  // caller holds Lock or not: takes it itself
  void NotifyUpdate();
  bool Stopping();  // terminated or a retrace was requested
  void Discover(TTraceroute& probe);
  void Monitor(TTraceroute& probe);
  // A probe could not be sent: the route is dropped and the reason goes out in its place.
  void ReportLocalError(const std::string& text);
  bool HasLocalError();
  // Waits Interval, in steps that end as soon as the thread stops or a retrace is requested.
  void Pause();

  TUIDispatcher& FDispatcher;
  TTracerouteFactory FFactory;
  TDnsCache* FDnsCache;

  std::recursive_mutex Lock;
  std::array<THopSlot, kRouteMaxHops + 1> Hops;  // guarded by Lock; slots 1..30
  int32_t HopCount = 0;                          // guarded by Lock
  bool Reached = false;                          // guarded by Lock
  bool Restart = false;                          // guarded by Lock
  std::string LocalError;                        // guarded by Lock; of the pass running now

  // Shared with queued deliveries: cleared by the destructor on the user-interface thread, so a
  // delivery that runs later finds no tracer and frees its snapshot.
  std::shared_ptr<TRouteTracerThread*> FAlive;
};

}  // namespace echoplot
