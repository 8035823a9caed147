// Mouse handling of the tree: button presses, releases and double clicks (focus, selection, expand buttons,
// check boxes, row-height dragging, drag start, popup menus), mouse movement with hot tracking and the rubber
// band, the wheel, focus changes, entering and leaving, and the tree's timers.
//
// Coordinates: the viewport holds the rows and the header widget sits above it; "client" coordinates put the
// header's top edge at 0, so a viewport position is a client position moved up by the shown header height.
#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFocusEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.FreedRows.h"
#include "Lumivex/Lumivex.HeaderPaint.h"
#include "Lumivex/Lumivex.HintWindow.h"
#include "Lumivex/Lumivex.Platform.h"

namespace lumivex {

namespace {

// Gives the pressed look of a check state, which a check box shows between an accepted press and
// its release. Both unchecked states map to unchecked pressed and both checked states to checked
// pressed; every other state maps to mixed pressed.
TCheckState PressedVariant(TCheckState s) {
  switch (s) {
    case csUncheckedNormal: case csUncheckedPressed: return csUncheckedPressed;
    case csCheckedNormal: case csCheckedPressed: return csCheckedPressed;
    default: return csMixedPressed;
  }
}

// Undoes PressedVariant: each pressed state maps to its normal state, and any state that is not
// pressed comes back unchanged. It removes the pressed look when the release does not complete the
// check.
TCheckState NormalVariant(TCheckState s) {
  switch (s) {
    case csUncheckedPressed: return csUncheckedNormal;
    case csCheckedPressed: return csCheckedNormal;
    case csMixedPressed: return csMixedNormal;
    default: return s;
  }
}

// True when the hit lies on the upper or lower splitter edge of a row. Callers also require
// hiOnItem before treating the hit as a height resize.
bool HasSplitter(const THitInfo& hi) {
  return hi.HitPositions.Contains(hiUpperSplitter) || hi.HitPositions.Contains(hiLowerSplitter);
}

}  // namespace

// ---- event entry points -----------------------------------------------------------------------------------------

QPoint TBaseLumivexTree::ViewportToClient(QPoint p) const { return p + QPoint(0, HeaderHeightShown()); }

// Each entry point adds the shown header height to the viewport position to get client
// coordinates. With a 24 px header, a press at viewport y = 10 becomes client y = 34.
void TBaseLumivexTree::mousePressEvent(QMouseEvent* event) {
  HandleClientMouse(QEvent::MouseButtonPress, event->button(), event->buttons(), event->modifiers(),
                    ViewportToClient(event->position().toPoint()), event->globalPosition().toPoint());
}

void TBaseLumivexTree::mouseReleaseEvent(QMouseEvent* event) {
  HandleClientMouse(QEvent::MouseButtonRelease, event->button(), event->buttons(), event->modifiers(),
                    ViewportToClient(event->position().toPoint()), event->globalPosition().toPoint());
}

void TBaseLumivexTree::mouseDoubleClickEvent(QMouseEvent* event) {
  HandleClientMouse(QEvent::MouseButtonDblClick, event->button(), event->buttons(), event->modifiers(),
                    ViewportToClient(event->position().toPoint()), event->globalPosition().toPoint());
}

// A move has no button that changed, so NoButton is passed; the buttons still held travel in
// buttons for the drag-start test in TreeMouseMove.
void TBaseLumivexTree::mouseMoveEvent(QMouseEvent* event) {
  HandleClientMouse(QEvent::MouseMove, Qt::NoButton, event->buttons(), event->modifiers(),
                    ViewportToClient(event->position().toPoint()), event->globalPosition().toPoint());
}

// Rebuilds the event in client coordinates so the header sees the same frame as the tree, and
// stops when the header takes it. Otherwise each press sets its button-down state before any
// handler runs. Middle and right presses reach MouseButtonDown only with toMiddleClickSelect or
// toRightClickSelect.
void TBaseLumivexTree::HandleClientMouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
                                         TShiftState shift, QPoint client, QPoint global) {
  // The header sees every mouse message first: it owns the splitters, its cells and its drags.
  QMouseEvent message(type, QPointF(client), QPointF(global), button, buttons, shift);
  if (Header_->HandleHeaderMessage(&message)) return;
  const int x = client.x(), y = client.y();
  THitInfo hi;
  switch (type) {
    case QEvent::MouseButtonPress:
      if (button == Qt::LeftButton) {
        ChangeStates({tsLeftButtonDown}, {});
        if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
        // The hit test runs after OnMouseDown, so it describes the tree as the handler left it.
        GetHitInfoAt(x, y, true, hi);
        MouseButtonDown(button, shift, client, hi);
      } else if (button == Qt::MiddleButton) {
        // The state is recorded even when the header is busy. The release clears it before the
        // same busy test, so it never sticks.
        ChangeStates({tsMiddleButtonDown}, {});
        if (Header_->IsBusy()) return;
        if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
        if (SelectionOptions().Contains(toMiddleClickSelect)) {
          GetHitInfoAt(x, y, true, hi);
          MouseButtonDown(button, shift, client, hi);
        }
      } else if (button == Qt::RightButton) {
        ChangeStates({tsRightButtonDown}, {});
        if (Header_->IsBusy()) return;
        if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
        if (SelectionOptions().Contains(toRightClickSelect)) {
          GetHitInfoAt(x, y, true, hi);
          MouseButtonDown(button, shift, client, hi);
        }
      }
      break;
    case QEvent::MouseButtonRelease:
      if (button == Qt::LeftButton) {
        // Any left release ends a height drag, pending or running, before MouseButtonUp runs.
        // OnClick then fires after OnMouseUp on every left release that the header did not take.
        ChangeStates({}, {tsLeftButtonDown, tsNodeHeightTracking, tsNodeHeightTrackPending});
        GetHitInfoAt(x, y, true, hi);
        MouseButtonUp(shift, hi);
        if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
        if (OnClick) OnClick(this);
      } else if (button == Qt::MiddleButton) {
        ChangeStates({}, {tsMiddleButtonDown});
        if (Header_->IsBusy()) return;
        if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
        if (SelectionOptions().Contains(toMiddleClickSelect)) {
          GetHitInfoAt(x, y, true, hi);
          MouseButtonUp(shift, hi);
        }
      } else if (button == Qt::RightButton) {
        // RightButtonUp handles the whole right release, including its states, OnMouseUp and the
        // node's popup menu.
        RightButtonUp(shift, client);
      }
      break;
    case QEvent::MouseButtonDblClick: {
      // The per-button double-click state is set only while MouseDoubleClick runs and is cleared
      // at the end, so code reached from there can tell a double click from a press.
      const TLumivexTreeState state = button == Qt::LeftButton     ? tsLeftDblClick
                                      : button == Qt::MiddleButton ? tsMiddleDblClick
                                                                   : tsRightDblClick;
      // The double click stands for the second press: the release that follows ends it.
      if (button == Qt::LeftButton) ChangeStates({tsLeftButtonDown}, {});
      else if (button == Qt::MiddleButton) ChangeStates({tsMiddleButtonDown}, {});
      else ChangeStates({tsRightButtonDown}, {});
      // Follows the press path: left always counts, while middle and right count only with their
      // select options.
      const bool handled = button == Qt::LeftButton ||
                           (button == Qt::MiddleButton && SelectionOptions().Contains(toMiddleClickSelect)) ||
                           (button == Qt::RightButton && SelectionOptions().Contains(toRightClickSelect));
      ChangeStates({state}, {});
      if (button == Qt::LeftButton && OnDblClick) OnDblClick(this);
      if (handled) {
        GetHitInfoAt(x, y, true, hi);
        MouseDoubleClick(button, shift, client, hi);
      }
      ChangeStates({}, {state});
      break;
    }
    case QEvent::MouseMove:
      TreeMouseMove(shift, buttons, x, y);
      break;
    default:
      break;
  }
}

// ---- press, release, double click -----------------------------------------------------------------------------

void TBaseLumivexTree::MouseButtonDown(Qt::MouseButton button, TShiftState shift, QPoint clientPos, THitInfo& hitInfo) {
  // A click on an unfocused tree takes the focus first. focusInEvent runs OnEnter and
  // EnsureSelectedNode, which may change rows, so the hit is computed again afterwards.
  if (!hasFocus() && focusPolicy() != Qt::NoFocus && isEnabled() && isVisible()) {
    setFocus(Qt::MouseFocusReason);
    GetHitInfoAt(clientPos.x(), clientPos.y(), true, hitInfo);
  }
  TLumivexTreeColumns* columns = Header_->Columns();
  // Remembered so that MouseButtonUp fires a column click only when the release lands in the same
  // column, and MouseDoubleClick a column double click.
  columns->ClickedColumn = hitInfo.HitColumn;
  PLumivexNode n = hitInfo.HitNode;
  // The handlers fired from here on (drag, focus, selection, expansion) may free the clicked row: it is not touched
  // again then.
  const TFreedRowWatch watch(*this);
  const TColumnIndex c = hitInfo.HitColumn;
  const THitPositions pos = hitInfo.HitPositions;
  const bool altPressed = shift.testFlag(Qt::AltModifier);
  // Only Shift and Ctrl count as selection modifiers; Alt is read separately and turns off label
  // and cell hits.
  const TShiftState s = shift & (Qt::ShiftModifier | Qt::ControlModifier);
  const bool sEmpty = s == Qt::NoModifier;
  const TVTSelectionOptions sel = SelectionOptions();
  const TVTMiscOptions misc = MiscOptions();
  const TColumnIndex mainColumn = Header_->MainColumn();

  bool columnChanged = false;
  TColumnIndex newColumn = FocusedColumn_;
  // A column change is considered only for label hits, full-row select or grid extensions. With
  // toExtendedFocus the hit column becomes focused, otherwise the main column. A column that
  // cannot take focus keeps the current column and no change.
  if (pos.Contains(hiOnItemLabel) || sel.Contains(toFullRowSelect) || misc.Contains(toGridExtensions)) {
    columnChanged = c != FocusedColumn_;
    newColumn = sel.Contains(toExtendedFocus) ? c : mainColumn;
    if (columnChanged && !Header_->IsFocusableColumn(newColumn)) {
      columnChanged = false;
      newColumn = FocusedColumn_;
    }
  }
  const bool nodeChanged = n != FocusedNode_;
  // Alt disables both kinds of hit. In multi-select with draw selection, an Alt press on a label
  // therefore starts a rubber band instead of selecting the row.
  const bool labelHit = !altPressed && !sel.Contains(toSimpleDrawSelection) &&
                        (pos.Contains(hiOnItemLabel) || pos.Contains(hiOnNormalIcon));
  const bool cellHit = !altPressed && !labelHit && n && !pos.Contains(hiOnItemButton) && !pos.Contains(hiOnItemCheckbox) &&
                       (sel.Contains(toFullRowSelect) || (misc.Contains(toGridExtensions) && c >= 0));
  const bool anyHit = labelHit || cellHit;
  const bool nodeSelected = anyHit && n->States.Contains(vsSelected);
  const bool multi = sel.Contains(toMultiSelect);
  bool fullRowDrag;
  // Since cellHit excludes labelHit, with multi-select and draw selection a full-row drag needs
  // toFullRowDrag and a press on a cell of a selected row. Without them the option alone decides.
  if (multi && !sel.Contains(toDisableDrawSelection))
    fullRowDrag = misc.Contains(toFullRowDrag) && cellHit && !pos.Contains(hiNowhere) && (nodeSelected || labelHit);
  else
    fullRowDrag = misc.Contains(toFullRowDrag);

  // A left press on a splitter edge starts a height drag; the upper edge belongs to the row above.
  // The origin is the top-left of that row's rectangle, and each move sets the height to pointer y
  // minus origin y. The return skips all focus and selection handling.
  if (button == Qt::LeftButton && pos.Contains(hiOnItem) && HasSplitter(hitInfo)) {
    PLumivexNode row = pos.Contains(hiUpperSplitter) ? PreviousShownNode(n) : n;
    if (row && CanResizeNodeHeight(clientPos, row, c)) {
      HeightTrackNode_ = row;
      HeightTrackColumn_ = c;
      HeightTrackPoint_ = NodeDisplayRect(row, c, false, false, false).topLeft();
      ChangeStates({tsNodeHeightTrackPending}, {});
      return;
    }
  }

  const TLumivexTreeStates states = TreeStates();
  bool dragPossible = false;
  // In automatic mode, or during a drag, any press except a cell hit outside a full-row drag may
  // drag. In manual mode FireDragAllowed decides, and its handler may free the row, which the test
  // below catches.
  if (DragMode == dmAutomatic || Dragging_) dragPossible = !cellHit || fullRowDrag;
  if (n && !dragPossible && DragMode == dmManual) dragPossible = FireDragAllowed(n, newColumn) && (fullRowDrag || labelHit);
  if (watch.Freed(n)) return;

  // The expand button only toggles; focus and selection stay as they are.
  if (pos.Contains(hiOnItemButton) && n && n->States.Contains(vsHasChildren)) {
    ToggleExpansion(n);
    return;
  }
  // A check box press is refused while a key or mouse check is pending, or when the row is
  // disabled, and only the left button goes on. When FireChecking agrees, the box shows pressed
  // and the target state waits until MouseButtonUp decides over it.
  if (pos.Contains(hiOnItemCheckbox)) {
    if (states.Contains(tsKeyCheckPending) || states.Contains(tsMouseCheckPending) || n->States.Contains(vsDisabled)) return;
    lumivex::TCheckState newState = NextCheckState(n->CheckType, n->CheckState);
    if (button != Qt::LeftButton) return;
    const TAnswer<bool> checking = FireChecking(n, newState);
    if (!checking.RowsThere) return;  // the handler removed the row
    if (checking.Value) {
      ChangeStates({tsMouseCheckPending}, {});
      CheckNode_ = n;
      PendingCheckState_ = newState;
      n->CheckState = PressedVariant(n->CheckState);
      InvalidateNode(n);
    }
    return;
  }

  // The selection level comes from the clicked row, or the last shown row on empty space. It is
  // updated on an unmodified click in a non-empty tree or when nothing is selected.
  if ((RootNode_->ChildCount > 0 && sEmpty) || SelectionCount_ == 0) {
    PLumivexNode levelNode = n ? n : LastShownNode();
    if (levelNode) LastSelectionLevel_ = static_cast<std::int32_t>(NodeLevel(levelNode));
  }
  // An unmodified press on an already selected row that may drag defers shrinking the selection to
  // that row until the release, so a drag started meanwhile carries the whole selection.
  if (multi && sEmpty && anyHit && dragPossible && nodeSelected && !SelectionLocked_) ChangeStates({tsClearPending}, {});
  // A right press on a row that has a popup menu does not count as a guard, so a right click keeps
  // a multiple selection for the menu.
  const bool popupGuard = !dragPossible && !(states.Contains(tsRightButtonDown) && HasNodePopupMenu(n, c, clientPos));
  // The rubber band starts off the label when no full-row drag applies. TreeMouseMove makes it a
  // real band only once the pointer has moved far enough.
  const bool rubberBand = multi && !sel.Contains(toDisableDrawSelection) && !labelHit && !fullRowDrag;
  if (rubberBand) {
    ChangeStates({tsDrawSelPending}, {});
    StartDrawSelection(clientPos, s);
  }

  // The focus-changing handlers may remove the row clicked: watch.Freed(n) is read after them.
  if (!SelectionLocked_ && FireFocusChanging(FocusedNode_, n, FocusedColumn_, newColumn).Value &&
      ((!anyHit && !fullRowDrag && multi && sEmpty) || (anyHit && (!nodeSelected || popupGuard) && (!multi || sEmpty)))) {
    // The clicked row becomes the only selected row when it was already selected, or on an Alt
    // click in the main column. A repaint and change notice follow only when more than one row was
    // selected before, or when the row was freed.
    if (nodeSelected || (n && altPressed && c == mainColumn && !pos.Contains(hiNowhere))) {
      const std::int32_t before = SelectionCount_;
      ClearSelectionArray();
      if (!watch.Freed(n)) InsertNodeIntoSelection(n, true);
      if (before > 1 || watch.Freed(n)) {
        Invalidate();
        NotifyChange(nullptr);
      }
    } else if (!(pos.Contains(hiNowhere) && sel.Contains(toAlwaysSelectNode))) {
      ClearSelection();
    }
  }
  if (watch.Freed(n)) return;
  // A band press stops here unless it landed on a row's cell, so full-row and grid presses still
  // move the focus.
  if (rubberBand && !(cellHit && !pos.Contains(hiNowhere))) return;

  LastClickPos_ = clientPos;
  // Focus is asked for only on label or cell hits, and only a yes moves it.
  const bool focusAllowed = anyHit && FireFocusChanging(FocusedNode_, n, FocusedColumn_, newColumn).Value;
  if (watch.Freed(n)) return;
  if (focusAllowed) {
    // Both columns repaint so that the old focus mark disappears and the new one shows.
    if (columnChanged) {
      InvalidateColumn(FocusedColumn_);
      InvalidateColumn(newColumn);
      FocusedColumn_ = newColumn;
    }
    PLumivexNode oldFocused = FocusedNode_;
    if (nodeChanged) FocusNodeInternal(n, false);
    if (watch.Freed(n)) {
      n = nullptr;  // an expansion handler of the focus change freed it: nothing to select
    } else if (multi && !sEmpty) {
      ApplyClickSelection(oldFocused, n, s, dragPossible);
    } else if (sEmpty) {
      SelectionAnchor_ = n;
      if (!n->States.Contains(vsSelected)) AddNodeToSelection(n);
    }
    if (watch.Freed(n)) n = nullptr;
    // Scrolling and FireFocusChanged happen only when the row or the column really changed.
    if (nodeChanged || columnChanged) {
      ScrollIntoView(FocusedNode_, sel.Contains(toCenterScrollIntoView), !sel.Contains(toFullRowSelect));
      FireFocusChanged(FocusedNode_, FocusedColumn_);
    }
  }

  const TLumivexTreeStates now = TreeStates();
  // A drag is armed only for a live row with a label or cell hit, a possible drag and a button
  // still marked down; a right press on a row with a menu never arms. TreeMouseMove starts the
  // drag from DragStartPos_.
  if (n && dragPossible && anyHit &&
      (now.Contains(tsLeftButtonDown) || now.Contains(tsMiddleButtonDown) || now.Contains(tsRightButtonDown))) {
    if (!(button == Qt::RightButton && HasNodePopupMenu(n, c, clientPos))) {
      // The drag starts once the mouse moves farther than the drag distance (mouse move).
      DragStartPos_ = clientPos;
      DragStartArmed_ = true;
      ChangeStates({tsDragPending}, {});
    }
  }
}

void TBaseLumivexTree::MouseButtonUp(TShiftState keys, THitInfo& hitInfo) {
  // A release ends a rubber band whatever it selected.
  if (IsDrawSelecting()) {
    ChangeStates({}, {tsToggleFocusedSelection, tsDrawSelPending, tsDrawSelecting});
    Invalidate();
  }
  // The selection handlers fired here may free rows, the clicked one too: a freed row is not touched again.
  const TFreedRowWatch watch(*this);
  TLumivexTreeStates states = TreeStates();
  // The deferred single selection from the press takes effect now. The focused row stays selected
  // only if it was selected before the clear.
  if (states.Contains(tsClearPending)) {
    const bool wasSelected = FocusedNode_ && FocusedNode_->States.Contains(vsSelected);
    ClearSelection();
    if (wasSelected) AddNodeToSelection(FocusedNode_);
  }
  // A pending Ctrl toggle applies only when the release lands on the focused row. Under
  // toAlwaysSelectNode the last selected row is not deselected.
  if (states.Contains(tsToggleFocusedSelection) && hitInfo.HitNode && hitInfo.HitNode == FocusedNode_) {
    PLumivexNode n = FocusedNode_;
    if (n->States.Contains(vsSelected)) {
      if (!(SelectionOptions().Contains(toAlwaysSelectNode) && SelectionCount_ == 1)) RemoveFromSelection(n);
    } else {
      AddNodeToSelection(n);
    }
    if (!watch.Freed(n)) InvalidateNode(n);
  }
  // Every press-related state ends with the release, and the drag arming and auto-scroll timer go
  // with it.
  ChangeStates({}, {tsToggleFocusedSelection, tsClearPending, tsDrawSelPending, tsScrolling, tsScrollPending, tsDragPending});
  DragStartArmed_ = false;
  KillTreeTimer(this, ScrollTimer);
  if (TreeStates().Contains(tsMouseCheckPending)) {
    ChangeStates({}, {tsMouseCheckPending});
    if (CheckNode_) {
      PLumivexNode n = CheckNode_;
      bool there = true;
      // The check completes only when the release lands on the same row's item area; elsewhere the
      // box just loses its pressed look.
      if (hitInfo.HitNode == n && hitInfo.HitPositions.Contains(hiOnItem))
        there = static_cast<bool>(FireCheckClick(n, PendingCheckState_));
      else n->CheckState = NormalVariant(n->CheckState);
      if (there && !watch.Freed(n)) InvalidateNode(n);  // unless the handler removed the row
      CheckNode_ = nullptr;
    }
  }
  TLumivexTreeColumns* columns = Header_->Columns();
  // Example: a press in column 2 and a release in column 2 fire the column click, while a release
  // in column 3 fires none.
  if (columns->ClickedColumn >= 0 && columns->ClickedColumn == hitInfo.HitColumn)
    FireColumnClick(hitInfo.HitColumn, keys);
  // A row freed by earlier handlers is not handed to FireNodeClick, and a false answer from it
  // marks the row as removed.
  if (!RowThere(hitInfo.HitNode)) hitInfo.HitNode = nullptr;
  if (hitInfo.HitNode && !FireNodeClick(hitInfo)) hitInfo.HitNode = nullptr;  // the handler removed the row
}

void TBaseLumivexTree::MouseDoubleClick(Qt::MouseButton button, TShiftState shift, QPoint clientPos, THitInfo& hitInfo) {
  TLumivexTreeColumns* columns = Header_->Columns();
  // ClickedColumn was set at the preceding press, so the column double click needs both clicks in
  // one column.
  if (columns->ClickedColumn == hitInfo.HitColumn) FireColumnDblClick(hitInfo.HitColumn, shift);
  // A handler of the double click that removed the row ends it: the row is not toggled, checked or resized.
  if (!RowThere(hitInfo.HitNode)) return;
  if (hitInfo.HitNode && !FireNodeDblClick(hitInfo)) return;
  PLumivexNode n = hitInfo.HitNode;
  const THitPositions pos = hitInfo.HitPositions;
  const TVTMiscOptions misc = MiscOptions();
  // A double click on a splitter in a fixed column resets the row to DefaultNodeHeight_ when the
  // handler agrees. It returns even on a refusal, so the row does not toggle.
  if (pos.Contains(hiOnItem) && columns->IsValidColumn(hitInfo.HitColumn) &&
      columns->ColumnAt(hitInfo.HitColumn)->Options().Contains(coFixed) && HasSplitter(hitInfo) &&
      misc.Contains(toNodeHeightDblClickResize)) {
    PLumivexNode row = pos.Contains(hiUpperSplitter) ? PreviousShownNode(n) : n;
    if (row && row != RootNode_) {
      if (FireNodeHeightDblClickResize(row, hitInfo.HitColumn, shift, clientPos)) {
        SetNodeHeight(row, DefaultNodeHeight_);
        viewport()->update();
      }
      return;
    }
  }
  // A double click on a check box acts as a second press and starts a new pending check under the
  // same rules as MouseButtonDown.
  if (pos.Contains(hiOnItemCheckbox)) {
    const TLumivexTreeStates states = TreeStates();
    if (states.Contains(tsKeyCheckPending) || states.Contains(tsMouseCheckPending) || n->States.Contains(vsDisabled)) return;
    lumivex::TCheckState newState = NextCheckState(n->CheckType, n->CheckState);
    if (button != Qt::LeftButton) return;
    const TAnswer<bool> checking = FireChecking(n, newState);
    if (!checking.RowsThere) return;  // the handler removed the row
    if (checking.Value) {
      ChangeStates({tsMouseCheckPending}, {});
      CheckNode_ = n;
      PendingCheckState_ = newState;
      n->CheckState = PressedVariant(n->CheckState);
      InvalidateNode(n);
    }
    return;
  }
  if (pos.Contains(hiOnItemButton)) {
    ToggleExpansion(n);
    return;
  }
  // With toToggleOnDblClick the row toggles from its label or icons, or from anywhere in it under
  // full-row select.
  if (misc.Contains(toToggleOnDblClick) && n &&
      (pos.Contains(hiOnItemButton) || pos.Contains(hiOnItemLabel) || pos.Contains(hiOnNormalIcon) ||
       pos.Contains(hiOnStateIcon) || SelectionOptions().Contains(toFullRowSelect)))
    ToggleExpansion(n);
}

void TBaseLumivexTree::RightButtonUp(TShiftState shift, QPoint client) {
  // Clearing tsPopupMenuShown first lets each right release decide afresh whether a menu opens.
  ChangeStates({}, {tsRightButtonDown, tsPopupMenuShown});
  if (Header_->IsBusy()) return;
  CancelHint();
  // A rubber band ends on the right release only when the control has its own menu.
  if (IsDrawSelecting() && PopupMenu) {
    ChangeStates({}, {tsDrawSelPending, tsDrawSelecting});
    Invalidate();
  }
  if (OnMouseUp) OnMouseUp(this, Qt::RightButton, shift, client.x(), client.y());
  THitInfo hi;
  GetHitInfoAt(client.x(), client.y(), true, hi);
  if (SelectionOptions().Contains(toRightClickSelect)) MouseButtonUp(shift, hi);
  // Without an own menu, the node's menu opens at the release point in viewport coordinates. An
  // own menu instead opens from contextMenuEvent.
  if (!PopupMenu) ShowNodePopupMenu(hi.HitNode, hi.HitColumn, client - QPoint(0, HeaderHeightShown()));
}

bool TBaseLumivexTree::HasNodePopupMenu(PLumivexNode node, TColumnIndex column, QPoint p) {
  // True when the control has its own menu or FindNodePopupMenu finds one for this node, column
  // and point.
  return PopupMenu != nullptr || FindNodePopupMenu(node, column, p) != nullptr;
}

void TBaseLumivexTree::contextMenuEvent(QContextMenuEvent* event) {
  // Cancels the single selection and drag that the press prepared, since the menu ends that
  // gesture.
  ChangeStates({}, {tsClearPending, tsDragPending});
  DragStartArmed_ = false;
  event->accept();
  if (event->reason() == QContextMenuEvent::Keyboard) {
    // The context-menu key (or Shift+F10) as the window system reports it: X11 does so before the key
    // press, at the widget's centre. It takes the key's own path, the menu of the focused node; the key
    // press that follows goes to the menu that is open by then. Only when no node has a menu does the
    // control's own menu open.
    if (TreeStates().Contains(tsPopupMenuShown)) return;
    ShowFocusedNodePopupMenu();
    if (TreeStates().Contains(tsPopupMenuShown)) return;
  } else {
    // Example: a 24 px header and a menu request at viewport y = -10 give client y = 14, which
    // lies inside [0, 24), so the header area is left alone.
    const QPoint client = ViewportToClient(viewport()->mapFromGlobal(event->globalPos()));
    if ((client.y() >= 0 && client.y() < HeaderHeightShown()) || TreeStates().Contains(tsPopupMenuShown)) return;
  }
  ShowOwnPopupMenu(event->globalPos());
}

void TBaseLumivexTree::ShowOwnPopupMenu(const QPoint& globalPos) {
  const QPoint client = ViewportToClient(viewport()->mapFromGlobal(globalPos));
  bool handled = false;
  // OnContextPopup may set handled to keep PopupMenu from opening.
  if (OnContextPopup) OnContextPopup(this, client, handled);
  if (!handled && PopupMenu) PopupMenu->popup(globalPos);
}

// ---- movement, hot tracking ---------------------------------------------------------------------------------------

void TBaseLumivexTree::SetTreeCursor(Qt::CursorShape shape) {
  // The header widget gets the same cursor, so the shape does not change at the header edge.
  viewport()->setCursor(shape);
  if (HeaderWidget_) HeaderWidget_->setCursor(shape);
}

// Sets the cursor on each move first. After that the first matching state decides: a height drag
// that starts, a rubber band waiting to grow, a running height drag, or a drag start. Otherwise
// auto scroll is updated, along with either hot tracking or the band.
void TBaseLumivexTree::TreeMouseMove(TShiftState shift, Qt::MouseButtons buttons, std::int32_t x, std::int32_t y) {
  const TVTMiscOptions misc = MiscOptions();
  {
    Qt::CursorShape cursor = Qt::ArrowCursor;
    bool splitter = false;
    if (misc.Contains(toNodeHeightResize)) {
      THitInfo hi;
      GetHitInfoAt(x, y, true, hi);
      if (hi.HitPositions.Contains(hiOnItem) && HasSplitter(hi)) {
        PLumivexNode row = hi.HitPositions.Contains(hiUpperSplitter) ? PreviousShownNode(hi.HitNode) : hi.HitNode;
        splitter = row && CanResizeNodeHeight(QPoint(x, y), row, hi.HitColumn);
      }
    }
    // The split cursor wins over the hot cursor, and OnGetCursor may replace either one.
    if (splitter) cursor = Qt::SplitVCursor;
    else if (PaintOptions().Contains(toHotTrack) && HotNode_) cursor = HotCursor;
    if (OnGetCursor) OnGetCursor(this, cursor);
    SetTreeCursor(cursor);
  }

  TLumivexTreeStates states = TreeStates();
  // The first move after a splitter press stops hints, every timer and the search, and turns the
  // pending state into tracking.
  if (states.Contains(tsNodeHeightTrackPending)) {
    CancelHint();
    KillTreeTimer(this, ExpandTimer);
    KillTreeTimer(this, ScrollTimer);
    KillTreeTimer(this, SearchTimer);
    SearchBuffer_.clear();
    ChangeStates({tsNodeHeightTracking}, {tsNodeHeightTrackPending, tsIncrementalSearching, tsScrolling, tsScrollPending,
                                          tsDragPending});
    states = TreeStates();
  }
  if (states.Contains(tsDrawSelPending)) {
    if (UpdateSelectionRect(x, y)) viewport()->update();
    const QRect r = NewSelRect_.normalized();
    const int threshold = QApplication::startDragDistance();
    // Example: with a threshold of 10, a 12 px sideways drag gives |width| 12 > 10, so the band
    // becomes real, the deferred clear applies and the main column takes the focus.
    if (std::abs(NewSelRect_.width()) > threshold || std::abs(NewSelRect_.height()) > threshold || r.width() > threshold) {
      if (TreeStates().Contains(tsClearPending)) {
        ChangeStates({}, {tsClearPending});
        ClearSelection();
      }
      ChangeStates({tsDrawSelecting}, {tsDrawSelPending});
      SetFocusedColumn(Header_->MainColumn());
      if (UpdateDrawSelection(x, y)) Invalidate();
    }
    return;
  }
  if (states.Contains(tsNodeHeightTracking)) {
    if (HeightTrackNode_ &&
        FireNodeHeightTracking(HeightTrackNode_, HeightTrackColumn_, shift, HeightTrackPoint_, QPoint(x, y))) {
      // The height is at least 1. Example: origin y 100 and pointer y 95 give yy 101 and height 1;
      // pointer y 130 gives height 30.
      const std::int32_t yy = std::max(y, HeightTrackPoint_.y() + 1);
      SetNodeHeight(HeightTrackNode_, static_cast<std::uint32_t>(yy - HeightTrackPoint_.y()));
      viewport()->update();
    }
    return;
  }
  // Example: a press at (10,10) and a move to (14,13) cover a Manhattan length of 7, which is
  // below a threshold of 10, so no drag starts.
  if (states.Contains(tsDragPending) && DragStartArmed_ && (buttons & (Qt::LeftButton | Qt::MiddleButton | Qt::RightButton)) &&
      (QPoint(x, y) - DragStartPos_).manhattanLength() >= QApplication::startDragDistance()) {
    DragStartArmed_ = false;
    // A drag moves the selection as it is: the pending single selection of the press no longer applies.
    ChangeStates({}, {tsDragPending, tsClearPending, tsDrawSelPending});
    DoDragging(DragStartPos_);
    return;
  }
  if (AutoScrollAllowed()) UpdateAutoScroll(x, y);
  // Hot tracking and OnMouseMove run only outside a band. During a band, a move that is not
  // auto-scrolling redraws the rectangle and its selection.
  if (!TreeStates().Contains(tsDrawSelecting)) {
    TrackHotNode(x, y);
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
  } else if (!TreeStates().Contains(tsScrolling)) {
    UpdateSelectionRect(x, y);
    UpdateDrawSelection(x, y);
    viewport()->update();
  }
}

void TBaseLumivexTree::TrackHotNode(std::int32_t x, std::int32_t y) {
  THitInfo hi;
  GetHitInfoAt(x, y, true, hi);
  // The hint is cancelled when the pointer reaches another row or column.
  if (ShowHint && (hi.HitNode != LastHintNode_ || hi.HitColumn != HotColumn_)) {
    CancelHint();
    LastHintNode_ = hi.HitNode;
  }
  PLumivexNode candidate = nullptr;
  // A row becomes hot only over its label or check box, or anywhere on it under full-row select.
  if (hi.HitPositions.Contains(hiOnItemLabel) || hi.HitPositions.Contains(hiOnItemCheckbox) ||
      (SelectionOptions().Contains(toFullRowSelect) && !hi.HitPositions.Contains(hiNowhere)))
    candidate = hi.HitNode;
  bool repaint = false;
  if (candidate != HotNode_ || hi.HitColumn != HotColumn_) {
    repaint = PaintOptions().Contains(toHotTrack) || MiscOptions().Contains(toCheckSupport);
    // A row the handler removed is not made hot (the old one, if removed, was forgotten with its memory).
    if (!FireHotChange(HotNode_, candidate) && !RowThere(candidate)) candidate = nullptr;
    // The old hot row repaints only when hot tracking or check boxes show a hot look.
    if (repaint && HotNode_) InvalidateNode(HotNode_);
    HotNode_ = candidate;
    HotColumn_ = hi.HitColumn;
  }
  // The expand button's hover look repaints whenever it changes while a row is hot.
  const bool buttonHit = hi.HitPositions.Contains(hiOnItemButtonExact) && PaintOptions().Contains(toHotTrack);
  if (HotNode_) {
    if (buttonHit != HotButtonHit_ || repaint) {
      HotButtonHit_ = buttonHit;
      InvalidateNode(HotNode_);
    }
  } else {
    HotButtonHit_ = false;
  }
}

// ---- wheel -------------------------------------------------------------------------------------------------------

void TBaseLumivexTree::wheelEvent(QWheelEvent* event) {
  const QPoint angle = event->angleDelta();
  // A wheel without a vertical delta uses the horizontal one.
  const int delta = angle.y() != 0 ? angle.y() : angle.x();
  const TShiftState shift = event->modifiers();
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, delta, event->position().toPoint(), handled);
  event->accept();
  if (handled) return;
  {
    std::lock_guard<std::recursive_mutex> guard(StatesLock_);
    // tsWheelScrolling is set under StatesLock_, and Leave removes it on every return path below.
    TreeStates_.Include(tsWheelScrolling);
  }
  struct Leave {
    TBaseLumivexTree* t;
    ~Leave() {
      std::lock_guard<std::recursive_mutex> guard(t->StatesLock_);
      t->TreeStates_.Exclude(tsWheelScrolling);
    }
  } leave{this};
  // One notch of 120 gives a factor of 1.0. Example: 3 lines and an 18 px node height move the
  // vertical offset by 54 px per notch; Ctrl, or a negative line count, moves it by a whole client
  // height.
  const double factor = delta / 120.0;
  const int lines = QApplication::wheelScrollLines();
  std::int64_t amount = 0;
  // A horizontal wheel (or Shift, which Qt may report as one) scrolls sideways.
  const bool horizontalWheel = angle.y() == 0 && angle.x() != 0;
  // Scrolls vertically only when the content is taller than the client area and neither Shift nor
  // a horizontal wheel asks for sideways scrolling.
  if (ClientHeight() < static_cast<std::int64_t>(VertRange_) && !shift.testFlag(Qt::ShiftModifier) && !horizontalWheel) {
    if (shift.testFlag(Qt::ControlModifier) || lines < 0) amount = static_cast<std::int64_t>(std::trunc(ClientHeight() * factor));
    else amount = static_cast<std::int64_t>(std::trunc(lines * factor * DefaultNodeHeight_));
    SetVertOffset(static_cast<std::int32_t>(std::clamp<std::int64_t>(VertOffset_ + amount, INT32_MIN, INT32_MAX)));
  } else {
    // Sideways scrolling is mirrored for right-to-left layout. Ctrl moves the client width minus
    // the fixed columns, otherwise the average column width times the line count (at least 1).
    const int direction = UseRightToLeftAlignment() ? -1 : 1;
    TLumivexTreeColumns* columns = Header_->Columns();
    if (shift.testFlag(Qt::ControlModifier))
      amount = static_cast<std::int64_t>(std::trunc((ClientWidth() - columns->FixedColumnsWidth()) * factor));
    else
      amount = static_cast<std::int64_t>(std::trunc(columns->AverageColumnWidth() * std::max(lines, 1) * factor));
    SetHorzOffset(static_cast<std::int32_t>(std::clamp<std::int64_t>(HorzOffset_ + direction * amount, INT32_MIN, INT32_MAX)));
  }
  // Clearing LastHintArea_ lets the hint be worked out again at the new position.
  if (amount != 0 && ShowHint) LastHintArea_ = QRect();
}

// ---- focus, entering and leaving ---------------------------------------------------------------------------------

void TBaseLumivexTree::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // With nothing selected under toGhostedIfUnfocused, gaining focus causes no full repaint.
  if (!(SelectionCount_ == 0 && PaintOptions().Contains(toGhostedIfUnfocused))) Invalidate();
  if (OnEnter) OnEnter(this);
  EnsureSelectedNode();
}

void TBaseLumivexTree::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  QEvent lost(QEvent::FocusOut);
  // The header learns of the lost focus so that it can end its own drags.
  Header_->HandleHeaderMessage(&lost);
  if (TreeStates().Contains(tsHint)) CancelHint();
  KillTreeTimer(this, ExpandTimer);
  KillTreeTimer(this, ScrollTimer);
  KillTreeTimer(this, SearchTimer);
  SearchBuffer_.clear();
  LastSearchNode_ = nullptr;
  ChangeStates({}, {tsNodeHeightTracking, tsNodeHeightTrackPending, tsIncrementalSearching, tsLeftButtonDown,
                    tsMiddleButtonDown, tsRightButtonDown, tsScrolling, tsScrollPending, tsDragPending});
  DragStartArmed_ = false;
  if (OnExit) OnExit(this);
  // Without a selection under ghosting, only the focused row repaints.
  if (SelectionCount_ > 0 || !PaintOptions().Contains(toGhostedIfUnfocused)) Invalidate();
  else InvalidateNode(FocusedNode_);
}

void TBaseLumivexTree::enterEvent(QEnterEvent* event) {
  FireMouseEnter();
  QAbstractScrollArea::enterEvent(event);
}

void TBaseLumivexTree::leaveEvent(QEvent* event) {
  // Our own hint window opening over the rows takes the pointer from the tree for the window system, while
  // the mouse itself has not left.
  if (HintWindow_ && HintWindow_->isVisible() && rect().contains(mapFromGlobal(QCursor::pos()))) {
    QAbstractScrollArea::leaveEvent(event);
    return;
  }
  LastHintArea_ = QRect();
  KillTreeTimer(this, ScrollTimer);
  ChangeStates({}, {tsHint, tsScrolling, tsScrollPending});
  if (HotNode_) {
    PLumivexNode old = HotNode_;
    // The hot row is given up through FireHotChange and repainted only if its rows are still
    // there.
    const TRowsThere there = FireHotChange(old, nullptr);
    HotNode_ = nullptr;
    HotButtonHit_ = false;
    if (there && (PaintOptions().Contains(toHotTrack) || MiscOptions().Contains(toCheckSupport))) InvalidateNode(old);
  }
  QEvent left(QEvent::Leave);
  Header_->HandleHeaderMessage(&left);
  FireMouseLeave();
  QAbstractScrollArea::leaveEvent(event);
}

// ---- timers ---------------------------------------------------------------------------------------------------------

void TBaseLumivexTree::InputTimer(std::uintptr_t id) {
  // The expand timer opens the row under a drop. The first scroll tick turns a pending scroll into
  // scrolling and restarts the timer at AutoScrollInterval (at least 1 ms), and each tick scrolls.
  // The search timer ends the incremental search, and unknown ids are stopped.
  switch (id) {
    case ExpandTimer:
      ExpandDropNode();
      break;
    case ScrollTimer:
      if (TreeStates().Contains(tsScrollPending)) {
        CancelHint();
        SetTreeTimer(this, ScrollTimer, static_cast<std::uint32_t>(std::max<int>(AutoScrollInterval, 1)));
        ChangeStates({tsScrolling}, {tsScrollPending});
      }
      TimerScroll();
      break;
    case SearchTimer:
      StopIncrementalSearch();
      break;
    default:
      KillTreeTimer(this, id);
      break;
  }
}

}  // namespace lumivex
