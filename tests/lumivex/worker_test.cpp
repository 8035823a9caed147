// test-labels: unit threads
// The validation worker and the position cache: when trees are queued, what the cache holds, the worker's
// life cycle, late reports after nodes were freed, and structural changes racing a validating worker (a
// pause hook on the worker widens the windows; ThreadSanitizer runs this file too).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <random>

#include "Lumivex/Lumivex.Worker.h"
#include "support/tree_fixture.h"

using namespace lumivex;
using namespace lumivex::test;

namespace {

// Processes events until pred() holds or the time-out passes.
template <typename Pred>
bool WaitFor(Pred pred, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

// Waits without processing events until the worker is idle.
void WaitForIdleWorker() {
  QElapsedTimer t;
  t.start();
  while (Worker() && Worker()->CurrentTree() && t.elapsed() < 5000) QThread::msleep(1);
}

// Checks that every cache entry names the right shown node and top.
std::string CheckCache(TBaseLumivexTree& tree) {
  const auto& cache = tree.PositionCache();
  std::size_t i = 0, entry = 0;
  std::uint64_t top = 0;
  PLumivexNode last = nullptr;
  for (PLumivexNode n = tree.FirstShownNodeUninitialised(nullptr, true, false); n; n = tree.NextShownNodeUninitialised(n), ++i) {
    if (i % CacheThreshold == 0) {
      if (entry >= cache.size() || cache[entry].Node != n || cache[entry].AbsoluteTop != top)
        return "entry " + std::to_string(entry);
      ++entry;
    }
    top += n->NodeHeight;
    last = n;
  }
  if (entry + 1 != cache.size() || cache.back().Node != last || cache.back().AbsoluteTop != top) return "closing entry";
  return {};
}

struct HookReset {
  ~HookReset() { TWorkerThread::SetPauseHook({}); }
};

}  // namespace

TEST(Worker, OnlyTreesWithMoreThan2000VisibleNodesAreCached) {
  struct Case {
    std::uint32_t nodes;
    bool cached;
    std::size_t entries;  // including the closing entry
  } cases[] = {{2000, false, 0}, {2001, true, 3}, {4001, true, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodes);
    auto tree = TTestTree::Make();
    std::atomic<int> runs{0};
    HookReset reset;
    TWorkerThread::SetPauseHook([&](TBaseLumivexTree* t) {
      if (t == tree.get()) ++runs;
    });
    tree->SetRootNodeCount(c.nodes);
    if (c.cached) {
      ASSERT_TRUE(WaitFor([&] { return tree->TreeStates().Contains(tsUseCache); }));
      EXPECT_EQ(tree->PositionCache().size(), c.entries);
      EXPECT_EQ(CheckCache(*tree), "");
      // Lookups through the cache agree with the totals.
      std::uint32_t top = 0;
      const std::uint32_t row = c.nodes - 2;
      PLumivexNode n = tree->NodeAtOffset(tree->DefaultNodeHeight() * row + 3, top);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(top, tree->DefaultNodeHeight() * row);
      EXPECT_EQ(n->Index, row);
    } else {
      WaitFor([] { return false; }, 100);
      EXPECT_EQ(runs.load(), 0);
      EXPECT_FALSE(tree->TreeStates().Contains(tsUseCache));
    }
  }
}

TEST(Worker, LastTreeStopsTheWorkerAndTheNextStartsANewOne) {
  {
    auto tree = TTestTree::Make();
    ASSERT_NE(Worker(), nullptr);
    auto second = TTestTree::Make();
    EXPECT_EQ(Worker()->ReferenceCount, 2);
  }
  EXPECT_EQ(Worker(), nullptr);
  auto tree = TTestTree::Make();
  ASSERT_NE(Worker(), nullptr);
  EXPECT_TRUE(Worker()->IsRunning());
}

TEST(Worker, LateReportCannotSwitchAStaleCacheOn) {
  auto tree = TTestTree::Make();
  std::atomic<int> runs{0};
  HookReset reset;
  TWorkerThread::SetPauseHook([&](TBaseLumivexTree*) { ++runs; });
  tree->SetRootNodeCount(3000);
  // Let the worker finish its run without delivering its reports.
  QElapsedTimer t;
  t.start();
  while (runs.load() == 0 && t.elapsed() < 5000) QThread::msleep(1);
  WaitForIdleWorker();
  ASSERT_GE(runs.load(), 1);
  // Free most nodes (the cache pointed at them), staying below the threshold so nothing is re-queued.
  tree->SuspendUpdates();
  tree->SetRootNodeCount(100);
  tree->ResumeUpdates();
  WaitFor([] { return false; }, 100);  // now the late reports arrive
  EXPECT_FALSE(tree->TreeStates().Contains(tsUseCache));
  EXPECT_FALSE(tree->TreeStates().Contains(tsValidating));
  std::uint32_t top = 0;
  PLumivexNode n = tree->NodeAtOffset(tree->DefaultNodeHeight() * 50, top);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Index, 50u);
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(Worker, StructuralChangesRacingTheWorker) {
  auto tree = TTestTree::Make();
  std::atomic<int> runs{0};
  HookReset reset;
  // Each run pauses a little after taking the tree, so that changes arrive while it validates.
  TWorkerThread::SetPauseHook([&](TBaseLumivexTree*) {
    ++runs;
    QThread::usleep(200);
  });
  tree->SuspendUpdates();
  for (int i = 0; i < 2500; ++i) tree->Add(nullptr, i);
  for (int i = 0; i < 200; ++i) tree->Add(tree->RootNode()->FirstChild, 10000 + i);
  tree->ResumeUpdates();
  std::mt19937 rng(42);
  std::int64_t nextId = 20000;
  for (int step = 0; step < 400; ++step) {
    PLumivexNode first = tree->RootNode()->FirstChild;
    switch (rng() % 5) {
      case 0: tree->Add(nullptr, nextId++); break;
      case 1: tree->RemoveNode(tree->RootNode()->LastChild); break;
      case 2: tree->ToggleExpansion(first); break;
      case 3: tree->MoveSubtree(tree->RootNode()->LastChild, first, amInsertAfter); break;
      default: tree->SetNodeHeight(first->NextSibling, 10 + rng() % 30); break;
    }
    if (step % 10 == 0) QCoreApplication::processEvents();
    if (step % 50 == 0) {
      ASSERT_EQ(CheckTree(*tree), "") << "step " << step;
    }
  }
  ASSERT_TRUE(WaitFor([&] { return tree->TreeStates().Contains(tsUseCache); }));
  // On a busy machine the changes may all land before the worker's first run gets the processor, so
  // one run is enough; what matters is that the cache it finally built matches the tree.
  EXPECT_GE(runs.load(), 1);
  EXPECT_EQ(CheckCache(*tree), "");
  EXPECT_EQ(CheckTree(*tree), "");
}
