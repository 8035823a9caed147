// The main window's file, settings and help commands (sample hosts, host import from a text file,
// configuration export and import, settings, about, online help) and the host import file rules.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include "Common/Common.Errors.h"
#include "Common/Common.Lang.h"
#include "Core/Core.HostAddress.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "GUI/GUI.AboutForm.h"
#include "GUI/GUI.ConfigExport.h"
#include "GUI/GUI.ConfigImport.h"
#include "GUI/GUI.DetailPanel.h"
#include "GUI/GUI.FileErrors.h"
#include "GUI/GUI.HostImport.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.PlainText.h"
#include "GUI/GUI.RouteView.h"
#include "GUI/GUI.TableView.h"
#include "GUI/GUI.Settings.h"
#include "GUI/GUI.TilesView.h"
#include "General/General.SQLiteDB.h"
#include "Platform/TrayIcon.h"

namespace echoplot {

const char* const kOnlineHelpUrl = "https://www.quorvel.com/echoplot/manual";

namespace {

QString Tr(const char* text) { return QString::fromStdString(Lang().Translate(text)); }

QString TrFormat(const char* pattern, std::initializer_list<TFormatArg> args) {
  return QString::fromStdString(TranslateFormat(pattern, args));
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string Trim(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Whether `text` begins with `prefix`, ASCII letters compared without regard to case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const std::string p(prefix);
  if (text.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != p[i]) return false;
  }
  return true;
}

// Whether `text` is a decimal number from 0 to 2147483647 (a port number as the import reads it).
bool IsNonNegativeInteger(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 2147483647LL;
}

std::string Unquote(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// The sample hosts: three public DNS resolvers and seven web sites around the world, added in this order.
struct TSampleHost {
  const char* Address;
  const char* DisplayName;
};
constexpr TSampleHost kSampleHosts[] = {
    {"8.8.8.8", "Google DNS (USA)"},
    {"1.1.1.1", "Cloudflare DNS (USA)"},
    {"9.9.9.9", "Quad9 DNS (Switzerland)"},
    {"www.bbc.co.uk", "BBC (United Kingdom)"},
    {"www.lemonde.fr", "Le Monde (France)"},
    {"www.spiegel.de", "Der Spiegel (Germany)"},
    {"www.yahoo.co.jp", "Yahoo! Japan (Japan)"},
    {"www.abc.net.au", "ABC (Australia)"},
    {"www.globo.com", "Globo (Brazil)"},
    {"www.wikipedia.org", "Wikipedia"},
};

const char* const kDatabaseFilter = "Database files (*.db)|*.db|All files (*.*)|*.*";

// Columns of the HOST table as the configuration import reads them (EchoplotTables).
constexpr size_t kHostAddressColumn = 1;
constexpr size_t kHostNameColumn = 2;

// An import that has not ended after this long shows its progress dialog.
constexpr qint64 kImportProgressDelay = 500;  // milliseconds

// A job whose thread the system refused (a process or pids limit): nothing of it ran. Told in a box
// titled with the act, and on stderr as the start's own refusal is, since a desktop near its limit may
// fail to show the box as well.
void ShowJobRefusal(QWidget* owner, const QString& title, const char* refusal, const char* outcome,
                    const QString& objectName) {
  const QString text = Tr(refusal) + QLatin1Char('\n') + Tr(outcome);
  std::fprintf(stderr, "Echoplot: %s %s\n", Lang().Translate(refusal).c_str(), Lang().Translate(outcome).c_str());
  std::fflush(stderr);
  ShowPlainError(owner, title, text, objectName);
}

// The end of a configuration import that replaced nothing: "Nothing was changed." while every host is
// monitored again, otherwise that monitoring, stopped for the import, could not start again for
// `left` hosts, and that they follow once the system allows.
QString UnchangedConfigurationText(int32_t left) {
  if (left <= 0) return Tr("Nothing was changed.");
  return TrFormat("The configuration was not changed. Monitoring was stopped for the import and could not "
                  "start again for %d host(s): the system allows no more threads.",
                  {static_cast<long long>(left)}) +
         QLatin1Char('\n') + Tr("They will be monitored as soon as the system allows.");
}

}  // namespace

static QString StageText(const THostImportJob& job) {
  return job.Stage() == THostImportJob::isChecking ? Tr("Checking the lines of the file") : Tr("Adding the hosts");
}

static QString StageText(const TConfigImportJob& job) {
  switch (job.Stage()) {
    case TRestoreStage::rsChecking: return Tr("Checking the file");
    case TRestoreStage::rsCounting: return Tr("Checking the hosts of the file");
    case TRestoreStage::rsCopying: break;
  }
  return Tr("Replacing the configuration");
}

static QString StageText(const TConfigExportJob& job) {
  return job.Stage() == TCopyStage::csCopying ? Tr("Copying the database") : Tr("Compacting the copy");
}

// The progress of a long host or configuration import or export, with Cancel. Closing it (Esc, the title bar) cancels as well;
// it stays until the job has ended, so that no other command starts while added hosts are taken out
// again.
class TImportProgressDialog : public QDialog {
 public:
  TImportProgressDialog(QWidget* owner, const QString& title, std::function<void()> cancel)
      : QDialog(owner), FCancel(std::move(cancel)) {
    setObjectName(QStringLiteral("fmImportProgress"));
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    setMinimumWidth(380);
    auto* layout = new QVBoxLayout(this);
    FLabel = new QLabel(this);
    FLabel->setObjectName(QStringLiteral("lbImportStage"));
    layout->addWidget(FLabel);
    FBar = new QProgressBar(this);
    FBar->setObjectName(QStringLiteral("pbImport"));
    FBar->setRange(0, 1000);
    layout->addWidget(FBar);
    FButton = new QPushButton(Tr("Cancel"), this);
    FButton->setObjectName(QStringLiteral("btCancel"));
    layout->addWidget(FButton, 0, Qt::AlignRight);
    connect(FButton, &QPushButton::clicked, this, [this] { reject(); });
  }

  template <typename TJob>
  void Show(const TJob& job) {
    FLabel->setText(StageText(job));
    const int64_t total = job.Total();
    FBar->setRange(0, total > 0 ? 1000 : 0);  // no total yet: a busy bar
    FBar->setValue(total > 0 ? static_cast<int>(std::min(job.Done(), total) * 1000 / total) : 0);
  }

  void reject() override {
    if (FCancelled) return;
    FCancelled = true;
    FButton->setEnabled(false);
    FCancel();
  }

 private:
  std::function<void()> FCancel;
  bool FCancelled = false;
  QLabel* FLabel;
  QProgressBar* FBar;
  QPushButton* FButton;
};

// ---- host import file -------------------------------------------------------------------------

std::vector<std::string> SplitTextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string NormalizeHostEntry(const std::string& text) {
  std::string s = text;
  if (StartsWithNoCase(s, "http://"))
    s.erase(0, 7);
  else if (StartsWithNoCase(s, "https://"))
    s.erase(0, 8);
  if (StartsWithNoCase(s, "ping "))
    s.erase(0, 5);
  else if (StartsWithNoCase(s, "traceroute "))
    s.erase(0, 11);
  else if (StartsWithNoCase(s, "tracert "))
    s.erase(0, 8);
  if (const size_t slash = s.find('/'); slash != std::string::npos) s.erase(slash);

  const std::string trimmed = Trim(s);
  if (!trimmed.empty() && trimmed.front() == '[') {
    // "[address]" or "[address]:port", the usual way of writing an IPv6 address with a port.
    const size_t close = trimmed.find(']');
    if (close != std::string::npos) {
      const std::string rest = trimmed.substr(close + 1);
      if (rest.empty() || (rest.front() == ':' && IsNonNegativeInteger(rest.substr(1))))
        return Trim(trimmed.substr(1, close - 1));
    }
    return trimmed;
  }
  // A port is looked for only after the one ":" of a name or IPv4 address: an IPv6 literal has two or
  // more, and its last group is no port.
  const size_t colon = s.rfind(':');
  if (colon != std::string::npos && s.find(':') == colon && colon + 1 < s.size() &&
      IsNonNegativeInteger(s.substr(colon + 1)))
    s.erase(colon);
  return Trim(s);
}

THostImportEntry ParseHostImportLine(const std::string& line) {
  const std::string text = Trim(line);
  if (text.empty() || text.front() == ';' || text.front() == '#') return {};
  size_t split = text.find(',');
  bool quoted = true;
  if (split == std::string::npos) split = text.find('\t');
  if (split == std::string::npos) {
    split = text.find_first_of(";#");
    quoted = false;
  }
  std::string address = text;
  std::string name;
  if (split != std::string::npos) {
    address = Trim(text.substr(0, split));
    name = Trim(text.substr(split + 1));
    if (quoted) {
      address = Unquote(address);
      name = Unquote(name);
    }
  }
  return {NormalizeHostEntry(address), name};
}

// ---- commands ---------------------------------------------------------------------------------

QString TfmMain::AskFileName(bool save, const QString& title, const QStringList& filters, const QString& suffix,
                             const QString& fileName) {
  QFileDialog dialog(this, title);
  dialog.setObjectName(save ? QStringLiteral("SaveDialog") : QStringLiteral("OpenDialog"));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilters(filters);
  if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
  if (!fileName.isEmpty()) dialog.selectFile(fileName);
  // A save asks before it replaces an existing file (the dialog's own question).
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

void TfmMain::acAddSampleHostsExecute() {
  QMessageBox question(QMessageBox::Question, Tr("Add Sample Hosts"),
                       Tr("This will add a set of well-known hosts from around the world for monitoring. Continue?"),
                       QMessageBox::Yes | QMessageBox::No, this);
  if (question.exec() != QMessageBox::Yes) return;
  std::vector<THostEntry> entries;
  for (const TSampleHost& sample : kSampleHosts) entries.push_back({sample.Address, sample.DisplayName});
  int added = 0;
  try {
    added = FHostManager.AddHosts(entries).Added;
  } catch (const EHostLimit& limit) {
    ShowHostLimit(this, Tr("Add Sample Hosts"), limit);
    return;
  }
  if (added > 0) {
    RefreshViews();
    UpdateStatusBar();
  }
}

void TfmMain::acImportHostsExecute() {
  if (FImportJob != nullptr || FConfigImportJob != nullptr || FExportJob != nullptr) return;  // one at a time
  const QString fileName =
      AskFileName(false, Tr("Import Hosts"),
                  FileDialogFilters(QStringLiteral("Text files (*.txt)|*.txt|All files (*.*)|*.*"),
                                    [](const QString& text) { return Tr(text.toUtf8().constData()); }),
                  {}, {});
  if (fileName.isEmpty()) return;

  THostImportJob job(FHostManager, QFile::encodeName(fileName).toStdString());
  job.OnChecked = ImportCheckedHook;
  if (!job.Start()) {
    if (!FQuitting)
      ShowJobRefusal(this, Tr("Import Hosts"), "The hosts cannot be imported: the system allows no more threads.",
                     "No host was added.", QStringLiteral("ImportHostsResult"));
    return;
  }
  FImportJob = &job;  // only a job that runs: a later command and the window's close look at it
  WaitForImport(job, Tr("Import Hosts"));
  FImportJob = nullptr;
  const THostImportSummary& summary = job.Summary();

  if (summary.Added > 0) {
    RefreshViews();
    UpdateStatusBar();
  }
  if (!FQuitting) {
    QMessageBox::Icon icon = QMessageBox::Information;
    QString text;
    if (summary.Limit) {
      icon = QMessageBox::Critical;
      text = HostLimitMessage(*summary.Limit) + QLatin1Char('\n') + Tr("No host was added.");
    } else if (!summary.Error.empty()) {
      icon = QMessageBox::Critical;
      // A database failure (a full disk, a replaced file) in the same words as when a host is added.
      if (summary.FileUnreadable) {
        text = HostFileErrorText(job.FileName(), summary.FileErrorCode);
      } else if (summary.Failure) {
        try {
          std::rethrow_exception(summary.Failure);
        } catch (const std::exception& e) {
          text = CommandFailureText(e);
        }
      } else {
        text = QString::fromStdString(summary.Error);
      }
      text += QLatin1Char('\n') + Tr("No host was added.");
    } else if (summary.Cancelled) {
      text = Tr("The import was cancelled.") + QLatin1Char('\n') + Tr("No host was added.");
    } else {
      text = summary.Added > 0 ? TrFormat("Imported %d host(s).", {static_cast<long long>(summary.Added)})
                               : Tr("No new hosts were found in the file.");
      if (summary.Duplicates > 0 || summary.Invalid > 0)
        text += QLatin1Char('\n') + TrFormat("Skipped as duplicates: %d. Refused as invalid: %d.",
                                             {static_cast<long long>(summary.Duplicates),
                                              static_cast<long long>(summary.Invalid)});
    }
    QMessageBox box(icon, Tr("Import Hosts"), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("ImportHostsResult"));
    box.setTextFormat(Qt::PlainText);  // a failure quotes the file's name, which is never markup
    FitCaption(box);
    box.exec();
  }
  if (FCloseAfterImport) {
    FCloseAfterImport = false;
    close();
  }
}

template <typename TJob>
void TfmMain::WaitForImport(TJob& job, const QString& title) {
  // Short imports end without a dialog: until then the window paints and its timers run, but user
  // input waits, so that no other command starts in the middle.
  QElapsedTimer elapsed;
  elapsed.start();
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(50);
  bool showDialog = false;
  std::unique_ptr<TImportProgressDialog> dialog;
  connect(&poll, &QTimer::timeout, &loop, [&] {
    if (job.Finished()) {
      loop.quit();
    } else if (dialog == nullptr && elapsed.elapsed() >= kImportProgressDelay) {
      showDialog = true;
      loop.quit();
    } else if (dialog != nullptr) {
      dialog->Show(job);
    }
  });
  poll.start();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (showDialog && !job.Finished()) {
    dialog = std::make_unique<TImportProgressDialog>(this, title, [&job] { job.Cancel(); });
    dialog->Show(job);
    dialog->show();
    loop.exec();
  }
  // The loop also ends when the application quits (a termination signal): the job stops then.
  if (!job.Finished()) {
    FQuitting = true;
    job.Cancel();
  }
  job.Wait();
}

void TfmMain::acExportConfigExecute() {
  if (FImportJob != nullptr || FConfigImportJob != nullptr || FExportJob != nullptr) return;  // one at a time
  const QString fileName = AskFileName(true, Tr("Export Configuration"),
                                       FileDialogFilters(QString::fromLatin1(kDatabaseFilter)), QStringLiteral("db"),
                                       QStringLiteral("Echoplot.db"));
  if (fileName.isEmpty()) return;
  const std::string file = QFile::encodeName(fileName).toStdString();
  // In the background: the window paints, the hosts are probed and a termination ends the program
  // at once (the copy is dropped then).
  TConfigExportJob job(FHostManager.Db(), file);
  job.OnProgress = ConfigExportProgressHook;
  if (!job.Start()) {
    if (!FQuitting)
      ShowJobRefusal(this, Tr("Export Configuration"),
                     "The configuration cannot be exported: the system allows no more threads.",
                     "Nothing was exported.", QStringLiteral("ExportConfigResult"));
    return;
  }
  FExportJob = &job;
  WaitForImport(job, Tr("Export Configuration"));
  FExportJob = nullptr;
  QString failure;
  if (const std::exception_ptr error = job.Error()) {
    try {
      std::rethrow_exception(error);
    } catch (const EFileLocksUnsupported& e) {
      // Not "in use by another program", which is how SQLite takes a lock that the system refuses.
      failure = TrFormat("The file %s cannot be written: its file system does not support file locks (%s).",
                         {Isolated(file), Lang().Translate(SystemErrorReason(e.ErrorCode()))});
    } catch (const EOSError& e) {
      // The system's reason (a folder that cannot be written, a name that is too long, ...) in the
      // program's language, which need not be the locale's.
      failure = TrFormat("The file %s cannot be written: %s",
                         {Isolated(file), Lang().Translate(SystemErrorReason(e.ErrorCode()))});
    } catch (const std::exception& e) {
      failure = FileErrorText(e, file);
    }
  }
  if (!failure.isNull() && !FQuitting)
    ShowPlainError(this, Tr("Export Error"), failure);  // the message may quote the file's name
  if (FCloseAfterImport) {
    FCloseAfterImport = false;
    close();
  }
}

void TfmMain::acImportConfigExecute() {
  if (FImportJob != nullptr || FConfigImportJob != nullptr || FExportJob != nullptr) return;  // one at a time
  const QString fileName = AskFileName(false, Tr("Import Configuration"),
                                       FileDialogFilters(QString::fromLatin1(kDatabaseFilter)), {}, {});
  if (fileName.isEmpty()) return;
  {
    QMessageBox question(QMessageBox::Question, Tr("Import"),
                         Tr("This will replace the current configuration with the imported one. Continue?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    if (question.exec() != QMessageBox::Yes) return;
  }
  const std::string file = QFile::encodeName(fileName).toStdString();
  // Every host of the file passes the host check or is left out (and counted), and the hosts that
  // remain must fit under the host ceiling: both are known before anything is replaced. A kept host's
  // address is stored as the host dialog and the host import store it ("xn--bcher-kva.example" as
  // "bücher.example"). Two hosts with one address are both kept, with their statistics: the database
  // is restored as it was written, and "Duplicate" makes such hosts itself (other thresholds, another
  // name).
  TRestoreOptions options;
  options.CheckedTable = "HOST";
  options.CheckRow = [](std::vector<std::string>& columns) {
    const THostEntryCheck entry = CheckHostEntry(columns[kHostAddressColumn], columns[kHostNameColumn]);
    if (!entry.Valid()) return false;
    columns[kHostAddressColumn] = entry.Address;
    columns[kHostNameColumn] = entry.DisplayName;
    return true;
  };
  options.BeforeReplace = [this](int64_t hosts) {
    // The ping threads are stopped by now: the ceiling counts the room they left too. This runs on the
    // import's own thread, which has ended when the hosts start: its room counts as well.
    const int32_t ceiling = FHostManager.HostCeilingAfter(1);
    if (hosts > ceiling) throw EHostLimit(hosts, ceiling, 0);
  };
  // The copy from before stays until the imported hosts run: it is the way back when they cannot.
  options.KeepSafetyCopy = true;
  TSQLiteDBEx& db = FHostManager.Db();
  TConfigImportJob job(db, file, options);
  job.OnProgress = ConfigImportProgressHook;
  // The job's thread first, monitoring stopped only then: a system that refuses the thread leaves
  // every host monitored as it was.
  job.Hold();
  if (!job.Start()) {
    if (!FQuitting)
      ShowJobRefusal(this, Tr("Import Configuration"),
                     "The configuration cannot be imported: the system allows no more threads.",
                     "Nothing was changed.", QStringLiteral("ImportConfigResult"));
    return;
  }
  tmRefresh->stop();
  FMaintenanceTimer->stop();
  if (FRouteView) FRouteView->StopTrace();
  FHostManager.StopAll();
  // The counters so far belong to the hosts of this database: written now, they can never be written
  // into the imported one under ids that mean other hosts there (a termination save during the import
  // writes whatever is pending). When the write fails, they stay pending as before.
  try {
    FHostManager.FlushHourlyStats();
  } catch (const std::exception& e) {
    qWarning("Echoplot: the hourly statistics could not be written before the import: %s", e.what());
  }
  job.Release();
  FConfigImportJob = &job;
  WaitForImport(job, Tr("Import Configuration"));
  FConfigImportJob = nullptr;

  QString failure;
  QString outcome;
  bool replaced = false;
  bool unchanged = false;  // failure or outcome is to end in UnchangedConfigurationText
  if (const std::exception_ptr error = job.Error()) {
    try {
      std::rethrow_exception(error);
    } catch (const EHostLimit& limit) {
      failure = TrFormat("The file holds %d hosts, but this computer can monitor at most %d.",
                         {static_cast<long long>(limit.Adding), static_cast<long long>(limit.Ceiling)});
      unchanged = true;
    } catch (const std::exception& e) {
      failure = DatabaseFailureText(e, db, file);
    }
  } else if (job.Result().Cancelled) {
    outcome = Tr("The import was cancelled.");
    unchanged = true;
  } else {
    replaced = true;
  }

  if (replaced) {
    FStatusCache.clear();
    if (FRouteView) FRouteView->Reset();
    // The imported configuration must run before it counts as imported: a host list the system
    // refuses threads for, or that cannot be read, puts the previous configuration back.
    QString refused;
    try {
      // The imported settings are in force from now on, as after the settings dialog; the store
      // must not keep the old values, which its next save would write back over the imported ones.
      Settings().Load(false);
      FHostManager.LoadHosts();
      if (const int32_t left = FHostManager.StartAll(); left > 0)
        refused = TrFormat("%d host(s) not monitored: the system allows no more threads",
                           {static_cast<long long>(left)});
    } catch (const std::exception& e) {
      refused = CommandFailureText(e);
    }
    if (refused.isNull()) {
      TDBLock lock(db);
      if (!db.DiscardSafetyCopy())
        qWarning("Echoplot: the safety copy %s could not be removed", db.SafetyCopyName().c_str());
      outcome = Tr("Configuration imported successfully.");
      if (job.Result().Refused > 0)
        outcome += QLatin1Char('\n') + TrFormat("Hosts left out as invalid: %d.",
                                                 {static_cast<long long>(job.Result().Refused)});
    } else {
      FHostManager.StopAll();
      failure = refused + QLatin1Char('\n');
      try {
        {
          TDBLock lock(db);
          db.RevertToSafetyCopy();
        }
        Settings().Load(false);
        FHostManager.LoadHosts();
        failure += Tr("The previous configuration has been put back.");
      } catch (const std::exception& e) {
        failure += FileErrorText(e, db.SafetyCopyName());
      }
    }
    ApplySettings();
  }
  // Monitoring goes on with whatever configuration is in place now.
  int32_t left = 0;
  QString resumeFailure;
  try {
    left = ResumeMonitoring();
  } catch (const std::exception& e) {
    resumeFailure = CommandFailureText(e);
  }
  // Hosts that the system left without a thread are told, with what became of the configuration.
  if (unchanged) {
    QString& text = failure.isNull() ? outcome : failure;
    text += QLatin1Char('\n') + UnchangedConfigurationText(left);
    if (left > 0 && failure.isNull()) std::swap(failure, outcome);  // told as a failure: hosts are not monitored
  } else if (left > 0) {
    failure += (failure.isNull() ? QString() : QStringLiteral("\n")) + ThreadsRefusedMessage(left);
  }
  if (!resumeFailure.isNull()) failure += (failure.isNull() ? QString() : QStringLiteral("\n")) + resumeFailure;
  if (!FQuitting) {
    if (failure.isNull()) {
      QMessageBox box(QMessageBox::Information, Tr("Import"), outcome, QMessageBox::Ok, this);
      box.setObjectName(QStringLiteral("ImportConfigResult"));
      box.exec();
    } else {
      ShowPlainError(this, Tr("Import Error"), failure, QStringLiteral("ImportConfigResult"));
    }
  }
  if (FCloseAfterImport) {
    FCloseAfterImport = false;
    close();
  }
}

int32_t TfmMain::ResumeMonitoring() {
  const int32_t left = FHostManager.StartAll();
  tmRefresh->start();
  FMaintenanceTimer->start();
  RefreshViews();
  UpdateDetailPanel();
  UpdateStatusBar();
  return left;
}

void TfmMain::acSettingsExecute() {
  if (!TfmSettings::Execute(this)) return;
  ApplySettings();
}

void TfmMain::ApplySettings() {
  if (FTableView) FTableView->ApplyColorScheme();
  FTilesView->ApplyColorScheme();
  if (FRouteView) FRouteView->ApplyColorScheme();
  FDetailPanel->ApplyColorScheme();
  const int size = Settings().GetInt("TILE_SIZE", 1);
  if (size != FTileSize) SetTileSize(size);
  if (Settings().GetBool("MINIMISE_TO_TRAY", false) || Settings().GetBool("START_MINIMISED", false)) {
    if (FTrayIcon == nullptr)
      SetupTrayIcon();
    else
      FTrayIcon->SetVisible(true);
  } else if (FTrayIcon != nullptr) {
    FTrayIcon->SetVisible(false);
    if (!isVisible()) ShowAndRaise();
  }
  RefreshViews();
  UpdateDetailPanel();
}

void TfmMain::acHelpOnlineExecute() { OpenWebPage(this, acHelpOnline->text().remove(QLatin1Char('&')), kOnlineHelpUrl); }

void TfmMain::acAboutExecute() { TfmAbout::Execute(this); }

}  // namespace echoplot
