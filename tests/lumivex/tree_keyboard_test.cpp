// Keyboard input of the tree: focus moves and selection by every key of the navigation table, expanding and
// collapsing by keys, the check box by the space bar, and the incremental search.
#include <QAction>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "shared/wait_for.h"
#include "support/string_tree_fixture.h"

namespace lumivex {
namespace {

using test::TTextTree;

// The tree is made, built, shown and focused, so keys QTest sends reach it. The width and height
// set how many rows fit on a page.
std::unique_ptr<TTextTree> Shown(const std::string& text, int w = 300, int h = 200) {
  auto tree = TTextTree::Make(w, h);
  tree->Build(text);
  tree->ShowNow();
  tree->setFocus();
  return tree;
}

// Gives the first cells of the selected nodes in walk order, joined by commas, or an empty string
// when none is selected.
QString Selected(TTextTree* tree) {
  QStringList names;
  for (PLumivexNode n = tree->FirstNode(); n; n = tree->NextNodeInOrder(n))
    if (tree->GetSelected(n)) names << tree->Cells(n).value(0);
  return names.join(QLatin1Char(','));
}

// Only nodes with vsHasChildren that are not expanded are listed, so leaves never appear.
QString Collapsed(TTextTree* tree) {
  QStringList names;
  for (PLumivexNode n = tree->FirstNode(); n; n = tree->NextNodeInOrder(n))
    if (n->States.Contains(vsHasChildren) && !tree->Expanded(n)) names << tree->Cells(n).value(0);
  return names.join(QLatin1Char(','));
}

struct Key {
  Qt::Key Code;
  Qt::KeyboardModifiers Mods = Qt::NoModifier;
};

struct KeyCase {
  const char* Name;
  const char* Start;  // focused and selected before the keys
  std::vector<Key> Keys;
  const char* Focused;
  const char* Selected;
  // By default no parent is expected to be collapsed afterwards, and multi-selection is switched
  // on.
  const char* CollapsedAfter = "";
  bool Multi = true;
};

// Fixture: A with children A1, A2 (expanded), then B, C.
TEST(Keyboard, NavigationTable) {
  const Qt::KeyboardModifiers shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
  // The shown rows are A, A1, A2, B and C in a 100-pixel client. In the expected results, PageDown
  // from A lands on B and PageUp from C lands on A1, three rows each way. The start node acts as
  // the Shift anchor, e.g. two Shift+Down from A select A, A1 and A2.
  const std::vector<KeyCase> cases = {
      {"Down moves to the next shown node", "A", {{Qt::Key_Down}}, "A1", "A1"},
      {"Up moves to the previous shown node", "B", {{Qt::Key_Up}}, "A2", "A2"},
      {"Down on the last node keeps focus and selection", "C", {{Qt::Key_Down}}, "C", "C"},
      {"Up on the first node keeps focus and selection", "A", {{Qt::Key_Up}}, "A", "A"},
      {"End goes to the last node", "A", {{Qt::Key_End}}, "C", "C"},
      {"Home goes to the first node", "C", {{Qt::Key_Home}}, "A", "A"},
      {"PageDown moves a page down", "A", {{Qt::Key_PageDown}}, "B", "B"},
      {"PageUp moves a page up", "C", {{Qt::Key_PageUp}}, "A1", "A1"},
      {"Left collapses an expanded node", "A", {{Qt::Key_Left}}, "A", "A", "A"},
      {"Left on a child goes to the parent", "A2", {{Qt::Key_Left}}, "A", "A"},
      {"Right on an expanded node goes to its first child", "A", {{Qt::Key_Right}}, "A1", "A1"},
      {"Right expands a collapsed node", "A", {{Qt::Key_Left}, {Qt::Key_Right}}, "A", "A"},
      {"Backspace goes to the parent", "A2", {{Qt::Key_Backspace}}, "A", "A"},
      {"Shift+Down extends the selection", "A", {{Qt::Key_Down, shift}, {Qt::Key_Down, shift}}, "A2", "A,A1,A2"},
      {"Shift+Up back towards the anchor deselects", "A",
       {{Qt::Key_Down, shift}, {Qt::Key_Down, shift}, {Qt::Key_Up, shift}}, "A1", "A,A1"},
      {"Shift+Up above the anchor extends upwards", "B", {{Qt::Key_Up, shift}, {Qt::Key_Up, shift}}, "A1", "A1,A2,B"},
      {"Shift+End selects to the last node", "A1", {{Qt::Key_End, shift}}, "C", "A1,A2,B,C"},
      {"Shift+Home selects to the first node", "B", {{Qt::Key_Home, shift}}, "A", "A,A1,A2,B"},
      {"a plain key after a range keeps one node", "A", {{Qt::Key_End, shift}, {Qt::Key_Up}}, "B", "B"},
      {"Shift without multi-selection moves only", "A", {{Qt::Key_Down, shift}}, "A1", "A1", "", false},
      {"Ctrl+A selects all shown nodes", "B", {{Qt::Key_A, ctrl}}, "B", "A,A1,A2,B,C"},
      {"Minus collapses, plus expands", "A", {{Qt::Key_Minus}}, "A", "A", "A"},
      {"Minus then plus", "A", {{Qt::Key_Minus}, {Qt::Key_Plus}}, "A", "A"},
      {"Slash collapses the focused subtree", "A", {{Qt::Key_Slash}}, "A", "A", "A"},
      {"Ctrl+Shift+Minus collapses the whole tree", "B", {{Qt::Key_Minus, ctrl | shift}}, "B", "B", "A"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh tree for each case keeps selection, focus and expansion from one case out of the
    // next.
    auto tree = Shown("A(A1,A2),B,C", 300, 4 * 25);
    if (c.Multi) tree->TreeOptions()->SetSelectionOptions(tree->SelectionOptions() + toMultiSelect);
    PLumivexNode start = tree->Find(QString::fromLatin1(c.Start));
    tree->SetFocusedNode(start);
    tree->SetSelected(start, true);
    for (const Key& k : c.Keys) QTest::keyClick(tree.get(), k.Code, k.Mods);
    EXPECT_EQ(tree->FocusedNode(), tree->Find(QString::fromLatin1(c.Focused)));
    EXPECT_EQ(Selected(tree.get()), QString::fromLatin1(c.Selected));
    EXPECT_EQ(Collapsed(tree.get()), QString::fromLatin1(c.CollapsedAfter));
  }
}

// Left and Backspace from a child go to its nearest ancestor that a filter does not hide, and stay where every
// ancestor is hidden.
TEST(Keyboard, LeftAndBackspacePassOverFilteredAncestors) {
  struct Case {
    const char* Name;
    const char* Hidden;  // filtered rows, separated by commas
    Qt::Key Code;
    const char* Focused;
  };
  const Case cases[] = {
      {"Left to the grandparent when the parent is hidden", "B", Qt::Key_Left, "A"},
      {"Backspace to the grandparent when the parent is hidden", "B", Qt::Key_Backspace, "A"},
      {"Left stays when every ancestor is hidden", "A,B", Qt::Key_Left, "C"},
      {"Backspace stays when every ancestor is hidden", "A,B", Qt::Key_Backspace, "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A holds B and B holds C. Hiding B leaves A as the nearest shown ancestor, while hiding A and
    // B leaves none, so the focus stays on C.
    auto tree = Shown("A(B(C)),D");
    for (const QString& name : QString::fromLatin1(c.Hidden).split(QLatin1Char(',')))
      tree->SetNodeFiltered(tree->Find(name), true);
    tree->SetFocusedNode(tree->Find("C"));
    tree->SetSelected(tree->Find("C"), true);
    QTest::keyClick(tree.get(), c.Code);
    EXPECT_EQ(tree->FocusedNode(), tree->Find(QString::fromLatin1(c.Focused)));
    EXPECT_EQ(Selected(tree.get()), QString::fromLatin1(c.Focused));
  }
}

TEST(Keyboard, CtrlArrowsScrollWithoutMovingTheFocus) {
  std::string rows;
  // Builds "R0,R1,...,R29", with a comma before every name but the first.
  for (int i = 0; i < 30; ++i) rows += (i ? ",R" : "R") + std::to_string(i);
  auto tree = Shown(rows, 300, 200);
  PLumivexNode r0 = tree->Find("R0");
  tree->SetFocusedNode(r0);
  tree->SetSelected(r0, true);
  QTest::keyClick(tree.get(), Qt::Key_Down, Qt::ControlModifier);
  // VertOffset is zero or negative. Ctrl+Down scrolls one row, Ctrl+PageDown adds one client
  // height, and Ctrl+Up takes the row back, leaving -ClientHeight.
  EXPECT_EQ(tree->VertOffset(), -static_cast<int>(tree->DefaultNodeHeight()));
  QTest::keyClick(tree.get(), Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(tree->VertOffset(), -static_cast<int>(tree->DefaultNodeHeight()) - tree->ClientHeight());
  QTest::keyClick(tree.get(), Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(tree->VertOffset(), -tree->ClientHeight());
  EXPECT_EQ(tree->FocusedNode(), r0);
  EXPECT_EQ(Selected(tree.get()), QStringLiteral("R0"));
  QTest::keyClick(tree.get(), Qt::Key_End);
  EXPECT_EQ(tree->FocusedNode(), tree->Find("R29"));
  // The expected offset puts R29's bottom at the viewport's bottom, taking rows as 25 pixels high:
  // a 200-pixel client gives 200 - 750 = -550.
  EXPECT_EQ(tree->VertOffset(), tree->ClientHeight() - 30 * 25) << "the new focus is scrolled into view";
}

TEST(Keyboard, KeyActionCanChangeOrSwallowAKey) {
  auto tree = Shown("A,B,C");
  tree->SetFocusedNode(tree->Find("A"));
  // The handler can rewrite the key or clear doDefault. Down becomes End, so the focus jumps to C,
  // and Up is swallowed, so the focus stays on C.
  tree->OnKeyAction = [](TBaseLumivexTree*, std::uint16_t& key, TShiftState&, bool& doDefault) {
    if (key == VK_DOWN) key = VK_END;
    if (key == VK_UP) doDefault = false;
  };
  QTest::keyClick(tree.get(), Qt::Key_Down);
  EXPECT_EQ(tree->FocusedNode(), tree->Find("C"));
  QTest::keyClick(tree.get(), Qt::Key_Up);
  EXPECT_EQ(tree->FocusedNode(), tree->Find("C"));
}

TEST(Keyboard, SpaceTogglesTheCheckBoxOnReleaseAndAnotherKeyCancels) {
  auto tree = Shown("A,B");
  tree->TreeOptions()->SetMiscOptions(tree->MiscOptions() + toCheckSupport);
  PLumivexNode a = tree->Find("A");
  tree->SetNodeCheckType(a, ctCheckBox);
  tree->SetFocusedNode(a);
  QTest::keyPress(tree.get(), Qt::Key_Space);
  EXPECT_EQ(a->CheckState, csUncheckedPressed);
  QTest::keyRelease(tree.get(), Qt::Key_Space);
  EXPECT_EQ(a->CheckState, csCheckedNormal);

  // A second key between press and release cancels the toggle and also clears the pending check
  // state.
  QTest::keyPress(tree.get(), Qt::Key_Space);
  QTest::keyPress(tree.get(), Qt::Key_Right);
  QTest::keyRelease(tree.get(), Qt::Key_Space);
  EXPECT_EQ(a->CheckState, csCheckedNormal) << "cancelled by another key, normal look back";
  EXPECT_FALSE(tree->TreeStates().Contains(tsKeyCheckPending));
}

// ---- standard edit actions ----------------------------------------------------------------------------

QString AllRows(TTextTree* tree) {
  QStringList names;
  for (PLumivexNode n = tree->FirstNode(); n; n = tree->NextNodeInOrder(n)) names << tree->Cells(n).value(0);
  return names.join(QLatin1Char(','));
}

// Actions of the standard roles (by their shortcuts) added to the tree act on it when triggered, also through
// their shortcut while the tree has the focus. A is collapsed: A1 and A2 are not shown.
TEST(EditActions, SelectAllAndDeleteActionsAimedAtTheTree) {
  struct Case {
    const char* Name;
    QKeySequence::StandardKey Role;
    const char* Start;  // selected before
    bool ByShortcut;    // the shortcut pressed instead of trigger()
    const char* Selected;
    const char* Rows;
  };
  const std::vector<Case> cases = {
      {"select all selects the nodes that are not shown too", QKeySequence::SelectAll, "B", false, "A,A1,A2,B,C",
       "A,A1,A2,B,C"},
      {"select all through its shortcut", QKeySequence::SelectAll, "B", true, "A,A1,A2,B,C", "A,A1,A2,B,C"},
      {"delete removes the selected nodes", QKeySequence::Delete, "A,C", false, "", "B"},
      {"delete through its shortcut", QKeySequence::Delete, "B", true, "", "A,A1,A2,C"},
      {"an action of another role is left alone", QKeySequence::Copy, "B", false, "B", "A,A1,A2,B,C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tree = Shown("A(A1,A2),B,C");
    // Qt delivers shortcuts only to the active window, so the tree's window is made active before
    // keySequence is sent.
    QApplication::setActiveWindow(tree.get());
    tree->TreeOptions()->SetSelectionOptions(tree->SelectionOptions() + toMultiSelect);
    // A is collapsed after Build so the cases show that select all reaches hidden children, and
    // that deleting A removes A1 and A2 with it.
    tree->SetExpanded(tree->Find("A"), false);
    for (const QString& name : QString::fromLatin1(c.Start).split(QLatin1Char(',')))
      ASSERT_TRUE(tree->SetSelected(tree->Find(name), true));
    QAction action;
    action.setShortcuts(c.Role);
    // With WidgetShortcut, the shortcut fires only while the tree itself has the focus.
    action.setShortcutContext(Qt::WidgetShortcut);
    tree->addAction(&action);
    // value(0) takes the role's first key binding on this platform.
    if (c.ByShortcut) QTest::keySequence(tree.get(), QKeySequence::keyBindings(c.Role).value(0));
    else action.trigger();
    EXPECT_EQ(Selected(tree.get()), QString::fromLatin1(c.Selected));
    EXPECT_EQ(AllRows(tree.get()), QString::fromLatin1(c.Rows));
  }
}

TEST(EditActions, HandledRolesAndRemovedActions) {
  auto tree = Shown("A,B");
  tree->TreeOptions()->SetSelectionOptions(tree->SelectionOptions() + toMultiSelect);
  QAction selectAll, copy;
  selectAll.setShortcuts(QKeySequence::SelectAll);
  copy.setShortcuts(QKeySequence::Copy);
  // ExecuteAction returns true for a role the tree handles, as SelectAll is here, and false for
  // Copy, which leaves the selection as it was.
  EXPECT_TRUE(tree->ExecuteAction(&selectAll));
  EXPECT_FALSE(tree->ExecuteAction(&copy));
  EXPECT_EQ(Selected(tree.get()), QStringLiteral("A,B"));
  tree->ClearSelection();
  tree->addAction(&selectAll);
  tree->removeAction(&selectAll);
  selectAll.trigger();
  EXPECT_EQ(Selected(tree.get()), QString()) << "an action taken off the tree no longer reaches it";
}

// The usual idiom: the program connects an action with the tree as the connection's context and adds the
// action to the tree. Its handler runs once per trigger, also when the action is added again and after it is
// taken off the tree.
TEST(EditActions, TheProgramsOwnConnectionsStay) {
  auto tree = Shown("A,B");
  QAction action;
  int runs = 0;
  // With the tree as the context object, the connection is dropped only when the tree is
  // destroyed, not when the action is removed from the tree.
  QObject::connect(&action, &QAction::triggered, tree.get(), [&runs] { ++runs; });
  tree->addAction(&action);
  action.trigger();
  EXPECT_EQ(runs, 1) << "added";
  tree->addAction(&action);
  action.trigger();
  EXPECT_EQ(runs, 2) << "added again";
  tree->removeAction(&action);
  action.trigger();
  EXPECT_EQ(runs, 3) << "taken off";
}

// ---- incremental search --------------------------------------------------------------------------------------------------

TEST(IncrementalSearch, PrefixRepeatWrapMissAndTimeout) {
  auto tree = Shown("apple,banana,avocado,berry,cherry", 300, 300);
  // With isVisibleOnly, only shown rows are searched.
  tree->SetIncrementalSearch(isVisibleOnly);
  tree->IncrementalSearchTimeout = 60000;  // the time-out is tested below
  tree->SetFocusedNode(tree->Find("apple"));
  QTest::keyClicks(tree.get(), QStringLiteral("b"));
  EXPECT_EQ(tree->FocusedNode(), tree->Find("banana"));
  QTest::keyClicks(tree.get(), QStringLiteral("e"));
  // 'e' extends the text to "be". The search continues from banana, which does not start with
  // "be", and reaches berry.
  EXPECT_EQ(tree->FocusedNode(), tree->Find("berry")) << "\"be\" from banana";
  EXPECT_EQ(tree->SearchBuffer(), QStringLiteral("be"));
  EXPECT_EQ(Selected(tree.get()), QStringLiteral("berry"));
  QTest::keyClicks(tree.get(), QStringLiteral("z"));
  EXPECT_EQ(tree->FocusedNode(), tree->Find("berry")) << "no match: focus stays";
  EXPECT_EQ(tree->SearchBuffer(), QStringLiteral("be")) << "and the text stays";
  QTest::keyClick(tree.get(), Qt::Key_Backspace);
  EXPECT_EQ(tree->SearchBuffer(), QStringLiteral("b"));
  EXPECT_EQ(tree->FocusedNode(), tree->Find("banana")) << "a backspace searches the shorter text backwards";

  tree->StopIncrementalSearch();
  // StopIncrementalSearch empties the text. From banana, which the backspace left focused, the
  // next row starting with "a" is avocado.
  QTest::keyClicks(tree.get(), QStringLiteral("a"));
  EXPECT_EQ(tree->FocusedNode(), tree->Find("avocado")) << "a new search starts after the focused node";
  QTest::keyClicks(tree.get(), QStringLiteral("a"));
  // A repeated letter keeps the text at "a" rather than "aa" and cycles through the rows that
  // start with it: avocado, then apple after wrapping, and so on.
  EXPECT_EQ(tree->FocusedNode(), tree->Find("apple")) << "the same letter again: the next node with it, wrapping";
  EXPECT_EQ(tree->SearchBuffer(), QStringLiteral("a"));
  QTest::keyClicks(tree.get(), QStringLiteral("a"));
  EXPECT_EQ(tree->FocusedNode(), tree->Find("avocado"));
  QTest::keyClicks(tree.get(), QStringLiteral("a"));
  EXPECT_EQ(tree->FocusedNode(), tree->Find("apple"));

  // 'v' arrives before the 30 ms time-out has passed, so it extends "a" to "av". The check that
  // follows then waits for the search state to end.
  tree->IncrementalSearchTimeout = 30;
  QTest::keyClicks(tree.get(), QStringLiteral("v"));
  EXPECT_EQ(tree->FocusedNode(), tree->Find("avocado")) << "\"av\"";
  ASSERT_TRUE_WITHIN(!tree->TreeStates().Contains(tsIncrementalSearching), 2000);
  EXPECT_TRUE(tree->SearchBuffer().isEmpty()) << "the time-out drops the text";
  QTest::keyClicks(tree.get(), QStringLiteral("c"));
  EXPECT_EQ(tree->FocusedNode(), tree->Find("cherry")) << "a new search, not \"avc\"";
}

// A search over the shown rows starts and wraps over shown rows only: rows a filter hides are no match.
TEST(IncrementalSearch, VisibleOnlyPassesOverFilteredRowsWhenItWraps) {
  auto tree = Shown("apple,avocado,apricot,cherry");
  tree->SetIncrementalSearch(isVisibleOnly);
  tree->IncrementalSearchTimeout = 60000;
  // With apple and avocado hidden, the forward search from cherry wraps past both to apricot.
  // Backwards from apricot with cherry also hidden, no shown row starts with "c".
  tree->SetNodeFiltered(tree->Find("apple"), true);
  tree->SetNodeFiltered(tree->Find("avocado"), true);
  tree->SetFocusedNode(tree->Find("cherry"));
  QTest::keyClicks(tree.get(), QStringLiteral("a"));
  EXPECT_EQ(tree->FocusedNode(), tree->Find("apricot"));
  EXPECT_EQ(Selected(tree.get()), QStringLiteral("apricot"));
  tree->StopIncrementalSearch();
  tree->IncrementalSearchDirection = sdBackward;
  tree->SetFocusedNode(tree->Find("apricot"));
  tree->SetNodeFiltered(tree->Find("cherry"), true);
  QTest::keyClicks(tree.get(), QStringLiteral("c"));
  EXPECT_EQ(tree->FocusedNode(), tree->Find("apricot")) << "backwards, the wrap passes over a hidden last row";
}

TEST(IncrementalSearch, OffByDefaultAndCaseSensitive) {
  // Searching is off by default. With isAll the match is case sensitive, so "b" from alpha passes
  // over Beta to beta.
  auto tree = Shown("alpha,Beta,beta");
  tree->SetFocusedNode(tree->Find("alpha"));
  QTest::keyClicks(tree.get(), QStringLiteral("b"));
  EXPECT_EQ(tree->FocusedNode(), tree->Find("alpha")) << "isNone";
  tree->SetIncrementalSearch(isAll);
  QTest::keyClicks(tree.get(), QStringLiteral("b"));
  EXPECT_EQ(tree->FocusedNode(), tree->Find("beta"));
}

}  // namespace
}  // namespace lumivex
