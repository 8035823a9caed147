// The main window end to end: a temporary data folder, the host manager on a database of its own and a
// fake network behind the engine's probe classes (engine time runs 20 times faster, so a host is
// probed every 50 ms). Refresh ticks are driven by the test.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QFontDatabase>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QWindow>

#include "Common/Common.Lang.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "GUI/GUI.AddHost.h"
#include "GUI/GUI.DetailPanel.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.PlainText.h"
#include "Lumivex/Lumivex.Header.h"
#include "Lumivex/Lumivex.HintWindow.h"
#include "GUI/GUI.Notification.h"
#include "GUI/GUI.RouteView.h"
#include "GUI/GUI.TableView.h"
#include "GUI/GUI.TilesView.h"
#include "Graphics/Graphics.StateSwitch.h"
#include "NetUtil/NetUtil.h"
#include "Platform/AppInstance.Linux.h"
#include "shared/foreign_database.h"
#include "shared/unwritable_file.h"
#include "support/main_support.h"
#include "support/snapshots.h"

namespace echoplot {
namespace {

using namespace std::chrono_literals;

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::UseTemporaryDataFolder(); }

  void SetUp() override {
    ASSERT_TRUE(Folder.isValid());
    Db = std::make_unique<TEchoplotDB>(Folder.filePath(QStringLiteral("hosts.db")).toStdString());
    NewManager();
    Window = std::make_unique<TfmMain>(*Manager);
  }

  void TearDown() override {
    Window.reset();
    Manager.reset();
    Db.reset();
    if (TfmNotification* shown = TfmNotification::CurrentNotification()) shown->close();
  }

  void NewManager() {
    THostManagerServices services;
    services.Clock = &Clock;
    services.MakeProvider = [this] { return Net.MakeProvider(); };
    services.Db = [this]() -> TSQLiteDBEx& { return *Db; };
    Manager = std::make_unique<THostManager>(std::move(services));
  }

  // Runs refresh ticks until `done` holds (at most 5 s).
  bool TickUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      Window->tmRefreshTimer();
      if (done()) return true;
      QTest::qWait(20);
    }
    return false;
  }
  void Ticks(int count) {
    for (int i = 0; i < count; ++i) {
      Window->tmRefreshTimer();
      QTest::qWait(40);
    }
  }

  THostStatus StatusOf(int32_t id) {
    for (const THostSnapshot& snapshot : Manager->GetSnapshot())
      if (snapshot.HostID == id) return snapshot.Status;
    return hsNone;
  }
  bool IsPaused(int32_t id) {
    for (const THostSnapshot& snapshot : Manager->GetSnapshot())
      if (snapshot.HostID == id) return snapshot.Paused;
    return false;
  }
  THost* AddHost(const std::string& address, const std::string& name, bool answers) {
    Net.SetReply(address, answers);
    THost* host = Manager->AddHost(address, name);
    Window->RefreshViews();
    return host;
  }
  // Clicks the tile of the host with this id.
  void SelectTile(int32_t id) {
    Window->SwitchView(TfmMain::kPageTiles);  // tiles are clicked on their page
    TTilesViewHelper* tiles = Window->TilesView();
    Window->RefreshViews();
    for (int i = 0; i < tiles->TileCount(); ++i) {
      Window->TilesView()->Board()->grab();  // lays out and paints the board
      QTest::mouseClick(tiles->Board(), Qt::LeftButton, {}, tiles->TileRect(i).center());
      const THostSnapshot* selected = Window->GetSelectedHost();
      if (selected != nullptr && selected->HostID == id) return;
    }
    ADD_FAILURE() << "no tile for host " << id;
  }
  // Pixels of the pause symbol's blue around the status dot of the selected host's tile.
  int PauseBluePixels() {
    TTilesViewHelper* tiles = Window->TilesView();
    const QRect tile = tiles->TileRect(tiles->SelectedIndex());
    const QImage image = tiles->Board()->grab(QRect(tile.topLeft() + QPoint(12, 12), QSize(20, 20))).toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.blue() > c.red() + 80 && c.blue() > c.green() + 40) ++count;
      }
    return count;
  }
  int RowCount(const std::string& sql, int32_t id) {
    TDBLock lock(*Db);
    TStatementScope statement(*Db);
    Db->Prepare(sql);
    Db->BindInt("ID", id);
    int count = 0;
    while (Db->Step()) ++count;
    Db->FinalizeStatement();
    return count;
  }

  QTemporaryDir Folder;
  test::TFakeNetwork Net;
  test::TFastClock Clock;
  std::unique_ptr<TEchoplotDB> Db;
  std::unique_ptr<THostManager> Manager;
  std::unique_ptr<TfmMain> Window;
};

TEST_F(MainWindowTest, StartsOnTheTableWithTheComponentsNamed) {
  EXPECT_EQ(Window->objectName(), QStringLiteral("fmMain"));
  EXPECT_EQ(Window->windowTitle(), QStringLiteral("Echoplot"));
  for (const char* name : {"tmRefresh", "tmMaintenance", "acAddHost", "acHostPause", "acHostResume", "acHostEdit",
                           "acHostDuplicate", "acHostRemove", "acViewTiles", "acTestNotification", "nbViews",
                           "pnDetail", "spDetail", "sbMain", "mmMain", "pmHost", "pmTray", "tbtAddHost", "tbtViewTiles",
                           "vstHosts", "edTableFilter", "RouteTree", "HostCombo", "RetraceButton"})
    EXPECT_NE(Window->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
  auto* refresh = Window->findChild<QTimer*>(QStringLiteral("tmRefresh"));
  auto* maintenance = Window->findChild<QTimer*>(QStringLiteral("tmMaintenance"));
  EXPECT_TRUE(refresh->isActive());
  EXPECT_EQ(refresh->interval(), 1000);
  EXPECT_TRUE(maintenance->isActive());
  EXPECT_EQ(maintenance->interval(), 60000);
  EXPECT_EQ(Window->CurrentPage(), TfmMain::kPageTable);
  EXPECT_TRUE(Window->acViewTable->isChecked());
  EXPECT_TRUE(Window->acViewTable->isEnabled());
  EXPECT_TRUE(Window->acViewRoute->isEnabled());
  EXPECT_FALSE(Window->acHostTrace->isEnabled()) << "nothing selected";
  EXPECT_EQ(Window->StatusPanelText(0), QStringLiteral("\u2705 0 online"));
  EXPECT_EQ(Window->StatusPanelText(1), QStringLiteral("\u26A0\uFE0F 0 degraded"));
  EXPECT_EQ(Window->StatusPanelText(2), QStringLiteral("\u274C 0 offline"));
  EXPECT_FALSE(Window->acHostPause->isEnabled()) << "nothing selected";
}

TEST_F(MainWindowTest, AddedHostGoesOnlineThenOfflineWithOneNotification) {
  Net.SetReply("192.0.2.10", true);
  bool checked = false;
  test::TModalHandler dialogHandler([&](QWidget* modal) {
    auto* dialog = qobject_cast<TfmAddHost*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add Host"));
    EXPECT_FALSE(dialog->btOK->isEnabled());
    // An inner space keeps the dialog open with a message.
    QTest::keyClicks(dialog->leAddress, QStringLiteral("192.0.2.10 x"));
    EXPECT_TRUE(dialog->btOK->isEnabled());
    QString message;
    {
      test::TModalHandler boxHandler([&](QWidget* box) {
        message = qobject_cast<QMessageBox*>(box)->text();
        qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
      });
      dialog->btOK->click();
    }
    EXPECT_EQ(message, QStringLiteral("Address cannot contain spaces."));
    EXPECT_TRUE(dialog->isVisible());
    // Custom thresholds unchecked: the spin values are not compared.
    dialog->seThresholdGood->setValue(200);
    dialog->seThresholdDegraded->setValue(200);
    dialog->leAddress->setText(QStringLiteral("  192.0.2.10 "));
    dialog->leDisplayName->setText(QStringLiteral("Router"));
    checked = true;
    dialog->btOK->click();
  });
  Window->acAddHost->trigger();
  ASSERT_TRUE(checked);

  THost* host = nullptr;
  {
    THostManagerLock lock(*Manager);
    ASSERT_EQ(Manager->GetCount(), 1);
    host = Manager->GetHost(0);
    EXPECT_EQ(host->Address, "192.0.2.10");
    EXPECT_EQ(host->DisplayName, "Router");
    EXPECT_FALSE(host->UseCustomSettings);
    EXPECT_EQ(host->ThresholdGood, 0);
  }
  const int32_t id = host->ID;
  EXPECT_EQ(Window->TilesView()->TileCount(), 1);

  test::TNotificationCounter notifications;
  ASSERT_TRUE(TickUntil([&] { return StatusOf(id) == hsOnline; }));
  Ticks(2);
  EXPECT_EQ(Window->StatusPanelText(0), QStringLiteral("\u2705 1 online"));
  EXPECT_EQ(notifications.Shown, 0) << "a host's first status is only remembered";

  Net.SetReply("192.0.2.10", false);
  ASSERT_TRUE(TickUntil([&] { return notifications.Shown > 0; }));
  Ticks(5);
  EXPECT_EQ(notifications.Shown, 1);
  ASSERT_NE(TfmNotification::CurrentNotification(), nullptr);
  EXPECT_EQ(TfmNotification::CurrentNotification()->TitleText(), QStringLiteral("Host Status Change"));
  EXPECT_EQ(TfmNotification::CurrentNotification()->LinesText().trimmed(),
            QStringLiteral("\u2068Router\u2069 went offline"));
  EXPECT_EQ(Window->StatusPanelText(0), QStringLiteral("\u2705 0 online"));
  EXPECT_EQ(Window->StatusPanelText(2), QStringLiteral("\u274C 1 offline"));
}

TEST_F(MainWindowTest, PausedHostShowsThePauseSymbolRaisesNothingAndStaysPausedAfterReload) {
  const int32_t id = AddHost("192.0.2.20", "", true)->ID;
  test::TNotificationCounter notifications;
  ASSERT_TRUE(TickUntil([&] { return StatusOf(id) == hsOnline; }));
  Ticks(1);
  SelectTile(id);
  Window->UpdateActions();
  EXPECT_TRUE(Window->acHostPause->isEnabled());
  EXPECT_EQ(PauseBluePixels(), 0);

  Window->acHostPause->trigger();
  EXPECT_TRUE(IsPaused(id));
  EXPECT_GT(PauseBluePixels(), 4) << "the paused tile shows the pause symbol";
  {
    THostManagerLock lock(*Manager);
    EXPECT_FALSE(Manager->HasRunningThread(id));
  }
  Net.SetReply("192.0.2.20", false);
  const int probes = Net.ProbeCount("192.0.2.20");
  Ticks(8);
  EXPECT_EQ(Net.ProbeCount("192.0.2.20"), probes) << "a paused host is not probed";
  EXPECT_EQ(notifications.Shown, 0);

  // The paused state is stored with the host: it survives reloading the hosts.
  Manager->StopAll();
  Manager->LoadHosts();
  Manager->StartAll();
  EXPECT_TRUE(IsPaused(id));
  Ticks(4);
  EXPECT_EQ(Net.ProbeCount("192.0.2.20"), probes);

  // Resumed, it was online before the pause and now fails: one offline alert, named by its address.
  SelectTile(id);
  Window->acHostResume->trigger();
  EXPECT_FALSE(IsPaused(id));
  ASSERT_TRUE(TickUntil([&] { return notifications.Shown > 0; }));
  EXPECT_EQ(TfmNotification::CurrentNotification()->LinesText().trimmed(),
            QStringLiteral("\u2068192.0.2.20\u2069 went offline"));
}

// The alert rules, tick by tick, on snapshot lists written as text: one letter per host A, B, C: o online,
// d degraded, x offline, - no result yet, p paused (and offline). Each row starts with an empty status
// cache and the settings it names (every other alert setting at its default); a tick may change
// settings first. A tick expects the notification's lines (empty: no window) and whether the one sound
// was started.
TEST_F(MainWindowTest, AlertsFollowTheRulesTickByTick) {
  const char* const kAlertKeys[] = {"ALERT_NOTIFICATIONS", "ALERT_SOUNDS", "ALERT_ON_OFFLINE",
                                    "ALERT_ON_DEGRADED", "ALERT_ON_RECOVERY", "ALERT_SOUND_FILE"};
  const auto applySettings = [](const std::vector<std::string>& settings) {
    for (const std::string& setting : settings) {
      const size_t eq = setting.find('=');
      Settings().SetString(setting.substr(0, eq), setting.substr(eq + 1));  // empty: back to the default
    }
  };
  const std::string kSounds[] = {"ALERT_SOUNDS=1", "ALERT_SOUND_FILE=/sounds/alert.wav"};
  struct TTick {
    std::vector<std::string> Settings;  // changed before the tick
    const char* Hosts;
    const char* Shown;  // the window's lines without the names' isolation marks; empty: no window
    bool Sound;
  };
  struct TRow {
    const char* Guards;
    std::vector<std::string> Settings;
    std::vector<TTick> Ticks;
  };
  const std::vector<TRow> rows = {
      {"a host's first result is only remembered, also after ticks without one",
       {kSounds[0], kSounds[1]},
       {{{}, "-x", "", false}, {{}, "ox", "", false}, {{}, "xx", "A went offline", true}}},
      {"default settings: offline shows a window and plays nothing, a recovery raises nothing",
       {"ALERT_SOUND_FILE=/sounds/alert.wav"},
       {{{}, "o", "", false}, {{}, "x", "A went offline", false}, {{}, "o", "", false}}},
      {"a change that raises nothing is still remembered: every later outage alerts again",
       {kSounds[0], kSounds[1]},
       {{{}, "o", "", false}, {{}, "x", "A went offline", true}, {{}, "o", "", false}, {{}, "x", "A went offline", true}}},
      {"online to degraded to offline: two alerts",
       {kSounds[0], kSounds[1]},
       {{{}, "o", "", false}, {{}, "d", "A is degraded", true}, {{}, "x", "A went offline", true}}},
      {"offline to online with ALERT_ON_RECOVERY",
       {kSounds[0], kSounds[1], "ALERT_ON_RECOVERY=1"},
       {{{}, "x", "", false}, {{}, "o", "A recovered", true}}},
      {"offline to degraded raises nothing, degraded to online nothing without ALERT_ON_RECOVERY",
       {kSounds[0], kSounds[1]},
       {{{}, "x", "", false}, {{}, "d", "", false}, {{}, "o", "", false}}},
      {"offline to degraded raises nothing, degraded to online a recovery with ALERT_ON_RECOVERY",
       {kSounds[0], kSounds[1], "ALERT_ON_RECOVERY=1"},
       {{{}, "x", "", false}, {{}, "d", "", false}, {{}, "o", "A recovered", true}}},
      {"ALERT_ON_OFFLINE off: offline raises nothing, degraded still does",
       {kSounds[0], kSounds[1], "ALERT_ON_OFFLINE=0"},
       {{{}, "o", "", false}, {{}, "x", "", false}, {{}, "o", "", false}, {{}, "d", "A is degraded", true}}},
      {"ALERT_ON_DEGRADED off: degraded raises nothing, offline still does",
       {kSounds[0], kSounds[1], "ALERT_ON_DEGRADED=0"},
       {{{}, "o", "", false}, {{}, "d", "", false}, {{}, "x", "A went offline", true}}},
      {"ALERT_ON_RECOVERY off: a recovery in the same tick as a degradation is left out",
       {kSounds[0], kSounds[1], "ALERT_ON_RECOVERY=0"},
       {{{}, "xo", "", false}, {{}, "od", "B is degraded", true}}},
      {"notifications and sounds both off, then on again: no alert for what changed while off",
       {kSounds[0], kSounds[1], "ALERT_ON_RECOVERY=1"},
       {{{}, "o", "", false},
        {{"ALERT_NOTIFICATIONS=0", "ALERT_SOUNDS=0"}, "x", "", false},
        {{"ALERT_NOTIFICATIONS=1", "ALERT_SOUNDS=1"}, "x", "", false},
        {{}, "o", "A recovered", true}}},
      {"sounds without notifications: the sound and no window",
       {kSounds[0], kSounds[1], "ALERT_NOTIFICATIONS=0"},
       {{{}, "o", "", false}, {{}, "x", "", true}}},
      {"sounds on without a sound file: the window and no sound",
       {kSounds[0]},
       {{{}, "o", "", false}, {{}, "x", "A went offline", false}}},
      {"three hosts in one tick: one window, one sound",
       {kSounds[0], kSounds[1]},
       {{{}, "ooo", "", false}, {{}, "xxx", "3 hosts went offline: A, B, C", true}}},
      {"a paused host keeps its status from before the pause",
       {kSounds[0], kSounds[1]},
       {{{}, "o", "", false}, {{}, "p", "", false}, {{}, "x", "A went offline", true}}},
  };
  std::vector<std::string> played;
  Window->PlayAlertSound = [&played](const QString& file) { played.push_back(file.toStdString()); };
  int32_t nextId = 1000;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Guards);
    const int32_t firstId = nextId;  // new ids: the cache knows none of the row's hosts
    nextId += 10;
    for (const char* key : kAlertKeys) Settings().SetString(key, "");
    applySettings(row.Settings);
    for (size_t tick = 0; tick < row.Ticks.size(); ++tick) {
      const TTick& t = row.Ticks[tick];
      SCOPED_TRACE("tick " + std::to_string(tick + 1) + ": " + t.Hosts);
      applySettings(t.Settings);
      THostSnapshotList snapshots;
      for (size_t i = 0; t.Hosts[i] != 0; ++i) {
        const char c = t.Hosts[i];
        test::THostParams host;
        host.Id = firstId + static_cast<int32_t>(i);
        host.DisplayName = std::string(1, static_cast<char>('A' + i));
        host.Status = c == 'o' ? hsOnline : c == 'd' ? hsDegraded : c == '-' ? hsNone : hsOffline;
        host.Paused = c == 'p';
        snapshots.push_back(test::MakeSnapshot(host));
      }
      delete TfmNotification::CurrentNotification();
      played.clear();
      Window->ProcessStatusChanges(snapshots);
      const TfmNotification* shown = TfmNotification::CurrentNotification();
      if (shown != nullptr) {
        EXPECT_EQ(shown->TitleText(), QStringLiteral("Host Status Change"));
      }
      EXPECT_EQ(shown == nullptr ? std::string("")
                                 : shown->LinesText().remove(QChar(0x2068)).remove(QChar(0x2069)).trimmed().toStdString(),
                t.Shown);
      EXPECT_EQ(played, t.Sound ? std::vector<std::string>{"/sounds/alert.wav"} : std::vector<std::string>{});
    }
  }
  for (const char* key : kAlertKeys) Settings().SetString(key, "");
}

TEST_F(MainWindowTest, PauseAllAndResumeAllFromTheTrayMenu) {
  const int32_t first = AddHost("192.0.2.30", "", true)->ID;
  const int32_t second = AddHost("192.0.2.31", "", true)->ID;
  SelectTile(second);
  Window->acHostPause->trigger();
  ASSERT_TRUE(IsPaused(second));
  EXPECT_EQ(Window->pmiTrayPauseAll->text(), QStringLiteral("&Pause All"));

  Window->pmiTrayPauseAll->trigger();  // one host runs: everything is paused
  EXPECT_TRUE(IsPaused(first));
  EXPECT_TRUE(IsPaused(second));
  EXPECT_EQ(Window->pmiTrayPauseAll->text(), QStringLiteral("&Resume All"));

  Window->pmiTrayPauseAll->trigger();
  EXPECT_FALSE(IsPaused(first));
  EXPECT_FALSE(IsPaused(second));
  EXPECT_EQ(Window->pmiTrayPauseAll->text(), QStringLiteral("&Pause All"));
  THostManagerLock lock(*Manager);
  EXPECT_TRUE(Manager->HasRunningThread(first));
  EXPECT_TRUE(Manager->HasRunningThread(second));
}

TEST_F(MainWindowTest, DuplicateEditAndRemove) {
  THost* source = AddHost("192.0.2.40", "Alpha", true);
  const int32_t id = source->ID;
  {
    THostManagerLock lock(*Manager);
    source->UseCustomSettings = true;
    source->ThresholdGood = 20;
    source->ThresholdDegraded = 80;
    source->ThresholdCritical = 300;
    Manager->UpdateHost(source);
  }
  SelectTile(id);
  Window->UpdateActions();
  EXPECT_TRUE(Window->acHostDuplicate->isEnabled());

  // Duplicate: the dialog shows the source's values under "Add Host"; OK adds a second host.
  test::TModalHandler duplicate([&](QWidget* modal) {
    auto* dialog = qobject_cast<TfmAddHost*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add Host"));
    EXPECT_EQ(dialog->btOK->text(), QStringLiteral("Add Host"));
    EXPECT_EQ(dialog->leAddress->text(), QStringLiteral("192.0.2.40"));
    EXPECT_EQ(dialog->leDisplayName->text(), QStringLiteral("Alpha"));
    EXPECT_TRUE(dialog->cbUseCustomSettings->isChecked());
    EXPECT_EQ(dialog->seThresholdDegraded->value(), 80);
    dialog->btOK->click();
  });
  Window->acHostDuplicateExecute();
  int32_t copyId = 0;
  {
    THostManagerLock lock(*Manager);
    ASSERT_EQ(Manager->GetCount(), 2);
    THost* copy = Manager->GetHost(1);
    copyId = copy->ID;
    EXPECT_NE(copyId, id);
    EXPECT_EQ(copy->Address, "192.0.2.40");
    EXPECT_EQ(copy->DisplayName, "Alpha");
    EXPECT_EQ(copy->ThresholdGood, 20);
    EXPECT_EQ(copy->ThresholdDegraded, 80);
    EXPECT_EQ(copy->ThresholdCritical, 300);
  }
  EXPECT_EQ(Window->TilesView()->TileCount(), 2);

  // Edit: "Edit Host" and "Save"; the new address is probed from then on.
  Net.SetReply("192.0.2.41", true);
  SelectTile(id);
  test::TModalHandler edit([&](QWidget* modal) {
    auto* dialog = qobject_cast<TfmAddHost*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit Host"));
    EXPECT_EQ(dialog->btOK->text(), QStringLiteral("Save"));
    dialog->leAddress->setText(QStringLiteral("192.0.2.41"));
    dialog->btOK->click();
  });
  Window->acHostEdit->trigger();
  ASSERT_TRUE(edit.Handled());
  ASSERT_TRUE(TickUntil([&] { return Net.ProbeCount("192.0.2.41") > 2; }));
  const int oldProbes = Net.ProbeCount("192.0.2.40");
  Ticks(3);
  EXPECT_GT(Net.ProbeCount("192.0.2.40"), oldProbes) << "the copy still probes the old address";
  {
    THostManagerLock lock(*Manager);
    EXPECT_EQ(Manager->FindHostByID(id)->Address, "192.0.2.41");
    EXPECT_EQ(Manager->FindHostByID(id)->ResolvedAddress, "192.0.2.41");
  }

  // Remove: the question, then the host's row and its hourly rows are gone.
  Window->MaintenanceTimer();  // writes the hourly counters
  ASSERT_GT(RowCount("SELECT ID FROM PING_STATS_HOURLY WHERE HOST_ID = :ID", id), 0);
  SelectTile(id);
  QString question;
  test::TModalHandler confirm([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    question = box->windowTitle() + QLatin1Char('|') + box->text();
    box->button(QMessageBox::Yes)->click();
  });
  Window->acHostRemove->trigger();
  EXPECT_EQ(question, QStringLiteral("Remove Host|Remove the selected host?"));
  EXPECT_EQ(RowCount("SELECT ID FROM HOST WHERE ID = :ID", id), 0);
  EXPECT_EQ(RowCount("SELECT ID FROM PING_STATS_HOURLY WHERE HOST_ID = :ID", id), 0);
  EXPECT_EQ(RowCount("SELECT ID FROM HOST WHERE ID = :ID", copyId), 1);
  EXPECT_EQ(Window->TilesView()->TileCount(), 1);
  THostManagerLock lock(*Manager);
  EXPECT_EQ(Manager->FindHostByID(id), nullptr);
}

TEST_F(MainWindowTest, StatusBarCountsOnlineDegradedAndOffline) {
  AddHost("192.0.2.50", "", true);
  AddHost("192.0.2.51", "", true);
  Net.SetReply("192.0.2.51", true, 300);  // above the Degraded threshold (200 ms)
  AddHost("192.0.2.52", "", false);
  ASSERT_TRUE(TickUntil([&] {
    return Window->StatusPanelText(0) == QStringLiteral("\u2705 1 online") &&
           Window->StatusPanelText(1) == QStringLiteral("\u26A0\uFE0F 1 degraded") &&
           Window->StatusPanelText(2) == QStringLiteral("\u274C 1 offline");
  })) << Window->StatusPanelText(0).toStdString() << " " << Window->StatusPanelText(1).toStdString() << " "
      << Window->StatusPanelText(2).toStdString();
}

TEST_F(MainWindowTest, ProbesThatCannotBeSentShowTheReasonOnceAndLeaveHostsUnprobed) {
  const std::string reason = "ICMP echo is not permitted (Operation not permitted): allow ping sockets for this "
                             "user's group with the sysctl net.ipv4.ping_group_range, or grant the program the "
                             "CAP_NET_RAW capability";
  Net.SetLocalError(reason);
  const THost* first = AddHost("192.0.2.60", "", true);
  const THost* second = AddHost("192.0.2.61", "", true);
  ASSERT_TRUE(TickUntil([&] { return Net.ProbeCount("192.0.2.61") >= 3 && Net.ProbeCount("192.0.2.60") >= 3; }));
  Ticks(2);
  // Not probed is not offline: no result, no status, nothing counted offline.
  EXPECT_EQ(StatusOf(first->ID), hsNone);
  EXPECT_EQ(StatusOf(second->ID), hsNone);
  EXPECT_EQ(Window->StatusPanelText(2), QStringLiteral("\u274C 0 offline"));
  auto* panel = Window->findChild<QLabel*>(QStringLiteral("sbProbeError"));
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisibleTo(Window.get()));
  EXPECT_EQ(panel->toolTip().toStdString(), reason);
  // One message for the first failure, however many ticks and hosts failed since.
  const QList<QMessageBox*> boxes = Window->findChildren<QMessageBox*>(QStringLiteral("dlgProbeError"));
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes.front()->text().toStdString(), reason);

  // Permission granted meanwhile: the hosts are probed and the panel goes away.
  Net.SetLocalError("");
  ASSERT_TRUE(TickUntil([&] { return StatusOf(first->ID) == hsOnline && StatusOf(second->ID) == hsOnline; }));
  Ticks(1);
  EXPECT_FALSE(panel->isVisibleTo(Window.get()));
  EXPECT_EQ(Window->findChildren<QMessageBox*>(QStringLiteral("dlgProbeError")).size(), 1);
}

TEST_F(MainWindowTest, ProbeErrorSpeaksTheLanguageAndIsElidedInTheStatusBar) {
  Lang().SetLanguage("German");
  struct TEnglishAgain {
    ~TEnglishAgain() { Lang().SetLanguage("English"); }
  } english;
  Window->resize(800, 500);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  Net.SetLocalError(FormatPlaceholders(kIcmpNotPermittedText, {SystemErrorText(EPERM)}));
  AddHost("192.0.2.60", "", true);
  auto* panel = static_cast<QLabel*>(nullptr);
  ASSERT_TRUE(TickUntil([&] {
    panel = Window->findChild<QLabel*>(QStringLiteral("sbProbeError"));
    return panel != nullptr && panel->isVisible();
  }));
  QCoreApplication::processEvents();
  const QString whole = panel->toolTip();
  EXPECT_TRUE(whole.startsWith(QStringLiteral("ICMP-Echo ist nicht erlaubt (Die Operation ist nicht erlaubt): Erlauben Sie")))
      << whole.toStdString();
  EXPECT_TRUE(whole.endsWith(QStringLiteral("CAP_NET_RAW"))) << "whole in the tool tip";
  // In an 800 px window the panel shows what fits and says that more follows.
  const QString shown = panel->text();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(whole.startsWith(shown.chopped(1)));
  EXPECT_LE(panel->fontMetrics().horizontalAdvance(shown), panel->contentsRect().width());
  EXPECT_LE(Window->width(), 800) << "the long text does not widen the window";
  const QList<QMessageBox*> boxes = Window->findChildren<QMessageBox*>(QStringLiteral("dlgProbeError"));
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes.front()->text(), whole) << "whole in the box";
  boxes.front()->close();
}

TEST_F(MainWindowTest, TheTilesPageWorksWithTheKeyboardAlone) {
  AddHost("192.0.2.80", "Alpha", true);
  AddHost("192.0.2.81", "Beta", true);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  QApplication::setActiveWindow(Window.get());
  QTest::keyClick(Window.get(), Qt::Key_2, Qt::ControlModifier);
  ASSERT_EQ(Window->CurrentPage(), TfmMain::kPageTiles);
  Window->TilesFilter()->setFocus();
  const auto tab = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); };
  tab();
  ASSERT_EQ(QApplication::focusWidget(), Window->TileSizeSwitch()) << "the size switch follows the filter";
  const int size = Window->TileSize();
  QTest::keyClick(Window->TileSizeSwitch(), size < 2 ? Qt::Key_Right : Qt::Key_Left);
  EXPECT_NE(Window->TileSize(), size);
  EXPECT_EQ(Settings().GetInt("TILE_SIZE", 1), Window->TileSize()) << "stored as a click on it is";
  tab();
  ASSERT_EQ(QApplication::focusWidget(), Window->TilesView()->Board()) << "then the board, not its scroll area";
  QTest::keyClick(Window->TilesView()->Board(), Qt::Key_End);
  ASSERT_NE(Window->GetSelectedHost(), nullptr);
  EXPECT_EQ(Window->GetSelectedHost()->DisplayName, "Beta");
  EXPECT_TRUE(Window->acHostEdit->isEnabled()) << "the commands follow the keyboard's selection";
  Settings().SetInt("TILE_SIZE", 1);
  Settings().Save();
}

// The table's keys as X11 delivers them, through the window as the window system does: the context-menu
// key's event comes before its key press, Shift+F10 comes as a key press alone.
TEST_F(MainWindowTest, TheTableCopiesAndOpensItsCopyMenuFromTheKeyboard) {
  AddHost("192.0.2.90", "Alpha", true);
  AddHost("192.0.2.91", "Beta", true);
  AddHost("192.0.2.92", "Gamma", true);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  QApplication::setActiveWindow(Window.get());
  QWindow* window = Window->windowHandle();
  TLumivexStringTree* tree = Window->TableTree();
  tree->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), tree);
  ASSERT_FALSE(tree->CopyMenuBuilt());
  lumivex::PLumivexNode beta = tree->NextNodeInOrder(tree->FirstNode());
  tree->ClearSelection();
  tree->SetFocusedNode(beta);
  tree->SetSelected(beta, true);
  ASSERT_EQ(tree->SelectedCount(), 1u);

  // Ctrl+C before any menu was opened.
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->setText(QStringLiteral("before"));
  QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(clipboard->text().startsWith(QStringLiteral("Beta\t192.0.2.91"))) << clipboard->text().toStdString();

  const auto closePopup = [] {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    QCoreApplication::processEvents();
  };
  const QRect row = tree->NodeDisplayRect(tree->FocusedNode(), lumivex::NoColumn, false, false, false);
  const QRect rowOnScreen(tree->viewport()->mapToGlobal(row.topLeft() - QPoint(0, tree->HeaderHeightShown())),
                          row.size());
  const struct {
    const char* Keys;
    std::function<void()> Press;
  } keys[] = {
      {"Menu key",
       [&] {
         // X11 reports it at the mouse pointer, here the middle of the table, before the key press.
         const QPoint middle = tree->mapTo(Window.get(), tree->rect().center());
         QContextMenuEvent event(QContextMenuEvent::Keyboard, middle, Window->mapToGlobal(middle));
         QCoreApplication::sendEvent(window, &event);
         QTest::keyClick(window, Qt::Key_Menu);
       }},
      {"Shift+F10", [&] { QTest::keyClick(window, Qt::Key_F10, Qt::ShiftModifier); }},
  };
  for (const auto& key : keys) {
    key.Press();
    QCoreApplication::processEvents();
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr) << key.Keys;
    EXPECT_EQ(popup, tree->CopyMenu()) << key.Keys << ": the copy menu, not the host menu";
    EXPECT_TRUE(rowOnScreen.adjusted(0, -2, 0, 2).contains(popup->pos()))
        << key.Keys << ": menu at " << popup->pos().x() << "," << popup->pos().y() << ", row " << rowOnScreen.top()
        << ".." << rowOnScreen.bottom();
    closePopup();
  }

  // A right-click still opens the host menu, also after a menu opened from the keyboard.
  const QPoint onRow = tree->viewport()->mapTo(Window.get(), row.center() - QPoint(0, tree->HeaderHeightShown()));
  QTest::mouseClick(window, Qt::RightButton, {}, onRow);
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::activePopupWidget(), Window->pmHost);
  closePopup();
}

TEST_F(MainWindowTest, TheTableShowsItsFocusedRowAndDownMovesOnFromIt) {
  AddHost("192.0.2.90", "Alpha", true);
  AddHost("192.0.2.91", "Beta", true);
  AddHost("192.0.2.92", "Gamma", true);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  QApplication::setActiveWindow(Window.get());
  TLumivexStringTree* tree = Window->TableTree();
  Window->TableFilter()->setFocus();
  QTest::keyClick(Window->windowHandle(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), tree);
  lumivex::PLumivexNode first = tree->FirstNode();
  ASSERT_EQ(tree->FocusedNode(), first);
  ASSERT_EQ(tree->SelectedCount(), 0u);
  // The first row looks different while the table has the focus: it carries the focus mark.
  const QRect row = tree->NodeDisplayRect(first, lumivex::NoColumn, false, false, false)
                        .translated(0, -tree->HeaderHeightShown());
  const QImage focused = tree->viewport()->grab(row).toImage();
  Window->TableFilter()->setFocus();
  const QImage unfocused = tree->viewport()->grab(row).toImage();
  EXPECT_NE(focused, unfocused) << "no focus mark on the focused row";

  tree->setFocus();
  QTest::keyClick(Window->windowHandle(), Qt::Key_Down);
  lumivex::PLumivexNode second = tree->NextNodeInOrder(first);
  EXPECT_EQ(tree->FocusedNode(), second);
  EXPECT_EQ(tree->SelectionInTreeOrder(false), std::vector<lumivex::PLumivexNode>{second});
}

TEST_F(MainWindowTest, AtTheSmallestWindowTheGraphsLabelsStayApartAndAboveTheStrip) {
  const int32_t id = AddHost("192.0.2.95", "Alpha", true)->ID;
  ASSERT_TRUE(TickUntil([&] { return StatusOf(id) == hsOnline; }));
  Ticks(3);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  Window->resize(600, 400);
  QCoreApplication::processEvents();
  ASSERT_EQ(Window->height(), 400);
  TLumivexStringTree* tree = Window->TableTree();
  tree->SetSelected(tree->FirstNode(), true);
  Window->tmRefreshTimer();
  QCoreApplication::processEvents();
  ASSERT_EQ(Window->DetailPanel()->GraphMessage(), QString()) << "the graph has data";

  QWidget* graph = Window->DetailPanel()->GraphControl();
  QWidget* strip = Window->DetailPanel()->StripControl();
  EXPECT_LT(graph->geometry().bottom(), strip->geometry().top()) << "the strip covers the graph's time labels";
  // The value labels end 5 px left of the plot (50 px from the left): the rows of their last characters,
  // down to 5 px below the plot (25 px above the bottom), where the time labels begin.
  const QImage image = graph->grab().toImage();
  const QRgb back = image.pixel(1, image.height() / 2);
  std::vector<std::pair<int, int>> runs;  // first and last row of each label
  for (int y = 0; y < image.height() - 25 + 5; ++y) {
    bool ink = false;
    for (int x = 50 - 5 - 8; x < 50 - 5 && !ink; ++x) ink = image.pixel(x, y) != back;
    if (!ink) continue;
    if (!runs.empty() && runs.back().second >= y - 1)
      runs.back().second = y;
    else
      runs.emplace_back(y, y);
  }
  ASSERT_GE(runs.size(), 2u) << "value labels at " << graph->height() << " px";
  for (size_t i = 1; i < runs.size(); ++i)
    EXPECT_GE(runs[i].first - runs[i - 1].second, 5)
        << "labels " << i - 1 << " (rows " << runs[i - 1].first << "-" << runs[i - 1].second << ") and " << i
        << " (rows " << runs[i].first << "-" << runs[i].second << ") touch";
}

TEST_F(MainWindowTest, AtTheSmallestWindowTheTableKeepsThreeRows) {
  for (int i = 0; i < 6; ++i) AddHost("192.0.2." + std::to_string(70 + i), "", true);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  Window->resize(Window->minimumSize());
  QCoreApplication::processEvents();
  TLumivexStringTree* tree = Window->TableTree();
  const int rows = tree->viewport()->height() / static_cast<int>(tree->DefaultNodeHeight());
  EXPECT_GE(rows, 3) << "viewport " << tree->viewport()->height() << " px; window " << Window->height() << " views "
                     << Window->nbViews->height() << " min " << Window->nbViews->minimumHeight() << " detail "
                     << Window->pnDetail->height() << " tree " << tree->height() << " header " << tree->Header()->Height();
  // The detail panel gave way, and is still there.
  EXPECT_TRUE(Window->pnDetail->isVisible());
  EXPECT_GT(Window->pnDetail->height(), 0);
}

TEST_F(MainWindowTest, StatusBarEmojiAreAllInColour) {
  if (!QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")))
    GTEST_SKIP() << "no colour emoji font on this system";
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  Window->UpdateStatusBar();
  for (int i = 0; i < 3; ++i) {
    auto* panel = Window->findChild<QLabel*>(QStringLiteral("sbPanel%1").arg(i));
    ASSERT_NE(panel, nullptr);
    // The sign leads the text: its first square of the label's height.
    const QImage image = panel->grab(QRect(0, 0, panel->height(), panel->height())).toImage();
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) coloured += image.pixelColor(x, y).hsvSaturation() > 120 &&
                                                         image.pixelColor(x, y).value() > 120;
    EXPECT_GT(coloured, 10) << "panel " << i << ": " << panel->text().toStdString();
  }
}

TEST_F(MainWindowTest, TableRowsFollowTheTicksFilterAndDriveTheHostCommands) {
  const int32_t alpha = AddHost("192.0.2.50", "Alpha", true)->ID;
  const int32_t beta = AddHost("192.0.2.51", "Beta", true)->ID;
  TLumivexStringTree* tree = Window->TableTree();
  ASSERT_TRUE(TickUntil([&] { return StatusOf(alpha) == hsOnline && StatusOf(beta) == hsOnline; }));
  Ticks(1);
  ASSERT_EQ(tree->RootNodeCount(), 2u);
  QStringList lines;
  CollectLines(tree, false, lines, kColName);
  EXPECT_EQ(lines, (QStringList{"Alpha", "Beta"}));

  // The commands act on the table's selection, which survives the ticks.
  lumivex::PLumivexNode second = tree->NextNodeInOrder(tree->FirstNode());
  tree->SetSelected(second, true);
  Ticks(2);
  Window->UpdateActions();
  EXPECT_EQ(Window->GetSelectedHostIds(), std::vector<int32_t>{beta});
  EXPECT_TRUE(Window->acHostTrace->isEnabled());
  Window->acHostPause->trigger();
  EXPECT_TRUE(IsPaused(beta));
  EXPECT_FALSE(IsPaused(alpha));

  // The quick filter hides rows, also after the next tick.
  Window->TableFilter()->setText(QStringLiteral("alp"));
  Ticks(1);
  lines.clear();
  CollectLines(tree, false, lines, kColName);
  EXPECT_EQ(lines, QStringList{"Alpha"});

  // The route page lists the hosts and, with none chosen, shows no route.
  Window->acViewRoute->trigger();
  EXPECT_EQ(Window->CurrentPage(), TfmMain::kPageRoute);
  EXPECT_EQ(Window->RouteView()->HostCombo()->count(), 2);
  EXPECT_EQ(Window->RouteView()->Tree()->RootNodeCount(), 0u);
  EXPECT_FALSE(Window->RouteView()->Tracing());
}

// A traceroute whose every probe reaches its target at once: a route is one hop, the address traced.
class TFirstHopTraceroute : public TTraceroute {
 public:
  bool Probe(const TIPAddr& address, uint8_t ttl, int32_t, TTraceHopReply& reply) override {
    reply.TTL = ttl;
    reply.Address = address;
    reply.ReplyKind = rkEchoReply;
    reply.RoundTripTime = 1;
    return true;
  }
};

// Keyboard only in the route box of the main window. Hosts:
//   Alpha   127.0.0.1
//   Eleven  127.0.0.11
//   (none)  127.0.0.12   listed by its address
// Names resolve nowhere; hops are only data (nothing is sent).
TEST_F(MainWindowTest, TheRouteBoxTracesATypedHostNameAsItsHostAndOtherTextAsTyped) {
  Window.reset();
  TRouteViewServices services;
  services.MakeTraceroute = [] { return std::make_unique<TFirstHopTraceroute>(); };
  services.ResolveHost = [](const std::string&, TIPAddr&) { return false; };
  Window = std::make_unique<TfmMain>(*Manager, services);
  const int32_t alpha = AddHost("127.0.0.1", "Alpha", true)->ID;
  const int32_t eleven = AddHost("127.0.0.11", "Eleven", true)->ID;
  AddHost("127.0.0.12", "", true);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  Window->acViewRoute->trigger();
  TRouteViewHelper* view = Window->RouteView();
  QComboBox* box = view->HostCombo();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  ASSERT_EQ(QApplication::focusWidget(), box) << "the route command puts the focus in the box";
  // Keys go where the keyboard sends them: to the widget with the focus.
  const auto typeAndEnter = [&](const QString& text) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), text);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  };
  const auto traced = [&]() -> std::string {
    const TRouteSnapshot* route = view->Route();
    return route != nullptr && route->Hops.size() == 1 ? route->Hops[0].Address : std::string();
  };
  const QString hint = QStringLiteral("Select a host or type an address above to trace its route.");

  box->setCurrentIndex(0);  // Alpha, chosen from the list
  ASSERT_EQ_WITHIN(traced(), "127.0.0.1", 5000);
  EXPECT_EQ(view->SelectedHostId(), alpha);

  // A listed name typed in full is that host, as if chosen.
  typeAndEnter(QStringLiteral("Eleven"));
  ASSERT_EQ_WITHIN(traced(), "127.0.0.11", 5000);
  EXPECT_EQ(view->SelectedHostId(), eleven);
  EXPECT_EQ(box->currentIndex(), 1);
  EXPECT_EQ(box->currentText(), QStringLiteral("Eleven"));

  // An address that begins a listed one is traced as typed, with the default thresholds.
  typeAndEnter(QStringLiteral("127.0.0.1"));
  ASSERT_EQ_WITHIN(traced(), "127.0.0.1", 5000);
  EXPECT_EQ(view->SelectedHostId(), -1);
  EXPECT_EQ(view->ThresholdGood(), 50);
  EXPECT_EQ(box->currentText(), QStringLiteral("127.0.0.1"));

  // Text that matches a name only without regard to case is no item; it does not resolve, so the
  // list is empty with its hint, under the text as typed, and leaving the box traces nothing.
  typeAndEnter(QStringLiteral("eleven"));
  EXPECT_FALSE(view->Tracing());
  EXPECT_EQ(view->Route(), nullptr);
  EXPECT_EQ(view->Tree()->RootNodeCount(), 0u);
  EXPECT_EQ(view->Tree()->EmptyListMessage(), hint);
  EXPECT_EQ(box->currentText(), QStringLiteral("eleven"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::qWait(50);
  EXPECT_NE(QApplication::focusWidget(), box);
  EXPECT_FALSE(view->Tracing()) << "leaving the box starts no trace";
  EXPECT_EQ(box->currentText(), QStringLiteral("eleven"));
  EXPECT_EQ(view->SelectedHostId(), -1);
}

TEST_F(MainWindowTest, ViewSwitchingAndTheDetailPanel) {
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  EXPECT_TRUE(Window->pnDetail->isVisible());
  EXPECT_TRUE(Window->spDetail->isVisible());
  Window->SwitchView(TfmMain::kPageRoute);
  EXPECT_TRUE(Window->acViewRoute->isChecked());
  EXPECT_FALSE(Window->pnDetail->isVisible()) << "the route page hides the detail panel";
  EXPECT_FALSE(Window->spDetail->isVisible());
  Window->acViewTiles->trigger();
  EXPECT_EQ(Window->CurrentPage(), TfmMain::kPageTiles);
  EXPECT_TRUE(Window->pnDetail->isVisible());

  Window->acShowDetailPanel->trigger();  // Charts off
  EXPECT_FALSE(Window->ShowDetailPanel());
  EXPECT_FALSE(Window->acShowDetailPanel->isChecked());
  EXPECT_FALSE(Window->pnDetail->isVisible());
  Window->SwitchView(TfmMain::kPageRoute);
  Window->SwitchView(TfmMain::kPageTiles);
  EXPECT_FALSE(Window->pnDetail->isVisible()) << "back from the route page only when Charts is ticked";
  Window->acShowDetailPanel->trigger();
  EXPECT_TRUE(Window->pnDetail->isVisible());
  EXPECT_TRUE(Window->acShowDetailPanel->isChecked());
}

// The tile size stored in the database, read past the settings store.
int StoredTileSize() {
  TEchoplotDB& db = Database();
  TDBLock lock(db);
  TStatementScope statement(db);
  db.Prepare("SELECT VALUE FROM SETTING WHERE UPPER(NAME) = 'TILE_SIZE'");
  int value = -1;
  if (db.Step()) value = std::stoi(db.GetText("VALUE"));
  db.FinalizeStatement();
  return value;
}

TEST_F(MainWindowTest, TileSizeFromTheSwitchIsStoredFromTheMenuIsNot) {
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  TStateSwitch* sizeSwitch = Window->TileSizeSwitch();
  sizeSwitch->grab();
  ASSERT_EQ(sizeSwitch->ItemRects().size(), 3u);
  const int start = Window->TileSize();
  const int chosen = start == 0 ? 2 : 0;
  QTest::mouseClick(sizeSwitch, Qt::LeftButton, {}, sizeSwitch->ItemRects()[chosen].center());
  EXPECT_EQ(Window->TileSize(), chosen);
  EXPECT_EQ(Window->TilesView()->TileSize(), chosen);
  EXPECT_EQ(StoredTileSize(), chosen) << "the switch saves the settings at once";

  Window->acTileSizeMedium->trigger();
  EXPECT_EQ(Window->TileSize(), 1);
  EXPECT_EQ(Window->TilesView()->TileSize(), 1);
  EXPECT_EQ(sizeSwitch->ItemIndex(), 1);
  EXPECT_TRUE(Window->acTileSizeMedium->isChecked());
  EXPECT_EQ(Settings().GetInt("TILE_SIZE", -1), chosen) << "the menu does not store the size";
  EXPECT_EQ(StoredTileSize(), chosen);

  // A stored size outside 0 to 2 starts with the tiles as they are instead of failing.
  Settings().SetInt("TILE_SIZE", 7);
  Window.reset();
  Window = std::make_unique<TfmMain>(*Manager);
  EXPECT_EQ(Window->TileSize(), 7);
  EXPECT_EQ(Window->TilesView()->TileSize(), 1);
  Settings().SetInt("TILE_SIZE", 1);
  Settings().Save();
}

TEST_F(MainWindowTest, SecondStartBringsTheWindowForward) {
  const QString id = QStringLiteral("test-") + QString::number(QCoreApplication::applicationPid());
  TLinuxAppInstance first(id);
  ASSERT_EQ(first.TryBecomeFirstInstance(), TGuardResult::grOwned);
  TfmMain* window = Window.get();
  first.SetOnParamsReceived(window, [window](TAppInstance* sender, const QStringList& params) {
    window->AppInstanceParamsReceived(sender, params);
  });
  ASSERT_FALSE(Window->isVisible());

  // Hidden: the second start shows the window; minimised: it restores it.
  TLinuxAppInstance second(id);
  ASSERT_EQ(second.TryBecomeFirstInstance(), TGuardResult::grOtherOwner);
  ASSERT_TRUE(second.SendParams({QStringLiteral("/usr/bin/echoplot")}));
  ASSERT_TRUE_WITHIN(Window->isVisible(), 5000);
  EXPECT_FALSE(Window->isMinimized());

  Window->showMinimized();
  ASSERT_TRUE(Window->isMinimized());
  TLinuxAppInstance third(id);
  ASSERT_EQ(third.TryBecomeFirstInstance(), TGuardResult::grOtherOwner);
  ASSERT_TRUE(third.SendParams({QStringLiteral("/usr/bin/echoplot")}));
  ASSERT_TRUE_WITHIN(!Window->isMinimized(), 5000);
  EXPECT_TRUE(Window->isVisible());
}

TEST_F(MainWindowTest, WithoutANotificationAreaStartMinimisedMinimisesAndCloseEnds) {
  Settings().SetBool("MINIMISE_TO_TRAY", true);
  Settings().SetBool("START_MINIMISED", true);
  Window.reset();
  Window = std::make_unique<TfmMain>(*Manager);
  const int32_t id = AddHost("192.0.2.60", "", true)->ID;
  ASSERT_EQ(Window->TrayIcon(), nullptr) << "the offscreen platform has no notification area";
  Window->ShowAtStart(true);
  EXPECT_TRUE(Window->isVisible());
  EXPECT_TRUE(Window->isMinimized());
  EXPECT_FALSE(Window->ClosesToTray());

  QSignalSpy terminated(Window.get(), &TfmMain::Terminated);
  Window->close();
  EXPECT_EQ(terminated.count(), 1) << "a close without a notification area ends the program";
  EXPECT_FALSE(Window->findChild<QTimer*>(QStringLiteral("tmRefresh"))->isActive());
  {
    THostManagerLock lock(*Manager);
    EXPECT_FALSE(Manager->HasRunningThread(id));
  }
  Settings().SetBool("MINIMISE_TO_TRAY", false);
  Settings().SetBool("START_MINIMISED", false);
}

TEST_F(MainWindowTest, ExitEndsTheProgramAndWritesTheHourlyCounters) {
  const int32_t id = AddHost("192.0.2.70", "", true)->ID;
  ASSERT_TRUE(TickUntil([&] { return StatusOf(id) == hsOnline; }));
  QSignalSpy terminated(Window.get(), &TfmMain::Terminated);
  Window->acExit->trigger();
  EXPECT_EQ(terminated.count(), 1);
  EXPECT_GT(RowCount("SELECT ID FROM PING_STATS_HOURLY WHERE HOST_ID = :ID AND SUCCESS_COUNT > 0", id), 0);
}

// ---- database write failures -----------------------------------------------------------------------

int HourlySamples(TEchoplotDB& db) {
  TDBLock lock(db);
  TStatementScope scope(db);
  db.Prepare("SELECT COALESCE(SUM(SAMPLE_COUNT), 0) AS N FROM PING_STATS_HOURLY");
  const int n = db.Step() ? db.GetInt("N") : -1;
  db.FinalizeStatement();
  return n;
}

// Makes every write of hourly rows fail the way a full disk does, until Heal.
void BreakWrites(TEchoplotDB& db) {
  TDBLock lock(db);
  db.Exec("CREATE TRIGGER FULL BEFORE INSERT ON PING_STATS_HOURLY BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
}
void HealWrites(TEchoplotDB& db) {
  TDBLock lock(db);
  db.Exec("DROP TRIGGER FULL");
}

std::vector<QMessageBox*> WriteFailureBoxes(TfmMain& window) {
  std::vector<QMessageBox*> shown;
  for (QMessageBox* box : window.findChildren<QMessageBox*>(QStringLiteral("WriteFailureBox")))
    if (box->isVisible()) shown.push_back(box);
  return shown;
}

TEST_F(MainWindowTest, AFailingWriteIsShownUntilWritingWorksAgainAndNothingIsLost) {
  Window->show();
  AddHost("192.0.2.61", "Writer", true);
  QTest::qWait(200);  // a few probes (engine time runs fast)
  BreakWrites(*Db);
  QLabel* warning = Window->WriteWarning();
  ASSERT_NE(warning, nullptr);
  EXPECT_FALSE(warning->isVisible());

  Window->MaintenanceTimer();
  EXPECT_TRUE(warning->isVisible());
  EXPECT_TRUE(warning->text().startsWith(QStringLiteral("\u26A0\uFE0F Saving to the database failed: "))) << warning->text().toStdString();
  EXPECT_TRUE(warning->toolTip().endsWith(QStringLiteral("database or disk is full"))) << warning->toolTip().toStdString();
  EXPECT_EQ(warning->parentWidget(), Window->statusBar());
  auto boxes = WriteFailureBoxes(*Window);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0]->text().contains(QStringLiteral("The data is kept and saved as soon as writing works again.")));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box does not stop the window";

  QTest::qWait(100);
  Window->MaintenanceTimer();  // still failing: the warning stays, no second box
  EXPECT_TRUE(warning->isVisible());
  EXPECT_EQ(WriteFailureBoxes(*Window).size(), 1u);
  EXPECT_EQ(HourlySamples(*Db), 0);

  HealWrites(*Db);
  Window->MaintenanceTimer();
  EXPECT_FALSE(warning->isVisible());
  EXPECT_GT(HourlySamples(*Db), 2) << "the counters of the failed tries were kept";
  boxes[0]->close();

  // A new run of failures brings a new box.
  QTest::qWait(100);
  BreakWrites(*Db);
  Window->MaintenanceTimer();
  EXPECT_TRUE(warning->isVisible());
  EXPECT_EQ(WriteFailureBoxes(*Window).size(), 1u);
}

// What the boxes say of a replaced database file: written into by another program, or not in its place.
const QString kRestart = QStringLiteral(
    "The database file was replaced or removed while Echoplot was running. Echoplot must be restarted to use it.");
const QString kNotInPlace = QStringLiteral(
    "The database file was moved, replaced or removed while Echoplot was running. Nothing is saved until it is back "
    "in its place.");
const QString kSavedWhenBack =
    QStringLiteral("The data is kept and saved as soon as the database file is back in its place.");

// A database file replaced (a rename over it, as tools that write a new file do), removed, moved away
// or written by another program (a copy into it keeps the file) while the program runs: the program is
// the file's only writer, so none of its writes may reach the file at the path then. The box says what
// is true instead of promising a save as soon as writing works: another program's writes, a removal
// and a rename over it (the program's file has no name left and can never be back) need a restart; a
// file moved away is saved into once it is back. A command and the last write at the end say the same.
TEST_F(MainWindowTest, AWriteAfterTheDatabaseFileWasReplacedOrRemovedSaysWhatIsNeeded) {
  enum TWay { wRename, wRemove, wMoveAway, wCopySameCounters, wCopyOtherCounters };
  const struct {
    const char* Why;
    TWay Way;
    const QString& Reason;
    const QString& Outlook;
  } cases[] = {{"another file renamed over it", wRename, kRestart, kRestart},
               {"removed", wRemove, kRestart, kRestart},
               {"moved away, kept under another name", wMoveAway, kNotInPlace, kSavedWhenBack},
               {"another database copied into it, with the same header counters", wCopySameCounters, kRestart, kRestart},
               {"another database copied into it, with other header counters", wCopyOtherCounters, kRestart, kRestart}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    const std::string file = Folder.filePath(QStringLiteral("replaced-%1.db").arg(c.Way)).toStdString();
    TDatabaseLock guard;
    ASSERT_EQ(guard.Acquire(file), TDatabaseLock::dlAcquired);
    Window.reset();
    Manager.reset();
    Db = std::make_unique<TEchoplotDB>(file);
    NewManager();
    Window = std::make_unique<TfmMain>(*Manager);
    Window->show();
    for (int i = 0; i < 5; ++i) AddHost("192.0.2.6" + std::to_string(i), "", true);
    QTest::qWait(200);  // a few probes to write
    const std::string other = file + ".other";
    if (c.Way != wRemove && c.Way != wMoveAway) test::ForeignDatabase(file, other, c.Way == wCopySameCounters);
    if (c.Way == wRename) {
      ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
    }
    if (c.Way == wRemove) {
      ASSERT_EQ(std::remove(file.c_str()), 0);
    }
    if (c.Way == wMoveAway) {
      ASSERT_EQ(std::rename(file.c_str(), (file + ".away").c_str()), 0);
    }
    if (c.Way == wCopySameCounters || c.Way == wCopyOtherCounters) test::WriteInto(file, test::FileBytes(other));
    const std::string placed = test::FileBytes(file);

    Window->MaintenanceTimer();
    const auto boxes = WriteFailureBoxes(*Window);
    ASSERT_EQ(boxes.size(), 1u) << "the write to the file that was replaced fails";
    const QString text = boxes[0]->text();
    const QString expected = QStringLiteral("Saving to the database failed: ") + c.Reason +
                             (c.Outlook == c.Reason ? QString() : QStringLiteral("\n\n") + c.Outlook);
    EXPECT_EQ(text.toStdString(), expected.toStdString());
    boxes[0]->close();

    // A command's write (a pause) and the last write at the end say the same.
    Window->TableTree()->SetSelected(Window->TableTree()->FirstNode(), true);
    QString commandText;
    {
      test::TModalHandler handler([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        commandText = box->text();
        box->accept();
      });
      Window->acHostPause->trigger();
      EXPECT_TRUE(handler.Handled());
    }
    EXPECT_TRUE(commandText.endsWith(c.Reason)) << commandText.toStdString();
    Window->StopMonitoring();
    EXPECT_TRUE(Window->FinalWriteError().endsWith(c.Reason)) << Window->FinalWriteError().toStdString();
    Window.reset();
    // Nothing of the program's reached the file at the path.
    if (c.Way != wRemove && c.Way != wMoveAway) {
      EXPECT_TRUE(test::FileBytes(file) == placed) << "the other database was written";
      EXPECT_EQ(test::FileContent(file), std::make_pair(std::string(test::kForeignHosts), std::string("ok")));
    }
  }
}

// The database file renamed away while the program runs and back before the next minute's write: the
// box of the write that failed meanwhile says that the data is saved once the file is back, not that a
// restart is needed, and the next write saves it.
TEST_F(MainWindowTest, AFileRenamedAwayAndBackIsSavedIntoAgainAsItsBoxSays) {
  Window->show();
  for (int i = 0; i < 3; ++i) AddHost("192.0.2.5" + std::to_string(i), "", true);
  QTest::qWait(200);  // a few probes to write
  const std::string file = Db->GetFileName(), away = file + ".away";
  ASSERT_EQ(std::rename(file.c_str(), away.c_str()), 0);
  Window->MaintenanceTimer();
  const auto boxes = WriteFailureBoxes(*Window);
  ASSERT_EQ(boxes.size(), 1u) << "nothing is written while the path leads to no file";
  EXPECT_EQ(boxes[0]->text().toStdString(),
            (QStringLiteral("Saving to the database failed: ") + kNotInPlace + QStringLiteral("\n\n") + kSavedWhenBack)
                .toStdString());
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is made in its place";

  ASSERT_EQ(std::rename(away.c_str(), file.c_str()), 0);
  Window->MaintenanceTimer();
  auto* warning = Window->findChild<QLabel*>(QStringLiteral("sbWriteWarning"));
  ASSERT_NE(warning, nullptr);
  EXPECT_FALSE(warning->isVisible()) << warning->text().toStdString();
  EXPECT_GT(HourlySamples(*Db), 2) << "the counters of the failed write were kept and saved";
  EXPECT_FALSE(Db->FileReplaced());
  boxes[0]->close();
}

// The warnings the program writes to stderr while it lives (qWarning), collected, and passed on.
class TWarningsSeen {
 public:
  TWarningsSeen() {
    Lines().clear();
    FPrevious = qInstallMessageHandler(&Collect);
  }
  ~TWarningsSeen() { qInstallMessageHandler(FPrevious); }
  TWarningsSeen(const TWarningsSeen&) = delete;
  TWarningsSeen& operator=(const TWarningsSeen&) = delete;
  static QStringList& Lines() {
    static QStringList lines;
    return lines;
  }

 private:
  static void Collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg) Lines().push_back(message);
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  }
  QtMessageHandler FPrevious = nullptr;
};

// What the trigger of the next tests calls from inside the minute's write: puts the other database into
// the file once, as cp does; with AfterSpill set, at the first call that finds pages of the write in
// the file already (the file no longer holds Before).
struct TPutDuringWrite {
  static inline std::string File, Bytes, Before;
  static inline bool AfterSpill = false;
  static inline std::atomic<int> Calls{0}, Puts{0};
  static void Call(sqlite3_context* context, int, sqlite3_value**) {
    ++Calls;
    if (Puts == 0 && (!AfterSpill || test::FileBytes(File) != Before)) {
      test::WriteInto(File, Bytes);
      ++Puts;
    }
    sqlite3_result_null(context);
  }
  // Registered by SQLite on every connection opened while the test runs (sqlite3_auto_extension).
  static int Register(sqlite3* connection, char**, const struct sqlite3_api_routines*) {
    return sqlite3_create_function(connection, "put_other_database", 0, SQLITE_UTF8, nullptr, Call, nullptr, nullptr);
  }
};

// Another database copied into the file (cp keeps the file) in the middle of the minute's write: found
// before the write commits, so nothing of the program's reaches it. The box says that the file was
// replaced and promises no save; the counters stay in memory. Put in place between two statements,
// the next statement is refused; put in place while a statement still reads the file, SQLite finds
// the other file's pages malformed: the box tells the replacement, not that damage.
TEST_F(MainWindowTest, ADatabaseCopiedInDuringTheMinutesWriteIsNeverWrittenAndSaidToBeReplaced) {
  using TEntry = int (*)(sqlite3*, char**, const struct sqlite3_api_routines*);
  const auto entry = reinterpret_cast<void (*)()>(static_cast<TEntry>(&TPutDuringWrite::Register));
  ASSERT_EQ(sqlite3_auto_extension(entry), SQLITE_OK);
  struct TCancel {
    void (*Entry)();
    ~TCancel() { sqlite3_cancel_auto_extension(Entry); }
  } cancel{entry};
  const struct {
    const char* Why;
    const char* Name;
    const char* ThenRead;  // what the statement reads after the file was put in place
  } cases[] = {
      {"put in place after the write's first statement", "between.db", ""},
      // FILLER's pages lie beyond the end of the other file, and this connection never read them: they
      // come from the file, as zeros.
      {"put in place while the statement reads the file", "reading.db", " SELECT COUNT(*) FROM FILLER;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    const std::string file = Folder.filePath(QString::fromUtf8(c.Name)).toStdString();
    TDatabaseLock guard;
    ASSERT_EQ(guard.Acquire(file), TDatabaseLock::dlAcquired);
    Window.reset();
    Manager.reset();
    Db.reset();
    {
      TEchoplotDB schema(file);
      TDBLock lock(schema);
      schema.Exec("CREATE TABLE FILLER (DATA BLOB)");
      schema.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 200) "
                  "INSERT INTO FILLER SELECT randomblob(1000) FROM N");
      for (const char* event : {"INSERT", "UPDATE"})
        schema.Exec(std::string("CREATE TRIGGER PUT_ON_") + event + " AFTER " + event +
                    " ON PING_STATS_HOURLY BEGIN SELECT put_other_database();" + c.ThenRead + " END");
    }
    Db = std::make_unique<TEchoplotDB>(file);
    NewManager();
    Window = std::make_unique<TfmMain>(*Manager);
    Window->show();
    for (int i = 0; i < 5; ++i) AddHost("192.0.2.7" + std::to_string(i), "", true);
    QTest::qWait(200);  // a few probes to write
    const std::string other = file + ".other";
    test::ForeignDatabase(file, other, false);
    TPutDuringWrite::File = file;
    TPutDuringWrite::Bytes = test::FileBytes(other);
    TPutDuringWrite::AfterSpill = false;
    TPutDuringWrite::Calls = 0;
    TPutDuringWrite::Puts = 0;

    Window->MaintenanceTimer();
    EXPECT_EQ(TPutDuringWrite::Puts.load(), 1) << "the file was put in place during the write's first statement";
    const auto boxes = WriteFailureBoxes(*Window);
    ASSERT_EQ(boxes.size(), 1u) << "the write into the file put in place fails";
    EXPECT_EQ(boxes[0]->text().toStdString(), (QStringLiteral("Saving to the database failed: ") + kRestart).toStdString());
    boxes[0]->close();
    EXPECT_TRUE(test::FileBytes(file) == TPutDuringWrite::Bytes) << "the file put in place was written";
    EXPECT_EQ(test::FileContent(file), std::make_pair(std::string(test::kForeignHosts), std::string("ok")));
  }
  Window.reset();
}

// The first minute's write of an hour, when SQLite spills its pages into the file before the commit
// (a cache of a few pages here; a week of history for some 700 hosts fills the default one), and
// another database is copied into the file after such a spill: nothing more of the program's reaches
// it, neither while it runs, nor when it lets go, nor when the next program opens the file. The box
// says that the file was replaced and promises no save.
TEST_F(MainWindowTest, ADatabaseCopiedInAfterTheMinutesWriteSpilledPagesIsNeverWrittenAndSaidToBeReplaced) {
  using TEntry = int (*)(sqlite3*, char**, const struct sqlite3_api_routines*);
  const auto entry = reinterpret_cast<void (*)()>(static_cast<TEntry>(&TPutDuringWrite::Register));
  ASSERT_EQ(sqlite3_auto_extension(entry), SQLITE_OK);
  struct TCancel {
    void (*Entry)();
    ~TCancel() { sqlite3_cancel_auto_extension(Entry); }
  } cancel{entry};
  const std::string file = Folder.filePath(QStringLiteral("spilling-write.db")).toStdString();
  const std::string journal = file + "-journal";
  TDatabaseLock guard;
  ASSERT_EQ(guard.Acquire(file), TDatabaseLock::dlAcquired);
  Window.reset();
  Manager.reset();
  Db = std::make_unique<TEchoplotDB>(file);
  NewManager();
  Window = std::make_unique<TfmMain>(*Manager);
  Window->show();
  constexpr int kHosts = 24;
  for (int i = 0; i < kHosts; ++i) AddHost("192.0.2." + std::to_string(100 + i), "", true);
  {
    // A week of hours before this one: each host's first row of this hour goes into another page of
    // each index.
    TDBLock lock(*Db);
    Db->Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 168) "
             "INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT) SELECT HOST.ID, "
             "strftime('%Y-%m-%d %H:00:00', 'now', 'localtime', '-' || N.I || ' hours'), 60 FROM HOST, N");
    Db->Exec("PRAGMA cache_size = 10");  // pages
    Db->Exec("CREATE TRIGGER PUT_ON_INSERT AFTER INSERT ON PING_STATS_HOURLY BEGIN SELECT put_other_database(); END");
  }
  QTest::qWait(200);  // a few probes to write
  const std::string other = file + ".other";
  test::ForeignDatabase(file, other, false);
  TPutDuringWrite::File = file;
  TPutDuringWrite::Bytes = test::FileBytes(other);
  TPutDuringWrite::Before = test::FileBytes(file);
  TPutDuringWrite::AfterSpill = true;
  TPutDuringWrite::Calls = 0;
  TPutDuringWrite::Puts = 0;

  TWarningsSeen warnings;
  Window->MaintenanceTimer();
  ASSERT_EQ(TPutDuringWrite::Puts.load(), 1) << "no page of the write reached the file before its end";
  EXPECT_LT(TPutDuringWrite::Calls.load(), kHosts) << "the file was put in place before the write's last row";
  const auto boxes = WriteFailureBoxes(*Window);
  ASSERT_EQ(boxes.size(), 1u) << "the write into the file put in place fails";
  EXPECT_EQ(boxes[0]->text().toStdString(), (QStringLiteral("Saving to the database failed: ") + kRestart).toStdString());
  boxes[0]->close();
  EXPECT_TRUE(test::FileBytes(file) == TPutDuringWrite::Bytes) << "the file put in place was written";
  EXPECT_FALSE(QFile::exists(QString::fromStdString(journal))) << "a journal beside the file put in place";
  Window->MaintenanceTimer();  // the next minute's write
  EXPECT_TRUE(test::FileBytes(file) == TPutDuringWrite::Bytes) << "the next minute's write went into the file";
  // The log tells both failed writes as the replacement, not as what SQLite made of the other file's pages.
  const QStringList logged = TWarningsSeen::Lines().filter(QStringLiteral("maintenance failed"));
  EXPECT_EQ(logged.size(), 2) << logged.join(QLatin1Char('\n')).toStdString();
  for (const QString& line : logged)
    EXPECT_TRUE(line.startsWith(QStringLiteral("Echoplot: maintenance failed: The database file was replaced or removed")))
        << line.toStdString();
  for (QMessageBox* box : WriteFailureBoxes(*Window)) box->close();
  Window.reset();
  Manager.reset();
  Db.reset();
  EXPECT_TRUE(test::FileBytes(file) == TPutDuringWrite::Bytes) << "the file put in place was written at the end";
  EXPECT_FALSE(QFile::exists(QString::fromStdString(journal))) << "a journal left beside the file put in place";
  // The next program to open it for writing would play a journal left beside it back.
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(handle, "SELECT COUNT(*) FROM HOST", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(handle);
  EXPECT_TRUE(test::FileBytes(file) == TPutDuringWrite::Bytes) << "the next program wrote into the file";
  EXPECT_EQ(test::FileContent(file), std::make_pair(std::string(test::kForeignHosts), std::string("ok")));
}

// A database that SQLite could open only for reading (its mode, or another owner after a run with
// sudo): the minute's write and a command fail, and what they say promises no save, since SQLite keeps
// such a connection read-only; a file made writable meanwhile changes nothing.
TEST_F(MainWindowTest, ADatabaseOpenedOnlyForReadingPromisesNoSave) {
  const std::string file = Folder.filePath(QStringLiteral("readonly.db")).toStdString();
  {
    TEchoplotDB setUp(file);
    TDBLock lock(setUp);
    for (int i = 0; i < 3; ++i) setUp.Exec("INSERT INTO HOST (ADDRESS) VALUES ('192.0.2.4" + std::to_string(i) + "')");
  }
  test::TUnwritableFile unwritable(file);
  if (!unwritable.Unavailable().empty()) GTEST_SKIP() << unwritable.Unavailable();
  for (int i = 0; i < 3; ++i) Net.SetReply("192.0.2.4" + std::to_string(i), true);
  Window.reset();
  Manager.reset();
  Db = std::make_unique<TEchoplotDB>(file);
  ASSERT_TRUE(Db->ReadOnly()) << unwritable.How();
  NewManager();
  Window = std::make_unique<TfmMain>(*Manager);
  Window->show();
  QTest::qWait(200);  // a few probes to write
  const QString cannotWrite =
      QString::fromStdString(TranslateFormat("The file %s cannot be written.", {Isolated(file)}));
  const QString restart = QStringLiteral(
      "Echoplot could open the database only for reading when it started. Nothing is saved until Echoplot is "
      "restarted.");

  for (const bool madeWritable : {false, true}) {
    SCOPED_TRACE(madeWritable ? "the file made writable meanwhile" : "the file as it was at the start");
    if (madeWritable) unwritable.Undo();
    Window->MaintenanceTimer();
    const auto boxes = WriteFailureBoxes(*Window);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text().toStdString(),
              (QStringLiteral("Saving to the database failed: ") + cannotWrite + QStringLiteral("\n\n") + restart)
                  .toStdString());
    boxes[0]->close();
    Window->ClearWriteFailure();  // the next write's failure brings a box of its own

    Window->TableTree()->SetSelected(Window->TableTree()->FirstNode(), true);
    QString commandText;
    {
      test::TModalHandler handler([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        commandText = box->text();
        box->accept();
      });
      Window->acHostPause->trigger();
      EXPECT_TRUE(handler.Handled());
    }
    EXPECT_EQ(commandText.toStdString(), (cannotWrite + QStringLiteral("\n\n") + restart).toStdString());
    EXPECT_EQ(HourlySamples(*Db), 0);
  }
}

TEST_F(MainWindowTest, AFailingLastWriteAtExitIsReported) {
  Window->show();
  AddHost("192.0.2.62", "Last", true);
  QTest::qWait(200);
  BreakWrites(*Db);
  QString seen;
  test::TModalHandler handler([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    seen = box->text();
    box->accept();
  });
  QSignalSpy terminated(Window.get(), &TfmMain::Terminated);
  Window->acExitExecute();
  EXPECT_TRUE(handler.Handled());
  EXPECT_TRUE(seen.startsWith(QStringLiteral("The hourly statistics could not be saved: "))) << seen.toStdString();
  EXPECT_TRUE(Window->FinalWriteError().contains(QStringLiteral("database or disk is full")));
  EXPECT_EQ(terminated.count(), 1) << "the program still ends";
}

TEST_F(MainWindowTest, StatusBarCountersStayWhileTheMouseIsOverAToolButtonOrAMenuItem) {
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  auto counters = [&] {
    for (int i = 0; i < 3; ++i)
      if (!Window->findChild<QLabel*>(QStringLiteral("sbPanel%1").arg(i))->isVisible()) return false;
    return true;
  };
  ASSERT_TRUE(counters());
  QToolButton* button = nullptr;
  for (QToolBar* bar : Window->findChildren<QToolBar*>())
    if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(Window->acAddHost))) button = b;
  ASSERT_NE(button, nullptr);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(button, &enter);
  EXPECT_TRUE(counters()) << "over a tool button";
  EXPECT_EQ(Window->statusBar()->currentMessage(), QString());

  QMenu* file = Window->findChild<QMenu*>(QStringLiteral("mmiFile"));
  ASSERT_NE(file, nullptr);
  file->popup(Window->mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
  file->setActiveAction(Window->acSettings);  // what hovering the item does
  EXPECT_TRUE(counters()) << "over a menu item";
  file->close();
  EXPECT_FALSE(Window->acAddHost->toolTip().isEmpty()) << "the hint stays the tool tip";
}

// A long translation or a count of thousands widens a counter's panel instead of cutting its text.
TEST_F(MainWindowTest, StatusBarCountersAreNeverCutShort) {
  Window->resize(900, 600);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  struct TEnglishAfter {
    ~TEnglishAfter() { Lang().SetLanguage("English"); }
  } english;
  for (const char* language : {"English", "French", "Finnish", "Greek"}) {
    Lang().SetLanguage(language);
    Window->UpdateStatusBar();
    Window->statusBar()->layout()->activate();
    for (int i = 0; i < 3; ++i) {
      auto* panel = Window->findChild<QLabel*>(QStringLiteral("sbPanel%1").arg(i));
      ASSERT_NE(panel, nullptr);
      EXPECT_GE(panel->contentsRect().width(), panel->fontMetrics().horizontalAdvance(panel->text()))
          << language << ": " << panel->text().toStdString();
      EXPECT_GE(panel->width(), i == 1 ? 120 : 100) << language;
    }
  }
}

// Names a host can carry: typed by the user, imported from a file or found in an old database.
struct THostileName {
  const char* Case;
  QString Name;
};
std::vector<THostileName> HostileNames() {
  return {{"bold markup", QStringLiteral("<b>Bold</b>")},
          {"local image", QStringLiteral("<img src=/usr/share/pixmaps/debian-logo.png>")},
          {"link", QStringLiteral("<a href=\"http://example.invalid/\">click</a>")},
          {"10,000 characters", QString(10000, QLatin1Char('W'))},
          {"newlines", QStringLiteral("first\nsecond\nthird")},
          {"control characters", QStringLiteral("bell\a tab\t escape\x1b end")}};
}

TEST_F(MainWindowTest, HostileNamesAreShownAsPlainTextAndLeaveTheWindowUsable) {
  Window->resize(900, 650);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  QApplication::setActiveWindow(Window.get());
  const QRect screen = Window->screen()->availableGeometry();
  const std::vector<THostileName> names = HostileNames();
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].Case);
    const std::string address = "127.0.5." + std::to_string(i + 1);
    AddHost(address, names[i].Name.toStdString(), true);
  }
  Ticks(1);
  TLumivexStringTree* tree = Window->TableTree();
  ASSERT_EQ(tree->RootNodeCount(), names.size());

  size_t row = 0;
  for (lumivex::PLumivexNode node = tree->FirstNode(); node != nullptr; node = tree->NextNodeInOrder(node), ++row) {
    const QString name = names[row].Name;
    SCOPED_TRACE(names[row].Case);
    // The detail panel's title: plain text on one line, within the panel.
    tree->ClearSelection();
    tree->SetSelected(node, true);
    Window->UpdateDetailPanel();
    auto* label = Window->pnDetail->findChild<QLabel*>(QStringLiteral("HostLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_FALSE(label->text().contains(QLatin1Char('\n')));
    EXPECT_LE(label->geometry().right(), Window->pnDetail->width());
    EXPECT_TRUE(Window->DetailPanel()->HostTitle().startsWith(name.left(20))) << "the name as it is";

    // The table's tool tip over the name, when the cell cannot show it whole.
    const QRect cell = tree->NodeDisplayRect(node, kColName, true, false);
    if (name.size() > 30) {
      const QPoint at = cell.center() - QPoint(0, tree->HeaderHeightShown());
      QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
      QApplication::sendEvent(tree->viewport(), &help);
      // The tree's own hint window paints the text as it stands, cut to the screen.
      lumivex::TLumivexTreeHintWindow* tip = tree->HintWindow();
      ASSERT_TRUE(tip->isVisible());
      EXPECT_TRUE(tip->HintText().startsWith(name.left(20).simplified().left(5)));
      EXPECT_LE(tip->width(), screen.width());
      EXPECT_LE(tip->height(), screen.height());
      tip->hide();
    }

    // The notification window: plain text, never taller than the screen.
    TfmNotification::ShowChanges({{name.toStdString(), sckOffline}});
    TfmNotification* shown = TfmNotification::CurrentNotification();
    ASSERT_NE(shown, nullptr);
    for (QLabel* part : shown->findChildren<QLabel*>()) EXPECT_EQ(part->textFormat(), Qt::PlainText);
    EXPECT_TRUE(shown->LinesText().contains(name.left(20)));
    EXPECT_LE(shown->height(), screen.height());
    shown->close();
  }
  // The window still answers: the next ticks run and the commands act on the selection.
  Ticks(2);
  Window->UpdateActions();
  EXPECT_TRUE(Window->acHostEdit->isEnabled());
  EXPECT_TRUE(Window->isVisible());
}

TEST_F(MainWindowTest, ARefusedPingThreadShowsItsHostAsNotMonitored) {
  // A host from an older database whose address reads as markup, and a system that refuses threads:
  // the window comes up without a box to answer, and says which host is not monitored, as plain text.
  Window.reset();
  Manager->AddHost("<b>gw</b>", "");
  THostManagerServices services;
  services.Clock = &Clock;
  services.MakeProvider = [this] { return Net.MakeProvider(); };
  services.Db = [this]() -> TSQLiteDBEx& { return *Db; };
  services.StartThread = [](THostPingThread&) { return false; };
  Manager = std::make_unique<THostManager>(std::move(services));
  Window = std::make_unique<TfmMain>(*Manager);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  Ticks(1);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  QLabel* panel = Window->NotMonitoredPanel();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->textFormat(), Qt::PlainText);
  EXPECT_TRUE(panel->text().contains(QStringLiteral("1 host(s) not monitored"))) << panel->text().toStdString();
  QStringList lines;
  CollectLines(Window->TableTree(), false, lines, -1);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("<b>gw</b>\t"))) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains(QStringLiteral("Not monitored"))) << lines[0].toStdString();
  EXPECT_FALSE(lines[0].contains(QLatin1Char('%'))) << "never measured, so no loss figure: " << lines[0].toStdString();

  // In German at the smallest window the text does not fit beside the counters: it is cut with "…",
  // stays inside the status bar, and the tool tip holds all of it.
  Lang().SetLanguage("German");
  struct TEnglishAgain {
    ~TEnglishAgain() { Lang().SetLanguage("English"); }
  } english;
  Window->resize(600, 400);
  Ticks(1);
  QCoreApplication::processEvents();
  const QString whole = QString::fromStdString(
      TranslateFormat("%d host(s) not monitored: the system allows no more threads", {1}));
  ASSERT_TRUE(whole.startsWith(QStringLiteral("1 Host(s) nicht"))) << whole.toStdString();
  EXPECT_EQ(panel->toolTip(), whole);
  const QString symbol = QStringLiteral("\u26A0\uFE0F ");
  const QString shown = panel->text();
  ASSERT_TRUE(shown.startsWith(symbol)) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(whole.startsWith(shown.mid(symbol.size()).chopped(1))) << shown.toStdString();
  EXPECT_LE(panel->geometry().right(), Window->statusBar()->contentsRect().right());
  EXPECT_LE(Window->width(), 600) << "the text does not widen the window";

  // The table's Latency column at its 70 px: the German text is cut with "…" too, and the cell's tool
  // tip holds all of it.
  TLumivexStringTree* tree = Window->TableTree();
  const lumivex::PLumivexNode node = tree->FirstNode();
  const QString notMonitored = QString::fromStdString(Lang().Translate("Not monitored"));
  ASSERT_EQ(tree->CellText(node, kColLatency), notMonitored);
  const QRect cell = tree->NodeDisplayRect(node, kColLatency, false, false);
  ASSERT_LT(cell.width(), tree->fontMetrics().horizontalAdvance(notMonitored)) << "the text does not fit";
  QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setFont(tree->font());
  const QString cut = tree->FireShortenString(&painter, node, kColLatency, notMonitored, cell.width() - 8, 0);
  EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
  EXPECT_TRUE(notMonitored.startsWith(cut.chopped(1))) << cut.toStdString();
  EXPECT_LE(painter.fontMetrics().horizontalAdvance(cut), cell.width() - 8);
  QApplication::setActiveWindow(Window.get());
  const QPoint at = cell.center() - QPoint(0, tree->HeaderHeightShown());
  QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
  QApplication::sendEvent(tree->viewport(), &help);
  lumivex::TLumivexTreeHintWindow* tip = tree->HintWindow();
  ASSERT_TRUE(tip->isVisible());
  EXPECT_EQ(tip->HintText(), notMonitored);
  tip->hide();

  // With room to spare the whole text is shown, not one cut a few letters short.
  Window->resize(1400, 400);
  Ticks(1);
  QCoreApplication::processEvents();
  EXPECT_GE(panel->width(), panel->sizeHint().width());
  EXPECT_LT(panel->geometry().right(), Window->statusBar()->contentsRect().right() - 100) << "room to spare";
  EXPECT_EQ(panel->text().toStdString(), (symbol + whole).toStdString());
  // And cut again when the window narrows.
  Window->resize(600, 400);
  Ticks(1);
  QCoreApplication::processEvents();
  EXPECT_TRUE(panel->text().endsWith(QChar(0x2026))) << panel->text().toStdString();
}

TEST_F(MainWindowTest, InvalidUtf8FromTheDatabaseIsShownReplaced) {
  const int32_t id = AddHost("127.0.5.20", "placeholder", true)->ID;
  {
    TDBLock lock(*Db);
    TStatementScope statement(*Db);
    // "Caf" + a lone 0xE9 (Latin-1 e acute) + "<b>x</b>": not UTF-8.
    Db->Prepare("UPDATE HOST SET DISPLAY_NAME = CAST(X'436166E93C623E783C2F623E' AS TEXT) WHERE ID = :ID");
    Db->BindInt("ID", id);
    Db->ExecutePrepared();
    Db->FinalizeStatement();
  }
  Manager->StopAll();
  Manager->LoadHosts();
  Manager->StartAll();
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  Ticks(1);
  QStringList lines;
  CollectLines(Window->TableTree(), false, lines, kColName);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines.front(), QString::fromUtf8("Caf\xEF\xBF\xBD<b>x</b>")) << "the bad byte replaced, the rest kept";
  Window->TableTree()->SetSelected(Window->TableTree()->FirstNode(), true);
  Window->UpdateDetailPanel();
  EXPECT_TRUE(Window->DetailPanel()->HostTitle().startsWith(QString::fromUtf8("Caf\xEF\xBF\xBD<b>x</b>")));
  Window->TilesView()->Board()->grab();  // paints without trouble
}

}  // namespace
}  // namespace echoplot
