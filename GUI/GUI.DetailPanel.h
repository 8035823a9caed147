#pragma once
// The detail panel under the views: a header with the host's status dot, its name and a five-step
// time-range switch, the latency graph and a connection-quality heat strip. The short ranges (5, 30,
// 60 minutes) draw the snapshot's own history; 24 hours and 7 days draw hourly statistics from the
// database, read at most once a minute for the same host. The panel owns no snapshot: it points into
// the list of the visible view, and the main window calls ClearHost before that list is replaced.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QRect>
#include <QString>

#include "Common/Common.DateTime.h"
#include "Core/Core.Snapshot.h"
#include "GUI/GUI.ColorSchemes.h"
#include "GUI/GUI.Graphs.h"

class QLabel;
class QPainter;
class QWidget;

namespace echoplot {

class TStateSwitch;
class TPaintBox;

// What the panel reads besides its snapshot. Empty members mean the program's own: the host manager's
// hourly history and the local clock.
struct TDetailPanelServices {
  // Host id and hours; fills hourly averages (-1 without a success), hour starts and loss percentages;
  // false when there is no row.
  std::function<bool(int32_t, int32_t, std::vector<int32_t>&, std::vector<TDateTime>&, std::vector<double>&)>
      LoadHourlyHistory;
  std::function<TDateTime()> Now;
};

class TDetailPanelHelper {
 public:
  // Range index to minutes: 5, 30, 60, 1440, 10080.
  static int RangeMinutesOf(int rangeIndex);

  explicit TDetailPanelHelper(QWidget* parent, TDetailPanelServices services = {});
  ~TDetailPanelHelper();
  TDetailPanelHelper(const TDetailPanelHelper&) = delete;
  TDetailPanelHelper& operator=(const TDetailPanelHelper&) = delete;

  // Shows a host (nullptr: the empty state). Called on every refresh tick.
  void SetHost(const THostSnapshot* snapshot);
  // Forgets the host without repainting; the hourly statistics stay for the next SetHost.
  void ClearHost();
  void ApplyColorScheme();

  int RangeIndex() const { return FRangeIndex; }
  THostStatus DotStatus() const { return FDotStatus; }
  // The title whole: the name, then the address in parentheses when both are set.
  QString HostTitle() const;
  // The title as the label shows it within `width` pixels: the name and the address each isolated for
  // bidi, the name elided first, the address only when not even an ellipsis of the name fits.
  QString FittedTitle(int width) const;
  // "No data available" (translated) when the graph has nothing to draw, else empty.
  QString GraphMessage() const;
  // The heat strip's cells for the current host and range (TConnectionQuality ordinals, 5 no data).
  std::vector<uint8_t> HeatCells() const;
  bool HasHourly() const { return FHourlyLatencies != nullptr; }

  TStateSwitch* RangeSwitch() const { return FRangeSwitch; }
  QWidget* GraphControl() const;
  QWidget* StripControl() const;
  QWidget* StatusDotControl() const;

 private:
  void RangeChanged();
  void ClearHourly();
  void LoadHourly();
  void ShowTitle();
  void LayOutTitle();  // fits the title into the label's room beside the range switch
  void RedrawGraphs();
  TDateTime CurrentTime() const;
  void PaintGraph(QPainter& painter, const QRect& rect);
  void PaintHeatStrip(QPainter& painter, const QRect& rect);

  QWidget* FParent;  // not owned
  TDetailPanelServices FServices;
  const THostSnapshot* FHost = nullptr;  // not owned; valid until the next view update
  int FRangeIndex = 0;
  std::unique_ptr<TGraphColorScheme> FColorScheme;
  std::unique_ptr<TLatencyGraphRenderer> FLatencyGraph;
  std::unique_ptr<THeatStripRenderer> FHeatStrip;
  QWidget* FHeaderBar = nullptr;  // the controls are children of the parent; deleted here first
  TPaintBox* FStatusDot = nullptr;
  THostStatus FDotStatus = hsNone;
  QLabel* FHostLabel = nullptr;
  QString FTitle;         // the title whole (HostTitle)
  QString FTitleName;     // its name part (all of it without an address part), and
  QString FTitleAddress;  // its address part; empty when the title has none
  TStateSwitch* FRangeSwitch = nullptr;
  TPaintBox* FGraphControl = nullptr;
  TPaintBox* FStripControl = nullptr;
  std::unique_ptr<std::vector<int32_t>> FHourlyLatencies;  // -1: no success that hour
  std::unique_ptr<std::vector<TDateTime>> FHourlyTimes;    // hour starts
  std::unique_ptr<std::vector<double>> FHourlyLosses;      // percent
  int32_t FHourlyHostId = 0;
  TDateTime FHourlyLoadedAt = 0;
  std::vector<int32_t> FLatencies;  // reused by the graph's paint
  std::vector<TDateTime> FTimes;
};

}  // namespace echoplot
