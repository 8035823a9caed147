// test-labels: unit threads
#include "Core/Core.HostManager.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace echoplot
