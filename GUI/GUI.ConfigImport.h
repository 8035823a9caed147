#pragma once
// Configuration import on a thread of its own: the file is checked, its rows counted and its hosts
// checked, then everything is replaced in one transaction (TSQLiteDB::RestoreFrom), while the window
// keeps painting and shows the progress with Cancel.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "GUI/GUI.BackgroundJob.h"
#include "General/General.SQLiteDB.h"

namespace echoplot {

// A cancelled import changes nothing (unless it had already committed).
class TConfigImportJob final : public TBackgroundJob {
 public:
  // `options.Progress` is the job's own; the other options are passed on. The job holds the
  // database lock while it runs: nothing else may use the database meanwhile.
  TConfigImportJob(TSQLiteDBEx& db, std::string fileName, TRestoreOptions options);
  // Cancels a job that still runs and waits for it.
  ~TConfigImportJob() override { Stop(); }

  // A held job, once started, waits for Release before it touches anything: the caller stops what
  // must not run during the import only once the system has given the job its thread. Called before
  // Start. A held job cancelled (or destroyed) before its release changes nothing.
  void Hold() { FHeld = true; }
  void Release();

  TRestoreStage Stage() const { return FStage.load(); }
  // Valid once Finished: the result, or the failure (then null result).
  const TRestoreResult& Result() const { return FResult; }
  std::exception_ptr Error() const { return FError; }

  // Called on the job's thread at each progress report (tests slow the job down with it).
  std::function<void()> OnProgress;

 private:
  void Run() override;

  TSQLiteDBEx& FDb;
  const std::string FFileName;
  TRestoreOptions FOptions;
  std::atomic<TRestoreStage> FStage{TRestoreStage::rsChecking};
  TRestoreResult FResult;     // written by the job's thread before FFinished
  std::exception_ptr FError;  // written by the job's thread before FFinished
  bool FHeld = false;         // set before Start
  std::mutex FGateLock;
  std::condition_variable FGate;
  bool FReleased = false;  // guarded by FGateLock
};

}  // namespace echoplot
