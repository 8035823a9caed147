/*
 * Builds and drives the host detail panel: a header bar with a status dot, the fitted host title
 * and a range switch, then a latency graph and a heat strip. All of them paint through small paint
 * boxes whose callbacks call back into the helper. SetHost keeps only a pointer to the snapshot,
 * updates the title and asks both controls to repaint. Painting reads the snapshot's recent
 * history for the 5 m, 30 m and 1 h ranges, and for 24 h and 7 d it reads hourly statistics loaded
 * through a replaceable service. These are cached per host, read at most once a minute and dropped
 * when the host or the range changes.
 */
#include "GUI/GUI.DetailPanel.h"

#include <algorithm>
#include <cmath>

#include <QDebug>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "Common/Common.Lang.h"
#include "Common/Common.Types.h"
#include "Core/Core.HostManager.h"
#include "GUI/GUI.PlainText.h"
#include "GUI/GUI.SVGAssets.h"
#include "Graphics/Graphics.StateSwitch.h"

namespace echoplot {

// A control that hands its painting and its resizes to its owner.
class TPaintBox : public QWidget {
 public:
  // Both callbacks are optional; without OnPaint the box paints nothing.
  explicit TPaintBox(QWidget* parent) : QWidget(parent) {}
  std::function<void(QPainter&, const QRect&)> OnPaint;
  std::function<void()> OnResize;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!OnPaint) return;
    QPainter painter(this);
    OnPaint(painter, rect());
  }
  void resizeEvent(QResizeEvent*) override {
    if (OnResize) OnResize();
  }
};

namespace {

// Index 0 to 4 of the range switch: 5 m, 30 m, 1 h, 24 h (1440) and 7 d (10080).
constexpr int kRanges[] = {5, 30, 60, 1440, 10080};  // minutes
constexpr int kGraphMinHeight = 60;  // pixels
// TDateTime counts in days, so one minute is 1/1440 of a day and one second is 1/86400.
constexpr double kMinute = 1.0 / 1440.0;
constexpr double kSecond = 1.0 / 86400.0;

// Indexes 3 and 4 (24 h and 7 d) draw from the hourly statistics instead of the snapshot's
// history.
bool IsLongRange(int index) { return index >= 3; }

QString Q(const std::string& text) { return QString::fromStdString(text); }

bool ProgramHourlyHistory(int32_t hostId, int32_t hours, std::vector<int32_t>& latencies,
                          std::vector<TDateTime>& times, std::vector<double>& losses) {
  return HostManager().LoadHourlyHistory(hostId, hours, latencies, times, losses);
}

}  // namespace

// Out-of-range indexes are clamped: -1 gives 5 and 9 gives 10080.
int TDetailPanelHelper::RangeMinutesOf(int rangeIndex) { return kRanges[std::clamp(rangeIndex, 0, 4)]; }

TDetailPanelHelper::TDetailPanelHelper(QWidget* parent, TDetailPanelServices services)
    : FParent(parent), FServices(std::move(services)), FColorScheme(LoadCurrentColorScheme()) {
  // Missing services default to the program's host manager and clock, so tests can supply their
  // own.
  if (!FServices.LoadHourlyHistory) FServices.LoadHourlyHistory = ProgramHourlyHistory;
  if (!FServices.Now) FServices.Now = [] { return echoplot::Now(); };
  FLatencyGraph = std::make_unique<TLatencyGraphRenderer>(FColorScheme.get());
  FLatencyGraph->ShowGrid = true;
  FLatencyGraph->ShowLabels = true;
  FLatencyGraph->ShowFailures = true;
  FLatencyGraph->RangeMinutes = RangeMinutesOf(FRangeIndex);
  FHeatStrip = std::make_unique<THeatStripRenderer>(FColorScheme.get());

  auto* header = new TPaintBox(parent);
  FHeaderBar = header;
  FHeaderBar->setObjectName(QStringLiteral("HeaderBar"));
  FHeaderBar->setFixedHeight(32);

  FStatusDot = new TPaintBox(FHeaderBar);
  FStatusDot->setObjectName(QStringLiteral("StatusDot"));
  // 12 px dot at y 10 sits centred in the 32 px bar (10 + 12 + 10).
  FStatusDot->setGeometry(8, 10, 12, 12);
  FStatusDot->OnPaint = [this](QPainter& painter, const QRect& rect) {
    painter.setRenderHint(QPainter::Antialiasing);
    DrawSVG(painter, GetStatusDot(FDotStatus), rect.x(), rect.y(), rect.width(), rect.height());
  };

  FHostLabel = new QLabel(FHeaderBar);
  FHostLabel->setObjectName(QStringLiteral("HostLabel"));
  FHostLabel->setTextFormat(Qt::PlainText);  // host names are never read as markup
  MarkUserText(FHostLabel);  // a host at "Data" is not "Daten" in German
  QFont bold = FHostLabel->font();
  bold.setBold(true);
  FHostLabel->setFont(bold);

  FRangeSwitch = new TStateSwitch(FHeaderBar);
  FRangeSwitch->setObjectName(QStringLiteral("RangeSwitch"));
  FRangeSwitch->resize(200, 24);
  FRangeSwitch->SetBorderWidth(1);
  QStringList items;
  for (const char* text : {"5m", "30m", "1h", "24h", "7d"}) items << Q(Lang().Translate(text));
  FRangeSwitch->SetItems(items);
  // 200 px holds the English captions; longer translations widen the switch (the label gives way).
  FRangeSwitch->resize(std::max(200, FRangeSwitch->WidthForItems()), 24);
  FRangeSwitch->SetItemIndex(0);
  // The handler reads the new index back from the switch.
  QObject::connect(FRangeSwitch, &TStateSwitch::clicked, FRangeSwitch, [this] { RangeChanged(); });

  // The label sits at x 24, centred in the bar; the switch keeps 8 px from the bar's right side.
  header->OnResize = [this] { LayOutTitle(); };

  FGraphControl = new TPaintBox(parent);
  FGraphControl->setObjectName(QStringLiteral("GraphControl"));
  // Low enough for the panel that a 400 px window leaves (the table keeps its rows), so the strip below
  // never covers the graph's time labels.
  FGraphControl->setMinimumHeight(kGraphMinHeight);
  FGraphControl->OnPaint = [this](QPainter& painter, const QRect& rect) { PaintGraph(painter, rect); };

  FStripControl = new TPaintBox(parent);
  FStripControl->setObjectName(QStringLiteral("StripControl"));
  // With the 4 px inset of PaintHeatStrip, the cells are 10 px high.
  FStripControl->setFixedHeight(18);
  FStripControl->OnPaint = [this](QPainter& painter, const QRect& rect) { PaintHeatStrip(painter, rect); };

  // An existing layout of the parent is reused. In a box layout the graph gets stretch 1 and takes
  // the spare height, while the bar and the strip keep their fixed heights.
  QLayout* layout = parent->layout();
  if (layout == nullptr) {
    layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  layout->addWidget(FHeaderBar);
  if (auto* box = qobject_cast<QBoxLayout*>(layout))
    box->addWidget(FGraphControl, 1);
  else
    layout->addWidget(FGraphControl);
  layout->addWidget(FStripControl);

  // Starts in the no-host state: the "No host selected" title, a neutral dot and the graph's
  // no-data message.
  SetHost(nullptr);
}

// Deleting the header bar also deletes the dot, the label and the switch, which are its children.
TDetailPanelHelper::~TDetailPanelHelper() {
  // The controls paint from this object: they go before it does.
  delete FHeaderBar;
  delete FGraphControl;
  delete FStripControl;
}

QWidget* TDetailPanelHelper::GraphControl() const { return FGraphControl; }
QWidget* TDetailPanelHelper::StripControl() const { return FStripControl; }
QWidget* TDetailPanelHelper::StatusDotControl() const { return FStatusDot; }

TDateTime TDetailPanelHelper::CurrentTime() const { return FServices.Now(); }

void TDetailPanelHelper::SetHost(const THostSnapshot* snapshot) {
  // The hourly statistics belong to one host: kept while that host stays selected, also across the
  // ClearHost that comes before every tick's SetHost (so they are read at most once a minute).
  if (snapshot == nullptr || snapshot->HostID != FHourlyHostId) ClearHourly();
  // Only the pointer is kept: painting reads the snapshot, so it has to stay valid until the next
  // SetHost or ClearHost.
  FHost = snapshot;
  if (FHost == nullptr) {
    FDotStatus = hsNone;
    FStatusDot->update();
    FTitle = Q(Lang().Translate("No host selected"));
    FTitleName = FTitle;
    FTitleAddress.clear();
    LayOutTitle();
    RedrawGraphs();
    return;
  }
  // For 24 h and 7 d the hourly statistics are loaded unless a cache under a minute old exists for
  // this host.
  if (IsLongRange(FRangeIndex)) LoadHourly();
  ShowTitle();
  RedrawGraphs();
}

// Only the pointer is dropped: there is no repaint, and the hourly cache stays, unlike
// SetHost(nullptr).
void TDetailPanelHelper::ClearHost() { FHost = nullptr; }

void TDetailPanelHelper::ApplyColorScheme() {
  FColorScheme = LoadCurrentColorScheme();
  // The renderers keep a plain pointer to the scheme, so both are pointed at the new one.
  FLatencyGraph->ColorScheme = FColorScheme.get();
  FHeatStrip->ColorScheme = FColorScheme.get();
  RedrawGraphs();
}

QString TDetailPanelHelper::HostTitle() const { return FTitle; }

void TDetailPanelHelper::ShowTitle() {
  FDotStatus = FHost != nullptr ? FHost->Status : hsNone;
  FStatusDot->update();
  FTitleName.clear();
  FTitleAddress.clear();
  if (FHost != nullptr) {
    FTitleName = Q(FHost->GetDisplayName());
    // The address is added only beside a display name of its own; a name "Router" with address "A"
    // becomes "Router (A)".
    if (!FHost->DisplayName.empty() && !FHost->Address.empty()) FTitleAddress = Q(FHost->Address);
  }
  FTitle = FTitleAddress.isEmpty() ? FTitleName : FTitleName + QStringLiteral(" (") + FTitleAddress + QLatin1Char(')');
  LayOutTitle();
}

QString TDetailPanelHelper::FittedTitle(int width) const {
  const QFontMetrics metrics(FHostLabel->font());
  // A name longer than any screen is cut before it is measured (it is measured on every tick); a
  // character pair is not split.
  constexpr qsizetype kMeasured = 1024;  // UTF-16 units
  QString name = FTitleName;
  // Cut to 1024 UTF-16 units, or to 1023 when unit 1024 is a high surrogate, so that a surrogate
  // pair stays whole.
  if (name.size() > kMeasured) name.truncate(name.at(kMeasured - 1).isHighSurrogate() ? kMeasured - 1 : kMeasured);
  name = OneLineText(name);
  const QString ellipsis(QChar(0x2026));
  const auto elided = [&metrics, &ellipsis](const QString& text, int room) {
    const QString shown = metrics.elidedText(text, Qt::ElideRight, std::max(0, room));
    // elidedText can return nothing when even an ellipsis does not fit; a non-empty text then
    // shows at least the ellipsis.
    return shown.isEmpty() && !text.isEmpty() ? ellipsis : shown;
  };
  if (FTitleAddress.isEmpty()) return Isolated(elided(name, width));
  QString address = OneLineText(FTitleAddress);
  const QString open = QStringLiteral(" ("), close = QStringLiteral(")");
  // The address keeps its room; the name gets what is left, down to an ellipsis.
  const int fixed = metrics.horizontalAdvance(open + address + close);
  const int room = width - fixed;
  const int least = metrics.horizontalAdvance(ellipsis);
  if (room < least)
    address = elided(address, width - least - metrics.horizontalAdvance(open + close));
  return Isolated(elided(name, std::max(room, least))) + open + Isolated(address) + close;
}

void TDetailPanelHelper::LayOutTitle() {
  // The label runs from x 24 to 8 px before the switch: with a 600 px bar and a 200 px switch its
  // right edge is at 384, leaving 360 px.
  const int labelRight = FHeaderBar->width() - 8 - FRangeSwitch->width() - 8;
  const int room = std::max(0, labelRight - 24);
  FHostLabel->setText(FittedTitle(room));
  // One line of the font: marks stacked above or below a letter do not make the bar taller.
  const QFontMetrics metrics(FHostLabel->font());
  const int height = metrics.height();
  // Two pixels of slack, but never wider than the room.
  const int width = std::min(room, metrics.horizontalAdvance(FHostLabel->text()) + 2);
  // Centred vertically in the 32 px bar.
  FHostLabel->setGeometry(24, (32 - height) / 2, std::max(0, width), height);
  // y 4 centres the 24 px switch in the bar.
  FRangeSwitch->move(FHeaderBar->width() - 8 - FRangeSwitch->width(), 4);
}

void TDetailPanelHelper::RedrawGraphs() {
  FGraphControl->update();
  FStripControl->update();
}

void TDetailPanelHelper::ClearHourly() {
  FHourlyLatencies.reset();
  FHourlyTimes.reset();
  FHourlyLosses.reset();
  // Host id 0 marks an empty cache, so no real host matches it.
  FHourlyHostId = 0;
  FHourlyLoadedAt = 0;
}

void TDetailPanelHelper::LoadHourly() {
  if (FHost == nullptr) return;
  const TDateTime now = CurrentTime();
  // Fresh means same host, data present and under 60 s between loads, in either direction. The
  // 1e-6 makes 59.9999999 s count as 60, so it reloads. Example: loaded 30 s ago, 30 < 60, nothing
  // is read.
  if (FHourlyHostId == FHost->HostID && FHourlyLatencies &&
      std::trunc(std::abs(now - FHourlyLoadedAt) * 86400.0 + 1e-6) < 60)
    return;
  auto latencies = std::make_unique<std::vector<int32_t>>();
  auto times = std::make_unique<std::vector<TDateTime>>();
  auto losses = std::make_unique<std::vector<double>>();
  const bool found =
      FServices.LoadHourlyHistory(FHost->HostID, FRangeIndex == 4 ? 168 : 24, *latencies, *times, *losses);
  // The old cache is dropped only after the read returned; an exception from the service leaves it
  // as it was. When nothing is found the cache stays empty and the graph shows its no-data
  // message.
  ClearHourly();
  if (!found) return;
  FHourlyLatencies = std::move(latencies);
  FHourlyTimes = std::move(times);
  FHourlyLosses = std::move(losses);
  FHourlyHostId = FHost->HostID;
  FHourlyLoadedAt = now;
}

void TDetailPanelHelper::RangeChanged() {
  // The cache is dropped, because 24 h and 7 d read different spans.
  FRangeIndex = FRangeSwitch->ItemIndex();
  ClearHourly();
  if (IsLongRange(FRangeIndex)) {
    // A click handler has no caller to pass a database error to: the graph shows no data instead.
    try {
      LoadHourly();
    } catch (const std::exception& e) {
      qWarning("Hourly statistics could not be read: %s", e.what());
      ClearHourly();
    }
  }
  FLatencyGraph->RangeMinutes = RangeMinutesOf(FRangeIndex);
  RedrawGraphs();
}

QString TDetailPanelHelper::GraphMessage() const {
  size_t count = 0;
  if (IsLongRange(FRangeIndex))
    count = FHourlyLatencies ? FHourlyLatencies->size() : 0;
  else if (FHost != nullptr)
    count = static_cast<size_t>(FHost->LatencyHistory.size());
  // A line needs at least two points; with fewer, the message is painted instead of the graph.
  return count < 2 ? Q(Lang().Translate("No data available")) : QString();
}

void TDetailPanelHelper::PaintGraph(QPainter& painter, const QRect& rect) {
  painter.fillRect(rect, ColorToQColor(FColorScheme->BackColor));
  FLatencyGraph->Scale = 1.0;  // Qt scales logical pixels to the device itself
  FLatencyGraph->RangeMinutes = RangeMinutesOf(FRangeIndex);
  const QString message = GraphMessage();
  if (!message.isEmpty()) {
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(ColorToQColor(FColorScheme->TextColor));
    painter.drawText(rect, Qt::AlignCenter, message);
    return;
  }
  if (IsLongRange(FRangeIndex)) {
    // The message check above guarantees at least two hourly rows here, so the pointers are set.
    FLatencyGraph->Render(painter, rect, *FHourlyLatencies, *FHourlyTimes, CurrentTime());
    return;
  }
  // The snapshot's history is copied into member vectors reused between paints, in the form Render
  // takes.
  FLatencies.assign(FHost->LatencyHistory.begin(), FHost->LatencyHistory.end());
  FTimes.assign(FHost->TimeHistory.begin(), FHost->TimeHistory.end());
  FLatencyGraph->Render(painter, rect, FLatencies, FTimes, CurrentTime());
}

std::vector<uint8_t> TDetailPanelHelper::HeatCells() const {
  std::vector<uint8_t> cells;
  if (FHost == nullptr) return cells;
  const int32_t good = FHost->ThresholdGood, degraded = FHost->ThresholdDegraded, critical = FHost->ThresholdCritical;
  auto classify = [&](int32_t latency, double loss) {
    return static_cast<uint8_t>(ClassifyConnectionQuality(latency, good, degraded, critical, loss));
  };
  const TDateTime now = CurrentTime();

  // 7 d: seven cells, one per calendar day, oldest first and ending with today. E.g. 24 rows with
  // 6 failures (-1) and the other 18 summing to 900 give latency 50 and loss 25%.
  if (FRangeIndex == 4) {
    if (!FHourlyLatencies || FHourlyLatencies->empty()) return cells;
    // floor(now) is the start of today; six days earlier is the first cell's day.
    const TDateTime firstDay = std::floor(now) - 6;
    for (int day = 0; day < 7; ++day) {
      const TDateTime from = firstDay + day, to = from + 1;
      int rows = 0, failed = 0;
      int64_t sum = 0;
      for (size_t i = 0; i < FHourlyTimes->size(); ++i) {
        const TDateTime t = (*FHourlyTimes)[i];
        if (t < from || t >= to) continue;
        ++rows;
        if ((*FHourlyLatencies)[i] == -1)
          ++failed;
        else
          sum += (*FHourlyLatencies)[i];
      }
      // A day without rows shows no data; a day where every row failed is bad without classifying.
      if (rows == 0)
        cells.push_back(kHeatNoData);
      else if (failed == rows)
        cells.push_back(cqBad);
      else
        cells.push_back(classify(static_cast<int32_t>(sum / (rows - failed)), 100.0 * failed / rows));
    }
    return cells;
  }
  // 24 h: 24 cells, oldest hour first. Each takes the first hourly row within 30 s of the hour's
  // start and classifies it by that row's own latency and loss.
  if (FRangeIndex == 3) {
    if (!FHourlyLatencies || FHourlyLatencies->empty()) return cells;
    const TDateTime currentHour = HourStartOf(now);
    for (int h = 23; h >= 0; --h) {
      const TDateTime hour = currentHour - h / 24.0;
      uint8_t cell = kHeatNoData;
      for (size_t i = 0; i < FHourlyTimes->size(); ++i)
        if (std::abs((*FHourlyTimes)[i] - hour) <= 30 * kSecond) {
          cell = classify((*FHourlyLatencies)[i], (*FHourlyLosses)[i]);
          break;
        }
      cells.push_back(cell);
    }
    return cells;
  }
  // Short ranges: one cell per minute, 5, 30 or 60 of them.
  const int n = FHost->LatencyHistory.size();
  // Fewer than two samples, or time and latency lists of different length, give no strip.
  if (n < 2 || FHost->TimeHistory.size() != n) return cells;
  const int minutes = RangeMinutesOf(FRangeIndex);
  std::vector<int> results(static_cast<size_t>(minutes)), failures(static_cast<size_t>(minutes));
  std::vector<int64_t> sums(static_cast<size_t>(minutes));
  const TDateTime start = now - minutes * kMinute;
  // Newest first, until the results are older than the first minute.
  for (int i = n - 1; i >= 0; --i) {
    const TDateTime t = FHost->TimeHistory[i];
    if (t < start) break;
    // Samples stamped after now are skipped.
    if (t > now) continue;
    // The bucket is whole minutes since start, clamped so that a sample exactly at now lands in
    // the last cell; in the 5 m range a sample 2.5 minutes after start goes to bucket 2.
    const int minute = std::min(minutes - 1, static_cast<int>((t - start) / kMinute));
    const int32_t latency = FHost->LatencyHistory[i];
    ++results[static_cast<size_t>(minute)];
    if (latency == -1)
      ++failures[static_cast<size_t>(minute)];
    else
      sums[static_cast<size_t>(minute)] += latency;
  }
  for (int m = 0; m < minutes; ++m) {
    const int r = results[static_cast<size_t>(m)], f = failures[static_cast<size_t>(m)];
    if (r == 0)
      cells.push_back(kHeatNoData);
    else if (f == r)
      cells.push_back(cqBad);
    else
      cells.push_back(classify(static_cast<int32_t>(sums[static_cast<size_t>(m)] / (r - f)), 100.0 * f / r));
  }
  return cells;
}

void TDetailPanelHelper::PaintHeatStrip(QPainter& painter, const QRect& rect) {
  FHeatStrip->Scale = 1.0;
  const std::vector<uint8_t> cells = HeatCells();
  // Without cells nothing is drawn over the strip.
  if (cells.empty()) return;
  // Cells are inset 8 px at the sides and 4 px at top and bottom.
  FHeatStrip->Render(painter, rect.adjusted(8, 4, -8, -4), cells);
}

}  // namespace echoplot
