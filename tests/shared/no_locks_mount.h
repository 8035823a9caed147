// A folder on a file system that refuses every file lock with ENOLCK, as an NFS mount without its
// lock service does: the test file system tests/fixtures/no_locks_fs (FUSE) mounted over an empty
// folder, and unmounted again at the end. Where it cannot be had (the file system was not built, no
// /dev/fuse, mounting is not allowed here), Unavailable() says why, for the test to skip with.
// POSIX only, so that every test folder can use it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace test_support {

class TNoLocksMount {
 public:
  // Mounts the file system over `mountPoint`, an empty folder, keeping its files in `backing`,
  // another one; both exist and neither may be removed before this object is gone.
  TNoLocksMount(const std::string& backing, const std::string& mountPoint) : FMountPoint(mountPoint) {
    namespace fs = std::filesystem;
    const fs::path fixture = fs::read_symlink("/proc/self/exe").parent_path() / "no_locks_fs";
    if (::access(fixture.c_str(), X_OK) != 0) {
      FUnavailable = "the test file system was not built (libfuse3-dev was missing when the build was configured)";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      FUnavailable = "/dev/fuse is not available here";
      return;
    }
    // Its messages go to a file beside the backing folder, to say why a mount failed.
    FLog = backing + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, FLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = fixture.string(), from = backing, onto = mountPoint;
    char* argv[] = {program.data(), from.data(), onto.data(), nullptr};
    const int spawned = ::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      FPid = -1;
      FUnavailable = "the test file system could not be started";
      return;
    }
    // Generous, for a loaded machine; it is over as soon as the mount is there or has failed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Mounted()) {
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        FUnavailable = "mounting a FUSE file system is not allowed here: " + LogText();
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        Stop();
        FUnavailable = "the test file system was not mounted within 60 s: " + LogText();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  ~TNoLocksMount() { Stop(); }
  TNoLocksMount(const TNoLocksMount&) = delete;
  TNoLocksMount& operator=(const TNoLocksMount&) = delete;

  // Why there is no such file system here; empty when it is mounted.
  const std::string& Unavailable() const { return FUnavailable; }
  const std::string& Path() const { return FMountPoint; }

 private:
  // Whether another file system lies on the mount point than on its parent.
  bool Mounted() const {
    struct stat point {}, parent {};
    return ::stat(FMountPoint.c_str(), &point) == 0 &&
           ::stat((FMountPoint + "/..").c_str(), &parent) == 0 && point.st_dev != parent.st_dev;
  }

  std::string LogText() const {
    std::ifstream in(FLog);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // SIGTERM makes the file system unmount itself and end; one that does not is killed, and its mount
  // taken away lazily (what still uses it then gets errors, never a hang).
  void Stop() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      int status = 0;
      while (::waitpid(FPid, &status, WNOHANG) != FPid) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(FPid, SIGKILL);
          ::waitpid(FPid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      FPid = -1;
    }
    if (Mounted() && ::umount2(FMountPoint.c_str(), MNT_DETACH) != 0) {
      // Not root: the FUSE helper takes it away.
      pid_t helper = -1;
      std::string program = "fusermount3", u = "-uz", point = FMountPoint;
      char* argv[] = {program.data(), u.data(), point.data(), nullptr};
      if (::posix_spawnp(&helper, program.c_str(), nullptr, nullptr, argv, environ) == 0)
        ::waitpid(helper, nullptr, 0);
    }
  }

  std::string FMountPoint;
  std::string FLog;
  std::string FUnavailable;
  pid_t FPid = -1;
};

}  // namespace test_support
