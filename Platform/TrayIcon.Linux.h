#pragma once
// The notification-area icon on QSystemTrayIcon (XEmbed tray or StatusNotifierItem, whichever the
// desktop offers). Qt puts a visible icon back when the tray host restarts.
#include <QSystemTrayIcon>

#include "Platform/TrayIcon.h"

namespace echoplot {

class TTrayIcon : public TCustomTrayIcon {
  Q_OBJECT

 public:
  explicit TTrayIcon(QObject* owner);
  ~TTrayIcon() override;

  void UpdateIcon() override;
  void SetVisible(bool value) override;
  void SetPopupMenu(QMenu* menu) override;

  // Whether a notification area exists right now (asked afresh; false without one).
  static bool IsAvailable();
  // The tip: the application's display name, at most 127 characters.
  static QString TipText();

  QSystemTrayIcon* SystemTrayIcon() const { return FTray; }

 private:
  void Activated(QSystemTrayIcon::ActivationReason reason);
  QSystemTrayIcon* FTray;  // child of this object
};

}  // namespace echoplot
