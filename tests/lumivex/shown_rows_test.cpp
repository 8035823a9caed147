// The shown walks and the position lookups against a plain walk over the node records: in tree order and with
// children above, with hidden, filtered, collapsed and expanded rows, with the position cache off and on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Lumivex/Lumivex.Worker.h"
#include "support/tree_fixture.h"

using namespace lumivex;
using namespace lumivex::test;

namespace {

template <typename Pred>
bool WaitFor(Pred pred, int ms = 60000) {  // the default: only a hang exceeds it, also at load 50
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

// The rows in the order they are painted, read from the records alone: a node without vsVisible is left out
// with its subtree, an expanded node's children follow it (come before it with children above), and a filtered
// node gives no row of its own unless filtered rows are shown.
void PlainRows(const TBaseLumivexTree& tree, PLumivexNode parent, bool above, std::vector<PLumivexNode>& out) {
  const bool showFiltered = tree.PaintOptions().Contains(toShowFilteredNodes);
  for (PLumivexNode c = parent->FirstChild; c; c = c->NextSibling) {
    if (!c->States.Contains(vsVisible)) continue;
    const bool row = showFiltered || !c->States.Contains(vsFiltered);
    if (row && !above) out.push_back(c);
    if (c->States.Contains(vsExpanded)) PlainRows(tree, c, above, out);
    if (row && above) out.push_back(c);
  }
}

std::vector<PLumivexNode> PlainRows(const TBaseLumivexTree& tree) {
  std::vector<PLumivexNode> rows;
  PlainRows(tree, tree.RootNode(), tree.PaintOptions().Contains(toChildrenAbove), rows);
  return rows;
}

// Follows a walk for at most one step more than there are rows.
template <typename First, typename Next>
std::vector<PLumivexNode> Walk(std::size_t rows, First first, Next next) {
  std::vector<PLumivexNode> out;
  for (PLumivexNode n = first(); n && out.size() <= rows; n = next(n)) out.push_back(n);
  return out;
}

std::string FirstDifference(const std::vector<PLumivexNode>& got, const std::vector<PLumivexNode>& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  if (i == got.size() && i == want.size()) return {};
  return "differs at row " + std::to_string(i) + " (" + std::to_string(got.size()) + " rows walked, " +
         std::to_string(want.size()) + " expected)";
}

// Every shown walk, forwards and backwards, with and without initialising.
std::string CheckWalks(TBaseLumivexTree& tree, const std::vector<PLumivexNode>& rows) {
  const std::size_t n = rows.size();
  std::string e = FirstDifference(
      Walk(n, [&] { return tree.FirstShownNode(nullptr, true, false); }, [&](PLumivexNode x) { return tree.NextShownNode(x); }),
      rows);
  if (!e.empty()) return "NextShownNode " + e;
  e = FirstDifference(Walk(
                          n, [&] { return tree.FirstShownNodeUninitialised(nullptr, true, false); },
                          [&](PLumivexNode x) { return tree.NextShownNodeUninitialised(x); }),
                      rows);
  if (!e.empty()) return "NextShownNodeUninitialised " + e;
  std::vector<PLumivexNode> back = Walk(
      n, [&] { return tree.LastShownNode(nullptr, true, false); }, [&](PLumivexNode x) { return tree.PreviousShownNode(x); });
  std::reverse(back.begin(), back.end());
  e = FirstDifference(back, rows);
  if (!e.empty()) return "PreviousShownNode " + e;
  if (tree.VisibleCount() != n) return "VisibleCount " + std::to_string(tree.VisibleCount());
  return {};
}

// The row at the top, in the middle and at the bottom of each picked row, and the top of the row itself.
std::string CheckLookups(TBaseLumivexTree& tree, const std::vector<PLumivexNode>& rows, const std::vector<std::size_t>& picks) {
  std::vector<std::uint32_t> tops(rows.size());
  std::uint32_t y = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    tops[i] = y;
    y += rows[i]->NodeHeight;
  }
  for (std::size_t i : picks) {
    const std::uint32_t h = rows[i]->NodeHeight;
    if (h == 0) continue;  // a row without height is never hit
    for (std::uint32_t at : {tops[i], tops[i] + h / 2, tops[i] + h - 1}) {
      std::uint32_t top = 0;
      PLumivexNode found = tree.NodeAtOffset(at, top);
      if (found != rows[i] || top != tops[i]) {
        const auto where = std::find(rows.begin(), rows.end(), found);
        return "NodeAtOffset(" + std::to_string(at) + ") gave row " +
               (where == rows.end() ? std::string("none") : std::to_string(where - rows.begin())) + " at " +
               std::to_string(top) + ", expected row " + std::to_string(i) + " at " + std::to_string(tops[i]);
      }
    }
    const std::uint32_t top = tree.NodeTopOffset(rows[i]);
    if (top != tops[i]) return "NodeTopOffset of row " + std::to_string(i) + " is " + std::to_string(top);
  }
  return {};
}

void SetChildrenAbove(TBaseLumivexTree& tree, bool above) {
  auto options = tree.PaintOptions();
  tree.TreeOptions()->SetPaintOptions(above ? options + toChildrenAbove : options - toChildrenAbove);
}

// Halts the worker and waits until it has built the cache again.
bool RebuildCache(TBaseLumivexTree& tree) {
  tree.InvalidatePositionCache();
  tree.ScheduleValidation();
  return WaitFor([&] { return tree.TreeStates().Contains(tsUseCache); });
}

// The row at y among the rows as they lie now, read from the records; nil below the last row.
PLumivexNode PlainRowAt(const TBaseLumivexTree& tree, std::uint32_t y, std::uint32_t& top) {
  top = 0;
  for (PLumivexNode n : PlainRows(tree)) {
    if (y < top + n->NodeHeight) return n;
    top += n->NodeHeight;
  }
  top = 0;
  return nullptr;
}

// NodeAtOffset (y) against the rows as they lie after the call; empty when it agrees.
std::string LookupAfterwards(TBaseLumivexTree& tree, std::uint32_t y) {
  std::uint32_t top = 0, wantTop = 0;
  PLumivexNode found = tree.NodeAtOffset(y, top);
  PLumivexNode want = PlainRowAt(tree, y, wantTop);
  if (found == want && (!found || top == wantTop)) return {};
  const std::vector<PLumivexNode> rows = PlainRows(tree);
  auto index = [&](PLumivexNode n) {
    const auto where = std::find(rows.begin(), rows.end(), n);
    return where == rows.end() ? std::string("none") : std::to_string(where - rows.begin());
  };
  return "NodeAtOffset(" + std::to_string(y) + ") gave row " + index(found) + " at " + std::to_string(top) +
         ", the rows afterwards have row " + index(want) + " at " + std::to_string(wantTop);
}

// Heights that OnMeasureItem gives: a row measured before its initialisation (children as they are made)
// 20 px, afterwards by its id.
void MeasureByInitialisation(TBaseLumivexTree* t, TCanvas*, PLumivexNode n, std::int32_t& h) {
  const auto id = *t->NodeData<std::int64_t>(n);
  h = !n->States.Contains(vsInitialized) ? 20 : 10 + static_cast<std::int32_t>(id % 23);
}

}  // namespace

// 3,000 top-level rows with measured heights, every 100th expands itself when it is initialised (three
// children, 20 px while they are made, then measured by their own ids). Lookups that initialise such a row
// on the way must answer the row at the offset as the rows lie when they return: in both orders, with the
// cache and without, with the auto-scroll of an expansion (which measures the rows above) and without.
TEST(PositionLookup, RowsThatExpandThemselvesOnTheWay) {
  struct Case {
    const char* name;
    bool above;
    bool cache;
    bool autoScroll;
  };
  std::vector<Case> cases;
  for (bool above : {false, true})
    for (bool cache : {false, true})
      for (bool autoScroll : {true, false}) cases.push_back({"", above, cache, autoScroll});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.above ? "children above" : "tree order") + (c.cache ? ", cache" : ", no cache") +
                 (c.autoScroll ? ", auto-scroll" : ", no auto-scroll"));
    std::int64_t nextChildId = 100000;  // ids of the children made by an initialisation
    int selfExpanded = 0;
    auto tree = TTestTree::Make();
    tree->resize(300, 400);
    tree->show();
    tree->setUpdatesEnabled(false);  // no painting: only the lookups initialise and measure rows
    auto autoOptions = tree->AutoOptions() - toAutoSort;
    tree->TreeOptions()->SetAutoOptions(c.autoScroll ? autoOptions + toAutoScrollOnExpand : autoOptions - toAutoScrollOnExpand);
    tree->TreeOptions()->SetMiscOptions(tree->MiscOptions() + toVariableNodeHeight);
    SetChildrenAbove(*tree, c.above);
    tree->OnInitNode = [&](TBaseLumivexTree* t, PLumivexNode parent, PLumivexNode n, TLumivexNodeInitStates& s) {
      auto& id = *t->NodeData<std::int64_t>(n);
      if (parent) {
        id = nextChildId++;
      } else if (id % 100 == 0) {
        s = s + TLumivexNodeInitStates{ivsHasChildren, ivsExpanded};
        ++selfExpanded;
      }
    };
    tree->OnInitChildren = [](TBaseLumivexTree*, PLumivexNode, std::uint32_t& count) { count = 3; };
    tree->OnMeasureItem = MeasureByInitialisation;
    tree->SuspendUpdates();
    for (int i = 0; i < 3000; ++i) tree->Add(nullptr, i);
    tree->ResumeUpdates();
    std::mt19937 rng(34);
    int wrong = 0;
    std::string first;
    for (int k = 0; k < 40; ++k) {
      const std::uint32_t content = tree->RootNode()->TotalHeight - tree->RootNode()->NodeHeight;
      const std::uint32_t y = std::uniform_int_distribution<std::uint32_t>(0, content - 1)(rng);
      if (c.cache) ASSERT_TRUE(RebuildCache(*tree));
      const std::string e = LookupAfterwards(*tree, y);
      if (!e.empty() && wrong++ == 0) first = e;
    }
    EXPECT_EQ(wrong, 0) << first;
    EXPECT_GE(selfExpanded, 10) << "rows expanded themselves during the lookups";
    EXPECT_EQ(CheckTree(*tree), "");
  }
}

// 2,500 top-level rows, every tenth with two expanded children: every row is found at its place through the
// cache, also where a child row lies between two top-level rows.
TEST(PositionLookup, CachedLookupsFollowTheShownOrder) {
  struct Case {
    const char* name;
    bool above;
    bool measured;  // variable heights, all rows measured before the cache is built
  } cases[] = {{"tree order", false, false}, {"children above", true, false}, {"children above, measured rows", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = TTestTree::Make();
    tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() - toAutoSort);
    SetChildrenAbove(*tree, c.above);
    if (c.measured) {
      tree->TreeOptions()->SetMiscOptions(tree->MiscOptions() + toVariableNodeHeight);
      tree->OnMeasureItem = [](TBaseLumivexTree* t, TCanvas*, PLumivexNode n, std::int32_t& h) {
        h = 10 + static_cast<std::int32_t>(static_cast<TTestTree*>(t)->Id(n) % 23);
      };
    }
    tree->SuspendUpdates();
    for (int i = 0; i < 2500; ++i) {
      PLumivexNode top = tree->Add(nullptr, i);
      if (i % 10 != 0) continue;
      tree->Add(top, 10000 + 2 * i);
      tree->Add(top, 10001 + 2 * i);
      tree->ToggleExpansion(top);
    }
    tree->ResumeUpdates();
    const std::vector<PLumivexNode> rows = PlainRows(*tree);
    ASSERT_EQ(rows.size(), 3000u);
    if (c.measured)
      for (PLumivexNode n : rows) tree->EffectiveNodeHeight(n);
    ASSERT_TRUE(WaitFor([&] { return tree->TreeStates().Contains(tsUseCache); }));
    std::vector<std::size_t> all(rows.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    EXPECT_EQ(CheckLookups(*tree, rows, all), "");
    EXPECT_TRUE(tree->TreeStates().Contains(tsUseCache)) << "the lookups ran with the cache";
    EXPECT_EQ(CheckTree(*tree), "");
  }
}

// Random trees: small ones of up to 60 nodes with deep branches, and every eighth one of 3,200 nodes, most of
// them laid out so that the cache is built. Both orders, the cache off and (for the large ones) on.
// Every second tree is lazy: variable heights measured only when a row is first used (a row measured before
// its initialisation gets another height after it), rows filtered before they were measured, and rows that
// expand themselves when they are initialised (their children are made then). Its lookups are compared with
// the rows as they lie after each call, in one order picked at random, before the tree is initialised
// throughout and checked like the others.
TEST(ShownRows, RandomTreesAgreeWithAPlainWalk) {
  constexpr std::uint32_t seed = 20261214;
  constexpr int trees = 320;
  std::mt19937 rng(seed);
  auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
  auto uniform = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
  int cached = 0;
  int selfExpanded = 0;  // lazy rows that expanded themselves before their tree was initialised throughout
  bool settling = false;
  for (int t = 0; t < trees; ++t) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", tree " + std::to_string(t));
    const bool large = t % 8 == 7;
    const bool lazy = t % 2 == 1;
    // Ids of the nodes made here are 1..count; children made by an initialisation get ids from 1,000,000.
    std::int64_t nextChildId = 1000000;
    auto tree = TTestTree::Make();
    tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() - toAutoSort);
    tree->TreeOptions()->SetSelectionOptions(tree->SelectionOptions() + toMultiSelect);
    const std::size_t selfExpanding = lazy ? uniform(3, 9) : 0;  // every so many nodes expands itself
    if (lazy) {
      if (chance(0.5)) tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() - toAutoScrollOnExpand);
      tree->TreeOptions()->SetMiscOptions(tree->MiscOptions() + toVariableNodeHeight);
      tree->OnMeasureItem = MeasureByInitialisation;
      tree->OnInitNode = [&, selfExpanding](TBaseLumivexTree* tr, PLumivexNode, PLumivexNode n,
                                             TLumivexNodeInitStates& s) {
        auto& id = *tr->NodeData<std::int64_t>(n);
        if (id == 0) {
          id = nextChildId++;
        } else if (id < 1000000 && id % static_cast<std::int64_t>(selfExpanding) == 0 && !n->FirstChild) {
          s = s + TLumivexNodeInitStates{ivsHasChildren, ivsExpanded};
          if (!settling) ++selfExpanded;
        }
      };
      tree->OnInitChildren = [](TBaseLumivexTree*, PLumivexNode n, std::uint32_t& count) { count = 1 + n->Index % 3; };
    }
    tree->SuspendUpdates();
    std::vector<PLumivexNode> nodes;
    const std::size_t count = large ? 3200 : uniform(1, 60);
    for (std::size_t i = 0; i < count; ++i) {
      PLumivexNode parent = nullptr;
      if (!nodes.empty() && !chance(large ? 0.75 : 0.35))
        parent = nodes[large ? nodes.size() - 1 - uniform(0, std::min<std::size_t>(nodes.size() - 1, 50))
                             : uniform(0, nodes.size() - 1)];
      nodes.push_back(tree->Add(parent, static_cast<std::int64_t>(i) + 1));
    }
    for (PLumivexNode n : nodes)
      if (n->FirstChild && chance(0.65)) tree->ToggleExpansion(n);
    for (PLumivexNode n : nodes) {
      if (chance(0.08)) tree->SetNodeVisible(n, false);
      if (chance(0.1)) tree->SetNodeFiltered(n, true);  // lazy trees: mostly rows not measured yet
      if (chance(0.2)) tree->SetNodeHeight(n, static_cast<std::uint32_t>(uniform(0, 40)));
    }
    tree->ResumeUpdates();
    if (chance(0.2)) tree->TreeOptions()->SetPaintOptions(tree->PaintOptions() + toShowFilteredNodes);
    ASSERT_EQ(CheckTree(*tree), "");
    if (lazy) {
      SetChildrenAbove(*tree, chance(0.5));
      SCOPED_TRACE(tree->PaintOptions().Contains(toChildrenAbove) ? "lazy, children above" : "lazy, tree order");
      const int lookups = large ? 40 : 20;
      for (int k = 0; k < lookups; ++k) {
        const std::uint32_t content = tree->RootNode()->TotalHeight - tree->RootNode()->NodeHeight;
        const std::uint32_t y = static_cast<std::uint32_t>(uniform(0, content + 5));
        // The large trees have the cache on for every fourth lookup (building it is the slow part of this test).
        if (large && k % 4 == 0 && tree->VisibleCount() > CacheThreshold) {
          ASSERT_TRUE(RebuildCache(*tree));
        } else {
          tree->HaltValidation();
        }
        ASSERT_EQ(LookupAfterwards(*tree, y), "") << "lookup " << k;
      }
      ASSERT_EQ(CheckTree(*tree), "") << "after the lookups";
      // Everything initialised and measured; the rows made on the way are laid out as any other.
      settling = true;
      for (PLumivexNode n = tree->FirstNode(false); n; n = tree->NextNodeInOrder(n, false)) tree->EffectiveNodeHeight(n);
      ASSERT_EQ(CheckTree(*tree), "") << "initialised throughout";
      settling = false;
    }
    for (bool above : {false, true}) {
      SCOPED_TRACE(above ? "children above" : "tree order");
      SetChildrenAbove(*tree, above);
      tree->HaltValidation();
      ASSERT_FALSE(tree->TreeStates().Contains(tsUseCache));
      const std::vector<PLumivexNode> rows = PlainRows(*tree);
      ASSERT_EQ(CheckWalks(*tree, rows), "");
      std::vector<std::size_t> picks;
      if (!large) {
        for (std::size_t i = 0; i < rows.size(); ++i) picks.push_back(i);
      } else {
        for (int i = 0; i < 60; ++i) picks.push_back(uniform(0, rows.size() - 1));
        // The rows at and around the cache entries, and the last row.
        for (std::size_t e = CacheThreshold; e < rows.size(); e += CacheThreshold)
          for (std::size_t i : {e - 1, e, e + 1})
            if (i < rows.size()) picks.push_back(i);
        picks.push_back(rows.size() - 1);
      }
      EXPECT_EQ(CheckLookups(*tree, rows, picks), "") << "cache off";
      if (tree->VisibleCount() > CacheThreshold) {
        ASSERT_TRUE(RebuildCache(*tree));
        ++cached;
        EXPECT_EQ(CheckLookups(*tree, rows, picks), "") << "cache on";
      }
      // Select all shown rows; the walk it takes was checked above to end.
      tree->ClearSelection();
      tree->SelectAll(true);
      EXPECT_EQ(tree->SelectedCount(), static_cast<std::int32_t>(rows.size()));
      EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](PLumivexNode n) { return n->States.Contains(vsSelected); }));
    }
  }
  EXPECT_GE(cached, 2 * trees / 8 - 10) << "most of the large trees were checked with the cache on";
  EXPECT_GE(selfExpanded, 200) << "rows expanded themselves while the lazy trees were built and looked up";
}
