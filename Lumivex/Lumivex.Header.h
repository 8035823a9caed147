// The header of the tree-grid control: height and limits, options, sort and main column, width spreading,
// spring distribution and the fixed-area constraints.
#pragma once

#include <functional>
#include <memory>

#include <QFont>
#include <QPoint>

#include "Lumivex/Lumivex.Columns.h"
#include "Lumivex/Lumivex.Events.h"
#include "Lumivex/Lumivex.PaintTypes.h"

class QMenu;
class QEvent;

namespace lumivex {

// The enumerator order gives each option its bit number in TVTHeaderOptions, so
// DefaultHeaderOptionsBits and any saved option bits depend on this order staying as it is.
enum TVTHeaderOption : std::uint8_t {
  hoAutoResize, hoColumnResize, hoDblClickResize, hoDrag, hoGroupView, hoHotTrack, hoOwnerDraw, hoShowHint,
  hoShowImages, hoShowSortGlyphs, hoVisible, hoAutoSpring, hoFullRepaintOnResize, hoHeightResize,
  hoHeightDblClickResize, hoHeaderClickAutoSort
};
using TVTHeaderOptions = TSet<TVTHeaderOption>;
inline constexpr std::uint64_t DefaultHeaderOptionsBits = 0x22A;

enum TVTHeaderStyle : std::uint8_t { hsThickButtons, hsFlatButtons, hsPlates };
enum TVTHeaderHitPosition : std::uint8_t { hhiNoWhere, hhiOnColumn, hhiOnIcon, hhiOnCheckbox };
using TVTHeaderHitPositions = TSet<TVTHeaderHitPosition>;

// ProcessHeaderClick fills this record and passes it to the tree's OnHeaderClick or
// OnHeaderDblClick. HitX and HitY are header coordinates.
struct TVTHeaderHitInfo {
  std::int32_t HitX = 0;
  std::int32_t HitY = 0;
  Qt::MouseButton MouseButton = Qt::LeftButton;
  Qt::KeyboardModifiers ShiftKeys;
  // HitColumn stays NoColumn when the click was not over a clickable column. In that case
  // HitPositions holds only hhiNoWhere.
  TColumnIndex HitColumn = NoColumn;
  TVTHeaderHitPositions HitPositions;
};

// Header states (bit numbers of TVTHeader::States).
enum THeaderState : std::uint8_t {
  // These are bit numbers, not masks. The mouse code groups the six drag, column-track and
  // height-track values, pending and active, as its tracking states, and IsBusy checks only those
  // six.
  hsHeaderDragging = 1, hsHeaderDragPending = 2, hsColumnTracking = 4, hsColumnTrackPending = 5,
  hsHeightTracking = 6, hsHeightTrackPending = 7, hsSpreadingWidth = 8, hsApplyingConstraints = 9,
  hsConstraintsPending = 10
};
using THeaderStates = TSet<THeaderState>;

using TVTConstraintPercent = std::uint8_t;  // 0..100, 0 = no limit

// Holds four percentages in fixed slots: 0 max height, 1 max width, 2 min height, 3 min width.
// Each setter sends its slot index to SetConstraint, so the getters and setters must keep the same
// index order.
class TVTFixedAreaConstraints {
public:
  explicit TVTFixedAreaConstraints(TVTHeader* owner) : Owner_(owner) {}
  TVTConstraintPercent MaxHeightPercent() const { return Values_[0]; }
  TVTConstraintPercent MaxWidthPercent() const { return Values_[1]; }
  TVTConstraintPercent MinHeightPercent() const { return Values_[2]; }
  TVTConstraintPercent MinWidthPercent() const { return Values_[3]; }
  void SetMaxHeightPercent(TVTConstraintPercent v) { SetConstraint(0, v); }
  void SetMaxWidthPercent(TVTConstraintPercent v) { SetConstraint(1, v); }
  void SetMinHeightPercent(TVTConstraintPercent v) { SetConstraint(2, v); }
  void SetMinWidthPercent(TVTConstraintPercent v) { SetConstraint(3, v); }
  // The index must be 0 to 3, the slot order the inline getters and setters use.
  void SetConstraint(int index, TVTConstraintPercent value);
  void Assign(const TVTFixedAreaConstraints& source);
  TEvent<void(TVTFixedAreaConstraints*)> OnChange;

private:
  TVTHeader* Owner_;
  // All four slots start at 0, which by the rule above means no limit.
  TVTConstraintPercent Values_[4] = {0, 0, 0, 0};
};

// Owns its columns collection and its fixed-area constraints. The public fields States,
// PressPoint, TrackOrigin, TrackAnchor and MessageResult hold the state that HandleHeaderMessage,
// TrackMouseMove and the splitter lookups share between mouse messages.
class TVTHeader {
public:
  explicit TVTHeader(TBaseLumivexTree* owner);
  virtual ~TVTHeader();
  TVTHeader(const TVTHeader&) = delete;
  TVTHeader& operator=(const TVTHeader&) = delete;

  TBaseLumivexTree* Tree() const { return Owner_; }
  TLumivexTreeColumns* Columns() const { return Columns_.get(); }
  // Copies the given columns into the collection already owned here through Assign. Columns()
  // therefore returns the same object before and after the call.
  void SetColumns(const TLumivexTreeColumns& value) { Columns_->Assign(value); }
  virtual void Assign(const TVTHeader& source);

  // Published properties.
  TColumnIndex AutoSizeIndex() const { return AutoSizeIndex_; }
  void SetAutoSizeIndex(TColumnIndex value);
  TColor Background() const { return Background_; }
  void SetBackground(TColor value);
  std::int32_t DefaultHeight() const { return DefaultHeight_; }
  void SetDefaultHeight(std::int32_t value);
  const QFont& Font() const { return Font_; }
  void SetFont(const QFont& value);
  // The colour of the header's font (a QFont carries none); clDefault paints in the tree's font colour.
  TColor FontColor() const { return FontColor_; }
  void SetFontColor(TColor value);
  TVTFixedAreaConstraints* FixedAreaConstraints() const { return FixedAreaConstraints_.get(); }
  std::int32_t Height() const { return Height_; }
  void SetHeight(std::int32_t value);
  TCustomImageList* Images() const { return Images_; }
  void SetImages(TCustomImageList* value);
  std::int32_t ImagesWidth() const { return ImagesWidth_; }
  void SetImagesWidth(std::int32_t value);
  TColumnIndex MainColumn() const;
  void SetMainColumn(TColumnIndex value);
  std::int32_t MaxHeight() const { return MaxHeight_; }
  void SetMaxHeight(std::int32_t value);
  std::int32_t MinHeight() const { return MinHeight_; }
  void SetMinHeight(std::int32_t value);
  TVTHeaderOptions Options() const { return Options_; }
  void SetOptions(TVTHeaderOptions value);
  bool ParentFont() const { return ParentFont_; }
  void SetParentFont(bool value);
  // When this is set, a right-button release in the header pops up this menu, and AskPopupMenu is
  // not called.
  QMenu* PopupMenu = nullptr;
  TColumnIndex SortColumn() const { return SortColumn_; }
  void SetSortColumn(TColumnIndex value);
  TSortDirection SortDirection() const { return SortDirection_; }
  void SetSortDirection(TSortDirection value);
  TVTHeaderStyle Style() const { return Style_; }
  void SetStyle(TVTHeaderStyle value);

  // Virtual operations.
  virtual bool ColumnsWritable() const { return true; }
  virtual void ScaleHeader(int m, int d);
  // Header mouse interaction (Lumivex.HeaderMouse.cpp); points in header coordinates.
  virtual bool FindSplitterColumn(QPoint p);
  // Returns true over a resizable column splitter inside the header, or over the rows at the
  // splitter that ends the fixed area. The lookup leaves Columns()->TrackedColumn and TrackAnchor
  // set as a side effect.
  bool OverColumnSplitter(QPoint p);
  // Returns true when a pending or active drag or tracking state consumed the move. The pointer is
  // then not treated as hovering.
  bool TrackMouseMove(QPoint p, Qt::KeyboardModifiers shift);
  void StartColumnDrag(QPoint p, QPoint start);  // screen coordinates
  void UpdateDropTarget(QPoint p);                // screen coordinates
  virtual void NotifyAfterAutoFitColumn(TColumnIndex column);
  virtual void NotifyAfterColumnWidthTracking(TColumnIndex column);
  virtual void NotifyAfterHeightTracking();
  virtual bool AskBeforeAutoFitColumn(TColumnIndex column, int& autoFitType);
  virtual void NotifyBeforeColumnWidthTracking(TColumnIndex column, Qt::KeyboardModifiers shift);
  virtual void NotifyBeforeHeightTracking(Qt::KeyboardModifiers shift);
  virtual void AskSplitterResizeHeader(QPoint p, bool& allowed);
  virtual bool AskColumnWidthDblClickResize(TColumnIndex column, Qt::KeyboardModifiers shift, QPoint p);
  virtual bool AskColumnWidthTracking(TColumnIndex column, Qt::KeyboardModifiers shift, QPoint& trackAnchor, QPoint p);
  virtual QMenu* AskPopupMenu(TColumnIndex column, QPoint p);
  virtual bool AskHeightTracking(QPoint& p, Qt::KeyboardModifiers shift);
  virtual bool AskHeightDblClickResize(QPoint& p, Qt::KeyboardModifiers shift);
  virtual void ApplySortColumn(TColumnIndex value);
  virtual std::unique_ptr<TLumivexTreeColumns> CreateColumns();  // the columns class query
  // Mouse, focus, size and key messages of the tree; mouse positions in header (= client) coordinates. Returns
  // True when the header consumed the message; its result goes to MessageResult.
  virtual bool HandleHeaderMessage(QEvent* message);
  // HandleHeaderMessage resets this to 0 on every message. It sets it to 1 only when it sets a
  // splitter cursor, while a tracking state is set on a plain hover move, or when it pops up a
  // menu.
  std::int32_t MessageResult = 0;
  bool IsBusy() const;  // a column drag, resize, height tracking or click is in progress
  virtual void RecalculateHeader();
  virtual void ScaleStoredSizes(double yFactor, double xFactor);
  // Lumivex.HeaderPaint.cpp; positions below 0 start at the first, a last position of -1 means the last.
  virtual void FitColumnsToContent(TLumivexAutoFitType autoFitType, std::int32_t firstPosition,
                                   std::int32_t lastPosition);
  bool InHeader(QPoint p) const;
  bool InHeightSplitter(QPoint p) const;

  static Qt::KeyboardModifiers HeaderShiftState();
  void ApplyFixedAreaConstraints();
  void ClampMainColumn();
  void DistributeSpring();
  bool HasGroupCaptions() const;
  bool HasColumns() const { return Columns_->Count() > 0; }
  void InvalidateColumn(TColumnIndex column, bool expandToBorder);
  void InvalidateHeader() { InvalidateColumn(NoColumn, false); }
  void InvalidateColumnGroup(TColumnIndex column);
  std::int32_t SpreadWidthChange(std::int32_t changeBy, TColumnIndex firstColumn, TColumnIndex lastColumn,
                                 TVTColumnOptions optionMask);
  void RestoreColumnWidths();
  bool IsFocusableColumn(TColumnIndex column) const;

  // Called by the column destructor and ClearColumns.
  void SetMainColumnValue(TColumnIndex v) { MainColumnValue_ = v; }
  // These accessors read and write the raw fields directly, without calling SetMainColumn,
  // SetAutoSizeIndex or SetSortColumn.
  TColumnIndex MainColumnValue() const { return MainColumnValue_; }
  void SetAutoSizeIndexValue(TColumnIndex v) { AutoSizeIndex_ = v; }
  void SetSortColumnValue(TColumnIndex v) { SortColumn_ = v; }

  // The six tracking bits are set by a left press and promoted by the first move. The release
  // clears them; Escape and focus loss clear them too.
  THeaderStates States;
  // Screen position of the last left press in the header. A drag starts only once the pointer
  // moves more than QApplication::startDragDistance away from it on either axis.
  QPoint PressPoint;
  // Header position of the press that started height or column-width tracking.
  QPoint TrackOrigin;
  // The tracked column's edge opposite the splitter. Left to right, the new width is p.x minus
  // TrackAnchor.x; right to left, it is TrackAnchor.x minus p.x.
  QPoint TrackAnchor;
  std::int32_t SpringWidth = 0;

protected:
  void ConstraintsChanged(TVTFixedAreaConstraints* sender);
  void SortAfterChange();

  TBaseLumivexTree* Owner_;
  std::unique_ptr<TLumivexTreeColumns> Columns_;
  // Matches DefaultHeight_. A double click on the height splitter with hoHeightDblClickResize sets
  // the height back to DefaultHeight_, but only when DefaultHeight_ is above 0.
  std::int32_t Height_ = 25;
  QFont Font_;
  TColor FontColor_ = clBtnText;
  bool ParentFont_ = false;
  // Starts from the bit set in DefaultHeaderOptionsBits, read through the enumerator order of
  // TVTHeaderOption.
  TVTHeaderOptions Options_ = TVTHeaderOptions::FromBits(DefaultHeaderOptionsBits);
  TVTHeaderStyle Style_ = hsFlatButtons;
  TColor Background_ = clBtnFace;
  // With hoAutoResize, dragging this column's splitter adjusts the neighbouring column instead, as
  // long as the new width lies strictly within the column's limits.
  TColumnIndex AutoSizeIndex_ = 0;
  TColumnIndex MainColumnValue_ = NoColumn;
  std::int32_t MaxHeight_ = 10000;
  std::int32_t MinHeight_ = 10;
  std::int32_t DefaultHeight_ = 25;
  std::unique_ptr<TVTFixedAreaConstraints> FixedAreaConstraints_;
  TCustomImageList* Images_ = nullptr;
  std::int32_t ImagesWidth_ = 0;
  // NoColumn means nothing is sorted. With hoHeaderClickAutoSort, a left click on a column sets it
  // here.
  TColumnIndex SortColumn_ = NoColumn;
  TSortDirection SortDirection_ = sdAscending;
};

}  // namespace lumivex
