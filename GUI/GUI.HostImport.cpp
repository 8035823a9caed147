/*
 * Reads a host list from a text file on the job's own thread, checks each line, and hands the
 * valid hosts to the host manager in a single AddHosts call. Run drives it. CheckFile streams the
 * file in blocks, splits it on CR, LF or CR LF, passes each line through CheckHostImportLine and
 * counts the invalid ones in the summary. Then, unless the job was cancelled, the stage switches
 * to adding, and progress changes from bytes read to hosts started. A refusal by the host ceiling,
 * an unreadable file or any other exception ends up in the summary. The free functions build the
 * translated texts and modal boxes for the ceiling and for hosts left without a thread.
 */
#include "GUI/GUI.HostImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QMessageBox>

#include "Common/Common.Errors.h"
#include "Common/Common.Lang.h"
#include "Core/Core.HostAddress.h"
#include "Core/Core.HostManager.h"
#include "General/General.SQLiteDB.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.PlainText.h"

namespace echoplot {
namespace {

// A line longer than this is refused without being kept in memory.
constexpr size_t kMaxLineLength = 64 * 1024;  // bytes

// Bytes 0 to 32 count as blank. The cast keeps UTF-8 bytes of 0x80 and above from becoming
// negative, which would make them blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Blank or a comment: skipped whatever its bytes are (a comment in another encoding is no error).
bool IsSkippedLine(const std::string& line) {
  const auto first = std::find_if_not(line.begin(), line.end(), IsBlank);
  return first == line.end() || *first == ';' || *first == '#';
}

}  // namespace

// The skip test comes first, so a comment is skipped even when it is too long or not UTF-8. Length
// and encoding are checked before the line is parsed.
THostImportLine CheckHostImportLine(const std::string& line) {
  THostImportLine result;
  if (IsSkippedLine(line)) return result;
  if (line.size() > kMaxLineLength || !IsValidUTF8(line)) {
    result.Kind = THostImportLine::ilInvalid;
    return result;
  }
  const THostImportEntry entry = ParseHostImportLine(line);
  if (entry.Address.empty()) return result;  // nothing left of the address (say "https://")
  const THostEntryCheck checked = CheckHostEntry(entry.Address, entry.DisplayName);
  if (!checked.Valid()) {
    result.Kind = THostImportLine::ilInvalid;
    return result;
  }
  result.Kind = THostImportLine::ilValid;
  result.Address = checked.Address;
  result.DisplayName = checked.DisplayName;
  return result;
}

namespace {

constexpr const char* kUnreadableFile = "Cannot read the file %s: %s";
constexpr const char* kNotARegularFile = "not a regular file";

// A file that cannot be read: the system's error code, 0 for something that is not a regular file.
class EHostFileError : public std::runtime_error {
 public:
  // Its message stays English and untranslated. Code keeps the number so that HostFileErrorText
  // can build the same sentence again in the program's language.
  EHostFileError(const std::string& fileName, int errorCode)
      : std::runtime_error(FormatPlaceholders(
            kUnreadableFile, {Isolated(fileName), errorCode != 0 ? SystemErrorReason(errorCode) : kNotARegularFile})),
        Code(errorCode) {}
  const int Code;
};

}  // namespace

QString HostFileErrorText(const std::string& fileName, int errorCode) {
  // The system's reason in the program's language, which need not be the locale's.
  return QString::fromStdString(TranslateFormat(
      kUnreadableFile, {Isolated(fileName), Lang().Translate(errorCode != 0 ? SystemErrorReason(errorCode)
                                                                            : std::string(kNotARegularFile))}));
}

// The counts are widened to long long for the %d placeholders. For example, Adding 50, Ceiling
// 1000 and Current 980 read "Cannot add 50 host(s): … at most 1000 hosts, and 980 are monitored
// now."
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

QString ThreadsRefusedMessage(int64_t hosts) {
  return QString::fromStdString(
             TranslateFormat("%d host(s) cannot be monitored now: the system allows no more threads.",
                             {static_cast<long long>(hosts)})) +
         QLatin1Char('\n') +
         QString::fromStdString(Lang().Translate("They will be monitored as soon as the system allows."));
}

void ShowThreadsRefused(QWidget* owner, const QString& title, int64_t hosts) {
  const QString text = ThreadsRefusedMessage(hosts);
  // The copy leaves the box's line break in place, while stderr gets a single line with a space
  // instead.
  const QByteArray line = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8();
  std::fprintf(stderr, "Echoplot: %s\n", line.constData());
  std::fflush(stderr);
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, owner);
  box.setObjectName(QStringLiteral("ThreadsRefused"));
  box.exec();
}

// ---- the job ------------------------------------------------------------------------------------

THostImportJob::THostImportJob(THostManager& manager, std::string fileName)
    : FManager(manager), FFileName(std::move(fileName)) {}

void THostImportJob::Run() {
  try {
    std::vector<THostEntry> entries;
    CheckFile(entries);
    // CheckFile returns without throwing when it is cancelled, leaving entries partial, so the
    // flag is read again here.
    if (!FCancel.load()) {
      FStage.store(isAdding);
      FDone.store(0);
      FTotal.store(static_cast<int64_t>(entries.size()));
      // The callback answers false once the job is cancelled. The handlers below must stay in this
      // order, because the std::exception one would also take EHostFileError, which is a
      // runtime_error.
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
  } catch (const EHostFileError& e) {
    FSummary.Error = e.what();
    FSummary.FileUnreadable = true;
    FSummary.FileErrorCode = e.Code;
  } catch (const std::exception& e) {
    FSummary.Error = e.what();
    FSummary.Failure = std::current_exception();
  } catch (...) {
    FSummary.Error = "Unknown error";
  }
  // After a cancellation, a limit or an error, nothing counts as added, whatever AddHosts
  // reported.
  if (FSummary.Cancelled || FSummary.Limit || !FSummary.Error.empty()) FSummary.Added = 0;
}

void THostImportJob::CheckFile(std::vector<THostEntry>& entries) {
  // fail always throws, so no later step runs with a bad descriptor.
  const auto fail = [this](int errorCode) { throw EHostFileError(FFileName, errorCode); };
  // Not blocking on open: a named pipe must not hold the job before it can look at what it opened.
  const int fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fail(errno);
  // Closes the descriptor on every exit, including the throws and the cancelled return.
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail(errno);
  // A directory, pipe or device gives code 0, which means "not a regular file".
  if (!S_ISREG(info.st_mode)) fail(0);
  // Total is the file's size, matched by FDone in bytes. A 200 000-byte file takes four reads:
  // three of 65 536 bytes and one of 3 392.
  FTotal.store(static_cast<int64_t>(info.st_size));

  std::string line;
  bool lineTooLong = false;
  bool lastWasCR = false;
  bool atStart = true;
  int64_t lines = 0;
  int64_t bytes = 0;
  // Every finished line counts, skipped ones too, so OnChecked fires at 1000, 2000 and so on.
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
    // Cancellation is checked once per block.
    if (FCancel.load()) return;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) break;
    size_t i = 0;
    // The byte order mark is recognised only at the very start of the file, and only when the
    // first read returned at least 3 bytes.
    if (atStart) {
      atStart = false;
      if (n >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0) i = 3;  // a UTF-8 byte order mark
    }
    for (; i < static_cast<size_t>(n); ++i) {
      const char c = buffer[i];
      // lastWasCR survives from one block to the next, so a CR ending one read and an LF starting
      // the next still make a single line end.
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
  // A last line without a line end still counts. An empty line after the final newline does not.
  if (!line.empty() || lineTooLong) finishLine();
}

}  // namespace echoplot
