#include "Core/Core.Storage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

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
      {"SETTING", {{"NAME", K::Text}, {"VALUE", K::Text}}, true, {}},
      {"HOST",
       {{"ID", K::Integer}, {"ADDRESS", K::Text}, {"DISPLAY_NAME", K::Text}, {"ENABLED", K::Integer},
        {"PAUSED", K::Integer}, {"SORT_ORDER", K::Integer}, {"CREATED_AT", K::Text},
        {"USE_CUSTOM_SETTINGS", K::Integer}, {"THRESHOLD_GOOD", K::Integer}, {"THRESHOLD_DEGRADED", K::Integer},
        {"THRESHOLD_CRITICAL", K::Integer}},
       true,
       {}},
      // Rows of hosts the file does not hold have nothing to belong to (a file written with foreign
      // keys off); they are left out rather than failing the whole import.
      {"PING_STATS_HOURLY",
       {{"HOST_ID", K::Integer}, {"HOUR_START", K::Text}, {"SAMPLE_COUNT", K::Integer}, {"SUCCESS_COUNT", K::Integer},
        {"LATENCY_SUM", K::Integer}, {"LATENCY_MIN", K::Integer}, {"LATENCY_MAX", K::Integer}},
       false,
       "HOST_ID IN (SELECT ID FROM HOST)"},
  };
}

std::string CheckDatabaseAtStart(const std::string& fileName) {
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  try {
    // Missing tables are created at start; only the ones there must be the program's own.
    CheckDatabaseFile(fileName, EchoplotTables(), false);
  } catch (const ESQLiteException& e) {
    const int code = e.Code();
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == SQLITE_MISMATCH) return e.what();
  }
  return {};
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

TEchoplotDB& Database() {
  // A failed open leaves nothing behind; the next call tries again.
  static TEchoplotDB db;
  return db;
}

}  // namespace echoplot
