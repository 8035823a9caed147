#pragma once
// A fresh data folder for one run of the real program, its database holding the hosts to probe.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/Common.DateTime.h"
#include "Core/Core.Storage.h"
#include "General/General.SQLiteDB.h"

namespace benchsupport {

struct TProgramFolder {
  std::string Root, Data, Config, Runtime, Database;
  // The program's environment for this folder (the data, configuration and runtime folders).
  std::vector<std::string> Environment() const {
    return {"XDG_DATA_HOME=" + Data, "XDG_CONFIG_HOME=" + Config, "XDG_RUNTIME_DIR=" + Runtime};
  }
};

// Makes /tmp/echoplot-<name>-XXXXXX with the program's folders and a database whose hosts are
// `addresses`, in that sort order; false when it cannot.
inline bool MakeProgramFolder(const std::string& name, const std::vector<std::string>& addresses,
                              TProgramFolder& folder) {
  std::string pattern = "/tmp/echoplot-" + name + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return false;
  folder.Root = pattern;
  folder.Data = folder.Root + "/data";
  folder.Config = folder.Root + "/config";
  folder.Runtime = folder.Root + "/runtime";
  std::filesystem::create_directories(folder.Data + "/Quorvel/Echoplot");
  std::filesystem::create_directories(folder.Config);
  mkdir(folder.Runtime.c_str(), 0700);
  folder.Database = folder.Data + "/Quorvel/Echoplot/Echoplot.db";
  echoplot::TEchoplotDB db(folder.Database);
  echoplot::TDBLock lock(db);
  db.BeginTransaction();
  db.Prepare("INSERT INTO HOST (ADDRESS, SORT_ORDER, CREATED_AT) VALUES (:ADDRESS, :SORT_ORDER, :CREATED_AT)");
  for (size_t i = 0; i < addresses.size(); ++i) {
    db.BindText("ADDRESS", addresses[i]);
    db.BindInt("SORT_ORDER", static_cast<int32_t>(i));
    db.BindDateTime("CREATED_AT", echoplot::Now());
    db.ExecutePrepared();
  }
  db.FinalizeStatement();
  db.Commit();
  return true;
}

}  // namespace benchsupport
