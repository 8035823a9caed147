#include "GUI/GUI.ConfigImport.h"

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

void TConfigImportJob::Run() {
  try {
    TDBLock lock(FDb);
    FResult = FDb.RestoreFrom(FFileName, FOptions);
  } catch (...) {
    FError = std::current_exception();
  }
}

}  // namespace echoplot
