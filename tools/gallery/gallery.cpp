// Renders the colour schemes, the segmented switch, the graphs, the status images, the notification
// window, the tile board and the detail panel, each in a light and a dark look, to PNG files:
//   echoplot_gallery OUTPUT_FOLDER
// Nothing is read from or written to the program's database: colours and hourly statistics are made up.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "Core/Core.Snapshot.h"
#include "GUI/GUI.ColorSchemes.h"
#include "GUI/GUI.DetailPanel.h"
#include "GUI/GUI.Graphs.h"
#include "GUI/GUI.Notification.h"
#include "GUI/GUI.SVGAssets.h"
#include "GUI/GUI.TilesView.h"
#include "Graphics/Graphics.StateSwitch.h"

using namespace echoplot;

namespace {

// Hands back the default for every key it is asked, so every colour and string comes from the
// callers' defaults. Dark is the only state, and RenderLook sets it before it calls
// LoadCurrentColorScheme.
class TGalleryColors : public TColorSchemeSource {
 public:
  bool Dark = false;
  std::string GetString(const std::string&, const std::string& d) const override { return d; }
  TColor GetColor(const std::string&, TColor d) const override { return d; }
  bool IsSystemDarkTheme() const override { return Dark; }
};

// A fixed palette for the dark look. Roles not set here keep QPalette's defaults, and WindowText
// is the only role given a separate disabled colour.
QPalette DarkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  p.setColor(QPalette::WindowText, QColor(0xE0, 0xE0, 0xE0));
  p.setColor(QPalette::Base, QColor(0x19, 0x19, 0x19));
  p.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
  p.setColor(QPalette::Button, QColor(0x2B, 0x2B, 0x2B));
  p.setColor(QPalette::ButtonText, QColor(0xE0, 0xE0, 0xE0));
  p.setColor(QPalette::Highlight, QColor(0x26, 0x4F, 0x78));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  return p;
}

// A snapshot with `seconds` results ending now; latencies follow a wave with some failures.
THostSnapshot Host(int id, const std::string& address, const std::string& name, THostStatus status, int seconds,
                   int base, int failEvery, bool paused = false) {
  const TDateTime now = Now();
  // The division by 86400.0 turns seconds into the day units that TDateTime arithmetic uses
  // throughout this file, so the host starts `seconds` before now.
  THost host(nullptr, now - seconds / 86400.0);
  host.ID = id;
  host.Address = address;
  host.DisplayName = name;
  host.Paused = paused;
  for (int i = 0; i < seconds; ++i) {
    // Marks every failEvery-th result as failed: with failEvery 37 that is i = 36, 73, 110 and so
    // on. A failEvery of 0 means none fail.
    const bool failed = failEvery > 0 && i % failEvery == failEvery - 1;
    // Two terms make the wave: i * 7919 % 23 adds 0 to 22 ms per result, and (i / 40) % 5 * 3 adds
    // a step of 0 to 12 ms that changes every 40 results. For example, base 30 and i = 41 give 30
    // + 11 + 3 = 44.
    const int32_t latency = failed ? -1 : base + (i * 7919 % 23) + ((i / 40) % 5) * 3;
    // Results are one second apart, and the newest is stamped exactly now.
    host.AddResult(TPingResult(now - (seconds - 1 - i) / 86400.0, latency, !failed, 64));
  }
  // The status is set after the snapshot is built, so each picture shows the status the caller
  // asked for.
  THostSnapshot s(host, TThresholds{});
  s.Status = status;
  return s;
}

// Writes folder/name-look.png and prints the path on success. A false return is folded into the
// exit code by the callers.
bool Save(const QImage& image, const QString& folder, const QString& name, const QString& look) {
  const QString path = QDir(folder).filePath(name + QLatin1Char('-') + look + QStringLiteral(".png"));
  if (!image.save(path)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

QImage Canvas(int w, int h, const QColor& back) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(back);
  return image;
}

// Draws every section for one look. Each section ANDs its result into ok, so one failed save does
// not stop the remaining pictures.
bool RenderLook(const QString& folder, bool dark, TGalleryColors& colors) {
  colors.Dark = dark;
  const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
  // Light uses the current style's standard palette (Fusion, set in main), so each look starts
  // from a known palette and not from the previous one.
  QApplication::setPalette(dark ? DarkPalette() : QApplication::style()->standardPalette());
  const QColor window = QApplication::palette().color(QPalette::Window);
  const std::unique_ptr<TGraphColorScheme> scheme = LoadCurrentColorScheme();
  bool ok = true;

  // Colour schemes: one row per built-in scheme, the current one first.
  {
    // The height fits 8 rows of 30 px plus a 10 px margin. Any rows beyond eight are drawn below
    // the image.
    QImage image = Canvas(520, 30 * 8 + 10, window);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Row 0 is a copy of the current scheme, followed by each scheme from GetColorSchemes.
    std::vector<TGraphColorScheme> rows = {*scheme};
    for (const auto& s : GetColorSchemes()) rows.push_back(s);
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& s = rows[i];
      const int y = 10 + static_cast<int>(i) * 30;
      p.setPen(QApplication::palette().color(QPalette::WindowText));
      p.drawText(10, y + 17, QString::fromStdString(i == 0 ? "current (" + std::string(dark ? "dark" : "light") + ")" : s.Name));
      // Six swatches per row, 48 px wide at a 56 px pitch, starting at x 170.
      const TColor c[] = {s.LatencyColor, s.JitterColor, s.LossColor, s.BackColor, s.GridColor, s.TextColor};
      for (int k = 0; k < 6; ++k) {
        p.setPen(Qt::gray);
        p.setBrush(ColorToQColor(c[k]));
        p.drawRect(QRectF(170 + k * 56, y, 48, 24));
      }
    }
    ok &= Save(image, folder, "colorschemes", look);
  }

  // Segmented switches.
  {
    // The page is never shown; grab() renders it offscreen.
    QWidget page;
    page.resize(360, 90);
    TStateSwitch sizes(&page), ranges(&page);
    sizes.setGeometry(10, 10, 320, 24);
    sizes.SetBorderWidth(1);
    sizes.SetItems({"Small", "Medium", "Large"});
    // Index 1 selects "Medium"; on the second switch, index 3 selects "24h".
    sizes.SetItemIndex(1);
    ranges.setGeometry(10, 50, 200, 24);
    ranges.SetBorderWidth(1);
    ranges.SetItems({"5m", "30m", "1h", "24h", "7d"});
    ranges.SetItemIndex(3);
    ok &= Save(page.grab().toImage(), folder, "stateswitch", look);
  }

  // Sparklines, signal bars, status images.
  {
    QImage image = Canvas(420, 200, ColorToQColor(scheme->BackColor));
    QPainter p(&image);
    TSparklineRenderer spark(scheme.get());
    // 500 one-second results around 30 ms, with every 37th failed.
    const THostSnapshot wave = Host(1, "a", "", hsOnline, 500, 30, 37);
    std::vector<int32_t> values(wave.LatencyHistory.begin(), wave.LatencyHistory.end());
    spark.Render(p, QRect(10, 10, 200, 40), values);
    spark.Render(p, QRect(10, 60, 96, 30), values);  // the last 96 values
    spark.Render(p, QRect(220, 10, 190, 40), std::vector<int32_t>(50, -1));  // all failed
    // Five sets of bars side by side, with the last argument running from 5 down to 1.
    for (int q = 0; q < 5; ++q) DrawSignalBars(p, 10 + q * 80, 110, 10, 10, 3, 5 - q);
    p.setRenderHint(QPainter::Antialiasing);
    // The four status dots at 32 px, repeated at 16 px on the right.
    for (int s = 0; s <= 3; ++s) DrawSVG(p, GetStatusDot(s), 10 + s * 40, 140, 32, 32);
    DrawSVG(p, GetBlueDot(), 170, 140, 32, 32);
    DrawSVG(p, GetPauseIcon(), 210, 140, 32, 32);
    for (int s = 0; s <= 3; ++s) DrawSVG(p, GetStatusDot(s), 260 + s * 20, 148, 16, 16);
    ok &= Save(image, folder, "sparkline-bars-dots", look);
  }

  // Latency graphs and heat strips.
  {
    QImage image = Canvas(640, 560, window);
    QPainter p(&image);
    TLatencyGraphRenderer graph(scheme.get());
    const THostSnapshot host = Host(2, "b", "", hsOnline, 3600, 40, 97);
    std::vector<int32_t> lat(host.LatencyHistory.begin(), host.LatencyHistory.end());
    std::vector<TDateTime> times(host.TimeHistory.begin(), host.TimeHistory.end());
    // The same hour of one-second data is drawn with a 5-minute and then a 60-minute range.
    graph.RangeMinutes = 5;
    graph.Render(p, QRect(0, 0, 640, 180), lat, times);
    graph.RangeMinutes = 60;
    graph.Render(p, QRect(0, 185, 640, 180), lat, times);
    std::vector<int32_t> hourly;
    std::vector<TDateTime> hours;
    const TDateTime now = Now();
    // 168 hourly values, seven days, which matches RangeMinutes 10080. Hours where h % 29 is 0 (0,
    // 29, 58, …) are failures; h = 1 gives 837.
    for (int h = 167; h >= 0; --h) {
      hours.push_back(HourStartOf(now) - h / 24.0);
      hourly.push_back(h % 29 == 0 ? -1 : 800 + (h * 37) % 900);
    }
    graph.RangeMinutes = 10080;
    graph.Render(p, QRect(0, 370, 640, 160), hourly, hours);
    THeatStripRenderer strip(scheme.get());
    std::vector<uint8_t> cells;
    // 24 cells: i = 6, 13 and 20 have no data, and the rest cycle through i % 5.
    for (int i = 0; i < 24; ++i) cells.push_back(static_cast<uint8_t>(i % 7 == 6 ? kHeatNoData : i % 5));
    strip.Render(p, QRect(8, 536, 624, 18), cells);
    ok &= Save(image, folder, "graphs", look);
  }

  // Notification window.
  {
    // Four changes of three kinds are shown. The window is grabbed only if CurrentNotification
    // returns one, and it is deleted before the next look runs.
    TfmNotification::ShowChanges({{"gateway", sckOffline}, {"nas.home.arpa", sckOffline}, {"printer", sckDegraded},
                                  {"dns.example.net", sckRecovery}});
    if (TfmNotification* n = TfmNotification::CurrentNotification()) ok &= Save(n->grab().toImage(), folder, "notification", look);
    delete TfmNotification::CurrentNotification();
  }

  // Tile board in three sizes, with hover, selection and a paused host.
  for (int size = 0; size <= 2; ++size) {
    // The large tile size gets a taller page.
    QWidget page;
    page.resize(800, size == 2 ? 340 : 260);
    TTilesViewHelper tiles(&page, nullptr);
    tiles.SetTileSize(size);
    auto list = std::make_unique<THostSnapshotList>();
    list->push_back(Host(1, "192.168.1.1", "Gateway", hsOnline, 300, 3, 0));
    list->push_back(Host(2, "192.168.1.20", "NAS", hsDegraded, 300, 120, 29));
    list->push_back(Host(3, "203.0.113.9", "", hsOffline, 300, 60, 3));
    list->push_back(Host(4, "printer.home.arpa", "Printer with a very long display name", hsOnline, 300, 20, 0, true));
    // A host with no results and status hsNone.
    list->push_back(Host(5, "198.51.100.7", "", hsNone, 0, 0, 0));
    list->push_back(Host(6, "dns.example.net", "DNS", hsOnline, 300, 12, 0));
    tiles.UpdateSnapshot(std::move(list));
    page.show();
    // Events are processed and the board is grabbed first, so that TileRect gives laid-out
    // positions to the mouse events below.
    QApplication::processEvents();
    tiles.Board()->grab();  // lay out
    // A move over tile 1 gives it hover; the press and release on tile 0 select it.
    QMouseEvent move(QEvent::MouseMove, tiles.TileRect(1).center(), tiles.Board()->mapToGlobal(tiles.TileRect(1).center()),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(tiles.Board(), &move);
    QMouseEvent press(QEvent::MouseButtonPress, tiles.TileRect(0).center(), tiles.Board()->mapToGlobal(tiles.TileRect(0).center()),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, tiles.TileRect(0).center(),
                        tiles.Board()->mapToGlobal(tiles.TileRect(0).center()), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(tiles.Board(), &press);
    QApplication::sendEvent(tiles.Board(), &release);
    const char* names[] = {"tiles-small", "tiles-medium", "tiles-large"};
    ok &= Save(page.grab().toImage(), folder, names[size], look);
    if (size == 1) {
      // "zzz" matches none of the six hosts. This picture is made only at the medium size.
      tiles.SetFilter("zzz");
      ok &= Save(page.grab().toImage(), folder, "tiles-filtered-empty", look);
    }
  }

  // Detail panel: 1 hour of results, then the 24-hour range from made-up hourly statistics.
  {
    QWidget page;
    page.resize(720, 260);
    TDetailPanelServices services;
    // Fakes hourly statistics and ignores the first argument. Values end at the start of the
    // current hour. Hours where h % 11 is 4 are dead (-1, 100 % loss), and hours where h % 7 is 0
    // have 3 % loss.
    services.LoadHourlyHistory = [](int32_t, int32_t hours, std::vector<int32_t>& latencies,
                                    std::vector<TDateTime>& times, std::vector<double>& losses) {
      const TDateTime now = Now();
      for (int h = hours - 1; h >= 0; --h) {
        times.push_back(HourStartOf(now) - h / 24.0);
        const bool dead = h % 11 == 4;
        latencies.push_back(dead ? -1 : 25 + (h * 13) % 60);
        losses.push_back(dead ? 100.0 : (h % 7 == 0 ? 3.0 : 0.0));
      }
      return true;
    };
    TDetailPanelHelper panel(&page, services);
    THostSnapshot host = Host(7, "192.168.1.1", "Gateway", hsDegraded, 3600, 30, 61);
    // Thresholds are set on the snapshot before the panel is given it.
    host.ThresholdGood = 50;
    host.ThresholdDegraded = 200;
    host.ThresholdCritical = 500;
    page.show();
    // The first picture shows the panel with no host.
    panel.SetHost(nullptr);
    QApplication::processEvents();
    ok &= Save(page.grab().toImage(), folder, "detailpanel-empty", look);
    panel.SetHost(&host);
    QApplication::processEvents();
    ok &= Save(page.grab().toImage(), folder, "detailpanel-5m", look);
    TStateSwitch* sw = panel.RangeSwitch();
    // Presses the centre of switch items 2 and 3 and saves each result, named 1h and 24h.
    for (int range : {2, 3}) {
      const QPoint at = sw->ItemRects()[static_cast<size_t>(range)].center();
      QMouseEvent press(QEvent::MouseButtonPress, at, sw->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(sw, &press);
      QApplication::processEvents();
      ok &= Save(page.grab().toImage(), folder, range == 2 ? "detailpanel-1h" : "detailpanel-24h", look);
    }
    // The panel is cleared while the host it was given still exists in this scope.
    panel.ClearHost();
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The argument check comes before the QApplication is created.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "could not create %s\n", argv[1]);
    return 1;
  }
  TGalleryColors colors;
  // The colour source is registered before any rendering and unregistered before `colors` is
  // destroyed at the end of main.
  SetColorSchemeSource(&colors);
  // Light is drawn and then dark. The dark look runs even when the light one failed.
  bool ok = RenderLook(folder, false, colors);
  ok &= RenderLook(folder, true, colors);
  SetColorSchemeSource(nullptr);
  return ok ? 0 : 1;
}
