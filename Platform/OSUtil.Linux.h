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
};

}  // namespace echoplot
