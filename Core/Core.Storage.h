#pragma once
// The program's one database: "Echoplot.db" in the per-user data folder, with its connection settings
// and every table and index the program uses.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "General/General.SQLiteDB.h"

namespace echoplot {

// Adds one hour's counters of a host to its row of that hour (made when missing): parameters :HOST_ID,
// :HOUR_START, :SAMPLE_COUNT, :SUCCESS_COUNT, :LATENCY_SUM, :LATENCY_MIN, :LATENCY_MAX.
inline constexpr const char* kAddHourlyCountersSql =
    "INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT, SUCCESS_COUNT, LATENCY_SUM, "
    "LATENCY_MIN, LATENCY_MAX) VALUES (:HOST_ID, :HOUR_START, :SAMPLE_COUNT, :SUCCESS_COUNT, :LATENCY_SUM, "
    ":LATENCY_MIN, :LATENCY_MAX) ON CONFLICT(HOST_ID, HOUR_START) DO UPDATE SET "
    "SAMPLE_COUNT = SAMPLE_COUNT + :SAMPLE_COUNT, SUCCESS_COUNT = SUCCESS_COUNT + :SUCCESS_COUNT, "
    "LATENCY_SUM = COALESCE(LATENCY_SUM, 0) + COALESCE(:LATENCY_SUM, 0), "
    "LATENCY_MIN = MIN(COALESCE(LATENCY_MIN, :LATENCY_MIN), COALESCE(:LATENCY_MIN, LATENCY_MIN)), "
    "LATENCY_MAX = MAX(COALESCE(LATENCY_MAX, :LATENCY_MAX), COALESCE(:LATENCY_MAX, LATENCY_MAX))";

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
// missing or passes. A file with a journal beside it is checked as a copy in a scratch folder beside
// it; the scratch folders an earlier check left (a start killed meanwhile) are removed first. Only
// with the database's lock held (TDatabaseLock), so that no other start is checking the same file.
std::optional<ESQLiteException> FindDatabaseFault(const std::string& fileName);
// Removes the scratch folders that checks killed meanwhile left beside the database (FindDatabaseFault
// does so first): only a folder that the check marked as its own and that holds nothing but the check's
// files, each a plain file of this user with no other name, on the data folder's own file system and
// mount, and none of them the database or one of its companion files; and an empty folder of the
// check's name. Anything else keeps the whole folder. Nothing is followed through a link: the folder
// is opened once and emptied through that descriptor. `beforeRemoval`, when given, runs with each
// folder's name once it is judged a leftover and before anything of it goes (where another process
// could act meanwhile). Only with the database's lock held.
void RemoveScratchLeftovers(const std::string& fileName,
                            const std::function<void(const std::string& name)>& beforeRemoval = {});

// The name a file that cannot be used is kept under: "Echoplot.db" becomes "Echoplot-2026-12-13.db",
// then "Echoplot-2026-12-13-2.db" and so on when that exists. `date` is the local date as YYYY-MM-DD.
std::string DatedFileName(const std::string& fileName, const std::string& date);
// Renames the file (and SQLite's companion files beside it, so that a new database never picks up an
// old journal) to DatedFileName, never over an existing file; returns the new name. Raises EOSError.
std::string KeepDamagedDatabase(const std::string& fileName, const std::string& date);

// Why this process cannot write a file that it can read (SQLite then opens the database only for
// reading): the file belongs to another user, its permissions give its owner no write access, or the
// system refuses for another reason (a read-only mount, the immutable attribute, an access list).
struct TWriteBlock {
  enum TKind {
    wbNone,    // it can be written (now)
    wbOwner,   // it belongs to another user: Owner
    wbMode,    // it is this user's own, without write permission: Mode
    wbSystem,  // another reason: ErrorCode, the errno of opening it for writing
    wbReadOnlyFileSystem,  // the file system it lies on is mounted read-only (for everyone)
    wbImmutable,           // the file has the immutable attribute (chattr +i)
  };
  TKind Kind = wbNone;
  std::string Owner;  // wbOwner: the owner's user name, or its number when it has none
  unsigned Mode = 0;  // the file's permission bits (07777)
  int ErrorCode = 0;
};
TWriteBlock WhyNotWritable(const std::string& fileName);
// Permission bits as `ls -l` shows them, without the file type: 0444 gives "r--r--r--".
std::string PermissionText(unsigned mode);

// One program per database: a lock on the database file itself, held from before the file is first
// looked at until the program ends. Being on the file (its inode), not on a name, it holds whatever
// path, symbolic or hard link leads to the database, and no file beside it can be deleted or replaced
// to lose it. The file is created empty when missing (SQLite takes an empty file for a new database).
//
// It is an open-file-description lock on one byte that SQLite never locks (LockOwnByte): not flock,
// which an NFS client turns into a lock on the whole file that needs the file open for writing and
// collides with SQLite's own locks, and not a process-owned fcntl lock, which SQLite's closing of any
// of its descriptors of the file would drop. A write lock on a read-write descriptor; where the file
// cannot be written, a read lock that is refused while another holds any lock on the byte. The
// descriptor is close-on-exec: a restarted program takes the lock over once the old one has ended.
class TDatabaseLock {
 public:
  enum TResult {
    dlAcquired,     // this process holds the lock now
    dlHeld,         // another program holds it
    dlUnsupported,  // the file system refuses locks (Error() has the errno)
    dlFailed,       // the file cannot be opened or locked, or is no plain file (Error() has the errno)
  };
  TDatabaseLock() = default;
  ~TDatabaseLock() { Release(); }
  TDatabaseLock(const TDatabaseLock&) = delete;
  TDatabaseLock& operator=(const TDatabaseLock&) = delete;

  // Takes the lock; while another program holds it, tries again every 50 ms for up to `waitMs`.
  TResult Acquire(const std::string& databaseFile, int waitMs = 0);
  // After the file at the path was set aside and another one takes its place: moves the lock to the
  // file the path leads to now (created when missing). The old lock is kept when the new one cannot
  // be taken.
  TResult Renew(const std::string& databaseFile);
  void Release();
  bool Held() const { return FFd >= 0; }
  // Whether the lock is a write lock (the file could be opened for writing).
  bool Exclusive() const { return FExclusive; }
  int Error() const { return FError; }

 private:
  int FFd = -1;
  bool FExclusive = false;
  int FError = 0;
};

// What became of a safety copy that a configuration import left beside the database (a crash or a
// kill during the import; a finished import removes it). Only a copy proven redundant is removed;
// anything else is kept aside under a dated name.
struct TLeftoverCopy {
  enum TKind {
    lcNone,     // there was none
    lcRemoved,  // a sound copy whose rows the database holds as well (the import never committed): removed
    lcKept,     // a sound copy that differs from the database (the import had committed): kept as KeptAs
    lcDamaged,  // a plain file that is no sound copy (cut short, damaged, not a database; Reason says
                // why): kept as KeptAs; the database was not compared with it
    lcForeign,  // not a copy the program wrote (a symbolic link, a folder, another name of the database
                // itself): moved to KeptAs; nothing was compared
  };
  TKind Kind = lcNone;
  std::string KeptAs;  // where it is now; the copy's own name when it could not be moved
  std::string Reason;  // lcDamaged: what the check found
};
// Looks for "<database>.import-backup" and resolves it as above; the database is opened once, which
// rolls back an import that did not commit. A sound copy is kept as DatedFileName names
// "Echoplot-before-import.db"; anything else as DatedFileName names the copy's own name. Call it with
// the database lock held and before the program opens the database.
TLeftoverCopy ResolveImportLeftover(const std::string& fileName, const std::string& date);

// The process-wide database object, opened and initialised on the first call; callers never free it.
TEchoplotDB& Database();

}  // namespace echoplot
