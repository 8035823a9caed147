#pragma once
// What other tools do to a database file of the program's: put its times back, leave it in WAL mode.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace echoplot::test {

// Tools that read a file's times and write both back at a coarser precision, or set the modification
// time to now (touch -m), leaving every byte as it was: the real tool where it is installed, otherwise
// utimensat with the values the tool writes.
enum class TTimesTool {
  Cpio,    // cpio -o -a: both times as whole seconds
  Perl,    // utime with the times of Perl's stat: whole seconds
  Python,  // os.utime(path, (st.st_atime, st.st_mtime)): the times through floats, some 100 ns off
  Node,    // fs.utimesSync(path, st.atime, st.mtime) with fs.statSync's Dates: to the nearest millisecond
  Touch,   // touch -m: the modification time set to the clock's
};

inline const char* TimesToolName(TTimesTool tool) {
  switch (tool) {
    case TTimesTool::Cpio:
      return "cpio";
    case TTimesTool::Perl:
      return "perl";
    case TTimesTool::Python:
      return "python3";
    case TTimesTool::Node:
      return "node";
    case TTimesTool::Touch:
      return "touch";
  }
  return "";
}

inline void PrintTo(TTimesTool tool, std::ostream* out) { *out << TimesToolName(tool); }

inline bool ToolInstalled(const char* program) {
  return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0;
}

// A time as Python gives it (seconds as a float) and takes it back (os.utime rounds a float down to
// whole nanoseconds).
inline struct timespec ThroughFloat(const struct timespec& time) {
  const double seconds = static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
  double whole = 0;
  double nanoseconds = std::floor(std::modf(seconds, &whole) * 1e9);
  if (nanoseconds >= 1e9) {
    nanoseconds -= 1e9;
    whole += 1;
  }
  return {static_cast<time_t>(whole), static_cast<long>(nanoseconds)};
}

// A time as a JavaScript Date holds it: rounded to the nearest millisecond, halves up.
inline struct timespec NearestMillisecond(const struct timespec& time) {
  long milliseconds = (time.tv_nsec + 500000) / 1000000;
  time_t seconds = time.tv_sec;
  if (milliseconds >= 1000) {
    milliseconds -= 1000;
    ++seconds;
  }
  return {seconds, milliseconds * 1000000};
}

// Puts both times of `file` (a path without quotes) back as `tool` does; 0, or the errno or the
// tool's status. `how` says whether the tool itself ran.
inline int PutTimesBack(TTimesTool tool, const std::string& file, std::string* how = nullptr) {
  const char* program = TimesToolName(tool);
  if (ToolInstalled(program)) {
    if (how) *how = program;
    const size_t slash = file.rfind('/');
    const std::string folder = file.substr(0, slash), name = file.substr(slash + 1);
    std::string command;
    switch (tool) {
      case TTimesTool::Cpio:
        command = "cd '" + folder + "' && echo '" + name + "' | cpio -o -a > /dev/null 2>&1";
        break;
      case TTimesTool::Perl:
        command = "perl -e '@s = stat $ARGV[0] or die; utime $s[8], $s[9], $ARGV[0] or die' '" + file + "'";
        break;
      case TTimesTool::Python:
        command = "python3 -c 'import os, sys; st = os.stat(sys.argv[1]); os.utime(sys.argv[1], (st.st_atime, "
                  "st.st_mtime))' '" + file + "'";
        break;
      case TTimesTool::Node:
        command = "node -e 'const fs = require(\"fs\"); const p = process.argv[1]; const st = fs.statSync(p); "
                  "fs.utimesSync(p, st.atime, st.mtime)' '" + file + "'";
        break;
      case TTimesTool::Touch:
        command = "touch -m '" + file + "'";
        break;
    }
    return std::system(command.c_str());
  }
  if (how) *how = std::string("utimensat as ") + program + " (not installed)";
  struct stat now {};
  if (::stat(file.c_str(), &now) != 0) return errno;
  struct timespec times[2] = {now.st_atim, now.st_mtim};
  if (tool == TTimesTool::Touch) times[1] = {0, UTIME_NOW};
  for (struct timespec& t : times) {
    if (tool == TTimesTool::Touch) break;
    if (tool == TTimesTool::Python)
      t = ThroughFloat(t);
    else if (tool == TTimesTool::Node)
      t = NearestMillisecond(t);
    else
      t.tv_nsec = 0;
  }
  return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0 ? 0 : errno;
}

// What LeaveUnmergedWal may run: kWalHosts hosts ("wal-<n>.example") in two commits that grow the file.
inline constexpr int kWalHosts = 40;
inline constexpr const char* kWalHostsSql =
    "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 20) "
    "INSERT INTO HOST (ADDRESS, DISPLAY_NAME) SELECT 'wal-' || I || '.example', hex(randomblob(150)) FROM N; "
    "WITH RECURSIVE N(I) AS (SELECT 21 UNION ALL SELECT I + 1 FROM N WHERE I < 40) "
    "INSERT INTO HOST (ADDRESS, DISPLAY_NAME) SELECT 'wal-' || I || '.example', hex(randomblob(150)) FROM N";

// Another program (a process of its own) sets the database `file` to WAL mode, runs `sql` and is
// killed before it merges its log into the file: the log and the shared-memory file stay beside it.
inline void LeaveUnmergedWal(const std::string& file, const std::string& sql) {
  const pid_t child = ::fork();
  if (child == 0) {
    sqlite3* handle = nullptr;
    sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    const int rc = sqlite3_exec(handle, ("PRAGMA journal_mode = WAL; " + sql).c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) ::_exit(1);
    ::raise(SIGKILL);
    ::_exit(2);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  struct stat log {};
  ASSERT_EQ(::stat((file + "-wal").c_str(), &log), 0);
  ASSERT_GT(log.st_size, 0) << "the writes wait in the log";
  ASSERT_EQ(::access((file + "-shm").c_str(), F_OK), 0);
}

// Another SQLite program (a process of its own) backs the database `file` up into `to`, as a user
// does: the sqlite3 shell's .backup where it is installed, else Python's sqlite3. Like every SQLite
// program it first plays back a journal that it finds hot beside the file. Its exit status; 127 when
// neither is there.
inline int BackupByAnotherProgram(const std::string& file, const std::string& to) {
  const auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  std::string command;
  if (ToolInstalled("sqlite3"))
    command = "sqlite3 " + quoted(file) + " " + quoted(".backup " + to) + " < /dev/null";
  else if (ToolInstalled("python3"))
    command = "python3 -c 'import sqlite3, sys; sqlite3.connect(sys.argv[1]).backup(sqlite3.connect(sys.argv[2]))' " +
              quoted(file) + " " + quoted(to);
  else
    return 127;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace echoplot::test
