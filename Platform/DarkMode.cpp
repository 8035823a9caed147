#include "Platform/DarkMode.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyleFactory>
#include <QWidget>
#include <cmath>
#include <optional>

#include "Platform/DarkStyle.h"
#include "Platform/OSUtil.h"
#include "Platform/SystemColors.h"

// The glyph pictures live in a static library, whose resource object the linker would drop unless
// something refers to it; this reference keeps it.
static void InitDarkModeResources() { Q_INIT_RESOURCE(darkmode); }

namespace echoplot {
namespace {

using namespace edge;

// Process-wide; user-interface thread only.
bool gAvailable = false;  // known after the first TDarkMode
bool gInstalled = false;  // the process-wide steps of Apply have run
std::array<QColor, 32> gPalette;
std::array<std::optional<QBrush>, 32> DarkBrushes;  // made on first request, kept until process end

// R, G, B by system colour index; 25 is black, 27 and 28 come from the light table.
constexpr int kDarkRgb[32][3] = {
    {53, 53, 53},   {53, 53, 53},    {42, 130, 218},  {53, 53, 53},   {42, 42, 42},    {42, 42, 42},
    {20, 20, 20},   {255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {53, 53, 53},   {53, 53, 53},
    {53, 53, 53},   {42, 130, 218},  {255, 255, 255}, {53, 53, 53},    {35, 35, 35},    {160, 160, 160},
    {255, 255, 255}, {255, 255, 255}, {66, 66, 66},   {20, 20, 20},    {40, 40, 40},    {53, 53, 53},
    {255, 255, 255}, {0, 0, 0},      {66, 66, 66},    {0, 0, 0},       {0, 0, 0},       {42, 130, 218},
    {42, 42, 42},   {53, 53, 53}};

// The sides that `flags` names, one pixel wide, on the inclusive rectangle l..r, t..b.
void DarkRing(QPainter& p, int l, int t, int r, int b, uint32_t flags, const QColor& topLeft,
              const QColor& bottomRight) {
  if (flags & BF_LEFT) p.fillRect(QRect(QPoint(l, t), QPoint(l, b)), topLeft);
  if (flags & BF_TOP) p.fillRect(QRect(QPoint(l, t), QPoint(r, t)), topLeft);
  if (flags & BF_RIGHT) p.fillRect(QRect(QPoint(r, t), QPoint(r, b)), bottomRight);
  if (flags & BF_BOTTOM) p.fillRect(QRect(QPoint(l, b), QPoint(r, b)), bottomRight);
}

const TSystemColorsTable kDarkTable{&DarkGetSysColor, &DarkGetSysColorBrush, &DarkDrawEdge};

// Gives every top-level window the dark title-bar hint when it is shown.
class TDarkWindowFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (w->isWindow()) SetDarkTitleBar(w);
    }
    return false;
  }
};

// HSV value times `factor`, back to RGB with each channel rounded and capped at 255.
QColor ScaleValue(const QColor& color, double factor) {
  const QColor hsv = color.toHsv();
  const double v = hsv.valueF() * factor;
  const double h = hsv.hsvHueF() < 0 ? 0.0 : hsv.hsvHueF();
  const double s = hsv.hsvSaturationF();
  // HSV to RGB with the value not yet capped, so that a channel above 255 is capped by itself.
  const double c = v * s;
  const double hh = h * 6.0;
  const double x = c * (1.0 - std::fabs(std::fmod(hh, 2.0) - 1.0));
  double r = 0, g = 0, b = 0;
  if (hh < 1) { r = c; g = x; }
  else if (hh < 2) { r = x; g = c; }
  else if (hh < 3) { g = c; b = x; }
  else if (hh < 4) { g = x; b = c; }
  else if (hh < 5) { r = x; b = c; }
  else { r = c; b = x; }
  const double m = v - c;
  auto channel = [](double f) { return static_cast<int>(std::min(255.0, std::round(f * 255.0))); };
  return QColor(channel(r + m), channel(g + m), channel(b + m));
}

}  // namespace

TDarkMode::TDarkMode(QObject* owner) : QObject(owner) {
  InitDarkModeResources();
  gAvailable = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
               QStyleFactory::keys().contains(QStringLiteral("Fusion"), Qt::CaseInsensitive);
}

void TDarkMode::Apply() {
  if (!DarkModeAvailable() || Applied) return;
  if (!gInstalled) {
    FillDarkPalette();
    SetSystemColors(kDarkTable);
    // The application owns the style from here on; setStyle resets the palette, so it comes second.
    QApplication::setStyle(new TDarkStyle());
    QApplication::setPalette(DarkQPalette());
    qApp->installEventFilter(new TDarkWindowFilter(qApp));
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) SetDarkTitleBar(w);
    gInstalled = true;
  }
  Applied = true;
}

bool DarkModeAvailable() { return gAvailable; }

bool DarkModeRequested(int darkModeSetting, TOSUtil& osUtil) {
  if (darkModeSetting == 1) return true;
  if (darkModeSetting == 2) return osUtil.IsSystemDarkTheme();
  return false;
}

const std::array<QColor, 32>& DarkPalette() { return gPalette; }

void FillDarkPalette() {
  const TSystemColorsTable& light = LightSystemColors();
  for (int i = 0; i < 32; ++i) gPalette[i] = QColor(kDarkRgb[i][0], kDarkRgb[i][1], kDarkRgb[i][2]);
  gPalette[syscolor::GradientActiveCaption] = light.GetSysColor(syscolor::GradientActiveCaption);
  gPalette[syscolor::GradientInactiveCaption] = light.GetSysColor(syscolor::GradientInactiveCaption);
  // Brushes asked for earlier would show the old values.
  for (std::optional<QBrush>& brush : DarkBrushes) brush.reset();
}

QColor DarkGetSysColor(int index) {
  if (index < 0 || index >= 32) return QColor(0, 0, 0);
  return gPalette[index];
}

QBrush DarkGetSysColorBrush(int index) {
  if (index < 0 || index >= 32) return QBrush(QColor(0, 0, 0));
  std::optional<QBrush>& slot = DarkBrushes[index];
  if (!slot) slot.emplace(gPalette[index]);
  return *slot;
}

bool DarkDrawEdge(QPainter& p, QRect& rect, uint32_t edgeKind, uint32_t flags) {
  if (rect.isEmpty()) return false;
  // Inclusive corners: the rectangle with right and bottom reduced by one.
  int l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
  const QColor highlight = DarkGetSysColor(syscolor::BtnHighlight);
  const QColor shadow = DarkGetSysColor(syscolor::BtnShadow);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  if (edgeKind & BDR_RAISEDOUTER)
    DarkRing(p, l, t, r, b, flags, highlight, shadow);
  else if (edgeKind & BDR_SUNKENOUTER)
    DarkRing(p, l, t, r, b, flags, shadow, highlight);
  ++l, ++t, --r, --b;
  if (edgeKind & BDR_RAISEDINNER)
    DarkRing(p, l, t, r, b, flags, highlight, shadow);
  else if (edgeKind & BDR_SUNKENINNER)
    DarkRing(p, l, t, r, b, flags, shadow, highlight);
  ++l, ++t, --r, --b;
  p.restore();
  if (flags & BF_ADJUST) rect = QRect(QPoint(l, t), QPoint(r, b));
  return true;
}

QColor LightenColor(const QColor& color, int percent) {
  if (percent <= 0) return color;
  if (percent < 100) return DarkenColor(color, 10000 / percent);
  return ScaleValue(color, percent / 100.0);
}

QColor DarkenColor(const QColor& color, int percent) {
  if (percent <= 0) return color;
  if (percent < 100) return LightenColor(color, 10000 / percent);
  return ScaleValue(color, 100.0 / percent);
}

QPalette DarkQPalette() {
  const auto& c = gPalette;
  QPalette p;
  p.setColor(QPalette::Window, c[syscolor::BtnFace]);
  p.setColor(QPalette::WindowText, c[syscolor::BtnText]);
  p.setColor(QPalette::Base, c[syscolor::Window]);
  p.setColor(QPalette::AlternateBase, c[syscolor::BtnFace]);
  p.setColor(QPalette::Text, c[syscolor::WindowText]);
  p.setColor(QPalette::Button, c[syscolor::BtnFace]);
  p.setColor(QPalette::ButtonText, c[syscolor::BtnText]);
  p.setColor(QPalette::BrightText, c[syscolor::HighlightText]);
  p.setColor(QPalette::Light, c[syscolor::BtnHighlight]);
  p.setColor(QPalette::Midlight, c[syscolor::Light3D]);
  p.setColor(QPalette::Mid, c[syscolor::BtnShadow]);
  p.setColor(QPalette::Dark, c[syscolor::BtnShadow]);
  p.setColor(QPalette::Shadow, c[syscolor::DkShadow3D]);
  p.setColor(QPalette::Highlight, c[syscolor::Highlight]);
  p.setColor(QPalette::HighlightedText, c[syscolor::HighlightText]);
  p.setColor(QPalette::Link, c[syscolor::Highlight]);
  p.setColor(QPalette::LinkVisited, c[syscolor::Highlight]);
  // Tool tips keep a light look: dark text on white.
  p.setColor(QPalette::ToolTipBase, c[syscolor::InfoBk]);
  p.setColor(QPalette::ToolTipText, c[syscolor::InfoText]);
  p.setColor(QPalette::PlaceholderText, c[syscolor::GrayText]);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, c[syscolor::GrayText]);
  p.setColor(QPalette::Disabled, QPalette::Highlight, c[syscolor::BtnShadow]);
  return p;
}

bool WantsDarkTitleBar(const QWidget* window) {
  if (window == nullptr || !window->isWindow()) return false;
  const Qt::WindowFlags f = window->windowFlags();
  if (f.testFlag(Qt::FramelessWindowHint)) return false;
  const Qt::WindowType type = window->windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool;
}

}  // namespace echoplot
