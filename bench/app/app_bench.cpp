// The real program against fping, each alone, on the same loopback targets.
//
//   bench_app [--hosts 1000,10000] [--warmup 20] [--seconds 30]
//
// The benchmark moves into a private network namespace (loopback only, ping sockets allowed for
// every group, as a desktop that permits ping), so nothing is sent anywhere else. For each N:
//   1. a fresh data folder whose database holds N hosts 127.x.y.z (distinct loopback addresses);
//   2. the program, offscreen, with a soft open-file limit of 1,024 (a desktop's default);
//   3. after the warm-up, the program's CPU (user + system, all its threads) over the measuring time;
//   4. SIGTERM to the program, which writes its hourly counters on the way out; success is
//      successful probes over all probes in those counters;
//   5. only then fping in loop mode (-l -p 1000, sends spread over the second with -i 1000/N ms,
//      32-byte payload like ours, no retries) on the same targets: after the same warm-up, its CPU
//      over the same measuring time. The two never run at once: fping's raw socket receives every
//      ICMP packet of the namespace, and the program's echoes beside it would count as fping's work.
// Prints "app hosts=N cpu_ratio_vs_fping=X success=Y rss_mb=Z" (rss of the program at the end of
// step 3). Exit code 77: cannot run here (not root, no fping); 1: a size did not complete.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Common/Common.DateTime.h"
#include "Core/Core.Storage.h"
#include "General/General.SQLiteDB.h"
#include "bench/support/LoopbackNetns.h"
#include "bench/support/ProgramFolder.h"
#include "bench/support/ProgramRun.h"

extern char** environ;

using namespace echoplot;
using benchsupport::EnterPrivateLoopback;
using benchsupport::CpuAfterWarmup;
using benchsupport::ProcessCpu;
using benchsupport::Spawn;
using benchsupport::StillRunningAfter;
using benchsupport::Terminate;
using Clock = std::chrono::steady_clock;

namespace {

double ResidentMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1;
}

struct TSizeResult {
  bool Ok = false;
  double AppCpu = 0, FpingCpu = 0, Success = 0, RssMb = 0;
  long long Probes = 0;
};

TSizeResult RunSize(int hosts, int warmup, int seconds) {
  TSizeResult r;
  std::vector<std::string> addresses;
  for (int i = 0; i < hosts; ++i) addresses.push_back(benchsupport::LoopbackTarget(i));
  benchsupport::TProgramFolder folder;
  if (!benchsupport::MakeProgramFolder("bench_app", addresses, folder)) return r;
  const std::string& root = folder.Root;
  const std::string& dbPath = folder.Database;
  const std::string log = root + "/echoplot.log";
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> env = folder.Environment();
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  const pid_t app = Spawn({ECHOPLOT_PROGRAM}, env, out);
  if (app < 0) {
    std::fprintf(stderr, "bench_app: cannot start %s\n", ECHOPLOT_PROGRAM);
    return r;
  }
  r.AppCpu = CpuAfterWarmup(app, warmup, seconds, "bench_app", log);
  if (r.AppCpu < 0) return r;
  r.RssMb = ResidentMb(app);

  // The program ends before fping starts (step 5).
  int status = 0;
  if (!Terminate(app, status)) {
    std::fprintf(stderr, "bench_app: the program did not end after SIGTERM\n");
    return r;
  }
  close(out);
  {
    TEchoplotDB db(dbPath);
    TDBLock lock(db);
    TStatementScope scope(db);
    db.Prepare("SELECT COALESCE(SUM(SAMPLE_COUNT), 0) AS S, COALESCE(SUM(SUCCESS_COUNT), 0) AS K FROM PING_STATS_HOURLY");
    if (db.Step()) {
      r.Probes = db.GetInt64("S");
      const long long successes = db.GetInt64("K");
      r.Success = r.Probes > 0 ? static_cast<double>(successes) / static_cast<double>(r.Probes) : 0;
    }
    db.FinalizeStatement();
  }
  const std::string list = root + "/targets.txt";
  {
    std::ofstream f(list);
    for (int i = 0; i < hosts; ++i) f << benchsupport::LoopbackTarget(i) << '\n';
  }
  char interval[32];
  std::snprintf(interval, sizeof interval, "%.3f", std::max(0.001, 1000.0 / hosts));
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t fping = Spawn({"fping", "-l", "-p", "1000", "-i", interval, "-t", "1000", "-r", "0", "-b", "32", "-q",
                             "-f", list},
                            {}, devnull);
  close(devnull);
  if (fping < 0 || !StillRunningAfter(fping, warmup)) {  // an fping that ended has been waited for
    std::fprintf(stderr, "bench_app: fping did not run (Debian package fping)\n");
    r.FpingCpu = -1;
    return r;
  }
  // The same warm-up as the program's, then the same measuring time.
  const double f0Cpu = ProcessCpu(fping);
  const auto f0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  r.FpingCpu = (ProcessCpu(fping) - f0Cpu) / std::chrono::duration<double>(Clock::now() - f0).count();
  kill(fping, SIGINT);
  waitpid(fping, nullptr, 0);

  std::fprintf(stderr, "app hosts=%d app_cpu=%.3f fping_cpu=%.3f probes=%lld exit=%d log=%s\n", hosts, r.AppCpu,
               r.FpingCpu, r.Probes, WIFEXITED(status) ? WEXITSTATUS(status) : -1, log.c_str());
  r.Ok = r.Probes > 0;
  if (r.Ok) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 10000};
  int warmup = 20, seconds = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") {
      seconds = std::max(1, std::atoi(argv[i + 1]));
    } else if (a == "--warmup") {
      warmup = std::max(0, std::atoi(argv[i + 1]));
    } else if (a == "--hosts") {
      sizes.clear();
      std::istringstream in(argv[i + 1]);
      for (std::string n; std::getline(in, n, ',');) sizes.push_back(std::atoi(n.c_str()));
    } else {
      std::fprintf(stderr, "usage: bench_app [--hosts 1000,10000] [--warmup 20] [--seconds 30]\n");
      return 2;
    }
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "bench_app: needs root (a private network namespace for the loopback targets)\n");
    return 77;
  }
  if (!EnterPrivateLoopback()) {
    std::fprintf(stderr, "bench_app: cannot set up a private network namespace\n");
    return 77;
  }
  // The program starts with a desktop's soft limit; the hard limit stays as it is.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(1024, files.rlim_max);
  setrlimit(RLIMIT_NOFILE, &files);
  signal(SIGPIPE, SIG_IGN);
  int status = 0;
  for (int hosts : sizes) {
    const TSizeResult r = RunSize(hosts, warmup, seconds);
    if (r.FpingCpu < 0) return 77;
    if (!r.Ok) {
      status = 1;
      continue;
    }
    std::printf("app hosts=%d cpu_ratio_vs_fping=%.2f success=%.4f rss_mb=%.1f\n", hosts,
                r.FpingCpu > 0 ? r.AppCpu / r.FpingCpu : 0.0, r.Success, r.RssMb);
    std::fflush(stdout);
  }
  return status;
}
