// Header painting (buffered, cell by cell: frame, caption, glyphs, sort triangle, drop indicator), the caption
// layout of a header cell, and fitting columns to their content.
#include <algorithm>
#include <climits>

#include <QFontMetrics>
#include <QPainter>
#include <QPaintEvent>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.HeaderPaint.h"
#include "Lumivex/Lumivex.ImageList.h"
#include "Lumivex/Lumivex.Rendering.h"
#include "Lumivex/Lumivex.StringTree.h"

namespace lumivex {

// ---- frames ----------------------------------------------------------------------------------------------------

void DrawEdge(QPainter& p, QRect r, std::uint32_t edge, std::uint32_t flags, const QPalette& palette) {
  // The five colours come from the widget palette; the raised and sunken branches below only
  // choose which of them goes on the top-left and which on the bottom-right of each border.
  const QColor face = palette.color(QPalette::Button);
  const QColor highlight = palette.color(QPalette::Light);
  const QColor light = palette.color(QPalette::Midlight);
  const QColor shadow = palette.color(QPalette::Dark);
  const QColor darkShadow = palette.color(QPalette::Shadow);
  // With BF_SOFT each border takes a different pair from the same five palette colours.
  const bool soft = flags & BF_SOFT;
  p.save();
  // Antialiasing is switched off so the one-pixel fills land on whole pixels; save and restore
  // keep the caller's hint unchanged.
  p.setRenderHint(QPainter::Antialiasing, false);
  // Each call of border paints one-pixel lines on the sides named in flags and then shrinks r by
  // one pixel on each of those sides, so a second call draws just inside the first and the final r
  // is what remains for the middle fill.
  auto border = [&](const QColor& topLeft, const QColor& bottomRight) {
    // Once earlier borders have shrunk r to nothing, further borders draw nothing.
    if (IsEmptyLTRB(r)) return;
    if (flags & BF_LEFT) p.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
    if (flags & BF_TOP) p.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
    if (flags & BF_RIGHT) p.fillRect(QRect(RightOf(r) - 1, r.top(), 1, r.height()), bottomRight);
    if (flags & BF_BOTTOM) p.fillRect(QRect(r.left(), BottomOf(r) - 1, r.width(), 1), bottomRight);
    r = RectLTRB(r.left() + ((flags & BF_LEFT) ? 1 : 0), r.top() + ((flags & BF_TOP) ? 1 : 0),
                 RightOf(r) - ((flags & BF_RIGHT) ? 1 : 0), BottomOf(r) - ((flags & BF_BOTTOM) ? 1 : 0));
  };
  // In flat mode the edge bits only decide whether a shadow-coloured ring and then a face-coloured
  // ring are drawn; no bottom-right contrast is used.
  if (flags & BF_FLAT) {
    if (edge & 3) border(shadow, shadow);
    if (edge & 12) border(face, face);
  } else {
    // Raised takes precedence over sunken when both bits of a pair are set, so at most one outer
    // and one inner border is drawn.
    if (edge & BDR_RAISEDOUTER) border(soft ? highlight : light, darkShadow);
    else if (edge & BDR_SUNKENOUTER) border(soft ? darkShadow : shadow, highlight);
    if (edge & BDR_RAISEDINNER) border(soft ? light : highlight, shadow);
    else if (edge & BDR_SUNKENINNER) border(soft ? shadow : darkShadow, light);
  }
  // The middle fill uses r after the borders: a 20x10 rect with all four sides and two borders
  // leaves 16x6 to fill with the button colour.
  if ((flags & BF_MIDDLE) && !IsEmptyLTRB(r)) p.fillRect(r, face);
  p.restore();
}

// ---- the header widget -----------------------------------------------------------------------------------------

THeaderWidget::THeaderWidget(TBaseLumivexTree* tree) : QWidget(tree), Tree_(tree) {
  // The buffered image drawn in paintEvent covers the widget's rect, so Qt is told not to clear
  // the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);  // hot tracking and the splitter cursor
}

// The column collection paints into its own buffer and blits it; the scroll offset is passed
// negated, so a horizontal offset of 120 arrives in PaintHeaderBuffered as -120.
void THeaderWidget::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setClipRegion(event->region());
  Tree_->Header()->Columns()->PaintHeaderBuffered(p, rect(), -Tree_->EffectiveHorzOffset());
}

// The header widget is created on the first call and afterwards only moved to HeaderRect_.
void TBaseLumivexTree::PlaceHeaderWidget() {
  if (!HeaderWidget_) HeaderWidget_ = new THeaderWidget(this);
  const bool visible = Header_ && Header_->Options().Contains(hoVisible);
  HeaderWidget_->setGeometry(HeaderRect_);
  // It is hidden when the header lacks hoVisible, has no header object, or its rect is empty.
  HeaderWidget_->setVisible(visible && !HeaderRect_.isEmpty());
}

void TBaseLumivexTree::RepaintHeaderArea() {
  // Before PlaceHeaderWidget has run there is no widget and this does nothing.
  if (HeaderWidget_) HeaderWidget_->update();
}

// ---- buffered header painting ----------------------------------------------------------------------------------

void TLumivexTreeColumns::PaintHeaderBuffered(QPainter& targetCanvas, QRect r, std::int32_t scrollOffset) {
  TBaseLumivexTree* tree = Tree();
  const int height = Header_->Height();
  // The buffer is as wide as the larger of the painted rect and the tree's header rect, and at
  // least 1x1 so the image is never null; it is rebuilt on every paint.
  PaintBuffer = QImage(std::max({r.width(), RightOf(tree->HeaderRect()) - tree->HeaderRect().left(), 1}),
                       std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
  // Pixels no column or background touches stay transparent when the buffer is drawn onto the
  // target.
  PaintBuffer.fill(Qt::transparent);
  {
    QPainter buffer(&PaintBuffer);
    // Fixed columns are painted without scrolling; only the columns after them use scrollOffset.
    const std::int32_t fixedWidth = FixedColumnsWidth();
    const std::int32_t shift = tree->UseRightToLeftAlignment() ? tree->RightToLeftShift(false) : 0;
    // The fixed part shows buffer columns 0 up to the fixed width, clipped to the right edge of r,
    // and skips painting when there are no fixed columns.
    auto fixedPart = [&]() {
      if (fixedWidth >= 1)
        PaintHeaderColumns(buffer, RectLTRB(0, 0, std::min(fixedWidth, RightOf(r)), r.height()), shift, r.topLeft());
    };
    // With a fixed width of 50 and a scroll offset of -120, the source range starts at 50 + 120 =
    // 170 and is placed at r.left() + 50, so the scrolled columns begin just after the fixed ones.
    auto scrolledPart = [&]() {
      PaintHeaderColumns(buffer,
                         RectLTRB(fixedWidth - scrollOffset, 0, RightOf(r) + fixedWidth - scrollOffset, r.height()),
                         shift, QPoint(r.left() + fixedWidth, r.top()));
    };
    // Right to left, the fixed part is painted last so it lies over any pixels the scrolled part
    // also covered.
    if (shift == 0) {
      fixedPart();
      scrolledPart();
    } else {
      scrolledPart();
      fixedPart();
    }
  }
  // The finished buffer is copied in one step, at the top-left of the painted rect.
  targetCanvas.drawImage(r.topLeft(), PaintBuffer);
}

void TLumivexTreeColumns::PaintHeaderColumns(QPainter& canvas, QRect r, std::int32_t shift, QPoint target) {
  // r is a range of column coordinates; target is where its left edge lands in the canvas.
  if (IsEmptyLTRB(r)) return;
  TBaseLumivexTree* tree = Tree();
  TVTHeader* header = Header_;
  // designState is constant here, so owner drawing depends only on hoOwnerDraw.
  const bool designState = false;
  const bool ownerDraw = header->Options().Contains(hoOwnerDraw) && !designState;
  // The advanced path needs both the query and the draw handler; the simple OnHeaderDraw path is
  // used only when the advanced one is not.
  const bool advanced = ownerDraw && tree->OnAdvancedHeaderDraw && tree->OnHeaderDrawQueryElements;
  const bool simple = ownerDraw && tree->OnHeaderDraw && !advanced;

  // This info is used only for the background query and draw, with no column, so a handler can
  // tell the whole band from one cell.
  THeaderPaintInfo info;
  info.Canvas = &canvas;
  QFont font = header->Font();
  canvas.setFont(font);
  // An invalid header font colour falls back to clWindowText.
  QColor fontColor = tree->ToQColor(tree->Colors()->HeaderFontColor());
  if (!fontColor.isValid()) fontColor = tree->ToQColor(clWindowText);
  canvas.setPen(fontColor);

  // Frame edges and flags depend on the header style, while the hot values are the same for every
  // style; all six go to each cell as one THeaderFrames.
  std::uint32_t normalEdge, normalFlags, pressedEdge, pressedFlags, hotEdge = 4, hotFlags = 0x280B;
  switch (header->Style()) {
    case hsThickButtons: normalEdge = 5; normalFlags = 0x380B; pressedEdge = 5; pressedFlags = 0x780F; break;
    case hsPlates: normalEdge = 4; normalFlags = 0x380F; pressedEdge = 2; pressedFlags = 0x280F; break;
    default: normalEdge = 4; normalFlags = 0x280B; pressedEdge = 2; pressedFlags = 0x280F; break;
  }
  const int height = header->Height();

  // Background.
  THeaderPaintElements elements;
  // During the query CellRect is the source range r; it is replaced by the band only when the
  // handler draws the background.
  info.CellRect = r;
  info.PaintColumn = nullptr;
  if (advanced) tree->OnHeaderDrawQueryElements(header, info, elements);
  // The background band is r.width() wide from target and spans the full header height, group row
  // included.
  const QRect band = RectLTRB(target.x(), target.y(), target.x() + r.width(), target.y() + height);
  if (elements.Contains(hpeBackground)) {
    info.CellRect = band;
    tree->OnAdvancedHeaderDraw(header, info, THeaderPaintElements{hpeBackground});
  } else {
    canvas.fillRect(band, tree->ToQColor(header->Background()));
  }

  // Group row.
  int groupHeight = 0;
  // The group row takes half the header height by integer division, so a 25-pixel header gives a
  // 12-pixel group row.
  if (header->HasGroupCaptions()) {
    groupHeight = height / 2;
    // Adjacent visible columns with equal GroupText share one group cell; columns with empty
    // GroupText get none and are stepped over.
    TColumnIndex c = FirstVisibleColumn();
    while (c > NoColumn) {
      TLumivexTreeColumn* col = ColumnAt(c);
      if (col->GroupText.isEmpty()) {
        c = NextVisibleColumn(c);
        continue;
      }
      const int start = col->Left();
      // n ends on the first visible column after the run whose GroupText differs, or NoColumn when
      // the run reaches the last visible column.
      TColumnIndex n = NextVisibleColumn(c);
      while (n > NoColumn && ColumnAt(n)->GroupText == col->GroupText) n = NextVisibleColumn(n);
      // The run ends at the left of that next column, or at the right of all visible columns.
      const int end = n > NoColumn ? ColumnAt(n)->Left() : VisibleColumnsRight();
      // Runs wholly outside the shifted source range are skipped.
      if (end + shift > r.left() && start + shift < RightOf(r)) {
        // Column coordinates become canvas coordinates by target.x - r.left + start + shift: with
        // target.x 50, r.left 170, start 200 and no shift, the cell begins at 80.
        const QRect cell = RectLTRB(target.x() - r.left() + start + shift, target.y(),
                                    target.x() - r.left() + end + shift, target.y() + groupHeight);
        // Group cells always get a right border and use the normal frame of the current style.
        DrawEdge(canvas, cell, normalEdge, normalFlags | BF_RIGHT, tree->palette());
        QFont bold = font;
        bold.setBold(true);
        canvas.setFont(bold);
        // The group caption is drawn bold inside a 2-pixel inset; the normal font is restored for
        // the next run.
        DrawHeaderCaption(canvas, col->GroupText, cell.adjusted(2, 2, -2, -2), false, 0x825, false, true);
        canvas.setFont(font);
      }
      c = n;
    }
  }

  // Every column is painted `shift` pixels right of its place in R (right to left, columns narrower than the view
  // end at its right edge): R shows the columns from R.Left - shift to R.Right - shift, and ColumnAtPoint, which
  // adds the shift itself, finds the first of them at R.Left.
  r = RectLTRB(std::max(r.left(), 0), std::max(r.top(), 0),
               static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(VisibleColumnsRight()) + shift,
                                                       RightOf(r))),
               std::min(height, BottomOf(r)));
  // The first column is looked up at the group row's height, below the group captions.
  TColumnIndex column = ColumnAtPoint(QPoint(r.left(), groupHeight), false);
  // When no column lies at the left edge of the range, only background and group row are painted.
  if (column <= NoColumn) return;
  const int cellTop = target.y() + groupHeight;
  // With group captions cells reach the full header height; otherwise they end at the clamped
  // range's height.
  const int cellBottom = header->HasGroupCaptions() ? target.y() + height : target.y() + r.height();
  // The first column may start left of target.x when it is only partly inside the range; the clip
  // below cuts off that part.
  int left = target.x() + ColumnAt(column)->Left() + shift - r.left();
  // Columns are painted until one would start at or beyond the right end of this run.
  const int runEnd = target.x() + r.width();
  while (column > NoColumn && left < runEnd) {
    TLumivexTreeColumn* col = ColumnAt(column);
    const int right = left + col->Width();
    canvas.save();
    // The clip keeps each cell inside this run, so a column cut by the fixed or scrolled boundary
    // does not paint into the other part.
    canvas.setClipRect(RectLTRB(std::max(left, target.x()), target.y() + r.top(), std::min(runEnd, right), cellBottom),
                       Qt::IntersectClip);
    PaintHeaderCell(canvas, col, RectLTRB(left, cellTop, right, cellBottom), advanced, simple,
                    {normalEdge, normalFlags, pressedEdge, pressedFlags, hotEdge, hotFlags});
    canvas.restore();
    // Each next column starts exactly at the previous column's right edge.
    left = right;
    column = NextVisibleColumn(column);
  }
}

void TLumivexTreeColumns::PaintHeaderCell(QPainter& canvas, TLumivexTreeColumn* c, QRect cell, bool advanced,
                                          bool simple, const THeaderFrames& frames) {
  TBaseLumivexTree* tree = Tree();
  TVTHeader* header = Header_;
  const TColumnIndex index = c->Index();
  THeaderPaintInfo info;
  info.Canvas = &canvas;
  info.PaintColumn = c;
  info.CellRect = cell;
  // A column is hot only with hoHotTrack, coEnabled and no header drag in progress.
  info.IsHot = index == HotColumn && header->Options().Contains(hoHotTrack) && c->Options().Contains(coEnabled) &&
               !header->States.Contains(hsHeaderDragging);
  // The pressed look is suppressed while a header check box is held down.
  info.IsPressed = index == PressedColumn && !CheckBoxPressed;
  info.DropMarkMode = dmmNone;
  // The drop mark is shown only on the drop target when it differs from the dragged column;
  // DropOnLeft picks the side.
  if (c->Options().Contains(coShowDropMark) && index == DropColumn && index != DraggedColumn)
    info.DropMarkMode = DropOnLeft ? dmmLeft : dmmRight;
  info.EnabledState = c->Options().Contains(coEnabled) && tree->isEnabled();
  // A glyph is wanted under hoShowImages when the column has an image index into an existing image
  // list, or has a check box.
  info.WithGlyph = header->Options().Contains(hoShowImages) &&
                   ((header->Images() && c->ImageIndex() >= 0) || c->CheckBox());
  info.WithSortGlyph = index == header->SortColumn() && header->Options().Contains(hoShowSortGlyphs);

  // For vsOwnerDraw columns the simple handler replaces all default cell painting; columns of
  // other styles are still drawn normally.
  if (simple && c->Style() == vsOwnerDraw) {
    tree->OnHeaderDraw(header, &canvas, c, cell, info.IsHot, info.IsPressed, info.DropMarkMode);
    return;
  }
  THeaderPaintElements elements;
  // Elements the advanced handler claims are skipped below and handed back to it together at the
  // end.
  if (advanced) tree->OnHeaderDrawQueryElements(header, info, elements);

  // Frame.
  if (elements.Contains(hpeBackground)) {
    tree->OnAdvancedHeaderDraw(header, info, THeaderPaintElements{hpeBackground});
  } else {
    // The column with the last index gets no right border unless info.RightBorder is set; every
    // other column gets one.
    const std::uint32_t rightBorder =
        (index != Count() - 1 || info.RightBorder) ? static_cast<std::uint32_t>(BF_RIGHT) : 0U;
    // The pressed frame ignores the right-border choice; the hot frame is used only for hsPlates
    // on a clickable, enabled column.
    if (info.IsPressed)
      DrawEdge(canvas, cell, frames.PressedEdge, frames.PressedFlags, tree->palette());
    else if (header->Style() == hsPlates && info.IsHot && c->Options().Contains(coAllowClick) &&
             c->Options().Contains(coEnabled))
      DrawEdge(canvas, cell, frames.HotEdge, frames.HotFlags | rightBorder, tree->palette());
    else
      DrawEdge(canvas, cell, frames.NormalEdge, frames.NormalFlags | rightBorder, tree->palette());
  }

  // Glyphs and caption are laid out inside a 2-pixel inset on each side of the cell.
  const QRect inner = cell.adjusted(2, 2, -2, -2);
  std::uint32_t format = DT_NOPREFIX;
  if (c->CaptionAlignment() == taRightJustify) format |= DT_RIGHT;
  else if (c->CaptionAlignment() == taCenter) format |= DT_CENTER;
  // Any bidi mode other than left to right makes the caption right-to-left reading.
  if (c->BiDiMode() != bdLeftToRight) format |= DT_RTLREADING;
  QRect textRect;
  QSize sortExtent;
  QPoint sortPoint, glyphPoint;
  // LayoutCaption returns points and the caption rect already offset by inner's top-left, ready
  // for drawing.
  c->LayoutCaption(canvas, inner, format, textRect, sortExtent, sortPoint, glyphPoint, info.WithSortGlyph,
                   info.WithGlyph);
  // A pressed cell moves its text and glyphs one pixel right and down together.
  if (info.IsPressed) {
    textRect.translate(1, 1);
    glyphPoint += QPoint(1, 1);
    sortPoint += QPoint(1, 1);
  }
  // The handler receives the final, pressed-shifted positions.
  info.TextRect = textRect;
  info.GlyphPoint = glyphPoint;
  info.SortGlyphPoint = sortPoint;

  // Header glyph.
  c->GlyphRectValid = false;
  if (!elements.Contains(hpeHeaderGlyph) && info.WithGlyph) {
    QSize glyphSize;
    if (c->CheckBox()) glyphSize = tree->CheckImageSize();
    else glyphSize = header->Images()->SizeForPPI(header->ImagesWidth(), tree->FontPPI(), tree->DpiScale());
    // Left to right with a sort glyph, the header glyph is drawn only if it ends at or before the
    // sort glyph: at x 100, 16 wide, with the sort glyph at 110, it is skipped.
    const bool fits = c->BiDiMode() != bdLeftToRight || !info.WithSortGlyph ||
                      glyphPoint.x() + glyphSize.width() <= sortPoint.x();
    if (fits) {
      if (c->CheckBox()) {
        TVTImageSlot slot;
        // A negative check image index skips painting, yet the glyph rect is still marked valid.
        slot.Index = TBaseLumivexTree::CheckImageIndexFor(c->CheckType(), c->CheckState(), tree->isEnabled(), false);
        slot.XPos = glyphPoint.x();
        // The check box is centred vertically in inner, and glyphPoint takes that y so GlyphRect
        // matches what was drawn.
        slot.YPos = inner.top() + (inner.height() - glyphSize.height()) / 2;
        if (slot.Index >= 0) tree->PaintCheckBox(canvas, slot, false);
        glyphPoint.setY(slot.YPos);
      } else {
        // Image-list glyphs are drawn at the laid-out point, greyed when the column or tree is
        // disabled.
        header->Images()->Draw(canvas, glyphPoint.x(), glyphPoint.y(), c->ImageIndex(), header->ImagesWidth(),
                               tree->FontPPI(), tree->DpiScale(), info.EnabledState ? gdeNormal : gdeDisabled);
      }
      c->GlyphRectValid = true;
      c->GlyphRect = QRect(glyphPoint, glyphSize);
    }
  }

  // Caption.
  if (!elements.Contains(hpeText)) {
    // Wrapped captions use the text LayoutCaption wrapped to the caption width; unwrapped ones use
    // the plain text.
    const QString caption = c->Options().Contains(coWrapCaption) ? c->CaptionText() : c->Text();
    DrawHeaderCaption(canvas, caption, textRect, c->Options().Contains(coWrapCaption), format,
                      info.IsHot && header->Options().Contains(hoHotTrack), info.EnabledState);
  }

  // Sort glyph.
  if (!elements.Contains(hpeSortGlyph) && info.WithSortGlyph && tree->Renderer()) {
    // The 9-pixel glyph is centred in inner: with inner top 2 and bottom 22 it starts at (2 + 22 -
    // 9) / 2 = 7.
    const int top = (inner.top() + BottomOf(inner) - 9) / 2;
    // Left to right the glyph stands 29 pixels from the inner right edge, where the caption's layout keeps its
    // place. Right to left the layout keeps that place on the caption's left (sortPoint): the glyph takes the
    // mirrored spot in it, next to the caption, instead of drawing over a caption that reaches the right edge.
    const int left = c->BiDiMode() != bdLeftToRight ? sortPoint.x() + 29 - 11 : RightOf(inner) - 29;
    // The renderer gets an 11x9 rect and whether the sort is descending.
    tree->Renderer()->DrawSortGlyph(canvas, RectLTRB(left, top, left + 11, top + 9),
                                    header->SortDirection() == sdDescending);
  }

  // Drop mark.
  if (!elements.Contains(hpeDropMark) && info.DropMarkMode != dmmNone)
    tree->PaintHeaderDropMark(canvas, inner, info.DropMarkMode);

  // The intersection leaves only the foreground elements the handler claimed; the background was
  // handed over earlier.
  const THeaderPaintElements rest =
      elements * THeaderPaintElements{hpeDropMark, hpeHeaderGlyph, hpeSortGlyph, hpeText};
  if (!rest.Empty()) tree->OnAdvancedHeaderDraw(header, info, rest);
}

void TLumivexTreeColumns::DrawHeaderCaption(QPainter& canvas, const QString& caption, QRect bounds, bool wrap,
                                            std::uint32_t drawFormat, bool hot, bool enabled) {
  TBaseLumivexTree* tree = Tree();
  QString text = caption;
  const QFontMetrics fm(canvas.font());
  // Only unwrapped captions are shortened with an ellipsis to fit the width; wrapped text is drawn
  // as given.
  if (!wrap && fm.horizontalAdvance(text) > bounds.width()) text = ShortenWithEllipsis(fm, text, bounds.width(), 0);
  // Save and restore keep this pen from leaking into later cells.
  canvas.save();
  canvas.setBrush(Qt::NoBrush);
  if (enabled) {
    // Hot captions use the hot colour, others the header font colour; an invalid colour falls back
    // to clWindowText.
    QColor color = hot ? tree->ToQColor(tree->Colors()->HeaderHotColor())
                       : tree->ToQColor(tree->Colors()->HeaderFontColor());
    if (!color.isValid()) color = tree->ToQColor(clWindowText);
    canvas.setPen(color);
    DrawTextFlags(canvas, text, bounds, drawFormat);
  } else {
    // Disabled text is drawn twice: in the light colour one pixel right and down, then in the dark
    // colour at the true place.
    QRect shifted = bounds.translated(1, 1);
    canvas.setPen(tree->palette().color(QPalette::Light));
    DrawTextFlags(canvas, text, shifted, drawFormat);
    canvas.setPen(tree->palette().color(QPalette::Dark));
    DrawTextFlags(canvas, text, bounds, drawFormat);
  }
  canvas.restore();
}

// ---- caption layout ------------------------------------------------------------------------------------------

void TLumivexTreeColumn::LayoutCaption(QPainter& canvas, QRect clientRect, std::uint32_t drawFormat,
                                       QRect& captionRect, QSize& sortGlyphExtent, QPoint& sortGlyphPoint,
                                       QPoint& glyphPoint, bool showSortGlyph, bool showHeaderGlyph) {
  // The sort glyph's place is 29 pixels wide and 9 high; the glyph itself drawn there is narrower.
  constexpr int SortW = 29, SortH = 9;
  TBaseLumivexTree* tree = Tree();
  TVTHeader* header = Collection_->Header();
  // Outputs are reset first, so an early return leaves an empty caption rect and zero points.
  captionRect = QRect();
  sortGlyphExtent = QSize(0, 0);
  sortGlyphPoint = QPoint(0, 0);
  glyphPoint = QPoint(0, 0);
  const QString text = Text();
  if (text.isEmpty() && !showSortGlyph && !showHeaderGlyph) return;

  const bool rtl = BiDiMode_ != bdLeftToRight;
  TAlignment alignment = CaptionAlignment();
  // Right to left swaps left and right alignment; centred captions stay centred.
  if (rtl) {
    if (alignment == taLeftJustify) alignment = taRightJustify;
    else if (alignment == taRightJustify) alignment = taLeftJustify;
  }
  // All positions are local to clientRect until they are translated at the end.
  const int cw = clientRect.width(), ch = clientRect.height();

  int gw = 0, gh = 0;
  if (showHeaderGlyph) {
    // A check box adds width only when check images exist; otherwise the glyph has zero size.
    if (CheckBox_) {
      if (tree->HasCheckImages()) {
        const QSize s = tree->CheckImageSize();
        gw = s.width();
        gh = s.height();
      }
    } else if (header->Images()) {
      const QSize s = header->Images()->SizeForPPI(header->ImagesWidth(), tree->FontPPI(), tree->DpiScale());
      gw = s.width();
      gh = s.height();
    }
  }
  if (showSortGlyph) {
    sortGlyphExtent = QSize(SortW, SortH);
    sortGlyphPoint.setY((ch - SortH) / 2);
  }
  const bool wrap = Options_.Contains(coWrapCaption);
  const QFontMetrics fm(canvas.font());
  int tw = 0, th = 0, s = 0;
  if (!text.isEmpty()) {
    if (wrap) {
      // The first wrap uses the full client width to find the text height; the text is wrapped
      // again once its final width is known.
      CaptionText_ = WrapText(fm, text, cw, rtl);
      QRect m(0, 0, cw, 0);
      DrawTextFlags(canvas, CaptionText_, m, drawFormat | DT_CALCRECT | DT_WORDBREAK);
      tw = cw;
      th = m.height();
    } else {
      CaptionText_ = text;
      // Unwrapped text reserves its advance plus 2 pixels and one line of height.
      tw = fm.horizontalAdvance(text) + 2;
      th = fm.height();
    }
    // The spacing between text and glyph counts only when there is text.
    s = Spacing_;
  }

  // A sort glyph with no text and no glyph is centred alone: cw 100 and ch 20 give (35, 5) before
  // translation.
  if (showSortGlyph && text.isEmpty() && !showHeaderGlyph) {
    sortGlyphPoint = QPoint((cw - SortW) / 2, (ch - SortH) / 2);
    sortGlyphPoint += clientRect.topLeft();
    return;
  }

  const bool glyph = showHeaderGlyph;
  int textTop = 0;
  // Side layouts centre glyph and text each on their own, and text may start at most 5 pixels
  // above the client top.
  if (!glyph || Layout_ == blGlyphLeft || Layout_ == blGlyphRight) {
    glyphPoint.setY((ch - gh) / 2);
    textTop = std::max((ch - th) / 2, -5);
  } else {
    // Stacked layouts centre glyph and text as one block: ch 40, gh 16, th 14 and s 4 give t = 3,
    // so with the glyph on top it starts at 3 and the text at 23.
    const int t = (ch - gh - th - s) / 2;
    if (Layout_ == blGlyphTop) {
      glyphPoint.setY(t);
      textTop = t + gh + s;
    } else {
      textTop = t;
      glyphPoint.setY(t + th + s);
    }
  }

  const int l = Margin_, sp = Spacing_;
  const bool sideLayout = Layout_ == blGlyphLeft || Layout_ == blGlyphRight;
  int textLeft = 0;
  switch (alignment) {
    // Left alignment walks x rightwards from the margin, placing each part and its spacing in
    // turn.
    case taLeftJustify: {
      int x = l;
      if (showSortGlyph && rtl) {
        sortGlyphPoint.setX(x);
        x += sp + SortW;
      }
      if (sideLayout) {
        if (glyph && Layout_ == blGlyphLeft) {
          glyphPoint.setX(x);
          x += sp + gw;
        }
        textLeft = x;
        x += s + tw;
        if (glyph && Layout_ == blGlyphRight) {
          glyphPoint.setX(x);
          x += sp + gw;
        }
      } else {
        textLeft = x;
        if (!glyph) {
          x += tw + s;
        } else {
          // Stacked, the glyph is centred but never left of x, and x moves past whichever of text
          // or glyph ends later.
          glyphPoint.setX(std::max(x, (cw - gw) / 2));
          x = std::max(textLeft + tw + s, glyphPoint.x() + gw + sp);
        }
      }
      if (showSortGlyph && !rtl) sortGlyphPoint.setX(x);
      break;
    }
    case taCenter: {
      if (sideLayout) {
        // Side layouts centre glyph, spacing and text as one group: cw 100, gw 16, s 4 and tw 40
        // give the glyph at 20 and the text at 40.
        int x = (cw - gw - s - tw) / 2;
        if (glyph && Layout_ == blGlyphLeft) {
          glyphPoint.setX(x);
          x += s + gw;
        }
        textLeft = x;
        if (glyph && Layout_ == blGlyphRight) glyphPoint.setX(x + s + tw);
      } else {
        glyphPoint.setX((cw - gw) / 2);
        textLeft = (cw - tw) / 2;
        // Stacked and centred, the text moves 14 pixels left to make room for the sort glyph.
        if (showSortGlyph) textLeft -= SortW / 2;
      }
      // a and b span the content, and the sort glyph goes after b or, right to left, before a.
      const int a = glyph ? std::min(textLeft, glyphPoint.x()) : textLeft;
      const int b = glyph ? std::max(textLeft + tw, glyphPoint.x() + gw) : textLeft + tw;
      if (showSortGlyph) sortGlyphPoint.setX(rtl ? a - sp - SortW : b + sp);
      break;
    }
    case taRightJustify: {
      // Right alignment walks x leftwards from the right margin, so each part's left is x minus
      // its width.
      int x = cw - l;
      if (showSortGlyph && !rtl) {
        sortGlyphPoint.setX(x - SortW);
        x -= SortW + sp;
      }
      int y;
      if (sideLayout) {
        if (glyph && Layout_ == blGlyphRight) {
          glyphPoint.setX(x - gw);
          x -= gw + sp;
        }
        textLeft = x - tw;
        // y tracks the left edge of the content placed so far, where a right-to-left sort glyph is
        // put.
        y = textLeft - s;
        if (glyph && Layout_ == blGlyphLeft) {
          glyphPoint.setX(y - gw);
          y -= gw + sp;
        }
      } else {
        textLeft = x - tw;
        if (!glyph) {
          y = textLeft - s;
        } else {
          glyphPoint.setX((cw - gw) / 2);
          // Stacked, the centred glyph moves left when it would reach past x.
          if (x < glyphPoint.x() + gw + sp) glyphPoint.setX(x - gw - sp);
          y = std::min(glyphPoint.x() - sp, textLeft - s);
        }
      }
      if (showSortGlyph && rtl) sortGlyphPoint.setX(y - SortW);
      break;
    }
  }

  // Clamp into the margins.
  int lo = l, hi = cw - l;
  // Left to right the sort glyph is set at the right margin, and its width and spacing are taken
  // from the room left for the rest.
  if (showSortGlyph) {
    if (!rtl) {
      sortGlyphPoint.setX(hi - SortW);
      hi -= SortW + sp;
    }
    // The sort glyph never starts left of the margin; right to left the content starts after it.
    sortGlyphPoint.setX(std::max(sortGlyphPoint.x(), lo));
    if (rtl) lo = sortGlyphPoint.x() + SortW + sp;
  }
  if (glyph) {
    // The glyph is first pulled left to end at hi and then pushed right to lo, so lo wins when
    // both cannot hold.
    if (hi < glyphPoint.x() + gw) glyphPoint.setX(hi - gw);
    // A glyph on the right limits the text's right edge; one on the left moves the text's left
    // bound past it.
    if (Layout_ == blGlyphRight) hi = glyphPoint.x() - sp;
    glyphPoint.setX(std::max(glyphPoint.x(), lo));
    if (Layout_ == blGlyphLeft) lo = glyphPoint.x() + gw + sp;
    // Check box glyphs and glyphs outside the main column are moved 2 pixels left.
    if (CheckBox_ || Index() != header->MainColumn()) glyphPoint.rx() -= 2;
  }
  if (!text.isEmpty()) {
    // The caption starts no further left than lo and is cut at hi.
    textLeft = std::max(textLeft, lo);
    captionRect = QRect(textLeft, textTop, tw, th);
    if (RightOf(captionRect) > hi) SetRight(captionRect, hi);
    captionRect.translate(clientRect.topLeft());
    // The caption is wrapped again to its final width, which may be narrower than in the first
    // pass.
    if (wrap) {
      CaptionText_ = WrapText(fm, text, captionRect.width(), rtl);
      QRect m(captionRect.topLeft(), QSize(captionRect.width(), 0));
      DrawTextFlags(canvas, CaptionText_, m, drawFormat | DT_CALCRECT | DT_WORDBREAK);
    }
  }
  // Both points are translated here; the caption rect was translated above.
  sortGlyphPoint += clientRect.topLeft();
  glyphPoint += clientRect.topLeft();
}

// ---- fitting columns to their content ------------------------------------------------------------------------

void TVTHeader::FitColumnsToContent(TLumivexAutoFitType autoFitType, std::int32_t firstPosition,
                                    std::int32_t lastPosition) {
  TLumivexTreeColumns* columns = Columns_.get();
  // A negative last position means through the last column: with 3 columns, -2 and 10 become
  // positions 0 to 2.
  const std::int32_t first = std::max(firstPosition, 0);
  const std::int32_t last = lastPosition <= -1 ? columns->Count() - 1 : std::min(lastPosition, columns->Count() - 1);
  if (first > last) return;
  TBaseLumivexTree* tree = Owner_;
  // The guard's destructor ends the operation even when a handler throws, and it swallows any
  // exception from EndOperation so unwinding is not turned into termination.
  tree->StartOperation(okAutoFitColumns);
  struct End {
    TBaseLumivexTree* Tree;
    ~End() {
      try {
        Tree->EndOperation(okAutoFitColumns);
      } catch (...) {
      }
    }
  } end{tree};
  if (tree->OnBeforeAutoFitColumns) tree->OnBeforeAutoFitColumns(this, autoFitType);
  // The loop goes by display position and maps each to a column index.
  for (std::int32_t p = first; p <= last; ++p) {
    const TColumnIndex index = columns->ColumnAtPosition(static_cast<TColumnPosition>(p));
    if (index <= NoColumn) continue;
    TLumivexTreeColumn* col = columns->ColumnAt(index);
    // Columns that are not both resizable and visible keep their width.
    if (!col->Options().Contains(coResizable) || !col->Options().Contains(coVisible)) continue;
    // Each column gets its own copy of the fit type, so the handler may change it or veto only
    // this column.
    TLumivexAutoFitType type = autoFitType;
    bool allowed = true;
    if (tree->OnBeforeAutoFitColumn) tree->OnBeforeAutoFitColumn(this, index, type, allowed);
    if (!allowed) continue;
    bool inView = false;
    // lvaUseColumnOption measures only the rows in view when the column has coLumivexResize,
    // otherwise every shown row.
    switch (type) {
      case lvaAllColumns: inView = true; break;
      case lvaNoColumn: inView = false; break;
      case lvaUseColumnOption: inView = col->Options().Contains(coLumivexResize); break;
    }
    col->SetWidth(tree->MaxColumnContentWidth(index, inView));
    if (tree->OnAfterAutoFitColumn) tree->OnAfterAutoFitColumn(this, index);
  }
  if (tree->OnAfterAutoFitColumns) tree->OnAfterAutoFitColumns(this);
}

std::int32_t TBaseLumivexTree::MaxColumnContentWidth(TColumnIndex column, bool useInView) {
  // The same guard pattern ends the operation on every exit path.
  StartOperation(okGetMaxColumnWidth);
  struct End {
    TBaseLumivexTree* Tree;
    ~End() {
      try {
        Tree->EndOperation(okGetMaxColumnWidth);
      } catch (...) {
      }
    }
  } end{this};
  if (OnBeforeGetMaxColumnWidth) OnBeforeGetMaxColumnWidth(Header_.get(), column, useInView);
  // Each image kind reserves its list width plus 2 pixels, or nothing without that list.
  const std::int32_t stateWidth = StateImages_ ? ImageListSize(StateImages_).width() + 2 : 0;
  const std::int32_t checkWidth = HasCheckImages() ? CheckImageSize().width() + 2 : 0;
  const std::int32_t imageWidth = Images_ ? ImageListSize(Images_).width() + 2 : 0;
  // In-view measuring runs from the top node up to the node after the bottom one; otherwise from
  // the first shown node to the end.
  PLumivexNode node = useInView ? TopNode() : FirstShownNode(nullptr, true, false);
  PLumivexNode endNode = nullptr;
  if (useInView) {
    PLumivexNode bottom = BottomNode();
    // Without a bottom node endNode stays null and the walk runs to the last shown node.
    endNode = bottom ? NextShownNode(bottom) : nullptr;
  }
  const bool mainColumn = column == Header_->MainColumn();
  const TVTPaintOptions opts = PaintOptions();
  const std::int32_t indent = static_cast<std::int32_t>(Indent_);
  std::int64_t indentPart = 0;
  bool checkCounts = false;
  // Indentation counts only in the main column, starting from the first node's level: level 2 with
  // indent 18 and toShowRoot gives 54.
  if (mainColumn && node) {
    if (opts.Contains(toFixedIndent)) indentPart = indent;
    else if (opts.Contains(toShowRoot)) indentPart = (static_cast<std::int64_t>(NodeLevel(node)) + 1) * indent;
    else indentPart = static_cast<std::int64_t>(NodeLevel(node)) * indent;
    // Check boxes add width only in the main column with check support and check images.
    checkCounts = MiscOptions().Contains(toCheckSupport) && HasCheckImages();
  }
  // The margin is added in every column.
  indentPart += Margin_;
  std::int64_t maxWidth = 0;
  bool anyImage = false;
  while (node && node != endNode) {
    // Nodes are initialised before they are measured.
    if (!node->States.Contains(vsInitialized)) InitialiseNode(node);
    std::int64_t w = indentPart;
    if (checkCounts && node->CheckType != ctNone) w += checkWidth;
    if (Images_) {
      TVTImageSlot slot;
      ResolveImage(node, column, GetSelected(node) ? ikSelected : ikNormal, slot, Images_);
      // Once one node has an image, every later node reserves image width even without one;
      // earlier nodes without images do not.
      if (slot.Index >= 0) anyImage = true;
      if (anyImage) w += imageWidth;
    }
    if (StateImages_) {
      TVTImageSlot slot;
      ResolveImage(node, column, ikState, slot, StateImages_);
      if (slot.Index >= 0) w += stateWidth;
    }
    w += CellContentWidth(node, column, nullptr) + CellExtraWidth(node, column, nullptr);
    // The handler reports margins inside a 10000-pixel-wide cell, and the left and right gaps are
    // added to the width.
    if (OnBeforeCellPaint) {
      // The content margin as the handler reports it in content-margin mode.
      const QRect cell(0, 0, 10000, static_cast<int>(node->NodeHeight));
      QRect content = cell;
      OnBeforeCellPaint(this, nullptr, node, column, cpmGetContentMargin, cell, content);
      w += (content.left() - cell.left()) + (RightOf(cell) - RightOf(content));
    }
    maxWidth = std::max(maxWidth, w);
    PLumivexNode next = NextShownNode(node);
    // The indent follows each step in level: going from level 1 to level 3 adds two indents.
    if (mainColumn && next && !opts.Contains(toFixedIndent))
      indentPart += (static_cast<std::int64_t>(NodeLevel(next)) - NodeLevel(node)) * indent;
    node = next;
  }
  // Vertical grid lines add one pixel.
  if (opts.Contains(toShowVertGridLines)) ++maxWidth;
  // The 64-bit sum is clamped into 0 to INT32_MAX before it is narrowed.
  std::int32_t result = static_cast<std::int32_t>(std::clamp<std::int64_t>(maxWidth, 0, INT32_MAX));
  // The result is handed to the after-handler before it is returned.
  if (OnAfterGetMaxColumnWidth) OnAfterGetMaxColumnWidth(Header_.get(), column, result);
  return result;
}

}  // namespace lumivex
