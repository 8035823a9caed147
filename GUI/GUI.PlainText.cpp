#include "GUI/GUI.PlainText.h"

#include <algorithm>

#include <QFont>
#include <QFontMetrics>
#include <QMessageBox>
#include <QVariant>
#include <QWidget>

#include "Common/Common.Lang.h"
#include "NetUtil/NetUtil.h"

namespace echoplot {

QString Isolated(const QString& text) { return QChar(0x2068) + text + QChar(0x2069); }

std::string Isolated(const std::string& utf8) { return "\xE2\x81\xA8" + utf8 + "\xE2\x81\xA9"; }

QString OneLineText(const QString& text) {
  QString line = text;
  for (QChar& c : line)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      c = QLatin1Char(' ');
  return line;
}

QString ElidedLine(const QString& text, const QFont& font, int width) {
  return QFontMetrics(font).elidedText(OneLineText(text), Qt::ElideRight, std::max(0, width));
}

QString LocalErrorText(const std::string& text) {
  return QString::fromStdString(TranslateFormatted(Lang(), text, {kIcmpNotPermittedText, kIcmpSocketErrorText}));
}

namespace {
constexpr const char* kUserTextProperty = "echoplotUserText";
}

void MarkUserText(QWidget* control) {
  if (control != nullptr) control->setProperty(kUserTextProperty, true);
}

bool IsUserText(const QWidget* control) {
  return control != nullptr && control->property(kUserTextProperty).toBool();
}

void ShowPlainError(QWidget* parent, const QString& caption, const QString& text, const QString& objectName) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
  if (!objectName.isEmpty()) box.setObjectName(objectName);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace echoplot
