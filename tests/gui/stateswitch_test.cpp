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

// The frame lies from (1, 1) to the right and bottom edges, border-width thick, and meets the segments
// on every side; row and column 0 stay the window colour. Border widths 1 and 2, in a light and a dark
// palette set after the switch was built (the frame colour is read when painting).
TEST(StateSwitch, FrameHugsTheSegmentsInThePalettesTextColour) {
  for (const int border : {1, 2}) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(testing::Message() << "border " << border << (dark ? " dark" : " light"));
      TShownSwitch shown({"5m", "30m", "1h"}, 120, 24, border);
      QPalette pal = shown.Switch.palette();
      const QColor text = dark ? QColor(0xE0, 0xE0, 0xE0) : QColor(Qt::black);
      const QColor window = dark ? QColor(0x20, 0x20, 0x20) : QColor(0xF0, 0xF0, 0xF0);
      pal.setColor(QPalette::WindowText, text);
      pal.setColor(QPalette::Window, window);
      pal.setColor(QPalette::Highlight, QColor(0x26, 0x4F, 0x78));
      shown.Switch.setPalette(pal);
      const QImage image = shown.Switch.grab().toImage();
      const int midY = 12, midX = 60;
      EXPECT_NE(image.pixelColor(0, midY).rgb(), text.rgb()) << "column 0 is outside the frame";
      EXPECT_NE(image.pixelColor(midX, 0).rgb(), text.rgb()) << "row 0 is outside the frame";
      for (int i = 0; i < border; ++i) {
        EXPECT_EQ(image.pixelColor(1 + i, midY).rgb(), text.rgb()) << "left, x " << 1 + i;
        EXPECT_EQ(image.pixelColor(119 - i, midY).rgb(), text.rgb()) << "right, x " << 119 - i;
        EXPECT_EQ(image.pixelColor(midX, 1 + i).rgb(), text.rgb()) << "top, y " << 1 + i;
        EXPECT_EQ(image.pixelColor(midX, 23 - i).rgb(), text.rgb()) << "bottom, y " << 23 - i;
      }
      // No gap between frame and segments: the selected first segment starts right inside the frame,
      // the last one ends right inside it.
      EXPECT_EQ(image.pixelColor(1 + border, midY).rgb(), QColor(0x26, 0x4F, 0x78).rgb());
      EXPECT_EQ(image.pixelColor(119 - border, midY).rgb(), window.rgb());
    }
  }
}

TEST(StateSwitch, WidthForItemsFitsTheWidestTranslatedCaption) {
  TStateSwitch sw;
  sw.SetBorderWidth(1);
  sw.SetItems({"5m", "30m", "1h", "24h", "7d"});
  const int english = sw.WidthForItems();
  sw.SetItems({QString::fromUtf8("5 Min."), QString::fromUtf8("30 Min."), QString::fromUtf8("1 Std."),
               QString::fromUtf8("24 Std."), QString::fromUtf8("7 Tage")});
  const int german = sw.WidthForItems();
  EXPECT_GT(german, english);
  // At that width every caption is painted whole (no ellipsis).
  TShownSwitch shown(sw.Items(), german, 24, 1);
  const QFontMetrics metrics(shown.Switch.font());
  ASSERT_EQ(shown.Switch.ItemRects().size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_GE(shown.Switch.ItemRects()[static_cast<size_t>(i)].width(),
              metrics.horizontalAdvance(shown.Switch.Items()[i]))
        << shown.Switch.Items()[i].toStdString();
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

TEST(StateSwitch, ArrowKeysHomeAndEndSelectAsAClickDoes) {
  TShownSwitch shown({"Small", "Medium", "Large"});
  QAction action;
  int triggered = 0;
  QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
  shown.Switch.SetAction(&action);
  EXPECT_EQ(shown.Switch.focusPolicy() & Qt::TabFocus, Qt::TabFocus) << "in the Tab order";
  QSignalSpy clicks(&shown.Switch, &TStateSwitch::clicked);
  const struct {
    Qt::Key Key;
    int Expected;
  } steps[] = {{Qt::Key_Right, 1}, {Qt::Key_Down, 2}, {Qt::Key_Right, 2}, {Qt::Key_Left, 1},
               {Qt::Key_Up, 0},    {Qt::Key_Left, 0}, {Qt::Key_End, 2},   {Qt::Key_Home, 0}};
  int changes = 0;
  for (const auto& step : steps) {
    const int before = shown.Switch.ItemIndex();
    QTest::keyClick(&shown.Switch, step.Key);
    EXPECT_EQ(shown.Switch.ItemIndex(), step.Expected) << static_cast<int>(step.Key);
    changes += before != step.Expected;
  }
  // A key at either end changes nothing and fires nothing.
  EXPECT_EQ(clicks.count(), changes);
  EXPECT_EQ(triggered, changes);
  QTest::keyClick(&shown.Switch, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(shown.Switch.ItemIndex(), 0) << "modified keys are left to others";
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
