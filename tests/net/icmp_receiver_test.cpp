// test-labels: net threads
// The receiver of a shared ICMP socket under many concurrent probes, on the loopback interface of
// a private network namespace (the whole file skips when not root):
//
//   [48 threads, each on its processor's socket] --echo--> lo (127.0.0.1 .. 127.0.0.48)
//       --reply--> [receiver] --> [the one waiter]
//
// Each thread probes its own address, so a reply handed to the wrong waiter shows as a wrong
// responder. The threads are spread over every processor the test may run on, so that echoes go
// out on each of the engine's ping sockets. Some threads are stopped while their echo waits, which
// must neither disturb the others nor leave a reply to a thread that has gone. An echo begun with a sink is handed to it
// by the receiver while the thread that began it does not wait.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Common/Common.Thread.h"
#include "NetUtil/NetUtil.Linux.h"
#include "support/NetTestSupport.h"

namespace echoplot {
namespace {

using namespace nettest;

class IcmpReceiver : public TPrivateLoopbackTest {};

// The processors this process may run on.
std::vector<int> AllowedProcessors() {
  std::vector<int> cpus;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

void RunOn(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

TEST_F(IcmpReceiver, EveryReplyReachesTheProbeThatWaitsForItAndNoOther) {
  constexpr int kThreads = 48, kRounds = 20;
  const std::vector<int> cpus = AllowedProcessors();
  ASSERT_FALSE(cpus.empty());
  for (TIcmpSocketKind kind : {TIcmpSocketKind::Datagram, TIcmpSocketKind::Raw}) {
    SCOPED_TRACE(kind == TIcmpSocketKind::Raw ? "raw socket" : "ping socket");
    auto engine = CreateIcmpEngine(kind);
    std::atomic<int> answered{0}, wrong{0}, lost{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        RunOn(cpus[static_cast<size_t>(t) % cpus.size()]);
        const TIPAddr target = MakeIPv4Addr({127, 0, 0, static_cast<uint8_t>(1 + t)});
        auto trace = CreatePlatformTraceroute(engine);
        for (int r = 0; r < kRounds; ++r) {
          TTraceHopReply reply;
          if (!trace->Probe(target, 64, 5000, reply)) ++lost;
          else if (reply.ReplyKind == rkEchoReply && reply.Address == target) ++answered;
          else ++wrong;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered.load(), kThreads * kRounds);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(lost.load(), 0);
  }
}

TEST_F(IcmpReceiver, StoppingSomeWaitersLeavesTheOthersTheirReplies) {
  // The waiters' echoes go out while the namespace ignores echoes, so they wait until stopped; the
  // echoes sent after that are answered.
  ASSERT_TRUE(WriteFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"));
  auto engine = CreateIcmpEngine(TIcmpSocketKind::Datagram);
  constexpr int kWaiters = 16;
  std::vector<std::unique_ptr<TCancelEvent>> cancels;
  std::vector<std::thread> waiters;
  std::atomic<int> returnedTrue{0}, returned{0};
  for (int i = 0; i < kWaiters; ++i) cancels.push_back(std::make_unique<TCancelEvent>());  // before any thread reads it
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      TThreadCancelScope scope(*cancels[static_cast<size_t>(i)]);
      int32_t rtt = 0, ttl = 0;
      if (CreatePlatformPing(engine)->Ping(MakeIPv4Addr({127, 0, 1, static_cast<uint8_t>(1 + i)}), 120000, rtt, ttl))
        ++returnedTrue;
      ++returned;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(WriteFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "0"));
  // Stop every other waiter while the rest go on waiting; then answered probes from another thread.
  for (int i = 0; i < kWaiters; i += 2) cancels[static_cast<size_t>(i)]->Set();
  const auto stopped = std::chrono::steady_clock::now();
  while (returned.load() < kWaiters / 2 && std::chrono::steady_clock::now() - stopped < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(returned.load(), kWaiters / 2);
  // Long before the 120 s time-out of the others: only a wait for the time-out fails this, also on a
  // machine at load 50.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(60));
  auto ping = CreatePlatformPing(engine);
  for (int r = 0; r < 20; ++r) {
    int32_t rtt = 0, ttl = 0;
    EXPECT_TRUE(ping->Ping(MakeIPv4Addr({127, 0, 0, 1}), 2000, rtt, ttl));
  }
  for (int i = 1; i < kWaiters; i += 2) cancels[static_cast<size_t>(i)]->Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(returnedTrue.load(), 0);  // the ignored echoes never got an answer of someone else's
}

// Counts what the receiver hands over, and on which thread.
class TCountingSink final : public TEchoSink {
 public:
  explicit TCountingSink(bool take) : FTake(take) {}
  bool EchoAnswered(const TEchoAnswer& answer) noexcept override {
    Thread = std::this_thread::get_id();
    Success = answer.Success;
    Calls.fetch_add(1);  // last: the test reads the fields once it sees the call
    return FTake;
  }
  std::atomic<int> Calls{0};
  std::thread::id Thread;
  bool Success = false;

 private:
  const bool FTake;
};

TEST_F(IcmpReceiver, ABegunEchoIsHandedToItsSinkWithoutItsThreadWaiting) {
  struct TCase {
    const char* Name;
    bool Ignored;  // the namespace ignores echoes
    bool Take;     // the sink takes the answer
    bool Cancel;   // the thread's cancel event is set before FinishEcho
    TEchoEnd End;
    int Calls;
  };
  const TCase cases[] = {
      {"taken by the sink", false, true, false, TEchoEnd::Handed, 1},
      {"left by the sink", false, false, false, TEchoEnd::Answered, 1},
      {"no answer", true, true, false, TEchoEnd::TimedOut, 0},
      {"cancelled", true, true, true, TEchoEnd::Cancelled, 0},
  };
  for (TIcmpSocketKind kind : {TIcmpSocketKind::Datagram, TIcmpSocketKind::Raw}) {
    auto engine = CreateIcmpEngine(kind);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(kind == TIcmpSocketKind::Raw ? "raw socket, " : "ping socket, ") + c.Name);
      ASSERT_TRUE(WriteFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", c.Ignored ? "1" : "0"));
      TCancelEvent cancel;
      TThreadCancelScope scope(cancel);
      TCountingSink sink(c.Take);
      auto ping = CreatePlatformPing(engine);
      const auto begun = std::chrono::steady_clock::now();
      ASSERT_EQ(ping->BeginEcho(MakeIPv4Addr({127, 0, 0, 1}), c.Ignored && !c.Cancel ? 300 : 120000, &sink),
                TEchoStart::Pending);
      // The answer reaches the sink while this thread does not wait on the echo. An answer may take until the
      // echo's time-out: the receiver's thread (started with the engine's socket) may not get a processor for a
      // while on a busy machine. An echo that gets none is watched beyond its 300 ms, or for 400 ms when cancelled.
      const auto window = std::chrono::milliseconds(c.Calls == 1 ? 60000 : 400);
      while (sink.Calls.load() == 0 && std::chrono::steady_clock::now() - begun < window)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(sink.Calls.load(), c.Calls);
      if (sink.Calls.load() == 1) {  // the fields are the receiver's until it counts the call
        EXPECT_NE(sink.Thread, std::this_thread::get_id());
        EXPECT_TRUE(sink.Success);
      }
      if (c.Cancel) cancel.Set();
      // The end is there at once: answered, past its time-out, or cancelled; FinishEcho does not wait out the
      // 120 s of an echo that was answered or cancelled (the margin is for a machine at load 50).
      const auto finishing = std::chrono::steady_clock::now();
      TEchoAnswer answer;
      EXPECT_EQ(ping->FinishEcho(answer), c.End);
      EXPECT_LT(std::chrono::steady_clock::now() - finishing, std::chrono::seconds(60));
      EXPECT_EQ(answer.Success, c.Calls == 1);
      EXPECT_EQ(sink.Calls.load(), c.Calls);  // never called again, nor after the end
    }
  }
  ASSERT_TRUE(WriteFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "0"));
}

}  // namespace
}  // namespace echoplot
