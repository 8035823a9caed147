// Shortening with "..." and word wrapping.
#include <QFont>
#include <QFontMetrics>
#include <QStringList>

#include <gtest/gtest.h>

#include "Lumivex/Lumivex.TextLayout.h"

namespace lumivex {
namespace {

// Each call builds the same 13-pixel font, so the widths W reports match the metrics handed to the
// functions under test.
QFontMetrics Metrics() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(13);
  return QFontMetrics(font);
}

int W(const QString& s) { return Metrics().horizontalAdvance(s); }

TEST(Shorten, KeepsTheLongestPrefixThatFitsWithThreeFullStops) {
  const QFontMetrics fm = Metrics();
  const QString text = QStringLiteral("gateway.example.org");
  const int dots = W(QStringLiteral("..."));
  struct Case {
    const char* Name;
    int Width;
  };
  // The widths run from one pixel short of the whole text down to the dots plus one pixel, and
  // each must leave a fitting prefix.
  const Case cases[] = {{"one pixel less than the text", W(text) - 1},
                        {"room for a few characters", dots + W(QStringLiteral("gat")) + 1},
                        {"just the dots", dots + 1}};
  for (const auto& c : cases) {
    const QString s = ShortenWithEllipsis(fm, text, c.Width, 0);
    ASSERT_TRUE(s.endsWith(QStringLiteral("..."))) << c.Name;
    const QString prefix = s.chopped(3);
    EXPECT_TRUE(text.startsWith(prefix)) << c.Name;
    EXPECT_LE(W(prefix) + dots, c.Width) << c.Name;
    // The one-more-character check is skipped when one more character would make up the whole
    // text.
    if (prefix.size() + 1 < text.size()) {
      EXPECT_GT(W(text.left(prefix.size() + 1)) + dots, c.Width) << c.Name << ": one character more would not fit";
    }
  }
  // A width of exactly the dots' width gives nothing, which is why the last case above adds one
  // pixel.
  EXPECT_EQ(ShortenWithEllipsis(fm, text, dots, 0), QString()) << "when the dots alone do not fit: nothing";
  EXPECT_EQ(ShortenWithEllipsis(fm, text, 0, 0), QString());
  EXPECT_EQ(ShortenWithEllipsis(fm, QString(), 100, 0), QString());
  EXPECT_EQ(ShortenWithEllipsis(fm, text, 10, 10), QString()) << "a given ellipsis width is used as it is";
}

TEST(Shorten, NeverCutsACharacterInTwo) {
  const QFontMetrics fm = Metrics();
  const QString text = QString::fromUtf8("ab\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80xyz");  // three emoji
  // Every width below the full text is tried; a prefix ending in a high surrogate would show a
  // pair cut in two.
  for (int width = 1; width < W(text); ++width) {
    const QString s = ShortenWithEllipsis(fm, text, width, 0);
    if (s.isEmpty()) continue;
    const QString prefix = s.chopped(3);
    ASSERT_FALSE(!prefix.isEmpty() && prefix.back().isHighSurrogate()) << "width " << width;
  }
}

TEST(Wrap, GreedyLinesLeftToRightAndRightToLeft) {
  const QFontMetrics fm = Metrics();
  const QString four = QStringLiteral("alpha beta gamma delta");
  // The width fits the wider two-word line, and the expected result breaks after "beta", with
  // lines joined by CR LF.
  const int twoWords = std::max(W(QStringLiteral("alpha beta")), W(QStringLiteral("gamma delta")));
  EXPECT_EQ(WrapText(fm, four, twoWords, false), QStringLiteral("alpha beta\r\ngamma delta"));
  EXPECT_EQ(WrapText(fm, four, twoWords, true), QStringLiteral("gamma delta\r\nalpha beta"))
      << "right-to-left gives the last line first";
  // Leading and trailing spaces and tabs are dropped, and text of whitespace only gives an empty
  // string.
  EXPECT_EQ(WrapText(fm, QStringLiteral("  \t alpha beta \t "), 10000, false), QStringLiteral("alpha beta"));
  EXPECT_EQ(WrapText(fm, QStringLiteral(" \t "), 100, false), QString());
}

TEST(Wrap, SplitsLongWordsAtCharacterBoundaries) {
  const QFontMetrics fm = Metrics();
  const QString word = QStringLiteral("abcdefghijklmnop");
  const int width = W(QStringLiteral("abcdef"));
  const QStringList lines = WrapText(fm, word, width, false).split(QStringLiteral("\r\n"));
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines.join(QString()), word) << "nothing lost";
  for (const QString& line : lines) EXPECT_LE(W(line), width) << line.toStdString();
  EXPECT_EQ(lines.front(), QStringLiteral("abcdef")) << "the longest leading part that fits";

  const QStringList rtl = WrapText(fm, word, width, true).split(QStringLiteral("\r\n"));
  int n = 1;
  while (n < word.size() && W(word.right(n + 1)) <= width) ++n;
  EXPECT_EQ(rtl.front(), word.right(n)) << "right-to-left keeps the longest trailing part";

  // Multi-byte characters: every line holds whole characters, whatever the width.
  const QString accents = QString::fromUtf8("\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\xF0\x9F\x98\x80\xC3\xA0\xC3\xA2");
  // Widths narrower than one character are included, and even there each part must be non-empty
  // and hold whole characters.
  for (int w = 1; w < W(accents); ++w) {
    const QStringList parts = WrapText(fm, accents, w, false).split(QStringLiteral("\r\n"));
    EXPECT_EQ(parts.join(QString()), accents) << "width " << w;
    for (const QString& part : parts) {
      ASSERT_FALSE(part.isEmpty()) << "width " << w;
      EXPECT_FALSE(part.back().isHighSurrogate()) << "width " << w;
      EXPECT_FALSE(part.front().isLowSurrogate()) << "width " << w;
    }
  }
  // At one pixel no word fits, yet each two-character word is expected to stay whole on its own
  // line.
  EXPECT_EQ(WrapText(fm, QStringLiteral("ab cd"), 1, false), QStringLiteral("ab\r\ncd"))
      << "a word of one or two bytes goes whole";
}

}  // namespace
}  // namespace lumivex
