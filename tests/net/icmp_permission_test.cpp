// When neither ping sockets nor raw sockets are permitted, the engine reports one clear error
// with its remedy. A child process, in a private network namespace with ping sockets disabled
// (net.ipv4.ping_group_range "1 0"), gives up root and every capability, then asks.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

#include <cstring>

#include "NetUtil/NetUtil.Linux.h"
#include "support/NetTestSupport.h"

namespace echoplot {
namespace {

using namespace nettest;

TEST(IcmpPermission, NoSocketKindPermittedGivesOneErrorWithTheRemedy) {
  ECHOPLOT_REQUIRE_ROOT();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Child: report over the pipe, never return into the test framework.
    close(fds[0]);
    std::string out;
    if (!EnterPrivateNetns().empty() || !WriteFile("/proc/sys/net/ipv4/ping_group_range", "1 0")) {
      out = "setup failed";
    } else if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      out = "cannot drop root";
    } else {
      auto engine = CreateIcmpEngine(TIcmpSocketKind::Auto);
      int32_t rtt = 0, ttl = 0;
      const bool pinged = CreatePlatformPing(engine)->Ping(MakeIPv4Addr({127, 0, 0, 1}), 200, rtt, ttl);
      out = std::string(pinged ? "pinged" : "failed") + "|" + IcmpEngineErrorText(*engine);
    }
    [[maybe_unused]] ssize_t n = write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(out.rfind("failed|", 0), 0u) << out;
  EXPECT_NE(out.find("ICMP echo is not permitted"), std::string::npos) << out;
  EXPECT_NE(out.find("net.ipv4.ping_group_range"), std::string::npos) << out;
  EXPECT_NE(out.find("CAP_NET_RAW"), std::string::npos) << out;
}

TEST(IcmpPermission, NoErrorWhileRawSocketsArePermitted) {
  ECHOPLOT_REQUIRE_ROOT();
  EXPECT_EQ(IcmpEngineErrorText(*CreateIcmpEngine(TIcmpSocketKind::Raw)), "");
}

}  // namespace
}  // namespace echoplot
