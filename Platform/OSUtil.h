#pragma once
// The platform service object: the few operating-system questions and actions the rest of the
// program needs, behind one abstract class. The program asks the process-wide instance that
// GetOSUtil returns and never calls the system for these things directly. Nothing is cached: every
// query asks the system afresh.
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

#include "Common/Common.Errors.h"

namespace echoplot {


class TOSUtil {
 public:
  virtual ~TOSUtil() = default;

  // Whether the desktop prefers a dark colour scheme.
  virtual bool IsSystemDarkTheme() = 0;
  // Whether the application palette's window colour is dark (relative luminance below 0.5).
  virtual bool IsDarkWindowColor();
  // The per-user application-data folder without a trailing separator; empty when it can't be
  // determined.
  virtual QString GetAppDataDir() = 0;
  // Width and height of a small icon in pixels (the notification-area icon is rendered at it).
  virtual QSize GetSmallIconSize() = 0;
  // Starts playing the file once and returns at once; false when playback could not be started.
  virtual bool PlaySoundFile(const QString& fileName) = 0;
  // Makes now what every later sound of the session needs once, where the system has room for it;
  // false when it had not (PlaySoundFile tries again then). Nothing to do by default.
  virtual bool PrepareSound() { return true; }
  // Starts the program again with "/restart" and this process's arguments, then ends this process
  // at once with exit code 0; raises EOSError (and returns) when the new process can't be started.
  virtual void RestartApplication() = 0;
  // Opens the web page `address` in the desktop's browser and returns at once: false when the
  // program that opens it could not be started. When that program starts and later ends in failure
  // (it found no browser, say), `failed` is called then, on the user-interface thread. By default
  // Qt's own launch, which says only whether the program could be started.
  virtual bool OpenWebPage(const QString& address, std::function<void()> failed);

  // GetAppDataDir, then "/" and `first` when not empty, then "/" and `second` when not empty. Only
  // composes; creates nothing. Raises EDataFolderError when there is no application-data folder, so
  // that the result is never a folder at the file-system root.
  QString GetDataPath(const QString& first, const QString& second);
};

// The process-wide instance, created by the first call and kept until process end.
TOSUtil& GetOSUtil();

// The arguments of the restarted process: "/restart", then every argument of `args` except the
// program name and the switch "/restart" itself (compared without regard to ASCII case).
QStringList BuildRestartArguments(const QStringList& args);

}  // namespace echoplot
