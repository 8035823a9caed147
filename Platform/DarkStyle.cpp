/*
 * A Qt proxy style over Fusion that paints a set of widget parts itself in dark colours and hands
 * everything else to Fusion. drawPrimitive, drawControl and drawComplexControl each switch on the
 * element; a case either draws with the local helpers and returns, or breaks to the QProxyStyle
 * call at the end. Some cases paint a background themselves and then pass Fusion a modified copy
 * of the option so it adds only text, handles or the rest. Check boxes and radio buttons go from
 * state flags to a theme state number, then to a glyph prefix, then to a resource image sized by
 * GlyphSizeFor. Colours come from the dark system colours via Pal, mostly as shades of Base, plus
 * the fixed colours below.
 */
#include "Platform/DarkStyle.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <algorithm>
#include <cmath>

#include "Platform/DarkMode.h"
#include "Platform/SystemColors.h"

namespace echoplot {
namespace {

// Fixed colours used where no system colour is read: menu and menu bar background, separators, the
// check of checked menu items and the submenu arrow.
const QColor kMenuBackground(45, 45, 45);
const QColor kMenuSeparator(112, 112, 112);
const QColor kMenuCheckOutline(45, 45, 45);
const QColor kMenuCheckFill(81, 81, 81);
const QColor kMenuCheckMark(212, 212, 212);
const QColor kMenuSubmenuArrow(111, 111, 111);
// Outer and inner outline of each spin button half.
const QColor kSpinOuter(38, 38, 38);
const QColor kSpinInner(92, 92, 92);

// Base, the button face, is the colour most shades in this file are lightened or darkened from.
QColor Pal(int index) { return DarkGetSysColor(index); }
QColor Base() { return Pal(syscolor::BtnFace); }

// An outline one pixel wide along the inside of `r` with rounded corners of `corner` by `corner`
// pixels, filled with `fill` unless it is invalid.
void RoundRect(QPainter* p, const QRect& r, int corner, const QColor& outline, const QColor& fill) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing, true);
  p->setPen(QPen(outline, 1));
  p->setBrush(fill.isValid() ? QBrush(fill) : Qt::NoBrush);
  // Moving the edges in by half a pixel puts the 1-pixel pen on pixel centres inside r, so the
  // antialiased line stays one pixel wide; the radius is half of `corner`, e.g. 10 gives 5.
  p->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), corner / 2.0, corner / 2.0);
  p->restore();
}

// Both ends are inclusive; nothing is drawn when the range is reversed.
void VLine(QPainter* p, int x, int top, int bottom, const QColor& c) {
  if (bottom >= top) p->fillRect(QRect(QPoint(x, top), QPoint(x, bottom)), c);
}
void HLine(QPainter* p, int y, int left, int right, const QColor& c) {
  if (right >= left) p->fillRect(QRect(QPoint(left, y), QPoint(right, y)), c);
}

// Centres the image in r at the largest glyph size that fits r; a missing resource draws nothing.
// E.g. r 22 by 18 gives size 16 and left = r.left() + 11 - 8.
void DrawGlyph(QPainter* p, const QRect& r, const QString& prefix, bool disabled) {
  const int size = GlyphSizeFor(r.size());
  const QImage glyph = LoadDarkGlyph(prefix, size, disabled);
  if (glyph.isNull()) return;
  const int left = r.left() + r.width() / 2 - glyph.width() / 2;
  const int top = r.top() + r.height() / 2 - glyph.height() / 2;
  p->drawImage(QPoint(left, top), glyph);
}

// Check box states 1-8 have pictures; the partly checked states 9-12 answer false and are left to Fusion.
bool DrawDarkCheckBox(QPainter* p, const QRect& r, int state) {
  const QString prefix = CheckBoxGlyphPrefix(state);
  if (prefix.isEmpty()) return false;
  // States 4 and 8 are the disabled unchecked and disabled checked states, which get the grey
  // image.
  DrawGlyph(p, r, prefix, state == 4 || state == 8);
  return true;
}

void DrawDarkRadioButton(QPainter* p, const QRect& r, int state) {
  const QString prefix = RadioGlyphPrefix(state);
  // A state without a picture draws nothing here, and drawPrimitive still returns without calling
  // Fusion.
  if (!prefix.isEmpty()) DrawGlyph(p, r, prefix, state == 4 || state == 8);
}

// No fill, so the group's contents painted under the frame stay visible.
void DrawDarkGroupBox(QPainter* p, const QRect& r) { RoundRect(p, r, 10, Pal(syscolor::BtnHighlight), QColor()); }

// The arrow of a spin button half: lines parallel to the base, each 2 pixels shorter, base to tip.
void DrawUpDownArrow(QPainter* p, const QRect& r, Qt::ArrowType direction, const QColor& color) {
  const bool upOrDown = direction == Qt::UpArrow || direction == Qt::DownArrow;
  const TArrowSize s = UpDownArrowSize(r.width(), r.height(), upOrDown);
  const int boxW = upOrDown ? s.Base : s.Depth;
  const int boxH = upOrDown ? s.Depth : s.Base;
  const int left = r.left() + (r.width() - boxW) / 2;
  const int top = r.top() + (r.height() - boxH) / 2;
  // Row i is inset by i on each side, so with base 5 and depth 3 the rows are 5, 3 and 1 pixels.
  // Row 0 is the base: at the bottom of the box for up, the top for down, the right column for
  // left, the left column for right. The loop stops once a row would have no pixels.
  for (int i = 0; i < s.Depth; ++i) {
    const int len = s.Base - 2 * i;
    if (len <= 0) break;
    switch (direction) {
      case Qt::UpArrow: HLine(p, top + boxH - 1 - i, left + i, left + i + len - 1, color); break;
      case Qt::DownArrow: HLine(p, top + i, left + i, left + i + len - 1, color); break;
      case Qt::LeftArrow: VLine(p, left + boxW - 1 - i, top + i, top + i + len - 1, color); break;
      default: VLine(p, left + i, top + i, top + i + len - 1, color); break;
    }
  }
}

// One tab of a bar along the top edge.
void DrawDarkTab(QPainter* p, const QStyleOptionTab* tab) {
  // A hot tab is filled with a larger lightening amount than a normal one, and a selected tab with
  // its own amount.
  const QColor outline = LightenColor(Base(), 160);
  const bool selected = tab->state & QStyle::State_Selected;
  const bool hot = (tab->state & QStyle::State_MouseOver) && (tab->state & QStyle::State_Enabled);
  const bool leftEdge =
      tab->position == QStyleOptionTab::Beginning || tab->position == QStyleOptionTab::OnlyOneTab;
  QRect fill = tab->rect;
  QColor fillColor = LightenColor(Base(), hot ? 200 : 117);
  // A selected tab's fill stops one pixel inside the left, top and right edges and two above the
  // bottom, and its side lines stop one pixel above the bottom.
  if (selected) {
    fill.setBottom(fill.bottom() - 1);
    fill.adjust(1, 1, -1, -1);
    fillColor = LightenColor(Base(), 176);
  }
  p->fillRect(fill, fillColor);
  const QRect r = tab->rect;
  const int bottom = selected ? r.bottom() - 1 : r.bottom();
  // Only the first or only tab draws a full-height left line; other unselected tabs show their
  // left neighbour's right line there. The bottom edge never gets a line.
  if (leftEdge) VLine(p, r.left(), r.top(), r.bottom(), outline);
  else if (selected) VLine(p, r.left(), r.top(), r.bottom() - 1, outline);
  VLine(p, r.right(), r.top(), bottom, outline);
  HLine(p, r.top(), r.left(), r.right(), outline);
}

// A section of a header view: a vertical gradient with light and dark lines.
void DrawDarkHeaderSection(QPainter* p, const QRect& r, bool hot) {
  // The gradient's top is 8 above its bottom amount, and hot sections use higher amounts. The
  // right edge gets two lines, a darker outer and a lighter inner one.
  const int pct = hot ? 166 : 116;
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, LightenColor(Base(), pct + 8));
  g.setColorAt(1, LightenColor(Base(), pct));
  p->fillRect(r, g);
  VLine(p, r.right(), r.top(), r.bottom(), LightenColor(Base(), 104));
  VLine(p, r.right() - 1, r.top(), r.bottom(), LightenColor(Base(), 158));
  HLine(p, r.top(), r.left(), r.right(), LightenColor(Base(), 164));
  HLine(p, r.bottom(), r.left(), r.right(), DarkenColor(Base(), 140));
}

// A tool button's panel: hot lighter, pressed darker, checked with a light inner fill, and a double
// rounded outline in every state but normal and disabled.
void DrawDarkToolButton(QPainter* p, const QStyleOption* o) {
  const bool enabled = o->state & QStyle::State_Enabled;
  const bool pressed = o->state & QStyle::State_Sunken;
  const bool checked = o->state & QStyle::State_On;
  const bool hot = enabled && (o->state & QStyle::State_MouseOver);
  QColor fill = Base();
  // Pressed wins over hot when both are set.
  if (pressed) fill = DarkenColor(Base(), 116);
  else if (hot) fill = LightenColor(Base(), 116);
  p->fillRect(o->rect, fill);
  // When outlines follow, they are filled with this checked colour too, so it also covers the
  // panel inside the rounded outline.
  if (checked) {
    fill = LightenColor(Base(), 146);
    p->fillRect(o->rect.adjusted(2, 2, -2, -2), fill);
  }
  // A disabled button gets no outline even when checked or pressed: a darker outer and a lighter
  // inner rounded outline otherwise.
  if (enabled && (hot || pressed || checked)) {
    RoundRect(p, o->rect, 6, DarkenColor(Base(), 140), fill);
    RoundRect(p, o->rect.adjusted(1, 1, -1, -1), 6, LightenColor(Base(), 140), fill);
  }
}

// The check of a checked menu item: a rounded background and a tick (a dot for exclusive items).
void DrawMenuCheck(QPainter* p, const QRect& box, bool exclusive) {
  // The background sits one pixel inside the box.
  RoundRect(p, box.adjusted(1, 1, -1, -1), 6, kMenuCheckOutline, kMenuCheckFill);
  p->save();
  p->setRenderHint(QPainter::Antialiasing, true);
  const QRectF b(box);
  if (exclusive) {
    p->setPen(Qt::NoPen);
    p->setBrush(kMenuCheckMark);
    p->drawEllipse(b.center(), b.width() / 6.0, b.height() / 6.0);
  } else {
    // The pen is a ninth of the box width, at least 1.5; a 20-pixel box gives about 2.2.
    QPen pen(kMenuCheckMark, std::max(1.5, b.width() / 9.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p->setPen(pen);
    const double x = b.left(), y = b.top(), w = b.width(), h = b.height();
    // The tick's points as fractions of the box: for a 20-pixel box at the origin, (5.6, 10.4),
    // (8.6, 13.4) and (14.4, 7).
    const QPointF tick[] = {{x + 0.28 * w, y + 0.52 * h}, {x + 0.43 * w, y + 0.67 * h}, {x + 0.72 * w, y + 0.35 * h}};
    p->drawPolyline(tick, 3);
  }
  p->restore();
}

void DrawChevronRight(QPainter* p, const QRect& r, const QColor& color) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing, true);
  QPen pen(color, 1.5);
  p->setPen(pen);
  const QPointF c = QRectF(r).center();
  // s is a quarter of the shorter side; a 16 by 16 rect gives a chevron 4 wide and 8 high, apex
  // half of s right of centre.
  const double s = std::min(r.width(), r.height()) / 4.0;
  const QPointF arrow[] = {{c.x() - s / 2, c.y() - s}, {c.x() + s / 2, c.y()}, {c.x() - s / 2, c.y() + s}};
  p->drawPolyline(arrow, 3);
  p->restore();
}

}  // namespace

// Partly checked overrides checked, and disabled beats pressed, which beats hot. E.g. checked, hot
// and enabled give 5 + 1 = 6; checked and disabled give 8.
int CheckBoxThemeState(bool checked, bool partly, bool hot, bool pressed, bool enabled) {
  const int first = partly ? 9 : checked ? 5 : 1;
  if (!enabled) return first + 3;
  if (pressed) return first + 2;
  if (hot) return first + 1;
  return first;
}

int RadioThemeState(bool checked, bool hot, bool pressed, bool enabled) {
  // With `partly` false the result is only ever 1 to 8.
  return CheckBoxThemeState(checked, false, hot, pressed, enabled);
}

QString CheckBoxGlyphPrefix(int state) {
  switch (state) {
    // Pressed states 3 and 7 take the opposite picture; 9 to 12 and any other number get an empty
    // prefix.
    case 3: case 5: case 6: case 8: return QStringLiteral("CHECK_ON_");
    case 1: case 2: case 4: case 7: return QStringLiteral("CHECK_OFF_");
    default: return QString();
  }
}

QString RadioGlyphPrefix(int state) {
  // Unlike check boxes, a pressed radio button keeps its own picture: 3 gives RADIO_OFF_.
  if (state >= 5 && state <= 8) return QStringLiteral("RADIO_ON_");
  if (state >= 1 && state <= 4) return QStringLiteral("RADIO_OFF_");
  return QString();
}

int GlyphSizeFor(const QSize& box) {
  // Tries 32, 28, 24, 20 and 16; a 22 by 30 box gives 20.
  for (int size = 32; size >= 16; size -= 4)
    if (size <= box.width() && size <= box.height()) return size;
  return 16;
}

QImage LoadDarkGlyph(const QString& prefix, int size, bool disabled) {
  // E.g. prefix CHECK_ON_ and size 20 give the resource path :/darkmode/CHECK_ON_20.
  QImage image(QStringLiteral(":/darkmode/%1%2").arg(prefix).arg(size));
  if (image.isNull()) return image;
  // Non-premultiplied ARGB32 makes each scan line an array of QRgb, which the loop below relies
  // on, and lets the colour be replaced while alpha stays as it is.
  image = image.convertToFormat(QImage::Format_ARGB32);
  if (disabled) {
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = line[x];
        // The weights add up to 1, so white stays 255.
        const int grey = static_cast<int>(std::lround(0.2125 * qRed(c) + 0.7154 * qGreen(c) + 0.0721 * qBlue(c)));
        line[x] = qRgba(grey, grey, grey, qAlpha(c));
      }
    }
  }
  return image;
}

TArrowSize UpDownArrowSize(int width, int height, bool upOrDown) {
  // E.g. width 14, height 10, up: base 7 and depth 5; 8 / 2 = 4 is not above 5, so depth becomes 4
  // and base stays 7.
  const int w = width / 2, h = height / 2;
  int base = upOrDown ? w : h;
  int depth = upOrDown ? h : w;
  // When the depth is too small for the base, the base is cut to the widest row the depth allows;
  // otherwise the depth is set to what the base needs. Either way base = 2 * depth - 1, so the
  // rows end in one pixel. Width 20, height 6, up: base 10, depth 3, 5.5 > 3, so base becomes 5.
  if ((base + 1) / 2.0 > depth) {
    base = 2 * depth - 1;
  } else {
    // Base 6 gives 3.5, rounded to 4, so base becomes 7; base 4 gives 2.5, rounded to 2, so base
    // becomes 3 before the minimums.
    depth = static_cast<int>(std::nearbyint((base + 1) / 2.0));  // halves to even
    base = 2 * depth - 1;
  }
  // The smallest arrow is 5 by 3, even when the half is smaller.
  if (depth < 4) depth = 3;
  if (base < 6) base = 5;
  return {base, depth};
}

// QProxyStyle takes ownership of the Fusion style it is given; every call not overridden here goes
// to it.
TDarkStyle::TDarkStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
  setObjectName(QStringLiteral("echoplotDarkStyle"));
}

// What applications get when they ask this style for its standard palette.
QPalette TDarkStyle::standardPalette() const { return DarkQPalette(); }

int TDarkStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  const int value = QProxyStyle::pixelMetric(metric, option, widget);
  switch (metric) {
    // Room for the smallest glyph picture.
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    // Larger Fusion values pass unchanged, so a glyph may then be drawn at 20 or more.
    case PM_ExclusiveIndicatorHeight: return std::max(value, 16);
    default: return value;
  }
}

QSize TDarkStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                   const QWidget* widget) const {
  // Fusion's size only ever grows here, never shrinks.
  QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
  // The grip's six squares need 24 by 20 pixels.
  if (type == CT_SizeGrip) s = s.expandedTo(QSize(24, 20));
  return s;
}

void TDarkStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* o, QPainter* p,
                               const QWidget* widget) const {
  const bool enabled = o->state & State_Enabled;
  switch (element) {
    case PE_IndicatorCheckBox: {
      // Inside a menu, Fusion draws the indicator instead.
      if (qobject_cast<const QMenu*>(widget) != nullptr) break;
      // State_NoChange is Qt's partly checked flag.
      const int state = CheckBoxThemeState(o->state & State_On, o->state & State_NoChange,
                                           o->state & State_MouseOver, o->state & State_Sunken, enabled);
      // Partly checked boxes have no picture: Fusion draws them, in the dark palette.
      if (!DrawDarkCheckBox(p, o->rect, state)) break;
      return;
    }
    case PE_IndicatorRadioButton: {
      if (qobject_cast<const QMenu*>(widget) != nullptr) break;
      const int state = RadioThemeState(o->state & State_On, o->state & State_MouseOver, o->state & State_Sunken, enabled);
      DrawDarkRadioButton(p, o->rect, state);
      return;
    }
    case PE_FrameGroupBox:
      DrawDarkGroupBox(p, o->rect);
      return;
    // drawRect with a 1-pixel pen reaches one pixel past the right and bottom, hence the rect
    // shrunk by one there.
    case PE_FrameTabWidget:
      p->fillRect(o->rect, Base());
      p->save();
      p->setPen(LightenColor(Base(), 160));
      p->setBrush(Qt::NoBrush);
      p->drawRect(o->rect.adjusted(0, 0, -1, -1));
      p->restore();
      return;
    case PE_PanelButtonTool:
      DrawDarkToolButton(p, o);
      return;
    // Panel and frame both get the plain background, so menus show no separate frame line.
    case PE_PanelMenu:
    case PE_FrameMenu:
      p->fillRect(o->rect, kMenuBackground);
      return;
    // Only submenu arrows inside menus get the chevron; elsewhere Fusion draws the arrow.
    case PE_IndicatorArrowRight:
      if (qobject_cast<const QMenu*>(widget) != nullptr) {
        DrawChevronRight(p, o->rect, kMenuSubmenuArrow);
        return;
      }
      break;
    default: break;
  }
  QProxyStyle::drawPrimitive(element, o, p, widget);
}

void TDarkStyle::drawControl(ControlElement element, const QStyleOption* o, QPainter* p,
                             const QWidget* widget) const {
  switch (element) {
    case CE_TabBarTabShape:
      // Only tabs along the top edge are drawn here; other shapes go to Fusion.
      if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(o);
          tab != nullptr && (tab->shape == QTabBar::RoundedNorth || tab->shape == QTabBar::TriangularNorth)) {
        DrawDarkTab(p, tab);
        return;
      }
      break;
    case CE_HeaderSection:
      DrawDarkHeaderSection(p, o->rect, (o->state & State_MouseOver) && (o->state & State_Enabled));
      return;
    case CE_ProgressBarGroove:
      p->fillRect(o->rect, Base());
      p->save();
      p->setPen(Pal(syscolor::BtnShadow));
      p->setBrush(Qt::NoBrush);
      p->drawRect(o->rect.adjusted(0, 0, -1, -1));
      p->restore();
      return;
    case CE_SizeGrip: {
      const QColor c = Pal(syscolor::GrayText);
      // One past the right and bottom edges. Column i holds i squares of 4 by 4 at a 6-pixel
      // pitch, so the squares form a staircase rising toward the right, the last ending 2 pixels
      // inside the edge.
      const int right = o->rect.left() + o->rect.width();
      const int bottom = o->rect.top() + o->rect.height();
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= i; ++j) p->fillRect(QRect(right - 24 + 6 * i, bottom - 6 * j, 4, 4), c);
      return;
    }
    case CE_ShapedFrame:
      // A framed scroll area: the whole border band in the button highlight with a shadow outline.
      if (const auto* area = qobject_cast<const QScrollArea*>(widget);
          area != nullptr && area->frameShape() != QFrame::NoFrame && area->frameWidth() > 0) {
        const int band = area->frameWidth();
        const QRect r = o->rect;
        p->save();
        // Clipping to the ring between r and r shrunk by the frame width keeps the fill off the
        // viewport; a frame width of 2 leaves a 2-pixel ring.
        p->setClipRegion(QRegion(r).subtracted(QRegion(r.adjusted(band, band, -band, -band))));
        p->fillRect(r, Pal(syscolor::BtnHighlight));
        p->setPen(Pal(syscolor::BtnShadow));
        p->setBrush(Qt::NoBrush);
        p->drawRect(r.adjusted(0, 0, -1, -1));
        p->restore();
        return;
      }
      break;
    case CE_MenuBarEmptyArea:
      p->fillRect(o->rect, kMenuBackground);
      return;
    case CE_MenuBarItem:
      if (const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(o)) {
        const bool hot = (mi->state & State_Selected) && (mi->state & State_Enabled);
        p->fillRect(mi->rect, hot ? Pal(syscolor::MenuHilight) : kMenuBackground);
        QStyleOptionMenuItem copy(*mi);
        copy.state &= ~(State_Selected | State_Sunken);
        // Text colours for enabled and disabled items, so Fusion's text shows on the menu
        // background.
        copy.palette.setColor(QPalette::ButtonText, Pal(syscolor::MenuText));
        copy.palette.setColor(QPalette::Disabled, QPalette::ButtonText, Pal(syscolor::GrayText));
        // Fusion paints only the text of an item that is neither selected nor pressed.
        QProxyStyle::drawControl(element, &copy, p, widget);
        return;
      }
      break;
    case CE_MenuItem:
      // Combo box lists are drawn as menu items too; they keep Fusion's look in their own colours.
      if (const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(o);
          mi != nullptr && qobject_cast<const QMenu*>(widget) != nullptr) {
        // A separator is one line across the middle of its row.
        if (mi->menuItemType == QStyleOptionMenuItem::Separator) {
          p->fillRect(mi->rect, kMenuBackground);
          HLine(p, mi->rect.top() + mi->rect.height() / 2, mi->rect.left(), mi->rect.right(), kMenuSeparator);
          return;
        }
        const bool enabled = mi->state & State_Enabled;
        const bool hot = (mi->state & State_Selected) && enabled;
        p->fillRect(mi->rect, hot ? Pal(syscolor::MenuHilight) : kMenuBackground);
        QStyleOptionMenuItem copy(*mi);
        // Without clearing selection, Fusion would paint its own highlight over the one just
        // drawn.
        copy.state &= ~State_Selected;
        const bool checked = mi->checkType != QStyleOptionMenuItem::NotCheckable && mi->checked;
        // The own check is drawn only for items without an icon. Its side is at least 20, or
        // maxIconWidth when larger, but no more than the row height; a 24-pixel row with
        // maxIconWidth 16 gives 20, placed 2 from the top.
        if (checked && mi->icon.isNull()) {
          const int side = std::min(mi->rect.height(), std::max(mi->maxIconWidth, 20));
          const QRect box(mi->rect.left() + 2, mi->rect.top() + (mi->rect.height() - side) / 2, side, side);
          DrawMenuCheck(p, box, mi->checkType == QStyleOptionMenuItem::Exclusive);
          // Marking the copy as not checkable keeps Fusion from drawing a second check.
          copy.checked = false;
          copy.checkType = QStyleOptionMenuItem::NotCheckable;
        }
        // Menu text colours are set for all three roles in every colour group, so the text takes
        // menu colours whichever of these roles is read.
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
          copy.palette.setColor(QPalette::Active, role, Pal(syscolor::MenuText));
          copy.palette.setColor(QPalette::Inactive, role, Pal(syscolor::MenuText));
          copy.palette.setColor(QPalette::Disabled, role, Pal(syscolor::GrayText));
        }
        QProxyStyle::drawControl(element, &copy, p, widget);
        return;
      }
      break;
    default: break;
  }
  QProxyStyle::drawControl(element, o, p, widget);
}

void TDarkStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* o, QPainter* p,
                                    const QWidget* widget) const {
  if (control == CC_SpinBox) {
    if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(o);
        spin != nullptr && (spin->subControls & (SC_SpinBoxUp | SC_SpinBoxDown)) &&
        spin->buttonSymbols != QAbstractSpinBox::NoButtons) {
      // Fusion draws the box without its buttons; the buttons are then painted over their area
      // here.
      QStyleOptionSpinBox rest(*spin);
      rest.subControls &= ~(SC_SpinBoxUp | SC_SpinBoxDown);
      QProxyStyle::drawComplexControl(control, &rest, p, widget);
      const QRect up = subControlRect(control, spin, SC_SpinBoxUp, widget);
      const QRect down = subControlRect(control, spin, SC_SpinBoxDown, widget);
      p->fillRect(up.united(down), Base());
      const QColor arrow = (spin->state & State_Enabled) ? Pal(syscolor::BtnText) : Pal(syscolor::GrayText);
      const Qt::ArrowType dirs[2] = {Qt::UpArrow, Qt::DownArrow};
      const QRect halves[2] = {up, down};
      for (int i = 0; i < 2; ++i) {
        // An empty half gets no outline or arrow.
        if (halves[i].isEmpty()) continue;
        RoundRect(p, halves[i], 4, kSpinOuter, Base());
        const QRect inner = halves[i].adjusted(1, 1, -1, -1);
        RoundRect(p, inner, 4, kSpinInner, QColor());
        DrawUpDownArrow(p, inner, dirs[i], arrow);
      }
      return;
    }
  }
  if (control == CC_Slider) {
    if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(o);
        slider != nullptr && (slider->subControls & SC_SliderGroove)) {
      // The groove is painted first so that Fusion's handle and ticks, drawn after without its own
      // groove, lie on top.
      const QRect groove = subControlRect(control, slider, SC_SliderGroove, widget);
      RoundRect(p, groove, 6, Pal(syscolor::BtnShadow), Base());
      QStyleOptionSlider rest(*slider);
      rest.subControls &= ~SC_SliderGroove;
      QProxyStyle::drawComplexControl(control, &rest, p, widget);
      return;
    }
  }
  // All other complex controls, and spin boxes and sliders whose cases do not apply, are Fusion's.
  QProxyStyle::drawComplexControl(control, o, p, widget);
}

}  // namespace echoplot
