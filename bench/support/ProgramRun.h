#pragma once
// What the benchmarks that run the real program share: starting it, watching it, and its CPU time.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace benchsupport {

// User plus system time of a process and all its threads, in seconds (-1 when it cannot be read).
inline double ProcessCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {  // fields 14 and 15: utime, stime
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Starts `args` (looked up on PATH) with the environment plus `extraEnv`, stdout and stderr to `out`;
// -1 when it cannot.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int out) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv, envp;
  std::vector<std::string> a = args;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, out, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Sleeps `seconds`; false when the child ended meanwhile (it has then been waited for).
inline bool StillRunningAfter(pid_t pid, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Lets the program `pid` warm up for `warmup` seconds and returns its CPU (cores, all its threads) over
// the next `seconds`; -1 when it ended meanwhile, which `bench` says on stderr with the program's log.
inline double CpuAfterWarmup(pid_t pid, int warmup, int seconds, const char* bench, const std::string& log) {
  if (!StillRunningAfter(pid, warmup)) {
    std::fprintf(stderr, "%s: the program ended during the warm-up (log %s)\n", bench, log.c_str());
    return -1;
  }
  const double cpu0 = ProcessCpu(pid);
  const auto t0 = std::chrono::steady_clock::now();
  if (!StillRunningAfter(pid, seconds)) {
    std::fprintf(stderr, "%s: the program ended while measured (log %s)\n", bench, log.c_str());
    return -1;
  }
  return (ProcessCpu(pid) - cpu0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// SIGTERM, then waits up to a minute; true with `status` set when the child ended, else it is killed.
inline bool Terminate(pid_t pid, int& status) {
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

}  // namespace benchsupport
