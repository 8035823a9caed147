#include "Core/Core.HostCeiling.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace echoplot {
namespace {

// The first number of a /proc file, or -1.
int64_t ReadNumber(const char* path) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return -1;
  long long value = -1;
  if (std::fscanf(file, "%lld", &value) != 1) value = -1;
  std::fclose(file);
  return value;
}

int64_t SoftLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<int64_t>::max()));
}

// The total of "running/total" in /proc/loadavg: every thread of the machine.
int64_t MachineThreads() {
  FILE* file = std::fopen("/proc/loadavg", "re");
  if (file == nullptr) return -1;
  double a, b, c;
  long long running = 0, total = -1;
  if (std::fscanf(file, "%lf %lf %lf %lld/%lld", &a, &b, &c, &running, &total) != 5) total = -1;
  std::fclose(file);
  return total;
}

int64_t CountLines(const char* path) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return -1;
  int64_t lines = 0;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    lines += std::count(buffer, buffer + n, '\n');
  std::fclose(file);
  return lines;
}

}  // namespace

TSystemLimits ReadSystemLimits() {
  TSystemLimits limits;
  limits.ThreadsMax = ReadNumber("/proc/sys/kernel/threads-max");
  limits.PidMax = ReadNumber("/proc/sys/kernel/pid_max");
  limits.ProcessLimit = SoftLimit(RLIMIT_NPROC);
  limits.ThreadsInUse = MachineThreads();
  limits.MapCountMax = ReadNumber("/proc/sys/vm/max_map_count");
  limits.MapsInUse = CountLines("/proc/self/maps");
  return limits;
}

int32_t ComputeHostCeiling(const TSystemLimits& limits, int64_t hostThreads) {
  int64_t room = std::numeric_limits<int64_t>::max();
  bool known = false;
  // Hosts that fit in what a limit leaves: (limit - in use - reserve) / cost per host.
  const auto consider = [&](int64_t limit, int64_t inUse, int64_t reserve, int64_t cost) {
    if (limit < 0 || cost <= 0) return;
    known = true;
    const int64_t left = limit - std::max<int64_t>(inUse, 0) - reserve;
    room = std::min(room, left < 0 ? -((-left + cost - 1) / cost) : left / cost);
  };
  for (const int64_t limit : {limits.ThreadsMax, limits.PidMax, limits.ProcessLimit})
    consider(limit, limits.ThreadsInUse, kReservedThreads, 1);
  consider(limits.MapCountMax, limits.MapsInUse, kReservedMaps, kMapsPerHostThread);
  if (!known) return kFallbackHostCeiling;
  const int64_t ceiling = std::max<int64_t>(hostThreads, 0) + room;
  return static_cast<int32_t>(std::clamp<int64_t>(ceiling, 0, std::numeric_limits<int32_t>::max()));
}

EHostLimit::EHostLimit(int64_t adding, int64_t ceiling, int64_t current)
    : std::runtime_error("Cannot add " + std::to_string(adding) + " host(s): this computer can monitor at most " +
                         std::to_string(ceiling) + " hosts, and " + std::to_string(current) +
                         " are monitored now."),
      Adding(adding),
      Ceiling(ceiling),
      Current(current) {}

}  // namespace echoplot
