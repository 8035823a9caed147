// Renders each window and dialog in one language and theme to PNG files:
//   echoplot_screens OUTPUT_FOLDER [LANGUAGE] [light|dark]
// LANGUAGE is a section name of the language resource ("German", "Chinese (Simplified)"); default
// English, light. The main window (table, tiles and route pages with the detail panel), the host dialog
// (add and edit), every settings page, the About box, the notification window and the message boxes
// are drawn with their real code; translation runs as in the program (on show). The data folder is a
// temporary one and the network is made up: nothing is sent anywhere, no user data is touched.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>


#include "Common/Common.DataFolder.h"
#include "Common/Common.Lang.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.PingProvider.h"
#include "Core/Core.Settings.h"
#include "GUI/GUI.AboutForm.h"
#include "GUI/GUI.AddHost.h"
#include "GUI/GUI.CommonTree.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.Notification.h"
#include "GUI/GUI.Settings.h"
#include "NetUtil/NetUtil.h"

using namespace echoplot;

namespace {

// Answers by the address's last number: .1-.3 fast, .4 slow (degraded), .5 and up silent.
class TMadeUpPing final : public TPing {
 public:
  bool Ping(const TIPAddr& address, int32_t, int32_t& roundTripTime, int32_t& ttl) override {
    const std::string text = IPAddrToStr(address);
    const int last = std::atoi(text.substr(text.rfind('.') + 1).c_str());
    if (last >= 5) return false;
    roundTripTime = last == 4 ? 280 + (++FCount % 40) : 4 + last * 7 + (++FCount % 9);
    ttl = 64;
    return true;
  }
  bool GetMACAddress(const TIPAddr&, TMACAddress&) override { return false; }

 private:
  int FCount = 0;
};

class TNoNames final : public THostInfo {
 public:
  bool ReverseLookup(const TIPAddr&, std::string& name, bool) override {
    name.clear();
    return false;
  }
  bool Resolve(const std::string&, TAddrType, TIPAddrList& list) override {
    list.clear();
    return false;
  }
};

QString Folder;
int Written = 0;

void Save(QWidget* widget, const QString& name) {
  QCoreApplication::processEvents();
  const QString file = QDir(Folder).filePath(name + QStringLiteral(".png"));
  if (widget->grab().save(file)) {
    std::printf("%s\n", file.toLocal8Bit().constData());
    ++Written;
  } else {
    std::fprintf(stderr, "could not write %s\n", file.toLocal8Bit().constData());
  }
}

// Runs the event loop for a while (the ping threads report, timers fire).
void Wait(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

QString Tr(const char* text) { return QString::fromStdString(Lang().Translate(text)); }

// A message box as the program builds it, shown (so that it is translated), drawn and closed.
void SaveBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons, const QString& name) {
  QMessageBox box(icon, title, text, buttons, owner);
  box.show();
  Save(&box, name);
  box.hide();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: echoplot_screens OUTPUT_FOLDER [LANGUAGE] [light|dark]\n");
    return 2;
  }
  // A data folder of our own before anything opens the database.
  QTemporaryDir data;
  if (!data.isValid()) return 1;
  const QByteArray runtime = (data.path() + QStringLiteral("/runtime")).toUtf8();
  QDir().mkpath(QString::fromUtf8(runtime));
  QFile::setPermissions(QString::fromUtf8(runtime), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  qputenv("XDG_RUNTIME_DIR", runtime);
  qputenv("XDG_CONFIG_HOME", (data.path() + QStringLiteral("/config")).toUtf8());
  SetDataFolderOverride(data.path().toStdString() + "/Quorvel/Echoplot");

  QApplication app(argc, argv);
  SetApplicationNames();
  Folder = QString::fromLocal8Bit(argv[1]);
  const std::string language = argc > 2 ? argv[2] : "English";
  const bool dark = argc > 3 && std::string(argv[3]) == "dark";
  if (!QDir().mkpath(Folder)) return 1;

  Settings().SetInt("DARK_MODE", dark ? 1 : 0);
  Settings().SetInt("MINIMISE_TO_TRAY", 0);
  Lang().SetLanguage(language);
  if (Lang().LanguageName() != language) {
    std::fprintf(stderr, "no language \"%s\"\n", language.c_str());
    return 2;
  }

  THostManagerServices services;
  services.MakeProvider = [] {
    return std::make_unique<TPingProvider>(std::make_unique<TMadeUpPing>(), std::make_unique<TNoNames>());
  };
  THostManager manager(std::move(services));
  {
    auto window = std::make_unique<TfmMain>(manager);
    window->resize(1100, 760);
    const struct {
      const char* Address;
      const char* Name;
    } hosts[] = {{"192.0.2.1", "Gateway"},        {"192.0.2.2", "File server (Keller)"}, {"192.0.2.3", ""},
                 {"192.0.2.4", "Slow uplink"},    {"192.0.2.5", "Printer"},              {"192.0.2.6", "Backup NAS"}};
    for (const auto& host : hosts) manager.AddHost(host.Address, host.Name);
    window->ShowAtStart(false);
    // A few seconds of results, so that the views have latencies, histories and states.
    for (int i = 0; i < 8; ++i) {
      Wait(500);
      window->tmRefreshTimer();
    }
    TLumivexStringTree* table = window->TableTree();
    if (lumivex::PLumivexNode first = table->FirstNode()) {
      table->SetSelected(first, true);
      table->SetFocusedNode(first);
    }
    window->tmRefreshTimer();
    Save(window.get(), QStringLiteral("main-table"));
    window->SwitchView(TfmMain::kPageTiles);
    window->tmRefreshTimer();
    Save(window.get(), QStringLiteral("main-tiles"));
    window->SwitchView(TfmMain::kPageRoute);
    Save(window.get(), QStringLiteral("main-route"));
    window->SwitchView(TfmMain::kPageTable);

    // The menus of the menu bar, each opened on its own.
    int index = 0;
    for (QAction* action : window->menuBar()->actions()) {
      QMenu* menu = action->menu();
      if (menu == nullptr) continue;
      menu->popup(window->mapToGlobal(QPoint(0, 0)));
      Save(menu, QStringLiteral("menu-%1").arg(++index));
      menu->hide();
    }

    {
      TfmAddHost add(window.get());
      add.cbUseCustomSettings->setChecked(true);
      add.leAddress->setText(QStringLiteral("192.0.2.10"));
      add.show();
      Save(&add, QStringLiteral("addhost"));
      add.hide();
    }
    {
      TfmAddHost edit(window.get());
      edit.setWindowTitle(Tr("Edit Host"));
      edit.btOK->setText(Tr("Save"));
      edit.show();
      Save(&edit, QStringLiteral("edithost"));
      edit.hide();
    }
    {
      TfmSettings settings(window.get());
      settings.show();
      for (int page = 0; page < settings.pcSettings->count(); ++page) {
        settings.pcSettings->setCurrentIndex(page);
        Save(&settings, QStringLiteral("settings-%1").arg(page + 1));
      }
      settings.hide();
    }
    {
      TfmAbout about(window.get());
      about.show();
      Save(&about, QStringLiteral("about"));
      about.hide();
    }

    SaveBox(window.get(), QMessageBox::Question, Tr("Remove Host"), Tr("Remove the selected host?"),
            QMessageBox::Yes | QMessageBox::No, QStringLiteral("box-remove"));
    SaveBox(window.get(), QMessageBox::Question, Tr("Add Sample Hosts"),
            Tr("This will add a set of well-known hosts from around the world for monitoring. Continue?"),
            QMessageBox::Yes | QMessageBox::No, QStringLiteral("box-samples"));
    SaveBox(window.get(), QMessageBox::Critical, Tr("Validation Error"),
            Tr("Good threshold must be less than Degraded threshold."), QMessageBox::Ok, QStringLiteral("box-validation"));
    SaveBox(window.get(), QMessageBox::Question, QStringLiteral("Echoplot"),
            Tr("Your changes will take effect after a restart. Restart now?"), QMessageBox::Ok | QMessageBox::Cancel,
            QStringLiteral("box-restart"));

    for (const auto& [name, changes] : std::vector<std::pair<QString, std::vector<TStatusChangeInfo>>>{
             {QStringLiteral("notification-one"), {{"File server (Keller)", sckOffline}}},
             {QStringLiteral("notification-many"),
              {{"Gateway", sckRecovery}, {"192.0.2.3", sckRecovery}, {"Backup NAS", sckRecovery}}}}) {
      TfmNotification::ShowChanges(changes);
      if (TfmNotification* note = TfmNotification::CurrentNotification()) {
        Save(note, name);
        note->close();
      }
      QCoreApplication::processEvents();
    }
    window->StopMonitoring();
  }
  // Written now, while the temporary data folder exists (the store would otherwise write at exit).
  Settings().Save();
  std::printf("%d pictures in %s (%s, %s)\n", Written, Folder.toLocal8Bit().constData(), language.c_str(),
              dark ? "dark" : "light");
  return Written > 0 ? 0 : 1;
}
