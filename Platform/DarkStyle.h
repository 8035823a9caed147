#pragma once
// The dark style: Fusion with the dark palette, and dark drawing of its own for check boxes and radio
// buttons (PNG glyphs), group boxes, tabs, menus, scroll-area frames, spin buttons, tool buttons, header
// sections, progress and slider grooves and the size grip. Everything else is Fusion's, in the dark
// palette.
#include <QImage>
#include <QProxyStyle>
#include <QString>

namespace echoplot {

class TDarkStyle : public QProxyStyle {
  Q_OBJECT

 public:
  TDarkStyle();

  QPalette standardPalette() const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
};

// Theme state numbers of the glyphs. Check box: 1-4 unchecked, 5-8 checked, 9-12 partly checked, each as
// normal, hot, pressed, disabled. Radio button: 1-4 off, 5-8 on, in the same order.
int CheckBoxThemeState(bool checked, bool partly, bool hot, bool pressed, bool enabled);
int RadioThemeState(bool checked, bool hot, bool pressed, bool enabled);
// The picture prefix for a state: "CHECK_ON_" / "CHECK_OFF_", "RADIO_ON_" / "RADIO_OFF_"; empty when the
// state has no picture. A pressed check box shows what releasing it will give.
QString CheckBoxGlyphPrefix(int themeState);
QString RadioGlyphPrefix(int themeState);
// The largest glyph size of 16, 20, 24, 28 and 32 that fits both sides of `box`; 16 when none fits.
int GlyphSizeFor(const QSize& box);
// The picture `prefix` + size from the resources, 32-bit ARGB; grey (0.2125 R + 0.7154 G + 0.0721 B,
// rounded, alpha kept) when `disabled`. A null image when the resource is missing.
QImage LoadDarkGlyph(const QString& prefix, int size, bool disabled);

// The filled arrow of a spin button half of `width` by `height` pixels (the half shrunk by one): its base
// (the side across) and its depth. Up and down arrows take the base from width / 2 and the depth from
// height / 2; left and right arrows the other way round.
struct TArrowSize {
  int Base;
  int Depth;
};
TArrowSize UpDownArrowSize(int width, int height, bool upOrDown);

}  // namespace echoplot
