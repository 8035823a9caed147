/*
 * These tests exercise TSQLiteDBEx through TTestDB, which creates one ITEM table when it is built.
 * Every access goes under TDBLock; tests check the refusals and balance errors, the error texts
 * built from a result code and SQLite's message, binding and reading by name, date conversions,
 * and transactions. Most of the file is about BackupTo. It refuses targets that are the live file
 * or one of its side files, writes through symbolic links, compacts on request, and stops through
 * its progress callback. A failed or cancelled copy leaves nothing behind, and leftovers of killed
 * exports are cleared except those still held by a one-byte OFD lock at kOwnLockOffset.
 */
#include "General/General.SQLiteDB.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "Common/Common.Errors.h"
#include "support/temp_folder.h"

namespace echoplot {
namespace {

using echoplot::testing::TTempFolder;

// A database with one table of every column kind.
class TTestDB : public TSQLiteDBEx {
 public:
  // The call sits in the derived constructor, where the virtual call reaches this override. IF NOT
  // EXISTS lets a test reopen an existing file without an error.
  explicit TTestDB(const std::string& fileName) : TSQLiteDBEx(fileName) { InitializeDatabase(); }

 protected:
  void InitializeDatabase() override {
    // Even initialisation takes the lock, since Exec refuses to run without it.
    TDBLock lock(*this);
    Exec("CREATE TABLE IF NOT EXISTS ITEM (ID INTEGER PRIMARY KEY, NAME TEXT, COUNT INTEGER, BIG INTEGER, "
         "FLAG INTEGER, STAMP TEXT)");
  }
};

// Any std::exception becomes its message text, and success becomes "(no error)", so tests can
// compare plain strings.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

int CountRows(TSQLiteDBEx& db, const std::string& table) {
  TDBLock lock(db);
  db.Prepare("SELECT COUNT(*) AS N FROM " + table);
  db.Step();
  // The single row of COUNT(*) is read by its alias N.
  const int n = db.GetInt("N");
  db.FinalizeStatement();
  return n;
}

// All rows go in one transaction through one prepared statement, which each ExecutePrepared resets
// for the next bind. For example, payload "row" and count 3 insert row0, row1 and row2.
void InsertNames(TSQLiteDBEx& db, int count, const std::string& payload) {
  TDBLock lock(db);
  db.BeginTransaction();
  db.Prepare("INSERT INTO ITEM (NAME) VALUES (:NAME)");
  for (int i = 0; i < count; ++i) {
    db.BindText("NAME", payload + std::to_string(i));
    db.ExecutePrepared();
  }
  db.FinalizeStatement();
  db.Commit();
}

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  // Only file names are kept, in a sorted set, so comparisons ignore order; subfolders are not
  // entered.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

using echoplot::testing::WriteFile;

class SQLiteDBTest : public ::testing::Test {
 protected:
  TTempFolder Folder;
  TTestDB Db{Folder / "test.db"};
};

TEST_F(SQLiteDBTest, EveryCallWithoutTheLockIsRefused) {
  // Each call is refused before SQLite is touched.
  EXPECT_EQ(ErrorOf([&] { Db.Exec("SELECT 1"); }), "Database access requires locking");
  EXPECT_EQ(ErrorOf([&] { Db.Prepare("SELECT 1"); }), "Database access requires locking");
  EXPECT_EQ(ErrorOf([&] { Db.BeginTransaction(); }), "Database access requires locking");

  TDBLock lock(Db);
  EXPECT_NO_THROW(Db.Exec("SELECT 1"));
}

TEST_F(SQLiteDBTest, AnUnbalancedUnlockIsReportedAndLeavesTheMutexFree) {
  Db.Lock();
  Db.Unlock();
  Db.Unlock();
  // After the extra Unlock, the next call reports the imbalance instead of a missing lock.
  EXPECT_EQ(ErrorOf([&] { Db.Exec("SELECT 1"); }), "Database locking is not balanced");
  std::thread other([&] {
    Db.Lock();  // would block if the extra Unlock had left the mutex in a wrong state
    Db.Unlock();
  });
  other.join();
  // One Lock and two Unlocks leave the count at -1; the other thread's Lock and Unlock pair
  // returns it there.
  EXPECT_EQ(Db.GetLockCount(), -1);
}

TEST(ResultCodeText, KnownCodesHaveTextsOthersAreUnknown) {
  // The cases check that codes 0 to 23 have texts, as do 100 and 101, and that any other code,
  // extended ones included, falls to the numbered unknown form.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "Successful result"},
      {1, "SQL error or missing database"},
      {5, "The database file is locked"},
      {11, "The database disk image is malformed"},
      {14, "Unable to open the database file"},
      {23, "Authorization denied"},
      {24, "Unknown DB error (24)"},  // first code past the table
      {25, "Unknown DB error (25)"},
      {26, "Unknown DB error (26)"},
      {100, "sqlite_step() has another row ready"},
      {101, "sqlite_step() has finished executing"},
      {261, "Unknown DB error (261)"},  // extended code of 5
      {-1, "Unknown DB error (-1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResultCodeText(c.code), c.text) << c.code;
}

TEST_F(SQLiteDBTest, FailuresCarryTheCodeTextAndSQLitesMessage) {
  TDBLock lock(Db);
  // Failure texts are the code's text, a colon, then SQLite's message.
  EXPECT_EQ(ErrorOf([&] { Db.Exec("SELEC 1"); }), "SQL error or missing database: near \"SELEC\": syntax error");
  EXPECT_EQ(ErrorOf([&] { Db.Prepare("SELECT * FROM MISSING"); }),
            "SQL error or missing database: no such table: MISSING");
  Db.Prepare("INSERT INTO ITEM (ID) VALUES (1)");
  Db.ExecutePrepared();
  // Running the same statement again reuses ID 1 and breaks the primary key.
  EXPECT_EQ(ErrorOf([&] { Db.ExecutePrepared(); }),
            "Abort due to constraint violation: UNIQUE constraint failed: ITEM.ID");
  // The failed statement is discarded, since Prepare refuses while one is still held.
  Db.DiscardStatement();
  // SQLite's own message only repeats the code text here: said once.
  Db.Exec("PRAGMA query_only = 1");
  EXPECT_EQ(ErrorOf([&] { Db.Exec("INSERT INTO ITEM (ID) VALUES (2)"); }), "Attempt to write a readonly database");
  Db.Exec("PRAGMA query_only = 0");
}

TEST_F(SQLiteDBTest, BindsAndReadsByName) {
  const TDateTime stamp = EncodeDateTime(2024, 3, 5, 14, 7, 9);
  {
    TDBLock lock(Db);
    // With this flag, an empty text bound below is stored as NULL.
    Db.EmptyStringAsNull = true;
    Db.Prepare("INSERT INTO ITEM (ID, NAME, COUNT, BIG, FLAG, STAMP) VALUES (:ID, :NAME, :COUNT, :BIG, :FLAG, :STAMP)");
    Db.BindInt("ID", 1);
    Db.BindText("NAME", "Zürich ☃");
    Db.BindInt("COUNT", -42);
    Db.BindInt64("BIG", 1LL << 40);
    Db.BindBool("FLAG", true);
    Db.BindDateTime("STAMP", stamp);
    Db.ExecutePrepared();
    // The statement is reset and runs again with new values.
    Db.BindInt("ID", 2);
    Db.BindText("NAME", "");  // empty text stored as NULL
    Db.BindNull("COUNT");
    Db.BindInt64("BIG", 0);
    Db.BindBool("FLAG", false);
    Db.BindDateTime("STAMP", 0);  // ZeroDateAsNull is off: the epoch day is written
    Db.ExecutePrepared();
    // From here on, a zero date is stored as NULL, as row 3 shows when read back.
    Db.ZeroDateAsNull = true;
    Db.BindInt("ID", 3);
    Db.BindDateTime("STAMP", 0);
    Db.ExecutePrepared();
    // An unknown parameter name gives result code 25 with SQLite's message about the index.
    EXPECT_EQ(ErrorOf([&] { Db.BindText("UNKNOWN", "x"); }), "Unknown DB error (25): column index out of range");
    Db.FinalizeStatement();
  }

  TDBLock lock(Db);
  Db.Prepare("SELECT ID, NAME, COUNT, BIG, FLAG, STAMP FROM ITEM ORDER BY ID");
  ASSERT_TRUE(Db.Step());
  EXPECT_EQ(Db.GetText("name"), "Zürich ☃");  // column names ignore case
  EXPECT_EQ(Db.GetInt("Count"), -42);
  EXPECT_EQ(Db.GetInt64("BIG"), 1LL << 40);
  EXPECT_TRUE(Db.GetBool("FLAG"));
  // Dates are stored as text in the form year-month-day hours:minutes:seconds.
  EXPECT_EQ(Db.GetText("STAMP"), "2024-03-05 14:07:09");
  EXPECT_EQ(Db.GetDateTime("STAMP"), stamp);
  EXPECT_EQ(ErrorOf([&] { Db.GetText("NOPE"); }), "Unknown DB error (25): no such column: NOPE");
  ASSERT_TRUE(Db.Step());
  EXPECT_TRUE(Db.IsNull("NAME"));
  // A NULL column reads as empty text.
  EXPECT_EQ(Db.GetText("NAME"), "");
  EXPECT_TRUE(Db.IsNull("COUNT"));
  EXPECT_FALSE(Db.GetBool("FLAG"));
  // The zero date is the epoch day, 1899-12-30.
  EXPECT_EQ(Db.GetText("STAMP"), "1899-12-30 00:00:00");
  ASSERT_TRUE(Db.Step());
  EXPECT_TRUE(Db.IsNull("STAMP"));
  // A NULL date reads as zero.
  EXPECT_EQ(Db.GetDateTime("STAMP"), 0.0);
  EXPECT_FALSE(Db.Step());
  Db.FinalizeStatement();
}

TEST_F(SQLiteDBTest, DateTextsReadAsDatesOrZero) {
  TDBLock lock(Db);
  // Only a zero-padded year-month-day text, or the full form with a time, reads as a date. The
  // unpadded form, month 13 and a plain word all read as zero instead of raising an error.
  Db.Prepare("SELECT '2024-03-05' AS D10, '2024-3-5' AS D8, '2024-13-05 00:00:00' AS BAD, 'x' AS WORD");
  ASSERT_TRUE(Db.Step());
  EXPECT_EQ(Db.GetDateTime("D10"), EncodeDateTime(2024, 3, 5));
  EXPECT_EQ(Db.GetDateTime("D8"), 0.0);
  EXPECT_EQ(Db.GetDateTime("BAD"), 0.0);
  EXPECT_EQ(Db.GetDateTime("WORD"), 0.0);
  Db.FinalizeStatement();
}

TEST_F(SQLiteDBTest, AStepErrorEndsTheLoopAndFinalizeRaisesIt) {
  TDBLock lock(Db);
  Db.Prepare("SELECT abs(-9223372036854775807 - 1) AS V");
  // A failing step returns false like the end of the rows, so a reading loop simply stops; the
  // error surfaces from FinalizeStatement.
  EXPECT_FALSE(Db.Step());
  EXPECT_EQ(ErrorOf([&] { Db.FinalizeStatement(); }), "SQL error or missing database: integer overflow");
  // The statement is gone: a new one can be prepared.
  Db.Prepare("SELECT 1 AS V");
  ASSERT_TRUE(Db.Step());
  EXPECT_EQ(Db.GetInt("V"), 1);
  // A second Prepare would lose the first statement.
  EXPECT_EQ(ErrorOf([&] { Db.Prepare("SELECT 2"); }), "Library used incorrectly: a statement is already prepared");
  Db.FinalizeStatement();
}

TEST_F(SQLiteDBTest, RollbackUndoesTheTransaction) {
  {
    TDBLock lock(Db);
    Db.BeginTransaction();
    EXPECT_TRUE(Db.GetInTransaction());
    Db.Exec("INSERT INTO ITEM (NAME) VALUES ('gone')");
    Db.Rollback();
    EXPECT_FALSE(Db.GetInTransaction());
  }
  EXPECT_EQ(CountRows(Db, "ITEM"), 0);
}

TEST_F(SQLiteDBTest, CollationsAndCaseFunctionsAreRegistered) {
  InsertNames(Db, 1, "b");
  InsertNames(Db, 1, "B");
  InsertNames(Db, 1, "a");
  TDBLock lock(Db);
  // uupper(NULL) gives empty text, not NULL, as checked below. USERNOCASE treats 'a' and 'A' as
  // equal, while USER does not.
  Db.Prepare("SELECT uupper('abc') AS U, ulower('ABC') AS L, uupper(NULL) AS N, "
             "'a' = 'A' COLLATE USERNOCASE AS SAME, 'a' = 'A' COLLATE USER AS DIFFERENT");
  ASSERT_TRUE(Db.Step());
  EXPECT_EQ(Db.GetText("U"), "ABC");
  EXPECT_EQ(Db.GetText("L"), "abc");
  EXPECT_FALSE(Db.IsNull("N"));
  EXPECT_EQ(Db.GetText("N"), "");
  EXPECT_TRUE(Db.GetBool("SAME"));
  EXPECT_FALSE(Db.GetBool("DIFFERENT"));
  Db.FinalizeStatement();
}

// ---- BackupTo ----------------------------------------------------------------------------------

TEST_F(SQLiteDBTest, BackupToANewFileCopiesEverything) {
  InsertNames(Db, 50, "row");
  const std::string copy = Folder / "copy.db";
  {
    TDBLock lock(Db);
    Db.BackupTo(copy, true);
  }
  TTestDB other(copy);
  EXPECT_EQ(CountRows(other, "ITEM"), 50);
  // The source database is left unchanged by the copy.
  EXPECT_EQ(CountRows(Db, "ITEM"), 50);
}

TEST_F(SQLiteDBTest, BackupReplacesAnExistingDatabase) {
  InsertNames(Db, 3, "mine");
  const std::string copy = Folder / "existing.db";
  {
    TTestDB existing(copy);
    InsertNames(existing, 100, "theirs");
    TDBLock lock(existing);
    existing.Exec("CREATE TABLE EXTRA (X)");
  }
  {
    TDBLock lock(Db);
    Db.BackupTo(copy, false);
  }
  TTestDB other(copy);
  // The target is replaced, not merged: it holds 3 rows instead of 103, and its EXTRA table is
  // gone.
  EXPECT_EQ(CountRows(other, "ITEM"), 3);
  TDBLock lock(other);
  EXPECT_THROW(other.Prepare("SELECT * FROM EXTRA"), ESQLiteException);
}

TEST_F(SQLiteDBTest, VacuumCompactsTheCopy) {
  // Most of the 2000 rows are deleted below, leaving free pages that only the compacted copy
  // drops.
  InsertNames(Db, 2000, std::string(200, 'x'));
  {
    TDBLock lock(Db);
    Db.Exec("DELETE FROM ITEM WHERE ID > 10");
    Db.BackupTo(Folder / "plain.db", false);
    Db.BackupTo(Folder / "vacuumed.db", true);
  }
  const auto plain = std::filesystem::file_size(Folder / "plain.db");
  const auto vacuumed = std::filesystem::file_size(Folder / "vacuumed.db");
  // The compacted copy must be at least ten times smaller than the plain page copy.
  EXPECT_LT(vacuumed * 10, plain);
  TTestDB other(Folder / "vacuumed.db");
  EXPECT_EQ(CountRows(other, "ITEM"), 10);
}

TEST_F(SQLiteDBTest, BackupOntoTheLiveFileIsRefused) {
  InsertNames(Db, 5, "keep");
  std::filesystem::create_directory(Folder / "sub");
  std::filesystem::create_symlink(Folder / "test.db", Folder / "link.db");
  std::filesystem::create_hard_link(Folder / "test.db", Folder / "sub/hard.db");
  std::filesystem::create_directory_symlink(Folder.Path(), Folder / "folder-link");
  // The targets reach the live file through "..", a symbolic link, a hard link and a linked
  // folder, so the check must compare file identity and not just the spelled path. The message
  // repeats the target as given.
  const std::string targets[] = {Folder / "test.db", Folder / "sub/../test.db", Folder / "link.db",
                                 Folder / "sub/hard.db", Folder / "folder-link/test.db"};
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    TDBLock lock(Db);
    EXPECT_EQ(ErrorOf([&] { Db.BackupTo(target, true); }), "Cannot export the database onto itself: " + target);
  }
  EXPECT_EQ(CountRows(Db, "ITEM"), 5);
}

// The files SQLite and the program keep beside the database: a copy written over one of them would
// be played back into the database (a journal), lose the lock, or pass for an unfinished import.
TEST_F(SQLiteDBTest, BackupOntoAFileOfTheDatabaseIsRefusedByNameAndByIdentity) {
  InsertNames(Db, 5, "keep");
  namespace fs = std::filesystem;
  const std::string live = Folder / "test.db";
  WriteFile(live + ".import-backup", "the import's safety copy");
  WriteFile(live + ".lock", "");
  fs::create_directory(Folder / "elsewhere");
  fs::create_hard_link(live + ".import-backup", Folder / "elsewhere/backup.db");
  // This link leads to a journal that does not exist yet, so the target is refused by its name as
  // well as by identity.
  fs::create_symlink(live + "-journal", Folder / "elsewhere/journal-link.db");
  fs::create_directory_symlink(Folder.Path(), Folder / "elsewhere/data");
  const std::string targets[] = {
      live + "-journal", live + "-wal", live + "-shm", live + ".lock", live + ".import-backup",
      Folder / "elsewhere/backup.db",        // a hard link of the safety copy
      Folder / "elsewhere/journal-link.db",  // a link to where the journal would be
      Folder / "elsewhere/data/test.db-journal",
  };
  // The listing is taken first, so the test can show that no refused export created anything.
  const std::set<std::string> before = FilesIn(Folder.Path());
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    EXPECT_EQ(ErrorOf([&] { Db.BackupTo(target, true); }),
              "Cannot export onto a file that belongs to the database in use: " + target);
  }
  EXPECT_EQ(FilesIn(Folder.Path()), before) << "nothing written beside the database";
  EXPECT_EQ(echoplot::testing::ReadFile(live + ".import-backup"), "the import's safety copy");
  EXPECT_EQ(CountRows(Db, "ITEM"), 5);
}

TEST_F(SQLiteDBTest, BackupThroughASymbolicLinkWritesWhereItLeadsAndKeepsTheLink) {
  InsertNames(Db, 7, "linked");
  namespace fs = std::filesystem;
  fs::create_directory(Folder / "real");
  WriteFile(Folder / "real/old.db", "an older export");
  // The relative link is resolved from the link's own folder. The second link leads to another
  // link, and the third leads to a file that does not exist yet.
  fs::create_symlink("real/old.db", Folder / "link.db");         // relative, to a file that exists
  fs::create_symlink(Folder / "link.db", Folder / "chain.db");    // a link to a link
  fs::create_symlink(Folder / "real/new.db", Folder / "new.db");  // to a file not there yet
  for (const char* name : {"link.db", "chain.db", "new.db"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Db.BackupTo(Folder / name, true));
    // The copy lands where the link leads, and the link itself stays in place.
    EXPECT_TRUE(fs::is_symlink(Folder / name)) << "the link stays a link";
  }
  for (const char* file : {"real/old.db", "real/new.db"}) {
    TTestDB copy(Folder / file);
    EXPECT_EQ(CountRows(copy, "ITEM"), 7) << file;
  }
  EXPECT_EQ(FilesIn(Folder / "real"), (std::set<std::string>{"old.db", "new.db"})) << "no temporary file left";
}

TEST_F(SQLiteDBTest, BackupToTheLongestValidNameWorks) {
  InsertNames(Db, 3, "long");
  // 255 bytes, ".db" included, is the usual longest single file name on Linux file systems.
  for (const size_t length : {245u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string target = Folder / (std::string(length - 3, 'n') + ".db");
    EXPECT_TRUE(Db.BackupTo(target, true));
    TTestDB copy(target);
    EXPECT_EQ(CountRows(copy, "ITEM"), 3);
  }
}

// A cancel through the progress report, while copying or while compacting, writes nothing.
TEST_F(SQLiteDBTest, ACancelledBackupLeavesTheTargetAsItWas) {
  InsertNames(Db, 20000, std::string(100, 'c'));  // a few MB: several blocks of pages
  const std::string existing = Folder / "existing.db";
  WriteFile(existing, "theirs");
  for (const TCopyStage stopAt : {TCopyStage::csCopying, TCopyStage::csCompacting}) {
    int reports = 0;
    int64_t lastTotal = 0;
    // Returning false from the callback cancels the export. At the copying stage this happens once
    // done passes 256, after a first block; at the compacting stage it happens on the first
    // report.
    const bool written = Db.BackupTo(existing, true, [&](TCopyStage stage, int64_t done, int64_t total) {
      ++reports;
      if (stage == TCopyStage::csCopying) {
        EXPECT_LE(done, total);
        lastTotal = total;
      }
      return !(stage == stopAt && (stage == TCopyStage::csCompacting || done > 256));
    });
    EXPECT_FALSE(written);
    EXPECT_GT(reports, 1);
    EXPECT_GT(lastTotal, 256) << "the copy goes in blocks of pages";
    EXPECT_EQ(echoplot::testing::ReadFile(existing), "theirs");
    // A cancel at either stage leaves no temporary copy or journal in the folder.
    EXPECT_EQ(FilesIn(Folder.Path()), (std::set<std::string>{"test.db", "existing.db"}));
  }
  // Reports that go on to the end give the whole copy.
  int64_t done = 0, total = -1;
  EXPECT_TRUE(Db.BackupTo(existing, true, [&](TCopyStage stage, int64_t d, int64_t t) {
    if (stage == TCopyStage::csCopying) done = d, total = t;
    return true;
  }));
  // The last copying report has done equal to total.
  EXPECT_EQ(done, total);
  TTestDB copy(existing);
  EXPECT_EQ(CountRows(copy, "ITEM"), 20000);
}

// Runs `action` on a disk that fills up after 64 KB: writes past it fail (EFBIG instead of the signal).
std::string ErrorOnAFullDisk(const std::function<void()>& action) {
  // SIGXFSZ is ignored, so a write past RLIMIT_FSIZE fails with EFBIG instead of ending the
  // process; the limit and the handler are both restored afterwards.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // ErrorOf catches the action's exception, so the restoring lines below still run when the backup
  // throws.
  const std::string message = ErrorOf(action);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  return message;
}

TEST_F(SQLiteDBTest, ACopyThatFailsHalfWayLeavesNothingBehindAndNoFileChanged) {
  InsertNames(Db, 3000, std::string(200, 'n'));  // about 700 KB to write
  const std::string existing = Folder / "existing.db";
  {
    TTestDB other(existing);
    InsertNames(other, 10, "theirs");
  }
  const std::string before = echoplot::testing::ReadFile(existing);
  // Both a new target and an existing database are tried, and neither may be touched.
  for (const std::string& target : {std::string(Folder / "new.db"), existing}) {
    SCOPED_TRACE(target);
    const std::string message = ErrorOnAFullDisk([&] {
      TDBLock lock(Db);
      Db.BackupTo(target, true);
    });
    // Only the fact that an error was raised is checked; its text is not pinned.
    EXPECT_NE(message, "(no error)");
    EXPECT_EQ(FilesIn(Folder.Path()), (std::set<std::string>{"test.db", "existing.db"}))
        << "no half copy, no journal, no temporary file";
    EXPECT_EQ(echoplot::testing::ReadFile(existing), before);
  }
  {
    TDBLock lock(Db);
    // With the limit restored, the same export succeeds over the untouched file.
    Db.BackupTo(existing, true);
  }
  TTestDB other(existing);
  EXPECT_EQ(CountRows(other, "ITEM"), 3000);
}

// An export killed half-way leaves its temporary files (up to twice the database's size), a failed one
// may leave SQLite's journal of one. The next export into the folder removes those that no running
// export holds (a running export holds a lock on each) and touches nothing else.
TEST_F(SQLiteDBTest, AnExportRemovesWhatKilledExportsLeftAndNothingElse) {
  InsertNames(Db, 100, "x");
  namespace fs = std::filesystem;
  const std::string out = Folder / "out";
  fs::create_directory(out);
  const auto in = [&out](const std::string& name) { return out + "/" + name; };
  WriteFile(Folder / "elsewhere.db", "not in the folder");
  // The abandoned names follow the form dot, "Echoplot-", six characters, ".tmp", with or without
  // "-journal". Each kept name differs in one way: an extra suffix, five characters, no dot,
  // "-wal", a lowercase prefix or an unrelated name. The rest are held, a link or a folder.
  const std::set<std::string> abandoned = {
      ".Echoplot-Ab12Cd.tmp", ".Echoplot-Ab12Cd.tmp-journal",  // a killed export's copy and its journal
      ".Echoplot-Ef34Gh.tmp-journal",                          // a journal whose copy went
  };
  const std::set<std::string> kept = {
      ".Echoplot-Held01.tmp",                                   // a running export's (locked below)
      ".Echoplot-Ab12Cd.tmpx", ".Echoplot-Ab12C.tmp", "Echoplot-Ab12Cd.tmp", ".Echoplot-Ab12Cd.tmp-wal",
      ".echoplot-Ab12Cd.tmp", "mine.tmp", ".Echoplot-Held01.tmp-journal",  // beside a held copy
      ".Echoplot-Link01.tmp",                                   // a symbolic link
      ".Echoplot-Dir001.tmp",                                   // a folder
  };
  for (const std::string& name : abandoned) WriteFile(in(name), "left over");
  for (const std::string& name : kept) {
    if (name == ".Echoplot-Link01.tmp")
      fs::create_symlink(Folder / "elsewhere.db", in(name));
    else if (name == ".Echoplot-Dir001.tmp")
      fs::create_directory(in(name));
    else
      WriteFile(in(name), "someone's");
  }
  // Another export that runs holds its file: the same lock, which is what the clean-up tries.
  const int held = ::open(in(".Echoplot-Held01.tmp").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // The lock covers one byte at kOwnLockOffset, the same byte the clean-up tries to lock.
  lock.l_start = static_cast<off_t>(kOwnLockOffset);
  lock.l_len = 1;
  // F_OFD_SETLK does not wait; an OFD lock belongs to this open file description and goes when it
  // is closed.
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);

  EXPECT_TRUE(Db.BackupTo(in("export.db"), true));
  std::set<std::string> expected = kept;
  expected.insert("export.db");
  // The abandoned files are gone, every kept entry remains, and the new export sits beside them.
  EXPECT_EQ(FilesIn(out), expected);
  // The symbolic link was not followed: the file it leads to keeps its text.
  EXPECT_EQ(echoplot::testing::ReadFile(Folder / "elsewhere.db"), "not in the folder");

  // Its export ended without removing it (killed): the next export removes it.
  ::close(held);
  EXPECT_TRUE(Db.BackupTo(in("export.db"), true));
  expected.erase(".Echoplot-Held01.tmp");
  // With its copy no longer held, the copy's journal goes too.
  expected.erase(".Echoplot-Held01.tmp-journal");
  EXPECT_EQ(FilesIn(out), expected);
}

// The same with an export that is really killed (kill -9) half-way: its lock goes with the process.
TEST_F(SQLiteDBTest, WhatAKilledExportLeftGoesWithTheNextExport) {
  InsertNames(Db, 20000, std::string(100, 'k'));
  // The pipe tells the parent that the child has reached its first progress report, when the
  // temporary copy exists.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string target = Folder / "export.db";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    // The child writes one byte, then waits in the callback until the parent kills it; _exit keeps
    // the child from running the test framework's exit code.
    Db.BackupTo(target, true, [&](TCopyStage, int64_t, int64_t) {
      [[maybe_unused]] const ssize_t n = ::write(ready[1], "w", 1);
      ::pause();  // killed here, half-way
      return true;
    });
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL ends the child's export mid-copy, and the kernel drops its OFD lock with it.
  std::set<std::string> left = FilesIn(Folder.Path());
  ASSERT_EQ(left.size(), 2u) << "the killed export left its copy";
  left.erase("test.db");
  // The one leftover is the temporary copy, whose name starts with kCopyTempPrefix.
  EXPECT_EQ(left.begin()->rfind(kCopyTempPrefix, 0), 0u) << *left.begin();

  EXPECT_TRUE(Db.BackupTo(target, true));
  EXPECT_EQ(FilesIn(Folder.Path()), (std::set<std::string>{"test.db", "export.db"}));
}

// While an export writes, its temporary files are locked: another export's clean-up, trying the same
// lock, leaves them alone.
TEST_F(SQLiteDBTest, AnExportHoldsItsTemporaryFilesLockedWhileItWrites) {
  InsertNames(Db, 20000, std::string(100, 'c'));  // several blocks of pages
  std::set<TCopyStage> tried;
  const std::string target = Folder / "export.db";
  EXPECT_TRUE(Db.BackupTo(target, true, [&](TCopyStage stage, int64_t, int64_t) {
    for (const auto& entry : std::filesystem::directory_iterator(Folder.Path())) {
      const std::string name = entry.path().filename();
      // Journals are skipped; only the copies themselves are checked for the lock.
      if (name.rfind(kCopyTempPrefix, 0) != 0 || name.find("journal") != std::string::npos) continue;
      const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
      EXPECT_GE(fd, 0) << name;
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = static_cast<off_t>(kOwnLockOffset);
      lock.l_len = 1;
      // An OFD lock from a separate open description conflicts even within the same process, so
      // failing here shows the export holds the byte.
      EXPECT_NE(::fcntl(fd, F_OFD_SETLK, &lock), 0) << name << " is not locked while it is written";
      ::close(fd);
      tried.insert(stage);
    }
    return true;
  }));
  // The callback saw a temporary file at two stages: the copy and the compacted copy.
  EXPECT_EQ(tried.size(), 2u) << "looked at the copy and at the compacted copy";
  EXPECT_EQ(FilesIn(Folder.Path()), (std::set<std::string>{"test.db", "export.db"}));
  TTestDB copy(target);
  EXPECT_EQ(CountRows(copy, "ITEM"), 20000);
}

TEST_F(SQLiteDBTest, BackupIntoAFolderThatCannotBeOpenedRaisesTheSystemsReason) {
  TDBLock lock(Db);
  const std::string target = Folder / "missing/copy.db";
  try {
    Db.BackupTo(target, false);
    ADD_FAILURE() << "no error";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    // The error carries errno ENOENT, and its message is the system's text for it followed by the
    // target.
    EXPECT_EQ(std::string(e.what()), OSErrorText(ENOENT) + ": " + target);
  }
}

}  // namespace
}  // namespace echoplot
