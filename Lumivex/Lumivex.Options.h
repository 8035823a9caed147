// Option sets, the options object, scroll bar options and the indexed colour set of the tree-grid control.
#pragma once

#include <array>

#include <QColor>
#include <QPalette>

#include "Lumivex/Lumivex.Types.h"

namespace lumivex {

// Each option set is a TSet over one of these enums; the Default...Bits masks below become sets
// through FromBits, so the order of the enumerators must stay in step with those masks.
enum TVTPaintOption : std::uint8_t {
  toHideFocusRect, toHideSelection, toHotTrack, toPopupMode, toShowButtons, toShowDropmark, toShowHorzGridLines,
  toShowRoot, toShowRootTreeLines, toShowTreeLines, toShowVertGridLines, toThemeAware, toUseBlendedImages,
  toGhostedIfUnfocused, toFullVertGridLines, toAlwaysHideSelection, toUseBlendedSelection, toChildrenAbove,
  toFixedIndent, toShowFilteredNodes
};
using TVTPaintOptions = TSet<TVTPaintOption>;

// Auto options are stored and reported to the owner without halting its validation.
enum TVTAutoOption : std::uint8_t {
  toAutoDropExpand, toAutoExpand, toAutoScroll, toAutoScrollOnExpand, toAutoSort, toAutoSpanColumns,
  toAutoTristateTracking, toAutoHideButtons, toAutoDeleteMovedNodes, toAutoChangeScale, toAutoFreeOnCollapse,
  toAutoBidiColumnOrdering
};
using TVTAutoOptions = TSet<TVTAutoOption>;

// Selection options follow the same store-then-notify path as auto options.
enum TVTSelectionOption : std::uint8_t {
  toDisableDrawSelection, toExtendedFocus, toFullRowSelect, toLevelSelectConstraint, toMiddleClickSelect,
  toMultiSelect, toRightClickSelect, toSiblingSelectConstraint, toCenterScrollIntoView, toSimpleDrawSelection,
  toAlwaysSelectNode, toRestoreSelection
};
using TVTSelectionOptions = TSet<TVTSelectionOption>;

// Changing this set halts and then resumes the owner's validation when a root node exists, because
// the worker reads toVariableNodeHeight during its walk.
enum TVTMiscOption : std::uint8_t {
  toCheckSupport, toFullRepaintOnResize, toGridExtensions, toToggleOnDblClick, toReadOnly, toVariableNodeHeight,
  toFullRowDrag, toNodeHeightResize, toNodeHeightDblClickResize, toReverseFullExpandHotKey
};
using TVTMiscOptions = TSet<TVTMiscOption>;

// Animation options have a plain inline setter that notifies nobody.
enum TVTAnimationOption : std::uint8_t { toAnimatedToggle, toAdvancedAnimatedToggle };
using TVTAnimationOptions = TSet<TVTAnimationOption>;

// Only a change of toShowStaticText repaints the owner; the string options object starts with
// toAutoAcceptEditChange alone.
enum TVTStringOption : std::uint8_t { toShowStaticText, toAutoAcceptEditChange };
using TVTStringOptions = TSet<TVTStringOption>;

// Initial masks for the four option sets built in the TCustomLumivexTreeOptions constructor; they
// are read only there, so changing them affects only newly made options objects.
inline constexpr std::uint64_t DefaultPaintOptionsBits = 0x1AB1;
inline constexpr std::uint64_t DefaultAutoOptionsBits = 0x359;
inline constexpr std::uint64_t DefaultSelectionOptionsBits = 0x244;
inline constexpr std::uint64_t DefaultMiscOptionsBits = 0x0A;

// The options object of a tree; created through the tree's virtual options-class query.
class TCustomLumivexTreeOptions {
public:
  // owner may be null, which turns every setter into a plain store.
  explicit TCustomLumivexTreeOptions(TBaseLumivexTree* owner);
  virtual ~TCustomLumivexTreeOptions() = default;
  // Copying is deleted because each object is tied to its owner pointer; use Assign, which goes
  // through the setters and notifies this object's owner.
  TCustomLumivexTreeOptions(const TCustomLumivexTreeOptions&) = delete;
  TCustomLumivexTreeOptions& operator=(const TCustomLumivexTreeOptions&) = delete;

  // Getters return copies of the sets, so editing a returned set has no effect until it is passed
  // back to the matching setter.
  TBaseLumivexTree* Owner() const { return Owner_; }
  TVTPaintOptions PaintOptions() const { return PaintOptions_; }
  TVTAnimationOptions AnimationOptions() const { return AnimationOptions_; }
  TVTAutoOptions AutoOptions() const { return AutoOptions_; }
  TVTSelectionOptions SelectionOptions() const { return SelectionOptions_; }
  TVTMiscOptions MiscOptions() const { return MiscOptions_; }

  // Passing toFixedIndent also turns on toShowRoot.
  void SetPaintOptions(TVTPaintOptions value);
  void SetAnimationOptions(TVTAnimationOptions value) { AnimationOptions_ = value; }
  void SetAutoOptions(TVTAutoOptions value);
  void SetSelectionOptions(TVTSelectionOptions value);
  void SetMiscOptions(TVTMiscOptions value);

  // Copies the options into dest through dest's setters (the class library's assign-to).
  virtual void AssignTo(TCustomLumivexTreeOptions& dest) const;
  // Dispatches on the source's dynamic type, so a string-options source also copies its string
  // options when this object is string options.
  void Assign(const TCustomLumivexTreeOptions& source) { source.AssignTo(*this); }

protected:
  // Not owned by this object; may be null.
  TBaseLumivexTree* Owner_;
  TVTPaintOptions PaintOptions_;
  TVTAnimationOptions AnimationOptions_;
  TVTAutoOptions AutoOptions_;
  TVTSelectionOptions SelectionOptions_;
  TVTMiscOptions MiscOptions_;
};

class TCustomStringTreeOptions : public TCustomLumivexTreeOptions {
public:
  explicit TCustomStringTreeOptions(TBaseLumivexTree* owner);
  TVTStringOptions StringOptions() const { return StringOptions_; }
  void SetStringOptions(TVTStringOptions value);
  void AssignTo(TCustomLumivexTreeOptions& dest) const override;

protected:
  TVTStringOptions StringOptions_;
};

// Concrete class with no additions; it reuses the string-options constructor.
class TStringTreeOptions : public TCustomStringTreeOptions {
public:
  using TCustomStringTreeOptions::TCustomStringTreeOptions;
};

// ---- scroll bar options -----------------------------------------------------------------------------

enum TScrollStyle : std::uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth, ssAutoHorizontal, ssAutoVertical, ssAutoBoth };
enum TVTScrollBarStyle : std::uint8_t { sbmRegular, sbm3D };
using TVTScrollIncrement = std::uint16_t;  // 1..10000

// Scroll bar settings of one tree; a change of visibility or bar kind recreates the owner's window
// when it has a handle and is not loading.
class TScrollBarOptions {
public:
  explicit TScrollBarOptions(TBaseLumivexTree* owner);
  TBaseLumivexTree* Owner() const { return Owner_; }

  bool AlwaysVisible() const { return AlwaysVisible_; }
  void SetAlwaysVisible(bool value);
  TScrollStyle ScrollBars() const { return ScrollBars_; }
  void SetScrollBars(TScrollStyle value);
  TVTScrollBarStyle ScrollBarStyle() const { return ScrollBarStyle_; }
  // Stores the style only, with no window recreation.
  void SetScrollBarStyle(TVTScrollBarStyle value) { ScrollBarStyle_ = value; }
  // Public fields with no setter, so writing them triggers nothing on the owner.
  TVTScrollIncrement HorizontalIncrement = 20;
  TVTScrollIncrement VerticalIncrement = 20;

  void Assign(const TScrollBarOptions& source);

private:
  // A new object starts not always visible, with both bars and the regular style.
  bool AlwaysVisible_ = false;
  TBaseLumivexTree* Owner_;
  TScrollStyle ScrollBars_ = ssBoth;
  TVTScrollBarStyle ScrollBarStyle_ = sbmRegular;
};

// ---- colours ------------------------------------------------------------------------------------------

enum TVTColorIndex : std::uint8_t {
  // The enumerators index Colors_, so their order must match the constructor's default list and
  // their number must equal ColorCount, 19.
  DisabledColorIndex, DropMarkColorIndex, DropTargetColorIndex, FocusedSelectionColorIndex, GridLineColorIndex,
  TreeLineColorIndex, UnfocusedSelectionColorIndex, BorderColorIndex, HotColorIndex,
  FocusedSelectionBorderColorIndex, UnfocusedSelectionBorderColorIndex, DropTargetBorderColorIndex,
  SelectionRectangleBlendColorIndex, SelectionRectangleBorderColorIndex, HeaderHotColorIndex,
  SelectionTextColorIndex, UnfocusedColorIndex, OddRowColorIndex, EvenRowColorIndex
};
inline constexpr int ColorCount = 19;

class TVTColors {
public:
  explicit TVTColors(TBaseLumivexTree* owner);
  // Returns the stored value as is; system and special colours are resolved only later by
  // ColorToQColor.
  TColor GetColor(TVTColorIndex index) const { return Colors_[index]; }
  void SetColor(TVTColorIndex index, TColor value);
  void Assign(const TVTColors& source);

  // Painting queries.
  TColor BackgroundColor() const;
  // A header colour of clDefault is replaced by the node font colour, so the result is never
  // clDefault when the node font colour is not.
  TColor HeaderFontColor() const;
  TColor NodeFontColor() const;

// Generates a getter and a setter for each colour from its name plus Index; the setters go through
// SetColor, so the same repaint rules apply. The macro is undefined right after use.
#define LUMIVEX_COLOR(Name) \
  TColor Name() const { return Colors_[Name##Index]; } \
  void Set##Name(TColor v) { SetColor(Name##Index, v); }
  LUMIVEX_COLOR(DisabledColor) LUMIVEX_COLOR(DropMarkColor) LUMIVEX_COLOR(DropTargetColor)
  LUMIVEX_COLOR(FocusedSelectionColor) LUMIVEX_COLOR(GridLineColor) LUMIVEX_COLOR(TreeLineColor)
  LUMIVEX_COLOR(UnfocusedSelectionColor) LUMIVEX_COLOR(BorderColor) LUMIVEX_COLOR(HotColor)
  LUMIVEX_COLOR(FocusedSelectionBorderColor) LUMIVEX_COLOR(UnfocusedSelectionBorderColor)
  LUMIVEX_COLOR(DropTargetBorderColor) LUMIVEX_COLOR(SelectionRectangleBlendColor)
  LUMIVEX_COLOR(SelectionRectangleBorderColor) LUMIVEX_COLOR(HeaderHotColor) LUMIVEX_COLOR(SelectionTextColor)
  LUMIVEX_COLOR(UnfocusedColor) LUMIVEX_COLOR(OddRowColor) LUMIVEX_COLOR(EvenRowColor)
#undef LUMIVEX_COLOR

private:
  TBaseLumivexTree* Owner_;
  // Value-initialised to zero, then filled with the defaults in the constructor.
  std::array<TColor, ColorCount> Colors_{};
};

// Resolves a stored colour (RGB or system colour) against a palette; clNone gives an invalid QColor.
QColor ColorToQColor(TColor color, const QPalette& palette);

}  // namespace lumivex
