/*
 * These tests cover TSettingsManager over the SETTING table of a TEchoplotDB in a fresh temporary
 * folder. They check defaults for absent keys, reading stored text as int, bool and colour, keys
 * that ignore case, setters that mark the store modified, and Save, including its rollback and the
 * destructor's save under another connection's write lock. Rows and PutRow read and write raw rows
 * directly, bypassing the manager, so tests can seed odd values and check exactly what was stored.
 * A language target registered before construction receives the language chosen when the manager
 * is built.
 */
#include "Core/Core.Settings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Common/Common.DataFolder.h"
#include "Common/Common.LanguageTarget.h"
#include "Core/Core.Storage.h"
#include "support/temp_folder.h"

namespace echoplot {
namespace {

using echoplot::testing::TTempFolder;

// The system language is fixed, so a test can tell when the manager fell back to it and when it
// used the LANGUAGE row.
class TFakeLanguage : public TLanguageTarget {
 public:
  std::string GetSystemLanguage() override { return "German"; }
  void SetLanguage(const std::string& name) override { Set.push_back(name); }
  std::vector<std::string> Set;
};

// Rows of SETTING as NAME=VALUE, in name order; NULL shows as "(null)".
std::map<std::string, std::string> Rows(TEchoplotDB& db) {
  std::map<std::string, std::string> rows;
  // The lock is taken because the database refuses every statement without it.
  TDBLock lock(db);
  db.Prepare("SELECT NAME, VALUE FROM SETTING");
  while (db.Step()) rows[db.GetText("NAME")] = db.IsNull("VALUE") ? "(null)" : db.GetText("VALUE");
  db.FinalizeStatement();
  return rows;
}

void PutRow(TEchoplotDB& db, const std::string& name, const char* value) {
  TDBLock lock(db);
  db.EmptyStringAsNull = false;  // so that an empty text can be stored as it is
  db.Prepare("INSERT OR REPLACE INTO SETTING (NAME, VALUE) VALUES (:NAME, :VALUE)");
  db.BindText("NAME", name);
  if (value)
    db.BindText("VALUE", value);
  else
    db.BindNull("VALUE");
  db.ExecutePrepared();
  db.FinalizeStatement();
  // The flag is turned back on, so later statements on the same Db object store empty text as NULL
  // again.
  db.EmptyStringAsNull = true;
}

class SettingsTest : public ::testing::Test {
 protected:
  // Unregistering stops a stack-allocated TFakeLanguage from staying registered after its test
  // ends.
  void TearDown() override { RegisterLanguageTarget(nullptr); }

  TTempFolder Folder;
  TEchoplotDB Db{Folder / "Echoplot.db"};
};

TEST_F(SettingsTest, AnEmptyTableGivesEveryDefault) {
  TFakeLanguage language;
  RegisterLanguageTarget(&language);
  TSettingsManager settings(Db);
  // With no LANGUAGE row, the manager applies the system language once, at construction.
  EXPECT_EQ(language.Set, std::vector<std::string>{"German"});  // the system language
  EXPECT_EQ(settings.GetInt("PING_INTERVAL", 1000), 1000);
  EXPECT_FALSE(settings.GetBool("START_MINIMISED", false));
  EXPECT_TRUE(settings.GetBool("ALERT_NOTIFICATIONS", true));
  EXPECT_EQ(settings.GetString("ALERT_SOUND_FILE", ""), "");
  EXPECT_EQ(settings.GetColor("LATENCY_COLOR", 0x00A5FF), 0x00A5FFu);
  // Reading only defaults leaves the store unmodified, so Save would have nothing to write.
  EXPECT_FALSE(settings.IsModified());
}

TEST_F(SettingsTest, StoredTextsAreReadThroughTheIntegerConversion) {
  // Texts that are not a whole 32-bit integer give the default: "fast", "12x" with its trailing
  // letter, and a number beyond 32 bits. "-300" converts.
  PutRow(Db, "PING_INTERVAL", "fast");
  PutRow(Db, "TIMEOUT", "12x");
  PutRow(Db, "THRESHOLD_GOOD", "99999999999");  // beyond 32 bits
  PutRow(Db, "THRESHOLD_DEGRADED", "-300");
  PutRow(Db, "ALERT_SOUNDS", "2");
  PutRow(Db, "ALERT_ON_RECOVERY", "yes");
  // 8421504 in decimal is 0x808080, so colours are stored as decimal integers.
  PutRow(Db, "BACK_COLOR", "8421504");
  PutRow(Db, "language", "French");  // keys ignore case
  PutRow(Db, "COLOR_SCHEME", "");    // empty and NULL values are absent
  PutRow(Db, "ALERT_SOUND_FILE", nullptr);
  TFakeLanguage language;
  RegisterLanguageTarget(&language);
  TSettingsManager settings(Db);
  EXPECT_EQ(language.Set, std::vector<std::string>{"French"});
  EXPECT_EQ(settings.GetInt("PING_INTERVAL", 1000), 1000);
  EXPECT_EQ(settings.GetInt("TIMEOUT", 1000), 1000);
  EXPECT_EQ(settings.GetInt("THRESHOLD_GOOD", 50), 50);
  EXPECT_EQ(settings.GetInt("THRESHOLD_DEGRADED", 200), -300);
  // Booleans go through the integer conversion: "2" is nonzero and reads true, while "yes" fails
  // to convert and gives the default false.
  EXPECT_TRUE(settings.GetBool("ALERT_SOUNDS", false));
  EXPECT_FALSE(settings.GetBool("ALERT_ON_RECOVERY", false));
  EXPECT_EQ(settings.GetColor("BACK_COLOR", 0), 0x808080u);
  EXPECT_EQ(settings.GetString("LANGUAGE", "English"), "French");
  EXPECT_EQ(settings.GetString("Language", "English"), "French");
  EXPECT_EQ(settings.GetString("COLOR_SCHEME", "Citrus"), "Citrus");
  EXPECT_EQ(settings.GetString("ALERT_SOUND_FILE", "none"), "none");
  // Not corrected in the table.
  EXPECT_EQ(Rows(Db)["PING_INTERVAL"], "fast");
}

TEST_F(SettingsTest, SettersStoreTextsAndSaveWritesThem) {
  {
    TSettingsManager settings(Db);
    settings.SetBool("MINIMISE_TO_TRAY", true);
    settings.SetBool("ALERT_ON_OFFLINE", false);
    settings.SetInt("PING_INTERVAL", 5000);
    settings.SetColor("GRID_COLOR", 0x666666);
    settings.SetString("language", "Polish");
    settings.SetString("LANGUAGE", "Dutch");  // the same key
    EXPECT_TRUE(settings.IsModified());
    settings.Save();
    EXPECT_FALSE(settings.IsModified());
  }
  const auto rows = Rows(Db);
  // Booleans are stored as 1 or 0 and colours as decimal (6710886 is 0x666666). The key keeps its
  // first spelling, "language", while the value comes from the later call.
  EXPECT_EQ(rows, (std::map<std::string, std::string>{{"MINIMISE_TO_TRAY", "1"},
                                                        {"ALERT_ON_OFFLINE", "0"},
                                                        {"PING_INTERVAL", "5000"},
                                                        {"GRID_COLOR", "6710886"},
                                                        {"language", "Dutch"}}));
  TSettingsManager reloaded(Db);
  EXPECT_EQ(reloaded.GetString("LANGUAGE", ""), "Dutch");
  EXPECT_TRUE(reloaded.GetBool("MINIMISE_TO_TRAY", false));
}

TEST_F(SettingsTest, AClearedKeyStaysClearedAfterARestart) {
  {
    TSettingsManager settings(Db);
    settings.SetString("ALERT_SOUND_FILE", "/usr/share/sounds/alert.wav");
    settings.SetBool("ALERT_SOUNDS", true);
    settings.Save();
  }
  {
    TSettingsManager settings(Db);
    EXPECT_EQ(settings.GetString("ALERT_SOUND_FILE", ""), "/usr/share/sounds/alert.wav");
    // Setting an empty text removes the key: reads give the default at once, and Save deletes the
    // row.
    settings.SetString("ALERT_SOUND_FILE", "");
    EXPECT_EQ(settings.GetString("ALERT_SOUND_FILE", "none"), "none");
    settings.Save();
  }
  EXPECT_EQ(Rows(Db).count("ALERT_SOUND_FILE"), 0u);
  TSettingsManager settings(Db);
  EXPECT_EQ(settings.GetString("ALERT_SOUND_FILE", ""), "");
  // Clearing one key leaves the other saved key untouched.
  EXPECT_TRUE(settings.GetBool("ALERT_SOUNDS", false));
}

TEST_F(SettingsTest, ARowUnderAnotherSpellingIsReplacedNotDuplicated) {
  PutRow(Db, "tile_size", "0");
  PutRow(Db, "DARK_MODE", "");
  {
    TSettingsManager settings(Db);
    EXPECT_EQ(settings.GetInt("TILE_SIZE", 1), 0);
    settings.SetInt("TILE_SIZE", 2);
    settings.Save();
  }
  // The update went into the existing lowercase row instead of adding TILE_SIZE, and the empty
  // DARK_MODE row was removed.
  EXPECT_EQ(Rows(Db), (std::map<std::string, std::string>{{"tile_size", "2"}}));
}

// Another connection holds the write lock: anything Save writes fails at once.
// Another program's connection takes the database's write lock (and writes nothing).
class SettingsLockedTest : public SettingsTest {
 protected:
  void SetUp() override {
    // This second, raw connection to the same file lets a test hold the write lock outside the
    // manager.
    ASSERT_EQ(sqlite3_open_v2(Db.GetFileName().c_str(), &Other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close_v2(Other);
    SettingsTest::TearDown();
  }
  // BEGIN IMMEDIATE takes the write lock without writing anything; ROLLBACK releases it.
  void LockFromOutside() { ASSERT_EQ(sqlite3_exec(Other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK); }
  void Release() { ASSERT_EQ(sqlite3_exec(Other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK); }
  sqlite3* Other = nullptr;
};

TEST_F(SettingsLockedTest, SaveWithoutChangesTouchesNothing) {
  TSettingsManager settings(Db);
  // A busy timeout of zero makes a lock conflict fail at once instead of waiting.
  Db.SetBusyTimeout(0);
  LockFromOutside();
  // With nothing modified, Save does not write at all, so the held lock causes no error.
  EXPECT_NO_THROW(settings.Save());
  Release();
}

TEST_F(SettingsLockedTest, AFailedSaveRollsBackAndStaysModified) {
  PutRow(Db, "TILE_SIZE", "0");
  TSettingsManager settings(Db);
  settings.SetInt("TILE_SIZE", 2);
  settings.SetString("THEME_NEW", "x");
  Db.SetBusyTimeout(0);
  LockFromOutside();
  try {
    settings.Save();
    ADD_FAILURE() << "Save succeeded under another connection's write lock";
  } catch (const ESQLiteException& e) {
    // The message is the text for result code 5, a colon, and SQLite's own message.
    EXPECT_STREQ(e.what(), "The database file is locked: database is locked");
  }
  EXPECT_TRUE(settings.IsModified());
  EXPECT_EQ(settings.GetInt("TILE_SIZE", 1), 2);
  // The failed Save ended its transaction and left the database's lock count balanced at zero.
  EXPECT_FALSE(Db.GetInTransaction());
  EXPECT_EQ(Db.GetLockCount(), 0);
  Release();
  // Neither the update nor the new key reached the table: the whole save was undone.
  EXPECT_EQ(Rows(Db), (std::map<std::string, std::string>{{"TILE_SIZE", "0"}}));
  settings.Save();  // the next try writes what was kept
  EXPECT_FALSE(settings.IsModified());
  EXPECT_EQ(Rows(Db), (std::map<std::string, std::string>{{"TILE_SIZE", "2"}, {"THEME_NEW", "x"}}));
}

TEST_F(SettingsLockedTest, TheDestructorSavesAndOnlyReportsAFailure) {
  {
    TSettingsManager settings(Db);
    settings.SetInt("TILE_SIZE", 0);
  }  // saved here
  EXPECT_EQ(Rows(Db), (std::map<std::string, std::string>{{"TILE_SIZE", "0"}}));

  auto settings = std::make_unique<TSettingsManager>(Db);
  settings->SetInt("TILE_SIZE", 2);
  Db.SetBusyTimeout(0);
  LockFromOutside();
  ::testing::internal::CaptureStderr();
  // The destructor catches the failure and writes one line to standard error instead of throwing.
  EXPECT_NO_THROW(settings.reset());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The settings could not be saved: The database file is locked: database is locked\n");
  Release();
  EXPECT_EQ(Rows(Db), (std::map<std::string, std::string>{{"TILE_SIZE", "0"}}));
}

TEST(SettingsSingleton, TheFirstCallOpensTheDatabaseInTheDataFolder) {
  TTempFolder folder;
  SetDataFolderOverride(folder / "data");
  // The first call to Settings opens the database under the overridden data folder; the next call
  // gives the same object.
  TSettingsManager& settings = Settings();
  EXPECT_EQ(&settings, &Settings());
  EXPECT_EQ(Database().GetFileName(), folder / "data/Echoplot.db");
  settings.SetInt("TILE_SIZE", 2);
  settings.Save();
  EXPECT_EQ(Rows(Database()), (std::map<std::string, std::string>{{"TILE_SIZE", "2"}}));
  SetDataFolderOverride("");
}

}  // namespace
}  // namespace echoplot
