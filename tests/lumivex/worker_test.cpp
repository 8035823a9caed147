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
#include <vector>

#include "Lumivex/Lumivex.Worker.h"
#include "support/tree_fixture.h"

using namespace lumivex;
using namespace lumivex::test;

namespace {

// Bound of the waits for something that must happen: only a hang exceeds it, also at load 50.
constexpr int kMustHappenMs = 60000;

// Processes events until pred() holds or the time-out passes.
template <typename Pred>
bool WaitFor(Pred pred, int ms = kMustHappenMs) {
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
  while (Worker() && Worker()->CurrentTree() && t.elapsed() < kMustHappenMs) QThread::msleep(1);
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
  while (runs.load() == 0 && t.elapsed() < kMustHappenMs) QThread::msleep(1);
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

// Where the worker stands while a tree is being destroyed.
struct TDestructionProbe {
  std::atomic<bool> Begun{false};     // the subclass destructor has begun
  std::atomic<bool> LetGo{false};     // the worker, held on the tree until then, has been let go
  std::atomic<int> SubclassCalls{0};  // subclass code the worker ran after the destructor had begun
};

// A subclass with members of its own, as the user interface's trees have. Its destructor runs, and its
// members go, before the base destructor halts validation; the worker must touch nothing of it by then.
class TTreeWithMembers : public TTestTree {
public:
  explicit TTreeWithMembers(TDestructionProbe& probe) : Probe(probe) {}
  ~TTreeWithMembers() override {
    Probe.Begun.store(true);
    // A destructor that frees much of its own takes a while; meanwhile the worker, let go, goes on.
    QElapsedTimer t;
    t.start();
    while (!Probe.LetGo.load() && t.elapsed() < kMustHappenMs) QThread::usleep(50);
    QThread::msleep(20);
  }
  bool BuildPositionCache() override {
    if (Probe.Begun.load()) ++Probe.SubclassCalls;
    Builds.push_back(Labels.size());
    return TTestTree::BuildPositionCache();
  }
  TDestructionProbe& Probe;
  std::vector<std::string> Labels{"first", "second", "third"};
  std::vector<std::size_t> Builds;
};

TEST(Worker, DestroyingASubclassWhileTheWorkerIsOnIt) {
  // The worker is held on the tree until the subclass destructor has begun; ThreadSanitizer (which runs
  // this file) reports any access of the worker that overlaps the destructors.
  auto neighbour = TTestTree::Make();  // keeps the shared worker running between the rounds
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TDestructionProbe probe;
    auto tree = std::make_unique<TTreeWithMembers>(probe);
    tree->AfterConstruction();
    TBaseLumivexTree* watched = tree.get();
    // The generation of the run the worker is holding; a halt (the setup may schedule more than once) bumps
    // the tree's generation and lets a held run go at once, so the test waits for the last one.
    std::atomic<std::uint64_t> held{~std::uint64_t{0}};
    HookReset reset;
    TWorkerThread::SetPauseHook([&, watched](TBaseLumivexTree* t) {
      if (t != watched) return;
      // A halt sets tsStopValidation before it bumps the generation and keeps it until the worker has left.
      const std::uint64_t generation = t->ValidationGeneration();
      if (t->TreeStates().Contains(tsStopValidation)) return;
      held.store(generation);
      QElapsedTimer wait;
      wait.start();
      while (!probe.Begun.load() && !t->TreeStates().Contains(tsStopValidation) && wait.elapsed() < kMustHappenMs)
        QThread::usleep(50);
      probe.LetGo.store(probe.Begun.load());
    });
    tree->SetRootNodeCount(CacheThreshold + 1);
    const std::uint64_t generation = tree->ValidationGeneration();
    QElapsedTimer t;
    t.start();
    while (held.load() != generation && t.elapsed() < kMustHappenMs) QThread::msleep(1);
    ASSERT_EQ(held.load(), generation);
    tree.reset();
    ASSERT_TRUE(probe.LetGo.load());  // the worker was on the tree when its destruction began
    EXPECT_EQ(probe.SubclassCalls.load(), 0);
  }
}

TEST(Worker, RefusedToggleKeepsTheCache) {
  auto tree = TTestTree::Make();
  tree->SuspendUpdates();
  for (int i = 0; i < 3000; ++i) tree->Add(nullptr, i);
  PLumivexNode open = tree->RootNode()->FirstChild;
  PLumivexNode closed = open->NextSibling;
  tree->Add(open, 10000);
  tree->Add(closed, 10001);
  tree->ResumeUpdates();
  tree->ToggleExpansion(open);
  ASSERT_TRUE(WaitFor([&] { return tree->TreeStates().Contains(tsUseCache); }));
  tree->OnExpanding = [](TBaseLumivexTree*, PLumivexNode, bool& allowed) { allowed = false; };
  tree->OnCollapsing = [](TBaseLumivexTree*, PLumivexNode, bool& allowed) { allowed = false; };
  for (PLumivexNode n : {open, closed}) {
    tree->ToggleExpansion(n);
    EXPECT_TRUE(tree->TreeStates().Contains(tsUseCache)) << "a refused toggle changed nothing";
    EXPECT_FALSE(tree->TreeStates().Contains(tsStopValidation));
  }
  EXPECT_TRUE(tree->Expanded(open));
  EXPECT_FALSE(tree->Expanded(closed));
}

// A program that removes rows one after another in one go (a selected row each, a row with children, a
// subtree's children) does not have the worker walk the tree between them: it validates once the program is back
// in the event loop, and the cache it builds then matches the tree.
TEST(Worker, RowsRemovedInOneGoAreValidatedBackInTheEventLoop) {
  auto tree = TTestTree::Make();
  tree->TreeOptions()->SetSelectionOptions(tree->SelectionOptions() + toMultiSelect);
  tree->SuspendUpdates();
  for (int i = 0; i < 3000; ++i) tree->Add(nullptr, i);
  for (int i = 0; i < 3; ++i) tree->Add(tree->RootNode()->LastChild, 10000 + i);
  for (int i = 0; i < 3; ++i) tree->Add(tree->RootNode()->FirstChild, 20000 + i);
  tree->ResumeUpdates();
  tree->ToggleExpansion(tree->RootNode()->LastChild);
  tree->SelectAll(false);
  ASSERT_TRUE(WaitFor([&] { return tree->TreeStates().Contains(tsUseCache); }));
  WaitForIdleWorker();
  std::atomic<int> runs{0};
  HookReset reset;
  TWorkerThread::SetPauseHook([&](TBaseLumivexTree* t) {
    if (t == tree.get()) ++runs;
  });
  tree->RemoveNode(tree->RootNode()->LastChild);  // with its children
  for (int i = 0; i < 200; ++i) tree->RemoveNode(tree->RootNode()->LastChild);
  tree->RemoveChildNodes(tree->RootNode()->FirstChild);
  ASSERT_EQ(tree->RootNode()->ChildCount, 2799u);
  ASSERT_GT(tree->VisibleCount(), CacheThreshold);
  QThread::msleep(100);  // time for a worker that was asked to take the tree
  EXPECT_EQ(runs.load(), 0);
  ASSERT_TRUE(WaitFor([&] { return tree->TreeStates().Contains(tsUseCache); }));
  EXPECT_GE(runs.load(), 1);
  EXPECT_EQ(CheckCache(*tree), "");
  EXPECT_EQ(CheckTree(*tree), "");
  EXPECT_EQ(tree->SelectedCount(), 2799);
}

// Changes that move no row on screen halt the worker like any other; the cache is built again afterwards
// instead of staying off until the next structural change.
TEST(Worker, TheCacheComesBackAfterChangesThatMoveNoRow) {
  struct Case {
    const char* name;
    void (*change)(TTestTree&, PLumivexNode closedChild, PLumivexNode filtered);
  } cases[] = {
      {"a misc option",
       [](TTestTree& t, PLumivexNode, PLumivexNode) { t.TreeOptions()->SetMiscOptions(t.MiscOptions() + toCheckSupport); }},
      {"a paint option",
       [](TTestTree& t, PLumivexNode, PLumivexNode) { t.TreeOptions()->SetPaintOptions(t.PaintOptions() - toShowRoot); }},
      {"the height of a row in a collapsed branch",
       [](TTestTree& t, PLumivexNode child, PLumivexNode) { t.SetNodeHeight(child, 40); }},
      {"the height of a filtered row", [](TTestTree& t, PLumivexNode, PLumivexNode f) { t.SetNodeHeight(f, 40); }},
      {"filtering a row in a collapsed branch",
       [](TTestTree& t, PLumivexNode child, PLumivexNode) { t.SetNodeFiltered(child, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = TTestTree::Make();
    tree->SuspendUpdates();
    for (int i = 0; i < 2100; ++i) tree->Add(nullptr, i);
    PLumivexNode closed = tree->RootNode()->FirstChild;
    PLumivexNode child = tree->Add(closed, 10000);
    PLumivexNode filtered = closed->NextSibling;
    tree->SetNodeFiltered(filtered, true);
    tree->ResumeUpdates();
    ASSERT_TRUE(tree->PaintOptions().Contains(toShowRoot));
    ASSERT_FALSE(tree->MiscOptions().Contains(toCheckSupport));
    ASSERT_TRUE(WaitFor([&] { return tree->TreeStates().Contains(tsUseCache); }));
    c.change(*tree, child, filtered);
    EXPECT_TRUE(WaitFor([&] { return tree->TreeStates().Contains(tsUseCache); }));
    EXPECT_EQ(CheckCache(*tree), "");
    EXPECT_EQ(CheckTree(*tree), "");
  }
}

// A filtered row takes no space: its height changes while the worker builds without stopping it, since the
// worker walks shown rows only (ThreadSanitizer runs this test too).
TEST(Worker, FilteredRowHeightsChangeWhileTheWorkerBuilds) {
  auto tree = TTestTree::Make();
  tree->SuspendUpdates();
  std::vector<PLumivexNode> filtered;
  for (int i = 0; i < 30000; ++i) {
    PLumivexNode n = tree->Add(nullptr, i);
    if (i % 3 == 0) filtered.push_back(n);
  }
  for (PLumivexNode n : filtered) tree->SetNodeFiltered(n, true);
  std::atomic<bool> begun{false};
  HookReset reset;
  TBaseLumivexTree* watched = tree.get();
  TWorkerThread::SetPauseHook([&begun, watched](TBaseLumivexTree* t) {
    if (t == watched) begun = true;
  });
  tree->ResumeUpdates();
  const std::uint64_t generation = tree->ValidationGeneration();
  QElapsedTimer wait;
  wait.start();
  while (!begun.load() && wait.elapsed() < kMustHappenMs) QThread::usleep(100);
  ASSERT_TRUE(begun.load());
  for (std::size_t i = 0; i < filtered.size(); ++i) tree->SetNodeHeight(filtered[i], 30 + static_cast<std::uint32_t>(i % 7));
  EXPECT_EQ(tree->ValidationGeneration(), generation) << "the worker was stopped";
  ASSERT_TRUE(WaitFor([&] {
    const TLumivexTreeStates s = tree->TreeStates();
    return s.Contains(tsUseCache) && !s.Contains(tsValidating);
  }));
  EXPECT_EQ(CheckCache(*tree), "");
  EXPECT_EQ(CheckTree(*tree), "");
}

namespace {

// A tree of 3000 top-level rows of 25 pixels one of whose rows changes its height when it is first used on the
// user-interface thread: either its lazily asked measurement grows it to 60 pixels or its lazy initialisation
// filters it out.
struct LazyCase {
  const char* Name;
  bool Measure;  // false: the initialisation filters the row
  std::int32_t Delta;
};
const LazyCase LazyCases[] = {{"a lazily measured row grows", true, 35}, {"lazy initialisation filters a row", false, -25}};

std::unique_ptr<TTestTree> LazyTree(const LazyCase& c, std::atomic<bool>& grow, std::uint32_t row) {
  auto tree = TTestTree::Make();
  if (c.Measure) {
    tree->TreeOptions()->SetMiscOptions(tree->MiscOptions() + toVariableNodeHeight);
    tree->OnMeasureItem = [&grow, row](TBaseLumivexTree*, TCanvas*, PLumivexNode n, std::int32_t& h) {
      if (grow.load() && n->Index == row) h = 60;
    };
  } else {
    tree->OnInitNode = [row](TBaseLumivexTree*, PLumivexNode, PLumivexNode n, TLumivexNodeInitStates& s) {
      if (n->Index == row) s.Include(ivsFiltered);
    };
  }
  return tree;
}

PLumivexNode TopRow(TBaseLumivexTree& tree, std::uint32_t index) {
  PLumivexNode n = tree.RootNode()->FirstChild;
  while (n && n->Index != index) n = n->NextSibling;
  return n;
}

// What painting does with the row on the user-interface thread.
void UseRow(TTestTree& tree, const LazyCase& c, std::atomic<bool>& grow, std::uint32_t index) {
  PLumivexNode row = TopRow(tree, index);
  if (c.Measure) {
    grow = true;
    tree.EffectiveNodeHeight(row);
  } else {
    tree.IsVisible(row);
  }
}

// The row at index, which lies below the changed row.
std::string CheckRowBelow(TTestTree& tree, const LazyCase& c, std::uint32_t index) {
  const std::uint32_t top = index * tree.DefaultNodeHeight() + c.Delta;
  std::uint32_t nodeTop = 0;
  PLumivexNode n = tree.NodeAtOffset(top + 5, nodeTop);
  if (!n) return "no row";
  if (n->Index != index || nodeTop != top)
    return "row " + std::to_string(n->Index) + " at " + std::to_string(nodeTop) + ", expected " +
           std::to_string(index) + " at " + std::to_string(top);
  return {};
}

}  // namespace

TEST(Worker, LazyHeightChangesMoveTheRowsBelowTheCachedEntries) {
  for (const LazyCase& c : LazyCases) {
    SCOPED_TRACE(c.Name);
    std::atomic<bool> grow{false};
    auto tree = LazyTree(c, grow, 100);
    tree->SetRootNodeCount(3000);
    ASSERT_TRUE(WaitFor([&] { return tree->TreeStates().Contains(tsUseCache); }));
    UseRow(*tree, c, grow, 100);
    // Row 2500 lies beyond the cache entry of row 2000, whose top moved.
    EXPECT_EQ(CheckRowBelow(*tree, c, 2500), "");
    // The cache is built again for the new heights.
    ASSERT_TRUE(WaitFor([&] { return tree->TreeStates().Contains(tsUseCache); }));
    EXPECT_EQ(CheckCache(*tree), "");
    EXPECT_EQ(CheckRowBelow(*tree, c, 2500), "");
    EXPECT_EQ(CheckTree(*tree), "");
  }
}

TEST(Worker, LazyHeightChangesWhileTheWorkerBuilds) {
  // The worker's first run waits in the hook until the user-interface thread is about to change row 2900, near
  // the end of the walk, so that the walk reaches the row after the change (ThreadSanitizer runs this test).
  for (const LazyCase& c : LazyCases) {
    SCOPED_TRACE(c.Name);
    std::atomic<bool> grow{false}, go{false};
    auto tree = LazyTree(c, grow, 2900);
    TBaseLumivexTree* watched = tree.get();
    // The generation of the run the hook holds. The setup may schedule validation more than once; each halt
    // bumps the generation and must find the run it halts free to leave, so the hook lets a halted run go at
    // once and the test waits for the run of the setup's last schedule.
    std::atomic<std::uint64_t> held{~std::uint64_t{0}};
    HookReset reset;
    TWorkerThread::SetPauseHook([&, watched](TBaseLumivexTree* t) {
      if (t != watched || go.load()) return;
      // A halt sets tsStopValidation before it bumps the generation and keeps it until the worker has left.
      const std::uint64_t generation = t->ValidationGeneration();
      if (t->TreeStates().Contains(tsStopValidation)) return;
      held.store(generation);
      QElapsedTimer w;
      w.start();
      while (!go.load() && !t->TreeStates().Contains(tsStopValidation) && w.elapsed() < kMustHappenMs) QThread::usleep(100);
    });
    tree->SetRootNodeCount(3000);
    const std::uint64_t generation = tree->ValidationGeneration();
    QElapsedTimer t;
    t.start();
    while (held.load() != generation && t.elapsed() < kMustHappenMs) QThread::msleep(1);
    ASSERT_EQ(held.load(), generation);
    go = true;
    UseRow(*tree, c, grow, 2900);
    // No lock of the tree is taken here, so that nothing but the mend orders the worker's walk after the change.
    QThread::msleep(30);
    EXPECT_EQ(CheckRowBelow(*tree, c, 2950), "");
    ASSERT_TRUE(WaitFor([&] {
      const TLumivexTreeStates s = tree->TreeStates();
      return s.Contains(tsUseCache) && !s.Contains(tsValidating);
    }));
    EXPECT_EQ(CheckCache(*tree), "");
    EXPECT_EQ(CheckRowBelow(*tree, c, 2950), "");
    EXPECT_EQ(CheckTree(*tree), "");
  }
}

TEST(Worker, LazyHeightChangesJustAfterTheWorkerTookTheTree) {
  // The worker has taken the tree from its queue but not yet begun the run when the user-interface thread
  // measures row 100 and so halts it. That run is outdated: its reports must neither switch the cache on nor
  // take back the rebuild that the change asked for (the queued catch-up schedules it only while it is needed).
  const LazyCase& c = LazyCases[0];  // the rows are initialised while the tree is made: only measuring is lazy here
  std::atomic<bool> grow{false}, changed{false};
  auto tree = LazyTree(c, grow, 100);
  TBaseLumivexTree* watched = tree.get();
  // As above, the hook holds each run of the setup until a halt; the test waits for the last one.
  std::atomic<std::uint64_t> held{~std::uint64_t{0}};
  HookReset reset;
  TWorkerThread::SetPauseHook([&, watched](TBaseLumivexTree* t) {
    if (t != watched || changed.load()) return;
    const std::uint64_t generation = t->ValidationGeneration();
    if (t->TreeStates().Contains(tsStopValidation)) return;
    held.store(generation);
    // Let go as soon as the halt has bumped the generation; the halt then waits for the worker to leave.
    QElapsedTimer w;
    w.start();
    while (t->ValidationGeneration() == generation && w.elapsed() < kMustHappenMs) QThread::usleep(100);
  });
  tree->SetRootNodeCount(3000);
  const std::uint64_t generation = tree->ValidationGeneration();
  QElapsedTimer t;
  t.start();
  while (held.load() != generation && t.elapsed() < kMustHappenMs) QThread::msleep(1);
  ASSERT_EQ(held.load(), generation);
  changed = true;
  UseRow(*tree, c, grow, 100);
  ASSERT_NE(tree->ValidationGeneration(), generation) << "the measurement halted the worker";
  EXPECT_EQ(CheckRowBelow(*tree, c, 2500), "");
  ASSERT_TRUE(WaitFor([&] {
    const TLumivexTreeStates s = tree->TreeStates();
    return s.Contains(tsUseCache) && !s.Contains(tsValidating);
  })) << "the cache is built again for the new heights";
  EXPECT_EQ(CheckCache(*tree), "");
  EXPECT_EQ(CheckRowBelow(*tree, c, 2500), "");
  EXPECT_EQ(CheckTree(*tree), "");
}

namespace {

// Rows laid out at 25 pixels (the height they are measured at when they are made) whose measurement gives 10
// once `shrink` is set: then every row is measured again the first time a walk needs its height.
void MeasureRows(TTestTree& tree, const bool& shrink) {
  tree.TreeOptions()->SetMiscOptions(tree.MiscOptions() + toVariableNodeHeight);
  tree.OnMeasureItem = [&shrink](TBaseLumivexTree*, TCanvas*, PLumivexNode, std::int32_t& h) { h = shrink ? 10 : 25; };
}

// Count rows: made, cached when asked, then shrinking. Rows from text: built at fixed heights, then measured.
void ShrinkingRows(TTestTree& tree, bool& shrink, const char* text, std::uint32_t rows, bool cache) {
  if (text) {
    BuildTree(tree, text);
    shrink = true;
    MeasureRows(tree, shrink);
    return;
  }
  MeasureRows(tree, shrink);
  tree.SetRootNodeCount(rows);
  if (cache) {
    ASSERT_TRUE(WaitFor([&] { return tree.TreeStates().Contains(tsUseCache); }));
  }
  shrink = true;
}

// The shown row at content position y and its top by the heights the rows have now; nullptr below the last.
PLumivexNode RowAt(TBaseLumivexTree& tree, std::uint32_t y, std::uint32_t& top) {
  top = 0;
  for (PLumivexNode n = tree.FirstShownNodeUninitialised(nullptr, true, false); n;
       n = tree.NextShownNodeUninitialised(n)) {
    if (y < top + n->NodeHeight) return n;
    top += n->NodeHeight;
  }
  return nullptr;
}

std::string Describe(TTestTree& tree, PLumivexNode n, std::uint32_t top) {
  if (!n) return "no row";
  // Rows built from text carry their letter; rows made by count carry no id and are named by their index.
  const std::string name = tree.Id(n) ? std::string(1, static_cast<char>(tree.Id(n))) : std::to_string(n->Index);
  return "row " + name + " at " + std::to_string(top);
}

struct ShrinkCase {
  const char* Name;
  const char* Tree;       // built from text, or
  std::uint32_t Rows;     // that many top-level rows
  bool Cache;             // wait for the position cache first
  std::uint32_t Y;
  const char* Expect;     // the row (letter, or index of a top-level row) and its top, by the heights afterwards
};

}  // namespace

// A position lookup measures the rows it walks over; the row it answers and its top must hold for the heights as
// they are afterwards, and the row itself is measured, so that painting from it does not shift it.
TEST(PositionCache, LookupWithRowsMeasuredOnTheWay) {
  const ShrinkCase cases[] = {
      {"ten rows without the cache", nullptr, 10, false, 20, "row 2 at 20"},
      {"a subtree that shrinks ends above the point", "A(B,C,D),E", 0, false, 45, "row E at 40"},
      {"back from the next cache entry", nullptr, 5000, true, 49970, "row 2000 at 49970"},
      {"on from the cache entry above", nullptr, 5000, true, 50030, "row 2003 at 50030"},
      {"the last row, which shrinks above the point", nullptr, 5000, true, 124990, "no row"},
  };
  for (const ShrinkCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bool shrink = false;
    auto tree = TTestTree::Make();
    ShrinkingRows(*tree, shrink, c.Tree, c.Rows, c.Cache);
    ASSERT_EQ(tree->TreeStates().Contains(tsUseCache), c.Cache);
    std::uint32_t top = 0;
    PLumivexNode n = tree->NodeAtOffset(c.Y, top);
    EXPECT_EQ(Describe(*tree, n, top), c.Expect);
    std::uint32_t expectTop = 0;
    PLumivexNode expect = RowAt(*tree, c.Y, expectTop);
    EXPECT_EQ(Describe(*tree, n, top), Describe(*tree, expect, expectTop)) << "by the heights afterwards";
    if (n) {
      EXPECT_TRUE(n->States.Contains(vsHeightMeasured)) << "the row answered is measured";
    }
    EXPECT_EQ(CheckTree(*tree), "");
  }
}

// A row's display rectangle lies below the rows above it as measured (from the nearest cache entry on).
TEST(PositionCache, DisplayRectMeasuresTheRowsAbove) {
  struct Case {
    const char* Name;
    std::uint32_t Rows, Row;
    bool Cache;
    std::int32_t Top;
  } cases[] = {
      {"without the cache", 10, 5, false, 5 * 10},
      {"from the cache entry above", 5000, 2005, true, 2000 * 25 + 5 * 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    bool shrink = false;
    auto tree = TTestTree::Make();
    ShrinkingRows(*tree, shrink, nullptr, c.Rows, c.Cache);
    ASSERT_EQ(tree->TreeStates().Contains(tsUseCache), c.Cache);
    PLumivexNode row = TopRow(*tree, c.Row);
    const QRect r = tree->NodeDisplayRect(row, NoColumn, false, false);
    EXPECT_EQ(r.top(), c.Top);
    EXPECT_EQ(r.height(), 10);
    std::uint32_t top = 0;
    EXPECT_EQ(RowAt(*tree, static_cast<std::uint32_t>(r.top()), top), row) << "the rows above as they are now";
    EXPECT_EQ(top, static_cast<std::uint32_t>(r.top()));
    EXPECT_EQ(CheckTree(*tree), "");
  }
}

// With the cache in use a display rectangle's top is summed from the cache entry before the row; it is the top
// that the rows above give, filtered and nested rows included.
TEST(PositionCache, DisplayRectFromTheCacheEntryBefore) {
  auto tree = TTestTree::Make();
  tree->SetRootNodeCount(5000);
  tree->SetNodeFiltered(TopRow(*tree, 2001), true);
  tree->SetChildNodeCount(TopRow(*tree, 2002), 3);
  tree->ToggleExpansion(TopRow(*tree, 2002));
  ASSERT_TRUE(WaitFor([&] { return tree->TreeStates().Contains(tsUseCache); }));
  std::vector<PLumivexNode> rows{TopRow(*tree, 1999), TopRow(*tree, 2000), TopRow(*tree, 2002),
                                 TopRow(*tree, 2002)->LastChild, TopRow(*tree, 2003), TopRow(*tree, 4500)};
  for (PLumivexNode row : rows) {
    std::uint32_t top = 0;
    for (PLumivexNode n = tree->FirstShownNodeUninitialised(nullptr, true, false); n && n != row;
         n = tree->NextShownNodeUninitialised(n))
      top += n->NodeHeight;
    EXPECT_EQ(tree->NodeDisplayRect(row, NoColumn, false, false).top() - tree->VertOffset(),
              static_cast<std::int32_t>(top));
  }
  EXPECT_TRUE(tree->TreeStates().Contains(tsUseCache));
}
