/*
 * Sets up network tests: it checks for root, enters a fresh or named network namespace, reads and
 * writes files, runs shell commands and locates the build and source folders.
 * TPrivateLoopbackTest::SetUpTestSuite moves the process once into a private namespace, widens
 * ping_group_range and stores any failure in NetnsError. Each SetUp then skips without root and
 * fails on a stored error. SourceDir reads CMakeCache.txt in the folder that BinaryDir derives
 * from the running executable.
 */
#include "support/NetTestSupport.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <cstring>
#include <fstream>
#include <sstream>

namespace echoplot::nettest {

bool IsRoot() { return geteuid() == 0; }

std::string EnterPrivateNetns() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "socket failed";
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) error = "SIOCGIFFLAGS failed";
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  // Flags are written back only when reading them succeeded, so lo keeps its other flags.
  if (error.empty() && ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) error = "cannot bring lo up";
  close(fd);
  return error;
}

std::string EnterNamedNetns(const std::string& name) {
  const std::string path = "/run/netns/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + path;
  const int r = setns(fd, CLONE_NEWNET);
  close(fd);
  return r == 0 ? std::string() : std::string("setns: ") + std::strerror(errno);
}

bool WriteFile(const std::string& path, const std::string& value) {
  std::ofstream f(path);
  f << value;
  f.flush();
  return static_cast<bool>(f);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int RunCommand(const std::string& command, std::string* output) {
  // Stderr is merged into the pipe, so the output holds both streams.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::array<char, 512> buf;
  std::string out;
  while (fgets(buf.data(), buf.size(), p)) out += buf.data();
  const int status = pclose(p);
  if (output) *output = out;
  // A command ended by a signal also yields -1, like one that could not start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The test executables live in <build>/tests; the build's cache names the source folder.
std::string BinaryDir() {
  char path[4096];
  // readlink does not add a terminator, so n sets the string's length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string exe(path, static_cast<size_t>(n));
  // Two trailing components are dropped: /b/tests/x gives /b.
  for (int up = 0; up < 2; ++up) {
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) return ".";
    exe.resize(slash);
  }
  return exe;
}

std::string SourceDir() {
  std::istringstream cache(ReadFile(BinaryDir() + "/CMakeCache.txt"));
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return ".";
}

void TPrivateLoopbackTest::SetUpTestSuite() {
  // Without root nothing is set up, and SetUp then skips each test.
  if (!IsRoot()) return;
  NetnsError = EnterPrivateNetns();
  if (NetnsError.empty() && !WriteFile("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"))
    NetnsError = "cannot widen ping_group_range";
}

void TPrivateLoopbackTest::SetUp() {
  ECHOPLOT_REQUIRE_ROOT();
  // A setup failure fails each test instead of skipping it.
  ASSERT_EQ(NetnsError, "");
}

}  // namespace echoplot::nettest
