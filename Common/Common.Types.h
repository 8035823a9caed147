#pragma once
// Shared enumerations of the monitoring engine and the small routines every view uses to show a host:
// connection quality, signal bars and the text forms of a latency and of a packet loss.
#include <cstdint>
#include <string>
#include <string_view>

namespace echoplot {

enum THostStatus : uint8_t {
  hsNone = 0,      // no result yet (empty history)
  hsOnline = 1,    // latest probe answered within the thresholds and loss is low
  hsDegraded = 2,  // latest latency above a threshold, or loss from 2 %
  hsOffline = 3,   // latest probe failed, or loss from 10 %
};

enum TConnectionQuality : uint8_t {
  cqExcellent = 0,
  cqGood = 1,
  cqFair = 2,
  cqPoor = 3,
  cqBad = 4,
};

// Latency and thresholds in milliseconds, loss in percent (0 to 100). A latency below 0 means "none".
TConnectionQuality ClassifyConnectionQuality(int32_t latency, int32_t good, int32_t degraded, int32_t critical,
                                             double lossPercent);

// Number of signal bars drawn for a quality: 5 for excellent down to 1 for bad.
int QualityToBars(TConnectionQuality quality);

// "-" below 0, "42 ms" below 1000, "1.5 s" from 1000.
std::string FormatLatency(int32_t milliseconds);

// "0%" for exactly 0, "<1%" below 1, else the whole percent ("3%").
std::string FormatLoss(double percent);

// Case folding of ASCII letters only: addresses, host names and scheme names are compared without
// regard to case, and no locale may change what counts as the same text.
std::string AsciiLower(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);

}  // namespace echoplot
