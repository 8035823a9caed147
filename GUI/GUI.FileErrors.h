#pragma once
// Failures of database files worded for people: what went wrong with which file, translated, instead
// of SQLite's result texts ("Unknown DB error (26): file is not a database").
#include <exception>
#include <string>

#include <QString>

namespace echoplot {

// The failure as a sentence that names the file it concerns: the one the failure carries, else
// `fileName`. Failures of the program's own wording (they name their file already) and system errors
// are passed on as they are.
QString FileErrorText(const std::exception& error, const std::string& fileName);

}  // namespace echoplot
