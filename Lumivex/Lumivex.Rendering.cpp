/*
 * Draws tree glyphs onto a QPainter. Expand buttons, sort arrows and header drop arrows are looked
 * up in the renderer's own TIconCache by kind, a light or dark variant and a size bucket derived
 * from the scale. When the cache returns no glyph, nothing is drawn. The drop mark is a filled
 * polygon, and the painter's pen, brush and antialiasing are put back afterwards.
 */
#include "Lumivex/Lumivex.Rendering.h"

#include <QPainter>
#include <QPolygon>

#include "Lumivex/Lumivex.Core.h"

namespace lumivex {

TTreeRenderer::TTreeRenderer(TVTButtonStyle buttonStyle, double scale, QSize buttonSize)
    : ButtonStyle(buttonStyle), ButtonSize(buttonSize), Scale_(SaneScale(scale)),
      IconCache_(std::make_unique<TIconCache>()) {}

TTreeRenderer::~TTreeRenderer() = default;

void TTreeRenderer::DrawNodeButton(QPainter& canvas, QRect r, bool expanded, bool hot) {
  // Expanded is bit 1 and hot is bit 0. For example, a collapsed cold button is 0 and an expanded
  // hot one is 3. The triangle style moves these to 4 through 7.
  int kind = 2 * (expanded ? 1 : 0) + (hot ? 1 : 0);
  if (ButtonStyle == bsTriangle) kind += 4;
  const QImage* glyph = IconCache_->GetGlyph(kind, Dark ? 1 : 0, SizeBucket(ButtonSize.width(), Scale_));
  if (!glyph) return;
  canvas.save();
  canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // The glyph is stretched to fill r, so smooth scaling is switched on; save and restore undo that
  // hint.
  canvas.drawImage(QRectF(r), *glyph);
  canvas.restore();
}

void TTreeRenderer::DrawSortGlyph(QPainter& canvas, QRect r, bool descending) {
  const QImage* glyph = IconCache_->GetGlyph(descending ? gkSortDown : gkSortUp, Dark ? 1 : 0, SizeBucket(11, Scale_));
  if (!glyph) return;
  // Integer division truncating toward zero, as C++ does: the glyph may overhang a smaller rectangle.
  const int x = r.left() + (r.width() - glyph->width()) / 2;
  const int y = r.top() + (r.height() - glyph->height()) / 2;
  canvas.drawImage(QPoint(x, y), *glyph);
}

void TTreeRenderer::DrawHeaderGlyph(QPainter& canvas, QRect r, bool atLeft) {
  // The header drop indicator has one (light) variant.
  const QImage* glyph = IconCache_->GetGlyph(atLeft ? gkHeaderArrowLeft : gkHeaderArrowRight, 0, SizeBucket(24, Scale_));
  if (!glyph) return;
  // For example, with left 10, width 100 and a 16-wide glyph, the right-hand arrow lands at x =
  // 92, 2 px inside the edge.
  const int x = atLeft ? r.left() + 2 : r.left() + r.width() - glyph->width() - 2;
  const int y = r.top() + (r.height() - glyph->height()) / 2;
  canvas.drawImage(QPoint(x, y), *glyph);
}

void TTreeRenderer::DrawDropMark(QPainter& canvas, QRect r, QColor color, bool above) {
  const int l = r.left(), t = r.top(), rt = r.left() + r.width(), b = r.top() + r.height();
  QPolygon shape;
  // The above mark hangs from the top edge, with its end tips 6 px deep. The below mark mirrors it
  // upward from the bottom edge, 8 px deep.
  if (above)
    shape << QPoint(l + 2, t) << QPoint(rt - 2, t) << QPoint(rt - 2, t + 6) << QPoint(rt - 6, t + 2)
          << QPoint(l + 6, t + 2) << QPoint(l + 2, t + 6);
  else
    shape << QPoint(l + 2, b - 1) << QPoint(rt - 2, b - 1) << QPoint(rt - 2, b - 8) << QPoint(rt - 7, b - 3)
          << QPoint(l + 7, b - 3) << QPoint(l + 2, b - 8);
  const QPen pen = canvas.pen();
  const QBrush brush = canvas.brush();
  const bool aa = canvas.testRenderHint(QPainter::Antialiasing);
  canvas.setRenderHint(QPainter::Antialiasing, false);
  // With no pen, only the brush fills the shape, so no outline widens it.
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(color);
  canvas.drawPolygon(shape);
  canvas.setBrush(brush);
  canvas.setPen(pen);
  canvas.setRenderHint(QPainter::Antialiasing, aa);
}

}  // namespace lumivex
