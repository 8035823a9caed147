/*
 * Shows a tree whose cells display text obtained through OnGetText, built on TBaseLumivexTree.
 * Text is measured with Qt font metrics, and each node's main-column width is cached in internal
 * data reserved at construction; the font, main-column and node-reset paths zero that cache.
 * Painting runs PaintCellContent → PaintCellText or PaintStaticCellText → FireDrawText →
 * DrawTextFlags, which turns DT_ flags into Qt alignment and wrapping. With toRestoreSelection,
 * the first-column texts of selected rows are kept in a case-insensitively sorted list, and a row
 * appended later with a matching text is selected again. TLumivexStringTree adds a filter that
 * hides rows in which no cell contains a given text.
 */
#include "Lumivex/Lumivex.StringTree.h"
#include "Lumivex/Lumivex.FreedRows.h"
#include "Lumivex/Lumivex.Input.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>

namespace lumivex {

namespace {

// Restores a painter's font and pen when the scope ends.
class TFontScope {
public:
  // Copies the font and pen by value, so the destructor puts back the originals even after
  // handlers have changed them.
  explicit TFontScope(QPainter* p) : P_(p), Font_(p->font()), Pen_(p->pen()) {}
  ~TFontScope() {
    P_->setFont(Font_);
    P_->setPen(Pen_);
  }

private:
  // Not owned; the painter must outlive the scope object.
  QPainter* P_;
  QFont Font_;
  QPen Pen_;
};

// DT_LEFT and DT_RIGHT name the rectangle's sides whatever the reading order (DT_RTLREADING); Qt would mirror a
// plain AlignLeft or AlignRight in right-to-left text.
Qt::Alignment HorizontalAlignment(std::uint32_t flags) {
  // Right is tested before center, so DT_RIGHT|DT_CENTER gives right alignment, and with neither
  // flag set the text goes left.
  if (flags & DT_RIGHT) return Qt::AlignRight | Qt::AlignAbsolute;
  if (flags & DT_CENTER) return Qt::AlignHCenter;
  return Qt::AlignLeft | Qt::AlignAbsolute;
}

// Every value other than taRightJustify and taCenter, left justification included, maps to
// DT_LEFT.
std::uint32_t AlignmentFlag(TAlignment alignment) {
  switch (alignment) {
    case taRightJustify: return DT_RIGHT;
    case taCenter: return DT_CENTER;
    default: return DT_LEFT;
  }
}

}  // namespace

// With DT_CALCRECT it only measures: it sets r's width and height and returns the height.
// Otherwise it draws clipped to r and returns the height of the laid-out text. Wrapping needs
// DT_WORDBREAK without DT_SINGLELINE.
int DrawTextFlags(QPainter& canvas, const QString& text, QRect& r, std::uint32_t flags) {
  const QFontMetrics fm(canvas.font());
  const bool singleLine = flags & DT_SINGLELINE;
  const bool wrap = (flags & DT_WORDBREAK) && !singleLine;
  if (flags & DT_CALCRECT) {
    if (wrap) {
      // A width floor of 1 keeps a zero or inverted rectangle a valid wrap box, and INT_MAX / 4
      // serves as an unbounded height.
      const int width = std::max(r.width(), 1);
      const QRect b = fm.boundingRect(QRect(r.left(), r.top(), width, INT_MAX / 4),
                                      int(HorizontalAlignment(flags) | Qt::TextWordWrap), text);
      // The result never exceeds the wrap width: with width 100 and an unbreakable word measuring
      // 140, r becomes 100 wide.
      r.setWidth(std::min(b.width(), width));
      r.setHeight(b.height());
    } else {
      const QRect b = fm.boundingRect(QRect(r.left(), r.top(), INT_MAX / 4, INT_MAX / 4),
                                      singleLine ? int(Qt::TextSingleLine) : 0, text);
      // Empty text measures 0 wide, but in single-line mode it still gets one font line of height,
      // so an empty row keeps its height.
      r.setWidth(text.isEmpty() ? 0 : b.width());
      r.setHeight(text.isEmpty() && singleLine ? fm.height() : b.height());
    }
    return r.height();
  }
  QTextOption option;
  Qt::Alignment align = HorizontalAlignment(flags);
  // Vertical centring applies only to single-line text; wrapped text always starts at the top.
  align |= (singleLine && (flags & DT_VCENTER)) ? Qt::AlignVCenter : Qt::AlignTop;
  option.setAlignment(align);
  option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::NoWrap);
  if (flags & DT_RTLREADING) option.setTextDirection(Qt::RightToLeft);
  canvas.save();
  canvas.setClipRect(r, Qt::IntersectClip);  // the platform's DrawText clips to the rectangle
  // Single-line mode turns newlines into spaces so the text stays on one line.
  canvas.drawText(QRectF(r), singleLine ? QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')) : text, option);
  canvas.restore();
  // Single-line drawing reports exactly one font line; wrapped text is re-measured inside r with
  // the same alignment and wrapping.
  return singleLine ? fm.height() : fm.boundingRect(r, int(align | (wrap ? Qt::TextWordWrap : 0)), text).height();
}

// ---- construction and font -----------------------------------------------------------------------------

TCustomLumivexStringTree::TCustomLumivexStringTree(QWidget* parent) : TBaseLumivexTree(parent) {
  // A control created at run time with an owner starts without a default text.
  if (!parent) DefaultText_ = QStringLiteral("Node");
  // Reserves four bytes of internal data in each node to hold its cached main-column text width.
  TextWidthOffset_ = AllocateInternalData(sizeof(std::int32_t));
}

TCustomLumivexStringTree::~TCustomLumivexStringTree() {
  // Ends the measuring painter in the destructor body, so it is gone before its target image
  // whatever the member order.
  MeasurePainter_.reset();
  RestoreSelectionTexts_.clear();
}

void TCustomLumivexStringTree::AfterConstruction() {
  TBaseLumivexTree::AfterConstruction();
  // The first font measurement happens here, because changeEvent ignores font changes until
  // TreeOptions_ exists.
  FontChanged();
}

std::unique_ptr<TCustomLumivexTreeOptions> TCustomLumivexStringTree::CreateOptions() {
  return std::make_unique<TStringTreeOptions>(this);
}

void TCustomLumivexStringTree::SetDefaultText(const QString& value) {
  if (value == DefaultText_) return;
  DefaultText_ = value;
  if (!Loading()) Invalidate();
}

void TCustomLumivexStringTree::changeEvent(QEvent* event) {
  TBaseLumivexTree::changeEvent(event);
  // Font changes before the second construction step are measured by AfterConstruction.
  if (event->type() == QEvent::FontChange && TreeOptions_) FontChanged();
}

// Refreshes the line height and the ellipsis width for the widget font, then zeroes every cached
// width so widths are measured again.
void TCustomLumivexStringTree::FontChanged() {
  TBaseLumivexTree::FontChanged();
  const QFontMetrics fm(font());
  TextHeight_ = fm.height();
  EllipsisWidth_ = fm.horizontalAdvance(QStringLiteral("..."));
  ResetTextWidths();
}

// A 1x1 image gives a painter for measuring outside paint events. Its font is reset on every call
// because earlier callers, such as OnPaintText handlers, may have changed it.
QPainter* TCustomLumivexStringTree::MeasureCanvas() {
  if (!MeasurePainter_) {
    MeasureImage_ = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    MeasurePainter_ = std::make_unique<QPainter>(&MeasureImage_);
  }
  MeasurePainter_->setFont(font());
  return MeasurePainter_.get();
}

// ---- the text-width cache ------------------------------------------------------------------------------

std::int32_t TCustomLumivexStringTree::CachedTextWidth(PLumivexNode node) const {
  // Null and the root carry no cache and report 0, which CellContentWidth reads as "not measured".
  if (!node || node == RootNode_) return 0;
  std::int32_t width;
  // memcpy reads the bytes without needing the internal-data offset to be aligned for
  // std::int32_t.
  std::memcpy(&width, reinterpret_cast<const char*>(node) + TextWidthOffset_, sizeof width);
  return width;
}

void TCustomLumivexStringTree::SetCachedTextWidth(PLumivexNode node, std::int32_t width) {
  if (!node || node == RootNode_) return;
  std::memcpy(reinterpret_cast<char*>(node) + TextWidthOffset_, &width, sizeof width);
}

void TCustomLumivexStringTree::ResetTextWidths() {
  if (!RootNode_) return;
  // Every node, initialised or not, without initialising it.
  for (PLumivexNode n = FirstNodeUninitialised(); n; n = NextNodeUninitialised(n)) SetCachedTextWidth(n, 0);
}

// Only main-column widths are cached, so changing the main column makes them all stale.
void TCustomLumivexStringTree::MainColumnSwitched() { ResetTextWidths(); }

// Zeroes both the cached width and the measured-height state, so the next query measures both
// again.
QRect TCustomLumivexStringTree::InvalidateNode(PLumivexNode node) {
  if (node && node != RootNode_) {
    SetCachedTextWidth(node, 0);
    node->States.Exclude(vsHeightMeasured);
  }
  return TBaseLumivexTree::InvalidateNode(node);
}

void TCustomLumivexStringTree::ResetNode(PLumivexNode node) {
  SetCachedTextWidth(node, 0);
  TBaseLumivexTree::ResetNode(node);
}

void TCustomLumivexStringTree::ReinitialiseNode(PLumivexNode node, bool recursive) {
  SetCachedTextWidth(node, 0);
  TBaseLumivexTree::ReinitialiseNode(node, recursive);
}

// ---- texts -------------------------------------------------------------------------------------------

QString TCustomLumivexStringTree::CellText(PLumivexNode node, TColumnIndex column) {
  // The node is initialised before its text is requested; the root and null are passed on
  // uninitialised.
  if (node && node != RootNode_ && !node->States.Contains(vsInitialized)) InitialiseNode(node);
  // The handler starts from DefaultText_, which is shown if there is no handler or it assigns
  // nothing; static text starts empty instead.
  QString text = DefaultText_;
  if (OnGetText) OnGetText(this, node, column, ttNormal, text);
  return text;
}

QString TCustomLumivexStringTree::StaticCellText(PLumivexNode node, TColumnIndex column) {
  if (node && node != RootNode_ && !node->States.Contains(vsInitialized)) InitialiseNode(node);
  QString text;
  if (OnGetText) OnGetText(this, node, column, ttStatic, text);
  return text;
}

void TCustomLumivexStringTree::RequestCellText(PLumivexNode node, TColumnIndex column, TVSTTextType textType,
                                               QString& text) {
  if (OnGetText) OnGetText(this, node, column, textType, text);
}

// ---- restoring the selection by text -------------------------------------------------------------------------

bool TCustomLumivexStringTree::FindRestoreText(const QString& text, qsizetype& index) const {
  // The list stays sorted under this same case-insensitive order, so binary search works and texts
  // differing only in case count as one.
  auto less = [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; };
  auto it = std::lower_bound(RestoreSelectionTexts_.begin(), RestoreSelectionTexts_.end(), text, less);
  // When the text is not found, index is the insertion point that keeps the list sorted.
  index = it - RestoreSelectionTexts_.begin();
  return it != RestoreSelectionTexts_.end() && QString::compare(*it, text, Qt::CaseInsensitive) == 0;
}

void TCustomLumivexStringTree::AddNodeToSelection(PLumivexNode node) {
  // The watch is created before the base call so it can tell whether handlers freed the row during
  // that call.
  const TFreedRowWatch watch(*this);
  TBaseLumivexTree::AddNodeToSelection(node);
  if (watch.Freed(node)) return;  // an add handler freed the row
  if (SelectionOptions().Contains(toRestoreSelection) && GetSelected(node) && OnGetText &&
      !TreeStates().Contains(tsPreviouslySelectedLocked)) {
    // The first row of a new selection drops the texts left from the earlier selection.
    if (SelectionCount_ == 1) RestoreSelectionTexts_.clear();
    QString text;
    // Column 0's normal text is the key; equal texts are stored only once.
    RequestCellText(node, 0, ttNormal, text);
    qsizetype index;
    if (!FindRestoreText(text, index)) RestoreSelectionTexts_.insert(index, text);
  }
  PickNextSelectionCandidate(node);
}

void TCustomLumivexStringTree::RemoveFromSelection(PLumivexNode node) {
  // The selection state is read before the base call changes it; the text is requested only when
  // it will be needed.
  const bool wasSelected = GetSelected(node);
  const bool restore = wasSelected && SelectionOptions().Contains(toRestoreSelection) && OnGetText;
  // Asked while the row surely exists: a remove handler may free it.
  QString text;
  if (restore) RequestCellText(node, 0, ttNormal, text);
  const TFreedRowWatch watch(*this);
  TBaseLumivexTree::RemoveFromSelection(node);
  if (!wasSelected || !SelectionOptions().Contains(toRestoreSelection)) return;
  // A row that a handler freed left the selection all the same; one it selected again stays listed.
  if (!watch.Freed(node) && GetSelected(node)) return;
  // With nothing selected the list is emptied entirely; otherwise only this row's text is removed.
  if (SelectionCount_ == 0) {
    RestoreSelectionTexts_.clear();
  } else if (restore) {
    qsizetype index;
    if (FindRestoreText(text, index)) RestoreSelectionTexts_.removeAt(index);
  }
}

PLumivexNode TCustomLumivexStringTree::AppendChildNode(PLumivexNode parent, void* userData) {
  PLumivexNode child = TBaseLumivexTree::AppendChildNode(parent, userData);
  // Appended rows are checked only when there are texts to restore, a text handler exists and the
  // option is on.
  if (!child || !OnGetText || RestoreSelectionTexts_.isEmpty() || !SelectionOptions().Contains(toRestoreSelection))
    return child;
  QString text;
  RequestCellText(child, 0, ttNormal, text);
  qsizetype index;
  if (!FindRestoreText(text, index)) return child;
  // The lock stops AddNodeToSelection from recording the text again, and it is released on both
  // the normal and the exception path.
  ChangeStates({tsPreviouslySelectedLocked}, {});
  try {
    SetSelected(child, true);
  } catch (...) {
    ChangeStates({}, {tsPreviouslySelectedLocked});
    throw;
  }
  ChangeStates({}, {tsPreviouslySelectedLocked});
  // Scrolls to the first selected node, which need not be the appended child.
  if (PLumivexNode first = FirstSelectedNode()) ScrollIntoView(first, true, false);
  return child;
}

TRowsThere TCustomLumivexStringTree::FireNodeDblClick(const THitInfo& hitInfo) {
  // A double-click on the checkbox or outside the item returns an empty result without calling the
  // base.
  if (!hitInfo.HitPositions.Contains(hiOnItem) || hitInfo.HitPositions.Contains(hiOnItemCheckbox)) return {};
  return TBaseLumivexTree::FireNodeDblClick(hitInfo);
}

bool TCustomLumivexStringTree::IsCellEmpty(PLumivexNode node, TColumnIndex column) {
  // Any cell with text is non-empty; for an empty text the base decides.
  if (!CellText(node, column).isEmpty()) return false;
  return TBaseLumivexTree::IsCellEmpty(node, column);
}

void TCustomLumivexStringTree::FireNewText(PLumivexNode node, TColumnIndex column, const QString& text) {
  if (OnNewText) OnNewText(this, node, column, text);
  // The horizontal scroll bar is updated at once, unless updates are held (UpdateCount_ > 0).
  if (UpdateCount_ == 0) UpdateHorzScrollBar(true);
}

void TCustomLumivexStringTree::FirePaintText(PLumivexNode node, QPainter* canvas, TColumnIndex column,
                                             TVSTTextType textType) {
  if (!OnPaintText) return;
  // The flag is only ever set here; callers clear it first when they need to detect a change.
  const QFont before = canvas->font();
  OnPaintText(this, canvas, node, column, textType);
  // Qt fonts have no change handler: a changed font is detected by comparing.
  if (canvas->font() != before) FontChangedDuringPaint_ = true;
}

QString TCustomLumivexStringTree::FireShortenString(QPainter* canvas, PLumivexNode node, TColumnIndex column,
                                                    const QString& s, std::int32_t width, std::int32_t ellipsis) {
  QString result;
  bool done = false;
  if (OnShortenString) OnShortenString(this, canvas, node, column, s, width, result, done);
  // The handler's result starts empty; unless it sets done, the default ellipsis shortening
  // replaces it.
  if (!done) result = ShortenWithEllipsis(QFontMetrics(canvas->font()), s, width, ellipsis);
  return result;
}

void TCustomLumivexStringTree::FireDrawText(TVTPaintContext& ctx, const QString& text, QRect r, std::uint32_t flags) {
  bool defaultDraw = true;
  // r is a copy, so nothing the handler does to it reaches the caller's rectangle.
  if (OnDrawText) OnDrawText(this, ctx.Canvas, ctx.Node, ctx.Column, text, r, defaultDraw);
  if (defaultDraw) DrawTextFlags(*ctx.Canvas, text, r, flags);
}

QSize TCustomLumivexStringTree::MeasureCellText(QPainter* canvas, PLumivexNode node, TColumnIndex column,
                                                const QString& text) {
  const QFontMetrics fm(canvas->font());
  int width = fm.horizontalAdvance(text);
  int height = fm.height();
  // Multi-line text is wrapped with its single-line advance as the limit, so the width stays the
  // same or shrinks.
  if (node && node->States.Contains(vsMultiline)) {
    std::uint32_t flags = DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK | DT_EDITCONTROL | DT_END_ELLIPSIS |
                          AlignmentFlag(Alignment_);
    if (BiDiMode_ != bdLeftToRight) flags |= DT_RTLREADING;
    QRect r(0, 0, width, INT_MAX / 4);
    DrawTextFlags(*canvas, text, r, flags);
    width = r.width();
  }
  // The measure handlers get the last word on both width and height.
  if (OnMeasureTextWidth) OnMeasureTextWidth(this, canvas, node, column, text, width);
  if (OnMeasureTextHeight) OnMeasureTextHeight(this, canvas, node, column, text, height);
  return {width, height};
}

std::int32_t TCustomLumivexStringTree::TextWidthWithMargins(QPainter* canvas, PLumivexNode node, TColumnIndex column,
                                                            const QString& text) {
  // Margins count even for empty text, which measures 2 * TextMargin_.
  std::int32_t result = 2 * TextMargin_;
  if (!text.isEmpty()) {
    TFontScope keep(canvas);
    // The widget font is restored first, then OnPaintText may change it, so the measurement uses
    // the font painting would use; TFontScope puts the old one back.
    canvas->setFont(font());
    FirePaintText(node, canvas, column, ttNormal);
    result += MeasureCellText(canvas, node, column, text).width();
  }
  return result;
}

std::int32_t TCustomLumivexStringTree::StaticTextWidth(QPainter* canvas, PLumivexNode node, TColumnIndex column,
                                                       const QString& text) {
  const auto* options = dynamic_cast<TCustomStringTreeOptions*>(TreeOptions());
  // These are the same conditions under which PaintCellContent skips static text, so width and
  // painting agree.
  if (text.isEmpty() || Alignment_ == taCenter || (node && node->States.Contains(vsMultiline)) || !options ||
      !options->StringOptions().Contains(toShowStaticText))
    return 0;
  TFontScope keep(canvas);
  FirePaintText(node, canvas, column, ttStatic);
  // Adds one margin, the gap between the normal and the static text.
  return MeasureCellText(canvas, node, column, text).width() + TextMargin_;
}

std::int32_t TCustomLumivexStringTree::CellContentWidth(PLumivexNode node, TColumnIndex column, QPainter* canvas) {
  // A multi-line cell in a valid column claims the whole column width.
  if (node && node->States.Contains(vsMultiline) && column >= 0 && Header_->Columns()->IsValidColumn(column))
    return Header_->Columns()->ColumnAt(column)->Width();
  if (!canvas) canvas = MeasureCanvas();
  if (column == Header_->MainColumn()) {
    if (!node || node == RootNode_) return 0;
    std::int32_t width = CachedTextWidth(node);
    // 0 means "not cached", so a width that really measures 0 is measured again on each call.
    if (width == 0) {
      width = TextWidthWithMargins(canvas, node, column, CellText(node, column));
      SetCachedTextWidth(node, width);
    }
    return width;
  }
  return TextWidthWithMargins(canvas, node, column, CellText(node, column));
}

std::int32_t TCustomLumivexStringTree::CellExtraWidth(PLumivexNode node, TColumnIndex column, QPainter* canvas) {
  if (!canvas) canvas = MeasureCanvas();
  return StaticTextWidth(canvas, node, column, StaticCellText(node, column));
}

// ---- painting ----------------------------------------------------------------------------------------

void TCustomLumivexStringTree::PaintCellContent(TVTPaintContext& ctx) {
  // Handlers and PrepareTextFont change the painter's font and pen; both are restored when
  // painting the cell ends.
  TFontScope keep(ctx.Canvas);
  const QString text = CellText(ctx.Node, ctx.Column);
  if (!text.isEmpty()) PaintCellText(ctx, text);
  const auto* options = dynamic_cast<TCustomStringTreeOptions*>(TreeOptions());
  if (Alignment_ != taCenter && !ctx.Node->States.Contains(vsMultiline) && options &&
      options->StringOptions().Contains(toShowStaticText)) {
    QString staticText;
    RequestCellText(ctx.Node, ctx.Column, ttStatic, staticText);
    if (!staticText.isEmpty()) PaintStaticCellText(ctx, staticText);
  }
}

QFont TCustomLumivexStringTree::ControlFontWithColor(QColor& color) const {
  color = ToQColor(Colors_->NodeFontColor());
  return font();
}

// The pen colour is the enabled or disabled colour, then the hot colour for a hot-tracked node,
// then the selection colour for selected cells in the focused column or with full-row select. A
// drop target gets the selection colour in dmOnNode or when it is selected. An invalid colour
// falls back to clWindowText.
void TCustomLumivexStringTree::PrepareTextFont(TVTPaintContext& ctx) {
  QPainter& c = *ctx.Canvas;
  QFont f = font();
  QColor color = isEnabled() ? ToQColor(Colors_->NodeFontColor()) : ToQColor(Colors_->DisabledColor());
  if (PaintOptions().Contains(toHotTrack) && ctx.Node == HotNode_) {
    f.setUnderline(true);
    color = ToQColor(Colors_->HotColor());
  }
  if (ctx.PaintOptions.Contains(ipSelection) &&
      (ctx.Column == FocusedColumn_ || SelectionOptions().Contains(toFullRowSelect))) {
    const bool selected = ctx.Node->States.Contains(vsSelected);
    if (ctx.Node == DropTargetNode_) {
      if (DropMode_ == dmOnNode || selected) color = ToQColor(Colors_->SelectionTextColor());
    } else if (selected && (hasFocus() || PaintOptions().Contains(toPopupMode))) {
      color = ToQColor(Colors_->SelectionTextColor());
    }
  }
  if (!color.isValid()) color = ToQColor(clWindowText);
  c.setFont(f);
  c.setPen(color);
}

void TCustomLumivexStringTree::PaintCellText(TVTPaintContext& ctx, QString text) {
  QPainter& c = *ctx.Canvas;
  PrepareTextFont(ctx);
  QRect r = ctx.ContentRect.adjusted(TextMargin_, 0, -TextMargin_, 0);
  // The disabled colour is applied after FirePaintText so it overrides any pen the handler set.
  const bool disabled = ctx.Node->States.Contains(vsDisabled) || !isEnabled();
  const bool rtl = ctx.BidiMode != bdLeftToRight;
  std::uint32_t flags;
  if (ctx.Node->States.Contains(vsMultiline)) {
    FirePaintText(ctx.Node, &c, ctx.Column, ttNormal);
    // An empty string makes WrappedTextHeight request the cell text itself.
    const int h = WrappedTextHeight(&c, ctx.Node, ctx.Column, QString());
    if (disabled) c.setPen(ToQColor(Colors_->DisabledColor()));
    flags = AlignmentFlag(ctx.Alignment) | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL | DT_END_ELLIPSIS;
    if (rtl) flags |= DT_RTLREADING;
    // Centres the wrapped block: height 50 with h 20 gives d = -15, moving top down and bottom up
    // by 15; an odd gap of 31 gives d = -15 and a height of 21.
    if (r.height() > h) {
      const int d = (h - r.height()) / 2;  // truncates toward zero
      r.adjust(0, -d, 0, d);
    }
  } else {
    // The cached ellipsis width belongs to the widget font, so after a handler changes the font it
    // is replaced by 0, and NodeWidth is recomputed with the new font.
    FontChangedDuringPaint_ = false;
    std::int32_t ellipsis = EllipsisWidth_;
    FirePaintText(ctx.Node, &c, ctx.Column, ttNormal);
    if (FontChangedDuringPaint_) {
      ellipsis = 0;
      ctx.NodeWidth = 2 * TextMargin_ + QFontMetrics(c.font()).horizontalAdvance(text);
    }
    if (disabled) c.setPen(ToQColor(Colors_->DisabledColor()));
    flags = DT_NOPREFIX | DT_VCENTER | DT_SINGLELINE;
    if (rtl) flags |= DT_RTLREADING;
    // Shortens only in a real column whose text is wider than the space: NodeWidth 120 with
    // TextMargin_ 4 leaves 112, more than a width of 100. Shortened text keeps only right
    // justification; centred text draws from the left.
    if (ctx.Column >= 0 && ctx.NodeWidth - 2 * TextMargin_ > r.width()) {
      text = FireShortenString(&c, ctx.Node, ctx.Column, text, r.width(), ellipsis);
      if (ctx.Alignment == taRightJustify) flags |= DT_RIGHT;
    } else {
      flags |= AlignmentFlag(ctx.Alignment);
    }
  }
  FireDrawText(ctx, text, r, flags);
}

void TCustomLumivexStringTree::PaintStaticCellText(TVTPaintContext& ctx, const QString& text) {
  QPainter& c = *ctx.Canvas;
  c.setFont(font());
  QColor color = ToQColor(Colors_->NodeFontColor());
  if (SelectionOptions().Contains(toFullRowSelect)) {
    const bool selected = ctx.Node->States.Contains(vsSelected);
    if (ctx.Node == DropTargetNode_) {
      if (DropMode_ == dmOnNode || selected) color = ToQColor(Colors_->SelectionTextColor());
    } else if (selected && (hasFocus() || PaintOptions().Contains(toPopupMode))) {
      color = ToQColor(Colors_->SelectionTextColor());
    }
  }
  if (!color.isValid()) color = ToQColor(clWindowText);
  c.setPen(color);
  FirePaintText(ctx.Node, &c, ctx.Column, ttStatic);
  if (ctx.Node->States.Contains(vsDisabled) || !isEnabled()) c.setPen(ToQColor(Colors_->DisabledColor()));
  QRect r = ctx.ContentRect;
  // Static text is placed just beyond the normal text: a right-justified cell moves the right edge
  // in, any other cell moves the left edge out.
  if (ctx.Alignment == taRightJustify)
    SetRight(r, RightOf(r) - TextMargin_ - ctx.NodeWidth);
  else
    r.setLeft(r.left() + TextMargin_ + ctx.NodeWidth);
  DrawTextFlags(c, text, r, DT_NOPREFIX | DT_VCENTER | DT_SINGLELINE);
}

std::int32_t TCustomLumivexStringTree::WrappedTextHeight(QPainter* canvas, PLumivexNode node, TColumnIndex column,
                                                         QString s) {
  // An empty s means "use the cell text".
  if (s.isEmpty()) s = CellText(node, column);
  TLumivexTreeColumns* columns = Header_->Columns();
  const bool hasColumn = column >= 0 && columns->IsValidColumn(column);
  const TBiDiMode bidi = hasColumn ? columns->ColumnAt(column)->BiDiMode() : BiDiMode_;
  QRect r;
  if (!hasColumn) {
    // Outside the columns the wrap width is the client width.
    r = QRect(0, 0, ClientWidth(), 0);
  } else {
    r = RectLTRB(TextMargin_ + Margin_, 0, columns->ColumnAt(column)->Width() - TextMargin_, 0);
    if (column == Header_->MainColumn()) {
      TLineImage lines;
      // The comma operator fills the line image and uses its size as the indent level count;
      // toFixedIndent always uses one level.
      const int levels = PaintOptions().Contains(toFixedIndent) ? 1 : (BuildLineImage(node, lines), int(lines.size()));
      r.setLeft(r.left() + static_cast<int>(Indent_) * levels);
    }
    // Only for left-to-right text, the rectangle spans each following visible column that is empty
    // and left-to-right, stopping at the first one that is not.
    if (AutoOptions().Contains(toAutoSpanColumns) && bidi == bdLeftToRight) {
      for (TColumnIndex next = columns->NextVisibleColumn(column);
           next > NoColumn && IsCellEmpty(node, next) && columns->ColumnAt(next)->BiDiMode() == bdLeftToRight;
           next = columns->NextVisibleColumn(next))
        SetRight(r, RightOf(r) + columns->ColumnAt(next)->Width());
    }
  }
  std::uint32_t flags = DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK;
  if (bidi != bdLeftToRight) flags |= DT_RTLREADING | DT_RIGHT;
  DrawTextFlags(*canvas, s, r, flags);
  // Adds one pixel for the horizontal grid line.
  return r.height() + (PaintOptions().Contains(toShowHorzGridLines) ? 1 : 0);
}

void TCustomLumivexStringTree::QueryTextInfo(PLumivexNode node, TColumnIndex column, QFont& font, QRect& r,
                                             QString& text) {
  // font is in and out: OnPaintText sees the caller's font, which is replaced only if the handler
  // changed it.
  text.clear();
  QPainter* canvas = MeasureCanvas();
  canvas->setFont(font);
  FontChangedDuringPaint_ = false;
  FirePaintText(node, canvas, column, ttNormal);
  int h;
  if (FontChangedDuringPaint_) {
    font = canvas->font();
    h = QFontMetrics(font).height();
  } else {
    h = TextHeight_;
  }
  text = CellText(node, column);
  r = NodeDisplayRect(node, column, true, !node->States.Contains(vsMultiline), false);
  if (PaintOptions().Contains(toShowHorzGridLines)) SetBottom(r, BottomOf(r) - 1);
  // Centres one line in the display rectangle: top 0, bottom 20 and h 14 give d = -3, so the
  // rectangle becomes 3 to 17.
  const int d = (r.top() + h - BottomOf(r)) / 2;
  r.adjust(0, -d, 0, d);
}

// ---- the text filter -----------------------------------------------------------------------------------

void TLumivexStringTree::ApplyTextFilter(const QString& filterText) {
  // Updates resume in the guard's destructor even if filtering throws; any exception from resuming
  // is swallowed, since a destructor that throws while another exception is unwinding ends the
  // program.
  SuspendUpdates();
  struct Resume {
    TLumivexStringTree* Tree;
    ~Resume() {
      try {
        Tree->ResumeUpdates();
      } catch (...) {
      }
    }
  } resume{this};
  // Upper-casing both the needle and each text makes the match case-insensitive.
  const QString needle = filterText.toUpper();
  // The last column index, floored at 0: a count of 3 checks columns 0 to 2, and a tree with no
  // columns still checks column 0.
  const int columnCount = std::max(Header_->Columns()->Count() - 1, 0);
  for (PLumivexNode node = FirstNode(); node; node = NextNodeInOrder(node)) {
    if (!node->States.Contains(vsInitialized)) InitialiseNode(node);
    // An empty filter shows every filtered node again.
    if (filterText.isEmpty()) {
      if (node->States.Contains(vsFiltered)) SetNodeFiltered(node, false);
      continue;
    }
    bool match = false;
    for (TColumnIndex col = 0; col <= columnCount && !match; ++col) {
      // Each request starts empty, so a handler that assigns nothing never matches another cell's text.
      QString text;
      RequestCellText(node, col, ttNormal, text);
      match = text.toUpper().contains(needle);
    }
    if (match) {
      // A match unhides the node and all its ancestors, so the match stays reachable even if a
      // parent was hidden earlier in the walk.
      for (PLumivexNode n = node; n && n != RootNode_; n = n->Parent)
        if (n->States.Contains(vsFiltered)) SetNodeFiltered(n, false);
    } else if (!node->States.Contains(vsFiltered)) {
      SetNodeFiltered(node, true);
    }
  }
}

}  // namespace lumivex
