#include "Core/Core.HostCeiling.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace echoplot {
namespace {

TEST(HostCeiling, TheTightestLimitDecides) {
  const auto limits = [](auto change) {
    TSystemLimits l;
    change(l);
    return l;
  };
  struct TCase {
    TSystemLimits Limits;
    int64_t HostThreads;
    int32_t Ceiling;
    const char* Why;
  };
  const TCase cases[] = {
      {TSystemLimits{}, 0, kFallbackHostCeiling, "nothing known: the fallback"},
      {limits([](TSystemLimits& l) { l.ThreadsMax = 10000, l.ThreadsInUse = 1000; }), 0, 10000 - 1000 - 256,
       "threads of the machine"},
      {limits([](TSystemLimits& l) { l.ThreadsMax = 10000, l.ThreadsInUse = 1500; }), 500, 500 + 10000 - 1500 - 256,
       "the hosts' own threads count back in: the same ceiling with 500 of them running"},
      {limits([](TSystemLimits& l) { l.PidMax = 32768, l.ThreadsMax = 190000, l.ThreadsInUse = 300; }), 0,
       32768 - 300 - 256, "process ids"},
      {limits([](TSystemLimits& l) { l.ProcessLimit = 4096, l.PidMax = 32768, l.ThreadsInUse = 96; }), 0,
       4096 - 96 - 256, "the user's process limit"},
      {limits([](TSystemLimits& l) { l.MapCountMax = 65530, l.MapsInUse = 1530; }), 0, (65530 - 1530 - 1024) / 2,
       "memory maps: two per thread"},
      {limits([](TSystemLimits& l) {
         l.ThreadsMax = 190000, l.PidMax = 32768, l.ThreadsInUse = 300, l.MapCountMax = 65530, l.MapsInUse = 1530;
       }),
       0, (65530 - 1530 - 1024) / 2, "all known: the smallest room"},
      {limits([](TSystemLimits& l) { l.ThreadsMax = 300, l.ThreadsInUse = 290; }), 5, 0, "used up: never below 0"},
      {limits([](TSystemLimits& l) { l.ThreadsMax = 1000, l.ThreadsInUse = 800; }), 100, 100 - 56,
       "into the reserve: below the hosts running"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ComputeHostCeiling(c.Limits, c.HostThreads), std::max(c.Ceiling, 0)) << c.Why;
}

TEST(HostCeiling, ReadsTheKernelsLimits) {
  const TSystemLimits limits = ReadSystemLimits();
  EXPECT_GT(limits.ThreadsMax, 0);
  EXPECT_GT(limits.PidMax, 0);
  EXPECT_GT(limits.ThreadsInUse, 0);
  EXPECT_GT(limits.MapCountMax, 0);
  EXPECT_GT(limits.MapsInUse, 10);
  const int32_t ceiling = ComputeHostCeiling(limits, 0);
  EXPECT_GT(ceiling, 0);
  EXPECT_LE(ceiling, limits.PidMax);
}

}  // namespace
}  // namespace echoplot
