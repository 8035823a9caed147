#pragma once
// How a line of text reads on screen: whether a part of it keeps its characters in their logical
// order from left to right once the bidi algorithm has run over the whole line.
#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

namespace echoplot::test {

// True when every character of the first `part` in `line` stands right of the one before it, on a
// left-to-right line (the program's windows run left to right).
inline bool ReadsLeftToRight(const QString& line, const QString& part, const QFont& font = QFont()) {
  const qsizetype at = line.indexOf(part);
  if (at < 0 || part.size() < 2) return false;
  QTextLayout layout(line, font);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine text = layout.createLine();
  text.setLineWidth(1e6);
  layout.endLayout();
  for (qsizetype i = at + 1; i < at + part.size(); ++i)
    if (text.cursorToX(static_cast<int>(i)) <= text.cursorToX(static_cast<int>(i - 1))) return false;
  return true;
}

}  // namespace echoplot::test
