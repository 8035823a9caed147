#include "Lumivex/Lumivex.TextLayout.h"

#include <algorithm>
#include <vector>

#include <QFontMetrics>
#include <QStringList>

namespace lumivex {

namespace {

// UTF-16 offsets of the character (code point) boundaries of s, 0 and s.size() included.
std::vector<qsizetype> CharBoundaries(const QString& s) {
  std::vector<qsizetype> bounds{0};
  for (qsizetype i = 0; i < s.size();) {
    i += (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ? 2 : 1;
    bounds.push_back(i);
  }
  return bounds;
}

int Utf8Length(QStringView s) { return static_cast<int>(s.toUtf8().size()); }

int Measure(const QFontMetrics& metrics, const QString& s) { return metrics.horizontalAdvance(s); }

// Splits a word that does not fit a line alone: the longest leading (right-to-left: trailing) part that fits,
// trying UTF-8 lengths from the word's length - 1 down to 2 bytes, then the first (last) character. Only
// lengths at character boundaries are tried, so a character is never cut.
void SplitWord(const QFontMetrics& metrics, const QString& word, int maxWidth, bool rightToLeft, QString& part,
               QString& rest) {
  const auto bounds = CharBoundaries(word);
  const int chars = static_cast<int>(bounds.size()) - 1;
  const int bytes = Utf8Length(word);
  for (int n = chars - 1; n >= 1; --n) {
    const QString candidate = rightToLeft ? word.mid(bounds[chars - n]) : word.left(bounds[n]);
    if (Utf8Length(candidate) < 2 || Utf8Length(candidate) > bytes - 1) continue;
    if (Measure(metrics, candidate) <= maxWidth) {
      part = candidate;
      rest = rightToLeft ? word.left(bounds[chars - n]) : word.mid(bounds[n]);
      return;
    }
  }
  part = rightToLeft ? word.mid(bounds[chars - 1]) : word.left(bounds[1]);
  rest = rightToLeft ? word.left(bounds[chars - 1]) : word.mid(bounds[1]);
}

}  // namespace

QString ShortenWithEllipsis(const QFontMetrics& metrics, const QString& s, int width, int ellipsis) {
  static const QString Dots = QStringLiteral("...");
  if (s.isEmpty() || width <= 0) return QString();
  if (ellipsis == 0) ellipsis = Measure(metrics, Dots);
  if (ellipsis >= width) return QString();
  const auto bounds = CharBoundaries(s);
  int lo = 0, hi = static_cast<int>(bounds.size()) - 2;  // N - 1 characters at most
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (Measure(metrics, s.left(bounds[mid])) + ellipsis <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  return s.left(bounds[lo]) + Dots;
}

QString WrapText(const QFontMetrics& metrics, const QString& s, int maxWidth, bool rightToLeft) {
  // Trim every character up to and including the space at both ends.
  qsizetype first = 0, last = s.size();
  while (first < last && s.at(first).unicode() <= 32) ++first;
  while (last > first && s.at(last - 1).unicode() <= 32) --last;
  if (first == last) return QString();
  QStringList words = s.mid(first, last - first).split(QLatin1Char(' '));
  if (rightToLeft) std::reverse(words.begin(), words.end());

  QStringList lines;
  QString line;
  bool lineHasWords = false;
  qsizetype i = 0;
  while (i < words.size()) {
    const QString& word = words[i];
    const QString candidate = !lineHasWords ? word : (rightToLeft ? word + ' ' + line : line + ' ' + word);
    if (Measure(metrics, candidate) <= maxWidth) {
      line = candidate;
      lineHasWords = true;
      ++i;
    } else if (lineHasWords) {
      lines << line;
      line.clear();
      lineHasWords = false;
    } else if (Utf8Length(word) <= 2 || CharBoundaries(word).size() <= 2) {
      lines << word;  // a word of one or two bytes, or of a single character, goes whole
      ++i;
    } else {
      QString part, rest;
      SplitWord(metrics, word, maxWidth, rightToLeft, part, rest);
      lines << part;
      words[i] = rest;
    }
  }
  if (lineHasWords) lines << line;
  return lines.join(QStringLiteral("\r\n"));
}

}  // namespace lumivex
