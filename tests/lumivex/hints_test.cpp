// Hint decisions of the tree: the tool tip of a cut cell, none for a cell that fits, the area in which a hint
// stays, header column hints and the states that refuse every hint.
#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include "Lumivex/Lumivex.DrawTree.h"
#include "Lumivex/Lumivex.HintWindow.h"
#include "support/string_tree_fixture.h"

namespace lumivex {
namespace {

using test::TTextTree;

// Two columns of 60 pixels; "Alphabetical order" does not fit, "A" does.
std::unique_ptr<TTextTree> Tree(bool header = false) {
  auto tree = TTextTree::Make(300, 200);
  for (int i = 0; i < 2; ++i) tree->Header()->Columns()->AddColumn()->SetWidth(60);
  if (header) tree->Header()->SetOptions(tree->Header()->Options() + hoVisible + hoShowHint);
  tree->Build("Alphabetical order|x,A|y");
  tree->ShowNow();
  QApplication::setActiveWindow(tree.get());
  tree->setFocus();
  return tree;
}

THintRequest At(QPoint client) {
  THintRequest r;
  r.CursorPos = client;
  return r;
}

QPoint TextOf(TTextTree* tree, const char* name) {
  return tree->NodeDisplayRect(tree->Find(QString::fromLatin1(name)), 0, true, false).center();
}

TEST(Hints, TooltipOnlyForCutTextAndNotAgainInTheSameArea) {
  auto tree = Tree();
  ASSERT_TRUE(tree->hasFocus());
  ASSERT_EQ(tree->HintMode, hmTooltip);
  THintRequest cut = At(TextOf(tree.get(), "Alphabetical order"));
  ASSERT_TRUE(tree->HandleHintShow(cut));
  EXPECT_EQ(cut.HintText, QStringLiteral("Alphabetical order")) << "the whole text of the cell";
  EXPECT_TRUE(tree->TreeStates().Contains(tsHint));
  EXPECT_EQ(cut.CursorRect, tree->LastHintArea());
  EXPECT_EQ(cut.CursorRect.topLeft(), tree->NodeDisplayRect(tree->Find("Alphabetical order"), 0, true, true, true).topLeft())
      << "shown at the text's own position";
  THintRequest again = At(TextOf(tree.get(), "Alphabetical order") + QPoint(1, 0));
  EXPECT_FALSE(tree->HandleHintShow(again)) << "inside the last hint area no new hint is produced";

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(tree.get(), &leave);
  EXPECT_TRUE(tree->LastHintArea().isEmpty()) << "leaving the control forgets the area";
  THintRequest fits = At(TextOf(tree.get(), "A"));
  EXPECT_FALSE(tree->HandleHintShow(fits)) << "a text that fits needs no tool tip";
  EXPECT_FALSE(tree->TreeStates().Contains(tsHint));
}

TEST(Hints, HintModeHintUsesTheNodeHintText) {
  auto tree = Tree();
  tree->HintMode = hmHint;
  tree->OnGetHint = [](TBaseLumivexTree*, PLumivexNode, TColumnIndex column, TVTTooltipLineBreakStyle&, QString& text) {
    text = QStringLiteral("column %1").arg(column);
  };
  THintRequest r = At(TextOf(tree.get(), "A"));
  ASSERT_TRUE(tree->HandleHintShow(r));
  EXPECT_EQ(r.HintText, QStringLiteral("column 0"));
}

TEST(Hints, HeaderColumnsShowTheirOwnHint) {
  auto tree = Tree(true);
  tree->Header()->Columns()->ColumnAt(1)->Hint = QStringLiteral("Latency");
  THintRequest r = At(QPoint(90, 5));
  ASSERT_TRUE(tree->HandleHintShow(r));
  EXPECT_EQ(r.HintText, QStringLiteral("Latency"));
  EXPECT_EQ(r.CursorRect, QRect(60, 0, 60, tree->Header()->Height())) << "the column's cell";
  THintRequest empty = At(QPoint(30, 5));
  EXPECT_FALSE(tree->HandleHintShow(empty)) << "a column with an empty hint shows none";
}

TEST(Hints, NoHintWhileARubberBandIsDrawnOrHintsAreOff) {
  auto tree = Tree();
  tree->ChangeStates({tsDrawSelPending}, {});
  THintRequest r = At(TextOf(tree.get(), "Alphabetical order"));
  EXPECT_FALSE(tree->HandleHintShow(r));
  tree->ChangeStates({}, {tsDrawSelPending});
  tree->ShowHint = false;
  EXPECT_FALSE(tree->HandleHintShow(r));
  tree->ShowHint = true;
  EXPECT_TRUE(tree->HandleHintShow(r));
}

// The tool-tip request Qt repeats after every small mouse move over a shown tip.
bool ToolTipAt(TTextTree* tree, QPoint client) {
  const QPoint local = client - QPoint(0, tree->HeaderHeightShown());
  QHelpEvent help(QEvent::ToolTip, local, tree->viewport()->mapToGlobal(local));
  return QApplication::sendEvent(tree->viewport(), &help);
}

// The text of the hint on screen: the tree's own window or a plain tool tip; empty when none is shown.
QString TipOnScreen(TTextTree* tree) {
  if (tree->HintWindow()->isVisible()) return tree->HintWindow()->HintText();
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST(Hints, ACutCellTipStaysWhileTheMouseMovesWithinIt) {
  auto tree = Tree();
  const QPoint text = TextOf(tree.get(), "Alphabetical order");
  ToolTipAt(tree.get(), text);
  ASSERT_EQ(TipOnScreen(tree.get()), QStringLiteral("Alphabetical order"));
  ToolTipAt(tree.get(), text + QPoint(2, 1));
  EXPECT_EQ(TipOnScreen(tree.get()), QStringLiteral("Alphabetical order"))
      << "a repeated request inside the shown tip's area keeps the tip";
  ToolTipAt(tree.get(), TextOf(tree.get(), "A"));
  EXPECT_EQ(TipOnScreen(tree.get()), QString()) << "a cell whose text fits takes the tip away";
}

// Removing a row moves the rows below it: a tip shown for another row goes too, and the hint state with it.
TEST(Hints, RemovingAnotherRowTakesTheTipAway) {
  auto tree = Tree();
  ToolTipAt(tree.get(), TextOf(tree.get(), "Alphabetical order"));
  ASSERT_EQ(TipOnScreen(tree.get()), QStringLiteral("Alphabetical order"));
  ASSERT_TRUE(tree->TreeStates().Contains(tsHint));
  tree->RemoveNode(tree->Find("A"));
  EXPECT_EQ(TipOnScreen(tree.get()), QString());
  EXPECT_FALSE(tree->TreeStates().Contains(tsHint));
}

TEST(HintWindow, TheCutTextIsShownInTheCellsFontAndAtItsPlace) {
  auto tree = Tree();
  tree->OnPaintText = [](TBaseLumivexTree*, QPainter* canvas, PLumivexNode, TColumnIndex, TVSTTextType) {
    QFont bold = canvas->font();
    bold.setBold(true);
    canvas->setFont(bold);
  };
  const QPoint text = TextOf(tree.get(), "Alphabetical order");
  ToolTipAt(tree.get(), text);
  TLumivexTreeHintWindow* window = tree->HintWindow();
  ASSERT_TRUE(window->isVisible());
  EXPECT_FALSE(QToolTip::isVisible()) << "the tree's own hints use its own window";
  EXPECT_EQ(window->HintText(), QStringLiteral("Alphabetical order"));
  EXPECT_TRUE(window->HintFont().bold()) << "the font as the application paints the cell";
  EXPECT_EQ(window->HintFont().family(), tree->font().family());
  EXPECT_EQ(window->HintTextColor(), QToolTip::palette().color(QPalette::Inactive, QPalette::ToolTipText))
      << "in the colour of hint texts";
  const QRect textRect = tree->NodeDisplayRect(tree->Find("Alphabetical order"), 0, true, true, true);
  EXPECT_EQ(window->geometry().topLeft(),
            tree->viewport()->mapToGlobal(textRect.topLeft() - QPoint(0, tree->HeaderHeightShown())))
      << "over the text's own position";
  EXPECT_GE(window->width(), QFontMetrics(window->HintFont()).horizontalAdvance(QStringLiteral("Alphabetical order")))
      << "wide enough for the whole text";
  EXPECT_EQ(window->HintCopy().Node, tree->Find("Alphabetical order"));

  // The window goes with a key press, and forgets its hint when it hides.
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  QApplication::sendEvent(tree.get(), &key);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->HintCopy().Node, nullptr);
}

TEST(HintWindow, NodeHintsUseTheHintFontAndStartWithinTheTree) {
  auto tree = Tree();
  tree->HintMode = hmHint;
  tree->OnGetHint = [](TBaseLumivexTree*, PLumivexNode, TColumnIndex, TVTTooltipLineBreakStyle&, QString& text) {
    text = QStringLiteral("row hint");
  };
  THintRequest request = At(TextOf(tree.get(), "A"));
  request.HintPos = tree->viewport()->mapToGlobal(QPoint(-50, 0));
  ASSERT_TRUE(tree->HandleHintShow(request));
  const QRect r = tree->HintWindow()->MeasureHint(request, &tree->ActiveHint());
  EXPECT_FALSE(r.isEmpty());
  EXPECT_EQ(tree->HintWindow()->HintFont(), QToolTip::font()) << "outside tool-tip mode: the hint font";
  EXPECT_EQ(request.HintPos.x(), tree->viewport()->mapToGlobal(QPoint(0, 0)).x())
      << "a left-to-right hint starts no further left than the tree";
}

TEST(HintWindow, OwnerDrawnHintsAreSizedAndPaintedByTheApplication) {
  auto* tree = TBaseLumivexTree::Create<TCustomLumivexDrawTree>();
  std::unique_ptr<TCustomLumivexDrawTree> owner(tree);
  tree->resize(200, 100);
  tree->SetRootNodeCount(2);
  // Node hints (a drawn cell has no text to cut); the class library shows no hint without a text.
  tree->HintMode = hmHint;
  tree->Hint = QStringLiteral("drawn");
  tree->OnGetHintKind = [](TBaseLumivexTree*, PLumivexNode, TColumnIndex, TVTHintKind& kind) { kind = vhkOwnerDraw; };
  tree->OnGetHintSize = [](TBaseLumivexTree*, PLumivexNode, TColumnIndex, QRect& r) { r = QRect(0, 0, 90, 30); };
  std::vector<std::pair<PLumivexNode, QRect>> draws;
  tree->OnDrawHint = [&](TBaseLumivexTree*, QPainter* canvas, PLumivexNode node, QRect r, TColumnIndex column) {
    draws.emplace_back(node, r);
    EXPECT_EQ(column, NoColumn);
    canvas->fillRect(r, Qt::red);
  };
  tree->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tree));
  QApplication::setActiveWindow(tree);
  tree->setFocus();
  PLumivexNode second = tree->RootNode()->FirstChild->NextSibling;
  const QPoint at = tree->NodeDisplayRect(second, NoColumn, false, false).center();
  QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
  QApplication::sendEvent(tree->viewport(), &help);
  TLumivexTreeHintWindow* window = tree->HintWindow();
  ASSERT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(90, 30)) << "the size the application asked for";
  const QImage img = window->grab().toImage();
  ASSERT_FALSE(draws.empty());
  EXPECT_EQ(draws.back().first, second);
  EXPECT_EQ(draws.back().second, QRect(0, 0, 88, 28)) << "the window less two pixels each way";
  EXPECT_EQ(img.pixelColor(40, 15), QColor(Qt::red));
  tree->RemoveNode(second);
  EXPECT_FALSE(window->isVisible()) << "the hint of a deleted node goes with it: it would paint a freed node";
  EXPECT_EQ(window->HintCopy().Node, nullptr);
}

// On X11 the tip window opening under the pointer makes the window system report a leave of the tree although
// the pointer has not moved: such a leave keeps the tip; a real one takes it away.
TEST(HintWindow, ALeaveWhileThePointerIsStillOverTheTipKeepsIt) {
  auto tree = Tree();
  const QPoint text = TextOf(tree.get(), "Alphabetical order");
  ToolTipAt(tree.get(), text);
  ASSERT_TRUE(tree->HintWindow()->isVisible());
  QCursor::setPos(tree->viewport()->mapToGlobal(text - QPoint(0, tree->HeaderHeightShown())));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(tree.get(), &leave);
  EXPECT_TRUE(tree->HintWindow()->isVisible());
  EXPECT_FALSE(tree->LastHintArea().isEmpty());
  QCursor::setPos(tree->mapToGlobal(QPoint(-40, -40)));
  QApplication::sendEvent(tree.get(), &leave);
  EXPECT_FALSE(tree->HintWindow()->isVisible());
  EXPECT_TRUE(tree->LastHintArea().isEmpty());
}

// A cut cell's tip shows the cell's text as it stands: the hint window paints it, so markup stays text, and
// a very long text is cut to the screen instead of making the tip wider than it. The control's plain hint
// goes to QToolTip, which reads markup: it is handed over escaped.
TEST(Hints, TipsShowTheirTextAsPlainTextWithinTheScreen) {
  const QString markup = QStringLiteral("<b>Bold</b> <img src=/nonexistent/x.png> <a href=x>link</a> tail");
  const QString huge(10000, QLatin1Char('W'));
  for (const QString& text : {markup, huge}) {
    auto tree = TTextTree::Make(300, 200);
    for (int i = 0; i < 2; ++i) tree->Header()->Columns()->AddColumn()->SetWidth(60);
    tree->Build((text + QStringLiteral("|x")).toStdString());
    tree->ShowNow();
    QApplication::setActiveWindow(tree.get());
    tree->setFocus();
    ToolTipAt(tree.get(), tree->NodeDisplayRect(tree->Find(text), 0, true, false).center());
    TLumivexTreeHintWindow* window = tree->HintWindow();
    ASSERT_TRUE(window->isVisible()) << text.left(20).toStdString();
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE(window->width(), screen.width());
    EXPECT_LE(window->height(), screen.height());
    if (text == markup)
      EXPECT_EQ(window->HintText(), markup);
    else
      EXPECT_TRUE(window->HintText().endsWith(QChar(0x2026)) && window->HintText().size() < text.size());
    window->hide();
  }

  auto tree = TTextTree::Make(300, 200);
  tree->Header()->Columns()->AddColumn()->SetWidth(200);
  tree->Build("A");
  tree->HintMode = hmDefault;
  tree->Hint = markup;
  tree->ShowNow();
  ToolTipAt(tree.get(), tree->NodeDisplayRect(tree->Find("A"), 0, true, false).center());
  ASSERT_TRUE(QToolTip::isVisible());
  EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;b&gt;Bold&lt;/b&gt;"))) << QToolTip::text().toStdString();
  QToolTip::hideText();
}

}  // namespace
}  // namespace lumivex
