// Columns and header of the tree-grid control: width limits, positions and the position map, deletion of
// columns with their markers, the auto-size column, width spreading, sort and main column and the fixed-area
// constraints.
#include <gtest/gtest.h>

#include <QTest>

#include "support/tree_fixture.h"

using namespace lumivex;
using namespace lumivex::test;

namespace {

// A tree with n columns of the given widths (all visible).
std::unique_ptr<TTestTree> WithColumns(std::vector<int> widths) {
  // Columns are added in order, so column i has widths[i] and starts at position i.
  auto tree = TTestTree::Make();
  for (int w : widths) tree->Header()->Columns()->AddColumn()->SetWidth(w);
  return tree;
}

// Widths are listed in index order, not position order.
std::vector<int> Widths(TBaseLumivexTree& tree) {
  std::vector<int> w;
  for (int i = 0; i < tree.Header()->Columns()->Count(); ++i) w.push_back(tree.Header()->Columns()->ColumnAt(i)->Width());
  return w;
}

}  // namespace

TEST(Columns, NewColumnDefaultsAndLimits) {
  auto tree = TTestTree::Make();
  auto* cols = tree->Header()->Columns();
  // The new-column width of 5 lies below the default MinWidth, and AddColumn takes it unchanged.
  cols->SetNewColumnWidth(5);
  TLumivexTreeColumn* c = cols->AddColumn();
  EXPECT_EQ(c->Width(), 5);  // outside MinWidth 10: limits apply only at the next change
  EXPECT_EQ(c->Options().Bits(), DefaultColumnOptionsBits);
  EXPECT_EQ(c->DisplayName(), "Column 0");
  // SetWidth clamps to the limits: 7 becomes the MinWidth of 10.
  c->SetWidth(7);
  EXPECT_EQ(c->Width(), 10);
  c->SetMinWidth(200);  // above MaxWidth? no: MaxWidth 10000
  EXPECT_EQ(c->Width(), 200);
  c->SetMaxWidth(100);  // below MinWidth ends equal to MinWidth
  EXPECT_EQ(c->MaxWidth(), 200);
  c->SetMinWidth(50);
  c->SetMaxWidth(80);
  EXPECT_EQ(c->Width(), 80);
  c->SetMinWidth(90);  // above MaxWidth ends equal to MaxWidth
  EXPECT_EQ(c->MinWidth(), 80);
  // A negative minimum is raised to 0.
  c->SetMinWidth(-5);
  EXPECT_EQ(c->MinWidth(), 0);
  // A negative margin is not kept; the column reports 4 instead.
  c->SetMargin(-3);
  EXPECT_EQ(c->Margin(), 4);
  c->SetText("Host");
  EXPECT_EQ(c->DisplayName(), "Host");
}

TEST(Columns, PositionAndIndexMapping) {
  auto tree = WithColumns({10, 20, 30, 40});
  auto* cols = tree->Header()->Columns();
  // Moving column 0 to position 2 shifts columns 1 and 2 one place left. The map lists the column
  // index at each position: {1, 2, 0, 3}.
  cols->ColumnAt(0)->SetPosition(2);
  EXPECT_EQ(cols->PositionMap(), (std::vector<TColumnIndex>{1, 2, 0, 3}));
  // ColumnAtPosition and Position are inverses for every valid position.
  for (int p = 0; p < 4; ++p) EXPECT_EQ(cols->ColumnAt(cols->ColumnAtPosition(p))->Position(), static_cast<TColumnPosition>(p));
  // Left sums the widths of the columns at earlier positions: column 0 follows columns 1 and 2 (20
  // + 30 = 50), and column 3 follows all three (60).
  EXPECT_EQ(cols->ColumnAt(0)->Left(), 50);
  EXPECT_EQ(cols->ColumnAt(3)->Left(), 60);
  cols->ColumnAt(3)->SetPosition(99);  // past the end: the last place
  EXPECT_EQ(cols->ColumnAt(3)->Position(), 3u);
  // A position past the last one names no column.
  EXPECT_EQ(cols->ColumnAtPosition(7), NoColumn);
  // Column 2 sits at position 1, so the next column by position is column 0 at position 2. Column
  // 1 is at position 0 and has no predecessor.
  EXPECT_EQ(cols->NextColumnByPosition(2), 0);
  EXPECT_EQ(cols->PreviousColumnByPosition(1), InvalidColumn);
  // Once column 2 is hidden, the visible order is 1, 0, 3, and the visible right edge is 20 + 10 +
  // 40 = 70.
  cols->ColumnAt(2)->SetVisible(false);
  EXPECT_EQ(cols->NextVisibleColumn(1), 0);
  EXPECT_EQ(cols->FirstVisibleColumn(), 1);
  EXPECT_EQ(cols->LastVisibleColumn(), 3);
  EXPECT_EQ(cols->VisibleColumnsRight(), 20 + 10 + 40);
  std::int32_t l = 0, r = 0;
  // With column 2 hidden, column 0 spans x 20 to 30, so x 25 hits it and its bounds are returned
  // in l and r.
  EXPECT_EQ(cols->ColumnAtX(25, false, l, r), 0);
  EXPECT_EQ(l, 20);
  EXPECT_EQ(r, 30);
  // x 75 lies past the visible right edge of 70, so no column is hit.
  EXPECT_EQ(cols->ColumnAtPoint(QPoint(75, 1), false), InvalidColumn);
}

TEST(Columns, FixedFlagFollowsTheNeighbour) {
  auto tree = WithColumns({10, 10, 10, 10});
  auto* cols = tree->Header()->Columns();
  // Positions 0 and 1 become fixed, and columns 2 and 3 stay non-fixed.
  cols->ColumnAt(0)->SetFixed(true);
  cols->ColumnAt(1)->SetFixed(true);
  cols->ColumnAt(3)->SetPosition(1);  // between two fixed columns
  EXPECT_TRUE(cols->ColumnAt(3)->Fixed());
  cols->ColumnAt(0)->SetPosition(3);  // after a non-fixed column
  EXPECT_FALSE(cols->ColumnAt(0)->Fixed());
}

// Each case sets the main, sort and focused columns, then deletes one column. Indices above the
// removed one move down by one: for example, 2, 2, 2 become 1, 1, 1 when column 0 of three is
// removed. A marker on the removed column becomes -1, except the main column, which is kept within
// the remaining columns.
TEST(Columns, DeletingColumnsAdjustsMarkers) {
  struct Case {
    const char* name;
    int count;
    TColumnIndex main, sort, focused, removed;
    TColumnIndex mainAfter, sortAfter, focusedAfter;
  } cases[] = {
      {"focused main column 0 removed from two", 2, 0, -1, 0, 0, 0, -1, -1},
      {"only column removed", 1, 0, 0, 0, 0, -1, -1, -1},
      {"sort column removed", 3, 0, 1, 0, 1, 0, -1, 0},
      {"lower column removed: the last index is kept within the columns", 3, 2, 2, 2, 0, 1, 1, 1},
      {"lower column removed: the main index stays and names the next column", 3, 1, -1, 2, 0, 1, -1, 1},
      {"last column was main and focused", 3, 2, -1, 2, 1, 1, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = WithColumns(std::vector<int>(static_cast<std::size_t>(c.count), 30));
    auto* h = tree->Header();
    h->SetMainColumn(c.main);
    h->SetSortColumn(c.sort);
    tree->SetFocusedColumnValue(c.focused);
    h->Columns()->DeleteColumn(c.removed);
    EXPECT_EQ(h->MainColumn(), c.mainAfter);
    EXPECT_EQ(h->SortColumn(), c.sortAfter);
    EXPECT_EQ(tree->FocusedColumn(), c.focusedAfter);
    // After every deletion, the main and focused indices lie below the new count and the position
    // map has shrunk by one entry.
    EXPECT_LT(h->MainColumn(), h->Columns()->Count());
    EXPECT_LT(tree->FocusedColumn(), h->Columns()->Count());
    EXPECT_EQ(h->Columns()->PositionMap().size(), static_cast<std::size_t>(c.count - 1));
  }
}

// The auto-size column takes the client width left over by the other columns.
TEST(Columns, AutoSizeColumnFillsTheClientWidth) {
  auto tree = WithColumns({50, 50, 50});
  tree->resize(400, 200);
  auto* h = tree->Header();
  const int client = tree->ClientWidth();
  h->SetAutoSizeIndex(1);
  h->SetOptions(h->Options() + hoAutoResize);
  // The two 50-pixel columns leave client - 100 for column 1.
  EXPECT_EQ(Widths(*tree), (std::vector<int>{50, client - 100, 50}));
  h->Columns()->ColumnAt(1)->SetWidth(10);  // the auto-size column is set only by fitting
  EXPECT_EQ(h->Columns()->ColumnAt(1)->Width(), client - 100);
  h->Columns()->ColumnAt(0)->SetWidth(80);
  // Widening column 0 by 30 narrows the auto-size column by the same 30.
  EXPECT_EQ(h->Columns()->ColumnAt(1)->Width(), client - 130);
  h->SetAutoSizeIndex(7);  // beyond the last column: the last column takes the rest
  // Column 2 now takes client - 80 - (client - 130), which is 50, so its width happens to stay
  // unchanged.
  EXPECT_EQ(h->Columns()->ColumnAt(2)->Width(), client - 80 - (client - 130));
}

TEST(Header, ResizingTheTreeSpreadsTheChangeOverSpringColumns) {
  auto tree = WithColumns({100, 50, 60});
  auto* h = tree->Header();
  // Only columns 0 and 2 spring; column 1 keeps its 50 pixels in every step.
  for (int i : {0, 2}) h->Columns()->ColumnAt(i)->SetOptions(h->Columns()->ColumnAt(i)->Options() + coAutoSpring);
  h->SetOptions(h->Options() + hoAutoSpring);
  tree->resize(300, 200);
  tree->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tree.get()));
  tree->resize(300, 201);  // the width the springs start from
  int resizes = 0;
  bool sizingSeen = false;
  tree->OnResize = [&](QObject* sender) {
    ++resizes;
    // The resize handler is expected to get the tree itself as sender.
    EXPECT_EQ(sender, tree.get());
  };
  tree->OnStateChange = [&](TBaseLumivexTree*, TLumivexTreeStates enter, TLumivexTreeStates) {
    // The handler only records whether tsSizing was ever entered; the last check shows it is left
    // again.
    sizingSeen = sizingSeen || enter.Contains(tsSizing);
  };
  struct Step {
    int Width;
    std::vector<int> Widths;
  } steps[] = {
      {351, {125, 50, 85}},  // 51 more pixels: 25.5 each, the halves kept back
      {352, {126, 50, 86}},  // one more: each share 0.5 meets the kept half
      {300, {100, 50, 60}},  // 52 fewer: 26 each
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Width);
    tree->resize(step.Width, 200);
    EXPECT_EQ(Widths(*tree), step.Widths);
  }
  // The three steps give three OnResize calls; the resizes made before the handler was set are not
  // counted.
  EXPECT_EQ(resizes, 3) << "every size change is reported";
  EXPECT_TRUE(sizingSeen) << "the size change runs in the sizing state";
  EXPECT_FALSE(tree->TreeStates().Contains(tsSizing)) << "and leaves it";
}

// SpreadWidthChange returns the amount it actually applied across columns 0 to 2.
TEST(Header, SpreadWidthChangeRotatesOddPixels) {
  auto tree = WithColumns({50, 50, 50});
  auto* h = tree->Header();
  EXPECT_EQ(h->SpreadWidthChange(10, 0, 2, {coVisible}), 10);
  // Ten pixels over three columns give 4, 3 and 3. The next call gives 3, 4 and 3, so the extra
  // pixel moves on to the next column.
  EXPECT_EQ(Widths(*tree), (std::vector<int>{54, 53, 53}));
  EXPECT_EQ(h->SpreadWidthChange(10, 0, 2, {coVisible}), 10);
  EXPECT_EQ(Widths(*tree), (std::vector<int>{57, 57, 56}));  // the odd pixel went to the next column
  h->Columns()->ColumnAt(0)->SetMaxWidth(60);
  h->Columns()->ColumnAt(1)->SetMaxWidth(60);
  h->Columns()->ColumnAt(2)->SetMaxWidth(60);
  // Each column can grow only to 60: 3 + 3 + 4 = 10 of the 100 asked are applied.
  EXPECT_EQ(h->SpreadWidthChange(100, 0, 2, {coVisible}), 10);  // limited by MaxWidth
  EXPECT_EQ(Widths(*tree), (std::vector<int>{60, 60, 60}));
  // From 60 down to MinWidth 10 is 50 per column, so 150 of the 200 are applied, returned as -150.
  EXPECT_EQ(h->SpreadWidthChange(-200, 0, 2, {coVisible}), -150);  // limited by MinWidth 10
  EXPECT_EQ(h->SpreadWidthChange(0, 0, 2, {coVisible}), 0);
}

TEST(Header, SortAndMainColumnAreClamped) {
  auto tree = WithColumns({30, 30, 30});
  auto* h = tree->Header();
  // A sort index past the last column clamps to the last index (2). Anything below -1 becomes -1
  // (no sort column). The main column clamps upward in the same way.
  h->SetSortColumn(7);
  EXPECT_EQ(h->SortColumn(), 2);
  h->SetSortColumn(-5);
  EXPECT_EQ(h->SortColumn(), -1);
  h->SetMainColumn(9);
  EXPECT_EQ(h->MainColumn(), 2);
}

TEST(Header, GroupViewDoublesAndHalvesTheHeight) {
  auto tree = TTestTree::Make();
  auto* h = tree->Header();
  h->SetHeight(24);
  // Group view doubles the header height, and turning it off halves the height again.
  h->SetOptions(h->Options() + hoGroupView);
  EXPECT_EQ(h->Height(), 48);
  h->SetOptions(h->Options() - hoGroupView);
  EXPECT_EQ(h->Height(), 24);
  // While the tree is loading, turning group view on leaves the height as it is.
  tree->BeginLoading();
  h->SetOptions(h->Options() + hoGroupView);
  EXPECT_EQ(h->Height(), 24);
}

TEST(Header, HeightConstraints) {
  auto tree = TTestTree::Make();
  auto* h = tree->Header();
  h->SetOptions(h->Options() + hoVisible);
  h->SetHeight(20);
  // Client height 380 plus the header 20: a total of 400.
  tree->resize(tree->width(), 400 + tree->height() - tree->contentsRect().height());
  ASSERT_EQ(tree->ClientHeight() + h->Height(), 400);
  // A 20% limit of the 400-pixel total is 80, so a height of 100 is cut to 80.
  h->FixedAreaConstraints()->SetMaxHeightPercent(20);
  h->SetHeight(100);
  EXPECT_EQ(h->Height(), 80);

  auto* c = h->FixedAreaConstraints();
  c->SetMaxHeightPercent(0);
  // Minimum and maximum percentages pull each other. A maximum set below the minimum lowers the
  // minimum to it, and a minimum set above the maximum raises the maximum. A minimum of 0 leaves
  // the maximum of 40 alone.
  c->SetMinHeightPercent(50);
  c->SetMaxHeightPercent(30);
  EXPECT_EQ(c->MinHeightPercent(), 30);
  c->SetMinHeightPercent(60);
  EXPECT_EQ(c->MaxHeightPercent(), 60);
  c->SetMaxWidthPercent(40);
  c->SetMinWidthPercent(0);
  EXPECT_EQ(c->MaxWidthPercent(), 40);
}

TEST(Header, FixedWidthConstraintNarrowsFixedColumnsEvenly) {
  auto tree = WithColumns({120, 80, 50});
  tree->resize(400 + tree->width() - tree->contentsRect().width(), 200);
  ASSERT_EQ(tree->ClientWidth(), 400);
  auto* cols = tree->Header()->Columns();
  cols->ColumnAt(0)->SetFixed(true);
  cols->ColumnAt(1)->SetFixed(true);
  // 30% of 400 leaves 120 for the fixed columns. Their 200 pixels lose 80, 40 each, giving 80 and
  // 40.
  tree->Header()->FixedAreaConstraints()->SetMaxWidthPercent(30);
  EXPECT_EQ(cols->ColumnAt(0)->Width(), 80);
  EXPECT_EQ(cols->ColumnAt(1)->Width(), 40);
  EXPECT_EQ(cols->FixedColumnsWidth(), 120);
}

TEST(Header, HeaderClickSortSortsTheTree) {
  auto tree = WithColumns({30, 30});
  // Three root nodes are added with ids 3, 1 and 2, out of order, so the sort has to reorder them.
  for (std::int64_t id : {3, 1, 2}) tree->Add(nullptr, id);
  // The comparison orders nodes by the difference of their ids.
  tree->OnCompareNodes = [&](TBaseLumivexTree*, PLumivexNode a, PLumivexNode b, TColumnIndex, std::int32_t& r) {
    r = static_cast<std::int32_t>(tree->Id(a) - tree->Id(b));
  };
  // Setting a sort column sorts the tree at once, and changing the direction re-sorts it.
  tree->Header()->SetSortColumn(1);
  EXPECT_EQ(TreeText(*tree), "\x01,\x02,\x03");
  tree->Header()->SetSortDirection(sdDescending);
  EXPECT_EQ(TreeText(*tree), "\x03,\x02,\x01");
  // With a sort column, appended nodes are sorted in.
  tree->AppendChildNode(nullptr, reinterpret_cast<void*>(std::intptr_t{4}));
  EXPECT_EQ(TreeText(*tree), "\x04,\x03,\x02,\x01");
}
