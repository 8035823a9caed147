#include <gtest/gtest.h>

#include <QAction>
#include <QSignalSpy>
#include <QTest>

#include "Graphics/Graphics.StateSwitch.h"

namespace echoplot {
namespace {

// A shown switch with items, painted once so that its segments exist.
struct TShownSwitch {
  explicit TShownSwitch(QStringList items, int width = 320, int height = 24, int border = 1) {
    Switch.resize(width, height);
    Switch.SetBorderWidth(border);
    Switch.SetItems(items);
    Switch.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Switch));
    Switch.grab();  // paints once
  }
  TStateSwitch Switch;
};

TEST(StateSwitch, NewSwitchChecksTheIndexOnlyWhenItChanges) {
  TStateSwitch sw;
  EXPECT_EQ(sw.ItemIndex(), 0);
  EXPECT_EQ(sw.BorderWidth(), 2);
  EXPECT_NO_THROW(sw.SetItemIndex(0));
  try {
    sw.SetItemIndex(1);
    FAIL() << "no error";
  } catch (const ERangeError& e) {
    EXPECT_STREQ(e.what(), "Invalid item index");
  }
  sw.SetItems({"a", "b"});
  EXPECT_THROW(sw.SetItemIndex(-1), ERangeError);
  EXPECT_THROW(sw.SetItemIndex(2), ERangeError);
  sw.SetItemIndex(1);
  EXPECT_EQ(sw.ItemIndex(), 1);
}

TEST(StateSwitch, SegmentsShareTheWidthAndTheLastTakesTheRemainder) {
  TShownSwitch shown({"Small", "Medium", "Large"});
  const auto& rects = shown.Switch.ItemRects();
  ASSERT_EQ(rects.size(), 3u);
  // Area: left and top in by 1, then by the border width: x 2 .. 319 (edge), y 2 .. 23.
  EXPECT_EQ(rects[0], QRect(2, 2, 105, 21));
  EXPECT_EQ(rects[1], QRect(107, 2, 105, 21));
  EXPECT_EQ(rects[2], QRect(212, 2, 107, 21));
}

TEST(StateSwitch, TooNarrowForItsItemsPaintsNoSegments) {
  TShownSwitch shown({"a", "b", "c", "d"}, 6, 24, 1);  // area 3 px for 4 items
  EXPECT_TRUE(shown.Switch.ItemRects().empty());
}

TEST(StateSwitch, SelectedSegmentIsFilledWithTheHighlightColour) {
  TShownSwitch shown({"5m", "30m"});
  shown.Switch.SetItemIndex(1);
  const QImage image = shown.Switch.grab().toImage();
  const QPalette& pal = shown.Switch.palette();
  EXPECT_EQ(image.pixelColor(300, 5).rgb(), pal.color(QPalette::Highlight).rgb());
  EXPECT_EQ(image.pixelColor(5, 5).rgb(), pal.color(QPalette::Window).rgb());
}

TEST(StateSwitch, LeftClickOnAnotherSegmentSelectsItAndFiresOnce) {
  TShownSwitch shown({"Small", "Medium", "Large"});
  QSignalSpy clicks(&shown.Switch, &TStateSwitch::clicked);
  QTest::mouseClick(&shown.Switch, Qt::LeftButton, {}, QPoint(250, 10));
  EXPECT_EQ(shown.Switch.ItemIndex(), 2);
  EXPECT_EQ(clicks.count(), 1);
  // Edges: the left edge of a segment belongs to it, its right edge to the next.
  QTest::mouseClick(&shown.Switch, Qt::LeftButton, {}, QPoint(107, 10));
  EXPECT_EQ(shown.Switch.ItemIndex(), 1);
  EXPECT_EQ(clicks.count(), 2);
}

TEST(StateSwitch, ClicksThatChangeNothing) {
  TShownSwitch shown({"Small", "Medium", "Large"});
  QSignalSpy clicks(&shown.Switch, &TStateSwitch::clicked);
  QTest::mouseClick(&shown.Switch, Qt::LeftButton, {}, QPoint(10, 10));   // the selected one
  QTest::mouseClick(&shown.Switch, Qt::RightButton, {}, QPoint(250, 10));  // right button
  QTest::mouseClick(&shown.Switch, Qt::LeftButton, {}, QPoint(1, 1));      // the frame (QPoint(0, 0) would mean the centre)
  shown.Switch.SetItemIndex(1);                                            // code: no event
  EXPECT_EQ(shown.Switch.ItemIndex(), 1);
  EXPECT_EQ(clicks.count(), 0);
}

TEST(StateSwitch, BeforeTheFirstPaintClicksSelectNothing) {
  TStateSwitch sw;
  sw.resize(320, 24);
  sw.SetItems({"a", "b"});
  QSignalSpy clicks(&sw, &TStateSwitch::clicked);
  QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(250, 10));
  EXPECT_EQ(sw.ItemIndex(), 0);
  EXPECT_EQ(clicks.count(), 0);
}

TEST(StateSwitch, ChangingAnItemTextRepaintsAtOnce) {
  TShownSwitch shown({"one", "two"});
  const QImage before = shown.Switch.grab().toImage();
  shown.Switch.SetItem(1, "a much longer text");
  EXPECT_NE(shown.Switch.grab().toImage(), before);
}

TEST(StateSwitch, BoundActionFollowsItsCheckedStateAndIsTriggeredByClicks) {
  TShownSwitch shown({"off", "on"});
  QAction action;
  action.setCheckable(true);
  shown.Switch.SetAction(&action);
  QSignalSpy triggered(&action, &QAction::triggered);
  action.setChecked(true);
  EXPECT_EQ(shown.Switch.ItemIndex(), 1);
  action.setChecked(false);
  EXPECT_EQ(shown.Switch.ItemIndex(), 0);
  QTest::mouseClick(&shown.Switch, Qt::LeftButton, {}, QPoint(250, 10));
  EXPECT_EQ(triggered.count(), 1);
}

}  // namespace
}  // namespace echoplot
