// Expanding and collapsing nodes (with the paced scroll animation), full expand/collapse, stable sorting of
// sibling lists and long-operation bookkeeping.
#include "Lumivex/Lumivex.Core.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>

#include "Lumivex/Lumivex.FreedRows.h"
#include "Lumivex/Lumivex.Platform.h"

namespace lumivex {

void TBaseLumivexTree::ToggleExpansion(PLumivexNode node) {
  if (!node || node == RootNode_) return;
  if (node->States.Contains(vsDeleting) || node->States.Contains(vsToggling)) return;
  bool wasToggling = TreeStates().Contains(tsToggling);
  // Freeing the children on collapse fires the handlers of their removal, which may remove the node itself.
  const TFreedRowWatch watch(*this);
  ChangeStates({tsToggling}, {});
  node->States.Include(vsToggling);
  struct Finally {
    TBaseLumivexTree* t;
    PLumivexNode n;
    bool was;
    ~Finally() {
      if (!TFreedRowWatch::Gone(n)) n->States.Exclude(vsToggling);
      if (!was) t->ChangeStates({}, {tsToggling});
    }
  } finally{this, node, wasToggling};

  bool allowed = false;
  bool expanded = false;
  std::int64_t heightDelta = 0;
  if (node->States.Contains(vsExpanded)) {
    // Each handler below may remove the node: nothing goes on with it then.
    const bool collapse = FireCollapsing(node);
    if (watch.Gone(node) || !collapse || !node->States.Contains(vsExpanded)) return;
    // Halted only now: a refused toggle leaves the cache as it was.
    HaltValidation();  // the worker must not walk the node while its state and the totals change
    allowed = true;
    heightDelta = static_cast<std::int64_t>(EffectiveNodeHeight(node)) - node->TotalHeight;
    if (UpdateCount_ == 0 && AnimationOptions().Contains(toAnimatedToggle) && !TreeStates().Contains(tsCollapsing))
      ToggleAnimation(node, false, static_cast<std::uint32_t>(-heightDelta));
    std::uint32_t own = IsEffectivelyFiltered(node) ? 0 : node->NodeHeight;
    if (FullyVisible(node)) VisibleCount_ -= CountVisibleDescendants(node);
    PropagateTotalHeight(node, own, false);
    node->States.Exclude(vsExpanded);
    FireCollapsed(node);
    if (watch.Gone(node)) return;
    if (AutoOptions().Contains(toAutoFreeOnCollapse) && node->FirstChild) {
      RemoveChildNodes(node, false);
      if (watch.Gone(node)) return;
      node->States.Include(vsHasChildren);
    }
    if (SelectionOptions().Contains(toAlwaysSelectNode)) KeepSelectionAfterCollapse();  // Lumivex.SelectionOps.cpp
  } else {
    const bool expand = FireExpanding(node);
    if (watch.Gone(node) || !expand || node->States.Contains(vsExpanded)) return;
    HaltValidation();
    allowed = true;
    if (!node->States.Contains(vsInitialized)) InitialiseNode(node);
    if (!watch.Gone(node) && node->States.Contains(vsHasChildren) && !node->FirstChild) InitialiseChildren(node);
    if (watch.Gone(node)) return;
    if (node->FirstChild && !node->States.Contains(vsExpanded)) {
      expanded = true;
      for (PLumivexNode c = node->FirstChild; c; c = c->NextSibling) {
        if (!c->States.Contains(vsVisible)) continue;
        if (MiscOptions().Contains(toVariableNodeHeight)) EffectiveNodeHeight(c);
        heightDelta += c->TotalHeight;
      }
      if (UpdateCount_ == 0 && AnimationOptions().Contains(toAnimatedToggle) && !TreeStates().Contains(tsExpanding) &&
          !TreeStates().Contains(tsPainting))
        ToggleAnimation(node, true, static_cast<std::uint32_t>(heightDelta));
      if (AutoSortActive())
        SortSiblingList(node, Header_->SortColumn(), Header_->SortDirection(), false);
      // Creating the children and sorting them schedule validation outside an update bracket: the worker must
      // be off the tree again before the expansion changes what it walks.
      StopValidationForChange();
      node->States.Include(vsExpanded);
      PropagateTotalHeight(node, heightDelta, true);
      if (FullyVisible(node)) VisibleCount_ += CountVisibleDescendants(node);
      FireExpanded(node);
    }
  }
  if (!allowed || watch.Gone(node)) return;
  InvalidatePositionCache(node);
  if (UpdateCount_ > 0) {
    UpdateRanges();
    return;
  }
  ScheduleValidation();
  if (!node->FirstChild) {
    InvalidateNode(node);
    return;
  }
  UpdateScrollBars(true);
  TLumivexTreeStates states = TreeStates();
  if (states.Contains(tsExpanding) || states.Contains(tsPainting)) return;
  if (PaintOptions().Contains(toChildrenAbove)) {
    // Keep the node in place on screen: the rows above it moved by the height change.
    SetVertOffset(VertOffset_ - static_cast<std::int32_t>(heightDelta));
    Invalidate();
  } else if (expanded && AutoOptions().Contains(toAutoScrollOnExpand) && FullyVisible(node)) {
    // Only a node in the view is kept in view; expanding a node inside a collapsed branch opens no ancestors.
    if (node->TotalHeight <= static_cast<std::uint32_t>(std::max(ClientHeight(), 0))) {
      PLumivexNode last = LastShownNode(node, true, false);
      if (last) ScrollIntoView(last, false);
      Invalidate();
    } else {
      for (PLumivexNode run = node->Parent; run != RootNode_; run = run->Parent)
        if (!run->States.Contains(vsExpanded)) ToggleExpansion(run);
      SetVertOffset(-static_cast<std::int32_t>(NodeTopOffset(node)));
      Invalidate();
    }
  } else {
    Invalidate();
  }
}

void TBaseLumivexTree::SetExpanded(PLumivexNode node, bool value) {
  if (node && node != RootNode_ && node->States.Contains(vsExpanded) != value) ToggleExpansion(node);
}

std::uint32_t TBaseLumivexTree::ToggleAnimationBand(PLumivexNode node, bool expanding, std::uint32_t heightDelta,
                                                    QRect& band, bool& down) {
  const std::int64_t clientH = ClientHeight();
  const std::int64_t rowTop = static_cast<std::int64_t>(NodeTopOffset(node)) + VertOffset_;
  const std::int64_t rowBottom = rowTop + node->NodeHeight;
  if (rowTop >= clientH) return 0;  // the row begins below the client area
  band = QRect(0, static_cast<int>(std::max<std::int64_t>(rowBottom, 0)), viewport()->width(),
               static_cast<int>(std::max<std::int64_t>(clientH - rowBottom, 0)));
  const bool childrenAbove = PaintOptions().Contains(toChildrenAbove);
  if (childrenAbove) band = QRect(0, 0, viewport()->width(), static_cast<int>(std::max<std::int64_t>(rowTop, 0)));
  std::uint32_t d = expanding ? std::min<std::uint32_t>(heightDelta, band.height())
                              : std::min<std::uint32_t>(heightDelta, band.height() + 1);
  down = expanding != childrenAbove;
  if (!childrenAbove && AnimationOptions().Contains(toAdvancedAnimatedToggle)) {
    // Where the view itself is going to move, the rows above the node move instead of those below it: a
    // collapse at the end of the rows pulls the rows above down, an expansion that is scrolled into view
    // pushes them up.
    std::int64_t shift = 0;
    if (!expanding) {
      const std::int64_t rangeAfter = static_cast<std::int64_t>(VertRange_) - heightDelta;
      shift = std::min<std::int64_t>(clientH - VertOffset_ - rangeAfter, -static_cast<std::int64_t>(VertOffset_));
    } else if (AutoOptions().Contains(toAutoScrollOnExpand)) {
      shift = std::min<std::int64_t>(rowBottom + heightDelta - clientH, rowTop);
    }
    shift = std::min<std::int64_t>(shift, heightDelta);
    if (shift > 0) {
      band = QRect(0, 0, viewport()->width(), static_cast<int>(std::clamp<std::int64_t>(rowBottom, 0, clientH)));
      d = static_cast<std::uint32_t>(shift);
      down = !expanding;
    }
  }
  return d;
}

void TBaseLumivexTree::ToggleAnimation(PLumivexNode node, bool expanding, std::uint32_t heightDelta) {
  if (AnimationDuration_ == 0 || !isVisible() || heightDelta == 0) return;
  QRect band;
  bool down = false;
  const std::uint32_t d = ToggleAnimationBand(node, expanding, heightDelta, band, down);
  if (d == 0) return;
  if (TreeStates().Contains(tsHint)) {
    ChangeStates({}, {tsHint});
    CancelHint();
  }
  viewport()->repaint();
  Animate(d, AnimationDuration_,
          [this, band, down](std::uint32_t, std::uint32_t stepSize, void*) {
            if (stepSize == 0) return true;
            int dy = down ? static_cast<int>(stepSize) : -static_cast<int>(stepSize);
            viewport()->scroll(0, dy, band);
            return true;
          },
          nullptr);
}

void TBaseLumivexTree::Animate(std::uint32_t steps, std::uint32_t duration, const TAnimateCallback& callback, void* data) {
  if (TreeStates().Contains(tsInAnimation) || duration == 0 || steps == 0) return;
  ChangeStates({tsInAnimation}, {});
  struct Leave {
    TBaseLumivexTree* t;
    ~Leave() { t->ChangeStates({}, {tsInAnimation}); }
  } leave{this};
  auto terminating = [] { return QCoreApplication::closingDown(); };
  std::uint32_t stepSize = static_cast<std::uint32_t>(std::max(1.0, static_cast<double>(steps) / duration + 0.5));
  std::uint32_t remainingSteps = steps / stepSize;
  std::uint32_t remainingTime = duration;
  std::uint32_t stepIndex = 0;
  while (remainingSteps > 0 && remainingTime > 0 && !terminating()) {
    std::uint32_t start = GetTickCountMs();
    if (!callback(stepIndex, stepSize, data)) break;
    std::uint32_t perStep = remainingTime / remainingSteps;
    while (GetTickCountMs() - start < perStep) {
    }
    std::uint32_t elapsed = GetTickCountMs() - start;
    if (elapsed <= remainingTime) {
      --remainingSteps;
      remainingTime -= elapsed;
    } else {
      remainingSteps = 0;
      remainingTime = 0;
    }
    while (remainingSteps > 0 && remainingTime / remainingSteps < 1) {
      ++stepSize;
      remainingSteps = remainingTime / stepSize;
    }
    stepIndex = steps / stepSize > remainingSteps ? steps / stepSize - remainingSteps : 0;
  }
  if (!terminating()) callback(0, 0, data);
}

void TBaseLumivexTree::ExpandAll(PLumivexNode node) {
  if (RootNode_->TotalCount <= 1) return;
  if (node == RootNode_) node = nullptr;
  ChangeStates({tsExpanding}, {});
  SuspendUpdates();
  try {
    // The handlers may remove rows, the one just expanded among them: the walk then starts again (the rows
    // expanded already are passed over), or ends when the node itself is gone.
    const TFreedRowWatch watch(*this);
    PLumivexNode stop = nullptr;
    PLumivexNode run;
    if (node) {
      for (PLumivexNode a = node; a != RootNode_ && !stop; a = a->Parent) stop = a->NextSibling;
      run = node;
      if (!run->States.Contains(vsInitialized)) InitialiseNode(run);
      if (watch.Gone(node)) run = nullptr;
    } else {
      run = FirstNode(false);
    }
    while (run && run != stop) {
      // The step to the next row initialises it, and the initialisation's handlers may remove rows as well.
      const std::size_t mark = watch.Mark();
      if (!watch.Gone(run) && !run->States.Contains(vsExpanded)) ToggleExpansion(run);
      if (watch.Mark() == mark && !watch.Gone(run)) run = NextNodeInOrder(run, false);
      if (watch.Mark() != mark || watch.Gone(run)) {
        if (node && watch.Gone(node)) break;
        stop = nullptr;
        if (node)
          for (PLumivexNode a = node; a != RootNode_ && !stop; a = a->Parent) stop = a->NextSibling;
        run = node ? node : FirstNode(false);
      }
    }
  } catch (...) {
    ResumeUpdates();
    ChangeStates({}, {tsExpanding});
    throw;
  }
  ResumeUpdates();
  ChangeStates({}, {tsExpanding});
}

void TBaseLumivexTree::CollapseAll(PLumivexNode node) {
  if (RootNode_->TotalCount <= 1) return;
  if (node == RootNode_) node = nullptr;
  ChangeStates({tsCollapsing}, {});
  SuspendUpdates();
  try {
    // Backwards from the node's last shown descendant: the nodes after it lie inside collapsed or hidden
    // branches, which keep their expansion for the time they are opened again.
    PLumivexNode run = LastShownNodeUninitialised(node, true);
    // The collapse handlers may remove rows, the one just collapsed among them: the walk then starts again from
    // the end (the rows collapsed already hide their subtrees), or ends when the node itself is gone.
    const TFreedRowWatch watch(*this);
    // With children above, the node's subtree comes before the node: the walk leaves it at a preceding node.
    while (run && run != node && (!node || HasAncestor(run, node))) {
      const std::size_t mark = watch.Mark();
      if (run->States.Contains(vsExpanded) && run->States.Contains(vsHasChildren)) ToggleExpansion(run);
      if (watch.Mark() != mark) {
        if (node && watch.Gone(node)) break;
        run = LastShownNodeUninitialised(node, true);
        continue;
      }
      // Asked after the toggle: with toAutoFreeOnCollapse the children (which precede the node with children
      // above) are gone.
      run = PreviousNodeUninitialised(run, true);
    }
    if (node && !watch.Gone(node) && node->States.Contains(vsExpanded) && node->States.Contains(vsHasChildren))
      ToggleExpansion(node);
  } catch (...) {
    ResumeUpdates();
    ChangeStates({}, {tsCollapsing});
    throw;
  }
  ResumeUpdates();
  ChangeStates({}, {tsCollapsing});
}

// ---- sorting -----------------------------------------------------------------------------------------

std::int32_t TBaseLumivexTree::CompareNodePair(PLumivexNode node1, PLumivexNode node2, TColumnIndex column) {
  std::int32_t result = 0;
  if (OnCompareNodes) OnCompareNodes(this, node1, node2, column, result);
  return result;
}

namespace {

// Top-down merge sort of a singly linked list (through NextSibling). Equal nodes keep their order.
struct ListSorter {
  TBaseLumivexTree* tree;
  TColumnIndex column;
  bool ascending;

  PLumivexNode Merge(PLumivexNode a, PLumivexNode b) {
    TLumivexNode head{};
    PLumivexNode tail = &head;
    while (a && b) {
      std::int32_t r = tree->CompareNodePair(a, b, column);
      bool takeB = ascending ? r > 0 : r < 0;
      if (takeB) {
        tail->NextSibling = b;
        b = b->NextSibling;
      } else {
        tail->NextSibling = a;
        a = a->NextSibling;
      }
      tail = tail->NextSibling;
    }
    tail->NextSibling = a ? a : b;
    return head.NextSibling;
  }

  PLumivexNode Sort(PLumivexNode list, std::uint32_t n) {
    if (n <= 1) {
      if (list) list->NextSibling = nullptr;
      return list;
    }
    std::uint32_t first = n / 2;
    PLumivexNode second = list;
    for (std::uint32_t i = 0; i < first; ++i) second = second->NextSibling;
    PLumivexNode a = Sort(list, first);  // cuts the first half at its end
    PLumivexNode b = Sort(second, n - first);
    return Merge(a, b);
  }
};

}  // namespace

void TBaseLumivexTree::SortSiblingList(PLumivexNode node, TColumnIndex column, TSortDirection direction, bool initialise) {
  HaltValidation();
  if (!node) node = RootNode_;
  if (!node->States.Contains(vsHasChildren)) return;
  if (initialise) {
    if (node != RootNode_ && !node->FirstChild) InitialiseChildren(node);
    for (PLumivexNode c = node->FirstChild; c; c = c->NextSibling)
      if (!c->States.Contains(vsInitialized)) InitialiseNode(c);
  }
  std::uint32_t n = 0;
  for (PLumivexNode c = node->FirstChild; c; c = c->NextSibling) ++n;
  if (n > 1) {
    StartOperation(okSortNode);
    try {
      ListSorter sorter{this, column, direction == sdAscending};
      // The halves are cut by the sort itself; remember each node's successor is rewritten.
      PLumivexNode sorted = sorter.Sort(node->FirstChild, n);
      node->FirstChild = sorted;
      PLumivexNode prev = nullptr;
      std::uint32_t index = 0;
      for (PLumivexNode c = sorted; c; c = c->NextSibling) {
        c->PrevSibling = prev;
        c->Index = index++;
        prev = c;
      }
      node->LastChild = prev;
    } catch (...) {
      // A comparison that throws leaves the list cut into runs. The sort relinks only NextSibling, so the
      // previous-sibling chain still holds the order from before: the list is closed again along it.
      PLumivexNode next = nullptr;
      for (PLumivexNode c = node->LastChild; c; c = c->PrevSibling) {
        c->NextSibling = next;
        next = c;
      }
      EndOperation(okSortNode);
      throw;
    }
    EndOperation(okSortNode);
    InvalidatePositionCache(node);
  }
  if (UpdateCount_ == 0) {
    ScheduleValidation();
    Invalidate();
  }
}

void TBaseLumivexTree::SortChildren(TColumnIndex column, TSortDirection direction, bool initialise) {
  if (RootNode_->TotalCount < 3) return;  // fewer than two nodes
  ++UpdateCount_;
  try {
    if (column > InvalidColumn) {
      StartOperation(okSortTree);
      try {
        bool autoSort = AutoOptions().Contains(toAutoSort);
        std::vector<PLumivexNode> stack{RootNode_};
        while (!stack.empty()) {
          PLumivexNode n = stack.back();
          stack.pop_back();
          SortSiblingList(n, column, direction, initialise);
          for (PLumivexNode c = n->FirstChild; c; c = c->NextSibling) {
            if (initialise && !c->States.Contains(vsInitialized)) InitialiseNode(c);
            // Children that are only announced count too: an initialising sort creates them.
            if (c->States.Contains(vsInitialized) && c->States.Contains(vsHasChildren) &&
                (!autoSort || c->States.Contains(vsExpanded)))
              stack.push_back(c);
          }
        }
      } catch (...) {
        EndOperation(okSortTree);
        throw;
      }
      EndOperation(okSortTree);
    }
    InvalidatePositionCache();
  } catch (...) {
    --UpdateCount_;
    throw;
  }
  --UpdateCount_;
  if (UpdateCount_ == 0) {
    ScheduleValidation();
    Invalidate();
  }
}

void TBaseLumivexTree::StartOperation(TVTOperationKind kind) {
  ++OperationCount_;
  FireStartOperation(kind);
}

void TBaseLumivexTree::EndOperation(TVTOperationKind kind) {
  --OperationCount_;
  FireEndOperation(kind);
}

}  // namespace lumivex
