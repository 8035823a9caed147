// The string tree: cell texts, the text-width cache, static text and the text filter.
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "support/string_tree_fixture.h"
#include "support/tree_fixture.h"

namespace lumivex {
namespace {

using test::TTextTree;

// The first cells of the shown nodes, in walk order.
std::string Shown(TTextTree& tree) {
  std::string s;
  for (PLumivexNode n = tree.FirstShownNode(nullptr, true, false); n; n = tree.NextShownNode(n)) {
    if (!s.empty()) s += ',';
    s += tree.Cells(n).value(0).toStdString();
  }
  return s;
}

struct FilterCase {
  const char* Name;
  const char* Tree;
  int Columns;
  const char* Filter;
  const char* Shown;
};

// "host 0" to "host 199", every third row with three lines (18 px a line, measured through OnMeasureItem), in
// a view 300 x 200.
std::unique_ptr<TTextTree> MultilineHosts() {
  auto tree = TTextTree::Make(300, 200);
  tree->SetDefaultNodeHeight(18);  // a row of one line keeps its height when measured
  tree->OnInitNode = [](TBaseLumivexTree*, PLumivexNode, PLumivexNode n, TLumivexNodeInitStates& s) {
    if (n->Index % 3 == 0) s.Include(ivsMultiline);
  };
  tree->OnMeasureItem = [](TBaseLumivexTree*, TCanvas*, PLumivexNode n, std::int32_t& h) {
    h = n->States.Contains(vsMultiline) ? 3 * 18 : 18;
  };
  tree->TreeOptions()->SetMiscOptions(tree->MiscOptions() + toVariableNodeHeight);
  std::string rows;
  for (int i = 0; i < 200; ++i) rows += (i ? ",host " : "host ") + std::to_string(i);
  tree->Build(rows);
  return tree;
}

TEST(TextFilter, TableOfCases) {
  const FilterCase cases[] = {
      {"matching ignores letter case", "Alpha,beta,GAMMA", 0, "AL", "Alpha"},
      {"a grandchild keeps its parent and grandparent", "Root(Mid(Leaf-x),Other),Second", 0, "leaf",
       "Root,Mid,Leaf-x"},
      {"a match in another column counts", "A|one|red,B|two|blue", 3, "BLU", "B"},
      {"a column without an answer never matches another row's text", "A|xyz,B", 2, "xyz", "A"},
      {"a filter that matches a parent only hides its children", "Host(child1,child2)", 0, "host", "Host"},
  };
  for (const auto& c : cases) {
    auto tree = TTextTree::Make();
    for (int i = 0; i < c.Columns; ++i) tree->Header()->Columns()->AddColumn();
    tree->Build(c.Tree);
    tree->ApplyTextFilter(QString::fromUtf8(c.Filter));
    EXPECT_EQ(Shown(*tree), c.Shown) << c.Name;
    tree->ApplyTextFilter(QString());
    tree->OnGetText = nullptr;
    tree->ApplyTextFilter(QStringLiteral("x"));
    EXPECT_EQ(Shown(*tree), "") << c.Name << ": without OnGetText a non-empty filter hides every node";
    tree->ApplyTextFilter(QString());
    EXPECT_NE(Shown(*tree), "") << c.Name << ": an empty filter shows every node again";
  }
}

TEST(TextFilter, EmptyFilterShowsEveryNodeAgain) {
  auto tree = TTextTree::Make();
  tree->Build("A(B,C),D");
  tree->ApplyTextFilter(QStringLiteral("zzz"));
  EXPECT_EQ(Shown(*tree), "");
  tree->ApplyTextFilter(QString());
  EXPECT_EQ(Shown(*tree), "A,B,C,D");
  EXPECT_EQ(tree->UpdateCount(), 0) << "the update bracket is closed again";
}

// 200 rows, every third with three lines (18 px a line, measured through OnMeasureItem), in a view 200 px high.
// The filter hides rows that were never measured; after it is cleared the totals agree with the rows and the
// last row can be scrolled to the bottom edge.
TEST(TextFilter, RowsMeasuredWhileTheyAreFilteredKeepTheScrollRange) {
  auto tree = MultilineHosts();
  tree->ShowNow();
  tree->ApplyTextFilter(QStringLiteral("host 1"));
  EXPECT_EQ(Shown(*tree).substr(0, 20), "host 1,host 10,host ");
  EXPECT_EQ(test::CheckTree(*tree), "") << "filtered";
  tree->ApplyTextFilter(QString());
  EXPECT_EQ(test::CheckTree(*tree), "") << "shown again";
  // Rows the filter kept were never measured; measured now, the range is final.
  std::uint64_t sum = 0;
  for (PLumivexNode n = tree->FirstNode(); n; n = tree->NextNodeInOrder(n)) sum += tree->EffectiveNodeHeight(n);
  EXPECT_EQ(test::CheckTree(*tree), "") << "measured throughout";
  EXPECT_EQ(tree->VertRange(), sum);
  tree->SetVertOffset(-1000000);
  const QRect last = tree->NodeDisplayRect(tree->Find(QStringLiteral("host 199")), NoColumn, false, false);
  EXPECT_EQ(BottomOf(last), tree->ClientHeight()) << "the last row is reached";
}

// The same rows with the filter set and cleared, now only painted: each time painting has finished the scroll bar
// spans the shown rows, and dragging its thumb to the end, again as a user does, paints the last row there.
TEST(TextFilter, PaintingAfterTheFilterKeepsTheScrollBarOnTheRows) {
  auto tree = MultilineHosts();
  PLumivexNode last = tree->RootNode()->LastChild;
  PLumivexNode painted = nullptr;  // the lowest row of the latest paint
  tree->OnBeforeItemPaint = [&](TBaseLumivexTree*, TCanvas*, PLumivexNode n, const QRect&, bool&) { painted = n; };
  tree->ShowNow();
  QScrollBar* bar = tree->verticalScrollBar();
  const auto barEnd = [&] { return static_cast<int>(tree->VertRange()) - tree->ClientHeight(); };
  tree->ApplyTextFilter(QStringLiteral("host 1"));
  tree->PaintNow();
  EXPECT_EQ(bar->maximum(), barEnd()) << "filtered";
  tree->ApplyTextFilter(QString());
  tree->PaintNow();
  EXPECT_EQ(bar->maximum(), barEnd()) << "shown again";

  tree->DragThumbToEnd(12);
  painted = nullptr;
  tree->PaintNow();
  EXPECT_EQ(painted, last) << "the last row is painted";
  EXPECT_EQ(bar->maximum(), barEnd());
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(tree->VertOffset(), tree->ClientHeight() - static_cast<int>(tree->VertRange()));
  EXPECT_EQ(test::CheckTree(*tree), "");
}

TEST(StringTree, CellTextsAndDefaultText) {
  auto owned = TTextTree::Make();
  auto& tree = *owned;
  tree.Build("A|a1");
  PLumivexNode a = tree.Find(QStringLiteral("A"));
  EXPECT_EQ(tree.CellText(a, 1), QStringLiteral("a1"));
  EXPECT_EQ(tree.DefaultText(), QStringLiteral("Node")) << "a tree without an owner";
  EXPECT_EQ(tree.CellText(a, 5), QStringLiteral("Node")) << "a cell without an answer shows the default text";
  QWidget parent;
  auto* child = TBaseLumivexTree::Create<TLumivexStringTree>(&parent);
  EXPECT_EQ(child->DefaultText(), QString()) << "a tree created at run time with an owner";
}

TEST(StringTree, MainColumnWidthIsCachedUntilInvalidatedOrTheFontChanges) {
  auto tree = TTextTree::Make();
  tree->Build("Alpha,Beta");
  PLumivexNode a = tree->Find(QStringLiteral("Alpha"));
  int requests = 0;
  auto inner = tree->OnGetText;
  tree->OnGetText = [&](TBaseLumivexTree* t, PLumivexNode n, TColumnIndex c, TVSTTextType type, QString& s) {
    ++requests;
    inner(t, n, c, type, s);
  };
  const int w = tree->CellContentWidth(a, NoColumn, nullptr);
  EXPECT_EQ(w, 2 * tree->TextMargin() + QFontMetrics(tree->font()).horizontalAdvance(QStringLiteral("Alpha")));
  EXPECT_EQ(tree->CachedTextWidth(a), w);
  const int before = requests;
  EXPECT_EQ(tree->CellContentWidth(a, NoColumn, nullptr), w);
  EXPECT_EQ(requests, before) << "a measured node does not ask for its text again";
  tree->Cells(a)[0] = QStringLiteral("Alphabet soup");
  tree->InvalidateNode(a);
  EXPECT_EQ(tree->CachedTextWidth(a), 0);
  EXPECT_GT(tree->CellContentWidth(a, NoColumn, nullptr), w);
  QFont big = tree->font();
  big.setPixelSize(30);
  tree->setFont(big);
  EXPECT_EQ(tree->CachedTextWidth(a), 0) << "a font change drops every cached width";
  EXPECT_EQ(tree->TextHeight(), QFontMetrics(big).height());
  EXPECT_EQ(tree->EllipsisWidth(), QFontMetrics(big).horizontalAdvance(QStringLiteral("...")));
}

TEST(StringTree, BoldInOnPaintTextChangesTheMeasuredWidth) {
  auto tree = TTextTree::Make();
  tree->Build("Wide text here");
  PLumivexNode a = tree->FirstNode();
  const int plain = tree->CellContentWidth(a, NoColumn, nullptr);
  tree->InvalidateNode(a);
  tree->OnPaintText = [](TBaseLumivexTree*, QPainter* canvas, PLumivexNode, TColumnIndex, TVSTTextType) {
    QFont f = canvas->font();
    f.setBold(true);
    canvas->setFont(f);
  };
  EXPECT_GT(tree->CellContentWidth(a, NoColumn, nullptr), plain);
}

TEST(StringTree, StaticTextOnlyWhereAllowed) {
  auto tree = TTextTree::Make();
  tree->Build("A");
  PLumivexNode a = tree->FirstNode();
  tree->OnGetText = [](TBaseLumivexTree*, PLumivexNode, TColumnIndex, TVSTTextType type, QString& s) {
    s = type == ttStatic ? QStringLiteral("(static)") : QStringLiteral("A");
  };
  auto* options = tree->StringTreeOptions();
  EXPECT_EQ(tree->CellExtraWidth(a, NoColumn, nullptr), 0) << "without toShowStaticText";
  options->SetStringOptions(options->StringOptions() + toShowStaticText);
  EXPECT_GT(tree->CellExtraWidth(a, NoColumn, nullptr), 0);
  tree->SetAlignment(taCenter);
  EXPECT_EQ(tree->CellExtraWidth(a, NoColumn, nullptr), 0) << "not for a centred tree";
  tree->SetAlignment(taLeftJustify);
  a->States.Include(vsMultiline);
  EXPECT_EQ(tree->CellExtraWidth(a, NoColumn, nullptr), 0) << "not for a multi-line node";
}

}  // namespace
}  // namespace lumivex
