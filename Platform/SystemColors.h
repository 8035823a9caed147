#pragma once
// System colours and edge drawing: the one place where the program's own painting (and, through a hook
// of its own, the tree-grid control) asks for the colour of a system element by its index, for a brush
// of it, and for a 3-D frame. The table in force starts as the light one, which answers from the
// application palette at each call; dark mode replaces it once with its own (Platform/DarkMode.h).
//
// Indexes and edge bits keep the values that the settings and the control's own code use, so that a
// colour stored as "system colour n" means the same thing everywhere.
#include <QBrush>
#include <QColor>
#include <QRect>
#include <cstdint>

class QPainter;

namespace echoplot {

// System colour indexes (0..31 are served; a larger index is black).
namespace syscolor {
inline constexpr int ScrollBar = 0;
inline constexpr int Desktop = 1;
inline constexpr int ActiveCaption = 2;
inline constexpr int InactiveCaption = 3;
inline constexpr int Menu = 4;
inline constexpr int Window = 5;
inline constexpr int WindowFrame = 6;
inline constexpr int MenuText = 7;
inline constexpr int WindowText = 8;
inline constexpr int CaptionText = 9;
inline constexpr int ActiveBorder = 10;
inline constexpr int InactiveBorder = 11;
inline constexpr int AppWorkspace = 12;
inline constexpr int Highlight = 13;
inline constexpr int HighlightText = 14;
inline constexpr int BtnFace = 15;
inline constexpr int BtnShadow = 16;
inline constexpr int GrayText = 17;
inline constexpr int BtnText = 18;
inline constexpr int InactiveCaptionText = 19;
inline constexpr int BtnHighlight = 20;
inline constexpr int DkShadow3D = 21;
inline constexpr int Light3D = 22;
inline constexpr int InfoText = 23;
inline constexpr int InfoBk = 24;
inline constexpr int HotLight = 26;
inline constexpr int GradientActiveCaption = 27;
inline constexpr int GradientInactiveCaption = 28;
inline constexpr int MenuHilight = 29;
inline constexpr int MenuBar = 30;
inline constexpr int Count = 32;
}  // namespace syscolor

// Edge kinds and border flags of DrawEdge.
namespace edge {
inline constexpr uint32_t BDR_RAISEDOUTER = 0x1;
inline constexpr uint32_t BDR_SUNKENOUTER = 0x2;
inline constexpr uint32_t BDR_RAISEDINNER = 0x4;
inline constexpr uint32_t BDR_SUNKENINNER = 0x8;
inline constexpr uint32_t EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr uint32_t EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
inline constexpr uint32_t BF_LEFT = 0x1;
inline constexpr uint32_t BF_TOP = 0x2;
inline constexpr uint32_t BF_RIGHT = 0x4;
inline constexpr uint32_t BF_BOTTOM = 0x8;
inline constexpr uint32_t BF_RECT = 0xF;
inline constexpr uint32_t BF_MIDDLE = 0x800;
inline constexpr uint32_t BF_SOFT = 0x1000;
inline constexpr uint32_t BF_ADJUST = 0x2000;
inline constexpr uint32_t BF_FLAT = 0x4000;
}  // namespace edge

// The function table. Every entry is set; the user-interface thread calls them while it paints.
struct TSystemColorsTable {
  // The colour of a system element; black for an index outside 0..31.
  QColor (*GetSysColor)(int index);
  // A solid brush of that colour.
  QBrush (*GetSysColorBrush)(int index);
  // Draws the rings that `edgeKind` asks for on the sides that `flags` names. The rectangle is a
  // Qt rectangle (right() and bottom() are the last pixels inside); with BF_ADJUST it receives what is
  // left inside the rings. False (nothing drawn) for an empty rectangle.
  bool (*DrawEdge)(QPainter& painter, QRect& rect, uint32_t edgeKind, uint32_t flags);
};

// The table in force; the light one until dark mode is applied.
const TSystemColorsTable& SystemColors();
// Puts `table` in force (it must live until the process ends).
void SetSystemColors(const TSystemColorsTable& table);
// The light table: colours from the application palette at the moment of the call (black without a
// GUI application, which has no palette).
const TSystemColorsTable& LightSystemColors();

// Shorthands for the table in force.
inline QColor SysColor(int index) { return SystemColors().GetSysColor(index); }
inline QBrush SysColorBrush(int index) { return SystemColors().GetSysColorBrush(index); }
inline bool DrawSysEdge(QPainter& painter, QRect& rect, uint32_t edgeKind, uint32_t flags) {
  return SystemColors().DrawEdge(painter, rect, edgeKind, flags);
}

}  // namespace echoplot
