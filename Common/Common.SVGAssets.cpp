/*
 * Serves the program's SVG icons from one set of renderers, created on first use by a
 * function-local static, and draws any of them fitted into a rectangle.
 */
#include "Common/Common.SVGAssets.h"

#include <QPainter>
#include <QSvgRenderer>

namespace echoplot {

namespace {

// The five documents, loaded together on first use and freed when the program ends.
struct TDocuments {
  QSvgRenderer Green{QStringLiteral(":/images/DOT_GREEN")};
  QSvgRenderer Yellow{QStringLiteral(":/images/DOT_YELLOW")};
  QSvgRenderer Red{QStringLiteral(":/images/DOT_RED")};
  QSvgRenderer Grey{QStringLiteral(":/images/DOT_GREY")};
  QSvgRenderer Blue{QStringLiteral(":/images/DOT_BLUE")};
  QSvgRenderer Pause{QStringLiteral(":/images/MEDIA_PAUSE")};
};

TDocuments& Documents() {
  static TDocuments documents;
  return documents;
}

}  // namespace

QSvgRenderer& GetStatusDot(int status) {
  TDocuments& d = Documents();
  // Status 1, 2 and 3 give green, yellow and red; any other value, such as 0, gives grey.
  switch (status) {
    case 1: return d.Green;
    case 2: return d.Yellow;
    case 3: return d.Red;
    default: return d.Grey;
  }
}

QSvgRenderer& GetBlueDot() { return Documents().Blue; }

QSvgRenderer& GetPauseIcon() { return Documents().Pause; }

void DrawSVG(QPainter& painter, QSvgRenderer& document, double x, double y, double w, double h) {
  const QSizeF size = document.viewBoxF().size();
  if (w <= 0 || h <= 0 || size.width() <= 0 || size.height() <= 0) return;
  // The smaller scale keeps the aspect ratio and the picture is centred: a 16×16 view box in a
  // 40×20 rectangle scales by 1.25 to 20×20 and is drawn 10 units in from the left.
  const double scale = std::min(w / size.width(), h / size.height());
  const double dw = size.width() * scale, dh = size.height() * scale;
  document.render(&painter, QRectF(x + (w - dw) / 2, y + (h - dh) / 2, dw, dh));
}

}  // namespace echoplot
