/*
 * Runs the database backup on the job's thread, publishing stage and counts for the window,
 * stopping once cancelled, and keeping any exception for reading after the job finishes.
 */
#include "GUI/GUI.ConfigExport.h"

namespace echoplot {

TConfigExportJob::TConfigExportJob(TSQLiteDB& db, std::string fileName) : FDb(db), FFileName(std::move(fileName)) {}

void TConfigExportJob::Run() {
  try {
    FWritten = FDb.BackupTo(FFileName, true, [this](TCopyStage stage, int64_t done, int64_t total) {
      FStage.store(stage);
      FDone.store(done);
      FTotal.store(total);
      if (OnProgress) OnProgress();
      return !FCancel.load();
    });
  } catch (...) {
    FError = std::current_exception();
  }
}

}  // namespace echoplot
