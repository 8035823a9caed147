#pragma once
// Failures of database files worded for people: what went wrong with which file, translated, instead
// of SQLite's result texts ("Unknown DB error (26): file is not a database").
#include <exception>
#include <string>

#include <QString>

namespace echoplot {

// The failure as a sentence that names the file it concerns: the one the failure carries, else
// `fileName`. Failures of the program's own wording (they name their file already) and system errors
// are passed on as they are. A database file that was replaced, removed or written by another program
// while the program ran (EDatabaseReplaced) says that and that a restart is needed. The file's name is
// isolated from the sentence's direction (for a window), or as it is with `isolateName` false (for stderr).
QString FileErrorText(const std::exception& error, const std::string& fileName, bool isolateName = true);

// The failure's own text, except for a replaced database file, which is told as FileErrorText tells it.
QString ErrorText(const std::exception& error);

// "The database file was replaced or removed while Echoplot was running. Echoplot must be restarted
// to use it.", translated.
QString ReplacedDatabaseText();

}  // namespace echoplot
