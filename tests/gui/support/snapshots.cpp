#include "support/snapshots.h"

namespace echoplot::test {

// Results are spaced one second apart, 1/86400 of a day, ending at LastTime. For example, three
// latencies with LastTime T give results at T-2 s, T-1 s and T. The host starts at the first
// result, and a latency of -1 is recorded as failed.
THostSnapshot MakeSnapshot(const THostParams& params) {
  const TDateTime last = params.LastTime != 0 ? params.LastTime : Now();
  const size_t n = params.Latencies.size();
  THost host(nullptr, n > 0 ? last - static_cast<double>(n - 1) / 86400.0 : last);
  host.ID = params.Id;
  host.Address = params.Address;
  host.DisplayName = params.DisplayName;
  host.Paused = params.Paused;
  for (size_t i = 0; i < n; ++i) {
    const int32_t latency = params.Latencies[i];
    host.AddResult(TPingResult(last - static_cast<double>(n - 1 - i) / 86400.0, latency, latency >= 0, 64));
  }
  THostSnapshot snapshot(host, TThresholds{});
  snapshot.Status = params.Status;  // the status under test, whatever the results made of it
  return snapshot;
}

}  // namespace echoplot::test
