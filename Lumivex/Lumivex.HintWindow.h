// The tree's own hint window: shows the hints the tree produces itself (cut cell texts, node hints, header
// column hints, owner-drawn hints) with the tree's font and position rules. The control's plain Hint text is
// left to QToolTip.
#pragma once

#include <QBasicTimer>
#include <QFont>
#include <QPalette>
#include <QWidget>

#include "Lumivex/Lumivex.Input.h"

namespace lumivex {

class TLumivexTreeHintWindow : public QWidget {
public:
  explicit TLumivexTreeHintWindow(TBaseLumivexTree* tree);
  ~TLumivexTreeHintWindow() override;

  // The size of the window for a hint (empty: nothing to show). Takes its own copy of the hint data and may
  // move the request's hint position so that the window starts within the tree.
  QRect MeasureHint(THintRequest& request, const TVTHintData* data);
  // Measures and shows the hint at the request's position; the window hides again once the cursor leaves the
  // request's area (screen rectangle), on any key or button, or after a while.
  void ActivateHint(THintRequest& request, const TVTHintData* data, QRect screenArea);
  const TVTHintData& HintCopy() const { return HintCopy_; }
  const QString& HintText() const { return Text_; }
  const QFont& HintFont() const { return Font_; }
  QColor HintTextColor() const { return TextColor_; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  virtual void PaintHint(QPainter& canvas);

private:
  bool OwnerDrawn() const;
  TVTHintData HintCopy_;
  QString Text_;
  QFont Font_;
  QColor TextColor_;
  Qt::Alignment TextAlignment_ = Qt::AlignLeft;
  QRect ScreenArea_;
  QBasicTimer HideTimer_;
  bool Filtering_ = false;
};

}  // namespace lumivex
