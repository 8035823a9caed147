/*
 * Keeps each host's result history, hourly counters and derived statistics. Append stores results
 * in shared chunks and replaces the chunk table, instead of changing it, whenever a chunk is added
 * or dropped, so views from GetHistoryView stay valid while the host goes on. AddResult runs
 * AddToHistory, which also feeds the hourly bucket, and then recomputes average, loss, jitter and
 * status over the last kStatsWindow results. Completed hours wait in a queue for a flush, which
 * reads them and gives back through RestoreBucket what it could not write.
 */
#include "Core/Core.Host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace echoplot {

// A null reader leaves the struct's defaults, the same values the keys fall back to.
TThresholds TThresholds::Read(const TSettingsReader* settings) {
  TThresholds t;
  if (settings) {
    t.Good = settings->GetInt("THRESHOLD_GOOD", 50);
    t.Degraded = settings->GetInt("THRESHOLD_DEGRADED", 200);
    t.Critical = settings->GetInt("THRESHOLD_CRITICAL", 500);
  }
  return t;
}

// ---- THourlyBucket ---------------------------------------------------------------------------

void THourlyBucket::Init(TDateTime hourStart) {
  HourStart = hourStart;
  SampleCount = 0;
  SuccessCount = 0;
  LatencySum = 0;
  // The largest 32-bit value, so the first success always becomes the minimum.
  LatencyMin = 2147483647;
  LatencyMax = 0;
  HasData = false;
}

void THourlyBucket::AddSample(bool success, int32_t latency) {
  ++SampleCount;
  if (success) {
    ++SuccessCount;
    LatencySum += latency;
    if (latency < LatencyMin) LatencyMin = latency;
    if (latency > LatencyMax) LatencyMax = latency;
  }
  HasData = true;
}

// Counts always add; min and max are taken only when the other bucket had a success, since
// otherwise they still hold their Init values.
void THourlyBucket::Merge(const THourlyBucket& other) {
  if (!other.HasData) return;
  SampleCount += other.SampleCount;
  SuccessCount += other.SuccessCount;
  LatencySum += other.LatencySum;
  if (other.SuccessCount > 0) {
    LatencyMin = std::min(LatencyMin, other.LatencyMin);
    LatencyMax = std::max(LatencyMax, other.LatencyMax);
  }
  HasData = true;
}

// ---- THost -----------------------------------------------------------------------------------

THost::THost(const TSettingsReader* settings) : THost(settings, Now()) {}

THost::THost(const TSettingsReader* settings, TDateTime now)
    : CreatedAt(now), FSettings(settings), FTable(std::make_shared<THistoryChunkTable>()) {
  FCurrentBucket.Init(HourStartOf(now));
}

int32_t THost::GetThresholdGood(const TThresholds& globals) const {
  return UseCustomSettings && ThresholdGood > 0 ? ThresholdGood : globals.Good;
}
int32_t THost::GetThresholdDegraded(const TThresholds& globals) const {
  return UseCustomSettings && ThresholdDegraded > 0 ? ThresholdDegraded : globals.Degraded;
}
int32_t THost::GetThresholdCritical(const TThresholds& globals) const {
  return UseCustomSettings && ThresholdCritical > 0 ? ThresholdCritical : globals.Critical;
}

int32_t THost::GetThresholdGood() const {
  if (UseCustomSettings && ThresholdGood > 0) return ThresholdGood;
  // Read from the settings on every call; AddResult with TThresholds avoids this where many hosts
  // are updated.
  return FSettings ? FSettings->GetInt("THRESHOLD_GOOD", 50) : 50;
}
int32_t THost::GetThresholdDegraded() const {
  if (UseCustomSettings && ThresholdDegraded > 0) return ThresholdDegraded;
  return FSettings ? FSettings->GetInt("THRESHOLD_DEGRADED", 200) : 200;
}
int32_t THost::GetThresholdCritical() const {
  if (UseCustomSettings && ThresholdCritical > 0) return ThresholdCritical;
  return FSettings ? FSettings->GetInt("THRESHOLD_CRITICAL", 500) : 500;
}

namespace {

constexpr int64_t kMsPerDayInt = 86400000;

// Whole days and milliseconds of the day of a time, as EncodeDateTime put them together.
void SplitTime(TDateTime t, int64_t& day, int64_t& ms) {
  // Non-finite or far-off times are treated as 0 so that the casts below stay in range.
  if (!std::isfinite(t) || std::fabs(t) > 1e8) t = 0;
  const double whole = std::floor(t);
  day = static_cast<int64_t>(whole);
  ms = std::llround((t - whole) * kMsPerDay);
  // Rounding can reach a full day: a fraction just below 1 gives 86400000 ms, carried over as the
  // next day and ms 0.
  if (ms >= kMsPerDayInt) {
    ++day;
    ms -= kMsPerDayInt;
  }
}

}  // namespace

TDateTime THistoryChunk::TimeAt(int slot) const {
  const int64_t offset = TimeMs[slot];
  // Floor division, so a negative offset goes to the day before: -1 gives days -1 and ms 86399999.
  const int64_t days = offset >= 0 ? offset / kMsPerDayInt : -((-offset + kMsPerDayInt - 1) / kMsPerDayInt);
  const int64_t ms = offset - days * kMsPerDayInt;
  // The same arithmetic as EncodeDateTime, so a clock time reads back as the same double.
  return static_cast<double>(BaseDay + days) + static_cast<double>(ms) / kMsPerDay;
}

THistoryChunk& THost::ChunkOf(int index, int& slot) const {
  return const_cast<THistoryChunk&>(LocateHistorySlot(*FTable, FFirst + index, slot));
}

void THost::Append(const TPingResult& result) {
  const int64_t pos = FFirst + FCount;
  int64_t day, ms;
  SplitTime(result.Timestamp, day, ms);

  const THistoryChunk* last = FTable->empty() ? nullptr : FTable->back().get();
  int64_t offset = 0;
  bool fits = false;
  // A result stays in the last chunk only while that chunk has a free slot and the offset from its
  // BaseDay fits 32 bits, about 24.8 days either way.
  if (last && pos - last->Start < THistoryChunk::kSize) {
    offset = (day - last->BaseDay) * kMsPerDayInt + ms;
    fits = offset >= -2147483647 && offset <= 2147483647;
  }
  if (!fits) {
    // The table is copied, not changed, so a view still holding the old table keeps seeing the
    // same chunks; the new chunk's BaseDay is this result's day, so its offset is just ms.
    auto table = std::make_shared<THistoryChunkTable>(*FTable);
    table->push_back(std::make_shared<THistoryChunk>(pos, static_cast<int32_t>(day)));
    FTable = std::move(table);
    offset = ms;
  }
  THistoryChunk& chunk = *FTable->back();
  const int slot = static_cast<int>(pos - chunk.Start);
  // This slot lies past the count of every existing view, so filling it in a chunk shared with
  // views changes nothing they read.
  chunk.Latency[slot] = result.Success ? result.Latency : -1;
  chunk.TimeMs[slot] = static_cast<int32_t>(offset);
  const uint64_t bit = uint64_t{1} << (slot % 64);
  if (result.Success)
    chunk.SuccessBits[slot / 64] |= bit;
  else
    chunk.SuccessBits[slot / 64] &= ~bit;

  // Past MaxHistory the oldest result leaves: the 3601st result moves FFirst to 1, and chunk 0 is
  // dropped once the next chunk's Start is at or below FFirst.
  if (++FCount > MaxHistory) {
    --FCount;
    ++FFirst;
    // Drop the chunks whose results are all older than the kept ones.
    size_t drop = 0;
    while (drop + 1 < FTable->size() && (*FTable)[drop + 1]->Start <= FFirst) ++drop;
    if (drop > 0) FTable = std::make_shared<THistoryChunkTable>(FTable->begin() + static_cast<std::ptrdiff_t>(drop), FTable->end());
  }
}

bool THost::SuccessAt(int index) const {
  int slot;
  const THistoryChunk& chunk = ChunkOf(index, slot);
  return (chunk.SuccessBits[slot / 64] >> (slot % 64)) & 1;
}

int32_t THost::LatencyAt(int index) const {
  int slot;
  return ChunkOf(index, slot).Latency[slot];
}

void THost::AddResult(const TPingResult& result) {
  AddToHistory(result);
  UpdateStatistics();
}

void THost::AddResult(const TPingResult& result, const TThresholds& globals) {
  AddToHistory(result);
  UpdateStatistics(GetThresholdGood(globals), GetThresholdDegraded(globals));
}

void THost::AddToHistory(const TPingResult& result) {
  Append(result);
  LastTimestamp = result.Timestamp;
  LastLatency = result.Latency;

  const TDateTime hourStart = HourStartOf(result.Timestamp);
  if (hourStart != FCurrentBucket.HourStart) {
    // Any change of the hour, also a step back of the clock, completes the current bucket. Completed
    // hours queue up until a flush writes them, so that a second change before a flush loses nothing.
    if (FCurrentBucket.HasData) QueueCompleted(FCurrentBucket);
    FCurrentBucket.Init(hourStart);
  }
  FCurrentBucket.AddSample(result.Success, result.Latency);
}

void THost::UpdateStatistics() { UpdateStatistics(GetThresholdGood(), GetThresholdDegraded()); }

void THost::UpdateStatistics(int32_t good, int32_t degraded) {
  CalcAvgLatency();
  CalcPacketLoss();
  CalcJitter();
  CalcStatus(good, degraded);
}

void THost::CalcAvgLatency() {
  AvgLatency = -1;
  const int n = std::min(kStatsWindow, FCount);
  int64_t sum = 0;
  int count = 0;
  for (int i = FCount - n; i < FCount; ++i) {
    if (!SuccessAt(i)) continue;
    sum += LatencyAt(i);
    ++count;
  }
  // Integer average, truncated: 10 and 11 ms give 10.
  if (count > 0) AvgLatency = static_cast<int32_t>(sum / count);
}

void THost::CalcPacketLoss() {
  PacketLoss = 0;
  if (FCount == 0) return;
  const int n = std::min(kStatsWindow, FCount);
  int failures = 0;
  for (int i = FCount - n; i < FCount; ++i)
    if (!SuccessAt(i)) ++failures;
  // Failures over the whole window: 3 failures in 30 results give 10%.
  PacketLoss = static_cast<double>(failures) / n * 100.0;
}

void THost::CalcJitter() {
  Jitter = 0;
  if (FCount < 2) return;
  const int n = std::min(kStatsWindow, FCount);
  int64_t sum = 0;
  int count = 0;
  bool havePrevious = false;
  int32_t previous = 0;
  // Mean absolute step between successive successes, with failures skipped: 10, fail, 30, 20 gives
  // (20 + 10) / 2 = 15.
  for (int i = FCount - n; i < FCount; ++i) {
    if (!SuccessAt(i)) continue;
    const int32_t latency = LatencyAt(i);
    if (latency < 0) continue;
    if (havePrevious) {
      sum += std::llabs(static_cast<int64_t>(latency) - previous);
      ++count;
    }
    previous = latency;
    havePrevious = true;
  }
  if (count > 0) Jitter = static_cast<int32_t>(sum / count);
}

void THost::CalcStatus(int32_t good, int32_t degraded) {
  if (FCount == 0) {
    Status = hsNone;
    return;
  }
  // LastLatency is -1 after a failed probe, so the latest failure alone makes the host offline,
  // and so does a loss from 10%.
  if (LastLatency < 0 || PacketLoss >= 10.0)
    Status = hsOffline;
  else if (LastLatency > degraded || PacketLoss >= 2.0)
    Status = hsDegraded;
  else if (LastLatency > good)
    Status = hsDegraded;
  else
    Status = hsOnline;
}

void THost::GetHistory(int32_t count, std::vector<int32_t>& latencies, std::vector<TDateTime>& times) const {
  latencies.clear();
  times.clear();
  // A negative count gives an empty result; a count above FCount gives all results.
  const int n = std::clamp<int>(count, 0, FCount);
  latencies.reserve(n);
  times.reserve(n);
  for (int i = FCount - n; i < FCount; ++i) {
    int slot;
    const THistoryChunk& chunk = ChunkOf(i, slot);
    latencies.push_back(chunk.Latency[slot]);
    times.push_back(chunk.TimeAt(slot));
  }
}

THistoryView THost::GetHistoryView(int32_t count) const {
  THistoryView view;
  view.FCount = std::clamp<int>(count, 0, FCount);
  // The view starts at the oldest of the last count results and shares the current table.
  view.FFirst = FFirst + (FCount - view.FCount);
  view.FTable = FTable;
  return view;
}

bool THost::TakeCompletedBucket(THourlyBucket& bucket) const {
  // The oldest queued hour is copied, not removed; the queue is emptied by ResetCurrentBucket.
  if (FCompletedBuckets.empty()) return false;
  bucket = FCompletedBuckets.front();
  return true;
}

void THost::ResetCurrentBucket() {
  // Keeps the hour start, so later results of the same hour keep adding to this bucket.
  FCurrentBucket.Init(FCurrentBucket.HourStart);
  FCompletedBuckets.clear();
}

void THost::RestoreBucket(const THourlyBucket& bucket) {
  if (!bucket.HasData) return;
  // Counters of the current hour merge into the current bucket; any other hour goes to the queue.
  if (bucket.HourStart == FCurrentBucket.HourStart) {
    FCurrentBucket.Merge(bucket);
    return;
  }
  QueueCompleted(bucket);
}

void THost::QueueCompleted(const THourlyBucket& bucket) {
  // An hour already queued absorbs the new counters, so each hour appears only once in the queue.
  for (auto& waiting : FCompletedBuckets) {
    if (waiting.HourStart == bucket.HourStart) {
      waiting.Merge(bucket);
      return;
    }
  }
  FCompletedBuckets.push_back(bucket);
}

}  // namespace echoplot
