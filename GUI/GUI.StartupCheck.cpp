#include "GUI/GUI.StartupCheck.h"

#include <exception>

#include <QDate>
#include <QMessageBox>
#include <QPushButton>

#include "Common/Common.Lang.h"
#include "Core/Core.Storage.h"
#include "Platform/TerminationSignals.h"

namespace echoplot {
namespace {

QString Tr(const char* text) { return QString::fromStdString(Lang().Translate(text)); }

QString TrFormat(const char* pattern, std::initializer_list<TFormatArg> args) {
  return QString::fromStdString(TranslateFormat(pattern, args));
}

}  // namespace

bool ConfirmDatabaseAtStart(const std::string& fileName, QWidget* parent) {
  const std::string reason = CheckDatabaseAtStart(fileName);
  if (reason.empty()) return true;
  const std::string date = QDate::currentDate().toString(Qt::ISODate).toStdString();
  for (;;) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Echoplot"),
                    TrFormat("The database %s cannot be used: %s", {fileName, reason}), QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("DamagedDatabaseBox"));
    box.setTextFormat(Qt::PlainText);  // file names are never markup
    box.setInformativeText(
        TrFormat("Start with a new database keeps the old file as %s.", {DatedFileName(fileName, date)}));
    QPushButton* fresh = box.addButton(Tr("Start with a new database"), QMessageBox::AcceptRole);
    fresh->setObjectName(QStringLiteral("StartNewButton"));
    QPushButton* quit = box.addButton(Tr("Quit"), QMessageBox::RejectRole);
    quit->setObjectName(QStringLiteral("QuitButton"));
    box.setDefaultButton(quit);
    box.setEscapeButton(quit);
    if (TerminationRequested()) return false;
    // The program's event loop does not run yet, so its quit would not reach this box.
    ExecUntilTerminated(box, QMessageBox::Cancel);
    if (TerminationRequested() || box.clickedButton() != fresh) return false;
    try {
      KeepDamagedDatabase(fileName, date);
      return true;
    } catch (const std::exception& e) {
      // The file stays where it was; say why and ask again.
      QMessageBox failed(QMessageBox::Critical, QStringLiteral("Echoplot"), QString::fromUtf8(e.what()),
                         QMessageBox::Ok, parent);
      failed.setTextFormat(Qt::PlainText);
      ExecUntilTerminated(failed, QMessageBox::Cancel);
      if (TerminationRequested()) return false;
    }
  }
}

}  // namespace echoplot
