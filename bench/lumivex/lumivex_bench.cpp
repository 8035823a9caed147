// Measures the tree-grid control on N nodes (1,000,000 by default; the first argument gives another count)
// and, in the same run, the same operations on Qt's QStandardItemModel with QSortFilterProxyModel and
// QTreeView where those are the fair equivalent:
//   add     append N rows with a text each           | QStandardItemModel::appendRow
//   sort    sort by the text column (stable)          | QSortFilterProxyModel::sort(0)
//   walk    visit every shown row in display order    | every row of the sorted proxy
//           and read its payload (the user data; the item's display text)
//   find    the row at 10,000 vertical positions      | QTreeView::indexAt after scrolling there
//   filter  hide every second row                     | QSortFilterProxyModel::invalidateFilter
//   remove_selected  remove every row, all selected   | the selected rows of a QItemSelectionModel
//           (SelectAll, then RemoveSelectedNodes)       removed from a QStandardItemModel
//   select_one_by_one  select every row on its own,  | QItemSelectionModel::select (index, Select) for every
//           in tree order (SetSelected per row)           row of a QStandardItemModel
//   remove_one_by_one  remove every row on its own,  | QStandardItemModel::removeRow of the last row, with a
//           the last first (RemoveNode), one row         QItemSelectionModel holding every row and the first
//           focused and every row selected, the tree     one current
//           shown; also at 10,000 and 100,000 rows
//   clear   remove all rows at once (Clear), every   | QStandardItemModel::clear with the same selection
//           row selected, a tenth of them with a child
//   paint_viewport, scroll_page: see paint_bench.cpp
// Prints one line per operation:
//   lumivex nodes=N op=NAME ms=X qt_ms=Y ratio_vs_qt=Z
#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "Lumivex/Lumivex.Core.h"

using namespace lumivex;

namespace {

double Ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Report(long nodes, const char* op, double ms, double qtMs) {
  std::printf("lumivex nodes=%ld op=%s ms=%.2f qt_ms=%.2f ratio_vs_qt=%.3f\n", nodes, op, ms, qtMs,
              qtMs > 0 ? ms / qtMs : 0.0);
  std::fflush(stdout);
}

// Hides odd source rows when active.
class HalfFilter : public QSortFilterProxyModel {
public:
  bool Active = false;
  void Apply() { invalidateFilter(); }

protected:
  bool filterAcceptsRow(int row, const QModelIndex&) const override { return !Active || row % 2 == 0; }
};

volatile std::uintptr_t Sink = 0;  // keeps the walks from being optimised away

// Every one of n rows selected (Ctrl+A) and then deleted; the selecting is not timed.
void RunRemoveSelectedBench(long n, const std::vector<QString>& texts) {
  auto* tree = TBaseLumivexTree::Create<TBaseLumivexTree>();
  tree->resize(400, 600);
  tree->SetNodeDataSize(sizeof(std::intptr_t));
  tree->TreeOptions()->SetSelectionOptions({toMultiSelect});
  tree->SuspendUpdates();
  for (long i = 0; i < n; ++i) tree->AppendChildNode(nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
  tree->ResumeUpdates();
  tree->SelectAll(false);
  const std::int32_t lvSelected = tree->SelectedCount();
  auto start = std::chrono::steady_clock::now();
  tree->RemoveSelectedNodes();
  const double lvMs = Ms(start);
  const std::uint32_t lvLeft = tree->RootNodeCount();
  delete tree;

  QStandardItemModel model;
  for (long i = 0; i < n; ++i) model.appendRow(new QStandardItem(texts[static_cast<std::size_t>(i)]));
  QItemSelectionModel selection(&model);
  selection.select(QItemSelection(model.index(0, 0), model.index(static_cast<int>(n) - 1, 0)),
                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const int qtSelected = static_cast<int>(selection.selectedRows().size());
  start = std::chrono::steady_clock::now();
  // As a view's delete action does: the selected rows from the bottom up, each run of adjacent rows at once.
  QModelIndexList rows = selection.selectedRows();
  std::vector<int> numbers;
  numbers.reserve(static_cast<std::size_t>(rows.size()));
  for (const QModelIndex& index : rows) numbers.push_back(index.row());
  rows.clear();
  std::sort(numbers.begin(), numbers.end(), std::greater<int>());
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i + 1;
    while (j < numbers.size() && numbers[j] == numbers[j - 1] - 1) ++j;
    model.removeRows(numbers[j - 1], static_cast<int>(j - i));
    i = j;
  }
  const double qtMs = Ms(start);

  if (lvSelected != n || qtSelected != n || lvLeft != 0 || model.rowCount() != 0 || selection.hasSelection()) {
    std::fprintf(stderr, "remove_selected: selected %d and %d, left %u and %d\n", lvSelected, qtSelected, lvLeft,
                 model.rowCount());
    std::exit(1);
  }
  Report(n, "remove_selected", lvMs, qtMs);
}

// Rows, a tenth of them with one child, for the removals below; every row selected and the first focused.
TBaseLumivexTree* FilledSelectedTree(long n, bool withChildren) {
  auto* tree = TBaseLumivexTree::Create<TBaseLumivexTree>();
  tree->resize(400, 600);
  tree->SetNodeDataSize(sizeof(std::intptr_t));
  tree->TreeOptions()->SetSelectionOptions({toMultiSelect});
  tree->SuspendUpdates();
  for (long i = 0; i < n; ++i) {
    PLumivexNode node = tree->AppendChildNode(nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
    if (withChildren && i % 10 == 0) tree->AppendChildNode(node, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
  }
  tree->ResumeUpdates();
  tree->SelectAll(false);
  tree->SetFocusedNode(tree->RootNode()->FirstChild);
  return tree;
}

QStandardItemModel* FilledQtModel(long n, const std::vector<QString>& texts, bool withChildren) {
  auto* model = new QStandardItemModel;
  for (long i = 0; i < n; ++i) {
    auto* item = new QStandardItem(texts[static_cast<std::size_t>(i)]);
    if (withChildren && i % 10 == 0) item->appendRow(new QStandardItem(texts[static_cast<std::size_t>(i)]));
    model->appendRow(item);
  }
  return model;
}

// How the rows' addresses run in tree order, and how many selection entries the removals below move on average.
// The selection array is sorted by address, and a removed row's entry leaves it by moving the entries after it
// down one place (the shift the selection's removal prescribes): where the addresses ascend, the last row is the
// array's last entry and nothing moves; where they descend, it is the first and all the others move. In general
// the rows removed move as many entries as the address order has inversions.
struct TAddressOrder {
  const char* Order;
  double MovedPerRow;
};

TAddressOrder AddressOrder(PLumivexNode first) {
  std::vector<std::uintptr_t> addresses;
  for (PLumivexNode n = first; n; n = n->NextSibling) addresses.push_back(reinterpret_cast<std::uintptr_t>(n));
  if (addresses.empty()) return {"ascending", 0};
  bool ascending = true, descending = true;
  for (std::size_t i = 1; i < addresses.size(); ++i) {
    if (addresses[i] < addresses[i - 1]) ascending = false;
    else descending = false;
  }
  // Inversions counted by a merge sort.
  std::vector<std::uintptr_t> buffer(addresses.size());
  double inversions = 0;
  for (std::size_t width = 1; width < addresses.size(); width *= 2) {
    for (std::size_t lo = 0; lo < addresses.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, addresses.size()), hi = std::min(lo + 2 * width, addresses.size());
      std::size_t i = lo, j = mid, out = lo;
      while (i < mid && j < hi) {
        if (addresses[j] < addresses[i]) {
          inversions += static_cast<double>(mid - i);
          buffer[out++] = addresses[j++];
        } else {
          buffer[out++] = addresses[i++];
        }
      }
      while (i < mid) buffer[out++] = addresses[i++];
      while (j < hi) buffer[out++] = addresses[j++];
    }
    addresses.swap(buffer);
  }
  return {ascending ? "ascending" : descending ? "descending" : "mixed",
          inversions / static_cast<double>(addresses.size())};
}

// Every row removed on its own, the last first, in a shown tree, as a program deletes the selected rows one by one;
// the filling, selecting and first painting are not timed. Also at 10,000 and 100,000 rows: the time per row
// (per_row_us) should stay about the same from size to size. Qt's peer has no view, as before: with a QTreeView
// showing the model, each of Qt's removals costs time in proportion to the rows left, so that its whole grows with
// the square of the rows and would not end in a run of this program at its default size.
void RunRemoveOneByOneBench(long n, const std::vector<QString>& texts) {
  std::vector<long> sizes;
  for (long size : {10000L, 100000L})
    if (size < n) sizes.push_back(size);
  sizes.push_back(n);
  for (long size : sizes) {
    TBaseLumivexTree* tree = FilledSelectedTree(size, false);
    const TAddressOrder order = AddressOrder(tree->RootNode()->FirstChild);
    tree->show();
    // Painted once and the position cache built, as a view that has just been filled.
    QElapsedTimer wait;
    wait.start();
    while (tree->VisibleCount() > CacheThreshold && !tree->TreeStates().Contains(tsUseCache) && wait.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    auto start = std::chrono::steady_clock::now();
    while (PLumivexNode last = tree->RootNode()->LastChild) tree->RemoveNode(last);
    const double lvMs = Ms(start);
    const std::uint32_t lvLeft = tree->RootNodeCount() + tree->SelectedCount();
    delete tree;

    QStandardItemModel* model = FilledQtModel(size, texts, false);
    auto* selection = new QItemSelectionModel(model);  // a child of the model, deleted with it
    selection->select(QItemSelection(model->index(0, 0), model->index(static_cast<int>(size) - 1, 0)),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->setCurrentIndex(model->index(0, 0), QItemSelectionModel::NoUpdate);
    start = std::chrono::steady_clock::now();
    for (int row = model->rowCount() - 1; row >= 0; --row) model->removeRow(row);
    const double qtMs = Ms(start);
    const bool qtLeft = model->rowCount() != 0 || selection->hasSelection();
    delete model;

    if (lvLeft != 0 || qtLeft) {
      std::fprintf(stderr, "remove_one_by_one: rows or selection left\n");
      std::exit(1);
    }
    std::printf("lumivex nodes=%ld op=remove_one_by_one ms=%.2f qt_ms=%.2f ratio_vs_qt=%.3f per_row_us=%.3f "
                "qt_per_row_us=%.3f row_addresses=%s selection_entries_moved_per_row=%.1f\n",
                size, lvMs, qtMs, qtMs > 0 ? lvMs / qtMs : 0.0, lvMs * 1000.0 / size, qtMs * 1000.0 / size, order.Order,
                order.MovedPerRow);
    std::fflush(stdout);
  }
}

// All rows removed at once, every one selected and a tenth with a child; the filling is not timed.
void RunClearBench(long n, const std::vector<QString>& texts) {
  TBaseLumivexTree* tree = FilledSelectedTree(n, true);
  auto start = std::chrono::steady_clock::now();
  tree->Clear();
  const double lvMs = Ms(start);
  const std::uint32_t lvLeft = tree->RootNodeCount() + tree->SelectedCount() + (tree->FocusedNode() ? 1 : 0);
  delete tree;

  QStandardItemModel* model = FilledQtModel(n, texts, true);
  auto* selection = new QItemSelectionModel(model);  // a child of the model, deleted with it
  selection->select(QItemSelection(model->index(0, 0), model->index(static_cast<int>(n) - 1, 0)),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  selection->setCurrentIndex(model->index(0, 0), QItemSelectionModel::NoUpdate);
  start = std::chrono::steady_clock::now();
  model->clear();
  const double qtMs = Ms(start);
  const bool qtLeft = model->rowCount() != 0 || selection->hasSelection();
  delete model;

  if (lvLeft != 0 || qtLeft) {
    std::fprintf(stderr, "clear: rows, selection or focus left\n");
    std::exit(1);
  }
  Report(n, "clear", lvMs, qtMs);
}

// Qt's selection model compares and copies its whole list of ranges on every select: its time per row grows
// with the rows already selected (about 0.3 ms per row at 1,000 rows, 9 ms at 16,000), so that a million rows
// would take days. It runs until it has selected all rows or spent this long; where it stops early, its figure
// is its time for the rows it did select, less than its time for all of them, and the ratio is an upper bound.
constexpr double QtSelectBudgetMs = 10000;

// Every row selected on its own, in tree order, as a program restores a selection it saved; neither side has a
// view. The tree-grid control also at 10,000 and 100,000 rows: its time per row (per_row_us) should stay about
// the same from size to size. Each line: the control's time for that many rows, Qt's time to reach the same
// row count within the budget (qt_rows: how many rows Qt selected in the time given as qt_ms).
void RunSelectOneByOneBench(long n, const std::vector<QString>& texts) {
  std::vector<long> sizes;
  for (long size : {10000L, 100000L})
    if (size < n) sizes.push_back(size);
  sizes.push_back(n);

  std::vector<double> lvMs;
  for (long size : sizes) {
    auto* tree = TBaseLumivexTree::Create<TBaseLumivexTree>();
    tree->resize(400, 600);
    tree->SetNodeDataSize(sizeof(std::intptr_t));
    tree->TreeOptions()->SetSelectionOptions({toMultiSelect});
    tree->SuspendUpdates();
    for (long i = 0; i < size; ++i)
      tree->AppendChildNode(nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
    tree->ResumeUpdates();
    const auto start = std::chrono::steady_clock::now();
    for (PLumivexNode node = tree->RootNode()->FirstChild; node; node = node->NextSibling) tree->SetSelected(node, true);
    // Timed up to a complete array: nodes selected out of address order are sorted in when it is read.
    const std::vector<PLumivexNode>& array = tree->SelectionArray();
    lvMs.push_back(Ms(start));
    const std::int32_t selected = tree->SelectedCount();
    const bool ordered = std::is_sorted(array.begin(), array.end()) && array.size() == static_cast<std::size_t>(size);
    delete tree;
    if (selected != size || !ordered) {
      std::fprintf(stderr, "select_one_by_one: %d of %ld rows selected\n", selected, size);
      std::exit(1);
    }
  }

  QStandardItemModel model;
  for (long i = 0; i < n; ++i) model.appendRow(new QStandardItem(texts[static_cast<std::size_t>(i)]));
  QItemSelectionModel selection(&model);
  std::vector<double> qtMs(sizes.size(), 0);
  std::vector<long> qtRows(sizes.size(), 0);
  std::size_t next = 0;  // the first size Qt has not reached yet
  long row = 0;
  double elapsed = 0;
  const auto start = std::chrono::steady_clock::now();
  while (row < n) {
    selection.select(model.index(static_cast<int>(row), 0), QItemSelectionModel::Select);
    ++row;
    const bool reached = row == sizes[next];
    if (reached || row % 64 == 0) elapsed = Ms(start);
    if (reached) {
      qtMs[next] = elapsed;
      qtRows[next] = row;
      ++next;
    }
    if (elapsed > QtSelectBudgetMs) break;
  }
  for (; next < sizes.size(); ++next) {
    qtMs[next] = elapsed;
    qtRows[next] = row;
  }
  if (!selection.isSelected(model.index(static_cast<int>(row) - 1, 0)) ||
      selection.isSelected(model.index(static_cast<int>(row), 0))) {
    std::fprintf(stderr, "select_one_by_one: Qt's selection does not end at row %ld\n", row);
    std::exit(1);
  }
  for (std::size_t i = 0; i < sizes.size(); ++i)
    std::printf("lumivex nodes=%ld op=select_one_by_one ms=%.2f qt_ms=%.2f ratio_vs_qt=%.3f per_row_us=%.3f "
                "qt_rows=%ld\n",
                sizes[i], lvMs[i], qtMs[i], qtMs[i] > 0 ? lvMs[i] / qtMs[i] : 0.0, lvMs[i] * 1000.0 / sizes[i],
                qtRows[i]);
  std::fflush(stdout);
}

}  // namespace

void RunPaintBench(long n);  // paint_bench.cpp

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
  if (n < 10) n = 10;
  const int rowHeight = 20;
  const int queries = 10000;

  std::mt19937 rng(12345);
  std::vector<QString> texts(static_cast<std::size_t>(n));
  for (auto& t : texts) {
    QString s(8, QChar('a'));
    for (auto& ch : s) ch = QChar('a' + static_cast<int>(rng() % 26));
    t = s;
  }
  std::vector<int> positions(queries);
  for (auto& y : positions) y = static_cast<int>(rng() % static_cast<unsigned>(n / 2 * rowHeight));

  // ---- lumivex --------------------------------------------------------------------------------------
  auto* tree = TBaseLumivexTree::Create<TBaseLumivexTree>();
  tree->resize(400, 600);
  tree->SetNodeDataSize(sizeof(std::intptr_t));
  tree->SetDefaultNodeHeight(rowHeight);
  tree->TreeOptions()->SetAutoOptions(tree->AutoOptions() - toAutoSort);
  tree->OnCompareNodes = [&](TBaseLumivexTree* t, PLumivexNode a, PLumivexNode b, TColumnIndex, std::int32_t& r) {
    r = texts[static_cast<std::size_t>(*t->NodeData<std::intptr_t>(a))].compare(
        texts[static_cast<std::size_t>(*t->NodeData<std::intptr_t>(b))]);
  };

  auto start = std::chrono::steady_clock::now();
  tree->SuspendUpdates();
  for (long i = 0; i < n; ++i) tree->AppendChildNode(nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
  tree->ResumeUpdates();
  double lvAdd = Ms(start);

  start = std::chrono::steady_clock::now();
  tree->SortChildren(0, sdAscending, true);
  double lvSort = Ms(start);

  start = std::chrono::steady_clock::now();
  std::uintptr_t count = 0;
  for (PLumivexNode node = tree->FirstShownNode(); node; node = tree->NextShownNode(node))
    count += static_cast<std::uintptr_t>(*tree->NodeData<std::intptr_t>(node));
  Sink = count;
  double lvWalk = Ms(start);

  // The position cache is built in the background; wait for it like a view that has just been filled.
  QElapsedTimer wait;
  wait.start();
  while (tree->VisibleCount() > CacheThreshold && !tree->TreeStates().Contains(tsUseCache) && wait.elapsed() < 30000)
    app.processEvents(QEventLoop::AllEvents, 5);
  std::uint32_t top = 0;
  const int page = tree->ClientHeight();
  start = std::chrono::steady_clock::now();
  for (int y : positions) {
    int offset = y - y % std::max(page, 1);
    tree->SetVertOffset(-offset);
    Sink = Sink + reinterpret_cast<std::uintptr_t>(tree->NodeAtOffset(static_cast<std::uint32_t>(-tree->VertOffset() + (y - offset)), top));
  }
  double lvFind = Ms(start);

  start = std::chrono::steady_clock::now();
  tree->SuspendUpdates();
  for (PLumivexNode node = tree->RootNode()->FirstChild; node; node = node->NextSibling)
    if (*tree->NodeData<std::intptr_t>(node) % 2 == 1) tree->SetNodeFiltered(node, true);
  tree->ResumeUpdates();
  double lvFilter = Ms(start);
  std::uint32_t lvVisible = tree->VisibleCount();

  // ---- Qt ---------------------------------------------------------------------------------------------
  QStandardItemModel model;
  start = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) model.appendRow(new QStandardItem(texts[static_cast<std::size_t>(i)]));
  double qtAdd = Ms(start);

  QSortFilterProxyModel sorted;
  sorted.setSourceModel(&model);
  start = std::chrono::steady_clock::now();
  sorted.sort(0, Qt::AscendingOrder);
  double qtSort = Ms(start);

  start = std::chrono::steady_clock::now();
  count = 0;
  const int rows = sorted.rowCount();
  for (int r = 0; r < rows; ++r) count += static_cast<std::uintptr_t>(sorted.index(r, 0).data().toString().size());
  Sink = count;
  double qtWalk = Ms(start);

  QTreeView view;
  view.resize(400, 600);
  view.setUniformRowHeights(true);
  view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view.setModel(&sorted);
  view.setHeaderHidden(true);
  view.setStyleSheet(QStringLiteral("QTreeView::item { height: %1px; }").arg(rowHeight));
  Sink = Sink + static_cast<std::uintptr_t>(view.indexAt(QPoint(1, 1)).row());  // first layout outside the timing
  const int qtPage = view.viewport()->height();
  start = std::chrono::steady_clock::now();
  for (int y : positions) {
    int offset = y - y % std::max(qtPage, 1);
    view.verticalScrollBar()->setValue(offset);
    Sink = Sink + static_cast<std::uintptr_t>(view.indexAt(QPoint(1, y - view.verticalScrollBar()->value())).row());
  }
  double qtFind = Ms(start);

  HalfFilter filter;
  filter.setSourceModel(&model);
  filter.rowCount();
  start = std::chrono::steady_clock::now();
  filter.Active = true;
  filter.Apply();
  int qtVisible = filter.rowCount();
  double qtFilter = Ms(start);

  if (static_cast<long>(lvVisible) != qtVisible) {
    std::fprintf(stderr, "row counts differ after filtering: %u and %d\n", lvVisible, qtVisible);
    delete tree;
    return 1;
  }
  Report(n, "add", lvAdd, qtAdd);
  Report(n, "sort", lvSort, qtSort);
  Report(n, "walk", lvWalk, qtWalk);
  Report(n, "find", lvFind, qtFind);
  Report(n, "filter", lvFilter, qtFilter);
  delete tree;
  RunRemoveSelectedBench(n, texts);
  RunRemoveOneByOneBench(n, texts);
  RunClearBench(n, texts);
  RunSelectOneByOneBench(n, texts);
  RunPaintBench(n);
  return 0;
}
