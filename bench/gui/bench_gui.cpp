// Offscreen timings of the user interface's hot paths. Prints one line per measurement:
//   tiles hosts=N update_paint_ms_p99=X          one tick of the painted board
//   peer tiles-widget-per-tile hosts=N update_paint_ms_p99=X   the same tick, one widget per tile
//   graph points=3600 paint_ms_p99=Y             the detail panel's latency graph over an hour
//   peer graph-every-point points=3600 paint_ms_p99=Y          the same data drawn point by point
//   median ...                                    the medians of both sides of each comparison
// Options: --hosts a,b  --peer-hosts a,b  --repeats n  --points n  --no-peers (only the board and the graph,
// for profiling under an instruction counter)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QWidget>

#include "Core/Core.Snapshot.h"
#include "GUI/GUI.ColorSchemes.h"
#include "bench/gui/BenchGui.h"
#include "GUI/GUI.Graphs.h"
#include "GUI/GUI.TilesView.h"

using namespace echoplot;
using benchgui::ParseList;
using benchgui::TBenchColors;

namespace {

struct TFigures {
  double P50 = 0, P99 = 0;  // milliseconds
};

// The 50th and 99th percentile; on a busy machine the median shows the work, the p99 the goal.
TFigures Percentiles(std::vector<double> samples) {
  // Sorts a copy and picks the element at index min(n-1, n*q): with 200 samples the median is
  // element 100 and the p99 element 198, so only the slowest sample is left out.
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<size_t>(samples.size() * q))]; };
  return {at(0.5), at(0.99)};
}

// A few hosts with an hour of results each; the board's hosts share their histories, as snapshots of
// one tick share them with their hosts.
std::vector<THostSnapshot> BaseSnapshots(int results) {
  std::vector<THostSnapshot> base;
  const TDateTime now = Now();
  // Sixteen hosts; each result is one second (1/86400 of a day) after the last, the newest one
  // second before now, with latency -1 (a loss) where (i*7+h*13)%97 is 0 and 15 to 74 ms
  // otherwise.
  for (int h = 0; h < 16; ++h) {
    THost host(nullptr, now - results / 86400.0);
    host.Address = "10.0.0." + std::to_string(h + 1);
    for (int i = 0; i < results; ++i) {
      const int32_t latency = (i * 7 + h * 13) % 97 == 0 ? -1 : 15 + (i * 31 + h * 17) % 60;
      host.AddResult(TPingResult(now - (results - i) / 86400.0, latency, latency >= 0, 64));
    }
    // Status cycles with h % 4 and hosts 3 and 10 are paused, so the board draws a mix of states.
    THostSnapshot s(host, TThresholds{});
    s.Status = static_cast<THostStatus>(h % 4);
    s.Paused = h % 7 == 3;
    base.push_back(s);
  }
  return base;
}

std::unique_ptr<THostSnapshotList> MakeList(const std::vector<THostSnapshot>& base, int hosts, int tick) {
  auto list = std::make_unique<THostSnapshotList>();
  list->reserve(static_cast<size_t>(hosts));
  for (int i = 0; i < hosts; ++i) {
    // Host i takes base entry (i+tick) % 16, so each tick moves every tile to another history and
    // a new LastLatency of 10 to 99 ms: with tick 3, host 0 shows base[3] at 13 ms.
    THostSnapshot s = base[static_cast<size_t>((i + tick) % base.size())];
    s.HostID = i + 1;
    s.DisplayName = "host-" + std::to_string(i + 1);
    s.LastLatency = 10 + (i + tick) % 90;
    list->push_back(std::move(s));
  }
  return list;
}

// Board and peer render the same 1280 by 800 frame, so their timings cover the same visible area.
constexpr QSize kViewport(1280, 800);

TFigures TimeTiles(const std::vector<THostSnapshot>& base, int hosts, int repeats) {
  QWidget page;
  page.resize(kViewport);
  TTilesViewHelper view(&page, nullptr);
  page.show();
  QImage frame(kViewport, QImage::Format_ARGB32_Premultiplied);
  view.UpdateSnapshot(MakeList(base, hosts, 0));
  view.ScrollArea()->render(&frame);  // warm-up: fonts, images
  // Every list is built before the clock starts, so a sample holds only the view's update and the
  // render of one frame.
  std::vector<std::unique_ptr<THostSnapshotList>> lists;
  for (int r = 0; r < repeats; ++r) lists.push_back(MakeList(base, hosts, r + 1));
  std::vector<double> samples;
  QElapsedTimer timer;
  for (int r = 0; r < repeats; ++r) {
    timer.start();
    // Ownership of the list passes to the view, leaving lists[r] empty.
    view.UpdateSnapshot(std::move(lists[static_cast<size_t>(r)]));
    view.ScrollArea()->render(&frame);
    samples.push_back(timer.nsecsElapsed() / 1e6);
  }
  return Percentiles(samples);
}

// The peer: the same tiles, one widget each, in a scroll area of the same size.
class TPeerTile : public QWidget {
 public:
  // The painter is shared by every tile and not owned; Host points into the caller's current list
  // and must be re-pointed before that list is freed.
  TPeerTile(QWidget* parent, TTilePainter* painter) : QWidget(parent), FPainter(painter) {}
  const THostSnapshot* Host = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    // Null until the first list is assigned.
    if (Host == nullptr) return;
    QPainter painter(this);
    FPainter->Paint(painter, rect(), *Host, 1, false, false, Qt::blue);
  }

 private:
  TTilePainter* FPainter;
};

TFigures TimePeerTiles(const std::vector<THostSnapshot>& base, int hosts, int repeats) {
  const std::unique_ptr<TGraphColorScheme> scheme = LoadCurrentColorScheme();
  TTilePainter painter(scheme.get());
  QScrollArea area;
  area.resize(kViewport);
  auto* panel = new QWidget;
  const QSize tile = TileSizeOf(1);
  // Tiles sit in a grid with 8 px between them and a 4 px margin; a tile 152 px wide, for
  // instance, gives 1280 / 160 = 8 columns.
  const int columns = std::max(1, kViewport.width() / (tile.width() + 8));
  std::vector<TPeerTile*> tiles;
  for (int i = 0; i < hosts; ++i) {
    auto* w = new TPeerTile(panel, &painter);
    w->setGeometry((i % columns) * (tile.width() + 8) + 4, (i / columns) * (tile.height() + 8) + 4, tile.width(),
                   tile.height());
    tiles.push_back(w);
  }
  // The panel is as tall as ceil(hosts / columns) rows, so the scroll area reaches the last tile;
  // setWidget hands the panel to the area.
  panel->resize(kViewport.width(), ((hosts + columns - 1) / columns) * (tile.height() + 8));
  area.setWidget(panel);
  area.show();
  QImage frame(kViewport, QImage::Format_ARGB32_Premultiplied);
  std::unique_ptr<THostSnapshotList> current = MakeList(base, hosts, 0);
  for (int i = 0; i < hosts; ++i) tiles[static_cast<size_t>(i)]->Host = &(*current)[static_cast<size_t>(i)];
  area.render(&frame);
  std::vector<std::unique_ptr<THostSnapshotList>> lists;
  for (int r = 0; r < repeats; ++r) lists.push_back(MakeList(base, hosts, r + 1));
  std::vector<double> samples;
  QElapsedTimer timer;
  for (int r = 0; r < repeats; ++r) {
    timer.start();
    // Replacing current frees the previous list, so every tile is re-pointed before the render;
    // the sample includes those pointer updates and the update() calls.
    current = std::move(lists[static_cast<size_t>(r)]);
    for (int i = 0; i < hosts; ++i) {
      tiles[static_cast<size_t>(i)]->Host = &(*current)[static_cast<size_t>(i)];
      tiles[static_cast<size_t>(i)]->update();
    }
    area.render(&frame);
    samples.push_back(timer.nsecsElapsed() / 1e6);
  }
  return Percentiles(samples);
}

void GraphData(int points, std::vector<int32_t>& latencies, std::vector<TDateTime>& times, TDateTime now) {
  // One point per second ending at now; every 150th point, starting with the first, is a loss
  // (-1), the others 20 to 99 ms.
  for (int i = 0; i < points; ++i) {
    latencies.push_back(i % 150 == 0 ? -1 : 20 + (i * 37) % 80);
    times.push_back(now - (points - 1 - i) / 86400.0);
  }
}

TFigures TimeGraph(int points, int repeats, bool everyPoint) {
  const std::unique_ptr<TGraphColorScheme> scheme = LoadCurrentColorScheme();
  const TDateTime now = Now();
  std::vector<int32_t> latencies;
  std::vector<TDateTime> times;
  GraphData(points, latencies, times, now);
  TLatencyGraphRenderer renderer(scheme.get());
  // Minutes rounded up so every point fits the range: 3600 points give 60 minutes, 3601 give 61.
  renderer.RangeMinutes = std::max(1, (points + 59) / 60);
  QImage image(900, 220, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> samples;
  QElapsedTimer timer;
  // One paint more than repeats, since the first is discarded; each pass paints over the same
  // image with a fresh painter.
  for (int r = 0; r < repeats + 1; ++r) {
    timer.start();
    QPainter painter(&image);
    if (!everyPoint) {
      renderer.Render(painter, image.rect(), latencies, times, now);
    } else {
      // The same frame, the line through every result.
      renderer.Render(painter, image.rect(), {}, {}, now);
      painter.setRenderHint(QPainter::Antialiasing);
      QPolygonF line;
      const double start = now - renderer.RangeMinutes / 1440.0;
      for (int i = 0; i < points; ++i)
        if (latencies[static_cast<size_t>(i)] >= 0)
          line << QPointF(50 + (times[static_cast<size_t>(i)] - start) / (now - start) * 820,
                          195 - latencies[static_cast<size_t>(i)] * 1.85);
      QPolygonF area = line;
      // The fill closes the line down to the baseline below its last and first points.
      area << QPointF(line.back().x(), 195) << QPointF(line.front().x(), 195);
      painter.setPen(Qt::NoPen);
      // A translucent fill (alpha 40) under a 2 px line, both in the latency colour.
      painter.setBrush(ColorToQColor(scheme->LatencyColor, 40));
      painter.drawPolygon(area);
      painter.setPen(QPen(ColorToQColor(scheme->LatencyColor), 2));
      painter.drawPolyline(line);
    }
    painter.end();
    if (r > 0) samples.push_back(timer.nsecsElapsed() / 1e6);  // the first paint warms up
  }
  return Percentiles(samples);
}

}  // namespace

int main(int argc, char** argv) {
  // Offscreen unless the caller already chose a platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::vector<int> hosts = {500, 5000}, peerHosts = {500, 5000};
  int repeats = 200, points = 3600;
  bool peers = true;
  // A pass of its own finds --no-peers even as the last argument, which the paired loop below,
  // needing i + 1 < argc, never reaches.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--no-peers") == 0) peers = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    // Stepping i back by one makes the next argument be read as an option: with "--no-peers
    // --hosts 100", i goes 1, 0, then 2 at --hosts.
    if (std::strcmp(argv[i], "--no-peers") == 0) {
      --i;  // a flag without a value
      continue;
    }
    // Unknown options are skipped together with their value; repeats is kept at least 1 and points
    // at least 2.
    if (std::strcmp(argv[i], "--hosts") == 0) hosts = ParseList(argv[i + 1]);
    else if (std::strcmp(argv[i], "--peer-hosts") == 0) peerHosts = ParseList(argv[i + 1]);
    else if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--points") == 0) points = std::max(2, std::atoi(argv[i + 1]));
  }
  QApplication app(argc, argv);
  TBenchColors colors;
  // Colours come from the light default before any scheme is loaded; the source is reset before
  // colors, a local, goes away on either return.
  SetColorSchemeSource(&colors);
  // 3600 results per host: an hour at one per second.
  const std::vector<THostSnapshot> base = BaseSnapshots(3600);
  std::vector<TFigures> tiles;
  for (int n : hosts) {
    tiles.push_back(TimeTiles(base, n, repeats));
    std::printf("tiles hosts=%d update_paint_ms_p99=%.3f\n", n, tiles.back().P99);
  }
  // The board's graph is timed whether or not the peers run.
  const TFigures graph = TimeGraph(points, repeats, false);
  std::printf("graph points=%d paint_ms_p99=%.3f\n", points, graph.P99);
  if (!peers) {
    std::fflush(stdout);
    SetColorSchemeSource(nullptr);
    return 0;
  }
  for (size_t i = 0; i < peerHosts.size(); ++i) {
    const int n = peerHosts[i];
    // The peers run a quarter of the repeats here and a tenth for the graph, at least one each.
    const TFigures peer = TimePeerTiles(base, n, std::max(1, repeats / 4));
    std::printf("peer tiles-widget-per-tile hosts=%d update_paint_ms_p99=%.3f\n", n, peer.P99);
    // A median line appears only for a size present in both --hosts and --peer-hosts; with the
    // defaults, 500 and 5000.
    for (size_t k = 0; k < hosts.size(); ++k)
      if (hosts[k] == n)
        std::printf("median tiles hosts=%d board_ms_p50=%.3f widget_per_tile_ms_p50=%.3f\n", n, tiles[k].P50, peer.P50);
  }
  const TFigures every = TimeGraph(points, std::max(1, repeats / 10), true);
  std::printf("peer graph-every-point points=%d paint_ms_p99=%.3f\n", points, every.P99);
  std::printf("median graph points=%d one_per_column_ms_p50=%.3f every_point_ms_p50=%.3f\n", points, graph.P50,
              every.P50);
  std::fflush(stdout);
  SetColorSchemeSource(nullptr);
  return 0;
}
