// A string tree for painting, text and scrolling tests: built from compact text, with a fixed font and palette so
// that pixels can be checked.
#pragma once

#include <QImage>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "Lumivex/Lumivex.StringTree.h"

namespace lumivex::test {

// Nodes are written "Alpha|10 ms|up,Beta(Gamma,Delta|x)": cells of a row separated by "|", children in
// parentheses. A row's cell texts are answered by OnGetText; a cell beyond the written ones gets no answer
// (the handler leaves the text as it is). Every parent is expanded.
class TTextTree : public TLumivexStringTree {
public:
  TTextTree();
  static std::unique_ptr<TTextTree> Make(int width = 300, int height = 200);
  void Build(const std::string& text);
  PLumivexNode Find(const QString& firstCell);
  QStringList& Cells(PLumivexNode node) { return Rows[*NodeData<std::int64_t>(node)]; }
  // Shows the control offscreen and lays it out.
  void ShowNow();
  // Paints the rows now and then lets the control finish what painting left to do (posted work).
  void PaintNow();
  // Drags the vertical scroll bar's thumb to the end of its track and lets the control paint, as a user does; as
  // many times as given (a user drags again when the rows painted at the end move it).
  void DragThumbToEnd(int times);
  QImage GrabRows();    // the viewport: the rows area
  QImage GrabHeader();  // the header strip
  std::vector<QStringList> Rows;
};

// Fixed colours for pixel checks.
inline constexpr QRgb White = 0xFFFFFFFF;
QPalette TestPalette();
// The horizontal extent of pixels in row y of image that differ from background, within [x0, x1); -1 when none.
std::pair<int, int> InkSpan(const QImage& image, int y0, int y1, int x0, int x1, QRgb background);

}  // namespace lumivex::test
