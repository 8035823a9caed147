// Renders a 10,000-row, 7-column string tree (images, alignments, shortened texts, a sorted header, a text
// filter) in light and dark to PNG files in the folder given on the command line.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>

#include "Lumivex/Lumivex.ImageList.h"
#include "Lumivex/Lumivex.StringTree.h"

using namespace lumivex;

namespace {

// Node ids come from the node's position. A top-level row at index i gets i*10, and its child at
// index k gets parentId*10 + k + 1. For example, top-level index 3 gives 30, and its children give
// 301 to 309. The text, image and sort callbacks derive every cell from this one number.
constexpr int TopLevelCount = 1000;
constexpr int ChildrenPerNode = 9;  // 1,000 top-level rows with 9 children each: 10,000 rows

// With pause set, it draws two bars, each 18% of the size wide and 60% tall, starting at 25% and
// 57% across. Otherwise it draws an antialiased circle inset 15% on each side. At size 16 the bars
// start at x 4 and 9.12.
QImage Dot(int size, QColor color, bool pause) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  if (pause) {
    p.fillRect(QRectF(size * 0.25, size * 0.2, size * 0.18, size * 0.6), color);
    p.fillRect(QRectF(size * 0.57, size * 0.2, size * 0.18, size * 0.6), color);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(size * 0.15, size * 0.15, size * 0.7, size * 0.7));
  }
  return image;
}

// Holds six images, each with 16, 24 and 32 pixel versions. Colors 3 and 5 are the same gray, so
// image 5 differs from image 3 only by being drawn as the pause bars.
std::unique_ptr<TCustomImageList> StatusImages() {
  auto list = std::make_unique<TCustomImageList>(16, 16);
  const QColor colors[] = {QColor("#63BE1E"), QColor("#FFC61A"), QColor("#E75329"), QColor("#8C8C8C"),
                           QColor("#4285F4"), QColor("#8C8C8C")};
  for (int i = 0; i < 6; ++i)
    list->AddMultipleResolutions({Dot(16, colors[i], i == 5), Dot(24, colors[i], i == 5), Dot(32, colors[i], i == 5)});
  return list;
}

QPalette DarkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
  p.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
  p.setColor(QPalette::AlternateBase, QColor(0x2A, 0x2A, 0x2A));
  p.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
  p.setColor(QPalette::WindowText, QColor(0xE0, 0xE0, 0xE0));
  p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
  p.setColor(QPalette::ButtonText, QColor(0xE0, 0xE0, 0xE0));
  p.setColor(QPalette::Light, QColor(0x4A, 0x4A, 0x4A));
  p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
  p.setColor(QPalette::Dark, QColor(0x1A, 0x1A, 0x1A));
  p.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
  p.setColor(QPalette::Highlight, QColor(0x00, 0x63, 0xB1));
  p.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  return p;
}

const char* const Hosts[] = {"gateway.local", "192.168.1.1", "dns.quad9.net", "2001:4860:4860::8888",
                             "a-very-long-host-name-that-will-not-fit.example.org", "printer", "nas.home.arpa",
                             "10.0.0.254", "mail.example.com"};

// This is the per-node payload. BuildTree sizes node data to it with SetNodeDataSize before
// setting the root count, so NodeData<TRow> has room for Id.
struct TRow {
  int Id;
};

// The deleter is a plain delete on the pointer returned by Create.
std::unique_ptr<TLumivexStringTree, void (*)(TLumivexStringTree*)> BuildTree(bool dark, TCustomImageList* images) {
  std::unique_ptr<TLumivexStringTree, void (*)(TLumivexStringTree*)> tree(
      TBaseLumivexTree::Create<TLumivexStringTree>(), [](TLumivexStringTree* t) { delete t; });
  if (dark) tree->setPalette(DarkPalette());
  tree->resize(1000, 640);
  tree->SetNodeDataSize(sizeof(TRow));
  tree->SetImages(images);
  TVTHeader* header = tree->Header();
  struct TCol { const char* Caption; int Width; TAlignment Align; };
  const TCol cols[] = {{"Host", 260, taLeftJustify}, {"Address", 150, taLeftJustify}, {"Latency", 80, taRightJustify},
                       {"Loss", 70, taRightJustify}, {"Jitter", 70, taRightJustify}, {"Status", 90, taCenter},
                       {"Description of the host", 230, taLeftJustify}};
  for (const TCol& c : cols) {
    TLumivexTreeColumn* col = header->Columns()->AddColumn();
    col->SetText(QString::fromUtf8(c.Caption));
    col->SetWidth(c.Width);
    col->SetAlignment(c.Align);
    col->SetCaptionAlignment(c.Align);
  }
  header->SetOptions(header->Options() + TVTHeaderOptions{hoVisible, hoShowSortGlyphs, hoShowImages, hoHotTrack});
  header->SetMainColumn(0);
  auto* options = tree->StringTreeOptions();
  options->SetPaintOptions(options->PaintOptions() +
                           TVTPaintOptions{toShowHorzGridLines, toShowVertGridLines, toShowTreeLines, toShowButtons,
                                           toShowRoot});
  options->SetSelectionOptions(options->SelectionOptions() + TVTSelectionOptions{toFullRowSelect, toMultiSelect});

  // Only top-level nodes are marked as having children, so the tree is two levels deep.
  tree->OnInitNode = [](TBaseLumivexTree* t, PLumivexNode parent, PLumivexNode node, TLumivexNodeInitStates& states) {
    auto* row = t->NodeData<TRow>(node);
    row->Id = parent ? static_cast<int>(t->NodeData<TRow>(parent)->Id * 10 + node->Index + 1)
                     : static_cast<int>(node->Index) * 10;
    if (!parent) states.Include(ivsHasChildren);
  };
  tree->OnInitChildren = [](TBaseLumivexTree*, PLumivexNode, std::uint32_t& count) { count = ChildrenPerNode; };
  tree->OnGetText = [](TBaseLumivexTree* t, PLumivexNode node, TColumnIndex column, TVSTTextType type, QString& text) {
    if (type != ttNormal) return;
    const int id = t->NodeData<TRow>(node)->Id;
    switch (column) {
      // Hosts has nine entries, so id % 9 always indexes inside it.
      case 0: text = QStringLiteral("%1 #%2").arg(QString::fromUtf8(Hosts[id % 9])).arg(id); break;
      case 1: text = QStringLiteral("10.%1.%2.%3").arg(id / 65536 % 256).arg(id / 256 % 256).arg(id % 256); break;
      case 2: text = QStringLiteral("%1 ms").arg(id * 37 % 500); break;
      case 3: text = QStringLiteral("%1 %").arg(id * 13 % 20); break;
      case 4: text = QStringLiteral("%1.%2").arg(id % 40).arg(id % 10); break;
      // The multiple of 7 is tested first: id 35 is "offline" even though it is also a multiple of
      // 5, while id 30 is "degraded".
      case 5: text = id % 7 == 0 ? QStringLiteral("offline") : id % 5 == 0 ? QStringLiteral("degraded")
                                                                         : QStringLiteral("online"); break;
      default: text = QStringLiteral("Monitored since the first start; this description is long enough to be shortened");
    }
  };
  tree->OnGetImageIndex = [](TBaseLumivexTree* t, PLumivexNode node, TVTImageKind kind, TColumnIndex column, bool&,
                             std::int32_t& index) {
    // The result ranges 0 to 5, matching the six images of StatusImages. For example, id 30 gets
    // image 0. Other columns and image kinds keep the index they were given.
    if (column == 0 && (kind == ikNormal || kind == ikSelected)) index = t->NodeData<TRow>(node)->Id % 6;
  };
  // Compares by the same id*37%500 value that column 2 shows as latency, whatever column is
  // passed, so the sort order matches the displayed latencies. For ids 30 and 301 the result is
  // 110 - 137 = -27.
  tree->OnCompareNodes = [](TBaseLumivexTree* t, PLumivexNode a, PLumivexNode b, TColumnIndex, std::int32_t& result) {
    result = t->NodeData<TRow>(a)->Id * 37 % 500 - t->NodeData<TRow>(b)->Id * 37 % 500;
  };

  tree->SetRootNodeCount(TopLevelCount);
  // Expand a few rows, sort by latency (descending), select two rows and focus one.
  header->SetSortColumn(2);
  header->SetSortDirection(sdDescending);
  // Sorting happens before the expansion loop, so "first three" refers to the sorted order.
  tree->SortChildren(2, sdDescending);
  int n = 0;
  // Among the first three top-level nodes, the loop expands the ones at positions 0 and 2 and
  // leaves position 1 collapsed.
  for (PLumivexNode node = tree->FirstChildNode(nullptr); node && n < 3; node = tree->NextSiblingNode(node), ++n)
    if (n != 1) tree->SetExpanded(node, true);
  PLumivexNode first = tree->FirstNode();
  // Two shown steps past FirstNode. This lands on a child row when the first row is expanded.
  PLumivexNode second = tree->NextShownNode(tree->NextShownNode(first));
  tree->SetSelected(second, true);
  tree->SetFocusedNode(second);
  tree->SetFocusedColumn(0);
  tree->UpdateScrollBars(false);
  return tree;
}

bool Save(QWidget* widget, const QString& path) {
  const bool ok = widget->grab().save(path, "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The platform must be chosen before QApplication is constructed. A platform already set in the
  // environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Checked after QApplication, so the count is taken after Qt has removed its own arguments from
  // argc and argv.
  if (argc < 2) {
    std::fprintf(stderr, "usage: lumivex-gallery OUTPUT_FOLDER\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(out.absolutePath())) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  // Declared before the loop, so the image list outlives both trees that are handed its raw
  // pointer.
  auto images = StatusImages();
  bool ok = true;
  // A fresh tree is built for each theme, so palette and scroll state do not carry over between
  // the light and dark pictures.
  for (bool dark : {false, true}) {
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    auto tree = BuildTree(dark, images.get());
    tree->show();
    QApplication::setActiveWindow(tree.get());
    tree->setFocus();
    tree->SetVertOffset(0);
    // The &= accumulates results, so every picture is still attempted after a failure, but one
    // failure makes the exit code 1.
    ok &= Save(tree.get(), out.filePath(QStringLiteral("lumivex-%1.png").arg(theme)));
    tree->SetVertOffset(-4000);  // further down, past the expanded rows
    ok &= Save(tree.get(), out.filePath(QStringLiteral("lumivex-%1-scrolled.png").arg(theme)));
    tree->ApplyTextFilter(QStringLiteral("dns"));
    // The filter is applied first, then the offset is reset, so the filtered picture starts at the
    // top.
    tree->SetVertOffset(0);
    ok &= Save(tree.get(), out.filePath(QStringLiteral("lumivex-%1-filter.png").arg(theme)));
  }
  return ok ? 0 : 1;
}
