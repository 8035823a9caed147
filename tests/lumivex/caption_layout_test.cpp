// Caption layout of header cells and fitting columns to their content.
#include <QFontMetrics>
#include <QPainter>

#include <gtest/gtest.h>

#include "Lumivex/Lumivex.ImageList.h"
#include "support/string_tree_fixture.h"

namespace lumivex {
namespace {

using test::TTextTree;

// Collects the out-parameters of LayoutCaption in one value: the caption rectangle, the sort
// glyph's position and size, and the header glyph's position.
struct Layout {
  QRect Caption;
  QPoint Sort, Glyph;
  QSize SortExtent;
};

// Each test starts from one 200-pixel column captioned "Latency" in a 400 x 100 tree, so all case
// numbers below are based on that single column.
class CaptionLayout : public ::testing::Test {
protected:
  void SetUp() override {
    tree_ = TTextTree::Make(400, 100);
    column_ = tree_->Header()->Columns()->AddColumn();
    column_->SetText(QStringLiteral("Latency"));
    column_->SetWidth(200);
    // The 1 x 1 image only gives the QPainter in Run a device to open on; no test reads its
    // pixels.
    image_ = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
  }
  Layout Run(QRect client, bool sort, bool glyph) {
    QPainter p(&image_);
    // The painter gets the header font so LayoutCaption measures with the same font that TextWidth
    // and the caption height checks use.
    p.setFont(tree_->Header()->Font());
    Layout l;
    // DT_NOPREFIX is passed as the text flags for every run; the two trailing flags ask for a sort
    // glyph and a header glyph to be placed.
    column_->LayoutCaption(p, client, DT_NOPREFIX, l.Caption, l.SortExtent, l.Sort, l.Glyph, sort, glyph);
    return l;
  }
  // The caption is expected to be 2 pixels wider than the text advance: an advance of 45 gives a
  // 47-pixel caption.
  int TextWidth() { return QFontMetrics(tree_->Header()->Font()).horizontalAdvance(column_->Text()) + 2; }
  std::unique_ptr<TTextTree> tree_;
  TLumivexTreeColumn* column_ = nullptr;
  QImage image_;
};

TEST_F(CaptionLayout, TableOfAlignments) {
  // Expected x values in the cases are offsets from the client's left edge, so each check adds
  // client.left() (10) back.
  const QRect client(10, 5, 196, 21);  // a cell's inner rectangle
  const int m = column_->Margin(), sp = column_->Spacing(), tw = TextWidth();
  struct Case {
    const char* Name;
    TAlignment Align;
    bool Sort;
    int CaptionLeft, CaptionRight, SortX;
  };
  // The sort glyph is 29 x 9. With margin m, the left-aligned caption keeps its own width, while
  // the glyph sits at 196 - m - 29. In the centred case, tw 47 and spacing 3 put the caption at
  // (196 - 3 - 47) / 2 = 73.
  const Case cases[] = {
      {"left, no sort glyph", taLeftJustify, false, m, m + tw, 0},
      {"left with sort glyph: the glyph keeps the right margin", taLeftJustify, true, m, m + tw, 196 - m - 29},
      {"right with sort glyph: the caption ends 29 + spacing + margin before the edge", taRightJustify, true,
       196 - m - 29 - sp - tw, 196 - m - 29 - sp, 196 - m - 29},
      {"right without", taRightJustify, false, 196 - m - tw, 196 - m, 0},
      {"centre: the spacing counts even without a glyph", taCenter, false, (196 - sp - tw) / 2,
       (196 - sp - tw) / 2 + tw, 0},
  };
  for (const auto& c : cases) {
    column_->SetCaptionAlignment(c.Align);
    // No header glyph is requested, so only the caption and the sort glyph share the cell.
    const Layout l = Run(client, c.Sort, false);
    EXPECT_EQ(l.Caption.left(), client.left() + c.CaptionLeft) << c.Name;
    EXPECT_EQ(RightOf(l.Caption), client.left() + c.CaptionRight) << c.Name;
    EXPECT_EQ(l.Caption.height(), QFontMetrics(tree_->Header()->Font()).height()) << c.Name;
    if (c.Sort) {
      EXPECT_EQ(l.Sort.x(), client.left() + c.SortX) << c.Name;
      // The sort glyph is centred vertically: (21 - 9) / 2 = 6 pixels below the client's top.
      EXPECT_EQ(l.Sort.y(), client.top() + (21 - 9) / 2) << c.Name;
      EXPECT_EQ(l.SortExtent, QSize(29, 9)) << c.Name;
    } else {
      // When no sort glyph is asked for, its extent is reported as 0 x 0, whatever the alignment.
      EXPECT_EQ(l.SortExtent, QSize(0, 0)) << c.Name;
    }
  }
}

TEST_F(CaptionLayout, OnlyASortGlyphIsCentred) {
  // With empty text the sort glyph is the only item. It is centred in both directions: x (100 -
  // 29) / 2 = 35, y 6. The caption rectangle stays empty.
  column_->SetText(QString());
  const Layout l = Run(QRect(0, 0, 100, 21), true, false);
  EXPECT_EQ(l.Sort, QPoint((100 - 29) / 2, (21 - 9) / 2));
  EXPECT_TRUE(l.Caption.isEmpty());
  // With neither text nor a sort glyph, the sort extent stays zero.
  const Layout none = Run(QRect(0, 0, 100, 21), false, false);
  EXPECT_EQ(none.SortExtent, QSize(0, 0)) << "nothing to place";
}

TEST_F(CaptionLayout, HeaderGlyphLeftOfTheCaption) {
  // A one-image 16 x 16 list gives column 0 a header glyph to place through SetImageIndex(0).
  TCustomImageList images(16, 16);
  QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::red);
  images.Add(img);
  tree_->Header()->SetImages(&images);
  column_->SetImageIndex(0);
  // A second column is needed so that column 1 can become the main column and column 0 can be
  // tested as a non-main column.
  tree_->Header()->Columns()->AddColumn();
  tree_->Header()->SetMainColumn(1);  // column 0 is not the main column: its glyph moves 2 left
  const Layout l = Run(QRect(0, 0, 196, 21), false, true);
  const int m = column_->Margin(), sp = column_->Spacing();
  // The glyph is centred vertically: (21 - 16) / 2 = 2 in integer division. The caption starts
  // after the glyph's 16 pixels plus the spacing.
  EXPECT_EQ(l.Glyph, QPoint(m - 2, (21 - 16) / 2));
  EXPECT_EQ(l.Caption.left(), m + 16 + sp);
  tree_->Header()->SetMainColumn(0);
  EXPECT_EQ(Run(QRect(0, 0, 196, 21), false, true).Glyph.x(), m) << "the main column's image stays";
  // The header is given the address of a stack object, so it is detached before `images` goes out
  // of scope.
  tree_->Header()->SetImages(nullptr);
}

TEST(FitColumns, FitsResizableVisibleColumnsToTheirWidestCell) {
  auto tree = TTextTree::Make(400, 200);
  TLumivexTreeColumns* columns = tree->Header()->Columns();
  for (int i = 0; i < 3; ++i) columns->AddColumn()->SetWidth(50);
  // Column 2 loses coResizable, so fitting must leave its width at 50.
  columns->ColumnAt(2)->SetOptions(columns->ColumnAt(2)->Options() - coResizable);
  // In the two rows, the cells of column 1 differ in width; the longer text decides the fitted
  // width.
  tree->Build("a|short|x,b|a much longer cell text|y");
  tree->ShowNow();
  std::vector<TColumnIndex> after;
  tree->OnAfterAutoFitColumn = [&](TVTHeader*, TColumnIndex c) { after.push_back(c); };
  // The handler vetoes column 0 only, so columns 1 and 2 reach the fitting.
  tree->OnBeforeAutoFitColumn = [](TVTHeader*, TColumnIndex c, TLumivexAutoFitType&, bool& allowed) {
    allowed = c != 0;
  };
  // The checks below show that this call, with lvaNoColumn and a negative range, still fits column
  // 1.
  tree->Header()->FitColumnsToContent(lvaNoColumn, -5, -1);
  const QFontMetrics fm(tree->font());
  // The fitted width is the tree margin plus a text margin on each side plus the advance of the
  // widest cell. For example, 4 + 2 * 4 + 150 gives 162.
  const int expected = tree->Margin() + 2 * tree->TextMargin() + fm.horizontalAdvance(QStringLiteral("a much longer cell text"));
  EXPECT_EQ(columns->ColumnAt(1)->Width(), expected);
  EXPECT_EQ(columns->ColumnAt(0)->Width(), 50) << "not allowed by the handler";
  EXPECT_EQ(columns->ColumnAt(2)->Width(), 50) << "not resizable";
  EXPECT_EQ(after, std::vector<TColumnIndex>{1}) << "only fitted columns are reported";

  auto* o = tree->StringTreeOptions();
  o->SetPaintOptions(o->PaintOptions() + toShowVertGridLines);
  tree->OnBeforeAutoFitColumn = nullptr;
  // Turning on vertical grid lines adds one pixel to the measured content width. The handler is
  // cleared so the next fit is not vetoed.
  EXPECT_EQ(tree->MaxColumnContentWidth(1, false), expected + 1) << "grid lines add a pixel";
  // A MaxWidth of 60, below the content width, caps the refit of column 1 alone.
  columns->ColumnAt(1)->SetMaxWidth(60);
  tree->Header()->FitColumnsToContent(lvaAllColumns, 1, 1);
  EXPECT_EQ(columns->ColumnAt(1)->Width(), 60) << "through SetWidth, so within MaxWidth";
}

}  // namespace
}  // namespace lumivex
