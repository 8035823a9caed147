// Event dispatchers: each tests whether its event is assigned, presets the var parameters with the
// documented defaults, calls it and returns the result.
#include <QMenu>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.FreedRows.h"
#include "Lumivex/Lumivex.Input.h"

namespace lumivex {

// Before the handler is asked, splitter resizing of a row is allowed only when the tree has
// toNodeHeightResize, the node is a real row (not null and not the hidden root), the column index
// is valid and that column has coFixed. OnCanSplitterResizeNode sees this default and may turn it
// either way.
bool TBaseLumivexTree::FireCanSplitterResizeNode(QPoint p, PLumivexNode node, TColumnIndex column) {
  bool allowed = MiscOptions().Contains(toNodeHeightResize) && node && node != RootNode_ &&
                 Header_->Columns()->IsValidColumn(column) && Header_->Columns()->ColumnAt(column)->Options().Contains(coFixed);
  if (OnCanSplitterResizeNode) OnCanSplitterResizeNode(this, p, node, column, allowed);
  return allowed;
}

// A null node counts as present, so callers can test optional rows without a check of their own.
// Any other row must not be listed as freed by TFreedRowWatch and must still belong to this tree,
// so a row moved into another tree during a handler also counts as gone.
bool TBaseLumivexTree::RowThere(PLumivexNode node) const {
  return !node || (!TFreedRowWatch::Gone(node) && TreeOfNode(node) == this);
}

// OnChecked fires only when ChangeCheckState reports a change and the row outlived the handlers
// that change ran; the answer then tells the caller whether the node may still be touched.
TRowsThere TBaseLumivexTree::FireCheckClick(PLumivexNode node, lumivex::TCheckState newState) {
  // The check's own handlers (the children's and the parents' in tri-state tracking) may remove the row.
  if (ChangeCheckState(node, newState) && RowThere(node) && OnChecked) OnChecked(this, node);
  return {RowThere(node)};
}

TAnswer<bool> TBaseLumivexTree::FireChecking(PLumivexNode node, lumivex::TCheckState& newState) {
  // A read-only tree refuses every check change without asking OnChecking; no handler ran, so the
  // row is reported present.
  if (MiscOptions().Contains(toReadOnly)) return {false, true};
  bool allowed = true;
  // The handler may refuse the change, and it may also replace newState, which the caller reads
  // back through the reference.
  if (OnChecking) OnChecking(this, node, newState, allowed);
  return {allowed, RowThere(node)};
}

void TBaseLumivexTree::FireCollapsed(PLumivexNode node) {
  if (OnCollapsed) OnCollapsed(this, node);
}

bool TBaseLumivexTree::FireCollapsing(PLumivexNode node) {
  bool allowed = true;
  if (OnCollapsing) OnCollapsing(this, node, allowed);
  return allowed;
}

void TBaseLumivexTree::FireColumnClick(TColumnIndex column, TShiftState shift) {
  if (OnColumnClick) OnColumnClick(this, column, shift);
}

void TBaseLumivexTree::FireColumnDblClick(TColumnIndex column, TShiftState shift) {
  if (OnColumnDblClick) OnColumnDblClick(this, column, shift);
}

// Refused by default: a node starts no drag unless OnDragAllowed sets allowed.
bool TBaseLumivexTree::FireDragAllowed(PLumivexNode node, TColumnIndex column) {
  bool allowed = false;
  if (OnDragAllowed) OnDragAllowed(this, node, column, allowed);
  return allowed;
}

void TBaseLumivexTree::FireDragDrop(QObject* source, TShiftState shift, const QPoint& pt, TDropMode mode) {
  if (OnDragDrop) OnDragDrop(this, source, shift, pt, mode);
}

// Refused by default. The drag code also treats a handler that throws as a refusal at that
// position.
bool TBaseLumivexTree::FireDragOver(QObject* source, TShiftState shift, TDragState state, const QPoint& pt, TDropMode mode) {
  bool accept = false;
  if (OnDragOver) OnDragOver(this, source, shift, state, pt, mode, accept);
  return accept;
}

void TBaseLumivexTree::FireDrawHint(TCanvas* canvas, PLumivexNode node, QRect r, TColumnIndex column) {
  if (OnDrawHint) OnDrawHint(this, canvas, node, r, column);
}

void TBaseLumivexTree::FireExpanded(PLumivexNode node) {
  if (OnExpanded) OnExpanded(this, node);
}

bool TBaseLumivexTree::FireExpanding(PLumivexNode node) {
  bool allowed = true;
  if (OnExpanding) OnExpanding(this, node, allowed);
  return allowed;
}

void TBaseLumivexTree::FireFocusChanged(PLumivexNode node, TColumnIndex column) {
  if (OnFocusChanged) OnFocusChanged(this, node, column);
}

TAnswer<bool> TBaseLumivexTree::FireFocusChanging(PLumivexNode oldNode, PLumivexNode newNode, TColumnIndex oldColumn,
                                                  TColumnIndex newColumn) {
  // Before the handler is asked, a focus change is allowed when the column stays the same or the
  // header lets the new column take focus. For example, moving between rows within column 2 is
  // allowed even if column 2 is no longer focusable.
  bool allowed = oldColumn == newColumn || Header_->IsFocusableColumn(newColumn);
  // No handler ran, so neither row can have been freed.
  if (!OnFocusChanging) return {allowed, true};
  OnFocusChanging(this, oldNode, newNode, oldColumn, newColumn, allowed);
  return {allowed, RowThere(oldNode) && RowThere(newNode)};
}

void TBaseLumivexTree::FireFreeNode(PLumivexNode node) {
  // The handlers below must not find the row in a role; FreeNodeMemory forgets it again for what they did.
  // Without them (the common case of a clearing) that one pass is enough.
  const bool alwaysSelect = UpdateCount_ == 0 && SelectionOptions().Contains(toAlwaysSelectNode);
  if (OnFreeNode || alwaysSelect) ForgetRow(node);
  // With toAlwaysSelectNode and no update counted, freeing a selected row hands the selection on.
  // After packing, if the freed row sits in the first slot, the next selection candidate is
  // selected; otherwise the row's parent is selected and becomes the candidate, unless that parent
  // is the root.
  if (alwaysSelect && SelectionCount_ > 0) {
    PackSelection();  // the nodes selected out of address order take their places
    if (Selection_[0] == node) {
      if (NextSelectionCandidate_) {
        SetSelected(NextSelectionCandidate_, true);
      } else if (node->Parent != RootNode_) {
        NextSelectionCandidate_ = node->Parent;
        SetSelected(node->Parent, true);
      }
    }
  }
  // Scope guard: FreeNodeMemory runs when the method leaves, after OnFreeNode and
  // EnsureSelectedNode, and it also runs when either of them throws.
  struct Free {
    TBaseLumivexTree* t;
    PLumivexNode n;
    ~Free() { t->FreeNodeMemory(n); }
  } free{this, node};
  // OnFreeNode is called only for rows that were initialized or are flagged
  // vsOnFreeNodeCallRequired; other rows are freed without it.
  if (OnFreeNode && (node->States.Contains(vsInitialized) || node->States.Contains(vsOnFreeNodeCallRequired)))
    OnFreeNode(this, node);
  // While UpdateCount_ is above zero, the selection is not repaired for each freed row.
  if (UpdateCount_ == 0) EnsureSelectedNode();
}

TRowsThere TBaseLumivexTree::FireGetHintKind(PLumivexNode node, TColumnIndex column, TVTHintKind& kind) {
  // Without a handler nothing ran and the default answer is returned; otherwise the answer is
  // whether the row outlived the handler. The hint-size, hot-change, init-node and click
  // dispatchers below work the same way.
  if (!OnGetHintKind) return {};
  OnGetHintKind(this, node, column, kind);
  return {RowThere(node)};
}

TRowsThere TBaseLumivexTree::FireGetHintSize(PLumivexNode node, TColumnIndex column, QRect& r) {
  if (!OnGetHintSize) return {};
  OnGetHintSize(this, node, column, r);
  return {RowThere(node)};
}

std::int32_t TBaseLumivexTree::FireGetNodeDataSize() {
  // One pointer by default: the user interface stores one object reference per node.
  std::int32_t size = static_cast<std::int32_t>(sizeof(void*));
  if (OnGetNodeDataSize) OnGetNodeDataSize(this, size);
  return size;
}

TRowsThere TBaseLumivexTree::FireHotChange(PLumivexNode oldNode, PLumivexNode newNode) {
  if (!OnHotChange) return {};
  OnHotChange(this, oldNode, newNode);
  return {RowThere(oldNode) && RowThere(newNode)};
}

TAnswer<bool> TBaseLumivexTree::FireInitChildren(PLumivexNode node, std::uint32_t& childCount) {
  // The first value says whether a handler answered. Without one it is false and childCount stays
  // as the caller passed it; the second value tells whether the row survived.
  if (!OnInitChildren) return {false, true};
  OnInitChildren(this, node, childCount);
  return {true, RowThere(node)};
}

TRowsThere TBaseLumivexTree::FireInitNode(PLumivexNode parent, PLumivexNode node, TLumivexNodeInitStates& initStates) {
  if (!OnInitNode) return {};
  OnInitNode(this, parent, node, initStates);
  // Both the new row and its parent must survive; a null parent counts as present.
  return {RowThere(node) && RowThere(parent)};
}

bool TBaseLumivexTree::FireKeyAction(std::uint16_t& charCode, TShiftState& shift) {
  // doDefault starts true, so the tree does its own key handling unless the handler clears it. The
  // handler may also rewrite charCode and shift.
  bool doDefault = true;
  if (OnKeyAction) OnKeyAction(this, charCode, shift, doDefault);
  return doDefault;
}

std::int32_t TBaseLumivexTree::FireMeasureItem(TCanvas* canvas, PLumivexNode node, std::int32_t nodeHeight) {
  // The height passed in is the default; the handler may replace it through the reference.
  if (OnMeasureItem) OnMeasureItem(this, canvas, node, nodeHeight);
  return nodeHeight;
}

void TBaseLumivexTree::FireMouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}

void TBaseLumivexTree::FireMouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}

TRowsThere TBaseLumivexTree::FireNodeClick(const THitInfo& hitInfo) {
  if (!OnNodeClick) return {};
  OnNodeClick(this, hitInfo);
  // A click on empty space has a null HitNode, which RowThere counts as present.
  return {RowThere(hitInfo.HitNode)};
}

TRowsThere TBaseLumivexTree::FireNodeDblClick(const THitInfo& hitInfo) {
  if (!OnNodeDblClick) return {};
  OnNodeDblClick(this, hitInfo);
  return {RowThere(hitInfo.HitNode)};
}

bool TBaseLumivexTree::FireNodeHeightDblClickResize(PLumivexNode node, TColumnIndex column, TShiftState shift, QPoint p) {
  bool allowed = true;
  if (OnNodeHeightDblClickResize) OnNodeHeightDblClickResize(this, node, column, shift, p, allowed);
  return allowed;
}

bool TBaseLumivexTree::FireNodeHeightTracking(PLumivexNode node, TColumnIndex column, TShiftState shift,
                                              QPoint& trackPoint, QPoint p) {
  bool allowed = true;
  if (OnNodeHeightTracking) OnNodeHeightTracking(this, node, column, shift, trackPoint, p, allowed);
  return allowed;
}

void TBaseLumivexTree::FireNodeMoved(PLumivexNode node) {
  if (OnNodeMoved) OnNodeMoved(this, node);
}

bool TBaseLumivexTree::FireNodeMoving(PLumivexNode node, PLumivexNode target) {
  bool allowed = true;
  if (OnNodeMoving) OnNodeMoving(this, node, target, allowed);
  return allowed;
}

void TBaseLumivexTree::FireRemoveFromSelection(PLumivexNode node) {
  // A tree being destroyed drops its selection silently: the owner behind the handler may be gone already.
  if (Destroying_) return;
  if (OnRemoveFromSelection) OnRemoveFromSelection(this, node);
}

void TBaseLumivexTree::FireScroll(std::int32_t deltaX, std::int32_t deltaY) {
  if (OnScroll) OnScroll(this, deltaX, deltaY);
}

void TBaseLumivexTree::FireStateChange(TLumivexTreeStates enter, TLumivexTreeStates leave) {
  if (OnStateChange) OnStateChange(this, enter, leave);
}

void TBaseLumivexTree::FireStartOperation(TVTOperationKind kind) {
  if (OnStartOperation) OnStartOperation(this, kind);
}

void TBaseLumivexTree::FireEndOperation(TVTOperationKind kind) {
  if (OnEndOperation) OnEndOperation(this, kind);
}

void TBaseLumivexTree::FireResetNode(PLumivexNode node) {
  if (OnResetNode) OnResetNode(this, node);
}

bool TBaseLumivexTree::FireGetCellIsEmpty(PLumivexNode node, TColumnIndex column) {
  bool isEmpty = true;
  if (OnGetCellIsEmpty) OnGetCellIsEmpty(this, node, column, isEmpty);
  return isEmpty;
}

void TBaseLumivexTree::FireAddToSelection(PLumivexNode node) {
  if (OnAddToSelection) OnAddToSelection(this, node);
}

QMenu* TBaseLumivexTree::FindNodePopupMenu(PLumivexNode node, TColumnIndex column, QPoint position) {
  QMenu* result = nullptr;
  // Without a handler no one can supply a menu, so nothing is asked.
  if (!OnGetPopupMenu) return nullptr;
  // The handler is asked about the node, then about each ancestor below the root, until it returns
  // a menu or clears askParent. askParent is not reset between asks, so one clear stops the walk.
  // Example: a row two levels below the root with no menu anywhere gives two calls, one for the
  // row and one for its parent. Every ancestor is asked with the clicked column.
  if (node && node != RootNode_) {
    bool askParent = true;
    do {
      OnGetPopupMenu(this, node, column, position, askParent, result);
      node = node->Parent;
    } while (node != RootNode_ && !result && askParent);
  } else {
    bool askParent = true;
    // For no row, or for the root, there is a single ask with a null node and NoColumn, whatever
    // column was passed.
    OnGetPopupMenu(this, nullptr, NoColumn, position, askParent, result);
  }
  return result;
}

void TBaseLumivexTree::ShowNodePopupMenu(PLumivexNode node, TColumnIndex column, QPoint position) {
  QMenu* menu = FindNodePopupMenu(node, column, position);
  if (!menu) return;
  ChangeStates({tsPopupMenuShown}, {});
  // The state keeps a context-menu event that arrives while this menu is open from opening a second
  // one; once the menu has closed it would swallow the next one (a keyboard menu, then a right-click).
  QObject::connect(
      menu, &QMenu::aboutToHide, this, [this] { ChangeStates({}, {tsPopupMenuShown}); }, Qt::SingleShotConnection);
  // popup returns at once while the menu stays open. The position is in viewport coordinates and
  // is mapped to the screen here.
  menu->popup(viewport()->mapToGlobal(position));
}

}  // namespace lumivex
