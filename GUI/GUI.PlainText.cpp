#include "GUI/GUI.PlainText.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>
#include <QVariant>
#include <QWidget>

#include "Common/Common.Lang.h"
#include "NetUtil/NetUtil.h"
#include "Platform/OSUtil.h"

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

void OpenWebPage(QWidget* parent, const QString& caption, const char* address) {
  // Said when the launcher cannot be started and when it starts but fails (no browser, say): either
  // way the page did not open. A failure comes later, and its window may be gone by then.
  const auto refuse = [owner = QPointer<QWidget>(parent), caption, page = std::string(address)] {
    const std::string text = TranslateFormat(
        "The page %s cannot be opened: the system could not start the program that shows web pages.", {page});
    std::fprintf(stderr, "Echoplot: %s\n", text.c_str());
    std::fflush(stderr);
    QWidget* over = owner != nullptr ? owner.data() : QApplication::activeWindow();
    ShowPlainError(over, caption, QString::fromStdString(text), QStringLiteral("WebPageRefusal"));
  };
  if (!GetOSUtil().OpenWebPage(QString::fromLatin1(address), refuse)) refuse();
}

void ShowPlainError(QWidget* parent, const QString& caption, const QString& text, const QString& objectName) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
  if (!objectName.isEmpty()) box.setObjectName(objectName);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void FitCaption(QMessageBox& box) {
  // Room of a title bar beside its text, in pixels at 96 dpi: the window menu's icon and the minimise,
  // maximise and close buttons with their margins. Title fonts are often bold.
  constexpr int kTitleBarRoom = 140;
  QFont bold = box.font();
  bold.setBold(true);
  const int width = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) +
                    kTitleBarRoom * std::max(1, box.logicalDpiX()) / 96;
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  // The box sizes itself from its layout's minimum when it is shown.
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
}

}  // namespace echoplot
