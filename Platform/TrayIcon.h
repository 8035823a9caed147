#pragma once
// The notification-area icon: lets the main window hide in the notification area and come back with
// a click, and offers the tray menu on a right click. Hidden after construction.
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <functional>

namespace echoplot {

class TCustomTrayIcon : public QObject {
  Q_OBJECT

 public:
  // Freed with its owner.
  explicit TCustomTrayIcon(QObject* owner);
  ~TCustomTrayIcon() override = default;

  bool Visible() const { return FVisible; }

  // The picture; every change is pushed to the notification area.
  const QIcon& Icon() const { return FIcon; }
  void SetIcon(const QIcon& icon);

  // Not owned.
  QMenu* PopupMenu() const { return FPopupMenu; }
  virtual void SetPopupMenu(QMenu* menu);

  // Raised by a left click on the icon (sender = the tray icon).
  std::function<void(TCustomTrayIcon*)> OnClick;

  // The size at which the picture should be rendered: the system's small-icon size, taken at
  // construction.
  QSize GetIconSize() const { return QSize(FIconWidth, FIconHeight); }

  // Pushes the current picture to the notification area.
  virtual void UpdateIcon() = 0;
  virtual void SetVisible(bool value) = 0;

 protected:
  bool FVisible = false;
  int FIconWidth = 16;   // pixels
  int FIconHeight = 16;  // pixels
  QPointer<QMenu> FPopupMenu;
  QIcon FIcon;
};

}  // namespace echoplot
