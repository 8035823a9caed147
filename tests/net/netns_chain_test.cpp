// test-run-serial: Responder
// Real ICMP through a chain of network namespaces built by tools/netns-chain.sh:
//
//   [client: this process] -- r1 (answers) -- r2 (silent) -- target 192.0.2.10 / 2001:db8:3::2
//                                             r2: 203.0.113.0/24, 2001:db8:dead::/48 unreachable
//                                   target also answers for 198.51.100.0/24 and 2001:db8:4::/64
//
// The test process moves into the client namespace before any probe thread starts, so every
// packet stays inside the chain. Each test process builds its own chain (prefix from its pid).
// The responder tests run tools/icmp-responder in the target namespace for a known delay, loss,
// duplicates, malformed and late replies.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <latch>
#include <sstream>
#include <thread>

#include "NetUtil/NetUtil.Linux.h"
#include "support/NetTestSupport.h"

extern char** environ;

namespace echoplot {
namespace {

using namespace nettest;
using namespace std::chrono_literals;

class NetnsChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!IsRoot()) return;
    Prefix = "ep" + std::to_string(getpid() % 100000);
    std::string out;
    if (RunCommand(SourceDir() + "/tools/netns-chain.sh up " + Prefix, &out) != 0) {
      Error = "netns-chain.sh failed: " + out;
      return;
    }
    Error = EnterNamedNetns(Prefix + "c");
    if (Error.empty() && !WriteFile("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"))
      Error = "cannot widen ping_group_range in the client namespace";
  }
  static void TearDownTestSuite() {
    if (!Prefix.empty()) RunCommand(SourceDir() + "/tools/netns-chain.sh down " + Prefix);
  }
  void SetUp() override {
    ECHOPLOT_REQUIRE_ROOT();
    ASSERT_EQ(Error, "");
  }
  static inline std::string Prefix, Error;
};

TIPAddr Addr(const char* text) {
  TIPAddr a;
  EXPECT_TRUE(TryStrToIPAddr(text, a)) << text;
  return a;
}

const TIcmpSocketKind kKinds[] = {TIcmpSocketKind::Datagram, TIcmpSocketKind::Raw};
const char* KindName(TIcmpSocketKind k) { return k == TIcmpSocketKind::Raw ? "raw" : "ping socket"; }

TEST_F(NetnsChain, TracesHopByHopWithASilentRouter) {
  const struct {
    const char* target;
    const char* hop1;
  } routes[] = {{"192.0.2.10", "192.0.2.2"}, {"2001:db8:3::2", "2001:db8:1::2"}};
  for (TIcmpSocketKind kind : kKinds)
    for (const auto& r : routes) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + r.target);
      auto engine = CreateIcmpEngine(kind);
      ASSERT_EQ(IcmpEngineSocketKind(*engine, Addr(r.target).AddrType), kind);
      auto trace = CreatePlatformTraceroute(engine);
      TTraceHopReply reply;
      ASSERT_TRUE(trace->Probe(Addr(r.target), 1, 1000, reply));
      EXPECT_EQ(reply.ReplyKind, rkTTLExpired);
      EXPECT_EQ(IPAddrToStr(reply.Address), r.hop1);
      EXPECT_EQ(reply.TTL, 1);

      EXPECT_FALSE(trace->Probe(Addr(r.target), 2, 300, reply));  // r2 drops its Time Exceeded
      EXPECT_EQ(reply.ReplyKind, rkNoReply);
      EXPECT_TRUE(IsUnspecifiedAddr(reply.Address));
      EXPECT_EQ(reply.RoundTripTime, 0);

      ASSERT_TRUE(trace->Probe(Addr(r.target), 3, 1000, reply));
      EXPECT_EQ(reply.ReplyKind, rkEchoReply);
      EXPECT_EQ(IPAddrToStr(reply.Address), r.target);

      int32_t rtt = -1, ttl = -1;
      ASSERT_TRUE(CreatePlatformPing(engine)->Ping(Addr(r.target), 1000, rtt, ttl));
      EXPECT_EQ(ttl, Addr(r.target).AddrType == atIPv4 ? 62 : 0);  // 64 less two routers
    }
}

TEST_F(NetnsChain, AZoneScopedLinkLocalAddressIsPingedThroughItsInterface) {
  // fe80::2 sits on r1's end of the first link: the echo goes out on the link its zone names.
  for (TIcmpSocketKind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    auto ping = CreatePlatformPing(CreateIcmpEngine(kind));
    int32_t rtt = -1, ttl = -1;
    EXPECT_TRUE(ping->Ping(Addr("fe80::2%to-r1"), 1000, rtt, ttl));
    EXPECT_EQ(IPAddrToStr(Addr("fe80::2%to-r1")), "fe80::2%to-r1");
    EXPECT_FALSE(ping->Ping(Addr("fe80::2%lo"), 300, rtt, ttl)) << "the zone decides the link it goes out on";
  }
}

TEST_F(NetnsChain, UnreachableTargetIsKindUnreachableForAProbeAndAFailedEcho) {
  const struct {
    const char* target;
    const char* router;
  } cases[] = {{"203.0.113.5", "192.0.2.6"}, {"2001:db8:dead::5", "2001:db8:2::2"}};
  for (TIcmpSocketKind kind : kKinds)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + c.target);
      auto engine = CreateIcmpEngine(kind);
      TTraceHopReply reply;
      ASSERT_TRUE(CreatePlatformTraceroute(engine)->Probe(Addr(c.target), 30, 1000, reply));
      EXPECT_EQ(reply.ReplyKind, rkUnreachable);
      EXPECT_EQ(IPAddrToStr(reply.Address), c.router);
      int32_t rtt = -1, ttl = -1;
      const auto start = std::chrono::steady_clock::now();
      // The error ends the wait long before the time-out; the margin is for a machine at load 50.
      EXPECT_FALSE(CreatePlatformPing(engine)->Ping(Addr(c.target), 120000, rtt, ttl));
      EXPECT_LT(std::chrono::steady_clock::now() - start, 60000ms);
    }
}

// Every thread owns one host and probes it again and again through one engine, as the ping threads
// do: 100 healthy hosts (the target answers for a whole range) and 100 dead ones (r2 answers
// Unreachable), IPv4 and IPv6 each, sharing the engine's sockets. On a ping socket each
// Unreachable also leaves a pending socket error that the kernel hands to the next send on that
// socket, whatever its destination. No healthy echo may fail for it, and every dead host's echo
// must fail by its own Unreachable, not by a send error or a time-out.
TEST_F(NetnsChain, ErrorsOfDeadHostsNeverFailEchoesOfOtherHostsOnSharedSockets) {
  const struct {
    const char* healthy;
    const char* dead;
  } ranges[] = {{"198.51.100.", "203.0.113."}, {"2001:db8:4::", "2001:db8:dead::"}};
  constexpr int kHosts = 100;
  for (TIcmpSocketKind kind : kKinds)
    for (const auto& r : ranges) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + r.healthy);
      auto engine = CreateIcmpEngine(kind);
      ASSERT_EQ(IcmpEngineSocketKind(*engine, Addr((r.dead + std::string("1")).c_str()).AddrType), kind);
      std::atomic<long> healthyAnswered{0}, healthyFailed{0}, deadUnreachable{0}, deadOther{0};
      // The run starts once every thread is there: creating 200 threads takes a while on a busy machine.
      std::latch start(1);
      std::chrono::steady_clock::time_point end;  // set before the start
      std::vector<std::thread> threads;
      for (int i = 1; i <= kHosts; ++i)
        for (bool dead : {false, true})
          threads.emplace_back([&, dead, address = Addr((std::string(dead ? r.dead : r.healthy) + std::to_string(i)).c_str())] {
            auto ping = CreatePlatformPing(engine);
            start.wait();
            while (std::chrono::steady_clock::now() < end) {
              int32_t rtt = -1, ttl = 0;
              const bool ok = ping->Ping(address, 3000, rtt, ttl);
              // An echo that got an answer reports its round trip, also when the answer is an error.
              if (!dead) ++(ok ? healthyAnswered : healthyFailed);
              else ++(!ok && rtt >= 0 ? deadUnreachable : deadOther);
              std::this_thread::sleep_for(50ms);
            }
          });
      end = std::chrono::steady_clock::now() + 3s;
      start.count_down();
      for (auto& t : threads) t.join();
      EXPECT_EQ(healthyFailed, 0) << "of " << healthyAnswered + healthyFailed;
      EXPECT_EQ(deadOther, 0) << "of " << deadUnreachable + deadOther;
      // Enough echoes that errors and sends meet often (some 60 per host undisturbed; 20 a second
      // per host leave the other tests' responders room on a busy machine).
      EXPECT_GT(healthyAnswered, kHosts * 10);
      EXPECT_GT(deadUnreachable, kHosts * 10);
    }
}

// Runs the responder in the target namespace for the life of the object.
class TResponder {
 public:
  TResponder(const std::string& ns, std::vector<std::string> args) {
    Log = "/tmp/echoplot-responder-" + std::to_string(getpid()) + ".log";
    std::remove(Log.c_str());
    std::vector<std::string> argv = {"ip", "netns", "exec", ns, BinaryDir() + "/tools/icmp-responder/icmp-responder", "--log", Log};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    if (posix_spawnp(&Pid, "ip", nullptr, nullptr, cargv.data(), environ) != 0) Pid = -1;
    // A bound for a start that never comes; on a loaded machine a start may well take seconds.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (Pid > 0 && ReadFile(Log).find("ready") == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
  }
  ~TResponder() { Stop(); }
  bool Ready() { return Pid > 0 && ReadFile(Log).find("ready") != std::string::npos; }
  // Ends the responder and returns its log lines after "ready".
  std::vector<std::string> Stop() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      int status;
      waitpid(Pid, &status, 0);
      Pid = -1;
    }
    return Lines();
  }
  // Its log lines after "ready" so far.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(Log));
    for (std::string l; std::getline(in, l);)
      if (l != "ready") lines.push_back(l);
    return lines;
  }

 private:
  pid_t Pid = -1;
  std::string Log;
};

long DelayUs(const std::string& line) {
  const auto p = line.find("delay_us=");
  return p == std::string::npos ? -1 : std::stol(line.substr(p + 9));
}

TEST_F(NetnsChain, ResponderDelayJitterAndLossAreMeasuredExactly) {
  for (TIcmpSocketKind kind : kKinds)
    for (const char* target : {"192.0.2.10", "2001:db8:3::2"}) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + target);
      TResponder responder(Prefix + "t", {"--delay-ms", "20", "--jitter-ms", "8", "--loss-percent", "25",
                                          "--seed", "7"});
      ASSERT_TRUE(responder.Ready());
      auto ping = CreatePlatformPing(CreateIcmpEngine(kind));
      std::vector<int32_t> rtts;  // -1 for a failed echo
      // Far above the responder's 28 ms at most, so that a thread of either side that gets no processor for
      // a while on a loaded machine does not turn an answered echo into a failed one.
      constexpr int32_t kTimeoutMs = 400;
      for (int i = 0; i < 30; ++i) {
        int32_t rtt = -1, ttl = 0;
        rtts.push_back(ping->Ping(Addr(target), kTimeoutMs, rtt, ttl) ? rtt : -1);
      }
      const auto log = responder.Stop();
      ASSERT_EQ(log.size(), rtts.size());  // one request per echo: nothing resent, nothing lost unseen
      int lost = 0;
      std::vector<double> errors;  // measured less true round trip, milliseconds
      for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(log[i]);
        if (log[i].rfind("drop", 0) == 0) {
          ++lost;
          EXPECT_EQ(rtts[i], -1);  // exactly the dropped requests fail
          continue;
        }
        // The responder logs the delay it really applied. On a loaded machine it may get a processor
        // only after the echo's time-out: such a reply is late, and the echo must have failed; a reply
        // within 2 ms of the time-out may go either way.
        const double delayMs = DelayUs(log[i]) / 1000.0;
        if (delayMs > kTimeoutMs + 2) {
          EXPECT_EQ(rtts[i], -1) << "a reply after the time-out is not credited";
          continue;
        }
        if (delayMs >= kTimeoutMs - 2) continue;
        ASSERT_NE(rtts[i], -1);
        // Whole milliseconds, truncated; the path itself adds well under a millisecond.
        errors.push_back(rtts[i] + 0.5 - delayMs);
      }
      // This machine is a virtual one whose scheduler sometimes stalls a thread for milliseconds
      // (ping itself shows it): the typical probe must be within 1 ms, and nearly all of them.
      std::sort(errors.begin(), errors.end());
      ASSERT_FALSE(errors.empty());
      EXPECT_LE(std::abs(errors[errors.size() / 2]), 1.0);
      const auto within = std::count_if(errors.begin(), errors.end(), [](double e) { return std::abs(e) <= 1.0; });
      EXPECT_GE(within * 10, static_cast<long>(errors.size()) * 9) << "of " << errors.size();
      EXPECT_GT(lost, 0);
    }
}

TEST_F(NetnsChain, MalformedDuplicateAndLateRepliesAreIgnored) {
  for (TIcmpSocketKind kind : kKinds)
    for (const char* target : {"192.0.2.10", "2001:db8:3::2"}) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + target);
      // Every reply comes after 30 ms; malformed variants of it (truncated, another payload,
      // another identifier, a bad checksum) come after 15 ms, two duplicates right after it and
      // one more copy 130 ms later, when a later echo is waiting. A probe credited with any of
      // those would show a round trip well under 30 ms.
      TResponder responder(Prefix + "t", {"--delay-ms", "30", "--malformed", "--duplicates", "2", "--late-ms", "130"});
      ASSERT_TRUE(responder.Ready());
      auto ping = CreatePlatformPing(CreateIcmpEngine(kind));
      // What is tested is which replies are credited, not how soon they come: the time-out only bounds
      // the wait for a reply that never comes, and a reply always comes here.
      constexpr int32_t kTimeoutMs = 10000;
      int ok = 0;
      for (int i = 0; i < 10; ++i) {
        int32_t rtt = -1, ttl = 0;
        if (ping->Ping(Addr(target), kTimeoutMs, rtt, ttl)) {
          ++ok;
          EXPECT_GE(rtt, 25);
        }
      }
      EXPECT_EQ(ok, 10);
      // A probe that gave up before its reply is not credited later (its reply comes 20 ms after its
      // time-out, however late the probe's thread looks); its late copy arrives about 10 ms into the
      // next echo, which must still wait for its own reply. (On a busy machine the copy may come
      // before or after that echo instead: then it shows less, and must not be credited either.)
      int32_t rtt = -1, ttl = 0;
      EXPECT_FALSE(ping->Ping(Addr(target), 10, rtt, ttl));
      std::this_thread::sleep_for(140ms);
      EXPECT_TRUE(ping->Ping(Addr(target), kTimeoutMs, rtt, ttl));
      EXPECT_GE(rtt, 25);
      EXPECT_EQ(responder.Stop().size(), 12u);
    }
}

TEST_F(NetnsChain, AReplyAfterTheTimeOutIsLateHoweverLateTheProbeLooks) {
  for (TIcmpSocketKind kind : kKinds)
    for (const char* target : {"192.0.2.10", "2001:db8:3::2"}) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + target);
      TResponder responder(Prefix + "t", {"--delay-ms", "30"});
      ASSERT_TRUE(responder.Ready());
      const auto engine = CreateIcmpEngine(kind);
      // An echo with a time-out of 10 ms, whose thread looks again only once its reply, 30 ms after
      // the request, has been received (as a thread that gets no processor meanwhile would): the next
      // echo, sent after that reply went out, has its own reply read after it.
      auto late = CreatePlatformPing(engine);
      ASSERT_EQ(late->BeginEcho(Addr(target), 10, nullptr), TEchoStart::Pending);
      for (const auto end = std::chrono::steady_clock::now() + 60s;
           responder.Lines().empty() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(5ms);
      ASSERT_FALSE(responder.Lines().empty()) << "no reply";
      auto next = CreatePlatformPing(engine);
      int32_t rtt = -1, ttl = 0;
      ASSERT_TRUE(next->Ping(Addr(target), 10000, rtt, ttl));
      TEchoAnswer answer;
      EXPECT_EQ(late->FinishEcho(answer), TEchoEnd::TimedOut);
      EXPECT_FALSE(answer.Success);
      EXPECT_EQ(responder.Stop().size(), 2u);
    }
}

TEST_F(NetnsChain, AnErrorQuotingAnotherRequestDoesNotSettleTheEcho) {
  for (TIcmpSocketKind kind : kKinds)
    for (const char* target : {"192.0.2.10", "2001:db8:3::2"}) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + target);
      // Every reply comes after 30 ms; 15 ms before it come two Unreachable messages quoting the
      // request with its identifier, sequence number and destination but another payload and that
      // payload's checksum: once whole, once only its header, where only the checksum differs.
      TResponder responder(Prefix + "t", {"--delay-ms", "30", "--forge-unreachable"});
      ASSERT_TRUE(responder.Ready());
      auto ping = CreatePlatformPing(CreateIcmpEngine(kind));
      int ok = 0;
      for (int i = 0; i < 10; ++i) {
        int32_t rtt = -1, ttl = 0;
        if (ping->Ping(Addr(target), 1000, rtt, ttl)) {
          ++ok;
          EXPECT_GE(rtt, 25);
        }
      }
      EXPECT_EQ(ok, 10);
      EXPECT_EQ(responder.Stop().size(), 10u);
    }
}

}  // namespace
}  // namespace echoplot
