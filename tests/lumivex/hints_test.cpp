// Hint decisions of the tree: the tool tip of a cut cell, none for a cell that fits, the area in which a hint
// stays, header column hints and the states that refuse every hint.
#include <QApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>

#include <gtest/gtest.h>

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

// The tool tip of a cut cell shows the cell's text as it is: markup stays text, and a very long text is cut
// to the screen instead of making the tip wider than it.
TEST(Hints, ToolTipShowsTheCellTextAsPlainTextWithinTheScreen) {
  const QString markup = QStringLiteral("<b>Bold</b> <img src=/nonexistent/x.png> <a href=x>link</a> tail");
  const QString huge(10000, QLatin1Char('W'));
  for (const QString& text : {markup, huge}) {
    auto tree = TTextTree::Make(300, 200);
    for (int i = 0; i < 2; ++i) tree->Header()->Columns()->AddColumn()->SetWidth(60);
    tree->Build((text + QStringLiteral("|x")).toStdString());
    tree->ShowNow();
    QApplication::setActiveWindow(tree.get());
    tree->setFocus();
    const QPoint client = tree->NodeDisplayRect(tree->Find(text), 0, true, false).center();
    const QPoint at = client - QPoint(0, tree->HeaderHeightShown());
    QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree->viewport(), &help);
    ASSERT_TRUE(QToolTip::isVisible()) << text.left(20).toStdString();
    const QString shown = QToolTip::text();
    EXPECT_FALSE(shown.contains(QStringLiteral("<b>"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("<img"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("<a "))) << shown.toStdString();
    QWidget* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
    ASSERT_NE(tip, nullptr);
    EXPECT_LE(tip->width(), tip->screen()->availableGeometry().width());
    if (text == markup) {
      EXPECT_TRUE(shown.contains(QStringLiteral("&lt;b&gt;Bold&lt;/b&gt;"))) << shown.toStdString();
    }
    QToolTip::hideText();
  }
}

}  // namespace
}  // namespace lumivex
