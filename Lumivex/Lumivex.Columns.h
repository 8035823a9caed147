// Columns of the tree-grid control: the column item and the column collection with its position map.
#pragma once

#include <memory>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>

#include "Lumivex/Lumivex.Types.h"

class QPainter;

namespace lumivex {

class TVTHeader;
class TLumivexTreeColumns;
struct THeaderFrames;

// The option flags a column can carry; its Options_ set holds them, and Fixed() and Visible() read
// coFixed and coVisible straight from that set, so those two states have no separate field.
enum TVTColumnOption : std::uint8_t {
  coAllowClick, coDraggable, coEnabled, coParentBidiMode, coParentColor, coResizable, coShowDropMark, coVisible,
  coAutoSpring, coFixed, coLumivexResize, coAllowFocus, coWrapCaption, coUseCaptionAlignment, coEditable
};
using TVTColumnOptions = TSet<TVTColumnOption>;
// The bit pattern each new column's Options_ starts from, read through TSet::FromBits where
// Options_ is initialised.
inline constexpr std::uint64_t DefaultColumnOptionsBits = 0x48FF;

enum TLumivexTreeColumnStyle : std::uint8_t { vsText, vsOwnerDraw };
enum TVTHeaderColumnLayout : std::uint8_t { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

// Copying is deleted: each column is created for one collection, which holds it in a
// std::unique_ptr, and the column keeps a plain back pointer to that collection.
class TLumivexTreeColumn {
public:
  explicit TLumivexTreeColumn(TLumivexTreeColumns* collection);
  virtual ~TLumivexTreeColumn();
  TLumivexTreeColumn(const TLumivexTreeColumn&) = delete;
  TLumivexTreeColumn& operator=(const TLumivexTreeColumn&) = delete;

  TLumivexTreeColumns* Collection() const { return Collection_; }
  TBaseLumivexTree* Tree() const;
  TColumnIndex Index() const;

  // Virtual, so a derived column can supply its caption text; Text() goes through this call rather
  // than reading Text_, so such an override also reaches every caller of Text().
  virtual QString GetText() const { return Text_; }
  virtual void SetText(const QString& value);
  virtual QRect HeaderRect() const;

  virtual bool Equals(const TLumivexTreeColumn& other) const;
  virtual void Assign(const TLumivexTreeColumn& source);
  QString DisplayName() const;

  // Published properties.
  TAlignment Alignment() const { return Alignment_; }
  void SetAlignment(TAlignment value);
  TBiDiMode BiDiMode() const { return BiDiMode_; }
  void SetBiDiMode(TBiDiMode value);
  TAlignment CaptionAlignment() const;
  void SetCaptionAlignment(TAlignment value);
  QString CaptionText() const { return CaptionText_; }
  // Assigns the field directly, with none of the work that the out-of-line setters such as SetText
  // may do.
  void SetCaptionTextInternal(const QString& value) { CaptionText_ = value; }
  TCheckType CheckType() const { return CheckType_; }
  void SetCheckType(TCheckType value);
  TCheckState CheckState() const { return CheckState_; }
  void SetCheckState(TCheckState value);
  bool CheckBox() const { return CheckBox_; }
  void SetCheckBox(bool value);
  TColor Color() const { return Color_; }
  void SetColor(TColor value);
  // DefaultSortDirection, GroupText, Hint and Tag are plain public fields: writing them runs no
  // setter and so triggers no Changed() call.
  TSortDirection DefaultSortDirection = sdAscending;
  QString GroupText;
  QString Hint;
  std::int32_t ImageIndex() const { return ImageIndex_; }
  void SetImageIndex(std::int32_t value);
  TVTHeaderColumnLayout Layout() const { return Layout_; }
  void SetLayout(TVTHeaderColumnLayout value);
  std::int32_t Margin() const { return Margin_; }
  void SetMargin(std::int32_t value);
  std::int32_t MaxWidth() const { return MaxWidth_; }
  void SetMaxWidth(std::int32_t value);
  std::int32_t MinWidth() const { return MinWidth_; }
  void SetMinWidth(std::int32_t value);
  TVTColumnOptions Options() const { return Options_; }
  void SetOptions(TVTColumnOptions value);
  TColumnPosition Position() const { return Position_; }
  void SetPosition(TColumnPosition value);
  std::int32_t Spacing() const { return Spacing_; }
  void SetSpacing(std::int32_t value);
  TLumivexTreeColumnStyle Style() const { return Style_; }
  void SetStyle(TLumivexTreeColumnStyle value);
  std::intptr_t Tag = 0;
  QString Text() const { return GetText(); }
  // Reads the coFixed flag of Options_; SetFixed is the path that changes it.
  bool Fixed() const { return Options_.Contains(coFixed); }
  void SetFixed(bool value);
  bool Visible() const { return Options_.Contains(coVisible); }
  void SetVisible(bool value);
  std::int32_t Width() const { return Width_; }
  void SetWidth(std::int32_t value);

  std::int32_t Left() const { return Left_; }
  std::int32_t LastWidth() const { return LastWidth_; }
  std::int32_t ScrolledLeft() const;
  // Gives the unscrolled extent from the stored left edge and width, e.g. Left_ 100 and Width_ 50
  // give left 100 and right 150; ScrolledLeft is the separate query for a scrolled position.
  void AbsoluteBounds(std::int32_t& left, std::int32_t& right) const { left = Left_; right = Left_ + Width_; }
  void RestoreLastWidth();
  void FollowParentBiDiMode();
  void FollowParentColor();
  // Every mode other than bdLeftToRight counts as right to left here, not only bdRightToLeft.
  bool UsesRightToLeft() const { return BiDiMode_ != bdLeftToRight; }

  // The collection item's change notification.
  void Changed();

  // Places caption, header glyph and sort glyph in a header cell (Lumivex.HeaderPaint.cpp).
  void LayoutCaption(QPainter& canvas, QRect clientRect, std::uint32_t drawFormat, QRect& captionRect,
                     QSize& sortGlyphExtent, QPoint& sortGlyphPoint, QPoint& glyphPoint, bool showSortGlyph,
                     bool showHeaderGlyph);

  // Fields used by the header painter, the header mouse code and width spreading.
  bool SpreadTurn = false;
  float SpringRest = 0.0f;
  QRect GlyphRect;
  bool GlyphRectValid = false;

protected:
  // The collection and the header are friends so that they can write the protected layout fields
  // such as Left_, Width_ and Position_ directly, without the public setters.
  friend class TLumivexTreeColumns;
  friend class TVTHeader;
  // Not owned: the collection owns the column, so this pointer stays valid for the column's whole
  // life.
  TLumivexTreeColumns* Collection_;
  QString Text_;
  std::int32_t Left_ = 0;
  std::int32_t Width_ = 0;
  TColumnPosition Position_ = 0;
  // The default width limits for a new column are 10 and 10000.
  std::int32_t MinWidth_ = 10;
  std::int32_t MaxWidth_ = 10000;
  TLumivexTreeColumnStyle Style_ = vsText;
  std::int32_t ImageIndex_ = -1;
  TBiDiMode BiDiMode_ = bdLeftToRight;
  TVTHeaderColumnLayout Layout_ = blGlyphLeft;
  std::int32_t Margin_ = 4;
  std::int32_t Spacing_ = 3;
  // A brace-or-equal initialiser, so every constructor starts from the same default option set.
  TVTColumnOptions Options_ = TVTColumnOptions::FromBits(DefaultColumnOptionsBits);
  TAlignment Alignment_ = taLeftJustify;
  TAlignment CaptionAlignmentValue_ = taLeftJustify;
  std::int32_t LastWidth_ = 0;
  TColor Color_ = clWindow;
  QString CaptionText_;
  bool CheckBox_ = false;
  TCheckType CheckType_ = ctCheckBox;
  TCheckState CheckState_ = csUncheckedNormal;
};

// Holds the columns in creation order in Items_ and, separately, a map of display positions in
// PositionMap_, so that a column's index and its on-screen place can differ.
class TLumivexTreeColumns {
public:
  explicit TLumivexTreeColumns(TVTHeader* header);
  virtual ~TLumivexTreeColumns();
  TLumivexTreeColumns(const TLumivexTreeColumns&) = delete;
  TLumivexTreeColumns& operator=(const TLumivexTreeColumns&) = delete;

  TVTHeader* Header() const { return Header_; }
  TBaseLumivexTree* Tree() const;
  int Count() const { return static_cast<int>(Items_.size()); }
  // The out-of-range exception is the only bounds check here; call IsValidColumn first when an
  // index may be NoColumn or stale.
  TLumivexTreeColumn* ColumnAt(TColumnIndex index) const;  // throws std::out_of_range for a bad index
  // Unlike std::vector's operator[], this is bounds-checked, because it forwards to ColumnAt.
  TLumivexTreeColumn* operator[](TColumnIndex index) const { return ColumnAt(index); }
  // Any negative index, NoColumn included, is invalid; with Count() 3 only 0, 1 and 2 pass.
  bool IsValidColumn(TColumnIndex column) const { return column >= 0 && column < Count(); }
  TColumnIndex IndexOf(const TLumivexTreeColumn* column) const;

  virtual TLumivexTreeColumn* AddColumn();
  void DeleteColumn(TColumnIndex index);
  virtual void ClearColumns();
  virtual TColumnIndex ColumnAtPosition(TColumnPosition position) const;
  virtual TColumnIndex ColumnAtPoint(QPoint p, bool relative) const;
  // ColumnAtPoint works in header coordinates; ColumnAtX and ColumnBounds in those of the rows unless inHeader is
  // set. Right to left the two differ when a vertical bar shows: it sits left of the rows, while the header strip
  // spans it, so a column stands the bar's width further right in the header than in the rows.
  TColumnIndex ColumnAtX(std::int32_t x, bool relative, std::int32_t& left, std::int32_t& right,
                         bool inHeader = false) const;
  void ColumnBounds(TColumnIndex column, std::int32_t& left, std::int32_t& right, bool inHeader = false) const;
  TColumnIndex FirstVisibleColumn(bool focusableOnly = false) const;
  TColumnIndex LastVisibleColumn(bool focusableOnly = false) const;
  TColumnIndex NextColumnByPosition(TColumnIndex column) const;
  TColumnIndex PreviousColumnByPosition(TColumnIndex column) const;
  TColumnIndex NextVisibleColumn(TColumnIndex column, bool focusableOnly = false) const;
  TColumnIndex PreviousVisibleColumn(TColumnIndex column, bool focusableOnly = false) const;
  std::int32_t FixedColumnsWidth() const;
  std::int32_t VisibleColumnsRight() const;
  std::int32_t AverageColumnWidth() const;
  void SetColumnWidthClamped(TColumnIndex column, std::int32_t width);
  std::int32_t TotalWidth() const;

  void FitAutoSizeColumn(bool force);
  void MoveToPosition(TLumivexTreeColumn* column, TColumnPosition newPosition);
  void RemoveFromPositionMap(TColumnIndex index);
  void RepairPositionMap();
  void RecomputeColumnLefts(bool force);
  void RebuildPositionMap();
  void ResetPositionMap(bool reverse);
  // Returns a reference to the live vector, not a snapshot: a later RebuildPositionMap or
  // ResetPositionMap changes what the caller sees, and a change in size can invalidate iterators
  // kept from it.
  const std::vector<TColumnIndex>& PositionMap() const { return PositionMap_; }

  // The collection's update bracket and hooks.
  void BeginUpdate() { ++UpdateCount_; }
  // Pairs with BeginUpdate: the brackets nest, so after two BeginUpdate calls InUpdate stays true
  // until the second EndUpdate.
  void EndUpdate();
  bool InUpdate() const { return UpdateCount_ > 0; }
  virtual void Update(TLumivexTreeColumn* item);
  virtual void Notify(TLumivexTreeColumn* item, bool removing);

  virtual void Assign(const TLumivexTreeColumns& source);
  virtual bool Equals(const TLumivexTreeColumns& other) const;

  std::int32_t NewColumnWidth() const { return NewColumnWidth_; }
  // Stores the value as given, without clamping to MinWidth or MaxWidth.
  void SetNewColumnWidth(std::int32_t value) { NewColumnWidth_ = value; }

  // Header painting and mouse interaction (implemented with the header painter and mouse code).
  virtual bool AskSplitterResize(QPoint p, TColumnIndex column, bool& allowed);
  virtual void ProcessHeaderClick(QPoint p, Qt::MouseButton button, bool force, bool dblClick);
  bool CanResizeColumnAt(QPoint p, TColumnIndex column);
  bool UpdateHotColumn(QPoint p);
  TColumnIndex UpdatePressedColumn(QPoint p);
  // Header painting (Lumivex.HeaderPaint.cpp).
  virtual void PaintHeaderBuffered(QPainter& targetCanvas, QRect r, std::int32_t scrollOffset);
  virtual void PaintHeaderColumns(QPainter& canvas, QRect r, std::int32_t shift, QPoint target);
  void PaintHeaderCell(QPainter& canvas, TLumivexTreeColumn* column, QRect cell, bool advanced, bool simple,
                       const THeaderFrames& frames);
  void DrawHeaderCaption(QPainter& canvas, const QString& caption, QRect bounds, bool wrap, std::uint32_t drawFormat,
                         bool hot, bool enabled);

  // The mouse and drag trackers start at NoColumn, meaning no column is hot, pressed, tracked,
  // clicked, dragged or a drop target.
  TColumnIndex HotColumn = NoColumn;
  TColumnIndex PressedColumn = NoColumn;
  TColumnIndex TrackedColumn = NoColumn;
  TColumnIndex ClickedColumn = NoColumn;
  bool CheckBoxPressed = false;
  TColumnIndex DraggedColumn = NoColumn;
  TColumnIndex DropColumn = NoColumn;
  bool DropOnLeft = false;
  bool PositionsPending = false;
  bool Clearing = false;
  QImage PaintBuffer;

protected:
  friend class TLumivexTreeColumn;
  TVTHeader* Header_;
  // The unique_ptr gives Items_ ownership: a column pointer from ColumnAt is good only while its
  // entry stays in this vector, so DeleteColumn and ClearColumns can leave such a pointer
  // dangling.
  std::vector<std::unique_ptr<TLumivexTreeColumn>> Items_;
  std::vector<TColumnIndex> PositionMap_;
  // Defaults to 50; NewColumnWidth and SetNewColumnWidth read and write it unchanged.
  std::int32_t NewColumnWidth_ = 50;
  // The nesting depth of BeginUpdate and EndUpdate brackets; zero means no update bracket is open.
  int UpdateCount_ = 0;
};

}  // namespace lumivex
