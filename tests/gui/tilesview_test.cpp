/*
 * Drives the tiles view through its test helper on a shown 800 x 600 page and checks tile
 * geometry, colours, filtering, selection, keyboard, focus and context-menu handling. Each fixture
 * test feeds host snapshots built from parameter lists into UpdateSnapshot, then acts through
 * QTest mouse and key events or direct calls such as SetFilter and SetTileSize. Results are read
 * from helper accessors and from pixels of images grabbed from the board. Selection changes are
 * counted through the OnSelectionChanged callback, so a test can tell changes made by clicks and
 * keys from those made by snapshots or filters. One plain test checks the language tables for the
 * empty-board texts.
 */
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QLabel>
#include <QApplication>
#include <QScrollBar>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QSignalSpy>
#include <QPaintEvent>
#include <QTest>

#include "Common/Common.Lang.h"
#include "GUI/GUI.TilesView.h"
#include "support/fakes.h"
#include "support/snapshots.h"

namespace echoplot {
namespace {

using test::MakeSnapshot;
using test::THostParams;

// Builds a fresh owned list with one snapshot per parameter set, in the given order;
// UpdateSnapshot takes the unique_ptr, so each call hands over a new list.
std::unique_ptr<THostSnapshotList> List(std::initializer_list<THostParams> hosts) {
  auto list = std::make_unique<THostSnapshotList>();
  for (const THostParams& params : hosts) list->push_back(MakeSnapshot(params));
  return list;
}

// A 800 x 600 tiles page with the view on it, Citrus colours (light system, nothing stored).
class TilesView : public ::testing::Test {
 protected:
  // The page gets its size before the view is built on it, and is shown and exposed before any
  // test runs, so tile layout, mouse events and grabs work on a mapped widget.
  TilesView() {
    Page.resize(800, 600);
    View = std::make_unique<TTilesViewHelper>(&Page, &Menu);
    // Every selection change the view reports bumps the counter; tests compare it with the number
    // of user actions they expect to have changed the selection.
    View->OnSelectionChanged = [this] { ++SelectionEvents; };
    Page.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Page));
  }
  // grab() repaints the whole board into the image, so it reflects the current state even where
  // the screen was only partly repainted.
  QImage Board() const { return View->Board()->grab().toImage(); }
  QPoint Centre(int index) const { return View->TileRect(index).center(); }
  // A point inside the tile's fill, clear of its dot, texts and sparkline.
  QPoint FillPoint(int index) const { return View->TileRect(index).topLeft() + QPoint(100, 14); }

  // Declared first, so it is built before the page and view and destroyed after them, as members
  // are destroyed in reverse order.
  test::TFakeColorSource Colors;
  QWidget Page;
  QMenu Menu;
  // Declared after the page and the menu, so the view is destroyed before the widgets it was given
  // pointers to.
  std::unique_ptr<TTilesViewHelper> View;
  int SelectionEvents = 0;
};

TEST_F(TilesView, ThreeSizesAndOthersCountAsMedium) {
  View->UpdateSnapshot(List({{1}, {2}}));
  // Medium is the size before any SetTileSize call.
  EXPECT_EQ(View->TileRect(0).size(), QSize(180, 110));
  const struct {
    int Size;
    QSize Expected;
  } cases[] = {{0, {120, 70}}, {2, {240, 150}}, {7, {180, 110}}, {1, {180, 110}}};
  for (const auto& c : cases) {
    View->SetTileSize(c.Size);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(View->TileRect(i).size(), c.Expected) << c.Size;
  }
  // Tiles wrap at the board's width with 4 px around each: 800 / 188 = 4 medium tiles per row.
  EXPECT_EQ(View->TileRect(1).topLeft(), QPoint(4 + 188, 4));
}

TEST_F(TilesView, TileColoursByStatusAndHover) {
  const TGraphColorScheme& citrus = *FindColorScheme("Citrus");
  const TTileColors degraded = TileColors(citrus, hsDegraded, false, 1);
  // The last argument of TileColors stays 1 in every call here.
  EXPECT_EQ(degraded.Fill, QColor(147, 138, 112));
  EXPECT_EQ(degraded.Border, QColor(0xFF, 0xC6, 0x1A));
  EXPECT_EQ(degraded.BorderWidth, 2);
  // Hovering lightens each channel by 15: 147, 138, 112 become 162, 153, 127.
  EXPECT_EQ(TileColors(citrus, hsDegraded, true, 1).Fill, QColor(162, 153, 127));
  const TTileColors offline = TileColors(citrus, hsOffline, false, 1);
  // The offline fill mixes grey 128 with the border's channel at 205 : 50 over 255; for red, (128
  // * 205 + 231 * 50) / 255 = 37790 / 255 = 148 after integer division.
  EXPECT_EQ(offline.Fill, QColor((128 * 205 + 0xE7 * 50) / 255, (128 * 205 + 0x53 * 50) / 255, (128 * 205 + 0x29 * 50) / 255));
  // Offline gets a 4 px border, degraded 2 px.
  EXPECT_EQ(offline.BorderWidth, 4);
  const TTileColors online = TileColors(citrus, hsOnline, false, 1);
  EXPECT_EQ(online.Fill, QColor(128, 128, 128));
  EXPECT_EQ(online.Border, QColor(0x63, 0xBE, 0x1E, 120));
  EXPECT_EQ(TileColors(citrus, hsNone, false, 1).Border, QColor(0x66, 0x66, 0x66, 100));
  // White stays white when hovered.
  TGraphColorScheme white = citrus;
  white.BackColor = HexToColor(0xFFFFFF);
  // Hover lightening stops at 255, so a white fill cannot change.
  EXPECT_EQ(TileColors(white, hsOnline, true, 1).Fill, QColor(255, 255, 255));
}

TEST_F(TilesView, HoverLightensTheTileUnderTheMouseOnly) {
  View->UpdateSnapshot(List({{1, "a", "", hsDegraded}, {2, "b", "", hsDegraded}}));
  // A move alone, without a click, sets the hover index.
  QTest::mouseMove(View->Board(), Centre(1));
  EXPECT_EQ(View->HoverIndex(), 1);
  QImage image = Board();
  EXPECT_EQ(image.pixelColor(FillPoint(0)), QColor(147, 138, 112));
  EXPECT_EQ(image.pixelColor(FillPoint(1)), QColor(162, 153, 127));
  // Tiles start at (4, 4), so (2, 2) hits no tile and the hover index falls to -1.
  QTest::mouseMove(View->Board(), QPoint(2, 2));  // the spacing around the first tile
  EXPECT_EQ(View->HoverIndex(), -1);
  // Leaving repaints the former hover tile back to its plain degraded fill.
  EXPECT_EQ(Board().pixelColor(FillPoint(1)), QColor(147, 138, 112));
}

TEST_F(TilesView, FilterIgnoresCaseAndSurroundingSpacesAndMatchesNameOrAddress) {
  View->UpdateSnapshot(List({{1, "10.0.0.1", "main router"}, {2, "gateway.example"}, {3, "router.example", "Core"}}));
  // Surrounding spaces and the tab are trimmed and case is ignored: host 1 matches by its name,
  // host 3 by its address, host 2 by neither.
  View->SetFilter("  ROUTER \t");
  ASSERT_EQ(View->TileCount(), 2);
  // Tile indices count only the shown tiles, so tile 1 is host 3 here, not host 2.
  QTest::mouseClick(View->Board(), Qt::LeftButton, {}, Centre(1));
  EXPECT_EQ(View->GetSelectedHostIds(), std::vector<int32_t>{3});
  View->SetFilter("nothing like it");
  EXPECT_EQ(View->TileCount(), 0);
  EXPECT_TRUE(View->EmptyLabel()->isVisible());
  EXPECT_FALSE(View->ScrollArea()->isVisible());
  // A filter that matches nothing shows the same text as a board with no hosts.
  EXPECT_EQ(View->EmptyLabel()->text(), "No hosts configured.\nClick Add Host to add one.");
  View->SetFilter("");
  EXPECT_EQ(View->TileCount(), 3);
  EXPECT_FALSE(View->EmptyLabel()->isVisible());
}

TEST_F(TilesView, NoHostsShowsTheTwoLineText) {
  View->UpdateSnapshot(std::make_unique<THostSnapshotList>());
  EXPECT_TRUE(View->EmptyLabel()->isVisible());
  // A null snapshot is treated like an empty list, and with no tiles there is no selected host.
  View->UpdateSnapshot(nullptr);
  EXPECT_TRUE(View->EmptyLabel()->isVisible());
  EXPECT_EQ(View->GetSelectedHost(), nullptr);
}

TEST(TilesViewTexts, EmptyTextsAreTranslatedInEveryLanguage) {
  std::vector<std::string> names;
  Lang().GetLanguageNames(names);
  // Fails when a language is added or removed, so both texts must be checked for the new count.
  EXPECT_EQ(names.size(), 26u);
  for (const std::string& name : names) {
    const TLanguage::TTranslationTable* table = Lang().FindTable(name);
    ASSERT_NE(table, nullptr) << name;
    for (const char* text : {"No hosts configured.", "Click Add Host to add one."}) {
      const auto it = table->find(text);
      ASSERT_NE(it, table->end()) << name << ": " << text;
      EXPECT_FALSE(it->second.empty()) << name << ": " << text;
    }
  }
}

TEST_F(TilesView, SelectionFollowsTheHostIdAcrossTicks) {
  View->UpdateSnapshot(List({{1, "a"}, {2, "b"}, {3, "c"}}));
  QTest::mouseClick(View->Board(), Qt::LeftButton, {}, Centre(1));
  EXPECT_EQ(SelectionEvents, 1);
  EXPECT_EQ(View->GetSelectedHostIds(), std::vector<int32_t>{2});
  // The same hosts in a new order: the selection stays with host id 2, now at index 0.
  View->UpdateSnapshot(List({{2, "b"}, {3, "c"}, {1, "a"}}));  // host 2 moved to the front
  EXPECT_EQ(View->SelectedIndex(), 0);
  EXPECT_EQ(View->GetSelectedHost()->Address, "b");
  View->SetFilter("c");  // host 2 filtered out; host 3 now has the first tile
  EXPECT_EQ(View->SelectedIndex(), -1);
  // Filtering the selected host out clears the selection instead of keeping the index.
  EXPECT_TRUE(View->GetSelectedHostIds().empty()) << "the selection must not pass to host 3";
  View->SetFilter("");
  // Clearing the filter and a new tick do not bring the cleared selection back.
  View->UpdateSnapshot(List({{2, "b"}, {3, "c"}, {1, "a"}}));
  EXPECT_EQ(View->SelectedIndex(), -1);
  // Only the first click counted; the reorder, both filters and the tick called no callback.
  EXPECT_EQ(SelectionEvents, 1) << "ticks and filters report no selection change";
}

TEST_F(TilesView, SelectionRingIsDrawnWholeAndLeavesWithTheSelection) {
  View->UpdateSnapshot(List({{1, "a"}, {2, "b"}}));
  const QImage plain = Board();
  QTest::mouseClick(View->Board(), Qt::LeftButton, {}, Centre(0));
  const QImage selected = Board();
  // The ring's outer edge lies half a pixel outside the tile, in the spacing above it.
  const QPoint outside = View->TileRect(0).topLeft() + QPoint(60, -1);
  EXPECT_NE(selected.pixelColor(outside), plain.pixelColor(outside));
  // Both tiles sit on the first row, so the spot above an unselected tile 1 shows the same spacing
  // colour as the spot above tile 0 before it was selected.
  EXPECT_EQ(selected.pixelColor(View->TileRect(1).topLeft() + QPoint(60, -1)), plain.pixelColor(outside));
  // The repaint after the move covers the old ring's outer edge too (grab() above repaints everything;
  // the screen gets only the region asked for).
  struct TPaintRegions : QObject {
    QRegion Painted;
    // Returning false lets each paint event reach the board; the filter only adds up the regions.
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) Painted += static_cast<QPaintEvent*>(event)->region();
      return false;
    }
  } regions;
  View->Board()->installEventFilter(&regions);
  // Flushes paints already pending, so the region recorded next comes from the second click alone.
  QCoreApplication::processEvents();
  regions.Painted = QRegion();
  QTest::mouseClick(View->Board(), Qt::LeftButton, {}, Centre(1));
  QCoreApplication::processEvents();
  View->Board()->removeEventFilter(&regions);
  // The old ring reaches one pixel past the tile, so the repaint must cover the tile grown by 1 px
  // on every side.
  EXPECT_TRUE(QRegion(View->TileRect(0).adjusted(-1, -1, 1, 1)).subtracted(regions.Painted).isEmpty())
      << "a line of the old ring stays";
  EXPECT_EQ(Board().pixelColor(outside), plain.pixelColor(outside));
}

TEST_F(TilesView, RightClickSelectsTheTileBeforeItsMenuOpens) {
  View->UpdateSnapshot(List({{1, "a"}, {2, "b"}}));
  QTest::mouseClick(View->Board(), Qt::LeftButton, {}, Centre(0));
  std::vector<int32_t> idsWhenMenuOpened;
  // The lambda runs when the menu is about to show, so it records the selection as it was at that
  // moment.
  QObject::connect(&Menu, &QMenu::aboutToShow, [&] { idsWhenMenuOpened = View->GetSelectedHostIds(); });
  QContextMenuEvent event(QContextMenuEvent::Mouse, Centre(1), View->Board()->mapToGlobal(Centre(1)));
  QCoreApplication::sendEvent(View->Board(), &event);
  EXPECT_EQ(idsWhenMenuOpened, std::vector<int32_t>{2});
  // One event for the left click on tile 0 and one for the right click moving to tile 1.
  EXPECT_EQ(SelectionEvents, 2);
  Menu.close();
  // Between the tiles there is no menu and no change.
  idsWhenMenuOpened.clear();
  // (1, 1) lies in the spacing before the first tile, where no menu opens and the selection stays
  // on host 2.
  QContextMenuEvent between(QContextMenuEvent::Mouse, QPoint(1, 1), View->Board()->mapToGlobal(QPoint(1, 1)));
  QCoreApplication::sendEvent(View->Board(), &between);
  EXPECT_TRUE(idsWhenMenuOpened.empty());
  EXPECT_EQ(View->GetSelectedHostIds(), std::vector<int32_t>{2});
}

TEST_F(TilesView, KeyboardWalksTheTilesRowByRow) {
  // Ten medium tiles, four to a row at 800 px: rows 0-3, 4-7, 8-9.
  View->UpdateSnapshot(List({{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}}));
  View->Board()->setFocus();
  ASSERT_TRUE(View->Board()->hasFocus());
  const struct {
    Qt::Key Key;
    int Expected;
    const char* Why;
  } steps[] = {
      {Qt::Key_Right, 0, "the first key selects the first tile"},
      {Qt::Key_Left, 0, "Left stops at the first tile"},
      {Qt::Key_Right, 1, "Right moves one tile"},
      {Qt::Key_Up, 1, "Up on the first row stays"},
      {Qt::Key_Down, 5, "Down keeps the column"},
      {Qt::Key_Down, 9, "Down into a short last row goes to its last tile"},
      {Qt::Key_Down, 9, "Down on the last row stays"},
      {Qt::Key_Home, 0, "Home"},
      {Qt::Key_End, 9, "End"},
      {Qt::Key_PageUp, 1, "Page Up beyond the first row keeps the column"},
      {Qt::Key_PageDown, 9, "Page Down beyond the last row goes to the last tile"},
      {Qt::Key_Left, 8, "Left moves one tile back"},
  };
  int events = 0;
  for (const auto& step : steps) {
    // Counting only steps that change the index makes the expected total match the view's rule of
    // reporting changes alone; the first step goes from -1 to 0 and counts.
    const int before = View->SelectedIndex();
    QTest::keyClick(View->Board(), step.Key);
    EXPECT_EQ(View->SelectedIndex(), step.Expected) << step.Why;
    if (step.Expected != before) ++events;
  }
  // The window hears of every change, as of a click, and of nothing else.
  EXPECT_EQ(SelectionEvents, events);
}

// Small tiles take 120 + 8 = 128 px across, so 800 / 128 gives 6 per row; four rows of 78 px need
// 312 px, more than the 150 px page.
TEST_F(TilesView, TabIntoAndOutOfTheBoardKeepsTheFocusedTileInView) {
  // 24 small tiles, six to a row: four rows, taller than a 150 px view.
  auto list = std::make_unique<THostSnapshotList>();
  for (int i = 1; i <= 24; ++i) list->push_back(MakeSnapshot({i}));
  View->UpdateSnapshot(std::move(list));
  View->SetTileSize(0);
  Page.resize(800, 150);
  QLineEdit before(&Page), after(&Page);
  QWidget::setTabOrder(&before, View->Board());
  QWidget::setTabOrder(View->Board(), &after);
  before.show();
  after.show();
  // Tab key events and hasFocus only work in the active window.
  QApplication::setActiveWindow(&Page);
  before.setFocus();
  QTest::keyClick(&before, Qt::Key_Tab);
  ASSERT_TRUE(View->Board()->hasFocus());
  EXPECT_EQ(View->ScrollArea()->verticalScrollBar()->value(), 0) << "the first tile carries the focus";
  QTest::keyClick(View->Board(), Qt::Key_Tab);
  ASSERT_TRUE(after.hasFocus());
  EXPECT_EQ(View->ScrollArea()->verticalScrollBar()->value(), 0) << "leaving does not scroll the board away";
}

TEST_F(TilesView, FocusedTileIsMarkedWhileTheBoardHasTheFocus) {
  View->UpdateSnapshot(List({{1, "a"}, {2, "b"}}));
  QWidget other(&Page);
  other.setFocusPolicy(Qt::StrongFocus);
  other.show();
  View->Board()->setFocus();
  // Before any selection the first tile carries the mark: the first key selects it.
  const QPoint firstMark = View->TileRect(0).topLeft() + QPoint(3, View->TileRect(0).height() / 2);
  const QColor unselectedFocused = Board().pixelColor(firstMark);
  QTest::keyClick(View->Board(), Qt::Key_Right);
  // The first Right selects tile 0, the second moves to tile 1.
  QTest::keyClick(View->Board(), Qt::Key_Right);
  ASSERT_EQ(View->SelectedIndex(), 1);
  EXPECT_NE(Board().pixelColor(firstMark), unselectedFocused) << "the mark moved on with the selection";
  // The mark runs just inside the tile's frame, at its left edge's middle.
  const QPoint mark = View->TileRect(1).topLeft() + QPoint(3, View->TileRect(1).height() / 2);
  const QColor focused = Board().pixelColor(mark);
  other.setFocus();
  ASSERT_FALSE(View->Board()->hasFocus());
  // Moving the focus to the other widget removes the mark from the selected tile.
  EXPECT_NE(Board().pixelColor(mark), focused);
}

TEST_F(TilesView, MenuKeyAndShiftF10OpenTheHostMenuOnTheSelectedTile) {
  View->UpdateSnapshot(List({{1, "a"}, {2, "b"}}));
  View->Board()->setFocus();
  int opened = 0;
  std::vector<int32_t> idsWhenMenuOpened;
  QObject::connect(&Menu, &QMenu::aboutToShow, [&] {
    ++opened;
    idsWhenMenuOpened = View->GetSelectedHostIds();
  });
  QTest::keyClick(View->Board(), Qt::Key_Menu);
  // With nothing selected the menu key opens no menu.
  EXPECT_EQ(opened, 0) << "no tile is selected: no menu";
  // End selects the last tile, host 2, so the next menu opens for it.
  QTest::keyClick(View->Board(), Qt::Key_End);
  QTest::keyClick(View->Board(), Qt::Key_Menu);
  EXPECT_EQ(opened, 1);
  Menu.close();
  QTest::keyClick(View->Board(), Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(idsWhenMenuOpened, std::vector<int32_t>{2});
  Menu.close();
}

TEST_F(TilesView, PausedHostCarriesThePauseSymbolOverItsDot) {
  // The two hosts differ only in the final flag, which marks the second as paused.
  View->UpdateSnapshot(List({{1, "a", "", hsOnline, {20, 21}, 0, false}, {2, "b", "", hsOnline, {20, 21}, 0, true}}));
  const QImage image = Board();
  // Medium: dot at (6 + 8, 6 + 8), 10 px; the 8 px symbol from (20, 20) over its lower right corner.
  const QPoint probe(26, 23);
  const QColor plain = image.pixelColor(View->TileRect(0).topLeft() + probe);
  const QColor paused = image.pixelColor(View->TileRect(1).topLeft() + probe);
  EXPECT_EQ(plain, QColor(128, 128, 128)) << "the tile's fill beside the dot";
  EXPECT_GT(paused.blue(), paused.red() + 40) << "blue symbol";
}

TEST_F(TilesView, LargeTilesShowSignalBarsOnlyForHostsWithAResult) {
  View->SetTileSize(2);
  View->UpdateSnapshot(List({{1, "a", "", hsOnline, {20, 20, 20}}, {2, "b", "", hsNone}}));
  const QImage image = Board();
  // Bars: 62 px wide, centred in R (6 .. 232), top at R.Bottom - 20 = 122: the first bar's centre.
  const QPoint firstBar((6 + 232 - 62) / 2 + 5, 127);
  EXPECT_EQ(image.pixelColor(View->TileRect(0).topLeft() + firstBar), ColorToQColor(SignalBarColor(0)));
  // Host 2 has no result, so the same spot shows the plain grey fill.
  EXPECT_EQ(image.pixelColor(View->TileRect(1).topLeft() + firstBar), QColor(128, 128, 128));
}

TEST_F(TilesView, NameKeepsItsDescenders) {
  // Medium: the dot runs from y 14 to 24; "gjpqy" hangs below its baseline, past the dot's bottom.
  View->UpdateSnapshot(List({{1, "192.0.2.1", "gjpqy gjpqy", hsOnline}}));
  const QImage image = Board();
  const QPoint origin = View->TileRect(0).topLeft();
  int below = 0;  // white text pixels under the dot's bottom edge, above the latency
  for (int y = 24; y < 30; ++y)
    for (int x = 30; x < 160; ++x) below += image.pixelColor(origin + QPoint(x, y)).lightness() > 200;
  EXPECT_GT(below, 10);
}

}  // namespace
}  // namespace echoplot
