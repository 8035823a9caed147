// Header painting helpers: the frame drawing of the platform's DrawEdge, the frames of the header styles, the
// header widget above the rows, and the auto-fit type of column fitting.
#pragma once

#include <cstdint>

#include <QPalette>
#include <QRect>
#include <QWidget>

class QPainter;

namespace lumivex {

class TBaseLumivexTree;

// Edges and flags of DrawEdge.
enum TEdgeFlag : std::uint32_t {
  BDR_RAISEDOUTER = 1, BDR_SUNKENOUTER = 2, BDR_RAISEDINNER = 4, BDR_SUNKENINNER = 8,
  BF_LEFT = 1, BF_TOP = 2, BF_RIGHT = 4, BF_BOTTOM = 8, BF_RECT = 15, BF_MIDDLE = 0x800, BF_SOFT = 0x1000,
  BF_ADJUST = 0x2000, BF_FLAT = 0x4000
};

// Draws a 3-D frame in the palette's button colours: for each border (outer, then inner) one line per side in
// flags, top/left and bottom/right in their own colours; BF_MIDDLE fills what is left with the button face.
void DrawEdge(QPainter& p, QRect r, std::uint32_t edge, std::uint32_t flags, const QPalette& palette);

struct THeaderFrames {
  std::uint32_t NormalEdge, NormalFlags, PressedEdge, PressedFlags, HotEdge, HotFlags;
};

// The strip above the viewport where the header is painted.
class THeaderWidget : public QWidget {
public:
  explicit THeaderWidget(TBaseLumivexTree* tree);

protected:
  void paintEvent(QPaintEvent* event) override;
  // Mouse input goes to the header's message handling (Lumivex.HeaderMouse.cpp).
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;  // tool-tip requests go to the tree

private:
  TBaseLumivexTree* Tree_;
};

}  // namespace lumivex
