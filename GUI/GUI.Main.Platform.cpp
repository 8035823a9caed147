// The main window's calls into the platform service object. They live apart from GUI.Main.cpp
// because Platform/OSUtil.h and the SQLite layer's header each declare an echoplot::EOSError of
// their own, so one translation unit cannot include both.
#include <string>

#include <QString>

#include "Platform/OSUtil.h"

namespace echoplot {

void PlayAlertSound(const std::string& fileName) { GetOSUtil().PlaySoundFile(QString::fromStdString(fileName)); }

}  // namespace echoplot
