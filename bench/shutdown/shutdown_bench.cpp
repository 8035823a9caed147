// The end of the real program by SIGTERM on a loaded machine.
//
//   bench_shutdown [--hosts 10000] [--busy 24] [--warmup 20] [--runs 1] [--program path]
//
// The benchmark moves into a private network namespace (loopback only, ping sockets allowed), so
// nothing is sent anywhere else. For each run:
//   1. a fresh data folder whose database holds N hosts 127.x.y.z (distinct loopback addresses);
//   2. the program, offscreen, for the warm-up (every host is probed meanwhile);
//   3. B busy processes (a desktop logging out while the machine is busy), then SIGTERM;
//   4. three figures, in seconds after the signal: when the program says the counters were written
//      (its own clock, from its signal handler), when the database file changed (this process polls
//      its modification time every millisecond), and when the program had ended.
// Prints "shutdown hosts=N busy=B counters_written_s=X db_changed_s=Y ended_s=Z" per run. Exit code
// 77: cannot run here (not root); 1: a run did not complete.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Common/Common.DateTime.h"
#include "Core/Core.Storage.h"
#include "General/General.SQLiteDB.h"
#include "bench/support/LoopbackNetns.h"

using namespace echoplot;
using Clock = std::chrono::steady_clock;

namespace {

// Busy processes, killed on every path (with this process too).
class TBusyLoad {
 public:
  explicit TBusyLoad(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) FPids.push_back(pid);
    }
  }
  ~TBusyLoad() {
    for (pid_t pid : FPids) kill(pid, SIGKILL);
    for (pid_t pid : FPids) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> FPids;
};

timespec Modified(const std::string& file) {
  struct stat info {};
  stat(file.c_str(), &info);
  return info.st_mtim;
}

std::string ProgramPath = ECHOPLOT_PROGRAM;  // --program: another build of the program

bool RunOnce(int hosts, int busy, int warmup) {
  char folder[] = "/tmp/echoplot-bench_shutdown-XXXXXX";
  if (!mkdtemp(folder)) return false;
  const std::string root = folder;
  const std::string data = root + "/data", config = root + "/config", runtime = root + "/runtime";
  std::filesystem::create_directories(data + "/Quorvel/Echoplot");
  std::filesystem::create_directories(config);
  mkdir(runtime.c_str(), 0700);
  const std::string dbPath = data + "/Quorvel/Echoplot/Echoplot.db";
  {
    TEchoplotDB db(dbPath);
    TDBLock lock(db);
    db.BeginTransaction();
    db.Prepare("INSERT INTO HOST (ADDRESS, SORT_ORDER) VALUES (:ADDRESS, :SORT_ORDER)");
    for (int i = 0; i < hosts; ++i) {
      db.BindText("ADDRESS", benchsupport::LoopbackTarget(i));
      db.BindInt("SORT_ORDER", i);
      db.ExecutePrepared();
    }
    db.FinalizeStatement();
    db.Commit();
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen", "HOME=" + root,
                                  "XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + config, "XDG_RUNTIME_DIR=" + runtime};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = ProgramPath;
  char* program = path.data();
  char* argv[] = {program, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t app = -1;
  const int spawned = posix_spawn(&app, program, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return false;
  }
  const auto kill9 = [&] {
    kill(app, SIGKILL);
    waitpid(app, nullptr, 0);
  };
  std::this_thread::sleep_for(std::chrono::seconds(warmup));
  if (waitpid(app, nullptr, WNOHANG) == app) {
    std::fprintf(stderr, "bench_shutdown: the program ended during the warm-up\n");
    return false;
  }

  double written = -1, changed = -1, ended = -1;
  std::string output;
  {
    TBusyLoad load(busy);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the load in force
    const timespec before = Modified(dbPath);
    kill(app, SIGTERM);
    const auto signalled = Clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - signalled).count(); };
    const char* const marker = "the hourly statistics were written ";
    while (seconds() < 120 && (ended < 0 || written < 0)) {
      if (changed < 0) {
        const timespec now = Modified(dbPath);
        if (now.tv_sec != before.tv_sec || now.tv_nsec != before.tv_nsec) changed = seconds();
      }
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, changed < 0 ? 1 : 20) > 0) {
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) output.append(buffer, static_cast<size_t>(n));
        const size_t at = output.find(marker);
        if (written < 0 && at != std::string::npos && output.find('\n', at) != std::string::npos)
          written = std::atof(output.c_str() + at + std::strlen(marker));
      }
      if (ended < 0 && waitpid(app, nullptr, WNOHANG) == app) ended = seconds();
    }
  }
  close(out[0]);
  if (ended < 0) kill9();
  std::printf("shutdown hosts=%d busy=%d counters_written_s=%.3f db_changed_s=%.3f ended_s=%.3f\n", hosts, busy,
              written, changed, ended);
  std::fflush(stdout);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return written >= 0 && ended >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  int hosts = 10000, busy = 3 * static_cast<int>(std::thread::hardware_concurrency()), warmup = 20, runs = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (a == "--program") ProgramPath = argv[i + 1];
    else if (a == "--hosts") hosts = value;
    else if (a == "--busy") busy = value;
    else if (a == "--warmup") warmup = value;
    else if (a == "--runs") runs = value;
    else {
      std::fprintf(stderr, "usage: bench_shutdown [--hosts 10000] [--busy 24] [--warmup 20] [--runs 1] [--program path]\n");
      return 2;
    }
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "bench_shutdown: needs root (a private network namespace for the loopback targets)\n");
    return 77;
  }
  if (!benchsupport::EnterPrivateLoopback()) {
    std::fprintf(stderr, "bench_shutdown: cannot set up a private network namespace\n");
    return 77;
  }
  int status = 0;
  for (int r = 0; r < runs; ++r)
    if (!RunOnce(hosts, busy, warmup)) status = 1;
  return status;
}
