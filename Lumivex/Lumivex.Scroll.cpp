// Geometry of the client area: scroll offsets and ranges, the scroll bars, node display rectangles, scrolling
// nodes and columns into view, automatic scrolling and invalidation.
#include <algorithm>
#include <climits>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.FreedRows.h"
#include "Lumivex/Lumivex.ImageList.h"
#include "Lumivex/Lumivex.Platform.h"

namespace lumivex {

namespace {
std::int32_t ClampToInt(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}
}  // namespace

void TBaseLumivexTree::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Scroll bars shown or hidden here resize the viewport, which arrives here again.
  if (InResize_) return;
  InResize_ = true;
  const TLumivexTreeStates states = TreeStates();
  const bool sizing = WindowCreated() && !states.Contains(tsSizing) && !states.Contains(tsWindowCreating) &&
                      ClientHeight() > 0;
  // While sizing, offset changes leave the scroll bars alone: they are set once at the end.
  if (sizing) ChangeStates({tsSizing}, {});
  try {
    UpdateHeaderRect();
    if (sizing) Header_->DistributeSpring();
    UpdateScrollBars(true);
  } catch (...) {
    if (sizing) ChangeStates({}, {tsSizing});
    InResize_ = false;
    throw;
  }
  if (sizing) ChangeStates({}, {tsSizing});
  InResize_ = false;
  if (OnResize) OnResize(this);
}

// ---- display rectangles -----------------------------------------------------------------------------------

QRect TBaseLumivexTree::NodeDisplayRect(PLumivexNode node, TColumnIndex column, bool textOnly, bool unclipped,
                                        bool applyContentMargin) {
  if (!node || node == RootNode_) return QRect();
  const TColumnIndex mainColumn = Header_->MainColumn();
  const bool mainColumnHit = column == NoColumn || column == mainColumn;
  if (!node->States.Contains(vsInitialized)) InitialiseNode(node);
  if (!FullyVisible(node)) return QRect();
  const TVTPaintOptions opts = PaintOptions();
  std::int32_t indentSum = 0;
  if (!opts.Contains(toFixedIndent)) {
    for (PLumivexNode run = node; run != RootNode_; run = run->Parent) {
      if (!run->States.Contains(vsVisible) || !run->Parent->States.Contains(vsExpanded)) return QRect();
      if (run->Parent != RootNode_ && mainColumnHit) indentSum += static_cast<std::int32_t>(Indent_);
    }
  }
  const std::int32_t top = static_cast<std::int32_t>(NodeTopOffset(node));
  const std::int32_t height = static_cast<std::int32_t>(EffectiveNodeHeight(node));
  QRect r = RectLTRB(0, top, std::max<std::int32_t>(ClientWidth(), static_cast<std::int32_t>(HorzRange_)), top + height);
  TLumivexTreeColumns* columns = Header_->Columns();
  const bool realColumn = column > NoColumn && columns->IsValidColumn(column);
  if (!realColumn) {
    r.translate(-EffectiveHorzOffset(), VertOffset_);
  } else {
    std::int32_t left, right;
    columns->ColumnBounds(column, left, right);
    r = RectLTRB(left, r.top(), right - 1, BottomOf(r));
    r.translate(0, VertOffset_);
  }
  if (textOnly) {
    std::int32_t offset = indentSum + Margin_;
    TBiDiMode bidi = BiDiMode_;
    TAlignment alignment = Alignment_;
    if (realColumn) {
      bidi = columns->ColumnAt(column)->BiDiMode();
      alignment = columns->ColumnAt(column)->Alignment();
    }
    if (mainColumnHit) {
      if (opts.Contains(toShowRoot)) offset += static_cast<std::int32_t>(Indent_);
      if (MiscOptions().Contains(toCheckSupport) && HasCheckImages() && node->CheckType != ctNone)
        offset += CheckImageSize().width() + 2;
    }
    if (StateImages_) {
      TVTImageSlot slot;
      ResolveImage(node, column, ikState, slot, StateImages_);
      if (slot.Index >= 0) offset += ImageListSize(slot.Images).width() + 2;
    }
    if (Images_) {
      TVTImageSlot slot;
      ResolveImage(node, column, GetSelected(node) ? ikSelected : ikNormal, slot, Images_);
      if (slot.Index >= 0) offset += ImageListSize(slot.Images).width() + 2;
    }
    if (bidi != bdLeftToRight) {
      SetRight(r, RightOf(r) - offset);
      if (alignment == taLeftJustify) alignment = taRightJustify;
      else if (alignment == taRightJustify) alignment = taLeftJustify;
    } else {
      r.setLeft(r.left() + offset);
    }
    const std::int32_t tw = CellContentWidth(node, column, nullptr);
    const std::int32_t h = r.height();
    if (applyContentMargin && OnBeforeCellPaint) {
      QRect content = r;
      OnBeforeCellPaint(this, nullptr, node, column, cpmGetContentMargin, r, content);
      r = content;
    }
    if (unclipped) {
      if (r.width() < tw - 1) alignment = bidi == bdLeftToRight ? taLeftJustify : taRightJustify;
      const std::int32_t d = std::min(h, QFontMetrics(font()).height()) - r.height();
      if (d > 0) r.adjust(0, -(d + 1) / 2, 0, (d + 1) / 2);
      switch (alignment) {
        case taLeftJustify: SetRight(r, r.left() + tw - 1); break;
        case taRightJustify: r.setLeft(RightOf(r) - tw); break;
        case taCenter: {
          const std::int32_t left = (r.left() + RightOf(r) - tw) / 2;
          r = RectLTRB(left, r.top(), left + tw, BottomOf(r));
          break;
        }
      }
    } else if (r.width() > tw) {
      switch (alignment) {
        case taLeftJustify: SetRight(r, r.left() + tw); break;
        case taRightJustify: r.setLeft(RightOf(r) - tw); break;
        case taCenter: {
          const std::int32_t left = (r.left() + RightOf(r) - tw) / 2;
          r = RectLTRB(left, r.top(), left + tw, BottomOf(r));
          break;
        }
      }
    }
  }
  if (Header_->Options().Contains(hoVisible)) r.translate(0, Header_->Height());
  return r;
}

// ---- offsets ----------------------------------------------------------------------------------------------

bool TBaseLumivexTree::ApplyScrollOffsets(QPoint value, TScrollOffsetOptions options, const QRect* clipRect) {
  const std::int64_t clientW = ClientWidth(), clientH = ClientHeight();
  std::int64_t x = value.x();
  if (x < clientW - static_cast<std::int64_t>(HorzRange_)) x = clientW - static_cast<std::int64_t>(HorzRange_);
  x = std::min<std::int64_t>(x, 0);
  std::int32_t deltaX = ClampToInt(x - HorzOffset_);
  if (UseRightToLeftAlignment()) deltaX = -deltaX;
  std::int64_t y = value.y();
  if (y < clientH - static_cast<std::int64_t>(VertRange_)) y = clientH - static_cast<std::int64_t>(VertRange_);
  y = std::min<std::int64_t>(y, 0);
  const std::int32_t deltaY = ClampToInt(y - VertOffset_);
  if (deltaX == 0 && deltaY == 0) return false;
  HorzOffset_ = ClampToInt(x);
  VertOffset_ = ClampToInt(y);
  // A hint belongs to what was under the cursor before the area moved.
  if (TreeStates().Contains(tsHint)) CancelHint();

  if (UpdateCount_ == 0 && WindowCreated()) {
    const TLumivexTreeStates states = TreeStates();
    // The viewport holds the rows only (the header sits above it), so no header shift is needed here.
    if ((options.Contains(soScrollClientArea)) && !states.Contains(tsToggling)) {
      const std::int32_t fixedWidth = Header_->Columns()->FixedColumnsWidth();
      const QRect client = viewport()->rect();
      if (deltaX != 0 && fixedWidth > 0) {
        QRect r = client;
        r.setLeft(fixedWidth);
        viewport()->scroll(deltaX, 0, r);
        if (deltaY != 0) viewport()->scroll(0, deltaY, client);
      } else {
        const QRect r = clipRect ? clipRect->translated(0, -HeaderHeightShown()) : client;
        viewport()->scroll(deltaX, deltaY, r);
      }
    }
    if (options.Contains(soUpdateScrollBars)) {
      const TScrollStyle bars = ScrollBarOptions_->ScrollBars();
      const bool horzBar = bars == ssHorizontal || bars == ssBoth;
      if (deltaX != 0) {
        if (options.Contains(soRepaintHeader) && Header_->Options().Contains(hoVisible)) RepaintHeaderArea();
        if (!states.Contains(tsSizing) && horzBar) UpdateHorzScrollBar(options.Contains(soRepaintScrollBars));
      }
      if (deltaY != 0 && !states.Contains(tsSizing) && !states.Contains(tsThumbTracking)) {
        UpdateVertScrollBar(options.Contains(soRepaintScrollBars));
        if (Header_->Columns()->Count() == 0 && !IsDrawSelecting() && horzBar)
          UpdateHorzScrollBar(options.Contains(soRepaintScrollBars));
      }
    }
  }
  // The rows moved under a resting mouse: what is under it now is hot. (A wheel scroll tracks on its own.)
  if (WindowCreated() && isVisible() && !TreeStates().Contains(tsWheelScrolling)) {
    const QPoint p = ViewportToClient(viewport()->mapFromGlobal(QCursor::pos()));
    if (p.x() >= 0 && p.y() >= 0 && p.x() < ClientWidth() && p.y() < ClientHeight() + HeaderHeightShown())
      TrackHotNode(p.x(), p.y());
  }
  FireScroll(deltaX, deltaY);
  return true;
}

void TBaseLumivexTree::SetHorzOffset(std::int32_t value) {
  ApplyScrollOffsets(QPoint(value, VertOffset_), AllScrollOffsetOptions(), nullptr);
}

void TBaseLumivexTree::SetVertOffset(std::int32_t value) {
  ApplyScrollOffsets(QPoint(HorzOffset_, value), AllScrollOffsetOptions(), nullptr);
}

bool TBaseLumivexTree::IsDrawSelecting() const {
  const TLumivexTreeStates s = TreeStates();
  return s.Contains(tsDrawSelPending) || s.Contains(tsDrawSelecting);
}

std::int32_t TBaseLumivexTree::HeaderHeightShown() const {
  return Header_ && Header_->Options().Contains(hoVisible) ? Header_->Height() : 0;
}

void TBaseLumivexTree::scrollContentsBy(int, int) {
  // The scroll bars' own moves (arrows, trough, thumb, keys, wheel over a bar) arrive in ScrollBarAction first,
  // which leaves the bar where the offset already is; what is left here are values set on a bar from outside
  // (its context menu's "Scroll here", a program). They are applied like any other offset, the bars included.
  if (SettingScrollBars_ || Destroying_) return;
  const std::int32_t v = verticalScrollBar()->value();
  QScrollBar* hbar = horizontalScrollBar();
  const std::int64_t fromLeft = HorzBarValue(hbar->value(), hbar->maximum());
  ApplyScrollOffsets(QPoint(HorzOffsetFromLeft(fromLeft), -v), AllScrollOffsetOptions(), nullptr);
}

bool TBaseLumivexTree::HorzBarMirrored() const {
  const QScrollBar* bar = horizontalScrollBar();
  return bar->isRightToLeft() != bar->invertedAppearance();
}

std::int64_t TBaseLumivexTree::HorzBarValue(std::int64_t value, std::int64_t maximum) const {
  return HorzBarMirrored() ? maximum - value : value;
}

std::int32_t TBaseLumivexTree::HorzOffsetFromLeft(std::int64_t fromLeft) const {
  return UseRightToLeftAlignment() ? ClampToInt(static_cast<std::int64_t>(ClientWidth()) + fromLeft - HorzRange_)
                                   : ClampToInt(-fromLeft);
}

void TBaseLumivexTree::ConnectScrollBars() {
  for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) {
    const Qt::Orientation orientation = bar->orientation();
    connect(bar, &QAbstractSlider::actionTriggered, this,
            [this, orientation](int action) { ScrollBarAction(orientation, action); });
    connect(bar, &QAbstractSlider::sliderPressed, this, [this] {
      if (Destroying_) return;
      // A press of the pointer is in the application's buttons before it is delivered; one that a program sent
      // or posted never is.
      ThumbPressedByPointer_ = QGuiApplication::mouseButtons() != Qt::NoButton;
      ChangeStates({tsThumbTracking}, {});
    });
    connect(bar, &QAbstractSlider::sliderReleased, this, [this, orientation] { EndThumbTracking(orientation); });
    bar->installEventFilter(this);
  }
}

void TBaseLumivexTree::ScrollBarAction(Qt::Orientation orientation, int action) {
  if (SettingScrollBars_ || Destroying_) return;
  const bool vertical = orientation == Qt::Vertical;
  QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
  // Qt reports a dragged thumb as a plain move while the slider is down; the wheel over a bar moves it too,
  // but without the slider down.
  const bool thumb = action == QAbstractSlider::SliderMove && bar->isSliderDown();
  if (thumb && !TreeStates().Contains(tsThumbTracking)) ChangeStates({tsThumbTracking}, {});
  // Line and page moves step from the offset the rows are at, not from the bar (whose range may lag behind rows
  // measured since); every move goes through the offset setters, which clamp it and, except for the vertical
  // offset while the thumb is held, bring the scroll bars up to date.
  if (vertical) {
    const std::int64_t line = ScrollBarOptions_->VerticalIncrement, page = ClientHeight();
    std::int64_t offset = VertOffset_;
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd: offset -= line; break;
      case QAbstractSlider::SliderSingleStepSub: offset += line; break;
      case QAbstractSlider::SliderPageStepAdd: offset -= page; break;
      case QAbstractSlider::SliderPageStepSub: offset += page; break;
      case QAbstractSlider::SliderToMinimum: offset = 0; break;
      case QAbstractSlider::SliderToMaximum: offset = -static_cast<std::int64_t>(VertRange_); break;
      case QAbstractSlider::SliderMove: offset = -static_cast<std::int64_t>(bar->sliderPosition()); break;
      default: return;
    }
    SetVertOffset(ClampToInt(offset));
  } else {
    // Steps are taken in the bar's own terms: a mirrored bar (right to left) counts from the content's right end,
    // so that its thumb and the view move the same way (UpdateHorzScrollBar).
    const std::int64_t line = ScrollBarOptions_->HorizontalIncrement;
    const std::int64_t page = static_cast<std::int64_t>(ClientWidth()) - Header_->Columns()->FixedColumnsWidth();
    const std::int64_t span = std::max<std::int64_t>(static_cast<std::int64_t>(HorzRange_) - ClientWidth(), 0);
    std::int64_t value = HorzBarValue(EffectiveHorzOffset(), span);
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd: value += line; break;
      case QAbstractSlider::SliderSingleStepSub: value -= line; break;
      case QAbstractSlider::SliderPageStepAdd: value += page; break;
      case QAbstractSlider::SliderPageStepSub: value -= page; break;
      case QAbstractSlider::SliderToMinimum: value = 0; break;
      case QAbstractSlider::SliderToMaximum: value = span; break;
      case QAbstractSlider::SliderMove: value = bar->sliderPosition(); break;
      default: return;
    }
    // The thumb is where the bar's own range puts it, which may lag behind rows measured since.
    const std::int64_t fromLeft =
        action == QAbstractSlider::SliderMove ? HorzBarValue(value, bar->maximum()) : HorzBarValue(value, span);
    SetHorzOffset(HorzOffsetFromLeft(fromLeft));
  }
  // The slider takes its own position as its value once this returns. A held thumb stays under the mouse;
  // any other move leaves the slider where the rows are, also when an end stopped the move.
  if (thumb) return;
  const int at = vertical ? ClampToInt(-static_cast<std::int64_t>(VertOffset_))
                          : ClampToInt(HorzBarValue(EffectiveHorzOffset(), bar->maximum()));
  if (bar->sliderPosition() != at) {
    SettingScrollBars_ = true;
    bar->setSliderPosition(at);
    SettingScrollBars_ = false;
  }
}

void TBaseLumivexTree::EndLostThumbDrag(QScrollBar* hiding, const QEvent* event) {
  if (Destroying_) return;
  QScrollBar* bars[] = {verticalScrollBar(), horizontalScrollBar()};
  // Whether the button that holds the thumb is up. The application's buttons follow the pointer alone. A drag of a
  // program's own events is told only by those events: a mouse event of its that holds no button says that its
  // release went elsewhere; the real pointer and every other event say nothing about it.
  bool buttonsUp = false;
  if (ThumbPressedByPointer_) {
    buttonsUp = QGuiApplication::mouseButtons() == Qt::NoButton;
  } else if (event && !event->spontaneous()) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove:
        buttonsUp = static_cast<const QMouseEvent*>(event)->buttons() == Qt::NoButton;
        break;
      default: break;
    }
  }
  for (QScrollBar* bar : bars) {
    // A bar hidden with its thumb held forgets the press but stays down, so its release never comes. Letting
    // it up reports the release (sliderReleased), which ends the drag like any other.
    if (bar->isSliderDown() && (bar == hiding || !bar->isVisible() || buttonsUp)) bar->setSliderDown(false);
  }
  if (TreeStates().Contains(tsThumbTracking) && !bars[0]->isSliderDown() && !bars[1]->isSliderDown())
    EndThumbTracking(Qt::Vertical);
}

void TBaseLumivexTree::WatchThumbPress(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::Hide:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::KeyPress:
    case QEvent::FocusOut:
      if (verticalScrollBar()->isSliderDown() || horizontalScrollBar()->isSliderDown() ||
          TreeStates().Contains(tsThumbTracking))
        EndLostThumbDrag(e->type() == QEvent::Hide ? qobject_cast<QScrollBar*>(watched) : nullptr, e);
      break;
    default: break;
  }
}

bool TBaseLumivexTree::eventFilter(QObject* watched, QEvent* e) {
  // The scroll bars report here (ConnectScrollBars), the viewport and the tree itself in their event handlers:
  // whatever reaches them after a thumb's press was lost ends its drag first.
  if (qobject_cast<QScrollBar*>(watched)) WatchThumbPress(watched, e);
  return QAbstractScrollArea::eventFilter(watched, e);
}

void TBaseLumivexTree::EndThumbTracking(Qt::Orientation orientation) {
  if (Destroying_) return;
  ChangeStates({}, {tsThumbTracking});
  // The end of a vertical drag catches up with what the drag left alone: the vertical range, and without
  // columns the width of the rows now in view.
  if (orientation == Qt::Vertical) {
    UpdateScrollBars(true);
    Invalidate();
  } else {
    UpdateHorzScrollBar(false);
  }
}

// ---- ranges and scroll bars ------------------------------------------------------------------------------

void TBaseLumivexTree::UpdateHorzRange() {
  if (!Header_ || !WindowCreated()) return;
  if (Header_->Columns()->Count() > 0)
    HorzRange_ = static_cast<std::uint32_t>(std::max(0, Header_->Columns()->TotalWidth()));
  else
    HorzRange_ = MaxRowExtent();
}

std::uint32_t TBaseLumivexTree::MaxRowExtent() {
  std::uint32_t top32 = 0;
  PLumivexNode node = NodeAtOffset(static_cast<std::uint32_t>(std::max(-VertOffset_, 0)), top32);
  if (!node) return static_cast<std::uint32_t>(std::max(Margin_, 0));
  const TVTPaintOptions opts = PaintOptions();
  const std::int32_t indent = static_cast<std::int32_t>(Indent_);
  std::int64_t offset = static_cast<std::int64_t>(NodeLevel(node)) * indent + (opts.Contains(toShowRoot) ? indent : 0);
  if (StateImages_) offset += ImageListSize(StateImages_).width() + 2;
  if (Images_) offset += ImageListSize(Images_).width() + 2;
  const std::int32_t checkExtra =
      MiscOptions().Contains(toCheckSupport) && HasCheckImages() ? CheckImageSize().width() + 2 : 0;
  std::int64_t maxWidth = 0;
  // The node's top in client coordinates; the walk ends below the client area.
  std::int64_t y = static_cast<std::int64_t>(top32) + VertOffset_;
  const std::int64_t clientH = ClientHeight();
  while (node) {
    if (!node->States.Contains(vsInitialized)) InitialiseNode(node);
    const std::int32_t extra = node->CheckType != ctNone ? checkExtra : 0;
    offset += extra;
    maxWidth = std::max<std::int64_t>(maxWidth, offset + CellContentWidth(node, NoColumn, nullptr) +
                                                     CellExtraWidth(node, NoColumn, nullptr));
    y += EffectiveNodeHeight(node);
    if (y > clientH) break;
    offset -= extra;
    PLumivexNode next = NextShownNode(node);
    if (next) offset += (static_cast<std::int64_t>(NodeLevel(next)) - NodeLevel(node)) * indent;
    node = next;
  }
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(maxWidth + Margin_, 0, INT32_MAX));
}

void TBaseLumivexTree::UpdateVertRange() {
  if (!RootNode_) return;
  // The root's total is not raised to DefaultNodeHeight here: after a change of that height an empty tree
  // would get a scroll range, and the root's total would no longer be the sum of its rows.
  VertRange_ = RootNode_->TotalHeight - RootNode_->NodeHeight + BottomSpace_;
}

void TBaseLumivexTree::UpdateRanges() {
  UpdateVertRange();
  UpdateHorzRange();
}

void TBaseLumivexTree::ShowTreeScrollBar(std::int32_t bar, bool show) {
  const Qt::ScrollBarPolicy policy = show ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  if (bar == 0) {
    if (horizontalScrollBarPolicy() != policy) setHorizontalScrollBarPolicy(policy);
  } else if (verticalScrollBarPolicy() != policy) {
    setVerticalScrollBarPolicy(policy);
  }
  if (OnShowScrollBar) OnShowScrollBar(this, bar, show);
}

void TBaseLumivexTree::WriteScrollBar(QScrollBar* bar, std::int64_t maximum, std::int32_t page, std::int64_t position) {
  // Windows takes the whole range and the page; Qt's maximum is the largest position.
  SettingScrollBars_ = true;
  const int top = static_cast<int>(std::clamp<std::int64_t>(maximum - page, 0, INT32_MAX));
  bar->setRange(0, top);
  bar->setPageStep(std::max(page, 0));
  bar->setValue(static_cast<int>(std::clamp<std::int64_t>(position, 0, top)));
  SettingScrollBars_ = false;
}

void TBaseLumivexTree::UpdateHorzScrollBar(bool doRepaint) {
  if (!WindowCreated()) return;
  UpdateHorzRange();
  if (TreeStates().Contains(tsUpdating)) return;
  const TScrollStyle bars = ScrollBarOptions_->ScrollBars();
  if (bars == ssHorizontal || bars == ssBoth) {
    QScrollBar* bar = horizontalScrollBar();
    if (ClientWidth() < static_cast<std::int64_t>(HorzRange_) || ScrollBarOptions_->AlwaysVisible()) {
      ShowTreeScrollBar(0, true);
      bar->setSingleStep(ScrollBarOptions_->HorizontalIncrement);
      // Qt draws a right-to-left bar mirrored, its value 0 at the right: there the value counts from the
      // content's right end, so that the thumb shows where the view is.
      const std::int32_t page = std::max(ClientWidth(), 0);
      const std::int64_t span = std::max<std::int64_t>(static_cast<std::int64_t>(HorzRange_) - page, 0);
      WriteScrollBar(bar, HorzRange_, page, HorzBarValue(EffectiveHorzOffset(), span));
    } else {
      WriteScrollBar(bar, 0, 0, 0);
      ShowTreeScrollBar(0, false);
    }
    SetHorzOffset(HorzOffsetFromLeft(HorzBarValue(bar->value(), bar->maximum())));
  } else {
    ShowTreeScrollBar(0, false);
    SetHorzOffset(HorzOffset_);
  }
}

void TBaseLumivexTree::UpdateVertScrollBar(bool doRepaint) {
  // The vertical range needs no window; keep it exact also before the control is shown.
  UpdateVertRange();
  if (!WindowCreated()) return;
  if (TreeStates().Contains(tsUpdating)) return;
  ScrollBarVertRange_ = VertRange_;
  const TScrollStyle bars = ScrollBarOptions_->ScrollBars();
  if (bars == ssVertical || bars == ssBoth) {
    QScrollBar* bar = verticalScrollBar();
    if (ClientHeight() < static_cast<std::int64_t>(VertRange_) || ScrollBarOptions_->AlwaysVisible()) {
      ShowTreeScrollBar(1, true);
      bar->setSingleStep(ScrollBarOptions_->VerticalIncrement);
      WriteScrollBar(bar, VertRange_, std::max(ClientHeight(), 0), -static_cast<std::int64_t>(VertOffset_));
    } else {
      WriteScrollBar(bar, 0, 0, 0);
      ShowTreeScrollBar(1, false);
    }
    SetVertOffset(-bar->value());
  } else {
    ShowTreeScrollBar(1, false);
    SetVertOffset(VertOffset_);
  }
}

void TBaseLumivexTree::UpdateScrollBars(bool doRepaint) {
  if (!WindowCreated()) {
    UpdateVertRange();
    return;
  }
  UpdateVertScrollBar(doRepaint);
  UpdateHorzScrollBar(doRepaint);
}

// ---- into view ----------------------------------------------------------------------------------------------

// The expansion handlers may remove the node or its ancestors: the caller holds a watch and asks afterwards.
void TBaseLumivexTree::ExpandAncestors(PLumivexNode node) {
  for (PLumivexNode p = node->Parent; p && p != RootNode_; p = p->Parent) {
    if (!p->States.Contains(vsExpanded)) ToggleExpansion(p);
    if (TFreedRowWatch::Gone(node) || TFreedRowWatch::Gone(p)) return;
  }
}

bool TBaseLumivexTree::ScrollIntoView(PLumivexNode node, bool center, bool horizontally) {
  if (!WindowCreated() || !node || node == RootNode_) return false;
  const TFreedRowWatch watch(*this);
  ExpandAncestors(node);
  if (watch.Gone(node)) return false;
  TLumivexTreeColumns* columns = Header_->Columns();
  const TColumnIndex column = columns->Count() > 0 && columns->IsValidColumn(FocusedColumn_) ? FocusedColumn_ : NoColumn;
  QRect r = NodeDisplayRect(node, column, !MiscOptions().Contains(toGridExtensions), false, false);
  r.translate(0, -HeaderHeightShown());
  const std::int32_t clientH = ClientHeight();
  bool scrolled = false;
  if (r.top() < 0) {
    SetVertOffset(center ? VertOffset_ - r.top() + clientH / 2 : VertOffset_ - r.top());
    scrolled = true;
  } else if (BottomOf(r) > clientH || center) {
    const TScrollStyle bars = ScrollBarOptions_->ScrollBars();
    const bool hbar = (bars == ssHorizontal || bars == ssBoth) &&
                      (ScrollBarOptions_->AlwaysVisible() || ClientWidth() < static_cast<std::int64_t>(HorzRange_));
    SetVertOffset(center ? VertOffset_ - BottomOf(r) + clientH / 2 : VertOffset_ - BottomOf(r) + clientH);
    if (columns->Count() == 0 && !hbar && ClientWidth() < static_cast<std::int64_t>(HorzRange_))
      SetVertOffset(VertOffset_ - style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    scrolled = true;
  }
  bool columnScrolled = false;
  if (horizontally) columnScrolled = ScrollColumnIntoView(FocusedColumn_, center);
  return scrolled || columnScrolled;
}

bool TBaseLumivexTree::ScrollColumnIntoView(TColumnIndex column, bool center) {
  TLumivexTreeColumns* columns = Header_->Columns();
  if (columns->Count() == 0 || !columns->IsValidColumn(column)) return false;
  TLumivexTreeColumn* col = columns->ColumnAt(column);
  const std::int32_t l = col->ScrolledLeft();
  const std::int32_t rt = l + col->Width();
  const std::int32_t eff = EffectiveHorzOffset();
  const std::int32_t clientW = ClientWidth();
  const std::int32_t fixedWidth = columns->FixedColumnsWidth();
  std::int32_t newOffset = eff;
  if (center) {
    newOffset = eff + l - fixedWidth / 2 - clientW / 2 + (rt - l) / 2;
  } else {
    if (col->Options().Contains(coFixed)) return true;
    if (clientW < rt)
      newOffset = rt - clientW + eff;
    else if (fixedWidth > l)
      newOffset = eff - (fixedWidth - l);
  }
  if (newOffset != eff)
    SetHorzOffset(UseRightToLeftAlignment() ? ClampToInt(-static_cast<std::int64_t>(HorzRange_) + clientW + newOffset)
                                            : -newOffset);
  return true;
}

void TBaseLumivexTree::ScrollNodeToTop(PLumivexNode node) {
  if (!node || node == RootNode_) return;
  const TFreedRowWatch watch(*this);
  ExpandAncestors(node);
  if (watch.Gone(node)) return;
  QRect r = NodeDisplayRect(node, Header_->MainColumn(), true, false, false);
  r.translate(0, -HeaderHeightShown());
  SetVertOffset(VertOffset_ - r.top());
}

void TBaseLumivexTree::ScrollNodeToBottom(PLumivexNode node) {
  if (!node || node == RootNode_) return;
  const TFreedRowWatch watch(*this);
  ExpandAncestors(node);
  if (watch.Gone(node)) return;
  const QRect r = NodeDisplayRect(node, Header_->MainColumn(), true, false, false);
  ApplyScrollOffsets(QPoint(HorzOffset_, ClampToInt(static_cast<std::int64_t>(ClientHeight()) + VertOffset_ - r.top() -
                                                    EffectiveNodeHeight(node))),
                     TScrollOffsetOptions{soRepaintScrollBars, soUpdateScrollBars}, nullptr);
}

// ---- automatic scrolling --------------------------------------------------------------------------------------

void TBaseLumivexTree::TimerScroll() { TimerScrollAt(QCursor::pos()); }

void TBaseLumivexTree::TimerScrollAt(QPoint cursor) {
  const QRect cr(viewport()->mapToGlobal(QPoint(0, 0)), viewport()->size());
  const bool inRect = cr.contains(cursor);
  const QPoint pc = viewport()->mapFromGlobal(cursor);
  if (!inRect && !IsDrawSelecting()) return;
  const std::int32_t vi = std::min<std::int32_t>(ClientHeight(), ScrollBarOptions_->VerticalIncrement);
  const std::int32_t hi = ScrollBarOptions_->HorizontalIncrement;
  std::int32_t deltaX = 0, deltaY = 0;
  const std::int32_t crRight = cr.left() + cr.width(), crBottom = cr.top() + cr.height();
  std::uint32_t edges = AutoScrollEdges;
  if (edges & 2) {  // up
    deltaY = inRect ? vi : vi * std::abs(cr.top() - cursor.y());
    if (VertOffset_ == 0) edges &= ~2u;
  }
  if (edges & 8) {  // down
    deltaY = inRect ? -vi : -vi * std::abs(cursor.y() - crBottom);
    if (static_cast<std::int64_t>(ClientHeight()) - VertOffset_ == VertRange_) edges &= ~8u;
  }
  if (edges & 1) {  // left
    deltaX = inRect ? hi : hi * std::abs(cr.left() - cursor.x());
    if (EffectiveHorzOffset() == 0) edges &= ~1u;
  }
  if (edges & 4) {  // right
    deltaX = inRect ? -hi : -hi * std::abs(cursor.x() - crRight);
    if (static_cast<std::int64_t>(ClientWidth()) + EffectiveHorzOffset() == HorzRange_) edges &= ~4u;
  }
  AutoScrollEdges = edges;
  if (UseRightToLeftAlignment()) deltaX = -deltaX;
  const TScrollOffsetOptions all = AllScrollOffsetOptions();
  if (IsDrawSelecting()) {
    // The band's far corner stays under the cursor while the rows move: it grows over the rows scrolled in,
    // and so does the selection.
    const QRect a = QRect(QPoint(0, HeaderHeightShown()), viewport()->size()).translated(deltaX, deltaY);
    ApplyScrollOffsets(QPoint(HorzOffset_ + deltaX, VertOffset_ + deltaY), all, &a);
    const QPoint client = ViewportToClient(pc);
    if (UpdateSelectionRect(client.x(), client.y()) && UpdateDrawSelection(client.x(), client.y())) Invalidate();
    else viewport()->update();
  } else if (deltaX != 0 || deltaY != 0) {
    ApplyScrollOffsets(QPoint(HorzOffset_ + deltaX, VertOffset_ + deltaY), all, nullptr);
  }
  if (AutoScrollEdges == 0) {
    KillTreeTimer(this, ScrollTimer);
    ChangeStates({}, {tsScrolling, tsScrollPending});
  }
}

std::int32_t TBaseLumivexTree::RightToLeftShift(bool excludeScrollBar) const {
  const TScrollStyle bars = ScrollBarOptions_->ScrollBars();
  const bool vbar = ClientHeight() < static_cast<std::int64_t>(VertRange_) && (bars == ssVertical || bars == ssBoth);
  std::int64_t s = vbar ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
  const std::int64_t w = HeaderRect().width();
  if (w >= s + static_cast<std::int64_t>(HorzRange_)) s = w - HorzRange_;
  if (excludeScrollBar && vbar) s -= style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return ClampToInt(s);
}

// ---- invalidation -------------------------------------------------------------------------------------------

QRect TBaseLumivexTree::InvalidateNode(PLumivexNode node) {
  if (!node || node == RootNode_ || UpdateCount_ > 0 || !WindowCreated()) return QRect();
  QRect r = NodeDisplayRect(node, NoColumn, false, false, false);
  if (r.isEmpty()) return QRect();
  viewport()->update(r.translated(0, -HeaderHeightShown()));
  return r;
}

void TBaseLumivexTree::InvalidateColumn(TColumnIndex column) {
  if (UpdateCount_ > 0 || !WindowCreated() || !Header_->Columns()->IsValidColumn(column)) return;
  std::int32_t left, right;
  Header_->Columns()->ColumnBounds(column, left, right);
  viewport()->update(QRect(left, 0, right - left, viewport()->height()));
}

void TBaseLumivexTree::InvalidateBelowNode(PLumivexNode node) {
  if (UpdateCount_ > 0 || !WindowCreated()) return;
  if (!node || node == RootNode_) {
    Invalidate();
    return;
  }
  if (!node->States.Contains(vsInitialized) || !FullyVisible(node)) return;
  QRect r = NodeDisplayRect(node, NoColumn, false, false, false).translated(0, -HeaderHeightShown());
  if (r.top() < ClientHeight()) {
    if (PaintOptions().Contains(toChildrenAbove) && node->States.Contains(vsExpanded))
      r.setTop(r.top() - static_cast<int>(EffectiveNodeHeight(node) + node->TotalHeight));
    SetBottom(r, viewport()->height());
    viewport()->update(r);
  }
}

void TBaseLumivexTree::InvalidateToBottom(PLumivexNode node) { InvalidateBelowNode(node); }

void TBaseLumivexTree::RepaintNode(PLumivexNode node) {
  if (!node || node == RootNode_ || !WindowCreated()) return;
  const QRect r = NodeDisplayRect(node, NoColumn, false, false, false).translated(0, -HeaderHeightShown());
  if (!r.isEmpty()) viewport()->repaint(r);
}

void TBaseLumivexTree::Invalidate() {
  if (!WindowCreated()) return;
  viewport()->update();
  RepaintHeaderArea();
}

}  // namespace lumivex
