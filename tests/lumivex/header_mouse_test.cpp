// Header mouse interaction: clicks that sort, column resizing by the splitter within the width limits,
// column reordering by dragging, cancelling with Escape, and the height reset by a double click.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "Lumivex/Lumivex.HeaderPaint.h"
#include "support/string_tree_fixture.h"

namespace lumivex {
namespace {

using test::TTextTree;

// Three columns of 100 pixels under a visible header; rows "b|2", "a|3", "c|1".
std::unique_ptr<TTextTree> WithHeader() {
  // The tree is made 400 by 200 with three columns of 100 pixels, so column i spans x from 100*i
  // to 100*i+100 in the header; the tests press at 101 to hit the border of column 0 and at 150 or
  // 250 to hit the middle of columns 1 and 2.
  auto tree = TTextTree::Make(400, 200);
  TVTHeader* header = tree->Header();
  for (int i = 0; i < 3; ++i) header->Columns()->AddColumn()->SetWidth(100);
  header->SetOptions(header->Options() + hoVisible);
  // The comparison is a plain string comparison of the cells in the sort column, so column 1
  // orders "1" < "2" < "3": descending gives a(3), b(2), c(1).
  tree->OnCompareNodes = [](TBaseLumivexTree* t, PLumivexNode a, PLumivexNode b, TColumnIndex c, std::int32_t& r) {
    auto* self = static_cast<TTextTree*>(t);
    r = QString::compare(self->Cells(a).value(c), self->Cells(b).value(c));
  };
  // Each comma separates a top-level row and each bar separates its cells, so column 0 holds "b",
  // "a", "c" and column 1 holds "2", "3", "1".
  tree->Build("b|2,a|3,c|1");
  // The tree is shown before it is returned, so the header widget has its geometry when the tests
  // send mouse events to it.
  tree->ShowNow();
  return tree;
}

QString TopOrder(TTextTree* tree) {
  QStringList names;
  // Only the top-level siblings are walked, taking the column 0 text of each; before any sort this
  // yields "b,a,c".
  for (PLumivexNode n = tree->FirstChildNode(nullptr); n; n = tree->NextSiblingNode(n)) names << tree->Cells(n).value(0);
  return names.join(QLatin1Char(','));
}

// All mouse events go to the header's own widget; header points therefore have y = 10 inside the
// strip.
QWidget* Strip(TTextTree* tree) { return tree->HeaderWidget(); }

// A double click as the window system delivers it: press, release, double click, release.
void DoubleClick(QWidget* w, Qt::MouseButton button, QPoint p) {
  QTest::mouseClick(w, button, Qt::NoModifier, p);
  QTest::mouseDClick(w, button, Qt::NoModifier, p);
  QTest::mouseRelease(w, button, Qt::NoModifier, p);
}

void MoveWithButton(QWidget* w, QPoint p) {
  // The event's button is NoButton while its held buttons contain LeftButton, as in a move during
  // a drag, so the tracking and dragging code sees the button still down.
  QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

TEST(HeaderMouse, ClickSortsAndFlipsTheDirection) {
  auto tree = WithHeader();
  TVTHeader* header = tree->Header();
  // Without hoHeaderClickAutoSort a click only reports; with it, the click also sets the sort
  // column and sorts.
  header->SetOptions(header->Options() + hoHeaderClickAutoSort);
  header->Columns()->ColumnAt(1)->DefaultSortDirection = sdDescending;
  // Column 0 is made the sort column first, so the click on column 1 changes the column and takes
  // its default direction, descending; the second click on the same column flips the direction to
  // ascending.
  header->SetSortColumn(0);
  std::vector<TVTHeaderHitInfo> clicks;
  tree->OnHeaderClick = [&](TVTHeader*, TVTHeaderHitInfo hi) { clicks.push_back(hi); };

  QTest::mouseClick(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
  EXPECT_EQ(header->SortColumn(), 1);
  EXPECT_EQ(header->SortDirection(), sdDescending);
  // Descending by column 1 puts "3", "2", "1" first to last, which are rows a, b, c.
  EXPECT_EQ(TopOrder(tree.get()), QStringLiteral("a,b,c")) << "sorted by column 1, descending";
  QTest::mouseClick(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
  EXPECT_EQ(header->SortDirection(), sdAscending);
  EXPECT_EQ(TopOrder(tree.get()), QStringLiteral("c,b,a"));
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].HitColumn, 1);
  // The hit lies on the column only, with no other position bit set.
  EXPECT_EQ(clicks[0].HitPositions.Bits(), TVTHeaderHitPositions{hhiOnColumn}.Bits());

  auto* c2 = header->Columns()->ColumnAt(2);
  // Column 2 stops taking clicks, so the following left click at x = 250 must not reach
  // OnHeaderClick.
  c2->SetOptions(c2->Options() - coAllowClick);
  QTest::mouseClick(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(250, 10));
  EXPECT_EQ(clicks.size(), 2u) << "a left click on a column that takes no clicks is no click";
  QTest::mouseClick(Strip(tree.get()), Qt::RightButton, Qt::NoModifier, QPoint(250, 10));
  ASSERT_EQ(clicks.size(), 3u) << "a right click is reported, on no column";
  EXPECT_EQ(clicks[2].HitColumn, NoColumn);
  EXPECT_EQ(clicks[2].HitPositions.Bits(), TVTHeaderHitPositions{hhiNoWhere}.Bits());
  EXPECT_EQ(header->SortColumn(), 1) << "and sorts nothing";
}

TEST(HeaderMouse, LeftDoubleClickOnACellIsOneClick) {
  auto tree = WithHeader();
  int clicks = 0, dbl = 0;
  tree->OnHeaderClick = [&](TVTHeader*, TVTHeaderHitInfo) { ++clicks; };
  tree->OnHeaderDblClick = [&](TVTHeader*, TVTHeaderHitInfo) { ++dbl; };
  // x = 50 lies in column 0; the second press of the double click must not be counted as another
  // click.
  DoubleClick(Strip(tree.get()), Qt::LeftButton, QPoint(50, 10));
  EXPECT_EQ(clicks, 1) << "the first click only";
  EXPECT_EQ(dbl, 0);
  DoubleClick(Strip(tree.get()), Qt::RightButton, QPoint(50, 10));
  EXPECT_EQ(dbl, 1) << "right double clicks are reported";
}

TEST(HeaderMouse, SplitterDragResizesWithinTheLimitsAndEscapeKeepsTheWidth) {
  struct Case {
    const char* Name;
    int ToX;
    int Expected;
  };
  // Column 0 starts at x = 0, so the width follows the pointer's x within MinWidth 30 and MaxWidth
  // 150: 140 stays 140, 400 is capped at 150 and 5 is raised to 30.
  for (const Case& c : {Case{"wider", 140, 140}, Case{"capped at MaxWidth", 400, 150}, Case{"not below MinWidth", 5, 30}}) {
    SCOPED_TRACE(c.Name);
    auto tree = WithHeader();
    TLumivexTreeColumn* col = tree->Header()->Columns()->ColumnAt(0);
    col->SetMinWidth(30);
    col->SetMaxWidth(150);
    int after = 0;
    tree->OnAfterColumnWidthTracking = [&](TVTHeader*, TColumnIndex column) {
      ++after;
      EXPECT_EQ(column, 0);
    };
    // The press lands one pixel right of the column 0/1 border at 100, on the splitter, which only
    // marks the tracking as pending.
    QTest::mousePress(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(101, 10));
    EXPECT_TRUE(tree->Header()->States.Contains(hsColumnTrackPending));
    // The first move leaves the press point; the second reaches the target whose resulting width
    // is checked.
    MoveWithButton(Strip(tree.get()), QPoint(110, 10));
    MoveWithButton(Strip(tree.get()), QPoint(c.ToX, 10));
    EXPECT_EQ(col->Width(), c.Expected);
    QTest::mouseRelease(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(c.ToX, 10));
    // The after-tracking handler runs once, on the release, and names column 0.
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(tree->Header()->States.Empty());
    EXPECT_EQ(tree->Header()->Columns()->ColumnAt(1)->Width(), 100) << "the neighbour keeps its width";
  }

  auto tree = WithHeader();
  TLumivexTreeColumn* col = tree->Header()->Columns()->ColumnAt(0);
  // The tree takes the focus so that the Escape key sent to it ends the tracking.
  tree->setFocus();
  QTest::mousePress(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(101, 10));
  MoveWithButton(Strip(tree.get()), QPoint(110, 10));
  MoveWithButton(Strip(tree.get()), QPoint(130, 10));
  QTest::keyClick(tree.get(), Qt::Key_Escape);
  EXPECT_TRUE(tree->Header()->States.Empty());
  // Escape does not restore the 100 pixels from before the drag; the width from the last move,
  // 130, stays.
  EXPECT_EQ(col->Width(), 130) << "Escape ends the tracking and keeps the width reached";
}

TEST(HeaderMouse, TheAutoSizeColumnsSplitterResizesItsNeighbour) {
  auto tree = WithHeader();
  TVTHeader* header = tree->Header();
  // With hoAutoResize, column 0 takes whatever client width the other two columns leave,
  // ClientWidth - 200.
  header->SetAutoSizeIndex(0);
  header->SetOptions(header->Options() + hoAutoResize);
  TLumivexTreeColumns* columns = header->Columns();
  const int fill = tree->ClientWidth() - 200;
  ASSERT_EQ(columns->ColumnAt(0)->Width(), fill);
  // The press is one pixel right of column 0's right edge, on its splitter.
  QTest::mousePress(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(fill + 1, 10));
  MoveWithButton(Strip(tree.get()), QPoint(fill - 5, 10));
  MoveWithButton(Strip(tree.get()), QPoint(fill - 50, 10));
  QTest::mouseRelease(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(fill - 50, 10));
  // Dragging 50 pixels to the left widens column 1 from 100 to 150 and shrinks column 0 by 50, so
  // the columns together still fill the client width.
  EXPECT_EQ(columns->ColumnAt(1)->Width(), 150) << "the neighbour takes the change";
  EXPECT_EQ(columns->ColumnAt(0)->Width(), fill - 50) << "and the auto-size column follows";
}

TEST(HeaderMouse, DraggingAColumnReordersIt) {
  struct Case {
    const char* Name;
    int DropX;  // over column 2 (200..300)
    TColumnPosition Expected;
  };
  // A drop on the right half of column 2 puts column 0 after it, at position 2; a drop on its left
  // half puts column 0 before it, at position 1 once column 0 has left position 0.
  for (const Case& c : {Case{"right half of the third column", 280, 2}, Case{"left half of the third column", 215, 1}}) {
    SCOPED_TRACE(c.Name);
    auto tree = WithHeader();
    int dragged = 0;
    tree->OnHeaderDragged = [&](TVTHeader*, TColumnIndex column, std::int32_t oldPosition) {
      ++dragged;
      EXPECT_EQ(column, 0);
      EXPECT_EQ(oldPosition, 0);
    };
    // x = 50 is mid column 0, away from any splitter, so the press only marks a drag as pending.
    QTest::mousePress(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
    EXPECT_TRUE(tree->Header()->States.Contains(hsHeaderDragPending));
    // The move goes 5 pixels beyond the platform's start-drag distance, which turns the pending
    // drag into a drag.
    MoveWithButton(Strip(tree.get()), QPoint(50 + QApplication::startDragDistance() + 5, 10));
    EXPECT_TRUE(tree->Header()->States.Contains(hsHeaderDragging));
    MoveWithButton(Strip(tree.get()), QPoint(c.DropX, 10));
    // Both drop points lie in column 2, so the drop column is 2 in either case.
    EXPECT_EQ(tree->Header()->Columns()->DropColumn, 2);
    QTest::mouseRelease(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(c.DropX, 10));
    EXPECT_EQ(tree->Header()->Columns()->ColumnAt(0)->Position(), c.Expected);
    EXPECT_EQ(dragged, 1);
  }
}

TEST(HeaderMouse, ShortDragsEscapeAndDropsOutsideMoveNothing) {
  auto tree = WithHeader();
  int clicks = 0, draggedOut = 0;
  tree->OnHeaderClick = [&](TVTHeader*, TVTHeaderHitInfo) { ++clicks; };
  tree->OnHeaderDraggedOut = [&](TVTHeader*, TColumnIndex, const QPoint&) { ++draggedOut; };
  QTest::mousePress(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
  // A one pixel move stays within the start-drag distance, so the release counts as a click.
  MoveWithButton(Strip(tree.get()), QPoint(51, 10));
  EXPECT_FALSE(tree->Header()->States.Contains(hsHeaderDragging)) << "within the drag distance";
  QTest::mouseRelease(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(51, 10));
  EXPECT_EQ(clicks, 1) << "a click instead";

  // The tree needs the focus for the Escape key below to reach it.
  tree->setFocus();
  QTest::mousePress(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
  MoveWithButton(Strip(tree.get()), QPoint(80, 10));
  MoveWithButton(Strip(tree.get()), QPoint(280, 10));
  QTest::keyClick(tree.get(), Qt::Key_Escape);
  EXPECT_TRUE(tree->Header()->States.Empty());
  // Escape also forgets the drop column, so the later release has nothing to drop on.
  EXPECT_EQ(tree->Header()->Columns()->DropColumn, NoColumn);
  QTest::mouseRelease(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(280, 10));
  EXPECT_EQ(tree->Header()->Columns()->ColumnAt(0)->Position(), 0u) << "Escape cancelled the drag";

  QTest::mousePress(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
  MoveWithButton(Strip(tree.get()), QPoint(80, 10));
  MoveWithButton(Strip(tree.get()), QPoint(280, 10));
  // x = 1000 is beyond the 400 pixel wide tree, so the release reports a drag out and leaves the
  // column order as it was.
  QTest::mouseRelease(Strip(tree.get()), Qt::LeftButton, Qt::NoModifier, QPoint(1000, 10));
  EXPECT_EQ(draggedOut, 1) << "released outside the window";
  EXPECT_EQ(tree->Header()->Columns()->ColumnAt(0)->Position(), 0u);
}

TEST(HeaderMouse, DoubleClickOnTheBottomEdgeResetsTheHeight) {
  auto tree = WithHeader();
  TVTHeader* header = tree->Header();
  // Only with hoHeightDblClickResize does a double click on the bottom edge set the header back to
  // its default height.
  header->SetOptions(header->Options() + hoHeightDblClickResize);
  header->SetDefaultHeight(25);
  header->SetHeight(40);
  // The tree is shown again so that the header strip takes the new height of 40 before the click.
  tree->ShowNow();
  // y = 39 is the last pixel row of the 40 pixel header, its bottom edge.
  DoubleClick(Strip(tree.get()), Qt::LeftButton, QPoint(50, 39));
  EXPECT_EQ(header->Height(), 25);
  header->SetOptions(header->Options() - hoHeightDblClickResize);
  header->SetHeight(40);
  tree->ShowNow();
  DoubleClick(Strip(tree.get()), Qt::LeftButton, QPoint(50, 39));
  EXPECT_EQ(header->Height(), 40) << "without the option nothing happens";
}

}  // namespace
}  // namespace lumivex
