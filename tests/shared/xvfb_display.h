// The display for a test's own Xvfb. With ECHOPLOT_TEST_DISPLAYS=first-last set (a machine that several
// test runs share, each with its own range), the first display of that range that no X server holds
// (no lock file); otherwise "", and the server picks a free one itself (-displayfd).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace test_support {

inline std::string TestXvfbDisplay() {
  const char* range = std::getenv("ECHOPLOT_TEST_DISPLAYS");
  if (range == nullptr || std::strchr(range, '-') == nullptr) return {};
  for (int d = std::atoi(range), last = std::atoi(std::strchr(range, '-') + 1); d <= last; ++d)
    if (::access(("/tmp/.X" + std::to_string(d) + "-lock").c_str(), F_OK) != 0) return ":" + std::to_string(d);
  return {};
}

}  // namespace test_support
