#include "Core/Core.HostManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "Common/Common.Thread.h"
#include "Common/Common.Types.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "General/General.SQLiteDB.h"
#include "NetUtil/NetUtil.h"

namespace echoplot {
namespace {

// The settings store as the engine reads it.
class TStoreSettingsReader final : public TSettingsReader {
 public:
  int32_t GetInt(const std::string& key, int32_t defaultValue) const override {
    return echoplot::Settings().GetInt(key, defaultValue);
  }
};

const TSettingsReader& StoreSettings() {
  static TStoreSettingsReader reader;
  return reader;
}

// Runs `work` inside a transaction under the database lock; rolls back and raises again on failure.
template <typename Work>
void InTransaction(TSQLiteDBEx& db, Work work) {
  TDBLock dbLock(db);
  db.BeginTransaction();
  try {
    work();
    db.Commit();
  } catch (...) {
    try {
      db.Rollback();
    } catch (...) {
      // The first error is the one the caller needs to see.
    }
    throw;
  }
}

struct TBucketCopy {
  int32_t HostID;
  THourlyBucket Bucket;
};

const char* const kInsertHostSql =
    "INSERT INTO HOST (ADDRESS, DISPLAY_NAME, ENABLED, SORT_ORDER, USE_CUSTOM_SETTINGS, THRESHOLD_GOOD, "
    "THRESHOLD_DEGRADED, THRESHOLD_CRITICAL, CREATED_AT, PAUSED) VALUES (:ADDRESS, :DISPLAY_NAME, :ENABLED, "
    ":SORT_ORDER, :USE_CUSTOM_SETTINGS, :THRESHOLD_GOOD, :THRESHOLD_DEGRADED, :THRESHOLD_CRITICAL, "
    ":CREATED_AT, :PAUSED)";

// Binds the columns that an insert and an update of a HOST row share.
void BindHostColumns(TSQLiteDBEx& db, const THost& host) {
  db.BindText("ADDRESS", host.Address);
  if (host.DisplayName.empty())
    db.BindNull("DISPLAY_NAME");
  else
    db.BindText("DISPLAY_NAME", host.DisplayName);
  db.BindBool("ENABLED", host.Enabled);
  db.BindInt("SORT_ORDER", host.SortOrder);
  db.BindBool("USE_CUSTOM_SETTINGS", host.UseCustomSettings);
  db.BindInt("THRESHOLD_GOOD", host.ThresholdGood);
  db.BindInt("THRESHOLD_DEGRADED", host.ThresholdDegraded);
  db.BindInt("THRESHOLD_CRITICAL", host.ThresholdCritical);
  db.BindBool("PAUSED", host.Paused);
}

// Ping threads a bulk add starts between two looks at its progress (a cancel is seen that often).
constexpr size_t kThreadStartGroup = 64;

// How long a ceiling read from the kernel's limits is used again.
constexpr auto kCeilingReuse = std::chrono::seconds(1);

}  // namespace

// ---- lock ---------------------------------------------------------------------------------------

void THostManager::TEngineLock::Lock() {
  FMutex.lock();
  if (++FDepth == 1 && FTiming.load(std::memory_order_relaxed)) Acquired();
}

bool THostManager::TEngineLock::TryLock() {
  if (!FMutex.try_lock()) return false;
  if (++FDepth == 1 && FTiming.load(std::memory_order_relaxed)) Acquired();
  return true;
}

void THostManager::TEngineLock::Acquired() {
  FHolds.fetch_add(1, std::memory_order_relaxed);
  FAcquired = std::chrono::steady_clock::now();
}

void THostManager::TEngineLock::Unlock() {
  if (--FDepth == 0 && FTiming.load(std::memory_order_relaxed) &&
      FAcquired != std::chrono::steady_clock::time_point{}) {
    const int64_t held = (std::chrono::steady_clock::now() - FAcquired).count();
    FAcquired = {};
    int64_t longest = FLongestNs.load(std::memory_order_relaxed);
    while (held > longest && !FLongestNs.compare_exchange_weak(longest, held, std::memory_order_relaxed)) {
    }
  }
  FMutex.unlock();
}

int THostManager::TEngineLock::ReleaseAll() {
  const int depth = FDepth;
  for (int i = 0; i < depth; ++i) Unlock();
  return depth;
}

void THostManager::TEngineLock::Retake(int depth) {
  for (int i = 0; i < depth; ++i) Lock();
}

std::chrono::nanoseconds THostManager::TEngineLock::TakeLongestHold() {
  return std::chrono::nanoseconds(FLongestNs.exchange(0, std::memory_order_relaxed));
}

int64_t THostManager::TEngineLock::TakeHoldCount() { return FHolds.exchange(0, std::memory_order_relaxed); }

// ---- life -----------------------------------------------------------------------------------

THostManager::THostManager(THostManagerServices services)
    : FServices(std::move(services)),
      FClock(FServices.Clock ? FServices.Clock : &SystemClock()),
      FSettings(FServices.Settings ? FServices.Settings : &StoreSettings()) {
  if (!FServices.MakeProvider) FServices.MakeProvider = [] { return std::make_unique<TPingProvider>(); };
}

THostManager::~THostManager() {
  StopAll();
  // Threads that a resume started while the threads were not running are still in the table; the
  // hosts must outlive them.
  std::vector<TStoppedThread> stopped;
  Lock();
  for (auto& [id, thread] : FThreads) {
    const bool resolving = thread->Stop();
    stopped.push_back({std::move(thread), resolving});
  }
  FThreads.clear();
  Unlock();
  FinishStopped(stopped);
}

THostManager& HostManager() {
  static THostManager manager;
  return manager;
}

TSQLiteDBEx& THostManager::Db() const { return FServices.Db ? FServices.Db() : Database(); }

// ---- look-up --------------------------------------------------------------------------------

THost* THostManager::FindHostByID(int32_t id) const {
  if (id > 0) {
    const auto it = FIndex.find(id);
    return it == FIndex.end() ? nullptr : it->second;
  }
  for (const auto& host : FHosts)
    if (host->ID == id) return host.get();
  return nullptr;
}

THost* THostManager::FindHostByAddress(const std::string& address) const {
  for (const auto& host : FHosts)
    if (SameTextAscii(host->Address, address)) return host.get();
  return nullptr;
}

bool THostManager::HasRunningThread(int32_t id) const {
  const auto it = FThreads.find(id);
  return it != FThreads.end() && !it->second->Finished();
}

void THostManager::RebuildIndex() {
  FIndex.clear();
  FIndex.reserve(FHosts.size());
  for (const auto& host : FHosts)
    if (host->ID > 0) FIndex.emplace(host->ID, host.get());  // the first host of an ID wins
}

void THostManager::EraseHost(THost* host) {
  const auto it = std::find_if(FHosts.begin(), FHosts.end(), [&](const auto& h) { return h.get() == host; });
  if (it == FHosts.end()) return;
  const int32_t id = host->ID;
  FHosts.erase(it);
  ListChanged();
  if (id > 0) {
    FIndex.erase(id);
    for (const auto& other : FHosts)
      if (other->ID == id) {
        FIndex.emplace(id, other.get());
        break;
      }
  }
}

// ---- host operations ------------------------------------------------------------------------

THost* THostManager::AddHost(const std::string& address, const std::string& displayName,
                             const std::function<void(THost&)>& setUp) {
  CheckRoomForHosts(1);
  THostManagerLock lock(*this);
  auto owned = std::make_unique<THost>(FSettings, FClock->Now());
  THost* host = owned.get();
  host->Address = address;
  host->DisplayName = displayName;
  if (setUp) setUp(*host);
  // After the largest sort order, not the count: after removals the count would repeat an order
  // that is in use and the user's order would not survive a restart.
  int32_t sortOrder = 0;
  for (const auto& other : FHosts) sortOrder = std::max(sortOrder, other->SortOrder + 1);
  host->SortOrder = sortOrder;
  // Saved before it is listed: a host whose row the database refused is never shown, probed or
  // counted, so the window never holds a host that a restart would lose.
  FHosts.reserve(FHosts.size() + 1);  // the push below cannot fail once the row exists
  SaveHost(host);
  FHosts.push_back(std::move(owned));
  ListChanged();
  if (FRunning && host->Enabled && !host->Paused) {
    try {
      StartHostThread(host);
    } catch (const EPingThreadStart&) {
      // A host that cannot be probed is not kept: the caller tells the user, and nothing half-made stays.
      DeleteHostRecord(host);
      EraseHost(host);
      throw;
    }
  }
  return host;
}

TAddHostsResult THostManager::AddHosts(const std::vector<THostEntry>& entries, const TAddHostsProgress& progress) {
  TAddHostsResult result;
  const int32_t ceiling = HostCeiling();  // before the lock: it may read the kernel's figures
  std::vector<int32_t> ids;
  std::vector<std::string> addresses;  // of the hosts in `ids`, for their threads
  std::vector<std::unique_ptr<THost>> made;
  {
    THostManagerLock lock(*this);
    std::unordered_set<std::string> known;
    known.reserve(FHosts.size() + entries.size());
    for (const auto& host : FHosts) known.insert(AsciiLower(host->Address));
    std::vector<const THostEntry*> fresh;
    for (const THostEntry& entry : entries) {
      if (entry.Address.empty()) continue;
      if (known.insert(AsciiLower(entry.Address)).second)
        fresh.push_back(&entry);
      else
        ++result.Duplicates;
    }
    if (fresh.empty()) return result;
    if (static_cast<int64_t>(FHosts.size()) + static_cast<int64_t>(fresh.size()) > ceiling)
      throw EHostLimit(static_cast<int64_t>(fresh.size()), ceiling, MonitoredCount());

    int32_t sortOrder = 0;
    for (const auto& other : FHosts) sortOrder = std::max(sortOrder, other->SortOrder + 1);
    const TDateTime now = FClock->Now();
    made.reserve(fresh.size());
    for (const THostEntry* entry : fresh) {
      auto host = std::make_unique<THost>(FSettings, now);
      host->Address = entry->Address;
      host->DisplayName = entry->DisplayName;
      host->SortOrder = sortOrder++;
      made.push_back(std::move(host));
    }
  }
  // The rows are written without the host-manager lock: a commit waits for the disk, and the ping
  // threads and the window must not wait with it. The hosts are not listed yet, so nothing else
  // sees them meanwhile.
  // A cancel is looked at while the rows are written too: the transaction holds the database, which a
  // termination needs at once for the hour's counters.
  struct TCancelledWrite {};
  const auto writeTotal = static_cast<int64_t>(made.size());
  TSQLiteDBEx& db = Db();
  try {
    InTransaction(db, [&] {
      TStatementScope scope(db);
      db.Prepare(kInsertHostSql);
      size_t written = 0;
      for (const auto& host : made) {
        if (progress && written++ % kThreadStartGroup == 0 && !progress(0, writeTotal)) throw TCancelledWrite();
        BindHostColumns(db, *host);
        db.BindDateTime("CREATED_AT", host->CreatedAt);
        db.ExecutePrepared();
        host->ID = static_cast<int32_t>(db.LastInsertRowID());
      }
      db.FinalizeStatement();
    });
  } catch (const TCancelledWrite&) {
    result.Cancelled = true;  // rolled back: nothing was added
    return result;
  }
  {
    // Written: only now the hosts are listed.
    THostManagerLock lock(*this);
    ids.reserve(made.size());
    addresses.reserve(made.size());
    FHosts.reserve(FHosts.size() + made.size());
    for (auto& host : made) {
      ids.push_back(host->ID);
      addresses.push_back(host->Address);
      FIndex.emplace(host->ID, host.get());
      FHosts.push_back(std::move(host));
    }
    ListChanged();
  }

  const auto total = static_cast<int64_t>(ids.size());
  try {
    size_t next = 0;
    while (next < ids.size()) {
      if (progress && !progress(static_cast<int64_t>(next), total)) {
        TakeOutAddedHosts(ids);
        result.Cancelled = true;
        return result;
      }
      {
        THostManagerLock lock(*this);
        if (!FRunning) break;  // stopped meanwhile: StartAll starts them with the others
      }
      // The threads are made and started without the lock: thousands of thread starts would hold it
      // for seconds, and the window and the running threads would wait. A new thread waits for the
      // lock at the start of its first cycle; it is entered in the table under the lock, unless
      // monitoring stopped or its host went meanwhile.
      const size_t end = std::min(next + kThreadStartGroup, ids.size());
      std::vector<std::unique_ptr<THostPingThread>> started;
      std::string refused;
      for (size_t i = next; i < end; ++i) {
        auto thread = NewStartedThread(ids[i], addresses[i]);
        if (!thread) {
          refused = addresses[i];
          break;
        }
        started.push_back(std::move(thread));
      }
      std::vector<TStoppedThread> unwanted;
      size_t running = 0;
      {
        THostManagerLock lock(*this);
        for (auto& thread : started) {
          const int32_t id = thread->HostID();
          const THost* host = FindHostByID(id);
          if (FRunning && host != nullptr && host->Enabled && !host->Paused && FThreads.count(id) == 0) {
            FThreads.emplace(id, std::move(thread));
          } else {
            const bool resolving = thread->Stop();
            unwanted.push_back({std::move(thread), resolving});
          }
        }
        running = FThreads.size();
      }
      FinishStopped(unwanted);
      if (!refused.empty()) throw ThreadRefused(refused, running);
      next = end;
    }
  } catch (const std::exception& e) {
    try {
      TakeOutAddedHosts(ids);
    } catch (const std::exception& undo) {
      throw std::runtime_error(std::string(e.what()) + " (the hosts added so far could not be removed again: " +
                               undo.what() + ")");
    }
    throw;
  }
  if (progress) progress(total, total);
  result.Added = static_cast<int32_t>(total);
  return result;
}

void THostManager::TakeOutAddedHosts(const std::vector<int32_t>& ids) {
  const std::unordered_set<int32_t> taken(ids.begin(), ids.end());
  std::vector<TStoppedThread> stopped;
  {
    THostManagerLock lock(*this);
    for (int32_t id : ids) {
      const auto it = FThreads.find(id);
      if (it == FThreads.end()) continue;
      const bool resolving = it->second->Stop();
      stopped.push_back({std::move(it->second), resolving});
      FThreads.erase(it);
    }
    // A stopped thread that is still in its cycle finds no host any more and drops its result.
    FHosts.erase(std::remove_if(FHosts.begin(), FHosts.end(),
                                [&](const std::unique_ptr<THost>& host) { return taken.count(host->ID) != 0; }),
                 FHosts.end());
    ListChanged();
    RebuildIndex();
  }
  FinishStopped(stopped);  // without the lock: a stopping thread may need it for its last result
  TSQLiteDBEx& db = Db();
  InTransaction(db, [&] {
    TStatementScope scope(db);
    db.Prepare("DELETE FROM HOST WHERE ID = :ID");
    for (int32_t id : ids) {
      db.BindInt("ID", id);
      db.ExecutePrepared();
    }
    db.FinalizeStatement();
  });
}

int32_t THostManager::HostCeiling() { return ReadCeiling(false); }

int32_t THostManager::HostCeilingAfter(int32_t endingThreads) {
  const int64_t ending = std::max(endingThreads, 0);
  if (FServices.HostCeiling)
    return static_cast<int32_t>(std::min<int64_t>(int64_t{FServices.HostCeiling()} + ending, std::numeric_limits<int32_t>::max()));
  size_t hostThreads;
  {
    THostManagerLock lock(*this, THostManagerLock::kRecord);
    hostThreads = FThreads.size();
  }
  // A thread that ends gives back what a host's thread takes: its task, its process id and its maps.
  // Not kept as the last reading, which counts what runs now.
  return ComputeHostCeiling(ReadSystemLimits(), static_cast<int64_t>(hostThreads) + ending);
}

int32_t THostManager::ReadCeiling(bool fresh) {
  if (FServices.HostCeiling) return FServices.HostCeiling();
  // Lock order: the host-manager lock is never taken while FCeilingLock is held.
  size_t hostThreads;
  {
    THostManagerLock lock(*this, THostManagerLock::kRecord);
    hostThreads = FThreads.size();
  }
  std::lock_guard<std::mutex> guard(FCeilingLock);
  const auto now = std::chrono::steady_clock::now();
  if (fresh || FCeilingRead == std::chrono::steady_clock::time_point{} || now - FCeilingRead >= kCeilingReuse) {
    FCeiling = ComputeHostCeiling(ReadSystemLimits(), static_cast<int64_t>(hostThreads));
    FCeilingRead = now;
  }
  return FCeiling;
}

void THostManager::CheckRoomForHosts(int64_t adding) {
  const int32_t ceiling = HostCeiling();
  int64_t current, monitored;
  {
    THostManagerLock lock(*this);
    current = static_cast<int64_t>(FHosts.size());
    monitored = MonitoredCount();
  }
  if (adding > 0 && current + adding > ceiling) throw EHostLimit(adding, ceiling, monitored);
}

int64_t THostManager::MonitoredCount() const {
  int64_t monitored = 0;
  for (const auto& [id, thread] : FThreads)
    if (!thread->Finished()) ++monitored;
  return monitored;
}

void THostManager::RemoveHost(int32_t id) {
  THostManagerLock lock(*this);
  THost* host = FindHostByID(id);
  if (!host) return;
  StopHostThread(id);
  host = FindHostByID(id);  // the lock was released meanwhile
  if (!host) return;
  DeleteHostRecord(host);
  EraseHost(host);
}

bool THostManager::UpdateHost(THost* host) {
  THostManagerLock lock(*this);
  // The row first: when the database refuses it, the thread and the resolved address stay as they are.
  SaveHost(host);
  RestartThreadRetry();
  const auto it = FThreads.find(host->ID);
  const bool threadOnOldAddress = it != FThreads.end() && it->second->Address() != host->Address;
  // Stop first, so that the old thread cannot record an address of the old name afterwards.
  if (threadOnOldAddress) StopHostThread(host->ID);
  if (host->ResolvedFrom != host->Address && (!host->ResolvedAddress.empty() || host->ResolveFailed)) {
    host->ResolvedAddress.clear();
    host->ResolvedFrom.clear();
    host->ResolvedAt = 0;
    host->ResolveFailed = false;
  }
  if (threadOnOldAddress && host->Enabled && !host->Paused) return StartHostThreadIfRoom(host);
  return true;
}

void THostManager::ListChanged() {
  ++FListVersion;
  FHostCount.store(FHosts.size(), std::memory_order_relaxed);
}

template <typename TStart, typename TVisit>
void THostManager::VisitInSlices(TStart&& start, TVisit&& visit) {
  // A slice of hosts per holding of the lock: at 10,000 hosts one holding for all of them would
  // keep every ping thread that finishes a probe meanwhile waiting for milliseconds.
  constexpr size_t kSlice = 256;
  for (int attempt = 0;; ++attempt) {
    const bool whole = attempt > 0;  // after a change of the list: all under one holding, so it ends
    uint64_t version = 0;
    size_t next = 0;
    bool changed = false;
    for (;;) {
      THostManagerLock lock(*this, THostManagerLock::kRecord);
      if (next == 0) {
        version = FListVersion;
        start(FHosts.size());
      } else if (version != FListVersion) {
        changed = true;
        break;
      }
      const size_t end = whole ? FHosts.size() : std::min(FHosts.size(), next + kSlice);
      for (; next < end; ++next) visit(*FHosts[next]);
      if (next >= FHosts.size()) break;
    }
    if (!changed) return;
  }
}

THostSnapshotList THostManager::GetSnapshot() {
  // Settings are written only by the user-interface thread, which is the caller: read them before
  // taking the lock, once for all hosts.
  const TThresholds globals = TThresholds::Read(FSettings);
  // The list is made and written once before the lock is taken, sized by the host count: a list of
  // 10,000 hosts is fresh memory from the kernel, and touching it first under the lock would take a
  // page fault every few hosts while the ping threads wait.
  THostSnapshotList list(FHostCount.load(std::memory_order_relaxed) + 16);
  size_t count = 0;
  VisitInSlices([&count](size_t) { count = 0; },
                [&](const THost& host) {
                  if (count < list.size())
                    list[count] = THostSnapshot(host, globals);
                  else
                    list.emplace_back(host, globals);
                  ++count;
                });
  list.resize(count);
  return list;
}

void THostManager::GetStatusCounts(int32_t& total, int32_t& online, int32_t& degraded, int32_t& offline) {
  VisitInSlices(
      [&](size_t hosts) {
        total = static_cast<int32_t>(hosts);
        online = degraded = offline = 0;
      },
      [&](const THost& host) {
        if (host.LeftWithoutThread()) return;  // its last status is not what it is now
        switch (host.Status) {
          case hsOnline: ++online; break;
          case hsDegraded: ++degraded; break;
          case hsOffline: ++offline; break;
          default: break;
        }
      });
}

void THostManager::AddResult(int32_t hostID, const TPingResult& result) {
  THostManagerLock lock(*this, THostManagerLock::kRecord);
  if (THost* host = FindHostByID(hostID)) host->AddResult(result);
}

void THostManager::ReportProbeError(const std::string& text) {
  std::lock_guard<std::mutex> lock(FProbeErrorLock);
  if (FProbeError != text) FProbeError = text;
  FHasProbeError.store(true, std::memory_order_relaxed);
}

void THostManager::ProbeSent() {
  if (!FHasProbeError.load(std::memory_order_relaxed)) return;  // the usual case: no lock at all
  std::lock_guard<std::mutex> lock(FProbeErrorLock);
  FProbeError.clear();
  FHasProbeError.store(false, std::memory_order_relaxed);
}

std::string THostManager::ProbeError() const {
  std::lock_guard<std::mutex> lock(FProbeErrorLock);
  return FProbeError;
}

// ---- ping threads ---------------------------------------------------------------------------

void THostManager::StartHostThread(THost* host) {
  const auto it = FThreads.find(host->ID);
  if (it != FThreads.end()) {
    if (!it->second->Finished()) return;
    // A thread that ended by itself (its host was paused or disabled when a cycle began) has left
    // its cycle and holds no lock: replace it, so that it does not block the host's resume.
    it->second->WaitFor();
    FThreads.erase(it);
  }
  auto thread = NewStartedThread(host->ID, host->Address);
  if (!thread) {
    host->NotMonitored = true;
    throw ThreadRefused(host->Address, FThreads.size());
  }
  host->NotMonitored = false;
  FThreads.emplace(host->ID, std::move(thread));
}

bool THostManager::StartHostThreadIfRoom(THost* host) {
  RestartThreadRetry();
  if (HasRunningThread(host->ID)) {
    host->NotMonitored = false;
    return true;
  }
  // As StartAll: past the room the limits leave, no thread is asked for, so that the last one the
  // system allows stays for the program's own threads and the user's other programs.
  if (MonitoredCount() >= ReadCeiling(false)) {
    host->NotMonitored = true;
    return false;
  }
  try {
    StartHostThread(host);  // marks the host NotMonitored when the system refuses the thread
    return true;
  } catch (const EPingThreadStart&) {
    return false;
  }
}

int32_t THostManager::StartLeftWithoutThread() {
  const int32_t ceiling = ReadCeiling(true);  // other programs may have given back threads meanwhile
  int32_t left = 0;
  bool refused = false;
  std::vector<TStoppedThread> givenBack;
  {
    THostManagerLock lock(*this);
    if (!FRunning) return 0;
    FRetryFrom = FClock->TickCount();
    int64_t monitored = MonitoredCount();
    std::vector<THost*> started;
    for (const auto& owned : FHosts) {
      THost* host = owned.get();
      if (!host->LeftWithoutThread()) continue;
      if (HasRunningThread(host->ID)) {  // started meanwhile by a resume or an edit
        host->NotMonitored = false;
        continue;
      }
      if (refused || monitored >= ceiling) {
        ++left;
        continue;
      }
      try {
        StartHostThread(host);
        started.push_back(host);
        ++monitored;
      } catch (const EPingThreadStart&) {
        refused = true;
        ++left;
      }
    }
    // The system met a limit the ceiling could not see: the program's own threads get room back.
    if (refused) left += GiveBackThreads(started, givenBack);
  }
  FinishStopped(givenBack);  // without the lock: a stopping thread may need it
  // Whether the limits the program reads account for the refusal: read once the threads given back
  // have ended, without the lock (the reading may take long).
  const int32_t after = refused ? ReadCeiling(true) : 0;
  THostManagerLock lock(*this, THostManagerLock::kRecord);
  if (refused && MonitoredCount() < after)
    FRetryBackOff = std::min(kLongestThreadRetry.count(), std::max(FRetryInterval, FRetryBackOff) * 2);
  else
    FRetryBackOff = 0;
  return left;
}

bool THostManager::RetryLeftWithoutThread() {
  {
    THostManagerLock lock(*this, THostManagerLock::kRecord);
    if (!FRunning) return false;
    const int64_t waited = static_cast<int64_t>(FClock->TickCount() - FRetryFrom);
    if (waited < std::max(FRetryInterval, FRetryBackOff)) return false;
  }
  StartLeftWithoutThread();
  return true;
}

void THostManager::SetThreadRetryInterval(std::chrono::milliseconds interval) {
  THostManagerLock lock(*this, THostManagerLock::kRecord);
  FRetryInterval = std::max<int64_t>(interval.count(), 0);
}

void THostManager::RestartThreadRetry() {
  FRetryFrom = FClock->TickCount();
  FRetryBackOff = 0;
}

int32_t THostManager::GiveBackThreads(std::vector<THost*>& started, std::vector<TStoppedThread>& givenBack) {
  int32_t given = 0;
  for (int64_t i = 0; i < kOwnThreadHeadroom && !started.empty(); ++i) {
    THost* host = started.back();
    started.pop_back();
    const auto it = FThreads.find(host->ID);
    const bool resolving = it->second->Stop();
    givenBack.push_back({std::move(it->second), resolving});
    FThreads.erase(it);
    host->NotMonitored = true;
    ++given;
  }
  return given;
}

std::unique_ptr<THostPingThread> THostManager::NewStartedThread(int32_t id, const std::string& address) {
  auto thread = std::make_unique<THostPingThread>(*this, id, address, FServices.MakeProvider());
  const bool started = FServices.StartThread ? FServices.StartThread(*thread) : thread->Start();
  return started ? std::move(thread) : nullptr;
}

EPingThreadStart THostManager::ThreadRefused(const std::string& address, size_t running) {
  // The address isolated for bidi (U+2068 ... U+2069): whatever it holds cannot reorder the sentence.
  return EPingThreadStart("The system refused a new ping thread for \u2068" + address + "\u2069 (" +
                          std::to_string(running) + " ping threads are running).");
}

void THostManager::StopHostThread(int32_t id) {
  const auto it = FThreads.find(id);
  if (it == FThreads.end()) return;
  std::vector<TStoppedThread> stopped;
  stopped.push_back({std::move(it->second), false});
  FThreads.erase(it);
  stopped[0].Resolving = stopped[0].Thread->Stop();
  // The thread may need the lock to finish its cycle: wait without it.
  const int depth = FLock.ReleaseAll();
  FinishStopped(stopped);
  FLock.Retake(depth);
  FChangeCount.fetch_add(1);  // the caller may go on changing hosts in a holding taken anew
}

void THostManager::FinishStopped(std::vector<TStoppedThread>& threads) {
  for (auto& stopped : threads) {
    // A thread inside a name resolution cannot be interrupted; it is let go and ends by itself
    // when the resolver returns, so that stopping never waits for a resolver time-out.
    if (stopped.Resolving)
      stopped.Thread->Abandon();
    else
      stopped.Thread->WaitFor();
  }
  threads.clear();
}

int32_t THostManager::StartAll() {
  PrepareProcessForManyThreads();  // before the threads: descriptors and the futex hash
  // The echo sockets' reader thread comes before the ping threads, which could otherwise take the last
  // thread the system allows and leave every echo without its reader.
  FServices.MakeProvider()->Prepare();
  // Read afresh: other programs may have taken or given back threads since the last look.
  const int32_t ceiling = ReadCeiling(true);
  int32_t left = 0;
  std::vector<TStoppedThread> givenBack;
  {
    THostManagerLock lock(*this);
    if (FRunning) return 0;
    FRunning = true;
    RestartThreadRetry();  // the hosts left here are asked for again one usual interval from now
    bool refused = false;
    std::vector<THost*> started;
    for (const auto& host : FHosts) {
      if (!host->Enabled || host->Paused) continue;
      const auto it = FThreads.find(host->ID);
      if (it != FThreads.end() && !it->second->Finished()) continue;  // started by a resume meanwhile
      // Past the room the limits leave, or once the system has refused one thread, no more are asked
      // for: a thread taken at the very limit could be the one another program of the user needs.
      if (refused || static_cast<int64_t>(FThreads.size()) >= ceiling) {
        host->NotMonitored = true;
        ++left;
        continue;
      }
      try {
        StartHostThread(host.get());
        started.push_back(host.get());
      } catch (const EPingThreadStart&) {
        refused = true;
        ++left;
      }
    }
    // The system met a limit that the ceiling could not see (a cgroup not mounted here, say): the
    // program's own threads (the echo receiver among them) must still be able to start.
    if (refused) left += GiveBackThreads(started, givenBack);
  }
  FinishStopped(givenBack);  // without the lock: a stopping thread may need it
  return left;
}

void THostManager::StopAll() {
  std::vector<TStoppedThread> stopped;
  {
    THostManagerLock lock(*this);
    if (!FRunning) return;
    FRunning = false;
    stopped.reserve(FThreads.size());
    for (auto& [id, thread] : FThreads) {
      const bool resolving = thread->Stop();
      stopped.push_back({std::move(thread), resolving});
    }
    FThreads.clear();
  }
  FinishStopped(stopped);
}

// ---- database -------------------------------------------------------------------------------

void THostManager::LoadHosts() {
  THostManagerLock lock(*this);
  FHosts.clear();
  FIndex.clear();
  ListChanged();
  TSQLiteDBEx& db = Db();
  TDBLock dbLock(db);
  TStatementScope scope(db);
  try {
    db.Prepare(
        "SELECT ID, ADDRESS, DISPLAY_NAME, ENABLED, SORT_ORDER, USE_CUSTOM_SETTINGS, THRESHOLD_GOOD, "
        "THRESHOLD_DEGRADED, THRESHOLD_CRITICAL, CREATED_AT, PAUSED FROM HOST ORDER BY SORT_ORDER");
    while (db.Step()) {
      auto host = std::make_unique<THost>(FSettings, FClock->Now());
      host->ID = db.GetInt("ID");
      // Earlier versions stored internationalised names in their ASCII form: shown in Unicode now.
      host->Address = HostNameToUnicode(db.GetText("ADDRESS"));
      host->DisplayName = db.GetText("DISPLAY_NAME");
      host->Enabled = db.GetBool("ENABLED");
      host->SortOrder = db.GetInt("SORT_ORDER");
      host->UseCustomSettings = db.GetBool("USE_CUSTOM_SETTINGS");
      host->ThresholdGood = db.GetInt("THRESHOLD_GOOD");
      host->ThresholdDegraded = db.GetInt("THRESHOLD_DEGRADED");
      host->ThresholdCritical = db.GetInt("THRESHOLD_CRITICAL");
      if (!db.IsNull("CREATED_AT")) host->CreatedAt = db.GetDateTime("CREATED_AT");
      host->Paused = db.GetBool("PAUSED");
      FHosts.push_back(std::move(host));
    }
    db.FinalizeStatement();
  } catch (...) {
    RebuildIndex();  // the hosts read so far stay listed
    ListChanged();
    throw;
  }
  RebuildIndex();
  ListChanged();
}

void THostManager::SaveHost(THost* host) {
  TSQLiteDBEx& db = Db();
  TDBLock dbLock(db);
  TStatementScope scope(db);
  const bool insert = host->ID == 0;
  if (insert)
    db.Prepare(kInsertHostSql);
  else
    db.Prepare(
        "UPDATE HOST SET ADDRESS = :ADDRESS, DISPLAY_NAME = :DISPLAY_NAME, ENABLED = :ENABLED, "
        "SORT_ORDER = :SORT_ORDER, USE_CUSTOM_SETTINGS = :USE_CUSTOM_SETTINGS, THRESHOLD_GOOD = :THRESHOLD_GOOD, "
        "THRESHOLD_DEGRADED = :THRESHOLD_DEGRADED, THRESHOLD_CRITICAL = :THRESHOLD_CRITICAL, PAUSED = :PAUSED "
        "WHERE ID = :ID");
  BindHostColumns(db, *host);
  if (insert)
    db.BindDateTime("CREATED_AT", host->CreatedAt);
  else
    db.BindInt("ID", host->ID);
  db.ExecutePrepared();
  db.FinalizeStatement();
  if (insert) {
    host->ID = static_cast<int32_t>(db.LastInsertRowID());
    FIndex.emplace(host->ID, host);
  }
}

void THostManager::DeleteHostRecord(THost* host) {
  if (host->ID == 0) return;
  TSQLiteDBEx& db = Db();
  TDBLock dbLock(db);
  TStatementScope scope(db);
  db.Prepare("DELETE FROM HOST WHERE ID = :ID");
  db.BindInt("ID", host->ID);
  db.ExecutePrepared();
  db.FinalizeStatement();
}

void THostManager::ReorderHosts(const std::vector<int32_t>& ids) {
  {
    THostManagerLock lock(*this);
    std::vector<std::unique_ptr<THost>> reordered;
    reordered.reserve(FHosts.size());
    std::unordered_set<THost*> placed;
    for (size_t i = 0; i < ids.size(); ++i) {
      THost* host = FindHostByID(ids[i]);
      if (!host || !placed.insert(host).second) continue;
      host->SortOrder = static_cast<int32_t>(i);
    }
    // Move the owners: first the listed hosts in the given order, then the others in their old order.
    std::unordered_map<THost*, std::unique_ptr<THost>*> owners;
    for (auto& owned : FHosts) owners.emplace(owned.get(), &owned);
    for (int32_t id : ids) {
      THost* host = FindHostByID(id);
      if (!host) continue;
      auto* owner = owners[host];
      if (*owner) reordered.push_back(std::move(*owner));
    }
    for (auto& owned : FHosts)
      if (owned) reordered.push_back(std::move(owned));
    FHosts = std::move(reordered);
    ListChanged();
  }
  TSQLiteDBEx& db = Db();
  InTransaction(db, [&] {
    TStatementScope scope(db);
    db.Prepare("UPDATE HOST SET SORT_ORDER = :SORT_ORDER WHERE ID = :ID");
    for (size_t i = 0; i < ids.size(); ++i) {
      db.BindInt("SORT_ORDER", static_cast<int32_t>(i));
      db.BindInt("ID", ids[i]);
      db.ExecutePrepared();
    }
    db.FinalizeStatement();
  });
}

void THostManager::FlushHourlyStats() {
  // Counters taken out of the hosts are in no host until their transaction has committed: a second
  // flush that found the hosts empty meanwhile and returned would claim a write that a kill right
  // after could still lose.
  std::lock_guard<std::mutex> flushing(FFlushLock);
  std::vector<TBucketCopy> copies;
  {
    THostManagerLock lock(*this);
    for (const auto& host : FHosts) {
      if (!host->HasPendingStats()) continue;
      // A host whose insert failed has no row the counters could belong to.
      if (host->ID > 0) {
        THourlyBucket bucket;
        host->GetCurrentBucket(bucket);
        if (bucket.HasData) copies.push_back({host->ID, bucket});
        for (const auto& completed : host->CompletedBuckets()) copies.push_back({host->ID, completed});
      }
      host->ResetCurrentBucket();
    }
  }
  if (copies.empty()) return;

  TSQLiteDBEx& db = Db();
  try {
    InTransaction(db, [&] {
      TStatementScope scope(db);
      db.Prepare(kAddHourlyCountersSql);
      for (const auto& copy : copies) {
        const THourlyBucket& b = copy.Bucket;
        db.BindInt("HOST_ID", copy.HostID);
        db.BindText("HOUR_START", DateTimeToDbText(b.HourStart));
        db.BindInt("SAMPLE_COUNT", b.SampleCount);
        db.BindInt("SUCCESS_COUNT", b.SuccessCount);
        if (b.SuccessCount < 1) {
          db.BindNull("LATENCY_SUM");
          db.BindNull("LATENCY_MIN");
          db.BindNull("LATENCY_MAX");
        } else {
          db.BindInt64("LATENCY_SUM", b.LatencySum);
          db.BindInt("LATENCY_MIN", b.LatencyMin);
          db.BindInt("LATENCY_MAX", b.LatencyMax);
        }
        db.ExecutePrepared();
      }
      db.FinalizeStatement();
    });
  } catch (...) {
    // Nothing was written: give the counters back, so that the next flush writes them.
    THostManagerLock lock(*this);
    for (const auto& copy : copies)
      if (THost* host = FindHostByID(copy.HostID)) host->RestoreBucket(copy.Bucket);
    throw;
  }
}

void THostManager::PurgeOldStats() {
  const int32_t days = FSettings->GetInt("DATA_RETENTION_DAYS", 7);
  if (days <= 0) return;  // "Forever"
  const std::string cutoff = DateTimeToDbText(FClock->Now() - days);
  TSQLiteDBEx& db = Db();
  TDBLock dbLock(db);
  TStatementScope scope(db);
  db.Prepare("DELETE FROM PING_STATS_HOURLY WHERE HOUR_START < :CUTOFF");
  db.BindText("CUTOFF", cutoff);
  db.ExecutePrepared();
  db.FinalizeStatement();
}

void THostManager::PerformMaintenance() {
  FlushHourlyStats();
  PurgeOldStats();
}

bool THostManager::LoadHourlyHistory(int32_t hostID, int32_t hours, std::vector<int32_t>& latencies,
                                     std::vector<TDateTime>& times, std::vector<double>& losses) {
  latencies.clear();
  times.clear();
  losses.clear();
  const std::string cutoff = DateTimeToDbText(FClock->Now() - hours / 24.0);
  TSQLiteDBEx& db = Db();
  TDBLock dbLock(db);
  TStatementScope scope(db);
  db.Prepare(
      "SELECT HOUR_START, SAMPLE_COUNT, SUCCESS_COUNT, LATENCY_SUM FROM PING_STATS_HOURLY "
      "WHERE HOST_ID = :HOST_ID AND HOUR_START >= :CUTOFF ORDER BY HOUR_START");
  db.BindInt("HOST_ID", hostID);
  db.BindText("CUTOFF", cutoff);
  while (db.Step()) {
    times.push_back(db.GetDateTime("HOUR_START"));
    const int64_t samples = db.GetInt64("SAMPLE_COUNT");
    const int64_t successes = db.GetInt64("SUCCESS_COUNT");
    if (successes < 1)
      latencies.push_back(-1);
    else  // halves go to the even neighbour (the default rounding mode)
      latencies.push_back(static_cast<int32_t>(
          std::nearbyint(static_cast<double>(db.GetInt64("LATENCY_SUM")) / static_cast<double>(successes))));
    losses.push_back(samples < 1 ? 100.0
                                 : static_cast<double>(samples - successes) / static_cast<double>(samples) * 100.0);
  }
  db.FinalizeStatement();
  return !times.empty();
}

}  // namespace echoplot
