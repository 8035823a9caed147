/*
 * Paints the tree's small vector glyphs with an antialiased QPainter into transparent,
 * premultiplied ARGB images of size by size pixels, and caches them. TIconCache::GetGlyph checks
 * kind and variant, rounds the size to a bucket with SizeBucket, and on the first request for a
 * slot calls CreateGlyph, which picks a painter by the kind's range. The image then stays in the
 * cache until Clear or destruction. TGlyphPainter is the drawing helper every painter uses.
 * IsDarkColor and IsDarkTheme decide which colour variant suits a window colour.
 */
#include "Lumivex/Lumivex.Icons.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "Lumivex/Lumivex.Options.h"

namespace lumivex {

namespace {

// Glyph coordinates put integer values at pixel centres; Qt puts them at pixel corners.
constexpr double PixelCentre = 0.5;

std::unique_ptr<QImage> NewGlyphImage(int size) {
  auto image = std::make_unique<QImage>(size, size, QImage::Format_ARGB32_Premultiplied);
  // The QImage constructor leaves pixel data uninitialised, so without this fill the unpainted
  // parts would not be transparent.
  image->fill(Qt::transparent);
  return image;
}

class TGlyphPainter {
public:
  // The QPainter works on the image from construction until this object is destroyed, which is
  // when painting is finished.
  explicit TGlyphPainter(QImage& image) : Painter_(&image) {
    Painter_.setRenderHint(QPainter::Antialiasing, true);
    // Every helper below draws in this shifted space, so a 1-pixel line at an integer coordinate
    // covers exactly one pixel row or column.
    Painter_.translate(PixelCentre, PixelCentre);
  }
  // Rounded rectangle between two corner points, radii as radii (not diameters).
  void RoundRect(double x1, double y1, double x2, double y2, double radius, QRgb border, double width, QRgb fill) {
    Painter_.setPen(QPen(QColor::fromRgba(border), width));
    Painter_.setBrush(QColor::fromRgba(fill));
    Painter_.drawRoundedRect(QRectF(QPointF(x1, y1), QPointF(x2, y2)), radius, radius);
  }
  void Ellipse(double cx, double cy, double r, QRgb border, double width, QRgb fill) {
    Painter_.setPen(QPen(QColor::fromRgba(border), width));
    Painter_.setBrush(QColor::fromRgba(fill));
    Painter_.drawEllipse(QPointF(cx, cy), r, r);
  }
  void FillEllipse(double cx, double cy, double r, QRgb fill) {
    Painter_.setPen(Qt::NoPen);
    Painter_.setBrush(QColor::fromRgba(fill));
    Painter_.drawEllipse(QPointF(cx, cy), r, r);
  }
  void FillPolygon(const QPolygonF& points, QRgb fill) {
    Painter_.setPen(Qt::NoPen);
    Painter_.setBrush(QColor::fromRgba(fill));
    Painter_.drawPolygon(points);
  }
  void Polyline(const QPolygonF& points, double width, QRgb color) {
    // Round caps extend each stroke end by half the pen width.
    Painter_.setPen(QPen(QColor::fromRgba(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    Painter_.setBrush(Qt::NoBrush);
    Painter_.drawPolyline(points);
  }
  void Line(double x1, double y1, double x2, double y2, double width, QRgb color) {
    Painter_.setPen(QPen(QColor::fromRgba(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    Painter_.drawLine(QPointF(x1, y1), QPointF(x2, y2));
  }

private:
  QPainter Painter_;
};

// std::nearbyint rounds in the current floating-point rounding mode, by default to nearest with
// ties to even: 20.5 gives 20 and 21.5 gives 22.
int RoundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

}  // namespace

double SaneScale(double scale) { return (std::isfinite(scale) && scale > 0.0) ? scale : 1.0; }

int SizeBucket(int size, double scale) {
  // For size 16, scale 1.25 gives 20 and bucket 16, 1.5 gives 24 and bucket 24, 2.5 gives 40 and
  // bucket 32, and 3 gives 48 and bucket 48.
  const int a = RoundHalfEven(size * SaneScale(scale));
  if (a <= 20) return 16;
  if (a <= 28) return 24;
  if (a <= 40) return 32;
  return 48;
}

TIconCache::~TIconCache() { Clear(); }

const QImage* TIconCache::GetGlyph(int kind, int variant, int size) {
  if (kind < 0 || kind >= GlyphKindCount || variant < 0 || variant > 1) return nullptr;
  // The size is bucketed at scale 1, so callers pass pixels; only slots 0, 8, 16 and 32 of the
  // size dimension are ever filled.
  const int s = SizeBucket(size, 1.0);
  auto& entry = Glyphs_[kind][variant][s - MinSize];
  // A null result leaves the slot empty, so that kind is tried again on the next request. The
  // pointer returned stays valid until Clear or the cache's destruction.
  if (!entry) entry = CreateGlyph(kind, variant, s);
  return entry.get();
}

std::unique_ptr<QImage> TIconCache::CreateGlyph(int kind, int variant, int size) {
  const bool dark = variant == 1;
  // The box kinds start at value 0, so kind itself is the offset: 2 and 3 are expanded, the odd
  // ones hot.
  if (kind >= gkBoxCollapsed && kind <= gkBoxExpandedHot) return PaintBoxGlyph(size, kind >= 2, kind % 2 == 1, dark);
  if (kind >= gkChevronCollapsed && kind <= gkChevronExpandedHot) {
    const int k = kind - gkChevronCollapsed;
    // k is the offset within the chevron kinds; gkChevronExpandedHot gives 3, expanded and hot.
    return PaintChevronGlyph(size, k >= 2, k % 2 == 1, dark);
  }
  switch (kind) {
    case gkSortUp: return PaintSortTriangleGlyph(size, true, dark);
    case gkSortDown: return PaintSortTriangleGlyph(size, false, dark);
    case gkHeaderArrowLeft: return PaintHeaderArrowGlyph(size, true);
    case gkHeaderArrowRight: return PaintHeaderArrowGlyph(size, false);
    default: return nullptr;
  }
}

void TIconCache::Clear() {
  // Releasing every slot invalidates all pointers GetGlyph has returned.
  for (auto& byVariant : Glyphs_)
    for (auto& bySize : byVariant)
      for (auto& glyph : bySize) glyph.reset();
}

int TIconCache::FilledCount() const {
  int n = 0;
  for (const auto& byVariant : Glyphs_)
    for (const auto& bySize : byVariant)
      for (const auto& glyph : bySize) n += glyph ? 1 : 0;
  return n;
}

std::unique_ptr<QImage> PaintBoxGlyph(int s, bool expanded, bool hot, bool dark) {
  auto image = NewGlyphImage(s);
  const int half = s / 2;
  // Pen width and corner radius grow with the size but stay at least 1 and 2 pixels; at 16, w is
  // about 1.23 and radius about 2.46.
  const float w = std::max(static_cast<float>(s) / 13.0f, 1.0f);
  const float radius = std::max(static_cast<float>(s) / 6.5f, 2.0f);
  QRgb fill, border, sign;
  if (!dark) {
    fill = hot ? 0xFFFFFFFF : 0xFFF0F0F0;
    border = hot ? 0xFF0078D7 : 0xFFADADAD;
    sign = 0xFF000000;
  } else {
    fill = hot ? 0xFF3C3C3C : 0xFF2D2D2D;
    border = hot ? 0xFF0078D7 : 0xFF646464;
    sign = hot ? 0xFFFFFFFF : 0xFFC8C8C8;
  }
  TGlyphPainter p(*image);
  p.RoundRect(1, 1, s - 1, s - 1, radius, border, w, fill);
  // m insets the sign from the frame: at 16 the bar runs from 5 to 11 at y 8. The vertical bar is
  // added only when collapsed, turning the minus into a plus.
  const int m = s <= 16 ? 4 : (s <= 24 ? 6 : 8);
  p.Line(1 + m, half, s - 1 - m, half, w, sign);
  if (!expanded) p.Line(half, 1 + m, half, s - 1 - m, w, sign);
  return image;
}

std::unique_ptr<QImage> PaintChevronGlyph(int s, bool expanded, bool hot, bool dark) {
  auto image = NewGlyphImage(s);
  const int half = s / 2;
  const int m = s <= 24 ? 1 : 2;
  const QRgb color = hot ? 0xFF0078D7 : (dark ? 0xFFC8C8C8 : 0xFF404040);
  QPolygonF tri;
  // Expanded points down with its base along the top, collapsed points right; at 16 the collapsed
  // vertices are (2,2), (2,14) and (14,8).
  if (expanded)
    tri << QPointF(1 + m, 1 + m) << QPointF(s - 1 - m, 1 + m) << QPointF(half, s - 1 - m);
  else
    tri << QPointF(1 + m, 1 + m) << QPointF(1 + m, s - 1 - m) << QPointF(s - 1 - m, half);
  TGlyphPainter(*image).FillPolygon(tri, color);
  return image;
}

std::unique_ptr<QImage> PaintSortTriangleGlyph(int s, bool up, bool dark) {
  auto image = NewGlyphImage(s);
  const double c = s * 0.5;
  // Half-width s / 2.2 and half-height s / 3.5 around the centre, about 7.27 and 4.57 at 16, so
  // the triangle is wider than tall.
  const double hw = s / 2.2;
  const double hh = s / 3.5;
  QPolygonF tri;
  if (up)
    tri << QPointF(c, c - hh) << QPointF(c - hw, c + hh) << QPointF(c + hw, c + hh);
  else
    tri << QPointF(c, c + hh) << QPointF(c - hw, c - hh) << QPointF(c + hw, c - hh);
  TGlyphPainter(*image).FillPolygon(tri, dark ? 0xFFB4B4B4 : 0xFF808080);
  return image;
}

std::unique_ptr<QImage> PaintHeaderArrowGlyph(int s, bool left) {
  auto image = NewGlyphImage(s);
  const double radius = std::max(s / 6.0, 2.0);
  const double penW = std::max(s / 12.0, 1.5);
  // The arrow is a wide and 2a tall around the centre, its tip towards the named side.
  const double a = s / 3.5;
  const double c = s * 0.5;
  TGlyphPainter p(*image);
  p.RoundRect(2, 2, s - 2, s - 2, radius, 0xFF0078D7, penW, 0xDCF0F0F0);
  QPolygonF tri;
  if (left)
    tri << QPointF(c - a / 2, c) << QPointF(c + a / 2, c - a) << QPointF(c + a / 2, c + a);
  else
    tri << QPointF(c + a / 2, c) << QPointF(c - a / 2, c - a) << QPointF(c - a / 2, c + a);
  p.FillPolygon(tri, 0xFF0078D7);
  return image;
}

std::unique_ptr<QImage> PaintCheckGlyph(int s, bool dark, int shape, int mark, int state) {
  auto image = NewGlyphImage(s);
  // Any shape other than 1 or 2 yields the blank transparent image; check image index 0 gets this.
  if (shape != 1 && shape != 2) return image;
  struct Colors { QRgb Fill, Border, Mark; };
  static constexpr Colors Light[4] = {{0xFFFFFFFF, 0xFFC0C0C0, 0xFF2C2C2C}, {0xFFFFFFFF, 0xFFA0A0A0, 0xFF000000},
                                      {0xFFF0F0F0, 0xFF969696, 0xFF2C2C2C}, {0x80E0E0E0, 0x80C0C0C0, 0x80A0A0A0}};
  static constexpr Colors Dark[4] = {{0xFFDCDCDC, 0xFFA0A0A0, 0xFF2C2C2C}, {0xFFE6E6E6, 0xFFB4B4B4, 0xFF000000},
                                     {0xFFC8C8C8, 0xFFAAAAAA, 0xFF2C2C2C}, {0x80BEBEBE, 0x80969696, 0x80787878}};
  const int row = std::clamp(state, 0, 3);  // by value: clamp answers a reference to its arguments
  const Colors& c = dark ? Dark[row] : Light[row];
  const int half = s / 2;
  TGlyphPainter p(*image);
  if (shape == 1) {
    // A ring of radius s/2 - 1.5, with a dot of radius s/4 only for mark 1; mark 2 draws no dot on
    // a radio button.
    p.Ellipse(half, half, s * 0.5 - 1.5, c.Border, 1.0, c.Fill);
    if (mark == 1) p.FillEllipse(half, half, s * 0.25, c.Mark);
  } else {
    p.RoundRect(2, 2, s - 2, s - 2, std::max(s / 5.0, 2.0), c.Border, 1.0, c.Fill);
    if (mark == 1) {
      QPolygonF tick;
      // The tick's points scale with s: at 16 they are (4.8, 8.8), (7.2, 11.2) and (12.8, 4.8).
      tick << QPointF(0.3 * s, half + 0.05 * s) << QPointF(0.45 * s, half + 0.2 * s)
           << QPointF(0.8 * s, half - 0.2 * s);
      p.Polyline(tick, std::max(s / 9.0, 1.5), c.Mark);
    } else if (mark == 2) {
      // The dash ends are rounded to whole pixels: at 16 it runs from 3 to 13.
      p.Line(RoundHalfEven(0.2 * s), half, RoundHalfEven(0.8 * s), half, std::max(s / 10.0, 1.5), c.Mark);
    }
  }
  return image;
}

bool IsDarkColor(QColor windowColor) {
  // The weights sum to 1, so a grey of level g gives g / 255: level 127 counts as dark, 128 does
  // not.
  const double l = (0.2126 * windowColor.red() + 0.7152 * windowColor.green() + 0.0722 * windowColor.blue()) / 255.0;
  return l < 0.5;
}

bool IsDarkTheme() { return IsDarkColor(ColorToQColor(clWindow, QGuiApplication::palette())); }

}  // namespace lumivex
