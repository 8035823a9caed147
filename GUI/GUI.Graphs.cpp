#include "GUI/GUI.Graphs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace echoplot {

namespace {

// Pixel-centred coordinates: pixel (x, y) is the square from (x, y) to (x + 1, y + 1).
constexpr double kCentre = 0.5;

QFont PixelFont(int pixels) {
  QFont font;
  font.setPixelSize(std::max(1, pixels));
  return font;
}

QPen DottedPen(const QColor& color) {
  QPen pen(color, 1);
  pen.setDashPattern({1, 1});  // one line width on, one off
  pen.setCapStyle(Qt::FlatCap);
  return pen;
}

// Draws part of an image in bands of at most 64 rows. The raster engine hands a blend of 96 or more rows to
// its thread pool and waits for it: for an image of a few hundred thousand pixels the wake-ups cost more
// than the blend, and they make the paint time swing with the load. The pixels are the same.
void DrawImageInBands(QPainter& painter, const QPoint& at, const QImage& image, const QRect& source) {
  constexpr int kBand = 64;
  for (int y = 0; y < source.height(); y += kBand) {
    const int rows = std::min(kBand, source.height() - y);
    painter.drawImage(at + QPoint(0, y), image, QRect(source.left(), source.top() + y, source.width(), rows));
  }
}

// Writes the area under a line (points in x order) into an image's pixel columns first..last, from the
// line down to `base` (exclusive) and not above `top`; (originX, originY) is the image's top-left pixel.
void FillColumns(uchar* bits, qsizetype stride, int originX, int originY, const QPolygonF& points, int first,
                 int last, int top, int base, QRgb pixel) {
  qsizetype segment = 1;
  for (int x = first; x <= last; ++x) {
    const double cx = x + 0.5;  // the column's centre
    while (segment < points.size() - 1 && points[segment].x() < cx) ++segment;
    const QPointF& a = points[segment - 1];
    const QPointF& b = points[segment];
    const double f = b.x() > a.x() ? std::clamp((cx - a.x()) / (b.x() - a.x()), 0.0, 1.0) : 1.0;
    const int columnTop = std::max(top, static_cast<int>(std::lround(a.y() + f * (b.y() - a.y()))));
    for (int y = columnTop; y < base; ++y)
      reinterpret_cast<QRgb*>(bits + (y - originY) * stride)[x - originX] = pixel;
  }
}

// Fills the area between a line (points in x order) and baseY. The area is written into an image one
// pixel column at a time and drawn with one call: the raster engine's cost per call dwarfs its cost per
// pixel, and a polygon under a jagged line of hundreds of points is slower still. At fill alphas of 40
// to 60 an anti-aliased upper edge could not be told apart.
void FillUnder(QPainter& painter, const QPolygonF& points, double baseY, const QColor& color) {
  if (points.size() < 2) return;
  const int base = static_cast<int>(std::lround(baseY));
  const int first = static_cast<int>(std::ceil(points.front().x() - 0.5));
  const int last = static_cast<int>(std::floor(points.back().x() - 0.5));
  if (last < first) return;
  double highest = baseY;
  for (const QPointF& p : points) highest = std::min(highest, p.y());
  const int top = static_cast<int>(std::lround(highest));
  const int width = last - first + 1, height = base - top;
  if (height <= 0) return;
  thread_local QImage buffer;
  if (buffer.width() < width || buffer.height() < height)
    buffer = QImage(std::max(width, buffer.width()), std::max(height, buffer.height()),
                    QImage::Format_ARGB32_Premultiplied);
  // Raw rows: scanLine() checks for sharing on every call, which cost more than the writes themselves.
  uchar* const bits = buffer.bits();
  const qsizetype stride = buffer.bytesPerLine();
  for (int y = 0; y < height; ++y) std::fill_n(reinterpret_cast<QRgb*>(bits + y * stride), width, QRgb(0));
  FillColumns(bits, stride, first, top, points, first, last, top, base, qPremultiply(color.rgba()));
  DrawImageInBands(painter, QPoint(first, top), buffer, QRect(0, 0, width, height));
}

void DrawLine(QPainter& painter, const QPolygonF& points, const QColor& color, double width);

// (x * a + y * b) / 255 for each of the four 8-bit channels, rounded, with a + b = 255: two channels at a
// time in the 16-bit halves of a word, without a division per channel (the per-pixel cost of the line).
inline QRgb Interpolate255(QRgb x, uint32_t a, QRgb y, uint32_t b) {
  uint32_t low = (x & 0xff00ffu) * a + (y & 0xff00ffu) * b;
  low = ((low + ((low >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
  uint32_t high = ((x >> 8) & 0xff00ffu) * a + ((y >> 8) & 0xff00ffu) * b;
  high = (high + ((high >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
  return high | low;
}

// Draws a series' fill (optional) and its line in one image and one call. Qt's raster engine strokes a
// wide anti-aliased line segment by segment at a high fixed cost per segment (nine tenths of a tile's
// paint went there); here each pixel near the line is covered by its distance from the nearest segment,
// which gives the same band (width `width`, the same coverage across straight runs) with round instead
// of square joins. Points must be in x order. With `spans` (one per point), each point's column also gets
// a vertical stroke from its Top to its Bottom. Falls back to the painter's own drawing when the image
// would be scaled or when the points are not in x order.
void DrawSeries(QPainter& painter, const QPolygonF& points, double baseY, const QColor* fill, const QColor& line,
                double width, const TLatencySegment* spans = nullptr) {
  if (points.size() < 2) return;
  if (spans != nullptr && (spans->Top.size() != static_cast<size_t>(points.size()) ||
                           spans->Bottom.size() != static_cast<size_t>(points.size())))
    spans = nullptr;
  bool ordered = true;
  double highest = points.front().y(), lowest = points.front().y();
  for (qsizetype i = 1; i < points.size(); ++i) {
    ordered = ordered && points[i].x() >= points[i - 1].x();
    highest = std::min(highest, points[i].y());
    lowest = std::max(lowest, points[i].y());
  }
  if (spans != nullptr) {
    highest = std::min(highest, *std::min_element(spans->Top.begin(), spans->Top.end()));
    lowest = std::max(lowest, *std::max_element(spans->Bottom.begin(), spans->Bottom.end()));
  }
  if (!ordered || width <= 0 || !PaintsDevicePixels(painter)) {
    if (fill != nullptr) FillUnder(painter, points, baseY, *fill);
    if (spans != nullptr) {
      std::vector<QLineF> strokes;
      for (qsizetype i = 0; i < points.size(); ++i)
        if (spans->Bottom[static_cast<size_t>(i)] > spans->Top[static_cast<size_t>(i)])
          strokes.emplace_back(points[i].x(), spans->Top[static_cast<size_t>(i)], points[i].x(),
                               spans->Bottom[static_cast<size_t>(i)]);
      QPen pen(line, width);
      pen.setCapStyle(Qt::RoundCap);
      painter.setPen(pen);
      painter.drawLines(strokes.data(), static_cast<int>(strokes.size()));
    }
    DrawLine(painter, points, line, width);
    return;
  }
  const double half = width / 2, reach = half + 0.5;  // pixel centres nearer than `reach` get some cover
  const int base = static_cast<int>(std::lround(baseY));
  const int left = static_cast<int>(std::floor(points.front().x() - reach));
  const int right = static_cast<int>(std::ceil(points.back().x() + reach));  // exclusive
  int top = static_cast<int>(std::floor(highest - reach));
  int bottom = static_cast<int>(std::ceil(lowest + reach));  // exclusive
  if (fill != nullptr) bottom = std::max(bottom, base);
  top = std::min(top, bottom);
  const int w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) return;
  thread_local QImage buffer;
  thread_local std::vector<uint8_t> cover;
  if (buffer.width() < w || buffer.height() < h)
    buffer = QImage(std::max(w, buffer.width()), std::max(h, buffer.height()), QImage::Format_ARGB32_Premultiplied);
  uchar* const bits = buffer.bits();
  const qsizetype stride = buffer.bytesPerLine();
  for (int y = 0; y < h; ++y) std::fill_n(reinterpret_cast<QRgb*>(bits + y * stride), w, QRgb(0));
  if (fill != nullptr) {
    const int first = static_cast<int>(std::ceil(points.front().x() - 0.5));
    const int last = static_cast<int>(std::floor(points.back().x() - 0.5));
    const int fillTop = static_cast<int>(std::lround(std::min(highest, baseY)));
    FillColumns(bits, stride, left, top, points, first, last, fillTop, base, qPremultiply(fill->rgba()));
  }
  // Cover of each pixel as an alpha of 0..255: the largest over the segments near it. Rounding each cover
  // before taking the largest gives the same alpha as rounding the largest (rounding keeps order). The
  // cover is kept column by column: the vertical strokes of dense data, where nearly all of the work is,
  // then raise runs of adjacent bytes, which the compiler does many at a time.
  cover.assign(static_cast<size_t>(w) * static_cast<size_t>(h), uint8_t{0});
  // The cells of pixel column x, indexed by y - top.
  auto column = [&](int x) { return cover.data() + static_cast<size_t>(x - left) * static_cast<size_t>(h); };
  const double outer2 = reach * reach, inner2 = half > 0.5 ? (reach - 1) * (reach - 1) : -1.0;
  auto coverOf = [&](double d2) -> uint8_t {
    const float c = d2 <= inner2 ? 1.0f : static_cast<float>(reach - std::sqrt(d2));
    return c <= 0.0f ? uint8_t{0} : static_cast<uint8_t>(static_cast<int>(c * 255.0f + 0.5f));
  };
  // With spans, a segment between points less than 1.5 px apart (dense data, where each pixel column holds
  // several results) is as good as vertical: it joins the later column's vertical stroke, which is far
  // cheaper to cover than a slanted segment. Sparser points keep their slanted segments.
  thread_local std::vector<double> strokeTop, strokeBottom;
  if (spans != nullptr) {
    strokeTop.assign(spans->Top.begin(), spans->Top.end());
    strokeBottom.assign(spans->Bottom.begin(), spans->Bottom.end());
  }
  for (qsizetype i = 1; i < points.size(); ++i) {
    const QPointF a = points[i - 1], b = points[i];
    if (spans != nullptr && b.x() - a.x() < 1.5) {
      strokeTop[static_cast<size_t>(i)] = std::min(strokeTop[static_cast<size_t>(i)], a.y());
      strokeBottom[static_cast<size_t>(i)] = std::max(strokeBottom[static_cast<size_t>(i)], a.y());
      continue;
    }
    const double dx = b.x() - a.x(), dy = b.y() - a.y(), length2 = dx * dx + dy * dy;
    const int x1 = std::max(left, static_cast<int>(std::floor(std::min(a.x(), b.x()) - reach)));
    const int x2 = std::min(right, static_cast<int>(std::ceil(std::max(a.x(), b.x()) + reach)));
    const int y1 = std::max(top, static_cast<int>(std::floor(std::min(a.y(), b.y()) - reach)));
    const int y2 = std::min(bottom, static_cast<int>(std::ceil(std::max(a.y(), b.y()) + reach)));
    for (int x = x1; x < x2; ++x) {
      uint8_t* cells = column(x);
      const double px = x + 0.5 - a.x();
      for (int y = y1; y < y2; ++y) {
        const double py = y + 0.5 - a.y();
        const double t = length2 > 0 ? std::clamp((px * dx + py * dy) / length2, 0.0, 1.0) : 0.0;
        const double ex = px - t * dx, ey = py - t * dy;
        const double d2 = ex * ex + ey * ey;
        if (d2 >= outer2) continue;
        cells[y - top] = std::max(cells[y - top], coverOf(d2));
      }
    }
  }
  if (spans != nullptr) {
    // The columns' vertical strokes. Between their ends a pixel's cover depends on its column alone; beyond
    // them (round caps) on its distance from the end.
    for (qsizetype i = 0; i < points.size(); ++i) {
      const double spanTop = strokeTop[static_cast<size_t>(i)], spanBottom = strokeBottom[static_cast<size_t>(i)];
      // A stroke of no length is a dot: a flat run of dense results (a host answering in 0 ms) is a row of
      // them and nothing else.
      if (spanBottom < spanTop) continue;
      const double cx = points[i].x();
      const int x1 = std::max(left, static_cast<int>(std::floor(cx - reach)));
      const int x2 = std::min(right, static_cast<int>(std::ceil(cx + reach)));
      const int y1 = std::max(top, static_cast<int>(std::floor(spanTop - reach)));
      const int y2 = std::min(bottom, static_cast<int>(std::ceil(spanBottom + reach)));
      // Rows y1 .. y2 - 1 split into the cap above (centres above spanTop), the run between the ends and
      // the cap below (centres below spanBottom).
      const int runFirst = std::clamp(static_cast<int>(std::ceil(spanTop - 0.5)), y1, y2);
      const int runEnd = std::clamp(static_cast<int>(std::floor(spanBottom - 0.5)) + 1, runFirst, y2);
      for (int x = x1; x < x2; ++x) {
        const double ex = x + 0.5 - cx;
        if (ex * ex >= outer2) continue;  // no cover anywhere in this column
        uint8_t* cells = column(x);
        const uint8_t across = coverOf(ex * ex);
        for (int y = runFirst; y < runEnd; ++y) cells[y - top] = std::max(cells[y - top], across);
        auto cap = [&](int y, double ey) {
          const double d2 = ex * ex + ey * ey;
          if (d2 < outer2) cells[y - top] = std::max(cells[y - top], coverOf(d2));
        };
        for (int y = y1; y < runFirst; ++y) cap(y, spanTop - (y + 0.5));
        for (int y = runEnd; y < y2; ++y) cap(y, y + 0.5 - spanBottom);
      }
    }
  }
  const QRgb ink = qPremultiply(line.rgba());
  for (int y = 0; y < h; ++y) {
    const uint8_t* cells = cover.data() + y;
    QRgb* pixels = reinterpret_cast<QRgb*>(bits + y * stride);
    for (int x = 0; x < w; ++x) {
      const uint32_t alpha = cells[static_cast<size_t>(x) * static_cast<size_t>(h)];
      if (alpha == 0) continue;
      // Most covered pixels of dense data lie inside a stroke: plain ink, no blend.
      pixels[x] = alpha == 255 ? ink : Interpolate255(ink, alpha, pixels[x], 255 - alpha);
    }
  }
  DrawImageInBands(painter, QPoint(left, top), buffer, QRect(0, 0, w, h));
}

// Draws vertical lines of one length (the failure marks) as a pen of `width` with square caps would, in
// one image. Stroked by the painter, two dozen marks spanning the plot cost more than the rest of the
// graph: the anti-aliased outline of every mark is rasterised, and its hundreds of spans are blended by
// the raster engine's thread pool. Overlapping marks add up as the painter's winding fill does.
void DrawVerticalMarks(QPainter& painter, const std::vector<QLineF>& marks, const QColor& color, double width) {
  if (marks.empty()) return;
  const double half = width / 2;
  const double y1 = std::min(marks.front().y1(), marks.front().y2()) - half;
  const double y2 = std::max(marks.front().y1(), marks.front().y2()) + half;
  double minX = marks.front().x1(), maxX = minX;
  bool same = width > 0;
  for (const QLineF& mark : marks) {
    same = same && mark.x1() == mark.x2() && std::min(mark.y1(), mark.y2()) - half == y1 &&
           std::max(mark.y1(), mark.y2()) + half == y2;
    minX = std::min(minX, mark.x1());
    maxX = std::max(maxX, mark.x1());
  }
  if (!same || !PaintsDevicePixels(painter)) {
    painter.setPen(QPen(color, width));
    painter.drawLines(marks.data(), static_cast<int>(marks.size()));
    return;
  }
  // Cover of a pixel = the part of its column inside the marks times the part of its row inside them.
  auto overlap = [](int pixel, double from, double to) {
    return std::max(0.0, std::min(pixel + 1.0, to) - std::max(static_cast<double>(pixel), from));
  };
  const int left = static_cast<int>(std::floor(minX - half)), right = static_cast<int>(std::ceil(maxX + half));
  const int top = static_cast<int>(std::floor(y1)), bottom = static_cast<int>(std::ceil(y2));
  const int w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) return;
  thread_local std::vector<double> across;
  across.assign(static_cast<size_t>(w), 0.0);
  for (const QLineF& mark : marks) {
    const double from = mark.x1() - half, to = mark.x1() + half;
    for (int x = static_cast<int>(std::floor(from)); x < static_cast<int>(std::ceil(to)); ++x)
      across[static_cast<size_t>(x - left)] += overlap(x, from, to);
  }
  thread_local QImage buffer;
  if (buffer.width() < w || buffer.height() < h)
    buffer = QImage(std::max(w, buffer.width()), std::max(h, buffer.height()), QImage::Format_ARGB32_Premultiplied);
  uchar* const bits = buffer.bits();
  const qsizetype stride = buffer.bytesPerLine();
  const QRgb ink = qPremultiply(color.rgba());
  // Rows between the ends are alike: each is computed once, the others copied.
  double previousDown = -1;
  for (int y = 0; y < h; ++y) {
    const double down = overlap(top + y, y1, y2);
    QRgb* pixels = reinterpret_cast<QRgb*>(bits + y * stride);
    if (down == previousDown) {
      std::copy_n(reinterpret_cast<const QRgb*>(bits + (y - 1) * stride), w, pixels);
      continue;
    }
    previousDown = down;
    for (int x = 0; x < w; ++x) {
      const int alpha = std::min(255, static_cast<int>(std::min(1.0, across[static_cast<size_t>(x)]) * down * 256 + 0.5));
      pixels[x] = alpha == 255 ? ink : Interpolate255(ink, static_cast<uint32_t>(alpha), 0, static_cast<uint32_t>(255 - alpha));
    }
  }
  // Only the runs of columns the marks touch go to the painter: the plot between them stays untouched.
  for (int x = 0; x < w;) {
    if (across[static_cast<size_t>(x)] <= 0) {
      ++x;
      continue;
    }
    int end = x + 1;
    while (end < w && across[static_cast<size_t>(end)] > 0) ++end;
    DrawImageInBands(painter, QPoint(left + x, top), buffer, QRect(x, 0, end - x, h));
    x = end;
  }
}

// Strokes a line through the points as separate segments: a joined wide polyline that doubles back on
// itself (as latency does) makes the stroker build one large self-intersecting outline.
void DrawLine(QPainter& painter, const QPolygonF& points, const QColor& color, double width) {
  if (points.size() < 2) return;
  QPen pen(color, width);
  pen.setCapStyle(Qt::SquareCap);  // closes the joins; cheaper than round caps
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  thread_local std::vector<QLineF> lines;
  lines.clear();
  lines.reserve(static_cast<size_t>(points.size()));
  for (qsizetype i = 1; i < points.size(); ++i) lines.emplace_back(points[i - 1], points[i]);
  painter.drawLines(lines.data(), static_cast<int>(lines.size()));
}

}  // namespace

bool PaintsDevicePixels(const QPainter& painter) {
  const QPaintDevice* device = painter.device();
  if (device == nullptr || device->devicePixelRatioF() != 1.0) return false;
  const QTransform transform = painter.deviceTransform();
  if (transform.type() > QTransform::TxTranslate) return false;
  return transform.dx() == std::floor(transform.dx()) && transform.dy() == std::floor(transform.dy());
}

double NiceCeiling(double x) {
  if (x <= 0) return 100;
  const double e = std::floor(std::log10(x));
  const double p = std::pow(10.0, e);
  const double f = x / p;
  if (f <= 1) return p;
  if (f <= 2) return 2 * p;
  if (f <= 5) return 5 * p;
  return 10 * p;
}

double NiceStep(double range, int count) {
  if (range <= 0 || count <= 0) return 1;
  const double raw = range / count;
  const double e = std::floor(std::log10(raw));
  const double p = std::pow(10.0, e);
  const double f = raw / p;
  if (f < 1.5) return p;
  if (f < 3) return 2 * p;
  if (f < 7) return 5 * p;
  return 10 * p;
}

std::string FormatAxisValue(double value, double step) {
  char text[32];
  if (value >= 1000)
    std::snprintf(text, sizeof text, "%.1fk", value / 1000);
  else if (step < 1)
    std::snprintf(text, sizeof text, "%.1f", value);
  else
    std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

namespace {
// Label i of the value axis lies at i * step; the tolerance keeps the top label when i * step comes out a
// hair above the ceiling (5 * 0.2).
bool ValueLabelFits(int i, double step, int ceiling) { return i * step <= ceiling + step * 1e-9; }
}  // namespace

std::vector<std::string> ValueAxisLabels(int ceiling) { return ValueAxisLabels(ceiling, NiceStep(ceiling, 4)); }

std::vector<std::string> ValueAxisLabels(int ceiling, double step) {
  std::vector<std::string> labels;
  if (ceiling <= 0 || step <= 0) return labels;
  for (int i = 0; ValueLabelFits(i, step, ceiling); ++i) labels.push_back(FormatAxisValue(i * step, step));
  return labels;
}

double ValueAxisStep(int ceiling, double plotHeight, double minSpacing) {
  double step = NiceStep(ceiling, 4);
  if (ceiling <= 0) return step;
  for (int count = 3; count >= 1 && plotHeight * step / ceiling < minSpacing; --count) step = NiceStep(ceiling, count);
  return step;
}

int TimeAxisStep(double spanMinutes) {
  if (spanMinutes <= 5) return 1;
  if (spanMinutes <= 30) return 5;
  if (spanMinutes <= 60) return 10;
  if (spanMinutes <= 360) return 60;
  if (spanMinutes <= 1440) return 180;
  return 1440;
}

std::string FormatAxisTime(TDateTime time, int stepMinutes) {
  const TDateTimeParts parts = DecodeDateTime(time);
  char text[16];
  if (stepMinutes == 1440)
    std::snprintf(text, sizeof text, "%02d/%02d", parts.Day, parts.Month);
  else if (stepMinutes >= 60)
    std::snprintf(text, sizeof text, "%02d:00", parts.Hour);
  else
    std::snprintf(text, sizeof text, "%02d:%02d", parts.Hour, parts.Minute);
  return text;
}

TColor SignalBarColor(int index) {
  static constexpr TColor colors[5] = {HexToColor(0xEF4444), HexToColor(0xF97316), HexToColor(0xEAB308),
                                       HexToColor(0x84CC16), HexToColor(0x22C55E)};
  return colors[std::clamp(index, 0, 4)];
}

TColor HeatCellColor(int quality) {
  switch (quality) {
    case 0:
    case 1: return kColorOnline;
    case 2: return kColorDegraded;
    case 3:
    case 4: return kColorOffline;
    default: return kColorNoResult;
  }
}

// ---- sparkline ------------------------------------------------------------------------------------

void TSparklineRenderer::Render(QPainter& painter, const QRect& rect, std::span<const int32_t> values) const {
  if (values.size() < 2) return;
  const int w = rect.width(), h = rect.height();
  // At most one value per pixel column: the newest w of them.
  if (w > 0 && static_cast<size_t>(w) < values.size()) values = values.last(static_cast<size_t>(w));
  const size_t n = values.size();
  if (n < 2) return;  // a 1-pixel-wide rectangle has no room for a line

  int32_t top = 0;
  for (int32_t v : values) top = std::max(top, v);
  const int ceiling = static_cast<int>(NiceCeiling(std::max(top, 100)));

  const double bottomY = rect.top() + h - 1;  // Rect.Bottom - 1
  const double step = static_cast<double>(w - 1) / static_cast<double>(n - 1);
  QPolygonF points;
  points.reserve(static_cast<qsizetype>(n + 2));
  for (size_t i = 0; i < n; ++i) {
    double y = values[i] < 0 ? bottomY : bottomY - static_cast<double>(values[i]) * (h - 2) / ceiling;
    y = std::clamp(y, static_cast<double>(rect.top() + 1), bottomY);
    points << QPointF(rect.left() + static_cast<double>(i) * step + kCentre, y + kCentre);
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor fill = ColorToQColor(ColorScheme->LatencyColor, 60);
  DrawSeries(painter, points, bottomY + kCentre, Fill ? &fill : nullptr, ColorToQColor(ColorScheme->LatencyColor),
             LineWidth * Scale);
  painter.restore();
}

// ---- signal bars ----------------------------------------------------------------------------------

void DrawSignalBars(QPainter& painter, int x, int y, int barWidth, int barHeight, int gap, int activeBars) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < 5; ++i) {
    const int left = x + i * (barWidth + gap);
    painter.setBrush(ColorToQColor(SignalBarColor(i), i < activeBars ? 255 : 50));
    painter.drawRoundedRect(QRectF(left, y, barWidth, barHeight), 2, 2);
  }
  painter.restore();
}

// ---- latency graph --------------------------------------------------------------------------------

std::vector<TLatencySegment> LatencySeriesSegments(std::span<const int32_t> values, std::span<const TDateTime> times,
                                                   TDateTime start, TDateTime now, const QRectF& plot, int ceiling) {
  std::vector<TLatencySegment> segments;
  const size_t n = values.size();
  if (n < 2 || ceiling <= 0) return segments;
  const bool withTimes = times.size() == n;
  if (withTimes && now - start <= 0) return segments;
  const double plotBottom = plot.top() + plot.height();
  const double vScale = plot.height() / ceiling;
  double gapLimit = 0;  // seconds
  if (withTimes) gapLimit = 3 * (times[n - 1] - times[0]) * 86400.0 / static_cast<double>(n - 1);
  TLatencySegment segment;
  long segmentColumn = std::numeric_limits<long>::min();
  auto flush = [&] {
    if (segment.Line.size() >= 2) segments.push_back(std::move(segment));
    segment = TLatencySegment();
    segmentColumn = std::numeric_limits<long>::min();
  };
  TDateTime previous = 0;
  bool havePrevious = false;
  for (size_t i = 0; i < n; ++i) {
    if (values[i] == -1) continue;
    double x;
    if (withTimes) {
      x = plot.left() + (times[i] - start) / (now - start) * plot.width();
      if (havePrevious) {
        const double gap = (times[i] - previous) * 86400.0;
        if (gap > gapLimit && gap > 0 && gapLimit > 0) flush();
      }
      previous = times[i];
      havePrevious = true;
    } else {
      x = plot.left() + static_cast<double>(i) * plot.width() / static_cast<double>(n - 1);
    }
    const double y = std::clamp(plotBottom - values[i] * vScale, plot.top(), plotBottom);
    const long column = static_cast<long>(std::floor(x));
    if (column == segmentColumn) {
      // The line goes on from the column's newest result; the span keeps its extremes.
      segment.Line.back() = QPointF(x, y);
      segment.Top.back() = std::min(segment.Top.back(), y);
      segment.Bottom.back() = std::max(segment.Bottom.back(), y);
      continue;
    }
    segmentColumn = column;
    segment.Line << QPointF(x, y);
    segment.Top.push_back(y);
    segment.Bottom.push_back(y);
  }
  flush();
  return segments;
}

void TLatencyGraphRenderer::Render(QPainter& painter, const QRect& rect, std::span<const int32_t> latencies,
                                   std::span<const TDateTime> times) const {
  Render(painter, rect, latencies, times, echoplot::Now());
}

void TLatencyGraphRenderer::Render(QPainter& painter, const QRect& rect, std::span<const int32_t> latencies,
                                   std::span<const TDateTime> times, TDateTime now) const {
  painter.fillRect(rect, ColorToQColor(ColorScheme->BackColor));
  if (latencies.size() < 2) return;
  const TDateTime start = now - RangeMinutes / 1440.0;
  const bool withTimes = times.size() == latencies.size();

  // The values inside the window, and the times of the failed ones.
  std::vector<int32_t> values;
  std::vector<TDateTime> valueTimes;
  std::vector<TDateTime> failures;
  values.reserve(latencies.size());
  if (withTimes) {
    // Times are oldest first: the window is a tail of the history.
    const auto first = std::lower_bound(times.begin(), times.end(), start);
    const size_t from = static_cast<size_t>(first - times.begin());
    for (size_t i = from; i < latencies.size(); ++i) {
      if (times[i] < start) continue;  // an out-of-order stamp
      values.push_back(latencies[i]);
      valueTimes.push_back(times[i]);
      if (latencies[i] == -1) failures.push_back(times[i]);
    }
  } else {
    values.assign(latencies.begin(), latencies.end());
    const size_t n = values.size();
    for (size_t i = 0; i < n; ++i)
      if (values[i] == -1) failures.push_back(start + (now - start) * static_cast<double>(i) / static_cast<double>(n - 1));
  }
  if (values.size() < 2) return;
  int32_t top = 0;
  for (int32_t v : values) top = std::max(top, v);
  const int ceiling = static_cast<int>(NiceCeiling(top > 0 ? top : 0));

  const int plotLeft = rect.left() + static_cast<int>(std::lround(MarginLeft * Scale));
  const int plotTop = rect.top() + static_cast<int>(std::lround(MarginTop * Scale));
  const int plotRight = rect.left() + rect.width() - static_cast<int>(std::lround(MarginRight * Scale));
  const int plotBottom = rect.top() + rect.height() - static_cast<int>(std::lround(MarginBottom * Scale));
  const double plotWidth = plotRight - plotLeft, plotHeight = plotBottom - plotTop;
  if (plotWidth <= 0 || plotHeight <= 0) return;

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor text = ColorToQColor(ColorScheme->TextColor);
  const QColor gridOpaque = ColorToQColor(ColorScheme->GridColor);

  if (ShowLabels) {
    std::vector<QLineF> grid;  // drawn in one call after the labels
    // Value axis.
    if (ceiling > 0) {
      // A short graph (a small window) takes fewer steps than labels that would touch.
      const double step = ValueAxisStep(ceiling, plotHeight, std::lround(16 * Scale));
      const std::vector<std::string> labels = ValueAxisLabels(ceiling, step);
      painter.setFont(PixelFont(static_cast<int>(std::lround(12 * Scale))));
      for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
        // The labels already stop at the ceiling; the top one lies on the plot's top edge even when
        // i * step comes out a hair above the ceiling (5 * 0.2), which put it a fraction of a pixel
        // above the plot at some heights and dropped it with its grid line.
        const double y = plotBottom - plotHeight * std::min(1.0, i * step / ceiling);
        if (y < plotTop) break;
        if (i > 0 && ShowGrid) grid.emplace_back(QPointF(plotLeft, y + kCentre), QPointF(plotRight, y + kCentre));
        const int yi = static_cast<int>(std::lround(y));
        const int half = static_cast<int>(std::lround(8 * Scale));
        painter.setPen(text);
        painter.drawText(QRect(QPoint(rect.left(), yi - half),
                               QPoint(plotLeft - static_cast<int>(std::lround(5 * Scale)) - 1, yi + half - 1)),
                         Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(labels[i]));
      }
      painter.setFont(PixelFont(static_cast<int>(std::lround(10 * Scale))));
      painter.setPen(text);
      const QFontMetrics metrics(painter.font());
      painter.drawText(QPointF(rect.left() + std::lround(5 * Scale), plotTop + metrics.ascent()), QStringLiteral("ms"));
    }
    // Time axis, from whole minutes: a span computed from the time stamps comes out a hair short of the
    // range, which put the last label a fraction of a pixel past the plot's right edge.
    const int span = RangeMinutes;
    if (span > 0) {
      const int step = TimeAxisStep(span);
      const int count = static_cast<int>(std::lround(static_cast<double>(span) / step));
      painter.setFont(PixelFont(static_cast<int>(std::lround(10 * Scale))));
      const QFontMetrics metrics(painter.font());
      for (int i = 0; i <= count; ++i) {
        const double x = plotLeft + static_cast<double>(i) * step * plotWidth / static_cast<double>(span);
        if (x < plotLeft || x > plotRight) continue;
        if (i > 0 && i < count && ShowGrid) grid.emplace_back(QPointF(x + kCentre, plotTop), QPointF(x + kCentre, plotBottom));
        const TDateTime t = start + static_cast<double>(i) * step / 1440.0;
        painter.setPen(text);
        painter.drawText(QPointF(std::lround(x) - std::lround(15 * Scale),
                                 plotBottom + std::lround(5 * Scale) + metrics.ascent()),
                         QString::fromStdString(FormatAxisTime(t, step)));
      }
    }
    painter.setPen(DottedPen(gridOpaque));
    painter.drawLines(grid.data(), static_cast<int>(grid.size()));
  } else if (ShowGrid) {
    painter.setPen(DottedPen(ColorToQColor(ColorScheme->GridColor, 50)));
    for (int q = 1; q <= 3; ++q) {
      const double y = plotTop + plotHeight * q / 4;
      painter.drawLine(QPointF(plotLeft, y + kCentre), QPointF(plotRight, y + kCentre));
    }
  }

  if (ShowFailures && now - start > 0) {
    // One mark per pixel column is all that can be seen.
    std::vector<QLineF> marks;
    long lastColumn = std::numeric_limits<long>::min();
    for (TDateTime t : failures) {
      const double x = plotLeft + (t - start) / (now - start) * plotWidth;
      const long column = static_cast<long>(std::floor(x));
      if (column == lastColumn) continue;
      lastColumn = column;
      marks.emplace_back(QPointF(x + kCentre, plotTop), QPointF(x + kCentre, plotBottom));
    }
    DrawVerticalMarks(painter, marks, ColorToQColor(ColorScheme->LossColor, 180), 1.5 * Scale);
  }

  // The series.
  const QColor line = ColorToQColor(ColorScheme->LatencyColor);
  const QColor fill = ColorToQColor(ColorScheme->LatencyColor, 40);
  for (const TLatencySegment& segment :
       LatencySeriesSegments(values, withTimes ? std::span<const TDateTime>(valueTimes) : std::span<const TDateTime>(),
                             start, now, QRectF(plotLeft, plotTop, plotWidth, plotHeight), ceiling)) {
    DrawSeries(painter, segment.Line, plotBottom, &fill, line, LineWidth * Scale, &segment);
  }

  // Axes.
  painter.setPen(QPen(ColorToQColor(ColorScheme->GridColor, 100), 1));
  painter.drawLine(QPointF(plotLeft, plotBottom + kCentre), QPointF(plotRight, plotBottom + kCentre));
  painter.drawLine(QPointF(plotLeft + kCentre, plotTop), QPointF(plotLeft + kCentre, plotBottom));
  painter.restore();
}

// ---- heat strip -----------------------------------------------------------------------------------

double THeatStripRenderer::CellWidth(const QRect& rect, int count) {
  return count > 0 ? static_cast<double>(rect.width() - (count - 1)) / count : 0;
}

double THeatStripRenderer::CellLeft(const QRect& rect, int count, int index) {
  return rect.left() + index * (CellWidth(rect, count) + 1);
}

void THeatStripRenderer::Render(QPainter& painter, const QRect& rect, std::span<const uint8_t> qualities) const {
  if (qualities.empty()) return;
  const int n = static_cast<int>(qualities.size());
  const double width = CellWidth(rect, n);
  const double radius = std::lround(CornerRadius * Scale);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < n; ++i) {
    const QRectF cell(CellLeft(rect, n, i), rect.top(), width, rect.height());
    painter.setBrush(ColorToQColor(HeatCellColor(qualities[static_cast<size_t>(i)])));
    const bool first = i == 0, last = i == n - 1 && n > 1;
    if (!first && !last) {
      painter.drawRect(cell);
      continue;
    }
    // Rounded at the strip's outer end, square towards the neighbour.
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(cell, radius, radius);
    const double half = cell.width() / 2;
    path.addRect(first ? cell.adjusted(half, 0, 0, 0) : cell.adjusted(0, 0, -half, 0));
    painter.drawPath(path.simplified());
  }
  painter.restore();
}

}  // namespace echoplot
