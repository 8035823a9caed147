#pragma once
// A small object layer over the SQLite 3 C interface: one connection, one current prepared statement,
// parameters bound and columns read by name, transactions, and every SQLite failure turned into an
// ESQLiteException with a readable text. TSQLiteDBEx adds the lock that every database call checks.
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Common/Common.DateTime.h"
#include "Common/Common.Errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace echoplot {

class TFileGuard;

// Failure of the SQLite layer; the text is the result-code text, then ": " and SQLite's own message.
class ESQLiteException : public std::runtime_error {
 public:
  explicit ESQLiteException(const std::string& message, int code = 0, std::string fileName = {})
      : std::runtime_error(message), FCode(code), FFileName(std::move(fileName)) {}
  // SQLite's primary result code when SQLite reported the failure, else 0.
  int Code() const { return FCode; }
  // The file the failure concerns (the file of a copy, of an import, or the database), when known.
  const std::string& FileName() const { return FFileName; }
  // Names the file unless the failure names one already (for a caller that knows which file it was).
  void SetFileNameIfNone(const std::string& fileName) {
    if (FFileName.empty()) FFileName = fileName;
  }

 private:
  int FCode;
  std::string FFileName;
};

// A file to be read as a database that is no plain file (a pipe, a socket, a device).
class ENotARegularFile : public ESQLiteException {
 public:
  explicit ENotARegularFile(const std::string& fileName)
      : ESQLiteException("Not a regular file: " + fileName, 0, fileName) {}
};

// A database call refused because the database file is no longer the one the program holds as it left
// it (TSQLiteDB::FileReplaced): nothing was written. ForGood (TSQLiteDB::FileReplacedForGood): another
// program wrote into the file, or the file has no name left (removed, or another file renamed over
// it), and only a restart of the program lets it use a database again; otherwise the path leads to
// another file or to none while the program's file still has a name elsewhere, and writes go on once
// the path leads to it again (a file renamed away and back).
class EDatabaseReplaced : public ESQLiteException {
 public:
  explicit EDatabaseReplaced(const std::string& fileName, bool forGood = true);
  bool ForGood() const { return FForGood; }

 private:
  bool FForGood;
};

// One table that a configuration import reads from a file and copies into the open database: only
// these columns, by name, into the database's own table of that name. The file's own schema objects
// (triggers, views, indexes, other tables and columns) are never brought along.
enum class TColumnKind { Integer, Text };
struct TImportColumn {
  std::string Name;
  TColumnKind Kind;  // the file's declared type must give this affinity (SQLite's rules)
};
struct TImportTable {
  std::string Name;
  std::vector<TImportColumn> Columns;
  bool Required = true;  // a file may lack a table that is not required (an older file)
  // Optional condition on the file's rows, written by the program (never from input), e.g. to leave
  // out rows whose parent row the file does not hold.
  std::string SourceFilter;
  // Optional column that holds the key (the first column) of a row of the table that RestoreFrom
  // checks row by row: a row whose parent the check left out is left out too.
  std::string ParentColumn;
};

// What RestoreFrom is doing, for its progress report.
enum class TRestoreStage {
  rsChecking,  // the file's integrity check (no count known)
  rsCounting,  // the rows are counted and the checked table's rows checked
  rsCopying,   // the rows are copied (done and total count rows)
};

struct TRestoreOptions {
  // The table whose rows are checked one by one, and the check: it gets the row's columns as text, in
  // the order of the table's column list (NULL as an empty text), may change them, and returns false
  // to leave the row out. A column it changed is written as text (NULL when empty).
  std::string CheckedTable;
  std::function<bool(std::vector<std::string>& columns)> CheckRow;
  // Called once the file has been checked and its rows counted, before anything is replaced, with
  // the number of rows of CheckedTable that pass the check; throwing stops the import there.
  std::function<void(int64_t acceptedRows)> BeforeReplace;
  // Progress, from the thread that runs the import; returning false cancels it.
  std::function<bool(TRestoreStage stage, int64_t done, int64_t total)> Progress;
  // Keeps the safety copy after a commit: the caller then removes it (DiscardSafetyCopy) once the
  // imported configuration runs, or goes back to it (RevertToSafetyCopy).
  bool KeepSafetyCopy = false;
};

struct TRestoreResult {
  int64_t Refused = 0;     // rows of CheckedTable the check left out
  bool Cancelled = false;  // cancelled through Progress: nothing was changed
};

// Opens a database file read-only and checks that it can be used: SQLite opens it, its quick check
// passes, and every table of `tables` that it holds has the listed columns with compatible declared
// types; with `requireTables` a missing required table is an error too. Raises ESQLiteException with
// SQLite's result code (SQLITE_NOTADB, SQLITE_CORRUPT, ...; SQLITE_MISMATCH for a foreign schema).
void CheckDatabaseFile(const std::string& fileName, const std::vector<TImportTable>& tables, bool requireTables);

// Text of an SQLite result code; extended and unknown codes give "Unknown DB error (%d)".
std::string ResultCodeText(int code);
// The message of an ESQLiteException: the result-code text, then ": " and SQLite's own message,
// which is left out when it is empty or says the same as the code text.
std::string SQLiteErrorText(int code, const std::string& message);

// What a copy of the database (BackupTo) is doing, for its progress report.
enum class TCopyStage {
  csCopying,     // pages are copied (done and total count pages)
  csCompacting,  // the copy is compacted (no count known)
};
// Returns false to stop the copy.
using TCopyProgress = std::function<bool(TCopyStage stage, int64_t done, int64_t total)>;

// Temporary files of a copy are named kCopyTempPrefix + six characters + kCopyTempSuffix, in the
// folder of the file they become: short, so that a target name of any valid length works.
inline constexpr const char* kCopyTempPrefix = ".Echoplot-";
inline constexpr const char* kCopyTempSuffix = ".tmp";
// A copy holds its temporary files locked (LockOwnByte, exclusive) from their creation until they are
// renamed into place or removed. Removes the temporary files in `folder` that no copy holds (left by
// a copy that was killed), with the journal SQLite may have left beside one; nothing else is touched:
// only plain files of exactly that name pattern whose lock can be taken, and journals of such names
// whose temporary file is gone. Returns how many files were removed.
int RemoveAbandonedCopyTemps(const std::string& folder);

// The program's own locks on its files (the one-program guard on the database, a copy's temporary
// files) lie on one byte that SQLite never locks. SQLite's locks on a database file are the pending
// byte at 0x40000000, the reserved byte after it and the 510 shared bytes after that; a lock there,
// or one on the whole file (what an NFS client makes of flock), would make SQLite's own locking find
// the database locked by another owner. 1 TiB is far beyond that range and needs no file that large:
// a lock may lie beyond the end of the file. It is well within the 64-bit offsets that fcntl and the
// NFS lock protocols (NLM 4, NFS 4) carry.
inline constexpr int64_t kOwnLockOffset = int64_t{1} << 40;
// Takes an open-file-description lock (F_OFD_SETLK) on that byte: a write lock when `exclusive` (the
// descriptor must be open for writing), else a read lock. Such a lock belongs to the open file
// description, not to the process: closing another descriptor of the file, SQLite's included, keeps
// it, and a second description in the same process conflicts with it as another process would.
// Returns 0, or the errno: EAGAIN (or EACCES) when another description holds a conflicting lock.
int LockOwnByte(int fd, bool exclusive);
// Whether another open file description holds any lock on that byte (F_OFD_GETLK); -1 with errno
// when the file system cannot tell.
int OwnByteLockedElsewhere(int fd);
// Whether an errno of LockOwnByte means that the file system does not lock at all (rather than that
// another holds the lock).
bool LockUnsupported(int error);
// Raised by a copy (BackupTo) onto a file system that refuses file locks, without which SQLite
// cannot write a database there; ErrorCode() is the errno of the refused lock.
class EFileLocksUnsupported : public EOSError {
 public:
  using EOSError::EOSError;
};

class TSQLiteDB {
 public:
  // Opens the file (SQLite creates it when missing) and registers the collations and functions.
  // The most-derived constructor then calls InitializeDatabase: a base constructor cannot reach an
  // override in C++.
  explicit TSQLiteDB(const std::string& fileName);
  virtual ~TSQLiteDB();
  TSQLiteDB(const TSQLiteDB&) = delete;
  TSQLiteDB& operator=(const TSQLiteDB&) = delete;

  // Statements: one at a time; Prepare must be followed by FinalizeStatement.
  void Exec(const std::string& sql);
  void Prepare(const std::string& sql);
  // True when a row is ready; an error is raised by FinalizeStatement. A statement that writes raises
  // EDatabaseReplaced at once when the file was replaced (FileReplaced).
  bool Step();
  void ExecutePrepared();
  void Reset();
  void FinalizeStatement();
  // Finalizes a statement left open by a failure, ignoring its result (for clean-up paths).
  void DiscardStatement() noexcept;
  int64_t LastInsertRowID();

  void BeginTransaction();
  void Commit();
  void Rollback();

  void SetBusyTimeout(int milliseconds);

  // Parameters by name: the SQL writes ":ADDRESS", the caller binds "ADDRESS".
  void BindText(const std::string& name, const std::string& value);
  void BindInt(const std::string& name, int32_t value);
  void BindInt64(const std::string& name, int64_t value);
  void BindBool(const std::string& name, bool value);
  void BindDateTime(const std::string& name, TDateTime value);
  void BindNull(const std::string& name);

  // Columns of the current row by name (ignoring case).
  std::string GetText(const std::string& name);
  int32_t GetInt(const std::string& name);
  int64_t GetInt64(const std::string& name);
  bool GetBool(const std::string& name);
  bool IsNull(const std::string& name);
  TDateTime GetDateTime(const std::string& name);

  // Writes a copy of the open database into another file (created when missing, replaced when it
  // exists). A symbolic link is followed: the copy goes where it leads, and the link stays. The
  // database itself and the files that belong to it (its journal, WAL and shared-memory files, the
  // old lock file and the import's safety copy) are refused, by name and by identity, whatever path
  // or link leads to them. The copy is read through a connection of its own, a block of pages at a
  // time, and written to a temporary file with a short name in the target's folder that is renamed
  // into place only when it is complete, so a failure or a cancel leaves an existing file as it was.
  // `progress` (optional) is called after every block and during the compaction; when it returns
  // false the copy stops and BackupTo returns false. Failures name `fileName`. It copies what has
  // been committed, from the file the connection holds (also when its path leads elsewhere now), and
  // may run on another thread than the one that uses the database, without the lock: SQLite keeps the
  // copy consistent with the connection's own writes. A file that another program wrote into is no
  // data of the program's: then nothing is written and EDatabaseReplaced is raised.
  bool BackupTo(const std::string& fileName, bool vacuum, const TCopyProgress& progress = {});
  // Replaces the rows of the ImportTables with those of another file. The file is checked first
  // (CheckDatabaseFile), the live file itself is refused, a safety copy of the database is written
  // beside it (SafetyCopyName), and the rows are copied in one transaction of the open connection, so
  // that every failure leaves the database exactly as it was, open and usable. The safety copy is
  // removed once the transaction has committed or been rolled back; it stays only when the rollback
  // itself failed (the error then names it). The caller holds the lock. A replaced database file
  // (FileReplaced) refuses it before anything else.
  // Failures name the file they concern (the file to import, the safety copy or the database).
  TRestoreResult RestoreFrom(const std::string& fileName, const TRestoreOptions& options = {});
  std::string SafetyCopyName() const { return FileName + ".import-backup"; }
  // After a RestoreFrom that kept its safety copy: puts the rows of the safety copy back in one
  // transaction and removes it; on failure it stays (the error names it). The caller holds the lock.
  void RevertToSafetyCopy();
  // Removes the safety copy; false when it could not be removed.
  bool DiscardSafetyCopy();

  const std::string& GetFileName() const { return FileName; }
  bool GetInTransaction() const { return InTransaction; }

  // Whether the database file is no longer the one this connection holds, as the program left it:
  // its path leads to another file or to none (renamed over, removed, mounted over), or another
  // program wrote into it (a copy into it keeps the file). The program is its database's only writer
  // (the one-program lock), and the guard under SQLite (TFileGuard) records each of its writes into
  // the file: the size, the 100-byte header and the bytes of the last write. A file that holds all
  // three as recorded is the program's, whatever its times say (a change of mode, owner, links or
  // extended attributes, times put back or set anew) and whatever its length beyond the pages its
  // header counts; anything else is a change of the content. A path that leads elsewhere counts while
  // it does (a file renamed away and back is the program's again; a removed one never is:
  // FileReplacedForGood); a change of the content stays found: nothing of the program's may reach
  // that file, so every later write, import and export raises EDatabaseReplaced until the program is
  // restarted. The file is looked at when work on it begins, before a statement that ends the open
  // transaction, and when the work ends (two stats and two short reads). In between, the guard looks
  // before each of SQLite's writes into the file (pages spilled before the commit, the commit, a
  // rollback): a file found there that is not the program's gets none of them, and the transaction
  // fails with EDatabaseReplaced. A write that fails (a full
  // disk, an I/O error) leaves the file as the program's, for SQLite to put back from its journal.
  // Safe on any thread.
  bool FileReplaced();
  // Whether FileReplaced is so for good: another program wrote into the file, or the file the
  // connection holds has no name left (it was removed, or another file was renamed over it), so that
  // it can never be back in its place; also when the connection can only read (ReadOnly), which
  // saves nothing wherever the file is. Safe on any thread.
  bool FileReplacedForGood();
  // Whether SQLite could open the database only for reading (the file's mode or owner forbids
  // writing): nothing can be saved through this connection, whatever becomes of the file later.
  bool ReadOnly() const;

  bool EmptyStringAsNull = false;  // binding an empty text binds NULL
  bool ZeroDateAsNull = false;     // binding a date/time of zero binds NULL

 protected:
  virtual void CheckLocked() {}
  virtual void InitializeDatabase() = 0;
  // The tables RestoreFrom checks and copies, parents before children; none by default.
  virtual std::vector<TImportTable> ImportTables() const { return {}; }

  void CheckResult(int code);
  [[noreturn]] void RaiseError(int code, const std::string& message);
  // RaiseError for a failure of this connection, with its message; EDatabaseReplaced when the file
  // turns out to be replaced.
  [[noreturn]] void RaiseHandleError(int code);

 private:
  int ParameterIndex(const std::string& name);
  int ColumnIndex(const std::string& name);
  void CheckSourceFile(const std::string& fileName);
  // Refuses the database and its own files as the target of an export (`named` as the user gave it).
  void CheckExportTarget(const std::string& target, const std::string& named);
  // Writes the copy onto `target` itself (a link there is replaced); failures name `named`.
  bool WriteCopy(const std::string& target, const std::string& named, bool vacuum, const TCopyProgress& progress);
  void CopyRows(sqlite3* source, const std::string& sourceName, const std::vector<TImportTable>& tables,
                const TRestoreOptions& options, TRestoreResult& result, int64_t total);

  // Sets PathElsewhere and ContentChanged as they have come to be (TFileGuard decides the content;
  // with `whole`, by all of it until the program's first write). WatchMutex held.
  void LookAtFile(bool whole = false);
  // What FileReplacedForGood tells, as the last look found it. WatchMutex held.
  bool ReplacedForGood() const;
  // Work on the file: BeginFileWork before a statement that may reach the file (`writes`: one that
  // may write it or end a transaction), EndFileWork after it. The work lasts until no transaction and
  // no statement is open. The file is looked at when work begins (a replaced file refuses writes),
  // before a statement that ends the open transaction (`endsTransaction`: a replaced file rolls the
  // transaction back and refuses the statement), and when the work ends. The statements in between
  // are not looked at: what SQLite writes into the file meanwhile passes the guard (TFileGuard).
  void BeginFileWork(bool writes, bool endsTransaction = false);
  void EndFileWork() noexcept;
  // Rolls back the open transaction, which has found the file replaced, and ends the work.
  void AbandonTransaction() noexcept;
  // For a copy of the database (on any thread): once no work is under way, raises EDatabaseReplaced
  // when another program wrote into the file (a path that leads elsewhere now does not matter: the
  // copy reads the file the connection holds).
  void CheckCopySource();

  sqlite3_stmt* Statement = nullptr;
  std::vector<std::string> ColumnNames;
  sqlite3* Handle = nullptr;
  bool InTransaction = false;
  std::string FileName;
  TFileGuard* Guard = nullptr;  // of SQLite's writes into the database file; lives with Handle
  int WatchFd = -1;  // the database file, read-only: the one SQLite opened
  // SQLite's message of the failed statement whose journal EndFileWork played back (which replaced the
  // connection's message), for the error that follows; the lock holder's.
  std::optional<std::string> FailureMessage;
  std::mutex WatchMutex;
  std::condition_variable WatchIdle;  // work on the file has ended
  bool InFileWork = false;            // guarded by WatchMutex, as are the members below
  bool PathElsewhere = false;   // the path leads to another file or to none, at the last look
  bool ContentChanged = false;  // another program wrote into the file; stays set
  bool Unlinked = false;        // the file has no name left (removed, renamed over); stays set
};

// Registered on every connection the layer opens: collations "USER" and "USERNOCASE" and the functions
// "uupper" and "ulower", all by the process locale.
void RegisterCollations(sqlite3* connection);
void RegisterFunctions(sqlite3* connection);

class TSQLiteDBEx : public TSQLiteDB {
 public:
  explicit TSQLiteDBEx(const std::string& fileName) : TSQLiteDB(fileName) {}

  // Re-entrant for the owning thread. An Unlock without a matching Lock on this thread only lowers the
  // count, so that the next database call reports "Database locking is not balanced".
  void Lock();
  void Unlock() noexcept;
  int GetLockCount() const { return LockCount.load(); }

 protected:
  void CheckLocked() override;

 private:
  std::atomic<int> LockCount{0};  // one count for all threads
  std::recursive_mutex Mutex;
  std::atomic<std::thread::id> Owner{};  // written only by the thread holding Mutex
  int Depth = 0;                         // guarded by Mutex
};

// Holds the database lock for a scope.
class TDBLock {
 public:
  explicit TDBLock(TSQLiteDBEx& db) : Db(db) { Db.Lock(); }
  ~TDBLock() { Db.Unlock(); }
  TDBLock(const TDBLock&) = delete;
  TDBLock& operator=(const TDBLock&) = delete;

 private:
  TSQLiteDBEx& Db;
};

// Finalizes the current statement when a scope is left by an exception; the normal path calls
// FinalizeStatement itself so that a step error is raised.
class TStatementScope {
 public:
  explicit TStatementScope(TSQLiteDB& db) : Db(db) {}
  ~TStatementScope() { Db.DiscardStatement(); }
  TStatementScope(const TStatementScope&) = delete;
  TStatementScope& operator=(const TStatementScope&) = delete;

 private:
  TSQLiteDB& Db;
};

}  // namespace echoplot
