// Scroll ranges from the running totals, the client area and the basic forms of invalidation and offsets.
// The scrolling and painting code refines the scroll bar handling, offsets and partial invalidation.
#include <QScrollBar>

#include <algorithm>

#include "Lumivex/Lumivex.Core.h"

namespace lumivex {

std::int32_t TBaseLumivexTree::ClientWidth() const { return std::max(0, contentsRect().width()); }

std::int32_t TBaseLumivexTree::ClientHeight() const {
  int h = contentsRect().height();
  if (Header_ && Header_->Options().Contains(hoVisible)) h -= Header_->Height();
  return std::max(0, h);
}

QRect TBaseLumivexTree::HeaderRect() const { return HeaderRect_; }

void TBaseLumivexTree::UpdateHeaderRect() {
  QRect r = contentsRect();
  int h = Header_ && Header_->Options().Contains(hoVisible) ? Header_->Height() : 0;
  HeaderRect_ = QRect(r.left(), r.top(), r.width(), h);
  setViewportMargins(0, h, 0, 0);
}

std::int32_t TBaseLumivexTree::EffectiveHorzOffset() const {
  if (UseRightToLeftAlignment())
    return static_cast<std::int32_t>(static_cast<std::int64_t>(HorzRange_) + HorzOffset_ - ClientWidth());
  return -HorzOffset_;
}

void TBaseLumivexTree::UpdateHorzRange() {
  if (!Header_) return;
  HorzRange_ = static_cast<std::uint32_t>(std::max(0, Header_->Columns()->VisibleColumnsRight()));
}

void TBaseLumivexTree::UpdateVertRange() {
  if (!RootNode_) return;
  // The root's own row is not shown.
  VertRange_ = RootNode_->TotalHeight - RootNode_->NodeHeight + BottomSpace_;
}

void TBaseLumivexTree::UpdateRanges() {
  UpdateHorzRange();
  UpdateVertRange();
}

void TBaseLumivexTree::UpdateVertScrollBar(bool doRepaint) {
  UpdateVertRange();
  std::int64_t maxOffset = std::max<std::int64_t>(0, static_cast<std::int64_t>(VertRange_) - ClientHeight());
  if (-VertOffset_ > maxOffset) VertOffset_ = static_cast<std::int32_t>(-maxOffset);
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, static_cast<int>(std::min<std::int64_t>(maxOffset, INT32_MAX)));
  bar->setPageStep(std::max(1, ClientHeight()));
  bar->setValue(-VertOffset_);
  if (doRepaint) viewport()->update();
}

void TBaseLumivexTree::UpdateHorzScrollBar(bool doRepaint) {
  UpdateHorzRange();
  std::int64_t maxOffset = std::max<std::int64_t>(0, static_cast<std::int64_t>(HorzRange_) - ClientWidth());
  if (-HorzOffset_ > maxOffset) HorzOffset_ = static_cast<std::int32_t>(-maxOffset);
  QScrollBar* bar = horizontalScrollBar();
  bar->setRange(0, static_cast<int>(std::min<std::int64_t>(maxOffset, INT32_MAX)));
  bar->setPageStep(std::max(1, ClientWidth()));
  bar->setValue(-HorzOffset_);
  if (doRepaint) viewport()->update();
}

void TBaseLumivexTree::UpdateScrollBars(bool doRepaint) {
  if (UpdateCount_ > 0) return;
  UpdateVertScrollBar(doRepaint);
  UpdateHorzScrollBar(doRepaint);
}

void TBaseLumivexTree::SetVertOffset(std::int32_t value) {
  std::int64_t maxOffset = std::max<std::int64_t>(0, static_cast<std::int64_t>(VertRange_) - ClientHeight());
  std::int32_t v = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -maxOffset, 0));
  if (v == VertOffset_) return;
  std::int32_t delta = v - VertOffset_;
  VertOffset_ = v;
  verticalScrollBar()->setValue(-v);
  viewport()->update();
  FireScroll(0, delta);
}

void TBaseLumivexTree::SetHorzOffset(std::int32_t value) {
  std::int64_t maxOffset = std::max<std::int64_t>(0, static_cast<std::int64_t>(HorzRange_) - ClientWidth());
  std::int32_t v = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -maxOffset, 0));
  if (v == HorzOffset_) return;
  std::int32_t delta = v - HorzOffset_;
  HorzOffset_ = v;
  horizontalScrollBar()->setValue(-v);
  viewport()->update();
  FireScroll(delta, 0);
}

bool TBaseLumivexTree::ScrollIntoView(PLumivexNode node, bool center, bool horizontally) {
  if (!node || node == RootNode_ || !FullyVisible(node)) return false;
  std::int64_t top = NodeTopOffset(node);
  std::int64_t bottom = top + node->NodeHeight;
  std::int64_t viewTop = -VertOffset_;
  std::int64_t viewBottom = viewTop + ClientHeight();
  std::int32_t old = VertOffset_;
  if (center) SetVertOffset(static_cast<std::int32_t>(-(top - (ClientHeight() - node->NodeHeight) / 2)));
  else if (top < viewTop) SetVertOffset(static_cast<std::int32_t>(-top));
  else if (bottom > viewBottom) SetVertOffset(static_cast<std::int32_t>(-(bottom - ClientHeight())));
  return old != VertOffset_;
}

QRect TBaseLumivexTree::InvalidateNode(PLumivexNode node) {
  if (!node || UpdateCount_ > 0 || !isVisible()) return {};
  QRect r = viewport()->rect();
  viewport()->update(r);
  return r;
}

void TBaseLumivexTree::InvalidateBelowNode(PLumivexNode node) {
  if (UpdateCount_ == 0 && isVisible()) viewport()->update();
}

void TBaseLumivexTree::InvalidateToBottom(PLumivexNode node) {
  if (UpdateCount_ == 0 && isVisible()) viewport()->update();
}

void TBaseLumivexTree::InvalidateColumn(TColumnIndex column) {
  if (UpdateCount_ == 0 && isVisible()) viewport()->update();
}

void TBaseLumivexTree::Invalidate() {
  if (isVisible()) viewport()->update();
}

void TBaseLumivexTree::ColumnResizeNotification(TColumnIndex column) {
  InvalidateColumn(column);
  if (!Header_->States.Contains(hsSpreadingWidth) && OnColumnResize) OnColumnResize(Header_.get(), column);
}

}  // namespace lumivex
