#include "Core/Core.Storage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "Common/Common.DataFolder.h"
#include "Common/Common.Errors.h"
#include "shared/foreign_database.h"
#include "shared/other_tools.h"
#include "shared/short_temp_folder.h"
#include "shared/unwritable_file.h"
#include "support/temp_folder.h"

namespace echoplot {
namespace {

using echoplot::testing::ReadFile;
using echoplot::testing::TTempFolder;
using echoplot::testing::WriteFile;
using echoplot::test::FileContent;
using echoplot::test::ForeignDatabase;
using echoplot::test::kForeignHosts;
using echoplot::test::WriteInto;

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

std::set<std::string> SchemaNames(TEchoplotDB& db, const std::string& type) {
  std::set<std::string> names;
  TDBLock lock(db);
  db.Prepare("SELECT name AS NAME FROM sqlite_master WHERE type = :TYPE AND name NOT LIKE 'sqlite_%'");
  db.BindText("TYPE", type);
  while (db.Step()) names.insert(db.GetText("NAME"));
  db.FinalizeStatement();
  return names;
}

std::string Pragma(TEchoplotDB& db, const std::string& name, const std::string& column = "") {
  TDBLock lock(db);
  db.Prepare("PRAGMA " + name);
  std::string value = db.Step() ? db.GetText(column.empty() ? name : column) : "(no row)";
  db.FinalizeStatement();
  return value;
}

void ExpectSchemaAndPragmas(TEchoplotDB& db) {
  EXPECT_EQ(SchemaNames(db, "table"), (std::set<std::string>{"SETTING", "HOST", "PING_STATS_HOURLY"}));
  EXPECT_EQ(SchemaNames(db, "index"), (std::set<std::string>{"IDX_HOST_ADDRESS", "IDX_PING_STATS_HOURLY_HOST_TIME"}));
  EXPECT_EQ(Pragma(db, "foreign_keys"), "1");
  EXPECT_EQ(Pragma(db, "synchronous"), "1");  // NORMAL
  EXPECT_EQ(Pragma(db, "journal_mode"), "delete");
  EXPECT_EQ(Pragma(db, "busy_timeout", "timeout"), "10000");
  EXPECT_TRUE(db.EmptyStringAsNull);
}

int64_t AddHost(TEchoplotDB& db, const std::string& address) {
  TDBLock lock(db);
  TStatementScope scope(db);
  db.Prepare("INSERT INTO HOST (ADDRESS, DISPLAY_NAME, CREATED_AT) VALUES (:ADDRESS, :DISPLAY_NAME, :CREATED_AT)");
  db.BindText("ADDRESS", address);
  db.BindText("DISPLAY_NAME", "");
  db.BindDateTime("CREATED_AT", EncodeDateTime(2024, 3, 5, 14, 7, 9));
  db.ExecutePrepared();
  db.FinalizeStatement();
  return db.LastInsertRowID();
}

void AddHour(TEchoplotDB& db, int64_t hostId, int hour) {
  TDBLock lock(db);
  TStatementScope scope(db);
  db.Prepare("INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT) VALUES (:HOST_ID, :HOUR_START, 1)");
  db.BindInt64("HOST_ID", hostId);
  db.BindDateTime("HOUR_START", EncodeDateTime(2024, 3, 5) + hour / 24.0);
  db.ExecutePrepared();
  db.FinalizeStatement();
}

std::string Addresses(TEchoplotDB& db) {
  std::string out;
  TDBLock lock(db);
  db.Prepare("SELECT ADDRESS FROM HOST ORDER BY ID");
  while (db.Step()) out += (out.empty() ? "" : ",") + db.GetText("ADDRESS");
  db.FinalizeStatement();
  return out;
}

int Count(TEchoplotDB& db, const std::string& sql) {
  TDBLock lock(db);
  db.Prepare(sql);
  const int n = db.Step() ? db.GetInt("N") : -1;
  db.FinalizeStatement();
  return n;
}

// A scoped environment variable.
class TEnv {
 public:
  TEnv(const char* name, const std::string& value) : Name(name) {
    if (const char* old = std::getenv(name)) Old = old, HadOld = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~TEnv() {
    if (HadOld)
      ::setenv(Name, Old.c_str(), 1);
    else
      ::unsetenv(Name);
  }

 private:
  const char* Name;
  std::string Old;
  bool HadOld = false;
};

TEST(Storage, FirstStartCreatesTheFoldersTheFileAndTheSchema) {
  TTempFolder home;
  TEnv xdg("XDG_DATA_HOME", home / "data");
  SetDataFolderOverride("");
  TEchoplotDB db;
  EXPECT_EQ(db.GetFileName(), home / "data/Quorvel/Echoplot/Echoplot.db");
  EXPECT_TRUE(std::filesystem::is_regular_file(db.GetFileName()));
  ExpectSchemaAndPragmas(db);
  EXPECT_EQ(Count(db, "SELECT COUNT(*) AS N FROM SETTING"), 0);
}

TEST(Storage, AnUnusableDataFolderIsAClearError) {
  TTempFolder home;
  WriteFile(home / "file", "not a folder");
  TEnv xdg("XDG_DATA_HOME", home / "file");
  SetDataFolderOverride("");
  const std::string message = ErrorOf([] { TEchoplotDB db; });
  EXPECT_EQ(message, "Cannot create the data folder " + (home / "file/Quorvel/Echoplot") + ": Not a directory");
}

TEST(Storage, DeletingAHostDeletesItsHourlyRows) {
  TTempFolder folder;
  TEchoplotDB db(folder / "Echoplot.db");
  const int64_t a = AddHost(db, "192.0.2.1");
  const int64_t b = AddHost(db, "192.0.2.2");
  AddHour(db, a, 1);
  AddHour(db, a, 2);
  AddHour(db, b, 1);
  {
    TDBLock lock(db);
    db.Exec("DELETE FROM HOST WHERE ID = " + std::to_string(a));
  }
  EXPECT_EQ(Count(db, "SELECT COUNT(*) AS N FROM PING_STATS_HOURLY"), 1);
  // The hour start and the empty display name went in as the text form and as NULL.
  TDBLock lock(db);
  db.Prepare("SELECT HOUR_START, DISPLAY_NAME, CREATED_AT FROM PING_STATS_HOURLY JOIN HOST ON HOST.ID = HOST_ID");
  ASSERT_TRUE(db.Step());
  EXPECT_EQ(db.GetText("HOUR_START"), "2024-03-05 01:00:00");
  EXPECT_TRUE(db.IsNull("DISPLAY_NAME"));
  EXPECT_EQ(db.GetText("CREATED_AT"), "2024-03-05 14:07:09");
  db.FinalizeStatement();
}

// ---- RestoreFrom ---------------------------------------------------------------------------------

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddHost(Db, "original.example");
    AddHour(Db, AddHost(Db, "192.0.2.7"), 3);
  }

  // The database still holds its data and still takes writes.
  void ExpectOriginalIntact() {
    EXPECT_EQ(Addresses(Db), "original.example,192.0.2.7");
    EXPECT_EQ(Count(Db, "SELECT COUNT(*) AS N FROM PING_STATS_HOURLY"), 1);
    EXPECT_NO_THROW(AddHost(Db, "after.failure"));
    ExpectSchemaAndPragmas(Db);
  }

  // A sound database of the program with one host, built in a file of its own.
  std::string MakeExport(const std::string& name, const std::string& address) {
    const std::string path = Folder / name;
    TEchoplotDB other(path);
    AddHost(other, address);
    return path;
  }

  TTempFolder Folder;
  TEchoplotDB Db{Folder / "Echoplot.db"};
};

TEST_F(RestoreTest, ASoundFileReplacesTheDatabase) {
  const std::string source = MakeExport("export.db", "imported.example");
  {
    TDBLock lock(Db);
    Db.RestoreFrom(source);
  }
  EXPECT_EQ(Addresses(Db), "imported.example");
  EXPECT_EQ(Count(Db, "SELECT COUNT(*) AS N FROM PING_STATS_HOURLY"), 0);
  ExpectSchemaAndPragmas(Db);
  EXPECT_EQ(Db.GetFileName(), Folder / "Echoplot.db");
}

TEST_F(RestoreTest, AnOlderFileWithoutTheHourlyTableGainsIt) {
  const std::string source = MakeExport("older.db", "older.example");
  {
    TEchoplotDB other(source);
    TDBLock lock(other);
    other.Exec("DROP TABLE PING_STATS_HOURLY");
  }
  {
    TDBLock lock(Db);
    Db.RestoreFrom(source);
  }
  EXPECT_EQ(Addresses(Db), "older.example");
  ExpectSchemaAndPragmas(Db);
  AddHour(Db, 1, 5);  // the new table works, with its foreign key
  EXPECT_EQ(Count(Db, "SELECT COUNT(*) AS N FROM PING_STATS_HOURLY"), 1);
}

TEST_F(RestoreTest, EveryFailureLeavesTheDatabaseIntact) {
  // A database big enough that cutting it loses pages the b-tree points to.
  const std::string big = MakeExport("big.db", "big.example");
  {
    TEchoplotDB other(big);
    TDBLock lock(other);
    other.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 2000) "
               "INSERT INTO HOST (ADDRESS) SELECT 'host-' || I || '.example' FROM N");
  }
  const std::string bytes = ReadFile(big);
  ASSERT_GT(bytes.size(), 40000u);
  WriteFile(Folder / "truncated.db", bytes.substr(0, bytes.size() / 2));
  WriteFile(Folder / "text.db", "192.0.2.1\n192.0.2.2\n");
  WriteFile(Folder / "empty-file.db", "");
  {
    TEchoplotDB foreign(Folder / "foreign.db");
    TDBLock lock(foreign);
    foreign.Exec("DROP TABLE HOST");
  }
  std::filesystem::create_directory(Folder / "folder.db");
  ASSERT_EQ(::mkfifo((Folder / "pipe.db").c_str(), 0600), 0);
  std::filesystem::create_directory(Folder / "sub");
  std::filesystem::create_symlink(Folder / "Echoplot.db", Folder / "link.db");
  std::filesystem::create_hard_link(Folder / "Echoplot.db", Folder / "hard.db");

  struct Case {
    const char* name;
    std::string file;
    std::string message;  // start of the error text
  };
  std::vector<Case> cases = {
      {"not a database", Folder / "text.db", "Unknown DB error (26): file is not a database"},
      {"truncated database", Folder / "truncated.db", "The database disk image is malformed"},
      {"empty file", Folder / "empty-file.db", "The file is not a database of this program (no table SETTING)"},
      {"lacks the host table", Folder / "foreign.db", "The file is not a database of this program (no table HOST)"},
      {"missing file", Folder / "missing.db", "System error. Code: 2. No such file or directory: " + (Folder / "missing.db")},
      {"a folder", Folder / "folder.db", "System error. Code: 21. Is a directory: " + (Folder / "folder.db")},
      {"a pipe", Folder / "pipe.db", "Not a regular file: " + (Folder / "pipe.db")},
      {"the live file", Folder / "Echoplot.db", "Cannot import the database that is in use"},
      {"the live file by another path", Folder / "sub/../Echoplot.db", "Cannot import the database that is in use"},
      {"the live file through a link", Folder / "link.db", "Cannot import the database that is in use"},
      {"the live file through a hard link", Folder / "hard.db", "Cannot import the database that is in use"},
  };
  if (geteuid() != 0) {  // root reads every file whatever its mode
    const std::string unreadable = MakeExport("unreadable.db", "x.example");
    ::chmod(unreadable.c_str(), 0);
    cases.push_back({"unreadable file", unreadable, "Unable to open the database file"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = ErrorOf([&] {
      TDBLock lock(Db);
      Db.RestoreFrom(c.file);
    });
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_EQ(Addresses(Db), "original.example,192.0.2.7");
    EXPECT_EQ(Count(Db, "SELECT COUNT(*) AS N FROM PING_STATS_HOURLY"), 1);
    ExpectSchemaAndPragmas(Db);
  }
  ExpectOriginalIntact();
  EXPECT_EQ(Db.GetLockCount(), 0);
}

TEST_F(RestoreTest, AnotherConnectionsWriteLockFailsTheImportWithoutHarm) {
  const std::string source = MakeExport("export.db", "imported.example");
  sqlite3* other = nullptr;  // another program's, which writes nothing
  ASSERT_EQ(sqlite3_open_v2(Db.GetFileName().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  Db.SetBusyTimeout(50);
  const std::string message = ErrorOf([&] {
    TDBLock lock(Db);
    Db.RestoreFrom(source);
  });
  EXPECT_EQ(message.rfind("The database file is locked", 0), 0u) << message;
  sqlite3_close_v2(other);
  EXPECT_EQ(Addresses(Db), "original.example,192.0.2.7");
}

// A plain SQLite file built by raw statements, as another program would write it.
void MakeRawFile(const std::string& path, const std::string& sql) {
  struct TRaw : TSQLiteDBEx {
    explicit TRaw(const std::string& f) : TSQLiteDBEx(f) {}
    void InitializeDatabase() override {}
  } raw(path);
  TDBLock lock(raw);
  raw.Exec(sql);
}

const char* const kOwnSchema =
    "CREATE TABLE SETTING (NAME TEXT PRIMARY KEY, VALUE TEXT);"
    "CREATE TABLE HOST (ID INTEGER PRIMARY KEY, ADDRESS TEXT NOT NULL, DISPLAY_NAME TEXT, ENABLED INTEGER DEFAULT 1, "
    "PAUSED INTEGER DEFAULT 0, SORT_ORDER INTEGER DEFAULT 0, CREATED_AT TEXT, USE_CUSTOM_SETTINGS INTEGER DEFAULT 0, "
    "THRESHOLD_GOOD INTEGER, THRESHOLD_DEGRADED INTEGER, THRESHOLD_CRITICAL INTEGER);";

TEST_F(RestoreTest, AFileWhoseSchemaIsNotOursIsRefusedBeforeAnythingChanges) {
  struct Case {
    const char* name;
    std::string sql;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another program's host and setting tables",
       "CREATE TABLE host (id INTEGER PRIMARY KEY, hostname TEXT, port INTEGER);"
       "CREATE TABLE setting (key TEXT, val TEXT);"
       "INSERT INTO host (hostname, port) VALUES ('db.example', 5432);",
       "The file is not a database of this program (no column SETTING.NAME)"},
      {"host table lacks a column",
       std::string(kOwnSchema) + "ALTER TABLE HOST DROP COLUMN PAUSED;",
       "The file is not a database of this program (no column HOST.PAUSED)"},
      {"address declared as a number",
       "CREATE TABLE SETTING (NAME TEXT PRIMARY KEY, VALUE TEXT);"
       "CREATE TABLE HOST (ID INTEGER PRIMARY KEY, ADDRESS INTEGER, DISPLAY_NAME TEXT, ENABLED INTEGER, PAUSED INTEGER, "
       "SORT_ORDER INTEGER, CREATED_AT TEXT, USE_CUSTOM_SETTINGS INTEGER, THRESHOLD_GOOD INTEGER, "
       "THRESHOLD_DEGRADED INTEGER, THRESHOLD_CRITICAL INTEGER);",
       "The file is not a database of this program (column HOST.ADDRESS has the type \"INTEGER\")"},
      {"hourly table of another shape",
       std::string(kOwnSchema) + "CREATE TABLE PING_STATS_HOURLY (ID INTEGER PRIMARY KEY, HOST_ID INTEGER, AT REAL);",
       "The file is not a database of this program (no column PING_STATS_HOURLY.HOUR_START)"},
      {"HOST is a view",
       "CREATE TABLE SETTING (NAME TEXT, VALUE TEXT); CREATE VIEW HOST AS SELECT 1 AS ID;",
       "The file is not a database of this program (no table HOST)"},
      // Passes the schema check, fails half-way through the copy: two hosts with one id.
      {"rows that break the program's constraints",
       "CREATE TABLE SETTING (NAME TEXT, VALUE TEXT);"
       "CREATE TABLE HOST (ID INTEGER, ADDRESS TEXT, DISPLAY_NAME TEXT, ENABLED INTEGER, PAUSED INTEGER, "
       "SORT_ORDER INTEGER, CREATED_AT TEXT, USE_CUSTOM_SETTINGS INTEGER, THRESHOLD_GOOD INTEGER, "
       "THRESHOLD_DEGRADED INTEGER, THRESHOLD_CRITICAL INTEGER);"
       "INSERT INTO SETTING VALUES ('PING_INTERVAL', '5000');"
       "INSERT INTO HOST (ID, ADDRESS) VALUES (1, 'a.example'), (1, 'b.example');",
       "Abort due to constraint violation"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Folder / ("case" + std::to_string(++n) + ".db");
    MakeRawFile(file, c.sql);
    const std::string message = ErrorOf([&] {
      TDBLock lock(Db);
      Db.RestoreFrom(file);
    });
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_EQ(Addresses(Db), "original.example,192.0.2.7");
    EXPECT_EQ(Count(Db, "SELECT COUNT(*) AS N FROM PING_STATS_HOURLY"), 1);
    EXPECT_EQ(Count(Db, "SELECT COUNT(*) AS N FROM SETTING"), 0);
    EXPECT_FALSE(std::filesystem::exists(Db.SafetyCopyName())) << "the safety copy goes once the import ended";
  }
  ExpectOriginalIntact();
  EXPECT_FALSE(Db.GetInTransaction());
  EXPECT_EQ(Db.GetLockCount(), 0);
}

TEST_F(RestoreTest, OnlyTheRowsComeInNeverTheFilesTriggersViewsOrIndexes) {
  const std::string source = MakeExport("trigger.db", "imported.example");
  {
    TEchoplotDB other(source);
    AddHour(other, 1, 2);
    TDBLock lock(other);
    // A trigger that would make every later flush fail, a view, an index and a table of its own;
    // and an hourly row of a host the file does not hold (written with foreign keys off).
    other.Exec("CREATE TABLE AUDIT (ID INTEGER PRIMARY KEY, HOST_ID INTEGER REFERENCES HOST(ID));"
               "CREATE TRIGGER TRG_STATS AFTER INSERT ON PING_STATS_HOURLY BEGIN "
               "INSERT INTO AUDIT (HOST_ID) VALUES (-1); END;"
               "CREATE VIEW V_HOSTS AS SELECT ADDRESS FROM HOST;"
               "CREATE INDEX IDX_FOREIGN ON HOST(DISPLAY_NAME);"
               "INSERT INTO SETTING VALUES ('PING_INTERVAL', '5000');"
               "PRAGMA foreign_keys = OFF;"
               "INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT) VALUES (99, '2024-03-05 03:00:00', 1);");
  }
  {
    TDBLock lock(Db);
    Db.RestoreFrom(source);
  }
  EXPECT_EQ(Addresses(Db), "imported.example");
  EXPECT_EQ(Count(Db, "SELECT COUNT(*) AS N FROM PING_STATS_HOURLY"), 1) << "the orphan row is left out";
  EXPECT_EQ(Count(Db, "SELECT COUNT(*) AS N FROM SETTING WHERE VALUE = '5000'"), 1);
  ExpectSchemaAndPragmas(Db);  // exactly our tables and indexes
  EXPECT_TRUE(SchemaNames(Db, "trigger").empty());
  EXPECT_TRUE(SchemaNames(Db, "view").empty());
  // A flush after the import writes as before.
  AddHour(Db, 1, 7);
  EXPECT_EQ(Count(Db, "SELECT COUNT(*) AS N FROM PING_STATS_HOURLY"), 2);
  EXPECT_FALSE(std::filesystem::exists(Db.SafetyCopyName()));
}

TEST_F(RestoreTest, NoSafetyCopyMeansNoImport) {
  const std::string source = MakeExport("export.db", "imported.example");
  std::filesystem::create_directory(Db.SafetyCopyName());  // the copy cannot be written
  const std::string message = ErrorOf([&] {
    TDBLock lock(Db);
    Db.RestoreFrom(source);
  });
  EXPECT_NE(message, "(no error)");
  ExpectOriginalIntact();
  std::filesystem::remove(Db.SafetyCopyName());
  const std::string again = ErrorOf([&] {
    TDBLock lock(Db);
    Db.RestoreFrom(Db.SafetyCopyName());
  });
  EXPECT_NE(again, "(no error)") << "a missing file";
}

TEST_F(RestoreTest, ALeftoverSafetyCopyNeverBlocksAnImport) {
  // What a kill while the copy was written leaves behind: not a database at all.
  WriteFile(Db.SafetyCopyName(), std::string(8192, 'x'));
  const std::string source = MakeExport("export.db", "imported.example");
  {
    TDBLock lock(Db);
    Db.RestoreFrom(source);
  }
  EXPECT_EQ(Addresses(Db), "imported.example");
  EXPECT_FALSE(std::filesystem::exists(Db.SafetyCopyName()));
}

TEST_F(RestoreTest, KeptSafetyCopyIsTheWayBack) {
  const std::string source = MakeExport("export.db", "imported.example");
  TRestoreOptions options;
  options.KeepSafetyCopy = true;
  {
    TDBLock lock(Db);
    Db.RestoreFrom(source, options);
  }
  EXPECT_EQ(Addresses(Db), "imported.example");
  ASSERT_TRUE(std::filesystem::exists(Db.SafetyCopyName()));
  {
    TDBLock lock(Db);
    Db.RevertToSafetyCopy();
  }
  EXPECT_EQ(Addresses(Db), "original.example,192.0.2.7");
  EXPECT_EQ(Count(Db, "SELECT COUNT(*) AS N FROM PING_STATS_HOURLY"), 1);
  EXPECT_FALSE(std::filesystem::exists(Db.SafetyCopyName()));
}

// A safety copy found at start: what a kill at each point of an import leaves, and what becomes of it.
TEST(ImportLeftoverTest, IsResolvedAndTheUserToldWhereTheDataIs) {
  enum TWhen { kNone, kBeforeCommit, kAfterCommit, kWhileCopying };
  struct Case {
    const char* name;
    TWhen when;
    TLeftoverCopy::TKind kind;
    std::string addresses;  // in the database afterwards
  };
  const std::vector<Case> cases = {
      {"no import was running", kNone, TLeftoverCopy::lcNone, "before.example"},
      {"killed before the commit: rolled back, the copy is the same", kBeforeCommit, TLeftoverCopy::lcRemoved,
       "before.example"},
      {"killed after the commit: the copy keeps what was there", kAfterCommit, TLeftoverCopy::lcKept,
       "imported.example"},
      {"killed while the copy was written: only its temporary file is left", kWhileCopying, TLeftoverCopy::lcNone,
       "before.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempFolder folder;
    const std::string file = folder / "Echoplot.db";
    const std::string copy = file + ".import-backup";
    {
      TEchoplotDB db(file);
      AddHost(db, "before.example");
      // The import's safety copy (an export is refused that name).
      if (c.when != kNone && c.when != kWhileCopying) std::filesystem::copy_file(file, copy);
      if (c.when == kWhileCopying) WriteFile(folder / ".Echoplot-Ab12Cd.tmp", "half a copy");
      if (c.when == kAfterCommit) {
        TDBLock lock(db);
        db.Exec("DELETE FROM HOST; INSERT INTO HOST (ADDRESS) VALUES ('imported.example')");
      }
    }
    if (c.when == kBeforeCommit) {
      // The import's transaction is open when the process dies: its journal stays, hot.
      const pid_t child = ::fork();
      if (child == 0) {
        sqlite3* handle = nullptr;
        sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(handle,
                     "PRAGMA cache_size = 1; BEGIN; DELETE FROM HOST; INSERT INTO HOST (ADDRESS) "
                     "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 3000) "
                     "SELECT 'imported-' || I || '.example' FROM N",
                     nullptr, nullptr, nullptr);
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(std::filesystem::exists(file + "-journal"));
    }
    const std::string kept = ReadFile(copy);
    const TLeftoverCopy result = ResolveImportLeftover(file, "2026-12-14");
    EXPECT_EQ(result.Kind, c.kind);
    EXPECT_FALSE(std::filesystem::exists(copy)) << "never left in the way of the next import";
    EXPECT_FALSE(std::filesystem::exists(folder / ".Echoplot-Ab12Cd.tmp"));
    if (c.kind == TLeftoverCopy::lcKept) {
      EXPECT_EQ(result.KeptAs, folder / "Echoplot-before-import-2026-12-14.db");
      EXPECT_EQ(ReadFile(result.KeptAs), kept);
    }
    TEchoplotDB db(file);
    EXPECT_EQ(Addresses(db), c.addresses);
  }
}

// What is found in the copy's place but cannot be proven redundant is never deleted: it is moved
// aside under a dated name, and only a sound copy is ever named as the configuration from before.
TEST(ImportLeftoverTest, WhatIsNotASoundCopyIsKeptAsideAndNeverDeleted) {
  enum TWhat { kTruncated, kRandom, kTwoBytes, kLinkToTheDatabase, kFolder, kHardLinkOfTheDatabase };
  struct Case {
    const char* name;
    TWhat what;
    TLeftoverCopy::TKind kind;
  };
  const std::vector<Case> cases = {
      {"a copy cut short", kTruncated, TLeftoverCopy::lcDamaged},
      {"random bytes", kRandom, TLeftoverCopy::lcDamaged},
      {"two bytes", kTwoBytes, TLeftoverCopy::lcDamaged},
      {"a symbolic link to the live database", kLinkToTheDatabase, TLeftoverCopy::lcForeign},
      {"a folder", kFolder, TLeftoverCopy::lcForeign},
      {"a second name of the database itself", kHardLinkOfTheDatabase, TLeftoverCopy::lcForeign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempFolder folder;
    const std::string file = folder / "Echoplot.db";
    const std::string copy = file + ".import-backup";
    {
      TEchoplotDB db(file);
      for (int i = 0; i < 300; ++i) AddHost(db, "host-" + std::to_string(i) + ".example");
      TDBLock lock(db);
      db.BackupTo(folder / "whole.db", false);
    }
    const std::string whole = ReadFile(folder / "whole.db");
    std::string content;
    switch (c.what) {
      case kTruncated: content = whole.substr(0, whole.size() / 2); break;
      case kRandom:
        for (int i = 0; i < 20000; ++i) content += static_cast<char>((i * 7919 + 13) % 251);
        break;
      case kTwoBytes: content = "SQ"; break;
      case kLinkToTheDatabase: std::filesystem::create_symlink(file, copy); break;
      case kFolder:
        std::filesystem::create_directory(copy);
        WriteFile(copy + "/inside.txt", "kept");
        break;
      case kHardLinkOfTheDatabase: std::filesystem::create_hard_link(file, copy); break;
    }
    if (!content.empty()) WriteFile(copy, content);

    const TLeftoverCopy result = ResolveImportLeftover(file, "2026-12-14");
    EXPECT_EQ(result.Kind, c.kind);
    EXPECT_EQ(result.KeptAs, folder / "Echoplot.db-2026-12-14.import-backup");
    EXPECT_FALSE(std::filesystem::exists(folder / "Echoplot-before-import-2026-12-14.db"))
        << "never announced as the configuration from before";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(copy)));
    if (!content.empty()) {
      EXPECT_EQ(ReadFile(result.KeptAs), content) << "kept byte for byte";
      EXPECT_FALSE(result.Reason.empty());
    }
    if (c.what == kLinkToTheDatabase) {
      EXPECT_TRUE(std::filesystem::is_symlink(result.KeptAs));
    }
    if (c.what == kFolder) {
      EXPECT_EQ(ReadFile(result.KeptAs + "/inside.txt"), "kept");
    }
    TEchoplotDB db(file);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) AS N FROM HOST"), 300) << "the database is untouched";
  }
}

// ---- one program per database ----------------------------------------------------------------------

TEST(DatabaseLockTest, AnotherProcessIsKeptOutUntilTheHolderEnds) {
  TTempFolder folder;
  const std::string db = folder / "Echoplot.db";
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    TDatabaseLock lock;
    const char answer = lock.Acquire(db) == TDatabaseLock::dlAcquired ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = ::write(ready[1], &answer, 1);
    char go = 0;
    n = ::read(release[0], &go, 1);  // holds the lock until told
    ::usleep(200 * 1000);
    ::_exit(0);  // the lock goes with the process
  }
  ASSERT_GT(holder, 0);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');

  TDatabaseLock second;
  EXPECT_EQ(second.Acquire(db), TDatabaseLock::dlHeld);
  EXPECT_FALSE(second.Held());
  // A restarted program waits for the old one to end.
  ASSERT_EQ(::write(release[1], "g", 1), 1);
  EXPECT_EQ(second.Acquire(db, 5000), TDatabaseLock::dlAcquired);
  int status = 0;
  ::waitpid(holder, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  TDatabaseLock third;
  EXPECT_EQ(third.Acquire(db), TDatabaseLock::dlHeld) << "held by this process now";
  second.Release();
  EXPECT_EQ(third.Acquire(db), TDatabaseLock::dlAcquired);

  TDatabaseLock nowhere;
  EXPECT_EQ(nowhere.Acquire(folder / "missing/Echoplot.db"), TDatabaseLock::dlFailed);
  EXPECT_EQ(nowhere.Error(), ENOENT);
}

// The lock belongs to the database file, not to a name: every way to it finds the lock taken, and no
// file beside it matters.
TEST(DatabaseLockTest, EveryPathToTheDatabaseFindsItLocked) {
  TTempFolder folder;
  std::filesystem::create_directories(folder / "a");
  std::filesystem::create_directories(folder / "b");
  std::filesystem::create_directories(folder / "c");
  const std::string db = folder / "a/Echoplot.db";
  TDatabaseLock holder;
  ASSERT_EQ(holder.Acquire(db), TDatabaseLock::dlAcquired);
  EXPECT_TRUE(std::filesystem::exists(db)) << "created empty, for SQLite to fill";
  std::filesystem::create_symlink(db, folder / "b/Echoplot.db");
  std::filesystem::create_hard_link(db, folder / "c/Echoplot.db");
  std::filesystem::remove(db + ".lock");  // what an old lock file beside it was
  // Locks of separate opens (open file descriptions) exclude each other in one process as well.
  for (const std::string& path : {db, std::string(folder / "b/Echoplot.db"), std::string(folder / "c/Echoplot.db"),
                                 std::string(folder / "b/../a/Echoplot.db")}) {
    SCOPED_TRACE(path);
    TDatabaseLock other;
    EXPECT_EQ(other.Acquire(path), TDatabaseLock::dlHeld);
  }
  TDatabaseLock folderInItsPlace;
  std::filesystem::create_directory(folder / "d");
  std::filesystem::create_directory(folder / "d/Echoplot.db");
  EXPECT_EQ(folderInItsPlace.Acquire(folder / "d/Echoplot.db"), TDatabaseLock::dlFailed);
  EXPECT_EQ(folderInItsPlace.Error(), EISDIR);

  // The file set aside, a new one in its place: the lock moves to it, and the old one is free.
  std::filesystem::rename(db, folder / "a/Echoplot-old.db");
  EXPECT_EQ(holder.Renew(db), TDatabaseLock::dlAcquired);
  TDatabaseLock newFile, oldFile;
  EXPECT_EQ(newFile.Acquire(db), TDatabaseLock::dlHeld);
  EXPECT_EQ(oldFile.Acquire(folder / "a/Echoplot-old.db"), TDatabaseLock::dlAcquired);
  EXPECT_EQ(holder.Renew(db), TDatabaseLock::dlAcquired) << "the same file: nothing to move";
}

// The locks this process holds on a file, as the kernel lists them with each descriptor in
// /proc/self/fdinfo ("lock:\t1: OFDLCK ADVISORY WRITE -1 08:01:1234 0 EOF"). /proc/locks would list
// every program's, but the kernel hands it out a page per read and lets go of its lock list in between,
// so that a lock taken or dropped anywhere on the machine meanwhile makes a line be missed or read twice;
// a descriptor's list is read whole under the file's own lock.
struct TFileLock {
  std::string Kind;  // OFDLCK, POSIX, FLOCK
  std::string Type;  // READ, WRITE
  long long Start = 0;
  long long End = -1;  // -1: to the end of the file
};
std::vector<TFileLock> LocksOn(const std::string& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  std::vector<TFileLock> locks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename();
    struct stat held {};
    if (::fstat(std::stoi(name), &held) != 0 || held.st_dev != info.st_dev || held.st_ino != info.st_ino) continue;
    std::ifstream in("/proc/self/fdinfo/" + name);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("lock:", 0) != 0) continue;
      std::istringstream fields(line.substr(5));
      std::string number, kind, mode, type, pid, id, start, end;
      fields >> number >> kind >> mode >> type >> pid >> id >> start >> end;
      locks.push_back({kind, type, std::stoll(start), end == "EOF" ? -1 : std::stoll(end)});
    }
  }
  return locks;
}

// SQLite's locks on a database file: the pending byte, the reserved byte and 510 shared bytes.
constexpr long long kSQLiteLocksFirst = 0x40000000;
constexpr long long kSQLiteLocksLast = kSQLiteLocksFirst + 2 + 510 - 1;

// The guard as the kernel holds it: one byte of an open-file-description lock, clear of SQLite's lock
// bytes, beside SQLite's own locks while SQLite writes (and those lie where this relies on).
TEST(DatabaseLockTest, TheLockIsOneByteThatSQLiteNeverLocks) {
  TTempFolder folder;
  const std::string file = folder / "Echoplot.db";
  TDatabaseLock guard;
  ASSERT_EQ(guard.Acquire(file), TDatabaseLock::dlAcquired);
  EXPECT_TRUE(guard.Exclusive());
  std::vector<TFileLock> locks = LocksOn(file);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].Kind, "OFDLCK");
  EXPECT_EQ(locks[0].Type, "WRITE");
  EXPECT_EQ(locks[0].Start, kOwnLockOffset);
  EXPECT_EQ(locks[0].End, kOwnLockOffset);

  TEchoplotDB db(file);
  TDBLock lock(db);
  db.Exec("BEGIN IMMEDIATE");  // SQLite's shared and reserved locks
  db.Exec("INSERT INTO HOST (ADDRESS) VALUES ('writing.example')");
  locks = LocksOn(file);
  int guards = 0, sqlite = 0;
  for (const TFileLock& l : locks) {
    SCOPED_TRACE(l.Kind + " " + l.Type + " " + std::to_string(l.Start) + "-" + std::to_string(l.End));
    EXPECT_NE(l.End, -1) << "no lock to the end of the file";
    if (l.Kind == "OFDLCK") {
      ++guards;
      EXPECT_TRUE(l.End < kSQLiteLocksFirst || l.Start > kSQLiteLocksLast);
    } else {
      ++sqlite;
      EXPECT_EQ(l.Kind, "POSIX");
      EXPECT_GE(l.Start, kSQLiteLocksFirst);
      EXPECT_LE(l.End, kSQLiteLocksLast);
    }
  }
  EXPECT_EQ(guards, 1);
  EXPECT_GE(sqlite, 2) << "SQLite's shared and reserved locks";
  db.Exec("COMMIT");
}

// SQLite in this process and in another reads and writes the database while the guard is held, and
// SQLite's closing of its descriptors (the database's, an export's own connection, any other
// descriptor of the file) leaves the guard in force.
TEST(DatabaseLockTest, SQLiteWorksBesideTheGuardAndClosingOtherDescriptorsKeepsIt) {
  TTempFolder folder;
  const std::string file = folder / "Echoplot.db";
  TDatabaseLock guard;
  ASSERT_EQ(guard.Acquire(file), TDatabaseLock::dlAcquired);
  {
    TEchoplotDB db(file);
    AddHost(db, "here.example");
    EXPECT_EQ(Addresses(db), "here.example");
    TDBLock lock(db);
    EXPECT_TRUE(db.BackupTo(folder / "export.db", true));  // a connection of its own, opened and closed
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::close(fd);

  const pid_t child = ::fork();
  if (child == 0) {
    sqlite3* handle = nullptr;
    int code = 0;
    sqlite3_stmt* count = nullptr;
    if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(handle, "INSERT INTO HOST (ADDRESS) VALUES ('there.example')", nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(handle, "SELECT COUNT(*) FROM HOST", -1, &count, nullptr) != SQLITE_OK ||
        sqlite3_step(count) != SQLITE_ROW || sqlite3_column_int(count, 0) != 2)
      code |= 1;
    sqlite3_finalize(count);
    sqlite3_close(handle);
    TDatabaseLock other;
    if (other.Acquire(file) != TDatabaseLock::dlHeld) code |= 2;
    ::_exit(code);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "SQLite in another process read and wrote";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the other process found the guard held";

  TDatabaseLock other;
  EXPECT_EQ(other.Acquire(file), TDatabaseLock::dlHeld) << "held after every other descriptor was closed";
  TEchoplotDB db(file);
  EXPECT_EQ(Addresses(db), "here.example,there.example");
  {
    TEchoplotDB exported(folder / "export.db");
    EXPECT_EQ(Addresses(exported), "here.example");
  }
  EXPECT_EQ(other.Acquire(file), TDatabaseLock::dlHeld) << "and after SQLite closed another connection";
}

// Where the database cannot be written (its mode, a read-only mount) the guard is a read lock, which
// other read locks do not exclude: such a start is refused while anyone else holds the byte, and a
// start that can write is refused while such a program runs.
TEST(DatabaseLockTest, AStartThatCanOnlyReadRunsAloneToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start programs of a user that cannot write the file";
  // Under /tmp, not TMPDIR: the other user must reach the file, and TMPDIR may be closed to everybody else.
  test_support::TShortTempFolder folder("echoplot-readonly");
  ASSERT_TRUE(folder.IsValid());
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
  const std::string file = folder / "Echoplot.db";
  { TEchoplotDB db(file); }
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);  // root's: read-only for everybody else
  struct TReader {
    pid_t Pid = -1;
    int Release = -1;
    char Result = 0;  // r: read lock taken, h: held elsewhere, w: a write lock (wrong), f: failed
  };
  const auto startReader = [&file]() {
    TReader reader;
    int answer[2], release[2];
    if (::pipe(answer) != 0 || ::pipe(release) != 0) return reader;
    reader.Pid = ::fork();
    if (reader.Pid == 0) {
      ::close(answer[0]);
      ::close(release[1]);  // ends when the test closes its end
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      TDatabaseLock lock;
      const TDatabaseLock::TResult result = lock.Acquire(file);
      const char c = result == TDatabaseLock::dlHeld ? 'h'
                     : result != TDatabaseLock::dlAcquired ? 'f'
                     : lock.Exclusive()                    ? 'w'
                                                           : 'r';
      [[maybe_unused]] ssize_t n = ::write(answer[1], &c, 1);
      char go;
      n = ::read(release[0], &go, 1);  // holds the lock until told
      ::_exit(0);
    }
    ::close(answer[1]);
    ::close(release[0]);
    if (::read(answer[0], &reader.Result, 1) != 1) reader.Result = '?';
    ::close(answer[0]);
    reader.Release = release[1];
    return reader;
  };
  const auto end = [](TReader& reader) {
    if (reader.Release >= 0) ::close(reader.Release);  // the reader ends
    if (reader.Pid > 0) ::waitpid(reader.Pid, nullptr, 0);
    reader = {};
  };
  TReader first = startReader();
  EXPECT_EQ(first.Result, 'r');
  TReader second = startReader();
  EXPECT_EQ(second.Result, 'h') << "a second read-only start beside the first";
  end(second);
  TDatabaseLock writer;
  EXPECT_EQ(writer.Acquire(file), TDatabaseLock::dlHeld) << "a start that can write beside a read-only one";
  end(first);
  EXPECT_EQ(writer.Acquire(file), TDatabaseLock::dlAcquired);
  EXPECT_TRUE(writer.Exclusive());
  TReader third = startReader();
  EXPECT_EQ(third.Result, 'h') << "a read-only start beside one that writes";
  end(third);
}

// ---- start-up check and the kept file -------------------------------------------------------------

// A database file that this process can read but not write: SQLite opens it for reading only, which the
// program must know (nothing it does is saved), and what keeps it from writing is told. Another owner
// and the mode are told by the program itself when it runs as another user (StartRefusalTest); root
// meets the immutable attribute here.
TEST(ReadOnlyDatabaseTest, IsKnownAtTheOpenWithTheReasonAndStaysSo) {
  TTempFolder folder;
  const std::string file = folder / "Echoplot.db";
  {
    TEchoplotDB db(file);
    EXPECT_FALSE(db.ReadOnly());
    EXPECT_EQ(WhyNotWritable(file).Kind, TWriteBlock::wbNone);
    AddHost(db, "192.0.2.1");
  }
  test::TUnwritableFile unwritable(file);
  if (!unwritable.Unavailable().empty()) GTEST_SKIP() << unwritable.Unavailable();
  const TWriteBlock block = WhyNotWritable(file);
  if (::geteuid() == 0) {
    EXPECT_EQ(block.Kind, TWriteBlock::wbImmutable);  // told apart: no change of mode or owner lifts it
    EXPECT_EQ(block.ErrorCode, EPERM);
  } else {
    EXPECT_EQ(block.Kind, TWriteBlock::wbMode);
    EXPECT_EQ(PermissionText(block.Mode), "r--r--r--");
  }
  TEchoplotDB db(file);
  EXPECT_TRUE(db.ReadOnly()) << unwritable.How();
  EXPECT_EQ(Addresses(db), "192.0.2.1");
  for (const bool madeWritable : {false, true}) {
    SCOPED_TRACE(madeWritable ? "made writable meanwhile" : "as at the open");
    if (madeWritable) unwritable.Undo();
    try {
      AddHost(db, "192.0.2.2");
      ADD_FAILURE() << "written";
    } catch (const ESQLiteException& e) {
      EXPECT_EQ(e.Code(), SQLITE_READONLY) << e.what();
      EXPECT_EQ(dynamic_cast<const EDatabaseReplaced*>(&e), nullptr) << e.what();
    }
    EXPECT_TRUE(db.ReadOnly());
    EXPECT_FALSE(db.FileReplaced());
  }
}

TEST(StartupCheckTest, NamesWhatMakesAFileUnusable) {
  TTempFolder folder;
  { TEchoplotDB good(folder / "good.db"); }
  MakeRawFile(folder / "empty-db.db", "CREATE TABLE OTHER (X)");
  MakeRawFile(folder / "foreign.db", "CREATE TABLE host (id INTEGER PRIMARY KEY, hostname TEXT)");
  WriteFile(folder / "text.db", std::string(4096, 'x'));
  {
    TEchoplotDB big(folder / "big.db");
    TDBLock lock(big);
    big.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 2000) "
             "INSERT INTO HOST (ADDRESS) SELECT 'host-' || I || '.example' FROM N");
  }
  const std::string bytes = ReadFile(folder / "big.db");
  WriteFile(folder / "truncated.db", bytes.substr(0, bytes.size() / 2));
  struct Case {
    const char* name;
    std::string file;
    std::string reason;  // start of the reason; empty: the file is used
  };
  const std::vector<Case> cases = {
      {"missing file (first start)", folder / "missing.db", ""},
      {"the program's own database", folder / "good.db", ""},
      {"a database without the program's tables gains them", folder / "empty-db.db", ""},
      {"another program's host table", folder / "foreign.db", "The file is not a database of this program (no column HOST.ADDRESS)"},
      {"not a database", folder / "text.db", "Unknown DB error (26): file is not a database"},
      {"malformed", folder / "truncated.db", "The database disk image is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reason = CheckDatabaseAtStart(c.file);
    if (c.reason.empty())
      EXPECT_EQ(reason, "");
    else
      EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
  }
}

// A program that ended in the middle of a transaction: its journal stays beside the file, hot. The
// transaction rewrote the host rows only; the hourly rows sit on pages of their own at the end.
void LeaveHotJournal(const std::string& file) {
  {
    TEchoplotDB db(file);
    TDBLock lock(db);
    db.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 500) "
            "INSERT INTO HOST (ADDRESS) SELECT 'host-' || I || '.example' FROM N");
    db.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 3000) "
            "INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT) "
            "SELECT 1 + I % 500, '2026-01-01 00:00:' || I, I FROM N");
  }
  const pid_t child = ::fork();
  if (child == 0) {
    sqlite3* handle = nullptr;
    sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    // A small cache spills the changed pages, so the journal is written and synced before the end.
    sqlite3_exec(handle, "PRAGMA cache_size = 2; BEGIN; UPDATE HOST SET DISPLAY_NAME = 'changed ' || ID", nullptr,
                 nullptr, nullptr);
    ::_exit(0);  // no rollback, no close
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(std::filesystem::exists(file + "-journal"));
}

TEST(StartupCheckTest, AFileWithAJournalIsJudgedAsSQLiteWillSeeItAndLeftUntouched) {
  TTempFolder folder;
  // Sound apart from the unfinished transaction: it passes, and its journal waits for the real open.
  const std::string sound = folder / "sound.db";
  LeaveHotJournal(sound);
  const std::string journal = ReadFile(sound + "-journal");
  EXPECT_EQ(CheckDatabaseAtStart(sound), "");
  EXPECT_EQ(ReadFile(sound + "-journal"), journal);

  // Damaged where the journal does not reach: named as damaged at once, both files kept as they were.
  const std::string damaged = folder / "damaged.db";
  LeaveHotJournal(damaged);
  std::string bytes = ReadFile(damaged);
  bytes.replace(bytes.size() - 8 * 4096, 4 * 4096, std::string(4 * 4096, '\xff'));
  WriteFile(damaged, bytes);
  const std::string damagedJournal = ReadFile(damaged + "-journal");
  const std::string reason = CheckDatabaseAtStart(damaged);
  EXPECT_EQ(reason.rfind("The database disk image is malformed", 0), 0u) << reason;
  EXPECT_EQ(reason.find(".check-"), std::string::npos) << "names the file, not the copy it checked: " << reason;
  EXPECT_EQ(ReadFile(damaged), bytes);
  EXPECT_EQ(ReadFile(damaged + "-journal"), damagedJournal);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"sound.db", "sound.db-journal", "damaged.db", "damaged.db-journal"}))
      << "the copies are gone";
}

// Everything under `root` by its path below it: a file's bytes, a link's target, or "folder".
std::map<std::string, std::string> Snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> found;
  std::error_code missing;
  for (const auto& entry : fs::recursive_directory_iterator(root, missing)) {
    const std::string below = entry.path().string().substr(root.size() + 1);
    if (entry.is_symlink())
      found[below] = "link to " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      found[below] = "folder";
    else
      found[below] = "file: " + ReadFile(entry.path());
  }
  return found;
}

// `snapshot` without the folders `gone` (names directly under its root) and all that was in them.
std::map<std::string, std::string> Without(std::map<std::string, std::string> snapshot, const std::set<std::string>& gone) {
  std::erase_if(snapshot, [&gone](const auto& entry) {
    return std::any_of(gone.begin(), gone.end(), [&entry](const std::string& name) {
      return entry.first == name || entry.first.rfind(name + "/", 0) == 0;
    });
  });
  return snapshot;
}

// What differs between two snapshots, one path a line; empty when nothing does.
std::string Differences(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  std::string text;
  for (const auto& [path, was] : before) {
    const auto now = after.find(path);
    if (now == after.end())
      text += "gone: " + path + "\n";
    else if (now->second != was)
      text += "changed: " + path + "\n";
  }
  for (const auto& [path, is] : after)
    if (before.count(path) == 0) text += "new: " + path + "\n";
  return text;
}

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Runs the start's check of `db`, which has a journal beside it, in a child that the system kills as
// soon as it writes a file past `fileSizeLimit` bytes: the check's scratch folder stays as the kill
// left it (the copy of the database cut short, its journal not copied). Gives the folder's path.
std::string LeaveKilledCheck(const std::string& db, rlim_t fileSizeLimit) {
  const std::string folder = std::filesystem::path(db).parent_path();
  const std::set<std::string> before = NamesIn(folder);
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_DUMPABLE, 0);  // no core file of it
    ::signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = fileSizeLimit;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(90);
    CheckDatabaseAtStart(db);
    ::_exit(0);
  }
  EXPECT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  std::set<std::string> left = NamesIn(folder);
  for (const std::string& name : before) left.erase(name);
  EXPECT_EQ(left.size(), 1u) << "one scratch folder left";
  return left.size() == 1 ? folder + "/" + *left.begin() : std::string();
}

// The one file in a leftover of the check besides the copies: its mark.
std::string MarkIn(const std::string& leftover) {
  for (const std::string& name : NamesIn(leftover))
    if (name.rfind("Echoplot.db", 0) != 0) return name;
  ADD_FAILURE() << "no mark in " << leftover;
  return {};
}

// A copy of a killed check's leftover folder, as another such kill leaves it.
void CopyFolder(const std::string& from, const std::string& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// A start killed while it checked a file with a journal left its copy in a scratch folder beside the
// file, marked as the check's own: the next check removes that folder, and nothing of the database
// goes with it. What is not exactly such a leftover keeps every file: another name, a folder without
// the mark (an older program's leftover, or one killed before its mark was written) or with another
// text in it, a link, a file, something else inside, another user's.
TEST(StartupCheckTest, TheScratchFolderOfAKilledCheckIsRemovedByTheNextAndNothingElse) {
  TTempFolder folder;
  const std::string db = folder / "sound.db";
  LeaveHotJournal(db);
  const std::string bytes = ReadFile(db), journal = ReadFile(db + "-journal");
  namespace fs = std::filesystem;
  // Killed while it copied the database, before the journal.
  const std::string killed = LeaveKilledCheck(db, bytes.size() / 2);
  ASSERT_FALSE(killed.empty());
  const std::string mark = MarkIn(killed);
  ASSERT_FALSE(mark.empty());
  const std::string markText = ReadFile(killed + "/" + mark);
  const auto leftover = [&](const std::string& name) { CopyFolder(killed, folder / name); };
  const bool root = ::geteuid() == 0;
  const struct {
    std::string Name;
    std::function<void(const std::string& path)> Make;
    bool Removed;
  } cases[] = {
      {"sound.db.check-Ab12Z9",  // killed after it copied both, as it checked the copy
       [&](const std::string& path) {
         leftover(fs::path(path).filename());
         WriteFile(path + "/Echoplot.db", bytes);
         WriteFile(path + "/Echoplot.db-journal", journal);
       },
       true},
      {"sound.db.check-Wal001",  // with the WAL files of a copy in WAL mode
       [&](const std::string& path) {
         leftover(fs::path(path).filename());
         WriteFile(path + "/Echoplot.db-wal", "wal");
         WriteFile(path + "/Echoplot.db-shm", "shm");
       },
       true},
      {"sound.db.check-Empty1", [](const std::string& path) { fs::create_directory(path); }, true},  // killed at once
      {"sound.db.check-Old001",  // without the mark: a leftover of an older program, or the user's
       [&](const std::string& path) {
         fs::create_directory(path);
         WriteFile(path + "/Echoplot.db", bytes);
         WriteFile(path + "/Echoplot.db-journal", journal);
       },
       false},
      {"sound.db.check-Cut001",  // the mark's text cut short
       [&](const std::string& path) {
         leftover(fs::path(path).filename());
         WriteFile(path + "/" + mark, markText.substr(0, markText.size() - 1));
       },
       false},
      {"sound.db.check-Long01",  // more than the mark's text
       [&](const std::string& path) {
         leftover(fs::path(path).filename());
         WriteFile(path + "/" + mark, markText + "x");
       },
       false},
      {"sound.db.check-Notes1",  // the user's note beside the copy
       [&](const std::string& path) {
         leftover(fs::path(path).filename());
         WriteFile(path + "/notes.txt", "mine");
       },
       false},
      {"sound.db.check-abc", [&](const std::string& path) { leftover(fs::path(path).filename()); }, false},  // not a name the check makes
      {"other.db.check-Ab12Z9", [&](const std::string& path) { leftover(fs::path(path).filename()); }, false},  // another database's
      {"sound.db.check-File01", [](const std::string& path) { WriteFile(path, "a file"); }, false},
      {"sound.db.check-Link01",  // a link to a folder that holds what a leftover holds
       [&](const std::string& path) {
         leftover("elsewhere");
         fs::create_directory_symlink("elsewhere", path);
       },
       false},
      {"sound.db.check-Other1",  // another user's
       [&](const std::string& path) {
         leftover(fs::path(path).filename());
         if (!root) return;
         for (const auto& entry : fs::recursive_directory_iterator(path)) ::chown(entry.path().c_str(), 65534, 65534);
         ::chown(path.c_str(), 65534, 65534);
       },
       !root},
  };
  std::set<std::string> removed = {fs::path(killed).filename()};
  for (const auto& c : cases) {
    c.Make(folder / c.Name);
    if (c.Removed) removed.insert(c.Name);
  }
  const std::map<std::string, std::string> before = Snapshot(folder.Path());

  EXPECT_EQ(CheckDatabaseAtStart(db), "");
  const std::map<std::string, std::string> after = Snapshot(folder.Path());
  EXPECT_EQ(Differences(Without(before, removed), after), "") << "each kept file as it was, byte for byte";
  for (const std::string& name : removed) EXPECT_FALSE(fs::exists(folder / name)) << name;
  // Nothing of the database is lost: its file and journal as they were, and it opens with every row.
  EXPECT_EQ(ReadFile(db), bytes);
  EXPECT_EQ(ReadFile(db + "-journal"), journal);
  TEchoplotDB opened(db);
  TDBLock lock(opened);
  opened.Prepare("SELECT COUNT(*) AS N, SUM(DISPLAY_NAME IS NULL) AS UNCHANGED FROM HOST");
  ASSERT_TRUE(opened.Step());
  EXPECT_EQ(opened.GetInt("N"), 500);
  EXPECT_EQ(opened.GetInt("UNCHANGED"), 500) << "the unfinished transaction is rolled back";
  opened.FinalizeStatement();
}

// A thousand leftovers go at one start, each with whatever its kill left in it.
TEST(StartupCheckTest, AThousandLeftoversAreAllRemoved) {
  TTempFolder folder;
  const std::string db = folder / "Echoplot.db";
  LeaveHotJournal(db);
  const std::string bytes = ReadFile(db), journal = ReadFile(db + "-journal");
  const std::string killed = LeaveKilledCheck(db, 8192);
  ASSERT_FALSE(killed.empty());
  for (int i = 1; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Echoplot.db.check-L%05d", i);
    CopyFolder(killed, folder / name);
    if (i % 3 == 0) WriteFile(folder / name + "/Echoplot.db-journal", "part of a journal");
  }
  EXPECT_EQ(CheckDatabaseAtStart(db), "");
  EXPECT_EQ(NamesIn(folder.Path()), (std::set<std::string>{"Echoplot.db", "Echoplot.db-journal"}));
  EXPECT_EQ(ReadFile(db), bytes);
  EXPECT_EQ(ReadFile(db + "-journal"), journal);
}

// A database of the user's own with one host, `address`.
void UsersDatabase(const std::string& file, const std::string& address) {
  TEchoplotDB db(file);
  AddHost(db, address);
}

// Nothing of the user's goes whatever a folder of the check's name holds or leads to, and the start
// goes on: the database itself in such a folder behind a link, the user's own folder of that name, a
// folder that bears the mark but holds the database, or a file with another name besides.
TEST(StartupCheckTest, NoFileOfTheUsersIsRemovedWhateverTheFolderHoldsOrLeadsTo) {
  namespace fs = std::filesystem;
  TTempFolder source;
  LeaveHotJournal(source / "Echoplot.db");
  const std::string killed = LeaveKilledCheck(source / "Echoplot.db", 8192);
  ASSERT_FALSE(killed.empty());
  const std::string mark = MarkIn(killed);
  ASSERT_FALSE(mark.empty());
  const std::string markText = ReadFile(killed + "/" + mark);
  const struct {
    const char* Why;
    std::function<void(TTempFolder& folder)> Make;
    const char* Hosts;  // what the start finds in the database
  } cases[] = {
      {"the database is a link to Echoplot.db.check-Mydb01/Echoplot.db",
       [](TTempFolder& folder) {
         fs::create_directory(folder / "Echoplot.db.check-Mydb01");
         UsersDatabase(folder / "Echoplot.db.check-Mydb01/Echoplot.db", "192.0.2.1");
         fs::create_symlink("Echoplot.db.check-Mydb01/Echoplot.db", folder / "Echoplot.db");
       },
       "192.0.2.1"},
      {"so, and that folder bears the check's mark",
       [&](TTempFolder& folder) {
         fs::create_directory(folder / "Echoplot.db.check-Mydb01");
         UsersDatabase(folder / "Echoplot.db.check-Mydb01/Echoplot.db", "192.0.2.1");
         WriteFile(folder / "Echoplot.db.check-Mydb01/" + mark, markText);
         fs::create_symlink("Echoplot.db.check-Mydb01/Echoplot.db", folder / "Echoplot.db");
       },
       "192.0.2.1"},
      {"the user's own folder Echoplot.db.check-backup",
       [](TTempFolder& folder) {
         UsersDatabase(folder / "Echoplot.db", "192.0.2.1");
         fs::create_directory(folder / "Echoplot.db.check-backup");
         UsersDatabase(folder / "Echoplot.db.check-backup/Echoplot.db", "192.0.2.2");
       },
       "192.0.2.1"},
      {"a marked folder whose copy is another name of a file of the user's",
       [&](TTempFolder& folder) {
         UsersDatabase(folder / "Echoplot.db", "192.0.2.1");
         UsersDatabase(folder / "mine.db", "192.0.2.3");
         CopyFolder(killed, folder / "Echoplot.db.check-Hard01");
         fs::remove(folder / "Echoplot.db.check-Hard01/Echoplot.db");
         fs::create_hard_link(folder / "mine.db", folder / "Echoplot.db.check-Hard01/Echoplot.db");
       },
       "192.0.2.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TTempFolder folder;
    c.Make(folder);
    const std::map<std::string, std::string> before = Snapshot(folder.Path());
    EXPECT_EQ(CheckDatabaseAtStart(folder / "Echoplot.db"), "");
    EXPECT_EQ(Differences(before, Snapshot(folder.Path())), "") << "every file as it was, byte for byte";
    EXPECT_EQ(ErrorOf([&] {
                TEchoplotDB db(folder / "Echoplot.db");
                EXPECT_EQ(Addresses(db), c.Hosts);
              }),
              "(no error)");
  }
}

// A folder of another file system, or of another mount of the same one, on a folder of the check's
// name keeps its files even when they are what a leftover holds: the clean-up never crosses a mount.
TEST(StartupCheckTest, AFolderMountedOnAScratchFoldersNameKeepsItsFiles) {
  namespace fs = std::filesystem;
  TTempFolder source;
  LeaveHotJournal(source / "Echoplot.db");
  const std::string killed = LeaveKilledCheck(source / "Echoplot.db", 8192);
  ASSERT_FALSE(killed.empty());
  const std::string mark = MarkIn(killed);
  ASSERT_FALSE(mark.empty());
  const std::string markText = ReadFile(killed + "/" + mark);
  enum TMount { mTmpfs, mBind };
  const struct {
    const char* Why;
    TMount Mount;
    bool Marked;
  } cases[] = {
      {"a tmpfs holding a database", mTmpfs, false},
      {"a tmpfs holding what a leftover holds", mTmpfs, true},
      {"a folder of the same file system bind-mounted, holding what a leftover holds", mBind, true},
  };
  constexpr int kKept = 0, kChanged = 1, kNoMount = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TTempFolder folder;
    const std::string db = folder / "Echoplot.db", target = folder / "Echoplot.db.check-Mount1";
    UsersDatabase(db, "192.0.2.1");
    fs::create_directory(target);
    const std::string theirs = folder / "theirs";  // what is bound on it
    fs::create_directory(theirs);
    const auto fill = [&](const std::string& at) {
      UsersDatabase(at + "/Echoplot.db", "192.0.2.2");
      if (c.Marked) WriteFile(at + "/" + mark, markText);
    };
    if (c.Mount == mBind) fill(theirs);
    const std::map<std::string, std::string> before = Snapshot(folder.Path());
    // In a mount namespace of the child's own, whose mounts never reach the system's.
    const pid_t child = ::fork();
    if (child == 0) {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoMount);
      if (c.Mount == mTmpfs) {
        if (::mount("echoplot-test", target.c_str(), "tmpfs", 0, "size=1m") != 0) ::_exit(kNoMount);
        fill(target);
      } else if (::mount(theirs.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        ::_exit(kNoMount);
      }
      const std::map<std::string, std::string> mounted = Snapshot(target);
      const bool passed = CheckDatabaseAtStart(db).empty();
      ::_exit(passed && Snapshot(target) == mounted ? kKept : kChanged);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == kNoMount) {
      std::printf("Not tried: %s: no mount namespace or mount of its own here\n", c.Why);
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), kKept) << "the mounted folder's files are kept, byte for byte";
    EXPECT_EQ(Differences(before, Snapshot(folder.Path())), "");
  }
}

// A leftover put in another folder's place while the clean-up runs (between its judgement and its
// removal) never costs that folder anything: the clean-up empties the folder it judged, through the
// descriptor it opened, and removes a name only while it still leads there.
TEST(StartupCheckTest, AFolderPutInTheLeftoversPlaceWhileItIsRemovedKeepsItsFiles) {
  namespace fs = std::filesystem;
  TTempFolder source;
  LeaveHotJournal(source / "Echoplot.db");
  const std::string killed = LeaveKilledCheck(source / "Echoplot.db", 8192);
  ASSERT_FALSE(killed.empty());
  const std::string mark = MarkIn(killed);
  ASSERT_FALSE(mark.empty());
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link to another folder" : "another folder renamed into its name");
    TTempFolder folder;
    const std::string db = folder / "Echoplot.db", leftover = folder / "Echoplot.db.check-Race01";
    UsersDatabase(db, "192.0.2.1");
    CopyFolder(killed, leftover);
    // A folder of the user's that holds what a leftover holds (with a link, its mark too; renamed into
    // the leftover's place, its database alone).
    const std::string theirs = folder / "theirs";
    fs::create_directory(theirs);
    UsersDatabase(theirs + "/Echoplot.db", "192.0.2.2");
    if (link) fs::copy_file(killed + "/" + mark, theirs + "/" + mark);
    const std::map<std::string, std::string> before = Snapshot(theirs);
    int judged = 0;
    RemoveScratchLeftovers(db, [&](const std::string& name) {
      ++judged;
      EXPECT_EQ(name, "Echoplot.db.check-Race01");
      ASSERT_EQ(::rename(leftover.c_str(), (folder / "moved").c_str()), 0);
      if (link)
        ASSERT_EQ(::symlink("theirs", leftover.c_str()), 0);
      else
        ASSERT_EQ(::rename(theirs.c_str(), leftover.c_str()), 0);
    });
    EXPECT_EQ(judged, 1);
    if (link) {
      EXPECT_EQ(fs::read_symlink(leftover), "theirs");
      EXPECT_EQ(Differences(before, Snapshot(theirs)), "") << "every file of the folder linked to, byte for byte";
    } else {
      EXPECT_EQ(Differences(before, Snapshot(leftover)), "") << "every file of the folder renamed in, byte for byte";
    }
    TEchoplotDB opened(db);
    EXPECT_EQ(Addresses(opened), "192.0.2.1");
  }
}

TEST(StartupCheckTest, TheUnusableFileIsKeptUnderADatedNameNeverOverwritten) {
  TTempFolder folder;
  const std::string db = folder / "Echoplot.db";
  WriteFile(db, "damaged one");
  WriteFile(db + "-journal", "its journal");
  WriteFile(folder / "Echoplot-2026-12-13.db", "kept earlier today");
  EXPECT_EQ(DatedFileName(db, "2026-12-13"), folder / "Echoplot-2026-12-13-2.db");
  EXPECT_EQ(KeepDamagedDatabase(db, "2026-12-13"), folder / "Echoplot-2026-12-13-2.db");
  EXPECT_FALSE(std::filesystem::exists(db));
  EXPECT_FALSE(std::filesystem::exists(db + "-journal")) << "a new database must not take up the old journal";
  EXPECT_EQ(ReadFile(folder / "Echoplot-2026-12-13-2.db"), "damaged one");
  EXPECT_EQ(ReadFile(folder / "Echoplot-2026-12-13-2.db-journal"), "its journal");
  EXPECT_EQ(ReadFile(folder / "Echoplot-2026-12-13.db"), "kept earlier today");
  EXPECT_EQ(DatedFileName(folder / "noext", "2026-12-13"), folder / "noext-2026-12-13");
  EXPECT_THROW(KeepDamagedDatabase(folder / "missing.db", "2026-12-13"), EOSError);
}

// ---- a database changed under the running program ---------------------------------------------

// The program is its database's only writer (the one-program lock), so a file that another program
// put in the database's place or wrote into while it runs is a replacement: nothing of the program's
// is written into it, every write says so and an import refuses. An export gives the data the
// program holds, from the file it holds, while that is as the program left it; a file written into
// holds none of it, and the export refuses. It never gives the other file's hosts.
TEST(ReplacedDatabaseTest, NothingIsWrittenIntoAnotherFileAndItsHostsAreNeverExported) {
  enum TWay { wRename, wRemove, wBindMount, wCopySameCounters, wCopyOtherCounters };
  const struct {
    const char* Why;
    TWay Way;
    bool Exported;  // else the export refuses
    bool ForGood;   // only a restart lets the program save again: the file is written or has no name left
  } cases[] = {
      {"another database renamed over it", wRename, true, true},
      {"removed", wRemove, true, true},
      {"another database bind-mounted over it", wBindMount, true, false},
      {"another database copied into it, with the same header counters", wCopySameCounters, false, true},
      {"another database copied into it, with other header counters", wCopyOtherCounters, false, true},
  };
  const std::string own = "192.0.2.1,192.0.2.2,192.0.2.3,192.0.2.4,192.0.2.5";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TTempFolder folder;
    const std::string live = folder / "Echoplot.db", other = folder / "other.db";
    const std::string imported = folder / "import.db";
    {
      TEchoplotDB file(imported);
      AddHost(file, "imported.example");
    }
    TEchoplotDB db(live);
    for (int i = 1; i <= 5; ++i) AddHost(db, "192.0.2." + std::to_string(i));
    AddHour(db, 1, 3);
    ASSERT_EQ(Addresses(db), own);  // SQLite now holds the pages in its cache

    ForeignDatabase(live, other, c.Way == wCopySameCounters);
    if (::testing::Test::HasFatalFailure()) return;
    bool mounted = false;
    switch (c.Way) {
      case wRename:
        ASSERT_EQ(std::rename(other.c_str(), live.c_str()), 0);
        break;
      case wRemove:
        ASSERT_EQ(std::remove(live.c_str()), 0);
        break;
      case wBindMount:
        // In a mount namespace of this test's own, whose mounts never reach the system's.
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(other.c_str(), live.c_str(), nullptr, MS_BIND, nullptr) != 0) {
          std::printf("Not tried: %s: no mount namespace of its own (%s)\n", c.Why, std::strerror(errno));
          continue;
        }
        mounted = true;
        break;
      case wCopySameCounters:
      case wCopyOtherCounters:
        WriteInto(live, ReadFile(other));
        if (::testing::Test::HasFatalFailure()) return;
        break;
    }
    const std::string placed = ReadFile(live);  // what now stands at the database's path, if anything
    EXPECT_TRUE(db.FileReplaced());
    EXPECT_EQ(db.FileReplacedForGood(), c.ForGood);

    // Writes of every kind: a host, the hour's counters, a transaction.
    for (const auto& write : std::vector<std::function<void()>>{
             [&] { AddHost(db, "192.0.2.6"); }, [&] { AddHour(db, 2, 4); },
             [&] {
               TDBLock lock(db);
               db.BeginTransaction();
               db.Exec("UPDATE HOST SET PAUSED = 1");
               db.Commit();
             }}) {
      try {
        write();
        ADD_FAILURE() << "written";
      } catch (const EDatabaseReplaced& e) {
        EXPECT_EQ(e.ForGood(), c.ForGood) << e.what();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    std::string error = ErrorOf([&] {
      TDBLock lock(db);
      db.RestoreFrom(imported);
    });
    EXPECT_NE(error.find("replaced or removed"), std::string::npos) << "the import: " << error;

    // The export: the program's data, or a refusal that says why.
    const std::string exported = folder / "exp.db";
    error = ErrorOf([&] { db.BackupTo(exported, true); });
    if (c.Exported) {
      EXPECT_EQ(error, "(no error)");
      EXPECT_EQ(FileContent(exported).first, own);
    } else {
      EXPECT_NE(error.find("replaced or removed"), std::string::npos) << "the export: " << error;
      EXPECT_FALSE(std::filesystem::exists(exported));
    }

    // Whatever stands at the path now is exactly as it was put there.
    if (!placed.empty()) {
      EXPECT_TRUE(ReadFile(live) == placed) << "the file in the database's place was written";
      const auto [hosts, verdict] = FileContent(live);
      EXPECT_EQ(hosts, kForeignHosts);
      EXPECT_EQ(verdict, "ok");
    } else {
      EXPECT_FALSE(std::filesystem::exists(live)) << "nothing is made in the removed file's place";
    }
    if (mounted) ::umount2(live.c_str(), MNT_DETACH);
  }
}

// Waits until a file written now gets a later modification time than `file` has: file systems stamp
// times from a clock that ticks every few milliseconds, so that a time set at once may be the same.
void WaitForTheNextTimestamp(const std::string& file) {
  struct stat marked {};
  ASSERT_EQ(::stat(file.c_str(), &marked), 0);
  const std::string probe = file + ".tick";
  for (;;) {
    WriteFile(probe, "tick");
    struct stat now {};
    ASSERT_EQ(::stat(probe.c_str(), &now), 0);
    if (now.st_mtim.tv_sec != marked.st_mtim.tv_sec || now.st_mtim.tv_nsec != marked.st_mtim.tv_nsec) break;
  }
  std::remove(probe.c_str());
}

// Writes of every kind that the program makes; each must go through.
void ExpectTheProgramsWritesGoOn(TEchoplotDB& db, int round) {
  const std::string host = "198.51.100." + std::to_string(round);
  EXPECT_EQ(ErrorOf([&] { AddHour(db, AddHost(db, host), round); }), "(no error)");
  EXPECT_EQ(ErrorOf([&] {
              TDBLock lock(db);
              db.BeginTransaction();
              db.Exec("UPDATE HOST SET PAUSED = 1 - PAUSED");
              db.Commit();
            }),
            "(no error)");
  EXPECT_FALSE(db.FileReplaced());
}

// Changes that leave every byte of the file as the program wrote it move only its change time:
// none is a replacement, and the program's writes, an export and an import go on. A file renamed away
// is refused while its path leads elsewhere and is the program's again once it leads back.
struct TContentKept {
  const char* Why;
  // Makes the change; 0, or the errno of a change that the file system refuses.
  int (*Change)(TEchoplotDB& db, const std::string& live, const struct stat& first);
};
void PrintTo(const TContentKept& c, std::ostream* out) { *out << c.Why; }
class ContentKeptTest : public ::testing::TestWithParam<TContentKept> {};

int SetAccessTime(const std::string& live, const struct timespec& atime) {
  const struct timespec times[2] = {atime, {0, UTIME_OMIT}};
  return ::utimensat(AT_FDCWD, live.c_str(), times, 0) == 0 ? 0 : errno;
}

int64_t NanosecondsLater(const struct timespec& a, const struct timespec& b) {
  return (int64_t{b.tv_sec} - a.tv_sec) * 1000000000 + (b.tv_nsec - a.tv_nsec);
}

// Both times put back by `tool` after the program's last write; says how far the modification time moved.
int TimesPutBack(test::TTimesTool tool, const std::string& live, const struct stat& first) {
  std::string how;
  const int result = test::PutTimesBack(tool, live, &how);
  struct stat now {};
  if (::stat(live.c_str(), &now) != 0) return errno;
  std::printf("%s: the modification time moved by %lld ns\n", how.c_str(),
              static_cast<long long>(NanosecondsLater(first.st_mtim, now.st_mtim)));
  if (tool == test::TTimesTool::Cpio || tool == test::TTimesTool::Perl) {
    EXPECT_EQ(now.st_mtim.tv_nsec, 0) << "whole seconds";
  } else if (tool == test::TTimesTool::Node) {
    EXPECT_LE((now.st_mtim.tv_nsec + 1000) % 1000000, 2000) << "whole milliseconds, within a microsecond";
  }
  return result;
}

const TContentKept kContentKept[] = {
    {"chmod to the mode it has",
     [](TEchoplotDB&, const std::string& live, const struct stat& first) {
       return ::chmod(live.c_str(), first.st_mode & 07777);
     }},
    {"chown to its own owner",
     [](TEchoplotDB&, const std::string& live, const struct stat& first) {
       return ::chown(live.c_str(), first.st_uid, first.st_gid);
     }},
    {"chmod 600 and back",
     [](TEchoplotDB&, const std::string& live, const struct stat& first) {
       return ::chmod(live.c_str(), 0600) == 0 ? ::chmod(live.c_str(), first.st_mode & 07777) : -1;
     }},
    {"touch -a",
     [](TEchoplotDB&, const std::string& live, const struct stat&) { return SetAccessTime(live, {0, UTIME_NOW}); }},
    {"the access time put back (tar --atime-preserve=replace)",
     [](TEchoplotDB&, const std::string& live, const struct stat&) {
       struct stat now {};
       return ::stat(live.c_str(), &now) == 0 ? SetAccessTime(live, now.st_atim) : -1;
     }},
    {"both times put back by cpio -o -a (whole seconds)",
     [](TEchoplotDB&, const std::string& live, const struct stat& first) {
       return TimesPutBack(test::TTimesTool::Cpio, live, first);
     }},
    {"both times put back by Perl's utime (whole seconds)",
     [](TEchoplotDB&, const std::string& live, const struct stat& first) {
       return TimesPutBack(test::TTimesTool::Perl, live, first);
     }},
    {"both times put back by Python's os.utime (through floats)",
     [](TEchoplotDB&, const std::string& live, const struct stat& first) {
       return TimesPutBack(test::TTimesTool::Python, live, first);
     }},
    {"both times put back by Node's fs.utimesSync (to the nearest millisecond, here a later one)",
     [](TEchoplotDB& db, const std::string& live, const struct stat& first) {
       // Node rounds to the nearest millisecond: a write stamped in the second half of a millisecond
       // gets a later time back. The program writes until its write is stamped so.
       struct stat written = first;
       static int hour = 10;  // a new hour for each write, also when the change is made again
       for (int round = 10; written.st_mtim.tv_nsec % 1000000 < 500000 && round < 200; ++round) {
         std::this_thread::sleep_for(std::chrono::microseconds(300));
         AddHour(db, 1, hour++);
         if (::stat(live.c_str(), &written) != 0) return errno;
       }
       EXPECT_GE(written.st_mtim.tv_nsec % 1000000, 500000) << "no write stamped in a millisecond's second half";
       return TimesPutBack(test::TTimesTool::Node, live, written);
     }},
    {"touch -m (the modification time set to the clock's, later than the program's last write)",
     [](TEchoplotDB&, const std::string& live, const struct stat& first) {
       WaitForTheNextTimestamp(live);
       return TimesPutBack(test::TTimesTool::Touch, live, first);
     }},
    {"both times put back a float's rounding later (a time just before a whole second comes back as it)",
     [](TEchoplotDB&, const std::string& live, const struct stat& first) {
       struct timespec times[2] = {first.st_atim, first.st_mtim};
       times[1].tv_nsec += 238;  // one step of a double near today's time in seconds
       if (times[1].tv_nsec >= 1000000000) {
         times[1].tv_nsec -= 1000000000;
         ++times[1].tv_sec;
       }
       return ::utimensat(AT_FDCWD, live.c_str(), times, 0) == 0 ? 0 : errno;
     }},
    {"an extended attribute set",
     [](TEchoplotDB&, const std::string& live, const struct stat&) {
       return ::setxattr(live.c_str(), "user.echoplot.test", "1", 1, 0) == 0 ? 0 : errno;
     }},
    {"a hard link made and removed",
     [](TEchoplotDB&, const std::string& live, const struct stat&) {
       const std::string hard = live + ".hard";
       return ::link(live.c_str(), hard.c_str()) == 0 ? ::unlink(hard.c_str()) : -1;
     }},
    {"renamed away and back",
     [](TEchoplotDB& db, const std::string& live, const struct stat&) {
       const std::string away = live + ".away";
       if (std::rename(live.c_str(), away.c_str()) != 0) return -1;
       EXPECT_TRUE(db.FileReplaced()) << "while the path leads to no file";
       EXPECT_FALSE(db.FileReplacedForGood()) << "the file has a name and may come back";
       EXPECT_NE(ErrorOf([&] { AddHost(db, "192.0.2.99"); }).find("replaced or removed"), std::string::npos);
       return std::rename(away.c_str(), live.c_str());
     }},
    {"removed while a hard link keeps it, and linked back",
     [](TEchoplotDB& db, const std::string& live, const struct stat&) {
       const std::string kept = live + ".kept";
       if (::link(live.c_str(), kept.c_str()) != 0 || ::unlink(live.c_str()) != 0) return -1;
       EXPECT_TRUE(db.FileReplaced()) << "while the path leads to no file";
       EXPECT_FALSE(db.FileReplacedForGood()) << "the file has a name and may come back";
       if (::link(kept.c_str(), live.c_str()) != 0) return -1;
       return ::unlink(kept.c_str());
     }},
};

// Each change made twice: on a file taken up at the start, before the program's first write into it
// (which compares the whole content with the file taken up), and after the program's writes.
TEST_P(ContentKeptTest, IsNoReplacement) {
  TTempFolder folder;
  const std::string live = folder / "Echoplot.db";
  {
    TEchoplotDB before(live);
    AddHost(before, "192.0.2.1");
  }
  TEchoplotDB db(live);
  struct stat first {};
  ASSERT_EQ(::stat(live.c_str(), &first), 0);
  int error = GetParam().Change(db, live, first);
  if (error == ENOTSUP || error == EOPNOTSUPP) GTEST_SKIP() << "the file system refuses it: " << std::strerror(error);
  ASSERT_EQ(error, 0) << std::strerror(errno);
  EXPECT_FALSE(db.FileReplaced()) << "before the first write";
  ExpectTheProgramsWritesGoOn(db, 1);
  ASSERT_EQ(::stat(live.c_str(), &first), 0);
  error = GetParam().Change(db, live, first);
  ASSERT_EQ(error, 0) << std::strerror(errno);
  EXPECT_FALSE(db.FileReplaced());
  ExpectTheProgramsWritesGoOn(db, 2);
  const std::string exported = folder / "exp.db";
  EXPECT_EQ(ErrorOf([&] { db.BackupTo(exported, true); }), "(no error)");
  EXPECT_EQ(FileContent(exported).first, "192.0.2.1,198.51.100.1,198.51.100.2");
  EXPECT_EQ(ErrorOf([&] {
              TDBLock lock(db);
              db.RestoreFrom(exported);
            }),
            "(no error)");
  EXPECT_FALSE(db.FileReplaced());
}

INSTANTIATE_TEST_SUITE_P(ReplacedDatabase, ContentKeptTest, ::testing::ValuesIn(kContentKept),
                         [](const ::testing::TestParamInfo<TContentKept>& info) {
                           std::string name;
                           for (const char* c = info.param.Why; *c && *c != '('; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// What keeps the size and the whole header is still found where the program wrote last, and times put
// back do not hide another header: bytes written into the page of the program's last write (its times
// put back), and another database copied in with the program's times put back on it (cp -p).
TEST(ReplacedDatabaseTest, AWriteThatKeepsTheHeaderOrTimesPutBackOnAnotherFileAreFound) {
  const struct {
    const char* Why;
    bool OtherDatabase;
  } cases[] = {{"the page of the program's last write written into, size, header and times kept", false},
               {"another database copied in, the program's times put back on it", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TTempFolder folder;
    const std::string live = folder / "Echoplot.db", other = folder / "other.db";
    TEchoplotDB db(live);
    ExpectTheProgramsWritesGoOn(db, 1);
    const std::string before = ReadFile(live);
    AddHour(db, 1, 7);
    const std::string after = ReadFile(live);
    struct stat first {};
    ASSERT_EQ(::stat(live.c_str(), &first), 0);
    const struct timespec times[2] = {first.st_atim, first.st_mtim};
    if (c.OtherDatabase) {
      ForeignDatabase(live, other, false);
      WriteInto(live, ReadFile(other));
    } else {
      // SQLite writes a commit's pages in ascending order: the last page that changed is its last write.
      ASSERT_EQ(before.size(), after.size());
      size_t last = 0;
      for (size_t page = 0; page < after.size(); page += 4096)
        if (after.compare(page, 4096, before, page, 4096) != 0) last = page;
      ASSERT_GT(last, 0u) << "the write changed a page besides the header's";
      const int fd = ::open(live.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const std::string bytes(16, 'x');
      EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(last + 2000)), 16);
      ::close(fd);
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, live.c_str(), times, 0), 0);
    EXPECT_TRUE(db.FileReplaced());
    EXPECT_NE(ErrorOf([&] { AddHost(db, "192.0.2.99"); }).find("replaced or removed"), std::string::npos);
  }
}

// Databases made by one script (a fleet's provisioning, a test set-up) alike in size, 100-byte header
// and last 4 KiB, and unlike in their rows: one copied over the other after the program took it up,
// before its first write. The first write compares the whole content with the file taken up: it is
// refused and said to be a replacement, and the copy stays as put, whole. So is an export, which
// would read the copy's pages for the program's.
TEST(ReplacedDatabaseTest, ACopyAlikeInSizeHeaderAndLastBytesPutInPlaceBeforeTheFirstWriteIsFound) {
  TTempFolder folder;
  const std::string live = folder / "Echoplot.db", other = folder / "other.db";
  const auto provision = [](const std::string& file, int hosts) {
    TEchoplotDB db(file);
    TDBLock lock(db);
    db.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < " + std::to_string(hosts) +
            ") INSERT INTO HOST (ADDRESS) SELECT '192.0.2.' || I FROM N");
  };
  provision(live, 5);
  provision(other, 3);
  const std::string own = ReadFile(live), placed = ReadFile(other);
  ASSERT_EQ(own.size(), placed.size());
  ASSERT_EQ(own.substr(0, 100), placed.substr(0, 100)) << "the same header";
  ASSERT_EQ(own.substr(own.size() - 4096), placed.substr(placed.size() - 4096)) << "the same last 4 KiB";
  ASSERT_NE(own, placed);

  const struct {
    const char* Why;
    std::function<void(TEchoplotDB&)> Write;
  } writes[] = {
      {"a host added", [](TEchoplotDB& db) { AddHost(db, "192.0.2.99"); }},
      {"the minute's counters", [](TEchoplotDB& db) { AddHour(db, 1, 1); }},
      {"an export", [&](TEchoplotDB& db) { db.BackupTo(folder / "exp.db", true); }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.Why);
    WriteFile(live, own);
    TEchoplotDB db(live);
    ASSERT_EQ(Addresses(db), "192.0.2.1,192.0.2.2,192.0.2.3,192.0.2.4,192.0.2.5");
    WriteInto(live, placed);  // as cp does: the same file, cut and written
    EXPECT_NE(ErrorOf([&] { w.Write(db); }).find("replaced or removed"), std::string::npos);
    EXPECT_TRUE(db.FileReplaced());
    EXPECT_NE(ErrorOf([&] { AddHost(db, "192.0.2.98"); }).find("replaced or removed"), std::string::npos);
    EXPECT_TRUE(ReadFile(live) == placed) << "the copy was written into";
    EXPECT_FALSE(std::filesystem::exists(folder / "exp.db"));
    EXPECT_FALSE(std::filesystem::exists(live + "-journal"));
  }
  EXPECT_EQ(FileContent(live), std::make_pair(std::string("192.0.2.1,192.0.2.2,192.0.2.3"), std::string("ok")));
}

// A database that another program left in WAL mode with its writes still in the log (it was killed):
// the log is merged into the file before the file is marked, so the merge is no replacement, and the
// other program's writes are kept.
TEST(ReplacedDatabaseTest, ADatabaseLeftInWalModeWithUnmergedWritesIsNoReplacement) {
  TTempFolder folder;
  const std::string live = folder / "Echoplot.db";
  {
    TEchoplotDB db(live);
    AddHost(db, "192.0.2.1");
  }
  // Two commits that grow the file: the log holds new versions of the header's page.
  test::LeaveUnmergedWal(live, test::kWalHostsSql);
  if (::testing::Test::HasFatalFailure()) return;
  std::unique_ptr<TEchoplotDB> db;
  ASSERT_EQ(ErrorOf([&] { db = std::make_unique<TEchoplotDB>(live); }), "(no error)");
  EXPECT_FALSE(db->FileReplaced());
  EXPECT_EQ(Pragma(*db, "journal_mode"), "delete");
  EXPECT_FALSE(std::filesystem::exists(live + "-wal"));
  ExpectTheProgramsWritesGoOn(*db, 1);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) AS N FROM HOST WHERE ADDRESS LIKE 'wal-%'"), test::kWalHosts);
}

// The program's own writes of every shape move the file's mark along: statements that each commit,
// transactions that SQLite spills into the file before they commit or roll back, a failing statement,
// and a journal left by a crash that the next start plays back.
TEST(ReplacedDatabaseTest, TheProgramsOwnWritesOfEveryShapeAreNoReplacement) {
  TTempFolder folder;
  const std::string live = folder / "Echoplot.db";
  LeaveHotJournal(live);
  TEchoplotDB db(live);
  EXPECT_FALSE(std::filesystem::exists(live + "-journal")) << "played back at the open";
  const auto bulk = [](int rows) {
    return "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < " + std::to_string(rows) +
           ") INSERT INTO HOST (ADDRESS, DISPLAY_NAME) SELECT 'spill-' || I || '.example', hex(randomblob(200)) FROM N";
  };
  const struct {
    const char* Why;
    std::function<void()> Write;
  } cases[] = {
      {"three statements that each commit",
       [&] {
         TDBLock lock(db);
         db.Exec("INSERT INTO HOST (ADDRESS) VALUES ('a.example'); INSERT INTO HOST (ADDRESS) VALUES "
                 "('b.example'); DELETE FROM HOST WHERE ADDRESS IN ('a.example', 'b.example')");
       }},
      {"a transaction spilled into the file, then committed",
       [&] {
         TDBLock lock(db);
         db.BeginTransaction();
         db.Exec(bulk(3000));
         db.Exec("UPDATE HOST SET PAUSED = 1 WHERE ADDRESS LIKE 'spill-%'");
         db.Commit();
       }},
      {"a transaction spilled into the file, then rolled back",
       [&] {
         TDBLock lock(db);
         db.BeginTransaction();
         db.Exec("DELETE FROM HOST WHERE ADDRESS LIKE 'spill-%'");
         db.Exec(bulk(3000));
         db.Rollback();
       }},
      {"a statement that fails after spilling",
       [&] {
         TDBLock lock(db);
         EXPECT_THROW(db.Exec(bulk(3000) + " UNION ALL SELECT NULL, NULL"), ESQLiteException);
       }},
  };
  {
    TDBLock lock(db);
    db.Exec("PRAGMA cache_size = 10");  // pages: a few hundred rows fill the cache
  }
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    c.Write();
    EXPECT_FALSE(db.FileReplaced());
    ExpectTheProgramsWritesGoOn(db, ++round);
  }
  EXPECT_EQ(FileContent(live).second, "ok");
}

// A database file longer than the pages its header counts: SQLite reads it as it is and never cuts it
// at a commit (a backup restored with cp over a longer file, a tool that pads files). What the program
// writes into it is its own, on every start.
TEST(ReplacedDatabaseTest, AFileLongerThanItsPagesIsTheProgramsOwnOnEveryStart) {
  const struct {
    const char* Why;
    std::string Appended;
  } cases[] = {
      {"a page of zeros appended", std::string(4096, '\0')},
      {"100 bytes appended", std::string(100, 'x')},
      {"ten pages of other bytes appended", std::string(40960, '\x5a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TTempFolder folder;
    const std::string live = folder / "Echoplot.db";
    {
      TEchoplotDB db(live);
      for (int i = 1; i <= 3; ++i) AddHost(db, "192.0.2." + std::to_string(i));
    }
    {
      std::ofstream out(live, std::ios::binary | std::ios::app);
      out << c.Appended;
    }
    ASSERT_EQ(FileContent(live), std::make_pair(std::string("192.0.2.1,192.0.2.2,192.0.2.3"), std::string("ok")));
    std::string hosts = "192.0.2.1,192.0.2.2,192.0.2.3";
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      TEchoplotDB db(live);
      EXPECT_FALSE(db.FileReplaced());
      for (int round = 1; round <= 2; ++round) {
        ExpectTheProgramsWritesGoOn(db, start * 10 + round);
        hosts += ",198.51.100." + std::to_string(start * 10 + round);
      }
    }
    EXPECT_EQ(FileContent(live), std::make_pair(hosts, std::string("ok")));
  }
}

// Another program that opens the database file the moment SQLite lets go of it after a failed write,
// before the program's next statement: a backup by the sqlite3 shell (or Python's sqlite3), which plays
// a journal that it finds hot back into the file, as every SQLite program does. Run from inside SQLite's last unlock
// of the file (its system call table), when a journal is there.
struct TOutsider {
  static inline std::string File, Backup;
  static inline bool Armed = false;
  static inline int Ran = -1;  // the backup's exit status, once it ran
  static inline int (*Real)(int, int, ...) = nullptr;

  static int Fcntl(int fd, int op, ...) {
    va_list args;
    va_start(args, op);
    void* arg = va_arg(args, void*);
    va_end(args);
    const int rc = Real(fd, op, arg);
    const auto* lock = static_cast<const struct flock*>(arg);
    struct stat held {}, named {}, journal {};
    if (Armed && op == F_SETLK && lock->l_type == F_UNLCK && lock->l_start == 0 && lock->l_len == 0 &&
        ::fstat(fd, &held) == 0 && ::stat(File.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        ::stat((File + "-journal").c_str(), &journal) == 0 && journal.st_size > 0) {
      Armed = false;
      Ran = test::BackupByAnotherProgram(File, Backup);
    }
    return rc;
  }
};

// The data folder's file system refuses a write of SQLite's after the program's transaction made the
// file longer (its cache spilled new pages into it): SQLite ends the transaction and leaves the longer
// file with its journal, hot, for the next opener of the file. The program plays it back at once,
// before the failure is told; another program that opens the file first (a backup) plays it back
// itself, and the file it leaves is the program's. That is no replacement: the failure says what it
// is, the file is as before the transaction, and the program's writes go on. Every committed row is
// there and nothing of the failed transaction.
TEST(ReplacedDatabaseTest, AWriteThatFailsAfterTheFileGrewIsToldAsWhatItIsAndSavingGoesOn) {
  enum TFailure { fDiskFull, fFileSizeLimit };
  const struct {
    const char* Why;
    TFailure Failure;
    bool Outsider;  // another program plays the journal back before the program does
    int Code;
    const char* Says;
  } cases[] = {
      {"the disk full (a small tmpfs of the test's own)", fDiskFull, false, SQLITE_FULL, "database or disk is full"},
      {"the disk full, and a backup by another program plays the journal back first", fDiskFull, true, SQLITE_FULL,
       "database or disk is full"},
      {"an I/O error (a write beyond the process's file-size limit)", fFileSizeLimit, false, SQLITE_IOERR,
       "Disk I/O error"},
  };
  sqlite3_vfs* unixVfs = sqlite3_vfs_find("unix");
  ASSERT_NE(unixVfs, nullptr);
  TOutsider::Real = reinterpret_cast<int (*)(int, int, ...)>(unixVfs->xGetSystemCall(unixVfs, "fcntl"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TTempFolder folder;
    std::string dataFolder = folder.Path();
    struct TMount {
      std::string At;
      ~TMount() {
        if (!At.empty()) ::umount2(At.c_str(), MNT_DETACH);
      }
    } mount;
    if (c.Failure == fDiskFull) {
      dataFolder = folder / "tmpfs";
      std::filesystem::create_directory(dataFolder);
      if (::geteuid() != 0 || ::mount("echoplot-test", dataFolder.c_str(), "tmpfs", 0, "size=1m") != 0) {
        std::printf("Not tried: %s: no tmpfs of its own (%s)\n", c.Why, std::strerror(errno));
        continue;
      }
      mount.At = dataFolder;
    }
    if (c.Outsider && (TOutsider::Real == nullptr || (!test::ToolInstalled("sqlite3") && !test::ToolInstalled("python3")))) {
      std::printf("Not tried: %s: neither sqlite3 nor python3, or SQLite locks without fcntl here\n", c.Why);
      continue;
    }
    const std::string live = dataFolder + "/Echoplot.db";
    TEchoplotDB db(live);
    for (int i = 1; i <= 3; ++i) AddHour(db, AddHost(db, "192.0.2." + std::to_string(i)), i);
    struct stat before {};
    ASSERT_EQ(::stat(live.c_str(), &before), 0);

    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const struct rlimit unlimited = limit;
    if (c.Failure == fFileSizeLimit) {
      ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
      limit.rlim_cur = static_cast<rlim_t>(before.st_size) + 256 * 1024;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    struct TUnhook {
      sqlite3_vfs* Vfs;
      ~TUnhook() {
        TOutsider::Armed = false;
        Vfs->xSetSystemCall(Vfs, "fcntl", nullptr);
      }
    } unhook{unixVfs};
    if (c.Outsider) {
      TOutsider::File = live;
      TOutsider::Backup = folder / "backup.db";
      TOutsider::Ran = -1;
      unixVfs->xSetSystemCall(unixVfs, "fcntl", reinterpret_cast<sqlite3_syscall_ptr>(&TOutsider::Fcntl));
    }
    int code = 0;
    std::string error = "(no error)";
    bool journalLeft = true;
    {
      TDBLock lock(db);
      db.Exec("PRAGMA cache_size = 10");  // pages: a few hundred rows fill the cache
      db.BeginTransaction();
      TOutsider::Armed = c.Outsider;
      try {
        // Some 2.4 MB of new rows: the file grows with every spill until the write is refused.
        db.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 6000) INSERT INTO HOST "
                "(ADDRESS, DISPLAY_NAME) SELECT 'spill-' || I || '.example', hex(randomblob(200)) FROM N");
        db.Commit();
      } catch (const ESQLiteException& e) {
        code = e.Code();
        error = e.what();
      }
      journalLeft = std::filesystem::exists(live + "-journal");
      if (db.GetInTransaction()) ErrorOf([&] { db.Rollback(); });  // as the program's writers do
      db.Exec("PRAGMA cache_size = -2000");
    }
    if (c.Failure == fFileSizeLimit) {
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
      ::signal(SIGXFSZ, SIG_DFL);
    }
    if (c.Outsider) {
      ASSERT_EQ(TOutsider::Ran, 0) << "the backup did not run at the unlock, or failed";
      EXPECT_EQ(FileContent(TOutsider::Backup).first, "192.0.2.1,192.0.2.2,192.0.2.3") << "the backup";
    }
    EXPECT_FALSE(journalLeft) << "the journal is played back at once, before the failure is told";
    EXPECT_EQ(code, c.Code) << error;
    EXPECT_NE(error.find(c.Says), std::string::npos) << error;
    EXPECT_EQ(error.find("replaced"), std::string::npos) << error;
    EXPECT_FALSE(db.FileReplaced()) << "a failed write is no other program's";
    ExpectTheProgramsWritesGoOn(db, 1);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) AS N FROM HOST WHERE ADDRESS LIKE 'spill-%'"), 0);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) AS N FROM PING_STATS_HOURLY"), 4);
    EXPECT_EQ(FileContent(live), std::make_pair(std::string("192.0.2.1,192.0.2.2,192.0.2.3,198.51.100.1"),
                                                std::string("ok")));
    EXPECT_FALSE(std::filesystem::exists(live + "-journal")) << "SQLite played its journal back";
  }
}

// The program killed (SIGKILL) at a write of SQLite's into its database file: while a transaction that
// grows the file spills its pages, or in the middle of its commit. The next start plays back the
// journal it left, takes the file for its own and comes back with every committed row and nothing of
// the transaction cut short; its writes go on.
TEST(ReplacedDatabaseTest, AProgramKilledDuringASpillOrACommitComesBackWithTheCommittedRowsOnly) {
  const struct {
    const char* Why;
    bool AtCommit;  // else during the statements, which spill
    int Write;      // killed before this write into the database file (from 1)
  } cases[] = {
      {"before the first spilled page", false, 1},
      {"after 40 spilled pages", false, 41},
      {"before the commit's first page", true, 1},
      {"after the commit's third page", true, 4},
  };
  using TWrite = ssize_t (*)(int, const void*, size_t, off_t);
  static TWrite real = nullptr;
  static std::string file;
  static int armedAt = 0, written = 0;
  sqlite3_vfs* defaultVfs = sqlite3_vfs_find("unix");
  ASSERT_NE(defaultVfs, nullptr);
  real = reinterpret_cast<TWrite>(defaultVfs->xGetSystemCall(defaultVfs, "pwrite64"));
  if (real == nullptr) GTEST_SKIP() << "SQLite does not write with pwrite64 here";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TTempFolder folder;
    const std::string live = folder / "Echoplot.db";
    {
      TEchoplotDB db(live);
      for (int i = 1; i <= 5; ++i) AddHour(db, AddHost(db, "192.0.2." + std::to_string(i)), i);
    }
    const pid_t child = ::fork();
    if (child == 0) {
      file = live;
      armedAt = 0;
      written = 0;
      defaultVfs->xSetSystemCall(defaultVfs, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(+[](int fd, const void* buffer,
                                                                                        size_t size, off_t offset) {
        struct stat held {}, named {};
        if (armedAt > 0 && ::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev && ++written == armedAt)
          ::raise(SIGKILL);
        return real(fd, buffer, size, offset);
      }));
      TEchoplotDB db(live);
      TDBLock lock(db);
      db.Exec("PRAGMA cache_size = 10");  // pages: a few hundred rows fill the cache
      db.BeginTransaction();
      if (!c.AtCommit) armedAt = c.Write;
      db.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 3000) INSERT INTO HOST "
              "(ADDRESS, DISPLAY_NAME) SELECT 'spill-' || I || '.example', hex(randomblob(200)) FROM N");
      written = 0;
      if (c.AtCommit) armedAt = c.Write;
      db.Commit();
      ::_exit(3);  // never here: killed before
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ASSERT_TRUE(std::filesystem::exists(live + "-journal")) << "killed with the transaction open";
    TEchoplotDB db(live);
    EXPECT_FALSE(db.FileReplaced());
    EXPECT_EQ(Addresses(db), "192.0.2.1,192.0.2.2,192.0.2.3,192.0.2.4,192.0.2.5");
    EXPECT_EQ(Count(db, "SELECT COUNT(*) AS N FROM PING_STATS_HOURLY"), 5);
    ExpectTheProgramsWritesGoOn(db, 1);
    EXPECT_EQ(FileContent(live).second, "ok");
  }
}

// Another database put into the file (cp, which keeps the file) while the program's transaction is
// open and all its pages are in SQLite's cache: found at the latest before the commit, the transaction
// is rolled back without writing a page, and the file stays exactly as it was put there. (The
// statements before the commit may go on in the cache or fail; whatever fails says that the file was
// replaced.) Also when it comes while a read is under way: found when that work ends, never taken for
// the program's.
enum class TPut { OtherCounters, SameCounters, Truncated };
enum class TPutWhen { BeforeFirstWrite, AfterFirstWrite, DuringARead };
struct TPutInPlace {
  const char* Why;
  TPut Put;
  TPutWhen When;
};
void PrintTo(const TPutInPlace& c, std::ostream* out) { *out << c.Why; }
class PutInPlaceTest : public ::testing::TestWithParam<TPutInPlace> {};

const TPutInPlace kPutInPlace[] = {
    {"OtherCountersBeforeTheTransactionsFirstWrite", TPut::OtherCounters, TPutWhen::BeforeFirstWrite},
    {"OtherCountersAfterTheTransactionsFirstWrite", TPut::OtherCounters, TPutWhen::AfterFirstWrite},
    {"TheSameCountersBeforeTheTransactionsFirstWrite", TPut::SameCounters, TPutWhen::BeforeFirstWrite},
    {"TheSameCountersAfterTheTransactionsFirstWrite", TPut::SameCounters, TPutWhen::AfterFirstWrite},
    {"TruncatedBeforeTheTransactionsFirstWrite", TPut::Truncated, TPutWhen::BeforeFirstWrite},
    {"TruncatedAfterTheTransactionsFirstWrite", TPut::Truncated, TPutWhen::AfterFirstWrite},
    {"OtherCountersDuringARead", TPut::OtherCounters, TPutWhen::DuringARead},
    {"TheSameCountersDuringARead", TPut::SameCounters, TPutWhen::DuringARead},
};

TEST_P(PutInPlaceTest, IsFoundAndNeverWritten) {
  const TPutInPlace& c = GetParam();
  TTempFolder folder;
  const std::string live = folder / "Echoplot.db", other = folder / "other.db";
  TEchoplotDB db(live);
  for (int i = 1; i <= 5; ++i) AddHost(db, "192.0.2." + std::to_string(i));
  std::string placed;
  const auto put = [&] {
    if (c.Put != TPut::Truncated) {
      ForeignDatabase(live, other, c.Put == TPut::SameCounters);
      placed = ReadFile(other);
      WaitForTheNextTimestamp(live);
    }
    WriteInto(live, placed);
  };
  const auto write = [&](int i) {
    return ErrorOf([&] {
      db.BindInt("HOST", 1 + i % 5);
      db.BindText("HOUR", "2026-12-14 " + std::to_string(10 + i / 60) + ":" + std::to_string(i % 60) + ":00");
      db.ExecutePrepared();
    });
  };
  {
    TDBLock lock(db);
    TStatementScope scope(db);
    if (c.When == TPutWhen::DuringARead) {
      db.Prepare("SELECT ADDRESS FROM HOST ORDER BY ID");
      ASSERT_TRUE(db.Step());
      put();
      while (db.Step()) {
      }
      db.FinalizeStatement();
      EXPECT_TRUE(db.FileReplaced()) << "found when the read ended";
    } else {
      db.BeginTransaction();
      db.Prepare("INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT) VALUES (:HOST, :HOUR, 1)");
      if (c.When == TPutWhen::AfterFirstWrite) {
        EXPECT_EQ(write(0), "(no error)");
      }
      put();
      for (int i = 1; i <= 300; ++i) {
        const std::string error = write(i);
        if (error == "(no error)") continue;
        EXPECT_NE(error.find("replaced or removed"), std::string::npos) << "write " << i << ": " << error;
        break;
      }
      db.DiscardStatement();
      const std::string error = ErrorOf([&] { db.Commit(); });
      EXPECT_NE(error.find("replaced or removed"), std::string::npos) << "the commit: " << error;
      EXPECT_FALSE(db.GetInTransaction());
    }
  }
  EXPECT_TRUE(db.FileReplaced());
  EXPECT_NE(ErrorOf([&] { AddHost(db, "192.0.2.6"); }).find("replaced or removed"), std::string::npos);
  EXPECT_TRUE(ReadFile(live) == placed) << "the file put in place was written";
  EXPECT_FALSE(std::filesystem::exists(live + "-journal"));
  if (c.Put != TPut::Truncated) {
    EXPECT_EQ(FileContent(live), std::make_pair(std::string(kForeignHosts), std::string("ok")));
  }
}

INSTANTIATE_TEST_SUITE_P(ReplacedDatabase, PutInPlaceTest, ::testing::ValuesIn(kPutInPlace),
                         [](const ::testing::TestParamInfo<TPutInPlace>& info) { return info.param.Why; });

// Another database put in place after SQLite has spilled pages of the program's open transaction into
// the file (its cache was full): from then on nothing of the program's reaches the file put there: no
// further page, no commit, no rollback of the pages spilled, and no journal beside it that the next
// program to open it would play back. That holds while the program goes on, after it lets go of the
// file, and after another program has opened and read it.
enum class TPlaceWay { CopyOtherCounters, CopySameCounters, Rename, CopyCutDuringALook };
enum class TAfterPut { MoreStatementsThenCommit, Commit, Rollback };
struct TSpilledPut {
  const char* Why;
  TPlaceWay Way;
  TAfterPut After;
};
void PrintTo(const TSpilledPut& c, std::ostream* out) { *out << c.Why; }
class SpilledPutTest : public ::testing::TestWithParam<TSpilledPut> {};

const TSpilledPut kSpilledPut[] = {
    {"CopyOtherCountersThenMoreStatements", TPlaceWay::CopyOtherCounters, TAfterPut::MoreStatementsThenCommit},
    {"CopyOtherCountersThenCommit", TPlaceWay::CopyOtherCounters, TAfterPut::Commit},
    {"CopyOtherCountersThenRollback", TPlaceWay::CopyOtherCounters, TAfterPut::Rollback},
    {"CopySameCountersThenMoreStatements", TPlaceWay::CopySameCounters, TAfterPut::MoreStatementsThenCommit},
    {"CopySameCountersThenCommit", TPlaceWay::CopySameCounters, TAfterPut::Commit},
    {"CopySameCountersThenRollback", TPlaceWay::CopySameCounters, TAfterPut::Rollback},
    {"RenameThenMoreStatements", TPlaceWay::Rename, TAfterPut::MoreStatementsThenCommit},
    {"RenameThenCommit", TPlaceWay::Rename, TAfterPut::Commit},
    {"RenameThenRollback", TPlaceWay::Rename, TAfterPut::Rollback},
    // cp cuts the file before it writes: the cut lands while the guard reads the file before one of
    // SQLite's writes, after it took the size, and cp writes the other database once that write is done.
    {"CopyCutDuringALookThenMoreStatements", TPlaceWay::CopyCutDuringALook, TAfterPut::MoreStatementsThenCommit},
    {"CopyCutDuringALookThenCommit", TPlaceWay::CopyCutDuringALook, TAfterPut::Commit},
    {"CopyCutDuringALookThenRollback", TPlaceWay::CopyCutDuringALook, TAfterPut::Rollback},
};

// Cuts the database file as cp does (opening it with O_TRUNC), from inside SQLite's own read call (the
// unix VFS's "pread64") at the first read of the 100-byte header once armed: a cut that lands while
// the file is looked at. Fd is then the cut file, open for writing as cp holds it.
struct TCutDuringALook {
  static inline std::string File;
  static inline int Fd = -1;
  static inline bool Armed = false;
  static inline ssize_t (*Real)(int, void*, size_t, off_t) = nullptr;
  static ssize_t Read(int fd, void* buffer, size_t size, off_t offset) {
    struct stat held {}, named {};
    if (Armed && size == 100 && offset == 0 && ::fstat(fd, &held) == 0 && ::stat(File.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      Armed = false;
      Fd = ::open(File.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    return Real(fd, buffer, size, offset);
  }
  // Installs the read call for a scope; false when SQLite reads otherwise here.
  struct TInstalled {
    sqlite3_vfs* Unix = sqlite3_vfs_find("unix");
    bool Done = false;
    TInstalled() {
      if (Unix == nullptr || Unix->iVersion < 3) return;
      Real = reinterpret_cast<ssize_t (*)(int, void*, size_t, off_t)>(Unix->xGetSystemCall(Unix, "pread64"));
      Done = Real != nullptr &&
             Unix->xSetSystemCall(Unix, "pread64", reinterpret_cast<sqlite3_syscall_ptr>(&Read)) == SQLITE_OK;
    }
    ~TInstalled() {
      Armed = false;
      if (Done) Unix->xSetSystemCall(Unix, "pread64", nullptr);
      if (Fd >= 0) ::close(Fd);
      Fd = -1;
    }
  };
};

TEST_P(SpilledPutTest, NothingOfTheProgramsReachesIt) {
  const TSpilledPut& c = GetParam();
  TTempFolder folder;
  const std::string live = folder / "Echoplot.db", other = folder / "other.db";
  const std::string journal = live + "-journal";
  const auto bulk = [](int from) {
    return "WITH RECURSIVE N(I) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT I + 1 FROM N WHERE I < " +
           std::to_string(from + 2999) +
           ") INSERT INTO HOST (ADDRESS, DISPLAY_NAME) SELECT 'spill-' || I || '.example', hex(randomblob(200)) FROM N";
  };
  std::string placed;
  TCutDuringALook::TInstalled cutting;
  if (c.Way == TPlaceWay::CopyCutDuringALook && !cutting.Done) GTEST_SKIP() << "SQLite does not read with pread64 here";
  TCutDuringALook::File = live;
  {
    TEchoplotDB db(live);
    for (int i = 1; i <= 5; ++i) AddHost(db, "192.0.2." + std::to_string(i));
    // Made before the transaction, from the file as the program left it.
    ForeignDatabase(live, other, c.Way == TPlaceWay::CopySameCounters);
    if (::testing::Test::HasFatalFailure()) return;
    placed = ReadFile(other);
    const std::string before = ReadFile(live);
    {
      TDBLock lock(db);
      db.Exec("PRAGMA cache_size = 10");  // pages: a few hundred rows fill the cache
      db.BeginTransaction();
      db.Exec(bulk(1));
      ASSERT_NE(ReadFile(live), before) << "no page was spilled into the file";
      ASSERT_TRUE(std::filesystem::exists(journal));
      if (c.Way == TPlaceWay::Rename)
        ASSERT_EQ(std::rename(other.c_str(), live.c_str()), 0);
      else if (c.Way == TPlaceWay::CopyCutDuringALook)
        TCutDuringALook::Armed = true;
      else
        WriteInto(live, placed);
      std::string error;
      switch (c.After) {
        case TAfterPut::MoreStatementsThenCommit:
          error = ErrorOf([&] {
            for (int round = 1; round <= 3; ++round) db.Exec(bulk(round * 3000 + 1));
          });
          // A copy into the file is found by the first page SQLite sends; the renamed file still
          // takes the program's pages (it is no longer at the path).
          if (c.Way != TPlaceWay::Rename) {
            EXPECT_NE(error.find("replaced or removed"), std::string::npos) << error;
          }
          error = ErrorOf([&] { db.Commit(); });
          EXPECT_NE(error.find("replaced or removed"), std::string::npos) << "the commit: " << error;
          break;
        case TAfterPut::Commit:
          error = ErrorOf([&] { db.Commit(); });
          EXPECT_NE(error.find("replaced or removed"), std::string::npos) << "the commit: " << error;
          break;
        case TAfterPut::Rollback:
          ErrorOf([&] { db.Rollback(); });  // whether the rollback can say so or not
          break;
      }
      if (db.GetInTransaction()) ErrorOf([&] { db.Rollback(); });
      if (c.Way == TPlaceWay::CopyCutDuringALook) {
        // The rest of cp: the other database's bytes into the file it cut.
        ASSERT_GE(TCutDuringALook::Fd, 0) << "the file was never looked at";
        ASSERT_EQ(::pwrite(TCutDuringALook::Fd, placed.data(), placed.size(), 0), static_cast<ssize_t>(placed.size()));
      }
    }
    EXPECT_TRUE(db.FileReplaced());
    EXPECT_NE(ErrorOf([&] { AddHost(db, "192.0.2.6"); }).find("replaced or removed"), std::string::npos);
    EXPECT_TRUE(ReadFile(live) == placed) << "the file put in place was written while the program runs";
    EXPECT_FALSE(std::filesystem::exists(journal)) << "a journal beside the file put in place";
  }
  EXPECT_TRUE(ReadFile(live) == placed) << "the file put in place was written when the program let go";
  EXPECT_FALSE(std::filesystem::exists(journal)) << "a journal left beside the file put in place";
  // Another program opens it for writing, as the next start would, and reads it: a hot journal
  // would be played back into it now.
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open_v2(live.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(handle, "SELECT COUNT(*) FROM HOST", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(handle);
  EXPECT_TRUE(ReadFile(live) == placed) << "the file put in place was written by the next program to open it";
  EXPECT_EQ(FileContent(live), std::make_pair(std::string(kForeignHosts), std::string("ok")));
}

INSTANTIATE_TEST_SUITE_P(ReplacedDatabase, SpilledPutTest, ::testing::ValuesIn(kSpilledPut),
                         [](const ::testing::TestParamInfo<TSpilledPut>& info) { return info.param.Why; });

// Puts the other database into the file once, as cp does, at the first call from inside the program's
// transaction that finds pages of it in the file already (the file no longer holds Before).
struct TCopyAfterSpill {
  static inline std::string File, Bytes, Before;
  static inline int Puts = 0;
  static void Call(sqlite3_context* context, int, sqlite3_value**) {
    if (Puts == 0 && ReadFile(File) != Before) {
      WriteInto(File, Bytes);
      ++Puts;
    }
    sqlite3_result_null(context);
  }
  // Registered by SQLite on every connection opened while the test runs (sqlite3_auto_extension).
  static int Register(sqlite3* connection, char**, const struct sqlite3_api_routines*) {
    return sqlite3_create_function(connection, "put_other_database", 0, SQLITE_UTF8, nullptr, Call, nullptr, nullptr);
  }
};

// Another database copied into the file in the middle of the minute's write, once the write has spilled
// pages into it: the next row reads index pages that its cache does not hold, from the other file, and
// SQLite finds them malformed. That failure is the replacement, for good, not damage.
TEST(ReplacedDatabaseTest, AWriteThatMeetsACopyLandedAfterASpillFailsAsTheReplacement) {
  using TEntry = int (*)(sqlite3*, char**, const struct sqlite3_api_routines*);
  const auto entry = reinterpret_cast<void (*)()>(static_cast<TEntry>(&TCopyAfterSpill::Register));
  ASSERT_EQ(sqlite3_auto_extension(entry), SQLITE_OK);
  struct TCancel {
    void (*Entry)();
    ~TCancel() { sqlite3_cancel_auto_extension(Entry); }
  } cancel{entry};
  TTempFolder folder;
  const std::string live = folder / "Echoplot.db", other = folder / "other.db";
  TEchoplotDB db(live);
  constexpr int kHosts = 24;
  {
    // A week of hours before this one: each host's row of the new hour goes into another page of each index.
    TDBLock lock(db);
    db.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < " + std::to_string(kHosts) +
            ") INSERT INTO HOST (ADDRESS) SELECT '192.0.2.' || I FROM N");
    db.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 168) "
            "INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT) SELECT HOST.ID, "
            "datetime('2026-12-14 12:00:00', '-' || N.I || ' hours'), 60 FROM HOST, N");
    db.Exec("PRAGMA cache_size = 10");  // pages
    db.Exec("CREATE TRIGGER PUT AFTER INSERT ON PING_STATS_HOURLY BEGIN SELECT put_other_database(); END");
  }
  ForeignDatabase(live, other, false);
  if (::testing::Test::HasFatalFailure()) return;
  TCopyAfterSpill::File = live;
  TCopyAfterSpill::Bytes = ReadFile(other);
  TCopyAfterSpill::Before = ReadFile(live);
  TCopyAfterSpill::Puts = 0;
  TDBLock lock(db);
  TStatementScope scope(db);
  db.BeginTransaction();
  db.Prepare(kAddHourlyCountersSql);
  std::string failure = "(none)";
  for (int host = 1; host <= kHosts; ++host) {
    db.BindInt("HOST_ID", host);
    db.BindText("HOUR_START", "2026-12-14 12:00:00");
    db.BindInt("SAMPLE_COUNT", 60);
    db.BindInt("SUCCESS_COUNT", 60);
    db.BindInt64("LATENCY_SUM", 600);
    db.BindInt("LATENCY_MIN", 10);
    db.BindInt("LATENCY_MAX", 10);
    try {
      db.ExecutePrepared();
    } catch (const EDatabaseReplaced& e) {
      failure = e.ForGood() ? "the replacement, for good" : "the replacement, not for good";
      break;
    } catch (const std::exception& e) {
      failure = e.what();
      break;
    }
  }
  EXPECT_EQ(TCopyAfterSpill::Puts, 1) << "no page was spilled into the file during the write";
  EXPECT_EQ(failure, "the replacement, for good");
  db.DiscardStatement();
  if (db.GetInTransaction()) ErrorOf([&] { db.Rollback(); });
  EXPECT_TRUE(ReadFile(live) == TCopyAfterSpill::Bytes) << "the file put in place was written";
}

TEST_F(RestoreTest, ExportThenImportRoundTrips) {
  {
    TDBLock lock(Db);
    Db.BackupTo(Folder / "export.db", true);
    Db.Exec("DELETE FROM HOST");
  }
  EXPECT_EQ(Addresses(Db), "");
  {
    TDBLock lock(Db);
    Db.RestoreFrom(Folder / "export.db");
  }
  ExpectOriginalIntact();
}

}  // namespace
}  // namespace echoplot
