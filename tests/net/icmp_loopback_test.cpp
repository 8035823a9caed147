// Real ICMP on the loopback interface of a private network namespace (the test process moves
// into it first, so nothing leaves it):
//
//   [test process] --echo--> lo (127.0.0.1, ::1) --reply--> [test process]
//
// Ping sockets are switched on inside the namespace (net.ipv4.ping_group_range), raw sockets
// need root; the whole file skips when not root.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Common/Common.Thread.h"
#include "NetUtil/NetUtil.Linux.h"
#include "support/NetTestSupport.h"

namespace echoplot {
namespace {

using namespace nettest;

class IcmpLoopback : public TPrivateLoopbackTest {
 protected:
  static void SetEchoIgnored(bool ignored) {
    ASSERT_TRUE(WriteFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", ignored ? "1" : "0"));
    ASSERT_TRUE(WriteFile("/proc/sys/net/ipv6/icmp/echo_ignore_all", ignored ? "1" : "0"));
  }
};

TIPAddr Addr(const char* text) {
  TIPAddr a;
  EXPECT_TRUE(TryStrToIPAddr(text, a)) << text;
  return a;
}

TEST_F(IcmpLoopback, EchoAndProbeThroughBothSocketKinds) {
  for (TIcmpSocketKind kind : {TIcmpSocketKind::Datagram, TIcmpSocketKind::Raw}) {
    auto engine = CreateIcmpEngine(kind);
    for (const char* target : {"127.0.0.1", "::1"}) {
      SCOPED_TRACE(std::string(kind == TIcmpSocketKind::Raw ? "raw " : "ping socket ") + target);
      const TIPAddr address = Addr(target);
      ASSERT_EQ(IcmpEngineSocketKind(*engine, address.AddrType), kind);
      auto ping = CreatePlatformPing(engine);
      int32_t rtt = -1, ttl = -1;
      ASSERT_TRUE(ping->Ping(address, 1000, rtt, ttl));
      EXPECT_GE(rtt, 0);
      EXPECT_LT(rtt, 1000);
      EXPECT_EQ(ttl, address.AddrType == atIPv4 ? 64 : 0);  // loopback keeps the sender's TTL 64

      auto trace = CreatePlatformTraceroute(engine);
      TTraceHopReply reply;
      ASSERT_TRUE(trace->Probe(address, 5, 1000, reply));
      EXPECT_EQ(reply.ReplyKind, rkEchoReply);
      EXPECT_EQ(reply.TTL, 5);
      EXPECT_EQ(IPAddrToStr(reply.Address), target);
    }
  }
  EXPECT_EQ(IcmpEngineErrorText(*CreateIcmpEngine(TIcmpSocketKind::Auto)), "");
}

TEST_F(IcmpLoopback, ManyThreadsShareOneSocketAndEachGetsItsOwnReply) {
  auto engine = CreateIcmpEngine(TIcmpSocketKind::Raw);
  constexpr int kThreads = 64, kRounds = 5;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Distinct loopback addresses: a reply credited to the wrong probe would fail the address check.
      const TIPAddr target = MakeIPv4Addr({127, 0, static_cast<uint8_t>(t / 250), static_cast<uint8_t>(1 + t % 250)});
      auto trace = CreatePlatformTraceroute(engine);
      for (int r = 0; r < kRounds; ++r) {
        TTraceHopReply reply;
        if (trace->Probe(target, 64, 2000, reply) && reply.ReplyKind == rkEchoReply && reply.Address == target) ++ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kRounds);
}

TEST_F(IcmpLoopback, StoppingTheThreadEndsAPendingEchoAtOnce) {
  SetEchoIgnored(true);
  for (TIcmpSocketKind kind : {TIcmpSocketKind::Datagram, TIcmpSocketKind::Raw}) {
    for (const char* target : {"127.0.0.1", "::1"}) {
      SCOPED_TRACE(target);
      auto ping = CreatePlatformPing(CreateIcmpEngine(kind));
      TCancelEvent cancel;
      std::atomic<bool> result{true};
      std::chrono::steady_clock::time_point returned;
      std::thread worker([&] {
        TThreadCancelScope scope(cancel);
        int32_t rtt = 0, ttl = 0;
        result = ping->Ping(Addr(target), 10000, rtt, ttl);
        returned = std::chrono::steady_clock::now();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto stopped = std::chrono::steady_clock::now();
      cancel.Set();
      worker.join();
      EXPECT_FALSE(result.load());
      // Prompt means long before the 10 s time-out; the margin keeps a loaded machine from failing it.
      EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - stopped).count(), 5000);
    }
  }
  SetEchoIgnored(false);
}

TEST_F(IcmpLoopback, NoReplyWithinTheTimeoutIsAFailedEchoAndKindNoReply) {
  SetEchoIgnored(true);
  auto engine = CreateIcmpEngine(TIcmpSocketKind::Auto);
  int32_t rtt = 77, ttl = 77;
  EXPECT_FALSE(CreatePlatformPing(engine)->Ping(Addr("127.0.0.1"), 200, rtt, ttl));
  EXPECT_EQ(rtt, 77);  // untouched without a reply
  TTraceHopReply reply;
  EXPECT_FALSE(CreatePlatformTraceroute(engine)->Probe(Addr("::1"), 3, 200, reply));
  EXPECT_EQ(reply.ReplyKind, rkNoReply);
  EXPECT_EQ(IPAddrToStr(reply.Address), "::");
  EXPECT_EQ(reply.TTL, 3);
  SetEchoIgnored(false);
}

}  // namespace
}  // namespace echoplot
