#pragma once
// A host manager on a temporary database, with a settings table in memory and scripted probes.
#include <functional>
#include <memory>
#include <string>

#include "Core/Core.HostManager.h"
#include "Core/Core.Storage.h"
#include "support/EngineFakes.h"
#include "support/temp_folder.h"

namespace echoplot::testing {

// Members are destroyed in reverse order: the manager (and its threads) first, the database last.
struct TEngineRig {
  // `adjust` may replace services before the manager is made (a host ceiling, a thread starter).
  explicit TEngineRig(TEngineClock* clock = nullptr,
                      const std::function<void(THostManagerServices&)>& adjust = {});

  TTempFolder Folder;
  std::unique_ptr<TEchoplotDB> Db;
  TFakeSettings Settings;
  std::shared_ptr<TFakeNet> Net = std::make_shared<TFakeNet>();
  std::unique_ptr<THostManager> Manager;

  // Runs one SQL query that returns a single value, as text ("NULL" for NULL).
  std::string Query(const std::string& sql);
};

}  // namespace echoplot::testing
