#pragma once
// How many hosts this machine can carry. Every active host costs a ping thread, and a thread costs
// a task of its user (RLIMIT_NPROC counts the tasks of the real user id), a task of its pids cgroup
// and of every cgroup above it, a process id (pid_max, threads-max), two memory maps (its stack and
// the guard page below it; vm.max_map_count caps the maps of one process), but no descriptor: its
// events are futex words and its probes share one socket. The ceiling is the smallest room that these
// limits leave after what is in use now, plus the threads the hosts already have, less headroom for
// the program's own threads that may still come (route tracer, name resolver, file dialogs) and, for
// the machine-wide limits, a reserve for the rest of the system.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace echoplot {

// The limits and the use of each, as the kernel reports them; -1 when unknown or not in force.
struct TSystemLimits {
  int64_t ThreadsMax = -1;      // /proc/sys/kernel/threads-max: tasks of the machine
  int64_t PidMax = -1;          // /proc/sys/kernel/pid_max: every task takes a process id
  int64_t MachineThreads = -1;  // tasks of the machine now (/proc/loadavg)
  int64_t ProcessLimit = -1;    // RLIMIT_NPROC (soft); -1 when unlimited or when it does not apply (root)
  int64_t UserThreads = -1;     // tasks of this process's real user id now
  int64_t CgroupRoom = -1;      // pids.max - pids.current, smallest over the process's pids cgroup and those above it
  int64_t MapCountMax = -1;     // /proc/sys/vm/max_map_count: memory maps of one process
  int64_t MapsInUse = -1;       // this process's maps now (/proc/self/maps)
};

// What one host's ping thread costs.
constexpr int64_t kMapsPerHostThread = 2;  // stack and guard page
// Threads the program may still start besides the ping threads, kept out of every limit.
constexpr int64_t kOwnThreadHeadroom = 16;
// Kept back from the machine-wide limits for the rest of the system.
constexpr int64_t kSystemThreadReserve = 256;
constexpr int64_t kReservedMaps = 1024;
// When the kernel reports no limit at all (no /proc), a desktop's usual open-file limit.
constexpr int32_t kFallbackHostCeiling = 1024;

// Reads the limits below `root` (the file-system root; a test passes a folder that mimics /proc and
// /sys). The process's own files are `root`/proc/self/...
TSystemLimits ReadSystemLimits(const std::string& root = "/");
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
