// The virtual tree-grid control: TBaseLumivexTree keeps the shape of the data (children, order, heights,
// expansion, visibility, selection) but not the data itself; everything else is asked for through events.
//
// Node store: every node carries TotalCount (itself plus all descendants) and TotalHeight (its row plus the
// laid-out rows below it when expanded). Both are updated incrementally along the path to the root on
// every change, so the scroll range is the root's TotalHeight and a row's position can be found without
// visiting the whole tree. Large trees also get a position cache built by a background worker.
//
// Construction is two-step: the constructor builds the fields, AfterConstruction() (called by Create<T>
// or by the caller) runs the virtual parts so that a derived class's overrides apply.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFont>
#include <QPointer>

class QScreen;
class QScrollBar;
class QMouseEvent;
class QWheelEvent;
class QKeyEvent;
class QFocusEvent;
class QEnterEvent;
class QContextMenuEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDragLeaveEvent;
class QDropEvent;
class QMenu;
class QAction;
class QActionEvent;

#include "Lumivex/Lumivex.Columns.h"
#include "Lumivex/Lumivex.Events.h"
#include "Lumivex/Lumivex.Header.h"
#include "Lumivex/Lumivex.Input.h"
#include "Lumivex/Lumivex.Options.h"
#include "Lumivex/Lumivex.PaintTypes.h"
#include "Lumivex/Lumivex.Types.h"

namespace lumivex {

class TTreeRenderer;  // glyph renderer of the painting code
class THeaderWidget;  // the strip above the rows where the header is painted
class TLumivexTreeHintWindow;  // the window of the hints the tree produces itself
class TBaseLumivexTree;
class TFreedRowWatch;
class TPendingAdds;

// Density, button style and other enumerations of the published properties.
enum TVTDensity : std::uint8_t { vdCompact, vdStandard, vdExpanded };
enum TVTButtonStyle : std::uint8_t { bsRectangle, bsTriangle };
enum TVTLineMode : std::uint8_t { lmNormal, lmBands };
enum TVTNodeAlignment : std::uint8_t { naFromBottom, naFromTop, naProportional };
enum TVTHintMode : std::uint8_t { hmDefault, hmHint, hmHintAndDefault, hmTooltip };
enum TVTIncrementalSearch : std::uint8_t { isAll, isNone, isInitializedOnly, isVisibleOnly };
enum TVTSearchDirection : std::uint8_t { sdForward, sdBackward };
enum TVTSearchStart : std::uint8_t { ssAlwaysStartOver, ssLastHit, ssFocusedNode };
enum TVTDrawSelectionMode : std::uint8_t { smDottedRectangle, smBlendedRectangle };
enum TCheckImageKind : std::uint8_t { ckLight, ckDark, ckSystem };
enum TBorderStyle : std::uint8_t { bsNone, bsSingle };
using TAutoScrollInterval = std::int16_t;  // 1..1000

// Window timer ids of the tree.
inline constexpr std::uintptr_t ExpandTimer = 1;
inline constexpr std::uintptr_t ScrollTimer = 4;
inline constexpr std::uintptr_t ChangeTimer = 5;
inline constexpr std::uintptr_t StructureChangeTimer = 6;
inline constexpr std::uintptr_t SearchTimer = 7;

inline constexpr std::uint32_t CacheThreshold = 2000;  // one position cache entry per this many visible nodes

struct TCacheEntry {
  PLumivexNode Node = nullptr;
  std::uint32_t AbsoluteTop = 0;  // pixels
};

// ---- enumeration ----------------------------------------------------------------------------------

class TVTNodeEnumerator;

struct TVTNodeEnumeration {
  enum Mode : std::uint8_t {
    All, CheckState, Children, Initialised, Leaves, Level, Uninitialised, Selected, Selected2, Shown,
    ShownChildren, ShownChildrenNoInit, ShownNoInit
  };
  TBaseLumivexTree* Tree = nullptr;
  Mode EnumMode = All;
  bool ConsiderChildrenAbove = false;
  PLumivexNode StartNode = nullptr;
  std::uint32_t NodeLevel = 0;
  lumivex::TCheckState State = csUncheckedNormal;
  bool IncludeFiltered = false;

  PLumivexNode Step(PLumivexNode current) const;
  TVTNodeEnumerator GetEnumerator() const;
  // Range-for support.
  TVTNodeEnumerator begin() const;
  std::nullptr_t end() const { return nullptr; }
};

class TVTNodeEnumerator {
public:
  explicit TVTNodeEnumerator(const TVTNodeEnumeration* enumeration) : Enumeration_(enumeration) {}
  bool MoveNext();
  PLumivexNode Current() const { return Current_; }
  // Range-for support.
  PLumivexNode operator*() const { return Current_; }
  TVTNodeEnumerator& operator++() { MoveNext(); return *this; }
  bool operator!=(std::nullptr_t) const { return Current_ != nullptr; }

private:
  const TVTNodeEnumeration* Enumeration_;
  PLumivexNode Current_ = nullptr;
  bool CanMove_ = true;
};

// What a dispatcher whose event names rows answers: whether those rows are all still rows of the tree once the
// handler has returned (a handler may remove them), with the event's own answer where it has one. The control's
// code must look (nodiscard; the library builds with unused results as errors): it stops, or reads the tree again
// (TBaseLumivexTree::RowThere), when they are not there. A row that a handler removed is not focused, hot, selected,
// checked, toggled or repainted afterwards by the operation that fired the handler.
struct [[nodiscard]] TRowsThere {
  bool There = true;
  explicit operator bool() const { return There; }
};
template <typename T>
struct [[nodiscard]] TAnswer {
  T Value;
  bool RowsThere = true;
};

// ---- the tree -------------------------------------------------------------------------------------

class TBaseLumivexTree : public QAbstractScrollArea {
  friend class TFreedRowWatch;
  friend class TPendingAdds;

public:
  explicit TBaseLumivexTree(QWidget* parent = nullptr);
  ~TBaseLumivexTree() override;

  // Second construction step: the parts that dispatch virtual calls (header, options, root node).
  virtual void AfterConstruction();
  template <typename Tree, typename... Args>
  static Tree* Create(Args&&... args) {
    auto* tree = new Tree(std::forward<Args>(args)...);
    tree->AfterConstruction();
    return tree;
  }

  // ---- node store --------------------------------------------------------------------------------
  virtual std::uint32_t AllocateInternalData(std::uint32_t size);
  virtual PLumivexNode AppendChildNode(PLumivexNode parent, void* userData = nullptr);
  void SetChildNodeCount(PLumivexNode node, std::uint32_t newCount);
  virtual void InitialiseNode(PLumivexNode node);
  virtual void InitialiseChildren(PLumivexNode node);
  void InitialiseSubtree(PLumivexNode node, bool recursive);
  void InitialiseChildSubtrees(PLumivexNode node, bool recursive);
  virtual void ReinitialiseNode(PLumivexNode node, bool recursive);
  virtual void ReinitialiseChildren(PLumivexNode node, bool recursive);
  virtual void ResetNode(PLumivexNode node);
  void RemoveNode(PLumivexNode node, bool reindex = true);
  void RemoveChildNodes(PLumivexNode node, bool resetHasChildren = false);
  virtual void RemoveSelectedNodes();
  // Runs a standard edit action aimed at the tree; true when handled. An action whose shortcuts include the
  // platform's keys for "select all" (QKeySequence::SelectAll) selects every node, also those that are not
  // shown; one with the keys for "delete" (QKeySequence::Delete) removes the selected nodes. Actions added to
  // the tree (QWidget::addAction) come here when they are triggered.
  virtual bool ExecuteAction(QAction* action);
  virtual void RemoveAllNodes();
  void Clear() { RemoveAllNodes(); }
  void MoveSubtree(PLumivexNode source, PLumivexNode target, TVTNodeAttachMode mode, bool childrenOnly = false);
  virtual void ChangeStates(TLumivexTreeStates enter, TLumivexTreeStates leave);
  TLumivexTreeStates TreeStates() const;
  void* NodeUserData(PLumivexNode node);
  template <typename D>
  D* NodeData(PLumivexNode node) { return static_cast<D*>(NodeUserData(node)); }
  std::uint32_t EffectiveNodeHeight(PLumivexNode node);
  std::uint32_t RootNodeCount() const { return RootNode_ ? RootNode_->ChildCount : 0; }
  void SetRootNodeCount(std::uint32_t value);
  static TBaseLumivexTree* TreeOfNode(PLumivexNode node);
  static bool HasAncestor(PLumivexNode node, PLumivexNode candidate);
  virtual std::uint32_t CountVisibleDescendants(PLumivexNode node) const;
  virtual void UpdateAllChildrenHidden(PLumivexNode node);
  void UpdateAllChildrenHiddenForAll();
  std::int32_t TopLevelRowIndex(PLumivexNode node);
  virtual void LinkNode(PLumivexNode node, PLumivexNode destination, TVTNodeAttachMode mode, TBaseLumivexTree* destTree);
  virtual void UnlinkNode(PLumivexNode node, bool keepFocus, bool reindex);
  PLumivexNode RootNode() const { return RootNode_; }
  std::int32_t NodeDataSize() const { return NodeDataSize_; }
  void SetNodeDataSize(std::int32_t value);
  std::uint32_t InternalDataSize() const { return InternalDataSize_; }
  std::uint32_t VisibleCount() const { return VisibleCount_; }
  std::uint32_t TotalCount() const { return RootNode_->TotalCount - 1; }  // all nodes but the root
  std::uint32_t TotalContentHeight() const { return RootNode_->TotalHeight - RootNode_->NodeHeight; }
  std::uint32_t DefaultNodeHeight() const { return DefaultNodeHeight_; }
  void SetDefaultNodeHeight(std::uint32_t value);
  bool Loading() const { return Loading_; }
  void BeginLoading() { Loading_ = true; }
  virtual void Loaded();
  bool Destroying() const { return Destroying_; }
  // Whether the control can receive its window's messages (the window exists and is not being destroyed).
  virtual bool HandleAllocated() const { return !Destroying_; }

  // ---- navigation and enumeration ------------------------------------------------------------------
  std::uint32_t ChildCount(PLumivexNode node) const;
  PLumivexNode NodeParent(PLumivexNode node) const;
  bool FullyVisible(PLumivexNode node) const;
  bool Expanded(PLumivexNode node) const { return node && node->States.Contains(vsExpanded); }
  bool IsVisible(PLumivexNode node);
  bool IsEffectivelyFiltered(PLumivexNode node) const;
  bool IsEffectivelyVisible(PLumivexNode node) const;  // shown: vsVisible and not effectively filtered
  std::uint32_t NodeLevel(PLumivexNode node) const;
  PLumivexNode VisibleAncestor(PLumivexNode node, bool includeFiltered = true) const;
  bool HasShownNextSibling(PLumivexNode node) const;
  bool HasShownPreviousSibling(PLumivexNode node) const;
  bool IsFirstShownChild(PLumivexNode parent, PLumivexNode node) const;
  bool IsLastShownChild(PLumivexNode parent, PLumivexNode node) const;
  PLumivexNode TopNode();
  PLumivexNode BottomNode();
  std::int32_t CompareNodePositions(PLumivexNode node1, PLumivexNode node2, bool considerChildrenAbove = false) const;

  PLumivexNode FirstNode(bool considerChildrenAbove = true);
  PLumivexNode FirstNodeUninitialised(bool considerChildrenAbove = true) const;
  PLumivexNode NextNodeInOrder(PLumivexNode node, bool considerChildrenAbove = false);
  PLumivexNode NextNodeUninitialised(PLumivexNode node, bool considerChildrenAbove = false) const;
  PLumivexNode PreviousNode(PLumivexNode node, bool considerChildrenAbove = false);
  PLumivexNode PreviousNodeUninitialised(PLumivexNode node, bool considerChildrenAbove = false) const;
  PLumivexNode LastNodeInOrder(PLumivexNode node = nullptr, bool considerChildrenAbove = true);
  PLumivexNode LastNodeUninitialised(PLumivexNode node = nullptr, bool considerChildrenAbove = true) const;
  PLumivexNode FirstChildNode(PLumivexNode node);
  PLumivexNode LastChildNode(PLumivexNode node);
  PLumivexNode LastChildUninitialised(PLumivexNode node) const;
  PLumivexNode NextSiblingNode(PLumivexNode node);
  PLumivexNode PreviousSiblingNode(PLumivexNode node);
  PLumivexNode FirstShownNode(PLumivexNode node = nullptr, bool considerChildrenAbove = true, bool includeFiltered = true);
  PLumivexNode FirstShownNodeUninitialised(PLumivexNode node = nullptr, bool considerChildrenAbove = true,
                                           bool includeFiltered = true) const;
  PLumivexNode NextShownNode(PLumivexNode node, bool considerChildrenAbove = true);
  PLumivexNode NextShownNodeUninitialised(PLumivexNode node, bool considerChildrenAbove = true) const;
  PLumivexNode PreviousShownNode(PLumivexNode node, bool considerChildrenAbove = true);
  PLumivexNode PreviousShownNodeUninitialised(PLumivexNode node, bool considerChildrenAbove = true) const;
  PLumivexNode LastShownNode(PLumivexNode node = nullptr, bool considerChildrenAbove = true, bool includeFiltered = true);
  PLumivexNode LastShownNodeUninitialised(PLumivexNode node = nullptr, bool considerChildrenAbove = true,
                                          bool includeFiltered = true) const;
  PLumivexNode FirstShownChild(PLumivexNode node, bool includeFiltered = false);
  PLumivexNode FirstShownChildUninitialised(PLumivexNode node, bool includeFiltered = false) const;
  PLumivexNode NextShownSibling(PLumivexNode node, bool includeFiltered = false);
  PLumivexNode NextShownSiblingUninitialised(PLumivexNode node, bool includeFiltered = false) const;
  PLumivexNode PreviousShownSibling(PLumivexNode node, bool includeFiltered = false);
  PLumivexNode PreviousShownSiblingUninitialised(PLumivexNode node, bool includeFiltered = false) const;
  PLumivexNode FirstSelectedNode(bool considerChildrenAbove = false);
  PLumivexNode NextSelectedNode(PLumivexNode node, bool considerChildrenAbove = false);
  PLumivexNode FirstNodeWithCheckState(lumivex::TCheckState state);
  PLumivexNode NextNodeWithCheckState(PLumivexNode node, lumivex::TCheckState state, bool considerChildrenAbove = false);
  PLumivexNode FirstInitialisedNode(bool considerChildrenAbove = false) const;
  PLumivexNode NextInitialisedNode(PLumivexNode node, bool considerChildrenAbove = false) const;
  PLumivexNode FirstLeafNode();
  PLumivexNode NextLeafNode(PLumivexNode node);
  PLumivexNode FirstNodeOfLevel(std::uint32_t level);
  PLumivexNode NextNodeOfLevel(PLumivexNode node, std::uint32_t level);

  TVTNodeEnumeration EnumerateAll(bool considerChildrenAbove = true);
  TVTNodeEnumeration EnumerateSelected(bool considerChildrenAbove = true);
  TVTNodeEnumeration EnumerateVisible(PLumivexNode startNode = nullptr, bool considerChildrenAbove = true,
                                      bool includeFiltered = false);
  TVTNodeEnumeration EnumerateChildren(PLumivexNode node);
  TVTNodeEnumeration EnumerateCheckState(lumivex::TCheckState state, bool considerChildrenAbove = true);
  TVTNodeEnumeration EnumerateInitialised(bool considerChildrenAbove = true);
  TVTNodeEnumeration EnumerateLeaves();
  TVTNodeEnumeration EnumerateLevel(std::uint32_t level);
  TVTNodeEnumeration EnumerateUninitialised(bool considerChildrenAbove = true);
  TVTNodeEnumeration EnumerateShownChildren(PLumivexNode node, bool initialise = true, bool includeFiltered = false);
  TVTNodeEnumeration EnumerateShownNoInit(PLumivexNode startNode = nullptr, bool considerChildrenAbove = true,
                                          bool includeFiltered = false);

  // ---- expansion, sorting, operations and the position cache -----------------------------------------
  void ToggleExpansion(PLumivexNode node);
  void SetExpanded(PLumivexNode node, bool value);
  virtual void ExpandAll(PLumivexNode node = nullptr);
  virtual void CollapseAll(PLumivexNode node = nullptr);
  using TAnimateCallback = std::function<bool(std::uint32_t step, std::uint32_t stepSize, void* data)>;
  virtual void Animate(std::uint32_t steps, std::uint32_t duration, const TAnimateCallback& callback, void* data);
  virtual std::int32_t CompareNodePair(PLumivexNode node1, PLumivexNode node2, TColumnIndex column);
  virtual void SortSiblingList(PLumivexNode node, TColumnIndex column, TSortDirection direction, bool initialise = true);
  virtual void SortChildren(TColumnIndex column, TSortDirection direction, bool initialise = true);
  void StartOperation(TVTOperationKind kind);
  void EndOperation(TVTOperationKind kind);
  std::int32_t OperationCount() const { return OperationCount_; }
  bool OperationCanceled() const { return false; }
  // The worker runs this class's build, never an override: the tree may be in a subclass destructor by then.
  virtual bool BuildPositionCache();
  PLumivexNode CacheEntryBeforeNode(PLumivexNode node, std::uint32_t& top) const;
  PLumivexNode CacheEntryAtPosition(std::uint32_t position, std::uint32_t& top) const;
  void InvalidatePositionCache();
  // The same for a change at one node (its row, its children's order, its subtree): counted as a layout
  // change unless it lies inside the rows a NodeAtOffset walk reads after measuring them.
  void InvalidatePositionCache(PLumivexNode where);
  virtual void ScheduleValidation();
  void HaltValidation();
  // HaltValidation unless validation is halted already (cheap when many rows change in a row).
  void StopValidationForChange();
  // Once the current work on the user-interface thread is done (painting, a walk): ScheduleValidation, and the
  // scroll bars follow the range when rows measured meanwhile changed it behind their back.
  void ScheduleLayoutCatchUp();
  // After a change that halted validation without moving a row (an option change): validation is scheduled
  // again unless it is queued or the cache in use already, or an update bracket will do it when it ends.
  void ResumeValidation();
  const std::vector<TCacheEntry>& PositionCache() const { return PositionCache_; }
  std::uint32_t CacheStartIndex() const { return CacheStartIndex_; }
  // Walk helpers that use the position cache while it is valid.
  PLumivexNode NodeAtOffset(std::uint32_t y, std::uint32_t& nodeTop);  // y in content coordinates
  std::uint32_t NodeTopOffset(PLumivexNode node);                       // content coordinates
  std::uint64_t ValidationGeneration() const { return ValidationGeneration_.load(std::memory_order_acquire); }

  // ---- update bracket, notifications, check states and node setters ---------------------------------
  virtual void SuspendUpdates();
  virtual void ResumeUpdates();
  std::int32_t UpdateCount() const { return UpdateCount_; }
  virtual void NotifyStructureChange(PLumivexNode node, TChangeReason reason);
  virtual void RecordPendingChange(bool structure, PLumivexNode node, TChangeReason reason);
  bool ChangeCheckState(PLumivexNode node, lumivex::TCheckState value);
  void SetNodeCheckState(PLumivexNode node, lumivex::TCheckState value);
  void SetNodeCheckType(PLumivexNode node, lumivex::TCheckType value);
  virtual lumivex::TCheckState NextCheckState(lumivex::TCheckType checkType, lumivex::TCheckState checkState) const;
  void SetNodeHeight(PLumivexNode node, std::uint32_t value);
  void SetNodeFiltered(PLumivexNode node, bool value);
  void SetNodeVisible(PLumivexNode node, bool value);
  virtual void ScaleNodeMetrics(double horizontalFactor, double verticalFactor);
  // Compares the screen's font resolution with the one the metrics were made for; with toAutoChangeScale a
  // change scales them (ScaleNodeMetrics). Runs when the tree moves to another screen or its screen's
  // resolution changes.
  void CheckScreenScale();
  virtual void FontChanged();
  virtual void WMTimer(std::uintptr_t id);  // a tree timer expired

  // ---- event dispatchers --------------------------------------------------------------------------
  // Every handler runs through THandlerRun (Lumivex.Events.h): the rows it frees keep their memory until the control
  // is back in its event loop, so a row pointer the control holds can always be asked whether it is still there.
  // True for nil.
  bool RowThere(PLumivexNode node) const;
  virtual bool FireCanSplitterResizeNode(QPoint p, PLumivexNode node, TColumnIndex column);
  virtual void FireChange(PLumivexNode node);
  virtual TRowsThere FireCheckClick(PLumivexNode node, lumivex::TCheckState newState);
  virtual TAnswer<bool> FireChecking(PLumivexNode node, lumivex::TCheckState& newState);
  virtual void FireCollapsed(PLumivexNode node);
  virtual bool FireCollapsing(PLumivexNode node);
  virtual void FireColumnClick(TColumnIndex column, TShiftState shift);
  virtual void FireColumnDblClick(TColumnIndex column, TShiftState shift);
  virtual bool FireDragAllowed(PLumivexNode node, TColumnIndex column);
  virtual void FireDragDrop(QObject* source, TShiftState shift, const QPoint& pt, TDropMode mode);
  virtual bool FireDragOver(QObject* source, TShiftState shift, TDragState state, const QPoint& pt, TDropMode mode);
  virtual void FireDrawHint(TCanvas* canvas, PLumivexNode node, QRect r, TColumnIndex column);
  virtual void FireExpanded(PLumivexNode node);
  virtual bool FireExpanding(PLumivexNode node);
  virtual void FireFocusChanged(PLumivexNode node, TColumnIndex column);
  virtual TAnswer<bool> FireFocusChanging(PLumivexNode oldNode, PLumivexNode newNode, TColumnIndex oldColumn, TColumnIndex newColumn);
  virtual void FireFreeNode(PLumivexNode node);
  virtual TRowsThere FireGetHintKind(PLumivexNode node, TColumnIndex column, TVTHintKind& kind);
  virtual TRowsThere FireGetHintSize(PLumivexNode node, TColumnIndex column, QRect& r);
  virtual std::int32_t FireGetNodeDataSize();
  virtual TRowsThere FireHotChange(PLumivexNode oldNode, PLumivexNode newNode);
  virtual TAnswer<bool> FireInitChildren(PLumivexNode node, std::uint32_t& childCount);
  virtual TRowsThere FireInitNode(PLumivexNode parent, PLumivexNode node, TLumivexNodeInitStates& initStates);
  virtual bool FireKeyAction(std::uint16_t& charCode, TShiftState& shift);
  virtual std::int32_t FireMeasureItem(TCanvas* canvas, PLumivexNode node, std::int32_t nodeHeight);
  virtual void FireMouseEnter();
  virtual void FireMouseLeave();
  virtual TRowsThere FireNodeClick(const THitInfo& hitInfo);
  virtual TRowsThere FireNodeDblClick(const THitInfo& hitInfo);
  virtual bool FireNodeHeightDblClickResize(PLumivexNode node, TColumnIndex column, TShiftState shift, QPoint p);
  virtual bool FireNodeHeightTracking(PLumivexNode node, TColumnIndex column, TShiftState shift, QPoint& trackPoint, QPoint p);
  virtual void FireNodeMoved(PLumivexNode node);
  virtual bool FireNodeMoving(PLumivexNode node, PLumivexNode target);
  virtual void FireRemoveFromSelection(PLumivexNode node);
  virtual void FireScroll(std::int32_t deltaX, std::int32_t deltaY);
  virtual void FireStructureChange(PLumivexNode node, TChangeReason reason);
  virtual void FireUpdating(TVTUpdateState state);
  virtual void FireStateChange(TLumivexTreeStates enter, TLumivexTreeStates leave);
  virtual void FireStartOperation(TVTOperationKind kind);
  virtual void FireEndOperation(TVTOperationKind kind);
  virtual void FireResetNode(PLumivexNode node);
  virtual bool FireGetCellIsEmpty(PLumivexNode node, TColumnIndex column);
  virtual void FireAddToSelection(PLumivexNode node);
  virtual QMenu* FindNodePopupMenu(PLumivexNode node, TColumnIndex column, QPoint position);
  virtual void ShowNodePopupMenu(PLumivexNode node, TColumnIndex column, QPoint position);
  // The context-menu key's menu: the focused node's (at the middle of its text), else the one for no node.
  void ShowFocusedNodePopupMenu();

  // ---- selection and focus (the full selection code builds on these) ----------------------------------
  bool GetSelected(PLumivexNode node) const { return node && node->States.Contains(vsSelected); }
  virtual bool SetSelected(PLumivexNode node, bool value);
  virtual void AddNodeToSelection(PLumivexNode node);
  virtual void RemoveFromSelection(PLumivexNode node);
  virtual void ClearSelection();
  virtual void ClearSelectionAnchor();
  std::int32_t PackNodeArray(std::vector<PLumivexNode>& array, std::int32_t count);
  // Removes the marked entries of the selection array (SelectionCount_ counts only the others); sorts in the
  // nodes that single selections appended out of order first.
  void PackSelection();
  void SortSelectionTail();
  std::vector<PLumivexNode> SelectionInTreeOrder(bool topLevelOnly);
  virtual void EnsureSelectedNode();
  // Selecting a node gives the focus to a shown column when the focused one is not shown (or none).
  void EnsureFocusedColumnShown();
  std::int32_t SelectedCount() const { return SelectionCount_; }
  PLumivexNode FocusedNode() const { return FocusedNode_; }
  virtual void SetFocusedNode(PLumivexNode node);
  TColumnIndex FocusedColumn() const { return FocusedColumn_; }
  virtual void SetFocusedColumn(TColumnIndex column);
  void SetFocusedColumnValue(TColumnIndex column) { FocusedColumn_ = column; }
  PLumivexNode HotNode() const { return HotNode_; }
  PLumivexNode DropTargetNode() const { return DropTargetNode_; }

  // ---- selection operations, ranges, rubber band and focus (Lumivex.SelectionOps.cpp) ------------------
  virtual void AddNodesToSelection(std::vector<PLumivexNode>& nodes, std::int32_t count, bool force);
  bool InsertNodeIntoSelection(PLumivexNode node, bool force);
  bool InsertIntoSelection(std::vector<PLumivexNode>& items, std::int32_t count, bool force);
  // Merges count nodes, unselected so far and sorted by address, into the selection array.
  void MergeIntoSelection(const std::vector<PLumivexNode>& items, std::int32_t count);
  virtual bool FindInSelection(PLumivexNode node, std::int32_t& index, std::int32_t lowBound, std::int32_t highBound);
  virtual void MarkRemovedFromSelection(PLumivexNode node);
  virtual void ClearSelectionArray();
  virtual void CacheNode(PLumivexNode node);
  virtual void ClearNodeCache();
  virtual void SelectNodeRange(PLumivexNode startNode, PLumivexNode endNode, bool addOnly);
  virtual void ToggleNodeRange(PLumivexNode startNode, PLumivexNode endNode);
  virtual void UnselectNodeRange(PLumivexNode startNode, PLumivexNode endNode);
  void SelectAll(bool visibleOnly);
  void ApplyClickSelection(PLumivexNode oldFocused, PLumivexNode node, TShiftState shift, bool dragPossible);
  virtual void PickNextSelectionCandidate(PLumivexNode node);
  void KeepSelectionAfterCollapse();  // toAlwaysSelectNode: a hidden selection moves to its visible ancestor
  virtual void NotifyChange(PLumivexNode node);
  virtual void FocusNodeInternal(PLumivexNode node, bool ask);
  virtual void SetFocusedNodeAndColumn(PLumivexNode node, TColumnIndex column);
  virtual void EnsureFocusedNode();
  virtual bool UpdateSelectionRect(std::int32_t x, std::int32_t y);
  bool UpdateDrawSelection(std::int32_t x, std::int32_t y);
  void StartDrawSelection(QPoint clientPoint, TShiftState shift);
  PLumivexNode SelectionAnchor() const { return SelectionAnchor_; }
  std::int32_t LastSelectionLevel() const { return LastSelectionLevel_; }
  bool SelectionLocked() const { return SelectionLocked_; }
  void SetSelectionLocked(bool value) { SelectionLocked_ = value; }
  // The selected nodes in address order. Inside an update bracket removals only mark their entries; those
  // are packed away first, so every entry is a selected node.
  const std::vector<PLumivexNode>& SelectionArray() {
    PackSelection();
    return Selection_;
  }

  // ---- hit testing and the mouse (Lumivex.HitTest.cpp, Lumivex.Mouse.cpp) -------------------------------
  virtual void GetHitInfoAt(std::int32_t x, std::int32_t y, bool relative, THitInfo& hitInfo);
  PLumivexNode NodeAtPosition(std::int32_t x, std::int32_t y, bool relative, std::int32_t& nodeTop);
  PLumivexNode NodeAtPoint(std::int32_t x, std::int32_t y);
  virtual void ClassifyHitLeftToRight(THitInfo& hitInfo, std::int32_t offset, std::int32_t right, TAlignment alignment);
  virtual void ClassifyHitRightToLeft(THitInfo& hitInfo, std::int32_t offset, std::int32_t right, TAlignment alignment);
  virtual void MouseButtonDown(Qt::MouseButton button, TShiftState shift, QPoint clientPos, THitInfo& hitInfo);
  virtual void MouseButtonUp(TShiftState keys, THitInfo& hitInfo);
  virtual void MouseDoubleClick(Qt::MouseButton button, TShiftState shift, QPoint clientPos, THitInfo& hitInfo);
  virtual void TrackHotNode(std::int32_t x, std::int32_t y);
  bool CanResizeNodeHeight(QPoint p, PLumivexNode node, TColumnIndex column);
  virtual bool HasNodePopupMenu(PLumivexNode node, TColumnIndex column, QPoint p);
  bool HotButtonHit() const { return HotButtonHit_; }
  TColumnIndex HotColumn() const { return HotColumn_; }
  PLumivexNode CheckNode() const { return CheckNode_; }
  lumivex::TCheckState PendingCheckState() const { return PendingCheckState_; }
  QMenu* PopupMenu = nullptr;
  // A mouse message at a client position (header top = 0); the header widget and the viewport both end here.
  void HandleClientMouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, TShiftState shift,
                         QPoint client, QPoint global);
  QPoint ViewportToClient(QPoint p) const;
  void SetTreeCursor(Qt::CursorShape shape);
  virtual void InputTimer(std::uintptr_t id);  // timers 1, 4 and 7
  // The button press that may start a drag (set when the press allows one, cleared at the release).
  QPoint DragStartPos() const { return DragStartPos_; }

  // ---- keyboard and incremental search (Lumivex.Keyboard.cpp) -------------------------------------------
  virtual void RunIncrementalSearch(char16_t code);
  virtual TAnswer<std::int32_t> FireIncrementalSearch(PLumivexNode node, const QString& text);
  QString SearchBuffer() const { return SearchBuffer_; }
  PLumivexNode LastSearchNode() const { return LastSearchNode_; }
  void StopIncrementalSearch();  // timer 7 expired: the next key starts a new search
  void SetHelpContext(std::int32_t value) { HelpContext_ = value; }
  std::int32_t HelpContext() const { return HelpContext_; }
  TEvent<void(std::int32_t)> OnShowHelp;  // opens a help topic (the application's help service)

  // ---- drag and drop, auto-scroll and hints (Lumivex.DragDrop.cpp, Lumivex.Hints.cpp) -------------------
  PLumivexNode DropNode() const { return DropTargetNode_; }
  virtual bool AutoScrollAllowed();
  virtual TDropMode ComputeDropMode(QPoint p, const THitInfo& hitInfo, QRect r);
  virtual std::uint32_t ComputeAutoScrollEdges(std::int32_t x, std::int32_t y);
  virtual void UpdateAutoScroll(std::int32_t x, std::int32_t y);
  virtual void ExpandDropNode();
  virtual void FinishDrag();
  virtual std::uint32_t TrackDragOver(QObject* source, TShiftState keyState, QPoint screenPt, TDragState state);
  // Starts the drag of the selected nodes (a QDrag); returns when the drag has ended.
  virtual void DoDragging(QPoint clientPos);
  // OnStartDrag; a drag object supplied by the handler is returned and becomes the drag's source.
  virtual QObject* NotifyStartDrag();
  // OnEndDrag (target nullptr when the drag ended nowhere; x, y in the target's coordinates), then FinishDrag.
  virtual void NotifyEndDrag(QObject* target, std::int32_t x, std::int32_t y);
  bool QueryDragAccept(QObject* source, TShiftState shift, QPoint client, TDragState state);
  void NotifyDragDrop(QObject* source, TShiftState shift, QPoint client);
  QObject* DragSourceOf(const class QDropEvent* event) const;
  virtual TVTHintKind DefaultHintKind() { return vhkText; }
  virtual QString NodeHintText(PLumivexNode node, TColumnIndex column, TVTTooltipLineBreakStyle& style);
  virtual QString NodeTooltipText(PLumivexNode node, TColumnIndex column, TVTTooltipLineBreakStyle& style);
  // The hint decision for a tool-tip request at a client position; True when a hint is to be shown.
  bool HandleHintShow(THintRequest& request);
  bool HeaderHintEvent(class QHelpEvent* help);  // a tool-tip request of the header strip
  // The window that shows the hints the tree produces itself (created on first use, owned by the tree).
  TLumivexTreeHintWindow* HintWindow();
  // Takes away any hint on screen: the tree's own and the plain tool tip.
  void CancelHint();
  QString Hint;
  bool ShowHint = true;
  std::uint32_t AutoScrollStartTick() const { return AutoScrollStartTick_; }
  QRect LastHintArea() const { return LastHintArea_; }
  const TVTHintData& ActiveHint() const { return ActiveHint_; }
  enum TDragMode : std::uint8_t { dmManual, dmAutomatic };
  TDragMode DragMode = dmManual;

  // ---- scrolling, ranges and invalidation (the scrolling and painting code refines these) -------------
  virtual void UpdateHorzRange();
  virtual void UpdateVertRange();
  virtual void UpdateRanges();
  virtual void UpdateHorzScrollBar(bool doRepaint);
  virtual void UpdateVertScrollBar(bool doRepaint);
  virtual void UpdateScrollBars(bool doRepaint);
  virtual bool ScrollIntoView(PLumivexNode node, bool center, bool horizontally = false);
  virtual QRect InvalidateNode(PLumivexNode node);
  virtual void InvalidateBelowNode(PLumivexNode node);
  virtual void InvalidateToBottom(PLumivexNode node);
  virtual void InvalidateColumn(TColumnIndex column);
  virtual void Invalidate();
  virtual void UpdateHeaderRect();
  virtual QRect HeaderRect() const;
  virtual std::int32_t RightToLeftShift(bool excludeScrollBar = false) const;
  virtual std::int32_t ClientWidth() const;
  virtual std::int32_t ClientHeight() const;
  virtual void ColumnResizeNotification(TColumnIndex column);  // repaints the column, fires OnColumnResize
  virtual void RecreateWindow() {}
  std::int32_t HorzOffset() const { return HorzOffset_; }
  std::int32_t VertOffset() const { return VertOffset_; }
  std::int32_t EffectiveHorzOffset() const;
  std::uint32_t HorzRange() const { return HorzRange_; }
  std::uint32_t VertRange() const { return VertRange_; }
  virtual void SetHorzOffset(std::int32_t value);
  virtual void SetVertOffset(std::int32_t value);
  // Right-to-left alignment (columns from the right, the vertical bar on the left, the view starting at the
  // content's right end) is bdRightToLeft alone; the other right-to-left modes mirror only the cells' contents.
  bool UseRightToLeftAlignment() const { return BiDiMode_ == bdRightToLeft; }

  // ---- scroll geometry (Lumivex.Scroll.cpp) -----------------------------------------------------------
  enum TScrollOffsetOption : std::uint8_t { soRepaintHeader, soRepaintScrollBars, soScrollClientArea, soUpdateScrollBars };
  using TScrollOffsetOptions = TSet<TScrollOffsetOption>;
  static TScrollOffsetOptions AllScrollOffsetOptions() { return TScrollOffsetOptions::FromBits(15); }
  QRect NodeDisplayRect(PLumivexNode node, TColumnIndex column, bool textOnly, bool unclipped,
                        bool applyContentMargin = false);
  virtual bool ApplyScrollOffsets(QPoint value, TScrollOffsetOptions options, const QRect* clipRect);
  virtual void ShowTreeScrollBar(std::int32_t bar, bool show);
  virtual std::uint32_t MaxRowExtent();
  bool ScrollColumnIntoView(TColumnIndex column, bool center);
  void ScrollNodeToTop(PLumivexNode node);
  void ScrollNodeToBottom(PLumivexNode node);
  virtual void TimerScroll();
  void TimerScrollAt(QPoint cursorGlobal);
  void RepaintNode(PLumivexNode node);
  bool IsDrawSelecting() const;
  std::int32_t HeaderHeightShown() const;
  // The window system's window of the control exists (the control or its window has been shown).
  bool WindowCreated() const { return HandleAllocated() && testAttribute(Qt::WA_WState_Created); }

  // ---- painting (Lumivex.Painting.cpp, Lumivex.HeaderPaint.cpp) ---------------------------------------
  virtual void Paint(QPainter& canvas, QRect pendingPaintRect);  // canvas and rectangle in client coordinates
  virtual void PaintCheckBox(QPainter& canvas, const TVTImageSlot& slot, bool selected);
  virtual void PaintNodeImage(TVTPaintContext& ctx, TVTImageInfoIndex slotIndex, bool doOverlay);
  virtual void PaintExpandButton(QPainter& canvas, PLumivexNode node, TColumnIndex column, QRect cellRect,
                                 int buttonX, int buttonY, TBiDiMode bidiMode);
  virtual void PaintConnectorLines(const TVTPaintContext& ctx, int vAlign, int indentSize, const TLineImage& lineImage);
  virtual void PaintRubberBand(QImage& buffer, int windowLeft, QRect selectionRect, QRect targetRect);
  virtual void PaintCellSelection(TVTPaintContext& ctx, int windowLeft, int maxWidth);
  virtual void PaintRows(QPainter& targetCanvas, QRect window, QPoint target, TVTInternalPaintOptions options);
  virtual void PaintCellContent(TVTPaintContext& ctx) {}
  virtual std::int32_t CellContentWidth(PLumivexNode node, TColumnIndex column, QPainter* canvas) { return 0; }
  virtual std::int32_t CellExtraWidth(PLumivexNode node, TColumnIndex column, QPainter* canvas) { return 0; }
  virtual bool IsCellEmpty(PLumivexNode node, TColumnIndex column);
  virtual TCustomImageList* GetCheckImageList(TCheckImageKind kind);
  virtual void PaintHeaderDropMark(QPainter& canvas, QRect r, TVTDropMarkMode mode);
  virtual std::int32_t MaxColumnContentWidth(TColumnIndex column, bool useInView);
  std::int32_t BuildLineImage(PLumivexNode node, TLineImage& lineImage);
  std::int32_t CheckImageIndex(PLumivexNode node);
  static std::int32_t CheckImageIndexFor(TCheckType type, TCheckState state, bool enabled, bool hot);
  std::int32_t ExpandButtonSize() const;
  TCustomImageList* CheckGlyphList() const { return CheckGlyphList_; }
  bool HasCheckImages() const;  // check images exist (a list, or ckSystem)
  QSize CheckImageSize() const;
  QSize ImageListSize(TCustomImageList* list) const;
  void ResolveImage(PLumivexNode node, TColumnIndex column, TVTImageKind kind, TVTImageSlot& slot,
                    TCustomImageList* defaultImages);
  double DpiScale() const { return DpiScale_; }
  int FontPPI() const;
  QColor ToQColor(TColor color) const;
  static TColor QColorToTColor(const QColor& color);
  TDropMode DropMode() const { return DropMode_; }
  void SetDropTarget(PLumivexNode node, TDropMode mode) { DropTargetNode_ = node; DropMode_ = mode; }
  void SetHotNode(PLumivexNode node, bool buttonHit) { HotNode_ = node; HotButtonHit_ = buttonHit; }
  QRect NewSelRect() const { return NewSelRect_; }
  THeaderWidget* HeaderWidget() const { return HeaderWidget_; }
  void RepaintHeaderArea();
  void PlaceHeaderWidget();

  // ---- classes and objects --------------------------------------------------------------------------
  virtual std::unique_ptr<TVTHeader> CreateHeader();                             // the header class query
  virtual std::unique_ptr<TCustomLumivexTreeOptions> CreateOptions();             // the options class query
  TVTHeader* Header() const { return Header_.get(); }
  void SetHeader(const TVTHeader& value) { Header_->Assign(value); }
  TCustomLumivexTreeOptions* TreeOptions() const { return TreeOptions_.get(); }
  void SetTreeOptions(const TCustomLumivexTreeOptions& value) { TreeOptions_->Assign(value); }
  TScrollBarOptions* ScrollBarOptions() const { return ScrollBarOptions_.get(); }
  void SetScrollBarOptions(const TScrollBarOptions& value) { ScrollBarOptions_->Assign(value); }
  TVTColors* Colors() const { return Colors_.get(); }
  void SetColors(const TVTColors& value) { Colors_->Assign(value); }
  virtual void Assign(const TBaseLumivexTree& source);
  std::int32_t Scale96ToFont(std::int32_t value) const;
  TColor BrushColor() const { return Color_; }
  TBiDiMode BiDiMode() const { return BiDiMode_; }
  void SetBiDiMode(TBiDiMode value);  // a mode of its own: the tree stops following its parent's direction
  // The tree takes its mode from the layout direction Qt gives it (its parent's, or the application's for a
  // window): right to left becomes bdRightToLeft, left to right bdLeftToRight.
  bool ParentBiDiMode() const { return ParentBiDiMode_; }
  void SetParentBiDiMode(bool value);

  // Option accessors used throughout the control.
  TVTPaintOptions PaintOptions() const { return TreeOptions_->PaintOptions(); }
  TVTAutoOptions AutoOptions() const { return TreeOptions_->AutoOptions(); }
  TVTSelectionOptions SelectionOptions() const { return TreeOptions_->SelectionOptions(); }
  TVTMiscOptions MiscOptions() const { return TreeOptions_->MiscOptions(); }
  TVTAnimationOptions AnimationOptions() const { return TreeOptions_->AnimationOptions(); }
  // Automatic sorting (after inserts, expansion and update brackets) needs toAutoSort and a real sort column,
  // so that nodes stay uninitialised until they are used.
  bool AutoSortActive() const;

  // Side effects of option changes (called by the options object after it stored the new set).
  virtual void PaintOptionsChanged(TVTPaintOptions oldOptions, TVTPaintOptions newOptions);
  virtual void AutoOptionsChanged(TVTAutoOptions oldOptions, TVTAutoOptions newOptions);
  virtual void SelectionOptionsChanged(TVTSelectionOptions oldOptions, TVTSelectionOptions newOptions);
  virtual void MiscOptionsChanged(TVTMiscOptions oldOptions, TVTMiscOptions newOptions);
  void AboutToChangePaintOptions(TVTPaintOptions oldOptions, TVTPaintOptions newOptions);

  // ---- published properties -------------------------------------------------------------------------
  TAlignment Alignment() const { return Alignment_; }
  void SetAlignment(TAlignment value);
  std::uint32_t AnimationDuration() const { return AnimationDuration_; }
  void SetAnimationDuration(std::uint32_t value);
  std::uint32_t AutoExpandDelay = 1000;
  std::uint32_t AutoScrollDelay = 1000;
  TAutoScrollInterval AutoScrollInterval = 1;
  std::uint32_t BottomSpace() const { return BottomSpace_; }
  void SetBottomSpace(std::uint32_t value);
  TVTButtonStyle ButtonStyle() const { return ButtonStyle_; }
  void SetButtonStyle(TVTButtonStyle value);
  std::uint32_t ChangeDelay = 0;
  TCheckImageKind CheckImageKind() const { return CheckImageKind_; }
  void SetCheckImageKind(TCheckImageKind value);
  std::int32_t CheckImageWidth() const { return CheckImageWidth_; }
  TVTNodeAttachMode DefaultPasteMode = amAddChildLast;
  TVTDensity Density() const { return Density_; }
  void SetDensity(TVTDensity value);
  std::int32_t DragHeight = 350;
  std::int32_t DragWidth = 200;
  TVTDrawSelectionMode DrawSelectionMode = smDottedRectangle;
  QString EmptyListMessage() const { return EmptyListMessage_; }
  void SetEmptyListMessage(const QString& value);
  TVTHintMode HintMode = hmTooltip;
  Qt::CursorShape HotCursor = Qt::ArrowCursor;
  TCustomImageList* Images() const { return Images_; }
  void SetImages(TCustomImageList* value);
  TVTIncrementalSearch IncrementalSearch() const { return IncrementalSearch_; }
  void SetIncrementalSearch(TVTIncrementalSearch value);
  TVTSearchDirection IncrementalSearchDirection = sdForward;
  TVTSearchStart IncrementalSearchStart = ssFocusedNode;
  std::uint32_t IncrementalSearchTimeout = 1000;
  std::uint32_t Indent() const { return Indent_; }
  void SetIndent(std::uint32_t value);
  TVTLineMode LineMode() const { return LineMode_; }
  void SetLineMode(TVTLineMode value);
  std::int32_t Margin() const { return Margin_; }
  void SetMargin(std::int32_t value);
  TVTNodeAlignment NodeAlignment() const { return NodeAlignment_; }
  void SetNodeAlignment(TVTNodeAlignment value);
  std::uint8_t SelectionBlendFactor = 128;
  std::uint32_t SelectionCurveRadius() const { return SelectionCurveRadius_; }
  void SetSelectionCurveRadius(std::uint32_t value);
  TCustomImageList* StateImages() const { return StateImages_; }
  void SetStateImages(TCustomImageList* value);
  std::int32_t TextMargin() const { return TextMargin_; }
  void SetTextMargin(std::int32_t value);
  bool WantTabs = false;
  std::int32_t ImagesWidth() const { return ImagesWidth_; }
  void SetImagesWidth(std::int32_t value);
  std::int32_t StateImagesWidth() const { return StateImagesWidth_; }
  void SetStateImagesWidth(std::int32_t value);
  TBorderStyle BorderStyle() const { return BorderStyle_; }
  void SetBorderStyle(TBorderStyle value);
  TTreeRenderer* Renderer() const { return Renderer_.get(); }
  // A component the tree refers to is being freed.
  virtual void FreeNotification(void* component);

  // ---- events -----------------------------------------------------------------------------------------
  // A handler may change the tree in any event: the rows it frees keep their memory until the control is back in its
  // event loop (THandlerRun), and the operation that fired it goes on with the rows still there. Changes that an
  // operation cannot honour are refused or ignored, never read from freed memory:
  // - while a row's removal runs, the handlers it fires cannot select or focus that row (or a row holding it), give
  //   it children, move it, or place a row beside it (RemovingRows_);
  // - a double click whose OnNodeDblClick or OnColumnDblClick removes the row ends there: no toggle, check or height
  //   reset follows;
  // - OnInitNode that removes its row: the init states it answered are ignored; OnInitChildren that removes its row:
  //   the child count is ignored;
  // - OnChecking that removes its row: the check is not made, as if refused; OnChecked (or the tri-state following of
  //   children and parents) that removes rows: the rows removed are neither checked nor counted for the parent;
  // - OnHotChange that removes the new hot row: no row is hot until the pointer moves again;
  // - OnIncrementalSearch that removes the row asked about: the repeated key searches from the first row, a walk
  //   ends; OnInitNode that removes the row a search step arrives at: the step is taken again;
  // - OnInitNode (or OnInitChildren) of a walk's step that removes rows (SelectAll, the range operations, ExpandAll,
  //   the navigation keys): a removed row is not initialised, taken, focused or stepped from; the walk steps again
  //   from the row it stands on, or from the last row still there that it took, and a key whose focused row went
  //   moves nothing;
  // - a row that a handler removed while an operation ran is not focused or selected by that operation, nor told to
  //   OnChange, OnStructureChange or any later event of it;
  // - OnGetHintKind, OnGetHintSize or OnGetHint (or a cell event the hint asks) that removes the row: no hint shows;
  // - OnInitChildren that answers no children while a handler of the removals gives the row children again: the row
  //   keeps them;
  // - a paint, measure, compare or cell event (or OnInitNode fired from painting, hit testing or column fitting) that
  //   removes rows: the pass that fired it ends with the rows it had already reached, their memory kept, and the
  //   removed rows leave the view with the next paint.
  TVTAddToSelectionEvent OnAddToSelection;
  TVTAfterCellPaintEvent OnAfterCellPaint;
  TVTAfterItemEraseEvent OnAfterItemErase;
  TVTAfterItemPaintEvent OnAfterItemPaint;
  TVTPaintEvent OnAfterPaint;
  TVTBeforeCellPaintEvent OnBeforeCellPaint;
  TVTBeforeDrawLineImageEvent OnBeforeDrawTreeLine;
  TVTBeforeItemEraseEvent OnBeforeItemErase;
  TVTBeforeItemPaintEvent OnBeforeItemPaint;
  TVTPaintEvent OnBeforePaint;
  TVTCanSplitterResizeNodeEvent OnCanSplitterResizeNode;
  TVTChangeEvent OnChange;
  TVTChangeEvent OnChecked;
  TVTCheckChangingEvent OnChecking;
  TNotifyEvent OnClick;
  TVTChangeEvent OnCollapsed;
  TVTChangingEvent OnCollapsing;
  TVTColumnClickEvent OnColumnClick;
  TVTColumnDblClickEvent OnColumnDblClick;
  TVTCompareEvent OnCompareNodes;
  TContextPopupEvent OnContextPopup;
  TNotifyEvent OnDblClick;
  TVTDragAllowedEvent OnDragAllowed;
  TVTDragOverEvent OnDragOver;
  TVTDragDropEvent OnDragDrop;
  TVTDrawHintEvent OnDrawHint;
  TVTDrawTextEvent OnDrawText;
  TEndDragEvent OnEndDock;
  TEndDragEvent OnEndDrag;
  TVTOperationEvent OnEndOperation;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TVTChangeEvent OnExpanded;
  TVTChangingEvent OnExpanding;
  TVTFocusChangeEvent OnFocusChanged;
  TVTFocusChangingEvent OnFocusChanging;
  TVTFreeNodeEvent OnFreeNode;
  TVTGetCellIsEmptyEvent OnGetCellIsEmpty;
  TVTGetCursorEvent OnGetCursor;
  TVSTGetTextEvent OnGetText;
  TVTPaintText OnPaintText;
  TVTHelpContextEvent OnGetHelpContext;
  TVTHintKindEvent OnGetHintKind;
  TVTGetHintSizeEvent OnGetHintSize;
  TVTGetImageEvent OnGetImageIndex;
  TVTGetImageExEvent OnGetImageIndexEx;
  TVTGetImageTextEvent OnGetImageText;
  TVTGetHintEvent OnGetHint;
  TVTGetNodeDataSizeEvent OnGetNodeDataSize;
  TVTPopupEvent OnGetPopupMenu;
  TVTHotNodeChangeEvent OnHotChange;
  TVTIncrementalSearchEvent OnIncrementalSearch;
  TVTInitChildrenEvent OnInitChildren;
  TVTInitNodeEvent OnInitNode;
  TVTKeyActionEvent OnKeyAction;
  TKeyEvent OnKeyDown;
  TKeyPressEvent OnKeyPress;
  TKeyEvent OnKeyUp;
  TVTMeasureItemEvent OnMeasureItem;
  TVTMeasureTextEvent OnMeasureTextWidth;
  TVTMeasureTextEvent OnMeasureTextHeight;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TMouseWheelEvent OnMouseWheel;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TVSTNewTextEvent OnNewText;
  TVTNodeClickEvent OnNodeClick;
  TVTNodeCopiedEvent OnNodeCopied;    // never fired: the tree has no copy operation
  TVTNodeCopyingEvent OnNodeCopying;  // never fired: the tree has no copy operation
  TVTNodeClickEvent OnNodeDblClick;
  TVTNodeHeightDblClickResizeEvent OnNodeHeightDblClickResize;
  TVTNodeHeightTrackingEvent OnNodeHeightTracking;
  TVTNodeMovedEvent OnNodeMoved;
  TVTNodeMovingEvent OnNodeMoving;
  TVTBackgroundPaintEvent OnPaintBackground;
  TVTRemoveFromSelectionEvent OnRemoveFromSelection;
  TVTChangeEvent OnResetNode;
  TNotifyEvent OnResize;
  TVTScrollEvent OnScroll;
  TVSTShortenStringEvent OnShortenString;
  TVTScrollBarShowEvent OnShowScrollBar;
  TStartDockEvent OnStartDock;
  TStartDragEvent OnStartDrag;
  TVTOperationEvent OnStartOperation;
  TVTStateChangeEvent OnStateChange;
  TVTStructureChangeEvent OnStructureChange;
  TVTUpdatingEvent OnUpdating;
  TUTF8KeyPressEvent OnUTF8KeyPress;
  // Header events (sender: the header).
  TVTAdvancedHeaderPaintEvent OnAdvancedHeaderDraw;
  TVTAfterAutoFitColumnEvent OnAfterAutoFitColumn;
  TVTAfterAutoFitColumnsEvent OnAfterAutoFitColumns;
  TVTAfterColumnWidthTrackingEvent OnAfterColumnWidthTracking;
  TVTAfterGetMaxColumnWidthEvent OnAfterGetMaxColumnWidth;
  TVTAfterHeaderHeightTrackingEvent OnAfterHeaderHeightTracking;
  TVTBeforeAutoFitColumnEvent OnBeforeAutoFitColumn;
  TVTBeforeAutoFitColumnsEvent OnBeforeAutoFitColumns;
  TVTBeforeColumnWidthTrackingEvent OnBeforeColumnWidthTracking;
  TVTBeforeGetMaxColumnWidthEvent OnBeforeGetMaxColumnWidth;
  TVTBeforeHeaderHeightTrackingEvent OnBeforeHeaderHeightTracking;
  TVTCanSplitterResizeColumnEvent OnCanSplitterResizeColumn;
  TVTCanSplitterResizeHeaderEvent OnCanSplitterResizeHeader;
  TVTHeaderNotifyEvent OnColumnResize;
  TVTColumnWidthDblClickResizeEvent OnColumnWidthDblClickResize;
  TVTColumnWidthTrackingEvent OnColumnWidthTracking;
  TVTGetHeaderCursorEvent OnGetHeaderCursor;
  TVTHeaderClickEvent OnHeaderClick;
  TVTHeaderClickEvent OnHeaderDblClick;
  TVTHeaderDraggedEvent OnHeaderDragged;
  TVTHeaderDraggedOutEvent OnHeaderDraggedOut;
  TVTHeaderDraggingEvent OnHeaderDragging;
  TVTHeaderPaintEvent OnHeaderDraw;
  TVTHeaderPaintQueryElementsEvent OnHeaderDrawQueryElements;
  TVTHeaderHeightDblClickResizeEvent OnHeaderHeightDblClickResize;
  TVTHeaderHeightTrackingEvent OnHeaderHeightTracking;
  TVTHeaderMouseEvent OnHeaderMouseDown;
  TVTHeaderMouseMoveEvent OnHeaderMouseMove;
  TVTHeaderMouseEvent OnHeaderMouseUp;

protected:
  bool event(QEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void actionEvent(QActionEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // What a context-menu event does after the node menus: OnContextPopup, then the control's own PopupMenu.
  void ShowOwnPopupMenu(const QPoint& globalPos);
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  // The scroll bars' own moves: lines, pages, ends and the thumb (Lumivex.Scroll.cpp).
  void ConnectScrollBars();
  void ScrollBarAction(Qt::Orientation orientation, int action);
  void EndThumbTracking(Qt::Orientation orientation);
  // The horizontal bar's value and the distance from the content's left end convert into each other: a bar drawn
  // mirrored (right to left) counts from the right end of its range (maximum).
  bool HorzBarMirrored() const;
  std::int64_t HorzBarValue(std::int64_t value, std::int64_t maximum) const;
  // The horizontal offset that puts the view at a distance from the content's left end.
  std::int32_t HorzOffsetFromLeft(std::int64_t fromLeft) const;
  // Ends a thumb drag whose press is gone without a release reaching its bar (the bar hid, or the button came up
  // elsewhere); `hiding` is a bar that is being hidden now, `event` what reached the tree or a bar meanwhile.
  void EndLostThumbDrag(QScrollBar* hiding = nullptr, const QEvent* event = nullptr);
  void WatchThumbPress(QObject* watched, QEvent* e);
  // The thumb was taken by a press of the pointer itself, whose buttons the application follows; a press that a
  // program (or an accessibility tool) sent or posted is followed by the buttons of its own later events only.
  bool ThumbPressedByPointer_ = true;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void InitialisePainting();
  void EraseNodeRow(TVTPaintContext& ctx, QRect r);
  void ComputeNodeVerticalAlignment(PLumivexNode node, bool showImages, bool showStateImages, int& vAlign, int& buttonY);
  static int MulDivRound(int a, int b, int c);
  void PlaceImage(int width, int height, TBiDiMode bidiMode, int vAlign, TVTImageSlot& slot, QRect& contentRect);
  void DrawLineSegment(QPainter& canvas, int x, int y, int h, int vAlign, TVTLineType style, bool reverse,
                       const QColor& color);
  void PaintDropMark(QPainter& canvas, PLumivexNode node, QRect r);
  void ExpandAncestors(PLumivexNode node);
  void WriteScrollBar(QScrollBar* bar, std::int64_t maximum, std::int32_t page, std::int64_t position);
  virtual void HandleStateChangeMessage(const struct TStateMessage& message);

public:
  // Called by the worker thread: queues a state message and posts the event that delivers it.
  void PostStateMessage(const TStateMessage& message);

protected:
  void RefillStateEvents();  // user-interface thread: events for the worker to post
  std::mutex MessageLock_;
  std::vector<TStateMessage> StateMessages_;  // guarded by MessageLock_
  std::vector<QEvent*> StateEventPool_;       // guarded by MessageLock_

  PLumivexNode AllocateNode();
  void FreeNodeMemory(PLumivexNode node);
  void CreateRootNode(std::size_t oldSize);
  void PropagateTotalCount(PLumivexNode node, std::int64_t value, bool relative);
  void PropagateTotalHeight(PLumivexNode node, std::int64_t value, bool relative);
  void AdjustTotalHeight(PLumivexNode node, std::int64_t value) { PropagateTotalHeight(node, value, true); }
  void MeasureNodeHeight(PLumivexNode node);
  // Initialises and measures a row for a walk that reads its height next; true when that moved other rows
  // than the row itself (an initialisation that scrolled, a handler that changed other rows). With
  // subtreeAhead, changes inside the row's subtree count as the row's own (the walk reads them after).
  bool MeasureRowOnWalk(PLumivexNode node, bool subtreeAhead);
  void NoteLayoutChange(PLumivexNode where);
  // One walk of NodeAtOffset (measuring rows with variable heights when asked); moved is set, and the answer
  // void, when MeasureRowOnWalk reported a move.
  PLumivexNode NodeAtOffsetWalk(std::uint32_t y, std::uint32_t& nodeTop, bool measureRows, bool& moved);
  bool IsMainThread() const;
  void ApplyNodeHeight(PLumivexNode node, std::int32_t height);
  void ToggleAnimation(PLumivexNode node, bool expanding, std::uint32_t heightDelta);

public:
  // The part of the client area (viewport coordinates) that a toggle animation moves, and which way; returns
  // the number of pixels it moves (0: no animation).
  std::uint32_t ToggleAnimationBand(PLumivexNode node, bool expanding, std::uint32_t heightDelta, QRect& band,
                                    bool& down);

protected:

  // Node store.
  PLumivexNode RootNode_ = nullptr;
  std::int32_t NodeDataSize_ = -1;
  std::uint32_t InternalDataSize_ = 0;
  std::uint32_t DefaultNodeHeight_ = 25;
  mutable std::recursive_mutex StatesLock_;
  TLumivexTreeStates TreeStates_;  // guarded by StatesLock_
  std::uint32_t VisibleCount_ = 0;
  PLumivexNode NextSelectionCandidate_ = nullptr;
  std::vector<PLumivexNode> SingleNodeArray_;
  std::int32_t OperationCount_ = 0;
  std::unordered_map<PLumivexNode, std::int32_t> RootIndexMap_;
  bool RootIndexDirty_ = true;
  bool Loading_ = false;
  bool Destroying_ = false;
  bool Constructed_ = false;
  std::thread::id MainThreadId_ = std::this_thread::get_id();  // the user-interface thread that built the tree

  // Painting and scrolling.
  double DpiScale_ = 1.0;  // device pixels per logical pixel, at least 1
  TCustomImageList* CheckGlyphList_ = nullptr;  // shared list of CheckImageKind, none for ckSystem
  TDropMode DropMode_ = dmNowhere;
  bool HotButtonHit_ = false;
  QRect NewSelRect_;  // rubber band in tree coordinates
  bool FontChangedDuringPaint_ = false;
  bool SettingScrollBars_ = false;
  bool InResize_ = false;
  THeaderWidget* HeaderWidget_ = nullptr;  // child widget, owned by Qt

  // Position cache (written by the worker only while it validates this tree).
  std::vector<TCacheEntry> PositionCache_;
  std::uint32_t CacheStartIndex_ = 0;
  std::atomic<std::uint64_t> ValidationGeneration_{0};
  // Counts changes that may move rows (totals, expansion, order, filtering); user-interface thread only.
  // While NodeAtOffset walks, changes inside the subtrees of the rows it is measuring (WalkRows_) are left
  // out where the walk reads those subtrees afterwards; a nil entry leaves nothing out.
  std::uint64_t LayoutChanges_ = 0;
  std::vector<PLumivexNode> WalkRows_;
  bool LayoutCatchUpPosted_ = false;  // a ScheduleLayoutCatchUp call is queued

  // Update bracket and notifications.
  std::int32_t UpdateCount_ = 0;
  PLumivexNode PendingChangeNode_ = nullptr;
  PLumivexNode PendingStructureNode_ = nullptr;
  TChangeReason PendingStructureReason_ = crIgnore;
  std::int32_t CheckPropagationCount_ = 0;

  // Selection and focus.
  // Sorted by address; between a lazy removal and the next packing it also holds marked entries, which
  // SelectionCount_, the number of selected nodes, leaves out. Nodes selected one at a time out of address order
  // are only appended (the last SelectionTail_ entries, never together with marked entries) and sorted in at the
  // next read of the array: every reader calls SortSelectionTail or PackSelection first.
  std::vector<PLumivexNode> Selection_;
  std::int32_t SelectionCount_ = 0;
  std::int32_t SelectionTail_ = 0;
  bool SelectionLocked_ = false;
  PLumivexNode DeselectingFreedNode_ = nullptr;  // RemoveNode: the node that leaves the selection despite the lock
  // The rows whose RemoveNode runs, innermost last. While its removal runs a row takes no role that would outlive
  // it: the handlers it fires cannot select it again, focus it, give it children or move it (nor a row that holds
  // it), nor place a row beside it.
  std::vector<PLumivexNode> RemovingRows_;
  bool BeingRemoved(PLumivexNode node) const {
    return !RemovingRows_.empty() && std::find(RemovingRows_.begin(), RemovingRows_.end(), node) != RemovingRows_.end();
  }
  // While RemoveSelectedNodes or a children-only move runs, siblings are numbered once at its end: Index may be
  // stale meanwhile, and what its handlers do that counts by Index numbers the children first.
  std::uint32_t RenumberDeferred_ = 0;
  // True when the node or a row below it is being removed.
  bool HoldsRowBeingRemoved(PLumivexNode node) const;
  // The one place where the control lets go of a row: every member that names it is cleared (or, for the anchor,
  // moved to the focused row). FreeNodeMemory calls it for every row it frees, FireFreeNode before OnFreeNode.
  void ForgetRow(PLumivexNode node);
  // Operations fire handlers in the middle of their work, and a handler may free rows. A row freed while a handler
  // runs (handlers::Running > 0) or while an operation that walks rows runs (FreedRowWatches_ > 0) is listed in
  // FreedRows_ with a total count of 0 (TFreedRowWatch::Gone) and keeps its memory, so that a pointer the control
  // holds names either a live row or a listed one. Rows freed by control code alone go when the last watch closes;
  // once a handler has freed one (FreedRowsHeld_) they all wait for the control's return to its event loop with no
  // handler running and no watch open (a posted release), or for the tree's destruction.
  std::uint32_t FreedRowWatches_ = 0;
  std::vector<PLumivexNode> FreedRows_;
  bool FreedRowsHeld_ = false;
  bool ReleasePosted_ = false;
  void HoldFreedRows();
  void PostHeldRowsRelease() noexcept;
  void ReleaseHeldRows();
  static QEvent::Type HeldRowsReleaseEvent();
  friend void handlers::ResumeReleases() noexcept;
  // The batches whose add events InsertIntoSelection is firing, innermost first (Lumivex.SelectionOps.cpp).
  TPendingAdds* PendingAdds_ = nullptr;
  // OnRemoveFromSelection for a node that left the selection, unless its add event is still to come.
  void ReportRemovedFromSelection(PLumivexNode node);
  // Narrows the shown rows from lo to hi (in tree order) to rows that are shown at both ends; false when none is.
  bool ClipToShownRows(PLumivexNode& lo, PLumivexNode& hi);
  PLumivexNode SelectionAnchor_ = nullptr;
  std::int32_t LastSelectionLevel_ = -1;
  PLumivexNode FocusedNode_ = nullptr;
  TColumnIndex FocusedColumn_ = NoColumn;
  PLumivexNode HotNode_ = nullptr;
  PLumivexNode DropTargetNode_ = nullptr;
  PLumivexNode LastDropTarget_ = nullptr;  // the drop target copy kept by drag-message handling
  PLumivexNode CheckNode_ = nullptr;
  PLumivexNode LastSearchNode_ = nullptr;

  // Input: mouse, keyboard, drag and hints.
  void RightButtonUp(TShiftState shift, QPoint client);
  void TreeMouseMove(TShiftState shift, Qt::MouseButtons buttons, std::int32_t x, std::int32_t y);
  void KeyDownNavigation(std::uint16_t key, TShiftState shift);
  void KeyDownOther(std::uint16_t& key, TShiftState shift);
  TColumnIndex HotColumn_ = NoColumn;
  PLumivexNode LastHintNode_ = nullptr;
  PLumivexNode HeightTrackNode_ = nullptr;
  TColumnIndex HeightTrackColumn_ = NoColumn;
  QPoint HeightTrackPoint_;
  lumivex::TCheckState PendingCheckState_ = csUncheckedNormal;
  QPoint LastClickPos_;
  QPoint DragStartPos_;  // client coordinates of the press that may start a drag
  bool DragStartArmed_ = false;
  QRect LastSelRect_;
  TShiftState DrawSelShiftState_;
  std::vector<PLumivexNode> NodeCache_;
  std::uint32_t NodeCacheCount_ = 0;
  std::uint32_t AutoScrollStartTick_ = 0;  // ms
  TVTHintData ActiveHint_;
  QRect LastHintArea_;
  int ScalePPI_ = 0;  // the font resolution the node metrics are made for
  QPointer<QScreen> WatchedScreen_;
  QMetaObject::Connection ScreenConnection_;
  // The tree's own connection of each action added to it (its handling of standard edit actions).
  std::unordered_map<QAction*, QMetaObject::Connection> ActionConnections_;
  void WatchScreen();
  TLumivexTreeHintWindow* HintWindow_ = nullptr;  // child window, owned by Qt
  void ShowHintAnswer(bool shown, THintRequest& request, QWidget* widget, QRect area);
  void ForgetHintNode(PLumivexNode node);
  std::int32_t HelpContext_ = 0;
  bool Dragging_ = false;  // a QDrag of this tree is running

  // Scroll geometry.
  std::int32_t HorzOffset_ = 0;
  std::int32_t VertOffset_ = 0;
  std::uint32_t HorzRange_ = 0;
  std::uint32_t VertRange_ = 0;
  std::uint32_t ScrollBarVertRange_ = 0;  // the range the vertical scroll bar was last set from
  std::uint32_t BottomSpace_ = 0;
  QRect HeaderRect_;
  std::uint32_t AutoScrollEdges = 0;

  // Objects.
  std::unique_ptr<TVTHeader> Header_;
  std::unique_ptr<TCustomLumivexTreeOptions> TreeOptions_;
  std::unique_ptr<TScrollBarOptions> ScrollBarOptions_;
  std::unique_ptr<TVTColors> Colors_;
  std::unique_ptr<TTreeRenderer, void (*)(TTreeRenderer*)> Renderer_{nullptr, [](TTreeRenderer*) {}};

  // Properties.
  TAlignment Alignment_ = taLeftJustify;
  std::uint32_t AnimationDuration_ = 200;
  TVTButtonStyle ButtonStyle_ = bsRectangle;
  TCheckImageKind CheckImageKind_ = ckSystem;
  std::int32_t CheckImageWidth_ = 0;
  TVTDensity Density_ = vdStandard;
  QString EmptyListMessage_;
  TCustomImageList* Images_ = nullptr;
  TCustomImageList* StateImages_ = nullptr;
  TVTIncrementalSearch IncrementalSearch_ = isNone;
  QString SearchBuffer_;
  std::uint32_t Indent_ = 18;
  TVTLineMode LineMode_ = lmNormal;
  std::int32_t Margin_ = 4;
  TVTNodeAlignment NodeAlignment_ = naProportional;
  std::uint32_t SelectionCurveRadius_ = 0;
  std::int32_t TextMargin_ = 4;
  std::int32_t ImagesWidth_ = 0;
  std::int32_t StateImagesWidth_ = 0;
  TBorderStyle BorderStyle_ = bsSingle;
  TColor Color_ = clWindow;
  TBiDiMode BiDiMode_ = bdLeftToRight;
  bool ParentBiDiMode_ = true;
  // The mode's side effects; with a mode of its own the tree's layout direction is held to it.
  void ApplyBiDiMode(TBiDiMode value);
  void HoldLayoutDirection();
};

}  // namespace lumivex
