// Pixels of the painted rows and header on offscreen grabs: row and selection fills, image placement, text
// alignment and shortening, the empty-list message, the drop mark and header cells.
#include <algorithm>
#include <vector>

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "Lumivex/Lumivex.DrawTree.h"
#include "Lumivex/Lumivex.HeaderPaint.h"
#include "Lumivex/Lumivex.ImageList.h"
#include "Lumivex/Lumivex.Platform.h"
#include "support/string_tree_fixture.h"

namespace lumivex {
namespace {

using test::InkSpan;
using test::TTextTree;
using test::White;

constexpr TColor Red = 0x0000FF, Green = 0x00FF00, Blue = 0xFF0000, Yellow = 0x00FFFF;

// Rows are 25 pixels high (the default at 96 dpi); the tree has no header unless a test adds one.
constexpr int RowH = 25;

std::unique_ptr<TTextTree> Plain(const char* rows, int w = 300, int h = 200) {
  auto tree = TTextTree::Make(w, h);
  tree->Build(rows);
  tree->ShowNow();
  return tree;
}

TEST(Painting, AlternatingRowColoursFollowTheTopLevelAncestor) {
  auto tree = TTextTree::Make();
  tree->Colors()->SetOddRowColor(Yellow);
  tree->Colors()->SetEvenRowColor(Green);
  tree->Build("A(a1,a2),B,C");
  tree->ShowNow();
  const QImage img = tree->GrabRows();
  const int x = 290;  // right of any text
  EXPECT_EQ(img.pixel(x, 0 * RowH + 5), 0xFFFFFF00u) << "first top-level row: the odd colour";
  EXPECT_EQ(img.pixel(x, 1 * RowH + 5), 0xFFFFFF00u) << "its children take its colour";
  EXPECT_EQ(img.pixel(x, 2 * RowH + 5), 0xFFFFFF00u);
  EXPECT_EQ(img.pixel(x, 3 * RowH + 5), 0xFF00FF00u) << "B: the even colour";
  EXPECT_EQ(img.pixel(x, 4 * RowH + 5), 0xFFFFFF00u) << "C";
  EXPECT_EQ(img.pixel(x, 5 * RowH + 5), White) << "below the rows: the tree's colour";
  tree->OnBeforeItemErase = [](TBaseLumivexTree*, QPainter*, PLumivexNode, const QRect&, TColor& color,
                               TItemEraseAction&) { color = Red; };
  tree->viewport()->repaint();
  EXPECT_EQ(tree->GrabRows().pixel(x, 3 * RowH + 5), 0xFFFF0000u) << "a changed ItemColor overrides both";
}

TEST(Painting, FullRowSelectionSquareRoundedBlendedAndHidden) {
  auto tree = TTextTree::Make();
  auto* o = tree->StringTreeOptions();
  o->SetSelectionOptions(o->SelectionOptions() + toFullRowSelect);
  tree->Colors()->SetUnfocusedSelectionColor(Green);
  tree->Colors()->SetUnfocusedSelectionBorderColor(Blue);
  tree->Build("A,B,C");
  tree->SetSelected(tree->Find(QStringLiteral("B")), true);
  tree->setFocusPolicy(Qt::NoFocus);
  tree->ShowNow();
  tree->clearFocus();
  ASSERT_FALSE(tree->hasFocus());
  QImage img = tree->GrabRows();
  const int top = RowH;
  EXPECT_EQ(img.pixel(0, top), 0xFF0000FFu) << "radius 0: a square border in the border colour";
  EXPECT_EQ(img.pixel(299, top + RowH - 1), 0xFF0000FFu);
  EXPECT_EQ(img.pixel(290, top + 10), 0xFF00FF00u) << "filled with the unfocused selection colour";
  EXPECT_EQ(img.pixel(290, top - 5), White) << "the row above is untouched";

  tree->SetSelectionCurveRadius(12);
  tree->viewport()->repaint();
  img = tree->GrabRows();
  EXPECT_EQ(img.pixel(0, top), White) << "rounded corners leave the corner pixel";
  EXPECT_EQ(img.pixel(290, top + 10), 0xFF00FF00u);

  o->SetPaintOptions(o->PaintOptions() + toUseBlendedSelection);
  tree->viewport()->repaint();
  img = tree->GrabRows();
  // White blended with green at 128/256: red and blue (255 * 128) div 256 = 127, green 255; no border.
  EXPECT_EQ(img.pixel(290, top + 10), 0xFF7FFF7Fu);
  EXPECT_EQ(img.pixel(0, top), 0xFF7FFF7Fu);

  o->SetPaintOptions(o->PaintOptions() - toUseBlendedSelection + toHideSelection);
  tree->viewport()->repaint();
  EXPECT_EQ(tree->GrabRows().pixel(290, top + 10), White) << "hidden without focus";
  o->SetPaintOptions(o->PaintOptions() - toHideSelection + toAlwaysHideSelection);
  tree->viewport()->repaint();
  EXPECT_EQ(tree->GrabRows().pixel(290, top + 10), White) << "always hidden";
}

TEST(Painting, StatusImageSitsAfterMarginAndIndent) {
  auto tree = TTextTree::Make();
  TCustomImageList images(16, 16);
  QImage red(16, 16, QImage::Format_ARGB32_Premultiplied);
  red.fill(Qt::red);
  images.Add(red);
  tree->SetImages(&images);
  tree->OnGetImageIndex = [](TBaseLumivexTree*, PLumivexNode, TVTImageKind kind, TColumnIndex, bool&, std::int32_t& i) {
    if (kind == ikNormal || kind == ikSelected) i = 0;
  };
  tree->Build("A(B)");
  tree->ShowNow();
  const QImage img = tree->GrabRows();
  // Margin 4 + one indent level (toShowRoot) of 18; vertically (25 - 16) * 50 % rounded = 5, + 8 - 8.
  const int x = 4 + 18, y = 5;
  EXPECT_EQ(img.pixel(x, y), 0xFFFF0000u);
  EXPECT_EQ(img.pixel(x + 15, y + 15), 0xFFFF0000u);
  EXPECT_NE(img.pixel(x - 1, y + 8), 0xFFFF0000u);
  EXPECT_NE(img.pixel(x + 16, y + 8), 0xFFFF0000u);
  EXPECT_NE(img.pixel(x + 8, y - 1), 0xFFFF0000u);
  EXPECT_EQ(img.pixel(x + 18, RowH + y), 0xFFFF0000u) << "the child one indent further";
  tree->SetImages(nullptr);
}

TEST(Painting, CellTextAlignmentAndShortening) {
  auto tree = TTextTree::Make(400, 100);
  TLumivexTreeColumns* columns = tree->Header()->Columns();
  const TAlignment aligns[] = {taLeftJustify, taRightJustify, taCenter};
  for (TAlignment a : aligns) {
    TLumivexTreeColumn* c = columns->AddColumn();
    c->SetWidth(120);
    c->SetAlignment(a);
  }
  QStringList drawn;
  tree->OnDrawText = [&](TBaseLumivexTree*, QPainter*, PLumivexNode, TColumnIndex, const QString& s, const QRect&,
                         bool&) { drawn << s; };
  tree->Build("ab|ab|ab,x|a very long text that cannot fit|y");
  tree->ShowNow();
  const QImage img = tree->GrabRows();
  // Content of each cell: [left + Margin 4 + TextMargin 4, right - TextMargin 4); main column 0 also indented.
  const auto left = InkSpan(img, 2, RowH - 2, 0, 120, White);
  const auto right = InkSpan(img, 2, RowH - 2, 120, 240, White);
  const auto centre = InkSpan(img, 2, RowH - 2, 240, 360, White);
  ASSERT_GE(left.first, 0);
  ASSERT_GE(right.first, 0);
  ASSERT_GE(centre.first, 0);
  EXPECT_GE(right.second, 240 - 4 - 3) << "right-aligned text ends at the text margin";
  EXPECT_LT(right.second, 240 - 4 + 1);
  EXPECT_GT(right.first, 120 + 60) << "and starts in the right half";
  const int centreMid = (centre.first + centre.second) / 2;
  EXPECT_NEAR(centreMid, 240 + 4 + (120 - 4) / 2, 3) << "centred in the content rectangle";
  EXPECT_LT(left.second, 60);

  ASSERT_GE(drawn.size(), 4);
  EXPECT_TRUE(drawn.contains(QStringLiteral("ab")));
  bool shortened = false;
  for (const QString& s : drawn) shortened |= s.startsWith(QStringLiteral("a very")) && s.endsWith(QStringLiteral("..."));
  EXPECT_TRUE(shortened) << drawn.join(QLatin1Char('|')).toStdString();
  const auto second = InkSpan(img, RowH + 2, 2 * RowH - 2, 120, 240, White);
  EXPECT_LT(second.second, 240 - 4) << "the shortened text stays inside the text margin";
}

TEST(Painting, EmptyListMessage) {
  auto tree = Plain("");
  tree->viewport()->repaint();
  EXPECT_EQ(InkSpan(tree->GrabRows(), 0, 200, 0, 300, White).first, -1) << "no message: only the background";
  tree->SetEmptyListMessage(QStringLiteral("Nothing to show"));
  tree->viewport()->repaint();
  const QImage img = tree->GrabRows();
  const auto span = InkSpan(img, 0, 200, 0, 300, White);
  ASSERT_GE(span.first, 0);
  EXPECT_NEAR((span.first + span.second) / 2, 150, 3) << "centred";
  bool grey = false;
  for (int x = span.first; x <= span.second; ++x)
    for (int y = 80; y < 120; ++y) grey |= img.pixel(x, y) == 0xFF808080u;
  EXPECT_TRUE(grey) << "in the grey text colour";
  EXPECT_EQ(InkSpan(img, 0, 80, 0, 300, White).first, -1) << "on one line in the middle";
  EXPECT_EQ(InkSpan(img, 120, 200, 0, 300, White).first, -1);

  auto filtered = Plain("A,B");
  filtered->SetEmptyListMessage(QStringLiteral("Nothing to show"));
  filtered->ApplyTextFilter(QStringLiteral("zzz"));
  filtered->viewport()->repaint();
  EXPECT_EQ(InkSpan(filtered->GrabRows(), 0, 200, 0, 300, White).first, -1)
      << "nodes that exist but are all filtered show no message";
}

TEST(Painting, DropMarkAboveAndBelow) {
  auto tree = Plain("A,B,C");
  tree->Colors()->SetDropMarkColor(Red);
  PLumivexNode b = tree->Find(QStringLiteral("B"));
  tree->SetDropTarget(b, dmAbove);
  tree->viewport()->repaint();
  QImage img = tree->GrabRows();
  EXPECT_EQ(img.pixel(150, RowH), 0xFFFF0000u) << "a two-pixel bar at the top of B";
  EXPECT_EQ(img.pixel(150, RowH + 1), 0xFFFF0000u);
  EXPECT_NE(img.pixel(150, RowH + 2), 0xFFFF0000u);
  tree->SetDropTarget(b, dmBelow);
  tree->viewport()->repaint();
  img = tree->GrabRows();
  EXPECT_EQ(img.pixel(150, 2 * RowH - 2), 0xFFFF0000u) << "and at the bottom";
  EXPECT_NE(img.pixel(150, RowH), 0xFFFF0000u);
  tree->SetDropTarget(b, dmOnNode);
  tree->viewport()->repaint();
  EXPECT_NE(tree->GrabRows().pixel(150, 2 * RowH - 2), 0xFFFF0000u) << "on the node: no mark";
}

TEST(Painting, PaintRowsDoesNotReenter) {
  auto tree = Plain("A,B");
  int before = 0;
  tree->OnBeforePaint = [&](TBaseLumivexTree* t, QPainter* p) {
    ++before;
    t->PaintRows(*p, QRect(0, 0, 10, 10), QPoint(0, 0), TVTInternalPaintOptions::FromBits(DefaultPaintRowsBits));
  };
  tree->viewport()->repaint();
  EXPECT_EQ(before, 1) << "the nested call returned at once";
  EXPECT_FALSE(tree->TreeStates().Contains(tsPainting)) << "and the state was left again";
}

TEST(Painting, BlendStaysInsideTheBitmap) {
  QImage image(8, 4, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  AlphaBlendBitmap(image, QRect(-100, 2, 1000, 1000), 128, 0xFFFFFF);
  EXPECT_EQ(image.pixel(0, 1), 0xFF000000u) << "rows above the rectangle unchanged";
  EXPECT_EQ(qRed(image.pixel(7, 3)), 127) << "white over black at 128: 127";
  EXPECT_EQ(qRed(image.pixel(0, 2)), 127);
}

class HeaderCells : public ::testing::Test {
protected:
  void SetUp() override {
    tree_ = TTextTree::Make(300, 120);
    TVTHeader* h = tree_->Header();
    for (const char* caption : {"Host", "Latency"}) {
      TLumivexTreeColumn* c = h->Columns()->AddColumn();
      c->SetText(QString::fromUtf8(caption));
      c->SetWidth(120);
    }
    h->SetOptions(h->Options() + TVTHeaderOptions{hoVisible, hoShowSortGlyphs, hoHotTrack});
    tree_->Build("A|1");
    tree_->ShowNow();
  }
  QRgb At(int x, int y) { return tree_->GrabHeader().pixel(x, y); }
  TLumivexTreeColumns* Columns() { return tree_->Header()->Columns(); }
  std::unique_ptr<TTextTree> tree_;
};

// Test palette: Light 250, Midlight 230, Button 200, Dark 120, Shadow 60.
constexpr QRgb Light = 0xFFFAFAFA, Midlight = 0xFFE6E6E6, Face = 0xFFC8C8C8, Dark = 0xFF787878;

TEST_F(HeaderCells, NormalFrameAndTheLastColumnsRightBorder) {
  ASSERT_EQ(tree_->GrabHeader().height(), 25);
  EXPECT_EQ(At(0, 12), Light) << "flat buttons: raised inner, light left edge";
  EXPECT_EQ(At(60, 0), Light) << "light top edge";
  EXPECT_EQ(At(60, 24), Dark) << "dark bottom edge";
  EXPECT_EQ(At(119, 12), Dark) << "right border of a column that is not the last index";
  EXPECT_EQ(At(239, 12), Face) << "the column with the highest index has none";
  EXPECT_EQ(At(280, 12), Face) << "right of the columns: the header background";
  const auto caption = InkSpan(tree_->GrabHeader(), 3, 22, 2, 118, Face);
  EXPECT_GE(caption.first, 2 + 4) << "the caption starts at the column margin inside the 2-pixel border";
}

TEST_F(HeaderCells, PressedAndHot) {
  Columns()->PressedColumn = 0;
  tree_->HeaderWidget()->repaint();
  EXPECT_EQ(At(0, 12), Dark) << "pressed: sunken outer, dark top-left";
  EXPECT_EQ(At(119, 12), Light);
  Columns()->PressedColumn = NoColumn;
  tree_->Header()->SetStyle(hsPlates);
  tree_->HeaderWidget()->repaint();
  EXPECT_EQ(At(0, 12), Midlight) << "plates: a soft frame";
  Columns()->HotColumn = 0;
  tree_->HeaderWidget()->repaint();
  EXPECT_EQ(At(0, 12), Light) << "hot plate: the raised frame without the soft look";
  EXPECT_EQ(At(120, 12), Midlight) << "the other column stays as it was";
}

TEST_F(HeaderCells, TheCaptionTakesTheHeaderFontColour) {
  auto reddest = [&] {
    const QImage img = tree_->GrabHeader();
    int best = 0;
    for (int y = 3; y < 22; ++y)
      for (int x = 2; x < 118; ++x) {
        const QColor c = img.pixelColor(x, y);
        best = std::max(best, c.red() - c.green());
      }
    return best;
  };
  EXPECT_LT(reddest(), 40) << "the default caption colour is the button text (black here)";
  tree_->Header()->SetFontColor(0x0000FF);  // 0x00BBGGRR: red
  tree_->HeaderWidget()->repaint();
  EXPECT_GT(reddest(), 150) << "the caption is painted in the header's font colour";
  tree_->Header()->SetFontColor(clDefault);
  tree_->HeaderWidget()->repaint();
  EXPECT_LT(reddest(), 40) << "clDefault: the tree's font colour";
}

TEST_F(HeaderCells, SortGlyphAtTheRightOfTheSortColumn) {
  tree_->Header()->SetSortColumn(1);
  tree_->Header()->SetSortDirection(sdAscending);
  tree_->HeaderWidget()->repaint();
  // Inner rectangle of column 1: 122..238 x 2..23. Sort area: (238 - 29, (2 + 23 - 9) div 2) = (209, 8), 11 x 9;
  // the 16-pixel glyph starts 2 left and 3 above it: (207, 5); apex up, so wide near its bottom.
  const QImage img = tree_->GrabHeader();
  EXPECT_EQ(img.pixel(207 + 8, 5 + 11), 0xFF808080u);
  EXPECT_EQ(img.pixel(207 + 8, 5 + 3), Face) << "narrow at the top";
  tree_->Header()->SetSortDirection(sdDescending);
  tree_->HeaderWidget()->repaint();
  EXPECT_EQ(At(207 + 8, 5 + 5), 0xFF808080u) << "descending: apex down, wide near the top";
  EXPECT_EQ(At(90, 12) == 0xFF808080u, false) << "no glyph in the other column";
}

// Right to left, the caption's layout keeps a place for the sort glyph on the caption's left (the mirror of its
// place right of a left-to-right caption); the glyph is drawn there, clear of the caption.
TEST_F(HeaderCells, TheSortGlyphKeepsClearOfTheCaptionInEveryDirection) {
  for (const TBiDiMode mode : {bdLeftToRight, bdRightToLeftNoAlign, bdRightToLeftReadingOnly}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    tree_->SetBiDiMode(mode);
    tree_->Header()->SetSortColumn(NoColumn);
    tree_->HeaderWidget()->repaint();
    const QImage plain = tree_->GrabHeader();
    tree_->Header()->SetSortColumn(1);
    tree_->HeaderWidget()->repaint();
    const QImage sorted = tree_->GrabHeader();
    // Column 1's inner rectangle is 122..238 x 2..23: where its caption is inked, and where the glyph changed it.
    int textLo = -1, textHi = -1, glyphLo = -1, glyphHi = -1;
    for (int y = 2; y < 23; ++y)
      for (int x = 122; x < 238; ++x) {
        if (qGray(plain.pixel(x, y)) < 100) {
          if (textLo < 0 || x < textLo) textLo = x;
          textHi = std::max(textHi, x);
        }
        if (plain.pixel(x, y) != sorted.pixel(x, y)) {
          if (glyphLo < 0 || x < glyphLo) glyphLo = x;
          glyphHi = std::max(glyphHi, x);
        }
      }
    ASSERT_GE(textLo, 0) << "the caption";
    ASSERT_GE(glyphLo, 0) << "the sort glyph";
    if (mode == bdLeftToRight) EXPECT_GT(glyphLo, textHi) << "right of the caption";
    else EXPECT_LT(glyphHi, textLo) << "left of the caption";
  }
}

// The application's layout direction for the life of a scope (the switch -reverse, or a right-to-left language).
class TAppDirection {
public:
  explicit TAppDirection(Qt::LayoutDirection direction) : Old_(QGuiApplication::layoutDirection()) {
    QGuiApplication::setLayoutDirection(direction);
  }
  ~TAppDirection() { QGuiApplication::setLayoutDirection(Old_); }
  TAppDirection(const TAppDirection&) = delete;
  TAppDirection& operator=(const TAppDirection&) = delete;

private:
  Qt::LayoutDirection Old_;
};

// A tree of columns in a given direction, for the tables of cells, clicks and splitters below.
struct Case {
  const char* name;
  TBiDiMode mode;      // of the tree; right-to-left alignment is bdRightToLeft alone
  int columns, width;  // that many columns of that width in a 300 x 200 tree
  int rows;            // more than six need the vertical bar
  int fromLeft;        // effective horizontal offset to scroll to; -1: where the tree starts
  bool firstFixed = false;
  bool appRightToLeft = false;  // the application's layout direction is right to left
  bool parentMode = false;      // the tree is given no mode: it takes the application's direction
};

// A tree follows the direction Qt gives it (its window's, or the application's) until a program gives it a mode of
// its own; its columns follow the tree. The vertical bar stands on the left for right-to-left alignment only.
TEST(BiDi, ATreeTakesItsParentsDirectionUntilItHasAModeOfItsOwn) {
  auto tree = TTextTree::Make(300, 200);
  TLumivexTreeColumn* column = tree->Header()->Columns()->AddColumn();
  std::string rows;
  for (int i = 0; i < 20; ++i) rows += std::string(rows.empty() ? "" : ",") + char('A' + i);
  tree->Build(rows);
  tree->ShowNow();
  ASSERT_TRUE(tree->verticalScrollBar()->isVisible());
  const auto barOnTheLeft = [&] {
    QApplication::processEvents();  // the scroll area lays its bars out again when it gets to it
    return tree->verticalScrollBar()->mapTo(tree.get(), QPoint(0, 0)).x() < tree->viewport()->geometry().x();
  };
  EXPECT_TRUE(tree->ParentBiDiMode());
  EXPECT_EQ(tree->BiDiMode(), bdLeftToRight);
  {
    const TAppDirection rtl(Qt::RightToLeft);
    EXPECT_EQ(tree->BiDiMode(), bdRightToLeft) << "the application turned right to left";
    EXPECT_EQ(column->BiDiMode(), bdRightToLeft) << "the column follows the tree";
    EXPECT_TRUE(barOnTheLeft());
  }
  EXPECT_EQ(tree->BiDiMode(), bdLeftToRight) << "and back";
  EXPECT_FALSE(barOnTheLeft());

  tree->SetBiDiMode(bdRightToLeftNoAlign);
  EXPECT_FALSE(tree->ParentBiDiMode()) << "a mode of its own";
  EXPECT_EQ(column->BiDiMode(), bdRightToLeftNoAlign);
  EXPECT_FALSE(barOnTheLeft()) << "mirrored cells in columns from the left: the bar stays on the right";
  {
    const TAppDirection rtl(Qt::RightToLeft);
    EXPECT_EQ(tree->BiDiMode(), bdRightToLeftNoAlign) << "the application's direction leaves it alone";
    EXPECT_FALSE(barOnTheLeft());
    tree->SetParentBiDiMode(true);
    EXPECT_EQ(tree->BiDiMode(), bdRightToLeft) << "following again";
    EXPECT_TRUE(barOnTheLeft());
    tree->SetBiDiMode(bdLeftToRight);
    EXPECT_FALSE(barOnTheLeft()) << "left to right in a right-to-left application";
  }

  // A right-to-left window takes in a tree that follows its parent.
  QWidget window;
  window.setLayoutDirection(Qt::RightToLeft);
  auto inner = TTextTree::Make(300, 200);
  inner->setParent(&window);
  EXPECT_EQ(inner->BiDiMode(), bdRightToLeft);
  inner.reset();
}

void MoveHeld(QWidget* w, QPoint p) {
  QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

// Header cells stand over the row cells of their columns, left to right and right to left, with columns narrower
// and wider than the view, scrolled or not, with and without a vertical bar (which sits left of the rows in a
// right-to-left tree while the header spans it): each cell's frame starts and ends where its row cell does, a click
// in it hits its column, and its splitter (right edge; left edge right to left) resizes it. The same holds for
// right-to-left text without right-to-left alignment (whose columns stand from the left), and in an application
// whose own direction is right to left, for a tree given left to right and for one that takes the application's.
TEST(HeaderOverRows, CellsFramesClicksAndSplittersLineUpWithTheRowCells) {
  const Case cases[] = {
      {"left to right, narrower", bdLeftToRight, 2, 100, 3, -1},
      {"right to left, narrower", bdRightToLeft, 2, 100, 3, -1},
      {"right to left, narrower, vertical bar", bdRightToLeft, 2, 100, 20, -1},
      {"right to left, narrower, the first column fixed", bdRightToLeft, 2, 100, 3, -1, true},
      {"left to right, wider, scrolled", bdLeftToRight, 3, 150, 3, 100},
      {"left to right, wider, scrolled, vertical bar", bdLeftToRight, 3, 150, 20, 100},
      {"right to left, wider, at its start", bdRightToLeft, 3, 150, 3, -1},
      {"right to left, wider, scrolled", bdRightToLeft, 3, 150, 3, 50},
      {"right to left, wider, scrolled, vertical bar", bdRightToLeft, 3, 150, 20, 50},
      {"right-to-left text without alignment, narrower", bdRightToLeftNoAlign, 2, 100, 3, -1},
      {"right-to-left text without alignment, narrower, vertical bar", bdRightToLeftNoAlign, 2, 100, 20, -1},
      {"right-to-left reading only, narrower", bdRightToLeftReadingOnly, 2, 100, 3, -1},
      {"right-to-left reading only, wider, scrolled, vertical bar", bdRightToLeftReadingOnly, 3, 150, 20, 100},
      {"left to right in a right-to-left application, narrower, vertical bar", bdLeftToRight, 2, 100, 20, -1,
       false, true},
      {"left to right in a right-to-left application, wider, scrolled", bdLeftToRight, 3, 150, 3, 100, false, true},
      {"the application's right to left, narrower, vertical bar", bdRightToLeft, 2, 100, 20, -1, false, true, true},
      {"reading only in a right-to-left application, narrower, vertical bar", bdRightToLeftReadingOnly, 2, 100, 20,
       -1, false, true},
  };
  const std::pair<TColor, QRgb> fills[] = {{Red, 0xFFFF0000}, {Green, 0xFF00FF00}, {Blue, 0xFF0000FF}};
  const auto make = [&](const Case& c) {
    auto tree = TTextTree::Make(300, 200);
    TVTHeader* header = tree->Header();
    for (int i = 0; i < c.columns; ++i) {
      TLumivexTreeColumn* column = header->Columns()->AddColumn();
      column->SetWidth(c.width);
      column->SetColor(fills[i].first);
      if (i == 0 && c.firstFixed) column->SetOptions(column->Options() + coFixed);
    }
    header->SetOptions(header->Options() + hoVisible);
    std::string rows;
    for (int i = 0; i < c.rows; ++i) rows += std::string(rows.empty() ? "" : ",") + char('A' + i) + "||";
    tree->Build(rows);
    if (!c.parentMode) tree->SetBiDiMode(c.mode);
    tree->ShowNow();
    EXPECT_EQ(tree->BiDiMode(), c.mode);
    if (c.fromLeft >= 0)
      tree->SetHorzOffset(c.mode == bdRightToLeft
                              ? -static_cast<int>(tree->HorzRange()) + tree->ClientWidth() + c.fromLeft
                              : -c.fromLeft);
    QApplication::processEvents();
    return tree;
  };
  for (const Case& c : cases) {
    for (TColumnIndex column = 0; column < c.columns; ++column) {
      SCOPED_TRACE(std::string(c.name) + ", column " + std::to_string(column));
      const TAppDirection direction(c.appRightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
      auto tree = make(c);
      ASSERT_EQ(tree->verticalScrollBar()->isVisible(), c.rows > 6);
      if (c.fromLeft >= 0) ASSERT_EQ(tree->EffectiveHorzOffset(), c.fromLeft);
      QWidget* strip = tree->HeaderWidget();
      const int stripWidth = strip->width();
      // Where the rows paint the column: its colour fills its cells, seen at the top of the first row.
      const QImage rows = tree->GrabRows();
      int first = -1, last = -1;
      for (int x = 0; x < rows.width(); ++x)
        if (rows.pixel(x, 2) == fills[column].second) {
          if (first < 0) first = x;
          last = x;
        }
      if (first < 0) continue;  // scrolled out of view
      // The whole cell in header coordinates (right edge exclusive), also where the view cuts it.
      const auto toStrip = [&](int x) { return strip->mapFromGlobal(tree->viewport()->mapToGlobal(QPoint(x, 0))).x(); };
      const int left = first == 0 ? toStrip(last + 1) - c.width : toStrip(first), right = left + c.width;
      SCOPED_TRACE("row cell at header x " + std::to_string(left) + ".." + std::to_string(right));
      const QRect shown = QRect(QPoint(toStrip(first), 0), QPoint(toStrip(last), 24));
      if (shown.width() < 8) continue;  // scrolled out of view

      const QImage img = tree->GrabHeader();
      if (left >= 0 && left < stripWidth)
        EXPECT_EQ(img.pixel(left, 12), Light) << "the cell's light left edge where its row cell starts, x " << left;
      if (column != c.columns - 1 && right > 0 && right <= stripWidth)
        EXPECT_EQ(img.pixel(right - 1, 12), Dark) << "its dark right border where its row cell ends, x " << right - 1;

      std::vector<TColumnIndex> hits;
      tree->OnHeaderClick = [&](TVTHeader*, TVTHeaderHitInfo hi) { hits.push_back(hi.HitColumn); };
      QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(shown.center().x(), 12));
      EXPECT_EQ(hits, std::vector<TColumnIndex>{column}) << "a click in the middle of the cell, x " << shown.center().x();

      // The splitter is the left edge of a cell right to left, and of a right-to-left alignment only.
      const bool rtl = c.mode == bdRightToLeft;
      const int edge = rtl ? left : right, outward = rtl ? -10 : 10;
      if (edge < 3 || edge > stripWidth - 3 || !shown.contains(QPoint(rtl ? edge : edge - 1, 12))) continue;
      TLumivexTreeColumn* col = tree->Header()->Columns()->ColumnAt(column);
      const int before = col->Width();
      QTest::mousePress(strip, Qt::LeftButton, Qt::NoModifier, QPoint(edge, 12));
      MoveHeld(strip, QPoint(edge + outward / 2, 12));
      MoveHeld(strip, QPoint(edge + outward, 12));
      QTest::mouseRelease(strip, Qt::LeftButton, Qt::NoModifier, QPoint(edge + outward, 12));
      EXPECT_EQ(col->Width(), before + 10) << "the splitter at x " << edge << " takes this column 10 pixels wider";
    }
  }
}

// Right to left, the group row stands over the columns where they are painted, also when they are narrower than
// the view.
TEST(HeaderOverRows, TheGroupRowOfRightToLeftColumnsNarrowerThanTheView) {
  auto tree = TTextTree::Make(300, 200);
  TVTHeader* header = tree->Header();
  for (int i = 0; i < 2; ++i) {
    TLumivexTreeColumn* column = header->Columns()->AddColumn();
    column->SetWidth(100);
    column->GroupText = QStringLiteral("Probe");
  }
  header->SetOptions(header->Options() + hoVisible);
  tree->Build("A|a");
  tree->SetBiDiMode(bdRightToLeft);
  tree->ShowNow();
  const QImage img = tree->GrabHeader();
  ASSERT_EQ(img.width(), 300);
  EXPECT_EQ(img.pixel(0, 6), Face) << "left of the columns: the header background";
  EXPECT_EQ(img.pixel(100, 6), Light) << "the group cell starts over column 0";
  EXPECT_EQ(img.pixel(299, 6), Dark) << "and ends at the right edge with column 1";
  EXPECT_EQ(img.pixel(200, 18), Light) << "column 1's cell below it";
}

}  // namespace
}  // namespace lumivex

namespace lumivex {
namespace {

TEST(DrawTree, CellsAreDrawnByTheEventAndMeasuredByIt) {
  auto* tree = TBaseLumivexTree::Create<TCustomLumivexDrawTree>();
  std::unique_ptr<TCustomLumivexDrawTree> owner(tree);
  tree->setPalette(test::TestPalette());
  tree->resize(200, 100);
  tree->SetRootNodeCount(2);
  std::vector<QRect> cells;
  tree->OnDrawCell = [&](TBaseLumivexTree*, const TVTPaintContext& ctx) {
    cells.push_back(ctx.CellRect);
    ctx.Canvas->fillRect(ctx.ContentRect, Qt::red);
  };
  PLumivexNode first = tree->RootNode()->FirstChild;
  EXPECT_EQ(tree->CellContentWidth(first, NoColumn, nullptr), 2 * tree->TextMargin());
  tree->OnMeasureCellWidth = [](TBaseLumivexTree*, QPainter*, PLumivexNode, TColumnIndex, std::int32_t& w) { w = 40; };
  EXPECT_EQ(tree->CellContentWidth(first, NoColumn, nullptr), 40);
  EXPECT_EQ(tree->CellContentMargin(first, NoColumn), QPoint(0, 0));
  tree->show();
  QApplication::processEvents();
  cells.clear();
  const QImage img = tree->viewport()->grab().toImage();
  EXPECT_EQ(cells.size(), 2u) << "one cell per row";
  EXPECT_EQ(img.pixel(190, 10), 0xFFFF0000u) << "the content rectangle reaches the row's end";
  EXPECT_EQ(img.pixel(190, 60), 0xFFFFFFFFu) << "below the rows";
}


// A row cell's display rectangle and the column a click on it reports are where the rows paint it: left to right
// and right to left, columns narrower and wider than the view, scrolled or not, with and without a vertical bar
// (which sits left of the rows in a right-to-left tree, while the header above spans it), in every direction mode
// and in a right-to-left application. Clicks land in the cell's middle and 3 pixels inside each of its edges.
TEST(RowCells, DisplayRectsAndClicksFollowThePaintedCells) {
  const Case cases[] = {
      {"left to right, narrower", bdLeftToRight, 2, 100, 3, -1},
      {"left to right, narrower, vertical bar", bdLeftToRight, 2, 100, 20, -1},
      {"left to right, wider, scrolled, vertical bar", bdLeftToRight, 3, 150, 20, 100},
      {"right to left, narrower", bdRightToLeft, 2, 100, 3, -1},
      {"right to left, narrower, vertical bar", bdRightToLeft, 2, 100, 20, -1},
      {"right to left, narrower, vertical bar, the first column fixed", bdRightToLeft, 2, 100, 20, -1, true},
      {"right to left, wider, at its start", bdRightToLeft, 3, 150, 3, -1},
      {"right to left, wider, at its start, vertical bar", bdRightToLeft, 3, 150, 20, -1},
      {"right to left, wider, scrolled, vertical bar", bdRightToLeft, 3, 150, 20, 50},
      {"right-to-left text without alignment, narrower", bdRightToLeftNoAlign, 2, 100, 3, -1},
      {"right-to-left text without alignment, wider, scrolled, vertical bar", bdRightToLeftNoAlign, 3, 150, 20, 100},
      {"right-to-left reading only, narrower, vertical bar", bdRightToLeftReadingOnly, 2, 100, 20, -1},
      {"left to right in a right-to-left application, narrower, vertical bar", bdLeftToRight, 2, 100, 20, -1,
       false, true},
      {"the application's right to left, narrower", bdRightToLeft, 2, 100, 3, -1, false, true, true},
  };
  const std::pair<TColor, QRgb> fills[] = {{Red, 0xFFFF0000}, {Green, 0xFF00FF00}, {Blue, 0xFF0000FF}};
  const auto make = [&](const Case& c) {
    auto tree = TTextTree::Make(300, 200);
    TVTHeader* header = tree->Header();
    for (int i = 0; i < c.columns; ++i) {
      TLumivexTreeColumn* column = header->Columns()->AddColumn();
      column->SetWidth(c.width);
      column->SetColor(fills[i].first);
      if (i == 0 && c.firstFixed) column->SetOptions(column->Options() + coFixed);
    }
    header->SetOptions(header->Options() + hoVisible);
    std::string rows;
    for (int i = 0; i < c.rows; ++i) rows += std::string(rows.empty() ? "" : ",") + char('A' + i) + "||";
    tree->Build(rows);
    if (!c.parentMode) tree->SetBiDiMode(c.mode);
    tree->ShowNow();
    EXPECT_EQ(tree->BiDiMode(), c.mode);
    if (c.fromLeft >= 0)
      tree->SetHorzOffset(c.mode == bdRightToLeft
                              ? -static_cast<int>(tree->HorzRange()) + tree->ClientWidth() + c.fromLeft
                              : -c.fromLeft);
    QApplication::processEvents();
    return tree;
  };
  for (const Case& c : cases) {
    for (TColumnIndex column = 0; column < c.columns; ++column) {
      SCOPED_TRACE(std::string(c.name) + ", column " + std::to_string(column));
      const TAppDirection direction(c.appRightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
      auto tree = make(c);
      ASSERT_EQ(tree->verticalScrollBar()->isVisible(), c.rows > 6);
      if (c.fromLeft >= 0) ASSERT_EQ(tree->EffectiveHorzOffset(), c.fromLeft);
      // Where the rows paint the column: its colour fills its cells, seen at the top of the first row.
      const QImage rows = tree->GrabRows();
      const int viewWidth = rows.width();
      int first = -1, last = -1;
      for (int x = 0; x < viewWidth; ++x)
        if (rows.pixel(x, 2) == fills[column].second) {
          if (first < 0) first = x;
          last = x;
        }
      if (first < 0 || last - first < 8) continue;  // scrolled out of view
      // The whole cell in view coordinates (right edge exclusive), also where the view cuts it on the left.
      const int left = first == 0 ? last + 1 - c.width : first, right = left + c.width;
      SCOPED_TRACE("row cell painted at x " + std::to_string(left) + ".." + std::to_string(right));

      PLumivexNode node = tree->Find(QStringLiteral("B"));
      ASSERT_NE(node, nullptr);
      const QRect r = tree->NodeDisplayRect(node, column, false, false, false);
      EXPECT_EQ(r.left(), left) << "the display rectangle starts where the cell does";
      EXPECT_EQ(RightOf(r), right - 1) << "and ends one pixel short of the cell's right edge";
      EXPECT_EQ(r.top(), tree->Header()->Height() + RowH) << "in client coordinates, below the header";

      const int rowY = RowH + RowH / 2;  // row B
      std::vector<int> xs{(first + last) / 2};
      if (left + 3 < viewWidth) xs.push_back(left + 3);
      if (right - 4 >= 0 && right - 4 < viewWidth) xs.push_back(right - 4);
      for (const int x : xs) {
        if (x < 0) continue;
        std::vector<TColumnIndex> hits;
        tree->OnNodeClick = [&](TBaseLumivexTree*, const THitInfo& hi) { hits.push_back(hi.HitColumn); };
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, rowY));
        EXPECT_EQ(hits, std::vector<TColumnIndex>{column}) << "a click on row B at x " << x;
        THitInfo hi;
        tree->GetHitInfoAt(x, tree->Header()->Height() + rowY, true, hi);
        EXPECT_EQ(hi.HitColumn, column) << "the hit test at x " << x;
        EXPECT_EQ(hi.HitNode, node);
      }
    }
  }
}


// The text of a cell stands where its label rectangle says and where a click selects the row: a right-to-left
// cell mirrors the column's alignment (its left-justified text hugs the right edge), and the sides stay the
// painted sides whatever the reading order or the application's direction. One 200 pixel column in a 300 pixel view.
TEST(RowText, TextStandsWhereItsLabelIsAndAClickOnItSelectsTheRow) {
  struct TextCase {
    const char* name;
    TBiDiMode mode;
    TAlignment alignment;
    bool appRightToLeft = false;
  };
  const TextCase cases[] = {
      {"left to right, left-justified", bdLeftToRight, taLeftJustify},
      {"left to right, right-justified", bdLeftToRight, taRightJustify},
      {"right to left, left-justified", bdRightToLeft, taLeftJustify},
      {"right to left, right-justified", bdRightToLeft, taRightJustify},
      {"right to left, centred", bdRightToLeft, taCenter},
      {"right-to-left text without alignment, left-justified", bdRightToLeftNoAlign, taLeftJustify},
      {"right-to-left reading only, right-justified", bdRightToLeftReadingOnly, taRightJustify},
      {"left to right in a right-to-left application, left-justified", bdLeftToRight, taLeftJustify, true},
      {"left to right in a right-to-left application, right-justified", bdLeftToRight, taRightJustify, true},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TAppDirection direction(c.appRightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    auto tree = TTextTree::Make(300, 200);
    TVTHeader* header = tree->Header();
    TLumivexTreeColumn* column = header->Columns()->AddColumn();
    column->SetWidth(200);
    column->SetAlignment(c.alignment);
    header->SetOptions(header->Options() + hoVisible);
    tree->Build("Alpha,Beta");
    tree->SetBiDiMode(c.mode);
    tree->ShowNow();
    ASSERT_EQ(tree->BiDiMode(), c.mode);
    ASSERT_EQ(column->BiDiMode(), c.mode) << "the column follows the tree";
    // Right-to-left alignment moves columns narrower than the view to its right edge.
    const int cellLeft = c.mode == bdRightToLeft ? 100 : 0, cellRight = cellLeft + 200;
    TAlignment side = c.alignment;
    if (c.mode != bdLeftToRight && side != taCenter) side = side == taLeftJustify ? taRightJustify : taLeftJustify;

    const QImage rows = tree->GrabRows();
    const auto ink = InkSpan(rows, 2, RowH - 2, 0, rows.width(), White);
    ASSERT_GE(ink.first, 0) << "row Alpha's text is painted";
    EXPECT_GE(ink.first, cellLeft);
    EXPECT_LT(ink.second, cellRight);
    const int middle = (ink.first + ink.second) / 2, cellMiddle = (cellLeft + cellRight) / 2;
    switch (side) {
      case taLeftJustify: EXPECT_LT(ink.second, cellMiddle) << "the text hugs the cell's left edge"; break;
      case taRightJustify: EXPECT_GT(ink.first, cellMiddle) << "the text hugs the cell's right edge"; break;
      case taCenter:
        EXPECT_GT(ink.first, cellLeft + 50) << "centred text keeps off both edges";
        EXPECT_LT(ink.second, cellRight - 50);
        break;
    }

    PLumivexNode alpha = tree->Find(QStringLiteral("Alpha"));
    const QRect label =
        tree->NodeDisplayRect(alpha, 0, true, false, false).translated(0, -tree->Header()->Height());
    EXPECT_LE(label.left(), ink.first) << "the label rectangle holds the painted text";
    EXPECT_GE(RightOf(label), ink.second);

    THitInfo hit;
    tree->GetHitInfoAt(middle, tree->Header()->Height() + RowH / 2, true, hit);
    EXPECT_EQ(hit.HitNode, alpha);
    EXPECT_TRUE(hit.HitPositions.Contains(hiOnItemLabel)) << "a click on the text is on the label";
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(middle, RowH / 2));
    EXPECT_TRUE(tree->GetSelected(alpha)) << "and selects the row";
  }
}

// Below the last row each column keeps the colour it has in the rows, where the rows paint it: right to left the
// columns are shifted as in the rows, and left of columns narrower than the view the tree's colour continues. With
// full vertical grid lines, their dotted lines go on below the rows over what the rows show between the dots.
TEST(Painting, TheAreaBelowTheRowsContinuesTheColumnsOfTheRows) {
  const Case cases[] = {
      {"left to right, narrower", bdLeftToRight, 2, 100, 2, -1},
      {"left to right, wider, scrolled", bdLeftToRight, 3, 150, 2, 100},
      {"right to left, narrower", bdRightToLeft, 2, 100, 2, -1},
      {"right to left, narrower, the first column fixed", bdRightToLeft, 2, 100, 2, -1, true},
      {"right to left, wider, scrolled", bdRightToLeft, 3, 150, 2, 50},
      {"right-to-left text without alignment, narrower", bdRightToLeftNoAlign, 2, 100, 2, -1},
      {"left to right in a right-to-left application, narrower", bdLeftToRight, 2, 100, 2, -1, false, true},
      {"the application's right to left, narrower", bdRightToLeft, 2, 100, 2, -1, false, true, true},
  };
  const TColor fills[] = {Red, Green, Blue};
  for (const bool gridLines : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (gridLines ? ", full vertical grid lines" : ""));
      const TAppDirection direction(c.appRightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
      auto tree = TTextTree::Make(300, 200);
      for (int i = 0; i < c.columns; ++i) {
        TLumivexTreeColumn* column = tree->Header()->Columns()->AddColumn();
        column->SetWidth(c.width);
        column->SetColor(fills[i]);
        if (i == 0 && c.firstFixed) column->SetOptions(column->Options() + coFixed);
      }
      if (gridLines) {
        auto* o = tree->StringTreeOptions();
        o->SetPaintOptions(o->PaintOptions() + TVTPaintOptions{toShowVertGridLines, toFullVertGridLines});
      }
      // Blank cells: nothing but the cells' colours and the grid lines (an empty cell would have no line right to
      // left).
      tree->Build(" | | , | | ");
      if (!c.parentMode) tree->SetBiDiMode(c.mode);
      tree->ShowNow();
      ASSERT_EQ(tree->BiDiMode(), c.mode);
      if (c.fromLeft >= 0)
        tree->SetHorzOffset(c.mode == bdRightToLeft
                                ? -static_cast<int>(tree->HorzRange()) + tree->ClientWidth() + c.fromLeft
                                : -c.fromLeft);
      tree->PaintNow();
      const QImage img = tree->GrabRows();
      ASSERT_GT(img.height(), 2 * RowH + 20);
      // Every pixel below the rows has a colour that the first row shows at the same x; the rows leave out the line
      // of a cell that ends at the view's right edge, the area below does not.
      int differing = 0, firstX = -1, firstY = -1;
      for (int x = 0; x < img.width() - (gridLines ? 1 : 0); ++x) {
        std::vector<QRgb> above;
        for (int y = 0; y < RowH; ++y) above.push_back(img.pixel(x, y));
        for (int y = 2 * RowH; y < img.height(); ++y)
          if (std::find(above.begin(), above.end(), img.pixel(x, y)) == above.end()) {
            if (firstX < 0) firstX = x, firstY = y;
            ++differing;
          }
      }
      EXPECT_EQ(differing, 0) << "pixels below the rows in a colour the first row does not show there, the first at "
                              << firstX << "," << firstY;
    }
  }
}

}  // namespace
}  // namespace lumivex

namespace lumivex {
namespace {

// Collects the areas the viewport is asked to paint.
class TPaintSpy : public QObject {
public:
  QRegion Painted;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) Painted += static_cast<QPaintEvent*>(event)->region();
    return false;
  }
};

// Paints now what the window has pending, as the next pass of the event loop would.
void PaintPending(QWidget* widget) {
  QCoreApplication::sendPostedEvents();
  QEvent request(QEvent::UpdateRequest);
  QApplication::sendEvent(widget->window(), &request);
}

// Which rows a removal repaints: those from the parent's row down, the removed row's place among them. Each
// character is one 25-pixel row place of the view, "X" when it is repainted.
TEST(Painting, RemovingARowRepaintsFromItsParentDown) {
  struct Case {
    const char* Name;
    const char* Rows;
    bool ChildrenAbove;
    std::vector<const char*> Selected;
    const char* Removed;
    const char* Repainted;
  } cases[] = {
      {"a top-level row: the whole view", "A,B,C,D,E", false, {"C"}, "C", "XXXXXXXX"},
      {"a selected child", "A,B(B1,B2,B3),C,D", false, {"B2"}, "B2", ".XXXXXXX"},
      {"an unselected child", "A,B(B1,B2,B3),C,D", false, {}, "B2", ".XXXXXXX"},
      {"the last of selected children", "A,B(B1,B2,B3),C", false, {"B", "B1", "B2", "B3", "C"}, "B3", ".XXXXXXX"},
      {"a selected grandchild", "A,B(B1(x1,x2),B2),C", false, {"x2"}, "x2", "..XXXXXX"},
      {"children above, the parent shown", "A,B(B1,B2),C,D,E,F", true, {"B2"}, "B2", "XXXXXXXX"},
      // The parent's row lies below the view: only the removed row's place.
      {"children above, the parent below the view", "A,B(B1,B2,B3,B4,B5,B6,B7,B8,B9)", true, {"B3"}, "B3",
       "...X...."},
      {"children above, unselected, the parent below the view", "A,B(B1,B2,B3,B4,B5,B6,B7,B8,B9)", true, {}, "B3",
       "........"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tree = TTextTree::Make(300, 8 * RowH);
    tree->TreeOptions()->SetSelectionOptions(tree->SelectionOptions() + toMultiSelect);
    if (c.ChildrenAbove) tree->TreeOptions()->SetPaintOptions(tree->PaintOptions() + toChildrenAbove);
    tree->Build(c.Rows);
    for (const char* name : c.Selected) tree->SetSelected(tree->Find(QString::fromLatin1(name)), true);
    tree->ShowNow();
    tree->SetVertOffset(0);  // an expansion with children above scrolls to the parent
    PaintPending(tree.get());
    ASSERT_EQ(tree->viewport()->height(), 8 * RowH);
    TPaintSpy spy;
    tree->viewport()->installEventFilter(&spy);
    PLumivexNode removed = tree->Find(QString::fromLatin1(c.Removed));
    ASSERT_NE(removed, nullptr);
    tree->RemoveNode(removed);
    PaintPending(tree.get());
    tree->viewport()->removeEventFilter(&spy);
    std::string repainted;
    for (int place = 0; place < 8; ++place)
      repainted += spy.Painted.contains(QPoint(tree->viewport()->width() / 2, place * RowH + RowH / 2)) ? 'X' : '.';
    EXPECT_EQ(repainted, c.Repainted);
    EXPECT_EQ(tree->SelectedCount(), static_cast<std::int32_t>(c.Selected.size()) - (c.Selected.empty() ? 0 : 1));
  }
}

}  // namespace
}  // namespace lumivex
