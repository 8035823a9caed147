// Basic types of the tree-grid control: sets, the node record, node and tree states, shared enumerations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace lumivex {

class TBaseLumivexTree;
class TCustomImageList;  // image lists of the painting code

// A set of enumeration members; bit n stands for the member with ordinal n (at most 64 members).
template <typename E>
class TSet {
public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> members) {
    for (E m : members) bits_ |= Bit(m);
  }
  static constexpr TSet FromBits(std::uint64_t bits) {
    TSet s;
    s.bits_ = bits;
    return s;
  }
  constexpr std::uint64_t Bits() const { return bits_; }
  constexpr bool Contains(E m) const { return (bits_ & Bit(m)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TSet& Include(E m) { bits_ |= Bit(m); return *this; }
  constexpr TSet& Exclude(E m) { bits_ &= ~Bit(m); return *this; }
  constexpr TSet operator+(TSet o) const { return FromBits(bits_ | o.bits_); }
  constexpr TSet operator-(TSet o) const { return FromBits(bits_ & ~o.bits_); }
  constexpr TSet operator*(TSet o) const { return FromBits(bits_ & o.bits_); }
  constexpr TSet operator+(E m) const { return FromBits(bits_ | Bit(m)); }
  constexpr TSet operator-(E m) const { return FromBits(bits_ & ~Bit(m)); }
  constexpr TSet& operator+=(TSet o) { bits_ |= o.bits_; return *this; }
  constexpr TSet& operator-=(TSet o) { bits_ &= ~o.bits_; return *this; }
  constexpr bool operator==(const TSet&) const = default;

private:
  static constexpr std::uint64_t Bit(E m) { return std::uint64_t{1} << static_cast<unsigned>(m); }
  std::uint64_t bits_ = 0;
};

// ---- node ---------------------------------------------------------------------------------------

enum TLumivexNodeState : std::uint8_t {
  vsInitialized, vsChecking, vsDisabled, vsDeleting, vsExpanded, vsHasChildren, vsVisible, vsSelected,
  vsOnFreeNodeCallRequired, vsAllChildrenHidden, vsClearing, vsMultiline, vsHeightMeasured, vsToggling,
  vsFiltered
};

// The node keeps its states in 16 bits; bit n = ordinal n.
// Only the user-interface thread changes a node's states, but the validation worker reads them while it walks
// the tree (painting initialises nodes and hands out user data meanwhile). Every access of a node's word is
// therefore a relaxed atomic one: plain loads and stores on the machine, and no data race for the worker.
// Changes that move rows (expansion, visibility, filtering, heights) still halt the worker first.
class TLumivexNodeStates {
public:
  constexpr TLumivexNodeStates() = default;
  constexpr TLumivexNodeStates(std::initializer_list<TLumivexNodeState> members) {
    for (auto m : members) bits_ = static_cast<std::uint16_t>(bits_ | (1u << m));
  }
  TLumivexNodeStates(const TLumivexNodeStates& other) : bits_(other.Load()) {}
  TLumivexNodeStates& operator=(const TLumivexNodeStates& other) {
    Store(other.Load());
    return *this;
  }
  bool Contains(TLumivexNodeState m) const { return (Load() >> m) & 1u; }
  void Include(TLumivexNodeState m) { Store(static_cast<std::uint16_t>(Load() | (1u << m))); }
  void Exclude(TLumivexNodeState m) { Store(static_cast<std::uint16_t>(Load() & ~(1u << m))); }
  void Exclude(TLumivexNodeStates s) { Store(static_cast<std::uint16_t>(Load() & ~s.Load())); }
  void Include(TLumivexNodeStates s) { Store(static_cast<std::uint16_t>(Load() | s.Load())); }
  std::uint16_t Bits() const { return Load(); }
  bool operator==(const TLumivexNodeStates& other) const { return Load() == other.Load(); }

private:
  // A single writer: load and store need not be one atomic read-modify-write.
  std::uint16_t Load() const { return __atomic_load_n(&bits_, __ATOMIC_RELAXED); }
  void Store(std::uint16_t v) { __atomic_store_n(&bits_, v, __ATOMIC_RELAXED); }
  std::uint16_t bits_ = 0;
};

enum TLumivexNodeInitState : std::uint8_t {
  ivsDisabled, ivsExpanded, ivsHasChildren, ivsMultiline, ivsSelected, ivsFiltered, ivsReInit
};
using TLumivexNodeInitStates = TSet<TLumivexNodeInitState>;

enum TCheckState : std::uint8_t {
  csUncheckedNormal, csUncheckedPressed, csCheckedNormal, csCheckedPressed, csMixedNormal, csMixedPressed
};
enum TCheckType : std::uint8_t { ctNone, ctTriStateCheckBox, ctCheckBox, ctRadioButton };

struct TLumivexNode;
using PLumivexNode = TLumivexNode*;

// One record per node, followed in the same zero-filled allocation by the internal data area and then the
// user data area. Both areas start on an 8-byte boundary so that they can hold pointers.
struct TLumivexNode {
  std::uint32_t Index;       // position among its siblings, 0-based, dense
  std::uint32_t ChildCount;  // children (may be announced before they exist)
  std::uint16_t NodeHeight;  // pixels
  TLumivexNodeStates States;
  std::uint8_t Align;        // button/image position in the row, see NodeAlignment
  TCheckState CheckState;
  TCheckType CheckType;
  std::uint32_t TotalCount;   // this node plus all descendants
  std::uint32_t TotalHeight;  // own row plus the laid-out children when expanded; pixels
  PLumivexNode Parent;        // the root's parent is the owning tree (never dereferenced as a node)
  PLumivexNode PrevSibling;   // the root points to itself in both sibling links
  PLumivexNode NextSibling;
  PLumivexNode FirstChild;
  PLumivexNode LastChild;
};
static_assert(sizeof(TLumivexNode) % alignof(std::max_align_t) == 0 || sizeof(TLumivexNode) % 8 == 0);

// Offset of the internal data area from the start of a node.
inline constexpr std::size_t NodeRecordSize = (sizeof(TLumivexNode) + 7) & ~std::size_t{7};

// ---- tree states ---------------------------------------------------------------------------------

enum TLumivexTreeState : std::uint8_t {
  tsCancelHintAnimation, tsChangePending, tsCheckPropagation, tsCollapsing, tsToggleFocusedSelection,
  tsClearPending, tsDrawSelPending, tsDrawSelecting, tsExpanding, tsNodeHeightTracking,
  tsNodeHeightTrackPending, tsHint, tsInAnimation, tsIncrementalSearching, tsIncrementalSearchPending,
  tsIterating, tsKeyCheckPending, tsLeftButtonDown, tsLeftDblClick, tsMouseCheckPending, tsMiddleButtonDown,
  tsMiddleDblClick, tsNeedRootCountUpdate, tsPainting, tsRightButtonDown, tsRightDblClick, tsPopupMenuShown,
  tsScrolling, tsScrollPending, tsSizing, tsStopValidation, tsStructureChangePending, tsSynchMode,
  tsThumbTracking, tsWheelScrolling, tsToggling, tsUpdateHiddenChildrenNeeded, tsUpdating, tsUseCache,
  tsUserDragObject, tsUseThemes, tsValidating, tsPreviouslySelectedLocked, tsValidationNeeded, tsDragging,
  tsDragPending, tsDragFinished, tsWindowCreating
};
using TLumivexTreeStates = TSet<TLumivexTreeState>;

enum TChangeReason : std::uint8_t {
  crIgnore, crAccumulated, crChildAdded, crChildDeleted, crNodeAdded, crNodeCopied, crNodeMoved
};
enum TVTUpdateState : std::uint8_t { usBegin, usBeginSynch, usSynch, usUpdate, usEnd, usEndSynch };
enum TVTNodeAttachMode : std::uint8_t { amNoWhere, amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast };
enum TVTOperationKind : std::uint8_t { okAutoFitColumns, okGetMaxColumnWidth, okSortNode, okSortTree };

// ---- columns -------------------------------------------------------------------------------------

using TColumnIndex = std::int32_t;
using TColumnPosition = std::uint32_t;
inline constexpr TColumnIndex NoColumn = -1;
inline constexpr TColumnIndex InvalidColumn = -2;

enum TSortDirection : std::uint8_t { sdAscending, sdDescending, sdNone };
enum TAlignment : std::uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TBiDiMode : std::uint8_t { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };

// Colours as the control stores them: an RGB value (0x00BBGGRR) or a system colour resolved against the
// widget's palette when painting (see ColorToQColor).
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;
inline constexpr TColor clSystemColor = 0x80000000;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clGrayText = clSystemColor | 17;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clHighlightText = clSystemColor | 14;
inline constexpr TColor clBtnText = clSystemColor | 18;

// ---- errors ----------------------------------------------------------------------------------------

class ELumivexTreeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A tree cannot be made because the system refused the thread that all trees share (its limit of
// processes or threads is reached).
class ELumivexThreadError : public ELumivexTreeError {
public:
  using ELumivexTreeError::ELumivexTreeError;
};

}  // namespace lumivex
