#include "GUI/GUI.AccessKeys.h"

#include <QRegularExpression>

namespace echoplot {

QChar AccessKeyOf(const QString& caption) {
  for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != QLatin1Char('&')) continue;
    if (caption[i + 1] == QLatin1Char('&')) {
      ++i;  // "&&" is a plain "&"
      continue;
    }
    return caption[i + 1].toUpper();
  }
  return {};
}

int AccessKeyCount(const QString& caption) {
  int count = 0;
  for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != QLatin1Char('&')) continue;
    if (caption[i + 1] != QLatin1Char('&')) ++count;
    ++i;
  }
  return count;
}

QString RemoveAccessKey(const QString& caption) {
  // "(&F)" with the space that may stand before it, in ASCII or full-width brackets.
  static const QRegularExpression bracketed(QStringLiteral("\\s?[(\uFF08]&[^&][)\uFF09]"));
  QString text = caption;
  text.remove(bracketed);
  QString result;
  result.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) {
      result += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
      result += QLatin1Char('&');  // "&&"
      ++i;
    }  // a single "&" goes; the key letter follows as a plain character
  }
  return result;
}

}  // namespace echoplot
