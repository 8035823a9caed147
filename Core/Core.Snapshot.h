#pragma once
// A host as the user interface sees it on one refresh tick. Built under the host manager's lock and
// read-only afterwards; the history is shared with the host (its slots never change), not copied.
#include <cstdint>
#include <string>
#include <vector>

#include "Common/Common.Types.h"
#include "Core/Core.Host.h"

namespace echoplot {

class THostSnapshot {
 public:
  THostSnapshot() = default;
  // The caller holds the host manager's lock. `globals` are the global thresholds of this moment.
  THostSnapshot(const THost& host, const TThresholds& globals);
  explicit THostSnapshot(const THost& host);  // reads the global thresholds from the host's settings

  int32_t HostID = 0;
  std::string Address;
  std::string DisplayName;
  bool Enabled = true;
  bool Paused = false;
  bool NotMonitored = false;  // enabled and not paused, but without a ping thread (THost::NotMonitored)
  int32_t SortOrder = 0;
  THostStatus Status = hsNone;  // hsNone while NotMonitored: the host's last status is not what it is now
  std::string ResolvedAddress;
  int32_t LastLatency = -1;  // milliseconds
  double PacketLoss = 0;     // percent
  int32_t Jitter = 0;        // milliseconds
  TLatencySeries LatencyHistory;  // at most 3600, oldest first; -1 for a failed result
  TTimeSeries TimeHistory;
  TConnectionQuality Quality = cqBad;
  int32_t ThresholdGood = 0;  // the host's effective thresholds at the time of the copy, milliseconds
  int32_t ThresholdDegraded = 0;
  int32_t ThresholdCritical = 0;

  // DisplayName, or Address when it is empty.
  const std::string& GetDisplayName() const { return DisplayName.empty() ? Address : DisplayName; }
};

// One snapshot per host in display order; the receiver owns the list.
using THostSnapshotList = std::vector<THostSnapshot>;

}  // namespace echoplot
