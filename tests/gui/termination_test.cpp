// test-timeout: 900
// The end of the program by a signal (SIGTERM, SIGINT, or SIGHUP when its terminal closes). A desktop
// that logs out sends SIGTERM and SIGKILL a few seconds later, so the hour's counters must be on disk
// first, whatever the window is doing.
//
// 1. In this process: the termination save writes the counters while the user-interface thread never
//    returns to its event loop, and while a bulk add holds the database inside its transaction.
// 2. The built program, offscreen, with its hosts on loopback addresses of a private network
//    namespace, while busy processes of the test's own load every processor three times over:
//
//      echoplot --ICMP echo--> lo (127.x.y.z) of its own network namespace
//
//    - SIGTERM with 2,000 hosts running: the program says when the counters were written; the test
//      then kills it at once (SIGKILL, as the desktop would later) and finds every host's counters.
//    - SIGHUP ends it as SIGTERM does: status 0, counters written.
//    - SIGTERM during an import of 10,000 hosts (File > Import Hosts... driven by xdotool on an Xvfb
//      display of its own), once the import is starting the new hosts' threads: counters written,
//      then SIGKILL.
//    How long after the signal the counters were written is printed (and recorded as a test property),
//    not checked: what must happen is that they are on disk when the program says so, and that it says
//    so at all; how fast belongs to bench/shutdown.
//    Skipped without root (the private namespace), the built program, Xvfb or xdotool.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QStandardPaths>
#include <QString>

#include <sqlite3.h>

#include "Core/Core.HostManager.h"
#include "Core/Core.Storage.h"
#include "GUI/GUI.BackgroundJob.h"
#include "GUI/GUI.Main.h"
#include "General/General.SQLiteDB.h"
#include "Platform/TerminationSignals.h"
#include "shared/foreign_database.h"
#include "shared/other_tools.h"
#include "shared/private_loopback.h"
#include "support/host_rig.h"
#include "support/temp_folder.h"

namespace echoplot {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct TCounts {
  int Hosts = 0;    // hosts with a row
  int Samples = 0;  // all samples
};

TCounts CountersIn(TSQLiteDBEx& db) {
  TDBLock lock(db);
  TStatementScope statement(db);
  db.Prepare("SELECT COUNT(DISTINCT HOST_ID) AS HOSTS, COALESCE(SUM(SAMPLE_COUNT), 0) AS SAMPLES FROM PING_STATS_HOURLY");
  TCounts counts;
  if (db.Step()) {
    counts.Hosts = db.GetInt("HOSTS");
    counts.Samples = db.GetInt("SAMPLES");
  }
  db.FinalizeStatement();
  return counts;
}

// Waits on the calling thread, which never runs the event loop meanwhile.
template <typename Condition>
bool WaitHere(Condition condition, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// ---- in this process --------------------------------------------------------------------------

class TerminationSave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallTerminationHandler());
    for (int i = 1; i <= 3; ++i) {
      const THost* host = Rig.Manager->AddHost("192.0.2." + std::to_string(i), "");
      for (int r = 0; r < 5; ++r) Rig.Manager->AddResult(host->ID, TPingResult(10, true, 64));
    }
    SetTerminationSave([this] { SaveAtTermination(*Rig.Manager); });
  }
  void TearDown() override { SetTerminationSave({}); }  // waits for a save that still runs

  test::THostRig Rig;
};

// A bulk add (a host import) that waits inside its transaction, holding the database, until it is
// cancelled.
class TAddInTransaction final : public TBackgroundJob {
 public:
  TAddInTransaction(THostManager& manager, std::vector<THostEntry> entries)
      : FManager(manager), FEntries(std::move(entries)) {}
  ~TAddInTransaction() override { Stop(); }
  std::atomic<bool> Writing{false};
  TAddHostsResult Result;  // valid once Finished

 private:
  void Run() override {
    try {
      Result = FManager.AddHosts(FEntries, [this](int64_t done, int64_t) {
        if (done == 0) {
          Writing = true;
          while (!FCancel.load()) std::this_thread::sleep_for(1ms);
        }
        return !FCancel.load();
      });
    } catch (const std::exception&) {
    }
  }
  THostManager& FManager;
  std::vector<THostEntry> FEntries;
};

// One signal per process: the save runs once.
TEST_F(TerminationSave, NeedsNeitherTheEventLoopNorAnImportToGiveWayFirst) {
  TAddInTransaction job(*Rig.Manager, {{"198.51.100.1", ""}, {"198.51.100.2", ""}});
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(WaitHere([&] { return job.Writing.load(); }, 30s));
  std::raise(SIGTERM);
  // This thread stands for a user-interface thread that does not get back to its event loop (a
  // refresh of thousands of hosts on a loaded machine): only the save can act. It asks every job to
  // stop; the add rolls back and lets go of the database.
  const bool finished = WaitHere([&] { return job.Finished(); }, 30s);
  EXPECT_TRUE(finished) << "the save did not cancel the import that held the database";
  if (!finished) job.Cancel();  // lets the test end
  job.Wait();
  EXPECT_TRUE(WaitHere([&] { return CountersIn(*Rig.Db).Samples == 15; }, 30s)) << "the counters were not written";
  EXPECT_EQ(CountersIn(*Rig.Db).Hosts, 3);
  EXPECT_EQ(TerminationSignal(), SIGTERM);
  EXPECT_TRUE(job.Result.Cancelled);
  TDBLock lock(*Rig.Db);
  TStatementScope statement(*Rig.Db);
  Rig.Db->Prepare("SELECT COUNT(*) AS N FROM HOST");
  ASSERT_TRUE(Rig.Db->Step());
  EXPECT_EQ(Rig.Db->GetInt("N"), 3) << "the cancelled add left nothing";
  Rig.Db->FinalizeStatement();
}

// ---- the built program ------------------------------------------------------------------------

// Busy processes of the test's own, `count` of them, killed on every path (also when the test process
// dies: the kernel kills them with it).
class TBusyLoad {
 public:
  explicit TBusyLoad(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) FPids.push_back(pid);
    }
  }
  ~TBusyLoad() {
    for (pid_t pid : FPids) ::kill(pid, SIGKILL);
    for (pid_t pid : FPids) ::waitpid(pid, nullptr, 0);
  }
  size_t Count() const { return FPids.size(); }
  TBusyLoad(const TBusyLoad&) = delete;
  TBusyLoad& operator=(const TBusyLoad&) = delete;

 private:
  std::vector<pid_t> FPids;
};

// A child process with its output (stdout and stderr) on a pipe; killed and reaped unless it ended.
class TChild {
 public:
  TChild() = default;
  ~TChild() { Kill(); }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // Starts `argv` with `env`; with `privateNetwork`, in a network namespace of its own whose loopback
  // is up and allows ping sockets (root only); with the `ignored` signals ignored, as nohup and a
  // shell's background job start a program, and the `blocked` ones blocked, as a parent that leaks
  // its signal mask starts it.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool privateNetwork,
             const std::string& folder, const std::vector<int>& ignored = {}, const std::vector<int>& blocked = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> a = argv, e = env;
    std::vector<char*> args, envp;
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      // System calls only until exec: the parent has threads.
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (privateNetwork) {
        if (const int failed = test_support::EnterPrivateLoopback(); failed != 0) ::_exit(failed);
      }
      // The termination signals start as the case says, not as the test was started: a background job
      // of a shell has SIGINT ignored, and the program keeps an ignore it inherits.
      for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        struct sigaction disposition {};
        disposition.sa_handler = std::find(ignored.begin(), ignored.end(), sig) != ignored.end() ? SIG_IGN : SIG_DFL;
        if (::sigaction(sig, &disposition, nullptr) != 0) ::_exit(96);
      }
      for (const int sig : ignored) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        if (::sigaction(sig, &ignore, nullptr) != 0) ::_exit(96);
      }
      sigset_t mask;
      sigemptyset(&mask);
      for (const int sig : blocked) sigaddset(&mask, sig);
      if (::sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) ::_exit(95);
      if (::chdir(folder.c_str()) != 0) ::_exit(97);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(98);
    }
    ::close(out[1]);
    FOut = out[0];
    return FPid > 0;
  }

  // Reads the output until a line matches `pattern` or `limit` has passed; true when one did.
  bool WaitForLine(const std::regex& pattern, std::chrono::seconds limit, std::smatch* match = nullptr) {
    const auto end = Clock::now() + limit;
    for (bool first = true;; first = false) {
      size_t lineEnd;
      while ((lineEnd = FPending.find('\n')) != std::string::npos) {
        const std::string line = FPending.substr(0, lineEnd);
        FPending.erase(0, lineEnd + 1);
        FOutput += line + "\n";
        std::smatch found;
        if (std::regex_search(line, found, pattern)) {
          if (match != nullptr) {
            FLastLine = line;
            std::regex_search(FLastLine, *match, pattern);
          }
          return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if ((left <= 0 && !first) || FOut < 0) return false;
      pollfd p{FOut, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 200))) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(FOut, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(FOut);
        FOut = -1;
      } else {
        FPending.append(buffer, static_cast<size_t>(n));
      }
    }
  }

  // Waits for the end; false when it did not come within `limit`. `status` is waitpid's.
  bool WaitForEnd(std::chrono::seconds limit, int& status) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        return true;
      }
      std::smatch ignored;
      WaitForLine(std::regex("a^"), 0s);  // keeps the pipe drained
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool Running() { return FPid > 0 && ::waitpid(FPid, nullptr, WNOHANG) == 0; }
  pid_t Pid() const { return FPid; }
  void Signal(int sig) {
    if (FPid > 0) ::kill(FPid, sig);
  }
  void Kill() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
      FPid = -1;
    }
    if (FOut >= 0) {
      ::close(FOut);
      FOut = -1;
    }
  }
  std::string Output() {
    WaitForLine(std::regex("a^"), 0s);
    return FOutput + FPending;
  }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  std::string FPending;   // read, not yet a whole line
  std::string FOutput;    // whole lines read
  std::string FLastLine;  // the line the last match refers to
};

std::string LoopbackAddress(int i) {
  return "127." + std::to_string(1 + i / 62500) + "." + std::to_string((i / 250) % 250) + "." +
         std::to_string(1 + i % 250);
}

class ProgramTermination : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    Program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "echoplot";
    if (::access(Program.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built: " << Program;
    ASSERT_FALSE(Home.Path().empty());
    fs::create_directories(Home / "data/Quorvel/Echoplot");
    fs::create_directories(Home / "config");
    fs::create_directories(Home / "runtime");
    fs::permissions(Home / "runtime", fs::perms::owner_all);
    DbFile = Home / "data/Quorvel/Echoplot/Echoplot.db";
  }

  void WriteHosts(int count) {
    TEchoplotDB db(DbFile);
    TDBLock lock(db);
    db.BeginTransaction();
    for (int i = 0; i < count; ++i)
      db.Exec("INSERT INTO HOST (ADDRESS, SORT_ORDER) VALUES ('" + LoopbackAddress(i) + "', " + std::to_string(i) + ")");
    db.Commit();
  }

  std::vector<std::string> Environment(const std::string& platform, const std::string& display = {}) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=" + platform, "HOME=" + Home.Path(),
                                    "XDG_DATA_HOME=" + (Home / "data"), "XDG_CONFIG_HOME=" + (Home / "config"),
                                    "XDG_RUNTIME_DIR=" + (Home / "runtime"), "LANG=C.UTF-8", "LANGUAGE=en"};
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
  }

  // Waits until the program runs a thread per host (on a loaded machine the start may take long),
  // then `seconds` more: every host has been probed a few times, its counters are in memory.
  void LetTheHostsRun(TChild& program, int hosts, std::chrono::seconds seconds) {
    // The program has threads of its own besides the hosts' (about 15), so the count reaches `hosts`
    // while the last hosts' threads are still to start, and on a loaded machine they may start late:
    // every host runs once the count has reached `hosts` and has not grown for a second.
    const auto started = Clock::now() + 180s;
    int most = -1;
    auto grown = Clock::now();
    for (;;) {
      const int threads = ThreadsOf(program.Pid());
      if (threads > most) {
        most = threads;
        grown = Clock::now();
      } else if (most >= hosts && Clock::now() - grown >= 1s) {
        break;
      }
      ASSERT_TRUE(program.Running()) << "the program ended early:\n" << program.Output();
      ASSERT_LT(Clock::now(), started) << "the hosts' threads did not start:\n" << program.Output();
      std::this_thread::sleep_for(100ms);
    }
    const auto end = Clock::now() + seconds;
    while (Clock::now() < end) {
      ASSERT_TRUE(program.Running()) << "the program ended early:\n" << program.Output();
      std::this_thread::sleep_for(100ms);
    }
  }

  // After `signal` (named as the program's last line names it): the program ends by itself with
  // status 0, says when it wrote the counters, and every host's counters are on disk.
  void ExpectEndedInOrder(TChild& program, const char* signal, int hosts) {
    int status = 0;
    ASSERT_TRUE(program.WaitForEnd(60s, status)) << program.Output();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << program.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << program.Output();
    EXPECT_TRUE(std::regex_search(program.Output(), SavedLine(signal))) << program.Output();
    TEchoplotDB db(DbFile);
    const TCounts counts = CountersIn(db);
    EXPECT_EQ(counts.Hosts, hosts);
    EXPECT_GE(counts.Samples, hosts * 2);
  }

  // The change counter of the database's header: every commit of the program's moves it.
  std::string ChangeCounter() const {
    std::ifstream in(DbFile, std::ios::binary);
    char header[28] = {};
    in.read(header, sizeof header);
    return std::string(header + 24, 4);
  }

  // Waits for the program's next minute's write to commit; none may fail meanwhile.
  void WaitForTheMinutesWrite(TChild& program, const std::string& counterBefore) {
    const auto end = Clock::now() + 150s;
    while (ChangeCounter() == counterBefore) {
      ASSERT_TRUE(program.Running()) << "the program ended early:\n" << program.Output();
      ASSERT_EQ(program.Output().find("maintenance failed"), std::string::npos) << program.Output();
      ASSERT_LT(Clock::now(), end) << "no minute's write:\n" << program.Output();
      std::this_thread::sleep_for(250ms);
    }
  }

  // A signal set of /proc/<pid>/status ("SigIgn:", "SigCgt:", "SigBlk:"), one bit per signal.
  static uint64_t SignalSetOf(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()), nullptr, 16);
    return 0;
  }
  static constexpr uint64_t Bit(int sig) { return uint64_t{1} << (sig - 1); }

  static int ThreadsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return 0;
  }

  // The line the program writes once the counters are on disk, for `signalName`; its figure (seconds
  // after the signal) goes to `seconds`.
  static std::regex SavedLine(const std::string& signalName) {
    return std::regex("Echoplot: " + signalName + ": the hourly statistics were written ([0-9.]+) s after the signal");
  }

  void Report(const char* what, double programSeconds, double testSeconds) {
    std::printf("%s: counters written %.3f s after the signal (the program's clock), seen by the test after %.3f s\n",
                what, programSeconds, testSeconds);
    RecordProperty("counters_written_after_s", std::to_string(programSeconds));
  }

  test::TTempFolder Home{"echoplot-termination"};
  std::string Program;
  std::string DbFile;
};

TEST_F(ProgramTermination, SigtermWithManyHostsWritesTheCountersBeforeAnythingElse) {
  constexpr int kHosts = 2000;
  WriteHosts(kHosts);
  TChild program;
  ASSERT_TRUE(program.Start({Program}, Environment("offscreen"), true, Home.Path()));
  LetTheHostsRun(program, kHosts, 10s);
  TBusyLoad load(3 * static_cast<int>(std::thread::hardware_concurrency()));
  std::this_thread::sleep_for(1s);  // the load in force

  program.Signal(SIGTERM);
  const auto signalled = Clock::now();
  std::smatch saved;
  ASSERT_TRUE(program.WaitForLine(SavedLine("SIGTERM"), 120s, &saved)) << program.Output();
  const double seen = std::chrono::duration<double>(Clock::now() - signalled).count();
  // What the desktop does a few seconds after SIGTERM: whatever is not on disk now is lost.
  program.Kill();
  const double written = std::stod(saved[1].str());
  Report("SIGTERM, 2,000 hosts", written, seen);

  TEchoplotDB db(DbFile);
  const TCounts counts = CountersIn(db);
  EXPECT_EQ(counts.Hosts, kHosts) << "every host's counters are on disk before the threads are stopped\n"
                                  << program.Output();
  EXPECT_GE(counts.Samples, kHosts * 3) << "each host ran for 10 s";
}

TEST_F(ProgramTermination, SighupEndsTheProgramAsSigtermDoes) {
  WriteHosts(20);
  TChild program;
  ASSERT_TRUE(program.Start({Program}, Environment("offscreen"), true, Home.Path()));
  LetTheHostsRun(program, 20, 4s);
  program.Signal(SIGHUP);  // the terminal it was started from has closed
  ExpectEndedInOrder(program, "SIGHUP", 20);
}

// Started by nohup (SIGHUP ignored) as a background job of a shell (SIGINT ignored): both stay ignored,
// so closing the terminal or its Ctrl+C leaves the program running; SIGTERM still ends it in order.
// (Without the ignore, SIGHUP ends it: SighupEndsTheProgramAsSigtermDoes.)
TEST_F(ProgramTermination, SignalsIgnoredAtStartStayIgnoredAndSigtermStillEndsIt) {
  WriteHosts(20);
  TChild program;
  ASSERT_TRUE(program.Start({Program}, Environment("offscreen"), true, Home.Path(), {SIGHUP, SIGINT}));
  LetTheHostsRun(program, 20, 4s);
  // The program has set up its handlers by now (its hosts run): what the kernel holds for it.
  const uint64_t ignoredSet = SignalSetOf(program.Pid(), "SigIgn:");
  const uint64_t caughtSet = SignalSetOf(program.Pid(), "SigCgt:");
  EXPECT_EQ(ignoredSet & (Bit(SIGHUP) | Bit(SIGINT)), Bit(SIGHUP) | Bit(SIGINT)) << std::hex << ignoredSet;
  EXPECT_EQ(caughtSet & (Bit(SIGHUP) | Bit(SIGINT) | Bit(SIGTERM)), Bit(SIGTERM)) << std::hex << caughtSet;

  program.Signal(SIGHUP);
  program.Signal(SIGINT);
  // What a handler would have done (write the counters and end) takes a fraction of this here.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(program.Running()) << "ended by an ignored signal:\n" << program.Output();
  EXPECT_FALSE(std::regex_search(program.Output(), SavedLine("SIG(HUP|INT)"))) << program.Output();

  program.Signal(SIGTERM);
  ExpectEndedInOrder(program, "SIGTERM", 20);
}

// Started by a parent that blocked the three signals and exec'd with its mask (some supervisors and
// language runtimes do): the program lets through those it handles, so SIGTERM ends it in order
// instead of staying pending until the SIGKILL that follows a logout.
TEST_F(ProgramTermination, SignalsBlockedAtStartAreLetThroughAndSigtermEndsIt) {
  WriteHosts(20);
  TChild program;
  ASSERT_TRUE(program.Start({Program}, Environment("offscreen"), true, Home.Path(), {}, {SIGTERM, SIGINT, SIGHUP}));
  LetTheHostsRun(program, 20, 4s);
  // The main thread's mask, where the event loop runs.
  const uint64_t blockedSet = SignalSetOf(program.Pid(), "SigBlk:");
  EXPECT_EQ(blockedSet & (Bit(SIGTERM) | Bit(SIGINT) | Bit(SIGHUP)), 0u) << std::hex << blockedSet;

  program.Signal(SIGTERM);
  ExpectEndedInOrder(program, "SIGTERM", 20);
}

// Changes that leave every byte of the database as the program wrote it, made while it runs and before
// its minute's write: the same mode set again, chown to its own owner, mode 600 and back, the access
// time touched, an extended attribute, a hard link made and removed, a rename away and back. None is
// a replacement: the minute's write goes through, and SIGTERM ends the program in order with the
// counters on disk. (About a minute: the program writes once a minute.)
TEST_F(ProgramTermination, ChangesThatKeepTheDatabasesBytesStopNoWrite) {
  WriteHosts(20);
  TChild program;
  ASSERT_TRUE(program.Start({Program}, Environment("offscreen"), true, Home.Path()));
  LetTheHostsRun(program, 20, 2s);
  const std::string before = ChangeCounter();
  const char* file = DbFile.c_str();
  struct stat info {};
  ASSERT_EQ(::stat(file, &info), 0);
  EXPECT_EQ(::chmod(file, info.st_mode & 07777), 0);
  EXPECT_EQ(::chown(file, info.st_uid, info.st_gid), 0);
  EXPECT_EQ(::chmod(file, 0600), 0);
  EXPECT_EQ(::chmod(file, info.st_mode & 07777), 0);
  const struct timespec accessed[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  EXPECT_EQ(::utimensat(AT_FDCWD, file, accessed, 0), 0);
  if (::setxattr(file, "user.echoplot.test", "1", 1, 0) != 0)
    std::printf("No extended attribute: %s\n", std::strerror(errno));
  const std::string hard = DbFile + ".hard", away = DbFile + ".away";
  EXPECT_EQ(::link(file, hard.c_str()), 0);
  EXPECT_EQ(::unlink(hard.c_str()), 0);
  EXPECT_EQ(std::rename(file, away.c_str()), 0);
  EXPECT_EQ(std::rename(away.c_str(), file), 0);

  // The minute's write commits: the header's change counter moves.
  WaitForTheMinutesWrite(program, before);
  program.Signal(SIGTERM);
  ExpectEndedInOrder(program, "SIGTERM", 20);
  EXPECT_EQ(program.Output().find("replaced"), std::string::npos) << program.Output();
  EXPECT_EQ(program.Output().find("could not be written"), std::string::npos) << program.Output();
}

// The database as the program left it, however its times or its length beyond the pages its header
// counts say otherwise: a tool that reads the database's times and writes both back at a coarser
// precision while the program runs, before its minute's write (a nightly cpio -a backup, a Perl,
// Python or Node script), or sets its modification time to now (touch -m); a file longer than its
// pages from the start (a backup restored with cp over a longer file). Every byte of the program's
// stays, so the minute's write goes through, and SIGTERM ends the program in order with the counters
// on disk. (About a minute each: the program writes once a minute.)
struct TKeptFile {
  const char* Name;
  bool Appended;          // 4,096 zero bytes appended before the start; else Tool runs while it runs
  test::TTimesTool Tool;
};
void PrintTo(const TKeptFile& c, std::ostream* out) { *out << c.Name; }
class ProgramTimesPutBack : public ProgramTermination, public ::testing::WithParamInterface<TKeptFile> {};

TEST_P(ProgramTimesPutBack, StopNoWrite) {
  const TKeptFile& c = GetParam();
  WriteHosts(20);
  if (c.Appended) {
    std::ofstream out(DbFile, std::ios::binary | std::ios::app);
    out << std::string(4096, '\0');
  }
  TChild program;
  ASSERT_TRUE(program.Start({Program}, Environment("offscreen"), true, Home.Path()));
  LetTheHostsRun(program, 20, 2s);
  const std::string before = ChangeCounter();
  if (!c.Appended) {
    struct stat first {}, now {};
    ASSERT_EQ(::stat(DbFile.c_str(), &first), 0);
    if (c.Tool == test::TTimesTool::Touch) std::this_thread::sleep_for(50ms);  // a later tick of the clock
    std::string how;
    ASSERT_EQ(test::PutTimesBack(c.Tool, DbFile, &how), 0) << how;
    ASSERT_EQ(::stat(DbFile.c_str(), &now), 0);
    std::printf("%s: the modification time moved by %lld ns\n", how.c_str(),
                static_cast<long long>((int64_t{now.st_mtim.tv_sec} - first.st_mtim.tv_sec) * 1000000000 +
                                       (now.st_mtim.tv_nsec - first.st_mtim.tv_nsec)));
    ASSERT_EQ(ChangeCounter(), before) << "the program wrote meanwhile: the times put back were not its own";
  }

  WaitForTheMinutesWrite(program, before);
  program.Signal(SIGTERM);
  ExpectEndedInOrder(program, "SIGTERM", 20);
  EXPECT_EQ(program.Output().find("replaced"), std::string::npos) << program.Output();
  EXPECT_EQ(program.Output().find("could not be written"), std::string::npos) << program.Output();
}

INSTANTIATE_TEST_SUITE_P(ProgramTermination, ProgramTimesPutBack,
                         ::testing::Values(TKeptFile{"Cpio", false, test::TTimesTool::Cpio},
                                           TKeptFile{"Perl", false, test::TTimesTool::Perl},
                                           TKeptFile{"Python", false, test::TTimesTool::Python},
                                           TKeptFile{"Node", false, test::TTimesTool::Node},
                                           TKeptFile{"TouchM", false, test::TTimesTool::Touch},
                                           TKeptFile{"LongerThanItsPages", true, test::TTimesTool::Cpio}),
                         [](const ::testing::TestParamInfo<TKeptFile>& info) { return std::string(info.param.Name); });

// What the program promises of a backup copied in while it writes (README): the copy's own bytes as
// put, and beyond its end at most one page of the program's (4 KiB at a page's offset; the rest of a
// file that grew by it reads as zeros). Empty when so, else what differs.
std::string NotAsPut(const std::string& now, const std::string& placed) {
  constexpr size_t kPage = 4096;
  if (now.size() < placed.size()) return "cut to " + std::to_string(now.size()) + " bytes";
  if (now.compare(0, placed.size(), placed) != 0) return "the copy's own bytes were written into";
  int pages = 0;
  for (size_t at = placed.size() / kPage * kPage; at < now.size(); at += kPage) {
    const size_t from = std::max(at, placed.size()), to = std::min(at + kPage, now.size());
    if (now.find_first_not_of('\0', from) < to) ++pages;
  }
  if (pages > 1) return std::to_string(pages) + " pages of the program's beyond the copy";
  return {};
}

// A backup restored with a real cp while the program writes its minute's counters (2,000 hosts with a
// week of history: the first write of an hour puts a row into a page of each index per host, some
// thousands of pages, which SQLite spills before it commits): cp cuts the file and writes the backup
// into it, and the cut lands among the program's page writes (cp is started by the first of them).
// The program refuses the copy and says so; the copy keeps its own bytes as put, and gets at most the
// one page that SQLite was writing at the instant cp cut the file, past the copy's end. Repeated, each
// time from a start on the file with its history. (About a minute each: the program writes once a
// minute.)
TEST_F(ProgramTermination, ABackupCopiedInDuringTheMinutesWriteStaysAsPut) {
  constexpr int kHosts = 2000;
  constexpr int kRuns = 3;
  WriteHosts(kHosts);
  const std::string backup = Home / "backup.db";
  fs::copy_file(DbFile, backup);  // the hosts without their history: far smaller than the file
  const std::string placed = test::FileBytes(backup);
  {
    TEchoplotDB db(DbFile);
    TDBLock lock(db);
    db.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 168) "
            "INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT) SELECT HOST.ID, "
            "strftime('%Y-%m-%d %H:00:00', 'now', 'localtime', '-' || N.I || ' hours'), 60 FROM HOST, N");
  }
  const std::string withHistory = Home / "history.db";
  fs::copy_file(DbFile, withHistory);
  const std::string journal = DbFile + "-journal";
  const std::string cp = QStandardPaths::findExecutable(QStringLiteral("cp")).toStdString();
  ASSERT_FALSE(cp.empty());
  int paged = 0;
  for (int run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    fs::copy_file(withHistory, DbFile, fs::copy_options::overwrite_existing);
    TChild program;
    ASSERT_TRUE(program.Start({Program}, Environment("offscreen"), true, Home.Path()));
    LetTheHostsRun(program, kHosts, 2s);
    if (HasFatalFailure()) return;
    // cp, started and waiting: its exec follows the first write into the file at once.
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t copier = ::fork();
    if (copier == 0) {
      char byte;
      if (::read(go[0], &byte, 1) != 1) ::_exit(99);
      ::execl(cp.c_str(), "cp", backup.c_str(), DbFile.c_str(), static_cast<char*>(nullptr));
      ::_exit(98);
    }
    ASSERT_GT(copier, 0);
    ::close(go[0]);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, fs::path(DbFile).parent_path().c_str(), IN_CREATE | IN_MODIFY), 0);
    bool journalMade = false, started = false;
    for (const auto end = Clock::now() + 120s; !started && Clock::now() < end;) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n && !started;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if ((event->mask & IN_CREATE) && name == fs::path(journal).filename()) journalMade = true;
        if ((event->mask & IN_MODIFY) && journalMade && name == fs::path(DbFile).filename())
          started = ::write(go[1], "g", 1) == 1;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    ::close(watch);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(copier, &status, 0), copier);
    ASSERT_TRUE(started) << "no minute's write:\n" << program.Output();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "cp: status " << status;
    // The minute's write ends (its journal goes) and the program looks at the file once more.
    for (const auto end = Clock::now() + 30s; fs::exists(journal) && Clock::now() < end;)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(1s);
    const std::string during = test::FileBytes(DbFile);
    EXPECT_EQ(NotAsPut(during, placed), "") << during.size() << " bytes for " << placed.size();
    if (during.size() > placed.size()) ++paged;
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForEnd(60s, status)) << program.Output();
    EXPECT_NE(program.Output().find("replaced"), std::string::npos) << "refused without a word\n" << program.Output();
    EXPECT_TRUE(test::FileBytes(DbFile) == during) << "the copy was written into at the end\n" << program.Output();
    EXPECT_FALSE(fs::exists(journal)) << "a journal beside the copy";
  }
  std::printf("%d of %d runs: a page of the program's past the copy's end\n", paged, kRuns);
}

// A database that another program left in WAL mode, its writes still in the log (it was killed): the
// start merges the log before it looks at the file, so the merge is no replacement. The window starts
// with the other program's hosts too, and SIGTERM ends it in order with every host's counters on disk.
TEST_F(ProgramTermination, ADatabaseLeftInWalModeByAKilledProgramStartsWithItsWrites) {
  WriteHosts(20);
  // Two commits that grow the file: the log holds new versions of the header's page.
  std::string sql;
  for (int half = 0; half < 2; ++half) {
    sql += "INSERT INTO HOST (ADDRESS, DISPLAY_NAME, SORT_ORDER) VALUES ";
    for (int i = 20 + 10 * half; i < 30 + 10 * half; ++i)
      sql += std::string(i % 10 == 0 ? "" : ", ") + "('" + LoopbackAddress(i) + "', hex(randomblob(200)), " +
             std::to_string(i) + ")";
    sql += "; ";
  }
  test::LeaveUnmergedWal(DbFile, sql);
  if (HasFatalFailure()) return;

  TChild program;
  ASSERT_TRUE(program.Start({Program}, Environment("offscreen"), true, Home.Path()));
  LetTheHostsRun(program, 40, 3s);
  program.Signal(SIGTERM);
  ExpectEndedInOrder(program, "SIGTERM", 40);
  EXPECT_EQ(program.Output().find("replaced"), std::string::npos) << program.Output();
  EXPECT_FALSE(fs::exists(DbFile + "-wal")) << "merged";
}

// Runs xdotool with `args` on `display`; its output.
std::string XdoTool(const std::string& display, const std::vector<std::string>& args, int& status) {
  TChild tool;
  std::vector<std::string> argv = {QStandardPaths::findExecutable(QStringLiteral("xdotool")).toStdString()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!tool.Start(argv, {"DISPLAY=" + display, "PATH=/usr/bin:/bin"}, false, "/")) {
    status = -1;
    return {};
  }
  if (!tool.WaitForEnd(60s, status)) status = -1;
  return tool.Output();
}

// Gives window `id` the keyboard focus and waits until the X server says that it has it: keys sent
// before go to whichever window had it, and a window is found visible before its program gives it the
// focus. (windowfocus --sync asks about the parents of the focused window, and fails when a window
// that held the focus a moment ago has gone.)
bool FocusWindow(const std::string& display, const std::string& id) {
  for (const auto end = Clock::now() + 60s; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
    int status = 0;
    XdoTool(display, {"windowfocus", id}, status);
    const std::string focused = XdoTool(display, {"getwindowfocus"}, status);
    if (status == 0 && focused.substr(0, focused.find('\n')) == id) return true;
  }
  return false;
}

// The visible windows named `name` exactly, or those of process `pid` when `name` is empty. xdotool
// walks the window tree, and a window that goes meanwhile (Qt makes and drops windows while a menu or
// a dialog opens) fails its walk with "BadWindow": such a search finds nothing this time.
std::vector<std::string> VisibleWindows(const std::string& display, const std::string& name, pid_t pid = 0) {
  std::vector<std::string> args = {"search", "--onlyvisible"};
  if (name.empty())
    args.insert(args.end(), {"--pid", std::to_string(pid)});
  else
    args.insert(args.end(), {"--name", "^" + name + "$"});
  int status = 0;
  const std::string out = XdoTool(display, args, status);
  std::vector<std::string> ids;
  if (status != 0) return ids;
  std::istringstream lines(out);
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

// Waits until a window named `name` is mapped; its id, or "" when none came within the bound.
std::string WaitForWindow(const std::string& display, const std::string& name) {
  std::string found;
  WaitHere(
      [&] {
        const std::vector<std::string> ids = VisibleWindows(display, name);
        if (!ids.empty()) found = ids.front();
        return !found.empty();
      },
      120s);
  return found;
}

TEST_F(ProgramTermination, ASignalDuringAHostImportWritesTheCountersBeforeTheImportIsTakenBack) {
  const std::string xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb")).toStdString();
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  constexpr int kHosts = 300;
  constexpr int kImported = 10000;
  WriteHosts(kHosts);
  const std::string importFile = Home / "hosts.txt";
  {
    std::ofstream out(importFile);
    for (int i = kHosts; i < kHosts + kImported; ++i) out << LoopbackAddress(i) << "\n";
  }

  // The X server picks a free display and writes its number to its output.
  TChild server;
  ASSERT_TRUE(server.Start({xvfb, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                           {"PATH=/usr/bin:/bin"}, false, "/"));
  std::smatch number;
  ASSERT_TRUE(server.WaitForLine(std::regex("^([0-9]+)$"), 30s, &number)) << server.Output();
  const std::string display = ":" + number[1].str();

  TChild program;
  ASSERT_TRUE(program.Start({Program}, Environment("xcb", display), true, Home.Path()));
  const std::string id = WaitForWindow(display, "Echoplot");
  ASSERT_FALSE(id.empty()) << "no window:\n" << program.Output();
  LetTheHostsRun(program, kHosts, 5s);

  TBusyLoad load(3 * static_cast<int>(std::thread::hardware_concurrency()));
  // File > Import Hosts...: each key once the window it goes to is mapped and has the focus.
  ASSERT_TRUE(FocusWindow(display, id)) << program.Output();
  int status = 0;
  XdoTool(display, {"key", "alt+f"}, status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(WaitHere([&] { return VisibleWindows(display, "", program.Pid()).size() > 1; }, 120s))
      << "the File menu did not open:\n" << program.Output();
  XdoTool(display, {"key", "i"}, status);
  ASSERT_EQ(status, 0);
  const std::string dialog = WaitForWindow(display, "Import Hosts");
  ASSERT_FALSE(dialog.empty()) << "no Import Hosts dialog:\n" << program.Output();
  ASSERT_TRUE(FocusWindow(display, dialog)) << program.Output();
  XdoTool(display, {"type", "--delay", "5", importFile}, status);
  ASSERT_EQ(status, 0);
  XdoTool(display, {"key", "Return"}, status);
  ASSERT_EQ(status, 0);
  // The signal comes once the import has written its rows and starts the hosts' threads, the longest
  // part of it, and the one a cancel has to take back.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(DbFile.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(reader, 10000);
  const auto hostRows = [reader] {
    sqlite3_stmt* statement = nullptr;
    int rows = -1;
    if (sqlite3_prepare_v2(reader, "SELECT COUNT(*) FROM HOST", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      rows = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return rows;
  };
  // Beside the test's own busy processes and whatever else loads the machine: only a stuck import fails this.
  const bool written = WaitHere([&] { return hostRows() == kHosts + kImported; }, 180s);
  sqlite3_close(reader);
  ASSERT_TRUE(written) << "the import did not write its hosts:\n" << program.Output();

  program.Signal(SIGTERM);
  const auto signalled = Clock::now();
  std::smatch saved;
  ASSERT_TRUE(program.WaitForLine(SavedLine("SIGTERM"), 120s, &saved)) << program.Output();
  const double seen = std::chrono::duration<double>(Clock::now() - signalled).count();
  program.Kill();
  const double savedAfter = std::stod(saved[1].str());
  Report("SIGTERM during a host import", savedAfter, seen);

  TEchoplotDB db(DbFile);
  TDBLock lock(db);
  TStatementScope statement(db);
  db.Prepare("SELECT COUNT(DISTINCT S.HOST_ID) AS HOSTS FROM PING_STATS_HOURLY S JOIN HOST H ON H.ID = S.HOST_ID "
             "WHERE H.SORT_ORDER < :RUNNING");
  db.BindInt("RUNNING", kHosts);
  ASSERT_TRUE(db.Step());
  EXPECT_EQ(db.GetInt("HOSTS"), kHosts) << "the counters of the hosts that ran are on disk";
  db.FinalizeStatement();
}

}  // namespace
}  // namespace echoplot
