// Types shared by the row painter, the string tree and the header painter.
#pragma once

#include <cstdint>
#include <vector>

#include <QPoint>
#include <QRect>

#include "Lumivex/Lumivex.Types.h"

class QImage;
class QPainter;

namespace lumivex {

class TLumivexTreeColumn;
class TCustomImageList;

enum TVTInternalPaintOption : std::uint8_t {
  ipColumnColor, ipFocusRect, ipSelection, ipDropMark, ipGridLines, ipMainColumnOnly, ipSelectedOnly
};
using TVTInternalPaintOptions = TSet<TVTInternalPaintOption>;
inline constexpr std::uint64_t DefaultPaintRowsBits = 31;  // bits 0 to 4

enum TVTImageKind : std::uint8_t { ikNormal, ikSelected, ikState, ikOverlay };
enum TVTCellPaintMode : std::uint8_t { cpmPaint, cpmGetContentMargin };
enum TItemEraseAction : std::uint8_t { eaColor, eaDefault, eaNone };
enum TVSTTextType : std::uint8_t { ttNormal, ttStatic };
enum TDropMode : std::uint8_t { dmNowhere, dmAbove, dmOnNode, dmBelow };
enum TVTDropMarkMode : std::uint8_t { dmmNone, dmmLeft, dmmRight };

enum TVTImageInfoIndex : std::uint8_t { imgNormal, imgState, imgCheck, imgOverlay };

struct TVTImageSlot {
  std::int32_t Index = -1;
  std::int32_t XPos = 0;  // buffer coordinates
  std::int32_t YPos = 0;
  bool Ghosted = false;
  TCustomImageList* Images = nullptr;
};

struct TVTPaintContext {
  QImage* Buffer = nullptr;
  QPainter* Canvas = nullptr;  // draws on Buffer
  TVTInternalPaintOptions PaintOptions;
  PLumivexNode Node = nullptr;
  TColumnIndex Column = NoColumn;
  TColumnPosition Position = 0;
  QRect CellRect;     // buffer coordinates
  QRect ContentRect;  // what is left of the cell for images and text
  std::int32_t NodeWidth = 0;
  TAlignment Alignment = taLeftJustify;
  TBiDiMode BidiMode = bdLeftToRight;
  QPoint BrushOrigin;
  TVTImageSlot ImageSlots[4];
};

enum TVTLineType : std::uint8_t {
  ltNone, ltBottomRight, ltTopDown, ltTopDownRight, ltRight, ltTopRight, ltLeft, ltLeftBottom
};
using TLineImage = std::vector<TVTLineType>;

// Column fitting: measure the rows in view always, never, or by the column option coLumivexResize.
enum TLumivexAutoFitType : std::uint8_t { lvaAllColumns, lvaNoColumn, lvaUseColumnOption };

// Header painting.
enum THeaderPaintElement : std::uint8_t { hpeBackground, hpeDropMark, hpeHeaderGlyph, hpeSortGlyph, hpeText };
using THeaderPaintElements = TSet<THeaderPaintElement>;

struct THeaderPaintInfo {
  QPainter* Canvas = nullptr;
  TLumivexTreeColumn* PaintColumn = nullptr;
  QRect CellRect;
  QRect TextRect;
  bool IsHot = false;
  bool IsPressed = false;
  bool EnabledState = false;
  bool WithGlyph = false;
  bool WithSortGlyph = false;
  bool RightBorder = false;
  TVTDropMarkMode DropMarkMode = dmmNone;
  QPoint GlyphPoint;
  QPoint SortGlyphPoint;
};

// Rectangles in the left, top, right, bottom form used by the painting code: right and bottom are exclusive.
inline QRect RectLTRB(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }
inline int RightOf(const QRect& r) { return r.x() + r.width(); }
inline int BottomOf(const QRect& r) { return r.y() + r.height(); }
inline void SetRight(QRect& r, int right) { r.setWidth(right - r.x()); }
inline void SetBottom(QRect& r, int bottom) { r.setHeight(bottom - r.y()); }
inline bool IsEmptyLTRB(const QRect& r) { return r.width() <= 0 || r.height() <= 0; }

}  // namespace lumivex
