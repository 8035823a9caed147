#pragma once
// The main window: menus, toolbar and actions, the host views and the detail panel, the status bar,
// the refresh tick (1000 ms) with its status alerts, the maintenance timer (60 s), the notification-
// area icon and the host commands. It is the program's only long-lived window; closing it ends the
// program unless it hides in the notification area.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QMainWindow>
#include <QStringList>

#include "Common/Common.Types.h"
#include "Core/Core.Snapshot.h"

class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolBar;

namespace lumivex {
class TCustomImageList;
}

namespace echoplot {

// One line of a host import file, split into the address (normalised) and the display name. An
// empty address means the line adds nothing (blank, comment, or nothing left of the address).
struct THostImportEntry {
  std::string Address;
  std::string DisplayName;
};
THostImportEntry ParseHostImportLine(const std::string& line);
// The host address in one entry of an import file: without a leading "http://"/"https://", a leading
// "ping "/"traceroute "/"tracert ", everything from the first "/", and a ":port" at its end. An IPv6
// literal (two or more ":") keeps all its groups; "[address]" or "[address]:port" gives the address.
std::string NormalizeHostEntry(const std::string& text);
// The lines of a text with CR LF, LF or CR line breaks.
std::vector<std::string> SplitTextLines(const std::string& text);

// The web address of the online manual.
extern const char* const kOnlineHelpUrl;

class TAppInstance;
class TDarkMode;
class TCustomTrayIcon;
class TDetailPanelHelper;
class THostImportJob;
class TConfigImportJob;
class TConfigExportJob;
class THost;
class THostManager;
class TLumivexStringTree;
class TRouteViewHelper;
struct TRouteViewServices;
class TStateSwitch;
class TTableViewHelper;
class TTilesViewHelper;

class TfmMain : public QMainWindow {
  Q_OBJECT

 public:
  // Page indexes of nbViews.
  static constexpr int kPageTable = 0;
  static constexpr int kPageTiles = 1;
  static constexpr int kPageRoute = 2;

  // Builds the window, loads the hosts of `hostManager` and starts their ping threads and the timers.
  explicit TfmMain(THostManager& hostManager, QWidget* parent = nullptr);
  // The same with the route view's own probes and name resolution (tests give fakes); members left
  // empty are the program's own.
  TfmMain(THostManager& hostManager, TRouteViewServices routeServices, QWidget* parent = nullptr);
  // Stops the ping threads, then frees the views.
  ~TfmMain() override;

  // ---- view state
  void SwitchView(int page);
  void SetTileSize(int size);
  void SetDetailPanelVisible(bool value);
  // The snapshot selected in the visible view, or nullptr; valid until the next refresh.
  const THostSnapshot* GetSelectedHost() const;
  std::vector<int32_t> GetSelectedHostIds() const;
  bool HasSelectedHost() const { return GetSelectedHost() != nullptr; }
  int CurrentPage() const;
  int TileSize() const { return FTileSize; }
  bool ShowDetailPanel() const { return FShowDetailPanel; }

  // ---- refresh
  void tmRefreshTimer();
  void MaintenanceTimer();
  void ProcessStatusChanges(const THostSnapshotList& snapshots);
  void RefreshViews();  // with a new snapshot list
  // Gives both views the list.
  void RefreshViews(THostSnapshotList snapshots);
  // Counts the hosts of the list that are not monitored into the status bar.
  void UpdateNotMonitored(const THostSnapshotList& snapshots);
  // While hosts are left without a ping thread, lets the host manager ask again for their threads
  // when its retry is due (a tick's work otherwise: nothing while every host is monitored).
  void RetryLeftWithoutThread();
  // The host manager's usual interval of that retry (tests shorten it).
  void SetThreadRetryInterval(std::chrono::milliseconds interval);
  void UpdateDetailPanel();
  void UpdateStatusBar();
  // The one error that keeps hosts from being probed (no ICMP permission, no descriptor left): a
  // status-bar panel while it lasts, and a message the first time it appears.
  void UpdateProbeError();
  // Enables and ticks the actions by the window's state (the actions' update handlers).
  void UpdateActions();

  // ---- notification area and second starts
  void SetupTrayIcon();
  void UpdateTrayIconImage();
  void TrayIconClick();
  void AppInstanceParamsReceived(TAppInstance* sender, const QStringList& params);
  TCustomTrayIcon* TrayIcon() const { return FTrayIcon; }
  // Shows the window at start: normally; with `startMinimised` hidden when the notification-area icon
  // exists, minimised when there is none (a hidden window could not be reached then).
  void ShowAtStart(bool startMinimised);
  // Whether a close now would only hide the window in the notification area.
  bool ClosesToTray() const;

  // ---- commands
  void acAddHostExecute();
  void acHostEditExecute();
  void acHostDuplicateExecute();
  void acHostRemoveExecute();
  void acHostPauseExecute();
  void acHostResumeExecute();
  void pmiTrayPauseAllClick();
  void acViewTableExecute() { SwitchView(kPageTable); }
  void acViewTilesExecute() { SwitchView(kPageTiles); }
  void acViewRouteExecute();
  void acHostTraceExecute();
  void acShowDetailPanelExecute() { SetDetailPanelVisible(!FShowDetailPanel); }
  void acRefreshExecute();
  void acTestNotificationExecute();
  void acExitExecute();
  void acAddSampleHostsExecute();
  void acImportHostsExecute();
  void acExportConfigExecute();
  void acImportConfigExecute();
  void acSettingsExecute();
  // Re-applies the settings store to the views, the tile size and the notification-area icon (after
  // the settings dialog and after a configuration import); the ping threads read theirs every cycle.
  void ApplySettings();
  void acHelpOnlineExecute();
  void acAboutExecute();
  // Called on the host import's thread after every block of checked lines, with no lock held.
  std::function<void(int64_t linesChecked)> ImportCheckedHook;
  // Called on the configuration import's thread at each progress report, with no lock held.
  std::function<void()> ConfigImportProgressHook;
  // Called on the configuration export's thread at each progress report, with no lock held.
  std::function<void()> ConfigExportProgressHook;

  // ---- window translation and the Language menu
  // Translates the texts of a window and of everything it owns (actions, menus, controls).
  void TranslateComponentTree(QObject* component);
  void TranslateComponent(QObject* component);
  // Called before a form is shown and after it is hidden (application-wide event filter).
  void FormVisibleChanging(QWidget* form);
  void BuildLanguageMenu();
  void LanguageMenuClick(QAction* item);
  QMenu* LanguageMenu() const { return mmiLanguage; }
  // What a confirmed language change runs: by default the platform's restart of the program.
  std::function<void()> RestartApplication;
  // What an alert with sounds on plays the sound file with: by default the platform's player.
  std::function<void(const QString& fileName)> PlayAlertSound;
  void TileSizeSwitchClick();
  void TilesFilterChange();
  void TableFilterChange();
  void TableTreeDblClick();
  void TableTreeChange();
  void TilesSelectionChanged();

  // Stops both timers, writes the pending hourly statistics and stops every ping thread (once). A
  // failed write is kept in FinalWriteError (and written to the log) for the caller to report.
  void StopMonitoring();
  const QString& FinalWriteError() const { return FFinalWriteError; }
  // A database write failed (reason as SQLite gave it): the status bar warns until a write succeeds,
  // and the first failure of such a run of failures also opens a message box.
  void ShowWriteFailure(const QString& reason);
  void ClearWriteFailure();
  // A command's failure as its message box tells it: a database failure names the file, and says that
  // a restart is needed when the file was replaced or removed (TSQLiteDB::FileReplaced).
  QString CommandFailureText(const std::exception& e);
  QLabel* WriteWarning() const { return FWriteWarning; }
  // The status-bar panel that counts the hosts left without a ping thread; hidden while there are none.
  QLabel* NotMonitoredPanel() const { return FNotMonitoredPanel; }

  // ---- parts, for the program entry and the tests
  TTilesViewHelper* TilesView() const { return FTilesView.get(); }
  TTableViewHelper* TableView() const { return FTableView.get(); }
  TLumivexStringTree* TableTree() const { return FTableTree; }
  QLineEdit* TableFilter() const { return FTableFilter; }
  TRouteViewHelper* RouteView() const { return FRouteView.get(); }
  TDetailPanelHelper* DetailPanel() const { return FDetailPanel.get(); }
  TStateSwitch* TileSizeSwitch() const { return FTileSizeSwitch; }
  QLineEdit* TilesFilter() const { return FTilesFilter; }
  QString StatusPanelText(int index) const;
  THostManager& Hosts() const { return FHostManager; }

 signals:
  // The window was closed for good: the program ends.
  void Terminated();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QAction* MakeAction(const char* name, const char* caption, const char* hint, const char* image,
                      const QKeySequence& shortcut);
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  void CreatePages(TRouteViewServices routeServices);
  void CreateStatusBar();
  // Sets Paused for the hosts with these ids that are not paused yet and stops their threads.
  void PauseHosts(const std::vector<int32_t>& ids);
  // Resumes the hosts with these ids (those paused, and those left without a thread) and tells the
  // user, in a box titled `title`, of hosts left without a thread. The one way every resume command
  // takes. The caller does not hold the lock; a database failure passes out.
  void ResumeHosts(const std::vector<int32_t>& ids, const QString& title);
  // Sets the host's Paused and saves it (the caller holds the lock); when the database refuses the
  // row, the host keeps its stored state and the error passes out.
  void SavePaused(THost* host, bool paused);
  // Shows the window, brings it to the front and restores it when minimised.
  void ShowAndRaise();
  // Resumes monitoring after a configuration import: threads of every host, both timers, the views.
  // Returns the number of hosts left without a thread (the retry starts them once there is room).
  int32_t ResumeMonitoring();
  // Runs the event loop until the import or export has ended; a long one shows its progress dialog.
  // TJob is THostImportJob, TConfigImportJob or TConfigExportJob.
  template <typename TJob>
  void WaitForImport(TJob& job, const QString& title);
  // Asks for a file name with a file dialog; empty when cancelled.
  QString AskFileName(bool save, const QString& title, const QStringList& filters, const QString& suffix,
                      const QString& fileName);

  THostManager& FHostManager;
  THostImportJob* FImportJob = nullptr;  // the host import running now
  TConfigImportJob* FConfigImportJob = nullptr;  // the configuration import running now
  TConfigExportJob* FExportJob = nullptr;        // the configuration export running now
  bool FCloseAfterImport = false;        // a close came during an import or export
  bool FQuitting = false;                // the application quit during an import or export

  TCustomTrayIcon* FTrayIcon = nullptr;  // child of the window
  bool FShowDetailPanel = true;
  int FTileSize = 1;  // 0 small, 1 medium, 2 large
  bool FExiting = false;
  bool FStopped = false;  // StopMonitoring has run
  std::unordered_map<int32_t, THostStatus> FStatusCache;  // host id -> status on the previous tick
  TLumivexStringTree* FTableTree = nullptr;  // child of pgTable
  std::unique_ptr<TTableViewHelper> FTableView;
  QLineEdit* FTableFilter = nullptr;
  bool FRefreshingViews = false;  // RefreshViews is handing out new lists
  bool FHiddenRowsCheckPending = false;  // the table lets go of selected rows the filter hides, queued
  std::unique_ptr<TTilesViewHelper> FTilesView;
  std::unique_ptr<TRouteViewHelper> FRouteView;
  std::unique_ptr<lumivex::TCustomImageList> FStatusImages;  // ilStatus
  QLineEdit* FTilesFilter = nullptr;
  TStateSwitch* FTileSizeSwitch = nullptr;
  QTimer* FMaintenanceTimer = nullptr;
  std::unique_ptr<TDetailPanelHelper> FDetailPanel;
  bool FFirstShown = false;
  TDarkMode* FDarkMode = nullptr;  // child of the window
  QMenu* mmiLanguage = nullptr;

 public:
  // Components, named as their object names.
  QToolBar* tbMain = nullptr;
  QSplitter* pnMain = nullptr;
  QStackedWidget* nbViews = nullptr;
  QWidget* pgTable = nullptr;
  QWidget* pgTiles = nullptr;
  QWidget* pgRoute = nullptr;
  QWidget* spDetail = nullptr;
  QWidget* pnDetail = nullptr;
  QMenu* pmHost = nullptr;
  QMenu* pmTray = nullptr;
  QTimer* tmRefresh = nullptr;
  lumivex::TCustomImageList* ilStatus = nullptr;  // owned through FStatusImages
  QAction* acAddHost = nullptr;
  QAction* acAddSampleHosts = nullptr;
  QAction* acImportHosts = nullptr;
  QAction* acExportConfig = nullptr;
  QAction* acImportConfig = nullptr;
  QAction* acSettings = nullptr;
  QAction* acExit = nullptr;
  QAction* acTestNotification = nullptr;
  QAction* acViewTable = nullptr;
  QAction* acViewTiles = nullptr;
  QAction* acViewRoute = nullptr;
  QAction* acShowDetailPanel = nullptr;
  QAction* acRefresh = nullptr;
  QAction* acTileSizeSmall = nullptr;
  QAction* acTileSizeMedium = nullptr;
  QAction* acTileSizeLarge = nullptr;
  QAction* acHostPause = nullptr;
  QAction* acHostResume = nullptr;
  QAction* acHostTrace = nullptr;
  QAction* acHostEdit = nullptr;
  QAction* acHostDuplicate = nullptr;
  QAction* acHostRemove = nullptr;
  QAction* acHelpOnline = nullptr;
  QAction* acAbout = nullptr;
  QAction* pmiTrayShow = nullptr;
  QAction* pmiTrayPauseAll = nullptr;
  QAction* pmiTrayExit = nullptr;

 private:
  std::vector<QLabel*> FStatusPanels;  // the three panels of sbMain
  QLabel* FProbeErrorPanel = nullptr;  // of sbMain; made when the first probe error appears
  bool FProbeErrorShown = false;       // its message has been shown once
  QLabel* FNotMonitoredPanel = nullptr;  // of sbMain, shown while hosts are not monitored
  int64_t FLeftWithoutThread = 0;         // hosts left without a ping thread at the last refresh
  QLabel* FWriteWarning = nullptr;       // permanent widget of sbMain, shown while writes fail
  bool FWriteFailureBoxShown = false;    // the message box of the current run of failures is out
  QString FFinalWriteError;              // why the write at StopMonitoring failed; empty when it did not
};

// What a termination signal saves before anything else, on the thread of the termination save
// (SetTerminationSave): every background job is told to stop, so that an import gives the database
// back at once, then the hour's counters of `manager` are written, and the log says how long after
// the signal that was. A failed write leaves the counters in the hosts for the orderly shut-down.
void SaveAtTermination(THostManager& manager);

// Names the application "Echoplot" for the platform (the notification icon's tip falls back to it)
// without setting a display name: the window system would add " — " and the display name to every
// window title, and the dialogs' titles are their own captions.
void SetApplicationNames();

// The code of Qt's own catalogue for a language of the language resource ("de" for "German"), or
// empty when Qt has none for it (English included).
QString QtCatalogueCode(const std::string& languageName);
// Installs Qt's catalogue "qtbase_<code>" for the language from `folder` (Qt's translations folder
// when empty) in place of the one installed before, so that file dialogs, colour dialogs and standard
// buttons speak the program's language. A language without a catalogue, or a catalogue that cannot
// be read, leaves Qt's texts English. True when a catalogue is in force.
bool InstallQtTranslations(const std::string& languageName, const QString& folder = QString());

}  // namespace echoplot
