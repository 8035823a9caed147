#pragma once
// A painted row of equal text segments with one selected: the tile-size switch and the detail panel's
// time range. A left click on another segment selects it and emits clicked(), and so do the arrow
// keys, Home and End when it has the focus (it is in the Tab order); setting ItemIndex in code
// repaints but emits nothing.
#include <stdexcept>
#include <vector>

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>

class QAction;

namespace echoplot {

// Raised for an index outside the items.
class ERangeError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

class TStateSwitchActionLink;

class TStateSwitch : public QWidget {
  Q_OBJECT

 public:
  explicit TStateSwitch(QWidget* parent = nullptr);
  ~TStateSwitch() override;

  int ItemIndex() const { return FItemIndex; }
  // Selects a segment and repaints; raises ERangeError "Invalid item index" outside 0 .. count - 1
  // (nothing happens when the index is already selected, not even the check).
  void SetItemIndex(int index);

  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int width);  // frame pen width, also the inset of the segments
  // Frame colour; takes effect at the next repaint. Invalid (the default) means the palette's window
  // text colour as it is when painting, so the frame follows a theme change.
  QColor BorderColor;

  const QStringList& Items() const { return FItems; }
  void SetItems(const QStringList& items);
  void AddItem(const QString& text);
  void SetItem(int index, const QString& text);

  // The smallest width at which every item's text fits its (equal) segment on one line with a margin
  // on both sides, in the current font. Owners take the larger of this and their design width.
  int WidthForItems() const;

  // The segments' rectangles as last painted; the hit test uses them (empty before the first paint).
  const std::vector<QRect>& ItemRects() const { return FItemRects; }

  // Binds an action: its checked state selects segment 1 (checked) or 0, and a click triggers it.
  // nullptr unbinds.
  void SetAction(QAction* action);
  QAction* Action() const;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Selects a segment as the user does: emits clicked() and triggers the bound action.
  void SelectByUser(int index);
  void ItemsChanged();

  QStringList FItems;
  int FItemIndex = 0;
  int FBorderWidth = 2;
  std::vector<QRect> FItemRects;
  TStateSwitchActionLink* FActionLink = nullptr;  // owned (a child object)
};

// Passes an action's checked state on to the switch: 1 for checked, 0 for unchecked.
class TStateSwitchActionLink : public QObject {
  Q_OBJECT

 public:
  TStateSwitchActionLink(TStateSwitch* control, QAction* action);
  QAction* Action() const { return FAction; }
  void SetChecked(bool checked);

 private:
  TStateSwitch* FControl;
  QPointer<QAction> FAction;
};

}  // namespace echoplot
