#include "GUI/GUI.FileErrors.h"

#include <sqlite3.h>

#include "Common/Common.Errors.h"
#include "Common/Common.Lang.h"
#include "GUI/GUI.PlainText.h"
#include "General/General.SQLiteDB.h"

namespace echoplot {

QString ReplacedDatabaseText(bool forGood) {
  return QString::fromStdString(Lang().Translate(
      forGood ? "The database file was replaced or removed while Echoplot was running. Echoplot must be restarted "
                "to use it."
              : "The database file was moved, replaced or removed while Echoplot was running. Nothing is saved until "
                "it is back in its place."));
}

QString ReplacedDatabaseOutlook(bool forGood) {
  // Another program's file is never written into, and a file without a name never comes back: only a
  // restart, which opens whatever file is there, lets the program save again.
  if (forGood) return ReplacedDatabaseText(true);
  return QString::fromStdString(
      Lang().Translate("The data is kept and saved as soon as the database file is back in its place."));
}

QString ReadOnlyDatabaseOutlook() {
  // SQLite keeps a connection it opened for reading so; a file made writable later changes nothing.
  return QString::fromStdString(Lang().Translate(
      "Echoplot could open the database only for reading when it started. Nothing is saved until Echoplot is "
      "restarted."));
}

bool IsReadOnlyDatabaseFailure(const std::exception& error, TSQLiteDB& db) {
  const auto* failure = dynamic_cast<const ESQLiteException*>(&error);
  return failure != nullptr && dynamic_cast<const EDatabaseReplaced*>(&error) == nullptr &&
         failure->Code() == SQLITE_READONLY && (failure->FileName().empty() || failure->FileName() == db.GetFileName()) &&
         db.ReadOnly();
}

QString ErrorText(const std::exception& error) {
  if (const auto* replaced = dynamic_cast<const EDatabaseReplaced*>(&error)) return ReplacedDatabaseText(replaced->ForGood());
  return QString::fromUtf8(error.what());
}

QString DatabaseFailureText(const std::exception& error, TSQLiteDB& db, const std::string& fileName) {
  const auto* failure = dynamic_cast<const ESQLiteException*>(&error);
  if (failure != nullptr && dynamic_cast<const EDatabaseReplaced*>(&error) == nullptr && failure->Code() != 0 &&
      (failure->FileName().empty() || failure->FileName() == db.GetFileName()) && db.FileReplaced())
    return ReplacedDatabaseText(db.FileReplacedForGood());
  return FileErrorText(error, fileName);
}

QString DatabaseCommandFailureText(const std::exception& error, TSQLiteDB& db) {
  const QString text = DatabaseFailureText(error, db, db.GetFileName());
  // A database failure after the file was replaced: no retry of the command can save anything while it
  // is. A failure that the replacement caused or refused says so itself.
  if (dynamic_cast<const ESQLiteException*>(&error) != nullptr && db.FileReplaced()) {
    const QString replaced = ReplacedDatabaseText(db.FileReplacedForGood());
    if (text != replaced) return text + QStringLiteral("\n\n") + replaced;
  }
  // A write refused by a database opened only for reading: no retry saves anything before a restart.
  if (IsReadOnlyDatabaseFailure(error, db)) return text + QStringLiteral("\n\n") + ReadOnlyDatabaseOutlook();
  return text;
}

QString FileErrorText(const std::exception& error, const std::string& fileName, bool isolateName) {
  if (const auto* replaced = dynamic_cast<const EDatabaseReplaced*>(&error)) return ReplacedDatabaseText(replaced->ForGood());
  const auto shown = [isolateName](const std::string& name) { return isolateName ? Isolated(name) : name; };
  // A file the system refused, or one of a kind that is never read as a database: the reason in the
  // program's language, which need not be the locale's.
  if (const auto* refused = dynamic_cast<const EOSError*>(&error); refused != nullptr && refused->ErrorCode() != 0 &&
                                                                   !refused->FileName().empty())
    return QString::fromStdString(TranslateFormat(
        "The file %s cannot be used: %s",
        {shown(refused->FileName()), Lang().Translate(SystemErrorReason(refused->ErrorCode()))}));
  if (const auto* kind = dynamic_cast<const ENotARegularFile*>(&error))
    return QString::fromStdString(TranslateFormat("The file %s cannot be used: %s",
                                                  {shown(kind->FileName()), Lang().Translate("not a regular file")}));
  const auto* failure = dynamic_cast<const ESQLiteException*>(&error);
  if (failure == nullptr || failure->Code() == 0) return QString::fromUtf8(error.what());
  // A file name is joined into a sentence: its own text direction stays inside it.
  const std::string& name = failure->FileName().empty() ? fileName : failure->FileName();
  const std::string file = shown(name);
  const char* pattern = nullptr;
  switch (failure->Code()) {
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_MISMATCH:  // the layer's code for tables of the program's names with other columns
      pattern = "The file %s is not an Echoplot database.";
      break;
    case SQLITE_CORRUPT:
      pattern = "The file %s is damaged.";
      break;
    case SQLITE_CANTOPEN:
      pattern = "The file %s cannot be opened.";
      break;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      pattern = "The file %s cannot be written.";
      break;
    case SQLITE_FULL:
      pattern = "The disk is full: %s cannot be written.";
      break;
    case SQLITE_IOERR:
      pattern = "Reading or writing %s failed: the disk reported an error.";
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      pattern = "The file %s is in use by another program.";
      break;
    default:
      return QString::fromStdString(TranslateFormat("The file %s cannot be used: %s", {file, error.what()}));
  }
  return QString::fromStdString(TranslateFormat(pattern, {file}));
}

}  // namespace echoplot
