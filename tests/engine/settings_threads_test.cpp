// test-labels: unit threads
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "support/temp_folder.h"

namespace echoplot {
namespace {

// Ping threads read interval, time-out and thresholds every cycle while the user-interface thread
// sets, clears and saves. Every read must give the default or a value that was written, never a torn
// or freed text (ThreadSanitizer reports any unguarded access).
TEST(SettingsThreads, ReadersSeeWholeValuesWhileTheWriterSetsAndSaves) {
  echoplot::testing::TTempFolder folder;
  TEchoplotDB db(folder / "Echoplot.db");
  TSettingsManager settings(db);

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const int interval = settings.GetInt("PING_INTERVAL", 1000);
        const int good = settings.GetInt("THRESHOLD_GOOD", 50);
        const std::string file = settings.GetString("ALERT_SOUND_FILE", "");
        if (interval != 1000 && (interval < 2000 || interval > 2999)) ++bad;
        if (good != 50 && good != 7) ++bad;
        if (!file.empty() && file.rfind("/sounds/alert-", 0) != 0) ++bad;
        ++reads;
        std::this_thread::yield();  // a ping thread reads once per cycle, not in a tight loop
      }
    });
  }
  for (int i = 0; i < 300; ++i) {
    settings.SetInt("PING_INTERVAL", 2000 + i);
    settings.SetString("ALERT_SOUND_FILE", i % 3 ? "/sounds/alert-" + std::to_string(i) + ".wav" : "");
    settings.SetInt("THRESHOLD_GOOD", i % 2 ? 7 : 50);
    if (i % 50 == 0) settings.Save();
  }
  settings.Save();
  stop = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_FALSE(settings.IsModified());
  TSettingsManager reloaded(db);
  EXPECT_EQ(reloaded.GetInt("PING_INTERVAL", 1000), 2299);
  EXPECT_EQ(reloaded.GetString("ALERT_SOUND_FILE", ""), "/sounds/alert-299.wav");
}

// A save running on one thread while another thread sets a value: the later change keeps the store
// modified, so it is not lost by the next save.
TEST(SettingsThreads, AChangeDuringASaveIsNotForgotten) {
  echoplot::testing::TTempFolder folder;
  TEchoplotDB db(folder / "Echoplot.db");
  TSettingsManager settings(db);
  for (int i = 0; i < 15; ++i) {
    settings.SetInt("TILE_SIZE", i);
    std::thread saver([&] { settings.Save(); });
    settings.SetInt("DARK_MODE", i);
    saver.join();
    settings.Save();
    TSettingsManager reloaded(db);
    ASSERT_EQ(reloaded.GetInt("DARK_MODE", -1), i);
    ASSERT_EQ(reloaded.GetInt("TILE_SIZE", -1), i);
  }
}

}  // namespace
}  // namespace echoplot
