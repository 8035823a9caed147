// Node store, structure changes, navigation, expansion, sorting and the update bracket of the tree-grid
// control. Trees are written as text: "A,B(C,D)" is A and B at the top, B with children C and D.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/tree_fixture.h"

using namespace lumivex;
using namespace lumivex::test;

namespace {

// Runs the Qt event loop until at least ms milliseconds have passed, giving each processEvents
// call up to 5 ms. Timers the tree has queued, such as a delayed structure change, can fire only
// inside this loop. The loop checks elapsed time only between calls, so a 200 ms request never
// returns early, though it may overrun slightly.
void ProcessEventsFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

// ---- node store -------------------------------------------------------------------------------------------

TEST(NodeStore, RootNodeCountCreatesUninitialisedNodesWithTotals) {
  auto tree = TTestTree::Make();
  // Automatic sorting (on by default, also for the default sort column NoColumn) initialises the children it
  // sorts; without it nodes stay uninitialised until they are used.
  tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() - toAutoSort);
  int inits = 0;
  // Counting OnInitNode calls shows that SetRootNodeCount only creates the nodes. The expected
  // count at the end is 0, so no node was initialised.
  tree->OnInitNode = [&](TBaseLumivexTree*, PLumivexNode, PLumivexNode, TLumivexNodeInitStates&) { ++inits; };
  tree->SetRootNodeCount(3);
  // Each new node counts as one row at the default height. With three rows, the root's totals are
  // 1 + 3 = 4 nodes and 4 * h pixels.
  const std::uint32_t h = tree->DefaultNodeHeight();
  PLumivexNode root = tree->RootNode();
  std::uint32_t index = 0;
  // The walk follows FirstChild and NextSibling links directly instead of the tree's navigation
  // methods, because some of those methods initialise or create nodes (see the Navigation tests).
  // That would spoil the vsInitialized check below.
  for (PLumivexNode n = root->FirstChild; n; n = n->NextSibling, ++index) {
    EXPECT_EQ(n->Index, index);
    EXPECT_EQ(n->TotalCount, 1u);
    EXPECT_EQ(n->TotalHeight, h);
    EXPECT_FALSE(n->States.Contains(vsInitialized));
  }
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(root->TotalCount, 4u);
  EXPECT_EQ(root->TotalHeight, 4 * h);  // the root row is included
  EXPECT_EQ(inits, 0);
  // Every test treats an empty string from CheckTree as a consistent tree. It is called after each
  // change whose counts or heights could drift.
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(NodeStore, WritingTheSameRootNodeCountDoesNothing) {
  auto tree = TTestTree::Make();
  tree->SetRootNodeCount(3);
  // The handlers are installed only after the first SetRootNodeCount(3), so that call's own
  // notifications are not counted. Only the repeat call is measured, and it must fire neither
  // OnUpdating nor OnStructureChange.
  int updating = 0, structure = 0;
  tree->OnUpdating = [&](TBaseLumivexTree*, TVTUpdateState) { ++updating; };
  tree->OnStructureChange = [&](TBaseLumivexTree*, PLumivexNode, TChangeReason) { ++structure; };
  tree->SetRootNodeCount(3);
  EXPECT_EQ(updating, 0);
  EXPECT_EQ(structure, 0);
}

TEST(NodeStore, ClearingFreesOnlyInitialisedOrHandedOutNodes) {
  auto tree = TTestTree::Make();
  tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() - toAutoSort);  // no initialising sort
  tree->SetRootNodeCount(4);
  PLumivexNode a = tree->RootNode()->FirstChild;
  // Of the four nodes, the first is initialised and the second has its user data requested. The
  // last two stay untouched, and clearing is expected to report only the first two to OnFreeNode.
  tree->InitialiseNode(a);                         // initialised
  tree->NodeUserData(a->NextSibling);              // data handed out
  std::vector<PLumivexNode> freed;
  tree->OnFreeNode = [&](TBaseLumivexTree*, PLumivexNode n) { freed.push_back(n); };
  // b is read before the clear, because a is freed by SetRootNodeCount(0) and its NextSibling can
  // no longer be followed afterwards.
  PLumivexNode b = a->NextSibling;
  tree->SetRootNodeCount(0);
  ASSERT_EQ(freed.size(), 2u);
  // The test does not fix the order of the two OnFreeNode calls, so either order of the same two
  // nodes passes.
  EXPECT_TRUE((freed[0] == a && freed[1] == b) || (freed[0] == b && freed[1] == a));
  EXPECT_EQ(tree->RootNodeCount(), 0u);
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(NodeStore, AppendChildNodeStoresAPointerInTheUserData) {
  struct Case {
    const char* name;
    std::int32_t dataSize;
    bool throws;
  } cases[] = {
      {"size of a pointer", static_cast<std::int32_t>(sizeof(void*)), false},
      {"unknown size settles on a pointer", -1, false},
      {"four bytes are too small for a 64-bit pointer", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This tree is a plain TBaseLumivexTree rather than a TTestTree, so its node data size comes
    // only from SetNodeDataSize below. It is created and deleted by hand (see the delete at the
    // end of the loop).
    TBaseLumivexTree* tree = TBaseLumivexTree::Create<TBaseLumivexTree>();
    tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() - toAutoSort);  // no initialising sort
    // A size of -1 is expected to settle on the size of a pointer (checked after AppendChildNode).
    // A size of 4 is expected to be too small to store &payload on a 64-bit build.
    tree->SetNodeDataSize(c.dataSize);
    int freed = 0;
    tree->OnFreeNode = [&](TBaseLumivexTree*, PLumivexNode) { ++freed; };
    int payload = 7;
    if (c.throws) {
      // The failing case expects an ELumivexTreeError with this exact message. The appended node
      // must still be counted afterwards, which shows the error is raised after the node was
      // created.
      try {
        tree->AppendChildNode(nullptr, &payload);
        ADD_FAILURE() << "no error";
      } catch (const ELumivexTreeError& e) {
        EXPECT_STREQ(e.what(), "Cannot set initial user data because there is not enough user data space allocated.");
      }
      EXPECT_EQ(tree->RootNodeCount(), 1u);  // the node stays, without data
    } else {
      PLumivexNode n = tree->AppendChildNode(nullptr, &payload);
      EXPECT_EQ(tree->NodeDataSize(), static_cast<std::int32_t>(sizeof(void*)));
      void* stored = nullptr;
      // memcpy copies the stored pointer out of the user data bytes, so the check does not depend
      // on how the user data is typed.
      std::memcpy(&stored, tree->NodeUserData(n), sizeof(void*));
      EXPECT_EQ(stored, &payload);
      EXPECT_FALSE(n->States.Contains(vsInitialized));
      // Clearing the tree must free this node although it was never initialised, because its user
      // data was written by AppendChildNode.
      tree->SetRootNodeCount(0);
      EXPECT_EQ(freed, 1);  // fired although never initialised
    }
    delete tree;
  }
}

TEST(NodeStore, UserAndInternalDataAreAlignedForPointers) {
  auto tree = TTestTree::Make();
  // Four bytes are requested but the returned offset is a multiple of 8. The reserved area is
  // expected to be padded to 8 bytes.
  std::uint32_t offset = tree->AllocateInternalData(4);
  EXPECT_EQ(offset % 8, 0u);
  PLumivexNode n = tree->Add(nullptr, 1);
  auto address = reinterpret_cast<std::uintptr_t>(tree->NodeUserData(n));
  EXPECT_EQ(address % alignof(void*), 0u);
  // User data starts 8 bytes past the reserved offset, so the 4-byte request occupies an 8-byte
  // slot. For example, with offset 64 the user data sits at node address + 72.
  EXPECT_EQ(address - reinterpret_cast<std::uintptr_t>(n), offset + 8u);
  // The id written by Add still reads back correctly, so the reserved area does not overlap the
  // user data.
  EXPECT_EQ(tree->Id(n), 1);
}

TEST(NodeStore, InternalDataCannotBeReservedOnceNodesExist) {
  // The existing nodes would be too small for the new area, and their parent links would point at
  // the old root if it moved.
  auto tree = TTestTree::Make();
  PLumivexNode n = tree->Add(nullptr, 1);
  // Once a node exists, reserving internal data must throw std::logic_error and change nothing.
  // The next lines check that the existing node's parent is still the root and that new nodes can
  // still be added with their ids.
  EXPECT_THROW(tree->AllocateInternalData(64), std::logic_error);
  EXPECT_EQ(n->Parent, tree->RootNode());
  PLumivexNode m = tree->Add(nullptr, 2);
  EXPECT_EQ(m->Parent, tree->RootNode());
  EXPECT_EQ(tree->Id(m), 2);
  tree->SetRootNodeCount(0);
  // After SetRootNodeCount(0) no nodes are left, so reserving is allowed again and the offset
  // keeps its 8-byte alignment.
  EXPECT_EQ(tree->AllocateInternalData(4) % 8, 0u) << "an empty tree may reserve again";
}

TEST(NodeStore, DeletingTheFocusedNodeAndTheLastChild) {
  auto tree = TTestTree::Make();
  BuildTree(*tree, "A(B),C");
  PLumivexNode a = tree->Find('A'), b = tree->Find('B');
  // B is focused and is A's only child, so removing it both takes away the focus and leaves A
  // without children.
  tree->SetFocusedNode(b);
  int focusChanges = 0;
  // focusedTo starts at a, not nullptr, so the check below fails if the handler never runs or
  // reports a node other than nullptr.
  PLumivexNode focusedTo = a;
  tree->OnFocusChanged = [&](TBaseLumivexTree*, PLumivexNode n, TColumnIndex) {
    ++focusChanges;
    focusedTo = n;
  };
  tree->RemoveNode(b);
  EXPECT_EQ(tree->FocusedNode(), nullptr);
  EXPECT_EQ(focusChanges, 1);
  EXPECT_EQ(focusedTo, nullptr);
  // Once its last child is gone, A must lose both vsExpanded and vsHasChildren. Otherwise it would
  // still look expandable while having nothing to show.
  EXPECT_FALSE(a->States.Contains(vsExpanded));
  EXPECT_FALSE(a->States.Contains(vsHasChildren));
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(NodeStore, MoveRules) {
  auto tree = TTestTree::Make();
  BuildTree(*tree, "A(B),C");
  PLumivexNode a = tree->Find('A');
  // Moving B, A's only child, after C turns A into a leaf. A's expansion and child flags are
  // expected to be cleared as in the deletion test above.
  tree->MoveSubtree(tree->Find('B'), tree->Find('C'), amInsertAfter);
  EXPECT_EQ(TreeText(*tree), "A,C,B");
  EXPECT_FALSE(a->States.Contains(vsHasChildren));
  EXPECT_FALSE(a->States.Contains(vsExpanded));
  int moving = 0;
  tree->OnNodeMoving = [&](TBaseLumivexTree*, PLumivexNode, PLumivexNode, bool&) { ++moving; };
  // Moving a node into itself is dropped quietly. OnNodeMoving is never asked, no error is raised
  // and the text is unchanged.
  tree->MoveSubtree(a, a, amAddChildLast);
  EXPECT_EQ(moving, 0);
  EXPECT_EQ(TreeText(*tree), "A,C,B");
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(NodeStore, ChildrenOnlyMovesKeepTheirOrder) {
  struct Case {
    const char* name;
    char source, target;
    TVTNodeAttachMode mode;
    const char* expect;
  } cases[] = {
      {"before the parent itself", 'A', 'A', amInsertBefore, "B,C,A,D(E)"},
      {"after the parent itself", 'A', 'A', amInsertAfter, "A,B,C,D(E)"},
      {"first children of another node", 'A', 'D', amAddChildFirst, "A,D(B,C,E)"},
      {"last children of another node", 'A', 'D', amAddChildLast, "A,D(E,B,C)"},
      {"after another node", 'A', 'E', amInsertAfter, "A,D(E,B,C)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = TTestTree::Make();
    BuildTree(*tree, "A(B,C),D(E)");
    // The final true moves only the source's children, B and C, in their order. For example, with
    // amInsertAfter onto E, they land after E inside D, giving D(E,B,C). With the parent itself as
    // target they go just before or just after A.
    tree->MoveSubtree(tree->Find(c.source), tree->Find(c.target), c.mode, true);
    EXPECT_EQ(TreeText(*tree), c.expect);
    EXPECT_EQ(CheckTree(*tree), "");
  }
}

TEST(NodeStore, RefusedMovesRaiseBeforeAnythingChanges) {
  auto tree = TTestTree::Make();
  auto other = TTestTree::Make();
  BuildTree(*tree, "A(B(C))");
  BuildTree(*other, "X");
  try {
    // Moving A under its own grandchild C is refused with an ELumivexTreeError carrying this
    // message.
    tree->MoveSubtree(tree->Find('A'), tree->Find('C'), amAddChildLast);
    ADD_FAILURE();
  } catch (const ELumivexTreeError& e) {
    EXPECT_STREQ(e.what(), "Target node cannot be a child node of the node to be moved.");
  }
  try {
    // A target node from another tree is refused in the same way, with its own message.
    tree->MoveSubtree(tree->Find('B'), other->Find('X'), amAddChildLast);
    ADD_FAILURE();
  } catch (const ELumivexTreeError& e) {
    EXPECT_STREQ(e.what(), "Cross-tree moves are not supported");
  }
  // Neither refused move may change anything: the text and the consistency check must match the
  // tree as it was built.
  EXPECT_EQ(TreeText(*tree), "A(B(C))");
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(NodeStore, ChangeStatesFiresOnlyForRealChanges) {
  auto tree = TTestTree::Make();
  int fired = 0;
  tree->OnStateChange = [&](TBaseLumivexTree*, TLumivexTreeStates, TLumivexTreeStates) { ++fired; };
  // OnStateChange fires only when a state actually enters or leaves. Including tsHint a second
  // time changes nothing and must not fire. Excluding it afterwards fires once more.
  tree->ChangeStates({tsHint}, {});
  EXPECT_EQ(fired, 1);
  tree->ChangeStates({tsHint}, {});
  EXPECT_EQ(fired, 1);
  tree->ChangeStates({}, {tsHint});
  EXPECT_EQ(fired, 2);
  EXPECT_FALSE(tree->TreeStates().Contains(tsHint));
}

TEST(NodeStore, ReadOnlyRefusesStructureChanges) {
  auto tree = TTestTree::Make();
  BuildTree(*tree, "A(B),C");
  // With toReadOnly set, every structure call that follows is refused. AppendChildNode returns
  // nullptr, and removal, move, clear and setting a child count leave the text unchanged.
  tree->TreeOptions()->SetMiscOptions(tree->MiscOptions() + toReadOnly);
  EXPECT_EQ(tree->AppendChildNode(nullptr), nullptr);
  tree->RemoveNode(tree->Find('C'));
  tree->MoveSubtree(tree->Find('C'), tree->Find('A'), amAddChildLast);
  tree->RemoveAllNodes();
  tree->SetChildNodeCount(tree->Find('A'), 5);
  EXPECT_EQ(TreeText(*tree), "A(B),C");
}

// ---- counts and ranges stay exact -------------------------------------------------------------------------

TEST(NodeStore, RangeStaysExactAfterDefaultHeightChangeAndClear) {
  auto tree = TTestTree::Make();
  BuildTree(*tree, "A(B,C),D");
  // After the default height changes, the totals of the existing rows must still be consistent.
  tree->SetDefaultNodeHeight(40);
  EXPECT_EQ(CheckTree(*tree), "");
  tree->RemoveAllNodes();
  // Once the tree is cleared the vertical range is 0. With E and F at 40 px it is 80, so the range
  // holds the content rows without the root row.
  EXPECT_EQ(tree->VertRange(), 0u);
  BuildTree(*tree, "E,F");
  EXPECT_EQ(tree->VertRange(), 80u);
  // Changing the density must also keep the existing totals consistent. The test expects one row
  // in compact density to be 18 px, as shown by the range with only G.
  tree->SetDensity(vdCompact);
  EXPECT_EQ(CheckTree(*tree), "");
  tree->RemoveAllNodes();
  BuildTree(*tree, "G");
  EXPECT_EQ(tree->VertRange(), 18u);
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(NodeStore, ReinitialisingAFilteredNodeDoesNotSubtractItTwice) {
  auto tree = TTestTree::Make();
  // Every node marks itself filtered during initialisation, so each row leaves the totals the
  // first time it is initialised.
  tree->OnInitNode = [](TBaseLumivexTree*, PLumivexNode, PLumivexNode, TLumivexNodeInitStates& s) { s.Include(ivsFiltered); };
  tree->SetRootNodeCount(2);
  PLumivexNode n = tree->RootNode()->FirstChild;
  tree->InitialiseNode(n);
  EXPECT_EQ(CheckTree(*tree), "");
  // Reinitialising (false: not its children) sets ivsFiltered again on a node that is already
  // filtered. The consistency check shows its row is not taken off the totals a second time.
  tree->ReinitialiseNode(n, false);
  EXPECT_EQ(CheckTree(*tree), "");
}

// B is filtered by its initialisation while it is hidden; shown again, it takes no row, and with three children
// below it only their rows.
TEST(NodeStore, ARowFilteredWhileHiddenTakesNoSpaceWhenShownAgain) {
  struct Case {
    const char* name;
    bool children;
    std::uint32_t rows;  // rows laid out afterwards
  } cases[] = {{"a leaf", false, 2}, {"expanded with three children", true, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = TTestTree::Make();
    tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() - toAutoSort);
    BuildTree(*tree, "A,B,C");
    const bool children = c.children;
    tree->OnInitNode = [children](TBaseLumivexTree* t, PLumivexNode, PLumivexNode n, TLumivexNodeInitStates& s) {
      // Only B is filtered. In the second case it also announces children and is expanded, and
      // OnInitChildren then gives it three.
      if (static_cast<TTestTree*>(t)->Id(n) != 'B') return;
      s.Include(ivsFiltered);
      if (children) s = s + TLumivexNodeInitStates{ivsHasChildren, ivsExpanded};
    };
    tree->OnInitChildren = [](TBaseLumivexTree*, PLumivexNode, std::uint32_t& count) { count = 3; };
    PLumivexNode b = tree->Find('B');
    // The order matters: B is hidden first, then initialised and filtered while hidden, then shown
    // again. Showing it must not add back a row that filtering already took away.
    tree->SetNodeVisible(b, false);
    tree->InitialiseNode(b);
    ASSERT_TRUE(b->States.Contains(vsFiltered));
    ASSERT_EQ(b->ChildCount, c.children ? 3u : 0u);
    tree->SetNodeVisible(b, true);
    const std::uint32_t h = tree->DefaultNodeHeight();
    EXPECT_EQ(tree->RootNode()->TotalHeight - tree->RootNode()->NodeHeight, c.rows * h);
    // C's top is everything above it without B. That is 1 * h for the leaf case (A only), and 4 *
    // h when B's three children lie between A and C.
    EXPECT_EQ(tree->NodeTopOffset(tree->Find('C')), (c.rows - 1) * h) << "the row below B";
    EXPECT_EQ(CheckTree(*tree), "");
  }
}

// Five rows with measured heights: OnInitNode gives a row data, OnMeasureItem answers 40 px for a row with data
// and 20 px for one without. The second row is filtered before it was measured (and before it was initialised):
// the totals must hold the rows left, also after it is shown again.
TEST(NodeStore, FilteringARowNotMeasuredYetKeepsTheTotals) {
  auto tree = TTestTree::Make();
  tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() - toAutoSort);
  // With variable node height, a row's height comes from OnMeasureItem once the row is measured.
  // Until then it keeps the height it was created with.
  tree->TreeOptions()->SetMiscOptions(tree->MiscOptions() + toVariableNodeHeight);
  tree->OnInitNode = [](TBaseLumivexTree* t, PLumivexNode, PLumivexNode n, TLumivexNodeInitStates&) {
    *t->NodeData<std::int64_t>(n) += 1000;
  };
  tree->OnMeasureItem = [](TBaseLumivexTree* t, TCanvas*, PLumivexNode n, std::int32_t& h) {
    h = static_cast<TTestTree*>(t)->Id(n) >= 1000 ? 40 : 20;
  };
  BuildTree(*tree, "A,B,C,D,E");
  // This is the height rows receive at creation, read from A before anything was measured. The
  // totals are compared in multiples of it.
  const std::uint32_t created = tree->RootNode()->FirstChild->NodeHeight;
  auto content = [&] { return tree->RootNode()->TotalHeight - tree->RootNode()->NodeHeight; };
  PLumivexNode b = tree->RootNode()->FirstChild->NextSibling;
  ASSERT_FALSE(b->States.Contains(vsHeightMeasured));
  // Filtering B measures it first, and initialises it so that it measures 40. Its row must then
  // come off the totals at the measured height, not the created one, or the four rows left would
  // not add up.
  tree->SetNodeFiltered(b, true);
  EXPECT_EQ(b->NodeHeight, 40u) << "measured";
  EXPECT_EQ(b->TotalHeight, 0u) << "a filtered leaf's own total";
  EXPECT_EQ(content(), 4 * created) << "the four rows left, none measured yet";
  EXPECT_EQ(CheckTree(*tree), "");
  tree->SetNodeFiltered(b, false);
  // Shown again, B adds back exactly its measured 40 px to the four unmeasured rows.
  EXPECT_EQ(content(), 4 * created + 40);
  EXPECT_EQ(CheckTree(*tree), "");
}

// ---- navigation -------------------------------------------------------------------------------------------

TEST(Navigation, EmptyTree) {
  auto tree = TTestTree::Make();
  // On a tree without nodes, each first, last and selected lookup returns nullptr rather than the
  // root.
  EXPECT_EQ(tree->FirstNode(), nullptr);
  EXPECT_EQ(tree->LastNodeInOrder(), nullptr);
  EXPECT_EQ(tree->FirstShownNode(), nullptr);
  EXPECT_EQ(tree->LastShownNode(), nullptr);
  EXPECT_EQ(tree->FirstSelectedNode(), nullptr);
  EXPECT_EQ(tree->FirstLeafNode(), nullptr);
  EXPECT_EQ(tree->FirstNodeOfLevel(0), nullptr);
}

TEST(Navigation, WalkOrders) {
  auto tree = TTestTree::Make();
  BuildTree(*tree, "A(B(C),D),E");
  auto walk = [&](bool consider) {
    std::string s;
    // The consider argument is handed both to FirstNode and to each NextNodeInOrder call, so one
    // flag decides the walk's order from start to end.
    for (PLumivexNode n = tree->FirstNode(consider); n; n = tree->NextNodeInOrder(n, consider)) s += char(tree->Id(n));
    return s;
  };
  auto back = [&](bool consider) {
    std::string s;
    for (PLumivexNode n = tree->LastNodeInOrder(nullptr, consider); n; n = tree->PreviousNode(n, consider))
      s += char(tree->Id(n));
    return s;
  };
  EXPECT_EQ(walk(true), "ABCDE");
  EXPECT_EQ(back(false), "EDCBA");
  tree->TreeOptions()->SetPaintOptions(tree->PaintOptions() + toChildrenAbove);
  EXPECT_EQ(walk(false), "ABCDE");  // the argument false keeps tree order
  // With toChildrenAbove and true, children come before their parent, so C precedes B, and B and D
  // precede A: CBDAE.
  EXPECT_EQ(walk(true), "CBDAE");
  EXPECT_EQ(tree->CompareNodePositions(tree->Find('A'), tree->Find('A')), 0);
  EXPECT_LT(tree->CompareNodePositions(tree->Find('A'), tree->Find('C')), 0);
  // A third argument of true compares in the painted order of toChildrenAbove, where C is above A.
  // Without it, tree order puts A first.
  EXPECT_GT(tree->CompareNodePositions(tree->Find('A'), tree->Find('C'), true), 0);
  EXPECT_LT(tree->CompareNodePositions(tree->Find('D'), tree->Find('E')), 0);
  EXPECT_EQ(tree->NodeLevel(tree->Find('A')), 0u);
  EXPECT_EQ(tree->NodeLevel(tree->Find('C')), 2u);
  EXPECT_EQ(tree->NodeParent(tree->Find('A')), nullptr);
  // The walk jumps from B to D, the next node on level 1, and passes over C on level 2.
  EXPECT_EQ(tree->Id(tree->NextNodeOfLevel(tree->Find('B'), 1)), 'D');
}

TEST(Navigation, ShownWalksSkipCollapsedHiddenAndFiltered) {
  struct Case {
    const char* name;
    bool showFiltered;
    const char* expect;
  } cases[] = {{"filtered nodes skipped", false, "ABEF"}, {"filtered nodes shown", true, "ABDEF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = TTestTree::Make();
    BuildTree(*tree, "A(B,C(X),D,E),F,G");
    // BuildTree's branches are evidently expanded, since this toggle collapses C. X is then out of
    // view even before C itself is hidden.
    tree->ToggleExpansion(tree->Find('C'));  // collapsed: X is not shown
    tree->SetNodeVisible(tree->Find('C'), false);
    tree->SetNodeVisible(tree->Find('G'), false);
    // D is filtered, so it is shown only in the case that turns on toShowFilteredNodes. With C and
    // G hidden, the walks give ABEF or ABDEF.
    tree->SetNodeFiltered(tree->Find('D'), true);
    if (c.showFiltered) tree->TreeOptions()->SetPaintOptions(tree->PaintOptions() + toShowFilteredNodes);
    EXPECT_EQ(ShownText(*tree), c.expect);
    std::string backwards;
    // The backward walk starts at the last shown node and inserts each letter at the front, so the
    // result reads in forward order and compares with the same expected string.
    for (PLumivexNode n = tree->LastShownNode(nullptr, true, false); n; n = tree->PreviousShownNode(n))
      backwards.insert(backwards.begin(), char(tree->Id(n)));
    EXPECT_EQ(backwards, c.expect);
    // VisibleCount must match the number of rows the walks show.
    EXPECT_EQ(tree->VisibleCount(), std::strlen(c.expect));
    EXPECT_EQ(CheckTree(*tree), "");
  }
}

namespace {

// A walk as letters, stopped after 20 steps: a walk that does not end shows as a long string.
template <typename First, typename Next>
std::string BoundedWalk(TTestTree& tree, First first, Next next) {
  std::string out;
  // The size test comes before each append, so a walk stops after at most 21 letters. That is
  // longer than any expected string here, so an endless walk shows as a mismatch instead of
  // hanging.
  for (PLumivexNode n = first(); n && out.size() <= 20; n = next(n)) out += static_cast<char>(tree.Id(n));
  return out;
}

}  // namespace

// With children above, every shown walk passes over a hidden row with its subtree and goes on after it, and
// selecting all shown rows ends. A filtered first row is passed over the same way.
TEST(Navigation, ChildrenAboveWalksPassOverHiddenRows) {
  struct Case {
    char hidden;
    char filtered;
    const char* expect;
  } cases[] = {
      {0, 0, "ABXYCDZE"},    {'A', 0, "BXYCDZE"},  {'B', 0, "AXYCDZE"},   {'C', 0, "ABDZE"},
      {'D', 0, "ABXYCZE"},   {'X', 0, "ABYCDZE"},  {'Y', 0, "ABXCDZE"},   {'Z', 0, "ABXYCDE"},
      {'E', 0, "ABXYCD"},    {0, 'A', "BXYCDZE"},  {'Y', 'C', "ABXDZE"},
  };
  for (const Case& c : cases) {
    // The trace names the hidden and the filtered letter, with - for none. For example, "hidden C,
    // filtered -" walks ABDZE, because hiding C also takes X and Y drawn above it.
    SCOPED_TRACE(std::string("hidden ") + (c.hidden ? c.hidden : '-') + ", filtered " + (c.filtered ? c.filtered : '-'));
    auto tree = TTestTree::Make();
    tree->TreeOptions()->SetPaintOptions(tree->PaintOptions() + toChildrenAbove);
    tree->TreeOptions()->SetSelectionOptions(tree->SelectionOptions() + toMultiSelect);
    BuildTree(*tree, "A,B,C(X,Y),D,E(Z)");
    if (c.hidden) tree->SetNodeVisible(tree->Find(c.hidden), false);
    if (c.filtered) tree->SetNodeFiltered(tree->Find(c.filtered), true);
    TTestTree& t = *tree;
    // The forward walk is kept, because it decides below whether SelectAll is safe to call.
    const std::string forward = BoundedWalk(
        t, [&] { return t.FirstShownNode(nullptr, true, false); }, [&](PLumivexNode n) { return t.NextShownNode(n); });
    // The walks that do not initialise must visit the same rows as the initialising ones.
    EXPECT_EQ(BoundedWalk(
                  t, [&] { return t.FirstShownNodeUninitialised(nullptr, true, false); },
                  [&](PLumivexNode n) { return t.NextShownNodeUninitialised(n); }),
              c.expect);
    // The backward walk is reversed so that it compares with the forward expectation.
    std::string backward = BoundedWalk(
        t, [&] { return t.LastShownNode(nullptr, true, false); }, [&](PLumivexNode n) { return t.PreviousShownNode(n); });
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, c.expect);
    std::string enumerated;
    // EnumerateVisible is capped at 21 letters like BoundedWalk, so an endless enumeration ends
    // the loop.
    for (PLumivexNode n : t.EnumerateVisible(nullptr, true, false)) {
      enumerated += static_cast<char>(t.Id(n));
      if (enumerated.size() > 20) break;
    }
    EXPECT_EQ(enumerated, c.expect);
    // SelectAll walks the same way: only once that walk is known to end is it called.
    EXPECT_EQ(forward, c.expect);
    // If the forward walk differs, SelectAll might never return, so the rest of this case is
    // skipped.
    if (forward != c.expect) continue;
    {
      // The guard object lives only for the SelectAll call, labelled with that call.
      THangGuard guard("SelectAll(true)", 60);
      t.SelectAll(true);
    }
    std::string selected;
    // Every node is then walked without initialising it. The selected ones must be exactly the
    // rows the shown walks visit, in the same order.
    for (PLumivexNode n = t.FirstNodeUninitialised(true); n; n = t.NextNodeUninitialised(n, true))
      if (n->States.Contains(vsSelected)) selected += static_cast<char>(t.Id(n));
    EXPECT_EQ(selected, c.expect);
    EXPECT_EQ(t.SelectedCount(), static_cast<std::int32_t>(std::strlen(c.expect)));
  }
}

TEST(Navigation, FilteredParentKeepsItsChildrenShown) {
  auto tree = TTestTree::Make();
  BuildTree(*tree, "A(B,C)");
  // Filtering A hides only A's own row: B and C stay shown.
  tree->SetNodeFiltered(tree->Find('A'), true);
  EXPECT_EQ(ShownText(*tree), "BC");
  EXPECT_EQ(tree->Id(tree->FirstShownChild(tree->Find('A'))), 'B');
  tree->SetNodeFiltered(tree->Find('B'), true);
  // FirstShownChild passes over a filtered child, so after B is filtered it returns C.
  EXPECT_EQ(tree->Id(tree->FirstShownChild(tree->Find('A'))), 'C');
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(Navigation, AnnouncedChildrenAreCreatedOnlyByInitialisingWalks) {
  auto tree = TTestTree::Make();
  tree->OnInitNode = [](TBaseLumivexTree* t, PLumivexNode p, PLumivexNode, TLumivexNodeInitStates& s) {
    // Only top-level nodes, whose parent argument is nullptr, announce children, and
    // OnInitChildren gives each of them two.
    if (!p) s.Include(ivsHasChildren);
  };
  tree->OnInitChildren = [](TBaseLumivexTree*, PLumivexNode, std::uint32_t& count) { count = 2; };
  tree->SetRootNodeCount(2);
  PLumivexNode first = tree->FirstNode();
  ASSERT_TRUE(first->States.Contains(vsHasChildren));
  // NextNodeUninitialised does not create the announced children. It goes on to the sibling, and
  // FirstChild stays nullptr.
  EXPECT_EQ(tree->NextNodeUninitialised(first), first->NextSibling);
  EXPECT_EQ(first->FirstChild, nullptr);
  // NextNodeInOrder creates the children, fetching the count from OnInitChildren, and returns the
  // first of them.
  PLumivexNode next = tree->NextNodeInOrder(first);
  EXPECT_EQ(next, first->FirstChild);
  EXPECT_EQ(first->ChildCount, 2u);
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(Navigation, EnumerateSelectedVisitsInTreeOrderAndInitialises) {
  auto tree = TTestTree::Make();
  tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() - toAutoSort);  // no initialising sort
  tree->TreeOptions()->SetSelectionOptions(tree->SelectionOptions() + toMultiSelect);
  tree->SetRootNodeCount(5);
  std::vector<PLumivexNode> nodes;
  for (PLumivexNode n = tree->RootNode()->FirstChild; n; n = n->NextSibling) nodes.push_back(n);
  // Nodes are selected out of order, 3 before 1, to show that enumeration follows tree order, not
  // selection order.
  tree->SetSelected(nodes[3], true);
  tree->SetSelected(nodes[1], true);
  std::vector<PLumivexNode> seen;
  for (PLumivexNode n : tree->EnumerateSelected()) seen.push_back(n);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], nodes[1]);
  EXPECT_EQ(seen[1], nodes[3]);
  // EnumerateSelected initialises the nodes it returns. Unselected nodes such as nodes[0] stay
  // uninitialised, as the second check shows.
  EXPECT_TRUE(nodes[1]->States.Contains(vsInitialized));
  EXPECT_FALSE(nodes[0]->States.Contains(vsInitialized));
}

// ---- expansion and sorting --------------------------------------------------------------------------------

TEST(Expansion, RefusedExpandChangesNothing) {
  auto tree = TTestTree::Make();
  BuildTree(*tree, "A(B)");
  // This first toggle collapses A, so the next one is an attempt to expand it.
  tree->ToggleExpansion(tree->Find('A'));
  int expanded = 0;
  // The handler refuses every expansion. A must stay collapsed, OnExpanded must not fire, and the
  // totals must stay consistent.
  tree->OnExpanding = [](TBaseLumivexTree*, PLumivexNode, bool& allowed) { allowed = false; };
  tree->OnExpanded = [&](TBaseLumivexTree*, PLumivexNode) { ++expanded; };
  tree->ToggleExpansion(tree->Find('A'));
  EXPECT_FALSE(tree->Expanded(tree->Find('A')));
  EXPECT_EQ(expanded, 0);
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(Expansion, AutoFreeOnCollapseAsksForChildrenAgain) {
  auto tree = TTestTree::Make();
  tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() + toAutoFreeOnCollapse);
  int initChildren = 0, freed = 0;
  tree->OnInitNode = [](TBaseLumivexTree*, PLumivexNode p, PLumivexNode, TLumivexNodeInitStates& s) {
    if (!p) s.Include(ivsHasChildren);
  };
  tree->OnInitChildren = [&](TBaseLumivexTree*, PLumivexNode, std::uint32_t& c) {
    ++initChildren;
    c = 3;
  };
  tree->OnFreeNode = [&](TBaseLumivexTree*, PLumivexNode) { ++freed; };
  tree->SetRootNodeCount(1);
  PLumivexNode a = tree->FirstNode();
  // Expanding A asks OnInitChildren once, which creates three children.
  tree->ToggleExpansion(a);
  EXPECT_EQ(initChildren, 1);
  // The children are initialised so that freeing them fires OnFreeNode for each one. Uninitialised
  // nodes without handed-out data are not reported, as the clearing test shows.
  tree->InitialiseSubtree(a, true);
  // Collapsing with toAutoFreeOnCollapse frees all three children but keeps vsHasChildren.
  // Expanding again therefore asks OnInitChildren a second time.
  tree->ToggleExpansion(a);
  EXPECT_EQ(a->ChildCount, 0u);
  EXPECT_TRUE(a->States.Contains(vsHasChildren));
  EXPECT_EQ(freed, 3);
  tree->ToggleExpansion(a);
  EXPECT_EQ(initChildren, 2);
  EXPECT_EQ(a->ChildCount, 3u);
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(Expansion, ExpandAllRunsInOneUpdateBracket) {
  auto tree = TTestTree::Make();
  tree->OnInitNode = [](TBaseLumivexTree* t, PLumivexNode p, PLumivexNode, TLumivexNodeInitStates& s) {
    // The top node and the nodes on levels 0 and 1 announce children, and OnInitChildren gives two
    // to nodes below level 2. That makes 1 + 2 + 4 = 7 nodes.
    if (t->NodeLevel(p) < 2 || !p) s.Include(ivsHasChildren);
  };
  tree->OnInitChildren = [](TBaseLumivexTree* t, PLumivexNode n, std::uint32_t& c) { c = t->NodeLevel(n) < 2 ? 2 : 0; };
  tree->SetRootNodeCount(1);
  std::vector<TVTUpdateState> states;
  tree->OnUpdating = [&](TBaseLumivexTree*, TVTUpdateState s) {
    // usUpdate notifications are ignored. Only the opening and closing of brackets are recorded,
    // and ExpandAll must make exactly one pair.
    if (s != usUpdate) states.push_back(s);
  };
  tree->ExpandAll(nullptr);
  EXPECT_EQ(states, (std::vector<TVTUpdateState>{usBegin, usEnd}));
  EXPECT_EQ(tree->TotalCount(), 7u);
  EXPECT_EQ(tree->VisibleCount(), 7u);
  EXPECT_EQ(CheckTree(*tree), "");
  tree->CollapseAll(nullptr);
  // After CollapseAll only the top node is visible. The hidden totals must still be consistent.
  EXPECT_EQ(tree->VisibleCount(), 1u);
  EXPECT_EQ(CheckTree(*tree), "");
}

// CollapseAll walks back from the last shown row: branches that are collapsed already keep the expansion inside
// them for the time they are opened again.
TEST(Expansion, CollapseAllLeavesTheInsideOfCollapsedBranchesAlone) {
  struct Case {
    const char* name;
    const char* tree;
    char collapsedFirst;  // collapsed before CollapseAll
    char start;           // CollapseAll's node; 0 for the whole tree
    bool childrenAbove;
    const char* expect;
  } cases[] = {
      {"the whole tree: the last branch is collapsed", "A(B(C)),D(E(F))", 'D', 0, false, "A-(B-(C)),D-(E(F))"},
      {"a subtree whose last child is collapsed", "A(B(C),G(H(I))),J", 'G', 'A', false, "A-(B-(C),G-(H(I))),J"},
      {"children above: the rows before the subtree stay expanded", "A(B(C)),D(E(F))", 0, 'D', true,
       "A(B(C)),D-(E-(F))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = TTestTree::Make();
    if (c.childrenAbove) tree->TreeOptions()->SetPaintOptions(tree->PaintOptions() + toChildrenAbove);
    BuildTree(*tree, c.tree);
    // In the expected text, a letter followed by - is collapsed. In the first case, D was
    // collapsed beforehand, so E inside it keeps its expansion: D-(E(F)).
    if (c.collapsedFirst) tree->ToggleExpansion(tree->Find(c.collapsedFirst));
    tree->CollapseAll(c.start ? tree->Find(c.start) : nullptr);
    EXPECT_EQ(TreeText(*tree), c.expect);
    EXPECT_EQ(CheckTree(*tree), "");
  }
}

namespace {

// Sort keys: the id's tens digit; equal keys must keep the previous order.
void SortByKey(TTestTree& tree) {
  // Only the tens digit is compared. For example, 21 against 12 gives 2 - 1 = 1, and 20 against 21
  // gives 0, so their order must come from the stability of the sort.
  tree.OnCompareNodes = [&tree](TBaseLumivexTree*, PLumivexNode a, PLumivexNode b, TColumnIndex, std::int32_t& r) {
    r = static_cast<std::int32_t>(tree.Id(a) / 10 - tree.Id(b) / 10);
  };
}

std::vector<std::int64_t> TopIds(TTestTree& tree) {
  std::vector<std::int64_t> ids;
  // The ids come from the sibling links, which gives the current order of the top level.
  for (PLumivexNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling) ids.push_back(tree.Id(n));
  return ids;
}

}  // namespace

TEST(Sorting, StableInBothDirections) {
  struct Case {
    const char* name;
    TSortDirection direction;
    std::vector<std::int64_t> expect;
  } cases[] = {
      {"ascending", sdAscending, {10, 11, 12, 20, 21, 30}},
      {"descending", sdDescending, {30, 20, 21, 10, 11, 12}},
      {"none sorts like descending", sdNone, {30, 20, 21, 10, 11, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = TTestTree::Make();
    tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() - toAutoSort);
    // The insertion order 20,10,30,11,21,12 puts equal keys in the order 20 before 21 and 10, 11,
    // 12. Each expectation keeps that order inside a key, also when descending. sdNone is expected
    // to give the same result as descending.
    for (std::int64_t id : {20, 10, 30, 11, 21, 12}) tree->Add(nullptr, id);
    SortByKey(*tree);
    tree->SortChildren(0, c.direction);
    EXPECT_EQ(TopIds(*tree), c.expect);
    EXPECT_EQ(CheckTree(*tree), "");
  }
}

TEST(Sorting, LargeListIsStable) {
  auto tree = TTestTree::Make();
  tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() - toAutoSort);
  // The bracket holds back notifications for the 5000 adds, and auto sort is off, so the nodes
  // stay in insertion order until SortChildren.
  tree->SuspendUpdates();
  // The key is (i * 7919) % 50, and i in the low four digits keeps ids unique and shows the
  // insertion order. For example, i = 1 gives 7919 % 50 = 19, so id 190001.
  for (int i = 0; i < 5000; ++i) tree->Add(nullptr, (i * 7919) % 50 * 10000 + i);  // key = id / 10000
  tree->ResumeUpdates();
  tree->OnCompareNodes = [&](TBaseLumivexTree*, PLumivexNode a, PLumivexNode b, TColumnIndex, std::int32_t& r) {
    r = static_cast<std::int32_t>(tree->Id(a) / 10000 - tree->Id(b) / 10000);
  };
  tree->SortChildren(0, sdAscending);
  auto ids = TopIds(*tree);
  ASSERT_EQ(ids.size(), 5000u);
  for (std::size_t i = 1; i < ids.size(); ++i) {
    ASSERT_LE(ids[i - 1] / 10000, ids[i] / 10000);
    if (ids[i - 1] / 10000 == ids[i] / 10000) {
      // Within one key the ids must rise, meaning the nodes that compare equal kept the order they
      // were added in.
      ASSERT_LT(ids[i - 1], ids[i]);  // insertion order kept
    }
  }
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(Sorting, InitialisingSortCreatesAndSortsAnnouncedChildren) {
  auto tree = TTestTree::Make();
  tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() - toAutoSort);
  tree->OnInitNode = [](TBaseLumivexTree* t, PLumivexNode p, PLumivexNode n, TLumivexNodeInitStates& s) {
    auto* self = static_cast<TTestTree*>(t);
    // Top-level nodes announce children. Their ids are 100 + index, and children get 10 - index:
    // 10, 9, 8 for indexes 0 to 2.
    if (!p) s.Include(ivsHasChildren);
    *self->NodeData<std::int64_t>(n) = p ? 10 - static_cast<std::int64_t>(n->Index) : 100 + n->Index;
  };
  tree->OnInitChildren = [](TBaseLumivexTree*, PLumivexNode, std::uint32_t& count) { count = 3; };
  tree->OnCompareNodes = [&](TBaseLumivexTree*, PLumivexNode a, PLumivexNode b, TColumnIndex, std::int32_t& r) {
    r = static_cast<std::int32_t>(tree->Id(a) - tree->Id(b));
  };
  tree->SetRootNodeCount(2);
  // The final true makes the sort initialising. It creates the announced children and sorts them,
  // turning 10, 9, 8 into 8, 9, 10.
  tree->SortChildren(0, sdAscending, true);
  PLumivexNode first = tree->RootNode()->FirstChild;
  ASSERT_NE(first->FirstChild, nullptr) << "the announced children are created by an initialising sort";
  std::vector<std::int64_t> ids;
  for (PLumivexNode c = first->FirstChild; c; c = c->NextSibling) ids.push_back(tree->Id(c));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{8, 9, 10}));
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(Sorting, ColumnRules) {
  auto tree = TTestTree::Make();
  tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() - toAutoSort);
  for (std::int64_t id : {30, 10, 20}) tree->Add(nullptr, id);
  std::vector<TColumnIndex> columns;
  tree->OnCompareNodes = [&](TBaseLumivexTree*, PLumivexNode a, PLumivexNode b, TColumnIndex col, std::int32_t& r) {
    columns.push_back(col);
    r = static_cast<std::int32_t>(tree->Id(a) - tree->Id(b));
  };
  // Sorting by InvalidColumn never asks OnCompareNodes and keeps 30, 10, 20.
  tree->SortChildren(InvalidColumn, sdAscending);
  EXPECT_TRUE(columns.empty());
  EXPECT_EQ(TopIds(*tree), (std::vector<std::int64_t>{30, 10, 20}));
  // NoColumn is a valid sort column. The handler is asked with NoColumn and the ids come out
  // ascending.
  tree->SortChildren(NoColumn, sdAscending);
  ASSERT_FALSE(columns.empty());
  EXPECT_EQ(columns.front(), NoColumn);
  EXPECT_EQ(TopIds(*tree), (std::vector<std::int64_t>{10, 20, 30}));
  tree->OnCompareNodes = nullptr;  // every comparison is 0: the order stays
  tree->SortChildren(0, sdDescending);
  EXPECT_EQ(TopIds(*tree), (std::vector<std::int64_t>{10, 20, 30}));
}

// With toAutoSort and the header's sort column at NoColumn (-1, its default), every place that sorts
// automatically sorts in the tree's own order, asked from OnCompareNodes with column -1.
TEST(Sorting, AutoSortWithNoColumn) {
  struct Case {
    const char* name;
    const char* tree;
    char collapsed;  // collapsed before the change
    void (*change)(TTestTree&);
    const char* expect;
  } cases[] = {
      {"SetChildNodeCount", "A,B", 0, [](TTestTree& t) { t.SetChildNodeCount(nullptr, 4); }, "D,C,B,A"},
      {"AppendChildNode", "A,B", 0, [](TTestTree& t) { t.Add(nullptr, 'C'); }, "C,B,A"},
      {"expanding", "A(B,C)", 'A', [](TTestTree& t) { t.ToggleExpansion(t.Find('A')); }, "A(C,B)"},
      {"the end of an update bracket", "A,B(C,D)", 0,
       [](TTestTree& t) {
         t.SuspendUpdates();
         t.ResumeUpdates();
       },
       "B(D,C),A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = TTestTree::Make();
    ASSERT_TRUE(tree->AutoOptions().Contains(toAutoSort));
    ASSERT_EQ(tree->Header()->SortColumn(), NoColumn);
    // The direction is descending, so each automatic sort puts the larger id first.
    tree->Header()->SetSortDirection(sdDescending);
    // BuildTree runs before OnCompareNodes is set, so no comparison is asked yet and the built
    // order stays.
    BuildTree(*tree, c.tree);  // no comparison yet: sorting keeps the order
    if (c.collapsed) tree->ToggleExpansion(tree->Find(c.collapsed));
    // Rows made without an id get the letter of their place.
    tree->OnInitNode = [](TBaseLumivexTree* t, PLumivexNode, PLumivexNode n, TLumivexNodeInitStates&) {
      auto* data = t->NodeData<std::int64_t>(n);
      // Rows created by the change itself get the letter of their place. For example,
      // SetChildNodeCount(nullptr, 4) adds ids 'C' and 'D' at indexes 2 and 3, which then sort
      // descending to D,C,B,A.
      if (*data == 0) *data = 'A' + n->Index;
    };
    std::vector<TColumnIndex> columns;
    tree->OnCompareNodes = [&](TBaseLumivexTree* t, PLumivexNode a, PLumivexNode b, TColumnIndex column,
                               std::int32_t& r) {
      columns.push_back(column);
      auto* self = static_cast<TTestTree*>(t);
      r = static_cast<std::int32_t>(self->Id(a) - self->Id(b));
    };
    c.change(*tree);
    EXPECT_EQ(TreeText(*tree), c.expect);
    EXPECT_FALSE(columns.empty()) << "no comparison was asked for";
    // The guard avoids reading front() of an empty vector after the failed check above.
    if (!columns.empty()) {
      EXPECT_EQ(columns.front(), NoColumn);
    }
    EXPECT_EQ(CheckTree(*tree), "");
  }
}

// ---- update bracket and notifications ---------------------------------------------------------------------

TEST(UpdateBracket, ThousandAppendsGiveOneStructureChange) {
  auto tree = TTestTree::Make();
  std::vector<std::pair<PLumivexNode, TChangeReason>> changes;
  std::vector<TVTUpdateState> updating;
  tree->OnStructureChange = [&](TBaseLumivexTree*, PLumivexNode n, TChangeReason r) { changes.emplace_back(n, r); };
  tree->OnUpdating = [&](TBaseLumivexTree*, TVTUpdateState s) { updating.push_back(s); };
  // Inside the bracket, none of the 1000 appends may report a structure change.
  tree->SuspendUpdates();
  for (int i = 0; i < 1000; ++i) tree->Add(nullptr, i);
  EXPECT_TRUE(changes.empty());
  tree->ResumeUpdates();
  // Closing the bracket reports one accumulated change for the whole tree, with nullptr and
  // crAccumulated. OnUpdating sees only one begin and one end.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].first, nullptr);
  EXPECT_EQ(changes[0].second, crAccumulated);
  EXPECT_EQ(updating, (std::vector<TVTUpdateState>{usBegin, usEnd}));
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(UpdateBracket, SingleAppendOutsideABracket) {
  auto tree = TTestTree::Make();
  std::vector<std::pair<PLumivexNode, TChangeReason>> changes;
  tree->OnStructureChange = [&](TBaseLumivexTree*, PLumivexNode n, TChangeReason r) { changes.emplace_back(n, r); };
  // Without a bracket, a single append reports at once, with crChildAdded and nullptr for the top
  // level.
  tree->AppendChildNode(nullptr);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].first, nullptr);
  EXPECT_EQ(changes[0].second, crChildAdded);
}

TEST(UpdateBracket, DelayedStructureChangeAndSynchMode) {
  auto tree = TTestTree::Make();
  // ChangeDelay postpones structure notifications, so the two appends below report nothing until
  // the event loop runs.
  tree->ChangeDelay = 30;
  int changes = 0;
  tree->OnStructureChange = [&](TBaseLumivexTree*, PLumivexNode, TChangeReason) { ++changes; };
  tree->AppendChildNode(nullptr);
  tree->AppendChildNode(nullptr);
  EXPECT_EQ(changes, 0);
  ProcessEventsFor(200);
  EXPECT_EQ(changes, 1);  // both coalesced into one after the delay
  // tsSynchMode makes the notification immediate. The later event processing shows that nothing
  // delayed is left to fire.
  tree->ChangeStates({tsSynchMode}, {});
  tree->AppendChildNode(nullptr);
  EXPECT_EQ(changes, 2);
  ProcessEventsFor(100);
  EXPECT_EQ(changes, 2);
}

TEST(UpdateBracket, HandlerChangesDuringTheNotificationAreNotLost) {
  auto tree = TTestTree::Make();
  int changes = 0;
  // The handler changes the tree again during the first notification, inside its own bracket. That
  // change must produce exactly one more notification, two in all, and tsStructureChangePending
  // must be cleared at the end.
  tree->OnStructureChange = [&](TBaseLumivexTree* t, PLumivexNode, TChangeReason) {
    if (++changes == 1) {
      t->SuspendUpdates();
      t->AppendChildNode(nullptr);
      t->ResumeUpdates();
    }
  };
  tree->AppendChildNode(nullptr);
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(tree->TreeStates().Contains(tsStructureChangePending));
}

// The automatic sort at the end of a bracket: a comparison that throws reaches the caller of ResumeUpdates,
// leaves the counters balanced and the order as it was, and the next bracket sorts.
TEST(UpdateBracket, AComparisonThatThrowsInTheClosingSortReachesTheCaller) {
  auto tree = TTestTree::Make();
  ASSERT_TRUE(tree->AutoOptions().Contains(toAutoSort));
  // BuildTree runs before OnCompareNodes is set, so the mixed order F,C,A,E,B,D stays until the
  // closing sort.
  BuildTree(*tree, "F,C,A,E,B,D");  // no comparison yet: the order stays
  bool fail = true;
  tree->OnCompareNodes = [&](TBaseLumivexTree* t, PLumivexNode a, PLumivexNode b, TColumnIndex, std::int32_t& r) {
    if (fail) throw std::runtime_error("comparison failed");
    auto* self = static_cast<TTestTree*>(t);
    r = static_cast<std::int32_t>(self->Id(a) - self->Id(b));
  };
  std::vector<TVTUpdateState> updating;
  tree->OnUpdating = [&](TBaseLumivexTree*, TVTUpdateState s) { updating.push_back(s); };
  tree->SuspendUpdates();
  // The exception from the comparison reaches the caller of ResumeUpdates. The update and
  // operation counters must be back at 0 and tsUpdating cleared, or the next bracket would never
  // close.
  EXPECT_THROW(tree->ResumeUpdates(), std::runtime_error);
  EXPECT_EQ(tree->UpdateCount(), 0);
  EXPECT_EQ(tree->OperationCount(), 0);
  EXPECT_FALSE(tree->TreeStates().Contains(tsUpdating));
  // No partial sort is left behind: the order is still the built one.
  EXPECT_EQ(TreeText(*tree), "F,C,A,E,B,D");
  EXPECT_EQ(CheckTree(*tree), "");
  fail = false;
  updating.clear();
  // With the comparison working, an empty bracket sorts the top level to A..F and gives one begin
  // and one end.
  tree->SuspendUpdates();
  tree->ResumeUpdates();
  EXPECT_EQ(TreeText(*tree), "A,B,C,D,E,F");
  EXPECT_EQ(updating, (std::vector<TVTUpdateState>{usBegin, usEnd}));
  EXPECT_EQ(CheckTree(*tree), "");
}

// ---- check states -----------------------------------------------------------------------------------------

TEST(CheckStates, NextCheckState) {
  auto tree = TTestTree::Make();
  struct Case {
    TCheckType type;
    TCheckState from, to;
  } cases[] = {
      {ctTriStateCheckBox, csUncheckedNormal, csCheckedNormal}, {ctTriStateCheckBox, csUncheckedPressed, csCheckedNormal},
      {ctTriStateCheckBox, csCheckedNormal, csMixedNormal},     {ctTriStateCheckBox, csMixedPressed, csUncheckedNormal},
      {ctCheckBox, csCheckedPressed, csUncheckedNormal},        {ctCheckBox, csMixedNormal, csCheckedNormal},
      {ctRadioButton, csUncheckedNormal, csCheckedNormal},      {ctRadioButton, csCheckedNormal, csCheckedNormal},
  };
  // The cases expect pressed states to step like normal ones. A tri-state box cycles unchecked,
  // checked, mixed, unchecked. A plain box turns checked into unchecked and mixed into checked. A
  // radio button always goes to checked.
  for (const Case& c : cases) EXPECT_EQ(tree->NextCheckState(c.type, c.from), c.to) << int(c.type) << " " << int(c.from);
}

TEST(CheckStates, TriStatePropagationAndRadioGroups) {
  auto tree = TTestTree::Make();
  BuildTree(*tree, "P(A,B),R(X,Y)");
  for (char c : std::string("PAB")) tree->SetNodeCheckType(tree->Find(c), c == 'P' ? ctTriStateCheckBox : ctCheckBox);
  // Checking tri-state P checks its two children.
  tree->SetNodeCheckState(tree->Find('P'), csCheckedNormal);
  EXPECT_EQ(tree->Find('A')->CheckState, csCheckedNormal);
  EXPECT_EQ(tree->Find('B')->CheckState, csCheckedNormal);
  tree->SetNodeCheckState(tree->Find('A'), csUncheckedNormal);
  // One unchecked child leaves P mixed, and both unchecked leave it unchecked. tsCheckPropagation
  // must be cleared once propagation ends.
  EXPECT_EQ(tree->Find('P')->CheckState, csMixedNormal);
  tree->SetNodeCheckState(tree->Find('B'), csUncheckedNormal);
  EXPECT_EQ(tree->Find('P')->CheckState, csUncheckedNormal);
  EXPECT_FALSE(tree->TreeStates().Contains(tsCheckPropagation));

  for (char c : std::string("XY")) tree->SetNodeCheckType(tree->Find(c), ctRadioButton);
  tree->SetNodeCheckState(tree->Find('X'), csCheckedNormal);
  // X and Y are radio buttons in one group, so checking Y unchecks X.
  tree->SetNodeCheckState(tree->Find('Y'), csCheckedNormal);
  EXPECT_EQ(tree->Find('X')->CheckState, csUncheckedNormal);
  EXPECT_EQ(tree->Find('Y')->CheckState, csCheckedNormal);

  tree->TreeOptions()->SetMiscOptions(tree->MiscOptions() + toReadOnly);
  int checking = 0;
  tree->OnChecking = [&](TBaseLumivexTree*, PLumivexNode, TCheckState&, bool&) { ++checking; };
  // With toReadOnly, OnChecking is not asked and X stays unchecked.
  tree->SetNodeCheckState(tree->Find('X'), csCheckedNormal);
  EXPECT_EQ(checking, 0);
  EXPECT_EQ(tree->Find('X')->CheckState, csUncheckedNormal);
}

// ---- popup menu dispatch ----------------------------------------------------------------------------------

TEST(Events, PopupMenuAsksParentsUntilTold) {
  auto tree = TTestTree::Make();
  BuildTree(*tree, "A(B(C))");
  int calls = 0;
  bool askParent = true;
  tree->OnGetPopupMenu = [&](TBaseLumivexTree*, PLumivexNode, TColumnIndex col, const QPoint&, bool& ask, QMenu*&) {
    ++calls;
    ask = askParent;
  };
  // While the handler sets ask, the request climbs from C to B to A, giving three calls. Once ask
  // is false it stops after C.
  tree->FindNodePopupMenu(tree->Find('C'), 0, {});
  EXPECT_EQ(calls, 3);
  calls = 0;
  askParent = false;
  tree->FindNodePopupMenu(tree->Find('C'), 0, {});
  EXPECT_EQ(calls, 1);
  calls = 0;
  TColumnIndex seen = 5;
  tree->OnGetPopupMenu = [&](TBaseLumivexTree*, PLumivexNode n, TColumnIndex col, const QPoint&, bool&, QMenu*&) {
    ++calls;
    // For a non-null node the handler records 99, so a seen value of NoColumn proves the node was
    // nullptr. Starting at 5 catches a handler that never ran.
    seen = n ? 99 : col;
  };
  // Without a node, the handler is asked once, and with NoColumn although column 3 was passed.
  tree->FindNodePopupMenu(nullptr, 3, {});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, NoColumn);
}
