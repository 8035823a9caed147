// The real program where the system allows few threads: more hosts than threads left, under the
// user's process limit (RLIMIT_NPROC) or in a pids cgroup. The window must come up and paint, the
// hosts beyond the room stay unmonitored, and SIGTERM must end the program with status 0 and the
// hourly counters of the hosts that ran written. Each case runs the built program offscreen in a
// child process that lowers its own limit (as uid 65534 when run as root: the process limit does not
// hold root; that user runs a copy of the program from the case's own folder, since the build tree
// may lie where it cannot go) in a private network namespace, so its echoes reach only that
// namespace's loopback:
//
//      echoplot (limited) --ICMP echo--> lo (127.0.0.x) of its own network namespace
//
// Without root the limit case runs in this namespace without ICMP (no counters to check), and the
// cgroup case is skipped; so is the cgroup case where no pids controller can be used.
//
// Then the start at every room from 3 to 16 threads, in English and in German: as a user id that
// runs nothing else, so that the limit is the program's room to the thread. The program either
// runs (and SIGTERM ends it with status 0) or ends at once with its own refusal in its language on
// stderr, status 1; where it can still show its refusal in a box, SIGTERM closes that. Never a hang.
// Needs root (a fresh user id).
//
// Last, the window's own jobs once the system allows no more threads: the program runs on an Xvfb
// display of the test's own as a user id of its own, in a private network namespace, and once its
// window is up the test lowers that process's limit to one task (prlimit, as root). File > Import
// Hosts, Export Configuration or Import Configuration, driven by xdotool, must then be refused in the
// program's language (in its box and on stderr) with nothing imported or exported and every host
// monitored as before; with the limit lifted, the same act works; and File > Exit (Ctrl+Q) ends the
// program. Resume Monitoring of a paused host is refused the same way, leaves that host waiting, and
// once the limit is lifted the host is monitored by itself. Needs root, Xvfb and xdotool.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/Core.Storage.h"
#include "General/General.SQLiteDB.h"
#include "support/temp_folder.h"
#include "shared/private_loopback.h"
#include "shared/program_tools.h"

namespace echoplot {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;

// The folder of the pids controller where this process may make a cgroup, or "".
std::string PidsCgroupRoot() {
  if (geteuid() != 0) return {};
  if (fs::exists("/sys/fs/cgroup/pids/cgroup.procs")) return "/sys/fs/cgroup/pids";  // v1
  std::ifstream controllers("/sys/fs/cgroup/cgroup.subtree_control");  // v2, pids enabled for children
  std::string list;
  std::getline(controllers, list);
  return (" " + list + " ").find(" pids ") != std::string::npos ? "/sys/fs/cgroup" : std::string();
}


// Waits up to `bound` for `child` to end; returns it when it did, 0 when it still runs.
pid_t WaitForEnd(pid_t child, int& status, std::chrono::seconds bound) {
  const auto start = Clock::now();
  pid_t ended = 0;
  while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && Clock::now() - start < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ended;
}

bool WriteText(const char* path, const char* text) {  // only system calls: used between fork and exec
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
  ::close(fd);
  return ok;
}

struct TLimitCase {
  const char* Name;
  int Hosts;
  bool Cgroup;       // a pids cgroup with pids.max 200; otherwise RLIMIT_NPROC of 40 more tasks
};

class ThreadLimit : public ::testing::TestWithParam<TLimitCase> {
 protected:
  void TearDown() override {
    if (Child > 0) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, nullptr, 0);
    }
    if (!CgroupDir.empty()) ::rmdir(CgroupDir.c_str());
  }

  pid_t Child = -1;
  std::string CgroupDir;
};

TEST_P(ThreadLimit, TheWindowComesUpAndSigtermEndsItWithTheCountersWritten) {
  const TLimitCase c = GetParam();
  const bool root = geteuid() == 0;
  const std::string builtProgram = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "echoplot";
  if (::access(builtProgram.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built: " << builtProgram;
  std::string cgroupRoot;
  if (c.Cgroup) {
    cgroupRoot = PidsCgroupRoot();
    if (cgroupRoot.empty()) GTEST_SKIP() << "no pids cgroup can be made here (needs root and the pids controller)";
  }

  test::TTempFolder home{"echoplot-thread-limit"};
  ASSERT_FALSE(home.Path().empty());
  const std::string data = home / "data", runtime = home / "runtime";
  fs::create_directories(data + "/Quorvel/Echoplot");
  fs::create_directories(home / "config");
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const std::string dbFile = data + "/Quorvel/Echoplot/Echoplot.db";
  {
    TEchoplotDB db(dbFile);
    TDBLock lock(db);
    db.BeginTransaction();
    for (int i = 0; i < c.Hosts; ++i)
      db.Exec("INSERT INTO HOST (ADDRESS, SORT_ORDER) VALUES ('127.0." + std::to_string(i / 250) + "." +
              std::to_string(1 + i % 250) + "', " + std::to_string(i) + ")");
    db.Commit();
  }
  // The limit case runs as an ordinary user: the data must be theirs, and so must the program. The
  // build tree may sit where that user cannot go (a clone in root's home, mode 700): a copy of the
  // program in the case's own folder is what runs.
  const bool asNobody = root && !c.Cgroup;
  std::string program = builtProgram;
  if (asNobody) {
    program = home / "echoplot";
    std::error_code copyError;
    fs::copy_file(builtProgram, program, fs::copy_options::overwrite_existing, copyError);
    ASSERT_FALSE(copyError) << "cannot copy the program: " << copyError.message();
    ::chmod(program.c_str(), 0755);
  }
  if (asNobody)
    for (const auto& entry : fs::recursive_directory_iterator(home.Path()))
      ::chown(entry.path().c_str(), kNobody, kNobody);
  if (asNobody) ::chown(home.Path().c_str(), kNobody, kNobody);

  // 40 tasks more than the user has now (the "ulimit -S -u 40" for a user with no others).
  const long tasks = TasksOf(asNobody ? kNobody : getuid());
  const rlim_t processLimit = static_cast<rlim_t>(tasks + 40);
  rlimit old{};
  ::getrlimit(RLIMIT_NPROC, &old);
  if (!c.Cgroup && old.rlim_max != RLIM_INFINITY && old.rlim_max < processLimit)
    GTEST_SKIP() << "the hard process limit is below what the case needs";
  if (c.Cgroup) {
    CgroupDir = cgroupRoot + "/echoplot-test-" + std::to_string(getpid());
    ASSERT_EQ(::mkdir(CgroupDir.c_str(), 0755), 0) << std::strerror(errno);
    std::ofstream(CgroupDir + "/pids.max") << "200";
  }
  const std::string procsFile = CgroupDir + "/cgroup.procs";

  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen", "HOME=" + home.Path(),
                                  "XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + (home / "config"),
                                  "XDG_RUNTIME_DIR=" + runtime, "LANG=C.UTF-8"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const std::string log = home / "echoplot.log";
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);

  Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // System calls only until exec: the parent has threads.
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (root) {
      // A network namespace of its own with loopback up and ping sockets allowed.
      if (const int failed = test_support::EnterPrivateLoopback(); failed != 0) ::_exit(failed);
    }
    if (c.Cgroup) {
      if (!WriteText(procsFile.c_str(), "0")) ::_exit(94);  // "0": the writing process
    } else {
      if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(95);
      const rlimit limit{processLimit, old.rlim_max};
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(96);
    }
    if (::chdir(home.Path().c_str()) != 0) ::_exit(97);
    ::execve(argv[0], argv, envp.data());
    ::_exit(98);
  }
  ::close(out);

  // Long enough for the window to paint and the hosts to be probed a few times.
  int status = 0;
  const auto started = Clock::now();
  while (Clock::now() - started < std::chrono::seconds(5)) {
    const pid_t ended = ::waitpid(Child, &status, WNOHANG);
    ASSERT_EQ(ended, 0) << "the program ended early with status " << status << ":\n" << ReadFile(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // A frozen window never reads the signal: it would still run after a minute. How fast the end is
  // belongs to the benchmarks; here it must come, on a busy machine too.
  ::kill(Child, SIGTERM);
  const pid_t ended = WaitForEnd(Child, status, kEndBound);
  ASSERT_EQ(ended, Child) << "SIGTERM did not end the program within " << kEndBound.count() << " s:\n" << ReadFile(log);
  Child = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(log);

  if (!root) return;  // no ICMP without a namespace of our own
  TEchoplotDB db(dbFile);
  TDBLock lock(db);
  TStatementScope statement(db);
  db.Prepare("SELECT COUNT(DISTINCT HOST_ID) AS HOSTS, COALESCE(SUM(SUCCESS_COUNT), 0) AS SUCCESSES FROM PING_STATS_HOURLY");
  ASSERT_TRUE(db.Step());
  const int hosts = db.GetInt("HOSTS");
  EXPECT_GT(hosts, 0) << "the hosts that ran have their counters written";
  EXPECT_LT(hosts, c.Hosts) << "the limit leaves room for fewer threads than hosts";
  EXPECT_GE(db.GetInt("SUCCESSES"), hosts) << "every host that ran answered";
  db.FinalizeStatement();
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadLimit,
                         ::testing::Values(TLimitCase{"ProcessLimit", 60, false}, TLimitCase{"PidsCgroup", 300, true}),
                         [](const ::testing::TestParamInfo<TLimitCase>& info) { return info.param.Name; });

// ---- the start at every room -----------------------------------------------------------------------

struct TRoomCase {
  int Room;     // RLIMIT_NPROC of a user id that runs nothing else: the program's threads, all told
  bool German;  // LANG de_DE.UTF-8 and LANGUAGE de; otherwise C.UTF-8 and en
};

void PrintTo(const TRoomCase& c, std::ostream* os) { *os << (c.German ? "German, " : "English, ") << c.Room << " threads"; }

std::string RoomCaseName(const ::testing::TestParamInfo<TRoomCase>& info) {
  return std::string(info.param.German ? "German" : "English") + "Room" + std::to_string(info.param.Room);
}

class StartNearTheThreadLimit : public ::testing::TestWithParam<TRoomCase> {
 protected:
  void TearDown() override {
    if (Child > 0) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, nullptr, 0);
    }
  }

  pid_t Child = -1;
};

TEST_P(StartNearTheThreadLimit, RunsOrEndsAtOnceWithItsRefusalAndSigtermEndsIt) {
  const TRoomCase c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as a user id of its own";
  const std::string builtProgram = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "echoplot";
  if (::access(builtProgram.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built: " << builtProgram;
  // A user id of its own per case (the cases may run side by side), known to no one and running nothing.
  const uid_t user = 47000 + c.Room + (c.German ? 100 : 0);
  if (::getpwuid(user) != nullptr || TasksOf(user) != 0) GTEST_SKIP() << "user id " << user << " is in use";

  test::TTempFolder home{"echoplot-room"};
  ASSERT_FALSE(home.Path().empty());
  const std::string data = home / "data", runtime = home / "runtime";
  fs::create_directories(data);
  fs::create_directories(home / "config");
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const std::string program = home / "echoplot";
  std::error_code copyError;
  fs::copy_file(builtProgram, program, fs::copy_options::overwrite_existing, copyError);
  ASSERT_FALSE(copyError) << "cannot copy the program: " << copyError.message();
  ::chmod(program.c_str(), 0755);
  for (const auto& entry : fs::recursive_directory_iterator(home.Path())) ::chown(entry.path().c_str(), user, user);
  ::chown(home.Path().c_str(), user, user);
  // Made by the program once it has its threads, its language and its database lock; the window follows.
  const std::string dbFile = data + "/Quorvel/Echoplot/Echoplot.db";

  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen", "HOME=" + home.Path(),
                                  "XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + (home / "config"),
                                  "XDG_RUNTIME_DIR=" + runtime,
                                  c.German ? "LANG=de_DE.UTF-8" : "LANG=C.UTF-8",
                                  c.German ? "LANGUAGE=de" : "LANGUAGE=en"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const std::string log = home / "echoplot.log";
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  const rlimit limit{static_cast<rlim_t>(c.Room), static_cast<rlim_t>(c.Room)};

  Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // System calls only until exec: the parent has threads.
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(90);  // no traffic leaves, though none is asked for
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(95);
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(96);
    if (::chdir(home.Path().c_str()) != 0) ::_exit(97);
    ::execve(argv[0], argv, envp.data());
    ::_exit(98);
  }
  ::close(out);

  const std::string refusal = c.German ? "Echoplot: Echoplot kann nicht starten: Das System erlaubt keine weiteren Threads.\n"
                                       : "Echoplot: Echoplot cannot start: the system allows no more threads.\n";
  // Until it has ended, said why it cannot start, or has run a while with its database.
  int status = 0;
  pid_t ended = 0;
  bool refused = false, running = false;
  const auto started = Clock::now();
  auto databaseSeen = Clock::time_point::max();
  while (Clock::now() - started < kEndBound) {
    ended = ::waitpid(Child, &status, WNOHANG);
    ASSERT_GE(ended, 0);
    refused = ReadFile(log).find(refusal) != std::string::npos;
    if (ended != 0 || refused) break;
    if (databaseSeen == Clock::time_point::max() && fs::exists(dbFile)) databaseSeen = Clock::now();
    if (Clock::now() - databaseSeen > std::chrono::seconds(5)) {
      running = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ended != 0 || refused || running)
      << "in " << kEndBound.count() << " s the program neither refused to start nor got to its database:\n"
      << ReadFile(log);
  if (ended == 0) {
    // A refusal in a box waits for the user; a running program for its end. SIGTERM ends both.
    ::kill(Child, SIGTERM);
    ended = WaitForEnd(Child, status, kEndBound);
    ASSERT_EQ(ended, Child) << "SIGTERM did not end the program within " << kEndBound.count() << " s:\n"
                            << ReadFile(log);
  }
  Child = -1;
  const std::string said = ReadFile(log);
  refused = said.find(refusal) != std::string::npos;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ":\n" << said;
  EXPECT_EQ(WEXITSTATUS(status), refused ? 1 : 0) << said;
  // No refusal in another language or in the words of a library.
  EXPECT_EQ(said.find("TEvent"), std::string::npos) << said;
  EXPECT_EQ(said.find(c.German ? "cannot start" : "kann nicht starten"), std::string::npos) << said;
  // The smallest room leaves not even the threads the program makes before its window.
  if (c.Room == 3) {
    EXPECT_TRUE(refused) << said;
  }
}

std::vector<TRoomCase> RoomCases() {
  std::vector<TRoomCase> cases;
  for (const bool german : {false, true})
    for (int room = 3; room <= 16; ++room) cases.push_back({room, german});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rooms, StartNearTheThreadLimit, ::testing::ValuesIn(RoomCases()), RoomCaseName);

// ---- the window's jobs at the limit ------------------------------------------------------------------

// HOST rows of a database file, read without writing; -1 when it cannot be read (yet).
int HostRows(const std::string& file) {
  sqlite3* db = nullptr;
  int rows = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM HOST", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      rows = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

enum TJobAct { jaImportHosts, jaExportConfiguration, jaImportConfiguration, jaResume };

// Ping threads the process `pid` runs now (they name themselves).
int PingThreads(pid_t pid) {
  int threads = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    if (ReadFile((task.path() / "comm").string()) == "echoplot-ping\n") ++threads;
  return threads;
}

struct TJobCase {
  TJobAct Act;
  bool German;
};

void PrintTo(const TJobCase& c, std::ostream* os) { *os << c.Act << (c.German ? ", German" : ", English"); }

std::string JobCaseName(const ::testing::TestParamInfo<TJobCase>& info) {
  static const char* const kActs[] = {"ImportHosts", "ExportConfiguration", "ImportConfiguration", "Resume"};
  return std::string(kActs[info.param.Act]) + (info.param.German ? "German" : "English");
}

class JobAtTheThreadLimit : public ::testing::TestWithParam<TJobCase> {
 protected:
  void TearDown() override {
    for (const pid_t pid : {Program, Server}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // xdotool on the test's display; its output, `ok` whether it succeeded in time.
  std::string Xdo(std::vector<std::string> args, bool* ok = nullptr) {
    args.insert(args.begin(), XdoTool);
    bool done = false;
    const std::string output = RunTool(std::move(args), {"DISPLAY=" + Display, "PATH=/usr/bin:/bin"}, done);
    if (ok != nullptr) *ok = done;
    return output;
  }
  // The first visible window named exactly `title` that is not `other`, within kEndBound; "" when none.
  std::string FindWindow(const std::string& title, const std::string& other = {}) {
    std::string found;
    WaitUntil([&] {
      bool ok = false;
      const std::string ids = Xdo({"search", "--onlyvisible", "--name", "^" + title + "$"}, &ok);
      std::istringstream lines(ids);
      for (std::string id; std::getline(lines, id);)
        if (!id.empty() && id != other) {
          found = id;
          return true;
        }
      return false;
    });
    return found;
  }
  // Gives `id` the keyboard focus and waits until the server says that it has it.
  bool Focus(const std::string& id) {
    return WaitUntil([&] {
      Xdo({"windowfocus", id});
      const std::string focused = Xdo({"getwindowfocus"});
      return focused.substr(0, focused.find('\n')) == id;
    });
  }
  // Waits until the window `id`, named `title`, shows no more.
  bool Gone(const std::string& id, const std::string& title) {
    return WaitUntil([&] {
      bool ok = false;
      const std::string ids = Xdo({"search", "--onlyvisible", "--name", "^" + title + "$"}, &ok);
      return ("\n" + ids).find("\n" + id + "\n") == std::string::npos;
    });
  }
  bool Keys(const std::string& window, std::vector<std::string> keys) {
    if (!Focus(window)) return false;
    keys.insert(keys.begin(), {"key", "--delay", "200"});
    bool ok = false;
    Xdo(keys, &ok);
    return ok;
  }
  // Opens the act's file dialog from the File menu, names `file` in it and confirms what follows.
  ::testing::AssertionResult RunAct(const TJobCase& c, const std::string& file) {
    static const char* const kEnglish[] = {"i", "e", "c"};
    static const char* const kGerman[] = {"i", "k", "o"};
    if (!Keys(Window, {c.German ? "alt+d" : "alt+f", (c.German ? kGerman : kEnglish)[c.Act]}))
      return ::testing::AssertionFailure() << "the File menu could not be used";
    const std::string dialog = FindWindow(ActTitle(c));
    if (dialog.empty()) return ::testing::AssertionFailure() << "no file dialog \"" << ActTitle(c) << "\" opened";
    if (!Focus(dialog)) return ::testing::AssertionFailure() << "the file dialog took no focus";
    bool ok = false;
    Xdo({"type", "--delay", "5", file}, &ok);
    if (!ok || !Keys(dialog, {"Return"})) return ::testing::AssertionFailure() << "the file name could not be typed";
    // The box that follows has the dialog's title.
    if (!Gone(dialog, ActTitle(c))) return ::testing::AssertionFailure() << "the file dialog stays";
    if (c.Act == jaImportConfiguration) {
      // "This will replace the current configuration ... Continue?": Yes is the default button.
      const std::string title = c.German ? "Importieren" : "Import";
      const std::string question = FindWindow(title);
      if (question.empty() || !Keys(question, {"Return"}) || !Gone(question, title))
        return ::testing::AssertionFailure() << "no question";
    }
    return ::testing::AssertionSuccess();
  }
  // Resume Monitoring from the table's menu for the host in its first row.
  ::testing::AssertionResult ResumeFirstRow(bool german) {
    if (!Focus(Window)) return ::testing::AssertionFailure() << "the window took no focus";
    bool ok = false;
    Xdo({"mousemove", "--window", Window, "60", "158", "click", "1", "sleep", "0.3", "click", "3"}, &ok);
    if (!ok) return ::testing::AssertionFailure() << "the table's menu could not be opened";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Xdo({"key", german ? "f" : "r"}, &ok);  // "Überwachung &fortsetzen", "&Resume Monitoring"
    if (!ok) return ::testing::AssertionFailure() << "the menu item could not be chosen";
    return ::testing::AssertionSuccess();
  }
  static std::string ActTitle(const TJobCase& c) {
    static const char* const kEnglish[] = {"Import Hosts", "Export Configuration", "Import Configuration",
                                           "Resume Monitoring"};
    static const char* const kGerman[] = {"Hosts importieren", "Konfiguration exportieren", "Konfiguration importieren",
                                          "Überwachung fortsetzen"};
    return (c.German ? kGerman : kEnglish)[c.Act];
  }
  // The program's refusal as it writes it to stderr too.
  static std::string Refusal(const TJobCase& c) {
    static const char* const kEnglish[] = {
        "The hosts cannot be imported: the system allows no more threads. No host was added.",
        "The configuration cannot be exported: the system allows no more threads. Nothing was exported.",
        "The configuration cannot be imported: the system allows no more threads. Nothing was changed.",
        "1 host(s) cannot be monitored now: the system allows no more threads. They will be monitored as soon as "
        "the system allows."};
    static const char* const kGerman[] = {
        "Die Hosts können nicht importiert werden: Das System erlaubt keine weiteren Threads. Es wurde kein Host "
        "hinzugefügt.",
        "Die Konfiguration kann nicht exportiert werden: Das System erlaubt keine weiteren Threads. Es wurde nichts "
        "exportiert.",
        "Die Konfiguration kann nicht importiert werden: Das System erlaubt keine weiteren Threads. Es wurde nichts "
        "geändert.",
        "1 Host(s) können jetzt nicht überwacht werden: Das System erlaubt keine weiteren Threads. Die Hosts werden "
        "überwacht, sobald das System es erlaubt."};
    return std::string("Echoplot: ") + (c.German ? kGerman : kEnglish)[c.Act] + "\n";
  }

  pid_t Server = -1;
  pid_t Program = -1;
  std::string XdoTool;
  std::string Display;
  std::string Window;
};

TEST_P(JobAtTheThreadLimit, IsRefusedInTheProgramsLanguageThenWorksAndExitEndsTheProgram) {
  const TJobCase c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as a user id of its own and lower its limit";
  const std::string builtProgram = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "echoplot";
  if (::access(builtProgram.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built: " << builtProgram;
  const std::string xvfb = FindTool("Xvfb");
  XdoTool = FindTool("xdotool");
  if (xvfb.empty() || XdoTool.empty()) GTEST_SKIP() << "needs Xvfb and xdotool";
  const uid_t user = 47300 + static_cast<uid_t>(c.Act) * 2 + (c.German ? 1 : 0);
  if (::getpwuid(user) != nullptr || TasksOf(user) != 0) GTEST_SKIP() << "user id " << user << " is in use";

  test::TTempFolder home{"echoplot-job-limit"};
  ASSERT_FALSE(home.Path().empty());
  const std::string data = home / "data", runtime = home / "runtime";
  fs::create_directories(data + "/Quorvel/Echoplot");
  fs::create_directories(home / "config");
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const std::string dbFile = data + "/Quorvel/Echoplot/Echoplot.db";
  const auto writeHosts = [](const std::string& file, int third, int count) {
    TEchoplotDB db(file);
    TDBLock lock(db);
    for (int i = 1; i <= count; ++i)
      db.Exec("INSERT INTO HOST (ADDRESS, SORT_ORDER) VALUES ('127.0." + std::to_string(third) + "." +
              std::to_string(i) + "', " + std::to_string(i) + ")");
  };
  writeHosts(dbFile, 0, 5);
  if (c.Act == jaResume) {
    TEchoplotDB db(dbFile);
    TDBLock lock(db);
    db.Exec("UPDATE HOST SET PAUSED = 1 WHERE SORT_ORDER = 1");  // the first row
  }
  const int monitored = c.Act == jaResume ? 4 : 5;
  const std::string hostsFile = home / "hosts.txt";
  {
    std::ofstream out(hostsFile);
    for (int i = 1; i <= 10; ++i) out << "127.0.1." << i << "\n";
  }
  const std::string configFile = home / "config.db";
  writeHosts(configFile, 2, 3);
  const std::string exportFile = home / "export.db";
  const std::string program = home / "echoplot";
  std::error_code copyError;
  fs::copy_file(builtProgram, program, fs::copy_options::overwrite_existing, copyError);
  ASSERT_FALSE(copyError) << "cannot copy the program: " << copyError.message();
  ::chmod(program.c_str(), 0755);
  for (const auto& entry : fs::recursive_directory_iterator(home.Path())) ::chown(entry.path().c_str(), user, user);
  ::chown(home.Path().c_str(), user, user);

  // The X server picks a free display and writes its number.
  {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const std::string fd = std::to_string(out[1]);
    std::vector<std::string> argv = {xvfb, "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    Server = ::fork();
    ASSERT_GE(Server, 0);
    if (Server == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::fcntl(out[1], F_SETFD, 0);  // kept open across exec
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execve(args[0], args.data(), envp);
      ::_exit(98);
    }
    ::close(out[1]);
    std::string number;
    WaitUntil([&] {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) return false;
      char buffer[32];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) return true;
      number.append(buffer, static_cast<size_t>(n));
      return number.find('\n') != std::string::npos;
    });
    ::close(out[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not report its display";
    Display = ":" + number.substr(0, number.find('\n'));
  }

  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "DISPLAY=" + Display,
                                  "HOME=" + home.Path(), "XDG_DATA_HOME=" + data,
                                  "XDG_CONFIG_HOME=" + (home / "config"), "XDG_RUNTIME_DIR=" + runtime,
                                  c.German ? "LANG=de_DE.UTF-8" : "LANG=C.UTF-8",
                                  c.German ? "LANGUAGE=de" : "LANGUAGE=en"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const std::string log = home / "echoplot.log";
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  Program = ::fork();
  ASSERT_GE(Program, 0);
  if (Program == 0) {
    // System calls only until exec: the parent has threads.
    ::dup2(out, 1);
    ::dup2(out, 2);
    // Its echoes reach only its own loopback.
    if (const int failed = test_support::EnterPrivateLoopback(); failed != 0) ::_exit(failed);
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(95);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // after the change of user, which clears it
    if (::chdir(home.Path().c_str()) != 0) ::_exit(97);
    ::execve(argv[0], argv, envp.data());
    ::_exit(98);
  }
  ::close(out);

  Window = FindWindow("Echoplot");
  ASSERT_FALSE(Window.empty()) << "no window:\n" << ReadFile(log);
  ASSERT_TRUE(WaitUntil([&] { return PingThreads(Program) == monitored; }))
      << PingThreads(Program) << " ping threads:\n" << ReadFile(log);

  // From now on every new thread of the program's user is refused: it has more than one task.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &old), 0);  // the program's own, inherited
  ASSERT_TRUE(SetProcessLimitAs(user, Program, {1, old.rlim_max}));
  const std::string target = c.Act == jaImportHosts ? hostsFile : c.Act == jaExportConfiguration ? exportFile : configFile;
  if (c.Act == jaResume)
    ASSERT_TRUE(ResumeFirstRow(c.German)) << ReadFile(log);
  else
    ASSERT_TRUE(RunAct(c, target)) << ReadFile(log);
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(log).find(Refusal(c)) != std::string::npos; }))
      << "no refusal in the program's language:\n" << ReadFile(log);
  // The refusal's box, titled with the act, is closed as a user would.
  const std::string box = FindWindow(ActTitle(c));
  ASSERT_FALSE(box.empty()) << "no box:\n" << ReadFile(log);
  ASSERT_TRUE(Keys(box, {"Return"}));
  ASSERT_TRUE(Gone(box, ActTitle(c))) << "the box stays:\n" << ReadFile(log);
  EXPECT_EQ(HostRows(dbFile), 5) << "nothing imported";
  EXPECT_FALSE(fs::exists(exportFile)) << "nothing exported";
  // A refusal stops no monitoring: the hosts that ran run on (a resumed host waits for room).
  EXPECT_EQ(PingThreads(Program), monitored) << ReadFile(log);

  // The limit lifted: the same act works.
  ASSERT_TRUE(SetProcessLimitAs(user, Program, old));
  if (c.Act == jaResume) {
    // Nothing more to do: the host that waits is monitored by itself, well within a minute.
    EXPECT_TRUE(WaitUntil([&] { return PingThreads(Program) == 5; }, std::chrono::seconds(40)))
        << PingThreads(Program) << " ping threads:\n" << ReadFile(log);
  } else {
  ASSERT_TRUE(RunAct(c, target)) << "the act does nothing after a refusal:\n" << ReadFile(log);
  switch (c.Act) {
    case jaImportHosts:
      EXPECT_TRUE(WaitUntil([&] { return HostRows(dbFile) == 15; })) << ReadFile(log);
      break;
    case jaExportConfiguration:
      EXPECT_TRUE(WaitUntil([&] { return HostRows(exportFile) == 5; })) << ReadFile(log);
      break;
    case jaImportConfiguration:
      EXPECT_TRUE(WaitUntil([&] { return HostRows(dbFile) == 3; })) << ReadFile(log);
      break;
    case jaResume:
      break;
  }
  if (c.Act != jaExportConfiguration) {  // an export that worked says nothing
    const std::string title = c.Act == jaImportHosts ? ActTitle(c) : c.German ? "Importieren" : "Import";
    const std::string result = FindWindow(title);
    ASSERT_FALSE(result.empty()) << "no result box:\n" << ReadFile(log);
    ASSERT_TRUE(Keys(result, {"Return"}));
    ASSERT_TRUE(Gone(result, title)) << "the result box stays:\n" << ReadFile(log);
  }
  }

  // File > Exit ends the program.
  ASSERT_TRUE(Keys(Window, {"ctrl+q"}));
  int status = 0;
  const pid_t ended = WaitForEnd(Program, status, kEndBound);
  ASSERT_EQ(ended, Program) << "Exit did not end the program within " << kEndBound.count() << " s:\n" << ReadFile(log);
  Program = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(log);
}

INSTANTIATE_TEST_SUITE_P(Acts, JobAtTheThreadLimit,
                         ::testing::Values(TJobCase{jaImportHosts, false}, TJobCase{jaImportHosts, true},
                                           TJobCase{jaExportConfiguration, false},
                                           TJobCase{jaExportConfiguration, true},
                                           TJobCase{jaImportConfiguration, false},
                                           TJobCase{jaImportConfiguration, true}, TJobCase{jaResume, false},
                                           TJobCase{jaResume, true}),
                         JobCaseName);

}  // namespace
}  // namespace echoplot
