#pragma once
// One probe outcome as the ping thread hands it to the host manager.
#include <cstdint>

#include "Common/Common.DateTime.h"

namespace echoplot {

struct TPingResult {
  TDateTime Timestamp = 0;  // local time the result was made
  int32_t Latency = -1;     // milliseconds; -1 when there is none
  bool Success = false;     // answered with an echo reply
  int32_t TTL = 0;          // time-to-live of the reply; 0 when unknown

  TPingResult() = default;
  // Stamped with the current local time.
  TPingResult(int32_t latency, bool success, int32_t ttl);
  TPingResult(TDateTime timestamp, int32_t latency, bool success, int32_t ttl)
      : Timestamp(timestamp), Latency(latency), Success(success), TTL(ttl) {}
};

}  // namespace echoplot
