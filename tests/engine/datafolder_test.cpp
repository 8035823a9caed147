#include "Common/Common.DataFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace echoplot {
namespace {

TEST(DataFolder, FollowsTheXdgRule) {
  const struct {
    const char* name;
    const char* xdgDataHome;
    const char* home;
    const char* folder;  // null: an error
  } cases[] = {
      {"XDG_DATA_HOME wins", "/data", "/home/ann", "/data/Quorvel/Echoplot"},
      {"trailing slash dropped", "/data/", "/home/ann", "/data/Quorvel/Echoplot"},
      {"default under HOME", nullptr, "/home/ann", "/home/ann/.local/share/Quorvel/Echoplot"},
      {"empty XDG_DATA_HOME ignored", "", "/home/ann", "/home/ann/.local/share/Quorvel/Echoplot"},
      {"relative XDG_DATA_HOME ignored", "data", "/home/ann", "/home/ann/.local/share/Quorvel/Echoplot"},
      {"HOME at the root", nullptr, "/", "/.local/share/Quorvel/Echoplot"},
      {"nothing usable", nullptr, nullptr, nullptr},
      {"empty HOME", "", "", nullptr},
      {"relative HOME", nullptr, "home/ann", nullptr},
      {"XDG_DATA_HOME is the root", "/", "/home/ann", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.folder) {
      EXPECT_EQ(ComposeDataFolder(c.xdgDataHome, c.home), c.folder);
    } else {
      EXPECT_THROW(ComposeDataFolder(c.xdgDataHome, c.home), EDataFolderError);
    }
  }
  try {
    ComposeDataFolder(nullptr, nullptr);
  } catch (const EDataFolderError& e) {
    EXPECT_STREQ(e.what(), "Cannot determine the data folder: neither XDG_DATA_HOME nor HOME names an absolute folder");
  }
}

TEST(DataFolder, TheOverrideIsCreatedAndUsed) {
  echoplot::testing::TTempFolder temp;
  SetDataFolderOverride(temp / "a/b/");
  EXPECT_EQ(GetDataFolder(), temp / "a/b");
  EXPECT_TRUE(std::filesystem::is_directory(temp / "a/b"));
  SetDataFolderOverride("");
}

}  // namespace
}  // namespace echoplot
