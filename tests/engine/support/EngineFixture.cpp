/*
 * Builds a THostManager over a fresh SQLite file in its own temporary folder, with in-memory
 * settings, the given clock and probes scripted through the rig's TFakeNet.
 */
#include "support/EngineFixture.h"

#include "General/General.SQLiteDB.h"

namespace echoplot::testing {

TEngineRig::TEngineRig(TEngineClock* clock, const std::function<void(THostManagerServices&)>& adjust) {
  Db = std::make_unique<TEchoplotDB>(Folder / "Echoplot.db");
  THostManagerServices services;
  services.Clock = clock;
  services.Settings = &Settings;
  // Every provider shares the one Net, so its counters sum over all probes.
  services.MakeProvider = [net = Net] { return MakeFakeProvider(net); };
  services.Db = [db = Db.get()]() -> TSQLiteDBEx& { return *db; };
  // Runs last, so its changes override the defaults above.
  if (adjust) adjust(services);
  Manager = std::make_unique<THostManager>(std::move(services));
}

std::string TEngineRig::Query(const std::string& sql) {
  TDBLock lock(*Db);
  TStatementScope scope(*Db);
  Db->Prepare("SELECT (" + sql + ") AS V");
  // Stays "none" when the query yields no row.
  std::string value = "none";
  if (Db->Step()) value = Db->IsNull("V") ? "NULL" : Db->GetText("V");
  Db->FinalizeStatement();
  return value;
}

}  // namespace echoplot::testing
