#pragma once
// Drawing shared by the views: the latency sparkline, the five signal bars, the detail panel's latency
// graph (axes, grid, time labels, failure marks) and the connection-quality heat strip. Everything
// draws anti-aliased through the caller's painter; colours come from the caller's scheme or are the
// fixed status colours. Coordinates follow the pixel grid: a rectangle's right and bottom are the
// first pixels outside it, and a point (x, y) is the centre of pixel (x, y).
#include <cstdint>
#include <span>
#include <string>

#include <vector>

#include <QPolygonF>
#include <QRect>

#include "Common/Common.DateTime.h"
#include "GUI/GUI.ColorSchemes.h"

class QPainter;

namespace echoplot {

// True when the painter maps one logical pixel to one device pixel at a whole-pixel offset: an image
// drawn at an integer point then lands on the device unchanged (views cache drawings as images).
bool PaintsDevicePixels(const QPainter& painter);

// Axis ceiling: 100 for x <= 0, else 1, 2, 5 or 10 times the power of ten at or above x.
double NiceCeiling(double x);
// Axis step for `count` steps over `range`: 1, 2, 5 or 10 times a power of ten; 1 when either is <= 0.
double NiceStep(double range, int count);

// Value label of the latency graph's axis for labels `step` apart: "500", "1.5k"; with one decimal when
// the step is below 1 ms ("0.2"), so that neighbouring labels differ.
std::string FormatAxisValue(double value, double step);
// The value axis' labels for a ceiling, from 0 up: NiceStep (ceiling, 4) apart, or `step` apart.
std::vector<std::string> ValueAxisLabels(int ceiling);
std::vector<std::string> ValueAxisLabels(int ceiling, double step);
// Step of the value axis over a plot `plotHeight` pixels high: NiceStep (ceiling, 4), or with fewer steps
// (3, 2, 1) while its labels would lie closer than `minSpacing` pixels and touch.
double ValueAxisStep(int ceiling, double plotHeight, double minSpacing);
// Step of the time axis in minutes for a window of `spanMinutes`.
int TimeAxisStep(double spanMinutes);
// Time label for a step: "dd/mm" (1440), "hh:00" (60 or more), else "hh:nn".
std::string FormatAxisTime(TDateTime time, int stepMinutes);
// Fixed colour of signal bar `index` (0 red .. 4 green).
TColor SignalBarColor(int index);
// Fixed colour of a heat-strip cell: TConnectionQuality ordinal 0 .. 4, anything else no data.
TColor HeatCellColor(int quality);
// Cell value of a heat strip without data.
constexpr uint8_t kHeatNoData = 5;

// One unbroken run of the latency graph's line. Several results can fall into one pixel column: the
// column keeps one point of the line (its newest result) and the span from its highest to its lowest
// latency (Top <= Bottom in y), drawn as a vertical stroke so that no peak or dip vanishes.
struct TLatencySegment {
  QPolygonF Line;             // one point per pixel column, in x order
  std::vector<double> Top;    // per point: y of the column's highest latency
  std::vector<double> Bottom; // per point: y of the column's lowest latency
};

// The latency graph's line: failed values (-1) are skipped without breaking it; with times, a pause
// longer than three average intervals starts a new segment, and x follows the time from `start` to
// `now`; without, the values spread evenly. Segments of one point are left out.
std::vector<TLatencySegment> LatencySeriesSegments(std::span<const int32_t> values, std::span<const TDateTime> times,
                                                   TDateTime start, TDateTime now, const QRectF& plot, int ceiling);

class TGraphRenderer {
 public:
  explicit TGraphRenderer(const TGraphColorScheme* colorScheme) : ColorScheme(colorScheme) {}

  const TGraphColorScheme* ColorScheme;  // not owned
  double Scale = 1.0;                    // device pixels per control pixel; multiplies every pixel constant
};

class TSparklineRenderer : public TGraphRenderer {
 public:
  using TGraphRenderer::TGraphRenderer;
  // Latencies in ms, -1 for a failed probe; at most one value per pixel column is drawn (the last ones).
  void Render(QPainter& painter, const QRect& rect, std::span<const int32_t> values) const;

  bool Fill = true;       // fill under the line
  float LineWidth = 1.5;  // control pixels
};

class TLatencyGraphRenderer : public TGraphRenderer {
 public:
  using TGraphRenderer::TGraphRenderer;
  // Latencies in ms (-1 failed); times of the same length, or empty. The window ends now.
  void Render(QPainter& painter, const QRect& rect, std::span<const int32_t> latencies,
              std::span<const TDateTime> times) const;
  // The same with the window ending at `now` (local time).
  void Render(QPainter& painter, const QRect& rect, std::span<const int32_t> latencies,
              std::span<const TDateTime> times, TDateTime now) const;

  bool ShowGrid = true;
  bool ShowLabels = true;
  bool ShowFailures = true;
  int RangeMinutes = 5;  // the time window
  int MarginLeft = 50;   // control pixels
  int MarginBottom = 25;
  int MarginTop = 10;
  int MarginRight = 30;
  float LineWidth = 2.0;  // control pixels
};

class THeatStripRenderer : public TGraphRenderer {
 public:
  using TGraphRenderer::TGraphRenderer;
  // One cell per value: a TConnectionQuality ordinal (0 .. 4) or kHeatNoData.
  void Render(QPainter& painter, const QRect& rect, std::span<const uint8_t> qualities) const;
  // Left edge and width of cell `index` of `count` in `rect` (cells have 1-pixel gaps).
  static double CellLeft(const QRect& rect, int count, int index);
  static double CellWidth(const QRect& rect, int count);

  int CornerRadius = 3;  // control pixels
};

// The five signal bars at (x, y), all barHeight high; the first `activeBars` opaque, the rest faint.
void DrawSignalBars(QPainter& painter, int x, int y, int barWidth, int barHeight, int gap, int activeBars);

}  // namespace echoplot
