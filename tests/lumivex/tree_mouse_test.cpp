// Mouse input of the tree: hit positions, click selection, the rubber band, expand buttons, check boxes,
// hot tracking, the wheel and the drag start.
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "Lumivex/Lumivex.ImageList.h"
#include "support/string_tree_fixture.h"

namespace lumivex {
namespace {

using test::TTextTree;

// A text tree that records drag starts instead of running a (blocking) Qt drag.
class TInputTree : public TTextTree {
public:
  // Counts each drag start and copies the selection as it is at that moment, so a test can see
  // which rows the drag carried even if later clicks change the selection.
  void DoDragging(QPoint p) override {
    ++Drags;
    DragSelection = SelectedNames();
    (void)p;
  }
  // Walks every node in tree order and collects the first cell of each selected one, so the result
  // lists names in tree order, not click order (B then D gives "B,D" either way); it is the empty
  // string when nothing is selected.
  QString SelectedNames() {
    QStringList names;
    for (PLumivexNode n = FirstNode(); n; n = NextNodeInOrder(n))
      if (GetSelected(n)) names << Cells(n).value(0);
    return names.join(QLatin1Char(','));
  }
  // Starts at zero on each new tree and rises by one per DoDragging call; a press and release with
  // no movement leaves it unchanged.
  int Drags = 0;
  QString DragSelection;
};

// Builds a shown tree from text. AfterConstruction comes first, then the text handler and plain
// options, then Build and ShowNow, so the layout the tests measure is the one of these options.
// The caller owns the tree.
std::unique_ptr<TInputTree> Shown(const std::string& text, int w = 300, int h = 200) {
  auto tree = std::make_unique<TInputTree>();
  tree->AfterConstruction();
  tree->SetNodeDataSize(static_cast<std::int32_t>(sizeof(std::int64_t)));
  tree->resize(w, h);
  // Answers only normal text. A negative column (no header columns) reads cell 0, and a column
  // beyond the node's cells leaves s as it was.
  tree->OnGetText = [](TBaseLumivexTree* t, PLumivexNode node, TColumnIndex column, TVSTTextType type, QString& s) {
    if (type != ttNormal) return;
    const QStringList& cells = static_cast<TInputTree*>(t)->Cells(node);
    const int index = column < 0 ? 0 : column;
    if (index < cells.size()) s = cells[index];
  };
  // Plain options: each test switches on what it is about (the defaults select full rows and toggle on
  // double clicks).
  tree->TreeOptions()->SetSelectionOptions({});
  tree->TreeOptions()->SetMiscOptions({});
  tree->Build(text);
  tree->ShowNow();
  return tree;
}

// Viewport position of a client position (the header sits above the viewport).
QPoint Vp(TBaseLumivexTree* tree, QPoint client) { return client - QPoint(0, tree->HeaderHeightShown()); }
// The centre of the node's text rectangle, moved into viewport coordinates, where the QTest mouse
// events below are sent.
QPoint LabelOf(TInputTree* tree, const char* name, TColumnIndex column = NoColumn) {
  return Vp(tree, tree->NodeDisplayRect(tree->Find(QString::fromLatin1(name)), column, true, false).center());
}
// In client coordinates (header included), unlike LabelOf; callers that send events at a row
// position pass it through Vp first.
QRect RowOf(TInputTree* tree, const char* name) {
  return tree->NodeDisplayRect(tree->Find(QString::fromLatin1(name)), NoColumn, false, false);
}

// A double click as the window system delivers it: press, release, double click, release.
void DoubleClick(TInputTree* tree, QPoint p) {
  // The first press and release set the anchor and selection, so the double click that follows
  // lands on an already clicked node.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, p);
  // Ends with the button up, so the test can check that tsLeftButtonDown is not left behind.
  QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, p);
}

// Adds one option to the current set and keeps the others, so options a test switched on earlier
// stay on.
void AddOption(TBaseLumivexTree* tree, TVTSelectionOption o) {
  tree->TreeOptions()->SetSelectionOptions(tree->SelectionOptions() + o);
}
void AddOption(TBaseLumivexTree* tree, TVTMiscOption o) { tree->TreeOptions()->SetMiscOptions(tree->MiscOptions() + o); }

// ---- hit test ------------------------------------------------------------------------------------------------------

struct HitCase {
  const char* Name;
  // When set, the case also checks that GetHitInfoAt returns exactly this node.
  const char* Node;                                   // expected node, nullptr = none
  // GetHitInfoAt gets this point unchanged, without Vp.
  std::function<QPoint(TInputTree*)> Point;           // client coordinates
  // Compared as a whole bit set, so an extra or missing flag fails the case.
  THitPositions Expected;
  // Runs on the fresh tree before Point is computed, so positions that depend on images or check
  // boxes are taken with them in place.
  std::function<void(TInputTree*)> Setup = nullptr;
};

TEST(HitTest, PositionsInARow) {
  // Static so it outlives every tree that points at it through SetImages; filled with a single
  // image only on the first run.
  static TCustomImageList images(16, 16);
  if (images.Count() == 0) images.Add(QImage(16, 16, QImage::Format_ARGB32_Premultiplied));
  // The layout the positions below rely on: x = indent + margin + 3 = 18 + 4 + 3 = 25, three
  // pixels into whatever comes first after the indentation (check box, state image, normal image
  // or left of right-aligned text).
  const int indent = 18, margin = 4;
  // The vertical centre of a row, in client coordinates like every point of the cases.
  auto rowY = [](TInputTree* t, const char* n) { return RowOf(t, n).center().y(); };
  const std::vector<HitCase> cases = {
      {"the text of a node", "A", [&](TInputTree* t) { return t->NodeDisplayRect(t->Find("A"), NoColumn, true, false).center(); },
       {hiOnItem, hiOnItemLabel}},
      {"right of the text", "B", [&](TInputTree* t) { return QPoint(RightOf(t->NodeDisplayRect(t->Find("B"), NoColumn, true, false)) + 5, rowY(t, "B")); },
       {hiOnItem, hiOnItemRight}},
      {"the button cell, left of the glyph", "A", [&](TInputTree* t) { return QPoint(1, rowY(t, "A")); },
       {hiOnItem, hiOnItemButton}},
      {"the button glyph", "A", [&](TInputTree* t) { return QPoint(indent - t->ExpandButtonSize() + 2, rowY(t, "A")); },
       {hiOnItem, hiOnItemButton, hiOnItemButtonExact}},
      {"the indentation of a leaf: the row only", "A1", [&](TInputTree* t) { return QPoint(indent + 5, rowY(t, "A1")); },
       {hiOnItem}},
      {"left of the client area", nullptr, [&](TInputTree* t) { return QPoint(-1, rowY(t, "A")); }, {hiToLeft}},
      {"right of the client area", nullptr, [&](TInputTree* t) { return QPoint(static_cast<int>(std::max<std::int64_t>(t->ClientWidth(), t->HorzRange())) + 1, rowY(t, "A")); }, {hiToRight}},
      {"below the client area", nullptr, [&](TInputTree* t) { return QPoint(10, t->ClientHeight() + 1); }, {hiBelow}},
      {"below the last row", nullptr, [&](TInputTree* t) { return QPoint(10, BottomOf(RowOf(t, "B")) + 3); }, {hiNowhere}},
      {"the check box", "B", [&](TInputTree* t) { return QPoint(indent + margin + 3, rowY(t, "B")); },
       {hiOnItem, hiOnItemCheckbox},
       [](TInputTree* t) {
         AddOption(t, toCheckSupport);
         t->SetNodeCheckType(t->Find("B"), ctCheckBox);
       }},
      {"the top two pixels with node height resizing", "B", [&](TInputTree* t) { return QPoint(200, RowOf(t, "B").top() + 1); },
       {hiOnItem, hiUpperSplitter, hiOnItemRight}, [](TInputTree* t) { AddOption(t, toNodeHeightResize); }},
      {"the bottom three pixels with node height resizing", "B", [&](TInputTree* t) { return QPoint(200, BottomOf(RowOf(t, "B")) - 3); },
       {hiOnItem, hiLowerSplitter, hiOnItemRight}, [](TInputTree* t) { AddOption(t, toNodeHeightResize); }},
      {"the normal image", "B", [&](TInputTree* t) { return QPoint(indent + margin + 3, rowY(t, "B")); },
       {hiOnItem, hiOnNormalIcon},
       [](TInputTree* t) {
         t->SetImages(&images);
         t->OnGetImageIndex = [](TBaseLumivexTree*, PLumivexNode, TVTImageKind kind, TColumnIndex, bool&, std::int32_t& i) {
           if (kind == ikNormal || kind == ikSelected) i = 0;
         };
       }},
      {"the state image before the normal image", "B", [&](TInputTree* t) { return QPoint(indent + margin + 3, rowY(t, "B")); },
       {hiOnItem, hiOnStateIcon},
       [](TInputTree* t) {
         t->SetImages(&images);
         t->SetStateImages(&images);
         t->OnGetImageIndex = [](TBaseLumivexTree*, PLumivexNode, TVTImageKind, TColumnIndex, bool&, std::int32_t& i) { i = 0; };
       }},
      {"left of right-aligned text", "B", [&](TInputTree* t) { return QPoint(indent + margin + 3, rowY(t, "B")); },
       {hiOnItem, hiOnItemLeft}, [](TInputTree* t) { t->SetAlignment(taRightJustify); }},
  };
  // Each case gets a fresh tree, so options and images that one Setup turns on do not leak into
  // the next case.
  for (const HitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tree = Shown("A(A1),B");
    if (c.Setup) c.Setup(tree.get());
    const QPoint p = c.Point(tree.get());
    THitInfo hi;
    tree->GetHitInfoAt(p.x(), p.y(), true, hi);
    EXPECT_EQ(hi.HitPositions.Bits(), c.Expected.Bits());
    EXPECT_EQ(hi.HitNode, c.Node ? tree->Find(QString::fromLatin1(c.Node)) : nullptr);
  }
}

TEST(HitTest, HeaderAreaAndColumns) {
  // Two columns of 100 pixels span x 0..199, so x 150 falls in column 1 and x 250 lies right of
  // both.
  auto tree = Shown("A,B");
  TVTHeader* header = tree->Header();
  for (int i = 0; i < 2; ++i) header->Columns()->AddColumn()->SetWidth(100);
  header->SetOptions(header->Options() + hoVisible);
  tree->ShowNow();
  THitInfo hi;
  // y 5 is inside the shown header, above the viewport.
  tree->GetHitInfoAt(50, 5, true, hi);
  EXPECT_EQ(hi.HitPositions.Bits(), THitPositions{hiAbove}.Bits()) << "in the header";

  const QRect b = RowOf(tree.get(), "B");
  tree->GetHitInfoAt(150, b.center().y(), true, hi);
  EXPECT_EQ(hi.HitNode, tree->Find("B"));
  EXPECT_EQ(hi.HitColumn, 1);
  // The hit point has the header height subtracted: client y minus header height gives the tree
  // coordinate.
  EXPECT_EQ(hi.HitPoint, QPoint(150, b.center().y() - header->Height())) << "tree coordinates";

  tree->GetHitInfoAt(250, b.center().y(), true, hi);
  EXPECT_EQ(hi.HitColumn, InvalidColumn) << "right of the last column";
  // Right of the last column counts as nowhere, with no node, even on B's row.
  EXPECT_EQ(hi.HitPositions.Bits(), THitPositions{hiNowhere}.Bits());
  EXPECT_EQ(hi.HitNode, nullptr);
}

// ---- clicks and selection ------------------------------------------------------------------------------------------------

struct ClickCase {
  const char* Name;
  std::vector<std::pair<const char*, Qt::KeyboardModifiers>> Clicks;
  const char* Selected;
  const char* Focused;
};

TEST(MouseSelection, ClicksWithShiftAndCtrl) {
  // Named once so the case table below stays short; ctrl | shift combines them.
  const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
  const std::vector<ClickCase> cases = {
      {"a click selects and focuses one node", {{"B", none}, {"D", none}}, "D", "D"},
      {"shift-click selects the range from the anchor", {{"B", none}, {"D", shift}}, "B,C,D", "D"},
      {"a shorter shift range shrinks the selection", {{"B", none}, {"E", shift}, {"C", shift}}, "B,C", "C"},
      {"ctrl-click adds, a second ctrl-click removes", {{"B", none}, {"D", ctrl}, {"B", ctrl}}, "D", "B"},
      {"ctrl+shift-click adds the range to the selection", {{"A", none}, {"C", ctrl}, {"E", ctrl | shift}}, "A,C,D,E", "E"},
      {"a plain click after a range keeps only the clicked node", {{"A", none}, {"C", shift}, {"E", none}}, "E", "E"},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tree = Shown("A,B,C,D,E");
    AddOption(tree.get(), toMultiSelect);
    // Clicks at each label centre in table order with the given modifiers; the first plain click
    // sets the anchor that the shift clicks extend from.
    for (const auto& [name, mods] : c.Clicks) QTest::mouseClick(tree->viewport(), Qt::LeftButton, mods, LabelOf(tree.get(), name));
    // SelectedNames is in tree order, so expected lists like "A,C,D,E" are written that way
    // whatever the click order.
    EXPECT_EQ(tree->SelectedNames(), QString::fromLatin1(c.Selected));
    EXPECT_EQ(tree->FocusedNode(), tree->Find(QString::fromLatin1(c.Focused)));
  }
}

// Without toMultiSelect, Shift and Ctrl do not extend the selection.
TEST(MouseSelection, WithoutMultiSelectModifiersDoNotExtend) {
  auto tree = Shown("A,B,C");
  int changes = 0;
  tree->OnChange = [&](TBaseLumivexTree*, PLumivexNode) { ++changes; };
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, LabelOf(tree.get(), "A"));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ShiftModifier, LabelOf(tree.get(), "C"));
  // The shift click clears A and selects nothing, though focus moves to C.
  EXPECT_EQ(tree->SelectedNames(), QStringLiteral("")) << "a shift-click clears and selects nothing";
  EXPECT_EQ(tree->FocusedNode(), tree->Find("C"));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, LabelOf(tree.get(), "B"));
  EXPECT_EQ(tree->SelectedNames(), QStringLiteral("B"));
  // At least the first click and the last selection change were reported; the exact count is left
  // open.
  EXPECT_GE(changes, 2);
}

TEST(MouseSelection, ClickOnSelectedRowsKeepsThemUntilReleaseAndADragTakesThemAll) {
  auto tree = Shown("A,B,C,D,E");
  AddOption(tree.get(), toMultiSelect);
  tree->OnDragAllowed = [](TBaseLumivexTree*, PLumivexNode, TColumnIndex, bool& allowed) { allowed = true; };
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, LabelOf(tree.get(), "B"));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ShiftModifier, LabelOf(tree.get(), "D"));
  ASSERT_EQ(tree->SelectedNames(), QStringLiteral("B,C,D"));

  // A press on a row that is already selected keeps the whole selection and marks tsClearPending,
  // so a drag starting here can take every selected row.
  QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, LabelOf(tree.get(), "C"));
  EXPECT_EQ(tree->SelectedNames(), QStringLiteral("B,C,D")) << "kept while the button is down";
  EXPECT_TRUE(tree->TreeStates().Contains(tsClearPending));
  // A release without a drag settles the pending clear: only the clicked node stays selected.
  QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, LabelOf(tree.get(), "C"));
  EXPECT_EQ(tree->SelectedNames(), QStringLiteral("C")) << "the release leaves the clicked node";
  EXPECT_EQ(tree->Drags, 0);

  // The anchor is now C, so Shift+click on E selects C,D,E.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ShiftModifier, LabelOf(tree.get(), "E"));
  const QPoint start = LabelOf(tree.get(), "D");
  QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, start);
  // A move of (2, 1) stays inside the start-drag distance.
  QTest::mouseMove(tree->viewport(), start + QPoint(2, 1));
  EXPECT_EQ(tree->Drags, 0) << "within the drag distance nothing starts";
  // Built by hand so the event reports the left button as held while no button changed; the x
  // offset of startDragDistance() + 3 passes the threshold.
  QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(QApplication::startDragDistance() + 3, 0)),
                   QPointF(tree->viewport()->mapToGlobal(start)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree->viewport(), &move);
  EXPECT_EQ(tree->Drags, 1);
  EXPECT_EQ(tree->DragSelection, QStringLiteral("C,D,E")) << "the drag takes every selected row";
}

TEST(MouseSelection, RubberBandSelectsTheTextsItCrosses) {
  auto tree = Shown("A,B,C,D,E", 300, 300);
  AddOption(tree.get(), toMultiSelect);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, LabelOf(tree.get(), "A"));
  // Ten pixels below the last row, so the press hits no node and starts a rubber band rather than
  // a click on a row.
  const int below = BottomOf(RowOf(tree.get(), "E")) + 10;
  // Presses at (150, below), moves in two steps and releases at (30, toY); the band spans x
  // 30..150 and y toY..below, crossing the texts of every row from toY down.
  auto drag = [&](Qt::KeyboardModifiers mods, int toY) {
    const QPoint from(150, below);
    QTest::mousePress(tree->viewport(), Qt::LeftButton, mods, from);
    EXPECT_TRUE(tree->TreeStates().Contains(tsDrawSelPending));
    // Two moves: the first starts the band, the second sets its final corner.
    for (QPoint p : {QPoint(100, toY + 20), QPoint(30, toY)}) {
      QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(tree->viewport()->mapToGlobal(p)), Qt::NoButton,
                       Qt::LeftButton, mods);
      QApplication::sendEvent(tree->viewport(), &move);
    }
    EXPECT_TRUE(tree->TreeStates().Contains(tsDrawSelecting));
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, mods, QPoint(30, toY));
    EXPECT_FALSE(tree->IsDrawSelecting());
  };
  // From below E up to C's centre: the band crosses C, D and E.
  drag(Qt::NoModifier, RowOf(tree.get(), "C").center().y());
  EXPECT_EQ(tree->SelectedNames(), QStringLiteral("C,D,E")) << "the press on no node cleared A";
  // From below E up to D's centre crosses D and E; with Ctrl they are toggled off, which leaves C.
  drag(Qt::ControlModifier, RowOf(tree.get(), "D").center().y());
  EXPECT_EQ(tree->SelectedNames(), QStringLiteral("C")) << "with Ctrl the band toggles what it crosses";
}

// ---- buttons, check boxes, double clicks --------------------------------------------------------------------------------

TEST(Mouse, ExpandButtonTogglesWithLeftAndOnlyWithRightClickSelectForRight) {
  auto tree = Shown("A(A1),B");
  PLumivexNode a = tree->Find("A");
  // x 9 lies in the button cell left of the 18-pixel indent; the row's client y is moved into the
  // viewport.
  const QPoint button = Vp(tree.get(), QPoint(9, RowOf(tree.get(), "A").center().y()));
  ASSERT_TRUE(tree->Expanded(a));
  // A left click on the button collapses A.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, button);
  EXPECT_FALSE(tree->Expanded(a));
  // Without toRightClickSelect a right click on the button leaves A collapsed.
  QTest::mouseClick(tree->viewport(), Qt::RightButton, Qt::NoModifier, button);
  EXPECT_FALSE(tree->Expanded(a)) << "the right button selects nothing by default";
  AddOption(tree.get(), toRightClickSelect);
  // With the option the right button reaches the button and expands A again.
  QTest::mouseClick(tree->viewport(), Qt::RightButton, Qt::NoModifier, button);
  EXPECT_TRUE(tree->Expanded(a));
}

TEST(Mouse, CheckBoxCompletesOnReleaseInTheSameRow) {
  auto tree = Shown("A,B");
  AddOption(tree.get(), toCheckSupport);
  PLumivexNode a = tree->Find("A");
  tree->SetNodeCheckType(a, ctCheckBox);
  int checked = 0;
  // Counts completed check changes only.
  tree->OnChecked = [&](TBaseLumivexTree*, PLumivexNode) { ++checked; };
  const int y = RowOf(tree.get(), "A").center().y();
  // x 25 = 18 + 4 + 3, the same check-box point as in the hit tests, moved into the viewport.
  const QPoint box = Vp(tree.get(), QPoint(18 + 4 + 3, y));
  QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box);
  // A press only shows the box pressed and remembers the node in CheckNode; the state changes on
  // release.
  EXPECT_EQ(a->CheckState, csUncheckedPressed) << "shown pressed";
  EXPECT_EQ(tree->CheckNode(), a);
  // A release at x 250 on the same row, outside the box, still completes the click.
  QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, Vp(tree.get(), QPoint(250, y)));
  EXPECT_EQ(a->CheckState, csCheckedNormal) << "released in the same row, outside the box";
  EXPECT_EQ(checked, 1);

  // A second press starts the same way, now from the checked state.
  QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box);
  QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, LabelOf(tree.get(), "B"));
  // A release on another row drops the pending click: the state falls back to its normal,
  // unpressed look, OnChecked is not fired and CheckNode is cleared.
  EXPECT_EQ(a->CheckState, csCheckedNormal) << "released on another row: abandoned, normal look back";
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(tree->CheckNode(), nullptr);
}

TEST(Mouse, DoubleClickFiresAndTogglesWithToggleOnDblClick) {
  // Shown cleared the misc options, so toggling on double click starts off here.
  auto tree = Shown("A(A1),B");
  PLumivexNode a = tree->Find("A");
  int dbl = 0;
  tree->OnNodeDblClick = [&](TBaseLumivexTree*, const THitInfo& hi) {
    ++dbl;
    EXPECT_EQ(hi.HitNode, a);
  };
  DoubleClick(tree.get(), LabelOf(tree.get(), "A"));
  EXPECT_EQ(dbl, 1);
  // Without toToggleOnDblClick the double click fires the event but leaves A expanded.
  EXPECT_TRUE(tree->Expanded(a));
  AddOption(tree.get(), toToggleOnDblClick);
  DoubleClick(tree.get(), LabelOf(tree.get(), "A"));
  // With the option the same double click collapses A.
  EXPECT_FALSE(tree->Expanded(a));
  EXPECT_FALSE(tree->TreeStates().Contains(tsLeftButtonDown));
}

TEST(Mouse, UpperRowEdgeResizesThePreviousRowInAFixedColumnOnly) {
  auto tree = Shown("A,B,C");
  AddOption(tree.get(), toNodeHeightResize);
  const QRect b = RowOf(tree.get(), "B");
  // One pixel below B's top is in its upper splitter zone, which belongs to the row above, A.
  QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, Vp(tree.get(), QPoint(200, b.top() + 1)));
  EXPECT_FALSE(tree->TreeStates().Contains(tsNodeHeightTrackPending)) << "without columns no row can be resized";
  QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, Vp(tree.get(), QPoint(200, b.top() + 1)));

  // A fixed column of 250 pixels puts x 200 inside it; with it the same press arms height
  // tracking.
  TLumivexTreeColumn* fixed = tree->Header()->Columns()->AddColumn();
  fixed->SetWidth(250);
  fixed->SetOptions(fixed->Options() + coFixed);
  tree->ShowNow();
  const QRect a = RowOf(tree.get(), "A");
  QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, Vp(tree.get(), QPoint(200, b.top() + 1)));
  EXPECT_TRUE(tree->TreeStates().Contains(tsNodeHeightTrackPending));
  // The first move, two pixels further, starts tracking; the second puts the edge 40 pixels below
  // A's top.
  for (int y : {b.top() + 3, a.top() + 40}) {
    QMouseEvent move(QEvent::MouseMove, QPointF(Vp(tree.get(), QPoint(200, y))), QPointF(), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &move);
  }
  QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, Vp(tree.get(), QPoint(200, a.top() + 40)));
  // Dragging the edge to a.top() + 40 gives A a height of 40; B keeps 25.
  EXPECT_EQ(tree->Find("A")->NodeHeight, 40) << "the row above the edge";
  EXPECT_EQ(tree->Find("B")->NodeHeight, 25);
  EXPECT_FALSE(tree->TreeStates().Contains(tsNodeHeightTracking));
}

TEST(Mouse, FreeingTheRowBeingResizedEndsTheTracking) {
  auto tree = Shown("A,B,C");
  AddOption(tree.get(), toNodeHeightResize);
  TLumivexTreeColumn* fixed = tree->Header()->Columns()->AddColumn();
  fixed->SetWidth(250);
  fixed->SetOptions(fixed->Options() + coFixed);
  tree->ShowNow();
  std::vector<PLumivexNode> tracked;
  // Records each node the tree reports while its height is tracked.
  tree->OnNodeHeightTracking = [&](TBaseLumivexTree*, PLumivexNode node, TColumnIndex, TShiftState, QPoint&, QPoint,
                                   bool&) { tracked.push_back(node); };
  const QRect b = RowOf(tree.get(), "B");
  auto move = [&](int y) {
    QMouseEvent e(QEvent::MouseMove, QPointF(Vp(tree.get(), QPoint(200, y))), QPointF(), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &e);
  };
  QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, Vp(tree.get(), QPoint(200, b.top() + 1)));
  move(b.top() + 3);
  PLumivexNode a = tree->Find("A");
  // The first move tracks A, the row above B's upper edge.
  ASSERT_EQ(tracked, std::vector<PLumivexNode>{a});
  // Frees the row while it is being tracked.
  tree->RemoveNode(a);
  move(b.top() + 10);  // the freed row must not reach the handler nor take a new height
  EXPECT_EQ(tracked.size(), 1u);
  EXPECT_FALSE(tree->TreeStates().Contains(tsNodeHeightTracking));
  QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, Vp(tree.get(), QPoint(200, b.top() + 10)));
}

// With toAlwaysSelectNode a selection that gets hidden moves up to a shown ancestor.
TEST(MouseSelection, AlwaysSelectNodeMovesAHiddenSelectionToTheParent) {
  auto tree = Shown("A(A1),B");
  AddOption(tree.get(), toAlwaysSelectNode);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, LabelOf(tree.get(), "A1"));
  ASSERT_EQ(tree->SelectedNames(), QStringLiteral("A1"));
  // Collapsing A hides the selected A1, so A takes the selection.
  tree->SetExpanded(tree->Find("A"), false);
  EXPECT_EQ(tree->SelectedNames(), QStringLiteral("A"));
}

// ---- hot tracking, wheel ---------------------------------------------------------------------------------------------------

TEST(Mouse, HotTrackingFollowsTheTextAndEndsWhenTheMouseLeaves) {
  auto tree = Shown("A,B");
  std::vector<std::pair<PLumivexNode, PLumivexNode>> changes;
  // Records every (old, new) hot node pair in order.
  tree->OnHotChange = [&](TBaseLumivexTree*, PLumivexNode o, PLumivexNode n) { changes.emplace_back(o, n); };
  PLumivexNode a = tree->Find("A"), b = tree->Find("B");
  QTest::mouseMove(tree->viewport(), LabelOf(tree.get(), "A"));
  EXPECT_EQ(tree->HotNode(), a);
  QTest::mouseMove(tree->viewport(), LabelOf(tree.get(), "B"));
  EXPECT_EQ(tree->HotNode(), b);
  // x 250 on B's row is right of its text; without full-row selection that is no hot node.
  QTest::mouseMove(tree->viewport(), Vp(tree.get(), QPoint(250, RowOf(tree.get(), "B").center().y())));
  EXPECT_EQ(tree->HotNode(), nullptr) << "right of the text is not hot without full-row selection";
  QTest::mouseMove(tree->viewport(), LabelOf(tree.get(), "A"));
  // Sent to the tree widget itself, not to its viewport.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(tree.get(), &leave);
  EXPECT_EQ(tree->HotNode(), nullptr);
  // Five changes in order: null to A, A to B, B to null (right of the text), null to A, A to null
  // on leaving; the last is checked below.
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_EQ(changes[0], std::make_pair(PLumivexNode(nullptr), a));
  EXPECT_EQ(changes[1], std::make_pair(a, b));
  EXPECT_EQ(changes[4], std::make_pair(a, PLumivexNode(nullptr)));
}

// The context-menu key as X11 reports it (a keyboard context-menu event at the widget's middle, before the
// key press) and Shift+F10 (a key press alone) take the key's path: the focused node's menu. Only a tree
// whose nodes have none opens its own menu; a menu opened from the keyboard does not keep the next
// right-click from opening one.
TEST(Mouse, TheKeyboardsContextMenuIsTheFocusedNodesMenu) {
  // Both rounds run on a fresh tree: one whose handler supplies a node menu and one whose handler
  // supplies none.
  for (const bool nodeMenus : {true, false}) {
    SCOPED_TRACE(nodeMenus ? "nodes with a menu" : "nodes without one");
    auto tree = Shown("A,B,C");
    QMenu own, nodeMenu;
    own.addAction(QStringLiteral("own"));
    nodeMenu.addAction(QStringLiteral("node"));
    // The tree's own menu, opened when the handler leaves menu unset.
    tree->PopupMenu = &own;
    std::vector<PLumivexNode> asked;
    // Records each node asked for a menu and stops the search at that node (askParent false); the
    // node menu is offered only in the first round.
    tree->OnGetPopupMenu = [&](TBaseLumivexTree*, PLumivexNode node, TColumnIndex, const QPoint&, bool& askParent,
                               QMenu*& menu) {
      asked.push_back(node);
      askParent = false;
      if (nodeMenus) menu = &nodeMenu;
    };
    // Active window, keyboard focus and focused node C, so both keyboard paths below ask C for its
    // menu.
    tree->activateWindow();
    tree->setFocus();
    tree->SetFocusedNode(tree->Find(QStringLiteral("C")));
    const auto popup = [] { return QApplication::activePopupWidget(); };
    // Closes whatever popup is open and processes events, so the next step starts with no menu
    // shown.
    const auto close = [&] {
      if (QWidget* shown = popup()) shown->close();
      QCoreApplication::processEvents();
    };
    // The node's menu when nodes have one, otherwise the tree's own.
    const QMenu* expected = nodeMenus ? &nodeMenu : &own;

    const QPoint middle = tree->rect().center();
    // A keyboard-reason event at the widget's middle, sent to the tree rather than to the
    // viewport.
    QContextMenuEvent fromKey(QContextMenuEvent::Keyboard, middle, tree->mapToGlobal(middle));
    QCoreApplication::sendEvent(tree.get(), &fromKey);
    EXPECT_EQ(popup(), expected) << "Menu key";
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), tree->Find(QStringLiteral("C")));
    if (nodeMenus) {
      // C's row moved from client to viewport coordinates and then to the screen, where the menu's
      // position is compared.
      const QRect row = RowOf(tree.get(), "C").translated(0, -tree->HeaderHeightShown());
      const QRect rowOnScreen(tree->viewport()->mapToGlobal(row.topLeft()), row.size());
      EXPECT_TRUE(rowOnScreen.contains(nodeMenu.pos())) << "at the focused row";
    }
    close();

    // Cleared so the Shift+F10 check below sees exactly the nodes asked by that key.
    asked.clear();
    QTest::keyClick(tree.get(), Qt::Key_F10, Qt::ShiftModifier);  // no context-menu event follows
    EXPECT_EQ(popup(), expected) << "Shift+F10 opens the same menu as the Menu key";
    // Exactly one query, for C.
    EXPECT_EQ(asked, std::vector<PLumivexNode>{tree->Find(QStringLiteral("C"))}) << "Shift+F10";
    close();

    const QPoint onA = LabelOf(tree.get(), "A");
    // A mouse-reason event at A's label, sent to the viewport.
    QContextMenuEvent fromMouse(QContextMenuEvent::Mouse, onA, tree->viewport()->mapToGlobal(onA));
    QCoreApplication::sendEvent(tree->viewport(), &fromMouse);
    EXPECT_EQ(popup(), &own) << "a right-click opens the tree's own menu";
    close();
  }
}

TEST(Mouse, WheelScrollsLinesPagesOrSideways) {
  struct Case {
    const char* Name;
    Qt::KeyboardModifiers Mods;
    // 0x7fffffff is a marker for one client height, which depends on the tree's size and is
    // checked by computing it.
    int ExpectedDy;  // of VertOffset, pixels; 0: a horizontal scroll is expected
  };
  // One notch with three wheel lines of 25-pixel rows: 3 * 25 = 75 pixels, so VertOffset becomes
  // -75.
  for (const Case& c : {Case{"a notch scrolls wheel lines times the node height", Qt::NoModifier, -3 * 25},
                        Case{"with Ctrl one client height", Qt::ControlModifier, 0x7fffffff},
                        Case{"with Shift sideways", Qt::ShiftModifier, 0}}) {
    SCOPED_TRACE(c.Name);
    std::string rows;
    // Builds "R0,R1,...,R39": 40 rows of 25 pixels, 1000 pixels in all, far taller than the
    // 200-pixel tree.
    for (int i = 0; i < 40; ++i) rows += (i ? ",R" : "R") + std::to_string(i);
    auto tree = Shown(rows, 200, 200);
    // Three columns of 150 pixels, 450 in all, are wider than the tree, so a horizontal scroll is
    // possible.
    for (int i = 0; i < 3; ++i) tree->Header()->Columns()->AddColumn()->SetWidth(150);
    tree->ShowNow();
    // Sets the wheel lines for the whole application, so the -75 of the first case does not depend
    // on the platform default.
    QApplication::setWheelScrollLines(3);
    // An angle delta of -120 is one notch downwards; the pixel delta is empty.
    QWheelEvent wheel(QPointF(50, 50), QPointF(tree->viewport()->mapToGlobal(QPoint(50, 50))), QPoint(), QPoint(0, -120),
                      Qt::NoButton, c.Mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(tree->viewport(), &wheel);
    // Shift: the view moves sideways, HorzOffset goes below zero and VertOffset stays at 0.
    if (c.ExpectedDy == 0) {
      EXPECT_EQ(tree->VertOffset(), 0);
      EXPECT_LT(tree->HorzOffset(), 0);
    } else if (c.ExpectedDy == 0x7fffffff) {
      // Ctrl: the view moves down by exactly one client height.
      EXPECT_EQ(tree->VertOffset(), -tree->ClientHeight());
    } else {
      EXPECT_EQ(tree->VertOffset(), c.ExpectedDy);
    }
  }
}

}  // namespace
}  // namespace lumivex
