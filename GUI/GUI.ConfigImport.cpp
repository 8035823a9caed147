/*
 * Runs the restore on the job's thread. The constructor routes the restore's progress reports into
 * the stage and count atomics and turns a cancel into a false return. Run first waits at the gate
 * when the job is held, until Release or a cancel, then restores under the database lock and
 * stores the result or the exception.
 */
#include "GUI/GUI.ConfigImport.h"

#include <chrono>

namespace echoplot {

TConfigImportJob::TConfigImportJob(TSQLiteDBEx& db, std::string fileName, TRestoreOptions options)
    : FDb(db), FFileName(std::move(fileName)), FOptions(std::move(options)) {
  FOptions.Progress = [this](TRestoreStage stage, int64_t done, int64_t total) {
    FStage.store(stage);
    FDone.store(done);
    FTotal.store(total);
    if (OnProgress) OnProgress();
    return !FCancel.load();
  };
}

void TConfigImportJob::Release() {
  {
    std::lock_guard<std::mutex> lock(FGateLock);
    FReleased = true;
  }
  FGate.notify_all();
}

void TConfigImportJob::Run() {
  if (FHeld) {
    // A cancel sets only the flag: it is looked at every few milliseconds.
    std::unique_lock<std::mutex> lock(FGateLock);
    while (!FReleased && !FCancel.load()) FGate.wait_for(lock, std::chrono::milliseconds(20));
    if (!FReleased) {
      FResult.Cancelled = true;
      return;
    }
  }
  try {
    TDBLock lock(FDb);
    FResult = FDb.RestoreFrom(FFileName, FOptions);
  } catch (...) {
    FError = std::current_exception();
  }
}

}  // namespace echoplot
