/*
 * Tests THostManager's database side on a TEngineRig whose manual clock sets creation times and
 * retention cut-offs. Hosts are written to and reloaded from the HOST table. Results added with
 * AddResult build per-hour counters, and FlushHourlyStats merges them into PING_STATS_HOURLY rows.
 * PurgeOldStats, LoadHourlyHistory and ReorderHosts are checked against those rows. Several tests
 * rename a table with raw SQL so that a write fails, then restore it to show the failed work is
 * not lost and the database lock is released.
 */
#include "Core/Core.HostManager.h"

#include <gtest/gtest.h>

#include "General/General.SQLiteDB.h"
#include "support/EngineFixture.h"

namespace echoplot {
namespace {

using testing::TEngineRig;
using testing::TManualClock;

// Now is 2024-03-05 14:10:00 on the manual clock.
class Persistence : public ::testing::Test {
 protected:
  TManualClock Clock;
  TEngineRig Rig{&Clock};
  // Clock, Rig and M initialise in declaration order: Rig needs Clock's address, and M needs the
  // built Rig.
  THostManager& M = *Rig.Manager;

  void Result(int32_t id, const char* time, int32_t latency) {
    // A negative latency is recorded as a failure with TTL 0, any other value as a success with
    // TTL 64.
    M.AddResult(id, TPingResult(DbTextToDateTime(time), latency, latency >= 0, latency >= 0 ? 64 : 0));
  }
  // SAMPLE_COUNT, SUCCESS_COUNT, LATENCY_SUM, LATENCY_MIN, LATENCY_MAX of one hourly row.
  std::string Row(int32_t id, const char* hour) {
    // IFNULL turns NULL latency columns into the text NULL, so the expected strings can tell them
    // apart from 0.
    return Rig.Query("SELECT SAMPLE_COUNT || ',' || SUCCESS_COUNT || ',' || IFNULL(LATENCY_SUM, 'NULL') || ',' || "
                     "IFNULL(LATENCY_MIN, 'NULL') || ',' || IFNULL(LATENCY_MAX, 'NULL') FROM PING_STATS_HOURLY "
                     "WHERE HOST_ID = " + std::to_string(id) + " AND HOUR_START = '" + hour + "'");
  }
  void Exec(const std::string& sql) {
    // Raw SQL runs under the database lock; tests use it to plant rows and to rename tables.
    TDBLock lock(*Rig.Db);
    Rig.Db->Exec(sql);
  }
};

TEST_F(Persistence, HostsRoundTripThroughTheHostTable) {
  THost* host = M.AddHost("db.example.test", "");
  {
    // Fields are changed under the manager lock, and then UpdateHost writes them.
    THostManagerLock lock(M);
    host->Enabled = false;
    host->Paused = true;
    host->UseCustomSettings = true;
    host->ThresholdGood = 20;
    host->ThresholdDegraded = 80;
    host->ThresholdCritical = 400;
    M.UpdateHost(host);
  }
  M.AddHost("192.0.2.1", "named");
  const std::string id = std::to_string(host->ID);
  EXPECT_EQ(Rig.Query("SELECT DISPLAY_NAME IS NULL FROM HOST WHERE ID = " + id), "1") << "empty name stored as NULL";
  EXPECT_EQ(Rig.Query("SELECT CREATED_AT FROM HOST WHERE ID = " + id), "2024-03-05 14:10:00");
  // A row written by other means, with NULL thresholds and creation time.
  Exec("INSERT INTO HOST (ADDRESS, SORT_ORDER, CREATED_AT) VALUES ('other.test', 7, NULL)");

  // An hour passes before reloading, so a NULL CREATED_AT shows up as the load time, 15:10, not
  // the insert time.
  Clock.Advance(3600 * 1000);
  M.LoadHosts();
  THostManagerLock lock(M);
  ASSERT_EQ(M.GetCount(), 3);
  const THost* loaded = M.GetHost(0);
  EXPECT_EQ(loaded->Address, "db.example.test");
  EXPECT_EQ(loaded->DisplayName, "");
  EXPECT_FALSE(loaded->Enabled);
  EXPECT_TRUE(loaded->Paused);
  EXPECT_TRUE(loaded->UseCustomSettings);
  EXPECT_EQ(loaded->ThresholdGood, 20);
  EXPECT_EQ(loaded->ThresholdDegraded, 80);
  EXPECT_EQ(loaded->ThresholdCritical, 400);
  EXPECT_EQ(loaded->CreatedAt, EncodeDateTime(2024, 3, 5, 14, 10));
  EXPECT_EQ(loaded->Status, hsNone);
  EXPECT_EQ(M.GetHost(1)->DisplayName, "named");
  const THost* other = M.GetHost(2);
  EXPECT_EQ(other->ThresholdGood, 0) << "NULL gives 0";
  EXPECT_TRUE(other->Enabled) << "the column default";
  EXPECT_EQ(other->CreatedAt, EncodeDateTime(2024, 3, 5, 15, 10)) << "NULL keeps the time of loading";
  EXPECT_EQ(M.FindHostByID(other->ID), other);
}

TEST_F(Persistence, FlushesAddUpInOneRowPerHostAndHour) {
  const int32_t id = M.AddHost("192.0.2.1", "")->ID;
  Result(id, "2024-03-05 14:10:00", 30);
  Result(id, "2024-03-05 14:10:01", 40);
  M.FlushHourlyStats();
  // Two successes at 30 and 40 in the 14:00 hour give 2 samples, 2 successes, sum 70, min 30, max
  // 40.
  EXPECT_EQ(Row(id, "2024-03-05 14:00:00"), "2,2,70,30,40");

  Result(id, "2024-03-05 14:11:00", 10);
  Result(id, "2024-03-05 14:11:01", -1);
  M.FlushHourlyStats();
  // The second flush adds to the same row: 2+2 samples, 2+1 successes, sum 70+10, min of 30 and
  // 10, and max stays 40.
  EXPECT_EQ(Row(id, "2024-03-05 14:00:00"), "4,3,80,10,40") << "sums, and the smaller minimum";

  Result(id, "2024-03-05 14:12:00", -1);
  M.FlushHourlyStats();
  EXPECT_EQ(Row(id, "2024-03-05 14:00:00"), "5,3,80,10,40") << "a flush without success keeps the latencies";

  M.FlushHourlyStats();  // nothing pending: nothing written
  EXPECT_EQ(Row(id, "2024-03-05 14:00:00"), "5,3,80,10,40");
}

TEST_F(Persistence, AnHourOfOnlyFailuresHasNullLatencies) {
  const int32_t id = M.AddHost("192.0.2.1", "")->ID;
  Result(id, "2024-03-05 14:10:00", -1);
  M.FlushHourlyStats();
  // With no success in the hour, the first insert leaves all three latency columns NULL.
  EXPECT_EQ(Row(id, "2024-03-05 14:00:00"), "1,0,NULL,NULL,NULL");
  Result(id, "2024-03-05 14:10:01", -1);
  M.FlushHourlyStats();
  EXPECT_EQ(Row(id, "2024-03-05 14:00:00"), "2,0,0,NULL,NULL") << "the update adds 0 to a NULL sum";
}

TEST_F(Persistence, AFlushAfterHourChangesWritesEveryHour) {
  const int32_t id = M.AddHost("192.0.2.1", "")->ID;
  Result(id, "2024-03-05 14:59:59", 10);
  Result(id, "2024-03-05 15:00:00", 20);
  Result(id, "2024-03-05 16:00:00", 30);  // a second change before the flush
  // One flush splits the pending results by hour start and writes a row for each of the three
  // hours.
  M.FlushHourlyStats();
  EXPECT_EQ(Row(id, "2024-03-05 14:00:00"), "1,1,10,10,10");
  EXPECT_EQ(Row(id, "2024-03-05 15:00:00"), "1,1,20,20,20");
  EXPECT_EQ(Row(id, "2024-03-05 16:00:00"), "1,1,30,30,30");
}

TEST_F(Persistence, AFailedFlushRaisesAndIsWrittenByTheNextOne) {
  const int32_t id = M.AddHost("192.0.2.1", "")->ID;
  Result(id, "2024-03-05 14:10:00", 30);
  Result(id, "2024-03-05 15:10:00", 50);
  // With the table renamed away, the flush's write fails.
  Exec("ALTER TABLE PING_STATS_HOURLY RENAME TO AWAY");
  EXPECT_THROW(M.FlushHourlyStats(), ESQLiteException);
  Exec("ALTER TABLE AWAY RENAME TO PING_STATS_HOURLY");
  EXPECT_EQ(Rig.Db->GetLockCount(), 0) << "the database lock was released";

  // The 15:00 row gets the held-over 50 and the new 70: sum 120, min 50, max 70. So the failed
  // flush kept its counters pending, and the 14:00 counters were written too.
  Result(id, "2024-03-05 15:10:01", 70);
  M.FlushHourlyStats();
  EXPECT_EQ(Row(id, "2024-03-05 14:00:00"), "1,1,30,30,30");
  EXPECT_EQ(Row(id, "2024-03-05 15:00:00"), "2,2,120,50,70");
}

TEST_F(Persistence, AHostWhoseInsertFailedDoesNotBlockTheFlush) {
  const int32_t id = M.AddHost("192.0.2.1", "")->ID;
  Exec("ALTER TABLE HOST RENAME TO AWAY");
  // The second host's insert fails while HOST is renamed away.
  EXPECT_THROW(M.AddHost("192.0.2.2", ""), ESQLiteException);
  Exec("ALTER TABLE AWAY RENAME TO HOST");
  {
    THostManagerLock lock(M);
    ASSERT_EQ(M.GetCount(), 1) << "a host without its row is not listed";
  }
  Result(id, "2024-03-05 14:10:00", 30);
  Result(0, "2024-03-05 14:10:00", 30);  // no row its counters could belong to
  M.FlushHourlyStats();
  EXPECT_EQ(Row(id, "2024-03-05 14:00:00"), "1,1,30,30,30");
  // Only the real host's row is written, and the counters with no host row do not stop the flush.
  EXPECT_EQ(Rig.Query("SELECT COUNT(*) FROM PING_STATS_HOURLY"), "1");
}

TEST_F(Persistence, PurgeKeepsTheRetentionPeriod) {
  const int32_t id = M.AddHost("192.0.2.1", "")->ID;
  const std::string host = std::to_string(id);
  for (const char* hour : {"2024-03-04 14:00:00", "2024-03-04 15:00:00", "2024-02-01 00:00:00"})
    Exec("INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT) VALUES (" + host + ", '" + hour + "', 1)");

  Rig.Settings.Set("DATA_RETENTION_DAYS", 0);  // "Forever"
  // With retention 0, maintenance deletes nothing.
  M.PerformMaintenance();
  EXPECT_EQ(Rig.Query("SELECT COUNT(*) FROM PING_STATS_HOURLY"), "3");

  Rig.Settings.Set("DATA_RETENTION_DAYS", 1);  // cut-off 2024-03-04 14:10:00
  // One day back from 14:10 gives a 14:10 cut-off on the day before. The 14:00 row and the older
  // month's row are deleted, and the 15:00 row is kept.
  M.PurgeOldStats();
  EXPECT_EQ(Rig.Query("SELECT GROUP_CONCAT(HOUR_START) FROM PING_STATS_HOURLY"), "2024-03-04 15:00:00");

  M.RemoveHost(id);
  EXPECT_EQ(Rig.Query("SELECT COUNT(*) FROM PING_STATS_HOURLY"), "0") << "the rows go with their host";
}

TEST_F(Persistence, HourlyHistoryAveragesAndLosses) {
  const int32_t id = M.AddHost("192.0.2.1", "")->ID;
  // The vectors start non-empty to show that a call finding no rows clears them.
  std::vector<int32_t> latencies{99};
  std::vector<TDateTime> times{1};
  std::vector<double> losses{1};
  EXPECT_FALSE(M.LoadHourlyHistory(id, 24, latencies, times, losses));
  EXPECT_TRUE(latencies.empty() && times.empty() && losses.empty());

  const std::string host = std::to_string(id);
  const char* rows[] = {
      "'2024-03-04 13:00:00', 10, 9, 455",  // before the 24-hour cut-off (14:10)
      "'2024-03-04 15:00:00', 10, 9, 455",  // 455 / 9 = 50.56: 51; loss 10 %
      "'2024-03-05 12:00:00', 4, 2, 101",   // 50.5: halves go to the even neighbour
      "'2024-03-05 13:00:00', 4, 2, 151",   // 75.5: 76
      "'2024-03-05 14:00:00', 3, 0, NULL",  // no success
      "'2024-03-05 11:00:00', 0, 0, NULL",  // no sample
  };
  for (const char* row : rows)
    Exec("INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT, SUCCESS_COUNT, LATENCY_SUM) VALUES (" +
         host + ", " + row + ")");
  ASSERT_TRUE(M.LoadHourlyHistory(id, 24, latencies, times, losses));
  // An hour with no success gives -1. The row with no samples at 11:00 also gives -1, with loss
  // 100.
  EXPECT_EQ(latencies, (std::vector<int32_t>{51, -1, 50, 76, -1}));
  // Loss is the share of failed samples: 1 of 10 gives 10, 2 of 4 gives 50, and 3 of 3 gives 100.
  EXPECT_EQ(losses, (std::vector<double>{10, 100, 50, 50, 100}));
  ASSERT_EQ(times.size(), 5u);
  EXPECT_EQ(times[0], EncodeDateTime(2024, 3, 4, 15));
  // Rows come out in hour order, not insert order: the 11:00 row, inserted last, is second.
  EXPECT_EQ(times[1], EncodeDateTime(2024, 3, 5, 11));

  // A 168-hour window also takes in the 13:00 row before the 24-hour cut-off, giving six entries.
  ASSERT_TRUE(M.LoadHourlyHistory(id, 168, latencies, times, losses));
  EXPECT_EQ(latencies.size(), 6u);
}

TEST_F(Persistence, ReorderPutsUnlistedHostsLastAndWritesOnlyListedOnes) {
  const int32_t a = M.AddHost("a", "")->ID;
  const int32_t b = M.AddHost("b", "")->ID;
  const int32_t c = M.AddHost("c", "")->ID;
  // 4242 names no host and is ignored, and b is left out of the list.
  M.ReorderHosts({c, a, 4242});
  {
    THostManagerLock lock(M);
    ASSERT_EQ(M.GetCount(), 3);
    EXPECT_EQ(M.GetHost(0)->ID, c);
    EXPECT_EQ(M.GetHost(1)->ID, a);
    EXPECT_EQ(M.GetHost(2)->ID, b);
    EXPECT_EQ(M.GetHost(2)->SortOrder, 1) << "left out: unchanged";
  }
  // Only listed hosts get new SORT_ORDER values in the table, c=0 and a=1, while b keeps the 1 it
  // already had.
  EXPECT_EQ(Rig.Query("SELECT GROUP_CONCAT(ADDRESS || '=' || SORT_ORDER) FROM (SELECT * FROM HOST ORDER BY ID)"),
            "a=1,b=1,c=0");
}

}  // namespace
}  // namespace echoplot
