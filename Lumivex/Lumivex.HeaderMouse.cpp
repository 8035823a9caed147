// Header mouse interaction: hot and pressed cells, clicks (sorting, column check boxes), dragging a column to
// another position, dragging a splitter to change a width, dragging the bottom edge to change the height,
// double clicks and the header's popup menu.
//
// Positions are client positions of the tree: the header occupies 0 <= y < Height, the rows start below.
// State machine (header States): a left press on a splitter gives ColumnTrackPending, on the bottom edge
// HeightTrackPending, on a draggable column HeaderDragPending; the first move turns the pending state into
// the active one (a drag only beyond the drag distance); the release, Escape or focus loss ends it.
#include <algorithm>
#include <cstdlib>

#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.HeaderPaint.h"
#include "Lumivex/Lumivex.Platform.h"

namespace lumivex {

namespace {

// The pending and active forms of dragging, column tracking and height tracking. hsSpreadingWidth,
// hsApplyingConstraints and hsConstraintsPending are left out, so they never make the header busy.
constexpr THeaderStates TrackingStates{hsHeaderDragging, hsHeaderDragPending, hsColumnTracking, hsColumnTrackPending,
                                       hsHeightTracking, hsHeightTrackPending};

// True when the intersection of States with TrackingStates is not empty.
bool AnyTrackingState(const TVTHeader* header) { return !(header->States * TrackingStates).Empty(); }

}  // namespace

// ---- the header widget hands its mouse input to the tree ----------------------------------------------------------

void THeaderWidget::mousePressEvent(QMouseEvent* event) {
  // Every handler here forwards the event to the tree with the header widget's local position and
  // the global position. The tree then routes it like its own client mouse input.
  Tree_->HandleClientMouse(QEvent::MouseButtonPress, event->button(), event->buttons(), event->modifiers(),
                           event->position().toPoint(), event->globalPosition().toPoint());
}

void THeaderWidget::mouseReleaseEvent(QMouseEvent* event) {
  Tree_->HandleClientMouse(QEvent::MouseButtonRelease, event->button(), event->buttons(), event->modifiers(),
                           event->position().toPoint(), event->globalPosition().toPoint());
}

void THeaderWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  Tree_->HandleClientMouse(QEvent::MouseButtonDblClick, event->button(), event->buttons(), event->modifiers(),
                           event->position().toPoint(), event->globalPosition().toPoint());
}

void THeaderWidget::mouseMoveEvent(QMouseEvent* event) {
  // A move has no changing button, so NoButton is passed; buttons() still reports the buttons
  // being held.
  Tree_->HandleClientMouse(QEvent::MouseMove, Qt::NoButton, event->buttons(), event->modifiers(),
                           event->position().toPoint(), event->globalPosition().toPoint());
}

bool THeaderWidget::event(QEvent* event) {
  // Tooltip events go to the tree's header hint handling, whose return value becomes the event
  // result. All other events take the default QWidget path.
  if (event->type() == QEvent::ToolTip) return Tree_->HeaderHintEvent(static_cast<QHelpEvent*>(event));
  return QWidget::event(event);
}

void THeaderWidget::leaveEvent(QEvent* event) {
  // Moving from the header into the rows keeps the mouse in the tree; the move there clears the hot cell.
  QWidget::leaveEvent(event);
}

// ---- splitters ----------------------------------------------------------------------------------------------------

bool TVTHeader::IsBusy() const { return AnyTrackingState(this); }

// Left to right, the loop walks the visible columns from the last position back, with x as each
// column's right edge. The hit zone runs from edge minus 3 to edge plus 5, both exclusive. For
// example, with TotalWidth 300 and a horizontal offset of 50, the last column's edge is 250, so
// p.x values 248 to 254 hit it.
bool TVTHeader::FindSplitterColumn(QPoint p) {
  TLumivexTreeColumns* columns = Columns_.get();
  // Cleared first so that a miss leaves NoColumn behind.
  columns->TrackedColumn = NoColumn;
  if (columns->Count() == 0) return false;
  TBaseLumivexTree* tree = Owner_;
  const std::int32_t offset = tree->EffectiveHorzOffset();
  const std::int32_t fixedWidth = columns->FixedColumnsWidth();
  const auto& map = columns->PositionMap();
  if (!tree->UseRightToLeftAlignment()) {
    std::int32_t x = columns->TotalWidth() - offset;
    for (auto it = map.rbegin(); it != map.rend(); ++it) {
      TLumivexTreeColumn* c = columns->ColumnAt(*it);
      if (!c->Visible()) continue;
      const bool fixed = c->Options().Contains(coFixed);
      // Fixed columns do not scroll, so the offset subtracted from x is added back for them.
      const std::int32_t edge = x + (fixed ? offset : 0);
      // A non-fixed column's edge only counts to the right of the fixed area. This stops a
      // scrolled column's edge hidden under the fixed columns from being grabbed.
      const bool hit = p.x() > edge - 3 && p.x() < edge + 5 && (fixed || p.x() > fixedWidth);
      if (hit && columns->CanResizeColumnAt(p, *it)) {
        columns->TrackedColumn = *it;
        // The anchor is the column's left edge. For example, with edge 250 and width 100 the
        // anchor is 150, and a later move to x 270 gives width 120 in TrackMouseMove.
        TrackAnchor = QPoint(edge - c->Width(), p.y());
        return true;
      }
      x -= c->Width();
    }
  } else {
    // The columns' own right-to-left shift, as the header paints them and ColumnAtPoint finds them: the header also
    // spans a vertical bar, which sits on the left.
    std::int32_t x = -offset + tree->RightToLeftShift();
    // Right to left, the walk runs in position order and edge is the column's left edge. The hit
    // zone is mirrored to edge minus 5 through edge plus 3.
    for (TColumnIndex index : map) {
      TLumivexTreeColumn* c = columns->ColumnAt(index);
      if (!c->Visible()) continue;
      const bool fixed = c->Options().Contains(coFixed);
      const std::int32_t edge = x + (fixed ? offset : 0);
      if (p.x() > edge - 5 && p.x() < edge + 3 && columns->CanResizeColumnAt(p, index)) {
        columns->TrackedColumn = index;
        // The anchor is the column's right edge, so dragging to the left widens the column.
        TrackAnchor = QPoint(edge + c->Width(), p.y());
        return true;
      }
      x += c->Width();
    }
  }
  return false;
}

// The built-in answer needs a valid column that is both resizable and visible. AskSplitterResize
// receives that answer and its result is what counts, so it can allow or refuse either way.
bool TLumivexTreeColumns::CanResizeColumnAt(QPoint p, TColumnIndex column) {
  bool allowed = IsValidColumn(column) && ColumnAt(column)->Options().Contains(coResizable) &&
                 ColumnAt(column)->Options().Contains(coVisible);
  return AskSplitterResize(p, column, allowed);
}

namespace {
// Only a visible header has an area. It spans y from 0 to below Height and x across the width of
// the tree's HeaderRect.
bool InHeaderArea(const TVTHeader* header, QPoint p) {
  const TBaseLumivexTree* tree = header->Tree();
  return header->Options().Contains(hoVisible) && p.y() >= 0 && p.y() < header->Height() && p.x() >= 0 &&
         p.x() < tree->HeaderRect().width();
}
}  // namespace

bool TVTHeader::OverColumnSplitter(QPoint p) {
  if (!Options_.Contains(hoColumnResize) || !FindSplitterColumn(p)) return false;
  if (InHeaderArea(this, p)) return true;
  // Over the rows only the splitter at the right end of the fixed area counts.
  TLumivexTreeColumns* columns = Columns_.get();
  const TColumnIndex tracked = columns->TrackedColumn;
  // Outside the header, a splitter only counts when the tracked column is fixed, the next visible
  // column is not fixed, and the pointer is no lower than VertRange.
  if (!columns->ColumnAt(tracked)->Options().Contains(coFixed)) return false;
  const TColumnIndex next = columns->NextVisibleColumn(tracked);
  return next >= 0 && !columns->ColumnAt(next)->Options().Contains(coFixed) &&
         p.y() <= static_cast<std::int64_t>(Owner_->VertRange());
}

// ---- hot, pressed and clicked cells ----------------------------------------------------------------------------------

bool TLumivexTreeColumns::UpdateHotColumn(QPoint p) {
  // With group captions, the upper half of the header holds no hot column. The function reports a
  // change only if a hot column had to be cleared there.
  if (Header_->HasGroupCaptions() && p.y() >= 0 && p.y() < Header_->Height() / 2) {
    if (HotColumn < 0) return false;
    Header_->InvalidateColumn(HotColumn, false);
    HotColumn = NoColumn;
    return true;
  }
  // The y value is shifted down by the header height before ColumnAtPoint, as UpdatePressedColumn
  // and ProcessHeaderClick also do.
  const TColumnIndex c = ColumnAtPoint(p + QPoint(0, Header_->Height()), true);
  // Returns false when the hot column is unchanged. Otherwise it invalidates both the old and the
  // new cell so their hot look is repainted.
  if (c == HotColumn) return false;
  Header_->InvalidateColumn(HotColumn, false);
  HotColumn = c;
  Header_->InvalidateColumn(c, false);
  return true;
}

// Returns the column under the point even when it is not clickable, so the caller can still start
// a pending drag. Only a clickable, enabled column becomes the pressed column.
TColumnIndex TLumivexTreeColumns::UpdatePressedColumn(QPoint p) {
  if (Header_->HasGroupCaptions() && p.y() >= 0 && p.y() < Header_->Height() / 2) return NoColumn;
  const TColumnIndex c = ColumnAtPoint(p + QPoint(0, Header_->Height()), true);
  if (c >= 0 && c != PressedColumn) {
    const TLumivexTreeColumn* column = ColumnAt(c);
    if (column->Options().Contains(coAllowClick) && column->Options().Contains(coEnabled)) {
      Header_->InvalidateColumn(PressedColumn, false);
      PressedColumn = c;
      // A press counts as a check-box press only when it lands in a valid glyph rectangle of a
      // column that shows a check box.
      CheckBoxPressed = column->GlyphRectValid && column->GlyphRect.contains(p) && column->CheckBox();
      Header_->InvalidateColumn(c, false);
    }
  }
  return c;
}

// With force false (a left release), the click counts only if it ends over the pressed column.
// Right, middle and double clicks pass force true, so no earlier press is required.
void TLumivexTreeColumns::ProcessHeaderClick(QPoint p, Qt::MouseButton button, bool force, bool dblClick) {
  TBaseLumivexTree* tree = Tree();
  const TColumnIndex c = ColumnAtPoint(p + QPoint(0, Header_->Height()), true);
  TVTHeaderHitInfo hi;
  hi.HitX = p.x();
  hi.HitY = p.y();
  hi.ShiftKeys = TVTHeader::HeaderShiftState();
  hi.MouseButton = button;
  const bool clickable = c >= 0 && ColumnAt(c)->Options().Contains(coAllowClick);
  if (clickable && (force || c == PressedColumn)) {
    ClickedColumn = c;
    hi.HitColumn = c;
    hi.HitPositions = TVTHeaderHitPositions{hhiOnColumn};
    TLumivexTreeColumn* column = ColumnAt(c);
    if (column->GlyphRectValid && column->GlyphRect.contains(p)) {
      hi.HitPositions.Include(hhiOnIcon);
      if (column->CheckBox()) {
        // Only the left button steps the check state. Other buttons still report hhiOnCheckbox to
        // the handlers.
        if (button == Qt::LeftButton)
          column->SetCheckState(tree->NextCheckState(column->CheckType(), column->CheckState()));
        hi.HitPositions.Include(hhiOnCheckbox);
      }
    }
  } else {
    ClickedColumn = NoColumn;
    hi.HitColumn = NoColumn;
    hi.HitPositions = TVTHeaderHitPositions{hhiNoWhere};
  }
  // For example, if column 2 is sorted descending, clicking it again sorts ascending; any other
  // direction turns into descending. Clicking column 4 instead makes it the sort column with its
  // own DefaultSortDirection. Double clicks and check-box clicks never sort.
  if (Header_->Options().Contains(hoHeaderClickAutoSort) && button == Qt::LeftButton && !dblClick &&
      !hi.HitPositions.Contains(hhiOnCheckbox) && hi.HitColumn >= 0) {
    if (hi.HitColumn == Header_->SortColumn()) {
      Header_->SetSortDirection(Header_->SortDirection() == sdDescending ? sdAscending : sdDescending);
    } else {
      Header_->SetSortColumn(hi.HitColumn);
      Header_->SetSortDirection(ColumnAt(hi.HitColumn)->DefaultSortDirection);
    }
  }
  if (tree) {
    if (dblClick) {
      // The click handlers run after the check-state and sort changes, so they see the new values.
      if (tree->OnHeaderDblClick) tree->OnHeaderDblClick(Header_, hi);
    } else if (tree->OnHeaderClick) {
      tree->OnHeaderClick(Header_, hi);
    }
  }
  // The clicked column is repainted only for a hit. For a miss ClickedColumn is NoColumn.
  if (!hi.HitPositions.Contains(hhiNoWhere)) Header_->InvalidateColumn(ClickedColumn, false);
}

// ---- column dragging --------------------------------------------------------------------------------------------------

void TVTHeader::StartColumnDrag(QPoint p, QPoint start) {
  (void)p;
  // The dragged column comes from the press point mapped into the header. Unlike the other lookups
  // here, this one is made without the header-height shift.
  Columns_->DropColumn = NoColumn;
  const QPoint client = Owner_->HeaderWidget() ? Owner_->HeaderWidget()->mapFromGlobal(start) : start;
  Columns_->DraggedColumn = Columns_->ColumnAtPoint(client, true);
  Owner_->SetTreeCursor(Qt::DragMoveCursor);
}

// The drop side is the half of the target column the pointer is over. For example, with bounds 100
// to 200, x 140 is left of the midpoint 150. A lookup result of InvalidColumn keeps the current
// target; any other non-column result clears it.
void TVTHeader::UpdateDropTarget(QPoint p) {
  QPoint client = Owner_->HeaderWidget() ? Owner_->HeaderWidget()->mapFromGlobal(p) : p;
  client.ry() += Height_;
  TLumivexTreeColumns* columns = Columns_.get();
  const TColumnIndex c = columns->ColumnAtPoint(client, true);
  bool changed = c != InvalidColumn && c != columns->DropColumn;
  if (c >= 0) {
    std::int32_t left, right;
    columns->ColumnBounds(c, left, right, true);
    const bool onLeft = client.x() < (left + right) / 2;
    if (onLeft != columns->DropOnLeft) {
      columns->DropOnLeft = onLeft;
      changed = true;
    }
  }
  if (changed) {
    if (columns->DropColumn >= 0) InvalidateColumn(columns->DropColumn, false);
    columns->DropColumn = NoColumn;
    if (c >= 0) {
      columns->DropColumn = c;
      InvalidateColumn(c, false);
    }
  }
}

// A first move after a splitter press only promotes the pending state to the active one, so that
// move never changes a width or height.
bool TVTHeader::TrackMouseMove(QPoint p, Qt::KeyboardModifiers shift) {
  TLumivexTreeColumns* columns = Columns_.get();
  if (States.Contains(hsColumnTrackPending)) {
    States.Exclude(hsColumnTrackPending).Include(hsColumnTracking);
    MessageResult = 0;
    return true;
  }
  if (States.Contains(hsHeightTrackPending)) {
    States.Exclude(hsHeightTrackPending).Include(hsHeightTracking);
    MessageResult = 0;
    return true;
  }
  if (States.Contains(hsColumnTracking)) {
    const TColumnIndex tracked = columns->TrackedColumn;
    // AskColumnWidthTracking can refuse the move or change TrackAnchor through its reference
    // before the width is computed.
    if (columns->IsValidColumn(tracked) && AskColumnWidthTracking(tracked, shift, TrackAnchor, p)) {
      const bool rtl = Owner_->UseRightToLeftAlignment();
      const std::int32_t newWidth = rtl ? TrackAnchor.x() - p.x() : p.x() - TrackAnchor.x();
      const TColumnIndex neighbour = rtl ? columns->PreviousVisibleColumn(tracked) : columns->NextVisibleColumn(tracked);
      TLumivexTreeColumn* column = columns->ColumnAt(tracked);
      if (Options_.Contains(hoAutoResize) && tracked == AutoSizeIndex_ && neighbour >= 0 &&
          columns->ColumnAt(neighbour)->Options().Contains(coResizable) && newWidth > column->MinWidth() &&
          newWidth < column->MaxWidth()) {
        TLumivexTreeColumn* n = columns->ColumnAt(neighbour);
        // In this case only the neighbour's width is set here, changed by the tracked column's
        // gain in the other direction. For example, tracked width 150, new width 170 and neighbour
        // 100 give the neighbour 80.
        n->SetWidth(n->Width() + column->Width() - newWidth);
      } else {
        column->SetWidth(newWidth);
      }
    }
    MessageResult = 0;
    return true;
  }
  if (States.Contains(hsHeightTracking)) {
    // q.y is how far the pointer is below the current bottom edge. For example, with Height 25 and
    // p.y 40, q.y is 15 and the new height is 40. AskHeightTracking can change q or refuse.
    QPoint q(p.x(), p.y() - Height_);
    if (AskHeightTracking(q, shift)) SetHeight(Height_ + q.y());
    MessageResult = 0;
    return true;
  }
  if (States.Contains(hsHeaderDragPending)) {
    const QPoint screen = Owner_->HeaderWidget() ? Owner_->HeaderWidget()->mapToGlobal(p) : p;
    bool allowed = true;
    // OnHeaderDragging is asked again on every move while the drag is still pending and hoDrag is
    // set.
    if (Options_.Contains(hoDrag) && Owner_->OnHeaderDragging) Owner_->OnHeaderDragging(this, columns->PressedColumn, allowed);
    const int threshold = QApplication::startDragDistance();
    // Returning false here leaves the pending state in place, so a later move can still start the
    // drag.
    if (!Options_.Contains(hoDrag) || !allowed ||
        (std::abs(screen.x() - PressPoint.x()) <= threshold && std::abs(screen.y() - PressPoint.y()) <= threshold))
      return false;
    InvalidateColumn(columns->PressedColumn, false);
    // Clearing the pressed column means the later release is not processed as a click.
    columns->PressedColumn = NoColumn;
    columns->HotColumn = NoColumn;
    // PressPoint is passed so that the dragged column is the one under the press, not the one
    // under the current pointer.
    StartColumnDrag(screen, PressPoint);
    States.Exclude(hsHeaderDragPending).Include(hsHeaderDragging);
    MessageResult = 0;
    return true;
  }
  if (States.Contains(hsHeaderDragging)) {
    UpdateDropTarget(Owner_->HeaderWidget() ? Owner_->HeaderWidget()->mapToGlobal(p) : p);
    MessageResult = 0;
    return true;
  }
  return false;
}

// ---- the message handling ----------------------------------------------------------------------------------------------

bool TVTHeader::HandleHeaderMessage(QEvent* message) {
  TLumivexTreeColumns* columns = Columns_.get();
  TBaseLumivexTree* tree = Owner_;
  MessageResult = 0;
  const QEvent::Type type = message->type();

  // Escape or focus loss cancels the drag without moving any column. Width or height tracking
  // still ends with its after-tracking notification, keeping the size reached so far. The message
  // counts as consumed only if a drag or tracking was active.
  if (type == QEvent::FocusOut ||
      (type == QEvent::KeyPress && static_cast<QKeyEvent*>(message)->key() == Qt::Key_Escape)) {
    bool consumed = false;
    if (States.Contains(hsHeaderDragging)) {
      tree->SetTreeCursor(Qt::ArrowCursor);
      columns->DropColumn = NoColumn;
      InvalidateHeader();
      consumed = true;
    } else if (States.Contains(hsColumnTracking) || States.Contains(hsHeightTracking)) {
      if (States.Contains(hsColumnTracking)) NotifyAfterColumnWidthTracking(columns->TrackedColumn);
      if (States.Contains(hsHeightTracking)) NotifyAfterHeightTracking();
      consumed = true;
    }
    States -= THeaderStates{hsHeaderDragging, hsHeaderDragPending, hsColumnTracking, hsColumnTrackPending,
                            hsHeightTracking, hsHeightTrackPending};
    return consumed;
  }
  if (type == QEvent::Resize) {
    // Size changes are ignored while the tree window is being created. With hoAutoResize the
    // auto-size column is refitted; otherwise the fixed-area constraints are applied, unless they
    // are already being applied.
    if (!tree->TreeStates().Contains(tsWindowCreating)) {
      if (Options_.Contains(hoAutoResize)) {
        columns->FitAutoSizeColumn(false);
        InvalidateHeader();
      } else if (!States.Contains(hsApplyingConstraints)) {
        ApplyFixedAreaConstraints();
        InvalidateHeader();
      }
    }
    // Returns false so the tree still handles the resize itself.
    return false;
  }
  // Leaving clears the hot, clicked and pressed cells, but does not touch the tracking states.
  if (type == QEvent::Leave) {
    InvalidateColumn(columns->HotColumn, false);
    columns->HotColumn = NoColumn;
    columns->ClickedColumn = NoColumn;
    columns->PressedColumn = NoColumn;
    return false;
  }
  if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick)
    return false;

  auto* mouse = static_cast<QMouseEvent*>(message);
  const QPoint p = mouse->position().toPoint();
  const Qt::KeyboardModifiers shift = mouse->modifiers();
  const Qt::MouseButton button = mouse->button();
  const bool inHeader = InHeaderArea(this, p);
  // InHeightSplitter takes tree coordinates, so HeaderRect's top-left is added to the point.
  // hoHeightResize is only the starting answer, and AskSplitterResizeHeader can change it.
  auto overHeight = [&]() {
    if (!InHeightSplitter(p + tree->HeaderRect().topLeft())) return false;
    bool allowed = Options_.Contains(hoHeightResize);
    AskSplitterResizeHeader(p, allowed);
    return allowed;
  };

  switch (type) {
    case QEvent::MouseMove: {
      if (TrackMouseMove(p, shift)) return true;
      if (inHeader) {
        if (tree->OnHeaderMouseMove) tree->OnHeaderMouseMove(this, shift, p.x(), p.y());
        // The whole header is repainted when the hot column changes, or while a pressed column
        // differs from the hot one.
        if (columns->UpdateHotColumn(p) || (columns->PressedColumn >= 0 && columns->PressedColumn != columns->HotColumn))
          InvalidateHeader();
      } else {
        if (columns->HotColumn >= 0) InvalidateColumn(columns->HotColumn, false);
        columns->HotColumn = NoColumn;
        columns->PressedColumn = NoColumn;
        columns->ClickedColumn = NoColumn;
        columns->CheckBoxPressed = false;
      }
      // While any drag or tracking state is set, including a pending drag the threshold has not
      // yet released, the hover move is consumed without a cursor change.
      if (AnyTrackingState(this)) {
        MessageResult = 1;
        return true;
      }
      const bool height = overHeight();
      const bool column = OverColumnSplitter(p);
      if (height || column) {
        // The vertical-split cursor needs both the allowed height splitter and hoHeightResize.
        // Otherwise a column splitter gives the horizontal-split cursor, and anything else falls
        // back to the arrow. OnGetHeaderCursor has the last word.
        Qt::CursorShape cursor = height && Options_.Contains(hoHeightResize) ? Qt::SplitVCursor
                                 : column                                    ? Qt::SplitHCursor
                                                                             : Qt::ArrowCursor;
        if (tree->OnGetHeaderCursor) tree->OnGetHeaderCursor(this, cursor);
        tree->SetTreeCursor(cursor);
        MessageResult = 1;
        return true;
      }
      // Inside the header the default cursor applies; the rows set their own.
      if (inHeader) tree->SetTreeCursor(Qt::ArrowCursor);
      return inHeader;
    }
    case QEvent::MouseButtonPress: {
      // A left press cancels any hint and stops scrolling. PressPoint is stored in screen
      // coordinates because the drag threshold is later measured there.
      if (button == Qt::LeftButton) {
        tree->CancelHint();
        KillTreeTimer(tree, ScrollTimer);
        tree->ChangeStates({}, {tsScrolling, tsScrollPending});
        PressPoint = tree->HeaderWidget() ? tree->HeaderWidget()->mapToGlobal(p) : p;
        const bool height = overHeight();
        // The height splitter has priority, and OverColumnSplitter runs only otherwise. When it
        // succeeds it leaves TrackedColumn set for the notification below.
        const bool column = !height && OverColumnSplitter(p);
        if (height || column) {
          TrackOrigin = p;
          columns->HotColumn = NoColumn;
          if (height) {
            NotifyBeforeHeightTracking(shift);
            States.Include(hsHeightTrackPending);
          } else {
            NotifyBeforeColumnWidthTracking(columns->TrackedColumn, shift);
            States.Include(hsColumnTrackPending);
          }
          return true;
        }
        // A left press below the header that is not on a splitter is left to the tree.
        if (!inHeader) return false;
        const TColumnIndex c = columns->UpdatePressedColumn(p);
        // A pending drag needs hoDrag and a draggable column. The column does not have to be
        // clickable.
        if (c >= 0 && Options_.Contains(hoDrag) && columns->ColumnAt(c)->Options().Contains(coDraggable))
          States.Include(hsHeaderDragPending);
        if (tree->OnHeaderMouseDown) tree->OnHeaderMouseDown(this, button, shift, p.x(), p.y());
        return true;
      }
      // Other buttons only notify OnHeaderMouseDown, and only inside the header.
      if (inHeader && tree->OnHeaderMouseDown) tree->OnHeaderMouseDown(this, button, shift, p.x(), p.y());
      return inHeader;
    }
    case QEvent::MouseButtonRelease: {
      if (button == Qt::LeftButton) {
        tree->CancelHint();
        bool consumed = false;
        // This is recorded before the states are cleared at the end, because it decides whether
        // the release is consumed.
        const bool stateSet = AnyTrackingState(this);
        if (stateSet) {
          const QPoint screen = tree->HeaderWidget() ? tree->HeaderWidget()->mapToGlobal(p) : p;
          // Hover only resets the cursor inside the header, so column tracking that ends outside
          // it resets the cursor here.
          if (States.Contains(hsColumnTracking) && !inHeader) tree->SetTreeCursor(Qt::ArrowCursor);
          if (States.Contains(hsHeaderDragging)) {
            tree->SetTreeCursor(Qt::ArrowCursor);
            const TColumnIndex dragged = columns->DraggedColumn;
            const bool inWindow = tree->rect().contains(tree->mapFromGlobal(screen));
            // The column moves only to a valid drop target other than itself, and only when the
            // release is inside the tree's rectangle. Any other release reports OnHeaderDraggedOut
            // with the screen point.
            if (columns->DropColumn >= 0 && columns->DropColumn != dragged && columns->IsValidColumn(dragged) && inWindow) {
              TLumivexTreeColumn* column = columns->ColumnAt(dragged);
              const TColumnPosition oldPosition = column->Position();
              const TColumnPosition d = columns->ColumnAt(columns->DropColumn)->Position();
              TColumnPosition newPosition;
              // For example, moving from position 1 to the left of position 4 gives 3, and from 5
              // to the left of 2 gives 2. On the right side, 5 dropped on 2 gives 3, and 1 dropped
              // on 4 gives 4. The d == 0 branch keeps the result from going below 0.
              if (columns->DropOnLeft) newPosition = oldPosition < d ? (d == 0 ? 0 : d - 1) : d;
              else newPosition = oldPosition >= d ? d + 1 : d;
              column->SetPosition(newPosition);
              // The handler gets the old position; the new one is already on the column.
              if (tree->OnHeaderDragged) tree->OnHeaderDragged(this, dragged, static_cast<std::int32_t>(oldPosition));
            } else if (tree->OnHeaderDraggedOut) {
              tree->OnHeaderDraggedOut(this, dragged, screen);
            }
            columns->DropColumn = NoColumn;
            InvalidateHeader();
          }
          consumed = true;
        }
        // This runs after any drag ends. A started drag has already cleared PressedColumn, so a
        // drag never also counts as a click.
        if (columns->PressedColumn >= 0) columns->ProcessHeaderClick(p, Qt::LeftButton, false, false);
        if (stateSet || inHeader) {
          if (tree->OnHeaderMouseUp) tree->OnHeaderMouseUp(this, Qt::LeftButton, shift, p.x(), p.y());
        }
        // Hovering over a splitter also sets TrackedColumn, so the after-tracking notification is
        // sent only when column tracking was actually active.
        if (columns->TrackedColumn >= 0) {
          if (States.Contains(hsColumnTracking)) NotifyAfterColumnWidthTracking(columns->TrackedColumn);
          InvalidateColumn(columns->TrackedColumn, false);
          columns->TrackedColumn = NoColumn;
        }
        if (columns->PressedColumn >= 0) {
          InvalidateColumn(columns->PressedColumn, false);
          columns->PressedColumn = NoColumn;
        }
        if (States.Contains(hsHeightTracking)) NotifyAfterHeightTracking();
        // Clears all six states, including a pending one that never saw a move.
        States -= TrackingStates;
        return consumed || inHeader;
      }
      if (!inHeader) return false;
      if (button == Qt::RightButton) {
        tree->CancelHint();
        // A right click is forced onto the column under the point. The menu is PopupMenu if set,
        // otherwise whatever AskPopupMenu returns for that column.
        columns->ProcessHeaderClick(p, Qt::RightButton, true, false);
        if (tree->OnHeaderMouseUp) tree->OnHeaderMouseUp(this, Qt::RightButton, shift, p.x(), p.y());
        columns->PressedColumn = NoColumn;
        columns->TrackedColumn = NoColumn;
        columns->CheckBoxPressed = false;
        QMenu* menu = PopupMenu ? PopupMenu : AskPopupMenu(columns->ColumnAtPoint(p + QPoint(0, Height_), true), p);
        if (menu) {
          KillTreeTimer(tree, ScrollTimer);
          columns->HotColumn = NoColumn;
          tree->ChangeStates({}, {tsScrolling, tsScrollPending});
          // popup does not block. The menu is shown at the screen position of the click, and any
          // draw-selection state is cleared.
          menu->popup(tree->HeaderWidget() ? tree->HeaderWidget()->mapToGlobal(p) : p);
          tree->ChangeStates({}, {tsDrawSelPending, tsDrawSelecting});
          MessageResult = 1;
        }
        return true;
      }
      if (button == Qt::MiddleButton) {
        columns->ProcessHeaderClick(p, Qt::MiddleButton, true, false);
        if (tree->OnHeaderMouseUp) tree->OnHeaderMouseUp(this, Qt::MiddleButton, shift, p.x(), p.y());
        columns->CheckBoxPressed = false;
      }
      // Releases of any other button inside the header are consumed with no action.
      return true;
    }
    case QEvent::MouseButtonDblClick: {
      // The height splitter is checked before the header-area test, and only with
      // hoHeightDblClickResize and a positive DefaultHeight_.
      if (Options_.Contains(hoHeightDblClickResize) && InHeightSplitter(p + tree->HeaderRect().topLeft()) &&
          DefaultHeight_ > 0) {
        QPoint q = p;
        if (AskHeightDblClickResize(q, shift)) SetHeight(DefaultHeight_);
        return true;
      }
      if (!inHeader) return false;
      if (button == Qt::LeftButton) {
        if (Options_.Contains(hoDblClickResize) && OverColumnSplitter(p) && columns->TrackedColumn >= 0) {
          const TColumnIndex tracked = columns->TrackedColumn;
          if (AskColumnWidthDblClickResize(tracked, shift, p)) {
            const auto position = static_cast<std::int32_t>(columns->ColumnAt(tracked)->Position());
            // The splitter's column position is passed as both first and last, so only that one
            // column is fitted to its content.
            FitColumnsToContent(lvaUseColumnOption, position, position);
          }
          columns->TrackedColumn = NoColumn;
          return true;
        }
        // A cell's double click is no second click: its first click has been processed already.
        return true;
      }
      // Double clicks of other buttons are forced double clicks. They fire OnHeaderDblClick and
      // never change the sort.
      columns->ProcessHeaderClick(p, button, true, true);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace lumivex
