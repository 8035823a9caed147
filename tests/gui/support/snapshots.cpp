#include "support/snapshots.h"

namespace echoplot::test {

THostSnapshot MakeSnapshot(const THostSpec& spec) {
  const TDateTime last = spec.LastTime != 0 ? spec.LastTime : Now();
  const size_t n = spec.Latencies.size();
  THost host(nullptr, n > 0 ? last - static_cast<double>(n - 1) / 86400.0 : last);
  host.ID = spec.Id;
  host.Address = spec.Address;
  host.DisplayName = spec.DisplayName;
  host.Paused = spec.Paused;
  for (size_t i = 0; i < n; ++i) {
    const int32_t latency = spec.Latencies[i];
    host.AddResult(TPingResult(last - static_cast<double>(n - 1 - i) / 86400.0, latency, latency >= 0, 64));
  }
  THostSnapshot snapshot(host, TThresholds{});
  snapshot.Status = spec.Status;  // the status under test, whatever the results made of it
  return snapshot;
}

}  // namespace echoplot::test
