#include "General/General.SQLiteDB.h"

#include "General/General.SQLiteGuard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <map>
#include <unordered_set>
#include <strings.h>

namespace echoplot {
namespace {

// Closes a connection of our own on every path (the copy of BackupTo, the source of RestoreFrom).
struct TConnection {
  sqlite3* Handle = nullptr;
  TConnection() = default;
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;
  ~TConnection() {
    if (Handle) sqlite3_close_v2(Handle);
  }
  sqlite3* Release() {
    sqlite3* h = Handle;
    Handle = nullptr;
    return h;
  }
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// UTF-8 to wide text and back, so that case mapping and collation work on whole characters.
std::wstring Widen(const char* text, int length) {
  std::wstring out;
  out.reserve(static_cast<size_t>(length));
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  int i = 0;
  while (i < length) {
    const unsigned c = s[i];
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || i + extra >= length) {
      out.push_back(0xFFFD);  // malformed byte
      ++i;
      continue;
    }
    unsigned cp = extra == 0 ? c : c & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= length || (s[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += extra + 1;
  }
  return out;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    const auto cp = static_cast<unsigned>(wc);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int CollateUser(void*, int l1, const void* s1, int l2, const void* s2) {
  const std::wstring a = Widen(static_cast<const char*>(s1), l1);
  const std::wstring b = Widen(static_cast<const char*>(s2), l2);
  return Sign(std::wcscoll(a.c_str(), b.c_str()));
}

int CollateUserNoCase(void*, int l1, const void* s1, int l2, const void* s2) {
  std::wstring a = Widen(static_cast<const char*>(s1), l1);
  std::wstring b = Widen(static_cast<const char*>(s2), l2);
  for (auto& c : a) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  for (auto& c : b) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return Sign(std::wcscoll(a.c_str(), b.c_str()));
}

void MapCase(sqlite3_context* context, sqlite3_value* arg, bool upper) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arg));
  if (!text) {
    sqlite3_result_text(context, "", 0, SQLITE_STATIC);
    return;
  }
  std::wstring w = Widen(text, sqlite3_value_bytes(arg));
  for (auto& c : w)
    c = static_cast<wchar_t>(upper ? std::towupper(static_cast<wint_t>(c)) : std::towlower(static_cast<wint_t>(c)));
  const std::string out = Narrow(w);
  sqlite3_result_text(context, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

void FunctionUpper(sqlite3_context* context, int, sqlite3_value** args) { MapCase(context, args[0], true); }
void FunctionLower(sqlite3_context* context, int, sqlite3_value** args) { MapCase(context, args[0], false); }

bool SameTextNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The result-code text, then ": " and SQLite's own message, which is left out where it says only
// what the code text says ("Attempt to write a readonly database: attempt to write a readonly database").
std::string SQLiteErrorText(int code, const std::string& message) {
  const std::string codeText = ResultCodeText(code);
  return message.empty() || SameTextNoCase(message, codeText) ? codeText : codeText + ": " + message;
}

namespace {

[[noreturn]] void RaiseFor(sqlite3* connection, int code) {
  throw ESQLiteException(SQLiteErrorText(code, connection ? sqlite3_errmsg(connection) : sqlite3_errstr(code)),
                         code & 0xFF);
}

void Check(sqlite3* connection, int code) {
  if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) RaiseFor(connection, code);
}

// sqlite3_open hands out a connection even when it fails; it is closed before the error is raised.
void OpenConnection(const std::string& fileName, int flags, TConnection& out, const char* vfs = nullptr) {
  const int rc = sqlite3_open_v2(fileName.c_str(), &out.Handle, flags, vfs);
  if (rc != SQLITE_OK) {
    const std::string message = out.Handle ? sqlite3_errmsg(out.Handle) : sqlite3_errstr(rc);
    throw ESQLiteException(SQLiteErrorText(rc, message), rc & 0xFF);
  }
}

// An identifier of the program's own schema, quoted for SQL (names never come from input).
std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The affinity SQLite gives a declared column type.
enum class TAffinity { Integer, Text, Blob, Real, Numeric };
TAffinity AffinityOf(std::string type) {
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (type.find("INT") != std::string::npos) return TAffinity::Integer;
  if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
      type.find("TEXT") != std::string::npos)
    return TAffinity::Text;
  if (type.empty() || type.find("BLOB") != std::string::npos) return TAffinity::Blob;
  if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
      type.find("DOUB") != std::string::npos)
    return TAffinity::Real;
  return TAffinity::Numeric;
}

bool Compatible(TColumnKind kind, TAffinity affinity) {
  // NUMERIC keeps whole numbers as integers, so such a column serves an integer column.
  return kind == TColumnKind::Text ? affinity == TAffinity::Text
                                   : affinity == TAffinity::Integer || affinity == TAffinity::Numeric;
}

// Whether the file holds a real table of that name (names compare without regard to ASCII case).
bool HasTable(sqlite3* connection, const std::string& name) {
  sqlite3_stmt* find = nullptr;
  Check(connection, sqlite3_prepare_v2(connection,
                                       "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE",
                                       -1, &find, nullptr));
  sqlite3_bind_text(find, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(find);
  sqlite3_finalize(find);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) RaiseFor(connection, rc);
  return rc == SQLITE_ROW;
}

[[noreturn]] void RaiseForeign(const std::string& fileName, const std::string& what) {
  throw ESQLiteException("The file is not a database of this program (" + what + "): " + fileName, SQLITE_MISMATCH);
}

// Every listed column must exist with a declared type of the right affinity.
void CheckColumns(sqlite3* connection, const std::string& fileName, const TImportTable& table) {
  std::map<std::string, std::string> declared;  // upper-case name -> declared type
  sqlite3_stmt* info = nullptr;
  Check(connection, sqlite3_prepare_v2(connection, "SELECT name, type FROM pragma_table_info(?1)", -1, &info, nullptr));
  sqlite3_bind_text(info, 1, table.Name.c_str(), -1, SQLITE_TRANSIENT);
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(info)) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(info, 0));
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
    std::string key = name ? name : "";
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    declared[key] = type ? type : "";
  }
  sqlite3_finalize(info);
  if (rc != SQLITE_DONE) RaiseFor(connection, rc);
  for (const TImportColumn& column : table.Columns) {
    const auto it = declared.find(column.Name);
    if (it == declared.end()) RaiseForeign(fileName, "no column " + table.Name + "." + column.Name);
    if (!Compatible(column.Kind, AffinityOf(it->second)))
      RaiseForeign(fileName, "column " + table.Name + "." + column.Name + " has the type \"" + it->second + "\"");
  }
}

// Opens a file read-only for reading only: the file's schema may come from anyone, so nothing in it
// (triggers, views, default expressions) may call the program's functions or write.
void OpenSourceFile(const std::string& fileName, const std::vector<TImportTable>& tables, bool requireTables,
                    TConnection& source, int (*progress)(void*) = nullptr, void* progressContext = nullptr) {
  OpenConnection(fileName, SQLITE_OPEN_READONLY, source);
  if (progress) sqlite3_progress_handler(source.Handle, 100000, progress, progressContext);
  sqlite3_db_config(source.Handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(source.Handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);

  // quick_check answers one row "ok", or rows that describe the damage.
  sqlite3_stmt* check = nullptr;
  Check(source.Handle, sqlite3_prepare_v2(source.Handle, "PRAGMA quick_check", -1, &check, nullptr));
  const int rc = sqlite3_step(check);
  const auto* first = rc == SQLITE_ROW ? sqlite3_column_text(check, 0) : nullptr;
  const std::string verdict = first ? reinterpret_cast<const char*>(first) : "";
  const int finalized = sqlite3_finalize(check);
  if (rc != SQLITE_ROW) RaiseFor(source.Handle, finalized != SQLITE_OK ? finalized : rc);
  if (verdict != "ok") throw ESQLiteException(ResultCodeText(SQLITE_CORRUPT) + ": " + verdict, SQLITE_CORRUPT);

  for (const TImportTable& table : tables) {
    if (!HasTable(source.Handle, table.Name)) {
      if (requireTables && table.Required) RaiseForeign(fileName, "no table " + table.Name);
      continue;
    }
    CheckColumns(source.Handle, fileName, table);
  }
}

}  // namespace

std::string ResultCodeText(int code) {
  static const char* const kTexts[] = {
      "Successful result",
      "SQL error or missing database",
      "An internal logic error in SQLite",
      "Access permission denied",
      "Callback routine requested an abort",
      "The database file is locked",
      "A table in the database is locked",
      "A malloc() failed",
      "Attempt to write a readonly database",
      "Operation terminated by sqlite_interrupt()",
      "Disk I/O error occurred",
      "The database disk image is malformed",
      "(Internal Only) Table or record not found",
      "Insertion failed because database is full",
      "Unable to open the database file",
      "Database lock protocol error",
      "(Internal Only) Database table is empty",
      "The database schema changed",
      "Too much data for one row of a table",
      "Abort due to constraint violation",
      "Data type mismatch",
      "Library used incorrectly",
      "Used OS features not supported on host",
      "Authorization denied",
  };
  if (code >= 0 && code <= 23) return kTexts[code];
  if (code == 100) return "sqlite_step() has another row ready";
  if (code == 101) return "sqlite_step() has finished executing";
  char buf[48];
  std::snprintf(buf, sizeof buf, "Unknown DB error (%d)", code);
  return buf;
}

void RegisterCollations(sqlite3* connection) {
  Check(connection, sqlite3_create_collation(connection, "USER", SQLITE_UTF8, nullptr, CollateUser));
  Check(connection, sqlite3_create_collation(connection, "USERNOCASE", SQLITE_UTF8, nullptr, CollateUserNoCase));
}

void RegisterFunctions(sqlite3* connection) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;  // 2049
  Check(connection, sqlite3_create_function(connection, "uupper", 1, kFlags, nullptr, FunctionUpper, nullptr, nullptr));
  Check(connection, sqlite3_create_function(connection, "ulower", 1, kFlags, nullptr, FunctionLower, nullptr, nullptr));
}

void CheckDatabaseFile(const std::string& fileName, const std::vector<TImportTable>& tables, bool requireTables) {
  TConnection source;
  OpenSourceFile(fileName, tables, requireTables, source);
}

EDatabaseReplaced::EDatabaseReplaced(const std::string& fileName, bool forGood)
    : ESQLiteException("The database file was replaced or removed while the program was running: " + fileName,
                       SQLITE_READONLY, fileName),
      FForGood(forGood) {}

// ---- TSQLiteDB ------------------------------------------------------------------------------------

TSQLiteDB::TSQLiteDB(const std::string& fileName) : FileName(fileName) {
  TConnection connection;
  // Serialized: a copy (BackupTo) reads through this connection on a thread of its own.
  // Through the guard: nothing SQLite writes reaches a file that another program put in place.
  OpenConnection(fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, connection,
                 GuardVfsName());
  RegisterCollations(connection.Handle);
  RegisterFunctions(connection.Handle);
  // SQLite has opened the file (it opens the main database at once): a descriptor of the same file
  // tells whether anyone but this connection changes it, and whether the path still leads to it.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  struct stat held {}, named {};
  if (fd >= 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::stat(fileName.c_str(), &named) == 0 &&
      SameFile(held, named))
    WatchFd = fd;
  else if (fd >= 0)
    ::close(fd);
  // A journal that a crash left beside the file is played back by the first read, which would look
  // like another program's write: it is played back now, before the file is marked. (A file that is
  // no database fails here without a word; the first statement reports it.)
  sqlite3_exec(connection.Handle, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  // So is a log that a program writing in WAL mode left unmerged (it was killed): the file is merged
  // and set back to the rollback journal before it is marked. (The guard would see the merge's writes
  // as the program's own; merged now, the file is taken up with the mode the program writes in.)
  sqlite3_exec(connection.Handle, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
  Handle = connection.Release();
  Guard = FileGuardOf(Handle);
  if (Guard) Guard->Rebase();
}

TSQLiteDB::~TSQLiteDB() {
  DiscardStatement();
  if (Handle) {
    const int rc = sqlite3_close_v2(Handle);
    if (rc != SQLITE_OK)
      std::fprintf(stderr, "Closing the database %s failed: %s\n", FileName.c_str(), ResultCodeText(rc).c_str());
  }
  // Only after SQLite's own descriptor: closing any descriptor of a file drops the process's POSIX
  // locks on it, SQLite's included.
  if (WatchFd >= 0) ::close(WatchFd);
}

// ---- the file under the connection --------------------------------------------------------------

// The path counts as it leads at the moment of the look: a file renamed away and back is the same.
// The content counts as the guard of SQLite's writes recorded it (TFileGuard): the program is the
// file's only writer and the guard sees each of its writes, so a file that holds the size, the header
// and the last written bytes that SQLite left is the program's, whatever its times say or however its
// size relates to the pages its header counts. Only a change of the content stays found.
void TSQLiteDB::LookAtFile(bool whole) {
  struct stat held {}, named {};
  if (WatchFd >= 0 && ::fstat(WatchFd, &held) == 0) {
    // A file without links (removed, or another renamed over it) can never be put back in its place:
    // nothing written into it would ever be found.
    if (held.st_nlink == 0) Unlinked = true;
    if (::stat(FileName.c_str(), &named) == 0)
      PathElsewhere = !SameFile(held, named);
    else if (errno == ENOENT || errno == ENOTDIR)
      PathElsewhere = true;  // removed; other errors tell nothing
  }
  if (ContentChanged || Guard == nullptr) return;
  {
    // A copy may read through the connection on another thread meanwhile (BackupTo).
    sqlite3_mutex* mutex = sqlite3_db_mutex(Handle);
    sqlite3_mutex_enter(mutex);
    Guard->Verify(whole);
    sqlite3_mutex_leave(mutex);
  }
  ContentChanged = Guard->Fenced();
}

void TSQLiteDB::BeginFileWork(bool writes, bool endsTransaction) {
  FailureMessage.reset();  // told with the statement that failed, or never
  std::unique_lock<std::mutex> lock(WatchMutex);
  if (InFileWork) {
    // Inside the program's transaction the guard looks before every page SQLite writes into the file;
    // a look per statement would cost more than the statements. Before the commit the file is looked
    // at once more, so that a file put in place while the pages were all in SQLite's cache is found
    // with the transaction still whole: its rollback then writes nothing.
    if (!writes || sqlite3_get_autocommit(Handle) || !endsTransaction) return;
    LookAtFile();
    if (!PathElsewhere && !ContentChanged) return;
    const bool forGood = ReplacedForGood();
    lock.unlock();
    AbandonTransaction();
    throw EDatabaseReplaced(FileName, forGood);
  }
  LookAtFile();
  if (writes && (PathElsewhere || ContentChanged)) throw EDatabaseReplaced(FileName, ReplacedForGood());
  InFileWork = true;
}

void TSQLiteDB::EndFileWork() noexcept {
  if (!sqlite3_get_autocommit(Handle)) return;  // a transaction is open
  for (sqlite3_stmt* s = sqlite3_next_stmt(Handle, nullptr); s != nullptr; s = sqlite3_next_stmt(Handle, s))
    if (sqlite3_stmt_busy(s)) return;  // a statement reads on
  // A failed write may have left SQLite's journal, hot, beside the file until the next statement: any
  // other program that opened the file meanwhile would play it back. The program plays it back itself,
  // now (a read does), so that the failure ends with the file as it was before the transaction.
  if (Guard && Guard->TakeJournalLeft()) {
    FailureMessage = sqlite3_errmsg(Handle);
    sqlite3_exec(Handle, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  }
  std::lock_guard<std::mutex> lock(WatchMutex);
  if (!InFileWork) return;
  InFileWork = false;
  // A file put in place during the work is found here at the latest. A file copied in after SQLite's
  // last write holds other bytes where that write went, even when its header shows the counters the
  // commit wrote.
  LookAtFile();
  WatchIdle.notify_all();
}

void TSQLiteDB::AbandonTransaction() noexcept {
  // Before any of its pages reached the file, SQLite's rollback only drops them from its cache; after
  // a spill it puts the file's pages back, into whatever file is there now.
  sqlite3_exec(Handle, "ROLLBACK", nullptr, nullptr, nullptr);
  InTransaction = false;
  EndFileWork();
}

bool TSQLiteDB::FileReplaced() {
  std::lock_guard<std::mutex> lock(WatchMutex);
  if (!InFileWork) LookAtFile();  // during work the file is the program's to change
  return PathElsewhere || ContentChanged || (Guard && Guard->Fenced());
}

bool TSQLiteDB::FileReplacedForGood() {
  std::lock_guard<std::mutex> lock(WatchMutex);
  if (!InFileWork) LookAtFile();
  return ReplacedForGood();
}

bool TSQLiteDB::ReplacedForGood() const {
  // A connection that can only read never saves anything, wherever the path leads.
  return ContentChanged || Unlinked || (Guard && Guard->Fenced()) || ReadOnly();
}

bool TSQLiteDB::ReadOnly() const { return Handle != nullptr && sqlite3_db_readonly(Handle, "main") == 1; }

void TSQLiteDB::CheckCopySource() {
  std::unique_lock<std::mutex> lock(WatchMutex);
  // What the file should look like is known once the program's own work on it has ended; that work
  // is short (a transaction of the program's), so it is waited for as SQLite waits for a lock.
  if (!WatchIdle.wait_for(lock, std::chrono::seconds(10), [this] { return !InFileWork; }))
    throw ESQLiteException(ResultCodeText(SQLITE_BUSY), SQLITE_BUSY, FileName);
  // A copy reads every page: before the program's first write, the whole content is compared too.
  LookAtFile(true);
  if (ContentChanged) throw EDatabaseReplaced(FileName);
}

void TSQLiteDB::CheckResult(int code) {
  if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) RaiseHandleError(code);
}

void TSQLiteDB::RaiseHandleError(int code) {
  const std::string message = FailureMessage ? *FailureMessage : sqlite3_errmsg(Handle);
  FailureMessage.reset();
  bool replaced = false, forGood = false;
  {
    // A statement that meets a file put in place fails as SQLite finds it (no such table, a malformed
    // page, a refused write): the file is looked at, so that the error says what happened. Once pages
    // of the open transaction are in the file, only the guard knows what SQLite last wrote there: a
    // file copied in after that write is found by it, not taken for the transaction's own.
    std::lock_guard<std::mutex> lock(WatchMutex);
    if (InFileWork) LookAtFile();
    replaced = PathElsewhere || ContentChanged || Unlinked || (Guard && Guard->Fenced());
    forGood = ReplacedForGood();
  }
  if (replaced) throw EDatabaseReplaced(FileName, forGood);
  RaiseError(code, message);
}

void TSQLiteDB::RaiseError(int code, const std::string& message) {
  // What fails once the guard has fenced the file fails because of the file put in place.
  if (Guard && Guard->Fenced()) throw EDatabaseReplaced(FileName);
  throw ESQLiteException(SQLiteErrorText(code, message), code & 0xFF);
}

namespace {

// Whether a statement begins with the keyword.
bool StartsWith(sqlite3_stmt* statement, const char* keyword) {
  const char* sql = sqlite3_sql(statement);
  while (sql && std::isspace(static_cast<unsigned char>(*sql))) ++sql;
  return sql && strncasecmp(sql, keyword, std::strlen(keyword)) == 0;
}

// Whether a statement is a ROLLBACK (of the transaction or to a savepoint).
bool IsRollback(sqlite3_stmt* statement) { return StartsWith(statement, "ROLLBACK"); }

// Whether a statement may commit the open transaction.
bool EndsTransaction(sqlite3_stmt* statement) {
  return StartsWith(statement, "COMMIT") || StartsWith(statement, "END") || StartsWith(statement, "RELEASE");
}

}  // namespace

// Statement by statement, as sqlite3_exec runs them, so that the file is looked at before each one
// inside a transaction and after each transaction that one ends.
void TSQLiteDB::Exec(const std::string& sql) {
  CheckLocked();
  const char* rest = sql.c_str();
  do {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(Handle, rest, -1, &statement, &rest);
    if (rc != SQLITE_OK) RaiseHandleError(rc);
    if (statement == nullptr) continue;  // blanks or a comment
    // A rollback never puts anything of the program's into the file: it is never refused.
    try {
      BeginFileWork(!IsRollback(statement), EndsTransaction(statement));
    } catch (...) {
      sqlite3_finalize(statement);
      throw;
    }
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    rc = sqlite3_finalize(statement);
    EndFileWork();
    if (rc != SQLITE_OK) RaiseHandleError(rc);
  } while (rest != nullptr && *rest != '\0');
}

void TSQLiteDB::Prepare(const std::string& sql) {
  CheckLocked();
  FailureMessage.reset();
  // One statement at a time: a second Prepare would lose the first one.
  if (Statement) RaiseError(SQLITE_MISUSE, "a statement is already prepared");
  CheckResult(sqlite3_prepare_v2(Handle, sql.c_str(), static_cast<int>(sql.size()) + 1, &Statement, nullptr));
  ColumnNames.clear();
  const int count = sqlite3_column_count(Statement);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(Statement, i);
    ColumnNames.emplace_back(name ? name : "");
  }
}

bool TSQLiteDB::Step() {
  CheckLocked();
  BeginFileWork(!sqlite3_stmt_readonly(Statement));
  const int rc = sqlite3_step(Statement);
  EndFileWork();
  return rc == SQLITE_ROW;
}

void TSQLiteDB::ExecutePrepared() {
  CheckLocked();
  BeginFileWork(!sqlite3_stmt_readonly(Statement));
  int rc = sqlite3_step(Statement);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = sqlite3_reset(Statement);
  EndFileWork();
  CheckResult(rc);
}

void TSQLiteDB::Reset() {
  CheckLocked();
  const int rc = sqlite3_reset(Statement);
  EndFileWork();
  CheckResult(rc);
}

void TSQLiteDB::FinalizeStatement() {
  CheckLocked();
  const int rc = sqlite3_finalize(Statement);
  Statement = nullptr;
  ColumnNames.clear();
  EndFileWork();
  CheckResult(rc);
}

void TSQLiteDB::DiscardStatement() noexcept {
  if (!Statement) return;
  sqlite3_finalize(Statement);
  Statement = nullptr;
  ColumnNames.clear();
  EndFileWork();
}

int64_t TSQLiteDB::LastInsertRowID() { return sqlite3_last_insert_rowid(Handle); }

void TSQLiteDB::BeginTransaction() {
  CheckLocked();
  Exec("BEGIN");
  InTransaction = true;
}

void TSQLiteDB::Commit() {
  CheckLocked();
  Exec("COMMIT");
  InTransaction = false;
}

void TSQLiteDB::Rollback() {
  CheckLocked();
  Exec("ROLLBACK");
  InTransaction = false;
}

void TSQLiteDB::SetBusyTimeout(int milliseconds) { CheckResult(sqlite3_busy_timeout(Handle, milliseconds)); }

int TSQLiteDB::ParameterIndex(const std::string& name) {
  return sqlite3_bind_parameter_index(Statement, (":" + name).c_str());
}

// An unknown name gives index 0, which SQLite answers with its range error (code 25).
void TSQLiteDB::BindText(const std::string& name, const std::string& value) {
  const int index = ParameterIndex(name);
  CheckLocked();
  if (value.empty() && EmptyStringAsNull)
    CheckResult(sqlite3_bind_null(Statement, index));
  else
    CheckResult(sqlite3_bind_text(Statement, index, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

void TSQLiteDB::BindInt(const std::string& name, int32_t value) {
  const int index = ParameterIndex(name);
  CheckLocked();
  CheckResult(sqlite3_bind_int(Statement, index, value));
}

void TSQLiteDB::BindInt64(const std::string& name, int64_t value) {
  const int index = ParameterIndex(name);
  CheckLocked();
  CheckResult(sqlite3_bind_int64(Statement, index, value));
}

void TSQLiteDB::BindBool(const std::string& name, bool value) { BindInt(name, value ? 1 : 0); }

void TSQLiteDB::BindDateTime(const std::string& name, TDateTime value) {
  if (ZeroDateAsNull && std::fabs(value) <= 1e-12) {
    BindNull(name);
    return;
  }
  BindText(name, DateTimeToDbText(value));
}

void TSQLiteDB::BindNull(const std::string& name) {
  const int index = ParameterIndex(name);
  CheckLocked();
  CheckResult(sqlite3_bind_null(Statement, index));
}

int TSQLiteDB::ColumnIndex(const std::string& name) {
  for (size_t i = 0; i < ColumnNames.size(); ++i)
    if (strcasecmp(ColumnNames[i].c_str(), name.c_str()) == 0) return static_cast<int>(i);
  // A name the statement does not return is a caller error; raise it rather than read column -1.
  RaiseError(SQLITE_RANGE, "no such column: " + name);
}

std::string TSQLiteDB::GetText(const std::string& name) {
  CheckLocked();
  const int index = ColumnIndex(name);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(Statement, index));
  if (!text) return {};
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(Statement, index)));
}

int32_t TSQLiteDB::GetInt(const std::string& name) {
  CheckLocked();
  return sqlite3_column_int(Statement, ColumnIndex(name));
}

int64_t TSQLiteDB::GetInt64(const std::string& name) {
  CheckLocked();
  return sqlite3_column_int64(Statement, ColumnIndex(name));
}

bool TSQLiteDB::GetBool(const std::string& name) { return GetInt(name) != 0; }

bool TSQLiteDB::IsNull(const std::string& name) {
  CheckLocked();
  return sqlite3_column_type(Statement, ColumnIndex(name)) == SQLITE_NULL;
}

TDateTime TSQLiteDB::GetDateTime(const std::string& name) {
  if (IsNull(name)) return 0;
  return DbTextToDateTime(GetText(name));
}

// ---- copies -------------------------------------------------------------------------------------

namespace {

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : fileName.substr(0, slash);
}

// Flushes a file or folder to the disk; false with errno set when that failed.
bool SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

}  // namespace

namespace {

// The last part of a path.
std::string BaseOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// The path with its folder resolved (links, "..", "."), the last part as it is: two names of one
// directory entry compare equal. The path itself when its folder cannot be resolved.
std::string EntryName(const std::string& fileName) {
  char* folder = ::realpath(FolderOf(fileName).c_str(), nullptr);
  if (folder == nullptr) return fileName;
  std::string name = folder;
  std::free(folder);
  return (name == "/" ? name : name + "/") + BaseOf(fileName);
}

// Where a chain of symbolic links ends; the path itself when it is none. The end need not exist.
std::string FollowLinks(const std::string& fileName) {
  std::string path = fileName;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
    if (length < 0) throw EOSError(errno, fileName);
    link.resize(static_cast<size_t>(length));
    path = !link.empty() && link.front() == '/' ? link : FolderOf(path) + "/" + link;
  }
  throw EOSError(ELOOP, fileName);
}

}  // namespace

void TSQLiteDB::CheckExportTarget(const std::string& target, const std::string& named) {
  // The database under the name it was opened with and under its real path: SQLite names its journal
  // after the real path of a linked database.
  std::vector<std::string> bases{FileName};
  if (char* real = ::realpath(FileName.c_str(), nullptr)) {
    bases.emplace_back(real);
    std::free(real);
  }
  struct stat wanted {};
  const bool exists = ::stat(target.c_str(), &wanted) == 0;
  const std::string entry = EntryName(target);
  for (const std::string& base : bases) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm", ".lock", ".import-backup"}) {
      const std::string own = base + suffix;
      struct stat info {};
      const bool same = EntryName(own) == entry ||
                        (exists && ::stat(own.c_str(), &info) == 0 && SameFile(info, wanted));
      if (!same) continue;
      if (*suffix == '\0') throw ESQLiteException("Cannot export the database onto itself: " + named, 0, named);
      throw ESQLiteException("Cannot export onto a file that belongs to the database in use: " + named, 0, named);
    }
  }
}

bool TSQLiteDB::BackupTo(const std::string& fileName, bool vacuum, const TCopyProgress& progress) {
  const std::string target = FollowLinks(fileName);
  CheckExportTarget(target, fileName);
  // What killed exports left in the folder goes; it may be up to twice the database's size.
  RemoveAbandonedCopyTemps(FolderOf(target));
  return WriteCopy(target, fileName, vacuum, progress);
}

int LockOwnByte(int fd, bool exclusive) {
  struct flock lock {};
  lock.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(kOwnLockOffset);
  lock.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

int OwnByteLockedElsewhere(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;  // conflicts with any lock of another description
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(kOwnLockOffset);
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return -1;
  return lock.l_type == F_UNLCK ? 0 : 1;
}

bool LockUnsupported(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EINVAL;
}

namespace {

bool IsCopyTempName(const std::string& name) {
  const size_t prefix = std::strlen(kCopyTempPrefix), suffix = std::strlen(kCopyTempSuffix);
  return name.size() == prefix + 6 + suffix && name.compare(0, prefix, kCopyTempPrefix) == 0 &&
         name.compare(name.size() - suffix, suffix, kCopyTempSuffix) == 0;
}

// A temporary file of a copy, held locked until it is renamed into place or removed: a copy that
// runs in this or another process never loses its files to RemoveAbandonedCopyTemps.
struct TTempFile {
  std::string Name;  // empty once renamed or removed
  int Fd = -1;
  int LockError = 0;  // the errno of a lock that the file system refused (LockUnsupported), else 0
  TTempFile() = default;
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  ~TTempFile() {
    if (!Name.empty()) {
      ::unlink(Name.c_str());
      ::unlink((Name + "-journal").c_str());  // a failed write may leave SQLite's journal of it
    }
    if (Fd >= 0) ::close(Fd);  // the lock goes only after the files
  }
  // After the file was renamed into place: nothing to remove; the lock goes with the descriptor.
  void Renamed() {
    Name.clear();
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
};

// Creates an empty temporary file with a short name in `folder` (kCopyTempPrefix...kCopyTempSuffix)
// and the given mode, locked; raises EOSError naming `named`.
void MakeTempFile(const std::string& folder, mode_t mode, const std::string& named, TTempFile& temp) {
  for (int attempt = 0;; ++attempt) {
    std::string name = folder + "/" + kCopyTempPrefix + "XXXXXX" + kCopyTempSuffix;
    const int fd = ::mkostemps(name.data(), static_cast<int>(std::strlen(kCopyTempSuffix)), O_CLOEXEC);
    if (fd < 0) throw EOSError(errno, named);
    // Between the creation and the lock, another export's clean-up may take the file for abandoned and
    // remove it: then the lock is refused, or the name no longer leads to this file, and a new one is
    // made. A file system without locks gets the file unlocked (no clean-up can remove it there either).
    const int error = LockOwnByte(fd, true);
    struct stat held {}, named_ {};
    const bool kept = (error == 0 || LockUnsupported(error)) && ::fstat(fd, &held) == 0 &&
                      ::stat(name.c_str(), &named_) == 0 && SameFile(held, named_);
    if (!kept) {
      ::close(fd);
      if (attempt < 100) continue;
      throw EOSError(error != 0 ? error : EEXIST, named);
    }
    [[maybe_unused]] const int chmodResult = ::fchmod(fd, mode);
    temp.Name = std::move(name);
    temp.Fd = fd;
    temp.LockError = error;
    return;
  }
}

}  // namespace

int RemoveAbandonedCopyTemps(const std::string& folder) {
  const std::string journal = "-journal";
  std::vector<std::string> temps, journals;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (IsCopyTempName(name)) {
        temps.push_back(name);
      } else if (name.size() > journal.size() &&
                 name.compare(name.size() - journal.size(), journal.size(), journal) == 0 &&
                 IsCopyTempName(name.substr(0, name.size() - journal.size()))) {
        journals.push_back(name);
      }
    }
    ::closedir(dir);
  }
  int removed = 0;
  for (const std::string& name : temps) {
    const std::string path = folder + "/" + name;
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) continue;  // links, folders: not ours
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat held {}, now {};
    // Removed only while its lock is held here: a copy that runs holds it, and one that has just
    // created the file finds its lock refused and makes another.
    if (::fstat(fd, &held) == 0 && SameFile(held, entry) && LockOwnByte(fd, true) == 0 &&
        ::lstat(path.c_str(), &now) == 0 && SameFile(held, now) && ::unlink(path.c_str()) == 0) {
      ++removed;
      if (::unlink((path + journal).c_str()) == 0) ++removed;
    }
    ::close(fd);
  }
  for (const std::string& name : journals) {
    const std::string path = folder + "/" + name;
    const std::string owner = path.substr(0, path.size() - journal.size());
    struct stat info {};
    // SQLite writes a journal only while its file exists, so a journal without one is left over.
    if (::lstat(owner.c_str(), &info) == 0 || errno != ENOENT) continue;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

bool TSQLiteDB::WriteCopy(const std::string& target, const std::string& named, bool vacuum,
                          const TCopyProgress& progress) {
  struct stat existing {};
  const bool targetExists = ::stat(target.c_str(), &existing) == 0;
  // The copy gets the mode of the file it replaces, else what a new file of this user gets.
  mode_t mode = 0644;
  if (targetExists && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  const auto report = [&progress](TCopyStage stage, int64_t done, int64_t total) {
    return !progress || progress(stage, done, total);
  };
  // Temporary files beside the target, so that the final rename stays on one file system: the copy,
  // and with `vacuum` the compacted copy made from it. Whatever is left of them goes on every path.
  TTempFile copyFile, compactFile;
  const std::string& copyName = copyFile.Name;
  const std::string& compactName = compactFile.Name;
  try {
    MakeTempFile(FolderOf(target), mode, named, copyFile);
    TConnection copy;
    OpenConnection(copyName, SQLITE_OPEN_READWRITE, copy);
    RegisterCollations(copy.Handle);
    // A copy that fails is thrown away whole: it needs no journal, and the file is synced once at the end.
    Check(copy.Handle, sqlite3_exec(copy.Handle, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr,
                                    nullptr, nullptr));
    {
      // The database is read through the program's own connection, which holds the file the program
      // uses whatever its path leads to now, a block at a time: between blocks the program may write,
      // and SQLite then writes the changed pages into the copy as well. A file that another program
      // wrote into holds no data of the program's.
      CheckCopySource();
      sqlite3_backup* backup = sqlite3_backup_init(copy.Handle, "main", Handle, "main");
      if (!backup) RaiseFor(copy.Handle, sqlite3_errcode(copy.Handle));
      constexpr int kPagesPerStep = 256;
      int stepResult;
      bool cancelled = false;
      for (;;) {
        stepResult = sqlite3_backup_step(backup, kPagesPerStep);
        const bool busy = stepResult == SQLITE_BUSY || stepResult == SQLITE_LOCKED;
        if (stepResult != SQLITE_OK && stepResult != SQLITE_DONE && !busy) break;
        const int total = sqlite3_backup_pagecount(backup);
        if (!report(TCopyStage::csCopying, total - sqlite3_backup_remaining(backup), total)) {
          cancelled = true;
          break;
        }
        if (stepResult == SQLITE_DONE) break;
        if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the program writes meanwhile
      }
      const int finishResult = sqlite3_backup_finish(backup);
      if (cancelled) return false;
      if (stepResult != SQLITE_DONE) RaiseFor(copy.Handle, stepResult);
      Check(copy.Handle, finishResult);
    }
    std::string finished = copyName;
    if (vacuum) {
      // The compacted copy is written by VACUUM INTO, one long statement: SQLite's progress handler
      // asks whether to go on. (A VACUUM in place would end by copying every page back, which no
      // handler can stop.)
      if (!report(TCopyStage::csCompacting, 0, 0)) return false;
      MakeTempFile(FolderOf(target), mode, named, compactFile);
      struct TCompaction {
        const TCopyProgress* Progress;
        bool Cancelled = false;
      } compaction{&progress};
      if (progress)
        sqlite3_progress_handler(
            copy.Handle, 100000,
            [](void* context) -> int {
              auto* c = static_cast<TCompaction*>(context);
              if (!(*c->Progress)(TCopyStage::csCompacting, 0, 0)) c->Cancelled = true;
              return c->Cancelled ? 1 : 0;
            },
            &compaction);
      sqlite3_stmt* into = nullptr;
      int rc = sqlite3_prepare_v2(copy.Handle, "VACUUM INTO ?1", -1, &into, nullptr);
      if (rc == SQLITE_OK) {
        sqlite3_bind_text(into, 1, compactName.c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(into);
        rc = sqlite3_finalize(into) == SQLITE_OK && rc == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(copy.Handle);
      }
      sqlite3_progress_handler(copy.Handle, 0, nullptr, nullptr);
      // A cancel that came while the last pages were written still drops the copy.
      if (compaction.Cancelled || !report(TCopyStage::csCompacting, 0, 0)) return false;
      if (rc != SQLITE_OK) RaiseError(rc, sqlite3_errmsg(copy.Handle));
      finished = compactName;
    }
    Check(nullptr, sqlite3_close(copy.Release()));
    CheckCopySource();  // nobody else wrote into the file while it was copied
    if (!SyncPath(finished, O_RDONLY)) throw EOSError(errno, named);
    if (::rename(finished.c_str(), target.c_str()) != 0) throw EOSError(errno, named);
    (vacuum ? compactFile : copyFile).Renamed();  // nothing to remove under that name
  } catch (ESQLiteException& e) {
    // SQLite reports a lock that the file system refuses as one that another program holds
    // (SQLITE_BUSY): where the copy's own lock was refused as unsupported, that is the reason.
    const bool busy = e.Code() == SQLITE_BUSY || e.Code() == SQLITE_LOCKED;
    if (busy && copyFile.LockError != 0) throw EFileLocksUnsupported(copyFile.LockError, named);
    e.SetFileNameIfNone(named);
    throw;
  }
  SyncPath(FolderOf(target), O_RDONLY | O_DIRECTORY);  // the rename itself; the copy is complete either way
  return true;
}

// Refuses the live file (also through another path or a link) and anything that is not a sound
// database with the program's tables, before the open database is touched.
void TSQLiteDB::CheckSourceFile(const std::string& fileName) {
  struct stat source {}, live {};
  if (::stat(fileName.c_str(), &source) != 0) throw EOSError(errno, fileName);
  // Opening a pipe or a device could block or read endlessly; only a plain file is a database.
  if (S_ISDIR(source.st_mode)) throw EOSError(EISDIR, fileName);
  if (!S_ISREG(source.st_mode)) throw ENotARegularFile(fileName);
  if (::stat(FileName.c_str(), &live) == 0 && SameFile(source, live))
    throw ESQLiteException("Cannot import the database that is in use: " + fileName);
  // The safety copy is rewritten by the import itself.
  if (::stat(SafetyCopyName().c_str(), &live) == 0 && SameFile(source, live))
    throw ESQLiteException("Cannot import the safety copy that the import writes: " + fileName);
}

namespace {

// Raised inside the import when its progress callback asked to stop; never leaves RestoreFrom.
struct TRestoreCancelled {};

int64_t CountRows(sqlite3* source, const std::string& sourceName, const TImportTable& table) {
  std::string sql = "SELECT COUNT(*) FROM main." + Quoted(table.Name);
  if (!table.SourceFilter.empty()) sql += " WHERE " + table.SourceFilter;
  sqlite3_stmt* count = nullptr;
  int rc = sqlite3_prepare_v2(source, sql.c_str(), -1, &count, nullptr);
  int64_t rows = 0;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(count);
    if (rc == SQLITE_ROW) rows = sqlite3_column_int64(count, 0);
  }
  sqlite3_finalize(count);
  if (rc != SQLITE_ROW) {
    if (rc == SQLITE_INTERRUPT) throw TRestoreCancelled{};
    ESQLiteException e(ResultCodeText(rc) + ": " + sqlite3_errmsg(source), rc & 0xFF, sourceName);
    throw e;
  }
  return rows;
}

std::string ColumnText(sqlite3_stmt* row, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, i));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(row, i))) : std::string();
}

std::string SelectSql(const TImportTable& table) {
  std::string names;
  for (const TImportColumn& column : table.Columns) names += (names.empty() ? "" : ", ") + Quoted(column.Name);
  std::string select = "SELECT " + names + " FROM main." + Quoted(table.Name);
  if (!table.SourceFilter.empty()) select += " WHERE " + table.SourceFilter;
  return select;
}

}  // namespace

TRestoreResult TSQLiteDB::RestoreFrom(const std::string& fileName, const TRestoreOptions& options) {
  TRestoreResult result;
  const std::vector<TImportTable> tables = ImportTables();
  TConnection source;
  struct TStage {
    const TRestoreOptions* Options;
    TRestoreStage Stage = TRestoreStage::rsChecking;
  } stage{&options};
  auto progress = [&](int64_t done, int64_t total) {
    if (options.Progress && !options.Progress(stage.Stage, done, total)) throw TRestoreCancelled{};
  };
  try {
    if (FileReplaced()) throw EDatabaseReplaced(FileName, FileReplacedForGood());
    try {
      CheckSourceFile(fileName);
      progress(0, 0);
      // SQLite's own long work (the integrity check, the counts) looks at the cancel through its
      // progress handler.
      const auto handler = [](void* context) -> int {
        const auto* s = static_cast<TStage*>(context);
        return s->Options->Progress(s->Stage, 0, 0) ? 0 : 1;
      };
      OpenSourceFile(fileName, tables, true, source, options.Progress ? +handler : nullptr, &stage);
    } catch (ESQLiteException& e) {
      if (e.Code() == SQLITE_INTERRUPT) throw TRestoreCancelled{};
      e.SetFileNameIfNone(fileName);
      throw;
    }
    if (Statement) RaiseError(SQLITE_MISUSE, "a statement is still prepared");

    // Everything that will be needed is known before anything is replaced: the rows, and how many of
    // the checked table pass.
    stage.Stage = TRestoreStage::rsCounting;
    int64_t total = 0;
    int64_t accepted = 0;
    for (const TImportTable& table : tables) {
      if (!HasTable(source.Handle, table.Name)) continue;
      total += CountRows(source.Handle, fileName, table);
      if (table.Name != options.CheckedTable || !options.CheckRow) continue;
      sqlite3_stmt* read = nullptr;
      Check(source.Handle, sqlite3_prepare_v2(source.Handle, SelectSql(table).c_str(), -1, &read, nullptr));
      const int count = static_cast<int>(table.Columns.size());
      std::vector<std::string> columns(static_cast<size_t>(count));
      int rc;
      int64_t seen = 0;
      while ((rc = sqlite3_step(read)) == SQLITE_ROW) {
        for (int i = 0; i < count; ++i) columns[static_cast<size_t>(i)] = ColumnText(read, i);
        if (options.CheckRow(columns)) ++accepted;
        if (++seen % 1024 == 0) progress(0, 0);
      }
      sqlite3_finalize(read);
      if (rc == SQLITE_INTERRUPT) throw TRestoreCancelled{};
      if (rc != SQLITE_DONE) throw ESQLiteException(ResultCodeText(rc) + ": " + sqlite3_errmsg(source.Handle),
                                                    rc & 0xFF, fileName);
    }
    if (options.BeforeReplace) options.BeforeReplace(accepted);

    // Nothing is replaced before a copy of the database stands beside it. A leftover copy of an
    // earlier import is replaced by the rename that completes the new one.
    const std::string safetyCopy = SafetyCopyName();
    WriteCopy(safetyCopy, safetyCopy, false, {});
    stage.Stage = TRestoreStage::rsCopying;
    try {
      CopyRows(source.Handle, fileName, tables, options, result, total);
    } catch (TRestoreCancelled&) {
      if (sqlite3_get_autocommit(Handle)) std::remove(safetyCopy.c_str());
      throw;
    } catch (ESQLiteException& e) {
      // A transaction still open here is one whose rollback failed: the copy is the way back. (Not
      // where the file was replaced: nothing of the program's may go into it, its rollback included.)
      if (!sqlite3_get_autocommit(Handle) && dynamic_cast<EDatabaseReplaced*>(&e) == nullptr)
        throw ESQLiteException(std::string(e.what()) + " (a copy of the database before the import is kept in " +
                                   safetyCopy + ")",
                               e.Code(), e.FileName().empty() ? FileName : e.FileName());
      std::remove(safetyCopy.c_str());
      e.SetFileNameIfNone(FileName);
      throw;
    }
    if (!options.KeepSafetyCopy) std::remove(safetyCopy.c_str());
  } catch (TRestoreCancelled&) {
    result = {};
    result.Cancelled = true;
  }
  return result;
}

void TSQLiteDB::RevertToSafetyCopy() {
  const std::string safetyCopy = SafetyCopyName();
  TConnection source;
  TRestoreResult ignored;
  try {
    OpenConnection(safetyCopy, SQLITE_OPEN_READONLY, source);
    CopyRows(source.Handle, safetyCopy, ImportTables(), {}, ignored, 0);
  } catch (ESQLiteException& e) {
    throw ESQLiteException(std::string(e.what()) + " (the configuration from before the import is kept in " +
                               safetyCopy + ")",
                           e.Code(), safetyCopy);
  }
  sqlite3_close_v2(source.Release());  // before the file goes
  std::remove(safetyCopy.c_str());
}

bool TSQLiteDB::DiscardSafetyCopy() {
  return std::remove(SafetyCopyName().c_str()) == 0 || errno == ENOENT;
}

// One transaction on the open connection: the old rows go, the file's rows of the named columns come
// in through prepared statements; any failure or a cancel rolls everything back.
void TSQLiteDB::CopyRows(sqlite3* source, const std::string& sourceName, const std::vector<TImportTable>& tables,
                         const TRestoreOptions& options, TRestoreResult& result, int64_t total) {
  Exec("BEGIN IMMEDIATE");
  InTransaction = true;
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* write = nullptr;
  int64_t done = 0;
  std::unordered_set<int64_t> refusedKeys;  // first columns of the checked table's rows left out
  const auto readFailed = [&](int rc) {
    if (rc == SQLITE_INTERRUPT) throw TRestoreCancelled{};
    throw ESQLiteException(ResultCodeText(rc) + ": " + sqlite3_errmsg(source), rc & 0xFF, sourceName);
  };
  try {
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) Exec("DELETE FROM main." + Quoted(it->Name));
    for (const TImportTable& table : tables) {
      if (!HasTable(source, table.Name)) continue;  // an optional table the file lacks stays empty
      std::string names, marks;
      int parent = -1;  // index of ParentColumn
      for (const TImportColumn& column : table.Columns) {
        if (column.Name == table.ParentColumn) parent = static_cast<int>(&column - table.Columns.data());
        names += (names.empty() ? "" : ", ") + Quoted(column.Name);
        marks += marks.empty() ? "?" : ", ?";
      }
      if (const int rc = sqlite3_prepare_v2(source, SelectSql(table).c_str(), -1, &read, nullptr); rc != SQLITE_OK)
        readFailed(rc);
      const std::string insert = "INSERT INTO main." + Quoted(table.Name) + " (" + names + ") VALUES (" + marks + ")";
      CheckResult(sqlite3_prepare_v2(Handle, insert.c_str(), -1, &write, nullptr));
      const int count = static_cast<int>(table.Columns.size());
      const bool checked = table.Name == options.CheckedTable && options.CheckRow;
      std::vector<std::string> original(static_cast<size_t>(count)), columns(static_cast<size_t>(count));
      int rc = SQLITE_OK;
      while ((rc = sqlite3_step(read)) == SQLITE_ROW) {
        bool keep = true;
        if (checked) {
          for (int i = 0; i < count; ++i) original[static_cast<size_t>(i)] = ColumnText(read, i);
          columns = original;
          keep = options.CheckRow(columns);
          if (!keep) {
            ++result.Refused;
            refusedKeys.insert(sqlite3_column_int64(read, 0));
          }
        } else if (parent >= 0 && !refusedKeys.empty()) {
          keep = refusedKeys.count(sqlite3_column_int64(read, parent)) == 0;
        }
        if (keep) {
          for (int i = 0; i < count; ++i) {
            const auto k = static_cast<size_t>(i);
            if (checked && columns[k] != original[k]) {
              if (columns[k].empty())
                CheckResult(sqlite3_bind_null(write, i + 1));
              else
                CheckResult(sqlite3_bind_text(write, i + 1, columns[k].c_str(), static_cast<int>(columns[k].size()),
                                              SQLITE_TRANSIENT));
            } else {
              CheckResult(sqlite3_bind_value(write, i + 1, sqlite3_column_value(read, i)));
            }
          }
          CheckResult(sqlite3_step(write));
          CheckResult(sqlite3_reset(write));
        }
        if (++done % 4096 == 0) {
          if (options.Progress && !options.Progress(TRestoreStage::rsCopying, done, std::max(total, done)))
            throw TRestoreCancelled{};
        }
      }
      if (rc != SQLITE_DONE) readFailed(rc);
      sqlite3_finalize(read);
      read = nullptr;
      sqlite3_finalize(write);
      write = nullptr;
    }
    Commit();
  } catch (...) {
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    // A failed COMMIT may have ended the transaction already; then there is nothing to roll back.
    if (!sqlite3_get_autocommit(Handle)) sqlite3_exec(Handle, "ROLLBACK", nullptr, nullptr, nullptr);
    InTransaction = !sqlite3_get_autocommit(Handle);
    EndFileWork();
    throw;
  }
}

// ---- TSQLiteDBEx ----------------------------------------------------------------------------------

void TSQLiteDBEx::Lock() {
  Mutex.lock();
  Owner.store(std::this_thread::get_id());
  ++Depth;
  ++LockCount;
}

void TSQLiteDBEx::Unlock() noexcept {
  --LockCount;
  // Leave the mutex only when this thread holds it; an unbalanced Unlock is reported by CheckLocked.
  if (Owner.load() != std::this_thread::get_id()) return;
  if (--Depth == 0) Owner.store(std::thread::id{});
  Mutex.unlock();
}

void TSQLiteDBEx::CheckLocked() {
  const int count = LockCount.load();
  if (count == 0) throw ESQLiteException("Database access requires locking");
  if (count < 0) throw ESQLiteException("Database locking is not balanced");
}

}  // namespace echoplot
