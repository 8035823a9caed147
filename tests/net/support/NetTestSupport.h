#pragma once
// Helpers of the network tests: root check, private network namespaces and sysctls.
#include <gtest/gtest.h>

#include <string>

namespace echoplot::nettest {

bool IsRoot();
// Moves the calling process (before it starts threads) into a new network namespace with only
// the loopback interface up. Returns an error text, empty on success.
std::string EnterPrivateNetns();
// Moves the calling thread into a named namespace of `ip netns` (/run/netns/NAME).
std::string EnterNamedNetns(const std::string& name);
bool WriteFile(const std::string& path, const std::string& value);
std::string ReadFile(const std::string& path);
// Runs a shell command; returns its exit status (-1 when it could not run) and its output.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Folder of the source tree (for tools/ scripts) and of the build (for tools programs).
std::string SourceDir();
std::string BinaryDir();

// A test suite whose process moves, once, into a private network namespace with only loopback,
// where ping sockets are allowed for every group. Each test skips without root.
class TPrivateLoopbackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  static inline std::string NetnsError;
};

}  // namespace echoplot::nettest

#define ECHOPLOT_REQUIRE_ROOT()                                                        \
  do {                                                                                 \
    if (!::echoplot::nettest::IsRoot()) GTEST_SKIP() << "needs root (network namespaces, ICMP sockets)"; \
  } while (0)
