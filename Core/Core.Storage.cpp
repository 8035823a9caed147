#include "Core/Core.Storage.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <stdio.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Common/Common.DataFolder.h"
#include "Common/Common.Errors.h"

namespace echoplot {

TEchoplotDB::TEchoplotDB() : TEchoplotDB(GetDataFolder() + "/" + kFileName) {}

TEchoplotDB::TEchoplotDB(const std::string& fileName) : TSQLiteDBEx(fileName) { InitializeDatabase(); }

void TEchoplotDB::InitializeDatabase() {
  TDBLock lock(*this);
  EmptyStringAsNull = true;
  SetBusyTimeout(10000);
  Exec("PRAGMA foreign_keys = ON");  // the hourly rows go with their host
  Exec("PRAGMA synchronous = NORMAL");
  Exec("PRAGMA journal_mode = DELETE");

  Exec("CREATE TABLE IF NOT EXISTS SETTING (NAME TEXT PRIMARY KEY, VALUE TEXT)");
  Exec("CREATE TABLE IF NOT EXISTS HOST (ID INTEGER PRIMARY KEY, ADDRESS TEXT NOT NULL, DISPLAY_NAME TEXT, "
       "ENABLED INTEGER DEFAULT 1, PAUSED INTEGER DEFAULT 0, SORT_ORDER INTEGER DEFAULT 0, "
       "CREATED_AT TEXT DEFAULT (datetime('now')), USE_CUSTOM_SETTINGS INTEGER DEFAULT 0, "
       "THRESHOLD_GOOD INTEGER, THRESHOLD_DEGRADED INTEGER, THRESHOLD_CRITICAL INTEGER)");
  Exec("CREATE INDEX IF NOT EXISTS IDX_HOST_ADDRESS ON HOST(ADDRESS)");
  Exec("CREATE TABLE IF NOT EXISTS PING_STATS_HOURLY (ID INTEGER PRIMARY KEY, HOST_ID INTEGER NOT NULL, "
       "HOUR_START TEXT NOT NULL, SAMPLE_COUNT INTEGER NOT NULL DEFAULT 0, "
       "SUCCESS_COUNT INTEGER NOT NULL DEFAULT 0, LATENCY_SUM INTEGER, LATENCY_MIN INTEGER, "
       "LATENCY_MAX INTEGER, FOREIGN KEY (HOST_ID) REFERENCES HOST(ID) ON DELETE CASCADE, "
       "UNIQUE(HOST_ID, HOUR_START))");
  Exec("CREATE INDEX IF NOT EXISTS IDX_PING_STATS_HOURLY_HOST_TIME ON PING_STATS_HOURLY(HOST_ID, HOUR_START)");
}

std::vector<TImportTable> EchoplotTables() {
  using K = TColumnKind;
  return {
      {"SETTING", {{"NAME", K::Text}, {"VALUE", K::Text}}, true, {}, {}},
      {"HOST",
       {{"ID", K::Integer}, {"ADDRESS", K::Text}, {"DISPLAY_NAME", K::Text}, {"ENABLED", K::Integer},
        {"PAUSED", K::Integer}, {"SORT_ORDER", K::Integer}, {"CREATED_AT", K::Text},
        {"USE_CUSTOM_SETTINGS", K::Integer}, {"THRESHOLD_GOOD", K::Integer}, {"THRESHOLD_DEGRADED", K::Integer},
        {"THRESHOLD_CRITICAL", K::Integer}},
       true,
       {},
       {}},
      // Rows of hosts the file does not hold have nothing to belong to (a file written with foreign
      // keys off); they are left out rather than failing the whole import.
      {"PING_STATS_HOURLY",
       {{"HOST_ID", K::Integer}, {"HOUR_START", K::Text}, {"SAMPLE_COUNT", K::Integer}, {"SUCCESS_COUNT", K::Integer},
        {"LATENCY_SUM", K::Integer}, {"LATENCY_MIN", K::Integer}, {"LATENCY_MAX", K::Integer}},
       false,
       "HOST_ID IN (SELECT ID FROM HOST)",
       // nor those of hosts the import's host check left out
       "HOST_ID"},
  };
}

namespace {

bool IsNonEmptyFile(const std::string& name) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// The check's scratch folders beside the database: "Echoplot.db.check-" and mkdtemp's six letters.
constexpr const char* kScratchInfix = ".check-";
constexpr size_t kScratchSuffixLength = 6;  // mkdtemp's XXXXXX
// What a scratch folder may hold: the copy and the SQLite files beside it.
constexpr const char* kScratchEntries[] = {"", "-journal", "-wal", "-shm"};

// A folder of its own beside the database, removed with its contents on every path.
struct TScratchFolder {
  std::string Path;
  explicit TScratchFolder(const std::string& fileName) {
    std::string pattern = fileName + kScratchInfix + std::string(kScratchSuffixLength, 'X');
    if (::mkdtemp(pattern.data()) != nullptr) Path = pattern;
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  ~TScratchFolder() {
    if (Path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
};

// Whether `name` in the database's folder is a scratch folder's name: the file's name, ".check-" and
// six letters or digits.
bool IsScratchName(const std::string& name, const std::string& baseName) {
  const std::string prefix = baseName + kScratchInfix;
  if (name.size() != prefix.size() + kScratchSuffixLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes the scratch folders that an earlier start left beside the database when it was killed
// while it checked the file: folders of this user, named as the check names them, that hold only what
// the check puts there. Anything else in one keeps it. Only with the database's lock held: no other
// start can be checking the file then.
void RemoveScratchLeftovers(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
  const std::string baseName = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  std::error_code error;
  std::vector<std::string> leftovers;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (IsScratchName(name, baseName)) leftovers.push_back(folder + "/" + name);
  }
  for (const std::string& leftover : leftovers) {
    struct stat info {};
    if (::lstat(leftover.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    std::vector<std::string> entries;
    bool ours = true;
    for (std::filesystem::directory_iterator it(leftover, error), end; ours && !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      struct stat entry {};
      ours = ::lstat(it->path().c_str(), &entry) == 0 && S_ISREG(entry.st_mode) &&
             std::any_of(std::begin(kScratchEntries), std::end(kScratchEntries),
                         [&name](const char* suffix) { return name == std::string(TEchoplotDB::kFileName) + suffix; });
      entries.push_back(it->path().string());
    }
    if (!ours || error) {
      error.clear();
      continue;
    }
    for (const std::string& entry : entries) ::unlink(entry.c_str());
    ::rmdir(leftover.c_str());  // fails, and keeps the folder, when something came in meanwhile
  }
}

// Opens the file for writing once, which makes SQLite play its journal or WAL back into it.
void ReplayJournal(const std::string& fileName) {
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(fileName.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
    sqlite3_exec(handle, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  sqlite3_close_v2(handle);
}

}  // namespace

std::optional<ESQLiteException> FindDatabaseFault(const std::string& fileName) {
  RemoveScratchLeftovers(fileName);
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // With a journal or WAL file beside it, what the program will see is the file after SQLite has
  // played that back: a read-only look cannot play it, and opening the file itself for writing would
  // change (and delete) the evidence before the user has chosen. So a copy of the three is checked.
  std::string checked = fileName;
  std::optional<TScratchFolder> scratch;
  if (IsNonEmptyFile(fileName + "-journal") || IsNonEmptyFile(fileName + "-wal")) {
    scratch.emplace(fileName);
    if (scratch->Path.empty()) return {};  // no room for the copy: opening the file reports what is wrong
    const std::string copy = scratch->Path + "/" + TEchoplotDB::kFileName;
    try {
      namespace fs = std::filesystem;
      fs::copy_file(fileName, copy);
      for (const char* suffix : {"-journal", "-wal"})
        if (IsNonEmptyFile(fileName + suffix)) fs::copy_file(fileName + suffix, copy + suffix);
    } catch (const std::filesystem::filesystem_error&) {
      return {};
    }
    ReplayJournal(copy);
    checked = copy;
  }
  try {
    // Missing tables are created at start; only the ones there must be the program's own.
    CheckDatabaseFile(checked, EchoplotTables(), false);
  } catch (const ESQLiteException& e) {
    const int code = e.Code();
    if (code != SQLITE_NOTADB && code != SQLITE_CORRUPT && code != SQLITE_MISMATCH) return {};
    std::string reason = e.what();
    if (checked != fileName)  // the reason names the file, not its copy
      for (size_t at; (at = reason.find(checked)) != std::string::npos;) reason.replace(at, checked.size(), fileName);
    return ESQLiteException(reason, code, fileName);
  }
  return {};
}

std::string CheckDatabaseAtStart(const std::string& fileName) {
  const std::optional<ESQLiteException> fault = FindDatabaseFault(fileName);
  return fault ? fault->what() : std::string();
}

std::string DatedFileName(const std::string& fileName, const std::string& date) {
  const size_t slash = fileName.rfind('/');
  const size_t dot = fileName.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasExtension ? fileName.substr(0, dot) : fileName;
  const std::string extension = hasExtension ? fileName.substr(dot) : "";
  for (int n = 1;; ++n) {
    const std::string name = stem + "-" + date + (n > 1 ? "-" + std::to_string(n) : "") + extension;
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 && errno == ENOENT) return name;
  }
}

namespace {

// rename(2) that never replaces an existing file; file systems without RENAME_NOREPLACE get a check
// before a plain rename.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace

std::string KeepDamagedDatabase(const std::string& fileName, const std::string& date) {
  for (;;) {
    const std::string target = DatedFileName(fileName, date);
    // Never over an existing file: another one may have taken the name since it was chosen.
    if (RenameNoReplace(fileName, target) != 0) {
      if (errno == EEXIST) continue;
      throw EOSError(errno, fileName);
    }
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      const std::string companion = fileName + suffix;
      struct stat info {};
      if (::lstat(companion.c_str(), &info) != 0) continue;
      if (RenameNoReplace(companion, target + suffix) != 0)
        throw EOSError(errno, companion);
    }
    return target;
  }
}

namespace {

// Whether the database holds the same rows as the copy in every table of the program's. Any failure
// to compare counts as a difference.
bool SameRows(const std::string& fileName, const std::string& copy) {
  sqlite3* handle = nullptr;
  bool same = false;
  if (sqlite3_open_v2(copy.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* attach = nullptr;
    bool attached = false;
    if (sqlite3_prepare_v2(handle, "ATTACH DATABASE ?1 AS live", -1, &attach, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(attach, 1, fileName.c_str(), -1, SQLITE_TRANSIENT);
      attached = sqlite3_step(attach) == SQLITE_DONE;
    }
    sqlite3_finalize(attach);
    same = attached;
    for (const TImportTable& table : EchoplotTables()) {
      if (!same) break;
      std::string columns;
      for (const TImportColumn& column : table.Columns) columns += (columns.empty() ? "\"" : ", \"") + column.Name + "\"";
      const std::string t = "\"" + table.Name + "\"";
      const std::string sql = "SELECT (SELECT COUNT(*) FROM main." + t + ") = (SELECT COUNT(*) FROM live." + t +
                              ") AND NOT EXISTS (SELECT " + columns + " FROM main." + t + " EXCEPT SELECT " + columns +
                              " FROM live." + t + ")";
      sqlite3_stmt* compare = nullptr;
      same = sqlite3_prepare_v2(handle, sql.c_str(), -1, &compare, nullptr) == SQLITE_OK &&
             sqlite3_step(compare) == SQLITE_ROW && sqlite3_column_int(compare, 0) == 1;
      sqlite3_finalize(compare);
    }
  }
  sqlite3_close_v2(handle);
  return same;
}

}  // namespace

namespace {

// Renames `from` to the first free DatedFileName of `pattern`, never over an existing file; empty
// when it cannot be renamed.
std::string MoveAside(const std::string& from, const std::string& pattern, const std::string& date) {
  for (;;) {
    const std::string target = DatedFileName(pattern, date);
    if (RenameNoReplace(from, target) == 0) return target;
    if (errno != EEXIST) return {};
  }
}

}  // namespace

TLeftoverCopy ResolveImportLeftover(const std::string& fileName, const std::string& date) {
  namespace fs = std::filesystem;
  TLeftoverCopy result;
  const std::string copy = fileName + ".import-backup";
  // Temporary files of a copy that was never completed hold nothing the database lacks.
  const fs::path folder = fs::path(fileName).parent_path();
  RemoveAbandonedCopyTemps(folder.empty() ? "." : folder.string());

  struct stat info {}, live {};
  if (::lstat(copy.c_str(), &info) != 0) return result;
  ReplayJournal(fileName);  // an import that never committed is rolled back here
  // The program writes its copy as a plain file of its own; anything else in its place (a link, a
  // folder, a second name of the database) is none of its copies and is only moved out of the way.
  const bool plainFile = S_ISREG(info.st_mode) &&
                         !(::stat(fileName.c_str(), &live) == 0 && live.st_dev == info.st_dev && live.st_ino == info.st_ino);
  std::string pattern = copy;
  if (!plainFile) {
    result.Kind = TLeftoverCopy::lcForeign;
  } else {
    try {
      CheckDatabaseFile(copy, EchoplotTables(), true);
      if (SameRows(fileName, copy) && ::unlink(copy.c_str()) == 0) {
        result.Kind = TLeftoverCopy::lcRemoved;
        return result;
      }
      // The import had replaced the database: the copy keeps what was there before, under a name of
      // its own, so that it is found and never in the way of an import.
      result.Kind = TLeftoverCopy::lcKept;
      pattern = folder.string() + "/Echoplot-before-import.db";
    } catch (const ESQLiteException& e) {
      // Nothing proves what it holds, or that the database holds it: it is kept as it is.
      result.Kind = TLeftoverCopy::lcDamaged;
      result.Reason = e.what();
    }
  }
  result.KeptAs = MoveAside(copy, pattern, date);
  if (result.KeptAs.empty()) result.KeptAs = copy;  // could not be renamed: it stays where it is
  return result;
}

TWriteBlock WhyNotWritable(const std::string& fileName) {
  TWriteBlock block;
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0) {
    block.Kind = TWriteBlock::wbSystem;
    block.ErrorCode = errno;
    return block;
  }
  block.Mode = info.st_mode & 07777;
  // O_NONBLOCK: nothing in the file's place may hold this up; nothing is written.
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return block;
  }
  block.ErrorCode = errno;
  // A read-only mount or the immutable attribute refuses even the owner and root, and no change of
  // owner or mode can lift it: told before the permissions, which a read-only bind mount checks first.
  struct statvfs volume {};
  if (block.ErrorCode == EROFS || (::statvfs(fileName.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)) {
    block.Kind = TWriteBlock::wbReadOnlyFileSystem;
    return block;
  }
  if (block.ErrorCode == EPERM) {
    const int reader = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    int flags = 0;
    const bool immutable = reader >= 0 && ::ioctl(reader, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
    if (reader >= 0) ::close(reader);
    if (immutable) {
      block.Kind = TWriteBlock::wbImmutable;
      return block;
    }
  }
  // Only a refusal by the permissions is told by the owner or the mode.
  if (block.ErrorCode == EACCES && info.st_uid != ::geteuid()) {
    block.Kind = TWriteBlock::wbOwner;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0')
      block.Owner = found->pw_name;
    else
      block.Owner = std::to_string(info.st_uid);
  } else if (block.ErrorCode == EACCES && (info.st_mode & S_IWUSR) == 0) {
    block.Kind = TWriteBlock::wbMode;
  } else {
    block.Kind = TWriteBlock::wbSystem;
  }
  return block;
}

std::string PermissionText(unsigned mode) {
  std::string text = "---------";
  const char letters[] = "rwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (0400u >> i)) text[i] = letters[i % 3];
  // set-user-id, set-group-id and sticky bits, as ls shows them over the execute letters
  if (mode & S_ISUID) text[2] = (mode & S_IXUSR) ? 's' : 'S';
  if (mode & S_ISGID) text[5] = (mode & S_IXGRP) ? 's' : 'S';
  if (mode & S_ISVTX) text[8] = (mode & S_IXOTH) ? 't' : 'T';
  return text;
}

TDatabaseLock::TResult TDatabaseLock::Acquire(const std::string& databaseFile, int waitMs) {
  if (FFd >= 0) return dlAcquired;
  // Through links: the lock belongs to the file the program will open. O_NONBLOCK: a FIFO in the
  // database's place must not hold up the start. Read-write where the file can be written (a write
  // lock needs it); where it cannot (its mode, a read-only mount), read-only with a read lock.
  constexpr int kFlags = O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool exclusive = true;
  int fd = ::open(databaseFile.c_str(), O_RDWR | kFlags, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    exclusive = false;
    fd = ::open(databaseFile.c_str(), O_RDONLY | kFlags, 0644);
  }
  if (fd < 0) {
    FError = errno;
    return dlFailed;
  }
  struct stat info {};
  const bool stated = ::fstat(fd, &info) == 0;
  if (!stated || !S_ISREG(info.st_mode)) {
    FError = !stated ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return dlFailed;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int err = LockOwnByte(fd, exclusive);
    // Read locks do not exclude each other: a start that can only read is refused while another
    // description holds any lock on the byte, a program that can write or another that can only
    // read. Two such starts at the same moment may both see the other and both be refused; they
    // never both run.
    if (err == 0 && !exclusive) {
      const int elsewhere = OwnByteLockedElsewhere(fd);
      err = elsewhere == 0 ? 0 : elsewhere > 0 ? EAGAIN : errno;
      if (err != 0) {
        // Lets go of the read lock before waiting, so that two waiting readers do not hold each other off.
        ::close(fd);
        fd = ::open(databaseFile.c_str(), O_RDONLY | kFlags, 0644);
        if (fd < 0) {
          FError = errno;
          return dlFailed;
        }
      }
    }
    if (err == 0) {
      FFd = fd;
      FError = 0;
      FExclusive = exclusive;
      return dlAcquired;
    }
    const bool held = err == EAGAIN || err == EACCES;
    if (!held || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      FError = held ? 0 : err;
      return held ? dlHeld : LockUnsupported(err) ? dlUnsupported : dlFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TDatabaseLock::TResult TDatabaseLock::Renew(const std::string& databaseFile) {
  struct stat locked {}, current {};
  if (FFd >= 0 && ::fstat(FFd, &locked) == 0 && ::stat(databaseFile.c_str(), &current) == 0 &&
      locked.st_dev == current.st_dev && locked.st_ino == current.st_ino)
    return dlAcquired;
  TDatabaseLock next;
  const TResult result = next.Acquire(databaseFile);
  FError = next.FError;
  if (result != dlAcquired) return result;
  Release();
  std::swap(FFd, next.FFd);
  FExclusive = next.FExclusive;
  return dlAcquired;
}

void TDatabaseLock::Release() {
  if (FFd >= 0) ::close(FFd);  // the lock belongs to this descriptor's open file description
  FFd = -1;
}

TEchoplotDB& Database() {
  // A failed open leaves nothing behind; the next call tries again.
  static TEchoplotDB db;
  return db;
}

}  // namespace echoplot
