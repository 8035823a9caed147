#include "GUI/GUI.StartupCheck.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>

#include <QDate>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "Common/Common.Errors.h"
#include "Common/Common.Lang.h"
#include "Core/Core.Storage.h"
#include "GUI/GUI.FileErrors.h"
#include "GUI/GUI.PlainText.h"
#include "Platform/TerminationSignals.h"

namespace echoplot {
namespace {

QString Tr(const char* text) { return QString::fromStdString(Lang().Translate(text)); }

QString TrFormat(const char* pattern, std::initializer_list<TFormatArg> args) {
  return QString::fromStdString(TranslateFormat(pattern, args));
}

// The refusal said with a name isolated for the box and as it is for stderr.
TStartRefusal Refusal(const std::string& name, const std::function<std::string(const std::string& shown)>& say) {
  return {QString::fromStdString(say(Isolated(name))), say(name)};
}

// The system's reason in the program's language, which need not be the locale's.
std::string Reason(int errorCode) { return Lang().Translate(SystemErrorReason(errorCode)); }

}  // namespace

TStartRefusal DataFolderRefusal(const EDataFolderError& error) {
  const std::string reason = error.ErrorCode() != 0 ? Reason(error.ErrorCode()) : std::string();
  return Refusal(error.Folder(), [&error, &reason](const std::string& folder) {
    return TranslateFormat(error.Pattern(), {folder, reason});
  });
}

TStartRefusal DatabaseLockRefusal(TDatabaseLock::TResult result, const std::string& databaseFile, int errorCode) {
  return Refusal(databaseFile, [result, errorCode](const std::string& file) {
    if (result == TDatabaseLock::dlHeld)
      return TranslateFormat("Echoplot is already running with the database %s. Only one Echoplot at a time can "
                             "use a database.",
                             {file});
    // Which file system and what it lacks, not a bare "No locks available" (an NFS mount without its lock
    // service is the usual case, see the README).
    if (result == TDatabaseLock::dlUnsupported)
      return TranslateFormat("The file system of the database %s does not support file locks (%s). Echoplot "
                             "needs them to make sure that only one Echoplot at a time uses a database.",
                             {file, Reason(errorCode)});
    return TranslateFormat("The database %s cannot be used: %s", {file, Reason(errorCode)});
  });
}

TStartRefusal DatabaseSetupRefusal(const std::exception& error, const std::string& databaseFile) {
  // A database that SQLite could open only for reading and that needs writing to be set up (tables
  // missing): why it cannot be written.
  const auto* failure = dynamic_cast<const ESQLiteException*>(&error);
  if (failure != nullptr && failure->Code() == SQLITE_READONLY &&
      (failure->FileName().empty() || failure->FileName() == databaseFile)) {
    const std::string reason = NotWritableReason(databaseFile);
    if (!reason.empty())
      return Refusal(databaseFile, [&reason](const std::string& file) {
        return TranslateFormat("The file %s cannot be written: %s", {file, reason});
      });
  }
  return {FileErrorText(error, databaseFile), FileErrorText(error, databaseFile, false).toStdString()};
}

namespace {

std::string NotWritableReason(const TWriteBlock& block) {
  switch (block.Kind) {
    case TWriteBlock::wbNone: return {};
    case TWriteBlock::wbOwner: return TranslateFormat("the file belongs to the user %s", {block.Owner});
    case TWriteBlock::wbMode: return TranslateFormat("the file's permissions %s allow no writing", {PermissionText(block.Mode)});
    case TWriteBlock::wbReadOnlyFileSystem: return Reason(EROFS);
    case TWriteBlock::wbImmutable: return Lang().Translate("the file is marked immutable");
    case TWriteBlock::wbSystem: break;
  }
  return Reason(block.ErrorCode);
}

}  // namespace

std::string NotWritableReason(const std::string& databaseFile) { return NotWritableReason(WhyNotWritable(databaseFile)); }

TStartRefusal ReadOnlyDatabaseNotice(const std::string& databaseFile) {
  const TWriteBlock block = WhyNotWritable(databaseFile);
  // The advice fits the cause: no change of the file's mode or owner lifts a read-only mount or the
  // immutable attribute. A read-only mount is named in the program's words, once.
  if (block.Kind == TWriteBlock::wbReadOnlyFileSystem)
    return Refusal(databaseFile, [](const std::string& file) {
      return TranslateFormat(
          "Echoplot can read the database %s but cannot write it: its file system is mounted read-only. Nothing "
          "will be saved while Echoplot runs. Have the file system mounted for writing and restart Echoplot.",
          {file});
    });
  std::string reason = NotWritableReason(block);
  // Writable by now (changed after SQLite opened it): SQLite still holds it for reading only.
  if (reason.empty()) reason = Reason(EACCES);
  const char* pattern =
      block.Kind == TWriteBlock::wbImmutable
          ? "Echoplot can read the database %s but cannot write it: %s. Nothing will be saved while Echoplot runs. "
            "Have the immutable attribute removed from the file (chattr -i, as the administrator) and restart "
            "Echoplot."
          : "Echoplot can read the database %s but cannot write it: %s. Nothing will be saved while Echoplot runs. "
            "Make the file writable for your user and restart Echoplot.";
  return Refusal(databaseFile, [pattern, &reason](const std::string& file) {
    return TranslateFormat(pattern, {file, reason});
  });
}

bool ConfirmReadOnlyStart(const std::string& databaseFile, QWidget* parent) {
  const TStartRefusal notice = ReadOnlyDatabaseNotice(databaseFile);
  std::fprintf(stderr, "Echoplot: %s\n", notice.Console.c_str());
  std::fflush(stderr);
  if (TerminationRequested()) return false;
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Echoplot"), notice.Window, QMessageBox::NoButton, parent);
  box.setObjectName(QStringLiteral("ReadOnlyDatabaseBox"));
  box.setTextFormat(Qt::PlainText);  // file names are never markup
  QPushButton* start = box.addButton(Tr("Start without saving"), QMessageBox::AcceptRole);
  start->setObjectName(QStringLiteral("StartReadOnlyButton"));
  QPushButton* quit = box.addButton(Tr("Quit"), QMessageBox::RejectRole);
  quit->setObjectName(QStringLiteral("QuitButton"));
  box.setDefaultButton(start);
  box.setEscapeButton(quit);
  // The program's event loop does not run yet, so its quit would not reach this box.
  ExecUntilTerminated(box, QMessageBox::Cancel);
  return !TerminationRequested() && box.clickedButton() == start;
}

TStartRefusal ThreadRefusal() {
  const std::string text = Lang().Translate("Echoplot cannot start: the system allows no more threads.");
  return {QString::fromStdString(text), text};
}

void ShowStartError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Echoplot"), text, QMessageBox::Ok);
  box.setObjectName(QStringLiteral("StartErrorBox"));
  box.setTextFormat(Qt::PlainText);  // file names are never markup
  if (TerminationRequested()) return;
  // The program's event loop does not run yet, so its quit would not reach this box.
  ExecUntilTerminated(box, QMessageBox::Cancel);
}

void RefuseStart(const TStartRefusal& refusal, bool showBox) {
  std::fprintf(stderr, "Echoplot: %s\n", refusal.Console.c_str());
  std::fflush(stderr);
  if (showBox) ShowStartError(refusal.Window);
}

bool ConfirmDatabaseAtStart(const std::string& fileName, QWidget* parent) {
  const std::optional<ESQLiteException> fault = FindDatabaseFault(fileName);
  if (!fault) return true;
  const QString reason = FileErrorText(*fault, fileName);
  const std::string date = QDate::currentDate().toString(Qt::ISODate).toStdString();
  for (;;) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Echoplot"),
                    reason, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("DamagedDatabaseBox"));
    box.setTextFormat(Qt::PlainText);  // file names are never markup
    box.setInformativeText(
        TrFormat("Start with a new database keeps the old file as %s.", {DatedFileName(fileName, date)}));
    // The informative text has a label of its own, which does not follow setTextFormat.
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
      informative->setTextFormat(Qt::PlainText);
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
      QMessageBox failed(QMessageBox::Critical, QStringLiteral("Echoplot"), FileErrorText(e, fileName),
                         QMessageBox::Ok, parent);
      failed.setTextFormat(Qt::PlainText);
      ExecUntilTerminated(failed, QMessageBox::Cancel);
      if (TerminationRequested()) return false;
    }
  }
}

TLeftoverCopy ReportImportLeftover(const std::string& fileName, QWidget* parent) {
  const std::string date = QDate::currentDate().toString(Qt::ISODate).toStdString();
  const TLeftoverCopy leftover = ResolveImportLeftover(fileName, date);
  if (leftover.Kind == TLeftoverCopy::lcNone || TerminationRequested()) return leftover;
  // Each text says only what was checked.
  QString text;
  switch (leftover.Kind) {
    case TLeftoverCopy::lcRemoved:
      text = Tr("An earlier configuration import did not finish. The database was checked and holds the "
                "configuration from before that import.");
      break;
    case TLeftoverCopy::lcKept:
      text = TrFormat("An earlier configuration import did not finish. The database was checked; the configuration "
                      "from before that import is kept in %s.",
                      {Isolated(leftover.KeptAs)});
      break;
    case TLeftoverCopy::lcDamaged:
      text = TrFormat("An earlier configuration import did not finish, and its safety copy cannot be read (%s). The "
                      "copy is kept as %s; the database was not compared with it.",
                      {leftover.Reason, Isolated(leftover.KeptAs)});
      break;
    default:
      text = TrFormat("Something that Echoplot did not write had the name of the import's safety copy; it was moved to "
                      "%s. Nothing was compared with the database.",
                      {Isolated(leftover.KeptAs)});
      break;
  }
  QMessageBox box(QMessageBox::Information, QStringLiteral("Echoplot"), text, QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("ImportLeftoverBox"));
  box.setTextFormat(Qt::PlainText);
  ExecUntilTerminated(box, QMessageBox::Cancel);
  return leftover;
}

}  // namespace echoplot
