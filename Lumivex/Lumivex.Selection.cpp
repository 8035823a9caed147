// The selection array and the focused node in the form the node store needs: adding, removing, clearing,
// packing and ordering. Ranges, constraints, the rubber band and click selection build on these.
#include <algorithm>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.FreedRows.h"

namespace lumivex {

namespace {
// Entries marked for removal hold the node's address plus 1 (node records are at least 8-byte aligned). A marked
// entry still sorts where its node did, so the array stays searchable until it is packed.
inline bool IsMarked(PLumivexNode p) { return (reinterpret_cast<std::uintptr_t>(p) & 1u) != 0; }
inline PLumivexNode Marked(PLumivexNode p) {
  return reinterpret_cast<PLumivexNode>(reinterpret_cast<std::uintptr_t>(p) | 1u);
}
}  // namespace

bool TBaseLumivexTree::SetSelected(PLumivexNode node, bool value) {
  if (!node || node == RootNode_ || SelectionLocked_ || GetSelected(node) == value) return false;
  if (value && BeingRemoved(node)) return false;  // a handler of the row's removal: it goes, and stays unselected
  // A row freed while the operation runs (its memory waits for the operation's end) is refused before it can become
  // the anchor: the selection would refuse it below, and the anchor would go on naming it.
  if (value && TFreedRowWatch::Gone(node)) return false;
  // The handlers fired below may free the row: it is not touched again then.
  const TFreedRowWatch watch(*this);
  if (value) {
    if (SelectionCount_ == 0) SelectionAnchor_ = node;
    else if (!SelectionOptions().Contains(toMultiSelect)) ClearSelection();
    if (watch.Freed(node)) return false;
    AddNodeToSelection(node);
    EnsureFocusedColumnShown();
    if (watch.Freed(node)) return false;
    if (!SelectionAnchor_) SelectionAnchor_ = node;
  } else {
    RemoveFromSelection(node);
    if (SelectionCount_ == 0) ClearSelectionAnchor();
    if (watch.Freed(node)) return true;  // it left the selection, and the tree
  }
  // A disabled node or one the level and sibling constraints refuse stays as it was.
  if (GetSelected(node) != value) return false;
  if (!FullyVisible(node)) return false;
  if (IsEffectivelyFiltered(node)) return true;  // no row to repaint
  InvalidateNode(node);
  return true;
}

void TBaseLumivexTree::EnsureFocusedColumnShown() {
  TLumivexTreeColumns* columns = Header_->Columns();
  if (columns->Count() == 0) return;
  auto shown = [columns](TColumnIndex c) {
    return columns->IsValidColumn(c) && columns->ColumnAt(c)->Options().Contains(coVisible);
  };
  if (shown(FocusedColumn_)) return;
  const TColumnIndex main = Header_->MainColumn();
  if (shown(main) && columns->ColumnAt(main)->Options().Contains(coAllowFocus)) {
    FocusedColumn_ = main;
  } else {
    const TColumnIndex first = columns->FirstVisibleColumn(true);
    if (first >= 0) FocusedColumn_ = first;
  }
}

void TBaseLumivexTree::AddNodeToSelection(PLumivexNode node) {
  if (!node || node == RootNode_ || SelectionLocked_) return;
  const TFreedRowWatch watch(*this);
  // The one way in: disabled and already selected nodes and the level and sibling constraints are checked there.
  if (!InsertNodeIntoSelection(node, false)) return;
  // An add handler that freed the row leaves nothing here naming it.
  if (watch.Freed(node)) {
    NotifyChange(nullptr);
    return;
  }
  if (UpdateCount_ == 0) InvalidateNode(node);
  // Measuring the row to repaint it may initialise it, and OnInitNode may remove it.
  NotifyChange(watch.Gone(node) ? nullptr : node);
}

void TBaseLumivexTree::RemoveFromSelection(PLumivexNode node) {
  if (!node || !node->States.Contains(vsSelected)) return;
  if (SelectionLocked_ && node != DeselectingFreedNode_) return;
  const TFreedRowWatch watch(*this);
  node->States.Exclude(vsSelected);
  std::int32_t index;
  if (FindInSelection(node, index, -1, -1)) {
    // Inside an update bracket rows go by the thousand (a subtree, the selected rows, the whole tree): the entry
    // is only marked and the array packed once when the removal or the bracket ends. Otherwise the entries
    // after it move down one place.
    if (UpdateCount_ > 0) Selection_[index] = Marked(node);
    else Selection_.erase(Selection_.begin() + index);
    --SelectionCount_;
  }
  if (SelectionCount_ == 0) ClearSelectionAnchor();
  if (SelectionCount_ <= 1) PickNextSelectionCandidate(node);
  ReportRemovedFromSelection(node);
  // A remove handler that freed the row leaves nothing here naming it.
  if (watch.Freed(node)) {
    NotifyChange(nullptr);
    return;
  }
  // A row that RemoveNode is freeing is not repainted here: RemoveNode repaints from its parent down, this row
  // and the rows that move up included. Measuring the row's top would walk all the rows above it, for every row
  // a program removes. With children above, the parent's row may lie below the view while this row is in it,
  // and then the parent's area is not repainted: the row still is.
  const bool repaintedByRemoval = node == DeselectingFreedNode_ && !PaintOptions().Contains(toChildrenAbove);
  if (UpdateCount_ == 0 && !repaintedByRemoval) InvalidateNode(node);
  NotifyChange(watch.Gone(node) ? nullptr : node);
}

void TBaseLumivexTree::ClearSelection() {
  if (SelectionLocked_ || SelectionCount_ <= 0 || Destroying_) return;
  if (UpdateCount_ == 0 && HandleAllocated() && VisibleCount_ > 0) Invalidate();
  ClearSelectionArray();  // last entry first
  NotifyChange(nullptr);
}

void TBaseLumivexTree::ClearSelectionAnchor() {
  SelectionAnchor_ = FocusedNode_;
  LastSelectionLevel_ = -1;
}

void TBaseLumivexTree::SortSelectionTail() {
  if (SelectionTail_ == 0) return;
  const auto tail = Selection_.end() - SelectionTail_;
  std::sort(tail, Selection_.end(), std::less<PLumivexNode>());
  std::inplace_merge(Selection_.begin(), tail, Selection_.end(), std::less<PLumivexNode>());
  SelectionTail_ = 0;
}

void TBaseLumivexTree::PackSelection() {
  SortSelectionTail();
  // Each marked entry was taken off SelectionCount_ when it was marked.
  if (Selection_.size() == static_cast<std::size_t>(SelectionCount_)) return;
  SelectionCount_ = PackNodeArray(Selection_, static_cast<std::int32_t>(Selection_.size()));
}

std::int32_t TBaseLumivexTree::PackNodeArray(std::vector<PLumivexNode>& array, std::int32_t count) {
  count = std::min<std::int32_t>(count, static_cast<std::int32_t>(array.size()));
  std::int32_t out = 0;
  for (std::int32_t i = 0; i < count; ++i)
    if (!IsMarked(array[i])) array[out++] = array[i];
  array.resize(static_cast<std::size_t>(out));
  return out;
}

std::vector<PLumivexNode> TBaseLumivexTree::SelectionInTreeOrder(bool topLevelOnly) {
  std::vector<PLumivexNode> result;
  for (PLumivexNode n = FirstNodeUninitialised(false); n;) {
    if (n->States.Contains(vsSelected)) {
      result.push_back(n);
      if (topLevelOnly) {
        // Selected descendants of a selected node go with it.
        PLumivexNode next = nullptr;
        for (PLumivexNode run = n; run != RootNode_ && !next; run = run->Parent) next = run->NextSibling;
        n = next;
        continue;
      }
    }
    n = NextNodeUninitialised(n, false);
  }
  return result;
}

void TBaseLumivexTree::EnsureSelectedNode() {
  if (!SelectionOptions().Contains(toAlwaysSelectNode) || SelectionCount_ > 0 || SelectionLocked_ || Destroying_) return;
  // A candidate freed while the operation runs is passed over like none.
  if (NextSelectionCandidate_ && !TFreedRowWatch::Gone(NextSelectionCandidate_)) {
    SetSelected(NextSelectionCandidate_, true);
  } else if (hasFocus()) {
    // Only a control the user works with picks a node by itself.
    if (PLumivexNode first = FirstShownNode(nullptr, true, false)) SetSelected(first, true);
  }
}

void TBaseLumivexTree::SetFocusedNode(PLumivexNode node) {
  if (node == RootNode_) node = nullptr;
  // FocusNodeInternal (Lumivex.SelectionOps.cpp) asks, repaints, expands and scrolls the node into view.
  const bool changed = node != FocusedNode_;
  FocusNodeInternal(node, true);
  if (changed && node && FocusedNode_ == node) FireFocusChanged(FocusedNode_, FocusedColumn_);
}

void TBaseLumivexTree::SetFocusedColumn(TColumnIndex column) {
  if (column == FocusedColumn_) return;
  // A handler that removes the focused row leaves the column to change for no row (FocusedNode_ is read again).
  if (!FireFocusChanging(FocusedNode_, FocusedNode_, FocusedColumn_, column).Value) return;
  TLumivexTreeColumns* columns = Header_->Columns();
  if (columns->IsValidColumn(FocusedColumn_)) InvalidateColumn(FocusedColumn_);
  if (columns->IsValidColumn(column)) InvalidateColumn(column);
  FocusedColumn_ = column;
  if (FocusedNode_ && ScrollIntoView(FocusedNode_, SelectionOptions().Contains(toCenterScrollIntoView), true)) {
    InvalidateNode(FocusedNode_);
    if (DropTargetNode_) InvalidateNode(DropTargetNode_);
  }
  FireFocusChanged(FocusedNode_, FocusedColumn_);
}

}  // namespace lumivex
