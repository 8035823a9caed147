#include "Platform/OSUtil.Linux.h"

#include "Common/Common.DataFolder.h"
#include "Platform/GuiThreads.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#ifdef ECHOPLOT_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#endif
#ifdef ECHOPLOT_HAVE_QTMULTIMEDIA
#include <QAudioOutput>
#include <QMediaPlayer>
#endif

namespace echoplot {
namespace {

// Portal answer for "color-scheme": 0 no preference, 1 prefer dark, 2 prefer light; -1 no answer.
int PortalColorScheme() {
#ifdef ECHOPLOT_HAVE_QTDBUS
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return -1;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return -1;
  // "Read" wraps the value in two variants.
  QVariant v = reply.arguments().constFirst();
  while (v.metaType() == QMetaType::fromType<QDBusVariant>()) v = qvariant_cast<QDBusVariant>(v).variant();
  bool ok = false;
  const uint value = v.toUInt(&ok);
  return ok ? static_cast<int>(value) : -1;
#else
  return -1;
#endif
}

// GNOME's own setting, for desktops without the portal; -1 when it can't be read.
int GSettingsColorScheme() {
  const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (gsettings.isEmpty()) return -1;
  QProcess p;
  p.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                      QStringLiteral("color-scheme")});
  if (!p.waitForFinished(1000)) {
    p.kill();
    p.waitForFinished(1000);
    return -1;
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return -1;
  const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  if (out == QLatin1String("'prefer-dark'")) return 1;
  if (out == QLatin1String("'prefer-light'")) return 2;
  return 0;
}

}  // namespace

bool TPlatformOSUtil::IsSystemDarkTheme() {
  int scheme = PortalColorScheme();
  if (scheme < 0) scheme = GSettingsColorScheme();
  return scheme == 1;
}

QString TPlatformOSUtil::GetAppDataDir() {
  // The same rule as the database's data folder, which is "Quorvel/Echoplot" inside this folder.
  std::string folder;
  try {
    folder = ComposeDataFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  } catch (const EDataFolderError&) {
    return QString();
  }
  constexpr std::string_view kProgramFolder = "/Quorvel/Echoplot";
  if (folder.size() <= kProgramFolder.size() || !folder.ends_with(kProgramFolder)) return QString();
  return QString::fromStdString(folder.substr(0, folder.size() - kProgramFolder.size()));
}

QSize TPlatformOSUtil::GetSmallIconSize() {
  int size = 16;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
    size = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
  return QSize(size, size);
}

#ifdef ECHOPLOT_HAVE_QTMULTIMEDIA
namespace {

// The media back-end (GStreamer) makes a few threads once, with the first player and audio output of
// the process (its device monitor's, GLib's own), and GLib ends the whole process when the system
// refuses one of them. The threads of each play it asks for in a way that fails only that play; but
// such a play never ends, a player that has lost one never plays again, and letting go of its parts
// waits for the missing thread. So the one-time threads are made while the system has ample room for
// them, and every play first looks that its own threads have room (only a look: another process of
// the user may take that room in between). Every play has a player of its own. The bounds are well
// above what was seen (2 to 4 each).
constexpr int kBackendThreads = 16;
constexpr int kPlayThreads = 8;

bool SoundPrepared = false;

}  // namespace
#endif

bool TPlatformOSUtil::PrepareSound() {
#ifdef ECHOPLOT_HAVE_QTMULTIMEDIA
  if (SoundPrepared) return true;
  if (QCoreApplication::instance() == nullptr || RoomForThreads(kBackendThreads) < kBackendThreads) return false;
  {
    // A player with its output makes them all; the back-end keeps them when both are gone.
    QMediaPlayer player;
    QAudioOutput output;
    player.setAudioOutput(&output);
  }
  SoundPrepared = true;
  return true;
#else
  return false;
#endif
}

bool TPlatformOSUtil::PlaySoundFile(const QString& fileName) {
#ifdef ECHOPLOT_HAVE_QTMULTIMEDIA
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !QFileInfo(fileName).isFile()) return false;
  if (!PrepareSound() || RoomForThreads(kPlayThreads) < kPlayThreads) return false;
  // The player lives until its file has played or failed; it belongs to the application object so
  // that nothing is left behind at exit either.
  auto* player = new QMediaPlayer(app);
  player->setObjectName(QStringLiteral("echoplotSoundPlayer"));
  auto* output = new QAudioOutput(player);
  player->setAudioOutput(output);
  QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player, [player](QMediaPlayer::MediaStatus s) {
    if (s == QMediaPlayer::EndOfMedia || s == QMediaPlayer::InvalidMedia) player->deleteLater();
  });
  QObject::connect(player, &QMediaPlayer::errorOccurred, player, [player] { player->deleteLater(); });
  player->setSource(QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()));
  player->play();
  return player->error() == QMediaPlayer::NoError;
#else
  return false;
#endif
}

void TPlatformOSUtil::RestartApplication() {
  QProcess process;
  process.setProgram(QCoreApplication::applicationFilePath());
  // The arguments go to the new process as they are: no shell, no quoting.
  process.setArguments(BuildRestartArguments(QCoreApplication::arguments()));
  if (!process.startDetached())
    throw EOSError(QStringLiteral("Cannot restart %1: %2")
                       .arg(process.program(), process.errorString())
                       .toStdString());
  std::fflush(nullptr);
  // No finalisation: the caller has saved what must survive, and the new process takes over the
  // single-instance lock once this one is gone.
  std::_Exit(0);
}

}  // namespace echoplot
