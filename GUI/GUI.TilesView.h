#pragma once
// The tile board: one coloured tile per host in three sizes, wrapped in rows inside a scroll area.
// The whole board is one painted widget (not a widget per tile): it paints only the tiles that a paint
// event asks for, so a tick costs the visible tiles whatever the number of hosts. The view owns the
// snapshot list it is given each tick, filters it by a quick-filter text, keeps one selected host
// across ticks by its id and reports selection changes.
#include <cstdint>
#include <compare>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include "Core/Core.Snapshot.h"
#include "GUI/GUI.ColorSchemes.h"
#include "GUI/GUI.Graphs.h"

class QLabel;
class QMenu;
class QPainter;
class QScrollArea;
class QWidget;

namespace echoplot {

// Width and height of a tile of size 0 (small), 1 (medium) or 2 (large); others count as medium.
QSize TileSizeOf(int tileSize);

struct TTileColors {
  QColor Fill;
  QColor Border;
  double BorderWidth;  // pixels
};
// Fill, border and border width of a tile by host status; hovered tiles are lighter.
TTileColors TileColors(const TGraphColorScheme& scheme, THostStatus status, bool hovered, double scale);

// Draws one tile: its frame, dot, name, latency and, by size, loss, jitter, sparkline and signal bars.
class TTilePainter {
 public:
  explicit TTilePainter(const TGraphColorScheme* scheme);
  void SetColorScheme(const TGraphColorScheme* scheme);
  // `tile` is the tile's own rectangle (its size by TileSizeOf).
  void Paint(QPainter& painter, const QRect& tile, const THostSnapshot& host, int tileSize, bool hovered,
             bool selected, const QColor& highlight);

 private:
  // The tile font of that pixel size, made once.
  const QFont& Font(int pixels, bool bold);
  // The name elided to `width` in the painter's current font (of `pixels` pixels, bold).
  QString ElidedName(const QPainter& painter, const std::string& name, int pixels, int width);

  struct TFrameKey {
    int Width, Height;
    QRgb Fill, Border;
    double BorderWidth;
    bool Large, Selected;
    QRgb Highlight;
    auto operator<=>(const TFrameKey&) const = default;
  };
  struct TNameKey {
    std::string Name;
    int Pixels, Width;
    auto operator<=>(const TNameKey&) const = default;
  };

  const TGraphColorScheme* FScheme;  // not owned
  TSparklineRenderer FSparkline;
  std::vector<int32_t> FValues;  // reused for the sparkline's tail
  std::map<TFrameKey, QImage> FFrames;  // tile frames (background, border, ring) by look
  std::map<int, QFont> FFonts;          // by pixel size * 2 + bold
  std::map<TNameKey, QString> FNames;   // elided names
};

class TTileBoard;

class TTilesViewHelper {
 public:
  // Builds its controls on `parent`; `popupMenu` is the host menu (not owned; may be nullptr).
  TTilesViewHelper(QWidget* parent, QMenu* popupMenu);
  ~TTilesViewHelper();
  TTilesViewHelper(const TTilesViewHelper&) = delete;
  TTilesViewHelper& operator=(const TTilesViewHelper&) = delete;

  // Shows the tick's list (may be empty or null), shared with the table; the selected host follows
  // its id.
  void UpdateSnapshot(std::shared_ptr<const THostSnapshotList> newList);
  void SetTileSize(int size);
  // Shows only hosts whose display name or address contains the text (trimmed, case ignored).
  void SetFilter(const QString& text);
  // Takes the current colour scheme again and redraws.
  void ApplyColorScheme();
  // The selected tile's snapshot, or nullptr; valid until the next UpdateSnapshot.
  const THostSnapshot* GetSelectedHost() const;
  // The selected tile's host id, or an empty list.
  std::vector<int32_t> GetSelectedHostIds() const;

  // Called after every tile click (and right-click, which selects before the menu opens).
  std::function<void()> OnSelectionChanged;

  // The keyboard on the board: arrows, Home/End and Page Up/Down move the selection (the first key
  // selects the first tile when none is), the Menu key and Shift+F10 open the host menu on the
  // selected tile. False for keys it does not take.
  bool KeyDown(int key, Qt::KeyboardModifiers modifiers);
  // Opens the host menu at the selected tile; nothing without a selection.
  void ShowMenuForSelected();

  int TileSize() const { return FTileSize; }
  int SelectedIndex() const { return FSelectedIndex; }
  // The tile that carries the focus mark while the board has the focus: the selected one, else the
  // first (which the first key selects); -1 without tiles.
  int FocusedIndex() const;
  int HoverIndex() const { return FHoverIndex; }
  int TileCount() const { return static_cast<int>(FVisibleIndexes.size()); }
  // The rectangle of tile `index` on the board, in board coordinates.
  QRect TileRect(int index) const;
  QWidget* Board() const;
  QScrollArea* ScrollArea() const { return FScrollBox; }
  QLabel* EmptyLabel() const { return FEmptyLabel; }

 private:
  friend class TTileBoard;

  const THostSnapshot* SnapshotOf(int index) const;
  int TileAt(const QPoint& pos) const;
  void RebuildTiles();
  // SelectedIndex := the tile of host `hostId` when there was a selection and it is visible, else -1.
  void ReselectHost(bool hadSelection, int32_t hostId);
  void Relayout();
  void RedrawAll();
  void RedrawTile(int index);
  void TileClick(int index);
  void SetHover(int index);
  void PaintFocus(QPainter& painter, const QRect& tile);
  void Paint(QPainter& painter, const QRect& dirty);

  QWidget* FParent;                    // not owned
  QMenu* FPopupMenu;                   // not owned
  QScrollArea* FScrollBox = nullptr;   // owned here (child of the parent)
  TTileBoard* FBoard = nullptr;        // child of the scroll area
  QLabel* FEmptyLabel = nullptr;       // owned here (child of the parent)
  std::shared_ptr<const THostSnapshotList> FSnapshots;
  std::unique_ptr<TGraphColorScheme> FColorScheme;
  std::unique_ptr<TTilePainter> FPainter;
  int FTileSize = 1;
  int FSelectedIndex = -1;
  int FHoverIndex = -1;
  QString FFilterText;
  std::vector<int32_t> FVisibleIndexes;  // tile i shows snapshot FVisibleIndexes[i]
  int FColumns = 1;                      // tiles per row at the board's width
};

}  // namespace echoplot
