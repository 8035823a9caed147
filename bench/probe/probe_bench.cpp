// Probe engine against fping, in the same run, on the same loopback targets.
//
//   bench_probe [--hosts 1000,10000] [--seconds 20] [--rounds 2]
//
// For each N: N targets 127.x.y.z (distinct addresses on loopback). First the engine: one thread
// per host (small stacks, as the ping threads have), each sending one echo per second through
// TPing for the given seconds, as a ping thread does: it begins the echo, sleeps until the echo's
// time-out or its next second, whichever is first, while a sink takes the answer, and then
// finishes the echo. The threads start spread over the first second. Then the floor: the same
// threads, waking once a second but sending nothing. Then fping in count mode (-c seconds,
// -p 1000, sends spread over the period with -i 1000/N ms, 32-byte payload like ours, no retries).
//
// CPU is user plus system time: the process's own while every thread runs its cycle (from a
// second after the last thread's start to the first thread's end, so that thread start-up is not
// counted), the child's over its whole run for fping. The ratios are of CPU seconds per second,
// that is per probe. The three take turns for the given rounds, and each ratio is of their sums,
// so that a machine that runs slower for a while weighs on every side alike.
//
// Round trips: the engine's are the time from beginning an echo to its sink taking the answer
// (microseconds, it includes the reply reader's batching); fping's are its own.
// Run as root it moves into a private network namespace (loopback only) and allows ping sockets
// there, so nothing is sent anywhere else. Exit code 77: cannot run here (not root, no fping).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Common/Common.Thread.h"
#include "NetUtil/NetUtil.h"
#include "bench/support/LoopbackNetns.h"

extern char** environ;

using namespace echoplot;
using benchsupport::EnterPrivateLoopback;
using Clock = std::chrono::steady_clock;

namespace {

double CpuSeconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

TIPAddr Target(int i) {
  TIPAddr address;
  TryStrToIPAddr(benchsupport::LoopbackTarget(i), address);
  return address;
}

std::atomic<int> gProbing{0};  // host threads that have not sent their last echo yet

class THostThread : public TThread, TEchoSink {
 public:
  THostThread(int index, int hosts, int seconds, Clock::time_point start, bool wakeOnly)
      : TThread(64 * 1024), FTarget(Target(index)), FSeconds(seconds), FWakeOnly(wakeOnly),
        FStart(start + std::chrono::microseconds(1000000LL * index / hosts)),
        FPing(CreatePing()) {  // made by the creating thread, as a ping thread's provider is
    Rtts.reserve(static_cast<size_t>(seconds));
  }
  ~THostThread() override {
    Terminate();
    WaitFor();
  }
  std::vector<int64_t> Rtts;  // microseconds; read after the thread ended
  int Lost = 0;

 protected:
  void Execute() override {
    for (int k = 0; k < FSeconds && !Terminated(); ++k) {
      SleepUntil(FStart + std::chrono::seconds(k));
      if (FWakeOnly) continue;
      FBegun = Clock::now();
      const TEchoStart begun = FPing->BeginEcho(FTarget, 1000, this);
      if (begun == TEchoStart::Pending)
        SleepUntil(std::min(FBegun + std::chrono::milliseconds(1000), FStart + std::chrono::seconds(k + 1)));
      TEchoAnswer answer;
      const TEchoEnd end = begun == TEchoStart::NotSent ? TEchoEnd::TimedOut : FPing->FinishEcho(answer);
      if (end == TEchoEnd::Handed && answer.Success)
        Rtts.push_back(std::chrono::duration_cast<std::chrono::microseconds>(FAnswered - FBegun).count());
      else if (end == TEchoEnd::Answered && answer.Success)
        Rtts.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - FBegun).count());
      else
        ++Lost;
    }
    if (FWakeOnly) SleepUntil(FStart + std::chrono::seconds(FSeconds));  // as long as the last echo's wait
    --gProbing;
  }

  // On the reply reader's thread; read by this thread after FinishEcho.
  bool EchoAnswered(const TEchoAnswer&) noexcept override {
    FAnswered = Clock::now();
    return true;
  }

 private:
  void SleepUntil(Clock::time_point t) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
      if (left <= 0 || Terminated()) return;
      CancelEvent().WaitFor(left);
    }
  }
  const TIPAddr FTarget;
  const int FSeconds;
  const bool FWakeOnly;  // the floor: wake once a second as the host threads do, and send nothing
  const Clock::time_point FStart;
  const std::unique_ptr<TPing> FPing;
  Clock::time_point FBegun, FAnswered;
};

int64_t Median(std::vector<int64_t>& v) {
  if (v.empty()) return -1;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

struct TResult {
  double Cpu = 0;
  double SteadyCpuPerSecond = 0;  // engine: while every thread probes; fping: over its whole run
  long Lost = 0;
  int64_t P50 = -1;
  bool Ok = false;
};

TResult RunEngine(int hosts, int seconds, bool wakeOnly) {
  TResult r;
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(200);
  std::vector<std::unique_ptr<THostThread>> threads;
  threads.reserve(static_cast<size_t>(hosts));
  gProbing = hosts;
  for (int i = 0; i < hosts; ++i) {
    threads.push_back(std::make_unique<THostThread>(i, hosts, seconds, start, wakeOnly));
    threads.back()->Start();
  }
  // The steady state: from a second after the last thread's start (by then every thread has run a
  // cycle, its stack and the kernel's state for it in place) to just before the first thread's
  // last echo. Read twice only: adding up the times of thousands of threads is itself work.
  std::this_thread::sleep_until(std::max(Clock::now(), start) + std::chrono::seconds(1));
  rusage started;
  getrusage(RUSAGE_SELF, &started);
  const Clock::time_point startedAt = Clock::now();
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds - 1));
  rusage steady{};
  getrusage(RUSAGE_SELF, &steady);
  const Clock::time_point steadyAt = Clock::now();
  const double window = std::chrono::duration<double>(steadyAt - startedAt).count();
  if (gProbing.load() == hosts && window > 0.5)
    r.SteadyCpuPerSecond = (CpuSeconds(steady) - CpuSeconds(started)) / window;
  std::vector<int64_t> all;
  for (auto& t : threads) {
    t->WaitFor();
    r.Lost += t->Lost;
    all.insert(all.end(), t->Rtts.begin(), t->Rtts.end());
  }
  getrusage(RUSAGE_SELF, &after);
  r.Cpu = CpuSeconds(after) - CpuSeconds(before);
  std::fprintf(stderr,
               "%s hosts=%d cpu_s=%.3f starting_threads_cpu_s=%.3f steady_cpu_s_per_s=%.3f "
               "steady_switches_per_s=%.0f/%.0f\n",
               wakeOnly ? "wakes" : "engine", hosts, r.Cpu, CpuSeconds(started) - CpuSeconds(before),
               r.SteadyCpuPerSecond,
               window > 0 ? static_cast<double>(steady.ru_nvcsw - started.ru_nvcsw) / window : 0.0,
               window > 0 ? static_cast<double>(steady.ru_nivcsw - started.ru_nivcsw) / window : 0.0);
  r.P50 = Median(all);
  r.Ok = true;
  return r;
}

std::string ReadAll(int fd) {
  std::string s;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}

TResult RunFping(int hosts, int seconds) {
  TResult r;
  const std::string list = "/tmp/echoplot-bench_probe-" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream f(list);
    for (int i = 0; i < hosts; ++i) f << IPv4ToStr(Target(i)) << '\n';
  }
  char interval[32];
  std::snprintf(interval, sizeof interval, "%.3f", std::max(0.001, 1000.0 / hosts));
  std::vector<std::string> args = {"fping", "-c", std::to_string(seconds), "-p", "1000", "-i", interval,
                                   "-t", "1000", "-r", "0", "-b", "32", "-f", list};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  pid_t pid;
  const Clock::time_point spawnedAt = Clock::now();
  const int spawned = posix_spawnp(&pid, "fping", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return r;
  }
  std::string errText;
  std::thread errReader([&] { errText = ReadAll(err[0]); });
  const std::string outText = ReadAll(out[0]);
  errReader.join();
  close(out[0]);
  close(err[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  std::remove(list.c_str());
  r.Cpu = CpuSeconds(ru);
  const double ran = std::chrono::duration<double>(Clock::now() - spawnedAt).count();
  r.SteadyCpuPerSecond = r.Cpu / ran;
  std::fprintf(stderr, "fping hosts=%d cpu_s=%.3f cpu_s_per_s=%.3f switches_per_s=%.0f/%.0f\n", hosts, r.Cpu,
               r.SteadyCpuPerSecond, static_cast<double>(ru.ru_nvcsw) / ran, static_cast<double>(ru.ru_nivcsw) / ran);
  // Replies: "127.1.0.1 : [0], 40 bytes, 0.041 ms (0.041 avg, 0% loss)"
  std::vector<int64_t> rtts;
  std::istringstream lines(outText);
  for (std::string l; std::getline(lines, l);) {
    const auto b = l.find(" bytes, ");
    if (b == std::string::npos) continue;
    rtts.push_back(static_cast<int64_t>(std::atof(l.c_str() + b + 8) * 1000.0 + 0.5));
  }
  // Summary: "127.1.0.1 : xmt/rcv/%loss = 20/20/0%, ..."
  long targets = 0;
  std::istringstream summary(errText);
  for (std::string l; std::getline(summary, l);) {
    const auto p = l.find("xmt/rcv/%loss = ");
    if (p == std::string::npos) continue;
    long xmt = 0, rcv = 0;
    if (std::sscanf(l.c_str() + p + 16, "%ld/%ld", &xmt, &rcv) == 2) {
      r.Lost += xmt - rcv;
      ++targets;
    }
  }
  r.P50 = Median(rtts);
  r.Ok = targets == hosts;
  if (!r.Ok) std::fprintf(stderr, "fping reported %ld of %d targets: %.300s\n", targets, hosts, errText.c_str());
  return r;
}


}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 10000};
  int seconds = 20;
  int rounds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") {
      seconds = std::atoi(argv[i + 1]);
    } else if (a == "--rounds") {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (a == "--hosts") {
      sizes.clear();
      std::istringstream in(argv[i + 1]);
      for (std::string n; std::getline(in, n, ',');) sizes.push_back(std::atoi(n.c_str()));
    } else {
      std::fprintf(stderr, "usage: bench_probe [--hosts 1000,10000] [--seconds 20] [--rounds 2]\n");
      return 2;
    }
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "bench_probe: needs root (a private network namespace for the loopback targets)\n");
    return 77;
  }
  if (!EnterPrivateLoopback()) {
    std::fprintf(stderr, "bench_probe: cannot set up a private network namespace\n");
    return 77;
  }
  // As the program sets itself up before its ping threads start: descriptors and the futex hash.
  PrepareProcessForManyThreads();
  if (const std::string error = IcmpErrorText(); !error.empty()) {
    std::fprintf(stderr, "bench_probe: %s\n", error.c_str());
    return 77;
  }
  int status = 0;
  for (int hosts : sizes) {
    TResult engine, wakes, fping;
    bool steady = true;  // every engine round had a window in which all its threads probed
    for (int round = 0; round < rounds; ++round) {
      const TResult e = RunEngine(hosts, seconds, false);
      const TResult w = RunEngine(hosts, seconds, true);
      const TResult f = RunFping(hosts, seconds);
      if (!f.Ok) {
        std::fprintf(stderr, "bench_probe: fping did not run (Debian package fping)\n");
        return 77;
      }
      engine.Cpu += e.Cpu;
      engine.SteadyCpuPerSecond += e.SteadyCpuPerSecond;
      wakes.SteadyCpuPerSecond += w.SteadyCpuPerSecond;
      steady = steady && e.SteadyCpuPerSecond > 0 && w.SteadyCpuPerSecond > 0;
      engine.Lost += e.Lost;
      engine.P50 = e.P50;  // of the last round
      fping.Cpu += f.Cpu;
      fping.SteadyCpuPerSecond += f.SteadyCpuPerSecond;
      fping.Lost += f.Lost;
      fping.P50 = f.P50;
    }
    // Per probe: the engine's CPU per second while every thread probes, against fping's per second.
    // The floor: threads that only wake as the host threads do, against the same fping.
    const auto perFping = [&](double cpuPerSecond) {
      return steady && fping.SteadyCpuPerSecond > 0 ? cpuPerSecond / fping.SteadyCpuPerSecond : 0.0;
    };
    std::printf("probe hosts=%d cpu_ratio_vs_fping=%.2f whole_run_ratio=%.2f lost=%ld fping_lost=%ld rtt_p50_us=%lld "
                "fping_rtt_p50_us=%lld wake_floor_ratio=%.2f\n",
                hosts, perFping(engine.SteadyCpuPerSecond),
                fping.Cpu > 0 ? engine.Cpu / fping.Cpu : 0.0, engine.Lost, fping.Lost,
                static_cast<long long>(engine.P50), static_cast<long long>(fping.P50),
                perFping(wakes.SteadyCpuPerSecond));
    std::fflush(stdout);
    if (engine.Lost != 0) status = 1;
  }
  return status;
}
