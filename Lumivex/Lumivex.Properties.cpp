// Published properties of the tree with their side effects, option side effects and tree assignment.
#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.Rendering.h"

#include "Lumivex/Lumivex.Platform.h"

namespace lumivex {

namespace {
// Repainting is only worthwhile after loading and once a handle exists; setters that check this
// otherwise just store the value.
bool CanRepaint(const TBaseLumivexTree* t) { return !t->Loading() && t->HandleAllocated(); }
}  // namespace

void TBaseLumivexTree::SetAlignment(TAlignment value) {
  if (value == Alignment_) return;
  Alignment_ = value;
  if (!Loading_) Invalidate();
}

void TBaseLumivexTree::SetAnimationDuration(std::uint32_t value) {
  if (value == AnimationDuration_) return;
  AnimationDuration_ = value;
  auto a = AnimationOptions();
  // The duration doubles as the switch for animated toggling: nonzero adds toAnimatedToggle, zero
  // removes it.
  TreeOptions_->SetAnimationOptions(value != 0 ? a + toAnimatedToggle : a - toAnimatedToggle);
}

void TBaseLumivexTree::SetBottomSpace(std::uint32_t value) {
  if (value == BottomSpace_) return;
  BottomSpace_ = value;
  // Bottom space only adds scrollable height, so only the vertical bar is recomputed.
  UpdateVertScrollBar(true);
}

void TBaseLumivexTree::SetButtonStyle(TVTButtonStyle value) {
  if (value == ButtonStyle_) return;
  ButtonStyle_ = value;
  if (Renderer_) Renderer_->ButtonStyle = value;
  if (CanRepaint(this)) Invalidate();
}

void TBaseLumivexTree::SetCheckImageKind(TCheckImageKind value) {
  if (value == CheckImageKind_) return;
  CheckImageKind_ = value;
  // ckSystem gets width 0, and every other kind gets 16.
  CheckImageWidth_ = value == ckSystem ? 0 : 16;
  CheckGlyphList_ = GetCheckImageList(value);
  if (HandleAllocated() && UpdateCount_ == 0 && !Loading_) Invalidate();
}

void TBaseLumivexTree::SetDefaultNodeHeight(std::uint32_t value) {
  // Zero asks for the default of 25 at 96 DPI scaled to the font. The clamp to 0xFFFF fits the
  // 16-bit NodeHeight.
  if (value == 0) value = static_cast<std::uint32_t>(Scale96ToFont(25));
  value = std::min<std::uint32_t>(value, 0xFFFF);
  if (value == DefaultNodeHeight_) return;
  HaltValidation();
  // Only the root row changes here: going from 18 to 24 adds 6 to the root's NodeHeight and
  // TotalHeight, while other nodes keep their heights.
  std::int64_t diff = static_cast<std::int64_t>(value) - DefaultNodeHeight_;
  RootNode_->NodeHeight = static_cast<std::uint16_t>(RootNode_->NodeHeight + diff);
  RootNode_->TotalHeight = static_cast<std::uint32_t>(RootNode_->TotalHeight + diff);
  DefaultNodeHeight_ = value;
  InvalidatePositionCache();
  // While updates are suspended, or with no handle, only the vertical range is refreshed;
  // validation, scrolling and repainting wait.
  if (UpdateCount_ == 0 && CanRepaint(this)) {
    ScheduleValidation();
    UpdateScrollBars(true);
    if (FocusedNode_) ScrollIntoView(FocusedNode_, SelectionOptions().Contains(toCenterScrollIntoView));
    Invalidate();
  } else {
    UpdateVertRange();
  }
}

void TBaseLumivexTree::SetDensity(TVTDensity value) {
  if (value == Density_) return;
  Density_ = value;
  // vdCompact is 18, vdStandard 24 and any other density 30, all at 96 DPI scaled to the font.
  std::uint32_t h = static_cast<std::uint32_t>(Scale96ToFont(value == vdCompact ? 18 : value == vdStandard ? 24 : 30));
  SuspendUpdates();
  // If anything throws, updates are resumed before rethrowing, so the suspend count stays
  // balanced.
  try {
    HaltValidation();
    // Each node whose height differs from h is changed through ApplyNodeHeight; equal ones are
    // skipped.
    for (PLumivexNode n = FirstNodeUninitialised(false); n; n = NextNodeUninitialised(n, false))
      if (n->NodeHeight != h) ApplyNodeHeight(n, static_cast<std::int32_t>(h));
    // The root row follows the default height so that the totals and the range stay exact.
    std::int64_t diff = static_cast<std::int64_t>(h) - RootNode_->NodeHeight;
    RootNode_->NodeHeight = static_cast<std::uint16_t>(h);
    RootNode_->TotalHeight = static_cast<std::uint32_t>(RootNode_->TotalHeight + diff);
    DefaultNodeHeight_ = h;
    // In group view the header takes two rows of h, e.g. 48 for h = 24.
    Header_->SetHeight(Header_->Options().Contains(hoGroupView) ? 2 * static_cast<std::int32_t>(h)
                                                                : static_cast<std::int32_t>(h));
    InvalidatePositionCache();
  } catch (...) {
    ResumeUpdates();
    throw;
  }
  ResumeUpdates();
}

void TBaseLumivexTree::SetEmptyListMessage(const QString& value) {
  if (value == EmptyListMessage_) return;
  EmptyListMessage_ = value;
  Invalidate();
}

void TBaseLumivexTree::SetImages(TCustomImageList* value) {
  if (value == Images_) return;
  Images_ = value;
  if (!Loading_) Invalidate();
}

void TBaseLumivexTree::SetStateImages(TCustomImageList* value) {
  if (value == StateImages_) return;
  StateImages_ = value;
  if (!Loading_) Invalidate();
}

void TBaseLumivexTree::FreeNotification(void* component) {
  // A single component may match several references, so each is checked and cleared in turn;
  // repaints are skipped while the tree is destroying.
  if (component == Images_) {
    Images_ = nullptr;
    if (!Destroying_) Invalidate();
  }
  if (component == StateImages_) {
    StateImages_ = nullptr;
    if (!Destroying_) Invalidate();
  }
  if (Header_ && component == Header_->Images()) Header_->SetImages(nullptr);
  if (Header_ && component == Header_->PopupMenu) Header_->PopupMenu = nullptr;
}

void TBaseLumivexTree::SetIncrementalSearch(TVTIncrementalSearch value) {
  if (value == IncrementalSearch_) return;
  IncrementalSearch_ = value;
  // Only switching to isNone stops the search timer and forgets the typed text and the last match.
  if (value == isNone) {
    KillTreeTimer(this, SearchTimer);
    SearchBuffer_.clear();
    LastSearchNode_ = nullptr;
  }
}

void TBaseLumivexTree::SetIndent(std::uint32_t value) {
  if (value == Indent_) return;
  Indent_ = value;
  if (!Loading_ && UpdateCount_ == 0 && HandleAllocated()) {
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseLumivexTree::SetLineMode(TVTLineMode value) {
  if (value == LineMode_) return;
  LineMode_ = value;
  if (CanRepaint(this)) Invalidate();
}

void TBaseLumivexTree::SetMargin(std::int32_t value) {
  if (value == Margin_) return;
  Margin_ = value;
  if (CanRepaint(this)) Invalidate();
}

void TBaseLumivexTree::SetNodeAlignment(TVTNodeAlignment value) {
  if (value == NodeAlignment_) return;
  NodeAlignment_ = value;
  if (CanRepaint(this)) Invalidate();
}

void TBaseLumivexTree::SetNodeDataSize(std::int32_t value) {
  // Every negative size collapses to -1, so -5 and -1 count as the same setting.
  if (value < 0) value = -1;
  if (value == NodeDataSize_) return;
  NodeDataSize_ = value;
  if (Loading_ || !RootNode_) return;
  std::uint32_t count = RootNodeCount();
  // A new data size rebuilds the tree: the root count is remembered, all nodes are removed, and
  // that many root nodes are created again.
  RemoveAllNodes();
  SetRootNodeCount(count);
}

void TBaseLumivexTree::SetSelectionCurveRadius(std::uint32_t value) {
  if (value == SelectionCurveRadius_) return;
  SelectionCurveRadius_ = value;
  if (CanRepaint(this)) Invalidate();
}

void TBaseLumivexTree::SetTextMargin(std::int32_t value) {
  if (value == TextMargin_) return;
  TextMargin_ = value;
  if (!Loading_) Invalidate();
}

void TBaseLumivexTree::SetImagesWidth(std::int32_t value) {
  if (value == ImagesWidth_) return;
  ImagesWidth_ = value;
  Invalidate();
}

void TBaseLumivexTree::SetStateImagesWidth(std::int32_t value) {
  if (value == StateImagesWidth_) return;
  StateImagesWidth_ = value;
  Invalidate();
}

void TBaseLumivexTree::SetBorderStyle(TBorderStyle value) {
  if (value == BorderStyle_) return;
  BorderStyle_ = value;
  // Only bsNone removes the frame; any other style gives a styled panel.
  setFrameShape(value == bsNone ? QFrame::NoFrame : QFrame::StyledPanel);
}

void TBaseLumivexTree::SetBiDiMode(TBiDiMode value) {
  if (value == BiDiMode_) return;
  // Setting a mode explicitly stops following the parent.
  ParentBiDiMode_ = false;
  ApplyBiDiMode(value);
}

void TBaseLumivexTree::SetParentBiDiMode(bool value) {
  if (value == ParentBiDiMode_) return;
  ParentBiDiMode_ = value;
  if (!value) {
    HoldLayoutDirection();
    return;
  }
  // Qt's own direction of the tree is its parent's again; the mode follows it now and on every later change
  // (changeEvent).
  unsetLayoutDirection();
  // The inherited Qt direction maps to bdRightToLeft or bdLeftToRight only.
  const TBiDiMode inherited = layoutDirection() == Qt::RightToLeft ? bdRightToLeft : bdLeftToRight;
  if (inherited != BiDiMode_) ApplyBiDiMode(inherited);
}

void TBaseLumivexTree::HoldLayoutDirection() {
  // Qt puts the vertical bar on the left and mirrors the horizontal one in a right-to-left layout; the header
  // and the rows place their columns by the mode. The two agree when the layout is right to left exactly for
  // right-to-left alignment, whatever the parent's or the application's direction.
  const Qt::LayoutDirection direction = UseRightToLeftAlignment() ? Qt::RightToLeft : Qt::LeftToRight;
  // Setting the direction also marks it as explicit, which keeps Qt from passing down the parent's
  // later changes. For that reason it is also set when only the attribute is missing.
  if (!testAttribute(Qt::WA_SetLayoutDirection) || layoutDirection() != direction) setLayoutDirection(direction);
}

void TBaseLumivexTree::ApplyBiDiMode(TBiDiMode value) {
  BiDiMode_ = value;
  if (!ParentBiDiMode_) HoldLayoutDirection();
  if (!Header_) return;  // AfterConstruction takes the mode up
  // The column position map is rebuilt only under toAutoBidiColumnOrdering; each column then takes
  // up the tree's mode.
  if (AutoOptions().Contains(toAutoBidiColumnOrdering)) Header_->Columns()->ResetPositionMap(UseRightToLeftAlignment());
  for (int i = 0; i < Header_->Columns()->Count(); ++i) Header_->Columns()->ColumnAt(i)->FollowParentBiDiMode();
  // The offset means the same distance from the start in either direction; the bar counts from the other end
  // now, and every column may stand elsewhere.
  if (HandleAllocated() && !Loading_) {
    UpdateHorzScrollBar(true);
    Invalidate();
  }
}

void TBaseLumivexTree::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  // Changes are followed only while ParentBiDiMode_ is set and the header exists.
  if (e->type() != QEvent::LayoutDirectionChange || !ParentBiDiMode_ || !Header_) return;
  const TBiDiMode inherited = layoutDirection() == Qt::RightToLeft ? bdRightToLeft : bdLeftToRight;
  if (inherited != BiDiMode_) ApplyBiDiMode(inherited);
}

// ---- option side effects --------------------------------------------------------------------------------

void TBaseLumivexTree::AboutToChangePaintOptions(TVTPaintOptions, TVTPaintOptions) {
  // The worker reads the paint options (filtering, walk order) while it walks.
  HaltValidation();
}

void TBaseLumivexTree::PaintOptionsChanged(TVTPaintOptions oldOptions, TVTPaintOptions newOptions) {
  TVTPaintOptions added = newOptions - oldOptions, removed = oldOptions - newOptions;
  // Toggling toShowFilteredNodes adds or removes each filtered node's row. A filtered node of
  // height 20 adds 20 to the totals when shown and removes 20 when hidden; it adds to the visible
  // count only if it is fully visible.
  if (!Loading_ && (added.Contains(toShowFilteredNodes) || removed.Contains(toShowFilteredNodes))) {
    // Updates are suspended only when a handle exists, and the catch resumes them only in that
    // case.
    bool bracket = HandleAllocated();
    if (bracket) SuspendUpdates();
    try {
      HaltValidation();
      bool show = added.Contains(toShowFilteredNodes);
      for (PLumivexNode n = FirstNodeUninitialised(false); n; n = NextNodeUninitialised(n, false)) {
        if (!n->States.Contains(vsFiltered)) continue;
        if (FullyVisible(n)) VisibleCount_ += show ? 1 : -1;
        // Only a node with vsVisible contributes its row to its own total.
        AdjustTotalHeight(n, show ? n->NodeHeight : -static_cast<std::int64_t>(n->NodeHeight));
      }
    } catch (...) {
      if (bracket) ResumeUpdates();
      throw;
    }
    if (bracket) ResumeUpdates();
  }
  if (HandleAllocated() && !Loading_) {
    // The tsUseThemes state follows toThemeAware in both directions.
    if (added.Contains(toThemeAware)) ChangeStates({tsUseThemes}, {});
    else if (removed.Contains(toThemeAware)) ChangeStates({}, {tsUseThemes});
    if (added.Contains(toChildrenAbove) || removed.Contains(toChildrenAbove)) {
      // toChildrenAbove changes the order of rows, so every cached position is stale.
      InvalidatePositionCache();
      if (UpdateCount_ == 0) {
        ScheduleValidation();
        Invalidate();
      }
    }
    Invalidate();
  }
}

void TBaseLumivexTree::AutoOptionsChanged(TVTAutoOptions oldOptions, TVTAutoOptions newOptions) {
  if (oldOptions.Contains(toAutoSpanColumns) != newOptions.Contains(toAutoSpanColumns) && CanRepaint(this)) Invalidate();
}

void TBaseLumivexTree::SelectionOptionsChanged(TVTSelectionOptions oldOptions, TVTSelectionOptions newOptions) {
  TVTSelectionOptions added = newOptions - oldOptions, removed = oldOptions - newOptions;
  // Toggling multi-select either way, or turning on a level or sibling constraint, clears the
  // selection; turning a constraint off keeps it.
  if (added.Contains(toMultiSelect) || removed.Contains(toMultiSelect) || added.Contains(toLevelSelectConstraint) ||
      added.Contains(toSiblingSelectConstraint))
    ClearSelection();
  if (removed.Contains(toExtendedFocus) && FocusedColumn_ > 0 && HandleAllocated()) {
    FocusedColumn_ = Header_->MainColumn();
    Invalidate();
  }
  // Whenever extended focus is off, focus returns to the main column, even without a handle.
  if (!newOptions.Contains(toExtendedFocus)) FocusedColumn_ = Header_->MainColumn();
}

void TBaseLumivexTree::MiscOptionsChanged(TVTMiscOptions oldOptions, TVTMiscOptions newOptions) {
  if (Loading_ || !HandleAllocated()) return;
  if (oldOptions.Contains(toCheckSupport) != newOptions.Contains(toCheckSupport)) Invalidate();
  // A change of toFullRepaintOnResize recreates the window rather than just repainting.
  if (oldOptions.Contains(toFullRepaintOnResize) != newOptions.Contains(toFullRepaintOnResize)) RecreateWindow();
}

// ---- assignment -----------------------------------------------------------------------------------------

void TBaseLumivexTree::Assign(const TBaseLumivexTree& source) {
  // A read-only target throws before any property is copied.
  if (MiscOptions().Contains(toReadOnly)) throw ELumivexTreeError("Cannot assign a TBaseLumivexTree to a TBaseLumivexTree");
  AutoScrollDelay = source.AutoScrollDelay;
  AutoScrollInterval = source.AutoScrollInterval;
  // Properties with side effects go through their setters, so repaints, range updates and node
  // rebuilds run; plain fields are copied directly.
  SetBiDiMode(source.BiDiMode_);
  SetBorderStyle(source.BorderStyle_);
  ChangeDelay = source.ChangeDelay;
  SetCheckImageKind(source.CheckImageKind_);
  Color_ = source.Color_;
  SetColors(*source.Colors());
  // The size constraints of the control.
  setMinimumSize(source.minimumSize());
  setMaximumSize(source.maximumSize());
  SetDefaultNodeHeight(source.DefaultNodeHeight_);
  DefaultPasteMode = source.DefaultPasteMode;
  DragMode = source.DragMode;
  setEnabled(source.isEnabled());
  setFont(source.font());
  SetHeader(*source.Header());
  HintMode = source.HintMode;
  HotCursor = source.HotCursor;
  SetImages(source.Images_);
  SetIndent(source.Indent_);
  SetMargin(source.Margin_);
  SetNodeAlignment(source.NodeAlignment_);
  SetNodeDataSize(source.NodeDataSize_);
  SetTreeOptions(*source.TreeOptions());
  PopupMenu = source.PopupMenu;
  // SetNodeDataSize above may already have rebuilt this tree's nodes with its old count; this then
  // sets the source's root count.
  SetRootNodeCount(source.RootNodeCount());
  SetScrollBarOptions(*source.ScrollBarOptions());
  ShowHint = source.ShowHint;
  SetStateImages(source.StateImages_);
  // Whether the control takes the focus by tab (its tab stop), and whether it is shown.
  setFocusPolicy(source.focusPolicy());
  // isHidden copies the source's own shown flag, whether or not its parents are shown.
  setVisible(!source.isHidden());
  SetSelectionCurveRadius(source.SelectionCurveRadius_);
  SelectionBlendFactor = source.SelectionBlendFactor;
  SetEmptyListMessage(source.EmptyListMessage_);
  SetImagesWidth(source.ImagesWidth_);
  SetStateImagesWidth(source.StateImagesWidth_);
}

}  // namespace lumivex
