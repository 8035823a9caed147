#pragma once
// The engine's single owner of the monitored hosts: the host list in the user's order, one ping
// thread per active host, the running flag and the lock that guards all of them and every field of
// every host. The user interface reaches hosts only through it; ping threads hand it their results.
//
// Lock order: the host-manager lock before the database lock, never the other way round.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Core/Core.Clock.h"
#include "Core/Core.Host.h"
#include "Core/Core.HostCeiling.h"
#include "Core/Core.PingProvider.h"
#include "Core/Core.PingResult.h"
#include "Core/Core.PingWorker.h"
#include "Core/Core.Snapshot.h"

namespace echoplot {

class TSQLiteDBEx;

// What the host manager works with. Empty members mean the program's own: the system clock, the
// settings store, the platform's probes and the program's database.
struct THostManagerServices {
  TEngineClock* Clock = nullptr;
  const TSettingsReader* Settings = nullptr;
  std::function<std::unique_ptr<TPingProvider>()> MakeProvider;
  std::function<TSQLiteDBEx&()> Db;
  // The number of hosts this machine can carry; empty: from the kernel's limits (Core.HostCeiling).
  std::function<int32_t()> HostCeiling;
  // Starts a made ping thread; false when the system refused it. Empty: the thread's own Start.
  std::function<bool(THostPingThread&)> StartThread;
};

// One host to add: its address and display name.
struct THostEntry {
  std::string Address;
  std::string DisplayName;
};

struct TAddHostsResult {
  int32_t Added = 0;
  int32_t Duplicates = 0;  // entries whose address was monitored already or came earlier in the list
  bool Cancelled = false;  // nothing was added
};

// Progress of a bulk add: `done` of `total` ping threads started (0 while the rows are written);
// returning false cancels the add.
using TAddHostsProgress = std::function<bool(int64_t done, int64_t total)>;

// Ranges of the settings dialog; values read from the database are kept inside them, so that a bad
// row cannot make the threads flood the network.
constexpr int32_t kMinPingInterval = 1000;    // milliseconds
constexpr int32_t kMaxPingInterval = 300000;  // milliseconds
constexpr int32_t kMinPingTimeout = 1000;     // milliseconds
constexpr int32_t kMaxPingTimeout = 60000;    // milliseconds

// The retry of hosts left without a thread (RetryLeftWithoutThread): its usual interval, and the
// longest wait that refusals by a limit the program cannot read stretch it to.
constexpr std::chrono::milliseconds kThreadRetryInterval{10000};
constexpr std::chrono::milliseconds kLongestThreadRetry{300000};

class THostManager {
 public:
  explicit THostManager(THostManagerServices services = {});
  // Stops every ping thread (also those started while not running), then frees the hosts.
  ~THostManager();
  THostManager(const THostManager&) = delete;
  THostManager& operator=(const THostManager&) = delete;

  // The re-entrant lock: a thread that holds it may take it again and releases it as often. Every
  // holding through Lock counts as one that may change hosts (ChangeCount).
  void Lock() {
    FLock.Lock();
    FChangeCount.fetch_add(1);
  }
  void Unlock() { FLock.Unlock(); }
  // A holding that only reads hosts or records ping results, and so does not count as a change.
  void LockToRecord() { FLock.Lock(); }
  // Takes the lock to record, only when that needs no waiting; true when taken (Unlock releases it).
  bool TryLock() { return FLock.TryLock(); }
  // The number of holdings through Lock so far. A ping thread that reads the same number as when it
  // last looked at its host under the lock knows that nothing can have changed the host since.
  uint64_t ChangeCount() const { return FChangeCount.load(); }

  // ---- the caller holds the lock
  int32_t GetCount() const { return static_cast<int32_t>(FHosts.size()); }
  THost* GetHost(int32_t index) const { return FHosts[static_cast<size_t>(index)].get(); }
  THost* FindHostByID(int32_t id) const;
  // Same length, equal when ASCII letters are compared without regard to case.
  THost* FindHostByAddress(const std::string& address) const;
  bool Running() const { return FRunning; }
  // A ping thread for the host is in the table and has not ended.
  bool HasRunningThread(int32_t id) const;

  // ---- these take the lock themselves
  // A new host after the one with the largest sort order; `setUp` (when given) sets its further
  // fields (thresholds, flags) before it is saved. It is listed only once its row is written: when the
  // database refuses the row, the error passes out and no host is added. Its thread starts when the
  // ping threads are running. The host stays owned by the manager.
  // Refused with EHostLimit when the ceiling is reached; when the system refuses the host's thread,
  // the host is taken out again and EPingThreadStart raised.
  THost* AddHost(const std::string& address, const std::string& displayName,
                 const std::function<void(THost&)>& setUp = {});
  // Adds every entry whose address is not monitored yet (compared as FindHostByAddress does, also
  // against earlier entries), all or none: the rows are written in one transaction, and only then
  // the hosts are listed and their threads started, outside the lock so that the window and the
  // running threads do not wait for thousands of thread starts. A refused thread, a database error or a cancel takes every added host out
  // again (the error is raised again); more hosts than the ceiling allows raise EHostLimit before
  // anything is written. The rows are written without the lock (a commit waits for the disk), so a
  // host that another thread adds in that moment may come twice, as with two AddHost calls.
  // Called without the lock, from any thread.
  TAddHostsResult AddHosts(const std::vector<THostEntry>& entries, const TAddHostsProgress& progress = {});
  // The number of hosts this machine can carry, the hosts monitored now included.
  int32_t HostCeiling();
  // The same, read afresh, as it will be once `endingThreads` threads of the program that run now
  // have ended: a job that checks from its own thread what may run after it counts itself out.
  int32_t HostCeilingAfter(int32_t endingThreads);
  // Raises EHostLimit when `adding` more hosts would pass the ceiling.
  void CheckRoomForHosts(int64_t adding);
  void RemoveHost(int32_t id);
  // Saves a host whose fields the caller changed under the lock. When its address changed, the
  // recorded resolved address is dropped and its ping thread restarted, so the new address is probed.
  // The row is written first: when the database refuses it, the error passes out before anything
  // else changed (the caller puts the fields back). Returns false when the restarted thread found no
  // room (StartHostThreadIfRoom): the host is saved and left without a thread.
  bool UpdateHost(THost* host);
  // One snapshot per host in display order. The lock is taken for a slice of hosts at a time, so
  // that ping threads never wait long for it; each snapshot is consistent in itself, and a change
  // of the host list in between makes the copy start again.
  THostSnapshotList GetSnapshot();
  // Counted the same way, a slice of hosts per holding of the lock. A host left without a thread is
  // in the total only: it is not probed, so it is neither online, degraded nor offline.
  void GetStatusCounts(int32_t& total, int32_t& online, int32_t& degraded, int32_t& offline);
  // A ping thread's result; dropped when the host is gone.
  void AddResult(int32_t hostID, const TPingResult& result);
  // A probe could not be sent from this machine (no permitted ICMP socket, no descriptor left):
  // the ping thread records no result, so the host stays unprobed instead of turning offline, and
  // the text (with its remedy) waits here for the window. A later probe that was sent clears it.
  // Neither takes the host manager's lock.
  void ReportProbeError(const std::string& text);
  void ProbeSent();
  std::string ProbeError() const;  // empty when every probe could be sent

  // ---- ping threads
  // The caller holds the lock. Starts a thread for the host unless one is running for its ID; raises
  // EPingThreadStart when the system refuses the thread (the host is then marked NotMonitored).
  void StartHostThread(THost* host);
  // The caller holds the lock. The host's thread as the resume commands and the host dialog start
  // it: only while the host ceiling leaves room (the rule of StartAll), and a refusal by the system
  // does not raise. Without room the host is marked NotMonitored, and StartLeftWithoutThread starts
  // it once there is room again. Returns whether a thread runs for the host. The retry's wait starts
  // afresh at its usual interval: a resume or an edit is the user asking now.
  bool StartHostThreadIfRoom(THost* host);
  // Asks again for the threads of the hosts left without one, in list order, while the host ceiling
  // (read afresh) leaves room and the system gives them; after a refusal by the system the last
  // threads started here are given back, as StartAll does. Nothing while monitoring is stopped.
  // Returns the number of hosts still left without a thread.
  // A refusal that the limits read afresh afterwards account for (they show no room now: another
  // program took it meanwhile) leaves the retry at its usual interval: until those limits show room
  // again a retry asks the system for nothing, and once they do, the next one brings the hosts back.
  // A refusal they do not account for comes from a limit the program cannot read (a pids cgroup
  // that the namespace hides): the ceiling keeps showing room, and every retry would fill that limit
  // to the last task and take it from the user's other programs until the threads are given back.
  // Then the wait before the next retry doubles, up to kLongestThreadRetry.
  int32_t StartLeftWithoutThread();
  // The retry as the window's refresh tick makes it while hosts are left without a thread:
  // StartLeftWithoutThread once the wait has passed since the last retry, since monitoring started
  // or since a host was resumed or edited (StartHostThreadIfRoom, UpdateHost). Returns whether a
  // retry was made.
  bool RetryLeftWithoutThread();
  // The usual wait of RetryLeftWithoutThread (kThreadRetryInterval); the refusals' longer waits are
  // multiples of it. Zero retries at every call (the window's tests).
  void SetThreadRetryInterval(std::chrono::milliseconds interval);
  // The caller holds the lock; it is released while the thread is waited for, then taken again.
  void StopHostThread(int32_t id);
  // Starts the threads of every active host, as many as the host ceiling (read afresh) leaves room
  // for, in list order. Hosts past that room, the host whose thread the system refuses and every
  // one after it are marked NotMonitored instead; after such a refusal the last hosts started give
  // their threads back (kOwnThreadHeadroom of them), so that the program's own threads still start. Returns the number of active hosts left without
  // a thread (0 when monitoring was running already); never raises for a refused thread.
  int32_t StartAll();
  void StopAll();

  // ---- database
  void LoadHosts();
  void SaveHost(THost* host);          // the caller holds the lock
  void DeleteHostRecord(THost* host);  // the caller holds the lock
  void ReorderHosts(const std::vector<int32_t>& ids);
  // Writes the counters every host has gathered since the last flush and takes them from the hosts;
  // when the write fails they are given back and the error raised. Flushes run one at a time (the
  // orderly shut-down's and a termination save may meet): when one returns, every counter gathered
  // before it began is on disk, also those a flush on another thread had taken and was writing.
  void FlushHourlyStats();
  void PurgeOldStats();
  void PerformMaintenance();
  // Hourly averages (-1 without a success) and losses (percent) of the last `hours` hours; false
  // when there is no row.
  bool LoadHourlyHistory(int32_t hostID, int32_t hours, std::vector<int32_t>& latencies,
                         std::vector<TDateTime>& times, std::vector<double>& losses);

  // The database the hosts and their statistics live in (the configuration export and import copy it).
  TSQLiteDBEx& Db() const;

  // ---- used by the ping threads
  TEngineClock& Clock() const { return *FClock; }
  const TSettingsReader& Settings() const { return *FSettings; }

  // Measurement for the benchmarks: when on, the longest hold of the lock (outermost Lock to
  // outermost Unlock, any thread) and the number of holds are recorded; each Take returns its figure
  // and starts again from zero.
  void SetLockTiming(bool on) { FLock.SetTiming(on); }
  std::chrono::nanoseconds TakeLongestLockHold() { return FLock.TakeLongestHold(); }
  int64_t TakeLockHoldCount() { return FLock.TakeHoldCount(); }

 private:
  // std::recursive_mutex with the depth of the owner's holding and an optional hold-time record.
  class TEngineLock {
   public:
    void Lock();
    bool TryLock();
    void Unlock();
    // Releases every level the calling thread holds and returns their number; Retake takes them again.
    int ReleaseAll();
    void Retake(int depth);
    void SetTiming(bool on) { FTiming.store(on, std::memory_order_relaxed); }
    std::chrono::nanoseconds TakeLongestHold();
    int64_t TakeHoldCount();

   private:
    void Acquired();  // the calling thread has just taken the outermost level, with timing on

    std::recursive_mutex FMutex;
    int FDepth = 0;  // guarded by FMutex
    std::atomic<bool> FTiming{false};
    std::chrono::steady_clock::time_point FAcquired;  // guarded by FMutex
    std::atomic<int64_t> FLongestNs{0};
    std::atomic<int64_t> FHolds{0};
  };

  struct TStoppedThread {
    std::unique_ptr<THostPingThread> Thread;
    bool Resolving;  // stopped inside a name resolution: let go, not waited for
  };
  static void FinishStopped(std::vector<TStoppedThread>& threads);
  // The caller holds the lock. After a refusal by the system: the last hosts of `started` (up to the
  // program's own headroom) stop their threads into `givenBack` and are marked NotMonitored. Returns
  // how many gave their thread back.
  int32_t GiveBackThreads(std::vector<THost*>& started, std::vector<TStoppedThread>& givenBack);
  // Calls start(number of hosts), then visit(host) for every host in display order, with the
  // lock held for a slice of hosts at a time. A change of the host list between slices starts the
  // visit again (start is called again), then under one holding so that it ends.
  template <typename TStart, typename TVisit>
  void VisitInSlices(TStart&& start, TVisit&& visit);
  // A ping thread for the host, started; null when the system refused a thread.
  std::unique_ptr<THostPingThread> NewStartedThread(int32_t id, const std::string& address);
  // The caller holds the lock. The retry's wait starts now, at its usual interval.
  void RestartThreadRetry();
  // HostCeiling; `fresh` reads the kernel's figures even when the last reading is recent.
  int32_t ReadCeiling(bool fresh);
  static EPingThreadStart ThreadRefused(const std::string& address, size_t running);
  void ListChanged();  // the caller holds the lock and has changed FHosts
  // Hosts whose ping thread runs now (the caller holds the lock): what a refusal by the ceiling
  // reports as monitored. Paused hosts and hosts the system refused a thread are listed but not
  // monitored; they still count against the ceiling, since they take a thread once resumed.
  int64_t MonitoredCount() const;
  void RebuildIndex();
  void EraseHost(THost* host);
  // Takes hosts that AddHosts listed out again: stops their threads, unlists them, deletes their rows.
  void TakeOutAddedHosts(const std::vector<int32_t>& ids);

  TEngineLock FLock;
  std::atomic<uint64_t> FChangeCount{0};
  THostManagerServices FServices;
  TEngineClock* FClock;
  const TSettingsReader* FSettings;
  std::vector<std::unique_ptr<THost>> FHosts;                               // display order; guarded by FLock
  std::unordered_map<int32_t, THost*> FIndex;                               // ID above 0 to host; guarded by FLock
  std::unordered_map<int32_t, std::unique_ptr<THostPingThread>> FThreads;  // by host ID; guarded by FLock
  bool FRunning = false;                                                    // guarded by FLock
  uint64_t FListVersion = 0;  // counts changes of the host list (not of host fields); guarded by FLock
  std::atomic<size_t> FHostCount{0};  // FHosts.size() at the last change, to allocate outside the lock
  // The retry of hosts left without a thread; guarded by FLock. Times are FClock's ticks.
  int64_t FRetryInterval = kThreadRetryInterval.count();
  int64_t FRetryBackOff = 0;   // the wait after refusals the limits did not account for; 0: none
  uint64_t FRetryFrom = 0;     // when the wait began
  mutable std::mutex FProbeErrorLock;
  std::string FProbeError;                 // guarded by FProbeErrorLock
  std::atomic<bool> FHasProbeError{false};  // FProbeError is not empty; read without the lock
  // The last ceiling read from the kernel's limits and when; reading /proc on every add would cost more
  // than the add itself.
  std::mutex FCeilingLock;
  int32_t FCeiling = 0;                                 // guarded by FCeilingLock
  std::chrono::steady_clock::time_point FCeilingRead;  // guarded by FCeilingLock; zero: never read
  // Held by a flush from taking the counters out of the hosts until they are written or given back;
  // taken before the lock and the database's.
  std::mutex FFlushLock;
};

// Holds the host-manager lock for a scope; with kRecord, as LockToRecord takes it.
class THostManagerLock {
 public:
  enum TUse { kChange, kRecord };
  explicit THostManagerLock(THostManager& manager, TUse use = kChange) : FManager(manager) {
    if (use == kRecord)
      FManager.LockToRecord();
    else
      FManager.Lock();
  }
  ~THostManagerLock() { FManager.Unlock(); }
  THostManagerLock(const THostManagerLock&) = delete;
  THostManagerLock& operator=(const THostManagerLock&) = delete;

 private:
  THostManager& FManager;
};

// The process-wide host manager, created on the first call.
THostManager& HostManager();

}  // namespace echoplot
