// Runs the monitoring engine with probes that answer at once and measures, per host count:
//   tick       building the snapshot list of one refresh tick, which the window's alerts, table and
//              tiles share
//   lock hold  the longest hold of the host-manager lock (any thread) during a tick
//   holds      holdings of the lock per probe, ping threads and ticks together
//   drift      how late a ping cycle starts against its interval (1000 ms)
//   rss        resident memory added by the hosts, their histories and threads, per host
// Each size runs in a child process of its own, so that memory freed by one size is not counted
// (or reused) by the next. A peer line measures the same tick with histories copied per snapshot.
//
//   bench_engine [--sizes 100,1000,10000] [--ticks 20] [--tick-ms 1000] [--history 3600]
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/Core.HostManager.h"
#include "Core/Core.Storage.h"
#include "General/General.SQLiteDB.h"
#include "NetUtil/NetUtil.h"

using namespace echoplot;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kIntervalMs = 1000;

std::atomic<bool> gRecording{false};
std::mutex gDriftMutex;
std::vector<double> gDrift;  // milliseconds; guarded by gDriftMutex
std::atomic<int> gProbedHosts{0};
std::atomic<int64_t> gProbes{0};  // echoes while recording

// Answers at once and notes when each cycle's echo went out.
class TInstantPing final : public TPing {
 public:
  ~TInstantPing() override {
    std::lock_guard<std::mutex> lock(gDriftMutex);
    gDrift.insert(gDrift.end(), FLateness.begin(), FLateness.end());
    if (FProbed) ++gProbedHosts;
  }
  bool Ping(const TIPAddr&, int32_t, int32_t& rtt, int32_t& ttl) override {
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    if (gRecording.load(std::memory_order_relaxed)) {
      if (FPrevious != 0) FLateness.push_back((now - FPrevious) / 1000.0 - kIntervalMs);
      FProbed = true;
      gProbes.fetch_add(1, std::memory_order_relaxed);
    }
    FPrevious = now;
    rtt = 1;
    ttl = 64;
    return true;
  }
  bool GetMACAddress(const TIPAddr&, TMACAddress& mac) override {
    mac = EmptyMACAddress;
    return false;
  }

 private:
  int64_t FPrevious = 0;  // microseconds
  bool FProbed = false;
  std::vector<double> FLateness;
};

class TNoNames final : public THostInfo {
 public:
  bool ReverseLookup(const TIPAddr&, std::string& name, bool) override {
    name.clear();
    return false;
  }
  bool Resolve(const std::string&, TAddrType, TIPAddrList& list) override {
    list.clear();
    return false;
  }
};

class TBenchSettings final : public TSettingsReader {
 public:
  int32_t GetInt(const std::string& key, int32_t defaultValue) const override {
    if (key == "PING_INTERVAL") return kIntervalMs;
    return defaultValue;
  }
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

double ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The naive peer: every snapshot copies the host's history into lists of its own.
struct TCopiedSnapshot {
  int32_t HostID;
  std::string Address, DisplayName, ResolvedAddress;
  std::vector<int32_t> Latencies;
  std::vector<TDateTime> Times;
};

void RunSize(int hosts, int ticks, int tickMs, int history) {
  char folder[] = "/tmp/echoplot-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    std::perror("mkdtemp");
    return;
  }
  {
    TEchoplotDB db(std::string(folder) + "/Echoplot.db");
    {
      TDBLock lock(db);
      db.BeginTransaction();
      db.Prepare("INSERT INTO HOST (ADDRESS, SORT_ORDER, CREATED_AT) VALUES (:ADDRESS, :SORT_ORDER, :CREATED_AT)");
      for (int i = 0; i < hosts; ++i) {
        char address[32];
        std::snprintf(address, sizeof address, "10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255, i & 255);
        db.BindText("ADDRESS", address);
        db.BindInt("SORT_ORDER", i);
        db.BindDateTime("CREATED_AT", Now());
        db.ExecutePrepared();
      }
      db.FinalizeStatement();
      db.Commit();
    }

    TBenchSettings settings;
    THostManagerServices services;
    services.Settings = &settings;
    services.MakeProvider = [] {
      return std::make_unique<TPingProvider>(std::make_unique<TInstantPing>(), std::make_unique<TNoNames>());
    };
    services.Db = [&db]() -> TSQLiteDBEx& { return db; };

    const double rssBefore = ResidentKb();
    THostManager manager(std::move(services));
    manager.LoadHosts();
    {
      // Full histories, as after an hour of monitoring.
      THostManagerLock lock(manager);
      const TDateTime start = Now() - 1.0 / 24.0;
      for (int i = 0; i < manager.GetCount(); ++i) {
        THost* host = manager.GetHost(i);
        for (int k = 0; k < history; ++k)
          host->AddResult(TPingResult(start + k / 86400.0, 5 + (k * 7 + i) % 40, (k + i) % 97 != 0, 64));
      }
    }
    manager.SetLockTiming(true);
    manager.StartAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // every thread has begun its cycles
    manager.TakeLockHoldCount();
    gRecording = true;

    std::vector<double> tickMsValues, holdMsValues;
    std::shared_ptr<const THostSnapshotList> shownList;
    auto next = Clock::now();
    for (int t = 0; t < ticks; ++t) {
      next += std::chrono::milliseconds(tickMs);
      std::this_thread::sleep_until(next);
      manager.TakeLongestLockHold();
      const auto t0 = Clock::now();
      auto list = std::make_shared<const THostSnapshotList>(manager.GetSnapshot());
      const auto t1 = Clock::now();
      holdMsValues.push_back(std::chrono::duration<double, std::milli>(manager.TakeLongestLockHold()).count());
      tickMsValues.push_back(Ms(t1 - t0));
      shownList = std::move(list);  // the views keep the list until the next tick
    }
    // Drift needs at least two cycles per host in the recording window.
    std::this_thread::sleep_until(next + std::chrono::milliseconds(std::max(0, 2 * kIntervalMs + 200 - ticks * tickMs)));
    const double rssRunning = ResidentKb();
    gRecording = false;
    const double holdsPerProbe =
        static_cast<double>(manager.TakeLockHoldCount()) / static_cast<double>(std::max<int64_t>(1, gProbes.load()));

    std::vector<double> naiveMs;
    for (int t = 0; t < std::min(ticks, 10); ++t) {
      const auto t0 = Clock::now();
      {
        // One list, shared by the views as the window's is; only the histories are copied.
        std::vector<TCopiedSnapshot> copies;
        THostManagerLock lock(manager, THostManagerLock::kRecord);
        copies.reserve(static_cast<size_t>(manager.GetCount()));
        for (int i = 0; i < manager.GetCount(); ++i) {
          const THost* host = manager.GetHost(i);
          TCopiedSnapshot& copy = copies.emplace_back();
          copy.HostID = host->ID;
          copy.Address = host->Address;
          copy.DisplayName = host->DisplayName;
          copy.ResolvedAddress = host->ResolvedAddress;
          host->GetHistory(THost::MaxHistory, copy.Latencies, copy.Times);
        }
      }
      naiveMs.push_back(Ms(Clock::now() - t0));
      std::this_thread::sleep_for(std::chrono::milliseconds(tickMs));
    }
    manager.StopAll();

    const double tickP99 = Percentile(tickMsValues, 0.99);
    const double naiveP99 = Percentile(naiveMs, 0.99);
    std::printf("engine hosts=%d tick_p99_ms=%.3f lock_hold_p99_ms=%.3f drift_p99_ms=%.3f rss_per_host_kb=%.1f "
                "lock_holds_per_probe=%.2f\n",
                hosts, tickP99, Percentile(holdMsValues, 0.99), Percentile(gDrift, 0.99),
                (rssRunning - rssBefore) / hosts, holdsPerProbe);
    std::printf("engine-peer hosts=%d copied_history_tick_p99_ms=%.3f copied_over_shared_tick=%.1f probed_hosts=%d "
                "drift_samples=%zu ticks=%zu\n",
                hosts, naiveP99, tickP99 > 0 ? naiveP99 / tickP99 : 0.0, gProbedHosts.load(), gDrift.size(),
                tickMsValues.size());
    std::fflush(stdout);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

std::vector<int> ParseList(const char* text) {
  std::vector<int> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(std::atoi(item.c_str()));
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes{100, 1000, 10000};
  int ticks = 20, tickMs = 1000, history = THost::MaxHistory;  // the refresh timer's 1000 ms
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--sizes")) sizes = ParseList(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--ticks")) ticks = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--tick-ms")) tickMs = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--history")) history = std::max(0, std::atoi(argv[i + 1]));
  }
  int status = 0;
  for (int hosts : sizes) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      try {
        RunSize(hosts, ticks, tickMs, history);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "engine hosts=%d failed: %s\n", hosts, e.what());
        _exit(1);
      }
      _exit(0);
    }
    int childStatus = 0;
    if (child < 0 || waitpid(child, &childStatus, 0) < 0 || !WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0)
      status = 1;
  }
  return status;
}
