#pragma once
// How many hosts this machine can carry. Every active host costs a ping thread, and a thread costs
// a process id (pid_max, threads-max and RLIMIT_NPROC count threads), two memory maps (its stack and
// the guard page below it; vm.max_map_count caps the maps of one process), but no descriptor: its
// events are futex words and its probes share one socket. The ceiling is what the kernel's limits leave after what is in use now, plus
// the threads the hosts already have, less a reserve for the rest of the program and the system.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace echoplot {

// The limits and the use of each, as the kernel reports them; -1 when unknown or unlimited.
struct TSystemLimits {
  int64_t ThreadsMax = -1;      // /proc/sys/kernel/threads-max: threads of the machine
  int64_t PidMax = -1;          // /proc/sys/kernel/pid_max: every thread takes a process id
  int64_t ProcessLimit = -1;    // RLIMIT_NPROC (soft): threads of this user
  int64_t ThreadsInUse = -1;    // threads of the machine now (/proc/loadavg), counted for all three
  int64_t MapCountMax = -1;     // /proc/sys/vm/max_map_count: memory maps of one process
  int64_t MapsInUse = -1;       // this process's maps now (/proc/self/maps)
};

// What one host's ping thread costs.
constexpr int64_t kMapsPerHostThread = 2;         // stack and guard page
// Kept back for the program's other threads and files and for the rest of the system.
constexpr int64_t kReservedThreads = 256;
constexpr int64_t kReservedMaps = 1024;
// When the kernel reports no limit at all (no /proc), a desktop's usual open-file limit.
constexpr int32_t kFallbackHostCeiling = 1024;

TSystemLimits ReadSystemLimits();
// The number of hosts that can be monitored in all, given that `hostThreads` ping threads run now
// (their use is part of the figures in `limits`). Never below 0.
int32_t ComputeHostCeiling(const TSystemLimits& limits, int64_t hostThreads);

// Adding hosts was refused because the total would pass the ceiling.
class EHostLimit : public std::runtime_error {
 public:
  EHostLimit(int64_t adding, int64_t ceiling, int64_t current);
  int64_t Adding;   // hosts that were to be added
  int64_t Ceiling;  // hosts this machine can carry
  int64_t Current;  // hosts monitored now
};

// The system refused a thread for a host.
class EPingThreadStart : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace echoplot
