/*
 * Checks how the data folder path is composed from XDG_DATA_HOME and HOME, that an override folder
 * is created and returned without its trailing slash, and that unusable folders raise
 * EDataFolderError carrying a kind, the folder and the system's error code. ComposeDataFolder
 * takes the two environment values as arguments, so a table can drive it directly. The override is
 * process-wide state, so each test that sets one clears it with an empty override at its end.
 */
#include "Common/Common.DataFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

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
  // Checks the English text of the error when neither variable is set; the table above already
  // expects this call to throw.
  try {
    ComposeDataFolder(nullptr, nullptr);
  } catch (const EDataFolderError& e) {
    EXPECT_STREQ(e.what(), "Cannot determine the data folder: neither XDG_DATA_HOME nor HOME names an absolute folder");
  }
}

TEST(DataFolder, TheOverrideIsCreatedAndUsed) {
  echoplot::testing::TTempFolder temp;
  // The override ends in a slash; GetDataFolder is expected to return it without that slash and to
  // create both missing levels below the temporary folder.
  SetDataFolderOverride(temp / "a/b/");
  EXPECT_EQ(GetDataFolder(), temp / "a/b");
  EXPECT_TRUE(std::filesystem::is_directory(temp / "a/b"));
  // An empty override restores the default, so later tests in the same process are not pointed at
  // the removed temporary folder.
  SetDataFolderOverride("");
}

// What stands in the way is told by kind, folder and the system's error, for the user interface to
// say in the program's language; the text itself is English with the system's reason in English.
TEST(DataFolder, AFolderThatCannotBeUsedIsToldByKind) {
  echoplot::testing::TTempFolder temp;
  std::filesystem::create_directories(temp / "a");
  // An empty regular file stands where a folder is expected; the first case uses it as the folder
  // itself, the second as a folder above the one wanted.
  std::ofstream(temp / "a/file");
  const struct {
    const char* Why;
    std::string Folder;
    EDataFolderError::TKind Kind;
    int ErrorCode;
    std::string Text;
  } cases[] = {
      {"a file in its place", temp / "a/file", EDataFolderError::dfNotAFolder, 0,
       "The data folder " + temp / "a/file" + " is not a folder"},
      {"a file in the place of a folder above it", temp / "a/file/Echoplot", EDataFolderError::dfNotCreated, ENOTDIR,
       "Cannot create the data folder " + temp / "a/file/Echoplot" + ": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    SetDataFolderOverride(c.Folder);
    try {
      GetDataFolder();
      ADD_FAILURE() << "no error";
    } catch (const EDataFolderError& e) {
      EXPECT_EQ(e.Kind(), c.Kind);
      EXPECT_EQ(e.Folder(), c.Folder);
      // ErrorCode is 0 when the path exists but is not a folder, and the errno of the failed
      // creation (ENOTDIR here) when a file blocks a folder above it.
      EXPECT_EQ(e.ErrorCode(), c.ErrorCode);
      EXPECT_EQ(e.what(), c.Text);
    }
  }
  SetDataFolderOverride("");
}

}  // namespace
}  // namespace echoplot
