#pragma once
// The status-dot and pause images: SVG documents compiled into the program (":/images/..."), each
// loaded once on first use and shared by every view until the program ends. Callers never free them.
#include <QRectF>

class QPainter;
class QSvgRenderer;

namespace echoplot {

// The dot of a host status: 1 green, 2 yellow, 3 red, 0 and any other value grey.
QSvgRenderer& GetStatusDot(int status);
// The blue dot (fifth dot colour of the status image list).
QSvgRenderer& GetBlueDot();
// The pause symbol of paused hosts.
QSvgRenderer& GetPauseIcon();

// Draws the document stretched into (x, y, w, h), centred both ways with its aspect ratio kept.
void DrawSVG(QPainter& painter, QSvgRenderer& document, double x, double y, double w, double h);

}  // namespace echoplot
