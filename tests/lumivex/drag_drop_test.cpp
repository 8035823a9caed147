// Row drag and drop within the tree: drop modes (above, on, below, nowhere) and the drop mark state, the drop
// and its events, leaving, delayed expansion of the drop target, auto-scrolling and the end of a drag.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "shared/wait_for.h"
#include "support/string_tree_fixture.h"

namespace lumivex {
namespace {

using test::TTextTree;

// The tree is shown so that rows have display rectangles for the pointer positions.
std::unique_ptr<TTextTree> Shown(const std::string& text, int w = 300, int h = 200) {
  auto tree = TTextTree::Make(w, h);
  tree->Build(text);
  tree->ShowNow();
  return tree;
}

// NoColumn with text-only false yields the whole row's rectangle, not just the text.
QRect RowOf(TTextTree* tree, const char* name) {
  return tree->NodeDisplayRect(tree->Find(QString::fromLatin1(name)), NoColumn, false, false);
}

// Drag messages at client positions (no header in these fixtures: client = viewport).
void Enter(TTextTree* tree, QMimeData* data, QPoint p) {
  // Each helper sends a move-action drag event with the left button held, straight to the
  // viewport.
  QDragEnterEvent e(p, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree->viewport(), &e);
}
bool Move(TTextTree* tree, QMimeData* data, QPoint p) {
  QDragMoveEvent e(p, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree->viewport(), &e);
  // The return value is the tree's answer to the move; the OnDragOver accept flag decides it, as
  // the refusal test shows.
  return e.isAccepted();
}
void Drop(TTextTree* tree, QMimeData* data, QPoint p) {
  // QDropEvent takes its position as QPointF.
  QDropEvent e(QPointF(p), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree->viewport(), &e);
}
void Leave(TTextTree* tree) {
  QDragLeaveEvent e;
  QApplication::sendEvent(tree->viewport(), &e);
}

TEST(DragDrop, DropModeFollowsThePointer) {
  struct Case {
    const char* Name;
    std::function<QPoint(TTextTree*)> Point;
    const char* Node;
    TDropMode Mode;
    // DropMark defaults to true; only the last case turns the drop mark off.
    bool DropMark = true;
  };
  const std::vector<Case> cases = {
      {"upper half, right of the text", [](TTextTree* t) { return QPoint(250, RowOf(t, "B").top() + 3); }, "B", dmAbove},
      {"lower half", [](TTextTree* t) { return QPoint(250, BottomOf(RowOf(t, "B")) - 3); }, "B", dmBelow},
      {"on the middle line counts as below",
       [](TTextTree* t) { return QPoint(250, (RowOf(t, "B").top() + BottomOf(RowOf(t, "B"))) / 2); }, "B", dmBelow},
      {"one pixel above the middle line",
       [](TTextTree* t) { return QPoint(250, (RowOf(t, "B").top() + BottomOf(RowOf(t, "B"))) / 2 - 1); }, "B", dmAbove},
      {"on the text", [](TTextTree* t) { return t->NodeDisplayRect(t->Find("B"), NoColumn, true, false).center(); }, "B",
       dmOnNode},
      {"below the last row", [](TTextTree* t) { return QPoint(250, BottomOf(RowOf(t, "C")) + 5); }, nullptr, dmNowhere},
      {"without the drop mark every row point is on the node",
       [](TTextTree* t) { return QPoint(250, RowOf(t, "B").top() + 3); }, "B", dmOnNode, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tree = Shown("A,B,C");
    // The drop mark option is removed before the drag enters, so the mode is chosen without it
    // from the start.
    if (!c.DropMark) tree->TreeOptions()->SetPaintOptions(tree->PaintOptions() - toShowDropmark);
    TLumivexDragData data(tree.get());
    // Entering over row A first means the move under test changes the target, not just starts it.
    Enter(tree.get(), &data, QPoint(250, RowOf(tree.get(), "A").center().y()));
    EXPECT_TRUE(tree->TreeStates().Contains(tsDragging));
    Move(tree.get(), &data, c.Point(tree.get()));
    // A null node name stands for no target, as below the last row.
    EXPECT_EQ(tree->DropNode(), c.Node ? tree->Find(QString::fromLatin1(c.Node)) : nullptr);
    EXPECT_EQ(tree->DropMode(), c.Mode);
  }
}

TEST(DragDrop, DropReportsTwiceWithTheLastTargetAndClearsIt) {
  auto tree = Shown("A,B,C");
  TLumivexDragData data(tree.get());
  // Each drag message is reported twice: once during tracking, once for the answer that decides
  // acceptance.
  int overs = 0;
  tree->OnDragOver = [&](TBaseLumivexTree*, QObject* source, TShiftState, TDragState state, const QPoint&, TDropMode mode,
                         bool& accept) {
    ++overs;
    // On a leave report the source is not checked.
    if (state != dsDragLeave) {
      EXPECT_EQ(source, tree.get()) << "the source tree travels with the data";
    }
    // Refusing dmNowhere is what makes a Move below the last row return false.
    accept = mode != dmNowhere;
  };
  std::vector<std::pair<PLumivexNode, TDropMode>> drops;
  tree->OnDragDrop = [&](TBaseLumivexTree* t, QObject*, TShiftState, const QPoint&, TDropMode mode) {
    drops.emplace_back(static_cast<TTextTree*>(t)->DropNode(), mode);
  };
  Enter(tree.get(), &data, QPoint(250, RowOf(tree.get(), "A").top() + 2));
  EXPECT_EQ(overs, 2) << "once while tracking, once for the answer";
  EXPECT_TRUE(Move(tree.get(), &data, QPoint(250, BottomOf(RowOf(tree.get(), "C")) - 2)));
  EXPECT_EQ(overs, 4);
  EXPECT_FALSE(Move(tree.get(), &data, QPoint(250, BottomOf(RowOf(tree.get(), "C")) + 10))) << "dmNowhere is refused";
  // Moving back onto row C makes the target acceptable again before the drop.
  EXPECT_TRUE(Move(tree.get(), &data, QPoint(250, BottomOf(RowOf(tree.get(), "C")) - 2)));
  // A single drop fires OnDragDrop twice. Both calls see C as the target with dmBelow, and the
  // target is cleared afterwards.
  Drop(tree.get(), &data, QPoint(250, BottomOf(RowOf(tree.get(), "C")) - 2));
  ASSERT_EQ(drops.size(), 2u);
  for (const auto& d : drops) {
    EXPECT_EQ(d.first, tree->Find("C"));
    EXPECT_EQ(d.second, dmBelow);
  }
  EXPECT_EQ(tree->DropNode(), nullptr);
}

TEST(DragDrop, LeavingClearsTheTargetAndADropElsewhereFiresNothing) {
  auto tree = Shown("A,B,C");
  TLumivexDragData data(tree.get());
  int drops = 0;
  tree->OnDragDrop = [&](TBaseLumivexTree*, QObject*, TShiftState, const QPoint&, TDropMode) { ++drops; };
  // Entering alone already sets B as the target.
  Enter(tree.get(), &data, QPoint(250, RowOf(tree.get(), "B").top() + 2));
  ASSERT_EQ(tree->DropNode(), tree->Find("B"));
  // Leaving clears the target, ends the dragging state with tsDragFinished, and fires no drop.
  Leave(tree.get());
  EXPECT_EQ(tree->DropNode(), nullptr);
  EXPECT_TRUE(tree->TreeStates().Contains(tsDragFinished));
  EXPECT_FALSE(tree->TreeStates().Contains(tsDragging));
  EXPECT_EQ(drops, 0);
}

TEST(DragDrop, HoveringOverACollapsedParentExpandsItOnce) {
  auto tree = Shown("A,B(B1,B2),C");
  // A 30 ms delay keeps the wait short; the node is collapsed before the drag so there is
  // something to expand.
  tree->AutoExpandDelay = 30;
  PLumivexNode b = tree->Find("B");
  tree->SetExpanded(b, false);
  TLumivexDragData data(tree.get());
  Enter(tree.get(), &data, QPoint(250, RowOf(tree.get(), "A").center().y()));
  Move(tree.get(), &data, QPoint(250, RowOf(tree.get(), "B").top() + 2));
  Move(tree.get(), &data, QPoint(250, BottomOf(RowOf(tree.get(), "B")) - 2));  // only the mode changes
  // Right after the moves the node is still collapsed; the expansion comes from the delayed timer.
  EXPECT_FALSE(tree->Expanded(b));
  ASSERT_TRUE_WITHIN(tree->Expanded(b), 2000);
  // Collapsing again and waiting past the delay shows the timer does not fire a second time.
  tree->SetExpanded(b, false);
  QTest::qWait(100);
  EXPECT_FALSE(tree->Expanded(b)) << "the timer stopped after expanding";
  // Hovering over a target that is already expanded must leave it expanded.
  tree->SetExpanded(b, true);
  Move(tree.get(), &data, QPoint(250, RowOf(tree.get(), "A").center().y()));
  Move(tree.get(), &data, QPoint(250, RowOf(tree.get(), "B").center().y()));
  QTest::qWait(100);
  EXPECT_TRUE(tree->Expanded(b)) << "an expanded target is not collapsed";
}

TEST(DragDrop, NearTheBottomEdgeTheDragScrolls) {
  std::string rows;
  // Forty rows overflow the 200-pixel tree, so there is room to scroll down.
  for (int i = 0; i < 40; ++i) rows += (i ? ",R" : "R") + std::to_string(i);
  auto tree = Shown(rows, 300, 200);
  tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() + toAutoScroll);
  // With no delay, the first move near the edge scrolls at once by one step.
  tree->AutoScrollDelay = 0;
  // One step is the vertical increment, but never more than the client height.
  const int step = std::min<int>(tree->ClientHeight(), tree->ScrollBarOptions()->VerticalIncrement);
  TLumivexDragData data(tree.get());
  Enter(tree.get(), &data, QPoint(100, 50));
  Move(tree.get(), &data, QPoint(100, tree->ClientHeight() - 3));
  // A negative vertical offset means the content has moved up, that is, the tree scrolled down.
  EXPECT_EQ(tree->VertOffset(), -step);
  EXPECT_TRUE(tree->TreeStates().Contains(tsScrollPending) || tree->TreeStates().Contains(tsScrolling))
      << "the timer-driven scrolling has started too";
  Move(tree.get(), &data, QPoint(100, tree->ClientHeight() - 3));
  EXPECT_EQ(tree->VertOffset(), -2 * step);
  Move(tree.get(), &data, QPoint(100, 100));
  EXPECT_FALSE(tree->TreeStates().Contains(tsScrollPending) || tree->TreeStates().Contains(tsScrolling))
      << "away from the edge the scrolling stops";
  // An offset far past the end is clamped to the bottom, and that clamped value is what later
  // moves are compared to.
  tree->SetVertOffset(-1000000);
  const int bottom = tree->VertOffset();
  Move(tree.get(), &data, QPoint(100, tree->ClientHeight() - 3));
  EXPECT_EQ(tree->VertOffset(), bottom) << "at the bottom end nothing scrolls";
  // Leaving ends the drag so no scroll timer stays active after the test.
  Leave(tree.get());
}

TEST(DragDrop, HandlerExceptionsStayInsideTheDrag) {
  auto tree = Shown("A,B");
  TLumivexDragData data(tree.get());
  tree->OnDragOver = [](TBaseLumivexTree*, QObject*, TShiftState, TDragState, const QPoint&, TDropMode, bool&) {
    throw std::runtime_error("handler failed");
  };
  // Called directly, TrackDragOver turns the handler's exception into this return value instead of
  // letting it escape.
  EXPECT_EQ(tree->TrackDragOver(&data, Qt::NoModifier, tree->viewport()->mapToGlobal(QPoint(10, 10)), dsDragMove),
            0x8000FFFFu);
  // Through the event path the exception does not escape either, and the target is still set to
  // row A.
  EXPECT_NO_THROW(Move(tree.get(), &data, QPoint(250, 10)));
  EXPECT_EQ(tree->DropNode(), tree->Find("A")) << "the drag goes on";
}

TEST(DragDrop, FinishingADragReleasesTheButtonTheTreeStillHolds) {
  auto tree = Shown("A,B");
  int ups = 0;
  tree->OnMouseUp = [&](QObject*, Qt::MouseButton button, TShiftState, std::int32_t, std::int32_t) {
    ++ups;
    EXPECT_EQ(button, Qt::LeftButton);
  };
  // The press leaves tsLeftButtonDown set; FinishDrag must release it with one OnMouseUp for the
  // left button.
  QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(250, 5));
  ASSERT_TRUE(tree->TreeStates().Contains(tsLeftButtonDown));
  TLumivexDragData data(tree.get());
  Enter(tree.get(), &data, QPoint(250, 5));
  tree->FinishDrag();
  EXPECT_EQ(ups, 1);
  EXPECT_FALSE(tree->TreeStates().Contains(tsLeftButtonDown));
  EXPECT_FALSE(tree->TreeStates().Contains(tsDragging));
  // A second FinishDrag, with no drag active, sends no further mouse-up.
  tree->FinishDrag();
  EXPECT_EQ(ups, 1) << "without a drag nothing is released";
}

TEST(DragDrop, TheFirstReportOfADragMessageCarriesTheButtonsHeld) {
  auto tree = Shown("A,B");
  std::vector<TShiftState> shifts;
  tree->OnDragOver = [&](TBaseLumivexTree*, QObject*, TShiftState shift, TDragState, const QPoint&, TDropMode,
                         bool&) { shifts.push_back(shift); };
  TLumivexDragData data(tree.get());
  // The button states are set directly, with no real press, so the test controls which buttons the
  // tree thinks are held.
  tree->ChangeStates({tsLeftButtonDown, tsRightButtonDown}, {});
  Enter(tree.get(), &data, QPoint(250, 5));
  ASSERT_EQ(shifts.size(), 2u);
  EXPECT_EQ(shifts[0], TShiftState(ssLeft) | ssRight) << "tracking reports the buttons the tree holds";
  EXPECT_EQ(shifts[1], TShiftState()) << "the answer that counts sees the keys only";
  // Switching to the middle button with Shift shows that the tracking report adds held buttons to
  // the modifiers of the event.
  tree->ChangeStates({tsMiddleButtonDown}, {tsLeftButtonDown, tsRightButtonDown});
  shifts.clear();
  QDragMoveEvent move(QPoint(250, 6), Qt::MoveAction, &data, Qt::MiddleButton, Qt::ShiftModifier);
  QApplication::sendEvent(tree->viewport(), &move);
  ASSERT_EQ(shifts.size(), 2u);
  EXPECT_EQ(shifts[0], TShiftState(ssMiddle) | Qt::ShiftModifier);
  EXPECT_EQ(shifts[1], TShiftState(Qt::ShiftModifier));
  // The middle-button state is cleared so the tree does not end the test holding a button.
  tree->ChangeStates({}, {tsMiddleButtonDown});
}

// A drag of the tree: the start asks for a drag object, which becomes the source the drag carries; the end is
// reported with the target (none here: the offscreen platform ends every drag at once, as a cancel) and then
// finishes the tree's drag state.
TEST(DragDrop, StartAndEndOfADragAreReported) {
  auto tree = Shown("A,B");
  // The token stands in for the application's own drag object, and only its address is compared.
  QObject token;
  int starts = 0;
  tree->OnStartDrag = [&](QObject* sender, QObject*& dragObject) {
    ++starts;
    EXPECT_EQ(sender, tree.get());
    EXPECT_EQ(dragObject, nullptr) << "no drag object until the handler gives one";
    dragObject = &token;
  };
  // The drag passes over the tree itself while it runs.
  tree->OnDragOver = [&](TBaseLumivexTree*, QObject* source, TShiftState, TDragState, const QPoint&, TDropMode,
                         bool& accept) {
    EXPECT_EQ(source, &token);
    accept = true;
  };
  int ends = 0, ups = 0;
  tree->OnEndDrag = [&](QObject* sender, QObject* target, std::int32_t, std::int32_t) {
    ++ends;
    EXPECT_EQ(sender, tree.get());
    EXPECT_EQ(target, nullptr) << "a cancelled drag has no target";
    EXPECT_TRUE(tree->TreeStates().Contains(tsUserDragObject)) << "the application's drag object was recorded";
    EXPECT_TRUE(tree->TreeStates().Contains(tsDragging)) << "the end is reported before the drag state is finished";
  };
  tree->OnMouseUp = [&](QObject*, Qt::MouseButton, TShiftState, std::int32_t, std::int32_t) { ++ups; };
  // A held left button gives FinishDrag a button to release, which the ups count checks.
  tree->ChangeStates({tsLeftButtonDown}, {});
  // The entering data carries the token as source, matching what OnDragOver expects during the
  // drag.
  TLumivexDragData over(&token);
  Enter(tree.get(), &over, QPoint(250, 5));
  // DoDragging runs the whole drag before it returns, so all counts can be checked right after it.
  tree->DoDragging(QPoint(250, 5));
  EXPECT_EQ(starts, 1);
  // The drag object is found as a child of the viewport after the drag has ended.
  auto* drag = tree->viewport()->findChild<QDrag*>();
  ASSERT_NE(drag, nullptr);
  auto* data = dynamic_cast<TLumivexDragData*>(drag->mimeData());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Source(), &token) << "the application's drag object is the source the drag carries";
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(ups, 1) << "finishing the drag released the button the tree held";
  const TLumivexTreeStates states = tree->TreeStates();
  // After the drag, the user-object, dragging and button states are all cleared.
  EXPECT_FALSE(states.Contains(tsUserDragObject) || states.Contains(tsDragging) || states.Contains(tsLeftButtonDown));
}

TEST(DragDrop, ADragWithoutAnObjectOfTheApplicationCarriesTheTree) {
  auto tree = Shown("A,B");
  // The flag starts true so the check fails if OnEndDrag never runs.
  bool userObject = true;
  tree->OnEndDrag = [&](QObject*, QObject*, std::int32_t, std::int32_t) {
    userObject = tree->TreeStates().Contains(tsUserDragObject);
  };
  // No OnStartDrag handler is set, so no application object is recorded and the tree itself
  // becomes the drag's source.
  tree->DoDragging(QPoint(250, 5));
  EXPECT_FALSE(userObject);
  auto* drag = tree->viewport()->findChild<QDrag*>();
  ASSERT_NE(drag, nullptr);
  auto* data = dynamic_cast<TLumivexDragData*>(drag->mimeData());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Source(), tree.get());
}
}  // namespace
}  // namespace lumivex
