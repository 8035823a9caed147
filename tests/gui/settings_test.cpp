// The settings dialog against the real settings store in a temporary data folder and the real
// autostart entry in a temporary configuration folder. Message boxes and file/colour dialogs are
// answered by a timer that waits for the next modal window.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "Common/Common.DataFolder.h"
#include "Common/Common.Lang.h"
#include "Core/Core.AutoStart.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "GUI/GUI.ColorSchemes.h"
#include "GUI/GUI.Settings.h"
#include "GUI/GUI.PlainText.h"
#include "General/General.SQLiteDB.h"
#include "shared/unwritable_file.h"
#include "support/fakes.h"

namespace echoplot {
namespace {

// Created by the environment's SetUp and deleted in its TearDown; every path helper below builds
// on it, so they may run only between those two calls.
QTemporaryDir* gFolder = nullptr;

// The destructor puts English back even when a failed ASSERT leaves the scope early, so a later
// test never starts in another language.
struct TLanguageScope {
  explicit TLanguageScope(const char* name) { Lang().SetLanguage(name); }
  ~TLanguageScope() { Lang().SetLanguage("English"); }
};

// Every key the dialog writes.
const char* const kDialogKeys[] = {"START_MINIMISED",  "MINIMISE_TO_TRAY",   "PING_INTERVAL",      "TIMEOUT",
                                   "DATA_RETENTION_DAYS", "THRESHOLD_GOOD",  "THRESHOLD_DEGRADED", "THRESHOLD_CRITICAL",
                                   "ALERT_NOTIFICATIONS", "ALERT_SOUNDS",    "ALERT_SOUND_FILE",   "ALERT_ON_OFFLINE",
                                   "ALERT_ON_DEGRADED", "ALERT_ON_RECOVERY", "TILE_SIZE",          "DARK_MODE",
                                   "COLOR_SCHEME",     "LATENCY_COLOR",      "JITTER_COLOR",       "LOSS_COLOR",
                                   "BACK_COLOR",       "GRID_COLOR",         "TEXT_COLOR"};

// Lies under the folder that the environment hands to SetDataFolderOverride, so it is the file
// that the program's own store opens.
QString DatabaseFile() { return gFolder->path() + QStringLiteral("/data/Echoplot.db"); }

// The SETTING table as it is on disk, read through a connection of its own.
std::map<std::string, std::string> StoredRows() {
  std::map<std::string, std::string> rows;
  sqlite3* db = nullptr;
  // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed here too; the
  // caller then gets an empty map and a recorded failure.
  if (sqlite3_open_v2(DatabaseFile().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open the database file";
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  // If the SETTING table is missing, prepare fails and the loop is skipped, so an empty map comes
  // back without a failure; finalizing the null statement does nothing.
  if (sqlite3_prepare_v2(db, "SELECT NAME, VALUE FROM SETTING", -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
      // A NULL name or value becomes an empty string, so a NULL value and an empty one look the
      // same to the tests.
      rows[name != nullptr ? name : ""] = value != nullptr ? value : "";
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// Returns "<absent>" for a missing row, which tells a removed key apart from one stored with an
// empty value.
std::string StoredRow(const std::string& key) {
  const auto rows = StoredRows();
  const auto it = rows.find(key);
  return it != rows.end() ? it->second : "<absent>";
}

// Through the program's own connection: the program is its database's only writer, and a write of
// another connection would make the file a replaced one.
void ExecOnDatabase(const char* sql) {
  // Holds the program's database lock for the statement; EXPECT_NO_THROW records a thrown error as
  // a failure and lets the test go on.
  TDBLock lock(Database());
  EXPECT_NO_THROW(Database().Exec(sql));
}

// Calls `handler` with the next modal window that opens after this call (polling, up to 60 s: only a
// window that never opens runs out, also on a machine at load 50).
void OnNextModal(std::function<void(QWidget*)> handler) {
  // The modal window already open at this moment is remembered so that it is skipped; otherwise
  // answering a box raised from inside the settings dialog would hand back the dialog itself.
  QWidget* const before = QApplication::activeModalWidget();
  // The timer has no parent, so each way out of the lambda stops it and calls deleteLater; the
  // lambda keeps copies of the deadline and the handler.
  auto* timer = new QTimer;
  const QDeadlineTimer deadline(60000);
  QObject::connect(timer, &QTimer::timeout, [timer, before, deadline, handler] {
    QWidget* modal = QApplication::activeModalWidget();
    // A window that is modal but not yet visible is passed over until a later tick.
    if (modal != nullptr && modal != before && modal->isVisible()) {
      // The timer is stopped before the handler runs, because the handler may click a button that
      // opens a nested modal loop, and this timer must not fire again inside it.
      timer->stop();
      timer->deleteLater();
      handler(modal);
    } else if (deadline.hasExpired()) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no modal window opened";
    }
  });
  // Polls every 10 ms, but only while an event loop runs. The call must therefore come before the
  // action that opens the window, since that action blocks in the window's exec until it is
  // answered.
  timer->start(10);
}

// Shown stays false when no box appeared, so tests check it before trusting Title, Text or Icon.
struct TBoxSeen {
  bool Shown = false;
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
};

// Answers the next message box with OK and records what it showed.
void AnswerNextBox(TBoxSeen& seen) {
  // The lambda holds seen by reference. That works because the click that raises the box blocks
  // until the box is answered, so seen is still alive then.
  OnNextModal([&seen](QWidget* window) {
    auto* box = qobject_cast<QMessageBox*>(window);
    if (box == nullptr) {
      // A window of the wrong kind is closed so that its blocked exec returns and the test ends
      // instead of hanging.
      ADD_FAILURE() << "expected a message box, got " << window->metaObject()->className();
      window->close();
      return;
    }
    seen = {true, box->windowTitle(), box->text(), box->icon()};
    box->button(QMessageBox::Ok)->click();
  });
}

// Runs the entry point; `work` gets the open dialog and must close it.
bool RunDialog(std::function<void(TfmSettings&)> work) {
  // The handler is registered before Execute because Execute blocks in the dialog's loop. The
  // tests expect true back after a successful OK, and false after Cancel or after a save that
  // fails.
  OnNextModal([work](QWidget* window) {
    auto* dialog = qobject_cast<TfmSettings*>(window);
    if (dialog == nullptr) {
      ADD_FAILURE() << "expected the settings dialog";
      window->close();
      return;
    }
    work(*dialog);
  });
  return TfmSettings::Execute(nullptr);
}

// One data folder and configuration folder for the whole process: the settings store is created once
// and keeps its database until the process ends.
class TFolderEnvironment : public ::testing::Environment {
 public:
  // Runs once before any test. Here the data folder and XDG_CONFIG_HOME are pointed into the
  // temporary folder, so the database and the autostart entry land there and not in the user's
  // folders.
  void SetUp() override {
    gFolder = new QTemporaryDir;
    // An ASSERT in a void SetUp only returns from it; the later lines would then use an invalid
    // folder.
    ASSERT_TRUE(gFolder->isValid());
    SetDataFolderOverride((gFolder->path() + QStringLiteral("/data")).toStdString());
    // This must be set before InitAutoStart runs in the first test's SetUp, so that the autostart
    // path is taken from this folder.
    qputenv("XDG_CONFIG_HOME", (gFolder->path() + QStringLiteral("/config")).toUtf8());
    Lang().SetLanguage("English");
  }
  void TearDown() override {
    // The autostart object is released before its folder is deleted.
    FreeAutoStart();
    delete gFolder;
    gFolder = nullptr;
  }
};

// Registration happens during static initialisation, and gtest takes ownership of the environment
// object.
const auto* const kFolderEnvironment = ::testing::AddGlobalTestEnvironment(new TFolderEnvironment);

class SettingsDialogTest : public ::testing::Test {
 protected:
  // Every test starts from an empty store, no autostart entry and a light system theme.
  void SetUp() override {
    if (AutoStart == nullptr) InitAutoStart();  // needs the application object for its path
    // Wiping the configuration folder removes the autostart entry and any blocker file that an
    // earlier test left behind.
    QDir(gFolder->path() + QStringLiteral("/config")).removeRecursively();
    // An empty value leaves no row once Save runs, as the sound-file test shows, so this step and
    // the Save after it clear every dialog key from the file.
    for (const char* key : kDialogKeys) Settings().SetString(key, "");
    Settings().Save();
    // A light theme makes the default scheme the light one; only the dark-system test turns it to
    // dark.
    Theme.Dark = false;
  }

  // The values go through the program's own store and Save, so the file and memory agree before
  // the dialog reads them.
  void Store(const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) Settings().SetString(key, value);
    Settings().Save();
  }

  test::TFakeColorSource Theme;  // only its theme is read: the dialog reads the store itself
};

// ---- loading and saving ---------------------------------------------------------------------------

struct TConversionCase {
  // The instantiation uses this as the test-name suffix, so it must be a valid gtest name of
  // letters, digits and underscores only.
  const char* Name;
  const char* Key;
  const char* Stored;  // nullptr: absent
  int Shown;           // spin edit value
  const char* Saved;   // after OK without touching anything
};

class SettingsConversionTest : public SettingsDialogTest, public ::testing::WithParamInterface<TConversionCase> {};

// Intervals and timeouts are stored in milliseconds but shown in whole seconds, clamped to the
// spin range. For example, "2500" shows as 2 and OK writes 2000; "300999" shows as 300 and OK
// writes "300000"; "fast" falls back to 1 and OK writes "1000". Thresholds keep their units, so
// "25000" is clamped to 10000.
TEST_P(SettingsConversionTest, ShowsInRangeAndStoresWhatItShows) {
  const TConversionCase& c = GetParam();
  if (c.Stored != nullptr) Store({{c.Key, c.Stored}});
  int shown = -1;
  EXPECT_TRUE(RunDialog([&](TfmSettings& dialog) {
    // at() throws for a key that is not listed, so each case's Key must be one of these four.
    const std::map<std::string, QSpinBox*> edits = {{"PING_INTERVAL", dialog.sePingInterval},
                                                     {"TIMEOUT", dialog.seTimeout},
                                                     {"THRESHOLD_GOOD", dialog.seThresholdGood},
                                                     {"THRESHOLD_CRITICAL", dialog.seThresholdCritical}};
    shown = edits.at(c.Key)->value();
    dialog.btOK->click();
  }));
  EXPECT_EQ(shown, c.Shown);
  EXPECT_EQ(StoredRow(c.Key), c.Saved);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsConversionTest,
    ::testing::Values(
        TConversionCase{"IntervalAbsentIsOneSecond", "PING_INTERVAL", nullptr, 1, "1000"},
        TConversionCase{"Interval2500ShowsTwoSecondsAndStores2000", "PING_INTERVAL", "2500", 2, "2000"},
        TConversionCase{"Interval1999RoundsTowardZero", "PING_INTERVAL", "1999", 1, "1000"},
        TConversionCase{"IntervalBelowOneSecondShowsOne", "PING_INTERVAL", "500", 1, "1000"},
        TConversionCase{"IntervalNegativeShowsOne", "PING_INTERVAL", "-3000", 1, "1000"},
        TConversionCase{"IntervalAbove300SecondsShows300", "PING_INTERVAL", "300999", 300, "300000"},
        TConversionCase{"IntervalNotANumberIsTheDefault", "PING_INTERVAL", "fast", 1, "1000"},
        TConversionCase{"Timeout60000Shows60", "TIMEOUT", "60000", 60, "60000"},
        TConversionCase{"TimeoutAbove60SecondsShows60", "TIMEOUT", "61000", 60, "60000"},
        TConversionCase{"ThresholdZeroShowsOne", "THRESHOLD_GOOD", "0", 1, "1"},
        TConversionCase{"ThresholdAbove10000Shows10000", "THRESHOLD_CRITICAL", "25000", 10000, "10000"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TRetentionCase {
  const char* Name;
  const char* Stored;  // nullptr: absent
  const char* Shown;
  const char* Saved;
};

class SettingsRetentionTest : public SettingsDialogTest, public ::testing::WithParamInterface<TRetentionCase> {};

// A stored day count that is not one of the choices, such as 14 or "week", shows as 7 days, and OK
// writes the day count of the choice that is shown.
TEST_P(SettingsRetentionTest, ShowsAChoiceAndStoresItsDays) {
  const TRetentionCase& c = GetParam();
  if (c.Stored != nullptr) Store({{"DATA_RETENTION_DAYS", c.Stored}});
  QString shown;
  EXPECT_TRUE(RunDialog([&](TfmSettings& dialog) {
    shown = dialog.cmbDataRetention->currentText();
    dialog.btOK->click();
  }));
  EXPECT_EQ(shown.toStdString(), c.Shown);
  EXPECT_EQ(StoredRow("DATA_RETENTION_DAYS"), c.Saved);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsRetentionTest,
                         ::testing::Values(TRetentionCase{"AbsentIsSevenDays", nullptr, "7 days", "7"},
                                           TRetentionCase{"OneDayIs24Hours", "1", "24 hours", "1"},
                                           TRetentionCase{"Thirty", "30", "30 days", "30"},
                                           TRetentionCase{"ZeroIsForever", "0", "Forever", "0"},
                                           TRetentionCase{"FourteenIsNoChoiceAndBecomesSeven", "14", "7 days", "7"},
                                           TRetentionCase{"NotANumberIsSevenDays", "week", "7 days", "7"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Two runs with opposite choices show that each OK writes the codes again rather than only once:
// Large is 2 and Small is 0, Dark is 1 and Light is 0, Forever is 0 days and 24 hours is 1 day.
TEST_F(SettingsDialogTest, ChoosingRetentionAndRadioButtonsStoresTheirValues) {
  EXPECT_TRUE(RunDialog([](TfmSettings& dialog) {
    dialog.cmbDataRetention->setCurrentText(QStringLiteral("Forever"));
    dialog.rbTileLarge->setChecked(true);
    dialog.rbThemeDark->setChecked(true);
    dialog.btOK->click();
  }));
  EXPECT_EQ(StoredRow("DATA_RETENTION_DAYS"), "0");
  EXPECT_EQ(StoredRow("TILE_SIZE"), "2");
  EXPECT_EQ(StoredRow("DARK_MODE"), "1");

  EXPECT_TRUE(RunDialog([](TfmSettings& dialog) {
    dialog.cmbDataRetention->setCurrentText(QStringLiteral("24 hours"));
    dialog.rbTileSmall->setChecked(true);
    dialog.rbThemeLight->setChecked(true);
    dialog.btOK->click();
  }));
  EXPECT_EQ(StoredRow("DATA_RETENTION_DAYS"), "1");
  EXPECT_EQ(StoredRow("TILE_SIZE"), "0");
  EXPECT_EQ(StoredRow("DARK_MODE"), "0");
}

// Codes with no matching button leave the buttons that are checked before any value is loaded
// (Medium and System), and OK then writes their codes, 1 and 2.
TEST_F(SettingsDialogTest, UnknownTileSizeAndThemeKeepTheDesignChoice) {
  Store({{"TILE_SIZE", "7"}, {"DARK_MODE", "-1"}});
  bool medium = false;
  bool system = false;
  EXPECT_TRUE(RunDialog([&](TfmSettings& dialog) {
    medium = dialog.rbTileMedium->isChecked();
    system = dialog.rbThemeSystem->isChecked();
    dialog.btOK->click();
  }));
  EXPECT_TRUE(medium);
  EXPECT_TRUE(system);
  EXPECT_EQ(StoredRow("TILE_SIZE"), "1");
  EXPECT_EQ(StoredRow("DARK_MODE"), "2");
}

// When nothing is stored, the sound-file edit starts disabled because the sound box starts
// unchecked.
TEST_F(SettingsDialogTest, DefaultsOfAnEmptyStoreAreShownAndEveryKeyIsWritten) {
  std::map<std::string, bool> checks;
  EXPECT_TRUE(RunDialog([&](TfmSettings& dialog) {
    checks = {{"notifications", dialog.cbAlertNotifications->isChecked()},
              {"sounds", dialog.cbAlertSounds->isChecked()},
              {"soundFileEnabled", dialog.feSoundFile->isEnabled()},
              {"offline", dialog.cbAlertOnOffline->isChecked()},
              {"degraded", dialog.cbAlertOnDegraded->isChecked()},
              {"recovery", dialog.cbAlertOnRecovery->isChecked()},
              {"startMinimised", dialog.cbStartMinimised->isChecked()},
              {"minimiseToTray", dialog.cbMinimiseToTray->isChecked()},
              {"startWithSystem", dialog.cbStartWithSystem->isChecked()}};
    EXPECT_EQ(dialog.seThresholdGood->value(), 50);
    EXPECT_EQ(dialog.seThresholdDegraded->value(), 200);
    EXPECT_EQ(dialog.seThresholdCritical->value(), 500);
    dialog.btOK->click();
  }));
  const std::map<std::string, bool> expected = {
      {"notifications", true},     {"sounds", false},          {"soundFileEnabled", false},
      {"offline", true},           {"degraded", true},         {"recovery", false},
      {"startMinimised", false},   {"minimiseToTray", false},  {"startWithSystem", false}};
  EXPECT_EQ(checks, expected);
  // Every key but the empty sound file name is now a row.
  const auto rows = StoredRows();
  for (const char* key : kDialogKeys) {
    if (std::string(key) == "ALERT_SOUND_FILE") EXPECT_EQ(rows.count(key), 0u);
    else EXPECT_EQ(rows.count(key), 1u) << key;
  }
  EXPECT_EQ(rows.at("ALERT_NOTIFICATIONS"), "1");
  EXPECT_EQ(rows.at("ALERT_ON_RECOVERY"), "0");
  EXPECT_EQ(rows.at("THRESHOLD_DEGRADED"), "200");
  // A cleared modified flag shows that OK's Save reached the file.
  EXPECT_FALSE(Settings().IsModified());
}

// ---- validation ---------------------------------------------------------------------------------

struct TValidationCase {
  const char* Name;
  // These go straight into the three spin edits, in this order.
  int Good, Degraded, Critical;
  const char* Message;     // nullptr: valid
  const char* FocusName;   // the spin edit that gets the focus
};

class SettingsValidationTest : public SettingsDialogTest, public ::testing::WithParamInterface<TValidationCase> {};

TEST_P(SettingsValidationTest, ThresholdsMustRise) {
  const TValidationCase& c = GetParam();
  // The dialog is shown without Execute, so the click below returns to the test. Only the warning
  // box is modal, and AnswerNextBox answers it.
  TfmSettings dialog(nullptr);
  dialog.show();
  // The test starts on a different tab so it can see the dialog switch to the thresholds tab when
  // a check fails.
  dialog.pcSettings->setCurrentWidget(dialog.tsAppearance);
  dialog.seThresholdGood->setValue(c.Good);
  dialog.seThresholdDegraded->setValue(c.Degraded);
  dialog.seThresholdCritical->setValue(c.Critical);
  // This is taken after the values are set but before OK, so it can prove that a rejected OK
  // writes nothing.
  const auto before = StoredRows();

  TBoxSeen seen;
  // The answer is registered only when a box is expected; in the valid case, a poll would be left
  // waiting for a box that never opens.
  if (c.Message != nullptr) AnswerNextBox(seen);
  dialog.btOK->click();

  if (c.Message == nullptr) {
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.Saved());
    EXPECT_EQ(StoredRow("THRESHOLD_GOOD"), std::to_string(c.Good));
    return;
  }
  EXPECT_TRUE(seen.Shown);
  EXPECT_EQ(seen.Title, QStringLiteral("Validation"));
  EXPECT_EQ(seen.Text.toStdString(), c.Message);
  EXPECT_EQ(seen.Icon, QMessageBox::Warning);
  EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
  EXPECT_EQ(dialog.pcSettings->currentWidget(), dialog.tsThresholds);
  QWidget* focus = dialog.focusWidget();
  ASSERT_NE(focus, nullptr);
  auto* expected = dialog.findChild<QSpinBox*>(QString::fromLatin1(c.FocusName));
  // The focus may sit on the spin box's inner line edit, so being a child of the named spin box
  // also counts.
  EXPECT_TRUE(focus == expected || expected->isAncestorOf(focus)) << focus->objectName().toStdString();
  EXPECT_FALSE(dialog.Saved());
  EXPECT_EQ(StoredRows(), before) << "nothing is written";
  EXPECT_FALSE(Settings().IsModified());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsValidationTest,
    ::testing::Values(
        TValidationCase{"GoodEqualsDegraded", 100, 100, 500, "Good threshold must be less than Degraded threshold.",
                        "seThresholdGood"},
        TValidationCase{"GoodAboveDegradedAndDegradedAboveCriticalNamesGood", 300, 200, 100,
                        "Good threshold must be less than Degraded threshold.", "seThresholdGood"},
        TValidationCase{"DegradedEqualsCritical", 50, 500, 500,
                        "Degraded threshold must be less than Critical threshold.", "seThresholdDegraded"},
        TValidationCase{"StrictlyRisingIsValid", 99, 100, 101, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.Name); });

// No rule ties the timeout to the interval: a 1 s interval with a 60 s timeout is saved as 1000
// and 60000.
TEST_F(SettingsDialogTest, TimeoutMayExceedTheInterval) {
  EXPECT_TRUE(RunDialog([](TfmSettings& dialog) {
    dialog.sePingInterval->setValue(1);
    dialog.seTimeout->setValue(60);
    dialog.btOK->click();
  }));
  EXPECT_EQ(StoredRow("PING_INTERVAL"), "1000");
  EXPECT_EQ(StoredRow("TIMEOUT"), "60000");
}

TEST_F(SettingsDialogTest, ValidationMessageIsTranslated) {
  Lang().SetLanguage("German");
  TfmSettings dialog(nullptr);
  dialog.show();
  // With the empty store's defaults of 50, 200 and 500, a Degraded value of 600 breaks only the
  // Degraded-below-Critical rule.
  dialog.seThresholdDegraded->setValue(600);
  TBoxSeen seen;
  AnswerNextBox(seen);
  dialog.btOK->click();
  // English comes back only after the click, because the box is answered during the click.
  Lang().SetLanguage("English");
  EXPECT_EQ(seen.Title, QStringLiteral("Validierung"));
  EXPECT_EQ(seen.Text, QString::fromUtf8("Der Schwellenwert „Beeinträchtigt“ muss kleiner als der Schwellenwert „Kritisch“ sein."));
}

// ---- threshold labels ---------------------------------------------------------------------------

TEST_F(SettingsDialogTest, ThresholdLabelsCarryTheStatusColoursAndASquare) {
  // A new dialog is made after each language change; the square prefix and the label colours must
  // be the same in both languages.
  for (const char* language : {"English", "German"}) {
    Lang().SetLanguage(language);
    TfmSettings dialog(nullptr);
    const bool german = std::string(language) == "German";
    EXPECT_EQ(dialog.lbThresholdGood->text(), QString::fromUtf8(german ? "■ Gut:" : "■ Good:"));
    EXPECT_EQ(dialog.lbThresholdDegraded->text(), QString::fromUtf8(german ? "■ Beeinträchtigt:" : "■ Degraded:"));
    EXPECT_EQ(dialog.lbThresholdCritical->text(), QString::fromUtf8(german ? "■ Kritisch:" : "■ Critical:"));
    EXPECT_EQ(dialog.lbThresholdGood->palette().color(QPalette::WindowText), QColor(0x63, 0xBE, 0x1E));
    EXPECT_EQ(dialog.lbThresholdDegraded->palette().color(QPalette::WindowText), QColor(0xFF, 0xC6, 0x1A));
    EXPECT_EQ(dialog.lbThresholdCritical->palette().color(QPalette::WindowText), QColor(0xE7, 0x53, 0x29));
  }
  // The loop ends in German, so English has to be put back here.
  Lang().SetLanguage("English");
}

// ---- sound file ---------------------------------------------------------------------------------

TEST_F(SettingsDialogTest, SoundFileEditFollowsTheSoundBoxAndAnEmptyNameRemovesTheKey) {
  // A name with a space checks that the name reaches the edit unchanged.
  Store({{"ALERT_SOUNDS", "1"}, {"ALERT_SOUND_FILE", "/usr/share/sounds/alert one.wav"}});
  ASSERT_EQ(StoredRow("ALERT_SOUND_FILE"), "/usr/share/sounds/alert one.wav");
  EXPECT_TRUE(RunDialog([](TfmSettings& dialog) {
    EXPECT_TRUE(dialog.feSoundFile->isEnabled());
    EXPECT_EQ(dialog.feSoundFile->FileName(), QStringLiteral("/usr/share/sounds/alert one.wav"));
    // The edit follows the sound box at once on every click, not only when OK is pressed.
    dialog.cbAlertSounds->click();
    EXPECT_FALSE(dialog.feSoundFile->isEnabled()) << "disabled at once";
    dialog.cbAlertSounds->click();
    EXPECT_TRUE(dialog.feSoundFile->isEnabled());
    // An empty name makes OK remove the row, and the value is gone from memory too, so GetString
    // falls back to its default.
    dialog.feSoundFile->Edit()->clear();
    dialog.btOK->click();
  }));
  EXPECT_EQ(StoredRow("ALERT_SOUND_FILE"), "<absent>");
  EXPECT_EQ(Settings().GetString("ALERT_SOUND_FILE", "<default>"), "<default>");
}

TEST_F(SettingsDialogTest, BrowsingPicksASoundFileThroughTheSoundFilter) {
  // The file has to exist on disk for the file dialog to accept it as the selection.
  const QString file = gFolder->path() + QStringLiteral("/ding.wav");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("RIFF");
  }
  // Sounds are turned on so that the sound-file edit, and with it its browse button, is enabled.
  Store({{"ALERT_SOUNDS", "1"}});
  QStringList filters;
  EXPECT_TRUE(RunDialog([&](TfmSettings& dialog) {
    // This is registered inside the dialog's work and before the browse click, because that click
    // blocks in the file dialog.
    OnNextModal([&](QWidget* window) {
      auto* open = qobject_cast<QFileDialog*>(window);
      if (open == nullptr) {
        ADD_FAILURE() << "expected a file dialog";
        window->close();
        return;
      }
      filters = open->nameFilters();
      open->selectFile(file);
      static_cast<QDialog*>(open)->accept();  // QFileDialog's own accept, which takes the selection
    });
    dialog.feSoundFile->Button()->click();
    dialog.btOK->click();
  }));
  // These are the program's filter text after FileDialogFilters has turned it into Qt name
  // filters.
  EXPECT_EQ(filters, (QStringList{QStringLiteral("Sound files (*.wav *.mp3)"), QStringLiteral("All files (*)")}));
  EXPECT_EQ(QString::fromStdString(StoredRow("ALERT_SOUND_FILE")), file);
}

// A filter alternates descriptions and ';'-separated patterns, split by '|'. Each pair becomes
// "description (patterns with spaces)", and any patterns the description already had in brackets
// are replaced. A "*.*" pattern becomes "*"; a description without patterns, or with an empty
// pattern list, is dropped.
TEST(FileDialogFilters, TurnsPipeSeparatedPairsIntoNameFilters) {
  struct TCase {
    const char* Name;
    const char* Filter;
    QStringList Expected;
  };
  const TCase cases[] = {
      {"own patterns in the description are replaced", "Sound files (*.wav;*.mp3)|*.wav;*.mp3",
       {QStringLiteral("Sound files (*.wav *.mp3)")}},
      {"star dot star matches names without a dot", "All files (*.*)|*.*", {QStringLiteral("All files (*)")}},
      {"description without patterns", "Text|*.txt", {QStringLiteral("Text (*.txt)")}},
      {"a description without patterns is dropped", "Broken", {}},
      {"an empty pattern list is dropped", "Nothing||Text|*.txt", {QStringLiteral("Text (*.txt)")}},
  };
  for (const TCase& c : cases) EXPECT_EQ(FileDialogFilters(QString::fromUtf8(c.Filter)), c.Expected) << c.Name;

  // Only the description is translated, after its own patterns were taken off.
  TLanguageScope german("German");
  // This is passed as the second argument, and only the bare description goes through it, so
  // "Sound files" is looked up rather than the whole bracketed text.
  const auto translate = [](const QString& text) { return QString::fromStdString(Lang().Translate(text.toStdString())); };
  EXPECT_EQ(FileDialogFilters(QStringLiteral("Sound files (*.wav;*.mp3)|*.wav;*.mp3|All files (*.*)|*.*"), translate),
            (QStringList{QStringLiteral("Tondateien (*.wav *.mp3)"), QStringLiteral("Alle Dateien (*)")}));
}

// ---- colours and schemes ------------------------------------------------------------------------

std::map<std::string, std::string> ColorRows() {
  // A missing colour shows as "<absent>", so a comparison with a full table names the missing key
  // instead of passing quietly.
  const auto rows = StoredRows();
  std::map<std::string, std::string> colours;
  for (const char* key : {"LATENCY_COLOR", "JITTER_COLOR", "LOSS_COLOR", "BACK_COLOR", "GRID_COLOR", "TEXT_COLOR"}) {
    const auto it = rows.find(key);
    colours[key] = it != rows.end() ? it->second : "<absent>";
  }
  return colours;
}

// The six colours as decimal 0x00BBGGRR texts, written out by hand from the RGB tables.
const std::map<std::string, std::string> kCitrusRows = {
    {"LATENCY_COLOR", std::to_string(0x00A5FF)}, {"JITTER_COLOR", std::to_string(0x32CD9A)},
    {"LOSS_COLOR", std::to_string(0x4444EF)},    {"BACK_COLOR", std::to_string(0x808080)},
    {"GRID_COLOR", std::to_string(0x666666)},    {"TEXT_COLOR", std::to_string(0xFFFFFF)}};
// Each value is 0x00BBGGRR; for example, the latency entry 0xC4BE19 is red 0x19, green 0xBE and
// blue 0xC4, which is the QColor checked in the Ocean test.
const std::map<std::string, std::string> kOceanRows = {
    {"LATENCY_COLOR", std::to_string(0xC4BE19)}, {"JITTER_COLOR", std::to_string(0x7BD4CB)},
    {"LOSS_COLOR", std::to_string(0x7171F8)},    {"BACK_COLOR", std::to_string(0x6C403F)},
    {"GRID_COLOR", std::to_string(0xAA5555)},    {"TEXT_COLOR", std::to_string(0xCCBBAA)}};

TEST_F(SettingsDialogTest, ChoosingASchemeFillsTheButtonsAndOkStoresNameAndColours) {
  QColor latency;
  EXPECT_TRUE(RunDialog([&](TfmSettings& dialog) {
    EXPECT_EQ(dialog.cmbColorScheme->count(), 7);
    // Picking a scheme in the combo fills the colour buttons at once, before OK; ColorToQColor
    // turns the button's BBGGRR value into a QColor.
    dialog.cmbColorScheme->setCurrentText(QStringLiteral("Ocean"));
    latency = ColorToQColor(dialog.cbLatencyColor->ButtonColor());
    dialog.btOK->click();
  }));
  EXPECT_EQ(latency, QColor(0x19, 0xBE, 0xC4));
  EXPECT_EQ(StoredRow("COLOR_SCHEME"), "Ocean");
  EXPECT_EQ(ColorRows(), kOceanRows);
}

// On a dark system the default scheme name is Sunset, yet the colours that are shown and saved are
// the Citrus ones in kCitrusRows.
TEST_F(SettingsDialogTest, DarkSystemShowsSunsetWithCitrusColoursAndOkStoresThem) {
  Theme.Dark = true;
  QString scheme;
  EXPECT_TRUE(RunDialog([&](TfmSettings& dialog) {
    scheme = dialog.cmbColorScheme->currentText();
    dialog.btOK->click();
  }));
  EXPECT_EQ(scheme, QStringLiteral("Sunset"));
  EXPECT_EQ(StoredRow("COLOR_SCHEME"), "Sunset");
  EXPECT_EQ(ColorRows(), kCitrusRows);
}

// The stored name is matched without regard to case and written back in the combo's spelling.
// Selecting it while loading keeps the stored latency colour of 255, and a colour that is not
// stored falls back to Citrus.
TEST_F(SettingsDialogTest, StoredSchemeIsFoundWithoutCaseAndKeepsTheStoredColours) {
  Store({{"COLOR_SCHEME", "ocean"}, {"LATENCY_COLOR", "255"}});
  QString scheme;
  TColor latency = 0;
  TColor jitter = 0;
  EXPECT_TRUE(RunDialog([&](TfmSettings& dialog) {
    scheme = dialog.cmbColorScheme->currentText();
    latency = dialog.cbLatencyColor->ButtonColor();
    jitter = dialog.cbJitterColor->ButtonColor();
    dialog.btOK->click();
  }));
  EXPECT_EQ(scheme, QStringLiteral("Ocean"));
  EXPECT_EQ(latency, 255u) << "selecting the stored scheme must not apply its colours";
  EXPECT_EQ(jitter, 0x32CD9Au) << "an absent colour shows the Citrus one";
  EXPECT_EQ(StoredRow("COLOR_SCHEME"), "Ocean");
  EXPECT_EQ(StoredRow("LATENCY_COLOR"), "255");
}

// An unknown scheme name selects the first entry. Cancel is used, so Execute returns false.
TEST_F(SettingsDialogTest, UnknownStoredSchemeSelectsTheFirst) {
  Store({{"COLOR_SCHEME", "Midnight"}});
  QString scheme;
  EXPECT_FALSE(RunDialog([&](TfmSettings& dialog) {
    scheme = dialog.cmbColorScheme->currentText();
    dialog.btCancel->click();
  }));
  EXPECT_EQ(scheme, QStringLiteral("Citrus"));
}

// The colour picker starts at the button's grey 0x666666 from the defaults, and its RGB result is
// stored as BBGGRR: 0x12, 0x34, 0x56 becomes 0x563412.
TEST_F(SettingsDialogTest, ColourButtonTakesTheChosenColourAsBlueGreenRed) {
  QColor offered;
  EXPECT_TRUE(RunDialog([&](TfmSettings& dialog) {
    OnNextModal([&](QWidget* window) {
      auto* picker = qobject_cast<QColorDialog*>(window);
      if (picker == nullptr) {
        ADD_FAILURE() << "expected a colour dialog";
        window->close();
        return;
      }
      offered = picker->currentColor();
      picker->setCurrentColor(QColor(0x12, 0x34, 0x56));
      picker->accept();
    });
    dialog.cbGridColor->click();
    dialog.btOK->click();
  }));
  EXPECT_EQ(offered, QColor(0x66, 0x66, 0x66)) << "the dialog starts at the button's colour";
  EXPECT_EQ(StoredRow("GRID_COLOR"), std::to_string(0x563412));
}

// ---- cancel -------------------------------------------------------------------------------------

TEST_F(SettingsDialogTest, CancelWritesNothingAlsoAfterChanges) {
  // Every kind of control is changed before Cancel: none of it reaches the file, the values in
  // memory, or the autostart entry.
  Store({{"PING_INTERVAL", "5000"}, {"COLOR_SCHEME", "Frost"}});
  const auto before = StoredRows();
  EXPECT_FALSE(RunDialog([](TfmSettings& dialog) {
    dialog.cmbColorScheme->setCurrentText(QStringLiteral("Ocean"));
    dialog.sePingInterval->setValue(9);
    dialog.cbStartWithSystem->setChecked(true);
    dialog.cbAlertSounds->setChecked(true);
    dialog.feSoundFile->SetFileName(QStringLiteral("/tmp/x.wav"));
    dialog.rbTileLarge->setChecked(true);
    dialog.btCancel->click();
  }));
  EXPECT_EQ(StoredRows(), before);
  EXPECT_FALSE(Settings().IsModified()) << "nothing was set in memory either";
  EXPECT_EQ(Settings().GetInt("PING_INTERVAL", 0), 5000);
  EXPECT_FALSE(AutoStart->GetEnabled());
}

// ---- start with system --------------------------------------------------------------------------

TEST_F(SettingsDialogTest, StartWithSystemGoesToTheAutostartEntry) {
  // Start-with-system is never a store key; OK writes or removes the autostart entry, and the
  // second run reads the box's state back from that entry.
  EXPECT_TRUE(RunDialog([](TfmSettings& dialog) {
    dialog.cbStartWithSystem->setChecked(true);
    dialog.btOK->click();
  }));
  EXPECT_TRUE(AutoStart->GetEnabled());
  EXPECT_TRUE(QFile::exists(TAutoStart::EntryPath()));
  EXPECT_EQ(StoredRows().count("START_WITH_SYSTEM"), 0u) << "not a key of the store";

  bool shown = false;
  EXPECT_TRUE(RunDialog([&](TfmSettings& dialog) {
    shown = dialog.cbStartWithSystem->isChecked();
    dialog.cbStartWithSystem->setChecked(false);
    dialog.btOK->click();
  }));
  EXPECT_TRUE(shown);
  EXPECT_FALSE(AutoStart->GetEnabled());
}

// ---- failures -----------------------------------------------------------------------------------

TEST_F(SettingsDialogTest, AutostartFailureStopsTheSavingWhereItHappened) {
  // A file where the autostart folder should be: the entry can't be written.
  const QString config = gFolder->path() + QStringLiteral("/config");
  // A plain file named autostart takes the place of the folder, so the entry cannot be created
  // under it.
  ASSERT_TRUE(QDir().mkpath(config));
  {
    QFile blocker(config + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  const auto before = StoredRows();
  TBoxSeen seen;
  const bool saved = RunDialog([&](TfmSettings& dialog) {
    dialog.cbStartMinimised->setChecked(true);
    dialog.cbStartWithSystem->setChecked(true);
    dialog.sePingInterval->setValue(7);
    AnswerNextBox(seen);
    dialog.btOK->click();
  });
  // The order of saving shows here: START_MINIMISED was set in memory before the autostart step,
  // PING_INTERVAL comes after it and stays at its default, and Save is never reached.
  EXPECT_FALSE(saved);
  EXPECT_TRUE(seen.Shown);
  EXPECT_EQ(seen.Title, QStringLiteral("Echoplot"));
  EXPECT_EQ(seen.Icon, QMessageBox::Critical);
  EXPECT_FALSE(seen.Text.isEmpty());
  // START_MINIMISED was set in memory before the failure; nothing after it; nothing saved.
  EXPECT_TRUE(Settings().GetBool("START_MINIMISED", false));
  EXPECT_EQ(Settings().GetInt("PING_INTERVAL", 0), 0);
  EXPECT_EQ(StoredRows(), before);
  // The value set in memory remains pending; the next test's SetUp clears and saves it.
  EXPECT_TRUE(Settings().IsModified());
  QFile::remove(config + QStringLiteral("/autostart"));
}

TEST_F(SettingsDialogTest, DatabaseFailureLeavesTheNewValuesInMemoryAndReportsFalse) {
  // The table is dropped through the program's own connection, so the store's Save fails when it
  // writes; the error text has to name the table.
  ExecOnDatabase("DROP TABLE SETTING");
  TBoxSeen seen;
  const bool saved = RunDialog([&](TfmSettings& dialog) {
    dialog.seThresholdGood->setValue(70);
    AnswerNextBox(seen);
    dialog.btOK->click();
  });
  // The table is made again with the two columns that StoredRows reads, so the store can save once
  // more.
  ExecOnDatabase("CREATE TABLE SETTING (NAME TEXT PRIMARY KEY, VALUE TEXT)");
  EXPECT_FALSE(saved);
  EXPECT_TRUE(seen.Shown);
  EXPECT_EQ(seen.Title, QStringLiteral("Echoplot"));
  EXPECT_TRUE(seen.Text.contains(QStringLiteral("SETTING"))) << seen.Text.toStdString();
  EXPECT_EQ(Settings().GetInt("THRESHOLD_GOOD", 0), 70);
  EXPECT_TRUE(Settings().IsModified()) << "kept for a later save";
  // The value kept in memory from the failed OK is written now, which proves it was held for a
  // later save.
  Settings().Save();
  EXPECT_EQ(StoredRow("THRESHOLD_GOOD"), "70");
}

// A database that cannot take the settings is told as a host added in the window tells it: the
// program's sentence naming the database file, in its language, never SQLite's English ("database or
// disk is full"). The disk is full here by SQLite's own page limit, which fails the same way.
TEST_F(SettingsDialogTest, AFullDiskIsToldInTheProgramsLanguage) {
  ExecOnDatabase("CREATE TABLE FILLER (DATA BLOB)");
  // Each settings insert first adds a 200000-byte blob, which cannot fit under the page limit set
  // next, so every save fails as a full database.
  ExecOnDatabase("CREATE TRIGGER GROW BEFORE INSERT ON SETTING BEGIN INSERT INTO FILLER VALUES (zeroblob(200000)); END");
  ExecOnDatabase("PRAGMA max_page_count = 1");  // kept at the pages the file has now
  for (const char* language : {"German", "English"}) {
    SCOPED_TRACE(language);
    const TLanguageScope scope(language);
    TBoxSeen seen;
    const bool saved = RunDialog([&](TfmSettings& dialog) {
      // Adding one makes the value differ from the one shown, so OK has something new to write.
      dialog.seThresholdGood->setValue(dialog.seThresholdGood->value() + 1);
      AnswerNextBox(seen);
      dialog.btOK->click();
    });
    EXPECT_FALSE(saved);
    EXPECT_TRUE(seen.Shown);
    // The expected text is built with the same TranslateFormat and Isolated calls on the database
    // file name, so it follows the language that is currently set.
    EXPECT_EQ(seen.Text.toStdString(),
              TranslateFormat("The disk is full: %s cannot be written.", {Isolated(Database().GetFileName())}));
  }
  // The trigger goes first so that later inserts stop growing the filler; then the page limit is
  // raised and Save writes the values left pending by both failed runs.
  ExecOnDatabase("DROP TRIGGER GROW");
  ExecOnDatabase("DROP TABLE FILLER");
  ExecOnDatabase("PRAGMA max_page_count = 1073741823");
  Settings().Save();
}

// A database that SQLite could open only for reading at the start: OK says that the file cannot be
// written and that nothing is saved before a restart, as a host added in the window says it, in the
// program's language. The store must be opened on the unwritable file, so the test runs before anything
// else has opened it (ctest runs each test in a process of its own).
TEST(SettingsOnAReadOnlyDatabase, OkSaysThatNothingIsSavedBeforeARestart) {
  // A plain TEST, so the fixture's SetUp with its resets and its InitAutoStart does not run here.
  const std::string file = DatabaseFile().toStdString();
  // An existing file means an earlier test in this process has already opened the store, which
  // keeps its database for the whole process.
  if (QFile::exists(DatabaseFile())) GTEST_SKIP() << "the settings store of this process is open already";
  ASSERT_TRUE(QDir().mkpath(gFolder->path() + QStringLiteral("/data")));
  { TEchoplotDB setUp(file); }
  // The file stays unwritable for this object's lifetime; a non-empty Unavailable() means it
  // cannot be made so on this machine.
  test::TUnwritableFile unwritable(file);
  if (!unwritable.Unavailable().empty()) GTEST_SKIP() << unwritable.Unavailable();
  // This is the first call to Database() in the process, so the store opens on the unwritable file
  // and has to come up read-only.
  ASSERT_TRUE(Database().ReadOnly()) << unwritable.How();
  // Needed here because the fixture SetUp that normally calls it does not run for this test.
  if (AutoStart == nullptr) InitAutoStart();
  for (const char* language : {"German", "English"}) {
    SCOPED_TRACE(language);
    const TLanguageScope scope(language);
    TBoxSeen seen;
    const bool saved = RunDialog([&](TfmSettings& dialog) {
      dialog.seThresholdGood->setValue(dialog.seThresholdGood->value() + 1);
      AnswerNextBox(seen);
      dialog.btOK->click();
    });
    EXPECT_FALSE(saved);
    EXPECT_TRUE(seen.Shown);
    // The expected message is two translated sentences separated by a blank line.
    EXPECT_EQ(seen.Text.toStdString(),
              TranslateFormat("The file %s cannot be written.", {Isolated(file)}) + "\n\n" +
                  Lang().Translate("Echoplot could open the database only for reading when it started. Nothing is "
                                   "saved until Echoplot is restarted."));
  }
}

}  // namespace
}  // namespace echoplot
