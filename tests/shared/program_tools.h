// Helpers of the tests that start the real program as a user of its own and drive it from outside: files
// and tasks under /proc, tools run with a bound (optionally in the program's network namespace), waits,
// and the process limit set as that user.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// Bound of a wait for something that must happen: only a hang exceeds it, on a loaded machine too.
constexpr std::chrono::seconds kEndBound{60};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string FindTool(const char* name) {
  for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"}) {
    const std::string path = std::string(folder) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds bound = kEndBound) {
  for (const auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    if (condition()) return true;
  return condition();
}

// Tasks (threads) of the processes whose real user id is `uid`.
inline long TasksOf(uid_t uid) {
  long tasks = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    std::ifstream in(entry.path() / "status");
    long real = -1, threads = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Uid:", 0) == 0) real = std::atol(line.c_str() + 4);
      if (line.rfind("Threads:", 0) == 0) threads = std::atol(line.c_str() + 8);
    }
    if (real == static_cast<long>(uid)) tasks += threads;
  }
  return tasks;
}

// Runs `argv` with `env`, after entering the network namespace of `netnsOf` when it is not 0; returns
// its standard output; `ok` false when it failed or had not ended within kEndBound (it is killed then).
inline std::string RunTool(std::vector<std::string> argv, std::vector<std::string> env, bool& ok, pid_t netnsOf = 0) {
  ok = false;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string ns = "/proc/" + std::to_string(netnsOf) + "/ns/net";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    if (netnsOf != 0) {
      const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(96);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(98);
  }
  ::close(out[1]);
  std::string output;
  const auto end = std::chrono::steady_clock::now() + kEndBound;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buffer[1024];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, static_cast<size_t>(n));
    }
    if (std::chrono::steady_clock::now() > end) {
      ::kill(child, SIGKILL);
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return output;
}

// Sets the soft and hard process limit of `pid` as the user `user`, whose process it is: a root
// without CAP_SYS_RESOURCE (a container) may change only the limits of its own user's processes.
inline bool SetProcessLimitAs(uid_t user, pid_t pid, const rlimit& limit) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(95);
    ::_exit(::prlimit(pid, RLIMIT_NPROC, &limit, nullptr) == 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace test_support
