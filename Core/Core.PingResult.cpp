/*
 * Stamps a probe outcome with the current local time.
 */
#include "Core/Core.PingResult.h"

namespace echoplot {

TPingResult::TPingResult(int32_t latency, bool success, int32_t ttl)
    : Timestamp(Now()), Latency(latency), Success(success), TTL(ttl) {}

}  // namespace echoplot
