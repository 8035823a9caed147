// Construction, the node record store and the tree structure: allocation, initialisation, linking,
// moving, deleting and the running totals.
#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.FreedRows.h"

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QKeySequence>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "Lumivex/Lumivex.Worker.h"

namespace lumivex {

namespace {

constexpr std::uint16_t ClampHeight(std::int64_t h) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(h, 0, 0xFFFF));
}

// User data and internal data hold pointers: keep every area on an 8-byte boundary.
constexpr std::uint32_t AlignUp8(std::uint32_t v) { return (v + 7u) & ~7u; }

// The trees whose release of held rows came while a handler ran; they post it again when the last one returns.
std::vector<TBaseLumivexTree*> ReleasesWaiting;

}  // namespace

TBaseLumivexTree::TBaseLumivexTree(QWidget* parent) : QAbstractScrollArea(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  InternalDataSize_ = 0;
  NodeDataSize_ = -1;
  resize(200, 100);
  setFocusPolicy(Qt::StrongFocus);  // TabStop
  viewport()->setMouseTracking(true);  // hot tracking (Lumivex.Mouse.cpp)
  viewport()->setAcceptDrops(true);    // OnDragOver decides what is welcome (Lumivex.DragDrop.cpp)
  ConnectScrollBars();
  setFrameShape(QFrame::StyledPanel);
  FocusedColumn_ = NoColumn;
  LastSelectionLevel_ = -1;
  SelectionBlendFactor = 128;
  DefaultNodeHeight_ = static_cast<std::uint32_t>(Scale96ToFont(25));
  Indent_ = static_cast<std::uint32_t>(Scale96ToFont(18));
  Margin_ = Scale96ToFont(4);
  TextMargin_ = Scale96ToFont(4);
  DragHeight = Scale96ToFont(350);
  DragWidth = Scale96ToFont(200);
  RootIndexDirty_ = true;
  CheckImageKind_ = ckSystem;
  SingleNodeArray_.assign(1, nullptr);
  AnimationDuration_ = 200;
  ScrollBarOptions_ = std::make_unique<TScrollBarOptions>(this);
  Colors_ = std::make_unique<TVTColors>(this);
  AcquireWorker();
  InitialisePainting();
}

void TBaseLumivexTree::AfterConstruction() {
  if (Constructed_) return;
  Constructed_ = true;
  // The virtual class queries run here so that a derived class's header and options apply.
  if (!Header_) Header_ = CreateHeader();
  if (!TreeOptions_) TreeOptions_ = CreateOptions();
  if (!RootNode_) CreateRootNode(0);
  ScalePPI_ = FontPPI();
  // A tree born into a right-to-left window (or application) is right to left.
  if (ParentBiDiMode_ && layoutDirection() == Qt::RightToLeft) ApplyBiDiMode(bdRightToLeft);
}

TBaseLumivexTree::~TBaseLumivexTree() {
  HaltValidation();
  if (TreeOptions_) {
    auto misc = TreeOptions_->MiscOptions();
    if (misc.Contains(toReadOnly)) TreeOptions_->SetMiscOptions(misc - toReadOnly);
  }
  ReleaseWorker(this);
  Destroying_ = true;
  if (RootNode_) {
    try {
      RemoveAllNodes();
    } catch (...) {
      // An OnFreeNode handler must not make the destructor throw; the remaining nodes are freed below.
    }
  }
  // Free whatever an exception left behind, children first.
  if (RootNode_) {
    std::vector<PLumivexNode> stack;
    for (PLumivexNode c = RootNode_->FirstChild; c; c = c->NextSibling) stack.push_back(c);
    while (!stack.empty()) {
      PLumivexNode n = stack.back();
      stack.pop_back();
      for (PLumivexNode c = n->FirstChild; c; c = c->NextSibling) stack.push_back(c);
      std::free(n);
    }
    std::free(RootNode_);
    RootNode_ = nullptr;
  }
  // The rows that handlers freed and the control held go with the tree.
  for (PLumivexNode n : FreedRows_) std::free(n);
  FreedRows_.clear();
  ReleasesWaiting.erase(std::remove(ReleasesWaiting.begin(), ReleasesWaiting.end(), this), ReleasesWaiting.end());
  {
    std::lock_guard<std::mutex> lock(MessageLock_);
    for (QEvent* e : StateEventPool_) delete e;
    StateEventPool_.clear();
  }
  Colors_.reset();
  ScrollBarOptions_.reset();
  TreeOptions_.reset();
  Header_.reset();
}

std::unique_ptr<TVTHeader> TBaseLumivexTree::CreateHeader() { return std::make_unique<TVTHeader>(this); }

std::unique_ptr<TCustomLumivexTreeOptions> TBaseLumivexTree::CreateOptions() {
  return std::make_unique<TCustomLumivexTreeOptions>(this);
}

std::int32_t TBaseLumivexTree::Scale96ToFont(std::int32_t value) const {
  // Font pixels per inch: the logical DPI of the widget's screen (96 on the offscreen platform).
  int ppi = logicalDpiY();
  if (ppi <= 0) ppi = 96;
  return static_cast<std::int32_t>((static_cast<std::int64_t>(value) * ppi + 48) / 96);
}

bool TBaseLumivexTree::IsMainThread() const {
  return std::this_thread::get_id() == MainThreadId_;
}

// ---- root and allocation ------------------------------------------------------------------------------

void TBaseLumivexTree::CreateRootNode(std::size_t oldSize) {
  std::size_t size = NodeRecordSize + InternalDataSize_;
  if (!RootNode_) {
    RootNode_ = static_cast<PLumivexNode>(std::calloc(1, size));
    if (!RootNode_) throw std::bad_alloc();
  } else {
    // The record is plain data; every node points at the root, so it may only move while it has no
    // children (see AllocateInternalData).
    void* grown = std::realloc(static_cast<void*>(RootNode_), size);
    if (!grown) throw std::bad_alloc();
    RootNode_ = static_cast<PLumivexNode>(grown);
    if (size > oldSize) std::memset(reinterpret_cast<char*>(RootNode_) + oldSize, 0, size - oldSize);
  }
  RootNode_->PrevSibling = RootNode_;
  RootNode_->NextSibling = RootNode_;
  RootNode_->Parent = reinterpret_cast<PLumivexNode>(this);
  RootNode_->States = {vsInitialized, vsExpanded, vsHasChildren, vsVisible};
  RootNode_->NodeHeight = ClampHeight(DefaultNodeHeight_);
  // Keep the totals of existing children (a re-allocation must not lose them).
  if (!RootNode_->FirstChild) {
    RootNode_->TotalHeight = DefaultNodeHeight_;
    RootNode_->TotalCount = 1;
  }
  RootNode_->Align = 50;
}

std::uint32_t TBaseLumivexTree::AllocateInternalData(std::uint32_t size) {
  // Nodes that exist have no room for the new area, and they point at the root, which may move.
  if (RootNode_ && RootNode_->FirstChild)
    throw std::logic_error("internal node data can only be reserved while the tree has no nodes");
  std::uint32_t offset = static_cast<std::uint32_t>(NodeRecordSize) + InternalDataSize_;
  std::size_t oldSize = NodeRecordSize + InternalDataSize_;
  InternalDataSize_ += AlignUp8(size);
  CreateRootNode(RootNode_ ? oldSize : 0);
  return offset;
}

PLumivexNode TBaseLumivexTree::AllocateNode() {
  if (NodeDataSize_ == -1) {
    std::int32_t size = FireGetNodeDataSize();
    NodeDataSize_ = size < 0 ? 0 : size;
  }
  std::size_t size = NodeRecordSize + InternalDataSize_ + static_cast<std::size_t>(std::max(NodeDataSize_, 0));
  auto* node = static_cast<PLumivexNode>(std::calloc(1, size));
  if (!node) throw std::bad_alloc();
  node->TotalCount = 1;
  node->NodeHeight = ClampHeight(DefaultNodeHeight_);
  node->TotalHeight = node->NodeHeight;
  node->States = {vsVisible};
  node->Align = 50;
  return node;
}

void TBaseLumivexTree::ForgetRow(PLumivexNode node) {
  if (FocusedNode_ == node) FocusedNode_ = nullptr;
  if (SelectionAnchor_ == node) {
    SelectionAnchor_ = FocusedNode_;
    LastSelectionLevel_ = -1;
  }
  if (PendingChangeNode_ == node) PendingChangeNode_ = nullptr;
  if (HotNode_ == node) HotNode_ = nullptr;
  if (DropTargetNode_ == node) DropTargetNode_ = nullptr;
  if (LastDropTarget_ == node) LastDropTarget_ = nullptr;
  if (PendingStructureNode_ == node) PendingStructureNode_ = nullptr;
  if (NextSelectionCandidate_ == node) NextSelectionCandidate_ = nullptr;
  if (CheckNode_ == node) CheckNode_ = nullptr;
  if (LastSearchNode_ == node) LastSearchNode_ = nullptr;
  if (HeightTrackNode_ == node) {
    // The row being resized is gone: the next mouse move must not hand it to OnNodeHeightTracking.
    HeightTrackNode_ = nullptr;
    ChangeStates({}, {tsNodeHeightTracking, tsNodeHeightTrackPending});
  }
  if (ActiveHint_.Node == node || LastHintNode_ == node || HintWindow_) ForgetHintNode(node);
}

bool TBaseLumivexTree::HoldsRowBeingRemoved(PLumivexNode node) const {
  for (PLumivexNode row : RemovingRows_)
    for (PLumivexNode run = row; run && run != RootNode_; run = run->Parent)
      if (run == node) return true;
  return false;
}

void TBaseLumivexTree::FreeNodeMemory(PLumivexNode node) {
  // Whatever a handler made of the row meanwhile, nothing of the control names it once it is gone.
  ForgetRow(node);
  const bool handlerRuns = handlers::Running > 0;
  if (FreedRowWatches_ > 0 || handlerRuns) {
    // The control still holds pointers to rows: the memory waits (TFreedRowWatch, HoldFreedRows).
    try {
      FreedRows_.push_back(node);
      node->TotalCount = 0;  // marks it freed (TFreedRowWatch::Gone)
      if (handlerRuns && !FreedRowsHeld_) HoldFreedRows();
      return;
    } catch (...) {
      // Without memory to list it the row is released now.
    }
  }
  std::free(node);
}

QEvent::Type TBaseLumivexTree::HeldRowsReleaseEvent() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void TBaseLumivexTree::HoldFreedRows() {
  FreedRowsHeld_ = true;
  PostHeldRowsRelease();
}

void TBaseLumivexTree::PostHeldRowsRelease() noexcept {
  if (ReleasePosted_ || !FreedRowsHeld_ || Destroying_) return;
  try {
    QCoreApplication::postEvent(this, new QEvent(HeldRowsReleaseEvent()), Qt::LowEventPriority);
    ReleasePosted_ = true;
  } catch (...) {
    // Without memory for the event the rows wait for the next release (or the tree's end).
  }
}

void TBaseLumivexTree::ReleaseHeldRows() {
  ReleasePosted_ = false;
  if (handlers::Running > 0) {
    // A handler runs an event loop of its own (a modal dialog): the control code below it holds rows still.
    try {
      if (std::find(ReleasesWaiting.begin(), ReleasesWaiting.end(), this) == ReleasesWaiting.end())
        ReleasesWaiting.push_back(this);
      handlers::ReleaseWaiting = true;
    } catch (...) {
    }
    return;
  }
  // With a watch open the control waits in an event loop inside an operation; its end posts the release again.
  if (FreedRowWatches_ > 0) return;
  for (PLumivexNode n : FreedRows_) std::free(n);
  FreedRows_.clear();
  FreedRowsHeld_ = false;
}

void handlers::ResumeReleases() noexcept {
  handlers::ReleaseWaiting = false;
  std::vector<TBaseLumivexTree*> trees;
  trees.swap(ReleasesWaiting);
  for (TBaseLumivexTree* tree : trees) tree->PostHeldRowsRelease();
}

void* TBaseLumivexTree::NodeUserData(PLumivexNode node) {
  if (NodeDataSize_ <= 0 || !node || node == RootNode_) return nullptr;
  node->States.Include(vsOnFreeNodeCallRequired);
  return reinterpret_cast<char*>(node) + NodeRecordSize + InternalDataSize_;
}

TBaseLumivexTree* TBaseLumivexTree::TreeOfNode(PLumivexNode node) {
  if (!node) return nullptr;
  while (node->PrevSibling != node) node = node->Parent;
  return reinterpret_cast<TBaseLumivexTree*>(node->Parent);
}

bool TBaseLumivexTree::HasAncestor(PLumivexNode node, PLumivexNode candidate) {
  if (!node || !candidate || node == candidate) return false;
  if (node->PrevSibling == node) return false;  // the root has no ancestors (its Parent is the tree)
  for (PLumivexNode run = node->Parent; run && run->PrevSibling != run; run = run->Parent)
    if (run == candidate) return true;
  // The root is an ancestor of every node.
  return candidate->PrevSibling == candidate && TreeOfNode(node) == TreeOfNode(candidate);
}

// ---- running totals -----------------------------------------------------------------------------------

void TBaseLumivexTree::PropagateTotalCount(PLumivexNode node, std::int64_t value, bool relative) {
  if (!relative) value -= node->TotalCount;
  if (value == 0) return;
  for (PLumivexNode run = node;; run = run->Parent) {
    run->TotalCount = static_cast<std::uint32_t>(static_cast<std::int64_t>(run->TotalCount) + value);
    if (run == RootNode_) break;
  }
}

void TBaseLumivexTree::PropagateTotalHeight(PLumivexNode node, std::int64_t value, bool relative) {
  if (!relative) value -= node->TotalHeight;
  if (value == 0) return;
  NoteLayoutChange(node);
  PLumivexNode run = node;
  for (;;) {
    run->TotalHeight = static_cast<std::uint32_t>(static_cast<std::int64_t>(run->TotalHeight) + value);
    if (!run->States.Contains(vsVisible) || run == RootNode_) break;
    run = run->Parent;
    if (!run->States.Contains(vsExpanded)) break;
  }
  UpdateVertRange();
}

// Automatic sorting runs for a real sort column and for NoColumn (the tree's own order through OnCompareNodes
// with column -1); only a column below -1 sorts nothing.
bool TBaseLumivexTree::AutoSortActive() const {
  return AutoOptions().Contains(toAutoSort) && Header_ && Header_->SortColumn() >= NoColumn;
}

std::uint32_t TBaseLumivexTree::CountVisibleDescendants(PLumivexNode node) const {
  if (!node || !node->States.Contains(vsExpanded)) return 0;
  std::uint32_t count = 0;
  for (PLumivexNode c = node->FirstChild; c; c = c->NextSibling) {
    if (!c->States.Contains(vsVisible)) continue;
    if (IsEffectivelyVisible(c)) ++count;
    count += CountVisibleDescendants(c);
  }
  return count;
}

void TBaseLumivexTree::UpdateAllChildrenHidden(PLumivexNode node) {
  if (!node) return;
  if (node->FirstChild) {
    bool anyShown = false;
    for (PLumivexNode c = node->FirstChild; c && !anyShown; c = c->NextSibling) anyShown = IsEffectivelyVisible(c);
    if (anyShown) node->States.Exclude(vsAllChildrenHidden);
    else node->States.Include(vsAllChildrenHidden);
  } else if (node->States.Contains(vsHasChildren)) {
    node->States.Exclude(vsAllChildrenHidden);
  } else {
    node->States.Include(vsAllChildrenHidden);
  }
}

void TBaseLumivexTree::UpdateAllChildrenHiddenForAll() {
  for (PLumivexNode n = FirstNodeUninitialised(false); n; n = NextNodeUninitialised(n, false)) UpdateAllChildrenHidden(n);
}

std::uint32_t TBaseLumivexTree::EffectiveNodeHeight(PLumivexNode node) {
  if (!node || node == RootNode_) return 0;
  if (MiscOptions().Contains(toVariableNodeHeight) && !node->States.Contains(vsDeleting) && IsMainThread()) {
    if (!node->States.Contains(vsInitialized)) InitialiseNode(node);
    // A row that the initialisation's handlers removed is not measured: its height would reach the totals.
    if (!TFreedRowWatch::Gone(node)) MeasureNodeHeight(node);
  }
  return node->NodeHeight;
}

void TBaseLumivexTree::MeasureNodeHeight(PLumivexNode node) {
  if (node->States.Contains(vsHeightMeasured) || !IsMainThread()) return;
  node->States.Include(vsHeightMeasured);
  std::int32_t h = FireMeasureItem(nullptr, node, node->NodeHeight);
  if (!TFreedRowWatch::Gone(node)) ApplyNodeHeight(node, h);  // a handler that removed the row leaves no height
}

bool TBaseLumivexTree::MeasureRowOnWalk(PLumivexNode node, bool subtreeAhead) {
  if (!node || node == RootNode_ || node->States.Contains(vsDeleting) || !IsMainThread()) return false;
  if (node->States.Contains(vsInitialized) && node->States.Contains(vsHeightMeasured)) return false;
  const std::uint64_t before = LayoutChanges_;
  WalkRows_.push_back(subtreeAhead ? node : nullptr);
  struct Pop {
    std::vector<PLumivexNode>& Rows;
    ~Pop() { Rows.pop_back(); }
  } pop{WalkRows_};
  if (!node->States.Contains(vsInitialized)) InitialiseNode(node);
  if (TFreedRowWatch::Gone(node)) return LayoutChanges_ != before;  // the initialisation's handlers removed it
  if (!node->States.Contains(vsHeightMeasured)) {
    node->States.Include(vsHeightMeasured);
    const std::int32_t h = FireMeasureItem(nullptr, node, node->NodeHeight);
    const bool moved = LayoutChanges_ != before;
    if (TFreedRowWatch::Gone(node)) return true;  // the measuring handler removed it
    ApplyNodeHeight(node, h);  // the row's own height, which the walk reads after this
    return moved;
  }
  return LayoutChanges_ != before;
}

void TBaseLumivexTree::ApplyNodeHeight(PLumivexNode node, std::int32_t height) {
  std::uint16_t h = ClampHeight(height);
  if (h == node->NodeHeight) return;
  // A laid-out row moves every row below it: the worker, which reads row heights, is stopped before the
  // write, and the cached tops are dropped after it (measuring happens lazily, often while painting).
  const bool laidOut = FullyVisible(node) && !IsEffectivelyFiltered(node);
  if (laidOut) StopValidationForChange();
  std::int64_t diff = static_cast<std::int64_t>(h) - node->NodeHeight;
  node->NodeHeight = h;
  if (IsEffectivelyFiltered(node)) return;
  PropagateTotalHeight(node, diff, true);
  if (laidOut) {
    InvalidatePositionCache(node);
    ScheduleLayoutCatchUp();
  }
}

// ---- initialisation -----------------------------------------------------------------------------------

void TBaseLumivexTree::InitialiseNode(PLumivexNode node) {
  // A walk may arrive at a row that a handler of one of its earlier steps removed: it is not initialised (and no
  // handler is told of it); the walk's caller asks RowThere.
  if (TFreedRowWatch::Gone(node)) return;
  TLumivexNodeInitStates initStates;
  if (node->States.Contains(vsInitialized)) initStates.Include(ivsReInit);
  node->States.Include(vsInitialized);
  PLumivexNode parent = node->Parent == RootNode_ ? nullptr : node->Parent;
  // A handler that removed the row leaves nothing to apply; the caller asks RowThere.
  if (!FireInitNode(parent, node, initStates) && !RowThere(node)) return;
  if (initStates.Contains(ivsDisabled)) node->States.Include(vsDisabled);
  if (initStates.Contains(ivsHasChildren)) node->States.Include(vsHasChildren);
  if (initStates.Contains(ivsSelected)) AddNodeToSelection(node);
  if (initStates.Contains(ivsMultiline)) node->States.Include(vsMultiline);
  if (initStates.Contains(ivsFiltered) && !node->States.Contains(vsFiltered)) {
    // Only a change counts: a re-initialised node that is filtered already is not subtracted twice.
    bool wasShownOnPath = FullyVisible(node) && IsEffectivelyVisible(node);
    const bool hides = !PaintOptions().Contains(toShowFilteredNodes);
    // Lazy initialisation may run while the worker walks the rows: a row that leaves the layout stops it first.
    if (hides && wasShownOnPath) StopValidationForChange();
    node->States.Include(vsFiltered);
    if (hides) {
      // A hidden node's total leaves out its own row too: showing the node again adds the total as it stands.
      AdjustTotalHeight(node, -static_cast<std::int64_t>(node->NodeHeight));
      if (wasShownOnPath) {
        --VisibleCount_;
        InvalidatePositionCache(node);
        ScheduleLayoutCatchUp();
      }
      if (UpdateCount_ == 0) UpdateScrollBars(true);
    }
  }
  bool wantExpanded = initStates.Contains(ivsExpanded);
  if (wantExpanded != node->States.Contains(vsExpanded)) {
    if (wantExpanded) {
      ToggleExpansion(node);
    } else if (node->States.Contains(vsHasChildren)) {
      InitialiseChildren(node);
    }
  }
}

void TBaseLumivexTree::InitialiseChildren(PLumivexNode node) {
  if (!node || node == RootNode_ || !node->States.Contains(vsHasChildren) || TFreedRowWatch::Gone(node)) return;
  std::uint32_t count = node->ChildCount;
  const TAnswer<bool> answer = FireInitChildren(node, count);
  if (answer.Value && RowThere(node)) {  // a handler that removed the row leaves no children to make
    SetChildNodeCount(node, count);
    // A handler of the removals may have given the row children again: it keeps them.
    if (count == 0 && RowThere(node) && !node->FirstChild) node->States.Exclude(vsHasChildren);
  }
}

void TBaseLumivexTree::InitialiseSubtree(PLumivexNode node, bool recursive) {
  if (!node) node = RootNode_;
  if (!node->States.Contains(vsInitialized)) InitialiseNode(node);
  if (!recursive) return;
  if (node->States.Contains(vsHasChildren) && node->ChildCount == 0) InitialiseChildren(node);
  for (PLumivexNode c = node->FirstChild; c; c = c->NextSibling) InitialiseSubtree(c, true);
}

void TBaseLumivexTree::InitialiseChildSubtrees(PLumivexNode node, bool recursive) {
  if (!node) node = RootNode_;
  if (node->States.Contains(vsHasChildren) && node->ChildCount == 0) InitialiseChildren(node);
  for (PLumivexNode c = node->FirstChild; c; c = c->NextSibling) InitialiseSubtree(c, recursive);
}

void TBaseLumivexTree::ReinitialiseNode(PLumivexNode node, bool recursive) {
  if (!node || node == RootNode_) return;
  node->States.Exclude(TLumivexNodeStates{vsChecking, vsDeleting, vsHeightMeasured});
  InitialiseNode(node);
  if (recursive) ReinitialiseChildren(node, true);
}

void TBaseLumivexTree::ReinitialiseChildren(PLumivexNode node, bool recursive) {
  if (!node) node = RootNode_;
  InitialiseChildren(node);
  for (PLumivexNode c = node->FirstChild; c;) {
    PLumivexNode next = c->NextSibling;
    ReinitialiseNode(c, recursive);
    c = next;
  }
}

void TBaseLumivexTree::ResetNode(PLumivexNode node) {
  if (!node || node == RootNode_) {
    RemoveAllNodes();
    return;
  }
  // The reset handler and those of the children's removal may remove the node.
  const TFreedRowWatch watch(*this);
  FireResetNode(node);
  if (watch.Gone(node)) return;
  RemoveChildNodes(node, false);
  if (watch.Gone(node)) return;  // a handler of the children's removal removed the node
  // A collapsed-by-reset node keeps its own row only; children were deleted above. Children that a handler of the
  // children's removal put in since keep the node a parent, as it is.
  node->States.Exclude(TLumivexNodeStates{vsInitialized, vsChecking, vsDeleting, vsHeightMeasured});
  if (!node->FirstChild) node->States.Exclude(TLumivexNodeStates{vsExpanded, vsHasChildren});
  InvalidateNode(node);
}

// ---- child count --------------------------------------------------------------------------------------

void TBaseLumivexTree::SetChildNodeCount(PLumivexNode node, std::uint32_t newCount) {
  if (MiscOptions().Contains(toReadOnly)) return;
  if (!node) node = RootNode_;
  if (newCount == 0) {
    RemoveChildNodes(node, false);
    return;
  }
  if (RenumberDeferred_ > 0) {
    std::uint32_t index = 0;
    for (PLumivexNode c = node->FirstChild; c; c = c->NextSibling) c->Index = index++;
  }
  // Children may have been announced (ChildCount) without existing yet; compare with those that exist.
  std::uint32_t existing = node->LastChild ? node->LastChild->Index + 1 : 0;
  if (newCount == node->ChildCount && newCount == existing) return;
  // A row whose removal runs takes no new children: nothing would free them.
  if (newCount > existing && BeingRemoved(node)) return;
  // The handlers fired below (the removals', and the initialisation of rows that the repaint measures) may remove
  // rows, this node included: its change is not told then.
  const TFreedRowWatch watch(*this);
  HaltValidation();
  if (newCount > existing) {
    std::uint32_t index;
    if (node->LastChild) {
      index = node->LastChild->Index + 1;
    } else {
      index = 0;
      node->States.Include(vsHasChildren);
    }
    node->States.Exclude(vsAllChildrenHidden);
    node->States.Exclude(vsHeightMeasured);
    std::uint32_t toAdd = newCount - existing;
    std::int64_t heights = 0;
    std::uint32_t shownAdded = 0;
    bool variable = MiscOptions().Contains(toVariableNodeHeight);
    for (std::uint32_t i = 0; i < toAdd; ++i) {
      PLumivexNode child = AllocateNode();
      child->Index = index++;
      child->Parent = node;
      child->PrevSibling = node->LastChild;
      if (node->LastChild) node->LastChild->NextSibling = child;
      else node->FirstChild = child;
      node->LastChild = child;
      if (variable) {
        std::int32_t h = FireMeasureItem(nullptr, child, child->NodeHeight);
        child->NodeHeight = ClampHeight(h);
        child->TotalHeight = child->NodeHeight;
      }
      heights += child->TotalHeight;
      ++shownAdded;
    }
    if (node->States.Contains(vsExpanded)) {
      AdjustTotalHeight(node, heights);
      if (FullyVisible(node)) VisibleCount_ += shownAdded;
    }
    PropagateTotalCount(node, toAdd, true);
    node->ChildCount = newCount;
    if (UpdateCount_ == 0 && AutoSortActive())
      SortSiblingList(node, Header_->SortColumn(), Header_->SortDirection(), true);
    InvalidatePositionCache(node);
  } else {
    std::uint32_t remove = existing - newCount;
    // The handlers of each removal may remove rows themselves, this node included, or add some. Children announced
    // beyond those that exist are dropped; the count is that of the rows there when the removals are done, which
    // the removals and links keep in ChildCount.
    const std::uint32_t announced = node->ChildCount > existing ? node->ChildCount - existing : 0;
    auto rowsThere = [node, announced]() { return node->ChildCount > announced ? node->ChildCount - announced : 0; };
    for (std::uint32_t i = 0; i < remove && node->LastChild && rowsThere() > newCount; ++i) {
      RemoveNode(node->LastChild, true);
      if (watch.Gone(node)) return;
    }
    node->ChildCount = rowsThere();
  }
  if (UpdateCount_ == 0) {
    ScheduleValidation();
    UpdateScrollBars(true);
    Invalidate();
    if (watch.Gone(node)) return;
  }
  NotifyStructureChange(node == RootNode_ ? nullptr : node, crChildAdded);
}

PLumivexNode TBaseLumivexTree::AppendChildNode(PLumivexNode parent, void* userData) {
  if (MiscOptions().Contains(toReadOnly)) return nullptr;
  if (!parent) parent = RootNode_;
  if (!parent->States.Contains(vsInitialized)) {
    // The initialisation handler may remove the parent.
    const TFreedRowWatch watch(*this);
    InitialiseNode(parent);
    if (watch.Gone(parent)) return nullptr;
  }
  // A row whose removal runs takes no new children: nothing would free them.
  if (BeingRemoved(parent)) return nullptr;
  ++UpdateCount_;
  try {
    SetChildNodeCount(parent, parent->ChildCount + 1);
  } catch (...) {
    --UpdateCount_;
    throw;
  }
  --UpdateCount_;
  parent->States.Exclude(vsAllChildrenHidden);
  PLumivexNode result = parent->LastChild;
  if (userData) {
    if (NodeDataSize_ < static_cast<std::int32_t>(sizeof(void*)))
      throw ELumivexTreeError("Cannot set initial user data because there is not enough user data space allocated.");
    void* area = NodeUserData(result);
    std::memcpy(area, &userData, sizeof(void*));
  }
  InvalidatePositionCache(result->Parent);
  if (UpdateCount_ == 0) {
    ScheduleValidation();
    if (TreeStates().Contains(tsStructureChangePending)) {
      // The structure handler may remove the parent or the new row.
      const TFreedRowWatch watch(*this);
      NotifyStructureChange(parent == RootNode_ ? nullptr : parent, crChildAdded);
      if (watch.Gone(result)) return nullptr;
    }
    if (AutoSortActive())
      SortSiblingList(parent, Header_->SortColumn(), Header_->SortDirection(), true);
    InvalidateToBottom(parent);
    if (HandleAllocated()) UpdateVertScrollBar(true);
  }
  return result;
}

void TBaseLumivexTree::SetRootNodeCount(std::uint32_t value) {
  if (Loading_) {
    RootNode_->ChildCount = value;
    ChangeStates({tsNeedRootCountUpdate}, {});
    return;
  }
  if (value == RootNode_->ChildCount) return;
  SuspendUpdates();
  try {
    HaltValidation();
    SetChildNodeCount(RootNode_, value);
  } catch (...) {
    ResumeUpdates();
    throw;
  }
  ResumeUpdates();
}

void TBaseLumivexTree::Loaded() {
  Loading_ = false;
  Header_->ClampMainColumn();
  Header_->Columns()->RebuildPositionMap();
  if (AutoOptions().Contains(toAutoBidiColumnOrdering)) Header_->Columns()->ResetPositionMap(UseRightToLeftAlignment());
  if (Header_->States.Contains(hsConstraintsPending)) Header_->ApplyFixedAreaConstraints();
  if (TreeStates().Contains(tsNeedRootCountUpdate) && RootNode_->ChildCount > 0) {
    ChangeStates({}, {tsNeedRootCountUpdate});
    auto misc = MiscOptions();
    TreeOptions_->SetMiscOptions(misc - toReadOnly);
    std::uint32_t count = RootNode_->ChildCount;
    RootNode_->ChildCount = 0;
    SuspendUpdates();
    try {
      SetChildNodeCount(RootNode_, count);
    } catch (...) {
      ResumeUpdates();
      TreeOptions_->SetMiscOptions(misc);
      throw;
    }
    ResumeUpdates();
    TreeOptions_->SetMiscOptions(misc);
  } else if (TreeStates().Contains(tsNeedRootCountUpdate)) {
    ChangeStates({}, {tsNeedRootCountUpdate});
  }
}

// ---- linking ------------------------------------------------------------------------------------------

void TBaseLumivexTree::LinkNode(PLumivexNode node, PLumivexNode destination, TVTNodeAttachMode mode,
                                TBaseLumivexTree* destTree) {
  PLumivexNode parent = nullptr;
  switch (mode) {
    case amInsertBefore: {
      parent = destination->Parent;
      node->Parent = parent;
      node->PrevSibling = destination->PrevSibling;
      node->NextSibling = destination;
      if (destination->PrevSibling) destination->PrevSibling->NextSibling = node;
      else parent->FirstChild = node;
      destination->PrevSibling = node;
      node->Index = destination->Index;
      for (PLumivexNode run = destination; run; run = run->NextSibling) ++run->Index;
      break;
    }
    case amInsertAfter: {
      parent = destination->Parent;
      node->Parent = parent;
      node->PrevSibling = destination;
      node->NextSibling = destination->NextSibling;
      if (destination->NextSibling) destination->NextSibling->PrevSibling = node;
      else parent->LastChild = node;
      destination->NextSibling = node;
      node->Index = destination->Index + 1;
      for (PLumivexNode run = node->NextSibling; run; run = run->NextSibling) ++run->Index;
      break;
    }
    case amAddChildFirst: {
      parent = destination;
      node->Parent = parent;
      node->PrevSibling = nullptr;
      node->NextSibling = parent->FirstChild;
      if (parent->FirstChild) parent->FirstChild->PrevSibling = node;
      else parent->LastChild = node;
      parent->FirstChild = node;
      node->Index = 0;
      for (PLumivexNode run = node->NextSibling; run; run = run->NextSibling) ++run->Index;
      break;
    }
    case amAddChildLast: {
      parent = destination;
      node->Parent = parent;
      node->NextSibling = nullptr;
      node->PrevSibling = parent->LastChild;
      if (parent->LastChild) parent->LastChild->NextSibling = node;
      else parent->FirstChild = node;
      parent->LastChild = node;
      node->Index = node->PrevSibling ? node->PrevSibling->Index + 1 : 0;
      break;
    }
    default:
      return;
  }
  ++parent->ChildCount;
  parent->States.Include(vsHasChildren);
  PropagateTotalCount(parent, node->TotalCount, true);
  if (parent->States.Contains(vsExpanded) && node->States.Contains(vsVisible)) {
    // A filtered node's own row takes no space; TotalHeight already holds only what is laid out.
    AdjustTotalHeight(parent, node->TotalHeight);
    if (FullyVisible(parent) && (parent == RootNode_ || parent->States.Contains(vsVisible)))
      VisibleCount_ += CountVisibleDescendants(node) + (IsEffectivelyVisible(node) ? 1 : 0);
  }
  node->States.Exclude(TLumivexNodeStates{vsChecking, vsDeleting, vsClearing});
  if (parent != RootNode_) {
    if (IsEffectivelyVisible(node)) parent->States.Exclude(vsAllChildrenHidden);
    else if (parent->ChildCount == 1) parent->States.Include(vsAllChildrenHidden);
  }
}

void TBaseLumivexTree::UnlinkNode(PLumivexNode node, bool keepFocus, bool reindex) {
  if (node == FocusedNode_ && !keepFocus) {
    FocusedNode_ = nullptr;
    FireFocusChanged(nullptr, FocusedColumn_);
  }
  if (node == SelectionAnchor_) ClearSelectionAnchor();
  PLumivexNode parent = node->Parent;
  if (parent != RootNode_ && !parent->States.Contains(vsClearing)) {
    if (UpdateCount_ > 0) {
      std::lock_guard<std::recursive_mutex> lock(StatesLock_);
      TreeStates_.Include(tsUpdateHiddenChildrenNeeded);
    }
    // Recomputed below once the node has left the chain.
  }
  if (node->States.Contains(vsDeleting)) {
    // The parent is being cleared: only close the chain; the parent resets its own totals. The row leaves the
    // visible count now, as it stands now: until here the handlers of its removal may have filtered it, or
    // expanded or collapsed its ancestors, and the counts those changes made included it.
    if ((parent == RootNode_ || (parent->States.Contains(vsExpanded) && FullyVisible(parent))) &&
        IsEffectivelyVisible(node))
      VisibleCount_ -= 1 + (node->FirstChild ? CountVisibleDescendants(node) : 0);  // a clearing leaves leaves
    if (node->PrevSibling) node->PrevSibling->NextSibling = node->NextSibling;
    else parent->FirstChild = node->NextSibling;
    if (node->NextSibling) node->NextSibling->PrevSibling = node->PrevSibling;
    else parent->LastChild = node->PrevSibling;
    if (parent->ChildCount > 0) --parent->ChildCount;
    return;
  }
  node->States.Exclude(vsChecking);
  // Counted before the chain changes: whether the node's rows are on a visible path.
  bool parentOnPath = parent->States.Contains(vsExpanded) && FullyVisible(parent) &&
                      (parent == RootNode_ || parent->States.Contains(vsVisible));
  std::uint32_t visibleRemoved = 0;
  if (parentOnPath && node->States.Contains(vsVisible))
    visibleRemoved = CountVisibleDescendants(node) + (IsEffectivelyVisible(node) ? 1 : 0);
  bool parentWasExpanded = parent->States.Contains(vsExpanded);
  --parent->ChildCount;
  if (parent->ChildCount == 0) {
    parent->States.Exclude(vsHasChildren);
    parent->States.Exclude(vsAllChildrenHidden);
    if (parent != RootNode_) parent->States.Exclude(vsExpanded);
  }
  PropagateTotalCount(parent, -static_cast<std::int64_t>(node->TotalCount), true);
  if (parentWasExpanded && node->States.Contains(vsVisible))
    AdjustTotalHeight(parent, -static_cast<std::int64_t>(node->TotalHeight));
  VisibleCount_ -= visibleRemoved;
  if (node->PrevSibling) node->PrevSibling->NextSibling = node->NextSibling;
  else parent->FirstChild = node->NextSibling;
  if (node->NextSibling) {
    node->NextSibling->PrevSibling = node->PrevSibling;
    if (reindex) {
      std::uint32_t index = node->Index;
      for (PLumivexNode run = node->NextSibling; run; run = run->NextSibling) run->Index = index++;
    }
  } else {
    parent->LastChild = node->PrevSibling;
  }
  node->PrevSibling = nullptr;
  node->NextSibling = nullptr;
  if (parent != RootNode_ && !parent->States.Contains(vsClearing) && UpdateCount_ == 0) UpdateAllChildrenHidden(parent);
}

// ---- deleting -----------------------------------------------------------------------------------------

void TBaseLumivexTree::RemoveNode(PLumivexNode node, bool reindex) {
  if (!node || node == RootNode_ || MiscOptions().Contains(toReadOnly)) return;
  // The events fired below (the structure change, the deselection, the focus change, and those of the children)
  // run the program's handlers, which may remove this row, its parent or its siblings, or select it again. Rows
  // freed meanwhile stay listed until the removal returns: a row a handler removed is not touched again here, and
  // the row being removed cannot join the selection while it goes.
  const TFreedRowWatch watch(*this);
  RemovingRows_.push_back(node);
  struct Removing {
    std::vector<PLumivexNode>& Rows;
    ~Removing() { Rows.pop_back(); }
  } removing{RemovingRows_};
  PLumivexNode parent = node->Parent;
  bool parentClearing = parent->States.Contains(vsClearing);
  if (!parentClearing) {
    NotifyStructureChange(parent == RootNode_ ? nullptr : parent, crChildDeleted);
    if (watch.Gone(node)) return;
  }
  std::int32_t oldH = HorzOffset_, oldV = VertOffset_;
  if (node->States.Contains(vsSelected)) {
    // The node is freed below: it leaves the selection array also while the selection is locked. Only this node
    // passes the lock; the handlers that the removal fires see the lock as the program set it.
    struct FreedNode {
      PLumivexNode& Slot;
      const PLumivexNode Saved;
      ~FreedNode() { Slot = Saved; }
    } freed{DeselectingFreedNode_, DeselectingFreedNode_};
    DeselectingFreedNode_ = node;
    if (UpdateCount_ == 0) {
      bool wasSynch = TreeStates().Contains(tsSynchMode);
      ChangeStates({tsSynchMode}, {});
      RemoveFromSelection(node);
      if (!wasSynch) ChangeStates({}, {tsSynchMode});
      if (watch.Gone(node)) return;
      InvalidateToBottom(node->Parent);
    } else {
      RemoveFromSelection(node);
      if (watch.Gone(node)) return;
    }
  } else {
    InvalidateToBottom(parent);
  }
  // Rows below the removed one move: a hint shown for any row would now describe another one.
  if (TreeStates().Contains(tsHint)) {
    CancelHint();
    ChangeStates({}, {tsHint});
  }
  if (!parentClearing) HaltValidation();
  RemoveChildNodes(node, false);
  if (watch.Gone(node)) return;
  if (node == FocusedNode_) {
    // Told here rather than when the row leaves the chain, where a handler could no longer remove rows safely.
    FocusedNode_ = nullptr;
    FireFocusChanged(nullptr, FocusedColumn_);
    if (watch.Gone(node)) return;
  }
  // A handler may have moved the row meanwhile.
  parent = node->Parent;
  parentClearing = parent->States.Contains(vsClearing);
  UnlinkNode(node, false, reindex);
  FireFreeNode(node);
  if (!parentClearing && !watch.Gone(parent)) {
    UpdateAllChildrenHidden(parent);
    InvalidatePositionCache();
    if (UpdateCount_ == 0) {
      // Validation was halted above. The worker starts again once the program is back in the event loop: a
      // program that removes rows one after another in one go would otherwise start it, and halt it, for every
      // row, while no lookup can use the cache before the loop runs anyway.
      ScheduleLayoutCatchUp();
      UpdateScrollBars(true);
      if (oldH != HorzOffset_ || oldV != VertOffset_) Invalidate();
    }
  }
}

void TBaseLumivexTree::RemoveChildNodes(PLumivexNode node, bool resetHasChildren) {
  if (!node) node = RootNode_;
  if (!node->FirstChild) {
    // Children that were only announced are dropped as well.
    if (!MiscOptions().Contains(toReadOnly) || Destroying_) node->ChildCount = 0;
    if (resetHasChildren) node->States.Exclude(vsHasChildren);
    return;
  }
  if (MiscOptions().Contains(toReadOnly) && !Destroying_) return;
  std::int32_t oldH = HorzOffset_, oldV = VertOffset_;
  // The children's removal fires handlers, which may remove rows themselves, this node included: rows freed
  // meanwhile stay listed until the loop is done with them.
  const TFreedRowWatch watch(*this);
  bool gone = false;  // a handler removed the node itself, with the rest of its children
  ++UpdateCount_;
  try {
    HaltValidation();
    node->States.Include(vsClearing);
    for (PLumivexNode child = node->LastChild; child;) {
      PLumivexNode prev = child->PrevSibling;
      // Each row leaves the visible count when it leaves the chain (UnlinkNode), deeper rows first.
      child->States.Include(vsDeleting);
      RemoveNode(child, true);
      gone = watch.Gone(node);
      if (gone) break;
      // The chain stays closed behind each removed child, also where a handler removed other children: go on with
      // the last one left (the row before only when the child could not be removed).
      child = node->LastChild == child ? prev : node->LastChild;
    }
    if (!gone) {
      node->States.Exclude(vsClearing);
      if (resetHasChildren) node->States.Exclude(vsHasChildren);
      if (node != RootNode_) node->States.Exclude(vsExpanded);
      node->ChildCount = 0;
      if (node == RootNode_ || node->States.Contains(vsDeleting)) {
        // The row height of the node itself, not DefaultNodeHeight: the two differ after a density change.
        node->TotalHeight = node->NodeHeight;
        node->TotalCount = 1;
      } else {
        std::uint32_t own = IsEffectivelyFiltered(node) ? 0 : node->NodeHeight;
        PropagateTotalHeight(node, own, false);
        PropagateTotalCount(node, 1, false);
      }
      node->FirstChild = nullptr;
      node->LastChild = nullptr;
    }
  } catch (...) {
    if (!watch.Gone(node)) node->States.Exclude(vsClearing);
    --UpdateCount_;
    throw;
  }
  --UpdateCount_;
  InvalidatePositionCache();
  if (UpdateCount_ == 0) {
    PackSelection();
    // As in RemoveNode: validation halted above starts again from the event loop. Removing a row with children
    // goes on with the row itself after this, which the worker must not be walking meanwhile.
    ScheduleLayoutCatchUp();
    UpdateScrollBars(true);
    gone = gone || watch.Gone(node);  // the rows the scroll bars measure may be initialised, and their handlers act
    if (!gone && oldH == HorzOffset_ && oldV == VertOffset_) InvalidateToBottom(node);
    else Invalidate();
  }
  // The removal of a node that a handler removed told its own change.
  if (!gone && !watch.Gone(node)) NotifyStructureChange(node == RootNode_ ? nullptr : node, crChildDeleted);
}

void TBaseLumivexTree::RemoveSelectedNodes() {
  if (SelectionCount_ == 0 || MiscOptions().Contains(toReadOnly)) return;
  SuspendUpdates();
  try {
    std::vector<PLumivexNode> nodes = SelectionInTreeOrder(true);
    // The handlers of each removal may remove rows of the list still to come, or other rows. The siblings are
    // numbered once at the end, for each parent that lost children here and is still there.
    const TFreedRowWatch watch(*this);
    std::vector<PLumivexNode> parents;
    ++RenumberDeferred_;
    struct Deferred {
      std::uint32_t& Count;
      ~Deferred() { --Count; }
    } deferred{RenumberDeferred_};
    for (std::size_t i = nodes.size(); i-- > 0;) {
      if (watch.Gone(nodes[i])) continue;
      if (parents.empty() || parents.back() != nodes[i]->Parent) parents.push_back(nodes[i]->Parent);
      RemoveNode(nodes[i], false);
    }
    std::sort(parents.begin(), parents.end(), std::less<PLumivexNode>());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    for (PLumivexNode parent : parents) {
      if (watch.Gone(parent)) continue;
      std::uint32_t index = 0;
      for (PLumivexNode c = parent->FirstChild; c; c = c->NextSibling) c->Index = index++;
    }
  } catch (...) {
    ResumeUpdates();
    throw;
  }
  ResumeUpdates();
}

// ---- standard edit actions ---------------------------------------------------------------------------------

namespace {

// Whether one of the action's shortcuts is a platform binding of the standard key.
bool HasStandardShortcut(const QAction* action, QKeySequence::StandardKey key) {
  const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
  for (const QKeySequence& shortcut : action->shortcuts())
    if (!shortcut.isEmpty() && bindings.contains(shortcut)) return true;
  return false;
}

}  // namespace

bool TBaseLumivexTree::ExecuteAction(QAction* action) {
  // Qt's widgets have no handling of standard actions of their own that could take the action first.
  if (!action) return false;
  if (HasStandardShortcut(action, QKeySequence::SelectAll)) {
    SelectAll(false);
    return true;
  }
  if (HasStandardShortcut(action, QKeySequence::Delete)) {
    RemoveSelectedNodes();
    return true;
  }
  return false;
}

void TBaseLumivexTree::actionEvent(QActionEvent* event) {
  QAbstractScrollArea::actionEvent(event);
  QAction* action = event->action();
  // Only the tree's own connection is made and taken away: the program's connections of the action, also
  // those with the tree as their context, stay.
  if (event->type() == QEvent::ActionAdded) {
    // Added twice (Qt moves an action that is added again): one connection only.
    auto found = ActionConnections_.find(action);
    if (found != ActionConnections_.end()) disconnect(found->second);
    ActionConnections_[action] = connect(action, &QAction::triggered, this, [this, action] { ExecuteAction(action); });
  } else if (event->type() == QEvent::ActionRemoved) {
    auto found = ActionConnections_.find(action);
    if (found != ActionConnections_.end()) {
      disconnect(found->second);
      ActionConnections_.erase(found);
    }
  }
}

void TBaseLumivexTree::RemoveAllNodes() {
  if (MiscOptions().Contains(toReadOnly) && !Destroying_) return;
  SuspendUpdates();
  try {
    HaltValidation();
    ClearSelection();
    FocusedNode_ = nullptr;
    HotNode_ = nullptr;
    DropTargetNode_ = nullptr;
    LastDropTarget_ = nullptr;
    PendingChangeNode_ = nullptr;
    SelectionAnchor_ = nullptr;
    CheckNode_ = nullptr;
    LastSearchNode_ = nullptr;
    RemoveChildNodes(RootNode_, true);
    RootNode_->States.Include(vsHasChildren);  // the root keeps its child state
    VisibleCount_ = 0;
    HorzOffset_ = 0;
    VertOffset_ = 0;
  } catch (...) {
    ResumeUpdates();
    throw;
  }
  ResumeUpdates();
}

// ---- moving -------------------------------------------------------------------------------------------

void TBaseLumivexTree::MoveSubtree(PLumivexNode source, PLumivexNode target, TVTNodeAttachMode mode, bool childrenOnly) {
  if (mode == amNoWhere || !source || source == RootNode_) return;
  if (source == target && !((mode == amInsertBefore || mode == amInsertAfter) && childrenOnly)) return;
  if (MiscOptions().Contains(toReadOnly)) return;
  if (!target) {
    target = RootNode_;
    mode = amAddChildFirst;
  }
  TBaseLumivexTree* targetTree = TreeOfNode(target);
  if (targetTree == this && target == RootNode_) {
    if (mode == amInsertBefore) mode = amAddChildFirst;
    else if (mode == amInsertAfter) mode = amAddChildLast;
  }
  if (targetTree != this) throw ELumivexTreeError("Cross-tree moves are not supported");
  // A row whose removal runs, or one that holds it, stays where its removal expects it; nothing is linked beside
  // such a row or below it. The handlers fired below may free the source or the target.
  auto refused = [this, source, target, mode]() {
    return !RemovingRows_.empty() &&
           (HoldsRowBeingRemoved(source) || BeingRemoved(target) ||
            ((mode == amInsertBefore || mode == amInsertAfter) && BeingRemoved(target->Parent)));
  };
  if (refused()) return;
  const TFreedRowWatch watch(*this);
  if (target != RootNode_) {
    if (!target->States.Contains(vsInitialized)) InitialiseNode(target);
    else if (target->States.Contains(vsHasChildren) && target->ChildCount == 0) InitialiseChildren(target);
    if (watch.Gone(source) || watch.Gone(target)) return;
  }
  bool allowed = FireNodeMoving(source, target == RootNode_ ? nullptr : target);
  if (watch.Gone(source) || watch.Gone(target) || refused()) return;
  if (allowed) {
    if (source != target && HasAncestor(target, source))
      throw ELumivexTreeError("Target node cannot be a child node of the node to be moved.");
    HaltValidation();
    if (!childrenOnly) {
      UnlinkNode(source, true, true);
      LinkNode(source, target, mode, this);
      FireNodeMoved(source);
    } else {
      // Each child leaves the source in turn, the last one first with amAddChildFirst, else the first one, so that
      // they keep their order; amInsertAfter links each directly after the one moved before it. The next child is
      // read from the source after each move: a moved handler may have removed or moved rows. The move ends when
      // the source, the target or the place to link at is gone, and takes no more children than the source had.
      const bool lastFirst = mode == amAddChildFirst;
      PLumivexNode place = target;
      // The children are numbered once at the end: what the handlers do that counts by Index numbers them first.
      ++RenumberDeferred_;
      struct Deferred {
        std::uint32_t& Count;
        ~Deferred() { --Count; }
      } deferred{RenumberDeferred_};
      for (std::uint32_t left = source->ChildCount; left > 0; --left) {
        PLumivexNode child = lastFirst ? source->LastChild : source->FirstChild;
        if (!child) break;
        // A handler may have moved the target below the source: a child never goes below itself.
        if (child == target || HasAncestor(target, child)) break;
        UnlinkNode(child, true, false);
        LinkNode(child, place, mode, this);
        FireNodeMoved(child);
        if (mode == amInsertAfter) place = child;
        if (watch.Gone(source) || watch.Gone(target) || watch.Gone(place) || refused()) break;
      }
      // The children unlink without renumbering: the source's list is empty afterwards, or was renumbered by the
      // links above, unless the move ended early or handlers put rows back; those left are numbered now.
      if (!watch.Gone(source) && source->FirstChild) {
        std::uint32_t index = 0;
        for (PLumivexNode c = source->FirstChild; c; c = c->NextSibling) c->Index = index++;
      }
    }
  }
  InvalidatePositionCache();
  if (UpdateCount_ == 0 && allowed) {
    ScheduleValidation();
    UpdateScrollBars(true);
    Invalidate();
  }
  NotifyStructureChange(watch.Gone(source) ? nullptr : source, crNodeMoved);
}

// ---- tree states --------------------------------------------------------------------------------------

TLumivexTreeStates TBaseLumivexTree::TreeStates() const {
  std::lock_guard<std::recursive_mutex> lock(StatesLock_);
  return TreeStates_;
}

void TBaseLumivexTree::ChangeStates(TLumivexTreeStates enter, TLumivexTreeStates leave) {
  std::lock_guard<std::recursive_mutex> lock(StatesLock_);
  if (OnStateChange) {
    TLumivexTreeStates changing = (enter - TreeStates_) + (TreeStates_ * leave);
    if (!changing.Empty()) FireStateChange(enter, leave);
  }
  TreeStates_ = (TreeStates_ + enter) - leave;
}

std::int32_t TBaseLumivexTree::TopLevelRowIndex(PLumivexNode node) {
  if (!node || node->Parent != RootNode_) return 0;
  if (RootIndexDirty_) {
    RootIndexMap_.clear();
    std::int32_t row = 0;
    for (PLumivexNode n = RootNode_->FirstChild; n; n = n->NextSibling) {
      if (!n->States.Contains(vsInitialized)) InitialiseNode(n);
      if (n->States.Contains(vsVisible)) RootIndexMap_[n] = row++;
    }
    RootIndexDirty_ = false;
  }
  auto it = RootIndexMap_.find(node);
  return it == RootIndexMap_.end() ? 0 : it->second;
}

}  // namespace lumivex
