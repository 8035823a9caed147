#pragma once
// What the ICMP benchmarks share: a private network namespace with only loopback up, and the loopback
// address of target i (127.x.y.z, distinct for up to 250 * 250 * 250 targets).
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace benchsupport {

// Moves the process into a new network namespace, brings its loopback up and allows ping sockets for
// every group, so that nothing the benchmark sends can leave the machine. False when it cannot.
inline bool EnterPrivateLoopback() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  if (fd >= 0) close(fd);
  std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
  return ok;
}

inline std::string LoopbackTarget(int i) {
  return "127." + std::to_string(1 + i / 62500) + "." + std::to_string((i / 250) % 250) + "." +
         std::to_string(1 + i % 250);
}

}  // namespace benchsupport
