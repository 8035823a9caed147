/*
 * Shared parts of the platform service object: a luminance test of the palette's window colour,
 * Qt's default web-page launch, path composition on top of the subclass's GetAppDataDir, the
 * process-wide instance and the restart argument list.
 */
#include "Platform/OSUtil.h"

#include <QColor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPalette>
#include <QUrl>
#include <memory>

#include "Common/Common.DataFolder.h"
#include "Platform/OSUtil.Linux.h"

namespace echoplot {

bool TOSUtil::IsDarkWindowColor() {
  const QColor c = QGuiApplication::palette().color(QPalette::Window);
  // Rec. 709 weights on 0..255 channels: grey 128,128,128 gives 0.502 (light), grey 127 gives
  // 0.498 (dark).
  return (0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue()) / 255.0 < 0.5;
}

bool TOSUtil::OpenWebPage(const QString& address, std::function<void()>) {
  return QDesktopServices::openUrl(QUrl(address));
}

QString TOSUtil::GetDataPath(const QString& first, const QString& second) {
  QString path = GetAppDataDir();
  // Without a base folder the composed path would sit at the file-system root.
  if (path.isEmpty())
    throw EDataFolderError(EDataFolderError::dfUndetermined);
  if (!first.isEmpty()) path += QLatin1Char('/') + first;
  if (!second.isEmpty()) path += QLatin1Char('/') + second;
  return path;
}

TOSUtil& GetOSUtil() {
  // A function-local static, so it is built once, on the first call, even with concurrent callers.
  static const std::unique_ptr<TOSUtil> instance = std::make_unique<TPlatformOSUtil>();
  return *instance;
}

QStringList BuildRestartArguments(const QStringList& args) {
  QStringList result{QStringLiteral("/restart")};
  // Index 0 is the program name; {"app", "/RESTART", "x"} yields {"/restart", "x"}.
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i].compare(QLatin1String("/restart"), Qt::CaseInsensitive) == 0) continue;
    result << args[i];
  }
  return result;
}

}  // namespace echoplot
