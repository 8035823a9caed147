// Selection operations beyond the basics: batched insertion into the sorted selection array, lazy removal,
// node ranges, select-all, click selection, the keep-one-selected rule, the delayed change notification,
// focus moves and the rubber band.
//
// The selection array stays sorted by node address. A batch is validated (constraints), packed, sorted once
// and merged into the array, so that adding k nodes to n costs O(k log k + n); removals inside one operation,
// and those of rows removed inside an update bracket, only mark their entry (address + 1) and the array is packed
// once at the end.
#include <algorithm>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.FreedRows.h"
#include "Lumivex/Lumivex.Platform.h"

namespace lumivex {

namespace {
inline PLumivexNode Marked(PLumivexNode p) {
  return reinterpret_cast<PLumivexNode>(reinterpret_cast<std::uintptr_t>(p) | 1u);
}

// Rectangle edges in the exclusive-right form of RectLTRB, normalised.
struct Edges {
  int L, T, R, B;
};
Edges Normalised(const QRect& r) {
  Edges e{r.x(), r.y(), RightOf(r), BottomOf(r)};
  if (e.L > e.R) std::swap(e.L, e.R);
  if (e.T > e.B) std::swap(e.T, e.B);
  return e;
}
bool Overlaps(const Edges& e, int l, int t, int r, int b) { return e.R > l && e.L < r && e.B > t && e.T < b; }

// A removal handler that a range operation fires may start another range operation: the inner one collects its
// nodes in a cache of its own, and the outer one finds its cache as it left it.
class TNodeCacheScope {
 public:
  TNodeCacheScope(std::vector<PLumivexNode>& cache, std::uint32_t& count)
      : Cache_(cache), Count_(count), SavedCount_(count) {
    Saved_.swap(cache);
    count = 0;
  }
  ~TNodeCacheScope() {
    Cache_.swap(Saved_);
    Count_ = SavedCount_;
  }
  TNodeCacheScope(const TNodeCacheScope&) = delete;
  TNodeCacheScope& operator=(const TNodeCacheScope&) = delete;

 private:
  std::vector<PLumivexNode>& Cache_;
  std::uint32_t& Count_;
  std::vector<PLumivexNode> Saved_;
  std::uint32_t SavedCount_;
};
}  // namespace

// A batch whose add events InsertIntoSelection fires after the whole batch was merged into the selection. A node of
// the batch that a handler deselects (or frees) before its own turn was never announced: it leaves without a remove
// event and gets no add event, so that a program that counts the events finds what is selected.
class TPendingAdds {
 public:
  TPendingAdds(TBaseLumivexTree& tree, const std::vector<PLumivexNode>& inOrder)
      : Tree_(tree), Outer_(tree.PendingAdds_), InOrder_(inOrder) {
    tree.PendingAdds_ = this;
  }
  ~TPendingAdds() { Tree_.PendingAdds_ = Outer_; }
  TPendingAdds(const TPendingAdds&) = delete;
  TPendingAdds& operator=(const TPendingAdds&) = delete;

  // Fires the add events in the order of the batch.
  void Fire() {
    for (std::size_t i = 0; i < InOrder_.size(); ++i) {
      PLumivexNode n = InOrder_[i];
      Next_ = i + 1;
      // Until a node of the batch leaves the selection nobody has deselected or freed one: the flag still holds.
      if (Built_ ? !Take(n) : !n->States.Contains(vsSelected)) continue;
      Tree_.FireAddToSelection(n);
    }
  }
  // True when node waits for its add event in this batch or an outer one; it waits no longer.
  static bool Forget(TPendingAdds* batch, PLumivexNode node) {
    for (; batch; batch = batch->Outer_)
      if (batch->Take(node)) return true;
    return false;
  }

 private:
  bool Take(PLumivexNode node) {
    if (!Built_) {
      // The first removal while the batch fires: the nodes still waiting, sorted for lookups. Taken ones are marked.
      Waiting_.assign(InOrder_.begin() + static_cast<std::ptrdiff_t>(Next_), InOrder_.end());
      std::sort(Waiting_.begin(), Waiting_.end(), std::less<PLumivexNode>());
      Built_ = true;
    }
    const auto it = std::lower_bound(Waiting_.begin(), Waiting_.end(), node, std::less<PLumivexNode>());
    if (it == Waiting_.end() || *it != node) return false;
    *it = Marked(node);  // still sorts where the node did
    return true;
  }

  TBaseLumivexTree& Tree_;
  TPendingAdds* const Outer_;
  const std::vector<PLumivexNode>& InOrder_;
  std::size_t Next_ = 0;  // InOrder_[Next_..] wait for their turn
  bool Built_ = false;
  std::vector<PLumivexNode> Waiting_;
};

void TBaseLumivexTree::ReportRemovedFromSelection(PLumivexNode node) {
  if (PendingAdds_ && TPendingAdds::Forget(PendingAdds_, node)) return;
  FireRemoveFromSelection(node);
}

namespace {
// Visits the shown rows from first to last, both included. The handlers that a visit fires may free rows, the row
// visited and its ancestors among them: the walk goes on after the last row still there of those it visited, or
// else of the rows just before the range and before each ancestor of its first row (one of which no removal of
// those ancestors reaches), and ends when the range's end is gone.
// The row just before a freed row where it was (the root when none was), read from the links that the freed row's
// memory, kept while the watch is open, still holds; children come after their parent.
PLumivexNode RowBefore(const TFreedRowWatch& watch, PLumivexNode root, PLumivexNode gone) {
  for (PLumivexNode r = gone;;) {
    if (PLumivexNode p = r->PrevSibling) {
      if (watch.Gone(p)) {
        r = p;
        continue;
      }
      while (p->States.Contains(vsExpanded) && p->LastChild) p = p->LastChild;
      return p;
    }
    r = r->Parent;
    if (r == root || !watch.Gone(r)) return r;
  }
}

template <class Visit>
void WalkShownRows(TBaseLumivexTree* tree, const TFreedRowWatch& watch, PLumivexNode first, PLumivexNode last,
                   Visit visit) {
  PLumivexNode const root = tree->RootNode();
  // The rows to go on after, in the order of the walk; the root stands for the place before every row. Only read
  // once a handler freed something.
  std::vector<PLumivexNode> behind;
  // The ancestors of the first row lie before the range: a walk that goes on from a row before the range passes
  // over those still there instead of visiting them.
  std::vector<PLumivexNode> ancestors;
  const bool childrenAbove = tree->PaintOptions().Contains(toChildrenAbove);
  if (!childrenAbove) {
    // An ancestor comes before its subtree: the row before it lies before the range and outside the ancestor.
    for (PLumivexNode run = first->Parent; run != root; run = run->Parent) ancestors.push_back(run);
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
      PLumivexNode before = tree->PreviousShownNode(*it);
      behind.push_back(before ? before : root);
    }
  }
  PLumivexNode before = tree->PreviousShownNode(first);
  behind.push_back(before ? before : root);
  const std::size_t beforeRange = behind.size();  // behind[0, beforeRange) lie before the range
  bool resumedBefore = false;
  // After a handler freed rows: the row after the last one still there of those behind; false when the walk ends.
  auto resume = [&](PLumivexNode& n) {
    if (watch.Gone(last)) return false;
    while (!behind.empty() && behind.back() != root && watch.Gone(behind.back())) {
      // A row before the range that is gone gives its place to the row still there just before it, which lies
      // before the range as well (its siblings before it and their rows, or its parent).
      if (behind.size() <= beforeRange && !childrenAbove) behind.back() = RowBefore(watch, root, behind.back());
      else behind.pop_back();
    }
    if (behind.empty()) return false;
    resumedBefore = behind.size() <= beforeRange;
    n = behind.back() == root ? tree->FirstShownNode(nullptr, true, false) : tree->NextShownNode(behind.back());
    return true;
  };
  for (PLumivexNode n = first; n;) {
    // A step initialises the row it reaches, and OnInitNode may remove rows, that one among them.
    if (watch.Gone(n)) {
      if (!resume(n)) return;
      continue;
    }
    if (resumedBefore) {
      if (std::find(ancestors.begin(), ancestors.end(), n) != ancestors.end()) {
        n = tree->NextShownNode(n);
        continue;
      }
      resumedBefore = false;
    }
    const std::size_t mark = watch.Mark();
    visit(n);
    if (n == last) return;
    behind.push_back(n);
    if (watch.Mark() == mark) {
      PLumivexNode next = tree->NextShownNode(n);
      if (watch.Mark() == mark) {
        n = next;
        continue;
      }
    }
    if (!resume(n)) return;
  }
}
}  // namespace

// ---- batched insertion ------------------------------------------------------------------------------------

bool TBaseLumivexTree::InsertNodeIntoSelection(PLumivexNode node, bool force) {
  SingleNodeArray_.assign(1, node);
  return InsertIntoSelection(SingleNodeArray_, 1, force);
}

// The nodes are first checked, flagged and merged into the array, and only then is OnAddToSelection fired for
// each, in the order of the items. A handler may select, deselect or clear (and so reuse SingleNodeArray_ and
// NodeCache_, the arrays the batch came in): it meets a selection that is whole, and nothing of the batch is
// left to do when it returns. A node that a handler deselects or frees before its own turn is reported neither as
// added nor as removed (TPendingAdds).
bool TBaseLumivexTree::InsertIntoSelection(std::vector<PLumivexNode>& items, std::int32_t count, bool force) {
  count = std::min<std::int32_t>(count, static_cast<std::int32_t>(items.size()));
  if (count <= 0) return false;
  // A row that a handler removed while the operation ran is refused like one whose removal runs.
  if (force) {
    for (std::int32_t i = 0; i < count; ++i) {
      if (BeingRemoved(items[i]) || TFreedRowWatch::Gone(items[i])) items[i] = Marked(items[i]);
      else items[i]->States.Include(vsSelected);
    }
  } else {
    // The first row of the batch that is there sets the constraints' level and anchor.
    PLumivexNode first = items[0];
    if (TFreedRowWatch::Gone(first)) {
      const auto there = std::find_if(items.begin() + 1, items.begin() + count,
                                      [](PLumivexNode n) { return !TFreedRowWatch::Gone(n); });
      if (there == items.begin() + count) return false;
      first = *there;
    }
    const TVTSelectionOptions opts = SelectionOptions();
    const bool levelCheck = opts.Contains(toLevelSelectConstraint);
    if (levelCheck && LastSelectionLevel_ < 0) LastSelectionLevel_ = static_cast<std::int32_t>(NodeLevel(first));
    const bool siblingCheck = opts.Contains(toSiblingSelectConstraint);
    if (siblingCheck && !SelectionAnchor_) SelectionAnchor_ = first;
    for (std::int32_t i = 0; i < count; ++i) {
      PLumivexNode n = items[i];
      const bool refused = n->States.Contains(vsDisabled) || n->States.Contains(vsSelected) || BeingRemoved(n) ||
                           TFreedRowWatch::Gone(n) ||
                           (levelCheck && static_cast<std::int32_t>(NodeLevel(n)) != LastSelectionLevel_) ||
                           (siblingCheck && n->Parent != SelectionAnchor_->Parent);
      if (refused) items[i] = Marked(n);
      else n->States.Include(vsSelected);
    }
  }
  items.resize(static_cast<std::size_t>(count));
  count = PackNodeArray(items, count);
  if (count == 0) return false;
  if (count == 1) {
    PLumivexNode added = items[0];
    // One node below the last entry: merged in now, it would move every entry above it, and a program that
    // selects rows one by one out of address order would move the array again for each. It waits at the end
    // instead, and the next read of the array sorts all that waited in at once. Marked entries and waiting
    // ones never exist together: a lazy removal searches the array, which sorts the waiting ones in first.
    if (SelectionTail_ == 0) PackSelection();
    if (SelectionTail_ > 0 || (!Selection_.empty() && std::less<PLumivexNode>()(added, Selection_.back()))) {
      Selection_.push_back(added);
      ++SelectionTail_;
      ++SelectionCount_;
    } else {
      MergeIntoSelection(items, 1);
    }
    FireAddToSelection(added);
    return true;
  }
  std::vector<PLumivexNode> inOrder(items.begin(), items.begin() + count);  // the handlers' order
  std::sort(items.begin(), items.begin() + count, std::less<PLumivexNode>());
  MergeIntoSelection(items, count);
  TPendingAdds(*this, inOrder).Fire();
  return true;
}

void TBaseLumivexTree::MergeIntoSelection(const std::vector<PLumivexNode>& items, std::int32_t count) {
  PackSelection();
  // Merge from the back, in place. The new nodes fill the gap at the end from their largest down; an old block
  // moves up only where new nodes sort below it, so nodes added in address order, the usual one-by-one order,
  // move nothing. The vector's capacity grows geometrically, which keeps the lengthening cheap on average.
  const std::int32_t oldCount = SelectionCount_;
  Selection_.resize(static_cast<std::size_t>(oldCount) + static_cast<std::size_t>(count));
  std::int32_t i = count - 1, s = oldCount - 1;
  while (i >= 0) {
    if (s < 0) {
      std::copy(items.begin(), items.begin() + i + 1, Selection_.begin());
      break;
    }
    while (i >= 0 && std::less<PLumivexNode>()(Selection_[s], items[i])) {
      Selection_[s + i + 1] = items[i];
      --i;
    }
    if (i >= 0) {
      std::int32_t index;
      FindInSelection(items[i], index, 0, s);
      std::move_backward(Selection_.begin() + index, Selection_.begin() + s + 1, Selection_.begin() + s + i + 2);
      s = index - 1;
    }
  }
  SelectionCount_ = oldCount + count;
}

void TBaseLumivexTree::AddNodesToSelection(std::vector<PLumivexNode>& nodes, std::int32_t count, bool force) {
  if (SelectionLocked_) return;
  if (!InsertIntoSelection(nodes, count, force)) return;
  if (UpdateCount_ == 0) Invalidate();
  NotifyChange(nullptr);
}

bool TBaseLumivexTree::FindInSelection(PLumivexNode node, std::int32_t& index, std::int32_t lowBound,
                                       std::int32_t highBound) {
  SortSelectionTail();
  std::int32_t lo = lowBound >= 0 ? lowBound : 0;
  // Marked entries (not yet packed) lie among the others: the whole array is searched.
  std::int32_t hi = highBound >= 0 ? highBound : static_cast<std::int32_t>(Selection_.size()) - 1;
  hi = std::min(hi, static_cast<std::int32_t>(Selection_.size()) - 1);
  bool found = false;
  while (hi >= lo) {
    const std::int32_t mid = static_cast<std::int32_t>((static_cast<std::uint32_t>(lo) + static_cast<std::uint32_t>(hi)) / 2);
    if (std::less<PLumivexNode>()(Selection_[mid], node)) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (Selection_[mid] == node) {
        found = true;
        lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TBaseLumivexTree::MarkRemovedFromSelection(PLumivexNode node) {
  std::int32_t index;
  if (!node || !FindInSelection(node, index, -1, -1)) return;
  node->States.Exclude(vsSelected);
  Selection_[index] = Marked(node);
  --SelectionCount_;
  const std::size_t freedBefore = FreedRows_.size();
  ReportRemovedFromSelection(node);
  // A handler that freed the row leaves no pending change naming it (the operation's watch lists the row).
  const bool freed = FreedRows_.size() != freedBefore &&
                     std::find(FreedRows_.begin() + static_cast<std::ptrdiff_t>(freedBefore), FreedRows_.end(), node) !=
                         FreedRows_.end();
  RecordPendingChange(false, freed ? nullptr : node, crIgnore);
}

void TBaseLumivexTree::ClearSelectionArray() {
  // Marked entries hold no node: pack before walking. The array shrinks with the count, so that a handler
  // that reads the selection meanwhile finds the nodes still selected and nothing else.
  PackSelection();
  while (!Selection_.empty()) {
    // A handler may have selected a node meanwhile (it waits at the end), or deselected one: inside an update
    // bracket its entry is then only marked, and the node is deselected already.
    PackSelection();
    if (Selection_.empty()) break;
    PLumivexNode n = Selection_.back();
    Selection_.pop_back();
    SelectionCount_ = static_cast<std::int32_t>(Selection_.size());
    SelectionTail_ = std::min(SelectionTail_, SelectionCount_);
    n->States.Exclude(vsSelected);
    ReportRemovedFromSelection(n);
  }
  SelectionCount_ = 0;
  SelectionTail_ = 0;
  ClearSelectionAnchor();
  Selection_.clear();
  ChangeStates({}, {tsClearPending});
}

void TBaseLumivexTree::CacheNode(PLumivexNode node) {
  if (NodeCacheCount_ == NodeCache_.size()) {
    const std::size_t grown = NodeCache_.size() < 100 ? 100 : NodeCache_.size() + NodeCache_.size() / 10;
    NodeCache_.resize(grown);
  }
  NodeCache_[NodeCacheCount_++] = node;
}

void TBaseLumivexTree::ClearNodeCache() {
  NodeCache_.clear();
  NodeCacheCount_ = 0;
}

// ---- ranges ---------------------------------------------------------------------------------------------------

namespace {
bool IsShown(TBaseLumivexTree* tree, PLumivexNode n) {
  return n && n != tree->RootNode() && tree->FullyVisible(n) &&
         (tree->PaintOptions().Contains(toShowFilteredNodes) || !tree->IsEffectivelyFiltered(n));
}
}  // namespace

bool TBaseLumivexTree::ClipToShownRows(PLumivexNode& lo, PLumivexNode& hi) {
  // An end that is not shown (filtered, or below a collapsed parent) gives way to the nearest shown row inside.
  if (!IsShown(this, lo)) lo = NextShownNode(lo);
  if (!IsShown(this, hi)) hi = PreviousShownNode(hi);
  return lo && hi && (lo == hi || CompareNodePositions(lo, hi, true) < 0);
}

void TBaseLumivexTree::SelectNodeRange(PLumivexNode startNode, PLumivexNode endNode, bool addOnly) {
  if (SelectionLocked_) return;
  const TNodeCacheScope cacheScope(NodeCache_, NodeCacheCount_);
  ClearNodeCache();
  if (!IsShown(this, startNode)) {
    startNode = startNode ? PreviousShownNode(startNode) : nullptr;
    // Shown rows only: a filtered first row is passed over like the others.
    if (!startNode) startNode = FirstShownNode(nullptr, true, false);
  }
  if (!startNode || !endNode) return;
  const bool above = PaintOptions().Contains(toChildrenAbove);
  if (CompareNodePositions(startNode, endNode, above) > 0) std::swap(startNode, endNode);
  const bool any = ClipToShownRows(startNode, endNode);
  PLumivexNode anchor = SelectionAnchor_;
  const TFreedRowWatch watch(*this);
  if (!addOnly) ClearSelectionArray();
  // The removal handlers may have freed an end of the range: then there is no range left to select.
  if (any && !watch.Freed(startNode) && !watch.Freed(endNode)) {
    // Each step initialises the row it reaches, and OnInitNode may remove rows: a row that is gone is neither taken
    // nor stepped from. The walk steps again from the row it stands on, or else from the last row it took that is
    // still there, and ends when the range's first row (before any was taken) or its end is gone.
    PLumivexNode at = nullptr;  // the row the walk stands on, taken already; nil before the first
    for (;;) {
      PLumivexNode next = at ? NextShownNode(at) : startNode;
      if (watch.Gone(next)) {
        if (watch.Gone(endNode)) break;
        if (watch.Gone(at)) {
          while (NodeCacheCount_ > 0 && watch.Gone(NodeCache_[NodeCacheCount_ - 1])) --NodeCacheCount_;
          at = NodeCacheCount_ > 0 ? NodeCache_[NodeCacheCount_ - 1] : nullptr;
          if (!at && watch.Gone(startNode)) break;
        }
        continue;
      }
      if (!next) break;
      at = next;
      CacheNode(at);
      if (at == endNode || watch.Gone(endNode)) break;
    }
    // Rows taken before a later step's handlers removed them.
    NodeCacheCount_ = watch.Purge(NodeCache_, NodeCacheCount_);
    AddNodesToSelection(NodeCache_, static_cast<std::int32_t>(NodeCacheCount_), false);
    ClearNodeCache();
  }
  std::int32_t index;
  if (anchor && !watch.Freed(anchor) && FindInSelection(anchor, index, -1, -1)) SelectionAnchor_ = anchor;
}

void TBaseLumivexTree::ToggleNodeRange(PLumivexNode startNode, PLumivexNode endNode) {
  if (SelectionLocked_) return;
  if (!startNode) {
    startNode = RootNode_->FirstChild;
    if (startNode && !IsShown(this, startNode)) startNode = FirstShownNode(nullptr, true, false);
  } else if (!IsShown(this, startNode)) {
    startNode = PreviousShownNode(startNode);
  }
  if (!startNode || !endNode || startNode == endNode) return;
  // A removal handler may start another range operation: the cache is saved before anything empties it.
  const TNodeCacheScope cacheScope(NodeCache_, NodeCacheCount_);
  ClearNodeCache();
  const bool above = PaintOptions().Contains(toChildrenAbove);
  PLumivexNode first = startNode, last = endNode;
  if (CompareNodePositions(first, last, above) > 0) std::swap(first, last);
  if (!ClipToShownRows(first, last)) return;
  PLumivexNode anchor = SelectionAnchor_;
  const bool toggleFirst = !anchor || CompareNodePositions(first, anchor, above) < 0;
  const bool toggleLast = !anchor || CompareNodePositions(last, anchor, above) > 0;
  const TFreedRowWatch watch(*this);
  WalkShownRows(this, watch, first, last, [&](PLumivexNode n) {
    if (n == first ? !toggleFirst && !(n == last && toggleLast) : n == last && !toggleLast) return;
    if (n->States.Contains(vsSelected)) MarkRemovedFromSelection(n);
    else CacheNode(n);
  });
  PackSelection();
  if (anchor && !watch.Freed(anchor) && !anchor->States.Contains(vsSelected)) CacheNode(anchor);
  NodeCacheCount_ = watch.Purge(NodeCache_, NodeCacheCount_);
  if (NodeCacheCount_ > 0) AddNodesToSelection(NodeCache_, static_cast<std::int32_t>(NodeCacheCount_), false);
  else if (UpdateCount_ == 0) Invalidate();
  ClearNodeCache();
}

void TBaseLumivexTree::UnselectNodeRange(PLumivexNode startNode, PLumivexNode endNode) {
  if (SelectionLocked_ || !startNode || !endNode) return;
  const bool above = PaintOptions().Contains(toChildrenAbove);
  if (CompareNodePositions(startNode, endNode, above) > 0) std::swap(startNode, endNode);
  if (ClipToShownRows(startNode, endNode)) {
    const TFreedRowWatch watch(*this);
    WalkShownRows(this, watch, startNode, endNode, [this](PLumivexNode n) { MarkRemovedFromSelection(n); });
  }
  PackSelection();
  if (UpdateCount_ == 0) Invalidate();
}

void TBaseLumivexTree::SelectAll(bool visibleOnly) {
  if (SelectionLocked_ || !SelectionOptions().Contains(toMultiSelect)) return;
  const TNodeCacheScope cacheScope(NodeCache_, NodeCacheCount_);
  ClearNodeCache();
  // Each step initialises the row it reaches, and OnInitNode may remove rows, that row and the one the walk stands
  // on among them. A row that is gone is neither taken nor stepped from: the walk steps again from the row it stands
  // on, or else from the last row it took that is still there (the rows between are selected ones), or else from
  // the first row.
  const TFreedRowWatch watch(*this);
  PLumivexNode at = nullptr;  // the row the walk stands on, looked at already; nil before the first
  for (;;) {
    const std::size_t mark = watch.Mark();
    // Shown rows only: a filtered first row is passed over like the others.
    PLumivexNode next = visibleOnly ? (at ? NextShownNode(at) : FirstShownNode(nullptr, true, false))
                                    : (at ? NextNodeInOrder(at) : FirstNode());
    if (watch.Mark() != mark && watch.Gone(next)) {
      if (watch.Gone(at)) {
        while (NodeCacheCount_ > 0 && watch.Gone(NodeCache_[NodeCacheCount_ - 1])) --NodeCacheCount_;
        at = NodeCacheCount_ > 0 ? NodeCache_[NodeCacheCount_ - 1] : nullptr;
      }
      continue;
    }
    if (!next) break;
    at = next;
    if (!at->States.Contains(vsSelected)) CacheNode(at);
  }
  // Rows taken before a later step's handlers removed them.
  NodeCacheCount_ = watch.Purge(NodeCache_, NodeCacheCount_);
  if (NodeCacheCount_ > 0) AddNodesToSelection(NodeCache_, static_cast<std::int32_t>(NodeCacheCount_), false);
  ClearNodeCache();
  Invalidate();
}

void TBaseLumivexTree::ApplyClickSelection(PLumivexNode oldFocused, PLumivexNode node, TShiftState shift,
                                           bool dragPossible) {
  (void)oldFocused;
  const bool ctrl = shift.testFlag(Qt::ControlModifier), sh = shift.testFlag(Qt::ShiftModifier);
  if (ctrl && sh) {
    SelectNodeRange(SelectionAnchor_, node, true);
    Invalidate();
  } else if (ctrl) {
    if (!SelectionOptions().Contains(toSiblingSelectConstraint)) SelectionAnchor_ = node;
    if (dragPossible) {
      ChangeStates({tsToggleFocusedSelection}, {});
    } else if (node->States.Contains(vsSelected)) {
      RemoveFromSelection(node);
    } else {
      AddNodeToSelection(node);
    }
    Invalidate();
  } else if (sh) {
    if (!SelectionAnchor_) SelectionAnchor_ = RootNode_->FirstChild;
    if (SelectionAnchor_) SelectNodeRange(SelectionAnchor_, node, false);
    Invalidate();
  } else {
    const TFreedRowWatch watch(*this);
    if (!node->States.Contains(vsSelected)) {
      AddNodeToSelection(node);
      if (watch.Freed(node)) return;  // an add handler freed the row
      InvalidateNode(node);
    }
    SelectionAnchor_ = node;
  }
}

// ---- keeping a node selected, change notification --------------------------------------------------------------

void TBaseLumivexTree::PickNextSelectionCandidate(PLumivexNode node) {
  if (!SelectionOptions().Contains(toAlwaysSelectNode) || !node || node == RootNode_) return;
  PLumivexNode candidate = NextShownSibling(node);
  if (!candidate) candidate = PreviousShownSibling(node);
  if (!candidate && node->Parent != RootNode_) candidate = node->Parent;
  if (!candidate) candidate = FirstChildNode(node);
  NextSelectionCandidate_ = candidate;
}

void TBaseLumivexTree::KeepSelectionAfterCollapse() {
  PLumivexNode first = FirstSelectedNode();
  if (first && !FullyVisible(first)) {
    PLumivexNode ancestor = first->Parent;
    while (ancestor != RootNode_ && !FullyVisible(ancestor)) ancestor = ancestor->Parent;
    if (ancestor != RootNode_) {
      SetSelected(ancestor, true);
      if (first->States.Contains(vsSelected)) RemoveFromSelection(first);
    }
  }
  if (SelectionCount_ == 0) EnsureSelectedNode();
}

void TBaseLumivexTree::NotifyChange(PLumivexNode node) {
  RecordPendingChange(false, node, crIgnore);
  if (UpdateCount_ > 0) return;
  if (ChangeDelay > 0 && !TreeStates().Contains(tsSynchMode)) SetTreeTimer(this, ChangeTimer, ChangeDelay);
  else FireChange(node);
}

// ---- focus ----------------------------------------------------------------------------------------------------

void TBaseLumivexTree::FocusNodeInternal(PLumivexNode node, bool ask) {
  if (node == RootNode_) node = nullptr;
  // A row whose removal runs cannot take the focus: it would keep it once it is freed. Nor can a row that a handler
  // removed while the operation that asks for it ran (a walk that arrived at it, say).
  if (node && (BeingRemoved(node) || TFreedRowWatch::Gone(node))) return;
  // The focus-changing handler and those of the collapse and expansion below may remove rows, the node among them;
  // what they changed is read again after each.
  const TFreedRowWatch watch(*this);
  auto lost = [&]() { return node && (watch.Gone(node) || BeingRemoved(node)); };
  if (node != FocusedNode_ && (!ask || FireFocusChanging(FocusedNode_, node, FocusedColumn_, FocusedColumn_).Value)) {
    if (lost()) return;
    if (FocusedNode_) {
      if (AutoOptions().Contains(toAutoExpand) && node && node->Parent == FocusedNode_->Parent &&
          FocusedNode_->States.Contains(vsExpanded))
        ToggleExpansion(FocusedNode_);
      else
        InvalidateNode(FocusedNode_);
      if (lost()) return;
    }
    FocusedNode_ = node;
  }
  if (FocusedNode_) {
    TLumivexTreeColumns* columns = Header_->Columns();
    if (columns->Count() > 0 && !columns->IsValidColumn(FocusedColumn_)) FocusedColumn_ = Header_->MainColumn();
    if (AutoOptions().Contains(toAutoExpand) && !FocusedNode_->States.Contains(vsExpanded)) ToggleExpansion(FocusedNode_);
  }
  if (FocusedNode_) {
    InvalidateNode(FocusedNode_);
    if (UpdateCount_ == 0) {
      const TLumivexTreeStates s = TreeStates();
      const bool buttonHeld = s.Contains(tsLeftButtonDown) || s.Contains(tsMiddleButtonDown) || s.Contains(tsRightButtonDown);
      ScrollIntoView(FocusedNode_, SelectionOptions().Contains(toCenterScrollIntoView) && !buttonHeld,
                     !SelectionOptions().Contains(toFullRowSelect));
    }
  }
  if (SelectionCount_ == 0) ClearSelectionAnchor();
}

void TBaseLumivexTree::SetFocusedNodeAndColumn(PLumivexNode node, TColumnIndex column) {
  if (!Header_->Columns()->IsValidColumn(column)) column = FocusedColumn_;
  if (node == RootNode_) node = nullptr;
  const TColumnIndex oldColumn = FocusedColumn_;
  const bool changed = node != FocusedNode_ || column != FocusedColumn_;
  FocusedColumn_ = column;
  FocusNodeInternal(node, true);
  if (FocusedNode_ == node) {
    if (changed) FireFocusChanged(FocusedNode_, FocusedColumn_);
  } else {
    FocusedColumn_ = oldColumn;
  }
}

void TBaseLumivexTree::EnsureFocusedNode() {
  if (!FocusedNode_) SetFocusedNode(FirstShownNode(nullptr, true, false));
}

// ---- rubber band --------------------------------------------------------------------------------------------------

void TBaseLumivexTree::StartDrawSelection(QPoint clientPoint, TShiftState shift) {
  DrawSelShiftState_ = shift & (Qt::ShiftModifier | Qt::ControlModifier);
  const int x = clientPoint.x() + EffectiveHorzOffset();
  const int y = clientPoint.y() - HeaderHeightShown() - VertOffset_;
  NewSelRect_ = RectLTRB(x, y, x, y);
  LastSelRect_ = RectLTRB(0, 0, 0, 0);
}

bool TBaseLumivexTree::UpdateSelectionRect(std::int32_t x, std::int32_t y) {
  y -= HeaderHeightShown();
  if (TreeStates().Contains(tsDrawSelecting)) LastSelRect_ = NewSelRect_;
  const QRect old = NewSelRect_;
  const std::int64_t maxRight = std::max<std::int64_t>(ClientWidth(), HorzRange_);
  const std::int64_t maxBottom = std::max<std::int64_t>(ClientHeight(), VertRange_);
  const int right = static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(x) + EffectiveHorzOffset(), 0, maxRight));
  const int bottom = static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(y) - VertOffset_, 0, maxBottom));
  NewSelRect_ = RectLTRB(NewSelRect_.x(), NewSelRect_.y(), right, bottom);
  (void)old;
  return NewSelRect_ != LastSelRect_;
}

bool TBaseLumivexTree::UpdateDrawSelection(std::int32_t, std::int32_t) {
  if (RootNode_->TotalCount <= 1 || !TreeStates().Contains(tsDrawSelecting)) return false;
  const Edges oldE = Normalised(LastSelRect_), newE = Normalised(NewSelRect_);
  // A removal handler may start another range operation: the cache is saved before anything empties it.
  const TNodeCacheScope cacheScope(NodeCache_, NodeCacheCount_);
  ClearNodeCache();
  const TFreedRowWatch watch(*this);
  TLumivexTreeColumns* columns = Header_->Columns();
  const TColumnIndex mainColumn = Header_->MainColumn();
  std::int32_t colLeft = 0, colRight = ClientWidth();
  TAlignment alignment = Alignment_;
  // The text's span is placed as the rows paint it: mirrored in its cell for every right-to-left mode of the main
  // column, and the columns shifted right as a whole when the tree itself is right to left.
  bool mirrored = BiDiMode_ != bdLeftToRight;
  if (columns->IsValidColumn(mainColumn)) {
    const TLumivexTreeColumn* c = columns->ColumnAt(mainColumn);
    colLeft = c->Left();
    colRight = colLeft + c->Width();
    alignment = c->Alignment();
    mirrored = c->BiDiMode() != bdLeftToRight;
  }
  const std::int32_t shift = UseRightToLeftAlignment() && columns->Count() > 0 ? RightToLeftShift(true) : 0;
  const std::int32_t rowWidth = columns->Count() > 0 ? columns->TotalWidth()
                                                     : std::max<std::int32_t>(ClientWidth(), static_cast<std::int32_t>(HorzRange_));
  const bool wholeRow = SelectionOptions().Contains(toSimpleDrawSelection) || SelectionOptions().Contains(toFullRowSelect);
  const int top = std::max(0, std::min(oldE.T, newE.T));
  const int bottom = std::max(oldE.B, newE.B);
  const bool toggle = DrawSelShiftState_.testFlag(Qt::ControlModifier);
  bool changed = false;
  std::uint32_t nodeTop = 0;
  PLumivexNode node = NodeAtOffset(static_cast<std::uint32_t>(top), nodeTop);
  // The rows visited that are still there, in order: a handler that frees rows leaves the walk to go on after the
  // last of them, at its place now.
  std::vector<PLumivexNode> visited;
  while (node && node != RootNode_ && static_cast<std::int64_t>(nodeTop) < bottom) {
    const int rowTop = static_cast<int>(nodeTop);
    const int rowBottom = rowTop + static_cast<int>(EffectiveNodeHeight(node));
    int l = 0, r = rowWidth;
    if (!wholeRow) {
      std::int32_t offset = Margin_;
      if (!PaintOptions().Contains(toFixedIndent))
        offset += static_cast<std::int32_t>(Indent_) *
                  static_cast<std::int32_t>(NodeLevel(node) + (PaintOptions().Contains(toShowRoot) ? 1 : 0));
      else
        offset += static_cast<std::int32_t>(Indent_);
      if (MiscOptions().Contains(toCheckSupport) && HasCheckImages() && node->CheckType != ctNone)
        offset += CheckImageSize().width() + 2;
      if (StateImages_) {
        TVTImageSlot slot;
        ResolveImage(node, mainColumn, ikState, slot, StateImages_);
        if (slot.Index >= 0) offset += ImageListSize(slot.Images).width() + 2;
      }
      if (Images_) {
        TVTImageSlot slot;
        ResolveImage(node, mainColumn, ikNormal, slot, Images_);
        if (slot.Index >= 0) offset += ImageListSize(slot.Images).width() + 2;
      }
      const std::int32_t w = CellContentWidth(node, mainColumn, nullptr);
      switch (alignment) {
        case taRightJustify: r = colRight; l = r - w; break;
        case taCenter: l = colLeft + offset + (colRight - colLeft - offset - w) / 2; r = l + w; break;
        default: l = colLeft + offset; r = l + w; break;
      }
      if (mirrored) {
        const int ml = colLeft + (colRight - r), mr = colLeft + (colRight - l);
        l = ml;
        r = mr;
      }
    }
    l += shift;
    r += shift;
    const bool inOld = Overlaps(oldE, l, rowTop, r, rowBottom);
    const bool inNew = Overlaps(newE, l, rowTop, r, rowBottom);
    const std::size_t mark = watch.Mark();
    if (inOld != inNew) {
      if (toggle) {
        if (node->States.Contains(vsSelected)) MarkRemovedFromSelection(node);
        else CacheNode(node);
      } else if (inNew) {
        CacheNode(node);
      } else {
        MarkRemovedFromSelection(node);
      }
      changed = true;
    }
    if (watch.Mark() != mark) {
      // A removal handler freed rows, this one or others before it among them: the rows below moved up.
      if (!watch.Gone(node)) visited.push_back(node);
      while (!visited.empty() && watch.Gone(visited.back())) visited.pop_back();
      if (visited.empty()) {
        node = NodeAtOffset(static_cast<std::uint32_t>(top), nodeTop);
      } else {
        PLumivexNode last = visited.back();
        nodeTop = NodeTopOffset(last) + EffectiveNodeHeight(last);
        node = NextShownNode(last);
      }
      continue;
    }
    nodeTop += EffectiveNodeHeight(node);
    visited.push_back(node);
    node = NextShownNode(node);
  }
  if (changed) {
    PackSelection();
    NodeCacheCount_ = watch.Purge(NodeCache_, NodeCacheCount_);
    if (NodeCacheCount_ > 0) InsertIntoSelection(NodeCache_, static_cast<std::int32_t>(NodeCacheCount_), false);
    ClearNodeCache();
    NotifyChange(nullptr);
  }
  return changed;
}

}  // namespace lumivex
