// Puts the calling process into a network namespace of its own with loopback up and ping sockets
// allowed for every group, so that a program started from it sends echoes only to its own loopback.
// Only system calls: it runs between fork and exec in a child of a threaded test. Returns 0, or the
// exit status the child should end with (90 unshare, 91/92 loopback, 93 ping_group_range).
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace test_support {

inline int EnterPrivateLoopback() {
  if (::unshare(CLONE_NEWNET) != 0) return 90;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) return 91;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  const bool up = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  if (!up) return 92;
  const int range = ::open("/proc/sys/net/ipv4/ping_group_range", O_WRONLY | O_CLOEXEC);
  const char text[] = "0 2147483647";
  const bool allowed = range >= 0 && ::write(range, text, sizeof text - 1) == sizeof text - 1;
  if (range >= 0) ::close(range);
  return allowed ? 0 : 93;
}

}  // namespace test_support
