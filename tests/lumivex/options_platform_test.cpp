// Options and properties of the tree-grid control with their side effects, and the platform layer (the
// colour blend and the tree timers).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>

#include "Lumivex/Lumivex.Platform.h"
#include "support/tree_fixture.h"

using namespace lumivex;
using namespace lumivex::test;

// Each option set is compared with a fixed bit mask, and the two metrics are the 96-dpi values 25
// and 18 passed through Scale96ToFont, so the test holds at any font resolution.
TEST(Options, Defaults) {
  auto tree = TTestTree::Make();
  EXPECT_EQ(tree->PaintOptions().Bits(), 0x1AB1u);
  EXPECT_EQ(tree->AutoOptions().Bits(), 0x359u);
  EXPECT_EQ(tree->SelectionOptions().Bits(), 0x244u);
  EXPECT_EQ(tree->MiscOptions().Bits(), 0x0Au);
  EXPECT_TRUE(tree->AnimationOptions().Empty());
  EXPECT_EQ(tree->Header()->Options().Bits(), 0x22Au);
  EXPECT_EQ(tree->DefaultNodeHeight(), static_cast<std::uint32_t>(tree->Scale96ToFont(25)));
  EXPECT_EQ(tree->Indent(), static_cast<std::uint32_t>(tree->Scale96ToFont(18)));
  EXPECT_EQ(tree->AnimationDuration(), 200u);
  EXPECT_EQ(tree->Colors()->OddRowColor(), clNone);
  EXPECT_EQ(tree->Colors()->HotColor(), clWindowText);
  // The string options are built on top of the tree, and by default they hold only
  // toAutoAcceptEditChange.
  TCustomStringTreeOptions strings(tree.get());
  EXPECT_EQ(strings.StringOptions(), TVTStringOptions{toAutoAcceptEditChange});
}

TEST(Options, FixedIndentAddsShowRoot) {
  auto tree = TTestTree::Make();
  // Only toFixedIndent is requested, yet the stored set also holds toShowRoot, so the setter adds
  // show-root whenever a fixed indent is chosen.
  tree->TreeOptions()->SetPaintOptions({toFixedIndent});
  EXPECT_EQ(tree->PaintOptions(), (TVTPaintOptions{toShowRoot, toFixedIndent}));
}

TEST(Options, ShowFilteredNodesChangesCountAndHeight) {
  auto tree = TTestTree::Make();
  BuildTree(*tree, "A,B,C(D)");
  tree->ToggleExpansion(tree->Find('C'));  // collapsed: D does not count
  tree->SetNodeFiltered(tree->Find('A'), true);
  tree->SetNodeFiltered(tree->Find('B'), true);
  tree->SetNodeFiltered(tree->Find('D'), true);
  // The baseline is taken with A, B and D filtered out, so that turning toShowFilteredNodes on and
  // off can be measured against it.
  const std::uint32_t count = tree->VisibleCount(), range = tree->VertRange(), h = tree->DefaultNodeHeight();
  tree->TreeOptions()->SetPaintOptions(tree->PaintOptions() + toShowFilteredNodes);
  // A and B come back and add 2, but D stays hidden because its parent C is collapsed.
  EXPECT_EQ(tree->VisibleCount(), count + 2);
  // Every node keeps the default height, so the vertical range grows by exactly two node heights.
  EXPECT_EQ(tree->VertRange(), range + 2 * h);
  EXPECT_EQ(CheckTree(*tree), "");
  // Removing the option must restore both the count and the range exactly, and CheckTree must
  // still report no inconsistency.
  tree->TreeOptions()->SetPaintOptions(tree->PaintOptions() - toShowFilteredNodes);
  EXPECT_EQ(tree->VisibleCount(), count);
  EXPECT_EQ(tree->VertRange(), range);
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(Options, PropertySideEffects) {
  auto tree = TTestTree::Make();
  // A zero duration clears toAnimatedToggle, and any nonzero duration sets it again.
  tree->SetAnimationDuration(0);
  EXPECT_FALSE(tree->AnimationOptions().Contains(toAnimatedToggle));
  tree->SetAnimationDuration(150);
  EXPECT_TRUE(tree->AnimationOptions().Contains(toAnimatedToggle));

  tree->SetDefaultNodeHeight(40);
  // A height of 0 is not stored; it resets the default to the scaled 25, not to the 40 set just
  // before.
  tree->SetDefaultNodeHeight(0);
  EXPECT_EQ(tree->DefaultNodeHeight(), static_cast<std::uint32_t>(tree->Scale96ToFont(25)));

  // The check image width follows the kind: 16 for ckDark and 0 for ckSystem.
  tree->SetCheckImageKind(ckDark);
  EXPECT_EQ(tree->CheckImageWidth(), 16);
  tree->SetCheckImageKind(ckSystem);
  EXPECT_EQ(tree->CheckImageWidth(), 0);

  tree->SetIncrementalSearch(isAll);
  tree->SetIncrementalSearch(isNone);
  EXPECT_EQ(tree->IncrementalSearch(), isNone);
}

TEST(Options, DensityRewritesEveryNodeAndTheHeader) {
  // With hoGroupView the compact header is expected to be twice as tall, 36 instead of 18.
  struct Case {
    bool groupView;
    int header;
  } cases[] = {{false, 18}, {true, 36}};
  for (const Case& c : cases) {
    auto tree = TTestTree::Make();
    // Both expected header heights are raw pixels, so the test stops early if the font is not at
    // 96 dpi.
    ASSERT_EQ(tree->Scale96ToFont(18), 18) << "the cases assume a 96-dpi font";
    if (c.groupView) tree->Header()->SetOptions(tree->Header()->Options() + hoGroupView);
    BuildTree(*tree, "A(B),C");
    // C is given a custom height of 50 so the test can show that the density change overwrites it
    // as well.
    tree->SetNodeHeight(tree->Find('C'), 50);
    tree->SetDensity(vdCompact);
    // The child B is included, so the density change reaches nodes below the top level too.
    for (char n : std::string("ABC")) EXPECT_EQ(tree->Find(n)->NodeHeight, 18);
    EXPECT_EQ(tree->Header()->Height(), c.header);
    EXPECT_EQ(tree->DefaultNodeHeight(), 18u);
    EXPECT_EQ(CheckTree(*tree), "");
  }
}

TEST(Options, NodeDataSizeRecreatesTheTopLevelNodes) {
  auto tree = TTestTree::Make();
  tree->SetRootNodeCount(10);
  // Each root gets nonzero user data so the test can later tell whether its nodes were recreated
  // with cleared data.
  for (PLumivexNode n = tree->RootNode()->FirstChild; n; n = n->NextSibling) *tree->NodeData<std::int64_t>(n) = 5;
  int freed = 0;
  tree->OnFreeNode = [&](TBaseLumivexTree*, PLumivexNode) { ++freed; };
  // Changing the data size frees all ten top-level nodes, which fires OnFreeNode once for each,
  // and then creates the same number again.
  tree->SetNodeDataSize(16);
  EXPECT_EQ(freed, 10);
  EXPECT_EQ(tree->RootNodeCount(), 10u);
  for (PLumivexNode n = tree->RootNode()->FirstChild; n; n = n->NextSibling) {
    // The user data is read from directly behind the node record, at offset NodeRecordSize,
    // instead of through NodeData, and every recreated node must hold 0 there.
    EXPECT_EQ(*static_cast<std::int64_t*>(static_cast<void*>(reinterpret_cast<char*>(n) + NodeRecordSize)), 0);
  }
  EXPECT_EQ(CheckTree(*tree), "");
}

TEST(Options, ColourChanges) {
  auto tree = TTestTree::Make();
  tree->Colors()->SetBorderColor(0x123456);
  EXPECT_EQ(tree->Colors()->BorderColor(), 0x123456u);
  QPalette palette;
  // clNone gives an invalid QColor, while a system colour such as clHighlight is looked up in the
  // palette passed in.
  EXPECT_EQ(ColorToQColor(0x0000FF, palette), QColor(255, 0, 0));  // stored as 0x00BBGGRR
  EXPECT_FALSE(ColorToQColor(clNone, palette).isValid());
  EXPECT_EQ(ColorToQColor(clHighlight, palette), palette.color(QPalette::Highlight));
}

TEST(Options, AssignCopiesTheControlsOwnSettingsToo) {
  auto source = TTestTree::Make();
  auto target = TTestTree::Make();
  QMenu menu;
  source->DragMode = TBaseLumivexTree::dmAutomatic;
  source->ShowHint = false;
  source->PopupMenu = &menu;
  source->setFocusPolicy(Qt::ClickFocus);
  source->setMinimumSize(40, 30);
  source->setMaximumSize(900, 700);
  source->HintMode = hmHint;
  // Assign copies more than the tree options: drag mode, hints, popup menu, focus policy, size
  // limits and hint mode are copied as well.
  target->Assign(*source);
  EXPECT_EQ(target->DragMode, TBaseLumivexTree::dmAutomatic);
  EXPECT_FALSE(target->ShowHint);
  EXPECT_EQ(target->PopupMenu, &menu);
  EXPECT_EQ(target->focusPolicy(), Qt::ClickFocus) << "no tab stop";
  EXPECT_EQ(target->minimumSize(), QSize(40, 30));
  EXPECT_EQ(target->maximumSize(), QSize(900, 700));
  EXPECT_EQ(target->HintMode, hmHint);
  // The source was never shown, so after Assign the target is still hidden.
  EXPECT_TRUE(target->isHidden()) << "a hidden source leaves the target hidden";
}

// A tree on a screen whose font resolution the test sets.
class TDpiTree : public TTestTree {
public:
  // metric reads this value for both axes, so changing it and then sending a screen-change event
  // makes the tree see a new resolution.
  int Dpi = 96;

protected:
  int metric(PaintDeviceMetric m) const override {
    if (m == PdmDpiX || m == PdmDpiY) return Dpi;
    // Every metric other than the horizontal and vertical dpi is left to the base class.
    return TTestTree::metric(m);
  }
};

TEST(Options, AScreenOfAnotherResolutionScalesTheNodeMetrics) {
  for (bool autoChangeScale : {true, false}) {
    SCOPED_TRACE(autoChangeScale);
    TDpiTree tree;
    // The tree is built directly rather than through Make, so AfterConstruction is called by hand
    // before it is used.
    tree.AfterConstruction();
    // Without toAutoChangeScale the resolution change must leave every metric at factor 1.
    if (!autoChangeScale) tree.TreeOptions()->SetAutoOptions(tree.AutoOptions() - toAutoChangeScale);
    tree.SetRootNodeCount(3);
    PLumivexNode first = tree.RootNode()->FirstChild;
    tree.SetNodeHeight(first, 30);
    ASSERT_EQ(tree.DefaultNodeHeight(), 25u);
    tree.Dpi = 192;
    QEvent moved(QEvent::ScreenChangeInternal);
    QCoreApplication::sendEvent(&tree, &moved);
    const std::uint32_t factor = autoChangeScale ? 2 : 1;
    EXPECT_EQ(tree.DefaultNodeHeight(), 25u * factor);
    EXPECT_EQ(tree.Indent(), 18u * factor);
    EXPECT_EQ(first->NodeHeight, 30u * factor);
    // At 96 dpi this total is 30 + 50 + 25 = 105, and after scaling it is 210, so the cached total
    // keeps up with the scaled node heights.
    EXPECT_EQ(tree.RootNode()->TotalHeight, (30u + 2u * 25u + 25u) * factor) << "the heights stay consistent";
    // A second event at the same Dpi must not scale the metrics a second time.
    QCoreApplication::sendEvent(&tree, &moved);
    EXPECT_EQ(tree.DefaultNodeHeight(), 25u * factor) << "no change of resolution, no scaling";
  }
}

// ---- platform ---------------------------------------------------------------------------------------------

TEST(Platform, AlphaBlendBitmap) {
  struct Case {
    const char* name;
    std::uint32_t pixel;  // 0xAARRGGBB
    std::uint8_t alpha;
    TColor color;
    std::uint32_t expect;
  } cases[] = {
      {"alpha 0 leaves the pixel", 0xFF336699, 0, clWhite, 0xFF336699},
      {"white at 128 over black gives 127 and halves the fourth byte", 0xFF000000, 128, clWhite, 0x7F7F7F7F},
      {"alpha 128 averages each byte", 0xFF204060, 128, 0x00204060, 0x7F404040},
      {"alpha 255", 0x00000000, 255, clWhite, 0x00FEFEFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(0);
    image.setPixel(1, 1, c.pixel);
    image.setPixel(3, 2, 0x11223344);
    // The rectangle covers pixels (1,1) and (2,1) only, so the pixel at (3,2) serves as an
    // untouched control.
    AlphaBlendBitmap(image, QRect(1, 1, 2, 1), c.alpha, c.color);
    EXPECT_EQ(image.pixel(1, 1), c.expect);
    EXPECT_EQ(image.pixel(3, 2), 0x11223344u);  // outside the rectangle
  }
  QImage image(2, 2, QImage::Format_ARGB32);
  image.fill(0xFF000000);
  // An empty rectangle must leave every pixel unchanged.
  AlphaBlendBitmap(image, QRect(), 128, clWhite);
  EXPECT_EQ(image.pixel(0, 0), 0xFF000000u);
}

TEST(Platform, TreeTimers) {
  EXPECT_EQ(SetTreeTimer(nullptr, 3, 10), 0u);  // neither window nor callback
  int fired = 0;
  // With a callback and no window, the timer is still created and returns a nonzero id.
  std::uintptr_t id = SetTreeTimer(nullptr, 0, 5, [&](std::uintptr_t) { ++fired; });
  ASSERT_NE(id, 0u);
  QElapsedTimer t;
  t.start();
  while (fired < 2 && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_GE(fired, 2);
  EXPECT_TRUE(KillTreeTimer(nullptr, id));
  int after = fired;
  t.restart();
  while (t.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(fired, after);
  TreeTimerProc(nullptr, 987654);  // no entry: nothing happens
  // An entry with neither callback nor control is added under id 42 so that TreeTimerProc meets a
  // known id with nothing to call.
  TimerList().SetEntry(nullptr, 42, nullptr, {});
  TreeTimerProc(nullptr, 42);  // neither callback nor control: nothing happens
}

TEST(Platform, TreeTimerReachesTheTree) {
  auto tree = TTestTree::Make();
  int changes = 0;
  tree->OnStructureChange = [&](TBaseLumivexTree*, PLumivexNode, TChangeReason r) { ++changes; };
  // With a ChangeDelay, the notification for the appended node arrives only once the event loop
  // runs, so events are pumped until it fires and exactly one is expected.
  tree->ChangeDelay = 10;
  tree->AppendChildNode(nullptr);
  QElapsedTimer t;
  t.start();
  while (changes == 0 && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(changes, 1);
}
