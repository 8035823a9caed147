// Types of the input side of the tree-grid control: hit test results, drag states, hint kinds and the hint
// record handed to the hint window.
#pragma once

#include <QMimeData>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

#include "Lumivex/Lumivex.Types.h"

namespace lumivex {

// Where a point lies relative to the rows; a hit test reports a set of these.
enum THitPosition : std::uint8_t {
  hiAbove, hiBelow, hiNowhere, hiOnItem, hiOnItemButton, hiOnItemButtonExact, hiOnItemCheckbox, hiOnItemIndent,
  hiOnItemLabel, hiOnItemLeft, hiOnItemRight, hiOnNormalIcon, hiOnStateIcon, hiToLeft, hiToRight,
  hiUpperSplitter, hiLowerSplitter
};
using THitPositions = TSet<THitPosition>;

struct THitInfo {
  PLumivexNode HitNode = nullptr;
  THitPositions HitPositions;
  TColumnIndex HitColumn = NoColumn;  // -2 (InvalidColumn) right of the last column
  QPoint HitPoint;                    // tree coordinates
};

enum TDragState : std::uint8_t { dsDragEnter, dsDragLeave, dsDragMove };
enum TVTHintKind : std::uint8_t { vhkText, vhkOwnerDraw };
enum TVTTooltipLineBreakStyle : std::uint8_t { hlbDefault, hlbForceSingleLine, hlbForceMultiLine };

// Virtual-key codes of the keys the tree handles (the codes OnKeyDown and OnKeyAction see).
enum : std::uint16_t {
  VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12,
  VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
  VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E,
  VK_APPS = 0x5D, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_DIVIDE = 0x6F, VK_F1 = 0x70,
  VK_F10 = 0x79
};
// The virtual-key code of a key event (0 for keys without one).
std::uint16_t VirtualKeyOf(const class QKeyEvent* event);

// Edges of the client area towards which automatic scrolling runs (bits of AutoScrollEdges).
inline constexpr std::uint32_t EdgeLeft = 1, EdgeUp = 2, EdgeRight = 4, EdgeDown = 8;

struct TVTHintData {
  TBaseLumivexTree* Tree = nullptr;
  PLumivexNode Node = nullptr;
  TColumnIndex Column = NoColumn;
  TVTHintKind Kind = vhkText;
  QRect Bounds;          // size asked for an owner-drawn hint
  QString FallbackText;  // shown instead of the node's hint text when set (header column hints)
};

// What the tree answers to a hint request: the text, where the hint goes and the area in which it stays valid.
struct THintRequest {
  QPoint CursorPos;     // client coordinates
  QPoint HintPos;       // screen coordinates
  QRect CursorRect;     // client coordinates
  std::int32_t MaxWidth = 0;
  QString HintText;
  // Set when the request was refused only because the cursor is still in the area of the hint shown last:
  // no new hint is produced, and the one on screen stays.
  bool InLastHintArea = false;
  // Set with a shown hint that the tree produced itself (shown by its own hint window).
  bool Own = false;
};

// The data of a drag that a tree started: the source (the tree, or the drag object its OnStartDrag handler
// supplied) travels with it so that a drop within the same application can name its source.
class TLumivexDragData : public QMimeData {
public:
  explicit TLumivexDragData(QObject* source);
  QObject* Source() const;
  static const QString& MimeType();

private:
  QPointer<QObject> Source_;
};

}  // namespace lumivex
