// test-labels: gui
// The platform service object, the termination signals and the UTF-8 set-up. Parts that end or
// change the process run in a child: this executable again, with ECHOPLOT_CHILD_MODE.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QFile>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QCloseEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <clocale>
#include <cmath>
#include <vector>
#include <gtest/gtest.h>

#include "Common/Common.DataFolder.h"
#include "Common/Common.UTF8Init.h"
#include "Platform/AppInstance.Linux.h"
#include "Platform/AppInstance.h"
#include "Platform/OSUtil.Linux.h"
#include "Platform/OSUtil.h"
#include "Platform/TerminationSignals.h"
#include "shared/short_temp_folder.h"
#include "support/TestSupport.h"

namespace echoplot {

// Answers the settings portal's "Read" with the number in a file, read at each call.
class TFakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  explicit TFakePortal(QString file) : FFile(std::move(file)) {}

 public slots:
  QDBusVariant Read(const QString& nameSpace, const QString& key) {
    QFile f(FFile);
    uint value = 0;
    if (nameSpace == "org.freedesktop.appearance" && key == "color-scheme" && f.open(QIODevice::ReadOnly))
      value = f.readAll().trimmed().toUInt();
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(value))));
  }

 private:
  QString FFile;
};

namespace {

using test::TChild;
using test::kMustHappenMs;
using test::WaitFor;

const QString kFakeExe = QStringLiteral("/opt/echoplot-test/restart/echoplot");

void AppendTo(const QString& file, const QString& line) {
  QFile f(file);
  if (f.open(QIODevice::Append)) f.write(line.toUtf8() + '\n');
}

class TRefusingWindow : public QWidget {
 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

int RunChild(const QString& mode, int argc, char** argv) {
  if (mode == QLatin1String("utf8")) {
    InitUTF8();
    test::PrintLine(QString::fromLatin1(nl_langinfo(CODESET)));
    test::PrintLine(QString::fromLatin1(std::setlocale(LC_MESSAGES, nullptr)));
    return 0;
  }
  if (mode == QLatin1String("signal-busy")) {
    // A window that refuses to close (as the main window does while a host import is cancelled) and a
    // nested event loop (as while an import or a dialog runs): the signal must end both all the same.
    QApplication app(argc, argv);
    if (!InstallTerminationHandler()) return 3;
    TRefusingWindow window;
    window.show();
    QTimer::singleShot(0, [] {
      QEventLoop nested;
      test::PrintLine("ready");
      nested.exec();
      test::PrintLine("nested ended");
    });
    QTimer::singleShot(kMustHappenMs, [] { ::_exit(4); });  // the signal never came through
    app.exec();
    test::PrintLine("orderly");
    return 0;
  }
  QCoreApplication app(argc, argv);
  if (mode == QLatin1String("web-page")) {
    // Starts a launcher (that does not end) and ends: the application object goes, the launcher stays.
    if (!GetOSUtil().OpenWebPage(QStringLiteral("https://example.org/"), [] { test::PrintLine("failed"); }))
      return 7;
    test::PrintLine("started");
    return 0;
  }
  if (mode == QLatin1String("signal")) {
    if (!InstallTerminationHandler()) return 3;
    QTimer::singleShot(0, [] { test::PrintLine("ready"); });
    QTimer::singleShot(kMustHappenMs, [] { ::_exit(4); });  // the signal never came through
    app.exec();
    test::PrintLine("orderly");  // the event loop ended and the program goes on to its shut-down
    return 0;
  }
  if (mode == QLatin1String("restart")) {
    const QString log = qEnvironmentVariable("ECHOPLOT_TEST_LOG");
    auto guard = CheckSingleInstance(kFakeExe, app.arguments());
    if (!HasRestartSwitch(app.arguments())) {
      AppendTo(log, "old:" + app.arguments().mid(1).join('|'));
      try {
        GetOSUtil().RestartApplication();
      } catch (const EOSError& e) {
        AppendTo(log, QStringLiteral("error:") + e.what());
      }
      return 5;  // not reached when the restart worked
    }
    AppendTo(log, "new:" + app.arguments().mid(1).join('|'));
    guard->SetOnParamsReceived(nullptr, [&](TAppInstance*, const QStringList& p) {
      AppendTo(log, "recv:" + p.join('|'));
      app.quit();
    });
    QTimer::singleShot(15000, &app, &QCoreApplication::quit);
    app.exec();
    return 0;
  }
  if (mode == QLatin1String("portal")) {
    TFakePortal portal(qEnvironmentVariable("ECHOPLOT_TEST_SCHEME"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots) ||
        !bus.registerService("org.freedesktop.portal.Desktop"))
      return 6;
    test::PrintLine("ready");
    QTimer::singleShot(15000, &app, &QCoreApplication::quit);
    app.exec();
    return 0;
  }
  return 2;
}

QString ReadAll(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// ---- restart ------------------------------------------------------------------------------------

TEST(Restart, ArgumentsDropOnlyTheSlashSwitch) {
  struct {
    const char* Why;
    QStringList Args;
    QStringList Expected;
  } cases[] = {
      {"no arguments", {"prog"}, {"/restart"}},
      {"switch dropped in any case, others kept as they are", {"prog", "a", "/RESTART", "b c"}, {"/restart", "a", "b c"}},
      {"minus form is passed on", {"prog", "-restart"}, {"/restart", "-restart"}},
      {"longer word is no switch", {"prog", "/restarted"}, {"/restart", "/restarted"}},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildRestartArguments(c.Args), c.Expected) << c.Why;
}

TEST(Restart, NewProcessTakesOverAfterTheOldOneEnds) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString log = dir.filePath("log.txt");
  TChild old;
  ASSERT_TRUE(old.Start("restart", {"a", "/RESTART", "b c"}, {"ECHOPLOT_TEST_LOG=" + log}));
  ASSERT_TRUE(old.Finish());  // ended with exit code 0 right after starting the new process
  ASSERT_TRUE(WaitFor([&] { return ReadAll(log).contains("new:"); }));
  EXPECT_EQ(ReadAll(log), "old:a|/RESTART|b c\nnew:/restart|a|b c\n");

  // The new process owns the guard and answers a further start.
  TLinuxAppInstance sender(TAppInstance::ComputeInstanceID(kFakeExe));
  ASSERT_TRUE(sender.SendParams({kFakeExe, "again"}));
  ASSERT_TRUE(WaitFor([&] { return ReadAll(log).contains("recv:"); }));
  EXPECT_TRUE(ReadAll(log).endsWith("recv:" + kFakeExe + "|again\n"));
}

// ---- folders, icons, sound ---------------------------------------------------------------------

TEST(OSUtil, DataPathComposesBelowTheApplicationDataFolder) {
  const QByteArray savedXdg = qgetenv("XDG_DATA_HOME"), savedHome = qgetenv("HOME");
  qputenv("XDG_DATA_HOME", "/data/home/.share");
  EXPECT_EQ(GetOSUtil().GetAppDataDir(), "/data/home/.share");
  EXPECT_EQ(GetOSUtil().GetDataPath("Quorvel", "Echoplot"), "/data/home/.share/Quorvel/Echoplot");
  EXPECT_EQ(GetOSUtil().GetDataPath("Quorvel", ""), "/data/home/.share/Quorvel");
  EXPECT_EQ(GetOSUtil().GetDataPath("", ""), "/data/home/.share");
  qputenv("XDG_DATA_HOME", "relative/share");  // not absolute: the default applies
  qputenv("HOME", "/home/someone");
  EXPECT_EQ(GetOSUtil().GetAppDataDir(), "/home/someone/.local/share");
  qunsetenv("HOME");  // nothing to go by: an error, never a folder at the root
  EXPECT_THROW(GetOSUtil().GetDataPath("Quorvel", "Echoplot"), EDataFolderError);
  // The database's data folder and the composed path agree.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
  EXPECT_EQ(GetOSUtil().GetDataPath("Quorvel", "Echoplot"), QString::fromStdString(GetDataFolder()));
  qputenv("XDG_DATA_HOME", savedXdg);
  qputenv("HOME", savedHome);
}

TEST(OSUtil, SmallIconSizeComesFromTheStyle) {
  const QSize size = GetOSUtil().GetSmallIconSize();
  EXPECT_GT(size.width(), 0);
  EXPECT_EQ(size.width(), size.height());
}

// A short WAV file of a quiet 440 Hz tone (16-bit mono PCM, 8 kHz).
void WriteWav(const QString& file, int samples) {
  QByteArray data;
  auto u32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) data.append(char((v >> (8 * i)) & 0xFF)); };
  auto u16 = [&](quint16 v) { data.append(char(v & 0xFF)); data.append(char(v >> 8)); };
  data += "RIFF"; u32(36 + samples * 2); data += "WAVEfmt "; u32(16); u16(1); u16(1); u32(8000); u32(16000);
  u16(2); u16(16); data += "data"; u32(samples * 2);
  for (int i = 0; i < samples; ++i) u16(static_cast<quint16>(static_cast<qint16>(2000 * std::sin(i * 2 * M_PI * 440 / 8000))));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

// Silent MPEG-1 layer III frames (128 kbit/s, 44.1 kHz: 417 bytes each, no main data).
void WriteMp3(const QString& file, int frames) {
  QByteArray frame(417, '\0');
  frame[0] = char(0xFF); frame[1] = char(0xFB); frame[2] = char(0x90); frame[3] = char(0x00);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  for (int i = 0; i < frames; ++i) f.write(frame);
}

TEST(OSUtil, PlaysSoundFilesAsynchronously) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The settings dialog offers WAV and MP3 files: the media library must read both.
  WriteWav(dir.filePath("beep.wav"), 800);
  WriteMp3(dir.filePath("beep.mp3"), 20);
  for (const char* name : {"beep.wav", "beep.mp3"}) {
    SCOPED_TRACE(name);
    QMediaPlayer probe;
    QAudioOutput output;
    probe.setAudioOutput(&output);
    probe.setSource(QUrl::fromLocalFile(dir.filePath(name)));
    EXPECT_TRUE(WaitFor([&] { return probe.mediaStatus() == QMediaPlayer::LoadedMedia || probe.mediaStatus() == QMediaPlayer::InvalidMedia; }));
    EXPECT_EQ(probe.mediaStatus(), QMediaPlayer::LoadedMedia) << probe.errorString().toStdString();
  }

  EXPECT_FALSE(GetOSUtil().PlaySoundFile(dir.filePath("missing.wav")));
  EXPECT_FALSE(GetOSUtil().PlaySoundFile(dir.path()));  // a folder is no sound file
  EXPECT_TRUE(GetOSUtil().PlaySoundFile(dir.filePath("beep.wav")));
  auto players = [] { return qApp->findChildren<QMediaPlayer*>("echoplotSoundPlayer").size(); };
  EXPECT_EQ(players(), 1);  // returned at once, still playing
  // The player goes once the file has played (or failed for want of an audio device).
  EXPECT_TRUE(WaitFor([&] { return players() == 0; }));
}

// ---- web pages ----------------------------------------------------------------------------------

// An "xdg-open" first on PATH for the life of the object: it notes its pid and its arguments, holds
// while the file "hold" exists (a browser that runs, a launcher that hangs; three minutes at most, then it
// notes "gave up"), and ends with the status in the file "status" ("kill": killed by a signal).
class TWebLauncherRig {
 public:
  TWebLauncherRig() : FOldPath(qgetenv("PATH")) {
    QFile script(Path("xdg-open"));
    if (!FDir.isValid() || !script.open(QIODevice::WriteOnly)) return;
    const QByteArray d = QFile::encodeName(FDir.path());
    script.write("#!/bin/sh\n"
                 "echo $$ >> '" + d + "/pids'\n"
                 "echo \"$@\" >> '" + d + "/opened'\n"
                 "i=0\n"
                 "while [ -e '" + d + "/hold' ] && [ $i -lt 3600 ]; do sleep 0.05; i=$((i+1)); done\n"
                 "[ -e '" + d + "/hold' ] && echo gave up >> '" + d + "/gave-up'\n"
                 "s=$(cat '" + d + "/status')\n"
                 "[ \"$s\" = kill ] && kill -KILL $$\n"
                 "exit $s\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SetStatus("0");
    qputenv("PATH", d + ':' + FOldPath);
  }
  ~TWebLauncherRig() {
    Release();
    qputenv("PATH", FOldPath);
  }
  bool Valid() const { return FDir.isValid() && QFile::exists(Path("xdg-open")); }
  QString Path(const char* name) const { return FDir.filePath(QString::fromLatin1(name)); }
  void SetStatus(const QByteArray& status) {
    QFile file(Path("status"));
    if (file.open(QIODevice::WriteOnly)) file.write(status);
  }
  void Hold() {
    QFile file(Path("hold"));
    if (file.open(QIODevice::WriteOnly)) file.close();
  }
  void Release() { QFile::remove(Path("hold")); }
  std::vector<pid_t> Pids() const {
    std::vector<pid_t> pids;
    for (const QString& line : ReadAll(Path("pids")).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      pids.push_back(static_cast<pid_t>(line.toInt()));
    return pids;
  }
  QString Env() const { return QStringLiteral("PATH=") + QString::fromLocal8Bit(qgetenv("PATH")); }

 private:
  QTemporaryDir FDir;
  const QByteArray FOldPath;
};

// The process `pid` as /proc shows it: its state letter and its parent; state 0 when there is none.
struct TProcessState {
  char State = 0;
  pid_t Parent = 0;
};
TProcessState ProcessState(pid_t pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray stat = file.readAll();
  // "pid (name) S ppid ...": the name may hold blanks and parentheses, the last ")" ends it.
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 2 || fields[0].isEmpty()) return {};
  return {fields[0][0], static_cast<pid_t>(fields[1].toInt())};
}

// No child of this process, running or ended, is left of the launcher `pid`.
bool GoneAsOurChild(pid_t pid) { return ProcessState(pid).Parent != ::getpid(); }

TEST(WebPage, TheLaunchersStatusDecidesAndTheLauncherIsReaped) {
  TWebLauncherRig rig;
  ASSERT_TRUE(rig.Valid());
  const struct {
    const char* Status;
    bool Failed;
  } cases[] = {{"0", false}, {"3", true}, {"1", true}, {"kill", true}};
  size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Status);
    rig.SetStatus(c.Status);
    int failures = 0;
    ASSERT_TRUE(GetOSUtil().OpenWebPage(QStringLiteral("https://example.org/a b"), [&] { ++failures; }));
    ASSERT_TRUE(WaitFor([] { return TPlatformOSUtil::RunningWebPageLaunchers() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(failures, c.Failed ? 1 : 0);
    const std::vector<pid_t> pids = rig.Pids();
    ASSERT_EQ(pids.size(), ++runs);
    EXPECT_TRUE(GoneAsOurChild(pids.back())) << "state " << ProcessState(pids.back()).State;
  }
  // The address as one argument, encoded as a URL.
  EXPECT_EQ(ReadAll(rig.Path("opened")).split(QLatin1Char('\n')).front(), QStringLiteral("https://example.org/a%20b"));
}

TEST(WebPage, LaunchersThatDoNotEndNeitherBlockNorPileUp) {
  TWebLauncherRig rig;
  ASSERT_TRUE(rig.Valid());
  rig.Hold();
  constexpr int kMax = TPlatformOSUtil::kMaxWebPageLaunchers;
  int failures = 0;
  for (int i = 0; i < kMax + 3; ++i)
    EXPECT_EQ(GetOSUtil().OpenWebPage(QStringLiteral("https://example.org/"), [&] { ++failures; }), i < kMax) << i;
  // Every call returned while its launcher held: none gave up waiting for a release.
  EXPECT_FALSE(QFile::exists(rig.Path("gave-up")));
  EXPECT_EQ(TPlatformOSUtil::RunningWebPageLaunchers(), kMax);
  ASSERT_TRUE(WaitFor([&] { return rig.Pids().size() == static_cast<size_t>(kMax); }));
  for (pid_t pid : rig.Pids()) {
    EXPECT_EQ(ProcessState(pid).Parent, ::getpid());
    EXPECT_EQ(::getsid(pid), pid) << "a session of its own";
  }
  rig.Release();
  ASSERT_TRUE(WaitFor([] { return TPlatformOSUtil::RunningWebPageLaunchers() == 0; }));
  for (pid_t pid : rig.Pids()) EXPECT_TRUE(GoneAsOurChild(pid)) << "state " << ProcessState(pid).State;
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(QFile::exists(rig.Path("gave-up")));
  // Room again.
  EXPECT_TRUE(GetOSUtil().OpenWebPage(QStringLiteral("https://example.org/"), [&] { ++failures; }));
  EXPECT_TRUE(WaitFor([] { return TPlatformOSUtil::RunningWebPageLaunchers() == 0; }));
}

TEST(WebPage, ALauncherThatStillRunsIsLeftRunningWhenTheProgramEnds) {
  TWebLauncherRig rig;
  ASSERT_TRUE(rig.Valid());
  rig.Hold();
  TChild program;
  ASSERT_TRUE(program.Start("web-page", {}, {rig.Env()}));
  ASSERT_TRUE(program.Finish()) << program.Lines.join('\n').toStdString();
  EXPECT_EQ(program.Lines, QStringList{"started"});
  ASSERT_TRUE(WaitFor([&] { return rig.Pids().size() == 1; }));
  const pid_t launcher = rig.Pids().front();
  const TProcessState state = ProcessState(launcher);
  EXPECT_NE(state.State, 0) << "the launcher was ended with the program";
  EXPECT_NE(state.State, 'Z');
  rig.Release();
  // Ended before its files go (its parent now is another process's to reap).
  WaitFor([&] { return ProcessState(launcher).State == 0 || ProcessState(launcher).State == 'Z'; });
}

TEST(OSUtil, SystemThemeIsAskedAfreshFromThePortal) {
  const QString daemon = "/usr/bin/dbus-daemon";
  if (!QFile::exists(daemon)) GTEST_SKIP() << "dbus-daemon is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess bus;
  bus.start(daemon, {"--session", "--nofork", "--print-address"});
  ASSERT_TRUE(bus.waitForStarted(kMustHappenMs));
  ASSERT_TRUE(WaitFor([&] { return bus.canReadLine() || bus.waitForReadyRead(10); }));
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();
  // This process's own session-bus connection is made on first use, from this address.
  qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
  const QString scheme = dir.filePath("scheme");
  auto setScheme = [&](const char* v) { QFile f(scheme); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write(v); };
  setScheme("1");
  TChild portal;
  ASSERT_TRUE(portal.Start("portal", {}, {"ECHOPLOT_TEST_SCHEME=" + scheme}));
  ASSERT_TRUE(WaitFor([&] { return portal.Has("ready"); }));
  EXPECT_TRUE(GetOSUtil().IsSystemDarkTheme());
  setScheme("2");
  EXPECT_FALSE(GetOSUtil().IsSystemDarkTheme());
  setScheme("0");  // no preference
  EXPECT_FALSE(GetOSUtil().IsSystemDarkTheme());
  setScheme("1");
  EXPECT_TRUE(GetOSUtil().IsSystemDarkTheme());
  bus.kill();
  bus.waitForFinished(5000);
}

// ---- process set-up -----------------------------------------------------------------------------

TEST(ProcessSetup, TerminationSignalsEndThroughTheEventLoop) {
  for (const char* how : {"terminate", "interrupt"}) {
    SCOPED_TRACE(how);
    TChild child;
    ASSERT_TRUE(child.Start("signal", {}));
    ASSERT_TRUE(WaitFor([&] { return child.Has("ready"); }));
    ::kill(static_cast<pid_t>(child.Process->processId()), std::string(how) == "terminate" ? SIGTERM : SIGINT);
    EXPECT_TRUE(child.Finish());
    EXPECT_EQ(child.Lines, (QStringList{"ready", "orderly"}));
  }
}

TEST(ProcessSetup, TerminationSignalsEndNestedLoopsAndWindowsThatRefuseToClose) {
  TChild child;
  ASSERT_TRUE(child.Start("signal-busy", {}));
  ASSERT_TRUE(WaitFor([&] { return child.Has("ready"); }));
  ::kill(static_cast<pid_t>(child.Process->processId()), SIGTERM);
  EXPECT_TRUE(child.Finish()) << "ended by the signal, not by its own watchdog";
  EXPECT_EQ(child.Lines, (QStringList{"ready", "nested ended", "orderly"}));
}

TEST(ProcessSetup, Utf8InCLocale) {
  TChild child;
  ASSERT_TRUE(child.Start("utf8", {}, {"LC_ALL", "LANG=C", "LC_MESSAGES", "LC_CTYPE", "LANGUAGE"}));
  ASSERT_TRUE(child.Finish());
  // The character type becomes UTF-8; the other categories keep the user's setting.
  EXPECT_EQ(child.Lines, (QStringList{"UTF-8", "C"}));
}

}  // namespace
}  // namespace echoplot

int main(int argc, char** argv) {
  const QByteArray mode = qgetenv("ECHOPLOT_CHILD_MODE");
  if (!mode.isEmpty()) return echoplot::RunChild(QString::fromLatin1(mode), argc, argv);
  // Short and private whatever TMPDIR is (see shared/short_temp_folder.h).
  test_support::TShortTempFolder runtime("echoplot-osutil");
  if (!runtime.IsValid()) return 1;
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.Path()));
  // Headless unless told otherwise (ctest lists the tests without the test environment).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "osutil_test.moc"
