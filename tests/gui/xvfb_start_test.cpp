// Real windows on a virtual X server (Xvfb).
//
// 1. A real start of the built program with two hosts on loopback, 127.0.0.1 and ::1, probed by real
//    ICMP echoes; nothing leaves the machine. The test saves a screenshot of the screen to the folder
//    named by ECHOPLOT_SCREENSHOT_DIR (when set), checks that a second start ends at once and hands
//    over to the first, and that after SIGTERM the first writes its hourly counters: both hosts
//    answered. Skipped without Xvfb, the built program or ICMP permission.
//
//      echoplot --ICMP echo--> lo (127.0.0.1, ::1)
//
// 2. The main window with a notification area (`trayer`): this executable runs itself again on the
//    xcb platform (ECHOPLOT_CHILD_MODE=tray-window) with a fake network. Skipped without Xvfb or
//    trayer.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QSignalSpy>
#include <QTimer>

#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "GUI/GUI.AddHost.h"
#include "GUI/GUI.Main.h"
#include "NetUtil/NetUtil.h"
#include "Platform/TrayIcon.Linux.h"
#include "shared/short_temp_folder.h"
#include "shared/wait_for.h"
#include "support/main_support.h"

namespace echoplot {
namespace {

using test_support::kMustHappenMs;

class XvfbStartTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (QProcess* process : {&Program, &Server}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(2000);
      }
    }
  }

  QProcess Server;
  QProcess Program;
};

struct THourlyCounts {
  int Samples = 0;
  int Successes = 0;
};

THourlyCounts CountsOf(TEchoplotDB& db, const std::string& address) {
  TDBLock lock(db);
  TStatementScope statement(db);
  db.Prepare(
      "SELECT SUM(S.SAMPLE_COUNT) AS SAMPLES, SUM(S.SUCCESS_COUNT) AS SUCCESSES FROM PING_STATS_HOURLY S "
      "JOIN HOST H ON H.ID = S.HOST_ID WHERE H.ADDRESS = :ADDRESS");
  db.BindText("ADDRESS", address);
  THourlyCounts counts;
  if (db.Step() && !db.IsNull("SAMPLES")) {
    counts.Samples = db.GetInt("SAMPLES");
    counts.Successes = db.GetInt("SUCCESSES");
  }
  db.FinalizeStatement();
  return counts;
}

TEST_F(XvfbStartTest, TwoLoopbackHostsComeOnline) {
  const QString program = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../echoplot"));
  if (!QFileInfo(program).isExecutable()) GTEST_SKIP() << "the program is not built: " << program.toStdString();
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
  if (const std::string error = IcmpErrorText(); !error.empty()) GTEST_SKIP() << error;

  // A data folder of its own with the two hosts.
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString dataFolder = home.filePath(QStringLiteral("data/Quorvel/Echoplot"));
  test_support::TShortTempFolder runtimeFolder("echoplot-xvfb");  // short and private whatever TMPDIR is
  ASSERT_TRUE(runtimeFolder.IsValid());
  const QString runtime = QString::fromStdString(runtimeFolder.Path());
  ASSERT_TRUE(QDir().mkpath(dataFolder));
  const std::string dbFile = (dataFolder + QStringLiteral("/Echoplot.db")).toStdString();
  {
    TEchoplotDB db(dbFile);
    TDBLock lock(db);
    db.Exec("INSERT INTO HOST (ADDRESS, DISPLAY_NAME, SORT_ORDER) VALUES ('127.0.0.1', 'Loopback IPv4', 1)");
    db.Exec("INSERT INTO HOST (ADDRESS, DISPLAY_NAME, SORT_ORDER) VALUES ('::1', 'Loopback IPv6', 2)");
  }

  // The X server picks a free display and writes its number to our pipe.
  Server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1024x700x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  ASSERT_TRUE(Server.waitForStarted(kMustHappenMs));
  QByteArray number;
  for (QElapsedTimer waited; !number.contains('\n') && (!waited.isValid() || waited.elapsed() < kMustHappenMs);) {
    if (!waited.isValid()) waited.start();
    Server.waitForReadyRead(100);
    number += Server.readAllStandardOutput();
  }
  ASSERT_TRUE(number.contains('\n')) << "Xvfb did not report its display";
  const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  Program.setProcessEnvironment(env);
  Program.start(program, {});
  ASSERT_TRUE(Program.waitForStarted(kMustHappenMs));
  // The window shows once the hosts are loaded and their threads run; from then on each host is probed
  // once a second. On a busy machine the start alone may take seconds, so the wait counts from the
  // window (found with xdotool where it is installed, as tools/setup-debian.sh does).
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  if (!xdotool.isEmpty()) {
    const auto windowShown = [&] {
      QProcess search;
      search.setProcessEnvironment(env);
      search.start(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                             QStringLiteral("^Echoplot$")});
      return search.waitForFinished(10000) && search.exitCode() == 0 &&
             !search.readAllStandardOutput().trimmed().isEmpty();
    };
    const auto shownBy = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!windowShown()) {
      ASSERT_EQ(Program.state(), QProcess::Running) << Program.readAllStandardError().toStdString();
      ASSERT_LT(std::chrono::steady_clock::now(), shownBy) << "the window did not show";
      QTest::qWait(200);
    }
  }
  QTest::qWait(5000);
  ASSERT_EQ(Program.state(), QProcess::Running) << Program.readAllStandardError().toStdString();

  const QString shots = qEnvironmentVariable("ECHOPLOT_SCREENSHOT_DIR");
  if (!shots.isEmpty()) {
    const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
    ASSERT_FALSE(import.isEmpty()) << "ImageMagick's import is needed for the screenshot";
    QDir().mkpath(shots);
    const QString file = QDir(shots).absoluteFilePath(QStringLiteral("echoplot-start.png"));
    QProcess shot;
    shot.setProcessEnvironment(env);
    shot.start(import, {QStringLiteral("-window"), QStringLiteral("root"), file});
    ASSERT_TRUE(shot.waitForFinished(kMustHappenMs));
    EXPECT_EQ(shot.exitCode(), 0) << shot.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(file));
    std::printf("screenshot: %s\n", file.toLocal8Bit().constData());
  }

  // A second start hands over to the first and ends without a window.
  QProcess second;
  second.setProcessEnvironment(env);
  second.start(program, {QStringLiteral("--from-test")});
  ASSERT_TRUE(second.waitForFinished(kMustHappenMs));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(Program.state(), QProcess::Running);

  // SIGTERM: an orderly end that writes the hourly counters.
  ::kill(static_cast<pid_t>(Program.processId()), SIGTERM);
  ASSERT_TRUE(Program.waitForFinished(kMustHappenMs));
  EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(Program.exitCode(), 0) << Program.readAllStandardError().toStdString();

  TEchoplotDB db(dbFile);
  for (const char* address : {"127.0.0.1", "::1"}) {
    const THourlyCounts counts = CountsOf(db, address);
    EXPECT_GE(counts.Successes, 3) << address << ": answered " << counts.Successes << " of " << counts.Samples;
    EXPECT_GE(counts.Successes + 1, counts.Samples) << address;
  }
}

// The title that the X server holds for a window (its _NET_WM_NAME), read with xprop.
QString TitleOnTheServer(WId window) {
  QProcess xprop;
  xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_NAME")});
  if (!xprop.waitForFinished(5000)) return QStringLiteral("(xprop did not answer)");
  const QString output = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
  const qsizetype first = output.indexOf(QLatin1Char('"'));
  return first < 0 ? output : output.mid(first + 1, output.lastIndexOf(QLatin1Char('"')) - first - 1);
}

// Runs only as the child of the test below, on the xcb platform with a notification area.
TEST(XvfbTrayChild, ClosingHidesInTheTrayAndExitEnds) {
  if (qEnvironmentVariable("ECHOPLOT_CHILD_MODE") != QStringLiteral("tray-window"))
    GTEST_SKIP() << "runs as the child of XvfbStartTest.WithANotificationAreaCloseHidesAndExitEnds";
  test::UseTemporaryDataFolder();
  // With the program's names a dialog's title on the window system is its caption alone.
  SetApplicationNames();
  if (!QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
    TfmAddHost dialog(nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, kMustHappenMs));
    EXPECT_EQ(TitleOnTheServer(dialog.winId()).toStdString(), "Add Host");
  }
  QTemporaryDir folder;
  TEchoplotDB db(folder.filePath(QStringLiteral("hosts.db")).toStdString());
  test::TFakeNetwork net;
  test::TFastClock clock;
  THostManagerServices services;
  services.Clock = &clock;
  services.MakeProvider = [&net] { return net.MakeProvider(); };
  services.Db = [&db]() -> TSQLiteDBEx& { return db; };
  THostManager manager(std::move(services));
  ASSERT_TRUE_WITHIN(TTrayIcon::IsAvailable(), 10000);

  // Start minimised with a notification area: the window stays hidden, the icon shows.
  Settings().SetBool("START_MINIMISED", true);
  {
    TfmMain window(manager);
    ASSERT_NE(window.TrayIcon(), nullptr);
    EXPECT_TRUE(window.TrayIcon()->Visible());
    window.ShowAtStart(true);
    QTest::qWait(200);
    EXPECT_FALSE(window.isVisible());
    window.TrayIconClick();
    EXPECT_TRUE(window.isVisible());
  }
  Settings().SetBool("START_MINIMISED", false);

  // Minimise to tray: closing hides the window and monitoring goes on; Exit ends the program.
  Settings().SetBool("MINIMISE_TO_TRAY", true);
  net.SetReply("192.0.2.80", true);
  const int32_t id = manager.AddHost("192.0.2.80", "")->ID;
  TfmMain window(manager);
  ASSERT_NE(window.TrayIcon(), nullptr);
  window.ShowAtStart(false);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kMustHappenMs));
  QSignalSpy terminated(&window, &TfmMain::Terminated);
  EXPECT_TRUE(window.ClosesToTray());
  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(terminated.count(), 0);
  EXPECT_TRUE(window.findChild<QTimer*>(QStringLiteral("tmRefresh"))->isActive());
  {
    THostManagerLock lock(manager);
    EXPECT_TRUE(manager.HasRunningThread(id));
  }
  window.TrayIconClick();
  EXPECT_TRUE(window.isVisible());
  window.pmiTrayExit->trigger();
  EXPECT_EQ(terminated.count(), 1);
  THostManagerLock lock(manager);
  EXPECT_FALSE(manager.HasRunningThread(id));
}

TEST_F(XvfbStartTest, WithANotificationAreaCloseHidesAndExitEnds) {
  if (!qEnvironmentVariableIsEmpty("ECHOPLOT_CHILD_MODE")) GTEST_SKIP() << "the child runs only its own case";
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
  if (xvfb.isEmpty() || trayer.isEmpty()) GTEST_SKIP() << "Xvfb or trayer is not installed";
  Server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("800x600x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  ASSERT_TRUE(Server.waitForStarted(kMustHappenMs));
  QByteArray number;
  for (QElapsedTimer waited; !number.contains('\n') && (!waited.isValid() || waited.elapsed() < kMustHappenMs);) {
    if (!waited.isValid()) waited.start();
    Server.waitForReadyRead(100);
    number += Server.readAllStandardOutput();
  }
  ASSERT_TRUE(number.contains('\n')) << "Xvfb did not report its display";
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  QProcess tray;
  tray.setProcessEnvironment(env);
  tray.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                      QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                      QStringLiteral("100")});
  ASSERT_TRUE(tray.waitForStarted(kMustHappenMs));

  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("ECHOPLOT_CHILD_MODE"), QStringLiteral("tray-window"));
  Program.setProcessEnvironment(env);
  Program.setProcessChannelMode(QProcess::MergedChannels);
  Program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=XvfbTrayChild.*")});
  const bool finished = Program.waitForFinished(2 * kMustHappenMs);
  const std::string output = Program.readAll().toStdString();
  tray.terminate();
  tray.waitForFinished(5000);
  ASSERT_TRUE(finished) << output;
  EXPECT_EQ(Program.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

}  // namespace
}  // namespace echoplot
