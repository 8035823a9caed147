#pragma once
// A host manager on a temporary database for view tests; its ping threads are never started.
#include <memory>
#include <string>

#include <QTemporaryDir>

#include "Core/Core.HostManager.h"
#include "Core/Core.Storage.h"

namespace echoplot::test {

// Global settings at their defaults (thresholds 50 / 200 / 500 ms).
class TDefaultSettings : public TSettingsReader {
 public:
  int32_t GetInt(const std::string&, int32_t defaultValue) const override { return defaultValue; }
};

// Members go in reverse order: the manager first, the database last.
struct THostRig {
  THostRig() {
    Db = std::make_unique<TEchoplotDB>(Dir.filePath(QStringLiteral("Echoplot.db")).toStdString());
    THostManagerServices services;
    services.Settings = &Settings;
    services.Db = [db = Db.get()]() -> TSQLiteDBEx& { return *db; };
    Manager = std::make_unique<THostManager>(std::move(services));
  }

  QTemporaryDir Dir;
  std::unique_ptr<TEchoplotDB> Db;
  TDefaultSettings Settings;
  std::unique_ptr<THostManager> Manager;
};

}  // namespace echoplot::test
