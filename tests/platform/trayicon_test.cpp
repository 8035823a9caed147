// test-labels: gui
// The notification-area icon. Offscreen there is no notification area; under Xvfb the icon docks
// into `trayer` when it runs. The Xvfb cases run this executable again on the xcb platform
// (ECHOPLOT_CHILD_MODE=tray) and are skipped when Xvfb or trayer is missing.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Platform/OSUtil.h"
#include "Platform/TrayIcon.Linux.h"
#include "support/TestSupport.h"

namespace echoplot {
namespace {

using test::PrintLine;
using test::TChild;
using test::kMustHappenMs;
using test::WaitFor;

QIcon FilledIcon(QColor color) {
  QPixmap pixmap(16, 16);
  pixmap.fill(color);
  return QIcon(pixmap);
}

// Reports the icon on standard output: availability, then every change of its docked geometry.
int RunChild(int argc, char** argv) {
  QApplication app(argc, argv);
  PrintLine(QStringLiteral("available:%1").arg(TTrayIcon::IsAvailable() ? 1 : 0));
  QMenu menu;
  menu.addAction(QStringLiteral("Show Echoplot"));
  TTrayIcon tray(&app);
  tray.SetPopupMenu(&menu);
  tray.SetVisible(true);
  tray.SetIcon(FilledIcon(Qt::green));
  PrintLine(QStringLiteral("menu:%1").arg(tray.SystemTrayIcon()->contextMenu() == &menu ? 1 : 0));
  QRect last;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const QRect g = tray.SystemTrayIcon()->geometry();
    if (g != last) {
      last = g;
      PrintLine(QStringLiteral("docked:%1").arg(g.isValid() && !g.isEmpty() ? 1 : 0));
    }
  });
  poll.start(50);
  QTimer::singleShot(20000, &app, &QCoreApplication::quit);
  // Ends when the parent closes our standard input.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char c;
    if (::read(STDIN_FILENO, &c, 1) <= 0) app.quit();
  });
  app.exec();
  return 0;
}

// ---- offscreen ----------------------------------------------------------------------------------

TEST(TrayIcon, OffscreenHasNoNotificationArea) { EXPECT_FALSE(TTrayIcon::IsAvailable()); }

TEST(TrayIcon, VisibilityPictureMenuAndSize) {
  QObject owner;
  auto* tray = new TTrayIcon(&owner);
  EXPECT_FALSE(tray->Visible());
  EXPECT_EQ(tray->GetIconSize(), GetOSUtil().GetSmallIconSize());
  // A picture assigned while hidden is the one shown later.
  tray->SetIcon(FilledIcon(Qt::red));
  tray->SetVisible(true);
  tray->SetVisible(true);
  EXPECT_TRUE(tray->Visible());
  EXPECT_EQ(tray->SystemTrayIcon()->icon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
  tray->SetIcon(FilledIcon(Qt::blue));  // every change goes to the notification area
  EXPECT_EQ(tray->SystemTrayIcon()->icon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::blue));
  tray->SetVisible(false);
  EXPECT_FALSE(tray->Visible());

  auto menu = std::make_unique<QMenu>();
  tray->SetPopupMenu(menu.get());
  EXPECT_EQ(tray->PopupMenu(), menu.get());
  EXPECT_EQ(tray->SystemTrayIcon()->contextMenu(), menu.get());
  menu.reset();
  EXPECT_EQ(tray->PopupMenu(), nullptr);  // not owned, and not left dangling
}

TEST(TrayIcon, OnlyASingleClickRaisesOnClick) {
  QObject owner;
  TTrayIcon tray(&owner);
  int clicks = 0;
  TCustomTrayIcon* sender = nullptr;
  tray.OnClick = [&](TCustomTrayIcon* s) {
    ++clicks;
    sender = s;
  };
  QSystemTrayIcon* sys = tray.SystemTrayIcon();
  emit sys->activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(sender, &tray);
  emit sys->activated(QSystemTrayIcon::DoubleClick);
  emit sys->activated(QSystemTrayIcon::Context);
  emit sys->activated(QSystemTrayIcon::MiddleClick);
  EXPECT_EQ(clicks, 1);
}

TEST(TrayIcon, TipIsTheTitleCutTo127Characters) {
  const QString saved = QGuiApplication::applicationDisplayName();
  QGuiApplication::setApplicationDisplayName(QString(200, QLatin1Char('x')));
  QObject owner;
  TTrayIcon tray(&owner);
  tray.SetVisible(true);
  EXPECT_EQ(tray.SystemTrayIcon()->toolTip(), QString(127, QLatin1Char('x')));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Echoplot"));
  EXPECT_EQ(TTrayIcon::TipText(), QStringLiteral("Echoplot"));
  QGuiApplication::setApplicationDisplayName(saved);
}

// ---- Xvfb ---------------------------------------------------------------------------------------

class XvfbTray : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
    FXvfb.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    ASSERT_TRUE(FXvfb.waitForStarted(kMustHappenMs));
    ASSERT_TRUE(WaitFor([&] { return FXvfb.canReadLine() || FXvfb.waitForReadyRead(20); }));
    FDisplay = ":" + QString::fromLatin1(FXvfb.readLine()).trimmed();
  }
  void TearDown() override {
    StopTrayer();
    FXvfb.terminate();
    FXvfb.waitForFinished(5000);
  }
  bool StartTrayer() {
    const QString trayer = QStandardPaths::findExecutable("trayer");
    if (trayer.isEmpty()) return false;
    FTrayer = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", FDisplay);
    FTrayer->setProcessEnvironment(env);
    FTrayer->start(trayer, {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100"});
    return FTrayer->waitForStarted(kMustHappenMs);
  }
  void StopTrayer() {
    if (!FTrayer) return;
    FTrayer->kill();
    FTrayer->waitForFinished(5000);
    FTrayer.reset();
  }
  bool StartChild(TChild& child) {
    // The child finds the notification area on X only, never through a session bus.
    return child.Start("tray", {}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + FDisplay, "DBUS_SESSION_BUS_ADDRESS"});
  }
  QProcess FXvfb;
  std::unique_ptr<QProcess> FTrayer;
  QString FDisplay;
};

TEST_F(XvfbTray, WithoutATrayHostNothingIsAvailable) {
  TChild child;
  ASSERT_TRUE(StartChild(child));
  ASSERT_TRUE(WaitFor([&] { return child.Has("menu:1"); }));
  EXPECT_EQ(child.Lines.value(0), "available:0");
  WaitFor([&] { return child.Has("docked:1"); }, 500);
  EXPECT_FALSE(child.Lines.contains("docked:1"));
  child.Process->closeWriteChannel();
  EXPECT_TRUE(child.Finish());
}

TEST_F(XvfbTray, DocksIntoTrayerAndComesBackAfterItRestarts) {
  if (!StartTrayer()) GTEST_SKIP() << "trayer is not installed";
  TChild child;
  // trayer owns the tray selection a moment after it starts.
  ASSERT_TRUE(WaitFor([&] {
    TChild probe;
    if (!StartChild(probe) || !WaitFor([&] { return probe.Has("menu:1"); })) return false;
    probe.Process->closeWriteChannel();
    probe.Finish();
    return probe.Lines.value(0) == "available:1";
  }));
  ASSERT_TRUE(StartChild(child));
  ASSERT_TRUE(WaitFor([&] { return child.Has("docked:1"); }));
  EXPECT_TRUE(child.Lines.contains("available:1"));
  EXPECT_TRUE(child.Lines.contains("menu:1"));

  // The tray host goes away and comes back: the visible icon is put back.
  StopTrayer();
  child.Lines.clear();
  ASSERT_TRUE(WaitFor([&] { return child.Has("docked:0"); }));
  ASSERT_TRUE(StartTrayer());
  EXPECT_TRUE(WaitFor([&] { return child.Has("docked:1"); })) << child.Lines.join(' ').toStdString();
  child.Process->closeWriteChannel();
  EXPECT_TRUE(child.Finish());
}

}  // namespace
}  // namespace echoplot

int main(int argc, char** argv) {
  if (qgetenv("ECHOPLOT_CHILD_MODE") == "tray") return echoplot::RunChild(argc, argv);
  // Headless unless told otherwise (ctest lists the tests without the test environment).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
