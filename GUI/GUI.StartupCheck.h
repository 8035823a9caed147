#pragma once
// The database file is checked before the program opens it. A damaged file, a file that is not a
// database, or another program's database is named in a message box that offers to quit or to start
// with a new database; the old file is then kept under a dated name, never deleted. A start that cannot
// go on at all (no usable data folder, the database's lock refused) is refused with its reason.
#include <string>

#include <QString>

#include "Common/Common.DataFolder.h"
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

// Why the program cannot start, in the program's language and in two forms: for its box, with file and
// folder names isolated from the sentence's direction (Isolated); for stderr, with the names as they
// are, so that a name copied from a terminal is the name alone.
struct TStartRefusal {
  QString Window;
  std::string Console;
};

// The data folder cannot be determined or used.
TStartRefusal DataFolderRefusal(const EDataFolderError& error);
// The database's lock was not taken (`result` is not dlAcquired); `errorCode` is the lock's Error().
TStartRefusal DatabaseLockRefusal(TDatabaseLock::TResult result, const std::string& databaseFile, int errorCode);

// The database could not be opened or set up (a full disk at the first start, a file that cannot be
// written), or the window could not be built on it: the failure as FileErrorText tells it.
TStartRefusal DatabaseSetupRefusal(const std::exception& error, const std::string& databaseFile);

// Why this process cannot write the database file, in the program's language: whose it is, its
// permissions, or the system's reason (WhyNotWritable). Empty when it can be written.
std::string NotWritableReason(const std::string& databaseFile);

// The database could be opened only for reading (TSQLiteDB::ReadOnly): that nothing will be saved while
// the program runs, and why.
TStartRefusal ReadOnlyDatabaseNotice(const std::string& databaseFile);
// Writes "Echoplot: " and the notice's console form to stderr, then shows its window form in a warning
// box named "ReadOnlyDatabaseBox" that offers to start without saving (the default) or to quit. True
// when the program goes on; false when the user chose Quit, closed the box, or a termination signal
// arrived while it was open.
bool ConfirmReadOnlyStart(const std::string& databaseFile, QWidget* parent = nullptr);

// The system refused the threads the window needs (the user's process limit or a pids cgroup is reached).
TStartRefusal ThreadRefusal();

// An error box before the event loop runs, its text plain; a termination signal closes it.
void ShowStartError(const QString& text);
// Writes "Echoplot: " and the refusal's console form to stderr, then shows its window form (ShowStartError)
// unless `showBox` is false: where a box could not be painted, stderr alone says it.
void RefuseStart(const TStartRefusal& refusal, bool showBox = true);

}  // namespace echoplot
