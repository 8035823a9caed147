// Hit testing: which node, column and part of a row lies under a point of the client area.
#include <algorithm>

#include "Lumivex/Lumivex.Core.h"

namespace lumivex {

// Returns the row containing y, or nullptr; x is not used. With relative set, VertOffset_ is
// subtracted before the lookup and added back to nodeTop, so nodeTop is in the caller's
// coordinates: VertOffset_ -30 and y 10 look up offset 40, and a row found at top 35 gives nodeTop
// 5. nodeTop is 0 whenever nullptr is returned.
PLumivexNode TBaseLumivexTree::NodeAtPosition(std::int32_t, std::int32_t y, bool relative, std::int32_t& nodeTop) {
  // A negative y is raised to 0 before the offset is applied, so it tests like y 0.
  std::int64_t yy = std::max(y, 0);
  if (relative) yy -= VertOffset_;
  nodeTop = 0;
  if (yy < 0) return nullptr;
  std::uint32_t top = 0;
  // The offset is held in 64 bits and capped at UINT32_MAX so the narrowing cast cannot wrap round
  // to a small offset.
  PLumivexNode node = NodeAtOffset(static_cast<std::uint32_t>(std::min<std::int64_t>(yy, UINT32_MAX)), top);
  if (!node || node == RootNode_) return nullptr;
  // NodeAtOffset answers the last row for a point below it; the walk of the rows ends there with none.
  if (static_cast<std::int64_t>(top) + EffectiveNodeHeight(node) <= yy) return nullptr;
  nodeTop = static_cast<std::int32_t>(top) + (relative ? VertOffset_ : 0);
  return node;
}

// Client coordinates always; the row's top is discarded.
PLumivexNode TBaseLumivexTree::NodeAtPoint(std::int32_t x, std::int32_t y) {
  std::int32_t top;
  return NodeAtPosition(x, y, true, top);
}

// Fills hitInfo for a point, in client coordinates when relative is set and in tree coordinates
// otherwise. Points outside the scrollable range get only edge flags, points past the rows or the
// columns get hiNowhere, and the rest get hiOnItem with node, column and cell part, which the
// direction-specific classifiers decide from the point's offset inside the cell.
void TBaseLumivexTree::GetHitInfoAt(std::int32_t x, std::int32_t y, bool relative, THitInfo& hitInfo) {
  hitInfo = THitInfo{};
  const std::int32_t headerHeight = HeaderHeightShown();
  // The edge flags are tested on the point as given, before any conversion.
  if (x < 0) hitInfo.HitPositions.Include(hiToLeft);
  else if (x > std::max<std::int64_t>(ClientWidth(), HorzRange_)) hitInfo.HitPositions.Include(hiToRight);
  if (y < headerHeight) hitInfo.HitPositions.Include(hiAbove);
  else if (y > std::max<std::int64_t>(static_cast<std::int64_t>(ClientHeight()) + headerHeight, VertRange_))
    hitInfo.HitPositions.Include(hiBelow);
  TLumivexTreeColumns* columns = Header_->Columns();
  if (relative) {
    // Only the part right of the fixed columns scrolls sideways, so a point over the fixed columns
    // keeps its x.
    if (x >= columns->FixedColumnsWidth()) x += EffectiveHorzOffset();
    y -= headerHeight;
    y -= VertOffset_;
  }
  // HitPoint is stored even when an edge flag ends the test early.
  hitInfo.HitPoint = QPoint(x, y);
  if (!hitInfo.HitPositions.Empty()) return;

  std::int32_t top;
  // The point is already in tree coordinates, so the offset is not applied a second time.
  hitInfo.HitNode = NodeAtPosition(x, y, false, top);
  if (!hitInfo.HitNode) {
    hitInfo.HitPositions.Include(hiNowhere);
    return;
  }
  PLumivexNode node = hitInfo.HitNode;
  // The node is initialised before LayoutOf and the classifiers read its states and CheckType.
  if (!node->States.Contains(vsInitialized)) InitialiseNode(node);

  std::int32_t left = 0, right = 0;
  if (columns->Count() > 0) {
    hitInfo.HitColumn = columns->ColumnAtX(x, false, left, right);
    // With auto-spanning, the first loop moves left past empty cells to the nearest non-empty one
    // or the first visible column, and the second adds the widths of empty cells right of the
    // column first hit. With widths of 100, column 2 hit and empty and column 1 not: HitColumn
    // becomes 1 and left drops from 200 to 100.
    if (hitInfo.HitColumn >= 0 && AutoOptions().Contains(toAutoSpanColumns)) {
      const TColumnIndex firstHit = hitInfo.HitColumn;
      // An empty cell belongs to the text of the nearest non-empty cell on its left.
      for (TColumnIndex prev = columns->PreviousVisibleColumn(hitInfo.HitColumn);
           prev >= 0 && IsCellEmpty(node, hitInfo.HitColumn); prev = columns->PreviousVisibleColumn(hitInfo.HitColumn)) {
        hitInfo.HitColumn = prev;
        left -= columns->ColumnAt(prev)->Width();
      }
      for (TColumnIndex next = columns->NextVisibleColumn(firstHit); next >= 0 && IsCellEmpty(node, next);
           next = columns->NextVisibleColumn(next))
        right += columns->ColumnAt(next)->Width();
    }
    // From here x is the offset inside the cell and right its width: left 100, right 300 and x 150
    // give x 50 and right 200.
    x -= left;
    right -= left;
  } else {
    hitInfo.HitColumn = NoColumn;
    // Without columns the whole scrollable width is one cell starting at 0, so x needs no shift.
    right = static_cast<std::int32_t>(std::max<std::int64_t>(ClientWidth(), HorzRange_));
  }
  if (hitInfo.HitColumn == InvalidColumn) {
    // Right of the last column the point is on no node.
    hitInfo.HitNode = nullptr;
    hitInfo.HitPositions.Include(hiNowhere);
    return;
  }
  hitInfo.HitPositions = THitPositions{hiOnItem};
  if (MiscOptions().Contains(toNodeHeightResize)) {
    const std::int32_t rowTop = static_cast<std::int32_t>(NodeTopOffset(node));
    const std::int32_t rowBottom = rowTop + static_cast<std::int32_t>(EffectiveNodeHeight(node));
    // The top two and bottom three pixel rows act as splitters: rowTop 40 and height 20 give
    // hiUpperSplitter for y 40 and 41 and hiLowerSplitter for y 57 to 59.
    if (y <= rowTop + 1) hitInfo.HitPositions.Include(hiUpperSplitter);
    else if (y >= rowBottom - 3) hitInfo.HitPositions.Include(hiLowerSplitter);
  }
  TBiDiMode bidi = BiDiMode_;
  TAlignment alignment = Alignment_;
  // A column's own direction and alignment apply only to a valid column; otherwise the tree's are
  // kept.
  if (columns->IsValidColumn(hitInfo.HitColumn)) {
    bidi = columns->ColumnAt(hitInfo.HitColumn)->BiDiMode();
    alignment = columns->ColumnAt(hitInfo.HitColumn)->Alignment();
  }
  if (bidi == bdLeftToRight) ClassifyHitLeftToRight(hitInfo, x, right, alignment);
  else ClassifyHitRightToLeft(hitInfo, x, right, alignment);
}

namespace {

// LevelIndent is the indentation in front of the node, left 0 outside the main column; Buttons is
// set when the node shows an expand button.
struct RowLayout {
  bool InMainColumn;
  std::int32_t LevelIndent;
  bool Buttons;
};

}  // namespace

// The main column's indentation and the widths of the check, state and normal images in front of the text.
static RowLayout LayoutOf(TBaseLumivexTree* tree, const THitInfo& hitInfo) {
  RowLayout l{};
  const TColumnIndex mainColumn = tree->Header()->MainColumn();
  // A negative HitColumn counts as the main column only when MainColumn is negative too.
  l.InMainColumn = hitInfo.HitColumn == mainColumn || (hitInfo.HitColumn < 0 && mainColumn < 0);
  if (l.InMainColumn) {
    const std::int32_t indent = static_cast<std::int32_t>(tree->Indent());
    if (tree->PaintOptions().Contains(toFixedIndent)) {
      // One indent step whatever the level, or one per level plus one with toShowRoot: indent 18,
      // level 2 and toShowRoot give 54.
      l.LevelIndent = indent;
    } else {
      l.LevelIndent = indent * static_cast<std::int32_t>(tree->NodeLevel(hitInfo.HitNode));
      if (tree->PaintOptions().Contains(toShowRoot)) l.LevelIndent += indent;
    }
  }
  l.Buttons = tree->PaintOptions().Contains(toShowButtons) && hitInfo.HitNode->States.Contains(vsHasChildren);
  return l;
}

// offset is the point's x inside the cell and right the cell's width. Going right from Margin_
// plus the indentation, each shown part (check image, state image, normal image, each with a
// 2-pixel gap) advances p, and the first part ending past offset is hit; the rest of the cell
// holds the text, placed by alignment.
void TBaseLumivexTree::ClassifyHitLeftToRight(THitInfo& hitInfo, std::int32_t offset, std::int32_t right,
                                              TAlignment alignment) {
  const RowLayout l = LayoutOf(this, hitInfo);
  PLumivexNode node = hitInfo.HitNode;
  if (l.InMainColumn && Margin_ + l.LevelIndent > offset) {
    if (l.Buttons) {
      // Only the last indent step holds the button. With Margin_ 0, LevelIndent 54, Indent_ 18 and
      // a button size of 9, offsets 36 to 53 give hiOnItemButton and 45 to 53 also
      // hiOnItemButtonExact.
      if (offset >= l.LevelIndent - static_cast<std::int32_t>(Indent_)) hitInfo.HitPositions.Include(hiOnItemButton);
      if (offset >= l.LevelIndent - ExpandButtonSize()) hitInfo.HitPositions.Include(hiOnItemButtonExact);
    }
    return;
  }
  std::int32_t p = Margin_ + l.LevelIndent;
  if (l.InMainColumn && MiscOptions().Contains(toCheckSupport) && HasCheckImages() && node->CheckType != ctNone) {
    p += CheckImageSize().width() + 2;
    if (p > offset) {
      hitInfo.HitPositions = THitPositions{hiOnItem, hiOnItemCheckbox};
      return;
    }
  }
  if (StateImages_) {
    TVTImageSlot slot;
    ResolveImage(node, hitInfo.HitColumn, ikState, slot, StateImages_);
    if (slot.Index >= 0) {
      p += ImageListSize(slot.Images).width() + 2;
      if (p > offset) {
        hitInfo.HitPositions.Include(hiOnStateIcon);
        return;
      }
    }
  }
  if (Images_) {
    TVTImageSlot slot;
    ResolveImage(node, hitInfo.HitColumn, GetSelected(node) ? ikSelected : ikNormal, slot, Images_);
    if (slot.Index >= 0) {
      p += ImageListSize(slot.Images).width() + 2;
      if (p > offset) {
        hitInfo.HitPositions.Include(hiOnNormalIcon);
        return;
      }
    }
  }
  const std::int32_t w = CellContentWidth(node, hitInfo.HitColumn, nullptr);
  // When the text does not fit after the images, the whole remainder is label whatever the
  // alignment.
  if (right - p < w) {
    hitInfo.HitPositions.Include(hiOnItemLabel);
    return;
  }
  switch (alignment) {
    case taRightJustify:
      hitInfo.HitPositions.Include(right - w > offset ? hiOnItemLeft : hiOnItemLabel);
      break;
    case taCenter: {
      // s is where centred text starts: p 40, right 200 and w 60 give s 90, so 90 to 149 is label,
      // left of it hiOnItemLeft and from 150 hiOnItemRight.
      const std::int32_t s = (p + right - w) / 2;
      if (s > offset) hitInfo.HitPositions.Include(hiOnItemLeft);
      else if (s + w > offset) hitInfo.HitPositions.Include(hiOnItemLabel);
      else hitInfo.HitPositions.Include(hiOnItemRight);
      break;
    }
    default:
      hitInfo.HitPositions.Include(p + w > offset ? hiOnItemLabel : hiOnItemRight);
      break;
  }
}

// Mirror of the left-to-right case: the indentation is measured in from the cell's right edge and
// p moves leftwards, so a part is hit when offset lies right of p.
void TBaseLumivexTree::ClassifyHitRightToLeft(THitInfo& hitInfo, std::int32_t offset, std::int32_t right,
                                              TAlignment alignment) {
  const RowLayout l = LayoutOf(this, hitInfo);
  PLumivexNode node = hitInfo.HitNode;
  const std::int32_t r = right - l.LevelIndent;
  if (l.InMainColumn && r <= offset) {
    if (l.Buttons) {
      // The button lies in the first indent step right of r.
      if (r + static_cast<std::int32_t>(Indent_) >= offset) hitInfo.HitPositions.Include(hiOnItemButton);
      if (r + ExpandButtonSize() >= offset) hitInfo.HitPositions.Include(hiOnItemButtonExact);
    }
    return;
  }
  std::int32_t p = r - Margin_;
  if (l.InMainColumn && MiscOptions().Contains(toCheckSupport) && HasCheckImages() && node->CheckType != ctNone) {
    p -= CheckImageSize().width() + 2;
    if (p < offset) {
      hitInfo.HitPositions = THitPositions{hiOnItem, hiOnItemCheckbox};
      return;
    }
  }
  if (StateImages_) {
    TVTImageSlot slot;
    ResolveImage(node, hitInfo.HitColumn, ikState, slot, StateImages_);
    if (slot.Index >= 0) {
      p -= ImageListSize(slot.Images).width() + 2;
      if (p < offset) {
        hitInfo.HitPositions.Include(hiOnStateIcon);
        return;
      }
    }
  }
  if (Images_) {
    TVTImageSlot slot;
    ResolveImage(node, hitInfo.HitColumn, GetSelected(node) ? ikSelected : ikNormal, slot, Images_);
    if (slot.Index >= 0) {
      p -= ImageListSize(slot.Images).width() + 2;
      if (p < offset) {
        hitInfo.HitPositions.Include(hiOnNormalIcon);
        return;
      }
    }
  }
  const std::int32_t w = CellContentWidth(node, hitInfo.HitColumn, nullptr);
  if (p < w) {
    hitInfo.HitPositions.Include(hiOnItemLabel);
    return;
  }
  // Alignment is mirrored: left-justified text sits at the right end of the free area,
  // right-justified text at offset 0.
  if (alignment == taLeftJustify) alignment = taRightJustify;
  else if (alignment == taRightJustify) alignment = taLeftJustify;
  switch (alignment) {
    case taCenter: {
      // p 200 and w 60 give s 70, so offsets 70 to 129 are label.
      const std::int32_t s = (p - w) / 2;
      if (s > offset) hitInfo.HitPositions.Include(hiOnItemLeft);
      else if (s + w > offset) hitInfo.HitPositions.Include(hiOnItemLabel);
      else hitInfo.HitPositions.Include(hiOnItemRight);
      break;
    }
    case taRightJustify:
      hitInfo.HitPositions.Include(p - w > offset ? hiOnItemLeft : hiOnItemLabel);
      break;
    default:
      hitInfo.HitPositions.Include(w < offset ? hiOnItemRight : hiOnItemLabel);
      break;
  }
}

bool TBaseLumivexTree::CanResizeNodeHeight(QPoint p, PLumivexNode node, TColumnIndex column) {
  // FireCanSplitterResizeNode presets Allowed from the node-height option, the node and a fixed column.
  return FireCanSplitterResizeNode(p, node, column);
}

}  // namespace lumivex
