#pragma once
// Failures of database files worded for people: what went wrong with which file, translated, instead
// of SQLite's result texts ("Unknown DB error (26): file is not a database").
#include <exception>
#include <string>

#include <QString>

namespace echoplot {

class TSQLiteDB;

// The failure as a sentence that names the file it concerns: the one the failure carries, else
// `fileName`. Failures of the program's own wording (they name their file already) and system errors
// are passed on as they are. A database file that was replaced, removed or written by another program
// while the program ran (EDatabaseReplaced) is told by ReplacedDatabaseText. The file's name is
// isolated from the sentence's direction (for a window), or as it is with `isolateName` false (for stderr).
QString FileErrorText(const std::exception& error, const std::string& fileName, bool isolateName = true);

// FileErrorText of a failure of work on the database `db`, except that a failure of the database file
// itself (it names no file or that one) once the file is found replaced (TSQLiteDB::FileReplaced)
// is told as the replacement: SQLite's own failure then tells only what it made of another file
// ("damaged"), or of none.
QString DatabaseFailureText(const std::exception& error, TSQLiteDB& db, const std::string& fileName);

// The failure's own text, except for a replaced database file, which is told as FileErrorText tells it.
QString ErrorText(const std::exception& error);

// A command's failure in a box, as every command that writes the database `db` tells it (a host added,
// settings saved): DatabaseFailureText with `db`'s file, and, for a write that nothing can save before
// a restart (the file replaced, a database opened only for reading), what becomes of the data.
QString DatabaseCommandFailureText(const std::exception& error, TSQLiteDB& db);

// A database file found replaced, translated. `forGood` (another program wrote into it, or it has no
// name left, TSQLiteDB::FileReplacedForGood): "The database file was replaced or removed while
// Echoplot was running. Echoplot must be restarted to use it."; otherwise its path leads to another
// file or to none while the file is kept under another name: "The database file was moved, replaced or
// removed while Echoplot was running. Nothing is saved until it is back in its place."
QString ReplacedDatabaseText(bool forGood);
// What becomes of the data that a write to a replaced database file could not save.
QString ReplacedDatabaseOutlook(bool forGood);
// What becomes of the data when the database could be opened only for reading at the start
// (TSQLiteDB::ReadOnly): nothing is saved until the program is restarted.
QString ReadOnlyDatabaseOutlook();
// Whether `error` is a write that the database `db` refused because it was opened only for reading.
bool IsReadOnlyDatabaseFailure(const std::exception& error, TSQLiteDB& db);

}  // namespace echoplot
