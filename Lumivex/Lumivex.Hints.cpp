// Hints of the tree: the tool-tip request decides between the control's own hint, a per-node hint and a
// tool tip that shows a cell's text only where the cell cannot show it whole. The hint is shown by QToolTip.
#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QStringList>
#include <QToolTip>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.HeaderPaint.h"
#include "Lumivex/Lumivex.StringTree.h"

namespace lumivex {

namespace {
// The short form of a hint: the part before "|".
QString ShortHint(const QString& hint) { return hint.section(QLatin1Char('|'), 0, 0); }

// A hint is plain text (cell texts come from anywhere): QToolTip would read markup in it, so it is handed
// over escaped. Each line is cut with an ellipsis to the width of the screen under `globalPos`, and the
// lines to its height, so that no text makes a tip larger than the screen.
QString TooltipFromPlainText(const QString& text, const QPoint& globalPos) {
  if (text.isEmpty()) return text;
  const QScreen* screen = QGuiApplication::screenAt(globalPos);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 640, 480);
  const QFontMetrics metrics(QToolTip::font());
  const int width = std::max(metrics.averageCharWidth(), area.width() - 32);  // room for the tip's frame
  const int maxLines = std::max(1, (area.height() - 32) / std::max(1, metrics.lineSpacing()));
  QStringList lines = text.split(QLatin1Char('\n'));
  if (lines.size() > maxLines) {
    lines = lines.mid(0, maxLines);
    lines.back() = QString(QChar(0x2026));
  }
  QString rich = QStringLiteral("<p style='white-space:pre'>");
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QString line = lines[i];
    line.remove(QLatin1Char('\r'));
    if (i > 0) rich += QStringLiteral("<br>");
    rich += metrics.elidedText(line, Qt::ElideRight, width).toHtmlEscaped();
  }
  return rich + QStringLiteral("</p>");
}
}  // namespace

QString TBaseLumivexTree::NodeHintText(PLumivexNode, TColumnIndex, TVTTooltipLineBreakStyle& style) {
  style = hlbDefault;
  return Hint;
}

QString TBaseLumivexTree::NodeTooltipText(PLumivexNode, TColumnIndex, TVTTooltipLineBreakStyle& style) {
  style = hlbDefault;
  return Hint;
}

QString TCustomLumivexStringTree::NodeHintText(PLumivexNode node, TColumnIndex column, TVTTooltipLineBreakStyle& style) {
  QString text = TBaseLumivexTree::NodeHintText(node, column, style);
  if (OnGetHint) OnGetHint(this, node, column, style, text);
  return text;
}

QString TCustomLumivexStringTree::NodeTooltipText(PLumivexNode node, TColumnIndex column,
                                                  TVTTooltipLineBreakStyle& style) {
  QString text = TBaseLumivexTree::NodeTooltipText(node, column, style);
  if (OnGetHint) OnGetHint(this, node, column, style, text);
  else text = CellText(node, column);
  return text;
}

bool TBaseLumivexTree::HandleHintShow(THintRequest& request) {
  const QPoint cursor = request.CursorPos;
  if (!LastHintArea_.isEmpty() && LastHintArea_.contains(cursor)) return false;
  THitInfo hi;
  GetHitInfoAt(cursor.x(), cursor.y(), true, hi);
  QWidget* form = window();
  const bool focusOk = form && form != this ? (form->isActiveWindow() || QApplication::activeWindow() != nullptr) : hasFocus();
  const TLumivexTreeStates states = TreeStates();
  if (QWidget::mouseGrabber() || !ShowHint || Dragging_ || IsDrawSelecting() || states.Contains(tsPainting) ||
      states.Contains(tsScrolling) || Header_->IsBusy() || !focusOk)
    return false;

  bool shown = true, own = false;
  QRect cursorRect, nodeRect;
  TLumivexTreeColumns* columns = Header_->Columns();
  const std::int32_t headerHeight = HeaderHeightShown();
  const bool inHeader = Header_->Options().Contains(hoVisible) && cursor.y() >= 0 && cursor.y() < headerHeight;
  if (columns->Count() > 0 && Header_->Options().Contains(hoShowHint) && inHeader) {
    // A column's own hint, over its cell; not while the left button is down on the control.
    std::int32_t left = 0, right = 0;
    const TColumnIndex column = columns->ColumnAtX(cursor.x(), true, left, right);
    cursorRect = RectLTRB(left, 0, right, headerHeight);
    const QPoint bottom = HeaderWidget_ ? HeaderWidget_->mapToGlobal(QPoint(0, headerHeight)) : QPoint(0, headerHeight);
    request.HintPos.setY(std::max(request.HintPos.y(), bottom.y()));
    if (column > NoColumn && !(QApplication::mouseButtons() & Qt::LeftButton)) {
      ActiveHint_.FallbackText = columns->ColumnAt(column)->Hint;
      own = !ActiveHint_.FallbackText.isEmpty();
      shown = own;
      if (own) {
        LastHintArea_ = cursorRect;
        request.HintText = ActiveHint_.FallbackText;
        request.CursorRect = cursorRect;
        ActiveHint_.Tree = this;
        ActiveHint_.Node = nullptr;
        ActiveHint_.Column = column;
      }
    } else {
      shown = false;
    }
  } else if (HintMode == hmDefault) {
    request.HintText = ShortHint(Hint);
    shown = !request.HintText.isEmpty();
  } else if (hi.HitNode && hi.HitColumn > InvalidColumn) {
    PLumivexNode node = hi.HitNode;
    const TColumnIndex column = hi.HitColumn;
    ActiveHint_.Kind = DefaultHintKind();
    FireGetHintKind(node, column, ActiveHint_.Kind);
    ActiveHint_.Bounds = QRect();
    if (ActiveHint_.Kind == vhkOwnerDraw) {
      FireGetHintSize(node, column, ActiveHint_.Bounds);
      own = !ActiveHint_.Bounds.isEmpty();
    } else {
      own = true;
    }
    if (own) {
      std::int32_t left = 0, right = ClientWidth();
      if (column >= 0) {
        columns->ColumnBounds(column, left, right);
        if (AutoOptions().Contains(toAutoSpanColumns)) {
          for (TColumnIndex next = columns->NextVisibleColumn(column); next >= 0 && IsCellEmpty(node, next);
               next = columns->NextVisibleColumn(next)) {
            std::int32_t l, r;
            columns->ColumnBounds(next, l, r);
            right = r;
          }
        }
      }
      ActiveHint_.FallbackText.clear();
      if (HintMode != hmTooltip) {
        cursorRect = NodeDisplayRect(node, column, false, false, false);
        cursorRect.setLeft(left);
        SetRight(cursorRect, right);
        nodeRect = cursorRect;
        const QPoint bottomRight = viewport()->mapToGlobal(QPoint(right, BottomOf(cursorRect) - headerHeight));
        request.HintPos.setY(std::max(request.HintPos.y(), bottomRight.y()) + 2);
      } else if (node->States.Contains(vsMultiline)) {
        // Multi-line rows: the text rectangle, or the row within the column where the cursor is not on the text.
        if (hi.HitPositions.Contains(hiOnItemLabel)) nodeRect = NodeDisplayRect(node, column, true, false, false);
        else nodeRect = RectLTRB(left, NodeDisplayRect(node, column, false, false, false).top(), right,
                                 BottomOf(NodeDisplayRect(node, column, false, false, false)));
        cursorRect = nodeRect;
      } else {
        nodeRect = NodeDisplayRect(node, column, true, true, true);
        QPoint margin(0, 0);
        if (OnBeforeCellPaint) {
          const QRect c = NodeDisplayRect(node, column, false, false, true);
          QRect content = c;
          OnBeforeCellPaint(this, nullptr, node, column, cpmGetContentMargin, c, content);
          margin = QPoint(RightOf(c) - RightOf(content), BottomOf(c) - BottomOf(content));
        }
        const std::int32_t clientW = ClientWidth(), clientH = ClientHeight() + headerHeight;
        own = nodeRect.contains(cursor) && left <= cursor.x() && cursor.x() <= right &&
              (RightOf(nodeRect) + margin.x() > std::min(right - 1, clientW) || nodeRect.left() < std::max(left, 0) ||
               BottomOf(nodeRect) + margin.y() > clientH || nodeRect.top() < 0);
        if (own) {
          request.HintPos = viewport()->mapToGlobal(nodeRect.topLeft() - QPoint(0, headerHeight));
          cursorRect = nodeRect;
        } else {
          shown = false;
        }
      }
    } else {
      shown = false;
    }
    if (shown && own) {
      TVTTooltipLineBreakStyle style = hlbDefault;
      LastHintArea_ = cursorRect;
      request.HintText = !ActiveHint_.FallbackText.isEmpty() ? ActiveHint_.FallbackText
                         : HintMode == hmTooltip        ? NodeTooltipText(node, column, style)
                                                        : NodeHintText(node, column, style);
      if (style == hlbDefault && node->States.Contains(vsMultiline)) style = hlbForceMultiLine;
      if (style == hlbForceMultiLine) request.MaxWidth = nodeRect.width();
      request.CursorRect = cursorRect;
      ActiveHint_.Tree = this;
      ActiveHint_.Column = column;
      ActiveHint_.Node = node;
      shown = !request.HintText.isEmpty();
    }
  } else if (HintMode == hmHintAndDefault) {
    request.HintText = ShortHint(Hint);
    shown = !request.HintText.isEmpty();
  } else {
    shown = false;
  }
  if (!(shown && own)) LastHintArea_ = QRect();
  if (shown) ChangeStates({tsHint}, {});
  else ChangeStates({}, {tsHint});
  return shown;
}

bool TBaseLumivexTree::HeaderHintEvent(QHelpEvent* help) {
  THintRequest request;
  request.CursorPos = help->pos();  // the header strip starts at the client origin
  request.HintPos = help->globalPos();
  if (HandleHintShow(request))
    QToolTip::showText(request.HintPos, TooltipFromPlainText(request.HintText, request.HintPos), HeaderWidget_,
                       request.CursorRect);
  else QToolTip::hideText();
  return true;
}

bool TBaseLumivexTree::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    THintRequest request;
    request.CursorPos = ViewportToClient(help->pos());
    request.HintPos = help->globalPos();
    if (HandleHintShow(request)) {
      const QRect area = request.CursorRect.translated(0, -HeaderHeightShown());
      QToolTip::showText(request.HintPos, TooltipFromPlainText(request.HintText, request.HintPos), viewport(), area);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  // The header follows the size of the client area (the auto-size column, the fixed-area limits).
  if (e->type() == QEvent::Resize) Header_->HandleHeaderMessage(e);
  return QAbstractScrollArea::viewportEvent(e);
}

}  // namespace lumivex
