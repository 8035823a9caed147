#pragma once
// Configuration import on a thread of its own: the file is checked, its rows counted and its hosts
// checked, then everything is replaced in one transaction (TSQLiteDB::RestoreFrom), while the window
// keeps painting and shows the progress with Cancel.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "General/General.SQLiteDB.h"

namespace echoplot {

class TConfigImportJob {
 public:
  // `options.Progress` is the job's own; the other options are passed on. The job holds the
  // database lock while it runs: nothing else may use the database meanwhile.
  TConfigImportJob(TSQLiteDBEx& db, std::string fileName, TRestoreOptions options);
  // Cancels a job that still runs and waits for it.
  ~TConfigImportJob();
  TConfigImportJob(const TConfigImportJob&) = delete;
  TConfigImportJob& operator=(const TConfigImportJob&) = delete;

  void Start();
  // Asks the job to stop; a cancelled import changes nothing (unless it had already committed).
  void Cancel() { FCancel.store(true); }
  bool Finished() const { return FFinished.load(); }
  void Wait();

  TRestoreStage Stage() const { return FStage.load(); }
  int64_t Done() const { return FDone.load(); }
  int64_t Total() const { return FTotal.load(); }  // 0 while unknown
  // Valid once Finished: the result, or the failure (then null result).
  const TRestoreResult& Result() const { return FResult; }
  std::exception_ptr Error() const { return FError; }

  // Called on the job's thread at each progress report (tests slow the job down with it).
  std::function<void()> OnProgress;

 private:
  void Run();

  TSQLiteDBEx& FDb;
  const std::string FFileName;
  TRestoreOptions FOptions;
  std::thread FThread;
  std::atomic<bool> FCancel{false};
  std::atomic<bool> FFinished{false};
  std::atomic<TRestoreStage> FStage{TRestoreStage::rsChecking};
  std::atomic<int64_t> FDone{0};
  std::atomic<int64_t> FTotal{0};
  TRestoreResult FResult;     // written by the job's thread before FFinished
  std::exception_ptr FError;  // written by the job's thread before FFinished
};

}  // namespace echoplot
