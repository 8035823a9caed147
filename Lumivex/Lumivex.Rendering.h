// The glyph renderer of a tree: places the cached vector glyphs (expand buttons, sort triangles, the header drop
// indicator) in rectangles on a painter, and draws the drop mark between rows.
#pragma once

#include <memory>

#include <QColor>
#include <QRect>
#include <QSize>

#include "Lumivex/Lumivex.Icons.h"

class QPainter;

namespace lumivex {

enum TVTButtonStyle : std::uint8_t;

class TTreeRenderer {
public:
  TTreeRenderer(TVTButtonStyle buttonStyle, double scale, QSize buttonSize);
  virtual ~TTreeRenderer();
  TTreeRenderer(const TTreeRenderer&) = delete;
  TTreeRenderer& operator=(const TTreeRenderer&) = delete;

  void DrawNodeButton(QPainter& canvas, QRect r, bool expanded, bool hot);
  void DrawSortGlyph(QPainter& canvas, QRect r, bool descending);
  void DrawHeaderGlyph(QPainter& canvas, QRect r, bool atLeft);
  void DrawDropMark(QPainter& canvas, QRect r, QColor color, bool above);

  TVTButtonStyle ButtonStyle;
  QSize ButtonSize;
  double Scale() const { return Scale_; }
  void SetScale(double value) { Scale_ = SaneScale(value); }
  TIconCache* IconCache() const { return IconCache_.get(); }
  bool Dark = false;

private:
  double Scale_ = 1.0;
  std::unique_ptr<TIconCache> IconCache_;
};

}  // namespace lumivex
