// The main window's file, settings and help commands (sample hosts, host import from a text file,
// configuration export and import, settings, about, online help) and the host import file rules.
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include "Common/Common.Lang.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "GUI/GUI.AboutForm.h"
#include "GUI/GUI.DetailPanel.h"
#include "GUI/GUI.Main.h"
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

}  // namespace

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

int TfmMain::ImportHostLines(const std::vector<std::string>& lines) {
  int added = 0;
  THostManagerLock lock(FHostManager);
  for (const std::string& line : lines) {
    const THostImportEntry entry = ParseHostImportLine(line);
    if (entry.Address.empty() || FHostManager.FindHostByAddress(entry.Address) != nullptr) continue;
    FHostManager.AddHost(entry.Address, entry.DisplayName);
    ++added;
  }
  return added;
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
  if (save) dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

void TfmMain::acAddSampleHostsExecute() {
  QMessageBox question(QMessageBox::Question, Tr("Add Sample Hosts"),
                       Tr("This will add a set of well-known hosts from around the world for monitoring. Continue?"),
                       QMessageBox::Yes | QMessageBox::No, this);
  if (question.exec() != QMessageBox::Yes) return;
  int added = 0;
  {
    THostManagerLock lock(FHostManager);
    for (const TSampleHost& sample : kSampleHosts) {
      if (FHostManager.FindHostByAddress(sample.Address) != nullptr) continue;
      FHostManager.AddHost(sample.Address, sample.DisplayName);
      ++added;
    }
  }
  if (added > 0) {
    RefreshViews();
    UpdateStatusBar();
  }
}

void TfmMain::acImportHostsExecute() {
  const QString fileName =
      AskFileName(false, Tr("Import Hosts"),
                  FileDialogFilters(QStringLiteral("Text files (*.txt)|*.txt|All files (*.*)|*.*"),
                                    [](const QString& text) { return Tr(text.toUtf8().constData()); }),
                  {}, {});
  if (fileName.isEmpty()) return;
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("Cannot read the file " + fileName.toStdString() + ": " + file.errorString().toStdString());
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw std::runtime_error("Cannot read the file " + fileName.toStdString() + ": " + file.errorString().toStdString());
  file.close();
  std::string text = data.toStdString();
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);  // a UTF-8 byte order mark

  const int added = ImportHostLines(SplitTextLines(text));
  if (added > 0) {
    RefreshViews();
    UpdateStatusBar();
    QMessageBox box(QMessageBox::Information, Tr("Import Hosts"),
                    QString::fromStdString(TranslateFormat("Imported %d host(s).", {added})), QMessageBox::Ok, this);
    box.exec();
  } else {
    QMessageBox box(QMessageBox::Information, Tr("Import Hosts"), Tr("No new hosts were found in the file."),
                    QMessageBox::Ok, this);
    box.exec();
  }
}

void TfmMain::acExportConfigExecute() {
  const QString fileName = AskFileName(true, Tr("Export Configuration"),
                                       FileDialogFilters(QString::fromLatin1(kDatabaseFilter)), QStringLiteral("db"),
                                       QStringLiteral("Echoplot.db"));
  if (fileName.isEmpty()) return;
  QString failure;
  try {
    TSQLiteDBEx& db = FHostManager.Db();
    TDBLock lock(db);
    db.BackupTo(fileName.toStdString(), true);
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  if (failure.isNull()) return;
  QMessageBox box(QMessageBox::Critical, Tr("Export Error"), failure, QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);  // the message may quote the file's name
  box.exec();
}

void TfmMain::acImportConfigExecute() {
  const QString fileName = AskFileName(false, Tr("Import Configuration"),
                                       FileDialogFilters(QString::fromLatin1(kDatabaseFilter)), {}, {});
  if (fileName.isEmpty()) return;
  {
    QMessageBox question(QMessageBox::Question, Tr("Import"),
                         Tr("This will replace the current configuration with the imported one. Continue?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    if (question.exec() != QMessageBox::Yes) return;
  }
  QString failure;
  try {
    tmRefresh->stop();
    FMaintenanceTimer->stop();
    if (FRouteView) FRouteView->StopTrace();
    FHostManager.StopAll();
    {
      TSQLiteDBEx& db = FHostManager.Db();
      TDBLock lock(db);
      db.RestoreFrom(fileName.toStdString());
    }
    FStatusCache.clear();
    // The imported settings are in force from now on, as after the settings dialog; the store must
    // not keep the old values, which its next save would write back over the imported ones.
    Settings().Load(false);
    FHostManager.LoadHosts();
    if (FRouteView) FRouteView->Reset();
    ResumeMonitoring();
    ApplySettings();
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  if (failure.isNull()) {
    QMessageBox box(QMessageBox::Information, Tr("Import"), Tr("Configuration imported successfully."),
                    QMessageBox::Ok, this);
    box.exec();
    return;
  }
  // The safe restore leaves the database as it was when it fails, so monitoring goes on with the hosts
  // held (or loaded so far) instead of staying stopped until the next start.
  try {
    ResumeMonitoring();
  } catch (const std::exception& e) {
    qWarning("Echoplot: monitoring could not be resumed after a failed import: %s", e.what());
  }
  QMessageBox box(QMessageBox::Critical, Tr("Import Error"), failure, QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);  // the message may quote the file's name
  box.exec();
}

void TfmMain::ResumeMonitoring() {
  FHostManager.StartAll();
  tmRefresh->start();
  FMaintenanceTimer->start();
  RefreshViews();
  UpdateDetailPanel();
  UpdateStatusBar();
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

void TfmMain::acHelpOnlineExecute() { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kOnlineHelpUrl))); }

void TfmMain::acAboutExecute() { TfmAbout::Execute(this); }

}  // namespace echoplot
