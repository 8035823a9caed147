#include "Core/Core.Storage.h"

#include "Common/Common.DataFolder.h"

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

TEchoplotDB& Database() {
  // A failed open leaves nothing behind; the next call tries again.
  static TEchoplotDB db;
  return db;
}

}  // namespace echoplot
