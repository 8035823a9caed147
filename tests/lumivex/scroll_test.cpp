// Scroll geometry: clamping, bottom space, scrolling nodes and columns into view, centring and node display
// rectangles.
#include <QFontMetrics>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "support/string_tree_fixture.h"

namespace lumivex {
namespace {

using test::TTextTree;

constexpr int RowH = 25;

// "R0,R1,...": n top-level rows.
std::string Rows(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? ",R" : "R") + std::to_string(i);
  return s;
}

std::unique_ptr<TTextTree> Shown(const std::string& text, int w = 300, int h = 200) {
  auto tree = TTextTree::Make(w, h);
  tree->Build(text);
  tree->ShowNow();
  return tree;
}

TEST(Scroll, OffsetsAreClampedToTheContent) {
  auto small = Shown(Rows(3));
  EXPECT_FALSE(small->ApplyScrollOffsets(QPoint(-50, -100), TBaseLumivexTree::AllScrollOffsetOptions(), nullptr))
      << "content smaller than the client area: every offset becomes 0";
  EXPECT_EQ(small->VertOffset(), 0);
  EXPECT_EQ(small->HorzOffset(), 0);

  auto tree = Shown(Rows(100));
  const int client = tree->ClientHeight();
  ASSERT_EQ(tree->VertRange(), 100u * RowH);
  int scrolls = 0;
  tree->OnScroll = [&](TBaseLumivexTree*, std::int32_t dx, std::int32_t dy) { ++scrolls; };
  tree->SetVertOffset(-1000000);
  EXPECT_EQ(tree->VertOffset(), client - 100 * RowH) << "the last row ends at the bottom edge";
  EXPECT_EQ(scrolls, 1);
  EXPECT_FALSE(tree->ApplyScrollOffsets(QPoint(0, tree->VertOffset()), TBaseLumivexTree::AllScrollOffsetOptions(),
                                        nullptr))
      << "the same offsets again: no change";
  EXPECT_EQ(scrolls, 1) << "and no OnScroll";
  tree->SetVertOffset(40);
  EXPECT_EQ(tree->VertOffset(), 0) << "never above 0";
  EXPECT_EQ(tree->verticalScrollBar()->value(), 0);
  tree->SetVertOffset(-300);
  EXPECT_EQ(tree->verticalScrollBar()->value(), 300) << "the scroll bar follows";
}

TEST(Scroll, BottomSpaceLetsTheLastRowScrollAboveTheEdge) {
  auto tree = Shown(Rows(100));
  tree->SetBottomSpace(50);
  EXPECT_EQ(tree->VertRange(), 100u * RowH + 50);
  tree->SetVertOffset(-1000000);
  const QRect last = tree->NodeDisplayRect(tree->Find(QStringLiteral("R99")), NoColumn, false, false);
  EXPECT_EQ(BottomOf(last), tree->ClientHeight() - 50);
}

TEST(Scroll, NodeDisplayRectangles) {
  auto tree = Shown("A(B(C)),D");
  tree->SetIndent(20);
  PLumivexNode c = tree->Find(QStringLiteral("C"));
  const QRect row = tree->NodeDisplayRect(c, NoColumn, false, false);
  EXPECT_EQ(row.top(), 2 * RowH);
  EXPECT_EQ(row.height(), RowH);
  EXPECT_EQ(row.left(), 0);
  const QRect text = tree->NodeDisplayRect(c, NoColumn, true, false);
  // Two parents and the root level (toShowRoot) indent; then the margin; the width is the text's.
  EXPECT_EQ(text.left(), 3 * 20 + tree->Margin());
  EXPECT_EQ(text.width(), tree->CellContentWidth(c, NoColumn, nullptr));
  tree->SetVertOffset(-10);  // not scrollable: stays 0
  tree->SetExpanded(tree->Find(QStringLiteral("B")), false);
  EXPECT_TRUE(tree->NodeDisplayRect(c, NoColumn, false, false).isEmpty()) << "a hidden node has no rectangle";

  tree->Header()->SetOptions(tree->Header()->Options() + hoVisible);
  tree->Header()->Columns()->AddColumn()->SetWidth(100);
  TLumivexTreeColumn* second = tree->Header()->Columns()->AddColumn();
  second->SetWidth(80);
  const QRect cell = tree->NodeDisplayRect(tree->Find(QStringLiteral("D")), 1, false, false);
  EXPECT_EQ(cell.left(), 100);
  EXPECT_EQ(RightOf(cell), 179) << "the column's bounds, right - 1";
  EXPECT_EQ(cell.top(), 2 * RowH + tree->Header()->Height()) << "below the header";
}

TEST(Scroll, ScrollIntoViewExpandsParentsAndCentres) {
  std::string text = Rows(40);
  text += ",Deep(Mid(Leaf))";
  auto tree = Shown(text);
  auto* o = tree->StringTreeOptions();
  o->SetAutoOptions(o->AutoOptions() - toAutoScrollOnExpand);  // only ScrollIntoView moves the rows here
  PLumivexNode leaf = tree->Find(QStringLiteral("Leaf"));
  tree->SetExpanded(tree->Find(QStringLiteral("Deep")), false);
  tree->SetExpanded(tree->Find(QStringLiteral("Mid")), false);
  EXPECT_TRUE(tree->ScrollIntoView(leaf, false));
  EXPECT_TRUE(tree->Expanded(tree->Find(QStringLiteral("Deep"))));
  EXPECT_TRUE(tree->Expanded(tree->Find(QStringLiteral("Mid"))));
  QRect r = tree->NodeDisplayRect(leaf, NoColumn, false, false);
  EXPECT_EQ(BottomOf(r), tree->ClientHeight()) << "scrolled just far enough";

  PLumivexNode r10 = tree->Find(QStringLiteral("R10"));
  tree->SetVertOffset(-10 * RowH);  // R10 at the top
  EXPECT_TRUE(tree->ScrollIntoView(r10, true)) << "centring a node already in view still moves it";
  r = tree->NodeDisplayRect(r10, NoColumn, false, false);
  EXPECT_EQ(BottomOf(r), tree->ClientHeight() / 2);
  tree->SetVertOffset(-10 * RowH);
  EXPECT_FALSE(tree->ScrollIntoView(r10, false)) << "in view, not centred: nothing to do";
  EXPECT_FALSE(tree->ScrollIntoView(nullptr, true));
}

TEST(Scroll, ColumnsIntoViewAndRightToLeftOffsets) {
  auto tree = TTextTree::Make(300, 200);
  TLumivexTreeColumns* columns = tree->Header()->Columns();
  for (int i = 0; i < 5; ++i) columns->AddColumn()->SetWidth(150);
  columns->ColumnAt(0)->SetOptions(columns->ColumnAt(0)->Options() + coFixed);
  tree->Build(Rows(3));
  tree->ShowNow();
  ASSERT_EQ(tree->HorzRange(), 750u);
  EXPECT_TRUE(tree->ScrollColumnIntoView(0, false)) << "a fixed column: nothing to do";
  EXPECT_EQ(tree->HorzOffset(), 0);
  EXPECT_TRUE(tree->ScrollColumnIntoView(3, false));
  EXPECT_EQ(tree->EffectiveHorzOffset(), 600 - tree->ClientWidth()) << "the column's right edge at the client's";
  EXPECT_FALSE(tree->ScrollColumnIntoView(9, false));

  tree->SetBiDiMode(bdRightToLeft);
  const int client = tree->ClientWidth();
  tree->SetHorzOffset(-static_cast<int>(tree->HorzRange()) + client + 100);
  EXPECT_EQ(tree->EffectiveHorzOffset(), 100) << "both describe the same position";
}

}  // namespace
}  // namespace lumivex
