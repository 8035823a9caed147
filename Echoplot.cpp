// The echoplot program: process set-up, the single-instance check, then the main window and the
// event loop; at the end an orderly shut-down.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <QApplication>

#include "Common/Common.DataFolder.h"
#include "Common/Common.Lang.h"
#include "Common/Common.Thread.h"
#include "Common/Common.UTF8Init.h"
#include "Core/Core.AutoStart.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.StartupCheck.h"
#include "Lumivex/Lumivex.Types.h"
#include "Platform/AppInstance.h"
#include "Platform/GuiThreads.h"
#include "Platform/TerminationSignals.h"

namespace {

// How long a restarted program waits for the old one to let go of the database.
constexpr int kRestartLockWait = 10000;  // milliseconds

// The global thread pool counts a thread that the system refused it as busy for good, and the
// application object's end waits for the pool to be idle: then the program ends without that wait.
bool PoolIncomplete = false;

int Run(QApplication& app) {
  using namespace echoplot;
  SetApplicationNames();
  // Ties the windows to the installed launcher entry, whose icon Wayland compositors show for them.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.quorvel.Echoplot"));
  // The window decides itself when a close ends the program (it may hide in the notification area).
  QApplication::setQuitOnLastWindowClosed(false);
  InstallTerminationHandler();
  // The language object registers itself with the settings store, which selects the stored language.
  Lang();
  InstallQtTranslations(Lang().LanguageName());  // the system's language until the settings are read

  // Before anything paints: every later paint may wait for these threads. Without them no box can
  // be painted either: stderr alone says why.
  const TGuiThreads threads = KeepGuiThreads();
  PoolIncomplete = !threads.PoolComplete;
  if (!threads.Usable()) {
    RefuseStart(ThreadRefusal(), false);
    return 1;
  }

  std::string databaseFile;
  try {
    databaseFile = GetDataFolder() + "/" + TEchoplotDB::kFileName;
  } catch (const EDataFolderError& e) {
    RefuseStart(DataFolderRefusal(e));
    return 1;
  }
  // One program per database, whatever its executable path, runtime folder or the link that leads
  // to the database: the lock on the file is taken before anything looks at it. A restarted program
  // waits for the old one to end.
  TDatabaseLock databaseLock;
  // Says why the program cannot run on the database; false when it can. The reason is read from the
  // lock once the attempt is over.
  const auto refused = [&databaseFile, &databaseLock](TDatabaseLock::TResult result) {
    if (result == TDatabaseLock::dlAcquired) return false;
    RefuseStart(DatabaseLockRefusal(result, databaseFile, databaseLock.Error()));
    return true;
  };
  const int lockWait = HasRestartSwitch(QCoreApplication::arguments()) ? kRestartLockWait : 0;
  if (refused(databaseLock.Acquire(databaseFile, lockWait))) return 1;

  // A damaged or foreign database is named before anything opens it, with the choice to start anew.
  if (!ConfirmDatabaseAtStart(databaseFile)) return 0;
  // Starting anew set the old file aside: the lock goes to the new one.
  if (refused(databaseLock.Renew(databaseFile))) return 1;
  // A configuration import that a crash or a kill ended left its safety copy: resolved and told.
  ReportImportLeftover(databaseFile);
  if (TerminationRequested()) return 0;

  bool startMinimised = false;
  std::unique_ptr<TfmMain> window;
  try {
    // The first read creates the settings store, which opens the database and selects the language.
    startMinimised = Settings().GetBool("START_MINIMISED", false);
    InstallQtTranslations(Lang().LanguageName());
  } catch (const std::exception& e) {
    RefuseStart(DatabaseSetupRefusal(e, databaseFile));
    return 1;
  }
  // A file that SQLite could open only for reading (its mode, or another owner after a run with sudo):
  // said now, in the language just read from it, before anything is done that could not be saved.
  if (Database().ReadOnly() && !ConfirmReadOnlyStart(databaseFile)) return 0;
  try {
    window = std::make_unique<TfmMain>(HostManager());
  } catch (const lumivex::ELumivexThreadError&) {
    RefuseStart(ThreadRefusal());  // the table's control has no thread to lay out large trees with
    return 1;
  } catch (const std::exception& e) {
    RefuseStart(DatabaseSetupRefusal(e, databaseFile));
    return 1;
  }
  TfmMain* main = window.get();
  InstanceGuard->SetOnParamsReceived(main, [main](TAppInstance* sender, const QStringList& params) {
    main->AppInstanceParamsReceived(sender, params);
  });
  QObject::connect(main, &TfmMain::Terminated, &app, &QApplication::quit, Qt::QueuedConnection);
  // From here a termination signal writes the hour's counters at once, whatever the window is doing.
  SetTerminationSave([] { SaveAtTermination(HostManager()); });
  main->ShowAtStart(startMinimised);

  const int result = app.exec();
  main->StopMonitoring();  // also after a termination signal, which quits the loop directly
  StopTerminationSave();   // waits for a termination save that still runs
  // Counters that could not be written are lost: the exit status says so (the log has the reason).
  const bool lost = !main->FinalWriteError().isEmpty();
  window.reset();
  return lost && result == 0 ? 1 : result;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace echoplot;
  InitUTF8();
  // Before anything opens descriptors or starts threads (the toolkit's own wake-up pipes included).
  PrepareProcessForManyThreads();
  QApplication app(argc, argv);
  InitInstanceGuard();
  InitAutoStart();
  int result = 0;
  if (InstanceGuard != nullptr && InstanceGuard->IsFirstInstance()) {
    try {
      result = Run(app);
    } catch (const std::exception& e) {
      RefuseStart({QString::fromUtf8(e.what()), e.what()});
      result = 1;
    }
  }
  FreeAutoStart();
  FreeInstanceGuard();
  if (PoolIncomplete) {
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}
