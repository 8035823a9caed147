// The window's acts that start something outside the program, tried once the system allows no more
// threads and again once it does: an alert sound and Help > Online Help. The program runs on an Xvfb
// display of the test's own as a user id of its own, in a private network namespace with its hosts on
// that namespace's loopback; once its window is up the test lowers that process's limit to one task
// (prlimit, as root). The act must then neither end nor hang the program, and be told where the user
// asked for it; with the limit lifted, it works; and File > Exit (Ctrl+Q) ends the program with
// status 0. Needs root, Xvfb and xdotool.
//
// A host's status is changed by a blackhole route for its address in the program's namespace (the
// test enters it from a child): its echoes fail at once and it goes offline.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/Core.Storage.h"
#include "General/General.SQLiteDB.h"
#include "shared/private_loopback.h"
#include "shared/program_tools.h"
#include "support/temp_folder.h"

namespace echoplot {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using Clock = std::chrono::steady_clock;


// A short WAV file of a quiet 440 Hz tone (16-bit mono PCM, 8 kHz, 0.1 s).
void WriteWav(const std::string& file) {
  constexpr int kSamples = 800;
  std::string data;
  const auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
  const auto u16 = [&](uint16_t v) { data.push_back(static_cast<char>(v & 0xFF)); data.push_back(static_cast<char>(v >> 8)); };
  data += "RIFF"; u32(36 + kSamples * 2); data += "WAVEfmt "; u32(16); u16(1); u16(1); u32(8000); u32(16000);
  u16(2); u16(16); data += "data"; u32(kSamples * 2);
  for (int i = 0; i < kSamples; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(2000 * std::sin(i * 2 * M_PI * 440 / 8000))));
  std::ofstream(file, std::ios::binary) << data;
}

class ActAtTheThreadLimit : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    for (const pid_t pid : {Program, Server}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  bool German() const { return GetParam(); }

  std::string Xdo(std::vector<std::string> args, bool* ok = nullptr) {
    args.insert(args.begin(), XdoTool);
    bool done = false;
    const std::string output = RunTool(std::move(args), {"DISPLAY=" + Display, "PATH=/usr/bin:/bin"}, done);
    if (ok != nullptr) *ok = done;
    return output;
  }
  std::vector<std::string> VisibleWindows(const std::string& title) {
    bool ok = false;
    std::istringstream lines(Xdo({"search", "--onlyvisible", "--name", "^" + title + "$"}, &ok));
    std::vector<std::string> ids;
    for (std::string id; std::getline(lines, id);)
      if (!id.empty()) ids.push_back(id);
    return ids;
  }
  std::string FindWindow(const std::string& title, const std::string& other = {}) {
    std::string found;
    WaitUntil([&] {
      for (const std::string& id : VisibleWindows(title))
        if (id != other) {
          found = id;
          return true;
        }
      return false;
    });
    return found;
  }
  bool Focus(const std::string& id) {
    return WaitUntil([&] {
      Xdo({"windowfocus", id});
      const std::string focused = Xdo({"getwindowfocus"});
      return focused.substr(0, focused.find('\n')) == id;
    });
  }
  bool Gone(const std::string& id, const std::string& title) {
    return WaitUntil([&] {
      for (const std::string& shown : VisibleWindows(title))
        if (shown == id) return false;
      return true;
    });
  }
  bool Keys(const std::string& window, std::vector<std::string> keys) {
    if (!Focus(window)) return false;
    keys.insert(keys.begin(), {"key", "--delay", "200"});
    bool ok = false;
    Xdo(keys, &ok);
    return ok;
  }
  // Echoes to `address` fail from now on in the program's namespace.
  bool Blackhole(const std::string& address) {
    bool ok = false;
    RunTool({IpTool, "route", "add", "blackhole", address + "/32", "table", "local"}, {"PATH=/usr/bin:/bin"}, ok, Program);
    return ok;
  }
  // Echo replies received in the program's network namespace so far.
  long EchoReplies() {
    std::ifstream in("/proc/" + std::to_string(Program) + "/net/snmp");
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Icmp: ", 0) != 0) continue;
      std::istringstream fields(line.substr(6));
      std::vector<std::string> values;
      for (std::string field; fields >> field;) values.push_back(field);
      if (names.empty()) {
        names = values;
        continue;
      }
      for (size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i] == "InEchoReps") return std::atol(values[i].c_str());
    }
    return -1;
  }
  bool Running() { return ::waitpid(Program, &Status, WNOHANG) == 0; }
  std::string Ended() {
    if (WIFSIGNALED(Status)) return "the program ended by signal " + std::to_string(WTERMSIG(Status)) + ":\n" + ReadFile(Log);
    return "the program ended with status " + std::to_string(WEXITSTATUS(Status)) + ":\n" + ReadFile(Log);
  }

  // Starts Xvfb and the program as `user` with hosts 127.0.0.2 and 127.0.0.3 and `settings` (name,
  // value), and waits for its window; then lowers its process limit to one task. Fails the test (and
  // returns false) when something cannot be set up; skips it where it cannot run.
  ::testing::AssertionResult Start(uid_t user, const std::vector<std::pair<std::string, std::string>>& settings) {
    const std::string builtProgram = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "echoplot";
    const std::string data = Home / "data", runtime = Home / "runtime";
    fs::create_directories(data + "/Quorvel/Echoplot");
    fs::create_directories(Home / "config");
    fs::create_directories(Home / "bin");
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    {
      TEchoplotDB db(data + "/Quorvel/Echoplot/Echoplot.db");
      TDBLock lock(db);
      for (int i = 2; i <= 3; ++i)
        db.Exec("INSERT INTO HOST (ADDRESS, SORT_ORDER) VALUES ('127.0.0." + std::to_string(i) + "', " + std::to_string(i) + ")");
      for (const auto& [name, value] : settings)
        db.Exec("INSERT OR REPLACE INTO SETTING (NAME, VALUE) VALUES ('" + name + "', '" + value + "')");
    }
    const std::string program = Home / "echoplot";
    std::error_code copyError;
    fs::copy_file(builtProgram, program, fs::copy_options::overwrite_existing, copyError);
    if (copyError) return ::testing::AssertionFailure() << "cannot copy the program: " << copyError.message();
    ::chmod(program.c_str(), 0755);
    for (const auto& entry : fs::recursive_directory_iterator(Home.Path())) ::chown(entry.path().c_str(), user, user);
    ::chown(Home.Path().c_str(), user, user);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "no pipe";
    const std::string fd = std::to_string(out[1]);
    std::string number;
    {
      // The X server picks a free display and writes its number.
      std::vector<std::string> argv = {Xvfb, "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
      Server = ::fork();
      if (Server < 0) return ::testing::AssertionFailure() << "no fork";
      if (Server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::fcntl(out[1], F_SETFD, 0);  // kept open across exec
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execve(args[0], args.data(), envp);
        ::_exit(98);
      }
      ::close(out[1]);
      WaitUntil([&] {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) return false;
        char buffer[32];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) return true;
        number.append(buffer, static_cast<size_t>(n));
        return number.find('\n') != std::string::npos;
      });
    }
    ::close(out[0]);
    if (number.find('\n') == std::string::npos) return ::testing::AssertionFailure() << "Xvfb did not start";
    Display = ":" + number.substr(0, number.find('\n'));

    // A folder of the test's own comes first on the path (the browser's launcher is looked for there).
    std::vector<std::string> env = {"PATH=" + (Home / "bin") + ":/usr/bin:/bin", "QT_QPA_PLATFORM=xcb",
                                    "DISPLAY=" + Display, "HOME=" + Home.Path(), "XDG_DATA_HOME=" + data,
                                    "XDG_CONFIG_HOME=" + (Home / "config"), "XDG_RUNTIME_DIR=" + runtime,
                                    German() ? "LANG=de_DE.UTF-8" : "LANG=C.UTF-8",
                                    German() ? "LANGUAGE=de" : "LANGUAGE=en"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    Log = Home / "echoplot.log";
    const int log = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) return ::testing::AssertionFailure() << "no log";
    Program = ::fork();
    if (Program < 0) return ::testing::AssertionFailure() << "no fork";
    if (Program == 0) {
      // System calls only until exec: the parent has threads.
      ::dup2(log, 1);
      ::dup2(log, 2);
      if (const int failed = test_support::EnterPrivateLoopback(); failed != 0) ::_exit(failed);
      if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(95);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // after the change of user, which clears it
      if (::chdir(Home.Path().c_str()) != 0) ::_exit(97);
      ::execve(argv[0], argv, envp.data());
      ::_exit(98);
    }
    ::close(log);
    Window = FindWindow("Echoplot");
    if (Window.empty()) return ::testing::AssertionFailure() << "no window:\n" << ReadFile(Log);
    User = user;
    if (::getrlimit(RLIMIT_NPROC, &OldLimit) != 0) return ::testing::AssertionFailure() << "no limit";  // inherited
    // From now on every new thread of the program's user is refused: it has more than one task.
    if (!SetProcessLimitAs(user, Program, {1, OldLimit.rlim_max}))
      return ::testing::AssertionFailure() << "the limit could not be lowered";
    return ::testing::AssertionSuccess();
  }
  bool LiftLimit() { return SetProcessLimitAs(User, Program, OldLimit); }

  // File > Exit ends the program with status 0.
  void ExitEndsTheProgram() {
    ASSERT_TRUE(Keys(Window, {"ctrl+q"}));
    const auto end = Clock::now() + kEndBound;
    pid_t ended = 0;
    while ((ended = ::waitpid(Program, &Status, WNOHANG)) == 0 && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ended, Program) << "Exit did not end the program within " << kEndBound.count() << " s:\n" << ReadFile(Log);
    Program = -1;
    ASSERT_TRUE(WIFEXITED(Status)) << Ended();
    EXPECT_EQ(WEXITSTATUS(Status), 0) << ReadFile(Log);
  }

  // Skips where the case cannot run; false then.
  bool Usable(uid_t user) {
    if (::geteuid() != 0) return false;
    Xvfb = FindTool("Xvfb");
    XdoTool = FindTool("xdotool");
    IpTool = FindTool("ip");
    const std::string builtProgram = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "echoplot";
    return !Xvfb.empty() && !XdoTool.empty() && !IpTool.empty() && ::access(builtProgram.c_str(), X_OK) == 0 &&
           ::getpwuid(user) == nullptr && TasksOf(user) == 0 && !Home.Path().empty();
  }

  test::TTempFolder Home{"echoplot-act-limit"};
  pid_t Server = -1;
  pid_t Program = -1;
  int Status = 0;
  uid_t User = 0;
  rlimit OldLimit{};
  std::string Xvfb, XdoTool, IpTool, Display, Window, Log;
};

std::string Language(const ::testing::TestParamInfo<bool>& info) { return info.param ? "German" : "English"; }

// The session's first alert sound comes when the system has no room for a thread: it is skipped (its
// file is not even opened) and the program goes on; once the limit is lifted, the next alert sounds
// (its file is read).
TEST_P(ActAtTheThreadLimit, AnAlertSoundIsSkippedThenPlaysOnceTheLimitIsLifted) {
  const uid_t user = 47320 + (German() ? 1 : 0);
  if (!Usable(user)) GTEST_SKIP() << "needs root, Xvfb, xdotool, ip, the built program and a free user id " << user;
  const std::string sound = Home / "beep.wav";
  WriteWav(sound);
  ASSERT_TRUE(Start(user, {{"ALERT_SOUNDS", "1"}, {"ALERT_SOUND_FILE", sound}}));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, sound.c_str(), IN_OPEN), 0);
  const auto opened = [watch] {
    char buffer[4096];
    return ::read(watch, buffer, sizeof buffer) > 0;
  };
  opened();  // what the start read

  // A host's first status is only remembered: both answer a few times before the first change.
  ASSERT_TRUE(WaitUntil([&] { return EchoReplies() >= 8; })) << EchoReplies() << "\n" << ReadFile(Log);

  // The first change: a box of the notification appears, the program lives on.
  // The notification is a window of the program beside the main window.
  const auto changeShown = [&] {
    return WaitUntil([&] {
      bool ok = false;
      const std::string ids = Xdo({"search", "--onlyvisible", "--pid", std::to_string(Program)}, &ok);
      return std::count(ids.begin(), ids.end(), '\n') >= 2 || !Running();
    });
  };
  ASSERT_TRUE(Blackhole("127.0.0.2"));
  ASSERT_TRUE(changeShown()) << "no status change was shown:\n" << ReadFile(Log);
  ASSERT_TRUE(Running()) << Ended();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // a sound that went wrong later
  ASSERT_TRUE(Running()) << Ended();
  EXPECT_FALSE(opened()) << "a sound was started that the system had no room for";

  // The limit lifted, the next change sounds.
  ASSERT_TRUE(LiftLimit());
  opened();
  ASSERT_TRUE(Blackhole("127.0.0.3"));
  EXPECT_TRUE(WaitUntil([&] { return opened() || !Running(); }) && Running())
      << "the sound file was not read after the limit was lifted:\n" << ReadFile(Log);
  ::close(watch);
  ASSERT_TRUE(Running()) << Ended();
  ExitEndsTheProgram();
}

// Help > Online Help (F1) where no program can be started: a box in the program's language says so,
// and stderr too; once the limit is lifted, the browser's launcher is started with the address.
TEST_P(ActAtTheThreadLimit, OnlineHelpIsRefusedInTheProgramsLanguageThenOpens) {
  const uid_t user = 47322 + (German() ? 1 : 0);
  if (!Usable(user)) GTEST_SKIP() << "needs root, Xvfb, xdotool, ip, the built program and a free user id " << user;
  const std::string opened = Home / "opened.txt";
  {
    fs::create_directories(Home / "bin");
    std::ofstream launcher(Home / "bin/xdg-open");
    launcher << "#!/bin/sh\necho \"$@\" >> '" << opened << "'\n";
  }
  ::chmod((Home / "bin/xdg-open").c_str(), 0755);
  ASSERT_TRUE(Start(user, {}));

  const std::string title = German() ? "Online-Hilfe" : "Online Help";
  const std::string refusal =
      German() ? "Echoplot: Die Seite https://www.quorvel.com/echoplot/manual kann nicht geöffnet werden: Das System "
                 "konnte das Programm, das Webseiten anzeigt, nicht starten.\n"
               : "Echoplot: The page https://www.quorvel.com/echoplot/manual cannot be opened: the system could not "
                 "start the program that shows web pages.\n";
  ASSERT_TRUE(Keys(Window, {"F1"}));
  const std::string box = FindWindow(title);
  ASSERT_FALSE(box.empty()) << "no box:\n" << ReadFile(Log);
  EXPECT_NE(ReadFile(Log).find(refusal), std::string::npos) << ReadFile(Log);
  ASSERT_TRUE(Keys(box, {"Return"}));
  ASSERT_TRUE(Gone(box, title));
  EXPECT_FALSE(fs::exists(opened));

  ASSERT_TRUE(LiftLimit());
  ASSERT_TRUE(Keys(Window, {"F1"}));
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(opened) == "https://www.quorvel.com/echoplot/manual\n"; }))
      << ReadFile(opened) << "\n" << ReadFile(Log);
  EXPECT_TRUE(VisibleWindows(title).empty()) << "a box after the limit was lifted";
  ASSERT_TRUE(Running()) << Ended();
  ExitEndsTheProgram();
}

INSTANTIATE_TEST_SUITE_P(Languages, ActAtTheThreadLimit, ::testing::Bool(), Language);

}  // namespace
}  // namespace echoplot
