/*
 * Copies one host into a read-only snapshot for the user interface: the identity, state and
 * latency fields, the host's effective thresholds, a latency and a time series built from its
 * history, and a connection quality computed from them. The one-argument constructor delegates to
 * the two-argument one.
 */
#include "Core/Core.Snapshot.h"

namespace echoplot {

// The globals passed on are what the host's no-argument threshold getters return.
THostSnapshot::THostSnapshot(const THost& host)
    : THostSnapshot(host, TThresholds{host.GetThresholdGood(), host.GetThresholdDegraded(),
                                      host.GetThresholdCritical()}) {}

THostSnapshot::THostSnapshot(const THost& host, const TThresholds& globals)
    : HostID(host.ID),
      Address(host.Address),
      DisplayName(host.DisplayName),
      Enabled(host.Enabled),
      Paused(host.Paused),
      NotMonitored(host.LeftWithoutThread()),
      SortOrder(host.SortOrder),
      Status(host.LeftWithoutThread() ? hsNone : host.Status),  // not probed now: no status to show
      ResolvedAddress(host.ResolvedAddress),
      LastLatency(host.LastLatency),
      PacketLoss(host.PacketLoss),
      Jitter(host.Jitter),
      ThresholdGood(host.GetThresholdGood(globals)),
      ThresholdDegraded(host.GetThresholdDegraded(globals)),
      ThresholdCritical(host.GetThresholdCritical(globals)) {
  // One history view feeds both series, so latencies and times come from the same slots; it is
  // moved only after LatencyHistory has been built from it.
  THistoryView view = host.GetHistoryView(THost::MaxHistory);
  LatencyHistory = TLatencySeries(view);
  TimeHistory = TTimeSeries(std::move(view));
  // Uses the average latency, not the last one, against the effective thresholds already set in
  // the initializer list.
  Quality = ClassifyConnectionQuality(host.AvgLatency, ThresholdGood, ThresholdDegraded, ThresholdCritical,
                                      PacketLoss);
}

}  // namespace echoplot
