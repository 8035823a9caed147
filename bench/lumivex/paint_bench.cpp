// Painting and paging of the string tree against QTreeView over an equivalent virtual model (texts computed
// on request in both), both 800 x 600 with a header and four columns, in the same run:
//   paint_viewport  one full repaint of the rows area, in the middle of the rows
//   scroll_page     page down and repaint
// Each figure is the mean of Repeats operations; lines as in the main benchmark.
#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTreeView>

#include <chrono>
#include <cstdio>

#include "Lumivex/Lumivex.StringTree.h"

using namespace lumivex;

namespace {

// Times two renderings of the same 800 x 600, four-column rows area, both filling their cells from
// CellText: the string tree through its OnGetText handler, and a QTreeView through TVirtualModel.
// RunPaintBench builds both, scrolls each to the middle of the n rows and renders each once
// outside the timing, all into one shared QImage. It then times Repeats full repaints of each,
// then Repeats page-downs with a repaint each. Report prints one line per operation.
constexpr int Columns = 4;
constexpr int Repeats = 20;
constexpr int RowHeight = 20;

QString CellText(int row, int column) {
  switch (column) {
    case 0: return QStringLiteral("host-%1.example.net").arg(row);
    case 1: return QStringLiteral("10.%1.%2.%3").arg(row >> 16 & 255).arg(row >> 8 & 255).arg(row & 255);
    case 2: return QStringLiteral("%1 ms").arg(row % 997);
    default: return QStringLiteral("description of row %1").arg(row);
  }
}

class TVirtualModel : public QAbstractTableModel {
public:
  explicit TVirtualModel(int rows) : Rows_(rows) {}
  // Only the invisible root has children, so the view shows a flat list like the tree's root
  // nodes.
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : Rows_; }
  int columnCount(const QModelIndex& = {}) const override { return Columns; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole) return CellText(index.row(), index.column());
    // Right-aligns column 2, matching the taRightJustify set on the tree's column 2.
    if (role == Qt::TextAlignmentRole && index.column() == 2) return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o == Qt::Horizontal && role == Qt::DisplayRole) return QStringLiteral("Column %1").arg(section);
    return {};
  }

private:
  int Rows_;
};

// Divides the time elapsed since start by Repeats, so each timed loop must run exactly Repeats
// operations: 200 ms over 20 renders gives 10.000.
double MeanMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / Repeats;
}

// The ratio is printed as 0 when the Qt time is not positive, rather than dividing by it.
void Report(long nodes, const char* op, double ms, double qtMs) {
  std::printf("lumivex nodes=%ld op=%s ms=%.3f qt_ms=%.3f ratio_vs_qt=%.3f\n", nodes, op, ms, qtMs,
              qtMs > 0 ? ms / qtMs : 0.0);
  std::fflush(stdout);
}

}  // namespace

void RunPaintBench(long n) {
  QImage target(800, 600, QImage::Format_ARGB32_Premultiplied);

  auto* tree = TBaseLumivexTree::Create<TLumivexStringTree>();
  tree->resize(800, 600);
  tree->SetDefaultNodeHeight(RowHeight);
  for (int c = 0; c < Columns; ++c) {
    TLumivexTreeColumn* column = tree->Header()->Columns()->AddColumn();
    column->SetText(QStringLiteral("Column %1").arg(c));
    column->SetWidth(200);
    if (c == 2) column->SetAlignment(taRightJustify);
  }
  tree->Header()->SetOptions(tree->Header()->Options() + hoVisible);
  tree->OnGetText = [](TBaseLumivexTree*, PLumivexNode node, TColumnIndex column, TVSTTextType, QString& text) {
    text = CellText(static_cast<int>(node->Index), column);
  };
  tree->SetRootNodeCount(static_cast<std::uint32_t>(n));
  tree->show();
  QApplication::processEvents();
  // A negative offset scrolls down. With n = 1000 this is -(500 * 20) = -10000, the top of row
  // 500.
  tree->SetVertOffset(-static_cast<std::int32_t>(n / 2 * RowHeight));
  tree->viewport()->render(&target);  // first paint outside the timing

  TVirtualModel model(static_cast<int>(n));
  // Declared after model so that it is destroyed first, while the model it shows still exists.
  QTreeView view;
  view.resize(800, 600);
  view.setUniformRowHeights(true);
  view.setRootIsDecorated(false);
  view.setModel(&model);
  view.setStyleSheet(QStringLiteral("QTreeView::item { height: %1px; }").arg(RowHeight));
  for (int c = 0; c < Columns; ++c) view.header()->resizeSection(c, 200);
  view.show();
  QApplication::processEvents();
  // Half the scroll range, to start where the tree starts.
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
  view.viewport()->render(&target);

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < Repeats; ++i) tree->viewport()->render(&target);
  const double lvPaint = MeanMs(start);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < Repeats; ++i) view.viewport()->render(&target);
  const double qtPaint = MeanMs(start);

  start = std::chrono::steady_clock::now();
  for (int i = 0; i < Repeats; ++i) {
    // Each step moves one client height further down, then repaints.
    tree->SetVertOffset(tree->VertOffset() - tree->ClientHeight());
    tree->viewport()->render(&target);
  }
  const double lvPage = MeanMs(start);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < Repeats; ++i) {
    QScrollBar* bar = view.verticalScrollBar();
    // QScrollBar clamps the value to its maximum, so paging past the end repaints the last page.
    bar->setValue(bar->value() + bar->pageStep());
    view.viewport()->render(&target);
  }
  const double qtPage = MeanMs(start);

  Report(n, "paint_viewport", lvPaint, qtPaint);
  Report(n, "scroll_page", lvPage, qtPage);
  delete tree;
}
