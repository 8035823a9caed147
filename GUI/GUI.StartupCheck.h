#pragma once
// The database file is checked before the program opens it. A damaged file, a file that is not a
// database, or another program's database is named in a message box that offers to quit or to start
// with a new database; the old file is then kept under a dated name, never deleted.
#include <string>

#include "Core/Core.Storage.h"

class QWidget;

namespace echoplot {

// True when the program may go on (the file is sound, missing, or was set aside); false when the user
// chose Quit, closed the box, or a termination signal arrived while it was open.
bool ConfirmDatabaseAtStart(const std::string& fileName, QWidget* parent = nullptr);

// Resolves a safety copy left by a configuration import that did not finish (ResolveImportLeftover)
// and tells the user where the data is, in a modal information box named "ImportLeftoverBox".
// Nothing is shown when there was none. Returns what was done.
TLeftoverCopy ReportImportLeftover(const std::string& fileName, QWidget* parent = nullptr);

}  // namespace echoplot
