#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include "GUI/GUI.Notification.h"
#include "support/bidi.h"
#include "support/fakes.h"

namespace echoplot {
namespace {

// A host name as the texts hold it: isolated, so that its direction marks stay inside it.
std::string I(const char* name) { return std::string("\u2068") + name + "\u2069"; }

// Keeps the given order, so a case can check that the text reorders by kind: the second case lists
// the recovery first, yet its expected text puts the offline line first.
std::vector<TStatusChangeInfo> Changes(std::initializer_list<std::pair<const char*, TStatusChangeKind>> items) {
  std::vector<TStatusChangeInfo> list;
  for (const auto& [name, kind] : items) list.push_back({name, kind});
  return list;
}

class Notification : public ::testing::Test {
 protected:
  // The current notification is null when none is shown or the last one closed itself, and
  // deleting null does nothing.
  void TearDown() override {
    delete TfmNotification::CurrentNotification();
  }
  // QPointer only turns null once the posted DeferredDelete events are processed, and outside an
  // event loop only this call processes them.
  static void Flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  // The window's palette follows this fake's Dark flag, as WindowShowsTitleLinesAndSchemeColours
  // checks.
  test::TFakeColorSource Colors;
};

TEST_F(Notification, LinesAndDotColourByKind) {
  // Guards names the rule a case protects and is printed when that case fails.
  const struct {
    const char* Guards;
    std::vector<TStatusChangeInfo> List;
    std::string Text;
    TColor Dot;
  } cases[] = {
      {"one host offline", Changes({{"web", sckOffline}}), I("web") + " went offline\n", kColorOffline},
      {"two offline and one recovery, offline first",
       Changes({{"c", sckRecovery}, {"a", sckOffline}, {"b", sckOffline}}),
       "2 hosts went offline: " + I("a") + ", " + I("b") + "\n" + I("c") + " recovered\n", kColorOffline},
      {"six degraded: three names then the overflow without a separator",
       Changes({{"a", sckDegraded}, {"b", sckDegraded}, {"c", sckDegraded}, {"d", sckDegraded}, {"e", sckDegraded},
                {"f", sckDegraded}}),
       "6 hosts degraded: " + I("a") + ", " + I("b") + ", " + I("c") + "... and 3 more\n", kColorDegraded},
      {"recoveries only are green", Changes({{"a", sckRecovery}, {"b", sckRecovery}}),
       "2 hosts recovered: " + I("a") + ", " + I("b") + "\n", kColorOnline},
      {"degraded beats recovery", Changes({{"a", sckRecovery}, {"b", sckDegraded}}),
       I("b") + " is degraded\n" + I("a") + " recovered\n", kColorDegraded},
  };
  // In the six-degraded case only three names are listed, and the overflow count is 6 − 3 = 3,
  // appended directly after the last name.
  for (const auto& c : cases) {
    EXPECT_EQ(BuildNotificationText(c.List), c.Text) << c.Guards;
    EXPECT_EQ(NotificationDotColor(c.List), c.Dot) << c.Guards;
  }
}

TEST_F(Notification, NamesWithPercentSignsAreTextNotFormats) {
  // printf-style specifiers in a name must come out literally, so the name is never used as a
  // format string.
  EXPECT_EQ(BuildNotificationText(Changes({{"100%s %d", sckOffline}})), I("100%s %d") + " went offline\n");
}

TEST_F(Notification, DirectionMarksInOneNameDoNotReorderTheOthers) {
  // U+202E is a right-to-left override. The isolate marks keep it inside the first name, so the
  // names after it keep their left-to-right order.
  TfmNotification::ShowChanges(
      Changes({{"\u202Eevil", sckOffline}, {"gw.example", sckOffline}, {"10.9.0.4", sckOffline}}));
  TfmNotification* window = TfmNotification::CurrentNotification();
  ASSERT_NE(window, nullptr);
  // All three hosts went offline, so they share the first line.
  const QString line = window->LinesText().split(QLatin1Char('\n')).front();
  EXPECT_TRUE(test::ReadsLeftToRight(line, QStringLiteral("gw.example"))) << line.toStdString();
  EXPECT_TRUE(test::ReadsLeftToRight(line, QStringLiteral("10.9.0.4"))) << line.toStdString();
}

TEST_F(Notification, WindowShowsTitleLinesAndSchemeColours) {
  Colors.Dark = true;  // Sunset: black background, grey text
  TfmNotification::ShowChanges(Changes({{"gw", sckOffline}}));
  TfmNotification* window = TfmNotification::CurrentNotification();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->TitleText(), "Host Status Change");
  EXPECT_EQ(window->LinesText(), QString::fromStdString(I("gw") + " went offline\n"));
  EXPECT_EQ(window->DotColor(), kColorOffline);
  EXPECT_EQ(window->palette().color(QPalette::Window), QColor(0, 0, 0));
  EXPECT_EQ(window->palette().color(QPalette::WindowText), QColor(0xAA, 0xAA, 0xAA));
  // 320×80 is the size for a single line; WindowGrowsWithItsLines checks that more lines make the
  // window taller.
  EXPECT_EQ(window->size(), QSize(320, 80));
  const QImage image = window->grab().toImage();
  // (20, 20) lies inside the dot, while (300, 75) lies near the bottom-right corner, where only
  // the background shows.
  EXPECT_EQ(image.pixelColor(20, 20), ColorToQColor(kColorOffline)) << "the dot's centre";
  EXPECT_EQ(image.pixelColor(300, 75), QColor(0, 0, 0));
  // An opacity of 230 out of 255 is about 0.902; the tolerance absorbs rounding in the platform's
  // opacity.
  EXPECT_NEAR(window->windowOpacity(), 230.0 / 255.0, 0.01);
}

TEST_F(Notification, WindowGrowsWithItsLines) {
  std::vector<TStatusChangeInfo> list;
  // Four offline hosts, one degraded and one recovery give three lines, more than the single line
  // the 80-pixel height holds.
  for (const char* name : {"alpha.example.org", "beta.example.org", "gamma.example.org", "delta.example.org"})
    list.push_back({name, sckOffline});
  list.push_back({"one.example.org", sckDegraded});
  list.push_back({"two.example.org", sckRecovery});
  TfmNotification::ShowChanges(list);
  TfmNotification* window = TfmNotification::CurrentNotification();
  ASSERT_NE(window, nullptr);
  EXPECT_GT(window->height(), 80);
  // Title label first, then the text label at y 32: height = 32 + its height + 12.
  int textHeight = 0;
  // The text label is found by its y of 32, because findChildren also returns the title label.
  for (const QLabel* label : window->findChildren<QLabel*>())
    if (label->y() == 32) textHeight = label->height();
  EXPECT_EQ(window->height(), 32 + textHeight + 12);
}

TEST_F(Notification, PlacementBesideTheTaskbar) {
  const QSize size(320, 100);
  const QRect work(0, 0, 1920, 1040);
  const struct {
    const char* Guards;
    TTaskbarInfo Taskbar;
    QPoint Expected;
  } cases[] = {
      {"bottom", {QRect(0, 1040, 1920, 40), TTaskbarInfo::Bottom}, {1920 - 320 - 8, 1040 - 100 - 8}},
      {"top", {QRect(0, 0, 1920, 40), TTaskbarInfo::Top}, {1920 - 320 - 8, 40 + 8}},
      {"left: bottom of the screen, 8 px right of it", {QRect(0, 0, 60, 1080), TTaskbarInfo::Left}, {68, 1080 - 108}},
      {"right", {QRect(1860, 0, 60, 1080), TTaskbarInfo::Right}, {1860 - 328, 1080 - 108}},
  };
  // Worked numbers: bottom gives x = 1920 − 320 − 8 = 1592 and y = 1040 − 100 − 8 = 932. Left
  // gives x = 60 + 8 = 68 and y = 1080 − 100 − 8 = 972, which uses the taskbar's bottom rather
  // than the work area's.
  for (const auto& c : cases) EXPECT_EQ(NotificationPosition(size, c.Taskbar, work), c.Expected) << c.Guards;
  // With no taskbar the same margins apply to the work area: 1920 − 328 = 1592 and 1080 − 108 =
  // 972.
  EXPECT_EQ(NotificationPosition(size, std::nullopt, QRect(0, 0, 1920, 1080)), QPoint(1592, 972))
      << "no taskbar: the work area's corner";
}

TEST_F(Notification, ClosesOnTheFifthTickAndANewListRestartsTheCount) {
  TfmNotification::ShowChanges(Changes({{"a", sckOffline}}));
  QPointer<TfmNotification> first = TfmNotification::CurrentNotification();
  // Three ticks here must not carry over: the window that replaces this one starts counting from
  // zero.
  for (int i = 0; i < 3; ++i) first->TimerTick();
  TfmNotification::ShowChanges(Changes({{"b", sckRecovery}}));
  Flush();
  EXPECT_TRUE(first.isNull()) << "the first window is gone";
  QPointer<TfmNotification> second = TfmNotification::CurrentNotification();
  ASSERT_FALSE(second.isNull());
  EXPECT_EQ(second->Ticks(), 0);
  for (int i = 0; i < 4; ++i) second->TimerTick();
  EXPECT_TRUE(second->isVisible()) << "four seconds";
  second->TimerTick();
  Flush();
  EXPECT_TRUE(second.isNull()) << "closed and freed on the fifth tick";
  EXPECT_EQ(TfmNotification::CurrentNotification(), nullptr);
}

TEST_F(Notification, EmptyListLeavesTheShownWindowInPlace) {
  // An empty list shows no window, and a later empty list must not close or replace the one
  // already shown.
  TfmNotification::ShowChanges({});
  EXPECT_EQ(TfmNotification::CurrentNotification(), nullptr);
  TfmNotification::ShowChanges(Changes({{"a", sckOffline}}));
  TfmNotification* shown = TfmNotification::CurrentNotification();
  TfmNotification::ShowChanges({});
  EXPECT_EQ(TfmNotification::CurrentNotification(), shown);
  EXPECT_TRUE(shown->isVisible());
}

TEST_F(Notification, ClickOnAnyPartCloses) {
  TfmNotification::ShowChanges(Changes({{"a", sckOffline}}));
  QPointer<TfmNotification> window = TfmNotification::CurrentNotification();
  // Point (40, 15) falls on the title label, so a click on a child widget must close the window
  // too.
  QTest::mouseClick(window->childAt(40, 15), Qt::LeftButton);  // the title
  Flush();
  EXPECT_TRUE(window.isNull());
}

TEST_F(Notification, TakesNoFocusAndHasNoTaskbarButton) {
  QLineEdit editor;
  editor.show();
  editor.activateWindow();
  editor.setFocus();
  // The editor must be active first, so the checks below can show that the notification took
  // neither focus nor activation from it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
  TfmNotification::ShowChanges(Changes({{"a", sckOffline}}));
  TfmNotification* window = TfmNotification::CurrentNotification();
  // The short wait gives the window system time to act on the show before focus and activation are
  // read.
  QTest::qWait(50);
  EXPECT_EQ(QApplication::focusWidget(), &editor);
  EXPECT_EQ(QApplication::activeWindow(), &editor);
  EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_EQ(window->windowType(), Qt::ToolTip) << "tool-tip windows get no taskbar button";
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
}

}  // namespace
}  // namespace echoplot
