/*
 * Runs one trace per thread run: Execute makes the probe once, then loops through a discovery
 * pass, monitoring passes while no local error stands, and a pause after a local error before
 * tracing again. The hop table, HopCount, Reached, Restart and LocalError are shared with callers
 * on other threads (CreateSnapshot, RequestRetrace) and guarded by the recursive Lock. Stopping
 * covers both termination and a requested retrace, so a retrace makes Discover, Monitor and Pause
 * return and Execute starts a fresh discovery. Snapshots are built on the tracer thread and
 * delivered through the dispatcher, guarded by the FAlive holder.
 */
#include "Core/Core.RouteTracer.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "Core/Core.DnsCache.h"

namespace echoplot {

namespace {

// Reply kinds other than echo reply, TTL expired or unreachable all fall to status 2, the same as
// no reply.
uint8_t HopStatus(uint8_t replyKind) {
  switch (replyKind) {
    case rkEchoReply: return 0;
    case rkTTLExpired: return 1;
    case rkUnreachable: return 3;
    default: return 2;
  }
}

}  // namespace

// FAlive points at this tracer; every queued delivery copies this holder rather than the raw
// pointer.
TRouteTracerThread::TRouteTracerThread(const TIPAddr& target, const std::string& targetName,
                                       TUIDispatcher& dispatcher, TTracerouteFactory factory, TDnsCache* dnsCache)
    : Target(target),
      TargetName(targetName),
      FDispatcher(dispatcher),
      FFactory(std::move(factory)),
      FDnsCache(dnsCache),
      FAlive(std::make_shared<TRouteTracerThread*>(this)) {}

// The thread is ended and joined before the holder is cleared, so no delivery can be posted after
// it reads null.
TRouteTracerThread::~TRouteTracerThread() {
  Terminate();
  WaitFor();
  *FAlive = nullptr;
}

// Makes Stopping true until Execute clears the flag at the start of its next round, which begins
// with a fresh discovery.
void TRouteTracerThread::RequestRetrace() {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  Restart = true;
}

// Termination is checked first, without the lock.
bool TRouteTracerThread::Stopping() {
  if (Terminated()) return true;
  std::lock_guard<std::recursive_mutex> lock(Lock);
  return Restart;
}

// Slot 0, which is never used, is cleared along with slots 1..30.
void TRouteTracerThread::ResetHops() {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  for (auto& slot : Hops) slot = THopSlot{};
  HopCount = 0;
  Reached = false;
  LocalError.clear();
}

// The same reset as ResetHops, but the table is emptied and the reason kept in one holding, so a
// snapshot never sees hops next to an error.
void TRouteTracerThread::ReportLocalError(const std::string& text) {
  {
    std::lock_guard<std::recursive_mutex> lock(Lock);
    for (auto& slot : Hops) slot = THopSlot{};
    HopCount = 0;
    Reached = false;
    LocalError = text;
  }
  if (!Terminated()) NotifyUpdate();
}

bool TRouteTracerThread::HasLocalError() {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  return !LocalError.empty();
}

// With Interval 2000 this is up to 20 waits of at most 100 ms; a negative Interval counts as 0 and
// returns at once. Rounding up keeps a remainder of 0.4 ms as one more 1 ms wait instead of ending
// early.
void TRouteTracerThread::Pause() {
  // In steps of 100 ms; the cancel event ends a step at once when the thread is stopped.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int32_t>(Interval, 0));
  while (!Stopping()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    CancelEvent().WaitFor(std::min<int64_t>(left, 100));
  }
}

// Hops outside 1..30 are dropped. The list is trimmed from the front, so the 31st latency pushes
// out the oldest and 30 remain. Callers may already hold Lock: the recursive mutex lets it be
// taken again.
void TRouteTracerThread::AddHopLatency(int hop, int32_t latency) {
  if (hop < 1 || hop > kRouteMaxHops) return;
  std::lock_guard<std::recursive_mutex> lock(Lock);
  auto& list = Hops[static_cast<size_t>(hop)].Latencies;
  list.push_back(latency);
  while (list.size() > kRouteMaxLatencies) list.erase(list.begin());
}

// Target and TargetName are read without the lock, as they are set before Start. Only the last hop
// is marked as destination, and only when the target was reached.
std::unique_ptr<TRouteSnapshot> TRouteTracerThread::CreateSnapshot() {
  auto snapshot = std::make_unique<TRouteSnapshot>();
  snapshot->Target = TargetName;
  snapshot->TargetAddress = IPAddrToStr(Target);
  std::lock_guard<std::recursive_mutex> lock(Lock);
  snapshot->Reached = Reached;
  snapshot->LocalError = LocalError;
  snapshot->Hops.reserve(static_cast<size_t>(HopCount));
  for (int hop = 1; hop <= HopCount; ++hop) {
    const THopSlot& slot = Hops[static_cast<size_t>(hop)];
    TRouteHopSnapshot h;
    h.HopNumber = hop;
    h.Address = slot.Address;
    h.HostName = slot.Name;
    h.Status = slot.Status;
    h.IsDestination = Reached && hop == HopCount;
    h.Latencies = slot.Latencies;
    h.LastLatency = h.Latencies.empty() ? -1 : h.Latencies.back();
    snapshot->Hops.push_back(std::move(h));
  }
  return snapshot;
}

// No snapshot is made when nobody listens.
void TRouteTracerThread::NotifyUpdate() {
  if (!OnUpdate) return;
  // std::function needs a copyable call: the snapshot travels in a shared holder and is freed
  // with the call when the delivery is dropped.
  auto holder = std::make_shared<std::unique_ptr<TRouteSnapshot>>(CreateSnapshot());
  std::shared_ptr<TRouteTracerThread*> alive = FAlive;
  FDispatcher.Post([alive, holder] {
    TRouteTracerThread* tracer = *alive;
    if (tracer && tracer->OnUpdate) tracer->OnUpdate(tracer, std::move(*holder));
  });
}

// The hop limit is MaxHops capped at 30, so MaxHops 40 probes TTL 1..30. An unanswered probe with
// no local error is recorded as status 2 with latency -1, and the pass goes on to the next TTL;
// HopCount grows with every TTL tried, so a target that never answers leaves 30 hops and Reached
// false.
void TRouteTracerThread::Discover(TTraceroute& probe) {
  ResetHops();
  const int maxHops = std::min<int>(MaxHops, kRouteMaxHops);
  for (int ttl = 1; ttl <= maxHops; ++ttl) {
    if (Stopping()) return;
    TTraceHopReply reply;
    const bool answered = probe.Probe(Target, static_cast<uint8_t>(ttl), Timeout, reply);
    if (!answered) {
      // Nothing left this machine: not thirty time-outs, but the reason.
      if (std::string error = probe.LastLocalError(); !error.empty()) {
        ReportLocalError(error);
        return;
      }
    }
    std::string address;
    {
      std::lock_guard<std::recursive_mutex> lock(Lock);
      THopSlot& slot = Hops[static_cast<size_t>(ttl)];
      if (answered) {
        slot.Status = HopStatus(reply.ReplyKind);
        // A reply without a sender address keeps its status but counts as no latency.
        if (IsUnspecifiedAddr(reply.Address)) {
          slot.Address.clear();
          AddHopLatency(ttl, -1);
        } else {
          slot.Address = IPAddrToStr(reply.Address);
          AddHopLatency(ttl, reply.RoundTripTime);
        }
        if (reply.ReplyKind == rkEchoReply) Reached = true;
      } else {
        slot.Address.clear();
        slot.Name.clear();
        slot.Status = 2;
        AddHopLatency(ttl, -1);
      }
      HopCount = ttl;
      address = slot.Address;
    }
    // The name is requested outside Lock; without a given cache the process-wide one is used.
    if (answered && !address.empty()) (FDnsCache ? *FDnsCache : DnsCache()).Request(address);
    if (!Terminated()) NotifyUpdate();
    if (answered && reply.ReplyKind == rkEchoReply) return;
  }
}

// Each pass re-probes only the hops found by discovery, counted once at its start; addresses are
// not updated here. A local error ends monitoring, and Execute then pauses and rediscovers.
void TRouteTracerThread::Monitor(TTraceroute& probe) {
  while (!Stopping()) {
    int count;
    {
      std::lock_guard<std::recursive_mutex> lock(Lock);
      count = HopCount;
    }
    for (int ttl = 1; ttl <= count; ++ttl) {
      if (Stopping()) break;
      TTraceHopReply reply;
      const bool answered = probe.Probe(Target, static_cast<uint8_t>(ttl), Timeout, reply);
      if (!answered) {
        if (std::string error = probe.LastLocalError(); !error.empty()) {
          ReportLocalError(error);
          return;
        }
      }
      // Held for the slot update; AddHopLatency takes it again, which the recursive mutex permits.
      std::lock_guard<std::recursive_mutex> lock(Lock);
      THopSlot& slot = Hops[static_cast<size_t>(ttl)];
      if (answered) {
        slot.Status = HopStatus(reply.ReplyKind);
        AddHopLatency(ttl, IsUnspecifiedAddr(reply.Address) ? -1 : reply.RoundTripTime);
      } else {
        slot.Status = 2;
        AddHopLatency(ttl, -1);
      }
    }
    if (Stopping()) return;
    NotifyUpdate();
    Pause();
  }
}

// One probe object serves every discovery and monitoring pass of this run.
void TRouteTracerThread::Execute() {
  const std::unique_ptr<TTraceroute> probe = FFactory ? FFactory() : CreateTraceroute();
  while (!Terminated()) {
    {
      std::lock_guard<std::recursive_mutex> lock(Lock);
      // Cleared before discovery, so a retrace requested during a pass ends that pass and causes
      // exactly one new round.
      Restart = false;
    }
    Discover(*probe);
    if (!Stopping() && !HasLocalError()) Monitor(*probe);
    // Permission may be granted while the view is open: the trace begins again after a pause.
    if (!Stopping() && HasLocalError()) Pause();
  }
}

}  // namespace echoplot
