/*
 * Answers the owner-draw tree's cell questions from its three events: content width starts at
 * twice the text margin, the content margin at (0, 0), and a cell is painted only when OnDrawCell
 * is assigned.
 */
#include "Lumivex/Lumivex.DrawTree.h"

namespace lumivex {

std::int32_t TCustomLumivexDrawTree::CellContentWidth(PLumivexNode node, TColumnIndex column, QPainter* canvas) {
  std::int32_t width = 2 * TextMargin();
  if (OnMeasureCellWidth) OnMeasureCellWidth(this, canvas, node, column, width);
  return width;
}

QPoint TCustomLumivexDrawTree::CellContentMargin(PLumivexNode node, TColumnIndex column) {
  QPoint margin(0, 0);
  if (OnQueryContentMargin) OnQueryContentMargin(this, node, column, margin);
  return margin;
}

void TCustomLumivexDrawTree::PaintCellContent(TVTPaintContext& ctx) {
  if (OnDrawCell) OnDrawCell(this, ctx);
}

}  // namespace lumivex
