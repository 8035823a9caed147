// Scroll geometry: clamping, bottom space, scrolling nodes and columns into view, centring and node display
// rectangles.
#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

#include "Lumivex/Lumivex.HintWindow.h"
#include "support/string_tree_fixture.h"
#include "support/tree_fixture.h"

namespace lumivex {
namespace {

using test::TTextTree;

constexpr int RowH = 25;

// "R0,R1,...": n top-level rows.
std::string Rows(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? ",R" : "R") + std::to_string(i);
  return s;
}

std::unique_ptr<TTextTree> Shown(const std::string& text, int w = 300, int h = 200) {
  auto tree = TTextTree::Make(w, h);
  tree->Build(text);
  tree->ShowNow();
  return tree;
}

TEST(Scroll, OffsetsAreClampedToTheContent) {
  auto small = Shown(Rows(3));
  EXPECT_FALSE(small->ApplyScrollOffsets(QPoint(-50, -100), TBaseLumivexTree::AllScrollOffsetOptions(), nullptr))
      << "content smaller than the client area: every offset becomes 0";
  EXPECT_EQ(small->VertOffset(), 0);
  EXPECT_EQ(small->HorzOffset(), 0);

  auto tree = Shown(Rows(100));
  const int client = tree->ClientHeight();
  ASSERT_EQ(tree->VertRange(), 100u * RowH);
  int scrolls = 0;
  tree->OnScroll = [&](TBaseLumivexTree*, std::int32_t dx, std::int32_t dy) { ++scrolls; };
  tree->SetVertOffset(-1000000);
  EXPECT_EQ(tree->VertOffset(), client - 100 * RowH) << "the last row ends at the bottom edge";
  EXPECT_EQ(scrolls, 1);
  EXPECT_FALSE(tree->ApplyScrollOffsets(QPoint(0, tree->VertOffset()), TBaseLumivexTree::AllScrollOffsetOptions(),
                                        nullptr))
      << "the same offsets again: no change";
  EXPECT_EQ(scrolls, 1) << "and no OnScroll";
  tree->SetVertOffset(40);
  EXPECT_EQ(tree->VertOffset(), 0) << "never above 0";
  EXPECT_EQ(tree->verticalScrollBar()->value(), 0);
  tree->SetVertOffset(-300);
  EXPECT_EQ(tree->verticalScrollBar()->value(), 300) << "the scroll bar follows";
}

TEST(Scroll, BottomSpaceLetsTheLastRowScrollAboveTheEdge) {
  auto tree = Shown(Rows(100));
  tree->SetBottomSpace(50);
  EXPECT_EQ(tree->VertRange(), 100u * RowH + 50);
  tree->SetVertOffset(-1000000);
  const QRect last = tree->NodeDisplayRect(tree->Find(QStringLiteral("R99")), NoColumn, false, false);
  EXPECT_EQ(BottomOf(last), tree->ClientHeight() - 50);
}

TEST(Scroll, NodeDisplayRectangles) {
  auto tree = Shown("A(B(C)),D");
  tree->SetIndent(20);
  PLumivexNode c = tree->Find(QStringLiteral("C"));
  const QRect row = tree->NodeDisplayRect(c, NoColumn, false, false);
  EXPECT_EQ(row.top(), 2 * RowH);
  EXPECT_EQ(row.height(), RowH);
  EXPECT_EQ(row.left(), 0);
  const QRect text = tree->NodeDisplayRect(c, NoColumn, true, false);
  // Two parents and the root level (toShowRoot) indent; then the margin; the width is the text's.
  EXPECT_EQ(text.left(), 3 * 20 + tree->Margin());
  EXPECT_EQ(text.width(), tree->CellContentWidth(c, NoColumn, nullptr));
  tree->SetVertOffset(-10);  // not scrollable: stays 0
  tree->SetExpanded(tree->Find(QStringLiteral("B")), false);
  EXPECT_TRUE(tree->NodeDisplayRect(c, NoColumn, false, false).isEmpty()) << "a hidden node has no rectangle";

  tree->Header()->SetOptions(tree->Header()->Options() + hoVisible);
  tree->Header()->Columns()->AddColumn()->SetWidth(100);
  TLumivexTreeColumn* second = tree->Header()->Columns()->AddColumn();
  second->SetWidth(80);
  const QRect cell = tree->NodeDisplayRect(tree->Find(QStringLiteral("D")), 1, false, false);
  EXPECT_EQ(cell.left(), 100);
  EXPECT_EQ(RightOf(cell), 179) << "the column's bounds, right - 1";
  EXPECT_EQ(cell.top(), 2 * RowH + tree->Header()->Height()) << "below the header";
}

// With toChildrenAbove a parent's row is painted below its children: hit tests and display rectangles find
// every row where the painting walk puts it.
TEST(Scroll, ChildrenAboveRowsAreFoundWhereTheyArePainted) {
  auto tree = Shown("A(B(C),D),E");
  tree->TreeOptions()->SetPaintOptions(tree->PaintOptions() + toChildrenAbove);
  QString order;
  int top = 0;
  for (PLumivexNode n = tree->FirstShownNode(); n; n = tree->NextShownNode(n)) {
    const QString name = tree->Cells(n).value(0);
    order += name;
    SCOPED_TRACE(name.toStdString());
    std::uint32_t found = 0;
    EXPECT_EQ(tree->NodeAtOffset(static_cast<std::uint32_t>(top + 5), found), n);
    EXPECT_EQ(found, static_cast<std::uint32_t>(top));
    EXPECT_EQ(tree->NodeDisplayRect(n, NoColumn, false, false).top(), top);
    top += RowH;
  }
  EXPECT_EQ(order, QStringLiteral("CBDAE")) << "the painting order";
}

TEST(Scroll, ScrollIntoViewExpandsParentsAndCentres) {
  std::string text = Rows(40);
  text += ",Deep(Mid(Leaf))";
  auto tree = Shown(text);
  auto* o = tree->StringTreeOptions();
  o->SetAutoOptions(o->AutoOptions() - toAutoScrollOnExpand);  // only ScrollIntoView moves the rows here
  PLumivexNode leaf = tree->Find(QStringLiteral("Leaf"));
  tree->SetExpanded(tree->Find(QStringLiteral("Deep")), false);
  tree->SetExpanded(tree->Find(QStringLiteral("Mid")), false);
  EXPECT_TRUE(tree->ScrollIntoView(leaf, false));
  EXPECT_TRUE(tree->Expanded(tree->Find(QStringLiteral("Deep"))));
  EXPECT_TRUE(tree->Expanded(tree->Find(QStringLiteral("Mid"))));
  QRect r = tree->NodeDisplayRect(leaf, NoColumn, false, false);
  EXPECT_EQ(BottomOf(r), tree->ClientHeight()) << "scrolled just far enough";

  PLumivexNode r10 = tree->Find(QStringLiteral("R10"));
  tree->SetVertOffset(-10 * RowH);  // R10 at the top
  EXPECT_TRUE(tree->ScrollIntoView(r10, true)) << "centring a node already in view still moves it";
  r = tree->NodeDisplayRect(r10, NoColumn, false, false);
  EXPECT_EQ(BottomOf(r), tree->ClientHeight() / 2);
  tree->SetVertOffset(-10 * RowH);
  EXPECT_FALSE(tree->ScrollIntoView(r10, false)) << "in view, not centred: nothing to do";
  EXPECT_FALSE(tree->ScrollIntoView(nullptr, true));
}

TEST(Scroll, ColumnsIntoViewAndRightToLeftOffsets) {
  auto tree = TTextTree::Make(300, 200);
  TLumivexTreeColumns* columns = tree->Header()->Columns();
  for (int i = 0; i < 5; ++i) columns->AddColumn()->SetWidth(150);
  columns->ColumnAt(0)->SetOptions(columns->ColumnAt(0)->Options() + coFixed);
  tree->Build(Rows(3));
  tree->ShowNow();
  ASSERT_EQ(tree->HorzRange(), 750u);
  EXPECT_TRUE(tree->ScrollColumnIntoView(0, false)) << "a fixed column: nothing to do";
  EXPECT_EQ(tree->HorzOffset(), 0);
  EXPECT_TRUE(tree->ScrollColumnIntoView(3, false));
  EXPECT_EQ(tree->EffectiveHorzOffset(), 600 - tree->ClientWidth()) << "the column's right edge at the client's";
  EXPECT_FALSE(tree->ScrollColumnIntoView(9, false));

  tree->SetBiDiMode(bdRightToLeft);
  const int client = tree->ClientWidth();
  tree->SetHorzOffset(-static_cast<int>(tree->HorzRange()) + client + 100);
  EXPECT_EQ(tree->EffectiveHorzOffset(), 100) << "both describe the same position";
}

// Rows are created 25 pixels high and measured as they are painted: 18 pixels a line, and three lines for every
// third row where the case says so (the handler knows a row's lines once the row is initialised). Once painting has finished, the scroll bar spans the content plus the bottom
// space; dragging its thumb to the end, again as a user does, paints the last row at the end of the rows, with no
// empty space below it (rows that shrank when measured move the end up).
TEST(Scroll, TheScrollBarFollowsRowsMeasuredWhilePainting) {
  struct Case {
    const char* Name;
    bool EveryThirdTall;
    std::uint32_t BottomSpace;
  };
  const Case cases[] = {
      {"rows grow", true, 0},
      {"rows shrink below their creation height", false, 0},
      {"rows grow, with bottom space", true, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tree = TTextTree::Make(300, 200);
    ASSERT_EQ(tree->DefaultNodeHeight(), static_cast<std::uint32_t>(RowH));
    tree->SetBottomSpace(c.BottomSpace);
    tree->OnInitNode = [&](TBaseLumivexTree*, PLumivexNode, PLumivexNode n, TLumivexNodeInitStates& s) {
      if (c.EveryThirdTall && n->Index % 3 == 0) s.Include(ivsMultiline);
    };
    tree->OnMeasureItem = [](TBaseLumivexTree*, TCanvas*, PLumivexNode n, std::int32_t& h) {
      if (n->States.Contains(vsInitialized)) h = n->States.Contains(vsMultiline) ? 3 * 18 : 18;
    };
    tree->TreeOptions()->SetMiscOptions(tree->MiscOptions() + toVariableNodeHeight);
    tree->Build(Rows(300));
    PLumivexNode last = tree->RootNode()->LastChild;
    PLumivexNode painted = nullptr;  // the lowest row of the latest paint
    tree->OnBeforeItemPaint = [&](TBaseLumivexTree*, TCanvas*, PLumivexNode n, const QRect&, bool&) { painted = n; };
    tree->ShowNow();
    tree->PaintNow();
    QScrollBar* bar = tree->verticalScrollBar();
    const auto content = [&] { return tree->RootNode()->TotalHeight - tree->RootNode()->NodeHeight; };
    const auto barEnd = [&] { return static_cast<int>(tree->VertRange()) - tree->ClientHeight(); };
    ASSERT_EQ(test::CheckTree(*tree), "");
    EXPECT_EQ(tree->VertRange(), content() + c.BottomSpace);
    EXPECT_EQ(bar->maximum(), barEnd()) << "after the first paint";

    tree->DragThumbToEnd(12);
    painted = nullptr;
    tree->PaintNow();
    EXPECT_EQ(painted, last) << "the last row is painted";
    EXPECT_EQ(bar->maximum(), barEnd());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(tree->VertOffset(), tree->ClientHeight() - static_cast<int>(tree->VertRange()))
        << "the last row ends at the bottom edge, less the bottom space";
    EXPECT_EQ(test::CheckTree(*tree), "");
  }
}

// A part of a scroll bar (thumb, trough, arrows) as its style places it, in the bar's coordinates.
QRect BarPart(QScrollBar* bar, QStyle::SubControl part) {
  QStyleOptionSlider opt;
  opt.initFrom(bar);
  opt.subControls = QStyle::SC_All;
  opt.orientation = bar->orientation();
  if (bar->orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
  opt.minimum = bar->minimum();
  opt.maximum = bar->maximum();
  opt.sliderPosition = bar->sliderPosition();
  opt.sliderValue = bar->value();
  opt.singleStep = bar->singleStep();
  opt.pageStep = bar->pageStep();
  opt.upsideDown = bar->invertedAppearance();
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar);
}

// The part of a scroll bar's trough that pages forward (below or right of the thumb), in the bar's coordinates.
QRect PageForwardArea(QScrollBar* bar) { return BarPart(bar, QStyle::SC_ScrollBarAddPage); }

// Without columns the horizontal range is the width of the rows in view. Only the last 30 of 300 rows are wider
// than the view: whichever way the view gets to the end, the horizontal scroll bar then spans those rows.
TEST(Scroll, EveryWayToTheEndSizesTheHorizontalBarToTheRowsInView) {
  enum Way { ThumbDrag, TroughClicks, ArrowSteps, BarEnd, EndKey };
  struct Case {
    const char* Name;
    Way How;
  };
  const Case cases[] = {
      {"dragging the thumb", ThumbDrag},
      {"page clicks in the trough", TroughClicks},
      {"line steps of the arrows", ArrowSteps},
      {"the bar's own jump to its end", BarEnd},
      {"the End key", EndKey},
  };
  std::string text = Rows(270);
  for (int i = 270; i < 300; ++i) text += ",W" + std::to_string(i) + std::string(60, 'w');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tree = Shown(text);
    QScrollBar* vbar = tree->verticalScrollBar();
    QScrollBar* hbar = tree->horizontalScrollBar();
    ASSERT_EQ(tree->Header()->Columns()->Count(), 0);
    ASSERT_EQ(hbar->maximum(), 0) << "the rows at the top fit";
    switch (c.How) {
      case ThumbDrag:
        vbar->setSliderDown(true);  // sliderPressed
        vbar->setSliderPosition(vbar->maximum());
        EXPECT_TRUE(tree->TreeStates().Contains(tsThumbTracking));
        EXPECT_EQ(tree->VertOffset(), -vbar->maximum()) << "the rows follow the thumb while it is held";
        vbar->setSliderDown(false);  // sliderReleased
        EXPECT_FALSE(tree->TreeStates().Contains(tsThumbTracking)) << "the release ends the drag";
        break;
      case TroughClicks:
        for (int i = 0; i < 100 && vbar->value() < vbar->maximum(); ++i) {
          const QRect page = PageForwardArea(vbar);
          ASSERT_FALSE(page.isEmpty());
          QTest::mouseClick(vbar, Qt::LeftButton, Qt::NoModifier, page.center());
        }
        break;
      case ArrowSteps:
        for (int i = 0; i < 2000 && vbar->value() < vbar->maximum(); ++i)
          vbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
      case BarEnd: vbar->triggerAction(QAbstractSlider::SliderToMaximum); break;
      case EndKey: QTest::keyClick(tree.get(), Qt::Key_End); break;
    }
    EXPECT_FALSE(vbar->isSliderDown());
    // The horizontal bar that appears takes its height from the rows area: the view keeps its offset, so the end
    // of the rows may lie below the shorter area by that much.
    EXPECT_GE(-tree->VertOffset() + tree->ClientHeight() + hbar->height(), static_cast<int>(tree->VertRange()))
        << "at the end";
    EXPECT_EQ(vbar->value(), -tree->VertOffset()) << "the thumb shows where the rows are";
    EXPECT_EQ(vbar->maximum(), static_cast<int>(tree->VertRange()) - tree->ClientHeight());
    const int overhang = static_cast<int>(tree->MaxRowExtent()) - tree->ClientWidth();
    ASSERT_GT(overhang, 0) << "the wide rows are in view";
    EXPECT_EQ(static_cast<int>(tree->HorzRange()), overhang + tree->ClientWidth());
    EXPECT_EQ(hbar->maximum(), overhang);
    EXPECT_EQ(tree->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  }
}

// A drag whose bar goes away under the mouse (the program drops most rows while the thumb is held) ends there:
// the release never reaches the hidden bar. Once the rows are back, every way of scrolling keeps the bars with
// the rows again, as after any other drag.
TEST(Scroll, ADragEndsWhenItsBarHidesUnderTheMouse) {
  std::string text = Rows(270);
  for (int i = 270; i < 300; ++i) text += ",W" + std::to_string(i) + std::string(60, 'w');
  auto tree = Shown(text);
  QScrollBar* vbar = tree->verticalScrollBar();
  QScrollBar* hbar = tree->horizontalScrollBar();
  ASSERT_TRUE(vbar->isVisible());
  const QPoint thumb = BarPart(vbar, QStyle::SC_ScrollBarSlider).center();
  QTest::mousePress(vbar, Qt::LeftButton, Qt::NoModifier, thumb);
  QTest::mouseMove(vbar, thumb + QPoint(0, 40));
  ASSERT_TRUE(vbar->isSliderDown());
  ASSERT_TRUE(tree->TreeStates().Contains(tsThumbTracking));
  ASSERT_LT(tree->VertOffset(), 0) << "the rows followed the thumb";

  tree->Clear();
  tree->Build(Rows(5));
  ASSERT_FALSE(vbar->isVisible()) << "five rows fit: the bar is gone";
  EXPECT_FALSE(tree->TreeStates().Contains(tsThumbTracking)) << "the drag ended with its bar";
  EXPECT_FALSE(vbar->isSliderDown());
  QTest::mouseRelease(vbar, Qt::LeftButton, Qt::NoModifier, thumb + QPoint(0, 40));
  EXPECT_FALSE(tree->TreeStates().Contains(tsThumbTracking));

  tree->Clear();
  tree->Build(text);
  ASSERT_TRUE(vbar->isVisible());
  QTest::keyClick(tree.get(), Qt::Key_End);
  EXPECT_EQ(tree->VertOffset(), tree->ClientHeight() - static_cast<int>(tree->VertRange())) << "at the end";
  EXPECT_EQ(vbar->value(), -tree->VertOffset()) << "the thumb shows where the rows are";
  const int overhang = static_cast<int>(tree->MaxRowExtent()) - tree->ClientWidth();
  ASSERT_GT(overhang, 0) << "the wide rows are in view";
  EXPECT_EQ(static_cast<int>(tree->HorzRange()), overhang + tree->ClientWidth());
  EXPECT_EQ(hbar->maximum(), overhang) << "the horizontal bar spans the rows in view";

  const QPoint at(50, 50);
  QWheelEvent wheel(QPointF(at), QPointF(tree->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(tree->viewport(), &wheel);
  EXPECT_GT(tree->VertOffset(), tree->ClientHeight() - static_cast<int>(tree->VertRange())) << "the wheel moved up";
  EXPECT_EQ(vbar->value(), -tree->VertOffset()) << "and the thumb with the rows";
}

// A menu that the program opens while the thumb is held takes the press: the release goes to the menu. The drag
// ends once the tree hears from the mouse again, and the bars catch up with the rows.
TEST(Scroll, ADragEndsWhenAMenuTakesItsPress) {
  std::string text = Rows(270);
  for (int i = 270; i < 300; ++i) text += ",W" + std::to_string(i) + std::string(60, 'w');
  auto tree = Shown(text);
  QScrollBar* vbar = tree->verticalScrollBar();
  const QPoint thumb = BarPart(vbar, QStyle::SC_ScrollBarSlider).center();
  QTest::mousePress(vbar, Qt::LeftButton, Qt::NoModifier, thumb);
  QTest::mouseMove(vbar, thumb + QPoint(0, 40));
  ASSERT_TRUE(tree->TreeStates().Contains(tsThumbTracking));
  QMenu menu(tree.get());
  menu.addAction(QStringLiteral("One"));
  menu.popup(tree->mapToGlobal(QPoint(100, 100)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  QTest::mouseRelease(&menu, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  menu.close();
  EXPECT_TRUE(vbar->isSliderDown()) << "the bar never heard the release";

  QTest::mouseMove(tree->viewport(), QPoint(100, 50));
  EXPECT_FALSE(tree->TreeStates().Contains(tsThumbTracking)) << "the press is gone: so is the drag";
  EXPECT_FALSE(vbar->isSliderDown());
  QTest::keyClick(tree.get(), Qt::Key_End);
  EXPECT_EQ(vbar->value(), -tree->VertOffset()) << "the thumb follows the rows again";
  EXPECT_EQ(tree->horizontalScrollBar()->maximum(), static_cast<int>(tree->MaxRowExtent()) - tree->ClientWidth());
}

// A drag made of mouse events that the program itself (or an accessibility tool) sends or posts: the application's
// own record of the buttons never hears of them. The thumb follows the moves that say the button is held; the drag
// ends with the release on the bar, or, when the release went elsewhere, with the program's next move over the tree
// that holds no button. Moves of the real pointer, which knows nothing of the program's press, leave it alone.
TEST(Scroll, AProgramsOwnMouseEventsDragTheThumb) {
  struct Case {
    const char* name;
    bool posted;       // posted to the bar, else sent
    bool lostRelease;  // the program's release goes elsewhere: its next move holds no button
  };
  const Case cases[] = {
      {"sent, released on the bar", false, false},
      {"posted, released on the bar", true, false},
      {"sent, the release lost", false, true},
      {"posted, the release lost", true, true},
  };
  std::string text = Rows(270);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = Shown(text);
    QScrollBar* vbar = tree->verticalScrollBar();
    ASSERT_TRUE(vbar->isVisible());
    ASSERT_EQ(QGuiApplication::mouseButtons(), Qt::NoButton);
    const auto deliver = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
                             QWidget* to = nullptr) {
      if (!to) to = vbar;
      auto* e = new QMouseEvent(type, QPointF(at), QPointF(to->mapToGlobal(at)), button, held, Qt::NoModifier);
      if (c.posted) {
        QApplication::postEvent(to, e);
        QApplication::processEvents();
      } else {
        QApplication::sendEvent(to, e);
        delete e;
      }
    };
    const QPoint thumb = BarPart(vbar, QStyle::SC_ScrollBarSlider).center();
    deliver(QEvent::MouseButtonPress, thumb, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(vbar->isSliderDown()) << "the press took the thumb";
    deliver(QEvent::MouseMove, thumb + QPoint(0, 20), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(tree->TreeStates().Contains(tsThumbTracking)) << "the first move goes on with the drag";
    const int first = tree->VertOffset();
    EXPECT_LT(first, 0) << "the rows followed the thumb";
    deliver(QEvent::MouseMove, thumb + QPoint(0, 40), Qt::NoButton, Qt::LeftButton);
    EXPECT_LT(tree->VertOffset(), first) << "and the second move";
    EXPECT_TRUE(vbar->isSliderDown());

    // The real pointer moves over the rows without a button: it says nothing about the program's press.
    const QPoint rows(100, 50);
    QMouseEvent real(QEvent::MouseMove, QPointF(rows), QPointF(tree->viewport()->mapToGlobal(rows)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QSpontaneKeyEvent::setSpontaneous(&real);
    qApp->notify(tree->viewport(), &real);  // as the window system delivers it (sendEvent would drop the flag)
    EXPECT_TRUE(tree->TreeStates().Contains(tsThumbTracking)) << "a move of the real pointer keeps the drag";
    EXPECT_TRUE(vbar->isSliderDown());

    if (c.lostRelease)
      deliver(QEvent::MouseMove, rows, Qt::NoButton, Qt::NoButton, tree->viewport());
    else
      deliver(QEvent::MouseButtonRelease, thumb + QPoint(0, 40), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(tree->TreeStates().Contains(tsThumbTracking)) << "the drag ended";
    EXPECT_FALSE(vbar->isSliderDown());
    QTest::keyClick(tree.get(), Qt::Key_End);
    EXPECT_EQ(vbar->value(), -tree->VertOffset()) << "the thumb follows the rows again";
  }
}

// Right to left, Qt draws a horizontal scroll bar mirrored. Two columns of 260 pixels in a 300 pixel tree: the thumb
// sits where the view is on the content as it is drawn, and every way of moving it through the bar moves the view
// the same way.
TEST(Scroll, ARightToLeftHorizontalBarShowsAndMovesTheView) {
  enum Way { DragLeft, DragRight, TroughLeft, TroughRight, ArrowLeft, ArrowRight, KeyLeft, KeyRight, Wheel,
             TreeCtrlLeft, TreeCtrlRight, TreeShiftWheel };
  struct Case {
    const char* Name;
    Way How;
    int Direction;  // of the view and of the thumb: -1 to the left, 1 to the right, 0 either, but the same
  };
  const Case cases[] = {
      {"dragging the thumb to the left", DragLeft, -1},
      {"dragging the thumb to the right", DragRight, 1},
      {"a click in the trough left of the thumb", TroughLeft, -1},
      {"a click in the trough right of the thumb", TroughRight, 1},
      {"the left arrow", ArrowLeft, -1},
      {"the right arrow", ArrowRight, 1},
      // Qt's scroll bars step the other way for these keys than for the arrows, in both directions.
      {"the Left key on the bar", KeyLeft, 0},
      {"the Right key on the bar", KeyRight, 0},
      {"the wheel over the bar", Wheel, 0},
      // The tree's own sideways moves do not go through the bar; the thumb follows them all the same.
      {"Ctrl+Left on the tree", TreeCtrlLeft, -1},
      {"Ctrl+Right on the tree", TreeCtrlRight, 1},
      {"Shift and the wheel over the rows", TreeShiftWheel, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tree = TTextTree::Make(300, 200);
    TLumivexTreeColumns* columns = tree->Header()->Columns();
    for (int i = 0; i < 2; ++i) columns->AddColumn()->SetWidth(260);
    tree->Build("A|a,B|b,C|c");
    tree->SetBiDiMode(bdRightToLeft);
    tree->ShowNow();
    QScrollBar* hbar = tree->horizontalScrollBar();
    ASSERT_TRUE(hbar->isVisible());
    const int client = tree->ClientWidth();
    const int span = static_cast<int>(tree->HorzRange()) - client;  // the view's travel
    ASSERT_EQ(span, 520 - client);
    // Where the thumb is along its track, 0 at the left end and 1 at the right one, against where the view is on
    // the content, 0 at its left end.
    const auto thumbAt = [&] {
      const QRect groove = BarPart(hbar, QStyle::SC_ScrollBarGroove);
      const QRect thumb = BarPart(hbar, QStyle::SC_ScrollBarSlider);
      return double(thumb.left() - groove.left()) / (groove.width() - thumb.width());
    };
    const auto viewAt = [&] { return double(tree->EffectiveHorzOffset()) / span; };
    EXPECT_EQ(tree->EffectiveHorzOffset(), span) << "a right-to-left tree starts at the right end of its content";
    EXPECT_NEAR(thumbAt(), 1.0, 0.02) << "and so does the thumb";

    tree->SetHorzOffset(-static_cast<int>(tree->HorzRange()) + client + span / 2);
    ASSERT_EQ(tree->EffectiveHorzOffset(), span / 2);
    ASSERT_NEAR(thumbAt(), viewAt(), 0.02) << "half way";
    const double thumbBefore = thumbAt(), viewBefore = viewAt();
    const QRect thumb = BarPart(hbar, QStyle::SC_ScrollBarSlider);
    const QRect left = BarPart(hbar, QStyle::SC_ScrollBarSubLine).left() < thumb.left()
                           ? BarPart(hbar, QStyle::SC_ScrollBarSubLine)
                           : BarPart(hbar, QStyle::SC_ScrollBarAddLine);
    const QRect right = left == BarPart(hbar, QStyle::SC_ScrollBarSubLine) ? BarPart(hbar, QStyle::SC_ScrollBarAddLine)
                                                                           : BarPart(hbar, QStyle::SC_ScrollBarSubLine);
    const QPoint y(0, hbar->height() / 2);
    switch (c.How) {
      case DragLeft:
      case DragRight: {
        const QPoint to = thumb.center() + QPoint(c.How == DragLeft ? -30 : 30, 0);
        QTest::mousePress(hbar, Qt::LeftButton, Qt::NoModifier, thumb.center());
        QTest::mouseMove(hbar, to);
        QTest::mouseRelease(hbar, Qt::LeftButton, Qt::NoModifier, to);
        break;
      }
      case TroughLeft: QTest::mouseClick(hbar, Qt::LeftButton, Qt::NoModifier, QPoint((left.right() + thumb.left()) / 2, y.y())); break;
      case TroughRight: QTest::mouseClick(hbar, Qt::LeftButton, Qt::NoModifier, QPoint((thumb.right() + right.left()) / 2, y.y())); break;
      case ArrowLeft: QTest::mouseClick(hbar, Qt::LeftButton, Qt::NoModifier, left.center()); break;
      case ArrowRight: QTest::mouseClick(hbar, Qt::LeftButton, Qt::NoModifier, right.center()); break;
      case KeyLeft: QTest::keyClick(hbar, Qt::Key_Left); break;
      case KeyRight: QTest::keyClick(hbar, Qt::Key_Right); break;
      case Wheel: {
        const QPoint at = thumb.center();
        QWheelEvent wheel(QPointF(at), QPointF(hbar->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(hbar, &wheel);
        break;
      }
      case TreeCtrlLeft: QTest::keyClick(tree.get(), Qt::Key_Left, Qt::ControlModifier); break;
      case TreeCtrlRight: QTest::keyClick(tree.get(), Qt::Key_Right, Qt::ControlModifier); break;
      case TreeShiftWheel: {
        const QPoint at(150, 30);
        QWheelEvent wheel(QPointF(at), QPointF(tree->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(tree->viewport(), &wheel);
        break;
      }
    }
    const double thumbMoved = thumbAt() - thumbBefore, viewMoved = viewAt() - viewBefore;
    ASSERT_NE(viewMoved, 0.0) << "the view moved";
    if (c.Direction != 0) EXPECT_GT(viewMoved * c.Direction, 0) << "the way the user moved it";
    EXPECT_GT(thumbMoved * viewMoved, 0) << "the thumb moved the same way as the view";
    EXPECT_NEAR(thumbAt(), viewAt(), 0.02) << "the thumb shows where the view is";
    EXPECT_FALSE(tree->TreeStates().Contains(tsThumbTracking));
  }
}

// Right to left, columns narrower than the view end at its right edge, in the rows as in the header, and there is
// nothing to scroll.
TEST(Scroll, RightToLeftColumnsNarrowerThanTheViewEndAtItsRightEdge) {
  auto tree = TTextTree::Make(300, 200);
  TLumivexTreeColumns* columns = tree->Header()->Columns();
  for (int i = 0; i < 2; ++i) columns->AddColumn()->SetWidth(100);
  tree->Build("A|a,B|b,C|c");
  tree->SetBiDiMode(bdRightToLeft);
  tree->ShowNow();
  ASSERT_EQ(tree->ClientWidth(), 300);
  EXPECT_EQ(tree->EffectiveHorzOffset(), 0);
  EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
  PLumivexNode a = tree->Find(QStringLiteral("A"));
  const QRect first = tree->NodeDisplayRect(a, 0, false, false), second = tree->NodeDisplayRect(a, 1, false, false);
  EXPECT_EQ(first.left(), 100);
  EXPECT_EQ(second.left(), 200);
  EXPECT_EQ(RightOf(second), 299) << "the last column ends at the right edge";
  std::int32_t left = 0, right = 0;
  columns->ColumnBounds(1, left, right);
  EXPECT_EQ(left, second.left()) << "where the header puts the column";
}

void MoveHeld(TTextTree* tree, QPoint viewportPos) {
  QMouseEvent move(QEvent::MouseMove, QPointF(viewportPos), QPointF(tree->viewport()->mapToGlobal(viewportPos)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree->viewport(), &move);
}

TEST(AutoScroll, ARubberBandAtTheBottomEdgeGrowsOverTheRowsScrolledIn) {
  auto tree = TTextTree::Make(300, 200);
  tree->TreeOptions()->SetSelectionOptions({toMultiSelect});
  tree->TreeOptions()->SetMiscOptions({});
  tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() + toAutoScroll);
  tree->AutoScrollDelay = 0;
  tree->Build(Rows(40));
  tree->ShowNow();
  // From right of R1's text down to the bottom edge, over the texts.
  QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(250, RowH + RowH / 2));
  ASSERT_TRUE(tree->TreeStates().Contains(tsDrawSelPending));
  const QPoint edge(10, tree->viewport()->height() - 3);
  MoveHeld(tree.get(), QPoint(100, 100));
  MoveHeld(tree.get(), edge);
  ASSERT_TRUE(tree->TreeStates().Contains(tsDrawSelecting));
  ASSERT_TRUE(tree->TreeStates().Contains(tsScrollPending)) << "the bottom edge started the scrolling";
  const int lastInView = (tree->viewport()->height() - 3) / RowH;
  PLumivexNode firstBelow = tree->Find(QStringLiteral("R%1").arg(lastInView + 1));
  ASSERT_FALSE(tree->GetSelected(firstBelow));
  const int before = tree->SelectedCount();

  tree->TimerScrollAt(tree->viewport()->mapToGlobal(edge));
  tree->TimerScrollAt(tree->viewport()->mapToGlobal(edge));
  EXPECT_LT(tree->VertOffset(), 0) << "the rows scrolled up";
  EXPECT_TRUE(tree->GetSelected(firstBelow)) << "the band followed the cursor over the rows scrolled in";
  EXPECT_GT(tree->SelectedCount(), before);
  EXPECT_TRUE(tree->GetSelected(tree->Find(QStringLiteral("R1")))) << "the band still starts at its press";
  EXPECT_FALSE(tree->GetSelected(tree->Find(QStringLiteral("R0"))));
  QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, edge);
}

// Scrolling moves the rows under a resting mouse: the hint of the old row goes, the new row is hot.
TEST(AutoScroll, ScrollingCancelsTheHintAndTracksTheNewHotRow) {
  auto tree = Shown(Rows(40));
  tree->TreeOptions()->SetPaintOptions(tree->PaintOptions() + toHotTrack);
  const QPoint label = tree->NodeDisplayRect(tree->Find(QStringLiteral("R2")), NoColumn, true, false).center();
  QCursor::setPos(tree->viewport()->mapToGlobal(label));
  std::vector<PLumivexNode> hot;
  tree->OnHotChange = [&](TBaseLumivexTree*, PLumivexNode, PLumivexNode node) { hot.push_back(node); };
  tree->ChangeStates({tsHint}, {});
  tree->HintWindow()->show();
  tree->SetVertOffset(-RowH);
  EXPECT_FALSE(tree->HintWindow()->isVisible()) << "the hint went with the scroll";
  ASSERT_FALSE(hot.empty());
  EXPECT_EQ(hot.back(), tree->Find(QStringLiteral("R3"))) << "R3 moved under the mouse";
}

TEST(ToggleAnimation, TheAdvancedVariantMovesTheRowsAboveWhereTheViewWillMove) {
  // 20 rows; "P" has four children of 25 pixels; the client area is 200 pixels high.
  auto tree = Shown("R0,R1,R2,R3,R4,P(C1,C2,C3,C4),R6,R7,R8,R9,R10,R11,R12,R13,R14,R15,R16,R17,Z(Z1,Z2,Z3,Z4)");
  auto setAdvanced = [&](bool on) {
    const TVTAnimationOptions a = tree->AnimationOptions();
    tree->TreeOptions()->SetAnimationOptions(on ? a + toAdvancedAnimatedToggle : a - toAdvancedAnimatedToggle);
  };
  const int clientH = tree->ClientHeight();
  PLumivexNode z = tree->Find(QStringLiteral("Z"));
  tree->SetVertOffset(-1000000);  // at the end of the rows: Z's children fill the bottom
  const int zBottom = BottomOf(tree->NodeDisplayRect(z, NoColumn, false, false));
  QRect band;
  bool down = true;
  setAdvanced(false);
  EXPECT_EQ(tree->ToggleAnimationBand(z, false, 4 * RowH, band, down), 4u * RowH);
  EXPECT_EQ(band, QRect(0, zBottom, tree->viewport()->width(), clientH - zBottom)) << "the rows below move";
  EXPECT_FALSE(down) << "up";
  setAdvanced(true);
  EXPECT_EQ(tree->ToggleAnimationBand(z, false, 4 * RowH, band, down), 4u * RowH);
  EXPECT_EQ(band, QRect(0, 0, tree->viewport()->width(), zBottom))
      << "the collapse would leave room below the rows: those above come down";
  EXPECT_TRUE(down);

  tree->SetVertOffset(0);
  PLumivexNode p = tree->Find(QStringLiteral("P"));
  tree->SetExpanded(p, false);
  const int pBottom = BottomOf(tree->NodeDisplayRect(p, NoColumn, false, false));
  ASSERT_TRUE(tree->AutoOptions().Contains(toAutoScrollOnExpand));
  EXPECT_EQ(tree->ToggleAnimationBand(p, true, 4 * RowH, band, down),
            static_cast<std::uint32_t>(pBottom + 4 * RowH - clientH))
      << "the children would run past the bottom: the view moves up by the overhang";
  EXPECT_EQ(band, QRect(0, 0, tree->viewport()->width(), pBottom));
  EXPECT_FALSE(down);
  PLumivexNode r0 = tree->Find(QStringLiteral("R0"));
  EXPECT_EQ(tree->ToggleAnimationBand(r0, true, RowH, band, down), static_cast<std::uint32_t>(RowH))
      << "room enough below: the usual band";
  EXPECT_EQ(band.top(), RowH);
  EXPECT_TRUE(down);
}

}  // namespace
}  // namespace lumivex
