// Event types of the tree-grid control. An event is a callable stored in a field of the tree (or header);
// var parameters are references the handler may change.
#pragma once

#include <functional>

#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>

#include "Lumivex/Lumivex.Types.h"

class QMenu;
class QObject;
class QPainter;

namespace lumivex {

class TVTHeader;
class TLumivexTreeColumn;
struct TVTHeaderHitInfo;

using TCanvas = QPainter;
using TShiftState = Qt::KeyboardModifiers;
// The mouse buttons a drag's shift state may carry besides the modifier keys; they use the bits of the
// matching Qt::MouseButton values, which no keyboard modifier uses.
inline constexpr Qt::KeyboardModifier ssLeft = static_cast<Qt::KeyboardModifier>(0x1);
inline constexpr Qt::KeyboardModifier ssRight = static_cast<Qt::KeyboardModifier>(0x2);
inline constexpr Qt::KeyboardModifier ssMiddle = static_cast<Qt::KeyboardModifier>(0x4);

// Types owned by the input, painting, drag and header-painting code; completed there.
struct THitInfo;
struct THeaderPaintInfo;
enum THeaderPaintElement : std::uint8_t;
using THeaderPaintElements = TSet<THeaderPaintElement>;
enum TVTDropMarkMode : std::uint8_t;
enum TLumivexAutoFitType : std::uint8_t;
enum TVTImageKind : std::uint8_t;
enum TVTCellPaintMode : std::uint8_t;
enum TItemEraseAction : std::uint8_t;
enum TVSTTextType : std::uint8_t;
enum TVTHintKind : std::uint8_t;
enum TVTTooltipLineBreakStyle : std::uint8_t;
enum TDropMode : std::uint8_t;
enum TDragState : std::uint8_t;

using LvT = TBaseLumivexTree;
using LvH = TVTHeader;

using TVTAddToSelectionEvent = std::function<void(LvT*, PLumivexNode)>;
using TVTAdvancedHeaderPaintEvent = std::function<void(LvH*, THeaderPaintInfo&, const THeaderPaintElements&)>;
using TVTAfterAutoFitColumnEvent = std::function<void(LvH*, TColumnIndex)>;
using TVTAfterAutoFitColumnsEvent = std::function<void(LvH*)>;
using TVTAfterCellPaintEvent = std::function<void(LvT*, TCanvas*, PLumivexNode, TColumnIndex, const QRect&)>;
using TVTAfterColumnWidthTrackingEvent = std::function<void(LvH*, TColumnIndex)>;
using TVTAfterGetMaxColumnWidthEvent = std::function<void(LvH*, TColumnIndex, std::int32_t&)>;
using TVTAfterHeaderHeightTrackingEvent = std::function<void(LvH*)>;
using TVTAfterItemEraseEvent = std::function<void(LvT*, TCanvas*, PLumivexNode, const QRect&)>;
using TVTAfterItemPaintEvent = std::function<void(LvT*, TCanvas*, PLumivexNode, const QRect&)>;
using TVTPaintEvent = std::function<void(LvT*, TCanvas*)>;
using TVTBeforeAutoFitColumnEvent = std::function<void(LvH*, TColumnIndex, TLumivexAutoFitType&, bool&)>;
using TVTBeforeAutoFitColumnsEvent = std::function<void(LvH*, TLumivexAutoFitType&)>;
using TVTBeforeCellPaintEvent =
    std::function<void(LvT*, TCanvas*, PLumivexNode, TColumnIndex, TVTCellPaintMode, QRect, QRect&)>;
using TVTBeforeColumnWidthTrackingEvent = std::function<void(LvH*, TColumnIndex, TShiftState)>;
using TVTBeforeDrawLineImageEvent = std::function<void(LvT*, PLumivexNode, std::int32_t, std::int32_t&)>;
using TVTBeforeGetMaxColumnWidthEvent = std::function<void(LvH*, TColumnIndex, bool&)>;
using TVTBeforeHeaderHeightTrackingEvent = std::function<void(LvH*, TShiftState)>;
using TVTBeforeItemEraseEvent = std::function<void(LvT*, TCanvas*, PLumivexNode, const QRect&, TColor&, TItemEraseAction&)>;
using TVTBeforeItemPaintEvent = std::function<void(LvT*, TCanvas*, PLumivexNode, const QRect&, bool&)>;
using TVTCanSplitterResizeColumnEvent = std::function<void(LvH*, QPoint, TColumnIndex, bool&)>;
using TVTCanSplitterResizeHeaderEvent = std::function<void(LvH*, QPoint, bool&)>;
using TVTCanSplitterResizeNodeEvent = std::function<void(LvT*, QPoint, PLumivexNode, TColumnIndex, bool&)>;
using TVTChangeEvent = std::function<void(LvT*, PLumivexNode)>;
using TVTCheckChangingEvent = std::function<void(LvT*, PLumivexNode, TCheckState&, bool&)>;
using TNotifyEvent = std::function<void(QObject*)>;
using TVTChangingEvent = std::function<void(LvT*, PLumivexNode, bool&)>;
using TVTColumnClickEvent = std::function<void(LvT*, TColumnIndex, TShiftState)>;
using TVTColumnDblClickEvent = std::function<void(LvT*, TColumnIndex, TShiftState)>;
using TVTHeaderNotifyEvent = std::function<void(LvH*, TColumnIndex)>;
using TVTColumnWidthDblClickResizeEvent = std::function<void(LvH*, TColumnIndex, TShiftState, QPoint, bool&)>;
using TVTColumnWidthTrackingEvent = std::function<void(LvH*, TColumnIndex, TShiftState, QPoint&, QPoint, bool&)>;
using TVTCompareEvent = std::function<void(LvT*, PLumivexNode, PLumivexNode, TColumnIndex, std::int32_t&)>;
using TContextPopupEvent = std::function<void(QObject*, QPoint, bool&)>;
using TVTDragAllowedEvent = std::function<void(LvT*, PLumivexNode, TColumnIndex, bool&)>;
using TVTDragOverEvent = std::function<void(LvT*, QObject*, TShiftState, TDragState, const QPoint&, TDropMode, bool&)>;
using TVTDragDropEvent = std::function<void(LvT*, QObject*, TShiftState, const QPoint&, TDropMode)>;
using TVTDrawHintEvent = std::function<void(LvT*, TCanvas*, PLumivexNode, QRect, TColumnIndex)>;
using TVTDrawTextEvent =
    std::function<void(LvT*, TCanvas*, PLumivexNode, TColumnIndex, const QString&, const QRect&, bool&)>;
using TEndDragEvent = std::function<void(QObject*, QObject*, std::int32_t, std::int32_t)>;
using TVTOperationEvent = std::function<void(LvT*, TVTOperationKind)>;
using TVTFocusChangeEvent = std::function<void(LvT*, PLumivexNode, TColumnIndex)>;
using TVTFocusChangingEvent = std::function<void(LvT*, PLumivexNode, PLumivexNode, TColumnIndex, TColumnIndex, bool&)>;
using TVTFreeNodeEvent = std::function<void(LvT*, PLumivexNode)>;
using TVTGetCellIsEmptyEvent = std::function<void(LvT*, PLumivexNode, TColumnIndex, bool&)>;
using TVTGetCursorEvent = std::function<void(LvT*, Qt::CursorShape&)>;
using TVTGetHeaderCursorEvent = std::function<void(LvH*, Qt::CursorShape&)>;
using TVSTGetTextEvent = std::function<void(LvT*, PLumivexNode, TColumnIndex, TVSTTextType, QString&)>;
using TVTPaintText = std::function<void(LvT*, TCanvas*, PLumivexNode, TColumnIndex, TVSTTextType)>;
using TVTHelpContextEvent = std::function<void(LvT*, PLumivexNode, TColumnIndex, std::int32_t&)>;
using TVTHintKindEvent = std::function<void(LvT*, PLumivexNode, TColumnIndex, TVTHintKind&)>;
using TVTGetHintSizeEvent = std::function<void(LvT*, PLumivexNode, TColumnIndex, QRect&)>;
using TVTGetImageEvent = std::function<void(LvT*, PLumivexNode, TVTImageKind, TColumnIndex, bool&, std::int32_t&)>;
using TVTGetImageExEvent =
    std::function<void(LvT*, PLumivexNode, TVTImageKind, TColumnIndex, bool&, std::int32_t&, TCustomImageList*&)>;
using TVTGetImageTextEvent = std::function<void(LvT*, PLumivexNode, TVTImageKind, TColumnIndex, QString&)>;
using TVTGetHintEvent = std::function<void(LvT*, PLumivexNode, TColumnIndex, TVTTooltipLineBreakStyle&, QString&)>;
using TVTGetNodeDataSizeEvent = std::function<void(LvT*, std::int32_t&)>;
using TVTPopupEvent = std::function<void(LvT*, PLumivexNode, TColumnIndex, const QPoint&, bool&, QMenu*&)>;
using TVTHeaderClickEvent = std::function<void(LvH*, TVTHeaderHitInfo)>;
using TVTHeaderDraggedEvent = std::function<void(LvH*, TColumnIndex, std::int32_t)>;
using TVTHeaderDraggedOutEvent = std::function<void(LvH*, TColumnIndex, const QPoint&)>;
using TVTHeaderDraggingEvent = std::function<void(LvH*, TColumnIndex, bool&)>;
using TVTHeaderPaintEvent = std::function<void(LvH*, TCanvas*, TLumivexTreeColumn*, const QRect&, bool, bool, TVTDropMarkMode)>;
using TVTHeaderPaintQueryElementsEvent = std::function<void(LvH*, THeaderPaintInfo&, THeaderPaintElements&)>;
using TVTHeaderHeightDblClickResizeEvent = std::function<void(LvH*, QPoint&, TShiftState, bool&)>;
using TVTHeaderHeightTrackingEvent = std::function<void(LvH*, QPoint&, TShiftState, bool&)>;
using TVTHeaderMouseEvent = std::function<void(LvH*, Qt::MouseButton, TShiftState, std::int32_t, std::int32_t)>;
using TVTHeaderMouseMoveEvent = std::function<void(LvH*, TShiftState, std::int32_t, std::int32_t)>;
using TVTHotNodeChangeEvent = std::function<void(LvT*, PLumivexNode, PLumivexNode)>;
using TVTIncrementalSearchEvent = std::function<void(LvT*, PLumivexNode, const QString&, std::int32_t&)>;
using TVTInitChildrenEvent = std::function<void(LvT*, PLumivexNode, std::uint32_t&)>;
using TVTInitNodeEvent = std::function<void(LvT*, PLumivexNode, PLumivexNode, TLumivexNodeInitStates&)>;
using TVTKeyActionEvent = std::function<void(LvT*, std::uint16_t&, TShiftState&, bool&)>;
using TKeyEvent = std::function<void(QObject*, std::uint16_t&, TShiftState)>;
using TKeyPressEvent = std::function<void(QObject*, char&)>;
using TVTMeasureItemEvent = std::function<void(LvT*, TCanvas*, PLumivexNode, std::int32_t&)>;
using TVTMeasureTextEvent = std::function<void(LvT*, TCanvas*, PLumivexNode, TColumnIndex, const QString&, std::int32_t&)>;
using TMouseEvent = std::function<void(QObject*, Qt::MouseButton, TShiftState, std::int32_t, std::int32_t)>;
using TMouseMoveEvent = std::function<void(QObject*, TShiftState, std::int32_t, std::int32_t)>;
using TMouseWheelEvent = std::function<void(QObject*, TShiftState, std::int32_t, QPoint, bool&)>;
using TVSTNewTextEvent = std::function<void(LvT*, PLumivexNode, TColumnIndex, const QString&)>;
using TVTNodeClickEvent = std::function<void(LvT*, const THitInfo&)>;
using TVTNodeCopiedEvent = std::function<void(LvT*, PLumivexNode)>;
using TVTNodeCopyingEvent = std::function<void(LvT*, PLumivexNode, PLumivexNode, bool&)>;
using TVTNodeHeightDblClickResizeEvent = std::function<void(LvT*, PLumivexNode, TColumnIndex, TShiftState, QPoint, bool&)>;
using TVTNodeHeightTrackingEvent =
    std::function<void(LvT*, PLumivexNode, TColumnIndex, TShiftState, QPoint&, QPoint, bool&)>;
using TVTNodeMovedEvent = std::function<void(LvT*, PLumivexNode)>;
using TVTNodeMovingEvent = std::function<void(LvT*, PLumivexNode, PLumivexNode, bool&)>;
using TVTBackgroundPaintEvent = std::function<void(LvT*, TCanvas*, const QRect&, bool&)>;
using TVTRemoveFromSelectionEvent = std::function<void(LvT*, PLumivexNode)>;
using TVTScrollEvent = std::function<void(LvT*, std::int32_t, std::int32_t)>;
using TVSTShortenStringEvent =
    std::function<void(LvT*, TCanvas*, PLumivexNode, TColumnIndex, const QString&, std::int32_t, QString&, bool&)>;
using TVTScrollBarShowEvent = std::function<void(LvT*, std::int32_t, bool)>;
using TStartDockEvent = std::function<void(QObject*, QObject*&)>;
using TStartDragEvent = std::function<void(QObject*, QObject*&)>;
using TVTStateChangeEvent = std::function<void(LvT*, TLumivexTreeStates, TLumivexTreeStates)>;
using TVTStructureChangeEvent = std::function<void(LvT*, PLumivexNode, TChangeReason)>;
using TVTUpdatingEvent = std::function<void(LvT*, TVTUpdateState)>;
using TUTF8KeyPressEvent = std::function<void(QObject*, QString&)>;

}  // namespace lumivex
