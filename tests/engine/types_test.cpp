/*
 * Checks the connection-quality classifier, its bar mapping and the latency and loss formatting at
 * their boundary values.
 */
#include "Common/Common.Types.h"

#include <gtest/gtest.h>

namespace echoplot {
namespace {

TEST(ConnectionQuality, FirstMatchingRuleWins) {
  struct Case {
    const char* name;
    int32_t latency;
    double loss;
    TConnectionQuality expected;
  };
  // Thresholds 50 / 200 / 500 unless the row says otherwise.
  const Case cases[] = {
      {"no latency is bad", -1, 0, cqBad},
      {"latency 0 without loss is excellent", 0, 0, cqExcellent},
      {"25 is not above half of good", 25, 0, cqExcellent},
      {"26 is above half of good (25)", 26, 0, cqGood},
      {"any loss above 0 is at best good", 10, 0.1, cqGood},
      {"loss 0.5 is fair", 10, 0.5, cqFair},
      {"50 equals good: not above it", 50, 0, cqGood},
      {"51 is above good", 51, 0, cqFair},
      {"loss exactly 2 is poor", 10, 2.0, cqPoor},
      {"200 equals degraded: fair", 200, 0, cqFair},
      {"201 is above degraded", 201, 0, cqPoor},
      {"500 equals critical: poor", 500, 0, cqPoor},
      {"501 is above critical", 501, 0, cqBad},
      {"loss 4.9 is poor", 10, 4.9, cqPoor},
      {"loss exactly 5 is bad", 10, 5.0, cqBad},
  };
  // SCOPED_TRACE prints the row's name with any failure inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Arguments are latency, the good, degraded and critical thresholds, then loss; a row is
    // expected to fall into the first rule it matches, so 26 ms with no loss is above 25 (half of
    // 50) and is good.
    EXPECT_EQ(ClassifyConnectionQuality(c.latency, 50, 200, 500, c.loss), c.expected);
  }
}

TEST(ConnectionQuality, HalfOfAnOddGoodThresholdIsComparedAsARealNumber) {
  // Good 51: half is 25.5, so 25 is excellent and 26 good (integer halving would make 26 excellent).
  EXPECT_EQ(ClassifyConnectionQuality(25, 51, 200, 500, 0), cqExcellent);
  // 26 exceeds 25.5, so it leaves excellent.
  EXPECT_EQ(ClassifyConnectionQuality(26, 51, 200, 500, 0), cqGood);
}

TEST(ConnectionQuality, BarsPerStep) {
  EXPECT_EQ(QualityToBars(cqExcellent), 5);
  EXPECT_EQ(QualityToBars(cqGood), 4);
  EXPECT_EQ(QualityToBars(cqFair), 3);
  EXPECT_EQ(QualityToBars(cqPoor), 2);
  EXPECT_EQ(QualityToBars(cqBad), 1);
  // An out-of-range value gets the single bar of cqBad.
  EXPECT_EQ(QualityToBars(static_cast<TConnectionQuality>(9)), 1);
}

TEST(Formatting, LatencyAndLossAtTheirRollovers) {
  EXPECT_EQ(FormatLatency(-1), "-");
  EXPECT_EQ(FormatLatency(0), "0 ms");
  EXPECT_EQ(FormatLatency(42), "42 ms");
  EXPECT_EQ(FormatLatency(999), "999 ms");
  // From 1000 ms, latency is shown in seconds with one decimal.
  EXPECT_EQ(FormatLatency(1000), "1.0 s");
  EXPECT_EQ(FormatLatency(1500), "1.5 s");

  EXPECT_EQ(FormatLoss(0), "0%");
  // Loss above 0 but below 1 shows as "<1%" rather than rounding to "0%".
  EXPECT_EQ(FormatLoss(0.4), "<1%");
  EXPECT_EQ(FormatLoss(1), "1%");
  // Whole percentages: 3.3 shows as "3%".
  EXPECT_EQ(FormatLoss(3.3), "3%");
  EXPECT_EQ(FormatLoss(100), "100%");
}

}  // namespace
}  // namespace echoplot
