// test-labels: unit threads
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Core/Core.Storage.h"
#include "shared/foreign_database.h"
#include "support/temp_folder.h"

namespace echoplot {
namespace {

// The program's own work never makes its database look replaced: the ping threads' writes, exports
// that read through the program's connection on threads of their own meanwhile, another program that
// only reads, and changes of the file's links and mode. Each export holds the program's hosts, and the
// program still writes afterwards. (ThreadSanitizer checks the file's marks, which every thread uses.)
TEST(DatabaseThreads, TheProgramsOwnWorkWhileExportsRunIsNoReplacement) {
  echoplot::testing::TTempFolder folder;
  const std::string file = folder / "Echoplot.db";
  TEchoplotDB db(file);
  {
    TDBLock lock(db);
    db.Exec("INSERT INTO HOST (ADDRESS) VALUES ('192.0.2.1'), ('192.0.2.2'), ('192.0.2.3')");
  }
  const std::string own = "192.0.2.1,192.0.2.2,192.0.2.3";

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, replaced{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; !stop.load(); ++i) {
        try {
          TDBLock lock(db);
          TStatementScope scope(db);
          db.Prepare("INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT) VALUES (:HOST, :HOUR, 1) "
                     "ON CONFLICT (HOST_ID, HOUR_START) DO UPDATE SET SAMPLE_COUNT = SAMPLE_COUNT + 1");
          db.BindInt("HOST", w + 1);
          db.BindText("HOUR", "2026-12-14 " + std::to_string(10 + i % 10) + ":00:00");
          db.ExecutePrepared();
          db.FinalizeStatement();
        } catch (const std::exception& e) {
          if (++failures == 1) ADD_FAILURE() << e.what();
        }
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop.load())
      if (db.FileReplaced()) ++replaced;
  });
  // Another program reads the file meanwhile.
  threads.emplace_back([&] {
    while (!stop.load())
      if (test::FileContent(file).first != own) ++failures;
  });

  for (int i = 0; i < 20; ++i) {
    const std::string exported = folder / ("exp-" + std::to_string(i) + ".db");
    std::thread exporter([&] {
      try {
        db.BackupTo(exported, i % 2 == 0);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "export " << i << ": " << e.what();
      }
    });
    exporter.join();
    EXPECT_EQ(test::FileContent(exported).first, own) << "export " << i;
    // Changes of the file's links and mode change its change time only.
    if (i == 5) ASSERT_EQ(::link(file.c_str(), (folder / "hard.db").c_str()), 0);
    if (i == 10) ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    if (i == 15) ASSERT_EQ(::unlink((folder / "hard.db").c_str()), 0);
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(replaced.load(), 0);
  EXPECT_FALSE(db.FileReplaced());
  TDBLock lock(db);
  EXPECT_NO_THROW(db.Exec("UPDATE HOST SET PAUSED = 1"));
}

}  // namespace
}  // namespace echoplot
