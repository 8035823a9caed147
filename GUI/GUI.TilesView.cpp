#include "GUI/GUI.TilesView.h"

#include <algorithm>
#include <cmath>

#include <QContextMenuEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QVariant>
#include <QVBoxLayout>

#include "Common/Common.Lang.h"
#include "GUI/GUI.SVGAssets.h"

namespace echoplot {

namespace {

constexpr int kSpacing = 4;  // free pixels around every tile
constexpr int kFrameMargin = 2;  // pixels kept around a cached tile frame

int R(double v) { return static_cast<int>(std::lround(v)); }

QFont PixelFont(int pixels, bool bold = false) {
  QFont font;
  font.setPixelSize(std::max(1, pixels));
  font.setBold(bold);
  return font;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The painted board; everything it shows comes from its helper.
class TTileBoard : public QWidget {
 public:
  TTileBoard(TTilesViewHelper* helper, QWidget* parent) : QWidget(parent), FHelper(helper) {
    setObjectName(QStringLiteral("TileBoard"));
    setMouseTracking(true);
    // In the Tab order like the table: the arrow keys walk the tiles once the board has the focus.
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    FHelper->Paint(painter, event->rect());
  }
  void mouseMoveEvent(QMouseEvent* event) override { FHelper->SetHover(FHelper->TileAt(event->position().toPoint())); }
  void leaveEvent(QEvent*) override { FHelper->SetHover(-1); }
  // The focused tile is the board's "cursor": the scroll area keeps it in view when the focus comes or
  // goes with Tab (it would otherwise scroll to show the whole board, which is taller than the view).
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override {
    if (query == Qt::ImCursorRectangle && FHelper->FocusedIndex() >= 0) return FHelper->TileRect(FHelper->FocusedIndex());
    return QWidget::inputMethodQuery(query);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (!FHelper->KeyDown(event->key(), event->modifiers())) QWidget::keyPressEvent(event);
  }
  // The focused tile's mark comes and goes with the focus.
  void focusInEvent(QFocusEvent* event) override {
    QWidget::focusInEvent(event);
    FHelper->RedrawTile(FHelper->FocusedIndex());
  }
  void focusOutEvent(QFocusEvent* event) override {
    QWidget::focusOutEvent(event);
    FHelper->RedrawTile(FHelper->FocusedIndex());
  }
  void mousePressEvent(QMouseEvent* event) override {
    FPressed = event->button() == Qt::LeftButton ? FHelper->TileAt(event->position().toPoint()) : -1;
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    const int index = FHelper->TileAt(event->position().toPoint());
    if (index >= 0 && index == FPressed) FHelper->TileClick(index);
    FPressed = -1;
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    if (event->reason() == QContextMenuEvent::Keyboard) {
      FHelper->ShowMenuForSelected();
      return;
    }
    const int index = FHelper->TileAt(event->pos());
    if (index < 0 || FHelper->SnapshotOf(index) == nullptr) return;
    // The menu's commands act on the selected host: select this one first.
    FHelper->TileClick(index);
    if (FHelper->FPopupMenu != nullptr) FHelper->FPopupMenu->popup(event->globalPos());
  }

 private:
  TTilesViewHelper* FHelper;
  int FPressed = -1;
};

// ---- tile drawing ----------------------------------------------------------------------------------

QSize TileSizeOf(int tileSize) {
  switch (tileSize) {
    case 0: return {120, 70};
    case 2: return {240, 150};
    default: return {180, 110};
  }
}

TTileColors TileColors(const TGraphColorScheme& scheme, THostStatus status, bool hovered, double scale) {
  const QColor back = ColorToQColor(scheme.BackColor);
  auto blend = [&](TColor color, int t) {
    const QColor c = ColorToQColor(color);
    return QColor(std::min(255, (back.red() * (255 - t) + c.red() * t) / 255),
                  std::min(255, (back.green() * (255 - t) + c.green() * t) / 255),
                  std::min(255, (back.blue() * (255 - t) + c.blue() * t) / 255));
  };
  TTileColors colors;
  switch (status) {
    case hsOnline: colors = {back, ColorToQColor(kColorOnline, 120), 1.5 * scale}; break;
    case hsDegraded: colors = {blend(kColorDegraded, 40), ColorToQColor(kColorDegraded), 2 * scale}; break;
    case hsOffline: colors = {blend(kColorOffline, 50), ColorToQColor(kColorOffline), 4 * scale}; break;
    default: colors = {back, ColorToQColor(scheme.GridColor, 100), 1.5 * scale}; break;
  }
  if (hovered)
    colors.Fill = QColor(std::min(255, colors.Fill.red() + 15), std::min(255, colors.Fill.green() + 15),
                         std::min(255, colors.Fill.blue() + 15));
  return colors;
}

TTilePainter::TTilePainter(const TGraphColorScheme* scheme) : FScheme(scheme), FSparkline(scheme) {
  FSparkline.Fill = true;
  FSparkline.LineWidth = 1.5;
}

void TTilePainter::SetColorScheme(const TGraphColorScheme* scheme) {
  FScheme = scheme;
  FSparkline.ColorScheme = scheme;
  // A new scheme is also the moment to pick up a changed application font.
  FFrames.clear();
  FFonts.clear();
  FNames.clear();
}

void TTilePainter::Paint(QPainter& painter, const QRect& tile, const THostSnapshot& host, int tileSize,
                         bool hovered, bool selected, const QColor& highlight) {
  const double s = 1.0;  // Qt scales logical pixels to the device itself
  FSparkline.Scale = s;
  const bool large = tileSize == 2;
  // The tile's own coordinates: (0, 0) is its top-left corner.
  painter.save();
  painter.translate(tile.topLeft());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const int w = tile.width(), h = tile.height();
  const int left = R(6 * s), top = R(6 * s), right = w - R(8 * s), bottom = h - R(8 * s);

  // Frame.
  const TTileColors colors = TileColors(*FScheme, host.Status, hovered, s);
  auto drawFrame = [&](QPainter& target) {
    const double radius = (large ? 8 : 6) * s;
    target.setPen(QPen(colors.Border, colors.BorderWidth));
    target.setBrush(colors.Fill);
    target.drawRoundedRect(QRectF(left, top, right - left, bottom - top), radius, radius);
    if (selected) {
      target.setPen(QPen(highlight, 3 * s));
      target.setBrush(Qt::NoBrush);
      const double ring = (large ? 10 : 8) * s;
      target.drawRoundedRect(QRectF(R(s), R(s), w - R(2 * s) - R(s), h - R(2 * s) - R(s)), ring, ring);
    }
  };
  if (PaintsDevicePixels(painter)) {
    // A board shows a handful of different frames: each is drawn once into an image and copied after.
    const TFrameKey key{w, h, colors.Fill.rgba(), colors.Border.rgba(), colors.BorderWidth, large, selected,
                        selected ? highlight.rgba() : 0u};
    auto it = FFrames.find(key);
    if (it == FFrames.end()) {
      if (FFrames.size() >= 64) FFrames.clear();
      // The selection ring's anti-aliased outer edge reaches just outside the tile.
      QImage image(w + 2 * kFrameMargin, h + 2 * kFrameMargin, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter imagePainter(&image);
      imagePainter.setRenderHint(QPainter::Antialiasing);
      imagePainter.translate(kFrameMargin, kFrameMargin);
      drawFrame(imagePainter);
      imagePainter.end();
      it = FFrames.emplace(key, std::move(image)).first;
    }
    painter.drawImage(QPoint(-kFrameMargin, -kFrameMargin), it->second);
  } else {
    drawFrame(painter);
  }

  // Dot, pause symbol, name.
  const int p = large ? R(10 * s) : R(8 * s);
  const int d = large ? R(12 * s) : R(10 * s);
  DrawSVG(painter, GetStatusDot(host.Status), left + p, top + p, d, d);
  if (host.Paused) {
    const int size = large ? R(10 * s) : R(8 * s);
    const int back = large ? R(5 * s) : R(4 * s);
    DrawSVG(painter, GetPauseIcon(), left + p + d - back, top + p + d - back, size, size);
  }
  const QColor text = ColorToQColor(FScheme->TextColor);
  const int nameSize = tileSize == 0 ? R(12 * s) : tileSize == 2 ? R(14 * s) : R(13 * s);
  painter.setFont(Font(nameSize, true));
  painter.setPen(text);
  const int nameLeft = left + p + d + (large ? R(8 * s) : R(6 * s));
  // Centred on the dot, as high as the font's line: a rectangle of the dot's height would cut the
  // descenders off.
  const int nameHeight = painter.fontMetrics().height();
  const QRect nameRect(nameLeft, top + p + (d - nameHeight) / 2, std::max(0, right - p - nameLeft), nameHeight);
  painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   ElidedName(painter, host.GetDisplayName(), nameSize, nameRect.width()));

  auto centred = [&](int pixels, int y1, int y2, const QString& value) {
    painter.setFont(Font(pixels, false));
    painter.drawText(QRect(left, y1, right - left, y2 - y1), Qt::AlignCenter | Qt::TextSingleLine, value);
  };
  auto sparkline = [&](int y1, int y2) {
    const int n = host.LatencyHistory.size();
    if (n <= 1) return;
    const QRect area(left + p, y1, right - p - (left + p), y2 - y1);
    // Only as many values as the line has pixel columns.
    const int from = std::max(0, n - std::max(2, area.width()));
    FValues.clear();
    for (int i = from; i < n; ++i) FValues.push_back(host.LatencyHistory[i]);
    FSparkline.Render(painter, area, FValues);
  };
  // A host without a ping thread says so where its latency would stand, in a smaller font.
  const QString latency =
      host.NotMonitored ? Q(Lang().Translate("Not monitored")) : Q(FormatLatency(host.LastLatency));
  const auto latencyPixels = [&](int pixels) { return host.NotMonitored ? std::max(1, pixels * 3 / 5) : pixels; };

  switch (tileSize) {
    case 0:
      centred(latencyPixels(R(18 * s)), top + R(30 * s), top + R(30 * s) + R(24 * s), latency);
      break;
    case 2: {
      if (!host.DisplayName.empty() && host.DisplayName != host.Address) {
        painter.setFont(Font(R(11 * s), false));
        painter.setPen(ColorToQColor(FScheme->TextColor, 180));
        painter.drawText(QPoint(left + p, top + R(30 * s) + painter.fontMetrics().ascent()), Q(host.Address));
        painter.setPen(text);
      }
      centred(latencyPixels(R(22 * s)), top + R(45 * s), top + R(72 * s), latency);
      sparkline(top + R(78 * s), top + R(95 * s));
      const std::string loss =
          host.Jitter > 0
              ? TranslateFormat("Loss: %s    Jitter: %s", {FormatLoss(host.PacketLoss), FormatLatency(host.Jitter)})
              : TranslateFormat("Loss: %s", {FormatLoss(host.PacketLoss)});
      if (!host.NotMonitored) centred(R(11 * s), top + R(98 * s), top + R(112 * s), Q(loss));  // not measured
      if (host.Status != hsNone) {
        const int bar = R(10 * s), gap = R(3 * s);
        const int group = 5 * bar + 4 * gap;
        DrawSignalBars(painter, (left + right - group) / 2, bottom - R(20 * s), bar, bar, gap,
                       QualityToBars(host.Quality));
      }
      break;
    }
    default:
      centred(latencyPixels(R(18 * s)), top + R(28 * s), top + R(50 * s), latency);
      sparkline(top + R(55 * s), top + R(70 * s));
      if (!host.NotMonitored)  // not measured: no loss figure
        centred(R(11 * s), bottom - R(22 * s), bottom - R(6 * s),
                Q(TranslateFormat("%s loss", {FormatLoss(host.PacketLoss)})));
      break;
  }
  painter.restore();
}

const QFont& TTilePainter::Font(int pixels, bool bold) {
  const int key = pixels * 2 + (bold ? 1 : 0);
  auto it = FFonts.find(key);
  if (it == FFonts.end()) it = FFonts.emplace(key, PixelFont(pixels, bold)).first;
  return it->second;
}

QString TTilePainter::ElidedName(const QPainter& painter, const std::string& name, int pixels, int width) {
  // Names change seldom between ticks; eliding measures the text each time.
  const TNameKey key{name, pixels, width};
  auto it = FNames.find(key);
  if (it == FNames.end()) {
    if (FNames.size() >= 4096) FNames.clear();
    it = FNames.emplace(key, painter.fontMetrics().elidedText(Q(name), Qt::ElideRight, width)).first;
  }
  return it->second;
}

// ---- the view ---------------------------------------------------------------------------------------

TTilesViewHelper::TTilesViewHelper(QWidget* parent, QMenu* popupMenu)
    : FParent(parent), FPopupMenu(popupMenu), FColorScheme(LoadCurrentColorScheme()),
      FPainter(std::make_unique<TTilePainter>(FColorScheme.get())) {
  FScrollBox = new QScrollArea(parent);
  FScrollBox->setObjectName(QStringLiteral("TilesScrollBox"));
  FScrollBox->setFrameShape(QFrame::NoFrame);
  FScrollBox->setWidgetResizable(false);
  FScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab goes straight to the board, whose arrow keys walk the tiles (and scroll them into view); the
  // scroll area's own arrow keys would only scroll.
  FScrollBox->setFocusPolicy(Qt::NoFocus);
  FBoard = new TTileBoard(this, nullptr);
  FScrollBox->setWidget(FBoard);

  FEmptyLabel = new QLabel(parent);
  FEmptyLabel->setObjectName(QStringLiteral("TilesEmptyLabel"));
  FEmptyLabel->setAlignment(Qt::AlignCenter);
  QPalette pal = FEmptyLabel->palette();
  pal.setColor(QPalette::WindowText, pal.color(QPalette::Disabled, QPalette::WindowText));
  FEmptyLabel->setPalette(pal);
  FEmptyLabel->setText(Q(Lang().Translate("No hosts configured.")) + QLatin1Char('\n') +
                       Q(Lang().Translate("Click Add Host to add one.")));

  // Both fill the parent; one of them is visible at a time.
  QLayout* layout = parent->layout();
  if (layout == nullptr) {
    layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  layout->addWidget(FScrollBox);
  layout->addWidget(FEmptyLabel);
  FScrollBox->hide();
  // The board takes the viewport's width and wraps its tiles into rows at it.
  struct TResizeFilter : QObject {
    TTilesViewHelper* Helper;
    explicit TResizeFilter(TTilesViewHelper* helper, QObject* parent) : QObject(parent), Helper(helper) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Resize) Helper->Relayout();
      return false;
    }
  };
  FScrollBox->viewport()->installEventFilter(new TResizeFilter(this, FScrollBox));
  Relayout();
}

TTilesViewHelper::~TTilesViewHelper() {
  // The board paints from this object: its controls go before it does.
  delete FScrollBox;
  delete FEmptyLabel;
}

QWidget* TTilesViewHelper::Board() const { return FBoard; }

const THostSnapshot* TTilesViewHelper::SnapshotOf(int index) const {
  if (!FSnapshots || index < 0 || index >= static_cast<int>(FVisibleIndexes.size())) return nullptr;
  const int32_t i = FVisibleIndexes[static_cast<size_t>(index)];
  if (i < 0 || static_cast<size_t>(i) >= FSnapshots->size()) return nullptr;
  return &(*FSnapshots)[static_cast<size_t>(i)];
}

QRect TTilesViewHelper::TileRect(int index) const {
  const QSize size = TileSizeOf(FTileSize);
  const int cellW = size.width() + 2 * kSpacing, cellH = size.height() + 2 * kSpacing;
  return QRect((index % FColumns) * cellW + kSpacing, (index / FColumns) * cellH + kSpacing, size.width(),
               size.height());
}

int TTilesViewHelper::TileAt(const QPoint& pos) const {
  const QSize size = TileSizeOf(FTileSize);
  const int cellW = size.width() + 2 * kSpacing, cellH = size.height() + 2 * kSpacing;
  if (pos.x() < 0 || pos.y() < 0) return -1;
  const int column = pos.x() / cellW, row = pos.y() / cellH;
  if (column >= FColumns) return -1;
  const int index = row * FColumns + column;
  if (index >= TileCount() || !TileRect(index).contains(pos)) return -1;
  return index;
}

void TTilesViewHelper::RebuildTiles() {
  FVisibleIndexes.clear();
  if (FSnapshots) {
    FVisibleIndexes.reserve(FSnapshots->size());
    const QString filter = FFilterText.toUpper();
    for (size_t i = 0; i < FSnapshots->size(); ++i) {
      const THostSnapshot& host = (*FSnapshots)[i];
      if (!filter.isEmpty() && !Q(host.GetDisplayName()).toUpper().contains(filter) &&
          !Q(host.Address).toUpper().contains(filter))
        continue;
      FVisibleIndexes.push_back(static_cast<int32_t>(i));
    }
  }
  const bool empty = FVisibleIndexes.empty();
  FEmptyLabel->setVisible(empty);
  FScrollBox->setVisible(!empty);
  if (FHoverIndex >= TileCount()) FHoverIndex = -1;
  Relayout();
}

void TTilesViewHelper::Relayout() {
  const QSize size = TileSizeOf(FTileSize);
  const int cellW = size.width() + 2 * kSpacing, cellH = size.height() + 2 * kSpacing;
  const int width = FScrollBox->viewport()->width();
  FColumns = std::max(1, width / cellW);
  const int rows = (TileCount() + FColumns - 1) / FColumns;
  const QSize boardSize(std::max(width, cellW), rows * cellH);
  if (FBoard->size() != boardSize) FBoard->resize(boardSize);
}

void TTilesViewHelper::RedrawAll() { FBoard->update(); }

void TTilesViewHelper::RedrawTile(int index) {
  // The frame, and the selection ring's anti-aliased outer edge, reach kFrameMargin pixels outside the tile.
  if (index >= 0 && index < TileCount())
    FBoard->update(TileRect(index).adjusted(-kFrameMargin, -kFrameMargin, kFrameMargin, kFrameMargin));
}

void TTilesViewHelper::ReselectHost(bool hadSelection, int32_t hostId) {
  FSelectedIndex = -1;
  if (!hadSelection || !FSnapshots) return;
  for (int i = 0; i < TileCount(); ++i)
    if (SnapshotOf(i)->HostID == hostId) {
      FSelectedIndex = i;
      return;
    }
}

void TTilesViewHelper::UpdateSnapshot(std::shared_ptr<const THostSnapshotList> newList) {
  const THostSnapshot* selected = GetSelectedHost();
  const bool hadSelection = selected != nullptr;
  const int32_t selectedId = hadSelection ? selected->HostID : 0;
  FSnapshots = std::move(newList);
  RebuildTiles();
  ReselectHost(hadSelection, selectedId);
  RedrawAll();
}

void TTilesViewHelper::SetTileSize(int size) {
  if (size == FTileSize) return;
  FTileSize = size;
  Relayout();
  RedrawAll();
}

void TTilesViewHelper::SetFilter(const QString& text) {
  // Spaces and control characters at both ends do not count.
  int from = 0, to = static_cast<int>(text.size());
  while (from < to && text[from].unicode() <= 32) ++from;
  while (to > from && text[to - 1].unicode() <= 32) --to;
  FFilterText = text.mid(from, to - from);
  // The selection stays with its host, not with its tile position: a host hidden by the filter is no
  // longer selected, so that no command acts on the host that moved into its place.
  const THostSnapshot* selected = GetSelectedHost();
  const bool hadSelection = selected != nullptr;
  const int32_t selectedId = hadSelection ? selected->HostID : 0;
  RebuildTiles();
  ReselectHost(hadSelection, selectedId);
  RedrawAll();
}

void TTilesViewHelper::ApplyColorScheme() {
  FColorScheme = LoadCurrentColorScheme();
  FPainter->SetColorScheme(FColorScheme.get());
  RedrawAll();
}

const THostSnapshot* TTilesViewHelper::GetSelectedHost() const { return SnapshotOf(FSelectedIndex); }

std::vector<int32_t> TTilesViewHelper::GetSelectedHostIds() const {
  if (const THostSnapshot* host = GetSelectedHost()) return {host->HostID};
  return {};
}

void TTilesViewHelper::TileClick(int index) {
  if (SnapshotOf(index) == nullptr) index = -1;
  const int previous = FocusedIndex();  // the selected tile, or the one that carried the focus mark
  FSelectedIndex = index;
  RedrawTile(previous);
  RedrawTile(index);
  if (OnSelectionChanged) OnSelectionChanged();
}

bool TTilesViewHelper::KeyDown(int key, Qt::KeyboardModifiers modifiers) {
  if (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier) {
    ShowMenuForSelected();
    return true;
  }
  if (key == Qt::Key_Menu) {
    ShowMenuForSelected();
    return true;
  }
  if ((modifiers & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  const int count = TileCount();
  if (count == 0) return false;
  // Tiles per page: the whole rows that the viewport shows, at least one row.
  const int cellH = TileSizeOf(FTileSize).height() + 2 * kSpacing;
  const int pageRows = std::max(1, FScrollBox->viewport()->height() / cellH);
  const int current = FSelectedIndex;
  int target;
  switch (key) {
    case Qt::Key_Left: target = current < 0 ? 0 : current - 1; break;
    case Qt::Key_Right: target = current < 0 ? 0 : current + 1; break;
    case Qt::Key_Up: target = current < 0 ? 0 : current - FColumns; break;
    case Qt::Key_Down: target = current < 0 ? 0 : current + FColumns; break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = count - 1; break;
    case Qt::Key_PageUp: target = current < 0 ? 0 : current - pageRows * FColumns; break;
    case Qt::Key_PageDown: target = current < 0 ? 0 : current + pageRows * FColumns; break;
    default: return false;
  }
  // A step beyond the first row keeps the column (Page Up) or stays (Up); one beyond the last row goes
  // to the last tile unless the current one is on the last row already (Down).
  if (current >= 0 && target < 0) target = key == Qt::Key_PageUp ? current % FColumns : current;
  if (current >= 0 && target >= count)
    target = key == Qt::Key_Down && current / FColumns == (count - 1) / FColumns ? current : count - 1;
  target = std::clamp(target, 0, count - 1);
  if (target != current) TileClick(target);
  FScrollBox->ensureVisible(TileRect(target).center().x(), TileRect(target).center().y(),
                            TileRect(target).width() / 2 + kSpacing, TileRect(target).height() / 2 + kSpacing);
  return true;
}

int TTilesViewHelper::FocusedIndex() const {
  if (FSelectedIndex >= 0) return FSelectedIndex;
  return TileCount() > 0 ? 0 : -1;  // the tile that the first key selects
}

void TTilesViewHelper::ShowMenuForSelected() {
  if (FPopupMenu == nullptr || SnapshotOf(FSelectedIndex) == nullptr) return;
  const QRect rect = TileRect(FSelectedIndex);
  FPopupMenu->popup(FBoard->mapToGlobal(QPoint(rect.left() + rect.width() / 2, rect.top() + rect.height() / 2)));
}

void TTilesViewHelper::PaintFocus(QPainter& painter, const QRect& tile) {
  // A dotted frame just inside the tile, in the text colour: seen on every status colour and theme.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  QPen pen(FBoard->palette().color(QPalette::WindowText), 1, Qt::DotLine);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(tile.adjusted(3, 3, -5, -5));
  painter.restore();
}

void TTilesViewHelper::SetHover(int index) {
  if (index == FHoverIndex) return;
  const int previous = FHoverIndex;
  FHoverIndex = index;
  RedrawTile(previous);
  RedrawTile(index);
}

void TTilesViewHelper::Paint(QPainter& painter, const QRect& dirty) {
  if (TileCount() == 0) return;
  const QSize size = TileSizeOf(FTileSize);
  const int cellH = size.height() + 2 * kSpacing;
  // Only the rows that the dirty rectangle touches.
  const int firstRow = std::max(0, dirty.top() / cellH);
  const int lastRow = dirty.bottom() / cellH;
  const QColor highlight = FBoard->palette().color(QPalette::Highlight);
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int column = 0; column < FColumns; ++column) {
      const int index = row * FColumns + column;
      if (index >= TileCount()) return;
      const QRect rect = TileRect(index);
      if (!rect.intersects(dirty)) continue;
      FPainter->Paint(painter, rect, *SnapshotOf(index), FTileSize, index == FHoverIndex, index == FSelectedIndex,
                      highlight);
      if (index == FocusedIndex() && FBoard->hasFocus()) PaintFocus(painter, rect);
    }
  }
}

}  // namespace echoplot
