// The quick filters of the table and tiles pages and the host commands, through the main window as a user
// works it: mouse clicks on rows and tiles, typing into the filter, the Delete key and the menu's commands.
// A host the filter hides must never be acted on: the commands, their question and the detail panel take
// the rows and tiles the user sees selected. Hosts sit behind a fake network (nothing is sent); refresh
// ticks are driven by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "Core/Core.HostManager.h"
#include "Core/Core.Storage.h"
#include "GUI/GUI.DetailPanel.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.TableView.h"
#include "GUI/GUI.TilesView.h"
#include "support/main_support.h"

// Qt's strings as text in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace echoplot {
namespace {

using namespace std::chrono_literals;
using lumivex::PLumivexNode;

// Six hosts: the first is the one the filter "server" hides.
constexpr const char* kHidden = "Gateway";
const std::vector<std::pair<std::string, std::string>> kHosts = {
    {"192.0.2.1", "Gateway"},    {"192.0.2.11", "Server 1"}, {"192.0.2.12", "Server 2"},
    {"192.0.2.13", "Server 3"}, {"192.0.2.14", "Server 4"}, {"192.0.2.15", "Server 5"}};

// A click on the row or tile of a host, with modifier keys.
struct TClick {
  const char* Host;
  Qt::KeyboardModifiers Modifiers = {};
};

// One case of the table below: the clicks before the filter "server" hides the Gateway, what then shows
// selected, the click after it and what shows selected then (in display order).
struct TFilterCase {
  const char* Name;
  int Page;
  std::vector<TClick> Before;
  QStringList SeenFiltered;
  TClick After;
  QStringList Seen;
};
void PrintTo(const TFilterCase& c, std::ostream* os) { *os << c.Name; }

class QuickFilterTest : public ::testing::TestWithParam<TFilterCase> {
 protected:
  static void SetUpTestSuite() { test::UseTemporaryDataFolder(); }

  void SetUp() override {
    ASSERT_TRUE(Folder.isValid());
    Db = std::make_unique<TEchoplotDB>(Folder.filePath(QStringLiteral("hosts.db")).toStdString());
    THostManagerServices services;
    services.Clock = &Clock;
    services.MakeProvider = [this] { return Net.MakeProvider(); };
    services.Db = [this]() -> TSQLiteDBEx& { return *Db; };
    Manager = std::make_unique<THostManager>(std::move(services));
    Window = std::make_unique<TfmMain>(*Manager);
    Window->tmRefresh->stop();  // the test decides when a tick comes
    for (const auto& [address, name] : kHosts) {
      Net.SetReply(address, true);
      Ids[name] = Manager->AddHost(address, name)->ID;
    }
    Window->RefreshViews();
    // Every host has results and hourly rows: a removal takes them with it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && !AllOnline()) QTest::qWait(20);
    ASSERT_TRUE(AllOnline());
    Window->tmRefreshTimer();
    Window->MaintenanceTimer();
    ASSERT_GT(HourlyRows(kHidden), 0);
    Window->resize(1000, 700);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    QApplication::setActiveWindow(Window.get());
  }

  void TearDown() override {
    Window.reset();
    Manager.reset();
    Db.reset();
  }

  bool AllOnline() {
    for (const THostSnapshot& host : Manager->GetSnapshot())
      if (host.Status != hsOnline) return false;
    return true;
  }
  bool Exists(const std::string& name) {
    THostManagerLock lock(*Manager);
    return Manager->FindHostByID(Ids[name]) != nullptr;
  }
  bool IsPaused(const std::string& name) {
    THostManagerLock lock(*Manager);
    const THost* host = Manager->FindHostByID(Ids[name]);
    return host != nullptr && host->Paused;
  }
  int HourlyRows(const std::string& name) {
    TDBLock lock(*Db);
    TStatementScope statement(*Db);
    Db->Prepare("SELECT ID FROM PING_STATS_HOURLY WHERE HOST_ID = :ID");
    Db->BindInt("ID", Ids[name]);
    int count = 0;
    while (Db->Step()) ++count;
    Db->FinalizeStatement();
    return count;
  }

  // ---- the page as the user sees it

  QLineEdit* Filter(int page) const {
    return page == TfmMain::kPageTable ? Window->TableFilter() : Window->TilesFilter();
  }
  QString RowName(PLumivexNode node) const {
    QString text;
    Window->TableTree()->RequestCellText(node, kColName, lumivex::ttNormal, text);
    return text;
  }
  // The names of the rows or the tile the user sees selected, in display order.
  QStringList SeenSelected(int page) const {
    QStringList names;
    if (page == TfmMain::kPageTiles) {
      TTilesViewHelper* tiles = Window->TilesView();
      if (tiles->SelectedIndex() >= 0)
        names << QString::fromStdString(tiles->GetSelectedHost()->GetDisplayName());
      return names;
    }
    TLumivexStringTree* tree = Window->TableTree();
    for (PLumivexNode node = tree->FirstNode(); node != nullptr; node = tree->NextNodeInOrder(node))
      if (tree->GetSelected(node) && tree->FullyVisible(node) && !tree->IsEffectivelyFiltered(node))
        names << RowName(node);
    return names;
  }
  // What shows selected once the filter is cleared: every selected row, those the filter hides included.
  QStringList SelectedOnceCleared(int page) const {
    if (page == TfmMain::kPageTiles) return SeenSelected(page);
    QStringList names;
    TLumivexStringTree* tree = Window->TableTree();
    for (PLumivexNode node = tree->FirstNode(); node != nullptr; node = tree->NextNodeInOrder(node))
      if (tree->GetSelected(node)) names << RowName(node);
    return names;
  }
  // Clicks the row or tile of the host with this name, which must be shown.
  void Click(int page, const QString& name, Qt::KeyboardModifiers modifiers = {}) {
    if (page == TfmMain::kPageTiles) {
      // The tiles stand in the hosts' order, those the filter hides left out.
      TTilesViewHelper* tiles = Window->TilesView();
      tiles->Board()->grab();  // lays out and paints the board
      const QString filter = Filter(page)->text().trimmed();
      int index = 0;
      for (const auto& [address, host] : kHosts) {
        const QString hostName = QString::fromStdString(host);
        if (!hostName.contains(filter, Qt::CaseInsensitive) &&
            !QString::fromStdString(address).contains(filter, Qt::CaseInsensitive))
          continue;
        if (hostName == name) {
          QTest::mouseClick(tiles->Board(), Qt::LeftButton, modifiers, tiles->TileRect(index).center());
          QCoreApplication::processEvents();
          return;
        }
        ++index;
      }
    } else {
      TLumivexStringTree* tree = Window->TableTree();
      for (PLumivexNode node = tree->FirstNode(); node != nullptr; node = tree->NextNodeInOrder(node))
        if (RowName(node) == name && !tree->IsEffectivelyFiltered(node)) {
          const QRect cell = tree->NodeDisplayRect(node, kColName, false, false, false)
                                 .translated(0, -tree->HeaderHeightShown());
          QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, cell.center());
          QCoreApplication::processEvents();
          return;
        }
    }
    ADD_FAILURE() << "no shown row or tile for " << name.toStdString();
  }
  void Type(int page, const QString& text) {
    QLineEdit* filter = Filter(page);
    filter->setFocus();
    filter->selectAll();
    if (text.isEmpty())
      QTest::keyClick(filter, Qt::Key_Backspace);
    else
      QTest::keyClicks(filter, text);
    QCoreApplication::processEvents();
  }
  // Presses Delete in the page's list and answers the question, when one comes, with `answer`. Returns
  // the question's text, empty when none was asked.
  QString PressDelete(int page, QMessageBox::StandardButton answer) {
    QWidget* list =
        page == TfmMain::kPageTable ? static_cast<QWidget*>(Window->TableTree()) : Window->TilesView()->Board();
    // A message box closed before leaves no window active, and shortcuts go to the active one.
    QApplication::setActiveWindow(Window.get());
    list->setFocus();
    QString question;
    test::TModalHandler box([&](QWidget* modal) {
      auto* message = qobject_cast<QMessageBox*>(modal);
      if (message == nullptr) return;
      question = message->text();
      message->button(answer)->click();
    });
    QTest::keyClick(Window->windowHandle(), Qt::Key_Delete);
    QCoreApplication::processEvents();
    return question;
  }

  // Ctrl+C in the table: the names of the copied rows, nothing when it copied nothing.
  QStringList CopiedNames() {
    QApplication::setActiveWindow(Window.get());
    Window->TableTree()->setFocus();
    QApplication::clipboard()->clear();
    QTest::keyClick(Window->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    QStringList names;
    for (const QString& line : QApplication::clipboard()->text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
      names << line.section(QLatin1Char('\t'), 0, 0);
    return names;
  }

  QTemporaryDir Folder;
  test::TFakeNetwork Net;
  test::TFastClock Clock;
  std::unique_ptr<TEchoplotDB> Db;
  std::unique_ptr<THostManager> Manager;
  std::unique_ptr<TfmMain> Window;
  std::map<std::string, int32_t> Ids;
};

// The question Delete asks for this many hosts.
QString Question(qsizetype count) {
  return count == 1 ? QStringLiteral("Remove the selected host?")
                     : QStringLiteral("Remove %1 selected hosts?").arg(count);
}

// Select the Gateway, type a filter that hides it, then Ctrl+click or Shift+click Server 3. What the user
// sees selected is all that the commands, the question and the detail panel take; clearing the filter
// brings back no selection the user could not see.
TEST_P(QuickFilterTest, AHostTheFilterHidesIsNeverActedOn) {
  const TFilterCase& c = GetParam();
  const auto title = [](const QStringList& seen) {
    if (seen.isEmpty()) return QStringLiteral("No host selected");
    for (const auto& [address, host] : kHosts)
      if (QString::fromStdString(host) == seen.front())
        return seen.front() + QStringLiteral(" (") + QString::fromStdString(address) + QLatin1Char(')');
    return QString();
  };
  // The hosts shown selected are the ones the panel, the commands and the question take.
  const auto expectActedOn = [&](const QStringList& seen) {
    EXPECT_EQ(SeenSelected(c.Page), seen);
    EXPECT_EQ(SelectedOnceCleared(c.Page), seen) << "a selection nobody sees";
    EXPECT_EQ(Window->DetailPanel()->HostTitle(), title(seen));
    EXPECT_EQ(Window->GetSelectedHostIds().size(), static_cast<size_t>(seen.size()));
    EXPECT_EQ(Window->acHostPause->isEnabled(), !seen.isEmpty());
    EXPECT_EQ(Window->acHostEdit->isEnabled(), seen.size() == 1);
    Window->acHostPause->trigger();
    for (const auto& [address, name] : kHosts)
      EXPECT_EQ(IsPaused(name), seen.contains(QString::fromStdString(name))) << "paused: " << name;
    Window->acHostResume->trigger();
    EXPECT_EQ(PressDelete(c.Page, QMessageBox::No), seen.isEmpty() ? QString() : Question(seen.size()));
    if (c.Page == TfmMain::kPageTable) EXPECT_EQ(CopiedNames(), seen);
  };
  Window->SwitchView(c.Page);
  for (const TClick& click : c.Before) Click(c.Page, QString::fromLatin1(click.Host), click.Modifiers);
  ASSERT_TRUE(SeenSelected(c.Page).contains(QString::fromLatin1(kHidden)));

  {
    SCOPED_TRACE("the filter hides the Gateway");
    Type(c.Page, QStringLiteral("server"));
    expectActedOn(c.SeenFiltered);
  }
  {
    SCOPED_TRACE("then a click on Server 3");
    Click(c.Page, QString::fromLatin1(c.After.Host), c.After.Modifiers);
    expectActedOn(c.Seen);
  }
  {
    SCOPED_TRACE("the filter cleared");
    Type(c.Page, QString());
    EXPECT_EQ(SeenSelected(c.Page), c.Seen);
    EXPECT_EQ(Window->DetailPanel()->HostTitle(), title(c.Seen));
    Window->tmRefreshTimer();
    EXPECT_EQ(SeenSelected(c.Page), c.Seen) << "after a tick";
    // Yes removes what the question counted; the Gateway keeps its row and its history.
    EXPECT_EQ(PressDelete(c.Page, QMessageBox::Yes), Question(c.Seen.size()));
    for (const auto& [address, name] : kHosts)
      EXPECT_EQ(Exists(name), !c.Seen.contains(QString::fromStdString(name))) << name;
    EXPECT_GT(HourlyRows(kHidden), 0);
  }
}

const QStringList kNone;

INSTANTIATE_TEST_SUITE_P(
    Pages, QuickFilterTest,
    ::testing::Values(
        TFilterCase{"TableCtrlClick", TfmMain::kPageTable, {{"Gateway"}}, kNone, {"Server 3", Qt::ControlModifier},
                    {"Server 3"}},
        // The filter let go of the only selected row: the click starts afresh.
        TFilterCase{"TableShiftClick", TfmMain::kPageTable, {{"Gateway"}}, kNone, {"Server 3", Qt::ShiftModifier},
                    {"Server 3"}},
        // The range's fixed end stays on the hidden row: the range takes the shown rows up to the click.
        TFilterCase{"TableShiftClickFromAHiddenAnchor",
                    TfmMain::kPageTable,
                    {{"Gateway"}, {"Server 2", Qt::ShiftModifier}},
                    {"Server 1", "Server 2"},
                    {"Server 3", Qt::ShiftModifier},
                    {"Server 1", "Server 2", "Server 3"}},
        TFilterCase{"TilesCtrlClick", TfmMain::kPageTiles, {{"Gateway"}}, kNone, {"Server 3", Qt::ControlModifier},
                    {"Server 3"}},
        TFilterCase{"TilesShiftClick", TfmMain::kPageTiles, {{"Gateway"}}, kNone, {"Server 3", Qt::ShiftModifier},
                    {"Server 3"}}),
    [](const ::testing::TestParamInfo<TFilterCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace echoplot
