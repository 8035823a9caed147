#pragma once
// Configuration export on a thread of its own: a copy of the database is written and compacted
// (TSQLiteDB::BackupTo) while the window keeps painting and shows the progress with Cancel.
#include <atomic>
#include <exception>
#include <functional>
#include <string>

#include "GUI/GUI.BackgroundJob.h"
#include "General/General.SQLiteDB.h"

namespace echoplot {

// A cancelled export leaves the target as it was.
class TConfigExportJob final : public TBackgroundJob {
 public:
  // The copy has a connection of its own: the program goes on using the database meanwhile.
  TConfigExportJob(TSQLiteDB& db, std::string fileName);
  // Cancels a job that still runs and waits for it.
  ~TConfigExportJob() override { Stop(); }

  TCopyStage Stage() const { return FStage.load(); }
  // Valid once Finished: whether the copy was written, or the failure.
  bool Written() const { return FWritten; }
  std::exception_ptr Error() const { return FError; }

  // Called on the job's thread at each progress report (tests slow the job down with it).
  std::function<void()> OnProgress;

 private:
  void Run() override;

  TSQLiteDB& FDb;
  const std::string FFileName;
  std::atomic<TCopyStage> FStage{TCopyStage::csCopying};
  bool FWritten = false;      // written by the job's thread before FFinished
  std::exception_ptr FError;  // written by the job's thread before FFinished
};

}  // namespace echoplot
