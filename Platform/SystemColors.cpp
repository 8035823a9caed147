/*
 * Holds the light system-colour table and the atomic pointer to the table in force. The colour
 * entry maps each index to an application-palette role, the brush entry wraps that colour, and the
 * edge entry paints 3-D frames ring by ring with those colours. SystemColors reads the pointer
 * that SetSystemColors replaces, so any table put in force must outlive every reader.
 */
#include "Platform/SystemColors.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <atomic>

namespace echoplot {
namespace {

using namespace edge;

// The palette is read afresh at each call, so a palette change shows at the next paint; several
// indexes share one role, such as Desktop, Menu and MenuBar all giving Window.
QColor LightGetSysColor(int index) {
  // Without a GUI application there is no palette to ask.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return QColor(0, 0, 0);
  const QPalette p = QGuiApplication::palette();
  switch (index) {
    case syscolor::ScrollBar:
    case syscolor::BtnFace: return p.color(QPalette::Button);
    case syscolor::Desktop:
    case syscolor::InactiveCaption:
    case syscolor::Menu:
    case syscolor::ActiveBorder:
    case syscolor::InactiveBorder:
    case syscolor::GradientInactiveCaption:
    case syscolor::MenuBar: return p.color(QPalette::Window);
    case syscolor::ActiveCaption:
    case syscolor::Highlight:
    case syscolor::HotLight:
    case syscolor::GradientActiveCaption:
    case syscolor::MenuHilight: return p.color(QPalette::Highlight);
    case syscolor::Window: return p.color(QPalette::Base);
    case syscolor::WindowFrame:
    case syscolor::DkShadow3D: return p.color(QPalette::Shadow);
    case syscolor::MenuText:
    case syscolor::InactiveCaptionText: return p.color(QPalette::WindowText);
    case syscolor::WindowText: return p.color(QPalette::Text);
    case syscolor::CaptionText:
    case syscolor::HighlightText: return p.color(QPalette::HighlightedText);
    case syscolor::AppWorkspace: return p.color(QPalette::Mid);
    case syscolor::BtnShadow: return p.color(QPalette::Dark);
    case syscolor::GrayText: return p.color(QPalette::Disabled, QPalette::Text);
    case syscolor::BtnText: return p.color(QPalette::ButtonText);
    case syscolor::BtnHighlight: return p.color(QPalette::Light);
    case syscolor::Light3D: return p.color(QPalette::Midlight);
    case syscolor::InfoText: return p.color(QPalette::ToolTipText);
    case syscolor::InfoBk: return p.color(QPalette::ToolTipBase);
    // Negative indexes end here too.
    default: return QColor(0, 0, 0);  // 25, 31 and anything outside the table
  }
}

QBrush LightGetSysColorBrush(int index) { return QBrush(LightGetSysColor(index)); }

// One ring of a 3-D frame: the named sides in their colours, then those sides move in by one pixel.
// l, t, r, b: the rectangle with r and b just outside it.
void LightRing(QPainter& p, int& l, int& t, int& r, int& b, uint32_t flags, const QColor& topLeft,
               const QColor& bottomRight) {
  // Once the sides have met, nothing more is drawn or shrunk, so widths never go negative.
  if (r <= l || b <= t) return;
  // Top and left are drawn first; the right column then covers the top row's last pixel and the
  // bottom row covers the left column's last, so the bottom-right colour wins at those two
  // corners.
  if (flags & BF_LEFT) p.fillRect(QRect(l, t, 1, b - t), topLeft);
  if (flags & BF_TOP) p.fillRect(QRect(l, t, r - l, 1), topLeft);
  if (flags & BF_RIGHT) p.fillRect(QRect(r - 1, t, 1, b - t), bottomRight);
  if (flags & BF_BOTTOM) p.fillRect(QRect(l, b - 1, r - l, 1), bottomRight);
  if (flags & BF_LEFT) ++l;
  if (flags & BF_TOP) ++t;
  if (flags & BF_RIGHT) --r;
  if (flags & BF_BOTTOM) --b;
}

bool LightDrawEdge(QPainter& p, QRect& rect, uint32_t edgeKind, uint32_t flags) {
  if (rect.isEmpty()) return false;
  // Right and bottom are exclusive here, unlike QRect::right(): rect (2,3,10,5) gives l=2, t=3,
  // r=12, b=8.
  int l = rect.left(), t = rect.top(), r = rect.left() + rect.width(), b = rect.top() + rect.height();
  const QColor face = LightGetSysColor(syscolor::BtnFace);
  const QColor highlight = LightGetSysColor(syscolor::BtnHighlight);
  const QColor light = LightGetSysColor(syscolor::Light3D);
  const QColor shadow = LightGetSysColor(syscolor::BtnShadow);
  const QColor darkShadow = LightGetSysColor(syscolor::DkShadow3D);
  const bool soft = flags & BF_SOFT;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  // Flat ignores raised versus sunken: any outer bit draws a shadow ring, any inner bit a face
  // ring.
  if (flags & BF_FLAT) {
    if (edgeKind & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) LightRing(p, l, t, r, b, flags, shadow, shadow);
    if (edgeKind & (BDR_RAISEDINNER | BDR_SUNKENINNER)) LightRing(p, l, t, r, b, flags, face, face);
  } else {
    // The outer ring goes first so that the inner one lands inside it after LightRing shrinks the
    // sides; when both bits of a ring are set, raised wins.
    if (edgeKind & BDR_RAISEDOUTER)
      LightRing(p, l, t, r, b, flags, soft ? highlight : light, darkShadow);
    else if (edgeKind & BDR_SUNKENOUTER)
      LightRing(p, l, t, r, b, flags, soft ? darkShadow : shadow, highlight);
    if (edgeKind & BDR_RAISEDINNER)
      LightRing(p, l, t, r, b, flags, soft ? light : highlight, shadow);
    else if (edgeKind & BDR_SUNKENINNER)
      LightRing(p, l, t, r, b, flags, soft ? shadow : darkShadow, light);
  }
  // The fill covers only what the rings left inside.
  if ((flags & BF_MIDDLE) && r > l && b > t) p.fillRect(QRect(l, t, r - l, b - t), face);
  p.restore();
  // Rect (0,0,10,10) with EDGE_RAISED and BF_RECT goes through two rings and becomes (2,2,6,6).
  if (flags & BF_ADJUST) rect = QRect(l, t, r - l, b - t);
  return true;
}

const TSystemColorsTable kLightTable{&LightGetSysColor, &LightGetSysColorBrush, &LightDrawEdge};

// Release on store and acquire on load make a table built before SetSystemColors fully visible to
// the thread that reads it.
std::atomic<const TSystemColorsTable*> gTable{&kLightTable};

}  // namespace

const TSystemColorsTable& SystemColors() { return *gTable.load(std::memory_order_acquire); }

void SetSystemColors(const TSystemColorsTable& table) { gTable.store(&table, std::memory_order_release); }

// The light table whatever table is in force, for a caller that wants to compose or fall back to
// it.
const TSystemColorsTable& LightSystemColors() { return kLightTable; }

}  // namespace echoplot
