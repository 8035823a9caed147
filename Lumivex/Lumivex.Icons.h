// Vector glyphs of the tree-grid control (expand buttons, sort triangles, the header drop indicator, check
// images), painted once per (kind, variant, size bucket) into transparent 32-bit images and kept in a cache.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <QColor>
#include <QImage>

namespace lumivex {

enum TGlyphKind : std::uint8_t {
  gkBoxCollapsed, gkBoxCollapsedHot, gkBoxExpanded, gkBoxExpandedHot,
  gkChevronCollapsed, gkChevronCollapsedHot, gkChevronExpanded, gkChevronExpandedHot,
  gkSortUp, gkSortDown, gkHeaderArrowLeft, gkHeaderArrowRight
};
inline constexpr int GlyphKindCount = 12;

// A drawing scale that is not a number or not positive counts as 1.
double SaneScale(double scale);

// The glyph size (16, 24, 32 or 48) for a logical size at a scale; rounding is to nearest, ties to even.
int SizeBucket(int size, double scale);

// Glyph bitmaps by kind, variant (0 light, 1 dark) and size 16..48; only the four bucket sizes are filled.
class TIconCache {
public:
  TIconCache() = default;
  virtual ~TIconCache();
  TIconCache(const TIconCache&) = delete;
  TIconCache& operator=(const TIconCache&) = delete;

  // The glyph of the bucket of size; owned by the cache, nullptr when the kind has no painter.
  const QImage* GetGlyph(int kind, int variant, int size);
  static std::unique_ptr<QImage> CreateGlyph(int kind, int variant, int size);
  void Clear();
  int FilledCount() const;

private:
  static constexpr int MinSize = 16;
  static constexpr int MaxSize = 48;
  std::array<std::array<std::array<std::unique_ptr<QImage>, MaxSize - MinSize + 1>, 2>, GlyphKindCount> Glyphs_;
};

// Glyph painters; each returns a new transparent size x size image.
std::unique_ptr<QImage> PaintBoxGlyph(int size, bool expanded, bool hot, bool dark);
std::unique_ptr<QImage> PaintChevronGlyph(int size, bool expanded, bool hot, bool dark);
std::unique_ptr<QImage> PaintSortTriangleGlyph(int size, bool up, bool dark);
std::unique_ptr<QImage> PaintHeaderArrowGlyph(int size, bool left);
// shape: 0 none, 1 radio button, 2 check box; mark: 0 unchecked, 1 checked, 2 mixed;
// state: 0 normal, 1 hot, 2 pressed, 3 disabled.
std::unique_ptr<QImage> PaintCheckGlyph(int size, bool dark, int shape, int mark, int state);

// Whether a window colour asks for the dark glyphs: relative luminance below 0.5.
bool IsDarkColor(QColor windowColor);
// The same test on the application's window colour.
bool IsDarkTheme();

}  // namespace lumivex
