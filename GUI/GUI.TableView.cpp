#include "GUI/GUI.TableView.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include <QFontMetrics>
#include <QPainter>
#include <QSvgRenderer>

#include "Common/Common.Lang.h"
#include "Core/Core.HostManager.h"
#include "GUI/GUI.SVGAssets.h"
#include "Lumivex/Lumivex.ImageList.h"

namespace echoplot {

using lumivex::PLumivexNode;
using lumivex::TColumnIndex;

namespace {

int R(double v) { return static_cast<int>(std::lround(v)); }

int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

QString Q(const std::string& text) { return QString::fromStdString(text); }

QImage RenderSVG(QSvgRenderer& document, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  DrawSVG(painter, document, 0, 0, size, size);
  return image;
}

// Resizes a scratch bitmap only when its size differs, then clears it to transparent.
void PrepareBitmap(QImage& bitmap, int width, int height) {
  if (bitmap.width() != width || bitmap.height() != height)
    bitmap = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
  bitmap.fill(Qt::transparent);
}

}  // namespace

void PaintHistoryCell(QPainter& canvas, const QRect& cellRect, double scale, QImage& bitmap,
                      TSparklineRenderer& sparkline, int count, const std::function<int32_t(int)>& valueAt,
                      std::vector<int32_t>& scratch) {
  const QRect r = cellRect.adjusted(4, 4, -4, -4);
  if (r.width() < 20 || r.height() < 8) return;
  PrepareBitmap(bitmap, R(r.width() * scale), R(r.height() * scale));
  // The renderer draws at most one value per pixel column: only the newest ones are copied.
  const int first = std::max(0, count - bitmap.width());
  scratch.clear();
  for (int i = first; i < count; ++i) scratch.push_back(valueAt(i));
  {
    QPainter painter(&bitmap);
    sparkline.Scale = scale;
    sparkline.Render(painter, bitmap.rect(), scratch);
  }
  canvas.drawImage(QRectF(r), bitmap);
}

std::unique_ptr<lumivex::TCustomImageList> CreateStatusImageList() {
  auto list = std::make_unique<lumivex::TCustomImageList>(16, 16);
  QSvgRenderer* documents[] = {&GetStatusDot(1), &GetStatusDot(2), &GetStatusDot(3),
                               &GetStatusDot(0), &GetBlueDot(),    &GetPauseIcon()};
  for (QSvgRenderer* document : documents)
    list->AddMultipleResolutions(
        {RenderSVG(*document, 16), RenderSVG(*document, 24), RenderSVG(*document, 32), RenderSVG(*document, 48)});
  return list;
}

TTableViewHelper::TTableViewHelper(TLumivexStringTree* tree, lumivex::TCustomImageList* images)
    : TTableViewHelper(tree, images, HostManager()) {}

TTableViewHelper::TTableViewHelper(TLumivexStringTree* tree, lumivex::TCustomImageList* images,
                                   THostManager& hostManager)
    : FTree(tree), FHostManager(hostManager) {
  FColorScheme = LoadCurrentColorScheme();
  FSparkline = std::make_unique<TSparklineRenderer>(FColorScheme.get());
  FSparkline->LineWidth = 1.5;
  FSparkline->Fill = true;
  ConfigureTree(FTree, tfDragReorder | tfSortHeader | tfCopyMenu | tfMultiSelect | tfShowHeader);
  FTree->SetEmptyListMessage(Q(Lang().Translate("No hosts configured. Click Add Host to add one.")));
  // Header clicks are sorted by TreeHeaderClick alone.
  FTree->Header()->SetOptions(FTree->Header()->Options() - lumivex::hoHeaderClickAutoSort);
  FTree->SetImages(images);

  BindTreeEvents(FTree, this);
  FTree->OnHeaderClick = [this](lumivex::TVTHeader*, lumivex::TVTHeaderHitInfo hitInfo) { TreeHeaderClick(hitInfo); };
  FTree->OnDragOver = [this](lumivex::TBaseLumivexTree*, QObject* source, lumivex::TShiftState, lumivex::TDragState,
                             const QPoint&, lumivex::TDropMode mode, bool& accept) { accept = TreeDragOver(source, mode); };
  FTree->OnDragDrop = [this](lumivex::TBaseLumivexTree*, QObject* source, lumivex::TShiftState, const QPoint&,
                             lumivex::TDropMode mode) { TreeDragDrop(source, mode); };
  // A latency text that does not fit ("Not monitored" in some languages) ends in "…", as the status
  // bar's texts do; the tree's tool tip then shows the whole text.
  FTree->OnShortenString = [](lumivex::TBaseLumivexTree*, QPainter* canvas, PLumivexNode, TColumnIndex column,
                              const QString& text, std::int32_t width, QString& result, bool& done) {
    if (column != kColLatency) return;
    result = width > 0 ? QFontMetrics(canvas->font()).elidedText(text, Qt::ElideRight, width) : QString();
    done = true;
  };
  CreateColumns();
}

TTableViewHelper::~TTableViewHelper() {
  // The tree lives on (the page owns it): it must neither call back into this object nor point into the
  // snapshots freed here.
  if (FTree.isNull()) return;
  FTree->OnHeaderClick = nullptr;
  FTree->OnDragOver = nullptr;
  FTree->OnDragDrop = nullptr;
  FTree->OnShortenString = nullptr;
  UnbindTreeEvents(FTree);
}

void TTableViewHelper::CreateColumns() {
  static constexpr TTreeColumnDef kColumns[] = {
      {"Name", 170, 80, lumivex::taLeftJustify},     {"Address", 130, 80, lumivex::taLeftJustify},
      {"Latency", 70, 50, lumivex::taRightJustify},  {"History", 100, 60, lumivex::taLeftJustify},
      {"Loss", 50, 40, lumivex::taRightJustify},     {"Jitter", 60, 50, lumivex::taRightJustify},
      {"Quality", 70, 60, lumivex::taCenter}};
  AddTreeColumns(FTree, kColumns, kColHistory, kColName);
}

const THostSnapshot* TTableViewHelper::SnapshotOf(PLumivexNode node) const {
  return GetNodeObjectAs<const THostSnapshot>(FTree, node);
}

// ---- tree events ------------------------------------------------------------------------------------

void TTableViewHelper::TreeInitNode(PLumivexNode node) {
  if (FSnapshots && node->Index < FSnapshots->size()) SetNodeObject(FTree, node, &(*FSnapshots)[node->Index]);
}

void TTableViewHelper::TreeGetText(PLumivexNode node, TColumnIndex column, QString& text) {
  text.clear();
  const THostSnapshot* host = SnapshotOf(node);
  if (host == nullptr || column < 0) return;
  switch (column) {
    case kColName: text = Q(host->GetDisplayName()); break;
    case kColAddress: text = Q(host->Address); break;
    case kColLatency:
      text = host->NotMonitored ? QString::fromStdString(Lang().Translate("Not monitored"))
                                : Q(FormatLatency(host->LastLatency));
      break;
    case kColLoss: text = host->NotMonitored ? QStringLiteral("-") : Q(FormatLoss(host->PacketLoss)); break;
    case kColJitter:  // not measured without a thread: the last figure is not what holds now
      text = host->NotMonitored || host->Jitter <= 0 ? QStringLiteral("-") : Q(FormatLatency(host->Jitter));
      break;
    default: break;  // History and Quality are painted
  }
}

void TTableViewHelper::TreeGetImageIndex(PLumivexNode node, lumivex::TVTImageKind kind, TColumnIndex column,
                                         int32_t& index) {
  index = -1;
  if (column != kColName || (kind != lumivex::ikNormal && kind != lumivex::ikSelected)) return;
  const THostSnapshot* host = SnapshotOf(node);
  if (host == nullptr) return;
  if (host->Paused) {
    index = 5;
    return;
  }
  switch (host->Status) {
    case hsOnline: index = 0; break;
    case hsDegraded: index = 1; break;
    case hsOffline: index = 2; break;
    default: index = 3; break;
  }
}

void TTableViewHelper::TreePaintText(QPainter* canvas, PLumivexNode node) {
  const THostSnapshot* host = SnapshotOf(node);
  if (host != nullptr && (!host->Enabled || host->Paused) && !FTree->GetSelected(node))
    canvas->setPen(QColor(128, 128, 128));
}

void TTableViewHelper::TreeAfterCellPaint(QPainter* canvas, PLumivexNode node, TColumnIndex column,
                                          const QRect& cellRect) {
  const THostSnapshot* host = SnapshotOf(node);
  if (host == nullptr) return;
  const double s = FTree->DpiScale();
  if (column == kColHistory) {
    if (host->LatencyHistory.size() <= 1) return;
    PaintHistoryCell(*canvas, cellRect, s, FHistoryBitmap, *FSparkline, host->LatencyHistory.size(),
                     [host](int i) { return host->LatencyHistory[i]; }, FValues);
  } else if (column == kColQuality) {
    if (host->Status == hsNone) return;
    const int bars = QualityToBars(host->Quality);
    const int barWidth = R(8 * s);
    const int barHeight = R(10 * s);
    const int gap = R(3 * s);
    const int groupWidth = 5 * barWidth + 4 * gap;
    PrepareBitmap(FQualityBitmap, R(cellRect.width() * s), R(cellRect.height() * s));
    {
      QPainter painter(&FQualityBitmap);
      DrawSignalBars(painter, (FQualityBitmap.width() - groupWidth) / 2, (FQualityBitmap.height() - barHeight) / 2,
                     barWidth, barHeight, gap, bars);
    }
    canvas->drawImage(QRectF(cellRect), FQualityBitmap);
  }
}

int32_t TTableViewHelper::TreeCompareNodes(PLumivexNode node1, PLumivexNode node2, TColumnIndex column) {
  const THostSnapshot* a = SnapshotOf(node1);
  const THostSnapshot* b = SnapshotOf(node2);
  if (a == nullptr || b == nullptr) return 0;
  switch (column) {
    case kColName: return CompareTextAsciiNoCase(a->GetDisplayName(), b->GetDisplayName());
    case kColAddress: return CompareTextAsciiNoCase(a->Address, b->Address);
    case kColLatency: return Sign(int64_t{a->LastLatency} - b->LastLatency);
    case kColLoss: return a->PacketLoss == b->PacketLoss ? 0 : (a->PacketLoss < b->PacketLoss ? -1 : 1);
    case kColJitter: return Sign(int64_t{a->Jitter} - b->Jitter);
    case kColQuality: return static_cast<int32_t>(a->Quality) - static_cast<int32_t>(b->Quality);
    default: return a->SortOrder - b->SortOrder;  // no sort column, History and any other
  }
}

void TTableViewHelper::TreeHeaderClick(const lumivex::TVTHeaderHitInfo& hitInfo) {
  lumivex::TLumivexTreeColumns* columns = FTree->Header()->Columns();
  if (hitInfo.MouseButton != Qt::LeftButton || !columns->IsValidColumn(hitInfo.HitColumn) ||
      !columns->ColumnAt(hitInfo.HitColumn)->Options().Contains(lumivex::coAllowClick))
    return;
  if (hitInfo.HitColumn != FSortColumn) {
    FSortColumn = hitInfo.HitColumn;
    FSortDescending = false;
  } else if (!FSortDescending) {
    FSortDescending = true;
  } else {
    FSortColumn = -1;
    FSortDescending = false;
  }
  lumivex::TVTHeader* header = FTree->Header();
  header->SetSortColumn(FSortColumn);
  header->SetSortDirection(FSortDescending ? lumivex::sdDescending : lumivex::sdAscending);
  // Rows can be dragged only in the stored order, which a drop rewrites.
  FTree->DragMode = FSortColumn >= 0 ? TLumivexStringTree::dmManual : TLumivexStringTree::dmAutomatic;
  SortTree();
}

void TTableViewHelper::SortTree() { FTree->SortChildren(FSortColumn, FTree->Header()->SortDirection(), true); }

bool TTableViewHelper::TreeDragOver(QObject* source, lumivex::TDropMode mode) {
  return source == FTree && mode != lumivex::dmNowhere;
}

void TTableViewHelper::TreeDragDrop(QObject* source, lumivex::TDropMode mode) {
  PLumivexNode target = FTree->DropTargetNode();
  if (source != FTree || target == nullptr) return;
  const lumivex::TVTNodeAttachMode attachMode =
      mode == lumivex::dmAbove ? lumivex::amInsertBefore : lumivex::amInsertAfter;
  // Each row after the target goes behind the one moved before it, so the dragged rows keep their order.
  PLumivexNode anchor = target;
  for (PLumivexNode node : ShownSelection(FTree)) {
    if (node == target) continue;
    if (attachMode == lumivex::amInsertBefore) {
      FTree->MoveSubtree(node, target, attachMode);
    } else {
      FTree->MoveSubtree(node, anchor, attachMode);
      anchor = node;
    }
  }
  std::vector<int32_t> ids;
  for (PLumivexNode node = FTree->FirstNode(); node != nullptr; node = FTree->NextNodeInOrder(node))
    if (const THostSnapshot* host = SnapshotOf(node)) ids.push_back(host->HostID);
  FHostManager.ReorderHosts(ids);
}

// ---- data -----------------------------------------------------------------------------------------

void TTableViewHelper::UpdateSnapshot(std::shared_ptr<const THostSnapshotList> newList) {
  const size_t oldCount = FSnapshots ? FSnapshots->size() : 0;
  const size_t newCount = newList ? newList->size() : 0;
  if (newCount == oldCount && newCount > 0) {
    std::unordered_map<int32_t, const THostSnapshot*> byId;
    for (const THostSnapshot& host : *newList) byId[host.HostID] = &host;
    // Every node must find its host in the new list; a host removed and another added between two ticks
    // takes the rebuild path, so no node keeps a reference into the freed list.
    std::vector<std::pair<PLumivexNode, const THostSnapshot*>> rebind;
    bool complete = true;
    for (PLumivexNode node = FTree->FirstNode(); node != nullptr && complete; node = FTree->NextNodeInOrder(node)) {
      const THostSnapshot* host = SnapshotOf(node);
      if (host == nullptr) continue;
      const auto it = byId.find(host->HostID);
      if (it == byId.end())
        complete = false;
      else
        rebind.emplace_back(node, it->second);
    }
    if (complete) {
      for (const auto& [node, host] : rebind) SetNodeObject(FTree, node, host);
      FSnapshots = std::move(newList);
      SortTree();  // an unsorted table follows the new sort orders
      FTree->Invalidate();
      return;
    }
  } else if (newCount == oldCount) {
    FSnapshots = std::move(newList);
    return;
  }

  // The rebuilt rows get the selection, the focus and the scroll position the old ones had, by host id.
  const std::vector<int32_t> selected = GetSelectedHostIds();
  const THostSnapshot* focusedHost = FTree->FocusedNode() != nullptr ? SnapshotOf(FTree->FocusedNode()) : nullptr;
  const bool hadFocus = focusedHost != nullptr;
  const int32_t focusedId = hadFocus ? focusedHost->HostID : 0;
  const int32_t horzOffset = FTree->HorzOffset(), vertOffset = FTree->VertOffset();
  {
    const TTreeUpdateScope updates(FTree);
    // The nodes go before the list they point into.
    FTree->RemoveAllNodes();
    FSnapshots = std::move(newList);
    if (FSnapshots) FTree->SetRootNodeCount(static_cast<uint32_t>(FSnapshots->size()));
    // Inside the bracket: a row selected here is neither placed nor repainted one by one (outside it, each would
    // look for its place among all rows above it, as long as the rows' positions are not known again), and the
    // selection change is reported once, when the bracket ends.
    if (!selected.empty() || hadFocus) {
      const std::unordered_set<int32_t> ids(selected.begin(), selected.end());
      PLumivexNode focus = nullptr;
      for (PLumivexNode node = FTree->FirstNode(); node != nullptr; node = FTree->NextNodeInOrder(node)) {
        const THostSnapshot* host = SnapshotOf(node);
        if (host == nullptr) continue;
        if (ids.count(host->HostID) > 0) FTree->SetSelected(node, true);
        if (hadFocus && focus == nullptr && host->HostID == focusedId) focus = node;
      }
      if (focus != nullptr) FTree->SetFocusedNode(focus);
    }
  }
  // The ranges are known again once the bracket has ended.
  FTree->SetHorzOffset(horzOffset);
  FTree->SetVertOffset(vertOffset);
}

const THostSnapshot* TTableViewHelper::GetSelectedHost() const {
  const std::vector<PLumivexNode> selection = ShownSelection(FTree);
  return selection.empty() ? nullptr : SnapshotOf(selection.front());
}

std::vector<int32_t> TTableViewHelper::GetSelectedHostIds() const {
  std::vector<int32_t> ids;
  for (PLumivexNode node : ShownSelection(FTree))
    if (const THostSnapshot* host = SnapshotOf(node)) ids.push_back(host->HostID);
  return ids;
}

bool TTableViewHelper::HasHiddenSelection() const {
  if (FTree->SelectedCount() == 0) return false;
  const std::vector<PLumivexNode>& selection = FTree->SelectionArray();
  return std::any_of(selection.begin(), selection.begin() + FTree->SelectedCount(),
                     [this](PLumivexNode node) { return !IsRowShown(FTree, node); });
}

void TTableViewHelper::DeselectHiddenRows() {
  if (FTree->SelectedCount() == 0) return;
  std::vector<PLumivexNode> hidden;  // copied first: deselecting changes the selection array
  const std::vector<PLumivexNode>& selection = FTree->SelectionArray();
  std::copy_if(selection.begin(), selection.begin() + FTree->SelectedCount(), std::back_inserter(hidden),
               [this](PLumivexNode node) { return !IsRowShown(FTree, node); });
  if (hidden.empty()) return;
  // In one bracket: the change is reported once, when it ends.
  const TTreeUpdateScope updates(FTree);
  for (PLumivexNode node : hidden) FTree->SetSelected(node, false);
}

void TTableViewHelper::ApplyColorScheme() {
  std::unique_ptr<TGraphColorScheme> scheme = LoadCurrentColorScheme();
  FSparkline->ColorScheme = scheme.get();
  FColorScheme = std::move(scheme);
}

}  // namespace echoplot
