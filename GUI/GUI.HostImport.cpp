#include "GUI/GUI.HostImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QMessageBox>
#include <QUrl>

#include "Common/Common.Lang.h"
#include "Core/Core.HostAddress.h"
#include "Core/Core.HostManager.h"
#include "GUI/GUI.Main.h"

namespace echoplot {
namespace {

// No host name in any script is longer than this in UTF-8 (253 ASCII characters, each at most four
// bytes): longer texts are refused before they are converted.
constexpr size_t kMaxAddressInput = 4 * kMaxHostNameLength;
// A line longer than this is refused without being kept in memory.
constexpr size_t kMaxLineLength = 64 * 1024;  // bytes

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Blank or a comment: skipped whatever its bytes are (a comment in another encoding is no error).
bool IsSkippedLine(const std::string& line) {
  const auto first = std::find_if_not(line.begin(), line.end(), IsBlank);
  return first == line.end() || *first == ';' || *first == '#';
}

}  // namespace

std::string HostAddressToAscii(const std::string& address) {
  if (address.empty() || address.size() > kMaxAddressInput || !IsValidUTF8(address) || HasControlCharacter(address))
    return {};
  if (IsHostAddressText(address)) return address;
  // ASCII names were judged above; only a name in another script has an ASCII form still to find.
  if (std::all_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return {};
  const QByteArray ace = QUrl::toAce(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
  const std::string converted = ace.toStdString();
  return IsHostAddressText(converted) ? converted : std::string();
}

THostImportLine CheckHostImportLine(const std::string& line) {
  THostImportLine result;
  if (IsSkippedLine(line)) return result;
  if (line.size() > kMaxLineLength || !IsValidUTF8(line)) {
    result.Kind = THostImportLine::ilInvalid;
    return result;
  }
  const THostImportEntry entry = ParseHostImportLine(line);
  if (entry.Address.empty()) return result;  // nothing left of the address (say "https://")
  result.Kind = THostImportLine::ilInvalid;
  if (HasControlCharacter(entry.DisplayName)) return result;
  result.Address = HostAddressToAscii(entry.Address);
  if (result.Address.empty()) return result;
  result.DisplayName = entry.DisplayName;
  result.Kind = THostImportLine::ilValid;
  return result;
}

QString HostLimitMessage(const EHostLimit& limit) {
  return QString::fromStdString(
      TranslateFormat("Cannot add %d host(s): this computer can monitor at most %d hosts, and %d are monitored now.",
                      {static_cast<long long>(limit.Adding), static_cast<long long>(limit.Ceiling),
                       static_cast<long long>(limit.Current)}));
}

void ShowHostLimit(QWidget* owner, const QString& title, const EHostLimit& limit) {
  QMessageBox box(QMessageBox::Critical, title, HostLimitMessage(limit), QMessageBox::Ok, owner);
  box.setObjectName(QStringLiteral("HostLimit"));
  box.exec();
}

// ---- the job ------------------------------------------------------------------------------------

THostImportJob::THostImportJob(THostManager& manager, std::string fileName)
    : FManager(manager), FFileName(std::move(fileName)) {}

THostImportJob::~THostImportJob() {
  Cancel();
  Wait();
}

void THostImportJob::Start() { FThread = std::thread([this] { Run(); }); }

void THostImportJob::Wait() {
  if (FThread.joinable()) FThread.join();
}

void THostImportJob::Run() {
  try {
    std::vector<THostEntry> entries;
    CheckFile(entries);
    if (!FCancel.load()) {
      FStage.store(isAdding);
      FDone.store(0);
      FTotal.store(static_cast<int64_t>(entries.size()));
      const TAddHostsResult added = FManager.AddHosts(entries, [this](int64_t done, int64_t total) {
        FDone.store(done);
        FTotal.store(total);
        return !FCancel.load();
      });
      FSummary.Added = added.Added;
      FSummary.Duplicates = added.Duplicates;
      FSummary.Cancelled = added.Cancelled;
    } else {
      FSummary.Cancelled = true;
    }
  } catch (const EHostLimit& e) {
    FSummary.Limit = e;
  } catch (const std::exception& e) {
    FSummary.Error = e.what();
  } catch (...) {
    FSummary.Error = "Unknown error";
  }
  if (FSummary.Cancelled || FSummary.Limit || !FSummary.Error.empty()) FSummary.Added = 0;
  FFinished.store(true);
}

void THostImportJob::CheckFile(std::vector<THostEntry>& entries) {
  const auto fail = [this](const std::string& reason) {
    throw std::runtime_error("Cannot read the file " + FFileName + ": " + reason);
  };
  // Not blocking on open: a named pipe must not hold the job before it can look at what it opened.
  const int fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fail(std::strerror(errno));
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) fail("not a regular file");
  FTotal.store(static_cast<int64_t>(info.st_size));

  std::string line;
  bool lineTooLong = false;
  bool lastWasCR = false;
  bool atStart = true;
  int64_t lines = 0;
  int64_t bytes = 0;
  const auto finishLine = [&] {
    const THostImportLine checked =
        lineTooLong ? THostImportLine{THostImportLine::ilInvalid, {}, {}} : CheckHostImportLine(line);
    if (checked.Kind == THostImportLine::ilValid)
      entries.push_back({checked.Address, checked.DisplayName});
    else if (checked.Kind == THostImportLine::ilInvalid)
      ++FSummary.Invalid;
    line.clear();
    lineTooLong = false;
    if (++lines % kCheckBlock == 0 && OnChecked) OnChecked(lines);
  };

  std::vector<char> buffer(64 * 1024);
  for (;;) {
    if (FCancel.load()) return;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(std::strerror(errno));
    }
    if (n == 0) break;
    size_t i = 0;
    if (atStart) {
      atStart = false;
      if (n >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0) i = 3;  // a UTF-8 byte order mark
    }
    for (; i < static_cast<size_t>(n); ++i) {
      const char c = buffer[i];
      if (c == '\n' && lastWasCR) {  // the LF of a CR LF
        lastWasCR = false;
        continue;
      }
      lastWasCR = c == '\r';
      if (c == '\r' || c == '\n') {
        finishLine();
      } else if (line.size() < kMaxLineLength) {
        line += c;
      } else {
        lineTooLong = true;
      }
    }
    bytes += n;
    FDone.store(bytes);
  }
  if (!line.empty() || lineTooLong) finishLine();
}

}  // namespace echoplot
