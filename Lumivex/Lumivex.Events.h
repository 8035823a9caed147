// Event types of the tree-grid control. An event is a callable stored in a field of the tree (or header);
// var parameters are references the handler may change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>

#include "Lumivex/Lumivex.Types.h"

// Only pointers to these Qt classes appear in the event signatures, so forward declarations are
// enough and users of this header need not include their headers.
class QMenu;
class QObject;
class QPainter;

namespace lumivex {

// The user's code running inside the control. Whatever a handler does, the control code that called it still holds
// the rows it was working on: a row that is freed while any handler runs (or while the control waits in a nested
// event loop of its own, THandlerRun around it) keeps its memory, listed as freed, until the control is back in
// its event loop with no handler running (TBaseLumivexTree::ReleaseHeldRows). User-interface thread only.
namespace handlers {
// Number of handler calls and nested control loops in progress. A handler may fire further
// handlers, so the count nests, and zero means none is in progress.
inline std::uint32_t Running = 0;
// A tree's release of held rows came while handlers ran: it is posted again when the last one returns.
inline bool ReleaseWaiting = false;
// Called by the destructor of the guard that brings Running to zero when ReleaseWaiting is set. It
// is noexcept because it runs inside a destructor, where an escaping exception would end the
// program.
void ResumeReleases() noexcept;  // Lumivex.Core.cpp
}  // namespace handlers

// Scope guard that counts one handler run for its lifetime. Every TEvent call creates one around
// the handler, and the drag code creates one around QDrag::exec.
class THandlerRun {
public:
  THandlerRun() noexcept { ++handlers::Running; }
  ~THandlerRun() {
    // Only the guard that brings the count back to zero resumes releases. Example: handler A runs
    // (count 1) and triggers handler B (count 2). B's end leaves the count at 1 and does nothing;
    // A's end reaches 0 and, if a release was postponed meanwhile, resumes it.
    if (--handlers::Running == 0 && handlers::ReleaseWaiting) handlers::ResumeReleases();
  }
  // Copying is deleted because a copy would run the destructor's decrement without the
  // constructor's increment, leaving the count too low.
  THandlerRun(const THandlerRun&) = delete;
  THandlerRun& operator=(const THandlerRun&) = delete;
};

// An event field: assigned and tested as a std::function, and called only through THandlerRun, so that no call of
// a handler, by the control or by anyone else, can forget it.
template <typename Signature>
class TEvent;

// Wraps a std::function of the given signature. Only the function-type form is defined, so a
// TEvent of any other kind of type does not compile.
template <typename R, typename... Args>
class TEvent<R(Args...)> {
public:
  using Function = std::function<R(Args...)>;
  TEvent() noexcept = default;
  // Accepts nullptr, so an event can be initialised or passed as empty, as a std::function can.
  TEvent(std::nullptr_t) noexcept {}
  // Takes any callable that a std::function of this signature can hold. TEvent itself is excluded,
  // so copies and moves use the implicit members. Otherwise an empty event would be wrapped inside
  // a non-empty std::function, which would test true and throw std::bad_function_call when called.
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TEvent> &&
                                                    std::is_constructible_v<Function, F&&>>>
  TEvent(F&& f) : Function_(std::forward<F>(f)) {}
  // Clears the handler; a cleared event tests false and the dispatchers skip it.
  TEvent& operator=(std::nullptr_t) noexcept {
    Function_ = nullptr;
    return *this;
  }
  // Same constraint as the constructor, so assigning another TEvent uses the implicit copy or move
  // assignment.
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TEvent> &&
                                                    std::is_constructible_v<Function, F&&>>>
  TEvent& operator=(F&& f) {
    Function_ = std::forward<F>(f);
    return *this;
  }
  // explicit, so if (OnX) works while accidental conversions in arithmetic or comparisons do not
  // compile.
  explicit operator bool() const noexcept { return static_cast<bool>(Function_); }
  // Tests emptiness as std::function does: the result is true exactly when no handler is assigned.
  friend bool operator==(const TEvent& e, std::nullptr_t) noexcept { return !e.Function_; }
  // Arguments are taken as declared and forwarded. Reference parameters such as bool& bind the
  // handler to the caller's variables, which is how var parameters return values, and by-value
  // parameters are moved in. Calling an empty event throws std::bad_function_call, which is why
  // the dispatchers test the event first.
  R operator()(Args... args) const {
    // The guard is destroyed on return and on an exception alike, so the count stays balanced
    // either way.
    const THandlerRun run;
    return Function_(std::forward<Args>(args)...);
  }

private:
  // Empty by default, so every event starts unassigned.
  Function Function_;
};

// Forward declared: the signatures below only name these types, and code that fires those events
// needs the complete types.
class TVTHeader;
class TLumivexTreeColumn;
struct TVTHeaderHitInfo;

using TCanvas = QPainter;
using TShiftState = Qt::KeyboardModifiers;
// The mouse buttons a drag's shift state may carry besides the modifier keys; they use the bits of the
// matching Qt::MouseButton values, which no keyboard modifier uses.
inline constexpr Qt::KeyboardModifier ssLeft = static_cast<Qt::KeyboardModifier>(0x1);
// Same value as Qt::RightButton. The drag code ORs these bits into a key state so that OnDragOver
// can tell pressed buttons apart from modifiers.
inline constexpr Qt::KeyboardModifier ssRight = static_cast<Qt::KeyboardModifier>(0x2);
// Same value as Qt::MiddleButton.
inline constexpr Qt::KeyboardModifier ssMiddle = static_cast<Qt::KeyboardModifier>(0x4);

// Types owned by the input, painting, drag and header-painting code; completed there.
struct THitInfo;
// THeaderPaintInfo is taken by reference in the header paint events, so a declaration is enough
// here.
struct THeaderPaintInfo;
// Each enum is declared with its fixed underlying type std::uint8_t. That is what lets C++ declare
// an enum without its enumerators, and every later full definition must repeat the same underlying
// type.
enum THeaderPaintElement : std::uint8_t;
using THeaderPaintElements = TSet<THeaderPaintElement>;
enum TVTDropMarkMode : std::uint8_t;
enum TLumivexAutoFitType : std::uint8_t;
enum TVTImageKind : std::uint8_t;
enum TVTCellPaintMode : std::uint8_t;
enum TItemEraseAction : std::uint8_t;
enum TVSTTextType : std::uint8_t;
// Passed by reference, so a hint-kind handler can replace the kind the caller preset.
enum TVTHintKind : std::uint8_t;
enum TVTTooltipLineBreakStyle : std::uint8_t;
// TDropMode is passed by value in the drag events; the fixed underlying type makes its size known
// here before its enumerators are.
enum TDropMode : std::uint8_t;
// TDragState tells OnDragOver whether the report comes from an enter, a move or a leave of the
// drag.
enum TDragState : std::uint8_t;

using LvT = TBaseLumivexTree;
using LvH = TVTHeader;

using TVTAddToSelectionEvent = TEvent<void(LvT*, PLumivexNode)>;
using TVTAdvancedHeaderPaintEvent = TEvent<void(LvH*, THeaderPaintInfo&, const THeaderPaintElements&)>;
using TVTAfterAutoFitColumnEvent = TEvent<void(LvH*, TColumnIndex)>;
using TVTAfterAutoFitColumnsEvent = TEvent<void(LvH*)>;
using TVTAfterCellPaintEvent = TEvent<void(LvT*, TCanvas*, PLumivexNode, TColumnIndex, const QRect&)>;
using TVTAfterColumnWidthTrackingEvent = TEvent<void(LvH*, TColumnIndex)>;
using TVTAfterGetMaxColumnWidthEvent = TEvent<void(LvH*, TColumnIndex, std::int32_t&)>;
using TVTAfterHeaderHeightTrackingEvent = TEvent<void(LvH*)>;
using TVTAfterItemEraseEvent = TEvent<void(LvT*, TCanvas*, PLumivexNode, const QRect&)>;
using TVTAfterItemPaintEvent = TEvent<void(LvT*, TCanvas*, PLumivexNode, const QRect&)>;
using TVTPaintEvent = TEvent<void(LvT*, TCanvas*)>;
using TVTBeforeAutoFitColumnEvent = TEvent<void(LvH*, TColumnIndex, TLumivexAutoFitType&, bool&)>;
using TVTBeforeAutoFitColumnsEvent = TEvent<void(LvH*, TLumivexAutoFitType&)>;
using TVTBeforeCellPaintEvent =
    TEvent<void(LvT*, TCanvas*, PLumivexNode, TColumnIndex, TVTCellPaintMode, QRect, QRect&)>;
using TVTBeforeColumnWidthTrackingEvent = TEvent<void(LvH*, TColumnIndex, TShiftState)>;
using TVTBeforeDrawLineImageEvent = TEvent<void(LvT*, PLumivexNode, std::int32_t, std::int32_t&)>;
using TVTBeforeGetMaxColumnWidthEvent = TEvent<void(LvH*, TColumnIndex, bool&)>;
using TVTBeforeHeaderHeightTrackingEvent = TEvent<void(LvH*, TShiftState)>;
using TVTBeforeItemEraseEvent = TEvent<void(LvT*, TCanvas*, PLumivexNode, const QRect&, TColor&, TItemEraseAction&)>;
using TVTBeforeItemPaintEvent = TEvent<void(LvT*, TCanvas*, PLumivexNode, const QRect&, bool&)>;
using TVTCanSplitterResizeColumnEvent = TEvent<void(LvH*, QPoint, TColumnIndex, bool&)>;
using TVTCanSplitterResizeHeaderEvent = TEvent<void(LvH*, QPoint, bool&)>;
using TVTCanSplitterResizeNodeEvent = TEvent<void(LvT*, QPoint, PLumivexNode, TColumnIndex, bool&)>;
using TVTChangeEvent = TEvent<void(LvT*, PLumivexNode)>;
using TVTCheckChangingEvent = TEvent<void(LvT*, PLumivexNode, TCheckState&, bool&)>;
using TNotifyEvent = TEvent<void(QObject*)>;
using TVTChangingEvent = TEvent<void(LvT*, PLumivexNode, bool&)>;
using TVTColumnClickEvent = TEvent<void(LvT*, TColumnIndex, TShiftState)>;
using TVTColumnDblClickEvent = TEvent<void(LvT*, TColumnIndex, TShiftState)>;
using TVTHeaderNotifyEvent = TEvent<void(LvH*, TColumnIndex)>;
using TVTColumnWidthDblClickResizeEvent = TEvent<void(LvH*, TColumnIndex, TShiftState, QPoint, bool&)>;
using TVTColumnWidthTrackingEvent = TEvent<void(LvH*, TColumnIndex, TShiftState, QPoint&, QPoint, bool&)>;
using TVTCompareEvent = TEvent<void(LvT*, PLumivexNode, PLumivexNode, TColumnIndex, std::int32_t&)>;
using TContextPopupEvent = TEvent<void(QObject*, QPoint, bool&)>;
using TVTDragAllowedEvent = TEvent<void(LvT*, PLumivexNode, TColumnIndex, bool&)>;
using TVTDragOverEvent = TEvent<void(LvT*, QObject*, TShiftState, TDragState, const QPoint&, TDropMode, bool&)>;
using TVTDragDropEvent = TEvent<void(LvT*, QObject*, TShiftState, const QPoint&, TDropMode)>;
using TVTDrawHintEvent = TEvent<void(LvT*, TCanvas*, PLumivexNode, QRect, TColumnIndex)>;
using TVTDrawTextEvent =
    TEvent<void(LvT*, TCanvas*, PLumivexNode, TColumnIndex, const QString&, const QRect&, bool&)>;
using TEndDragEvent = TEvent<void(QObject*, QObject*, std::int32_t, std::int32_t)>;
using TVTOperationEvent = TEvent<void(LvT*, TVTOperationKind)>;
using TVTFocusChangeEvent = TEvent<void(LvT*, PLumivexNode, TColumnIndex)>;
using TVTFocusChangingEvent = TEvent<void(LvT*, PLumivexNode, PLumivexNode, TColumnIndex, TColumnIndex, bool&)>;
using TVTFreeNodeEvent = TEvent<void(LvT*, PLumivexNode)>;
using TVTGetCellIsEmptyEvent = TEvent<void(LvT*, PLumivexNode, TColumnIndex, bool&)>;
using TVTGetCursorEvent = TEvent<void(LvT*, Qt::CursorShape&)>;
using TVTGetHeaderCursorEvent = TEvent<void(LvH*, Qt::CursorShape&)>;
using TVSTGetTextEvent = TEvent<void(LvT*, PLumivexNode, TColumnIndex, TVSTTextType, QString&)>;
using TVTPaintText = TEvent<void(LvT*, TCanvas*, PLumivexNode, TColumnIndex, TVSTTextType)>;
using TVTHelpContextEvent = TEvent<void(LvT*, PLumivexNode, TColumnIndex, std::int32_t&)>;
using TVTHintKindEvent = TEvent<void(LvT*, PLumivexNode, TColumnIndex, TVTHintKind&)>;
using TVTGetHintSizeEvent = TEvent<void(LvT*, PLumivexNode, TColumnIndex, QRect&)>;
using TVTGetImageEvent = TEvent<void(LvT*, PLumivexNode, TVTImageKind, TColumnIndex, bool&, std::int32_t&)>;
using TVTGetImageExEvent =
    TEvent<void(LvT*, PLumivexNode, TVTImageKind, TColumnIndex, bool&, std::int32_t&, TCustomImageList*&)>;
using TVTGetImageTextEvent = TEvent<void(LvT*, PLumivexNode, TVTImageKind, TColumnIndex, QString&)>;
using TVTGetHintEvent = TEvent<void(LvT*, PLumivexNode, TColumnIndex, TVTTooltipLineBreakStyle&, QString&)>;
using TVTGetNodeDataSizeEvent = TEvent<void(LvT*, std::int32_t&)>;
using TVTPopupEvent = TEvent<void(LvT*, PLumivexNode, TColumnIndex, const QPoint&, bool&, QMenu*&)>;
using TVTHeaderClickEvent = TEvent<void(LvH*, TVTHeaderHitInfo)>;
using TVTHeaderDraggedEvent = TEvent<void(LvH*, TColumnIndex, std::int32_t)>;
using TVTHeaderDraggedOutEvent = TEvent<void(LvH*, TColumnIndex, const QPoint&)>;
using TVTHeaderDraggingEvent = TEvent<void(LvH*, TColumnIndex, bool&)>;
using TVTHeaderPaintEvent = TEvent<void(LvH*, TCanvas*, TLumivexTreeColumn*, const QRect&, bool, bool, TVTDropMarkMode)>;
using TVTHeaderPaintQueryElementsEvent = TEvent<void(LvH*, THeaderPaintInfo&, THeaderPaintElements&)>;
using TVTHeaderHeightDblClickResizeEvent = TEvent<void(LvH*, QPoint&, TShiftState, bool&)>;
using TVTHeaderHeightTrackingEvent = TEvent<void(LvH*, QPoint&, TShiftState, bool&)>;
using TVTHeaderMouseEvent = TEvent<void(LvH*, Qt::MouseButton, TShiftState, std::int32_t, std::int32_t)>;
using TVTHeaderMouseMoveEvent = TEvent<void(LvH*, TShiftState, std::int32_t, std::int32_t)>;
using TVTHotNodeChangeEvent = TEvent<void(LvT*, PLumivexNode, PLumivexNode)>;
using TVTIncrementalSearchEvent = TEvent<void(LvT*, PLumivexNode, const QString&, std::int32_t&)>;
using TVTInitChildrenEvent = TEvent<void(LvT*, PLumivexNode, std::uint32_t&)>;
using TVTInitNodeEvent = TEvent<void(LvT*, PLumivexNode, PLumivexNode, TLumivexNodeInitStates&)>;
using TVTKeyActionEvent = TEvent<void(LvT*, std::uint16_t&, TShiftState&, bool&)>;
using TKeyEvent = TEvent<void(QObject*, std::uint16_t&, TShiftState)>;
using TKeyPressEvent = TEvent<void(QObject*, char&)>;
using TVTMeasureItemEvent = TEvent<void(LvT*, TCanvas*, PLumivexNode, std::int32_t&)>;
using TVTMeasureTextEvent = TEvent<void(LvT*, TCanvas*, PLumivexNode, TColumnIndex, const QString&, std::int32_t&)>;
using TMouseEvent = TEvent<void(QObject*, Qt::MouseButton, TShiftState, std::int32_t, std::int32_t)>;
using TMouseMoveEvent = TEvent<void(QObject*, TShiftState, std::int32_t, std::int32_t)>;
using TMouseWheelEvent = TEvent<void(QObject*, TShiftState, std::int32_t, QPoint, bool&)>;
using TVSTNewTextEvent = TEvent<void(LvT*, PLumivexNode, TColumnIndex, const QString&)>;
using TVTNodeClickEvent = TEvent<void(LvT*, const THitInfo&)>;
using TVTNodeCopiedEvent = TEvent<void(LvT*, PLumivexNode)>;
using TVTNodeCopyingEvent = TEvent<void(LvT*, PLumivexNode, PLumivexNode, bool&)>;
using TVTNodeHeightDblClickResizeEvent = TEvent<void(LvT*, PLumivexNode, TColumnIndex, TShiftState, QPoint, bool&)>;
using TVTNodeHeightTrackingEvent =
    TEvent<void(LvT*, PLumivexNode, TColumnIndex, TShiftState, QPoint&, QPoint, bool&)>;
using TVTNodeMovedEvent = TEvent<void(LvT*, PLumivexNode)>;
using TVTNodeMovingEvent = TEvent<void(LvT*, PLumivexNode, PLumivexNode, bool&)>;
using TVTBackgroundPaintEvent = TEvent<void(LvT*, TCanvas*, const QRect&, bool&)>;
using TVTRemoveFromSelectionEvent = TEvent<void(LvT*, PLumivexNode)>;
using TVTScrollEvent = TEvent<void(LvT*, std::int32_t, std::int32_t)>;
using TVSTShortenStringEvent =
    TEvent<void(LvT*, TCanvas*, PLumivexNode, TColumnIndex, const QString&, std::int32_t, QString&, bool&)>;
using TVTScrollBarShowEvent = TEvent<void(LvT*, std::int32_t, bool)>;
using TStartDockEvent = TEvent<void(QObject*, QObject*&)>;
using TStartDragEvent = TEvent<void(QObject*, QObject*&)>;
using TVTStateChangeEvent = TEvent<void(LvT*, TLumivexTreeStates, TLumivexTreeStates)>;
using TVTStructureChangeEvent = TEvent<void(LvT*, PLumivexNode, TChangeReason)>;
using TVTUpdatingEvent = TEvent<void(LvT*, TVTUpdateState)>;
using TUTF8KeyPressEvent = TEvent<void(QObject*, QString&)>;

}  // namespace lumivex
