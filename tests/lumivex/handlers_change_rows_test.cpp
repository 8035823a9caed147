// Handlers that change the tree while the operation that fired them still runs: focus handlers during a removal and
// during a key, a reset handler, a structure handler that puts a child back into a row being removed, handlers that
// move the row being removed, a child count shrunk by more than asked, and a rubber band whose handler removes a
// parent. Whatever they do, no freed row is named afterwards, every row is freed once, and the counts stay exact.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "support/string_tree_fixture.h"
#include "support/tree_fixture.h"

namespace lumivex {
namespace {

using test::TTextTree;

// A shown tree that counts OnFreeNode per row and names rows by their first cell.
struct TRig {
  explicit TRig(const std::string& text, TVTSelectionOptions options = {toMultiSelect}) : Tree(TTextTree::Make(300, 200)) {
    Tree->Build(text);
    Tree->TreeOptions()->SetSelectionOptions(options);
    Tree->ShowNow();
    Tree->setFocus();
    for (PLumivexNode n = Tree->FirstNode(); n; n = Tree->NextNodeInOrder(n)) Names[n] = Name(n);
    Tree->OnFreeNode = [this](TBaseLumivexTree*, PLumivexNode n) { ++Freed[n]; };
    // Events that name a row must name one of the tree: a case that sets its own handler gives up the check.
    auto check = [this](const char* event, PLumivexNode n) {
      if (n && Freed.count(n)) Faults << QString::fromLatin1(event) + " names a freed row";
    };
    Tree->OnStructureChange = [check](TBaseLumivexTree*, PLumivexNode n, TChangeReason) { check("OnStructureChange", n); };
    Tree->OnFocusChanged = [check](TBaseLumivexTree*, PLumivexNode n, TColumnIndex) { check("OnFocusChanged", n); };
    Tree->OnCollapsed = [check](TBaseLumivexTree*, PLumivexNode n) { check("OnCollapsed", n); };
    Tree->OnExpanded = [check](TBaseLumivexTree*, PLumivexNode n) { check("OnExpanded", n); };
    Tree->OnNodeMoved = [check](TBaseLumivexTree*, PLumivexNode n) { check("OnNodeMoved", n); };
  }
  ~TRig() {
    // The tree outlives nothing the handlers use: they go first.
    Tree->OnFreeNode = nullptr;
    Tree->OnFocusChanged = nullptr;
    Tree->OnFocusChanging = nullptr;
    Tree->OnStructureChange = nullptr;
    Tree->OnRemoveFromSelection = nullptr;
    Tree->OnResetNode = nullptr;
    Tree->OnCollapsed = nullptr;
    Tree->OnExpanded = nullptr;
    Tree->OnCollapsing = nullptr;
    Tree->OnExpanding = nullptr;
    Tree->OnNodeMoved = nullptr;
    Tree->OnNodeMoving = nullptr;
    Tree->OnChecking = nullptr;
    Tree->OnChecked = nullptr;
  }
  PLumivexNode Node(const char* name) { return Tree->Find(QString::fromLatin1(name)); }
  QString Name(PLumivexNode n) { return n ? Tree->Cells(n).value(0) : QString(); }
  // A row pointer read from the control, named only when it is a row of the tree now ("?" otherwise).
  QString Live(PLumivexNode n) {
    if (!n) return QString();
    for (PLumivexNode run = Tree->FirstNode(); run; run = Tree->NextNodeInOrder(run))
      if (run == n) return Name(n);
    return QStringLiteral("?");
  }
  QString Text(PLumivexNode parent = nullptr) {
    QStringList rows;
    for (PLumivexNode n = (parent ? parent : Tree->RootNode())->FirstChild; n; n = n->NextSibling) {
      QString row = Name(n);
      if (n->FirstChild) row += "(" + Text(n) + ")";
      rows << row;
    }
    return rows.join(QLatin1Char(','));
  }
  QString Selected() {
    QStringList names;
    for (PLumivexNode n = Tree->FirstNode(); n; n = Tree->NextNodeInOrder(n))
      if (Tree->GetSelected(n)) names << Name(n);
    return names.join(QLatin1Char(','));
  }
  // Every row of the tree as built that is gone was freed once, and every row still there not at all; rows that
  // handlers added are counted in Added.
  std::string FreedOnce() {
    std::set<PLumivexNode> live;
    for (PLumivexNode n = Tree->FirstNode(); n; n = Tree->NextNodeInOrder(n)) live.insert(n);
    QStringList faults;
    for (const auto& [n, name] : Names) {
      const int calls = Freed.count(n) ? Freed.at(n) : 0;
      if (calls != (live.count(n) ? 0 : 1)) faults << name + " freed " + QString::number(calls) + " times";
    }
    for (PLumivexNode n : Added) {
      const int calls = Freed.count(n) ? Freed.at(n) : 0;
      if (calls != (live.count(n) ? 0 : 1)) faults << "an added row freed " + QString::number(calls) + " times";
    }
    return faults.join(QLatin1String(", ")).toStdString();
  }
  std::unique_ptr<TTextTree> Tree;
  std::map<PLumivexNode, QString> Names;
  std::map<PLumivexNode, int> Freed;
  std::set<PLumivexNode> Added;
  QStringList Faults;
};

// A program that always keeps a row focused, or gives the focus back to the row that had it, meets the removal of
// the focused row (or of its parent). The row goes without the focus: nothing names it afterwards and the next key
// starts from the rows still there.
TEST(HandlersChangeRows, AFocusHandlerCannotFocusARowWhoseRemovalRuns) {
  struct Case {
    const char* Name;
    const char* Focused;
    char Operation;  // x RemoveNode (A), D RemoveChildNodes (A), S RemoveSelectedNodes (A selected)
    bool GiveBack;   // the handler focuses the row that had the focus, else the first row
    const char* Rows;
  };
  const Case cases[] = {
      {"the focused row removed, the handler focuses the first row", "A", 'x', false, "B,C"},
      {"a child of the removed row focused, the handler focuses the first row", "A2", 'x', false, "B,C"},
      {"the focused row removed, the handler gives the focus back", "A", 'x', true, "B,C"},
      {"a child of the removed row focused, the handler gives the focus back", "A2", 'x', true, "B,C"},
      {"the children removed, the handler gives the focus back", "A2", 'D', true, "A,B,C"},
      {"the selected rows removed, the handler gives the focus back", "A", 'S', true, "B,C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig("A(A1,A2),B,C");
    TTextTree* t = rig.Tree.get();
    t->SetFocusedNode(rig.Node(c.Focused));
    if (c.Operation == 'S') t->SetSelected(rig.Node("A"), true);
    PLumivexNode had = t->FocusedNode();
    int calls = 0;
    t->OnFocusChanged = [&](TBaseLumivexTree*, PLumivexNode n, TColumnIndex) {
      if (n) {
        had = n;
        return;
      }
      if (++calls > 10) return;  // a control that kept firing would end here
      t->SetFocusedNode(c.GiveBack ? had : t->FirstNode());
    };
    switch (c.Operation) {
      case 'x': t->RemoveNode(rig.Node("A")); break;
      case 'D': t->RemoveChildNodes(rig.Node("A")); break;
      default: t->RemoveSelectedNodes(); break;
    }
    t->OnFocusChanged = nullptr;
    EXPECT_GE(calls, 1) << "the handler was told of the lost focus";
    EXPECT_EQ(rig.Text().toStdString(), c.Rows);
    EXPECT_EQ(rig.FreedOnce(), "");
    EXPECT_EQ(test::CheckTree(*t), "");
    EXPECT_EQ(rig.Live(t->FocusedNode()).toStdString(), "") << "no row is focused";
    EXPECT_NE(rig.Live(t->SelectionAnchor()).toStdString(), "?") << "the anchor is no freed row";
    QTest::keyClick(t, Qt::Key_Down);
    EXPECT_EQ(rig.Live(t->FocusedNode()).toStdString(), c.Rows[0] == 'A' ? "A" : "B") << "Down starts at the top";
  }
}

// A focus-changing handler that removes the row the focus goes to (or its parent, or that row as the expansion of
// its parent is asked for) leaves no freed row focused; the key or call ends with the rows still there.
TEST(HandlersChangeRows, AFocusChangeWhoseHandlerRemovesTheRowToFocusFocusesNoFreedRow) {
  struct Case {
    const char* Name;
    const char* Target;
    Qt::Key Key;        // Qt::Key_unknown: SetFocusedNode (Target)
    bool Parent;        // the handler removes the target's parent instead
    bool OnExpanding;   // the handler runs when the target's collapsed parent is expanded to show it
    const char* Focused;
    bool Click = false;  // a click on the target's text instead of the key or call
    int Call = 1;        // the changing handler acts at this call for the target
  };
  const Case cases[] = {
      {"SetFocusedNode whose changing handler removes the row", "B", Qt::Key_unknown, false, false, "A"},
      {"Down whose changing handler removes the row", "B", Qt::Key_Down, false, false, "A"},
      {"End whose changing handler removes the row", "C", Qt::Key_End, false, false, "A"},
      {"SetFocusedNode whose changing handler removes the row's parent", "P1", Qt::Key_unknown, true, false, "A"},
      {"SetFocusedNode whose expanding handler removes the row's parent", "P1", Qt::Key_unknown, true, true, ""},
      {"a click whose first changing handler removes the row", "B", Qt::Key_unknown, false, false, "A", true, 1},
      {"a click whose second changing handler removes the row", "B", Qt::Key_unknown, false, false, "A", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig("A,B,P(P1),C");
    TTextTree* t = rig.Tree.get();
    t->SetFocusedNode(rig.Node("A"));
    PLumivexNode target = rig.Node(c.Target), removed = c.Parent ? target->Parent : target;
    bool done = false;
    int calls = 0;
    if (c.OnExpanding) {
      t->SetExpanded(rig.Node("P"), false);
      t->OnExpanding = [&](TBaseLumivexTree*, PLumivexNode n, bool&) {
        if (done || n != removed) return;
        done = true;
        t->RemoveNode(removed);
      };
    } else {
      t->OnFocusChanging = [&](TBaseLumivexTree*, PLumivexNode, PLumivexNode to, TColumnIndex, TColumnIndex, bool&) {
        if (done || to != target || ++calls < c.Call) return;
        done = true;
        t->RemoveNode(removed);
      };
    }
    if (c.Click) {
      const QPoint label = t->NodeDisplayRect(target, NoColumn, true, false).center();
      QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, label - QPoint(0, t->HeaderHeightShown()));
    } else if (c.Key == Qt::Key_unknown) {
      t->SetFocusedNode(target);
    } else {
      QTest::keyClick(t, c.Key);
    }
    t->OnFocusChanging = nullptr;
    t->OnExpanding = nullptr;
    ASSERT_TRUE(done) << "the handler ran";
    EXPECT_EQ(rig.Live(t->FocusedNode()).toStdString(), c.Focused);
    EXPECT_NE(rig.Live(t->SelectionAnchor()).toStdString(), "?") << "the anchor is no freed row";
    for (PLumivexNode n : t->SelectionArray()) EXPECT_NE(rig.Live(n).toStdString(), "?") << "no freed row is selected";
    EXPECT_EQ(rig.Faults.join(QLatin1String(", ")).toStdString(), "");
    EXPECT_EQ(rig.FreedOnce(), "");
    EXPECT_EQ(test::CheckTree(*t), "");
  }
}

// Keys whose handlers remove the row they act on: the search's focus change or its clearing of the selection
// removes the row found, a check handler removes the row being checked. The key ends with the rows still there.
TEST(HandlersChangeRows, KeysWhoseHandlersRemoveTheirRowTouchNoFreedRow) {
  struct Case {
    const char* Name;
    std::function<void(TRig&, PLumivexNode b)> Handlers;  // b: the row the key acts on
    std::function<void(TTextTree*)> Keys;
  };
  auto search = [](TTextTree* t) { QTest::keyClicks(t, QStringLiteral("b")); };
  auto space = [](TTextTree* t) {
    QTest::keyPress(t, Qt::Key_Space);
    QTest::keyRelease(t, Qt::Key_Space);
  };
  const Case cases[] = {
      {"a search whose focus-changing handler removes the row found",
       [](TRig& r, PLumivexNode b) {
         r.Tree->OnFocusChanging = [b](TBaseLumivexTree* t, PLumivexNode, PLumivexNode to, TColumnIndex, TColumnIndex,
                                      bool&) {
           if (to == b) t->RemoveNode(b);
         };
       },
       search},
      {"a search whose clearing of the selection removes the row found",
       [](TRig& r, PLumivexNode b) {
         PLumivexNode a = r.Node("a");
         r.Tree->OnRemoveFromSelection = [a, b](TBaseLumivexTree* t, PLumivexNode n) {
           if (n == a) t->RemoveNode(b);
         };
       },
       search},
      {"Space whose checking handler removes the row",
       [](TRig& r, PLumivexNode b) {
         r.Tree->SetFocusedNode(b);
         r.Tree->OnChecking = [b](TBaseLumivexTree* t, PLumivexNode n, lumivex::TCheckState&, bool&) {
           if (n == b) t->RemoveNode(b);
         };
       },
       space},
      {"Space whose checked handler removes the row",
       [](TRig& r, PLumivexNode b) {
         r.Tree->SetFocusedNode(b);
         r.Tree->OnChecked = [b](TBaseLumivexTree* t, PLumivexNode n) {
           if (n == b) t->RemoveNode(b);
         };
       },
       space},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig("a,b,c");
    TTextTree* t = rig.Tree.get();
    t->SetIncrementalSearch(isAll);
    t->IncrementalSearchTimeout = 60000;
    t->TreeOptions()->SetMiscOptions(t->MiscOptions() + toCheckSupport);
    PLumivexNode a = rig.Node("a"), b = rig.Node("b");
    for (PLumivexNode n = t->FirstNode(); n; n = t->NextNodeInOrder(n)) t->SetNodeCheckType(n, ctCheckBox);
    t->SetFocusedNode(a);
    t->SetSelected(a, true);
    c.Handlers(rig, b);
    c.Keys(t);
    t->OnFocusChanging = nullptr;
    t->OnRemoveFromSelection = nullptr;
    t->OnChecking = nullptr;
    t->OnChecked = nullptr;
    EXPECT_EQ(rig.Text().toStdString(), "a,c") << "the handler removed the row";
    EXPECT_NE(rig.Live(t->FocusedNode()).toStdString(), "?");
    EXPECT_NE(rig.Live(t->SelectionAnchor()).toStdString(), "?");
    for (PLumivexNode n : t->SelectionArray()) EXPECT_NE(rig.Live(n).toStdString(), "?") << "no freed row is selected";
    EXPECT_EQ(rig.Faults.join(QLatin1String(", ")).toStdString(), "");
    EXPECT_EQ(rig.FreedOnce(), "");
    EXPECT_EQ(test::CheckTree(*t), "");
  }
}

// A program that drops the row the user leaves (an empty new row) does so in a focus handler while a Shift key moves
// the focus. The range the key would select from that row has no start any more: the row the focus went to is
// selected alone.
TEST(HandlersChangeRows, AShiftKeyWhoseFocusHandlerRemovesTheRowLeftSelectsTheNewRowOnly) {
  struct Case {
    const char* Name;
    const char* Start;  // focused and selected first; the row the handler removes
    Qt::Key Key;
    bool Changing;      // the handler is OnFocusChanging (else OnFocusChanged)
    const char* Focused;
  };
  const Case cases[] = {
      {"Shift+End", "r2", Qt::Key_End, false, "c3"},
      {"Shift+Home", "r2", Qt::Key_Home, false, "r0"},
      {"Shift+Page Down", "r2", Qt::Key_PageDown, false, nullptr},
      {"Shift+Left from a child", "c2", Qt::Key_Left, false, "p"},
      {"Shift+End with the handler in OnFocusChanging", "r2", Qt::Key_End, true, "c3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig("r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,p(c1,c2,c3)");
    TTextTree* t = rig.Tree.get();
    PLumivexNode start = rig.Node(c.Start);
    t->SetFocusedNode(start);
    t->SetSelected(start, true);
    bool removed = false;
    if (c.Changing) {
      t->OnFocusChanging = [&](TBaseLumivexTree*, PLumivexNode old, PLumivexNode to, TColumnIndex, TColumnIndex, bool&) {
        if (removed || old != start || to == start) return;
        removed = true;
        t->RemoveNode(start);
      };
    } else {
      t->OnFocusChanged = [&](TBaseLumivexTree*, PLumivexNode n, TColumnIndex) {
        if (removed || n == start) return;
        removed = true;
        t->RemoveNode(start);
      };
    }
    QTest::keyClick(t, c.Key, Qt::ShiftModifier);
    t->OnFocusChanging = nullptr;
    t->OnFocusChanged = nullptr;
    ASSERT_TRUE(removed) << "the handler removed the row left";
    EXPECT_EQ(rig.FreedOnce(), "");
    EXPECT_EQ(test::CheckTree(*t), "");
    const QString focused = rig.Live(t->FocusedNode());
    if (c.Focused) {
      EXPECT_EQ(focused.toStdString(), c.Focused);
    }
    EXPECT_NE(focused.toStdString(), "?");
    EXPECT_NE(focused.toStdString(), "") << "the key moved the focus";
    EXPECT_EQ(rig.Selected().toStdString(), focused.toStdString()) << "the row focused is selected alone";
    EXPECT_NE(rig.Live(t->SelectionAnchor()).toStdString(), "?") << "the anchor is no freed row";
  }
}

// Handlers of structure events, of resets and of deselections that remove, add or move rows while a removal, a reset
// or a shrinking child count runs. A row being removed takes no new children and cannot be moved (nor can a row
// that holds it); a shrinking count removes rows until no more than asked are there, and the count of children is
// the number of rows there.
TEST(HandlersChangeRows, StructureHandlersDuringARemovalLeaveEachRowFreedOnceAndTheCountsExact) {
  struct Case {
    const char* Name;
    const char* Tree;
    const char* Selected;  // selected first (names separated by spaces)
    std::function<void(TRig&)> Handlers;
    std::function<void(TRig&)> Operation;
    const char* Rows;
  };
  const Case cases[] = {
      {"a reset handler that removes the node", "A(A1,A2),B", "",
       [&](TRig& r) {
         r.Tree->OnResetNode = [&r](TBaseLumivexTree* t, PLumivexNode n) {
           if (r.Name(n) == "A") t->RemoveNode(n);
         };
       },
       [](TRig& r) { r.Tree->ResetNode(r.Node("A")); }, "B"},
      {"a reset handler that removes the node's parent", "A(A1(X),A2),B", "",
       [&](TRig& r) {
         r.Tree->OnResetNode = [&r](TBaseLumivexTree* t, PLumivexNode n) {
           if (r.Name(n) == "A1") t->RemoveNode(r.Node("A"));
         };
       },
       [](TRig& r) { r.Tree->ResetNode(r.Node("A1")); }, "B"},
      {"a child put back at the node's children-deleted event during its removal", "A(A1,A2),B", "",
       [&](TRig& r) {
         r.Tree->OnStructureChange = [&r](TBaseLumivexTree* t, PLumivexNode n, TChangeReason reason) {
           if (n && reason == crChildDeleted && r.Name(n) == "A" && !n->FirstChild)
             if (PLumivexNode added = t->AppendChildNode(n)) r.Added.insert(added);
         };
       },
       [](TRig& r) { r.Tree->RemoveNode(r.Node("A")); }, "B"},
      {"a row moved into the node at its children-deleted event during its removal", "A(A1,A2),B,C", "",
       [&](TRig& r) {
         r.Tree->OnStructureChange = [&r](TBaseLumivexTree* t, PLumivexNode n, TChangeReason reason) {
           if (n && reason == crChildDeleted && r.Name(n) == "A" && !n->FirstChild)
             t->MoveSubtree(r.Node("C"), n, amAddChildLast);
         };
       },
       [](TRig& r) { r.Tree->RemoveNode(r.Node("A")); }, "B,C"},
      {"a child put back while the children are removed on their own", "A(A1,A2),B", "",
       [&](TRig& r) {
         r.Tree->OnStructureChange = [&r](TBaseLumivexTree* t, PLumivexNode n, TChangeReason reason) {
           if (n && reason == crChildDeleted && r.Name(n) == "A" && !n->FirstChild) {
             PLumivexNode added = t->AppendChildNode(n);
             r.Added.insert(added);
             r.Tree->Rows.push_back({QStringLiteral("P")});
             *t->NodeData<std::int64_t>(added) = static_cast<std::int64_t>(r.Tree->Rows.size() - 1);
           }
         };
       },
       [](TRig& r) { r.Tree->RemoveChildNodes(r.Node("A")); }, "A(P),B"},
      {"a deselection handler that moves the row being removed", "A,B(C,D),E", "C", nullptr,
       [](TRig& r) {
         PLumivexNode c = r.Node("C"), e = r.Node("E");
         r.Tree->OnRemoveFromSelection = [&r, c, e](TBaseLumivexTree* t, PLumivexNode n) {
           if (n == c) t->MoveSubtree(c, e, amInsertAfter);
         };
         r.Tree->RemoveNode(c);
       },
       "A,B(D),E"},
      {"a deselection handler that moves a child being removed with its parent", "A,B(C,D),E", "D", nullptr,
       [](TRig& r) {
         PLumivexNode d = r.Node("D"), e = r.Node("E");
         r.Tree->OnRemoveFromSelection = [d, e](TBaseLumivexTree* t, PLumivexNode n) {
           if (n == d) t->MoveSubtree(d, e, amInsertAfter);
         };
         r.Tree->RemoveNode(r.Node("B"));
       },
       "A,E"},
      {"a deselection handler that moves the parent of the row being removed under a collapsed row", "A(Z),B(C,D),E",
       "D", nullptr,
       [](TRig& r) {
         PLumivexNode a = r.Node("A"), b = r.Node("B"), d = r.Node("D");
         r.Tree->SetExpanded(a, false);
         r.Tree->OnRemoveFromSelection = [a, b, d](TBaseLumivexTree* t, PLumivexNode n) {
           if (n == d) t->MoveSubtree(b, a, amAddChildLast);
         };
         r.Tree->RemoveChildNodes(b);
       },
       "A(Z),B,E"},
      {"a deselection handler that inserts a row next to the row being removed", "A,B(C,D),E", "D", nullptr,
       [](TRig& r) {
         PLumivexNode d = r.Node("D"), a = r.Node("A");
         r.Tree->OnRemoveFromSelection = [a, d](TBaseLumivexTree* t, PLumivexNode n) {
           if (n == d) t->MoveSubtree(a, d, amInsertAfter);
         };
         r.Tree->RemoveNode(d);
       },
       "A,B(C),E"},
      {"a moving handler that removes the row to move", "A,B", "",
       [](TRig& r) {
         r.Tree->OnNodeMoving = [](TBaseLumivexTree* t, PLumivexNode n, PLumivexNode, bool&) { t->RemoveNode(n); };
       },
       [](TRig& r) { r.Tree->MoveSubtree(r.Node("A"), r.Node("B"), amAddChildLast); }, "B"},
      {"a moving handler that removes the target", "A,B", "",
       [](TRig& r) {
         r.Tree->OnNodeMoving = [](TBaseLumivexTree* t, PLumivexNode, PLumivexNode target, bool&) {
           t->RemoveNode(target);
         };
       },
       [](TRig& r) { r.Tree->MoveSubtree(r.Node("A"), r.Node("B"), amAddChildLast); }, "A"},
      {"a moved handler that removes the row moved", "A,B,C", "",
       [](TRig& r) { r.Tree->OnNodeMoved = [](TBaseLumivexTree* t, PLumivexNode n) { t->RemoveNode(n); }; },
       [](TRig& r) { r.Tree->MoveSubtree(r.Node("A"), r.Node("C"), amInsertBefore); }, "B,C"},
      {"a moved handler that removes the next child of a children-only move", "A(X,Y,Z),B", "",
       [](TRig& r) {
         r.Tree->OnNodeMoved = [&r](TBaseLumivexTree* t, PLumivexNode n) {
           if (r.Name(n) == "X") t->RemoveNode(r.Node("Y"));
         };
       },
       [](TRig& r) { r.Tree->MoveSubtree(r.Node("A"), r.Node("B"), amAddChildLast, true); }, "A,B(X,Z)"},
      {"a moved handler that removes the target of a children-only move", "A(X,Y,Z),B", "",
       [](TRig& r) {
         r.Tree->OnNodeMoved = [&r](TBaseLumivexTree* t, PLumivexNode n) {
           if (r.Name(n) == "X") t->RemoveNode(r.Node("B"));
         };
       },
       [](TRig& r) { r.Tree->MoveSubtree(r.Node("A"), r.Node("B"), amAddChildLast, true); }, "A(Y,Z)"},
      {"a moved handler that adds a child to the source of a children-only move", "A(P,Q,R),B(D),G", "",
       [](TRig& r) {
         r.Tree->OnNodeMoved = [&r](TBaseLumivexTree* t, PLumivexNode n) {
           if (r.Name(n) != "P" || !r.Added.empty()) return;
           PLumivexNode added = t->AppendChildNode(r.Node("A"));
           r.Added.insert(added);
           r.Tree->Rows.push_back({QStringLiteral("N")});
           *t->NodeData<std::int64_t>(added) = static_cast<std::int64_t>(r.Tree->Rows.size() - 1);
         };
       },
       [](TRig& r) { r.Tree->MoveSubtree(r.Node("A"), r.Node("D"), amInsertBefore, true); }, "A(N),B(P,Q,R,D),G"},
      {"a moved handler that moves the target into the source of a children-only move", "A(P,Q,R),B,G", "",
       [](TRig& r) {
         r.Tree->OnNodeMoved = [&r](TBaseLumivexTree* t, PLumivexNode n) {
           if (r.Name(n) == "R") t->MoveSubtree(r.Node("B"), r.Node("A"), amAddChildLast);
         };
       },
       [](TRig& r) {
         const test::THangGuard guard("a children-only move whose target came below the source", 20);
         r.Tree->MoveSubtree(r.Node("A"), r.Node("B"), amAddChildFirst, true);
       },
       "A(P,Q,B(R)),G"},
      {"an expanding handler that removes the row, all rows expanded", "A(A1),B(B1),C", "",
       [](TRig& r) {
         r.Tree->SetExpanded(r.Node("A"), false);
         r.Tree->SetExpanded(r.Node("B"), false);
         r.Tree->OnExpanding = [](TBaseLumivexTree* t, PLumivexNode n, bool&) { t->RemoveNode(n); };
       },
       [](TRig& r) { r.Tree->ExpandAll(nullptr); }, ""},
      {"a collapsing handler that removes the row, all rows collapsed", "A(A1),B(B1),C", "",
       [](TRig& r) {
         r.Tree->OnCollapsing = [](TBaseLumivexTree* t, PLumivexNode n, bool&) { t->RemoveNode(n); };
       },
       [](TRig& r) { r.Tree->CollapseAll(nullptr); }, "C"},
      {"a collapsing handler that removes the row", "P(A),B", "",
       [](TRig& r) {
         r.Tree->OnCollapsing = [](TBaseLumivexTree* t, PLumivexNode n, bool&) { t->RemoveNode(n); };
       },
       [](TRig& r) { r.Tree->ToggleExpansion(r.Node("P")); }, "B"},
      {"a structure handler that removes the parent of the row appended", "P,B", "",
       [](TRig& r) {
         r.Tree->OnStructureChange = [](TBaseLumivexTree* t, PLumivexNode n, TChangeReason reason) {
           if (n && reason == crChildAdded) t->RemoveNode(n);
         };
       },
       [](TRig& r) { EXPECT_EQ(r.Tree->AppendChildNode(r.Node("P")), nullptr) << "no freed row is returned"; }, "B"},
      {"a deselection handler that filters the row being removed with its siblings", "A(B,C),D", "C", nullptr,
       [](TRig& r) {
         r.Tree->OnRemoveFromSelection = [](TBaseLumivexTree* t, PLumivexNode n) { t->SetNodeFiltered(n, true); };
         r.Tree->RemoveChildNodes(r.Node("A"));
       },
       "A,D"},
      {"a deselection handler that collapses an ancestor of the row whose children go", "A(B(C,D)),E", "D", nullptr,
       [](TRig& r) {
         PLumivexNode a = r.Node("A"), d = r.Node("D");
         r.Tree->OnRemoveFromSelection = [a, d](TBaseLumivexTree* t, PLumivexNode n) {
           if (n == d) t->SetExpanded(a, false);
         };
         r.Tree->RemoveChildNodes(r.Node("B"));
       },
       "A(B),E"},
      {"a children-deleted handler that moves a row into the row being reset", "A(B),D", "",
       [](TRig& r) {
         r.Tree->OnStructureChange = [&r](TBaseLumivexTree* t, PLumivexNode n, TChangeReason reason) {
           if (n && reason == crChildDeleted && r.Name(n) == "A" && !n->FirstChild)
             t->MoveSubtree(r.Node("D"), n, amAddChildLast);
         };
       },
       [](TRig& r) { r.Tree->ResetNode(r.Node("A")); }, "A(D)"},
      {"a shrinking child count whose handler removes another child", "A,B,C,D,E", "E", nullptr,
       [](TRig& r) {
         PLumivexNode e = r.Node("E"), a = r.Node("A");
         r.Tree->OnRemoveFromSelection = [a, e](TBaseLumivexTree* t, PLumivexNode n) {
           if (n == e) t->RemoveNode(a);
         };
         r.Tree->SetChildNodeCount(nullptr, 3);
       },
       "B,C,D"},
      {"removing the selected rows, a handler that adds children to their parent by its child count", "P(A,B,C,D,E)", "B D",
       nullptr,
       [](TRig& r) {
         PLumivexNode p = r.Node("P"), b = r.Node("B");
         r.Tree->OnRemoveFromSelection = [p, b](TBaseLumivexTree* t, PLumivexNode n) {
           if (n == b) t->SetChildNodeCount(p, 6);
         };
         r.Tree->RemoveSelectedNodes();
       },
       "P(A,C,E,P,P)"},
      {"a shrinking root count whose handler removes another row", "A,B,C,D,E", "E", nullptr,
       [](TRig& r) {
         PLumivexNode e = r.Node("E"), a = r.Node("A");
         r.Tree->OnRemoveFromSelection = [a, e](TBaseLumivexTree* t, PLumivexNode n) {
           if (n == e) t->RemoveNode(a);
         };
         r.Tree->SetRootNodeCount(4);
       },
       "B,C,D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig(c.Tree);
    for (const QString& name : QString::fromLatin1(c.Selected).split(QLatin1Char(' '), Qt::SkipEmptyParts))
      rig.Tree->SetSelected(rig.Tree->Find(name), true);
    if (c.Handlers) c.Handlers(rig);
    c.Operation(rig);
    rig.Tree->OnStructureChange = nullptr;
    rig.Tree->OnRemoveFromSelection = nullptr;
    rig.Tree->OnResetNode = nullptr;
    EXPECT_EQ(rig.Text().toStdString(), c.Rows);
    EXPECT_EQ(rig.FreedOnce(), "");
    EXPECT_EQ(rig.Faults.join(QLatin1String(", ")).toStdString(), "");
    EXPECT_EQ(test::CheckTree(*rig.Tree), "");
    std::uint32_t rows = 0;
    for (PLumivexNode n = rig.Tree->RootNode()->FirstChild; n; n = n->NextSibling) ++rows;
    EXPECT_EQ(rig.Tree->RootNodeCount(), rows) << "the count of top-level rows";
  }
}

// A Ctrl rubber band toggles every row it spans, also where a row's deselection removes the row's parent: the rows
// below are toggled as well, and a later move of the band toggles back only the rows it leaves.
TEST(HandlersChangeRows, ARubberBandGoesOnPastAParentThatAHandlerRemoved) {
  TRig rig("r0,r1,r2,r3(r4),r5,r6,r7,r8,r9", {toMultiSelect, toSimpleDrawSelection});
  TTextTree* t = rig.Tree.get();
  PLumivexNode r3 = rig.Node("r3"), r4 = rig.Node("r4");
  t->SetSelected(r4, true);
  bool removed = false;
  t->OnRemoveFromSelection = [&](TBaseLumivexTree*, PLumivexNode n) {
    if (removed || n != r4) return;
    removed = true;
    t->RemoveNode(r3);
  };
  auto point = [&](const char* name) {
    return t->NodeDisplayRect(rig.Node(name), 0, true, false).center() + QPoint(0, t->HeaderHeightShown());
  };
  t->StartDrawSelection(point("r0"), Qt::ControlModifier);
  QPoint p = point("r9");
  t->UpdateSelectionRect(p.x(), p.y());
  t->ChangeStates({tsDrawSelecting}, {tsDrawSelPending});
  t->UpdateDrawSelection(p.x(), p.y());
  ASSERT_TRUE(removed);
  EXPECT_EQ(rig.Selected().toStdString(), "r0,r1,r2,r5,r6,r7,r8,r9");
  p = point("r7");
  t->UpdateSelectionRect(p.x(), p.y());
  t->UpdateDrawSelection(p.x(), p.y());
  t->ChangeStates({}, {tsDrawSelecting});
  EXPECT_EQ(rig.Selected().toStdString(), "r0,r1,r2,r5,r6,r7");
  EXPECT_EQ(rig.FreedOnce(), "");
  EXPECT_EQ(test::CheckTree(*t), "");
}

// The first x in a row's band whose hit test has the position asked (-1 when none).
int HitX(TTextTree* t, PLumivexNode n, THitPosition position) {
  const QRect row = t->NodeDisplayRect(n, NoColumn, false, false);
  for (int x = 0; x < row.right(); ++x) {
    THitInfo hi;
    t->GetHitInfoAt(x, row.center().y() + t->HeaderHeightShown(), true, hi);
    if (hi.HitNode == n && hi.HitPositions.Contains(position)) return x;
  }
  return -1;
}

// A double click as the window system delivers it (press, release, double click, release), in viewport coordinates.
void DoubleClick(TTextTree* t, QPoint p) {
  QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseDClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseRelease(t->viewport(), Qt::LeftButton, Qt::NoModifier, p);
}

QPoint LabelPoint(TRig& r, const char* name) {
  return r.Tree->NodeDisplayRect(r.Node(name), NoColumn, true, false).center();
}

// A handler removes the row its event names, in events of the mouse, the keyboard, the search and the check boxes;
// the operation that fired it goes on with the rows still there and names none of those gone (focus, hot row,
// anchor, selection), and every row is freed once.
TEST(HandlersChangeRows, AHandlerRemovesTheRowItsEventNamesAndTheOperationGoesOnWithout) {
  struct Case {
    const char* Name;
    const char* Tree;
    std::function<void(TRig&, int& calls)> Handlers;
    std::function<void(TRig&)> Input;
    const char* Rows;
  };
  // The double-clicked row goes in the handler of the double click (toToggleOnDblClick is on by default).
  auto dblClickRemoves = [](const char* name) {
    return [name](TRig& r, int& calls) {
      PLumivexNode n = r.Node(name);
      r.Tree->OnNodeDblClick = [n, &calls](TBaseLumivexTree* t, const THitInfo& hi) {
        if (hi.HitNode == n && ++calls == 1) t->RemoveNode(n);
      };
    };
  };
  auto dblClickOn = [](const char* name) { return [name](TRig& r) { DoubleClick(r.Tree.get(), LabelPoint(r, name)); }; };
  auto hotChangeRemoves = [](bool toNil) {
    return [toNil](TRig& r, int& calls) {
      r.Tree->TreeOptions()->SetPaintOptions(r.Tree->PaintOptions() + toHotTrack);
      PLumivexNode a = r.Node("A");
      r.Tree->OnHotChange = [a, toNil, &calls](TBaseLumivexTree* t, PLumivexNode from, PLumivexNode to) {
        if ((toNil ? (from == a && !to) : to == a) && ++calls == 1) t->RemoveNode(a);
      };
    };
  };
  auto searchTree = [](TRig& r) {
    r.Tree->SetIncrementalSearch(isAll);
    r.Tree->IncrementalSearchTimeout = 60000;
    r.Tree->SetFocusedNode(r.Tree->FirstNode());
  };
  auto checkTree = [](TRig& r) {
    r.Tree->TreeOptions()->SetMiscOptions(r.Tree->MiscOptions() + toCheckSupport);
    r.Tree->TreeOptions()->SetAutoOptions(r.Tree->AutoOptions() + toAutoTristateTracking);
    for (PLumivexNode n = r.Tree->FirstNode(); n; n = r.Tree->NextNodeInOrder(n))
      r.Tree->SetNodeCheckType(n, n->FirstChild ? ctTriStateCheckBox : ctCheckBox);
  };
  const Case cases[] = {
      {"a double click whose handler removes a leaf", "A(A1,A2),B", dblClickRemoves("B"), dblClickOn("B"), "A(A1,A2)"},
      {"a double click whose handler removes a parent", "A(A1,A2),B", dblClickRemoves("A"), dblClickOn("A"), "B"},
      {"a double click whose handler removes a child", "A(A1(A11),A2),B", dblClickRemoves("A1"), dblClickOn("A1"),
       "A(A2),B"},
      {"a double click on the expand button whose handler removes the row", "A(A1,A2),B", dblClickRemoves("A"),
       [](TRig& r) {
         PLumivexNode a = r.Node("A");
         DoubleClick(r.Tree.get(), QPoint(HitX(r.Tree.get(), a, hiOnItemButton), LabelPoint(r, "A").y()));
       },
       "B"},
      {"a double click whose column handler removes the row", "A(A1,A2),B",
       [](TRig& r, int& calls) {
         PLumivexNode a = r.Node("A");
         r.Tree->OnColumnDblClick = [a, &calls](TBaseLumivexTree* t, TColumnIndex, TShiftState) {
           if (++calls == 1) t->RemoveNode(a);
         };
       },
       dblClickOn("A"), "B"},
      {"a hot change whose handler removes the new hot row, then the mouse moves", "A,B,C", hotChangeRemoves(false),
       [](TRig& r) {
         QTest::mouseMove(r.Tree->viewport(), LabelPoint(r, "A"));
         QTest::mouseMove(r.Tree->viewport(), LabelPoint(r, "C"));
       },
       "B,C"},
      {"a hot change whose handler removes the row the pointer leaves", "A,B,C", hotChangeRemoves(true),
       [](TRig& r) {
         QTest::mouseMove(r.Tree->viewport(), LabelPoint(r, "A"));
         QEvent leave(QEvent::Leave);
         QApplication::sendEvent(r.Tree.get(), &leave);
       },
       "B,C"},
      {"a search whose handler removes the row it is asked about", "a1,a2,a3",
       [searchTree](TRig& r, int& calls) {
         searchTree(r);
         r.Tree->OnIncrementalSearch = [&r, &calls](TBaseLumivexTree* t, PLumivexNode n, const QString& text,
                                                   std::int32_t& result) {
           result = r.Name(n).startsWith(text) ? 0 : 1;
           if (text == QLatin1String("aa") && ++calls == 1) t->RemoveNode(n);
         };
       },
       [](TRig& r) { QTest::keyClicks(r.Tree.get(), QStringLiteral("aa")); }, "a1,a3"},
      {"a search whose walk initialises a row whose handler removes it", "a,c",
       [searchTree](TRig& r, int& calls) {
         searchTree(r);  // a focused
         // A child of the collapsed row a that nothing has asked about yet: the search's first step initialises it.
         PLumivexNode b = r.Tree->AppendChildNode(r.Node("a"));
         *r.Tree->NodeData<std::int64_t>(b) = static_cast<std::int64_t>(r.Tree->Rows.size());
         r.Tree->Rows.push_back({QStringLiteral("b")});
         r.Added.insert(b);
         b->States.Exclude(vsInitialized);
         r.Tree->OnInitNode = [b, &calls](TBaseLumivexTree* t, PLumivexNode, PLumivexNode n, TLumivexNodeInitStates&) {
           if (n == b && ++calls == 1) t->RemoveNode(b);
         };
       },
       [](TRig& r) { QTest::keyClicks(r.Tree.get(), QStringLiteral("c")); }, "a,c"},
      {"a check whose checking handler removes the row", "A,B",
       [checkTree](TRig& r, int& calls) {
         checkTree(r);
         PLumivexNode a = r.Node("A");
         r.Tree->OnChecking = [a, &calls](TBaseLumivexTree* t, PLumivexNode n, lumivex::TCheckState&, bool&) {
           if (n == a && ++calls == 1) t->RemoveNode(a);
         };
       },
       [](TRig& r) { r.Tree->SetNodeCheckState(r.Node("A"), csCheckedNormal); }, "B"},
      {"a tri-state parent checked whose checked handler removes a child", "P(P1,P2,P3),B",
       [checkTree](TRig& r, int& calls) {
         checkTree(r);
         PLumivexNode p1 = r.Node("P1");
         r.Tree->OnChecked = [p1, &calls](TBaseLumivexTree* t, PLumivexNode n) {
           if (n == p1 && ++calls == 1) t->RemoveNode(p1);
         };
       },
       [](TRig& r) { r.Tree->SetNodeCheckState(r.Node("P"), csCheckedNormal); }, "P(P2,P3),B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int calls = 0;  // outlives the rig, whose handlers count in it
    TRig rig(c.Tree);
    TTextTree* t = rig.Tree.get();
    c.Handlers(rig, calls);
    c.Input(rig);
    EXPECT_EQ(calls, 1) << "the handler ran once";
    EXPECT_EQ(rig.Text().toStdString(), c.Rows);
    EXPECT_NE(rig.Live(t->FocusedNode()).toStdString(), "?");
    EXPECT_NE(rig.Live(t->HotNode()).toStdString(), "?");
    EXPECT_NE(rig.Live(t->SelectionAnchor()).toStdString(), "?");
    EXPECT_NE(rig.Live(t->LastSearchNode()).toStdString(), "?");
    for (PLumivexNode n : t->SelectionArray()) EXPECT_NE(rig.Live(n).toStdString(), "?") << "no freed row is selected";
    t->OnNodeDblClick = nullptr;
    t->OnColumnDblClick = nullptr;
    t->OnHotChange = nullptr;
    t->OnIncrementalSearch = nullptr;
    t->OnInitNode = nullptr;
    t->PaintNow();  // what the operation left to paint names no freed row either
    EXPECT_EQ(rig.Faults.join(QLatin1String(", ")).toStdString(), "");
    EXPECT_EQ(rig.FreedOnce(), "");
    EXPECT_EQ(test::CheckTree(*t), "");
  }
}

// "Done items go": checking a tri-state parent checks its children, and a handler removes each child as it is checked.
// The children after the removed one are checked all the same, by a call or by Space, and the parent shows what its
// children are.
TEST(HandlersChangeRows, ATriStateParentsChildrenAreCheckedPastAChildThatItsHandlerRemoved) {
  for (const bool space : {false, true}) {
    SCOPED_TRACE(space ? "by Space" : "by SetNodeCheckState");
    TRig rig("P(P1,P2,P3),B");
    TTextTree* t = rig.Tree.get();
    t->TreeOptions()->SetMiscOptions(t->MiscOptions() + toCheckSupport);
    t->TreeOptions()->SetAutoOptions(t->AutoOptions() + toAutoTristateTracking);
    for (PLumivexNode n = t->FirstNode(); n; n = t->NextNodeInOrder(n))
      t->SetNodeCheckType(n, n->FirstChild ? ctTriStateCheckBox : ctCheckBox);
    PLumivexNode p = rig.Node("P"), p1 = rig.Node("P1");
    t->OnChecked = [p1](TBaseLumivexTree* tree, PLumivexNode n) {
      if (n == p1) tree->RemoveNode(p1);
    };
    if (space) {
      t->SetFocusedNode(p);
      QTest::keyPress(t, Qt::Key_Space);
      QTest::keyRelease(t, Qt::Key_Space);
    } else {
      t->SetNodeCheckState(p, csCheckedNormal);
    }
    t->OnChecked = nullptr;
    ASSERT_EQ(rig.Text().toStdString(), "P(P2,P3),B");
    QStringList states;
    for (PLumivexNode n = t->FirstNode(); n; n = t->NextNodeInOrder(n))
      states << rig.Name(n) + ":" + (n->CheckState == csCheckedNormal ? "x" : n->CheckState == csMixedNormal ? "m" : "-");
    EXPECT_EQ(states.join(QLatin1Char(' ')).toStdString(), "P:x P2:x P3:x B:-");
    EXPECT_EQ(rig.FreedOnce(), "");
  }
}

// A range is unselected in tree order; a deselection handler in it removes the range's first row and a row before
// it. The rows before the range keep their selection, those after the removed one in the range lose it.
TEST(HandlersChangeRows, AnUnselectedRangeWhoseHandlerRemovesItsStartLeavesTheRowsBeforeItSelected) {
  TRig rig("A(B(B1),C),D,E");
  TTextTree* t = rig.Tree.get();
  for (PLumivexNode n = t->FirstNode(); n; n = t->NextNodeInOrder(n)) t->SetSelected(n, true);
  PLumivexNode b1 = rig.Node("B1"), c = rig.Node("C");
  bool done = false;
  t->OnRemoveFromSelection = [&](TBaseLumivexTree*, PLumivexNode n) {
    if (n != c || done) return;
    done = true;
    t->RemoveNode(b1);
    t->RemoveNode(c);
  };
  t->UnselectNodeRange(c, rig.Node("E"));
  t->OnRemoveFromSelection = nullptr;
  ASSERT_TRUE(done);
  EXPECT_EQ(rig.Text().toStdString(), "A(B),D,E");
  EXPECT_EQ(rig.Selected().toStdString(), "A,B");
  EXPECT_EQ(rig.FreedOnce(), "");
  EXPECT_EQ(test::CheckTree(*t), "");
}

// In a string tree a double click on a row's check box works the box and is no double click on the row; on the
// row's text it is one.
TEST(HandlersChangeRows, ADoubleClickOnACheckBoxFiresNoNodeDoubleClick) {
  TRig rig("A,B");
  TTextTree* t = rig.Tree.get();
  t->TreeOptions()->SetMiscOptions(t->MiscOptions() + toCheckSupport);
  for (PLumivexNode n = t->FirstNode(); n; n = t->NextNodeInOrder(n)) t->SetNodeCheckType(n, ctCheckBox);
  PLumivexNode a = rig.Node("A");
  QStringList seen;
  t->OnNodeDblClick = [&](TBaseLumivexTree*, const THitInfo& hi) { seen << rig.Name(hi.HitNode); };
  const int box = HitX(t, a, hiOnItemCheckbox);
  ASSERT_GE(box, 0);
  DoubleClick(t, QPoint(box, LabelPoint(rig, "A").y()));
  EXPECT_EQ(seen.join(QLatin1Char(',')).toStdString(), "") << "the check box";
  DoubleClick(t, LabelPoint(rig, "B"));
  EXPECT_EQ(seen.join(QLatin1Char(',')).toStdString(), "B") << "the text";
  t->OnNodeDblClick = nullptr;
}

// A walk's step initialises the row it arrives at, and the initialisation handler removes rows: the row arrived at,
// or the one the walk stands on. The operation neither takes, focuses nor names a removed row, and goes on with the
// rows still there. The hint's handlers may remove the row the hint is for: no hint shows and nothing more is asked.
TEST(HandlersChangeRows, AWalkWhoseInitialisationHandlerRemovesRowsTakesAndNamesNoneOfThem) {
  struct Case {
    const char* Name;
    const char* Removed;  // the row the handler removes when b, a row nothing has asked about yet, is initialised
    bool Shown;           // b is a shown child of the expanded a (else a's children are collapsed)
    std::function<void(TTextTree*)> Input;
    const char* Rows;
    const char* Selected;
    const char* Focused;
  };
  const Case cases[] = {
      {"SelectAll, the row arrived at removed", "b", false, [](TTextTree* t) { t->SelectAll(false); }, "a,c", "a,c", "a"},
      {"SelectAll, the row stood on removed", "a", false, [](TTextTree* t) { t->SelectAll(false); }, "c", "c", ""},
      {"a range over the row arrived at", "b", true,
       [](TTextTree* t) { t->SelectNodeRange(t->FirstNode(), t->RootNode()->LastChild, false); }, "a,c", "a,c", "a"},
      {"Down to the row arrived at", "b", true, [](TTextTree* t) { QTest::keyClick(t, Qt::Key_Down); }, "a,c", "c", "c"},
      {"Page Down over the row arrived at", "b", true, [](TTextTree* t) { QTest::keyClick(t, Qt::Key_PageDown); },
       "a,c", "c", "c"},
      {"Page Down whose step removes the row stood on", "a", true,
       [](TTextTree* t) { QTest::keyClick(t, Qt::Key_PageDown); }, "c", "", ""},
      {"Shift+End onto the row arrived at", "b", true,
       [](TTextTree* t) { QTest::keyClick(t, Qt::Key_End, Qt::ShiftModifier); }, "a,c", "a,c", "c"},
      {"ExpandAll past the row arrived at", "b", false, [](TTextTree* t) { t->ExpandAll(nullptr); }, "a,c", "a", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int calls = 0;
    TRig rig("a,c");
    TTextTree* t = rig.Tree.get();
    PLumivexNode a = rig.Node("a");
    t->SetFocusedNode(a);
    t->SetSelected(a, true);
    // A child of a that nothing has asked about yet: the walk's step initialises it.
    PLumivexNode b = t->AppendChildNode(a);
    *t->NodeData<std::int64_t>(b) = static_cast<std::int64_t>(t->Rows.size());
    t->Rows.push_back({QStringLiteral("b")});
    rig.Added.insert(b);
    if (c.Shown) t->ToggleExpansion(a);
    b->States.Exclude(vsInitialized);
    PLumivexNode removed = std::string(c.Removed) == "a" ? a : b;
    t->OnInitNode = [b, removed, &calls](TBaseLumivexTree* tree, PLumivexNode, PLumivexNode n, TLumivexNodeInitStates&) {
      if (n == b && ++calls == 1) tree->RemoveNode(removed);
    };
    auto check = [&rig](const char* event, PLumivexNode n) {
      if (n && rig.Freed.count(n)) rig.Faults << QString::fromLatin1(event) + " names a freed row";
    };
    t->OnAddToSelection = [check](TBaseLumivexTree*, PLumivexNode n) { check("OnAddToSelection", n); };
    t->OnChange = [check](TBaseLumivexTree*, PLumivexNode n) { check("OnChange", n); };
    t->OnFocusChanging = [check](TBaseLumivexTree*, PLumivexNode from, PLumivexNode to, TColumnIndex, TColumnIndex,
                                 bool&) {
      check("OnFocusChanging", from);
      check("OnFocusChanging", to);
    };
    t->OnExpanding = [check](TBaseLumivexTree*, PLumivexNode n, bool&) { check("OnExpanding", n); };
    c.Input(t);
    EXPECT_EQ(calls, 1) << "the handler ran once";
    EXPECT_EQ(rig.Text().toStdString(), c.Rows);
    EXPECT_EQ(rig.Selected().toStdString(), c.Selected);
    EXPECT_EQ(rig.Live(t->FocusedNode()).toStdString(), c.Focused);
    EXPECT_NE(rig.Live(t->SelectionAnchor()).toStdString(), "?");
    for (PLumivexNode n : t->SelectionArray()) EXPECT_NE(rig.Live(n).toStdString(), "?") << "no freed row is selected";
    t->OnInitNode = nullptr;
    t->OnAddToSelection = nullptr;
    t->OnChange = nullptr;
    t->PaintNow();
    EXPECT_EQ(rig.Faults.join(QLatin1String(", ")).toStdString(), "");
    EXPECT_EQ(rig.FreedOnce(), "");
    EXPECT_EQ(test::CheckTree(*t), "");
  }
  for (const char* removedIn : {"OnGetHintKind", "OnGetHintSize", "OnGetHint"}) {
    SCOPED_TRACE(removedIn);
    int calls = 0;
    TRig rig("a,b");
    TTextTree* t = rig.Tree.get();
    t->HintMode = hmHint;
    PLumivexNode a = rig.Node("a");
    const QString in = QString::fromLatin1(removedIn);
    auto ask = [&](const char* event, PLumivexNode n) {
      if (n && rig.Freed.count(n)) rig.Faults << QString::fromLatin1(event) + " names a freed row";
      if (n == a && in == QLatin1String(event) && ++calls == 1) t->RemoveNode(a);
    };
    t->OnGetHintKind = [&](TBaseLumivexTree*, PLumivexNode n, TColumnIndex, TVTHintKind& kind) {
      kind = vhkOwnerDraw;
      ask("OnGetHintKind", n);
    };
    t->OnGetHintSize = [&](TBaseLumivexTree*, PLumivexNode n, TColumnIndex, QRect& r) {
      r = QRect(0, 0, 60, 20);
      ask("OnGetHintSize", n);
    };
    t->OnGetHint = [&](TBaseLumivexTree*, PLumivexNode n, TColumnIndex, TVTTooltipLineBreakStyle&, QString& text) {
      text = QStringLiteral("a hint");
      ask("OnGetHint", n);
    };
    // The label's right part, past its text: the hint is the tree's own one.
    THintRequest request;
    request.CursorPos = LabelPoint(rig, "a") + QPoint(0, t->HeaderHeightShown());
    request.CursorPos.setX(t->NodeDisplayRect(a, NoColumn, false, false).right() - 2);
    request.HintPos = t->mapToGlobal(request.CursorPos);
    const bool shown = t->HandleHintShow(request);
    EXPECT_EQ(calls, 1) << "the handler ran once";
    EXPECT_FALSE(shown && request.Own) << "no hint for a removed row";
    EXPECT_EQ(rig.Text().toStdString(), "b");
    t->OnGetHintKind = nullptr;
    t->OnGetHintSize = nullptr;
    t->OnGetHint = nullptr;
    EXPECT_EQ(rig.Faults.join(QLatin1String(", ")).toStdString(), "");
    EXPECT_EQ(rig.FreedOnce(), "");
  }
}

// A handler of a removal selects a row that the same removal freed a moment before (its memory still waits): the
// selection refuses it, and neither does the row become the anchor, whatever was selected and focused before.
TEST(HandlersChangeRows, ARowFreedByTheRemovalThatAHandlerSelectsIsNotTheAnchorAfterwards) {
  struct Case {
    TVTSelectionOptions options;
    const char* selected;  // selected in this order before the removal ("" for none)
    const char* focused;
  };
  const Case cases[] = {
      {{toMultiSelect}, "", ""},
      {{toMultiSelect, toAlwaysSelectNode}, "", "A"},
      {{toMultiSelect, toAlwaysSelectNode}, "B", "P"},
      {{toMultiSelect, toAlwaysSelectNode}, "A,B", "B"},
      {{}, "", "Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("selected ") + c.selected + ", focused " + c.focused);
    TRig rig("P(A,B),Q", c.options);
    for (const QString& name : QString::fromLatin1(c.selected).split(QLatin1Char(','), Qt::SkipEmptyParts))
      rig.Tree->SetSelected(rig.Node(name.toLatin1().constData()), true);
    if (*c.focused) rig.Tree->SetFocusedNode(rig.Node(c.focused));
    PLumivexNode a = rig.Node("A"), b = rig.Node("B");
    // The children go last first: B is freed before A's handler runs.
    rig.Tree->OnFreeNode = [&rig, a, b](TBaseLumivexTree* tree, PLumivexNode n) {
      ++rig.Freed[n];
      if (n == a) tree->SetSelected(b, true);
    };
    rig.Tree->RemoveNode(rig.Node("P"));
    EXPECT_NE(rig.Live(rig.Tree->SelectionAnchor()), QStringLiteral("?"));
    EXPECT_EQ(rig.Text(), QStringLiteral("Q"));
    EXPECT_EQ(rig.FreedOnce(), "");
    for (PLumivexNode n : rig.Tree->SelectionArray()) EXPECT_NE(rig.Live(n), QStringLiteral("?"));
  }
}

}  // namespace
}  // namespace lumivex
