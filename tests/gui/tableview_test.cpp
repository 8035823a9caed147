/*
 * Tests the helper that shows host snapshots in a tree widget. Each test builds a snapshot list
 * with the Host and List helpers and hands it to the view through UpdateSnapshot. It then reads
 * back cell texts, image indexes, painted pixels, sort state and selection by calling the tree's
 * event callbacks directly. The fixture makes the page, then the tree as the page's child, then
 * the view, which borrows the status image list and the rig's host manager. Drop tests read the
 * manager back through StoredOrder. Paint tests draw into transparent images and measure the box
 * of the pixels that were touched.
 */
#include <gtest/gtest.h>

#include <set>

#include <QPainter>
#include <QTest>

#include "Core/Core.HostManager.h"
#include "GUI/GUI.TableView.h"
#include "Lumivex/Lumivex.HeaderPaint.h"
#include "Lumivex/Lumivex.ImageList.h"
#include "support/fakes.h"
#include "support/host_rig.h"
#include "support/snapshots.h"

namespace echoplot {
namespace {

using lumivex::PLumivexNode;
using test::MakeSnapshot;
using test::THostParams;

// Row shorthand for the tests. Fields left out give an online host with latency -1 and sort order
// 0, so {1, "a"} is enough where only names matter.
struct THostRow {
  int32_t Id;
  std::string Name;
  int32_t Latency = -1;  // -1: failed or none
  THostStatus Status = hsOnline;
  int32_t SortOrder = 0;
};

// The address comes from the id, so Id 4 gives 127.0.0.4. MakeSnapshot takes neither latency nor
// sort order, so both are set after it.
THostSnapshot Host(const THostRow& row) {
  THostSnapshot host = MakeSnapshot({row.Id, "127.0.0." + std::to_string(row.Id), row.Name, row.Status, {}});
  host.LastLatency = row.Latency;
  host.SortOrder = row.SortOrder;
  return host;
}

// Builds the list in the order given, which is the order the view receives it.
std::unique_ptr<THostSnapshotList> List(std::initializer_list<THostRow> rows) {
  auto list = std::make_unique<THostSnapshotList>();
  for (const THostRow& row : rows) list->push_back(Host(row));
  return list;
}

// Overload for prepared snapshots, used when a test sets fields that THostRow lacks, such as
// Paused, Jitter or Quality.
std::unique_ptr<THostSnapshotList> List(std::initializer_list<THostSnapshot> hosts) {
  return std::make_unique<THostSnapshotList>(hosts);
}

// An 800 x 400 table page with the view on it; drops go to a host manager on a temporary database.
class TableView : public ::testing::Test {
 protected:
  // The page owns the tree, which fills the whole 800 x 400 page. The page is shown and exposed
  // before any test, so viewport grabs and painting have a real window to work with.
  TableView() {
    Page.resize(800, 400);
    Tree = lumivex::TBaseLumivexTree::Create<TLumivexStringTree>(&Page);
    Tree->setGeometry(0, 0, 800, 400);
    View = std::make_unique<TTableViewHelper>(Tree, Images.get(), *Rig.Manager);
    Page.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Page));
  }

  // Walks in display order, so after a header sort the vector follows the sorted rows, not the
  // stored list.
  std::vector<PLumivexNode> Nodes() {
    std::vector<PLumivexNode> nodes;
    for (PLumivexNode node = Tree->FirstNode(); node; node = Tree->NextNodeInOrder(node)) nodes.push_back(node);
    return nodes;
  }
  // The texts of a column in tree order, joined by ",".
  QString Column(int column) {
    QStringList texts;
    for (PLumivexNode node : Nodes()) texts << Tree->CellText(node, column);
    return texts.join(QLatin1Char(','));
  }
  // Calls the image callback directly. The index starts at -99 so that a callback which leaves it
  // alone stays apart from the -1 the tests expect for no image.
  int ImageOf(PLumivexNode node, int column = 0, lumivex::TVTImageKind kind = lumivex::ikNormal) {
    bool ghosted = false;
    int32_t index = -99;
    Tree->OnGetImageIndex(Tree, node, kind, column, ghosted, index);
    return index;
  }
  // Skips the mouse and feeds the header-click handler a hit with only a column and a button.
  // MouseClicksOnTheHeaderReachTheSortCycle covers the real mouse path.
  void ClickHeader(int column, Qt::MouseButton button = Qt::LeftButton) {
    lumivex::TVTHeaderHitInfo hit;
    hit.HitColumn = column;
    hit.MouseButton = button;
    Tree->OnHeaderClick(Tree->Header(), hit);
  }
  // Paints one cell's after-paint step into a transparent image of the cell's size.
  QImage AfterPaint(PLumivexNode node, int column, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Tree->OnAfterCellPaint(Tree, &painter, node, column, QRect(QPoint(0, 0), size));
    return image;
  }
  // The union of one-pixel rects for every pixel with nonzero alpha, which is the bounding box of
  // what was drawn. It is empty when the painter touched nothing.
  static QRect Drawn(const QImage& image) {
    QRect r;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) != 0) r |= QRect(x, y, 1, 1);
    return r;
  }
  // The host order as the manager holds it, compared with the displayed order after a drop.
  std::vector<int32_t> StoredOrder() {
    std::vector<int32_t> ids;
    for (const THostSnapshot& host : Rig.Manager->GetSnapshot()) ids.push_back(host.HostID);
    return ids;
  }

  // Tests write setting values into it, as ColorSchemeIsTakenAgain does with COLOR_SCHEME.
  test::TFakeColorSource Colors;
  test::THostRig Rig;
  std::unique_ptr<lumivex::TCustomImageList> Images = CreateStatusImageList();
  QWidget Page;
  TLumivexStringTree* Tree = nullptr;  // child of the page
  // Declared last, so C++ destroys it first, while the tree it set up still exists. The page is
  // destroyed after it and deletes the tree.
  std::unique_ptr<TTableViewHelper> View;
};

// Widths are checked only as lower bounds because fitting columns to their content can widen them.
// MinWidth, alignment and clickability are exact.
TEST_F(TableView, SevenColumnsAndTheTreeSetUp) {
  const struct {
    const char* Caption;
    int Width, MinWidth;
    lumivex::TAlignment Alignment;
    bool Clickable;
  } expected[] = {{"Name", 170, 80, lumivex::taLeftJustify, true},     {"Address", 130, 80, lumivex::taLeftJustify, true},
                  {"Latency", 70, 50, lumivex::taRightJustify, true},  {"History", 100, 60, lumivex::taLeftJustify, false},
                  {"Loss", 50, 40, lumivex::taRightJustify, true},     {"Jitter", 60, 50, lumivex::taRightJustify, true},
                  {"Quality", 70, 60, lumivex::taCenter, true}};
  auto* columns = Tree->Header()->Columns();
  ASSERT_EQ(columns->Count(), 7);
  for (int i = 0; i < 7; ++i) {
    auto* column = columns->ColumnAt(i);
    EXPECT_EQ(column->Text(), QString::fromLatin1(expected[i].Caption));
    EXPECT_GE(column->Width(), expected[i].Width) << i;  // the column fit only widens
    EXPECT_EQ(column->MinWidth(), expected[i].MinWidth) << i;
    EXPECT_EQ(column->Alignment(), expected[i].Alignment) << i;
    EXPECT_EQ(column->Options().Contains(lumivex::coAllowClick), expected[i].Clickable) << i;
  }
  EXPECT_EQ(Tree->Header()->AutoSizeIndex(), 0);
  EXPECT_EQ(Tree->Flags(), 0x67);
  EXPECT_TRUE(Tree->Header()->Options().Contains(lumivex::hoVisible));
  EXPECT_FALSE(Tree->Header()->Options().Contains(lumivex::hoHeaderClickAutoSort));
  EXPECT_EQ(Tree->Images(), Images.get());
  EXPECT_EQ(Tree->EmptyListMessage(), QStringLiteral("No hosts configured. Click Add Host to add one."));
  EXPECT_EQ(View->SortColumn(), -1);
  // With no sort column the rows stand in stored order, and dragging them is automatic.
  EXPECT_EQ(Tree->DragMode, lumivex::TBaseLumivexTree::dmAutomatic);
}

TEST_F(TableView, CellsAndStatusImageByHostState) {
  struct TCase {
    const char* Why;
    THostSnapshot Host;
    int Image;
    QString Name, Latency, Loss, Jitter;
  };
  // An empty name makes the Name cell show the address, here 127.0.0.1.
  THostSnapshot fresh = Host({1, "", -1, hsNone});
  THostSnapshot online = Host({2, "web", 20, hsOnline});
  online.Jitter = 12;
  online.PacketLoss = 3;
  // 1500 ms is above a second, so the cell reads "1.5 s" rather than "1500 ms".
  THostSnapshot degraded = Host({3, "slow", 1500, hsDegraded});
  THostSnapshot offline = Host({4, "down", -1, hsOffline});
  offline.PacketLoss = 100;
  THostSnapshot paused = Host({5, "nap", 5, hsOnline});
  paused.Paused = true;
  // Left without a thread after it was measured: the last figures are not what holds now.
  THostSnapshot unmonitored = Host({6, "lost", 15, hsNone});
  unmonitored.NotMonitored = true;
  unmonitored.Jitter = 1;
  unmonitored.PacketLoss = 7;
  const TCase cases[] = {
      {"no result yet: grey, no latency, no loss, no jitter", fresh, 3, "127.0.0.1", "-", "0%", "-"},
      {"online", online, 0, "web", "20 ms", "3%", "12 ms"},
      {"degraded, latency in seconds", degraded, 1, "slow", "1.5 s", "0%", "-"},
      {"offline", offline, 2, "down", "-", "100%", "-"},
      {"paused shows the pause image whatever its status", paused, 5, "nap", "5 ms", "0%", "-"},
      {"not monitored: no loss, no jitter", unmonitored, 3, "lost", "Not monitored", "-", "-"},
  };
  // All rows have sort order 0. The nodes are matched to the cases by position.
  auto list = std::make_unique<THostSnapshotList>();
  for (const TCase& c : cases) list->push_back(c.Host);
  View->UpdateSnapshot(std::move(list));
  const std::vector<PLumivexNode> nodes = Nodes();
  ASSERT_EQ(nodes.size(), std::size(cases));
  for (size_t i = 0; i < nodes.size(); ++i) {
    const TCase& c = cases[i];
    EXPECT_EQ(ImageOf(nodes[i]), c.Image) << c.Why;
    EXPECT_EQ(ImageOf(nodes[i], 0, lumivex::ikSelected), c.Image) << c.Why;
    EXPECT_EQ(Tree->CellText(nodes[i], 0), c.Name) << c.Why;
    EXPECT_EQ(Tree->CellText(nodes[i], 1), QString::fromStdString(c.Host.Address)) << c.Why;
    EXPECT_EQ(Tree->CellText(nodes[i], 2), c.Latency) << c.Why;
    // History and Quality have no text; both are drawn after the cell, as the AfterPaint tests
    // check.
    EXPECT_EQ(Tree->CellText(nodes[i], 3), QString()) << c.Why;
    EXPECT_EQ(Tree->CellText(nodes[i], 4), c.Loss) << c.Why;
    EXPECT_EQ(Tree->CellText(nodes[i], 5), c.Jitter) << c.Why;
    EXPECT_EQ(Tree->CellText(nodes[i], 6), QString()) << c.Why;
    // Only the first column, and only the normal and selected images.
    EXPECT_EQ(ImageOf(nodes[i], 1), -1) << c.Why;
    EXPECT_EQ(ImageOf(nodes[i], 0, lumivex::ikState), -1) << c.Why;
    EXPECT_EQ(ImageOf(nodes[i], 0, lumivex::ikOverlay), -1) << c.Why;
  }
  // A copied row: cells joined by TAB, the empty Quality cell leaves no trailing TAB.
  QStringList lines;
  CollectLines(Tree, false, lines, -1);
  EXPECT_EQ(lines[1], QStringLiteral("web\t127.0.0.2\t20 ms\t\t3%\t12 ms"));
}

TEST_F(TableView, PausedAndDisabledHostsAreGreyUnlessSelected) {
  THostSnapshot paused = Host({1, "nap", 5});
  paused.Paused = true;
  THostSnapshot disabled = Host({2, "off", 5});
  disabled.Enabled = false;
  View->UpdateSnapshot(List({paused, disabled, Host({3, "on", 5})}));
  const std::vector<PLumivexNode> nodes = Nodes();
  // The pen starts at an odd colour, (1, 2, 3), so a text painter that leaves it alone can be told
  // apart from one that sets grey.
  auto penAfterPaintText = [&](PLumivexNode node) {
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setPen(QColor(1, 2, 3));
    Tree->OnPaintText(Tree, &painter, node, 0, lumivex::ttNormal);
    return painter.pen().color();
  };
  EXPECT_EQ(penAfterPaintText(nodes[0]), QColor(128, 128, 128));
  EXPECT_EQ(penAfterPaintText(nodes[1]), QColor(128, 128, 128));
  EXPECT_EQ(penAfterPaintText(nodes[2]), QColor(1, 2, 3));
  // A selected row keeps the pen it was given, even though it is paused.
  Tree->SetSelected(nodes[0], true);
  EXPECT_EQ(penAfterPaintText(nodes[0]), QColor(1, 2, 3));
}

// The sparkline needs at least two history values and an inside area of at least 20 x 8 once 4
// pixels are taken from each side.
TEST_F(TableView, HistorySparklineNeedsTwoValuesAndRoomInsideTheInset) {
  THostSnapshot one = MakeSnapshot({1, "127.0.0.1", "", hsOnline, {10}});
  // Six values, so the history column has enough points to draw.
  THostSnapshot many = MakeSnapshot({2, "127.0.0.2", "", hsOnline, {10, 40, 20, 30, -1, 25}});
  View->UpdateSnapshot(List({one, many}));
  const std::vector<PLumivexNode> nodes = Nodes();
  const struct {
    const char* Why;
    int Row;
    QSize Cell;
    bool Drawn;
  } cases[] = {
      {"one history value", 0, {100, 24}, false},
      {"cell 27 wide: 19 after the inset", 1, {27, 24}, false},
      {"cell 28 wide: 20 after the inset", 1, {28, 24}, true},
      {"cell 15 high: 7 after the inset", 1, {100, 15}, false},
      {"cell 16 high: 8 after the inset", 1, {100, 16}, true},
  };
  for (const auto& c : cases) {
    const QImage image = AfterPaint(nodes[c.Row], kColHistory, c.Cell);
    const QRect drawn = Drawn(image);
    EXPECT_EQ(!drawn.isEmpty(), c.Drawn) << c.Why;
    if (c.Drawn) {
      // Everything drawn must lie in the cell less 4 pixels per side. A 28 x 24 cell gives
      // QRect(4, 4, 20, 16).
      EXPECT_TRUE(QRect(4, 4, c.Cell.width() - 8, c.Cell.height() - 8).contains(drawn)) << c.Why;
    }
  }
  // No other column paints after its text.
  for (int column : {0, 1, 2, 4, 5}) EXPECT_TRUE(Drawn(AfterPaint(nodes[1], column, {100, 24})).isEmpty()) << column;
}

TEST_F(TableView, SignalBarsCentredOnlyWithAStatus) {
  // Only this host has a status and a quality. Host 2's hsNone leaves the Quality cell blank.
  THostSnapshot good = Host({1, "a", 10, hsOnline});
  good.Quality = cqExcellent;
  View->UpdateSnapshot(List({good, Host({2, "b", -1, hsNone})}));
  const std::vector<PLumivexNode> nodes = Nodes();
  const QRect bars = Drawn(AfterPaint(nodes[0], kColQuality, {70, 24}));
  ASSERT_FALSE(bars.isEmpty());
  // Five bars of 8 and four gaps of 3 pixels: 52 wide, 10 high, centred in the 70 x 24 cell.
  EXPECT_NEAR(bars.left(), (70 - 52) / 2, 1);
  EXPECT_NEAR(bars.right(), (70 - 52) / 2 + 51, 1);
  EXPECT_NEAR(bars.top(), (24 - 10) / 2, 1);
  EXPECT_TRUE(Drawn(AfterPaint(nodes[1], kColQuality, {70, 24})).isEmpty());
}

TEST_F(TableView, SameHostsKeepRowsSelectionFocusAndScrollAndResort) {
  auto list = std::make_unique<THostSnapshotList>();
  // Latencies run 101 to 140, so the ascending latency sort shows h1 to h40 in id order.
  for (int i = 1; i <= 40; ++i) list->push_back(Host({i, "h" + std::to_string(i), 100 + i, hsOnline, i}));
  View->UpdateSnapshot(std::move(list));
  ClickHeader(kColLatency);
  std::vector<PLumivexNode> before = Nodes();
  ASSERT_EQ(before.size(), 40u);
  Tree->SetSelected(before[5], true);
  Tree->SetFocusedNode(before[5]);
  // Offsets are negative when scrolled down. The ASSERT_NE below confirms that 40 rows are taller
  // than the 400-pixel tree, so there was room to scroll.
  Tree->SetVertOffset(-200);
  const int offset = Tree->VertOffset();
  ASSERT_NE(offset, 0);

  // Host 1 becomes the slowest: it moves to the end of the ascending latency order.
  list = std::make_unique<THostSnapshotList>();
  // Same ids, names and count; only host 1's latency changes, so the rows are kept and re-sorted
  // rather than rebuilt.
  for (int i = 1; i <= 40; ++i) list->push_back(Host({i, "h" + std::to_string(i), i == 1 ? 900 : 100 + i, hsOnline, i}));
  View->UpdateSnapshot(std::move(list));
  const std::vector<PLumivexNode> after = Nodes();
  // Comparing node pointers proves that the same rows were reused, not only that rows with equal
  // contents exist.
  EXPECT_EQ(std::set<PLumivexNode>(after.begin(), after.end()), std::set<PLumivexNode>(before.begin(), before.end()));
  EXPECT_EQ(after.back(), before.front());
  EXPECT_EQ(Tree->CellText(after.back(), 2), QStringLiteral("900 ms"));
  // before[5] was host 6, the sixth by latency (106 ms), and it stays selected.
  EXPECT_EQ(View->GetSelectedHostIds(), std::vector<int32_t>{6});
  EXPECT_EQ(Tree->FocusedNode(), before[5]);
  EXPECT_EQ(Tree->VertOffset(), offset);
  // Every row refers to the list the view owns now.
  for (PLumivexNode node : after) {
    const auto* host = GetNodeObjectAs<const THostSnapshot>(Tree, node);
    EXPECT_TRUE(host >= View->Snapshots()->data() && host < View->Snapshots()->data() + 40);
  }
}

TEST_F(TableView, UnsortedTableFollowsTheNewSortOrders) {
  // With no sort column, rows follow SortOrder. The second list gives a=2, b=0, c=1, so the
  // display reads b,c,a.
  View->UpdateSnapshot(List({{1, "a", 5, hsOnline, 0}, {2, "b", 5, hsOnline, 1}, {3, "c", 5, hsOnline, 2}}));
  EXPECT_EQ(Column(0), QStringLiteral("a,b,c"));
  View->UpdateSnapshot(List({{1, "a", 5, hsOnline, 2}, {2, "b", 5, hsOnline, 0}, {3, "c", 5, hsOnline, 1}}));
  EXPECT_EQ(Column(0), QStringLiteral("b,c,a"));
}

TEST_F(TableView, AddingOrReplacingAHostRebuildsAndRestoresTheSelectionById) {
  View->UpdateSnapshot(List({{1, "a"}, {2, "b"}, {3, "c"}}));
  std::vector<PLumivexNode> nodes = Nodes();
  Tree->SetSelected(nodes[1], true);
  Tree->SetSelected(nodes[2], true);
  // The new host 9 takes the first row and shifts the others down. The selection follows ids 2 and
  // 3, not the row positions it had.
  View->UpdateSnapshot(List({{9, "new"}, {1, "a"}, {2, "b"}, {3, "c"}}));
  EXPECT_EQ(Column(0), QStringLiteral("new,a,b,c"));
  EXPECT_EQ(View->GetSelectedHostIds(), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(View->GetSelectedHost()->HostID, 2);

  // Same count, one host removed and another added between two ticks: no row keeps the old host.
  View->UpdateSnapshot(List({{9, "new"}, {1, "a"}, {2, "b"}, {4, "d"}}));
  EXPECT_EQ(Column(0), QStringLiteral("new,a,b,d"));
  EXPECT_EQ(View->GetSelectedHostIds(), std::vector<int32_t>{2});

  // A null list empties the table and leaves no selected host.
  View->UpdateSnapshot(nullptr);
  EXPECT_EQ(Tree->RootNodeCount(), 0u);
  EXPECT_EQ(View->GetSelectedHost(), nullptr);
  EXPECT_TRUE(View->GetSelectedHostIds().empty());
}

// Hosts added, removed or imported while most rows are selected: the rebuilt table has the same rows selected, the
// same focus and the same scroll position, and the selection-change handler's last call sees the whole selection.
TEST_F(TableView, RebuildKeepsSelectionFocusAndScrollOfManyRows) {
  // Builds hosts first to last, leaving out skip. Ids start at 1, so skip 0 leaves out none. Sort
  // order equals the id.
  auto hosts = [](int first, int last, int skip) {
    auto list = std::make_unique<THostSnapshotList>();
    for (int i = first; i <= last; ++i)
      if (i != skip) list->push_back(Host({i, "h" + std::to_string(i), 10, hsOnline, i}));
    return list;
  };
  Tree->resize(500, 400);  // narrower than the columns: it scrolls sideways too
  View->UpdateSnapshot(hosts(1, 300, 0));
  // Ids that are not multiples of 5 are selected: 300 - 60 = 240 rows.
  for (PLumivexNode node : Nodes())
    if (GetNodeObjectAs<const THostSnapshot>(Tree, node)->HostID % 5 != 0) Tree->SetSelected(node, true);
  // The table is unsorted and sort order equals the id, so row 149 is host 150.
  Tree->SetFocusedNode(Nodes()[149]);
  Tree->SetVertOffset(-2500);
  Tree->SetHorzOffset(-100);
  ASSERT_EQ(Tree->HorzOffset(), -100);
  const std::vector<int32_t> selected = View->GetSelectedHostIds();
  ASSERT_EQ(selected.size(), 240u);
  auto focusedId = [&] {
    const auto* host = Tree->FocusedNode() ? GetNodeObjectAs<const THostSnapshot>(Tree, Tree->FocusedNode()) : nullptr;
    return host ? host->HostID : 0;
  };
  const int32_t focus = focusedId();
  ASSERT_EQ(focus, 150);
  const int offset = Tree->VertOffset();
  ASSERT_EQ(offset, -2500);
  std::vector<int32_t> seenByHandler;
  int changes = 0;
  // Records the selection at each change call. The last call must already see all 240 ids, not a
  // partly restored selection.
  Tree->OnChange = [&](lumivex::TBaseLumivexTree*, PLumivexNode) {
    ++changes;
    seenByHandler = View->GetSelectedHostIds();
  };

  struct Step {
    const char* Name;
    std::unique_ptr<THostSnapshotList> List;
  };
  // Host 5 is a multiple of 5, so it is unselected; removing it leaves the same 240 ids selected.
  Step steps[] = {{"a host added at the end", hosts(1, 301, 0)}, {"an unselected host removed", hosts(1, 301, 5)}};
  for (Step& step : steps) {
    SCOPED_TRACE(step.Name);
    changes = 0;
    View->UpdateSnapshot(std::move(step.List));
    EXPECT_EQ(View->GetSelectedHostIds(), selected);
    EXPECT_EQ(Tree->SelectedCount(), 240);
    EXPECT_EQ(focusedId(), focus);
    EXPECT_EQ(Tree->VertOffset(), offset);
    EXPECT_EQ(Tree->HorzOffset(), -100);
    EXPECT_GE(changes, 1);
    EXPECT_EQ(seenByHandler, selected);
  }
  Tree->OnChange = nullptr;  // its captures end here; the view's destruction clears the rows after
}

TEST_F(TableView, HeaderClicksCycleAscendingDescendingStoredOrder) {
  // b failed, with latency -1, so an ascending latency sort puts it first: b (-1), c (10), a (30).
  View->UpdateSnapshot(List({{1, "a", 30, hsOnline, 0}, {2, "b", -1, hsOffline, 1}, {3, "c", 10, hsOnline, 2}}));
  constexpr auto kManual = lumivex::TBaseLumivexTree::dmManual;
  constexpr auto kAutomatic = lumivex::TBaseLumivexTree::dmAutomatic;
  const struct {
    const char* Why;
    int Column;
    Qt::MouseButton Button;
    int SortColumn;
    lumivex::TSortDirection Direction;
    lumivex::TBaseLumivexTree::TDragMode Drag;
    const char* Names;
  } steps[] = {
      {"first click: ascending, a failed latency first", kColLatency, Qt::LeftButton, kColLatency,
       lumivex::sdAscending, kManual, "b,c,a"},
      {"second click: descending", kColLatency, Qt::LeftButton, kColLatency, lumivex::sdDescending, kManual, "a,c,b"},
      {"History is not clickable", kColHistory, Qt::LeftButton, kColLatency, lumivex::sdDescending, kManual, "a,c,b"},
      {"a right click does nothing", kColName, Qt::RightButton, kColLatency, lumivex::sdDescending, kManual, "a,c,b"},
      {"third click: the stored order again", kColLatency, Qt::LeftButton, -1, lumivex::sdAscending, kAutomatic,
       "a,b,c"},
      {"another column starts ascending", kColLatency, Qt::LeftButton, kColLatency, lumivex::sdAscending, kManual,
       "b,c,a"},
      {"switching columns starts ascending again", kColName, Qt::LeftButton, kColName, lumivex::sdAscending,
       kManual, "a,b,c"},
  };
  // Each step clicks, then checks the view's and the header's sort state, the drag mode and the
  // name order. The drag mode is manual whenever a sort column is set.
  for (const auto& s : steps) {
    ClickHeader(s.Column, s.Button);
    EXPECT_EQ(View->SortColumn(), s.SortColumn) << s.Why;
    EXPECT_EQ(Tree->Header()->SortColumn(), s.SortColumn) << s.Why;
    EXPECT_EQ(Tree->Header()->SortDirection(), s.Direction) << s.Why;
    EXPECT_EQ(Tree->DragMode, s.Drag) << s.Why;
    EXPECT_EQ(Column(0), QString::fromLatin1(s.Names)) << s.Why;
  }
}

TEST_F(TableView, MouseClicksOnTheHeaderReachTheSortCycle) {
  View->UpdateSnapshot(List({{1, "a", 30, hsOnline, 0}, {2, "b", 10, hsOnline, 1}}));
  // The header's own widget, which receives real mouse events.
  QWidget* strip = Tree->HeaderWidget();
  ASSERT_NE(strip, nullptr);
  auto click = [&](int column) {
    const auto* c = Tree->Header()->Columns()->ColumnAt(column);
    // Clicks the middle of the column, 10 pixels down in the header strip.
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(c->Left() + c->Width() / 2, 10));
  };
  click(kColLatency);
  EXPECT_EQ(View->SortColumn(), kColLatency);
  EXPECT_EQ(Column(0), QStringLiteral("b,a"));
  click(kColHistory);  // not clickable
  EXPECT_EQ(View->SortColumn(), kColLatency);
  // Two more clicks on Latency: descending, then back to the stored order a,b.
  click(kColLatency);
  click(kColLatency);
  EXPECT_EQ(View->SortColumn(), -1);
  EXPECT_EQ(Column(0), QStringLiteral("a,b"));
}

TEST_F(TableView, ComparisonsPerColumn) {
  THostSnapshot a = Host({1, "alpha", 10, hsOnline, 5});
  a.PacketLoss = 1.5;
  a.Jitter = 4;
  a.Quality = cqExcellent;
  THostSnapshot b = Host({2, "Beta", 20, hsOnline, 3});
  b.PacketLoss = 1.25;
  b.Jitter = 4;
  b.Quality = cqPoor;
  View->UpdateSnapshot(List({a, b}));
  // Without a sort column the rows stand in their stored order (b's sort order first): a's row and b's row.
  std::vector<PLumivexNode> n = Nodes();
  ASSERT_EQ(n.size(), 2u);
  // Puts a's row first whatever the stored order showed, so each comparison below reads as a
  // against b.
  if (GetNodeObjectAs<const THostSnapshot>(Tree, n[0])->HostID != 1) std::swap(n[0], n[1]);
  auto compare = [&](int column) { return Tree->CompareNodePair(n[0], n[1], column); };
  // Column -1 compares sort orders: 5 - 3 gives 2.
  EXPECT_EQ(compare(-1), 2);  // sort orders 5 - 3
  // "alpha" sorts before "Beta", so the name comparison ignores case here.
  EXPECT_LT(compare(kColName), 0);
  EXPECT_LT(compare(kColAddress), 0);
  // Latency 10 against 20 gives -1.
  EXPECT_EQ(compare(kColLatency), -1);
  // History cannot be sorted and falls back to sort order, 5 - 3 = 2, as the unknown column 99
  // does.
  EXPECT_EQ(compare(kColHistory), 2);
  // Loss 1.5 against 1.25 gives 1.
  EXPECT_EQ(compare(kColLoss), 1);
  // Equal jitter gives 0 and does not fall back to sort order.
  EXPECT_EQ(compare(kColJitter), 0);
  EXPECT_EQ(compare(kColQuality), -3);  // excellent first
  EXPECT_EQ(compare(99), 2);
}

TEST_F(TableView, DroppedRowsBecomeTheStoredOrder) {
  int last = 0;
  // The hosts are added through the manager, so a drop has stored rows to reorder.
  for (const char* name : {"A", "B", "C", "D"}) Rig.Manager->AddHost("127.0.0." + std::to_string(++last), name);
  View->UpdateSnapshot(std::make_unique<THostSnapshotList>(Rig.Manager->GetSnapshot()));
  std::vector<PLumivexNode> nodes = Nodes();
  const auto dragState = static_cast<lumivex::TDragState>(0);
  // Only a drag from the tree itself onto or beside a row is accepted; dmNowhere and another
  // source are refused.
  EXPECT_TRUE(Tree->FireDragOver(Tree, {}, dragState, {}, lumivex::dmOnNode));
  EXPECT_FALSE(Tree->FireDragOver(Tree, {}, dragState, {}, lumivex::dmNowhere));
  QObject other;
  EXPECT_FALSE(Tree->FireDragOver(&other, {}, dragState, {}, lumivex::dmBelow));

  // Two rows dropped below the last one keep their order.
  Tree->SetSelected(nodes[1], true);
  Tree->SetSelected(nodes[2], true);
  Tree->SetDropTarget(nodes[3], lumivex::dmBelow);
  Tree->FireDragDrop(Tree, {}, {}, lumivex::dmBelow);
  EXPECT_EQ(Column(0), QStringLiteral("A,D,B,C"));
  std::vector<int32_t> ids;
  for (PLumivexNode node : Nodes()) ids.push_back(GetNodeObjectAs<const THostSnapshot>(Tree, node)->HostID);
  EXPECT_EQ(StoredOrder(), ids);

  // Above the first row, and the target itself among the selection stays where it is.
  Tree->ClearSelection();
  nodes = Nodes();
  // The rows now read A,D,B,C. C and A are selected and dropped above A: A, as the target, stays
  // in place and C moves in front of it.
  Tree->SetSelected(nodes[3], true);
  Tree->SetSelected(nodes[0], true);
  Tree->SetDropTarget(nodes[0], lumivex::dmAbove);
  Tree->FireDragDrop(Tree, {}, {}, lumivex::dmAbove);
  EXPECT_EQ(Column(0), QStringLiteral("C,A,D,B"));
  EXPECT_EQ(Rig.Manager->GetSnapshot().front().GetDisplayName(), "C");

  // A drop from elsewhere or without a target changes nothing.
  Tree->FireDragDrop(&other, {}, {}, lumivex::dmAbove);
  // Clearing the target makes a drop from the tree itself land nowhere.
  Tree->SetDropTarget(nullptr, lumivex::dmNowhere);
  Tree->FireDragDrop(Tree, {}, {}, lumivex::dmBelow);
  EXPECT_EQ(Column(0), QStringLiteral("C,A,D,B"));
  EXPECT_EQ(Rig.Manager->GetSnapshot().front().GetDisplayName(), "C");
}

TEST_F(TableView, EmptyTableShowsItsMessage) {
  View->UpdateSnapshot(List({{1, "a"}}));
  View->UpdateSnapshot(nullptr);
  // The table was emptied after having a row, so its viewport should show the message.
  const QImage withMessage = Tree->viewport()->grab().toImage();
  Tree->SetEmptyListMessage(QString());
  const QImage without = Tree->viewport()->grab().toImage();
  // The two grabs differ only by the message, so any difference shows that it was painted.
  EXPECT_NE(withMessage, without);
}

TEST_F(TableView, ColorSchemeIsTakenAgain) {
  View->UpdateSnapshot(List({MakeSnapshot({1, "127.0.0.1", "", hsOnline, {10, 40, 20, 30}})}));
  const QImage before = AfterPaint(Nodes()[0], kColHistory, {100, 24});
  // Changing the setting alone must not change the sparkline; the view keeps the colours it read
  // until ApplyColorScheme asks again.
  Colors.Values["COLOR_SCHEME"] = "Sunset";
  EXPECT_EQ(AfterPaint(Nodes()[0], kColHistory, {100, 24}), before);  // kept until asked
  View->ApplyColorScheme();
  EXPECT_NE(AfterPaint(Nodes()[0], kColHistory, {100, 24}), before);
}

// Six status images: the tests above use indexes 0, 1, 2, 3 and 5 for online, degraded, offline,
// no result and paused.
TEST_F(TableView, StatusImagesAreSixSixteenPixelImages) {
  EXPECT_EQ(Images->Count(), 6);
  EXPECT_EQ(Images->Width(), 16);
  // The green dot's centre.
  const QImage* green = Images->Resolution(0, 16);
  ASSERT_NE(green, nullptr);
  EXPECT_EQ(QColor(green->pixel(8, 8)).name(), QStringLiteral("#63be1e"));
}

TEST_F(TableView, DestroyedViewLeavesATreeWithoutItsRows) {
  View->UpdateSnapshot(List({{1, "a"}}));
  // After the view is gone the tree still exists, as the page's child.
  View.reset();
  EXPECT_EQ(Tree->RootNodeCount(), 0u);
  // The text callback must be unset, so that painting does not reach the destroyed view.
  EXPECT_FALSE(static_cast<bool>(Tree->OnGetText));
  // The repaint runs the tree's paint path with no view behind it. The test passes if this does
  // not crash.
  Tree->repaint();
}

}  // namespace
}  // namespace echoplot
