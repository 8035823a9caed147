/*
 * Exercises a helper layer over a string tree: how ConfigureTree turns flags into tree options,
 * how a per-node object pointer is stored, how rows become tab-joined lines and CRLF text, the
 * ASCII case-insensitive sort fallback, the copy popup menu with its clipboard and save actions,
 * and how columns widen when the tree grows. The fixture owns one tree. Fill gives it named
 * columns and rows, points each node's data at its row in Rows, and answers text requests from
 * that row. Most tests call ConfigureTree first, then Fill, then ask for lines or trigger menu
 * items.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include "GUI/GUI.CommonTree.h"
#include "shared/wait_for.h"

namespace echoplot {
namespace {

using lumivex::PLumivexNode;

// A tree whose rows are written as text: rows split by ";", cells by "," ("a,b,c;d,,").
class CommonTree : public ::testing::Test {
 protected:
  // The tree has no parent, so the fixture alone deletes it; a test that reparents it must
  // unparent it again before the parent widget dies.
  CommonTree() { Tree = lumivex::TBaseLumivexTree::Create<TLumivexStringTree>(nullptr); }
  ~CommonTree() override { delete Tree; }

  // Columns are named Col0, Col1 and so on, which the menu tests look up by text. For example,
  // "a,b;c" gives Rows {{"a","b"},{"c"}}.
  void Fill(int columns, const QString& rows) {
    for (int c = 0; c < columns; ++c) Tree->Header()->Columns()->AddColumn()->SetText(QStringLiteral("Col%1").arg(c));
    Rows.clear();
    // An empty input string still splits into one row holding one empty cell, so a tree with no
    // rows needs SetRootNodeCount(0) afterwards.
    for (const QString& row : rows.split(QLatin1Char(';'))) Rows.push_back(row.split(QLatin1Char(',')));
    Tree->OnGetText = [this](lumivex::TBaseLumivexTree* tree, PLumivexNode node, lumivex::TColumnIndex column,
                             lumivex::TVSTTextType, QString& text) {
      // A null node object or a column outside the row yields empty text. Asking column 1 of the
      // row {"c"} therefore gives "" instead of reading past the list.
      const auto* cells = GetNodeObjectAs<const QStringList>(tree, node);
      text = cells != nullptr && column >= 0 && column < cells->size() ? (*cells)[column] : QString();
    };
    Tree->OnInitNode = [this](lumivex::TBaseLumivexTree* tree, PLumivexNode, PLumivexNode node,
                              lumivex::TLumivexNodeInitStates&) { SetNodeObject(tree, node, &Rows[node->Index]); };
    Tree->SetRootNodeCount(static_cast<uint32_t>(Rows.size()));
  }
  // Walks in tree order from the first node; an index past the end yields null, which later calls
  // would receive.
  PLumivexNode Node(int index) {
    PLumivexNode node = Tree->FirstNode();
    for (int i = 0; i < index && node; ++i) node = Tree->NextNodeInOrder(node);
    return node;
  }
  void Select(std::initializer_list<int> rows) {
    for (int row : rows) Tree->SetSelected(Node(row), true);
  }
  // Column -1 asks for every column joined by tabs; a column number asks for that column only.
  QStringList Lines(bool selectedOnly, int column = -1) {
    QStringList lines;
    CollectLines(Tree, selectedOnly, lines, column);
    return lines;
  }
  // The copy menu's entries as text ("-" for a separator, ">" before the items of a submenu).
  static QStringList Entries(QMenu* menu) {
    QStringList entries;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) {
        entries << QStringLiteral("-");
      } else if (action->menu() != nullptr) {
        entries << action->text() + QStringLiteral(">");
        for (const QString& inner : Entries(action->menu())) entries << QStringLiteral(">") + inner;
      } else {
        entries << action->text();
      }
    }
    return entries;
  }
  // Depth-first search by exact text, returning the first match or null; callers dereference the
  // result directly, so a renamed item crashes the test instead of failing an expectation.
  QAction* Find(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
      if (action->text() == text) return action;
      if (action->menu() != nullptr)
        if (QAction* inner = Find(action->menu(), text)) return inner;
    }
    return nullptr;
  }
  // Runs the update handlers as opening the menu does.
  static void Open(QMenu* menu) {
    // Enabled states are set in aboutToShow handlers, so tests call this before reading isEnabled.
    // It reaches only one level of submenus.
    emit menu->aboutToShow();
    for (QAction* action : menu->actions())
      if (action->menu() != nullptr) emit action->menu()->aboutToShow();
  }

  TLumivexStringTree* Tree = nullptr;
  std::vector<QStringList> Rows;
};

TEST_F(CommonTree, ConstructionGivesOnePointerPerNodeAndDoubleClickResize) {
  // One pointer per node is exactly the room SetNodeObject needs.
  EXPECT_EQ(Tree->NodeDataSize(), static_cast<int>(sizeof(void*)));
  EXPECT_TRUE(Tree->Header()->Options().Contains(lumivex::hoDblClickResize));
  EXPECT_EQ(Tree->Flags(), 0);
  EXPECT_EQ(Tree->DragMode, lumivex::TBaseLumivexTree::dmManual);
}

TEST_F(CommonTree, ConfigureTreeOnlyAddsOrRemovesTheFlaggedOptions) {
  using namespace lumivex;
  // Each row lists the flags to apply and the expected state of each option those flags govern.
  const struct {
    const char* Why;
    TTreeFlags Flags;
    bool Drag, SortClick, HeaderVisible, ShowRoot, Checks, Multi;
  } cases[] = {
      {"host table 0x67", 0x67, true, true, true, false, false, true},
      {"hop list 0x46", 0x46, false, true, true, false, false, false},
      {"header only", tfShowHeader, false, false, true, false, false, false},
      {"root and check boxes", tfShowRoot | tfCheckBoxes, false, false, false, true, true, false},
      {"nothing", 0, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    auto* tree = TBaseLumivexTree::Create<TLumivexStringTree>(nullptr);
    // Options that no flag touches stay as the tree's defaults had them.
    const bool autoSort = tree->AutoOptions().Contains(toAutoSort);
    const bool hotTrack = tree->PaintOptions().Contains(toHotTrack);
    const bool columnResize = tree->Header()->Options().Contains(hoColumnResize);
    ConfigureTree(tree, c.Flags);
    EXPECT_EQ(tree->Flags(), c.Flags) << c.Why;
    EXPECT_EQ(tree->DragMode == TBaseLumivexTree::dmAutomatic, c.Drag) << c.Why;
    EXPECT_EQ(tree->MiscOptions().Contains(toFullRowDrag), c.Drag) << c.Why;
    // Moved-node auto-deletion is checked only in the drag cases.
    if (c.Drag) {
      EXPECT_FALSE(tree->AutoOptions().Contains(toAutoDeleteMovedNodes)) << c.Why;
    }
    EXPECT_EQ(tree->Header()->Options().Contains(hoHeaderClickAutoSort), c.SortClick) << c.Why;
    EXPECT_EQ(tree->Header()->Options().Contains(hoVisible), c.HeaderVisible) << c.Why;
    EXPECT_EQ(tree->PaintOptions().Contains(toShowRoot), c.ShowRoot) << c.Why;
    EXPECT_EQ(tree->MiscOptions().Contains(toCheckSupport), c.Checks) << c.Why;
    EXPECT_EQ(tree->SelectionOptions().Contains(toMultiSelect), c.Multi) << c.Why;
    EXPECT_EQ(tree->AutoOptions().Contains(toAutoSort), autoSort) << c.Why;
    EXPECT_EQ(tree->PaintOptions().Contains(toHotTrack), hotTrack) << c.Why;
    EXPECT_EQ(tree->Header()->Options().Contains(hoColumnResize), columnResize) << c.Why;
    delete tree;
  }
}

TEST_F(CommonTree, NodeObjectNeedsADataArea) {
  Fill(1, QStringLiteral("a;b"));
  int object = 7;
  SetNodeObject(Tree, Node(1), &object);
  EXPECT_EQ(GetNodeObject(Tree, Node(1)), &object);
  // A null node stands for the hidden root, which has no data area.
  EXPECT_EQ(GetNodeObject(Tree, nullptr), nullptr);  // the hidden root has none

  auto* bare = lumivex::TBaseLumivexTree::Create<lumivex::TLumivexStringTree>(nullptr);
  // With a zero data size there is nowhere to write the pointer, so the later read is expected to
  // give null.
  bare->SetNodeDataSize(0);
  bare->SetRootNodeCount(1);
  PLumivexNode node = bare->FirstNode();
  SetNodeObject(bare, node, &object);  // nothing to store it in
  EXPECT_EQ(GetNodeObject(bare, node), nullptr);
  delete bare;
}

TEST_F(CommonTree, LinesDropTrailingEmptyCellsButKeepInnerOnes) {
  // Traced: "d,," becomes "d", ",," becomes "", "a,,c" keeps its inner empty cell as "a\t\tc", and
  // a trailing cell holding only a space is dropped while " x " keeps its spaces.
  Fill(3, QStringLiteral("a,b,c;d,,;,,;a,,c; x ,y , "));
  EXPECT_EQ(Lines(false), (QStringList{"a\tb\tc", "d", "", "a\t\tc", " x \ty"}));
  // A single column keeps empty cells as empty lines, and the cell "y " comes back as "y".
  EXPECT_EQ(Lines(false, 1), (QStringList{"b", "", "", "", "y"}));
}

TEST_F(CommonTree, WithoutColumnsOnlyColumnZeroIsAsked) {
  // With no columns only column 0 is read, so the row "a,b" yields just "a".
  Fill(0, QStringLiteral("a,b;c"));
  EXPECT_EQ(Lines(false), (QStringList{"a", "c"}));
}

TEST_F(CommonTree, SelectedLinesInTreeOrderWhateverTheFilterAllLinesWithoutFilteredRows) {
  ConfigureTree(Tree, tfMultiSelect);
  Fill(2, QStringLiteral("alpha,1;beta,2;gamma,3;delta,4"));
  // Selected in the order 3, 0, 1, but lines come back in tree order.
  Select({3, 0, 1});
  Tree->ApplyTextFilter(QStringLiteral("ta"));  // keeps beta and delta
  // The selected-only list still includes alpha, which the filter hid, while the all-lines list
  // skips hidden rows.
  EXPECT_EQ(Lines(true), (QStringList{"alpha\t1", "beta\t2", "delta\t4"}));
  EXPECT_EQ(Lines(false), (QStringList{"beta\t2", "delta\t4"}));

  auto options = Tree->TreeOptions();
  // Once filtered rows are shown, all four rows count again.
  options->SetPaintOptions(options->PaintOptions() + lumivex::toShowFilteredNodes);
  EXPECT_EQ(Lines(false).size(), 4);
}

TEST_F(CommonTree, TextForms) {
  // Every line, the last one included, ends with CRLF, so a single empty line gives just "\r\n".
  EXPECT_EQ(LinesToText({"a\tb", "c"}), QStringLiteral("a\tb\r\nc\r\n"));
  EXPECT_EQ(LinesToText({""}), QStringLiteral("\r\n"));
  // Only the ends are trimmed of CR, LF, tab and space; the inner space survives.
  EXPECT_EQ(TrimControlChars(QStringLiteral("\r\n \ta b\t\r\n")), QStringLiteral("a b"));
  EXPECT_EQ(TrimControlChars(QStringLiteral("\r\n")), QString());
}

TEST_F(CommonTree, SortFallbackComparesCellTextsAsciiCaseInsensitive) {
  const struct {
    const char* A;
    const char* B;
    int Sign;
  } cases[] = {
      {"abc", "ABD", -1},        // case folded, third letter decides
      {"Abc", "aBC", 0},         // equal without regard to case
      {"ab", "abc", -1},         // the shorter text first
      {"[", "a", 1},             // letters fold to upper case: 'A' (0x41) < '[' (0x5B)
      {"\xC3\xA9", "z", 1},      // bytes compare unsigned: 0xC3 > 'Z'
      {"\xC3\xA9", "\xC3\x89", 1},  // only ASCII letters fold: e-acute and E-acute differ
  };
  for (const auto& c : cases) {
    const int r = CompareTextAsciiNoCase(std::string(c.A), std::string(c.B));
    // Only the sign is compared, because the function may return any magnitude.
    EXPECT_EQ((r > 0) - (r < 0), c.Sign) << c.A << " / " << c.B;
  }
  Fill(2, QStringLiteral("b,x;A,y;c,z"));
  EXPECT_LT(Tree->CompareNodePair(Node(1), Node(0), 0), 0);
  // Sorting on column 0 puts "A" before "b" because case is ignored.
  Tree->SortChildren(0, lumivex::sdAscending);
  EXPECT_EQ(Lines(false, 0), (QStringList{"A", "b", "c"}));
  // A comparison handler decides alone, starting from 0.
  Tree->OnCompareNodes = [](lumivex::TBaseLumivexTree*, PLumivexNode, PLumivexNode, lumivex::TColumnIndex,
                            int32_t& result) { result += 42; };
  EXPECT_EQ(Tree->CompareNodePair(Node(0), Node(1), 0), 42);
}

TEST_F(CommonTree, CopyMenuOnlyWithTheFlagAndAfterTheTreesOwnMenu) {
  Fill(2, QStringLiteral("a,b"));
  // Without tfCopyMenu no menu is offered.
  EXPECT_EQ(Tree->FindNodePopupMenu(Node(0), 0, {}), nullptr);
  ConfigureTree(Tree, tfCopyMenu);
  QMenu own;
  Tree->OnGetPopupMenu = [&own](lumivex::TBaseLumivexTree*, PLumivexNode, lumivex::TColumnIndex, const QPoint&,
                                bool&, QMenu*& menu) { menu = &own; };
  // A menu from the tree's own handler wins, and the copy menu is not built on that path.
  EXPECT_EQ(Tree->FindNodePopupMenu(Node(0), 0, {}), &own);
  EXPECT_FALSE(Tree->CopyMenuBuilt());
  Tree->OnGetPopupMenu = nullptr;
  QMenu* menu = Tree->FindNodePopupMenu(Node(0), 0, {});
  ASSERT_NE(menu, nullptr);
  // The copy menu is parented to the tree, so it goes away with the tree.
  EXPECT_EQ(menu->parent(), Tree);
  // Built once: later column changes do not change the items.
  const QStringList first = Entries(menu);
  // A column added after the menu was built gets no item.
  Tree->Header()->Columns()->AddColumn()->SetText(QStringLiteral("Later"));
  EXPECT_EQ(Tree->FindNodePopupMenu(Node(0), 0, {}), menu);
  EXPECT_EQ(Entries(menu), first);
}

TEST_F(CommonTree, CopyMenuItemsByColumnCount) {
  const struct {
    int Columns;
    QStringList Expected;
  } cases[] = {
      {0, {"Copy>", ">Copy Line", "Copy All", "Save to File..."}},
      {1, {"Copy>", ">Copy Line", "Copy All", "Save to File..."}},
      {3, {"Copy>", ">Copy Line", ">-", ">Col0", ">Col1", ">Col2", "Copy All", "Save to File..."}},
  };
  for (const auto& c : cases) {
    auto* tree = lumivex::TBaseLumivexTree::Create<TLumivexStringTree>(nullptr);
    for (int i = 0; i < c.Columns; ++i) tree->Header()->Columns()->AddColumn()->SetText(QStringLiteral("Col%1").arg(i));
    ConfigureTree(tree, tfCopyMenu);
    QMenu* menu = tree->FindNodePopupMenu(nullptr, -1, {});
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Entries(menu), c.Expected) << c.Columns;
    // Copy Line carries the Ctrl+C shortcut in every case.
    EXPECT_EQ(Find(menu, QStringLiteral("Copy Line"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
    delete tree;
  }
}

TEST_F(CommonTree, ItemsEnabledBySelectionAndRows) {
  ConfigureTree(Tree, tfCopyMenu);
  Fill(2, QString());
  // Fill(2, QString()) left one empty row, so this empties the tree.
  Tree->SetRootNodeCount(0);
  QMenu* menu = Tree->FindNodePopupMenu(nullptr, -1, {});
  const QStringList selectionItems{"Copy", "Copy Line", "Col0", "Col1"};
  const QStringList rowItems{"Copy All", "Save to File..."};
  Open(menu);
  // No rows and no selection: every item is disabled.
  for (const QString& item : selectionItems + rowItems) EXPECT_FALSE(Find(menu, item)->isEnabled()) << item.toStdString();

  // Fill(0, ...) adds no columns, so Col0 and Col1 from the first Fill remain in the menu.
  Fill(0, QStringLiteral("a,b;c,d"));
  Open(menu);
  for (const QString& item : selectionItems) EXPECT_FALSE(Find(menu, item)->isEnabled()) << item.toStdString();
  // Rows without a selection enable only the whole-tree items.
  for (const QString& item : rowItems) EXPECT_TRUE(Find(menu, item)->isEnabled()) << item.toStdString();

  Select({1});
  Open(menu);
  for (const QString& item : selectionItems + rowItems) EXPECT_TRUE(Find(menu, item)->isEnabled()) << item.toStdString();
}

TEST_F(CommonTree, CopyPutsTrimmedTextOnTheClipboard) {
  ConfigureTree(Tree, tfCopyMenu | tfMultiSelect);
  Fill(3, QStringLiteral("a,b,;c,d,e;f,,"));
  QMenu* menu = Tree->FindNodePopupMenu(nullptr, -1, {});
  QClipboard* clipboard = QApplication::clipboard();

  Select({0});
  Find(menu, QStringLiteral("Copy Line"))->trigger();
  // A single copied row gets no trailing line break, unlike LinesToText output.
  EXPECT_EQ(clipboard->text(), QStringLiteral("a\tb"));  // no line break after a single row

  // Select adds to the selection, so rows 0 and 2 are now selected.
  Select({2});
  Find(menu, QStringLiteral("Copy Line"))->trigger();
  EXPECT_EQ(clipboard->text(), QStringLiteral("a\tb\r\nf"));
  Find(menu, QStringLiteral("Col1"))->trigger();
  // The row "f,," has an empty column 1; its empty last line is trimmed away, leaving "b".
  EXPECT_EQ(clipboard->text(), QStringLiteral("b"));  // the empty cell of "f" ends the text

  Find(menu, QStringLiteral("Copy All"))->trigger();
  // Copy All takes every row; trailing empty cells are dropped, so "a,b," gives "a\tb".
  EXPECT_EQ(clipboard->text(), QStringLiteral("a\tb\r\nc\td\te\r\nf"));

  // With nothing selected the copy does nothing, even when reached by its shortcut.
  Tree->ClearSelection();
  // A known clipboard text shows that the copy left it untouched.
  clipboard->setText(QStringLiteral("kept"));
  Find(menu, QStringLiteral("Copy Line"))->trigger();
  EXPECT_EQ(clipboard->text(), QStringLiteral("kept"));
}

TEST_F(CommonTree, SaveWritesEveryLineWithCrLfAsUtf8AndNothingOnCancel) {
  ConfigureTree(Tree, tfCopyMenu);
  Fill(2, QString::fromUtf8("caf\xC3\xA9,1;hidden,2;x,"));
  Tree->ApplyTextFilter(QStringLiteral("a"));  // keeps "café" only
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("rows.txt"));
  int asked = 0;
  bool confirm = false;
  // The handler's return value confirms the save; false acts as a cancel, and no file is written.
  Tree->OnAskSaveFileName = [&](QString& fileName) {
    ++asked;
    fileName = path;
    return confirm;
  };
  QMenu* menu = Tree->FindNodePopupMenu(nullptr, -1, {});
  Find(menu, QStringLiteral("Save to File..."))->trigger();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(QFile::exists(path));

  confirm = true;
  Find(menu, QStringLiteral("Save to File..."))->trigger();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Only the row kept by the filter is saved, encoded as UTF-8, with CRLF after the last line too.
  EXPECT_EQ(file.readAll(), QByteArray("caf\xC3\xA9\t1\r\n"));
}

TEST_F(CommonTree, AFailedSaveIsReportedAndLeavesNoFile) {
  ConfigureTree(Tree, tfCopyMenu);
  Fill(1, QStringLiteral("a"));
  QTemporaryDir dir;
  // The parent directory does not exist, so writing must fail.
  const QString path = dir.filePath(QStringLiteral("missing/rows.txt"));
  Tree->OnAskSaveFileName = [&](QString& fileName) {
    fileName = path;
    return true;
  };
  QStringList errors;
  Tree->OnSaveError = [&](const QString& message) { errors << message; };
  Find(Tree->FindNodePopupMenu(nullptr, -1, {}), QStringLiteral("Save to File..."))->trigger();
  ASSERT_EQ(errors.size(), 1);
  // The reported message is expected to name the target path.
  EXPECT_TRUE(errors[0].contains(path)) << errors[0].toStdString();
  EXPECT_FALSE(QFile::exists(path));

  // An existing file is replaced whole or not at all.
  QString error;
  const QString kept = dir.filePath(QStringLiteral("kept.txt"));
  ASSERT_TRUE(SaveTextToFile(kept, QStringLiteral("old\r\n"), error));
  // The directory loses write permission, so replacing kept.txt should fail and leave the old
  // content.
  QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  const bool failed = !SaveTextToFile(kept, QStringLiteral("new\r\n"), error);
  // Write permission is restored so QTemporaryDir can remove the directory.
  QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  if (failed) {  // root may write anyway
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("old\r\n"));
  }
}

TEST_F(CommonTree, GrowingWidensVisibleColumnsToClientWidthLessScrollBarShrinkingKeepsThem) {
  QWidget page;
  page.resize(400, 300);
  Tree->setParent(&page);
  Fill(3, QStringLiteral("a,b,c"));
  auto* columns = Tree->Header()->Columns();
  // All three columns start at 60 pixels, and column 1 is then hidden.
  for (int c = 0; c < 3; ++c) columns->ColumnAt(c)->SetWidth(60);
  columns->ColumnAt(1)->SetVisible(false);
  Tree->setGeometry(0, 0, 400, 300);
  Tree->show();
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  const int scrollBar = Tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, Tree);
  auto visibleSum = [&] { return columns->ColumnAt(0)->Width() + columns->ColumnAt(2)->Width(); };
  // Visible columns are expected to fill the client width minus a vertical scroll bar's extent,
  // while the hidden column keeps its 60.
  EXPECT_EQ(visibleSum(), Tree->ClientWidth() - scrollBar);
  EXPECT_EQ(columns->ColumnAt(1)->Width(), 60);

  Tree->resize(600, 300);
  ASSERT_EQ_WITHIN(visibleSum(), Tree->ClientWidth() - scrollBar, 5000);
  const int wide0 = columns->ColumnAt(0)->Width();
  const int wide2 = columns->ColumnAt(2)->Width();
  // After shrinking, qWait lets pending events run before confirming the widened columns kept
  // their widths.
  Tree->resize(200, 300);
  QTest::qWait(20);
  EXPECT_EQ(columns->ColumnAt(0)->Width(), wide0);
  EXPECT_EQ(columns->ColumnAt(2)->Width(), wide2);
  // The page is destroyed at the end of this test and would delete a child tree, leaving the
  // fixture to delete it a second time.
  Tree->setParent(nullptr);
}

}  // namespace
}  // namespace echoplot
