// The host manager with real ICMP. Each case runs in a child process of its own, because it changes
// what the test process must keep: its open-file limit, its identity, its network namespace.
//
//   [child: host manager, one ping thread per host] --echo--> lo (127.0.x.y) --reply--> [child]
//
// - 2,000 hosts under a limit of 256 open files: every host is probed successfully (a host costs
//   no descriptor);
// - ICMP not permitted (ping sockets off for every group, root and capabilities given up): no host
//   is probed, none turns offline, and the manager holds the one error with its remedy;
// - no descriptor left for the shared socket: the same, with the system's reason;
// - a ping thread wakes once a cycle: the reply reader records the answer without waking it.
#include <gtest/gtest.h>
#include <dirent.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "Core/Core.HostManager.h"
#include "Core/Core.Storage.h"
#include "General/General.SQLiteDB.h"
#include "NetUtil/NetUtil.Linux.h"
#include "support/NetTestSupport.h"

namespace echoplot {
namespace {

using namespace nettest;
using namespace std::chrono_literals;

// Runs `work` in a child process and returns what it wrote (its own text, or why it failed).
std::string InChild(const std::function<std::string()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    try {
      out = work();
    } catch (const std::exception& e) {
      out = std::string("exception: ") + e.what();
    }
    [[maybe_unused]] const ssize_t n = write(fds[1], out.data(), out.size());
    _exit(0);  // never back into the test framework
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) out += " (child crashed)";
  return out;
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count - 3;  // ".", ".." and the directory itself
}

class TDefaultSettings final : public TSettingsReader {
 public:
  int32_t GetInt(const std::string&, int32_t defaultValue) const override { return defaultValue; }
};

// A host manager on a database of its own with `hosts` hosts on 127.0.x.y, probing through a fresh
// engine (the child must not inherit one whose receiver threads stayed in the parent).
struct TProbingChild {
  explicit TProbingChild(int hosts) {
    char folder[] = "/tmp/echoplot-net-hosts-XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
    Db = std::make_unique<TEchoplotDB>(std::string(folder) + "/Echoplot.db");
    {
      TDBLock lock(*Db);
      Db->BeginTransaction();
      Db->Prepare("INSERT INTO HOST (ADDRESS, SORT_ORDER, CREATED_AT) VALUES (:ADDRESS, :SORT_ORDER, :CREATED_AT)");
      for (int i = 0; i < hosts; ++i) {
        Db->BindText("ADDRESS", "127.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
        Db->BindInt("SORT_ORDER", i);
        Db->BindDateTime("CREATED_AT", Now());
        Db->ExecutePrepared();
      }
      Db->FinalizeStatement();
      Db->Commit();
    }
    auto engine = CreateIcmpEngine(TIcmpSocketKind::Auto);
    THostManagerServices services;
    services.Settings = &Settings;
    services.MakeProvider = [engine] {
      return std::make_unique<TPingProvider>(CreatePlatformPing(engine), CreateHostInfo());
    };
    services.Db = [this]() -> TSQLiteDBEx& { return *Db; };
    Manager = std::make_unique<THostManager>(std::move(services));
    Manager->LoadHosts();
  }

  // "online=N none=N offline=N": the hosts by status.
  std::string Counts() {
    int online = 0, none = 0, offline = 0;
    THostManagerLock lock(*Manager);
    for (int i = 0; i < Manager->GetCount(); ++i) {
      const THost* host = Manager->GetHost(i);
      if (host->Status == hsOnline) ++online;
      else if (host->Status == hsNone && host->HistoryCount() == 0) ++none;
      else ++offline;
    }
    return "online=" + std::to_string(online) + " none=" + std::to_string(none) + " offline=" + std::to_string(offline);
  }

  TDefaultSettings Settings;
  std::unique_ptr<TEchoplotDB> Db;
  std::unique_ptr<THostManager> Manager;
};

TEST(HostProbing, TwoThousandHostsUnderAnOpenFileLimitOf256AllAnswer) {
  ECHOPLOT_REQUIRE_ROOT();
  const std::string out = InChild([] {
    if (!EnterPrivateNetns().empty()) return std::string("no namespace");
    WriteFile("/proc/sys/net/ipv4/ping_group_range", "0 2147483647");
    // Soft and hard: the manager raises the soft limit to the hard one when it starts.
    const rlimit limit{256, 256};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("cannot lower the limit");
    TProbingChild child(2000);
    child.Manager->StartAll();
    const std::string all = "online=2000 none=0 offline=0";
    std::string counts;
    int descriptors = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((counts = child.Manager->ProbeError().empty() ? child.Counts() : child.Manager->ProbeError()) != all &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(200ms);
    descriptors = OpenDescriptors();  // while every thread runs
    child.Manager->StopAll();
    return counts + " descriptors_below_64=" + (descriptors < 64 ? "yes" : "no (" + std::to_string(descriptors) + ")");
  });
  EXPECT_EQ(out, "online=2000 none=0 offline=0 descriptors_below_64=yes");
}

// Voluntary context switches of every thread with the given name, by thread ID.
std::map<std::string, long> SwitchesOfThreads(const std::string& name) {
  std::map<std::string, long> switches;
  DIR* d = opendir("/proc/self/task");
  if (!d) return switches;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(task + "/comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream status(task + "/status");
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches[e->d_name] = std::atol(line.c_str() + 24);
  }
  closedir(d);
  return switches;
}

TEST(HostProbing, APingThreadWakesOnceACycle) {
  ECHOPLOT_REQUIRE_ROOT();
  const std::string out = InChild([] {
    if (!EnterPrivateNetns().empty()) return std::string("no namespace");
    WriteFile("/proc/sys/net/ipv4/ping_group_range", "0 2147483647");
    constexpr int kHosts = 20;
    TProbingChild child(kHosts);
    child.Manager->StartAll();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (child.Counts() != "online=20 none=0 offline=0" && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    auto results = [&] {
      long n = 0;
      THostManagerLock lock(*child.Manager);
      for (int i = 0; i < child.Manager->GetCount(); ++i) n += child.Manager->GetHost(i)->HistoryCount();
      return n;
    };
    const auto before = SwitchesOfThreads("echoplot-ping");
    const long resultsBefore = results();
    std::this_thread::sleep_for(3s);
    const auto after = SwitchesOfThreads("echoplot-ping");
    const long recorded = results() - resultsBefore;
    child.Manager->StopAll();
    long switches = 0;
    for (const auto& [tid, count] : after)
      if (auto b = before.find(tid); b != before.end()) switches += count - b->second;
    if (before.size() != kHosts || after.size() != kHosts)
      return "ping threads seen: " + std::to_string(before.size()) + ", " + std::to_string(after.size());
    if (recorded < kHosts * 2) return "too few results: " + std::to_string(recorded);
    // A thread that also slept until its reply came would switch twice per result.
    const double perResult = static_cast<double>(switches) / static_cast<double>(recorded);
    return std::string(perResult <= 1.25 ? "once" : "more") + " (" + std::to_string(switches) + " sleeps for " +
           std::to_string(recorded) + " results)";
  });
  EXPECT_EQ(out.substr(0, 4), "once") << out;
}

// The cases in which nothing can be sent: the hosts stay unprobed and the reason is kept.
struct TLocalFailure {
  const char* Name;
  std::function<std::string()> Prepare;  // in the child after the hosts are loaded; an error text or empty
  const char* Expected;                  // the start of the kept error
  const char* Remedy;                    // a part of it that tells the user what to do, or nullptr
};

class HostProbingLocalFailure : public ::testing::TestWithParam<TLocalFailure> {};

TEST_P(HostProbingLocalFailure, HostsStayUnprobedAndTheReasonIsKept) {
  ECHOPLOT_REQUIRE_ROOT();
  const TLocalFailure& c = GetParam();
  const std::string out = InChild([&c] {
    if (!EnterPrivateNetns().empty()) return std::string("no namespace");
    TProbingChild child(3);
    if (std::string error = c.Prepare(); !error.empty()) return error;
    child.Manager->StartAll();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (child.Manager->ProbeError().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(1500ms);  // a further cycle of every host
    const std::string counts = child.Counts();
    const std::string error = child.Manager->ProbeError();
    child.Manager->StopAll();
    return counts + "|" + error;
  });
  ASSERT_EQ(out.rfind("online=0 none=3 offline=0|", 0), 0u) << out;
  EXPECT_NE(out.find(std::string("|") + c.Expected), std::string::npos) << out;
  if (c.Remedy) {
    EXPECT_NE(out.find(c.Remedy), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostProbingLocalFailure,
    ::testing::Values(
        TLocalFailure{"IcmpNotPermitted",
                      [] {
                        // Ping sockets for no group, then neither root nor CAP_NET_RAW.
                        if (!WriteFile("/proc/sys/net/ipv4/ping_group_range", "1 0")) return std::string("sysctl");
                        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                          return std::string("cannot drop root");
                        return std::string();
                      },
                      "ICMP echo is not permitted", "net.ipv4.ping_group_range, or grant the program the CAP_NET_RAW"},
        TLocalFailure{"NoDescriptorLeft",
                      [] {
                        WriteFile("/proc/sys/net/ipv4/ping_group_range", "0 2147483647");
                        const rlimit limit{64, 64};
                        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("cannot lower the limit");
                        while (dup(0) >= 0) {
                        }
                        return std::string();
                      },
                      "Cannot open an ICMP socket: Too many open files", nullptr}),
    [](const ::testing::TestParamInfo<TLocalFailure>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace echoplot
