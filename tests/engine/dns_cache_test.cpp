// test-labels: unit threads
#include "Core/Core.DnsCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

namespace echoplot {
namespace {

using namespace std::chrono_literals;

// Counts lookups; names 192.0.2.x as "host-x", fails for 192.0.2.99. While `Hold` is set, a
// lookup waits until it is released (a slow name server).
struct TLookupState {
  std::mutex Lock;
  std::condition_variable Changed;
  int Lookups = 0;        // guarded by Lock
  bool Hold = false;      // guarded by Lock
  bool InLookup = false;  // guarded by Lock
  bool Finished = false;  // guarded by Lock
};

class FakeHostInfo : public THostInfo {
 public:
  explicit FakeHostInfo(TLookupState& state) : FState(state) {}
  bool ReverseLookup(const TIPAddr& address, std::string& name, bool shortForm) override {
    std::unique_lock<std::mutex> lock(FState.Lock);
    ++FState.Lookups;
    FState.InLookup = true;
    FState.Changed.notify_all();
    FState.Changed.wait(lock, [this] { return !FState.Hold; });
    FState.InLookup = false;
    FState.Finished = true;
    EXPECT_FALSE(shortForm);  // the cache asks for the full name
    if (address.Addr[3] == 99) {
      name.clear();
      return false;
    }
    name = "host-" + std::to_string(address.Addr[3]);
    return true;
  }
  bool Resolve(const std::string&, TAddrType, TIPAddrList& list) override {
    list.clear();
    return false;
  }

 private:
  TLookupState& FState;
};

// Waits until the resolver has stored an entry (a resolved entry may hold the empty name).
void WaitForLookups(TLookupState& state, int count) {
  std::unique_lock<std::mutex> lock(state.Lock);
  state.Changed.wait_for(lock, 10s, [&] { return state.Lookups >= count && !state.InLookup; });
}

TEST(DnsCache, OneLookupForTwoRequestsAndNoneForALookup) {
  TLookupState state;
  TDnsCache cache([&] { return std::make_unique<FakeHostInfo>(state); });
  EXPECT_EQ(cache.Lookup("192.0.2.7"), "");  // never requested: empty, and starts nothing
  {
    std::lock_guard<std::mutex> lock(state.Lock);
    state.Hold = true;
  }
  cache.Request("192.0.2.1");
  cache.Request("192.0.2.1");  // before the first is resolved
  {
    std::unique_lock<std::mutex> lock(state.Lock);
    ASSERT_TRUE(state.Changed.wait_for(lock, 10s, [&] { return state.InLookup; }));
    state.Hold = false;
    state.Changed.notify_all();
  }
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (cache.Lookup("192.0.2.1").empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(cache.Lookup("192.0.2.1"), "host-1");
  cache.Request("192.0.2.5");  // a later request is resolved after the duplicate was skipped
  while (cache.Lookup("192.0.2.5").empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(cache.Lookup("192.0.2.5"), "host-5");
  std::lock_guard<std::mutex> lock(state.Lock);
  EXPECT_EQ(state.Lookups, 2);
}

TEST(DnsCache, FailedLookupIsStoredAndNotTriedAgain) {
  TLookupState state;
  TDnsCache cache([&] { return std::make_unique<FakeHostInfo>(state); });
  cache.Request("192.0.2.99");
  WaitForLookups(state, 1);
  cache.Request("not an address");  // stored with the empty name, without a lookup
  cache.Request("192.0.2.3");
  WaitForLookups(state, 2);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (cache.Lookup("192.0.2.3").empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  cache.Request("192.0.2.99");
  cache.Request("not an address");
  cache.Request("192.0.2.4");  // a marker: when it is resolved, the requests before it were seen
  while (cache.Lookup("192.0.2.4").empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(cache.Lookup("192.0.2.99"), "");
  EXPECT_EQ(cache.Lookup("not an address"), "");
  std::lock_guard<std::mutex> lock(state.Lock);
  EXPECT_EQ(state.Lookups, 3);  // 99, 3 and 4
}

TEST(DnsCache, DestroyDuringASlowLookupWaitsForIt) {
  TLookupState state;
  auto cache = std::make_unique<TDnsCache>([&] { return std::make_unique<FakeHostInfo>(state); });
  {
    std::lock_guard<std::mutex> lock(state.Lock);
    state.Hold = true;
  }
  cache->Request("192.0.2.1");
  cache->Request("192.0.2.2");  // still queued when the cache goes
  {
    std::unique_lock<std::mutex> lock(state.Lock);
    ASSERT_TRUE(state.Changed.wait_for(lock, 10s, [&] { return state.InLookup; }));
  }
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    std::lock_guard<std::mutex> lock(state.Lock);
    state.Hold = false;
    state.Changed.notify_all();
  });
  cache.reset();  // returns only after the lookup in progress finished, and skips the queue
  {
    std::lock_guard<std::mutex> lock(state.Lock);
    EXPECT_TRUE(state.Finished);
    EXPECT_EQ(state.Lookups, 1);
  }
  releaser.join();
}

TEST(DnsCache, WithoutAResolverThreadNamesStayEmptyUntilALaterTryStartsIt) {
  // The system refuses the first two threads (the user's thread limit), then allows one.
  TLookupState state;
  std::atomic<int> tries{0};
  TDnsCache cache([&] { return std::make_unique<FakeHostInfo>(state); },
                  [&](TThread& thread) {
                    if (++tries <= 2) throw std::system_error(EAGAIN, std::generic_category(), "cannot start thread");
                    thread.Start();
                  });
  EXPECT_FALSE(cache.ResolverRunning());
  // What the route view does while it paints: no name, and nothing raised.
  cache.Request("192.0.2.8");
  EXPECT_EQ(cache.Lookup("192.0.2.8"), "");
  EXPECT_EQ(tries.load(), 1) << "a refusal is not asked again at once";
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (cache.Lookup("192.0.2.8").empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(cache.Lookup("192.0.2.8"), "host-8") << "the queued request is resolved once a thread runs";
  EXPECT_TRUE(cache.ResolverRunning());
  EXPECT_EQ(tries.load(), 3);
}

TEST(WaitableThread, AnExceptionEndsTheThreadQuietlyAndTerminateWakesIt) {
  struct Thrower : TWaitableThread {
    ~Thrower() override {
      Terminate();
      WaitFor();
    }
    void DoExecute() override { throw std::runtime_error("boom"); }
  } thrower;
  thrower.Start();
  thrower.WaitFor();
  EXPECT_TRUE(thrower.Finished());
  EXPECT_EQ(thrower.FatalException(), nullptr);  // dropped, the thread ended normally

  struct Sleeper : TWaitableThread {
    ~Sleeper() override {
      Terminate();
      WaitFor();
    }
    void DoExecute() override {
      while (!Terminated()) WakeEvent.Wait();
    }
  } sleeper;
  sleeper.Start();
  sleeper.Terminate();  // would hang if termination did not signal the event
  sleeper.WaitFor();
  EXPECT_TRUE(sleeper.Finished());
}

}  // namespace
}  // namespace echoplot
