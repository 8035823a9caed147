// Vector glyphs, the icon cache, the renderer's placement rules, the check image lists and the light/dark rule.
#include <algorithm>
#include <cmath>

#include <QPainter>

#include <gtest/gtest.h>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.Icons.h"
#include "Lumivex/Lumivex.ImageList.h"
#include "Lumivex/Lumivex.Rendering.h"
#include "support/tree_fixture.h"

namespace lumivex {
namespace {

// Conversion to non-premultiplied ARGB32 makes pixel() return plain colour values that compare
// directly with the literals.
QRgb Px(const QImage& image, int x, int y) { return image.convertToFormat(QImage::Format_ARGB32).pixel(x, y); }

// Antialiased strokes thinner than two pixels do not cover a pixel fully.
::testing::AssertionResult Near(QRgb actual, QRgb expected, int tolerance = 8) {
  // The distance is the largest difference over the four channels; 8 is the default tolerance.
  const int d = std::max({std::abs(qRed(actual) - qRed(expected)), std::abs(qGreen(actual) - qGreen(expected)),
                          std::abs(qBlue(actual) - qBlue(expected)), std::abs(qAlpha(actual) - qAlpha(expected))});
  if (d <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hex << actual << " is not near " << expected;
}

struct BucketCase {
  const char* Name;
  int Size;
  double Scale;
  int Bucket;
};

// Sizes map to the buckets 16, 24, 32 and 48. The scaled size is rounded half to even, and a scale
// that is NaN, negative or zero counts as 1.
TEST(SizeBucket, FollowsTheRoundedScaledSize) {
  const BucketCase cases[] = {
      {"scale 1: button 13 is 16", 13, 1.0, 16},     {"19.5 rounds to 20: still 16", 13, 1.5, 16},
      {"26 is 24", 13, 2.0, 24},                      {"29.25 is 29: 32", 13, 2.25, 32},
      {"42.25 is 48", 13, 3.25, 48},                  {"20.5 ties to even 20: 16", 41, 0.5, 16},
      {"21 starts 24", 21, 1.0, 24},                  {"28 ends 24", 28, 1.0, 24},
      {"40 ends 32", 40, 1.0, 32},                    {"41 is 48", 41, 1.0, 48},
      {"a scale that is not a number counts as 1", 13, std::nan(""), 16},
      {"a negative scale counts as 1", 30, -2.0, 32}, {"a zero scale counts as 1", 30, 0.0, 32},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeBucket(c.Size, c.Scale), c.Bucket) << c.Name;
}

TEST(IconCache, PaintsEachGlyphOncePerBucketAndVariant) {
  TIconCache cache;
  // A request for 13 yields the 16 x 16 image of the 16 bucket.
  const QImage* a = cache.GetGlyph(gkBoxCollapsed, 0, 13);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size(), QSize(16, 16));
  EXPECT_EQ(cache.GetGlyph(gkBoxCollapsed, 0, 16), a) << "13 and 16 share the 16 bucket";
  EXPECT_NE(cache.GetGlyph(gkBoxCollapsed, 1, 16), a) << "the dark variant is its own entry";
  EXPECT_EQ(cache.GetGlyph(gkBoxCollapsed, 0, 30)->width(), 32);
  EXPECT_EQ(cache.GetGlyph(12, 0, 16), nullptr) << "no painter for an unknown kind";
  // The three entries filled so far are (box, light, 16), (box, dark, 16) and (box, light, 32);
  // the failed unknown-kind request added none.
  EXPECT_EQ(cache.FilledCount(), 3);
  // Sizes 17 and 47 fall into the 16 and 48 buckets, so the loops fill GlyphKindCount x 2 variants
  // x 4 buckets, which is 96 entries.
  for (int kind = 0; kind < GlyphKindCount; ++kind)
    for (int variant = 0; variant < 2; ++variant)
      for (int size : {16, 24, 32, 48, 17, 47}) cache.GetGlyph(kind, variant, size);
  EXPECT_EQ(cache.FilledCount(), 96) << "at most kinds x variants x four buckets";
  cache.Clear();
  EXPECT_EQ(cache.FilledCount(), 0);
}

TEST(Glyphs, BoxButtonColoursPerVariantAndState) {
  struct Case {
    const char* Name;
    bool Expanded, Hot, Dark;
    QRgb Fill, Border, Sign;
  };
  const Case cases[] = {
      {"light normal collapsed", false, false, false, 0xFFF0F0F0, 0xFFADADAD, 0xFF000000},
      {"light hot", false, true, false, 0xFFFFFFFF, 0xFF0078D7, 0xFF000000},
      {"dark normal", false, false, true, 0xFF2D2D2D, 0xFF646464, 0xFFC8C8C8},
      {"dark hot expanded", true, true, true, 0xFF3C3C3C, 0xFF0078D7, 0xFFFFFFFF},
  };
  for (int size : {16, 24, 32, 48}) {
    for (const auto& c : cases) {
      auto g = PaintBoxGlyph(size, c.Expanded, c.Hot, c.Dark);
      const int half = size / 2;
      // Inside the box, away from the sign; the middle of the top edge; the centre of the sign.
      EXPECT_EQ(Px(*g, 3 + size / 16, 3 + size / 16), c.Fill) << c.Name << " size " << size;
      EXPECT_EQ(Px(*g, half - 2, 1), c.Border) << c.Name << " size " << size;
      EXPECT_TRUE(Near(Px(*g, half, half), c.Sign)) << c.Name << " size " << size;
      // Corner (0, 0) is expected fully transparent for every size, variant and state.
      EXPECT_EQ(qAlpha(Px(*g, 0, 0)), 0) << "corners stay transparent";
      // Collapsed shows a plus: the vertical bar of the sign; expanded a minus: no bar.
      const QRgb above = Px(*g, half, half - 2 - size / 16);
      EXPECT_TRUE(Near(above, c.Expanded ? c.Fill : c.Sign)) << c.Name << " size " << size;
    }
  }
}

TEST(Glyphs, ChevronSortAndHeaderArrow) {
  auto right = PaintChevronGlyph(16, false, false, false);
  EXPECT_EQ(Px(*right, 5, 8), 0xFF404040u) << "collapsed points right: filled left of the middle";
  EXPECT_EQ(qAlpha(Px(*right, 8, 2)), 0) << "and empty above the apex line";
  auto down = PaintChevronGlyph(16, true, true, true);
  EXPECT_EQ(Px(*down, 8, 5), 0xFF0078D7u) << "hot is blue in both variants";
  // A dark, expanded, non-hot chevron at size 32 is sampled at the point straight above its
  // centre.
  EXPECT_EQ(Px(*PaintChevronGlyph(32, true, false, true), 16, 10), 0xFFC8C8C8u);

  // The ascending triangle has its apex up, so the top row at x 3 stays empty; the descending one
  // is the mirror.
  auto up = PaintSortTriangleGlyph(16, true, false);
  EXPECT_EQ(Px(*up, 8, 11), 0xFF808080u) << "apex up: wide at the bottom";
  EXPECT_EQ(qAlpha(Px(*up, 3, 4)), 0);
  auto downDark = PaintSortTriangleGlyph(16, false, true);
  EXPECT_EQ(Px(*downDark, 8, 5), 0xFFB4B4B4u) << "apex down: wide at the top";
  EXPECT_EQ(qAlpha(Px(*downDark, 3, 11)), 0);

  auto left = PaintHeaderArrowGlyph(24, true);
  EXPECT_EQ(Px(*left, 12, 12), 0xFF0078D7u) << "the arrow";
  EXPECT_EQ(Px(*left, 12, 2), 0xFF0078D7u) << "the outline";
  // The arrow's fill is translucent: alpha 220 rather than opaque.
  EXPECT_EQ(qAlpha(Px(*left, 5, 5)), 220) << "the translucent fill";
}

TEST(Glyphs, CheckImagesOfTheSharedLists) {
  TCustomImageList* dark = SharedCheckImageList(ckDark);
  TCustomImageList* light = SharedCheckImageList(ckLight);
  ASSERT_NE(dark, nullptr);
  ASSERT_NE(light, nullptr);
  // The system kind has no shared list, while the dark and light kinds return the same list on
  // every call.
  EXPECT_EQ(SharedCheckImageList(ckSystem), nullptr);
  EXPECT_EQ(SharedCheckImageList(ckDark), dark) << "created once, shared";
  EXPECT_EQ(dark->Count(), 25);
  // Each image is available at the resolutions 16 to 48 in steps of 8.
  for (int r : {16, 24, 32, 40, 48}) {
    const QImage* empty = light->Resolution(0, r);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->width(), r);
    bool transparent = true;
    for (int y = 0; y < r; ++y)
      for (int x = 0; x < r; ++x) transparent &= qAlpha(empty->pixel(x, y)) == 0;
    EXPECT_TRUE(transparent) << "image 0 is fully transparent at " << r;
    // Images 21 to 24 are expected to be pixel for pixel equal to images 9 to 12 at every
    // resolution.
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(*light->Resolution(21 + i, r), *light->Resolution(9 + i, r)) << "21..24 equal 9..12";
  }
  const QImage checked = *dark->Resolution(13, 32);
  EXPECT_EQ(Px(checked, 5, 8), 0xFFDCDCDCu) << "dark list: light box";
  EXPECT_EQ(Px(checked, 14, 20), 0xFF2C2C2Cu) << "with a dark tick";
  const QImage radio = *light->Resolution(5, 32);
  EXPECT_EQ(Px(radio, 16, 16), 0xFF2C2C2Cu) << "checked radio: the dot";
  EXPECT_EQ(Px(radio, 16, 5), 0xFFFFFFFFu) << "inside the ring";
}

TEST(Glyphs, DarkRuleUsesTheWindowLuminance) {
  EXPECT_TRUE(IsDarkColor(QColor(0, 0, 0)));
  EXPECT_FALSE(IsDarkColor(QColor(255, 255, 255)));
  // 0.7152 * 178.5 / 255 = 0.5006: just light; 178 gives 0.4993: dark.
  EXPECT_FALSE(IsDarkColor(QColor(0, 255, 255)));
  EXPECT_TRUE(IsDarkColor(QColor(0, 178, 0)));
  EXPECT_FALSE(IsDarkColor(QColor(0, 179, 0)));
  EXPECT_FALSE(IsDarkColor(QColor(128, 128, 128))) << "grey 128: 0.502";
  EXPECT_TRUE(IsDarkColor(QColor(127, 127, 127))) << "grey 127: 0.498";
}

class RendererTest : public ::testing::Test {
protected:
  QImage Canvas(int w, int h) {
    // The canvas is filled opaque white, so any pixel the renderer did not touch reads as white.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
  }
};

TEST_F(RendererTest, SortGlyphIsCentredAndMayOverhang) {
  // Every renderer here uses scale 1 and a 13 x 13 button size.
  TTreeRenderer renderer(bsRectangle, 1.0, QSize(13, 13));
  QImage image = Canvas(40, 40);
  {
    QPainter p(&image);
    renderer.DrawSortGlyph(p, QRect(10, 10, 11, 9), false);
  }
  // A 16-pixel glyph centred in 11 x 9 starts 2 pixels left of it and 3 above: its centre is at (16, 15).
  const auto glyph = *renderer.IconCache()->GetGlyph(gkSortUp, 0, 16);
  // The canvas pixel is compared with the cached glyph's own pixel at (8, 11), shifted by the
  // glyph's origin (8, 7).
  EXPECT_EQ(Px(image, 8 + 8, 7 + 11), Px(glyph, 8, 11));
  EXPECT_EQ(Px(image, 8 + 8, 7 + 11), 0xFF808080u);
}

TEST_F(RendererTest, HeaderDropIndicatorIsAlwaysLight) {
  TTreeRenderer renderer(bsRectangle, 1.0, QSize(13, 13));
  // The renderer is put in dark mode, yet the drop indicator is expected in the same colour as in
  // light mode.
  renderer.Dark = true;
  QImage image = Canvas(60, 40);
  {
    QPainter p(&image);
    renderer.DrawHeaderGlyph(p, QRect(0, 0, 60, 40), false);
  }
  // At the right: X = 60 - 24 - 2 = 34, Y = (40 - 24) / 2 = 8; the arrow centre is (46, 20).
  EXPECT_EQ(Px(image, 46, 20), 0xFF0078D7u);
  // The left half of the cell stays white: the indicator is drawn only at the right.
  EXPECT_EQ(Px(image, 20, 20), 0xFFFFFFFFu);
}

TEST_F(RendererTest, ButtonsFollowStyleAndDarkFlag) {
  TTreeRenderer renderer(bsTriangle, 1.0, QSize(13, 13));
  renderer.Dark = true;
  QImage image = Canvas(16, 16);
  {
    QPainter p(&image);
    // With the triangle style, the button is drawn as a chevron, and the dark flag picks the dark
    // variant.
    renderer.DrawNodeButton(p, QRect(0, 0, 16, 16), true, false);
  }
  EXPECT_EQ(Px(image, 8, 5), 0xFFC8C8C8u) << "dark chevron pointing down, drawn unscaled into 16 x 16";
  // A scale that is NaN is not kept; the renderer falls back to 1.
  renderer.SetScale(std::nan(""));
  EXPECT_EQ(renderer.Scale(), 1.0);
}

TEST_F(RendererTest, DropMarkBarAndEndsLeaveThePainterAsItWas) {
  TTreeRenderer renderer(bsRectangle, 1.0, QSize(13, 13));
  QImage image = Canvas(100, 20);
  QPainter p(&image);
  // A dashed 3-pixel pen and a yellow brush are set so the checks below can show that DrawDropMark
  // restores them.
  p.setPen(QPen(Qt::green, 3, Qt::DashLine));
  p.setBrush(Qt::yellow);
  renderer.DrawDropMark(p, QRect(0, 0, 100, 20), Qt::red, true);
  EXPECT_EQ(p.pen().color(), QColor(Qt::green));
  EXPECT_EQ(p.pen().style(), Qt::DashLine);
  EXPECT_EQ(p.brush().color(), QColor(Qt::yellow));
  // The second call draws the mark below the row, in blue, on the same painter.
  renderer.DrawDropMark(p, QRect(0, 0, 100, 20), Qt::blue, false);
  p.end();
  // Above: a 2-pixel bar on rows 0 and 1 from x 2 to 97, ends reaching down to row 5 at x 2 and 97.
  EXPECT_EQ(Px(image, 50, 0), 0xFFFF0000u);
  EXPECT_EQ(Px(image, 50, 1), 0xFFFF0000u);
  EXPECT_EQ(Px(image, 50, 2), 0xFFFFFFFFu);
  EXPECT_EQ(Px(image, 2, 4), 0xFFFF0000u);
  // Column 1 stays white because the bar starts at x 2.
  EXPECT_EQ(Px(image, 1, 0), 0xFFFFFFFFu);
  // Below: the bar on rows 17 and 18 (bottom 20: B - 3 .. B - 1), ends reaching up to row 12.
  EXPECT_EQ(Px(image, 50, 18), 0xFF0000FFu);
  EXPECT_EQ(Px(image, 50, 17), 0xFF0000FFu);
  EXPECT_EQ(Px(image, 50, 16), 0xFFFFFFFFu);
  EXPECT_EQ(Px(image, 2, 14), 0xFF0000FFu);
}

}  // namespace
}  // namespace lumivex
