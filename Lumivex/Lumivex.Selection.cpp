// The selection array and the focused node in the form the node store needs: adding, removing, clearing,
// packing and ordering. Ranges, constraints, the rubber band and click selection build on these.
#include <algorithm>

#include "Lumivex/Lumivex.Core.h"

namespace lumivex {

namespace {
// Entries marked for removal hold the node's address plus 1 (node records are at least 8-byte aligned).
inline bool IsMarked(PLumivexNode p) { return (reinterpret_cast<std::uintptr_t>(p) & 1u) != 0; }
}  // namespace

bool TBaseLumivexTree::SetSelected(PLumivexNode node, bool value) {
  if (!node || node == RootNode_ || SelectionLocked_ || GetSelected(node) == value) return false;
  if (value) {
    if (!SelectionOptions().Contains(toMultiSelect)) ClearSelection();
    AddNodeToSelection(node);
  } else {
    RemoveFromSelection(node);
  }
  return true;
}

void TBaseLumivexTree::AddNodeToSelection(PLumivexNode node) {
  if (!node || node == RootNode_ || SelectionLocked_ || node->States.Contains(vsSelected)) return;
  SelectionCount_ = PackNodeArray(Selection_, SelectionCount_);
  auto end = Selection_.begin() + SelectionCount_;
  auto it = std::lower_bound(Selection_.begin(), end, node, std::less<PLumivexNode>());
  Selection_.insert(it, node);
  ++SelectionCount_;
  node->States.Include(vsSelected);
  if (!SelectionAnchor_) SelectionAnchor_ = node;
  FireAddToSelection(node);
  InvalidateNode(node);
  if (UpdateCount_ == 0) {
    if (ChangeDelay == 0 || TreeStates().Contains(tsSynchMode)) FireChange(node);
    else RecordPendingChange(false, node, crIgnore);
  } else {
    RecordPendingChange(false, node, crIgnore);
  }
}

void TBaseLumivexTree::RemoveFromSelection(PLumivexNode node) {
  if (!node || SelectionLocked_ || !node->States.Contains(vsSelected)) return;
  SelectionCount_ = PackNodeArray(Selection_, SelectionCount_);
  auto end = Selection_.begin() + SelectionCount_;
  auto it = std::lower_bound(Selection_.begin(), end, node, std::less<PLumivexNode>());
  if (it != end && *it == node) {
    Selection_.erase(it);
    --SelectionCount_;
  }
  node->States.Exclude(vsSelected);
  if (node == SelectionAnchor_) SelectionAnchor_ = nullptr;
  FireRemoveFromSelection(node);
  if (UpdateCount_ == 0) {
    InvalidateNode(node);
    if (ChangeDelay == 0 || TreeStates().Contains(tsSynchMode)) FireChange(node);
    else RecordPendingChange(false, node, crIgnore);
  } else {
    RecordPendingChange(false, node, crIgnore);
  }
}

void TBaseLumivexTree::ClearSelection() {
  if (SelectionLocked_ || SelectionCount_ == 0) return;
  SelectionCount_ = PackNodeArray(Selection_, SelectionCount_);
  for (std::int32_t i = 0; i < SelectionCount_; ++i) {
    Selection_[i]->States.Exclude(vsSelected);
    FireRemoveFromSelection(Selection_[i]);
  }
  Selection_.clear();
  SelectionCount_ = 0;
  ClearSelectionAnchor();
  Invalidate();
  if (UpdateCount_ == 0 && (ChangeDelay == 0 || TreeStates().Contains(tsSynchMode))) FireChange(nullptr);
  else RecordPendingChange(false, nullptr, crIgnore);
}

void TBaseLumivexTree::ClearSelectionAnchor() {
  SelectionAnchor_ = FocusedNode_;
  LastSelectionLevel_ = -1;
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
  if (!SelectionOptions().Contains(toAlwaysSelectNode) || SelectionCount_ > 0) return;
  PLumivexNode candidate = FocusedNode_ ? FocusedNode_ : FirstShownNode();
  if (candidate) SetSelected(candidate, true);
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
  if (!FireFocusChanging(FocusedNode_, FocusedNode_, FocusedColumn_, column)) return;
  FocusedColumn_ = column;
  FireFocusChanged(FocusedNode_, column);
}

}  // namespace lumivex
