#pragma once
// Host import from a text file. Every line is checked as the host dialog checks an entry
// (CheckHostEntry: an address literal or a host name, no control or text-direction characters, valid
// UTF-8), and the valid hosts are added all at once. Reading, checking and adding run on a thread of their
// own, so that the window keeps painting and the ping threads keep recording meanwhile.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "Core/Core.HostCeiling.h"
#include "GUI/GUI.BackgroundJob.h"

class QWidget;

namespace echoplot {

class THostManager;
struct THostEntry;

// One line of an import file after the checks.
struct THostImportLine {
  enum TKind {
    ilSkipped,  // blank, a comment, or nothing left of the address: not counted
    ilValid,
    ilInvalid,  // refused by CheckHostEntry, or invalid UTF-8
  };
  TKind Kind = ilSkipped;
  std::string Address;  // the stored form (CheckHostEntry)
  std::string DisplayName;
};
THostImportLine CheckHostImportLine(const std::string& line);

// Why the import file cannot be read, in the program's language with the system's reason in it; the file's
// name isolated from the sentence's direction. `errorCode` 0: the name leads to something that is not a
// regular file.
QString HostFileErrorText(const std::string& fileName, int errorCode);

// The translated text of a refusal by the host ceiling.
QString HostLimitMessage(const EHostLimit& limit);
// Tells the user, in a modal critical box named "HostLimit", that the host ceiling refused hosts.
void ShowHostLimit(QWidget* owner, const QString& title, const EHostLimit& limit);
// The translated text that `hosts` host(s) are left without a ping thread for now and are monitored
// once the system allows.
QString ThreadsRefusedMessage(int64_t hosts);
// Tells the user so in a modal critical box named "ThreadsRefused", titled with the command, and on
// stderr (a desktop at its limit may fail to show the box as well).
void ShowThreadsRefused(QWidget* owner, const QString& title, int64_t hosts);

struct THostImportSummary {
  int64_t Added = 0;
  int64_t Duplicates = 0;  // lines whose address was monitored already or came earlier in the file
  int64_t Invalid = 0;
  bool Cancelled = false;
  std::optional<EHostLimit> Limit;  // set when the host ceiling refused the hosts
  std::string Error;  // any other failure; nothing was added
  // The file could not be read (Error is then the English text): the system's error code, or 0 when the
  // name leads to something that is not a regular file.
  bool FileUnreadable = false;
  int FileErrorCode = 0;
  // Any other failure itself, for the window to tell in the program's words (a full disk, a database
  // file replaced meanwhile); Error is its English text.
  std::exception_ptr Failure;
};

// Reads, checks and adds the hosts of one file on a thread of its own.
// A cancelled import adds nothing.
class THostImportJob final : public TBackgroundJob {
 public:
  enum TStage { isChecking, isAdding };

  THostImportJob(THostManager& manager, std::string fileName);
  // Cancels a job that still runs and waits for it.
  ~THostImportJob() override { Stop(); }

  // Progress (Done, Total): checking counts bytes of the file, adding counts started hosts.
  TStage Stage() const { return FStage.load(); }
  const std::string& FileName() const { return FFileName; }
  // Valid once Finished.
  const THostImportSummary& Summary() const { return FSummary; }

  // Called on the job's thread every kCheckBlock lines while it checks, with no lock held.
  std::function<void(int64_t linesChecked)> OnChecked;
  static constexpr int64_t kCheckBlock = 1000;

 private:
  void Run() override;
  void CheckFile(std::vector<THostEntry>& entries);

  THostManager& FManager;
  const std::string FFileName;
  std::atomic<TStage> FStage{isChecking};
  THostImportSummary FSummary;  // written by the job's thread before FFinished
};

}  // namespace echoplot
