#include "Graphics/Graphics.StateSwitch.h"

#include <algorithm>

#include <QAction>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace echoplot {

namespace {
constexpr int kTextMargin = 6;  // pixels on each side of a segment's text
}

TStateSwitch::TStateSwitch(QWidget* parent) : QWidget(parent) {
  // Reached with Tab (and a click); the arrow keys then change the selection.
  setFocusPolicy(Qt::StrongFocus);
}

TStateSwitch::~TStateSwitch() = default;

void TStateSwitch::SetItemIndex(int index) {
  if (index == FItemIndex) return;
  if (index < 0 || index > FItems.size() - 1) throw ERangeError("Invalid item index");
  FItemIndex = index;
  update();
}

void TStateSwitch::SetBorderWidth(int width) {
  if (width == FBorderWidth) return;
  FBorderWidth = width;
  update();
}

void TStateSwitch::SetItems(const QStringList& items) {
  FItems = items;
  ItemsChanged();
}

void TStateSwitch::AddItem(const QString& text) {
  FItems.append(text);
  ItemsChanged();
}

void TStateSwitch::SetItem(int index, const QString& text) {
  FItems[index] = text;
  ItemsChanged();
}

void TStateSwitch::ItemsChanged() {
  // "Any change repaints": at once, not at the next event-loop turn.
  if (isVisible()) repaint();
  else update();
}

int TStateSwitch::WidthForItems() const {
  const QFontMetrics metrics(font());
  int widest = 0;
  for (const QString& item : FItems) widest = std::max(widest, metrics.horizontalAdvance(item));
  return 1 + 2 * FBorderWidth + static_cast<int>(FItems.size()) * (widest + 2 * kTextMargin);
}

void TStateSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Rectangles here follow the frame's convention: right and bottom are the first pixel outside.
  const int width = this->width(), height = this->height();
  // The frame covers the pixels from (left + 1, top + 1) up to (right, bottom), BorderWidth thick, so
  // that it meets the segments' area without a gap on any side. Filled bands, not a wide pen: a pen
  // centred on an outline lands half a pixel off on one side or the other.
  const QColor frame = BorderColor.isValid() ? BorderColor : palette().color(QPalette::WindowText);
  if (FBorderWidth > 0 && width > 1 && height > 1) {
    const int bw = std::min(FBorderWidth, std::min(width, height) - 1);
    painter.fillRect(QRect(1, 1, width - 1, bw), frame);
    painter.fillRect(QRect(1, height - bw, width - 1, bw), frame);
    painter.fillRect(QRect(1, 1, bw, height - 1), frame);
    painter.fillRect(QRect(width - bw, 1, bw, height - 1), frame);
  }

  FItemRects.clear();
  if (FItems.isEmpty()) return;
  const int areaLeft = 1 + FBorderWidth, areaTop = 1 + FBorderWidth;
  const int areaRight = width - FBorderWidth, areaBottom = height - FBorderWidth;
  const int segment = (areaRight - areaLeft) / static_cast<int>(FItems.size());
  if (segment <= 0) return;
  FItemRects.reserve(static_cast<size_t>(FItems.size()));
  const QPalette& pal = palette();
  const QFontMetrics metrics(font());
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < FItems.size(); ++i) {
    const int left = areaLeft + i * segment;
    const int right = i + 1 < FItems.size() ? left + segment : areaRight;
    const QRect rect(left, areaTop, right - left, areaBottom - areaTop);
    const bool selected = i == FItemIndex;
    painter.fillRect(rect, selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Window));
    FItemRects.push_back(rect);
    painter.setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::WindowText));
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine,
                     metrics.elidedText(FItems[i], Qt::ElideRight, rect.width()));
  }
  if (hasFocus() && FItemIndex >= 0 && FItemIndex < static_cast<int>(FItemRects.size())) {
    // The focus mark: a dotted frame inside the selected segment, in its text colour.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(pal.color(QPalette::HighlightedText), 1, Qt::DotLine));
    painter.drawRect(FItemRects[static_cast<size_t>(FItemIndex)].adjusted(2, 2, -3, -3));
  }
}

void TStateSwitch::SelectByUser(int index) {
  if (index == FItemIndex || index < 0 || index >= FItems.size()) return;
  FItemIndex = index;
  emit clicked();
  if (FActionLink != nullptr && FActionLink->Action() != nullptr) FActionLink->Action()->trigger();
  update();
}

void TStateSwitch::keyPressEvent(QKeyEvent* event) {
  if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || FItems.isEmpty()) {
    QWidget::keyPressEvent(event);
    return;
  }
  const int last = static_cast<int>(FItems.size()) - 1;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: SelectByUser(std::max(0, FItemIndex - 1)); break;
    case Qt::Key_Right:
    case Qt::Key_Down: SelectByUser(std::min(last, FItemIndex + 1)); break;
    case Qt::Key_Home: SelectByUser(0); break;
    case Qt::Key_End: SelectByUser(last); break;
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void TStateSwitch::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void TStateSwitch::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void TStateSwitch::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = event->position().toPoint();
  for (int i = 0; i < static_cast<int>(FItemRects.size()) && i < FItems.size(); ++i) {
    if (i == FItemIndex) continue;
    if (!FItemRects[static_cast<size_t>(i)].contains(pos)) continue;
    SelectByUser(i);
    break;
  }
}

void TStateSwitch::SetAction(QAction* action) {
  delete FActionLink;
  FActionLink = action != nullptr ? new TStateSwitchActionLink(this, action) : nullptr;
}

QAction* TStateSwitch::Action() const { return FActionLink != nullptr ? FActionLink->Action() : nullptr; }

TStateSwitchActionLink::TStateSwitchActionLink(TStateSwitch* control, QAction* action)
    : QObject(control), FControl(control), FAction(action) {
  connect(action, &QAction::toggled, this, &TStateSwitchActionLink::SetChecked);
  if (action->isCheckable()) SetChecked(action->isChecked());
}

void TStateSwitchActionLink::SetChecked(bool checked) { FControl->SetItemIndex(checked ? 1 : 0); }

}  // namespace echoplot
