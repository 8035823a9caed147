#pragma once
// The program's one database: "Echoplot.db" in the per-user data folder, with its connection settings
// and every table and index the program uses.
#include <optional>
#include <string>
#include <vector>

#include "General/General.SQLiteDB.h"

namespace echoplot {

// Every table and column the program reads, parents first. A file to import must hold the settings
// and the host list; a file lacking the hourly table is an older one and imports without statistics.
std::vector<TImportTable> EchoplotTables();

class TEchoplotDB : public TSQLiteDBEx {
 public:
  // Opens (or creates) "Echoplot.db" in the data folder (GetDataFolder).
  TEchoplotDB();
  // Opens (or creates) the given file.
  explicit TEchoplotDB(const std::string& fileName);

  // The file name inside the data folder.
  static constexpr const char* kFileName = "Echoplot.db";

 protected:
  // Runs after every open: from the constructor and from RestoreFrom.
  void InitializeDatabase() override;
  std::vector<TImportTable> ImportTables() const override { return EchoplotTables(); }
};

// Checks the database file before the program opens it: a file that is missing or passes gives an
// empty text. A damaged file, a file that is not an SQLite database, or a database whose tables of
// the program's names lack its columns (another program's file) gives SQLite's reason. Other failures
// (a file that cannot be read at all) give an empty text too: opening it reports them.
std::string CheckDatabaseAtStart(const std::string& fileName);
// The same check, with the failure itself (its code and the file it names); empty when the file is
// missing or passes.
std::optional<ESQLiteException> FindDatabaseFault(const std::string& fileName);

// The name a file that cannot be used is kept under: "Echoplot.db" becomes "Echoplot-2026-12-13.db",
// then "Echoplot-2026-12-13-2.db" and so on when that exists. `date` is the local date as YYYY-MM-DD.
std::string DatedFileName(const std::string& fileName, const std::string& date);
// Renames the file (and SQLite's companion files beside it, so that a new database never picks up an
// old journal) to DatedFileName, never over an existing file; returns the new name. Raises EOSError.
std::string KeepDamagedDatabase(const std::string& fileName, const std::string& date);

// One program per database: an exclusive lock (flock) on "<database>.lock" beside the database file,
// held from before the file is first looked at until the program ends. It names the database, not
// the executable or the runtime folder, so two programs on one data folder are refused whatever their
// paths or sessions. The descriptor is close-on-exec: a restarted program takes the lock over once the
// old one has ended.
class TDatabaseLock {
 public:
  enum TResult {
    dlAcquired,  // this process holds the lock now
    dlHeld,      // another process holds it
    dlFailed,    // the lock file cannot be opened or locked (Error() has the errno)
  };
  TDatabaseLock() = default;
  ~TDatabaseLock() { Release(); }
  TDatabaseLock(const TDatabaseLock&) = delete;
  TDatabaseLock& operator=(const TDatabaseLock&) = delete;

  // Takes the lock; while another process holds it, tries again every 50 ms for up to `waitMs`.
  TResult Acquire(const std::string& databaseFile, int waitMs = 0);
  void Release();
  bool Held() const { return FFd >= 0; }
  int Error() const { return FError; }
  static std::string LockFileName(const std::string& databaseFile) { return databaseFile + ".lock"; }

 private:
  int FFd = -1;
  int FError = 0;
};

// What became of a safety copy that a configuration import left beside the database (a crash or a
// kill during the import; a finished import removes it).
struct TLeftoverCopy {
  enum TKind {
    lcNone,     // there was none
    lcRemoved,  // the database holds what the copy held (the import never committed), or the copy was
                // incomplete (the import had not begun to replace anything): removed
    lcKept,     // the database differs (the import had committed): the copy is kept as KeptAs
  };
  TKind Kind = lcNone;
  std::string KeptAs;
};
// Looks for "<database>.import-backup" and resolves it as above; the database is opened once, which
// rolls back an import that did not commit. Kept copies are named as DatedFileName names
// "Echoplot-before-import.db". Call it with the database lock held and before the program opens the
// database.
TLeftoverCopy ResolveImportLeftover(const std::string& fileName, const std::string& date);

// The process-wide database object, opened and initialised on the first call; callers never free it.
TEchoplotDB& Database();

}  // namespace echoplot
