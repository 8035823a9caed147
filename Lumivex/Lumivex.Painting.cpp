// Painting of the tree's client area: rows are painted one at a time into a 32-bit buffer one row high and
// copied to the widget; only the rows that meet the dirty rectangle are visited.
#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.ImageList.h"
#include "Lumivex/Lumivex.Platform.h"
#include "Lumivex/Lumivex.Rendering.h"

namespace lumivex {

namespace {

// Enters a tree state for a scope and leaves it again on every path.
class TStateScope {
public:
  // The constructor enters the state at once. The destructor leaves it again, so every return or
  // exception path out of the owning scope clears it, and the tree must outlive the scope.
  TStateScope(TBaseLumivexTree* tree, TLumivexTreeState state) : Tree_(tree), State_(state) {
    Tree_->ChangeStates({state}, {});
  }
  // Any exception from leaving the state is swallowed, because an exception escaping a destructor
  // during stack unwinding would end the program.
  ~TStateScope() {
    try {
      Tree_->ChangeStates({}, {State_});
    } catch (...) {
    }
  }

private:
  TBaseLumivexTree* Tree_;
  TLumivexTreeState State_;
};

// The class library's rounded rectangle: the outline lies inside r (right and bottom exclusive), the corner
// ellipses have the given diameters; 0 gives a square rectangle.
void GdiRoundRect(QPainter& p, const QRect& r, int diameter, const QColor& brush, const QColor& pen) {
  // An empty rectangle leaves the painter untouched, so no save or restore happens.
  if (IsEmptyLTRB(r)) return;
  p.save();
  p.setBrush(brush);
  // A diameter of zero or less gives a square rectangle. Antialiasing is off so its edges land on
  // whole pixels.
  if (diameter <= 0) {
    p.setRenderHint(QPainter::Antialiasing, false);
    // With a 1-pixel pen Qt's outline of QRect(x, y, w, h) covers w + 1 columns, so the rectangle
    // is shrunk by one to keep the outline inside r. For example, r 10 wide becomes drawRect width
    // 9, covering columns 0 to 9. Without a valid pen, or below 2x2, the whole of r is filled with
    // the brush and no outline is drawn.
    if (pen.isValid() && r.width() > 1 && r.height() > 1) {
      p.setPen(QPen(pen, 1));
      p.drawRect(QRect(r.x(), r.y(), r.width() - 1, r.height() - 1));
    } else {
      p.fillRect(r, brush);
    }
  } else {
    // The rounded path is antialiased and offset by half a pixel, so the 1-pixel pen is centred on
    // pixel centres. An invalid pen draws no outline.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(pen.isValid() ? QPen(pen, 1) : QPen(Qt::NoPen));
    // Qt takes radii, so the diameter is halved: a diameter of 6 gives corner radii of 3.
    const double radius = diameter / 2.0;
    p.drawRoundedRect(QRectF(r.x() + 0.5, r.y() + 0.5, r.width() - 1, r.height() - 1), radius, radius);
  }
  p.restore();
}

// Dotted one-pixel lines, every other pixel from the start; the end pixel is not drawn.
void DottedHorz(QPainter& p, int left, int right, int y, const QColor& color) {
  // Reversed end points are swapped, so callers may pass them in either order; DrawLineSegment
  // relies on this for right-to-left lines.
  if (right < left) std::swap(left, right);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(color, 1));
  // Points go at left, left + 2, and so on, while x < right. For left 0 and right 5 the pixels
  // drawn are 0, 2 and 4.
  for (int x = left; x < right; x += 2) p.drawPoint(x, y);
  p.restore();
}

// Vertical counterpart of DottedHorz: every other pixel from top, with the bottom pixel excluded.
void DottedVert(QPainter& p, int top, int bottom, int x, const QColor& color) {
  if (bottom < top) std::swap(top, bottom);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(color, 1));
  for (int y = top; y < bottom; y += 2) p.drawPoint(x, y);
  p.restore();
}

// The focus rectangle: a dotted outline inverted onto what is there.
void DrawFocusRect(QPainter& p, const QRect& r) {
  if (IsEmptyLTRB(r)) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  // XOR with white inverts what is under each point, so drawing the same rectangle a second time
  // restores the pixels. This is also why no pixel may be drawn twice in one call.
  p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  const QColor white(255, 255, 255);
  // rt and b are the last pixel column and row inside r, inclusive.
  const int l = r.x(), t = r.y(), rt = RightOf(r) - 1, b = BottomOf(r) - 1;
  p.setPen(QPen(white, 1));
  // Top and bottom edges get every other pixel. The bottom row is skipped when r is one pixel
  // high, since a second XOR on the same pixels would cancel the first.
  for (int x = l; x <= rt; x += 2) {
    p.drawPoint(x, t);
    if (b != t) p.drawPoint(x, b);
  }
  // Side points start two below the top and stop before the bottom, so the corners drawn by the
  // edge loop are not inverted back.
  for (int y = t + 2; y < b; y += 2) {
    p.drawPoint(l, y);
    // The right side is skipped for a one-pixel-wide rectangle, for the same cancelling reason.
    if (rt != l) p.drawPoint(rt, y);
  }
  p.restore();
}

// std::nearbyint uses the default rounding mode, round half to even: 2.5 gives 2 and 3.5 gives 4.
int RoundHalfEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// The blend also scales the fourth byte of each pixel, which the platform's copy of the row ignores; here the
// buffer is drawn with its alpha, so the blended pixels are made opaque again.
void BlendOpaque(QImage& image, QRect r, std::uint8_t alpha, TColor color) {
  // The rectangle is intersected with the image so the alpha loop never leaves the buffer's scan
  // lines.
  AlphaBlendBitmap(image, r, alpha, color);
  r = r.intersected(image.rect());
  for (int y = r.top(); y < r.top() + r.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // OR with 0xFF000000 sets only the alpha byte to 255 and keeps the colour bytes as blended.
    for (int x = r.left(); x < r.left() + r.width(); ++x) line[x] |= 0xFF000000u;
  }
}

}  // namespace

// Converts through the widget's palette, so the colour conversion has the palette at hand.
QColor TBaseLumivexTree::ToQColor(TColor color) const { return ColorToQColor(color, palette()); }

// Falls back to 96 when the device reports no positive logical DPI.
int TBaseLumivexTree::FontPPI() const {
  const int ppi = logicalDpiY();
  return ppi > 0 ? ppi : 96;
}

// The button is 13 pixels at 96 DPI, scaled to the font, and forced odd so it has a centre pixel
// for its lines. A scaled 14 becomes 13; 13 stays 13.
std::int32_t TBaseLumivexTree::ExpandButtonSize() const {
  std::int32_t size = Scale96ToFont(13);
  if (size % 2 == 0) --size;
  return size;
}

TCustomImageList* TBaseLumivexTree::GetCheckImageList(TCheckImageKind kind) { return SharedCheckImageList(kind); }

// True for ckSystem even when CheckGlyphList_ is null; PaintCheckBox then draws the light images.
bool TBaseLumivexTree::HasCheckImages() const { return CheckGlyphList_ != nullptr || CheckImageKind_ == ckSystem; }

// Without a glyph list the size is 16 pixels scaled from 96 DPI, square.
QSize TBaseLumivexTree::CheckImageSize() const {
  if (CheckGlyphList_) return CheckGlyphList_->SizeForPPI(0, FontPPI(), DpiScale_);
  const int s = Scale96ToFont(16);
  return {s, s};
}

// Images_ asks for ImagesWidth_ and StateImages_ for StateImagesWidth_. Any other list, such as
// one supplied by OnGetImageIndexEx, asks for 0. PaintNodeImage picks its width the same way.
QSize TBaseLumivexTree::ImageListSize(TCustomImageList* list) const {
  if (!list) return {0, 0};
  int requested = 0;
  if (list == Images_) requested = ImagesWidth_;
  else if (list == StateImages_) requested = StateImagesWidth_;
  return list->SizeForPPI(requested, FontPPI(), DpiScale_);
}

bool TBaseLumivexTree::IsCellEmpty(PLumivexNode node, TColumnIndex column) { return FireGetCellIsEmpty(node, column); }

// The renderer starts at scale 1.0; Paint replaces the scale on every paint. The custom deleter
// matches the plain new.
void TBaseLumivexTree::InitialisePainting() {
  Renderer_ = decltype(Renderer_)(
      new TTreeRenderer(ButtonStyle_, 1.0, QSize(ExpandButtonSize(), ExpandButtonSize())),
      [](TTreeRenderer* renderer) { delete renderer; });
  // The shared check lists are built only when not yet in use. CheckGlyphList_ may stay null for
  // ckSystem.
  if (!CheckImageListsInUse()) InitCheckImageLists();
  CheckGlyphList_ = SharedCheckImageList(CheckImageKind_);
  // Scroll bars are switched on and off explicitly by the range code.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With an opaque paint event Qt does not clear the viewport first. The rows and the area below
  // them must therefore cover the whole dirty rectangle themselves.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
}

// ---- the paint entry ------------------------------------------------------------------------------------

void TBaseLumivexTree::paintEvent(QPaintEvent* event) {
  // The viewport starts below the header: paint in client coordinates.
  const int headerHeight = HeaderHeightShown();
  // Translating the painter up by the header height and the event rectangle down by the same
  // amount lets Paint work in client coordinates, with the header at y 0. With a header of 20,
  // viewport y 0 becomes client y 20.
  QPainter canvas(viewport());
  canvas.translate(0, -headerHeight);
  Paint(canvas, event->rect().translated(0, headerHeight));
}

void TBaseLumivexTree::Paint(QPainter& canvas, QRect pendingPaintRect) {
  // The device pixel ratio sets DpiScale_, never below 1.0. DpiScale_ is then used by every image
  // draw and by the renderer.
  double scale = canvas.device() ? canvas.device()->devicePixelRatioF() : 1.0;
  scale = SaneScale(scale);
  if (scale < 1.0) scale = 1.0;
  DpiScale_ = scale;
  // The renderer is kept in step with the scale and with whether the window colour is dark, on
  // each paint.
  if (Renderer_) {
    Renderer_->SetScale(DpiScale_);
    Renderer_->Dark = IsDarkColor(ToQColor(clWindow));
  }
  TLumivexTreeColumns* columns = Header_->Columns();
  const int rtlOffset = (UseRightToLeftAlignment() && columns->Count() > 0) ? RightToLeftShift(true) : 0;
  // The right-to-left shift above is computed even when there is nothing to paint; the early
  // return comes after it.
  if (pendingPaintRect.isEmpty()) return;

  const bool headerVisible = Header_->Options().Contains(hoVisible);
  const int headerHeight = headerVisible ? Header_->Height() : 0;
  const int fixedWidth = columns->FixedColumnsWidth();
  const int effHorz = EffectiveHorzOffset();
  // The clip starts as the dirty rectangle. Once the header is painted it is removed from the
  // clip, so row drawing cannot overwrite it.
  QRegion clip = pendingPaintRect;

  // Paints the header only when the dirty area meets it, shifted left by the horizontal scroll,
  // then clips it away.
  auto paintHeader = [&]() {
    if (!headerVisible) return;
    const QRect headerRect(0, 0, viewport()->width(), headerHeight);
    if (clip.intersects(headerRect)) columns->PaintHeaderBuffered(canvas, headerRect, -effHorz);
    clip -= headerRect;
    canvas.setClipRegion(clip);
  };

  // The default options are ipColumnColor, ipFocusRect, ipSelection, ipDropMark and ipGridLines,
  // without the main-column-only and selected-only filters.
  const TVTInternalPaintOptions all = TVTInternalPaintOptions::FromBits(DefaultPaintRowsBits);
  // Without fixed columns the rows are painted once, for just the dirty rectangle.
  if (fixedWidth <= 0) {
    QRect r = pendingPaintRect;
    QPoint target = r.topLeft();
    if (headerVisible) {
      // A dirty area that starts inside the header makes the rows start at tree y 0, drawn just
      // below the header. Otherwise the top is shifted into row space: with header 20 and dirty
      // top 50, r.top becomes 30 and the target y stays 50.
      if (headerHeight > r.top()) {
        r.setTop(0);
        target.setY(headerHeight);
      } else {
        r.moveTop(r.top() - headerHeight);
      }
      // The bottom is also moved into row space, below the header.
      SetBottom(r, BottomOf(pendingPaintRect) - headerHeight);
      paintHeader();
    }
    // Scroll offsets, and the right-to-left shift, turn the rectangle into tree coordinates.
    r.translate(effHorz - rtlOffset, -VertOffset_);
    if (!IsEmptyLTRB(r)) PaintRows(canvas, r, target, all);
  } else {
    const QRect client(0, 0, viewport()->width(), viewport()->height() - headerHeight);
    QRect r = client;
    SetRight(r, fixedWidth);
    QPoint target = r.topLeft();
    if (headerVisible) target.ry() += headerHeight;
    paintHeader();
    r.translate(-rtlOffset, -VertOffset_);
    PaintRows(canvas, r, target, all);
    // When the fixed columns fill the client exactly, r is empty and the second pass is skipped by
    // the emptiness check.
    if (fixedWidth <= client.width()) {
      r = client;
      r.setLeft(fixedWidth);
      target = QPoint(fixedWidth, headerHeight);
      r.translate(effHorz - rtlOffset, -VertOffset_);
      if (!IsEmptyLTRB(r)) PaintRows(canvas, r, target, all);
    }
  }
}

// ---- row painting -----------------------------------------------------------------------------------------

void TBaseLumivexTree::PaintRows(QPainter& targetCanvas, QRect window, QPoint target, TVTInternalPaintOptions options) {
  // A nested call made while rows are being painted, for example from an event handler, returns at
  // once. The scope clears tsPainting on every exit.
  if (TreeStates().Contains(tsPainting)) return;
  TStateScope painting(this, tsPainting);
  if (OnBeforePaint) OnBeforePaint(this, &targetCanvas);

  // The start point is kept because target is reused for the area below the rows, while the
  // empty-list message is placed from the start.
  const QPoint origTarget = target;
  TVTPaintContext ctx;
  const int windowWidth = window.width();
  QImage buffer;
  std::unique_ptr<QPainter> canvas;
  // The painter is destroyed before the image is replaced, since an image must not be swapped
  // while a QPainter is active on it. Sizes below 1 become 1, and ctx is repointed to the new
  // buffer and painter.
  auto resizeBuffer = [&](int w, int h) {
    canvas.reset();
    buffer = QImage(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
    canvas = std::make_unique<QPainter>(&buffer);
    ctx.Buffer = &buffer;
    ctx.Canvas = canvas.get();
  };

  const TVTPaintOptions paintOpts = PaintOptions();
  const TVTSelectionOptions selOpts = SelectionOptions();
  const TVTMiscOptions miscOpts = MiscOptions();
  const TVTAutoOptions autoOpts = AutoOptions();
  const bool focused = hasFocus();

  // The rubber band is painted only while a selection drag is pending or running, its rectangle is
  // non-empty and the left button is held.
  const bool drawRubberBand = (TreeStates().Contains(tsDrawSelPending) || TreeStates().Contains(tsDrawSelecting)) &&
                              !NewSelRect_.normalized().isEmpty() &&
                              (QApplication::mouseButtons() & Qt::LeftButton);
  QRect selectionRect = NewSelRect_.normalized();

  // The row rectangle spans the wider of the horizontal range and the client width, so hooks and
  // drop marks see the full row.
  QRect rowRect(0, 0, std::max<int>(HorzRange_, ClientWidth()), 0);
  TLumivexTreeColumns* columns = Header_->Columns();
  const bool showImages = Images_ != nullptr;
  const bool showStateImages = StateImages_ != nullptr;
  const bool showCheckBoxes = HasCheckImages() && miscOpts.Contains(toCheckSupport);
  const bool useColumns = columns->Count() > 0;

  // Selection is hidden always with toAlwaysHideSelection, or when unfocused with toHideSelection.
  // The focus rectangle goes with toHideFocusRect.
  if (paintOpts.Contains(toAlwaysHideSelection) || (!focused && paintOpts.Contains(toHideSelection)))
    options.Exclude(ipSelection);
  if (paintOpts.Contains(toHideFocusRect)) options.Exclude(ipFocusRect);

  std::uint32_t nodeTopU = 0;
  // nodeTopU receives the top offset of the node found at the window's top, and that top is used
  // as the first row's start. A negative window top finds no node here and is handled below,
  // starting from the first shown node at 0.
  PLumivexNode node = window.top() >= 0 ? NodeAtOffset(static_cast<std::uint32_t>(window.top()), nodeTopU) : nullptr;
  int nodeTop = node ? static_cast<int>(nodeTopU) : window.top();
  if (node && window.top() < 0) nodeTop = window.top();
  if (!node && window.top() < 0) {
    node = FirstShownNode(nullptr, true, false);
    nodeTop = 0;
  }
  // The selection rectangle is moved into the current row's coordinates, where the row's top is 0.
  // Each later row moves it up by the row's height.
  if (drawRubberBand) selectionRect.translate(0, -nodeTop);

  const int maxRight = target.x() + windowWidth;
  const int maxBottom = target.y() + window.height();
  // The first row starts above the target by as much as the window top lies inside that node, so a
  // partly scrolled row is cut off at the right place. For window top 30 inside a node starting at
  // 20, the row is drawn 10 above target. The rectangle starts with height 0.
  QRect targetRect = RectLTRB(target.x(), target.y() - (window.top() - nodeTop), maxRight, target.y() - (window.top() - nodeTop));
  targetCanvas.setFont(font());
  TColumnIndex firstColumn = InvalidColumn;

  const int indent = static_cast<int>(Indent_);
  const int buttonSize = ExpandButtonSize();
  // With a fixed indent the button is centred in the first indent step, plus one. For indent 18
  // and button 13: round-half-even(2.5) = 2, plus 1 gives 3.
  int buttonX = RoundHalfEven((indent - buttonSize) * 0.5) + 1;
  const TColumnIndex mainColumn = Header_->MainColumn();
  TLineImage lineImage;
  int bufferHeight = 0;

  while (node) {
    // BuildLineImage returns how many ancestors are selected. That count, plus the node itself
    // below, decides whether ipSelectedOnly keeps the row.
    int selectLevel = BuildLineImage(node, lineImage);
    const int indentSize = static_cast<int>(lineImage.size());
    if (!paintOpts.Contains(toFixedIndent))
      buttonX = (indentSize - 1) * indent + RoundHalfEven((indent - buttonSize) * 0.5) + 1;
    // Nodes are initialised before their height and images are asked for.
    if (!node->States.Contains(vsInitialized)) InitialiseNode(node);
    // A selected node counts itself, except with toChildrenAbove.
    if (node->States.Contains(vsSelected) && !paintOpts.Contains(toChildrenAbove)) ++selectLevel;
    const int nodeHeight = static_cast<int>(EffectiveNodeHeight(node));  // measures variable heights
    // Brush origin parity follows the window's x and the row's top, so patterned brushes line up
    // across rows and scroll positions.
    ctx.BrushOrigin = QPoint(window.left() & 1, nodeTop & 1);
    // nodeTop moves on before painting, since the row is painted in its own coordinates from y 0.
    nodeTop += nodeHeight;
    SetBottom(targetRect, targetRect.top() + nodeHeight);

    // Rows of height 0, and unselected rows under ipSelectedOnly, are not painted, but targetRect
    // still advances past them below.
    if (!(selectLevel <= 0 && options.Contains(ipSelectedOnly)) && nodeHeight > 0) {
      // The buffer only grows. Shorter rows reuse it, and only their first nodeHeight lines are
      // copied.
      if (bufferHeight < nodeHeight) {
        resizeBuffer(windowWidth, nodeHeight);
        bufferHeight = nodeHeight;
      }
      QPainter& c = *canvas;
      // Transform and clip are reset per row, because the cell steps and the blend paths change
      // them.
      c.resetTransform();
      c.setClipping(false);
      // Buffer x = tree x - window.left, so all cell rectangles stay in tree coordinates.
      c.translate(-window.left(), 0);  // tree X coordinates are used directly
      c.setBrushOrigin(ctx.BrushOrigin);
      SetBottom(rowRect, nodeHeight);
      int vAlign = 0, buttonY = 0;
      ComputeNodeVerticalAlignment(node, showImages, showStateImages, vAlign, buttonY);

      bool customDraw = false;
      // A handler that sets customDraw skips erasing and every cell. The after-item hook, drop
      // mark, rubber band and copy still run.
      if (OnBeforeItemPaint) OnBeforeItemPaint(this, &c, node, rowRect, customDraw);
      if (!customDraw) {
        ctx.Node = node;
        ctx.PaintOptions = options;
        // The erase covers the window's width in tree coordinates and the full row height.
        EraseNodeRow(ctx, RectLTRB(window.left(), 0, RightOf(window), nodeHeight));
        // Without columns the single cell is the whole row.
        ctx.CellRect = rowRect;
        ctx.Column = NoColumn;
        ctx.Position = 0;
        if (useColumns) {
          // Cell rectangles come from the column's Left and Width in tree coordinates, the same
          // space as the window.
          ctx.Column = columns->FirstVisibleColumn();
          if (ctx.Column > NoColumn) {
            TLumivexTreeColumn* col = columns->ColumnAt(ctx.Column);
            ctx.CellRect = RectLTRB(col->Left(), 0, col->Left() + col->Width(), nodeHeight);
            ctx.Position = col->Position();
          }
        }
        // Cell loop.
        while (!useColumns || ctx.Column > NoColumn) {
          TColumnIndex nextColumn = InvalidColumn;
          TLumivexTreeColumn* col = useColumns ? columns->ColumnAt(ctx.Column) : nullptr;
          if (useColumns) {
            // firstColumn is the first column painted in any row; the area below the rows starts
            // its columns there.
            if (firstColumn == InvalidColumn) firstColumn = ctx.Column;
            ctx.BidiMode = col->BiDiMode();
            ctx.Alignment = col->Alignment();
          } else {
            ctx.Column = NoColumn;
            ctx.BidiMode = BiDiMode_;
            ctx.Alignment = Alignment_;
          }
          ctx.PaintOptions = options;
          // Column colour is left out without columns, for coParentColor columns, and for selected
          // rows under full-row selection, where the selection colour covers the row.
          if (!useColumns || col->Options().Contains(coParentColor) ||
              (node->States.Contains(vsSelected) && selOpts.Contains(toFullRowSelect) && options.Contains(ipSelection)))
            ctx.PaintOptions.Exclude(ipColumnColor);
          const bool isMainColumn = ctx.Column == mainColumn;
          // Right-to-left mirrors left and right justification; centred text is unchanged.
          if (ctx.BidiMode != bdLeftToRight) {
            if (ctx.Alignment == taLeftJustify) ctx.Alignment = taRightJustify;
            else if (ctx.Alignment == taRightJustify) ctx.Alignment = taLeftJustify;
          }
          // Hidden columns, and any column but the main one under ipMainColumnOnly, paint nothing,
          // but the loop still moves on to the next column.
          const bool skip = (useColumns && !col->Options().Contains(coVisible)) ||
                            (options.Contains(ipMainColumnOnly) && !isMainColumn);
          if (!skip) {
            // Spanning of empty cells to the right.
            nextColumn = useColumns ? columns->NextVisibleColumn(ctx.Column) : InvalidColumn;
            // Spanning works only left to right. The following empty left-to-right cells widen
            // this cell, and nextColumn ends up after them, so they are not painted on their own.
            // With widths 50, 60 and 40 and the last two cells empty, the first cell becomes 150
            // wide.
            if (autoOpts.Contains(toAutoSpanColumns) && useColumns && ctx.BidiMode == bdLeftToRight) {
              while (nextColumn > NoColumn && IsCellEmpty(node, nextColumn) &&
                     columns->ColumnAt(nextColumn)->BiDiMode() == bdLeftToRight) {
                SetRight(ctx.CellRect, RightOf(ctx.CellRect) + columns->ColumnAt(nextColumn)->Width());
                nextColumn = columns->NextVisibleColumn(nextColumn);
              }
            }
            // Cells ending at or left of the window's left edge are not painted.
            if (RightOf(ctx.CellRect) > window.left()) {
              // The measured content width later narrows the selection and focus rectangle when
              // grid extensions are off.
              ctx.NodeWidth = CellContentWidth(node, ctx.Column, &c);
              ctx.ContentRect = ctx.CellRect;
              // The margin is taken from the side where reading starts.
              if (ctx.BidiMode == bdLeftToRight)
                ctx.ContentRect.setLeft(ctx.ContentRect.left() + Margin_);
              else
                SetRight(ctx.ContentRect, RightOf(ctx.ContentRect) - Margin_);
              auto& check = ctx.ImageSlots[imgCheck];
              auto& state = ctx.ImageSlots[imgState];
              auto& normal = ctx.ImageSlots[imgNormal];
              // The slots are reset every cell, so images of an earlier cell never reach this one.
              check.Index = -1;
              state.Index = -1;
              normal.Index = -1;
              if (isMainColumn && showCheckBoxes) {
                check.Index = CheckImageIndex(node);
                if (check.Index >= 0) {
                  const QSize s = CheckImageSize();
                  // PlaceImage takes the image width plus 2 from the content rectangle. Check box,
                  // state image and normal image therefore line up in that order from the start
                  // side.
                  PlaceImage(s.width(), s.height(), ctx.BidiMode, vAlign, check, ctx.ContentRect);
                  check.Ghosted = false;
                  check.Images = CheckGlyphList_;
                }
              }
              if (showStateImages) {
                ResolveImage(node, ctx.Column, ikState, state, StateImages_);
                if (state.Index >= 0) {
                  const QSize s = ImageListSize(state.Images);
                  PlaceImage(s.width(), s.height(), ctx.BidiMode, vAlign, state, ctx.ContentRect);
                }
              }
              if (showImages) {
                // Selected nodes ask for their selected image.
                ResolveImage(node, ctx.Column, node->States.Contains(vsSelected) ? ikSelected : ikNormal, normal, Images_);
                if (normal.Index >= 0) {
                  const QSize s = ImageListSize(normal.Images);
                  PlaceImage(s.width(), s.height(), ctx.BidiMode, vAlign, normal, ctx.ContentRect);
                }
              }
              // The images were placed before the indentation was known, so the main column moves
              // them, and narrows the content, by the indentation. That is one step with
              // toFixedIndent, otherwise one per line image entry: 2 entries of 18 give 36.
              if (isMainColumn) {
                const int offset = (paintOpts.Contains(toFixedIndent) ? 1 : indentSize) * indent;
                if (ctx.BidiMode != bdLeftToRight) {
                  SetRight(ctx.ContentRect, RightOf(ctx.ContentRect) - offset);
                  for (auto* slot : {&normal, &state, &check}) slot->XPos -= offset;
                } else {
                  ctx.ContentRect.setLeft(ctx.ContentRect.left() + offset);
                  for (auto* slot : {&normal, &state, &check}) slot->XPos += offset;
                }
              }
              // With columns the cell is clipped, including any spanned width, so content cannot
              // spill into neighbours.
              if (useColumns) c.setClipRect(ctx.CellRect);

              const QColor gridColor = ToQColor(Colors_->GridLineColor());
              // The horizontal grid line takes the cell's last pixel row. In band mode the main
              // column leaves out its indentation, on the start side. Cell and content then lose
              // that row.
              if (options.Contains(ipGridLines) && paintOpts.Contains(toShowHorzGridLines)) {
                const int y = BottomOf(ctx.CellRect) - 1;
                if (isMainColumn && LineMode_ == lmBands) {
                  if (ctx.BidiMode == bdLeftToRight)
                    DottedHorz(c, ctx.CellRect.left() + indentSize * indent, RightOf(ctx.CellRect) - 1, y, gridColor);
                  else
                    DottedHorz(c, ctx.CellRect.left(), RightOf(ctx.CellRect) - 1 - indentSize * indent, y, gridColor);
                } else {
                  DottedHorz(c, ctx.CellRect.left(), RightOf(ctx.CellRect), y, gridColor);
                }
                SetBottom(ctx.CellRect, BottomOf(ctx.CellRect) - 1);
                SetBottom(ctx.ContentRect, BottomOf(ctx.ContentRect) - 1);
              }
              // The vertical grid line is drawn on the cell's last pixel column. It is skipped for
              // the last column under hoAutoResize, and for a non-fixed cell ending exactly at the
              // window's right edge. An empty right-to-left cell gets no line but still loses the
              // pixel.
              if (useColumns && options.Contains(ipGridLines) && paintOpts.Contains(toShowVertGridLines) &&
                  !(Header_->Options().Contains(hoAutoResize) && ctx.Column == columns->LastVisibleColumn()) &&
                  (RightOf(ctx.CellRect) != RightOf(window) || col->Options().Contains(coFixed))) {
                const bool emptyRtl = ctx.BidiMode != bdLeftToRight && IsCellEmpty(node, ctx.Column);
                if (!emptyRtl)
                  DottedVert(c, ctx.CellRect.top(), BottomOf(ctx.CellRect), RightOf(ctx.CellRect) - 1, gridColor);
                SetRight(ctx.CellRect, RightOf(ctx.CellRect) - 1);
                SetRight(ctx.ContentRect, RightOf(ctx.ContentRect) - 1);
              }

              // Draws the column colour, the selection and the focus rectangle before any lines,
              // images or text, so those appear on top.
              PaintCellSelection(ctx, window.left(), windowWidth);

              if (isMainColumn) {
                if (paintOpts.Contains(toShowTreeLines)) PaintConnectorLines(ctx, vAlign, indentSize, lineImage);
                // A button appears for nodes with children, unless all children are hidden and
                // toAutoHideButtons is set.
                if (paintOpts.Contains(toShowButtons) && node->States.Contains(vsHasChildren) &&
                    !(node->States.Contains(vsAllChildrenHidden) && autoOpts.Contains(toAutoHideButtons)))
                  PaintExpandButton(c, node, ctx.Column, ctx.CellRect, buttonX, buttonY, ctx.BidiMode);
                if (check.Index >= 0) PaintCheckBox(c, check, node->States.Contains(vsSelected));
              }
              // State images never get an overlay; normal images may.
              if (state.Index >= 0) PaintNodeImage(ctx, imgState, false);
              if (normal.Index >= 0) PaintNodeImage(ctx, imgNormal, true);
              PaintCellContent(ctx);
              // The after-cell hook sees the cell rectangle already reduced by any grid lines.
              if (OnAfterCellPaint) OnAfterCellPaint(this, &c, node, ctx.Column, ctx.CellRect);
            }
          }
          if (!useColumns) break;
          // A skipped cell never looked up its successor, so it is done here.
          if (skip) nextColumn = columns->NextVisibleColumn(ctx.Column);
          c.setClipping(false);
          // Painting stops once the cell lies entirely at or beyond the window's right edge.
          if (RightOf(ctx.CellRect) >= RightOf(window) && ctx.CellRect.left() >= RightOf(window)) break;
          if (nextColumn <= NoColumn) break;
          TLumivexTreeColumn* next = columns->ColumnAt(nextColumn);
          ctx.Column = nextColumn;
          ctx.Position = next->Position();
          // The next cell's rectangles are rebuilt from its column, dropping the grid line
          // shrinking of this cell.
          ctx.CellRect = RectLTRB(next->Left(), 0, next->Left() + next->Width(), nodeHeight);
          ctx.ContentRect = ctx.CellRect;
          if (ctx.CellRect.left() >= RightOf(window)) break;
        }
      }
      if (OnAfterItemPaint) OnAfterItemPaint(this, &c, node, rowRect);
      // Above or below marks come from PaintDropMark; an on-node drop is shown by
      // PaintCellSelection's colours instead.
      if (node == DropTargetNode_ && paintOpts.Contains(toShowDropmark) && options.Contains(ipDropMark))
        PaintDropMark(c, node, rowRect);
      // The row painter is ended while PaintRubberBand opens its own painter on the same buffer,
      // and begun again afterwards.
      if (drawRubberBand) {
        c.end();
        PaintRubberBand(buffer, window.left(), selectionRect, QRect(0, 0, windowWidth, nodeHeight));
        c.begin(&buffer);
      }
      c.setClipping(false);
      // Only the row's own lines are copied, since the buffer may be taller from an earlier row.
      targetCanvas.drawImage(QPoint(targetRect.left(), targetRect.top()), buffer, QRect(0, 0, buffer.width(), nodeHeight));
    }
    targetRect.moveTop(targetRect.top() + nodeHeight);
    // Rows stop once the next one would start at or below the painted area's bottom.
    if (targetRect.top() >= maxBottom) break;
    if (drawRubberBand) selectionRect.translate(0, -nodeHeight);
    node = NextShownNode(node);
  }

  // The area below the last row.
  if (targetRect.top() < maxBottom) {
    // The row start x is kept for placing the rubber band, because target now moves to just below
    // the last row.
    const int baseX = target.x();
    target = targetRect.topLeft();
    // The area fills the rest of the window's height below the rows, across the same width.
    const QRect area(0, 0, maxRight - target.x(), maxBottom - target.y());
    canvas.reset();
    resizeBuffer(area.width(), area.height());
    QPainter& c = *canvas;
    bool handled = false;
    // A background handler that sets handled replaces all default filling of the area.
    if (OnPaintBackground) OnPaintBackground(this, &c, area, handled);
    if (!handled) {
      c.resetTransform();
      // Painting here uses target x coordinates, which is where the columns stand once scrolled
      // and shifted.
      c.translate(-target.x(), 0);
      if (useColumns) {
        // The columns stand where the rows put them: right to left, shifted as the rows are (Paint).
        const int shift = UseRightToLeftAlignment() ? RightToLeftShift(true) : 0;
        // With no column painted in any row, the first visible column whose shifted right edge is
        // past 0 is used.
        TColumnIndex col = firstColumn;
        if (col <= NoColumn) {
          for (col = columns->FirstVisibleColumn(); col > NoColumn; col = columns->NextVisibleColumn(col)) {
            auto* cc = columns->ColumnAt(col);
            if (cc->ScrolledLeft() + cc->Width() + shift > 0) break;
          }
        }
        QRect r(0, 0, 0, 0);
        // prev is the left edge still to be filled; each column fills from it to its own right
        // edge.
        int prev = target.x() - 1;
        if (col > NoColumn) {
          // Left of columns that the shift moved right, the rows show the tree's colour.
          const int firstLeft = columns->ColumnAt(col)->ScrolledLeft() + shift;
          // A shift that moves the first column right leaves a gap at the left. The gap is filled
          // with the tree's colour, as the rows show there.
          if (firstLeft > target.x()) {
            r = RectLTRB(target.x(), 0, firstLeft, area.height());
            c.fillRect(r, ToQColor(Color_));
            prev = firstLeft;
          }
        }
        const bool fullGrid = options.Contains(ipGridLines) && paintOpts.Contains(toFullVertGridLines) &&
                              paintOpts.Contains(toShowVertGridLines);
        const QColor gridColor = ToQColor(Colors_->GridLineColor());
        // Columns whose right edge lies left of prev are skipped. The walk stops once prev passes
        // the area's right edge.
        for (; col > NoColumn && prev < area.width() + target.x(); col = columns->NextVisibleColumn(col)) {
          auto* cc = columns->ColumnAt(col);
          const int right = cc->ScrolledLeft() + cc->Width() + shift;
          if (right >= prev) {
            r = RectLTRB(prev, 0, right, area.height());
            prev = right;
            // With full grid lines each column's last pixel column carries the dotted line, except
            // the last column under hoAutoResize.
            if (fullGrid && !(Header_->Options().Contains(hoAutoResize) && col == columns->LastVisibleColumn())) {
              // Between its dots the line shows the tree's colour, as in the rows (the buffer starts out blank).
              c.fillRect(QRect(RightOf(r) - 1, r.top(), 1, r.height()), ToQColor(Color_));
              DottedVert(c, r.top(), BottomOf(r), RightOf(r) - 1, gridColor);
              SetRight(r, RightOf(r) - 1);
            }
            // The column's own colour is used, or the tree's colour for coParentColor columns.
            c.fillRect(r, ToQColor(cc->Options().Contains(coParentColor) ? Color_ : cc->Color()));
          }
        }
        // The space right of the last column gets the tree's colour. With a full grid and no auto
        // resize it starts one pixel further right, so it does not cover the last grid line.
        if (area.width() + target.x() > RightOf(r)) {
          QRect rest = RectLTRB(RightOf(r), 0, area.width() + target.x(), area.height());
          if (fullGrid && !Header_->Options().Contains(hoAutoResize)) rest.translate(1, 0);
          c.fillRect(rest, ToQColor(Color_));
        }
      } else {
        c.resetTransform();
        c.fillRect(area, ToQColor(Color_));
      }
      c.resetTransform();
    }
    // The selection rectangle is moved from tree space into this buffer's space: down by the
    // header, by the scroll offset and by the buffer's own position.
    if (drawRubberBand) {
      QRect sel = NewSelRect_.normalized();
      if (Header_->Options().Contains(hoVisible)) sel.translate(0, Header_->Height());
      sel.translate(baseX - target.x() - window.left(), VertOffset_ - target.y());
      canvas->end();
      PaintRubberBand(buffer, 0, sel, area);
    }
    // The whole buffer is copied, since it was sized exactly to the area.
    targetCanvas.drawImage(target, buffer);
  }
  // The buffer's painter is released before the target canvas is used again.
  canvas.reset();

  // The empty-list message, centred in the painted part.
  if (RootNode_->ChildCount == 0 && !EmptyListMessage_.isEmpty()) {
    // Drawn where the rows were painted (the window rectangle placed at the target point).
    targetCanvas.save();
    // The message is centred in the rows' window placed at the original target. It is not clipped,
    // so a long text may run past that rectangle.
    targetCanvas.setFont(font());
    targetCanvas.setPen(ToQColor(clGrayText));
    targetCanvas.setBrush(Qt::NoBrush);
    targetCanvas.drawText(QRect(origTarget, window.size()), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip,
                          EmptyListMessage_);
    targetCanvas.restore();
  }
  // The after-paint hook runs after rows, the area below and the message.
  if (OnAfterPaint) OnAfterPaint(this, &targetCanvas);
}

// ---- the steps of a row and a cell -----------------------------------------------------------------------

void TBaseLumivexTree::EraseNodeRow(TVTPaintContext& ctx, QRect r) {
  QPainter& c = *ctx.Canvas;
  TColor color = Color_;
  TItemEraseAction action = eaDefault;
  // The rectangle's top is forced to 0 because the buffer holds one row.
  r.moveTop(0);
  if (OnBeforeItemErase) OnBeforeItemErase(this, &c, ctx.Node, r, color, action);
  // Alternating colours apply only if the erase hook kept the tree's colour. They follow the
  // top-level ancestor's row index, so children share their top-level node's band. Index 0 takes
  // OddRowColor, and clNone keeps the tree colour.
  if (color == Color_) {
    PLumivexNode top = ctx.Node;
    while (top->Parent && top->Parent != RootNode_) top = top->Parent;
    const std::int32_t row = TopLevelRowIndex(top);
    if (row >= 0) {
      const TColor alt = row % 2 == 0 ? Colors_->OddRowColor() : Colors_->EvenRowColor();
      if (alt != clNone) color = alt;
    }
  }
  // eaColor only fills. eaDefault fills and may add the full-row selection. eaNone paints nothing,
  // leaving the hook's drawing.
  if (action == eaColor) {
    c.fillRect(r, ToQColor(color));
  } else if (action == eaDefault) {
    c.fillRect(r, ToQColor(color));
    if (ctx.PaintOptions.Contains(ipSelection) && SelectionOptions().Contains(toFullRowSelect) &&
        ctx.Node->States.Contains(vsSelected) && !PaintOptions().Contains(toUseBlendedSelection)) {
      // With horizontal grid lines the selection stops above the row's last pixel, which the grid
      // line takes.
      if (PaintOptions().Contains(toShowHorzGridLines)) SetBottom(r, BottomOf(r) - 1);
      const bool focusedLook = hasFocus() || PaintOptions().Contains(toPopupMode);
      GdiRoundRect(c, r, static_cast<int>(SelectionCurveRadius_),
                   ToQColor(focusedLook ? Colors_->FocusedSelectionColor() : Colors_->UnfocusedSelectionColor()),
                   ToQColor(focusedLook ? Colors_->FocusedSelectionBorderColor()
                                        : Colors_->UnfocusedSelectionBorderColor()));
    }
  }
  // The after-erase hook gets the rectangle as possibly shortened for the grid line.
  if (OnAfterItemErase) OnAfterItemErase(this, &c, ctx.Node, r);
}

void TBaseLumivexTree::ComputeNodeVerticalAlignment(PLumivexNode node, bool showImages, bool showStateImages,
                                                    int& vAlign, int& buttonY) {
  // Alignment uses the node's stored height.
  const int height = node->NodeHeight;
  const int buttonSize = ExpandButtonSize();
  switch (NodeAlignment_) {
    // naFromBottom puts the centre Align pixels above the bottom; naFromTop puts it Align pixels
    // below the top.
    case naFromBottom: vAlign = height - node->Align; break;
    case naFromTop: vAlign = node->Align; break;
    default:
      // Otherwise Align is a percentage of the free height, plus half the image, button or
      // nothing, in that order of choice. Height 20, image 16, Align 50: round(4 * 50 / 100) = 2,
      // plus 8 gives 10.
      if (showImages || showStateImages) {
        const int h = showImages ? ImageListSize(Images_).height() : ImageListSize(StateImages_).height();
        vAlign = MulDivRound(height - h, node->Align, 100) + h / 2;
      } else if (PaintOptions().Contains(toShowButtons)) {
        vAlign = MulDivRound(height - buttonSize, node->Align, 100) + buttonSize / 2;
      } else {
        vAlign = MulDivRound(height, node->Align, 100);
      }
  }
  // The button's top: for vAlign 10 and button 13, 10 - 6 - 1 = 3, putting its centre pixel at 9.
  buttonY = vAlign - buttonSize / 2 - (buttonSize & 1);
}

int TBaseLumivexTree::MulDivRound(int a, int b, int c) {
  // A zero divisor gives -1. Otherwise std::lround rounds halves away from zero.
  if (c == 0) return -1;
  return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

void TBaseLumivexTree::PlaceImage(int width, int height, TBiDiMode bidiMode, int vAlign, TVTImageSlot& slot,
                                  QRect& contentRect) {
  // Left to right, the image sits at the content's left edge, and the content moves right by the
  // width plus a 2-pixel gap. Right to left mirrors this.
  if (bidiMode == bdLeftToRight) {
    slot.XPos = contentRect.left();
    contentRect.setLeft(contentRect.left() + width + 2);
  } else {
    slot.XPos = RightOf(contentRect) - width;
    SetRight(contentRect, RightOf(contentRect) - width - 2);
  }
  // The image is centred on vAlign: height 16, vAlign 10 and top 0 give YPos 2.
  slot.YPos = contentRect.top() + vAlign - height / 2;
}

void TBaseLumivexTree::ResolveImage(PLumivexNode node, TColumnIndex column, TVTImageKind kind, TVTImageSlot& slot,
                                    TCustomImageList* defaultImages) {
  // Without any handler the slot keeps index -1 and nothing is drawn.
  slot.Index = -1;
  slot.Ghosted = false;
  slot.Images = defaultImages;
  // The extended handler wins over the plain one and may switch to its own list. A null list keeps
  // the default.
  if (OnGetImageIndexEx) {
    TCustomImageList* list = nullptr;
    OnGetImageIndexEx(this, node, kind, column, slot.Ghosted, slot.Index, list);
    if (list) slot.Images = list;
  } else if (OnGetImageIndex) {
    OnGetImageIndex(this, node, kind, column, slot.Ghosted, slot.Index);
  }
}

std::int32_t TBaseLumivexTree::BuildLineImage(PLumivexNode node, TLineImage& lineImage) {
  const TVTPaintOptions opts = PaintOptions();
  std::int32_t selected = 0;
  std::int32_t ancestors = 0;
  // Counts ancestors below the root and how many of them are selected; the selected count is
  // returned in every case.
  for (PLumivexNode p = node->Parent; p && p != RootNode_; p = p->Parent) {
    ++ancestors;
    if (p->States.Contains(vsSelected)) ++selected;
  }
  // One entry per ancestor plus one for the root level with toShowRoot. A top-level node without
  // toShowRoot gets no entries and no indentation.
  lineImage.assign((opts.Contains(toShowRoot) ? 1 : 0) + ancestors, ltNone);
  // Without tree lines the entries stay ltNone but still set the indentation.
  if (!opts.Contains(toShowTreeLines) || lineImage.empty()) return selected;
  int index = static_cast<int>(lineImage.size()) - 1;
  if (!opts.Contains(toChildrenAbove)) {
    if (node->Parent != RootNode_) {
      // The last entry is the node's own connector: a tee if a later sibling is shown, else an
      // ell.
      lineImage[index] = HasShownNextSibling(node) ? ltTopDownRight : ltTopRight;
      // Earlier entries pass a vertical line down where that ancestor has a later shown sibling.
      // The loop stops before the top-level ancestor, whose entry 0 is set below.
      for (PLumivexNode p = node->Parent; p->Parent != RootNode_ && --index >= 0; p = p->Parent)
        lineImage[index] = HasShownNextSibling(p) ? ltTopDown : ltNone;
    }
    if (opts.Contains(toShowRoot) && opts.Contains(toShowRootTreeLines)) {
      // A top-level node's root entry: alone, only a line to the right; first, down and right;
      // last, up and right; otherwise a tee.
      if (node->Parent == RootNode_) {
        const bool first = IsFirstShownChild(nullptr, node);
        const bool last = IsLastShownChild(nullptr, node);
        lineImage[0] = first && last ? ltRight : first ? ltBottomRight : last ? ltTopRight : ltTopDownRight;
      } else {
        PLumivexNode top = node;
        while (top->Parent != RootNode_) top = top->Parent;
        lineImage[0] = HasShownNextSibling(top) ? ltTopDown : ltNone;
      }
    }
  } else {
    // With children above, the same rules run mirrored, judged by previous siblings. Top-level
    // nodes end their line when no later sibling is shown, and the walk covers the top-level
    // ancestor too.
    const bool prev = HasShownPreviousSibling(node);
    const bool topLevelLast = node->Parent == RootNode_ && !HasShownNextSibling(node);
    lineImage[index] = !prev ? (topLevelLast ? ltRight : ltBottomRight) : (topLevelLast ? ltTopRight : ltTopDownRight);
    for (PLumivexNode p = node->Parent; p && p != RootNode_ && --index >= 0; p = p->Parent)
      lineImage[index] = HasShownPreviousSibling(p) ? ltTopDown : ltNone;
  }
  return selected;
}

void TBaseLumivexTree::DrawLineSegment(QPainter& c, int x, int y, int h, int vAlign, TVTLineType style, bool reverse,
                                       const QColor& color) {
  const int indent = static_cast<int>(Indent_);
  // half is the centre of an indent step: indent 18 gives 9, indent 17 gives round-half-even(8.5)
  // = 8.
  const int half = RoundHalfEven(indent * 0.5);
  const int targetX = reverse ? 0 : indent;
  // The horizontal arm runs from the centre to the step's right edge, or to its left edge when
  // reversed; DottedHorz accepts either order.
  auto horizontal = [&]() { DottedHorz(c, x + half, x + targetX, y + vAlign, color); };
  switch (style) {
    case ltBottomRight:
      // The arms start and end at the row's vertical alignment, so a connector meets its node's
      // image.
      DottedVert(c, y + vAlign, y + h, x + half, color);
      horizontal();
      break;
    case ltTopDown: DottedVert(c, y, y + h, x + half, color); break;
    case ltTopDownRight:
      DottedVert(c, y, y + h, x + half, color);
      horizontal();
      break;
    case ltRight: horizontal(); break;
    case ltTopRight:
      DottedVert(c, y, y + vAlign, x + half, color);
      horizontal();
      break;
    // Band lines run at the step's left edge, or its right edge when reversed. ltLeftBottom also
    // closes the band along the row's bottom.
    case ltLeft: DottedVert(c, y, y + h, reverse ? x + indent : x, color); break;
    case ltLeftBottom:
      DottedVert(c, y, y + h, reverse ? x + indent : x, color);
      DottedHorz(c, x, x + indent, y + h, color);
      break;
    default: break;
  }
}

void TBaseLumivexTree::PaintConnectorLines(const TVTPaintContext& ctx, int vAlign, int indentSize,
                                           const TLineImage& lineImage) {
  QPainter& c = *ctx.Canvas;
  const int indent = static_cast<int>(Indent_);
  const bool reverse = ctx.BidiMode != bdLeftToRight;
  // Right to left starts at the rightmost indent step and walks left.
  int x = reverse ? RightOf(ctx.CellRect) - indent : ctx.CellRect.left();
  const int step = reverse ? -indent : indent;
  // The level passed to the hook is one higher when the root level is not shown.
  const int levelShift = PaintOptions().Contains(toShowRoot) ? 0 : 1;
  // Never draws more steps than the line image holds.
  const int count = std::min<int>(indentSize, static_cast<int>(lineImage.size()));
  if (LineMode_ == lmNormal) {
    const QColor color = ToQColor(Colors_->TreeLineColor());
    for (int i = 0; i < count; ++i) {
      if (OnBeforeDrawTreeLine) OnBeforeDrawTreeLine(this, ctx.Node, i + levelShift, x);
      // Lines take the full node height, and vAlign - 1 as the arm height.
      DrawLineSegment(c, x, ctx.CellRect.top(), ctx.Node->NodeHeight, vAlign - 1, lineImage[i], reverse, color);
      x += step;
    }
    return;
  }
  // Band lines are drawn only with ipGridLines.
  if (!ctx.PaintOptions.Contains(ipGridLines)) return;
  TLineImage bands(count, ltNone);
  const bool openNode = ctx.Node->States.Contains(vsExpanded) && !ctx.Node->States.Contains(vsAllChildrenHidden);
  // Bands are built right to left. An expanded node with shown children gets left lines in every
  // step. Connector steps close with a bottom line. A pass-through or empty step copies its right
  // neighbour's band when that neighbour is empty or an ell, else it gets a left line. An empty
  // last step stays empty.
  for (int i = count - 1; i >= 0; --i) {
    if (openNode) {
      bands[i] = ltLeft;
      continue;
    }
    switch (lineImage[i]) {
      case ltBottomRight: case ltTopDownRight: case ltRight: case ltTopRight: bands[i] = ltLeftBottom; break;
      case ltNone: case ltTopDown:
        if (i + 1 < count)
          bands[i] = (lineImage[i + 1] == ltNone || lineImage[i + 1] == ltTopRight) ? bands[i + 1] : ltLeft;
        break;
      default: bands[i] = ltNone;
    }
  }
  const QColor color = ToQColor(Colors_->GridLineColor());
  for (int i = 0; i < count; ++i) {
    if (OnBeforeDrawTreeLine) OnBeforeDrawTreeLine(this, ctx.Node, i + levelShift, x);
    // Bands stop one pixel short of the row's bottom, leaving the row's last pixel free.
    DrawLineSegment(c, x, ctx.CellRect.top(), ctx.Node->NodeHeight - 1, vAlign - 1, bands[i], reverse, color);
    x += step;
  }
}

void TBaseLumivexTree::PaintCellSelection(TVTPaintContext& ctx, int windowLeft, int maxWidth) {
  QPainter& c = *ctx.Canvas;
  const TVTSelectionOptions selOpts = SelectionOptions();
  const TVTMiscOptions misc = MiscOptions();
  if (ctx.PaintOptions.Contains(ipColumnColor) && ctx.Column > NoColumn)
    c.fillRect(ctx.CellRect, ToQColor(Header_->Columns()->ColumnAt(ctx.Column)->Color()));
  // The hook may change the content rectangle, which the selection below uses.
  if (OnBeforeCellPaint) OnBeforeCellPaint(this, &c, ctx.Node, ctx.Column, cpmPaint, ctx.CellRect, ctx.ContentRect);

  QRect inner = ctx.ContentRect;
  // Without grid extensions the selection is narrowed to the measured content width, placed by
  // alignment. Content 10 to 110 and width 40, centred, give 40 to 80.
  if (!misc.Contains(toGridExtensions)) {
    switch (ctx.Alignment) {
      case taLeftJustify:
        SetRight(inner, std::min(RightOf(inner), inner.left() + ctx.NodeWidth));
        break;
      case taRightJustify:
        if (inner.width() > ctx.NodeWidth) inner.setLeft(RightOf(inner) - ctx.NodeWidth);
        break;
      case taCenter:
        if (inner.width() > ctx.NodeWidth) {
          const int left = (inner.left() + RightOf(inner) - ctx.NodeWidth) / 2;
          inner = RectLTRB(left, inner.top(), left + ctx.NodeWidth, BottomOf(inner));
        }
        break;
    }
  }
  // Selection and focus show only in the focused column, or in every column with full-row select.
  const bool columnHit = ctx.Column == FocusedColumn_ || selOpts.Contains(toFullRowSelect);
  const bool focusedLook = hasFocus() || PaintOptions().Contains(toPopupMode);
  if (columnHit && ctx.PaintOptions.Contains(ipSelection)) {
    QColor brush, pen;
    bool paint = false;
    // The drop target gets drop colours when dropping on it or when it is selected; any other drop
    // mode leaves it unpainted.
    if (ctx.Node == DropTargetNode_) {
      if (DropMode_ == dmOnNode || ctx.Node->States.Contains(vsSelected)) {
        brush = ToQColor(Colors_->DropTargetColor());
        pen = ToQColor(Colors_->DropTargetBorderColor());
        paint = true;
      }
    } else if (ctx.Node->States.Contains(vsSelected)) {
      brush = ToQColor(focusedLook ? Colors_->FocusedSelectionColor() : Colors_->UnfocusedSelectionColor());
      pen = ToQColor(focusedLook ? Colors_->FocusedSelectionBorderColor() : Colors_->UnfocusedSelectionBorderColor());
      paint = true;
    }
    if (paint) {
      // Grid extensions or full-row select colour the whole cell; otherwise only the narrowed
      // part.
      const QRect r = (misc.Contains(toGridExtensions) || selOpts.Contains(toFullRowSelect)) ? ctx.CellRect : inner;
      if (!IsEmptyLTRB(r)) {
        if (PaintOptions().Contains(toUseBlendedSelection)) {
          // Blended straight into the buffer: buffer X = tree X - windowLeft, clipped to the buffer.
          QRect b = r.translated(-windowLeft, 0);
          b.setLeft(std::max(b.left(), 0));
          SetRight(b, std::min(RightOf(b), maxWidth));
          // The painter is ended so the blend can write raw pixels. Begin resets transform and
          // clip, so both are restored afterwards.
          c.end();
          BlendOpaque(*ctx.Buffer, b, SelectionBlendFactor, QColorToTColor(brush));
          c.begin(ctx.Buffer);
          c.translate(-windowLeft, 0);
          if (Header_->Columns()->Count() > 0) c.setClipRect(ctx.CellRect);
        } else {
          GdiRoundRect(c, r, static_cast<int>(SelectionCurveRadius_), brush, pen);
        }
      }
    }
  }
  // The focus rectangle needs a focused look, the focused node and the focused column.
  if (columnHit && ctx.PaintOptions.Contains(ipFocusRect) && focusedLook && ctx.Node == FocusedNode_ &&
      ctx.Column == FocusedColumn_)
    DrawFocusRect(c, misc.Contains(toGridExtensions) ? ctx.CellRect : inner);
}

TColor TBaseLumivexTree::QColorToTColor(const QColor& color) {
  // Packs red into the low byte, then green and blue; alpha is dropped. (255, 128, 0) gives
  // 0x0080FF.
  return static_cast<TColor>(color.red() | (color.green() << 8) | (color.blue() << 16));
}

std::int32_t TBaseLumivexTree::CheckImageIndex(PLumivexNode node) {
  // The check box is enabled only when the node is not disabled and the widget is enabled; hot
  // follows the hot node.
  return CheckImageIndexFor(node->CheckType, node->CheckState, !node->States.Contains(vsDisabled) && isEnabled(),
                            node == HotNode_);
}

std::int32_t TBaseLumivexTree::CheckImageIndexFor(TCheckType type, TCheckState state, bool enabled, bool hot) {
  // Unknown check states also give -1. Mixed states use base 17 for radio buttons too.
  if (type == ctNone) return -1;
  int base;  // the normal image of the group; +1 hot, +2 pressed, +3 disabled
  int mixedPressedOffset = 0;
  const bool radio = type == ctRadioButton;
  switch (state) {
    case csUncheckedNormal: base = radio ? 1 : 9; break;
    case csUncheckedPressed: base = radio ? 1 : 9; mixedPressedOffset = 2; break;
    case csCheckedNormal: base = radio ? 5 : 13; break;
    case csCheckedPressed: base = radio ? 5 : 13; mixedPressedOffset = 2; break;
    case csMixedNormal: base = 17; break;
    case csMixedPressed: base = 17; mixedPressedOffset = 2; break;
    default: return -1;
  }
  // Disabled wins over pressed, and pressed over hot. An enabled, hot, checked radio gives 6; a
  // pressed unchecked box gives 11; a disabled mixed state gives 20.
  if (!enabled) return base + 3;
  if (mixedPressedOffset) return base + 2;
  return base + (hot ? 1 : 0);
}

void TBaseLumivexTree::PaintCheckBox(QPainter& canvas, const TVTImageSlot& slot, bool selected) {
  // Without system check boxes here, ckSystem draws the light images.
  TCustomImageList* list = CheckGlyphList_ ? CheckGlyphList_ : SharedCheckImageList(ckLight);
  if (!list) return;
  // Check images ask for width 0; ghosted slots draw shadowed.
  list->Draw(canvas, slot.XPos, slot.YPos, slot.Index, 0, FontPPI(), DpiScale_, slot.Ghosted ? gdeShadowed : gdeNormal);
}

void TBaseLumivexTree::PaintNodeImage(TVTPaintContext& ctx, TVTImageInfoIndex slotIndex, bool doOverlay) {
  TVTImageSlot& slot = ctx.ImageSlots[slotIndex];
  TVTImageSlot& overlay = ctx.ImageSlots[imgOverlay];
  const bool focusedLook = hasFocus() || PaintOptions().Contains(toGhostedIfUnfocused);
  // Only the normal image resolves an overlay; otherwise the overlay slot is cleared.
  if (doOverlay)
    ResolveImage(ctx.Node, ctx.Column, ikOverlay, overlay, Images_);
  else
    overlay.Index = -1;
  if (!slot.Images) return;
  TGraphicsDrawEffect effect = gdeNormal;
  // A disabled node or widget beats the shadow effect.
  if (ctx.Node->States.Contains(vsDisabled) || !isEnabled()) {
    effect = gdeDisabled;
  } else if (PaintOptions().Contains(toUseBlendedImages) && focusedLook &&
             (slot.Ghosted || (ctx.Node->States.Contains(vsSelected) && !SelectionOptions().Contains(toFullRowSelect) &&
                               !MiscOptions().Contains(toGridExtensions)))) {
    // The shadow effect needs toUseBlendedImages and a focused or ghost-if-unfocused look. It then
    // applies to ghosted images, or to selected nodes whose selection does not already cover the
    // cell.
    effect = gdeShadowed;
  }
  // The requested width is chosen as in ImageListSize.
  const int requested = slot.Images == Images_ ? ImagesWidth_ : (slot.Images == StateImages_ ? StateImagesWidth_ : 0);
  slot.Images->Draw(*ctx.Canvas, slot.XPos, slot.YPos, slot.Index, requested, FontPPI(), DpiScale_, effect);
  // The overlay is drawn at the same point and width, with the default effect.
  if (overlay.Index >= 0 && overlay.Images)
    overlay.Images->Draw(*ctx.Canvas, slot.XPos, slot.YPos, overlay.Index, requested, FontPPI(), DpiScale_);
}

void TBaseLumivexTree::PaintExpandButton(QPainter& canvas, PLumivexNode node, TColumnIndex column, QRect cellRect,
                                         int buttonX, int buttonY, TBiDiMode bidiMode) {
  if (!Renderer_) return;
  // The hot look needs hot tracking, the hot node and the mouse over its button.
  const bool hot = PaintOptions().Contains(toHotTrack) && node == HotNode_ && HotButtonHit_;
  const int size = ExpandButtonSize();
  // Right to left mirrors the offset from the cell's right edge.
  const int left = bidiMode == bdLeftToRight ? cellRect.left() + buttonX : RightOf(cellRect) - buttonX - size;
  const int top = cellRect.top() + buttonY;
  Renderer_->DrawNodeButton(canvas, QRect(left, top, size, size), node->States.Contains(vsExpanded), hot);
}

void TBaseLumivexTree::PaintDropMark(QPainter& canvas, PLumivexNode node, QRect r) {
  if (!Renderer_ || (DropMode_ != dmAbove && DropMode_ != dmBelow)) return;
  Renderer_->DrawDropMark(canvas, r, ToQColor(Colors_->DropMarkColor()), DropMode_ == dmAbove);
}

void TBaseLumivexTree::PaintRubberBand(QImage& buffer, int windowLeft, QRect selectionRect, QRect targetRect) {
  QPainter c(&buffer);
  if (DrawSelectionMode == smDottedRectangle && !TreeStates().Contains(tsUseThemes)) {
    c.translate(-windowLeft, 0);
    DrawFocusRect(c, selectionRect);
    return;
  }
  QRect r = targetRect.translated(windowLeft, 0);
  const QRect inter = r.intersected(selectionRect.normalized());
  c.end();
  if (!inter.isEmpty())
    BlendOpaque(buffer, inter.translated(-windowLeft, 0), SelectionBlendFactor,
                QColorToTColor(ToQColor(Colors_->SelectionRectangleBlendColor())));
  c.begin(&buffer);
  c.translate(-windowLeft, 0);
  c.setPen(ToQColor(Colors_->SelectionRectangleBorderColor()));
  c.setBrush(Qt::NoBrush);
  if (selectionRect.width() > 1 && selectionRect.height() > 1)
    c.drawRect(QRect(selectionRect.x(), selectionRect.y(), selectionRect.width() - 1, selectionRect.height() - 1));
}

void TBaseLumivexTree::PaintHeaderDropMark(QPainter& canvas, QRect r, TVTDropMarkMode mode) {
  if (!Renderer_ || mode == dmmNone) return;
  // A 24-pixel square is centred vertically, 4 pixels in from the left or right edge: height 30
  // puts it 3 below the top.
  const int y = r.top() + (r.height() - 24) / 2;
  const QRect square = mode == dmmLeft ? QRect(r.left() + 4, y, 24, 24) : QRect(RightOf(r) - 28, y, 24, 24);
  Renderer_->DrawHeaderGlyph(canvas, square, mode == dmmLeft);
}

}  // namespace lumivex
