#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "GUI/GUI.Graphs.h"
#include "GUI/GUI.SVGAssets.h"

namespace echoplot {
namespace {

// A transparent ARGB image to paint on.
QImage Blank(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

// True when the pixel is (almost) the colour, whatever its alpha.
bool Near(const QColor& a, const QColor& b, int tolerance = 8) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

const TGraphColorScheme kScheme("Test", HexToColor(0x0000FF), HexToColor(0x00FF00), HexToColor(0xFF0000),
                                HexToColor(0x000000), HexToColor(0x808080), HexToColor(0xFFFFFF));

// ---- numbers ---------------------------------------------------------------------------------------

TEST(GraphNumbers, NiceCeiling) {
  const struct {
    double In, Out;
    const char* Guards;
  } cases[] = {{0, 100, "nothing gives 100"},     {-5, 100, "negative gives 100"}, {45, 50, "45 to 50"},
               {100, 100, "exact power stays"},   {230, 500, "230 to 500"},       {1200, 2000, "1200 to 2000"},
               {2000, 2000, "exact 2 stays"},     {5001, 10000, "above 5 to 10"},  {0.3, 0.5, "below 1"}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(NiceCeiling(c.In), c.Out) << c.Guards;
}

TEST(GraphNumbers, NiceStep) {
  const struct {
    double Range;
    int Count;
    double Out;
  } cases[] = {{0, 4, 1}, {100, 0, 1}, {100, 4, 20}, {2000, 4, 500}, {500, 4, 100}, {40, 4, 10}, {280, 4, 100}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(NiceStep(c.Range, c.Count), c.Out) << c.Range << "/" << c.Count;
}

TEST(GraphNumbers, ValueLabels) {
  const struct {
    int Ceiling;
    std::vector<std::string> Labels;
  } cases[] = {
      {2000, {"0", "500", "1.0k", "1.5k", "2.0k"}},
      {100, {"0", "20", "40", "60", "80", "100"}},
      // A host of 0 to 1 ms: steps below 1 ms get a decimal, so no two labels read the same.
      {1, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
      {2, {"0.0", "0.5", "1.0", "1.5", "2.0"}},
      {5, {"0", "1", "2", "3", "4", "5"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueAxisLabels(c.Ceiling), c.Labels) << c.Ceiling;
  EXPECT_EQ(FormatAxisValue(999, 100), "999");
}

// A short graph (the detail panel of a small window) takes fewer steps, so that its labels (16 px each)
// do not touch.
TEST(GraphNumbers, ShortPlotsTakeFewerValueSteps) {
  const struct {
    int Ceiling;
    double PlotHeight, Step;
  } cases[] = {
      {100, 300, 20}, {100, 80, 20},  // 16 px apart: still the four steps
      {100, 60, 50},  {100, 20, 100},
      {5, 36, 5},     // six labels of a 0-5 ms host at 400 px of window: only 0 and 5
      {2000, 100, 500},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ValueAxisStep(c.Ceiling, c.PlotHeight, 16), c.Step) << c.Ceiling << " over " << c.PlotHeight;
  EXPECT_EQ(ValueAxisLabels(100, 50), (std::vector<std::string>{"0", "50", "100"}));
}

TEST(GraphNumbers, TimeAxisStepsAndLabels) {
  const struct {
    double Span;
    int Step;
  } steps[] = {{5, 1}, {6, 5}, {30, 5}, {60, 10}, {360, 60}, {361, 180}, {1440, 180}, {10080, 1440}};
  for (const auto& c : steps) EXPECT_EQ(TimeAxisStep(c.Span), c.Step) << c.Span;
  EXPECT_EQ(std::lround(5.0 / TimeAxisStep(5)) + 1, 6) << "six labels in five minutes";
  const TDateTime t = EncodeDateTime(2026, 3, 7, 9, 5);
  EXPECT_EQ(FormatAxisTime(t, 1), "09:05");
  EXPECT_EQ(FormatAxisTime(t, 180), "09:00");
  EXPECT_EQ(FormatAxisTime(t, 1440), "07/03");
}

TEST(GraphNumbers, HeatCellsOf24In400Pixels) {
  const QRect strip(0, 0, 400, 10);
  EXPECT_NEAR(THeatStripRenderer::CellWidth(strip, 24), 15.708, 0.001);
  EXPECT_NEAR(THeatStripRenderer::CellLeft(strip, 24, 1), 16.708, 0.001);
  const double lastRight = THeatStripRenderer::CellLeft(strip, 24, 23) + THeatStripRenderer::CellWidth(strip, 24);
  EXPECT_NEAR(lastRight, 400.0, 1e-9);
  EXPECT_EQ(HeatCellColor(1), kColorOnline);
  EXPECT_EQ(HeatCellColor(2), kColorDegraded);
  EXPECT_EQ(HeatCellColor(4), kColorOffline);
  EXPECT_EQ(HeatCellColor(kHeatNoData), kColorNoResult);
}

// ---- pixels ----------------------------------------------------------------------------------------

TEST(Sparkline, AllFailuresDrawAFlatLineAlongTheBottom) {
  QImage image = Blank(100, 20);
  {
    QPainter painter(&image);
    TSparklineRenderer(&kScheme).Render(painter, image.rect(), std::vector<int32_t>(50, -1));
  }
  const QColor line = ColorToQColor(kScheme.LatencyColor);
  for (int x : {2, 50, 97}) EXPECT_TRUE(Near(image.pixelColor(x, 19), line)) << x;
  EXPECT_EQ(image.pixelColor(50, 10).alpha(), 0);
}

TEST(Sparkline, OfManyValuesDrawsOnlyTheLastOnePerPixelColumn) {
  // 404 old values of 1000 ms, then 96 of 50 ms: the ceiling comes from the drawn ones (100), so
  // the line runs across the middle; were the old ones drawn, it would touch the top.
  std::vector<int32_t> values(404, 1000);
  values.insert(values.end(), 96, 50);
  QImage image = Blank(96, 50);
  {
    QPainter painter(&image);
    TSparklineRenderer renderer(&kScheme);
    renderer.Fill = false;
    renderer.Render(painter, image.rect(), values);
  }
  const int y = 49 - 50 * 48 / 100;  // 25
  EXPECT_GT(image.pixelColor(1, y).alpha(), 128);
  EXPECT_GT(image.pixelColor(94, y).alpha(), 128);
  for (int row = 0; row < 20; ++row)
    for (int x = 0; x < 96; ++x) ASSERT_EQ(image.pixelColor(x, row).alpha(), 0) << x << "," << row;
}

TEST(Sparkline, FlatLineHasItsWidthWhetherCopiedOrStrokedByThePainter) {
  // 1.5 px centred on a pixel row: that row full, a quarter on each side, as Qt strokes it. The first
  // two painters map pixels one to one (the line is copied as an image), the scaled one strokes it.
  const struct {
    const char* Name;
    QTransform Transform;
    int Scale;
  } cases[] = {{"direct", QTransform(), 1}, {"translated", QTransform::fromTranslate(3, 2), 1},
               {"scaled", QTransform::fromScale(2, 2), 2}};
  for (const auto& c : cases) {
    QImage image = Blank(60 * c.Scale, 20 * c.Scale);
    {
      QPainter painter(&image);
      painter.setTransform(c.Transform);
      TSparklineRenderer renderer(&kScheme);
      renderer.Fill = false;
      renderer.Render(painter, QRect(0, 0, 50, 12), std::vector<int32_t>(50, 50));
    }
    // Ceiling 100 over 10 usable rows: the line's centre is in row 11 - 50 * 10 / 100 = 6.
    const QPoint offset(static_cast<int>(c.Transform.dx()), static_cast<int>(c.Transform.dy()));
    auto alphaAt = [&](int x, int y) {
      return image.pixelColor((QPoint(x, y) + offset) * c.Scale + QPoint(c.Scale / 2, c.Scale / 2)).alpha();
    };
    for (int x : {5, 25, 44}) {
      EXPECT_EQ(alphaAt(x, 6), 255) << c.Name << " " << x;
      if (c.Scale == 1) {
        EXPECT_NEAR(alphaAt(x, 5), 64, 2) << c.Name << " " << x;
        EXPECT_NEAR(alphaAt(x, 7), 64, 2) << c.Name << " " << x;
      }
      EXPECT_EQ(alphaAt(x, 4), 0) << c.Name << " " << x;
      EXPECT_EQ(alphaAt(x, 8), 0) << c.Name << " " << x;
    }
  }
}

TEST(Sparkline, NothingForFewerThanTwoValuesOrOnePixel) {
  QImage image = Blank(20, 20);
  {
    QPainter painter(&image);
    TSparklineRenderer renderer(&kScheme);
    renderer.Render(painter, image.rect(), std::vector<int32_t>{40});
    renderer.Render(painter, QRect(5, 0, 1, 20), std::vector<int32_t>{40, 50, 60});
  }
  EXPECT_EQ(image, Blank(20, 20));
}

TEST(SignalBars, ActiveBarsOpaqueTheOthersFaint) {
  QImage image = Blank(80, 12);
  {
    QPainter painter(&image);
    DrawSignalBars(painter, 0, 0, 10, 10, 3, 3);  // cqFair: three bars
  }
  for (int i = 0; i < 5; ++i) {
    const QColor pixel = image.pixelColor(i * 13 + 5, 5);
    EXPECT_TRUE(Near(QColor(pixel.rgb()), QColor(ColorToQColor(SignalBarColor(i)).rgb()), 4)) << i;
    if (i < 3)
      EXPECT_EQ(pixel.alpha(), 255) << i;
    else
      EXPECT_NEAR(pixel.alpha(), 50, 1) << i;
  }
}

TEST(HeatStrip, OuterCornersRoundedInnerOnesSquare) {
  QImage image = Blank(407, 20);  // cells of exactly 16 px: cell i starts at 17 i
  const std::vector<uint8_t> cells(24, 0);
  {
    QPainter painter(&image);
    THeatStripRenderer renderer(&kScheme);
    renderer.CornerRadius = 6;
    renderer.Render(painter, image.rect(), cells);
  }
  EXPECT_LT(image.pixelColor(0, 0).alpha(), 128) << "first cell's outer corner is round";
  EXPECT_EQ(image.pixelColor(15, 0).alpha(), 255) << "first cell's inner corner is square";
  EXPECT_EQ(image.pixelColor(391, 0).alpha(), 255) << "last cell's inner corner is square";
  EXPECT_LT(image.pixelColor(406, 19).alpha(), 128) << "last cell's outer corner is round";
  EXPECT_EQ(image.pixelColor(16, 10).alpha(), 0) << "gap between cells";
}

// A plot of 300 x 100 at (50, 10) in a 380 x 135 graph.
struct TGraphFixture : ::testing::Test {
  QImage Draw(const std::vector<int32_t>& values, const std::vector<TDateTime>& times) {
    QImage image(380, 135, QImage::Format_ARGB32);
    QPainter painter(&image);
    Renderer.Render(painter, image.rect(), values, times, Now);
    return image;
  }
  TLatencyGraphRenderer Renderer{&kScheme};
  TDateTime Now = EncodeDateTime(2026, 12, 13, 12, 0, 0);
};

TEST_F(TGraphFixture, FailureMarksAtTheTimeOfEachFailedProbe) {
  std::vector<int32_t> values;
  std::vector<TDateTime> times;
  for (int s = 300; s >= 0; --s) {  // one result per second over the five minutes
    values.push_back(s == 150 ? -1 : 20);
    times.push_back(Now - s / 86400.0);
  }
  Renderer.ShowLabels = false;
  Renderer.ShowGrid = false;
  const QImage image = Draw(values, times);
  // The failure 150 s before now lies half-way across the plot: x = 50 + 150.
  const QColor mark = image.pixelColor(200, 30);
  EXPECT_GT(mark.red(), 150) << "loss colour at alpha 180 over black";
  EXPECT_EQ(mark.green(), 0);
  EXPECT_LT(image.pixelColor(190, 30).red(), 10) << "no mark where probes answered";
}

TEST_F(TGraphFixture, ValuesOlderThanTheWindowAreNotDrawnWithTimes) {
  std::vector<int32_t> values;
  std::vector<TDateTime> times;
  for (int s = 600; s >= 0; s -= 10) {  // ten minutes of results, the window is five
    values.push_back(20);
    times.push_back(Now - s / 86400.0);
  }
  Renderer.ShowLabels = false;
  Renderer.ShowGrid = false;
  QImage image = Draw(values, times);
  const QColor back = ColorToQColor(kScheme.BackColor);
  for (int x = 0; x < 49; ++x)
    for (int y = 0; y < 135; ++y) ASSERT_EQ(image.pixelColor(x, y).rgb(), back.rgb()) << x << "," << y;
  // Without times the same values spread over the whole plot, from its left edge.
  image = Draw(values, {});
  EXPECT_NE(image.pixelColor(52, 105).rgb(), back.rgb());
}

TEST_F(TGraphFixture, WithoutLabelsTheGridIsThreeDottedQuarterLines) {
  Renderer.ShowLabels = false;
  Renderer.ShowFailures = false;
  const QImage image = Draw({0, 0}, {});  // a line along the bottom only
  const QColor back = ColorToQColor(kScheme.BackColor);
  for (int q = 1; q <= 3; ++q) {
    const int y = 10 + 100 * q / 4;
    int lit = 0;
    for (int x = 60; x < 340; ++x) lit += image.pixelColor(x, y).rgb() != back.rgb();
    EXPECT_GT(lit, 100) << "quarter line " << q;
    EXPECT_LT(lit, 200) << "dotted, not solid " << q;
  }
  // No labels: the margin left of the plot stays empty.
  for (int x = 0; x < 45; ++x)
    for (int y = 0; y < 135; ++y) ASSERT_EQ(image.pixelColor(x, y).rgb(), back.rgb());
}

TEST(LatencySeries, OnePointPerPixelColumnAndBreaksAtPauses) {
  const TDateTime now = EncodeDateTime(2026, 12, 13, 12, 0, 0);
  std::vector<int32_t> values;
  std::vector<TDateTime> times;
  for (int s = 3599; s >= 0; --s) {
    if (s >= 1800 && s < 2400) continue;  // ten minutes without results
    values.push_back(s == 100 ? -1 : 10 + s % 7);
    times.push_back(now - s / 86400.0);
  }
  const auto segments = LatencySeriesSegments(values, times, now - 60 / 1440.0, now, QRectF(0, 0, 600, 100), 20);
  ASSERT_EQ(segments.size(), 2u);
  size_t points = 0;
  for (const TLatencySegment& segment : segments) {
    std::set<long> columns;
    for (const QPointF& p : segment.Line) EXPECT_TRUE(columns.insert(static_cast<long>(std::floor(p.x()))).second);
    points += static_cast<size_t>(segment.Line.size());
  }
  EXPECT_LE(points, 601u);
  EXPECT_GT(points, 400u);
}

TEST(LatencySeries, EachColumnKeepsItsNewestPointAndItsHighestAndLowestLatency) {
  const TDateTime now = EncodeDateTime(2026, 12, 13, 12, 0, 0);
  // Ten results a pixel column (one a second, 100 px for 1000 s, result j at x = (j + 0.5) / 10): 50, 10,
  // 90, then 40s, the newest 30.
  std::vector<int32_t> values;
  std::vector<TDateTime> times;
  for (int j = 0; j < 1000; ++j) {
    const int k = j % 10;
    values.push_back(k == 1 ? 10 : k == 2 ? 90 : k == 9 ? 30 : k == 0 ? 50 : 40);
    times.push_back(now - (1000 - j - 0.5) / 86400.0);
  }
  const auto segments = LatencySeriesSegments(values, times, now - 1000 / 86400.0, now, QRectF(0, 0, 100, 100), 100);
  ASSERT_EQ(segments.size(), 1u);
  const TLatencySegment& segment = segments.front();
  ASSERT_EQ(segment.Line.size(), 100);
  for (int i = 0; i < 100; ++i) {
    EXPECT_NEAR(segment.Line[i].y(), 100 - 30, 1e-9) << "the line goes on from the newest result, column " << i;
    EXPECT_NEAR(segment.Top[static_cast<size_t>(i)], 100 - 90, 1e-9) << i;
    EXPECT_NEAR(segment.Bottom[static_cast<size_t>(i)], 100 - 10, 1e-9) << i;
  }
}

TEST_F(TGraphFixture, ADipInsideOnePixelColumnIsDrawn) {
  // An hour over 300 px: twelve results a column, all 80 ms but one of 5 ms in the middle of column 200.
  Renderer.RangeMinutes = 60;
  Renderer.ShowLabels = false;
  Renderer.ShowGrid = false;
  std::vector<int32_t> values;
  std::vector<TDateTime> times;
  for (int i = 0; i < 3600; ++i) {  // result i lies at x = 50 + (i + 1) / 12
    values.push_back(i == 1805 ? 5 : 80);
    times.push_back(Now - (3599 - i) / 86400.0);
  }
  const QImage image = Draw(values, times);
  // Ceiling 100 over a plot of 100 px from y 10: 80 ms at y 30, 5 ms at y 105.
  int stroke = 0;
  for (int x = 199; x <= 202; ++x) stroke = std::max(stroke, image.pixelColor(x, 100).blue());
  EXPECT_GT(stroke, 200) << "the line colour reaches down to the dip";
  EXPECT_LT(image.pixelColor(150, 100).blue(), 100) << "only the fill under an even line";
}

// Text-coloured (white) pixels of the graph in a rectangle.
int TextPixels(const QImage& image, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) count += image.pixelColor(x, y).lightness() > 128;
  return count;
}

TEST_F(TGraphFixture, TimeAxisLabelsReachTheRightEndOfThePlot) {
  for (int minutes : {5, 30, 60, 1440, 10080}) {
    Renderer.RangeMinutes = minutes;
    std::vector<int32_t> values;
    std::vector<TDateTime> times;
    for (int i = 0; i <= 10; ++i) {
      values.push_back(20);
      times.push_back(Now - minutes * (10 - i) / 10.0 / 1440.0);
    }
    const QImage image = Draw(values, times);
    // The last label's left edge lies 15 px left of the plot's right edge (x 350), below the plot (y 110).
    EXPECT_GT(TextPixels(image, QRect(QPoint(336, 113), QPoint(379, 134))), 10) << minutes << " minutes";
    EXPECT_GT(TextPixels(image, QRect(QPoint(36, 113), QPoint(60, 134))), 10) << "first label, " << minutes;
  }
}

TEST_F(TGraphFixture, TopValueLabelAndGridLineAtEveryPlotHeight) {
  // Hosts answering in 0 to 1 ms: ceiling 1, labels 0 to 1.0 in steps of 0.2. The top one sits on the
  // plot's top edge (y 10) whatever the height.
  std::vector<int32_t> values = {0, 1, 0, 1, 1, 0};
  const QColor back = ColorToQColor(kScheme.BackColor);
  for (int height = 120; height <= 260; ++height) {
    QImage image(380, height, QImage::Format_ARGB32);
    QPainter painter(&image);
    Renderer.Render(painter, image.rect(), values, {}, Now);
    painter.end();
    // "1.0" ends 6 px left of the plot (x 50), clear of the unit "ms" at the far left.
    EXPECT_GT(TextPixels(image, QRect(QPoint(26, 3), QPoint(44, 17))), 5) << "label 1.0 at height " << height;
    int lit = 0;
    for (int x = 60; x < 340; ++x) lit += image.pixelColor(x, 10).rgb() != back.rgb();
    EXPECT_GT(lit, 100) << "top grid line at height " << height;
  }
}

TEST(StatusImages, DotsByStatusAndPauseIconLoadFromResources) {
  EXPECT_TRUE(GetStatusDot(1).isValid());
  EXPECT_TRUE(GetPauseIcon().isValid());
  const struct {
    int Status;
    TColor Color;
  } dots[] = {{0, kColorNoResult}, {1, kColorOnline}, {2, kColorDegraded}, {3, kColorOffline}, {7, kColorNoResult}};
  for (const auto& d : dots) {
    QImage image = Blank(40, 20);
    {
      QPainter painter(&image);
      DrawSVG(painter, GetStatusDot(d.Status), 0, 0, 40, 20);  // kept square, centred: x 10 .. 30
    }
    EXPECT_EQ(image.pixelColor(20, 10).rgb(), ColorToQColor(d.Color).rgb()) << d.Status;
    EXPECT_EQ(image.pixelColor(5, 10).alpha(), 0) << "aspect ratio kept";
  }
}

}  // namespace
}  // namespace echoplot
