#pragma once
// The host table: one row per monitored host with seven columns (status image and name, address,
// latency, latency sparkline, loss, jitter, signal bars), sorting by header clicks (ascending,
// descending, stored order) and drag reordering that becomes the hosts' stored order. It shows the
// snapshot list that the main window hands it every tick and owns that list until the next one.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QImage>
#include <QPointer>

#include "Core/Core.Snapshot.h"
#include "GUI/GUI.ColorSchemes.h"
#include "GUI/GUI.CommonTree.h"
#include "GUI/GUI.Graphs.h"

namespace lumivex {
class TCustomImageList;
}

namespace echoplot {

class THostManager;

// Columns of the host table.
enum TTableColumn : int {
  kColName = 0, kColAddress = 1, kColLatency = 2, kColHistory = 3, kColLoss = 4, kColJitter = 5, kColQuality = 6
};

// The status images of the host table and the hop list, 16 by 16 (with larger resolutions for scaled
// screens): 0 green, 1 yellow, 2 red, 3 grey, 4 blue dot, 5 pause symbol.
std::unique_ptr<lumivex::TCustomImageList> CreateStatusImageList();

// The History cell of the host table and the hop list: the latency sparkline of `count` values (valueAt(i),
// oldest first) drawn 4 pixels inside the cell, nothing when that leaves less than 20 by 8 pixels. The
// sparkline is drawn at `scale` into `bitmap` (resized only when needed), which is then stretched into the
// cell; `scratch` is reused for the values.
void PaintHistoryCell(QPainter& canvas, const QRect& cellRect, double scale, QImage& bitmap,
                      TSparklineRenderer& sparkline, int count, const std::function<int32_t(int)>& valueAt,
                      std::vector<int32_t>& scratch);

class TTableViewHelper final : private TTreeViewEvents {
 public:
  // `tree` is the table page's tree (not owned), `images` the status image list (not owned). Drops are
  // stored through `hostManager`.
  TTableViewHelper(TLumivexStringTree* tree, lumivex::TCustomImageList* images, THostManager& hostManager);
  TTableViewHelper(TLumivexStringTree* tree, lumivex::TCustomImageList* images);
  ~TTableViewHelper();
  TTableViewHelper(const TTableViewHelper&) = delete;
  TTableViewHelper& operator=(const TTableViewHelper&) = delete;

  // Shows the tick's list (may be null), which it shares with the tiles; it lets go of the previous one.
  void UpdateSnapshot(std::shared_ptr<const THostSnapshotList> newList);
  // The snapshot of the first selected row in tree order, or nullptr; valid until the next UpdateSnapshot.
  // Only rows the user sees count: a selected row the quick filter hides is never acted on.
  const THostSnapshot* GetSelectedHost() const;
  // The host ids of the selected rows the user sees, in tree order; rows without a snapshot are skipped.
  std::vector<int32_t> GetSelectedHostIds() const;
  // Deselects the selected rows that the quick filter hides, so that a cleared filter shows no selection
  // the user could not see while it was set. The tree reports the change once; nothing happens when every
  // selected row is shown.
  void DeselectHiddenRows();
  // Whether a selected row is hidden (DeselectHiddenRows would change the selection).
  bool HasHiddenSelection() const;
  // Takes the current colour scheme again; the next paint uses it.
  void ApplyColorScheme();

  TLumivexStringTree* Tree() const { return FTree.data(); }
  int SortColumn() const { return FSortColumn; }
  bool SortDescending() const { return FSortDescending; }
  const THostSnapshotList* Snapshots() const { return FSnapshots.get(); }

 private:
  const THostSnapshot* SnapshotOf(lumivex::PLumivexNode node) const;
  void CreateColumns();
  // TTreeViewEvents
  void TreeInitNode(lumivex::PLumivexNode node) override;
  void TreeGetText(lumivex::PLumivexNode node, lumivex::TColumnIndex column, QString& text) override;
  void TreeGetImageIndex(lumivex::PLumivexNode node, lumivex::TVTImageKind kind, lumivex::TColumnIndex column,
                         int32_t& index) override;
  void TreePaintText(QPainter* canvas, lumivex::PLumivexNode node) override;
  void TreeAfterCellPaint(QPainter* canvas, lumivex::PLumivexNode node, lumivex::TColumnIndex column,
                          const QRect& cellRect) override;
  int32_t TreeCompareNodes(lumivex::PLumivexNode node1, lumivex::PLumivexNode node2,
                           lumivex::TColumnIndex column) override;
  void TreeHeaderClick(const lumivex::TVTHeaderHitInfo& hitInfo);
  bool TreeDragOver(QObject* source, lumivex::TDropMode mode);
  void TreeDragDrop(QObject* source, lumivex::TDropMode mode);
  void SortTree();

  QPointer<TLumivexStringTree> FTree;  // owned by the table page
  THostManager& FHostManager;
  std::shared_ptr<const THostSnapshotList> FSnapshots;
  std::unique_ptr<TGraphColorScheme> FColorScheme;  // shared with FSparkline
  std::unique_ptr<TSparklineRenderer> FSparkline;
  QImage FHistoryBitmap;  // scratch bitmap for one History cell
  QImage FQualityBitmap;  // scratch bitmap for one Quality cell
  int FSortColumn = -1;   // -1: the stored order
  bool FSortDescending = false;
  std::vector<int32_t> FValues;  // reused for the sparkline's latencies
};

}  // namespace echoplot
