/*
 * Shared tray-icon state: the constructor reads the system's small-icon size once, and SetIcon
 * stores the picture, then has the platform's UpdateIcon push it.
 */
#include "Platform/TrayIcon.h"

#include "Platform/OSUtil.h"

namespace echoplot {

TCustomTrayIcon::TCustomTrayIcon(QObject* owner) : QObject(owner) {
  const QSize size = GetOSUtil().GetSmallIconSize();
  FIconWidth = size.width();
  FIconHeight = size.height();
}

void TCustomTrayIcon::SetIcon(const QIcon& icon) {
  FIcon = icon;
  UpdateIcon();
}

void TCustomTrayIcon::SetPopupMenu(QMenu* menu) { FPopupMenu = menu; }

}  // namespace echoplot
