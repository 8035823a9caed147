// Column items and the column collection: width limits, options, positions and the position map.
#include "Lumivex/Lumivex.Columns.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.Header.h"

namespace lumivex {

// ---- column -------------------------------------------------------------------------------------------

TLumivexTreeColumn::TLumivexTreeColumn(TLumivexTreeColumns* collection) : Collection_(collection) {
  // Limits start at 10 and 10000 pixels and the image index at -1; SetMinWidth and SetMaxWidth
  // keep MinWidth_ at or below MaxWidth_ from here on.
  MinWidth_ = 10;
  MaxWidth_ = 10000;
  ImageIndex_ = -1;
  Options_ = TVTColumnOptions::FromBits(DefaultColumnOptionsBits);
  // Tree() is null when the collection has no header or the header has no tree; then Margin_ and
  // Spacing_ keep the plain 4 and 3 instead of going through Scale96ToFont.
  TBaseLumivexTree* tree = Tree();
  Margin_ = tree ? tree->Scale96ToFont(4) : 4;
  Spacing_ = tree ? tree->Scale96ToFont(3) : 3;
  // Collection_ is dereferenced here, so a column must be built with a collection. LastWidth_
  // equals Width_, so RestoreLastWidth on a fresh column leaves its width as it is.
  Width_ = collection->NewColumnWidth();
  LastWidth_ = Width_;
}

TLumivexTreeColumn::~TLumivexTreeColumn() = default;

TBaseLumivexTree* TLumivexTreeColumn::Tree() const { return Collection_ ? Collection_->Tree() : nullptr; }

// A linear search of the collection's items; it gives NoColumn for a column that is no longer in
// the collection.
TColumnIndex TLumivexTreeColumn::Index() const { return Collection_->IndexOf(this); }

void TLumivexTreeColumn::Changed() {
  if (Collection_) Collection_->Update(this);
}

// An empty text falls back to the index: the third column with no text is shown as "Column 2".
QString TLumivexTreeColumn::DisplayName() const {
  QString text = GetText();
  return text.isEmpty() ? QStringLiteral("Column %1").arg(Index()) : text;
}

// Left_ is the unscrolled offset set by RecomputeColumnLefts. The rectangle is built from two
// inclusive corners, so a column with Left_ 100 and Width_ 50 covers x 100..149 from the header's
// left edge. It needs a tree.
QRect TLumivexTreeColumn::HeaderRect() const {
  QRect r = Tree()->HeaderRect();
  int left = r.left() + Left_;
  return QRect(QPoint(left, r.top()), QPoint(left + Width_ - 1, r.bottom()));
}

// Visible fixed columns do not scroll. Every other column, including a hidden fixed one, moves
// with the horizontal offset: Left_ 300 at offset 120 gives 180.
std::int32_t TLumivexTreeColumn::ScrolledLeft() const {
  if (Options_.Contains(coVisible) && Options_.Contains(coFixed)) return Left_;
  return Left_ - Tree()->EffectiveHorzOffset();
}

void TLumivexTreeColumn::SetText(const QString& value) {
  if (value == Text_) return;
  Text_ = value;
  CaptionText_.clear();
  Changed();
}

// Changed() only repaints this column's header through Update(item); the tree is invalidated as
// well so the cells show the new alignment.
void TLumivexTreeColumn::SetAlignment(TAlignment value) {
  if (value == Alignment_) return;
  Alignment_ = value;
  Changed();
  if (Tree()) Tree()->Invalidate();
}

void TLumivexTreeColumn::SetBiDiMode(TBiDiMode value) {
  if (value == BiDiMode_) return;
  BiDiMode_ = value;
  // An explicit mode stops the column from following the tree, since FollowParentBiDiMode acts
  // only while coParentBidiMode is set.
  Options_.Exclude(coParentBidiMode);
  Changed();
  if (Tree()) Tree()->Invalidate();
}

// Until a caption alignment has been set, the caption follows the cell alignment.
TAlignment TLumivexTreeColumn::CaptionAlignment() const {
  return Options_.Contains(coUseCaptionAlignment) ? CaptionAlignmentValue_ : Alignment_;
}

// Any call switches on coUseCaptionAlignment, even with a value equal to Alignment_, so later
// SetAlignment calls no longer move the caption. Only the header column is repainted, and
// Changed() is not called.
void TLumivexTreeColumn::SetCaptionAlignment(TAlignment value) {
  if (Options_.Contains(coUseCaptionAlignment) && CaptionAlignmentValue_ == value) return;
  CaptionAlignmentValue_ = value;
  Options_.Include(coUseCaptionAlignment);
  if (Collection_) Collection_->Header()->InvalidateColumn(Index(), false);
}

void TLumivexTreeColumn::SetCheckType(TCheckType value) {
  if (value == CheckType_) return;
  CheckType_ = value;
  Changed();
}

void TLumivexTreeColumn::SetCheckState(TCheckState value) {
  if (value == CheckState_) return;
  CheckState_ = value;
  Changed();
}

void TLumivexTreeColumn::SetCheckBox(bool value) {
  if (value == CheckBox_) return;
  CheckBox_ = value;
  Changed();
}

void TLumivexTreeColumn::SetColor(TColor value) {
  if (value == Color_) return;
  Color_ = value;
  // As with the bidi mode, an explicit colour drops coParentColor so that FollowParentColor leaves
  // the column alone.
  Options_.Exclude(coParentColor);
  Changed();
  if (Tree()) Tree()->Invalidate();
}

void TLumivexTreeColumn::SetImageIndex(std::int32_t value) {
  if (value == ImageIndex_) return;
  ImageIndex_ = value;
  Changed();
}

void TLumivexTreeColumn::SetLayout(TVTHeaderColumnLayout value) {
  if (value == Layout_) return;
  Layout_ = value;
  Changed();
}

void TLumivexTreeColumn::SetMargin(std::int32_t value) {
  if (value < 0) value = 4;  // unscaled, as stored files expect
  if (value == Margin_) return;
  Margin_ = value;
  Changed();
}

void TLumivexTreeColumn::SetSpacing(std::int32_t value) {
  if (value == Spacing_) return;
  Spacing_ = value;
  Changed();
}

void TLumivexTreeColumn::SetStyle(TLumivexTreeColumnStyle value) {
  if (value == Style_) return;
  Style_ = value;
  Changed();
}

// A maximum below the minimum is raised to it (min 10, asked for 5, gives 10). Width_ is then
// passed through SetWidth again, so it is clamped into the new range: a width of 200 with a new
// maximum of 150 becomes 150.
void TLumivexTreeColumn::SetMaxWidth(std::int32_t value) {
  MaxWidth_ = std::max(value, MinWidth_);
  SetWidth(Width_);
}

// Negative minimums become 0, and a minimum above the maximum is capped to it before the width is
// re-clamped.
void TLumivexTreeColumn::SetMinWidth(std::int32_t value) {
  if (value < 0) value = 0;
  MinWidth_ = std::min(value, MaxWidth_);
  SetWidth(Width_);
}

// Both toggles go through SetOptions so that its side effects run: fixed-area constraints, repaint
// and scroll-bar update.
void TLumivexTreeColumn::SetFixed(bool value) {
  if (value == Fixed()) return;
  SetOptions(value ? Options_ + coFixed : Options_ - coFixed);
}

void TLumivexTreeColumn::SetVisible(bool value) {
  if (value == Visible()) return;
  SetOptions(value ? Options_ + coVisible : Options_ - coVisible);
}

// This is the only path that clamps a width and records LastWidth_. FitAutoSizeColumn writes
// Width_ directly and bypasses it.
void TLumivexTreeColumn::SetWidth(std::int32_t value) {
  TVTHeader* header = Collection_->Header();
  TBaseLumivexTree* tree = Tree();
  // While the header applies its constraints, the value is stored exactly as given.
  if (!header->States.Contains(hsApplyingConstraints)) {
    if (Options_.Contains(coVisible) && Options_.Contains(coFixed) && tree) {
      // For a visible fixed column the whole fixed area is limited. "others" is the fixed width
      // without this column, and fixedMin and fixedMax sum the limits of all visible fixed
      // columns, this one included.
      std::int64_t w = tree->ClientWidth();
      std::int64_t others = Collection_->FixedColumnsWidth() - Width_;
      std::int64_t fixedMin = 0, fixedMax = 0;
      for (int i = 0; i < Collection_->Count(); ++i) {
        auto* c = Collection_->ColumnAt(i);
        if (c->Options_.Contains(coVisible) && c->Options_.Contains(coFixed)) {
          fixedMin += c->MinWidth_;
          fixedMax += c->MaxWidth_;
        }
      }
      auto* con = header->FixedAreaConstraints();
      // A percentage of 0 means no limit. When set, the limits loosen the summed minimum or
      // maximum so that the percentage can still be met.
      std::int64_t maxPx = w * con->MaxWidthPercent() / 100, minPx = w * con->MinWidthPercent() / 100;
      std::int64_t lower = fixedMin, upper = fixedMax;
      if (con->MaxWidthPercent() != 0 && maxPx < lower) lower = maxPx;
      if (con->MinWidthPercent() != 0 && minPx > upper) upper = minPx;
      std::int64_t v = std::min(std::min<std::int64_t>(MaxWidth_, upper - others),
                                std::max<std::int64_t>(value, std::max<std::int64_t>(MinWidth_, lower - others)));
      // The percentage limits are applied last, so they win over MinWidth_ and MaxWidth_.
      if (con->MinWidthPercent() != 0) v = std::max(v, minPx - others);
      if (con->MaxWidthPercent() != 0) v = std::min(v, maxPx - others);
      value = static_cast<std::int32_t>(v);
    } else {
      // Every other column, and any column without a tree, is clamped to its own limits only.
      value = std::min(MaxWidth_, std::max(value, MinWidth_));
    }
  }
  if (value == Width_) return;
  // LastWidth_ is replaced even when the auto-sized branch below stores nothing. Two
  // RestoreLastWidth calls therefore switch between the two widths.
  LastWidth_ = Width_;
  // SpreadTurn is cleared for any resize made while the header lacks hsSpreadingWidth.
  if (!header->States.Contains(hsSpreadingWidth)) SpreadTurn = false;
  // The auto-resize column's width belongs to FitAutoSizeColumn, so a direct request only triggers
  // the refit below.
  bool autoSized = header->Options().Contains(hoAutoResize) && Index() == header->AutoSizeIndex();
  if (!autoSized) {
    Width_ = value;
    Collection_->RecomputeColumnLefts(false);
  }
  // While loading or inside a collection update, the refit and the resize notification are
  // skipped.
  if (tree && !tree->Loading() && !Collection_->InUpdate()) {
    if (header->Options().Contains(hoAutoResize)) Collection_->FitAutoSizeColumn(false);
    tree->ColumnResizeNotification(Index());
  }
}

// added and removed are set differences. They let each side effect run only for the options that
// actually changed.
void TLumivexTreeColumn::SetOptions(TVTColumnOptions value) {
  if (value == Options_) return;
  TVTColumnOptions added = value - Options_, removed = Options_ - value;
  Options_ = value;
  if (added.Contains(coParentBidiMode)) FollowParentBiDiMode();
  if (added.Contains(coParentColor)) FollowParentColor();
  if (added.Contains(coAutoSpring)) SpringRest = 0;
  // Fixing or unfixing a visible column changes the fixed area's total, so the header's
  // constraints are applied again.
  if ((added.Contains(coFixed) || removed.Contains(coFixed)) && Options_.Contains(coVisible))
    Collection_->Header()->ApplyFixedAreaConstraints();
  Changed();
  TBaseLumivexTree* tree = Tree();
  bool visibleChanged = added.Contains(coVisible) || removed.Contains(coVisible);
  // Only a visibility change or a newly added coParentColor repaints, and only outside loading and
  // tree updates with a window handle. Only a visibility change alters the horizontal range.
  if (tree && !tree->Loading() && (visibleChanged || added.Contains(coParentColor)) && tree->UpdateCount() == 0 &&
      tree->HandleAllocated()) {
    tree->Invalidate();
    if (visibleChanged) tree->UpdateHorzScrollBar(false);
  }
}

// While loading, the raw value is stored without clamping. Update marks the positions pending, and
// RebuildPositionMap later places the column from this stored value.
void TLumivexTreeColumn::SetPosition(TColumnPosition value) {
  TBaseLumivexTree* tree = Tree();
  if (tree && tree->Loading()) {
    Position_ = value;
    return;
  }
  if (Collection_->Count() == 0) return;
  // A position past the end is clamped to the last one: with 4 columns, 9 becomes 3.
  if (value >= static_cast<TColumnPosition>(Collection_->Count())) value = Collection_->Count() - 1;
  if (value == Position_) return;
  // MoveToPosition does nothing when either position lies outside the map, so the map is first
  // brought to the item count.
  Collection_->RepairPositionMap();
  Collection_->MoveToPosition(this, value);
  Changed();
  if (!Collection_->InUpdate() && tree && tree->HandleAllocated()) {
    Collection_->Header()->InvalidateColumn(Index(), false);
    tree->Invalidate();
  }
  // The fixed flag follows the neighbour on the side of the fixed area.
  TColumnIndex neighbour = NoColumn;
  // Position_ already holds the new place. A non-fixed column dropped just left of a fixed one
  // becomes fixed. A fixed column whose left neighbour is not fixed becomes unfixed. At the last
  // position there is no right neighbour, and the flag stays.
  if (Options_.Contains(coFixed) && Position_ > 0) neighbour = Collection_->ColumnAtPosition(Position_ - 1);
  else if (!Options_.Contains(coFixed) || Position_ == 0) neighbour = Collection_->ColumnAtPosition(Position_ + 1);
  if (neighbour >= 0) SetFixed(Collection_->ColumnAt(neighbour)->Fixed());
}

// Suppose the width went from 80 to 120: this sets 80 again, and LastWidth_ becomes 120.
void TLumivexTreeColumn::RestoreLastWidth() { Collection_->SetColumnWidthClamped(Index(), LastWidth_); }

// Changed() is called only when the mode actually differs from the tree's.
void TLumivexTreeColumn::FollowParentBiDiMode() {
  TBaseLumivexTree* tree = Tree();
  if (tree && Options_.Contains(coParentBidiMode) && tree->BiDiMode() != BiDiMode_) {
    BiDiMode_ = tree->BiDiMode();
    Changed();
  }
}

void TLumivexTreeColumn::FollowParentColor() {
  TBaseLumivexTree* tree = Tree();
  if (tree && Options_.Contains(coParentColor) && tree->BrushColor() != Color_) {
    Color_ = tree->BrushColor();
    Changed();
  }
}

// The effective caption alignment is compared, not the stored value. Left_, the check type, the
// check state and the check box take no part.
bool TLumivexTreeColumn::Equals(const TLumivexTreeColumn& o) const {
  return BiDiMode_ == o.BiDiMode_ && ImageIndex_ == o.ImageIndex_ && Layout_ == o.Layout_ && Margin_ == o.Margin_ &&
         MaxWidth_ == o.MaxWidth_ && MinWidth_ == o.MinWidth_ && Position_ == o.Position_ && Spacing_ == o.Spacing_ &&
         Style_ == o.Style_ && GetText() == o.GetText() && GroupText == o.GroupText && Hint == o.Hint &&
         Width_ == o.Width_ && Alignment_ == o.Alignment_ && CaptionAlignment() == o.CaptionAlignment() &&
         Color_ == o.Color_ && Tag == o.Tag && Options_ == o.Options_;
}

// Options_ is emptied so that the setters below take the plain, non-fixed path. SetWidth, for
// example, clamps only to the limits just copied.
void TLumivexTreeColumn::Assign(const TLumivexTreeColumn& source) {
  TVTColumnOptions own = Options_;
  Options_ = {};
  SetBiDiMode(source.BiDiMode_);
  SetImageIndex(source.ImageIndex_);
  SetLayout(source.Layout_);
  SetMargin(source.Margin_);
  SetMaxWidth(source.MaxWidth_);
  SetMinWidth(source.MinWidth_);
  SetPosition(source.Position_);
  SetSpacing(source.Spacing_);
  SetStyle(source.Style_);
  SetText(source.GetText());
  GroupText = source.GroupText;
  Hint = source.Hint;
  SetWidth(source.Width_);
  SetAlignment(source.Alignment_);
  SetCaptionAlignment(source.CaptionAlignment());
  SetColor(source.Color_);
  Tag = source.Tag;
  // The own options are restored first so that SetOptions sees the true difference and runs its
  // side effects, such as following the parent colour or applying fixed constraints.
  Options_ = own;
  SetOptions(source.Options_);
  Changed();
}

// ---- collection -----------------------------------------------------------------------------------------

TLumivexTreeColumns::TLumivexTreeColumns(TVTHeader* header) : Header_(header) {
  TBaseLumivexTree* tree = Tree();
  NewColumnWidth_ = tree ? tree->Scale96ToFont(50) : 50;
}

// Clearing is set before the columns are destroyed, as in ClearColumns, so DeleteColumn leaves the
// markers and the position map alone.
TLumivexTreeColumns::~TLumivexTreeColumns() {
  Clearing = true;
  Items_.clear();
}

TBaseLumivexTree* TLumivexTreeColumns::Tree() const { return Header_ ? Header_->Tree() : nullptr; }

TLumivexTreeColumn* TLumivexTreeColumns::ColumnAt(TColumnIndex index) const {
  if (!IsValidColumn(index)) throw std::out_of_range("List index (" + std::to_string(index) + ") out of bounds");
  return Items_[static_cast<std::size_t>(index)].get();
}

TColumnIndex TLumivexTreeColumns::IndexOf(const TLumivexTreeColumn* column) const {
  for (std::size_t i = 0; i < Items_.size(); ++i)
    if (Items_[i].get() == column) return static_cast<TColumnIndex>(i);
  return NoColumn;
}

// The column goes to the end of Items_. Update's RepairPositionMap appends its index, which puts
// it last in display order, unless there is no tree or an update is running.
TLumivexTreeColumn* TLumivexTreeColumns::AddColumn() {
  auto column = std::make_unique<TLumivexTreeColumn>(this);
  TLumivexTreeColumn* result = column.get();
  Items_.push_back(std::move(column));
  // The tree's bidi mode and colour are taken before Update, so the first repaint already shows
  // them.
  result->FollowParentBiDiMode();
  result->FollowParentColor();
  Update(nullptr);
  return result;
}

namespace {
// A marker equal to the removed index becomes -1, a greater one moves down by one.
inline void AdjustMarker(TColumnIndex& marker, TColumnIndex removed) {
  // When index 2 is removed, a marker of 2 becomes NoColumn, 5 becomes 4 and 1 stays.
  if (marker == removed) marker = NoColumn;
  else if (marker > removed) --marker;
}
}  // namespace

void TLumivexTreeColumns::DeleteColumn(TColumnIndex index) {
  if (!IsValidColumn(index)) throw std::out_of_range("List index (" + std::to_string(index) + ") out of bounds");
  TBaseLumivexTree* tree = Tree();
  // Notify must run while the column is still in Items_, so that IndexOf finds it and a focus on
  // it is cleared.
  Notify(Items_[static_cast<std::size_t>(index)].get(), true);
  // While clearing, the markers and header indices are reset wholesale elsewhere, so the
  // per-column bookkeeping is skipped.
  if (!Clearing) {
    RemoveFromPositionMap(index);
    AdjustMarker(HotColumn, index);
    AdjustMarker(PressedColumn, index);
    AdjustMarker(TrackedColumn, index);
    AdjustMarker(ClickedColumn, index);
    TColumnIndex autoSize = Header_->AutoSizeIndex();
    AdjustMarker(autoSize, index);
    Header_->SetAutoSizeIndexValue(autoSize);
    // The main column is an index: removing a column below it leaves the index, which then names the next
    // column. Removing the main column itself makes the first remaining column the main one.
    if (Header_->MainColumnValue() == index) Header_->SetMainColumnValue(Count() > 1 ? 0 : NoColumn);
    TColumnIndex sort = Header_->SortColumn();
    AdjustMarker(sort, index);
    Header_->SetSortColumnValue(sort);
    if (tree) {
      // The focused column follows the removal and never stays past the end.
      TColumnIndex focused = tree->FocusedColumn();
      if (focused > index) tree->SetFocusedColumnValue(focused - 1);
    }
  }
  Items_.erase(Items_.begin() + index);
  // An index left past the last column would name no column at all.
  if (Header_->MainColumnValue() >= Count()) Header_->SetMainColumnValue(Count() - 1);
  // A focus left past the end moves to the main column, or to NoColumn once no columns remain.
  if (tree && tree->FocusedColumn() >= Count()) tree->SetFocusedColumnValue(Count() > 0 ? Header_->MainColumn() : NoColumn);
  Update(nullptr);
}

// Markers and header indices are reset before the items go, so nothing refers to a destroyed
// column during the clear.
void TLumivexTreeColumns::ClearColumns() {
  Clearing = true;
  try {
    HotColumn = PressedColumn = TrackedColumn = ClickedColumn = NoColumn;
    CheckBoxPressed = false;
    Header_->SetAutoSizeIndexValue(NoColumn);
    Header_->SetMainColumnValue(NoColumn);
    Header_->SetSortColumnValue(NoColumn);
    TBaseLumivexTree* tree = Tree();
    if (tree && !tree->Loading()) tree->SetFocusedColumnValue(NoColumn);
    Items_.clear();
    PositionMap_.clear();
  } catch (...) {
    Clearing = false;
    throw;
  }
  Clearing = false;
  Update(nullptr);
}

// A position past the map's end gives NoColumn rather than throwing.
TColumnIndex TLumivexTreeColumns::ColumnAtPosition(TColumnPosition position) const {
  return position < PositionMap_.size() ? PositionMap_[position] : NoColumn;
}

TColumnIndex TLumivexTreeColumns::ColumnAtPoint(QPoint p, bool relative) const {
  TBaseLumivexTree* tree = Tree();
  // With group captions, the upper half of the header belongs to no column.
  if (Header_->HasGroupCaptions() && p.y() >= 0 && p.y() < Header_->Height() / 2) return InvalidColumn;
  if (p.x() < 0 || p.y() < 0 || (tree && p.y() > tree->height())) return InvalidColumn;
  std::int64_t start = 0;
  // Past the fixed area the point is measured in scrolled coordinates, so the start moves left by
  // the horizontal offset.
  if (relative && tree && p.x() >= FixedColumnsWidth()) start = -static_cast<std::int64_t>(tree->EffectiveHorzOffset());
  if (tree && tree->UseRightToLeftAlignment()) start += tree->RightToLeftShift();
  // Visible widths are summed in display order, and the first column whose right edge lies beyond
  // x wins. With widths 100 and 80 and no offset, x = 150 gives the second column.
  for (TColumnIndex index : PositionMap_) {
    const auto* c = Items_[static_cast<std::size_t>(index)].get();
    if (!c->Visible()) continue;
    start += c->Width_;
    if (p.x() < start) return index;
  }
  return InvalidColumn;
}

TColumnIndex TLumivexTreeColumns::ColumnAtX(std::int32_t x, bool relative, std::int32_t& left, std::int32_t& right,
                                             bool inHeader) const {
  TBaseLumivexTree* tree = Tree();
  std::int64_t start = 0;
  if (relative && tree && x >= FixedColumnsWidth()) start = -static_cast<std::int64_t>(tree->EffectiveHorzOffset());
  // The rows are painted with the shift that leaves a vertical bar out (it is not part of their area).
  if (tree && tree->UseRightToLeftAlignment()) start += tree->RightToLeftShift(!inHeader);
  for (TColumnIndex index : PositionMap_) {
    const auto* c = Items_[static_cast<std::size_t>(index)].get();
    if (!c->Visible()) continue;
    // left and right are written for each visible column visited. On InvalidColumn they hold the
    // last visible column's bounds, and they are untouched when no column is visible.
    left = static_cast<std::int32_t>(start);
    start += c->Width_;
    right = static_cast<std::int32_t>(start);
    if (x < start) return index;
  }
  return InvalidColumn;
}

void TLumivexTreeColumns::ColumnBounds(TColumnIndex column, std::int32_t& left, std::int32_t& right,
                                       bool inHeader) const {
  TBaseLumivexTree* tree = Tree();
  // A negative column stands for the whole client width.
  if (column < 0) {
    left = 0;
    right = tree ? tree->ClientWidth() : 0;
  } else {
    const auto* c = ColumnAt(column);
    // ScrolledLeft keeps visible fixed columns in place and shifts the others by the offset.
    left = c->ScrolledLeft();
    right = left + c->Width_;
  }
  if (tree && tree->UseRightToLeftAlignment()) {
    const std::int32_t shift = tree->RightToLeftShift(!inHeader);
    left += shift;
    right += shift;
  }
}

// The search is by display position, not by index. Hidden columns, and non-focusable ones when
// asked, are passed over.
TColumnIndex TLumivexTreeColumns::FirstVisibleColumn(bool focusableOnly) const {
  for (TColumnIndex index : PositionMap_) {
    auto o = Items_[static_cast<std::size_t>(index)]->Options_;
    if (o.Contains(coVisible) && (!focusableOnly || o.Contains(coAllowFocus))) return index;
  }
  return InvalidColumn;
}

TColumnIndex TLumivexTreeColumns::LastVisibleColumn(bool focusableOnly) const {
  for (auto it = PositionMap_.rbegin(); it != PositionMap_.rend(); ++it) {
    auto o = Items_[static_cast<std::size_t>(*it)]->Options_;
    if (o.Contains(coVisible) && (!focusableOnly || o.Contains(coAllowFocus))) return *it;
  }
  return InvalidColumn;
}

// Position_ must be current, as RecomputeColumnLefts or MoveToPosition leave it.
TColumnIndex TLumivexTreeColumns::NextColumnByPosition(TColumnIndex column) const {
  if (column < 0 || !IsValidColumn(column)) return InvalidColumn;
  TColumnPosition p = ColumnAt(column)->Position_ + 1;
  return p < PositionMap_.size() ? PositionMap_[p] : InvalidColumn;
}

TColumnIndex TLumivexTreeColumns::PreviousColumnByPosition(TColumnIndex column) const {
  if (column < 0 || !IsValidColumn(column)) return InvalidColumn;
  TColumnPosition p = ColumnAt(column)->Position_;
  return p > 0 && p - 1 < PositionMap_.size() ? PositionMap_[p - 1] : InvalidColumn;
}

// Stepping ends when NextColumnByPosition returns a negative index at either end.
TColumnIndex TLumivexTreeColumns::NextVisibleColumn(TColumnIndex column, bool focusableOnly) const {
  for (TColumnIndex c = NextColumnByPosition(column); c >= 0; c = NextColumnByPosition(c)) {
    auto o = ColumnAt(c)->Options_;
    if (o.Contains(coVisible) && (!focusableOnly || o.Contains(coAllowFocus))) return c;
  }
  return InvalidColumn;
}

TColumnIndex TLumivexTreeColumns::PreviousVisibleColumn(TColumnIndex column, bool focusableOnly) const {
  for (TColumnIndex c = PreviousColumnByPosition(column); c >= 0; c = PreviousColumnByPosition(c)) {
    auto o = ColumnAt(c)->Options_;
    if (o.Contains(coVisible) && (!focusableOnly || o.Contains(coAllowFocus))) return c;
  }
  return InvalidColumn;
}

// Only visible fixed columns count, whatever their position.
std::int32_t TLumivexTreeColumns::FixedColumnsWidth() const {
  std::int32_t sum = 0;
  for (const auto& c : Items_)
    if (c->Options_.Contains(coVisible) && c->Options_.Contains(coFixed)) sum += c->Width_;
  return sum;
}

// With current lefts, the last visible column's right edge equals the sum of all visible widths.
std::int32_t TLumivexTreeColumns::VisibleColumnsRight() const {
  TColumnIndex last = LastVisibleColumn(false);
  if (last < 0) return 0;
  const auto* c = ColumnAt(last);
  return c->Left_ + c->Width_;
}

std::int32_t TLumivexTreeColumns::TotalWidth() const { return VisibleColumnsRight(); }

// The average covers visible, non-fixed columns and is rounded half away from zero: 100 and 51
// give 76. With no such column, the tree's indent is used, or 0 without a tree.
std::int32_t TLumivexTreeColumns::AverageColumnWidth() const {
  std::int64_t sum = 0;
  int n = 0;
  for (const auto& c : Items_)
    if (c->Options_.Contains(coVisible) && !c->Options_.Contains(coFixed)) {
      sum += c->Width_;
      ++n;
    }
  if (n == 0) return Tree() ? static_cast<std::int32_t>(Tree()->Indent()) : 0;
  return static_cast<std::int32_t>(std::lround(static_cast<double>(sum) / n));
}

// std::clamp needs its low bound at or below its high bound, hence the max. An invalid index is
// ignored.
void TLumivexTreeColumns::SetColumnWidthClamped(TColumnIndex column, std::int32_t width) {
  if (!IsValidColumn(column)) return;
  auto* c = ColumnAt(column);
  c->SetWidth(std::clamp(width, c->MinWidth_, std::max(c->MinWidth_, c->MaxWidth_)));
}

// The target column takes whatever the other visible columns leave of the client width, or of the
// widget width before a handle exists.
void TLumivexTreeColumns::FitAutoSizeColumn(bool force) {
  if (Items_.empty()) return;
  TColumnIndex target = Header_->AutoSizeIndex();
  // An unset or stale auto-size index falls back to the last column by index, not by position.
  if (target < 0 || target >= Count()) target = Count() - 1;
  TBaseLumivexTree* tree = Tree();
  // With a client width of 500 and other visible columns of 120 and 180, the target gets 200,
  // clamped to its limits. A negative remainder gives MinWidth_.
  std::int64_t available = tree ? (tree->HandleAllocated() ? tree->ClientWidth() : tree->width()) : 0;
  for (TColumnIndex i = 0; i < Count(); ++i)
    if (i != target && Items_[static_cast<std::size_t>(i)]->Visible()) available -= Items_[static_cast<std::size_t>(i)]->Width_;
  auto* c = ColumnAt(target);
  std::int32_t newWidth =
      static_cast<std::int32_t>(std::max<std::int64_t>(c->MinWidth_, std::min<std::int64_t>(available, c->MaxWidth_)));
  if (force || newWidth != c->Width_) {
    // Width_ is written directly, so LastWidth_ and the fixed-area limits are not touched. force
    // repeats the layout and the notification even when the width is unchanged.
    c->Width_ = newWidth;
    RecomputeColumnLefts(false);
    if (tree && tree->UpdateCount() == 0) tree->ColumnResizeNotification(target);
  }
}

// The entries between the two positions slide by one: moving position 0 to 2 in [0,1,2,3] gives
// [1,2,0,3]. Only the moved column's Position_ is updated; the others wait for
// RecomputeColumnLefts.
void TLumivexTreeColumns::MoveToPosition(TLumivexTreeColumn* column, TColumnPosition newPosition) {
  TColumnPosition old = column->Position_;
  if (old == newPosition || old >= PositionMap_.size() || newPosition >= PositionMap_.size()) return;
  if (old < newPosition) {
    for (TColumnPosition p = old; p < newPosition; ++p) PositionMap_[p] = PositionMap_[p + 1];
  } else {
    for (TColumnPosition p = old; p > newPosition; --p) PositionMap_[p] = PositionMap_[p - 1];
  }
  PositionMap_[newPosition] = IndexOf(column);
  column->Position_ = newPosition;
}

// Removing index 0 from [2,0,3,1] gives [2,3,1], and renumbering gives [1,2,0]. When the index is
// missing, the last entry is dropped so that the length still falls by one.
void TLumivexTreeColumns::RemoveFromPositionMap(TColumnIndex index) {
  auto it = std::find(PositionMap_.begin(), PositionMap_.end(), index);
  if (it != PositionMap_.end()) PositionMap_.erase(it);
  else if (!PositionMap_.empty()) PositionMap_.pop_back();
  for (auto& entry : PositionMap_)
    if (entry > index) --entry;
}

// A short map is extended with the missing indices in order: [1,0] for 4 columns becomes
// [1,0,2,3].
void TLumivexTreeColumns::RepairPositionMap() {
  std::size_t count = Items_.size();
  if (PositionMap_.size() == count) return;
  if (PositionMap_.size() < count) {
    for (std::size_t p = PositionMap_.size(); p < count; ++p) PositionMap_.push_back(static_cast<TColumnIndex>(p));
    return;
  }
  // After truncation, every entry at or past the count is lowered step by step until all are below
  // it.
  PositionMap_.resize(count);
  bool outOfRange = true;
  while (outOfRange) {
    outOfRange = false;
    for (auto& e : PositionMap_)
      if (e >= static_cast<TColumnIndex>(count)) {
        --e;
        outOfRange = true;
      }
  }
}

// This is skipped while positions wait for RebuildPositionMap, and inside an update unless forced.
// It assigns each column its Position_ and Left_ from the map.
void TLumivexTreeColumns::RecomputeColumnLefts(bool force) {
  if (PositionsPending || (!force && InUpdate())) return;
  std::int32_t left = 0;
  for (std::size_t p = 0; p < PositionMap_.size(); ++p) {
    auto* c = Items_[static_cast<std::size_t>(PositionMap_[p])].get();
    c->Position_ = static_cast<TColumnPosition>(p);
    c->Left_ = left;
    // Hidden columns add no width, so they share a left with the next column: widths 100, 60
    // (hidden) and 80 give lefts 0, 100 and 100.
    if (c->Visible()) left += c->Width_;
  }
  if (TBaseLumivexTree* tree = Tree()) tree->UpdateHorzRange();
}

// Each column's stored Position_, clamped to the last slot, chooses its place in the map. The
// layout is then forced, because the pending flag is cleared.
void TLumivexTreeColumns::RebuildPositionMap() {
  PositionMap_.assign(Items_.size(), 0);
  for (std::size_t i = 0; i < Items_.size(); ++i) {
    TColumnPosition p = std::min<TColumnPosition>(Items_[i]->Position_, static_cast<TColumnPosition>(Items_.size() - 1));
    PositionMap_[p] = static_cast<TColumnIndex>(i);
  }
  PositionsPending = false;
  RecomputeColumnLefts(true);
}

// The map is reset to the index order, or reversed: with 3 columns, [2,1,0].
void TLumivexTreeColumns::ResetPositionMap(bool reverse) {
  std::size_t n = Items_.size();
  PositionMap_.resize(n);
  for (std::size_t p = 0; p < n; ++p) PositionMap_[p] = static_cast<TColumnIndex>(reverse ? n - 1 - p : p);
  RecomputeColumnLefts(true);
}

// Extra EndUpdate calls at zero are ignored. The call that closes the last update runs one full
// Update for everything that was suppressed.
void TLumivexTreeColumns::EndUpdate() {
  if (UpdateCount_ > 0 && --UpdateCount_ == 0) Update(nullptr);
}

// Nothing happens without a tree, while it is destroying or inside an update; EndUpdate catches up
// on the update case.
void TLumivexTreeColumns::Update(TLumivexTreeColumn* item) {
  TBaseLumivexTree* tree = Tree();
  if (!tree || tree->Destroying() || InUpdate()) return;
  RepairPositionMap();
  // During loading, columns may arrive with positions not yet valid, so the layout waits for
  // RebuildPositionMap.
  if (tree->Loading()) PositionsPending = true;
  else RecomputeColumnLefts(false);
  // Whenever columns exist, a main column is chosen, defaulting to the first.
  if (!Items_.empty() && Header_->MainColumnValue() < 0) Header_->SetMainColumnValue(0);
  if (tree->Loading()) return;
  if (Header_->Options().Contains(hoAutoResize)) FitAutoSizeColumn(false);
  // A single changed column repaints only its header cell. A collection-wide change refreshes the
  // scroll bar, the header and the tree.
  if (item) {
    Header_->InvalidateColumn(IndexOf(item), false);
  } else if (tree->HandleAllocated()) {
    tree->UpdateHorzScrollBar(false);
    Header_->InvalidateHeader();
    tree->Invalidate();
  }
}

// Only removals matter here: the focus leaves a column that is about to go.
void TLumivexTreeColumns::Notify(TLumivexTreeColumn* item, bool removing) {
  TBaseLumivexTree* tree = Tree();
  if (removing && tree && !tree->Loading() && IndexOf(item) == tree->FocusedColumn())
    tree->SetFocusedColumnValue(NoColumn);
}

// allowed is both input and answer. Without a handler, the caller's value comes back unchanged.
bool TLumivexTreeColumns::AskSplitterResize(QPoint p, TColumnIndex column, bool& allowed) {
  TBaseLumivexTree* tree = Tree();
  if (tree && tree->OnCanSplitterResizeColumn) tree->OnCanSplitterResizeColumn(Header_, p, column, allowed);
  return allowed;
}

// BeginUpdate makes every Update from the column setters return early, so the whole copy is laid
// out once at the end.
void TLumivexTreeColumns::Assign(const TLumivexTreeColumns& source) {
  BeginUpdate();
  try {
    Clearing = true;
    Items_.clear();
    PositionMap_.clear();
    Clearing = false;
    // All columns are created before any is assigned, so SetPosition clamps against the final
    // count.
    for (int i = 0; i < source.Count(); ++i) {
      auto column = std::make_unique<TLumivexTreeColumn>(this);
      Items_.push_back(std::move(column));
    }
    for (int i = 0; i < source.Count(); ++i) Items_[static_cast<std::size_t>(i)]->Assign(*source.ColumnAt(i));
  } catch (...) {
    Clearing = false;
    EndUpdate();
    throw;
  }
  // The source map replaces whatever the per-column SetPosition calls built, and the forced layout
  // then sets every Position_ and Left_ from it.
  PositionMap_ = source.PositionMap_;
  PositionsPending = false;
  RecomputeColumnLefts(true);
  EndUpdate();
}

bool TLumivexTreeColumns::Equals(const TLumivexTreeColumns& other) const {
  if (Count() != other.Count() || PositionMap_ != other.PositionMap_) return false;
  for (int i = 0; i < Count(); ++i)
    if (!ColumnAt(i)->Equals(*other.ColumnAt(i))) return false;
  return true;
}

}  // namespace lumivex
