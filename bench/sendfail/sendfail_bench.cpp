// The real program with hosts whose echoes can never be sent, against the same program with healthy hosts.
//
//   bench_sendfail [--hosts 200] [--warmup 10] [--seconds 30] [--rounds 1]
//
// The benchmark moves into a private network namespace (loopback up, ping sockets allowed for every
// group) and builds a link there that drops every packet: a veth pair whose sending end has a pfifo queue
// of length 0, with a gateway whose neighbour entry is permanent, so that every IPv4 echo towards the
// 198.18.0.0/16 behind it fails at its send with ENOBUFS (the benchmark checks that first). Nothing leaves
// the namespace. Each round runs the program three times, offscreen, each with a fresh data folder:
//   healthy:  N hosts on loopback (127.x.y.z), which all answer;
//   dropping: N hosts behind the dropping queue;
//   mixed:    both sets at once, for the healthy hosts' round trips beside the dropping ones.
// For each: the program's CPU (user + system, all its threads) over the measuring time after the warm-up,
// then SIGTERM, after which the program has written its hourly counters; from those, per host, samples,
// successes and the sum of the round trips.
// Prints per round and kind "sendfail kind=K hosts=N cpu=C ..." and at the end
// "sendfail hosts=N cpu_ratio_dropping_vs_healthy=X cpu_ratio_mixed_vs_healthy=Y healthy_failed=A
// dropping_succeeded=B healthy_mean_ms=M mixed_healthy_mean_ms=MM", the ratios of the CPU sums over all
// rounds. Exit code 77: cannot run here (not root, no ip or tc); 1: a run did not complete or a host's
// samples were not what its kind must give (a healthy host with a failure, a dropping host with a
// success, a host without samples).
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Common.DateTime.h"
#include "Core/Core.Storage.h"
#include "General/General.SQLiteDB.h"
#include "bench/support/LoopbackNetns.h"
#include "bench/support/ProgramFolder.h"
#include "bench/support/ProgramRun.h"

using namespace echoplot;
using namespace benchsupport;

namespace {

std::string DroppingTarget(int i) { return "198.18." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250); }

int Run(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The dropping link; an empty text when it is in place, else what failed.
std::string BuildDroppingLink() {
  const char* steps[] = {
      "ip link add epdq0 type veth peer name epdq1",
      "ip link set epdq1 up",
      "ip link set epdq0 up",
      "ip addr add 10.201.0.1/24 dev epdq0",
      "ip neigh replace 10.201.0.2 lladdr 02:00:00:00:00:02 dev epdq0 nud permanent",
      "ip route add 198.18.0.0/16 via 10.201.0.2 dev epdq0",
      "tc qdisc replace dev epdq0 root pfifo limit 0",
  };
  for (const char* step : steps)
    if (Run(step) != 0) return step;
  return {};
}

// The errno of one echo sent towards a dropping host through a ping socket (0: it went out).
int DroppingSendError() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return errno;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, DroppingTarget(0).c_str(), &to.sin_addr);
  unsigned char echo[40] = {8};  // type 8, the kernel fills identifier and checksum
  const int error =
      sendto(fd, echo, sizeof echo, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0 ? 0 : errno;
  close(fd);
  return error;
}

struct THostCounts {
  long long Samples = 0, Successes = 0, LatencySum = 0;
};

struct TRunResult {
  bool Ok = false;
  double Cpu = 0;  // cores over the measuring time
  std::map<std::string, THostCounts> Hosts;  // by address
};

TRunResult RunProgram(const std::vector<std::string>& addresses, int warmup, int seconds) {
  TRunResult r;
  benchsupport::TProgramFolder folder;
  if (!benchsupport::MakeProgramFolder("bench_sendfail", addresses, folder)) return r;
  const std::string& root = folder.Root;
  const std::string& dbPath = folder.Database;
  const std::string log = root + "/echoplot.log";
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> env = folder.Environment();
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  const pid_t app = Spawn({ECHOPLOT_PROGRAM}, env, out);
  close(out);
  if (app < 0) {
    std::fprintf(stderr, "bench_sendfail: cannot start %s\n", ECHOPLOT_PROGRAM);
    return r;
  }
  r.Cpu = CpuAfterWarmup(app, warmup, seconds, "bench_sendfail", log);
  if (r.Cpu < 0) return r;
  int status = 0;
  if (!Terminate(app, status)) {
    std::fprintf(stderr, "bench_sendfail: the program did not end after SIGTERM (log %s)\n", log.c_str());
    return r;
  }
  {
    TEchoplotDB db(dbPath);
    TDBLock lock(db);
    TStatementScope scope(db);
    db.Prepare(
        "SELECT H.ADDRESS AS A, COALESCE(SUM(S.SAMPLE_COUNT), 0) AS N, COALESCE(SUM(S.SUCCESS_COUNT), 0) AS K, "
        "COALESCE(SUM(S.LATENCY_SUM), 0) AS L FROM HOST H LEFT JOIN PING_STATS_HOURLY S ON S.HOST_ID = H.ID "
        "GROUP BY H.ID");
    while (db.Step()) r.Hosts[db.GetText("A")] = {db.GetInt64("N"), db.GetInt64("K"), db.GetInt64("L")};
    db.FinalizeStatement();
  }
  r.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && r.Hosts.size() == addresses.size();
  if (!r.Ok) {
    std::fprintf(stderr, "bench_sendfail: exit status %d, %zu of %zu hosts in the counters (log %s)\n",
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1, r.Hosts.size(), addresses.size(), log.c_str());
    return r;
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return r;
}

// What the hosts of one kind gave in a run.
struct TTally {
  int Hosts = 0, WithoutSamples = 0, WithFailures = 0, WithSuccesses = 0;
  long long Samples = 0, Successes = 0, LatencySum = 0;
};

TTally Tally(const TRunResult& r, const std::vector<std::string>& addresses) {
  TTally t;
  for (const std::string& a : addresses) {
    const auto found = r.Hosts.find(a);
    const THostCounts c = found == r.Hosts.end() ? THostCounts{} : found->second;
    ++t.Hosts;
    t.WithoutSamples += c.Samples == 0;
    t.WithFailures += c.Successes < c.Samples;
    t.WithSuccesses += c.Successes > 0;
    t.Samples += c.Samples;
    t.Successes += c.Successes;
    t.LatencySum += c.LatencySum;
  }
  return t;
}

double MeanMs(const TTally& t) {
  return t.Successes > 0 ? static_cast<double>(t.LatencySum) / static_cast<double>(t.Successes) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int hosts = 200, warmup = 10, seconds = 30, rounds = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (a == "--hosts") hosts = std::clamp(value, 1, 60000);
    else if (a == "--warmup") warmup = std::max(0, value);
    else if (a == "--seconds") seconds = std::max(1, value);
    else if (a == "--rounds") rounds = std::max(1, value);
    else {
      std::fprintf(stderr, "usage: bench_sendfail [--hosts 200] [--warmup 10] [--seconds 30] [--rounds 1]\n");
      return 2;
    }
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "bench_sendfail: needs root (a private network namespace with a link of its own)\n");
    return 77;
  }
  if (!EnterPrivateLoopback()) {
    std::fprintf(stderr, "bench_sendfail: cannot set up a private network namespace\n");
    return 77;
  }
  if (const std::string failed = BuildDroppingLink(); !failed.empty()) {
    std::fprintf(stderr, "bench_sendfail: cannot build the dropping link (%s)\n", failed.c_str());
    return 77;
  }
  if (const int error = DroppingSendError(); error != ENOBUFS) {
    std::fprintf(stderr, "bench_sendfail: a send behind the dropping queue gave %s, not ENOBUFS\n",
                 error ? std::strerror(error) : "no error");
    return 1;
  }
  std::vector<std::string> healthy, dropping;
  for (int i = 0; i < hosts; ++i) {
    healthy.push_back(LoopbackTarget(i));
    dropping.push_back(DroppingTarget(i));
  }
  std::vector<std::string> mixed = dropping;
  mixed.insert(mixed.end(), healthy.begin(), healthy.end());

  bool ok = true;
  double healthyCpu = 0, droppingCpu = 0, mixedCpu = 0;
  int healthyFailed = 0, droppingSucceeded = 0;
  TTally healthyAlone, healthyMixed;
  for (int round = 0; round < rounds; ++round) {
    const TRunResult h = RunProgram(healthy, warmup, seconds);
    const TRunResult d = RunProgram(dropping, warmup, seconds);
    const TRunResult m = RunProgram(mixed, warmup, seconds);
    if (!h.Ok || !d.Ok || !m.Ok) {
      ok = false;
      continue;
    }
    const TTally th = Tally(h, healthy), td = Tally(d, dropping), tmh = Tally(m, healthy), tmd = Tally(m, dropping);
    std::printf("sendfail round=%d kind=healthy hosts=%d cpu=%.3f samples=%lld successes=%lld mean_ms=%.2f\n", round,
                hosts, h.Cpu, th.Samples, th.Successes, MeanMs(th));
    std::printf("sendfail round=%d kind=dropping hosts=%d cpu=%.3f samples=%lld successes=%lld\n", round, hosts, d.Cpu,
                td.Samples, td.Successes);
    std::printf("sendfail round=%d kind=mixed hosts=%d+%d cpu=%.3f healthy_samples=%lld healthy_successes=%lld "
                "healthy_mean_ms=%.2f dropping_samples=%lld dropping_successes=%lld\n",
                round, hosts, hosts, m.Cpu, tmh.Samples, tmh.Successes, MeanMs(tmh), tmd.Samples, tmd.Successes);
    std::fflush(stdout);
    healthyCpu += h.Cpu;
    droppingCpu += d.Cpu;
    mixedCpu += m.Cpu;
    healthyFailed += th.WithFailures + th.WithoutSamples + tmh.WithFailures + tmh.WithoutSamples;
    droppingSucceeded += td.WithSuccesses + td.WithoutSamples + tmd.WithSuccesses + tmd.WithoutSamples;
    for (TTally* sum : {&healthyAlone, &healthyMixed}) {
      const TTally& add = sum == &healthyAlone ? th : tmh;
      sum->Successes += add.Successes;
      sum->LatencySum += add.LatencySum;
    }
  }
  if (!ok) return 1;
  // The CPU time is counted in clock ticks: a short run of few healthy hosts may take less than one.
  // The ratios are then taken against one tick (the sum over the rounds of the cores each took), and the line
  // says so.
  const double resolution = 1.0 / (static_cast<double>(sysconf(_SC_CLK_TCK)) * seconds);
  const bool belowResolution = healthyCpu < resolution;
  const double healthyBase = std::max(healthyCpu, resolution);
  std::printf("sendfail hosts=%d cpu_ratio_dropping_vs_healthy=%.2f cpu_ratio_mixed_vs_healthy=%.2f healthy_failed=%d "
              "dropping_succeeded=%d healthy_mean_ms=%.2f mixed_healthy_mean_ms=%.2f%s\n",
              hosts, droppingCpu / healthyBase, mixedCpu / healthyBase, healthyFailed, droppingSucceeded,
              MeanMs(healthyAlone), MeanMs(healthyMixed),
              belowResolution ? " healthy_cpu_below_one_clock_tick=1" : "");
  return healthyFailed == 0 && droppingSucceeded == 0 ? 0 : 1;
}
