// test-labels: unit threads
#include "Core/Core.RouteTracer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Core/Core.DnsCache.h"
#include "support/FakeProbes.h"

namespace echoplot {
namespace {

using namespace fakes;
using namespace std::chrono_literals;

// Every reverse lookup succeeds with one fixed name and every forward resolution fails with an
// empty list, so a hop address that shows up in the cache proves the tracer handed it to the name
// cache.
class FakeHostInfo : public THostInfo {
 public:
  bool ReverseLookup(const TIPAddr&, std::string& name, bool) override {
    name = "router.example";
    return true;
  }
  bool Resolve(const std::string&, TAddrType, TIPAddrList& list) override {
    list.clear();
    return false;
  }
};

// Hop ttl answers from 198.51.100.<ttl>, so an address read back from a snapshot tells which hop
// it came from.
TIPAddr HopAddress(int ttl) { return MakeIPv4Addr({198, 51, 100, static_cast<uint8_t>(ttl)}); }

// A route of `length` hops: routers answer TTL expired, the target (198.51.100.<length>) answers
// last; `silent` hops give no reply; rtt is ttl * 10 + call number.
TScriptedTraceroute::TScript Route(int length, std::vector<int> silent = {}) {
  // The silent check comes first, so a silent hop returns false before any reply field is written.
  // For example, Route(5) at ttl 3 on call 3 gives address .3, round trip 33 and TTL expired, and
  // ttl 7 gives address .5 and an echo reply.
  return [length, silent](int ttl, int call, TTraceHopReply& reply) {
    for (int s : silent)
      if (s == ttl) return false;
    // The min clamps probes past the target, so they still answer from the target's address.
    reply.Address = HopAddress(std::min(ttl, length));
    reply.RoundTripTime = ttl * 10 + call;
    reply.ReplyKind = ttl >= length ? rkEchoReply : rkTTLExpired;
    return true;
  };
}

class RouteTracerTest : public ::testing::Test {
 protected:
  // Every traceroute the factory builds shares the fixture's Log, so Ttls and LocalError span all
  // passes and can be changed between passes. With withHandler false, OnUpdate stays unset, so a
  // test can install its own handler or none.
  std::unique_ptr<TRouteTracerThread> MakeTracer(TScriptedTraceroute::TScript script, bool withHandler = true) {
    auto tracer = std::make_unique<TRouteTracerThread>(
        MakeIPv4Addr({198, 51, 100, 5}), "target.example", Dispatcher,
        [this, script] { return std::make_unique<TScriptedTraceroute>(script, Log); }, &Cache);
    tracer->Interval = 5;
    tracer->Timeout = 100;
    if (withHandler)
      tracer->OnUpdate = [this](TRouteTracerThread*, std::unique_ptr<TRouteSnapshot> s) {
        Snapshots.push_back(std::move(s));
      };
    return tracer;
  }
  // Pumps the queue like a user-interface thread until `done` holds for a new snapshot; gives it.
  const TRouteSnapshot* PumpUntil(const std::function<bool(const TRouteSnapshot&)>& done) {
    // The ten-second bound makes a stuck tracer fail the assertion instead of blocking the test
    // run.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      // Only snapshots delivered in this round are tested. A condition that an older snapshot
      // already met therefore waits for a later one, which lets two identical calls prove that two
      // separate passes happened.
      const size_t before = Snapshots.size();
      Dispatcher.RunPending();
      for (size_t i = before; i < Snapshots.size(); ++i)
        if (done(*Snapshots[i])) return Snapshots[i].get();
      std::this_thread::sleep_for(1ms);
    }
    return nullptr;
  }
  // Terminate asks the thread to end and WaitFor joins it. Both are needed before the fixture's
  // Log, Cache and Dispatcher are destroyed.
  static void Stop(std::unique_ptr<TRouteTracerThread>& t) {
    t->Terminate();
    t->WaitFor();
  }

  TQueueDispatcher Dispatcher;
  TScriptedTraceroute::TLog Log;
  TDnsCache Cache{[] { return std::make_unique<FakeHostInfo>(); }};
  std::vector<std::unique_ptr<TRouteSnapshot>> Snapshots;
};

TEST_F(RouteTracerTest, TargetReachedAtHopFiveThenMonitorsFiveHops) {
  auto tracer = MakeTracer(Route(5));
  tracer->Start();
  // The route grows one hop at a time during discovery.
  ASSERT_TRUE(PumpUntil([](const TRouteSnapshot& s) { return s.Hops.size() == 5; }));
  // The first five deliveries are the discovery steps, with 1, 2, 3, 4 and 5 hops in that order.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Snapshots[i]->Hops.size(), i + 1);
  const TRouteSnapshot& s = *Snapshots[4];
  EXPECT_TRUE(s.Reached);
  EXPECT_EQ(s.Target, "target.example");
  EXPECT_EQ(s.TargetAddress, "198.51.100.5");
  EXPECT_EQ(s.Hops[4].Status, 0);
  EXPECT_TRUE(s.Hops[4].IsDestination);
  EXPECT_EQ(s.Hops[0].Status, 1);
  EXPECT_FALSE(s.Hops[3].IsDestination);
  EXPECT_EQ(s.Hops[2].Address, "198.51.100.3");
  // 3 * 10 + 3: the script adds the call number to ttl * 10, and the hop at ttl 3 was the third
  // call.
  EXPECT_EQ(s.Hops[2].LastLatency, 33);  // third probe, ttl 3
  // Monitoring passes add one latency per hop each and never probe beyond hop 5.
  ASSERT_TRUE(PumpUntil([](const TRouteSnapshot& s) { return s.Hops[0].Latencies.size() >= 3; }));
  Stop(tracer);
  std::lock_guard<std::mutex> lock(Log.Lock);
  for (int ttl : Log.Ttls) EXPECT_LE(ttl, 5);
  // Hop addresses went to the name cache.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (Cache.Lookup("198.51.100.3").empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  // Reverse lookups finish off the tracer thread, so the loop above polls the cache for up to five
  // seconds before this check.
  EXPECT_EQ(Cache.Lookup("198.51.100.3"), "router.example");
}

TEST_F(RouteTracerTest, ProbesThatCannotBeSentGiveTheReasonInsteadOfThirtySilentHops) {
  {
    std::lock_guard<std::mutex> lock(Log.Lock);
    // The error is set before Start, so the very first probe already fails.
    Log.LocalError = "ICMP echo is not permitted";
  }
  auto tracer = MakeTracer(Route(5));
  tracer->Start();
  // The reason arrives with an empty route, pass after pass (permission may come later).
  ASSERT_TRUE(PumpUntil([](const TRouteSnapshot& s) { return !s.LocalError.empty(); }));
  // This call sees only snapshots newer than the first match, so it proves that a later pass
  // reports the reason again.
  ASSERT_TRUE(PumpUntil([](const TRouteSnapshot& s) { return !s.LocalError.empty(); }));
  for (const auto& s : Snapshots) {
    EXPECT_EQ(s->LocalError, "ICMP echo is not permitted");
    EXPECT_TRUE(s->Hops.empty()) << "no silent hops for probes that never left";
  }
  {
    std::lock_guard<std::mutex> lock(Log.Lock);
    // Every logged ttl being 1 shows that each pass gives up after its first unsendable probe
    // instead of walking through the hops.
    for (int ttl : Log.Ttls) EXPECT_EQ(ttl, 1) << "each pass stops at its first probe";
    // The error is cleared under the lock because the tracer thread reads Log through the scripted
    // traceroute.
    Log.LocalError.clear();
  }
  // Permission granted: the next pass traces the route and the reason goes.
  const TRouteSnapshot* traced = PumpUntil([](const TRouteSnapshot& s) { return s.Hops.size() == 5; });
  ASSERT_NE(traced, nullptr);
  EXPECT_TRUE(traced->LocalError.empty());
  EXPECT_TRUE(traced->Reached);
  Stop(tracer);
}

TEST_F(RouteTracerTest, SilentHopIsRecordedAndDiscoveryGoesOn) {
  // Hop 3 never replies, while hops 4 and 5 do.
  auto tracer = MakeTracer(Route(5, {3}));
  tracer->Start();
  ASSERT_TRUE(PumpUntil([](const TRouteSnapshot& s) { return s.Reached; }));
  Stop(tracer);
  const TRouteSnapshot& s = *Snapshots.back();
  ASSERT_EQ(s.Hops.size(), 5u);
  EXPECT_EQ(s.Hops[2].Address, "");
  // The status values the tests expect are 0 for the destination, 1 for a router reply, 2 for a
  // silent hop and 3 for an unreachable reply.
  EXPECT_EQ(s.Hops[2].Status, 2);
  EXPECT_EQ(s.Hops[2].LastLatency, -1);
  EXPECT_EQ(s.Hops[3].Address, "198.51.100.4");
}

TEST_F(RouteTracerTest, UnreachableTargetYieldsThirtyHopsEvenWhenMaxHopsIsLarger) {
  // Hop 1 answers TTL expired, hop 2 answers unreachable and every later hop is silent, so the
  // target is never reached.
  auto tracer = MakeTracer([](int ttl, int, TTraceHopReply& r) {
    if (ttl > 2) return false;
    r.Address = HopAddress(ttl);
    r.ReplyKind = ttl == 2 ? rkUnreachable : rkTTLExpired;
    return true;
  });
  tracer->MaxHops = 64;  // more than the 30 slots of the hop table
  tracer->Start();
  ASSERT_TRUE(PumpUntil([](const TRouteSnapshot& s) { return s.Hops.size() == 30; }));
  // Two latencies on the first hop show that a monitoring pass ran over the 30-hop route after
  // discovery.
  ASSERT_TRUE(PumpUntil([](const TRouteSnapshot& s) { return s.Hops[0].Latencies.size() >= 2; }));
  Stop(tracer);
  const TRouteSnapshot& s = *Snapshots.back();
  EXPECT_FALSE(s.Reached);
  EXPECT_EQ(s.Hops[1].Status, 3);
  EXPECT_EQ(s.Hops.size(), 30u);
  std::lock_guard<std::mutex> lock(Log.Lock);
  // No probe went past ttl 30, even though MaxHops is 64.
  for (int ttl : Log.Ttls) EXPECT_LE(ttl, 30);
}

TEST_F(RouteTracerTest, RetraceClearsTheRouteAndDiscoversAgain) {
  auto tracer = MakeTracer(Route(4));
  tracer->Start();
  ASSERT_TRUE(PumpUntil([](const TRouteSnapshot& s) { return s.Hops[0].Latencies.size() >= 3; }));
  // The retrace is requested from the test thread while the tracer thread runs.
  tracer->RequestRetrace();
  // After the retrace the route grows again from one hop with a fresh latency list.
  const TRouteSnapshot* again = PumpUntil([](const TRouteSnapshot& s) { return s.Hops.size() == 1; });
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Hops[0].Latencies.size(), 1u);
  EXPECT_FALSE(again->Reached);
  ASSERT_TRUE(PumpUntil([](const TRouteSnapshot& s) { return s.Reached; }));
  Stop(tracer);
}

TEST_F(RouteTracerTest, KeepsTheLastThirtyLatencies) {
  auto tracer = MakeTracer(Route(1));
  // With a one-hop route and no pause, passes follow each other quickly; each latency is 10 plus
  // the call number.
  tracer->Interval = 0;
  tracer->Start();
  ASSERT_TRUE(PumpUntil([](const TRouteSnapshot& s) { return s.Hops[0].Latencies.size() == 30; }));
  // A first latency above 11 means the call-1 measurement has been dropped from the front.
  ASSERT_TRUE(PumpUntil([](const TRouteSnapshot& s) { return s.Hops[0].Latencies.front() > 10 + 1; }));
  Stop(tracer);
  const auto& l = Snapshots.back()->Hops[0].Latencies;
  ASSERT_EQ(l.size(), 30u);
  // Oldest first, consecutive calls: the 31st measurement pushed out the first.
  for (size_t i = 1; i < l.size(); ++i) EXPECT_EQ(l[i], l[i - 1] + 1);
  EXPECT_EQ(Snapshots.back()->Hops[0].LastLatency, l.back());
}

TEST_F(RouteTracerTest, DeliveriesQueuedWhenTheTracerIsFreedAreDropped) {
  std::atomic<int> calls{0};
  auto tracer = MakeTracer(Route(3), false);
  // This counting handler replaces the fixture's, so the deliveries reach no snapshot list.
  tracer->OnUpdate = [&](TRouteTracerThread*, std::unique_ptr<TRouteSnapshot>) { ++calls; };
  tracer->Start();
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (Dispatcher.Pending() < 5 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  // Stopping and freeing the tracer while at least five deliveries are still queued is the case
  // under test.
  Stop(tracer);
  tracer.reset();
  ASSERT_GE(Dispatcher.Pending(), 5u);
  Dispatcher.RunPending();  // snapshots are freed with their calls (ASan's leak check sees it)
  // No call reached the handler: the queued deliveries find their tracer gone and drop their
  // snapshots.
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(RouteTracerTest, WithoutAHandlerNoSnapshotsAreMade) {
  auto tracer = MakeTracer(Route(2), false);
  tracer->Start();
  const auto end = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    // The lock is held only for one check per loop turn, so the tracer thread can keep logging
    // probes between checks.
    std::lock_guard<std::mutex> lock(Log.Lock);
    if (Log.Ttls.size() >= 6 || std::chrono::steady_clock::now() > end) break;
  }
  Stop(tracer);
  // Without a handler, nothing is posted to the dispatcher at all.
  EXPECT_EQ(Dispatcher.Pending(), 0u);
}

TEST_F(RouteTracerTest, StoppingDuringTheIntervalIsPrompt) {
  auto tracer = MakeTracer(Route(1));
  // The pause between passes is made long enough that only a termination-aware wait can end it
  // soon.
  tracer->Interval = 60000;
  tracer->Start();
  ASSERT_TRUE(PumpUntil([](const TRouteSnapshot& s) { return s.Hops[0].Latencies.size() == 2; }));
  Stop(tracer);  // would hang for a minute if the pause ignored termination
  SUCCEED();
}

}  // namespace
}  // namespace echoplot
