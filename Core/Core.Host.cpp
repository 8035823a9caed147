#include "Core/Core.Host.h"

#include <algorithm>
#include <cstdlib>

namespace echoplot {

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

THistoryChunk& THost::ChunkOf(int index) const {
  const int pos = FFirst + index;
  return *(*FTable)[static_cast<size_t>(pos / THistoryChunk::kSize)];
}

void THost::Append(const TPingResult& result) {
  constexpr int kSize = THistoryChunk::kSize;
  const int pos = FFirst + FCount;  // slot of the new result, counted from the first chunk
  if (pos / kSize >= static_cast<int>(FTable->size())) {
    auto table = std::make_shared<THistoryChunkTable>(*FTable);
    table->push_back(std::make_shared<THistoryChunk>());
    FTable = std::move(table);
  }
  THistoryChunk& chunk = ChunkOf(FCount);
  const int slot = pos % kSize;
  chunk.Latency[slot] = result.Success ? result.Latency : -1;
  chunk.Time[slot] = result.Timestamp;
  const uint64_t bit = uint64_t{1} << (slot % 64);
  if (result.Success)
    chunk.SuccessBits[slot / 64] |= bit;
  else
    chunk.SuccessBits[slot / 64] &= ~bit;
  ++FCount;
  if (FCount > MaxHistory) {
    --FCount;
    if (++FFirst == kSize) {  // the oldest chunk holds no kept result any more
      FTable = std::make_shared<THistoryChunkTable>(FTable->begin() + 1, FTable->end());
      FFirst = 0;
    }
  }
}

bool THost::SuccessAt(int index) const {
  const int slot = (FFirst + index) % THistoryChunk::kSize;
  return (ChunkOf(index).SuccessBits[slot / 64] >> (slot % 64)) & 1;
}

int32_t THost::LatencyAt(int index) const {
  return ChunkOf(index).Latency[(FFirst + index) % THistoryChunk::kSize];
}

void THost::AddResult(const TPingResult& result) {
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
  UpdateStatistics();
}

void THost::UpdateStatistics() {
  CalcAvgLatency();
  CalcPacketLoss();
  CalcJitter();
  CalcStatus();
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
  if (count > 0) AvgLatency = static_cast<int32_t>(sum / count);
}

void THost::CalcPacketLoss() {
  PacketLoss = 0;
  if (FCount == 0) return;
  const int n = std::min(kStatsWindow, FCount);
  int failures = 0;
  for (int i = FCount - n; i < FCount; ++i)
    if (!SuccessAt(i)) ++failures;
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

void THost::CalcStatus() {
  if (FCount == 0) {
    Status = hsNone;
    return;
  }
  const int32_t good = GetThresholdGood();
  const int32_t degraded = GetThresholdDegraded();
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
  const int n = std::clamp<int>(count, 0, FCount);
  latencies.reserve(n);
  times.reserve(n);
  for (int i = FCount - n; i < FCount; ++i) {
    const THistoryChunk& chunk = ChunkOf(i);
    const int slot = (FFirst + i) % THistoryChunk::kSize;
    latencies.push_back(chunk.Latency[slot]);
    times.push_back(chunk.Time[slot]);
  }
}

THistoryView THost::GetHistoryView(int32_t count) const {
  THistoryView view;
  view.FCount = std::clamp<int>(count, 0, FCount);
  view.FFirst = FFirst + (FCount - view.FCount);
  view.FTable = FTable;
  return view;
}

bool THost::TakeCompletedBucket(THourlyBucket& bucket) const {
  if (FCompletedBuckets.empty()) return false;
  bucket = FCompletedBuckets.front();
  return true;
}

void THost::ResetCurrentBucket() {
  FCurrentBucket.Init(FCurrentBucket.HourStart);
  FCompletedBuckets.clear();
}

void THost::RestoreBucket(const THourlyBucket& bucket) {
  if (!bucket.HasData) return;
  if (bucket.HourStart == FCurrentBucket.HourStart) {
    FCurrentBucket.Merge(bucket);
    return;
  }
  QueueCompleted(bucket);
}

void THost::QueueCompleted(const THourlyBucket& bucket) {
  for (auto& waiting : FCompletedBuckets) {
    if (waiting.HourStart == bucket.HourStart) {
      waiting.Merge(bucket);
      return;
    }
  }
  FCompletedBuckets.push_back(bucket);
}

}  // namespace echoplot
