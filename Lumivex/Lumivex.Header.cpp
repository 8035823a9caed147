// The header: height limits, options, main and sort column, width spreading, spring distribution and the
// fixed-area constraints.
#include "Lumivex/Lumivex.Header.h"

#include <QApplication>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Lumivex/Lumivex.Core.h"

namespace lumivex {

// ---- fixed-area constraints ---------------------------------------------------------------------------

void TVTFixedAreaConstraints::SetConstraint(int index, TVTConstraintPercent value) {
  // Indices 0 and 2 form one pair and 1 and 3 the other, and a value of 0 sets no bound. The
  // equality test runs on the value before it is limited to 100, so storing 150 over a stored 100
  // still fires OnChange.
  if (index < 0 || index > 3 || Values_[index] == value) return;
  value = std::min<TVTConstraintPercent>(value, 100);
  Values_[index] = value;
  switch (index) {
    // A nonzero value here caps its partner. For example, with Values_[2] at 40, setting index 0
    // to 30 lowers Values_[2] to 30.
    case 0: if (value != 0 && value < Values_[2]) Values_[2] = value; break;
    case 1: if (value != 0 && value < Values_[3]) Values_[3] = value; break;
    // The reverse direction: raising index 2 above a nonzero Values_[0] lifts Values_[0] to match,
    // so the pair never ends up inverted.
    case 2: if (Values_[0] != 0 && Values_[0] < value) Values_[0] = value; break;
    case 3: if (Values_[1] != 0 && Values_[1] < value) Values_[1] = value; break;
  }
  if (OnChange) OnChange(this);
}

// Copies all four values without the pairing checks of SetConstraint, and fires OnChange once
// rather than once per value.
void TVTFixedAreaConstraints::Assign(const TVTFixedAreaConstraints& source) {
  for (int i = 0; i < 4; ++i) Values_[i] = source.Values_[i];
  if (OnChange) OnChange(this);
}

// ---- header -------------------------------------------------------------------------------------------

TVTHeader::TVTHeader(TBaseLumivexTree* owner) : Owner_(owner) {
  Columns_ = CreateColumns();
  // The defaults are 96-dpi pixel sizes scaled to the owner's font. ScaleStoredSizes compares
  // against the same scaled values to tell defaults from custom sizes.
  Height_ = DefaultHeight_ = owner->Scale96ToFont(25);
  MinHeight_ = owner->Scale96ToFont(10);
  MaxHeight_ = 10000;
  Font_ = owner->font();
  FixedAreaConstraints_ = std::make_unique<TVTFixedAreaConstraints>(this);
  // Every constraint change reaches the header through ConstraintsChanged, which applies it at
  // once or defers it.
  FixedAreaConstraints_->OnChange = [this](TVTFixedAreaConstraints* s) { ConstraintsChanged(s); };
  AutoSizeIndex_ = 0;
}

TVTHeader::~TVTHeader() {
  // The constraints object goes first, so its OnChange cannot reach the header while the columns
  // are being torn down.
  FixedAreaConstraints_.reset();
  if (Columns_) Columns_->Clearing = true;
  Columns_.reset();
}

std::unique_ptr<TLumivexTreeColumns> TVTHeader::CreateColumns() { return std::make_unique<TLumivexTreeColumns>(this); }

void TVTHeader::ConstraintsChanged(TVTFixedAreaConstraints*) {
  // Without a window handle the change is only recorded. ApplyFixedAreaConstraints clears
  // hsConstraintsPending once it has run.
  if (Owner_->HandleAllocated()) ApplyFixedAreaConstraints();
  else States.Include(hsConstraintsPending);
}

void TVTHeader::SetAutoSizeIndex(TColumnIndex value) {
  if (value == AutoSizeIndex_) return;
  AutoSizeIndex_ = value;
  if (Options_.Contains(hoAutoResize)) Columns_->FitAutoSizeColumn(false);
}

void TVTHeader::SetBackground(TColor value) {
  if (value == Background_) return;
  Background_ = value;
  InvalidateHeader();
}

void TVTHeader::SetDefaultHeight(std::int32_t value) {
  // The upper bound is max(MinHeight_, MaxHeight_) so that std::clamp always receives lo <= hi.
  value = std::clamp(value, MinHeight_, std::max(MinHeight_, MaxHeight_));
  // A header still at its default height follows the new default, through SetHeight and therefore
  // through the constraints. For example, Height 25 with default 25 and a new default of 30 gives
  // Height 30.
  if (Height_ == DefaultHeight_) SetHeight(value);
  DefaultHeight_ = value;
}

void TVTHeader::SetFont(const QFont& value) {
  Font_ = value;
  ParentFont_ = false;
  InvalidateHeader();
}

void TVTHeader::SetFontColor(TColor value) {
  if (value == FontColor_) return;
  FontColor_ = value;
  InvalidateHeader();
}

void TVTHeader::SetParentFont(bool value) {
  if (value == ParentFont_) return;
  ParentFont_ = value;
  // Switching parent font on replaces any font set through SetFont. Switching it off keeps the
  // current font.
  if (value) Font_ = Owner_->font();
}

void TVTHeader::SetHeight(std::int32_t value) {
  // Without a handle the raw value is kept unchecked. ApplyFixedAreaConstraints later passes it
  // back through SetHeight(Height_).
  if (!Owner_->HandleAllocated()) {
    Height_ = value;
    States.Include(hsConstraintsPending);
    return;
  }
  // The percentages apply to the client height plus the header height.
  std::int64_t total = static_cast<std::int64_t>(Owner_->ClientHeight()) + Height_;
  std::int64_t maxPx = total * FixedAreaConstraints_->MaxHeightPercent() / 100;
  std::int64_t minPx = total * FixedAreaConstraints_->MinHeightPercent() / 100;
  std::int64_t lower = MinHeight_, upper = MaxHeight_;
  // A percentage bound overrides MinHeight_ and MaxHeight_ when they conflict, and the two
  // percentage clamps below are applied last. For example, a client height of 300 with a header of
  // 25 gives 325; a 10% maximum gives 32, so a request of 50 ends at 32.
  if (FixedAreaConstraints_->MaxHeightPercent() != 0 && maxPx < lower) lower = maxPx;
  if (FixedAreaConstraints_->MinHeightPercent() != 0 && minPx > upper) upper = minPx;
  std::int64_t v = std::min(upper, std::max<std::int64_t>(value, lower));
  if (FixedAreaConstraints_->MinHeightPercent() != 0) v = std::max(v, minPx);
  if (FixedAreaConstraints_->MaxHeightPercent() != 0) v = std::min(v, maxPx);
  if (v == Height_) return;
  Height_ = static_cast<std::int32_t>(v);
  // While the constraints are being applied, the recalculation is skipped because
  // ApplyFixedAreaConstraints recalculates once after setting the height.
  if (!Owner_->Loading() && !States.Contains(hsApplyingConstraints)) RecalculateHeader();
  Owner_->Invalidate();
}

void TVTHeader::SetImages(TCustomImageList* value) {
  if (value == Images_) return;
  Images_ = value;
  if (!Owner_->Loading()) InvalidateHeader();
}

void TVTHeader::SetImagesWidth(std::int32_t value) {
  if (value == ImagesWidth_) return;
  ImagesWidth_ = value;
  InvalidateHeader();
}

// With no columns this answers NoColumn whatever value is stored.
TColumnIndex TVTHeader::MainColumn() const { return Columns_->Count() == 0 ? NoColumn : MainColumnValue_; }

void TVTHeader::SetMainColumn(TColumnIndex value) {
  if (Owner_->Loading()) {
    // During loading the value is stored unvalidated. ClampMainColumn applies the same clamp as
    // below.
    MainColumnValue_ = value;
    return;
  }
  value = Columns_->Count() == 0 ? NoColumn : std::clamp(value, 0, Columns_->Count() - 1);
  if (value == MainColumnValue_) return;
  MainColumnValue_ = value;
  // Unless toExtendedFocus is set, the focused column follows the main column.
  if (!Owner_->SelectionOptions().Contains(toExtendedFocus)) Owner_->SetFocusedColumnValue(value);
  if (Owner_->HandleAllocated()) Owner_->Invalidate();
}

void TVTHeader::ClampMainColumn() {
  MainColumnValue_ = Columns_->Count() == 0 ? NoColumn : std::clamp(MainColumnValue_, 0, Columns_->Count() - 1);
}

void TVTHeader::SetMaxHeight(std::int32_t value) {
  // The maximum is never set below the minimum. SetHeight(Height_) then re-clamps the current
  // height against the new bounds.
  MaxHeight_ = std::max(value, MinHeight_);
  SetHeight(Height_);
}

void TVTHeader::SetMinHeight(std::int32_t value) {
  // A negative minimum becomes 0, and the minimum never exceeds the maximum.
  MinHeight_ = std::min(std::max(value, 0), MaxHeight_);
  SetHeight(Height_);
}

void TVTHeader::SetOptions(TVTHeaderOptions value) {
  if (value == Options_) return;
  // These set differences hold only the options that actually changed, so toggling an unrelated
  // option does not touch the height or the widths.
  TVTHeaderOptions added = value - Options_, removed = Options_ - value;
  Options_ = value;
  if (!Owner_->Loading()) {
    // The height is doubled or halved directly, bypassing SetHeight and its constraints. While
    // loading, the stored height is taken as already matching the options.
    if (added.Contains(hoGroupView)) Height_ *= 2;
    else if (removed.Contains(hoGroupView)) Height_ /= 2;
  }
  if ((added.Contains(hoAutoResize) || removed.Contains(hoAutoResize)) && Columns_->Count() > 0) {
    Columns_->FitAutoSizeColumn(false);
    if (Owner_->HandleAllocated()) {
      Owner_->UpdateHorzScrollBar(false);
      if (added.Contains(hoAutoResize)) Owner_->Invalidate();
    }
  }
  if (!Owner_->Loading() && Owner_->HandleAllocated()) {
    if (added.Contains(hoVisible) || removed.Contains(hoVisible)) RecalculateHeader();
    InvalidateHeader();
    Owner_->Invalidate();
  }
}

void TVTHeader::SortAfterChange() {
  // Sorting happens only with toAutoSort or hoHeaderClickAutoSort set and outside an update
  // bracket. It initialises nodes so that unloaded children are sorted too.
  if ((Owner_->AutoOptions().Contains(toAutoSort) || Options_.Contains(hoHeaderClickAutoSort)) && Owner_->UpdateCount() == 0)
    Owner_->SortChildren(SortColumn_, SortDirection_, true);
}

void TVTHeader::SetSortColumn(TColumnIndex value) {
  if (Owner_->Loading()) {
    SortColumn_ = value;
    return;
  }
  ApplySortColumn(value);
}

void TVTHeader::ApplySortColumn(TColumnIndex value) {
  // The column index is limited to the existing columns. Both the old and the new sort column are
  // repainted, and InvalidateColumn repaints the whole header rect in either case.
  value = std::clamp(value, NoColumn, Columns_->Count() - 1);
  if (value == SortColumn_) return;
  if (SortColumn_ >= 0) InvalidateColumn(SortColumn_, false);
  SortColumn_ = value;
  if (SortColumn_ >= 0) InvalidateColumn(SortColumn_, false);
  SortAfterChange();
}

void TVTHeader::SetSortDirection(TSortDirection value) {
  if (value == SortDirection_) return;
  SortDirection_ = value;
  InvalidateHeader();
  SortAfterChange();
}

void TVTHeader::SetStyle(TVTHeaderStyle value) {
  if (value == Style_) return;
  Style_ = value;
  if (!Owner_->Loading()) InvalidateHeader();
}

void TVTHeader::ScaleHeader(int m, int d) {
  if (d == 0) return;
  // The 64-bit intermediates keep value * m from overflowing. For example, m 144 and d 96 turn a
  // width of 100 into 150. A font with no pixel size set reports a pixel size of 0 or less and is
  // left unscaled.
  if (!ParentFont_ && Font_.pixelSize() > 0) Font_.setPixelSize(static_cast<int>(static_cast<std::int64_t>(Font_.pixelSize()) * m / d));
  // The height goes through SetHeight, so the scaled value is still bounded by the limits and the
  // constraints.
  SetHeight(static_cast<std::int32_t>(static_cast<std::int64_t>(Height_) * m / d));
  for (int i = 0; i < Columns_->Count(); ++i) {
    auto* c = Columns_->ColumnAt(i);
    c->SetWidth(static_cast<std::int32_t>(static_cast<std::int64_t>(c->Width()) * m / d));
  }
}

void TVTHeader::ScaleStoredSizes(double yFactor, double xFactor) {
  auto scaleY = [&](std::int32_t v) { return static_cast<std::int32_t>(std::lround(v * yFactor)); };
  auto scaleX = [&](std::int32_t v) { return static_cast<std::int32_t>(std::lround(v * xFactor)); };
  // Only sizes that differ from their scaled defaults are multiplied, and std::lround rounds each
  // to the nearest pixel.
  if (DefaultHeight_ != Owner_->Scale96ToFont(25)) DefaultHeight_ = scaleY(DefaultHeight_);
  if (Height_ != Owner_->Scale96ToFont(25)) Height_ = scaleY(Height_);
  if (MinHeight_ != Owner_->Scale96ToFont(10)) MinHeight_ = scaleY(MinHeight_);
  // The new-column width is rescaled before the loop, so the width test below compares each column
  // against the already updated value.
  if (Columns_->NewColumnWidth() != Owner_->Scale96ToFont(50))
    Columns_->SetNewColumnWidth(scaleX(Columns_->NewColumnWidth()));
  for (int i = 0; i < Columns_->Count(); ++i) {
    auto* c = Columns_->ColumnAt(i);
    if (c->Width() != Columns_->NewColumnWidth()) c->SetWidth(scaleX(c->Width()));
    if (c->Spacing() != Owner_->Scale96ToFont(3)) c->SetSpacing(scaleX(c->Spacing()));
    if (c->Margin() != Owner_->Scale96ToFont(4)) c->SetMargin(scaleX(c->Margin()));
  }
}

void TVTHeader::RecalculateHeader() {
  if (Owner_->HandleAllocated()) Owner_->UpdateHeaderRect();
}

bool TVTHeader::InHeader(QPoint p) const { return Owner_->HeaderRect().contains(p); }

bool TVTHeader::InHeightSplitter(QPoint p) const {
  if (!Options_.Contains(hoVisible)) return false;
  QRect r = Owner_->HeaderRect();
  // QRect::bottom() is inclusive, so bottom() + 1 is the header's lower edge. The hit band spans 2
  // pixels on either side of it, 5 rows in all.
  QRect band(QPoint(r.left(), r.bottom() + 1 - 2), QPoint(r.right(), r.bottom() + 1 + 2));
  return band.contains(p);
}

// Reads the live keyboard state, not the modifiers carried by any event.
Qt::KeyboardModifiers TVTHeader::HeaderShiftState() { return QGuiApplication::queryKeyboardModifiers(); }

bool TVTHeader::HasGroupCaptions() const {
  for (int i = 0; i < Columns_->Count(); ++i) {
    auto* c = Columns_->ColumnAt(i);
    if (c->Visible() && !c->GroupText.isEmpty()) return true;
  }
  return false;
}

bool TVTHeader::IsFocusableColumn(TColumnIndex column) const {
  return Columns_->IsValidColumn(column) && Columns_->ColumnAt(column)->Options().Contains(coAllowFocus);
}

void TVTHeader::InvalidateColumn(TColumnIndex column, bool expandToBorder) {
  if (!Options_.Contains(hoVisible) || !Owner_->HandleAllocated() || !Owner_->isVisible()) return;
  // Both arguments are ignored; the entire header rect is scheduled for repaint.
  Owner_->update(Owner_->HeaderRect());
}

void TVTHeader::InvalidateColumnGroup(TColumnIndex column) {
  if (Columns_->IsValidColumn(column)) {
    QString group = Columns_->ColumnAt(column)->GroupText;
    if (!group.isEmpty()) {
      // The first visible column sharing the group caption is repainted with expandToBorder set.
      // Without a group caption, only the given column is repainted.
      for (int i = 0; i < Columns_->Count(); ++i)
        if (Columns_->ColumnAt(i)->Visible() && Columns_->ColumnAt(i)->GroupText == group) {
          InvalidateColumn(i, true);
          return;
        }
    }
  }
  InvalidateColumn(column, false);
}

void TVTHeader::RestoreColumnWidths() {
  const auto& map = Columns_->PositionMap();
  // Walks the position map from its last entry to its first. Hidden columns and columns that are
  // not resizable keep their current widths.
  for (auto it = map.rbegin(); it != map.rend(); ++it) {
    auto* c = Columns_->ColumnAt(*it);
    if (c->Options().Contains(coResizable) && c->Visible()) c->RestoreLastWidth();
  }
}

// Spreads changeBy pixels over the columns in [firstColumn, lastColumn] that carry every option in
// optionMask. Growth is bounded by MaxWidth and shrinking by MinWidth. Returns the width change
// the columns actually took.
std::int32_t TVTHeader::SpreadWidthChange(std::int32_t changeBy, TColumnIndex firstColumn, TColumnIndex lastColumn,
                                          TVTColumnOptions optionMask) {
  if (changeBy == 0) return 0;
  firstColumn = std::max(firstColumn, 0);
  lastColumn = std::min(lastColumn, Columns_->Count() - 1);
  if (firstColumn > lastColumn) return 0;
  bool grow = changeBy > 0;
  int step = grow ? 1 : -1;
  TColumnIndex start = grow ? firstColumn : lastColumn;
  std::int64_t remaining = std::abs(static_cast<std::int64_t>(changeBy));
  std::size_t n = static_cast<std::size_t>(lastColumn - firstColumn + 1);
  std::vector<std::int64_t> widths(n), limits(n);
  auto col = [&](std::size_t i) { return Columns_->ColumnAt(firstColumn + static_cast<TColumnIndex>(i)); };
  // Options * optionMask is the intersection, so a column matches only when it has all the mask
  // options.
  auto matches = [&](std::size_t i) { return (col(i)->Options() * optionMask) == optionMask; };
  for (std::size_t i = 0; i < n; ++i) {
    widths[i] = col(i)->Width();
    limits[i] = grow ? col(i)->MaxWidth() : col(i)->MinWidth();
  }
  auto room = [&](std::size_t i) { return grow ? limits[i] - widths[i] : widths[i] - limits[i]; };
  for (;;) {
    std::int64_t available = 0;
    std::int64_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (matches(i) && room(i) > 0) {
        available += room(i);
        ++count;
      }
    // When shrinking under the fixed-area constraints and the room cannot absorb the change, the
    // local minimum of the widest matching column drops by a tenth and the pass is recomputed.
    // This stops once that limit is 10 or less.
    if (available < std::abs(static_cast<std::int64_t>(changeBy)) && States.Contains(hsApplyingConstraints) && !grow) {
      // Under the fixed-area constraints the widest column's limit gives way a tenth at a time.
      std::size_t widest = n;
      for (std::size_t i = 0; i < n; ++i)
        if (matches(i) && (widest == n || widths[i] > widths[widest])) widest = i;
      if (widest < n && limits[widest] > 10) {
        limits[widest] -= limits[widest] / 10;
        continue;
      }
    }
    if (count == 0) break;
    // The change is capped at the total room. Each column first takes an equal share, limited to
    // its own room.
    remaining = std::min(available, remaining);
    // For example, growing by 5 over 3 columns with ample room gives a share of 1 and a rest of 2.
    std::int64_t share = remaining / count, rest = remaining % count;
    if (share > 0) {
      for (std::size_t i = 0; i < n; ++i)
        if (matches(i) && room(i) > 0) {
          std::int64_t give = std::min(share, room(i));
          widths[i] += give * step;
          remaining -= give;
        }
    }
    // Odd pixels rotate over the columns through their SpreadTurn flags.
    std::int64_t idx = start - firstColumn;
    int guard = 0;
    while (rest > 0 && guard < 4 * static_cast<int>(n) + 4) {
      // Stepping past the range flips the flag of every matching column and restarts the walk.
      // guard counts these restarts and caps them at 4n + 4.
      if (idx < 0 || idx >= static_cast<std::int64_t>(n)) {
        for (std::size_t i = 0; i < n; ++i)
          if (matches(i)) col(i)->SpreadTurn = !col(i)->SpreadTurn;
        idx = start - firstColumn;
        ++guard;
        continue;
      }
      std::size_t i = static_cast<std::size_t>(idx);
      if (matches(i) && room(i) > 0 && col(i)->SpreadTurn != grow) {
        widths[i] += step;
        --rest;
        --remaining;
        col(i)->SpreadTurn = grow;
      }
      idx += step;
    }
    if (remaining < 1) break;
    // Leaves when nothing remains or no share can be handed out. Otherwise another pass runs with
    // the room that is left.
    if (share == 0 && rest == 0) break;
  }
  std::int32_t result = 0;
  States.Include(hsSpreadingWidth);
  try {
    for (std::size_t i = 0; i < n; ++i) {
      if (!matches(i)) continue;
      std::int32_t old = col(i)->Width();
      // SetWidth may change the requested width, so result sums the change actually made.
      // hsSpreadingWidth is cleared on the exception path as well.
      col(i)->SetWidth(static_cast<std::int32_t>(widths[i]));
      result += col(i)->Width() - old;
    }
  } catch (...) {
    States.Exclude(hsSpreadingWidth);
    throw;
  }
  States.Exclude(hsSpreadingWidth);
  return result;
}

void TVTHeader::DistributeSpring() {
  std::int32_t current = Owner_->HeaderRect().width();
  // The change in header width since the last call is shared among the visible columns that have
  // coAutoSpring. While SpringWidth is 0, the call only records the current width.
  if (Options_.Contains(hoAutoSpring) && SpringWidth != 0) {
    float delta = static_cast<float>(current - SpringWidth);
    if (delta != 0.0f) {
      float sign = delta > 0 ? 1.0f : -1.0f;
      float remaining = std::fabs(delta);
      int n = 0;
      for (int i = 0; i < Columns_->Count(); ++i) {
        auto o = Columns_->ColumnAt(i)->Options();
        if (o.Contains(coVisible) && o.Contains(coAutoSpring)) ++n;
      }
      if (n > 0) {
        float share = remaining / static_cast<float>(n);
        for (int i = 0; i < Columns_->Count(); ++i) {
          auto* c = Columns_->ColumnAt(i);
          auto o = c->Options();
          if (!o.Contains(coVisible) || !o.Contains(coAutoSpring)) continue;
          // Fractions carry over in SpringRest. For example, a growth of 5 over 2 columns gives
          // shares of 2.5: the first column takes 2 and keeps 0.5, which adds to its share next
          // time.
          float e = share + c->SpringRest;
          if (e >= 1.0f) c->SetWidth(c->Width() + static_cast<std::int32_t>(sign * std::trunc(e)));
          c->SpringRest = e - std::trunc(e);
          remaining -= share;
          if (remaining < 0) break;
        }
      }
    }
  }
  SpringWidth = current;
}

void TVTHeader::ApplyFixedAreaConstraints() {
  // When skipped, hsConstraintsPending stays set.
  if (Owner_->Loading() || Owner_->Destroying() || !Owner_->HandleAllocated()) return;
  States.Include(hsApplyingConstraints);
  try {
    // Re-applying the current height runs it through the constraints. RecalculateHeader follows
    // explicitly because SetHeight skips it while hsApplyingConstraints is set.
    SetHeight(Height_);
    RecalculateHeader();
    auto* con = FixedAreaConstraints_.get();
    if (con->MinWidthPercent() != 0 || con->MaxWidthPercent() != 0) {
      for (int i = 0; i < Columns_->Count(); ++i) {
        auto* c = Columns_->ColumnAt(i);
        // Visible fixed columns are raised to their minimum width by writing Width_ directly,
        // before their total width is measured.
        if (c->Visible() && c->Fixed() && c->Width_ < c->MinWidth()) c->Width_ = c->MinWidth();
      }
      std::int64_t fixedWidth = Columns_->FixedColumnsWidth();
      std::int64_t w = Owner_->ClientWidth();
      std::int64_t minPx = w * con->MinWidthPercent() / 100, maxPx = w * con->MaxWidthPercent() / 100;
      // The total width of the fixed columns is pushed back inside the percentages of the client
      // width. It is shared among the visible fixed columns only, and RecomputeColumnLefts then
      // updates the column positions.
      if (con->MaxWidthPercent() != 0 && fixedWidth > maxPx)
        SpreadWidthChange(static_cast<std::int32_t>(maxPx - fixedWidth), 0, Columns_->Count() - 1, {coVisible, coFixed});
      else if (con->MinWidthPercent() != 0 && fixedWidth < minPx)
        SpreadWidthChange(static_cast<std::int32_t>(minPx - fixedWidth), 0, Columns_->Count() - 1, {coVisible, coFixed});
      Columns_->RecomputeColumnLefts(false);
    }
  } catch (...) {
    States.Exclude(hsApplyingConstraints);
    States.Exclude(hsConstraintsPending);
    throw;
  }
  States.Exclude(hsApplyingConstraints);
  States.Exclude(hsConstraintsPending);
}

void TVTHeader::Assign(const TVTHeader& source) {
  SetAutoSizeIndex(source.AutoSizeIndex_);
  SetBackground(source.Background_);
  // Columns are copied before the main and sort columns, so those setters clamp against the new
  // column count. The constraints are copied before SetHeight, so the height is checked against
  // them.
  SetColumns(*source.Columns_);
  SetFont(source.Font_);
  SetFontColor(source.FontColor_);
  FixedAreaConstraints_->Assign(*source.FixedAreaConstraints_);
  SetHeight(source.Height_);
  SetImages(source.Images_);
  SetMainColumn(source.MainColumn());
  // If hoGroupView differs between the two headers, SetOptions doubles or halves the height that
  // was just copied.
  SetOptions(source.Options_);
  // Called after SetFont, which cleared ParentFont_. When the source uses its parent font, this
  // replaces the copied font with the owner's.
  SetParentFont(source.ParentFont_);
  PopupMenu = source.PopupMenu;
  SetSortColumn(source.SortColumn_);
  SetSortDirection(source.SortDirection_);
  SetStyle(source.Style_);
  SetImagesWidth(source.ImagesWidth_);
  ApplyFixedAreaConstraints();
}

// ---- event dispatchers --------------------------------------------------------------------------------

void TVTHeader::NotifyAfterAutoFitColumn(TColumnIndex column) {
  if (Owner_->OnAfterAutoFitColumn) Owner_->OnAfterAutoFitColumn(this, column);
}
void TVTHeader::NotifyAfterColumnWidthTracking(TColumnIndex column) {
  if (Owner_->OnAfterColumnWidthTracking) Owner_->OnAfterColumnWidthTracking(this, column);
}
void TVTHeader::NotifyAfterHeightTracking() {
  if (Owner_->OnAfterHeaderHeightTracking) Owner_->OnAfterHeaderHeightTracking(this);
}
bool TVTHeader::AskBeforeAutoFitColumn(TColumnIndex column, int& autoFitType) {
  bool allowed = true;
  if (Owner_->OnBeforeAutoFitColumn) {
    // The handler works on the enum type; the int argument round-trips through it so the handler
    // can change the fit type.
    auto type = static_cast<TLumivexAutoFitType>(autoFitType);
    Owner_->OnBeforeAutoFitColumn(this, column, type, allowed);
    autoFitType = static_cast<int>(type);
  }
  return allowed;
}
void TVTHeader::NotifyBeforeColumnWidthTracking(TColumnIndex column, Qt::KeyboardModifiers shift) {
  if (Owner_->OnBeforeColumnWidthTracking) Owner_->OnBeforeColumnWidthTracking(this, column, shift);
}
void TVTHeader::NotifyBeforeHeightTracking(Qt::KeyboardModifiers shift) {
  if (Owner_->OnBeforeHeaderHeightTracking) Owner_->OnBeforeHeaderHeightTracking(this, shift);
}
void TVTHeader::AskSplitterResizeHeader(QPoint p, bool& allowed) {
  if (Owner_->OnCanSplitterResizeHeader) Owner_->OnCanSplitterResizeHeader(this, p, allowed);
}
bool TVTHeader::AskColumnWidthDblClickResize(TColumnIndex column, Qt::KeyboardModifiers shift, QPoint p) {
  bool allowed = true;
  if (Owner_->OnColumnWidthDblClickResize) Owner_->OnColumnWidthDblClickResize(this, column, shift, p, allowed);
  return allowed;
}
bool TVTHeader::AskColumnWidthTracking(TColumnIndex column, Qt::KeyboardModifiers shift, QPoint& trackAnchor, QPoint p) {
  // Each Ask handler starts from allowed = true, so without a handler the action goes ahead.
  bool allowed = true;
  if (Owner_->OnColumnWidthTracking) Owner_->OnColumnWidthTracking(this, column, shift, trackAnchor, p, allowed);
  return allowed;
}
QMenu* TVTHeader::AskPopupMenu(TColumnIndex column, QPoint p) {
  // Without a handler, no menu is returned.
  QMenu* menu = nullptr;
  bool askParent = true;
  if (Owner_->OnGetPopupMenu) Owner_->OnGetPopupMenu(Owner_, nullptr, column, p, askParent, menu);
  return menu;
}
bool TVTHeader::AskHeightTracking(QPoint& p, Qt::KeyboardModifiers shift) {
  bool allowed = true;
  if (Owner_->OnHeaderHeightTracking) Owner_->OnHeaderHeightTracking(this, p, shift, allowed);
  return allowed;
}
bool TVTHeader::AskHeightDblClickResize(QPoint& p, Qt::KeyboardModifiers shift) {
  bool allowed = true;
  if (Owner_->OnHeaderHeightDblClickResize) Owner_->OnHeaderHeightDblClickResize(this, p, shift, allowed);
  return allowed;
}

}  // namespace lumivex
