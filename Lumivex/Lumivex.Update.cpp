// The update bracket, coalesced change notifications, check states and the setters of one node's height,
// filter state and visibility.
#include <QKeyEvent>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.FreedRows.h"

#include <QFontMetrics>
#include <QScreen>

#include <cmath>
#include <exception>

#include "Lumivex/Lumivex.Platform.h"
#include "Lumivex/Lumivex.Worker.h"

namespace lumivex {

void TBaseLumivexTree::SuspendUpdates() {
  if (Destroying_) return;
  if (UpdateCount_ == 0) {
    FireUpdating(usBegin);
    if (isVisible()) viewport()->setUpdatesEnabled(false);
  } else {
    FireUpdating(usUpdate);
  }
  ++UpdateCount_;
  ChangeStates({tsUpdating}, {});
}

void TBaseLumivexTree::ResumeUpdates() {
  if (UpdateCount_ > 0) --UpdateCount_;
  if (Destroying_) return;
  if (UpdateCount_ == 0 && TreeStates().Contains(tsUpdating)) {
    // The closing steps run whatever the notifications before them do: the automatic sort, then redrawing
    // switched back on and the repaint. An exception of the sort's comparison reaches the caller after them;
    // one of a notification handler comes first and wins over a later one of the sort.
    auto closing = [this] {
      std::exception_ptr sortError;
      try {
        if (AutoSortActive()) SortChildren(Header_->SortColumn(), Header_->SortDirection(), true);
      } catch (...) {
        sortError = std::current_exception();
      }
      viewport()->setUpdatesEnabled(true);
      if (HandleAllocated()) Invalidate();
      if (sortError) std::rethrow_exception(sortError);
    };
    try {
      if (TreeStates().Contains(tsUpdateHiddenChildrenNeeded)) {
        UpdateAllChildrenHiddenForAll();
        std::lock_guard<std::recursive_mutex> lock(StatesLock_);
        TreeStates_.Exclude(tsUpdateHiddenChildrenNeeded);
      }
      ChangeStates({}, {tsUpdating});
      PackSelection();
      InvalidatePositionCache();
      ScheduleValidation();
      if (HandleAllocated()) UpdateScrollBars(false);
      if (TreeStates().Contains(tsStructureChangePending))
        FireStructureChange(PendingStructureNode_, PendingStructureReason_);
      if (TreeStates().Contains(tsChangePending)) FireChange(PendingChangeNode_);
    } catch (...) {
      try {
        closing();
      } catch (...) {
      }
      throw;
    }
    closing();
  }
  if (UpdateCount_ > 0) {
    FireUpdating(usUpdate);
  } else {
    FireUpdating(usEnd);
    EnsureSelectedNode();
  }
}

void TBaseLumivexTree::RecordPendingChange(bool structure, PLumivexNode node, TChangeReason reason) {
  if (!structure) {
    if (TreeStates().Contains(tsChangePending)) KillTreeTimer(this, ChangeTimer);
    else ChangeStates({tsChangePending}, {});
    PendingChangeNode_ = node;
    return;
  }
  if (TreeStates().Contains(tsStructureChangePending)) {
    if (HandleAllocated()) KillTreeTimer(this, StructureChangeTimer);
  } else {
    ChangeStates({tsStructureChangePending}, {});
  }
  PendingStructureNode_ = node;
  if (PendingStructureReason_ == crIgnore) PendingStructureReason_ = reason;
  else if (reason != crIgnore) PendingStructureReason_ = crAccumulated;
}

void TBaseLumivexTree::NotifyStructureChange(PLumivexNode node, TChangeReason reason) {
  // A tree being destroyed reports no more structure changes: only OnFreeNode still reaches its owner.
  if (Destroying_) return;
  RecordPendingChange(true, node, reason);
  if (UpdateCount_ > 0) return;
  if (ChangeDelay == 0 || TreeStates().Contains(tsSynchMode)) FireStructureChange(node, reason);
  else SetTreeTimer(this, StructureChangeTimer, ChangeDelay);
}

void TBaseLumivexTree::FireStructureChange(PLumivexNode node, TChangeReason reason) {
  if (HandleAllocated()) KillTreeTimer(this, StructureChangeTimer);
  // The pending state is cleared before the handler runs so that a change made by the handler is recorded anew.
  ChangeStates({}, {tsStructureChangePending});
  PendingStructureNode_ = nullptr;
  PendingStructureReason_ = crIgnore;
  if (OnStructureChange) OnStructureChange(this, node, reason);
}

void TBaseLumivexTree::FireChange(PLumivexNode node) {
  if (Destroying_) return;
  KillTreeTimer(this, ChangeTimer);
  ChangeStates({}, {tsChangePending});
  PendingChangeNode_ = nullptr;
  if (OnChange) OnChange(this, node);
}

void TBaseLumivexTree::FireUpdating(TVTUpdateState state) {
  if (OnUpdating) OnUpdating(this, state);
}

void TBaseLumivexTree::WMTimer(std::uintptr_t id) {
  switch (id) {
    case ChangeTimer:
      FireChange(PendingChangeNode_);
      break;
    case StructureChangeTimer:
      FireStructureChange(PendingStructureNode_, PendingStructureReason_);
      break;
    default:
      // Expand, scroll and search timers belong to the input and drag code (Lumivex.Mouse.cpp).
      InputTimer(id);
      break;
  }
}

bool TBaseLumivexTree::event(QEvent* e) {
  WatchThumbPress(this, e);
  if (e->type() == TStateChangeEvent::EventType()) {
    std::vector<TStateMessage> messages;
    {
      std::lock_guard<std::mutex> lock(MessageLock_);
      messages.swap(StateMessages_);
    }
    for (const TStateMessage& m : messages) HandleStateChangeMessage(m);
    return true;
  }
  if (e->type() == HeldRowsReleaseEvent()) {
    ReleaseHeldRows();
    return true;
  }
  if (e->type() == TTreeTimerEvent::EventType()) {
    WMTimer(static_cast<TTreeTimerEvent*>(e)->Id);
    return true;
  }
  // With WantTabs the Tab key is the tree's own instead of moving the focus (Lumivex.Keyboard.cpp).
  if (e->type() == QEvent::KeyPress && WantTabs) {
    auto* key = static_cast<QKeyEvent*>(e);
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      keyPressEvent(key);
      return true;
    }
  }
  if (e->type() == QEvent::ScreenChangeInternal || e->type() == QEvent::Show) {
    const bool result = QAbstractScrollArea::event(e);
    WatchScreen();
    CheckScreenScale();
    return result;
  }
  return QAbstractScrollArea::event(e);
}

// ---- check states ---------------------------------------------------------------------------------------

lumivex::TCheckState TBaseLumivexTree::NextCheckState(lumivex::TCheckType checkType, lumivex::TCheckState checkState) const {
  switch (checkType) {
    case ctTriStateCheckBox:
      if (checkState == csUncheckedNormal || checkState == csUncheckedPressed) return csCheckedNormal;
      if (checkState == csCheckedNormal || checkState == csCheckedPressed) return csMixedNormal;
      return csUncheckedNormal;
    case ctCheckBox:
      return (checkState == csCheckedNormal || checkState == csCheckedPressed) ? csUncheckedNormal : csCheckedNormal;
    case ctRadioButton:
      return csCheckedNormal;
    default:
      return checkState;
  }
}

bool TBaseLumivexTree::ChangeCheckState(PLumivexNode node, lumivex::TCheckState value) {
  if (!node || node == RootNode_ || node->States.Contains(vsChecking)) return false;
  // The check handlers fired from here (the children's, the parent's) may remove rows, this one too: a row removed
  // is not checked, counted or repainted afterwards, and a removal of this row ends the change (false).
  node->States.Include(vsChecking);
  struct Done {
    TBaseLumivexTree* t;
    PLumivexNode n;
    bool counted = false;
    ~Done() {
      if (!TFreedRowWatch::Gone(n)) n->States.Exclude(vsChecking);
      if (counted && --t->CheckPropagationCount_ == 0) t->ChangeStates({}, {tsCheckPropagation});
    }
  } done{this, node};
  if (!node->States.Contains(vsInitialized)) {
    InitialiseNode(node);
    if (!RowThere(node)) return false;
  } else if (node->CheckState == value) {
    return false;
  }
  if (CheckPropagationCount_ == 0) ChangeStates({tsCheckPropagation}, {});
  ++CheckPropagationCount_;
  done.counted = true;
  bool tristate = AutoOptions().Contains(toAutoTristateTracking);
  auto boxed = [](PLumivexNode c) { return c->CheckType == ctTriStateCheckBox || c->CheckType == ctCheckBox; };
  if (node->CheckType == ctTriStateCheckBox && tristate && (value == csUncheckedNormal || value == csCheckedNormal) &&
      node->FirstChild) {
    // The children there when the change began take the state in turn while they are still children of the node;
    // the node then follows the children it has at the end.
    std::vector<PLumivexNode> children;
    for (PLumivexNode c = node->FirstChild; c; c = c->NextSibling)
      if (boxed(c)) children.push_back(c);
    for (PLumivexNode c : children) {
      if (!RowThere(c) || c->Parent != node) continue;
      SetNodeCheckState(c, value);
      if (!RowThere(node)) return false;
    }
    int checked = 0, unchecked = 0, mixed = 0;
    for (PLumivexNode c = node->FirstChild; c; c = c->NextSibling) {
      if (!boxed(c)) continue;
      switch (c->CheckState) {
        case csCheckedNormal: case csCheckedPressed: ++checked; break;
        case csMixedNormal: case csMixedPressed: ++mixed; break;
        default: ++unchecked; break;
      }
    }
    if (mixed > 0 || (checked > 0 && unchecked > 0)) value = csMixedNormal;
    else if (checked > 0 && unchecked == 0) value = csCheckedNormal;
  }
  if (node->CheckType == ctRadioButton && value == csCheckedNormal) {
    for (PLumivexNode s = node->Parent->FirstChild; s; s = s->NextSibling)
      if (s->CheckType == ctRadioButton) s->CheckState = csUncheckedNormal;
    Invalidate();
  }
  node->CheckState = value;
  bool result = true;
  PLumivexNode parent = node->Parent;
  if (parent != RootNode_ && !parent->States.Contains(vsInitialized)) {
    InitialiseNode(parent);
    if (!RowThere(node)) return false;
    parent = node->Parent;  // the handler may have moved the row
  }
  if (tristate && parent != RootNode_ && !parent->States.Contains(vsChecking) && !parent->States.Contains(vsDisabled) &&
      boxed(node) && parent->CheckType == ctTriStateCheckBox) {
    int boxes = 0, checked = 0, mixed = 0;
    for (PLumivexNode c = parent->FirstChild; c; c = c->NextSibling) {
      if (!boxed(c)) continue;
      ++boxes;
      if (c->CheckState == csCheckedNormal || c->CheckState == csCheckedPressed) ++checked;
      if (c->CheckState == csMixedNormal || c->CheckState == csMixedPressed) ++mixed;
    }
    lumivex::TCheckState newState = csCheckedNormal;
    if (checked == 0 && mixed == 0) newState = csUncheckedNormal;
    else if (checked < boxes || mixed > 0) newState = csMixedNormal;
    if (parent->CheckState != newState) {
      const TAnswer<bool> checking = FireChecking(parent, newState);
      if (!checking.RowsThere) {
        // The parent's handler removed the parent (and maybe this row): nothing of it is followed any more.
        if (!RowThere(node)) return false;
        result = false;
      } else if (checking.Value) {
        parent->States.Include(vsChecking);
        parent->CheckState = newState;
        parent->States.Exclude(vsChecking);
        // The parent's own parent follows in turn.
        ChangeCheckState(parent, newState);
        result = true;
      } else {
        result = false;
      }
    }
  }
  if (!RowThere(node)) return false;
  InvalidateNode(node);
  return result;
}

void TBaseLumivexTree::SetNodeCheckState(PLumivexNode node, lumivex::TCheckState value) {
  if (!node || node == RootNode_ || node->CheckState == value || node->States.Contains(vsDisabled)) return;
  const TAnswer<bool> checking = FireChecking(node, value);
  if (!checking.RowsThere || !checking.Value) return;  // refused, or the handler removed the row
  if (!FireCheckClick(node, value)) return;  // the handlers removed the row: nothing is left to do with it
}

void TBaseLumivexTree::SetNodeCheckType(PLumivexNode node, lumivex::TCheckType value) {
  if (!node || node == RootNode_ || node->CheckType == value) return;
  node->CheckType = value;
  InvalidateNode(node);
}

// ---- node setters ---------------------------------------------------------------------------------------

void TBaseLumivexTree::SetNodeHeight(PLumivexNode node, std::uint32_t value) {
  if (!node || node == RootNode_ || MiscOptions().Contains(toReadOnly)) return;
  value = std::min<std::uint32_t>(value, 0xFFFF);
  if (value == node->NodeHeight) return;
  std::int64_t diff = static_cast<std::int64_t>(value) - node->NodeHeight;
  if (IsEffectivelyFiltered(node)) {
    // The row takes no space: no total, no position and nothing the worker reads (it walks shown rows only)
    // depends on its height.
    node->NodeHeight = static_cast<std::uint16_t>(value);
    return;
  }
  HaltValidation();  // the worker reads row heights
  node->NodeHeight = static_cast<std::uint16_t>(value);
  PropagateTotalHeight(node, diff, true);
  InvalidatePositionCache();
  TLumivexTreeStates states = TreeStates();
  if (!states.Contains(tsValidating) && FullyVisible(node) && UpdateCount_ == 0 && !states.Contains(tsPainting) &&
      !states.Contains(tsSizing)) {
    ScheduleValidation();
    InvalidateBelowNode(node);
    UpdateScrollBars(true);
  } else if (UpdateCount_ == 0) {
    // A row off the visible path, or a change while painting: the cache is built again and the scroll bars
    // follow once the current work is done (an update bracket does both when it ends).
    ScheduleLayoutCatchUp();
  }
}

void TBaseLumivexTree::SetNodeFiltered(PLumivexNode node, bool value) {
  if (!node || node == RootNode_) return;
  // The initialisation's and the measuring's handlers may remove the row: there is nothing to filter then.
  const TFreedRowWatch watch(*this);
  if (!node->States.Contains(vsInitialized)) InitialiseNode(node);
  if (watch.Gone(node) || node->States.Contains(vsFiltered) == value) return;
  HaltValidation();
  std::uint32_t oldVisible = VisibleCount_;
  bool showFiltered = PaintOptions().Contains(toShowFilteredNodes);
  bool onPath = FullyVisible(node);
  // Measured while the row still counts, as for showing it below: a first measurement then changes the
  // totals through the row itself, and the row leaves them with the height they hold.
  const std::uint32_t h = EffectiveNodeHeight(node);
  if (watch.Gone(node)) return;
  if (value) {
    node->States.Include(vsFiltered);
    if (!showFiltered) {
      AdjustTotalHeight(node, -static_cast<std::int64_t>(h));
      if (onPath) --VisibleCount_;
    }
    if (UpdateCount_ > 0) {
      std::lock_guard<std::recursive_mutex> lock(StatesLock_);
      TreeStates_.Include(tsUpdateHiddenChildrenNeeded);
    } else if (node->Parent != RootNode_) {
      UpdateAllChildrenHidden(node->Parent);
    }
  } else {
    node->States.Exclude(vsFiltered);
    if (!showFiltered) {
      AdjustTotalHeight(node, h);
      if (onPath) ++VisibleCount_;
    }
    if (node->States.Contains(vsVisible)) node->Parent->States.Exclude(vsAllChildrenHidden);
  }
  InvalidatePositionCache();
  if (VisibleCount_ != oldVisible && UpdateCount_ == 0) {
    ScheduleValidation();
    UpdateScrollBars(true);
    Invalidate();
  } else if (UpdateCount_ == 0) {
    ScheduleLayoutCatchUp();  // no row moved on screen; the cache is built again all the same
  }
}

void TBaseLumivexTree::SetNodeVisible(PLumivexNode node, bool value) {
  if (!node || node == RootNode_ || node->States.Contains(vsVisible) == value) return;
  HaltValidation();
  PLumivexNode parent = node->Parent;
  bool parentOnPath = parent == RootNode_ || (FullyVisible(parent) && parent->States.Contains(vsExpanded));
  bool parentExpanded = parent->States.Contains(vsExpanded);
  if (value) {
    node->States.Include(vsVisible);
    if (parentExpanded) AdjustTotalHeight(parent, node->TotalHeight);
    if (parentOnPath) VisibleCount_ += CountVisibleDescendants(node) + (IsEffectivelyVisible(node) ? 1 : 0);
    if (IsEffectivelyVisible(node)) parent->States.Exclude(vsAllChildrenHidden);
  } else {
    if (parentOnPath) VisibleCount_ -= CountVisibleDescendants(node) + (IsEffectivelyVisible(node) ? 1 : 0);
    if (parentExpanded) AdjustTotalHeight(parent, -static_cast<std::int64_t>(node->TotalHeight));
    node->States.Exclude(vsVisible);
    if (parent != RootNode_) UpdateAllChildrenHidden(parent);
  }
  InvalidatePositionCache();
  if (UpdateCount_ == 0) {
    ScheduleValidation();
    UpdateScrollBars(true);
    Invalidate();
  }
}

// ---- scaling --------------------------------------------------------------------------------------------

void TBaseLumivexTree::ScaleNodeMetrics(double horizontalFactor, double verticalFactor) {
  HaltValidation();
  auto scaledDiffers = [this](std::int64_t value, std::int32_t def) { return value != Scale96ToFont(def); };
  if (scaledDiffers(DefaultNodeHeight_, 25)) {
    for (PLumivexNode n = FirstNodeUninitialised(false); n; n = NextNodeUninitialised(n, false)) {
      std::int64_t h = std::llround(n->NodeHeight * verticalFactor);
      ApplyNodeHeight(n, static_cast<std::int32_t>(h));
    }
    std::uint32_t newDefault = static_cast<std::uint32_t>(std::llround(DefaultNodeHeight_ * verticalFactor));
    std::int64_t diff = static_cast<std::int64_t>(newDefault) - DefaultNodeHeight_;
    DefaultNodeHeight_ = newDefault;
    RootNode_->NodeHeight = static_cast<std::uint16_t>(std::min<std::uint32_t>(newDefault, 0xFFFF));
    RootNode_->TotalHeight = static_cast<std::uint32_t>(RootNode_->TotalHeight + diff);
  }
  if (scaledDiffers(Indent_, 18)) Indent_ = static_cast<std::uint32_t>(std::llround(Indent_ * verticalFactor));
  if (scaledDiffers(DragHeight, 350)) DragHeight = static_cast<std::int32_t>(std::llround(DragHeight * verticalFactor));
  if (scaledDiffers(Margin_, 4)) Margin_ = static_cast<std::int32_t>(std::llround(Margin_ * horizontalFactor));
  if (scaledDiffers(TextMargin_, 4)) TextMargin_ = static_cast<std::int32_t>(std::llround(TextMargin_ * horizontalFactor));
  if (SelectionCurveRadius_ != 0)
    SelectionCurveRadius_ = static_cast<std::uint32_t>(std::llround(SelectionCurveRadius_ * horizontalFactor));
  if (scaledDiffers(DragWidth, 200)) DragWidth = static_cast<std::int32_t>(std::llround(DragWidth * horizontalFactor));
  Header_->ScaleStoredSizes(verticalFactor, horizontalFactor);
  InvalidatePositionCache();
  if (UpdateCount_ == 0) {
    ScheduleValidation();
    UpdateScrollBars(true);
  }
}

void TBaseLumivexTree::CheckScreenScale() {
  const int ppi = FontPPI();
  if (ScalePPI_ <= 0 || ppi == ScalePPI_) {
    ScalePPI_ = ppi;
    return;
  }
  const double factor = static_cast<double>(ppi) / ScalePPI_;
  ScalePPI_ = ppi;
  if (!AutoOptions().Contains(toAutoChangeScale)) return;
  ScaleNodeMetrics(factor, factor);
  Invalidate();
}

void TBaseLumivexTree::WatchScreen() {
  QScreen* current = screen();
  if (current == WatchedScreen_) return;
  disconnect(ScreenConnection_);
  WatchedScreen_ = current;
  if (current) ScreenConnection_ = connect(current, &QScreen::logicalDotsPerInchChanged, this, [this] { CheckScreenScale(); });
}

void TBaseLumivexTree::FontChanged() {
  if (!AutoOptions().Contains(toAutoChangeScale) || !HandleAllocated()) return;
  std::uint32_t textHeight = static_cast<std::uint32_t>(QFontMetrics(font()).boundingRect(QStringLiteral("Tg")).height());
  if (DefaultNodeHeight_ < textHeight) SetDefaultNodeHeight(textHeight);
}

}  // namespace lumivex
