/*
 * Shared helpers of the monitoring views. ClassifyConnectionQuality maps a latency and a loss onto
 * five quality grades, and QualityToBars turns a grade into a bar count. The Format routines give
 * the text forms of a latency and a loss, and the ASCII-only folding routines lower or compare
 * text without any locale.
 */
#include "Common/Common.Types.h"

#include <cstdio>

namespace echoplot {

TConnectionQuality ClassifyConnectionQuality(int32_t latency, int32_t good, int32_t degraded, int32_t critical,
                                             double lossPercent) {
  // Checked from worst to best, so the first rule met wins: with thresholds 50/200/500, 300 ms and
  // 1% loss gives cqPoor, and a latency below 0 is always cqBad.
  if (latency < 0 || latency > critical || lossPercent >= 5.0) return cqBad;
  if (latency > degraded || lossPercent >= 2.0) return cqPoor;
  if (latency > good || lossPercent >= 0.5) return cqFair;
  // Compared as real numbers: 26 ms with good 50 is above 25.
  if (static_cast<double>(latency) > static_cast<double>(good) * 0.5 || lossPercent > 0.0) return cqGood;
  return cqExcellent;
}

int QualityToBars(TConnectionQuality quality) {
  switch (quality) {
    case cqExcellent: return 5;
    case cqGood: return 4;
    case cqFair: return 3;
    case cqPoor: return 2;
    default: return 1;
  }
}

std::string FormatLatency(int32_t milliseconds) {
  if (milliseconds < 0) return "-";
  char buf[32];
  if (milliseconds < 1000)
    std::snprintf(buf, sizeof buf, "%d ms", milliseconds);
  else
    std::snprintf(buf, sizeof buf, "%.1f s", milliseconds / 1000.0);
  return buf;
}

std::string FormatLoss(double percent) {
  if (percent == 0.0) return "0%";
  if (percent < 1.0) return "<1%";
  char buf[32];
  // %.0f rounds, so 2.6 gives "3%" and 1.4 gives "1%".
  std::snprintf(buf, sizeof buf, "%.0f%%", percent);
  return buf;
}

namespace {
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = FoldAscii(c);
  return lower;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

}  // namespace echoplot
