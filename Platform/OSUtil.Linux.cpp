#include "Platform/OSUtil.Linux.h"

#include "Common/Common.DataFolder.h"
#include "Platform/GuiThreads.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

namespace {

// A web-page launcher that runs: when it ends, it is reaped at once (no zombie is left while the
// program runs) and a failure is reported. The process's descriptor (pidfd) tells when it ends, also
// when it has ended already; where the kernel has none, a look every half second. Destroyed with the application object, it leaves a
// launcher that still runs to itself: the launcher is not ended with the program.
class TWebPageLauncher : public QObject {
 public:
  TWebPageLauncher(pid_t pid, std::function<void()> failed, QObject* parent)
      : QObject(parent), FPid(pid), FFailed(std::move(failed)) {
    setObjectName(QStringLiteral("echoplotWebPageLauncher"));
    ++Running;
    FPidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (FPidFd >= 0) {
      FNotifier = new QSocketNotifier(FPidFd, QSocketNotifier::Read, this);
      connect(FNotifier, &QSocketNotifier::activated, this, [this] { Check(); });
    } else {
      FPoll = new QTimer(this);
      connect(FPoll, &QTimer::timeout, this, [this] { Check(); });
      FPoll->start(500);
    }
  }
  ~TWebPageLauncher() override {
    delete FNotifier;  // before its descriptor is closed
    if (FPidFd >= 0) ::close(FPidFd);
    --Running;
  }
  static int Running;  // user-interface thread only

 private:
  void Check() {
    if (FEnded) return;
    int status = 0;
    pid_t reaped;
    do reaped = ::waitpid(FPid, &status, WNOHANG);
    while (reaped < 0 && errno == EINTR);
    if (reaped == 0) return;  // still running
    FEnded = true;
    // Called from the notifier's or the timer's signal: they are let go with this object.
    if (FNotifier != nullptr) FNotifier->setEnabled(false);
    if (FPoll != nullptr) FPoll->stop();
    deleteLater();
    // Not reaped here (reaped < 0): its end is not known, and nothing is said.
    const bool failed = reaped == FPid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (failed && FFailed) FFailed();  // may show a box: this object goes only after it
  }

  const pid_t FPid;
  std::function<void()> FFailed;
  int FPidFd = -1;
  QSocketNotifier* FNotifier = nullptr;
  QTimer* FPoll = nullptr;
  bool FEnded = false;
};

int TWebPageLauncher::Running = 0;

// Starts `program` with `args` in a session of its own (a signal to the program's terminal does not
// reach the browser it starts), with default signal handling and an empty signal mask, stdin from
// /dev/null and no descriptor of this process beyond stdout and stderr. Returns its pid, or -1.
pid_t SpawnDetachedChild(const QByteArray& program, const QList<QByteArray>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (::posix_spawnattr_init(&attributes) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  bool ok = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
            ::posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
            ::posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
            ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                        POSIX_SPAWN_SETSID) == 0;
  pid_t pid = -1;
  if (ok) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.constData()));
    for (const QByteArray& arg : args) argv.push_back(const_cast<char*>(arg.constData()));
    argv.push_back(nullptr);
    if (::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  }
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int TPlatformOSUtil::RunningWebPageLaunchers() { return TWebPageLauncher::Running; }

bool TPlatformOSUtil::OpenWebPage(const QString& address, std::function<void()> failed) {
  QCoreApplication* app = QCoreApplication::instance();
  const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (app == nullptr || launcher.isEmpty()) return TOSUtil::OpenWebPage(address, std::move(failed));
  // Launchers that do not end (a browser of their own that still runs, a launcher that hangs) do not
  // pile up with every further click.
  if (TWebPageLauncher::Running >= kMaxWebPageLaunchers) return false;
  const pid_t pid = SpawnDetachedChild(QFile::encodeName(launcher), {QUrl(address).toEncoded()});
  if (pid < 0) return false;
  new TWebPageLauncher(pid, std::move(failed), app);
  return true;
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
