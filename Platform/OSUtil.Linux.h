#pragma once
// The Linux implementation of the platform service object on Qt.
#include "Platform/OSUtil.h"

namespace echoplot {

class TPlatformOSUtil : public TOSUtil {
 public:
  // The desktop's "color-scheme" through the settings portal; without a portal, GNOME's
  // color-scheme setting; light when neither answers.
  bool IsSystemDarkTheme() override;
  // The folder that holds the data folder of Common.DataFolder ($XDG_DATA_HOME when absolute, else
  // ~/.local/share).
  QString GetAppDataDir() override;
  QSize GetSmallIconSize() override;
  // Plays WAV and MP3 files (and whatever else the media back-end decodes) through Qt Multimedia.
  // Skipped (false) while the system has no room for the threads a play needs.
  bool PlaySoundFile(const QString& fileName) override;
  // Brings up the media back-end's own threads, which it makes once and keeps.
  bool PrepareSound() override;
  void RestartApplication() override;
  // Runs xdg-open with the address, in a session of its own, and is told when it ends: a status other
  // than 0 is a failure. A launcher may run as long as the browser it started (where it starts one
  // itself); it is not waited for, and it is left running when the program ends. At most
  // kMaxWebPageLaunchers run at once: beyond that nothing is started (false). Without xdg-open, Qt's
  // own launch ($BROWSER and the like).
  bool OpenWebPage(const QString& address, std::function<void()> failed) override;
  static constexpr int kMaxWebPageLaunchers = 8;
  // The launchers started and not yet ended (tests wait on it).
  static int RunningWebPageLaunchers();
};

}  // namespace echoplot
