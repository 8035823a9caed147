// The owner-draw variant of the tree: cells have no text; an event draws each cell from the paint context.
#pragma once

#include <functional>

#include "Lumivex/Lumivex.Core.h"

namespace lumivex {

class TCustomLumivexDrawTree : public TBaseLumivexTree {
public:
  using TVTDrawCellEvent = TEvent<void(TBaseLumivexTree*, const TVTPaintContext&)>;
  using TVTMeasureCellWidthEvent = TEvent<void(TBaseLumivexTree*, QPainter*, PLumivexNode, TColumnIndex,
                                                      std::int32_t&)>;
  using TVTQueryContentMarginEvent = TEvent<void(TBaseLumivexTree*, PLumivexNode, TColumnIndex, QPoint&)>;

  using TBaseLumivexTree::TBaseLumivexTree;

  // Starts at 2 x TextMargin; OnMeasureCellWidth may change it.
  std::int32_t CellContentWidth(PLumivexNode node, TColumnIndex column, QPainter* canvas) override;
  // (0, 0) unless OnQueryContentMargin answers.
  QPoint CellContentMargin(PLumivexNode node, TColumnIndex column);
  void PaintCellContent(TVTPaintContext& ctx) override;

  TVTDrawCellEvent OnDrawCell;
  TVTMeasureCellWidthEvent OnMeasureCellWidth;
  TVTQueryContentMarginEvent OnQueryContentMargin;
};

}  // namespace lumivex
