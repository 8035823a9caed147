/*
 * Unit tests of a single THost: they feed it ping results and check the rolling statistics over
 * the last thirty results, the status and snapshot quality that follow from the effective
 * thresholds, the 3600-result history read back through GetHistory and snapshots, and the hourly
 * buckets that roll over, wait as completed, reset and take restored counters back. Every host is
 * built with kT0 and fed results whose timestamps the tests choose, so hour changes and clock
 * jumps happen exactly where the cases put them.
 */
#include "Core/Core.Host.h"

#include <gtest/gtest.h>

#include <sstream>

#include "Core/Core.Snapshot.h"
#include "support/EngineFakes.h"

namespace echoplot {
namespace {

// Start of every fed sequence; it lies ten minutes into hour 14, so results seconds apart stay in
// one hourly bucket.
const TDateTime kT0 = EncodeDateTime(2024, 3, 5, 14, 10, 0);
// One second in TDateTime's unit of days, so start + n * kSecond is n seconds after start.
constexpr double kSecond = 1.0 / 86400.0;

// Adds results written as text: "10,F,30" is 10 ms, a failure, 30 ms; "20*29" is 29 results of 20 ms.
void Feed(THost& host, const std::string& text, TDateTime start = kT0) {
  std::stringstream in(text);
  std::string item;
  // Timestamps continue from the host's current history count, so a second Feed on the same host
  // places its results after the first ones instead of reusing their times.
  int n = host.HistoryCount();
  while (std::getline(in, item, ',')) {
    int repeat = 1;
    const auto star = item.find('*');
    if (star != std::string::npos) {
      // "20*29" splits into item "20" with repeat 29; an item without '*' keeps repeat 1. An empty
      // text yields no item at all, so the host gets no result.
      repeat = std::stoi(item.substr(star + 1));
      item = item.substr(0, star);
    }
    for (int i = 0; i < repeat; ++i, ++n) {
      const TDateTime t = start + n * kSecond;
      // Failures carry latency -1 and 0 as the last argument; successes carry the parsed latency
      // and 64.
      if (item == "F")
        host.AddResult(TPingResult(t, -1, false, 0));
      else
        host.AddResult(TPingResult(t, std::stoi(item), true, 64));
    }
  }
}

TEST(HostStatistics, FollowTheLastThirtyResults) {
  struct Case {
    const char* name;
    const char* results;
    THostStatus status;
    int32_t avg;
    double loss;
    int32_t jitter;
    TConnectionQuality quality;
  };
  // With no settings the rows imply a good threshold of 50 and a degraded one of 200: 50 is
  // online, 51 degraded, 201 poor. Loss counts failures among the last 30, so "20*29,F" gives 1 of
  // 30 = 3.33 %, while in "F,20*30" the failure has left the window. Jitter averages the gaps
  // between consecutive successes and truncates: 10,11,13 gives (1 + 2) / 2 = 1.
  const Case cases[] = {
      {"no results", "", hsNone, -1, 0, 0, cqBad},
      {"one success of 20 ms (20 is not above 25)", "20", hsOnline, 20, 0, 0, cqExcellent},
      {"one failure", "F", hsOffline, -1, 100, 0, cqBad},
      {"29 successes then a failure: the latest failed", "20*29,F", hsOffline, 20, 100.0 / 30, 0, cqPoor},
      {"one more success: loss 3.33 % is degraded", "20*29,F,20", hsDegraded, 20, 100.0 / 30, 0, cqPoor},
      {"a failure between two successes is skipped by the jitter", "10,F,30", hsOffline, 20, 100.0 / 3, 20, cqBad},
      {"jitter (1 + 2) / 2 truncates to 1", "10,11,13", hsOnline, 11, 0, 1, cqExcellent},
      {"average of 10 and 11 truncates to 10", "10,11", hsOnline, 10, 0, 1, cqExcellent},
      {"a failure 31 results back is out of the window", "F,20*30", hsOnline, 20, 0, 0, cqExcellent},
      {"latency equal to good is online", "50", hsOnline, 50, 0, 0, cqGood},
      {"latency above good is degraded", "51", hsDegraded, 51, 0, 0, cqFair},
      {"latency above degraded is degraded", "201", hsDegraded, 201, 0, 0, cqPoor},
      {"loss of exactly 10 % is offline", "20*27,F*3,20", hsOffline, 20, 10, 0, cqBad},
      {"a loss of 6.7 % with a success last is degraded", "20*28,F*2,20", hsDegraded, 20, 100.0 * 2 / 30, 0, cqBad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host per case, so no case sees another's results.
    THost host(nullptr, kT0);
    Feed(host, c.results);
    EXPECT_EQ(host.Status, c.status);
    EXPECT_EQ(host.AvgLatency, c.avg);
    EXPECT_DOUBLE_EQ(host.PacketLoss, c.loss);
    EXPECT_EQ(host.Jitter, c.jitter);
    EXPECT_EQ(THostSnapshot(host).Quality, c.quality);
  }
}

TEST(HostStatistics, OwnThresholdsCountOnlyWhenSetAboveZero) {
  testing::TFakeSettings settings;
  settings.Set("THRESHOLD_GOOD", 60);
  settings.Set("THRESHOLD_DEGRADED", 300);
  settings.Set("THRESHOLD_CRITICAL", 900);
  THost host(&settings, kT0);
  // Zero and negative own values fall back to the global settings; only the positive 100
  // overrides.
  host.ThresholdGood = 0;
  host.ThresholdDegraded = 100;
  host.ThresholdCritical = -5;

  // While UseCustomSettings is false, even the positive own value 100 is ignored and the global
  // 300 is returned.
  EXPECT_EQ(host.GetThresholdDegraded(), 300) << "own values count only with UseCustomSettings";
  host.UseCustomSettings = true;
  EXPECT_EQ(host.GetThresholdGood(), 60) << "0 means the global setting";
  EXPECT_EQ(host.GetThresholdDegraded(), 100);
  EXPECT_EQ(host.GetThresholdCritical(), 900) << "below 0 means the global setting";

  Feed(host, "101");
  EXPECT_EQ(host.Status, hsDegraded) << "101 is above the host's own degraded threshold of 100";
  // The snapshot takes the effective thresholds, mixing the global 60 and 900 with the host's own
  // 100, and judges the latency of 101 against them as poor.
  const THostSnapshot snapshot(host, TThresholds::Read(&settings));
  EXPECT_EQ(snapshot.ThresholdGood, 60);
  EXPECT_EQ(snapshot.ThresholdDegraded, 100);
  EXPECT_EQ(snapshot.ThresholdCritical, 900);
  EXPECT_EQ(snapshot.Quality, cqPoor);
}

TEST(HostHistory, KeepsTheLast3600ResultsOldestFirst) {
  THost host(nullptr, kT0);
  // Result i has latency i, so after 3601 results the oldest kept is result 1 and the newest is
  // result 3600.
  for (int i = 0; i < 3601; ++i) host.AddResult(TPingResult(kT0 + i * kSecond, i, true, 64));
  ASSERT_EQ(host.HistoryCount(), 3600);

  std::vector<int32_t> latencies;
  std::vector<TDateTime> times;
  host.GetHistory(3600, latencies, times);
  ASSERT_EQ(latencies.size(), 3600u);
  EXPECT_EQ(latencies.front(), 1) << "the oldest result was dropped";
  EXPECT_EQ(latencies.back(), 3600);
  EXPECT_DOUBLE_EQ(times.front(), kT0 + 1 * kSecond);

  // A count below the history size returns only the newest results, still oldest first, and
  // replaces what the vectors held.
  host.GetHistory(5, latencies, times);
  EXPECT_EQ(latencies, (std::vector<int32_t>{3596, 3597, 3598, 3599, 3600}));
  // This failure's time kT0 lies before all others, yet it is read back as the newest: the history
  // keeps arrival order, not time order.
  host.AddResult(TPingResult(kT0, -1, false, 0));
  host.GetHistory(2, latencies, times);
  EXPECT_EQ(latencies, (std::vector<int32_t>{3600, -1})) << "a failed result shows as -1";
}

TEST(HostHistory, ASnapshotKeepsWhatItSawWhileTheHostMovesOn) {
  THost host(nullptr, kT0);
  // Past several chunk boundaries, so that the kept window starts inside a chunk.
  for (int i = 0; i < 4000; ++i) host.AddResult(TPingResult(kT0 + i * kSecond, i % 1000, i % 7 != 0, 64));
  // Taken after 4000 results, so the window covers results 400 to 3999; latency i % 1000 and a
  // failure on every seventh result make positions easy to check.
  const THostSnapshot before(host);
  std::vector<int32_t> expected;
  std::vector<TDateTime> expectedTimes;
  host.GetHistory(3600, expected, expectedTimes);

  // 1500 more results push the older part out of the host's history; the earlier snapshot must
  // still show its 3600.
  for (int i = 0; i < 1500; ++i) host.AddResult(TPingResult(kT0, 5, true, 64));

  ASSERT_EQ(before.LatencyHistory.size(), 3600);
  EXPECT_EQ(before.LatencyHistory.ToVector(), expected);
  EXPECT_EQ(before.TimeHistory.ToVector(), expectedTimes);
  // Result 400 has latency 400 % 1000 = 400, and 400 % 7 = 1, so it succeeded.
  EXPECT_EQ(before.LatencyHistory[0], 400) << "result 400 is the oldest of the last 3600";

  const THostSnapshot after(host);
  EXPECT_EQ(after.LatencyHistory.size(), 3600);
  EXPECT_EQ(after.LatencyHistory.back(), 5);
  // The 1500 new results fill indexes 2100 to 3599, so index 2099 holds the last result of the old
  // window.
  EXPECT_EQ(after.LatencyHistory[3600 - 1501], expected.back()) << "the result just before the new ones";
}

TEST(HostHistory, TimesReadBackExactlyAlsoAcrossClockJumps) {
  THost host(nullptr, kT0);
  std::vector<TDateTime> expected;
  const TDateTime times[] = {
      EncodeDateTime(2024, 3, 5, 23, 59, 59, 999), EncodeDateTime(2024, 3, 6, 0, 0, 0, 1),
      EncodeDateTime(2024, 4, 30, 12, 0, 0, 5),  // 55 days later: more than a chunk's range
      EncodeDateTime(2024, 3, 5, 8, 0, 0, 0),    // and back
      EncodeDateTime(1999, 12, 31, 23, 59, 59, 999), EncodeDateTime(2024, 3, 5, 8, 0, 1, 0)};
  // 60 rounds of six times give 360 results, fewer than 3600, so GetHistory(3600) returns all of
  // them.
  for (int round = 0; round < 60; ++round)  // past several chunks, so that some are cut short
    for (const TDateTime t : times) {
      host.AddResult(TPingResult(t, round, true, 64));
      expected.push_back(t);
    }
  std::vector<int32_t> latencies;
  std::vector<TDateTime> read;
  host.GetHistory(3600, latencies, read);
  EXPECT_EQ(read, expected);  // exact: a clock time of millisecond resolution is kept as it was
  EXPECT_EQ(THostSnapshot(host).TimeHistory.ToVector(), expected);
  // Round r writes latency r, and round 59 starts at index 6 * 59 = 354.
  EXPECT_EQ(latencies[6 * 59], 59);
}

TEST(HostBuckets, CountTheHourOfTheLatestResult) {
  THost host(nullptr, kT0);
  host.AddResult(TPingResult(kT0, 30, true, 64));
  host.AddResult(TPingResult(kT0 + kSecond, 10, true, 64));
  // The failure adds a sample but no latency, so the sum is 30 + 10 = 40, and min and max come
  // from the successes only.
  host.AddResult(TPingResult(kT0 + 2 * kSecond, -1, false, 0));

  THourlyBucket current;
  host.GetCurrentBucket(current);
  EXPECT_EQ(current.HourStart, EncodeDateTime(2024, 3, 5, 14));
  EXPECT_EQ(current.SampleCount, 3);
  EXPECT_EQ(current.SuccessCount, 2);
  EXPECT_EQ(current.LatencySum, 40);
  EXPECT_EQ(current.LatencyMin, 10);
  EXPECT_EQ(current.LatencyMax, 30);
  EXPECT_FALSE(host.HasCompletedBucket());

  // 14:59:59.999 is still hour 14; 15:00:00.000 completes it.
  host.AddResult(TPingResult(EncodeDateTime(2024, 3, 5, 14, 59, 59, 999), 20, true, 64));
  EXPECT_FALSE(host.HasCompletedBucket());
  // The first result of hour 15 moves hour 14's four samples into the completed buckets and starts
  // a new current bucket with this failure.
  host.AddResult(TPingResult(EncodeDateTime(2024, 3, 5, 15), -1, false, 0));
  THourlyBucket completed;
  ASSERT_TRUE(host.TakeCompletedBucket(completed));
  EXPECT_EQ(completed.HourStart, EncodeDateTime(2024, 3, 5, 14));
  EXPECT_EQ(completed.SampleCount, 4);
  host.GetCurrentBucket(current);
  EXPECT_EQ(current.HourStart, EncodeDateTime(2024, 3, 5, 15));
  EXPECT_EQ(current.SampleCount, 1);
  EXPECT_EQ(current.SuccessCount, 0);
  // With no success yet, the minimum stays at the largest int32 and the maximum at 0, so the first
  // success replaces both.
  EXPECT_EQ(current.LatencyMin, 2147483647) << "no success in the hour yet";
  EXPECT_EQ(current.LatencyMax, 0);

  // A reset empties the counters but leaves the bucket at hour 15.
  host.ResetCurrentBucket();
  EXPECT_FALSE(host.HasPendingStats());
  host.GetCurrentBucket(current);
  EXPECT_EQ(current.HourStart, EncodeDateTime(2024, 3, 5, 15)) << "a reset keeps the hour";
}

TEST(HostBuckets, AnHourWithoutDataSinceTheResetCompletesNothing) {
  THost host(nullptr, kT0);
  host.AddResult(TPingResult(kT0, 30, true, 64));
  host.ResetCurrentBucket();
  // The hour change finds hour 14 empty since the reset, so no completed bucket is queued; the new
  // result stays pending in hour 15.
  host.AddResult(TPingResult(EncodeDateTime(2024, 3, 5, 15, 5), 30, true, 64));
  THourlyBucket bucket;
  bucket.SampleCount = 77;
  // Preset so that a take which returns false can be seen to leave its output alone.
  EXPECT_FALSE(host.TakeCompletedBucket(bucket));
  EXPECT_EQ(bucket.SampleCount, 77) << "left unchanged";
  EXPECT_TRUE(host.HasPendingStats());
}

TEST(HostBuckets, ASecondHourChangeBeforeAFlushLosesNothing) {
  THost host(nullptr, kT0);
  host.AddResult(TPingResult(EncodeDateTime(2024, 3, 5, 14, 10), 10, true, 64));
  host.AddResult(TPingResult(EncodeDateTime(2024, 3, 5, 15, 10), 20, true, 64));
  host.AddResult(TPingResult(EncodeDateTime(2024, 3, 5, 16, 10), 30, true, 64));
  // The clock steps back into hour 14: that hour's counters join the waiting ones.
  host.AddResult(TPingResult(EncodeDateTime(2024, 3, 5, 14, 20), 40, true, 64));
  // 15:10 completes hour 14 (10), 16:10 completes hour 15 (20), 14:20 completes hour 16 (30), and
  // this result completes the second hour-14 bucket (40), which merges into the waiting hour-14
  // entry instead of adding a fourth.
  host.AddResult(TPingResult(EncodeDateTime(2024, 3, 5, 16, 11), 50, true, 64));

  const auto& completed = host.CompletedBuckets();
  ASSERT_EQ(completed.size(), 3u);
  EXPECT_EQ(completed[0].HourStart, EncodeDateTime(2024, 3, 5, 14));
  // 10 + 40 from the two visits to hour 14.
  EXPECT_EQ(completed[0].SampleCount, 2);
  EXPECT_EQ(completed[0].LatencySum, 50);
  EXPECT_EQ(completed[1].HourStart, EncodeDateTime(2024, 3, 5, 15));
  EXPECT_EQ(completed[2].HourStart, EncodeDateTime(2024, 3, 5, 16));
  EXPECT_EQ(completed[2].LatencySum, 30);
  THourlyBucket current;
  host.GetCurrentBucket(current);
  // Only the 16:11 result is in the current bucket.
  EXPECT_EQ(current.LatencySum, 50);
}

TEST(HostBuckets, RestoredCountersJoinTheirHour) {
  THost host(nullptr, kT0);
  host.AddResult(TPingResult(kT0, 30, true, 64));
  THourlyBucket taken;
  host.GetCurrentBucket(taken);
  host.ResetCurrentBucket();
  host.AddResult(TPingResult(kT0 + kSecond, 50, true, 64));

  host.RestoreBucket(taken);  // a flush that failed gives its copy back
  THourlyBucket current;
  host.GetCurrentBucket(current);
  // The restored copy has the current bucket's hour, so the counters add up: 30 + 50 = 80, min 30,
  // max 50.
  EXPECT_EQ(current.SampleCount, 2);
  EXPECT_EQ(current.LatencySum, 80);
  EXPECT_EQ(current.LatencyMin, 30);
  EXPECT_EQ(current.LatencyMax, 50);

  THourlyBucket earlier;
  earlier.Init(EncodeDateTime(2024, 3, 5, 13));
  earlier.AddSample(false, -1);
  // A bucket of an earlier hour leaves the current one alone and joins the completed buckets.
  host.RestoreBucket(earlier);
  ASSERT_EQ(host.CompletedBuckets().size(), 1u);
  EXPECT_EQ(host.CompletedBuckets()[0].SuccessCount, 0);
}

}  // namespace
}  // namespace echoplot
