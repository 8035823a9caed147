#include "Platform/TrayIcon.Linux.h"

#include <QGuiApplication>
#include <QMenu>

namespace echoplot {

TTrayIcon::TTrayIcon(QObject* owner) : TCustomTrayIcon(owner), FTray(new QSystemTrayIcon(this)) {
  FTray->setToolTip(TipText());
  connect(FTray, &QSystemTrayIcon::activated, this, &TTrayIcon::Activated);
  UpdateIcon();
}

TTrayIcon::~TTrayIcon() { FTray->hide(); }

QString TTrayIcon::TipText() {
  QString title = QGuiApplication::applicationDisplayName();
  if (title.isEmpty()) title = QCoreApplication::applicationName();
  return title.left(127);
}

bool TTrayIcon::IsAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TTrayIcon::UpdateIcon() {
  // Sent also while hidden: a later show presents the current picture.
  FTray->setIcon(FIcon);
}

void TTrayIcon::SetVisible(bool value) {
  if (value == FVisible) return;
  FVisible = value;
  FTray->setToolTip(TipText());
  FTray->setVisible(value);
}

void TTrayIcon::SetPopupMenu(QMenu* menu) {
  TCustomTrayIcon::SetPopupMenu(menu);
  // Shown by the tray at the click position on a right click.
  FTray->setContextMenu(menu);
}

void TTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
  // A double click raises nothing beyond its first click.
  if (reason == QSystemTrayIcon::Trigger && OnClick) OnClick(this);
}

}  // namespace echoplot
