// Text shortening and word wrapping of the string tree and the header.
#pragma once

#include <QString>

class QFontMetrics;

namespace lumivex {

// The longest leading part of s (whole characters) that fits width together with "..." (three full stops),
// followed by "..."; "" when s is empty, width <= 0 or "..." alone does not fit. ellipsis is the width of
// "..." in the font, 0 = measure it here.
QString ShortenWithEllipsis(const QFontMetrics& metrics, const QString& s, int width, int ellipsis);

// Greedy word wrap into lines of at most maxWidth pixels, lines joined by CR LF. Words are the pieces between
// single spaces; a word that does not fit a line alone is split at a character boundary. Right-to-left takes
// the words from the end of the text, so the lines come out last line first.
QString WrapText(const QFontMetrics& metrics, const QString& s, int maxWidth, bool rightToLeft);

}  // namespace lumivex
