// The main window's file, settings and help commands and its window translation, end to end: a
// temporary data folder, the host manager on a database of its own and a fake network behind the
// engine's probe classes, so no probe ever leaves the process (the sample hosts included). File
// dialogs and message boxes are answered by timers that wait for the next modal window.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "Common/Common.Errors.h"
#include "Common/Common.Lang.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "Core/Core.HostAddress.h"
#include "GUI/GUI.AboutForm.h"
#include "GUI/GUI.AddHost.h"
#include "GUI/GUI.CommonTree.h"
#include "GUI/GUI.ConfigImport.h"
#include "GUI/GUI.HostImport.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.Notification.h"
#include "GUI/GUI.PlainText.h"
#include "GUI/GUI.RouteView.h"
#include "GUI/GUI.Settings.h"
#include "GUI/GUI.TilesView.h"
#include "Lumivex/Lumivex.Header.h"
#include "shared/foreign_database.h"
#include "support/bidi.h"
#include "shared/no_locks_mount.h"
#include "shared/other_tools.h"
#include "support/main_support.h"
#include "support/web_launcher.h"

namespace echoplot {
namespace {

QString Tr(const char* text) { return QString::fromStdString(Lang().Translate(text)); }

// A UNIX socket bound at `path` for the life of the object: a file that cannot be opened at all.
class TBoundSocket {
 public:
  explicit TBoundSocket(const QString& path) : Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (Fd < 0 || static_cast<size_t>(name.size()) >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    Ok = ::bind(Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~TBoundSocket() {
    if (Fd >= 0) ::close(Fd);
  }
  TBoundSocket(const TBoundSocket&) = delete;
  TBoundSocket& operator=(const TBoundSocket&) = delete;
  bool Bound() const { return Ok; }

 private:
  int Fd;
  bool Ok = false;
};

// What a message box showed.
struct TBoxSeen {
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
};

// Answers the modal windows that `command` opens, one step per window in order; every step must run.
// A window counts as new when it is not the one handled last while that one still exists (two message
// boxes of one command may well share an address, one after the other).
// `passProgress`: an import's progress dialog, which shows once the import has run for half a second (as a
// loaded machine may make any import do), is no step: it is left to close by itself. Only the tests that
// handle that dialog as a step of their own turn this off.
void RunWithModals(const std::function<void()>& command, std::vector<std::function<void(QWidget*)>> steps,
                   bool passProgress = true) {
  size_t next = 0;
  QPointer<QWidget> last;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (next >= steps.size() || modal == nullptr || (last != nullptr && modal == last.data())) return;
    if (passProgress && modal->objectName() == QStringLiteral("fmImportProgress")) return;
    last = modal;
    steps[next++](modal);
  });
  timer.start(10);
  command();
  timer.stop();
  EXPECT_EQ(next, steps.size()) << "fewer modal windows opened than expected";
}

std::function<void(QWidget*)> ChooseFile(const QString& path, QString* title = nullptr,
                                         QStringList* filters = nullptr) {
  return [path, title, filters](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "expected a file dialog";
    if (title != nullptr) *title = dialog->windowTitle();
    if (filters != nullptr) *filters = dialog->nameFilters();
    // The name is typed, and the dialog closed with done() rather than accept(): selectFile and accept()
    // go through the file-system model, which loads in the background.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(path);
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
  };
}

std::function<void(QWidget*)> AnswerBox(QMessageBox::StandardButton button, TBoxSeen* seen = nullptr) {
  return [button, seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "expected a message box";
    if (seen != nullptr) *seen = {box->windowTitle(), box->text(), box->icon()};
    ASSERT_NE(box->button(button), nullptr);
    box->button(button)->click();
  };
}

class CommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::UseTemporaryDataFolder(); }

  void SetUp() override {
    ASSERT_TRUE(Folder.isValid());
    Lang().SetLanguage("English");
    Open(Folder.filePath(QStringLiteral("hosts.db")).toStdString());
  }

  // A window on the database in `file`, with a host manager of its own.
  void Open(const std::string& file) {
    Window.reset();
    Manager.reset();
    Db.reset();
    Db = std::make_unique<TEchoplotDB>(file);
    THostManagerServices services;
    services.Clock = &Clock;
    services.MakeProvider = [this] { return Net.MakeProvider(); };
    services.Db = [this]() -> TSQLiteDBEx& { return *Db; };
    services.HostCeiling = [this] {
      return Ceiling.load() - (CallerTakesRoom && std::this_thread::get_id() != WindowThread ? 1 : 0);
    };
    // A system that refuses threads for the hosts of one network (as a pids limit would).
    services.StartThread = [this](THostPingThread& thread) {
      if (!RefusedPrefix.empty() && thread.Address().rfind(RefusedPrefix, 0) == 0) return false;
      return thread.Start();
    };
    Manager = std::make_unique<THostManager>(std::move(services));
    Window = std::make_unique<TfmMain>(*Manager);
    Window->RestartApplication = [this] { ++Restarts; };
  }

  void TearDown() override {
    Window.reset();
    Manager.reset();
    Db.reset();
    if (TfmNotification* shown = TfmNotification::CurrentNotification()) shown->close();
    Lang().SetLanguage("English");
  }

  std::vector<std::pair<std::string, std::string>> Hosts() {
    std::vector<std::pair<std::string, std::string>> result;
    for (const THostSnapshot& snapshot : Manager->GetSnapshot())
      result.emplace_back(snapshot.Address, snapshot.DisplayName);
    return result;
  }
  std::vector<std::string> DbAddresses() {
    std::vector<std::string> result;
    TDBLock lock(*Db);
    TStatementScope scope(*Db);
    Db->Prepare("SELECT ADDRESS FROM HOST ORDER BY ID");
    while (Db->Step()) result.push_back(Db->GetText("ADDRESS"));
    Db->FinalizeStatement();
    return result;
  }
  // The body of the two tests of a database copied in during an import (defined beside them).
  void ExpectADatabaseCopiedInDuringAnImportNeverWritten(bool spill);
  // The texts of column R of a query, row by row.
  std::vector<std::string> DbRows(const std::string& sql) {
    std::vector<std::string> result;
    TDBLock lock(*Db);
    TStatementScope scope(*Db);
    Db->Prepare(sql);
    while (Db->Step()) result.push_back(Db->GetText("R"));
    Db->FinalizeStatement();
    return result;
  }
  QString WriteFile(const QString& name, const QByteArray& content) {
    const QString path = Folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
  }
  void RemoveAllHosts() {
    for (const THostSnapshot& snapshot : Manager->GetSnapshot()) Manager->RemoveHost(snapshot.HostID);
  }
  // Types `entry` into the Add Host dialog and presses OK; a refusal keeps the dialog open with its
  // message box, which is answered and the dialog cancelled. Returns what that box showed (nothing
  // when the entry was taken).
  TBoxSeen EnterInHostDialog(const char* entry) {
    bool filled = false;
    TBoxSeen seen;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen = {box->windowTitle(), box->text(), box->icon()};
        box->button(QMessageBox::Ok)->click();
      } else if (auto* dialog = qobject_cast<TfmAddHost*>(modal)) {
        if (!filled) {
          filled = true;
          dialog->leAddress->setText(QString::fromUtf8(entry));
          // Clicked from the event loop: a refusal opens its box inside the click.
          QTimer::singleShot(0, dialog->btOK, &QPushButton::click);
        } else if (!seen.Title.isEmpty()) {
          dialog->reject();  // still open after the refusal
        }
      }
    });
    answer.start(10);
    Window->acAddHost->trigger();
    answer.stop();
    return seen;
  }

  QTemporaryDir Folder;
  test::TFakeNetwork Net;
  test::TFastClock Clock;
  std::unique_ptr<TEchoplotDB> Db;
  std::unique_ptr<THostManager> Manager;
  std::unique_ptr<TfmMain> Window;
  int Restarts = 0;
  std::atomic<int32_t> Ceiling{1 << 20};  // hosts the "machine" can carry
  // While set, a thread other than the window's that asks for the ceiling takes a place of it itself,
  // as the kernel's figures count every thread that runs (a job's thread that checks the ceiling).
  std::atomic<bool> CallerTakesRoom{false};
  const std::thread::id WindowThread = std::this_thread::get_id();
  std::string RefusedPrefix;              // set before threads start; empty: every thread starts
};

// ---- host import file ---------------------------------------------------------------------------

TEST(HostImportLine, ParsesTheLineForms) {
  struct TCase {
    const char* Line;
    const char* Address;
    const char* Name;
  };
  const TCase cases[] = {
      {"", "", ""},
      {"   \t ", "", ""},
      {"; a comment", "", ""},
      {"   # a comment, with a comma", "", ""},
      {"example.org", "example.org", ""},
      {"  example.org  ", "example.org", ""},
      {"example.org, Example", "example.org", "Example"},
      {"\"example.org\" , \"Example, quoted\"", "example.org", "Example, quoted"},
      {"example.org\tExample Tab", "example.org", "Example Tab"},
      {"\"example.org\"\t\"Tabbed\"", "example.org", "Tabbed"},
      {"example.org # Example", "example.org", "Example"},
      {"example.org;Semicolon", "example.org", "Semicolon"},
      {"example.org, Label # not a comment", "example.org", "Label # not a comment"},
      {"example.org # \"kept\"", "example.org", "\"kept\""},  // quotes go only in the comma and tab forms
      {"\"", "\"", ""},                                       // one quote is no quoted part
      {"ping example.org", "example.org", ""},
      {"PING example.org", "example.org", ""},
      {"Tracert example.org", "example.org", ""},
      {"TraceRoute example.org, Route", "example.org", "Route"},
      {"HTTPS://example.org/path/page.html", "example.org", ""},
      {"http://example.org:8080/index", "example.org", ""},
      {"example.org:8080", "example.org", ""},
      {"example.org:http", "example.org:http", ""},
      {"example.org:-1", "example.org:-1", ""},
      {"example.org:", "example.org:", ""},
      {"192.0.2.1:53", "192.0.2.1", ""},
      {"https://", "", ""},
      // IPv6 literals keep every group, also a decimal last one; brackets carry a port.
      {"2001:db8::53", "2001:db8::53", ""},
      {"::1, Loopback", "::1", "Loopback"},
      {"fe80::1:8080", "fe80::1:8080", ""},
      {"[2001:db8::1]:8080", "2001:db8::1", ""},
      {"http://[::1]:80/status", "::1", ""},
      {"[::1]", "::1", ""},
      {"2001:db8::/32", "2001:db8::", ""},
  };
  for (const TCase& c : cases) {
    const THostImportEntry entry = ParseHostImportLine(c.Line);
    EXPECT_EQ(entry.Address, c.Address) << "line: " << c.Line;
    EXPECT_EQ(entry.DisplayName, entry.Address.empty() ? std::string() : std::string(c.Name)) << "line: " << c.Line;
  }
}

TEST(HostImportLine, SplitsLinesAtEveryKindOfBreak) {
  EXPECT_EQ(SplitTextLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitTextLines("a\r\n\r\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitTextLines("").empty());
}

TEST_F(CommandsTest, ImportHostsAddsNewAddressesOnceAndReports) {
  Manager->AddHost("192.0.2.1", "Existing");
  const QString path = WriteFile(QStringLiteral("hosts.txt"),
                                 "\xEF\xBB\xBF# office\r\n"
                                 "192.0.2.1, Again\r\n"
                                 "ping 192.0.2.2, Printer\r"
                                 "\r"
                                 "https://Example.ORG/x\n"
                                 "example.org # twice in another letter case\n"
                                 "192.0.2.2\n"
                                 "[2001:db8::53]:80, Six\n");
  QString title;
  QStringList filters;
  TBoxSeen seen;
  RunWithModals([&] { Window->acImportHosts->trigger(); },
                {ChooseFile(path, &title, &filters), AnswerBox(QMessageBox::Ok, &seen)});
  EXPECT_EQ(title, QStringLiteral("Import Hosts"));
  EXPECT_EQ(filters, (QStringList{QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")}));
  EXPECT_EQ(seen.Title, QStringLiteral("Import Hosts"));
  EXPECT_EQ(seen.Text, QStringLiteral("Imported 3 host(s).\nSkipped as duplicates: 3. Refused as invalid: 0."));
  EXPECT_EQ(seen.Icon, QMessageBox::Information);
  using TPair = std::pair<std::string, std::string>;
  EXPECT_EQ(Hosts(), (std::vector<TPair>{{"192.0.2.1", "Existing"},
                                         {"192.0.2.2", "Printer"},
                                         {"Example.ORG", ""},
                                         {"2001:db8::53", "Six"}}));
  EXPECT_EQ(Window->TilesView()->TileCount(), 4) << "the views show the new hosts at once";

  // The same file again adds nothing.
  RunWithModals([&] { Window->acImportHosts->trigger(); }, {ChooseFile(path), AnswerBox(QMessageBox::Ok, &seen)});
  EXPECT_EQ(seen.Text,
            QStringLiteral("No new hosts were found in the file.\nSkipped as duplicates: 6. Refused as invalid: 0."));
  EXPECT_EQ(seen.Icon, QMessageBox::Information);
  EXPECT_EQ(Hosts().size(), 4u);
}

TEST(HostImportLine, ChecksEveryLine) {
  using K = THostImportLine;
  struct TCase {
    std::string Line;
    K::TKind Kind;
    const char* Address;  // stored form
    const char* Why;
  };
  const std::string label64(64, 'a');
  const std::string name254 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                              std::string(62, 'd');
  const TCase cases[] = {
      {"", K::ilSkipped, "", "empty"},
      {"# caf\xE9 in Latin-1", K::ilSkipped, "", "a comment is skipped whatever its bytes"},
      {"https://", K::ilSkipped, "", "nothing left of the address"},
      {std::string("\0\0\0", 3), K::ilSkipped, "", "only NULs: blank"},
      {"192.0.2.1", K::ilValid, "192.0.2.1", "IPv4"},
      {"2001:db8::1, Six", K::ilValid, "2001:db8::1", "IPv6"},
      {"[2001:db8::2]:8080", K::ilValid, "2001:db8::2", "IPv6 in brackets with a port"},
      {"::ffff:192.0.2.3", K::ilValid, "::ffff:192.0.2.3", "IPv6 with an IPv4 part"},
      {"fe80::1%eth0", K::ilValid, "fe80::1%eth0", "IPv6 with a zone"},
      {"2001:db8:::1", K::ilInvalid, "", "broken IPv6"},
      {"b\xC3\xBC" "cher.example, B\xC3\xBC" "cher", K::ilValid, "b\xC3\xBC" "cher.example",
       "internationalised name, kept in Unicode"},
      {"xn--bcher-kva.example", K::ilValid, "b\xC3\xBC" "cher.example", "its ASCII form, shown in Unicode"},
      {"192.0.2.6, \xE2\x80\xAE" "evil", K::ilInvalid, "", "right-to-left override in the display name"},
      {std::string("127.0.0.1\0evil", 14), K::ilInvalid, "", "NUL and text after an address"},
      {"127.0.0.1, Na\x01me", K::ilInvalid, "", "control character inside the display name"},
      {"host\x7F.example", K::ilInvalid, "", "DEL"},
      {"\xFF\xFE" "192.0.2.4", K::ilInvalid, "", "invalid UTF-8"},
      {"192.0.2.5, \xC3(", K::ilInvalid, "", "invalid UTF-8 in the display name"},
      {"under_score.example", K::ilValid, "under_score.example", "underscore"},
      {"_gateway", K::ilValid, "_gateway", "systemd's name of the default router"},
      {"-lead.example", K::ilValid, "-lead.example", "leading hyphen, as a name service may know it"},
      {"127.1", K::ilValid, "127.1", "a short IPv4 form"},
      {"a..b.example", K::ilInvalid, "", "an empty label"},
      {label64 + ".example", K::ilInvalid, "", "64-character label"},
      {name254, K::ilInvalid, "", "254 characters"},
      {std::string(1 << 20, 'a'), K::ilInvalid, "", "1 MiB"},
      {"192.0.2.256", K::ilInvalid, "", "octet out of range"},
  };
  for (const TCase& c : cases) {
    const THostImportLine checked = CheckHostImportLine(c.Line);
    EXPECT_EQ(checked.Kind, c.Kind) << c.Why;
    EXPECT_EQ(checked.Address, c.Address) << c.Why;
  }
}

TEST_F(CommandsTest, ImportHostsRefusesJunkAndCountsEveryLine) {
  Manager->AddHost("192.0.2.1", "Existing");
  // 64 KiB of random bytes, then lines of every kind.
  std::mt19937 random(12);
  QByteArray junk(64 * 1024, Qt::Uninitialized);
  for (char& c : junk) c = static_cast<char>(random());
  QByteArray file = junk;
  file += "\n192.0.2.1\n"                 // monitored already
          "192.0.2.2, Two\n"
          "192.0.2.2\n"                    // earlier in the file
          "b\xC3\xBC" "cher.example\n"
          "127.0.0.1";
  file += QByteArray("\0evil\n", 6);      // NUL
  file += "\xC3\x28\n"                    // invalid UTF-8
          "bad..label.example\n"
          "[2001:db8::9]:443\n";
  file += QByteArray(300, 'x') + "\n";     // over-long name
  const QString path = WriteFile(QStringLiteral("junk.txt"), file);
  TBoxSeen seen;
  RunWithModals([&] { Window->acImportHosts->trigger(); }, {ChooseFile(path), AnswerBox(QMessageBox::Ok, &seen)});

  // Whatever the junk held, nothing stored breaks the address rules.
  int64_t fromJunk = 0;
  for (const auto& [address, name] : Hosts()) {
    EXPECT_TRUE(CheckHostEntry(address, name).Valid()) << address;
    if (address != "192.0.2.1" && address != "192.0.2.2" && address != "b\xC3\xBC" "cher.example" &&
        address != "2001:db8::9")
      ++fromJunk;
  }
  EXPECT_LE(fromJunk, 5) << "random bytes rarely form a name";
  EXPECT_EQ(DbAddresses().size(), Hosts().size()) << "memory and table agree";
  const QStringList lines = seen.Text.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], QStringLiteral("Imported %1 host(s).").arg(3 + fromJunk));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Skipped as duplicates: ")));
  const int invalid = lines[1].section(QStringLiteral("Refused as invalid: "), 1).chopped(1).toInt();
  EXPECT_GT(invalid, 200) << "the junk lines and the five bad ones";
}


TEST_F(CommandsTest, ImportHostsMessageIsTranslated) {
  Lang().SetLanguage("German");
  const QString path = WriteFile(QStringLiteral("one.txt"), "192.0.2.9\n");
  TBoxSeen seen;
  int boxWidth = 0;
  RunWithModals([&] { Window->acImportHosts->trigger(); }, {ChooseFile(path), [&](QWidget* modal) {
                  boxWidth = modal->width();
                  AnswerBox(QMessageBox::Ok, &seen)(modal);
                }});
  EXPECT_EQ(seen.Title, Tr("Import Hosts"));
  // Wide enough for its caption in a window manager's title bar, in a bold font beside the window
  // menu and three buttons, though its text is short.
  QFont bold = Window->font();
  bold.setBold(true);
  EXPECT_GE(boxWidth, QFontMetrics(bold).horizontalAdvance(seen.Title) + 120) << seen.Title.toStdString();
  EXPECT_EQ(seen.Text, QString::fromStdString(TranslateFormat("Imported %d host(s).", {1})));
  EXPECT_NE(seen.Text, QStringLiteral("Imported 1 host(s)."));
  EXPECT_TRUE(seen.Text.contains(QLatin1Char('1')));
}

TEST_F(CommandsTest, ImportHostsAddsAllOrNothing) {
  Manager->AddHost("192.0.2.1", "Existing");
  {
    TDBLock lock(*Db);
    Db->Exec(
        "CREATE TRIGGER FAIL_ONE BEFORE INSERT ON HOST WHEN NEW.ADDRESS = '198.51.100.3' "
        "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
  }
  const QString path = WriteFile(QStringLiteral("five.txt"), "198.51.100.1\n198.51.100.2\n198.51.100.3\n198.51.100.4\n");
  TBoxSeen seen;
  RunWithModals([&] { Window->acImportHosts->trigger(); }, {ChooseFile(path), AnswerBox(QMessageBox::Ok, &seen)});
  EXPECT_EQ(seen.Icon, QMessageBox::Critical);
  EXPECT_TRUE(seen.Text.contains(QStringLiteral("disk trouble"))) << seen.Text.toStdString();
  EXPECT_TRUE(seen.Text.endsWith(QStringLiteral("\nNo host was added."))) << seen.Text.toStdString();
  EXPECT_EQ(Hosts().size(), 1u);
  EXPECT_EQ(DbAddresses(), std::vector<std::string>{"192.0.2.1"});
}

TEST_F(CommandsTest, TheHostCeilingRefusesOneMoreHost) {
  Ceiling = 2;
  Manager->AddHost("192.0.2.1", "");
  Manager->AddHost("192.0.2.2", "");
  const QString limitText =
      QStringLiteral("Cannot add 1 host(s): this computer can monitor at most 2 hosts, and 2 are monitored now.");

  // The host dialog does not even open.
  TBoxSeen seen;
  RunWithModals([&] { Window->acAddHost->trigger(); }, {AnswerBox(QMessageBox::Ok, &seen)});
  EXPECT_EQ(seen.Title, QStringLiteral("Add Host"));
  EXPECT_EQ(seen.Text, limitText);
  EXPECT_EQ(seen.Icon, QMessageBox::Critical);

  // An import of one new and one known address: refused whole, with the number.
  const QString path = WriteFile(QStringLiteral("two.txt"), "192.0.2.1\n192.0.2.3\n");
  RunWithModals([&] { Window->acImportHosts->trigger(); }, {ChooseFile(path), AnswerBox(QMessageBox::Ok, &seen)});
  EXPECT_EQ(seen.Text, limitText + QStringLiteral("\nNo host was added."));
  EXPECT_EQ(Hosts().size(), 2u);

  // The sample hosts too, in the user's language.
  Lang().SetLanguage("German");
  RunWithModals([&] { Window->acAddSampleHosts->trigger(); },
                {AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &seen)});
  EXPECT_EQ(seen.Text, QString::fromStdString(TranslateFormat(
                           "Cannot add %d host(s): this computer can monitor at most %d hosts, and %d are monitored now.",
                           {10, 2, 2})));
  EXPECT_TRUE(seen.Text.startsWith(QStringLiteral("10 Host(s)"))) << seen.Text.toStdString();
  EXPECT_EQ(DbAddresses().size(), 2u);

  // One place more: the dialog adds the host.
  Lang().SetLanguage("English");
  Ceiling = 3;
  RunWithModals([&] { Window->acAddHost->trigger(); }, {[](QWidget* modal) {
                  auto* dialog = qobject_cast<TfmAddHost*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  dialog->leAddress->setText(QStringLiteral("192.0.2.3"));
                  dialog->btOK->click();
                }});
  EXPECT_EQ(Hosts().size(), 3u);
}

TEST_F(CommandsTest, TheImportResultShowsTheFileNameAsPlainText) {
  // A folder by a name that reads as markup: it cannot be read, and the box quotes its name.
  const QString name = QStringLiteral("<h1>big<b>\u202Eevil.txt");
  ASSERT_TRUE(QDir(Folder.path()).mkdir(name));
  QString text;
  Qt::TextFormat format = Qt::AutoText;
  RunWithModals([&] { Window->acImportHosts->trigger(); }, {ChooseFile(Folder.filePath(name)), [&](QWidget* modal) {
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  ASSERT_NE(box, nullptr);
                  text = box->text();
                  format = box->textFormat();
                  box->button(QMessageBox::Ok)->click();
                }});
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_TRUE(text.contains(QStringLiteral("<h1>big<b>"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\u2068") + Folder.filePath(name) + QStringLiteral("\u2069")))
      << "the name isolated, so that its override ends with it";
  EXPECT_TRUE(test::ReadsLeftToRight(text.split(QLatin1Char('\n')).front(), QStringLiteral("not a regular file")));
}

// A host file that cannot be read says why in the program's language, the system's reason included, which
// the C library here gives in English whatever the program's language.
TEST_F(CommandsTest, AHostFileThatCannotBeReadSaysWhyInTheProgramsLanguage) {
  const QString loop = Folder.filePath(QStringLiteral("loop.txt"));
  ASSERT_TRUE(QFile::link(loop, loop));
  const QString folder = Folder.filePath(QStringLiteral("hosts.txt"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // A UNIX socket cannot be opened as a file at all: the system's reason is the only word of why.
  const QString socketPath = Folder.filePath(QStringLiteral("socket.txt"));
  const TBoundSocket listener(socketPath);
  ASSERT_TRUE(listener.Bound()) << socketPath.toStdString();
  const auto shown = [](const QString& path) { return QString::fromStdString(Isolated(path.toStdString())); };
  const struct {
    const char* Why;
    QString Path;
    QString English;
    QString German;
  } cases[] = {
      {"a loop of symbolic links", loop,
       QStringLiteral("Cannot read the file ") + shown(loop) + QStringLiteral(": Too many levels of symbolic links"),
       QStringLiteral("Die Datei ") + shown(loop) +
           QStringLiteral(" kann nicht gelesen werden: Zu viele Ebenen symbolischer Verknüpfungen")},
      {"a folder", folder, QStringLiteral("Cannot read the file ") + shown(folder) + QStringLiteral(": not a regular file"),
       QStringLiteral("Die Datei ") + shown(folder) + QStringLiteral(" kann nicht gelesen werden: keine reguläre Datei")},
      {"a UNIX socket", socketPath,
       QStringLiteral("Cannot read the file ") + shown(socketPath) + QStringLiteral(": No such device or address"),
       QStringLiteral("Die Datei ") + shown(socketPath) +
           QStringLiteral(" kann nicht gelesen werden: Gerät oder Adresse nicht gefunden")},
  };
  for (const auto& c : cases)
    for (const bool german : {false, true}) {
      SCOPED_TRACE(std::string(c.Why) + (german ? ", German" : ", English"));
      Lang().SetLanguage(german ? "German" : "English");
      TBoxSeen seen;
      RunWithModals([&] { Window->acImportHosts->trigger(); },
                    {ChooseFile(c.Path), AnswerBox(QMessageBox::Ok, &seen)});
      EXPECT_EQ(seen.Icon, QMessageBox::Critical);
      EXPECT_EQ(seen.Text.toStdString(),
                ((german ? c.German : c.English) + QLatin1Char('\n') +
                 (german ? QStringLiteral("Es wurde kein Host hinzugefügt.") : QStringLiteral("No host was added.")))
                    .toStdString());
    }
  Lang().SetLanguage("English");
  EXPECT_TRUE(Hosts().empty());
}

// The database cannot grow (a full disk; here SQLite's own page limit, which fails the same way): a
// host added in the dialog and a host import tell it in the same sentence of the program's language,
// naming the database file, not in SQLite's English words.
TEST_F(CommandsTest, AFullDiskIsToldInTheProgramsLanguageByTheDialogAndTheImportAlike) {
  {
    TDBLock lock(*Db);
    // Every new host needs pages that the database may not have.
    Db->Exec("CREATE TABLE FILLER (DATA BLOB)");
    Db->Exec("CREATE TRIGGER GROW BEFORE INSERT ON HOST BEGIN INSERT INTO FILLER VALUES (zeroblob(200000)); END");
    Db->Exec("PRAGMA max_page_count = 1");  // kept at the pages the file has now
  }
  const QString hostFile = WriteFile(QStringLiteral("full.txt"), "198.51.100.1\n198.51.100.2\n");
  const struct {
    const char* Why;
    std::function<TBoxSeen()> Run;
    const char* Then;  // what follows the sentence, English
  } cases[] = {
      {"Add Host", [this] { return EnterInHostDialog("198.51.100.9"); }, nullptr},
      {"Import Hosts",
       [&] {
         TBoxSeen seen;
         RunWithModals([&] { Window->acImportHosts->trigger(); },
                       {ChooseFile(hostFile), AnswerBox(QMessageBox::Ok, &seen)});
         return seen;
       },
       "No host was added."},
  };
  for (const auto& c : cases)
    for (const char* language : {"German", "English"}) {
      SCOPED_TRACE(std::string(c.Why) + ", " + language);
      Lang().SetLanguage(language);
      const TBoxSeen seen = c.Run();
      std::string expected = TranslateFormat("The disk is full: %s cannot be written.", {Isolated(Db->GetFileName())});
      if (c.Then != nullptr) expected += "\n" + Lang().Translate(c.Then);
      EXPECT_EQ(seen.Text.toStdString(), expected);
      EXPECT_FALSE(seen.Text.contains(QStringLiteral("database or disk is full"))) << "SQLite's own words";
    }
  Lang().SetLanguage("English");
  EXPECT_TRUE(Hosts().empty());
  EXPECT_TRUE(DbAddresses().empty());
}

TEST_F(CommandsTest, AHostTheDatabaseRefusesIsNeitherShownNorKept) {
  Manager->AddHost("192.0.2.1", "Existing");
  Window->RefreshViews();
  {
    TDBLock lock(*Db);
    Db->Exec("CREATE TRIGGER FAIL_ADD BEFORE INSERT ON HOST BEGIN SELECT RAISE(ABORT, 'disk <b>trouble</b>'); END");
  }
  const auto fill = [](const char* address) {
    return [address](QWidget* modal) {
      auto* dialog = qobject_cast<TfmAddHost*>(modal);
      ASSERT_NE(dialog, nullptr);
      dialog->leAddress->setText(QString::fromUtf8(address));
      dialog->cbUseCustomSettings->setChecked(true);
      dialog->btOK->click();
    };
  };
  Qt::TextFormat format = Qt::AutoText;
  const auto failure = [&format](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "the failure is reported";
    EXPECT_TRUE(box->text().contains(QStringLiteral("disk <b>trouble</b>"))) << box->text().toStdString();
    format = box->textFormat();
    box->button(QMessageBox::Ok)->click();
  };
  using TPair = std::pair<std::string, std::string>;
  const std::vector<TPair> before{{"192.0.2.1", "Existing"}};

  RunWithModals([&] { Window->acAddHost->trigger(); }, {fill("192.0.2.2"), failure});
  EXPECT_EQ(format, Qt::PlainText);
  Window->RefreshViews();
  EXPECT_EQ(Hosts(), before);
  EXPECT_EQ(Window->TilesView()->TileCount(), 1) << "the window shows no host that was not saved";
  EXPECT_EQ(DbAddresses(), std::vector<std::string>{"192.0.2.1"});

  Window->TableTree()->SetSelected(Window->TableTree()->FirstNode(), true);
  RunWithModals([&] { Window->acHostDuplicate->trigger(); }, {fill("192.0.2.1"), failure});
  Window->RefreshViews();
  EXPECT_EQ(Hosts(), before);
  EXPECT_EQ(Window->TilesView()->TileCount(), 1);

  // Writable again: the dialog's host is added whole, thresholds included, in one row.
  {
    TDBLock lock(*Db);
    Db->Exec("DROP TRIGGER FAIL_ADD");
  }
  RunWithModals([&] { Window->acAddHost->trigger(); }, {fill("192.0.2.3")});
  EXPECT_EQ(Window->TilesView()->TileCount(), 2);
  EXPECT_EQ(DbAddresses(), (std::vector<std::string>{"192.0.2.1", "192.0.2.3"}));
  TDBLock lock(*Db);
  TStatementScope scope(*Db);
  Db->Prepare("SELECT USE_CUSTOM_SETTINGS FROM HOST WHERE ADDRESS = '192.0.2.3'");
  ASSERT_TRUE(Db->Step());
  EXPECT_EQ(Db->GetInt("USE_CUSTOM_SETTINGS"), 1);
  Db->FinalizeStatement();
}

TEST_F(CommandsTest, AnEditOrAPauseTheDatabaseRefusesLeavesTheStoredValuesInTheWindow) {
  Manager->AddHost("192.0.2.1", "Existing");
  Window->RefreshViews();
  {
    TDBLock lock(*Db);
    Db->Exec("CREATE TRIGGER FAIL_UPDATE BEFORE UPDATE ON HOST BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
  }
  int failures = 0;
  const auto failure = [&failures](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "the failure is reported";
    EXPECT_TRUE(box->text().contains(QStringLiteral("disk trouble"))) << box->text().toStdString();
    ++failures;
    box->button(QMessageBox::Ok)->click();
  };
  const auto stored = [&] {
    THostManagerLock lock(*Manager);
    const THost* host = Manager->GetHost(0);
    return std::make_tuple(host->Address, host->DisplayName, host->UseCustomSettings, host->ThresholdGood,
                           host->Paused);
  };
  const auto before = std::make_tuple(std::string("192.0.2.1"), std::string("Existing"), false, 0, false);

  Window->TableTree()->SetSelected(Window->TableTree()->FirstNode(), true);
  RunWithModals([&] { Window->acHostEdit->trigger(); }, {[](QWidget* modal) {
                                                           auto* dialog = qobject_cast<TfmAddHost*>(modal);
                                                           ASSERT_NE(dialog, nullptr);
                                                           dialog->leAddress->setText(QStringLiteral("192.0.2.9"));
                                                           dialog->leDisplayName->setText(QStringLiteral("Edited"));
                                                           dialog->cbUseCustomSettings->setChecked(true);
                                                           dialog->btOK->click();
                                                         },
                                                         failure});
  EXPECT_EQ(stored(), before) << "an edit that was not saved";
  Window->RefreshViews();
  EXPECT_EQ(Hosts(), (std::vector<std::pair<std::string, std::string>>{{"192.0.2.1", "Existing"}}));

  Window->TableTree()->SetSelected(Window->TableTree()->FirstNode(), true);
  RunWithModals([&] { Window->acHostPause->trigger(); }, {failure});
  EXPECT_EQ(stored(), before) << "a pause that was not saved";
  RunWithModals([&] { Window->pmiTrayPauseAll->trigger(); }, {failure});
  EXPECT_EQ(stored(), before) << "a pause of all that was not saved";
  Window->RefreshViews();
  EXPECT_FALSE(Manager->GetSnapshot().front().Paused);
  EXPECT_EQ(failures, 3);
}

TEST_F(CommandsTest, AReadOnlyDatabaseIsNamedOnceInTheMessage) {
  Manager->AddHost("192.0.2.1", "Existing");
  Window->RefreshViews();
  {
    TDBLock lock(*Db);
    Db->Exec("PRAGMA query_only = 1");  // what SQLite says of a file it may not write
  }
  const QString expected = QString::fromStdString(
      TranslateFormat("The file %s cannot be written.", {Isolated(Db->GetFileName())}));
  QString text;
  Window->TableTree()->SetSelected(Window->TableTree()->FirstNode(), true);
  RunWithModals([&] { Window->acHostPause->trigger(); }, {[&text](QWidget* modal) {
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  ASSERT_NE(box, nullptr);
                  text = box->text();
                  box->button(QMessageBox::Ok)->click();
                }});
  EXPECT_EQ(text.toStdString(), expected.toStdString());

  Manager->AddResult(Manager->GetSnapshot().front().HostID, TPingResult(5, true, 64));
  Window->MaintenanceTimer();
  EXPECT_EQ(Window->WriteWarning()->toolTip().toStdString(),
            TranslateFormat("Saving to the database failed: %s", {expected.toStdString()}));
  for (QMessageBox* box : Window->findChildren<QMessageBox*>()) box->close();
  TDBLock lock(*Db);
  Db->Exec("PRAGMA query_only = 0");
}

// Raises the soft open-file limit to the hard one, as a desktop session allows: each ping thread
// still holds a descriptor.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Waits on the calling (non-GUI) thread for up to 30 s.
bool WaitOnWorker(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(CommandsTest, TenThousandLinesImportWhileMonitoringGoesOn) {
  RaiseOpenFileLimit();
  if (ComputeHostCeiling(ReadSystemLimits(), 0) < 10100)
    GTEST_SKIP() << "this machine's limits do not carry 10,000 ping threads";
  // 250 ms of real time per ping cycle with the fast clock: the existing host keeps recording, and
  // 10,000 new threads do not flood the machine.
  Settings().SetInt("PING_INTERVAL", 5000);
  Net.SetReply("192.0.2.1", true, 7);
  const int32_t existing = Manager->AddHost("192.0.2.1", "Existing")->ID;
  QByteArray file;
  for (int i = 0; i < 10000; ++i) file += "10.1." + QByteArray::number(i / 200) + "." + QByteArray::number(i % 200) + "\n";
  file += "10.1.0.0\nnot..a.name\n";
  const QString path = WriteFile(QStringLiteral("many.txt"), file);

  // Halfway through the checking, the import waits until the existing host has recorded three more
  // results, the window has run its timers and the progress dialog has come up.
  const auto results = [&] {
    THostManagerLock lock(*Manager);
    return Manager->FindHostByID(existing)->HistoryCount();
  };
  std::atomic<int> uiTicks{0};
  QTimer uiProbe;
  QObject::connect(&uiProbe, &QTimer::timeout, [&] { ++uiTicks; });
  uiProbe.start(20);
  std::atomic<bool> dialogSeen{false};
  bool monitoringWentOn = false;
  Window->ImportCheckedHook = [&](int64_t lines) {
    if (lines != 5000) return;
    const int before = results();
    const int ticksBefore = uiTicks.load();
    monitoringWentOn = WaitOnWorker([&] { return results() >= before + 3 && uiTicks.load() >= ticksBefore + 3; }) &&
                       WaitOnWorker([&] { return dialogSeen.load(); });
  };
  QString stage;
  TBoxSeen seen;
  RunWithModals([&] { Window->acImportHosts->trigger(); },
                {ChooseFile(path),
                 [&](QWidget* modal) {
                   EXPECT_EQ(modal->objectName(), QStringLiteral("fmImportProgress"));
                   EXPECT_EQ(modal->windowTitle(), QStringLiteral("Import Hosts"));
                   auto* label = modal->findChild<QLabel*>(QStringLiteral("lbImportStage"));
                   ASSERT_NE(label, nullptr);
                   stage = label->text();
                   EXPECT_NE(modal->findChild<QPushButton*>(QStringLiteral("btCancel")), nullptr);
                   dialogSeen = true;
                 },
                 AnswerBox(QMessageBox::Ok, &seen)},
                /*passProgress=*/false);
  Window->ImportCheckedHook = nullptr;
  Settings().SetInt("PING_INTERVAL", 1000);

  EXPECT_TRUE(monitoringWentOn) << "the existing host and the window must go on during the import";
  EXPECT_EQ(stage, QStringLiteral("Checking the lines of the file"));
  EXPECT_EQ(seen.Text, QStringLiteral("Imported 10000 host(s).\nSkipped as duplicates: 1. Refused as invalid: 1."));
  EXPECT_EQ(Hosts().size(), 10001u);
  EXPECT_EQ(DbAddresses().size(), 10001u);
  {
    THostManagerLock lock(*Manager);
    EXPECT_TRUE(Manager->HasRunningThread(Manager->GetHost(1)->ID));
    EXPECT_TRUE(Manager->HasRunningThread(Manager->GetHost(10000)->ID));
  }
  const int after = results();
  EXPECT_TRUE(QTest::qWaitFor([&] { return results() > after; }, test_support::kMustHappenMs)) << "and goes on after it";
  EXPECT_TRUE(QTest::qWaitFor([&] { return Net.ProbeCount("10.1.49.199") > 0; }, test_support::kMustHappenMs)) << "the last new host is probed";
}

TEST_F(CommandsTest, ALongImportCanBeCancelledAndAddsNothing) {
  Manager->AddHost("192.0.2.1", "Existing");
  QByteArray file;
  for (int i = 0; i < 3000; ++i) file += "10.2." + QByteArray::number(i / 200) + "." + QByteArray::number(i % 200) + "\n";
  const QString path = WriteFile(QStringLiteral("cancel.txt"), file);
  std::atomic<bool> cancelled{false};
  Window->ImportCheckedHook = [&](int64_t lines) {
    if (lines == 1000) WaitOnWorker([&] { return cancelled.load(); });
  };
  TBoxSeen seen;
  RunWithModals([&] { Window->acImportHosts->trigger(); },
                {ChooseFile(path),
                 [&](QWidget* modal) {
                   ASSERT_EQ(modal->objectName(), QStringLiteral("fmImportProgress"));
                   auto* cancel = modal->findChild<QPushButton*>(QStringLiteral("btCancel"));
                   ASSERT_NE(cancel, nullptr);
                   cancel->click();
                   EXPECT_FALSE(cancel->isEnabled()) << "one cancel is enough";
                   EXPECT_TRUE(modal->isVisible()) << "the dialog stays until the job has ended";
                   cancelled = true;
                 },
                 AnswerBox(QMessageBox::Ok, &seen)},
                /*passProgress=*/false);
  Window->ImportCheckedHook = nullptr;
  EXPECT_EQ(seen.Text, QStringLiteral("The import was cancelled.\nNo host was added."));
  EXPECT_EQ(Hosts().size(), 1u);
  EXPECT_EQ(DbAddresses().size(), 1u);
}

// ---- sample hosts -------------------------------------------------------------------------------

TEST_F(CommandsTest, SampleHostsAreAddedOnceInTableOrder) {
  // "No" adds nothing.
  TBoxSeen seen;
  RunWithModals([&] { Window->acAddSampleHosts->trigger(); }, {AnswerBox(QMessageBox::No, &seen)});
  EXPECT_EQ(seen.Title, QStringLiteral("Add Sample Hosts"));
  EXPECT_EQ(seen.Text,
            QStringLiteral("This will add a set of well-known hosts from around the world for monitoring. Continue?"));
  EXPECT_EQ(seen.Icon, QMessageBox::Question);
  EXPECT_TRUE(Hosts().empty());

  RunWithModals([&] { Window->acAddSampleHosts->trigger(); }, {AnswerBox(QMessageBox::Yes)});
  const auto first = Hosts();
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(Window->TilesView()->TileCount(), 10);
  for (const auto& [address, name] : first) EXPECT_FALSE(name.empty()) << address;
  // Three resolvers by IPv4 address first, then seven web sites by name.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(std::count(first[i].first.begin(), first[i].first.end(), '.'), 3);

  // A second time: no duplicates, and no message follows the question.
  RunWithModals([&] { Window->acAddSampleHosts->trigger(); }, {AnswerBox(QMessageBox::Yes)});
  EXPECT_EQ(Hosts(), first);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// ---- configuration export and import ------------------------------------------------------------

TEST_F(CommandsTest, ExportThenImportRestoresTheHostsAndReloadsAtOnce) {
  Net.SetReply("192.0.2.11", true);
  Net.SetReply("192.0.2.12", true);
  Manager->AddHost("192.0.2.11", "Alpha");
  Manager->AddHost("192.0.2.12", "Beta");
  Window->RefreshViews();

  QString title;
  QStringList filters;
  const QString target = Folder.filePath(QStringLiteral("backup"));
  RunWithModals([&] { Window->acExportConfig->trigger(); },
                {[&](QWidget* modal) {
                  auto* dialog = qobject_cast<QFileDialog*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
                  EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("db"));
                  EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
                  ASSERT_FALSE(dialog->selectedFiles().isEmpty());
                  EXPECT_TRUE(dialog->selectedFiles().front().endsWith(QStringLiteral("/Echoplot.db")));
                  ChooseFile(target, &title, &filters)(modal);
                }});
  EXPECT_EQ(title, QStringLiteral("Export Configuration"));
  EXPECT_EQ(filters, (QStringList{QStringLiteral("Database files (*.db)"), QStringLiteral("All files (*)")}));
  const QString exported = target + QStringLiteral(".db");
  ASSERT_TRUE(QFile::exists(exported)) << "the default extension is added";

  // Change the hosts, then bring the exported ones back.
  const int32_t betaId = Manager->FindHostByAddress("192.0.2.12")->ID;
  Manager->RemoveHost(betaId);
  Manager->AddHost("192.0.2.13", "Gamma");
  Window->RefreshViews();

  TBoxSeen question, done;
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(exported, &title), AnswerBox(QMessageBox::Yes, &question),
                 AnswerBox(QMessageBox::Ok, &done)});
  EXPECT_EQ(title, QStringLiteral("Import Configuration"));
  EXPECT_EQ(question.Title, QStringLiteral("Import"));
  EXPECT_EQ(question.Text,
            QStringLiteral("This will replace the current configuration with the imported one. Continue?"));
  EXPECT_EQ(done.Title, QStringLiteral("Import"));
  EXPECT_EQ(done.Text, QStringLiteral("Configuration imported successfully."));
  EXPECT_EQ(done.Icon, QMessageBox::Information);
  using TPair = std::pair<std::string, std::string>;
  EXPECT_EQ(Hosts(), (std::vector<TPair>{{"192.0.2.11", "Alpha"}, {"192.0.2.12", "Beta"}}));
  EXPECT_EQ(Window->TilesView()->TileCount(), 2) << "the list is reloaded without waiting for a tick";
  EXPECT_TRUE(Window->findChild<QTimer*>(QStringLiteral("tmRefresh"))->isActive());
  EXPECT_TRUE(Window->findChild<QTimer*>(QStringLiteral("tmMaintenance"))->isActive());
  // The reloaded hosts are probed again (by the fake network).
  const int before = Net.ProbeCount("192.0.2.12");
  QTest::qWait(300);
  EXPECT_GT(Net.ProbeCount("192.0.2.12"), before);
}

// Another database put in the running one's place (renamed over it, or copied into it, which keeps
// the file): the export writes the hosts the window shows or refuses, never the other file's hosts,
// and both imports say that the file was replaced and that a restart is needed: another program wrote
// into it, or the program's own file has no name left after a rename over it and can never be back.
TEST_F(CommandsTest, AfterTheDatabaseWasReplacedTheExportNeverGivesTheOtherFilesHostsAndTheImportsSaySo) {
  const QString kRestart = QStringLiteral(
      "The database file was replaced or removed while Echoplot was running. Echoplot must be restarted to use it.");
  const struct {
    const char* Why;
    bool Copy;  // else renamed over it
  } cases[] = {{"another database renamed over it", false}, {"another database copied into it", true}};
  const QString hostFile = WriteFile(QStringLiteral("hosts.txt"), "192.0.2.90\n");
  const QString configFile = Folder.filePath(QStringLiteral("config.db"));
  {
    TEchoplotDB config(configFile.toStdString());
    TDBLock lock(config);
    config.Exec("INSERT INTO HOST (ADDRESS) VALUES ('192.0.2.91')");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    std::string own;
    for (int i = 1; i <= 5; ++i) {
      const std::string address = "192.0.2.8" + std::to_string(i);
      Manager->AddHost(address, "");
      own += (own.empty() ? "" : ",") + address;
    }
    Window->RefreshViews();
    ASSERT_EQ(test::FileContent(Db->GetFileName()).first, own);
    const std::string live = Db->GetFileName();
    const std::string other = Folder.filePath(QStringLiteral("other-%1.db").arg(c.Copy)).toStdString();
    test::ForeignDatabase(live, other, false);
    if (c.Copy)
      test::WriteInto(live, test::FileBytes(other));
    else
      ASSERT_EQ(std::rename(other.c_str(), live.c_str()), 0);
    const std::string placed = test::FileBytes(live);

    const QString exported = Folder.filePath(QStringLiteral("exp-%1.db").arg(c.Copy));
    TBoxSeen seen;
    std::vector<std::function<void(QWidget*)>> steps{ChooseFile(exported)};
    if (c.Copy) steps.push_back(AnswerBox(QMessageBox::Ok, &seen));  // the data at the path is not the program's
    RunWithModals([&] { Window->acExportConfig->trigger(); }, steps);
    if (c.Copy) {
      EXPECT_EQ(seen.Title, QStringLiteral("Export Error"));
      EXPECT_EQ(seen.Text, kRestart);
      EXPECT_FALSE(QFile::exists(exported));
    } else {
      EXPECT_EQ(test::FileContent(exported.toStdString()).first, own) << "the hosts the window shows";
    }

    const QString& replaced = kRestart;
    seen = {};
    RunWithModals([&] { Window->acImportHosts->trigger(); }, {ChooseFile(hostFile), AnswerBox(QMessageBox::Ok, &seen)});
    EXPECT_TRUE(seen.Text.startsWith(replaced)) << seen.Text.toStdString();
    seen = {};
    RunWithModals([&] { Window->acImportConfig->trigger(); },
                  {ChooseFile(configFile), AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &seen)});
    EXPECT_EQ(seen.Title, QStringLiteral("Import Error"));
    EXPECT_TRUE(seen.Text.startsWith(replaced)) << seen.Text.toStdString();
    EXPECT_EQ(Hosts().size(), 5u);

    EXPECT_TRUE(test::FileBytes(live) == placed) << "the other database was written";
    Open(Folder.filePath(QStringLiteral("next.db")).toStdString());  // a database of its own for the next case
  }
}

TEST_F(CommandsTest, ExportAsksBeforeReplacingAFile) {
  Manager->AddHost("192.0.2.71", "Exported");
  const QByteArray theirs("another program's data\n");
  const QString target = WriteFile(QStringLiteral("theirs.db"), theirs);
  // The file dialog's own accept, which asks before it replaces an existing file.
  const auto accept = [&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(target);
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  };
  TBoxSeen asked;
  RunWithModals([&] { Window->acExportConfig->trigger(); },
                {accept, AnswerBox(QMessageBox::No, &asked), [](QWidget* modal) {
                   auto* dialog = qobject_cast<QFileDialog*>(modal);
                   ASSERT_NE(dialog, nullptr) << "No leaves the file dialog open";
                   dialog->reject();
                 }});
  EXPECT_TRUE(asked.Text.contains(QStringLiteral("theirs.db"))) << asked.Text.toStdString();
  QFile kept(target);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), theirs);
  kept.close();

  RunWithModals([&] { Window->acExportConfig->trigger(); }, {accept, AnswerBox(QMessageBox::Yes)});
  TEchoplotDB exported(target.toStdString());
  TDBLock lock(exported);
  exported.Prepare("SELECT ADDRESS FROM HOST");
  ASSERT_TRUE(exported.Step());
  EXPECT_EQ(exported.GetText("ADDRESS"), "192.0.2.71");
  exported.FinalizeStatement();
}

// A configuration file with these hosts and one hour of statistics for each.
QString MakeConfiguration(const QString& path, const std::vector<std::pair<std::string, std::string>>& hosts) {
  struct TRaw : TSQLiteDBEx {
    explicit TRaw(const std::string& f) : TSQLiteDBEx(f) {}
    void InitializeDatabase() override {}
  } raw(path.toStdString());
  TDBLock lock(raw);
  raw.Exec("CREATE TABLE SETTING (NAME TEXT PRIMARY KEY, VALUE TEXT);"
           "CREATE TABLE HOST (ID INTEGER PRIMARY KEY, ADDRESS TEXT NOT NULL, DISPLAY_NAME TEXT, ENABLED INTEGER "
           "DEFAULT 1, PAUSED INTEGER DEFAULT 0, SORT_ORDER INTEGER DEFAULT 0, CREATED_AT TEXT, USE_CUSTOM_SETTINGS "
           "INTEGER DEFAULT 0, THRESHOLD_GOOD INTEGER, THRESHOLD_DEGRADED INTEGER, THRESHOLD_CRITICAL INTEGER);"
           "CREATE TABLE PING_STATS_HOURLY (ID INTEGER PRIMARY KEY, HOST_ID INTEGER NOT NULL, HOUR_START TEXT NOT "
           "NULL, SAMPLE_COUNT INTEGER NOT NULL DEFAULT 0, SUCCESS_COUNT INTEGER NOT NULL DEFAULT 0, LATENCY_SUM "
           "INTEGER, LATENCY_MIN INTEGER, LATENCY_MAX INTEGER, UNIQUE(HOST_ID, HOUR_START))");
  int order = 0;
  for (const auto& [address, name] : hosts) {
    raw.Prepare("INSERT INTO HOST (ADDRESS, DISPLAY_NAME, SORT_ORDER) VALUES (:A, :N, :S)");
    raw.BindText("A", address);
    raw.BindText("N", name);
    raw.BindInt("S", ++order);
    raw.ExecutePrepared();
    raw.FinalizeStatement();
    raw.Exec("INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT) VALUES (last_insert_rowid(), "
             "'2026-12-01 10:00:00', 60)");
  }
  return path;
}

bool SafetyCopyLeft(TEchoplotDB& db) { return QFile::exists(QString::fromStdString(db.SafetyCopyName())); }

// Another database copied into the running one's file (cp, which keeps the file) while a configuration
// import copies its rows: not a page of the import reaches that file, also when SQLite has already
// spilled pages of the import into the file before (`spill`: a cache of a few pages, as a large import
// fills the default one). The box says that the file was replaced, not that it is damaged, and so does
// the next host added.
void CommandsTest::ExpectADatabaseCopiedInDuringAnImportNeverWritten(bool spill) {
  const QString kRestart = QStringLiteral(
      "The database file was replaced or removed while Echoplot was running. Echoplot must be restarted to use it.");
  Manager->AddHost("192.0.2.80", "Old");
  Manager->AddHost("192.0.2.81", "Older");
  Window->RefreshViews();
  // Enough hourly rows that the import reports its progress while it copies them (every 4,096 rows).
  const QString file = MakeConfiguration(Folder.filePath(QStringLiteral("big.db")), {{"198.51.100.1", "New"}});
  {
    TEchoplotDB config(file.toStdString());
    TDBLock lock(config);
    config.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 6000) "
                "INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT) "
                "SELECT 1, datetime('2026-01-01', '+' || I || ' hours'), 60 FROM N");
  }
  if (spill) {
    TDBLock lock(*Db);
    Db->Exec("PRAGMA cache_size = 10");  // pages
  }
  const std::string live = Db->GetFileName();
  const std::string other = Folder.filePath(QStringLiteral("other.db")).toStdString();
  test::ForeignDatabase(live, other, false);
  const std::string placed = test::FileBytes(other);
  // The rows are being copied once the safety copy stands beside the database. It holds the database's
  // pages as they were when the import began (its header has counters of its own): pages of the
  // import that reached the file differ from it.
  const QString safetyCopy = QString::fromStdString(Db->SafetyCopyName());
  std::atomic<bool> put{false}, spilled{false};
  Window->ConfigImportProgressHook = [&] {
    if (!put.load() && QFile::exists(safetyCopy)) {
      spilled = test::FileBytes(live).substr(100) != test::FileBytes(safetyCopy.toStdString()).substr(100);
      test::WriteInto(live, placed);
      put = true;
    }
  };
  TBoxSeen seen;
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(file), AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &seen)});
  Window->ConfigImportProgressHook = nullptr;
  ASSERT_TRUE(put.load()) << "the import reported no progress while it copied the rows";
  EXPECT_EQ(spilled.load(), spill) << "pages of the import had reached the file before it was copied in";
  EXPECT_EQ(seen.Title, QStringLiteral("Import Error"));
  EXPECT_TRUE(seen.Text.startsWith(kRestart)) << seen.Text.toStdString();
  EXPECT_FALSE(seen.Text.contains(QStringLiteral("damaged"))) << seen.Text.toStdString();
  EXPECT_TRUE(test::FileBytes(live) == placed) << "the file copied in was written";
  EXPECT_FALSE(QFile::exists(QString::fromStdString(live + "-journal"))) << "a journal beside the file copied in";
  EXPECT_EQ(test::FileContent(live), std::make_pair(std::string(test::kForeignHosts), std::string("ok")));

  const TBoxSeen added = EnterInHostDialog("192.0.2.82");
  EXPECT_TRUE(added.Text.contains(kRestart)) << added.Text.toStdString();
  EXPECT_TRUE(test::FileBytes(live) == placed) << "the host added was written into the file copied in";
}

TEST_F(CommandsTest, ADatabaseCopiedInDuringAConfigurationImportIsNeverWrittenIntoAndSaidToBeReplaced) {
  ExpectADatabaseCopiedInDuringAnImportNeverWritten(false);
}

TEST_F(CommandsTest, ADatabaseCopiedInAfterAConfigurationImportSpilledPagesIsNeverWrittenIntoAndSaidToBeReplaced) {
  ExpectADatabaseCopiedInDuringAnImportNeverWritten(true);
}

// The data folder's disk fills while a configuration import copies its rows and the database grows
// (a tmpfs of the test's own, smaller than the imported rows): the failure is the full disk, not a
// replaced file. Nothing was changed: the program has put its file back from SQLite's journal by the
// time the box shows, so a backup that another program makes meanwhile finds no journal to play back,
// and saving goes on: a host added, the minute's write and the write at the end.
TEST_F(CommandsTest, AConfigurationImportThatFillsTheDiskSaysSoAndSavingGoesOn) {
  const std::string small = Folder.filePath(QStringLiteral("small")).toStdString();
  ASSERT_TRUE(QDir(Folder.path()).mkdir(QStringLiteral("small")));
  if (::geteuid() != 0 || ::mount("echoplot-test", small.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "no tmpfs of the test's own (needs root)";
  struct TUnmount {
    std::function<void()> Done;
    ~TUnmount() { Done(); }
  } unmount{[this, small] {
    Window.reset();
    Manager.reset();
    Db.reset();
    ::umount2(small.c_str(), MNT_DETACH);
  }};
  Open(small + "/Echoplot.db");
  Manager->AddHost("192.0.2.80", "Old");
  Manager->AddHost("192.0.2.81", "Older");
  Window->RefreshViews();
  // Some 10 MB of hourly rows for the one host of the file.
  const QString file = MakeConfiguration(Folder.filePath(QStringLiteral("huge.db")), {{"198.51.100.1", "New"}});
  {
    TEchoplotDB config(file.toStdString());
    TDBLock lock(config);
    config.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 100000) "
                "INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT) "
                "SELECT 1, datetime('2000-01-01', '+' || I || ' hours'), 60 FROM N");
  }
  TBoxSeen seen;
  bool journalAtTheBox = true;
  int backedUp = -1;
  const std::string journal = small + "/Echoplot.db-journal";
  const std::string backup = Folder.filePath(QStringLiteral("backup.db")).toStdString();
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(file), AnswerBox(QMessageBox::Yes), [&](QWidget* modal) {
                   journalAtTheBox = QFile::exists(QString::fromStdString(journal));
                   backedUp = test::BackupByAnotherProgram(small + "/Echoplot.db", backup);
                   AnswerBox(QMessageBox::Ok, &seen)(modal);
                 }});
  EXPECT_EQ(seen.Title, QStringLiteral("Import Error"));
  EXPECT_TRUE(seen.Text.contains(QStringLiteral("full"))) << seen.Text.toStdString();
  EXPECT_FALSE(journalAtTheBox) << "SQLite's journal of the failed import was left for another program";
  if (backedUp == 127) {
    std::printf("No backup by another program: neither sqlite3 nor python3\n");
  } else {
    EXPECT_EQ(backedUp, 0) << "the backup by another program";
  }
  EXPECT_FALSE(seen.Text.contains(QStringLiteral("replaced"))) << seen.Text.toStdString();
  using TPair = std::pair<std::string, std::string>;
  EXPECT_EQ(Hosts(), (std::vector<TPair>{{"192.0.2.80", "Old"}, {"192.0.2.81", "Older"}}));
  EXPECT_EQ(DbAddresses(), (std::vector<std::string>{"192.0.2.80", "192.0.2.81"}));
  EXPECT_FALSE(Db->FileReplaced());

  // Saving goes on: a host added is stored, and so are the counters, at the minute's write and at the
  // end.
  EXPECT_EQ(EnterInHostDialog("192.0.2.82").Text, QString());
  EXPECT_EQ(DbAddresses(), (std::vector<std::string>{"192.0.2.80", "192.0.2.81", "192.0.2.82"}));
  const auto samplesOnDisk = [this] {
    TDBLock lock(*Db);
    Db->Prepare("SELECT COALESCE(SUM(SAMPLE_COUNT), 0) AS N FROM PING_STATS_HOURLY");
    const int n = Db->Step() ? Db->GetInt("N") : -1;
    Db->FinalizeStatement();
    return n;
  };
  const int32_t first = Manager->GetSnapshot().front().HostID;
  Manager->AddResult(first, TPingResult(5, true, 64));
  Window->MaintenanceTimer();
  const int minute = samplesOnDisk();
  EXPECT_GE(minute, 1) << "the minute's write";
  Manager->AddResult(first, TPingResult(6, true, 64));
  Window->StopMonitoring();
  EXPECT_EQ(Window->FinalWriteError(), QString()) << "the write at the end";
  EXPECT_GT(samplesOnDisk(), minute) << "the write at the end";
  EXPECT_FALSE(Db->FileReplaced());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(Db->GetFileName() + "-journal")));
  EXPECT_EQ(test::FileContent(Db->GetFileName()).second, "ok");
}

TEST_F(CommandsTest, ConfigurationImportIsAllOrNothingThreadsIncluded) {
  using TPair = std::pair<std::string, std::string>;
  const std::vector<TPair> old{{"192.0.2.61", "Old A"}, {"192.0.2.62", "Old B"}};
  for (const auto& [address, name] : old) {
    Net.SetReply(address, true);
    Manager->AddHost(address, name);
  }
  Window->RefreshViews();
  const QString file = MakeConfiguration(Folder.filePath(QStringLiteral("new.db")),
                                         {{"198.51.100.1", "New 1"}, {"198.51.100.2", "New 2"}, {"198.51.100.3", "New 3"}});

  // More hosts than the machine can carry: refused before anything is replaced. The check runs on the
  // import's thread, which counts itself out.
  CallerTakesRoom = true;
  Ceiling = 2;
  TBoxSeen limit;
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(file), AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &limit)});
  EXPECT_EQ(limit.Title, QStringLiteral("Import Error"));
  EXPECT_EQ(limit.Text, QStringLiteral("The file holds 3 hosts, but this computer can monitor at most 2.\n"
                                       "Nothing was changed."));
  EXPECT_EQ(Hosts(), old);
  EXPECT_EQ(DbAddresses(), (std::vector<std::string>{"192.0.2.61", "192.0.2.62"}));
  EXPECT_FALSE(SafetyCopyLeft(*Db));
  Ceiling = 1 << 20;

  // Room enough, but the system refuses the new hosts' threads once the rows are in: the previous
  // configuration comes back from the safety copy, and the box says so.
  RefusedPrefix = "198.51.100.";
  TBoxSeen refused;
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(file), AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &refused)});
  EXPECT_EQ(refused.Title, QStringLiteral("Import Error"));
  EXPECT_EQ(refused.Text, QStringLiteral("3 host(s) not monitored: the system allows no more threads\n"
                                         "The previous configuration has been put back."));
  EXPECT_EQ(Hosts(), old);
  EXPECT_EQ(DbAddresses(), (std::vector<std::string>{"192.0.2.61", "192.0.2.62"}));
  EXPECT_FALSE(SafetyCopyLeft(*Db));
  EXPECT_TRUE(Window->findChild<QTimer*>(QStringLiteral("tmRefresh"))->isActive());
  const int before = Net.ProbeCount("192.0.2.61");
  QTest::qWait(300);
  EXPECT_GT(Net.ProbeCount("192.0.2.61"), before) << "the old hosts are monitored again";

  // Threads start: imported, and the copy from before goes.
  RefusedPrefix.clear();
  TBoxSeen done;
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(file), AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &done)});
  EXPECT_EQ(done.Text, QStringLiteral("Configuration imported successfully."));
  EXPECT_EQ(Hosts(), (std::vector<TPair>{{"198.51.100.1", "New 1"}, {"198.51.100.2", "New 2"}, {"198.51.100.3", "New 3"}}));
  EXPECT_FALSE(SafetyCopyLeft(*Db));
}

// What a command's box showed, with the box's name.
struct TNamedBoxSeen {
  QString Title;
  QString Text;
  QString Name;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
};

std::function<void(QWidget*)> SeeBox(TNamedBoxSeen& seen) {
  return [&seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "expected a message box";
    seen = {box->windowTitle(), box->text(), box->objectName(), box->icon()};
    box->button(QMessageBox::Ok)->click();
  };
}

TEST_F(CommandsTest, AThreadRefusedToAResumeOrAnEditIsToldAndTheHostFollowsOnceThereIsRoom) {
  // Resume Monitoring of a paused host, the tray's Resume All, and an edit that moves a host to
  // another address: the system refuses the thread each time. Told in the program's language in the
  // form of the host ceiling's refusal; the host stays resumed (stored so) and shown as not monitored,
  // not with its last status; and once the system gives threads again it is monitored by itself.
  enum TCommand { cmResume, cmResumeAll, cmEdit };
  struct TCase {
    TCommand Command;
    const char* Language;
    const char* Title;
    const char* Text;
  };
  const TCase cases[] = {
      {cmResume, "English", "Resume Monitoring",
       "1 host(s) cannot be monitored now: the system allows no more threads.\n"
       "They will be monitored as soon as the system allows."},
      {cmResumeAll, "English", "Resume All",
       "1 host(s) cannot be monitored now: the system allows no more threads.\n"
       "They will be monitored as soon as the system allows."},
      {cmEdit, "English", "Edit Host",
       "1 host(s) cannot be monitored now: the system allows no more threads.\n"
       "They will be monitored as soon as the system allows."},
      {cmResume, "German", "Überwachung fortsetzen",
       "1 Host(s) können jetzt nicht überwacht werden: Das System erlaubt keine weiteren Threads.\n"
       "Die Hosts werden überwacht, sobald das System es erlaubt."},
      {cmResumeAll, "German", "Alle fortsetzen",
       "1 Host(s) können jetzt nicht überwacht werden: Das System erlaubt keine weiteren Threads.\n"
       "Die Hosts werden überwacht, sobald das System es erlaubt."},
      {cmEdit, "German", "Host bearbeiten",
       "1 Host(s) können jetzt nicht überwacht werden: Das System erlaubt keine weiteren Threads.\n"
       "Die Hosts werden überwacht, sobald das System es erlaubt."},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Language) + " " + c.Title);
    Open(Folder.filePath(QStringLiteral("refused-%1.db").arg(++n)).toStdString());
    Lang().SetLanguage(c.Language);
    Window->TranslateComponentTree(Window.get());
    RefusedPrefix.clear();
    Net.SetReply("192.0.2.1", true);
    Net.SetReply("192.0.2.2", true);
    const int32_t first = Manager->AddHost("192.0.2.1", "")->ID;
    const int32_t second = Manager->AddHost("192.0.2.2", "")->ID;
    Manager->AddResult(first, TPingResult(5, true, 64));
    Manager->AddResult(second, TPingResult(5, true, 64));
    Window->RefreshViews();
    TLumivexStringTree* tree = Window->TableTree();
    const lumivex::PLumivexNode secondNode = tree->NextNodeInOrder(tree->FirstNode());
    if (c.Command == cmResume) {
      tree->SetSelected(secondNode, true);
      Window->acHostPause->trigger();
    } else if (c.Command == cmResumeAll) {
      Window->pmiTrayPauseAll->trigger();
    }
    RefusedPrefix = c.Command == cmEdit ? "198.51.100." : "192.0.2.2";

    TNamedBoxSeen seen;
    switch (c.Command) {
      case cmResume:
        tree->SetSelected(secondNode, true);
        RunWithModals([&] { Window->acHostResume->trigger(); }, {SeeBox(seen)});
        break;
      case cmResumeAll:
        RunWithModals([&] { Window->pmiTrayPauseAll->trigger(); }, {SeeBox(seen)});
        break;
      case cmEdit:
        tree->ClearSelection();
        tree->SetSelected(secondNode, true);
        RunWithModals([&] { Window->acHostEdit->trigger(); },
                      {[](QWidget* modal) {
                         auto* dialog = qobject_cast<TfmAddHost*>(modal);
                         ASSERT_NE(dialog, nullptr);
                         dialog->leAddress->setText(QStringLiteral("198.51.100.7"));
                         dialog->btOK->click();
                       },
                       SeeBox(seen)});
        break;
    }
    EXPECT_EQ(seen.Title.toStdString(), c.Title);
    EXPECT_EQ(seen.Text.toStdString(), c.Text);
    EXPECT_EQ(seen.Name, QStringLiteral("ThreadsRefused"));
    EXPECT_EQ(seen.Icon, QMessageBox::Critical);

    // Resumed as asked, and so stored; not monitored, and shown and counted so.
    EXPECT_EQ(DbRows("SELECT PAUSED AS R FROM HOST ORDER BY ID"), (std::vector<std::string>{"0", "0"}));
    Window->tmRefreshTimer();
    const THostSnapshotList shown = Manager->GetSnapshot();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_FALSE(shown[1].Paused);
    EXPECT_TRUE(shown[1].NotMonitored);
    EXPECT_EQ(shown[1].Status, hsNone) << "its last status is not what it is now";
    EXPECT_TRUE(Window->NotMonitoredPanel()->isVisibleTo(Window.get()));
    EXPECT_EQ(Window->StatusPanelText(0),
              QString::fromStdString(TranslateFormat("\u2705 %d online", {1})))
        << "the host without a thread is not counted online";

    // The system gives threads again: the next retry starts the host's thread, without a command.
    RefusedPrefix.clear();
    Window->SetThreadRetryInterval(std::chrono::milliseconds(0));
    Window->tmRefreshTimer();
    {
      THostManagerLock lock(*Manager);
      EXPECT_TRUE(Manager->HasRunningThread(second));
    }
    EXPECT_FALSE(Window->NotMonitoredPanel()->isVisibleTo(Window.get()));
    EXPECT_FALSE(Manager->GetSnapshot()[1].NotMonitored);
  }
}

TEST_F(CommandsTest, AResumeAsksAgainForTheThreadOfAHostLeftWithoutOne) {
  // Without waiting for the retry: Resume Monitoring of a host that is not paused but has no thread.
  Net.SetReply("192.0.2.1", true);
  Manager->AddHost("192.0.2.1", "");
  Manager->StopAll();
  RefusedPrefix = "192.0.2.";
  EXPECT_EQ(Manager->StartAll(), 1);
  Window->RefreshViews();
  RefusedPrefix.clear();
  Window->TableTree()->SetSelected(Window->TableTree()->FirstNode(), true);
  Window->acHostResume->trigger();
  EXPECT_FALSE(Manager->GetSnapshot().front().NotMonitored);
  THostManagerLock lock(*Manager);
  EXPECT_TRUE(Manager->HasRunningThread(Manager->GetHost(0)->ID));
}

TEST_F(CommandsTest, AHeldConfigurationImportCancelledBeforeItsReleaseChangesNothing) {
  // The window asks for the import's thread before it stops monitoring, and releases the job only then;
  // a job cancelled in between (a termination) must neither wait for its release nor touch anything.
  Manager->AddHost("192.0.2.91", "");
  const QString file = MakeConfiguration(Folder.filePath(QStringLiteral("held.db")), {{"198.51.100.9", ""}});
  bool touched = false;
  {
    TConfigImportJob job(*Db, QFile::encodeName(file).toStdString(), {});
    job.OnProgress = [&touched] { touched = true; };
    job.Hold();
    ASSERT_TRUE(job.Start());
    QTest::qWait(100);
    EXPECT_FALSE(job.Finished()) << "a held job waits for its release";
    job.Cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.Finished(); }, 5000));
    EXPECT_TRUE(job.Result().Cancelled);
    EXPECT_EQ(job.Error(), nullptr);
  }
  EXPECT_FALSE(touched);
  EXPECT_EQ(DbAddresses(), (std::vector<std::string>{"192.0.2.91"}));
}

TEST_F(CommandsTest, AConfigurationImportRefusedByTheCeilingSaysWhatBecameOfMonitoring) {
  // The hosts are stopped for the import; when the import is refused and the room left is smaller than
  // before, the box must not end in "Nothing was changed." while a host is left unmonitored. Once the
  // room is back, the hosts are monitored again by themselves. The ceiling is checked from the import's
  // own thread, whose place is free again once it has ended: the number said, and the one the check
  // goes by, is the one that holds then.
  CallerTakesRoom = true;
  struct TCase {
    const char* Language;
    const char* Text;
  };
  const TCase cases[] = {
      {"English",
       "The file holds 3 hosts, but this computer can monitor at most 2.\n"
       "The configuration was not changed. Monitoring was stopped for the import and could not start again for "
       "1 host(s): the system allows no more threads.\n"
       "They will be monitored as soon as the system allows."},
      {"German",
       "Die Datei enthält 3 Hosts, aber dieser Computer kann höchstens 2 überwachen.\n"
       "Die Konfiguration wurde nicht geändert. Die Überwachung wurde für den Import angehalten und konnte für 1 "
       "Host(s) nicht wieder starten: Das System erlaubt keine weiteren Threads.\n"
       "Die Hosts werden überwacht, sobald das System es erlaubt."},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Language);
    Open(Folder.filePath(QStringLiteral("monitored-%1.db").arg(++n)).toStdString());
    Lang().SetLanguage(c.Language);
    Window->TranslateComponentTree(Window.get());
    Ceiling = 1 << 20;
    for (const char* address : {"192.0.2.71", "192.0.2.72", "192.0.2.73"}) {
      Net.SetReply(address, true);
      Manager->AddHost(address, "");
    }
    const QString file = MakeConfiguration(Folder.filePath(QStringLiteral("three-%1.db").arg(n)),
                                           {{"198.51.100.1", ""}, {"198.51.100.2", ""}, {"198.51.100.3", ""}});
    Ceiling = 2;
    TBoxSeen seen;
    RunWithModals([&] { Window->acImportConfig->trigger(); },
                  {ChooseFile(file), AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &seen)});
    EXPECT_EQ(seen.Text.toStdString(), c.Text);
    EXPECT_EQ(DbAddresses(), (std::vector<std::string>{"192.0.2.71", "192.0.2.72", "192.0.2.73"}));
    Window->tmRefreshTimer();
    EXPECT_TRUE(Window->NotMonitoredPanel()->isVisibleTo(Window.get()));

    Ceiling = 1 << 20;
    Window->SetThreadRetryInterval(std::chrono::milliseconds(0));
    Window->tmRefreshTimer();
    EXPECT_FALSE(Window->NotMonitoredPanel()->isVisibleTo(Window.get()));
    {
      THostManagerLock lock(*Manager);
      for (int i = 0; i < Manager->GetCount(); ++i) EXPECT_TRUE(Manager->HasRunningThread(Manager->GetHost(i)->ID));
    }

    // Exactly as many hosts as the machine carries once the import has ended: imported, all monitored.
    Ceiling = 3;
    RunWithModals([&] { Window->acImportConfig->trigger(); },
                  {ChooseFile(file), AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &seen)});
    EXPECT_EQ(seen.Text.toStdString(), Lang().Translate("Configuration imported successfully."));
    EXPECT_EQ(DbAddresses(), (std::vector<std::string>{"198.51.100.1", "198.51.100.2", "198.51.100.3"}));
    THostManagerLock lock(*Manager);
    for (int i = 0; i < Manager->GetCount(); ++i) EXPECT_TRUE(Manager->HasRunningThread(Manager->GetHost(i)->ID));
  }
}

TEST_F(CommandsTest, ConfigurationImportChecksEveryHostAndCountsTheRefused) {
  Manager->AddHost("192.0.2.81", "Old");
  const std::vector<std::pair<std::string, std::string>> hosts{
      {"192.0.2.91", "Kept"},
      {std::string(10000, 'a') + ".example", "far too long an address"},
      {"bad\naddress.example", "a line break"},
      {"two words.example", "a space"},
      {"198.51.100.7", "bell \x07 in the name"},
      {"198.51.100.8", "invalid UTF-8 \xff"},
      {"198.51.100.9", "right-to-left \u202e override"},
      {"  www.example.org  ", "  Spaces around  "},
  };
  const QString file = MakeConfiguration(Folder.filePath(QStringLiteral("mixed.db")), hosts);
  TBoxSeen done;
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(file), AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &done)});
  EXPECT_EQ(done.Title, QStringLiteral("Import"));
  EXPECT_EQ(done.Text, QStringLiteral("Configuration imported successfully.\nHosts left out as invalid: 6."));
  using TPair = std::pair<std::string, std::string>;
  EXPECT_EQ(Hosts(), (std::vector<TPair>{{"192.0.2.91", "Kept"}, {"www.example.org", "Spaces around"}}));
  TDBLock lock(*Db);
  Db->Prepare("SELECT COUNT(*) AS N FROM PING_STATS_HOURLY");
  ASSERT_TRUE(Db->Step());
  EXPECT_EQ(Db->GetInt("N"), 2) << "the statistics of refused hosts stay out";
  Db->FinalizeStatement();
}

// One rule for host entries, whichever way they come in: the host dialog, a host import file and a
// configuration file take the same entries and store them alike, so that the two forms of one name
// are one address. The host import skips an address it has already; the configuration import
// restores a database, which may well hold one address twice ("Duplicate" makes such hosts), and
// keeps every host with its statistics.
TEST_F(CommandsTest, TheDialogAndBothImportsTakeTheSameEntries) {
  struct TCase {
    const char* Entry;
    const char* Stored;  // nullptr: refused
    const char* Why;
  };
  const TCase cases[] = {
      {"127.1", "127.1", "a short IPv4 form, as the resolver reads it; kept as typed"},
      {"2130706433", "2130706433", "an IPv4 address as one number"},
      {"0x7f.0.0.1", "0x7f.0.0.1", "a hexadecimal part"},
      {"printer!2.test", "printer!2.test", "a name a name service may know, not letter-digit-hyphen"},
      {"-lead.test", "-lead.test", "a label that begins with a hyphen"},
      {"xn--zz.test", "xn--zz.test", "an ASCII label that is no valid internationalised name, kept as typed"},
      {"B\xC3\x9C" "CHER.test", "b\xC3\xBC" "cher.test", "an internationalised name, stored in Unicode"},
      {"fe80::1%4294967295", "fe80::1%4294967295", "the largest interface index"},
      {"fe80::1%4294967296", nullptr, "an interface index beyond 32 bits can never be valid"},
      {"fe80::1%0", nullptr, "interface index 0 is no interface"},
      {"192.0.2.256", nullptr, "a mistyped address is no name"},
      {"a..b.test", nullptr, "an empty label"},
      {"ex\xE2\x80\xAE" "ample.test", nullptr, "a right-to-left override"},
  };
  std::vector<std::string> accepted;
  int64_t refused = 0;
  for (const TCase& c : cases) {
    if (c.Stored != nullptr)
      accepted.emplace_back(c.Stored);
    else
      ++refused;
  }
  const auto addresses = [this] {
    std::vector<std::string> result;
    for (const auto& [address, name] : Hosts()) result.push_back(address);
    return result;
  };

  // The host dialog: a refused entry keeps the dialog open with the message, and is cancelled.
  for (const TCase& c : cases) {
    const TBoxSeen seen = EnterInHostDialog(c.Entry);
    EXPECT_EQ(seen.Title.toStdString(), c.Stored == nullptr ? "Validation Error" : "") << c.Why;
  }
  EXPECT_EQ(addresses(), accepted) << "through the host dialog";
  RemoveAllHosts();

  // A host import file, with the two forms of one internationalised name.
  QByteArray file;
  for (const TCase& c : cases) file += QByteArray(c.Entry) + "\n";
  file += "xn--bcher-kva.test\n";
  TBoxSeen imported;
  RunWithModals([&] { Window->acImportHosts->trigger(); },
                {ChooseFile(WriteFile(QStringLiteral("entries.txt"), file)), AnswerBox(QMessageBox::Ok, &imported)});
  EXPECT_EQ(addresses(), accepted) << "through the host import";
  EXPECT_EQ(imported.Text.toStdString(),
            QStringLiteral("Imported %1 host(s).\nSkipped as duplicates: 1. Refused as invalid: %2.")
                .arg(accepted.size())
                .arg(refused)
                .toStdString());
  RemoveAllHosts();

  // A configuration file holding the same entries: the same hosts, and both forms of the name kept
  // as two hosts of one address, each with its hour of statistics.
  std::vector<std::pair<std::string, std::string>> rows;
  for (const TCase& c : cases) rows.emplace_back(c.Entry, c.Why);
  rows.emplace_back("xn--bcher-kva.test", "the ASCII form of an earlier host");
  std::vector<std::string> restored = accepted;
  restored.emplace_back("b\xC3\xBC" "cher.test");
  TBoxSeen done;
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(MakeConfiguration(Folder.filePath(QStringLiteral("entries.db")), rows)),
                 AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &done)});
  EXPECT_EQ(addresses(), restored) << "through the configuration import";
  EXPECT_EQ(done.Text.toStdString(),
            "Configuration imported successfully.\nHosts left out as invalid: " + std::to_string(refused) + ".");
  EXPECT_EQ(DbAddresses(), restored);
  std::vector<std::string> hours;
  for (const std::string& address : restored) hours.push_back(address + "|60");
  EXPECT_EQ(DbRows("SELECT H.ADDRESS || '|' || S.SAMPLE_COUNT AS R FROM PING_STATS_HOURLY S JOIN HOST H ON "
                   "H.ID = S.HOST_ID WHERE S.HOUR_START = '2026-12-01 10:00:00' ORDER BY H.ID"),
            hours)
      << "every kept host keeps its statistics";
  RemoveAllHosts();

  // Exported and imported again, a host and its duplicate (another name, other thresholds) come back
  // both, with all their statistics.
  Manager->AddHost("192.0.2.50", "Router");
  Window->RefreshViews();
  Window->TableTree()->SetSelected(Window->TableTree()->FirstNode(), true);
  RunWithModals([&] { Window->acHostDuplicate->trigger(); }, {[](QWidget* modal) {
                  auto* dialog = qobject_cast<TfmAddHost*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  dialog->leDisplayName->setText(QStringLiteral("Router, strict"));
                  dialog->cbUseCustomSettings->setChecked(true);
                  dialog->seThresholdGood->setValue(20);
                  dialog->btOK->click();
                }});
  const std::vector<std::pair<std::string, std::string>> duplicated{{"192.0.2.50", "Router"},
                                                                    {"192.0.2.50", "Router, strict"}};
  ASSERT_EQ(Hosts(), duplicated);
  {
    TDBLock lock(*Db);
    for (const THostSnapshot& host : Manager->GetSnapshot())
      for (const char* hour : {"2026-12-01 10:00:00", "2026-12-01 11:00:00"})
        Db->Exec("INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT, SUCCESS_COUNT) VALUES (" +
                 std::to_string(host.HostID) + ", '" + hour + "', 3600, " + std::to_string(3500 + host.HostID) + ")");
  }
  const std::string hostRows =
      "SELECT ID || '|' || ADDRESS || '|' || DISPLAY_NAME || '|' || USE_CUSTOM_SETTINGS || '|' || "
      "IFNULL(THRESHOLD_GOOD, '') AS R FROM HOST ORDER BY ID";
  const std::string statRows =
      "SELECT HOST_ID || '|' || HOUR_START || '|' || SAMPLE_COUNT || '|' || SUCCESS_COUNT AS R FROM PING_STATS_HOURLY "
      "WHERE HOUR_START < '2026-12-02' ORDER BY HOST_ID, HOUR_START";
  const std::vector<std::string> hostsBefore = DbRows(hostRows);
  const std::vector<std::string> statsBefore = DbRows(statRows);
  ASSERT_EQ(statsBefore.size(), 4u);
  const QString exported = Folder.filePath(QStringLiteral("duplicated.db"));
  RunWithModals([&] { Window->acExportConfig->trigger(); }, {ChooseFile(exported)});
  RemoveAllHosts();
  ASSERT_TRUE(DbRows(statRows).empty());
  TBoxSeen back;
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(exported), AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &back)});
  EXPECT_EQ(back.Text.toStdString(), "Configuration imported successfully.");
  EXPECT_EQ(Hosts(), duplicated);
  EXPECT_EQ(DbRows(hostRows), hostsBefore);
  EXPECT_EQ(DbRows(statRows), statsBefore);
}

// IPv4 number forms through the host dialog, a host import file and a configuration file: each is
// refused with the reason that names its leading zero, or is monitored as it was typed and probed at
// the one address that text means. Four decimal parts are decimal with or without leading zeros; a
// shorter form, a single number or a hexadecimal part is read as the resolver reads it, and a
// leading zero there (octal to the resolver) is refused. Nothing leaves the process.
TEST_F(CommandsTest, NumberFormsAreRefusedWithTheirReasonOrProbeTheAddressTheyShow) {
  struct TCase {
    const char* Entry;
    const char* Probed;  // nullptr: refused
    const char* Why;
  };
  const TCase cases[] = {
      {"127.0.0.10", "127.0.0.10", "a dotted quad"},
      {"0127.0.0.010", "127.0.0.10", "four parts with leading zeros are decimal (not 87.0.0.8)"},
      {"127.1", "127.0.0.1", "a short form"},
      {"127.0.1", "127.0.0.1", "three parts: the last fills two bytes"},
      {"2130706433", "127.0.0.1", "one 32-bit number"},
      {"0x7f.1", "127.0.0.1", "a hexadecimal part"},
      {"0x7f.0.0.0xa", "127.0.0.10", "four parts, hexadecimal ones among them"},
      {"0x7F00000B", "127.0.0.11", "one hexadecimal number"},
      {"0177.1", nullptr, "a short form with a leading zero"},
      {"012.077.1", nullptr, "leading zeros in a short form"},
      {"0x7f.010.0.1", nullptr, "a leading zero beside a hexadecimal part"},
      {"017700000001", nullptr, "one number with a leading zero"},
  };
  const std::string reason =
      "A part of this IPv4 address has a leading zero: write the address as four decimal numbers, or leave out "
      "the leading zeros.";
  std::vector<std::string> accepted;
  int64_t refused = 0;
  for (const TCase& c : cases) {
    if (c.Probed != nullptr)
      accepted.emplace_back(c.Entry);
    else
      ++refused;
  }
  // Every host shows its entry as typed and is probed at the address its entry means.
  const auto checkProbes = [&](const char* path) {
    SCOPED_TRACE(path);
    std::vector<std::string> shown;
    for (const THostSnapshot& host : Manager->GetSnapshot()) shown.push_back(host.Address);
    ASSERT_EQ(shown, accepted);
    for (const TCase& c : cases) {
      if (c.Probed == nullptr) continue;
      const auto resolved = [&] {
        for (const THostSnapshot& host : Manager->GetSnapshot())
          if (host.Address == c.Entry) return host.ResolvedAddress;
        return std::string();
      };
      ASSERT_EQ_WITHIN(resolved(), c.Probed, 5000) << c.Why;
      EXPECT_GT(Net.ProbeCount(c.Probed), 0) << c.Why;
    }
    EXPECT_EQ(Net.ProbeCount("87.0.0.8"), 0) << "no part is read as octal";
  };

  // The host dialog: a refused entry keeps the dialog open with the reason.
  for (const TCase& c : cases) {
    const TBoxSeen seen = EnterInHostDialog(c.Entry);
    EXPECT_EQ(seen.Text.toStdString(), c.Probed == nullptr ? reason : "") << c.Why;
  }
  checkProbes("the host dialog");
  RemoveAllHosts();

  QByteArray file;
  for (const TCase& c : cases) file += QByteArray(c.Entry) + "\n";
  TBoxSeen imported;
  RunWithModals([&] { Window->acImportHosts->trigger(); },
                {ChooseFile(WriteFile(QStringLiteral("forms.txt"), file)), AnswerBox(QMessageBox::Ok, &imported)});
  EXPECT_EQ(imported.Text.toStdString(),
            QStringLiteral("Imported %1 host(s).\nSkipped as duplicates: 0. Refused as invalid: %2.")
                .arg(accepted.size())
                .arg(refused)
                .toStdString());
  checkProbes("the host import");
  RemoveAllHosts();

  std::vector<std::pair<std::string, std::string>> rows;
  for (const TCase& c : cases) rows.emplace_back(c.Entry, c.Why);
  TBoxSeen done;
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(MakeConfiguration(Folder.filePath(QStringLiteral("forms.db")), rows)),
                 AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &done)});
  EXPECT_EQ(done.Text.toStdString(),
            "Configuration imported successfully.\nHosts left out as invalid: " + std::to_string(refused) + ".");
  checkProbes("the configuration import");
}

TEST_F(CommandsTest, ALongConfigurationImportShowsProgressAndCanBeCancelled) {
  Manager->AddHost("192.0.2.85", "Kept");
  const QString file = MakeConfiguration(Folder.filePath(QStringLiteral("slow.db")), {{"198.51.100.20", "New"}});
  std::atomic<bool> cancelled{false};
  Window->ConfigImportProgressHook = [&] { WaitOnWorker([&] { return cancelled.load(); }); };
  TBoxSeen seen;
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(file), AnswerBox(QMessageBox::Yes),
                 [&](QWidget* modal) {
                   ASSERT_EQ(modal->objectName(), QStringLiteral("fmImportProgress"));
                   EXPECT_EQ(modal->windowTitle(), QStringLiteral("Import Configuration"));
                   auto* label = modal->findChild<QLabel*>(QStringLiteral("lbImportStage"));
                   ASSERT_NE(label, nullptr);
                   EXPECT_FALSE(label->text().isEmpty());
                   auto* cancel = modal->findChild<QPushButton*>(QStringLiteral("btCancel"));
                   ASSERT_NE(cancel, nullptr);
                   cancel->click();
                   EXPECT_TRUE(modal->isVisible()) << "the dialog stays until the job has ended";
                   cancelled = true;
                 },
                 AnswerBox(QMessageBox::Ok, &seen)},
                /*passProgress=*/false);
  Window->ConfigImportProgressHook = nullptr;
  EXPECT_EQ(seen.Text, QStringLiteral("The import was cancelled.\nNothing was changed."));
  using TPair = std::pair<std::string, std::string>;
  EXPECT_EQ(Hosts(), (std::vector<TPair>{{"192.0.2.85", "Kept"}}));
  EXPECT_EQ(DbAddresses(), (std::vector<std::string>{"192.0.2.85"}));
  EXPECT_FALSE(SafetyCopyLeft(*Db));
  EXPECT_TRUE(Window->findChild<QTimer*>(QStringLiteral("tmRefresh"))->isActive());
}

TEST_F(CommandsTest, ImportOfABadFileShowsImportErrorAndKeepsTheData) {
  Net.SetReply("192.0.2.21", true);
  Manager->AddHost("192.0.2.21", "Kept");
  Window->RefreshViews();
  const QString bad = WriteFile(QStringLiteral("bad.db"), QByteArray("this is not a database file\n").repeated(100));

  // "No" leaves everything as it is.
  RunWithModals([&] { Window->acImportConfig->trigger(); }, {ChooseFile(bad), AnswerBox(QMessageBox::No)});
  TBoxSeen error;
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(bad), AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &error)});
  EXPECT_EQ(error.Title, QStringLiteral("Import Error"));
  EXPECT_EQ(error.Icon, QMessageBox::Critical);
  // Worded for people and naming the file, not "Unknown DB error (26): file is not a database".
  EXPECT_EQ(error.Text, QStringLiteral("The file %1 is not an Echoplot database.").arg(Isolated(bad)));

  using TPair = std::pair<std::string, std::string>;
  EXPECT_EQ(Hosts(), (std::vector<TPair>{{"192.0.2.21", "Kept"}}));
  // The database still holds the host: a fresh load finds it.
  Manager->StopAll();
  Manager->LoadHosts();
  EXPECT_EQ(Hosts(), (std::vector<TPair>{{"192.0.2.21", "Kept"}}));
  Manager->StartAll();
  // Monitoring went on after the failed import.
  EXPECT_TRUE(Window->findChild<QTimer*>(QStringLiteral("tmRefresh"))->isActive());
  EXPECT_TRUE(Window->findChild<QTimer*>(QStringLiteral("tmMaintenance"))->isActive());
  const int before = Net.ProbeCount("192.0.2.21");
  QTest::qWait(300);
  EXPECT_GT(Net.ProbeCount("192.0.2.21"), before);
}

// A configuration file that the system refuses, or that is no plain file, is told in the program's
// language with the system's reason, not as "System error. Code: 21. ..." or "Not a regular file: ...".
TEST_F(CommandsTest, AConfigurationFileThatCannotBeUsedSaysWhyInTheProgramsLanguage) {
  Manager->AddHost("192.0.2.21", "Kept");
  const QString folder = Folder.filePath(QStringLiteral("folder.db"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString loop = Folder.filePath(QStringLiteral("loop.db"));
  ASSERT_TRUE(QFile::link(loop, loop));
  const QString socketPath = Folder.filePath(QStringLiteral("socket.db"));
  const TBoundSocket listener(socketPath);
  ASSERT_TRUE(listener.Bound()) << socketPath.toStdString();
  const auto shown = [](const QString& path) { return QString::fromStdString(Isolated(path.toStdString())); };
  const struct {
    const char* Why;
    QString Path;
    QString English;
    QString German;
  } cases[] = {
      {"a folder", folder, QStringLiteral("The file ") + shown(folder) + QStringLiteral(" cannot be used: Is a directory"),
       QStringLiteral("Die Datei ") + shown(folder) + QStringLiteral(" kann nicht verwendet werden: Ist ein Verzeichnis")},
      {"a loop of symbolic links", loop,
       QStringLiteral("The file ") + shown(loop) + QStringLiteral(" cannot be used: Too many levels of symbolic links"),
       QStringLiteral("Die Datei ") + shown(loop) +
           QStringLiteral(" kann nicht verwendet werden: Zu viele Ebenen symbolischer Verknüpfungen")},
      {"a UNIX socket", socketPath,
       QStringLiteral("The file ") + shown(socketPath) + QStringLiteral(" cannot be used: not a regular file"),
       QStringLiteral("Die Datei ") + shown(socketPath) + QStringLiteral(" kann nicht verwendet werden: keine reguläre Datei")},
  };
  for (const auto& c : cases)
    for (const bool german : {false, true}) {
      SCOPED_TRACE(std::string(c.Why) + (german ? ", German" : ", English"));
      Lang().SetLanguage(german ? "German" : "English");
      TBoxSeen error;
      RunWithModals([&] { Window->acImportConfig->trigger(); },
                    {ChooseFile(c.Path), AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &error)});
      EXPECT_EQ(error.Icon, QMessageBox::Critical);
      EXPECT_EQ(error.Text.toStdString(), (german ? c.German : c.English).toStdString());
    }
  Lang().SetLanguage("English");
  using TPair = std::pair<std::string, std::string>;
  EXPECT_EQ(Hosts(), (std::vector<TPair>{{"192.0.2.21", "Kept"}}));
}

TEST_F(CommandsTest, ImportOfAForeignOrTriggerLadenFileLeavesTheOriginalUsable) {
  Net.SetReply("192.0.2.41", true);
  Manager->AddHost("192.0.2.41", "Kept");
  Window->RefreshViews();
  // Another program's database with tables of our names but other columns.
  const QString foreign = Folder.filePath(QStringLiteral("foreign.db"));
  {
    struct TRaw : TSQLiteDBEx {
      explicit TRaw(const std::string& f) : TSQLiteDBEx(f) {}
      void InitializeDatabase() override {}
    } raw(foreign.toStdString());
    TDBLock lock(raw);
    raw.Exec("CREATE TABLE host (id INTEGER PRIMARY KEY, hostname TEXT); CREATE TABLE setting (k TEXT, v TEXT);"
             "INSERT INTO host (hostname) VALUES ('db.example');");
  }
  TBoxSeen error;
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(foreign), AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok, &error)});
  EXPECT_EQ(error.Title, QStringLiteral("Import Error"));
  EXPECT_EQ(error.Icon, QMessageBox::Critical);
  EXPECT_EQ(error.Text, QStringLiteral("The file %1 is not an Echoplot database.").arg(Isolated(foreign)));
  using TPair = std::pair<std::string, std::string>;
  EXPECT_EQ(Hosts(), (std::vector<TPair>{{"192.0.2.41", "Kept"}}));

  // Our own export carrying a trigger that would fail every later flush: its rows come in, the
  // trigger does not.
  const QString laden = Folder.filePath(QStringLiteral("trigger.db"));
  {
    TEchoplotDB other(laden.toStdString());
    TDBLock lock(other);
    other.Exec("INSERT INTO HOST (ADDRESS, DISPLAY_NAME) VALUES ('192.0.2.42', 'Imported');"
               "CREATE TABLE AUDIT (HOST_ID INTEGER REFERENCES HOST(ID));"
               "CREATE TRIGGER TRG AFTER INSERT ON PING_STATS_HOURLY BEGIN INSERT INTO AUDIT VALUES (-1); END;");
  }
  Net.SetReply("192.0.2.42", true);
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(laden), AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok)});
  EXPECT_EQ(Hosts(), (std::vector<TPair>{{"192.0.2.42", "Imported"}}));
  ASSERT_TRUE_WITHIN(Manager->GetSnapshot().front().Status != hsNone, 5000);
  Window->MaintenanceTimer();  // a flush after the import
  EXPECT_FALSE(Window->WriteWarning()->isVisible()) << Window->WriteWarning()->text().toStdString();
  TDBLock lock(*Db);
  Db->Prepare("SELECT COUNT(*) AS N FROM PING_STATS_HOURLY");
  ASSERT_TRUE(Db->Step());
  EXPECT_EQ(Db->GetInt("N"), 1);
  Db->FinalizeStatement();
}

// The settings store and the host manager on the one database, as in the program.
class ImportSettingsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::UseTemporaryDataFolder(); }

  void SetUp() override {
    Lang().SetLanguage("English");
    THostManagerServices services;
    services.Clock = &Clock;
    services.MakeProvider = [this] { return Net.MakeProvider(); };
    services.Db = []() -> TSQLiteDBEx& { return Database(); };
    Manager = std::make_unique<THostManager>(std::move(services));
    Window = std::make_unique<TfmMain>(*Manager);
  }

  void TearDown() override {
    Window.reset();
    Manager.reset();
    {
      TDBLock lock(Database());
      Database().Exec("DELETE FROM HOST; DELETE FROM SETTING");
    }
    Settings().Load();
    Lang().SetLanguage("English");
  }

  std::string Stored(const std::string& key) {
    TDBLock lock(Database());
    TStatementScope scope(Database());
    Database().Prepare("SELECT VALUE FROM SETTING WHERE NAME = :NAME");
    Database().BindText("NAME", key);
    const std::string value = Database().Step() ? Database().GetText("VALUE") : "(none)";
    Database().FinalizeStatement();
    return value;
  }

  QTemporaryDir Folder;
  test::TFakeNetwork Net;
  test::TFastClock Clock;
  std::unique_ptr<THostManager> Manager;
  std::unique_ptr<TfmMain> Window;
};

TEST_F(ImportSettingsTest, ImportedSettingsTakeEffectAndTheSettingsDialogKeepsThem) {
  Settings().SetInt("TILE_SIZE", 1);
  Settings().SetInt("PING_INTERVAL", 1000);
  Settings().Save();
  ASSERT_EQ(Window->TileSize(), 1);
  const QString source = Folder.filePath(QStringLiteral("settings.db"));
  {
    TEchoplotDB other(source.toStdString());
    TDBLock lock(other);
    other.Exec("INSERT INTO SETTING VALUES ('TILE_SIZE', '2'), ('PING_INTERVAL', '3000'), ('LANGUAGE', 'German');"
               "INSERT INTO HOST (ADDRESS) VALUES ('192.0.2.51')");
  }
  RunWithModals([&] { Window->acImportConfig->trigger(); },
                {ChooseFile(source), AnswerBox(QMessageBox::Yes), AnswerBox(QMessageBox::Ok)});
  EXPECT_EQ(Settings().GetInt("PING_INTERVAL", 0), 3000) << "the ping threads read it on their next cycle";
  EXPECT_EQ(Window->TileSize(), 2) << "applied as after the settings dialog";
  EXPECT_TRUE(Window->acTileSizeLarge->isChecked());
  // The windows are translated already: the imported language waits for the next start.
  EXPECT_EQ(Lang().LanguageName(), "English");
  EXPECT_EQ(Settings().GetString("LANGUAGE", ""), "German");

  int shownInterval = 0;
  RunWithModals([&] { Window->acSettings->trigger(); },
                {[&](QWidget* modal) {
                  auto* dialog = qobject_cast<TfmSettings*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  shownInterval = dialog->sePingInterval->value();
                  dialog->btOK->click();
                }});
  EXPECT_EQ(Stored("PING_INTERVAL"), "3000") << "OK must not write the old values back";
  EXPECT_EQ(Stored("TILE_SIZE"), "2");
  EXPECT_EQ(Stored("LANGUAGE"), "German");
  EXPECT_EQ(shownInterval, 3) << "seconds";
  EXPECT_EQ(Window->TileSize(), 2);
}

TEST_F(CommandsTest, ExportOntoTheLiveDatabaseShowsExportError) {
  Manager->AddHost("192.0.2.31", "Live");
  TBoxSeen error;
  RunWithModals([&] { Window->acExportConfig->trigger(); },
                {ChooseFile(Folder.filePath(QStringLiteral("hosts.db"))), AnswerBox(QMessageBox::Ok, &error)});
  EXPECT_EQ(error.Title, QStringLiteral("Export Error"));
  EXPECT_EQ(error.Icon, QMessageBox::Critical);
  EXPECT_TRUE(error.Text.startsWith(QStringLiteral("Cannot export the database onto itself"))) << error.Text.toStdString();
  EXPECT_EQ(Hosts().size(), 1u);
}

// The export runs beside the window: the window's timers run, the hosts are probed, the progress
// dialog comes up with Cancel, and a cancelled export leaves the file there as it was.
TEST_F(CommandsTest, ALongExportShowsProgressWhileMonitoringGoesOnAndCanBeCancelled) {
  Net.SetReply("192.0.2.41", true);
  const int32_t id = Manager->AddHost("192.0.2.41", "Watched")->ID;
  const QString target = WriteFile(QStringLiteral("previous.db"), "an earlier export");
  const auto results = [&] {
    THostManagerLock lock(*Manager);
    return Manager->FindHostByID(id)->HistoryCount();
  };
  std::atomic<int> uiTicks{0};
  QTimer uiProbe;
  QObject::connect(&uiProbe, &QTimer::timeout, [&] { ++uiTicks; });
  uiProbe.start(20);
  std::atomic<bool> cancelled{false};
  std::atomic<bool> wentOn{false};
  Window->ConfigExportProgressHook = [&] {
    const int before = results();
    const int ticks = uiTicks.load();
    if (WaitOnWorker([&] { return results() >= before + 3 && uiTicks.load() >= ticks + 3; })) wentOn = true;
    WaitOnWorker([&] { return cancelled.load(); });
  };
  QString stage;
  RunWithModals([&] { Window->acExportConfig->trigger(); },
                {ChooseFile(target),
                 [&](QWidget* modal) {
                   ASSERT_EQ(modal->objectName(), QStringLiteral("fmImportProgress"));
                   EXPECT_EQ(modal->windowTitle(), QStringLiteral("Export Configuration"));
                   stage = modal->findChild<QLabel*>(QStringLiteral("lbImportStage"))->text();
                   auto* cancel = modal->findChild<QPushButton*>(QStringLiteral("btCancel"));
                   ASSERT_NE(cancel, nullptr);
                   cancel->click();
                   cancelled = true;
                 }},
                /*passProgress=*/false);
  Window->ConfigExportProgressHook = nullptr;
  EXPECT_TRUE(wentOn) << "the window's timers and the probes go on during the export";
  EXPECT_EQ(stage, QStringLiteral("Copying the database"));
  QFile kept(target);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("an earlier export")) << "a cancelled export changes nothing";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing to report after a cancel";
}

// A copy that cannot be written says why: the system's reason in the program's language, which need
// not be the locale's (the C library here speaks English whatever the program's language).
TEST_F(CommandsTest, AnExportThatCannotBeWrittenSaysWhy) {
  const QString target = Folder.filePath(QStringLiteral("missing/export.db"));
  const QString shown = QString::fromStdString(Isolated(target.toStdString()));
  const struct {
    const char* Language;
    QString Title;
    QString Text;
  } languages[] = {
      {"English", QStringLiteral("Export Error"),
       QStringLiteral("The file ") + shown + QStringLiteral(" cannot be written: No such file or directory")},
      {"German", QStringLiteral("Exportfehler"),
       QStringLiteral("Die Datei ") + shown +
           QStringLiteral(" kann nicht geschrieben werden: Datei oder Verzeichnis nicht gefunden")},
  };
  for (const auto& language : languages) {
    SCOPED_TRACE(language.Language);
    Lang().SetLanguage(language.Language);
    TBoxSeen error;
    RunWithModals([&] { Window->acExportConfig->trigger(); },
                  {ChooseFile(target), AnswerBox(QMessageBox::Ok, &error)});
    EXPECT_EQ(error.Title.toStdString(), language.Title.toStdString());
    EXPECT_EQ(error.Text.toStdString(), language.Text.toStdString());
  }
}

// SQLite takes a file system that refuses locks for a file that another program holds: the box says
// what it is, in the program's language.
TEST_F(CommandsTest, AnExportOntoAFileSystemWithoutLocksSaysSo) {
  const QString files = Folder.filePath(QStringLiteral("files")), onto = Folder.filePath(QStringLiteral("mount"));
  ASSERT_TRUE(QDir().mkpath(files));
  ASSERT_TRUE(QDir().mkpath(onto));
  const test_support::TNoLocksMount mount(files.toStdString(), onto.toStdString());
  if (!mount.Unavailable().empty()) GTEST_SKIP() << mount.Unavailable();
  const QString target = onto + QStringLiteral("/export.db");
  const QString shown = QString::fromStdString(Isolated(target.toStdString()));
  const struct {
    const char* Language;
    QString Text;
  } languages[] = {
      {"English", QStringLiteral("The file ") + shown +
                      QStringLiteral(" cannot be written: its file system does not support file locks (No locks "
                                     "available).")},
      {"German", QStringLiteral("Die Datei ") + shown +
                     QStringLiteral(" kann nicht geschrieben werden: Ihr Dateisystem unterstützt keine Dateisperren "
                                    "(Keine Sperren verfügbar).")},
  };
  for (const auto& language : languages) {
    SCOPED_TRACE(language.Language);
    Lang().SetLanguage(language.Language);
    TBoxSeen error;
    RunWithModals([&] { Window->acExportConfig->trigger(); },
                  {ChooseFile(target), AnswerBox(QMessageBox::Ok, &error)});
    EXPECT_EQ(error.Text.toStdString(), language.Text.toStdString());
    EXPECT_TRUE(QDir(files).isEmpty()) << "nothing is left behind";
  }
}

// ---- settings, about, online help ---------------------------------------------------------------

TEST_F(CommandsTest, OnlineHelpOpensTheManualOrSaysWhyNotAndAboutShowsTheBox) {
  // The launcher runs beside the window: the command returns at once, and a launcher that runs and
  // fails (no browser it could find) is told as one that could not be started, in the program's language.
  test::TFakeWebLauncher launcher;
  ASSERT_TRUE(launcher.Valid());
  const QString manual = QString::fromLatin1(kOnlineHelpUrl);
  struct TCase {
    const char* Language;
    const char* Title;
    const char* Refusal;
  };
  const TCase cases[] = {
      {"English", "Online Help",
       "The page https://www.quorvel.com/echoplot/manual cannot be opened: the system could not start the "
       "program that shows web pages."},
      {"German", "Online-Hilfe",
       "Die Seite https://www.quorvel.com/echoplot/manual kann nicht geöffnet werden: Das System konnte das "
       "Programm, das Webseiten anzeigt, nicht starten."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Language);
    Lang().SetLanguage(c.Language);
    Window->TranslateComponentTree(Window.get());

    test::TBoxAnswerer boxes;
    launcher.SetStatus(0);
    Window->acHelpOnline->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::TFakeWebLauncher::Running() == 0; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(launcher.TakeOpened().toStdString(), (manual + QLatin1Char('\n')).toStdString());
    EXPECT_TRUE(boxes.Seen.empty()) << "a box although the page opened";

    boxes.Seen.clear();
    launcher.SetStatus(3);
    Window->acHelpOnline->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Seen.empty() && test::TFakeWebLauncher::Running() == 0; }, 60000));
    EXPECT_EQ(launcher.TakeOpened().toStdString(), (manual + QLatin1Char('\n')).toStdString());
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen.front().Parent, Window.get());
    EXPECT_EQ(boxes.Seen.front().Title.toStdString(), c.Title);
    EXPECT_EQ(boxes.Seen.front().Text.toStdString(), c.Refusal);
  }
  Lang().SetLanguage("English");
  Window->TranslateComponentTree(Window.get());

  QString title;
  RunWithModals([&] { Window->acAbout->trigger(); },
                {[&](QWidget* modal) {
                  ASSERT_NE(qobject_cast<TfmAbout*>(modal), nullptr);
                  title = modal->windowTitle();
                  qobject_cast<QDialog*>(modal)->accept();
                }});
  EXPECT_EQ(title, QStringLiteral("About Quorvel Network Echoplot"));
}

TEST_F(CommandsTest, SettingsOkReappliesTheTileSizeCancelChangesNothing) {
  ASSERT_EQ(Window->TileSize(), 1);
  RunWithModals([&] { Window->acSettings->trigger(); },
                {[](QWidget* modal) {
                  auto* dialog = qobject_cast<TfmSettings*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  dialog->rbTileLarge->setChecked(true);
                  dialog->btCancel->click();
                }});
  EXPECT_EQ(Window->TileSize(), 1);
  RunWithModals([&] { Window->acSettings->trigger(); },
                {[](QWidget* modal) {
                  auto* dialog = qobject_cast<TfmSettings*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  dialog->rbTileLarge->setChecked(true);
                  dialog->btOK->click();
                }});
  EXPECT_EQ(Window->TileSize(), 2);
  EXPECT_TRUE(Window->acTileSizeLarge->isChecked());
  Settings().SetInt("TILE_SIZE", 1);
  Settings().Save();
}

// ---- language menu and window translation -------------------------------------------------------

TEST_F(CommandsTest, LanguageMenuListsEveryLanguageAndTicksTheCurrentOne) {
  Lang().SetLanguage("French");
  Window->show();
  QMenu* menu = Window->LanguageMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title(), QStringLiteral("&Language")) << "the caption is never translated";
  QStringList names, ticked;
  for (QAction* item : menu->actions()) {
    names << item->text();
    if (item->isChecked()) ticked << item->text();
  }
  ASSERT_EQ(names.size(), 26);
  QStringList sorted = names;
  std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
    return a.toStdString() < b.toStdString();
  });
  EXPECT_EQ(names, sorted);
  EXPECT_TRUE(names.contains(QStringLiteral("English")));
  EXPECT_TRUE(names.contains(QStringLiteral("Chinese (Traditional)")));
  EXPECT_EQ(ticked, QStringList{QStringLiteral("French")});
  // The walk of a shown window leaves the language names alone.
  Window->hide();
  Lang().SetLanguage("German");
  Window->show();
  for (QAction* item : menu->actions()) EXPECT_TRUE(sorted.contains(item->text())) << item->text().toStdString();
}

TEST_F(CommandsTest, ChoosingALanguageStoresItAndAsksToRestart) {
  Window->show();
  const auto item = [this](const char* name) -> QAction* {
    for (QAction* action : Window->LanguageMenu()->actions())
      if (action->text() == QLatin1String(name)) return action;
    ADD_FAILURE() << "no item " << name;
    return nullptr;
  };
  const QString addCaption = Window->acAddHost->text();

  // The current language: nothing happens, no question.
  {
    test::TModalHandler none([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    item("English")->trigger();
    QTest::qWait(50);
    EXPECT_FALSE(none.Handled());
  }

  // Another language, Cancel: stored, the tick moves, no restart; the window keeps its texts.
  TBoxSeen seen;
  RunWithModals([&] { item("French")->trigger(); }, {AnswerBox(QMessageBox::Cancel, &seen)});
  EXPECT_EQ(seen.Title, QStringLiteral("Echoplot"));
  EXPECT_EQ(seen.Text, Tr("Your changes will take effect after a restart. Restart now?"));
  EXPECT_TRUE(seen.Text.startsWith(QString::fromUtf8("Vos modifications prendront effet"))) << "already in the new language";
  EXPECT_EQ(seen.Icon, QMessageBox::Question);
  EXPECT_EQ(Lang().LanguageName(), "French");
  EXPECT_EQ(Settings().GetString("LANGUAGE", ""), "French");
  EXPECT_EQ(Restarts, 0);
  EXPECT_TRUE(item("French")->isChecked());
  EXPECT_FALSE(item("English")->isChecked());
  EXPECT_EQ(Window->acAddHost->text(), addCaption);
  // Texts formatted at run time follow at once.
  Window->UpdateStatusBar();
  EXPECT_EQ(Window->StatusPanelText(2), QString::fromStdString(TranslateFormat("\u274C %d offline", {0})));
  EXPECT_NE(Window->StatusPanelText(2), QStringLiteral("\u274C 0 offline"));

  // Another language, OK: restart.
  RunWithModals([&] { item("German")->trigger(); }, {AnswerBox(QMessageBox::Ok)});
  EXPECT_EQ(Restarts, 1);
  EXPECT_EQ(Settings().GetString("LANGUAGE", ""), "German");

  Settings().SetString("LANGUAGE", "English");
  Settings().Save();
}

// The new process refused (a process limit): the language stays stored, the program goes on, and the
// box says so in the new language, not in the words of the layer that started the process.
TEST_F(CommandsTest, ARestartTheSystemRefusesIsToldInTheNewLanguage) {
  Window->show();
  Window->RestartApplication = [this] {
    ++Restarts;
    throw EOSError("Cannot restart /usr/bin/echoplot: Resource temporarily unavailable");
  };
  QAction* german = nullptr;
  for (QAction* action : Window->LanguageMenu()->actions())
    if (action->text() == QLatin1String("German")) german = action;
  ASSERT_NE(german, nullptr);
  TBoxSeen seen;
  RunWithModals([&] { german->trigger(); }, {AnswerBox(QMessageBox::Ok), AnswerBox(QMessageBox::Ok, &seen)});
  EXPECT_EQ(Restarts, 1);
  EXPECT_EQ(seen.Icon, QMessageBox::Critical);
  EXPECT_EQ(seen.Text.toStdString(),
            "Echoplot konnte nicht neu gestartet werden. Die neue Sprache gilt ab dem nächsten Start von Echoplot.");
  EXPECT_EQ(Settings().GetString("LANGUAGE", ""), "German");
  for (QAction* action : Window->LanguageMenu()->actions())  // the menu is built anew
    EXPECT_EQ(action->isChecked(), action->text() == QLatin1String("German")) << action->text().toStdString();
  Lang().SetLanguage("English");
  Settings().SetString("LANGUAGE", "English");
  Settings().Save();
}

TEST_F(CommandsTest, TheMainWindowIsTranslatedWhenShown) {
  Lang().SetLanguage("German");
  Window->show();
  QMenu* file = Window->findChild<QMenu*>(QStringLiteral("mmiFile"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->title(), QStringLiteral("&Datei"));
  EXPECT_EQ(Window->acAddHost->text(), QString::fromUtf8("&Hinzufügen"));
  EXPECT_EQ(Window->acAddHost->iconText(), QString::fromUtf8("Hinzufügen")) << "the tool button shows no key";
  EXPECT_EQ(Window->acAddHost->toolTip(), Tr("Add a new host to monitor"));
  EXPECT_EQ(Window->acImportHosts->text(), Tr("&Import Hosts..."));
  EXPECT_TRUE(Window->acImportHosts->text().startsWith(QStringLiteral("Hosts &importieren")));
  EXPECT_EQ(Window->pmiTrayExit->text(), Tr("E&xit"));
  EXPECT_NE(Window->pmiTrayExit->text(), QStringLiteral("E&xit"));
  EXPECT_EQ(Window->TilesFilter()->placeholderText(), QStringLiteral("Schnellfilter"));
  EXPECT_EQ(Window->LanguageMenu()->title(), QStringLiteral("&Language"));
  EXPECT_EQ(Window->windowTitle(), QStringLiteral("Echoplot"));

  // The column captions of both trees are translated, and a second show changes nothing further.
  const auto captions = [](TLumivexStringTree* tree) {
    QStringList texts;
    lumivex::TLumivexTreeColumns* columns = tree->Header()->Columns();
    for (int i = 0; i < columns->Count(); ++i) texts << columns->ColumnAt(i)->Text();
    return texts;
  };
  const QStringList table = captions(Window->TableTree());
  const QStringList route = captions(Window->RouteView()->Tree());
  EXPECT_TRUE(table.contains(QStringLiteral("Adresse")) && table.contains(QStringLiteral("Latenz")) &&
              table.contains(QString::fromUtf8("Qualität")))
      << table.join(QLatin1Char(',')).toStdString();
  EXPECT_FALSE(table.contains(QStringLiteral("Address")) || table.contains(QStringLiteral("Latency")));
  EXPECT_TRUE(route.contains(QStringLiteral("Adresse")) && route.contains(QStringLiteral("Verlauf")))
      << route.join(QLatin1Char(',')).toStdString();
  Window->hide();
  Window->show();
  EXPECT_EQ(captions(Window->TableTree()), table);
}

TEST_F(CommandsTest, QuestionButtonsSpeakTheLanguageInForce) {
  Lang().SetLanguage("German");
  QString yes, no;
  RunWithModals([&] { Window->acAddSampleHosts->trigger(); },
                {[&](QWidget* modal) {
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  ASSERT_NE(box, nullptr);
                  yes = box->button(QMessageBox::Yes)->text().remove(QLatin1Char('&'));
                  no = box->button(QMessageBox::No)->text().remove(QLatin1Char('&'));
                  box->button(QMessageBox::No)->click();
                }});
  EXPECT_EQ(yes, QStringLiteral("Ja"));
  EXPECT_EQ(no, QStringLiteral("Nein"));
  EXPECT_TRUE(Hosts().empty());
}

TEST_F(CommandsTest, OtherWindowsAreTranslatedWhenShownAndHidden) {
  Lang().SetLanguage("German");
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Settings"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* tabs = new QTabWidget(&dialog);
  tabs->addTab(new QWidget(tabs), QStringLiteral("General"));
  auto* group = new QGroupBox(QStringLiteral("Theme"), &dialog);
  auto* label = new QLabel(QStringLiteral("Sound file:"), &dialog);
  auto* combo = new QComboBox(&dialog);
  combo->addItems({QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("Use system setting")});
  combo->setCurrentIndex(1);
  auto* edit = new QLineEdit(QStringLiteral("Table"), &dialog);
  edit->setPlaceholderText(QStringLiteral("Quick filter"));
  auto* button = new QPushButton(QStringLiteral("Cancel"), &dialog);
  for (QWidget* w : std::initializer_list<QWidget*>{tabs, group, label, combo, edit, button}) layout->addWidget(w);

  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), Tr("Settings"));
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Allgemein"));
  EXPECT_EQ(group->title(), Tr("Theme"));
  EXPECT_EQ(label->text(), Tr("Sound file:"));
  EXPECT_EQ(combo->itemText(0), Tr("Light"));
  EXPECT_EQ(combo->itemText(2), Tr("Use system setting"));
  EXPECT_EQ(combo->currentIndex(), 1);
  EXPECT_EQ(edit->text(), QStringLiteral("Table")) << "an edit's content is the user's";
  EXPECT_EQ(edit->placeholderText(), QStringLiteral("Schnellfilter"));
  EXPECT_EQ(button->text(), QStringLiteral("Abbrechen"));
  EXPECT_NE(label->text(), QStringLiteral("Sound file:"));

  // A source text typed while the window is open is the user's too: hiding leaves it alone.
  edit->setText(QStringLiteral("Tiles"));
  dialog.hide();
  EXPECT_EQ(edit->text(), QStringLiteral("Tiles"));
  // Showing again changes nothing further.
  const QString before = label->text();
  dialog.show();
  EXPECT_EQ(label->text(), before);
  EXPECT_EQ(combo->currentIndex(), 1);
}

TEST_F(CommandsTest, WhatTheUserTypesIsNeverTranslated) {
  Lang().SetLanguage("German");
  Window->show();
  // A display name that is also a caption of the program ("Loss" is "Verlust" in German) is stored as typed.
  RunWithModals([&] { Window->acAddHost->trigger(); }, {[](QWidget* modal) {
                  auto* dialog = qobject_cast<TfmAddHost*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  dialog->leAddress->setText(QStringLiteral("Data"));
                  dialog->leDisplayName->setText(QStringLiteral("Loss"));
                  dialog->btOK->click();
                }});
  ASSERT_EQ(Hosts().size(), 1u);
  EXPECT_EQ(Hosts()[0], std::make_pair(std::string("Data"), std::string("Loss")));
  // Nor on the way back into the dialog.
  Window->RefreshViews();
  Window->TableTree()->SetSelected(Window->TableTree()->FirstNode(), true);
  QString shownName;
  RunWithModals([&] { Window->acHostEdit->trigger(); }, {[&](QWidget* modal) {
                  auto* dialog = qobject_cast<TfmAddHost*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  shownName = dialog->leDisplayName->text();
                  dialog->btCancel->click();
                }});
  EXPECT_EQ(shownName, QStringLiteral("Loss"));
  EXPECT_EQ(Hosts()[0].second, "Loss");

  // The quick filter, the route page's address box and the detail panel's title of a host named by
  // its address alone keep their texts when the window is hidden and shown again.
  {
    THostManagerLock lock(*Manager);
    THost* host = Manager->FindHostByAddress("Data");
    ASSERT_NE(host, nullptr);
    host->DisplayName.clear();
  }
  Window->RefreshViews();
  Window->TableTree()->SetSelected(Window->TableTree()->FirstNode(), true);
  Window->UpdateDetailPanel();
  // A filter that keeps the host shown ("Data" is "Daten" in German): one that hid it would let go of it.
  Window->TableFilter()->setText(QStringLiteral("Data"));
  Window->RouteView()->HostCombo()->setEditText(QStringLiteral("History"));
  Window->hide();
  Window->show();
  auto* title = Window->pnDetail->findChild<QLabel*>(QStringLiteral("HostLabel"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text().remove(QChar(0x2068)).remove(QChar(0x2069)), QStringLiteral("Data")) << "not \"Daten\"";
  EXPECT_EQ(Window->TableFilter()->text(), QStringLiteral("Data"));
  EXPECT_EQ(Window->RouteView()->HostCombo()->currentText(), QStringLiteral("History"));
}

TEST(QtTranslations, QtsOwnTextsFollowTheLanguageWhereQtHasACatalogue) {
  struct TEnglishAgain {
    ~TEnglishAgain() { InstallQtTranslations("English"); }
  } english;
  const auto lookIn = [] { return QCoreApplication::translate("QFileDialog", "Look in:"); };
  ASSERT_EQ(lookIn(), QStringLiteral("Look in:"));
  ASSERT_TRUE(InstallQtTranslations("German")) << "Qt's catalogues (qt6-translations-l10n) are installed";
  EXPECT_EQ(lookIn(), QStringLiteral("Suchen in:"));
  EXPECT_TRUE(InstallQtTranslations("Japanese"));
  EXPECT_NE(lookIn(), QStringLiteral("Suchen in:")) << "one catalogue at a time";
  EXPECT_NE(lookIn(), QStringLiteral("Look in:"));
  // Qt has none for Greek (nor for Norwegian Bokmål, Swedish, Romanian, Slovenian): English, and the
  // catalogue of the language before is gone.
  EXPECT_FALSE(InstallQtTranslations("Greek"));
  EXPECT_EQ(lookIn(), QStringLiteral("Look in:"));
  EXPECT_FALSE(InstallQtTranslations("English"));
  EXPECT_FALSE(InstallQtTranslations("German", QStringLiteral("/nonexistent"))) << "a missing catalogue is English";
  EXPECT_EQ(lookIn(), QStringLiteral("Look in:"));
  // Every code named exists as a catalogue.
  std::vector<std::string> names;
  Lang().GetLanguageNames(names);
  int withCatalogue = 0;
  for (const std::string& name : names) {
    if (QtCatalogueCode(name).isEmpty()) continue;
    ++withCatalogue;
    EXPECT_TRUE(InstallQtTranslations(name)) << name;
  }
  EXPECT_EQ(withCatalogue, 20);
}

TEST_F(CommandsTest, TheImportHostsFileDialogSpeaksTheLanguageInForce) {
  Lang().SetLanguage("German");
  ASSERT_TRUE(InstallQtTranslations("German"));
  struct TEnglishAgain {
    ~TEnglishAgain() { InstallQtTranslations("English"); }
  } english;
  QString title, lookIn, cancel;
  RunWithModals([&] { Window->acImportHosts->trigger(); }, {[&](QWidget* modal) {
                  auto* dialog = qobject_cast<QFileDialog*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  title = dialog->windowTitle();
                  if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"))) lookIn = label->text();
                  if (auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
                    cancel = box->button(QDialogButtonBox::Cancel)->text();
                  dialog->reject();
                }});
  EXPECT_EQ(title, QStringLiteral("Hosts importieren"));
  EXPECT_EQ(lookIn, QStringLiteral("Suchen in:"));
  EXPECT_EQ(cancel, QStringLiteral("Abbrechen"));
}

TEST_F(CommandsTest, TheSettingsDialogOpensInTheLanguageInForce) {
  Lang().SetLanguage("German");
  QString tab, cancel;
  RunWithModals([&] { Window->acSettings->trigger(); },
                {[&](QWidget* modal) {
                  auto* dialog = qobject_cast<TfmSettings*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  tab = dialog->pcSettings->tabText(0);
                  cancel = dialog->btCancel->text();
                  dialog->btCancel->click();
                }});
  EXPECT_EQ(tab, QStringLiteral("Allgemein"));
  EXPECT_EQ(cancel, QStringLiteral("Abbrechen"));
}

// Every visible label, button and check box of a window is at least as wide as its text needs (a
// word-wrapped label: at least as high as its text needs at its width). One line per offender.
std::string TextsThatDoNotFit(QWidget* window) {
  QStringList offenders;
  QCoreApplication::processEvents();
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(window)) continue;
    QString text;
    bool wrapped = false;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      text = label->text();
      wrapped = label->wordWrap();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      text = button->text();
    }
    if (text.isEmpty()) continue;
    const QSize hint = widget->sizeHint();
    const bool fits = wrapped ? widget->heightForWidth(widget->width()) <= widget->height()
                              : widget->width() >= hint.width() && widget->height() >= hint.height();
    if (!fits)
      offenders << QStringLiteral("%1 \"%2\" is %3x%4, needs %5x%6")
                       .arg(widget->objectName(), text)
                       .arg(widget->width())
                       .arg(widget->height())
                       .arg(wrapped ? widget->width() : hint.width())
                       .arg(wrapped ? widget->heightForWidth(widget->width()) : hint.height());
  }
  return offenders.join(QLatin1Char('\n')).toStdString();
}

TEST_F(CommandsTest, DialogTextsFitInEveryLanguage) {
  std::vector<std::string> names;
  Lang().GetLanguageNames(names);
  ASSERT_EQ(names.size(), 26u);
  for (const std::string& name : names) {
    Lang().SetLanguage(name);
    SCOPED_TRACE(name);
    for (const bool edit : {false, true}) {
      TfmAddHost dialog(Window.get());
      if (edit) {
        dialog.setWindowTitle(Tr("Edit Host"));
        dialog.btOK->setText(Tr("Save"));
      }
      dialog.cbUseCustomSettings->setChecked(true);
      dialog.show();
      EXPECT_EQ(TextsThatDoNotFit(&dialog), "") << (edit ? "edit host" : "add host");
      dialog.hide();
    }
    {
      TfmSettings dialog(Window.get());
      dialog.show();
      for (int page = 0; page < dialog.pcSettings->count(); ++page) {
        dialog.pcSettings->setCurrentIndex(page);
        EXPECT_EQ(TextsThatDoNotFit(&dialog), "") << "settings page " << page;
      }
      dialog.hide();
    }
    {
      TfmAbout dialog(Window.get());
      dialog.show();
      EXPECT_EQ(TextsThatDoNotFit(&dialog), "") << "about";
      dialog.hide();
    }
    TfmNotification::ShowChanges({{"File server", sckOffline}, {"Gateway", sckOffline}});
    ASSERT_NE(TfmNotification::CurrentNotification(), nullptr);
    EXPECT_EQ(TextsThatDoNotFit(TfmNotification::CurrentNotification()), "") << "notification";
    TfmNotification::CurrentNotification()->close();
  }
  Lang().SetLanguage("English");
}

// ---- dark mode ----------------------------------------------------------------------------------

// Dark mode stays on for the rest of the process once applied, so the light case comes first.
TEST_F(CommandsTest, DarkModeSettingDecidesTheWindowsPalette) {
  const QColor light = QApplication::palette().color(QPalette::Window);
  Window.reset();
  Settings().SetInt("DARK_MODE", 0);
  Window = std::make_unique<TfmMain>(*Manager);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), light);
  Window.reset();
  Settings().SetInt("DARK_MODE", 1);
  Window = std::make_unique<TfmMain>(*Manager);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(53, 53, 53));
  Settings().SetInt("DARK_MODE", 2);
}

}  // namespace
}  // namespace echoplot

