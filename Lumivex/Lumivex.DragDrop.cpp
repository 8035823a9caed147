// Drag and drop of the tree: the drop target (DropNode) and where a drop would go relative to it (DropMode),
// the delayed expansion of the drop target, automatic scrolling near the edges (also for the rubber band), and
// the end of a drag. Drags are Qt drags (QDrag); a drag started by a tree carries its source in its data.
#include <algorithm>

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QToolTip>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.Platform.h"

namespace lumivex {

// ---- drag data ------------------------------------------------------------------------------------------------------

TLumivexDragData::TLumivexDragData(QObject* source) : Source_(source) {
  setData(MimeType(), QByteArray());
}

QObject* TLumivexDragData::Source() const { return Source_.data(); }

const QString& TLumivexDragData::MimeType() {
  static const QString type = QStringLiteral("application/x-lumivex-nodes");
  return type;
}

QObject* TBaseLumivexTree::DragSourceOf(const QDropEvent* event) const {
  if (const auto* data = dynamic_cast<const TLumivexDragData*>(event->mimeData())) return data->Source();
  return event->source();
}

void TBaseLumivexTree::DoDragging(QPoint) {
  QObject* dragObject = NotifyStartDrag();
  auto* drag = new QDrag(viewport());
  drag->setMimeData(new TLumivexDragData(dragObject ? dragObject : this));
  Dragging_ = true;
  {
    // The drag's event loop runs the drop handlers of this and other trees while the mouse code that started the
    // drag holds its rows: what they free waits as for a handler.
    const THandlerRun loop;
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
  }
  Dragging_ = false;
  QObject* target = drag->target();
  QPoint at;
  if (auto* widget = qobject_cast<QWidget*>(target)) at = widget->mapFromGlobal(QCursor::pos());
  NotifyEndDrag(target, at.x(), at.y());
}

QObject* TBaseLumivexTree::NotifyStartDrag() {
  QObject* dragObject = nullptr;
  if (OnStartDrag) OnStartDrag(this, dragObject);
  if (dragObject) ChangeStates({tsUserDragObject}, {});
  return dragObject;
}

void TBaseLumivexTree::NotifyEndDrag(QObject* target, std::int32_t x, std::int32_t y) {
  if (OnEndDrag) OnEndDrag(this, target, x, y);
  // The drag held the mouse while the real release happened.
  FinishDrag();
  // A drag that never reached a tree leaves no drag state for FinishDrag to see, but may have its own object.
  if (TreeStates().Contains(tsUserDragObject)) ChangeStates({}, {tsUserDragObject});
}

// ---- drag messages ----------------------------------------------------------------------------------------------------

namespace {
// Modifier keys of a drag message as the drag events report them.
TShiftState DragKeys(const QDropEvent* event) {
  return event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}
}  // namespace

void TBaseLumivexTree::dragEnterEvent(QDragEnterEvent* event) {
  ChangeStates({tsDragging}, {tsDragFinished});
  QObject* source = DragSourceOf(event);
  const QPoint global = viewport()->mapToGlobal(event->position().toPoint());
  TrackDragOver(source, DragKeys(event), global, dsDragEnter);
  const QPoint client = ViewportToClient(event->position().toPoint());
  const bool accept = QueryDragAccept(source, DragKeys(event), client, dsDragEnter);
  LastDropTarget_ = DropTargetNode_;
  // Qt sends no further moves to a target that refused the enter, so the enter is always taken; whether a drop
  // is welcome at a position is decided by the moves.
  event->setDropAction(accept ? event->proposedAction() : Qt::IgnoreAction);
  event->accept();
}

void TBaseLumivexTree::dragMoveEvent(QDragMoveEvent* event) {
  QObject* source = DragSourceOf(event);
  const QPoint client = ViewportToClient(event->position().toPoint());
  UpdateAutoScroll(client.x(), client.y());
  TrackDragOver(source, DragKeys(event), viewport()->mapToGlobal(event->position().toPoint()), dsDragMove);
  const bool accept = QueryDragAccept(source, DragKeys(event), client, dsDragMove);
  LastDropTarget_ = DropTargetNode_;
  if (accept) event->acceptProposedAction();
  else event->ignore();
}

void TBaseLumivexTree::dragLeaveEvent(QDragLeaveEvent* event) {
  ChangeStates({tsDragFinished}, {tsDragging});
  const QPoint global = QCursor::pos();
  const QPoint client = ViewportToClient(viewport()->mapFromGlobal(global));
  // A leave carries neither data nor position: no source, the cursor's position.
  const TShiftState keys = QGuiApplication::keyboardModifiers();
  TrackDragOver(nullptr, keys, global, dsDragLeave);
  QueryDragAccept(nullptr, keys, client, dsDragLeave);
  LastDropTarget_ = DropTargetNode_;
  if (DropTargetNode_) {
    InvalidateNode(DropTargetNode_);
    DropTargetNode_ = nullptr;
  }
  KillTreeTimer(this, ExpandTimer);
  if (TreeStates().Contains(tsScrollPending) || TreeStates().Contains(tsScrolling)) {
    KillTreeTimer(this, ScrollTimer);
    ChangeStates({}, {tsScrolling, tsScrollPending});
  }
  event->accept();
}

void TBaseLumivexTree::dropEvent(QDropEvent* event) {
  QObject* source = DragSourceOf(event);
  const QPoint client = ViewportToClient(event->position().toPoint());
  const TShiftState shift = DragKeys(event);
  if (DropTargetNode_) InvalidateNode(DropTargetNode_);
  DropTargetNode_ = LastDropTarget_;
  KillTreeTimer(this, ExpandTimer);
  // The drop is reported twice, as the drag protocol of the control always did: once by the drop message and
  // once by the drop notification that follows it; both see the same DropNode and DropMode.
  NotifyDragDrop(source, shift, client);
  NotifyDragDrop(source, shift, client);
  event->acceptProposedAction();
  if (DropTargetNode_) {
    InvalidateNode(DropTargetNode_);
    DropTargetNode_ = nullptr;
  }
  LastDropTarget_ = nullptr;
}

// Event handlers of the application must not throw out of the drag events: a failing OnDragOver refuses the
// drop at that position, a failing OnDragDrop ends the drop.
bool TBaseLumivexTree::QueryDragAccept(QObject* source, TShiftState shift, QPoint client, TDragState state) {
  try {
    return FireDragOver(source, shift, state, client, DropMode_);
  } catch (...) {
    return false;
  }
}

void TBaseLumivexTree::NotifyDragDrop(QObject* source, TShiftState shift, QPoint client) {
  try {
    FireDragDrop(source, shift, client, DropMode_);
  } catch (...) {
  }
}

std::uint32_t TBaseLumivexTree::TrackDragOver(QObject* source, TShiftState keyState, QPoint screenPt, TDragState state) {
  try {
    const QPoint p = ViewportToClient(viewport()->mapFromGlobal(screenPt));
    AutoScrollEdges = ComputeAutoScrollEdges(p.x(), p.y());
    if (AutoScrollEdges != 0) {
      const std::int32_t vi = std::min<std::int32_t>(ClientHeight(), ScrollBarOptions_->VerticalIncrement);
      const std::int32_t hi = ScrollBarOptions_->HorizontalIncrement;
      std::int32_t dx = 0, dy = 0;
      std::uint32_t edges = AutoScrollEdges;
      if (edges & EdgeUp) {
        dy = vi;
        if (VertOffset_ == 0) edges &= ~EdgeUp;
      }
      if (edges & EdgeDown) {
        dy = -vi;
        if (static_cast<std::int64_t>(ClientHeight()) - VertOffset_ == VertRange_) edges &= ~EdgeDown;
      }
      if (edges & EdgeLeft) {
        dx = hi;
        if (EffectiveHorzOffset() == 0) edges &= ~EdgeLeft;
      }
      if (edges & EdgeRight) {
        dx = -hi;
        if (static_cast<std::int64_t>(ClientWidth()) + EffectiveHorzOffset() == HorzRange_) edges &= ~EdgeRight;
      }
      AutoScrollEdges = edges;
      ApplyScrollOffsets(QPoint(HorzOffset_ + dx, VertOffset_ + dy), AllScrollOffsetOptions(), nullptr);
    }
    THitInfo hi;
    GetHitInfoAt(p.x(), p.y(), true, hi);
    const QRect r = hi.HitNode ? NodeDisplayRect(hi.HitNode, NoColumn, false, false, false) : QRect();
    const TDropMode mode = ComputeDropMode(p, hi, r);
    QRect changed;  // client coordinates: the rows whose drop state changed
    if (hi.HitNode != DropTargetNode_ || mode != DropMode_) {
      DropMode_ = mode;
      if (hi.HitNode != DropTargetNode_) {
        KillTreeTimer(this, ExpandTimer);
        PLumivexNode old = DropTargetNode_;
        DropTargetNode_ = hi.HitNode;
        if (FocusedColumn_ < 0) FocusedColumn_ = Header_->MainColumn();
        if (old) changed |= InvalidateNode(old);
        if (DropTargetNode_) changed |= InvalidateNode(DropTargetNode_);
        if (AutoOptions().Contains(toAutoDropExpand) && DropTargetNode_ &&
            DropTargetNode_->States.Contains(vsHasChildren))
          SetTreeTimer(this, ExpandTimer, std::max<std::uint32_t>(AutoExpandDelay, 1));
      } else if (DropTargetNode_) {
        changed |= InvalidateNode(DropTargetNode_);
      }
    }
    // The drop mark follows the pointer at once: only the changed rows are painted.
    if (WindowCreated() && !changed.isEmpty()) viewport()->repaint(changed.translated(0, -HeaderHeightShown()));
    // The first report of a drag message also tells which buttons the tree holds pressed.
    TShiftState shift = keyState;
    const TLumivexTreeStates treeStates = TreeStates();
    if (treeStates.Contains(tsLeftButtonDown)) shift |= ssLeft;
    if (treeStates.Contains(tsMiddleButtonDown)) shift |= ssMiddle;
    if (treeStates.Contains(tsRightButtonDown)) shift |= ssRight;
    FireDragOver(source, shift, state, p, DropMode_);
    return 0;
  } catch (...) {
    return 0x8000FFFFu;  // E_UNEXPECTED: the drag goes on
  }
}

TDropMode TBaseLumivexTree::ComputeDropMode(QPoint p, const THitInfo& hitInfo, QRect r) {
  if (!hitInfo.HitNode) return dmNowhere;
  const THitPositions pos = hitInfo.HitPositions;
  if (pos.Contains(hiOnItemLabel) || pos.Contains(hiOnNormalIcon) || pos.Contains(hiOnStateIcon) ||
      !PaintOptions().Contains(toShowDropmark))
    return dmOnNode;
  // A point on the middle line counts as below.
  return p.y() < (r.top() + BottomOf(r)) / 2 ? dmAbove : dmBelow;
}

void TBaseLumivexTree::ExpandDropNode() {
  KillTreeTimer(this, ExpandTimer);
  PLumivexNode n = DropTargetNode_;
  if (n && n->States.Contains(vsHasChildren) && !n->States.Contains(vsExpanded)) {
    ToggleExpansion(n);
    if (WindowCreated()) viewport()->repaint();
  }
}

void TBaseLumivexTree::FinishDrag() {
  const TLumivexTreeStates states = TreeStates();
  if (!states.Contains(tsDragging) && !states.Contains(tsDragFinished)) return;
  ChangeStates({}, {tsUserDragObject, tsDragging, tsDragPending, tsDragFinished});
  const QPoint client = ViewportToClient(viewport()->mapFromGlobal(QCursor::pos()));
  const QPoint global = QCursor::pos();
  const Qt::MouseButton button = states.Contains(tsRightButtonDown)    ? Qt::RightButton
                                 : states.Contains(tsMiddleButtonDown) ? Qt::MiddleButton
                                                                       : Qt::LeftButton;
  HandleClientMouse(QEvent::MouseButtonRelease, button, Qt::NoButton, Qt::NoModifier, client, global);
}

// ---- automatic scrolling ----------------------------------------------------------------------------------------------

bool TBaseLumivexTree::AutoScrollAllowed() {
  if (!AutoOptions().Contains(toAutoScroll) || Header_->IsBusy()) return false;
  const TLumivexTreeStates s = TreeStates();
  return s.Contains(tsDrawSelPending) || s.Contains(tsDrawSelecting) || s.Contains(tsDragging);
}

std::uint32_t TBaseLumivexTree::ComputeAutoScrollEdges(std::int32_t x, std::int32_t y) {
  if (!AutoScrollAllowed()) return 0;
  const std::int32_t margin = static_cast<std::int32_t>(DefaultNodeHeight_);
  const std::int64_t clientW = ClientWidth(), clientH = ClientHeight();
  const std::int32_t headerHeight = HeaderHeightShown();
  std::uint32_t edges = 0;
  if (x < margin && EffectiveHorzOffset() != 0) edges |= EdgeLeft;
  if (clientW + EffectiveHorzOffset() < HorzRange_ && x > clientW - margin) edges |= EdgeRight;
  // The client rectangle's bottom includes the header above the rows.
  if (clientH - VertOffset_ < VertRange_ && y > clientH + headerHeight - margin) edges |= EdgeDown;
  const std::int32_t rowsY = y - headerHeight;
  if (rowsY > 0 && rowsY < margin && VertOffset_ != 0) edges |= EdgeUp;
  if (edges == 0) {
    // Every approach to an edge waits the delay anew.
    AutoScrollStartTick_ = 0;
    return 0;
  }
  const std::uint32_t now = GetTickCountMs();
  if (AutoScrollStartTick_ == 0) AutoScrollStartTick_ = now == 0 ? 1 : now;
  if (now < AutoScrollStartTick_ || now - AutoScrollStartTick_ < AutoScrollDelay) return 0;
  return edges;
}

void TBaseLumivexTree::UpdateAutoScroll(std::int32_t x, std::int32_t y) {
  AutoScrollEdges = ComputeAutoScrollEdges(x, y);
  const TLumivexTreeStates s = TreeStates();
  const bool running = s.Contains(tsScrollPending) || s.Contains(tsScrolling);
  if (AutoScrollEdges != 0 && !running) {
    ChangeStates({tsScrollPending}, {});
    SetTreeTimer(this, ScrollTimer, std::max<std::uint32_t>(AutoScrollDelay, 1));
  } else if (AutoScrollEdges == 0 && running) {
    KillTreeTimer(this, ScrollTimer);
    ChangeStates({}, {tsScrolling, tsScrollPending});
  }
}

}  // namespace lumivex
