// test-labels: unit threads
#include "Core/Core.HostManager.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/EngineFixture.h"

namespace echoplot {
namespace {

using testing::TEngineRig;
using testing::TManualClock;
using testing::WaitUntil;

class HostManager : public ::testing::Test {
 protected:
  TManualClock Clock;
  TEngineRig Rig{&Clock};
  THostManager& M = *Rig.Manager;

  int ThreadsAlive() { return Rig.Net->ProbesAlive.load() / 2; }  // each thread owns two probes
  std::string Order() {
    THostManagerLock lock(M);
    std::string order;
    for (int i = 0; i < M.GetCount(); ++i) order += (i ? "," : "") + M.GetHost(i)->Address;
    return order;
  }
};

TEST_F(HostManager, AHostAddedBeforeStartAllGetsItsThreadFromStartAll) {
  THost* host = M.AddHost("192.0.2.1", "router");
  EXPECT_GT(host->ID, 0) << "saved at once";
  EXPECT_EQ(Rig.Query("SELECT DISPLAY_NAME FROM HOST WHERE ID = " + std::to_string(host->ID)), "router");
  EXPECT_EQ(ThreadsAlive(), 0);

  M.StartAll();
  EXPECT_EQ(ThreadsAlive(), 1);
  M.StartAll();
  EXPECT_EQ(ThreadsAlive(), 1) << "a second StartAll does nothing";
  M.AddHost("192.0.2.2", "");
  EXPECT_EQ(ThreadsAlive(), 2) << "added while running: started at once";

  M.StopAll();
  EXPECT_EQ(ThreadsAlive(), 0);
  M.StopAll();  // not running: nothing
}

TEST_F(HostManager, AHostTheDatabaseRefusesIsNeverListed) {
  M.AddHost("192.0.2.1", "");
  M.StartAll();
  {
    TDBLock lock(*Rig.Db);
    Rig.Db->Exec("CREATE TRIGGER FAIL_ADD BEFORE INSERT ON HOST BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
  }
  EXPECT_THROW(M.AddHost("192.0.2.2", "phantom"), std::exception);
  EXPECT_EQ(Order(), "192.0.2.1") << "not listed, so not shown, probed or counted";
  EXPECT_EQ(ThreadsAlive(), 1);
  int32_t total = 0, online = 0, degraded = 0, offline = 0;
  M.GetStatusCounts(total, online, degraded, offline);
  EXPECT_EQ(total, 1);
  {
    TDBLock lock(*Rig.Db);
    Rig.Db->Exec("DROP TRIGGER FAIL_ADD");
  }
  // The next add works and takes the next place.
  THost* next = M.AddHost("192.0.2.3", "");
  EXPECT_EQ(Order(), "192.0.2.1,192.0.2.3");
  EXPECT_EQ(next->SortOrder, 1);
}

TEST_F(HostManager, AddHostWritesTheFieldsOfItsSetUpInTheSameRow) {
  THost* host = M.AddHost("192.0.2.1", "router", [](THost& h) {
    h.UseCustomSettings = true;
    h.ThresholdGood = 20;
    h.ThresholdDegraded = 80;
    h.ThresholdCritical = 300;
  });
  EXPECT_EQ(Rig.Query("SELECT USE_CUSTOM_SETTINGS || ',' || THRESHOLD_GOOD || ',' || THRESHOLD_DEGRADED || ',' || "
                      "THRESHOLD_CRITICAL FROM HOST WHERE ID = " + std::to_string(host->ID)),
            "1,20,80,300");
}

TEST_F(HostManager, AnInternationalisedNameStoredInItsAsciiFormIsLoadedInUnicode) {
  {
    TDBLock lock(*Rig.Db);
    Rig.Db->Exec("INSERT INTO HOST (ADDRESS, DISPLAY_NAME, SORT_ORDER) VALUES ('xn--bcher-kva.example', '', 0)");
    Rig.Db->Exec("INSERT INTO HOST (ADDRESS, DISPLAY_NAME, SORT_ORDER) VALUES ('xn--zz.example', '', 1)");
  }
  M.LoadHosts();
  EXPECT_EQ(Order(), "b\xC3\xBC" "cher.example,xn--zz.example") << "a broken ASCII form stays as it is";
}

TEST_F(HostManager, ListsAndFindsHosts) {
  M.AddHost("Example.COM", "");
  M.AddHost("example.com", "");  // only the callers check for duplicates
  M.AddHost("\xC3\x84rger.test", "");
  THostManagerLock lock(M);
  ASSERT_EQ(M.GetCount(), 3);
  EXPECT_EQ(M.FindHostByAddress("EXAMPLE.com"), M.GetHost(0)) << "ASCII letters ignore case; the first wins";
  EXPECT_EQ(M.FindHostByAddress("example.com "), nullptr) << "a trailing blank does not match";
  EXPECT_EQ(M.FindHostByAddress("\xC3\xA4rger.test"), nullptr) << "other characters must match exactly";
  EXPECT_EQ(M.FindHostByID(M.GetHost(2)->ID), M.GetHost(2));
  EXPECT_EQ(M.FindHostByID(12345), nullptr);
}

TEST_F(HostManager, RemoveStopsTheThreadDeletesTheRowAndDropsLateResults) {
  THost* keep = M.AddHost("192.0.2.1", "");
  const int32_t id = M.AddHost("192.0.2.2", "")->ID;
  M.StartAll();
  ASSERT_EQ(ThreadsAlive(), 2);

  M.RemoveHost(9999);  // unknown: nothing
  EXPECT_EQ(Order(), "192.0.2.1,192.0.2.2");

  M.RemoveHost(id);
  EXPECT_EQ(ThreadsAlive(), 1);
  EXPECT_EQ(Order(), "192.0.2.1");
  EXPECT_EQ(Rig.Query("SELECT COUNT(*) FROM HOST WHERE ID = " + std::to_string(id)), "0");

  M.AddResult(id, TPingResult(Clock.Now(), 10, true, 64));  // arrives after the removal: dropped
  THostManagerLock lock(M);
  EXPECT_EQ(M.GetCount(), 1);
  EXPECT_EQ(M.GetHost(0), keep);
}

TEST_F(HostManager, StatusCountsGoByTheLastStatus) {
  int32_t total, online, degraded, offline;
  M.GetStatusCounts(total, online, degraded, offline);
  EXPECT_EQ((std::vector<int32_t>{total, online, degraded, offline}), (std::vector<int32_t>{0, 0, 0, 0}));

  const int32_t a = M.AddHost("192.0.2.1", "")->ID;
  M.GetStatusCounts(total, online, degraded, offline);
  EXPECT_EQ((std::vector<int32_t>{total, online, degraded, offline}), (std::vector<int32_t>{1, 0, 0, 0}))
      << "a host without a result is in the total only";

  const int32_t b = M.AddHost("192.0.2.2", "")->ID;
  const int32_t c = M.AddHost("192.0.2.3", "")->ID;
  M.AddHost("192.0.2.4", "");
  M.AddResult(a, TPingResult(Clock.Now(), 10, true, 64));
  M.AddResult(b, TPingResult(Clock.Now(), 300, true, 64));
  M.AddResult(c, TPingResult(Clock.Now(), -1, false, 0));
  M.GetStatusCounts(total, online, degraded, offline);
  EXPECT_EQ((std::vector<int32_t>{total, online, degraded, offline}), (std::vector<int32_t>{4, 1, 1, 1}));
}

TEST_F(HostManager, SnapshotsCopyTheHostsInDisplayOrder) {
  Rig.Settings.Set("THRESHOLD_GOOD", 40);
  THost* host = M.AddHost("192.0.2.1", "");
  M.AddHost("192.0.2.2", "second");
  for (int i = 0; i < 5; ++i) M.AddResult(host->ID, TPingResult(Clock.Now(), 30 + i, true, 64));

  const THostSnapshotList list = M.GetSnapshot();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].GetDisplayName(), "192.0.2.1");
  EXPECT_EQ(list[1].GetDisplayName(), "second");
  EXPECT_EQ(list[0].LatencyHistory.ToVector(), (std::vector<int32_t>{30, 31, 32, 33, 34}));
  EXPECT_EQ(list[0].LastLatency, 34);
  EXPECT_EQ(list[0].Jitter, 1);
  EXPECT_EQ(list[0].ThresholdGood, 40);
  EXPECT_EQ(list[0].Quality, cqGood) << "average 32 is above half of 40";
  EXPECT_EQ(list[1].Status, hsNone);
  EXPECT_TRUE(list[1].LatencyHistory.empty());
}

TEST_F(HostManager, PauseAndResumeStopAndStartTheThread) {
  THost* host = M.AddHost("192.0.2.1", "");
  M.StartAll();
  {
    THostManagerLock lock(M);  // the pause command
    host->Paused = true;
    M.SaveHost(host);
    M.StopHostThread(host->ID);
    M.StopHostThread(host->ID);  // no thread any more: nothing
  }
  EXPECT_EQ(ThreadsAlive(), 0);
  EXPECT_EQ(Rig.Query("SELECT PAUSED FROM HOST"), "1");
  {
    THostManagerLock lock(M);  // the resume command
    host->Paused = false;
    M.SaveHost(host);
    M.StartHostThread(host);
  }
  EXPECT_EQ(ThreadsAlive(), 1);
}

TEST_F(HostManager, ThreadsStartedWhileNotRunningAreStoppedWhenTheManagerGoes) {
  THost* host = M.AddHost("192.0.2.1", "");
  {
    THostManagerLock lock(M);
    M.StartHostThread(host);  // a resume while not running
  }
  M.StopAll();  // not running: leaves it alone
  EXPECT_EQ(ThreadsAlive(), 1);
  Rig.Manager.reset();
  EXPECT_EQ(Rig.Net->ProbesAlive.load(), 0);
}

TEST_F(HostManager, ANewHostFollowsTheLargestSortOrder) {
  M.AddHost("a", "");
  const int32_t b = M.AddHost("b", "")->ID;
  M.AddHost("c", "");
  M.RemoveHost(b);
  THost* d = M.AddHost("d", "");
  EXPECT_EQ(d->SortOrder, 3) << "the count (2) would tie with c";
  M.LoadHosts();
  EXPECT_EQ(Order(), "a,c,d") << "the order survives a restart";
}

// The termination save and the orderly shut-down both flush when a signal comes. The one that finds
// the counters already taken must not return (and report them written) before the other has
// committed them: a kill right after would lose them.
TEST_F(HostManager, AFlushReturnsOnlyOnceTheCountersAnotherFlushTookAreOnDisk) {
  for (const char* address : {"192.0.2.1", "192.0.2.2"}) {
    const int32_t id = M.AddHost(address, "")->ID;
    for (int i = 0; i < 3; ++i) M.AddResult(id, TPingResult(Clock.Now(), 10, true, 64));
  }
  const auto pending = [this] {
    THostManagerLock lock(M);
    return M.GetHost(0)->HasPendingStats() || M.GetHost(1)->HasPendingStats();
  };
  // What another process (the test after a kill) finds in the file.
  const auto samplesOnDisk = [file = Rig.Db->GetFileName()] {
    sqlite3* reader = nullptr;
    sqlite3_stmt* statement = nullptr;
    int samples = -1;
    if (sqlite3_open_v2(file.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(reader, "SELECT COALESCE(SUM(SAMPLE_COUNT), 0) FROM PING_STATS_HOURLY", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      samples = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(reader);
    return samples;
  };
  const auto flush = [this](std::atomic<bool>& failed) {
    try {
      M.FlushHourlyStats();
    } catch (const std::exception&) {
      failed = true;
    }
  };

  std::atomic<bool> firstFailed{false}, secondFailed{false}, secondDone{false};
  std::atomic<int> samplesWhenSecondReturned{-2};
  Rig.Db->Lock();  // the first flush takes the counters, then waits for the database
  std::thread first([&] { flush(firstFailed); });
  // Looked at from a thread that holds nothing: this one holds the database, which the engine takes
  // only after the host manager's lock.
  bool taken = false;
  std::thread([&] { taken = WaitUntil([&] { return !pending(); }); }).join();
  std::thread second([&] {
    flush(secondFailed);
    samplesWhenSecondReturned = samplesOnDisk();
    secondDone = true;
  });
  // Time for the second flush to return if it does not wait for the first.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!secondDone.load() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Rig.Db->Unlock();
  first.join();
  second.join();

  ASSERT_TRUE(taken) << "the first flush did not take the counters";
  EXPECT_FALSE(firstFailed.load());
  EXPECT_FALSE(secondFailed.load());
  EXPECT_EQ(samplesWhenSecondReturned.load(), 6) << "the second flush returned before the counters were written";
  EXPECT_EQ(samplesOnDisk(), 6) << "written once";
}

}  // namespace
}  // namespace echoplot

// ---- bulk add, the host ceiling and refused threads --------------------------------------------

namespace echoplot {
namespace {

// A manager whose ceiling and thread start the test decides.
class HostManagerLimits : public ::testing::Test {
 protected:
  TManualClock Clock;
  std::atomic<int32_t> Ceiling{1000};
  std::atomic<int> StartsAllowed{1 << 30};  // thread starts the "system" grants
  std::atomic<int> PreparesBeforeFirstStart{-1};  // the probes readied when the first thread was asked for
  std::atomic<int> StartsAsked{0};                 // thread starts asked of the "system"
  // When 0 or more: the ceiling a refusal leaves (a limit the program reads, whose room another
  // program took); -1: the ceiling stays (the limit that refused is one the program cannot read).
  std::atomic<int32_t> CeilingAfterRefusal{-1};
  TEngineRig Rig{&Clock, [this](THostManagerServices& services) {
                   services.HostCeiling = [this] { return Ceiling.load(); };
                   services.StartThread = [this](THostPingThread& thread) {
                     int unseen = -1;
                     PreparesBeforeFirstStart.compare_exchange_strong(unseen, Rig.Net->Prepares.load());
                     ++StartsAsked;
                     if (StartsAllowed.fetch_sub(1) > 0) return thread.Start();
                     if (CeilingAfterRefusal.load() >= 0) Ceiling = CeilingAfterRefusal.load();
                     return false;
                   };
                 }};
  THostManager& M = *Rig.Manager;

  int ThreadsRunning() {
    THostManagerLock lock(M);
    int running = 0;
    for (int i = 0; i < M.GetCount(); ++i) running += M.HasRunningThread(M.GetHost(i)->ID) ? 1 : 0;
    return running;
  }
  std::string Addresses() {
    THostManagerLock lock(M);
    std::string text;
    for (int i = 0; i < M.GetCount(); ++i) text += (i ? "," : "") + M.GetHost(i)->Address;
    return text;
  }
  // Addresses of the hosts marked as not monitored, as their snapshots show them.
  std::string NotMonitored() {
    std::string text;
    for (const THostSnapshot& host : M.GetSnapshot())
      if (host.NotMonitored) text += (text.empty() ? "" : ",") + host.Address;
    return text;
  }
  std::string Rows() { return Rig.Query("SELECT GROUP_CONCAT(ADDRESS, ',') FROM (SELECT ADDRESS FROM HOST ORDER BY ID)"); }
  static std::vector<THostEntry> Numbered(int count, const char* prefix = "10.0.") {
    std::vector<THostEntry> entries;
    for (int i = 0; i < count; ++i)
      entries.push_back({prefix + std::to_string(i / 256) + "." + std::to_string(i % 256), ""});
    return entries;
  }
};

TEST_F(HostManagerLimits, BulkAddSkipsKnownAddressesAndStartsEveryThread) {
  M.AddHost("Router.example", "router");
  M.StartAll();
  const TAddHostsResult result = M.AddHosts({{"192.0.2.1", "one"},
                                             {"router.EXAMPLE", "again"},  // monitored already, other case
                                             {"192.0.2.2", ""},
                                             {"192.0.2.1", "twice"},  // earlier in the list
                                             {"", "no address"}});
  EXPECT_EQ(result.Added, 2);
  EXPECT_EQ(result.Duplicates, 2);
  EXPECT_FALSE(result.Cancelled);
  EXPECT_EQ(Addresses(), "Router.example,192.0.2.1,192.0.2.2");
  EXPECT_EQ(Rows(), "Router.example,192.0.2.1,192.0.2.2");
  EXPECT_EQ(Rig.Query("SELECT GROUP_CONCAT(SORT_ORDER) FROM HOST"), "0,1,2");
  EXPECT_EQ(Rig.Query("SELECT DISPLAY_NAME FROM HOST WHERE ADDRESS = '192.0.2.1'"), "one");
  EXPECT_EQ(ThreadsRunning(), 3);

  // Thousands at once: the threads start in groups, every one of them.
  const TAddHostsResult many = M.AddHosts(Numbered(500));
  EXPECT_EQ(many.Added, 500);
  EXPECT_EQ(ThreadsRunning(), 503);
  EXPECT_EQ(Rig.Query("SELECT COUNT(*) FROM HOST"), "503");
}

TEST_F(HostManagerLimits, BulkAddIsAllOrNothing) {
  M.AddHost("192.0.2.1", "");
  M.StartAll();
  const std::string before = Addresses();

  // A database failure on the 300th row: no row, no host, no thread.
  {
    TDBLock lock(*Rig.Db);
    Rig.Db->Exec(
        "CREATE TRIGGER FAIL_ONE BEFORE INSERT ON HOST WHEN NEW.ADDRESS = '10.0.1.43' "
        "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
  }
  EXPECT_THROW(M.AddHosts(Numbered(400)), std::exception);
  EXPECT_EQ(Addresses(), before);
  EXPECT_EQ(Rig.Query("SELECT COUNT(*) FROM HOST"), "1");
  EXPECT_EQ(ThreadsRunning(), 1);
  {
    TDBLock lock(*Rig.Db);
    Rig.Db->Exec("DROP TRIGGER FAIL_ONE");
  }

  // The system refuses the 150th thread: the 149 started are stopped and every added host goes.
  StartsAllowed = 149;
  try {
    M.AddHosts(Numbered(400));
    ADD_FAILURE() << "a refused thread must fail the add";
  } catch (const EPingThreadStart& e) {
    EXPECT_NE(std::string(e.what()).find("10.0.0.149"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Addresses(), before);
  EXPECT_EQ(Rig.Query("SELECT COUNT(*) FROM HOST"), "1");
  EXPECT_EQ(ThreadsRunning(), 1);
  EXPECT_TRUE(WaitUntil([&] { return Rig.Net->ProbesAlive.load() == 2; })) << "only the first host's probes live";

  // Cancelled after the first group of threads: the same.
  StartsAllowed = 1 << 30;
  int calls = 0;
  const TAddHostsResult cancelled = M.AddHosts(Numbered(400), [&](int64_t done, int64_t total) {
    EXPECT_EQ(total, 400);
    return ++calls < 3 && done < total;
  });
  EXPECT_TRUE(cancelled.Cancelled);
  EXPECT_EQ(cancelled.Added, 0);
  EXPECT_EQ(Addresses(), before);
  EXPECT_EQ(Rig.Query("SELECT COUNT(*) FROM HOST"), "1");
  EXPECT_EQ(ThreadsRunning(), 1);

  // And the same list goes in whole once nothing is in the way.
  EXPECT_EQ(M.AddHosts(Numbered(400)).Added, 400);
  EXPECT_EQ(ThreadsRunning(), 401);
}

TEST_F(HostManagerLimits, ARefusalCountsTheHostsMonitoredNotThoseListed) {
  Ceiling = 3;
  M.StartAll();
  M.AddHosts({{"192.0.2.1", ""}, {"192.0.2.2", ""}, {"192.0.2.3", ""}});
  {
    THostManagerLock lock(M);
    THost* host = M.FindHostByAddress("192.0.2.2");
    host->Paused = true;  // listed, and still counted against the ceiling, but not monitored
    M.SaveHost(host);
    M.StopHostThread(host->ID);
  }
  try {
    M.AddHost("192.0.2.4", "");
    ADD_FAILURE() << "the fourth host passes the ceiling";
  } catch (const EHostLimit& e) {
    EXPECT_EQ(e.Current, 2);
    EXPECT_STREQ(e.what(), "Cannot add 1 host(s): this computer can monitor at most 3 hosts, and 2 are monitored now.");
  }
  try {
    M.CheckRoomForHosts(2);
    ADD_FAILURE() << "two more pass the ceiling";
  } catch (const EHostLimit& e) {
    EXPECT_EQ(e.Current, 2);
  }
}

TEST_F(HostManagerLimits, TheCeilingRefusesOneMoreHost) {
  Ceiling = 3;
  M.StartAll();
  M.AddHost("192.0.2.1", "");
  EXPECT_EQ(M.AddHosts({{"192.0.2.2", ""}, {"192.0.2.1", "known"}}).Added, 1);
  M.AddHost("192.0.2.3", "");  // the third: exactly at the ceiling
  try {
    M.AddHost("192.0.2.4", "");
    ADD_FAILURE() << "the fourth host passes the ceiling";
  } catch (const EHostLimit& e) {
    EXPECT_EQ(e.Adding, 1);
    EXPECT_EQ(e.Ceiling, 3);
    EXPECT_EQ(e.Current, 3);
    EXPECT_STREQ(e.what(), "Cannot add 1 host(s): this computer can monitor at most 3 hosts, and 3 are monitored now.");
  }
  EXPECT_THROW(M.AddHosts({{"192.0.2.4", ""}, {"192.0.2.5", ""}}), EHostLimit);
  EXPECT_THROW(M.CheckRoomForHosts(1), EHostLimit);
  M.CheckRoomForHosts(0);
  EXPECT_EQ(M.AddHosts({{"192.0.2.3", ""}}).Duplicates, 1) << "known addresses do not count against it";
  EXPECT_EQ(Rig.Query("SELECT COUNT(*) FROM HOST"), "3");
  EXPECT_EQ(ThreadsRunning(), 3);

  EXPECT_EQ(M.AddHosts({}).Added, 0) << "nothing to add is never refused";
  Ceiling = 4;
  EXPECT_NE(M.AddHost("192.0.2.4", ""), nullptr);
}

TEST_F(HostManagerLimits, ARefusedThreadIsAnErrorNotAHalfAddedHost) {
  // 30 hosts, and the system grants 20 threads where the ceiling saw room for all: the 21st is
  // refused, the ones after it are not asked for, and the last 16 started give their threads back.
  for (int i = 1; i <= 30; ++i) M.AddHost("192.0.2." + std::to_string(i), "");
  StartsAllowed = 20;
  EXPECT_EQ(M.StartAll(), 10 + int{kOwnThreadHeadroom}) << "left without a thread; no error raised";
  EXPECT_EQ(ThreadsRunning(), 20 - int{kOwnThreadHeadroom});
  std::string expected;
  for (int i = 20 - int{kOwnThreadHeadroom} + 1; i <= 30; ++i) expected += (expected.empty() ? "" : ",") + ("192.0.2." + std::to_string(i));
  EXPECT_EQ(NotMonitored(), expected);
  StartsAllowed = 0;
  EXPECT_THROW(M.AddHost("192.0.2.99", ""), EPingThreadStart);
  EXPECT_EQ(Rig.Query("SELECT COUNT(*) FROM HOST WHERE ADDRESS = '192.0.2.99'"), "0");
  EXPECT_EQ(M.GetCount(), 30);

  // Threads again: a resume starts the host's thread and it counts as monitored from then on.
  StartsAllowed = 1 << 30;
  {
    THostManagerLock lock(M);
    THost* host = M.FindHostByAddress("192.0.2.30");
    host->Paused = true;
    M.StopHostThread(host->ID);
    host->Paused = false;
    M.StartHostThread(host);
  }
  EXPECT_EQ(NotMonitored().find("192.0.2.30"), std::string::npos);
  EXPECT_EQ(ThreadsRunning(), 20 - int{kOwnThreadHeadroom} + 1);
}

TEST_F(HostManagerLimits, StartAllStartsNoMoreThanTheCeilingAllows) {
  for (int i = 1; i <= 6; ++i) M.AddHost("192.0.2." + std::to_string(i), "");
  {
    THostManagerLock lock(M);
    M.FindHostByAddress("192.0.2.2")->Paused = true;  // a paused host needs no room
  }
  Ceiling = 3;
  EXPECT_EQ(M.StartAll(), 2);
  EXPECT_EQ(ThreadsRunning(), 3);
  EXPECT_EQ(NotMonitored(), "192.0.2.5,192.0.2.6");
  EXPECT_EQ(M.StartAll(), 0) << "running already: nothing to do";
  M.StopAll();

  // The room came back: every host runs and none is marked any more.
  Ceiling = 100;
  EXPECT_EQ(M.StartAll(), 0);
  EXPECT_EQ(ThreadsRunning(), 5);
  EXPECT_EQ(NotMonitored(), "");
}

TEST_F(HostManagerLimits, HostsLeftWithoutAThreadAreCountedAndCopiedAsNotMonitored) {
  // Three hosts with a status each; then monitoring starts again with room for one thread only.
  const int32_t a = M.AddHost("192.0.2.1", "")->ID;
  const int32_t b = M.AddHost("192.0.2.2", "")->ID;
  const int32_t c = M.AddHost("192.0.2.3", "")->ID;
  M.AddResult(a, TPingResult(Clock.Now(), 10, true, 64));
  M.AddResult(b, TPingResult(Clock.Now(), 300, true, 64));
  M.AddResult(c, TPingResult(Clock.Now(), -1, false, 0));
  Ceiling = 1;
  EXPECT_EQ(M.StartAll(), 2);
  int32_t total, online, degraded, offline;
  M.GetStatusCounts(total, online, degraded, offline);
  EXPECT_EQ((std::vector<int32_t>{total, online, degraded, offline}), (std::vector<int32_t>{3, 1, 0, 0}))
      << "the two without a thread are neither degraded nor offline: they are not probed";
  std::vector<THostStatus> shown;
  for (const THostSnapshot& host : M.GetSnapshot()) shown.push_back(host.Status);
  EXPECT_EQ(shown, (std::vector<THostStatus>{hsOnline, hsNone, hsNone}));

  // A paused host counts by its last status, as before: it is not meant to be probed.
  {
    THostManagerLock lock(M);
    M.FindHostByID(b)->Paused = true;
  }
  M.GetStatusCounts(total, online, degraded, offline);
  EXPECT_EQ((std::vector<int32_t>{total, online, degraded, offline}), (std::vector<int32_t>{3, 1, 1, 0}));
}

TEST_F(HostManagerLimits, HostsLeftWithoutAThreadGetItOnceThereIsRoomWithinTheCeiling) {
  for (int i = 1; i <= 5; ++i) M.AddHost("192.0.2." + std::to_string(i), "");
  {
    THostManagerLock lock(M);
    M.FindHostByAddress("192.0.2.4")->Paused = true;  // a paused host is not asked for
  }
  Ceiling = 2;
  EXPECT_EQ(M.StartAll(), 2);
  EXPECT_EQ(NotMonitored(), "192.0.2.3,192.0.2.5");

  EXPECT_EQ(M.StartLeftWithoutThread(), 2) << "no room yet: no thread asked for";
  EXPECT_EQ(ThreadsRunning(), 2);
  Ceiling = 3;
  EXPECT_EQ(M.StartLeftWithoutThread(), 1) << "room for one more, in list order";
  EXPECT_EQ(NotMonitored(), "192.0.2.5");
  Ceiling = 100;
  StartsAllowed = 0;
  EXPECT_EQ(M.StartLeftWithoutThread(), 1) << "the system still refuses: no error, the host waits";
  StartsAllowed = 1 << 30;
  EXPECT_EQ(M.StartLeftWithoutThread(), 0);
  EXPECT_EQ(NotMonitored(), "");
  EXPECT_EQ(ThreadsRunning(), 4);
  EXPECT_EQ(M.StartLeftWithoutThread(), 0) << "nothing left: nothing to do";
  EXPECT_EQ(ThreadsRunning(), 4);

  // Stopped monitoring (an import under way) starts nothing.
  M.StopAll();
  Ceiling = 0;
  EXPECT_EQ(M.StartAll(), 4);
  M.StopAll();
  Ceiling = 100;
  EXPECT_EQ(M.StartLeftWithoutThread(), 0);
  EXPECT_EQ(ThreadsRunning(), 0);

  // A system limit the ceiling cannot see: the threads started in the round before the refusal give
  // kOwnThreadHeadroom of theirs back, as at the start.
  for (int i = 6; i <= 40; ++i) M.AddHost("192.0.2." + std::to_string(i), "");
  Ceiling = 0;
  EXPECT_EQ(M.StartAll(), 39);
  Ceiling = 100;
  StartsAllowed = 20;
  EXPECT_EQ(M.StartLeftWithoutThread(), 39 - 20 + int{kOwnThreadHeadroom});
  EXPECT_EQ(ThreadsRunning(), 20 - int{kOwnThreadHeadroom});
}

TEST_F(HostManagerLimits, AResumeOrAnEditWithoutRoomLeavesTheHostWaitingInsteadOfRaising) {
  M.StartAll();
  const int32_t a = M.AddHost("192.0.2.1", "")->ID;
  const int32_t b = M.AddHost("192.0.2.2", "")->ID;
  {
    THostManagerLock lock(M);
    THost* host = M.FindHostByID(b);
    host->Paused = true;
    M.StopHostThread(b);
    host->Paused = false;
    Ceiling = 1;  // the ceiling leaves no room: the system is not asked
    const int before = StartsAllowed.load();
    EXPECT_FALSE(M.StartHostThreadIfRoom(host));
    EXPECT_EQ(StartsAllowed.load(), before);
    EXPECT_TRUE(host->LeftWithoutThread());
    Ceiling = 100;
    StartsAllowed = 0;  // room by the ceiling, but the system refuses
    EXPECT_FALSE(M.StartHostThreadIfRoom(host));
    EXPECT_TRUE(host->LeftWithoutThread());
    StartsAllowed = 1 << 30;
    EXPECT_TRUE(M.StartHostThreadIfRoom(host));
    EXPECT_FALSE(host->NotMonitored);
    EXPECT_TRUE(M.StartHostThreadIfRoom(host)) << "running already";
  }
  EXPECT_EQ(ThreadsRunning(), 2);

  // An edit to another address restarts the thread: without one, the row is saved all the same.
  StartsAllowed = 0;
  {
    THostManagerLock lock(M);
    THost* host = M.FindHostByID(a);
    host->Address = "192.0.2.9";
    EXPECT_FALSE(M.UpdateHost(host));
    EXPECT_TRUE(host->LeftWithoutThread());
  }
  EXPECT_EQ(Rig.Query("SELECT ADDRESS FROM HOST WHERE ID = " + std::to_string(a)), "192.0.2.9");
  StartsAllowed = 1 << 30;
  EXPECT_EQ(M.StartLeftWithoutThread(), 0);
  EXPECT_EQ(ThreadsRunning(), 2);
}

TEST_F(HostManagerLimits, TheRetryBacksOffAfterRefusalsTheLimitsCannotExplainUntilAResumeOrAnEdit) {
  // A limit the program cannot read (the ceiling keeps showing room) lets 20 threads run: the start
  // gives 16 of them back and leaves 19 hosts without one. The window's tick offers the retry every
  // second; each retry finds room for two threads, and gives them back after the third is refused.
  for (int i = 1; i <= 24; ++i) M.AddHost("192.0.2." + std::to_string(i), "");
  {
    THostManagerLock lock(M);
    M.FindHostByAddress("192.0.2.24")->Paused = true;
  }
  StartsAllowed = 20;
  EXPECT_EQ(M.StartAll(), 23 - 20 + int{kOwnThreadHeadroom});
  int64_t now = 0;  // seconds since the start
  // Ticks until `until`; the seconds at which a retry was made, with the threads it asked for.
  const auto tick = [&](int64_t until) {
    std::vector<std::pair<int64_t, int>> retries;
    while (now < until) {
      Clock.Advance(1000);
      ++now;
      StartsAllowed = 2;  // the limit, full but for two threads, refuses the third
      const int asked = StartsAsked.load();
      if (M.RetryLeftWithoutThread()) retries.emplace_back(now, StartsAsked.load() - asked);
    }
    return retries;
  };
  using TRetries = std::vector<std::pair<int64_t, int>>;
  // The first retry one usual interval after the start; from then on the wait doubles up to its longest.
  EXPECT_EQ(tick(1000), (TRetries{{10, 3}, {30, 3}, {70, 3}, {150, 3}, {310, 3}, {610, 3}, {910, 3}}));
  EXPECT_EQ(ThreadsRunning(), 4) << "each retry gave its threads back";

  // A resume (of a paused host, or of one left without a thread) starts the wait afresh at its usual
  // interval; the next refusal doubles it again.
  tick(1200);
  {
    THostManagerLock lock(M);
    THost* host = M.FindHostByAddress("192.0.2.24");
    host->Paused = false;
    StartsAllowed = 0;
    EXPECT_FALSE(M.StartHostThreadIfRoom(host));
  }
  EXPECT_EQ(tick(1300), (TRetries{{1210, 3}, {1230, 3}, {1270, 3}}));
  // So does an edit, saved with or without a new address.
  {
    THostManagerLock lock(M);
    THost* host = M.FindHostByAddress("192.0.2.5");
    host->DisplayName = "edited";
    EXPECT_TRUE(M.UpdateHost(host));
  }
  EXPECT_EQ(tick(1400), (TRetries{{1310, 3}, {1330, 3}, {1370, 3}}));

  // A refusal that the limits read afterwards account for (they show no room now) keeps the usual
  // interval, also in the middle of a long wait: the retries then ask nothing until the limits show
  // room, and the first retry after that brings the hosts back.
  CeilingAfterRefusal = 4;
  EXPECT_EQ(tick(1500), (TRetries{{1450, 3}, {1460, 0}, {1470, 0}, {1480, 0}, {1490, 0}, {1500, 0}}));
  EXPECT_EQ(ThreadsRunning(), 4);
  Ceiling = 1000;
  CeilingAfterRefusal = -1;
  StartsAllowed = 1 << 30;
  Clock.Advance(10000);
  EXPECT_TRUE(M.RetryLeftWithoutThread());
  EXPECT_EQ(NotMonitored(), "");
  EXPECT_EQ(ThreadsRunning(), 24);

  // Nothing is retried while monitoring is stopped; a new start waits the usual interval.
  M.StopAll();
  Clock.Advance(1000000);
  EXPECT_FALSE(M.RetryLeftWithoutThread());
  StartsAllowed = 0;
  EXPECT_EQ(M.StartAll(), 24);
  Clock.Advance(9999);
  EXPECT_FALSE(M.RetryLeftWithoutThread());
  Clock.Advance(1);
  EXPECT_TRUE(M.RetryLeftWithoutThread());
}

TEST_F(HostManagerLimits, TheEchoReaderIsReadiedBeforeThePingThreads) {
  // Ping threads taking the last thread the system allows must not leave the echoes without the
  // thread that reads their replies.
  for (int i = 1; i <= 3; ++i) M.AddHost("192.0.2." + std::to_string(i), "");
  EXPECT_EQ(M.StartAll(), 0);
  EXPECT_EQ(ThreadsRunning(), 3);
  EXPECT_EQ(PreparesBeforeFirstStart.load(), 1);
}

}  // namespace
}  // namespace echoplot
