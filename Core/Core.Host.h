#pragma once
// The engine's picture of one monitored host: its settings, its last results, its hourly counters
// and the statistics derived from the last 30 results. A THost has no lock of its own: every field is
// read and written under the host manager's lock.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Common/Common.DateTime.h"
#include "Common/Common.Types.h"
#include "Core/Core.PingResult.h"

namespace echoplot {

// Reads the global settings the engine needs (thresholds, interval, time-out, retention). The host
// manager hands its reader to every host; a host without one uses the call sites' defaults.
class TSettingsReader {
 public:
  virtual ~TSettingsReader() = default;
  virtual int32_t GetInt(const std::string& key, int32_t defaultValue) const = 0;
};

// The global thresholds, read once where many hosts need them at the same moment.
struct TThresholds {
  int32_t Good = 50;       // milliseconds
  int32_t Degraded = 200;  // milliseconds
  int32_t Critical = 500;  // milliseconds

  static TThresholds Read(const TSettingsReader* settings);
};

// One hour's counters of one host.
struct THourlyBucket {
  TDateTime HourStart = 0;
  int32_t SampleCount = 0;
  int32_t SuccessCount = 0;
  int64_t LatencySum = 0;           // milliseconds, successful results only
  int32_t LatencyMin = 2147483647;  // largest 32-bit value while there is no success
  int32_t LatencyMax = 0;
  bool HasData = false;  // a result was counted since Init or the last reset

  void Init(TDateTime hourStart);
  void AddSample(bool success, int32_t latency);
  // Adds another bucket's counters of the same hour (a flush that could not be written).
  void Merge(const THourlyBucket& other);
};

// Results kept in chunks of up to 128, oldest first. A slot is written once and never changed, and a
// chunk is dropped only when all of its slots are older than the kept results, so snapshots share
// chunks with the host instead of copying 3600 values per host and tick. Results are numbered by
// position (0 for the host's first result); a chunk holds the positions from its Start on.
//
// A time is stored as milliseconds from midnight of the chunk's BaseDay, which gives back the same
// TDateTime for every time of millisecond resolution (the clock's). A time that does not fit (a
// clock jump of more than 24 days) starts a new chunk, so chunks may hold fewer than 128 results.
struct THistoryChunk {
  static constexpr int kSize = 128;
  THistoryChunk(int64_t start, int32_t baseDay) : Start(start), BaseDay(baseDay) {}

  const int64_t Start;    // position of slot 0
  const int32_t BaseDay;  // whole days of TDateTime
  int32_t Latency[kSize];  // milliseconds; -1 for a failed result
  int32_t TimeMs[kSize];   // milliseconds from midnight of BaseDay
  uint64_t SuccessBits[kSize / 64] = {};  // read only under the host manager's lock, never by snapshots

  TDateTime TimeAt(int slot) const;
};

// The chunks of a history at one moment, oldest first. A new table replaces it when a chunk is added
// or dropped; a table is never changed, so a view needs one reference, not one per chunk.
using THistoryChunkTable = std::vector<std::shared_ptr<THistoryChunk>>;

// The chunk that holds a position, and the slot in it.
inline const THistoryChunk& LocateHistorySlot(const THistoryChunkTable& table, int64_t pos, int& slot) {
  // Full chunks put the position at this index; chunks cut short by a clock jump only move it later.
  size_t i = static_cast<size_t>((pos - table.front()->Start) / THistoryChunk::kSize);
  if (i >= table.size()) i = table.size() - 1;
  while (i + 1 < table.size() && table[i + 1]->Start <= pos) ++i;
  slot = static_cast<int>(pos - table[i]->Start);
  return *table[i];
}

// An immutable window onto a host's history: Count results, oldest first.
class THistoryView {
 public:
  int Count() const { return FCount; }
  int32_t LatencyAt(int index) const {
    int slot;
    const THistoryChunk& chunk = LocateHistorySlot(*FTable, FFirst + index, slot);
    return chunk.Latency[slot];
  }
  TDateTime TimeAt(int index) const {
    int slot;
    const THistoryChunk& chunk = LocateHistorySlot(*FTable, FFirst + index, slot);
    return chunk.TimeAt(slot);
  }

 private:
  friend class THost;
  std::shared_ptr<const THistoryChunkTable> FTable;
  int64_t FFirst = 0;  // position of the oldest result of the view
  int FCount = 0;
};

// A read-only sequence of latencies (int32_t) or times (TDateTime) over a shared history view.
template <typename T>
class THistorySeries {
 public:
  class const_iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    const_iterator(const THistorySeries* series, int index) : FSeries(series), FIndex(index) {}
    T operator*() const { return (*FSeries)[FIndex]; }
    const_iterator& operator++() { ++FIndex; return *this; }
    const_iterator operator++(int) { const_iterator old = *this; ++FIndex; return old; }
    bool operator==(const const_iterator& other) const { return FIndex == other.FIndex; }
    bool operator!=(const const_iterator& other) const { return FIndex != other.FIndex; }

   private:
    const THistorySeries* FSeries;
    int FIndex;
  };

  THistorySeries() = default;
  explicit THistorySeries(THistoryView view) : FView(std::move(view)) {}

  int size() const { return FView.Count(); }
  bool empty() const { return size() == 0; }
  T operator[](int index) const {
    if constexpr (std::is_same_v<T, int32_t>)
      return FView.LatencyAt(index);
    else
      return FView.TimeAt(index);
  }
  T back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }
  std::vector<T> ToVector() const { return std::vector<T>(begin(), end()); }

 private:
  THistoryView FView;
};

using TLatencySeries = THistorySeries<int32_t>;
using TTimeSeries = THistorySeries<TDateTime>;

class THost {
 public:
  static constexpr int32_t MaxHistory = 3600;  // results kept
  static constexpr int kStatsWindow = 30;      // results the statistics look at

  explicit THost(const TSettingsReader* settings = nullptr);  // created at the current local time
  THost(const TSettingsReader* settings, TDateTime now);
  THost(const THost&) = delete;
  THost& operator=(const THost&) = delete;

  // Stored in table HOST.
  int32_t ID = 0;  // row id; 0 until inserted
  std::string Address;
  std::string DisplayName;
  bool Enabled = true;
  int32_t SortOrder = 0;
  TDateTime CreatedAt = 0;
  bool UseCustomSettings = false;
  int32_t ThresholdGood = 0;  // milliseconds; 0 or less: the global setting applies
  int32_t ThresholdDegraded = 0;
  int32_t ThresholdCritical = 0;

  // Kept in memory only.
  THostStatus Status = hsNone;
  std::string ResolvedAddress;  // the IP text the ping thread probes; empty until resolved
  std::string ResolvedFrom;     // the Address that ResolvedAddress was resolved from
  TDateTime ResolvedAt = 0;
  bool ResolveFailed = false;
  TDateTime LastTimestamp = 0;
  int32_t LastLatency = -1;  // milliseconds; -1 after a failed probe
  int32_t AvgLatency = -1;   // milliseconds; -1 without a success in the window
  double PacketLoss = 0;     // percent, 0 to 100
  int32_t Jitter = 0;        // milliseconds

  bool Paused = false;
  // Not monitored although enabled and not paused: the system refused its ping thread, or its limits
  // left no room for one when monitoring started. Cleared when a thread starts for it.
  bool NotMonitored = false;
  // Meant to be monitored but without a ping thread: drawn and counted as not monitored, whatever
  // status it had before, and its thread asked for again (THostManager::StartLeftWithoutThread).
  bool LeftWithoutThread() const { return NotMonitored && Enabled && !Paused; }

  // Effective thresholds: the host's own value when UseCustomSettings is set and it is above 0,
  // otherwise the global setting (read now, or taken from `globals`).
  int32_t GetThresholdGood() const;
  int32_t GetThresholdDegraded() const;
  int32_t GetThresholdCritical() const;
  int32_t GetThresholdGood(const TThresholds& globals) const;
  int32_t GetThresholdDegraded(const TThresholds& globals) const;
  int32_t GetThresholdCritical(const TThresholds& globals) const;

  void AddResult(const TPingResult& result);
  // The same with the global thresholds read by the caller (before it took the host manager's lock).
  void AddResult(const TPingResult& result, const TThresholds& globals);
  void UpdateStatistics();

  int32_t HistoryCount() const { return FCount; }
  // The last `count` results (all when there are fewer), oldest first; -1 for a failed result.
  void GetHistory(int32_t count, std::vector<int32_t>& latencies, std::vector<TDateTime>& times) const;
  // The same results as a view shared with the host (no copy).
  THistoryView GetHistoryView(int32_t count) const;

  // Hourly counters.
  bool HasPendingStats() const { return FCurrentBucket.HasData || !FCompletedBuckets.empty(); }
  void GetCurrentBucket(THourlyBucket& bucket) const { bucket = FCurrentBucket; }
  bool HasCompletedBucket() const { return !FCompletedBuckets.empty(); }
  // The oldest completed hour not written yet; false (bucket unchanged) when there is none.
  bool TakeCompletedBucket(THourlyBucket& bucket) const;
  // Every completed hour not written yet, oldest first.
  const std::vector<THourlyBucket>& CompletedBuckets() const { return FCompletedBuckets; }
  // Starts the current hour's counters again from zero and drops the completed hours.
  void ResetCurrentBucket();
  // Gives back counters that a flush took but could not write, so that the next flush writes them.
  void RestoreBucket(const THourlyBucket& bucket);

 private:
  void Append(const TPingResult& result);
  // The chunk and slot of the index-th kept result.
  THistoryChunk& ChunkOf(int index, int& slot) const;
  void QueueCompleted(const THourlyBucket& bucket);
  bool SuccessAt(int index) const;
  int32_t LatencyAt(int index) const;
  void CalcAvgLatency();
  void CalcPacketLoss();
  void CalcJitter();
  void UpdateStatistics(int32_t good, int32_t degraded);  // with these thresholds
  void CalcStatus(int32_t good, int32_t degraded);
  void AddToHistory(const TPingResult& result);  // AddResult up to the statistics

  const TSettingsReader* FSettings;

  std::shared_ptr<const THistoryChunkTable> FTable;  // never null
  int64_t FFirst = 0;                                // position of the oldest kept result
  int FCount = 0;                                    // results kept, at most MaxHistory

  THourlyBucket FCurrentBucket;
  std::vector<THourlyBucket> FCompletedBuckets;  // completed hours not written yet, oldest first
};

}  // namespace echoplot
