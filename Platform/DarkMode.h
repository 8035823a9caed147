#pragma once
// Dark mode for the whole process: the 32-colour dark palette and the system colours, brushes and edge
// drawing served from it, the application palette, a dark style over Fusion (Platform/DarkStyle.h) and
// the dark title-bar hint of the window system. The main window creates one TDarkMode at start-up and
// calls Apply when DarkModeRequested says so. Once applied, dark mode stays on until the process ends:
// nothing is undone, not even when the object is freed.
#include <QBrush>
#include <QColor>
#include <QObject>
#include <QPalette>
#include <QRect>
#include <array>
#include <cstdint>

class QPainter;
class QWidget;

namespace echoplot {

class TOSUtil;

class TDarkMode : public QObject {
  Q_OBJECT

 public:
  // Finds out whether this process can have dark mode (see DarkModeAvailable); applies nothing.
  explicit TDarkMode(QObject* owner = nullptr);

  // Turns dark mode on for the process. Does nothing when dark mode is not available or this object
  // has applied it already; the process-wide steps run only once, whichever object asks first.
  // Call it before the windows are built: widgets that set palettes of their own keep them.
  void Apply();

  bool Applied = false;
};

// Whether dark mode can be turned on here: a widget application exists and the Fusion style, which the
// dark style draws over, is available. Known once a TDarkMode has been constructed; false before.
bool DarkModeAvailable();

// The activation rule of the setting DARK_MODE: 1 dark; 2 dark when the desktop prefers a dark colour
// scheme (only then is the system asked); 0 and any other value light.
bool DarkModeRequested(int darkModeSetting, TOSUtil& osUtil);

// The dark palette by system colour index (Platform/SystemColors.h). Filled when Apply starts; 27 and 28
// are the light table's values at that moment, 25 stays black.
const std::array<QColor, 32>& DarkPalette();
// Fills DarkPalette (Apply does it; tests call it to look at the values without applying).
void FillDarkPalette();

// Dark system colours: DarkPalette()[index] for 0..31, black for any other index.
QColor DarkGetSysColor(int index);
// A solid brush of DarkGetSysColor(index); the 32 palette brushes are made on first request and shared.
QBrush DarkGetSysColorBrush(int index);
// A 3-D frame in the dark colours: the outer ring (highlight BtnHighlight, shadow BtnShadow; raised is
// light at left and top) and the inner ring by the same rule. The rectangle shrinks by one pixel after
// each ring position whether or not a ring was drawn there, so BF_ADJUST always leaves 2 pixels less on
// every side. False and nothing drawn for an empty rectangle.
bool DarkDrawEdge(QPainter& painter, QRect& rect, uint32_t edgeKind, uint32_t flags);

// The HSV value of `color` scaled up (Lighten) or down (Darken) by `percent` / 100; percent <= 0 keeps
// the colour, percent below 100 does the other change by 10000 / percent (integer division).
QColor LightenColor(const QColor& color, int percent);
QColor DarkenColor(const QColor& color, int percent);

// The application palette of dark mode, built from DarkPalette.
QPalette DarkQPalette();

// Asks the window system for a dark title bar on a top-level widget that has one (not frameless, not a
// popup, tool tip or splash screen). On X11 this is the property _GTK_THEME_VARIANT = "dark". Failures
// are ignored: that window keeps a light title bar.
void SetDarkTitleBar(QWidget* window);
// Whether SetDarkTitleBar would ask anything for this widget.
bool WantsDarkTitleBar(const QWidget* window);

}  // namespace echoplot
