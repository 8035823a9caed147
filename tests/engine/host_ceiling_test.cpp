/*
 * Checks how many more host threads may be started. ReadSystemLimits gathers kernel, per-user,
 * cgroup and memory-map figures from files below a root folder. ComputeHostCeiling turns those
 * figures and the hosts' running thread count into a ceiling set by the tightest limit. The first
 * test lays out fake proc and sys files in a temporary folder so that each reading rule can be
 * steered; the second feeds hand-built TSystemLimits; the third reads the live system against
 * loose bounds.
 */
#include "Core/Core.HostCeiling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "support/temp_folder.h"

namespace echoplot {
namespace {

using testing::TTempFolder;

// A folder that reads like / for ReadSystemLimits: each entry is a file below it and its text.
using TFakeFiles = std::map<std::string, std::string>;

// Parent folders are created first, since paths such as proc/self/status lie several levels down.
void Lay(const TTempFolder& root, const TFakeFiles& files) {
  for (const auto& [path, text] : files) {
    const std::string full = root / path;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    testing::WriteFile(full, text);
  }
}

// A user process of uid 1000 with `threads` tasks, and the kernel's figures of an ordinary desktop.
TFakeFiles Desktop(const std::string& maxProcesses = "63000") {
  // Tasks count only for processes whose real uid, the first Uid field, is 1000: 10 + 1 + 14 = 25.
  // The browser's effective uid of 0 does not remove it, and the root and daemon processes are
  // left out.
  return {
      {"proc/sys/kernel/threads-max", "190000\n"},
      {"proc/sys/kernel/pid_max", "4194304\n"},
      {"proc/sys/vm/max_map_count", "65530\n"},
      {"proc/loadavg", "0.52 0.40 0.33 2/1800 4242\n"},
      {"proc/self/status", "Name:\techoplot\nUid:\t1000\t1000\t1000\t1000\nThreads:\t10\nCapEff:\t0000000000000000\n"},
      {"proc/self/limits",
       "Limit                     Soft Limit           Hard Limit           Units     \n"
       "Max cpu time              unlimited            unlimited            seconds   \n"
       "Max processes             " + maxProcesses + "                63000                processes \n"},
      {"proc/self/maps", std::string(530, '\n')},
      {"proc/self/cgroup", "0::/user.slice/user-1000.slice/session-2.scope\n"},
      {"proc/self/mountinfo", "25 1 0:22 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n"},
      // The user's processes (one of them this one) and another user's, whose tasks do not count.
      {"proc/4242/status", "Name:\techoplot\nUid:\t1000\t1000\t1000\t1000\nThreads:\t10\n"},
      {"proc/4000/status", "Name:\tshell\nUid:\t1000\t1000\t1000\t1000\nThreads:\t1\n"},
      {"proc/4100/status", "Name:\tbrowser\nUid:\t1000\t0\t1000\t1000\nThreads:\t14\n"},
      {"proc/1/status", "Name:\tinit\nUid:\t0\t0\t0\t0\nThreads:\t1\n"},
      {"proc/900/status", "Name:\tdaemon\nUid:\t102\t102\t102\t102\nThreads:\t700\n"},
  };
}

TEST(HostCeiling, ReadsEveryLimitFromProcAndSys) {
  struct TCase {
    const char* Why;
    TFakeFiles Changes;  // over Desktop()
    TSystemLimits Expected;
  };
  // From the files above: threads-max, pid_max, the 1800 after the slash in loadavg, the soft Max
  // processes limit, the 25 tasks of uid 1000, -1 for an unknown cgroup room, max_map_count, and
  // the 530 lines of maps.
  const TSystemLimits desktop{190000, 4194304, 1800, 63000, 25, -1, 65530, 530};
  // Copies the desktop figures and applies one change, so each case states only what differs.
  const auto with = [&](auto change) {
    TSystemLimits l = desktop;
    change(l);
    return l;
  };
  // An unlimited soft process limit, uid 0 or CAP_SYS_RESOURCE in CapEff makes both ProcessLimit
  // and UserThreads read -1. The cgroup room is the smallest max minus current on the way up from
  // the process's own cgroup: 120 - 100 = 20 wins over the unlimited levels. Under cgroup v1 the
  // pids hierarchy is located through mountinfo, where both levels leave 50. A count above its max
  // gives 0, not a negative room.
  const TCase cases[] = {
      {"a desktop: the user's own tasks are counted (real uid), not the machine's", {}, desktop},
      {"ulimit -S -u 40", {{"proc/self/limits", "Max processes             40                   63000                processes \n"}},
       with([](TSystemLimits& l) { l.ProcessLimit = 40; })},
      {"no soft process limit", {{"proc/self/limits", "Max processes             unlimited            unlimited            processes \n"}},
       with([](TSystemLimits& l) { l.ProcessLimit = -1, l.UserThreads = -1; })},
      {"root is not held to RLIMIT_NPROC",
       {{"proc/self/status", "Uid:\t0\t0\t0\t0\nThreads:\t10\nCapEff:\t000001ffffffffff\n"}},
       with([](TSystemLimits& l) { l.ProcessLimit = -1, l.UserThreads = -1; })},
      {"nor a user with CAP_SYS_RESOURCE",
       {{"proc/self/status", "Uid:\t1000\t1000\t1000\t1000\nThreads:\t10\nCapEff:\t0000000001000000\n"}},
       with([](TSystemLimits& l) { l.ProcessLimit = -1, l.UserThreads = -1; })},
      {"cgroup v2: pids.max of the process's cgroup",
       {{"sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/pids.max", "200\n"},
        {"sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/pids.current", "31\n"}},
       with([](TSystemLimits& l) { l.CgroupRoom = 200 - 31; })},
      {"cgroup v2: a tighter limit further up (TasksMax of the user slice) decides",
       {{"sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/pids.max", "max\n"},
        {"sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/pids.current", "31\n"},
        {"sys/fs/cgroup/user.slice/user-1000.slice/pids.max", "120\n"},
        {"sys/fs/cgroup/user.slice/user-1000.slice/pids.current", "100\n"},
        {"sys/fs/cgroup/user.slice/pids.max", "max\n"},
        {"sys/fs/cgroup/user.slice/pids.current", "400\n"}},
       with([](TSystemLimits& l) { l.CgroupRoom = 20; })},
      {"cgroup v1: the pids hierarchy, mounted apart",
       {{"proc/self/cgroup", "9:name=systemd:/\n8:pids:/h22/inner\n4:memory:/x\n0::/\n"},
        {"proc/self/mountinfo",
         "31 22 0:28 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
         "35 31 0:32 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
         "39 31 0:36 / /sys/fs/cgroup/pids rw,relatime - cgroup cgroup rw,pids\n"
         "41 31 0:38 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/pids/h22/pids.max", "300\n"},
        {"sys/fs/cgroup/pids/h22/pids.current", "250\n"},
        {"sys/fs/cgroup/pids/h22/inner/pids.max", "200\n"},
        {"sys/fs/cgroup/pids/h22/inner/pids.current", "150\n"},
        {"sys/fs/cgroup/memory/x/pids.max", "1\n"}},  // another controller's folder is not read
       with([](TSystemLimits& l) { l.CgroupRoom = 50; })},
      {"cgroup used up beyond its limit: no room, not a negative one",
       {{"sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/pids.max", "10\n"},
        {"sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/pids.current", "12\n"}},
       with([](TSystemLimits& l) { l.CgroupRoom = 0; })},
      {"no pids controller: no cgroup limit", {{"proc/self/mountinfo", ""}}, desktop},
  };
  // Each case gets a fresh temporary root, so files laid for one case cannot affect the next.
  for (const TCase& c : cases) {
    TTempFolder root;
    TFakeFiles files = Desktop();
    // A case's files replace the Desktop entries of the same path or add new ones; the empty
    // mountinfo removes every cgroup mount.
    for (const auto& [path, text] : c.Changes) files[path] = text;
    Lay(root, files);
    const TSystemLimits read = ReadSystemLimits(root.Path());
    EXPECT_EQ(read.ThreadsMax, c.Expected.ThreadsMax) << c.Why;
    EXPECT_EQ(read.PidMax, c.Expected.PidMax) << c.Why;
    EXPECT_EQ(read.MachineThreads, c.Expected.MachineThreads) << c.Why;
    EXPECT_EQ(read.ProcessLimit, c.Expected.ProcessLimit) << c.Why;
    EXPECT_EQ(read.UserThreads, c.Expected.UserThreads) << c.Why;
    EXPECT_EQ(read.CgroupRoom, c.Expected.CgroupRoom) << c.Why;
    EXPECT_EQ(read.MapCountMax, c.Expected.MapCountMax) << c.Why;
    EXPECT_EQ(read.MapsInUse, c.Expected.MapsInUse) << c.Why;
  }
}

TEST(HostCeiling, TheTightestLimitDecides) {
  const auto limits = [](auto change) {
    TSystemLimits l;
    change(l);
    return l;
  };
  // own is the headroom held back under per-user and cgroup limits; system adds a further reserve
  // under machine-wide limits such as threads-max and pid_max.
  constexpr int64_t own = kOwnThreadHeadroom, system = kSystemThreadReserve + kOwnThreadHeadroom;
  struct TCase {
    TSystemLimits Limits;
    int64_t HostThreads;
    int64_t Ceiling;
    const char* Why;
  };
  // The ceiling is the room under a limit plus HostThreads, since the hosts' threads are already
  // counted in the usage: with 1500 machine threads of which 500 are hosts, the result equals the
  // 1000-thread case. Memory maps give (65530 - 1530 - 1024) / 2 = 31488 because each thread takes
  // two maps. A limit counts only when its usage is known too, so ProcessLimit alone falls back to
  // kFallbackHostCeiling.
  const TCase cases[] = {
      {TSystemLimits{}, 0, kFallbackHostCeiling, "nothing known: the fallback"},
      {limits([](TSystemLimits& l) { l.ThreadsMax = 10000, l.MachineThreads = 1000; }), 0, 10000 - 1000 - system,
       "threads of the machine"},
      {limits([](TSystemLimits& l) { l.ThreadsMax = 10000, l.MachineThreads = 1500; }), 500, 500 + 10000 - 1500 - system,
       "the hosts' own threads count back in: the same ceiling with 500 of them running"},
      {limits([](TSystemLimits& l) { l.PidMax = 32768, l.ThreadsMax = 190000, l.MachineThreads = 300; }), 0,
       32768 - 300 - system, "process ids"},
      {limits([](TSystemLimits& l) { l.ProcessLimit = 4096, l.UserThreads = 96, l.MachineThreads = 3000, l.PidMax = 32768; }),
       0, 4096 - 96 - own, "the user's process limit against the user's own tasks, not the machine's"},
      {limits([](TSystemLimits& l) { l.ProcessLimit = 40, l.UserThreads = 18, l.MachineThreads = 900; }), 0, 40 - 18 - own,
       "ulimit -u 40 with 18 tasks of the user: a few hosts, not none"},
      {limits([](TSystemLimits& l) { l.ProcessLimit = 40, l.UserThreads = 18; }), 5, 5 + 40 - 18 - own,
       "the same with 5 hosts running among the 18"},
      {limits([](TSystemLimits& l) { l.CgroupRoom = 170, l.ProcessLimit = 60000, l.UserThreads = 40; }), 0, 170 - own,
       "a pids cgroup of 200 with 30 in use"},
      {limits([](TSystemLimits& l) { l.MapCountMax = 65530, l.MapsInUse = 1530; }), 0, (65530 - 1530 - 1024) / 2,
       "memory maps: two per thread"},
      {limits([](TSystemLimits& l) {
         l.ThreadsMax = 190000, l.PidMax = 32768, l.MachineThreads = 300, l.MapCountMax = 65530, l.MapsInUse = 1530;
       }),
       0, (65530 - 1530 - 1024) / 2, "all known: the smallest room"},
      {limits([](TSystemLimits& l) { l.ThreadsMax = 300, l.MachineThreads = 290; }), 5, 0, "used up: never below 0"},
      {limits([](TSystemLimits& l) { l.ProcessLimit = 100, l.UserThreads = 95; }), 30, 30 - 11,
       "into the headroom: below the hosts running"},
      {limits([](TSystemLimits& l) { l.ProcessLimit = 100; }), 0, kFallbackHostCeiling,
       "a limit without its use is not known"},
  };
  // The expected ceilings may be negative in the table; std::max clamps them at 0, the lowest
  // value the function may return.
  for (const TCase& c : cases)
    EXPECT_EQ(ComputeHostCeiling(c.Limits, c.HostThreads), std::max<int64_t>(c.Ceiling, 0)) << c.Why;
}

TEST(HostCeiling, ReadsTheKernelsLimits) {
  // Reads the real system, so only signs and loose bounds are checked; the figures differ from
  // machine to machine.
  const TSystemLimits limits = ReadSystemLimits();
  EXPECT_GT(limits.ThreadsMax, 0);
  EXPECT_GT(limits.PidMax, 0);
  EXPECT_GT(limits.MachineThreads, 0);
  EXPECT_GT(limits.MapCountMax, 0);
  // More than ten maps shows that this process's maps file was read and its lines counted.
  EXPECT_GT(limits.MapsInUse, 10);
  // UserThreads is gathered only when a process limit applies, so it is checked only then.
  if (limits.ProcessLimit >= 0) {
    EXPECT_GE(limits.UserThreads, 1) << "this process is one of the user's";
  }
  const int32_t ceiling = ComputeHostCeiling(limits, 0);
  EXPECT_GT(ceiling, 0);
  // The pid_max rule alone keeps the ceiling below PidMax when no hosts are running.
  EXPECT_LE(ceiling, limits.PidMax);
}

}  // namespace
}  // namespace echoplot
