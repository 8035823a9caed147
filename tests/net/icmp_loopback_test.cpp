// Real ICMP on the loopback interface of a private network namespace (the test process moves
// into it first, so nothing leaves it):
//
//   [test process] --echo--> lo (127.0.0.1, ::1) --reply--> [test process]
//
// Ping sockets are switched on inside the namespace (net.ipv4.ping_group_range), raw sockets
// need root; the whole file skips when not root.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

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
        result = ping->Ping(Addr(target), 120000, rtt, ttl);
        returned = std::chrono::steady_clock::now();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto stopped = std::chrono::steady_clock::now();
      cancel.Set();
      worker.join();
      EXPECT_FALSE(result.load());
      // Prompt means long before the 120 s time-out; the margin keeps a machine at load 50 from failing it.
      EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - stopped).count(), 60000);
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

// The identifiers of the namespace's IPv4 ping sockets: a ping socket's port is the identifier of its echoes.
std::vector<uint16_t> PingSocketIdentifiers() {
  std::vector<uint16_t> ids;
  std::istringstream in(ReadFile("/proc/net/icmp"));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    unsigned slot = 0, address = 0, port = 0;
    if (std::sscanf(line.c_str(), " %u: %8X:%4X", &slot, &address, &port) == 3) ids.push_back(static_cast<uint16_t>(port));
  }
  return ids;
}

uint16_t Checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (length % 2) sum += static_cast<uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// An Unreachable message that quotes an echo request of identifier `id` from 127.0.0.1 to 127.0.0.250.
std::vector<uint8_t> UnreachableQuoting(uint16_t id) {
  std::vector<uint8_t> m(8 + 20 + 8, 0);
  m[0] = 3;  // destination unreachable
  m[1] = 1;  // host unreachable
  uint8_t* ip = m.data() + 8;
  ip[0] = 0x45;
  ip[3] = 28;
  ip[8] = 64;
  ip[9] = IPPROTO_ICMP;
  const uint8_t from[4] = {127, 0, 0, 1}, to[4] = {127, 0, 0, 250};
  std::memcpy(ip + 12, from, 4);
  std::memcpy(ip + 16, to, 4);
  const uint16_t ipSum = Checksum(ip, 20);
  ip[10] = static_cast<uint8_t>(ipSum >> 8);
  ip[11] = static_cast<uint8_t>(ipSum);
  uint8_t* echo = ip + 20;
  echo[0] = 8;  // echo request
  echo[4] = static_cast<uint8_t>(id >> 8);
  echo[5] = static_cast<uint8_t>(id);
  const uint16_t sum = Checksum(m.data(), m.size());
  m[2] = static_cast<uint8_t>(sum >> 8);
  m[3] = static_cast<uint8_t>(sum);
  return m;
}

// Each ICMP error that reaches a ping socket is left as the socket's pending error, which the kernel hands to
// the next send on that socket whatever its destination; on a busy machine a backlog of other echoes' errors
// can meet one try of a send after another. Such a send is tried again until the errors stop, within the
// echo's time-out, and never fails the echo. Raw sockets flood each ping socket of the engine in turn, for
// 150 ms each, with Unreachable messages that quote its own identifier, while threads on every processor
// ping 127.0.0.x. (Errors come some 3 µs apart here, so only some sends meet one at every quick try: the
// sends' own policy is checked apart, without the network.) An echo that has no route still fails at once.
TEST_F(IcmpLoopback, OtherEchoesErrorsArrivingAtEverySendDelayAnEchoButNeverFailIt) {
  auto engine = CreateIcmpEngine(TIcmpSocketKind::Datagram);
  int32_t rtt = -1, ttl = -1;

  // Every flooder floods one socket at a time, so that errors reach it faster than its sends try; each
  // socket in turn, and the pinging threads run on every processor, so that some of them send on it.
  std::atomic<bool> flooding{true};
  std::atomic<size_t> flooded{0};
  std::atomic<unsigned> warm{0};
  std::vector<std::vector<uint8_t>> errors;  // written before the flooders start
  std::atomic<long> sentErrors{0}, answered{0}, failed{0};
  std::vector<std::thread> threads;
  const unsigned cpus = std::max(2U, std::thread::hardware_concurrency());
  for (unsigned p = 0; p < 2 * cpus; ++p)
    threads.emplace_back([&, p] {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(p % cpus, &set);
      pthread_setaffinity_np(pthread_self(), sizeof set, &set);  // may fail where the processor is not ours
      auto ping = CreatePlatformPing(engine);
      const TIPAddr target = MakeIPv4Addr({127, 0, static_cast<uint8_t>(p / 200), static_cast<uint8_t>(2 + p % 200)});
      int32_t r0 = -1, t0 = -1;
      EXPECT_TRUE(ping->Ping(target, 5000, r0, t0));  // binds the socket of this processor
      ++warm;
      while (flooding.load()) {
        int32_t r = -1, t = -1;
        ++(ping->Ping(target, 5000, r, t) ? answered : failed);
      }
    });
  // The sockets are bound (given their identifiers) by their first echo.
  while (warm.load() < 2 * cpus) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (uint16_t id : PingSocketIdentifiers()) errors.push_back(UnreachableQuoting(id));
  EXPECT_FALSE(errors.empty());
  for (unsigned f = 0; f < std::min(cpus, 8U) && !errors.empty(); ++f)
    threads.emplace_back([&] {
      const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
      if (fd < 0) return;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      while (flooding.load()) {
        const auto& m = errors[flooded.load() % errors.size()];
        if (sendto(fd, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0) ++sentErrors;
      }
      close(fd);
    });
  for (size_t i = 0; i < errors.size(); ++i) {
    flooded = i;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  flooding = false;
  for (auto& t : threads) t.join();
  EXPECT_GT(sentErrors.load(), 1000);
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(failed.load(), 0) << "of " << answered + failed;

  // 192.0.2.1 has no route in this namespace: the system says so, and the echo fails without waiting.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CreatePlatformPing(engine)->Ping(Addr("192.0.2.1"), 120000, rtt, ttl));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// Echoes behind a link whose queue drops every packet (a pfifo of length 0, the gateway's neighbour entry
// permanent): every send fails at once with ENOBUFS while a route is in place, and nothing else is pending on
// the sockets. Each such echo fails after a try or two instead of being tried until its time-out, while an echo
// to loopback beside them is answered. Ping sockets only: a raw socket without IP_RECVERR is told of no
// ENOBUFS (the send succeeds and the echo waits for its time-out, with nothing tried again).
TEST_F(IcmpLoopback, AnEchoWhoseOwnSendsKeepFailingEndsLongBeforeItsTimeOut) {
  std::string out;
  for (const char* step : {"ip link add epdq0 type veth peer name epdq1", "ip link set epdq1 up", "ip link set epdq0 up",
                           "ip addr add 10.201.0.1/24 dev epdq0",
                           "ip neigh replace 10.201.0.2 lladdr 02:00:00:00:00:02 dev epdq0 nud permanent",
                           "ip route add 198.18.0.0/16 via 10.201.0.2 dev epdq0",
                           "tc qdisc replace dev epdq0 root pfifo limit 0"})
    ASSERT_EQ(RunCommand(step, &out), 0) << step << ": " << out;
  constexpr int32_t kTimeout = 120000;  // far above what a machine at load 50 needs for a failed send
  {
    auto engine = CreateIcmpEngine(TIcmpSocketKind::Datagram);
    std::atomic<long> slow{0}, answered{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
      threads.emplace_back([&, i] {
        auto ping = CreatePlatformPing(engine);
        int32_t rtt = -1, ttl = -1;
        const auto start = std::chrono::steady_clock::now();
        if (ping->Ping(Addr(("198.18.0." + std::to_string(1 + i)).c_str()), kTimeout, rtt, ttl)) ++wrong;
        // Far below the time-out, which the echo would last if its sends were tried until then.
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kTimeout / 2)) ++slow;
        ++(ping->Ping(Addr("127.0.0.1"), kTimeout, rtt, ttl) ? answered : wrong);
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(slow.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), 16);
  }
}

}  // namespace
}  // namespace echoplot
