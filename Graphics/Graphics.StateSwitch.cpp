#include "Graphics/Graphics.StateSwitch.h"

#include <QAction>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace echoplot {

TStateSwitch::TStateSwitch(QWidget* parent) : QWidget(parent) {
  BorderColor = palette().color(QPalette::WindowText);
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

void TStateSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Rectangles here follow the frame's convention: right and bottom are the first pixel outside.
  const int width = this->width(), height = this->height();
  QPen pen(BorderColor, FBorderWidth);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The frame from (left + 1, top + 1) to (right, bottom), the pen centred on that outline.
  painter.drawRect(QRectF(1, 1, width - 1, height - 1).adjusted(-0.5, -0.5, -0.5, -0.5));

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
}

void TStateSwitch::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = event->position().toPoint();
  for (int i = 0; i < static_cast<int>(FItemRects.size()) && i < FItems.size(); ++i) {
    if (i == FItemIndex) continue;
    if (!FItemRects[static_cast<size_t>(i)].contains(pos)) continue;
    FItemIndex = i;
    emit clicked();
    if (FActionLink != nullptr && FActionLink->Action() != nullptr) FActionLink->Action()->trigger();
    update();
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
