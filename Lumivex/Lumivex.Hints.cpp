// Hints of the tree: the tool-tip request decides between the control's own hint, a per-node hint and a
// tool tip that shows a cell's text only where the cell cannot show it whole. The hints the tree produces
// itself are shown by its own hint window; the control's plain Hint by QToolTip.
#include <algorithm>
#include <climits>

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStringList>
#include <QStyleOption>
#include <QToolTip>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.DrawTree.h"
#include "Lumivex/Lumivex.HintWindow.h"
#include "Lumivex/Lumivex.HeaderPaint.h"
#include "Lumivex/Lumivex.StringTree.h"

namespace lumivex {

namespace {
// The short form of a hint: the part before "|".
QString ShortHint(const QString& hint) { return hint.section(QLatin1Char('|'), 0, 0); }

// Hint texts come from anywhere (cell texts are the application's data): each line is cut with an ellipsis
// to `width` and the lines to `maxLines`, so that no text makes a hint larger than the screen.
QStringList LinesWithin(const QString& text, const QFontMetrics& metrics, int width, int maxLines) {
  QStringList lines = text.split(QLatin1Char('\n'));
  if (lines.size() > maxLines) {
    lines = lines.mid(0, std::max(1, maxLines));
    lines.back() = QString(QChar(0x2026));
  }
  for (QString& line : lines) {
    line.remove(QLatin1Char('\r'));
    line = metrics.elidedText(line, Qt::ElideRight, width);
  }
  return lines;
}

// The screen's usable area under `globalPos` (the primary screen's when none is there).
QRect ScreenAreaAt(const QPoint& globalPos) {
  const QScreen* screen = QGuiApplication::screenAt(globalPos);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 640, 480);
}

// QToolTip reads markup in its text: the plain hint is handed over escaped, fitted to the screen.
QString TooltipFromPlainText(const QString& text, const QPoint& globalPos) {
  if (text.isEmpty()) return text;
  const QRect area = ScreenAreaAt(globalPos);
  const QFontMetrics metrics(QToolTip::font());
  const int width = std::max(metrics.averageCharWidth(), area.width() - 32);  // room for the tip's frame
  const int maxLines = std::max(1, (area.height() - 32) / std::max(1, metrics.lineSpacing()));
  QString rich = QStringLiteral("<p style='white-space:pre'>");
  const QStringList lines = LinesWithin(text, metrics, width, maxLines);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) rich += QStringLiteral("<br>");
    rich += lines[i].toHtmlEscaped();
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
  if (!LastHintArea_.isEmpty() && LastHintArea_.contains(cursor)) {
    request.InLastHintArea = true;
    return false;
  }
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
    const TColumnIndex column = columns->ColumnAtX(cursor.x(), true, left, right, true);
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
    // A handler asked about the hint may remove the row: there is no hint then, and no more is asked about it.
    bool there = static_cast<bool>(FireGetHintKind(node, column, ActiveHint_.Kind));
    ActiveHint_.Bounds = QRect();
    if (!there) {
      own = false;
    } else if (ActiveHint_.Kind == vhkOwnerDraw) {
      there = static_cast<bool>(FireGetHintSize(node, column, ActiveHint_.Bounds));
      own = there && !ActiveHint_.Bounds.isEmpty();
    } else {
      own = true;
    }
    std::int32_t left = 0, right = ClientWidth();
    if (own) {
      if (column >= 0) {
        columns->ColumnBounds(column, left, right);
        if (AutoOptions().Contains(toAutoSpanColumns)) {
          for (TColumnIndex next = columns->NextVisibleColumn(column);
               next >= 0 && IsCellEmpty(node, next) && RowThere(node); next = columns->NextVisibleColumn(next)) {
            std::int32_t l, r;
            columns->ColumnBounds(next, l, r);
            right = r;
          }
        }
      }
    }
    // The cell handlers may have removed the row as well, and so may those that measuring the row fires.
    if (own && !RowThere(node)) shown = own = false;
    if (own) {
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
    // The rows measured on the way (and the cell handlers) may have removed it as well.
    if (own && !RowThere(node)) shown = own = false;
    TVTTooltipLineBreakStyle style = hlbDefault;
    if (shown && own) {
      LastHintArea_ = cursorRect;
      request.HintText = !ActiveHint_.FallbackText.isEmpty() ? ActiveHint_.FallbackText
                         : HintMode == hmTooltip        ? NodeTooltipText(node, column, style)
                                                        : NodeHintText(node, column, style);
      if (!RowThere(node)) {  // OnGetHint removed it: no hint
        request.HintText.clear();
        LastHintArea_ = QRect();
        shown = own = false;
      }
    }
    if (shown && own) {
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
  request.Own = shown && own;
  if (!(shown && own)) LastHintArea_ = QRect();
  if (shown) ChangeStates({tsHint}, {});
  else ChangeStates({}, {tsHint});
  return shown;
}

TLumivexTreeHintWindow* TBaseLumivexTree::HintWindow() {
  if (!HintWindow_) HintWindow_ = new TLumivexTreeHintWindow(this);
  return HintWindow_;
}

void TBaseLumivexTree::CancelHint() {
  QToolTip::hideText();
  if (HintWindow_) HintWindow_->hide();
}

void TBaseLumivexTree::ForgetHintNode(PLumivexNode node) {
  if (ActiveHint_.Node == node) ActiveHint_.Node = nullptr;
  if (LastHintNode_ == node) LastHintNode_ = nullptr;
  // An owner-drawn hint paints its node: it must not outlive it.
  if (HintWindow_ && HintWindow_->HintCopy().Node == node) HintWindow_->hide();
}

// Shows the answer to a tool-tip request of `widget` (the viewport or the header strip); `area` is the request's
// cursor rectangle in that widget's coordinates.
void TBaseLumivexTree::ShowHintAnswer(bool shown, THintRequest& request, QWidget* widget, QRect area) {
  if (shown && request.Own) {
    QToolTip::hideText();
    const QRect screenArea(widget->mapToGlobal(area.topLeft()), area.size());
    HintWindow()->ActivateHint(request, &ActiveHint_, screenArea);
  } else if (shown) {
    if (HintWindow_) HintWindow_->hide();
    QToolTip::showText(request.HintPos, TooltipFromPlainText(request.HintText, request.HintPos), widget, area);
  } else if (!request.InLastHintArea) {
    // Qt asks again after every small move over a shown tip; inside the tip's area the answer is "nothing
    // new", which must not take the tip away.
    CancelHint();
  }
}

bool TBaseLumivexTree::HeaderHintEvent(QHelpEvent* help) {
  THintRequest request;
  request.CursorPos = help->pos();  // the header strip starts at the client origin
  request.HintPos = help->globalPos();
  const bool shown = HandleHintShow(request);
  ShowHintAnswer(shown, request, HeaderWidget_, request.CursorRect);
  return true;
}

bool TBaseLumivexTree::viewportEvent(QEvent* e) {
  WatchThumbPress(viewport(), e);
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    THintRequest request;
    request.CursorPos = ViewportToClient(help->pos());
    request.HintPos = help->globalPos();
    const bool shown = HandleHintShow(request);
    ShowHintAnswer(shown, request, viewport(), request.CursorRect.translated(0, -HeaderHeightShown()));
    return true;
  }
  // The header follows the size of the client area (the auto-size column, the fixed-area limits).
  if (e->type() == QEvent::Resize) Header_->HandleHeaderMessage(e);
  return QAbstractScrollArea::viewportEvent(e);
}

// ---- the hint window ---------------------------------------------------------------------------------------------

namespace {
// Room between the window's edge and its text: a one-pixel frame and the padding inside it.
constexpr int HintPadX = 4, HintPadY = 2;
}  // namespace

TLumivexTreeHintWindow::TLumivexTreeHintWindow(TBaseLumivexTree* tree)
    : QWidget(tree, Qt::ToolTip | Qt::FramelessWindowHint | Qt::BypassGraphicsProxyWidget | Qt::WindowTransparentForInput) {
  // The window opens over the cell under the cursor: the mouse goes on to reach the tree.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setPalette(QToolTip::palette());
}

TLumivexTreeHintWindow::~TLumivexTreeHintWindow() {
  if (Filtering_) qApp->removeEventFilter(this);
}

bool TLumivexTreeHintWindow::OwnerDrawn() const {
  return dynamic_cast<TCustomLumivexDrawTree*>(HintCopy_.Tree) && HintCopy_.Node && HintCopy_.Kind == vhkOwnerDraw;
}

QRect TLumivexTreeHintWindow::MeasureHint(THintRequest& request, const TVTHintData* data) {
  if (!data) return QRect();
  HintCopy_ = *data;
  Text_ = request.HintText;
  TBaseLumivexTree* tree = HintCopy_.Tree;
  if (!tree) return QRect();
  if (OwnerDrawn()) return QRect(QPoint(0, 0), HintCopy_.Bounds.size());

  TLumivexTreeColumns* columns = tree->Header()->Columns();
  TBiDiMode bidi = tree->BiDiMode();
  TAlignment alignment = tree->Alignment();
  if (HintCopy_.Column > NoColumn && columns->IsValidColumn(HintCopy_.Column)) {
    bidi = columns->ColumnAt(HintCopy_.Column)->BiDiMode();
    alignment = columns->ColumnAt(HintCopy_.Column)->Alignment();
  }
  const bool rightToLeft = bidi != bdLeftToRight;
  setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  TextAlignment_ = alignment == taCenter ? Qt::AlignHCenter : alignment == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;

  const bool tooltip = tree->HintMode == hmTooltip;
  if (!HintCopy_.Node || !tooltip) {
    Font_ = QToolTip::font();
  } else {
    // The cut text is shown as the cell shows it: the tree's font as the application paints the cell.
    Font_ = tree->font();
    if (auto* strings = dynamic_cast<TCustomLumivexStringTree*>(tree)) {
      QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
      QPainter canvas(&scratch);
      canvas.setFont(Font_);
      strings->FirePaintText(HintCopy_.Node, &canvas, HintCopy_.Column, ttNormal);
      Font_ = canvas.font();
    }
  }
  TextColor_ = QToolTip::palette().color(QPalette::Inactive, QPalette::ToolTipText);
  if (!TextColor_.isValid()) TextColor_ = tree->palette().color(QPalette::ToolTipText);

  // The text's own size (wrapped at the maximum width, the screen's width without one) with the borders.
  const QFontMetrics metrics(Font_);
  const QRect screenArea = ScreenAreaAt(request.HintPos);
  const int screenWidth = std::max(metrics.averageCharWidth(), screenArea.width() - 2 * HintPadX - 2);
  const int limit = request.MaxWidth > 0 ? std::min<int>(request.MaxWidth, screenWidth) : screenWidth;
  // A line longer than the screen is cut rather than wrapped (a name without spaces cannot wrap), and the
  // lines are cut to the screen's height.
  Text_ = LinesWithin(Text_, metrics, limit,
                      std::max(1, (screenArea.height() - 2 * HintPadY - 2) / std::max(1, metrics.lineSpacing())))
              .join(QLatin1Char('\n'));
  const QRect text =
      metrics.boundingRect(QRect(0, 0, std::max(limit, 1), INT_MAX / 4), Qt::TextWordWrap | TextAlignment_, Text_);
  QRect r(0, 0, text.width() + 2 * HintPadX, text.height() + 2 * HintPadY);

  if (tooltip && r.width() >= tree->width()) return r;
  const QPoint clientOrigin = tree->viewport()->mapToGlobal(QPoint(0, 0));
  if (!rightToLeft) {
    request.HintPos.setX(std::max(request.HintPos.x(), clientOrigin.x()));
  } else if (tooltip && HintCopy_.Node) {
    const int right = std::min(RightOf(request.CursorRect), tree->ClientWidth());
    request.HintPos.setX(std::max(request.HintPos.x(), clientOrigin.x() + right - r.width()));
  } else {
    request.HintPos.setX(request.HintPos.x() - (r.width() - 20));
  }
  return r;
}

void TLumivexTreeHintWindow::ActivateHint(THintRequest& request, const TVTHintData* data, QRect screenArea) {
  const QRect r = MeasureHint(request, data);
  if (r.isEmpty()) {
    hide();
    return;
  }
  ScreenArea_ = screenArea;
  setGeometry(QRect(request.HintPos, r.size()));
  if (!Filtering_) {
    qApp->installEventFilter(this);
    Filtering_ = true;
  }
  // As long as a plain tool tip stays: ten seconds and a little more for a long text.
  HideTimer_.start(10000 + 40 * static_cast<int>(std::min<qsizetype>(Text_.size(), 1000)), this);
  show();
  raise();
  update();
}

void TLumivexTreeHintWindow::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  PaintHint(canvas);
}

void TLumivexTreeHintWindow::PaintHint(QPainter& canvas) {
  if (OwnerDrawn()) {
    HintCopy_.Tree->FireDrawHint(&canvas, HintCopy_.Node, RectLTRB(0, 0, width() - 2, height() - 2), HintCopy_.Column);
    return;
  }
  QStyleOptionFrame frame;
  frame.initFrom(this);
  style()->drawPrimitive(QStyle::PE_PanelTipLabel, &frame, &canvas, this);
  canvas.setFont(Font_);
  canvas.setPen(TextColor_);
  canvas.drawText(rect().adjusted(HintPadX, HintPadY, -HintPadX, -HintPadY), Qt::TextWordWrap | TextAlignment_, Text_);
}

void TLumivexTreeHintWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  HideTimer_.stop();
  if (Filtering_) {
    qApp->removeEventFilter(this);
    Filtering_ = false;
  }
  HintCopy_ = TVTHintData();
}

void TLumivexTreeHintWindow::timerEvent(QTimerEvent* event) {
  if (event->timerId() == HideTimer_.timerId()) hide();
  else QWidget::timerEvent(event);
}

bool TLumivexTreeHintWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta) hide();
      break;
    }
    case QEvent::Leave:
      // The window opening under the pointer makes the window system report a leave; the pointer is still
      // over the hint's area then.
      if (watched != this && !ScreenArea_.contains(QCursor::pos())) hide();
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
      hide();
      break;
    case QEvent::MouseMove:
      if (!ScreenArea_.isEmpty() && !ScreenArea_.contains(static_cast<QMouseEvent*>(event)->globalPosition().toPoint()))
        hide();
      break;
    default:
      break;
  }
  return false;
}

}  // namespace lumivex
