// test-labels: unit threads
#include "Core/Core.PingWorker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/EngineFixture.h"

namespace echoplot {
namespace {

using testing::TEngineRig;
using testing::TManualClock;
using testing::WaitForThreadCancel;
using testing::WaitUntil;

// A gate a fake probe blocks on until the test opens it.
struct TGate {
  std::mutex Mutex;
  std::condition_variable Cond;
  bool Open = false;
  void Release() {
    std::lock_guard<std::mutex> lock(Mutex);
    Open = true;
    Cond.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(Mutex);
    Cond.wait(lock, [&] { return Open; });
  }
};

class PingThread : public ::testing::Test {
 protected:
  TManualClock Clock;
  TEngineRig Rig{&Clock};
  THostManager& M = *Rig.Manager;

  THost* StartHost(const std::string& address) {
    THost* host = M.AddHost(address, "");
    M.StartAll();
    return host;
  }
  int Count(THost* host) {
    THostManagerLock lock(M);
    return host->HistoryCount();
  }
  std::vector<int32_t> Latencies(THost* host) {
    THostManagerLock lock(M);
    std::vector<int32_t> latencies;
    std::vector<TDateTime> times;
    host->GetHistory(3600, latencies, times);
    return latencies;
  }
  // What the pause command does, under one holding of the lock.
  void Pause(THost* host) {
    THostManagerLock lock(M);
    host->Paused = true;
    M.SaveHost(host);
    M.StopHostThread(host->ID);
  }
};

TEST_F(PingThread, IntervalRunsFromTheCycleStartAndASlowProbeIsFollowedAtOnce) {
  std::atomic<int> call{0};
  Rig.Net->OnPing = [&](const TIPAddr&, int32_t timeout, int32_t& rtt, int32_t& ttl) {
    if (++call == 2) {
      Clock.Advance(2000);  // times out after 2 s
      return false;
    }
    Clock.Advance(300);
    rtt = 300;
    ttl = 57;
    return true;
  };
  // A literal with leading zeros: no name resolution, recorded in canonical form.
  THost* host = StartHost("192.000.2.1");

  ASSERT_TRUE(Clock.WaitForSleeps(1));
  EXPECT_EQ(Clock.Sleeps(), (std::vector<int64_t>{700})) << "interval 1000 minus a probe of 300";
  EXPECT_EQ(Latencies(host), (std::vector<int32_t>{300}));
  {
    THostManagerLock lock(M);
    EXPECT_EQ(host->ResolvedAddress, "192.0.2.1");
    EXPECT_FALSE(host->ResolveFailed);
    EXPECT_EQ(host->Status, hsDegraded) << "300 ms is above the degraded threshold";
  }
  EXPECT_EQ(Rig.Net->Resolves.load(), 0);

  Clock.Advance(700);
  ASSERT_TRUE(Clock.WaitForSleeps(2));
  EXPECT_EQ(Clock.Sleeps(), (std::vector<int64_t>{700, 700})) << "no sleep after the slow probe";
  EXPECT_EQ(Latencies(host), (std::vector<int32_t>{300, -1, 300}));
}

// The reply reader records an answer through the thread's sink; when the host manager's lock is
// held elsewhere the sink leaves it, and the thread records it when it finishes the echo, with the
// time the answer came and never twice.
TEST_F(PingThread, AnAnswerTheSinkLeavesIsRecordedOnceWithTheTimeItCame) {
  std::atomic<TEchoSink*> sink{nullptr};
  std::atomic<bool> taken{false};
  const TEchoAnswer answer{true, 25, 64};
  Rig.Net->OnBeginEcho = [&](TEchoSink* s) { sink = s; };
  Rig.Net->OnFinishEcho = [&](TEchoAnswer& a) {
    a = answer;
    return taken.load() ? TEchoEnd::Handed : TEchoEnd::Answered;
  };
  // The reply reader's part, on a thread of its own.
  auto deliver = [&] {
    TEchoSink* s = sink.exchange(nullptr);
    bool result = false;
    std::thread([&] { result = s->EchoAnswered(answer); }).join();
    taken = result;
  };
  THost* host = StartHost("192.0.2.7");
  auto times = [&] {
    THostManagerLock lock(M);
    std::vector<int32_t> latencies;
    std::vector<TDateTime> at;
    host->GetHistory(3600, latencies, at);
    return at;
  };

  // First echo: the lock is held elsewhere when the answer comes.
  ASSERT_TRUE(WaitUntil([&] { return sink.load() != nullptr; }));
  Clock.Advance(25);
  const TDateTime arrived = Clock.Now();
  M.Lock();
  deliver();
  M.Unlock();
  EXPECT_FALSE(taken.load());
  EXPECT_EQ(Count(host), 0);
  Clock.Advance(975);  // the next cycle: the thread finishes the echo and records it
  ASSERT_TRUE(WaitUntil([&] { return Count(host) == 1; }));
  EXPECT_DOUBLE_EQ(times().at(0), arrived);

  // Second echo: the sink records it at once; finishing it adds nothing.
  ASSERT_TRUE(WaitUntil([&] { return sink.load() != nullptr; }));
  Clock.Advance(25);
  deliver();
  EXPECT_TRUE(taken.load());
  EXPECT_EQ(Count(host), 2);
  Clock.Advance(975);
  ASSERT_TRUE(WaitUntil([&] { return sink.load() != nullptr; }));  // the third echo has begun
  EXPECT_EQ(Count(host), 2);
  EXPECT_EQ(Latencies(host), (std::vector<int32_t>{25, 25}));
  M.StopAll();
}

// Past its first cycle a thread takes the host manager's lock once a cycle, to record its result:
// that holding also looks at the host for the next cycle. A change of the host under the lock is
// still seen at the next cycle's start (AThreadThatEndedByItselfDoesNotBlockAResume).
TEST_F(PingThread, ACycleTakesTheLockOnce) {
  constexpr int kHosts = 8;
  for (int i = 1; i <= kHosts; ++i) M.AddHost("192.0.2." + std::to_string(i), "");
  M.SetLockTiming(true);
  M.StartAll();
  ASSERT_TRUE(Clock.WaitForSleeps(kHosts));  // every thread has recorded its first result
  M.TakeLockHoldCount();
  for (int cycle = 1; cycle <= 3; ++cycle) {
    Clock.Advance(1000);
    ASSERT_TRUE(Clock.WaitForSleeps(kHosts * (cycle + 1)));
  }
  EXPECT_EQ(M.TakeLockHoldCount(), 3 * kHosts);
  EXPECT_EQ(Rig.Net->Pings.load(), 4 * kHosts);
}

TEST_F(PingThread, StopDuringTheSleepIsPromptAndRecordsNothingMore) {
  THost* host = StartHost("192.0.2.1");
  ASSERT_TRUE(Clock.WaitForSleeps(1));
  Pause(host);  // the manual clock never moves: only the wake event can end the sleep
  EXPECT_EQ(Rig.Net->ProbesAlive.load(), 0) << "the thread has ended and was freed";
  EXPECT_EQ(Count(host), 1);
}

TEST_F(PingThread, StopDuringAPendingEchoDropsTheCancelledEcho) {
  Rig.Net->OnPing = [](const TIPAddr&, int32_t, int32_t&, int32_t&) {
    EXPECT_TRUE(WaitForThreadCancel()) << "the echo is cancelled through the thread's cancel event";
    return false;
  };
  THost* host = StartHost("192.0.2.1");
  ASSERT_TRUE(WaitUntil([&] { return Rig.Net->Pings.load() == 1; }));
  Pause(host);
  EXPECT_EQ(Rig.Net->ProbesAlive.load(), 0);
  THostManagerLock lock(M);
  EXPECT_EQ(host->HistoryCount(), 0) << "a cancelled echo is not a failed probe";
  EXPECT_EQ(host->Status, hsNone);
  THourlyBucket bucket;
  host->GetCurrentBucket(bucket);
  EXPECT_FALSE(bucket.HasData);
}

TEST_F(PingThread, StopDuringANameResolutionDoesNotWaitForTheResolver) {
  auto gate = std::make_shared<TGate>();
  Rig.Net->OnResolve = [gate](const std::string&, TAddrType, TIPAddrList&) {
    gate->Pass();  // a resolver that ignores cancelling, as getaddrinfo does
    return false;
  };
  THost* host = StartHost("slow.example.test");
  ASSERT_TRUE(WaitUntil([&] { return Rig.Net->Resolves.load() == 1; }));

  Pause(host);  // would hang here if it waited for the resolver
  EXPECT_EQ(Rig.Net->ProbesAlive.load(), 2) << "the resolving thread was let go, still running";

  gate->Release();
  ASSERT_TRUE(WaitUntil([&] { return Rig.Net->ProbesAlive.load() == 0; })) << "it ends once the resolver returns";
  THostManagerLock lock(M);
  EXPECT_EQ(host->HistoryCount(), 0) << "the resolution cut short is not recorded as a failure";
  EXPECT_FALSE(host->ResolveFailed);
}

TEST_F(PingThread, AFailedResolutionIsAFailedResultAndIsRetriedNextCycle) {
  std::atomic<bool> known{false};
  Rig.Net->OnResolve = [&](const std::string& name, TAddrType family, TIPAddrList& list) {
    EXPECT_EQ(name, "host.example.test");
    if (!known || family != atIPv4) return false;
    TIPAddr a;
    TryStrToIPAddr("198.51.100.7", a);
    list.push_back(a);
    return true;
  };
  std::vector<std::string> pinged;
  Rig.Net->OnPing = [&](const TIPAddr& address, int32_t, int32_t& rtt, int32_t& ttl) {
    pinged.push_back(IPAddrToStr(address));
    rtt = 12;
    return true;
  };
  THost* host = StartHost("host.example.test");
  ASSERT_TRUE(Clock.WaitForSleeps(1));
  {
    THostManagerLock lock(M);
    EXPECT_EQ(host->HistoryCount(), 1);
    EXPECT_TRUE(host->ResolveFailed);
    EXPECT_EQ(host->Status, hsOffline);
    EXPECT_EQ(host->ResolvedAddress, "");
  }
  EXPECT_EQ(Rig.Net->Resolves.load(), 2) << "IPv4, then IPv6";
  EXPECT_EQ(Rig.Net->Pings.load(), 0);

  known = true;
  Clock.Advance(1000);
  ASSERT_TRUE(Clock.WaitForSleeps(2));
  {
    THostManagerLock lock(M);
    EXPECT_EQ(host->HistoryCount(), 2);
    EXPECT_FALSE(host->ResolveFailed);
    EXPECT_EQ(host->ResolvedAddress, "198.51.100.7");
  }
  Clock.Advance(1000);
  ASSERT_TRUE(Clock.WaitForSleeps(3));
  EXPECT_EQ(Rig.Net->Resolves.load(), 3) << "the recorded address is used, not resolved again";
  EXPECT_EQ(pinged, (std::vector<std::string>{"198.51.100.7", "198.51.100.7"}));
}

TEST_F(PingThread, IntervalAndTimeOutFromTheDatabaseStayInTheDialogsRanges) {
  struct Case {
    const char* name;
    int32_t interval, timeout;
    int64_t sleep;
    int32_t sentTimeout;
  };
  const Case cases[] = {
      {"interval 0 would flood the network", 0, 1000, 1000, 1000},
      {"interval of 10 ms", 10, 1, 1000, 1000},
      {"interval above 300 s", 900000, 600000, 300000, 60000},
      {"values inside the ranges are kept", 5000, 3000, 5000, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TManualClock clock;
    TEngineRig rig(&clock);
    rig.Settings.Set("PING_INTERVAL", c.interval);
    rig.Settings.Set("TIMEOUT", c.timeout);
    std::atomic<int32_t> sent{0};
    rig.Net->OnPing = [&](const TIPAddr&, int32_t timeout, int32_t& rtt, int32_t&) {
      sent = timeout;
      rtt = 1;
      return true;
    };
    rig.Manager->AddHost("192.0.2.1", "");
    rig.Manager->StartAll();
    ASSERT_TRUE(clock.WaitForSleeps(1));
    EXPECT_EQ(clock.Sleeps()[0], c.sleep);
    EXPECT_EQ(sent.load(), c.sentTimeout);
  }
}

TEST_F(PingThread, AThreadThatEndedByItselfDoesNotBlockAResume) {
  THost* host = StartHost("192.0.2.1");
  ASSERT_TRUE(Clock.WaitForSleeps(1));
  {
    THostManagerLock lock(M);
    host->Enabled = false;  // the thread notices at the start of its next cycle and ends
  }
  Clock.Advance(1000);
  ASSERT_TRUE(WaitUntil([&] {
    THostManagerLock lock(M);
    return !M.HasRunningThread(host->ID);
  }));
  {
    THostManagerLock lock(M);
    host->Enabled = true;
    M.StartHostThread(host);  // its ended thread is still in the table
    EXPECT_TRUE(M.HasRunningThread(host->ID));
  }
  ASSERT_TRUE(Clock.WaitForSleeps(2)) << "a new thread probes the host";
  EXPECT_EQ(Count(host), 2);
}

TEST_F(PingThread, AnEditedAddressIsProbedFromTheNextCycle) {
  std::mutex mutex;
  std::vector<std::string> pinged;
  Rig.Net->OnPing = [&](const TIPAddr& address, int32_t, int32_t& rtt, int32_t&) {
    std::lock_guard<std::mutex> lock(mutex);
    pinged.push_back(IPAddrToStr(address));
    rtt = 5;
    return true;
  };
  THost* host = StartHost("192.0.2.1");
  ASSERT_TRUE(Clock.WaitForSleeps(1));
  {
    THostManagerLock lock(M);  // what the host dialog does
    host->Address = "2001:db8::5";
    M.UpdateHost(host);
  }
  ASSERT_TRUE(Clock.WaitForSleeps(2));
  {
    THostManagerLock lock(M);
    EXPECT_EQ(host->ResolvedAddress, "2001:db8::5");
  }
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(pinged, (std::vector<std::string>{"192.0.2.1", "2001:db8::5"}));
  EXPECT_EQ(Rig.Query("SELECT ADDRESS FROM HOST"), "2001:db8::5");
}

TEST(PingProvider, ResolvesLiteralsThenIPv4ThenIPv6) {
  auto net = std::make_shared<testing::TFakeNet>();
  std::vector<TAddrType> asked;
  net->OnResolve = [&](const std::string& name, TAddrType family, TIPAddrList& list) {
    asked.push_back(family);
    TIPAddr a;
    if (name == "v6only.test" && family == atIPv6) {
      TryStrToIPAddr("2001:db8::1", a);
      list.push_back(a);
      TryStrToIPAddr("2001:db8::2", a);
      list.push_back(a);
    }
    return !list.empty();
  };
  net->OnPing = [](const TIPAddr&, int32_t, int32_t&, int32_t&) { return false; };
  auto provider = testing::MakeFakeProvider(net);

  TIPAddr address;
  EXPECT_TRUE(provider->ResolveHost(" ::1 ", address));
  EXPECT_EQ(IPAddrToStr(address), "::1");
  EXPECT_TRUE(asked.empty()) << "a literal needs no name service";

  EXPECT_TRUE(provider->ResolveHost("v6only.test", address));
  EXPECT_EQ(IPAddrToStr(address), "2001:db8::1") << "the first IPv6 address";
  EXPECT_EQ(asked, (std::vector<TAddrType>{atIPv4, atIPv6}));

  // IPv4 number forms are read here with one reading, never by the name service; a leading zero
  // outside four decimal parts has none.
  asked.clear();
  struct TForm {
    const char* Text;
    const char* Address;  // "": not resolved
  };
  for (const TForm& form : {TForm{"0127.0.0.010", "127.0.0.10"}, TForm{"127.1", "127.0.0.1"},
                            TForm{"127.0.1", "127.0.0.1"}, TForm{"2130706433", "127.0.0.1"},
                            TForm{"0x7f.1", "127.0.0.1"}, TForm{"0X7F000001", "127.0.0.1"},
                            TForm{"0x7f.0.0.0xa", "127.0.0.10"}, TForm{"0177.1", ""}, TForm{"012.077.1", ""},
                            TForm{"0x7f.010.0.1", ""}, TForm{"017700000001", ""}}) {
    address = TIPAddr{};
    EXPECT_EQ(provider->ResolveHost(form.Text, address), *form.Address != 0) << form.Text;
    if (*form.Address != 0) {
      EXPECT_EQ(IPAddrToStr(address), form.Address) << form.Text;
    }
  }
  EXPECT_TRUE(asked.empty()) << "number forms need no name service";

  TPingProviderResult result;
  provider->Ping("nowhere.test", 1000, result);
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.Latency, -1);
  EXPECT_EQ(result.ErrorMessage, "Could not resolve hostname");
  provider->Ping("192.0.2.1", 1000, result);
  EXPECT_EQ(result.ErrorMessage, "Request timed out");
}

}  // namespace
}  // namespace echoplot
