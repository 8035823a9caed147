// A copy of the database (configuration export) onto a file system that refuses file locks, as an NFS
// mount without its lock service does. SQLite takes the refused lock for one that another program
// holds (SQLITE_BUSY, "database is locked"); the copy says what it really is, and leaves nothing
// behind. Skipped, saying why, where no such file system can be mounted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "General/General.SQLiteDB.h"
#include "shared/no_locks_mount.h"
#include "support/temp_folder.h"

namespace echoplot {
namespace {

using echoplot::testing::ReadFile;
using echoplot::testing::TTempFolder;
using echoplot::testing::WriteFile;

class TTestDB : public TSQLiteDBEx {
 public:
  explicit TTestDB(const std::string& fileName) : TSQLiteDBEx(fileName) { InitializeDatabase(); }

 protected:
  void InitializeDatabase() override {
    TDBLock lock(*this);
    Exec("CREATE TABLE IF NOT EXISTS ITEM (ID INTEGER PRIMARY KEY, NAME TEXT)");
    Exec("INSERT INTO ITEM (NAME) VALUES ('one'), ('two')");
  }
};

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(CopyWithoutLocks, SaysThatTheFileSystemDoesNotSupportFileLocks) {
  TTempFolder folder;
  ASSERT_EQ(::mkdir((folder / "files").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((folder / "mount").c_str(), 0755), 0);
  const test_support::TNoLocksMount mount(folder / "files", folder / "mount");
  if (!mount.Unavailable().empty()) GTEST_SKIP() << mount.Unavailable();
  TTestDB db(folder / "test.db");
  const std::string earlier = mount.Path() + "/earlier.db";
  WriteFile(earlier, "an earlier export");

  for (const bool vacuum : {false, true}) {
    for (const std::string& target : {mount.Path() + "/export.db", earlier}) {
      SCOPED_TRACE(target + (vacuum ? ", compacted" : ""));
      try {
        db.BackupTo(target, vacuum);
        ADD_FAILURE() << "the copy was written";
      } catch (const EFileLocksUnsupported& e) {
        EXPECT_EQ(e.ErrorCode(), ENOLCK);
        EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "another failure: " << e.what();
      }
      // No temporary file or journal is left, and an existing file stays as it was.
      EXPECT_EQ(FilesIn(folder / "files"), std::set<std::string>{"earlier.db"});
      EXPECT_EQ(ReadFile(earlier), "an earlier export");
    }
  }
}

}  // namespace
}  // namespace echoplot
