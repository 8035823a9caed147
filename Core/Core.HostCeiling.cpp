#include "Core/Core.HostCeiling.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

namespace echoplot {
namespace {

// A whole small file, or nothing when it cannot be read.
bool ReadFile(const std::string& path, std::string& text) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return false;
  text.clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return true;
}

// The first number of a file, or -1 (also for "max" and other words).
int64_t ReadNumber(const std::string& path) {
  std::string text;
  if (!ReadFile(path, text)) return -1;
  long long value = -1;
  if (std::sscanf(text.c_str(), "%lld", &value) != 1) return -1;
  return value;
}

// The text after "Key:" on the line that begins with it, or "".
std::string Field(const std::string& text, const char* key) {
  const std::string prefix = std::string(key) + ":";
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return {};
}

// The total of "running/total" in /proc/loadavg: every task of the machine.
int64_t MachineThreads(const std::string& proc) {
  std::string text;
  if (!ReadFile(proc + "/loadavg", text)) return -1;
  double a, b, c;
  long long running = 0, total = -1;
  if (std::sscanf(text.c_str(), "%lf %lf %lf %lld/%lld", &a, &b, &c, &running, &total) != 5) return -1;
  return total;
}

int64_t CountLines(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return -1;
  int64_t lines = 0;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) lines += std::count(buffer, buffer + n, '\n');
  std::fclose(file);
  return lines;
}

// RLIMIT_NPROC's soft value from /proc/self/limits; -1 when unlimited or unknown.
int64_t SoftProcessLimit(const std::string& proc) {
  std::string text;
  if (!ReadFile(proc + "/self/limits", text)) return -1;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max processes", 0) != 0) continue;
    std::istringstream fields(line.substr(std::strlen("Max processes")));
    std::string soft;
    fields >> soft;
    if (soft.empty() || !std::isdigit(static_cast<unsigned char>(soft[0]))) return -1;  // "unlimited"
    return std::stoll(soft);
  }
  return -1;
}

// The kernel does not hold root, or a task with CAP_SYS_RESOURCE or CAP_SYS_ADMIN, to RLIMIT_NPROC.
bool ProcessLimitApplies(const std::string& status, long long realUid) {
  if (realUid == 0) return false;
  const std::string caps = Field(status, "CapEff");
  unsigned long long effective = 0;
  if (std::sscanf(caps.c_str(), "%llx", &effective) != 1) return true;
  constexpr int kCapSysAdmin = 21, kCapSysResource = 24;
  return (effective & (1ULL << kCapSysAdmin)) == 0 && (effective & (1ULL << kCapSysResource)) == 0;
}

// Tasks (threads) of every process whose real user id is `uid`.
int64_t TasksOfUser(const std::string& proc, long long uid) {
  DIR* dir = opendir(proc.c_str());
  if (dir == nullptr) return -1;
  int64_t tasks = 0;
  std::string text;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    // A process may end meanwhile: then its file is gone and it counts no more.
    if (!ReadFile(proc + "/" + name + "/status", text)) continue;
    long long real = -1, threads = 0;
    if (std::sscanf(Field(text, "Uid").c_str(), "%lld", &real) != 1 || real != uid) continue;
    if (std::sscanf(Field(text, "Threads").c_str(), "%lld", &threads) != 1) threads = 1;
    tasks += threads;
  }
  closedir(dir);
  return tasks;
}

struct TCgroupMount {
  std::string Root;   // the cgroup mounted there, relative to the cgroup namespace's root
  std::string Point;  // where it is mounted
};

// Mounts of the pids controller: cgroup v1 hierarchies that carry it, and every cgroup2 mount.
void PidsMounts(const std::string& proc, std::vector<TCgroupMount>& v1, std::vector<TCgroupMount>& v2) {
  std::string text;
  if (!ReadFile(proc + "/self/mountinfo", text)) return;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream before(line.substr(0, dash)), after(line.substr(dash + 3));
    std::string id, parent, device, root, point, type, source, options;
    before >> id >> parent >> device >> root >> point;
    after >> type >> source >> options;
    if (type == "cgroup2") {
      v2.push_back({root, point});
    } else if (type == "cgroup") {
      std::istringstream list(options);
      for (std::string option; std::getline(list, option, ',');)
        if (option == "pids") v1.push_back({root, point});
    }
  }
}

// The smallest pids.max - pids.current of the folder `dir` and its parents up to `top`; -1 when no
// limit is set on the way.
int64_t CgroupRoomUpwards(std::string dir, const std::string& top) {
  int64_t room = std::numeric_limits<int64_t>::max();
  bool limited = false;
  for (;;) {
    const int64_t max = ReadNumber(dir + "/pids.max");  // "max": no limit here
    const int64_t current = ReadNumber(dir + "/pids.current");
    if (max >= 0 && current >= 0) {
      room = std::min(room, max - current);
      limited = true;
    }
    if (dir.size() <= top.size()) break;
    const auto slash = dir.rfind('/');
    if (slash == std::string::npos || slash < top.size()) break;
    dir.resize(slash);
  }
  return limited ? std::max<int64_t>(room, 0) : -1;
}

// The room left in the process's pids cgroups (v1 and v2 layouts); -1 when none limits it.
int64_t CgroupRoom(const std::string& root, const std::string& proc) {
  std::vector<TCgroupMount> v1, v2;
  PidsMounts(proc, v1, v2);
  std::string text;
  if ((v1.empty() && v2.empty()) || !ReadFile(proc + "/self/cgroup", text)) return -1;
  const std::string base = root == "/" ? std::string() : root;
  int64_t room = -1;
  const auto consider = [&](const std::vector<TCgroupMount>& mounts, const std::string& path) {
    for (const TCgroupMount& mount : mounts) {
      // The process's cgroup must lie inside the one mounted there.
      const std::string mountRoot = mount.Root == "/" ? std::string() : mount.Root;
      if (path.compare(0, mountRoot.size(), mountRoot) != 0) continue;
      const std::string rest = path.substr(mountRoot.size());
      if (!rest.empty() && rest[0] != '/') continue;
      const std::string top = base + mount.Point;
      const int64_t here = CgroupRoomUpwards(top + (rest == "/" ? std::string() : rest), top);
      if (here >= 0) room = room < 0 ? here : std::min(room, here);
    }
  };
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // "hierarchy-id:controllers:path"; v2 has id 0 and no controllers.
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty() && line.compare(0, first, "0") == 0) {
      consider(v2, path);
      continue;
    }
    std::istringstream list(controllers);
    for (std::string controller; std::getline(list, controller, ',');)
      if (controller == "pids") consider(v1, path);
  }
  return room;
}

}  // namespace

TSystemLimits ReadSystemLimits(const std::string& root) {
  const std::string proc = (root == "/" ? std::string() : root) + "/proc";
  TSystemLimits limits;
  limits.ThreadsMax = ReadNumber(proc + "/sys/kernel/threads-max");
  limits.PidMax = ReadNumber(proc + "/sys/kernel/pid_max");
  limits.MachineThreads = MachineThreads(proc);
  std::string status;
  long long realUid = -1;
  if (ReadFile(proc + "/self/status", status) && std::sscanf(Field(status, "Uid").c_str(), "%lld", &realUid) == 1 &&
      ProcessLimitApplies(status, realUid)) {
    limits.ProcessLimit = SoftProcessLimit(proc);
    if (limits.ProcessLimit >= 0) limits.UserThreads = TasksOfUser(proc, realUid);
  }
  limits.CgroupRoom = CgroupRoom(root, proc);
  limits.MapCountMax = ReadNumber(proc + "/sys/vm/max_map_count");
  limits.MapsInUse = CountLines(proc + "/self/maps");
  return limits;
}

int32_t ComputeHostCeiling(const TSystemLimits& limits, int64_t hostThreads) {
  int64_t room = std::numeric_limits<int64_t>::max();
  bool known = false;
  // Hosts that fit in what a limit leaves: (limit - in use - reserve) / cost per host.
  const auto consider = [&](int64_t limit, int64_t inUse, int64_t reserve, int64_t cost) {
    if (limit < 0 || inUse < 0) return;
    known = true;
    const int64_t left = limit - inUse - reserve;
    room = std::min(room, left < 0 ? -((-left + cost - 1) / cost) : left / cost);
  };
  consider(limits.ThreadsMax, limits.MachineThreads, kSystemThreadReserve + kOwnThreadHeadroom, 1);
  consider(limits.PidMax, limits.MachineThreads, kSystemThreadReserve + kOwnThreadHeadroom, 1);
  consider(limits.ProcessLimit, limits.UserThreads, kOwnThreadHeadroom, 1);
  consider(limits.CgroupRoom, 0, kOwnThreadHeadroom, 1);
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
