// Selection and focus: a table of selection rules driven by clicks, keys and calls, the delayed change
// notification, the column focus, re-selection by text, the tree's destruction, and a randomised run against
// a reference set.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "support/string_tree_fixture.h"
#include "support/tree_fixture.h"

namespace lumivex {
namespace {

using test::TTextTree;

void ProcessEventsFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qWait(1);
  }
}

// A shown text tree with two columns that logs the selection events: "+A" added, "-A" removed, "!A" OnChange
// (node A; "!*" for several nodes).
class TSelTree : public TTextTree {
public:
  QString Name(PLumivexNode n) { return n ? Cells(n).value(0) : QStringLiteral("*"); }
  PLumivexNode Node(const QString& name) { return Find(name); }
  QString SelectedNames() {
    QStringList names;
    for (PLumivexNode n = FirstNode(); n; n = NextNodeInOrder(n))
      if (GetSelected(n)) names << Name(n);
    return names.join(QLatin1Char(','));
  }
  // Appends a top-level row with the given text the way a caller with its data at hand does.
  void AppendRow(const QString& text) {
    Rows.push_back({text});
    AppendChildNode(nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(Rows.size() - 1)));
  }
  QStringList Log;
};

std::unique_ptr<TSelTree> MakeSelTree(const std::string& text, TVTSelectionOptions options) {
  auto tree = std::make_unique<TSelTree>();
  tree->AfterConstruction();
  tree->SetNodeDataSize(static_cast<std::int32_t>(sizeof(std::int64_t)));
  tree->resize(300, 200);
  tree->OnGetText = [](TBaseLumivexTree* t, PLumivexNode node, TColumnIndex column, TVSTTextType type, QString& s) {
    if (type != ttNormal) return;
    const QStringList& cells = static_cast<TSelTree*>(t)->Cells(node);
    const int index = column < 0 ? 0 : column;
    if (index < cells.size()) s = cells[index];
  };
  for (int i = 0; i < 2; ++i) tree->Header()->Columns()->AddColumn()->SetWidth(120);
  tree->Header()->SetOptions(tree->Header()->Options() + hoVisible);
  tree->TreeOptions()->SetMiscOptions({});
  tree->TreeOptions()->SetSelectionOptions({});
  tree->Build(text);
  tree->ShowNow();
  // Showing may give the control the input focus; each case asks for it itself when it matters.
  tree->clearFocus();
  tree->TreeOptions()->SetSelectionOptions(options);
  tree->OnAddToSelection = [t = tree.get()](TBaseLumivexTree*, PLumivexNode n) { t->Log << "+" + t->Name(n); };
  tree->OnRemoveFromSelection = [t = tree.get()](TBaseLumivexTree*, PLumivexNode n) { t->Log << "-" + t->Name(n); };
  tree->OnChange = [t = tree.get()](TBaseLumivexTree*, PLumivexNode n) { t->Log << "!" + t->Name(n); };
  return tree;
}

QPoint LabelOf(TSelTree* tree, const QString& name) {
  const QRect r = tree->NodeDisplayRect(tree->Node(name), 0, true, false);
  return r.center() - QPoint(0, tree->HeaderHeightShown());
}

// Runs a script of steps separated by spaces:
//   +X / -X  SetSelected (X, True / False); a False result logs "no"
//   cX ^X sX click, Ctrl click, Shift click on X's text      kD kU KD  Down, Up, Shift+Down
//   kH kE kP kN  Home, End, Page Up, Page Down
//   ~X  X becomes disabled    <X  collapse X    fX  focus X    xX  delete X    aX  append a row with text X
//   0   ClearSelection        C   delete every node            w   wait for timers (logs "|" first)
//   u   an empty update bracket     [ ]  open, close an update bracket
//   A V SelectAll (all nodes, shown only)    rX-Y  SelectNodeRange (X, Y), replacing the selection
//   tX-Y  ToggleNodeRange (X, Y)    dX-Y  UnselectNodeRange (X, Y)    an empty X names no node (nil)
//   hX  a filter hides X    F   the control takes the input focus    T   a Tab is released on the control
void RunScript(TSelTree* tree, const std::string& script) {
  std::istringstream in(script);
  std::string step;
  while (in >> step) {
    const char op = step[0];
    const QString arg = QString::fromStdString(step.substr(1));
    PLumivexNode n = arg.isEmpty() ? nullptr : tree->Node(arg);
    auto click = [&](Qt::KeyboardModifiers m) { QTest::mouseClick(tree->viewport(), Qt::LeftButton, m, LabelOf(tree, arg)); };
    switch (op) {
      case '+': if (!tree->SetSelected(n, true)) tree->Log << "no"; break;
      case '-': if (!tree->SetSelected(n, false)) tree->Log << "no"; break;
      case 'c': click(Qt::NoModifier); break;
      case '^': click(Qt::ControlModifier); break;
      case 's': click(Qt::ShiftModifier); break;
      case 'k': {
        const std::map<char, Qt::Key> keys = {{'D', Qt::Key_Down}, {'U', Qt::Key_Up}, {'H', Qt::Key_Home},
                                              {'E', Qt::Key_End}, {'P', Qt::Key_PageUp}, {'N', Qt::Key_PageDown}};
        QTest::keyClick(tree, keys.at(step[1]));
        break;
      }
      case 'K': QTest::keyClick(tree, step[1] == 'D' ? Qt::Key_Down : Qt::Key_Up, Qt::ShiftModifier); break;
      case '~': n->States.Include(vsDisabled); break;
      case '<': tree->SetExpanded(n, false); break;
      case 'f': tree->SetFocusedNode(n); break;
      case 'x': tree->RemoveNode(n); break;
      case 'a': tree->AppendRow(arg); break;
      case '0': tree->ClearSelection(); break;
      case 'C': tree->Clear(); break;
      case 'w': tree->Log << "|"; ProcessEventsFor(300); break;
      case 'u': tree->SuspendUpdates(); tree->ResumeUpdates(); break;
      case '[': tree->SuspendUpdates(); break;
      case ']': tree->ResumeUpdates(); break;
      case 'A': tree->SelectAll(false); break;
      case 'V': tree->SelectAll(true); break;
      case 'h': tree->SetNodeFiltered(n, true); break;
      case 'r':
      case 't':
      case 'd': {
        const QStringList ends = arg.split(QLatin1Char('-'));
        PLumivexNode from = tree->Node(ends.value(0)), to = tree->Node(ends.value(1));
        if (op == 'r') tree->SelectNodeRange(from, to, false);
        else if (op == 't') tree->ToggleNodeRange(from, to);
        else tree->UnselectNodeRange(from, to);
        break;
      }
      case 'T': QTest::keyRelease(tree, Qt::Key_Tab); break;
      case 'F':
        QApplication::setActiveWindow(tree);
        tree->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        break;
      default: FAIL() << "unknown step " << step;
    }
  }
}

// "{desc:ABC}" in an expected log stands for the removal events of A, B and C in descending address order:
// the order of the selection array that ClearSelection walks from its end.
QString ExpandLog(TSelTree* tree, QString log) {
  const int at = log.indexOf(QStringLiteral("{desc:"));
  if (at < 0) return log;
  const int end = log.indexOf(QLatin1Char('}'), at);
  std::vector<PLumivexNode> nodes;
  for (QChar c : log.mid(at + 6, end - at - 6)) nodes.push_back(tree->Node(QString(c)));
  std::sort(nodes.begin(), nodes.end(), std::greater<PLumivexNode>());
  QStringList removed;
  for (PLumivexNode n : nodes) removed << "-" + tree->Name(n);
  return log.left(at) + removed.join(QLatin1Char(' ')) + log.mid(end + 1);
}

struct SelectionCase {
  const char* Name;
  const char* Tree;
  TVTSelectionOptions Options;
  std::uint32_t ChangeDelay;
  const char* Script;
  const char* Selected;  // in tree order
  const char* Log;       // nullptr: not checked
  const char* Focus;     // "node/column", nullptr: not checked
};

constexpr TVTSelectionOption Multi = toMultiSelect;

const SelectionCase SelectionCases[] = {
    {"SetSelected refuses a disabled node", "A,B,C", {Multi}, 0, "~B +A +B", "A", "+A !A no", nullptr},
    {"a click refuses a disabled node", "A,B,C", {Multi}, 0, "~B cA cB", "", nullptr, "B/0"},
    {"a key refuses a disabled node", "A,B,C", {Multi}, 0, "~B cA kD", "", nullptr, "B/0"},
    {"Down with nothing focused passes over a hidden first row", "A,B,C", {Multi}, 0, "hA kD", "B", nullptr, "B/0"},
    {"Up with nothing focused passes over a hidden last row", "A,B,C", {Multi}, 0, "hC kU", "B", nullptr, "B/0"},
    {"Home passes over a hidden first row", "A,B,C", {Multi}, 0, "cC hA kH", "B", nullptr, "B/0"},
    {"End passes over a hidden last row", "A,B,C", {Multi}, 0, "cA hC kE", "B", nullptr, "B/0"},
    {"Page Up with nothing focused passes over a hidden first row", "A,B,C", {Multi}, 0, "hA kP", "B", nullptr, "B/0"},
    {"Page Down with nothing focused passes over a hidden last row", "A,B,C", {Multi}, 0, "hC kN", "B", nullptr,
     "B/0"},
    {"Ctrl clicks keep to the level of the first", "A(A1,A2),B", {Multi, toLevelSelectConstraint}, 0, "cA ^A1 ^B",
     "A,B", nullptr, nullptr},
    {"SetSelected keeps to the level of the first", "A(A1,A2),B", {Multi, toLevelSelectConstraint}, 0, "+A +A1", "A",
     "+A !A no", nullptr},
    {"deselecting the last node frees the level", "A(A1,A2),B", {Multi, toLevelSelectConstraint}, 0, "+A1 -A1 +B", "B",
     nullptr, nullptr},
    {"Ctrl clicks keep to the anchor's siblings", "A(A1,A2),B(B1)", {Multi, toSiblingSelectConstraint}, 0,
     "cA1 ^A2 ^B1", "A1,A2", nullptr, nullptr},
    {"a delayed change follows an addition", "A,B", {Multi}, 30, "+A w", "A", "+A | !A", nullptr},
    {"a delayed change follows a removal", "A,B", {Multi}, 30, "+A w -A w", "", "+A | !A -A | !A", nullptr},
    {"a delayed change follows a clear", "A,B", {Multi}, 30, "+A +B w 0 w", "", "+A +B | !B {desc:AB} | !*", nullptr},
    {"clearing removes the last array entry first", "A,B,C", {Multi}, 0, "+C +A +B 0", "",
     "+C !C +A !A +B !B {desc:ABC} !*", nullptr},
    {"clearing nothing notifies nothing", "A,B", {Multi}, 0, "0", "", "", nullptr},
    {"a node off the visible path is selected but reported", "A(A1),B", {Multi}, 0, "<A +A1", "A1", "+A1 !A1 no",
     nullptr},
    {"selecting fixes the focused column", "A,B", {}, 0, "+A", "A", nullptr, "*/0"},
    {"without multi-select a selection replaces the other", "A,B", {}, 0, "+A +B", "B", "+A !A -A !* +B !B", nullptr},
    {"deleting the selected node selects its next sibling", "A,B,C", {toAlwaysSelectNode}, 0, "cB xB", "C", nullptr,
     nullptr},
    {"deleting the last sibling selects the previous one", "A,B,C", {toAlwaysSelectNode}, 0, "cC xC", "B", nullptr,
     nullptr},
    {"without the input focus nothing is selected by itself", "A,B", {toAlwaysSelectNode}, 0, "u", "", "", nullptr},
    {"the input focus selects the first node", "A,B", {toAlwaysSelectNode}, 0, "F", "A", nullptr, nullptr},
    {"the input focus selects the first shown node", "A,B,C", {toAlwaysSelectNode}, 0, "hA F", "B", nullptr, nullptr},
    {"a Tab released with nothing focused focuses the first shown node", "A,B,C", {}, 0, "hA T", "", nullptr, "B/0"},
    {"re-added texts are selected again", "A,B,C", {Multi, toRestoreSelection}, 0, "+A +B C aC aB aA", "B,A",
     nullptr, nullptr},
    {"a deselected text is not selected again", "A,B,C", {Multi, toRestoreSelection}, 0, "+A +B -B C aB aA", "A",
     nullptr, nullptr},
    {"without the option nothing is selected again", "A,B,C", {Multi}, 0, "+A +B C aB aA", "", nullptr, nullptr},
};

TEST(Selection, RulesTable) {
  for (const SelectionCase& c : SelectionCases) {
    SCOPED_TRACE(c.Name);
    auto tree = MakeSelTree(c.Tree, c.Options);
    tree->ChangeDelay = c.ChangeDelay;
    RunScript(tree.get(), c.Script);
    EXPECT_EQ(tree->SelectedNames().toStdString(), c.Selected);
    if (c.Log) {
      EXPECT_EQ(tree->Log.join(QLatin1Char(' ')).toStdString(), ExpandLog(tree.get(), c.Log).toStdString());
    }
    if (c.Focus) {
      const QString focus = tree->Name(tree->FocusedNode()) + "/" + QString::number(tree->FocusedColumn());
      EXPECT_EQ(focus.toStdString(), c.Focus);
    }
  }
}

// Handlers that change the selection themselves, while the change that called them is still under way. Whatever
// they do, each selected row stands once in the array, in address order, and the count equals the flagged rows;
// after ClearSelection no row is flagged.
TEST(Selection, HandlersThatSelectOrDeselectKeepTheSelectionExact) {
  enum Meddle {
    AddSelectsNextSibling,
    AddSelectsFirstChild,
    AddOfAStartsARangeDToE,   // SelectNodeRange (D, E, add only) when A is added
    AddOfCClears,             // ClearSelection when C is added
    RemoveSelectsNextSibling,
    RemoveDeselectsPreviousSibling,
    RemoveOfCSelectsE,        // SelectNodeRange (E, E, add only) when C is deselected
  };
  struct Case {
    const char* Name;
    const char* Tree;
    Meddle How;
    const char* Script;
    const char* Selected;  // in tree order
  };
  const Case cases[] = {
      {"selecting B selects the siblings after it", "A,B,C,D,E", AddSelectsNextSibling, "+B", "B,C,D,E"},
      {"a Shift range that selects the siblings after it", "A,B,C,D,E", AddSelectsNextSibling, "rA-B", "A,B,C,D,E"},
      {"SelectAll with a handler that selects a child", "A(A1(A11),A2),B(B1),C", AddSelectsFirstChild, "A",
       "A,A1,A11,A2,B,B1,C"},
      {"SelectAll of the shown rows selects hidden children", "A(A1(A11),A2),B(B1),C", AddSelectsFirstChild,
       "<A <B V", "A,A1,A11,B,B1,C"},
      {"a range whose handler selects another range", "A,B,C,D,E", AddOfAStartsARangeDToE, "rA-B", "A,B,D,E"},
      {"a handler that clears the selection", "A,B,C,D", AddOfCClears, "+A +C +D", "D"},
      {"a handler that clears the selection in a range", "A,B,C,D", AddOfCClears, "rA-D", ""},
      {"deselecting A selects B", "A,B,C,D", RemoveSelectsNextSibling, "+A -A", "B"},
      {"clearing inside a bracket, deselecting the row before", "A,B,C,D", RemoveDeselectsPreviousSibling,
       "+A +B +C +D [ 0 ]", ""},
      {"deselecting inside a bracket, deselecting the row before", "A,B,C,D", RemoveDeselectsPreviousSibling,
       "+A +B +C +D [ -C ] +A", "A,D"},
      // The range toggles B, C and D (E lies after the anchor A): the handler's range selects E, which the
      // toggle then meets selected.
      {"a toggled range whose removal handler selects a range", "A,B,C,D,E", RemoveOfCSelectsE, "+A +C tA-E",
       "A,B,D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tree = MakeSelTree(c.Tree, {Multi});
    TSelTree* t = tree.get();
    switch (c.How) {
      case AddSelectsNextSibling:
        t->OnAddToSelection = [t](TBaseLumivexTree*, PLumivexNode n) { t->SetSelected(n->NextSibling, true); };
        break;
      case AddSelectsFirstChild:
        t->OnAddToSelection = [t](TBaseLumivexTree*, PLumivexNode n) { t->SetSelected(n->FirstChild, true); };
        break;
      case AddOfAStartsARangeDToE:
        t->OnAddToSelection = [t](TBaseLumivexTree*, PLumivexNode n) {
          if (n == t->Node("A")) t->SelectNodeRange(t->Node("D"), t->Node("E"), true);
        };
        break;
      case AddOfCClears:
        t->OnAddToSelection = [t](TBaseLumivexTree*, PLumivexNode n) {
          if (n == t->Node("C")) t->ClearSelection();
        };
        break;
      case RemoveSelectsNextSibling:
        t->OnRemoveFromSelection = [t](TBaseLumivexTree*, PLumivexNode n) { t->SetSelected(n->NextSibling, true); };
        break;
      case RemoveDeselectsPreviousSibling:
        t->OnRemoveFromSelection = [t](TBaseLumivexTree*, PLumivexNode n) { t->SetSelected(n->PrevSibling, false); };
        break;
      case RemoveOfCSelectsE:
        t->OnRemoveFromSelection = [t](TBaseLumivexTree*, PLumivexNode n) {
          if (n == t->Node("C")) t->SelectNodeRange(t->Node("E"), t->Node("E"), true);
        };
        break;
    }
    auto exact = [&](const char* stage) {
      SCOPED_TRACE(stage);
      std::vector<PLumivexNode> flagged;
      for (PLumivexNode n = t->FirstNode(); n; n = t->NextNodeInOrder(n))
        if (t->GetSelected(n)) flagged.push_back(n);
      std::sort(flagged.begin(), flagged.end(), std::less<PLumivexNode>());
      EXPECT_EQ(static_cast<std::size_t>(t->SelectedCount()), flagged.size()) << "the count equals the flags";
      EXPECT_TRUE(t->SelectionArray() == flagged) << "each selected row once in the array, in address order";
    };
    RunScript(t, c.Script);
    EXPECT_EQ(t->SelectedNames().toStdString(), c.Selected);
    exact("after the script");
    t->ClearSelection();
    EXPECT_EQ(t->SelectedNames().toStdString(), "");
    exact("after ClearSelection");
  }
}

// A row that a filter hides is no row of a range: neither as its start (the anchor of a Shift click, or no start at
// all) nor as its end, whichever of the two comes first.
TEST(Selection, RangesTakeShownRowsOnly) {
  struct Case {
    const char* Name;
    const char* Tree;
    const char* Script;
    const char* Selected;  // in tree order
  };
  const Case cases[] = {
      {"a Shift click after a filter hid the anchor", "apple,berry,cherry", "capple happle scherry", "berry,cherry"},
      {"a range without a start", "apple,berry,cherry", "happle r-cherry", "berry,cherry"},
      {"a range from a hidden row starts at the row above it", "A,B,C,D,E", "hC rC-E", "B,D,E"},
      {"a range back to a hidden row", "A,B,C,D,E", "hB rD-B", "C,D"},
      {"a range on to a hidden row", "A,B,C,D,E", "hD rB-D", "B,C"},
      {"a toggled range without a start", "A,B,C", "hA t-C", "B,C"},
      {"a toggled range on to a hidden row", "A,B,C,D,E", "hD +B tB-D", "B,C"},
      {"an unselected range on to a hidden row", "A,B,C,D,E", "hD +B +C +E dB-D", "E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tree = MakeSelTree(c.Tree, {Multi});
    RunScript(tree.get(), c.Script);
    EXPECT_EQ(tree->SelectedNames().toStdString(), c.Selected);
  }
}

// Handlers that remove rows, deselect rows or start another range while a range operation fires them. No event
// (OnChange included) names a freed row, no freed row stays in the selection, each row's add events minus its remove events equal
// whether it is selected, and the rows that an operation collected before a nested one ran are not lost.
TEST(Selection, HandlersThatRemoveRowsOrNestRangesKeepTheSelectionAndItsEventsExact) {
  struct Case {
    const char* Name;
    // "+B:xD": when B is added, remove row D; "-E:tH-G": when E is removed, ToggleNodeRange (H, G). Once only.
    // Actions: xX remove row X, -X deselect X, 0 ClearSelection, tX-Y ToggleNodeRange, bX a rubber band over X.
    const char* Meddle;
    const char* Script;    // as RunScript, and: bX-Y a rubber band from X's text to Y's, BY the band moved on to Y
    const char* Selected;  // in tree order
  };
  const Case cases[] = {
      {"a range whose add handler removes a later row", "+B:xD", "rA-E", "A,B,C,E"},
      {"SelectAll whose add handler removes a later row", "+B:xD", "A", "A,B,C,E,F,G,H"},
      {"a toggle whose add handler removes a later row", "+B:xD", "+A tA-E", "A,B,C,E"},
      {"a range whose add handler removes its own row", "+B:xB", "rA-E", "A,C,D,E"},
      {"a toggle whose remove handler removes a collected row", "-D:xB", "+A +D tA-F", "A,C,E,F"},
      {"a toggle whose remove handler removes its own row", "-D:xD", "+A +D tA-F", "A,B,C,E,F"},
      {"a toggle whose remove handler removes the range's end", "-D:xF", "+A +D tA-F", "A,B,C"},
      {"a toggle whose remove handler removes the anchor", "-D:xA", "+A +D tA-F", "B,C,E,F"},
      {"a toggle in an update bracket whose remove handler removes its own row", "-D:xD", "+A +B +C +D [ tA-D ]", "A"},
      {"a range whose clearing removes its end", "-A:xD", "+A rB-D", ""},
      {"a range whose clearing removes its start", "-A:xB", "+A rB-D", ""},
      {"an unselection whose remove handler removes its own row", "-B:xB", "+A +B +C +D dA-D", ""},
      {"an unselection in an update bracket whose remove handler removes its own row", "-D:xD", "+A +B +C +D [ dA-D ]",
       ""},
      {"a rubber band whose remove handler removes its own row", "-B:xB", "bA-C BA", "A"},
      {"a toggle nested in a toggle's remove handler", "-E:tH-G", "+B +E tB-G", "B,C,D,F,G,H"},
      {"a rubber band in a toggle's remove handler", "-E:bH", "+B +E tB-G", "B,C,D,F,G,H"},
      {"an add handler that deselects a later row", "+A:-C", "rA-D", "A,B,D"},
      {"an add handler that clears the selection", "+C:0", "rA-D", ""},
      {"a SelectAll whose add handler deselects a later row", "+A:-C", "A", "A,B,D,E,F,G,H"},
      {"SetSelected whose add handler removes its own row", "+B:xB", "+A +B", "A"},
      {"SetSelected whose remove handler removes its own row", "-B:xB", "+A +B -B", "A"},
      {"a click whose add handler removes the clicked row", "+B:xB", "cB", ""},
      {"a click whose clearing removes the clicked row", "-A:xB", "+A cB", ""},
      {"a Ctrl click whose add handler removes the clicked row", "+B:xB", "+A ^B", "A"},
      {"a Ctrl click whose remove handler removes the clicked row", "-B:xB", "+A +B ^B", "A"},
      {"Shift+Down whose remove handler removes the row to go to", "-B:xC", "cC KU KD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tree = MakeSelTree("A,B,C,D,E,F,G,H", {Multi});
    TSelTree* t = tree.get();
    std::map<PLumivexNode, QString> names;  // every row, named without reading it again
    for (PLumivexNode n = t->FirstNode(); n; n = t->NextNodeInOrder(n)) names[n] = t->Name(n);
    std::set<PLumivexNode> freed;
    std::map<PLumivexNode, int> balance;  // add events minus remove events
    QStringList faults;
    t->OnFreeNode = [&](TBaseLumivexTree*, PLumivexNode n) { freed.insert(n); };
    t->OnChange = [&](TBaseLumivexTree*, PLumivexNode n) {
      if (n && freed.count(n)) faults << QStringLiteral("OnChange names a freed row");
    };
    auto bandPoint = [t](const QString& name) { return t->NodeDisplayRect(t->Node(name), 0, true, false).center(); };
    auto band = [t, bandPoint](const QString& from, const QString& to) {
      t->StartDrawSelection(bandPoint(from), Qt::NoModifier);
      const QPoint p = bandPoint(to);
      t->UpdateSelectionRect(p.x(), p.y());
      t->ChangeStates({tsDrawSelecting}, {tsDrawSelPending});
      t->UpdateDrawSelection(p.x(), p.y());
    };
    const QString meddle = QString::fromLatin1(c.Meddle);
    const QString at = meddle.mid(1, meddle.indexOf(QLatin1Char(':')) - 1);
    const QString action = meddle.mid(meddle.indexOf(QLatin1Char(':')) + 1);
    bool meddled = false;
    auto event = [&](const char* kind, PLumivexNode n, int delta) {
      if (freed.count(n)) faults << QString::fromLatin1(kind) + " names a freed row";
      if (!names.count(n)) faults << QString::fromLatin1(kind) + " names no row of the tree";
      balance[n] += delta;
      if (meddled || meddle[0] != QLatin1Char(kind[0]) || !names.count(n) || names.at(n) != at) return;
      meddled = true;
      const QString arg = action.mid(1);
      switch (action[0].toLatin1()) {
        case 'x': t->RemoveNode(t->Node(arg)); break;
        case '-': t->SetSelected(t->Node(arg), false); break;
        case '0': t->ClearSelection(); break;
        case 't': t->ToggleNodeRange(t->Node(arg.section(QLatin1Char('-'), 0, 0)), t->Node(arg.section(QLatin1Char('-'), 1))); break;
        case 'b':
          band(arg, arg);
          t->ChangeStates({}, {tsDrawSelecting});
          break;
        default: ADD_FAILURE() << "unknown action " << c.Meddle;
      }
    };
    t->OnAddToSelection = [&](TBaseLumivexTree*, PLumivexNode n) { event("+", n, 1); };
    t->OnRemoveFromSelection = [&](TBaseLumivexTree*, PLumivexNode n) { event("-", n, -1); };
    std::istringstream steps(c.Script);
    for (std::string step; steps >> step;) {
      const QString arg = QString::fromStdString(step.substr(1));
      if (step[0] == 'b') {
        band(arg.section(QLatin1Char('-'), 0, 0), arg.section(QLatin1Char('-'), 1));
      } else if (step[0] == 'B') {
        const QPoint p = bandPoint(arg);
        t->UpdateSelectionRect(p.x(), p.y());
        t->UpdateDrawSelection(p.x(), p.y());
      } else {
        RunScript(t, step);
      }
    }
    t->ChangeStates({}, {tsDrawSelecting});
    EXPECT_TRUE(meddled) << "the handler's action ran";
    auto exact = [&](const char* stage) {
      SCOPED_TRACE(stage);
      std::vector<PLumivexNode> flagged;
      for (PLumivexNode n = t->FirstNode(); n; n = t->NextNodeInOrder(n))
        if (t->GetSelected(n)) flagged.push_back(n);
      std::sort(flagged.begin(), flagged.end(), std::less<PLumivexNode>());
      ASSERT_EQ(static_cast<std::size_t>(t->SelectedCount()), flagged.size()) << "the count equals the flags";
      EXPECT_TRUE(t->SelectionArray() == flagged) << "each selected row once in the array, and no freed row";
      for (const auto& [n, name] : names) {
        const int selected = !freed.count(n) && t->GetSelected(n) ? 1 : 0;
        EXPECT_EQ(balance[n], selected) << "add events minus remove events of " << name.toStdString();
      }
      EXPECT_EQ(faults.join(QLatin1String(", ")).toStdString(), "");
    };
    EXPECT_EQ(t->SelectedNames().toStdString(), c.Selected);
    exact("after the script");
    meddled = true;
    t->ClearSelection();
    exact("after ClearSelection");
    t->OnFreeNode = nullptr;  // the tree outlives the sets the handlers fill
    t->OnChange = nullptr;
  }
}

// Rows whose removal fires handlers that remove rows, select them again or walk a range over them. Removing a selected
// row fires its deselection (and, outside an update bracket, OnChange) before the row goes; a range walk fires the
// events of each row it passes. Whatever the handler does: each row is freed once, the tree's counts and links stay
// exact, a freed row is never in the selection nor named by a later event, and the rows still there end as the
// operation says.
TEST(Selection, HandlersOfRemovalsAndWalksFreeEachRowOnceAndKeepTheCountsExact) {
  struct Case {
    const char* Name;
    const char* Tree;
    const char* Before;     // selected first, separated by spaces ("+A +C"), in this order
    // The operation: xX RemoveNode(X), [xX] the same in an update bracket, DX RemoveChildNodes(X), C Clear,
    // X RemoveSelectedNodes, <X collapse X with toAutoFreeOnCollapse, -X SetSelected(X, False),
    // dX-Y UnselectNodeRange(X, Y), tX-Y ToggleNodeRange(X, Y).
    const char* Operation;
    // "-C:xB": when C leaves the selection, remove B; "!C:..." the same at OnChange naming C. Once only.
    // Actions: xX remove X, +X select X, rX-Y SelectNodeRange(X, Y, add only), DX RemoveChildNodes(X).
    const char* Meddle;
    const char* Rows;       // left, in tree order
    const char* Selected;   // in tree order
  };
  const Case cases[] = {
      {"RemoveNode whose remove handler removes the same row", "A,B(C,D),E", "+C", "xC", "-C:xC", "A,B(D),E", ""},
      {"RemoveNode whose remove handler removes the parent", "A,B(C,D),E", "+C", "xC", "-C:xB", "A,E", ""},
      {"RemoveNode whose remove handler selects the row again", "A,B(C,D),E", "+C", "xC", "-C:+C", "A,B(D),E", ""},
      {"RemoveNode whose remove handler selects a range over it", "A,B(C,D),E", "+C", "xC", "-C:rB-E", "A,B(D),E",
       "B,D,E"},
      {"RemoveNode whose OnChange removes the same row", "A,B(C,D),E", "+C", "xC", "!C:xC", "A,B(D),E", ""},
      {"RemoveNode whose OnChange removes the parent", "A,B(C,D),E", "+C", "xC", "!C:xB", "A,E", ""},
      {"RemoveNode whose OnChange selects a range over it", "A,B(C,D),E", "+C", "xC", "!C:rB-E", "A,B(D),E", "B,D,E"},
      {"RemoveNode in a bracket whose remove handler removes the parent", "A,B(C,D),E", "+C", "[xC]", "-C:xB", "A,E",
       ""},
      {"RemoveNode in a bracket whose remove handler selects a range", "A,B(C,D),E", "+C", "[xC]", "-C:rB-E",
       "A,B(D),E", "B,D,E"},
      {"RemoveNode of the parent whose child's handler removes the parent", "A,B(C,D),E", "+C", "xB", "-C:xB", "A,E",
       ""},
      {"RemoveNode of the parent whose child's handler selects the parent", "A,B(C,D),E", "+C", "xB", "-C:+B", "A,E",
       ""},
      {"RemoveNode of a selected parent whose child's handler selects a range", "A,B(C,D),E", "+B +C", "xB",
       "-C:rA-E", "A,E", "A,E"},
      {"RemoveChildNodes whose remove handler removes the parent", "A,B(C,D),E", "+C", "DB", "-C:xB", "A,E", ""},
      {"RemoveChildNodes whose remove handler removes the same row", "A,B(C,D),E", "+C", "DB", "-C:xC", "A,B,E", ""},
      {"RemoveChildNodes whose remove handler removes a sibling still to go", "A,B(C,D,F),E", "+D", "DB", "-D:xC",
       "A,B,E", ""},
      {"RemoveChildNodes whose remove handler selects a range", "A,B(C,D),E", "+C", "DB", "-C:rA-E", "A,B,E", "A,B,E"},
      {"a collapse that frees the children, whose remove handler removes the parent", "A,B(C,D),E", "+C", "<B",
       "-C:xB", "A,E", ""},
      {"a collapse that frees the children, whose remove handler selects a range", "A,B(C,D),E", "+C", "<B",
       "-C:rA-E", "A,B,E", "A,B,E"},
      {"Clear whose remove handler removes the parent", "A,B(C,D),E", "+C", "C", "-C:xB", "", ""},
      {"Clear whose remove handler selects a range", "A,B(C,D),E", "+C", "C", "-C:rA-E", "", ""},
      {"RemoveSelectedNodes whose remove handler removes the parent", "A,B(C,D),E", "+C", "X", "-C:xB", "A,E", ""},
      {"RemoveSelectedNodes whose remove handler removes a row still to go", "A,B(C,D),E", "+A +C", "X", "-C:xA",
       "B(D),E", ""},
      {"an unselected range whose handler removes the visited row's parent", "r0,r1,r2,r5,r7(r8),r14(r17)",
       "+r8 +r14", "dr0-r14", "-r8:xr7", "r0,r1,r2,r5,r14(r17)", ""},
      {"a toggled range whose handler removes the visited row's parent",
       "r0,r1,r2,r3,r4(r5,r6),r7,r8,r9,r10,r11,r12,r13,r14", "+r5", "tr14-r3", "-r5:xr4",
       "r0,r1,r2,r3,r7,r8,r9,r10,r11,r12,r13,r14", "r3,r7,r8,r9,r10,r11,r12,r13,r14"},
      {"a toggled range whose handler removes every row visited and the one before", "r0(r1,r2),r3", "+r1 +r2", "tr1-r3",
       "-r2:xr0", "r3", "r3"},
      {"an unselected range whose handler removes its first row with the siblings around it", "A(B,C,D),E,F",
       "+A +B +C +D +E +F", "dC-F", "-C:DA", "A,E,F", "A"},
      {"a toggled range whose handler removes its first row with the siblings around it", "A(B,C,D),E,F", "+E +A +C",
       "tF-C", "-C:DA", "A,E,F", "A,E,F"},
      {"an unselected range whose handler removes its first row with the siblings around it, a level deeper",
       "A(P(B,X,D),Q),E,F", "+A +P +B +X +D +Q +E +F", "dX-F", "-X:DP", "A(P,Q),E,F", "A,P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tree = MakeSelTree(c.Tree, {Multi});
    TSelTree* t = tree.get();
    std::map<PLumivexNode, QString> names;  // every row, named without reading it again
    for (PLumivexNode n = t->FirstNode(); n; n = t->NextNodeInOrder(n)) names[n] = t->Name(n);
    std::map<PLumivexNode, int> freed;      // OnFreeNode calls per row
    std::map<PLumivexNode, int> balance;    // add events minus remove events
    QStringList faults;
    RunScript(t, c.Before);
    const QString meddle = QString::fromLatin1(c.Meddle);
    const QString at = meddle.mid(1, meddle.indexOf(QLatin1Char(':')) - 1);
    const QString action = meddle.mid(meddle.indexOf(QLatin1Char(':')) + 1);
    bool meddled = false;
    auto event = [&](QChar kind, PLumivexNode n, int delta) {
      if (freed.count(n)) faults << QString(kind) + " names a freed row";
      if (n && !names.count(n)) faults << QString(kind) + " names no row of the tree";
      if (!n) return;
      balance[n] += delta;
      if (meddled || meddle[0] != kind || names.at(n) != at) return;
      meddled = true;
      const QString arg = action.mid(1);
      switch (action[0].toLatin1()) {
        case 'x': t->RemoveNode(t->Node(arg)); break;
        case 'D': t->RemoveChildNodes(t->Node(arg)); break;
        case '+': t->SetSelected(t->Node(arg), true); break;
        case 'r':
          t->SelectNodeRange(t->Node(arg.section(QLatin1Char('-'), 0, 0)), t->Node(arg.section(QLatin1Char('-'), 1)),
                             true);
          break;
        default: ADD_FAILURE() << "unknown action " << c.Meddle;
      }
    };
    for (PLumivexNode n : t->SelectionArray()) balance[n] = 1;
    t->OnFreeNode = [&](TBaseLumivexTree*, PLumivexNode n) {
      if (++freed[n] > 1) faults << "a row freed twice";
      if (n->States.Contains(vsSelected)) faults << "a row freed while selected";
    };
    t->OnAddToSelection = [&](TBaseLumivexTree*, PLumivexNode n) { event(QLatin1Char('+'), n, 1); };
    t->OnRemoveFromSelection = [&](TBaseLumivexTree*, PLumivexNode n) { event(QLatin1Char('-'), n, -1); };
    t->OnChange = [&](TBaseLumivexTree*, PLumivexNode n) { event(QLatin1Char('!'), n, 0); };
    const std::string op = c.Operation;
    const QString arg = QString::fromStdString(op.substr(1));
    switch (op[0]) {
      case 'x': t->RemoveNode(t->Node(arg)); break;
      case '[':
        t->SuspendUpdates();
        t->RemoveNode(t->Node(QString::fromStdString(op.substr(2, op.size() - 3))));
        t->ResumeUpdates();
        break;
      case 'D': t->RemoveChildNodes(t->Node(arg)); break;
      case 'C': t->Clear(); break;
      case 'X': t->RemoveSelectedNodes(); break;
      case '<':
        t->TreeOptions()->SetAutoOptions(t->AutoOptions() + toAutoFreeOnCollapse);
        t->SetExpanded(t->Node(arg), false);
        break;
      default: RunScript(t, op); break;
    }
    EXPECT_TRUE(meddled) << "the handler's action ran";
    EXPECT_EQ(test::CheckTree(*t), "");
    // The rows left, as the tree's text.
    std::function<QString(PLumivexNode)> text = [&](PLumivexNode parent) {
      QStringList rows;
      for (PLumivexNode n = parent->FirstChild; n; n = n->NextSibling) {
        QString row = names.at(n);
        if (n->FirstChild) row += "(" + text(n) + ")";
        rows << row;
      }
      return rows.join(QLatin1Char(','));
    };
    EXPECT_EQ(text(t->RootNode()).toStdString(), c.Rows);
    std::set<PLumivexNode> left;
    for (PLumivexNode n = t->FirstNode(); n; n = t->NextNodeInOrder(n)) left.insert(n);
    for (const auto& [n, name] : names)
      EXPECT_EQ(freed.count(n) ? freed.at(n) : 0, left.count(n) ? 0 : 1) << "OnFreeNode calls for " << name.toStdString();
    auto exact = [&](const char* stage) {
      SCOPED_TRACE(stage);
      std::vector<PLumivexNode> flagged;
      for (PLumivexNode n = t->FirstNode(); n; n = t->NextNodeInOrder(n))
        if (t->GetSelected(n)) flagged.push_back(n);
      std::sort(flagged.begin(), flagged.end(), std::less<PLumivexNode>());
      ASSERT_EQ(static_cast<std::size_t>(t->SelectedCount()), flagged.size()) << "the count equals the flags";
      EXPECT_TRUE(t->SelectionArray() == flagged) << "each selected row once in the array, and no freed row";
      for (const auto& [n, name] : names) {
        const int selected = !freed.count(n) && t->GetSelected(n) ? 1 : 0;
        EXPECT_EQ(balance[n], selected) << "add events minus remove events of " << name.toStdString();
      }
      EXPECT_EQ(faults.join(QLatin1String(", ")).toStdString(), "");
    };
    EXPECT_EQ(t->SelectedNames().toStdString(), c.Selected);
    exact("after the operation");
    meddled = true;
    t->ClearSelection();
    exact("after ClearSelection");
    t->OnFreeNode = nullptr;  // the tree outlives the maps the handlers fill
    t->OnChange = nullptr;
    t->OnAddToSelection = nullptr;
    t->OnRemoveFromSelection = nullptr;
  }
}

// The texts to select again leave with a row that a remove handler freed, as they leave with a row removed plainly.
TEST(Selection, ARowFreedByItsRemoveHandlerIsNotSelectedAgainByItsText) {
  for (const bool byHandler : {false, true}) {
    SCOPED_TRACE(byHandler ? "freed by the remove handler" : "removed plainly");
    auto tree = MakeSelTree("A,B,C", {Multi, toRestoreSelection});
    TSelTree* t = tree.get();
    RunScript(t, "+A +C");
    if (byHandler) {
      t->OnRemoveFromSelection = [t](TBaseLumivexTree*, PLumivexNode n) {
        if (t->Name(n) == QStringLiteral("C")) t->RemoveNode(n);
      };
      RunScript(t, "-C");
    } else {
      RunScript(t, "xC");
    }
    EXPECT_EQ(t->Node(QStringLiteral("C")), nullptr);
    EXPECT_EQ(t->RestoreSelectionTexts().join(QLatin1Char(',')).toStdString(), "A");
    RunScript(t, "aC");
    EXPECT_EQ(t->SelectedNames().toStdString(), "A");
  }
}

// A rubber band selects a row where it meets the row's text as painted: on the cell's right in every right-to-left
// mode of the main column, on its left otherwise. A band over the empty other side of the cell selects nothing.
TEST(Selection, ARubberBandMeetsTheTextWhereItIsPainted) {
  for (const TBiDiMode mode : {bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    auto tree = MakeSelTree("Alpha,B", {Multi});
    TSelTree* t = tree.get();
    t->TreeOptions()->SetPaintOptions({});  // no tree lines or grid: the only ink in the cell is the text
    t->SetBiDiMode(mode);
    ASSERT_EQ(t->Header()->Columns()->ColumnAt(0)->BiDiMode(), mode);
    t->PaintNow();
    const int header = t->HeaderHeightShown();
    const QRect cell = t->NodeDisplayRect(t->Node("Alpha"), 0, false, false).translated(0, -header);
    const auto [lo, hi] = test::InkSpan(t->GrabRows(), cell.top() + 1, cell.bottom(), cell.left() + 3, cell.right() - 2,
                                        test::White);
    ASSERT_GE(lo, 0) << "the text is painted";
    const int middle = (lo + hi) / 2;
    const bool rightHalf = middle > cell.center().x();
    EXPECT_EQ(rightHalf, mode != bdLeftToRight) << "painted on the side of the reading order";
    auto band = [&](int x) {
      t->ClearSelection();
      const QPoint from(x - 2, cell.center().y() - 2 + header), to(x + 2, cell.center().y() + 2 + header);
      t->StartDrawSelection(from, Qt::NoModifier);
      t->UpdateSelectionRect(to.x(), to.y());
      t->ChangeStates({tsDrawSelecting}, {tsDrawSelPending});
      t->UpdateDrawSelection(to.x(), to.y());
      t->ChangeStates({}, {tsDrawSelecting});
      return t->SelectedNames().toStdString();
    };
    EXPECT_EQ(band(middle), "Alpha") << "a band over the painted text";
    EXPECT_EQ(band(cell.left() + cell.right() - middle), "") << "a band over the other side of the cell";
  }
}

TEST(Selection, FocusingAColumnScrollsItIntoView) {
  auto tree = MakeSelTree("A,B", {});
  tree->Header()->Columns()->AddColumn()->SetWidth(200);  // columns 0..2 span 440 pixels in a 300 pixel view
  tree->ShowNow();
  tree->SetFocusedNode(tree->Node("A"));
  tree->SetFocusedColumn(2);
  EXPECT_EQ(tree->FocusedColumn(), 2);
  const TLumivexTreeColumn* column = tree->Header()->Columns()->ColumnAt(2);
  EXPECT_LE(column->Left() + column->Width() + tree->HorzOffset(), tree->ClientWidth());
  EXPECT_LT(tree->HorzOffset(), 0);
}

TEST(Selection, DestroyingTheTreeReportsNoRemovals) {
  int removals = 0;
  {
    auto tree = MakeSelTree("A,B(C),D", {Multi});
    tree->OnRemoveFromSelection = [&](TBaseLumivexTree*, PLumivexNode) { ++removals; };
    tree->SetSelected(tree->Node("A"), true);
    tree->SetSelected(tree->Node("C"), true);
  }
  EXPECT_EQ(removals, 0);
}

// ---- removing selected rows ----------------------------------------------------------------------------------------

// Rows selected with SelectAll and then removed in the ways a program or the user removes them. Afterwards the
// selection holds exactly the selected rows that stay (its count, its sorted array and the rows' flags), every
// selected row that went was reported removed once, and an update bracket reported the change once, at its end.
// The guard fails a removal that takes time growing with the square of the selection instead of letting it hang
// the suite.
TEST(Selection, RemovingSelectedRowsLeavesTheSelectionExact) {
  enum Way { RemoveSelected, RootCountZero, RootCountHalved, RemoveRootChildren, RemoveParentChildren, EachLocked };
  struct Case {
    const char* Name;
    Way How;
    std::uint32_t Rows;  // top-level rows; RemoveParentChildren gives each three children
    int Changes;         // OnChange calls; -1: not checked
  };
  const Case cases[] = {
      {"RemoveSelectedNodes", RemoveSelected, 200000, 1},
      {"RootNodeCount 0", RootCountZero, 200000, 1},
      {"RootNodeCount halved", RootCountHalved, 200000, 1},
      {"RemoveChildNodes of the root", RemoveRootChildren, 200000, -1},
      {"RemoveChildNodes of one parent", RemoveParentChildren, 3000, -1},
      {"RemoveNode one by one with the selection locked", EachLocked, 300, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tree = test::TTestTree::Make();
    tree->TreeOptions()->SetSelectionOptions({toMultiSelect});
    tree->SetRootNodeCount(c.Rows);
    if (c.How == RemoveParentChildren) {
      for (PLumivexNode n = tree->RootNode()->FirstChild; n; n = n->NextSibling) tree->SetChildNodeCount(n, 3);
    }
    tree->SelectAll(false);
    ASSERT_EQ(static_cast<std::uint32_t>(tree->SelectedCount()), tree->RootNode()->TotalCount - 1);

    std::vector<PLumivexNode> stay, gone;  // the selected rows that stay and those that go
    PLumivexNode parent = tree->RootNode()->FirstChild->NextSibling;
    for (PLumivexNode n = tree->FirstNodeUninitialised(false); n; n = tree->NextNodeUninitialised(n, false)) {
      bool goes = true;
      if (c.How == RootCountHalved) goes = n->Index >= c.Rows / 2;
      if (c.How == RemoveParentChildren) goes = n->Parent == parent;
      if (c.How == EachLocked) goes = n->Index % 2 == 1;
      (goes ? gone : stay).push_back(n);
    }
    std::vector<PLumivexNode> reported;
    int changes = 0;
    tree->OnRemoveFromSelection = [&](TBaseLumivexTree*, PLumivexNode n) { reported.push_back(n); };
    tree->OnChange = [&](TBaseLumivexTree*, PLumivexNode) { ++changes; };
    {
      test::THangGuard guard(c.Name, 120);
      switch (c.How) {
        case RemoveSelected: tree->RemoveSelectedNodes(); break;
        case RootCountZero: tree->SetRootNodeCount(0); break;
        case RootCountHalved: tree->SetRootNodeCount(c.Rows / 2); break;
        case RemoveRootChildren: tree->RemoveChildNodes(nullptr); break;
        case RemoveParentChildren: tree->RemoveChildNodes(parent); break;
        case EachLocked:
          tree->SetSelectionLocked(true);
          for (PLumivexNode n : gone) tree->RemoveNode(n);
          tree->SetSelectionLocked(false);
          break;
      }
    }
    ASSERT_EQ(static_cast<std::size_t>(tree->SelectedCount()), stay.size());
    std::vector<PLumivexNode> array(tree->SelectionArray().begin(), tree->SelectionArray().end());
    std::sort(stay.begin(), stay.end());
    EXPECT_TRUE(array == stay) << "the array holds exactly the rows that stay, in address order";
    std::size_t flagged = 0;
    for (PLumivexNode n = tree->FirstNodeUninitialised(false); n; n = tree->NextNodeUninitialised(n, false))
      flagged += tree->GetSelected(n) ? 1 : 0;
    EXPECT_EQ(flagged, stay.size());
    std::sort(reported.begin(), reported.end());
    std::sort(gone.begin(), gone.end());
    EXPECT_TRUE(reported == gone) << "each removed row reported once: " << reported.size() << " of " << gone.size();
    if (c.Changes >= 0) {
      EXPECT_EQ(changes, c.Changes);
    }
    EXPECT_EQ(test::CheckTree(*tree), "");
  }
}

// A program holds the selection locked while it removes a selected row. The row leaves the selection, since it
// is freed; the handlers that the removal fires find the lock as the program set it, and what they try is refused.
TEST(Selection, RemovingASelectedRowKeepsTheLockForItsHandlers) {
  for (const bool bracket : {false, true}) {
    SCOPED_TRACE(bracket ? "inside an update bracket" : "outside a bracket");
    auto tree = MakeSelTree("A,B,C,D,E", {Multi});
    tree->SetSelected(tree->Node("A"), true);
    tree->SetSelected(tree->Node("B"), true);
    tree->SetSelectionLocked(true);
    QStringList seen;  // handler:lock state
    auto meddle = [&](const QString& handler) {
      seen << handler + (tree->SelectionLocked() ? ":locked" : ":unlocked");
      tree->SetSelected(tree->Node("C"), true);
      tree->SetSelected(tree->Node("B"), false);
    };
    tree->OnRemoveFromSelection = [&](TBaseLumivexTree*, PLumivexNode) { meddle(QStringLiteral("remove")); };
    tree->OnChange = [&](TBaseLumivexTree*, PLumivexNode) { meddle(QStringLiteral("change")); };
    if (bracket) tree->SuspendUpdates();
    tree->RemoveNode(tree->Node("A"));
    if (bracket) tree->ResumeUpdates();
    EXPECT_EQ(seen.join(QLatin1Char(' ')).toStdString(), "remove:locked change:locked");
    EXPECT_TRUE(tree->SelectionLocked());
    EXPECT_EQ(tree->SelectedNames().toStdString(), "B");
    ASSERT_EQ(tree->SelectedCount(), 1);
    EXPECT_TRUE(tree->SelectionArray() == std::vector<PLumivexNode>{tree->Node("B")});
  }
}

// Rows selected one at a time, as a program restores a selection it saved: in address order (which the merge takes
// without moving anything), in reverse, shuffled and in tree order, with an update bracket open and without. Then
// every third row is deselected and selected again. At each stage the array holds exactly the selected rows,
// sorted, and never an entry marked for removal (inside a bracket, deselected rows are only marked).
TEST(Selection, SelectingRowsOneByOneKeepsTheArrayExact) {
  enum Order { Ascending, Descending, Shuffled, InTreeOrder };
  const std::pair<const char*, Order> orders[] = {
      {"address order", Ascending}, {"reverse address order", Descending}, {"shuffled", Shuffled},
      {"tree order", InTreeOrder}};
  constexpr std::uint32_t Rows = 3000;
  for (const bool bracket : {false, true}) {
    for (const auto& [name, order] : orders) {
      SCOPED_TRACE(std::string(name) + (bracket ? ", inside an update bracket" : ""));
      auto tree = test::TTestTree::Make();
      tree->TreeOptions()->SetSelectionOptions({toMultiSelect});
      tree->SetRootNodeCount(Rows);
      std::vector<PLumivexNode> nodes;
      for (PLumivexNode n = tree->RootNode()->FirstChild; n; n = n->NextSibling) nodes.push_back(n);
      switch (order) {
        case Ascending: std::sort(nodes.begin(), nodes.end(), std::less<PLumivexNode>()); break;
        case Descending: std::sort(nodes.begin(), nodes.end(), std::greater<PLumivexNode>()); break;
        case Shuffled: std::shuffle(nodes.begin(), nodes.end(), std::mt19937(44)); break;
        case InTreeOrder: break;
      }
      std::set<PLumivexNode, std::less<PLumivexNode>> expected;
      auto check = [&](const char* stage) {
        SCOPED_TRACE(stage);
        const std::vector<PLumivexNode>& array = tree->SelectionArray();
        EXPECT_TRUE(std::none_of(array.begin(), array.end(),
                                 [](PLumivexNode p) { return (reinterpret_cast<std::uintptr_t>(p) & 1u) != 0; }))
            << "no marked entry";
        ASSERT_EQ(array.size(), expected.size());
        EXPECT_EQ(static_cast<std::size_t>(tree->SelectedCount()), expected.size());
        EXPECT_TRUE(std::equal(array.begin(), array.end(), expected.begin())) << "the selected rows, in address order";
        std::size_t flagged = 0;
        for (PLumivexNode n : nodes) flagged += tree->GetSelected(n) ? 1 : 0;
        EXPECT_EQ(flagged, expected.size());
      };
      if (bracket) tree->SuspendUpdates();
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_TRUE(tree->SetSelected(nodes[i], true));
        expected.insert(nodes[i]);
        if (i + 1 == nodes.size() / 2) check("half selected");
      }
      tree->SetSelected(nodes.back(), false);  // a removal that finds the node before anything read the array
      expected.erase(nodes.back());
      check("all but the last selected");
      for (std::size_t i = 0; i < nodes.size(); i += 3) {
        tree->SetSelected(nodes[i], false);
        expected.erase(nodes[i]);
      }
      check("every third deselected");
      for (std::size_t i = 0; i < nodes.size(); i += 3) {
        tree->SetSelected(nodes[i], true);
        expected.insert(nodes[i]);
      }
      check("selected again");
      if (bracket) {
        tree->ResumeUpdates();
        check("after the bracket");
      }
      for (std::size_t i = 0; i < nodes.size(); i += 3) tree->SetSelected(nodes[i], false);
      for (std::size_t i = 0; i < nodes.size(); i += 3) tree->SetSelected(nodes[i], true);
      std::vector<PLumivexNode> removed;
      tree->OnRemoveFromSelection = [&](TBaseLumivexTree*, PLumivexNode n) { removed.push_back(n); };
      tree->ClearSelection();
      EXPECT_EQ(tree->SelectedCount(), 0);
      EXPECT_EQ(removed.size(), expected.size()) << "each row reported once when the selection is cleared";
      EXPECT_TRUE(std::is_sorted(removed.begin(), removed.end(), std::greater<PLumivexNode>()))
          << "the last array entry first";
    }
  }
}

// Ctrl+A and closing the window, at the size of the control's benchmark.
TEST(Selection, DestroyingATreeWithAMillionSelectedRowsReturns) {
  int freed = 0;
  {
    auto tree = test::TTestTree::Make();
    tree->TreeOptions()->SetSelectionOptions({toMultiSelect});
    tree->SetRootNodeCount(1000000);
    tree->SelectAll(false);
    ASSERT_EQ(tree->SelectedCount(), 1000000);
    tree->OnFreeNode = [&](TBaseLumivexTree*, PLumivexNode) { ++freed; };
    test::THangGuard guard("destroying the tree", 120);
    tree.reset();
  }
  EXPECT_EQ(freed, 1000000);
}

// ---- randomised run ------------------------------------------------------------------------------------------------

// Random selection operations on a tree of three levels; after each step the selection array, the node flags,
// the count and the add/remove events must agree with a reference set.
TEST(Selection, RandomOperationsAgreeWithAReferenceSet) {
  std::mt19937 rng(20261213);
  for (int round = 0; round < 4; ++round) {
    auto tree = MakeSelTree("A(B,C(D,E),F),G(H,I),J,K(L(M,N),O),P,Q(R),S", {Multi});
    std::set<PLumivexNode> expected;       // the reference
    std::set<PLumivexNode> fromEvents;     // what the add/remove events announced
    std::ostringstream eventErrors;
    tree->OnAddToSelection = [&](TBaseLumivexTree*, PLumivexNode n) {
      if (!fromEvents.insert(n).second) eventErrors << "added twice ";
    };
    tree->OnRemoveFromSelection = [&](TBaseLumivexTree*, PLumivexNode n) {
      if (fromEvents.erase(n) == 0) eventErrors << "removed unselected ";
    };
    tree->OnChange = nullptr;
    auto all = [&] {
      std::vector<PLumivexNode> v;
      for (PLumivexNode n = tree->FirstNode(); n; n = tree->NextNodeInOrder(n)) v.push_back(n);
      return v;
    };
    auto shown = [&] {
      std::vector<PLumivexNode> v;
      for (PLumivexNode n = tree->FirstShownNode(); n; n = tree->NextShownNode(n)) v.push_back(n);
      return v;
    };
    auto pick = [&](const std::vector<PLumivexNode>& v) { return v[rng() % v.size()]; };
    auto selectable = [](PLumivexNode n) { return !n->States.Contains(vsDisabled); };
    auto eraseSubtree = [&](PLumivexNode n) {
      std::vector<PLumivexNode> stack{n};
      while (!stack.empty()) {
        PLumivexNode x = stack.back();
        stack.pop_back();
        expected.erase(x);
        for (PLumivexNode c = x->FirstChild; c; c = c->NextSibling) stack.push_back(c);
      }
    };
    for (int step = 0; step < 400; ++step) {
      const std::vector<PLumivexNode> nodes = all();
      if (nodes.size() < 4) break;
      std::string what;
      switch (rng() % 10) {
        case 0:
        case 1: {
          PLumivexNode n = pick(nodes);
          what = "select";
          tree->SetSelected(n, true);
          if (selectable(n)) expected.insert(n);
          break;
        }
        case 2: {
          PLumivexNode n = pick(nodes);
          what = "deselect";
          tree->SetSelected(n, false);
          expected.erase(n);
          break;
        }
        case 3:
          what = "clear";
          tree->ClearSelection();
          expected.clear();
          break;
        case 4: {
          const std::vector<PLumivexNode> v = shown();
          std::size_t a = rng() % v.size(), b = rng() % v.size();
          const bool addOnly = rng() % 2;
          what = addOnly ? "add range" : "select range";
          tree->SelectNodeRange(v[a], v[b], addOnly);
          if (!addOnly) expected.clear();
          for (std::size_t i = std::min(a, b); i <= std::max(a, b); ++i)
            if (selectable(v[i])) expected.insert(v[i]);
          break;
        }
        case 5: {
          const std::vector<PLumivexNode> v = shown();
          std::size_t a = rng() % v.size(), b = rng() % v.size();
          what = "unselect range";
          tree->UnselectNodeRange(v[a], v[b]);
          for (std::size_t i = std::min(a, b); i <= std::max(a, b); ++i) expected.erase(v[i]);
          break;
        }
        case 6: {
          PLumivexNode n = pick(nodes);
          what = "toggle disabled";
          if (n->States.Contains(vsDisabled)) n->States.Exclude(vsDisabled);
          else n->States.Include(vsDisabled);
          break;
        }
        case 7: {
          PLumivexNode n = pick(nodes);
          what = "toggle expansion";
          if (n->FirstChild) tree->ToggleExpansion(n);
          break;
        }
        case 8: {
          PLumivexNode n = pick(nodes);
          what = "delete";
          eraseSubtree(n);
          tree->RemoveNode(n);
          break;
        }
        default:
          what = "append";
          tree->AppendRow(QStringLiteral("new"));
          break;
      }
      SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step) + " " + what);
      ASSERT_EQ(static_cast<std::size_t>(tree->SelectedCount()), expected.size());
      std::vector<PLumivexNode> array(tree->SelectionArray().begin(),
                                      tree->SelectionArray().begin() + tree->SelectedCount());
      ASSERT_TRUE(std::is_sorted(array.begin(), array.end(), std::less<PLumivexNode>()));
      ASSERT_EQ(std::set<PLumivexNode>(array.begin(), array.end()), expected);
      for (PLumivexNode n : all()) ASSERT_EQ(tree->GetSelected(n), expected.count(n) == 1);
      ASSERT_EQ(fromEvents, expected);
      ASSERT_EQ(eventErrors.str(), "");
    }
  }
}

}  // namespace
}  // namespace lumivex
