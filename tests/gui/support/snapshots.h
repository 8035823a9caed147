#pragma once
// Host snapshots for view tests, built through a real host so that their histories are the engine's.
#include <string>
#include <vector>

#include "Core/Core.Snapshot.h"

namespace echoplot::test {

struct THostParams {
  int32_t Id = 1;
  std::string Address = "192.0.2.1";
  std::string DisplayName;
  THostStatus Status = hsOnline;
  std::vector<int32_t> Latencies;  // one result per second, the last one at `LastTime`; -1 failed
  TDateTime LastTime = 0;          // 0: now
  bool Paused = false;
};

THostSnapshot MakeSnapshot(const THostParams& params);

}  // namespace echoplot::test
