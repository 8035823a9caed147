/*
 * Builds and drives a TLumivexStringTree for pixel tests. Make gives each node one int64 of data,
 * an index into Rows, and installs an OnGetText handler that answers cells from that row. Build
 * parses the compact text into nodes and rows. ShowNow, PaintNow and DragThumbToEnd push the
 * widget through show, repaint and posted events before returning, so GrabRows and GrabHeader
 * capture finished pixels. The constructor's font and TestPalette keep those pixels fixed, and
 * InkSpan measures where drawn content lies in a grabbed image.
 */
#include "support/string_tree_fixture.h"

#include <QApplication>
#include <QScrollBar>

#include "Lumivex/Lumivex.HeaderPaint.h"

namespace lumivex::test {

TTextTree::TTextTree() {
  setPalette(TestPalette());
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(13);
  setFont(f);
  setFrameShape(QFrame::NoFrame);
}

std::unique_ptr<TTextTree> TTextTree::Make(int width, int height) {
  auto tree = std::make_unique<TTextTree>();
  tree->AfterConstruction();
  // One int64 per node is the room Build needs for the row index that Cells reads back.
  tree->SetNodeDataSize(static_cast<std::int32_t>(sizeof(std::int64_t)));
  tree->resize(width, height);
  // Only normal text is answered, and a column of -1 reads the first cell. For the row "Alpha|10
  // ms|up", column 1 gives "10 ms", while column 3 leaves the text as passed in.
  tree->OnGetText = [](TBaseLumivexTree* t, PLumivexNode node, TColumnIndex column, TVSTTextType type, QString& text) {
    if (type != ttNormal) return;
    auto* self = static_cast<TTextTree*>(t);
    const QStringList& cells = self->Cells(node);
    const int index = column < 0 ? 0 : column;
    if (index < cells.size()) text = cells[index];
  };
  return tree;
}

void TTextTree::Build(const std::string& text) {
  // parents is a stack whose top is the parent of the next node. The nullptr at its bottom makes
  // AppendChildNode add top-level nodes, and '(' pushes last, the node written most recently.
  std::vector<PLumivexNode> parents{nullptr};
  PLumivexNode last = nullptr;
  std::string cell;
  auto flush = [&]() {
    // Empty cell text makes no node, so a ',' right after ')' or at the end of the text adds
    // nothing.
    if (cell.empty()) return;
    last = AppendChildNode(parents.back());
    *NodeData<std::int64_t>(last) = static_cast<std::int64_t>(Rows.size());
    Rows.push_back(QString::fromStdString(cell).split(QLatin1Char('|')));
    cell.clear();
  };
  for (char c : text) {
    if (c == ',') {
      flush();
    } else if (c == '(') {
      flush();
      parents.push_back(last);
    } else if (c == ')') {
      flush();
      // Each ')' expands the parent it closes before popping it, which is why every written parent
      // starts expanded.
      SetExpanded(parents.back(), true);
      parents.pop_back();
    } else {
      cell += c;
    }
  }
  // Writes the row after the last separator, such as the C of "A,B,C".
  flush();
}

PLumivexNode TTextTree::Find(const QString& firstCell) {
  // Walks every node in order and returns the first whose first cell matches, so with duplicate
  // names the earliest wins.
  for (PLumivexNode n = FirstNode(); n; n = NextNodeInOrder(n))
    if (Cells(n).value(0) == firstCell) return n;
  return nullptr;
}

void TTextTree::ShowNow() {
  show();
  // Lets the show and layout events run before the scroll bars are updated.
  QApplication::processEvents();
  UpdateScrollBars(false);
}

void TTextTree::PaintNow() {
  viewport()->repaint();
  QApplication::processEvents();
}

void TTextTree::DragThumbToEnd(int times) {
  QScrollBar* bar = verticalScrollBar();
  for (int i = 0; i < times; ++i) {
    // The thumb is moved while held down, and painting runs both while held and after release, so
    // each pass goes through the drag and the release as a user's drag would.
    bar->setSliderDown(true);
    bar->setSliderPosition(bar->maximum());
    PaintNow();
    bar->setSliderDown(false);
    PaintNow();
  }
}

QImage TTextTree::GrabRows() {
  // ARGB32 makes pixel() values comparable with QRgb constants such as White.
  return viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage TTextTree::GrabHeader() {
  return HeaderWidget()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QPalette TestPalette() {
  QPalette p;
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::Window, Qt::white);
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::WindowText, Qt::black);
  p.setColor(QPalette::Button, QColor(200, 200, 200));
  p.setColor(QPalette::ButtonText, Qt::black);
  p.setColor(QPalette::Light, QColor(250, 250, 250));
  p.setColor(QPalette::Midlight, QColor(230, 230, 230));
  p.setColor(QPalette::Dark, QColor(120, 120, 120));
  p.setColor(QPalette::Shadow, QColor(60, 60, 60));
  p.setColor(QPalette::Highlight, QColor(0, 0, 200));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 128, 128));
  return p;
}

std::pair<int, int> InkSpan(const QImage& image, int y0, int y1, int x0, int x1, QRgb background) {
  // lo and hi stay -1 when no pixel in rows y0..y1-1 differs from background. Otherwise they are
  // the smallest and largest x that differ, e.g. ink at x 5..9 in one row and 7..12 in another
  // gives {5, 12}.
  int lo = -1, hi = -1;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (image.pixel(x, y) != background) {
        if (lo < 0 || x < lo) lo = x;
        if (x > hi) hi = x;
      }
  return {lo, hi};
}

}  // namespace lumivex::test
