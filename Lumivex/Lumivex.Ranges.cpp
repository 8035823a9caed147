// Scroll ranges from the running totals, the client area and the basic forms of invalidation and offsets.
// The scrolling and painting code refines the scroll bar handling, offsets and partial invalidation.
#include <QScrollBar>

#include <algorithm>

#include "Lumivex/Lumivex.Core.h"

namespace lumivex {

// The client area excludes the header and the scroll bars that are switched on (ShowTreeScrollBar uses
// always-on or always-off), so it is known before the viewport has been laid out.
std::int32_t TBaseLumivexTree::ClientWidth() const {
  int w = contentsRect().width();
  if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) w -= verticalScrollBar()->sizeHint().width();
  return std::max(0, w);
}

std::int32_t TBaseLumivexTree::ClientHeight() const {
  int h = contentsRect().height();
  if (Header_ && Header_->Options().Contains(hoVisible)) h -= Header_->Height();
  if (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) h -= horizontalScrollBar()->sizeHint().height();
  return std::max(0, h);
}

QRect TBaseLumivexTree::HeaderRect() const { return HeaderRect_; }

void TBaseLumivexTree::UpdateHeaderRect() {
  QRect r = contentsRect();
  int h = Header_ && Header_->Options().Contains(hoVisible) ? Header_->Height() : 0;
  HeaderRect_ = QRect(r.left(), r.top(), r.width(), h);
  setViewportMargins(0, h, 0, 0);
  PlaceHeaderWidget();
}

std::int32_t TBaseLumivexTree::EffectiveHorzOffset() const {
  // Right to left, content narrower than the view has no offset: RightToLeftShift moves it to the right edge.
  if (UseRightToLeftAlignment())
    return static_cast<std::int32_t>(
        std::max<std::int64_t>(static_cast<std::int64_t>(HorzRange_) + HorzOffset_ - ClientWidth(), 0));
  return -HorzOffset_;
}

// Ranges, scroll bars, offsets, scrolling into view and invalidation: Lumivex.Scroll.cpp.

void TBaseLumivexTree::ColumnResizeNotification(TColumnIndex column) {
  InvalidateColumn(column);
  if (!Header_->States.Contains(hsSpreadingWidth) && OnColumnResize) OnColumnResize(Header_.get(), column);
}

}  // namespace lumivex
